#include "hub/recordbook.h"

#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/sqlitetools.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"

#include <QCoreApplication>
#include <QObject>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kStampKey[] = "VCamera_Work/CurRecordFile_Time";
const char kConnection[] = "dbRecord";
// A day's history file taking the entries of its day.
const char kHistoryConnection[] = "dbRecordHistory";
const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS %1RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), "
    "remarks VARCHAR(1024), recordtype TEXT);";
const char kColumns[] = "recordtime, recordpassword, remarks, recordtype";
// How often waiting entries are offered to RECORD.db again.
constexpr int kRetryMs = 1000;
// How long an entry waits for another program's lock on the main thread;
// one that does not get it waits in memory instead.
constexpr int kEntryWaitMs = 200;

// The first line of a kept-record file, with the count of its entries; the
// second line holds the entry that counts the lost ones (spaces while none
// is lost), padded so that the two lines are kKeptHeaderBlock bytes and can
// be written again in place. One entry a line follows.
const char kKeptHeader[] = "orvale waiting records";
constexpr int kKeptHeaderBlock = 512;

// Writes all of `bytes` at `offset`; false with errno's text.
bool writeAllAt(int fd, const QByteArray& bytes, qint64 offset, QString* why)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += n;
    }
    return true;
}

void setBusyWait(QSqlDatabase& db, int ms)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

}  // namespace

// Syncs the kept file to the disk off the hub's thread: the hub hands in
// the file after each write and goes on; the newest hand-over replaces one
// not yet begun (one sync covers every write before it).
class KeptFileSync {
public:
    KeptFileSync() : m_thread([this] { run(); }) {}
    ~KeptFileSync()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Hub's thread: `fd` is synced soon (a copy of it: the caller may close
    // its own).
    void request(int fd)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;  // no descriptor left: the next write's sync covers this one
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = copy;
            ++m_requested;
        }
        m_wake.notify_all();
    }
    // Until every sync asked for so far has ended.
    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 asked = m_requested;
        m_wake.wait(lock, [&] { return m_done >= asked; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_fd >= 0; });
            if (m_fd < 0 && m_stop)
                return;
            const int fd = m_fd;
            const quint64 covered = m_requested;
            m_fd = -1;
            lock.unlock();
            // A failure here leaves the written entries in the page cache,
            // still there after a kill; the next write syncs again.
            ::fdatasync(fd);
            ::close(fd);
            lock.lock();
            m_done = covered;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_fd = -1;
    quint64 m_requested = 0;
    quint64 m_done = 0;
    bool m_stop = false;
    std::thread m_thread;
};

RecordBook::RecordBook(const QString& file, const QString& emptyFile, const QString& historyDir, int pendingLimit)
    : m_file(file),
      m_emptyFile(emptyFile),
      m_historyDir(historyDir),
      m_connection(QLatin1String(kConnection)),
      m_pendingLimit(pendingLimit)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_file);
    m_retry.setInterval(kRetryMs);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { writePending(); });
}

RecordBook::~RecordBook()
{
    // Kept for the next start, or at least named in the log files.
    if (m_waiting)
        keepAtStop(0);
    closeKept();
    m_keptSync.reset();
    close();
    QSqlDatabase::removeDatabase(m_connection);
}

void RecordBook::closeKept()
{
    if (m_keptFd >= 0)
        ::close(m_keptFd);
    m_keptFd = -1;
    m_keptFile.clear();
}

void RecordBook::syncKept()
{
    if (m_keptSync)
        m_keptSync->waitIdle();
}

bool RecordBook::isOpen() const
{
    return QSqlDatabase::database(m_connection, false).isOpen();
}

void RecordBook::close()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isOpen())
        db.close();
}

QString RecordBook::historyFile(const QDate& day) const
{
    return QDir(m_historyDir).filePath(day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".db"));
}

bool RecordBook::createTable(bool say)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QString::fromLatin1(kCreateTable).arg(QString()))) {
        if (say)
            qCWarning(level_1).noquote() << QStringLiteral("创建表失败: ") + q.lastError().text();
        return false;
    }
    qDebug() << "表 RECORD 创建成功";
    return true;
}

