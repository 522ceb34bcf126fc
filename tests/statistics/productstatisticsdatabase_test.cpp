// ResStatistics.db through the sqlite3 tool: schema, counter rows, hour rows,
// history readers, a failing counter update, a lock held by another program
// and a writer killed at random moments.
#include "statistics/productstatisticsdatabase.h"
#include "statistics/statisticstestbench.h"
#include "foundation/logmanager.h"
#include "platform/system/dataroot.h"
#include "support/logcapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

#include <glog/logging.h>

#include <atomic>
#include <csignal>
#include <sys/types.h>

using namespace statstest;

namespace {

// Environment variable through which the kill test passes its scratch directory to the process it
// starts. Without it DISABLED_WriterProcess skips itself, so running the disabled tests by hand
// does not enter its endless loop.
const char* const kWriterEnv = "ORVALE_STATS_WRITER_DIR";

// An hour record whose counts derive from `ok`, so a test can tell from the stored row which save
// it came from. The write to every_detect[0] is unchecked and relies on reset() having left at
// least one entry there.
stru_StatisticsInfo hourRecord(const QString& key, const QString& project, int ok)
{
    stru_StatisticsInfo r;
    r.reset(key, 2, 2, project);
    r.detect_ok = ok;
    r.detect_ok_detail = {ok, ok};
    r.every_detect[0].detect_ok = ok;
    r.runtime = 3;
    return r;
}

// Running counters to save beside the hour records. The runtime of 7 differs from the 3 in
// hourRecord, so a counter row cannot be mistaken for a value taken from the hour row.
StatisticsLive liveCounts(int ok)
{
    StatisticsLive l;
    l.detect_ok = ok;
    l.detect_ok_detail = {ok, 0};
    l.starttime = "2024-05-01 09:00:00";
    l.runtime = 7;
    return l;
}

// The same hour records of two projects in the 10 o'clock row, the counter
// defaults of a first start.
const char* const kFixture = R"SQL(
CREATE TABLE resstatistics (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE statisticsparam (name TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO resstatistics VALUES ('2024-05-01 10', '{"data":[
 {"detect_ok":4,"detect_ng":1,"detect_ok_detail":[4,3],"detect_ng_detail":[0,1],"every_detect":[
   {"detect_index":1,"detect_index_ok":4,"detect_index_ng":1,"detect_index_ok_detail":[4,3],"detect_index_ng_detail":[0,1]}],
  "runtime":20,"stoptime":1,"alarmtime":0,"closetime":0,"projectname":"alpha"},
 {"detect_ok":9,"detect_ng":0,"every_detect":[],"runtime":2,"projectname":"beta"}]}');
INSERT INTO resstatistics VALUES ('2024-05-01 11', '{"data":[{"detect_ok":6,"runtime":60,"projectname":"alpha"}]}');
INSERT INTO resstatistics VALUES ('2024-05-01 13', '{"data":[{"detect_ok":2,"runtime":5,"projectname":"alpha"}]}');
INSERT INTO resstatistics VALUES ('2024-05-02 08', '{"data":[{"detect_ok":1,"runtime":1,"projectname":"beta"}]}');
INSERT INTO statisticsparam VALUES ('detect_ok', 0), ('detect_ng', 0), ('starttime', '2024-05-01 09:12'),
 ('runtime', 0), ('stoptime', 0), ('alarmtime', 0), ('closetime', 0),
 ('detect_ok_detail', '{
}'), ('detect_ng_detail', '{
}');
)SQL";

// A local time in May 2024, the month of the fixture rows.
QDateTime at(int day, int h, int m) { return QDateTime(QDate(2024, 5, day), QTime(h, m)); }

// The kill test starts its writer by the name "DatabaseTest.DISABLED_WriterProcess", so renaming
// this class means changing that string too.
class DatabaseTest : public StatisticsFixture {};

TEST_F(DatabaseTest, InitCreatesTablesAndNineDefaultRowsOnce)
{
    TestClock clock;
    // The seconds are set so that the starttime row below shows them dropped: 09:12:33 is stored
    // as 09:12.
    clock.set(9, 12, 33);
    ProductstatisticsDatabase db;
    ASSERT_TRUE(db.init());
    // The tool prints the CREATE statements as they were entered, so this pins their exact text as
    // well as the columns.
    EXPECT_EQ(sqlite(".schema"),
              "CREATE TABLE resstatistics (name TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
              "CREATE TABLE statisticsparam (name TEXT PRIMARY KEY, value TEXT NOT NULL);");
    EXPECT_EQ(sqlite("select name || '=' || value from statisticsparam order by name"),
              "alarmtime=0\nclosetime=0\ndetect_ng=0\ndetect_ng_detail={\n}\ndetect_ok=0\ndetect_ok_detail={\n}\n"
              "runtime=0\nstarttime=2024-05-01 09:12\nstoptime=0");
    // A value no default has: if the second init() wrote the defaults again, the 41 would be back
    // at 0.
    sqlite("update statisticsparam set value = 41 where name = 'detect_ok'");
    ASSERT_TRUE(db.init());
    EXPECT_EQ(sqlite("select count(*) from statisticsparam"), "9");
    EXPECT_EQ(ProductstatisticsDatabase::loadParam("statisticsparam", "detect_ok").toInt(), 41);
}

TEST_F(DatabaseTest, SaveWritesTheIndentedRowOfEveryProjectAndTheCounters)
{
    // Creates the tables on the test's thread first, so the writer thread starts on a finished
    // schema.
    ProductstatisticsDatabase probe;
    ASSERT_TRUE(probe.init());
    WriterThread w;
    ProductstatisticsDatabase::HourRecords records{{"alpha", hourRecord("2024-05-01 10", "alpha", 5)},
                                                   {"beta", hourRecord("2024-05-01 10", "beta", 8)}};
    // Set on the thread that emits committed() and read on the test's thread, hence atomic.
    std::atomic<QThread*> writtenOn{nullptr};
    // The direct connection runs the lambda on whichever thread emits. A queued one would run on
    // the thread w.db lives in, wherever the write took place, and would prove nothing.
    QObject::connect(&w.db, &ProductstatisticsDatabase::committed, &w.db,
                     [&writtenOn] { writtenOn = QThread::currentThread(); }, Qt::DirectConnection);
    w.db.slotSaveRecord("2024-05-01 10", records, liveCounts(13));
    ASSERT_TRUE(w.settled());
    // A separate wait, because the save being settled does not by itself show that the signal's
    // handler has run.
    ASSERT_TRUE(waitFor([&writtenOn] { return writtenOn.load() != nullptr; }));
    EXPECT_EQ(writtenOn.load(), &w.thread) << "written on the caller's thread";
    const QString row = sqlite("select value from resstatistics where name = '2024-05-01 10'");
    EXPECT_TRUE(row.startsWith("{\n    \"data\": [\n")) << row.toStdString();
    const QJsonArray data = QJsonDocument::fromJson(row.toUtf8()).object().value("data").toArray();
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data[0].toObject().value("projectname").toString(), "alpha");
    EXPECT_EQ(data[1].toObject().value("detect_ok").toInt(), 8);
    // The 13 is the figure given to liveCounts, stored as passed; it matches the 5 and 8 of the
    // two projects just as a real total would.
    EXPECT_EQ(sqlite("select value from statisticsparam where name = 'detect_ok'"), "13");
    EXPECT_EQ(sqlite("select value from statisticsparam where name = 'detect_ok_detail'"), "[\n    13,\n    0\n]");
    // WAL mode is recorded in the database file, so the tool's own new connection reports what the
    // writer set.
    EXPECT_EQ(sqlite("pragma journal_mode"), "wal");
    EXPECT_EQ(sqlite("pragma integrity_check"), "ok");
}

