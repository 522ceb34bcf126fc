#pragma once
// The latch that keeps the machine held, owned by the IO frame beside the
// output word it guards.
//
// Each output that holds the machine (the mould hold, the product hold, the
// backup output 4; never the alarm, which the operator may silence) keeps
// the set of holds placed on it, each with what placed it:
//   - a cycle of a unit: its start outputs (a condition's output, the
//     pre-cut) and the outputs of its NG verdict, with the cycle's token,
//     the unit and its group (a station of the turntable is a group);
//   - an opening: placed on the mould hold by the frame itself the moment
//     the trigger of a station's opening is confirmed (FrameIO::lockOpenings),
//     before the flow has read it, and kept for the unit that takes it (it
//     came while a unit worked, its own unit among them, or a stop held the
//     machine; the frame keeps the record of openings beside these holds,
//     FrameIO::keptOpenings), with the token its cycle will have; from the
//     moment that cycle starts (takeOverOpening), whatever its start
//     drives (a re-detect under a stop drives nothing), the opening's hold
//     is the cycle's and goes as the cycle's goes: its pass, or, where it
//     ends in a stop (its NG, or a step that inspected nothing), the
//     release of that stop (a pass of its group begun after it);
//   - a stop that holds the machine (an NG stop, a stop a settle named, the
//     stop of an opening no unit could take, the data-lost stop), owned by
//     its unit (-1: the data-lost stop) and placed with the stop's token the
//     moment the stop is recorded, whatever the output's level then;
//   - a stop of work ("i_isCloseAllow", "i_isCloseAllow_thimeble");
//   - the cut of a lost link (the hold word).
// A request to rest an output names a release, and takes off only the holds
// that release names:
//   - an inspected pass (the after-detect outputs or the end of their pulse
//     of cycle c of a unit): the holds of its own group's cycles up to c
//     (its own, and the openings of the same group that led to it; a late
//     output of an earlier cycle takes off nothing placed later), never
//     another group's, and never, where c passed by the release of a stop,
//     the hold of a cycle that waits for its inspection input; the opening whose own cycle c is (any other pass,
//     of its unit or another, leaves a kept opening: it is the station's
//     until it is offered to its unit); the stops of its own unit placed
//     before c began, when it is not an NG output; the stops of work and
//     cuts placed before c began. A pass of another unit, of the same group
//     or another, never takes off a stop;
//   - the operator's "clear_warn": every hold placed before the camera took
//     the request (its `cycle`, one past the last token drawn then; 0:
//     every hold):
//     a stop named, a cycle begun or a mould opened while the request waited
//     for the main thread keeps its hold; "setstatus" "stop": every hold but
//     the stop of work's (a stop while work is stopped keeps it);
//   - the links back with the mould closed: the cut's hold alone;
//   - a start of work with the mould closed: the stop of work's hold alone;
//   - a named release (OutputCause::HoldTakenOff): the one stop, opening or
//     cycle it names (the forced restore's data-lost stop; an opening or a
//     stop that a stop of its own unit has just replaced; the holds of a
//     manual cycle that passed and chains nothing).
// An output goes to rest only when no hold is left on it. Every other
// request that asks a held output to rest (a reset to rest, "start", a
// rest-level change, a rebuild, any path added later) leaves it active; the
// frame says so once per path at level_1.
//
// Not thread-safe by itself: the frame calls it under its output lock.
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>

// Why an output request is made: what it may hold and what it may release.
struct OutputCause {
    enum Kind {
        Plain,          // names no cause: holds nothing, releases nothing
        CycleHold,      // a cycle's start holds the machine (`cycle`)
        CycleVerdict,   // an after-detect output of `cycle`'s verdict (`ng`: the NG outputs)
        CyclePulseEnd,  // the end of the pulse of such an output
        LinkCut,        // a link is down: the hold word
        StopHold,       // a stop of `unit` (-1: the data-lost stop), placed with its token `cycle`
        OpeningHold,    // an opening kept for `unit` of `group`, with the token `cycle` its cycle will have
        HoldTakenOff,   // takes off the one hold it names (`taken_off`: a stop of `unit`, an opening `cycle`)
        LinksSettled,   // every link is back, the mould closed and nothing holds
        ClearWarning,   // the operator's "clear_warn"
        StopDetection,  // the operator's "setstatus" "stop"
        WorkStopHold,   // a stop of work keeps the output active ("i_isCloseAllow")
        WorkStartSettled,  // a start of work: the mould closed and nothing holds
    };
    Kind kind = Plain;
    quint64 cycle = 0;  // the cycle's token (CycleHold, CycleVerdict, CyclePulseEnd)
    bool ng = false;    // CycleVerdict: the outputs of an NG verdict
    // Who asked, for the log files and the run state; for LinksSettled the
    // event that brought the links back ("the links came back", "this camera
    // was made the main camera again").
    QString path;
    // CycleVerdict, CyclePulseEnd: the operator's action that let the cycle
    // pass without a check ("noactionmold", "forcerestore", "addtemplate"),
    // kSampled (the cycle took a resample's sample) or kNotInspected (no
    // camera had a region that inspects its step); empty for a cycle that
    // inspected.
    QString unchecked_by{};
    static constexpr const char* kSampled = "resample";
    static constexpr const char* kNotInspected = "not inspected";
    // The cycle's unit (absolute detect index) and group; -1 where not
    // known (a cycle's hold without a group is taken off by any group's pass).
    int unit = -1;
    int group = -1;
    // HoldTakenOff: the kind of hold it takes off (OutputHold::Stop: the
    // stop of `unit`; OutputHold::Opening: the opening with token `cycle`;
    // OutputHold::Cycle: the holds of the cycle with token `cycle`).
    int taken_off = -1;
    // CycleHold: the start of a cycle that waits for its inspection input
    // (the semi-automatic layouts' input 1 until input 3). Its hold is the
    // mould's until that inspection: the release of a stop (a pass without
    // a check) never takes it off.
    bool waits = false;

