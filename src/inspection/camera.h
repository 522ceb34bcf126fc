#pragma once
// The camera facade: the one object through which the camera program reaches
// a camera's inspection state. It owns the camera's parameter store
// (CameraSingleton), image store (CameraImage) and detection sequencer
// (CameraRecong), pushes the image parameters to the image signal processor
// (gAiqControl), applies the operator application's region edits, and is
// what the camera's regions read their templates, run image and ignore mask
// through (RoiCameraAccess).
//
// Construction loads the parameters and regions from PARAM.db (through the
// hub's "dbIn" connection), then the buffers and templates, then builds the
// sequencer and pushes the image parameters; the parameters come first since
// the colour mode sizes the image buffers.
//
// A region edit: any number of trial runs (modifySingleROI, nothing stored),
// then either a new region set (modifySingleton: one "operate" record per
// change; stored and re-initialised only when something changed) or the end
// of editing (finishRoiset: re-initialises only when a template was added
// from an NG image meanwhile, see setRegionsChanged).
//
// No thread and no lock of its own: the hub and the HTTP handlers serialise
// their calls into one camera. setRegionsChanged may come from any thread.
#include "inspection/roicameraaccess.h"
#include "inspection/roisteps.h"

#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>

#include <opencv2/core.hpp>

class CameraImage;
class CameraRecong;
class CameraSingleton;

class Camera : public RoiCameraAccess {
public:
    Camera();
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Pushes the stored image parameters to the ISP, in this order: manual
    // exposure ("gain", "exposure" / 1000 s), sharpness, gamma, contrast
    // ("trueness"), mirror ("c_flipverical" to the left-right mirror,
    // "c_filphorizontal" to the up-down flip). Nothing happens while the ISP
    // does not run or does not exist.
    void setParam();
    // setParam; 0.
    int startPlay();
    int open() { return 0; }
    int stopPlay() { return 0; }
    int softwareTrig() { return 0; }
    void setAcquisitionMode(int /*mode*/) {}

    // Every region of every step as stored.
    QJsonArray getallROIs() const;
    // Trial run of one edited region: mask becomes a frame-size zero image
    // with the region's preview drawn into it; the region's "template" is
    // the template of its step to preview on ("template00.bmp" when missing
    // or not one of the step's templates). result gets "func_results": [0].
    void modifySingleROI(QJsonObject roi, cv::Mat& mask, QJsonObject& result);
    // Why a trial of one edited region is refused, empty when it is not: the
    // region or one of its "ignore_rois" is refused by RegionForm, a flaw
    // filter size lies outside 1 ... 100, or the region could never answer
    // NG with those ignore regions (CameraRecong::unreachableInEdit).
    QString trialFault(const QJsonObject& roi) const;
    // Applies a whole new region set (see above); the one path by which a
    // region set is applied. With "s_with_moulding_product" and
    // "s_action_productdetect" set, step 0's regions are copied onto step 1.
    // False, logged and with the reason in *reason, when the set was refused
    // or could not be saved; true when it was applied or nothing changed.
    // The set is stored before it is put in force: one that PARAM.db does
    // not take (read-only, full, held by another writer beyond the store's
    // bounded wait) leaves the regions in force, the sequencer and PARAM.db
    // as they were, and records no change.
    // Refused: the store did not load; a flaw region's filter size lies
    // outside 1 ... 100; the set would change a step at or beyond gDNum (an
    // unchanged resend of what is stored there is accepted); a region whose
    // shape or detector this program does not know; a spot or flaw region
    // whose shape has no pixel (a ring whose inner radius is not below its
    // outer one); an element that RegionForm refuses (unknown "roi_type" or
    // "func_type", "roi_infos" that are not whole numbers of its shape, a
    // "detect_index" that is no step number); a spot or flaw region that
    // could never answer NG (CameraRecong::unreachableInEdit). While a row
    // that was not a JSON object is kept aside, a set that passes is applied
    // and saved even when it equals the (empty) defaults.
    // Also refused: a set that changes the regions of a step taught with a
    // template of its own so that its spot and flaw regions cover an area
    // where the step's master template shows no scene (blindRegions):
    // regions over a blank template would pass what they are meant to see.
    bool modifySingleton(QJsonArray rois, QString* reason = nullptr);
    // Why such a set is refused, naming the step, the master and what the
    // measure found; empty when no step of it looks where its master shows
    // nothing. A step whose templates are the stand-in alone takes any
    // regions (it stays untaught until a template is taken where they look).
    QString blindRegions(const RoiSteps& newSet) const;
    // Copies step 0's regions onto step 1, stores them and rebuilds step 1.
    // When PARAM.db does not take the copy, step 1 keeps its regions (false,
    // the reason in *error).
    bool CopyPara(QString* error = nullptr);
    // Logs (level_1) each enabled step in use whose runs inspect nothing
    // (CameraRecong::inspectsAnything) and keeps them as
    // stepsWithoutInspection: when they differ from the last count, one
    // level_1 line and one "system" record name them (or the line says that
    // none is left; the untaught ones have a record of their own). Called
    // too after the first template taken for an untaught step. Then takes stock of the regions that can no longer pass
    // (regionsThatCannotPass): when they differ from the last count, one
    // level_1 line names them (or says that none is left); the run state
    // shows them as ZRC_WarnTip_RegionsCannotPass. Called after each edit of
    // the regions, each change of the process parameters and each build of
    // the flow (which sets the steps in use); at construction, before any
    // flow, only the log lines and the regions that cannot pass.
    void warnStepsWithoutInspection();
    // The enabled steps in use (as the last warnStepsWithoutInspection
    // counted them) that have no spot or flaw region on this camera, or are
    // untaught: their openings are not inspected here. Callable from any
    // thread.
    QList<int> stepsWithoutInspection() const;
    // Those of them that have such regions but no template taken, only the
    // generated stand-in (CameraRecong::untaught); one "system" record names
    // each step when it becomes one. Callable from any thread.
    QList<int> untaughtSteps() const;
    // The regions of the enabled steps in use that can no longer pass: with
    // the process parameters in force (a larger "s_alarmareas", say, which
    // is taken without a range check) they could never answer NG, so every
    // cycle judges them NG (CameraRecong::unreachableRegions). One text per
    // region naming it and why, as counted by the last
    // warnStepsWithoutInspection; empty when every region can pass.
    // Callable from any thread.
    QStringList regionsThatCannotPass() const;
    // Whether the parameter store did not load, so that every detection is
    // judged NG until a region set is applied. Callable from any thread.
    bool parametersNotLoaded() const { return m_notLoaded.load(); }
    // Whether the regions could not be read because PARAM.db could not be
    // (CameraSingleton::rowUnread): reading them again later may succeed.
    bool regionsUnread() const;
    // Loads the stored regions again after PARAM.db could not give them:
    // true when they are in force now (logged, recorded, the warning
    // cleared, the sequencer rebuilt). Touches no output: a stop that holds
    // the machine stays until an inspection or the operator releases it.
    bool readRegionsAgain();
    // Rebuilds and prepares the sequencer for steps 0 ... gDNum - 1.
    void InitCameraRecongnize();
    // Re-initialises when setRegionsChanged was called since the last time.
    void finishRoiset();
    // Flags that the regions' templates changed (the hub calls it after
    // adding a template from an NG image); finishRoiset acts on it.
    void setRegionsChanged() { m_regionsChanged.store(true); }
    // Hands the step's snapshot, mask and regions to the alarm-image writer.
    void SaveImageMem(int detect, bool ng);

