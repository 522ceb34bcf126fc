/*
 * A QSaveFile collects the new bytes: replaceFileContent opens and fills it, and commitReplacement
 * alone decides whether it takes the old file's place.
 */
#include "foundation/filereplacement.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool commitReplacement(QSaveFile& file, QString* error)
{
    // The reason is copied before the call, since cancelWriting sets an error of its own.
    const auto cancel = [&](const QString& why) {
        file.cancelWriting();
        file.commit();  // removes the temporary file; the old file stays
        if (error)
            *error = why;
        return false;
    };
    if (!file.isOpen())
        return cancel(file.errorString());
    if (file.error() != QFileDevice::NoError || !file.flush())
        return cancel(file.errorString());
    // Runs after the flush because fsync reaches only bytes the kernel already has; EINVAL and
    // EROFS mean syncing is unsupported here, so they pass.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return cancel(QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool replaceFileContent(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(data);  // a failed write is seen by commitReplacement
    return commitReplacement(file, error);
}
