#include "flow/product_manager.h"

#include "flow/flowbox_group.h"
#include "flow/flowhostservices.h"
#include "flow/flowgroup_standard.h"
#include "flow/flowmetatypes.h"
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_cond_io_chgoper.h"
#include "flow/flowpart_cond_preresult.h"
#include "flow/flowpart_io.h"
#include "flow/flowunit_base.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/product_interface.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "foundation/foundationservices.h"
#include "io/frameio.h"
#include "io/outputlatch.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {

QString tag(const char* function)
{
    return QStringLiteral("<%1>:").arg(QLatin1String(function));
}

constexpr int kTraverseMs = 100;
constexpr int kDisplayKeepMs = 3000;

}  // namespace

Product_Manager::Product_Manager(QObject* parent) : QObject(parent)
{
    registerFlowMetaTypes();
    registerIoMetaTypes();

    traverse_timer.setInterval(kTraverseMs);
    connect(&traverse_timer, &QTimer::timeout, this, &Product_Manager::slot_Traverse);
    traverse_timer.start();

    display_timer.setInterval(kDisplayKeepMs);
    display_timer.setSingleShot(true);
    connect(&display_timer, &QTimer::timeout, this, &Product_Manager::slot_DisplayTimeout);
}

Product_Manager::~Product_Manager()
{
    traverse_timer.stop();
    display_timer.stop();
}

void Product_Manager::setProductInterface(Product_Interface* product) { product_iface = product; }

namespace {

bool detectionStarted()
{
    return ZRC_WorkInformation_Manager::getInstance()->get_working_info().started;
}

}  // namespace

namespace {

// The stops that hold the machine as the IO frame places them: each unit's
// stop, then the data-lost stop; none while nothing holds (detection
// stopped among them).
QList<FrameIO::HeldStop> heldStopsOf(const MachineHold& hold)
{
    QList<FrameIO::HeldStop> out;
    if (!hold.holds())
        return out;
    for (const MachineStop& s : hold.stops)
        out << FrameIO::HeldStop{s.unitAbs, s.group, s.token, s.outputs, s.name()};
    if (hold.dataLost)
        out << FrameIO::HeldStop{-1, -1, hold.dataLostToken, MachineHold::dataLostOutputs(),
                                 QStringLiteral("the data-lost stop")};
    return out;
}

}  // namespace

void Product_Manager::setFrameIO(FrameIO* frame)
{
    frame_io = frame;
    if (!frame)
        return;
    // Every reset of the outputs to rest asks the flow which outputs a stop
    // keeps active; the board outlives the manager, the frame may too.
    const std::shared_ptr<PublishedHold> board = published_hold;
    frame->setHoldSource([board] { return heldStopsOf(board->read()); });
}

MachineHold Product_Manager::PublishedHold::read()
{
    MachineHold copy;
    {
        QMutexLocker guard(&mutex);
        copy = hold;
    }
    copy.detecting = detectionStarted();
    return copy;
}

// ---- Run ----

namespace {

void recordDropped(const QString& what)
{
    if (OperationRecord_Interface* writer = ZRC_WorkInformation_Manager::getInstance()->recordWriter())
        writer->InsertRecord(QObject::tr("未执行：%1").arg(what), QStringLiteral("system"));
}

}  // namespace

void Product_Manager::setStartOrStop(bool start)
{
    if (start) {
        // What came while work was stopped was seen by nobody at its time:
        // run now, it would act on a mould it was not given for.
        for (const FlowUnit_Passport& p : qAsConst(queue)) {
            const QString what = QStringLiteral("passport %1 dropped: it came while work was stopped").arg(MouldOpenings::passportText(p));
            qCWarning(level_1).noquote() << "[Flow]" << what;
            recordDropped(what);
            openings.letGoOfLocks(p, {}, QStringLiteral("it came while work was stopped"));
        }
        queue.clear();
        // A re-sample waiting for its samples stays armed: the start (the
        // operator's, or the restart of work inside a change) says nothing
        // about the templates.
        const QList<FlowPendingSample> pending = notePendingSamples();
        for (FlowBox_Group* group : groups) {
            if (group)
                group->init_Fgs_RunState();
        }
        rearmPendingSamples(pending, QStringLiteral("a start of work"));
    } else {
        if (!queue.isEmpty())
            qInfo().noquote() << tag("setStartOrStop") << queue.size() << "pending passport(s) dropped: work stopped";
        for (const FlowUnit_Passport& p : qAsConst(queue))
            openings.letGoOfLocks(p, {}, QStringLiteral("work stopped"));
        queue.clear();
        openings.dropKeptOnStopOfWork();
    }
    // The flow's run state follows the groups' at once: a stop that holds
    // the machine still refuses triggers after a restart.
    slot_Update_PM_State();
}

void Product_Manager::slot_OnWork_IOTrig(QMap<int, ElectricLevel> TrigIndexs)
{
    ZRC_WorkInformation_Manager* wi = ZRC_WorkInformation_Manager::getInstance();

    FlowWork_Condition cond;
    cond.cond_type = CondType_IOTrig;
    cond.cond_url = QStringLiteral("/dide/action/io_catch");
    for (const DeviceNetInfo& sub : wi->getSubCameras())
        cond.cond_action_deviceids.append(sub.uuid);
    cond.cond_action_deviceids.append(wi->get_deviceid());
    cond.cond_input_bits = wi->get_working_info().input_bits;
    for (auto it = TrigIndexs.cbegin(); it != TrigIndexs.cend(); ++it)
        cond.cond_trig_levels.append(IO_IndexLevel{it.key(), it.value()});

    FlowUnit_Passport passport(new_uuid(0), cond);
    openings.claimEdgeLocks(passport, TrigIndexs);
    slot_OnWork(passport);
}

