#pragma once
// What holds each held output, as the operator reads it, with what ends it.
//
// The latch keeps every hold with what placed it; this names each one: a
// cycle's hold kept after its verdict, an opening (kept for its unit, or
// locked at its edge and not read yet), the stop of work, a lost link's
// cut, a stop of a unit. The run state names here every hold that no stop
// the flow names accounts for (a named stop speaks for itself with its
// "release_actions"), and a release's refusal names what holds the output
// it could not act on.
//
// A hold nothing owns (a stop's hold whose stop the flow no longer names,
// an opening's hold that no record of openings keeps) is a fault: it is
// named as one, and the run state says it in the log files and the record.
//
// Any thread: reads the frame's latch and record of openings under their
// own locks.
#include "io/outputlatch.h"

#include <QList>
#include <QString>
#include <QVector>

class FrameIO;

struct HeldOutput {
    int output = -1;  // 0: output 1
    OutputHold hold;
    bool owned = true;  // false: nothing owns this hold, a fault
    bool kept = false;  // an opening's hold that the record of kept openings owns
    QString en;         // "the stop of work (released by …)"
    QString zh;
    // The same hold gives the same key (to say a fault once).
    QString key() const;
};

class HoldNames {
public:
    struct Context {
        bool stopNamed = false;  // the flow names a stop with its releases
        QList<int> stops;        // the units whose stop the flow names
        bool dataLost = false;   // the data-lost stop stands
        bool working = false;    // a cycle runs now: its holds are its own
    };

    // Each hold on `index` with its name and whether something owns it.
    static QVector<HeldOutput> on(const FrameIO& io, int index, const Context& context);
    // Every hold on a held output that no stop the flow names accounts for
    // and no cycle running now places, the kept openings aside (the run
    // state names those with their units).
    static QVector<HeldOutput> outsideStops(const FrameIO& io, const Context& context);
    // "output 1 is held by …" naming every hold on `index`; empty when
    // nothing holds it.
    static QString refusalText(const FrameIO* io, int index);
};
