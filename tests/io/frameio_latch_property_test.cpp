// The hold latch of the IO frame, as a property: seeded random sequences of
// every request the frame takes never put an output that holds the machine
// from active to rest, except at a release that names its cause.
//
// The frame is the camera's real one (VCam_IO) on its real UDP link, in a
// private network: heartbeats with any word, need-repair (code 4), new group
// texts (code 22) and input changes (trigger edges under each input mapping)
// go through the link as the module's datagrams would. What is checked is
// the output word the camera keeps for the module (the word its heartbeat
// answers and output frames carry), after every step.
//
// The cycles' outputs come from the flow's own IO parts, made once as a
// build makes them (each asks an output active or to rest) and made again
// only by a "rebuild" step; the rest levels change in between, often right
// after a hold, as a setparams that keeps the built flow changes them.
//
// The model knows only which requests hold the machine (a cycle's start
// outputs, an NG verdict, the cut of a lost link) and which release it (the
// verdict or pulse end of a cycle that began no earlier than the hold,
// clear_warn, setstatus "stop"), and that the links back release only the
// cut's own hold: an output that held before the link was lost stays held.
//
// Both words are checked: the one the camera keeps, after every step, and
// every output frame that reaches the simulated module (waited for until the
// module holds the kept word).
//
// A second sequence adds the stop of work ("i_isCloseAllow": latched, let go
// by a start of work with the mould closed, never by the links back nor by a
// second stop while work is stopped, when the flow's outputs are not taken)
// and role changes (a sub camera and the main camera again), and checks the
// words that reach the module as well: none before the outputs are settled
// again, then the word the camera keeps.
//
// A failure prints its seed; ORVALE_LATCH_SEED=N replays that one sequence.
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_io.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/vcam_io.h"

#include "linkbench.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace iotest;

#define SKIP_WITHOUT_NETWORK(bench)                                 \
    if (!(bench).ok())                                              \
    GTEST_SKIP() << "no private network: " << (bench).why().toStdString()

constexpr int kSteps = 2500;
const QByteArray kGroupText = "(M1);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)";

QByteArray word(int bits)
{
    QByteArray w(8, '0');
    for (int i = 0; i < 8; ++i) {
        if (bits & (1 << i))
            w[i] = '1';
    }
    return w;
}

// The output parts of a built flow: for every output, a start condition's
// part and an NG and an OK verdict's part, each asking it active and asking
// it to rest.
struct BuiltOutputs {
    std::vector<std::unique_ptr<FlowPart_IO>> start;             // [index * 2 + active]
    std::vector<std::unique_ptr<FlowPart_AfterDetect>> verdicts;  // [(ng * 8 + index) * 2 + active]

    explicit BuiltOutputs(FrameIO* frame)
    {
        FlowInstIface iface;
        iface.device_id = QStringLiteral("CAMSELF");
        iface.frame_io = frame;
        for (int i = 0; i < kIoPointCount; ++i) {
            for (const IOState_Rel state : {IOState_Rel_Rest, IOState_Rel_Active}) {
                auto part = std::make_unique<FlowPart_IO>();
                part->set_inst_iface(iface);
                part->setActionIO(i, state);
                start.push_back(std::move(part));
            }
        }
        for (const bool ng : {false, true}) {
            for (int i = 0; i < kIoPointCount; ++i) {
                for (const IOState_Rel state : {IOState_Rel_Rest, IOState_Rel_Active}) {
                    auto after = std::make_unique<FlowPart_AfterDetect>();
                    after->set_inst_iface(iface);
                    after->set_Classify_OKNG(ng ? FlowPart_AfterDetect::Result_NG : FlowPart_AfterDetect::Result_OK);
                    after->add_action_iooutput({i}, state, 0, 0);
                    verdicts.push_back(std::move(after));
                }
            }
        }
    }
    static FlowUnit_Passport passport(quint64 cycle)
    {
        FlowUnit_Passport p;
        p.cycle_token = cycle;
        p.condition.cond_detect_index_abs = 0;
        return p;
    }
    void startOutput(int index, bool active, quint64 cycle)
    {
        start.at(size_t(index * 2 + (active ? 1 : 0)))->onStart(passport(cycle));
    }
    void verdictOutput(bool ng, int index, bool active, quint64 cycle)
    {
        const auto& after = verdicts.at(size_t(((ng ? 1 : 0) * kIoPointCount + index) * 2 + (active ? 1 : 0)));
        for (FlowPart_IO* io : after->get_list_action_iooutput())
            io->onStart(passport(cycle));
    }
};

