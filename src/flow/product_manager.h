#pragma once
// The flow manager: drives the inspection flow at run time. It owns the list
// of flow groups, turns IO triggers and operator actions into passports,
// queues them and offers the oldest one per traverse (every 100 ms and on each
// new passport) to the groups, round robin from the current group; an
// operator release is offered at once or refused, never queued. It keeps
// the flow's run state, the run-state record shown to the operator, and
// answers what the flow is doing now (get_RunDescribe). The mould openings
// (the table the IO frame locks them by, the locks it placed at their edge,
// the openings kept for a step) have their rules in MouldOpenings, the
// operator's releases theirs in OperatorReleases; both are members of the
// manager and work on its groups.
//
// Building the groups (create_Frameworks, chk_Frameworks, the layouts, the
// user flow file) lives beside the layout builders; they fill the group list
// (flowGroups), wire each group (connect_Group) and reset the current group
// and the run state through the accessors below.
//
// Threads: lives in the main thread with its groups; every operation runs
// there except get_RunDescribe, which may be called from any thread.
#include "flow/flowinstiface.h"
#include "flow/flowrecords.h"
#include "flow/flowunit_passport.h"
#include "flow/machinehold.h"
#include "flow/mouldopenings.h"
#include "flow/operatorreleases.h"
#include "foundation/cvariant.h"
#include "io/iotypes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <climits>
#include <functional>
#include <memory>

class FlowBox_Group;
class FlowGroup_Standard;
class FlowPart_Base;
class FlowPart_Condition;
struct FlowPendingSample;
class FlowHostServices;
class FlowUnit_Base;
class FrameIO;
class Product_Interface;

// The layout a framework is built for: -1 the user flow file, 2 the
// turntable layout, any other value the standard layout.
using Product_Model = int;

class Product_Manager : public QObject {
    Q_OBJECT
public:
    explicit Product_Manager(QObject* parent = nullptr);
    // Releases the manager's own members; the group objects are not deleted
    // here (they are taken down by clear_Frameworks or by their parent).
    ~Product_Manager() override;

    // ---- Wiring (the application at start-up; the links are weak) ----
    // The application's product interface handed to every group.
    void setProductInterface(Product_Interface* product);
    Product_Interface* productInterface() const { return product_iface.data(); }
    // The process IO frame handed to every group.
    void setFrameIO(FrameIO* frame);
    FrameIO* frameIO() const { return frame_io.data(); }
    // Statistics reset, camera images, process parameters, step count. Not
    // owned; must outlive the manager or be reset to null first.
    void setHostServices(FlowHostServices* host) { host_services = host; }
    FlowHostServices* hostServices() const { return host_services; }

    // ---- Run ----
    // Start: every group's run state reset, in list order (an NG stop stays
    // until it is released); a passport that came while work was stopped is
    // dropped (logged and recorded), never run later as if it came now.
    // Stop: the queue and the kept openings are emptied.
    void setStartOrStop(bool start);
    // The next enabled group after `current` (see the source for the rules);
    // -1 when none.
    int get_next_groupnode(int current);
    // What the flow is doing now. Callable from any thread: from another
    // thread it asks the main thread (blocking) unless the main thread is
    // inside a work event, in which case it returns the state last published
    // by the main thread.
    FlowGroup_State get_RunDescribe();
    // Device id, language, product interface, IO frame and camera list for a
    // group the builders create.
    FlowInstIface getFlowInstIface();
    // The absolute detect index of the first standard detect unit whose
    // manual-trigger condition would accept `passport`; -1 when none.
    int get_QuickChk_ManualTrig(FlowUnit_Passport passport);
    // An operator release (a no-check, re-detect or add-template passport,
    // the forced restore's no-check among them) acts on the stop it was
    // given for, now: it is offered to the stopped unit at once, never
    // queued for a later opening. Refused, with the reason in the log files,
    // on a sub camera (the main camera holds and releases), while a link is
    // down, while detection is stopped, while a unit works, when no stop
    // holds the machine, and when it is aimed at a step that is not a
    // stopped one (another step of the stopped group, another station);
    // nothing is done then. Otherwise the stopped unit runs its cycle and
    // `whenTaken` is called once it took it (a route answers there, once).
    // Returns why it was refused; empty when the unit took it. Main thread.
    QString takeOperatorRelease(const FlowUnit_Passport& passport, const std::function<void()>& whenTaken = {});
    // Why an operator's resample or manual trigger handed to slot_OnWork now
    // would not be acted on at once: a unit works (it would be dropped), or
    // a mould opening waits to be offered first (it would wait behind it,
    // and be dropped by the cycle that opening starts). Empty when the flow
    // takes it at once. Main thread.
    QString operatorActionWaits() const;

