#pragma once
// Seeded random sequences of what a plant and its operator do to the IO
// frame's hold latch, beside a model of the holds kept apart from the latch.
//
// The model keeps its own plant: units (an absolute detect index) in
// stations (a group; a station of the turntable, -1 a part outside any), the
// cycles they run in the order they began, the stops recorded with their
// owner, the kept openings, the stops of work and the cuts. The time of each
// is the model's own clock, which ticks once per thing that begins; it never
// asks the latch for a token and never reads the frame to learn what it
// expects. For each output it keeps the owners that hold it:
//   - a cycle: its start output, or its NG verdict asking the output active;
//     a cycle whose start only holds the mould for the inspection to come
//     (the semi-automatic input 1, until input 3) waits for it;
//   - an opening kept for a unit, until that unit's cycle looks at it;
//   - a stop, owned by its unit (-1: the data-lost stop), placed the moment
//     it is recorded on each output it keeps active, whatever that output's
//     level then;
//   - a stop of work; the cut of a lost link.
// What lets an owner go is said below, at each event (HoldModel). After every
// step the model's owners are compared with the holds the latch has (kind,
// owner, station), every output the model holds must be active on the wire,
// and every output the model holds nothing on must be at the state last
// asked of it (an output whose last hold went is at rest).
//
// The program is given what the flow would give it: tokens for its cycles
// and stops from the process's own source, as the flow draws them. The
// sequence keeps them only to name the model's owners when it compares.
//
// The cycles' outputs come from the flow's own IO parts, made as a build
// makes them, in no group and in the two groups of a turntable, and made
// again by a "rebuild" step.
//
// The frame is given a table of openings as the flow publishes it (input 1
// opens station 0, input 4 station 1, input 3 both), so that an input edge
// locks its station's opening on the mould hold at once. The model expects
// that lock where it sends the edge itself (a mould opening during a
// cycle, a release's among them) from the table, the word it sent and
// whether work runs, the links are up and the camera is the main one; the
// token of each lock, and the locks of other input words, it takes from the
// frame's record of the openings it locked (what the flow reads). The flow's
// reading of a trigger is a step too: the lock becomes its cycle's hold, its
// kept opening's, or is taken off by name.
//
// Each step draws from a generator of its own (the seed and the step's
// number), so that a failing sequence can be replayed without some of its
// steps: a failure is shrunk to the shortest trail that still fails.
//
// The sequence runs against a Peer: the real UDP link in a private network
// (words on the wire, heartbeats, group texts) or a transport without
// sockets whose contact the test sets (fast: thousands of seeds).
#include "flow/flowgroup_standard.h"
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_io.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/holdnames.h"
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
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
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
    // Whether the module is in contact now.
    virtual bool inContact() const = 0;
    // The level output `index` last went out at, -1 when not known (a
    // transport that does not record what the frame sends).
    virtual int sentLevel(int /*index*/) const { return -1; }
};

// ---- The model --------------------------------------------------------------------

// A part outside any station stands for every station.
inline bool sameStation(int a, int b) { return a < 0 || b < 0 || a == b; }

class HoldModel {
public:
    struct Cycle {
        int unit;
        int group;
        long begun;  // the model's clock when the cycle began (an opening: when it came)
    };
    struct StopRecord {
        int unit;  // -1: the data-lost stop
        int group;
        long recorded;
    };
    enum class Asked { Rest, Active, Unknown };

    static bool holdable(int i) { return i >= 0 && i < kIoPointCount && i != kOutputAlarm; }

    // ---- What begins ----
    int cycleBegins(int unit, int group)
    {
        cycles.push_back(Cycle{unit, group, ++clock});
        return int(cycles.size()) - 1;
    }
    int stopRecorded(int unit, int group)
    {
        stops.push_back(StopRecord{unit, group, ++clock});
        return int(stops.size()) - 1;
    }
    const Cycle& cycle(int c) const { return cycles.at(size_t(c)); }
    const StopRecord& stop(int s) const { return stops.at(size_t(s)); }
    int cycleCount() const { return int(cycles.size()); }

    // ---- What holds an output ----
    // A cycle's start output, or its NG verdict, asks `i` active: that cycle
    // holds it; `waits`: a start that holds the mould for the inspection to come.
    void cycleHolds(int i, int c, bool waits = false)
    {
        if (holdable(i)) {
            // An opening kept for this cycle is now the cycle itself.
            on[size_t(i)].openings.erase(c);
            on[size_t(i)].cycles.insert(c);
            if (waits)
                on[size_t(i)].waiting.insert(c);
        }
        asked[size_t(i)] = Asked::Active;
    }
    // An opening kept for its unit holds `i` until its unit looks at it.
    void openingHolds(int i, int c)
    {
        if (holdable(i))
            on[size_t(i)].openings.insert(c);
        asked[size_t(i)] = Asked::Active;
    }
    // A stop holds `i` for its owner; the owner's stop recorded again is the
    // same lock, from the newer record on.
    void stopHolds(int i, int s)
    {
        if (!holdable(i))
            return;
        auto& owned = on[size_t(i)].stops;
        const auto it = owned.find(stop(s).unit);
        if (it == owned.end() || stop(it->second).recorded < stop(s).recorded)
            owned[stop(s).unit] = s;
        asked[size_t(i)] = Asked::Active;
    }
    // A stop of work or a cut: one each per output, the first placed.
    void workStopHolds(int i)
    {
        if (holdable(i) && on[size_t(i)].workStopSince < 0)
            on[size_t(i)].workStopSince = ++clock;
        asked[size_t(i)] = Asked::Active;
    }
    void cutHolds(int i)
    {
        if (holdable(i) && on[size_t(i)].cutSince < 0)
            on[size_t(i)].cutSince = ++clock;
        asked[size_t(i)] = Asked::Active;
    }

