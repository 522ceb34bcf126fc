// The hub: what its construction leaves on disk and publishes, the alarm
// counter, how a broken PARAM.db is handled, and the calls that other
// threads make (records, closing the databases).
#include "hub/divuvarude.h"
#include "hub/hubrig.h"
#include "hub/hubtestbench.h"
#include "hub/saveimage.h"
#include "foundation/foundationglobals.h"
#include "foundation/qstring_tl.h"
#include "foundation/uitexttable.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "inspection/alarmimagesink.h"
#include "inspection/camera.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cammersingleton.h"
#include "io/vcam_io.h"
#include "platform/system/dataroot.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <thread>

namespace paramholder {

// Another connection's write transaction on a database, held while the
// object lives.
class Holder {
public:
    // The exclusive transaction keeps other connections from using the file, and the insert is
    // never committed. The database must already have a table named filler. Failures are reported
    // with EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit Holder(const QString& file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.lastError().text().toStdString();
        EXPECT_TRUE(q.exec("insert into filler values ('held')")) << q.lastError().text().toStdString();
    }
    // The rollback drops the inserted row, so the file keeps the content it had before. The inner
    // block destroys the handle and its query before removeDatabase, which Qt requires: a
    // connection still referenced there is reported as in use. The false keeps the lookup from
    // opening a closed connection.
    ~Holder()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("holder"), false);
            QSqlQuery(db).exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }
};

}  // namespace paramholder

using hubtest::WorkDir;
using hubtest::sqlite3;

namespace {

using HubBench = hubtest::HubEnvironment;

// Runs the calling thread's event loop until done() holds or ms have passed. Work that other
// threads queue for the hub runs only in such a loop, so a test that skips this never sees it
// happen. It returns nothing on a timeout; callers check the state again themselves.
void processEventsFor(int ms, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

TEST(HubTest, AFirstStartLeavesTheDatabasesAndFoldersAndPublishesItsServices)
{
    HubBench bench;
    // Deliberately not 4, so that the 4 expected below can only come from the hub's construction.
    gDNum = 2;
    DiVuVarude hub;
    EXPECT_EQ(gpWin, &hub);
    EXPECT_EQ(gpWPara, hub.params());
    EXPECT_EQ(HubServices::instance(), &hub);
    EXPECT_EQ(AlarmImageSink::instance(), hub.imageWriter());
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->recordWriter(), &hub);
    EXPECT_EQ(gDNum, 4);
    EXPECT_EQ(gImageLen, 1920 * 1080);
    ASSERT_NE(hub.camera(), nullptr);
    EXPECT_EQ(hub.greyColourTable().size(), 256);
    EXPECT_EQ(hub.greyColourTable().at(7), qRgba(7, 7, 7, 255));

    const QString param = bench.wd.file("PARAM.db");
    const QJsonObject stored =
        QJsonDocument::fromJson(sqlite3(param, "select value from sysparam where name='paramsjson';").toUtf8()).object();
    EXPECT_EQ(stored.value("s_filtersize").toInt(), 3);
    EXPECT_EQ(sqlite3(param, "select count(*) from sysparam where name in ('system7','system8','system9','system10');"),
              "4");
    EXPECT_EQ(sqlite3(bench.wd.file("RECORD.db"), "select name from sqlite_master where type='table';"), "RECORD");
    // These folders are numbered from 1 to 4, once per detection, with the camera folders named
    // cammer11 to cammer14.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(QFileInfo(bench.root(QStringLiteral("/userdata/alarmimage/detect%1/NG").arg(k))).isDir());
        EXPECT_TRUE(QFileInfo(bench.root(QStringLiteral("/userdata/alarmimage/detect%1/OK").arg(k))).isDir());
        EXPECT_TRUE(QFileInfo(bench.wd.file(QStringLiteral("cammer1%1").arg(k))).isDir());
    }
    // The index counts from 0 while the folders count from 1, so index 1 is detect2; true picks
    // OK.
    EXPECT_EQ(hub.alarmDirectory(1, true).absolutePath(), bench.root("/userdata/alarmimage/detect2/OK"));
    EXPECT_TRUE(QFileInfo(bench.root("/userdata/record_history")).isDir());
    // With no alarm image on disk the counter starts at 101.
    EXPECT_EQ(hub.imageWriter()->counter(), 101);
}

