// The operator action routes over real HTTP on the program's own objects:
// the passports the detection actions hand to the flow, the refusals that
// leave everything as it was, the threads each pattern runs on, and the
// restart and initialisation sequences as the command runner records them.
#include "support/programfixture.h"
#include "support/logcapture.h"
#include "support/recordedcommands.h"

#include "httpapi/httpreactor_mg.h"

#include "flow/flowgroup_standard.h"
#include "flow/flowpart_ng_stop.h"
#include "flow/flowunit_base.h"
#include "foundation/zrc_workinformation_manager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <future>

using testsupport::HttpAnswer;
using testsupport::ProgramFixture;
using testsupport::recordedCommandLines;

namespace {

QString ownId()
{
    return ZRC_WorkInformation_Manager::getInstance()->get_deviceid();
}

// Waits, running events, until `cond` holds (generous: the machine is loaded).
bool eventually(ProgramFixture& f, const std::function<bool()>& cond)
{
    return hubtest::waitFor([&] {
        f.settle(10);
        return cond();
    });
}

// An NG stop on unit `abs`, as a verdict places it (no reason: the stopped
// cycle was inspected); false when the flow has no such unit.
bool placeNgStop(ProgramFixture& f, int abs)
{
    for (FlowBox_Group* g : f.flow->flowGroups()) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(g);
        if (!standard)
            continue;
        for (FlowUnit_Base* u : standard->get_unit_list()) {
            if (u && u->get_detect_index_abs() == abs) {
                FlowPart_NG_Stop stop;
                stop.detect_index = u->get_detect_index();
                standard->update_NG_Stop(stop);
                f.flow->slot_Update_PM_State();
                return true;
            }
        }
    }
    return false;
}

}  // namespace

