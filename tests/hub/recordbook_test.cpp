// The operator and system record: what one entry looks like in RECORD.db
// (read with the sqlite3 tool), the daily move into the history with its
// failure cases, the start-up checks of the file and the history trim.
#include "hub/hubtestbench.h"
#include "hub/recordbook.h"
#include "foundation/publictools.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTime>

using hubtest::WorkDir;
using hubtest::sqlite3;

namespace {

const char kStamp[] = "VCamera_Work/CurRecordFile_Time";
const char kSchema[] =
    "CREATE TABLE RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), remarks VARCHAR(1024), recordtype TEXT);";

// A working directory with its own work stash and a record book on it.
class RecordBench {
public:
    RecordBench()
    {
        WorkStashManager_Config config;
        config.workspace_dir = wd.file("workspace/");
        config.temp_dir = wd.file("tmp/");
        WorkStashManager::getInstance(config);
        ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) { w.user_id.clear(); });
    }
    std::unique_ptr<RecordBook> open()
    {
        auto book = std::make_unique<RecordBook>(wd.file("RECORD.db"), wd.file("RECORDNULL.db"), history());
        book->openAtStart();
        return book;
    }
    QString history() const { return wd.file("history"); }
    QString rows(const QString& db) const { return sqlite3(db, "select remarks from RECORD order by rowid;"); }
    // Moves the start of the current record file `days` back.
    QDate startDaysAgo(int days)
    {
        const QDateTime start = QDateTime::currentDateTime().addDays(-days);
        WorkStashManager::getInstance()->setValue(kStamp, start.toSecsSinceEpoch());
        return start.date();
    }
    qint64 stamp() const { return WorkStashManager::getInstance()->value(kStamp).toLongLong(); }

    WorkDir wd;
};

}  // namespace

TEST(RecordBookTest, AnEntryHasItsTimeUserTextAndType)
{
    RecordBench bench;
    auto book = bench.open();
    ASSERT_TRUE(book->insert("Ejector pulse when NG in prod, don't' alarm", "operate"));
    ASSERT_TRUE(book->insert("重启", "system", "op7"));
    book->close();

    const QString db = bench.wd.file("RECORD.db");
    EXPECT_EQ(sqlite3(db, ".schema RECORD"), kSchema);
    const QStringList rows = sqlite3(db, "select * from RECORD order by rowid;").split('\n');
    ASSERT_EQ(rows.size(), 2);
    const QRegularExpression time(R"(^\d\d\.\d\d\.\d\d\.\d{3}\|)");
    EXPECT_TRUE(time.match(rows[0]).hasMatch()) << rows[0].toStdString();
    EXPECT_EQ(rows[0].section('|', 1), "未登录|Ejector pulse when NG in prod, don't' alarm|operate");
    EXPECT_EQ(rows[1].section('|', 1), "op7|重启|system");
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_last_operate(), "重启");
}

TEST(RecordBookTest, TheFirstEntryOfANewDayMovesTheFileToTheHistory)
{
    struct Case {
        const char* name;
        bool historyExists;  // left by a move that was cut short
        QString expectedHistory;
    };
    const Case cases[] = {
        {"plain move", false, "yesterday 1\nyesterday 2"},
        {"history file already there", true, "earlier\nyesterday 1\nyesterday 2"},
    };
    for (const Case& c : cases) {
        RecordBench bench;
        const QDate started = bench.startDaysAgo(0);
        auto book = bench.open();
        ASSERT_TRUE(book->insert("yesterday 1", "operate"));
        ASSERT_TRUE(book->insert("yesterday 2", "operate"));
        const QDate day = bench.startDaysAgo(1);
        ASSERT_NE(day, started);
        const QString hist = book->historyFile(day);
        if (c.historyExists) {
            hubtest::buildFromSql(hist, "RECORDNULL.sql");
            sqlite3(hist, "insert into RECORD values ('00.00.00.000', 'x', 'earlier', 'system');");
        }
        ASSERT_TRUE(book->insert("today 1", "operate"));
        const qint64 stampAfterMove = bench.stamp();
        ASSERT_TRUE(book->insert("today 2", "operate"));
        book->close();

        EXPECT_EQ(QFileInfo(hist).fileName(), day.toString("yyyy-MM-dd") + ".db") << c.name;
        EXPECT_EQ(bench.rows(hist), c.expectedHistory) << c.name;
        EXPECT_EQ(bench.rows(bench.wd.file("RECORD.db")), "today 1\ntoday 2") << c.name;
        EXPECT_EQ(sqlite3(hist, "pragma integrity_check;"), "ok") << c.name;
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(stampAfterMove).date(), QDate::currentDate()) << c.name;
        EXPECT_EQ(bench.stamp(), stampAfterMove) << c.name << ": the second entry does not move";
        EXPECT_EQ(QDir(bench.history()).entryList({"*.db"}, QDir::Files).size(), 1) << c.name;
    }
}