void Product_Manager::slot_OnWork(FlowUnit_Passport passport)
{
    const int moduleState = ZRC_WorkInformation_Manager::getInstance()->get_working_info().link_flags;
    if (moduleState != kModuleStateReady) {
        openings.setLinksSettled(false);
        // An opening heard before the link went down (locked at its edge)
        // is kept for its unit, holding the machine, and offered to it once
        // the links are back: the cut and the links' settle do not stand
        // for it, as a stop of its station would be released without a
        // look at the mould that opened since.
        if (!passport.opening_tokens.isEmpty()) {
            quint64 used = 0;
            if (openings.keep(passport, -1, QStringLiteral("a link is down (it was heard before the link went down)"),
                              true, &used)) {
                openings.letGoOfLocks(passport, {used}, QStringLiteral("its station's kept opening stands for it"));
                return;
            }
        }
        // Nothing is detected and the outputs stay cut while a link is down;
        // a cycle cut short here ends without a verdict, and the log files
        // say why.
        qCWarning(level_1).noquote() << tag("slot_OnWork") << "passport" << passport.uuid
                                     << Condition_Type_2_Str(passport.condition.cond_type)
                                     << "dropped: IO module or camera link not connected, module state"
                                     << moduleState;
        openings.letGoOfLocks(passport, {}, QStringLiteral("a link is down"));
        return;
    }
    slot_Update_PM_State();
    queue.append(passport);
    slot_Traverse();
}

void Product_Manager::slot_Traverse()
{
    ZRC_WorkInformation_Manager* wi = ZRC_WorkInformation_Manager::getInstance();
    // The IO link tells from this stamp that the main thread is alive, so it
    // is taken on every call, before any test.
    wi->set_mainloop_tick(curtime_qint64_2_int());

    if (!wi->get_working_info().started) {
        publish_RunDescribe();
        return;
    }

    if (running_node != -1) {
        // A unit works: a trigger that a unit takes as its opening is kept,
        // and holds the machine, until nothing works; anything else (a
        // change operation such as the safety door's, an operator's action)
        // is dropped.
        // The working unit's own mould opening again during its cycle (an
        // inspection, a release's no-check, a redetect, a sample) is kept
        // for it too: its cycle began before this opening and looked at the
        // mould as it was then.
        for (const FlowUnit_Passport& p : qAsConst(queue)) {
            quint64 used = 0;
            if (openings.keep(p, running_node, QStringLiteral("unit %1 works").arg(running_node), true, &used)) {
                openings.letGoOfLocks(p, {used}, QStringLiteral("its station's kept opening stands for it"));
                continue;
            }
            qCWarning(level_1).noquote() << tag("slot_Traverse") << "passport" << MouldOpenings::passportText(p)
                                         << "dropped: unit" << running_node << "is working";
            openings.letGoOfLocks(p, {}, QStringLiteral("no step takes it as an opening"));
        }
        queue.clear();
        publish_RunDescribe();
        return;
    }
    if (openings.offerKept()) {
        publish_RunDescribe();
        return;
    }
    if (queue.isEmpty()) {
        publish_RunDescribe();
        return;
    }

    const FlowUnit_Passport passport = queue.takeFirst();
    if (!offerToGroups(passport)) {
        const int held = get_NGStop_UiAbs();
        if (held >= 0) {
            // An opening waits for the stop's release, held: another
            // station's, and the stopped mould's own opening again (a
            // release of the stop is not a look at the mould that opened
            // since).
            // A stop's hold found at rest (the operator cleared the warning)
            // is set again first, with its alarm; the opening's own hold
            // then outlasts a release of the stop.
            const bool reasserted = reassertStops(QStringLiteral("a mould opening while the machine is held"));
            const QString why = QStringLiteral("the stop of unit %1 holds the machine%2")
                                    .arg(held)
                                    .arg(reasserted ? QStringLiteral("; its hold was at rest and is set again") : QString());
            quint64 used = 0;
            if (openings.keep(passport, held, why, true, &used)) {
                openings.letGoOfLocks(passport, {used}, QStringLiteral("its station's kept opening stands for it"));
            } else {
                refuseHeldTrigger(passport, held, reasserted);
                openings.letGoOfLocks(passport, {}, QStringLiteral("no step takes it as an opening"));
            }
        } else {
            qInfo().noquote() << tag("slot_Traverse") << "passport" << passport.uuid
                              << Condition_Type_2_Str(passport.condition.cond_type) << "dropped: no group took it";
            openings.letGoOfLocks(passport, {}, QStringLiteral("no step took it"));
        }
        publish_RunDescribe();
        return;
    }
    // The first group took it: its station's lock is its cycle's now. A
    // trigger that holds the opening of another unit too (two moulds open in
    // one word, input 3 of both stations) is kept for that unit.
    QList<quint64> used;
    if (current_group >= 0 && current_group < groups.size() && groups.at(current_group))
        used << passport.opening_tokens.value(groups.at(current_group)->get_group_index(), 0);
    const int working = workingUnitAbs();
    if (working >= 0) {
        quint64 kept = 0;
        openings.keep(passport, working, QStringLiteral("unit %1 took the same trigger").arg(working), false, &kept);
        used << kept;
    }
    openings.letGoOfLocks(passport, used, QStringLiteral("the step that took the trigger does not take it"));
    publish_RunDescribe();
}