bool RecordBook::open(int busyWaitMs)
{
    // The looks while entries wait (no wait) fail quietly: the wait was said.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isValid())
        return false;
    if (db.isOpen())
        return true;
    if (!db.open()) {
        if (busyWaitMs != 0)
            qCWarning(level_1) << "RECORD.db will not open:" << db.lastError().text();
        return false;
    }
    // The hub's thread writes here: another writer holding the file costs
    // it at most a short wait per entry (none while entries wait: they are
    // offered again a second later).
    setBusyWait(db, busyWaitMs < 0 ? kEntryWaitMs : busyWaitMs);
    if (!createTable(busyWaitMs != 0)) {
        db.close();
        return false;
    }
    // The result only says whether the column was added now.
    addColumnIfNotExists(db, QStringLiteral("RECORD"), QStringLiteral("recordtype"), QStringLiteral("TEXT"));
    return true;
}

void RecordBook::setAside(const QString& why)
{
    close();
    if (moveDatabaseAside(m_file, why))
        qCWarning(level_1).noquote() << QStringLiteral("%1: a new empty record is started").arg(m_file);
}

bool RecordBook::hasAllColumns()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(QStringLiteral("PRAGMA table_info(RECORD);")) || !q.exec()) {
        qDebug().noquote() << QStringLiteral("查询执行失败：") + q.lastError().text();
        return false;
    }
    QStringList names;
    while (q.next())
        names << q.value(QStringLiteral("name")).toString();
    for (const char* column : {"recordtime", "recordpassword", "remarks", "recordtype"}) {
        if (!names.contains(QLatin1String(column)))
            return false;
    }
    return true;
}

bool RecordBook::openAtStart(int busyWaitMs)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QFileInfo info(m_file);
    if (info.exists() && !info.isFile()) {
        setAside(QStringLiteral("is not a file"));
    } else if (info.exists()) {
        QString why;
        const DatabaseFileState state = checkDatabaseFile(db, busyWaitMs, &why);
        switch (state) {
        case DatabaseFileState::Readable:
            if (tableExists(db, QStringLiteral("RECORD"))) {
                addColumnIfNotExists(db, QStringLiteral("RECORD"), QStringLiteral("recordtype"), QStringLiteral("TEXT"));
                if (!hasAllColumns())
                    setAside(QStringLiteral("lacks a column of its table"));
            }
            break;
        case DatabaseFileState::Busy:
        case DatabaseFileState::Unreadable: {
            // Sound, or not ours to judge: kept as it is, never renamed
            // under the program that holds it.
            const bool busy = state == DatabaseFileState::Busy;
            close();
            m_waiting = true;
            m_retry.start();
            qCWarning(level_1).noquote()
                << QStringLiteral("%1 %2 (%3): kept as it is; records wait in memory and are written when it takes them")
                       .arg(m_file,
                            busy ? QStringLiteral("is held by another writer beyond %1 ms").arg(busyWaitMs)
                                 : QStringLiteral("cannot be read"),
                            why);
            return false;
        }
        case DatabaseFileState::Damaged:
            setAside(QStringLiteral("is damaged (%1)").arg(why));
            break;
        }
    }
    close();
    if (!open()) {
        qCWarning(level_1) << "no usable RECORD.db: operator and system records are lost until it opens";
        return false;
    }
    return hasAllColumns();
}

void RecordBook::trimHistory()
{
    QDir dir(m_historyDir);
    if (!dir.exists()) {
        if (QDir().mkpath(m_historyDir))
            qInfo() << "Directory created:" << m_historyDir;
        return;
    }
    const QStringList files = dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (int i = kHistoryKept; i < files.size(); ++i) {
        if (!QFile::remove(dir.filePath(files.at(i))))
            qCWarning(level_1) << "old record history file" << files.at(i) << "could not be removed";
    }
}

void RecordBook::recoverJournal()
{
    // A journal left by an interrupted write belongs to this file: let SQLite
    // roll it back before the file moves without it.
    if (!QFile::exists(m_file + QStringLiteral("-journal")))
        return;
    if (open()) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.exec(QStringLiteral("SELECT count(*) FROM RECORD"));
    }
    close();
}

void RecordBook::startEmptyFile()
{
    if (!QFile::exists(m_emptyFile))
        return;  // opening creates the file and its table
    const QString part = m_file + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(m_emptyFile, part) || !QFile::rename(part, m_file)) {
        QFile::remove(part);
        qCWarning(level_1) << "could not copy" << m_emptyFile << "as the new record: an empty one is created";
    }
}

bool RecordBook::moveInto(const QString& dest)
{
    if (m_moveWatcher)
        m_moveWatcher(m_file);
    // A rename never replaces an existing file here (checked by the caller)
    // and fails across file systems; both cases go to appendInto.
    return std::rename(QFile::encodeName(m_file).constData(), QFile::encodeName(dest).constData()) == 0;
}

