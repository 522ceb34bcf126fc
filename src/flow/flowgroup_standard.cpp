#include "flow/flowgroup_standard.h"

#include "flow/flowpart_io.h"
#include "flow/flowunit_base.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/product_interface.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "io/frameio.h"
#include "io/outputlatch.h"

#include <QDebug>
#include <QJsonArray>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

QString tag(const char* function)
{
    return QStringLiteral("<%1>:").arg(QLatin1String(function));
}

// Epoch ms of the last period end of any standard group; 0 before the first.
// Main thread only, like every group.
qint64 g_lastPeriodEndMs = 0;

constexpr int kTrainDelayMs = 3000;

bool isManual(Condition_Type type)
{
    return (type & CondType_ManualTrig) != 0;
}

}  // namespace

FlowGroup_Standard::FlowGroup_Standard(QObject* parent) : FlowBox_Group(parent) {}

FlowGroup_Standard::~FlowGroup_Standard() = default;

FlowWork_DisplayArea FlowGroup_Standard::unknownDisplay(const QString& language)
{
    FlowWork_DisplayArea d;
    d.area_text = QStringLiteral("UNKNOW");
    d.area_unitindex_abs = -1;
    d.area_mode = FlowRunState_Detect;
    d.area_workstate = FlowWorkState_Waiting;
    d.area_result = FlowResult_None;
    d.area_language = language;
    return d;
}

bool FlowGroup_Standard::onStart(FlowUnit_Passport passport)
{
    passport.set_group_state(fgs_state);

    if (passport.condition.cond_type == CondType_Resample) {
        if (!ng_stops.isEmpty()) {
            // Nothing is armed while a stop holds the machine: the samples
            // would be taken from the moulds after its release unseen, a
            // part left in the mould among them.
            qCWarning(level_1).noquote() << "[Flow] resample not taken: unit"
                                         << get_UiAbs_From_Rel(ng_stops.first().detect_index)
                                         << "holds the machine in its stop; nothing is armed";
            return false;
        }
        init_remain_detects();
        fgs_state.fgs_remain_trains.clear();
        // The detection steps the samples are taken for, as every camera of
        // the group numbers them: the steps whose old templates go.
        QList<int> sampledSteps;
        for (FlowUnit_Base* unit : unit_list) {
            if (unit && unit->get_enable()) {
                fgs_state.fgs_remain_trains.append(unit->get_detect_index());
                sampledSteps.append(unit->get_detect_index_abs());
            }
        }
        fgs_state.fgs_runstate = FlowRunState_Sampling;
        fgs_state.fgs_remain_trains_cameras = passport.condition.cond_action_deviceids;
        fgs_state.fgs_runnode = get_next_unitnode(-1);
        FlowGroup_State sent = fgs_state;
        sent.fgs_units_indexabs = sampledSteps;
        passport.set_group_state(sent);
        if (Product_Interface* product = inst_iface.product_iface.data())
            product->WorkEvent_Standard(passport);  // the answer carries nothing the group keeps
        return false;
    }

    const QList<FlowUnit_Base*> units = unit_list;
    for (int i = 0; i < units.size(); ++i) {
        FlowUnit_Base* unit = units.at(i);
        if (!unit || !unit->get_enable())
            continue;
        qDebug().noquote() << tag("onStart") << "++++++++++ passport"
                           << Condition_Type_2_Str(passport.condition.cond_type) << " unit-abs"
                           << unit->get_detect_index_abs();

        const CVariant<FlowUnit_Passport> answer = unit->chkPassport(passport);
        if (answer.isEmpty())
            continue;

        qCInfo(level_1).noquote() << "===> working event i/name:" << unit->get_detect_index_abs()
                                  << TRANS_LANG(QStringLiteral("en-US"), unit->get_user_describe());
        FlowUnit_Passport p = answer.getValue();
        const int rel = unit->get_detect_index();
        fgs_state.fgs_runnode = rel;

        if (ng_stops.isEmpty() && p.get_group_state().fgs_remain_trains.contains(i)) {
            // Sampling path (an operator action on a held NG stop inspects).
            fgs_state.fgs_runstate = FlowRunState_Sampling;
            p.set_group_state(fgs_state);
            // A sample of the mould held for its inspection is that look:
            // what held it waits no more.
            if (FrameIO* io = inst_iface.frame_io.data())
                io->inspectionBegins(group_index, p.cycle_token);
            unit->slot_OnStart_UnitWork(p);
            fgs_state.fgs_runnode = rel;
            fgs_state.fgs_remain_trains.removeOne(i);
        } else {
            // Detect path.
            unit->slot_OnStart_UnitWork(p);
            fgs_state.fgs_runnode = rel;
            if (rel == get_next_unitnode(-1)) {
                // The unit opens a period, unless an operator action is
                // answering a held NG stop: then the period goes on.
                const bool operatorOnStop =
                    p.get_product_state().proc_runstate == FlowRunState_NGStop
                    && (p.condition.cond_type & (CondType_NoCheck | CondType_ReDetect | CondType_AddTemplate));
                if (!operatorOnStop) {
                    init_remain_detects();
                    for (FlowUnit_Base* u : unit_list) {
                        if (u)
                            u->clear_historystorage();
                    }
                    // What held the mould for this inspection waits no more.
                    if (FrameIO* io = inst_iface.frame_io.data())
                        io->inspectionBegins(group_index, p.cycle_token);
                }
            }
        }
        return true;
    }
    return false;
}

