// Tessid, the monitor daemon: holds the camera program's liveness segment,
// serves liveness, reboot and reset on TCP 10418, and answers discovery on
// UDP 10419. Runs in the camera's working directory; stops cleanly on
// SIGTERM and SIGINT.
//
// Test hooks from the environment: TESSID_LIVENESS_KEY (the segment key),
// TESSID_STALE_MS (the staleness limit, 40000 by default, 31000 at least).
#include "commandline/programarguments.h"
#include "daemon/business.h"
#include "daemon/udp_service.h"

#include <QCoreApplication>
#include <QCalendar>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

static_assert(LivenessTracker::kShortestStaleAfterMs == 31000 && LivenessSegment::kWritePeriodMs == 30000,
              "the usage names the least staleness limit and the write period");

const char* const kUsage =
    "usage: Tessid [--help | --version]\n"
    "The monitor daemon of the camera program. Started without arguments in the camera's working\n"
    "directory; its log goes to standard error. It stops on SIGTERM and SIGINT only: it outlives the\n"
    "camera program, whose end it reports (liveness code -3 once the program has been silent for 40 s).\n"
    "\n"
    "Ports: 10418/tcp HTTP (liveness /dide/daemon/main_runstate, reboot, reset), 10419/udp discovery\n"
    "answers.\n"
    "\n"
    "Environment:\n"
    "  ORVALE_DATA_ROOT     folder that stands for the device's \"/\" (the alarm images of a reset)\n"
    "  ORVALE_DEVICE=1      run the commands that change the machine (reboot); without it they are\n"
    "                       logged and recorded only\n"
    "  ORVALE_DEVICE_ID     the device id (several simulated cameras on one machine)\n"
    "  TESSID_STALE_MS      how long the camera program may stay silent, in ms (default 40000); the\n"
    "                       least useful value is 31000: the program writes its liveness record every\n"
    "                       30 s, read here once a second, and a shorter limit would report a running\n"
    "                       camera as crashed, so it is refused with the value used instead\n"
    "  TESSID_LIVENESS_KEY  key of the shared liveness segment (tests)\n"
    "  TMPDIR               folder of the file that keys the shared segment\n"
    "A value that cannot be used is said in the log with the value used instead.\n"
    "\n"
    "Exit codes: 0 stopped by SIGTERM or SIGINT (or --help, --version); 2 an unknown argument.\n";

// Log lines name the source file by its path in the project
// ("daemon/business.cpp"), not by the path the compiler was given
// (absolute, or relative to the build folder).
QByteArray projectPath(const char* file)
{
    QString path = QString::fromLocal8Bit(file);
    if (QDir::isRelativePath(path))
        path = QDir::cleanPath(QStringLiteral(ORVALE_BUILD_DIR "/") + path);
    const QString source = QDir::cleanPath(QStringLiteral(ORVALE_SOURCE_DIR)) + QLatin1Char('/');
    if (path.startsWith(source))
        path = path.mid(source.size());
    return path.toLocal8Bit();
}

void writeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray file = context.file ? projectPath(context.file) : QByteArray();
    const QMessageLogContext shown(context.file ? file.constData() : nullptr, context.line, context.function,
                                   context.category);
    const QByteArray line = qFormatLogMessage(type, shown, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void onStopSignal(int signal)
{
    const char c = char(signal);
    // Nothing to do when the pipe is full: a stop is already pending.
    (void)!::write(g_stopPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int answered = ProgramArguments::answer(argc, argv, "Tessid", TESSID_VERSION, kUsage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    // Qt 5.15 registers its Gregorian calendar from the base constructor,
    // before the object is whole: the first date formatted in the process
    // must not race another thread's first (two link servers answering a
    // handshake at once can). Made here, before any thread starts.
    (void)QCalendar();
    qSetMessagePattern(QStringLiteral("(%{time hh:mm:ss.zzz} %{threadid} %{file}:%{line}): \t%{message}"));
    qInstallMessageHandler(writeMessage);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
            char signal = 0;
            if (::read(g_stopPipe[0], &signal, 1) == 1)
                qInfo().noquote() << QStringLiteral("[DAEMON] stop signal %1 (%2) received: stopping")
                                         .arg(int(signal))
                                         .arg(QString::fromLocal8Bit(::strsignal(signal)));
            app.quit();
        });
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }

    business::Options options;
    const QByteArray key = qgetenv("TESSID_LIVENESS_KEY");
    if (!key.isEmpty())
        options.liveness.key = QString::fromUtf8(key);
    // A limit below one write period of the record plus the read's second
    // would report a running camera as crashed: refused, with the limit used.
    const QString staleText = qEnvironmentVariable("TESSID_STALE_MS");
    if (!staleText.isEmpty()) {
        bool ok = false;
        const qint64 stale = staleText.trimmed().toLongLong(&ok);
        const qint64 shortest = LivenessTracker::kShortestStaleAfterMs;
        if (ok && stale >= shortest) {
            options.liveness.staleAfterMs = stale;
            qInfo().noquote() << QStringLiteral("[DAEMON] TESSID_STALE_MS: the camera program counts as crashed after "
                                                "%1 ms of silence")
                                     .arg(stale);
        } else if (ok) {
            qWarning().noquote() << QStringLiteral("[DAEMON] TESSID_STALE_MS \"%1\" is below %2 ms: the camera program "
                                                   "writes its liveness record every %3 s, so a running camera would "
                                                   "be reported as crashed; using %4")
                                        .arg(staleText)
                                        .arg(shortest)
                                        .arg(LivenessSegment::kWritePeriodMs / 1000)
                                        .arg(options.liveness.staleAfterMs);
        } else {
            qWarning().noquote() << QStringLiteral("[DAEMON] TESSID_STALE_MS \"%1\" is not a number of ms from %2 up, "
                                                   "using %3")
                                        .arg(staleText)
                                        .arg(shortest)
                                        .arg(options.liveness.staleAfterMs);
        }
    }

    auto* service = new business(options);
    service->start();
    auto* discovery = new Udp_Service;
    const int code = app.exec();
    delete discovery;
    delete service;
    qInfo().noquote() << "[DAEMON] stopped";
    return code;
}
