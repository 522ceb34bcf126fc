// The parameter, region and flow routes: process parameters, project groups,
// run state, flow layouts and the user flow file, regions of interest, and
// the camera and IO defaults. All their state lives on the main thread.
//
// As with the actions, every body is checked whole before anything is
// applied: a refusal answers code 1 naming the key and leaves the
// parameters, regions, files and databases as they were.
#include "httpapi/httpservice_mg_business.h"
#include "httpapi/requestvalues.h"

#include "flow/product_manager.h"
#include "flow/userflowfile.h"
#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/numbertext.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/divuvarude.h"
#include "hub/hubhooks.h"
#include "hub/wizardpara.h"
#include "inspection/camera.h"
#include "inspection/cammersingleton.h"
#include "inspection/maskforapp.h"
#include "io/frameio.h"

#include <QJsonArray>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cmath>

using namespace requestvalues;

namespace {

// The number keys the parameter set reads whatever the body holds (a
// missing one would read 0).
enum class NumberKind {
    Whole,  // an integer field
    Time,   // seconds, kept in tenths and turned into milliseconds by the layouts
    Limit,  // the no-input limit: any number, the IO frame takes 60 outside 0..1e8
};
struct NumberKey {
    const char* key;
    NumberKind kind;
};
constexpr NumberKind W = NumberKind::Whole;
constexpr NumberKind T = NumberKind::Time;
const NumberKey kParamNumbers[] = {
    {"s_moulding_delaytime", T},  {"s_product_delaytime", T},       {"s_moulding_retimes", W},
    {"s_filtersize", W},          {"s_alarmareas", W},              {"i_thimble_pulse", T},
    {"i_closemold_pulse", T},     {"i_precut", T},                  {"i_program_logic", W},
    {"i_program_logic_custom", W}, {"i_program_turntable_type", W}, {"i_output1_init_status", W},
    {"i_output2_init_status", W}, {"i_output3_init_status", W},     {"i_output4_init_status", W},
    {"i_backup_output_sub", W},   {"i_backup_input_sub", W},        {"i_inputtimeout", NumberKind::Limit},
    {"i_shakeerase_time", T},     {"h_mostskewing", W},             {"h_diffmultiple", W},
    {"h_minspot", W},             {"h_rotatecorrect", W},           {"h_temp_count", W},
    {"h_okres_count", W},         {"h_ngres_count", W},
};
// The longest time, in seconds either way, that the layouts turn into
// milliseconds: 2e7 tenths x 100 still fits an int.
constexpr double kMaxTimeSeconds = 2e6;
// Number keys read only when present.
const char* const kOptionalParamInts[] = {"i_isNG0Pulse_Muti", "i_isNG1Pulse_Muti", "i_closeNGBuzzer_Muti"};
// The advanced keys whose change re-initialises the detection sequencers.
const char* const kSequencerKeys[] = {"h_mostskewing", "h_diffmultiple", "h_minspot", "h_rotatecorrect"};
// The camera parameter numbers.
const char* const kCameraNumbers[] = {"exposure", "gain", "sharpness", "trueness", "gamma", "speedpick"};

QString checkNumber(const QJsonObject& body, const QString& key, bool whole)
{
    if (!body.contains(key))
        return QStringLiteral("\"%1\" is missing: every parameter is required").arg(key);
    const QJsonValue v = body.value(key);
    int n = 0;
    if (!v.isDouble() || (whole && !wholeNumber(v, &n)) || !std::isfinite(v.toDouble())
        || std::abs(v.toDouble()) > 1e9)
        return whole ? QStringLiteral("\"%1\" must be a whole number").arg(key)
                     : QStringLiteral("\"%1\" must be a number").arg(key);
    return {};
}

// A number of the process parameters: a whole number in the int range, a
// time the layouts can turn into milliseconds, or any number for the limit.
QString checkParamNumber(const QJsonObject& body, const QString& key, NumberKind kind)
{
    if (!body.contains(key))
        return QStringLiteral("\"%1\" is missing: every parameter is required").arg(key);
    const QJsonValue v = body.value(key);
    const bool number = v.isDouble() && std::isfinite(v.toDouble());
    const double d = v.toDouble();
    switch (kind) {
    case NumberKind::Whole:
        if (!number || d != std::floor(d))
            return QStringLiteral("\"%1\" must be a whole number").arg(key);
        if (d < double(INT_MIN) || d > double(INT_MAX))
            return QStringLiteral("\"%1\" %2 is out of range: a whole number from %3 to %4 is taken")
                .arg(key)
                .arg(numberText(d))
                .arg(INT_MIN)
                .arg(INT_MAX);
        break;
    case NumberKind::Time:
        if (!number)
            return QStringLiteral("\"%1\" must be a number").arg(key);
        if (std::abs(d) > kMaxTimeSeconds)
            return QStringLiteral("\"%1\" %2 is out of range: a time from -%3 to %3 seconds is taken")
                .arg(key)
                .arg(numberText(d))
                .arg(numberText(kMaxTimeSeconds));
        break;
    case NumberKind::Limit:
        if (!number)
            return QStringLiteral("\"%1\" must be a number").arg(key);
        break;
    }
    return {};
}

QString checkParams(const QJsonObject& body)
{
    for (const NumberKey& k : kParamNumbers) {
        const QString why = checkParamNumber(body, QLatin1String(k.key), k.kind);
        if (!why.isEmpty())
            return why;
    }
    for (const char* key : kOptionalParamInts) {
        if (body.contains(QLatin1String(key))) {
            const QString why = checkParamNumber(body, QLatin1String(key), NumberKind::Whole);
            if (!why.isEmpty())
                return why;
        }
    }
    // The on/off keys are those the parameter set answers with a boolean;
    // anything else sent for one ("yes", 1) would read as off.
    QJsonObject kinds;
    WizardPara().GetParams(kinds);
    for (auto it = kinds.constBegin(); it != kinds.constEnd(); ++it) {
        if (it.value().isBool() && body.contains(it.key()) && !body.value(it.key()).isBool())
            return QStringLiteral("\"%1\" must be true or false").arg(it.key());
    }
    return {};
}

// A number of the body that is not the value put in force: the key, what
// was sent, what is taken, and whether only the cut to tenths of a second
// changed it (otherwise its range or a clamp did).
struct Replaced {
    QString key;
    double sent;
    double taken;
    bool tenthsCut;
};

// The body with every number replaced by the value the parameter set puts
// in force for it (the range table, the clamps met while taking the values,
// the cut of a time to tenths), each replacement logged once and listed in
// `replaced`. Switches are left as sent: turning every detector off is the
// operator's choice.
QJsonObject inRangeParams(const QJsonObject& body, QList<Replaced>* replaced)
{
    // Detached: a probe puts nothing in force, the alarm-image limits
    // included; quiet: what it meets is said here, once.
    WizardPara probe = WizardPara().detached();
    probe.setQuiet(true);
    probe.SetParamfromJson(body);
    probe.CheckParamRange();
    QJsonObject kept;
    probe.GetParams(kept);
    QJsonObject out = body;
    for (const NumberKey& k : kParamNumbers) {
        const QString key = QLatin1String(k.key);
        const double sent = body.value(key).toDouble();
        const QJsonValue inForce = kept.value(key);
        if (!inForce.isDouble() || inForce.toDouble() == sent)
            continue;
        const double taken = inForce.toDouble();
        const bool cut = k.kind == NumberKind::Time && taken == std::trunc(sent * 10.0) / 10.0;
        if (cut)
            qCWarning(level_1).noquote()
                << QStringLiteral("setparams: %1 = %2 s is kept in tenths of a second: taken as %3").arg(key, numberText(sent), numberText(taken));
        else
            qCWarning(level_1).noquote()
                << QStringLiteral("setparams: %1 = %2 is outside its range: taken as %3").arg(key, numberText(sent), numberText(taken));
        replaced->append({key, sent, taken, cut});
        out.insert(key, taken);
    }
    return out;
}

// Trigger levels of one input as the application's code: 3 both, 1 high
// only, 2 low only, 0 none.
int trigMethod(const QList<ElectricLevel>& levels)
{
    const bool high = levels.contains(ElectricLevel_High);
    const bool low = levels.contains(ElectricLevel_Low);
    return high && low ? 3 : high ? 1 : low ? 2 : 0;
}

QJsonObject ioDescription(const FrameIO& io)
{
    const FrameIO_Params p = io.getParams();
    QJsonArray trig;
    QJsonArray outputs;
    for (int i = 0; i < kIoPointCount; ++i) {
        trig.append(trigMethod(io.getInput_AbsIOTrig(i)));
        outputs.append(p.output_init_status[i]);
    }
    return QJsonObject{{"trig_method", trig},
                       {"output_default", outputs},
                       {"backup_input", p.backup_input_sub},
                       {"backup_output", p.backup_output_sub},
                       {"de_shaking", p.shakeerase_time},
                       {"no_input_tip", p.inputtimeout}};
}

QString checkCameraParams(const QJsonObject& body)
{
    for (const char* key : kCameraNumbers) {
        const QString why = checkNumber(body, QLatin1String(key), true);
        if (!why.isEmpty())
            return why;
    }
    // A switch sent as "yes" or 1 would read as off.
    return CameraImageParams::switchError(body);
}

// The rest levels a set may change: those of O1..O4.
const char* const kRestLevelKeys[] = {"i_output1_init_status", "i_output2_init_status", "i_output3_init_status",
                                      "i_output4_init_status"};
constexpr int kRestLevelKeyCount = 4;

// Whether `in` asks output `i` (below kRestLevelKeyCount) to rest high.
bool restsHigh(const QJsonObject& in, int i)
{
    return in.value(QLatin1String(kRestLevelKeys[i])).toInt() != 0;
}

// The rest levels of outputs 1 to `outputs` that `in` changes from those in
// force `now`, each as its key and new value ("\"i_output1_init_status\" 1").
QStringList restLevelChanges(const QJsonObject& in, const FrameIO_Params& now, int outputs)
{
    QStringList changed;
    for (int i = 0; i < outputs; ++i) {
        const bool high = restsHigh(in, i);
        if (high != (now.output_init_status[i] != 0))
            changed << QStringLiteral("\"%1\" %2").arg(QLatin1String(kRestLevelKeys[i])).arg(high ? 1 : 0);
    }
    return changed;
}

// Why a change of the rest level of output 1 or 2 in `in` is refused while
// the user flow (`model` -1) is the model in use: its file, read with the
// new levels, would not hold what it inspects. Empty when taken.
QString restLevelFault(FlowRebuild& flow, int model, const QJsonObject& in)
{
    FrameIO* io = g_FrameIO.data();
    if (model != -1 || !io)
        return QString();
    const FrameIO_Params now = io->getParams();
    const QStringList changed = restLevelChanges(in, now, 2);
    if (changed.isEmpty())
        return QString();
    QList<int> rest;
    for (int i = 0; i < kIoPointCount; ++i)
        rest << ((i < kRestLevelKeyCount ? restsHigh(in, i) : now.output_init_status[i] != 0) ? 1 : 0);
    const QString fault = flow.modelFault(model, rest);
    if (fault.isEmpty())
        return QString();
    return QStringLiteral("setparams: the parameters were not changed: %1 would turn the hold of the user flow in "
                          "force (\"i_program_logic\" -1) into a rest: the flow's levels (\"o_level_abs\") are "
                          "absolute, so store the flow again with set_userflow for the new levels; read with them: %2")
        .arg(changed.join(QStringLiteral(", ")), fault);
}

// Why a change of a rest level in `in` is refused while this camera, the
// main camera, has lost its link to the IO module: the module keeps the word
// it was last sent, which the new level would read otherwise (a hold read as
// a rest), and nothing can send it the word the new level asks for. Empty
// when taken.
QString restLevelLinkFault(const QJsonObject& in)
{
    FrameIO* io = g_FrameIO.data();
    ZRC_WorkInformation_Manager* info = ZRC_WorkInformation_Manager::getInstance();
    if (!io || !info->IsMainCamera() || (info->get_working_info().link_flags & 1) != 0)
        return QString();
    const QStringList changed = restLevelChanges(in, io->getParams(), kRestLevelKeyCount);
    if (changed.isEmpty())
        return QString();
    return QStringLiteral("setparams: the parameters were not changed: %1 cannot be put on the IO module while its "
                          "link is down (it keeps the word it was last sent, which the new level would read "
                          "otherwise); change it once the link is back")
        .arg(changed.join(QStringLiteral(", ")));
}

Camera* programCamera()
{
    return gpWin ? gpWin->camera() : nullptr;
}

}  // namespace

