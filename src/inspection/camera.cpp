/*
 * Keeps one camera's regions, templates and per-step recognition in agreement, and applies its
 * picture settings to the ISP. m_singleton holds the regions, m_image the templates and m_recong
 * the recognition of each step; the latter two are built on the first. A new region set is
 * checked, stored and only then put in force, after which the steps are initialised again and
 * stock is taken of those that inspect nothing and of regions that cannot pass. The resulting
 * lists share one mutex, and callers get copies of them.
 */
#include "inspection/camera.h"

#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "inspection/cameraimage.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cammerrecongnize.h"
#include "inspection/cammersingleton.h"
#include "inspection/flawdetect.h"
#include "inspection/hubservices.h"
#include "inspection/pluginsmanager.h"
#include "inspection/processorinterface.h"
#include "inspection/regionform.h"
#include "inspection/scenemeasure.h"
#include "capture/aiqcontrol.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr char kMasterName[] = "template00.bmp";

// Accepts a JSON bool or a number, so true and 1 both count as set. A missing key, a null or a
// text such as "1" reads false.
bool paramFlag(const QJsonObject& params, const char* key)
{
    const QJsonValue value = params.value(QLatin1String(key));
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    return false;
}

}  // namespace

// The order is fixed: m_image and m_recong are handed the raw pointer of m_singleton, and
// takeStock asks m_recong about the steps. m_notLoaded records a failed load until modifySingleton
// or readRegionsAgain clears it.
Camera::Camera()
{
    m_singleton = std::make_unique<CameraSingleton>(this, 0);
    m_singleton->LoadDtafromDB();
    m_notLoaded.store(!m_singleton->isLoaded());
    m_image = std::make_unique<CameraImage>(m_singleton.get());
    m_image->initImage();
    m_recong = std::make_unique<CameraRecong>(m_singleton.get(), this);
    // Before any flow is built the steps in use are not known yet (gDNum):
    // which steps inspect nothing is taken stock of once the flow is built.
    takeStock(false);
    open();
    startPlay();
}

Camera::~Camera() = default;

// --- image signal processor ---------------------------------------------------------

void Camera::setParam()
{
    AiqControl* isp = gAiqControl;
    if (!isp || !m_singleton)
        return;
    // The exposure is passed on divided by 1000, so 5000 goes in as 5.0. The float divisor keeps
    // the fraction: 1500 gives 1.5.
    const CameraImageParams& p = m_singleton->cameraParams();
    // Result codes are of no use here: a setter that fails leaves the ISP
    // as it was, and the next application of the parameters tries again.
    isp->aiq_control_setManualExp(float(p.gain), float(p.exposure) / 1000.0f);
    isp->aiq_control_setSharpness(static_cast<unsigned int>(p.sharpness));
    isp->aiq_control_setGamma(p.gamma);
    isp->aiq_control_setContrast(static_cast<unsigned int>(p.trueness));
    isp->aiq_control_setMirror(p.c_flipverical, p.c_filphorizontal);
}

// The 0 tells nothing about the ISP: setParam returns silently when there is none.
int Camera::startPlay()
{
    setParam();
    return 0;
}

// --- regions ---------------------------------------------------------------------------

QJsonArray Camera::getallROIs() const
{
    QJsonArray all;
    m_singleton->getAllROIs(all);
    return all;
}

// Tries one region without storing it. The outcome is in the mask, which starts as zeros of the
// full image size; "func_results" holds a single 0 whatever the run found.
void Camera::modifySingleROI(QJsonObject roi, cv::Mat& mask, QJsonObject& result)
{
    mask = cv::Mat::zeros(gImageH, gImageW, CV_8UC1);
    const int detect = jsonWholeNumber(roi.value(QStringLiteral("detect_index")));
    QString name = roi.value(QStringLiteral("template")).toString();
    if (!m_image->hasTemplate(detect, name)) {
        // A missing or unknown name would preview on no template at all.
        QString fallback = QLatin1String(kMasterName);
        // The list stays empty when the master template exists, which keeps the master as the
        // fallback. Otherwise the first listed template is taken, and with no template at all the
        // master's name remains.
        const QStringList names = m_image->hasTemplate(detect, fallback) ? QStringList() : m_image->getTemplateNamelist(detect);
        if (!names.isEmpty())
            fallback = names.first();
        qInfo().noquote() << QStringLiteral("template \"%1\" is not one of detection %2: previewing on %3")
                                 .arg(name)
                                 .arg(detect + 1)
                                 .arg(fallback);
        name = fallback;
    }
    // Must come before the run, since currentTemplate() serves whatever m_image holds as current.
    // The name stays selected after the preview.
    m_image->updateCurTemplateName(name);
    m_recong->RunTest(roi, 0, mask);
    result.insert(QStringLiteral("func_results"), QJsonArray{0});
}