// The output word in an output frame "<C;6;id;OOOOOOOO>", -1 for another message.
int frameWord(const QByteArray& datagram)
{
    const QList<QByteArray> f = datagram.trimmed().mid(1).split(';');
    if (f.size() < 4 || f.at(0) != "C" || f.at(1) != "6")
        return -1;
    int bits = 0;
    for (int i = 0; i < 8 && i < f.at(3).size(); ++i) {
        if (f.at(3).at(i) == '1')
            bits |= 1 << i;
    }
    return bits;
}

struct Sequence {
    LinkBench& b;
    std::mt19937_64 rng;
    std::array<quint64, kIoPointCount> since{};  // the model's latch: 0 none
    QList<quint64> cycles;                       // tokens of the cycles begun, oldest first
    QList<int> stopHeld;                         // what the published stop keeps active
    int workStop = 0;                            // the model's outputs latched by a stop of work (bit i)
    int cutOnly = 0;                             // the model's outputs latched by a cut alone (bit i)
    bool workStopped = false;                    // work stopped: the flow's single outputs are not taken
    std::ostringstream trail;                    // the last steps, for a failure
    std::unique_ptr<BuiltOutputs> built;

    Sequence(LinkBench& bench, quint64 seed) : b(bench), rng(seed), built(std::make_unique<BuiltOutputs>(b.frame.get()))
    {
        b.frame->setHoldSource([this] { return stopHeld; });
    }

    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
    bool coin() { return pick(2) == 1; }