bool RecordBook::appendInto(const QString& dest)
{
    if (!open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    bool ok = false;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("ATTACH DATABASE ? AS hist"));
        q.addBindValue(dest);
        if (!q.exec()) {
            qCWarning(level_1) << "cannot open the record history file" << dest << ":" << q.lastError().text();
            return false;
        }
        ok = q.exec(QString::fromLatin1(kCreateTable).arg(QStringLiteral("hist.")));
        if (ok && db.transaction()) {
            ok = q.exec(QStringLiteral("INSERT INTO hist.RECORD (%1) SELECT %1 FROM main.RECORD").arg(kColumns))
                 && q.exec(QStringLiteral("DELETE FROM main.RECORD"));
            if (!ok)
                qCWarning(level_1) << "cannot move the records into" << dest << ":" << q.lastError().text();
            ok = ok ? db.commit() : (db.rollback(), false);
        } else {
            ok = false;
        }
        q.finish();
        q.exec(QStringLiteral("DETACH DATABASE hist"));
    }
    return ok;
}

RecordBook::MoveOutcome RecordBook::moveUnderLock(const QString& dest)
{
    if (!QFile::exists(m_file))
        return MoveOutcome::NotMoved;
    if (!open(0))
        return MoveOutcome::Held;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    bool moved = false;
    {
        QSqlQuery q(db);
        // Taken (a hot journal rolled back first) and kept until the file
        // has its new name: no other writer comes in between.
        if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            setBusyWait(db, kEntryWaitMs);
            return MoveOutcome::Held;
        }
        moved = !QFile::exists(dest) && moveInto(dest);
        // The open connection follows the file to its new name.
        q.exec(QStringLiteral("ROLLBACK"));
    }
    setBusyWait(db, kEntryWaitMs);
    close();
    return moved ? MoveOutcome::Moved : MoveOutcome::NotMoved;
}

bool RecordBook::rotateIfDue()
{
    WorkStashManager* stash = WorkStashManager::getInstance();
    const qint64 stamp = stash->value(QLatin1String(kStampKey), 0).toLongLong();
    const QDate started = QDateTime::fromSecsSinceEpoch(stamp).date();
    if (started.daysTo(gettimeofday_date().date()) <= 0)
        return true;
    close();
    recoverJournal();
    QDir().mkpath(m_historyDir);
    const QString dest = historyFile(started);
    // Another writer in the middle of a transaction keeps the file where it
    // is: the move waits for a later entry.
    const MoveOutcome outcome = moveUnderLock(dest);
    if (outcome == MoveOutcome::Held) {
        if (!m_moveHeldSaid)
            qCWarning(level_1) << "the record of" << started.toString(Qt::ISODate) << "is not moved now:" << m_file
                               << "is held by another writer; the move is tried again with the next entry";
        m_moveHeldSaid = true;
        return false;
    }
    m_moveHeldSaid = false;
    if (outcome == MoveOutcome::Moved)
        startEmptyFile();
    const bool moved = outcome == MoveOutcome::Moved || appendInto(dest);
    if (!moved) {
        qCWarning(level_1) << "the record of" << started.toString(Qt::ISODate) << "could not be moved to" << dest
                           << ": its entries stay in" << m_file << "and the move is tried again with the next entry";
        return false;
    }
    stash->setValue(QLatin1String(kStampKey), gettimeofday_ms() / 1000);
    stash->sync();
    return true;
}

bool RecordBook::insertEntries(QSqlDatabase db, const std::deque<Entry>& entries, QString* why)
{
    if (!db.transaction()) {
        *why = db.lastError().text();
        return false;
    }
    bool ok = true;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO RECORD(recordtime, recordpassword, remarks, recordtype) VALUES(?, ?, ?, ?)"));
        // An entry from a kept file may be there already (the file was not
        // removed after its entries were written): never written twice.
        QSqlQuery once(db);
        once.prepare(QStringLiteral("INSERT INTO RECORD(recordtime, recordpassword, remarks, recordtype) SELECT ?, ?, "
                                    "?, ? WHERE NOT EXISTS (SELECT 1 FROM RECORD WHERE recordtime = ? AND "
                                    "recordpassword = ? AND remarks = ? AND recordtype = ?)"));
        for (const Entry& e : entries) {
            QSqlQuery& insert = e.kept ? once : q;
            for (int i = 0; i < (e.kept ? 2 : 1); ++i) {
                insert.addBindValue(e.time);
                insert.addBindValue(e.user);
                insert.addBindValue(e.text);
                insert.addBindValue(e.type);
            }
            if (!insert.exec()) {
                *why = insert.lastError().text();
                ok = false;
                break;
            }
        }
    }
    if (ok && db.commit())
        return true;
    if (ok)
        *why = db.lastError().text();
    db.rollback();
    return false;
}

