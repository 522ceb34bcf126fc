#pragma once
// The operator and system record: RECORD.db (table "RECORD": recordtime
// "hh.mm.ss.zzz", recordpassword, remarks, recordtype "operate"/"system") in
// the working directory, and one history file per recorded day,
// "<history>/<yyyy-MM-dd>.db", named after the day the file was started
// (settings key "VCamera_Work/CurRecordFile_Time", epoch seconds).
//
// The first entry of a later day moves RECORD.db into the history. A move
// that cannot be a rename (another file system, or a history file of that
// day already there after an interrupted move) appends the rows to the
// history file and empties RECORD.db in one transaction over both files; a
// move that fails keeps every row and the stamp, and is tried again at the
// next entry. The databases keep SQLite's rollback journal (no WAL), so each
// .db file is complete on its own.
//
// Every entry is filed under the day it was made: RECORD.db holds the
// entries of the day it was started, and an entry of an earlier day (one
// that waited across midnight, or was kept from a run of that day) goes
// into that day's history file; where that file cannot be written, or the
// entry is of a later day while the daily move fails, it goes into
// RECORD.db with its date said in its text ("（记于yyyy-MM-dd）…"). The
// table keeps its four columns: the day travels with the waiting entry.
//
// Another writer's hold is waited for, never broken: at start a RECORD.db
// that is busy beyond the wait, or unreadable for a reason other than
// damage, is kept as it is; only a file SQLite itself calls damaged is moved
// aside (with its journal). An entry that cannot be written now waits in
// memory, in order, and the waiting entries are written together, in one
// transaction, as soon as the file takes them (looked at once a second,
// without waiting for the lock, and with every new entry). The waiting
// entries are kept on disk as they wait: the first kept file that takes
// them is written whole and renamed into place once, then each new entry is
// one line appended to it and the count in its header block written in
// place (the header block has a fixed size, so nothing moves); a lost
// entry rewrites only the header block. The hub's thread only writes into
// the page cache: a kill loses nothing written so far, and a helper thread
// syncs the file to the disk after each write, so a power cut loses at most
// the entries of the last moment; a start reads a file cut short as its
// whole entries and names the rest. An entry no kept file takes is named in
// the log. At most
// `pendingLimit` entries wait; the entries beyond are lost, which is said
// once at level_1 and in the run state's warning when the first is lost, and
// counted in RECORD.db when it takes entries again. A day's move never
// renames a file that another writer holds: it renames only while its own
// connection holds the file's exclusive lock, so no writer comes in between.
//
// Threads: the hub's thread only (the connection "dbRecord" belongs to it),
// but for the counts and the copy of the waiting records, which any thread
// may read; the kept file's syncs run on a helper thread of its own.
#include <QDate>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>

class KeptFileSync;

class RecordBook {
public:
    static constexpr int kHistoryKept = 50;
    // Entries kept in memory while RECORD.db cannot take them.
    static constexpr int kPendingLimit = 2000;
    // How long the start waits for another writer's lock.
    static constexpr int kStartBusyWaitMs = 5000;

    // `file`: the record database ("RECORD.db"); `emptyFile`: the empty
    // record that replaces it after a move ("RECORDNULL.db"); `historyDir`:
    // the folder of the daily files.
    RecordBook(const QString& file, const QString& emptyFile, const QString& historyDir,
               int pendingLimit = kPendingLimit);
    ~RecordBook();
    RecordBook(const RecordBook&) = delete;
    RecordBook& operator=(const RecordBook&) = delete;

    // Start-up: opens RECORD.db, waiting at most `busyWaitMs` for another
    // writer. A file SQLite calls damaged, or whose table lacks one of its
    // four columns, is moved aside ("<file>.broken-<time>") and an empty
    // table created; a table that lacks only "recordtype" gains it. A file
    // held by another writer or unreadable otherwise is kept, and entries
    // wait in memory until it takes them. False when no usable record could
    // be opened now (logged).
    bool openAtStart(int busyWaitMs = kStartBusyWaitMs);
    // Keeps the newest kHistoryKept history files (by name); creates the
    // folder when missing.
    void trimHistory();
    // Appends one entry (rotating first when the day changed) and stores the
    // text as the last record text. `user` is the operator on whose behalf it
    // is written; empty: nobody is logged in ("未登录"). False when the entry
    // could not be written now: it then waits in memory (logged).
    bool insert(const QString& text, const QString& type, const QString& user = QString());
    // Writes the waiting entries if RECORD.db takes them now, without
    // waiting for its lock. True when none wait any more.
    bool writePending() { return writePending(0); }
    // Entries waiting in memory; entries lost since the limit was reached
    // (0 again once RECORD.db took the waiting ones). Any thread.
    int pendingCount() const { return m_pendingCount.load(); }
    int lostCount() const { return m_lostCount.load(); }
    // A record that waits for RECORD.db: its day (not valid: RECORD.db's
    // own day), time "hh.mm.ss.zzz", user, text and type.
    struct Waiting {
        QDate day;
        QString time;
        QString user;
        QString text;
        QString type;
    };
    // The records that wait now, oldest first. Any thread.
    QList<Waiting> waiting() const;
    // The kept file that holds every record that waits now; empty when
    // none does (they are in memory only) or none waits. Any thread.
    QString keptIn() const;

