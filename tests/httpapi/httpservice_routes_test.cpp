// The state, record, export, update and device-list routes over real HTTP
// on the loopback interface, against a scratch data root and working
// directory (no hub: the routes that read it answer as without one).
#include "foundation/zrc_workinformation_manager.h"
#include "httpapi/firmwareinstall.h"
#include "httpapi/httpservice_mg_business.h"
#include "platform/system/dataroot.h"
#include "platform/system/monotonicclock.h"
#include "support/logcapture.h"
#include "support/rawhttpclient.h"
#include "support/recordedcommands.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"
#include "tools/appsim/appsimulator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

#include <future>

using testsupport::RawHttpReply;
using testsupport::ScratchDir;

namespace {

// Runs the calling thread's event loop until cond holds or ms has passed, so work queued to this
// thread gets done while the test waits. cond is called again and again, and once more after it
// first holds, so it must be cheap, free of side effects and stay true.
template <typename F>
bool waitRunningEvents(F cond, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as nothing is pending; without this sleep the loop would
        // spin at full load.
        QThread::msleep(2);
    }
    // Asked afresh, so a condition met just as the time runs out still counts as success.
    return cond();
}

// The members are built in the order they are declared: both folders, the move into the working
// folder, the data root, then the service. Destruction runs backwards, so the service is gone
// before its folders. Keep this order when adding a member.
struct Camera {
    ScratchDir work;
    ScratchDir root;
    testsupport::WorkingDir cwd{work.path()};
    // Before the service, which empties or makes its upload cache folder.
    bool rooted = [this] {
        platform::DataRoot::setRoot(root.path());
        return true;
    }();
    // No fixed port is relied on: the constructor waits for the reactor to report one, and
    // exchange() reads it from there.
    HttpService_MG_Business service{
        HttpBusiness_MG_Config{QHostAddress::LocalHost, 0, 50, true, QStringLiteral("/userdata/tmp/")}};
    // A constructor cannot use ASSERT_TRUE, so the outcome is kept here and each test asserts it
    // before its first request.
    bool ok = false;

    Camera()
    {
        ZRC_WorkInformation_Manager::getInstance();
        service.start();
        ok = waitRunningEvents([&] { return service.reactor()->serverPort() != 0 && service.reactor()->isRunning_mg(); });
    }
    // Sends on another thread while this (main) thread runs its events.
    RawHttpReply exchange(const QByteArray& request, int timeoutMs = 15000)
    {
        // Read on this thread before the other one starts; the lambda copies the port, the request
        // and the timeout and never touches the service.
        const quint16 port = service.reactor()->serverPort();
        auto f = std::async(std::launch::async,
                            [=] { return testsupport::rawHttpExchange(port, request, timeoutMs); });
        // Waits 2000 ms longer than the client may take, 17000 against 15000 by default, so the
        // client's own timeout comes first. get() below blocks without running events, so it
        // should find the answer ready.
        waitRunningEvents([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                          timeoutMs + 2000);
        return RawHttpReply::parse(f.get());
    }
    // Content-Length counts the bytes of json, not characters, so UTF-8 text is framed correctly.
    // The user agent is a parameter because the export test finds it again as the uuid of the
    // push.
    RawHttpReply post(const QByteArray& url, const QByteArray& json, const QByteArray& userAgent = "app")
    {
        return exchange("POST " + url + " HTTP/1.1\r\nHost: t\r\nUser-Agent: " + userAgent
                        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                        + "\r\n\r\n" + json);
    }
};

// A body that is not a JSON object gives an empty object, whose "code" reads as 0, the same as
// success. A check on code 0 alone would therefore prove nothing; compare the message, the result
// or the raw body as well.
QJsonObject envelope(const RawHttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

}  // namespace

TEST(HttpServiceRoutesTest, PingsAndRoutesWithoutTheirSourcesAnswerPlainly)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    // Replies are compared as whole text, so key order and spacing count too. The path that climbs
    // out of the folder must get the very answer of a picture that does not exist, and a number
    // below 0 is refused with its key named.
    const struct {
        const char* url;
        const char* body;
        QByteArray reply;
    } cases[] = {
        {"/dide/context/heartbeat", "", R"({"code":0,"msg":"OK","result":{}})"},
        {"/dide/context/setcamcntstatus", R"({"cntstatus":"x"})", R"({"code":0,"msg":"OK","result":{}})"},
        {"/dide/httpapi/publisher_picture_detect", "junk", R"({"code":0,"msg":"OK","result":{}})"},
        {"/dide/context/lastshowlive", "", R"({"code":1,"msg":"未查询到需要获取的图片文件","result":{}})"},
        {"/dide/context/getpicture", R"({"pic_type":"template","pic_detect":0,"pic_name":"../../etc/passwd"})",
         R"({"code":1,"msg":"未查询到需要获取的图片文件","result":{}})"},
        {"/dide/context/get_shorttime_ng", R"({"detect":0,"index":-1})",
         R"({"code":1,"msg":"\"index\" must be a whole number not below 0","result":{}})"},
        {"/dide/context/get_shorttime_ng", R"({"detect":-2})",
         R"({"code":1,"msg":"\"detect\" must be a whole number not below 0","result":{}})"},
        {"/dide/context/getsyspic_item", R"({"file_type":"temp"})", R"({"code":0,"msg":"OK","result":{}})"},
    };
    for (const auto& c : cases) {
        const RawHttpReply r = cam.post(c.url, c.body);
        // A refusal is told by code 1 inside the body; the HTTP status stays 200 for these routes.
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK") << c.url;
        EXPECT_EQ(QString::fromUtf8(r.body), QString::fromUtf8(c.reply)) << c.url;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << c.url;
    }
}

