#pragma once
// The abstract IO frame the rest of the program talks to: eight outputs and
// eight inputs of the moulding machine, reached through a transport
// (FrameIO_Reactor) that it owns.
//
// It holds the IO parameters, turns relative output requests ("active" or
// "rest") into levels through the rest-level table, mirrors a backed-up
// output, and turns changes of the input word into debounced trigger events
// (sig_HasIOTrig, a map input -> level).
//
// Every output request ends in one place (drive), where the latch that keeps
// the machine held (outputlatch.h) decides what goes out: no caller can put a
// latched output to rest without a release that names its cause.
//
// Threads: created and called in the main thread. slot_HasInput,
// checkIOInput, the debounce timers and the ends of pulses run in the
// transport thread (direct connection from the transport); triggers are
// raised in the main thread.
// params_mutex guards the parameters, trig_mutex the confirmed levels,
// openings_mutex the published openings and the record of openings (taken
// after output_mutex, never before it).
#include "io/frameio_reactor.h"
#include "io/iotypes.h"
#include "io/outputlatch.h"
#include "io/timer_debouncing.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>

class FrameIO : public QObject {
    Q_OBJECT
public:
    FrameIO();
    ~FrameIO() override;

    // ---- Parameters ----
    FrameIO_Params getParams() const;
    // Changes the parameters in place under params_mutex (the process
    // parameters write the debounce time and the backup settings this way).
    // A new output mapping ("i_backup_output_sub") sends every output again
    // at its level under the new mapping, while the module is in contact.
    void editParams(const std::function<void(FrameIO_Params&)>& edit);
    // Stores new rest levels; when they differ from the ones in force and the
    // module is in contact, every output is driven to its new rest level.
    void setIO_TrigOut(const int table[kIoPointCount]);
    // Stores the input trigger flags.
    void setIO_TrigIn(const int table[kIoPointCount]);
    // Stores the no-input warning limit; values above 1e8 or below 0 store 60.
    void setIO_NoInputTip_LimitTime(double seconds);
    // The limit that setIO_NoInputTip_LimitTime stores for `seconds`.
    static double noInputLimitOf(double seconds) { return (seconds > 1e8 || seconds < 0) ? 60.0 : seconds; }
    // The levels on which an input triggers: high first, then low.
    QList<ElectricLevel> getInput_AbsIOTrig(int index) const;

    // ---- Outputs ----
    ElectricLevel getOutput_Rel2Abs_IOLevel(int index, IOState_Rel rel) const;
    QList<IO_IndexLevel> getOutput_AfterBackup(IO_IndexLevel p) const;
    int getOutput_AfterBackup(int bits) const;
    // The input word as a trigger reads it when the backed-up input did not
    // change by itself: that input ("i_backup_input_sub") at input 4's level.
    int getInput_AfterBackup(int bits) const;
    // Where input `index` is read in the input word `bits`: each reading is
    // the input whose level it takes and that level. The input that input 4
    // backs up ("i_backup_input_sub") has two, its own level and input 4's;
    // every other input has its own. A trigger takes one of the two (its own
    // when it changed by itself, else input 4's: InputOwn, InputBackup); a
    // settle takes both (InputEither), and the mould is open where either is
    // at a level its conditions trigger on, since either would have
    // triggered an opening. An index outside 0..7 has none.
    enum InputSide { InputOwn = 1, InputBackup = 2, InputEither = InputOwn | InputBackup };
    QList<IO_IndexLevel> getInput_Readings(int bits, int index, InputSide side) const;
    // The output word that holds the machine when nobody can say the mould
    // is empty: the hold (output 1) and the alarm (output 3) active, every
    // other output at its rest level except those a stop holding the machine
    // keeps active (heldOutputs) and those the latch holds, the backup
    // mirror applied. The word of the
    // data-lost stop, and where a lost link drives the outputs.
    int getOutput_HoldWord() const;

