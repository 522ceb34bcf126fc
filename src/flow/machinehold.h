#pragma once
// The stop that holds the machine, as the flow sees it, and the one rule
// that every output change outside a finished cycle follows: the hold
// output is at rest only while the next trigger will be inspected. The only
// exceptions are the operator's explicit ones: detection stopped
// ("setstatus" "stop"), one mould let pass unchecked (the no-check cycle of
// "noactionmold" or of the forced restore) and the warning cleared by hand
// ("clear_warn", whose next mould opening is held again).
//
// Two stops hold the machine: the NG stop of a unit (released by a
// no-check, re-detect or add-template action aimed at that unit) and the
// data-lost stop (a work event lost a camera's result; only the forced
// restore releases it). The flow computes the record in the main thread
// (Product_Manager::machineHold) and publishes its outputs to the IO frame
// (FrameIO::heldOutputs, any thread); the run-state report builds the same
// record from the flow's published state.
#include <QList>
#include <QString>
#include <QStringList>

struct MachineHold {
    int unitAbs = -1;        // the unit whose NG stop holds the machine; -1 none
    bool dataLost = false;   // a work event lost a camera's result
    bool detecting = true;   // false while the operator has stopped detection
    QList<int> outputs;      // the outputs the stop keeps active (relative "active"), ascending

    // A stop holds the machine: its outputs stay active and no trigger
    // passes uninspected.
    bool holds() const { return detecting && (unitAbs >= 0 || dataLost); }
    // The outputs that hold the mould or the product: the stop's outputs
    // without the alarm (which the operator may silence).
    QList<int> holdOutputs() const;
    // The operator routes that release the hold; empty while nothing holds.
    QStringList releaseRoutes() const;
    // "the NG stop of unit 0 until the operator's ... with "detect_index": 0",
    // for the log lines that name the stop and its release.
    QString describe() const;

    // The alarm output, silenced by "shutup_alarm".
    static constexpr int kAlarmOutput = 2;
    // The word of the data-lost stop, and the least of every stop's word:
    // the mould hold (output 0) and the alarm active.
    static QList<int> dataLostOutputs() { return {0, kAlarmOutput}; }
};