TEST(HttpServiceRoutesTest, RecordPagesComeFromTodaysFileOrARealHistoryDay)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    QString sql = "CREATE TABLE RECORD(recordtime TEXT, recordpassword TEXT, remarks TEXT, recordtype TEXT);\n";
    for (int i = 0; i < 40; ++i)
        sql += QString("INSERT INTO RECORD VALUES('08.00.%1.500','u','r%2','operate');\n").arg(i, 2, 10, QChar('0')).arg(i);
    ASSERT_EQ(testsupport::sqlite3(cam.work.file("RECORD.db"), sql), "");
    const QByteArray today = QDate::currentDate().toString("yyyy-MM-dd").toUtf8();

    // Start and finish count from the newest row, finish excluded. Of rows r39 down to r0, 10 to
    // 30 takes the 20 rows that begin at r29.
    const QJsonObject page = envelope(cam.post(
        "/dide/context/record", R"({"date":")" + today + R"(","start":10,"finish":30,"type":""})"));
    const QJsonArray rows = page.value("result").toObject().value("records").toArray();
    ASSERT_EQ(rows.size(), 20);
    EXPECT_EQ(rows.at(0).toArray(), (QJsonArray{"08:00:29", "u", "r29", "operate"}));

    // A well-formed day without records: the empty envelope. What is not a
    // day is refused, naming the key, so it never reads as such a day.
    const RawHttpReply none = cam.post("/dide/context/record", R"({"date":"2024-05-01","start":0,"finish":5})");
    EXPECT_EQ(none.body, R"({"code":0,"msg":"OK","result":{}})");
    // A path, an SQL quote, a day in another notation, and a date of the right form that the
    // calendar lacks: 30 February shows that matching the pattern is not enough.
    for (const QByteArray& date : {QByteArray("../../RECORD"), QByteArray("x' OR 1=1 --"), QByteArray("12/12/2026"),
                                   QByteArray("2026-02-30")}) {
        const QJsonObject r =
            envelope(cam.post("/dide/context/record", R"({"date":")" + date + R"(","start":0,"finish":5})"));
        EXPECT_EQ(r.value("code").toInt(), 1) << date.constData();
        EXPECT_TRUE(r.value("msg").toString().contains("\"date\"")) << date.constData();
        EXPECT_EQ(r.value("result").toObject(), QJsonObject()) << date.constData();
    }
    // Only today is listed: asking for 2024-05-01 or for the refused texts must not have created a
    // day.
    const QJsonArray days = envelope(cam.post("/dide/context/record_list", "{}")).value("result").toObject().value("record_list").toArray();
    EXPECT_EQ(days, QJsonArray{QString::fromUtf8(today)});
}

