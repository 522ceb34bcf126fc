/*
 * Stores hourly production records and live counters in an SQLite file and reads them back as
 * history. Saves are merged into m_pending under m_mutex; a queued flush() moves them to
 * m_inflight, writes them through write() without holding the lock, and hands back whatever
 * failed. init() has to run before the first save, because the counters are changed by plain
 * UPDATEs that never create a row. The static readers each use a short-lived Connection, and the
 * range readers build a list of hours with the gaps filled before any consolidation.
 */
#include "statistics/productstatisticsdatabase.h"

#include "foundation/logmanager.h"
#include "foundation/sqlitetools.h"
#include "foundation/storagespacenotice.h"
#include "statistics/statisticsclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>

#include <algorithm>

#include <utility>

namespace {

// The SQL texts in init(), write() and the hour readers spell these table names out again, so a
// rename has to be made there too.
const QString kHourTable = QStringLiteral("resstatistics");
const QString kParamTable = QStringLiteral("statisticsparam");
// The primary key on name is what makes INSERT OR IGNORE in init() and ON CONFLICT(name) in
// write() work.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS %1 (name TEXT PRIMARY KEY, value TEXT NOT NULL)";

// Qt connection names are global to the process, and adding a name again replaces the earlier
// connection. The atomic counter keeps readers on different threads from sharing one.
std::atomic<quint64> g_connectionSerial{0};

// A connection of its own for one operation, removed when it goes.
class Connection {
public:
    explicit Connection(int busyMs, const QString& name = QString())
        : m_name(name.isEmpty() ? QStringLiteral("dbStatistics_%1").arg(++g_connectionSerial) : name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(ProductstatisticsDatabase::fileName());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs));
        m_ok = db.open();
        if (!m_ok)
            m_error = db.lastError().text();
    }
    ~Connection()
    {
        {
            // The handle lives in its own block so that it is gone before removeDatabase(), which
            // expects no copy or query of the connection to be left. For the same reason users of
            // this class declare their QSqlQuery after the Connection, so it is destroyed first.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    bool m_ok = false;
    QString m_error;
};

// Writes to error only on failure; after a success it still holds whatever was there before.
bool exec(QSqlDatabase db, const QString& sql, QString* error = nullptr)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// A table name cannot be bound as a query parameter, so loadParam() and loadParams() paste it into
// the SQL text. This check limits what they paste to the two names above.
bool knownTable(const QString& table) { return table == kHourTable || table == kParamTable; }

void warnOpenFail(const QString& error)
{
    qCWarning(level_1).noquote() << "ResStatistics.db" << "open fail" << error;
}

}  // namespace

// The object's address makes the writer's connection name unique among live objects. The timer is
// a child, so it moves along when the object is moved to its thread, and flush() fires there.
ProductstatisticsDatabase::ProductstatisticsDatabase(QObject* parent)
    : QObject(parent),
      m_writerName(QStringLiteral("dbStatistics_writer_%1").arg(quintptr(this), 0, 16)),
      m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &ProductstatisticsDatabase::flush);
}

ProductstatisticsDatabase::~ProductstatisticsDatabase()
{
    // Open here only when the writer never left the thread that deletes it.
    closeWriter();
}

// Does nothing when no connection is open, so it can be called repeatedly. The local handle must
// go before removeDatabase(), as in ~Connection.
void ProductstatisticsDatabase::closeWriter()
{
    if (!m_writerOpen)
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_writerName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_writerName);
    m_writerOpen = false;
}

// The start time is the moment of the call and so differs from call to call. Since init() ignores
// rows that exist, the start time stored first is the one that stays.
QVariantMap ProductstatisticsDatabase::getParamMap()
{
    const QString start = statistics::wallNow().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    return {
        {QStringLiteral("detect_ok"), 0},
        {QStringLiteral("detect_ng"), 0},
        {QStringLiteral("starttime"), start},
        {QStringLiteral("runtime"), 0},
        {QStringLiteral("stoptime"), 0},
        {QStringLiteral("alarmtime"), 0},
        {QStringLiteral("closetime"), 0},
        {QStringLiteral("detect_ok_detail"), QStringLiteral("{\n}")},
        {QStringLiteral("detect_ng_detail"), QStringLiteral("{\n}")},
    };
}

