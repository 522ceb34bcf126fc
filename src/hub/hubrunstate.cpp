// The run-state report of the hub and its two smaller relatives, the camera
// status and the detection information. They only read copies of shared
// state, so any thread may ask.
#include "hub/divuvarude.h"

#include "capture/aiqcontrol.h"
#include "flow/flowrecords.h"
#include "flow/holdnames.h"
#include "flow/machinehold.h"
#include "flow/product_interface.h"
#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/hubmanager.h"
#include "hub/recordbook.h"
#include "inspection/camera.h"
#include "inspection/hubservices.h"
#include "inspection/cameraimage.h"
#include "io/frameio.h"
#include "io/frameio_reactor.h"
#include "platform/media/capturebuffer.h"
#include "platform/system/dataroot.h"

#include <QDebug>
#include <QJsonArray>
#include <QMutexLocker>
#include <QSet>

#include <atomic>

namespace {

FlowGroup_State runDescription()
{
    HubManager* manager = HubManager::instance();
    HubFlow* flow = manager ? manager->flowManager() : nullptr;
    return flow ? flow->get_RunDescribe() : FlowGroup_State();
}

QString processParamsNotReadText(const QString& modelRefusal)
{
    if (!modelRefusal.isEmpty())
        return TRANS_LANG(
            g_Language,
            QString_TL(QStringLiteral("PARAM.db中的工艺参数未生效：其用户流程（\"i_program_logic\" -1）不能保持锁模（%1），"
                                      "每次检测判为NG，直到用set_userflow保存一个在判定前保持O1的用户流程，或用setparams"
                                      "设置另一种布局。")
                           .arg(modelRefusal),
                       QStringLiteral("The process parameters in PARAM.db are not in force: their user flow "
                                      "(\"i_program_logic\" -1) cannot hold the mould (%1). Every detection is "
                                      "judged NG until a user flow that holds O1 until its verdict is stored "
                                      "(set_userflow) or another layout is set (setparams).")
                           .arg(modelRefusal)));
    return TRANS_LANG(g_Language,
                      QString_TL(QStringLiteral("工艺参数未能从PARAM.db读取，每次检测判为NG，读取成功后恢复。"),
                                 QStringLiteral("The process parameters could not be read from PARAM.db: every "
                                                "detection is judged NG until they are read.")));
}

QJsonArray eightBits(int word)
{
    QJsonArray bits;
    for (int i = 0; i < 8; ++i)
        bits.append((word >> i) & 1);
    return bits;
}

// This camera's position in the group list (main camera first), as the
// statistics count cameras; 0 when it is not listed.
int ownCameraIndex(ZRC_WorkInformation_Manager* work)
{
    const QList<DeviceNetInfo> cameras = work->get_device_info().cameras;
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameras[i].role != 1 && cameras[i].uuid == work->get_deviceid())
            return i;
    }
    return 0;
}

std::atomic<int> gNoIoReports{0};

// The steps named in a warning, in both languages: "检测2（"detect_index": 1）、…"
// and "detection 2 ("detect_index": 1), …".
QString_TL stepNames(const QList<int>& steps)
{
    QStringList zh;
    QStringList en;
    for (int d : steps) {
        zh << QStringLiteral("检测%1（\"detect_index\": %2）").arg(d + 1).arg(d);
        en << QStringLiteral("detection %1 (\"detect_index\": %2)").arg(d + 1).arg(d);
    }
    return QString_TL(zh.join(QStringLiteral("、")), en.join(QStringLiteral(", ")));
}

// The steps in use that this camera does not inspect, and what they do.
QString stepsWithoutInspectionText(const QList<int>& steps)
{
    const QString_TL names = stepNames(steps);
    return TRANS_LANG(
        g_Language,
        QString_TL(QStringLiteral("%1没有斑点或缺陷区域，开模不检测：无相机检测的模腔检测每次开模保持锁模，请设置其检测区域，"
                                  "或用noactionmold放行此模。")
                       .arg(TRANS_LANG(QStringLiteral("zh-CN"), names)),
                   QStringLiteral("No spot or flaw region on %1: its openings are not inspected by this camera. A "
                                  "mould step that no camera inspects holds the machine at each opening: set its "
                                  "regions, or let this mould pass with noactionmold.")
                       .arg(TRANS_LANG(QStringLiteral("en-US"), names))));
}

