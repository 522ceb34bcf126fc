#pragma once
// Seeded random sequences of every request and event the IO frame's hold
// latch takes, beside a model of the holds written apart from the latch.
//
// The model keeps, for each output, the set of holds on it and what placed
// each: a cycle (its token and group), a stop that holds the machine, a stop
// of work, the cut of a lost link. Each release takes off what it names:
//   - an inspected pass of cycle c of group g: the cycles of g (or of no
//     known group) with a token up to c, and every other hold placed before
//     c began;
//   - clear_warn: all; setstatus "stop": all but the stop of work's;
//   - the links back: the cut's; a start of work with the mould closed: the
//     stop of work's;
// and only while the module is in contact (out of contact a reset rests
// nothing). The invariant, after every step: an output is held by the latch
// exactly while the model's set for it is not empty, and every held output
// is active in the word the camera keeps.
//
// The cycles' outputs come from the flow's own IO parts, made as a build
// makes them, in no group and in the two groups of a turntable (each
// station a group), and made again by a "rebuild" step.
//
// The sequence runs against a Peer: the real UDP link in a private network
// (words on the wire, heartbeats, group texts) or a transport without
// sockets whose contact the test sets (fast: thousands of seeds).
#include "flow/flowgroup_standard.h"
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_io.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/frameio.h"
#include "io/ioworkinfo.h"
#include "io/vcam_io.h"

#include "fakereactor.h"
#include "iotestbench.h"

#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace latchtest {

// The events only a transport gives: the link's datagrams or their effect.
class Peer {
public:
    virtual ~Peer() = default;
    // A heartbeat of the module with any words (in contact).
    virtual void heartbeat(int in, int out) = 0;
    // An input word: trigger edges under each input mapping.
    virtual void inputWord(int bits) = 0;
    // The module's contact: kept or lost (where the transport lets the test
    // say; the link's contact follows its heartbeats).
    virtual void contact(bool on) = 0;
    // Datagrams with no bearing on the outputs' holds: need-repair, a group
    // text naming this camera main, a link state.
    virtual void other(std::mt19937_64& rng) = 0;
    // Whether the module is in contact now, as the frame reads it.
    virtual bool inContact() const = 0;
};

// One hold of the model.
struct ModelHold {
    enum Kind { Cycle, Stop, WorkStop, Cut };
    Kind kind;
    quint64 token;
    int group;
};

class HoldModel {
public:
    static bool holdable(int i) { return i >= 0 && i < kIoPointCount && i != kOutputAlarm; }

    void placeCycle(int i, quint64 token, int group)
    {
        if (!holdable(i))
            return;
        for (const ModelHold& h : sets[size_t(i)]) {
            if (h.kind == ModelHold::Cycle && h.token == token && h.group == group)
                return;
        }
        sets[size_t(i)].push_back(ModelHold{ModelHold::Cycle, token, group});
    }
    // A stop, a stop of work or a cut: one of each kind per output; placed
    // again it stays the one placed first.
    void place(int i, ModelHold::Kind kind)
    {
        if (!holdable(i))
            return;
        for (const ModelHold& h : sets[size_t(i)]) {
            if (h.kind == kind)
                return;
        }
        sets[size_t(i)].push_back(ModelHold{kind, OutputLatch::newCycleToken(), -1});
    }
    void takeOff(int i, const std::function<bool(const ModelHold&)>& named)
    {
        auto& s = sets[size_t(i)];
        s.erase(std::remove_if(s.begin(), s.end(), named), s.end());
    }
    void pass(int i, quint64 cycle, int group)
    {
        takeOff(i, [&](const ModelHold& h) {
            if (h.token > cycle)
                return false;
            return h.kind != ModelHold::Cycle || h.group < 0 || group < 0 || h.group == group;
        });
    }
    void takeOffKind(int i, ModelHold::Kind kind)
    {
        takeOff(i, [&](const ModelHold& h) { return h.kind == kind; });
    }
    void takeOffAllBut(int i, ModelHold::Kind kept)
    {
        takeOff(i, [&](const ModelHold& h) { return h.kind != kept; });
    }
    void clear(int i) { sets[size_t(i)].clear(); }
    bool held(int i) const { return holdable(i) && !sets[size_t(i)].empty(); }
    bool holds(int i, ModelHold::Kind kind) const
    {
        for (const ModelHold& h : sets[size_t(i)]) {
            if (h.kind == kind)
                return true;
        }
        return false;
    }
    int mask() const
    {
        int m = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            m |= held(i) ? 1 << i : 0;
        return m;
    }
    std::string describe(int i) const
    {
        static const char* names[] = {"cycle", "stop", "stop of work", "cut"};
        std::ostringstream o;
        for (const ModelHold& h : sets[size_t(i)])
            o << names[h.kind] << "(" << h.token << (h.group >= 0 ? ",g" + std::to_string(h.group) : "") << ") ";
        return o.str();
    }

private:
    std::array<std::vector<ModelHold>, kIoPointCount> sets;
};