bool RecordBook::writeEntries(const std::deque<Entry>& entries, QString* why)
{
    return insertEntries(QSqlDatabase::database(m_connection, false), entries, why);
}

QDate RecordBook::fileDay()
{
    const qint64 stamp = WorkStashManager::getInstance()->value(QLatin1String(kStampKey), 0).toLongLong();
    return QDateTime::fromSecsSinceEpoch(stamp).date();
}

bool RecordBook::writeIntoHistory(const QDate& day, const std::deque<Entry>& entries, QString* why)
{
    const QString file = historyFile(day);
    if (!QDir().mkpath(m_historyDir)) {
        *why = QStringLiteral("the folder %1 cannot be made").arg(m_historyDir);
        return false;
    }
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kHistoryConnection));
        db.setDatabaseName(file);
        if (!db.open()) {
            *why = db.lastError().text();
        } else {
            setBusyWait(db, kEntryWaitMs);
            QSqlQuery q(db);
            if (!q.exec(QString::fromLatin1(kCreateTable).arg(QString())))
                *why = q.lastError().text();
            else
                written = insertEntries(db, entries, why);
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QLatin1String(kHistoryConnection));
    return written;
}

bool RecordBook::fileEarlierDays(std::deque<Entry>& entries)
{
    // RECORD.db holds the entries of the day it was started; an entry of an
    // earlier day (one that waited across midnight, or was kept from a run
    // of that day) goes into that day's history file, and leaves `entries`.
    const QDate day = fileDay();
    std::map<QDate, std::deque<Entry>> earlier;
    for (const Entry& e : entries) {
        if (e.day.isValid() && e.day < day)
            earlier[e.day].push_back(e);
    }
    bool filed = false;
    for (const auto& [d, dayEntries] : earlier) {
        QString why;
        if (!writeIntoHistory(d, dayEntries, &why)) {
            // Said once per day; they go into RECORD.db with their date.
            if (m_historyRefusedSaid.count(d) == 0)
                qCWarning(level_1).noquote() << QStringLiteral("%1 does not take the records of its day (%2): they go "
                                                               "into %3 with their date in the text")
                                                    .arg(historyFile(d), why, m_file);
            m_historyRefusedSaid.insert(d);
            continue;
        }
        qCWarning(level_1).noquote() << QStringLiteral("%1 records of %2 filed under their own day in %3")
                                            .arg(dayEntries.size())
                                            .arg(d.toString(Qt::ISODate), historyFile(d));
        const QDate written = d;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [written](const Entry& e) { return e.day == written; }),
                      entries.end());
        filed = true;
    }
    return filed;
}

std::deque<RecordBook::Entry> RecordBook::forRecordFile(std::deque<Entry> entries) const
{
    // Those of another day than RECORD.db's say their date in the text (an
    // earlier day whose history file did not take them, or a later one
    // while the day's move fails).
    const QDate day = fileDay();
    for (Entry& e : entries) {
        if (e.day.isValid() && e.day != day)
            e.text = datedText(e.day, e.text);
    }
    return entries;
}

QString RecordBook::datedText(const QDate& day, const QString& text)
{
    return QCoreApplication::translate("DiVuVarude", "（记于%1）%2").arg(day.toString(Qt::ISODate), text);
}

void RecordBook::keep(Entry entry, const QString& why)
{
    if (!m_waiting)
        qCWarning(level_1).noquote() << QStringLiteral("%1 cannot be written now (%2): records wait in memory, in "
                                                       "order, and are written when it takes them")
                                            .arg(m_file, why);
    m_waiting = true;
    if (!m_retry.isActive())
        m_retry.start();
    if (int(m_pending.size()) < m_pendingLimit) {
        m_pending.push_back(std::move(entry));
        addToKept(&m_pending.back());
        pendingChanged();
        return;
    }
    if (m_lostCount.load() == 0) {
        m_lostFrom = entry.time;
        m_lostDay = entry.day;
        qCWarning(level_1).noquote() << QStringLiteral("%1 has not taken records since %2: %3 records wait in memory, "
                                                       "the limit; further records are lost until it takes them")
                                            .arg(m_file, m_pending.front().time)
                                            .arg(m_pending.size());
        ZRC_WorkInformation_Manager::getInstance()->update_working_info(
            [](ZRC_WorkInfos& w) { w.raiseTip(ZRC_WarnTip_RecordsLost); });
    }
    m_lostTo = entry.time;
    m_lostCount.fetch_add(1);
    // Not kept, but not gone without a trace either.
    qCInfo(level_1).noquote() << QStringLiteral("record lost (%1 does not take records): %2 %3 %4")
                                     .arg(m_file, entry.time, entry.type, entry.text);
    // The count of the lost ones is kept with the waiting ones: the header
    // block alone is written again.
    addToKept(nullptr);
    pendingChanged();
}