// The steps in use that this camera does not inspect because they are
// untaught: regions, but no template taken (only the generated stand-in).
QString untaughtStepsText(const QList<int>& steps)
{
    const QString_TL names = stepNames(steps);
    return TRANS_LANG(
        g_Language,
        QString_TL(QStringLiteral("%1未示教：没有取得的模板，只有默认替代模板template00.bmp（从不用于判定），开模不检测："
                                  "无相机检测的模腔检测每次开模保持锁模，请取样（resample），或用noactionmold放行此模。")
                       .arg(TRANS_LANG(QStringLiteral("zh-CN"), names)),
                   QStringLiteral("%1 untaught: no template taken, only the generated stand-in template00.bmp, which "
                                  "is never judged with; its openings are not inspected by this camera. A mould step "
                                  "that no camera inspects holds the machine at each opening: take its template "
                                  "(resample), or let this mould pass with noactionmold.")
                       .arg(TRANS_LANG(QStringLiteral("en-US"), names))));
}

// The openings that hold output 1 or are owed a look while no cycle takes
// them, each with its unit and what ends it: one kept for its unit (it
// came while a unit worked, a stop held or a link was down), and one a stop
// of work left owed a look (while work stands still).
QStringList keptOpeningsText(const FrameIO& io, bool started)
{
    QStringList out;
    // (clear_warn rests a kept opening's hold until the next opening: not
    // said as holding then.)
    const bool holding = (io.latchedOutputs() >> kOutputHold) & 1;
    for (const FrameIO::KeptOpening& k : io.keptOpenings()) {
        if (!holding)
            break;
        const QString zh =
            k.behind >= 0
                ? QStringLiteral("输出1由为检测单元%1保留的开模保持（它在检测单元%2工作或停机时到来），结束：检测单元%1检测此次开模"
                                 "（在没有单元工作、没有停机保持时进行），或clear_warn")
                      .arg(k.unit)
                      .arg(k.behind)
                : QStringLiteral("输出1由为检测单元%1保留的开模保持（它在连接中断时到来），结束：连接恢复后检测单元%1检测此次开模，"
                                 "或clear_warn")
                      .arg(k.unit);
        const QString en =
            k.behind >= 0
                ? QStringLiteral("Output 1 is held by the opening kept for unit %1 (it came while unit %2 worked or "
                                 "held the machine); ended by unit %1's inspection of it, once nothing works and no "
                                 "stop holds, or clear_warn.")
                      .arg(k.unit)
                      .arg(k.behind)
                : QStringLiteral("Output 1 is held by the opening kept for unit %1 (it came while a link was down); "
                                 "ended by unit %1's inspection of it once the links are back, or clear_warn.")
                      .arg(k.unit);
        out << TRANS_LANG(g_Language, QString_TL(zh, en));
    }
    if (started)
        return out;
    for (const FrameIO::EdgeOpening& e : io.openingsOwedAfterStopOfWork()) {
        out << TRANS_LANG(
            g_Language,
            QString_TL(QStringLiteral("检测单元%1的开模（输入%2）在其工位停机时到来，尚待检测：开始检测时若该停机仍保持且模具仍开，"
                                      "为检测单元%1保留，停机解除后检测")
                           .arg(e.unit)
                           .arg(e.input + 1),
                       QStringLiteral("The opening of unit %1 (input %2) came under the stop of its station and is "
                                      "owed a look: the start of work keeps it for unit %1 while that stop holds and "
                                      "the mould reads open, to be inspected after the stop's release.")
                           .arg(e.unit)
                           .arg(e.input + 1)));
    }
    return out;
}

// A hold that nothing owns is said once in the log files and the record:
// the run state names it for as long as it stands.
void sayUnownedHold(const HeldOutput& h)
{
    static QMutex mutex;
    static QSet<QString> said;
    {
        QMutexLocker lock(&mutex);
        if (said.contains(h.key()))
            return;
        said.insert(h.key());
    }
    qCWarning(level_1).noquote() << QStringLiteral("[IO_OUTPUT] output %1 is held by %2: nothing owns this hold, a "
                                                   "fault; it stays until the release it names")
                                        .arg(h.output + 1)
                                        .arg(h.en);
    HubServices::record(QStringLiteral("输出%1由%2保持：没有拥有者的保持，这是故障").arg(h.output + 1).arg(h.zh),
                        QStringLiteral("system"));
}

}  // namespace