FlowPendingSample FlowGroup_Standard::pendingSample()
{
    // Steps left to sample wait, whatever the run state shows meanwhile (a
    // stop held on another step of the period, say).
    FlowPendingSample pending;
    if (fgs_state.fgs_remain_trains.isEmpty())
        return pending;
    for (int i = 0; i < unit_list.size(); ++i) {
        FlowUnit_Base* unit = unit_list.at(i);
        if (!unit || !unit->get_enable())
            continue;
        pending.enabledAbs.append(unit->get_detect_index_abs());
        // The sampling path looks a unit up by its position.
        if (fgs_state.fgs_remain_trains.contains(i))
            pending.remainingAbs.append(unit->get_detect_index_abs());
    }
    pending.cameras = fgs_state.fgs_remain_trains_cameras;
    return pending;
}

FlowGroup_Standard::Rearm FlowGroup_Standard::rearmSample(const FlowPendingSample& pending)
{
    if (!pending.waiting())
        return Rearm::OtherUnits;
    QList<int> enabled;
    QList<int> remaining;
    for (int i = 0; i < unit_list.size(); ++i) {
        FlowUnit_Base* unit = unit_list.at(i);
        if (!unit || !unit->get_enable())
            continue;
        enabled.append(unit->get_detect_index_abs());
        if (pending.remainingAbs.contains(unit->get_detect_index_abs()))
            remaining.append(i);
    }
    if (enabled != pending.enabledAbs)
        return Rearm::OtherUnits;
    // A stop holds: nothing is armed, as a resample is refused then (the
    // samples would be the moulds after its release, taken unseen).
    if (!ng_stops.isEmpty())
        return Rearm::Held;
    init_remain_detects();
    fgs_state.fgs_remain_trains = remaining;
    fgs_state.fgs_runstate = FlowRunState_Sampling;
    fgs_state.fgs_remain_trains_cameras = pending.cameras;
    fgs_state.fgs_runnode = get_next_unitnode(-1);
    emit sig_Update_PM_State();
    return Rearm::Armed;
}

void FlowGroup_Standard::dropSample()
{
    fgs_state.fgs_remain_trains.clear();
    if (fgs_state.fgs_runstate == FlowRunState_Sampling)
        fgs_state.fgs_runstate = ng_stops.isEmpty() ? FlowRunState_Detect : FlowRunState_NGStop;
    emit sig_Update_PM_State();
}