    // The logging form used by the hub and the HTTP API (names no cause).
    void IOSetOut(const QString& file, int line, int index, int rel);
    // The form used by the flow: the request names its cause (what it may
    // latch and release) and asks a relative state, which this frame turns
    // into a level against the rest levels in force when the word is
    // written. A request that may latch or release is never an absolute
    // level worked out earlier: a rest-level change in between would turn
    // a hold into a rest.
    void IOSetOut_Rel(const QString& file, int line, int index, IOState_Rel rel, const OutputCause& cause);
    // The level this frame last drove output `index` to (through any of the
    // set calls), compared with its rest level now; an output never driven
    // counts as at rest. Any thread.
    bool isOutputAtRest(int index) const;
    // Whether a stop's own hold is on output `index` now (an opening's lock
    // may keep it active while the stop's outputs were rested by
    // "clear_warn"). Any thread.
    bool isHeldByAStop(int index) const;

    // One stop that holds the machine, as the flow recorded it: its owner
    // (the stopped unit, an absolute detect index; -1 the data-lost stop),
    // its group, the token drawn when it was recorded (only a cycle of that
    // unit begun after it releases it) and the outputs it keeps active.
    struct HeldStop {
        int unit = -1;
        int group = -1;
        quint64 token = 0;
        QList<int> outputs;
        QString name;  // "the NG stop of unit 1", for the log files
        bool operator==(const HeldStop& o) const
        {
            return unit == o.unit && group == o.group && token == o.token && outputs == o.outputs;
        }
    };
    // The stops that hold the machine, asked by every reset to rest (the
    // flow installs it: it knows the stops). Empty while nothing holds the
    // machine. Set once at start-up, before the transport runs; the source
    // is called from any thread.
    void setHoldSource(std::function<QList<HeldStop>()> source);
    QList<HeldStop> heldStops() const;
    // The outputs those stops keep active, ascending.
    QList<int> heldOutputs() const;

    // The outputs the latch keeps active (bit i: output i), and the release
    // that last let one go ("" before any). Any thread.
    int latchedOutputs() const;
    // Those of them that a stop of work holds (IOSetOut_StopOfWork). Any thread.
    int workStopOutputs() const;
    // The outputs the stop of work in force was placed on, whether or not a
    // release (clear_warn) took its hold off since, and the end of that stop
    // of work: 0 afterwards, until the next. Any thread.
    int takeStopOfWork();
    // The same without ending it (a restart of work while detection stays
    // stopped leaves the stop of work in force).
    int stopOfWorkPlaced() const;
    // The outputs that would stay held after `release` by a hold other than
    // a stop of work's: for the links back (LinksSettled), what held before
    // the link was lost (an opening's hold, owed its own look, counts only
    // with `countOpenings`). Any thread.
    int outputsHeldBeyond(const OutputCause& release, bool countOpenings = true) const;
    QString lastHoldRelease() const;
    // The last cycle's verdict outputs, named as a release is ("the OK
    // verdict of cycle 12 (unit 1 OK output)", "noactionmold: cycle 12
    // passed without a check, not inspected (...)"), whether or not they let
    // an output rest; empty before any. Any thread.
    QString lastVerdict() const;
    // What lifts the stop of `unit` now (the pass of a cycle begun after
    // it, named as a verdict is): the release of its holds is named by it
    // when the flow next publishes its stops. Any thread.
    void noteStopLifted(int unit, const QString& by);
    // The same, lifted by the pass `pass` (its cycle, unit and group), named
    // by it. On each output of `restOutputs` (outputs the stop held that the
    // pass's own outputs leave at rest without asking: "i_isNG1OK2", whose
    // O1 and O3 are the NG signal) that pass then releases what it names, as
    // its OK output asking that output to rest would: the stop's own hold,
    // the stop of work and a cut placed before its cycle began, its group's
    // cycles up to it; never another owner's. The alarm among them rests
    // unless a stop still standing keeps it active.
    void noteStopLifted(int unit, const OutputCause& pass, const QList<int>& restOutputs);

