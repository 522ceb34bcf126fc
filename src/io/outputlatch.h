#pragma once
// The latch that keeps the machine held, owned by the IO frame beside the
// output word it guards.
//
// An output that holds the machine (the mould hold, the product hold; never
// the alarm, which the operator may silence) is latched when it is driven
// active to hold the machine:
//   - by a cycle's start (the condition outputs, the pre-cut);
//   - by an NG verdict (the NG outputs and the NG stop's, pulse or not);
//   - by the cut while a link is down (the hold word);
//   - by a reset that keeps what a stop holds active;
//   - by a stop of work with "i_isCloseAllow" or "i_isCloseAllow_thimeble"
//     (the mould hold, the ejector), marked as held by the stop of work.
// A latched output goes back to rest only with a release that names its
// cause:
//   - the after-detect outputs of the verdict of a cycle that began no
//     earlier than the latch (so a late output of an earlier cycle releases
//     nothing), and the end of such an output's pulse;
//   - the operator's "clear_warn", and "setstatus" "stop" (but for what a
//     stop of work holds: a stop while work is stopped keeps it);
//   - the links back with the mould closed: only what the cut of the lost
//     link latched itself, on an output that nothing held when the link was
//     lost (a cycle, a condition's output, an NG, a stop, the stop of work
//     keep theirs);
//   - a start of work that finds the mould closed and nothing holding: only
//     what the stop of work holds.
// A settle thus lets go only of the hold it made itself: the latch
// remembers, output by output, what made it.
// Every other request that asks a latched output to rest (a reset to rest,
// "start", a rest-level change, a rebuild, any path added later) gets it
// active instead; the frame says so once per path at level_1.
//
// Not thread-safe by itself: the frame calls it under its output lock.
#include <QString>
#include <QtGlobal>

#include <array>

// Why an output request is made: what it may latch and what it may release.
struct OutputCause {
    enum Kind {
        Plain,          // names no cause: latches nothing, releases nothing
        CycleHold,      // a cycle's start holds the machine (`cycle`)
        CycleVerdict,   // an after-detect output of `cycle`'s verdict (`ng`: the NG outputs)
        CyclePulseEnd,  // the end of the pulse of such an output
        LinkCut,        // a link is down: the hold word
        StopHold,       // a stop that holds the machine keeps the output active
        LinksSettled,   // every link is back, the mould closed and nothing holds
        ClearWarning,   // the operator's "clear_warn"
        StopDetection,  // the operator's "setstatus" "stop"
        WorkStopHold,   // a stop of work keeps the output active ("i_isCloseAllow")
        WorkStartSettled,  // a start of work: the mould closed and nothing holds
    };
    Kind kind = Plain;
    quint64 cycle = 0;  // the cycle's token (CycleHold, CycleVerdict, CyclePulseEnd)
    bool ng = false;    // CycleVerdict: the outputs of an NG verdict
    QString path;       // who asked, for the log files and the run state
    // CycleVerdict, CyclePulseEnd: the operator's action that let the cycle
    // pass without a check ("noactionmold", "forcerestore", "addtemplate");
    // empty for a cycle that inspected.
    QString unchecked_by{};

    static OutputCause plain(const QString& path) { return OutputCause{Plain, 0, false, path}; }
    static OutputCause of(Kind kind, const QString& path) { return OutputCause{kind, 0, false, path}; }
    // True for the causes that may put a latched output to rest.
    bool mayRelease() const;
    // "the OK verdict of cycle 12 (unit 1)", "noactionmold: cycle 12 passed
    // without a check, not inspected (unit 1)", "clear_warn", ...: the
    // release as the operator reads it.
    QString describe() const;
};

class OutputLatch {
public:
    // A new cycle's token: process-wide and increasing, so that a later
    // cycle's token is larger than every latch made before it began.
    static quint64 newCycleToken();

    struct Decision {
        bool active = false;  // the relative state that goes out
        bool kept = false;    // asked to rest, kept active by the latch
        bool released = false;
        bool latched = false;  // latched by this request
    };
    // One output: `active` is what the request asks. An output that cannot
    // hold the machine (the alarm, an index out of range) is never latched.
    Decision decide(int index, bool active, const OutputCause& cause);

    bool isLatched(int index) const;
    int latchedMask() const;
    // The latched outputs that a stop of work holds (bit i: output i).
    int workStopMask() const;
    // The latched outputs that only the cut of a lost link holds: those the
    // links back may let go (bit i: output i).
    int cutOnlyMask() const;
    // The release that last let a latched output go ("" before any).
    QString lastRelease() const { return last_release; }

private:
    static bool latchable(int index);
    // The latched outputs whose entry in `marked` is set (bit i: output i).
    int latchedMaskOf(const std::array<bool, 8>& marked) const;
    // 0: not latched; otherwise the least cycle token whose verdict releases it.
    std::array<quint64, 8> since{};
    // Latched by a stop of work: only a cycle's verdict, the operator or a
    // start of work with the mould closed let it go.
    std::array<bool, 8> by_work_stop{};
    // Latched by the cut of a lost link on an output that nothing held
    // then: the one hold the links back let go.
    std::array<bool, 8> by_cut_only{};
    QString last_release;
};
