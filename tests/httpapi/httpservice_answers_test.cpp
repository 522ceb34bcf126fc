// What the counter, summary, run-state stash, history and subscriber routes
// answer for a known state of the program, over real HTTP on the program's
// own objects: every key the operator application or an outside system
// reads, with its value.
#include "foundation/zrc_workinformation_manager.h"
#include "group/rpcdist_define.h"
#include "hub/wizardpara.h"
#include "statistics/productstatisticsdatabase.h"
#include "support/logcapture.h"
#include "support/programfixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using testsupport::HttpAnswer;
using testsupport::ProgramFixture;
using testsupport::ProgramOptions;

namespace {

// Puts the running program into a known state through its own objects, sends a request over HTTP
// and compares the JSON answer with what that state must give. The camera's role in the group
// comes from the work information singleton, which beMain rewrites, while counters, stashes,
// parameters and stored hours are set through the test's ProgramFixture. The tests loop over
// tables on one fixture, so a row starts from what the row before it left behind; only the
// subscriber test builds a new fixture for each row. State must be in place before the request, so
// the history test first waits until its save is committed.
QString ownId() { return ZRC_WorkInformation_Manager::getInstance()->get_deviceid(); }

// This camera as the group's main camera (first), or as a sub of another
// main camera; the group's machine id stays "MACHINE-7".
void beMain(bool main)
{
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    // The group is read, changed and written back as a whole, so only the camera list differs
    // afterwards.
    ZRC_DeviceInfos group = work->get_device_info();
    group.cameras.clear();
    if (main)
        group.cameras << DeviceNetInfo(ownId(), QStringLiteral("127.0.0.1"), 1)
                      << DeviceNetInfo(ProgramFixture::subId(), QStringLiteral("127.0.0.2"), 0);
    else
        group.cameras << DeviceNetInfo(QStringLiteral("CAM-OTHER"), QStringLiteral("127.0.0.3"), 1)
                      << DeviceNetInfo(ownId(), QStringLiteral("127.0.0.1"), 0);
    work->set_device_info(group);
}

// For the tests that reach into f.publisher or depend on what it holds; the history tests run on a
// fixture with default options.
ProgramOptions withPublisher()
{
    ProgramOptions o;
    o.withPublisher = true;
    return o;
}

// Compact form of an answer, printed when a comparison of whole objects fails.
std::string text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// A missing key or a value that is no array gives an empty array and so the sum 0, and an entry
// that is no number adds 0. A caller that expects 0 therefore has to check the list's length as
// well.
int sum(const QJsonValue& array)
{
    int n = 0;
    for (const QJsonValue& v : array.toArray())
        n += v.toInt();
    return n;
}

}  // namespace

TEST(HttpRouteAnswers, ProductInfosAreThisCamerasCountersAndTheGroupsRunState)
{
    ProgramFixture f(withPublisher());
    // This camera is the first of the group: its counts are the first of
    // each per-camera list.
    f.statistics->map2Params({{"detect_ok", 20},
                              {"detect_ng", 5},
                              {"detect_ok_detail", "[7, 13]"},
                              {"detect_ng_detail", "[3, 2]"},
                              {"runtime", 11},
                              {"stoptime", 12},
                              {"alarmtime", 13},
                              {"closetime", 14},
                              {"starttime", "2026-01-02 03:04:05"}});
    const QJsonArray ids{ownId(), ProgramFixture::subId()};
    // detect_all is 7 + 3 = 10 and detect_ng is 3, from the first entries of the two detail lists;
    // the group totals would have given 25 and 5. The four times differ from each other so that a
    // swap shows: runtime 11 comes back as run_runtime, stoptime 12 as stop_nowork, alarmtime 13
    // as run_stoptime and closetime 14 as close_nowork.
    const auto infos = [&](int workstate, bool iswork) {
        return QJsonObject{{"camera_count", 2},     {"detect_all", 10},    {"detect_ng", 3},
                           {"workstate", workstate}, {"stop", false},       {"iswork", iswork},
                           {"run_runtime", 11},     {"stop_nowork", 12},   {"run_stoptime", 13},
                           {"close_nowork", 14},    {"info_machine_name", "MACHINE-7"},
                           {"info_deviceid", ids}};
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        QJsonObject result;
    };
    // The order matters: the first row needs the fixture's untouched state, and the later rows
    // change the role or the run state without putting it back.
    const Case cases[] = {
        {"main camera at work", [] {}, infos(0, true)},
        {"main camera stopped by the operator",
         [&] { ASSERT_EQ(f.request("/dide/action/setstatus", QJsonObject{{"status", "stop"}}).code, 0); },
         infos(7, false)},
        {"sub camera: no counters to give", [] { beMain(false); }, QJsonObject()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside one of these lambdas only leaves the lambda: the failure is recorded,
        // but the request below is still sent.
        c.before();
        const HttpAnswer a = f.request("/dide/httpapi/get_product_infos");
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.msg, "OK");
        // Whole objects are compared, so a key too many fails just as a missing or wrong one does.
        EXPECT_EQ(a.result, c.result) << text(a.result);
        EXPECT_FALSE(a.result.contains("detect_ok")) << "a client derives it";
    }
}