    // ---- The record of openings ----
    // Each opening that holds output 1 and is owed a look is one entry of
    // this frame's record, beside the hold it placed: locked at its input
    // edge and not read by the flow yet (EdgeOpening), or read by the flow
    // and kept for the unit that takes it (KeptOpening). The flow keeps no
    // copy: it reads and claims its openings here. A named release of an
    // opening (OutputCause::takeOffOpening) takes its entry and its hold
    // together; "clear_warn" and "setstatus" "stop" take its hold and leave
    // the entry (the opening is still owed a look).
    // How the built flow reads a trigger as an opening: a trigger on `input`
    // at `level` is the opening of `station` (its group), taken by `unit`
    // (an absolute detect index); `holds`: that opening's start condition
    // drives output 1 active at the trigger itself (not with a delay, a
    // pulse or the pre-cut).
    struct OpeningRule {
        int input = -1;
        ElectricLevel level = ElectricLevel_High;
        int unit = -1;
        int station = -1;
        bool holds = false;
        bool operator==(const OpeningRule& o) const
        {
            return input == o.input && level == o.level && unit == o.unit && station == o.station && holds == o.holds;
        }
    };
    // The flow publishes its table of openings at every build; the frame
    // reads it under its own lock. Any thread.
    void setOpeningRules(const QList<OpeningRule>& rules);
    QList<OpeningRule> openingRules() const;
    // An opening this frame locked the moment its trigger was confirmed: a
    // hold on output 1 owned by that opening (OutputHold::Opening, with
    // `token`), placed before the trigger is handed to the main thread, and
    // kept until the flow reads the trigger and makes it its cycle's hold,
    // its kept opening's hold, or takes it off by name.
    struct EdgeOpening {
        quint64 token = 0;
        int input = -1;
        ElectricLevel level = ElectricLevel_High;
        int unit = -1;
        int station = -1;
    };
    // Takes out the openings locked for the trigger levels `levels`, oldest
    // first: the flow, as it reads that trigger. Any thread.
    QList<EdgeOpening> takeEdgeOpenings(const QMap<int, ElectricLevel>& levels);
    // The openings locked and not read by the flow yet. Any thread.
    QList<EdgeOpening> edgeOpenings() const;
    // Whether an opening locked at its edge waits for the trigger levels
    // `levels`. Any thread.
    bool locksAnEdgeOpening(const QMap<int, ElectricLevel>& levels) const;
    // The openings confirmed while work ran and a link was down, oldest
    // first, taken out: they placed no lock (the cut holds the machine) and
    // raised no trigger, but the settle of the links tells from them a mould
    // that opened again under a stop of its own station. Any thread.
    QList<EdgeOpening> takeOpeningsHeardWhileDown();
    // An opening the flow keeps for `unit`, which could not take it when
    // its trigger was read (a unit worked, its own among them, or a stop
    // held the machine): its hold on output 1 has `token`, the token its
    // cycle will have.
    struct KeptOpening {
        quint64 token = 0;
        int unit = -1;     // the unit that takes it (an absolute detect index)
        int station = -1;  // its group; -1 not known
        int behind = -1;   // the unit it came behind
        // Whether it holds output 1: its unit's start drives output 1 for an
        // opening. Where output 1 is not that unit's hold (its NG signal, or
        // driven only on an NG) the opening is kept and offered all the same,
        // holding nothing.
        bool holds = true;
        QVariant note;     // the flow's own record of its trigger, given back as it was given
    };
    // Keeps `opening` and, where it holds, places its hold (`hold`: an
    // OutputCause::OpeningHold with its token) in one step under the output
    // lock; the hold goes out where a single output request is taken
    // (IOSetOut_Rel). Main thread.
    void keepOpening(const KeptOpening& opening, const OutputCause& hold);
    // The kept openings, oldest first. Any thread.
    QList<KeptOpening> keptOpenings() const;
    // Takes the oldest kept opening out of the record, its hold left on
    // output 1 (the cycle it is offered to takes it over): the flow, as it
    // offers it to its unit. False when none is kept.
    bool takeOldestKeptOpening(KeptOpening* opening);
    // Takes every kept opening out of the record, their holds left (work
    // stopped: the stop of work holds or frees what it does).
    QList<KeptOpening> takeKeptOpenings();
    // The openings a stop of work leaves owed a look, one per station: an
    // opening kept under a stop of its own station when work stopped (the
    // flow notes it here as it drops its kept entry), or one confirmed while
    // work was stopped (it locks nothing and raises no trigger). The start
    // of work takes them: where the stop of that station still holds and
    // its mould still reads open, the flow keeps that opening for it again
    // (its stop's release then leaves the machine held until it is
    // inspected). `unheard`: a link was lost while work was stopped, so the
    // camera could not tell whether a mould opened again meanwhile (every
    // stopped station's open mould is owed a look then). Any thread.
    void oweAfterStopOfWork(const EdgeOpening& opening);
    void noteUnheardWhileStopped();
    QList<EdgeOpening> openingsOwedAfterStopOfWork(bool* unheard = nullptr) const;
    QList<EdgeOpening> takeOpeningsOwedAfterStopOfWork(bool* unheard = nullptr);
    // The opening `station` owes a look after the stop of work is owed no
    // more: a stop named on that station since it was heard covers that
    // mould (its release is a look at it or the operator's own). False when
    // it owed none.
    bool forgetOwedAfterStopOfWork(int station);