void FlowGroup_Standard::init_Fgs_RunState()
{
    // A held stop keeps the period it stopped: its release runs on into
    // the steps of the period still to come (the mould step behind a
    // stopped product step), as it would have without the start of work.
    // So does a period whose next step a pass has just started (its start
    // queued): that step still takes its turn after the start of work, and
    // its pass frees the mould the period holds.
    const QList<int> remain = fgs_state.fgs_remain_detects;
    const int node = fgs_state.fgs_runnode;
    const bool chained = chainedStepAbs() >= 0;
    FlowBox_Group::init_Fgs_RunState();
    if (!ng_stops.isEmpty()) {
        fgs_state.fgs_runstate = FlowRunState_NGStop;
        fgs_state.fgs_remain_detects = remain;
        fgs_state.fgs_runnode = node;
    } else if (chained) {
        fgs_state.fgs_remain_detects = remain;
        fgs_state.fgs_runnode = node;
    }
}

void FlowGroup_Standard::keepPeriod(const QList<int>& remainingAbs)
{
    fgs_state.fgs_remain_detects.clear();
    for (FlowUnit_Base* unit : unit_list) {
        if (unit && unit->get_enable() && remainingAbs.contains(unit->get_detect_index_abs()))
            fgs_state.fgs_remain_detects.append(unit->get_detect_index());
    }
}

QList<int> FlowGroup_Standard::periodRemainingAbs()
{
    QList<int> abs;
    for (int rel : qAsConst(fgs_state.fgs_remain_detects))
        abs << get_UiAbs_From_Rel(rel);
    return abs;
}

bool FlowGroup_Standard::liftsAStop(const FlowUnit_Passport& passport) const
{
    const FlowPart_NG_Stop offer = FlowPart_NG_Stop::makeClearOffer(passport.receipt, passport.cycle_token);
    return std::any_of(ng_stops.cbegin(), ng_stops.cend(),
                       [&offer](const FlowPart_NG_Stop& s) { return s.liftedBy(offer); });
}

void FlowGroup_Standard::holdForTheRestOfThePeriod(const FlowUnit_Passport& passport)
{
    // Only the release of the group's one stop, not a finish that stops
    // again. However the stop was found (a manual cycle's among them), its
    // release chains the period on.
    const FlowWork_Receipt& r = passport.receipt;
    if (ng_stops.size() != 1 || r.rcpt_ngstop
        || !ng_stops.first().liftedBy(FlowPart_NG_Stop::makeClearOffer(r, passport.cycle_token)))
        return;
    QList<int> after = fgs_state.fgs_remain_detects;
    if (!after.removeOne(r.rcpt_detect_index))
        return;
    // Only a step after the released one runs on from its release: a step
    // before it in the period (one a re-sample armed and dropped left
    // pending behind a stop named on the station's last step) never takes
    // that turn, and a hold left for it would wait for nothing.
    // The period runs in the order of the steps' detect indexes.
    after.erase(std::remove_if(after.begin(), after.end(), [&](int rel) { return rel < r.rcpt_detect_index; }),
                after.end());
    if (after.isEmpty())
        return;
    FrameIO* io = inst_iface.frame_io.data();
    if (!io)
        return;
    // A hold of this group drawn now: the pass of a later step of the
    // period (a later cycle) takes it off, never the released step's own
    // outputs.
    OutputCause cause;
    cause.kind = OutputCause::CycleHold;
    cause.cycle = OutputLatch::newCycleToken();
    cause.unit = get_UiAbs_From_Rel(after.first());
    cause.group = group_index;
    cause.path = QStringLiteral("the stop of unit %1 released, the mould held for unit %2")
                     .arg(get_UiAbs_From_Rel(r.rcpt_detect_index))
                     .arg(cause.unit);
    io->IOSetOut_Rel(QStringLiteral("flowgroup_standard.cpp"), __LINE__, kOutputHold, IOState_Rel_Active, cause);
    period_hold_token = cause.cycle;
    period_hold_unit = cause.unit;
}

OutputCause FlowGroup_Standard::passOf(const FlowUnit_Passport& passport, int unit) const
{
    OutputCause pass = OutputCause::of(OutputCause::CycleVerdict, QStringLiteral("unit %1").arg(unit));
    pass.cycle = passport.cycle_token;
    pass.unchecked_by = FlowPart_IO::uncheckedBy(passport);
    pass.unit = unit;
    pass.group = get_group_index();
    return pass;
}

