// scripts/run as a person uses it, in a network namespace of its own with
// one card (so its fixed ports meet nothing else on this machine): it sets
// up the simulated camera, starts the daemon and the camera program in the
// background, says where everything is, teaches the camera through its HTTP
// API, and hands the terminal to the IO module simulator. The README's
// sample session, typed as it shows, prints every line the README shows:
// an OK cycle on the empty mould; with a part left in a cavity the next
// cycle holds the machine with the alarm on, and taking the part out and
// closing the safety door releases it and files the alarm image; "status"
// and "quit" show the module's state and stop the program. A second
// scripts/run on the same data names the running one and refuses to start.
// Without an IPv4 address the run ends with the program's reason; SIGTERM
// stops every program it started and frees their ports, and SIGTERM then
// SIGKILL at any moment leaves nothing it started running; a taken stream
// port is said, not advertised.
#include "support/scratchdir.h"
#include "support/scriptrun.h"
#include "tools/testlan/vethpair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <map>

namespace {

// The programs a run said it started, by name, from its "PID n" lines.
std::map<QString, pid_t> startedPrograms(const QByteArray& output)
{
    std::map<QString, pid_t> pids;
    const QRegularExpression said("(Tessid|Orvale|iomodulesim) \\(?PID (\\d+)");
    for (auto it = said.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pids[m.captured(1)] = pid_t(m.captured(2).toInt());
    }
    return pids;
}

std::string described(const std::map<pid_t, QString>& processes)
{
    std::string text;
    for (const auto& [pid, program] : processes)
        text += program.toStdString() + " (PID " + std::to_string(pid) + ") ";
    return text;
}


// A socket of `type` bound to address:port (SO_REUSEADDR for TCP, as a
// restarted server binds), or -1.
int boundSocket(int type, const char* address, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (type == SOCK_STREAM)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sample session of the README's "What you see": the indented block
// that shows output frames, as lines without the block's indent.
QStringList readmeSession()
{
    QFile readme(ORVALE_SOURCE_DIR "/README.md");
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList block;
    QTextStream in(&readme);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith("    ")) {
            block << line.mid(4);
            continue;
        }
        if (block.join('\n').contains("<C;6;"))
            return block;
        block.clear();
    }
    return {};
}

// A session's text with the simulator's source ports left out: they differ
// from run to run.
QString withoutSourcePorts(QString text)
{
    return text.replace(QRegularExpression("<- 127\\.0\\.0\\.1:\\d+ "), "<- 127.0.0.1:PORT ");
}

// The script's trap stops the program and the daemon.
class ScriptRun : public testsupport::ScriptRun {
public:
    ScriptRun(const QStringList& command, const QString& dataDir)
        : testsupport::ScriptRun(command, testsupport::scriptEnvironment(ORVALE_BUILD_DIR, dataDir), 40000)
    {
    }
};