QList<int> Product_Manager::offerOrder() const
{
    const int count = groups.size();
    // A current group outside the list (-1 while no group was enabled at the
    // build) names no group: the offer then starts at the first position.
    const int start = (current_group >= 0 && current_group < count) ? current_group : 0;
    QList<int> order;
    for (int i = 0; i < count; ++i)
        order << (start + i) % count;
    return order;
}

FlowUnit_Passport Product_Manager::offeredAs(const FlowUnit_Passport& passport) const
{
    FlowUnit_Passport offer = passport;
    FlowProc_State proc;
    proc.proc_group_index = current_group;
    proc.proc_runstate = run_state;
    proc.proc_running_node = -1;
    offer.set_product_state(proc);
    return offer;
}

bool Product_Manager::offerToGroups(const FlowUnit_Passport& passport, int onlyPos)
{
    const int notedState = run_state;
    const FlowUnit_Passport offer = offeredAs(passport);
    int accepter = -1;
    for (int pos : offerOrder()) {
        if (onlyPos >= 0 && pos != onlyPos)
            continue;
        FlowBox_Group* group = groups.at(pos);
        if (!group)
            continue;
        // The opening its station locked at the edge: its cycle takes that
        // lock's token, so that the lock becomes the cycle's hold.
        FlowUnit_Passport asked = offer;
        asked.cycle_token = offer.opening_tokens.value(group->get_group_index(), offer.cycle_token);
        if (group->onStart(asked)) {
            accepter = pos;
            break;
        }
    }
    if (accepter < 0)
        return false;

    current_group = accepter;
    if (notedState == FlowRunState_Detect) {
        for (int pos = 0; pos < groups.size(); ++pos) {
            if (pos != accepter && groups.at(pos))
                groups.at(pos)->init_remain_detects();
        }
    }
    return true;
}

// ---- Operator releases ----

QString Product_Manager::takeOperatorRelease(const FlowUnit_Passport& passport,
                                             const std::function<void()>& whenTaken)
{
    return releases.take(passport, whenTaken);
}

QString Product_Manager::operatorActionWaits() const
{
    if (running_node != -1)
        return QStringLiteral("unit %1 is working; ask again once its cycle has ended").arg(running_node);
    // A pass that has started the next step of its period (the mould step
    // behind the product step) leaves that step's cycle to come: an action
    // taken in between would drop it unrun.
    if (!queue.isEmpty() || !openings.keptOpenings().isEmpty() || chainedStepAbs() >= 0)
        return QStringLiteral("a mould opening waits for its cycle; ask again once it has run");
    return {};
}

// ---- Stops that refuse a trigger ----

bool Product_Manager::reassertStops(const QString& path)
{
    // A stop's hold found at rest (the operator cleared the warning) is set
    // again: the mould that opened is not inspected, so it must not close.
    FrameIO* io = frame_io.data();
    if (!io)
        return false;
    for (int index : machineHold().holdOutputs()) {
        if (io->isOutputAtRest(index) || !io->isHeldByAStop(index)) {
            io->IOSetOut_ResetAllKeep(path);
            return true;
        }
    }
    return false;
}

void Product_Manager::refuseHeldTrigger(const FlowUnit_Passport& passport, int held, bool reassertedAlready)
{
    // A held machine takes no trigger: the log files say what holds it and
    // what releases it, for every trigger it refuses. A hold found at rest
    // (the operator cleared the warning) is set again: this mould opening is
    // not inspected, so it must not close.
    MachineHold hold = machineHold();
    hold.unitAbs = held;
    bool reasserted = reassertedAlready;
    if (FrameIO* io = frame_io.data()) {
        for (int index : hold.holdOutputs()) {
            if (io->isOutputAtRest(index) || !io->isHeldByAStop(index)) {
                io->IOSetOut_ResetAllKeep(QStringLiteral("a trigger refused while the machine is held"));
                reasserted = true;
                break;
            }
        }
    }
    qCWarning(level_1).noquote() << "[Flow] passport" << passport.uuid
                                 << Condition_Type_2_Str(passport.condition.cond_type)
                                 << QStringLiteral("not taken: the machine is held by %1%2")
                                        .arg(hold.describe(),
                                             reasserted ? QStringLiteral("; its hold was at rest and is set again")
                                                        : QString());
}

void Product_Manager::slot_GroupPeriod_Finish()
{
    current_group = get_next_groupnode(current_group);
    publish_RunDescribe();
}

