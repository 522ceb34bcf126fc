#pragma once
// The stop that holds the machine, as the flow sees it, and the one rule
// about the output word. The IO frame enforces it where it writes the word
// (its latch, io/outputlatch.h): no path can rest a latched hold without a
// release that names its cause. The rule:
//
//   The hold output goes from active to rest only through an inspected
//   cycle that passed, or through the operator's explicit release:
//   "noactionmold" or the forced restore (a no-check cycle), "clear_warn"
//   (the warning cleared by hand; the stop stays, so the next mould opening
//   is held again) and "setstatus" "stop" (detection stopped).
//
// Nothing else moves it to rest: not a parameter change, a re-read of
// PARAM.db, a rebuild of the flow, a project switch, a factory reset, a
// restart of the program, a returning link or a datagram from the module.
// Where such an event finds the machine held, it stays held as a stop that
// the run state names ("state", "sys_stop", "release_actions" and the
// stop's reason in "warn_msg"):
// - an NG stop survives a rebuild of the flow (Product_Manager carries it
//   to the rebuilt step);
// - a change that lands during a cycle ends that cycle as a stop on its
//   step (Product_Manager::holdCycleForChange);
// - a start, or a link that comes back, finding the mould open (read as a
//   trigger reads it: the inputs and trigger levels of the built flow's
//   conditions that start an inspection, the input that input 4 backs up
//   at its own level or at input 4's; each station of the turntable, the
//   semi-automatic layouts, a user flow), a
//   cycle in flight or, at the start and when this camera is made the main
//   camera again by a new group, the module holding (its hold output active
//   when it is first heard) holds the machine as a stop on the step whose
//   trigger found it (Vistrel_Manager::settleOutputsOnLinksUp);
// - the outputs a stop of work holds ("i_isCloseAllow",
//   "i_isCloseAllow_thimeble") are latched; a start of work rests them only
//   when detection runs and the mould is closed, and holds the machine as
//   a named stop when it finds the mould open
//   (Vistrel_Manager::settleOutputsOnWorkStart);
// - the camera sends the module nothing before it has heard the module's
//   own word, and a new group text (code 22) keeps the output word and the
//   inputs last heard (no made-up edge); made the main camera again, it
//   never sends the word it kept from before it was a sub camera;
// - a user-flow model whose file builds no detect step on a trigger, or
//   does not hold the mould until its verdict, is refused (setparams) or
//   not put in force (a re-read; at a start the standard layout runs in
//   its place and the start holds as a named stop);
// - a refused parameter change never touches the live IO frame.
// Such a stop is released like an NG stop: an inspection of the mould in
// front of the camera ("redetect": OK releases, NG keeps the stop) or an
// explicit release.
//
// Two kinds of stop hold the machine: the stop of a unit (an NG stop, or a
// stop named where nothing inspected the mould in front of the camera;
// released by a no-check, re-detect or add-template action aimed at that
// very unit, or by an inspected OK of that unit from a cycle begun after
// the stop) and the data-lost stop (a work event lost a camera's result;
// only the forced restore releases it). Several units can be stopped at
// once (each station of the turntable whose mould was found open); each
// stop is a lock of its own on the outputs it keeps active (io/outputlatch.h),
// and the machine stays held until the last one is released. The flow computes the record in the main thread
// (Product_Manager::machineHold) and publishes its outputs to the IO frame
// (FrameIO::heldOutputs, any thread); the run-state report builds the same
// record from the flow's published state.
#include <QList>
#include <QString>
#include <QStringList>

// One stop of a unit that holds the machine: its owner (the stopped unit),
// its group (a station of the turntable), the token drawn when it was
// recorded, why it holds when no NG stopped it, and the outputs it keeps
// active.
struct MachineStop {
    int unitAbs = -1;
    int group = -1;
    quint64 token = 0;
    QString reason;
    QList<int> outputs;
    // Whether "addtemplate" can act on it: an NG stop whose stopped cycle
    // left a picture of the step that a camera keeps (the flow asks; a
    // stop with a reason never has one).
    bool picture = false;
    // "the NG stop of unit 0", "the stop of unit 1 (the program started ...)".
    QString name() const;
};

struct MachineHold {
    int unitAbs = -1;        // the unit whose stop is named first (cur_detect); -1 none
    bool dataLost = false;   // a work event lost a camera's result
    bool detecting = true;   // false while the operator has stopped detection
    QList<int> outputs;      // the outputs every stop keeps active (relative "active"), ascending
    QString reason;          // why the first unit's stop holds when no NG stopped it; empty otherwise
    // Every stop of a unit, the one named first at the head (one a station
    // each unit at most once); the data-lost stop is `dataLost`.
    QList<MachineStop> stops;
    quint64 dataLostToken = 0;  // the token of the data-lost stop

    // A stop holds the machine: its outputs stay active and no trigger
    // passes uninspected.
    bool holds() const { return detecting && (unitAbs >= 0 || dataLost); }
    // Whether the unit `abs` is held by a stop of its own.
    bool stopsUnit(int abs) const;
    // The stopped units, in the order they are named.
    QList<int> stoppedUnits() const;
    // The outputs that hold the mould or the product: the stop's outputs
    // without the alarm (which the operator may silence).
    QList<int> holdOutputs() const;
    // The operator routes that release the hold, as they act on the stop
    // named first ("addtemplate" only where it has a picture to take);
    // empty while nothing holds.
    QStringList releaseRoutes() const;
    // "the NG stop of unit 0 until the operator's ... with "detect_index": 0",
    // every stop named, for the log lines that name the stops and their
    // releases.
    QString describe() const;

    // The alarm output, silenced by "shutup_alarm".
    static constexpr int kAlarmOutput = 2;
    // The word of the data-lost stop, and the least of every stop's word:
    // the mould hold (output 0) and the alarm active.
    static QList<int> dataLostOutputs() { return {0, kAlarmOutput}; }
};
