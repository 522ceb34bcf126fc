// Reading the operator record: day names that may become file names, pages
// of rows with the type bound as a value, and the time column's two forms.
// Fixtures are written by sqlite3 from SQL text.
#include "httpapi/operaterecordquery.h"
#include "platform/system/dataroot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <limits>

using testsupport::ScratchDir;

namespace {

// 35 "operate" rows at 10:00:00.000 + i s, 5 "system" rows, one time
// without milliseconds.
QString recordFixture(const ScratchDir& dir)
{
    const QString db = dir.file("RECORD.db");
    QString sql = "CREATE TABLE RECORD(recordtime TEXT, recordpassword TEXT, remarks TEXT, recordtype TEXT);\n";
    for (int i = 0; i < 35; ++i)
        sql += QString("INSERT INTO RECORD VALUES('10.00.%1.123','op','o%2','operate');\n")
                   .arg(i, 2, 10, QChar('0'))
                   .arg(i);
    for (int i = 0; i < 5; ++i)
        sql += QString("INSERT INTO RECORD VALUES('11.00.0%1.000','','s%1','system');\n").arg(i);
    sql += "INSERT INTO RECORD VALUES('09.15.02','bob','short','other');\n";
    sql += "INSERT INTO RECORD VALUES('09.15.02.003','bob','long','other');\n";
    EXPECT_EQ(testsupport::sqlite3(db, sql), "");
    return db;
}

// One page of `files`; a failed read fails the test.
QJsonArray page(const QStringList& files, qint64 start, qint64 finish, const QString& type)
{
    QJsonArray rows;
    QString why;
    EXPECT_TRUE(OperateRecordQuery::readPage(files, start, finish, type, &rows, &why)) << why.toStdString();
    return rows;
}

QJsonArray page(const QString& file, qint64 start, qint64 finish, const QString& type)
{
    return page(QStringList{file}, start, finish, type);
}

}  // namespace

TEST(OperateRecordQueryTest, PagesAreNewestFirstWithinTheirBounds)
{
    ScratchDir dir;
    const QString db = recordFixture(dir);
    const struct {
        qint64 start, finish;
        const char* type;
        int rows;
        const char* first;  // remarks of the first row
    } cases[] = {
        {10, 30, "", 20, "o24"},        // the 10 newest skipped
        {0, 5, "operate", 5, "o34"},
        {30, 100, "", 5, "o4"},
        {-5, 3, "", 3, "o34"},          // a negative start reads 0
        {30, 10, "", 0, nullptr},       // finish below start: nothing, never everything
        {0, 10, "system", 5, "s4"},
        {0, 10, "operate' OR '1'='1", 0, nullptr},  // a value, not SQL
        {INT64_C(-9223372036854775807), INT64_C(9223372036854775807), "system", 5, "s4"},
    };
    for (const auto& c : cases) {
        const QJsonArray rows = page(db, c.start, c.finish, c.type);
        EXPECT_EQ(rows.size(), c.rows) << c.start << " " << c.finish << " " << c.type;
        if (c.first && !rows.isEmpty()) {
            EXPECT_EQ(rows.at(0).toArray().at(2).toString(), c.first);
        }
    }
    const QJsonArray first = page(db, 0, 1, "");
    EXPECT_EQ(first.at(0).toArray(), (QJsonArray{"10:00:34", "op", "o34", "operate"}));
    const QJsonArray other = page(db, 0, 5, "other");
    ASSERT_EQ(other.size(), 2);
    EXPECT_EQ(other.at(0).toArray().at(0).toString(), "09:15:02");
    EXPECT_EQ(other.at(1).toArray().at(0).toString(), "09:15:02");
}

TEST(OperateRecordQueryTest, PageBoundsAreCutToTheIntRangeBeforeTheyAreConverted)
{
    const qint64 top = std::numeric_limits<int>::max();
    const qint64 bottom = std::numeric_limits<int>::min();
    const struct {
        QJsonValue value;
        qint64 bound;
    } cases[] = {
        {10, 10},     {-3, -3},         {2.9, 2},       {2147483648.0, top},
        {1e300, top}, {-1e300, bottom}, {"12", 0},      {"NaN", 0},
        {QJsonValue(), 0}, {true, 0},   {QJsonArray{5}, 0}, {QJsonObject{{"a", 5}}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OperateRecordQuery::pageBound(c.value), c.bound)
            << QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString();
    }

    // The widest page the bounds allow reads every row, and no difference of
    // two bounds overflows.
    ScratchDir dir;
    const QString db = recordFixture(dir);
    const qint64 lowest = OperateRecordQuery::pageBound(-1e300);
    const qint64 highest = OperateRecordQuery::pageBound(1e300);
    EXPECT_EQ(page(db, lowest, highest, QString()).size(), 35);
    EXPECT_TRUE(page(db, highest, lowest, QString()).isEmpty());
}

