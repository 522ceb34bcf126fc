#pragma once
// Schema and row questions about an open SQLite connection, and adding a
// column that a database written by an older program version lacks.
//
// Each call builds its own query on the connection it is given; call it on
// the thread that uses that connection, as Qt requires. Table and column
// names are put into the SQL text, so only plain identifiers are accepted
// (anything else is refused with a warning); values are always bound.
#include <QSqlDatabase>
#include <QString>

// True when a table (not a view or index) of that name exists.
bool tableExists(QSqlDatabase& db, const QString& table);

// True when at least one row of `table` has `value` in `column`. False for
// no such row and for an SQL error (the error is logged at debug level).
bool recordExist(QSqlDatabase& db, const QString& table, QString column, QString value);

// True when `table` has a column named exactly `column` (case-sensitive).
bool columnExists(QSqlDatabase& db, const QString& table, const QString& column);

// Adds `column` of `type` to `table` unless it exists; true only when this
// call added it.
bool addColumnIfNotExists(QSqlDatabase& db, const QString& table, const QString& column,
                          const QString& type);

// How long a store of the program's own thread waits for another writer's
// lock on the database before it gives up: the main thread must never hang
// on a database that someone else holds.
inline constexpr int kStoreBusyWaitMs = 2000;

// Bounds every later wait of this connection for a lock to kStoreBusyWaitMs.
void boundBusyWait(QSqlDatabase& db);

// Starts a write transaction that takes the write lock at once (BEGIN
// IMMEDIATE), after boundBusyWait: a database held by another writer fails
// here, within the bound, before anything is written. False with SQLite's
// reason in *error.
bool beginStore(QSqlDatabase& db, QString* error);

// Ends a transaction begun by beginStore: commits when `ok`, else (and when
// the commit fails) rolls back, so the file keeps its old content. True when
// committed; otherwise false with the reason in *error (kept when already
// set).
bool endStore(QSqlDatabase& db, bool ok, QString* error);

// What a start finds in a database file that exists.
enum class DatabaseFileState {
    Readable,    // opened, schema read, every page checked
    Busy,        // another writer held its lock beyond the wait: sound, kept
    Damaged,     // SQLite itself calls it damaged (CORRUPT, NOTADB, quick_check)
    Unreadable,  // anything else (no access, an I/O error): kept
};

// Opens `db` on its file and checks it: the schema is read and every page
// checked (PRAGMA quick_check), waiting at most `busyWaitMs` for another
// writer's lock. The wait stays the connection's bound afterwards. `why`
// gets SQLite's answer when the file is not readable. Only Damaged may lead
// a caller to move the file; a busy or unreadable one is never renamed under
// the program that holds it.
DatabaseFileState checkDatabaseFile(QSqlDatabase& db, int busyWaitMs, QString* why);

// Moves a damaged database file out of the way whole, with its rollback
// journal, as "<file>.broken-<time>" ("-journal" appended for the journal),
// and says so at level_1 with `why`. False (said too) when it could not be
// moved.
bool moveDatabaseAside(const QString& file, const QString& why);