TEST(ScriptsRun, RiseStatusQuitDrivesTheCameraAndStopsIt)
{
    VethPair net;
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    testsupport::ScratchDir dir;
    const QString data = dir.path() + "/run";
    ScriptRun script(net.deviceCommand(ORVALE_SOURCE_DIR "/scripts/run"), data);
    ASSERT_TRUE(script.waitForOutput("IO module IOM-SIM on 127.0.0.2:10411", 60000)) << script.output().toStdString();

    const QByteArray out = script.output();
    const QRegularExpressionMatch pid = QRegularExpression("Orvale PID (\\d+)").match(QString::fromUtf8(out));
    ASSERT_TRUE(pid.hasMatch()) << out.toStdString();
    const pid_t orvale = pid_t(pid.captured(1).toInt());
    for (const QString& line :
         {"rtsp://" + net.deviceAddress() + ":554/live/main_stream", "http://" + net.deviceAddress() + ":10414/",
          data + "/userdata/log/Orvale.INFO", data + "/userdata/alarmimage/", data + "/app/RECORD.db",
          data + "/app/ResStatistics.db", data + "/orvale.out"})
        EXPECT_TRUE(out.contains(line.toUtf8())) << line.toStdString() << " in\n" << out.toStdString();

    QFile cfg(data + "/app/camcfg.json");
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    const QJsonObject group = QJsonDocument::fromJson(cfg.readAll()).object();
    EXPECT_EQ(group.value("ps_main_camera_uuid").toString(), "SIMCAM01");
    EXPECT_EQ(group.value("ps_io_uuid").toString(), "IOM-SIM");
    EXPECT_EQ(group.value("ps_io_address").toString(), "127.0.0.2");
    EXPECT_EQ(::kill(orvale, 0), 0) << "Orvale runs in the background";

    // The teaching runs beside the IO module: the camera takes work once
    // its IO module answers.
    ASSERT_TRUE(script.waitForOutput("the demo camera is taught", 120000)) << script.output().toStdString();
    const QFileInfo console(data + "/orvale.out");
    const qint64 consoleSize = console.size();
    EXPECT_GT(consoleSize, 0);

    // Another run on the same data finds this one and stops at once.
    {
        ScriptRun second(net.deviceCommand(ORVALE_SOURCE_DIR "/scripts/run"), data);
        ASSERT_TRUE(second.process().waitForFinished(30000)) << second.output().toStdString();
        EXPECT_EQ(second.process().exitCode(), 1) << second.output().toStdString();
        const QByteArray said = second.output();
        EXPECT_TRUE(said.contains("a camera is already running from " + data.toUtf8())) << said.toStdString();
        for (const char* program : {"Orvale (PID ", "Tessid (PID ", "iomodulesim (PID ", "scripts/run (PID "})
            EXPECT_TRUE(said.contains(program)) << program << " in\n" << said.toStdString();
        EXPECT_TRUE(said.contains("\"quit\"") && said.contains("kill -TERM ")) << said.toStdString();
        EXPECT_GE(QFileInfo(data + "/orvale.out").size(), consoleSize) << "the first run's console is kept";
    }

    // The README's sample session, typed as a person types it (a moment
    // after "part in" and "part out", for the camera's next frames to show
    // it): every line it shows comes, in its order. An empty mould gives an
    // OK cycle; a part left in a cavity holds the machine with the alarm
    // on; the part taken out and the safety door closed release it and
    // file the NG picture as an alarm image.
    const QStringList session = readmeSession();
    ASSERT_GT(session.size(), 10) << "no sample session in the README";
    const QRegularExpression typed("^(rise|fall) \\d$|^part (in|out)$");
    const int start = script.output().size();
    const auto shown = [&script, start] { return withoutSourcePorts(QString::fromUtf8(script.output().mid(start))); };
    int done = 0;  // in shown()
    for (const QString& line : session) {
        if (typed.match(line).hasMatch()) {
            script.say(line.toUtf8());
            continue;
        }
        const QString expected = withoutSourcePorts(line);
        QElapsedTimer clock;
        clock.start();
        int at = -1;
        while ((at = shown().indexOf(expected, done)) < 0 && clock.elapsed() < 60000)
            script.waitForOutput("(never printed)", 200);
        ASSERT_GE(at, 0) << "README line \"" << line.toStdString() << "\" not shown after\n"
                         << shown().mid(done).toStdString();
        done = at + expected.size();
        if (line.startsWith("part "))
            script.waitForOutput("(never printed)", 1000);
    }
    const QDir ng(data + "/userdata/alarmimage/detect2/NG");
    QElapsedTimer filed;
    filed.start();
    while (ng.entryList({"*.jpg"}, QDir::Files).isEmpty() && filed.elapsed() < 60000)
        script.waitForOutput("(never printed)", 200);
    EXPECT_FALSE(ng.entryList({"*.jpg"}, QDir::Files).isEmpty()) << "no alarm image in " << ng.path().toStdString();

    script.say("status");
    EXPECT_TRUE(script.waitForOutput("inputs 11000000", 60000)) << script.output().toStdString();
    EXPECT_TRUE(script.waitForOutput("heartbeat replies not shown", 60000)) << script.output().toStdString();
    EXPECT_FALSE(script.output().contains("<C;3;")) << "heartbeat replies are hidden by default";
    script.say("quit");
    ASSERT_TRUE(script.process().waitForFinished(60000)) << script.output().toStdString();
    EXPECT_EQ(script.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.process().exitCode(), 0) << script.output().toStdString();
    EXPECT_TRUE(script.output().contains("stopping Orvale")) << script.output().toStdString();
    errno = 0;
    EXPECT_NE(::kill(orvale, 0), 0) << "Orvale is stopped by its PID";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(QFile::exists(data + "/orvale.out"));
}

