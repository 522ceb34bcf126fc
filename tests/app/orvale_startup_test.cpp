// Starts the real camera program on a scratch data root and checks what its
// start-up leaves behind.
#include "orvalerun.h"
#include "support/programrun.h"
#include "support/rawhttpclient.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"
#include "tools/testlan/vethpair.h"

#include <QDateTime>
#include <QMap>
#include <QJsonArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

using apptest::OrvaleRun;

TEST(OrvaleStartupTest, LogsBannerWritesWorkspaceAndGroupFileAndKeepsRunning)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    run.start();
    const QString camcfg = run.appDir() + "/camcfg.json";
    ASSERT_TRUE(run.waitFor([&] { return QFile::exists(camcfg) && run.logText().contains("application start"); }))
        << run.stderrText().toStdString();
    EXPECT_TRUE(run.logText().contains("V1.0.5.29"));
    EXPECT_TRUE(QFileInfo(run.appDir() + "/workspace").isDir());
    // Where the HTTP API listens, in the log files and on the console; the
    // HTTP library takes its options without a word.
    ASSERT_TRUE(run.waitFor([&] { return run.infoLogText().contains("[HTTP] listening on http://0.0.0.0:"); }))
        << run.infoLogText().right(3000).toStdString();
    EXPECT_TRUE(run.stderrText().contains("Orvale: [HTTP] listening on http://0.0.0.0:"))
        << run.stderrText().toStdString();
    EXPECT_FALSE(run.stderrText().contains("MHD_OPTION")) << run.stderrText().toStdString();

    QFile f(camcfg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError);
    EXPECT_TRUE(doc.isObject());

    // Still running its event loop, and a stop request ends it cleanly.
    QThread::msleep(500);
    ASSERT_EQ(run.process().state(), QProcess::Running);
    run.process().terminate();
    ASSERT_TRUE(run.process().waitForFinished(30000));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_FALSE(run.logText().contains("SIGTERM")) << "a stop is not a crash";
}

// A damaged camera-group file is set aside and started over; the line that
// says so must reach the log files of the running program.
TEST(OrvaleStartupTest, ACorruptGroupFileIsSetAsideWithALineInTheInfoLog)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    root.write("app/camcfg.json", QByteArray("{\"cameras\": [ \x01\x02 garbage"));
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.infoLogText().contains("LoadCamCfg:"); }))
        << run.logText().toStdString();
    const QByteArray log = run.infoLogText();
    EXPECT_TRUE(log.contains("unreadable")) << log.toStdString();
    EXPECT_TRUE(log.contains("camcfg.json.broken-")) << log.toStdString();
    const QStringList aside = QDir(run.appDir()).entryList({"camcfg.json.broken-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(run.appDir() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"cameras\": [ \x01\x02 garbage"));
}

TEST(OrvaleStartupTest, ClockRecordIsAppliedOnlyWhenLaterThanTheClock)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    struct Case { const char* name; qint64 offsetSecs; bool applied; };
    const Case cases[] = {
        {"a day ahead", 86400, true},
        {"a day behind", -86400, false},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir root;
        OrvaleRun run(root);
        const qint64 record = QDateTime::currentSecsSinceEpoch() + c.offsetSecs;
        root.write("app/workspace/Vistrel.ini",
                   QByteArray("[VCamera_Work]\nRecordTime=") + QByteArray::number(record) + "\n");
        run.start();
        // The record is judged before the HTTP API starts, and the commands
        // that would set the clock are logged, never run.
        ASSERT_TRUE(run.waitFor([&] { return run.logText().contains("[HTTP] listening on http://0.0.0.0:"); }, 60000))
            << c.name << "\n" << run.logText().right(3000).toStdString();
        const QByteArray log = run.logText();
        EXPECT_EQ(log.contains("not run: date -s"), c.applied) << c.name;
        EXPECT_EQ(log.contains("not run: hwclock --systohc"), c.applied) << c.name;
    }
}