void RecordBook::pendingChanged()
{
    m_pendingCount.store(int(m_pending.size()));
    QList<Waiting> copy;
    copy.reserve(int(m_pending.size()));
    for (const Entry& e : m_pending)
        copy.append(Waiting{e.day, e.time, e.user, e.text, e.type});
    // Every waiting record is in the kept file this run appends to, or in
    // the one it wrote whole, or in those it took them from at the start
    // (the last named, the runtime folder's when both were), unless no file
    // took the newest ones.
    const QString kept = m_pending.empty() || m_notKeptSaid ? QString()
                         : m_keptFd >= 0                     ? m_keptFile
                         : m_keptTaken.isEmpty()             ? QString()
                                                             : m_keptTaken.last();
    QMutexLocker lock(&m_waitingMutex);
    m_waitingCopy = std::move(copy);
    m_keptInCopy = kept;
}

QList<RecordBook::Waiting> RecordBook::waiting() const
{
    QMutexLocker lock(&m_waitingMutex);
    return m_waitingCopy;
}

QString RecordBook::keptIn() const
{
    QMutexLocker lock(&m_waitingMutex);
    return m_keptInCopy;
}

void RecordBook::addToKept(const Entry* newest)
{
    if (m_keptFiles.isEmpty())
        return;
    if (m_keptFd >= 0) {
        // Only while the file at its path is still the one written: one
        // removed or replaced (a reset, a hand) would take the entries where
        // no start finds them.
        struct stat written {}, named {};
        if (::fstat(m_keptFd, &written) != 0 || ::stat(QFile::encodeName(m_keptFile).constData(), &named) != 0
            || written.st_ino != named.st_ino || written.st_dev != named.st_dev) {
            qCWarning(level_1).noquote() << QStringLiteral("%1 is gone or replaced: the waiting records are written "
                                                           "whole again")
                                                .arg(m_keptFile);
            closeKept();
        }
    }
    if (m_keptFd >= 0) {
        const Entry lost = m_lostCount.load() > 0 ? lostEntry() : Entry();
        QString why;
        const QByteArray line = newest ? keptLine(*newest) : QByteArray();
        const int count = m_keptCount + (newest ? 1 : 0);
        // The line first, then the count that names it: a file cut between
        // the two has one entry more than it says, never one less whole.
        bool written = line.isEmpty() || writeAllAt(m_keptFd, line, m_keptSize, &why);
        written = written && writeAllAt(m_keptFd, keptHeader(count, lost.lost > 0 ? &lost : nullptr), 0, &why);
        if (written) {
            m_keptSize += line.size();
            m_keptCount = count;
            if (m_keptSync)
                m_keptSync->request(m_keptFd);
            return;
        }
        // Nothing half-written stays behind: the file as it was, and the
        // waiting entries are written whole again (this one or the next
        // kept file).
        if (::ftruncate(m_keptFd, off_t(m_keptSize)) != 0)
            qCWarning(level_1).noquote() << QStringLiteral("%1 could not be cut back after a failed write (%2)")
                                                .arg(m_keptFile, QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(level_1).noquote() << QStringLiteral("%1 does not take the record that waits (%2): the waiting "
                                                       "records are written whole again")
                                            .arg(m_keptFile, why);
        closeKept();
    }
    keepOnDisk(newest ? *newest : Entry());
}

void RecordBook::keepOnDisk(const Entry& newest)
{
    if (m_keptFiles.isEmpty())
        return;
    const std::deque<Entry> entries = entriesToWrite();
    QStringList refused;
    closeKept();
    for (const QString& file : qAsConst(m_keptFiles)) {
        QString why;
        int count = 0;
        if (!writeKeptFile(file, entries, &why, &count)) {
            refused << QStringLiteral("%1: %2").arg(file, why);
            continue;
        }
        ++m_keptRewrites;
        // Every waiting entry is in `file` now: the others go, and `file`
        // goes once RECORD.db has taken them.
        removeTakenKeptFiles(file);
        m_keptTaken = QStringList{file};
        // The next entries are added to it in place.
        // Not O_APPEND: Linux would put the header's writes at the end too.
        m_keptFd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
        if (m_keptFd >= 0) {
            m_keptFile = file;
            m_keptCount = count;
            m_keptSize = QFileInfo(file).size();
            if (!m_keptSync)
                m_keptSync = std::make_unique<KeptFileSync>();
        }
        if (m_notKeptSaid)
            qCWarning(level_1).noquote() << QStringLiteral("the records that wait are kept in %1 again").arg(file);
        m_notKeptSaid = false;
        return;
    }
    if (!m_notKeptSaid)
        qCWarning(level_1).noquote() << QStringLiteral("the records that wait for %1 cannot be kept on disk (%2): a "
                                                       "kill or a power cut loses those named here")
                                            .arg(m_file, refused.join(QStringLiteral("; ")));
    m_notKeptSaid = true;
    if (!newest.text.isEmpty())
        qCWarning(level_1).noquote() << QStringLiteral("record not kept on disk: %1 %2 %3 %4 %5")
                                            .arg(newest.day.toString(Qt::ISODate), newest.time, newest.user,
                                                 newest.type, newest.text);
}

RecordBook::Entry RecordBook::lostEntry() const
{
    const int lost = m_lostCount.load();
    const QString text = QCoreApplication::translate("DiVuVarude", "%1条记录因RECORD.db无法写入而丢失（%2 至 %3）")
                             .arg(lost)
                             .arg(m_lostFrom, m_lostTo);
    Entry count{m_pending.empty() ? m_lostTo : m_pending.back().time,
                QCoreApplication::translate("DiVuVarude", "未登录"), text, QStringLiteral("system")};
    count.day = m_pending.empty() ? m_lostDay : m_pending.back().day;
    count.lost = lost;
    return count;
}

std::deque<RecordBook::Entry> RecordBook::entriesToWrite() const
{
    std::deque<Entry> entries = m_pending;
    if (m_lostCount.load() > 0)
        entries.push_back(lostEntry());
    return entries;
}

bool RecordBook::writePending(int busyWaitMs)
{
    if (!m_waiting)
        return true;
    rotateIfDue();
    const int lost = m_lostCount.load();
    if (fileEarlierDays(m_pending)) {
        if (!m_pending.empty() || lost > 0)
            keepOnDisk(Entry());
        pendingChanged();
    }
    if (!m_pending.empty() || lost > 0) {
        // No wait for the lock (but at a stop): looked at again a second later.
        if (!open(busyWaitMs))
            return false;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        setBusyWait(db, busyWaitMs);
        if (busyWaitMs == 0) {
            // Whether the lock is free, before every waiting entry is
            // copied and offered: a look costs the hub's thread one
            // statement while another writer holds the file.
            QSqlQuery look(db);
            if (!look.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                setBusyWait(db, kEntryWaitMs);
                return false;
            }
            look.exec(QStringLiteral("ROLLBACK"));
        }
        QString why;
        const bool written = writeEntries(forRecordFile(entriesToWrite()), &why);
        setBusyWait(db, kEntryWaitMs);
        if (!written)
            return false;
        qCWarning(level_1).noquote() << QStringLiteral("%1 takes records again: %2 records that waited in memory written")
                                            .arg(m_file)
                                            .arg(m_pending.size());
    }
    if (lost > 0) {
        qCWarning(level_1).noquote() << QStringLiteral("%1 records were lost while %2 did not take records (%3 to %4)")
                                            .arg(lost)
                                            .arg(m_file, m_lostFrom, m_lostTo);
        ZRC_WorkInformation_Manager::getInstance()->update_working_info(
            [](ZRC_WorkInfos& w) { w.raiseTip(ZRC_WarnTip_RecordsLost); });
    }
    m_pending.clear();
    m_lostCount.store(0);
    m_waiting = false;
    m_retry.stop();
    removeTakenKeptFiles();
    pendingChanged();
    return true;
}

QByteArray RecordBook::keptLine(const Entry& e)
{
    QJsonObject line{{QStringLiteral("date"), e.day.toString(Qt::ISODate)},
                     {QStringLiteral("time"), e.time},
                     {QStringLiteral("user"), e.user},
                     {QStringLiteral("text"), e.text},
                     {QStringLiteral("type"), e.type}};
    if (e.lost > 0)
        line.insert(QStringLiteral("lost"), e.lost);
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray RecordBook::keptHeader(int count, const Entry* lost)
{
    QByteArray block = QByteArray(kKeptHeader) + ' ' + QByteArray::number(count) + '\n';
    if (lost)
        block += keptLine(*lost).trimmed();
    // The lost count's text is short and of bounded length; should it ever
    // not fit, the count of the entries still does.
    if (block.size() > kKeptHeaderBlock - 1)
        block = QByteArray(kKeptHeader) + ' ' + QByteArray::number(count) + '\n';
    block += QByteArray(kKeptHeaderBlock - 1 - block.size(), ' ');
    block += '\n';
    return block;
}

bool RecordBook::writeKeptFile(const QString& file, const std::deque<Entry>& entries, QString* why, int* count)
{
    QByteArray lines;
    const Entry* lost = nullptr;
    int written = 0;
    for (const Entry& e : entries) {
        if (e.lost > 0) {
            lost = &e;
            continue;
        }
        lines += keptLine(e);
        ++written;
    }
    const QByteArray bytes = keptHeader(written, lost) + lines;
    if (count)
        *count = written;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *why = QStringLiteral("its folder cannot be made");
        return false;
    }
    // Whole or not at all: a new file, on the disk, renamed over the old.
    const QString part = file + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = out.errorString();
        return false;
    }
    const bool onDisk = out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0;
    *why = out.errorString();
    out.close();
    if (!onDisk || !QFile::exists(part) || std::rename(QFile::encodeName(part).constData(),
                                                        QFile::encodeName(file).constData()) != 0) {
        if (onDisk)
            *why = QStringLiteral("it could not be renamed into place");
        QFile::remove(part);
        return false;
    }
    const int dir = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY);
    if (dir >= 0) {
        ::fsync(dir);  // the rename reaches the disk; a failure here changes nothing already written
        ::close(dir);
    }
    return true;
}