// The daily move renames RECORD.db only while it holds the file's
// exclusive lock: at the rename another writer cannot begin a write (it
// would write into a file on its way to the history, or between the look
// and the rename). While another writer holds the file, nothing moves.
TEST(RecordBookTest, TheDailyMoveRenamesOnlyWhileItHoldsTheLock)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    auto book = bench.open();
    ASSERT_TRUE(book->insert("yesterday", "operate"));
    const QDate day = bench.startDaysAgo(1);

    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "another writer");
    other.setDatabaseName(db);
    other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
    ASSERT_TRUE(other.open());
    // Held by the other writer first: the move waits, the entry is written.
    {
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
    }
    int renames = 0;
    book->setMoveWatcher([&](const QString&) { ++renames; });
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(book->insert("held", "operate"));
        EXPECT_TRUE(log.reachesLogFiles("is held by another writer; the move is tried again"));
    }
    EXPECT_EQ(renames, 0);
    {
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("ROLLBACK"));
    }

    // Free: at the rename the other writer is refused.
    QStringList seen;
    book->setMoveWatcher([&](const QString& file) {
        ++renames;
        QSqlQuery q(other);
        const bool began = q.exec("BEGIN IMMEDIATE");
        if (began)
            q.exec("ROLLBACK");
        seen << QStringLiteral("%1 %2").arg(QFileInfo(file).fileName(), began ? "writable" : "locked");
    });
    ASSERT_TRUE(book->insert("today", "operate"));
    EXPECT_EQ(seen, QStringList{"RECORD.db locked"});
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("another writer");
    ASSERT_TRUE(book->writePending());
    book->close();
    EXPECT_EQ(bench.rows(book->historyFile(day)), "yesterday");
    EXPECT_EQ(bench.rows(db), "held\ntoday");
    EXPECT_EQ(sqlite3(book->historyFile(day), "pragma integrity_check;"), "ok");
}

TEST(RecordBookTest, AFailedMoveKeepsEveryEntryAndIsTriedAgain)
{
    RecordBench bench;
    auto book = bench.open();
    ASSERT_TRUE(book->insert("before", "operate"));
    const QDate day = bench.startDaysAgo(1);
    const qint64 stamp = bench.stamp();
    const QString hist = book->historyFile(day);
    QDir().mkpath(hist + "/blocked");  // a folder where the history file should go
    {
        testsupport::LogCapture log;
        ASSERT_TRUE(book->insert("during", "operate"));
        EXPECT_TRUE(log.anyContains("could not be moved"));
    }
    EXPECT_EQ(bench.stamp(), stamp);
    // Kept in the day before's file, it says its own day.
    const QString during = QString::fromUtf8("（记于%1）during").arg(day.addDays(1).toString(Qt::ISODate));
    EXPECT_EQ(bench.rows(bench.wd.file("RECORD.db")), "before\n" + during);

    QDir(hist).removeRecursively();
    ASSERT_TRUE(book->insert("after", "operate"));
    book->close();
    EXPECT_EQ(bench.rows(hist), "before\n" + during);
    EXPECT_EQ(bench.rows(bench.wd.file("RECORD.db")), "after");
}

TEST(RecordBookTest, StartUpRepairsOrSetsAsideTheRecordFile)
{
    struct Case {
        const char* name;
        QString setup;   // SQL run on RECORD.db before the start ("" = no file, "garbage" = not a database)
        QString rowsAfter;
        bool setAside;
    };
    const Case cases[] = {
        {"no file", "", "", false},
        {"without remarks",
         "create table RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), recordtype TEXT);"
         "insert into RECORD values ('a', 'b', 'c');",
         "", true},
        {"without recordtype",
         "create table RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), remarks VARCHAR(1024));"
         "insert into RECORD values ('a', 'b', 'kept');",
         "kept", false},
        {"no table", "create table other (x);", "", false},
        {"not a database", "garbage", "", true},
    };
    for (const Case& c : cases) {
        RecordBench bench;
        const QString db = bench.wd.file("RECORD.db");
        if (c.setup == "garbage")
            bench.wd.dir().write("RECORD.db", QByteArray(4096, 'x'));
        else if (!c.setup.isEmpty())
            sqlite3(db, c.setup);
        testsupport::LogCapture log;
        auto book = bench.open();
        EXPECT_TRUE(book->isOpen()) << c.name;
        book->close();
        EXPECT_EQ(bench.rows(db), c.rowsAfter) << c.name;
        EXPECT_EQ(sqlite3(db, ".schema RECORD"), kSchema) << c.name;
        const QStringList aside = QDir(bench.wd.path()).entryList({"RECORD.db.broken-*"}, QDir::Files);
        EXPECT_EQ(aside.size(), c.setAside ? 1 : 0) << c.name;
        EXPECT_EQ(log.anyContains("moved aside"), c.setAside) << c.name;
    }
}