// Returns the first fault found, or an empty text. The cheap checks of the JSON come first,
// because the regions built further down are made from these same objects.
QString Camera::trialFault(const QJsonObject& roi) const
{
    QString fault = RegionForm::editFault(roi);
    const QJsonArray ignored = roi.value(QStringLiteral("ignore_rois")).toArray();
    for (int i = 0; fault.isEmpty() && i < ignored.size(); ++i) {
        fault = ignored.at(i).isObject() ? RegionForm::editFault(ignored.at(i).toObject())
                                         : QObject::tr("第%1个区域不是JSON对象").arg(i + 1);
    }
    if (fault.isEmpty())
        fault = FlawDetect::filterSizeError(roi);
    if (!fault.isEmpty())
        return fault;
    // The region with the ignore regions it is tried with, as a step.
    QJsonObject systemParams = HubServices::processParams();
    // The detectors get the process parameters in force before the step is judged, so that the
    // answer fits the present settings and not a detector's defaults.
    PluginsManager* registry = PluginsManager::getInstance();
    std::vector<std::unique_ptr<RoiInterface>> regions;
    RoiHandles step;
    QJsonArray elements = ignored;
    elements.append(roi);
    for (const QJsonValue& value : qAsConst(elements)) {
        const QJsonObject element = value.toObject();
        std::unique_ptr<RoiInterface> region = registry->createNewRoi(
            element.value(QStringLiteral("roi_type")).toString(), const_cast<Camera*>(this), element);
        if (!region)
            continue;
        if (ProcessorInterface* detector = region->getProcessor())
            detector->initSystemParam(systemParams);
        // The handle is taken before the move, which leaves region null. The step only borrows its
        // regions; the vector owns them until the check has returned.
        step.append(region.get());
        regions.push_back(std::move(region));
    }
    return CameraRecong::unreachableInEdit(step);
}