// ---- parameters ----

void HttpService_MG_Business::setParams(const CTask_FormData_Mongoose& req)
{
    const QJsonObject& body = req.data.json;
    QString why = body.isEmpty() ? QStringLiteral("the body must be the whole parameter object") : checkParams(body);
    if (why.isEmpty() && (!gpWPara || !gpWin))
        why = QStringLiteral("the camera program is not ready");
    if (!why.isEmpty()) {
        refuse(req, why);
        return;
    }
    QList<Replaced> replaced;
    const QJsonObject in = inRangeParams(body, &replaced);
    // A model that would build no step to inspect with is refused, as a
    // region set that inspects nothing is: the flow in force stays. Whether
    // this set rebuilds the flow or keeps the one built ("custom" 1), the
    // stored model is what the next start builds.
    {
        const int model = in.value(QStringLiteral("i_program_logic")).toInt();
        FlowRebuild* flow = FlowRebuild::instance();
        const QString fault = flow ? flow->modelFault(model) : QString();
        if (!fault.isEmpty()) {
            refuse(req, QStringLiteral("setparams: the parameters were not changed: \"i_program_logic\" %1 (the user "
                                       "flow) inspects nothing: %2")
                            .arg(model)
                            .arg(fault));
            return;
        }
        // The user flow's file keeps absolute levels: with other rest levels
        // of the hold outputs its next build reads a hold as a rest. Such a
        // change is taken only while the file, read with the new levels,
        // still holds what it inspects.
        QString restFault = restLevelLinkFault(in);
        if (restFault.isEmpty() && flow)
            restFault = restLevelFault(*flow, model, in);
        if (!restFault.isEmpty()) {
            refuse(req, restFault);
            return;
        }
    }
    // Stored first: a set that PARAM.db does not take (read-only, full, held
    // by another writer) is answered as refused and never put in force.
    QJsonObject stored;
    {
        // Built apart from the live IO frame: a refused set leaves its rest
        // levels, debounce, input limit and backups as they are.
        WizardPara next = gpWPara->detached();
        next.SetParamfromJson(in);
        // The whole set: it may replace one that PARAM.db did not give.
        next.takeAsRead();
        next.GetParams(stored);
        QString notStored;
        if (!next.SaveDatatoDB(&notStored)) {
            qCCritical(level_1).noquote() << "setparams: not stored in PARAM.db, the parameters in force stay:"
                                          << notStored;
            refuse(req, QStringLiteral("setparams: the parameters were not changed: 参数保存失败 (%1)").arg(notStored));
            return;
        }
    }
    QJsonObject before;
    gpWPara->GetParams(before);
    gpWPara->takeAsRead();
    gpWPara->SetParams(in);
    // Beside the change record, which names the values in force: what was
    // sent instead of them, one record per cause.
    QStringList outside;
    QStringList cut;
    for (const Replaced& r : replaced)
        (r.tenthsCut ? cut : outside) << QStringLiteral("%1 %2 -> %3").arg(r.key, numberText(r.sent), numberText(r.taken));
    if (!outside.isEmpty())
        gpWin->InsertRecord(tr("超出范围的参数已替换: %1").arg(outside.join(QStringLiteral(", "))),
                            QStringLiteral("operate"));
    if (!cut.isEmpty())
        gpWin->InsertRecord(tr("时间按0.1秒截取: %1").arg(cut.join(QStringLiteral(", "))), QStringLiteral("operate"));
    for (const char* key : kSequencerKeys) {
        if (before.value(QLatin1String(key)).toInt() != in.value(QLatin1String(key)).toInt()) {
            qInfo().noquote() << "setparams:" << key << "changed: the detection sequencers start again";
            if (Camera* camera = programCamera())
                camera->InitCameraRecongnize();
            break;
        }
    }
    // Should applying have changed more than the body said, that is stored
    // too; the set itself is in PARAM.db already.
    QJsonObject applied;
    gpWPara->GetParams(applied);
    if (applied != stored && !gpWPara->SaveDatatoDB())
        qCCritical(level_1) << "setparams: the keys the change derived were not stored in PARAM.db";
    if (FrameIO* io = g_FrameIO.data())
        io->updateIONoInputTip();
    answer(req);
}