TEST(RecordBookTest, StartUpKeepsTheNewestFiftyHistoryFiles)
{
    RecordBench bench;
    const QDate first(2024, 1, 1);
    for (QDate d = first; d <= QDate(2024, 2, 29); d = d.addDays(1))
        bench.wd.dir().write("history/" + d.toString("yyyy-MM-dd") + ".db", "");
    bench.wd.dir().write("history/notes.txt", "");
    auto book = bench.open();
    book->trimHistory();
    const QStringList left = QDir(bench.history()).entryList({"*.db"}, QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), RecordBook::kHistoryKept);
    EXPECT_EQ(left.first(), "2024-01-11.db");
    EXPECT_EQ(left.last(), "2024-02-29.db");
    EXPECT_TRUE(QFile::exists(bench.history() + "/notes.txt"));
}

// Another program holds RECORD.db in a write transaction while the program
// starts and writes: the file is kept as it is (never renamed under the
// holder), the entries wait in memory in order, and once it is free they
// are written after the holder's own rows. Beyond the limit entries are
// lost: said once, in the log files and the run state's warning, and
// counted in RECORD.db when it takes entries again.
TEST(RecordBookTest, EntriesWaitInOrderWhileAnotherWriterHoldsTheFile)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, QString(kSchema) + "insert into RECORD values ('08.00.00.000', 'op', 'old 1', 'operate');"
                                   "insert into RECORD values ('08.00.00.001', 'op', 'old 2', 'operate');");
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
    {
        other.setDatabaseName(db);
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(q.exec("insert into RECORD values ('08.30.00.000', 'other', 'the holder', 'system')"));
    }
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) {
        w.warn_tip = 0;
        w.warn_tips = 0;
    });
    // A standing warning was there before: the records lost do not hide it.
    ZRC_WorkInformation_Manager::getInstance()->raiseWarning(ZRC_WarnTip_TemplateLost, "template lost (test)");
    testsupport::LogCapture log;
    auto book = std::make_unique<RecordBook>(db, bench.wd.file("RECORDNULL.db"), bench.history(), 3);
    EXPECT_FALSE(book->openAtStart(200));
    EXPECT_TRUE(log.reachesLogFiles("is held by another writer beyond 200 ms"));
    for (const char* text : {"a", "b", "c", "d", "e"})
        EXPECT_FALSE(book->insert(text, "system"));
    EXPECT_EQ(book->pendingCount(), 3);
    EXPECT_EQ(book->lostCount(), 2);
    EXPECT_TRUE(log.reachesLogFiles("3 records wait in memory, the limit"));
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_working_info().warn_tip, int(ZRC_WarnTip_RecordsLost));
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_working_info().tipsInForce(),
              (QList<int>{ZRC_WarnTip_RecordsLost, ZRC_WarnTip_TemplateLost}));
    EXPECT_EQ(QDir(bench.wd.path()).entryList({"RECORD.db.*"}, QDir::Files), QStringList{}) << "nothing moved aside";
    EXPECT_FALSE(book->writePending()) << "still held";

    {
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("COMMIT"));
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("holder");
    // Offered again once a second, without an entry asking.
    QElapsedTimer waited;
    waited.start();
    while (book->pendingCount() > 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(book->pendingCount(), 0);
    EXPECT_EQ(book->lostCount(), 0);
    EXPECT_TRUE(log.reachesLogFiles("takes records again: 3 records"));
    book->close();
    const QStringList rows = bench.rows(db).split('\n');
    ASSERT_EQ(rows.size(), 7) << bench.rows(db).toStdString();
    EXPECT_EQ(rows.mid(0, 6).join('\n'), "old 1\nold 2\nthe holder\na\nb\nc");
    EXPECT_TRUE(rows.at(6).startsWith("2条记录因RECORD.db无法写入而丢失")) << rows.at(6).toStdString();
    EXPECT_TRUE(book->insert("after", "operate"));
}