TEST(OrvaleStartupTest, WithoutAnAddressExitsWithAFailureCode)
{
    // A fresh network namespace has only a loopback that is down.
    if (QProcess::execute("unshare", {"-n", "true"}) != 0)
        GTEST_SKIP() << "network namespaces are not available here";
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    run.start("unshare", {"-n", ORVALE_BIN});
    ASSERT_TRUE(run.process().waitForFinished(45000));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.process().exitCode(), 0);
    const QByteArray err = run.stderrText();
    EXPECT_TRUE(err.contains("no found ip from dhcp!"));
    EXPECT_TRUE(err.contains("no IPv4 address"));
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/userdata/log")) << "nothing is created before the address";
}

namespace {

using testsupport::sqlite3;

// The device's factory files, built from their SQL text.
void installFactoryFiles(const QString& appDir)
{
    QDir().mkpath(appDir + "/paraGroup/default");
    for (const auto& [file, sql] : {std::pair<QString, QString>{"paraGroup/default/PARAM.db", "PARAM.sql"},
                                    {"RECORDNULL.db", "RECORDNULL.sql"}}) {
        QFile f(QStringLiteral(ORVALE_FACTORY_SQL_DIR "/") + sql);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        sqlite3(appDir + "/" + file, QString::fromUtf8(f.readAll()));
    }
}

}  // namespace

TEST(OrvaleStartupTest, TheHubSetsUpItsDatabasesAndFolders)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    installFactoryFiles(run.appDir());
    run.start();
    const QString param = run.appDir() + "/PARAM.db";
    ASSERT_TRUE(run.waitFor([&] {
        return QFileInfo(root.path() + "/userdata/alarmimage/detect4/OK").isDir()
               && sqlite3(param, "select count(*) from sysparam where name='system10';") == "1";
    })) << run.logText().toStdString();

    const QJsonObject stored =
        QJsonDocument::fromJson(sqlite3(param, "select value from sysparam where name='paramsjson';").toUtf8()).object();
    EXPECT_EQ(stored.value("s_filtersize").toInt(), 3);
    EXPECT_EQ(stored.value("h_mostskewing").toInt(), 8000);
    EXPECT_EQ(stored.value("c_start_flawdetect"), QJsonValue(true));
    EXPECT_EQ(sqlite3(param, "select value from sysparam where name='system7';"),
              "0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(sqlite3(param, "select count(*) from sysparam where name in ('system8','system9');"), "2");
    EXPECT_EQ(sqlite3(run.appDir() + "/RECORD.db", ".schema RECORD"),
              "CREATE TABLE RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), remarks VARCHAR(1024), "
              "recordtype TEXT);");
    for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(QFileInfo(root.path() + QStringLiteral("/userdata/alarmimage/detect%1/NG").arg(k)).isDir());
        EXPECT_TRUE(QFileInfo(run.appDir() + QStringLiteral("/cammer1%1").arg(k)).isDir());
    }
    EXPECT_TRUE(QFileInfo(root.path() + "/userdata/record_history").isDir());
    EXPECT_EQ(run.process().state(), QProcess::Running);
}

TEST(OrvaleStartupTest, AnUnreadableParameterSetIsKeptAsideAndLogged)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    installFactoryFiles(run.appDir());
    QFile::copy(run.appDir() + "/paraGroup/default/PARAM.db", run.appDir() + "/PARAM.db");
    sqlite3(run.appDir() + "/PARAM.db", "insert into sysparam values ('paramsjson', '{\"s_filtersize\": 7,');");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.logText().contains("paramsjson in PARAM.db is not a JSON object"); }))
        << run.logText().toStdString();
    EXPECT_EQ(sqlite3(run.appDir() + "/PARAM.db", "select value from sysparam_broken;"), "{\"s_filtersize\": 7,");
}

