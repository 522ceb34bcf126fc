/*
 * Carries the manager's product work to two places: work events and quick meets go to m_reactor,
 * most other calls to the hub behind gpWin. That pointer is read afresh on each call, so a hub
 * that appears later is picked up without rewiring. The step count goes straight to the global
 * gDNum and needs no hub.
 */
#include "manager/programworkservices.h"

#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "group/rpcdistributed_reactor.h"
#include "hub/divuvarude.h"
#include "inspection/camerastoreservices.h"

#include <QDebug>

namespace {
// Returns null after the warning, so callers must test the result; what names the skipped action
// in the log.
DiVuVarude* hub(const char* what)
{
    if (!gpWin)
        qCWarning(level_1) << "[Manager]" << what << ": no hub yet, nothing done";
    return gpWin;
}
}  // namespace

QVariantMap ProgramWorkServices::activateWorkEvent(const QString& topic, const QString& uuid, const QVariantMap& datas)
{
    SRPC_WS_FormData form;
    form.valid = true;
    form.topic = topic;
    form.uuid = uuid;
    form.device_id = ZRC_WorkInformation_Manager::getInstance()->get_deviceid();
    form.datas = datas;
    return m_reactor->activate_workevent(form);
}

void ProgramWorkServices::sendQuickMeet(const QString& topic, const QVariantMap& datas)
{
    m_reactor->send_quickmeet(topic, datas);
}

void ProgramWorkServices::handlingOfExceptionalEvent()
{
    if (DiVuVarude* h = hub("data-lost alarm"))
        h->handlingOfExceptionalEvent();
}

void ProgramWorkServices::SaveImageFile(int detect, int kind, const QString& text)
{
    if (DiVuVarude* h = hub("alarm picture"))
        h->SaveImageFile(detect, kind, text);
}

void ProgramWorkServices::RunTrain_Var(int detect)
{
    if (DiVuVarude* h = hub("retraining"))
        h->RunTrain_Var(detect);
}

void ProgramWorkServices::reloadCameraImages()
{
    if (DiVuVarude* h = hub("camera images reload"))
        h->reload_CameraImages();
}

QJsonObject ProgramWorkServices::processParams() const
{
    // Stays an empty object when there is no hub to fill it.
    QJsonObject out;
    if (DiVuVarude* h = hub("process parameters"))
        h->GetParams(out);
    return out;
}

void ProgramWorkServices::setDetectStepCount(int count)
{
    gDNum = count;
}

QString ProgramWorkServices::templatePictureMissing(int detect) const
{
    // Tested directly because an empty answer raises no objection: without a hub the caller must
    // get a reason.
    if (!gpWin)
        return QStringLiteral("the camera program is not ready");
    return gpWin->templatePictureMissing(detect);
}
