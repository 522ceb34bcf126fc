#pragma once
// One of the project's scripts run as a person runs it: its output and
// error merged and read as they come, lines typed into its terminal, and
// at the end stopped through its own trap (SIGTERM), killed only when that
// takes longer than `stopMs`. The environment names the build and the data
// folder and leaves out the variables a developer's shell may carry that
// the script itself sets.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline QProcessEnvironment scriptEnvironment(const QString& buildDir, const QString& dataDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVALE_RUN_BUILD", buildDir);
    env.insert("ORVALE_RUN_DIR", dataDir);
    for (const char* name : {"ORVALE_DEVICE_ID", "ORVALE_RTSP_PORT", "ORVALE_HTTP_PORT", "ORVALE_DATA_ROOT",
                             "ORVALE_SENSOR_IMAGES", "ORVALE_DEVICE"})
        env.remove(name);
    return env;
}

class ScriptRun {
public:
    ScriptRun(const QStringList& command, const QProcessEnvironment& env, int stopMs)
        : m_stopMs(stopMs)
    {
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(command.first(), command.mid(1));
        m_proc.waitForStarted(30000);
    }
    ~ScriptRun()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();  // its trap stops what it started
            if (!m_proc.waitForFinished(m_stopMs)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    QProcess& process() { return m_proc; }
    const QByteArray& output()
    {
        m_out += m_proc.readAll();
        return m_out;
    }
    bool waitForOutput(const QByteArray& text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!output().contains(text)) {
            if (t.elapsed() > ms || m_proc.state() == QProcess::NotRunning)
                return output().contains(text);
            m_proc.waitForReadyRead(200);
        }
        return true;
    }
    void say(const QByteArray& line) { m_proc.write(line + "\n"); }

private:
    QProcess m_proc;
    QByteArray m_out;
    int m_stopMs;
};

// A script run that should refuse at once, before it starts anything: its
// exit code, its output (merged), and every process it left running. While
// it runs this test program is a child subreaper, so whatever the script
// started and left behind (a program, a "sleep" holding a network
// namespace) comes back to it as an orphan and is listed, then killed.
struct ScriptRefusal {
    bool ended = false;  // within the wait given
    int exitCode = -1;
    QByteArray output;
    QList<pid_t> leftRunning;
};

inline ScriptRefusal runRefusedScript(const QStringList& command, const QProcessEnvironment& env,
                                      const QString& workingDir, int waitMs)
{
    int wasSubreaper = 0;
    ::prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ScriptRefusal r;
    {
        QProcess script;
        script.setProcessEnvironment(env);
        script.setWorkingDirectory(workingDir);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(command.first(), command.mid(1));
        r.ended = script.waitForFinished(waitMs);
        if (!r.ended) {
            script.kill();
            script.waitForFinished(5000);
        }
        r.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
        r.output = script.readAll();
    }
    // Orphans of the script are children of this program now.
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1()) {
            r.leftRunning << pid;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper);
    return r;
}

// Build folders a run must refuse, each with the program it lacks first:
// none at all, an empty folder, and one with the camera program alone.
struct BadBuild {
    QString folder;
    QString lacks;
};

inline QList<BadBuild> badBuilds(const QString& scratch, const QString& cameraProgram)
{
    QDir().mkpath(scratch + QStringLiteral("/empty"));
    QDir().mkpath(scratch + QStringLiteral("/camera-only/src/app"));
    QFile::link(cameraProgram, scratch + QStringLiteral("/camera-only/src/app/Orvale"));
    return {{QStringLiteral("/nonexistent"), QStringLiteral("src/app/Orvale")},
            {scratch + QStringLiteral("/empty"), QStringLiteral("src/app/Orvale")},
            {scratch + QStringLiteral("/camera-only"), QStringLiteral("daemon/Tessid")}};
}

// The script `command` (its path first, then its arguments) run on each
// bad build: exit code 2 within `waitMs` (it answers before it does any
// work), a message naming ORVALE_RUN_BUILD and the program the folder
// lacks, no data folder made and no process left running.
inline void expectBadBuildsRefused(const QStringList& command, const QString& scratch, const QString& cameraProgram,
                                   int waitMs)
{
    for (const BadBuild& build : badBuilds(scratch, cameraProgram)) {
        SCOPED_TRACE(build.folder.toStdString());
        const QString data = scratch + QStringLiteral("/data");
        QProcessEnvironment env = scriptEnvironment(build.folder, data);
        const ScriptRefusal r = runRefusedScript(command, env, scratch, waitMs);
        ASSERT_TRUE(r.ended) << "still running after " << waitMs << " ms: " << r.output.toStdString();
        EXPECT_EQ(r.exitCode, 2) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("ORVALE_RUN_BUILD=\"" + build.folder.toUtf8() + "\" holds no built "
                                      + build.lacks.toUtf8()))
            << r.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(data)) << "data folder made";
        EXPECT_TRUE(r.leftRunning.isEmpty()) << r.leftRunning.size() << " processes left running: "
                                             << r.output.toStdString();
    }
}

// Whether process `pid` runs (a zombie has ended).
inline bool processRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// The processes that carry the data folder `data` in their environment
// (ORVALE_RUN_DIR, given to a script and so to everything it starts): their
// PIDs and programs. Zombies do not count.
inline std::map<pid_t, QString> processesOfTheRun(const QString& data)
{
    const QByteArray mark = "ORVALE_RUN_DIR=" + data.toUtf8();
    std::map<pid_t, QString> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid() || !processRunning(pid))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        found[pid] = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
    }
    return found;
}

// Waits until no process of the run with data folder `data` is left, for at
// most `ms`; those still left.
inline std::map<pid_t, QString> awaitRunEnded(const QString& data, int ms)
{
    QElapsedTimer clock;
    clock.start();
    std::map<pid_t, QString> left = processesOfTheRun(data);
    while (!left.empty() && clock.elapsed() < ms) {
        ::usleep(100 * 1000);
        left = processesOfTheRun(data);
    }
    return left;
}

}  // namespace testsupport
