/*
 * Releases an alarm without a new inspection: the lambda given to clearOrDetect resets the run,
 * saves the picture as kind 4 and returns an OK unit with zero calculation time and count.
 */
#include "group/rpcwork_nocheck.h"

#include "group/workevent_passport.h"

RpcWork_NoCheck::RpcWork_NoCheck(const SRPC_WS_FormData& form, QObject* parent)
    : RpcWork_OperatorEvent(form, parent, QStringLiteral("RpcWork_NoCheck"), CondType_NoCheck)
{
    record().passes_unchecked = true;
}

SCollect_Unit RpcWork_NoCheck::conditionWork(GroupWorkServices* hub, const FlowUnit_Passport& passport,
                                             SCollect_Unit unit)
{
    const int step = passport.get_unit_state().fus_detect_index_abs;
    return clearOrDetect(hub, passport, get_interface().own_id, unit, [hub, step](SCollect_Unit cleared) {
        hub->ResetRun();
        hub->SaveImageFile(step, 4, QString());
        cleared.is_valid = true;
        // Overwrites the model field with 0, whereas the add-template event keeps the run state
        // there.
        cleared.detect_model = 0;
        cleared.detect = step;
        cleared.result = true;
        cleared.calculate_time = 0;
        cleared.calculate_times = 0;
        return cleared;
    });
}
