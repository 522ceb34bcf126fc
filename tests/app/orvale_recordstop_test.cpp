// The records that wait in memory for RECORD.db at a clean stop, read from
// the real program: with RECORD.db held by another writer (it takes no
// record), four operator actions answered code 0, then SIGTERM, the writer
// gone and a start: the four records are in RECORD.db once each with the
// times they were made; where the program had nowhere to keep them, its log
// files say how many were lost and their texts. Control: RECORD.db takes
// them at once.
#include "taughtcamera.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTime>

using namespace taughtcamera;

namespace {

struct StopCase {
    const char* name;
    bool held;     // RECORD.db takes no record until the program ends
    bool nowhere;  // no place takes the waiting records at the stop
};

const StopCase kCases[] = {
    {"control: RECORD.db takes every record", false, false},
    {"RECORD.db held: kept and written at the next start", true, false},
    {"RECORD.db held and nowhere to keep them: named in the log", true, true},
};

QString now() { return QTime::currentTime().toString("hh.mm.ss.zzz"); }

}  // namespace

TEST(OperatorRecords, RecordsWaitingAtAStopAreWrittenAtTheNextStartOrNamedAsLost)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString db = c.appDir() + "/RECORD.db";
    // Where the program keeps waiting records from a stop to the next start.
    const QString keptOnData = c.root.path() + "/userdata/record-waiting";
    const QString runFolder = c.root.path() + "/run/orvale";

    for (const StopCase& k : kCases) {
        SCOPED_TRACE(k.name);
        // The times below are times of day: a case that runs across midnight
        // (when the day's records move to its history file) proves nothing.
        const QDate day = QDate::currentDate();
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        const int rowid = sqlite3(db, "select ifnull(max(rowid), 0) from RECORD;").toInt();
        // Counted in the whole log: a restart starts new log files.
        const int waitsBefore = int(c.log().count("cannot be written now"));
        const int startsBefore = c.started();
        const int preparedBefore = int(c.log().count("prepared again from its templates"));
        DatabaseHolder holder;
        if (k.held) {
            const QString why = holder.hold(db, "RECORD", "'00.00.00.000', 'holder', 'held by another writer', 'system'");
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        }
        if (k.nowhere) {
            // A folder where the kept file goes, a file where the runtime
            // folder goes: neither takes a file.
            ASSERT_TRUE(QDir().mkpath(keptOnData));
            QDir().mkpath(c.root.path() + "/run");
            QFile blocker(runFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }

        // The four actions, each answered code 0, and when each was asked.
        struct Action {
            const char* route;
            QJsonObject body;
            const char* record;
        } actions[] = {
            {"/dide/action/setstatus", {{"status", "stop"}}, "手动设置停止检测"},
            {"/dide/action/setstatus", {{"status", "start"}}, "手动设置开始检测"},
            {"/dide/action/resample", {}, "重新取样: 相机1"},
            {"/dide/action/manual_catch", {{"detect_index", 1}}, "手动抓拍: "},
        };
        QStringList asked;
        for (const Action& a : actions) {
            asked << now();
            const QJsonObject answer = c.post(a.route, a.body);
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << a.route << " " << compact(answer).toStdString();
        }
        // The sample is taken: the manual catch's cycle has run.
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 6; }, 30000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        if (k.held) {
            ASSERT_TRUE(spinUntil([&] { return c.log().count("cannot be written now") > waitsBefore; }, 60000))
                << "the records wait in memory\n" << c.tail();
        }
        // The sample's work has ended (the step is prepared from its new
        // template) and nothing holds the machine: the start after the stop
        // finds nothing held.
        ASSERT_TRUE(spinUntil([&] { return c.log().count("prepared again from its templates") > preparedBefore; }, 30000))
            << c.tail();
        ASSERT_TRUE(spinUntil([&] { return !c.moduleHolds() && !c.runState().value("sys_stop").toBool(true); }, 30000))
            << c.outputWords().join(' ').toStdString() << "\n" << compact(c.runState()).toStdString();
        const QString stopped = now();

        // SIGTERM while the other writer still holds RECORD.db; nothing here
        // reads RECORD.db meanwhile (a read would wait for the lock while the
        // IO module simulator goes unanswered). Then the writer ends and the
        // program starts again; this start's own record is written after
        // the kept ones.
        ::kill(pid_t(c.run->process().processId()), SIGTERM);
        ASSERT_TRUE(c.run->process().waitForFinished(30000)) << "the program did not end";
        holder.release();
        const QString why = c.launch(startsBefore);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        // What the cases before this one said differs from what this one
        // says (only the held cases keep or lose records, once each).
        const QByteArray logged = c.run->logText();
        const QStringList lostLines =
            QString::fromUtf8(logged).split('\n').filter("record lost at the end of the program: ");

        const QString rows = sqlite3(
            db, QStringLiteral("select recordtime || ' ' || remarks from RECORD where rowid > %1 order by rowid;").arg(rowid));
        if (QDate::currentDate() != day)
            GTEST_SKIP() << "the day changed while the case ran";
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(actions[i].record);
            const QString text = QString::fromUtf8(actions[i].record);
            const QStringList found = rows.split('\n').filter(" " + text);
            QString time;
            if (k.nowhere) {
                EXPECT_EQ(found, QStringList()) << rows.toStdString();
                // "<time> <user> operate <text>"
                const QStringList named = lostLines.filter(" operate " + text);
                ASSERT_EQ(named.size(), 1) << logged.toStdString();
                // Named already while it waited: a kill would have lost it.
                EXPECT_FALSE(QString::fromUtf8(logged).split('\n').filter("record not kept on disk: ").filter(
                                 " operate " + text).isEmpty())
                    << logged.toStdString();
                time = named.first().section("record lost at the end of the program: ", 1).section(' ', 0, 0);
            } else {
                ASSERT_EQ(found.size(), 1) << "once: " << rows.toStdString();
                time = found.first().section(' ', 0, 0);
            }
            EXPECT_TRUE(time >= asked.at(i) && time <= stopped)
                << "made at " << time.toStdString() << ", asked at " << asked.at(i).toStdString() << ", stopped at "
                << stopped.toStdString();
        }
        if (k.nowhere) {
            const QRegularExpression lost("(\\d+) records are lost at the end of the program");
            const QRegularExpressionMatch m = lost.match(QString::fromUtf8(logged));
            ASSERT_TRUE(m.hasMatch()) << logged.toStdString();
            EXPECT_GE(m.captured(1).toInt(), 4);
            EXPECT_EQ(lostLines.size(), m.captured(1).toInt());
            QDir(keptOnData).removeRecursively();
            QFile::remove(runFolder);
        } else if (k.held) {
            EXPECT_TRUE(logged.contains("waiting records at the end of the program: kept in " + keptOnData.toUtf8()))
                << logged.toStdString();
            EXPECT_TRUE(logged.contains("records kept from the last run are written to RECORD.db"))
                << logged.toStdString();
            EXPECT_FALSE(QFile::exists(keptOnData)) << "removed once written";
        } else {
            EXPECT_FALSE(logged.contains("waiting records at the end of the program")) << logged.toStdString();
        }
        EXPECT_FALSE(rows.contains("held by another writer"));
    }
}