namespace {

// Another connection holding RECORD.db's exclusive lock (the program's
// record cannot take entries) while it lives.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const QString& db)
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(db);
        held = other.open() && QSqlQuery(other).exec("BEGIN EXCLUSIVE");
    }
    ~ExclusiveHolder()
    {
        {
            QSqlDatabase other = QSqlDatabase::database("holder", false);
            QSqlQuery(other).exec("ROLLBACK");
            other.close();
        }
        QSqlDatabase::removeDatabase("holder");
    }
    bool held = false;
};

QString hhmmsszzz() { return QTime::currentTime().toString("hh.mm.ss.zzz"); }

QByteArray fileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// At a stop, entries RECORD.db does not take are kept in the first kept
// file that takes them (a folder that cannot be made is passed over) and
// written at the next start before anything new, each with the time it was
// made. A kept file taken again (its removal failed, say) writes nothing
// twice, while a new entry with the same text is written as usual.
TEST(RecordBookTest, EntriesWaitingAtAStopAreWrittenOnceAtTheNextStart)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, QString(kSchema) + "insert into RECORD values ('08.00.00.000', 'op', 'old', 'operate');");
    // A file where the first place's folder should be: it cannot be made.
    writeBytes(bench.wd.file("blocked"), "not a folder");
    const QStringList places{bench.wd.file("blocked/record-waiting"), bench.wd.file("run/record-waiting")};
    testsupport::LogCapture log;
    const QString from = hhmmsszzz();
    {
        ExclusiveHolder holder(db);
        ASSERT_TRUE(holder.held);
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles(places);
        EXPECT_FALSE(book.openAtStart(100));
        EXPECT_EQ(book.takeKept(), 0);
        for (const char* text : {"stop", "start", "resample"})
            EXPECT_FALSE(book.insert(text, "operate", "u7"));
        EXPECT_TRUE(book.keepAtStop(100));
        EXPECT_EQ(book.pendingCount(), 0);
    }
    const QString to = hhmmsszzz();
    EXPECT_TRUE(log.reachesLogFiles(places.at(0) + " does not take the records that wait")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.reachesLogFiles("did not take 3 waiting records at the end of the program: kept in " + places.at(1)));
    ASSERT_TRUE(QFile::exists(places.at(1)));
    const QByteArray kept = fileBytes(places.at(1));
    EXPECT_EQ(bench.rows(db), "old") << "nothing written while the lock was held";

    const QString rowsWithTimes = "select recordtime || ' ' || recordpassword || ' ' || remarks || ' ' || recordtype "
                                  "from RECORD order by rowid;";
    auto book = std::make_unique<RecordBook>(db, bench.wd.file("RECORDNULL.db"), bench.history());
    book->setKeptFiles(places);
    EXPECT_TRUE(book->openAtStart(100));
    EXPECT_EQ(book->takeKept(), 3);
    EXPECT_EQ(book->pendingCount(), 0);
    EXPECT_TRUE(book->insert("new", "system"));
    EXPECT_FALSE(QFile::exists(places.at(1))) << "removed once written";
    book.reset();
    const QStringList rows = sqlite3(db, rowsWithTimes).split('\n');
    ASSERT_EQ(rows.size(), 5) << rows.join('\n').toStdString();
    EXPECT_EQ(rows.at(0), "08.00.00.000 op old operate");
    for (int i = 0; i < 3; ++i) {
        const QString time = rows.at(i + 1).section(' ', 0, 0);
        EXPECT_TRUE(time >= from && time <= to) << "made between " << from.toStdString() << " and "
                                                << to.toStdString() << ": " << rows.at(i + 1).toStdString();
        EXPECT_EQ(rows.at(i + 1).section(' ', 1), QString("u7 %1 operate").arg(QStringList{"stop", "start", "resample"}[i]));
    }
    EXPECT_TRUE(rows.at(4).endsWith(" new system"));

    // The same kept file once more: nothing is written twice.
    writeBytes(places.at(1), kept);
    book = std::make_unique<RecordBook>(db, bench.wd.file("RECORDNULL.db"), bench.history());
    book->setKeptFiles(places);
    EXPECT_TRUE(book->openAtStart(100));
    EXPECT_EQ(book->takeKept(), 3);
    EXPECT_TRUE(book->insert("stop", "operate", "u7"));
    book.reset();
    const QStringList again = sqlite3(db, rowsWithTimes).split('\n');
    ASSERT_EQ(again.size(), 6) << again.join('\n').toStdString();
    EXPECT_EQ(again.mid(0, 5), rows);
    EXPECT_TRUE(again.at(5).endsWith(" u7 stop operate"));
    EXPECT_FALSE(QFile::exists(places.at(1)));
}

