/*
 * Carries out the operator's "add template" on one camera. The unit starts with the group's run
 * state, conditionWork fills in the verdict, and afterSubWork reads the run state back to decide
 * on retraining. The state must therefore survive in the unit from the first step to the last.
 */
#include "group/rpcwork_addtemplate.h"

#include "group/workevent_passport.h"

#include "foundation/logmanager.h"

#include <QDebug>

RpcWork_AddTemplate::RpcWork_AddTemplate(const SRPC_WS_FormData& form, QObject* parent)
    : RpcWork_OperatorEvent(form, parent, QStringLiteral("RpcWork_AddTemplate"), CondType_AddTemplate)
{
    record().passes_unchecked = true;
}

SCollect_Unit RpcWork_AddTemplate::firstUnit(const FlowUnit_Passport& passport) const
{
    SCollect_Unit unit;
    unit.detect_model = passport.get_group_state().fgs_runstate;
    return unit;
}

SCollect_Unit RpcWork_AddTemplate::conditionWork(GroupWorkServices* hub, const FlowUnit_Passport& passport,
                                                 SCollect_Unit unit)
{
    const int step = passport.get_unit_state().fus_detect_index_abs;
    return clearOrDetect(hub, passport, get_interface().own_id, unit, [hub, step](SCollect_Unit cleared) {
        // The count is tested first, so with h_temp_count 1 AddTemplate is not called and the
        // camera is cleared as OK. With 3, a failing AddTemplate returns an NG unit before
        // ResetRun, so neither the reset nor the kind 5 picture happens.
        if (hub->h_temp_count() > 1 && !hub->AddTemplate(step)) {
            // No picture of the step's own to take, or one that shows no
            // scene: the camera has passed nothing, so the mould it holds
            // stays NG and the stop stays.
            qCWarning(level_1).noquote()
                << QStringLiteral("<RpcWork_AddTemplate>: detection %1 has no picture of its last detection in this "
                                  "run on this camera that may become a template (the hub's line before says why): "
                                  "no template added, judged NG, the stop stays (released by redetect or "
                                  "noactionmold)")
                       .arg(step + 1);
            cleared.is_valid = true;
            cleared.detect = step;
            cleared.result = false;
            cleared.calculate_time = 0;
            return cleared;
        }
        hub->ResetRun();
        cleared.is_valid = true;
        cleared.detect = step;
        cleared.result = true;
        cleared.calculate_time = 0;
        hub->SaveImageFile(step, 5, QString());
        return cleared;
    });
}

void RpcWork_AddTemplate::afterSubWork(GroupWorkServices* hub, const SCollect_Unit& unit)
{
    // Relies on firstUnit having stored the run state in detect_model; outside sampling nothing is
    // retrained.
    if (unit.detect_model == FlowRunState_Sampling)
        hub->RunTrain_Var(unit.detect);
}