bool ProductstatisticsDatabase::init()
{
    Connection c(5000);
    if (!c.ok()) {
        qCWarning(level_1).noquote() << "open statistics database file fail" << c.error();
        return false;
    }
    QSqlDatabase db = c.db();
    QString error;
    // Failure to switch to WAL is only logged and does not make init() return false.
    if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), &error))
        qCWarning(level_1).noquote() << "statistics database: WAL not set:" << error;
    struct Table {
        const QString& name;
        const char* created;
        const char* failed;
    } tables[] = {{kHourTable, "statistics table created successfully.", "Failed to create statistics table:"},
                  {kParamTable, "statistics param table created successfully.", "Failed to create statistics param table:"}};
    bool ok = true;
    for (const Table& t : tables) {
        // This check mainly picks the log message: kCreate says IF NOT EXISTS, so a table created
        // by someone else in between causes no error.
        if (tableExists(db, t.name)) {
            qInfo() << "statistics table exists, no need to create a new one.";
        } else if (exec(db, QString::fromLatin1(kCreate).arg(t.name), &error)) {
            qInfo() << t.created;
        } else {
            qCWarning(level_1).noquote() << t.failed << error;
            ok = false;
        }
    }
    const QVariantMap defaults = getParamMap();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        // Existing rows are kept; "OR IGNORE" also keeps a second start from
        // adding any.
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO statisticsparam (name, value) VALUES (:name, :value)"));
        q.bindValue(QStringLiteral(":name"), it.key());
        q.bindValue(QStringLiteral(":value"), it.value());
        if (!q.exec()) {
            qCWarning(level_1).noquote() << "record init fail," << "Error executing query:" << q.lastError().text();
            ok = false;
        } else if (q.numRowsAffected() > 0) {
            // Zero affected rows means the counter was already there and was ignored, so only rows
            // really added are logged.
            qInfo().noquote() << "Record name :" << it.key() << ", value :" << it.value().toString() << ",init"
                              << " successfully.";
        }
    }
    return ok;
}

// ---- saves ----

void ProductstatisticsDatabase::slotSaveRecord(const QString& hourKey, const HourRecords& records,
                                               const StatisticsLive& live)
{
    QMutexLocker lock(&m_mutex);
    // A snapshot already waiting for this hour is replaced, so several saves between two flushes
    // cost one row write. The serial is drawn under the same lock: after saves 5, 6 and 7,
    // m_pending.serial is 7, and one commit covers all three.
    m_pending.hours.insert(hourKey, records);
    m_pending.live = live;
    m_pending.serial = ++m_submitted;
    schedule();
}

void ProductstatisticsDatabase::slotSaveParams(const StatisticsLive& live)
{
    QMutexLocker lock(&m_mutex);
    m_pending.live = live;
    m_pending.serial = ++m_submitted;
    schedule();
}

// Looks in m_pending first because its snapshot is newer than the one being written. flush()
// clears m_inflight only after write() has returned, and puts failed hours back under the same
// lock, so an hour is always found either here or in the file.
std::optional<ProductstatisticsDatabase::HourRecords> ProductstatisticsDatabase::pendingHour(const QString& hourKey) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_pending.hours.find(hourKey);
    if (it != m_pending.hours.end())
        return it.value();
    it = m_inflight.hours.find(hourKey);
    if (it != m_inflight.hours.end())
        return it.value();
    return std::nullopt;
}