    // ---- Transport ----
    // Stops and replaces the transport (the frame owns it) and starts the new one.
    void setReactor(FrameIO_Reactor* r);
    FrameIO_Reactor* getReactor() const { return reactor.data(); }
    bool getIsCnted() const;
    bool getTimerAlived() const;
    // Whether the module keeps the word it was last sent before this start
    // (or before this camera was made the main camera again): nothing is
    // sent to it until the settle. Any thread.
    bool keepsWordFromBefore() const { return drivesOutputs() && !outputsSettled(); }

public slots:
    virtual void initParams(FrameIO_Params p);
    // One output, relative state or absolute level, naming no cause: a
    // latched output stays active whatever they ask.
    virtual void IOSetOut(int index, int rel);
    virtual void IOSetOut_Abs(int index, int level);
    void IOSetOut_Rel(int index, IOState_Rel rel, const OutputCause& cause);
    virtual void updateIONoInputTip() = 0;
    // Every output to its rest level, while the module is in contact,
    // except the outputs a stop that holds the machine keeps active
    // (heldOutputs) and those the latch keeps: `path` names who asked, for
    // the log line that says the machine stays held. Out of contact only
    // what holds the machine is driven again, at its active level of now.
    void IOSetOut_ResetAllKeep();
    virtual void IOSetOut_ResetAllKeep(const QString& path);
    // Every output to its rest level with one of the operator's explicit
    // releases (OutputCause::ClearWarning, OutputCause::StopDetection), the
    // links back with the mould closed and nothing holding
    // (OutputCause::LinksSettled: the cut's holds go, what a stop keeps
    // active stays) or a start of work that finds the mould closed and
    // nothing holding (OutputCause::WorkStartSettled: the stop of work's
    // holds go). Each output rests only when no hold is left on it. Any
    // other cause is a plain reset (IOSetOut_ResetAllKeep).
    virtual void IOSetOut_ResetAllReleased(const OutputCause& cause);
    // A stop of work holds the machine ("i_isCloseAllow": the mould hold,
    // "i_isCloseAllow_thimeble": the ejector): `outputs` driven active with
    // the stop of work's hold. Only a pass of a cycle begun after it, the
    // operator's "clear_warn" or a start of work that finds the mould closed
    // (OutputCause::WorkStartSettled) take it off; the links back and a
    // second "setstatus" "stop" do not. Taken while work is stopped too,
    // wherever this camera drives the outputs (drivesOutputs).
    void IOSetOut_StopOfWork(const QList<int>& outputs, const QString& path);
    // A link is lost: every output to the hold word (getOutput_HoldWord),
    // latched, unless this frame already drove it and no output changed since.
    virtual void IOSetOut_AllCutoff();
    // What a stop holding the machine keeps active has changed (the flow
    // calls it once it has published the stop). A cut or a reset that read
    // the stops just before must not have rested what the new stop holds:
    // where the cut is still the last word driven it is driven again with
    // the hold word of now; otherwise every output the stop keeps active
    // but the alarm that was left at rest is set active. Nothing is put to
    // rest by this, but a cut word without a stop that went away.
    void IOSetOut_HoldChanged();
    // A pulse of output `index` from the pulse source `source` (a flow
    // part, FrameIO::newPulseSource): `rel` asked now with `start`, and the
    // opposite state asked with `end` once `ms` (>= 1) have passed, as a
    // single output request (IOSetOut_Rel) then. The end is timed here, in
    // the transport thread (without a transport, in the frame's thread), so
    // that a main thread held busy (a work event waiting for a late sub
    // camera) never stretches a pulse, and it comes whether or not its
    // source still stands (a rebuild of the flow takes its parts down: what
    // the pulse's start held goes at its end). The same source started
    // again before its end starts its pulse over: the end comes `ms` after
    // the new start, named by the new `end`; the earlier end never comes.
    // Main thread.
    void IOSetOut_Pulse(quint64 source, int index, IOState_Rel rel, const OutputCause& start, const OutputCause& end,
                        int ms);
    // Whether the end of the pulse of `source` is still to come. Any thread.
    bool pulseRunning(quint64 source) const;
    // The source `source` goes (its flow part is taken down): a pulse of
    // it still running is said in the log files with the time left, and
    // ends at its time; without one, nothing.
    void notePulseSourceGone(quint64 source);
    // A number that names one pulse source, never drawn twice. Any thread.
    static quint64 newPulseSource();
    // Takes off the one hold `release` names (OutputCause::takeOffStop,
    // OutputCause::takeOffOpening): an output whose last hold it was goes
    // to rest; every other output stays as it is. True when a hold went.
    // An opening named leaves the record of openings with its hold.
    bool IOSetOut_TakeOff(const OutputCause& release);
    // The cycle `token` of `unit` (absolute detect index) and `group` has
    // started: the hold of the opening it took over (locked at the edge,
    // or kept for its unit and offered to it) is that cycle's from now on,
    // whatever the cycle's start drives, and goes as the cycle's goes (its
    // pass, or the release of the stop it ends in). No output changes.
    // Said in the log files; false when no opening's hold had its token.
    bool IOSetOut_OpeningTakenOver(quint64 token, int unit, int group);
    // A period of `group` has begun with cycle `token`: the cycles that held
    // the mould for the inspection to come wait no more (OutputLatch).
    void inspectionBegins(int group, quint64 token);
    // The holds on output `index` now, oldest first. Any thread.
    QVector<OutputHold> holdsOn(int index) const;
    virtual void checkIOInput(int newBits, int oldBits);
    virtual void slot_HasInput(int inputdata) = 0;
    // The levels found at the start (sig_InputsFound): stored as the levels
    // the next word is compared with; no trigger. Transport thread.
    virtual void slot_InputsFound(int inputdata);
    virtual void slot_CntedBroke();
    virtual void slot_TimerIO_NoInput() = 0;
    // -1 nothing to raise, 0 re-posted to the frame's thread, 1 handled.
    virtual int RealTriggering() = 0;

signals:
    void sig_HasIOTrig(QMap<int, ElectricLevel> levels);

protected:
    // Puts one output on the wire: only drive() calls it, once the latch has
    // decided.
    virtual void sendOutPut(int index, int level) = 0;
    // Whether single-output requests (IOSetOut, IOSetOut_Abs) are taken; the
    // resets and the cut are taken always.
    virtual bool takesSingleOutputs() const { return true; }
    // Whether this camera drives the module's outputs at all (a sub camera
    // does not), running or not.
    virtual bool drivesOutputs() const { return true; }
    // Disconnects, stops and releases the transport and the debounce timers.
    // A derived frame calls it from its destructor, before its own part is
    // gone, so that no input word reaches a half-destroyed frame.
    void releaseReactor();
    // A debounce timer ran out: the level is confirmed.
    void confirmDebounced(int index, ElectricLevel level);
    // Takes the confirmed levels out, under trig_mutex.
    QMap<int, ElectricLevel> takeTriggerLevels();
    // Whether a confirmed trigger is raised to the flow now (work running,
    // the module's link up). Any thread; the base frame raises none.
    virtual bool raisesTriggers() const { return false; }
    // Whether work runs (a link up or not). Any thread; the base frame runs
    // none.
    virtual bool runsWork() const { return false; }
    // Whether the transport's outputs are settled (at the program's start
    // and when made the main camera again they are not until the settle:
    // nothing is sent to the module before). Any thread.
    virtual bool outputsSettled() const { return true; }
    // Hands confirmed levels to the main thread: each that the published
    // table reads as the opening of one station whose start condition holds
    // output 1 at the trigger first places that opening's hold on output 1
    // (lockOpenings), then the levels go to trig_levels and RealTriggering.
    // Transport thread.
    void confirmTrigger(const QMap<int, ElectricLevel>& levels);
    void lockOpenings(const QMap<int, ElectricLevel>& levels);
    // An opening confirmed while work is stopped: noted as owed a look
    // after the stop of work (oweAfterStopOfWork).
    void noteOpeningWhileStopped(const QMap<int, ElectricLevel>& levels);
    // The openings locked for `levels` whose trigger is not raised to the
    // flow (work stopped, a link down meanwhile): their holds go by name,
    // said in the log files (`why`).
    void dropEdgeOpenings(const QMap<int, ElectricLevel>& levels, const QString& why);