namespace {

// Operator actions whose records wait while another writer holds RECORD.db.
const char* const kStopRecord = "手动设置停止检测";
const char* const kStartRecord = "手动设置开始检测";

// Stops and starts work `times` times; the times each was asked at, in
// order (stop, start, stop, ...). Empty when one was not answered code 0.
QStringList stopAndStart(TaughtCamera& c, int times)
{
    QStringList asked;
    for (int i = 0; i < times * 2; ++i) {
        asked << now();
        const QJsonObject answer = c.post("/dide/action/setstatus", {{"status", i % 2 == 0 ? "stop" : "start"}});
        if (answer.value("code").toInt(-1) != 0) {
            ADD_FAILURE() << compact(answer).toStdString();
            return {};
        }
    }
    return asked;
}

// Starts the camera untaught (records need no teaching).
void startUntaught(TaughtCamera& c)
{
    const QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
}

// Another writer holds RECORD.db: the program can write no record.
void holdRecords(DatabaseHolder& holder, const TaughtCamera& c)
{
    const QString why =
        holder.hold(c.appDir() + "/RECORD.db", "RECORD", "'00.00.00.000', 'holder', 'held by another writer', 'system'");
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
}

// Ends the program with `signal`.
void endProgram(TaughtCamera& c, int signal)
{
    ::kill(pid_t(c.run->process().processId()), signal);
    ASSERT_TRUE(c.run->process().waitForFinished(30000)) << "the program did not end";
}

// The stop and start records of a record file, "<time> <text>" in order.
QStringList stopStartRows(const QString& db)
{
    if (!QFile::exists(db))
        return {};
    const QString rows = sqlite3(db, QStringLiteral("select recordtime || ' ' || remarks from RECORD where remarks in "
                                                    "('%1', '%2') order by rowid;")
                                         .arg(QString::fromUtf8(kStopRecord), QString::fromUtf8(kStartRecord)));
    return rows.isEmpty() ? QStringList() : rows.split('\n');
}

// Each of `rows` is the record asked at asked[i], made between then and the
// next one asked (or `until`).
void expectOnceEachWithItsTime(const QStringList& rows, const QStringList& asked, const QString& until)
{
    ASSERT_EQ(rows.size(), asked.size()) << rows.join('\n').toStdString();
    for (int i = 0; i < rows.size(); ++i) {
        const QString time = rows.at(i).section(' ', 0, 0);
        const QString bound = i + 1 < asked.size() ? asked.at(i + 1) : until;
        EXPECT_EQ(rows.at(i).section(' ', 1), QString::fromUtf8(i % 2 == 0 ? kStopRecord : kStartRecord));
        EXPECT_TRUE(time >= asked.at(i) && time <= bound)
            << rows.at(i).toStdString() << ": asked at " << asked.at(i).toStdString() << ", before "
            << bound.toStdString();
    }
}

}  // namespace

