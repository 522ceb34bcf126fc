// The camera program serves its HTTP control API on port 10414, inside a
// private network namespace made by the test (so the fixed port meets no
// other program), and its refusals reach its log files.
#include "support/devicefixture.h"
#include "support/scratchdir.h"
#include "tools/iomodulesim/isolatednetwork.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The log files of the program under the data root `root`; with `names`,
// only those whose names match (the per-level INFO logs "LOG_*.log" hold
// every line of the running program).
QByteArray logFiles(const QString& root, const QStringList& names = {})
{
    QByteArray all;
    QDirIterator it(root + "/userdata/log", names, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// curl inside the namespace; "<body>\n<status>". A loaded machine may
// take its time to answer: a minute before curl gives up.
QByteArray curl(const QStringList& args)
{
    QProcess p;
    p.start("curl", QStringList{"-s", "--max-time", "60", "-w", "\n%{http_code}"} + args);
    p.waitForFinished(90000);
    return p.readAllStandardOutput();
}

const char* const kBase = "http://127.0.0.1:10414";

// The program waits for an address on a card other than loopback: a veth
// pair in the private namespace, 10.77.0.2 on its first end.
bool addCard()
{
    return run("ip", {"link", "add", "orv0", "type", "veth", "peer", "name", "orv1"})
        && run("ip", {"addr", "add", "10.77.0.2/24", "dev", "orv0"}) && run("ip", {"link", "set", "orv0", "up"})
        && run("ip", {"link", "set", "orv1", "up"});
}

// Starts the program on the data root `root` (working directory root/app),
// its HTTP API on the fixed port.
void startProgram(QProcess& orvale, const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVALE_DATA_ROOT", root);
    env.insert("ORVALE_DEVICE_ID", "testcam01");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("ORVALE_DEVICE");
    env.remove("ORVALE_HTTP_PORT");
    orvale.setProcessEnvironment(env);
    orvale.setWorkingDirectory(root + "/app");
    // Files, not pipes: a full pipe would stall the program's output.
    orvale.setStandardOutputFile(root + "/stdout.txt");
    orvale.setStandardErrorFile(root + "/stderr.txt");
    orvale.setProgram(ORVALE_BIN);
    orvale.start();
    ASSERT_TRUE(orvale.waitForStarted(30000));
}

// The heartbeat route's answer once it answers 200, or the last answer
// after a generous wait (a start on a loaded machine may take minutes).
QByteArray waitForHeartbeat()
{
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 180000 && !answer.endsWith("200")) {
        answer = curl({"-H", "User-Agent: app", QString::fromLatin1(kBase) + "/dide/context/heartbeat"});
        QThread::msleep(100);
    }
    return answer;
}

// Each test in a private network of its own, with the program's card.
class OrvaleHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_net.ok())
            GTEST_SKIP() << "no private network namespace: " << m_net.error().toStdString();
        if (!addCard())
            GTEST_SKIP() << "cannot make a network card in the private namespace";
    }

private:
    IsolatedNetwork m_net;
};

}  // namespace