TEST(HttpActionRoutesTest, DetectionActionsHandTheirPassportToTheFlow)
{
    ProgramFixture f;
    struct Case {
        QString route;
        QJsonObject body;
        int condType;
        int abs;
        QStringList ids;
        QString record;
    };
    const QJsonArray both{ownId(), ProgramFixture::subId()};
    const QList<Case> cases = {
        {"/dide/action/redetect", {{"detect_index", 1}, {"uuids", both}}, 16, 1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新检测: 相机1相机2")},
        {"/dide/action/redetect", {{"detect_index", 1}}, 16, 1, {}, QString::fromUtf8("重新检测: ")},
        {"/dide/action/noactionmold", {{"detect_index", "1"}, {"uuids", QJsonArray{ProgramFixture::subId()}}}, 8, 1,
         {ProgramFixture::subId()}, QString::fromUtf8("不检测此模: 相机2")},
        {"/dide/action/addtemplate", {{"detect_index", 1}, {"uuids", QJsonArray{"stranger", ownId()}}}, 32, 1,
         {"stranger", ownId()}, QString::fromUtf8("添加为模板: 相机0相机1")},
        {"/dide/action/resample", {{"remove_template", true}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
        {"/dide/action/resample", {{"remove_template", "yes"}, {"uuids", QJsonArray{"stranger", ownId()}}}, 64, -1,
         {"stranger", ownId()}, QString::fromUtf8("重新取样: 相机0相机1")},
        {"/dide/action/resample", {{"remove_template", 1}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
        {"/dide/action/resample", {{"remove_template", "false"}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
        {"/dide/action/resample", {{"remove_template", "no"}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
        {"/dide/action/resample", {{"remove_template", "off"}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
        {"/dide/action/resample", {{"remove_template", 0}}, 64, -1, {ownId(), ProgramFixture::subId()},
         QString::fromUtf8("重新取样: 相机1相机2")},
    };
    int n = 0;
    int resamples = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.toStdString() + " " + QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        // An operator release acts on a stop that holds the machine: the
        // flow takes it at once and its unit runs the cycle.
        const bool release = c.condType != 64;
        // A template is taken only of an inspected cycle's NG picture: its
        // stop is a verdict's; the others release a stop no NG set too.
        if (c.condType == 32) {
            ASSERT_TRUE(placeNgStop(f, 1));
        } else if (release) {
            ASSERT_TRUE(f.flow->holdUninspected(QStringLiteral("a stop to release"), 1));
        }
        const int workEvents = f.product.workEvents.size();
        const QByteArray agent = "app-" + QByteArray::number(++n);
        const HttpAnswer a = f.request(c.route, c.body, {{"User-Agent", agent}, {"User-ID", "op1"}});
        EXPECT_EQ(a.code, 0) << a.msg.toStdString();
        EXPECT_EQ(a.msg, "OK");
        EXPECT_TRUE(a.result.isEmpty());
        EXPECT_EQ(a.raw.header("User-Agent"), agent);
        FlowUnit_Passport p;
        if (release) {
            ASSERT_TRUE(eventually(f, [&] { return f.product.workEvents.size() > workEvents; }));
            p = f.product.workEvents.at(workEvents);
            EXPECT_EQ(p.condition.cond_detect_index, 1) << "the unit that took it";
        } else {
            ++resamples;
            ASSERT_TRUE(eventually(f, [&] { return f.passports().size() == resamples; }));
            p = f.passports().last();
            EXPECT_EQ(p.condition.cond_detect_index, -1);
        }
        EXPECT_EQ(p.uuid, QString::fromLatin1(agent));
        EXPECT_EQ(p.condition.cond_type, c.condType);
        EXPECT_EQ(p.condition.cond_url, c.route);
        EXPECT_EQ(p.condition.cond_detect_index_abs, c.abs);
        EXPECT_EQ(p.condition.cond_action_deviceids, c.ids);
        EXPECT_TRUE(p.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
        // "remove_template": true, "yes", "true" and numbers other than 0 remove; false, "false", "no",
        // "off", 0 and no key keep.
        const QJsonValue remove = c.body.value("remove_template");
        EXPECT_EQ(p.condition.cond_resample_rm_oldtemp,
                  remove == QJsonValue(true) || remove == QJsonValue("yes") || remove == QJsonValue(1));
        EXPECT_EQ(p.condition.cond_user_id, "op1");
        ASSERT_TRUE(eventually(f, [&] { return !f.records().isEmpty() && f.records().last().startsWith(c.record + "|"); }))
            << f.records().join('\n').toStdString();
        EXPECT_EQ(f.records().last(), c.record + "|operate|op1");
    }
    // Without a "User-Agent" the passport carries the server's id, which the
    // reply echoes.
    const HttpAnswer a = f.request("/dide/action/resample", QJsonObject{});
    ASSERT_TRUE(eventually(f, [&] { return f.passports().size() == resamples + 1; }));
    EXPECT_TRUE(a.raw.header("User-Agent").startsWith("VC_#"));
    EXPECT_EQ(f.passports().last().uuid, QString::fromLatin1(a.raw.header("User-Agent")));
    EXPECT_EQ(f.passports().last().condition.cond_user_id, QString()) << "no \"User-ID\": nobody";
}

// addtemplate on a stop no NG set (nothing inspected the mould it holds)
// has no picture to take: refused with code 1 naming why and the releases
// that act, before anything runs; no passport, no record, the stop stays.
TEST(HttpActionRoutesTest, AddTemplateOnAStopNoNgSetIsRefusedBeforeAnythingRuns)
{
    ProgramFixture f;
    f.settle(300);
    ASSERT_TRUE(f.flow->holdUninspected(QStringLiteral("the program started with the mould open"), 1));
    const QStringList recordsBefore = f.records();
    const int workEvents = f.product.workEvents.size();
    testsupport::LogCapture log;
    const HttpAnswer a = f.request("/dide/action/addtemplate",
                                   QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{ownId()}}});
    EXPECT_EQ(a.code, 1) << a.msg.toStdString();
    EXPECT_TRUE(a.msg.startsWith("addtemplate has no picture to take: the stop of unit 1 (the program started with "
                                 "the mould open)"))
        << a.msg.toStdString();
    EXPECT_TRUE(a.msg.contains("redetect") && a.msg.contains("noactionmold")) << a.msg.toStdString();
    EXPECT_TRUE(a.result.isEmpty());
    EXPECT_TRUE(log.reachesLogFiles("/dide/action/addtemplate refused: addtemplate has no picture to take"));
    f.settle(100);
    EXPECT_EQ(f.product.workEvents.size(), workEvents) << "a cycle ran";
    EXPECT_EQ(f.records(), recordsBefore);
    EXPECT_TRUE(f.flow->machineHold().stopsUnit(1));
}

// Every refusal: code 1, an empty result, a message naming the key; no
// passport, record, command or file change.
TEST(HttpActionRoutesTest, RefusalsLeaveEverythingAsItWas)
{
    ProgramFixture f;
    f.settle(300);
    const QStringList recordsBefore = f.records();
    const QByteArray filesBefore = f.filesDigest();
    struct Case {
        QString route;
        QByteArray body;
        QString key;
    };
    const QList<Case> cases = {
        {"/dide/action/redetect", "{}", "detect_index"},
        {"/dide/action/redetect", R"({"detect_index":3.5})", "detect_index"},
        {"/dide/action/redetect", R"({"detect_index":true})", "detect_index"},
        {"/dide/action/redetect", R"({"detect_index":2147483648})", "detect_index"},
        {"/dide/action/noactionmold", R"({"detect_index":"x"})", "detect_index"},
        {"/dide/action/addtemplate", R"({"detect_index":1,"uuids":"CAM"})", "uuids"},
        {"/dide/action/addtemplate", R"({"detect_index":1,"uuids":[1]})", "uuids"},
        {"/dide/action/resample", R"({"uuids":{}})", "uuids"},
        {"/dide/action/resample", R"({"remove_template":"maybe"})", "remove_template"},
        {"/dide/action/resample", R"({"remove_template":null})", "remove_template"},
        {"/dide/action/resample", R"({"remove_template":[true]})", "remove_template"},
        // Actions that could do nothing: no camera of the group, no step in use.
        {"/dide/action/noactionmold", R"({"detect_index":1})", "uuids"},
        {"/dide/action/addtemplate", R"({"detect_index":1,"uuids":[]})", "uuids"},
        {"/dide/action/addtemplate", R"({"detect_index":1,"uuids":["stranger"]})", "uuids"},
        {"/dide/action/resample", R"({"uuids":[]})", "uuids"},
        {"/dide/action/resample", R"({"uuids":["NOSUCHCAM"],"remove_template":true})", "uuids"},
        {"/dide/action/redetect", R"({"detect_index":99})", "detect_index"},
        {"/dide/action/redetect", R"({"detect_index":-1})", "detect_index"},
        {"/dide/action/manual_catch", R"({"detect_index":7})", "detect_index"},
        {"/dide/action/manual_catch", "{}", "detect_index"},
        {"/dide/action/manual_catch", R"({"detect_index":0,"fix_mold_index":1.5})", "fix_mold_index"},
        {"/dide/action/settemp_fromng", R"({"detect":0})", "index"},
        {"/dide/action/settemp_fromng", R"({"detect":1e300,"index":0})", "detect"},
        {"/dide/action/setstatus", "{}", "status"},
        {"/dide/action/setstatus", R"({"status":1})", "status"},
        {"/dide/action/removeobject", "{}", "infos"},
        {"/dide/action/removeobject",
         R"({"infos":[{"type":"template","detect_index":0,"obj_name":"template00.bmp"},)"
         R"({"type":"template","detect_index":0,"obj_name":"../PARAM.db"}]})",
         "obj_name"},
        {"/dide/action/removeobject", R"({"infos":[{"type":"template","obj_name":"template00.bmp"}]})",
         "detect_index"},
    };
    HttpReactor_MG& reactor = *f.service->reactor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.toStdString() + " " + c.body.toStdString());
        // A route is refused while its last request still runs (503), and a
        // handler frees it only after its answer is out: each case waits
        // for the route to be free.
        ASSERT_TRUE(eventually(f, [&] {
            QMutexLocker lock(&reactor.mutex);
            return !reactor.working_urls.contains(c.route);
        }));
        testsupport::LogCapture log;
        const HttpAnswer a = f.request(c.route, c.body);
        EXPECT_EQ(a.code, 1) << a.raw.statusLine.toStdString() << "\n" << a.raw.body.toStdString();
        EXPECT_TRUE(a.result.isEmpty());
        EXPECT_TRUE(a.msg.contains("\"" + c.key + "\"")) << a.msg.toStdString();
        EXPECT_TRUE(log.reachesLogFiles("refused")) << "the refusal is logged";
    }
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_TRUE(f.passports().isEmpty());
    EXPECT_EQ(f.records(), recordsBefore);
    EXPECT_EQ(f.filesDigest(), filesBefore);
    EXPECT_TRUE(recordedCommandLines().isEmpty());
    EXPECT_TRUE(f.product.workEvents.isEmpty());
}

TEST(HttpActionRoutesTest, EachPatternRunsOnItsThreads)
{
    ProgramFixture f;
    QThread* main = QThread::currentThread();
    const QStringList worker = {"/dide/action/setsystime", "/dide/debug/restart_rpc_service"};
    // set_userflow is checked and stored on main, where setparams runs, and
    // answered there once it is stored; an operator release, and a resample,
    // are taken by the flow, on main, when they are answered.
    const QStringList onMain = {"/dide/action/countclear", "/dide/action/clear_warn", "/dide/action/setstatus",
                                "/dide/system/set_userflow", "/dide/action/redetect", "/dide/action/resample"};
    for (const QString& route : worker + onMain) {
        f.service->clearStages();
        f.request(route, R"({"userflow":{}})");
        const auto stages = f.service->stages();
        ASSERT_EQ(stages.size(), 1) << route.toStdString();
        if (worker.contains(route))
            EXPECT_NE(stages[0].thread, main) << route.toStdString();
        else
            EXPECT_EQ(stages[0].thread, main) << route.toStdString();
    }
    // Worker then main: the answer on a worker, the work on main.
    for (const QString route : {"/dide/roi/finish_roiset"}) {
        f.service->clearStages();
        const HttpAnswer a = f.request(route, R"({"userflow":{}})");
        EXPECT_EQ(a.code, 0) << route.toStdString();
        ASSERT_TRUE(eventually(f, [&] { return f.service->stages().size() == 2; })) << route.toStdString();
        const auto stages = f.service->stages();
        EXPECT_EQ(stages[0].stage, testsupport::RecordingService::HandlerStage::Answer);
        EXPECT_NE(stages[0].thread, main) << route.toStdString();
        EXPECT_EQ(stages[1].stage, testsupport::RecordingService::HandlerStage::Work);
        EXPECT_EQ(stages[1].thread, main) << route.toStdString();
    }
    // The camera-pair link restarts on its own thread.
    ASSERT_TRUE(eventually(f, [&] { return !f.link.initThreads().isEmpty(); }));
    EXPECT_EQ(f.link.initThreads().last(), f.link.linkThread());
}

// A resample is answered by the main thread as it hands the passport to
// the flow: no answer while the main thread is held; once it runs again,
// OK, and the flow has the passport, in the name of the user who asked.
TEST(HttpActionRoutesTest, AResampleIsAnsweredAsTheFlowTakesIt)
{
    ProgramFixture f;
    const quint16 port = f.port();
    const QByteArray route = "/dide/action/resample";
    const QByteArray body = R"({"uuids":[")" + ownId().toUtf8() + R"("]})";
    auto reply = std::async(std::launch::async, [&] {
        return testsupport::rawHttpExchange(
            port, "POST " + route + " HTTP/1.1\r\nHost: t\r\nUser-ID: u7\r\nContent-Type: application/json\r\n"
                      + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
            30000);
    });
    // This (the main) thread runs no events while it waits.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_TRUE(f.passports().isEmpty());
    ASSERT_TRUE(eventually(f, [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto r = testsupport::RawHttpReply::parse(reply.get());
    EXPECT_EQ(r.body, R"({"code":0,"msg":"OK","result":{}})");
    EXPECT_EQ(f.passports().size(), 1);
    EXPECT_TRUE(eventually(f, [&] { return !f.product.workEvents.isEmpty(); })) << "the flow took it in";
    // The flow hands the operator who asked on to the work events.
    for (const FlowUnit_Passport& p : f.product.workEvents)
        EXPECT_EQ(p.condition.cond_user_id, "u7") << p.condition.cond_url.toStdString();
}

TEST(HttpActionRoutesTest, ManualCatchByProgramLogic)
{
    struct Case {
        int logic;
        int turntable;
        QJsonObject body;
        bool accepted;
        const char* refusedKey = nullptr;  // refused with code 1 naming it, whatever the layout
    };
    const QList<Case> cases = {
        {0, 0, {{"detect_index", 1}}, true},
        {0, 0, {{"detect_index", 0}}, false},  // the product step, not in use here
        {0, 0, {{"detect_index", 99}}, false},
        {2, 0, {{"detect_index", 99}}, false},
        {2, 1, {{"detect_index", 99}}, false},
        {2, 3, {{"detect_index", 99}, {"fix_mold_index", 0}}, false},
        // A mould the turntable does not have: never left to the mould signals.
        {2, 0, {{"detect_index", 1}, {"fix_mold_index", 2}}, false, "fix_mold_index"},
        {2, 0, {{"detect_index", 1}, {"fix_mold_index", -1}}, false, "fix_mold_index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("logic %1 type %2 %3")
                         .arg(c.logic)
                         .arg(c.turntable)
                         .arg(QString::fromUtf8(QJsonDocument(c.body).toJson(QJsonDocument::Compact)))
                         .toStdString());
        ProgramFixture f(testsupport::ProgramOptions{c.logic, c.turntable});
        const QStringList before = f.records();
        const HttpAnswer a = f.request("/dide/action/manual_catch", c.body, {{"User-Agent", "app-m"}});
        if (c.accepted) {
            EXPECT_EQ(a.code, 0);
            EXPECT_TRUE(a.result.isEmpty());
            ASSERT_TRUE(eventually(f, [&] { return f.passports().size() == 1; }));
            const FlowWork_Condition cond = f.passports()[0].condition;
            EXPECT_EQ(cond.cond_type, 2);
            EXPECT_EQ(cond.cond_detect_index, c.body.value("detect_index").toInt());
            EXPECT_EQ(cond.cond_detect_index_abs, c.body.value("detect_index").toInt());
            ASSERT_TRUE(eventually(f, [&] { return f.records().size() == before.size() + 1; }));
            EXPECT_TRUE(f.records().last().startsWith(QString::fromUtf8("手动抓拍: ")));
            continue;
        }
        if (c.refusedKey) {
            EXPECT_EQ(a.code, 1);
            EXPECT_TRUE(a.msg.contains(c.refusedKey)) << a.msg.toStdString();
        } else if (c.logic == 2) {
            // The turntable's one error reply: code 0, the group's machine id.
            EXPECT_EQ(a.code, 0);
            EXPECT_EQ(a.result, (QJsonObject{{"error_type", "turntable"},
                                             {"error_string", QString::fromUtf8("未发现左右模信号")}}));
            EXPECT_EQ(a.raw.header("Device-ID"), "MACHINE-7");
        } else {
            EXPECT_EQ(a.code, 1);
            EXPECT_TRUE(a.msg.contains("detect_index"));
        }
        ASSERT_TRUE(f.awaitHandlers());
        EXPECT_TRUE(f.passports().isEmpty());
        EXPECT_EQ(f.records(), before);
    }
}

// A resample or a manual_catch that the flow would drop unrun (a link down,
// work stopped) is refused with code 1 saying why, in the log files too:
// no passport, no record. The control: with work running and the links up,
// each is taken and handed to the flow.
TEST(HttpActionRoutesTest, AnActionTheFlowWouldDropIsRefused)
{
    ProgramFixture f;
    f.settle(300);
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    const QStringList recordsBefore = f.records();
    struct Case {
        const char* state;
        bool started;
        int linkFlags;
        QString route;
        QJsonObject body;
        QString why;
    };
    const QJsonObject step1{{"detect_index", 1}};
    const QList<Case> cases = {
        {"work stopped", false, 3, "/dide/action/resample", {{"remove_template", true}},
         "resample not taken: detection is stopped (setstatus \"stop\")"},
        {"work stopped", false, 3, "/dide/action/manual_catch", step1,
         "manual_catch not taken: detection is stopped (setstatus \"stop\")"},
        {"the IO link down", true, 2, "/dide/action/resample", {},
         "resample not taken: the IO module or the camera link is not connected (module state 2)"},
        {"the camera link down", true, 1, "/dide/action/manual_catch", step1,
         "manual_catch not taken: the IO module or the camera link is not connected (module state 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.route.toStdString());
        work->update_working_info([&](ZRC_WorkInfos& w) {
            w.started = c.started;
            w.link_flags = c.linkFlags;
        });
        testsupport::LogCapture log;
        const HttpAnswer a = f.request(c.route, c.body);
        EXPECT_EQ(a.code, 1) << a.raw.body.toStdString();
        EXPECT_TRUE(a.msg.startsWith(c.why)) << a.msg.toStdString();
        EXPECT_TRUE(log.reachesLogFiles(c.route + " refused: " + c.why));
        ASSERT_TRUE(f.awaitHandlers());
        work->update_working_info([](ZRC_WorkInfos& w) {
            w.started = true;
            w.link_flags = 3;
        });
    }
    f.settle(300);
    EXPECT_TRUE(f.passports().isEmpty());
    EXPECT_TRUE(f.product.workEvents.isEmpty());
    EXPECT_EQ(f.records(), recordsBefore);

    int n = 0;
    for (const Case& c : cases) {
        if (std::string(c.state) != "work stopped")
            continue;
        SCOPED_TRACE(c.route.toStdString() + " taken");
        const HttpAnswer a = f.request(c.route, c.body);
        EXPECT_EQ(a.code, 0) << a.raw.body.toStdString();
        ++n;
        ASSERT_TRUE(eventually(f, [&] { return f.passports().size() == n; }));
        EXPECT_EQ(f.passports().last().condition.cond_url, c.route);
    }
}

TEST(HttpActionRoutesTest, SetStatusStopsAndStartsWork)
{
    ProgramFixture f;
    struct Case {
        QString status;
        QString record;  // empty: none
        bool started;
    };
    const QList<Case> cases = {
        {"STOP", QString::fromUtf8("手动设置停止检测"), false},
        {"pause", QString(), false},
        {"start", QString::fromUtf8("手动设置开始检测"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        const QStringList before = f.records();
        f.flowStartStops.clear();
        const HttpAnswer a = f.request("/dide/action/setstatus", QJsonObject{{"status", c.status}}, {{"User-ID", "op2"}});
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.result, (QJsonObject{{"status", c.status}}));
        EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_working_info().started, c.started);
        if (c.record.isEmpty()) {
            ASSERT_TRUE(f.awaitHandlers());
            EXPECT_EQ(f.records(), before);
            EXPECT_TRUE(f.flowStartStops.isEmpty());
        } else {
            ASSERT_TRUE(eventually(f, [&] { return f.records().size() == before.size() + 1; }));
            EXPECT_EQ(f.records().last(), c.record + "|operate|op2");
            const QStringList expected{c.started ? "start" : "stop"};
            EXPECT_EQ(f.flowStartStops, expected);
        }
    }
}

TEST(HttpActionRoutesTest, ForceRestoreClearsTheDataLostState)
{
    ProgramFixture f;
    f.product.detect_exception.store(1);
    EXPECT_EQ(f.hub->getRunState().value("state").toInt(), -2);
    const QStringList before = f.records();
    testsupport::LogCapture log;
    const HttpAnswer a = f.request("/dide/action/forcerestore", "{}", {{"User-Agent", "app-f"}});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(f.product.detect_exception.load(), 0);
    EXPECT_NE(f.hub->getRunState().value("state").toInt(), -2);
    // No unit is stopped: the no-check cycle has nothing to release, and is
    // not kept for a later opening.
    EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("passport app-f 不检测此模 not taken: nothing holds the machine")));
    EXPECT_TRUE(f.product.workEvents.isEmpty());
    EXPECT_TRUE(f.flow->get_queue().isEmpty());

    // A unit stopped while work is stopped: the no-check is not kept to
    // release the stop once work starts again.
    ASSERT_TRUE(f.flow->holdUninspected(QStringLiteral("a stop to release"), 1));
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    work->update_working_info([](ZRC_WorkInfos& w) { w.started = false; });
    EXPECT_EQ(f.request("/dide/action/forcerestore", "{}", {{"User-Agent", "app-s"}}).code, 0);
    EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("passport app-s 不检测此模 not taken: detection is stopped")));
    EXPECT_TRUE(f.flow->get_queue().isEmpty());
    work->update_working_info([](ZRC_WorkInfos& w) { w.started = true; });
    f.settle(300);
    EXPECT_TRUE(f.product.workEvents.isEmpty()) << "a no-check kept through the stop of work";
    EXPECT_EQ(f.flow->get_NGStop_UiAbs(), 1);

    // Work running: the no-check cycle runs on the stopped unit, for every
    // camera of the group.
    f.product.detect_exception.store(1);
    const HttpAnswer b = f.request("/dide/action/forcerestore", "{}", {{"User-Agent", "app-g"}});
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(f.product.detect_exception.load(), 0);
    ASSERT_TRUE(eventually(f, [&] { return !f.product.workEvents.isEmpty(); }));
    const FlowUnit_Passport p = f.product.workEvents.first();
    EXPECT_EQ(p.uuid, "app-g");
    EXPECT_EQ(p.condition.cond_type, 8);
    EXPECT_EQ(p.condition.cond_url, "/dide/action/noactionmold");
    EXPECT_EQ(p.condition.cond_action_deviceids, (QStringList{ownId(), ProgramFixture::subId()}));
    EXPECT_EQ(p.condition.cond_detect_index_abs, 1);
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_FALSE(f.records().mid(before.size()).join('\n').contains(QString::fromUtf8("不检测此模")))
        << "the forced restore writes no record of its own";
}

TEST(HttpActionRoutesTest, TemplateFromNgRecordsOnlyWhatWasAdded)
{
    ProgramFixture f;
    const QStringList before = f.records();
    // No NG image is held: nothing is added, so nothing is recorded.
    const HttpAnswer a = f.request("/dide/action/settemp_fromng", QJsonObject{{"detect", 0}, {"index", 0}});
    EXPECT_EQ(a.code, 1);
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(f.records(), before);
}

TEST(HttpActionRoutesTest, SetSystimeLeavesTheClockAlone)
{
    ProgramFixture f;
    const HttpAnswer a = f.request("/dide/action/setsystime", R"({"time":"2020-01-01 00:00:00"})");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.msg, "OK");
    EXPECT_TRUE(recordedCommandLines().isEmpty());
}

TEST(HttpActionRoutesTest, SystemInitialiseRestoresTheFactoryParameters)
{
    {
        // Without the factory file nothing changes and nothing reboots.
        ProgramFixture f;
        QFile::rename(f.wd.file("paraGroup/default/PARAM.db"), f.wd.file("factory.db"));
        const QByteArray files = f.filesDigest();
        const HttpAnswer a = f.request("/dide/action/system_initialize");
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(a.msg.contains("default/PARAM.db"));
        EXPECT_EQ(f.filesDigest(), files);
        EXPECT_TRUE(recordedCommandLines().isEmpty());
    }
    {
        // A factory file that cannot be staged: nothing changes either.
        ProgramFixture f;
        QDir().mkpath(f.wd.file(".PARAM.db.initialising/x"));
        const HttpAnswer a = f.request("/dide/action/system_initialize");
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(QFile::exists(f.wd.file("cammer11")));
        EXPECT_TRUE(recordedCommandLines().isEmpty());
    }
    ProgramFixture f;
    QDir().mkpath(f.root("/userdata/alarmimage/cammer1_ng"));
    // Taught: both records say so.
    for (const QString& record : {f.wd.file("taught.json"), f.root("/userdata/taught.json")}) {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"regions": 8, "stored_at": "then"})");
    }
    const HttpAnswer a = f.request("/dide/action/system_initialize");
    EXPECT_EQ(a.code, 0);
    // The images go after the answer, then the restart.
    ASSERT_TRUE(hubtest::waitFor([] { return recordedCommandLines().size() == 2; }));
    EXPECT_EQ(f.wd.dir().read("PARAM.db"), f.wd.dir().read("paraGroup/default/PARAM.db"));
    EXPECT_FALSE(QFile::exists(f.wd.file("cammer11")));
    EXPECT_FALSE(QFile::exists(f.root("/userdata/alarmimage")));
    EXPECT_TRUE(QFile::exists(f.wd.file("paraGroup/mouldA/PARAM.db"))) << "groups are kept";
    EXPECT_FALSE(QFile::exists(f.wd.file("taught.json"))) << "the reset camera starts as a first start";
    EXPECT_FALSE(QFile::exists(f.root("/userdata/taught.json")));
    EXPECT_EQ(recordedCommandLines(), (QStringList{"sync", "reboot"}));
}

TEST(HttpActionRoutesTest, SysRestartStoresRecordsAndReboots)
{
    ProgramFixture f;
    const HttpAnswer a = f.request("/dide/action/sysrestart", "{}", {{"User-ID", "op3"}});
    EXPECT_EQ(a.code, 0);
    ASSERT_TRUE(eventually(f, [&] { return recordedCommandLines().size() == 2; }));
    EXPECT_EQ(recordedCommandLines(), (QStringList{"sync", "reboot"}));
    EXPECT_EQ(f.records().last(), QString::fromUtf8("手动关闭电源|operate|op3"));
}

// A main thread that never comes back does not cancel the restart.
TEST(HttpActionRoutesTest, SysRestartRebootsWhenMainDoesNotAnswer)
{
    ProgramFixture f;
    f.service->setHandOverLimitMs(300);
    const quint16 port = f.port();
    auto reply = std::async(std::launch::async, [&] {
        return testsupport::rawHttpExchange(port, "GET /dide/action/sysrestart HTTP/1.1\r\nHost: t\r\n\r\n", 30000);
    });
    // The main thread runs no events meanwhile.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(hubtest::waitFor([] { return recordedCommandLines().size() == 2; }));
    EXPECT_EQ(recordedCommandLines(), (QStringList{"sync", "reboot"}));
}

TEST(HttpActionRoutesTest, CountersWarningsAndAlarm)
{
    ProgramFixture f;
    // A standing warning (the storage is full) and, raised later, one of a
    // past event: clear_warn ends the latter only.
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) {
        w.raiseTip(ZRC_WarnTip_StorageFull);
        w.raiseTip(ZRC_WarnTip_NetFluctuation_IOAllBroken);
    });
    for (const char* route : {"/dide/action/countclear", "/dide/action/clear_ioinput_warning",
                              "/dide/action/shutup_alarm", "/dide/action/clear_warn",
                              "/dide/action/restoredefaultparameters"}) {
        const HttpAnswer a = f.request(route);
        EXPECT_EQ(a.code, 0) << route;
        EXPECT_TRUE(a.result.isEmpty()) << route;
    }
    const ZRC_WorkInfos work = ZRC_WorkInformation_Manager::getInstance()->get_working_info();
    EXPECT_EQ(work.tipsInForce(), QList<int>{ZRC_WarnTip_StorageFull});
    EXPECT_EQ(work.warn_tip, int(ZRC_WarnTip_StorageFull));
    ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_StorageFull);
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_working_info().warn_tip, 0);
    EXPECT_EQ(f.defaultParamPushes, QStringList{QString()});
}