    // ---- What lets go ----
    // Cycle `c` passes on output `i`: its verdict asks it to rest, or a
    // verdict's pulse ends. `ng`: an NG verdict's output; `inspected`: the
    // cycle looked at the mould (not a release given without a check),
    // which lets go of the same holds: the operator's release is a pass,
    // but for a cycle waiting for its inspection input.
    void passes(int i, int c, bool ng, bool inspected)
    {
        if (!holdable(i)) {
            settled(i);
            return;
        }
        Owners& o = on[size_t(i)];
        const Cycle& p = cycle(c);
        const auto before = [&](long t) { return t < p.begun; };
        // The cycle lets go of its own hold and of those of its station's
        // cycles that began before it; a late output of an earlier cycle
        // leaves the cycles that began after that one.
        // A cycle that waits for its inspection input is the mould's until
        // that inspection: a release of a stop beside it answers for that
        // stop's mould only.
        eraseIf(o.cycles, [&](int k) {
            return (k == c || (sameStation(cycle(k).group, p.group) && before(cycle(k).begun)))
                   && (inspected || !o.waiting.count(k));
        });
        eraseIf(o.waiting, [&](int k) { return !o.cycles.count(k); });
        // An opening is let go only by its own cycle: until it is offered,
        // no other look at the station answers for it.
        eraseIf(o.openings, [&](int k) { return k == c; });
        // A stop is let go only by a cycle of its own unit that began after
        // it was recorded and did not find NG. Another unit, of its station or
        // of another, leaves it; the data-lost stop is nobody's unit.
        if (!ng && p.unit >= 0) {
            const auto it = o.stops.find(p.unit);
            if (it != o.stops.end() && before(stop(it->second).recorded))
                o.stops.erase(it);
        }
        // A stop of work, a cut: any cycle begun after it.
        if (o.workStopSince >= 0 && before(o.workStopSince))
            o.workStopSince = -1;
        if (o.cutSince >= 0 && before(o.cutSince))
            o.cutSince = -1;
        settled(i);
    }
    // The inspection the waiting cycles of station `group` held the mould
    // for has begun: they wait no more.
    void inspectionBegins(int group)
    {
        for (Owners& o : on)
            eraseIf(o.waiting, [&](int k) { return sameStation(cycle(k).group, group); });
    }
    // The operator's clear_warn: every owner lets go.
    void clearWarning(int i)
    {
        if (holdable(i))
            on[size_t(i)] = Owners{};
    }
    // setstatus "stop": every owner but a stop of work.
    void stopDetection(int i)
    {
        if (!holdable(i))
            return;
        const long kept = on[size_t(i)].workStopSince;
        on[size_t(i)] = Owners{};
        on[size_t(i)].workStopSince = kept;
    }
    // The links back with the mould closed: the cut.
    void linksBack(int i)
    {
        if (holdable(i))
            on[size_t(i)].cutSince = -1;
    }
    // A start of work with the mould closed: the stop of work.
    void workStarts(int i)
    {
        if (holdable(i))
            on[size_t(i)].workStopSince = -1;
    }
    // A release that names one stop (its owner) or one opening.
    void stopTakenOff(int i, int unit)
    {
        if (holdable(i))
            on[size_t(i)].stops.erase(unit);
    }
    void openingTakenOff(int i, int c)
    {
        if (holdable(i))
            on[size_t(i)].openings.erase(c);
    }

    // ---- What the outputs should be ----
    // A request asked `i` to rest, or the last hold on it went: at rest
    // unless something still holds it.
    void settled(int i) { asked[size_t(i)] = held(i) ? Asked::Active : Asked::Rest; }
    void askedActive(int i) { asked[size_t(i)] = Asked::Active; }
    void askedRest(int i) { settled(i); }
    void unknown(int i) { asked[size_t(i)] = held(i) ? Asked::Active : Asked::Unknown; }
    Asked askedOf(int i) const { return asked[size_t(i)]; }

    bool held(int i) const
    {
        if (!holdable(i))
            return false;
        const Owners& o = on[size_t(i)];
        return !o.cycles.empty() || !o.openings.empty() || !o.stops.empty() || o.workStopSince >= 0 || o.cutSince >= 0;
    }
    int mask() const
    {
        int m = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            m |= held(i) ? 1 << i : 0;
        return m;
    }