// Records that wait for RECORD.db outlive any end of the program: held by
// another writer, six operator actions, the program killed (SIGKILL, as the
// daemon's reboot and reset and a power cut end it), the writer gone and a
// start: the six are written once each with their times. Control: SIGTERM.
TEST(OperatorRecords, RecordsWaitingForRecordDbOutliveAKill)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "control: SIGTERM");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startUntaught(c));
        const QString db = c.appDir() + "/RECORD.db";
        const QString kept = c.root.path() + "/userdata/record-waiting";
        const int startsBefore = c.started();
        DatabaseHolder holder;
        ASSERT_NO_FATAL_FAILURE(holdRecords(holder, c));

        const QStringList asked = stopAndStart(c, 3);
        ASSERT_EQ(asked.size(), 6);
        if (signal == SIGKILL) {
            // The six are on disk once the program has them waiting.
            const auto keptCount = [&] {
                QFile f(kept);
                return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\"type\":\"operate\"")) : 0;
            };
            ASSERT_TRUE(spinUntil([&] { return keptCount() >= 6; }, 20000))
                << "kept: " << keptCount() << "\n" << c.tail();
        }
        const QString ended = now();
        ASSERT_NO_FATAL_FAILURE(endProgram(c, signal));
        holder.release();
        const QString relaunched = c.launch(startsBefore);
        ASSERT_TRUE(relaunched.isEmpty()) << relaunched.toStdString() << "\n" << c.tail();

        expectOnceEachWithItsTime(stopStartRows(db), asked, ended);
        EXPECT_TRUE(c.log().contains("records kept from the last run are written to RECORD.db")) << c.tail();
        EXPECT_FALSE(QFile::exists(kept)) << "removed once written";
    }
}

