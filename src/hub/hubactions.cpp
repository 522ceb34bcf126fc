// The operator's actions through the hub: templates, regions, camera
// parameters, the start and stop of the work, and the reaction to a work
// event that lost the group's data.
#include "hub/divuvarude.h"

#include "flow/product_interface.h"
#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/hubmanager.h"
#include "inspection/camera.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cameraimage.h"
#include "inspection/cammerrecongnize.h"
#include "inspection/cammersingleton.h"
#include "io/frameio.h"

#include <QDebug>
#include <QMutexLocker>
#include <QVector>

namespace {

bool refuseStep(const char* operation, int detect)
{
    if (DiVuVarude::isDetectStep(detect))
        return false;
    qCWarning(level_1) << "[HUB]" << operation << ": detection" << detect << "does not exist, nothing done";
    return true;
}

void setOutputActive(int index)
{
    if (FrameIO* io = g_FrameIO.data())
        io->IOSetOut(QStringLiteral(__FILE__), __LINE__, index, 1);
}

QString_TL storeName(DiVuVarude::TemplateStore kind)
{
    switch (kind) {
    case DiVuVarude::TemplateStore::Sample:
        return QString_TL(QStringLiteral("取样"), QStringLiteral("the sample"));
    case DiVuVarude::TemplateStore::Added:
        return QString_TL(QStringLiteral("添加的模板"), QStringLiteral("the added template"));
    case DiVuVarude::TemplateStore::FromNg:
        break;
    }
    return QString_TL(QStringLiteral("从NG图添加的模板"), QStringLiteral("the template from an NG picture"));
}

bool templateNotStoredInForce()
{
    return ZRC_WorkInformation_Manager::getInstance()->get_working_info().tipsInForce().contains(
        ZRC_WarnTip_TemplateNotStored);
}

}  // namespace

void DiVuVarude::sayTemplateNotStored(int detect, TemplateStore kind, const QString& file, const QString& why)
{
    const QString what = TRANS_LANG(QStringLiteral("en-US"), storeName(kind));
    const QString where = file.isEmpty() ? QString() : QStringLiteral(" %1").arg(file);
    qCWarning(level_1).noquote() << QStringLiteral("[HUB] detection %1: %2 was not stored:%3 (%4); the old templates "
                                                   "stay in force")
                                        .arg(detect + 1)
                                        .arg(what, where, why);
    {
        // A warning cleared by the operator is not named again.
        const bool inForce = templateNotStoredInForce();
        QMutexLocker lock(&m_notStoredMutex);
        if (!inForce)
            m_notStored.clear();
        for (int i = m_notStored.size() - 1; i >= 0; --i) {
            if (m_notStored[i].detect == detect && m_notStored[i].kind == kind)
                m_notStored.removeAt(i);
        }
        m_notStored.append(NotStored{detect, kind, file, why});
    }
    ZRC_WorkInformation_Manager::getInstance()->update_working_info(
        [](ZRC_WorkInfos& w) { w.raiseTip(ZRC_WarnTip_TemplateNotStored); });
    InsertRecord(tr("模板未能保存：检测%1的%2%3（%4），原模板仍在使用")
                     .arg(detect + 1)
                     .arg(TRANS_LANG(g_Language, storeName(kind)), where, why),
                 QStringLiteral("system"));
}

void DiVuVarude::templateStored(int detect, TemplateStore kind)
{
    bool emptied = false;
    {
        QMutexLocker lock(&m_notStoredMutex);
        if (m_notStored.isEmpty())
            return;
        for (int i = m_notStored.size() - 1; i >= 0; --i) {
            if (m_notStored[i].detect == detect && m_notStored[i].kind == kind)
                m_notStored.removeAt(i);
        }
        emptied = m_notStored.isEmpty();
    }
    if (emptied)
        ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_TemplateNotStored);
}

QStringList DiVuVarude::templatesNotStored() const
{
    if (!templateNotStoredInForce())
        return {};
    QStringList out;
    QMutexLocker lock(&m_notStoredMutex);
    for (const NotStored& n : m_notStored) {
        const QString en = QStringLiteral("detection %1, %2%3 (%4)")
                               .arg(n.detect + 1)
                               .arg(TRANS_LANG(QStringLiteral("en-US"), storeName(n.kind)),
                                    n.file.isEmpty() ? QString() : QStringLiteral(": ") + n.file, n.why);
        const QString zh = QStringLiteral("检测%1的%2%3（%4）")
                               .arg(n.detect + 1)
                               .arg(TRANS_LANG(QStringLiteral("zh-CN"), storeName(n.kind)),
                                    n.file.isEmpty() ? QString() : QStringLiteral("：") + n.file, n.why);
        out << TRANS_LANG(g_Language, QString_TL(zh, en));
    }
    return out;
}

