#pragma once
// Reads the operator and system record for the HTTP API: which days have a
// record, and one page of one day's record. The day comes from a request, so
// it becomes a file name only when it is a real "yyyy-MM-dd" date, and the
// record type is bound as a value, never put into the SQL text. A file that
// exists but cannot be read (held by another writer beyond the wait, not a
// database, no record table) is a failed read with its reason, never an
// empty page.
//
// Threads: any; each call opens its own named connection ("record_sqlite"),
// so two calls must not overlap (the route's one-request-per-URL rule).
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class OperateRecordQuery {
public:
    // Today's record and the folder of earlier days (device paths).
    static QString todayFile() { return QStringLiteral("./RECORD.db"); }
    static QString historyFolder() { return QStringLiteral("/userdata/record_history/"); }

    // `today` first, then `recordDay` (the day RECORD.db holds, until the
    // first record of a later day moves it) when it is another day, then the
    // base name of every "*.db" file of the history folder, newest (greatest
    // name) first; each day once.
    static QStringList recordDays(const QString& today, const QString& recordDay = QString());

    // Whether `date` is a calendar day written "yyyy-MM-dd".
    static bool isRecordDay(const QString& date);

    // The database file of `date`: RECORD.db when it equals `recordDay`
    // (the day RECORD.db holds), the history file when it is a valid
    // "yyyy-MM-dd" date, else empty (logged).
    static QString recordFile(const QString& date, const QString& recordDay);
    // The files that hold `date`'s records and exist: recordFile(), and
    // beside RECORD.db the history file of its own day when there is one (a
    // clock set back onto a day already moved into the history). Empty: no
    // record that day (or not a day, logged).
    static QStringList dayFiles(const QString& date, const QString& recordDay);

    // How long a read waits for another writer's lock.
    static constexpr int kBusyWaitMs = 2000;

    // One page of rows of `type` ("operate" when empty), newest first,
    // skipping `start` rows (a negative start reads 0) and returning at most
    // finish - start rows (none when finish is not above start).
    // Each row is [time "hh:mm:ss", user, remarks, type]. `files` are read
    // as one record (the rows of all, in one order). False when a file could
    // not be read, with why (logged): `records` is then empty.
    static bool readPage(const QStringList& files, qint64 start, qint64 finish, const QString& type,
                         QJsonArray* records, QString* why);

    // A page bound ("start", "finish") as the request sends it: a number,
    // cut to the int range before it is converted (1e300 is no row number);
    // anything else reads 0.
    static qint64 pageBound(const QJsonValue& value);

    // "14.03.22.517" and "14.03.22" both give "14:03:22".
    static QString timeText(const QString& recordtime);
};