// A factory reset by the daemon starts a new record: the records that
// waited at the last stop are removed with RECORD.db and do not come back.
// Control: a reset with nothing waiting leaves only the start's records.
TEST(OperatorRecords, TheDaemonsResetRemovesTheRecordsThatWait)
{
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "records waiting at the stop" : "control: nothing waiting");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startUntaught(c));
        const QString db = c.appDir() + "/RECORD.db";
        const QString kept = c.root.path() + "/userdata/record-waiting";
        DatabaseHolder holder;
        if (waiting) {
            ASSERT_NO_FATAL_FAILURE(holdRecords(holder, c));
        }
        ASSERT_EQ(stopAndStart(c, 1).size(), 2);
        ASSERT_NO_FATAL_FAILURE(endProgram(c, SIGTERM));
        holder.release();
        EXPECT_EQ(QFile::exists(kept), waiting);

        // The daemon beside the camera, in its working directory: its reset
        // (its commands only recorded here) removes the camera's data.
        QProcess tessid;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVALE_DATA_ROOT", c.root.path());
        env.insert("ORVALE_DEVICE_ID", kDeviceId);
        env.insert("TMPDIR", c.root.path() + "/tmp");
        env.remove("ORVALE_DEVICE");
        tessid.setProcessEnvironment(env);
        tessid.setWorkingDirectory(c.appDir());
        tessid.setStandardOutputFile(c.root.path() + "/tessid.out");
        tessid.setStandardErrorFile(c.root.path() + "/tessid.err");
        const QStringList command = c.net.deviceCommand("unshare", {"--ipc", TESSID_BIN});
        tessid.start(command.first(), command.mid(1));
        ASSERT_TRUE(tessid.waitForStarted(30000));
        const auto said = [&] {
            QFile f(c.root.path() + "/tessid.err");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QString daemon = "http://" + c.net.address(1) + ":10418/dide/daemon/reset";
        ASSERT_TRUE(spinUntil(
            [&] { return runClient("curl", {"-s", "-m", "5", daemon}).value_or("").contains("\"code\":0"); }, 30000))
            << said().toStdString();
        ASSERT_TRUE(spinUntil([&] { return said().contains("not run: reboot"); }, 30000)) << said().toStdString();
        tessid.terminate();
        ASSERT_TRUE(tessid.waitForFinished(60000));
        EXPECT_FALSE(QFile::exists(db));
        EXPECT_FALSE(QFile::exists(kept));

        const QString relaunched = c.launch(0);
        ASSERT_TRUE(relaunched.isEmpty()) << relaunched.toStdString() << "\n" << c.tail();
        EXPECT_EQ(stopStartRows(db), QStringList()) << "no old record in the new RECORD.db";
    }
}

namespace {

// The program's wall clock, from its history route ("cur_time", seconds).
qint64 programClock(const TaughtCamera& c)
{
    return qint64(c.post("/dide/context/history_record").value("result").toObject().value("cur_time").toDouble());
}

// The rows a record route lists for `date`, "<time> <text>".
QStringList listed(const TaughtCamera& c, const QString& date)
{
    const QJsonObject answer =
        c.post("/dide/context/record", {{"date", date}, {"type", "operate"}, {"start", 0}, {"finish", 100}});
    QStringList rows;
    for (const QJsonValue& row : answer.value("result").toObject().value("records").toArray())
        rows << row.toArray().at(0).toString() + " " + row.toArray().at(2).toString();
    return rows;
}

}  // namespace