QJsonObject DiVuVarude::getRunState()
{
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    QJsonObject out;
    const ZRC_WorkInfos info = work->get_working_info();
    FrameIO* io = g_FrameIO.data();
    const int inputs = io && io->getReactor() ? io->getReactor()->get_input_word() : 0;
    out.insert(QStringLiteral("io_input"), eightBits(inputs));
    // A sub camera never drives the IO module: its outputs are at their rest
    // levels, whatever its link watch would make of a module it never hears.
    int outputs = work->get_working_info().output_bits;
    if (!work->IsMainCamera() && io) {
        const FrameIO_Params p = io->getParams();
        outputs = 0;
        for (int i = 0; i < kIoPointCount; ++i)
            outputs |= (p.output_init_status[i] != 0 ? 1 : 0) << i;
    }
    out.insert(QStringLiteral("io_output"), eightBits(outputs));
    // The outputs the frame's latch keeps active until an inspected cycle
    // passes or the operator releases them, and what released them last.
    out.insert(QStringLiteral("io_latched"), eightBits(io && work->IsMainCamera() ? io->latchedOutputs() : 0));
    out.insert(QStringLiteral("hold_released_by"), io ? io->lastHoldRelease() : QString());
    out.insert(QStringLiteral("last_verdict"), io && work->IsMainCamera() ? io->lastVerdict() : QString());
    out.insert(QStringLiteral("deviceid"), work->get_deviceid());
    out.insert(QStringLiteral("session"), QStringLiteral("<C;21;%1;%2>")
                                              .arg(work->get_deviceid(), QString::fromStdString(info.group_text)));
    out.insert(QStringLiteral("input_timeout"), info.no_input_warning != 0);
    // Every warning in force, each once: those raised by events, a later
    // one beside an earlier one, then what stands until the parameters or
    // the regions change (a trigger or the operator's clear-warning does
    // not mend those).
    QStringList warnings;
    const QList<int> tips = info.tipsInForce();
    // (A lost template and one not stored stand below, naming the steps.)
    for (const int tip : tips) {
        if (tip != ZRC_WarnTip_TemplateLost && tip != ZRC_WarnTip_TemplateNotStored)
            warnings << ZRC_WorkInformation_Manager::parseWarnTip(tip);
    }
    if (m_processParamsNotRead.load()) {
        QMutexLocker lock(&m_notStoredMutex);
        warnings << processParamsNotReadText(m_storedModelRefusal);
    }
    // A layout that runs in place of the user flow asked for stands until
    // the operator puts a flow or a layout in force.
    {
        HubManager* manager = HubManager::instance();
        HubFlow* flow = manager ? manager->flowManager() : nullptr;
        const QString refusal = flow ? flow->userFlowRefusal() : QString();
        if (!refusal.isEmpty())
            warnings << TRANS_LANG(g_Language, QString_TL(QStringLiteral("用户流程未生效：") + refusal + QStringLiteral("。"),
                                                          refusal.left(1).toUpper() + refusal.mid(1) + QStringLiteral(".")));
    }
    if (!tips.contains(ZRC_WarnTip_ParametersNotLoaded) && m_camera && m_camera->parametersNotLoaded())
        warnings << ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_ParametersNotLoaded);
    const QStringList lostTemplates = m_camera ? m_camera->cameraImage()->templateLosses() : QStringList();
    if (!lostTemplates.isEmpty())
        warnings << ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_TemplateLost) +
                        lostTemplates.join(QStringLiteral("; "));
    const QStringList blind = m_camera ? m_camera->cameraImage()->sightLosses() : QStringList();
    if (!blind.isEmpty())
        warnings << TRANS_LANG(g_Language,
                               QString_TL(QStringLiteral("相机在检测区域内看不到画面（镜头被遮挡、无光或被覆盖），"
                                                         "该检测每次判为NG，直到区域内画面恢复："),
                                          QStringLiteral("The camera sees nothing where its regions look (a covered "
                                                         "lens, the light out, something over them): that detection "
                                                         "is judged NG every cycle until it sees its scene again: ")))
                        + blind.join(QStringLiteral("; "));
    const QString notStored = templateNotStoredWarning();
    if (!notStored.isEmpty())
        warnings << notStored;
    if (m_record && m_record->lostCount() > 0)
        warnings << TRANS_LANG(g_Language,
                               QString_TL(QStringLiteral("RECORD.db无法写入，已丢失%1条记录。"),
                                          QStringLiteral("RECORD.db cannot be written: %1 records lost.")))
                        .arg(m_record->lostCount());
    warnings << noPictureWarning() << recordsWaitingWarning();
    const QStringList cannotPass = m_camera ? m_camera->regionsThatCannotPass() : QStringList();
    if (!cannotPass.isEmpty())
        warnings << ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_RegionsCannotPass) +
                        cannotPass.join(QStringLiteral("; "));
    QList<int> uninspected = m_camera ? m_camera->stepsWithoutInspection() : QList<int>();
    const QList<int> untaught = m_camera ? m_camera->untaughtSteps() : QList<int>();
    for (int d : untaught)
        uninspected.removeAll(d);
    if (!uninspected.isEmpty())
        warnings << stepsWithoutInspectionText(uninspected);
    if (!untaught.isEmpty())
        warnings << untaughtStepsText(untaught);
    warnings.removeAll(QString());  // a tip without a text
    const QString warning = warnings.join(QLatin1Char(' '));
    out.insert(QStringLiteral("warn_msg"), warning);

    const FlowGroup_State flow = runDescription();
    const bool main = work->IsMainCamera();
    HubManager* manager = HubManager::instance();
    Product_Interface* product = manager ? manager->productInterface() : nullptr;
    const bool dataLost = main && product && product->detect_exception.load() != 0;
    int state = flow.fgs_zrp_flag;
    QString text = flow.fgs_zrp_describe;
    if (main && !(info.link_flags & 1)) {
        state = -1;
        text = tr("单元组异常-未发现IO");
        const int before = gNoIoReports.fetch_add(1);
        if (before % 100 == 0)
            qCInfo(level_1).noquote() << text << before + 1;
    } else if (main && !(info.link_flags & 2)) {
        state = -1;
        text = tr("单元组异常-丢失子相机");
    } else if (dataLost) {
        state = -2;
        text = tr("检测异常-丢失数据");
    }
    if (!work->get_working_info().started) {
        state = 7;
        text = tr(" 停止检测");
    }
    // The stop that holds the machine, and what the operator must do to
    // release it; nothing while none holds it, and nothing while the
    // operator has stopped detection (a lost link releases itself when it
    // is back).
    MachineHold hold;
    hold.dataLost = dataLost;
    hold.detecting = info.started;
    if (flow.fgs_runstate == FlowRunState_NGStop)
        hold.unitAbs = qMax(0, flow.fgs_zrp_show_unitindex_abs);
    // A stop that no NG set (a start with the mould open, an interrupted
    // cycle, a rebuild) says why beside the other warnings.
    hold.reason = flow.fgs_hold_reason;
    for (int i = 0; i < flow.fgs_hold_units.size(); ++i) {
        MachineStop stop;
        stop.unitAbs = flow.fgs_hold_units.at(i);
        stop.reason = flow.fgs_hold_reasons.value(i);
        stop.picture = flow.fgs_hold_pictures.value(i, false);
        hold.stops << stop;
    }
    if (!hold.stops.isEmpty())
        hold.unitAbs = hold.stops.first().unitAbs;
    // Every stop is named where the operator looks when more than one holds
    // (the first is "cur_detect"), and a stop that no NG set says why.
    QStringList named;
    if (hold.holds()) {
        for (const MachineStop& stop : qAsConst(hold.stops)) {
            if (stop.reason.isEmpty() && hold.stops.size() == 1)
                continue;
            // Each stop with the routes that act on it.
            const QString routes = (hold.dataLost ? hold.releaseRoutes()
                                                  : holdReleaseRoutes(false, true, stop.picture))
                                       .join(QStringLiteral(", "));
            const QString zh = stop.reason.isEmpty()
                                   ? QStringLiteral("机器保持锁模（检测单元%1 NG停机），解除：%2（\"detect_index\": %1）")
                                         .arg(stop.unitAbs)
                                         .arg(routes)
                                   : QStringLiteral("机器保持锁模（%1），解除：%2（\"detect_index\": %3）")
                                         .arg(stop.reason, routes)
                                         .arg(stop.unitAbs);
            const QString en = stop.reason.isEmpty()
                                   ? QStringLiteral("The machine stays held (the NG stop of unit %1); release: %2 "
                                                    "with \"detect_index\": %1")
                                         .arg(stop.unitAbs)
                                         .arg(routes)
                                   : QStringLiteral("The machine stays held (%1); release: %2 with \"detect_index\": %3")
                                         .arg(stop.reason, routes)
                                         .arg(stop.unitAbs);
            named << TRANS_LANG(g_Language, QString_TL(zh, en));
        }
    }
    if (io && main) {
        named << keptOpeningsText(*io, info.started);
        // Every other hold on a held output that no stop named above
        // accounts for, with what ends it; a hold nothing owns is a fault.
        HoldNames::Context context;
        context.stopNamed = hold.holds();
        context.stops = flow.fgs_hold_units;
        context.dataLost = dataLost;
        context.working = info.busy || flow.fgs_working_unitindex_abs >= 0;
        // Until the camera has heard the IO module since its start (or since
        // it was made the main camera again) it sends the module nothing:
        // the module keeps the word it was last sent, which may hold the
        // machine; the settle takes over once the module is heard.
        if (io->keepsWordFromBefore())
            for (const int output : {1, 2})
                named << TRANS_LANG(g_Language,
                                    QString_TL(QStringLiteral("输出%1被保持：IO模块保留的本次启动前的输出字（若其保持该输出；"
                                                              "结束：收到IO模块后启动时的整定）。")
                                                   .arg(output),
                                               QStringLiteral("Output %1 is held by the word the IO module kept from "
                                                              "before this start, if that word holds it (ended by the "
                                                              "start's settle once the module is heard).")
                                                   .arg(output)));
        for (const HeldOutput& h : HoldNames::outsideStops(*io, context)) {
            named << TRANS_LANG(g_Language, QString_TL(QStringLiteral("输出%1被保持：%2。").arg(h.output + 1).arg(h.zh),
                                                       QStringLiteral("Output %1 is held by %2.")
                                                           .arg(h.output + 1)
                                                           .arg(h.en)));
            if (!h.owned)
                sayUnownedHold(h);
        }
    }
    if (!named.isEmpty())
        out.insert(QStringLiteral("warn_msg"),
                   (warning.isEmpty() ? QString() : warning + QLatin1Char(' ')) + named.join(QLatin1Char(' ')));
    out.insert(QStringLiteral("sys_stop"), hold.holds());
    out.insert(QStringLiteral("release_actions"), QJsonArray::fromStringList(hold.releaseRoutes()));
    out.insert(QStringLiteral("state"), state);
    out.insert(QStringLiteral("state_describe"), text);
    out.insert(QStringLiteral("cur_detect"), flow.fgs_zrp_show_unitindex_abs);
    out.insert(QStringLiteral("fps"), gFPS.load());
    out.insert(QStringLiteral("dutycycle"), flow.period_ms / 1000.0);

    const QVariantMap stats = manager ? manager->stat_getCur(ownCameraIndex(work)) : QVariantMap();
    const int ng = stats.value(QStringLiteral("detect_ng")).toInt();
    const int ok = stats.value(QStringLiteral("detect_ok")).toInt();
    out.insert(QStringLiteral("detect_ng"), ng);
    out.insert(QStringLiteral("detect_number"), ng + ok);
    return out;
}

