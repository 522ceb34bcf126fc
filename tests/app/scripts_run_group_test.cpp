// scripts/run-group as a person uses it: "start" builds the group's LAN in
// network namespaces of its own, starts the three cameras with their
// daemons, says where everything is and hands the terminal to the IO module
// simulator; once the main camera has paired its subs, "rise 1" gives its
// output frames; "scripts/run-group stop" from elsewhere stops every
// process of the group by its PID. Needs root; skips otherwise.
#include "support/scratchdir.h"
#include "support/scriptrun.h"
#include "support/sqlite3tool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <unistd.h>

namespace {

QProcessEnvironment scriptEnvironment(const QString& dataDir)
{
    return testsupport::scriptEnvironment(ORVALE_BUILD_DIR, dataDir);
}

// scripts/run-group start, stopped through its trap (which stops the group).
class GroupScript : public testsupport::ScriptRun {
public:
    explicit GroupScript(const QString& dataDir)
        : ScriptRun({ORVALE_SOURCE_DIR "/scripts/run-group", "start"}, scriptEnvironment(dataDir), 60000)
    {
    }
};

// Waits until no process of the group with data folder `data` is left, for
// at most `ms`; those still left, described.
std::string awaitNothingLeft(const QString& data, int ms)
{
    std::string text;
    for (const auto& [pid, program] : testsupport::awaitRunEnded(data, ms))
        text += program.toStdString() + " (PID " + std::to_string(pid) + ") ";
    return text;
}

TEST(ScriptsRunGroup, StartsThreePairedCamerasAndStopStopsThemAll)
{
    if (::geteuid() != 0 || QProcess::execute("unshare", {"--net", "true"}) != 0)
        GTEST_SKIP() << "needs the right to make network namespaces (root)";
    testsupport::ScratchDir dir;
    const QString data = dir.path() + "/group";
    GroupScript script(data);
    ASSERT_TRUE(script.waitForOutput("IO module IOM-SIM on 10.78.0.254:10411", 60000)) << script.output().toStdString();

    // Where everything is, and the PIDs of the three programs.
    const QString out = QString::fromUtf8(script.output());
    QList<pid_t> orvales;
    QList<pid_t> daemons;
    auto it = QRegularExpression("Orvale PID (\\d+), Tessid PID (\\d+)").globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        orvales << pid_t(m.captured(1).toInt());
        daemons << pid_t(m.captured(2).toInt());
    }
    ASSERT_EQ(orvales.size(), 3) << out.toStdString();
    for (const char* line : {"SIMCAM01 (main camera) at 10.78.0.1", "SIMCAM02 (sub camera) at 10.78.0.2",
                             "SIMCAM03 (sub camera) at 10.78.0.3", "scripts/run-group stop"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(line))) << line << " in\n" << out.toStdString();

    // Each camera its own files, all naming the same group.
    for (const char* id : {"SIMCAM01", "SIMCAM02", "SIMCAM03"}) {
        QFile cfg(data + "/" + id + "/app/camcfg.json");
        ASSERT_TRUE(cfg.open(QIODevice::ReadOnly)) << id;
        const QJsonObject group = QJsonDocument::fromJson(cfg.readAll()).object();
        EXPECT_EQ(group.value("ps_main_camera_uuid").toString(), "SIMCAM01") << id;
        EXPECT_EQ(group.value("ps_main_camera_address").toString(), "10.78.0.1") << id;
        EXPECT_EQ(group.value("ps_sub_camera").toArray().size(), 2) << id;
    }

    // The main camera pairs both subs, then opens the mould.
    const QString record = data + "/SIMCAM01/app/RECORD.db";
    QElapsedTimer t;
    t.start();
    bool paired = false;
    while (!paired && t.elapsed() < 120000 && script.process().state() == QProcess::Running) {
        paired = QFile::exists(record) &&
                 testsupport::sqlite3(record, "select count(*) from RECORD where remarks like '%初始化成功!%';")
                         .toInt() > 0;
        script.process().waitForReadyRead(500);
    }
    ASSERT_TRUE(paired) << script.output().toStdString();
    // Taught through their HTTP APIs, the three cameras release an empty mould.
    // (The line demoteach says, not the script's help that quotes it: an
    // opening before the teaching ends finds the cameras untaught, and holds.)
    ASSERT_TRUE(script.waitForOutput("\ndemoteach: the demo cameras are taught", 120000))
        << script.output().toStdString();
    const int from = script.output().size();
    script.say("rise 1");
    // The main camera answers with its outputs (the first set), and only it.
    EXPECT_TRUE(script.waitForOutput("<C;6;SIMCAM01;1", 90000)) << script.output().toStdString();
    QElapsedTimer released;
    released.start();
    while (!script.output().mid(from).contains(": released\n") && released.elapsed() < 30000)
        script.process().waitForReadyRead(500);
    EXPECT_TRUE(script.output().mid(from).contains(": released\n")) << script.output().toStdString();
    EXPECT_FALSE(script.output().contains("<C;6;SIMCAM02") || script.output().contains("<C;6;SIMCAM03"))
        << script.output().toStdString();