// Records made at 23:58 on the 20th that wait for RECORD.db across midnight
// are filed under the 20th: in the 20th's history file with their times (or
// in RECORD.db, still the 20th's, where the day's move waits for a later
// entry), and listed by the record route under the 20th, not the 21st; with a
// restart at 00:00 on the 21st and without one (the lock held across
// midnight).
// Control: a restart the same day files them in RECORD.db, the 20th's.
TEST(OperatorRecords, RecordsWaitingAcrossMidnightAreFiledUnderTheirOwnDay)
{
    struct Case {
        const char* name;
        const char* before;  // the program's clock while the records are made
        const char* after;   // at the restart; empty: none
        bool nextDay;
    } cases[] = {
        {"control: restarted the same day", "2026-12-20T23:58:00", "2026-12-20T23:59:30", false},
        {"restarted at 00:00 on the 21st", "2026-12-20T23:58:00", "2026-12-21T00:00:00", true},
        {"the lock held across midnight", "2026-12-20T23:59:15", "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startUntaught(c));
        const QString db = c.appDir() + "/RECORD.db";
        const QString ofThe20th = c.root.path() + "/userdata/record_history/2026-12-20.db";
        // The program's clock set to the 20th: its first record starts the
        // 20th's RECORD.db.
        ASSERT_NO_FATAL_FAILURE(endProgram(c, SIGTERM));
        c.run->setEnv("ORVALE_TEST_WALL_CLOCK", k.before);
        QString why = c.launch(0);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        const auto clockText = [&] {
            return QDateTime::fromSecsSinceEpoch(programClock(c)).time().toString("hh.mm.ss.zzz");
        };
        const QString from = clockText();
        ASSERT_TRUE(from.startsWith("23.5")) << from.toStdString();
        const int startsBefore = c.started();
        const int waitsBefore = int(c.log().count("cannot be written now"));
        DatabaseHolder holder;
        ASSERT_NO_FATAL_FAILURE(holdRecords(holder, c));
        ASSERT_EQ(stopAndStart(c, 1).size(), 2);
        ASSERT_TRUE(spinUntil([&] { return c.log().count("cannot be written now") > waitsBefore; }, 60000)) << c.tail();

        // Where the records are looked for: the 20th's history file once
        // RECORD.db has moved on to the 21st.
        QString filedIn = k.nextDay ? ofThe20th : db;
        if (*k.after) {
            ASSERT_NO_FATAL_FAILURE(endProgram(c, SIGTERM));
            holder.release();
            c.run->setEnv("ORVALE_TEST_WALL_CLOCK", k.after);
            // A new day's first record starts a new RECORD.db.
            why = c.launch(k.nextDay ? 0 : startsBefore);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        } else {
            const qint64 midnight = QDateTime(QDate(2026, 12, 21), QTime(0, 0)).toSecsSinceEpoch();
            ASSERT_TRUE(spinUntil([&] { return programClock(c) >= midnight; }, 60000)) << programClock(c);
            holder.release();
            // The first look after midnight may find the lock still held:
            // the day's move then waits for the next entry, and the records,
            // written as soon as the lock goes, go into RECORD.db, still the
            // 20th's file. Either way they are the 20th's.
            ASSERT_TRUE(spinUntil([&] { return stopStartRows(ofThe20th).size() + stopStartRows(db).size() >= 2; },
                                  20000))
                << c.tail();
            if (stopStartRows(ofThe20th).isEmpty())
                filedIn = db;
        }

        const QStringList rows = stopStartRows(filedIn);
        EXPECT_EQ(rows.size(), 2) << rows.join('\n').toStdString();
        EXPECT_EQ(rows.value(0).section(' ', 1), QString::fromUtf8(kStopRecord));
        EXPECT_EQ(rows.value(1).section(' ', 1), QString::fromUtf8(kStartRecord));
        for (const QString& row : rows)
            EXPECT_TRUE(row.section(' ', 0, 0) >= from && row.startsWith("23.5")) << row.toStdString();
        const QStringList on20th = listed(c, "2026-12-20").filter(QString::fromUtf8(kStopRecord));
        EXPECT_EQ(on20th.size(), 1) << listed(c, "2026-12-20").join('\n').toStdString();
        if (k.nextDay) {
            EXPECT_EQ(listed(c, "2026-12-21").filter(QString::fromUtf8(kStopRecord)), QStringList());
        }
        if (filedIn == ofThe20th && k.nextDay) {
            EXPECT_EQ(stopStartRows(db), QStringList()) << "none in the 21st's RECORD.db";
            EXPECT_TRUE(c.log().contains("records of 2026-12-20 filed under their own day")) << c.tail();
        }
    }
}

namespace {

// The program's day, from its history route.
QString programDay(const TaughtCamera& c)
{
    return QDateTime::fromSecsSinceEpoch(programClock(c)).date().toString(Qt::ISODate);
}

QJsonObject recordPage(const TaughtCamera& c, const QString& date)
{
    return c.post("/dide/context/record", {{"date", date}, {"type", "operate"}, {"start", 0}, {"finish", 100}});
}

}  // namespace

// A day's record that is there but held by another writer (BEGIN EXCLUSIVE
// and one insert, kept open) is refused with code 1 naming why, never
// answered as an empty day; the log files say so. Controls: the same file
// free before and after gives its records; a day without a file is the
// empty envelope.
TEST(OperatorRecords, ADayHeldByAnotherWriterIsRefusedNamingWhy)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startUntaught(c));
    ASSERT_EQ(stopAndStart(c, 2).size(), 4);
    const QString today = programDay(c);
    const auto stops = [&](const QJsonObject& answer) {
        int n = 0;
        for (const QJsonValue& row : answer.value("result").toObject().value("records").toArray())
            n += row.toArray().at(2).toString() == QString::fromUtf8(kStopRecord);
        return n;
    };

    const QJsonObject free = recordPage(c, today);
    EXPECT_EQ(free.value("code").toInt(-1), 0) << compact(free).toStdString();
    EXPECT_EQ(stops(free), 2) << compact(free).toStdString();
    const QJsonObject none = recordPage(c, "2001-01-01");
    EXPECT_EQ(compact(none), R"({"code":0,"msg":"OK","result":{}})");

    DatabaseHolder holder;
    ASSERT_NO_FATAL_FAILURE(holdRecords(holder, c));
    const QJsonObject held = recordPage(c, today);
    EXPECT_EQ(held.value("code").toInt(-1), 1) << compact(held).toStdString();
    EXPECT_EQ(held.value("msg").toString(),
              QStringLiteral("the record of %1 cannot be read: RECORD.db is held by another program beyond a wait of "
                             "2000 ms")
                  .arg(today))
        << compact(held).toStdString();
    EXPECT_FALSE(held.value("result").toObject().contains("records")) << compact(held).toStdString();
    EXPECT_TRUE(c.log().contains("[HTTP] /dide/context/record refused: the record of " + today.toUtf8()))
        << c.tail();
    holder.release();

    const QJsonObject after = recordPage(c, today);
    EXPECT_EQ(after.value("code").toInt(-1), 0) << compact(after).toStdString();
    EXPECT_EQ(stops(after), 2) << compact(after).toStdString();
}