void Product_Manager::slot_Update_PM_State()
{
    // A stop of any group holds the machine, whatever another group waits
    // for: the flow's state is that stop's (a trigger waits for its
    // release), also where an earlier group's re-sample still waits for its
    // sample (a turntable station sampled, the other not yet). Otherwise a
    // group's sampling, else detecting.
    int state = FlowRunState_Detect;
    int node = -1;
    for (FlowBox_Group* group : groups) {
        if (!group)
            continue;
        const FlowGroup_State s = group->get_RunDescribe();
        if (s.fgs_runstate == FlowRunState_NGStop)
            state = FlowRunState_NGStop;
        else if (s.fgs_runstate == FlowRunState_Sampling && state == FlowRunState_Detect)
            state = FlowRunState_Sampling;
        if (node == -1 && s.fgs_working_unitindex_abs != -1)
            node = s.fgs_working_unitindex_abs;
    }
    run_state = state;
    // A unit starts: the verdict kept on show from the cycle before says
    // nothing of this one. A kept opening's cycle starts the moment the
    // cycle before has ended, its verdict just shown; left on show, the
    // run state would say "detected" while this cycle waits for its
    // picture with its hold on output 1 (a cycle's hold is not named
    // while it runs).
    if (running_node == -1 && node != -1) {
        display.clear();
        display_timer.stop();
    }
    running_node = node;
    publish_RunDescribe();
}

void Product_Manager::slot_Update_Group_StashDisplay(FlowWork_DisplayArea area)
{
    display.setValue(area);
    display_timer.start();
    publish_RunDescribe();
}

void Product_Manager::slot_DisplayTimeout()
{
    // In an NG stop the record stays until the next update.
    if (display.hasValue() && run_state != FlowRunState_NGStop)
        display.clear();
    publish_RunDescribe();
}

int Product_Manager::get_next_groupnode(int current)
{
    const int count = groups.size();
    if (count == 0 || current < -1)
        return -1;
    const int start = current == -1 ? 0 : (current + 1) % count;
    // List positions throughout: the current group indexes the list.
    for (int i = 0; i < count; ++i) {
        const int pos = (start + i) % count;
        FlowBox_Group* group = groups.at(pos);
        if (group && group->get_enable())
            return pos;
    }
    return -1;
}

// ---- Run state from any thread ----

FlowGroup_State Product_Manager::get_RunDescribe()
{
    if (QThread::currentThread() == thread())
        return Private_Get_RunDescribe();

    // While the main thread is inside a work event it would not answer before
    // the event ends: take what it published last.
    if (!ZRC_WorkInformation_Manager::getInstance()->get_working_info().busy) {
        FlowGroup_State answer;
        if (QMetaObject::invokeMethod(this, "Private_Get_RunDescribe", Qt::BlockingQueuedConnection,
                                      Q_RETURN_ARG(FlowGroup_State, answer)))
            return answer;
    }
    QMutexLocker guard(&published_mutex);
    return published;
}

FlowGroup_State Product_Manager::get_PublishedRunDescribe() const
{
    QMutexLocker guard(&published_mutex);
    return published;
}

QList<int> Product_Manager::get_PublishedEnabledDetects() const
{
    QMutexLocker guard(&published_mutex);
    return published_detects;
}

void Product_Manager::forEachEnabledDetect(
    const std::function<void(FlowGroup_Standard*, FlowUnit_Base*, int)>& visit) const
{
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard || !standard->get_enable())
            continue;
        const QList<FlowUnit_Base*> units = standard->get_unit_list();
        for (int rel = 0; rel < units.size(); ++rel) {
            FlowUnit_Base* unit = units.at(rel);
            if (qobject_cast<FlowUnit_Standard_Detect*>(unit) && unit->get_enable())
                visit(standard, unit, standard->get_UiAbs_From_Rel(rel));
        }
    }
}

QList<int> Product_Manager::enabledDetectUnits() const
{
    QList<int> detects;
    forEachEnabledDetect([&](FlowGroup_Standard*, FlowUnit_Base*, int abs) { detects << abs; });
    return detects;
}

void Product_Manager::publish_RunDescribe()
{
    const FlowGroup_State s = Private_Get_RunDescribe();
    const QList<int> detects = enabledDetectUnits();
    // While a live build takes the groups down and carries their stops over,
    // the stops published before stand: the frame takes a stop's hold off
    // only once the rebuilt flow no longer names it.
    if (!rebuilding_flow) {
        openings.publishRules();
        const MachineHold hold = machineHold();
        QList<FrameIO::HeldStop> before;
        {
            QMutexLocker guard(&published_hold->mutex);
            before = heldStopsOf(published_hold->hold);
            published_hold->hold = hold;
        }
        // Each stop places its own hold the moment it is recorded; and a cut
        // or a reset of the transport thread may have read the stops just
        // before this one was published: the frame gives each stop what it
        // holds.
        FrameIO* io = frame_io.data();
        if (io && heldStopsOf(hold) != before)
            io->IOSetOut_HoldChanged();
    }
    {
        QMutexLocker guard(&published_mutex);
        published = s;
        published_detects = detects;
    }
    noteWaitingResample();
}