TEST_F(DatabaseTest, FixtureRowsLoadPerProjectAndAsHistory)
{
    TestClock clock;
    // Makes 2 May, 09 o'clock the current hour, half gone. The last case below depends on it.
    clock.now = at(2, 9, 30);
    sqlite(kFixture);
    ProductstatisticsDatabase::HourRecords held;
    // The time within the hour does not matter: 10:30:00 finds the row named "2024-05-01 10".
    ProductstatisticsDatabase::loadCount("2024-05-01 10:30:00", held);
    ASSERT_EQ(held.keys(), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(held["alpha"].every_detect.size(), 1);
    EXPECT_EQ(held["alpha"].detect_ng_detail, (QList<qint32>{0, 1}));
    // Worked out on loading, not read: 60 minutes less 20 running, 1 stopped and 0 in alarm give
    // 39, although the row stores 0.
    EXPECT_EQ(held["alpha"].closetime, 39);
    EXPECT_EQ(held["beta"].detect_ok, 9);
    const QVariantMap params = ProductstatisticsDatabase::loadParams("statisticsparam");
    EXPECT_EQ(params.value("starttime").toString(), "2024-05-01 09:12");
    EXPECT_EQ(params.value("detect_ok_detail").toString(), "{\n}");

    // Expected close times are what is left of each hour: 60-20-1 = 39 at 10, 60-60 = 0 at 11, and
    // 60-5 = 55 at 13. An hour with no row, or with rows of other projects alone, gives a filler
    // with no counts and 60 closed. A start after the end still yields the start hour. The current
    // hour has had 30 minutes so far, so its filler is closed for 30, not 60.
    struct Case {
        const char* name;
        QDateTime start, end;
        const char* project;
        QStringList keys;
        QList<qint64> ok, close;
    } cases[] = {
        {"hours with fillers", at(1, 10, 20), at(1, 13, 5), "alpha",
         {"2024-05-01 10", "2024-05-01 11", "2024-05-01 12", "2024-05-01 13"}, {4, 6, 0, 2}, {39, 0, 60, 55}},
        {"start after end", at(1, 12, 0), at(1, 11, 0), "alpha", {"2024-05-01 12"}, {0}, {60}},
        {"another project's row", at(2, 8, 0), at(2, 8, 59), "alpha", {"2024-05-02 08"}, {0}, {60}},
        {"the current hour", at(2, 9, 0), at(2, 9, 0), "alpha", {"2024-05-02 09"}, {0}, {30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVector<stru_StatisticsInfo> list = ProductstatisticsDatabase::loadCount(c.start, c.end, c.project);
        QStringList keys;
        QList<qint64> ok, close;
        for (const stru_StatisticsInfo& r : list) {
            keys << r.hourKey;
            ok << r.detect_ok;
            close << r.closetime;
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(close, c.close);
    }

    QJsonObject days;
    // Whole days count, whatever the time of the start: 15:20 lies after all three alpha rows of 1
    // May, yet 4+6+2 = 12 is expected. 2 May holds just a beta row and 3 May none, so both give 0.
    ProductstatisticsDatabase::loadDayCount(at(1, 15, 20), QDateTime(QDate(2024, 5, 3), QTime(9, 0)), days, "alpha");
    EXPECT_EQ(days.value("detect_ok").toArray(), (QJsonArray{12, 0, 0}));
    QJsonObject sum;
    // The same range summed into one-element arrays: 4+6+0+2 = 12 good and 20+60+0+5 = 85 minutes
    // running.
    ProductstatisticsDatabase::loadCount(at(1, 10, 0), at(1, 13, 0), sum, "alpha");
    EXPECT_EQ(sum.value("detect_ok").toArray(), QJsonArray{12});
    EXPECT_EQ(sum.value("runtime").toArray(), QJsonArray{85});
}

TEST_F(DatabaseTest, RepeatedLocalHourGivesOneEntry)
{
    // Set before the local times below are built. In this zone the clocks went back from 03:00 to
    // 02:00 on 27 October 2024, so 01:00 to 04:00 passes through the hour 02 twice. Stepping by
    // elapsed hours would list that key two times.
    setZone("Europe/Berlin");
    TestClock clock;
    // Days after the range, so none of its hours is the current one.
    clock.now = QDateTime(QDate(2024, 11, 1), QTime(0, 0));
    ProductstatisticsDatabase db;
    ASSERT_TRUE(db.init());
    const QDateTime start(QDate(2024, 10, 27), QTime(1, 0)), end(QDate(2024, 10, 27), QTime(4, 0));
    QStringList keys;
    for (const stru_StatisticsInfo& r : ProductstatisticsDatabase::loadCount(start, end, "p"))
        keys << r.hourKey;
    EXPECT_EQ(keys, (QStringList{"2024-10-27 01", "2024-10-27 02", "2024-10-27 03", "2024-10-27 04"}));
}

TEST_F(DatabaseTest, EmptyNameIsAnsweredWithoutOpeningTheFile)
{
    EXPECT_FALSE(ProductstatisticsDatabase::loadParam("statisticsparam", "").isValid());
    // SQLite normally creates a missing file when it opens it, so a file here would show that the
    // lookup had gone as far as the database.
    EXPECT_FALSE(QFile::exists(ProductstatisticsDatabase::fileName()));
}

TEST_F(DatabaseTest, FailingCounterUpdateKeepsTheHourRowAndNoCounter)
{
    ProductstatisticsDatabase probe;
    ASSERT_TRUE(probe.init());
    // Refuses the runtime row alone. The update of detect_ok would succeed by itself, so finding
    // it still at 0 below shows that the counters are saved together or not at all.
    sqlite("CREATE TRIGGER refuse BEFORE UPDATE ON statisticsparam WHEN NEW.name = 'runtime' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    testsupport::LogCapture log;
    WriterThread w;
    // A short interval, so that the retry after the trigger is dropped comes within the wait.
    w.db.setRetryInterval(20);
    w.db.slotSaveRecord("2024-05-01 10", {{"p", hourRecord("2024-05-01 10", "p", 5)}}, liveCounts(5));
    ASSERT_TRUE(waitFor([] { return sqlite("select count(*) from resstatistics") == "1"; }));
    EXPECT_EQ(sqlite("select value from statisticsparam where name in ('detect_ok', 'runtime') order by name"), "0\n0");
    EXPECT_TRUE(log.anyContains("refused by test"));
    // The save does not count as committed while its counters are missing, even though its hour
    // row is already in the file.
    EXPECT_LT(w.db.committedSaves(), w.db.submittedSaves());

    // No new save is submitted from here on: the 5 and 7 can come only from the writer retrying
    // the one it kept.
    sqlite("DROP TRIGGER refuse");
    ASSERT_TRUE(w.settled());
    EXPECT_EQ(sqlite("select value from statisticsparam where name in ('detect_ok', 'runtime') order by name"), "5\n7");
}

// Holds BEGIN EXCLUSIVE on the file from the sqlite3 tool until released.
class ForeignLock {
public:
    // Returns once the tool has answered the SELECT, which it reads after the BEGIN, or after
    // about 5 s without an answer. In that case held() is false and the test must stop.
    ForeignLock()
    {
        m_tool.start(QStringLiteral("sqlite3"), {ProductstatisticsDatabase::fileName()});
        m_tool.waitForStarted(5000);
        m_tool.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray out;
        QDeadlineTimer deadline(5000);
        // Output may arrive in pieces, so it is gathered in `out` and searched as a whole.
        while (!out.contains("held") && !deadline.hasExpired()) {
            m_tool.waitForReadyRead(100);
            out += m_tool.readAllStandardOutput();
        }
        m_held = out.contains("held");
    }
    bool held() const { return m_held; }
    // Waits for the tool to exit, so the lock is gone on return. If a test ends early without
    // calling this, the QProcess destructor kills the tool and the lock goes with it.
    void release()
    {
        m_tool.write("COMMIT;\n.quit\n");
        m_tool.closeWriteChannel();
        m_tool.waitForFinished(60000);
    }

private:
    QProcess m_tool;
    bool m_held = false;
};

TEST_F(DatabaseTest, SavesWaitOutAForeignLockWithoutHoldingTheCaller)
{
    // The tables must exist before the lock is taken, since creating them needs a write too.
    ProductstatisticsDatabase probe;
    ASSERT_TRUE(probe.init());
    WriterThread w;
    w.db.setRetryInterval(20);
    ForeignLock lock;
    ASSERT_TRUE(lock.held());
    QElapsedTimer caller;
    caller.start();
    qint64 slowest = 0;
    for (int n = 1; n <= 200; ++n) {
        QElapsedTimer one;
        one.start();
        w.db.slotSaveRecord("2024-05-01 10", {{"p", hourRecord("2024-05-01 10", "p", n)}}, liveCounts(n));
        // The slowest call is kept, not the average, in which one blocked call among 200 would
        // disappear.
        slowest = std::max(slowest, one.nsecsElapsed());
    }
    // 50 ms in nanoseconds.
    EXPECT_LT(slowest, 50 * 1000 * 1000) << "a save waited on the locked file";
    // Gives the writer time to run into the lock before the counts are checked.
    QThread::msleep(300);
    EXPECT_EQ(w.db.committedSaves(), 0u);
    // The unsaved hour can still be asked for in memory, so nothing is lost to a reader while the
    // file is locked.
    EXPECT_TRUE(w.db.pendingHour("2024-05-01 10").has_value());
    lock.release();
    ASSERT_TRUE(w.settled());
    // The last save must win. Whether the 199 before it were written or merged is left open.
    EXPECT_EQ(sqlite("select value from statisticsparam where name = 'detect_ok'"), "200");
    const QJsonArray data = QJsonDocument::fromJson(
        sqlite("select value from resstatistics").toUtf8()).object().value("data").toArray();
    EXPECT_EQ(data[0].toObject().value("detect_ok").toInt(), 200);
}

TEST_F(DatabaseTest, WarningOfAFailedSaveReachesTheLogFiles)
{
    ProductstatisticsDatabase probe;
    ASSERT_TRUE(probe.init());
    LogManager_Config config;
    config.app_path = QCoreApplication::applicationFilePath();
    config.glog_dir = "/userdata/log/";
    config.stdlog_dir = "/userdata/log_stdout/";
    config.log_to_stderr = false;
    LogManager::getInstance(config);
    LogManager::setLogInfoLevel({"level_1"});  // as the work stash may leave it
    // Has no WHEN, so it refuses an update of any counter.
    sqlite("CREATE TRIGGER refuse BEFORE UPDATE ON statisticsparam BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    WriterThread w;
    // A long interval, so the test rests on the warning of the first failure and not on a series
    // of retries.
    w.db.setRetryInterval(60000);
    w.db.slotSaveParams(liveCounts(1));
    bool found = false;
    waitFor([&] {
        // glog buffers its files, so without a flush on each try the line could stay in memory and
        // never be found.
        google::FlushLogFiles(google::GLOG_INFO);
        const QString dir = platform::DataRoot::path(config.glog_dir);
        for (const QString& f : QDir(dir).entryList({"LOG_*.log"}, QDir::Files)) {
            QFile file(dir + "/" + f);
            file.open(QIODevice::ReadOnly);
            // Keeps an earlier hit, so a later file without the text does not clear it.
            found = found || file.readAll().contains("disk says no");
        }
        return found;
    });
    EXPECT_TRUE(found);
}

// Run by the kill test as a separate process: saves rising counts and
// prints each count the file holds for sure.
TEST_F(DatabaseTest, DISABLED_WriterProcess)
{
    const QString dir = qEnvironmentVariable(kWriterEnv);
    if (dir.isEmpty())
        GTEST_SKIP();
    // Works in the parent's scratch directory, so both processes use the same database file.
    testsupport::WorkingDir there(dir);
    WriterThread w;
    w.db.setCheckpointInterval(50);
    int printed = 0;
    // Has no exit: the parent's SIGKILL ends it.
    for (int n = 1;; ++n) {
        // q is twice p, and p equals the counter. The parent can therefore tell whether all three
        // numbers come from the same save.
        ProductstatisticsDatabase::HourRecords records{{"p", hourRecord("2024-05-01 10", "p", n)},
                                                       {"q", hourRecord("2024-05-01 10", "q", 2 * n)}};
        w.db.slotSaveRecord("2024-05-01 10", records, liveCounts(n));
        // Saves are numbered from 1 in step with `n`, so a count of k committed saves means the
        // file holds the counter k or a later one. Several may commit between two looks; just the
        // newest is printed.
        const quint64 committed = w.db.committedSaves();
        if (int(committed) > printed) {
            printed = int(committed);
            printf("commit %d\n", printed);
            // Output to a pipe is buffered in blocks, so without the flush the parent would not
            // see the line in time.
            fflush(stdout);
        }
        // A pause of 0 to 299 microseconds varies what the writer is doing when the kill comes.
        QThread::usleep(QRandomGenerator::global()->bounded(300));
    }
}

TEST_F(DatabaseTest, KilledWriterLeavesOneWholeSaveAndNoPrintedCommitLost)
{
    ProductstatisticsDatabase probe;
    ASSERT_TRUE(probe.init());
    // A fixed seed gives the same six delays in each run; where in a save the kill lands still
    // varies.
    QRandomGenerator rng(1414);
    for (int round = 0; round < 6; ++round) {
        // 30 to 149 ms, counted from the first printed commit and not from the start of the
        // process, so a slow start cannot use up the time and at least one commit is known.
        const int killAfterMs = 30 + int(rng.bounded(120));
        SCOPED_TRACE(killAfterMs);
        QProcess writer;
        ASSERT_TRUE(startSelf(writer, "DatabaseTest.DISABLED_WriterProcess", kWriterEnv, scratch.path()));
        int lastPrinted = 0;
        QElapsedTimer since;
        bool started = false;
        while (!started || since.elapsed() < killAfterMs) {
            ASSERT_TRUE(writer.waitForReadyRead(5000)) << "writer ended early";
            // Takes complete lines only, so a number that has arrived in part is not read as a
            // smaller one.
            while (writer.canReadLine()) {
                const QByteArray line = writer.readLine().trimmed();
                if (line.startsWith("commit ")) {
                    lastPrinted = line.mid(7).toInt();
                    if (!started)
                        since.start();
                    started = true;
                }
            }
        }
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The writer must be gone before the file is examined, and its remaining output is
        // complete only then.
        writer.waitForFinished(-1);
        // Lines already written by the writer before it died count too.
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            if (line.startsWith("commit "))
                lastPrinted = line.mid(7).toInt();
        }

        EXPECT_EQ(sqlite("pragma integrity_check"), "ok");
        const int counter = sqlite("select value from statisticsparam where name = 'detect_ok'").toInt();
        const QJsonArray data = QJsonDocument::fromJson(
            sqlite("select value from resstatistics where name = '2024-05-01 10'").toUtf8()).object().value("data").toArray();
        // Stops here if a project is missing, as the checks below index both entries.
        ASSERT_EQ(data.size(), 2);
        // With a counter of 57 the row must hold 57 for p and 114 for q; other numbers would mean
        // that the kill had split a save.
        EXPECT_EQ(data[0].toObject().value("detect_ok").toInt(), counter) << "hour row and counters from two saves";
        EXPECT_EQ(data[1].toObject().value("detect_ok").toInt(), 2 * counter);
        // Greater is allowed: the writer may die after a commit and before printing it.
        EXPECT_GE(counter, lastPrinted) << "a printed commit was lost";
    }
}

}  // namespace