    QSharedPointer<FrameIO_Reactor> reactor;
    mutable QMutex params_mutex;
    FrameIO_Params params;
    QTimer timer_noinput;
    QMap<int, QSharedPointer<Timer_Debouncing>> debounce_timers;  // transport thread only
    QMap<int, ElectricLevel> trig_levels;
    QMutex trig_mutex;

private:
    // A stop lifted by its unit's pass (noteStopLifted).
    struct LiftedStop {
        QString by;               // the pass that lifted it, as the operator reads it
        OutputCause pass;         // that pass, where it rests outputs of the stop itself
        QList<int> rest_outputs;  // the outputs it rests (noteStopLifted)
    };
    // Every output to its rest level, but those `held` keeps active
    // (latched as each stop's own hold).
    void resetAllBut(const QList<HeldStop>& held, const OutputCause& cause);
    // Places the hold of `stop` on each output it keeps active but the
    // alarm, whatever the output's level. Under output_mutex.
    void placeStop(const HeldStop& stop);
    // Takes off the holds `release` names, on every output; an output
    // whose last hold it was goes to rest; an opening named leaves the
    // record of openings too. Under output_mutex. True when a hold went.
    bool takeOff(const OutputCause& release);
    // The outputs of `lifted` that its pass leaves at rest without asking,
    // asked to rest by that pass; `standing` are the stops still standing.
    // Under output_mutex.
    void restForLiftingPass(const LiftedStop& lifted, const QList<HeldStop>& standing);
    // The one place an output request goes: the request is a relative
    // state (`asked`: an enum, so that a level never passes for one) and
    // the latch decides. Under output_mutex.
    void drive(int index, IOState_Rel asked, const OutputCause& cause);
    // Takes the latch's decision for `index` (kept active by a hold, the
    // last hold released), says it in the log, and sends the output with
    // its backup mirror. Under output_mutex.
    void settle(int index, bool active, bool kept, bool released, const OutputCause& cause);
    // The level output `index` goes out at, worked out from the relative
    // state last decided and the rest levels in force now; output 4 as the
    // copy of its source while a mapping is on and nothing holds output 4
    // itself. Under output_mutex.
    int wireLevel(int index) const;
    // The output output 4 copies ("i_backup_output_sub" - 1), -1 none.
    int mirrorSource() const;
    void send(int index);
    // Every output sent again at its level of now (a new output mapping),
    // while the module is in contact.
    void driveAgain();
    // Whether `level` is the active level of output `index` now.
    bool isActiveLevel(int index, int level) const;
    void noteSent(int index, int level);