TEST(HttpRouteAnswers, LastDetectInfoIsThePublishersSummaryOnTheMainCameraOnly)
{
    ProgramFixture f(withPublisher());
    const QJsonObject summary{{"detect_index", 1}, {"result", false}, {"business_id", "b-9"}, {"time", 1234}};
    struct Case {
        const char* name;
        bool main;
        QJsonObject stash;
        QJsonObject result;
    };
    // The sub camera row stashes the same summary as the row before it, so its empty answer can
    // only come from the role and not from an empty stash.
    const Case cases[] = {
        {"main camera before any detection", true, QJsonObject(), QJsonObject()},
        {"main camera", true, summary, summary},
        {"sub camera", false, summary, QJsonObject()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beMain(c.main);
        f.publisher->set_stash_last_detectedinfo(c.stash);
        const HttpAnswer a = f.request("/dide/httpapi/get_last_detectinfo");
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.result, c.result) << text(a.result);
    }
}

TEST(HttpRouteAnswers, StashedRunStateIsAnsweredAsItsObject)
{
    ProgramFixture f(withPublisher());
    const QJsonObject state{{"state", 3}, {"state_describe", "NG"}, {"fps", 20}, {"betaken_appip", "10.1.1.9"},
                            {"package_index", 41}};
    struct Case {
        const char* name;
        QByteArray stash;
        QJsonObject result;
    };
    // The three rows without a usable object come after a valid one, so an empty answer also shows
    // that the earlier state is no longer given out. They still answer code 0.
    const Case cases[] = {
        {"the heartbeat's report", QJsonDocument(state).toJson(QJsonDocument::Compact), state},
        {"nothing stashed yet", QByteArray(), QJsonObject()},
        {"not JSON", "{\"state\":", QJsonObject()},
        {"not an object", "[1,2]", QJsonObject()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.publisher->update_p2ahb_stash_runstate(c.stash);
        const HttpAnswer a = f.request("/dide/context/get_stash_runstate_p2ahb");
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.result, c.result) << text(a.result);
    }
}

