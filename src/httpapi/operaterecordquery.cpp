/*
 * Finds the record databases that belong to a day and reads one page of rows from them. A
 * requested date passes through dayFiles(), which uses recordFile() to turn it into paths and
 * keeps those that exist. readPage() then opens the first file, attaches the others to the same
 * connection and sorts the rows of all of them in a single query. The connection name is fixed and
 * shared by all calls, so one read has to end before the next begins.
 */
#include "httpapi/operaterecordquery.h"

#include "foundation/logmanager.h"
#include "platform/system/dataroot.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Fixed name of the connection that readPage() adds and removes again within each call.
const char kConnection[] = "record_sqlite";
}

// With today 2024-03-15, recordDay 2024-03-14 and history files for the 14th and 13th, the result
// is 15th, 14th, 13th. Today is listed even when it has no record yet.
QStringList OperateRecordQuery::recordDays(const QString& today, const QString& recordDay)
{
    QStringList days{today};
    if (!recordDay.isEmpty() && recordDay != today)
        days << recordDay;
    // Names of the form yyyy-MM-dd sort by text in calendar order, so reversed name order puts the
    // newest day first.
    QDir dir(platform::DataRoot::path(historyFolder()));
    const QStringList names = dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString& name : names) {
        // A day RECORD.db holds may have a history file too (the clock was
        // set back onto it): one day, listed once.
        const QString day = name.section(QLatin1Char('.'), 0, 0);
        if (!days.contains(day))
            days << day;
    }
    return days;
}

bool OperateRecordQuery::isRecordDay(const QString& date)
{
    // \A and \z tie the form to the whole text, where a plain $ would also accept a trailing
    // newline. With digits and dashes only, no path separator can reach the file name. The QDate
    // test then drops days such as 2024-02-30.
    static const QRegularExpression form(QStringLiteral("\\A[0-9]{4}-[0-9]{2}-[0-9]{2}\\z"));
    return form.match(date).hasMatch() && QDate::fromString(date, QStringLiteral("yyyy-MM-dd")).isValid();
}

QString OperateRecordQuery::recordFile(const QString& date, const QString& recordDay)
{
    // Compared before the form is checked, so the day RECORD.db holds is found without passing
    // isRecordDay().
    if (date == recordDay)
        return todayFile();
    if (!isRecordDay(date)) {
        // Cut to 64 characters, as the text comes from a request and may be of any length.
        qCWarning(level_1).noquote() << "[RECORD] not a record day, nothing read:" << date.left(64);
        return QString();
    }
    return platform::DataRoot::path(historyFolder() + date + QStringLiteral(".db"));
}

QStringList OperateRecordQuery::dayFiles(const QString& date, const QString& recordDay)
{
    const QString file = recordFile(date, recordDay);
    QStringList files;
    if (!file.isEmpty() && QFileInfo::exists(file))
        files << file;
    if (file == todayFile()) {
        // An empty record day makes recordFile() skip the RECORD.db case, so the same date now
        // gives its history file.
        const QString history = recordFile(date, QString());
        if (!history.isEmpty() && QFileInfo::exists(history))
            files << history;
    }
    return files;
}

qint64 OperateRecordQuery::pageBound(const QJsonValue& value)
{
    const double d = value.toDouble(0);  // not a number: 0
    // std::clamp would hand NaN through, and converting that to an integer is undefined. For
    // ordinary numbers the fraction is cut off: 2.7 gives 2 and 1e300 gives 2147483647.
    if (std::isnan(d))
        return 0;
    return static_cast<qint64>(std::clamp(d, double(std::numeric_limits<int>::min()),
                                          double(std::numeric_limits<int>::max())));
}

QString OperateRecordQuery::timeText(const QString& recordtime)
{
    // Only a text of exactly four parts loses its last one. Any other count keeps all its parts
    // and just has the dots replaced.
    QStringList parts = recordtime.split(QLatin1Char('.'));
    if (parts.size() == 4)
        parts.removeLast();
    return parts.join(QLatin1Char(':'));
}

namespace {

// Why `file` could not be read, in words a reply may carry.
QString readFailure(const QStringList& files, const QSqlError& error)
{
    QStringList names;
    for (const QString& file : files)
        names << QFileInfo(file).fileName();
    const QString name = names.join(QStringLiteral(" and "));
    // The database's own message is preferred, and the search for "locked" or "busy" below depends
    // on its wording.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (text.contains(QLatin1String("locked")) || text.contains(QLatin1String("busy")))
        return QStringLiteral("%1 is held by another program beyond a wait of %2 ms")
            .arg(name)
            .arg(OperateRecordQuery::kBusyWaitMs);
    return QStringLiteral("%1: %2").arg(name, text);
}

}  // namespace