void DiVuVarude::getCameraState(QJsonObject& obj)
{
    const int runstate = runDescription().fgs_runstate;
    if (runstate == 0) {
        obj.insert(QStringLiteral("status_code"), 0);
        obj.insert(QStringLiteral("status_describe"), tr("正常运行"));
    } else if (runstate == 1) {
        obj.insert(QStringLiteral("status_code"), 2);
        obj.insert(QStringLiteral("status_describe"), tr("重新采样"));
    } else {
        obj.insert(QStringLiteral("status_code"), runstate);
    }
    // A template that could not be stored, and a camera without new
    // pictures, are said beside the state (its code stays the flow's).
    for (const QString& warning : {templateNotStoredWarning(), noPictureWarning()}) {
        if (warning.isEmpty())
            continue;
        const QString said = obj.value(QStringLiteral("status_describe")).toString();
        obj.insert(QStringLiteral("status_describe"), said.isEmpty() ? warning : said + QLatin1Char(' ') + warning);
    }
}

QString DiVuVarude::templateNotStoredWarning() const
{
    const QStringList notStored = templatesNotStored();
    if (notStored.isEmpty())
        return QString();
    return ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_TemplateNotStored) +
           notStored.join(QStringLiteral("; "));
}

QDateTime DiVuVarude::noPictureSince() const
{
    if (!gAiqControl || !pMutex)
        return QDateTime();
    quint64 frames = 0;
    uint64_t lastUs = 0;
    {
        QMutexLocker lock(pMutex);
        frames = platform::captureFrameCount();
        lastUs = platform::captureFrameTimeUs();
    }
    if (frames == 0)
        lastUs = m_captureStartedUs.load();
    const uint64_t nowUs = platform::captureClockUs();
    if (lastUs == 0 || nowUs < lastUs + uint64_t(kFreshFrameWaitMs) * 1000)
        return QDateTime();
    QMutexLocker lock(&m_noPictureMutex);
    if (!m_noPictureSince.isValid() || m_noPictureFrames != frames) {
        m_noPictureFrames = frames;
        m_noPictureSince = gettimeofday_date().addMSecs(-qint64((nowUs - lastUs) / 1000));
    }
    return m_noPictureSince;
}