QString DiVuVarude::templatePictureMissing(int detect) const
{
    if (!isDetectStep(detect))
        return QStringLiteral("detection step %1 does not exist").arg(detect);
    if (!m_camera || !m_camera->cameraImage())
        return QStringLiteral("the camera has no image store");
    const QString refusal = m_camera->cameraImage()->lastPictureRefusal(detect);
    if (!refusal.isEmpty())
        return refusal;
    // A picture kept from a detection that no region judged (the step had
    // no spot or flaw region then) was never looked at: taught as a
    // template, it would pass whatever it shows.
    if (!m_lastDetectionInspected[detect])
        return QStringLiteral("no spot or flaw region judged the picture of the last detection of step %1: "
                              "it was taken, not inspected")
            .arg(detect + 1);
    return refusal;
}

bool DiVuVarude::AddTemplate(int detect)
{
    if (refuseStep("AddTemplate", detect))
        return false;
    // The picture taken is the step's last detection (after an NG, the NG
    // picture with whatever lay in the mould), not a new frame; a step
    // without one, or with one that shows no scene, takes nothing.
    const QString missing = templatePictureMissing(detect);
    if (!missing.isEmpty()) {
        qCWarning(level_1).noquote() << QStringLiteral("[HUB] AddTemplate: no template added to detection %1: %2; "
                                                       "nothing stored")
                                            .arg(detect + 1)
                                            .arg(missing);
        return false;
    }
    // Named for the detection that took the picture, whatever the camera's
    // result has been reset to since.
    const QString cycle = m_lastDetectionCycle[detect].isEmpty() ? QStringLiteral("unknown")
                                                                  : m_lastDetectionCycle[detect];
    const QString verdict = m_lastDetectionOk[detect] ? QStringLiteral("OK") : QStringLiteral("NG");
    CameraImage* image = m_camera->cameraImage();
    const bool untaught = image->onlyStandIn(detect);
    if (!image->addTemplate(detect)) {
        qCWarning(level_1) << "[HUB] AddTemplate: no template added to detection" << detect;
        sayTemplateNotStored(detect, TemplateStore::Added, image->storeFailureFile(), image->storeFailureReason());
        return true;
    }
    templateStored(detect, TemplateStore::Added);
    qCWarning(level_1).noquote() << QStringLiteral("[HUB] detection %1: the picture of its last detection (cycle %2, "
                                                   "judged %3) was added as a template")
                                        .arg(detect + 1)
                                        .arg(cycle, verdict);
    InsertRecord(tr("添加了一张模板"), QStringLiteral("operate"));
    m_camera->cameraRecong()->preprocessor(detect);
    m_templateAdded[detect] = true;
    // It replaced the stand-in: the step is taught and inspects from now on.
    if (untaught)
        m_camera->warnStepsWithoutInspection();
    return true;
}

bool DiVuVarude::AddTemplateFromNG(int detect, int ngIndex, QString* why)
{
    const auto refused = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (refuseStep("AddTemplateFromNG", detect))
        return refused(QStringLiteral("detection step %1 does not exist").arg(detect));
    CameraImage* image = m_camera->cameraImage();
    // Over the stand-in it needs no room beside the master: it replaces it.
    const bool untaught = image->onlyStandIn(detect);
    if (!untaught && (!m_params || m_params->h_temp_count < 2)) {
        qInfo() << "[HUB] AddTemplateFromNG: h_temp_count below 2, no template added";
        return refused(QStringLiteral("\"h_temp_count\" below 2 leaves no room beside the master"));
    }
    if (!image->addTemplateFromNG(detect, ngIndex)) {
        const QString reason = !image->storeFailureReason().isEmpty()
                                   ? image->storeFailureReason()
                                   : QStringLiteral("the step keeps no NG picture %1").arg(ngIndex);
        qCWarning(level_1).noquote() << QStringLiteral("[HUB] AddTemplateFromNG: NG image %1 of detection %2 not "
                                                       "added as a template: %3")
                                            .arg(ngIndex)
                                            .arg(detect + 1)
                                            .arg(reason);
        refused(reason);
        // A file that could not be written (or cleared to make room) is
        // said where the operator looks; a picture that does not exist is
        // the request's fault, refused to it.
        if (!image->storeFailureFile().isEmpty())
            sayTemplateNotStored(detect, TemplateStore::FromNg, image->storeFailureFile(), image->storeFailureReason());
        return false;
    }
    templateStored(detect, TemplateStore::FromNg);
    if (untaught) {
        // It replaced the stand-in, which the detectors were prepared on:
        // prepared now, so that nothing is ever judged with the stand-in.
        // The step judged nothing before, so no verdict changes under way.
        m_camera->cameraRecong()->preprocessor(detect);
        m_camera->warnStepsWithoutInspection();
        qCWarning(level_1).noquote() << QStringLiteral("[HUB] detection %1: NG picture %2 replaced the generated "
                                                       "stand-in as template template00.bmp; the detection is "
                                                       "inspected from now on")
                                            .arg(detect + 1)
                                            .arg(ngIndex);
        return true;
    }
    // Not prepared now: the detectors take it when the region editing ends
    // or they are initialised again. Until then the step judges as before,
    // and a part that was NG stays NG.
    m_camera->setRegionsChanged();
    const QStringList names = m_camera->cameraImage()->getTemplateNamelist(detect);
    qCWarning(level_1).noquote() << QStringLiteral("[HUB] detection %1: NG picture %2 added as template %3; it comes "
                                                   "into force at the next finish_roiset or re-initialisation of the "
                                                   "detectors, until then detection %1 keeps its verdicts")
                                        .arg(detect + 1)
                                        .arg(ngIndex)
                                        .arg(names.isEmpty() ? QString() : names.last());
    return true;
}