bool OperateRecordQuery::readPage(const QStringList& files, qint64 start, qint64 finish, const QString& type,
                                  QJsonArray* records, QString* why)
{
    *records = QJsonArray();
    why->clear();
    // A start of 20 and a finish of 50 give offset 20 and limit 30; -5 and 10 give offset 0 and
    // limit 10. With 30 and 10 the limit is 0, yet the query still runs, so an unreadable file is
    // reported even for an empty page.
    const qint64 offset = std::max<qint64>(start, 0);
    // 64-bit on both sides: no overflow for any two ints a request can send.
    const qint64 limit = std::max<qint64>(finish - std::max<qint64>(start, 0), 0);
    if (files.isEmpty()) {
        *why = QStringLiteral("no record file");
        return false;
    }
    bool read = false;
    {
        // Clears a connection of this name left over from before, since the name must be free for
        // addDatabase().
        if (QSqlDatabase::contains(kConnection))
            QSqlDatabase::removeDatabase(kConnection);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(files.first());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyWaitMs));
        if (!db.open()) {
            *why = readFailure({files.first()}, db.lastError());
        } else {
            // Every file's rows, as one record of the day.
            QStringList parts;
            QStringList failedFile;
            QSqlError failure;
            for (int i = 0; i < files.size(); ++i) {
                // The opened file is "main" in SQLite, and the attached ones become f1, f2 and so
                // on. The schema name goes into the SQL text, so it is built from the counter
                // alone, while the file path is bound as a value.
                const QString schema = i == 0 ? QStringLiteral("main") : QStringLiteral("f%1").arg(i);
                if (i > 0) {
                    QSqlQuery attach(db);
                    if (!attach.prepare(QStringLiteral("ATTACH DATABASE ? AS %1").arg(schema))) {
                        failedFile = QStringList{files.at(i)};
                        failure = attach.lastError();
                        break;
                    }
                    attach.addBindValue(files.at(i));
                    if (!attach.exec()) {
                        failedFile = QStringList{files.at(i)};
                        failure = attach.lastError();
                        break;
                    }
                }
                parts << QStringLiteral("SELECT recordtime, recordpassword, remarks, recordtype FROM %1.RECORD WHERE "
                                        "recordtype = ?")
                             .arg(schema);
            }
            if (failedFile.isEmpty()) {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                // A statement that does not prepare (a file held by another
                // writer beyond the wait, no record table) is a failed read,
                // never an empty page.
                if (!q.prepare(parts.join(QStringLiteral(" UNION ALL "))
                               + QStringLiteral(" ORDER BY recordtime DESC LIMIT ? OFFSET ?;"))) {
                    failure = q.lastError();
                } else {
                    // Placeholders are filled in the order they stand in the text: one type for
                    // each file's SELECT, then limit, then offset. Two files need type, type,
                    // limit, offset.
                    for (int i = 0; i < parts.size(); ++i)
                        q.addBindValue(type.isEmpty() ? QStringLiteral("operate") : type);
                    q.addBindValue(limit);
                    q.addBindValue(offset);
                    if (!q.exec()) {
                        failure = q.lastError();
                    } else {
                        // next() returns false at the end of the rows and also on an error, which
                        // is why lastError() is checked after the loop.
                        while (q.next()) {
                            records->append(QJsonArray{timeText(q.value(0).toString()), q.value(1).toString(),
                                                       q.value(2).toString(), q.value(3).toString()});
                        }
                        // A read cut short by an error is not a short page.
                        if (q.lastError().isValid())
                            failure = q.lastError();
                        else
                            read = true;
                    }
                }
                if (!read)
                    failedFile = files;
                // The query is finished before db.close(), and the surrounding block destroys the
                // query and `db` before removeDatabase(), which requires that nothing still uses
                // the connection.
                q.finish();
            }
            if (!read) {
                *records = QJsonArray();
                *why = readFailure(failedFile, failure);
                qCWarning(level_1).noquote() << "[RECORD] query failed on" << failedFile.join(QStringLiteral(", "))
                                             << failure.text();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kConnection);
    if (!read)
        qCWarning(level_1).noquote() << "[RECORD] not read:" << *why;
    return read;
}