    static bool latchable(int i) { return i != kOutputAlarm; }
    int activeLevel(int i) const { return int(b.frame->getOutput_Rel2Abs_IOLevel(i, IOState_Rel_Active)); }
    // The active level of every output, as a word.
    int activeWord() const
    {
        int w = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            w |= activeLevel(i) << i;
        return w;
    }
    // The outputs the model holds latched (output 4 not while it is a copy).
    int latchedMask() const
    {
        int m = 0;
        for (int i = 0; i < kIoPointCount; ++i) {
            if (since[size_t(i)] && !(i == 3 && b.frame->getParams().backup_output_sub != 0))
                m |= 1 << i;
        }
        return m;
    }
    quint64 cycleToken()
    {
        // Mostly the newest cycle, sometimes an earlier one (a late output).
        if (cycles.isEmpty() || pick(4) == 0) {
            cycles.append(OutputLatch::newCycleToken());
            return cycles.last();
        }
        return cycles.at(std::max(0, cycles.size() - 1 - pick(3)));
    }
    // `byCut`: the cut of a lost link, which holds on its own only an
    // output that nothing held before it.
    void latch(int i, quint64 from, bool byCut = false)
    {
        // While a mapping is on, output 4 is a copy, not a hold of its own.
        if (i == 3 && b.frame->getParams().backup_output_sub != 0)
            return;
        if (!latchable(i))
            return;
        if (byCut && !since[size_t(i)])
            cutOnly |= 1 << i;
        else if (!byCut)
            cutOnly &= ~(1 << i);
        since[size_t(i)] = std::max(since[size_t(i)], from);
    }
    // The outputs a step released (bit i) are out of the model.
    void released(int mask)
    {
        for (int i = 0; i < kIoPointCount; ++i) {
            if ((mask >> i) & 1) {
                since[size_t(i)] = 0;
                workStop &= ~(1 << i);
                cutOnly &= ~(1 << i);
            }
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

    // One random request; returns the outputs it may release (bit i).
    int step(int n)
    {
        FrameIO& f = *b.frame;
        const int index = pick(kIoPointCount);
        trail << n << ":";
        switch (pick(20)) {
        case 0: {  // a cycle's start output, and often new rest levels right after
            const quint64 c = cycleToken();
            const bool active = pick(4) != 0;
            trail << "start output " << index << (active ? " active" : " rest") << " cycle " << c;
            built->startOutput(index, active, c);
            if (active && !workStopped)
                latch(index, c);
            if (active && coin()) {
                int table[kIoPointCount];
                const FrameIO_Params p = f.getParams();
                for (int i = 0; i < kIoPointCount; ++i)
                    table[i] = i == index ? 1 - p.output_init_status[i] : (pick(4) == 0 ? 1 : 0);
                trail << ", then rest levels";
                f.setIO_TrigOut(table);
            }
            return 0;
        }
        case 1:
        case 2: {  // a verdict's output, of the newest cycle or a stale one
            const quint64 c = cycleToken();
            const bool ng = coin();
            const bool active = ng ? pick(4) != 0 : pick(4) == 0;
            trail << (ng ? "NG" : "OK") << " output " << index << (active ? " active" : " rest") << " cycle " << c;
            built->verdictOutput(ng, index, active, c);
            if (workStopped)
                return 0;
            if (active && ng)
                latch(index, c);
            return (!active && c >= since[size_t(index)]) ? (1 << index) : 0;
        }
        case 3: {  // the end of a verdict's pulse
            const quint64 c = cycleToken();
            trail << "pulse end " << index << " cycle " << c;
            f.IOSetOut_Rel(QStringLiteral("test"), __LINE__, index, IOState_Rel_Rest,
                           OutputCause{OutputCause::CyclePulseEnd, c, true, "a pulse end"});
            return !workStopped && c >= since[size_t(index)] ? (1 << index) : 0;
        }
        case 19:  // the flow built again (a setparams that rebuilds it)
            trail << "rebuild";
            built = std::make_unique<BuiltOutputs>(&f);
            return 0;
        case 4:  // any single output, naming no cause
            trail << "plain output " << index;
            if (coin())
                f.IOSetOut(index, pick(2));
            else
                f.IOSetOut_Abs(index, pick(2));
            return 0;
        case 5:  // a reset to rest: "start", a rebuild, a refused trigger
            trail << "reset to rest";
            f.IOSetOut_ResetAllKeep(QStringLiteral("setstatus \"start\""));
            return 0;
        case 6: {  // new rest levels
            int table[kIoPointCount];
            for (int& t : table)
                t = pick(4) == 0 ? 1 : 0;
            trail << "rest levels";
            f.setIO_TrigOut(table);
            return 0;
        }
        case 7:  // another output or input mapping
            trail << "mapping";
            f.editParams([&](FrameIO_Params& p) {
                p.backup_output_sub = pick(4);
                p.backup_input_sub = pick(4);
            });
            return 0;
        case 8: {  // a link is lost
            trail << "cut";
            f.IOSetOut_AllCutoff();
            const quint64 after = OutputLatch::newCycleToken();
            const int hold = f.getOutput_HoldWord();
            for (int i = 0; i < kIoPointCount; ++i) {
                if (((hold >> i) & 1) == activeLevel(i))
                    latch(i, after, true);
            }
            return 0;
        }
        case 9:  // the links back: they release only the cut's own hold
            trail << "settle";
            if (coin()) {
                f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, "links back"));
                return cutOnly & ~workStop;  // not what held before the loss, nor the stop of work
            }
            f.IOSetOut_ResetAllKeep(QStringLiteral("links back, the mould open"));
            return 0;
        case 10:
            trail << "clear_warn";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, "clear_warn"));
            return 0xff;
        case 11:
            trail << "stop";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "stop"));
            return 0xff & ~workStop;  // a stop keeps what a stop of work holds
        case 12: {  // a reset that asks with a cause that releases nothing
            trail << "reset with a holding cause";
            f.IOSetOut_ResetAllReleased(OutputCause::of(coin() ? OutputCause::CycleHold : OutputCause::Plain, "other"));
            return 0;
        }
        case 13: {  // a stop published or gone, and the frame told
            static const QList<QList<int>> stops = {{}, {0, 2}, {1, 2}, {0, 1, 2}};
            stopHeld = stops.at(pick(stops.size()));
            trail << "stop outputs " << stopHeld.size();
            f.IOSetOut_HoldChanged();
            return 0;
        }
        case 14: {  // a heartbeat with any word
            const int in = pick(256);
            const int out = pick(256);
            trail << "heartbeat " << in << "/" << out;
            b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(in) + ";" + word(out) + ">");
            return 0;
        }
        case 15:  // an input change: trigger edges
            trail << "input state";
            b.analyse(kModuleIp, 10411, "<S;5;IOM-SIM;" + word(pick(256)) + ">");
            return 0;
        case 16:  // need-repair
            trail << "code 4";
            b.analyse(kModuleIp, 10411, "<S;4;IOM-SIM;127.0.0.2>");
            return 0;
        case 17:  // a group text, from the app or from anywhere
            trail << "code 22";
            b.analyse(coin() ? kAppIp : kModuleIp, 40000, "<A;22;CAMSELF;" + kGroupText + ">");
            return 0;
        default:  // the module's link state
            trail << "link state";
            b.camera->setModuleState(pick(3) == 0 ? 1 : 3);
            return 0;
        }
    }
};

