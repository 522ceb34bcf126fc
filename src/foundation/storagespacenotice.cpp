/*
 * Turns reports of failed and successful writes into one raised warning per shortage and one
 * clearing of it. Both reporting calls switch a shared atomic flag with exchange, so only the
 * thread that really changes it goes on to log or warn, and repeated reports stay silent.
 */
#include "foundation/storagespacenotice.h"

#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Below this much free space a failed write counts as a full disk: an alarm
// image alone takes a few hundred kilobytes.
constexpr qint64 kLowSpaceBytes = 1024 * 1024;

std::atomic<bool> gFull{false};

}  // namespace

bool StorageSpaceNotice::outOfSpace(const QString& path, const QString& error)
{
    if (error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)), Qt::CaseInsensitive)
        || error.contains(QLatin1String("disk is full"), Qt::CaseInsensitive))
        return true;
    // The nearest folder that exists: the file itself may not.
    QFileInfo at(path);
    // With only /data present, /data/a/b.jpg is climbed to /data. The test for "/" ends the climb
    // at the root.
    while (!at.exists() && !at.absolutePath().isEmpty() && at.absoluteFilePath() != QLatin1String("/"))
        at = QFileInfo(at.absolutePath());
    const QStorageInfo storage(at.absoluteFilePath());
    return storage.isValid() && storage.bytesAvailable() < kLowSpaceBytes;
}

void StorageSpaceNotice::writeFailed(const QString& what, const QString& path, const QString& error)
{
    // The order matters: a failure for another reason returns before the exchange and so leaves
    // the flag unset.
    if (!outOfSpace(path, error) || gFull.exchange(true))
        return;
    ZRC_WorkInformation_Manager::getInstance()->raiseWarning(
        ZRC_WarnTip_StorageFull,
        QStringLiteral("storage full: %1 not written (%2: %3); alarm images and counts are not kept until space is "
                       "freed")
            .arg(what, path, error));
}

void StorageSpaceNotice::writeSucceeded(const QString& path)
{
    if (!gFull.exchange(false))
        return;
    qCWarning(level_1).noquote() << QStringLiteral("storage space is back (%1 written): alarm images and counts are kept "
                                                   "again")
                                        .arg(path);
    ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_StorageFull);
}

bool StorageSpaceNotice::full()
{
    return gFull.load();
}