void HttpService_MG_Business::changeProject(const CTask_FormData_Mongoose& req)
{
    const QString dotype = req.data.json.value(QStringLiteral("dotype")).toString();
    const QString name = req.data.json.value(QStringLiteral("operate_name")).toString();
    if (!gpWPara) {
        refuse(req, QStringLiteral("the camera program is not ready"));
        return;
    }
    bool result = false;
    if (dotype == QLatin1String("backup"))
        result = !name.isEmpty() && gpWPara->BackupProject(name);
    else if (dotype == QLatin1String("change"))
        result = !name.isEmpty() && gpWPara->ChangeProject(name);
    else if (dotype == QLatin1String("delete"))
        result = !name.isEmpty() && gpWPara->DeleteProject(name);
    const QJsonObject out{{"operate_result", result},
                          {"project_list", func_list_2_jsonarray(gpWPara->GetProjectList())}};
    answer(req, out);
    if (result && dotype == QLatin1String("change")) {
        // The databases stay closed after a change: the camera restarts on
        // the new group once the answer has left.
        QTimer::singleShot(1000, this, &HttpService_MG_Business::syncAndReboot);
    }
}

void HttpService_MG_Business::getUserflow(const CTask_FormData_Mongoose& req)
{
    int mode = 0;
    bool present = false;
    const QString why = optionalWhole(req.data.json, QStringLiteral("mode_type"), &mode, &present);
    if (!why.isEmpty()) {
        refuse(req, why);
        return;
    }
    QJsonObject result;
    if (mode == -2) {
        result = UserFlowFile::read();
    } else if (m_flow) {
        result = mode == -1 ? m_flow->get_Frameworks() : m_flow->create_Frameworks(mode, false);
        if (FrameIO* io = g_FrameIO.data())
            result.insert(QStringLiteral("io"), ioDescription(*io));
    }
    CTask_FormData_Mongoose reply = callback_inherit(req);
    reply.addAccessControl();
    if (result.isEmpty()) {
        reply.data.body = QByteArrayLiteral("Obtaining userflow is abnormal.");
        reply.data.content_type = QStringLiteral("text/html");
    } else {
        reply.data.json = result;
    }
    m_reactor->finishWorkAction(reply);
}