TEST_F(OrvaleHttpTest, AnswersOnPort10414AndLogsRefusals)
{
    testsupport::ScratchDir root;
    QDir().mkpath(root.path() + "/app");
    QProcess orvale;
    ASSERT_NO_FATAL_FAILURE(startProgram(orvale, root.path()));

    const QByteArray answer = waitForHeartbeat();
    EXPECT_EQ(answer, QByteArray(R"({"code":0,"msg":"OK","result":{}})") + "\n200");
    const QString base = kBase;
    EXPECT_TRUE(curl({"-i", base + "/dide/context/heartbeat"}).contains("Device-ID: testcam01"));
    EXPECT_TRUE(curl({base + "/demo"}).endsWith("\n400"));
    EXPECT_TRUE(curl({base + "/dide/none"}).endsWith("\n404"));

    // Refused input is logged where the operator finds it.
    curl({"-H", "Content-Type: application/json", "--data", "{broken", base + "/dide/system/setparams"});
    curl({"-H", "Content-Length: 20971520", "--data", "x", base + "/dide/system/setparams"});
    QElapsedTimer w;
    w.start();
    while (w.elapsed() < 5000 && !(logFiles(root.path()).contains("json error:")
                                   && logFiles(root.path()).contains("body of 20971520 bytes refused")))
        QThread::msleep(100);
    const QByteArray logs = logFiles(root.path());
    EXPECT_TRUE(logs.contains("json error:"));
    EXPECT_TRUE(logs.contains("body of 20971520 bytes refused"));
    EXPECT_TRUE(logs.contains("/dide/system/setparams refused:"));

    // The operator's routes on the running program: stop, then the run
    // state says so; the live flow layout with its IO description.
    const QStringList json = {"-H", "Content-Type: application/json", "-H", "User-ID: op"};
    EXPECT_EQ(curl(json + QStringList{"--data", R"({"status":"stop"})", base + "/dide/action/setstatus"}),
              QByteArray(R"({"code":0,"msg":"OK","result":{"status":"stop"}})") + "\n200");
    const QByteArray state = curl({base + "/dide/system/get_runstate"});
    EXPECT_TRUE(state.startsWith(R"({"code":0,"msg":"OK","result":{)")) << state.toStdString();
    EXPECT_TRUE(state.contains(R"("state":7)")) << state.toStdString();
    const QByteArray flow = curl(json + QStringList{"-i", "--data", R"({"mode_type":-1})", base + "/dide/system/get_userflow"});
    EXPECT_TRUE(flow.contains("Access-Control-Allow-Origin: *")) << flow.toStdString();
    EXPECT_TRUE(flow.contains(R"("trig_method":[)")) << flow.toStdString();

    orvale.terminate();
    ASSERT_TRUE(orvale.waitForFinished(15000)) << "the server stops cleanly";
    EXPECT_EQ(orvale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orvale.exitCode(), 0);
}

namespace {

// The "result" object of a JSON answer from curl ("<body>\n<status>").
QJsonObject resultOf(const QByteArray& answer)
{
    return QJsonDocument::fromJson(answer.left(answer.lastIndexOf('\n'))).object().value("result").toObject();
}

// Whether `cond` holds within 60 s, asked every 100 ms; once it holds it
// is not asked again.
bool waitFor(const std::function<bool()>& cond)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (cond())
            return true;
        QThread::msleep(100);
    }
    return cond();
}

// The run state's warning ("warn_msg") in a JSON answer from curl, or
// nothing when it is not a run state: no answer in time, or a 503 for a
// request that came while the route still finished the one before. Such
// a reading says nothing about the warning, least of all that there is
// none.
std::optional<std::string> warningIn(const QByteArray& answer)
{
    if (!answer.endsWith("\n200"))
        return std::nullopt;
    const QJsonObject reply = QJsonDocument::fromJson(answer.left(answer.lastIndexOf('\n'))).object();
    const QJsonValue warning = reply.value("result").toObject().value("warn_msg");
    if (reply.value("code").toInt(-1) != 0 || !warning.isString())
        return std::nullopt;
    return warning.toString().toStdString();
}

}  // namespace