void DiVuVarude::SlotTempDeleteAll(QList<int> detects)
{
    CameraImage* image = m_camera->cameraImage();
    for (int k = 0; k < gDNum && k < CameraRecong::kSteps; ++k) {
        if (!detects.contains(k))
            continue;
        // The step's first template stays until the sample is written over
        // it: should the sample never come (the work stopped, the flow
        // rebuilt), the step goes on comparing with the master it was taught
        // on, never with a picture taken later (a part's NG picture among
        // them). Every other template goes now.
        const QStringList names = image->getTemplateNamelist(k);
        QStringList deleted;
        QStringList kept;
        for (const QString& name : names.mid(1)) {
            if (image->deleteTemplate(k, name))
                deleted << name;
            else
                kept << name;
        }
        image->updateCurTemplateName(QStringLiteral("template00.bmp"));
        if (!deleted.isEmpty()) {
            qCWarning(level_1).noquote() << QStringLiteral("[HUB] resample: detection %1: templates %2 deleted; %3 stays "
                                                           "until the sample replaces it")
                                                .arg(k + 1)
                                                .arg(deleted.join(QStringLiteral(", ")), names.value(0));
            InsertRecord(tr("删除了所有模板") + tr("：检测%1的%2，主模板%3由取样替换")
                                                 .arg(k + 1)
                                                 .arg(deleted.join(QStringLiteral(", ")), names.value(0)),
                         QStringLiteral("operate"));
        } else if (kept.isEmpty()) {
            qCInfo(level_1).noquote() << (names.isEmpty() ? QStringLiteral("[HUB] resample: detection %1 has no "
                                                                           "template, nothing deleted")
                                                                .arg(k + 1)
                                                          : QStringLiteral("[HUB] resample: detection %1 has no "
                                                                           "template but %2, nothing deleted; the "
                                                                           "sample replaces it")
                                                                .arg(k + 1)
                                                                .arg(names.first()));
        }
        if (!kept.isEmpty()) {
            qCWarning(level_1).noquote() << QStringLiteral("[HUB] resample: detection %1: templates %2 could not be "
                                                           "deleted and stay in force")
                                                .arg(k + 1)
                                                .arg(kept.join(QStringLiteral(", ")));
            InsertRecord(tr("检测%1的模板%2未能删除，仍在使用").arg(k + 1).arg(kept.join(QStringLiteral(", "))),
                         QStringLiteral("operate"));
        }
        // The detectors learnt from the templates just deleted: the next
        // detection compares with what is left.
        if (!deleted.isEmpty())
            RunTrain_Var(k);
    }
}

void DiVuVarude::SlotTempDeleteCur(int detect, QString name)
{
    if (refuseStep("SlotTempDeleteCur", detect))
        return;
    CameraImage* image = m_camera->cameraImage();
    if (!image->deleteTemplate(detect, name)) {
        qCWarning(level_1).noquote() << "[HUB] SlotTempDeleteCur: template" << name << "of detection" << detect + 1
                                     << "not deleted (the line before says why)";
        return;
    }
    // The name deleted (not the one last shown): the record says what went.
    InsertRecord(tr("删除模板%1 ").arg(name), QStringLiteral("operate"));
    // A template the operator removed must not go on passing parts: the
    // detectors are prepared again from the templates left, before the next
    // detection of the step.
    RunTrain_Var(detect);
}

void DiVuVarude::SlotDeleteAllROI(int detect)
{
    if (refuseStep("SlotDeleteAllROI", detect))
        return;
    if (!m_camera->cameraSingleton()->releaseROI(detect))
        qCWarning(level_1) << "[HUB] SlotDeleteAllROI: the regions of detection" << detect << "were not removed";
    else
        m_camera->warnStepsWithoutInspection();
}