std::deque<RecordBook::Entry> RecordBook::readKeptFile(const QString& file, bool* readable)
{
    std::deque<Entry> entries;
    QFile in(file);
    *readable = in.open(QIODevice::ReadOnly);
    if (!*readable) {
        qCWarning(level_1).noquote() << QStringLiteral("%1: the records kept from the last run cannot be read (%2): "
                                                       "kept as it is")
                                            .arg(file, in.errorString());
        return entries;
    }
    const QList<QByteArray> lines = in.readAll().split('\n');
    const QByteArray header = lines.value(0);
    bool counted = header.startsWith(QByteArray(kKeptHeader) + ' ');
    const int count = counted ? header.mid(int(qstrlen(kKeptHeader)) + 1).toInt(&counted) : -1;
    QStringList unreadable;
    int whole = 0;
    std::optional<Entry> lost;  // the newest count of the lost ones
    for (int i = counted ? 1 : 0; i < lines.size(); ++i) {
        // The header block's padding, or no count of the lost ones yet.
        if (lines.at(i).trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(lines.at(i).trimmed()).object();
        Entry e{o.value(QStringLiteral("time")).toString(), o.value(QStringLiteral("user")).toString(),
                o.value(QStringLiteral("text")).toString(), o.value(QStringLiteral("type")).toString(), true};
        // A file kept before records carried their day has none: such an
        // entry goes into RECORD.db as it did.
        const QString date = o.value(QStringLiteral("date")).toString();
        e.day = QDate::fromString(date, Qt::ISODate);
        const bool isWhole = !e.time.isEmpty() && !e.text.isEmpty() && !e.type.isEmpty()
                             && o.value(QStringLiteral("user")).isString() && (date.isEmpty() || e.day.isValid());
        if (!isWhole) {
            unreadable << QString::fromUtf8(lines.at(i).left(2000));
        } else if (o.value(QStringLiteral("lost")).toInt() > 0) {
            // Taken as an entry of its own; a later count replaces it.
            lost = std::move(e);
        } else {
            entries.push_back(std::move(e));
            ++whole;
        }
    }
    if (lost) {
        // From now on an entry like any other: this run counts its own.
        lost->lost = 0;
        entries.push_back(*lost);
    }
    // Entries are added after the count is written only in a file cut by a
    // power cut: more whole entries than counted lose nothing.
    if (!counted || whole < count || !unreadable.isEmpty()) {
        qCWarning(level_1).noquote()
            << QStringLiteral("%1: the file of records kept from the last run is cut short or damaged: %2 whole "
                              "records taken of %3; the rest are lost")
                   .arg(file)
                   .arg(whole)
                   .arg(counted ? QString::number(count) : QStringLiteral("an unknown number"));
        for (const QString& line : unreadable)
            qCWarning(level_1).noquote() << QStringLiteral("record lost (not readable in %1): %2").arg(file, line);
    }
    return entries;
}

void RecordBook::removeTakenKeptFiles(const QString& except)
{
    if (!m_keptFile.isEmpty() && m_keptFile != except)
        closeKept();
    for (const QString& file : qAsConst(m_keptTaken)) {
        if (file != except && QFile::exists(file) && !QFile::remove(file))
            // Its entries are in RECORD.db: taken again at the next start,
            // they are not written twice.
            qCWarning(level_1).noquote() << QStringLiteral("%1 could not be removed after its records were written")
                                                .arg(file);
    }
    m_keptTaken.clear();
}

int RecordBook::takeKept()
{
    // The entries taken go before any that waits: the next kept file is
    // written whole.
    closeKept();
    std::deque<Entry> taken;
    for (const QString& file : qAsConst(m_keptFiles)) {
        if (!QFileInfo(file).isFile())
            continue;
        bool readable = false;
        std::deque<Entry> entries = readKeptFile(file, &readable);
        if (!readable)
            continue;
        qCWarning(level_1).noquote() << QStringLiteral("%1: %2 records kept from the last run are written to %3 "
                                                       "before any new one")
                                            .arg(file)
                                            .arg(entries.size())
                                            .arg(m_file);
        m_keptTaken << file;
        for (Entry& e : entries)
            taken.push_back(std::move(e));
    }
    if (m_keptTaken.isEmpty())
        return 0;
    // Older than anything that waits now.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        m_pending.push_front(*it);
    pendingChanged();
    m_waiting = true;
    if (!m_retry.isActive())
        m_retry.start();
    writePending();
    return int(taken.size());
}

bool RecordBook::keepAtStop(int busyWaitMs)
{
    m_retry.stop();
    // Whatever is written now is written whole.
    closeKept();
    if (!m_waiting || writePending(busyWaitMs))
        return true;
    const std::deque<Entry> entries = entriesToWrite();
    for (const QString& file : qAsConst(m_keptFiles)) {
        QString why;
        if (!writeKeptFile(file, entries, &why)) {
            qCWarning(level_1).noquote() << QStringLiteral("%1 does not take the records that wait (%2)").arg(file, why);
            continue;
        }
        qCWarning(level_1).noquote()
            << QStringLiteral("%1 did not take %2 waiting records at the end of the program: kept in %3 and written "
                              "at the next start")
                   .arg(m_file)
                   .arg(entries.size())
                   .arg(file);
        removeTakenKeptFiles(file);
        m_pending.clear();
        m_lostCount.store(0);
        m_waiting = false;
        pendingChanged();
        return true;
    }
    qCWarning(level_1).noquote() << QStringLiteral("%1 records are lost at the end of the program: neither %2 nor %3 "
                                                    "took them")
                                         .arg(entries.size())
                                         .arg(m_file, m_keptFiles.isEmpty() ? QStringLiteral("a kept-record file")
                                                                            : m_keptFiles.join(QStringLiteral(", ")));
    for (const Entry& e : entries)
        qCWarning(level_1).noquote() << QStringLiteral("record lost at the end of the program: %1 %2 %3 %4")
                                             .arg(e.time, e.user, e.type, e.text);
    m_pending.clear();
    m_waiting = false;
    pendingChanged();
    return false;
}

bool RecordBook::insert(const QString& text, const QString& type, const QString& user)
{
    const QDateTime made = gettimeofday_date();
    Entry entry{made.time().toString(QStringLiteral("hh.mm.ss.zzz")),
                user.isEmpty() ? QCoreApplication::translate("DiVuVarude", "未登录") : user, text, type};
    entry.day = made.date();
    ZRC_WorkInformation_Manager::getInstance()->set_last_operate(text);
    if (m_waiting) {
        // After the ones that wait, never before them.
        keep(std::move(entry), QString());
        return writePending();
    }
    rotateIfDue();
    std::deque<Entry> one{entry};
    if (fileEarlierDays(one))
        return true;
    QString why = QStringLiteral("it will not open");
    if (open() && writeEntries(forRecordFile(one), &why))
        return true;
    keep(std::move(entry), why);
    return false;
}