// ---- regions ----

void HttpService_MG_Business::modifyRoi(const CTask_FormData_Mongoose& req)
{
    const QJsonObject& body = req.data.json;
    int detect = 0;
    QString why = requireWhole(body, QStringLiteral("detect_index"), &detect);
    if (why.isEmpty() && !DiVuVarude::isDetectStep(detect))
        why = QStringLiteral("\"detect_index\" %1 is not a detection step").arg(detect);
    Camera* camera = programCamera();
    if (why.isEmpty() && (!camera || !gpWPara))
        why = QStringLiteral("the camera program is not ready");
    if (why.isEmpty())
        why = camera->trialFault(body);
    if (!why.isEmpty()) {
        refuse(req, why);
        return;
    }
    cv::Mat mask;
    QJsonObject result;
    camera->modifySingleROI(body, mask, result);
    // A trial changes no process parameter: this store repeats the set in
    // force, and a store that fails says so in the log files itself.
    gpWPara->SaveDatatoDB();

    const QString version = MaskForApp::takenAppVersion(ZRC_WorkInformation_Manager::getInstance()->get_working_info());
    CTask_FormData_Mongoose reply = callback_inherit(req);
    if (!MaskForApp::takesPackedForm(version)) {
        reply.data.multipart_images.insert(QStringLiteral("maskmat"), mask);
        reply.data.multipart_fields.insert(QStringLiteral("result"), result);
        m_reactor->finishWorkAction(reply);
        return;
    }
    // An older application: the mask cut to the scope it names, clipped to
    // the mask; a scope that is not four whole numbers, has no width or
    // height, or lies outside the mask gets the whole mask alone.
    cv::Rect scope;
    bool cut = false;
    const QJsonArray infos = body.value(QStringLiteral("roi_infos")).toArray();
    if (infos.size() == 4) {
        int v[4];
        cut = true;
        for (int i = 0; i < 4; ++i)
            cut = cut && wholeNumber(infos.at(i), &v[i]);
        if (cut) {
            scope = cv::Rect(v[0], v[1], v[2], v[3]) & cv::Rect(0, 0, mask.cols, mask.rows);
            cut = v[2] != 0 && v[3] != 0 && scope.area() > 0;
        }
    }
    if (!cut) {
        reply.data.multipart_images.insert(QStringLiteral("maskmat"), mask);
        m_reactor->finishWorkAction(reply);
        return;
    }
    const MaskForApp form = MaskForApp::build(mask, scope, version);
    reply.data.multipart_fields.insert(QStringLiteral("result"), result);
    reply.data.multipart_fields.insert(QStringLiteral("maskmat-info"), form.info);
    reply.data.multipart_fields.insert(QStringLiteral("maskmat"), form.packedBytes);
    m_reactor->finishWorkAction(reply);
}