// A machine with loopback only (a network namespace of its own): the camera
// program waits for an address, gives up, and the run ends with a failure
// code and the program's reason as its last lines, once the program's
// wait is over, and leaving nothing running.
TEST(ScriptsRun, WithoutAnIpv4AddressEndsWithTheReasonAndLeavesNothingRunning)
{
    if (QProcess::execute("unshare", {"--net", "true"}) != 0)
        GTEST_SKIP() << "network namespaces are not available here";
    testsupport::ScratchDir dir;
    const QString data = dir.path() + "/run";
    ScriptRun script({"unshare", "--net", "bash", "-c", "ip link set lo up; exec \"$0\"", ORVALE_SOURCE_DIR "/scripts/run"},
                     data);
    // The program gives up after its own wait for an address (30 s); on a
    // loaded machine the run's setup and its stop of the daemon take their
    // time around it, so the end is awaited with room to spare.
    ASSERT_TRUE(script.process().waitForFinished(180000)) << script.output().toStdString();
    const QByteArray out = script.output();
    EXPECT_EQ(script.process().exitStatus(), QProcess::NormalExit);
    EXPECT_NE(script.process().exitCode(), 0) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 3) << out.toStdString();
    const QByteArray last = lines.mid(lines.size() - 3).join('\n');
    EXPECT_TRUE(last.contains("IPv4 address on a network interface other than loopback")) << out.toStdString();
    EXPECT_TRUE(out.contains("loopback after 30000 ms")) << "the program waited its wait: " << out.toStdString();
    EXPECT_FALSE(out.contains("rtsp://")) << "no stream advertised: " << out.toStdString();
    const std::map<QString, pid_t> started = startedPrograms(out);
    EXPECT_EQ(started.count("Orvale"), 1u) << out.toStdString();
    EXPECT_EQ(started.count("Tessid"), 1u) << out.toStdString();
    for (const auto& [name, pid] : started)
        EXPECT_FALSE(testsupport::processRunning(pid)) << name.toStdString() << " (PID " << pid << ") still runs";
}