MachineHold Product_Manager::machineHold()
{
    MachineHold hold;
    FrameIO* io = frame_io.data();
    // Each stopped unit's word: the mould hold and the alarm, and whatever
    // else its NG parts drive to its active level (the product hold).
    const auto stopOutputs = [io](FlowUnit_Base* base) {
        QList<int> outputs = MachineHold::dataLostOutputs();
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(base);
        if (!io || !unit)
            return outputs;
        for (FlowPart_Base* part : unit->get_part_after()) {
            auto* after = qobject_cast<FlowPart_AfterDetect*>(part);
            if (!after || after->get_Classify_OKNG() != FlowPart_AfterDetect::Result_NG)
                continue;
            for (FlowPart_IO* out : after->get_list_action_iooutput()) {
                for (const IO_IndexLevel& action : out ? out->get_action_io() : QList<IO_IndexLevel>()) {
                    if (action.level == io->getOutput_Rel2Abs_IOLevel(action.index, IOState_Rel_Active)
                        && !outputs.contains(action.index))
                        outputs.append(action.index);
                }
            }
        }
        std::sort(outputs.begin(), outputs.end());
        return outputs;
    };
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard)
            continue;
        for (const FlowPart_NG_Stop& stop : standard->get_ng_stops()) {
            MachineStop s;
            s.unitAbs = standard->get_UiAbs_From_Rel(stop.detect_index);
            s.group = standard->get_group_index();
            s.token = stop.token;
            s.reason = stop.reason;
            s.outputs = stopOutputs(standard->get_unit_list().value(stop.detect_index));
            hold.stops << s;
        }
    }
    if (!hold.stops.isEmpty()) {
        hold.unitAbs = hold.stops.first().unitAbs;
        hold.reason = hold.stops.first().reason;
    }
    hold.dataLost = product_iface && product_iface->detect_exception.load() != 0;
    // The data-lost stop is one lock from the moment it is seen until the
    // flag is cleared.
    if (!hold.dataLost)
        data_lost_token = 0;
    else if (data_lost_token == 0)
        data_lost_token = OutputLatch::newCycleToken();
    hold.dataLostToken = data_lost_token;
    hold.detecting = detectionStarted();
    hold.outputs = MachineHold::dataLostOutputs();
    for (const MachineStop& s : qAsConst(hold.stops)) {
        for (int index : s.outputs) {
            if (!hold.outputs.contains(index))
                hold.outputs.append(index);
        }
    }
    std::sort(hold.outputs.begin(), hold.outputs.end());
    return hold;
}

FlowGroup_State Product_Manager::Private_Get_RunDescribe()
{
    // The groups are the main thread's: any other thread gets the published state.
    if (QThread::currentThread() != thread()) {
        QMutexLocker guard(&published_mutex);
        return published;
    }

    if (!ZRC_WorkInformation_Manager::getInstance()->IsMainCamera())
        return own_group_state;

    FlowBox_Group* ngStopGroup = nullptr;
    FlowBox_Group* samplingGroup = nullptr;
    QString remainText;
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard || !standard->get_enable())
            continue;
        const FlowGroup_State s = standard->get_RunDescribe();
        const int remain = standard->get_RunningUnit_RemainTimems();
        if (remain != 0)
            remainText = QString::number(remain / 1000.0, 'f', 1);
        if (s.fgs_runstate == FlowRunState_NGStop) {
            if (!ngStopGroup)
                ngStopGroup = standard;
        } else if (s.fgs_runstate == FlowRunState_Sampling) {
            if (!(remain < 1 && samplingGroup))
                samplingGroup = standard;
        }
    }

    FlowBox_Group* chosen = ngStopGroup ? ngStopGroup : samplingGroup;
    if (!chosen && current_group >= 0 && current_group < groups.size())
        chosen = groups.at(current_group);
    if (!chosen)
        return FlowGroup_State();

    FlowGroup_State s = chosen->get_RunDescribe();
    if (display.hasValue()) {
        const FlowWork_DisplayArea area = display.getValue();
        s.fgs_zrp_describe = area.Describe();
        s.fgs_zrp_flag = area.ZRP_Runstate();
        s.fgs_zrp_show_unitindex_abs = area.area_unitindex_abs;
    }
    s.fgs_zrp_describe += QStringLiteral(" ") + remainText;
    // Every stop is named, the first where the application aims its
    // release ("cur_detect"): when one is released, the next is named.
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard)
            continue;
        for (const FlowPart_NG_Stop& stop : standard->get_ng_stops()) {
            s.fgs_hold_units << standard->get_UiAbs_From_Rel(stop.detect_index);
            s.fgs_hold_reasons << stop.reason;
        }
    }
    // "addtemplate" is offered only for a stop it can act on, for any
    // camera of the group.
    if (!s.fgs_hold_units.isEmpty()) {
        QStringList cameras;
        for (const DeviceNetInfo& d : ZRC_WorkInformation_Manager::getInstance()->getAllCameras())
            cameras << d.uuid;
        for (int abs : qAsConst(s.fgs_hold_units))
            s.fgs_hold_pictures << releases.addTemplateRefusal(abs, cameras).isEmpty();
    }
    if (!s.fgs_hold_units.isEmpty()) {
        s.fgs_zrp_show_unitindex_abs = s.fgs_hold_units.first();
        s.fgs_hold_reason = s.fgs_hold_reasons.first();
        s.fgs_runstate = FlowRunState_NGStop;
    }
    return s;
}

// ---- Interfaces for groups and actions ----

FlowInstIface Product_Manager::getFlowInstIface()
{
    ZRC_WorkInformation_Manager* wi = ZRC_WorkInformation_Manager::getInstance();
    FlowInstIface iface;
    iface.device_id = wi->get_deviceid();
    iface.language = g_Language.get();
    iface.product_iface = product_iface;
    iface.frame_io = frame_io;
    iface.cam_devices.setValue(wi->get2CamDevices_Interface());
    return iface;
}