// Where no kept file takes them, the log files name how many entries were
// lost at the stop and each one's text.
TEST(RecordBookTest, EntriesNoFileTakesAtAStopAreNamedInTheLog)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, kSchema);
    writeBytes(bench.wd.file("blocked"), "not a folder");
    ExclusiveHolder holder(db);
    ASSERT_TRUE(holder.held);
    testsupport::LogCapture log;
    {
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles({bench.wd.file("blocked/record-waiting"), bench.wd.file("blocked/run/record-waiting")});
        EXPECT_FALSE(book.openAtStart(100));
        for (const char* text : {"stop", "manual catch"})
            book.insert(text, "operate");
        EXPECT_FALSE(book.keepAtStop(100));
    }
    EXPECT_TRUE(log.reachesLogFiles("2 records are lost at the end of the program")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("record lost at the end of the program: "), 2);
    EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("未登录 operate manual catch")));
    EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("未登录 operate stop")));
}

// A kept file cut short or damaged: its whole entries are written, the
// rest named in the log files; nothing else is written and nothing fails.
TEST(RecordBookTest, AKeptFileCutShortOrDamagedGivesItsWholeEntries)
{
    const QByteArray a = R"({"time":"07.00.00.001","user":"op","text":"a","type":"operate"})";
    const QByteArray b = R"({"time":"07.00.00.002","user":"op","text":"b","type":"system"})";
    struct Case {
        const char* name;
        QByteArray bytes;
        QString rows;      // written, in order
        const char* said;  // in the log files; empty: nothing said
    } cases[] = {
        {"whole", "orvale waiting records 2\n" + a + "\n" + b + "\n", "a\nb", ""},
        {"cut in its last entry", "orvale waiting records 2\n" + a + "\n" + b.left(30), "a",
         "1 whole records taken of 2; the rest are lost"},
        {"cut after an entry", "orvale waiting records 2\n" + a + "\n", "a", "1 whole records taken of 2"},
        {"a damaged line", "orvale waiting records 2\n" + a + "\n\x01\xff garbage\n", "a",
         "record lost (not readable in"},
        {"an entry without its text", "orvale waiting records 1\n" + QByteArray(R"({"time":"07.00.00.003","user":"op","type":"system"})") + "\n", "",
         "0 whole records taken of 1"},
        {"no header", a + "\n", "a", "of an unknown number"},
        {"empty", "", "", "0 whole records taken of an unknown number"},
        {"binary", QByteArray("\x00\x01\x02\xfe\xff", 5), "", "0 whole records taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBench bench;
        const QString db = bench.wd.file("RECORD.db");
        sqlite3(db, kSchema);
        const QString kept = bench.wd.file("run/record-waiting");
        writeBytes(kept, c.bytes);
        testsupport::LogCapture log;
        {
            RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
            book.setKeptFiles({kept});
            EXPECT_TRUE(book.openAtStart(100));
            book.takeKept();
            EXPECT_EQ(book.pendingCount(), 0);
        }
        EXPECT_EQ(bench.rows(db), c.rows);
        if (*c.said)
            EXPECT_TRUE(log.reachesLogFiles(c.said)) << log.lines().join('\n').toStdString();
        else
            EXPECT_FALSE(log.reachesLogFiles("the rest are lost")) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(kept));
    }
}

namespace {

// The wall clock of the record book set to `at` until the end of the scope.
class ClockAt {
public:
    explicit ClockAt(const QDateTime& at) { set(at); }
    ~ClockAt() { setWallClockOffsetForTest(0); }
    void set(const QDateTime& at) { setWallClockOffsetForTest(at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()); }
};

QString rowsOf(const QString& db)
{
    return QFile::exists(db) ? sqlite3(db, "select recordtime || ' ' || remarks from RECORD order by rowid;") : QString();
}

}  // namespace