    // The holds on `i` as (kind, unit, group, token), sorted: the tokens the
    // program was given for each owner (`cycleToken`, `stopToken`).
    using Hold = std::tuple<int, int, int, quint64>;
    std::vector<Hold> holdsOn(int i, const std::vector<quint64>& cycleToken, const std::vector<quint64>& stopToken) const
    {
        std::vector<Hold> out;
        if (!holdable(i))
            return out;
        const Owners& o = on[size_t(i)];
        for (int c : o.cycles)
            out.emplace_back(OutputHold::Cycle, cycle(c).unit, cycle(c).group, cycleToken.at(size_t(c)));
        for (int c : o.openings)
            out.emplace_back(OutputHold::Opening, cycle(c).unit, cycle(c).group, cycleToken.at(size_t(c)));
        for (const auto& s : o.stops)
            out.emplace_back(OutputHold::Stop, s.first, stop(s.second).group, stopToken.at(size_t(s.second)));
        if (o.workStopSince >= 0)
            out.emplace_back(OutputHold::WorkStop, 0, 0, 0);
        if (o.cutSince >= 0)
            out.emplace_back(OutputHold::Cut, 0, 0, 0);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string describe(int i) const
    {
        std::ostringstream t;
        if (!holdable(i))
            return "-";
        const Owners& o = on[size_t(i)];
        for (int c : o.cycles)
            t << (o.waiting.count(c) ? "waiting " : "") << "cycle#" << c << "(u" << cycle(c).unit << ",g"
              << cycle(c).group << ",t" << cycle(c).begun << ") ";
        for (int c : o.openings)
            t << "opening#" << c << "(u" << cycle(c).unit << ",g" << cycle(c).group << ",t" << cycle(c).begun << ") ";
        for (const auto& s : o.stops)
            t << "stop#" << s.second << "(u" << s.first << ",t" << stop(s.second).recorded << ") ";
        if (o.workStopSince >= 0)
            t << "stop-of-work(t" << o.workStopSince << ") ";
        if (o.cutSince >= 0)
            t << "cut(t" << o.cutSince << ") ";
        return t.str();
    }

private:
    struct Owners {
        std::set<int> cycles;    // model cycles
        std::set<int> waiting;   // of those, the cycles waiting for their inspection input
        std::set<int> openings;  // model cycles of kept openings
        std::map<int, int> stops;  // owner unit -> its newest stop record placed here
        long workStopSince = -1;
        long cutSince = -1;
    };
    template <class F>
    static void eraseIf(std::set<int>& s, F f)
    {
        for (auto it = s.begin(); it != s.end();)
            it = f(*it) ? s.erase(it) : std::next(it);
    }

    long clock = 0;
    std::vector<Cycle> cycles;
    std::vector<StopRecord> stops;
    std::array<Owners, kIoPointCount> on;
    std::array<Asked, kIoPointCount> asked{{Asked::Unknown, Asked::Unknown, Asked::Unknown, Asked::Unknown,
                                            Asked::Unknown, Asked::Unknown, Asked::Unknown, Asked::Unknown}};
};

// ---- The flow's output parts ------------------------------------------------------------

// The output parts of a built flow: for every output, in no group and in
// each of two groups, a start condition's part and an NG and an OK verdict's
// part, each asking it active and asking it to rest.
struct BuiltOutputs {
    static constexpr int kGroups = 3;  // no group, group 0, group 1
    // Declared before the parts: the parts go first, leaving their groups.
    std::array<std::unique_ptr<FlowGroup_Standard>, 2> groups;
    std::vector<std::unique_ptr<FlowPart_IO>> start;             // [(g * 8 + index) * 2 + active]
    std::vector<std::unique_ptr<FlowPart_AfterDetect>> verdicts;  // [((g * 2 + ng) * 8 + index) * 2 + active]
    // In each of the two groups, a unit whose input-1 condition holds the
    // mould for the inspection its input-3 condition starts (the
    // semi-automatic mould step): that condition's outputs, owned by the
    // group. [(g * 8 + index) * 2 + active], g 0 or 1.
    std::vector<FlowPart_IO*> waitingStart;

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
        for (int g = 0; g < 2; ++g) {
            auto* unit = new FlowUnit_Standard_Detect(groups[size_t(g)].get());
            unit->set_inst_iface(iface);
            FlowPart_Cond_IO* holds = unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
            holds->set_cond_flag(1, false);
            unit->create_0_Cond_TrigIO(2, ElectricLevel_High)->set_condwith_preconditions({holds->get_part_uuid()});
            for (int i = 0; i < kIoPointCount; ++i) {
                for (const IOState_Rel state : {IOState_Rel_Rest, IOState_Rel_Active}) {
                    holds->add_action_iooutput({i}, state, 0, 0);
                    FlowPart_IO* part = holds->get_list_action_iooutput().last();
                    part->set_inst_iface(iface);
                    waitingStart.push_back(part);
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
    // The passport of a cycle of `unit` (-1: a unit the part does not
    // know); `uncheckedBy`: the operator's action that let it pass without
    // a check ("" for a cycle that looks at the mould).
    static FlowUnit_Passport passport(quint64 token, int unit, const QString& uncheckedBy)
    {
        FlowUnit_Passport p;
        p.cycle_token = token;
        p.condition.cond_detect_index_abs = unit;
        if (!uncheckedBy.isEmpty()) {
            p.condition.cond_type = uncheckedBy == QLatin1String("addtemplate") ? CondType_AddTemplate : CondType_NoCheck;
            p.condition.cond_action = uncheckedBy;
        }
        return p;
    }
    // `group`: -1 none, 0 or 1.
    void startOutput(int group, int index, bool active, const FlowUnit_Passport& p)
    {
        start.at(size_t(((group + 1) * kIoPointCount + index) * 2 + (active ? 1 : 0)))->onStart(p);
    }
    // `group`: 0 or 1.
    void waitingStartOutput(int group, int index, bool active, const FlowUnit_Passport& p)
    {
        waitingStart.at(size_t((group * kIoPointCount + index) * 2 + (active ? 1 : 0)))->onStart(p);
    }
    void verdictOutput(int group, bool ng, int index, bool active, const FlowUnit_Passport& p)
    {
        const size_t at = size_t((((group + 1) * 2 + (ng ? 1 : 0)) * kIoPointCount + index) * 2 + (active ? 1 : 0));
        for (FlowPart_IO* io : verdicts.at(at)->get_list_action_iooutput())
            io->onStart(p);
    }
};

// ---- The sequence ------------------------------------------------------------------

// The plant's units: absolute detect index and station. Station 0 has a
// product step (0) and a mould step (1), station 1 (the turntable's other
// mould) two steps as well, unit 4 is in no station, and -1 is a unit the
// output part does not know.
struct PlantUnit {
    int unit;
    int group;
};
inline const std::array<PlantUnit, 6> kPlantUnits{{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, -1}, {-1, -1}}};

class Sequence {
public:
    Sequence(FrameIO& frame, Peer& peer, quint64 seed, bool exact)
        : f(frame), peer(peer), seed(seed), rng(seed), exact(exact), built(std::make_unique<BuiltOutputs>(&frame))
    {
        const FrameIO_Params p = f.getParams();
        std::copy(p.output_init_status, p.output_init_status + kIoPointCount, rest.begin());
        mirror = p.backup_output_sub;
        f.setHoldSource([this] {
            QList<FrameIO::HeldStop> out;
            for (const Published& s : published)
                out << FrameIO::HeldStop{model.stop(s.record).unit, model.stop(s.record).group,
                                         stopToken.at(size_t(s.record)), s.outputs, QString()};
            return out;
        });
        f.setOpeningRules(openingRules());
    }
    ~Sequence()
    {
        setWorkStopped(false);
        f.setHoldSource({});
        f.setOpeningRules({});
    }
    // The table of openings the flow publishes for the plant's units.
    static QList<FrameIO::OpeningRule> openingRules()
    {
        const auto rule = [](int input, int unit, int station, bool holds) {
            FrameIO::OpeningRule r;
            r.input = input;
            r.level = ElectricLevel_High;
            r.unit = unit;
            r.station = station;
            r.holds = holds;
            return r;
        };
        return {rule(0, 1, 0, true), rule(3, 3, 1, true), rule(2, 1, 0, true), rule(2, 3, 1, true),
                rule(5, 4, -1, false)};
    }

    // Runs steps 0..steps-1; "" when every check held, else what failed and
    // at which step (`*failedAt`).
    std::string run(int steps, int* failedAt = nullptr)
    {
        std::vector<int> all(static_cast<size_t>(steps));
        std::iota(all.begin(), all.end(), 0);
        return runSteps(all, failedAt);
    }
    // Runs the given steps only, in order.
    std::string runSteps(const std::vector<int>& steps, int* failedAt = nullptr)
    {
        for (int n : steps) {
            step(n);
            trail << "\n";
            const std::string failure = check();
            if (!failure.empty()) {
                if (failedAt)
                    *failedAt = n;
                return failure + " at step " + std::to_string(n);
            }
        }
        return std::string();
    }

    // The checks after a step: "" when they held.
    std::string check() const
    {
        std::ostringstream o;
        o << edgeFailure;
        const int kept = ioworkinfo::outputBits();
        for (int i = 0; i < kIoPointCount; ++i) {
            if (model.held(i) && ((kept >> i) & 1) != activeLevel(i))
                o << "output " << i + 1 << " is at rest in the word the camera keeps (" << kept
                  << ") with holds " << model.describe(i) << "; ";
        }
        for (int i = 0; exact && i < kIoPointCount; ++i) {
            const auto expected = model.holdsOn(i, cycleToken, stopToken);
            std::vector<HoldModel::Hold> real;
            for (const OutputHold& h : f.holdsOn(i)) {
                const bool owned = h.kind != OutputHold::WorkStop && h.kind != OutputHold::Cut;
                real.emplace_back(h.kind, owned ? h.unit : 0, owned ? h.group : 0, owned ? h.token : 0);
            }
            std::sort(real.begin(), real.end());
            if (real != expected)
                o << "output " << i + 1 << ": the latch holds " << holdsText(real) << ", the model "
                  << holdsText(expected) << " (" << model.describe(i) << "); ";
            // Every hold is named with what releases it, and a stop's hold
            // is owned by the stop the model holds for. (The sequence keeps
            // openings as holds alone, without the frame's record of them:
            // whether that record owns an opening's hold is not judged here.)
            if (model.held(i)) {
                HoldNames::Context named;
                for (const HoldModel::Hold& h : expected)
                    if (std::get<0>(h) == int(OutputHold::Stop))
                        named.stops << std::get<1>(h);
                named.dataLost = named.stops.contains(-1);
                for (const HeldOutput& h : HoldNames::on(f, i, named))
                    if ((!h.owned && h.hold.kind != OutputHold::Opening) || !h.en.contains(QStringLiteral("(released ")))
                        o << "output " << i + 1 << " is held by " << h.en.toStdString() << "; ";
            }
            // On the wire: what holds is active, what nothing holds is as last asked.
            const int sent = peer.sentLevel(i);
            if (sent < 0)
                continue;
            const HoldModel::Asked a = model.askedOf(i);
            const bool copy = i == 3 && mirrorOn() && !model.held(3);
            if (model.held(i) && sent != activeLevel(i))
                o << "output " << i + 1 << " went out at rest with holds " << model.describe(i) << "; ";
            else if (!model.held(i) && !copy && a != HoldModel::Asked::Unknown
                     && (sent == activeLevel(i)) != (a == HoldModel::Asked::Active))
                o << "output " << i + 1 << " went out " << (sent == activeLevel(i) ? "active" : "at rest")
                  << ", the model expects it " << (a == HoldModel::Asked::Active ? "active" : "at rest")
                  << " with nothing holding it; ";
        }
        return o.str();
    }

    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
    bool coin() { return pick(2) == 1; }
    int activeLevel(int i) const { return rest[size_t(i)] == 0 ? 1 : 0; }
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
        reset(Release::None);
    }
    std::ostringstream& log() { return trail; }

    // One random step, drawn from a generator of its own; then the openings
    // its input words locked are the model's too.
    void step(int n)
    {
        edgeFailure.clear();
        drawStep(n);
        syncEdgeOpenings();
    }
    void drawStep(int n)
    {
        std::seed_seq s{quint32(seed), quint32(seed >> 32), quint32(n), 0x1a7c4u};
        rng.seed(s);
        trail << n << ":";
        // On a stream of its own (the other draws of every seed stay as they
        // were): the inspection a station's waiting cycles held the mould
        // for begins.
        std::mt19937_64 w(seed * 0xD1B54A32D192ED03ULL + quint64(n));
        if (w() % 10 == 0) {
            const int g = int(w() % 2);
            trail << "the inspection station " << g << " waited for begins; ";
            f.inspectionBegins(g, OutputLatch::newCycleToken());
            model.inspectionBegins(g);
        }
        const int index = pick(kIoPointCount);
        switch (pick(45)) {
        case 0:
        case 1: {  // a cycle's start output, and sometimes new rest levels right after
            const int c = drawCycle();
            const bool active = pick(4) != 0;
            trail << "start output " << index << (active ? " active " : " rest ") << cycleText(c)
                  << (waitsForItsInspection(c) ? " waiting for its inspection" : "");
            startOutput(c, index, active, true);
            if (active && coin()) {
                std::array<int, kIoPointCount> table;
                for (int i = 0; i < kIoPointCount; ++i)
                    table[size_t(i)] = i == index ? 1 - rest[size_t(i)] : (pick(4) == 0 ? 1 : 0);
                trail << ", then rest levels";
                restLevels(table);
            }
            return;
        }
        case 2:
        case 3:
        case 4: {  // a verdict's output, of the newest cycle or a stale one
            const int c = drawCycle();
            const bool ng = coin();
            const bool active = ng ? pick(4) != 0 : pick(4) == 0;
            const QString unchecked = ng || pick(3) != 0 ? QString() : uncheckedAction();
            verdict(c, index, ng, active, unchecked);
            return;
        }
        case 5: {  // the end of a verdict's pulse
            const int c = drawCycle();
            const bool ng = coin();
            const QString unchecked = pick(3) != 0 ? QString() : uncheckedAction();
            pulseEnd(c, index, ng, unchecked);
            return;
        }
        case 6:  // the flow built again (a setparams that rebuilds it)
            trail << "rebuild";
            built = std::make_unique<BuiltOutputs>(&f);
            return;
        case 7: {  // any single output, naming no cause
            const bool absolute = coin();
            const int v = pick(2);
            trail << "plain output " << index << (absolute ? " level " : " rel ") << v;
            if (absolute)
                f.IOSetOut_Abs(index, v);
            else
                f.IOSetOut(index, v);
            if (takesSingle())
                asked(index, absolute ? v == activeLevel(index) : v == IOState_Rel_Active);
            return;
        }
        case 8: {  // new rest levels
            std::array<int, kIoPointCount> table;
            for (int i = 0; i < kIoPointCount; ++i)
                table[size_t(i)] = pick(4) == 0 ? 1 : 0;
            trail << "rest levels";
            restLevels(table);
            return;
        }
        case 9: {  // a new backup mapping: the outputs driven again
            const int out = pick(4);
            const int in = pick(4);
            trail << "mapping " << out << "/" << in;
            const bool changed = mirror != out;
            f.editParams([&](FrameIO_Params& p) {
                p.backup_output_sub = out;
                p.backup_input_sub = in;
            });
            mirror = out;
            if (changed) {
                cutStands = false;
                if (!peer.inContact())
                    model.unknown(3);  // nothing is sent out of contact: the copy is stale
            }
            return;
        }
        case 10:  // the cut, asked in the main thread (a lost app link, a stalled loop)
            trail << "cut";
            f.IOSetOut_AllCutoff();
            cut();
            return;
        case 11: {  // a link lost: the cut raised on the transport's own thread
            const bool lost = coin();
            trail << (lost ? "contact lost, " : "") << "cut on the transport thread";
            if (lost)
                peer.contact(false);
            cutOnTransportThread();
            return;
        }
        case 12:  // the links back: they release only the cut's own hold
            if (coin()) {
                trail << "links back";
                f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, "the links came back"));
                reset(Release::LinksBack);
            } else {
                trail << "links back, the mould open";
                f.IOSetOut_ResetAllKeep(QStringLiteral("links back, the mould open"));
                reset(Release::None);
            }
            return;
        case 13:
            trail << "clear_warn";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, "clear_warn"));
            reset(Release::ClearWarning);
            return;
        case 14:
            trail << "stop";
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "stop"));
            reset(Release::StopDetection);
            return;
        case 15:  // a reset that asks with a cause that releases nothing
            trail << "reset with a holding cause";
            f.IOSetOut_ResetAllReleased(OutputCause::of(coin() ? OutputCause::CycleHold : OutputCause::Plain, "other"));
            reset(Release::None);
            return;
        case 16:
        case 17:
        case 18:  // a unit's stop recorded, often while its NG cycle holds the outputs
            recordStop();
            return;
        case 19:  // a stop goes from the flow's list (taken by a release, or moved)
            stopGoes();
            return;
        case 20:
        case 21:
        case 22:  // the operator's release aimed at the stopped unit, or at another
            release();
            return;
        case 23:
        case 24:  // another unit's or station's inspected pass during a stop
            otherPass();
            return;
        case 25:
        case 26:  // an opening kept for a unit; sometimes its named stop replaces it
            keepOpening();
            return;
        case 27:  // the data-lost stop, or forcerestore releasing it
            dataLost();
            return;
        case 28:
        case 29: {  // a stop of work holds the mould and, sometimes, the ejector
            QList<int> held{0};
            if (coin())
                held << 1;
            trail << "stop of work " << held.size();
            stopOfWork(held);
            return;
        }
        case 30:
        case 31: {  // a start of work that finds the mould closed; sometimes a stop recorded with it
            if (pick(3) == 0)
                recordStop();
            trail << " start, the mould closed";
            setWorkStopped(false);
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::WorkStartSettled, "setstatus \"start\""));
            reset(Release::WorkStart);
            return;
        }
        case 32:  // a start of work that finds the mould open: a plain reset
            trail << "start, the mould open";
            setWorkStopped(false);
            f.IOSetOut_ResetAllKeep(QStringLiteral("setstatus \"start\""));
            reset(Release::None);
            return;
        case 33:
        case 34: {  // setstatus "stop" as the program does it, often while work is stopped already
            QList<int> held;
            if (coin())
                held << 0;
            if (coin())
                held << 1;
            trail << "setstatus stop" << (workStopped ? " while stopped" : "") << " holding " << held.size();
            setWorkStopped(true);
            stopOfWork(held);
            f.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, "setstatus \"stop\""));
            reset(Release::StopDetection);
            return;
        }
        case 35: {  // a role change: a sub camera, then the main camera again, settled by a reset
            trail << "made a sub camera, then main again";
            setMain(false);
            if (coin()) {
                // Requests while a sub: the flow's single outputs and the stop of work are not taken.
                startOutput(drawCycle(), index, true);
                stopOfWork({0});
            }
            setMain(true);
            resetToRest(QStringLiteral("made main again"));
            return;
        }
        case 36: {  // a heartbeat with any word
            const int in = pick(256);
            const int out = pick(256);
            trail << "heartbeat " << in << "/" << out;
            peer.heartbeat(in, out);
            return;
        }
        case 37:  // an input change: trigger edges
            trail << "input state";
            peer.inputWord(pick(256));
            return;
        case 38: {
            const bool on = pick(3) != 0;
            trail << "contact " << on;
            peer.contact(on);
            return;
        }
        case 39:
        case 40:  // the mould opens again during a cycle of its station: a release's, or an inspection
            openingDuringACycle();
            return;
        case 41:  // the flow reads the triggers the frame locked
            flowReadsTriggers();
            return;
        default:
            trail << "other datagram";
            peer.other(rng);
            return;
        }
    }