int Product_Manager::get_QuickChk_ManualTrig(FlowUnit_Passport passport)
{
    for (FlowBox_Group* group : groups) {
        if (!group)
            continue;
        for (FlowUnit_Base* unit : group->get_unit_list()) {
            auto* detect = qobject_cast<FlowUnit_Standard_Detect*>(unit);
            if (!detect)
                continue;
            const int answer = detect->get_QuickChk_ManualTrig(passport);
            if (answer != -1)
                return answer;
        }
    }
    return -1;
}

void Product_Manager::connect_Group(FlowBox_Group* group)
{
    if (!group)
        return;
    disconnect(group, &FlowBox_Group::sig_GroupPeriod_Finish, nullptr, nullptr);
    disconnect(group, &FlowBox_Group::sig_Update_PM_State, nullptr, nullptr);
    disconnect(group, &FlowBox_Group::sig_Update_StashDisplay, nullptr, nullptr);
    connect(group, &FlowBox_Group::sig_GroupPeriod_Finish, this, &Product_Manager::slot_GroupPeriod_Finish);
    connect(group, &FlowBox_Group::sig_Update_PM_State, this, &Product_Manager::slot_Update_PM_State);
    connect(group, &FlowBox_Group::sig_Update_StashDisplay, this, &Product_Manager::slot_Update_Group_StashDisplay);
}

// ---- Absolute unit indexes ----

int Product_Manager::get_UAbs_Count()
{
    int total = 0;
    for (FlowBox_Group* group : groups) {
        if (group)
            total += group->get_unit_list().size();
    }
    return total;
}

int Product_Manager::get_UiAbs_From_UiRel(int group, int unit)
{
    if (group < 0 || group >= groups.size() || !groups.at(group))
        return -1;
    if (unit < 0 || unit >= groups.at(group)->get_unit_list().size())
        return -1;
    int abs = unit;
    for (int g = 0; g < group; ++g) {
        if (groups.at(g))
            abs += groups.at(g)->get_unit_list().size();
    }
    return abs;
}

int Product_Manager::get_NGStop_UiAbs()
{
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (standard && !standard->get_ng_stops().isEmpty())
            return standard->get_UiAbs_From_Rel(standard->get_ng_stops().first().detect_index);
    }
    return -1;
}

int Product_Manager::get_Gi_From_UiAbs(int abs)
{
    if (abs < 0)
        return -1;
    int first = 0;
    for (int g = 0; g < groups.size(); ++g) {
        const int n = groups.at(g) ? groups.at(g)->get_unit_list().size() : 0;
        if (abs < first + n)
            return g;
        first += n;
    }
    return -1;
}

FlowUnit_Base* Product_Manager::get_UnitObj_ByUiAbs(int abs)
{
    const int g = get_Gi_From_UiAbs(abs);
    if (g < 0)
        return nullptr;
    int first = 0;
    for (int i = 0; i < g; ++i)
        first += groups.at(i) ? groups.at(i)->get_unit_list().size() : 0;
    const QList<FlowUnit_Base*> units = groups.at(g)->get_unit_list();
    const int rel = abs - first;
    return rel >= 0 && rel < units.size() ? units.at(rel) : nullptr;
}

// ---- Holds that no NG set ----

int Product_Manager::workingUnitAbs() const
{
    for (FlowBox_Group* group : groups) {
        if (!group)
            continue;
        const QList<FlowUnit_Base*> units = group->get_unit_list();
        for (int rel = 0; rel < units.size(); ++rel) {
            if (units.at(rel) && units.at(rel)->get_isworking())
                return group->get_UiAbs_From_Rel(rel);
        }
    }
    return -1;
}

Product_Manager::MouldOpening Product_Manager::mouldOpening(int rawInputs) const
{
    const QList<MouldOpening> all = mouldOpenings(rawInputs);
    return all.isEmpty() ? MouldOpening() : all.first();
}

QList<Product_Manager::MouldOpening> Product_Manager::mouldOpenings(int rawInputs) const
{
    QList<MouldOpening> openings;
    FrameIO* io = frame_io.data();
    if (!io)
        return openings;
    QList<const FlowGroup_Standard*> stations;  // the groups whose open mould is named
    MouldOpening found;
    forEachEnabledDetect([&](FlowGroup_Standard* group, FlowUnit_Base* u, int abs) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (stations.contains(group) || !unit || !unit->get_part_detect())
            return;
        found = MouldOpening();
        for (FlowPart_Base* part : unit->get_part_cond()) {
            // A change operation (the safety door) and a previous step's
            // result start no inspection of their own trigger. Any other
            // trigger reads the mould open that starts an inspection or
            // holds the machine for one to come (input 1's hold in the
            // semi-automatic layouts, whose inspection input 3 starts).
            auto* io_cond = qobject_cast<FlowPart_Cond_IO*>(part);
            if (!io_cond || !MouldOpenings::isOpeningCondition(part))
                continue;
            // Read as a trigger reads it: the input that input 4 backs up
            // is open at its own level or at input 4's, either of which
            // would have started its opening.
            for (const IO_IndexLevel& t : io_cond->get_trigger_list()) {
                for (const IO_IndexLevel& read : io->getInput_Readings(rawInputs, t.index, FrameIO::InputEither)) {
                    if (read.level != t.level)
                        continue;
                    found.text = read.index == t.index
                                     ? QStringLiteral("input %1").arg(t.index + 1)
                                     : QStringLiteral("input %1 for input %2").arg(read.index + 1).arg(t.index + 1);
                    found.unitAbs = abs;
                    found.group = group->get_group_index();
                    found.trigger = t;
                    openings << found;
                    stations << group;
                    return;
                }
            }
        }
    });
    return openings;
}

