#pragma once
// The flow's mould openings: which trigger is the opening of which step,
// the openings the IO frame locked at their input edge as the flow reads
// their trigger, and the openings kept for a step while it could not take
// them (a unit worked, its own among them, or a stop held the machine),
// each holding the machine until it is inspected.
//
// Every rule about an opening lives here:
//   - the table of openings the flow publishes to the IO frame at every
//     build (which input at which level opens which station, and whether
//     its start holds output 1 at the trigger), by which the frame locks an
//     opening at its edge;
//   - each lock the frame placed at the edge becomes the hold of the cycle
//     that takes the trigger, the hold of the opening kept for its unit, or
//     is taken off by name, said in the log files;
//   - an opening kept for a unit holds output 1 with the token its cycle
//     will have, where output 1 is that unit's hold (a condition on which
//     its mould opens drives it active; not where output 1 is its NG
//     signal): only that cycle's pass takes it off; a later opening for
//     that unit is that kept opening (its hold is placed again); it is offered to its unit once nothing works
//     and no stop holds, and where its unit cannot take it then, it holds
//     the machine as a named stop on that unit.
// The openings themselves, locked at the edge or kept, are one record with
// their holds, kept by the IO frame that writes the output word
// (FrameIO::keptOpenings, FrameIO::edgeOpenings): this class reads and
// claims them there and keeps no copy of its own.
//
// Threads: a member of the flow manager, on the main thread with it.
#include "flow/flowunit_passport.h"
#include "io/frameio.h"
#include "io/iotypes.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

class FlowPart_Base;
class FlowPart_Condition;
class Product_Manager;

class MouldOpenings {
public:
    // Works on the manager's groups, run state and IO frame; the manager
    // owns this object.
    explicit MouldOpenings(Product_Manager& manager) : manager(manager) {}

    // Whether `condition` drives output 1 or 2 active
    // (FlowPart_Condition::drivesActive): it holds the machine.
    static bool holdsTheMachine(const FlowPart_Condition& condition);
    // Whether `part` is a condition on which the mould opens: an enabled IO
    // condition that starts an inspection or holds the machine for one; not
    // a change operation (the safety door's, "i_input3NoCheck",
    // "i_ng_trig2redetect") nor a previous step's result.
    static bool isOpeningCondition(const FlowPart_Base* part);
    // "<uuid> IOTrig (input 1 high)": a passport as the operator reads it.
    static QString passportText(const FlowUnit_Passport& passport);
    // "input 4 high, input 1 low": trigger levels as the operator reads them.
    static QString levelsText(const QList<IO_IndexLevel>& levels);

    // The openings kept for a unit while a unit worked when they came (its
    // own mould opening again among them) or a stop held the machine, oldest
    // first, as the IO frame's record has them (none without an IO frame).
    // Each holds the machine from the moment it is kept until it is
    // inspected.
    struct KeptOpening {
        FlowUnit_Passport passport;  // the trigger levels that unit takes; the token its hold was placed with
        int unitAbs = -1;            // the unit that takes it
        int behindAbs = -1;          // the unit it came behind
    };
    QList<KeptOpening> keptOpenings() const;

    // The openings the IO frame locked at their edge for the trigger levels
    // `levels`, put in `passport` (FlowUnit_Passport::opening_tokens), one
    // per station: a second edge of the same station read in this one
    // trigger is that opening, and its lock is taken off by name.
    void claimEdgeLocks(FlowUnit_Passport& passport, const QMap<int, ElectricLevel>& levels);
    // Keeps `passport` for the unit other than `behindAbs` that takes it
    // as an opening, and holds the machine for it at once where output 1 is
    // that unit's hold (output 1, latched with the token its cycle will
    // have), in the IO frame's record:
    // false when no such unit takes it, or there is no IO frame to hold it.
    // A second opening for a unit that has one kept already is that one
    // (logged), whose hold is placed again.
    // With `ownToo`, `behindAbs` itself takes it too (the stopped unit's
    // own mould opening again during its stop).
    // `usedToken`: the token of the opening the IO frame locked at the edge
    // for that unit's station, when the kept opening took it over (0: none;
    // merged into an opening kept already, the caller takes it off).
    bool keep(const FlowUnit_Passport& passport, int behindAbs, const QString& why, bool ownToo = false,
              quint64* usedToken = nullptr);
    // The locks the IO frame placed at the edge for `passport`'s openings
    // (FlowUnit_Passport::opening_tokens) that no cycle and no kept opening
    // took over (`used`): each is taken off by name, said in the log files
    // with `why`.
    void letGoOfLocks(const FlowUnit_Passport& passport, const QList<quint64>& used, const QString& why);
    // Offers the oldest kept opening to its unit once nothing works and no
    // stop holds (and, after a link was down, once the links are back and
    // settled); one that its unit cannot take then holds the machine as a
    // named stop on that unit. False when none was offered.
    bool offerKept();
    // Whether the settle of the links that came back has run since a link
    // was last seen down: kept openings wait for it (the settle counts them
    // as owed a look, not as moulds nothing inspected).
    void setLinksSettled(bool settled) { links_settled = settled; }
    // Work stopped: the kept openings are dropped, each said in the log
    // files (the stop of work holds or frees what it does; the start
    // settles the moulds it finds open). One kept under a stop of its own
    // station (its mould opened again since that stop's cycle) stays owed a
    // look, in the IO frame's record (FrameIO::oweAfterStopOfWork).
    void dropKeptOnStopOfWork();
    // A start of work (or the links' return after it) with the inputs
    // `rawInputs`, `event` naming it: each opening a stop of work left owed
    // a look (kept under its station's stop, or heard while work was
    // stopped; every stopped station where a link was lost meanwhile) whose
    // station's stop still holds and whose mould still reads open is kept
    // for its step again, holding output 1 until it is inspected after that
    // stop's release; one whose mould reads closed is owed nothing (its
    // next opening is kept as any). Said in the log files. Returns the
    // stations so kept (group indexes).
    QSet<int> keepOwedAfterStopOfWork(int rawInputs, const QString& event);
    // The built flow's table of openings (which input at which level opens
    // which station, and whether its start holds output 1 at the trigger),
    // given to the IO frame when it changed: the frame locks an opening at
    // its edge by it.
    void publishRules();

private:
    // The unit that would take an IO trigger as an opening (an opening
    // condition of it accepts the passport): the first enabled detect unit
    // but `exceptAbs` (and only `onlyAbs` when that is set). `now`: as the
    // unit would be asked now (its turn in the group, the run state);
    // otherwise as it will be asked once nothing works and no stop holds.
    struct OpeningTaker {
        int unitAbs = -1;
        int groupPos = -1;
        QList<IO_IndexLevel> levels;  // the passport's trigger levels it takes
        bool inspects = false;        // a condition that takes it starts an inspection
    };
    OpeningTaker openingTaker(const FlowUnit_Passport& passport, bool now, int exceptAbs, int onlyAbs = -1) const;
    // The mould hold of the opening kept for `unitAbs` of the group
    // `groupIndex` with `token`, owned by that opening alone.
    static OutputCause keptHold(quint64 token, int unitAbs, int groupIndex, const QString& why);
    // Whether an opening kept for `unitAbs` holds output 1: one of the
    // conditions on which its mould opens drives output 1 active.
    bool holdsOutput1ForAnOpening(int unitAbs) const;
    static KeptOpening viewOf(const FrameIO::KeptOpening& record);
    void takeOffEdgeLock(quint64 token, const FlowUnit_Passport& passport, const QString& why);

    Product_Manager& manager;
    bool links_settled = true;
};