    // The end of a running pulse (IOSetOut_Pulse): what it asks, when, and
    // the start it belongs to (a later start of the same source draws a new
    // one, and an end armed for an earlier start does nothing).
    struct PendingPulse {
        quint64 start = 0;
        int index = -1;
        IOState_Rel rel = IOState_Rel_Rest;
        OutputCause end;
        QDeadlineTimer due;
    };
    // Arms the end of the pulse of `source` begun by `start`, due at `due`,
    // on the transport thread (the frame's own without one).
    void armPulseEnd(quint64 source, quint64 start, QDeadlineTimer due);
    // The armed end came: asked when it is still the end of that start.
    void endPulse(quint64 source, quint64 start);
    QHash<quint64, PendingPulse> pending_pulses;  // by source; under output_mutex
    quint64 pulse_starts = 0;                     // under output_mutex

    OutputLatch latch;            // under output_mutex
    QStringList kept_paths;       // paths told "the machine stays held" since the last release
    std::atomic<int> latched_mask{0};
    std::atomic<int> work_stop_mask{0};
    std::atomic<int> stop_mask{0};
    std::atomic<int> work_stop_placed{0};  // takeStopOfWork
    int asked_active = 0;         // bit i: output i last decided active; under output_mutex
    QString last_release;         // under output_mutex
    QString last_verdict;         // under output_mutex
    QMap<int, LiftedStop> lifted_by;  // noteStopLifted, by unit; under output_mutex

