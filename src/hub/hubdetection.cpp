// The hub's detection on the latest frame: the frame copy from the shared
// capture buffer, one detection step into a work event's result unit, and
// the training of a step's first template.
//
// A verdict is only ever OK for a step that exists, run on a frame the
// sensor took after the detection was asked for; anything else runs nothing
// and answers NG.
#include "hub/divuvarude.h"

#include "capture/aiqcontrol.h"
#include "flow/flowworkevent.h"
#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "hub/hubmanager.h"
#include "inspection/camera.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cameraimage.h"
#include "inspection/cammerrecongnize.h"
#include "inspection/cammersingleton.h"
#include "platform/media/capturebuffer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstring>

bool DiVuVarude::isDetectStep(int detect)
{
    return detect >= 0 && detect < gDNum && detect < CameraRecong::kSteps;
}

bool DiVuVarude::updateImageData(QString* why)
{
    QString reason;
    const bool copied = [&] {
        // Asked now: only a frame the sensor takes from here on shows the
        // mould as it is after the trigger.
        const uint64_t askedUs = platform::captureClockUs();
        if (!m_camera) {
            reason = QStringLiteral("no camera");
            return false;
        }
        CameraImage* image = m_camera->cameraImage();
        const int length = image->getImageDataLen();
        if (!pMutex || !image->rawBuffer() || image->rawBufferLength() < length) {
            qCWarning(level_1) << "[HUB] no frame-buffer lock or no raw buffer in the image store: no frame copied";
            reason = QStringLiteral("no frame buffer");
            return false;
        }
        {
            QMutexLocker lock(pMutex);
            if (!gImageThread || platform::captureBufferSize() != length) {
                lock.unlock();
                qCWarning(level_1) << "[HUB] capture buffer of" << platform::captureBufferSize()
                                   << "bytes, the frame has" << length << ": no frame copied";
                reason = QStringLiteral("no capture buffer of the frame's size");
                return false;
            }
            // In an outage with nothing written since it was found, a short
            // wait, so that a cycle's re-detections do not each wait in vain.
            const bool stillOut = m_frameOutage && platform::captureFrameCount() == m_outageFrameCount;
            const int waitMs = stillOut ? kOutageFrameWaitMs : kFreshFrameWaitMs;
            if (!platform::waitForCaptureFrameAfter(pMutex, askedUs, waitMs)) {
                const uint64_t last = platform::captureFrameTimeUs();
                m_outageFrameCount = platform::captureFrameCount();
                reason = last == 0 ? QStringLiteral("no frame captured since start, none within %1 ms").arg(waitMs)
                                   : QStringLiteral("the newest frame was taken %1 ms before it was asked for, "
                                                    "none within %2 ms after")
                                         .arg(qint64(askedUs - qMin(last, askedUs)) / 1000)
                                         .arg(waitMs);
                return false;
            }
            std::memcpy(image->rawBuffer(), gImageThread, size_t(length));
        }
        image->updateImageData();
        return true;
    }();
    if (why)
        *why = reason;
    if (copied && m_frameOutage) {
        m_frameOutage = false;
        qCInfo(level_1) << "[HUB] fresh frames again";
    }
    return copied;
}

void DiVuVarude::noFreshFrame(const char* operation, int detect, const QString& why)
{
    qCWarning(level_1).noquote() << QStringLiteral("<%1>:").arg(QLatin1String(operation))
                                 << "no fresh frame for detection" << detect << QStringLiteral("(%1):").arg(why)
                                 << "nothing run, judged NG";
    if (!m_frameOutage) {
        m_frameOutage = true;
        InsertRecord(tr("相机无新画面，检测判为NG"), QStringLiteral("system"));
    }
}

bool DiVuVarude::processParamsNotRead(int detect)
{
    if (!m_params || !m_params->notRead()) {
        m_paramsOutageSaid = false;
        return false;
    }
    // A camera without its regions judges NG itself and says why.
    if (m_camera && m_camera->parametersNotLoaded())
        return false;
    qCWarning(level_1).noquote() << "<RunAlgorithm_New>: detection" << detect
                                 << "not run: the process parameters could not be read from PARAM.db "
                                    "(parameters not loaded), judged NG";
    if (!m_paramsOutageSaid) {
        m_paramsOutageSaid = true;
        InsertRecord(tr("工艺参数未能从PARAM.db读取，检测判为NG"), QStringLiteral("system"));
    }
    return true;
}