// A process parameter is taken without a check against the regions: an
// alarm area larger than a flaw region can count leaves that region unable
// to pass (judged NG on every cycle). The run state's warning names it and
// why, one level_1 line says so, and both go when the value is changed
// back. The fixture's second flaw region is made small for it (about
// 200 x 200 pixels).
TEST_F(OrvaleHttpTest, AnAlarmAreaAFlawRegionCannotReachIsWarnedUntilItIsChangedBack)
{
    testsupport::ScratchDir root;
    const QString app = root.path() + "/app";
    ASSERT_TRUE(devicefixture::writeWorkingDir(app, {"testcam01", "10.77.0.2", "10.77.0.3"}, ORVALE_FACTORY_SQL_DIR));
    QJsonArray regions;
    for (const QJsonValue& v : devicefixture::regions()) {
        QJsonObject r = v.toObject();
        if (r.value("func_type") == "flaw" && r.value("roi_index") == 2)
            r.insert("roi_infos", QJsonArray{100, 600, 199, 199});
        regions.append(r);
    }
    const QByteArray row = QJsonDocument(QJsonObject{{"index", 0}, {"rois", regions}}).toJson(QJsonDocument::Compact);
    testsupport::sqlite3(app + "/PARAM.db",
                         "update cameraparam set value='" + devicefixture::sqlText(row) + "' where name='camera0';");

    QProcess orvale;
    ASSERT_NO_FATAL_FAILURE(startProgram(orvale, root.path()));
    ASSERT_TRUE(waitForHeartbeat().endsWith("200")) << logFiles(root.path(), {"LOG_*.log"}).right(3000).toStdString();
    const QString base = kBase;
    const QStringList json = {"-H", "Content-Type: application/json"};
    // The warning of the first run state answered that `wanted` takes, or
    // of the last one answered when none did within the wait.
    std::string seen = "<no run state answered>";
    const auto awaitWarning = [&](const std::function<bool(const std::string&)>& wanted) {
        return waitFor([&] {
            const std::optional<std::string> warning = warningIn(curl({base + "/dide/system/get_runstate"}));
            if (warning)
                seen = *warning;
            return warning && wanted(*warning);
        });
    };
    // No IO module is played here: the camera names the word the module
    // kept from before the start as what may hold outputs 1 and 2, beside
    // any warning of the regions.
    const auto none = [](const std::string& warning) {
        QString w = QString::fromStdString(warning);
        w.remove(QRegularExpression(QString::fromUtf8("(输出\\d被保持：IO模块保留的本次启动前的输出字[^。]*。|Output \\d is "
                                                      "held by the word the IO module kept from before this start[^.]*\\.)"
                                                      "\\s*")));
        return w.trimmed().isEmpty();
    };
    const auto any = [](const std::string&) { return true; };
    const QByteArray said = "regions that can no longer pass";
    // The start's own tip (the device information was checked) is cleared
    // first: every region can pass.
    const QByteArray cleared = curl(json + QStringList{"--data", "{}", base + "/dide/action/clear_warn"});
    ASSERT_TRUE(cleared.startsWith(R"({"code":0,)")) << cleared.toStdString();
    EXPECT_TRUE(awaitWarning(none)) << seen;

    const QJsonObject params = resultOf(curl(json + QStringList{"--data", "{}", base + "/dide/system/getparams"}));
    ASSERT_TRUE(params.contains("s_alarmareas")) << QJsonDocument(params).toJson().toStdString();
    QJsonObject larger = params;
    larger.insert("s_alarmareas", 50000);
    const QByteArray taken =
        curl(json + QStringList{"--data", QString::fromUtf8(QJsonDocument(larger).toJson()), base + "/dide/system/setparams"});
    ASSERT_TRUE(taken.startsWith(R"({"code":0,)")) << taken.toStdString();

    EXPECT_TRUE(awaitWarning([](const std::string& warning) { return warning.find("50000") != std::string::npos; }))
        << seen;
    const std::string shown = seen;
    // The small flaw region of both detections, each with its reason; the
    // large one can still pass.
    for (const char* region : {"1号检测3号区域无法达到报警面积：可检测面积", "2号检测3号区域无法达到报警面积：可检测面积"})
        EXPECT_NE(shown.find(region), std::string::npos) << region << " in " << shown;
    EXPECT_EQ(QString::fromStdString(shown).count(QString::fromUtf8("不超过报警面积50000")), 2) << shown;
    EXPECT_EQ(shown.find("2号区域"), std::string::npos) << shown;
    EXPECT_TRUE(waitFor([&] { return logFiles(root.path(), {"LOG_*.log"}).contains(said); }));
    EXPECT_EQ(logFiles(root.path(), {"LOG_*.log"}).count(said), 1);
    // The operator's clear-warning leaves it standing.
    const QByteArray again = curl(json + QStringList{"--data", "{}", base + "/dide/action/clear_warn"});
    ASSERT_TRUE(again.startsWith(R"({"code":0,)")) << again.toStdString();
    ASSERT_TRUE(awaitWarning(any)) << seen;
    EXPECT_EQ(seen, shown);

    const QByteArray back =
        curl(json + QStringList{"--data", QString::fromUtf8(QJsonDocument(params).toJson()), base + "/dide/system/setparams"});
    ASSERT_TRUE(back.startsWith(R"({"code":0,)")) << back.toStdString();
    EXPECT_TRUE(awaitWarning(none)) << seen;
    EXPECT_TRUE(waitFor([&] { return logFiles(root.path(), {"LOG_*.log"}).contains("every region can pass again"); }));
    EXPECT_EQ(logFiles(root.path(), {"LOG_*.log"}).count(said), 1);

    orvale.terminate();
    ASSERT_TRUE(orvale.waitForFinished(15000));
}