    // ---- Absolute unit indexes (units counted over the groups in list order) ----
    int get_UAbs_Count();
    int get_UiAbs_From_UiRel(int group, int unit);
    int get_Gi_From_UiAbs(int abs);
    FlowUnit_Base* get_UnitObj_ByUiAbs(int abs);
    // The absolute detect index of the unit whose NG stop holds the machine
    // (the first group in list order that holds one); -1 when none does.
    int get_NGStop_UiAbs();
    // The stop that holds the machine now and the outputs it keeps active.
    // Main thread; other threads ask the IO frame (FrameIO::heldOutputs),
    // which reads what this manager published last.
    MachineHold machineHold();
    // The absolute index of a unit that is working now (its cycle is in
    // flight, between the trigger and the verdict); -1 when none is.
    int workingUnitAbs() const;
    // Holds the machine as a stop on a step because nothing inspected the
    // mould that is in front of the camera (machinehold.h): the stop is put
    // on the unit `preferredAbs` when it is an enabled detect unit, else on
    // the first one (the mould step). Logged (level_1) and recorded with
    // `reason`, shown in the run state, released like an NG stop. False
    // (logged) when the flow has no step to hold on.
    bool holdUninspected(const QString& reason, int preferredAbs = -1);
    // Drops every re-sample still waiting for its sample, because `why`
    // came to hold the machine (the data-lost stop): its samples would be
    // taken unseen under that stop, and its release would free the mould
    // they were taken from. A unit sampling now keeps its cycle. Logged
    // (level_1) and recorded. Main thread.
    void dropWaitingSamples(const QString& why);
    // Where the built flow finds the mould open: the first condition that
    // starts an inspection or holds the machine for one (an IO condition of
    // an enabled detect unit, with the needs-detection flag or an action
    // that drives output 1 or 2 active; not a change operation such as the
    // safety door's, nor a previous step's result) whose trigger input is
    // now at one of its trigger levels in `rawInputs`, read as a trigger
    // reads it (FrameIO::getInput_Readings): the input that input 4 backs up
    // is open at its own level or at input 4's. In the semi-automatic
    // layouts that is input 1 (its condition holds the mould) as well as
    // input 3. `text` names the input ("input 4 for input 1" where input 4's
    // level opened it), `unitAbs` the unit; empty text: every such mould is
    // closed. Main thread.
    struct MouldOpening {
        QString text;
        int unitAbs = -1;
        int group = -1;  // the station (group index)
        IO_IndexLevel trigger{-1, ElectricLevel_High};  // the opening's own trigger input and level
        bool open() const { return !text.isEmpty(); }
    };
    MouldOpening mouldOpening(int rawInputs) const;
    // Every mould found open, one per station (group), in list order: a
    // settle names each of them (both turntable stations, say).
    QList<MouldOpening> mouldOpenings(int rawInputs) const;
    // Whether a stop of a unit of the group at list position `abs`'s group
    // holds the machine.
    bool stationStopped(int unitAbs);
    // The openings kept for a unit while a unit worked when they came (its
    // own mould opening again among them) or a stop held the machine, oldest
    // first (mouldopenings.h).
    using KeptOpening = MouldOpenings::KeptOpening;
    QList<KeptOpening> get_kept_openings() const { return openings.keptOpenings(); }
    // A start of work (or the links' return after it) with the inputs
    // `rawInputs`: the openings a stop of work left owed a look are kept for
    // their stopped step where its mould still reads open (mouldopenings.h).
    // The stations so kept (group indexes). Main thread.
    QSet<int> keepOpeningsOwedAfterStopOfWork(int rawInputs, const QString& event)
    {
        return openings.keepOwedAfterStopOfWork(rawInputs, event);
    }
    // A change is about to be put in force: a cycle in flight ends as a
    // stop on its step with `why` (its verdict would come from a flow about
    // to be rebuilt), and so does a step a pass has chained but not started
    // yet (the mould step behind the product step's pass: a rebuild drops
    // its start), on its station's last step.
    // Nothing happens between periods.
    void holdCycleForChange(const QString& why);
    // The step a pass chained whose start has not run yet, in any group
    // (FlowGroup_Standard::chainedStepAbs); -1: none.
    int chainedStepAbs() const;