QString DiVuVarude::noPictureWarning() const
{
    const QDateTime since = noPictureSince();
    if (!since.isValid())
        return QString();
    return ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_NoPicture)
        .arg(since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QString DiVuVarude::recordsWaitingWarning() const
{
    const int waiting = m_record ? m_record->pendingCount() : 0;
    if (waiting <= 0)
        return QString();
    const QString said = ZRC_WorkInformation_Manager::parseWarnTip(ZRC_WarnTip_RecordsWaiting).arg(waiting);
    const QString kept = m_record->keptIn();
    // Only the kept file on the data partition outlives a power cut; the
    // runtime folder's is in memory.
    if (kept == platform::DataRoot::path(QStringLiteral("/userdata/record-waiting")))
        return said + TRANS_LANG(g_Language, QString_TL(QStringLiteral("暂存于%1，RECORD.db可写入后写入。"),
                                                        QStringLiteral("they are kept in %1 until RECORD.db "
                                                                       "takes them.")))
                          .arg(kept);
    if (!kept.isEmpty())
        return said + TRANS_LANG(g_Language, QString_TL(QStringLiteral("仅暂存于%1（内存中），在磁盘有空间之前，"
                                                                       "断电会丢失这些记录。"),
                                                        QStringLiteral("they are kept only in %1, in memory: a power "
                                                                       "cut loses them until the disk has room.")))
                          .arg(kept);
    return said + TRANS_LANG(g_Language, QString_TL(QStringLiteral("仅在内存中，在磁盘有空间之前，程序被终止或断电"
                                                                   "都会丢失这些记录。"),
                                                    QStringLiteral("they are in memory only: a kill or a power cut "
                                                                   "loses them until the disk has room.")));
}

QList<RecordBook::Waiting> DiVuVarude::waitingRecords() const
{
    return m_record ? m_record->waiting() : QList<RecordBook::Waiting>();
}

QJsonObject DiVuVarude::detectInfo(int detect)
{
    const FlowGroup_State flow = runDescription();
    return QJsonObject{{QStringLiteral("cur_detect"), detect},
                       {QStringLiteral("datatype"), 0},
                       {QStringLiteral("stop"), flow.fgs_zrp_flag == 3}};
}