// A region parameter is taken as sent or refused: a number the detectors
// would read as another one (45.5 as a sensitivity of 0, 1e308 as 0, 10.5
// as a minimum match of 4) is answered code 1 naming the region, the key
// and the value, said in the log files, and changes nothing: the regions
// read back as they were, PARAM.db keeps its bytes and no change is
// recorded. The control: whole numbers are taken, the location detector's
// minimum match below 4 raised as it reads a stored one.
TEST_F(OrvaleHttpTest, ARegionNumberThatIsNotWholeIsRefusedAndChangesNothing)
{
    testsupport::ScratchDir root;
    const QString app = root.path() + "/app";
    ASSERT_TRUE(devicefixture::writeWorkingDir(app, {"testcam01", "10.77.0.2", "10.77.0.3"}, ORVALE_FACTORY_SQL_DIR));
    // The flaw regions' own alarm area and filter size in force, so that
    // the regions read back are a set the camera takes again.
    QJsonObject params = devicefixture::processParams();
    params.insert("c_detailarithmetic", true);
    testsupport::sqlite3(app + "/PARAM.db",
                         "update sysparam set value='"
                             + devicefixture::sqlText(QJsonDocument(params).toJson(QJsonDocument::Compact))
                             + "' where name='paramsjson';");
    QProcess orvale;
    ASSERT_NO_FATAL_FAILURE(startProgram(orvale, root.path()));
    ASSERT_TRUE(waitForHeartbeat().endsWith("200")) << logFiles(root.path(), {"LOG_*.log"}).right(3000).toStdString();
    const QString base = kBase;
    const QStringList json = {"-H", "Content-Type: application/json"};
    const auto post = [&](const char* route, const QJsonObject& body) {
        const QByteArray answer = curl(json + QStringList{"--data", QString::fromUtf8(QJsonDocument(body).toJson()),
                                                          base + QLatin1String(route)});
        return QJsonDocument::fromJson(answer.left(answer.lastIndexOf('\n'))).object();
    };
    const auto regions = [&] { return post("/dide/roi/getallparams", {}).value("result").toObject().value("rois").toArray(); };
    const QJsonArray rois = regions();
    // Detection 1: region 1 the location, region 2 a flaw region.
    const auto at = [&](int roi) {
        for (int i = 0; i < rois.size(); ++i) {
            const QJsonObject r = rois.at(i).toObject();
            if (r.value("detect_index").toInt() == 0 && r.value("roi_index").toInt() == roi)
                return i;
        }
        return -1;
    };
    const int location = at(0);
    const int flaw = at(1);
    ASSERT_GE(location, 0);
    ASSERT_GE(flaw, 0);
    ASSERT_EQ(rois.at(location).toObject().value("func_type").toString(), "location");
    ASSERT_EQ(rois.at(flaw).toObject().value("func_type").toString(), "flaw");
    ASSERT_EQ(rois.at(flaw).toObject().value("func_params").toArray(), (QJsonArray{45, 50, 3}));
    const auto withParam = [&](int region, const QJsonValue& value) {
        QJsonArray set = rois;
        QJsonObject r = set.at(region).toObject();
        QJsonArray params = r.value("func_params").toArray();
        params.replace(0, value);
        r.insert("func_params", params);
        set.replace(region, r);
        return set;
    };

    const QString paramDb = app + "/PARAM.db";
    const QString recordDb = app + "/RECORD.db";
    const QString operateRecords = "select count(*) from RECORD where recordtype='operate';";
    const auto fileBytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray paramBytes = fileBytes(paramDb);
    ASSERT_FALSE(paramBytes.isEmpty());
    const QString recordsBefore = testsupport::sqlite3(recordDb, operateRecords);
    const struct {
        const char* name;
        int region;
        double value;
        const char* said;  // the region, the key and the value as the refusal names them
    } refused[] = {
        {"a sensitivity of 45.5", flaw, 45.5, "1号检测2号区域：\"func_params\"的第1个值45.5不是"},
        {"a sensitivity above the int range", flaw, 2147483648.0, "1号检测2号区域：\"func_params\"的第1个值2147483648不是"},
        {"a sensitivity of 1e308", flaw, 1e308, "1号检测2号区域：\"func_params\"的第1个值1e+308不是"},
        {"a minimum match of 10.5", location, 10.5, "1号检测1号区域：\"func_params\"的第1个值10.5不是"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const int logBefore = logFiles(root.path(), {"LOG_*.log"}).size();
        const QJsonObject answer = post("/dide/roi/setallparams", {{"rois", withParam(c.region, c.value)}});
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << QJsonDocument(answer).toJson().toStdString();
        const QString said = QString::fromUtf8(c.said);
        EXPECT_TRUE(answer.value("msg").toString().contains(said)) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(waitFor([&] {
            const QString logged = QString::fromUtf8(logFiles(root.path(), {"LOG_*.log"}).mid(logBefore));
            return logged.contains(QStringLiteral("/dide/roi/setallparams refused:")) && logged.contains(said);
        })) << logFiles(root.path(), {"LOG_*.log"}).right(2000).toStdString();
    }
    EXPECT_EQ(regions(), rois);
    EXPECT_TRUE(fileBytes(paramDb) == paramBytes) << "PARAM.db changed";
    EXPECT_EQ(testsupport::sqlite3(recordDb, operateRecords), recordsBefore)
        << testsupport::sqlite3(recordDb, "select remarks from RECORD order by rowid desc limit 5;").toStdString();

    // The control: whole numbers are taken and the change recorded.
    QJsonArray whole = rois;
    const auto setParams = [&](int region, const QJsonArray& params) {
        QJsonObject r = whole.at(region).toObject();
        r.insert("func_params", params);
        whole.replace(region, r);
    };
    setParams(flaw, {46, 50, 3});
    setParams(location, {2});
    const QJsonObject taken = post("/dide/roi/setallparams", {{"rois", whole}});
    ASSERT_EQ(taken.value("code").toInt(-1), 0) << QJsonDocument(taken).toJson().toStdString();
    const QJsonArray inForce = regions();
    EXPECT_EQ(inForce.at(flaw).toObject().value("func_params").toArray(), (QJsonArray{46, 50, 3}));
    EXPECT_EQ(inForce.at(location).toObject().value("func_params").toArray(), QJsonArray{4});
    EXPECT_TRUE(waitFor([&] {
        return testsupport::sqlite3(recordDb, "select count(*) from RECORD where remarks like '%灵敏度从45改为46%';") == "1";
    })) << testsupport::sqlite3(recordDb, "select remarks from RECORD order by rowid desc limit 5;").toStdString();
    EXPECT_FALSE(fileBytes(paramDb) == paramBytes);

    orvale.terminate();
    ASSERT_TRUE(orvale.waitForFinished(15000));
}