// Checks the word the camera keeps for the module after a step that may
// release `released`; false (with the failure written) when an output the
// model holds went to rest.
bool keptHolds(Sequence& s, int released, int n, quint64 seed)
{
    const int kept = ioworkinfo::outputBits();
    s.released(released);
    for (int i = 0; i < kIoPointCount; ++i) {
        // Output 4 is the copy of another output while a mapping is on.
        if (!s.since[size_t(i)] || (i == 3 && s.b.frame->getParams().backup_output_sub != 0))
            continue;
        if (((kept >> i) & 1) != s.activeLevel(i)) {
            const std::string trail = s.trail.str();
            ADD_FAILURE() << "output " << i + 1 << " went to rest at step " << n << " of seed " << seed
                          << " (replay: ORVALE_LATCH_SEED=" << seed << "); the last steps:\n"
                          << trail.substr(trail.size() > 1500 ? trail.size() - 1500 : 0);
            return false;
        }
    }
    return true;
}

// The stops of work and the role changes, on top of every request of
// Sequence: a stop of work with "i_isCloseAllow" latches what it holds; a
// start of work rests it only with the mould closed (its release), and the
// links back never do. A new group makes this camera a sub camera (another
// camera drives the module, whose heartbeats report that camera's words)
// and then the main camera again: until the outputs are settled no word
// reaches the module, so the one it kept from before is never sent again;
// once settled, the module gets the word the camera keeps.
struct WorkAndRoleSequence {
    Sequence& s;
    bool sub = false;

    static QByteArray groupText(bool selfMain)
    {
        return selfMain ? kGroupText : QByteArray("(M1);(IOM-SIM;127.0.0.2);(CAMSUB1;127.0.0.3);(CAMSELF;127.0.0.1)");
    }
    int moduleFrames() const { return s.b.module->receivedStartingWith("<C;6;").size(); }