void FlowGroup_Standard::passTakesOffThePeriodHold(const FlowUnit_Passport& passport)
{
    const FlowWork_Receipt& r = passport.receipt;
    const int unit = get_UiAbs_From_Rel(r.rcpt_detect_index);
    // Only a cycle of the step the hold waits for, begun after it.
    if (period_hold_token == 0 || unit != period_hold_unit || passport.cycle_token <= period_hold_token)
        return;
    const quint64 token = period_hold_token;
    period_hold_token = 0;
    period_hold_unit = -1;
    if (r.rcpt_ngstop || r.rcpt_result != FlowResult_OK)
        return;
    passTakesOff(passport, token);
}

void FlowGroup_Standard::passTakesOff(const FlowUnit_Passport& passport, quint64 token)
{
    const FlowWork_Receipt& r = passport.receipt;
    const auto* detect = qobject_cast<const FlowUnit_Standard_Detect*>(unit_list.value(r.rcpt_detect_index));
    if (!detect || !detect->outputsItsOkLeavesAtRest().contains(kOutputHold))
        return;  // its OK output rests output 1 itself
    FrameIO* io = inst_iface.frame_io.data();
    if (!io)
        return;
    const int unit = get_UiAbs_From_Rel(r.rcpt_detect_index);
    io->IOSetOut_TakeOff(OutputCause::takeOffCycle(token, passOf(passport, unit).describe()));
}

void FlowGroup_Standard::passTakesOffItsOwnHold(const FlowUnit_Passport& passport)
{
    // An opening kept while output 1 was the mould's hold holds it for its
    // cycle. With the flow rebuilt since into a mode whose OK does not rest
    // output 1 ("i_isNG1OK2": its NG alone drives it), nothing else would
    // take that hold off: the cycle's inspected pass does, and only its own.
    const FlowWork_Receipt& r = passport.receipt;
    if (passport.cycle_token == 0 || r.rcpt_ngstop || r.rcpt_result != FlowResult_OK ||
        !FlowPart_IO::uncheckedBy(passport).isEmpty())
        return;
    passTakesOff(passport, passport.cycle_token);
}

void FlowGroup_Standard::slot_Group_DoUnitWorkFinish(FlowUnit_Passport passport)
{
    const bool releasesAStop = liftsAStop(passport);
    passTakesOffThePeriodHold(passport);
    passTakesOffItsOwnHold(passport);
    holdForTheRestOfThePeriod(passport);
    onFinish_Once(passport);
    if (!ng_stops.isEmpty())
        return;  // the group holds: nothing moves until the stop is lifted

    const FlowWork_Receipt r = passport.receipt;
    if (!fgs_state.fgs_remain_detects.removeOne(r.rcpt_detect_index)) {
        // The unit was not pending in this period: nothing is chained.
        fgs_state.fgs_runnode = get_next_unitnode(r.rcpt_detect_index);
        fgs_state.fgs_working_unitindex_abs = -1;
        return;
    }

    const bool manual = isManual(passport.get_unit_state().fus_last_detect_type);
    if (fgs_state.fgs_remain_detects.isEmpty()) {
        onFinish_Period();
        // Only a period in which a step was inspected is a production
        // cycle: the counters, the day's records and the statistics never
        // take a sample or a release of a mould nothing looked at.
        Product_Interface* product = inst_iface.product_iface.data();
        if (product && !manual && fgs_state.fgs_period_inspected)
            product->Statistics_updateCycleRecord();
        else if (product && !manual)
            qCInfo(level_1).noquote() << "[Statistics] the period of group" << group_index
                                      << "ended without an inspected step: no production cycle counted";
        fgs_state.fgs_period_inspected = false;
        fgs_state.fgs_runnode = get_next_unitnode(-1);
        fgs_state.fgs_runstate = FlowRunState_Detect;
        fgs_state.fgs_working_unitindex_abs = -1;
    } else {
        fgs_state.fgs_working_unitindex_abs = -1;
        fgs_state.fgs_runnode = fgs_state.fgs_remain_detects.first();
    }

    // A manual cycle chains nothing, but the release of a stop always runs
    // on, whichever cycle found the stop (a manual catch, an opening, a
    // redetect): the mould stays held for the steps of the period still to
    // come (the mould step behind the product step), and only such a
    // step's inspected pass takes that hold off. Left unchained, nothing
    // would ever release output 1.
    // A manual cycle that passed and chains nothing waits for nothing: the
    // hold its start placed goes with it (only its own: an opening or a
    // cycle that held before keeps its hold).
    if (manual && !releasesAStop) {
        FrameIO* io = inst_iface.frame_io.data();
        if (io && r.rcpt_result == FlowResult_OK && passport.cycle_token != 0)
            io->IOSetOut_TakeOff(OutputCause::takeOffCycle(
                passport.cycle_token, QStringLiteral("the manual cycle %1 of unit %2 passed and chains nothing")
                                          .arg(passport.cycle_token)
                                          .arg(get_UiAbs_From_Rel(r.rcpt_detect_index))));
        return;
    }

    FlowWork_Condition cond;
    cond.cond_type = CondType_PreResult;
    cond.cond_url = QStringLiteral("/dide/action/pre_result");
    cond.cond_resultctrl_preindex = r.rcpt_detect_index;
    const FlowUnit_Passport chained(new_uuid(0), cond);
    chained_start = chained;
    chained_start_queued = true;
    // Queued: the next unit starts once this finish is fully handled. A group
    // deleted in between drops the passport with it (a change that comes
    // first names a stop for it: chainedStepAbs).
    QMetaObject::invokeMethod(
        this,
        [this, chained] {
            chained_start_queued = false;
            slot_OnStart(chained);
        },
        Qt::QueuedConnection);
}