    // ---- For the framework builders ----
    // The live group list; the builders fill and empty it.
    QList<FlowBox_Group*>& flowGroups() { return groups; }
    const QList<FlowBox_Group*>& flowGroups() const { return groups; }
    // Disconnects the group's three manager signals and connects them to this
    // manager (period finish, run state, display record).
    void connect_Group(FlowBox_Group* group);
    int get_current_group() const { return current_group; }
    void set_current_group(int position) { current_group = position; }
    int get_run_state() const { return run_state; }
    void set_run_state(int state) { run_state = state; }
    int get_running_node() const { return running_node; }
    // The displayed run-state record (empty when none).
    CVariant<FlowWork_DisplayArea> get_display() const { return display; }
    void clear_display() { display.clear(); }
    // Recomputes the run-state description and publishes it for readers on
    // other threads. Main thread only.
    void publish_RunDescribe();

    // ---- Framework building and layouts (defined with the layout builders) ----
    QJsonObject create_Frameworks(Product_Model model, bool build);
    void chk_Frameworks(QList<FlowBox_Group*>& groupList, bool build);
    void clear_Frameworks();
    QJsonObject get_Frameworks();
    QJsonObject get_FlowSerialize();
    static QString show_Frameworks(const QJsonObject& obj, int depth);
    static QJsonObject parse_Framworks(QJsonObject obj);
    QJsonObject create_QuickFrame_Standard(QMap<QString, QVariant> params, bool build);
    QJsonObject create_QuickFrame_Turntable(QMap<QString, QVariant> params, bool build);
    QJsonObject create_UserFrame_UserFlow(bool build);

    // ---- Inspection ----
    // The pending passports, oldest first.
    QList<FlowUnit_Passport> get_queue() const { return queue; }
    // The state a camera that is not the group's main camera reports.
    FlowGroup_State get_own_group_state() const { return own_group_state; }
    // The step a sub camera shows: set by the sub side of each work event.
    void setShownUnitIndex(int abs) { own_group_state.fgs_zrp_show_unitindex_abs = abs; }
    // The description the main thread published last; never waits (for
    // threads that must not block on the main thread).
    FlowGroup_State get_PublishedRunDescribe() const;
    // The absolute indexes of the enabled detect units of the enabled
    // groups, as the main thread published them with the description; never
    // waits. An operator action aimed at any other index has no step to run.
    QList<int> get_PublishedEnabledDetects() const;

public slots:
    // Entry for IO triggers, manual catches and re-samples (the operator's
    // come from the main thread, once operatorActionWaits() said nothing
    // waits); operator releases go to takeOperatorRelease.
    void slot_OnWork(FlowUnit_Passport passport);
    // Entry for IO triggers: one passport per call.
    void slot_OnWork_IOTrig(QMap<int, ElectricLevel> TrigIndexs);
    // The links came back and their settle has run: the openings kept
    // meanwhile may be offered.
    void linksSettled() { openings.setLinksSettled(true); }
    // Offers the oldest queued passport to the groups.
    void slot_Traverse();
    // A group ended its period: the current group moves on.
    void slot_GroupPeriod_Finish();
    // Recomputes the run state and the running node from the groups.
    void slot_Update_PM_State();
    // Replaces the displayed record and restarts the 3000 ms display timer.
    void slot_Update_Group_StashDisplay(FlowWork_DisplayArea display);
    // The display timer ran out: the record is dropped unless the flow holds
    // an NG stop.
    void slot_DisplayTimeout();

    // Computes the run-state description on the calling thread.
    Q_INVOKABLE FlowGroup_State Private_Get_RunDescribe();

    // The program's start, once the record writer is in place: a re-sample
    // the last run left waiting for its sample, whatever ended that run (a
    // stop, a kill, a power cut), is said dropped (log and record); from
    // now on a waiting re-sample is noted in the work stash
    // ("VCamera_Work/ResampleWaiting") whenever it changes.
    void sayResampleEndedWithTheLastRun();

private:
    // Notes the waiting re-samples in the work stash when they changed.
    void noteWaitingResample();
    bool note_resample = false;
    bool rebuilding_flow = false;  // create_Frameworks: the stops published before stand meanwhile
    QString noted_resample;

    QList<FlowBox_Group*> groups;
    QTimer traverse_timer;
    QList<FlowUnit_Passport> queue;
    int current_group = -1;
    int run_state = FlowRunState_Detect;
    int running_node = -1;
    FlowGroup_State own_group_state;
    CVariant<FlowWork_DisplayArea> display;
    QTimer display_timer;

    QPointer<Product_Interface> product_iface;
    QPointer<FrameIO> frame_io;
    FlowHostServices* host_services = nullptr;