// ---- handler slots ----

void HttpService_MG_Business::DideSystem__getparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__getparams", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        if (!gpWPara) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        QJsonObject out;
        gpWPara->GetParams(out);
        answer(r, out);
    });
}

void HttpService_MG_Business::DideSystem__setparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__setparams", req,
              [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) { setParams(r); });
}

void HttpService_MG_Business::DideSystem__system_runstate(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__system_runstate", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        if (m_links.runStateJson) {
            answer(r, m_links.runStateJson(false));  // the manager's report, not stashed
            return;
        }
        if (!gpWin) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        answer(r, gpWin->getRunState());
    });
}

void HttpService_MG_Business::DideSystem__get_userflow(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__get_userflow", req,
              [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) { getUserflow(r); });
}

// Checked and stored in one step on the main thread, where setparams runs
// too: no setparams can put the user flow in force between the check (made
// against the model in force) and the store, and the answer says whether
// the file was stored.
void HttpService_MG_Business::DideSystem__set_userflow(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__set_userflow", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        QJsonObject flow;
        QString why = requireObject(r.data.json, QStringLiteral("userflow"), &flow);
        if (why.isEmpty())
            why = userFlowRefusal(flow);
        if (!why.isEmpty()) {
            refuse(r, why);
            return;
        }
        if (!UserFlowFile::write(flow)) {
            ZRC_WorkInformation_Manager::getInstance()->raiseWarning(ZRC_WarnTip_ChangeNotStored,
                                                                     tr("用户流程未能保存，原文件保留"));
            refuse(r, QStringLiteral("set_userflow: the user flow was not stored: %1 could not be written; the old "
                                     "file stays")
                          .arg(UserFlowFile::path()));
            return;
        }
        answer(r);
    });
}