int FlowGroup_Standard::chainedStepAbs()
{
    if (!chained_start_queued || !ng_stops.isEmpty())
        return -1;
    // Asked as onStart will ask it, with the group's state of now.
    FlowUnit_Passport asked = chained_start;
    asked.set_group_state(fgs_state);
    for (FlowUnit_Base* unit : unit_list) {
        auto* detect = qobject_cast<FlowUnit_Standard_Detect*>(unit);
        if (detect && detect->get_enable() && detect->anyConditionAccepts(asked))
            return detect->get_detect_index_abs();
    }
    return -1;
}

void FlowGroup_Standard::onFinish_Once(FlowUnit_Passport passport)
{
    const FlowWork_Receipt r = passport.receipt;
    const FlowUnit_State u = passport.get_unit_state();
    Product_Interface* product = inst_iface.product_iface.data();

    if (ng_stops.isEmpty()) {
        if (product && !isManual(u.fus_last_detect_type)) {
            // A cycle that inspected nothing (a sample, a step without a
            // region that inspects, the stop named for it) is no detection:
            // it is never counted, neither as a step nor, alone in its
            // period, as a production cycle.
            if (r.countsAsProduction()) {
                product->Statistics_insertOnceDetectend(r.rcpt_collects);
                fgs_state.fgs_period_inspected = true;
            } else {
                qCInfo(level_1).noquote() << "[Statistics] unit" << get_UiAbs_From_Rel(r.rcpt_detect_index)
                                          << (r.rcpt_runstate == FlowRunState_Sampling
                                                  ? "sampled in this cycle, not inspected: not counted"
                                                  : "inspected nothing in this cycle: not counted");
            }
            QJsonArray last;
            for (auto it = r.rcpt_collects.cbegin(); it != r.rcpt_collects.cend(); ++it) {
                QJsonObject cam;
                cam.insert(QStringLiteral("key"), it.key());
                cam.insert(QStringLiteral("calculate_time"), it.value().calculate_time);
                cam.insert(QStringLiteral("camera_result"), it.value().result);
                last.append(cam);
            }
            QJsonObject info;
            info.insert(QStringLiteral("business_id"), passport.uuid);
            info.insert(QStringLiteral("detect_time"), gettimeofday2str("yyyy-MM-dd hh:mm:ss.zzz"));
            info.insert(QStringLiteral("detect_index"), r.rcpt_detect_index);
            info.insert(QStringLiteral("result"), r.rcpt_result);
            info.insert(QStringLiteral("last_result"), last);
            product->PushMsg2Subscriber_DetectInfoOnce(info);
        }
    } else {
        // Only a real OK of the stopped step, from a cycle begun after the
        // stop, lifts it; a unit that finished without a result (-1) must
        // not release the machine, nor another unit's OK. Where it lifts
        // one, the release is named by that pass, as its verdict would be.
        const FlowPart_NG_Stop offer = FlowPart_NG_Stop::makeClearOffer(r, passport.cycle_token);
        FrameIO* io = inst_iface.frame_io.data();
        for (const FlowPart_NG_Stop& stop : qAsConst(ng_stops)) {
            if (!io || !stop.liftedBy(offer))
                continue;
            const int unit = get_UiAbs_From_Rel(stop.detect_index);
            const OutputCause pass = passOf(passport, unit);
            // Where the step's OK leaves the outputs its NG drives at rest
            // without asking (its verdict alone drives them), this pass
            // releases there what its OK output would: nothing else would.
            const auto* detect = qobject_cast<const FlowUnit_Standard_Detect*>(unit_list.value(stop.detect_index));
            io->noteStopLifted(unit, pass, detect ? detect->outputsItsOkLeavesAtRest() : QList<int>());
            break;
        }
        clear_NG_Stop(offer);
    }

    if (r.rcpt_ngstop) {
        update_NG_Stop(FlowPart_NG_Stop::makeStop(r));
    } else if (r.rcpt_result == FlowResult_NG && product) {
        // Alarm images belong to NG results only.
        product->saveFailImage_OnNGNoStop(r.rcpt_detect_index);
    }

    const QString language = inst_iface.language;
    FlowWork_DisplayArea d = unknownDisplay(language);
    if (u.fus_detect_index >= 0 && u.fus_detect_index < unit_list.size() && unit_list.at(u.fus_detect_index)) {
        FlowUnit_Base* unit = unit_list.at(u.fus_detect_index);
        d.area_text = TRANS_LANG(language, unit->get_user_describe());
        d.area_unitindex_abs = get_UiAbs_From_Rel(unit->get_detect_index());
        d.area_workstate = FlowWorkState_Detected;
        d.area_result = r.rcpt_result;
        d.area_mode = r.rcpt_runstate;
        if (r.rcpt_runstate == FlowRunState_NGStop && ng_stops.isEmpty())
            d.area_mode = fgs_state.fgs_runstate;
        Update_StashDisplay(d);
    }

    if (fgs_state.fgs_remain_detects.contains(r.rcpt_detect_index))
        fgs_state.update_fgs_recycle_lastresult(r.rcpt_detect_index, r);
}