// --help and --version answer at once; any other argument is refused. None
// of them starts anything: the data root stays empty.
TEST(OrvaleStartupTest, HelpAndVersionAnswerAndOtherArgumentsAreRefusedWithoutTouchingTheDataRoot)
{
    testsupport::expectArgumentAnswers(ORVALE_BIN, {
        {{"--help"}, 0, "ORVALE_DATA_ROOT", ""},
        {{"--version"}, 0, "V1.0.5.29", ""},
        {{"--bogus"}, 2, "", "unknown argument \"--bogus\""},
        {{"-platform", "offscreen"}, 2, "", "unknown argument \"-platform\""},
        {{"--help", "--version"}, 0, "ORVALE_DATA_ROOT", ""},
    });
}

// The HTTP API's port is taken: the program says so in its log files and on
// its console, names the address and what it does without, and runs on.
// A stop by SIGTERM is written to the log files too.
TEST(OrvaleStartupTest, ATakenHttpPortIsSaidInTheLogFilesAndOnTheConsole)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    run.setEnv("ORVALE_HTTP_PORT", QString::number(holder.serverPort()));
    run.start();
    const QByteArray line =
        QStringLiteral("[HTTP] cannot listen on http://0.0.0.0:%1").arg(holder.serverPort()).toUtf8();
    ASSERT_TRUE(run.waitFor([&] { return run.infoLogText().contains(line); }, 60000))
        << run.infoLogText().right(4000).toStdString();
    EXPECT_TRUE(run.infoLogText().contains("the program runs on without its HTTP control API"));
    // The console line comes through a pipe of its own: it may reach the
    // test after the log files do.
    EXPECT_TRUE(run.waitFor([&] { return run.stderrText().contains("Orvale: " + line); }, 20000))
        << run.stderrText().toStdString();
    EXPECT_EQ(run.process().state(), QProcess::Running);

    run.process().terminate();
    ASSERT_TRUE(run.process().waitForFinished(30000));
    EXPECT_TRUE(run.infoLogText().contains("[MAIN] stop signal 15 received"))
        << run.infoLogText().right(2000).toStdString();
}

// The working directory on a read-only file system: the program says so
// once on its console and in its log files (the data root can be written),
// with what it keeps no more, and runs on.
TEST(OrvaleStartupTest, AReadOnlyWorkingDirectoryIsSaidOnceOnTheConsoleAndInTheLogFiles)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        GTEST_SKIP() << "no right to make a mount namespace";
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    // In a mount namespace of its own, the working directory is bound
    // read-only over itself.
    run.start("unshare", {"-m", "sh", "-c", "mount --bind -o ro \"$PWD\" \"$PWD\" && cd \"$PWD\" && exec \"$0\"",
                          ORVALE_BIN});
    const QByteArray said = QDir::cleanPath(run.appDir()).toUtf8() + " cannot be written (Read-only file system)";
    ASSERT_TRUE(run.waitFor([&] { return run.infoLogText().contains(said); }, 60000))
        << run.stderrText().toStdString() << run.infoLogText().right(3000).toStdString();
    EXPECT_TRUE(run.infoLogText().contains("the camera runs on"));
    EXPECT_EQ(run.stderrText().count(said), 1) << run.stderrText().toStdString();
    EXPECT_EQ(run.process().state(), QProcess::Running);
}