// Caller holds m_mutex.
void ProductstatisticsDatabase::schedule()
{
    // One queued flush is enough for any number of saves. flush() clears the flag before it takes
    // the work, so a save that arrives during the write queues another run.
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // The queued call runs in the event loop of this object's thread, so the saving thread returns
    // without touching the database.
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void ProductstatisticsDatabase::flush()
{
    Pending work;
    {
        QMutexLocker lock(&m_mutex);
        m_flushQueued = false;
        // Nothing may be left to do, for example when the retry timer fires after a newer save has
        // already flushed everything.
        if (m_pending.hours.isEmpty() && !m_pending.live)
            return;
        // The work is taken in one step and written after the lock is released, so threads handing
        // in saves do not wait for the disk.
        work = std::exchange(m_pending, Pending());
        m_inflight = work;
    }
    bool countersWritten = false;
    const bool ok = write(work, countersWritten);
    {
        QMutexLocker lock(&m_mutex);
        m_inflight = Pending();
        // There are three outcomes. If the transaction failed, hours and counters both go back; if
        // only the counters failed, the hours are committed and just the counters go back;
        // otherwise the serial is marked as committed.
        if (!ok || !countersWritten) {
            // Hand back what a later save has not replaced meanwhile.
            if (!ok) {
                for (auto it = work.hours.begin(); it != work.hours.end(); ++it) {
                    // A newer snapshot wins: if this hour was saved again during the failed write,
                    // the one in m_pending stays and the older one is dropped.
                    if (!m_pending.hours.contains(it.key()))
                        m_pending.hours.insert(it.key(), it.value());
                }
            }
            if (work.live && !m_pending.live)
                m_pending.live = work.live;
            // Serials start at 1, so 0 means no save came in during the write and the old serial
            // still applies. Otherwise the newer serial already covers the work handed back.
            if (m_pending.serial == 0)
                m_pending.serial = work.serial;
        } else if (m_committed.load() < work.serial) {
            m_committed.store(work.serial);
        }
    }
    if (ok && countersWritten) {
        if (m_failing)
            qCWarning(level_1) << "statistics saved again after failed saves";
        m_failing = false;
        StorageSpaceNotice::writeSucceeded(fileName());
        emit committed();
    } else {
        // Starting a running timer restarts it, so repeated failures leave one retry outstanding.
        // A new save does not wait for it, since schedule() queues its own flush.
        m_retry->start(m_retryMs);
    }
}

bool ProductstatisticsDatabase::openWriter()
{
    if (m_writerOpen)
        return true;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_writerName);
    db.setDatabaseName(fileName());
    // A lock held elsewhere stalls this thread briefly, never the counting.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250"));
    if (!db.open()) {
        if (!m_failing)
            warnOpenFail(db.lastError().text());
        // Assigning an empty handle lets go of the connection, so that removeDatabase() finds no
        // copy in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_writerName);
        return false;
    }
    // A power cut loses no committed save (FULL); the WAL is copied back on
    // the writer's own schedule.
    exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(db, QStringLiteral("PRAGMA synchronous=FULL"));
    exec(db, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    m_writerOpen = true;
    // Counting starts at opening, so the first checkpoint comes no earlier than one full interval
    // later.
    m_sinceCheckpoint.start();
    return true;
}

// The map key is not written out; the range reader picks a project's records by the projectname
// inside each of them. QMap iterates in key order, so the array is sorted by project.
QJsonObject ProductstatisticsDatabase::hourRowJson(const HourRecords& records)
{
    QJsonArray data;
    for (const stru_StatisticsInfo& info : records)
        data.append(info.save2Json());
    return QJsonObject{{QStringLiteral("data"), data}};
}

QByteArray ProductstatisticsDatabase::hourRowText(const HourRecords& records)
{
    return QJsonDocument(hourRowJson(records)).toJson(QJsonDocument::Indented);
}

// The return value tells whether the transaction was committed, and countersWritten whether the
// counters were part of it. They differ when only the counter updates fail: the result is then
// true with countersWritten false.
bool ProductstatisticsDatabase::write(const Pending& work, bool& countersWritten)
{
    // With no counters to write, that part counts as done; otherwise flush() would see a failure
    // and start a retry.
    countersWritten = !work.live;
    if (!openWriter())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_writerName, false);
    QString error;
    // Shared exit for errors that cost the whole transaction. It logs only the first of a run of
    // failures, and rolls back so that the kept connection is ready for the next BEGIN. The
    // counters may already have been released into the transaction, so countersWritten is reset as
    // well.
    auto fail = [&](const char* what) {
        if (!m_failing)
            qCWarning(level_1).noquote() << "statistics save failed, kept for the next try:" << what << error;
        m_failing = true;
        StorageSpaceNotice::writeFailed(QStringLiteral("statistics"), fileName(), error);
        exec(db, QStringLiteral("ROLLBACK"));
        countersWritten = false;
        return false;
    };
    // IMMEDIATE takes the write lock at once, so a lock held elsewhere shows up here, after the
    // busy timeout, and not halfway through the rows.
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), &error))
        return fail("begin");
    for (auto it = work.hours.begin(); it != work.hours.end(); ++it) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO resstatistics (name, value) VALUES (:name, :value) "
                                 "ON CONFLICT(name) DO UPDATE SET value = excluded.value"));
        q.bindValue(QStringLiteral(":name"), it.key());
        q.bindValue(QStringLiteral(":value"), QString::fromUtf8(hourRowText(it.value())));
        if (!q.exec()) {
            error = q.lastError().text();
            return fail("UPDATE failed:");
        }
    }
    if (work.live) {
        // The counters go in together or not at all; the hour rows stay.
        exec(db, QStringLiteral("SAVEPOINT counters"));
        const QVariantMap params = work.live->toParams();
        bool ok = true;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE statisticsparam SET value = :value WHERE name = :name"));
        for (auto it = params.begin(); it != params.end() && ok; ++it) {
            q.bindValue(QStringLiteral(":name"), it.key());
            // Qt binds a QByteArray as a BLOB, which SQLite keeps as a BLOB even in a TEXT column,
            // so byte arrays are converted to strings first.
            q.bindValue(QStringLiteral(":value"),
                        it.value().type() == QVariant::ByteArray ? QVariant(QString::fromUtf8(it.value().toByteArray()))
                                                                 : it.value());
            if (!q.exec()) {
                ok = false;
                error = q.lastError().text();
            }
        }
        // Resets the statement so that it is no longer active when the savepoint is released or
        // rolled back.
        q.finish();
        if (ok) {
            exec(db, QStringLiteral("RELEASE counters"));
            countersWritten = true;
        } else {
            if (!m_failing)
                qCWarning(level_1).noquote() << "Failed to update record:" << error
                                             << "(Transaction rolled back due to an error.)";
            m_failing = true;
            // ROLLBACK TO undoes the counter updates but leaves the savepoint open; the RELEASE
            // after it closes it. The hour rows written before it are still in the transaction and
            // go out with the COMMIT.
            exec(db, QStringLiteral("ROLLBACK TO counters"));
            exec(db, QStringLiteral("RELEASE counters"));
        }
    }
    if (!exec(db, QStringLiteral("COMMIT"), &error))
        return fail("Failed to commit transaction:");
    qInfo() << "save statistic data";
    // Checked only after a commit, so an idle writer does no checkpoint. With the default of
    // 300000 ms, a commit 299 s after the last checkpoint skips it and the next one past 300 s
    // does it. PASSIVE copies what it can without waiting for readers.
    if (m_sinceCheckpoint.elapsed() >= m_checkpointMs) {
        exec(db, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        m_sinceCheckpoint.restart();
    }
    return true;
}