    // Verdict of the last detection step run (true = OK), set by the
    // sequencer, and why it is NG (empty for OK): the result text of the
    // first region that failed, or why the step could not be inspected.
    // `inspected`: the run ran a spot or flaw region with a detector (an OK
    // without one inspected nothing; see CameraRecong::Run).
    bool getResult() const { return m_result; }
    QString resultReason() const { return m_resultReason; }
    bool inspectedAnything() const { return m_inspected; }
    void setResult(bool ok, const QString& reason = QString(), bool inspected = false)
    {
        m_result = ok;
        m_resultReason = ok ? QString() : reason;
        m_inspected = inspected;
    }
    int cameraIndex() const { return m_cameraIndex; }

    CameraImage* cameraImage() const { return m_image.get(); }
    CameraSingleton* cameraSingleton() const { return m_singleton.get(); }
    CameraRecong* cameraRecong() const { return m_recong.get(); }

    // RoiCameraAccess
    cv::Mat ignoreMask(int detect) override;
    cv::Mat currentTemplate(int detect) override;
    cv::Mat templateImage(int detect, int index) override;
    cv::Mat firstTemplate(int detect) override;
    int templateCount(int detect) override;
    cv::Mat runImage() override;

private:
    // Destroyed in reverse order: the sequencer (which points into both
    // stores) first.
    std::unique_ptr<CameraImage> m_image;
    std::unique_ptr<CameraSingleton> m_singleton;
    std::unique_ptr<CameraRecong> m_recong;
    int m_cameraIndex = 0;
    bool m_result = true;
    QString m_resultReason;
    bool m_inspected = false;
    std::atomic<bool> m_regionsChanged{false};
    std::atomic<bool> m_notLoaded{false};
    // warnStepsWithoutInspection; `stepsInForce`: the steps in use are
    // known (a flow was built), so the steps that inspect nothing are kept.
    void takeStock(bool stepsInForce);
    void takeStockOfUninspected(const QList<int>& steps, const QList<int>& untaught);

    mutable QMutex m_cannotPassMutex;  // guards the two below
    QStringList m_cannotPass;
    QList<int> m_uninspected;
    QList<int> m_untaught;
};