// Started with the clock a day ahead (as an NTP step would set it), then
// again with the clock back: the list of days names each day once, and
// today's page gives today's records of both files that hold them. Control:
// the same three runs on one day. Each run's clock is set at noon and after,
// so that no run of the test crosses midnight.
TEST(OperatorRecords, TheListOfDaysNamesEachDayOnce)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "a run with the clock a day ahead" : "control: every run today");
        const QDateTime noon(QDate::currentDate(), QTime(12, 0));
        const auto clock = [](const QDateTime& at) { return at.toString("yyyy-MM-ddThh:mm:ss"); };
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        c.extraEnv.append({"ORVALE_TEST_WALL_CLOCK", clock(noon)});
        ASSERT_NO_FATAL_FAILURE(startUntaught(c));
        const QString today = programDay(c);
        ASSERT_EQ(today, noon.date().toString(Qt::ISODate));
        ASSERT_EQ(stopAndStart(c, 1).size(), 2);
        ASSERT_NO_FATAL_FAILURE(endProgram(c, SIGTERM));
        const QDateTime tomorrow = noon.addDays(1);
        c.run->setEnv("ORVALE_TEST_WALL_CLOCK", clock(ahead ? tomorrow : noon.addSecs(600)));
        QString why = c.launch(0);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_EQ(stopAndStart(c, 1).size(), 2);
        ASSERT_NO_FATAL_FAILURE(endProgram(c, SIGTERM));
        c.run->setEnv("ORVALE_TEST_WALL_CLOCK", clock(noon.addSecs(1200)));
        why = c.launch(0);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_EQ(programDay(c), today);
        ASSERT_EQ(stopAndStart(c, 1).size(), 2);

        const QJsonObject list = c.post("/dide/context/record_list");
        QStringList days;
        for (const QJsonValue& d : list.value("result").toObject().value("record_list").toArray())
            days << d.toString();
        const QStringList expected =
            ahead ? QStringList{today, tomorrow.date().toString(Qt::ISODate)} : QStringList{today};
        EXPECT_EQ(days, expected) << compact(list).toStdString();
        const QStringList onToday = listed(c, today).filter(QString::fromUtf8(kStopRecord));
        EXPECT_EQ(onToday.size(), ahead ? 2 : 3) << listed(c, today).join('\n').toStdString();
        if (ahead) {
            EXPECT_EQ(listed(c, tomorrow.date().toString(Qt::ISODate)).filter(QString::fromUtf8(kStopRecord)).size(), 1);
        }
    }
}