void FlowGroup_Standard::onFinish_Period()
{
    if (fgs_state.fgs_runstate == FlowRunState_Sampling) {
        for (FlowUnit_Base* unit : unit_list) {
            if (!unit || !unit->get_enable())
                continue;
            Product_Interface* product = inst_iface.product_iface.data();
            if (!product)
                continue;
            // The call keeps only what it needs, by value: the group may be
            // rebuilt (deleted) before the timer fires, and the call must
            // neither touch it nor be lost. The product interface is the
            // timer's context, so a gone interface cancels the call.
            const QPointer<Product_Interface> weak(product);
            // The detectors are the camera's, numbered across the flow: the
            // unit's absolute step (on the turntable the right station's
            // steps follow the left's; its place in this group would
            // prepare the left station's detectors and leave the right
            // one comparing with the templates it had before the sample).
            const int index = unit->get_detect_index_abs();
            QTimer::singleShot(kTrainDelayMs, Qt::CoarseTimer, product, [weak, index] {
                if (Product_Interface* p = weak.data())
                    p->WorkRX_RunTrain_Var(index);
            });
        }
    }

    const qint64 now = gettimeofday_ms();
    if (g_lastPeriodEndMs == 0)
        g_lastPeriodEndMs = now;
    fgs_state.period_ms = int(now - g_lastPeriodEndMs);
    g_lastPeriodEndMs = now;

    emit sig_GroupPeriod_Finish();
}