// Replaces the whole region set, or refuses it with a reason. The checks run from the JSON of
// single regions, through the regions built from it, to what the templates show; nothing is stored
// until they have all passed.
bool Camera::modifySingleton(QJsonArray rois, QString* reason)
{
    // Logs the reason, hands it over if the caller asked for one, and yields false so that a check
    // can return through it directly.
    const auto refuse = [reason](const QString& why) {
        qCWarning(level_1).noquote() << QStringLiteral("new region set refused:") << why;
        if (reason)
            *reason = why;
        return false;
    };
    if (!m_singleton->takesRegionSet())
        return refuse(QObject::tr("parameters not loaded"));
    const int stepsInUse = std::clamp(int(gDNum), 0, int(CameraRecong::kSteps));
    for (int i = 0; i < rois.size(); ++i) {
        if (!rois.at(i).isObject())
            return refuse(QObject::tr("第%1个区域不是JSON对象").arg(i + 1));
        const QJsonObject element = rois.at(i).toObject();
        QString fault = RegionForm::editFault(element);
        // A region of a step beyond those in use may only come back as it
        // is stored (kept as read, maybe), which changeBeyondStepsInUse
        // checks below; only its step number must be one.
        if (!fault.isEmpty() && jsonWholeNumber(element.value(QStringLiteral("detect_index"))) >= stepsInUse
            && RegionForm::stepNumberFault(element).isEmpty())
            fault.clear();
        if (fault.isEmpty())
            fault = FlawDetect::filterSizeError(element);
        if (!fault.isEmpty())
            return refuse(fault);
    }
    const QString beyond = m_singleton->changeBeyondStepsInUse(rois);
    if (!beyond.isEmpty())
        return refuse(beyond);
    // Built only after each element has passed the JSON checks. These objects serve the checks and
    // the comparison below; the store itself is given the JSON.
    const RoiSteps newSet = m_singleton->genRoisFromJson(rois);
    for (const RoiList& step : newSet) {
        for (const auto& region : step) {
            if (region->isUnknownType()) {
                return refuse(QObject::tr("%1号检测%2号区域的形状或功能无法识别")
                                  .arg(region->getDetectIndex() + 1)
                                  .arg(region->getRoiIndex() + 1));
            }
            const QString name = region->getProcessorName();
            // Only spot and flaw regions are refused for having no pixels left to judge, and only
            // if they are usable in the first place.
            const bool judgesPixels = name == QLatin1String("spot") || name == QLatin1String("flaw");
            if (judgesPixels && ProcessorInterface::regionUsable(region.get())
                && !ProcessorInterface::regionInspectable(region.get()))
                return refuse(ProcessorInterface::emptyMaskText(region.get()));
        }
        // Reachability is judged for a step as a whole, so its regions are gathered first and
        // passed together.
        RoiHandles handles;
        for (const auto& region : step)
            handles.append(region.get());
        const QString unreachable = CameraRecong::unreachableInEdit(handles);
        if (!unreachable.isEmpty())
            return refuse(unreachable);
    }
    const QString blind = blindRegions(newSet);
    if (!blind.isEmpty())
        return refuse(blind);
    // Read before the store, because replaceRegionSet ends the outage and isLoaded() would no
    // longer show that there was one.
    const bool outage = !m_singleton->isLoaded();
    // Compared while m_singleton still holds the old set; after the store there would be no
    // differences left to record.
    const QStringList changes = m_singleton->compareRois(newSet);
    // While a broken row is kept aside even an unchanged (empty) set is
    // applied: it ends the outage; so does an unchanged set over lost
    // templates.
    if (changes.isEmpty() && m_singleton->isLoaded() && m_image->templateLosses().isEmpty())
        return true;

    // Stored first: a set that PARAM.db does not take is not put in force,
    // and its changes are not recorded.
    const QJsonObject params = HubServices::processParams();
    // Both parameters must be set for the first step's regions to be copied as part of the store.
    const bool copyFirstStep = paramFlag(params, "s_with_moulding_product") && paramFlag(params, "s_action_productdetect");
    QString why;
    if (!m_singleton->replaceRegionSet(rois, copyFirstStep, &why))
        return refuse(QObject::tr("参数保存失败") + QStringLiteral(" (%1)").arg(why));
    for (const QString& text : changes)
        HubServices::record(text, QStringLiteral("operate"));
    if (outage) {
        m_notLoaded.store(false);
        qCWarning(level_1) << "a region set was applied: the parameters are loaded again and detections are inspected";
        ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_ParametersNotLoaded);
    }
    // Also writes a stand-in that was kept in memory only: the regions were
    // drawn over it.
    const bool templatesLost = !m_image->templateLosses().isEmpty();
    // templatesLost was read beforehand, since the list of losses can no longer tell once they are
    // ended.
    m_image->endTemplateLosses();
    if (templatesLost)
        ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_TemplateLost);
    // The steps must be initialised before the stock is taken, because takeStock asks m_recong
    // what each step inspects.
    InitCameraRecongnize();
    warnStepsWithoutInspection();
    return true;
}

// Returns the text for the first step whose spot and flaw regions look at a blank part of its
// master template, or an empty text when there is none. Only the first template of a step is
// measured.
QString Camera::blindRegions(const RoiSteps& newSet) const
{
    for (size_t step = 0; step < newSet.size(); ++step) {
        const int detect = int(step);
        // An untaught step takes any regions: its first template is
        // measured where they look.
        if (detect >= m_image->stepCount() || m_image->getTemplateCount(detect) == 0 || m_image->onlyStandIn(detect))
            continue;
        RoiHandles regions;
        for (const auto& region : newSet[step])
            regions.append(region.get());
        // Only where the step's regions change: what is in force stays
        // editable on the other steps.
        QJsonArray before;
        // Both sets are compared in their saved form, element by element, so the same regions in
        // another order count as a change and the step is measured.
        QJsonArray after;
        for (const RoiInterface* r : m_singleton->getRois(detect)) {
            QJsonObject o;
            r->saveToJson(o);
            before.append(o);
        }
        for (const RoiInterface* r : regions) {
            QJsonObject o;
            r->saveToJson(o);
            after.append(o);
        }
        if (before == after)
            continue;
        // An empty area means there is nothing to measure for this step, so it cannot be the
        // reason for a refusal.
        const cv::Mat area = CameraImage::sceneAreaOf(regions);
        if (area.empty())
            continue;
        const cv::Mat master = m_image->getFirstTemplate(detect);
        const QString blank = SceneMeasure::of(master, area).noScene();
        if (!blank.isEmpty())
            return QStringLiteral("\"rois\": the spot and flaw regions of detection %1 look where its master "
                                  "template (%2) shows nothing: %3")
                .arg(detect + 1)
                .arg(CameraImage::templatePath(detect, QStringLiteral("template00.bmp")))
                .arg(blank);
    }
    return QString();
}