    // One step; the outputs it may release (bit i), or -1 when a check of
    // the words on the wire failed (written).
    int step(int n)
    {
        FrameIO& f = *s.b.frame;
        switch (s.pick(26)) {
        case 0:
        case 1: {  // a stop of work holds the mould and, sometimes, the ejector
            QList<int> held{0};
            if (s.coin())
                held << 1;
            s.trail << n << ":stop of work " << held.size();
            f.IOSetOut_StopOfWork(held, QStringLiteral("setstatus \"stop\" with \"i_isCloseAllow\""));
            const quint64 after = OutputLatch::newCycleToken();
            for (int i : held) {
                s.latch(i, after);  // only a cycle begun after the stop of work releases it
                s.workStop |= 1 << i;
            }
            return 0;
        }
        case 2:  // a start of work that finds the mould closed and nothing held
            s.trail << n << ":start, the mould closed";
            s.setWorkStopped(false);
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::WorkStartSettled, "setstatus \"start\""));
            return s.workStop;  // what the stop of work held, nothing else
        case 3:  // a start of work that finds the mould open: a plain reset
            s.trail << n << ":start, the mould open";
            s.setWorkStopped(false);
            f.IOSetOut_ResetAllKeep(QStringLiteral("setstatus \"start\""));
            return 0;
        case 5:
        case 6: {  // setstatus "stop" as the program does it, often while work is stopped already
            QList<int> held;
            if (s.coin())
                held << 0;
            if (s.coin())
                held << 1;
            s.trail << n << ":setstatus stop" << (s.workStopped ? " while stopped" : "") << " holding "
                    << held.size();
            s.setWorkStopped(true);
            f.IOSetOut_StopOfWork(held, QStringLiteral("setstatus \"stop\" with \"i_isCloseAllow\""));
            const quint64 after = OutputLatch::newCycleToken();
            for (int i : held) {
                s.latch(i, after);
                s.workStop |= 1 << i;
            }
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "setstatus \"stop\""));
            return 0xff & ~s.workStop;  // never what a stop of work holds, this one's or an earlier one's
        }
        case 4:
            return roleChange(n) ? 0 : -1;
        default:
            return s.step(n);
        }
    }

    // Sub camera and back; false when a word reached the module that should not.
    bool roleChange(int n)
    {
        s.trail << n << ":made a sub camera";
        s.b.analyse(kAppIp, 40000, "<A;22;CAMSELF;" + groupText(false) + ">");
        if (ioworkinfo::isMainCamera()) {
            ADD_FAILURE() << "the group text did not make this camera a sub camera";
            return false;
        }
        // What this camera sent before is in the module's socket by now (a
        // sub sends nothing): take it in before counting.
        QCoreApplication::processEvents();
        const int framesBefore = moduleFrames();
        // The other main camera's word, reported by the module.
        const int other = s.pick(256);
        s.b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(s.pick(256)) + ";" + word(other) + ">");
        s.trail << " (the module holds " << other << "), main again";
        s.b.analyse(kAppIp, 40000, "<A;22;CAMSELF;" + groupText(true) + ">");
        if (!ioworkinfo::isMainCamera()) {
            ADD_FAILURE() << "the group text did not make this camera the main camera again";
            return false;
        }
        // Heartbeats reporting the other camera's word, which differs from
        // the word kept: nothing is sent before the settle.
        for (int k = 0; k < 3; ++k)
            s.b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(s.pick(256)) + ";" + word(other) + ">");
        // A frame would leave within the 1 ms window: none may come.
        if (IoModuleSimulator::waitFor([&] { return moduleFrames() > framesBefore; }, 100)) {
            const auto frames = s.b.module->receivedStartingWith("<C;6;");
            ADD_FAILURE() << "made main again, the camera sent " << frames.last().data.constData()
                          << " before its outputs were settled (step " << n << ")";
            return false;
        }
        // The settle: a reset that keeps what is latched; from then on the
        // module gets the word the camera keeps.
        s.b.link->setOutputsSettled(true);
        s.b.frame->IOSetOut_ResetAllKeep(QStringLiteral("made main again"));
        const int kept = ioworkinfo::outputBits();
        const auto lastFrame = [&] {
            const auto frames = s.b.module->receivedStartingWith("<C;6;");
            return frames.isEmpty() ? QByteArray() : frames.last().data;
        };
        if (!IoModuleSimulator::waitFor(
                [&] { return moduleFrames() > framesBefore && lastFrame().contains(";" + word(kept) + ">"); }, 5000)) {
            ADD_FAILURE() << "after the settle the module got " << lastFrame().constData() << ", the camera keeps "
                          << word(kept).constData() << " (step " << n << ")";
            return false;
        }
        return true;
    }
};

