/*
 * Answers schema and row questions on an open SQLite connection, brackets writes in a transaction
 * and judges the state of a database file. Names that go into SQL text pass an identifier check
 * first, since a placeholder cannot stand for a table or column name. A store calls beginStore,
 * runs its statements and hands their overall result to endStore. A Damaged verdict from
 * checkDatabaseFile is what may lead to moveDatabaseAside.
 */
#include "foundation/sqlitetools.h"
#include "foundation/logmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// A bare SQL identifier: what the callers pass ("RECORD", "recordtype", ...).
bool isIdentifier(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// A column type such as "TEXT", "INTEGER" or "VARCHAR(64)".
bool isColumnType(const QString& type)
{
    // The brackets may hold digits, commas and spaces, so DECIMAL(10, 2) passes while a quote or
    // semicolon is refused.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_ ]*(\\([0-9, ]*\\))?$"));
    return re.match(type).hasMatch();
}

// The default column x passes the check by itself, so callers with a table name alone can leave it
// out.
bool namesUsable(const char* what, const QString& table, const QString& column = QStringLiteral("x"))
{
    if (isIdentifier(table) && isIdentifier(column))
        return true;
    qCWarning(level_1) << what << "refused: not a plain table or column name:" << table << column;
    return false;
}

}  // namespace

bool tableExists(QSqlDatabase& db, const QString& table)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type='table' AND name=:tableName;")))
        return false;
    query.bindValue(QStringLiteral(":tableName"), table);
    return query.exec() && query.next();
}

bool recordExist(QSqlDatabase& db, const QString& table, QString column, QString value)
{
    if (!namesUsable("recordExist", table, column))
        return false;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :rowName").arg(table, column));
    query.bindValue(QStringLiteral(":rowName"), value);
    if (!query.exec()) {
        qDebug() << "Error checking record:" << query.lastError();
        return false;
    }
    if (!query.next())
        return false;
    // COUNT(*) gives one row even when nothing matches, so the answer lies in the number, not in
    // the presence of a row.
    return query.value(0).toInt() != 0;
}

bool columnExists(QSqlDatabase& db, const QString& table, const QString& column)
{
    if (!namesUsable("columnExists", table))
        return false;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1);").arg(table))) {
        qCWarning(level_1) << "Failed to get table info:" << query.lastError().text();
        return false;
    }
    // Field 1 of table_info is the column's name. An unknown table yields no rows rather than an
    // error, so it ends in false.
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

bool addColumnIfNotExists(QSqlDatabase& db, const QString& table, const QString& column,
                          const QString& type)
{
    if (!namesUsable("addColumnIfNotExists", table, column))
        return false;
    if (!isColumnType(type)) {
        qCWarning(level_1) << "addColumnIfNotExists refused: not a column type:" << type;
        return false;
    }
    if (columnExists(db, table, column)) {
        qInfo() << "Column" << column << "already exists in table" << table;
        return false;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type))) {
        qCWarning(level_1) << "Failed to add column:" << query.lastError().text();
        return false;
    }
    qInfo() << "Column" << column << "added to table" << table;
    return true;
}

void boundBusyWait(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kStoreBusyWaitMs)))
        qCWarning(level_1) << "the wait for a database lock could not be bounded:" << q.lastError().text();
}

bool beginStore(QSqlDatabase& db, QString* error)
{
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("the database is not open");
        return false;
    }
    boundBusyWait(db);
    QSqlQuery q(db);
    // A plain BEGIN would put off the write lock until the first write, and a busy database would
    // then fail in the middle of the store.
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool endStore(QSqlDatabase& db, bool ok, QString* error)
{
    QSqlQuery q(db);
    if (ok && q.exec(QStringLiteral("COMMIT")))
        return true;
    // Set just for a failed COMMIT; with ok false, the caller's own reason from the failed
    // statement stays in place.
    if (ok && error)
        *error = q.lastError().text();
    // After a failed statement SQLite may have rolled back already; a second
    // rollback then only fails.
    QSqlQuery undo(db);
    undo.exec(QStringLiteral("ROLLBACK"));
    return false;
}

namespace {

// SQLite's own word on a database it cannot read: its primary result code
// (the low byte of an extended one).
int primaryCode(const QSqlError& error)
{
    // The extended code 266, a read I/O error, gives 266 & 0xff = 10, its primary code; text that
    // is no number gives 0. Both end as Unreadable in stateOf.
    return error.nativeErrorCode().toInt() & 0xff;
}

DatabaseFileState stateOf(const QSqlError& error)
{
    switch (primaryCode(error)) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
        return DatabaseFileState::Busy;
    case 11:  // SQLITE_CORRUPT
    case 26:  // SQLITE_NOTADB
        return DatabaseFileState::Damaged;
    default:
        return DatabaseFileState::Unreadable;
    }
}

}  // namespace

DatabaseFileState checkDatabaseFile(QSqlDatabase& db, int busyWaitMs, QString* why)
{
    if (!db.isOpen() && !db.open()) {
        *why = db.lastError().text();
        return stateOf(db.lastError());
    }
    QSqlQuery probe(db);
    // The wait is set first so that it bounds the two reads after it. The chain stops at the first
    // failure, which leaves lastError describing that statement.
    if (!probe.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyWaitMs))
        || !probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
        || !probe.exec(QStringLiteral("PRAGMA quick_check"))) {
        *why = probe.lastError().text();
        return stateOf(probe.lastError());
    }
    // A sound file gives the single row "ok"; otherwise the first row names a problem. No row at
    // all leaves an empty verdict, which counts as Damaged.
    const QString verdict = probe.next() ? probe.value(0).toString() : QString();
    probe.finish();
    if (verdict != QLatin1String("ok")) {
        *why = QStringLiteral("quick_check: %1").arg(verdict);
        return DatabaseFileState::Damaged;
    }
    return DatabaseFileState::Readable;
}

bool moveDatabaseAside(const QString& file, const QString& why)
{
    const QString aside =
        file + QStringLiteral(".broken-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    // QFile::rename does not overwrite, so an existing file of that name makes this fail. The
    // database goes first: if it stays, its journal stays beside it.
    if (!QFile::rename(file, aside)) {
        qCWarning(level_1).noquote() << QStringLiteral("%1 %2 and could not be moved aside").arg(file, why);
        return false;
    }
    // The journal belongs to the file: it goes with it, never onto a new one.
    const QString journal = file + QStringLiteral("-journal");
    // SQLite looks for a journal under the database's name plus "-journal", so the renamed pair
    // still fits together. A failure here is just logged, as the database has already moved.
    if (QFile::exists(journal) && !QFile::rename(journal, aside + QStringLiteral("-journal")))
        qCWarning(level_1).noquote() << QStringLiteral("%1 could not be moved aside with its database").arg(journal);
    qCWarning(level_1).noquote() << QStringLiteral("%1 %2: moved aside as %3").arg(file, why, aside);
    return true;
}