// The statistics hold hours of three projects; the history is that of the
// project PARAM.db names, read on the route's worker thread.
TEST(HttpRouteAnswers, HistoryIsThatOfTheProjectNamedInParamDb)
{
    ProgramFixture f;
    struct Counts {
        QString project;
        int ok, ng, runtime;
    };
    // The counts differ per project so that a mix-up shows: the totals are 42, 12 and 1, and hours
    // added up across projects would give 55. The empty project name is a key like the others.
    const QList<Counts> stored = {{"mouldA", 40, 2, 30}, {"mouldB", 7, 5, 9}, {"", 1, 0, 1}};
    // Two hours ago: inside the day and the week, and an hour the running
    // statistics never write.
    const QString hour = QDateTime::currentDateTime().addSecs(-2 * 3600).toString("yyyy-MM-dd hh");
    ProductstatisticsDatabase::HourRecords records;
    for (const Counts& c : stored) {
        stru_StatisticsInfo r;
        r.reset(hour, 4, 2, c.project);
        r.detect_ok = c.ok;
        r.detect_ng = c.ng;
        r.runtime = c.runtime;
        records.insert(c.project, r);
    }
    // The live counters are saved beside the hour records and belong to no project, so each round
    // below expects the same cur_ng 4 and cur_all 9 + 4 = 13.
    StatisticsLive live;
    live.detect_ok = 9;
    live.detect_ng = 4;
    live.starttime = QStringLiteral("2026-01-02 03:04:05");
    ProductstatisticsDatabase& db = f.statistics->database();
    db.slotSaveRecord(hour, records, live);
    // The save counts as done once the committed number has caught up with the submitted one; a
    // request sent earlier could read the history without these hours.
    ASSERT_TRUE(hubtest::waitFor([&] { return db.committedSaves() >= db.submittedSaves(); }));
    f.hub->InsertRecord(QStringLiteral("history probe"), QStringLiteral("operate"));
    f.settle(100);

    for (const Counts& c : stored) {
        SCOPED_TRACE(c.project.toStdString());
        // The project changes while the program keeps running, so a route that held on to the name
        // from an earlier request would answer with the previous project's counts.
        ASSERT_EQ(f.hub->params()->Replace_KeyValue("sysparam", "project_name", c.project), 0);
        testsupport::LogCapture log;
        // cur_time is in whole seconds and must lie between the two clock readings, which holds
        // even if the second changes during the request.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const HttpAnswer a = f.request("/dide/context/history_record");
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        ASSERT_EQ(a.code, 0);
        const QJsonObject& r = a.result;
        // The exact key list is checked first because a missing key would read as 0 below, which
        // is just what the project with no NG expects.
        QStringList keys = r.keys();
        keys.sort();
        EXPECT_EQ(keys, (QStringList{"cameracount", "cur_all", "cur_ng", "cur_time", "day_all", "day_ng",
                                     "day_runtime", "day_stoptime", "last_operate", "mon_all", "mon_ng", "runtime",
                                     "stoptime", "week_all", "week_ng"}));
        EXPECT_EQ(r.value("last_operate").toString(), "history probe");
        EXPECT_GE(qint64(r.value("cur_time").toDouble()), before);
        EXPECT_LE(qint64(r.value("cur_time").toDouble()), after);
        EXPECT_EQ(r.value("cameracount").toInt(), 2);
        EXPECT_EQ(r.value("cur_ng").toInt(), 4);
        EXPECT_EQ(r.value("cur_all").toInt(), 13);
        // One entry an hour of the last day, one a day of the week.
        for (const char* key : {"day_all", "day_ng", "day_runtime", "day_stoptime"})
            EXPECT_EQ(r.value(key).toArray().size(), 24) << key;
        for (const char* key : {"week_all", "week_ng", "runtime", "stoptime"})
            EXPECT_EQ(r.value(key).toArray().size(), 7) << key;
        // The sums are compared rather than single entries, so the test does not depend on which
        // slot the stored hour falls into, for example when two hours ago was yesterday. For
        // mouldA, day_all adds up to 40 + 2 = 42.
        EXPECT_EQ(sum(r.value("day_all")), c.ok + c.ng);
        EXPECT_EQ(sum(r.value("day_ng")), c.ng);
        EXPECT_EQ(sum(r.value("day_runtime")), c.runtime);
        EXPECT_EQ(sum(r.value("week_all")), c.ok + c.ng);
        EXPECT_EQ(sum(r.value("week_ng")), c.ng);
        EXPECT_EQ(sum(r.value("runtime")), c.runtime);
        // The month's values are plain numbers, not lists.
        EXPECT_EQ(r.value("mon_all").toInt(), c.ok + c.ng);
        EXPECT_EQ(r.value("mon_ng").toInt(), c.ng);
        // The worker read PARAM.db on a connection of its own.
        EXPECT_FALSE(log.anyContains("does not belong to the calling thread"));
        // The answer is also kept, after it has left, in the working directory.
        EXPECT_TRUE(hubtest::waitFor([&] {
            // A file that is missing, half written or still holding the previous round's answer
            // does not equal r, so the wait simply tries again.
            QFile saved("./test_history.json");
            return saved.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(saved.readAll()).object() == r;
        }));
    }
}