// The stream's port is taken by another program: the camera says so and
// runs on, and scripts/run does not advertise the stream. However the run
// ends (a signal to scripts/run, or one of its programs dying), every
// program it started stops and their ports are free for the next run.
TEST(ScriptsRun, EveryWayARunEndsStopsEveryProgramItStartedAndFreesTheirPorts)
{
    struct Ending {
        const char* what;
        const char* victim;  // the program that gets the signal; scripts/run itself when null
        int signal;
        int exitCode;
        const char* said;  // the run's last words
    };
    const Ending endings[] = {
        {"SIGTERM to scripts/run", nullptr, SIGTERM, 143, "stopping Tessid"},
        {"Ctrl-C to scripts/run", nullptr, SIGINT, 130, "stopping Tessid"},
        {"Orvale killed", "Orvale", SIGKILL, 1, "ended by itself with exit code 137"},
        {"Tessid killed", "Tessid", SIGKILL, 1, "ended by itself with exit code 137"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        VethPair net;
        if (!net.ok())
            GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
        int streamHolder = -1;
        net.onDevice([&] { streamHolder = boundSocket(SOCK_STREAM, "0.0.0.0", 554); });
        ASSERT_GE(streamHolder, 0) << "cannot take port 554 on the device side";
        testsupport::ScratchDir dir;
        const QString data = dir.path() + "/run";
        ScriptRun script(net.deviceCommand(ORVALE_SOURCE_DIR "/scripts/run"), data);
        ASSERT_TRUE(script.waitForOutput("IO module IOM-SIM on 127.0.0.2:10411", 60000))
            << script.output().toStdString();
        const QByteArray out = script.output();
        EXPECT_TRUE(out.contains("run: live stream  stream not available: port 554 in use")) << out.toStdString();
        EXPECT_FALSE(out.contains("rtsp://")) << out.toStdString();
        QFile console(data + "/orvale.out");
        ASSERT_TRUE(console.open(QIODevice::ReadOnly));
        const QByteArray consoleText = console.readAll();
        EXPECT_TRUE(consoleText.contains("stream not available: port 554 in use")) << consoleText.toStdString();
        EXPECT_FALSE(consoleText.contains("param invalid")) << consoleText.toStdString();
        const auto inLog = [&data] {
            QFile info(data + "/userdata/log/Orvale.INFO");
            return info.open(QIODevice::ReadOnly) && info.readAll().contains("stream not available: port 554 in use");
        };
        QElapsedTimer logged;
        logged.start();
        while (!inLog() && logged.elapsed() < 60000)
            script.waitForOutput("(never printed)", 200);
        EXPECT_TRUE(inLog()) << "the taken stream port in " << data.toStdString() << "/userdata/log/Orvale.INFO";

        const std::map<QString, pid_t> started = startedPrograms(out);
        ASSERT_EQ(started.size(), 3u) << out.toStdString();
        for (const auto& [name, pid] : started)
            EXPECT_TRUE(testsupport::processRunning(pid)) << name.toStdString();
        ::kill(ending.victim ? started.at(ending.victim) : pid_t(script.process().processId()), ending.signal);
        ASSERT_TRUE(script.process().waitForFinished(60000)) << script.output().toStdString();
        EXPECT_EQ(script.process().exitCode(), ending.exitCode) << script.output().toStdString();
        const QList<QByteArray> lines = script.output().trimmed().split('\n');
        EXPECT_TRUE(lines.mid(std::max(0, int(lines.size()) - 6)).join('\n').contains(ending.said))
            << script.output().toStdString();
        if (ending.victim) {
            EXPECT_TRUE(script.output().contains(QByteArray(ending.victim) + " (PID "
                                                 + QByteArray::number(started.at(ending.victim)) + ") ended by itself"))
                << script.output().toStdString();
        }
        for (const auto& [name, pid] : started)
            EXPECT_FALSE(testsupport::processRunning(pid)) << name.toStdString() << " (PID " << pid << ") still runs";
        ::close(streamHolder);

        // Every port the run used can be taken again, as the next run takes them.
        struct Port {
            int type;
            const char* address;
            int port;
        };
        const Port ports[] = {{SOCK_STREAM, "0.0.0.0", 10414}, {SOCK_STREAM, "0.0.0.0", 554},
                              {SOCK_STREAM, "0.0.0.0", 8765},  {SOCK_STREAM, "0.0.0.0", 10418},
                              {SOCK_DGRAM, "0.0.0.0", 10412},  {SOCK_DGRAM, "0.0.0.0", 10410},
                              {SOCK_DGRAM, "0.0.0.0", 10419},  {SOCK_DGRAM, "127.0.0.2", 10411}};
        for (const Port& p : ports) {
            int fd = -1;
            net.onDevice([&] { fd = boundSocket(p.type, p.address, p.port); });
            EXPECT_GE(fd, 0) << p.address << ":" << p.port << (p.type == SOCK_STREAM ? "/tcp" : "/udp")
                             << " still taken";
            if (fd >= 0)
                ::close(fd);
        }
    }
}

// scripts/run stopped as a person stops a run that does not end: SIGTERM,
// then SIGKILL 1 s later. At either moment, while the camera program starts
// or, the control, once the camera is up, nothing the run started is left
// running (the daemon Tessid included), and the next scripts/run on the
// same data folder starts.
TEST(ScriptsRun, TermThenKillAtAnyMomentLeavesNothingItStartedRunning)
{
    const struct {
        const char* name;
        const char* stopAt;  // the line of the run after which it is stopped
        const char* logged;  // and the line of the camera's log files, when the moment needs one
    } rows[] = {
        // Its stop signal is taken, and handled once its start is done.
        {"while Orvale starts", "run: Orvale PID ", "**************** application start"},
        {"control: once the camera is up", "IO module IOM-SIM on 127.0.0.2:10411", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VethPair net;
        if (!net.ok())
            GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
        testsupport::ScratchDir dir;
        const QString data = dir.path() + "/run";
        std::map<QString, pid_t> started;
        {
            ScriptRun script(net.deviceCommand(ORVALE_SOURCE_DIR "/scripts/run"), data);
            ASSERT_TRUE(script.waitForOutput(row.stopAt, 60000)) << script.output().toStdString();
            if (row.logged) {
                const auto logged = [&] {
                    QFile info(data + "/userdata/log/Orvale.INFO");
                    return info.open(QIODevice::ReadOnly) && info.readAll().contains(row.logged);
                };
                QElapsedTimer clock;
                clock.start();
                while (!logged() && clock.elapsed() < 60000 && script.process().state() == QProcess::Running)
                    QThread::msleep(20);
                ASSERT_TRUE(logged()) << row.logged << " not in " << data.toStdString() << "/userdata/log/Orvale.INFO";
            }
            const pid_t pid = pid_t(script.process().processId());
            ::kill(pid, SIGTERM);
            if (!script.process().waitForFinished(1000)) {
                ::kill(pid, SIGKILL);
                ASSERT_TRUE(script.process().waitForFinished(60000));
            }
            started = startedPrograms(script.output());
            EXPECT_EQ(started.count("Orvale"), 1u) << script.output().toStdString();
            EXPECT_EQ(started.count("Tessid"), 1u) << script.output().toStdString();
        }
        const std::map<pid_t, QString> left = testsupport::awaitRunEnded(data, 60000);
        EXPECT_TRUE(left.empty()) << "still running: " << described(left);
        for (const auto& [name, pid] : started)
            EXPECT_FALSE(testsupport::processRunning(pid)) << name.toStdString() << " (PID " << pid << ") still runs";

        // Nothing names the stopped run: the next one starts, and stops.
        {
            ScriptRun next(net.deviceCommand(ORVALE_SOURCE_DIR "/scripts/run"), data);
            EXPECT_TRUE(next.waitForOutput("IO module IOM-SIM on 127.0.0.2:10411", 60000)) << next.output().toStdString();
            EXPECT_FALSE(next.output().contains("already running")) << next.output().toStdString();
        }
        EXPECT_TRUE(testsupport::awaitRunEnded(data, 60000).empty());
    }
}

// A build folder without the programs of a run (none, an empty one, one
// with the camera program alone) is refused with exit code 2, naming what
// it lacks, before anything starts: no data folder, no program left.
TEST(ScriptsRun, ABuildWithoutItsProgramsIsRefusedBeforeAnythingStarts)
{
    testsupport::ScratchDir dir;
    testsupport::expectBadBuildsRefused({ORVALE_SOURCE_DIR "/scripts/run"}, dir.path(), ORVALE_BIN, 10000);
}

}  // namespace