TEST(HubTest, TheAlarmCounterFollowsTheLargestNumberOnDisk)
{
    // The counter is one above the largest leading number found in all the folders, but not below
    // 101. Case one finds 105 and 31 and gives 106. In case three "abc" is no number and 50 would
    // give only 51, so it stays at 101.
    struct Case { QStringList files; int counter; };
    const Case cases[] = {
        {{"detect1/NG/000000105_2024-01-01_10.00.00.jpg", "detect3/OK/000000031_2024-01-01_10.00.00.jpg"}, 106},
        {{}, 101},
        {{"detect2/NG/abc_x.jpg", "detect2/NG/000000050_x.jpg"}, 101},
    };
    for (const Case& c : cases) {
        // A new bench for each case gives it an empty folder. The files have to be written before
        // the hub is built, as the counter is read right after that.
        HubBench bench;
        for (const QString& f : c.files)
            bench.wd.dir().write("root/userdata/alarmimage/" + f, "x");
        DiVuVarude hub;
        EXPECT_EQ(hub.imageWriter()->counter(), c.counter) << c.files.join(',').toStdString();
    }
}

TEST(HubTest, AnUnreadableParamDbIsMovedAsideBeforeTheFactoryCopyReplacesIt)
{
    HubBench bench;
    // 2048 bytes without SQLite's file header, so SQLite refuses the file as "not a database". The
    // size is checked again below to tell that the moved file is this one.
    bench.wd.dir().write("PARAM.db", QByteArray(2048, 'z'));
    testsupport::LogCapture log;
    DiVuVarude hub;
    EXPECT_TRUE(log.anyContains("PARAM.db is damaged (file is not a database")) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.anyContains(": moved aside as"));
    const QStringList aside = QDir(bench.wd.path()).entryList({"PARAM.db.broken-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(bench.wd.file(aside[0])).size(), 2048);
    EXPECT_EQ(sqlite3(bench.wd.file("PARAM.db"), "pragma integrity_check;"), "ok");
    EXPECT_EQ(hub.params()->s_filtersize, 3);
}

TEST(HubTest, RecordsFromOtherThreadsAreWrittenLaterOnTheHubThread)
{
    HubBench bench;
    DiVuVarude hub;
    // Captures only from here on, so the check at the end concerns the record and not the hub's
    // construction.
    testsupport::LogCapture log;
    std::thread worker([&] { hub.InsertRecord("from a worker", "system"); });
    worker.join();
    const QString db = bench.wd.file("RECORD.db");
    // The worker has already been joined, so the record was asked for; it is still not in the
    // table because this thread has not run its event loop since.
    EXPECT_EQ(sqlite3(db, "select count(*) from RECORD;"), "0") << "not written on the worker";
    processEventsFor(3000, [&] { return sqlite3(db, "select count(*) from RECORD;") == "1"; });
    EXPECT_EQ(sqlite3(db, "select remarks || '|' || recordtype from RECORD;"), "from a worker|system");
    EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_last_operate(), "from a worker");
    EXPECT_FALSE(log.anyContains("does not belong to the calling thread")) << "the connection stays on its thread";
}

TEST(HubTest, ARecordCarriesTheActingUserOfTheThreadThatAskedForIt)
{
    HubBench bench;
    DiVuVarude hub;
    // The last request's user in the work block names what no request
    // asked for; a request names its own user, even none.
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) { w.user_id = "last"; });
    // The scope applies to the thread that opens it: alice and bob may run at the same time and
    // each record still gets its own name.
    std::thread alice([&] {
        OperationRecord_Interface::ActingUserScope scope("alice");
        hub.InsertRecord("by alice", "operate");
    });
    std::thread bob([&] {
        OperationRecord_Interface::ActingUserScope scope("bob");
        hub.InsertRecord("by bob", "operate");
    });
    alice.join();
    bob.join();
    {
        // The block ends the scope before the next record, so carol does not carry over.
        OperationRecord_Interface::ActingUserScope scope("carol");
        hub.InsertRecord("by carol", "operate");
    }
    {
        // A scope with an empty user is not the same as no scope: this record gets the "not logged
        // in" text and not "last" from the work block.
        OperationRecord_Interface::ActingUserScope scope(QString{});
        hub.InsertRecord("by a request without a user", "operate");
    }
    // With no scope open, the user falls back to the work block's user_id, here "last".
    hub.InsertRecord("by the system", "system");
    std::thread machine([&] { hub.InsertRecord("by the system on another thread", "system"); });
    machine.join();
    // The record of the machine thread is still waiting for the event loop at this point, yet it
    // is expected to say "last". The user is therefore fixed when InsertRecord is called, not when
    // the row is written.
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) { w.user_id.clear(); });
    hub.InsertRecord("by the system, nobody logged in", "system");

    const QString db = bench.wd.file("RECORD.db");
    processEventsFor(3000, [&] { return sqlite3(db, "select count(*) from RECORD;") == "7"; });
    // Sorted by text because the rows from other threads are written later than those of this
    // thread, so the order of writing differs from the order of the calls.
    EXPECT_EQ(sqlite3(db, "select remarks || '|' || recordpassword from RECORD order by remarks;"),
              "by a request without a user|未登录\nby alice|alice\nby bob|bob\nby carol|carol\n"
              "by the system|last\nby the system on another thread|last\nby the system, nobody logged in|未登录");
}