    // Where waiting entries are kept until RECORD.db takes them, through any
    // end of the program, the first that takes them; every one is read at
    // the start.
    void setKeptFiles(const QStringList& files) { m_keptFiles = files; }
    // Start-up, after openAtStart: the entries kept from the last run wait
    // before any new one and are written now if RECORD.db takes them. The
    // number of entries taken from the kept files.
    int takeKept();
    // A clean stop: writes the waiting entries, waiting at most `busyWaitMs`
    // for another writer; keeps the rest in a kept file, or says in the log
    // how many were lost and their texts. True when none was lost.
    bool keepAtStop(int busyWaitMs = kStopBusyWaitMs);
    static constexpr int kStopBusyWaitMs = 1000;

    void close();
    bool isOpen() const;

    QString historyFile(const QDate& day) const;
    // The day RECORD.db holds: the day it was started (the work stash's
    // stamp); any thread.
    static QDate fileDay();

    // Called with the record's path right before the daily move renames it
    // (while it holds the file's exclusive lock); for tests.
    void setMoveWatcher(std::function<void(const QString& file)> watcher) { m_moveWatcher = std::move(watcher); }
    // Waits until every write into the kept file so far is on the disk; for
    // tests and benchmarks.
    void syncKept();
    // Whole writes of a kept file so far (a rename into place each); for
    // tests and benchmarks.
    int keptRewrites() const { return m_keptRewrites; }

private:
    struct Entry {
        QString time;
        QString user;
        QString text;
        QString type;
        // Taken from a kept file: not written when its file has it already.
        bool kept = false;
        // The day it was made; not valid: RECORD.db's own day.
        QDate day = QDate();
        // The count of the entries lost (an entry that says so), else 0.
        int lost = 0;
    };

    bool open(int busyWaitMs = -1);
    bool createTable(bool say = true);
    bool hasAllColumns();
    void setAside(const QString& why);
    bool writePending(int busyWaitMs);
    bool writeEntries(const std::deque<Entry>& entries, QString* why);
    static bool insertEntries(QSqlDatabase db, const std::deque<Entry>& entries, QString* why);
    // Writes the entries of days before RECORD.db's into their days'
    // history files and takes them out of `entries`; true when any was.
    bool fileEarlierDays(std::deque<Entry>& entries);
    bool writeIntoHistory(const QDate& day, const std::deque<Entry>& entries, QString* why);
    // `entries` as RECORD.db takes them: another day's say their date.
    std::deque<Entry> forRecordFile(std::deque<Entry> entries) const;
    static QString datedText(const QDate& day, const QString& text);
    // Writes every waiting entry into the first kept file that takes it;
    // where none does, names `newest` in the log.
    void keepOnDisk(const Entry& newest);
    // Adds `newest` (the last waiting entry; none: the count of the lost
    // changed) to the kept file this run wrote, in place; else, or when that
    // fails, keepOnDisk().
    void addToKept(const Entry* newest);
    void closeKept();
    // The waiting entries, with the count of the lost ones as the last.
    std::deque<Entry> entriesToWrite() const;
    // The entry that counts the lost ones.
    Entry lostEntry() const;
    // Writes `entries` to `file` whole (a new file renamed over the old);
    // false with why. `count`: the entries in it, lost count aside.
    static bool writeKeptFile(const QString& file, const std::deque<Entry>& entries, QString* why,
                              int* count = nullptr);
    static QByteArray keptLine(const Entry& e);
    // The header block: the count and the entry that counts the lost ones,
    // always kKeptHeaderBlock bytes.
    static QByteArray keptHeader(int count, const Entry* lost);
    // The entries of a kept file that are whole; the rest named in the log.
    static std::deque<Entry> readKeptFile(const QString& file, bool* readable);
    void removeTakenKeptFiles(const QString& except = QString());
    void keep(Entry entry, const QString& why);
    // After m_pending or the kept file changed: the count and the copy that
    // other threads read.
    void pendingChanged();
    enum class MoveOutcome { Moved, NotMoved, Held };
    // The daily move's rename, done only while this connection holds the
    // file's exclusive lock. Held: another writer has it, nothing moved;
    // NotMoved: not renamed (no file, `dest` exists, another file system).
    MoveOutcome moveUnderLock(const QString& dest);
    bool rotateIfDue();
    // Renames the file to `dest`; the caller holds the lock.
    bool moveInto(const QString& dest);
    bool appendInto(const QString& dest);
    void startEmptyFile();
    void recoverJournal();

    QString m_file;
    QString m_emptyFile;
    QString m_historyDir;
    QString m_connection;

    std::deque<Entry> m_pending;  // in the order they were made
    int m_pendingLimit;
    bool m_waiting = false;       // entries wait until RECORD.db takes them
    QString m_lostFrom;           // time of the first lost entry
    QString m_lostTo;             // time of the last lost entry
    QDate m_lostDay;              // day of the first lost entry
    bool m_moveHeldSaid = false;
    std::function<void(const QString&)> m_moveWatcher;
    std::atomic<int> m_pendingCount{0};
    // What other threads read of the waiting records (pendingChanged).
    mutable QMutex m_waitingMutex;
    QList<Waiting> m_waitingCopy;  // under m_waitingMutex
    QString m_keptInCopy;          // under m_waitingMutex
    std::atomic<int> m_lostCount{0};
    QTimer m_retry;
    QStringList m_keptFiles;
    QStringList m_keptTaken;      // kept files whose entries wait in memory
    bool m_notKeptSaid = false;   // no kept file takes the waiting entries (said)
    std::set<QDate> m_historyRefusedSaid;
    // The kept file this run wrote whole and appends to.
    QString m_keptFile;
    int m_keptFd = -1;
    int m_keptCount = 0;       // entries in it, the lost count aside
    qint64 m_keptSize = 0;     // its whole length
    int m_keptRewrites = 0;
    std::unique_ptr<KeptFileSync> m_keptSync;
};