QJsonArray DiVuVarude::roisResult(int detect)
{
    QJsonArray out;
    if (!refuseStep("roisResult", detect))
        m_camera->cameraSingleton()->roisResult(detect, out);
    return out;
}

void DiVuVarude::reload_CameraImages()
{
    CameraImage* image = m_camera->cameraImage();
    const auto templatesOf = [image](int d) {
        return image->getTemplateNamelist(d) + image->getTemplateTimelist(d);
    };
    QVector<QStringList> before;
    for (int d = 0; d < gDNum && d < CameraRecong::kSteps; ++d)
        before << templatesOf(d);
    QMutexLocker lock(&m_ngMutex);
    image->reload_Dynamic_ImageSpace();
    lock.unlock();
    // A template the reload dropped (a lower "h_temp_count" deletes the
    // oldest) must not go on passing parts: the detectors of a step whose
    // templates changed are prepared again from those left.
    for (int d = 0; d < before.size(); ++d) {
        if (templatesOf(d) != before.at(d))
            RunTrain_Var(d);
    }
    sayTemplateLosses();
    // A build of the flow set the steps in use: which of them inspect
    // nothing is said now.
    m_camera->warnStepsWithoutInspection();
}

void DiVuVarude::ResetRun()
{
    m_camera->setResult(true);
    m_camera->cameraSingleton()->resetROIs();
}

void DiVuVarude::ResetCameraParam(const QString& arg)
{
    m_camera->cameraSingleton()->ResetCameraParam();
    m_camera->setParam();
    if (HubManager* manager = HubManager::instance())
        manager->async_back2longtcp_defaultparam(arg);
    else
        qInfo() << "[HUB] ResetCameraParam: no manager to push the camera parameters to";
}

void DiVuVarude::startStop(int state)
{
    HubFlow* flow = HubManager::instance() ? HubManager::instance()->flowManager() : nullptr;
    FrameIO* io = g_FrameIO.data();
    if (state == 0 || state == 1) {
        if (flow)
            flow->setStartOrStop(state == 0);
        else
            qCWarning(level_1) << "[HUB] startStop" << state << ": no flow manager to start or stop";
        // Stopping detection frees the machine (the operator's explicit
        // stop), but for what the stop of work holds: latched first, so
        // that it never passes through its rest level, and kept by the
        // release (a stop while work is stopped keeps the first stop's
        // hold). Starting again leaves a stop that holds the machine
        // holding, and rests what the stop of work held only with the
        // mould closed.
        if (io && state == 1) {
            holdForStopOfWork(io);
            io->IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::StopDetection, QStringLiteral("setstatus \"stop\"")));
        } else if (io && flow)
            flow->settleOutputsOnWorkStart(QStringLiteral("setstatus \"start\""));
        else if (io)
            io->IOSetOut_ResetAllKeep(QStringLiteral("setstatus \"start\""));
        else
            qCWarning(level_1) << "[HUB] startStop" << state << ": no IO frame, outputs untouched";
    }
    if (m_params && state == 0) {
        if (m_params->i_isCloseCut)
            setOutputActive(1);
        if (m_params->i_isClosePulse)
            setOutputActive(0);
        if (m_params->i_isThimblePulse)
            setOutputActive(1);
    }
    ResetRun();
}

void DiVuVarude::holdForStopOfWork(FrameIO* io)
{
    // Held by the stop of work, latched: only a start of work that finds
    // the mould closed, an inspection or the operator rests them.
    QList<int> held;
    if (m_params && m_params->i_isCloseAllow)
        held << 0;
    if (m_params && m_params->i_isCloseAllow_thimeble)
        held << 1;
    if (!held.isEmpty())
        io->IOSetOut_StopOfWork(held, QStringLiteral("setstatus \"stop\" with \"i_isCloseAllow\""));
}

void DiVuVarude::handlingOfExceptionalEvent()
{
    if (!ZRC_WorkInformation_Manager::getInstance()->IsMainCamera())
        return;
    qCWarning(level_1) << "do handlingOfExceptionalEvent";
    Product_Interface* product = HubManager::instance() ? HubManager::instance()->productInterface() : nullptr;
    if (product)
        product->detect_exception.store(1);
    else
        qCWarning(level_1) << "[HUB] no product interface: the data-lost flag cannot be set";
    setOutputActive(0);
    setOutputActive(2);
    qCWarning(level_1).noquote() << "[HUB] data lost: every detection stops the machine until the operator releases it"
                                 << "with" << holdReleaseRoutes(true, true).join(QStringLiteral(" or "));
    // A re-sample still waiting would take its samples under this stop,
    // and the forced restore would then free the mould they came from.
    if (HubFlow* flow = HubManager::instance() ? HubManager::instance()->flowManager() : nullptr)
        flow->dropWaitingSamples(QStringLiteral("the data-lost stop holds the machine"));
}