bool Camera::regionsUnread() const
{
    return m_singleton->rowUnread();
}

// Reads the row again only while it is marked unread; otherwise it just reports whether the
// parameters are loaded. A failed read returns early and leaves m_notLoaded and the warning in
// place. After a successful one the steps are initialised before stock is taken, as with a new
// region set.
bool Camera::readRegionsAgain()
{
    if (!m_singleton->rowUnread())
        return m_singleton->isLoaded();
    if (!m_singleton->LoadDtafromDB())
        return false;
    m_notLoaded.store(false);
    qCWarning(level_1) << "the stored regions were read from PARAM.db again: detections are inspected on them";
    HubServices::record(QObject::tr("检测区域已从PARAM.db重新读取"), QStringLiteral("system"));
    ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_ParametersNotLoaded);
    InitCameraRecongnize();
    warnStepsWithoutInspection();
    return true;
}

bool Camera::CopyPara(QString* error)
{
    // The result is kept until the end instead of returning on failure, because step 1 has to be
    // initialised again in either case.
    const bool stored = m_singleton->copyStepStored(1, 0, error);
    // Step 1's regions were replaced (or put back): its run order must not
    // point at released ones.
    m_recong->init(1);
    warnStepsWithoutInspection();
    return stored;
}

void Camera::warnStepsWithoutInspection()
{
    takeStock(true);
}

// Walks the enabled steps in use and notes which inspect nothing and which regions can never pass.
// With stepsInForce false only the second finding is kept. When the parameters are not loaded the
// lists stay empty, which withdraws earlier findings.
void Camera::takeStock(bool stepsInForce)
{
    // Without its parameters every detection is judged NG anyway.
    QStringList cannotPass;
    QList<int> uninspected;
    QList<int> untaught;
    if (m_singleton->isLoaded()) {
        const int steps = std::clamp(int(gDNum), 0, int(CameraRecong::kSteps));
        for (int d = 0; d < steps; ++d) {
            if (!CameraRecong::stepEnabled(d))
                continue;
            if (m_recong->untaught(d)) {
                qCWarning(level_1).noquote()
                    << QStringLiteral("detection %1 is untaught: its only template is the generated stand-in, which "
                                      "is never judged with; its openings are not inspected on this camera until a "
                                      "template is taken")
                           .arg(d + 1);
                // An untaught step goes into both lists: it is uninspected like a step without
                // regions, but it is recorded with a text of its own.
                uninspected << d;
                untaught << d;
            } else if (!m_recong->inspectsAnything(d)) {
                qCWarning(level_1).noquote()
                    << QStringLiteral("detection %1 has no region that inspects (no spot or flaw region): its "
                                      "openings are not inspected on this camera")
                           .arg(d + 1);
                uninspected << d;
            }
            // Reached for untaught and uninspected steps too, so their unreachable regions are
            // also reported.
            cannotPass << CameraRecong::unreachableRegions(m_singleton->getRois(d));
        }
    }
    // Takes m_cannotPassMutex itself, so it must be called before the block below locks it.
    if (stepsInForce)
        takeStockOfUninspected(uninspected, untaught);
    {
        // The lock covers only the comparison and the swap; the log lines are written after it is
        // released. An unchanged list ends here, so the summary appears once per change.
        QMutexLocker lock(&m_cannotPassMutex);
        if (cannotPass == m_cannotPass)
            return;
        m_cannotPass = cannotPass;
    }
    // The run state shows the warning from the count (its tip is never
    // stored, so it neither hides nor replaces a tip the operator must
    // answer); the log files get one line per change.
    if (cannotPass.isEmpty())
        qCInfo(level_1).noquote() << "every region can pass again: the warning about regions judged NG every cycle is "
                                     "withdrawn";
    else
        qCWarning(level_1).noquote() << QStringLiteral("regions that can no longer pass, judged NG every cycle until "
                                                       "the process parameters or the regions change: %1")
                                            .arg(cannotPass.join(QStringLiteral("; ")));
}