// Environment variables with values the program cannot use: each is said
// in the log files with the value refused and what is used instead, and
// the program runs on. (In a private network: the fallbacks are the fixed
// ports.)
TEST(OrvaleStartupTest, BadEnvironmentValuesAreSaidWithWhatIsUsedInstead)
{
    VethPair net;
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    struct Refused {
        const char* variable;
        const char* value;
        const char* said;
    };
    const Refused refused[] = {
        {"ORVALE_DEVICE", "yes", "[COMMAND] ORVALE_DEVICE \"yes\" is neither 1 nor 0: commands that change the "
                                 "machine are only recorded, not run"},
        {"ORVALE_HTTP_PORT", "http", "[MAIN] ORVALE_HTTP_PORT \"http\" is not a port from 0 to 65535, using 10414"},
        {"ORVALE_RTSP_PORT", "99999", "ORVALE_RTSP_PORT \"99999\" is not a port from 1 to 65535, using 554"},
        {"ORVALE_SENSOR_IMAGES", "/no/such/folder",
         "[SENSOR] picture folder \"/no/such/folder\" does not exist; showing the generated scene"},
    };
    testsupport::ScratchDir root;
    OrvaleRun run(root);
    for (const Refused& r : refused)
        run.setEnv(r.variable, r.value);
    const QStringList command = net.deviceCommand(ORVALE_BIN);
    run.start(command.first(), command.mid(1));
    for (const Refused& r : refused) {
        EXPECT_TRUE(run.waitFor([&] { return run.infoLogText().contains(r.said); }, 60000))
            << r.said << " in\n" << run.infoLogText().right(4000).toStdString();
    }
    EXPECT_EQ(run.process().state(), QProcess::Running);
}

namespace {

// Every file under `dir` (relative name -> content), hidden ones included.
QMap<QString, QByteArray> filesUnder(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            files.insert(QDir(dir).relativeFilePath(f.fileName()), f.readAll());
    }
    return files;
}

// The answer's JSON envelope of one POST to the program's HTTP API.
QJsonObject postJson(quint16 port, const QByteArray& route, const QByteArray& body)
{
    const QByteArray request = "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const QByteArray reply = testsupport::rawHttpExchange(port, request, 30000);
    return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
}

}  // namespace

