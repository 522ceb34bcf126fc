/*
 * Deletes this camera's templates for the steps named in the request's passport, if the request
 * and the camera's training state call for it; each path returns an empty unit.
 */
#include "group/rpcwork_resample.h"

#include "group/workevent_passport.h"

#include "foundation/logmanager.h"

#include <QDebug>

RpcWork_Resample::RpcWork_Resample(const SRPC_WS_FormData& form, QObject* parent)
    : RpcDistributed_Core(form, parent)
{
    setProperty("event_type", QStringLiteral("RpcWork_Resample"));
}

SCollect_Unit RpcWork_Resample::onMainWorking()
{
    const FlowUnit_Passport passport = passportOfForm(formdata());
    const FlowGroup_State gs = passport.get_group_state();
    GroupWorkServices* hub = services();
    // All must hold: a hub, a resample order, its delete flag, and this camera's id among those
    // still to train; otherwise nothing is deleted.
    if (!hub || passport.condition.cond_type != CondType_Resample || !passport.condition.cond_resample_rm_oldtemp
        || !gs.fgs_remain_trains_cameras.contains(get_interface().own_id))
        return SCollect_Unit();
    if (gs.fgs_units_indexabs.isEmpty()) {
        // Nothing to act on: said, and nothing recorded as deleted.
        qCWarning(level_1).noquote() << "[WorkEvent] resample" << passport.uuid
                                     << ": the passport names no step to sample, no template deleted";
        return SCollect_Unit();
    }
    hub->SlotTempDeleteAll(gs.fgs_units_indexabs);
    return SCollect_Unit();
}