TEST(HubTest, AnUnreadableRecordIsMovedAsideAndTheHubIsStillBuiltWhole)
{
    HubBench bench;
    // SQLite cannot open a folder as a database, so this fails in a different way from a file with
    // damaged content.
    QDir().mkpath(bench.wd.file("RECORD.db"));  // a folder where the file should be
    testsupport::LogCapture log;
    DiVuVarude hub;
    EXPECT_NE(hub.camera(), nullptr);
    EXPECT_NE(hub.imageWriter(), nullptr);
    EXPECT_EQ(HubServices::instance(), &hub);
    EXPECT_EQ(hub.params()->s_filtersize, 3);
    EXPECT_TRUE(log.anyContains("moved aside"));
    // Called on the hub's own thread, so the row is there at once without running the event loop,
    // and it shows that a usable RECORD.db has replaced the folder.
    hub.InsertRecord("kept", "system");
    EXPECT_EQ(sqlite3(bench.wd.file("RECORD.db"), "select remarks from RECORD;"), "kept");
}

TEST(HubTest, FlushFromAWorkerClosesLaterAndTheNextEntryReopens)
{
    HubBench bench;
    DiVuVarude hub;
    hub.InsertRecord("first", "operate");
    std::thread worker([&] { hub.FLushAll(); });
    worker.join();
    EXPECT_TRUE(paramDatabase().isOpen()) << "closed on the hub thread, not the worker";
    // The close asked for by the worker is carried out when this thread runs its events.
    processEventsFor(3000, [&] { return !paramDatabase().isOpen(); });
    EXPECT_FALSE(paramDatabase().isOpen());
    // The connection is closed at this point, so writing this row has to open it again; the first
    // row must still be there beside it.
    hub.InsertRecord("second", "operate");
    EXPECT_TRUE(hub.params()->SaveDatatoDB()) << "PARAM.db reopens too";
    EXPECT_EQ(sqlite3(bench.wd.file("RECORD.db"), "select remarks from RECORD order by rowid;"), "first\nsecond");
}