    // Stopped from elsewhere: every program and daemon ends, then the script.
    QProcess stop;
    stop.setProcessEnvironment(scriptEnvironment(data));
    stop.setProcessChannelMode(QProcess::MergedChannels);
    stop.start(ORVALE_SOURCE_DIR "/scripts/run-group", {"stop"});
    ASSERT_TRUE(stop.waitForFinished(120000));
    const QByteArray stopOut = stop.readAll();
    EXPECT_EQ(stop.exitCode(), 0) << stopOut.toStdString();
    EXPECT_TRUE(stopOut.contains("stopping the group of scripts/run-group start (PID")) << stopOut.toStdString();
    ASSERT_TRUE(script.process().waitForFinished(60000)) << script.output().toStdString();
    for (pid_t pid : orvales + daemons) {
        EXPECT_FALSE(testsupport::processRunning(pid)) << pid;
    }
    // Each program's stop is said once, by one of the two.
    const QByteArray said = script.output() + stopOut;
    for (pid_t pid : orvales)
        EXPECT_EQ(said.count("stopping Orvale (PID " + QByteArray::number(pid) + ")"), 1) << said.toStdString();
    EXPECT_FALSE(QFile::exists(data + "/pids"));
}

// scripts/run-group start stopped as a person stops a start that does not
// end: SIGTERM, then SIGKILL 1 s later. At either moment, while its cameras
// start or, the control, once the group is up, nothing it started is left
// running (the namespaces' holders and the daemons included), and the next
// start on the same data folder starts.
TEST(ScriptsRunGroup, TermThenKillAtAnyMomentLeavesNothingItStartedRunning)
{
    if (::geteuid() != 0 || QProcess::execute("unshare", {"--net", "true"}) != 0)
        GTEST_SKIP() << "needs the right to make network namespaces (root)";
    const struct {
        const char* name;
        const char* stopAt;  // the line of the start after which it is stopped
        int cameras;         // the cameras it has said it started by then, at least
    } rows[] = {
        {"while the cameras start", "SIMCAM02 (sub camera) at 10.78.0.2", 2},
        {"control: once the group is up", "IO module IOM-SIM on 10.78.0.254:10411", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        const QString data = dir.path() + "/group";
        QList<pid_t> started;
        {
            GroupScript script(data);
            ASSERT_TRUE(script.waitForOutput(row.stopAt, 60000)) << script.output().toStdString();
            const pid_t pid = pid_t(script.process().processId());
            ::kill(pid, SIGTERM);
            if (!script.process().waitForFinished(1000)) {
                ::kill(pid, SIGKILL);
                ASSERT_TRUE(script.process().waitForFinished(60000));
            }
            const QString out = QString::fromUtf8(script.output());
            for (auto it = QRegularExpression("Orvale PID (\\d+), Tessid PID (\\d+)").globalMatch(out); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                started << pid_t(m.captured(1).toInt()) << pid_t(m.captured(2).toInt());
            }
            EXPECT_GE(started.size(), 2 * row.cameras) << out.toStdString();
        }
        const std::string left = awaitNothingLeft(data, 60000);
        EXPECT_TRUE(left.empty()) << "still running: " << left;
        for (pid_t pid : started)
            EXPECT_FALSE(testsupport::processRunning(pid)) << pid;

        // Nothing names the stopped start: the next one starts, and stops.
        {
            GroupScript next(data);
            EXPECT_TRUE(next.waitForOutput("IO module IOM-SIM on 10.78.0.254:10411", 60000))
                << next.output().toStdString();
            EXPECT_FALSE(next.output().contains("a group is running already")) << next.output().toStdString();
        }
        EXPECT_EQ(awaitNothingLeft(data, 60000), "");
    }
}

// A build folder without the group's programs (none, an empty one, one
// with the camera program alone) is refused with exit code 2, naming what
// it lacks, before anything starts: no data folder, no network namespace
// (each is held by a process the script starts), no program left.
TEST(ScriptsRunGroup, ABuildWithoutItsProgramsIsRefusedBeforeAnythingStarts)
{
    testsupport::ScratchDir dir;
    testsupport::expectBadBuildsRefused({ORVALE_SOURCE_DIR "/scripts/run-group", "start"}, dir.path(), ORVALE_BIN,
                                        10000);
}

}  // namespace
