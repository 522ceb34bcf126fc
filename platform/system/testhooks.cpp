/*
 * Answers what a hook variable is worth to this run: its value under a simulated root, an empty
 * string under "/". The one-argument value() passes the process's data root and environment to the
 * other one, then compares the answer with the raw variable to find a hook that was held back.
 */
#include "platform/system/testhooks.h"

#include "platform/system/dataroot.h"

#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace platform {

namespace {
// The program's always-on category: an ignored hook shows in the log files.
Q_LOGGING_CATEGORY(hookLog, "level_1")

QMutex g_saidMutex;
QSet<QString> g_said;  // hooks already said to be ignored

bool deviceRoot(const QString& dataRoot)
{
    // Empty is tested first because QDir would take it as the working directory; cleaning turns
    // "/tmp/.." into "/".
    return dataRoot.isEmpty() || QDir::cleanPath(QDir(dataRoot).absolutePath()) == QLatin1String("/");
}
}  // namespace

QString TestHooks::value(const QString& name, const QString& dataRoot, const QProcessEnvironment& environment)
{
    if (deviceRoot(dataRoot))
        return QString();
    return environment.value(name);
}

QString TestHooks::value(const QString& name)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString root = DataRoot::root();
    const QString used = value(name, root, environment);
    if (used.isEmpty() && !environment.value(name).isEmpty()) {
        QMutexLocker lock(&g_saidMutex);
        // Check and insert share one lock, so two threads cannot both warn for the same name.
        if (!g_said.contains(name)) {
            g_said.insert(name);
            qCWarning(hookLog).noquote() << QStringLiteral("[MAIN] test hook %1=\"%2\" ignored: the data root is \"/\" "
                                                           "(the device); test hooks act only in a simulated run")
                                                .arg(name, environment.value(name));
        }
    }
    return used;
}

}  // namespace platform