// A file that is there but cannot be read is a failed read naming why,
// never an empty page; each beside a file that reads.
TEST(OperateRecordQueryTest, AFileThatCannotBeReadIsAFailedReadNamingWhy)
{
    ScratchDir dir;
    const QString good = recordFixture(dir);
    const QString junk = dir.write("junk.db", QByteArray(4096, 'x'));
    const QString noTable = dir.file("notable.db");
    ASSERT_EQ(testsupport::sqlite3(noTable, "CREATE TABLE other(a TEXT);"), "");
    const struct {
        const char* name;
        QStringList files;
        const char* why;  // empty: read
    } cases[] = {
        {"control: a record file", {good}, ""},
        {"not a database", {junk}, "junk.db: file is not a database"},
        {"no record table", {noTable}, "notable.db: no such table"},
        {"a second file that is not a database", {good, junk}, "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        QJsonArray rows{1};
        QString why;
        const bool read = OperateRecordQuery::readPage(c.files, 0, 10, "", &rows, &why);
        EXPECT_EQ(read, !*c.why);
        if (*c.why) {
            EXPECT_TRUE(rows.isEmpty());
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
            EXPECT_GE(log.count("[RECORD] not read:"), 1);
        } else {
            EXPECT_EQ(rows.size(), 10);
        }
    }
}

// Held by another writer (BEGIN EXCLUSIVE, kept open): the read waits its
// bound and says so. Control: the same file free.
TEST(OperateRecordQueryTest, AFileHeldByAnotherWriterIsAFailedReadNamingTheHold)
{
    ScratchDir dir;
    const QString db = recordFixture(dir);
    EXPECT_EQ(page(db, 0, 100, "").size(), 35);
    QProcess holder;
    holder.start("sqlite3", {db});
    ASSERT_TRUE(holder.waitForStarted(5000));
    holder.write("BEGIN EXCLUSIVE;\nINSERT INTO RECORD VALUES('12.00.00.000','w','held','operate');\n"
                 "SELECT 'the lock is held';\n");
    QByteArray said;
    for (int i = 0; i < 300 && !said.contains("the lock is held"); ++i) {
        holder.waitForReadyRead(100);
        said += holder.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("the lock is held")) << holder.readAllStandardError().toStdString();
    QJsonArray rows;
    QString why;
    EXPECT_FALSE(OperateRecordQuery::readPage({db}, 0, 100, "", &rows, &why));
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(why, "RECORD.db is held by another program beyond a wait of 2000 ms");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(page(db, 0, 100, "").size(), 35);
}

// RECORD.db and a history file of the same day are read as one record.
TEST(OperateRecordQueryTest, TwoFilesOfOneDayAreReadAsOneRecord)
{
    ScratchDir dir;
    const QString today = recordFixture(dir);
    const QString earlier = dir.file("2026-12-13.db");
    ASSERT_EQ(testsupport::sqlite3(earlier, "CREATE TABLE RECORD(recordtime TEXT, recordpassword TEXT, remarks TEXT, "
                                            "recordtype TEXT);\n"
                                            "INSERT INTO RECORD VALUES('10.00.10.500','op','h1','operate');\n"
                                            "INSERT INTO RECORD VALUES('23.00.00.000','op','h2','operate');\n"),
              "");
    const QJsonArray rows = page(QStringList{today, earlier}, 0, 3, "");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).toArray().at(2).toString(), "h2");
    EXPECT_EQ(rows.at(1).toArray().at(2).toString(), "o34");
    EXPECT_EQ(page(QStringList{today, earlier}, 0, 100, "").size(), 37);
    const QJsonArray around = page(QStringList{today, earlier}, 25, 28, "");
    ASSERT_EQ(around.size(), 3);
    // h2, o34 .. o11, then h1 (10:00:10.500) before o10 (10:00:10.123).
    EXPECT_EQ(around.at(0).toArray().at(2).toString(), "h1");
    EXPECT_EQ(around.at(1).toArray().at(2).toString(), "o10");
    EXPECT_EQ(around.at(2).toArray().at(2).toString(), "o9");
}

