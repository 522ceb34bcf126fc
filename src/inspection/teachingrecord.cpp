/*
 * Keeps the count of taught regions in two small JSON files and answers from them whether the
 * camera was taught. Reading goes through storedRegions, which folds a missing, foreign or
 * unreadable record into one number that taught, noteStored and followWorkingRecord act on. The
 * outside record is tied to the present working folder, so it must be written again when that
 * folder's record changes.
 */
#include "inspection/teachingrecord.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "inspection/camerastoreservices.h"
#include "platform/system/dataroot.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

const char kFolderKey[] = "folder";

// The folder of PARAM.db (the working directory in the program).
QString workingFolder()
{
    const QString database = paramDatabase().databaseName();
    return QFileInfo(database.isEmpty() ? QStringLiteral("PARAM.db") : database).absolutePath();
}

// Beside PARAM.db.
QString recordPath()
{
    return workingFolder() + QLatin1Char('/') + QLatin1String(TeachingRecord::kFileName);
}

// Above 0, so it passes the test in taught, and unlike a real count, so noteStored writes over an
// unreadable record.
constexpr int kUnreadable = std::numeric_limits<int>::max();

// The stored count, -1 when there is no record (or, outside, one for another
// folder), kUnreadable when it cannot be read (it then counts as taught).
int storedRegions(const QString& path, bool outside)
{
    QFile file(path);
    // Asked apart from open, so that a missing file (-1) is not confused with one that exists but
    // cannot be opened.
    if (!file.exists())
        return -1;
    if (!file.open(QIODevice::ReadOnly))
        return kUnreadable;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonValue regions = doc.object().value(QStringLiteral("regions"));
    if (!doc.isObject() || !regions.isDouble())
        return kUnreadable;
    // Compared only once the record has proved readable: a damaged outside record counts as taught
    // whatever folder it was for.
    if (outside && doc.object().value(QLatin1String(kFolderKey)).toString() != workingFolder())
        return -1;
    return regions.toInt();
}

bool writeRecord(const QString& path, const QJsonObject& record)
{
    QString why;
    QDir().mkpath(QFileInfo(path).path());
    if (replaceFileContent(path, QJsonDocument(record).toJson(QJsonDocument::Compact), &why))
        return true;
    qCWarning(level_1).noquote() << QStringLiteral("%1 not written (%2): it keeps what it said").arg(path, why);
    return false;
}

bool removeRecord(const QString& path)
{
    QFile file(path);
    // A file that is already absent counts as removed, so a repeated call succeeds.
    if (!file.exists() || file.remove())
        return true;
    qCWarning(level_1).noquote() << QStringLiteral("%1 could not be removed (%2)").arg(path, file.errorString());
    return false;
}

}  // namespace

QString TeachingRecord::outsidePath()
{
    return platform::DataRoot::path(QStringLiteral("/userdata/") + QLatin1String(kFileName));
}

bool TeachingRecord::taught()
{
    return storedRegions(recordPath(), false) > 0 || storedRegions(outsidePath(), true) > 0;
}

void TeachingRecord::noteStored(int regions)
{
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const bool outside : {false, true}) {
        const QString path = outside ? outsidePath() : recordPath();
        const int before = storedRegions(path, outside);
        // With 12 stored, another 12 writes nothing and the old time stays, while 0 is written
        // over it. With no record, 0 creates none.
        if (before == regions || (before < 0 && regions <= 0))
            continue;
        QJsonObject record{{QStringLiteral("regions"), regions}, {QStringLiteral("stored_at"), stamp}};
        if (outside)
            record.insert(QLatin1String(kFolderKey), workingFolder());
        writeRecord(path, record);
    }
}

void TeachingRecord::followWorkingRecord()
{
    const int regions = storedRegions(recordPath(), false);
    if (regions < 0) {
        if (removeRecord(outsidePath()))
            return;
        // Cannot be removed: it says untaught instead.
    }
    QFile file(recordPath());
    // The whole object is taken over, so "stored_at" keeps the working record's time.
    QJsonObject record = regions >= 0 && file.open(QIODevice::ReadOnly)
                             ? QJsonDocument::fromJson(file.readAll()).object()
                             : QJsonObject{{QStringLiteral("regions"), 0}};
    if (regions == kUnreadable)
        record = QJsonObject{{QStringLiteral("regions"), kUnreadable}};  // counts as taught, as the project's does
    // Added last, since the record may just have been replaced; without the folder, storedRegions
    // would take it for another folder's and return -1.
    record.insert(QLatin1String(kFolderKey), workingFolder());
    writeRecord(outsidePath(), record);
}

bool TeachingRecord::forget()
{
    const bool working = removeRecord(recordPath());
    // The removal stands left of &&, so the outside record is tried even when the working one
    // could not be removed.
    return removeRecord(outsidePath()) && working;
}