// Stores the two lists and reports them only if either has changed, so repeated stocktaking with
// the same result adds no record.
void Camera::takeStockOfUninspected(const QList<int>& steps, const QList<int>& untaught)
{
    QList<int> newlyUntaught;
    {
        QMutexLocker lock(&m_cannotPassMutex);
        if (steps == m_uninspected && untaught == m_untaught)
            return;
        // Worked out before m_untaught is overwritten. With {0} stored and {0, 1} found, only step
        // 1 is new, and it is recorded as detection 2.
        for (int d : untaught)
            if (!m_untaught.contains(d))
                newlyUntaught << d;
        m_uninspected = steps;
        m_untaught = untaught;
    }
    // An untaught step is recorded once as such, when it becomes one.
    if (!newlyUntaught.isEmpty()) {
        QStringList numbers;
        for (int d : newlyUntaught)
            numbers << QString::number(d + 1);
        HubServices::record(QObject::tr("检测%1未示教：只有默认替代模板（从不用于判定），开模不检测：模腔检测每次开模保持锁模，"
                                        "直到取样（resample）或用noactionmold放行此模")
                                .arg(numbers.join(QStringLiteral("、"))),
                            QStringLiteral("system"));
    }
    if (steps.isEmpty()) {
        qCInfo(level_1).noquote() << "every step in use inspects again: the warning about steps that inspect nothing "
                                     "is withdrawn";
        return;
    }
    // The log gives both countings, as in: detection 2 ("detect_index" 1).
    QStringList named;
    for (int d : steps)
        named << QStringLiteral("detection %1 (\"detect_index\" %2)").arg(d + 1).arg(d);
    qCWarning(level_1).noquote()
        << QStringLiteral("steps in use that inspect nothing on this camera: %1. A mould step that no camera of the "
                          "group inspects holds the machine at each opening until its regions are set (an untaught "
                          "step: until a template is taken) or the mould is let pass with noactionmold")
               .arg(named.join(QStringLiteral(", ")));
    // Untaught steps are left out because they have their own record. With steps {0, 2} and
    // untaught {2} the text names detection 1 only, and with nothing left no record is made.
    QStringList numbers;
    for (int d : steps)
        if (!untaught.contains(d))
            numbers << QString::number(d + 1);
    if (numbers.isEmpty())
        return;
    HubServices::record(
        QObject::tr("检测%1没有检测区域，开模不检测：模腔检测每次开模保持锁模，直到设置检测区域或用noactionmold放行此模")
            .arg(numbers.join(QStringLiteral("、"))),
        QStringLiteral("system"));
}

QList<int> Camera::stepsWithoutInspection() const
{
    // Returns a copy made under the lock, so the caller may go through it while another thread
    // takes stock. The two getters below work the same way.
    QMutexLocker lock(&m_cannotPassMutex);
    return m_uninspected;
}

QList<int> Camera::untaughtSteps() const
{
    QMutexLocker lock(&m_cannotPassMutex);
    return m_untaught;
}

QStringList Camera::regionsThatCannotPass() const
{
    QMutexLocker lock(&m_cannotPassMutex);
    return m_cannotPass;
}

void Camera::InitCameraRecongnize()
{
    // Clamped, so a negative gDNum initialises nothing and a large one stops at kSteps.
    const int steps = std::clamp(int(gDNum), 0, int(CameraRecong::kSteps));
    for (int d = 0; d < steps; ++d)
        m_recong->init(d);
}

void Camera::finishRoiset()
{
    // The flag is read and cleared in one step, before the work starts, so a change flagged during
    // the initialisation is kept for the next call.
    if (m_regionsChanged.exchange(false))
        InitCameraRecongnize();
}

void Camera::SaveImageMem(int detect, bool ng)
{
    m_image->SaveImageMem(detect, ng);
}

// --- what the regions read -----------------------------------------------------------

cv::Mat Camera::ignoreMask(int detect)
{
    // m_singleton is still null while its own constructor runs with this camera's pointer; a call
    // at that moment gets an empty matrix.
    return m_singleton ? m_singleton->getIgnoreMask(detect) : cv::Mat();
}

cv::Mat Camera::currentTemplate(int detect)
{
    // m_image is created only after the regions have been loaded. Until then this and the
    // accessors below answer with an empty matrix or a count of 0, which callers have to expect.
    return m_image ? m_image->getCurTemplate(detect) : cv::Mat();
}

cv::Mat Camera::templateImage(int detect, int index)
{
    return m_image ? m_image->getTemplateData(detect, index) : cv::Mat();
}

cv::Mat Camera::firstTemplate(int detect)
{
    return m_image ? m_image->getFirstTemplate(detect) : cv::Mat();
}

int Camera::templateCount(int detect)
{
    return m_image ? m_image->getTemplateCount(detect) : 0;
}

cv::Mat Camera::runImage()
{
    return m_image ? m_image->getShpaeImage() : cv::Mat();
}