bool Product_Manager::stationStopped(int unitAbs)
{
    const int pos = get_Gi_From_UiAbs(unitAbs);
    auto* standard = pos >= 0 ? qobject_cast<FlowGroup_Standard*>(groups.at(pos)) : nullptr;
    return standard && !standard->get_ng_stops().isEmpty();
}

bool Product_Manager::holdUninspected(const QString& reason, int preferredAbs)
{
    return holdOnStep(reason, preferredAbs, false);
}

bool Product_Manager::holdOnStep(const QString& reason, int preferredAbs, bool keepsAnNg, bool ownStep)
{
    // The step asked for when it is still an enabled detect unit, else the
    // first one: the step the next mould opening starts with.
    FlowGroup_Standard* target = nullptr;
    FlowUnit_Base* unit = nullptr;
    int abs = -1;
    forEachEnabledDetect([&](FlowGroup_Standard* standard, FlowUnit_Base* u, int a) {
        if (!unit || a == preferredAbs) {
            target = standard;
            unit = u;
            abs = a;
        }
    });
    if (target && !keepsAnNg && !(ownStep && abs == preferredAbs)) {
        // A mould nobody inspected is its station's last step's to look at:
        // that step's pass ends the station's cycle (the mould step behind a
        // product step), so its release inspects the mould itself. A stop
        // carried through a rebuild stays its own step's (the product
        // step's holds what that step holds, and its release runs on into
        // the mould step).
        forEachEnabledDetect([&](FlowGroup_Standard* standard, FlowUnit_Base* u, int a) {
            if (standard == target) {
                unit = u;
                abs = a;
            }
        });
    }
    if (!target || !unit) {
        qCCritical(level_1).noquote() << "[Flow] the machine must stay held (" + reason
                                             + ") but the flow has no detect step to hold it on";
        return false;
    }
    // An NG stop carried to its own step is still that NG stop; anywhere
    // else it names the step it came from.
    FlowPart_NG_Stop stop;
    stop.detect_index = unit->get_detect_index();
    stop.reason = keepsAnNg && abs == preferredAbs
                      ? QString()
                      : keepsAnNg ? QStringLiteral("the NG stop of unit %1, kept through a rebuild of the flow")
                                        .arg(preferredAbs)
                                  : reason;
    // A re-sample waiting on that group would take its sample from the
    // mould after the release, unseen: it ends here, said.
    const FlowPendingSample pending = target->pendingSample();
    if (pending.waiting()) {
        sayDroppedSample(pending, QStringLiteral("a stop holds the machine (%1)")
                                      .arg(stop.reason.isEmpty() ? reason : stop.reason));
        target->dropSample();
    }
    target->update_NG_Stop(stop);

    const QString language = g_Language.get();
    FlowWork_DisplayArea shown;
    shown.area_text = TRANS_LANG(language, unit->get_user_describe());
    shown.area_unitindex_abs = abs;
    shown.area_mode = FlowRunState_NGStop;
    shown.area_workstate = FlowWorkState_Detected;
    shown.area_result = FlowResult_None;
    shown.area_language = language;
    slot_Update_Group_StashDisplay(shown);
    slot_Update_PM_State();

    const MachineHold hold = machineHold();
    if (stop.reason.isEmpty()) {
        qCWarning(level_1).noquote() << "[Flow] the machine stays held: the NG stop of unit" << abs
                                     << "is kept through a rebuild of the flow;" << hold.describe();
        return true;
    }
    qCWarning(level_1).noquote() << "[Flow] the machine stays held:" << hold.describe();
    if (OperationRecord_Interface* writer = ZRC_WorkInformation_Manager::getInstance()->recordWriter())
        writer->InsertRecord(QObject::tr("机器保持锁模：%1").arg(stop.reason), QStringLiteral("system"));
    return true;
}

void Product_Manager::dropWaitingSamples(const QString& why)
{
    const int working = workingUnitAbs();
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard)
            continue;
        FlowPendingSample pending = standard->pendingSample();
        if (!pending.waiting())
            continue;
        standard->dropSample();
        pending.remainingAbs.removeAll(working);  // its cycle has begun
        if (pending.waiting())
            sayDroppedSample(pending, why);
    }
    slot_Update_PM_State();
}

void Product_Manager::holdCycleForChange(const QString& why)
{
    if (get_NGStop_UiAbs() >= 0)
        return;  // a stop holds already
    const int working = workingUnitAbs();
    if (working >= 0) {
        holdUninspected(QStringLiteral("%1 interrupted the cycle of unit %2").arg(why).arg(working), working);
        return;
    }
    const int chained = chainedStepAbs();
    if (chained >= 0)
        holdUninspected(chainDroppedBy(why, chained), chained);
    // Else between periods: nothing waits for a step.
}

int Product_Manager::chainedStepAbs() const
{
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        const int abs = standard ? standard->chainedStepAbs() : -1;
        if (abs >= 0)
            return abs;
    }
    return -1;
}