// ---- readers ----

QVariant ProductstatisticsDatabase::loadParam(const QString& table, const QString& name, QString* why)
{
    // A refused name or table, a missing row and a failed read all give an invalid QVariant. Only
    // a failed read sets why, and a success does not clear it, so the caller should pass it in
    // empty.
    if (name.isEmpty() || !knownTable(table))
        return QVariant();
    Connection c(2000);
    if (!c.ok()) {
        warnOpenFail(c.error());
        // The fallback text keeps why non-empty even if the driver reports no message, so an empty
        // string can stand for no failure.
        if (why)
            *why = c.error().isEmpty() ? QStringLiteral("it does not open") : c.error();
        return QVariant();
    }
    QSqlQuery q(c.db());
    if (!q.prepare(QStringLiteral("select value from %1 where name = :name").arg(table))) {
        if (why)
            *why = q.lastError().text().isEmpty() ? QStringLiteral("the query failed") : q.lastError().text();
        return QVariant();
    }
    q.bindValue(QStringLiteral(":name"), name);
    if (!q.exec()) {
        if (why)
            *why = q.lastError().text().isEmpty() ? QStringLiteral("the query failed") : q.lastError().text();
        return QVariant();
    }
    if (!q.next())
        return QVariant();
    return q.value(0);
}

// An unknown table, a failed read and an empty table all give an empty map.
QVariantMap ProductstatisticsDatabase::loadParams(const QString& table)
{
    QVariantMap out;
    if (!knownTable(table))
        return out;
    Connection c(2000);
    if (!c.ok()) {
        warnOpenFail(c.error());
        return out;
    }
    QSqlQuery q(c.db());
    if (q.exec(QStringLiteral("select name, value from %1").arg(table))) {
        while (q.next()) {
            const QString name = q.value(0).toString();
            const QVariant value = q.value(1);
            if (!name.isEmpty() && value.isValid() && !value.isNull())
                out.insert(name, value);
        }
    }
    qInfo() << "load params finish";
    return out;
}