// The seeds of a run: `fixed` and one drawn afresh, or only the one
// ORVALE_LATCH_SEED names (a replay).
std::vector<quint64> seedsToRun(std::vector<quint64> fixed)
{
    const QByteArray env = qgetenv("ORVALE_LATCH_SEED");
    if (!env.isEmpty())
        return {env.toULongLong()};
    fixed.push_back(std::random_device{}());
    return fixed;
}

TEST(FrameLatch, NoRequestButAReleaseRestsAnOutputThatHoldsTheMachine)
{
    for (const quint64 seed : seedsToRun({1, 2, 3, 4})) {
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        Sequence s(b, seed);
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");  // in contact
        // Outputs latched through the previous step at an unchanged active level.
        int steadyBefore = 0;
        for (int n = 0; n < kSteps; ++n) {
            const int latchedBefore = s.latchedMask();
            const int activeBefore = s.activeWord();
            const int released = s.step(n);
            s.trail << "\n";
            const int kept = ioworkinfo::outputBits();
            s.released(released);
            for (int i = 0; i < kIoPointCount; ++i) {
                // Output 4 is the copy of another output while a mapping is on.
                if (!s.since[size_t(i)] || (i == 3 && b.frame->getParams().backup_output_sub != 0))
                    continue;
                if (((kept >> i) & 1) != s.activeLevel(i)) {
                    const std::string trail = s.trail.str();
                    FAIL() << "output " << i + 1 << " went to rest at step " << n << " of seed " << seed
                           << " (replay: ORVALE_LATCH_SEED=" << seed << "); the last steps:\n"
                           << trail.substr(trail.size() > 1500 ? trail.size() - 1500 : 0);
                }
            }

            // The words on the wire: the module comes to hold the kept word,
            // and no frame it got rests an output latched through this step
            // and the one before (a frame may leave a moment after its step),
            // each at an unchanged active level.
            const int active = s.activeWord();
            const int steady = latchedBefore & s.latchedMask() & ~(activeBefore ^ active);
            const bool reached = IoModuleSimulator::waitFor(
                [&] { return b.module->outputs() == ioworkinfo::outputBits(); }, 5000);
            if (!reached) {
                const std::string trail = s.trail.str();
                FAIL() << "the module holds " << b.module->outputs() << ", the camera keeps "
                       << ioworkinfo::outputBits() << " at step " << n << " of seed " << seed << "; the last steps:\n"
                       << trail.substr(trail.size() > 1500 ? trail.size() - 1500 : 0);
            }
            for (const IoModuleSimulator::Datagram& d : b.module->received()) {
                const int w = frameWord(d.data);
                const int rested = w < 0 ? 0 : (w ^ active) & steady & steadyBefore;
                if (rested) {
                    const std::string trail = s.trail.str();
                    FAIL() << "the module got " << d.data.toStdString() << ", resting outputs " << rested
                           << " (bit i: output i+1) at step " << n << " of seed " << seed
                           << " (replay: ORVALE_LATCH_SEED=" << seed << "); the last steps:\n"
                           << trail.substr(trail.size() > 1500 ? trail.size() - 1500 : 0);
                }
            }
            b.module->clearReceived();
            steadyBefore = steady;
        }
        b.frame->setHoldSource({});
    }
}

TEST(FrameLatch, AStopOfWorksHoldAndARoleChangeRestNothingButARelease)
{
    for (const quint64 seed : seedsToRun({11, 12, 13})) {
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        Sequence s(b, seed);
        WorkAndRoleSequence w{s};
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");  // in contact
        for (int n = 0; n < kSteps / 2; ++n) {
            const int released = w.step(n);
            s.trail << "\n";
            if (released < 0 || !keptHolds(s, released, n, seed)) {
                ADD_FAILURE() << "seed " << seed << " (replay: ORVALE_LATCH_SEED=" << seed << ")";
                break;
            }
        }
        s.setWorkStopped(false);
        b.frame->setHoldSource({});
    }
}

}  // namespace