TEST(HttpServiceRoutesTest, AFirmwareUploadInstallsRepliesAndOnlyThenRestarts)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    // The bytes i * 7 run through all 256 values, NUL and line ends included, because 7 is odd. An
    // upload path that treats the body as text would change the digest.
    QByteArray package(300000, 'p');
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 7);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    const auto upload = [&](const QByteArray& query, const QByteArray& body) {
        return cam.exchange("POST /dide/context/update_system" + query + " HTTP/1.1\r\nHost: t\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    // Keeps only the lines that are exactly sync or reboot, in recorded order, so other commands
    // the service issues do not disturb the count.
    const auto restarts = [] {
        return testsupport::recordedCommandLines().filter(QRegularExpression("^(sync|reboot)$"));
    };
    // The route is free again once the handler whose restart it answered for
    // has returned.
    const auto routeFree = [&] {
        // working_urls is read under the reactor's mutex because requests are handled while the
        // test looks. The entry is the bare path, without the query.
        HttpReactor_MG* reactor = cam.service.reactor().data();
        QMutexLocker lock(&reactor->mutex);
        return !reactor->working_urls.contains(QStringLiteral("/dide/context/update_system"));
    };
    // A folder that does not exist also lists as empty.
    const auto cacheFiles = [&] {
        return QDir(platform::DataRoot::path("/userdata/tmp/")).entryList(QDir::Files | QDir::NoDotAndDotDot);
    };

    // Each text is the right digest in another spelling: upper case, with an encoded "digest=" in
    // front, or with its first character percent-encoded (a leading 'a' becomes %61). All must be
    // refused, so the check has to arrive as plain lower-case hex.
    const struct {
        QByteArray query;
        QByteArray text;
    } refused[] = {
        {"?check=" + digest.toUpper().toLatin1(), "文件接收异常-校验文件完整性未通过"},
        {"?check=digest%3D" + digest.toLatin1(), "文件接收异常-校验文件完整性未通过"},
        {"?check=%" + QByteArray::number(digest.at(0).unicode(), 16) + digest.mid(1).toLatin1(),
         "文件接收异常-校验文件完整性未通过"},
    };
    // The recorded commands outlive a single request, so they are cleared before counting.
    platform::CommandRunner::instance().clearRecorded();
    for (const auto& c : refused) {
        const RawHttpReply r = upload(c.query, package);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 400 Bad Request") << c.query.constData();
        EXPECT_EQ(QString::fromUtf8(r.body), QString::fromUtf8(c.text)) << c.query.constData();
        // The file may go only after the reply is sent, hence the wait. It also gives the next
        // case an empty folder to start from.
        EXPECT_TRUE(waitRunningEvents([&] { return cacheFiles().isEmpty(); }, 5000)) << "the refused upload is deleted";
    }
    // An empty body is refused with a text of its own, even though no check was sent that could
    // fail.
    const RawHttpReply empty = upload("", "");
    EXPECT_EQ(empty.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(QString::fromUtf8(empty.body), QString::fromUtf8("文件接收异常-1"));
    EXPECT_FALSE(QFile::exists(platform::DataRoot::path(FirmwareInstall::packagePath())));
    EXPECT_TRUE(restarts().isEmpty()) << "no restart after a refusal";

    const RawHttpReply good = upload("?check=" + digest.toLatin1(), package);
    EXPECT_EQ(good.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(good.body, R"({"code":0,"msg":"OK","result":{}})");
    // The reply comes back before the restart commands are recorded, so they are polled for.
    ASSERT_TRUE(waitRunningEvents([&] { return restarts().size() == 2; }, 40000));
    // sync must come first, so that the new package is on disk before the reboot.
    EXPECT_EQ(restarts(), (QStringList{"sync", "reboot"}));
    QFile installed(platform::DataRoot::path(FirmwareInstall::packagePath()));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(installed.readAll(), QCryptographicHash::Md5).toHex(), digest.toLatin1());
    // The next upload uses the same route, which stays marked as working until the handler
    // returns.
    ASSERT_TRUE(waitRunningEvents(routeFree, 40000)) << "the upload's work ends after its restart";

    // Without this the two commands of the first upload would already satisfy the wait for two
    // below.
    platform::CommandRunner::instance().clearRecorded();
    const RawHttpReply unchecked = upload("", package);
    EXPECT_EQ(QString::fromUtf8(unchecked.body),
              QString::fromUtf8(R"({"code":0,"msg":"OK","result":{"message":"APP未提供校验，程序有概率出现损坏"}})"));
    EXPECT_TRUE(waitRunningEvents([&] { return restarts().size() == 2; }, 40000));
}

TEST(HttpServiceRoutesTest, AnExportIsPushedToTheRequesterAndRunsOnceAtATime)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    cam.work.write("PARAM.db", "param");
    cam.work.write("camcfg.json", "{}");
    cam.root.write("userdata/log/a.log", "log");
    AppSimulator app;
    ASSERT_TRUE(app.start(QHostAddress::LocalHost, 0, 0));
    // A held push stays open until releaseHeldPushes(), which lets the later request arrive while
    // an export is surely running.
    app.setPushMode(AppSimulator::PushMode::Held);
    cam.service.setExportPushPort(app.tcpPort());

    // A plain string in place of a list is answered like a start but starts nothing: the next
    // request is not told that one is running, and the only push carries that request's user
    // agent.
    EXPECT_EQ(cam.post("/dide/context/getproject_storage", R"({"storage_type":"project"})").body,
              R"({"code":0,"msg":"OK","result":{"iswork":true}})");
    EXPECT_EQ(cam.post("/dide/context/getproject_storage", R"({"storage_type":["project","log"]})", "appid-1#z").body,
              R"({"code":0,"msg":"OK","result":{"iswork":true}})");
    ASSERT_TRUE(waitRunningEvents([&] { return app.pushes().size() == 1; }, 20000));
    EXPECT_EQ(cam.post("/dide/context/getproject_storage", R"({"storage_type":["log"]})").body,
              R"({"code":0,"msg":"OK","result":{"iswork":false}})")
        << "while the push lives";
    EXPECT_EQ(app.pushes()[0].uuid, "appid-1#z");
    app.releaseHeldPushes();
    ASSERT_TRUE(waitRunningEvents(
        [&] { return QDir(platform::DataRoot::path("/userdata/tmp/")).entryList({"log_*.tar"}, QDir::Files).isEmpty(); },
        20000))
        << "no archive remains";
    // Counted again at the end: neither the string request nor the one answered with iswork false
    // led to a push of its own.
    EXPECT_EQ(app.pushes().size(), 1);
}

TEST(HttpServiceRoutesTest, ADeviceSearchListsFreshAnswersInTextOrderAndIsCached)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    // The probe stands in for the real network card, so the camera's address and netmask are the
    // same on every machine. It takes effect with recheckDeviceInfo() below.
    work->setNetCardProbe([](DeviceNetInfo_Detail& card) {
        card.ifname = "eth0";
        card.ip = "10.9.8.7";
        card.netmask = "255.255.255.0";
        card.broadcast = "10.9.8.255";
        return true;
    });
    work->recheckDeviceInfo();
    work->update_working_info([](ZRC_WorkInfos& w) { w.taken_app_ip = "10.9.8.50"; });
    work->set_searching_allinfos("10.9.8.99", "<C;21;gone;10.9.8.99;V1;>");  // a camera that left
    // The cache's age moves only when the test says, however slowly it runs.
    platform::MonotonicClock::freezeForTest(true);
    // The guard also thaws the clock when an ASSERT leaves the test early; a frozen clock would
    // otherwise reach the tests that follow.
    const auto thaw = qScopeGuard([] { platform::MonotonicClock::freezeForTest(false); });
    // 5000 ms is more than the 4000 ms for which an answer is cached.
    platform::MonotonicClock::advanceForTest(5000);  // no earlier search counts

    // Answers that arrive while the search runs.
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        while (!stop && !work->is_searching())
            QThread::msleep(5);
        work->set_searching_allinfos("10.9.8.3", "<C;21;b;10.9.8.3;V1;>");
        work->set_searching_allinfos("10.9.8.20", "<C;21;a;10.9.8.20;V1;>");
    });
    const RawHttpReply r =
        cam.post("/dide/context/lan_all_devices", R"({"app_version":"V1.6.7.94","subip":"10.9.8.50"})");
    stop = true;
    answerer.join();
    const QJsonObject result = envelope(r).value("result").toObject();
    EXPECT_EQ(result.value("device_netmask").toString(), "255.255.255.0");
    // The camera lists itself too, with its own id, the probe's address and, in the last field,
    // the taken_app_ip set above.
    const QString own = "<C;21;" + work->get_deviceid() + ";10.9.8.7;V1.0.5.29;10.9.8.50>";
    EXPECT_EQ(result.value("all_devices").toArray(),
              (QJsonArray{QJsonObject{{"ip", "10.9.8.20"}, {"content", "<C;21;a;10.9.8.20;V1;>"}},
                          QJsonObject{{"ip", "10.9.8.3"}, {"content", "<C;21;b;10.9.8.3;V1;>"}},
                          QJsonObject{{"ip", "10.9.8.7"}, {"content", own}}}));
    const ZRC_WorkInfos info = work->get_working_info();
    // Asserted first because at() throws on a missing key.
    ASSERT_EQ(info.registered_apps.count("10.9.8.50"), 1u) << "registered under subip";
    EXPECT_EQ(info.registered_apps.at("10.9.8.50").version, "V1.6.7.94");
    EXPECT_GT(info.registered_apps.at("10.9.8.50").mono_ms, 0);
    EXPECT_EQ(info.registered_apps.count("127.0.0.1"), 0u);
    EXPECT_FALSE(work->is_searching());

    // Within 4000 ms: the cached answer, no search (a new answer stays out).
    work->set_searching_allinfos("10.9.8.4", "<C;21;c;10.9.8.4;V1;>");
    const RawHttpReply cached = cam.post("/dide/context/lan_all_devices", R"({"app_version":"V2","subip":"no.ip"})");
    EXPECT_EQ(envelope(cached).value("result").toObject(), result);
    EXPECT_EQ(work->get_working_info().registered_apps.at("10.9.8.50").version, "V1.6.7.94") << "bad subip: none";

    // Without subip the requester's address registers.
    cam.post("/dide/context/lan_all_devices", R"({"app_version":"V3"})");
    // Still inside the cache time, so an app is registered even when the device list itself comes
    // from the cache.
    EXPECT_EQ(work->get_working_info().registered_apps.at("127.0.0.1").version, "V3");
    // The manager is one instance for the whole program, so the probe, the apps and the answers
    // are taken back for the tests that follow.
    work->setNetCardProbe({});
    work->update_working_info([](ZRC_WorkInfos& w) {
        w.taken_app_ip.clear();
        w.registered_apps.clear();
    });
    work->clear_searching_allinfos();
}