    // What holds the machine before a rebuild of the flow, to be held again
    // on the rebuilt flow: the unit and the stop's reason.
    struct CarriedHold {
        int unitAbs = -1;  // -1: nothing to carry
        QString reason;
        bool afterNg = false;  // an NG stop: on its own step it stays that NG stop
        QList<int> period;     // the steps of its period still to run (absolute)
    };
    QList<CarriedHold> noteHoldsBeforeRebuild() const;
    // The reason of the stop named when `why` drops the chained start of
    // the unit `chainedAbs` (chainedStepAbs).
    static QString chainDroppedBy(const QString& why, int chainedAbs);
    // A stop carried back onto its own step (an NG stop, or one named in
    // its period) keeps its period; where the rebuilt next step cannot take
    // its turn, a stop is named on it.
    void keepCarriedPeriod(const CarriedHold& carried);
    // An opening held for its inspection before a rebuild of the flow (the
    // semi-automatic mould step's input 1 took it, input 3 is to start its
    // inspection): its unit, its group and the holds its cycle left on the
    // outputs (tokens).
    struct WaitingOpening {
        int unitAbs = -1;
        int group = -1;
        QList<quint64> holds;
    };
    QList<WaitingOpening> noteWaitingOpenings() const;
    // The rebuilt unit of that opening waits for its inspection as before;
    // where the rebuilt flow has no such unit in that group, nothing would
    // inspect the mould: a stop is named for it (true), and the cycle's
    // holds go once the rebuilt flow has published that stop, which then
    // holds by its own hold (takeOffWaitingHolds).
    bool keepWaitingOpening(const WaitingOpening& waiting);
    void takeOffWaitingHolds(const WaitingOpening& waiting);
    // The layout of the last live build (none yet: INT_MIN).
    Product_Model built_model = INT_MIN;
    // The re-samples waiting in the groups before a rebuild of the flow or
    // a start of work, which reset the groups' run states.
    QList<FlowPendingSample> notePendingSamples() const;
    // Arms each noted re-sample again on the group that has the same
    // enabled units, after `why` reset the groups, and says so in the log
    // files; one that finds no such group, or finds it held by a stop, is
    // dropped: logged (level_1) and recorded.
    void rearmPendingSamples(const QList<FlowPendingSample>& pending, const QString& why);
    // Says that a waiting re-sample was dropped, and why.
    static void sayDroppedSample(const FlowPendingSample& pending, const QString& why);
    // holdUninspected; with keepsAnNg the stop carries an NG stop of
    // `preferredAbs` and names no reason when it lands on that step; with
    // ownStep a stop carried through a rebuild stays on `preferredAbs`
    // where the rebuilt flow still has that step.
    bool holdOnStep(const QString& reason, int preferredAbs, bool keepsAnNg, bool ownStep = false);

    // The list positions of the groups in the order a passport is offered
    // to them: round robin from the current group.
    QList<int> offerOrder() const;
    // `passport` as the groups are offered it: with the flow's state.
    FlowUnit_Passport offeredAs(const FlowUnit_Passport& passport) const;
    // Offers `passport` to the groups in offer order (only to the group at
    // list position `onlyPos` when that is set); true when one took it (it
    // becomes the current group).
    bool offerToGroups(const FlowUnit_Passport& passport, int onlyPos = -1);
    // A trigger that no group took while a stop holds the machine: the
    // log line names the stop and its release, and a hold found at rest
    // (after "clear_warn", say) is set again.
    void refuseHeldTrigger(const FlowUnit_Passport& passport, int held, bool reassertedAlready = false);

    // Sets every stop's hold again where it was found at rest (after
    // "clear_warn"); `path` names who asked.
    // True when a hold was found at rest and set again.
    bool reassertStops(const QString& path);

    // The openings and the operator releases, each with its rules; both
    // work on this manager's groups and run state.
    friend class MouldOpenings;
    friend class OperatorReleases;
    MouldOpenings openings{*this};
    OperatorReleases releases{*this};

    // The description last computed by the main thread.
    mutable QMutex published_mutex;
    FlowGroup_State published;
    QList<int> published_detects;
    // Each enabled detect unit of the enabled groups, in order, with its
    // group and absolute index (main thread).
    void forEachEnabledDetect(const std::function<void(FlowGroup_Standard*, FlowUnit_Base*, int)>& visit) const;
    // The absolute indexes of those units now (main thread).
    QList<int> enabledDetectUnits() const;
    // The hold last computed by the main thread; shared with the IO frame's
    // hold source, which may outlive the manager.
    struct PublishedHold {
        QMutex mutex;
        MachineHold hold;
        // The record, with the working flag read now. Any thread.
        MachineHold read();
    };
    std::shared_ptr<PublishedHold> published_hold = std::make_shared<PublishedHold>();
    // The token of the data-lost stop while it stands (0: none).
    quint64 data_lost_token = 0;
};