namespace {

// Hour keys of rising epoch times in the system's zone. The offset is taken
// from the zone's transitions once per query: a local conversion per hour
// costs more than reading the hour's row.
class LocalHourKeys {
public:
    LocalHourKeys(qint64 fromMs, qint64 toMs) : m_zone(QTimeZone::systemTimeZone())
    {
        if (!m_zone.isValid())
            return;
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC);
        m_offsetMs = qint64(m_zone.offsetFromUtc(from)) * 1000;
        m_transitions = m_zone.transitions(from, QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC));
    }
    QString key(qint64 ms)
    {
        // Without a usable system zone, each key falls back to the ordinary local time conversion.
        if (!m_zone.isValid())
            return statistics::hourKeyOf(QDateTime::fromMSecsSinceEpoch(ms));
        // m_next only moves forward, which is why the times passed in must rise. The loop can pass
        // several transitions at once, and <= applies the new offset from the very moment of the
        // change.
        while (m_next < m_transitions.size() && m_transitions[m_next].atUtc.toMSecsSinceEpoch() <= ms)
            m_offsetMs = qint64(m_transitions[m_next++].offsetFromUtc) * 1000;
        // Adding the offset and reading the sum as UTC gives local clock time: at an offset of one
        // hour, 12:00 UTC becomes 13:00.
        return statistics::hourKeyOf(QDateTime::fromMSecsSinceEpoch(ms + m_offsetMs, Qt::UTC));
    }

private:
    QTimeZone m_zone;
    qint64 m_offsetMs = 0;
    QTimeZone::OffsetDataList m_transitions;
    int m_next = 0;
};

// Text that is not JSON, or has no "data" array, gives an empty array and no error, so the
// callers' loops simply do not run.
QJsonArray rowData(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object().value(QLatin1String("data")).toArray();
}

}  // namespace

// Adds to out without clearing it, so out stays as passed in when the file does not open or the
// hour has no row. If a project occurs twice in the row, the later record replaces the earlier.
void ProductstatisticsDatabase::loadCount(const QString& time, HourRecords& out)
{
    const QDateTime t = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString key = statistics::hourKeyOf(t);
    Connection c(2000);
    if (!c.ok()) {
        warnOpenFail(c.error());
        return;
    }
    QSqlQuery q(c.db());
    q.prepare(QStringLiteral("select value from resstatistics where name = :name"));
    q.bindValue(QStringLiteral(":name"), key);
    if (q.exec() && q.next()) {
        const QDateTime now = statistics::wallNow();
        const QString nowKey = statistics::hourKeyOf(now);
        for (const QJsonValue& element : rowData(q.value(0).toByteArray())) {
            stru_StatisticsInfo info;
            info.reset(key, 2, 1, QStringLiteral("default_project"));
            info.update(element.toObject());
            info.resetCloseTime(nowKey, now.time().minute());
            out.insert(info.projectname, info);
        }
    }
    qInfo() << "load count finish";
}

// Merges the stored rows, sorted by key, with a cursor that steps through the hours. With a window
// from 08 to 11 and a row only for 09, the cursor adds a filler for 08, the row is appended, and
// the last loop adds 10 and 11. Keys are compared as text here and in the SQL, so their text order
// must match time order.
QVector<stru_StatisticsInfo> ProductstatisticsDatabase::loadCount(const QDateTime& start, const QDateTime& end,
                                                                  const QString& project, QString* why)
{
    QVector<stru_StatisticsInfo> list;
    // Read once, so that every record in the list is closed against the same hour and minute.
    const QDateTime now = statistics::wallNow();
    const QString nowKey = statistics::hourKeyOf(now);
    const int nowMinute = now.time().minute();
    const QString endKey = statistics::hourKeyOf(end);
    qint64 cursorMs = start.toMSecsSinceEpoch();
    // The cursor steps past the end hour before the loops stop, so the transitions are fetched for
    // two days beyond it. std::max keeps the range from running backwards when end lies before
    // start.
    LocalHourKeys keys(cursorMs, std::max(cursorMs, end.toMSecsSinceEpoch()) + 2LL * 24 * 3600 * 1000);
    QString cursorKey = keys.key(cursorMs);
    auto advance = [&] {
        // A local hour that repeats (end of summer time) gives one key once.
        const QString before = cursorKey;
        // When clocks go back and hour 02 repeats, one step gives 02 again and a second gives 03.
        // When they go forward, one step leads from 01 to 03, so the hour that does not exist gets
        // no filler. The limit of three steps keeps a key that never rises from looping forever.
        for (int i = 0; i < 3 && cursorKey <= before; ++i) {
            cursorMs += 3600 * 1000;
            cursorKey = keys.key(cursorMs);
        }
    };
    auto appendFiller = [&] {
        stru_StatisticsInfo filler;
        filler.reset(cursorKey, 2, 1, project);
        filler.resetCloseTime(nowKey, nowMinute);
        list.append(filler);
        advance();
    };
    {
        Connection c(2000);
        if (!c.ok()) {
            warnOpenFail(c.error());
            if (why)
                *why = c.error().isEmpty() ? QStringLiteral("it does not open") : c.error();
            return list;
        }
        QSqlQuery q(c.db());
        // The rows are read once from first to last, so the driver need not cache them for moving
        // back.
        q.setForwardOnly(true);
        const bool prepared =
            q.prepare(QStringLiteral("select name, value from resstatistics where name between :a and :b order by name asc"));
        q.bindValue(QStringLiteral(":a"), statistics::hourKeyOf(start));
        q.bindValue(QStringLiteral(":b"), endKey);
        if (!prepared || !q.exec()) {
            if (why)
                *why = q.lastError().text().isEmpty() ? QStringLiteral("the query failed") : q.lastError().text();
        } else {
            while (q.next()) {
                const QString name = q.value(0).toString();
                while (cursorKey < name && !cursorKey.isEmpty())
                    appendFiller();
                stru_StatisticsInfo info;
                info.reset(name, 2, 1, project);
                for (const QJsonValue& element : rowData(q.value(1).toByteArray())) {
                    const QJsonObject obj = element.toObject();
                    // A row holds the records of all projects of that hour. If this project is not
                    // among them, the record keeps its reset state but still takes the hour's
                    // place in the list.
                    if (obj.value(QLatin1String("projectname")).toString() == project)
                        info.update(obj);
                }
                info.resetCloseTime(nowKey, nowMinute);
                list.append(info);
                // The cursor never moves back. If it already stands at 03 and a row for a skipped
                // hour 02 turns up, the row is appended and the cursor stays at 03.
                if (cursorKey <= name) {
                    cursorKey = name;
                    advance();
                }
            }
        }
    }
    // Fills the hours after the last row, or the whole window when there were no rows. This also
    // runs after a failed query, so the list then holds fillers while why tells the reason; a
    // failed open returns an empty list earlier. An empty key ends the loop.
    while ((list.isEmpty() || list.last().hourKey < endKey) && !cursorKey.isEmpty())
        appendFiller();
    return list;
}