// The output parts of a built flow: for every output, in no group and in
// each of two groups, a start condition's part and an NG and an OK verdict's
// part, each asking it active and asking it to rest.
struct BuiltOutputs {
    static constexpr int kGroups = 3;  // no group, group 0, group 1
    // Declared before the parts: the parts go first, leaving their groups.
    std::array<std::unique_ptr<FlowGroup_Standard>, 2> groups;
    std::vector<std::unique_ptr<FlowPart_IO>> start;             // [(g * 8 + index) * 2 + active]
    std::vector<std::unique_ptr<FlowPart_AfterDetect>> verdicts;  // [((g * 2 + ng) * 8 + index) * 2 + active]

    explicit BuiltOutputs(FrameIO* frame)
    {
        FlowInstIface iface;
        iface.device_id = QStringLiteral("CAMSELF");
        iface.frame_io = frame;
        for (int g = 0; g < 2; ++g) {
            groups[size_t(g)] = std::make_unique<FlowGroup_Standard>();
            groups[size_t(g)]->set_group_index(g);
        }
        for (int g = 0; g < kGroups; ++g) {
            QObject* parent = g == 0 ? nullptr : groups[size_t(g - 1)].get();
            for (int i = 0; i < kIoPointCount; ++i) {
                for (const IOState_Rel state : {IOState_Rel_Rest, IOState_Rel_Active}) {
                    auto part = std::make_unique<FlowPart_IO>(parent);
                    part->set_inst_iface(iface);
                    part->setActionIO(i, state);
                    start.push_back(std::move(part));
                }
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            QObject* parent = g == 0 ? nullptr : groups[size_t(g - 1)].get();
            for (const bool ng : {false, true}) {
                for (int i = 0; i < kIoPointCount; ++i) {
                    for (const IOState_Rel state : {IOState_Rel_Rest, IOState_Rel_Active}) {
                        auto after = std::make_unique<FlowPart_AfterDetect>(parent);
                        after->set_inst_iface(iface);
                        after->set_Classify_OKNG(ng ? FlowPart_AfterDetect::Result_NG
                                                    : FlowPart_AfterDetect::Result_OK);
                        after->add_action_iooutput({i}, state, 0, 0);
                        verdicts.push_back(std::move(after));
                    }
                }
            }
        }
    }
    // `group`: -1 none, 0 or 1.
    static FlowUnit_Passport passport(quint64 cycle, int group)
    {
        FlowUnit_Passport p;
        p.cycle_token = cycle;
        p.condition.cond_detect_index_abs = group + 1;
        return p;
    }
    void startOutput(int group, int index, bool active, quint64 cycle)
    {
        start.at(size_t(((group + 1) * kIoPointCount + index) * 2 + (active ? 1 : 0)))
            ->onStart(passport(cycle, group));
    }
    void verdictOutput(int group, bool ng, int index, bool active, quint64 cycle)
    {
        const size_t at = size_t((((group + 1) * 2 + (ng ? 1 : 0)) * kIoPointCount + index) * 2 + (active ? 1 : 0));
        for (FlowPart_IO* io : verdicts.at(at)->get_list_action_iooutput())
            io->onStart(passport(cycle, group));
    }
};

class Sequence {
public:
    Sequence(FrameIO& frame, Peer& peer, quint64 seed, bool exact)
        : f(frame), peer(peer), rng(seed), exact(exact), built(std::make_unique<BuiltOutputs>(&frame))
    {
        f.setHoldSource([this] {
            return stopHeld.isEmpty() ? QList<FrameIO::HeldStop>()
                                      : QList<FrameIO::HeldStop>{FrameIO::HeldStop{1, 0, stopToken, stopHeld, QString()}};
        });
    }
    ~Sequence()
    {
        setWorkStopped(false);
        f.setHoldSource({});
    }

