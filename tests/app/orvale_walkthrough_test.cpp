// The integrator's walkthrough "Teaching a camera with curl" of
// docs/api.md, run as it stands: every "$" line of the section (after its
// marker) goes to one bash session, in order, against the real program on
// a fresh data root beside the IO-module simulator; every "iomodulesim>"
// line is what a person types into the simulator ("rise N", "fall N",
// "part in", "part out"). The lines under a command are its answer, "…"
// standing for any text, and a command says nothing else: nothing on its
// standard error either. The first command that waits for the camera is
// given while the program does not listen yet, as a person gives it right
// after starting the program. The section's camera SIMCAM01 is this plant's.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/apireference.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace taughtcamera;

struct Step {
    QString command;     // a shell command, or what is typed into the simulator
    bool simulator = false;
    QStringList answer;  // the lines the section shows under a command
};

// The steps of the section that the test runs.
QList<Step> walkthrough(const QString& markdown, QString* why)
{
    const int at = markdown.indexOf(QStringLiteral("\n## Teaching a camera with curl"));
    if (at < 0) {
        *why = "docs/api.md has no section \"Teaching a camera with curl\"";
        return {};
    }
    const int end = markdown.indexOf(QStringLiteral("\n## "), at + 1);
    const QString section = markdown.mid(at, end < 0 ? -1 : end - at);
    const int marker = section.indexOf(QStringLiteral("<!-- From here on"));
    if (marker < 0) {
        *why = "the section has no marker where its commands start";
        return {};
    }
    QList<Step> steps;
    bool inAnswer = false;
    for (const QString& line : section.mid(marker).split(QLatin1Char('\n')).mid(1)) {
        if (!line.startsWith(QLatin1String("    "))) {
            inAnswer = false;  // prose ends a command's answer
            continue;
        }
        const QString code = line.mid(4);
        if (code.startsWith(QLatin1String("$ "))) {
            steps.append(Step{code.mid(2), false, {}});
            inAnswer = true;
        } else if (code.startsWith(QLatin1String("iomodulesim> "))) {
            steps.append(Step{code.mid(13).trimmed(), true, {}});
            inAnswer = false;
        } else if (inAnswer) {
            steps.last().answer.append(code);
        }
    }
    if (steps.isEmpty())
        *why = "the section has no command after its marker";
    return steps;
}

// One answer line against the section's: "…" matches any text.
bool matches(const QString& shown, const QString& got)
{
    QStringList parts;
    for (const QString& part : shown.split(QChar(0x2026)))
        parts << QRegularExpression::escape(part);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(parts.join(QLatin1String(".*"))));
    return pattern.match(got).hasMatch();
}

// A bash session in a folder of its own; each command's standard output
// until it has run.
class Shell {
public:
    Shell(const QString& folder, const QProcessEnvironment& env)
    {
        m_bash.setWorkingDirectory(folder);
        m_bash.setProcessEnvironment(env);
        m_bash.start("bash", {"--norc", "--noprofile", "-s"});
    }
    ~Shell()
    {
        m_bash.closeWriteChannel();
        if (!m_bash.waitForFinished(30000))
            m_bash.kill();
    }
    bool started() { return m_bash.waitForStarted(30000); }

    // Gives the shell `command`; its answer is read with answer().
    void give(const QString& command)
    {
        m_bash.write(command.toUtf8() + "\necho; echo " + kDone + "; echo " + kDone + " >&2\n");
    }

    // What the command given last printed on its standard output and its
    // standard error; false when it did not end within `ms`.
    bool answer(QString* out, QString* err, int ms = 180000)
    {
        QByteArray got;
        QByteArray said;
        // The thread's events run meanwhile: the IO module lives on them.
        // Both channels are read up to the mark that follows the command.
        spinUntil(
            [&] {
                got += m_bash.readAllStandardOutput();
                said += m_bash.readAllStandardError();
                return (got.contains(kDone) && said.contains(kDone)) || m_bash.state() != QProcess::Running;
            },
            ms);
        *err = QString::fromUtf8(said.left(said.indexOf(kDone)));
        if (!got.contains(kDone) || !said.contains(kDone))
            return false;
        got.truncate(got.indexOf(kDone));
        while (got.endsWith('\n'))  // the echo's newline, and the command's last one
            got.chop(1);
        *out = QString::fromUtf8(got);
        return true;
    }

    bool run(const QString& command, QString* out, QString* err)
    {
        give(command);
        return answer(out, err);
    }

private:
    static constexpr const char* kDone = "@@walkthrough-step-done@@";
    QProcess m_bash;
};

}  // namespace

TEST(CurlWalkthrough, TheReferencesWalkthroughTeachesAFreshCameraToAnOkAndAnNg)
{
    QString why;
    const QList<Step> steps = walkthrough(testsupport::apiReference(), &why);
    ASSERT_FALSE(steps.isEmpty()) << why.toStdString();

    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CAM", c.api());
    env.insert("CAMHOST", c.net.address(1));
    env.insert("LC_ALL", "C.UTF-8");
    QDir().mkpath(c.root.path() + "/integrator");
    Shell shell(c.root.path() + "/integrator", env);
    ASSERT_TRUE(shell.started());

    const auto ours = [](QString text) { return text.replace(QLatin1String("SIMCAM01"), QLatin1String(kDeviceId)); };
    bool waitedForTheCamera = false;
    for (const Step& step : steps) {
        const QString command = ours(step.command);
        SCOPED_TRACE((step.simulator ? "iomodulesim> " : "$ ") + command.left(300).toStdString());
        if (step.simulator) {
            const QStringList words = command.split(' ');
            const int bit = words.size() == 2 ? 1 << (words.at(1).toInt() - 1) : 0;
            if (words.first() == "rise" && bit > 0)
                c.io->setInputs(c.io->inputs() | bit);
            else if (words.first() == "fall" && bit > 0)
                c.io->setInputs(c.io->inputs() & ~bit);
            else if (command == "part in" || command == "part out")
                ASSERT_TRUE(c.setPart(command == "part in"));
            else
                FAIL() << "not a command of the simulator: " << command.toStdString();
            continue;
        }
        QString out;
        QString err;
        if (command.startsWith(QLatin1String("until ")) && !waitedForTheCamera) {
            // Given while the program is down and started again: the wait
            // meets a camera that does not listen yet.
            waitedForTheCamera = true;
            why = c.restart(SIGTERM, [&] {
                shell.give(command);
                return QString();
            });
            ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
            ASSERT_TRUE(shell.answer(&out, &err)) << "the command did not end\n" << err.toStdString() << c.tail();
        } else {
            ASSERT_TRUE(shell.run(command, &out, &err)) << "the command did not end\n" << err.toStdString() << c.tail();
        }
        EXPECT_EQ(err.toStdString(), "") << "said on the standard error";
        const QStringList got = out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
        bool same = got.size() == step.answer.size();
        for (int i = 0; same && i < got.size(); ++i)
            same = matches(ours(step.answer.at(i)), got.at(i));
        ASSERT_TRUE(same) << "the section shows:\n"
                          << ours(step.answer.join('\n')).toStdString() << "\nthe camera answered:\n"
                          << out.toStdString() << "\n"
                          << err.toStdString() << "\n"
                          << c.tail();
    }
    EXPECT_TRUE(waitedForTheCamera) << "no command of the section waits for the camera";
}