void FlowGroup_Standard::update_NG_Stop(FlowPart_NG_Stop record)
{
    if (record.token == 0)
        record.token = OutputLatch::newCycleToken();
    bool replaced = false;
    for (FlowPart_NG_Stop& held : ng_stops) {
        if (held.detect_index == record.detect_index) {
            held = record;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        ng_stops.append(record);
    // The group is held at its first stopped step, where an NG verdict
    // leaves its run node: a stop recorded otherwise (carried through a
    // rebuild of the flow, whose fresh run state starts at the first unit,
    // or named where nothing inspected an open mould) is held there too, so
    // that what acts only at the stopped step (the trigger's look again
    // under its stop) finds it.
    if (ng_stops.first().detect_index == record.detect_index)
        fgs_state.fgs_runnode = record.detect_index;
    fgs_state.fgs_runstate = FlowRunState_NGStop;
    emit sig_Update_PM_State();
}

void FlowGroup_Standard::clear_NG_Stop(FlowPart_NG_Stop record)
{
    for (int i = 0; i < ng_stops.size(); ++i) {
        if (ng_stops.at(i).liftedBy(record)) {
            ng_stops.removeAt(i);
            break;
        }
    }
    if (ng_stops.isEmpty())
        fgs_state.fgs_runstate = FlowRunState_Detect;
    emit sig_Update_PM_State();
}

bool FlowGroup_Standard::drop_NG_Stop(int detect_index)
{
    for (int i = 0; i < ng_stops.size(); ++i) {
        if (ng_stops.at(i).detect_index == detect_index) {
            ng_stops.removeAt(i);
            if (ng_stops.isEmpty())
                fgs_state.fgs_runstate = FlowRunState_Detect;
            emit sig_Update_PM_State();
            return true;
        }
    }
    return false;
}

void FlowGroup_Standard::slot_Update_Fgs_State()
{
    FlowBox_Group::slot_Update_Fgs_State();
    emit sig_Update_PM_State();
}

void FlowGroup_Standard::Update_StashDisplay(const FlowWork_DisplayArea& display)
{
    emit sig_Update_StashDisplay(display);
}

FlowGroup_State FlowGroup_Standard::get_RunDescribe()
{
    FlowGroup_State s = fgs_state;
    s.fgs_units_indexabs = get_subunit_indexabs();

    // The state word follows the operator's language like the unit's name.
    const QString language = inst_iface.language;
    FlowWork_DisplayArea d = unknownDisplay(language);
    const int node = s.fgs_runnode;
    if (node >= 0 && node < unit_list.size() && unit_list.at(node)) {
        FlowUnit_Base* unit = unit_list.at(node);
        const FlowWork_Receipt receipt = unit->get_UnitReceipt();
        d.area_text = TRANS_LANG(language, unit->get_user_describe());
        d.area_unitindex_abs = get_UiAbs_From_Rel(node);
        d.area_mode = fgs_state.fgs_runstate;
        d.area_workstate = receipt.rcpt_workstate;
        d.area_result = receipt.rcpt_result;
    }
    s.fgs_zrp_describe = d.Describe();
    s.fgs_zrp_flag = d.ZRP_Runstate();
    s.fgs_zrp_show_unitindex_abs = d.area_unitindex_abs;
    s.fgs_hold_reason = ng_stops.isEmpty() ? QString() : ng_stops.first().reason;
    return s;
}

int FlowGroup_Standard::get_RunningUnit_RemainTimems()
{
    const int node = fgs_state.fgs_runnode;
    if (node >= 0 && node < unit_list.size() && unit_list.at(node))
        return unit_list.at(node)->get_UnitReceipt().rcpt_remain_ms;
    return 0;
}

int FlowGroup_Standard::get_shownode()
{
    for (FlowUnit_Base* unit : unit_list) {
        if (!unit)
            continue;
        const FlowWork_Receipt receipt = unit->get_UnitReceipt();
        if (receipt.rcpt_workstate == FlowWorkState_Detected)
            return receipt.rcpt_detect_index;
    }
    return -1;
}

QJsonObject FlowGroup_Standard::get_FlowSerialize()
{
    QJsonArray units;
    for (FlowUnit_Base* unit : unit_list) {
        if (!unit)
            continue;
        QJsonObject obj = unit->get_FlowSerialize();
        obj.insert(QStringLiteral("groupindex"), group_index);
        units.append(obj);
    }
    QJsonObject out;
    out.insert(QStringLiteral("units"), units);
    return out;
}