// The working directory on a full file system (a small tmpfs, filled up, in
// a mount namespace of the program's own; the log files stay outside it):
// the start replaces no file by an empty or short one, camcfg.json above
// all, and says why in the log files. A region set or process parameters
// that cannot be stored are refused with the reason; camera parameters,
// answered before they are stored, are undone and said; PARAM.db keeps
// every byte.
TEST(OrvaleStartupTest, AFullWorkingDirectoryKeepsEveryFileAndSaysWhy)
{
    SKIP_WITHOUT_HOST_ADDRESS();
    QProcess probe;
    probe.start("unshare", {"-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace of its own";
    testsupport::ScratchDir root;
    const QString stage = root.path() + "/stage";
    QMap<QString, QByteArray> before;
    QJsonArray rois;
    {
        // A first start on an ordinary disk makes the files.
        OrvaleRun first(root);
        first.start();
        ASSERT_TRUE(first.waitFor([&] { return first.infoLogText().contains("[HTTP] listening on http://0.0.0.0:"); },
                                  60000))
            << first.infoLogText().right(3000).toStdString();
        first.stop();
        before = filesUnder(first.appDir());
        ASSERT_TRUE(before.contains("camcfg.json"));
        ASSERT_FALSE(before.value("camcfg.json").isEmpty());
        ASSERT_TRUE(before.contains("PARAM.db"));
        ASSERT_EQ(QProcess::execute("cp", {"-a", first.appDir(), stage}), 0);
        QDirIterator logs(root.path() + "/userdata/log", QDir::Files);
        while (logs.hasNext())
            QFile::remove(logs.next());
    }

    OrvaleRun run(root);
    // A tmpfs over the working directory, the files copied in, the rest
    // filled up.
    run.start("unshare", {"-m", "sh", "-c",
                          "mount -t tmpfs -o size=8m tmpfs \"$PWD\" && cd \"$PWD\" && cp -a \"$1\"/. . && "
                          "{ dd if=/dev/zero of=.filler bs=4k 2>/dev/null; true; } && exec \"$0\"",
                          ORVALE_BIN, stage});
    const QByteArray said = "SaveCamCfg: cannot write";
    ASSERT_TRUE(run.waitFor([&] { return run.infoLogText().contains("[HTTP] listening on http://0.0.0.0:"); }, 60000))
        << run.stderrText().toStdString() << run.infoLogText().right(3000).toStdString();
    const QByteArray log = run.infoLogText();
    EXPECT_TRUE(log.contains(said + " ") && log.contains("the old file stays")) << log.right(4000).toStdString();
    const QString seen = QStringLiteral("/proc/%1/root%2").arg(run.process().processId()).arg(QDir(run.appDir()).absolutePath());
    QMap<QString, QByteArray> after = filesUnder(seen);
    ASSERT_FALSE(after.isEmpty()) << "the program's view of its working directory";
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString() << " changed on the full disk";

    // A region set PARAM.db cannot take is refused and not in force.
    const int at = log.indexOf("[HTTP] listening on http://0.0.0.0:") + 35;
    const quint16 port = quint16(log.mid(at, log.indexOf('\n', at) - at).trimmed().toUInt());
    ASSERT_GT(port, 0);
    const QJsonObject all = postJson(port, "/dide/roi/getallparams", "{}");
    ASSERT_EQ(all.value("code").toInt(-1), 0);
    rois = all.value("result").toObject().value("rois").toArray();
    QJsonArray changed = rois;
    changed.append(QJsonObject{{"detect_index", 0}, {"roi_index", 90}, {"roi_type", "rect"}, {"func_type", "spot"},
                               {"roi_infos", QJsonArray{10, 10, 40, 40}}, {"func_params", QJsonArray{50, 500, 0, 50}}});
    const QJsonObject refused =
        postJson(port, "/dide/roi/setallparams", QJsonDocument(QJsonObject{{"rois", changed}}).toJson());
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << QJsonDocument(refused).toJson().toStdString();
    EXPECT_TRUE(refused.value("msg").toString().contains("参数保存失败")) << QJsonDocument(refused).toJson().toStdString();
    EXPECT_EQ(postJson(port, "/dide/roi/getallparams", "{}").value("result").toObject().value("rois").toArray(), rois);

    // The process parameters: refused with the reason, not in force.
    const QJsonObject params = postJson(port, "/dide/system/getparams", "{}").value("result").toObject();
    QJsonObject moreSpots = params;
    moreSpots.insert("h_minspot", params.value("h_minspot").toInt() + 1);
    const QJsonObject paramsRefused = postJson(port, "/dide/system/setparams", QJsonDocument(moreSpots).toJson());
    EXPECT_EQ(paramsRefused.value("code").toInt(-1), 1) << QJsonDocument(paramsRefused).toJson().toStdString();
    EXPECT_EQ(postJson(port, "/dide/system/getparams", "{}").value("result").toObject(), params);

    // The camera parameters, answered before they are stored: undone and said.
    const QJsonObject camera = postJson(port, "/dide/camera/getparams", "{}").value("result").toObject();
    QJsonObject brighter = camera;
    brighter.insert("exposure", camera.value("exposure").toInt() + 15);
    EXPECT_EQ(postJson(port, "/dide/camera/setparams", QJsonDocument(brighter).toJson()).value("code").toInt(-1), 0);
    EXPECT_TRUE(run.waitFor([&] { return run.infoLogText().contains("相机参数未能保存，修改已撤销"); }, 30000))
        << run.infoLogText().right(3000).toStdString();
    EXPECT_EQ(postJson(port, "/dide/camera/getparams", "{}").value("result").toObject(), camera);
    EXPECT_FALSE(postJson(port, "/dide/system/get_runstate", "{}").value("result").toObject().value("warn_msg")
                     .toString()
                     .isEmpty());

    after = filesUnder(seen);
    EXPECT_EQ(after.value("PARAM.db"), before.value("PARAM.db"));
    EXPECT_EQ(after.value("camcfg.json"), before.value("camcfg.json"));
}
