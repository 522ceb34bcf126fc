#include "app/mainthreadstall.h"

#include "foundation/logmanager.h"
#include "platform/system/testhooks.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {
constexpr int kCheckMs = 100;
constexpr qint64 kLongestHoldMs = 120000;
}  // namespace

MainThreadStall* MainThreadStall::fromEnvironment(QObject* parent)
{
    // Read through the hook gate: on the device (data root "/") the variable
    // is ignored and said, so a stray one cannot hold a camera's main loop.
    const QString file = platform::TestHooks::value(QStringLiteral("ORVALE_TEST_MAIN_STALL"));
    if (file.isEmpty())
        return nullptr;
    return new MainThreadStall(file, parent);
}

MainThreadStall::MainThreadStall(const QString& file, QObject* parent) : QObject(parent), m_file(file)
{
    qCWarning(level_1).noquote() << "[MAIN] test hook: the main thread is held busy while" << m_file << "exists";
    connect(&m_timer, &QTimer::timeout, this, &MainThreadStall::check);
    m_timer.start(kCheckMs);
}

void MainThreadStall::check()
{
    if (!QFile::exists(m_file))
        return;
    qCWarning(level_1).noquote() << "[MAIN] test hook: main thread held busy," << m_file << "exists";
    QElapsedTimer held;
    held.start();
    while (QFile::exists(m_file) && held.elapsed() < kLongestHoldMs)
        QThread::msleep(kCheckMs);
    qCWarning(level_1).noquote() << "[MAIN] test hook: main thread free again after" << held.elapsed() << "ms";
}