// This and the four functions after it take the same path: hourly list,
// checkDataLengthConsistency(), consolidation where wanted, then JSON. out is overwritten even
// when the read failed.
void ProductstatisticsDatabase::loadCount(const QDateTime& start, const QDateTime& end, QJsonObject& out,
                                          const QString& project, QString* why)
{
    QVector<stru_StatisticsInfo> list = loadCount(start, end, project, why);
    checkDataLengthConsistency(list);
    out = arraySave2Json(consolidateData(list));
}

// Leaves out the consolidation, so each hour stays an entry: 10:20 to 12:05 gives the hours 10, 11
// and 12.
void ProductstatisticsDatabase::loadHourCount(const QDateTime& start, const QDateTime& end, QJsonObject& out,
                                              const QString& project, QString* why)
{
    QVector<stru_StatisticsInfo> list = loadCount(start, end, project, why);
    checkDataLengthConsistency(list);
    out = arraySave2Json(list);
}

void ProductstatisticsDatabase::loadDayCount(const QDateTime& start, const QDateTime& end, QJsonObject& out,
                                             const QString& project, QString* why)
{
    // The start goes back to midnight so that the first day is counted whole: a start at 15:30
    // reads from 00:00 that day. The end is not moved, so the last day stops at the end's hour.
    QVector<stru_StatisticsInfo> list = loadCount(QDateTime(start.date(), QTime(0, 0)), end, project, why);
    checkDataLengthConsistency(list);
    out = arraySave2Json(consolidateDataByDay(list));
}

void ProductstatisticsDatabase::loadMonthCount(const QDateTime& start, const QDateTime& end, QJsonObject& out,
                                               const QString& project)
{
    const QDate d = start.date();
    // Reads from the first of the start's month, so 17 March becomes 1 March 00:00 and the first
    // month is not cut short.
    QVector<stru_StatisticsInfo> list = loadCount(QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0)), end, project);
    checkDataLengthConsistency(list);
    out = arraySave2Json(consolidateDataByMonth(list));
}

void ProductstatisticsDatabase::loadYearCount(const QDateTime& start, const QDateTime& end, QJsonObject& out,
                                              const QString& project)
{
    // Reads from 1 January of the start's year. The hours are loaded one by one before they are
    // summed, so a full year means about 365 x 24 = 8760 records in memory.
    QVector<stru_StatisticsInfo> list = loadCount(QDateTime(QDate(start.date().year(), 1, 1), QTime(0, 0)), end, project);
    checkDataLengthConsistency(list);
    out = arraySave2Json(consolidateDataByYear(list));
}