TEST(OperateRecordQueryTest, OnlyARealDayBecomesAFileName)
{
    ScratchDir dir;
    platform::DataRoot::setRoot(dir.path());
    const QString today = "2026-12-11";
    EXPECT_EQ(OperateRecordQuery::recordFile(today, today), "./RECORD.db");
    // RECORD.db still holds the day before: today has no file yet.
    EXPECT_EQ(OperateRecordQuery::recordFile("2026-12-10", "2026-12-10"), "./RECORD.db");
    EXPECT_EQ(OperateRecordQuery::recordFile(today, "2026-12-10"),
              platform::DataRoot::path("/userdata/record_history/2026-12-11.db"));
    EXPECT_EQ(OperateRecordQuery::recordFile("2024-05-01", today),
              platform::DataRoot::path("/userdata/record_history/2024-05-01.db"));
    testsupport::LogCapture log;
    for (const char* bad : {"", "../../etc/passwd", "2024-05-01/../../x", "2024-13-01", "2024-02-30", "2024-5-1",
                            "2024-05-01.db", "/2024-05-01", "2024-05-01\n", "２０２４-05-01"}) {
        EXPECT_EQ(OperateRecordQuery::recordFile(QString::fromUtf8(bad), today), "") << bad;
    }
    EXPECT_GE(log.count("[RECORD] not a record day"), 9);
}

TEST(OperateRecordQueryTest, DaysListTodayThenHistoryNewestFirst)
{
    ScratchDir dir;
    platform::DataRoot::setRoot(dir.path());
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-11"), QStringList{"2026-12-11"});
    dir.write("userdata/record_history/2024-05-01.db", "x");
    dir.write("userdata/record_history/2024-05-03.db", "x");
    dir.write("userdata/record_history/notes.txt", "x");
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-11"), (QStringList{"2026-12-11", "2024-05-03", "2024-05-01"}));
    // After midnight, before the first record of the new day moves
    // RECORD.db: the day it holds is listed after today.
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-11", "2026-12-10"),
              (QStringList{"2026-12-11", "2026-12-10", "2024-05-03", "2024-05-01"}));
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-11", "2026-12-11"),
              (QStringList{"2026-12-11", "2024-05-03", "2024-05-01"}));
    // A day with a history file and RECORD.db both (the clock was a day
    // ahead, then set back): named once, in its first place.
    dir.write("userdata/record_history/2026-12-11.db", "x");
    dir.write("userdata/record_history/2026-12-12.db", "x");
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-11", "2026-12-11"),
              (QStringList{"2026-12-11", "2026-12-12", "2024-05-03", "2024-05-01"}));
    EXPECT_EQ(OperateRecordQuery::recordDays("2026-12-12", "2026-12-11"),
              (QStringList{"2026-12-12", "2026-12-11", "2024-05-03", "2024-05-01"}));
}

TEST(OperateRecordQueryTest, ADayIsReadFromEveryFileThatHoldsIt)
{
    ScratchDir dir;
    platform::DataRoot::setRoot(dir.path());
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString history = platform::DataRoot::path("/userdata/record_history/2026-12-11.db");
    EXPECT_EQ(OperateRecordQuery::dayFiles("2026-12-11", "2026-12-11"), QStringList());
    dir.write("RECORD.db", "x");
    EXPECT_EQ(OperateRecordQuery::dayFiles("2026-12-11", "2026-12-11"), QStringList{"./RECORD.db"});
    dir.write("userdata/record_history/2026-12-11.db", "x");
    EXPECT_EQ(OperateRecordQuery::dayFiles("2026-12-11", "2026-12-11"), (QStringList{"./RECORD.db", history}));
    EXPECT_EQ(OperateRecordQuery::dayFiles("2026-12-11", "2026-12-12"), QStringList{history});
    EXPECT_EQ(OperateRecordQuery::dayFiles("2026-12-10", "2026-12-12"), QStringList());
    QDir::setCurrent(before);
}