QString HttpService_MG_Business::userFlowRefusal(const QJsonObject& flow)
{
    // The flow objects of a preview belong to the main thread: asked there.
    QString why;
    const auto ask = [&why, &flow] {
        // Only the flow of the model in force must inspect: under another
        // model the file waits until the operator puts it in force, and
        // setparams checks it then.
        if (!gpWPara || gpWPara->i_program_logic != -1)
            return;
        FlowRebuild* rebuild = FlowRebuild::instance();
        const QString fault = rebuild ? rebuild->userFlowFault(flow)
                                      : QStringLiteral("the camera program is not ready");
        if (!fault.isEmpty())
            why = QStringLiteral("set_userflow: the user flow was not stored: \"userflow\" inspects nothing or "
                                 "does not hold what it inspects while \"i_program_logic\" -1 (the user flow) is "
                                 "in force: %1")
                      .arg(fault);
    };
    if (QThread::currentThread() == thread())
        ask();
    else
        QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
    return why;
}

void HttpService_MG_Business::DideSystem__chgproj_doaction(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideSystem__chgproj_doaction", req,
              [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) { changeProject(r); });
}

void HttpService_MG_Business::DideRoi__getallparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideRoi__getallparams", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        Camera* camera = programCamera();
        if (!camera) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        answer(r, QJsonObject{{"rois", camera->getallROIs()}});
    });
}

