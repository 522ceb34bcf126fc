// The records that wait in memory for RECORD.db at a clean stop, read from
// the real program: with RECORD.db held by another writer (it takes no
// record), four operator actions answered code 0, then SIGTERM, the writer
// gone and a start: the four records are in RECORD.db once each with the
// times they were made; where the program had nowhere to keep them, its log
// files say how many were lost and their texts. Control: RECORD.db takes
// them at once.
#include "taughtcamera.h"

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
        if (k.held)
            ASSERT_TRUE(spinUntil([&] { return c.log().count("cannot be written now") > waitsBefore; }, 10000))
                << "the records wait in memory\n" << c.tail();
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
            EXPECT_TRUE(logged.contains("records kept at the last stop are written to RECORD.db"))
                << logged.toStdString();
            EXPECT_FALSE(QFile::exists(keptOnData)) << "removed once written";
        } else {
            EXPECT_FALSE(logged.contains("waiting records at the end of the program")) << logged.toStdString();
        }
        EXPECT_FALSE(rows.contains("held by another writer"));
    }
}