TEST(HttpServiceRoutesTest, CameraInfosListTheGroupWithOpenAccessHeaders)
{
    Camera cam;
    ASSERT_TRUE(cam.ok);
    cam.work.write("camcfg.json", R"({"ps_machineid":"M9","ps_main_camera_uuid":"A","ps_main_camera_address":"10.0.0.1",
        "ps_sub_camera":[{"ps_sub_camera_uuid":"B","ps_sub_camera_address":"10.0.0.2"},
                         {"ps_sub_camera_uuid":"C","ps_sub_camera_address":"10.0.0.3"}]})");
    const RawHttpReply r = cam.post("/dide/web/getcamerainfos", "");
    // These headers let a web page from another origin read the answer in a browser.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "*");
    const QJsonArray infos = envelope(r).value("result").toObject().value("camera_infos").toArray();
    ASSERT_EQ(infos.size(), 3);
    // The main camera has index 0 and the sub cameras follow in file order, all under the one
    // machine id of the group.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(infos.at(i).toObject().value("index").toInt(), i);
        EXPECT_EQ(infos.at(i).toObject().value("machineName").toString(), "M9");
    }
    EXPECT_EQ(infos.at(2).toObject().value("ipAddress").toString(), "10.0.0.3");
    // The file is read for each request: once it is gone the answer is an empty result with code
    // 0, not an error.
    QFile::remove(cam.work.file("camcfg.json"));
    EXPECT_EQ(cam.post("/dide/web/getcamerainfos", "").body, R"({"code":0,"msg":"OK","result":{}})");
}