// Entries made at 23:58 that wait for RECORD.db across midnight, in one run
// or kept through a restart, go into their own day's history file with
// their times, and the next day's RECORD.db has none of them. Control: the
// day does not change.
TEST(RecordBookTest, WaitingEntriesAreFiledUnderTheDayTheyWereMade)
{
    const QDate day(2026, 12, 20);
    struct Case {
        const char* name;
        bool restart;     // kept at a stop, taken by the next start
        QDateTime after;  // the clock when RECORD.db takes them
    } cases[] = {
        {"control: the same day, restarted", true, QDateTime(day, QTime(23, 59, 0))},
        {"across midnight, restarted", true, QDateTime(day.addDays(1), QTime(0, 0, 5))},
        {"across midnight in one run", false, QDateTime(day.addDays(1), QTime(0, 0, 5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBench bench;
        const QString db = bench.wd.file("RECORD.db");
        const QStringList places{bench.wd.file("run/record-waiting")};
        ClockAt clock(QDateTime(day, QTime(23, 58, 0)));
        WorkStashManager::getInstance()->setValue(kStamp, QDateTime(day, QTime(8, 0)).toSecsSinceEpoch());
        sqlite3(db, QString(kSchema) + "insert into RECORD values ('08.00.00.000', 'op', 'morning', 'operate');");
        auto book = std::make_unique<RecordBook>(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book->setKeptFiles(places);
        {
            ExclusiveHolder holder(db);
            ASSERT_TRUE(holder.held);
            EXPECT_FALSE(book->openAtStart(100));
            for (const char* text : {"stop", "start"})
                EXPECT_FALSE(book->insert(text, "operate"));
            if (c.restart) {
                EXPECT_TRUE(book->keepAtStop(100));
                book.reset();
            }
            clock.set(c.after);
            if (book) {
                EXPECT_FALSE(book->writePending()) << "still held";
            }
        }
        if (!book) {
            book = std::make_unique<RecordBook>(db, bench.wd.file("RECORDNULL.db"), bench.history());
            book->setKeptFiles(places);
            EXPECT_TRUE(book->openAtStart(100));
            EXPECT_EQ(book->takeKept(), 2);
        } else {
            EXPECT_TRUE(book->writePending());
        }
        EXPECT_TRUE(book->insert("next", "system"));
        book.reset();

        const QString ofTheDay = c.after.date() == day ? db : bench.history() + "/2026-12-20.db";
        const QStringList rows = rowsOf(ofTheDay).split('\n');
        ASSERT_EQ(rows.size(), c.after.date() == day ? 4 : 3) << rows.join('\n').toStdString();
        EXPECT_EQ(rows.at(0), "08.00.00.000 morning");
        for (int i = 1; i < 3; ++i) {
            EXPECT_TRUE(rows.at(i).startsWith("23.58.")) << rows.at(i).toStdString();
            EXPECT_EQ(rows.at(i).section(' ', 1), i == 1 ? "stop" : "start");
        }
        if (c.after.date() != day) {
            const QStringList next = rowsOf(db).split('\n');
            ASSERT_EQ(next.size(), 1) << next.join('\n').toStdString();
            EXPECT_TRUE(next.at(0).startsWith("00.00.")) << next.at(0).toStdString();
            EXPECT_TRUE(next.at(0).endsWith(" next"));
        }
        EXPECT_FALSE(QFile::exists(places.at(0)));
    }
}

// An entry kept from an earlier day goes into that day's history file,
// beside what the file holds; where that file cannot be written it goes
// into RECORD.db with its own date in the text, and the log says why. A kept
// file from before entries carried their day goes into RECORD.db as it is.
TEST(RecordBookTest, AnEntryWhoseDaysFileCannotBeWrittenSaysItsDate)
{
    const QString earlier = QDate::currentDate().addDays(-2).toString(Qt::ISODate);
    const QByteArray dated = R"({"date":")" + earlier.toUtf8()
                             + R"(","time":"23.59.00.001","user":"op","text":"stop","type":"operate"})";
    const QByteArray undated = R"({"time":"23.59.00.002","user":"op","text":"start","type":"operate"})";
    struct Case {
        const char* name;
        bool blocked;  // the day's history file cannot be written
        QString inRecord;
        QString inHistory;
    } cases[] = {
        {"the day's file takes it", false, "23.59.00.002 start\nnow", "07.00.00.000 before\n23.59.00.001 stop"},
        {"the day's file is refused", true,
         QString::fromUtf8("23.59.00.001 （记于%1）stop\n23.59.00.002 start\nnow").arg(earlier), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBench bench;
        const QString db = bench.wd.file("RECORD.db");
        sqlite3(db, kSchema);
        const QString dayFile = bench.history() + "/" + earlier + ".db";
        QDir().mkpath(bench.history());
        if (c.blocked) {
            ASSERT_TRUE(QDir().mkpath(dayFile + "/x"));  // a folder where the file goes
        } else {
            sqlite3(dayFile, QString(kSchema) + "insert into RECORD values ('07.00.00.000', 'op', 'before', 'operate');");
        }
        const QString kept = bench.wd.file("run/record-waiting");
        writeBytes(kept, "orvale waiting records 2\n" + dated + "\n" + undated + "\n");
        testsupport::LogCapture log;
        {
            RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
            book.setKeptFiles({kept});
            EXPECT_TRUE(book.openAtStart(100));
            EXPECT_EQ(book.takeKept(), 2);
            EXPECT_EQ(book.pendingCount(), 0);
            EXPECT_TRUE(book.insert("now", "system"));
        }
        QStringList rows = rowsOf(db).split('\n');
        rows.last() = rows.last().section(' ', 1);
        EXPECT_EQ(rows.join('\n'), c.inRecord);
        if (c.blocked)
            EXPECT_TRUE(log.reachesLogFiles(dayFile + " does not take the records of its day")) << log.lines().join('\n').toStdString();
        else
            EXPECT_EQ(rowsOf(dayFile), c.inHistory);
        EXPECT_FALSE(QFile::exists(kept));
    }
}

// While RECORD.db takes nothing, every waiting entry is on disk as soon as
// it waits: the kept file a kill leaves behind gives them all, once each,
// at the next start. Where no kept file takes them, the log names each.
TEST(RecordBookTest, EntriesAreKeptOnDiskAsTheyWait)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, kSchema);
    const QString kept = bench.wd.file("run/record-waiting");
    const QString afterKill = bench.wd.file("after-kill");
    testsupport::LogCapture log;
    {
        ExclusiveHolder holder(db);
        ASSERT_TRUE(holder.held);
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles({bench.wd.file("blocked/record-waiting"), kept});
        writeBytes(bench.wd.file("blocked"), "not a folder");
        EXPECT_FALSE(book.openAtStart(100));
        const QStringList texts{"stop", "start", "manual catch"};
        for (int i = 0; i < texts.size(); ++i) {
            EXPECT_FALSE(book.insert(texts.at(i), "operate"));
            const QByteArray bytes = fileBytes(kept);
            EXPECT_TRUE(bytes.startsWith("orvale waiting records " + QByteArray::number(i + 1) + "\n"))
                << bytes.constData();
            EXPECT_TRUE(bytes.contains("\"text\":\"" + texts.at(i).toUtf8() + "\"")) << bytes.constData();
        }
        // What other threads read: every waiting entry, and the file that keeps them.
        EXPECT_EQ(book.keptIn(), kept);
        const auto waitingTexts = [&book] {
            QStringList out;
            for (const RecordBook::Waiting& w : book.waiting())
                out << w.text + "|" + w.type + "|" + w.day.toString(Qt::ISODate);
            return out;
        };
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        EXPECT_EQ(waitingTexts(), (QStringList{"stop|operate|" + today, "start|operate|" + today,
                                               "manual catch|operate|" + today}));
        // What a kill leaves: the file as it is now.
        ASSERT_TRUE(QFile::copy(kept, afterKill));
        // Nowhere to keep them: each new one is named.
        QDir(bench.wd.file("run")).removeRecursively();
        writeBytes(bench.wd.file("run"), "not a folder");
        EXPECT_FALSE(book.insert("lost at a kill", "operate"));
        EXPECT_TRUE(log.reachesLogFiles("cannot be kept on disk")) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("record not kept on disk: %1 ").arg(
                        QDate::currentDate().toString(Qt::ISODate))));
        EXPECT_TRUE(log.reachesLogFiles(QString::fromUtf8("未登录 operate lost at a kill")));
        EXPECT_EQ(log.count("record not kept on disk: "), 1);
        // The newest is in memory only: no file keeps all that wait.
        EXPECT_EQ(book.keptIn(), QString());
        EXPECT_EQ(book.waiting().size(), 4);
        EXPECT_EQ(book.pendingCount(), 4);
        book.keepAtStop(0);
        EXPECT_EQ(book.waiting().size(), 0);
    }
    QFile::remove(bench.wd.file("run"));
    writeBytes(kept, fileBytes(afterKill));
    RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
    book.setKeptFiles({kept});
    EXPECT_TRUE(book.openAtStart(100));
    EXPECT_EQ(book.takeKept(), 3);
    EXPECT_EQ(bench.rows(db), "stop\nstart\nmanual catch");
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(book.waiting().size(), 0);
    EXPECT_EQ(book.keptIn(), QString());
}