    // Runs `steps` steps; "" when the invariant held after each, else what failed.
    std::string run(int steps, quint64 seed)
    {
        for (int n = 0; n < steps; ++n) {
            step(n);
            trail << "\n";
            const std::string failure = check();
            if (!failure.empty()) {
                const std::string t = trail.str();
                std::ostringstream o;
                o << failure << " at step " << n << " of seed " << seed << " (replay: ORVALE_LATCH_SEED=" << seed
                  << "); the last steps:\n"
                  << t.substr(t.size() > 2500 ? t.size() - 2500 : 0);
                return o.str();
            }
            // A trail of the last steps only.
            if (trail.tellp() > 20000) {
                const std::string t = trail.str();
                trail.str(t.substr(t.size() - 4000));
                trail.seekp(0, std::ios_base::end);
            }
        }
        return std::string();
    }

    // The invariant after a step.
    std::string check() const
    {
        const int kept = ioworkinfo::outputBits();
        for (int i = 0; i < kIoPointCount; ++i) {
            if (model.held(i) && ((kept >> i) & 1) != activeLevel(i)) {
                std::ostringstream o;
                o << "output " << i + 1 << " went to rest with holds " << model.describe(i);
                return o.str();
            }
        }
        if (exact && f.latchedOutputs() != model.mask()) {
            std::ostringstream o;
            o << "the latch holds outputs " << f.latchedOutputs() << ", the model " << model.mask()
              << " (bit i: output i+1; kept word " << kept << ", active levels " << activeWord() << ", output 4 copies "
              << f.getParams().backup_output_sub << ")";
            for (int i = 0; i < kIoPointCount; ++i)
                o << "; output " << i + 1 << ": " << model.describe(i);
            return o.str();
        }
        return std::string();
    }

    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
    bool coin() { return pick(2) == 1; }
    int activeLevel(int i) const { return int(f.getOutput_Rel2Abs_IOLevel(i, IOState_Rel_Active)); }
    int activeWord() const
    {
        int w = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            w |= activeLevel(i) << i;
        return w;
    }
    const HoldModel& holds() const { return model; }
    // A reset to rest that keeps what holds (a settle that releases nothing).
    void resetToRest(const QString& path)
    {
        f.IOSetOut_ResetAllKeep(path);
        reset(nullptr);
    }
    std::ostringstream& log() { return trail; }