    static OutputCause plain(const QString& path) { return OutputCause{Plain, 0, false, path}; }
    static OutputCause of(Kind kind, const QString& path) { return OutputCause{kind, 0, false, path}; }
    // The hold of the stop owned by `unit` (-1: the data-lost stop), whose token is `token`.
    static OutputCause stopOf(int unit, int group, quint64 token, const QString& path);
    // The release of that one stop (a named release: the forced restore's,
    // a stop moved to another step, a stop the flow lifted). With `upToToken`
    // set, only a hold placed with that token or an earlier one: a later stop
    // of the same unit stays.
    static OutputCause takeOffStop(int unit, const QString& path, quint64 upToToken = 0);
    // The release of the one opening kept with `token` (a stop of its unit took its place).
    static OutputCause takeOffOpening(quint64 token, const QString& path);
    // The release of the holds of the one cycle `token` (a manual cycle
    // that passed and chains nothing: what it held waits for nothing).
    static OutputCause takeOffCycle(quint64 token, const QString& path);
    // CycleVerdict, CyclePulseEnd: a pass the operator's release of a stop
    // let through without a check (noactionmold, addtemplate, the forced
    // restore), not a sample nor a step that no camera inspects.
    bool releasesAStop() const;
    // "the OK verdict of cycle 12 (unit 1)", "noactionmold: cycle 12 passed
    // without a check, not inspected (unit 1)", "resample: cycle 12 sampled
    // as a template, not inspected (unit 1 OK output)", "cycle 12 passed,
    // not inspected: no camera has a region that inspects its step (...)",
    // "clear_warn", ...: the release as the operator reads it.
    QString describe() const;
};

// One hold on one output: what placed it.
struct OutputHold {
    enum Kind {
        Cycle,     // a cycle's start output or NG verdict
        Stop,      // a stop that holds the machine, owned by its unit
        WorkStop,  // a stop of work
        Cut,       // the cut of a lost link
        Opening,   // an opening kept for a unit until its cycle inspects it
    };
    Kind kind = Cycle;
    // Cycle, Opening: the cycle's token. Stop: the stop's own token (only a
    // cycle of its unit begun after it takes it off). The others: a token
    // drawn when placed, so that only a cycle begun after it takes it off.
    quint64 token = 0;
    int group = -1;  // Cycle, Opening, Stop: the group, -1 not known
    int unit = -1;   // Cycle, Opening: the unit, -1 not known; Stop: its owner (-1: the data-lost stop)
    bool waits = false;  // Cycle: its cycle waits for its inspection input (OutputCause::waits)

    // The hold that `cause`, asking an output active, places; false for a
    // cause that holds nothing.
    static bool placedBy(const OutputCause& cause, OutputHold* hold);
    // Whether `release`, asking an output to rest, takes this hold off.
    bool takenOffBy(const OutputCause& release) const;
};

class OutputLatch {
public:
    // A new cycle's token: process-wide and increasing, so that a later
    // cycle's token is larger than every hold placed before it began.
    static quint64 newCycleToken();
    // One past the last token drawn so far: every hold placed from now on
    // has this token or a larger one, every hold placed before a smaller one.
    static quint64 nextToken();

    struct Decision {
        bool active = false;    // the relative state that goes out
        bool kept = false;      // asked to rest, kept active by a hold
        bool released = false;  // the last hold went with this request
        bool latched = false;   // a hold was placed by this request
    };
    // One output: `active` is what the request asks. An output that cannot
    // hold the machine (the alarm, an index out of range) is never held.
    Decision decide(int index, bool active, const OutputCause& cause);
    // The cycle `token` of `unit` (absolute detect index) and `group` has
    // started: every opening's hold placed with its token is that cycle's
    // hold from now on (an output's level is not changed). Returns the
    // outputs whose opening's hold it took over (bit i: output i).
    int takeOverOpening(quint64 token, int unit, int group);
    // The inspection the cycles of `group` held the mould for has begun (its
    // cycle `token`): the cycles begun before it wait no more, and their holds
    // go as any cycle's (the release of the stop that inspection ends in
    // takes them off).
    void inspectionBegins(int group, quint64 token);
    // Takes off the holds of `index` that `release` names, the output's
    // level aside (a reset that keeps the output active for a stop first
    // lets go of what the reset releases). Returns true when the last hold
    // went.
    bool release(int index, const OutputCause& release);

    bool isLatched(int index) const;
    int latchedMask() const;
    // The outputs a hold of `kind` is on (bit i: output i).
    int maskOf(OutputHold::Kind kind) const;
    // Every hold on output `index`, oldest first.
    QVector<OutputHold> holdsOn(int index) const;
    // The outputs that would stay held after `release`, by any hold but a
    // stop of work's (bit i: output i); an opening's hold counts only with
    // `countOpenings`.
    int heldBeyond(const OutputCause& release, bool countOpenings = true) const;
    // The release that last let a held output go ("" before any).
    QString lastRelease() const { return last_release; }

    static bool latchable(int index);

private:
    std::array<QVector<OutputHold>, 8> holds;
    QString last_release;
};