TEST(HttpRouteAnswers, SubscriberRegistersAnswersTheTableAsTheGroupAndTellsTheSubsFromTheMainOnly)
{
    const QJsonObject body{
        {"subscriber", QJsonArray{QJsonObject{{"subscriber_ip", "127.0.0.1"},
                                              {"subscriber_port", 9001},
                                              {"type", QJsonArray{"result_reports", "result_ng_picture", "other"}}}}}};
    struct Case {
        const char* name;
        bool main;
        QJsonObject request;
        QJsonObject result;
        bool told;
    };
    // In the first row the unknown type "other" is dropped from the answer, and in the second a
    // sub camera also drops "result_reports". The third row shows that the main camera passes a
    // request on even when it registers nobody.
    const Case cases[] = {
        {"main camera", true, body,
         QJsonObject{{"127.0.0.1/9001", QJsonArray{"result_reports", "result_ng_picture"}}}, true},
        {"sub camera: no reports", false, body, QJsonObject{{"127.0.0.1/9001", QJsonArray{"result_ng_picture"}}},
         false},
        {"main camera, nothing to register", true, QJsonObject{{"other", 1}}, QJsonObject(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each row starts with an empty subscriber table and no sent frames, so
        // the table and the frame count below belong to this row alone.
        ProgramFixture f(withPublisher());
        testsupport::InProcessLink sub;
        // The sub is attached in the sub camera row too, so that no frame there is due to the role
        // and not to a missing link.
        f.link.attachSub(ProgramFixture::subId(), &sub);
        beMain(c.main);
        const HttpAnswer a = f.request("/dide/httpapi/subscriber", c.request);
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.result, c.result) << text(a.result);
        EXPECT_EQ(a.raw.header("Device-ID"), "MACHINE-7") << "the group's machine id";
        // The wait matters for the row that expects no frame as well: a count of 0 says little if
        // it is taken right after the answer.
        f.settle(300);
        const QStringList frames = f.link.sentFrames();
        // This has to be an ASSERT, since frames.first() below must not be called on an empty
        // list.
        ASSERT_EQ(frames.size(), c.told ? 1 : 0);
        if (c.told) {
            const SRPC_WS_FormData meet = wsbytes_2_srpcform(frames.first());
            EXPECT_EQ(meet.topic, "/dide/sync/subscribe(rpc)");
            // The frame carries this camera's own id, whereas the HTTP header above carries the
            // group's machine id.
            EXPECT_EQ(meet.device_id, ownId());
            EXPECT_EQ(meet.datas.keys(), QStringList{"message"});
            // The sub receives the request's body unfiltered, including the type "other" that the
            // answered table leaves out.
            EXPECT_EQ(meet.datas.value("message").toString().toUtf8(),
                      QJsonDocument(c.request).toJson(QJsonDocument::Compact));
        }
    }
}

// ResStatistics.db there but not a database (another file put in its place)
// is a history that cannot be read: code 1 naming the file and why, in the
// log files too, never a history of zeros. Controls: the stored file reads;
// no file at all is nothing counted yet (zeros, code 0).
TEST(HttpRouteAnswers, AHistoryThatCannotBeReadIsRefusedNamingWhy)
{
    ProgramFixture f;
    const QString file = ProductstatisticsDatabase::fileName();
    ASSERT_TRUE(QFile::exists(file));
    const struct {
        const char* name;
        std::function<void()> before;
        const char* refusal;  // empty: answered code 0
    } cases[] = {
        {"control: the stored file", [] {}, ""},
        {"another file in its place",
         [&] {
             // The junk is written beside the database and then moved over it, so the path changes
             // from the old file to the complete new one in a single step. QFile::rename would not
             // do, as it refuses to replace an existing file.
             QFile junk(file + ".junk");
             ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
             junk.write(QByteArray(8192, 'x'));
             junk.close();
             ASSERT_EQ(::rename(QFile::encodeName(file + ".junk").constData(), QFile::encodeName(file).constData()), 0);
         },
         "the production history cannot be read: ResStatistics.db: file is not a database"},
        {"control: no file at all",
         [&] {
             // The first, empty ending removes the file itself; the other two remove SQLite's side
             // files, so that nothing of the earlier database stays behind.
             for (const char* end : {"", "-wal", "-shm"})
                 QFile::remove(file + end);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // A new capture for each row, so a refusal logged for one row is not looked for among the
        // lines of another.
        testsupport::LogCapture log;
        const HttpAnswer a = f.request("/dide/context/history_record");
        if (*c.refusal) {
            EXPECT_EQ(a.code, 1);
            // Only the beginning is compared, which leaves room for further detail after the
            // reason.
            EXPECT_TRUE(a.msg.startsWith(QString::fromUtf8(c.refusal))) << a.msg.toStdString();
            EXPECT_EQ(a.result, QJsonObject());
            EXPECT_TRUE(log.reachesLogFiles("[HTTP] /dide/context/history_record refused: " + QString::fromUtf8(c.refusal)))
                << log.lines().join('\n').toStdString();
        } else {
            EXPECT_EQ(a.code, 0) << a.msg.toStdString();
            // The lists keep their full length whether hours are stored or there is no file at
            // all, so both controls share these checks.
            EXPECT_EQ(a.result.value("day_all").toArray().size(), 24);
            EXPECT_EQ(a.result.value("week_all").toArray().size(), 7);
        }
    }
}