    // One random step: the requests of the flow, the resets, the settles
    // and the operator's releases, the stops of work and the transport's
    // events.
    void step(int n)
    {
        trail << n << ":";
        const int index = pick(kIoPointCount);
        switch (pick(30)) {
        case 0:
        case 1: {  // a cycle's start output, and often new rest levels right after
            const int group = pick(3) - 1;
            const quint64 c = cycleToken();
            const bool active = pick(4) != 0;
            trail << "start output " << index << (active ? " active" : " rest") << " cycle " << c << " g" << group;
            const bool taken = takesSingle();
            built->startOutput(group, index, active, c);
            if (active && taken) {
                model.placeCycle(index, c, group);
                outputChanged();
            } else if (taken) {
                outputChanged();
            }
            if (active && coin()) {
                int table[kIoPointCount];
                const FrameIO_Params p = f.getParams();
                for (int i = 0; i < kIoPointCount; ++i)
                    table[i] = i == index ? 1 - p.output_init_status[i] : (pick(4) == 0 ? 1 : 0);
                trail << ", then rest levels";
                restLevels(table);
            }
            return;
        }
        case 2:
        case 3:
        case 4: {  // a verdict's output, of the newest cycle or a stale one
            const int group = pick(3) - 1;
            const quint64 c = cycleToken();
            const bool ng = coin();
            const bool active = ng ? pick(4) != 0 : pick(4) == 0;
            trail << (ng ? "NG" : "OK") << " output " << index << (active ? " active" : " rest") << " cycle " << c
                  << " g" << group;
            const bool taken = takesSingle();
            built->verdictOutput(group, ng, index, active, c);
            if (!taken)
                return;
            outputChanged();
            if (active && ng)
                model.placeCycle(index, c, group);
            else if (!active)
                model.pass(index, c, group);
            return;
        }
        case 5: {  // the end of a verdict's pulse
            const int group = pick(3) - 1;
            const quint64 c = cycleToken();
            trail << "pulse end " << index << " cycle " << c << " g" << group;
            OutputCause end{OutputCause::CyclePulseEnd, c, true, "a pulse end"};
            end.group = group;
            const bool taken = takesSingle();
            f.IOSetOut_Rel(QStringLiteral("test"), __LINE__, index, IOState_Rel_Rest, end);
            if (taken) {
                outputChanged();
                model.pass(index, c, group);
            }
            return;
        }
        case 6:  // the flow built again (a setparams that rebuilds it)
            trail << "rebuild";
            built = std::make_unique<BuiltOutputs>(&f);
            return;
        case 7:  // any single output, naming no cause
            trail << "plain output " << index;
            if (takesSingle())
                outputChanged();
            if (coin())
                f.IOSetOut(index, pick(2));
            else
                f.IOSetOut_Abs(index, pick(2));
            return;
        case 8:  // a reset to rest: "start", a rebuild, a refused trigger
            trail << "reset to rest";
            resetToRest(QStringLiteral("setstatus \"start\""));
            return;
        case 9: {  // new rest levels
            int table[kIoPointCount];
            for (int& t : table)
                t = pick(4) == 0 ? 1 : 0;
            trail << "rest levels";
            restLevels(table);
            return;
        }
        case 10: {  // another output or input mapping: the outputs driven again
            const int out = pick(4);
            const int in = pick(4);
            trail << "mapping " << out << "/" << in;
            const bool changed = f.getParams().backup_output_sub != out;
            f.editParams([&](FrameIO_Params& p) {
                p.backup_output_sub = out;
                p.backup_input_sub = in;
            });
            if (changed)
                outputChanged();
            return;
        }
        case 11:  // a link is lost
            trail << "cut";
            cut();
            return;
        case 12:  // the links back: they release only the cut's own hold
            trail << "settle";
            if (coin()) {
                f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, "the links came back"));
                reset([&](int i) { model.takeOffKind(i, ModelHold::Cut); });
            } else {
                f.IOSetOut_ResetAllKeep(QStringLiteral("links back, the mould open"));
                reset(nullptr);
            }
            return;
        case 13:
            trail << "clear_warn";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, "clear_warn"));
            resetReleasing({}, [&](int i) { model.clear(i); });
            return;
        case 14:
            trail << "stop";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "stop"));
            resetReleasing({}, [&](int i) { model.takeOffAllBut(i, ModelHold::WorkStop); });
            return;
        case 15:  // a reset that asks with a cause that releases nothing
            trail << "reset with a holding cause";
            f.IOSetOut_ResetAllReleased(OutputCause::of(coin() ? OutputCause::CycleHold : OutputCause::Plain, "other"));
            reset(nullptr);
            return;
        case 16:  // a stop published or gone, and the frame told
            publishStop();
            return;
        case 17:
        case 18: {  // a stop of work holds the mould and, sometimes, the ejector
            QList<int> held{0};
            if (coin())
                held << 1;
            trail << "stop of work " << held.size();
            stopOfWork(held);
            return;
        }
        case 19:
        case 20: {  // a start of work that finds the mould closed; sometimes a stop published with it
            if (pick(3) == 0)
                publishStop();
            trail << " start, the mould closed";
            setWorkStopped(false);
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::WorkStartSettled, "setstatus \"start\""));
            reset([&](int i) { model.takeOffKind(i, ModelHold::WorkStop); });
            return;
        }
        case 21:  // a start of work that finds the mould open: a plain reset
            trail << "start, the mould open";
            setWorkStopped(false);
            f.IOSetOut_ResetAllKeep(QStringLiteral("setstatus \"start\""));
            reset(nullptr);
            return;
        case 22:
        case 23: {  // setstatus "stop" as the program does it, often while work is stopped already
            QList<int> held;
            if (coin())
                held << 0;
            if (coin())
                held << 1;
            trail << "setstatus stop" << (workStopped ? " while stopped" : "") << " holding " << held.size();
            setWorkStopped(true);
            stopOfWork(held);
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "setstatus \"stop\""));
            resetReleasing({}, [&](int i) { model.takeOffAllBut(i, ModelHold::WorkStop); });
            return;
        }
        case 24: {  // a role change: a sub camera, then the main camera again, settled by a reset
            trail << "made a sub camera, then main again";
            setMain(false);
            if (coin()) {
                // Requests while a sub: the flow's single outputs and the stop of work are not taken.
                built->startOutput(-1, index, true, cycleToken());
                f.IOSetOut_StopOfWork({0}, QStringLiteral("a stop of work on a sub camera"));
            }
            setMain(true);
            resetToRest(QStringLiteral("made main again"));
            return;
        }
        case 25: {  // a heartbeat with any word
            const int in = pick(256);
            const int out = pick(256);
            trail << "heartbeat " << in << "/" << out;
            peer.heartbeat(in, out);
            return;
        }
        case 26:  // an input change: trigger edges
            trail << "input state";
            peer.inputWord(pick(256));
            return;
        case 27: {
            const bool on = pick(3) != 0;
            trail << "contact " << on;
            peer.contact(on);
            return;
        }
        default:
            trail << "other datagram";
            peer.other(rng);
            return;
        }
    }