// While RECORD.db takes nothing, the kept file is written whole once; each
// later entry is one line added to it and its count written in place, and a
// lost entry writes only the count of the lost ones. What a kill leaves at
// any moment (the file as it is then) gives every entry made so far, once
// each, and the count of the lost ones.
TEST(RecordBookTest, WaitingEntriesAreAddedToTheKeptFileWithoutRewritingIt)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, kSchema);
    const QString kept = bench.wd.file("run/record-waiting");
    const QStringList texts{"a", "b", "c", "d", "e", "f"};  // the limit is 4: e and f are lost
    QList<QByteArray> afterEach;
    {
        ExclusiveHolder holder(db);
        ASSERT_TRUE(holder.held);
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history(), 4);
        book.setKeptFiles({kept});
        EXPECT_FALSE(book.openAtStart(100));
        qint64 size = 0;
        for (int i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts.at(i).toStdString());
            EXPECT_FALSE(book.insert(texts.at(i), "operate"));
            EXPECT_EQ(book.keptRewrites(), 1) << "written whole once, at the first entry";
            const QByteArray bytes = fileBytes(kept);
            EXPECT_TRUE(bytes.startsWith("orvale waiting records " + QByteArray::number(std::min(i + 1, 4)) + "\n"))
                << bytes.constData();
            if (i > 0 && i < 4) {
                EXPECT_GT(bytes.size(), size) << "one line more";
            }
            if (i >= 4) {
                EXPECT_EQ(bytes.size(), size) << "a lost entry adds no line";
            }
            size = bytes.size();
            afterEach << bytes;
        }
        EXPECT_EQ(book.lostCount(), 2);
        book.syncKept();
        book.keepAtStop(0);
    }
    for (int i = 0; i < afterEach.size(); ++i) {
        SCOPED_TRACE("killed after " + texts.at(i).toStdString());
        testsupport::LogCapture log;
        sqlite3(db, "delete from RECORD;");
        writeBytes(kept, afterEach.at(i));
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles({kept});
        EXPECT_TRUE(book.openAtStart(100));
        const int waited = std::min(i + 1, 4);
        const int lost = i + 1 - waited;
        EXPECT_EQ(book.takeKept(), waited + (lost > 0 ? 1 : 0));
        const QStringList rows = bench.rows(db).split('\n');
        EXPECT_EQ(rows.mid(0, waited), texts.mid(0, waited));
        if (lost > 0) {
            ASSERT_EQ(rows.size(), waited + 1);
            EXPECT_TRUE(rows.last().startsWith(QString::number(lost) + "条记录因RECORD.db无法写入而丢失"))
                << rows.last().toStdString();
        } else {
            EXPECT_EQ(rows.size(), waited);
        }
        EXPECT_FALSE(log.reachesLogFiles("the rest are lost")) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(kept));
    }
}