// Answered after the work, on the main thread: a region set that is refused
// (and so inspects nothing new) must reach the application as a refusal.
void HttpService_MG_Business::DideRoi__setallparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideRoi__setallparams", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        if (!r.data.json.value(QStringLiteral("rois")).isArray()) {
            refuse(r, QStringLiteral("\"rois\" must be an array of regions"));
            return;
        }
        Camera* camera = programCamera();
        if (!camera) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        QString reason;
        if (!camera->modifySingleton(r.data.json.value(QStringLiteral("rois")).toArray(), &reason)) {
            refuse(r, QStringLiteral("setallparams: the regions were not replaced: ") + reason);
            return;
        }
        answer(r);
    });
}

void HttpService_MG_Business::DideRoi__modifyroi(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideRoi__modifyroi", req,
              [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) { modifyRoi(r); });
}

void HttpService_MG_Business::DideRoi__finish_roiset(const CTask_FormData_Mongoose& req)
{
    runWorkerThenMain(
        "DideRoi__finish_roiset", req,
        [](const CTask_FormData_Mongoose&) {
            return gpWin ? QString() : QStringLiteral("the camera program is not ready");
        },
        [](const CTask_FormData_Mongoose&, CLimit_List_WorkingUrl&) {
            if (Camera* camera = programCamera())
                camera->finishRoiset();
        });
}

void HttpService_MG_Business::DideCamera__getparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideCamera__getparams", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        Camera* camera = programCamera();
        if (!camera) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        QJsonObject out;
        camera->cameraSingleton()->getCameraParam(out);
        answer(r, out);
    });
}

void HttpService_MG_Business::DideCamera__setparams(const CTask_FormData_Mongoose& req)
{
    runWorkerThenMain(
        "DideCamera__setparams", req,
        [](const CTask_FormData_Mongoose& r) {
            const QString why = checkCameraParams(r.data.json);
            if (!why.isEmpty())
                return why;
            return gpWin ? QString() : QStringLiteral("the camera program is not ready");
        },
        [](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
            Camera* camera = programCamera();
            QString error;
            CameraSingleton* store = camera ? camera->cameraSingleton() : nullptr;
            const CameraImageParams inForce = store ? store->cameraParams() : CameraImageParams();
            if (!store || !store->setCameraParamChecked(r.data.json, &error)) {
                qCCritical(level_1).noquote() << "camera setparams: not applied:" << error;
                return;
            }
            // The answer has left already: a change PARAM.db does not take
            // is undone before it reaches the image signal processor, and
            // said where the operator looks.
            if (!store->SaveDatatoDB(&error)) {
                store->restoreCameraParams(inForce);
                ZRC_WorkInformation_Manager::getInstance()->raiseWarning(
                    ZRC_WarnTip_ChangeNotStored,
                    tr("相机参数未能保存，修改已撤销: %1").arg(error));
                return;
            }
            camera->setParam();
        });
}

void HttpService_MG_Business::DideIO__getparams(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideIO__getparams", req, [this](const CTask_FormData_Mongoose& r, CLimit_List_WorkingUrl&) {
        if (!gpWPara) {
            refuse(r, QStringLiteral("the camera program is not ready"));
            return;
        }
        QJsonObject out;
        gpWPara->GetIO_Output_Defalut(out);
        answer(r, out);
    });
}