private:
    struct Published {
        int record;  // the model's stop record
        QList<int> outputs;
        bool placed = false;  // placed since it was published
    };
    enum class Release { None, ClearWarning, StopDetection, LinksBack, WorkStart };

    bool takesSingle() const { return main && !workStopped; }
    static PlantUnit unitOf(int unit)
    {
        for (const PlantUnit& u : kPlantUnits) {
            if (u.unit == unit)
                return u;
        }
        return kPlantUnits.back();
    }
    bool mirrorOn() const { return mirror >= 1 && mirror <= 3; }
    QString uncheckedAction() { return pick(2) == 0 ? QStringLiteral("noactionmold") : QStringLiteral("addtemplate"); }

    // ---- Cycles ----
    int newCycle(const PlantUnit& u)
    {
        const int c = model.cycleBegins(u.unit, u.group);
        cycleToken.push_back(OutputLatch::newCycleToken());  // as the flow draws it
        return c;
    }
    // Mostly the newest cycle, sometimes an earlier one (a late output), or a new one of any unit.
    int drawCycle()
    {
        if (model.cycleCount() == 0 || pick(4) == 0)
            return newCycle(kPlantUnits.at(size_t(pick(int(kPlantUnits.size())))));
        return std::max(0, model.cycleCount() - 1 - pick(4));
    }
    std::string cycleText(int c) const
    {
        const HoldModel::Cycle& p = model.cycle(c);
        return "cycle#" + std::to_string(c) + "(u" + std::to_string(p.unit) + ",g" + std::to_string(p.group) + ")";
    }
    FlowUnit_Passport passportOf(int c, const QString& unchecked) const
    {
        return BuiltOutputs::passport(cycleToken.at(size_t(c)), model.cycle(c).unit, unchecked);
    }
    // Drawn on a stream of its own (the draws of every seed stay as they
    // were): about one cycle in three of a known unit of a station starts
    // by a condition that holds the mould for the inspection to come.
    bool waitsForItsInspection(int c) const
    {
        const HoldModel::Cycle& p = model.cycle(c);
        if (p.unit < 0 || p.group < 0)
            return false;
        std::mt19937_64 w(seed * 0x9E3779B97F4A7C15ULL + quint64(c));
        return w() % 3 == 0;
    }
    // `mayWait`: a start drawn as such, which may be a waiting one.
    void startOutput(int c, int index, bool active, bool mayWait = false)
    {
        const bool waits = mayWait && waitsForItsInspection(c);
        if (waits)
            built->waitingStartOutput(model.cycle(c).group, index, active, passportOf(c, QString()));
        else
            built->startOutput(model.cycle(c).group, index, active, passportOf(c, QString()));
        if (!takesSingle())
            return;
        cutStands = false;
        if (active)
            model.cycleHolds(index, c, waits);
        else
            model.askedRest(index);  // a start output asked to rest releases nothing
    }
    void verdict(int c, int index, bool ng, bool active, const QString& unchecked)
    {
        trail << (ng ? "NG" : "OK") << " output " << index << (active ? " active " : " rest ") << cycleText(c)
              << (unchecked.isEmpty() ? "" : " by ") << unchecked.toStdString();
        built->verdictOutput(model.cycle(c).group, ng, index, active, passportOf(c, unchecked));
        if (!takesSingle())
            return;
        cutStands = false;
        if (active && ng)
            model.cycleHolds(index, c);
        else if (active)
            model.askedActive(index);  // an OK output asked active holds nothing
        else
            model.passes(index, c, ng, unchecked.isEmpty());
    }
    void pulseEnd(int c, int index, bool ng, const QString& unchecked)
    {
        trail << (ng ? "NG" : "OK") << " pulse end " << index << " " << cycleText(c)
              << (unchecked.isEmpty() ? "" : " by ") << unchecked.toStdString();
        // As the verdict's part names the end of its pulse.
        OutputCause end{OutputCause::CyclePulseEnd, cycleToken.at(size_t(c)), ng, "a pulse end"};
        end.unit = model.cycle(c).unit;
        end.group = model.cycle(c).group;
        end.unchecked_by = unchecked;
        f.IOSetOut_Rel(QStringLiteral("test"), __LINE__, index, IOState_Rel_Rest, end);
        if (!takesSingle())
            return;
        cutStands = false;
        model.passes(index, c, ng, unchecked.isEmpty());
    }
    void asked(int index, bool active)
    {
        cutStands = false;
        if (active)
            model.askedActive(index);
        else
            model.askedRest(index);
    }

    // ---- Stops ----
    int publishedOf(int unit) const
    {
        for (int k = 0; k < published.size(); ++k) {
            if (model.stop(published.at(k).record).unit == unit)
                return k;
        }
        return -1;
    }
    // A stop of `u` recorded and published; the frame told at once, or after
    // a cut on the transport thread that read the stops just before.
    void publish(const PlantUnit& u, const QList<int>& outputs)
    {
        const int s = model.stopRecorded(u.unit, u.group);
        stopToken.resize(size_t(s) + 1);
        stopToken[size_t(s)] = OutputLatch::newCycleToken();  // as the flow draws it
        const int was = publishedOf(u.unit);
        if (was >= 0)
            published.removeAt(was);
        published << Published{s, outputs};
        trail << "stop#" << s << " of unit " << u.unit << " on";
        for (int i : outputs)
            trail << " " << i;
        if (pick(5) == 0) {
            trail << ", a cut on the transport thread before the frame is told";
            cutOnTransportThread();
        }
        holdChanged();
    }
    void recordStop()
    {
        static const std::array<QList<int>, 5> outputsOf{{{0, 2}, {0, 1, 2}, {0, 2, 3}, {1, 2}, {0}}};
        const PlantUnit u = kPlantUnits.at(size_t(pick(5)));  // a known unit
        const QList<int> outputs = outputsOf.at(size_t(pick(int(outputsOf.size()))));
        if (coin()) {
            // Its NG cycle: the start output and the NG verdict hold the
            // mould (and, sometimes, the product) when the stop is recorded.
            const int c = newCycle(u);
            trail << "the NG " << cycleText(c) << " holding, then ";
            startOutput(c, 0, true);
            built->verdictOutput(u.group, true, 0, true, passportOf(c, QString()));
            if (takesSingle())
                model.cycleHolds(0, c);
            if (coin()) {
                built->verdictOutput(u.group, true, 1, true, passportOf(c, QString()));
                if (takesSingle())
                    model.cycleHolds(1, c);
            }
        }
        publish(u, outputs);
    }
    void stopGoes()
    {
        if (published.isEmpty()) {
            trail << "no stop to go";
            return;
        }
        const int k = pick(published.size());
        const int unit = model.stop(published.at(k).record).unit;
        if (coin()) {
            // Moved to another step: its lock named and taken off.
            trail << "the stop of unit " << unit << " taken off by name";
            published.removeAt(k);
            f.IOSetOut_TakeOff(OutputCause::takeOffStop(unit, QStringLiteral("a stop moved")));
            takeOff([&](int i) { model.stopTakenOff(i, unit); });
        } else {
            // The flow let it go (its unit passed, a release aimed at it
            // was taken): its lock goes with it, from every output.
            trail << "the stop of unit " << unit << " no longer published";
            published.removeAt(k);
            takeOff([&](int i) { model.stopTakenOff(i, unit); });
        }
        holdChanged();
    }
    // The operator's release aimed at a unit: the flow runs that unit's cycle
    // (a no-check, an added template, a redetect that finds it OK), whose OK
    // output rests what the stop keeps active. Aimed at the stopped unit the
    // flow lets the stop go from its list; aimed at another, the stop stays.
    void release()
    {
        int stopped = -1;
        QList<int> outputs{0};
        if (!published.isEmpty()) {
            const Published& p = published.at(pick(published.size()));
            stopped = model.stop(p.record).unit;
            outputs = p.outputs;
        }
        PlantUnit aimed = kPlantUnits.at(size_t(pick(5)));
        if (stopped >= 0 && pick(3) != 0)
            aimed = unitOf(stopped);
        const int r = pick(3);
        const QString action = r == 0 ? QStringLiteral("noactionmold") : r == 1 ? QStringLiteral("addtemplate") : QString();
        trail << "release " << (action.isEmpty() ? "redetect OK" : action.toStdString()) << " aimed at unit "
              << aimed.unit << " (stopped: " << stopped << "): ";
        const int c = newCycle(aimed);
        for (int i : outputs) {
            if (i != kOutputAlarm)
                verdict(c, i, false, false, action);
            trail << "; ";
        }
        if (aimed.unit == stopped && stopped >= 0) {
            published.removeAt(publishedOf(stopped));
            takeOff([&](int i) { model.stopTakenOff(i, stopped); });
            trail << "the stop of unit " << stopped << " let go";
            holdChanged();
        }
    }
    void otherPass()
    {
        int stopped = -1;
        if (!published.isEmpty())
            stopped = model.stop(published.at(pick(published.size())).record).unit;
        PlantUnit other = kPlantUnits.at(size_t(pick(int(kPlantUnits.size()))));
        for (int tries = 0; tries < 4 && other.unit == stopped; ++tries)
            other = kPlantUnits.at(size_t(pick(int(kPlantUnits.size()))));
        const int c = newCycle(other);
        trail << "during the stop of unit " << stopped << ", " << cycleText(c) << " opens and passes: ";
        startOutput(c, 0, true);
        verdict(c, 0, false, false, QString());
    }
    void keepOpening()
    {
        PlantUnit u = kPlantUnits.at(size_t(pick(5)));
        // Often the stopped unit's own mould opening again during its stop:
        // a release of the stop leaves that opening held.
        if (!published.isEmpty() && coin()) {
            const int stopped = model.stop(published.at(pick(published.size())).record).unit;
            if (stopped >= 0)
                u = unitOf(stopped);
        }
        const int c = newCycle(u);
        trail << "the opening of unit " << u.unit << " kept as " << cycleText(c);
        OutputCause cause = OutputCause::of(OutputCause::OpeningHold, QStringLiteral("an opening kept"));
        cause.cycle = cycleToken.at(size_t(c));
        cause.unit = u.unit;
        cause.group = u.group;
        f.IOSetOut_Rel(QStringLiteral("test"), __LINE__, kOutputHold, IOState_Rel_Active, cause);
        if (takesSingle()) {
            cutStands = false;
            model.openingHolds(kOutputHold, c);
        }
        if (pick(4) == 0) {
            // Its unit cannot take it: a named stop of that unit holds in its place.
            trail << "; its unit cannot take it: ";
            publish(u, {0, 2});
            f.IOSetOut_TakeOff(OutputCause::takeOffOpening(cycleToken.at(size_t(c)), QStringLiteral("replaced")));
            takeOff([&](int i) { model.openingTakenOff(i, c); });
        }
    }
    // ---- Openings locked at the edge ----
    // The openings the frame locked that the model has not followed yet
    // (another input word, a heartbeat's): each holds the mould from then on.
    void syncEdgeOpenings()
    {
        for (const FrameIO::EdgeOpening& e : f.edgeOpenings()) {
            if (edgeCycle.count(e.token))
                continue;
            followEdge(e);
        }
    }
    int followEdge(const FrameIO::EdgeOpening& e)
    {
        const int c = model.cycleBegins(e.unit, e.station);
        cycleToken.push_back(e.token);
        edgeCycle[e.token] = c;
        trail << " [the opening of unit " << e.unit << " locked at its edge as " << cycleText(c) << "]";
        cutStands = false;
        model.openingHolds(kOutputHold, c);
        return c;
    }
    // Station 0's mould opens again (input 1 rises) while a cycle of its
    // unit runs: a release's no-check (the stop of that unit let go with
    // it) or an inspection; then that cycle's verdict passes. The opening
    // holds the mould from its edge whatever the cycle's verdict, where work
    // runs, the links are up and this camera is the main one.
    void openingDuringACycle()
    {
        const PlantUnit u = kPlantUnits.at(size_t(pick(2)));  // a unit of station 0
        const bool isRelease = coin();
        const int c = newCycle(u);
        trail << (isRelease ? "a release's no-check " : "an inspection ") << cycleText(c) << " runs";
        if (!isRelease)
            startOutput(c, kOutputHold, true);
        const int before = ioworkinfo::inputBits();
        peer.inputWord(before & ~1);
        syncEdgeOpenings();
        const bool locks = main && !workStopped && ioworkinfo::isRunning() && ioworkinfo::moduleState() == 3;
        std::set<quint64> known;
        for (const auto& k : edgeCycle)
            known.insert(k.first);
        trail << ", input 1 rises";
        peer.inputWord(before | 1);
        bool locked = false;
        for (const FrameIO::EdgeOpening& e : f.edgeOpenings()) {
            if (known.count(e.token))
                continue;
            if (e.input == 0 && e.level == ElectricLevel_High)
                locked = true;
            followEdge(e);
        }
        if (locks && !locked) {
            // The model holds the mould for that opening all the same.
            edgeFailure = "input 1 rose during " + cycleText(c) + " with work running, the links up and this camera "
                          "the main one, and the frame locked no opening at its edge; ";
            const int missing = model.cycleBegins(1, 0);
            cycleToken.push_back(0);
            model.openingHolds(kOutputHold, missing);
        }
        // The cycle's verdict: OK, its outputs asked to rest.
        trail << "; ";
        const QString action = isRelease ? QStringLiteral("noactionmold") : QString();
        verdict(c, kOutputHold, false, false, action);
        trail << "; ";
        verdict(c, 2, false, false, action);
        const int stopped = publishedOf(u.unit);
        if (isRelease && stopped >= 0) {
            published.removeAt(stopped);
            takeOff([&](int i) { model.stopTakenOff(i, u.unit); });
            trail << "; the stop of unit " << u.unit << " let go";
            holdChanged();
        }
    }
    // The flow reads the triggers whose openings the frame locked: each
    // lock becomes the hold of the cycle its trigger starts, or its kept
    // opening's, or is taken off by name (no step takes it).
    void flowReadsTriggers()
    {
        QMap<int, ElectricLevel> all;
        for (int i = 0; i < kIoPointCount; ++i)
            all.insert(i, ElectricLevel_High);
        const QList<FrameIO::EdgeOpening> read = f.takeEdgeOpenings(all);
        trail << "the flow reads " << read.size() << " locked opening(s)";
        for (const FrameIO::EdgeOpening& e : read) {
            const auto it = edgeCycle.find(e.token);
            const int c = it != edgeCycle.end() ? it->second : followEdge(e);
            switch (pick(3)) {
            case 0:
                trail << "; its cycle starts " << cycleText(c);
                startOutput(c, kOutputHold, true);
                break;
            case 1: {
                trail << "; kept " << cycleText(c);
                OutputCause cause = OutputCause::of(OutputCause::OpeningHold, QStringLiteral("an opening kept"));
                cause.cycle = e.token;
                cause.unit = e.unit;
                cause.group = e.station;
                f.IOSetOut_Rel(QStringLiteral("test"), __LINE__, kOutputHold, IOState_Rel_Active, cause);
                if (takesSingle()) {
                    cutStands = false;
                    model.openingHolds(kOutputHold, c);
                }
                break;
            }
            default:
                trail << "; no step takes " << cycleText(c) << ": taken off by name";
                f.IOSetOut_TakeOff(OutputCause::takeOffOpening(e.token, QStringLiteral("no opening")));
                takeOff([&](int i) { model.openingTakenOff(i, c); });
                break;
            }
        }
    }

    void dataLost()
    {
        if (publishedOf(-1) >= 0 && coin()) {
            trail << "forcerestore: the data-lost stop taken off by name";
            published.removeAt(publishedOf(-1));
            f.IOSetOut_TakeOff(OutputCause::takeOffStop(-1, QStringLiteral("forcerestore")));
            takeOff([&](int i) { model.stopTakenOff(i, -1); });
            holdChanged();
            return;
        }
        trail << "the data-lost ";
        publish(kPlantUnits.at(5), coin() ? QList<int>{0, 2} : QList<int>{0, 1, 2});
    }
    // A named release: every output something holds is asked again.
    void takeOff(const std::function<void(int)>& named)
    {
        if (!main)
            return;  // a sub camera drives no output
        if (model.mask() != 0)
            cutStands = false;
        for (int i = 0; i < kIoPointCount; ++i) {
            if (!model.held(i))
                continue;
            named(i);
            if (!model.held(i))
                model.askedRest(i);
        }
    }
    // The frame told that the stops changed: each stop not yet placed puts
    // its hold on every output it keeps active but the alarm, whatever their
    // level; where the cut is still the last word driven and its word is
    // no longer the word of now, it is driven again.
    void holdChanged()
    {
        const bool cutBefore = cutStands;
        f.IOSetOut_HoldChanged();
        for (Published& p : published) {
            if (p.placed)
                continue;
            p.placed = true;
            for (int i : qAsConst(p.outputs)) {
                if (HoldModel::holdable(i)) {
                    model.stopHolds(i, p.record);
                    cutStands = false;
                }
            }
        }
        if (cutBefore && cutWord() != lastCut)
            cut();
    }

    // ---- Resets and cuts ----
    // A reset of every output: in contact each output lets go of what
    // `release` names, then every published stop holds what it keeps active
    // (clear_warn and setstatus "stop" keep no stop); out of contact only
    // the operator's releases (clear_warn, setstatus "stop") let go, nothing
    // goes to rest, the published stops hold theirs, and only what holds is
    // sent (an output freed so keeps the level it last went out with).
    void reset(Release release)
    {
        cutStands = false;
        const bool contact = peer.inContact();
        if (!contact)
            trail << " (out of contact)";
        const bool withStops = release != Release::ClearWarning && release != Release::StopDetection;
        for (int i = 0; i < kIoPointCount; ++i) {
            if (!contact) {
                if (withStops || !HoldModel::holdable(i) || !model.held(i))
                    continue;
                if (release == Release::ClearWarning)
                    model.clearWarning(i);
                else
                    model.stopDetection(i);
                model.unknown(i);
                continue;
            }
            switch (release) {
            case Release::ClearWarning:
                model.clearWarning(i);
                break;
            case Release::StopDetection:
                model.stopDetection(i);
                break;
            case Release::LinksBack:
                model.linksBack(i);
                break;
            case Release::WorkStart:
                model.workStarts(i);
                break;
            case Release::None:
                break;
            }
            model.askedRest(i);
        }
        if (!withStops)
            return;
        for (Published& p : published) {
            p.placed = true;
            for (int i : qAsConst(p.outputs)) {
                model.stopHolds(i, p.record);
                // In contact the alarm a stop keeps is set active too.
                if (contact || HoldModel::holdable(i))
                    model.askedActive(i);
            }
        }
    }
    void restLevels(const std::array<int, kIoPointCount>& table)
    {
        const bool changed = table != rest;
        f.setIO_TrigOut(table.data());
        rest = table;
        if (!changed)
            return;
        const bool contact = peer.inContact();
        reset(Release::None);
        if (!contact) {
            // Only what holds is sent again: the others keep their old levels.
            for (int i = 0; i < kIoPointCount; ++i)
                model.unknown(i);
        }
    }
    // The cut's word: the mould hold and the alarm active, and what any
    // stop published keeps active, and what is held; output 4 a copy of its
    // source while a mapping is on and nothing holds output 4 itself.
    std::array<bool, kIoPointCount> cutWord() const
    {
        std::array<bool, kIoPointCount> active{};
        for (int i = 0; i < kIoPointCount; ++i)
            active[size_t(i)] = i == kOutputHold || i == kOutputAlarm || model.held(i);
        for (const Published& p : published) {
            for (int i : p.outputs)
                active[size_t(i)] = true;
        }
        if (mirrorOn() && !model.held(3)) {
            const int source = mirror - 1;
            const int level = active[size_t(source)] ? activeLevel(source) : 1 - activeLevel(source);
            active[3] = level == activeLevel(3);
        }
        return active;
    }
    void cut()
    {
        const std::array<bool, kIoPointCount> active = cutWord();
        lastCut = active;
        for (int i = 0; i < kIoPointCount; ++i) {
            if (active[size_t(i)])
                model.cutHolds(i);
            else
                model.askedRest(i);
        }
        cutStands = true;
    }
    void cutOnTransportThread()
    {
        FrameIO_Reactor* r = f.getReactor();
        if (!r)
            return;
        if (r->thread() == QThread::currentThread())
            emit r->sig_CntedBroke();
        else
            QMetaObject::invokeMethod(r, [r] { emit r->sig_CntedBroke(); }, Qt::BlockingQueuedConnection);
        cut();
    }

    // ---- Work and role ----
    void stopOfWork(const QList<int>& held)
    {
        f.IOSetOut_StopOfWork(held, QStringLiteral("setstatus \"stop\" with \"i_isCloseAllow\""));
        if (!main)
            return;
        for (int i : held) {
            model.workStopHolds(i);
            cutStands = false;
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
    void setMain(bool on)
    {
        main = on;
        ZRC_WorkInformation_Manager::getInstance()->set_device_info(
            iotest::testGroup(on ? iotest::Role::Main : iotest::Role::Sub));
    }

    static std::string holdsText(const std::vector<HoldModel::Hold>& holds)
    {
        static const char* kinds[] = {"cycle", "stop", "stop-of-work", "cut", "opening"};
        std::ostringstream o;
        o << "[";
        for (const auto& h : holds) {
            o << " " << kinds[std::get<0>(h)];
            if (std::get<0>(h) != OutputHold::WorkStop && std::get<0>(h) != OutputHold::Cut)
                o << "(u" << std::get<1>(h) << ",g" << std::get<2>(h) << ",token " << std::get<3>(h) << ")";
        }
        o << " ]";
        return o.str();
    }

    FrameIO& f;
    Peer& peer;
    quint64 seed;
    std::mt19937_64 rng;
    bool exact;
    std::unique_ptr<BuiltOutputs> built;
    HoldModel model;
    std::vector<quint64> cycleToken;  // what the program was given for each model cycle
    std::vector<quint64> stopToken;   // and for each model stop record
    std::map<quint64, int> edgeCycle; // the model cycle of each opening the frame locked, by its token
    std::string edgeFailure;          // a lock the model expected and the frame did not place
    QList<Published> published;       // the stops the flow publishes, oldest first
    std::array<int, kIoPointCount> rest{};  // the rest levels set
    int mirror = 0;                   // "i_backup_output_sub" set
    bool main = true;
    bool workStopped = false;
    bool cutStands = false;  // nothing was driven since the last cut
    std::array<bool, kIoPointCount> lastCut{};  // the outputs the last cut drove active
    std::ostringstream trail;
};

// ---- Runs ----------------------------------------------------------------------------

// The seeds of a run: `fixed` and `fresh` drawn afresh, or only the one
// ORVALE_LATCH_SEED names (a replay).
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
// How many fresh seeds: ORVALE_LATCH_SEEDS, else `byDefault`.
inline int freshSeeds(int byDefault)
{
    const int n = qEnvironmentVariableIntValue("ORVALE_LATCH_SEEDS");
    return n > 0 ? n : byDefault;
}

// The camera's frame, recording the level each output last went out at.
class RecordingFrame : public VCam_IO {
public:
    RecordingFrame()
    {
        for (auto& s : sent)
            s.store(-1);
    }
    std::array<std::atomic<int>, kIoPointCount> sent;

protected:
    void sendOutPut(int index, int level) override
    {
        if (index >= 0 && index < kIoPointCount)
            sent[size_t(index)].store(level);
        VCam_IO::sendOutPut(index, level);
    }
};

// The camera's frame on a transport without sockets: in contact or not as
// the sequence says, input words and the cut of a lost link in the
// transport's thread. No step waits: a seed of thousands of steps runs in a
// fraction of a second.
class FakePeer : public Peer {
public:
    FakePeer()
    {
        reactor = new FakeReactor;
        frame.setReactor(reactor);
        reactor->setContact(true);
    }
    void heartbeat(int, int) override { contact(true); }
    void inputWord(int bits) override { reactor->input(bits); }
    void contact(bool on) override
    {
        reactor->setContact(on);
        in_contact = on;
    }
    // The link state: while a link is down the camera keeps the hold word.
    void other(std::mt19937_64& rng) override { camera.setModuleState(rng() % 3 == 0 ? 1 : 3); }
    bool inContact() const override { return in_contact; }
    int sentLevel(int index) const override { return frame.sent[size_t(index)].load(); }

    iotest::CameraSetup camera;
    RecordingFrame frame;
    FakeReactor* reactor = nullptr;  // owned by the frame
    bool in_contact = true;
};

inline void fastScratch()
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
}