private:
    // Mostly the newest cycle, sometimes an earlier one (a late output).
    quint64 cycleToken()
    {
        if (cycles.empty() || pick(4) == 0) {
            cycles.push_back(OutputLatch::newCycleToken());
            return cycles.back();
        }
        return cycles.at(size_t(std::max(0, int(cycles.size()) - 1 - pick(3))));
    }
    bool takesSingle() const { return ioworkinfo::isMainCamera() && ioworkinfo::isRunning(); }
    // An output request other than the cut's own: the cut drives again after it.
    void outputChanged() { cutLast = false; }

    // A reset of every output (IOSetOut_ResetAllKeep, or a release that
    // names `released`): in contact, what the published stop keeps active
    // lets go of what the release names and is held by the stop, every
    // other output lets go of what the release names; out of contact
    // nothing is released and only the stop's outputs are held.
    void reset(const std::function<void(int)>& released) { resetReleasing(stopHeld, released); }
    void resetReleasing(const QList<int>& held, const std::function<void(int)>& released)
    {
        outputChanged();
        const bool contact = peer.inContact();
        if (!contact)
            trail << " (out of contact)";
        for (int i = 0; i < kIoPointCount; ++i) {
            if (contact && released)
                released(i);
            if (held.contains(i))
                model.place(i, ModelHold::Stop);
        }
    }
    void restLevels(const int table[kIoPointCount])
    {
        const FrameIO_Params p = f.getParams();
        const bool changed = !std::equal(table, table + kIoPointCount, p.output_init_status);
        f.setIO_TrigOut(table);
        if (changed)
            reset(nullptr);
    }
    void cut()
    {
        const int word = f.getOutput_HoldWord();
        f.IOSetOut_AllCutoff();
        for (int i = 0; i < kIoPointCount; ++i) {
            if (((word >> i) & 1) == activeLevel(i))
                model.place(i, ModelHold::Cut);
        }
        cutLast = true;
        cutWord = word;
    }
    void publishStop()
    {
        static const QList<QList<int>> stops = {{}, {0, 2}, {1, 2}, {0, 1, 2}, {0, 2, 3}};
        stopHeld = stops.at(pick(stops.size()));
        stopToken = OutputLatch::newCycleToken();
        trail << "stop outputs";
        for (int i : qAsConst(stopHeld))
            trail << " " << i;
        // The outputs at rest as the frame last sent them.
        int before = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            before |= f.isOutputAtRest(i) ? 1 << i : 0;
        f.IOSetOut_HoldChanged();
        if (cutLast) {
            // The cut is the last word driven: the hold word of now.
            if ((cutWord & 0xff) != (f.getOutput_HoldWord() & 0xff))
                cut();
            return;
        }
        // Each held output at rest is set active in turn; output 4, while it
        // copies a source that goes active and holds nothing itself, then
        // copies the source's active level.
        const int source = f.getParams().backup_output_sub - 1;
        for (int i : qAsConst(stopHeld)) {
            if (i == kOutputAlarm || !((before >> i) & 1))
                continue;
            model.place(i, ModelHold::Stop);
            outputChanged();
            if (i == source && !model.held(3)) {
                before &= ~(1 << 3);
                before |= activeLevel(source) != activeLevel(3) ? 1 << 3 : 0;
            }
        }
    }
    void stopOfWork(const QList<int>& held)
    {
        f.IOSetOut_StopOfWork(held, QStringLiteral("setstatus \"stop\" with \"i_isCloseAllow\""));
        if (!ioworkinfo::isMainCamera())
            return;
        for (int i : held) {
            model.place(i, ModelHold::WorkStop);
            outputChanged();
        }
    }
    // Work stopped or started again: while it is stopped the flow's
    // outputs (single requests) are not taken.
    void setWorkStopped(bool stopped)
    {
        workStopped = stopped;
        ZRC_WorkInformation_Manager::getInstance()->update_working_info(
            [stopped](ZRC_WorkInfos& w) { w.started = !stopped; });
    }
    void setMain(bool main)
    {
        ZRC_WorkInformation_Manager::getInstance()->set_device_info(
            iotest::testGroup(main ? iotest::Role::Main : iotest::Role::Sub));
    }

    FrameIO& f;
    Peer& peer;
    std::mt19937_64 rng;
    bool exact;
    std::unique_ptr<BuiltOutputs> built;
    HoldModel model;
    std::vector<quint64> cycles;  // tokens of the cycles begun, oldest first
    QList<int> stopHeld;          // what the published stop keeps active
    quint64 stopToken = 0;        // the published stop's token
    bool workStopped = false;
    bool cutLast = false;  // the cut is the last word driven
    int cutWord = 0;       // the word it drove
    std::ostringstream trail;  // the last steps, for a failure
};