    std::function<QList<HeldStop>()> hold_source;
    // The stops whose holds this frame placed since it last heard of them
    // (unit and token): a stop is placed the moment it is published, once.
    QList<QPair<int, quint64>> placed_stops;  // under output_mutex
    std::atomic<int> sent_high{0};   // bit i: output i last driven high
    std::atomic<int> sent_known{0};  // bit i: output i driven at least once

    static qint64 cutMark(int changes, int word) { return (qint64(changes) << 8) | (word & 0xff); }
    // Counts the output requests other than the cut's own; the cut notes the
    // count and the word it drove, so that it drives again after any change.
    std::atomic<int> output_changes{0};
    std::atomic<qint64> cut_mark{-1};
    // One output request at a time, from any thread: a cut (transport
    // thread) that reads the stops and drives its word never interleaves
    // with a request of the flow (main thread).
    mutable QRecursiveMutex output_mutex;
    // The published openings: the flow's table, and the record of
    // openings (locked at the edge and not read by the flow yet, or kept by
    // the flow for their unit). Lock order: output_mutex first, then
    // openings_mutex; nothing that holds openings_mutex takes output_mutex.
    mutable QMutex openings_mutex;
    QList<OpeningRule> opening_rules;  // under openings_mutex
    // One opening of the record: `edge` its token, unit and station (and,
    // locked at the edge, the input and level it came on: -1 where the
    // flow kept an opening the frame did not lock); `kept`: read by the
    // flow and kept, `keptAs` then.
    struct OpeningEntry {
        EdgeOpening edge;
        bool kept = false;
        KeptOpening keptAs;
    };
    QList<OpeningEntry> openings;  // under openings_mutex
    // Openings confirmed while a link was down (no lock, no trigger), until
    // the settle of the links takes them; under openings_mutex.
    QList<EdgeOpening> heard_while_down;
    // The openings owed a look after the stop of work, one per station, and
    // whether a link was lost while work was stopped; under openings_mutex.
    QList<EdgeOpening> owed_after_stop;
    bool unheard_while_stopped = false;
};
