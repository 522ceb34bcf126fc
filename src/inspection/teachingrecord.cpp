#include "inspection/teachingrecord.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "inspection/camerastoreservices.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// Beside PARAM.db (the working directory in the program).
QString recordPath()
{
    const QString database = paramDatabase().databaseName();
    const QString dir = database.isEmpty() ? QStringLiteral(".") : QFileInfo(database).path();
    return dir + QLatin1Char('/') + QLatin1String(TeachingRecord::kFileName);
}

// The stored count, -1 when there is no record, INT_MAX when it cannot be
// read (it then counts as taught).
int storedRegions()
{
    QFile file(recordPath());
    if (!file.exists())
        return -1;
    if (!file.open(QIODevice::ReadOnly))
        return std::numeric_limits<int>::max();
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonValue regions = doc.object().value(QStringLiteral("regions"));
    if (!doc.isObject() || !regions.isDouble())
        return std::numeric_limits<int>::max();
    return regions.toInt();
}

}  // namespace

bool TeachingRecord::taught()
{
    return storedRegions() > 0;
}

void TeachingRecord::noteStored(int regions)
{
    const int before = storedRegions();
    if (before == regions || (before < 0 && regions <= 0))
        return;
    const QJsonObject record{{QStringLiteral("regions"), regions},
                             {QStringLiteral("stored_at"),
                              QDateTime::currentDateTime().toString(Qt::ISODate)}};
    QString why;
    if (!replaceFileContent(recordPath(), QJsonDocument(record).toJson(QJsonDocument::Compact), &why))
        qCWarning(level_1).noquote() << QStringLiteral("%1 not written (%2): it keeps what it said").arg(recordPath(), why);
}