QString Product_Manager::chainDroppedBy(const QString& why, int chainedAbs)
{
    return QStringLiteral("%1 came after a pass had started unit %2 and before that unit's cycle began: the "
                          "mould that cycle was to inspect is held uninspected")
        .arg(why)
        .arg(chainedAbs);
}

QList<FlowPendingSample> Product_Manager::notePendingSamples() const
{
    QList<FlowPendingSample> pending;
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard)
            continue;
        const FlowPendingSample p = standard->pendingSample();
        if (p.waiting())
            pending.append(p);
    }
    return pending;
}

namespace {

QString unitList(const QList<int>& units)
{
    QStringList out;
    for (const int u : units)
        out << QString::number(u);
    return out.join(QStringLiteral(", "));
}

}  // namespace

void Product_Manager::rearmPendingSamples(const QList<FlowPendingSample>& pending, const QString& why)
{
    for (const FlowPendingSample& p : pending) {
        FlowGroup_Standard* same = nullptr;
        bool held = false;
        for (FlowBox_Group* group : groups) {
            auto* standard = qobject_cast<FlowGroup_Standard*>(group);
            if (!standard || !standard->get_enable())
                continue;
            const FlowGroup_Standard::Rearm rearmed = standard->rearmSample(p);
            if (rearmed == FlowGroup_Standard::Rearm::Armed) {
                same = standard;
                break;
            }
            if (rearmed == FlowGroup_Standard::Rearm::Held)
                held = true;
        }
        if (same) {
            qCWarning(level_1).noquote() << QStringLiteral("[Flow] the re-sample waiting for the sample of unit(s) %1 "
                                                           "stays armed through %2: the next opening samples")
                                                .arg(unitList(p.remainingAbs), why);
            continue;
        }
        sayDroppedSample(p, held ? QStringLiteral("%1 left the machine held by a stop").arg(why)
                                 : QStringLiteral("%1 left no group with the same enabled units (%2)")
                                       .arg(why, unitList(p.enabledAbs)));
    }
    slot_Update_PM_State();
}

void Product_Manager::sayDroppedSample(const FlowPendingSample& pending, const QString& why)
{
    qCWarning(level_1).noquote() << QStringLiteral("[Flow] the re-sample waiting for the sample of unit(s) %1 is "
                                                   "dropped: %2; those steps keep the templates they had")
                                        .arg(unitList(pending.remainingAbs), why);
    if (OperationRecord_Interface* writer = ZRC_WorkInformation_Manager::getInstance()->recordWriter())
        writer->InsertRecord(QObject::tr("重新取样已取消（%1），检测单元%2仍使用原模板")
                                 .arg(why, unitList(pending.remainingAbs)),
                             QStringLiteral("system"));
}

namespace {

const char kResampleWaitingKey[] = "VCamera_Work/ResampleWaiting";

}  // namespace

void Product_Manager::sayResampleEndedWithTheLastRun()
{
    WorkStashManager* stash = WorkStashManager::getInstance();
    noted_resample = stash->value(QLatin1String(kResampleWaitingKey)).toString();
    note_resample = true;
    for (const QString& units : noted_resample.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        FlowPendingSample pending;
        for (const QString& unit : units.split(QLatin1Char(','), Qt::SkipEmptyParts))
            pending.remainingAbs << unit.trimmed().toInt();
        sayDroppedSample(pending, QStringLiteral("the program ended before its sample was taken"));
    }
    noteWaitingResample();
}

void Product_Manager::noteWaitingResample()
{
    if (!note_resample)
        return;
    QStringList waiting;
    for (const FlowPendingSample& p : notePendingSamples())
        waiting << unitList(p.remainingAbs);
    const QString note = waiting.join(QLatin1Char(';'));
    if (note == noted_resample)
        return;
    WorkStashManager* stash = WorkStashManager::getInstance();
    stash->setValue(QLatin1String(kResampleWaitingKey), note);
    stash->sync();
    noted_resample = note;
}

QList<Product_Manager::CarriedHold> Product_Manager::noteHoldsBeforeRebuild() const
{
    // Every stop, each on its own step: a rebuild names again each mould
    // that was held, not only the first.
    QList<CarriedHold> carried;
    for (FlowBox_Group* group : groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard)
            continue;
        for (const FlowPart_NG_Stop& stop : standard->get_ng_stops()) {
            CarriedHold c;
            c.unitAbs = standard->get_UiAbs_From_Rel(stop.detect_index);
            c.reason = stop.reason;
            c.afterNg = stop.reason.isEmpty();
            c.period = standard->periodRemainingAbs();
            carried << c;
        }
    }
    if (!carried.isEmpty())
        return carried;
    const int working = workingUnitAbs();
    if (working >= 0) {
        CarriedHold c;
        c.unitAbs = working;
        c.reason = QStringLiteral("a rebuild of the flow interrupted the cycle of unit %1").arg(working);
        carried << c;
        return carried;
    }
    // A step a pass chained, not started yet: the rebuild drops its start.
    const int chained = chainedStepAbs();
    if (chained >= 0) {
        CarriedHold c;
        c.unitAbs = chained;
        c.reason = chainDroppedBy(QStringLiteral("a rebuild of the flow"), chained);
        carried << c;
    }
    return carried;
}
