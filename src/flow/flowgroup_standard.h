#pragma once
// The runnable group of the flow. It decides which of its units a passport
// starts, follows the units as they finish, ends a period (one pass over its
// enabled units), chains the next unit with a previous-result passport to
// itself, holds the machine in an NG stop until the stopped step detects OK,
// keeps the statistics and the subscribers informed through the product
// interface, and describes its run state for the run-state report.
//
// Threads: main thread only. The chained passport is posted (queued), so the
// next unit starts after the current finish has been fully handled.
#include "flow/flowbox_group.h"
#include "flow/flowpart_ng_stop.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <algorithm>

// A re-sample armed and still waiting for its samples: the absolute indexes
// of its group's enabled units, of the units still to be sampled (empty: none
// waits), and the cameras that take the samples.
struct FlowPendingSample {
    QList<int> enabledAbs;
    QList<int> remainingAbs;
    QStringList cameras;
    bool waiting() const { return !remainingAbs.isEmpty(); }
};

class FlowGroup_Standard : public FlowBox_Group {
    Q_OBJECT
public:
    explicit FlowGroup_Standard(QObject* parent = nullptr);
    ~FlowGroup_Standard() override;

    // True when one of the enabled units accepted the passport and was
    // started. A resample passport (type 64) puts the group into sampling and
    // starts no unit (false).
    bool onStart(FlowUnit_Passport passport) override;
    // The base reset, but a held NG stop stays, and with it run state 2
    // and the period it stopped (the steps still to run after its
    // release): starting work again does not release the machine. A
    // period whose next step a pass has started (chainedStepAbs) keeps
    // its steps still to run too: that step takes its turn.
    void init_Fgs_RunState() override;
    // The steps of the period still to run (the stopped step among them),
    // by absolute detect index; keepPeriod sets them on a rebuilt group
    // (those that are enabled units of it), so that a stop carried through
    // a rebuild runs on after its release as before.
    QList<int> periodRemainingAbs();
    void keepPeriod(const QList<int>& remainingAbs);
    // The run state with the description of the run node's unit.
    FlowGroup_State get_RunDescribe() override;
    // {"units": [each unit's object with "groupindex"]}.
    QJsonObject get_FlowSerialize() override;
    // The detect index of the first unit whose receipt is "detected"; -1 if none.
    virtual int get_shownode();

    // Counting (not a cycle that inspected nothing), pushing, NG-stop
    // bookkeeping and the display record of one finished unit.
    void onFinish_Once(FlowUnit_Passport passport);
    // Ends a period: sampling schedules the training of each enabled unit,
    // the period duration is measured, sig_GroupPeriod_Finish is emitted.
    void onFinish_Period();
    // The remaining wait of the run node's unit in ms; 0 without one.
    int get_RunningUnit_RemainTimems();
    void Update_StashDisplay(const FlowWork_DisplayArea& display);
    // Holds `record` as the stop of its unit (a stop of that unit held
    // already is replaced; a stop of another unit of the group stays, after
    // it); run state 2. A record without a token gets one now: only a cycle
    // of its unit begun after it lifts it.
    void update_NG_Stop(FlowPart_NG_Stop record);
    // Lifts the stop that `record` lifts (FlowPart_NG_Stop::liftedBy); run
    // state 0 once nothing is held.
    void clear_NG_Stop(FlowPart_NG_Stop record);
    // Lifts the stop of the unit `detect_index` without a cycle (it moved
    // to another step); false when it holds none.
    bool drop_NG_Stop(int detect_index);

    QList<FlowPart_NG_Stop> get_ng_stops() const { return ng_stops; }
    // Whether the unit `detect_index` holds a stop.
    bool stopsStep(int detect_index) const
    {
        return std::any_of(ng_stops.cbegin(), ng_stops.cend(),
                           [detect_index](const FlowPart_NG_Stop& s) { return s.detect_index == detect_index; });
    }

    // The re-sample waiting in this group (none waits: empty).
    FlowPendingSample pendingSample();
    // Arms `pending` on this group as the resample did: the next opening of
    // each unit still to be sampled takes its sample. Refused (nothing
    // changed) when the group's enabled units are not the same, or when it
    // holds a stop.
    enum class Rearm { Armed, OtherUnits, Held };
    Rearm rearmSample(const FlowPendingSample& pending);
    // Ends a waiting re-sample: the group detects with the templates it has.
    void dropSample();
    // The step (absolute detect index) whose start a pass of this period
    // has chained and that has not started yet (the start is queued: the
    // mould step behind the product step's pass or its stop's release);
    // -1 when none waits, or when no unit would take that start now. A
    // rebuild of the flow in between drops that start (the mould would
    // wait for a step that never runs): the flow manager names a stop
    // for it first (Product_Manager::holdCycleForChange).
    int chainedStepAbs();

public slots:
    void slot_Group_DoUnitWorkFinish(FlowUnit_Passport passport) override;
    void slot_Update_Fgs_State() override;

private:
    // The release of a stopped step whose period goes on (the product
    // step's, before the mould step) lifts the stop and its hold on the
    // mould; the mould stays held, as the period's start held it, until a
    // later step of the period passes. Placed before the stop is lifted,
    // so that the hold output never rests in between.
    void holdForTheRestOfThePeriod(const FlowUnit_Passport& passport);
    // The pass of the step that hold waits for, where that step's OK
    // leaves output 1 at rest without asking ("i_isNG1OK2": O1 is its NG
    // signal, its OK pulses O2), takes that hold off, named by the pass:
    // nothing else of that step would rest it. An NG of that step, or a
    // stop it ends in, leaves the hold to its NG pulse or the stop's release.
    void passTakesOffThePeriodHold(const FlowUnit_Passport& passport);
    // An inspected pass whose OK output leaves output 1 as it is takes off
    // the hold its own cycle carries (an opening's, placed while output 1
    // was the mould's hold).
    void passTakesOffItsOwnHold(const FlowUnit_Passport& passport);
    // Where the OK of the finished cycle's step leaves output 1 as it is,
    // its pass takes off the cycle hold `token` on output 1.
    void passTakesOff(const FlowUnit_Passport& passport, quint64 token);
    // The pass of the finished cycle of `passport` on `unit` (absolute), as
    // a release names it.
    OutputCause passOf(const FlowUnit_Passport& passport, int unit) const;
    // Whether the finished cycle of `passport` lifts a stop the group holds
    // (an inspected pass or an operator release of the stopped step).
    bool liftsAStop(const FlowUnit_Passport& passport) const;
    // A display record with nothing to show, in `language`.
    static FlowWork_DisplayArea unknownDisplay(const QString& language);

    QList<FlowPart_NG_Stop> ng_stops;
    // The hold placed by holdForTheRestOfThePeriod: its token (0: none) and
    // the step it waits for (absolute detect index).
    quint64 period_hold_token = 0;
    int period_hold_unit = -1;
    // The start chained by the last pass, until it runs (valid: queued).
    FlowUnit_Passport chained_start;
    bool chained_start_queued = false;
};
