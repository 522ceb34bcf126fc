/*
 * Decides for each command whether a real process is started or a result is made up, and notes the
 * decision in a bounded list. run() reads the mode, the fixtures and the record limit under one
 * mutex, then lets go of it before it starts the process, so a slow command does not block other
 * threads. The setters change what later run() calls decide; a command already past that point
 * goes on as decided.
 */
#include "platform/system/commandrunner.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QProcess>

#include <algorithm>

namespace platform {

namespace {
// Logged under the program's always-on category, so every command that was
// held back shows in the log files.
Q_LOGGING_CATEGORY(commandLog, "level_1")
}  // namespace

CommandRunner& CommandRunner::instance()
{
    // Built at the first call, which is when ORVALE_DEVICE is read; after that only setMode()
    // changes the mode.
    static CommandRunner runner;
    return runner;
}

namespace {

// ORVALE_DEVICE=1 runs the commands that change the machine; anything else
// only records them, and a value that is neither 0 nor 1 is said.
CommandRunner::Mode modeFromEnvironment()
{
    bool number = false;
    const int value = qEnvironmentVariableIntValue("ORVALE_DEVICE", &number);
    if (number && value == 1)
        return CommandRunner::Mode::Device;
    // A failed parse also gives 0, so the flag is what tells "yes" (warned) from "0" (silent). "2"
    // is warned too; unset or empty is silent.
    if (!qEnvironmentVariableIsEmpty("ORVALE_DEVICE") && !(number && value == 0))
        qCWarning(commandLog).noquote()
            << QStringLiteral("[COMMAND] ORVALE_DEVICE \"%1\" is neither 1 nor 0: commands that change the machine "
                              "are only recorded, not run")
                   .arg(qEnvironmentVariable("ORVALE_DEVICE"));
    return CommandRunner::Mode::Simulated;
}

}  // namespace

CommandRunner::CommandRunner() : m_mode(modeFromEnvironment())
{
}

CommandRunner::Mode CommandRunner::mode() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

void CommandRunner::setMode(Mode m)
{
    QMutexLocker lock(&m_mutex);
    m_mode = m;
}

void CommandRunner::setQueriesFromFixturesOnly(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_fixturesOnly = on;
}

void CommandRunner::setQueryAnswer(const QString& program, const QByteArray& output, int exitCode)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(program, Answer{output, exitCode});
}

void CommandRunner::clearQueryAnswers()
{
    QMutexLocker lock(&m_mutex);
    m_answers.clear();
}

void CommandRunner::setChangeExitCode(const QString& program, int exitCode)
{
    QMutexLocker lock(&m_mutex);
    m_changeExitCodes.insert(program, exitCode);
}

void CommandRunner::clearChangeExitCodes()
{
    QMutexLocker lock(&m_mutex);
    m_changeExitCodes.clear();
}

QList<RecordedCommand> CommandRunner::recorded() const
{
    QMutexLocker lock(&m_mutex);
    return m_recorded;
}

void CommandRunner::clearRecorded()
{
    QMutexLocker lock(&m_mutex);
    m_recorded.clear();
}

int CommandRunner::recordLimit() const
{
    QMutexLocker lock(&m_mutex);
    return m_recordLimit;
}

void CommandRunner::setRecordLimit(int limit)
{
    QMutexLocker lock(&m_mutex);
    // Without the clamp a negative limit would keep the loop below removing from an empty list.
    m_recordLimit = std::max(limit, 0);
    while (m_recorded.size() > m_recordLimit)
        m_recorded.removeFirst();
}

CommandResult CommandRunner::run(const QString& program, const QStringList& args, Effect effect,
                                 int timeoutMs, bool mergeStderr)
{
    CommandResult result;
    RecordedCommand rec{program, args, effect == Effect::Change, false};
    bool runReal = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_mode == Mode::Device || effect == Effect::Archive) {
            runReal = true;
        } else if (effect == Effect::Query) {
            auto it = m_answers.constFind(program);
            if (it != m_answers.constEnd()) {
                result.started = result.finished = result.simulated = true;
                result.exitCode = it->exitCode;
                result.output = it->output;
            } else {
                // With fixtures only and no answer set, the result keeps its defaults: not
                // started, exit code -1, so succeeded() is false.
                runReal = !m_fixturesOnly;
            }
        } else {
            auto it = m_changeExitCodes.constFind(program);
            if (it != m_changeExitCodes.constEnd()) {
                // Setting started makes succeeded() look at the exit code: with 1 set here it is
                // false, while without an entry the command stays simulated and not started, which
                // counts as done.
                result.started = result.finished = true;
                result.exitCode = *it;
            }
        }
        // Noted before the process starts, so ran is true even for a program that then fails to
        // start.
        rec.ran = runReal;
        m_recorded.append(rec);
        while (m_recorded.size() > m_recordLimit)
            m_recorded.removeFirst();
    }

    if (!runReal) {
        if (effect == Effect::Change) {
            result.simulated = true;
            qCInfo(commandLog).noquote() << "[SIMULATION] not run:" << program << args.join(' ');
        }
        return result;
    }

    QProcess proc;
    if (mergeStderr)
        proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(program, args, QIODevice::ReadOnly);
    result.started = proc.waitForStarted(timeoutMs);
    if (!result.started)
        return result;
    result.finished = proc.waitForFinished(timeoutMs);
    result.output = proc.readAllStandardOutput();
    if (!result.finished) {
        // finished stays false and the exit code -1, so a killed command does not count as
        // succeeded. The short wait lets its last output arrive before it is read.
        proc.kill();
        proc.waitForFinished(200);
        result.output += proc.readAllStandardOutput();
    } else {
        // After a crash exitCode() has no valid value, so -1 is reported and succeeded() is false.
        result.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    return result;
}

}  // namespace platform