// The seeds of a run: `fixed` and `fresh` drawn afresh (each printed), or
// only the one ORVALE_LATCH_SEED names (a replay).
inline std::vector<quint64> seedsToRun(std::vector<quint64> fixed, int fresh)
{
    const QByteArray env = qgetenv("ORVALE_LATCH_SEED");
    if (!env.isEmpty())
        return {env.toULongLong()};
    std::random_device rd;
    for (int k = 0; k < fresh; ++k) {
        const quint64 seed = (quint64(rd()) << 32) | rd();
        fixed.push_back(seed);
    }
    return fixed;
}

// The camera's frame on a transport without sockets: in contact or not as
// the sequence says, input words through the transport's thread. No step
// waits: a seed of thousands of steps runs in a fraction of a second.
class FakePeer : public Peer {
public:
    FakePeer()
    {
        reactor = new FakeReactor;
        frame.setReactor(reactor);
        reactor->setContact(true);
    }
    void heartbeat(int, int) override { reactor->setContact(true); }
    void inputWord(int bits) override { reactor->input(bits); }
    void contact(bool on) override { reactor->setContact(on); }
    // The link state: while a link is down the camera keeps the hold word.
    void other(std::mt19937_64& rng) override { camera.setModuleState(rng() % 3 == 0 ? 1 : 3); }
    bool inContact() const override { return frame.getIsCnted(); }

    iotest::CameraSetup camera;
    VCam_IO frame;
    FakeReactor* reactor = nullptr;  // owned by the frame
};

// Runs one seed on a fresh frame without sockets; "" when it held.
inline std::string runFakeSeed(quint64 seed, int steps)
{
    // The camera's scratch files (its group is saved at each role change)
    // in memory where there is room, and the time zone read once: a seed
    // then waits on no disk.
    static const bool fast = [] {
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            qputenv("TMPDIR", "/dev/shm");
        if (qEnvironmentVariableIsEmpty("TZ"))
            qputenv("TZ", "UTC");
        return true;
    }();
    (void)fast;
    FakePeer peer;
    Sequence s(peer.frame, peer, seed, true);
    return s.run(steps, seed);
}

}  // namespace latchtest