// A kept file whose added lines were cut (a power cut before the disk had
// them all): its whole entries are written, the rest named as lost; the
// header count says how many there were.
TEST(RecordBookTest, AKeptFileCutInItsAddedLinesGivesItsWholeEntries)
{
    RecordBench bench;
    const QString db = bench.wd.file("RECORD.db");
    sqlite3(db, kSchema);
    const QString kept = bench.wd.file("run/record-waiting");
    QByteArray full;
    {
        ExclusiveHolder holder(db);
        ASSERT_TRUE(holder.held);
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles({kept});
        EXPECT_FALSE(book.openAtStart(100));
        for (const char* text : {"a", "b", "c"})
            EXPECT_FALSE(book.insert(text, "operate"));
        full = fileBytes(kept);
        book.keepAtStop(0);
    }
    ASSERT_TRUE(full.startsWith("orvale waiting records 3\n"));
    ASSERT_TRUE(full.endsWith("\n"));
    const int lastLine = full.lastIndexOf('\n', full.size() - 2) + 1;
    const struct {
        const char* name;
        QByteArray bytes;
        const char* rows;
        const char* said;  // empty: nothing said
    } cases[] = {
        {"control: whole", full, "a\nb\nc", ""},
        {"cut in its last line", full.left(lastLine + 20), "a\nb", "2 whole records taken of 3"},
        {"its last line gone", full.left(lastLine), "a\nb", "2 whole records taken of 3"},
        {"cut in the header block", full.left(40), "", "0 whole records taken of 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        sqlite3(db, "delete from RECORD;");
        writeBytes(kept, c.bytes);
        RecordBook book(db, bench.wd.file("RECORDNULL.db"), bench.history());
        book.setKeptFiles({kept});
        EXPECT_TRUE(book.openAtStart(100));
        book.takeKept();
        EXPECT_EQ(bench.rows(db), c.rows);
        if (*c.said)
            EXPECT_TRUE(log.reachesLogFiles(c.said)) << log.lines().join('\n').toStdString();
        else
            EXPECT_FALSE(log.reachesLogFiles("the rest are lost")) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(kept));
    }
}
