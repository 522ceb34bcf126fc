/*
 * Runs one detection or training pass on a camera and returns its unit. Main and sub cameras share
 * ownWork, which picks the work from the passport's run state; onSubWorking then adds retraining,
 * the shown step and the push of the result. The re-detect count and interval go through the same
 * clamps in the time limit and in the loop, so the two agree.
 */
#include "group/rpcwork_normaldetect.h"

#include "group/workevent_passport.h"

#include "foundation/logmanager.h"

#include <QDebug>
#include <QThread>

RpcWork_NormalDetect::RpcWork_NormalDetect(const SRPC_WS_FormData& form, QObject* parent)
    : RpcDistributed_Core(form, parent, limitFor(form))
{
    // A derived constructor runs later and may overwrite this name, as RpcWork_IOCatch does.
    setProperty("event_type", QStringLiteral("RpcWork_NormalDetect"));
}

int RpcWork_NormalDetect::clampedTimes(int times) { return qBound(0, times, 10); }
int RpcWork_NormalDetect::clampedInterval(int interval_ms) { return qBound(0, interval_ms, 1000); }

// Static because the constructor needs the limit for its base class, before this object exists.
// Three re-detects at 200 ms add 600 ms to the base limit; 50 at 5000 ms are clamped to 10 at 1000
// and add 10000 ms.
int RpcWork_NormalDetect::limitFor(const SRPC_WS_FormData& form)
{
    const FlowUnit_State us = passportOfForm(form).get_unit_state();
    return baseTimeoutMs() + clampedTimes(us.fus_redetect_times) * clampedInterval(us.fus_redetect_interval);
}

SCollect_Unit RpcWork_NormalDetect::onMainWorking() { return ownWork(); }

SCollect_Unit RpcWork_NormalDetect::ownWork()
{
    const FlowUnit_Passport passport = passportOfForm(formdata());
    const FlowGroup_State gs = passport.get_group_state();
    const FlowUnit_State us = passport.get_unit_state();
    const QString tag = QStringLiteral("<%1>:").arg(QStringLiteral("onMainWorking"));
    qInfo().noquote() << tag << "runstate/detect_index/condtype:" << gs.fgs_runstate << us.fus_detect_index_abs
                      << int(passport.condition.cond_type);
    const int n = clampedTimes(us.fus_redetect_times);
    const int t = clampedInterval(us.fus_redetect_interval);
    const int step = us.fus_detect_index_abs;

    SCollect_Unit unit;
    // Set before the service check, so even a unit returned without any work tells the run state.
    unit.detect_model = gs.fgs_runstate;
    GroupWorkServices* hub = services();
    if (!hub) {
        qCWarning(level_1).noquote() << tag << "no work services: NG" << formdata().uuid;
        return unit;
    }
    // A cycle begun while a stop holds the group (a manual catch aimed at
    // the stopped step) looks at a fresh frame as any other: its verdict is
    // that look's, and only an inspected pass of the stopped step releases
    // the stop. A unit left with its start values would be an NG that no
    // detection made, and the stop it named would offer the step's older
    // picture to addtemplate.
    if (gs.fgs_runstate == FlowRunState_Detect || gs.fgs_runstate == FlowRunState_NGStop) {
        hub->RunAlgorithm_New(step, unit);
        if (!unit.result) {
            // Adds up the time of all looks. If the looks report 40, 50 and 30 ms, the unit ends
            // with 120; the sleeps between them are not counted.
            int sum = unit.calculate_time;
            // Stops at the first OK. With n = 2 there are at most three looks, and the wait comes
            // before each repeat, so a first OK costs no delay.
            for (int i = 0; i < n && !unit.result; ++i) {
                QThread::msleep(static_cast<unsigned long>(t));
                hub->RunAlgorithm_New(step, unit);
                sum += unit.calculate_time;
                unit.calculate_time = sum;
            }
            // Reached with an NG only after every re-detect has failed, so a look that recovered
            // is not recorded as NG.
            if (!unit.result)
                hub->Update_MemNGLook(step);
        }
        qInfo().noquote() << tag << "save image before";
        // Saved once, after the last look: an NG that turned OK on a repeat is stored as kind 2,
        // not 3.
        hub->SaveImageFile(step, unit.result ? 2 : 3, passport.uuid);
        qInfo().noquote() << tag << "save image after";
    } else if (gs.fgs_runstate == FlowRunState_Sampling) {
        // While sampling, a camera not listed for training reports OK, so it does not hold the
        // group back with an NG.
        if (gs.fgs_remain_trains_cameras.contains(get_interface().own_id))
            hub->RunTrain_New(step, unit);
        else
            unit.result = true;
    } else {
        qCWarning(level_1).noquote() << tag << "run state" << gs.fgs_runstate
                                     << "is neither detection, sampling nor a stop: nothing run on detection"
                                     << step + 1 << formdata().uuid;
    }
    return unit;
}

SCollect_Unit RpcWork_NormalDetect::onSubWorking()
{
    const FlowUnit_Passport passport = passportOfForm(formdata());
    const SCollect_Unit unit = ownWork();
    GroupWorkServices* hub = services();
    if (!hub)
        return unit;
    // Repeats ownWork's training condition, so only a sub camera that has just trained retrains.
    if (unit.detect_model == FlowRunState_Sampling
        && passport.get_group_state().fgs_remain_trains_cameras.contains(get_interface().own_id))
        hub->RunTrain_Var(unit.detect);
    hub->setShownUnitIndex(passport.get_unit_state().fus_detect_index_abs);
    hub->async_back2longtcp_runresult(passport.uuid, true);
    return unit;
}
