// Every program, simulator and script answers --help with its usage (what
// it does, its options or arguments, environment, ports and exit codes)
// and --version with its version, all with exit code 0
// and without starting anything: the folder each is started in (also its
// data root, build folder and temp folder) stays empty. A script that
// takes no arguments says so when given one.
#include "support/programrun.h"
#include "support/scratchdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    QString program;
    QStringList args;
    int exitCode;
    const char* stdoutHas;
    const char* stderrHas;
};

QString built(const char* path)
{
    return QStringLiteral(ORVALE_BUILD_DIR "/") + QLatin1String(path);
}

QString script(const char* name)
{
    return QStringLiteral(ORVALE_SOURCE_DIR "/scripts/") + QLatin1String(name);
}

TEST(HelpAndVersion, EveryProgramToolAndScriptAnswersWithoutStartingAnything)
{
    const QString version = QStringLiteral(" V1.0.5");
    std::vector<Case> cases = {
        {built("src/app/Orvale"), {"--help"}, 0, "usage: Orvale", ""},
        {built("src/app/Orvale"), {"--version"}, 0, "Orvale V1.0.5.29", ""},
        {built("src/app/Orvale"), {"--help", "--version"}, 0, "usage: Orvale", ""},
        {built("src/app/Orvale"), {"--version", "--bogus"}, 2, "", "unknown argument \"--bogus\""},
        {built("daemon/Tessid"), {"--help"}, 0, "usage: Tessid", ""},
        {built("daemon/Tessid"), {"--version"}, 0, "Tessid V1.0.5", ""},
        {built("daemon/Tessid"), {"--version", "--help"}, 0, "usage: Tessid", ""},
        {script("run"), {"start"}, 2, "", "takes no arguments"},
        {script("test"), {"-R", "x"}, 2, "", "takes no arguments"},
        {script("setup"), {"now"}, 2, "", "takes no arguments"},
        {script("run-group"), {"begin"}, 2, "", "is not start, stop or --help"},
    };
    for (const char* name : {"run", "build", "test", "setup", "run-group", "plant-seeds"}) {
        cases.push_back({script(name), {"--help"}, 0, "usage: scripts/", ""});
        cases.push_back({script(name), {"--version"}, 0, "scripts/", ""});
    }
    for (const char* tool : {"iomodulesim", "appsim", "subcamsim", "demoteach"}) {
        const QString path = built("tools/") + QLatin1String(tool);
        cases.push_back({path, {"--help"}, 0, "Exit codes:", ""});
        cases.push_back({path, {"--version"}, 0, "", ""});
        cases.push_back({path, {"--help", "--version"}, 0, "Usage: ", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE((QFileInfo(c.program).fileName() + ' ' + c.args.join(' ')).toStdString());
        testsupport::ScratchDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVALE_DATA_ROOT", dir.path());
        env.insert("TMPDIR", dir.path());
        env.insert("BUILD_DIR", dir.path() + "/build");
        env.insert("ORVALE_RUN_DIR", dir.path() + "/run");
        env.insert("ORVALE_RUN_BUILD", ORVALE_BUILD_DIR);
        const testsupport::ProgramRun r = testsupport::runProgram(c.program, c.args, env, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(c.stdoutHas)) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(c.stderrHas)) << r.err.toStdString();
        // A usage says what it does, and names its environment, ports and exit codes.
        if (c.exitCode == 0 && c.args.contains("--help")) {
            const QByteArray usage = r.out.toLower();
            EXPECT_TRUE(usage.startsWith("usage: ")) << r.out.toStdString();
            for (const char* part : {"exit code", "environment", "port"})
                EXPECT_TRUE(usage.contains(part)) << part << " in\n" << r.out.toStdString();
        }
        if (c.args == QStringList{"--version"}) {
            EXPECT_TRUE(r.out.contains(QFileInfo(c.program).fileName().toUtf8() + version.toUtf8()))
                << r.out.toStdString();
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "nothing written where it was started";
    }
}

}  // namespace