void DiVuVarude::RunAlgorithm_New(int detect, SCollect_Unit& unit)
{
    unit.detect = detect;
    if (!isDetectStep(detect)) {
        qCWarning(level_1).noquote() << QStringLiteral("<%1>:").arg(QLatin1String("RunAlgorithm_New")) << "detection"
                                     << detect << "does not exist (" << gDNum << "steps): nothing run, judged NG";
        unit.is_valid = false;
        unit.result = false;
        unit.inspected = false;
        unit.calculate_time = 0;
        return;
    }
    // A detection of the step begins: whatever it ends with, the picture
    // of an earlier one is no longer the picture of its last detection, nor
    // is the cycle named for it.
    if (m_camera && m_camera->cameraImage())
        m_camera->cameraImage()->forgetLastPicture(detect);
    m_lastDetectionCycle[detect].clear();
    m_lastDetectionOk[detect] = false;
    m_lastDetectionInspected[detect] = false;
    if (processParamsNotRead(detect)) {
        unit.is_valid = false;
        unit.result = false;
        unit.inspected = false;
        unit.calculate_time = 0;
        return;
    }
    QString why;
    if (!updateImageData(&why)) {
        // A step that inspects nothing on this camera (untaught, or no spot
        // or flaw region) would inspect nothing on a fresh frame either: its
        // cycle is not inspected, as with one (the flow holds or names it as
        // such), never an NG verdict of a look it would not have made.
        if (m_camera && !m_camera->cameraRecong()->inspectsAnything(detect)) {
            qCWarning(level_1).noquote()
                << QStringLiteral("detection %1 not inspected: no fresh frame (%2), and it inspects nothing on this "
                                  "camera (untaught, or no spot or flaw region): no verdict")
                       .arg(detect + 1)
                       .arg(why);
            m_camera->setResult(true, QString(), false);
            unit.is_valid = true;
            unit.calculate_times += 1;
            unit.calculate_time = 0;
            unit.result = true;
            unit.inspected = false;
            m_lastDetectionOk[detect] = true;
            return;
        }
        noFreshFrame("RunAlgorithm_New", detect, why);
        unit.is_valid = false;
        unit.result = false;
        unit.inspected = false;
        unit.calculate_time = 0;
        return;
    }
    if (HubManager* manager = HubManager::instance())
        manager->post2app_main_snapshot(m_camera->cameraImage()->getWorkImage());

    QElapsedTimer timer;
    timer.start();
    m_camera->cameraRecong()->Run(detect);
    const int ms = int(timer.elapsed());

    unit.is_valid = true;
    unit.calculate_times += 1;
    unit.calculate_time = ms;
    unit.result = m_camera->getResult();
    m_lastDetectionOk[detect] = unit.result;
    unit.inspected = m_camera->inspectedAnything();
    m_lastDetectionInspected[detect] = unit.inspected;
    qCInfo(level_1).noquote() << QStringLiteral("<%1>:").arg(QLatin1String("RunAlgorithm_New"))
                              << "+ RunAlgorithm Finish" << "use_time_ms:" << ms;
}

void DiVuVarude::RunTrain_New(int detect, SCollect_Unit& unit)
{
    const QString where = QStringLiteral("<%1>:").arg(QLatin1String("RunTrain_New"));
    unit.detect = detect;
    if (!isDetectStep(detect)) {
        qCWarning(level_1).noquote() << where << "detection" << detect << "does not exist (" << gDNum
                                     << "steps): no template stored";
        unit.result = false;
        unit.calculate_time = 0;
        return;
    }
    // A sample is a new picture of the step: the picture of an earlier
    // detection belongs to another cycle, and a stop of this one has no
    // picture to add as a template.
    m_camera->cameraImage()->forgetLastPicture(detect);
    m_lastDetectionCycle[detect].clear();
    QElapsedTimer timer;
    timer.start();
    QString why;
    if (!updateImageData(&why)) {
        // The outage is said and recorded once; the sample waits for no
        // frame (its cycle is NG, the old templates stay).
        noFreshFrame("RunTrain_New", detect, why);
        unit.result = false;
        unit.calculate_time = 0;
        return;
    }
    CameraImage* image = m_camera->cameraImage();
    const bool untaught = image->onlyStandIn(detect);
    const bool saved = image->SaveReTrainImage(detect);
    const int ms = int(timer.elapsed());
    if (!saved) {
        qCWarning(level_1).noquote() << where << "the frame could not be stored as template of detection" << detect;
        sayTemplateNotStored(detect, TemplateStore::Sample, image->storeFailureFile(), image->storeFailureReason());
    } else {
        templateStored(detect, TemplateStore::Sample);
        // Its detectors judge by the sample from the next look on: the
        // preparation the flow asks for once the period has ended comes
        // seconds later, and a mould opening meanwhile would be judged by
        // the templates the sample replaced.
        m_camera->cameraRecong()->preprocessor(detect);
        qCInfo(level_1).noquote() << where << "detection" << detect + 1 << "prepared on its sample";
        // It replaced the stand-in: the step is taught and inspects from
        // now on (its detectors are prepared on it after the sample).
        if (untaught)
            m_camera->warnStepsWithoutInspection();
    }
    // A sample is no look: it passes when its picture was stored. The
    // camera's verdict is that of the last look, maybe another step's NG,
    // which would hold the machine as an NG nothing found.
    unit.result = saved;
    unit.inspected = false;  // a sample is taken, nothing is inspected
    unit.calculate_time = ms;
    qCInfo(level_1).noquote() << where << "RunTrain Finish" << "use_time_ms:" << ms;
}

void DiVuVarude::RunTrain_Var(int detect)
{
    if (!isDetectStep(detect)) {
        qCWarning(level_1) << "[HUB] RunTrain_Var: detection" << detect << "does not exist, nothing retrained";
        return;
    }
    m_camera->cameraRecong()->preprocessor(detect);
    qCInfo(level_1) << "[HUB] detection" << detect + 1 << "prepared again from its templates";
}

void DiVuVarude::Update_MemNGLook(int detect)
{
    if (!isDetectStep(detect))
        return;
    QMutexLocker lock(&m_ngMutex);
    m_camera->cameraImage()->addNGImage(detect);
}