// Runs the given steps of `seed` on a fresh frame without sockets; "" when
// every check held. `trail`: the steps as run; `failedAt`: the failing step.
inline std::string runFakeSteps(quint64 seed, const std::vector<int>& steps, std::string* trail = nullptr,
                                int* failedAt = nullptr)
{
    fastScratch();
    FakePeer peer;
    Sequence s(peer.frame, peer, seed, true);
    const std::string failure = s.runSteps(steps, failedAt);
    if (trail)
        *trail = s.log().str();
    return failure;
}

// Runs one seed; "" when it held, else its failure with the shortest trail
// of its steps that still fails (steps left out while it fails, halves
// first, then smaller parts down to single steps).
inline std::string runFakeSeed(quint64 seed, int steps)
{
    std::vector<int> all(static_cast<size_t>(steps));
    std::iota(all.begin(), all.end(), 0);
    int failedAt = -1;
    std::string failure = runFakeSteps(seed, all, nullptr, &failedAt);
    if (failure.empty())
        return failure;
    std::vector<int> kept(all.begin(), all.begin() + failedAt + 1);
    int runs = 0;
    for (size_t part = kept.size() / 2; part >= 1 && runs < 1500; part /= 2) {
        for (size_t at = 0; at < kept.size() && runs < 1500;) {
            std::vector<int> without(kept.begin(), kept.begin() + long(at));
            without.insert(without.end(), kept.begin() + long(std::min(kept.size(), at + part)), kept.end());
            ++runs;
            int at2 = -1;
            if (!without.empty() && !runFakeSteps(seed, without, nullptr, &at2).empty()) {
                kept.assign(without.begin(), std::find(without.begin(), without.end(), at2) + 1);
            } else {
                at += part;
            }
        }
    }
    std::string trail;
    const std::string shortest = runFakeSteps(seed, kept, &trail);
    std::ostringstream o;
    o << "seed " << seed << " (replay: ORVALE_LATCH_SEED=" << seed << "): " << failure << "\nshortest failing trail ("
      << kept.size() << " of " << failedAt + 1 << " steps): " << shortest << "\n"
      << trail;
    return o.str();
}

}  // namespace latchtest