TEST(HubTest, AParameterChangeIsRecordedInTheRecordAndHandedToTheCamera)
{
    HubBench bench;
    DiVuVarude hub;
    gLan.store(0);
    QJsonObject in;
    // Starts from the full current set, so that SetParams changes only the one value inserted
    // below and the record names a single change.
    hub.params()->GetParams(in);
    in.insert("s_product_delaytime", 1.5);
    hub.params()->SetParams(in);
    ASSERT_TRUE(hub.params()->SaveDatatoDB());
    // (The untaught camera's steps that inspect nothing have a "system"
    // record of their own.)
    EXPECT_EQ(sqlite3(bench.wd.file("RECORD.db"),
                      "select remarks || '|' || recordtype from RECORD where recordtype = 'operate';"),
              "修改了系统参数，成品延时从0.0改为1.5|operate");
    // The member holds tenths while the JSON holds whole units: 1.5 goes in and is kept as 15, and
    // GetParams gives 1.5 back.
    EXPECT_EQ(hub.params()->s_product_delaytime, 15);
    QJsonObject engine;
    hub.GetParams(engine);
    EXPECT_DOUBLE_EQ(engine.value("s_product_delaytime").toDouble(), 1.5);
}

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing file
// fails a comparison with real content.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A taught PARAM.db in each way it can fail at start. Only what SQLite
// itself finds damaged is moved aside (byte for byte) for the factory copy;
// one held by another writer beyond the start's wait is kept as it is. The
// taught camera then judges every detection NG ("parameters not loaded" with
// the reason), says so once in the record and shows the run state's warning.
TEST(HubTest, AFailingParamDbIsMovedAsideOnlyWhenDamagedAndATaughtCameraRunsItsOutage)
{
    enum Fault { Garbage, Header, Truncated, Held };
    const struct {
        const char* name;
        Fault fault;
        bool movedAside;
        const char* line;
    } cases[] = {
        {"garbage", Garbage, true, "PARAM.db is damaged"},
        {"damaged header", Header, true, "PARAM.db is damaged"},
        {"truncated to half", Truncated, true, "PARAM.db is damaged"},
        {"held by another writer", Held, false, "held by another writer beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubBench bench;
        const QString param = bench.wd.file("PARAM.db");
        ASSERT_TRUE(QFile::copy(bench.wd.file("paraGroup/default/PARAM.db"), param));
        // Taught: a region on step 1, and enough rows for many pages.
        sqlite3(param,
                "create table cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT);"
                "insert into cameraparam values ('camera0', '{\"index\": 0, \"rois\": [{\"detect_index\": 1, "
                "\"roi_index\": 0, \"roi_type\": \"rect\", \"roi_infos\": [100, 100, 200, 200], \"func_type\": "
                "\"spot\", \"func_params\": [0, 50, 0, 5]}]}');"
                "create table filler (v TEXT);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200) "
                "insert into filler select hex(randomblob(200)) from n;");
        bench.wd.dir().write("taught.json", "{\"regions\": 1}");
        // Read after teaching and before any holder exists. For the held case these stay the
        // untouched bytes that the file must still have at the end.
        QByteArray bytes = fileBytes(param);
        // Garbage keeps the file's length. The header case overwrites just the first 16 bytes,
        // where SQLite keeps its format string, and leaves all the pages behind them intact. The
        // truncated case keeps a valid header but loses the second half.
        if (c.fault == Garbage)
            bytes = QByteArray(bytes.size(), '\x5a');
        else if (c.fault == Header)
            bytes.replace(0, 16, QByteArray(16, '\0'));
        else if (c.fault == Truncated)
            bytes.truncate(bytes.size() / 2);
        // The held file is left alone: its content is sound and only the lock stands in the way.
        if (c.fault != Held) {
            QFile f(param);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // Another writer's transaction, held while the hub starts.
        std::unique_ptr<paramholder::Holder> holder;
        if (c.fault == Held)
            holder = std::make_unique<paramholder::Holder>(param);

        // The manager outlives each round, so a warning left by the case before would satisfy the
        // check below without this hub having raised it.
        ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_ParametersNotLoaded);
        testsupport::LogCapture log;
        {
            DiVuVarude hub;
            // Let go only after the constructor has returned, so the lock covers the whole start.
            // It must be gone before param is compared, and its rollback leaves no trace in the
            // file.
            holder.reset();
            const QStringList aside = QDir(bench.wd.path()).entryList({"PARAM.db.broken-*"}, QDir::Files);
            EXPECT_TRUE(log.reachesLogFiles(c.line)) << log.messages().join('\n').toStdString();
            if (c.movedAside) {
                ASSERT_EQ(aside.size(), 1);
                EXPECT_TRUE(fileBytes(bench.wd.file(aside[0])) == bytes) << "moved aside byte for byte";
                EXPECT_EQ(sqlite3(param, "pragma integrity_check;"), "ok");
            } else {
                EXPECT_TRUE(aside.isEmpty());
                // Compared as a plain truth value, so that a failure does not print the whole
                // binary file.
                EXPECT_TRUE(fileBytes(param) == bytes) << "an intact PARAM.db is never replaced";
            }
            EXPECT_FALSE(hub.camera()->cameraSingleton()->isLoaded());
            EXPECT_TRUE(log.reachesLogFiles("parameters not loaded (")) << log.messages().join('\n').toStdString();
            EXPECT_EQ(ZRC_WorkInformation_Manager::getInstance()->get_working_info().warn_tip,
                      ZRC_WarnTip_ParametersNotLoaded);
            // The record comes from the camera's steps some time after the construction, so it is
            // waited for. The closing % in the pattern stands for the reason, which differs
            // between the cases.
            EXPECT_TRUE(hubtest::waitFor([&] {
                return sqlite3(bench.wd.file("RECORD.db"),
                               "select count(*) from RECORD where remarks like 'parameters not loaded (%';") == "1";
            }));
        }
    }
}

// What a kill leaves of a template write is removed at start, and a step
// without any template says that a default image stands in for it.
TEST(HubTest, TemporaryTemplateFilesAreRemovedAndADefaultTemplateIsSaid)
{
    HubBench bench;
    // Both files have a further ending after ".bmp", but only this one, a template's name with six
    // more characters, counts as left over from a write. The other must survive the start.
    bench.wd.dir().write("cammer11/template00.bmp.Ab12xZ", "half a template");
    bench.wd.dir().write("cammer11/keep.bmp.notes", "not a temporary file");
    testsupport::LogCapture log;
    DiVuVarude hub;
    EXPECT_FALSE(QFile::exists(bench.wd.file("cammer11/template00.bmp.Ab12xZ")));
    EXPECT_TRUE(QFile::exists(bench.wd.file("cammer11/keep.bmp.notes")));
    EXPECT_TRUE(log.reachesLogFiles("temporary template file ./cammer11/template00.bmp.Ab12xZ left by an interrupted "
                                    "write removed"))
        << log.messages().join('\n').toStdString();
    // The half-written file is not taken for a template: the folder held nothing else but the
    // notes, so the step counts as having none.
    EXPECT_TRUE(log.reachesLogFiles("detection 1 has no template in ./cammer11: a default image stands in as "
                                    "template00.bmp"))
        << log.messages().join('\n').toStdString();
}
