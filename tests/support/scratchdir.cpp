/*
 * Gives a test a temporary folder of its own, with names resolved inside it, and switches the
 * working directory for an object's lifetime, so nested WorkingDir objects must end in reverse
 * order.
 */
#include "support/scratchdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

// ORVALE_TEST_KEEP=1 keeps the folders, to read a failed run's files.
ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + "/orvale-test-XXXXXX")
{
    if (qEnvironmentVariableIsSet("ORVALE_TEST_KEEP"))
        m_dir.setAutoRemove(false);
}

QString ScratchDir::write(const QString& name, const QByteArray& data) const
{
    const QString p = file(name);
    // QFile makes no folders, so "a/b.txt" needs "a" first.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return p;
}

QByteArray ScratchDir::read(const QString& name) const
{
    QFile f(file(name));
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

WorkingDir::WorkingDir(const QString& dir) : m_old(QDir::currentPath())
{
    QDir::setCurrent(dir);
}

WorkingDir::~WorkingDir()
{
    QDir::setCurrent(m_old);
}

}  // namespace testsupport
