#pragma once
// Waiting and running client programs (curl, ffprobe) from a test thread
// whose simulators must go on serving meanwhile: both run this thread's
// events while they wait.
#include "tools/iomodulesim/iomodulesimulator.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace clientrun {

// Processes this thread's events until `done` or `ms` pass.
inline bool spinUntil(const std::function<bool()>& done, int ms)
{
    return IoModuleSimulator::waitFor(done, ms);
}

// As spinUntil, for a check that costs a process or a file read: asked
// every `everyMs`, with the thread's events run in between.
inline bool pollUntil(const std::function<bool()>& done, int ms, int everyMs = 100)
{
    return IoModuleSimulator::waitFor(done, ms, everyMs);
}

// Runs a client program to its end; its standard output, or nothing when it
// did not start or finish in `ms`.
inline std::optional<QByteArray> runClient(const QString& program, const QStringList& args, int ms = 30000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return std::nullopt;
    if (!spinUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        p.kill();
        p.waitForFinished(2000);
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// testsupport::sqlite3 run as a client: its standard output, trimmed. A
// reader waits up to 5 s for a program that holds the file's lock; a
// simulator of this thread goes on serving meanwhile (an IO module kept
// silent that long would have its camera count the link lost).
inline QString sqlite3(const QString& db, const QString& sql)
{
    const auto out = runClient(QStringLiteral("sqlite3"),
                               {QStringLiteral("-batch"), QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), db, sql},
                               60000);
    return out ? QString::fromUtf8(*out).trimmed() : QString();
}

}  // namespace clientrun
