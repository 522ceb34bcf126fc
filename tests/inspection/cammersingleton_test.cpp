/*
 * Exercises the camera parameter store against a real SQLite file in a scratch directory. Small
 * builders make region JSON, a ParamDb opens PARAM.db and plants or reads rows behind the store's
 * back, and a fresh CameraSingleton then loads, edits and saves. The ParamDb has to exist before
 * LoadDtafromDB, because without that connection the load fails. The globals gDNum and
 * gCamareIndex are shared with the store, so tests set them before the call that reads them. The
 * closing tests start this same executable as a second process and kill it during its saves.
 */
#include "inspection/cammersingleton.h"

#include "inspection/processorinterface.h"
#include "paramdbfixture.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>

#include <signal.h>
#include <sys/types.h>

using paramdb::ParamDb;

namespace {

// The last two numbers of roi_infos stay 100 and 80, so tests tell rectangles apart by step, index
// and the first two numbers.
QJsonObject rect(int detect, int index, int x, int y, const QString& func = "flaw",
                 QJsonArray params = {20, 100, 3})
{
    return QJsonObject{{"detect_index", detect}, {"roi_index", index},   {"roi_type", "rect"},
                       {"roi_infos", QJsonArray{x, y, 100, 80}},          {"func_type", func},
                       {"func_params", params}};
}

QJsonObject circle(int detect, int index)
{
    return QJsonObject{{"detect_index", detect}, {"roi_index", index},       {"roi_type", "circle"},
                       {"roi_infos", QJsonArray{600, 500, 120, 40}},       {"func_type", "spot"},
                       {"func_params", QJsonArray{10, 5000, 0, 60}}};
}

// The points are computed, so equal arguments give equal JSON. With the default arguments they run
// (300,200), (337,253), (374,306), (411,359), (448,412). The remainders keep x within x0 to x0+399
// and y within 200 to 499: point 6 wraps to y = 200 + 318 % 300 = 218.
QJsonObject polygon(int detect, int index, int points = 5, int x0 = 300)
{
    QJsonArray infos;
    for (int i = 0; i < points; ++i)
        infos.append(QJsonArray{x0 + (i * 37) % 400, 200 + (i * 53) % 300});
    return QJsonObject{{"detect_index", detect}, {"roi_index", index}, {"roi_type", "polygon"},
                       {"roi_infos", infos},     {"func_type", "ignore"}, {"func_params", QJsonArray{}}};
}

// Text that does not parse gives an empty object, so a damaged row shows up as a failed comparison
// in the caller and not as a crash.
QJsonObject parseObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Keeps the order of the regions, so comparing the list checks the order within a step as well as
// the types.
QStringList typesOf(const RoiHandles& regions)
{
    QStringList types;
    for (RoiInterface* r : regions)
        types << r->getRoiType();
    return types;
}

QJsonArray allRois(const CameraSingleton& store)
{
    QJsonArray out;
    store.getAllROIs(out);
    return out;
}

// A default-constructed value is the yardstick for "nothing was applied" in the refusal tests.
CameraImageParams defaults()
{
    return CameraImageParams();
}

}  // namespace

// Adds nothing to the fixture, but the suite name matters: the crash test passes it to the child
// process in a --gtest_filter, so a rename must be made there too.
class CameraSingletonTest : public paramdb::StoreTest {};

TEST_F(CameraSingletonTest, FreshDatabaseGetsTheTableAndTheDefaultRow)
{
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    EXPECT_TRUE(store.isLoaded());

    // SQLite keeps the text of the CREATE statement, so this pins the exact column definitions and
    // also the wording of the store's own SQL.
    EXPECT_EQ(db.column("select sql from sqlite_master where name='cameraparam'"),
              QStringList{"CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)"});

    const std::optional<QString> row = db.cameraRow();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->startsWith("{\n    \"")) << "stored indented: " << row->toStdString();
    // Objects compare by key and value, so the order of the members in the stored text does not
    // matter here; an extra or absent member does.
    const QJsonObject expected{
        {"index", 0},
        {"rois", QJsonArray{}},
        {"camerainterface",
         QJsonObject{{"exposure", 20}, {"gain", 1}, {"sharpness", 50}, {"trueness", 100}, {"gamma", 100},
                     {"speedpick", 0}, {"c_autolight", false}, {"c_stop_optimize", false},
                     {"c_colorrepmono", false}, {"c_cameraouttrip", false}, {"c_flipverical", false},
                     {"c_filphorizontal", false}}}};
    EXPECT_EQ(parseObject(*row), expected);
    EXPECT_TRUE(store.cameraParams() == defaults());
    // The older storage always had four steps; none of them holds regions.
    EXPECT_EQ(store.stepCount(), 4);
    EXPECT_TRUE(allRois(store).isEmpty());
}

TEST_F(CameraSingletonTest, SetCameraParamReadsWholeNumbersAndJsonBooleansOnly)
{
    struct Case {
        const char* name;
        QJsonObject in;
        CameraImageParams expected;
    };
    // Starts from zeros and not from the constructor's defaults, because a key absent from the
    // object is read as 0, not left at its old value.
    CameraImageParams zero;
    zero.exposure = zero.gain = zero.sharpness = zero.trueness = zero.gamma = zero.speedpick = 0;

    // What survives of the second case: 20.5 is not whole, "3" is text, 1e12 does not fit an int
    // and true is no number, so those become 0. For the switches, 1 and "true" count as false;
    // only a JSON true sets one.
    CameraImageParams mixed = zero;
    mixed.sharpness = 7;
    mixed.gamma = -4;
    mixed.c_stop_optimize = true;
    mixed.c_flipverical = true;

    // The matching input also asks for c_colorrepmono, which is not set here because the store is
    // expected to keep it false.
    CameraImageParams plain;
    plain.exposure = 35;
    plain.gain = 4;
    plain.sharpness = 60;
    plain.trueness = 90;
    plain.gamma = 120;
    plain.speedpick = 2;
    plain.c_autolight = true;
    plain.c_cameraouttrip = true;
    plain.c_filphorizontal = true;

    const Case cases[] = {
        {"empty object: every number 0, every switch false", QJsonObject{}, zero},
        {"non-integers, texts and numbers for switches",
         QJsonObject{{"exposure", 20.5}, {"gain", "3"}, {"sharpness", 7}, {"trueness", 1e12}, {"gamma", -4},
                     {"speedpick", true}, {"c_autolight", 1}, {"c_stop_optimize", true}, {"c_colorrepmono", true},
                     {"c_cameraouttrip", "true"}, {"c_flipverical", true}, {"c_filphorizontal", false}},
         mixed},
        {"plain values",
         QJsonObject{{"exposure", 35}, {"gain", 4}, {"sharpness", 60}, {"trueness", 90}, {"gamma", 120},
                     {"speedpick", 2}, {"c_autolight", true}, {"c_colorrepmono", true}, {"c_cameraouttrip", true},
                     {"c_filphorizontal", true}},
         plain},
    };
    for (const Case& c : cases) {
        CameraSingleton store(nullptr, 0);
        store.setCameraParam(c.in);
        EXPECT_TRUE(store.cameraParams() == c.expected) << c.name;
        // Two of the inputs set this switch to true, yet it must read back false every time.
        EXPECT_FALSE(store.cameraParams().c_colorrepmono) << c.name;
    }

    // getCameraParam reports the twelve members and leaves the others.
    CameraSingleton store(nullptr, 0);
    store.setCameraParam(cases[2].in);
    // The object is filled beforehand to show both effects: an unknown member survives, and a
    // stale true for c_colorrepmono is overwritten. Twelve members plus "other" make the 13
    // expected below.
    QJsonObject out{{"other", "kept"}, {"c_colorrepmono", true}};
    store.getCameraParam(out);
    EXPECT_EQ(out.size(), 13);
    EXPECT_EQ(out.value("other").toString(), "kept");
    EXPECT_EQ(out.value("exposure").toInt(), 35);
    // The fallback of true makes the check fail if the member is absent or not a boolean, instead
    // of passing by accident.
    EXPECT_FALSE(out.value("c_colorrepmono").toBool(true));
}

TEST_F(CameraSingletonTest, NetworkParametersOutsideTheRangesAreRefusedWhole)
{
    // The values sit on accepted limits where they can: 0 for exposure and sharpness, 1 for
    // trueness, 10000 for gain and gamma. Each bad case changes one key of this object, so a
    // refusal can be put down to that key alone.
    const QJsonObject good{{"exposure", 0},  {"gain", 10000}, {"sharpness", 0},       {"trueness", 1},
                           {"gamma", 10000}, {"speedpick", 9}, {"c_flipverical", true}};
    struct Case {
        const char* key;
        QJsonValue value;
    };
    // The absent and the fractional value are tried on trueness because its lowest accepted value
    // is 1. Read as 0 it is refused, whereas 0 is a valid exposure.
    const Case bad[] = {{"exposure", 10001}, {"exposure", -1}, {"gain", 10001},   {"sharpness", -5},
                        {"trueness", 0},     {"gamma", 0},     {"gamma", 10001},  {"trueness", QJsonValue()},
                        {"trueness", 12.5}};
    // A missing or non-integer value reads as 0 first, then meets the range.
    for (const Case& c : bad) {
        CameraSingleton store(nullptr, 0);
        QJsonObject request = good;
        // A null value in the table is only a marker for "take the key out"; it is not sent as a
        // JSON null.
        if (c.value.isNull())
            request.remove(c.key);  // missing reads as 0
        else
            request.insert(c.key, c.value);
        QString error;
        const bool accepted = store.setCameraParamChecked(request, &error);
        EXPECT_FALSE(accepted) << c.key;
        EXPECT_TRUE(error.contains(c.key)) << error.toStdString();
        // The other members of the request were valid, so unchanged defaults show that checking
        // ends before the first value is assigned.
        EXPECT_TRUE(store.cameraParams() == defaults()) << c.key << ": nothing applied";
    }

    // A switch that is not a JSON boolean is refused too; the stored row
    // reads it as false (the control).
    for (const QJsonValue& notABoolean : {QJsonValue("yes"), QJsonValue(1), QJsonValue("true")}) {
        CameraSingleton store(nullptr, 0);
        QJsonObject request = good;
        request.insert("c_flipverical", notABoolean);
        QString error;
        EXPECT_FALSE(store.setCameraParamChecked(request, &error));
        EXPECT_TRUE(error.contains("\"c_flipverical\"")) << error.toStdString();
        EXPECT_TRUE(store.cameraParams() == defaults()) << "nothing applied";
        // The same request through the unchecked setter: the switch falls back to false while the
        // gain of 10000 is taken, so only the checked path refuses as a whole.
        store.setCameraParam(request);
        EXPECT_FALSE(store.cameraParams().c_flipverical);
        EXPECT_EQ(store.cameraParams().gain, 10000);
    }

    CameraSingleton store(nullptr, 0);
    EXPECT_TRUE(store.setCameraParamChecked(good));
    EXPECT_EQ(store.cameraParams().gain, 10000);
    EXPECT_EQ(store.cameraParams().trueness, 1);
    EXPECT_TRUE(store.cameraParams().c_flipverical);
}

TEST_F(CameraSingletonTest, RangeRuleReplacesOutOfRangeValuesWithFixedValues)
{
    CameraSingleton store(nullptr, 0);
    // The unchecked setter is needed here, since setCameraParamChecked would refuse these values
    // before CheckParamRange could see them.
    store.setCameraParam(QJsonObject{{"exposure", 20000}, {"gain", -1}, {"sharpness", 10001}, {"trueness", 0},
                                     {"gamma", 0}, {"speedpick", -7}});
    store.CheckParamRange();
    const CameraImageParams& p = store.cameraParams();
    // Values are replaced, not clamped: 20000 becomes 30 and not 10000. The replacements are not
    // always the defaults either, as exposure starts at 20, gain at 1 and sharpness at 50.
    EXPECT_EQ(p.exposure, 30);
    EXPECT_EQ(p.gain, 32);
    EXPECT_EQ(p.sharpness, 0);
    EXPECT_EQ(p.trueness, 100);
    EXPECT_EQ(p.gamma, 100);
    // No range applies to speedpick in this rule, so even a negative value stays.
    EXPECT_EQ(p.speedpick, -7);

    // Values on or inside the limits must pass through unchanged, which guards against an
    // off-by-one at 0, 1 and 10000.
    store.setCameraParam(QJsonObject{{"exposure", 10000}, {"gain", 0}, {"sharpness", 5}, {"trueness", 1},
                                     {"gamma", 10000}});
    const CameraImageParams before = store.cameraParams();
    store.CheckParamRange();
    EXPECT_TRUE(store.cameraParams() == before);

    store.ResetCameraParam();
    EXPECT_TRUE(store.cameraParams() == defaults());
}

TEST_F(CameraSingletonTest, StoredValuesAreTakenAsStored)
{
    ParamDb db(dbFile());
    db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)");
    db.put("cameraparam", "camera0",
           R"({"index": 5, "camerainterface": {"exposure": 20000, "gain": 2, "trueness": 100, "gamma": 100}})");
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    // Loading does not run CheckParamRange; otherwise this would read 30.
    EXPECT_EQ(store.cameraParams().exposure, 20000);
    EXPECT_EQ(store.cameraParams().sharpness, 0);  // missing inside the object: 0, not the default
    EXPECT_EQ(gCamareIndex, 5);
    // No "rois": gDNum empty steps.
    EXPECT_EQ(store.stepCount(), 2);
}

TEST_F(CameraSingletonTest, SavingAndLoadingPutEveryRegionBackInItsStepAndOrder)
{
    ParamDb db(dbFile());
    // The entries of the two steps are interleaved on purpose. Within a step the array order
    // counts: step 0 gets the circle and then the rectangle, step 1 the rectangle and then the
    // polygon.
    QJsonArray set{rect(1, 0, 100, 100), circle(0, 0), polygon(1, 1), rect(0, 1, 900, 400, "spot", {1, 900, 0, 40})};
    {
        CameraSingleton store(nullptr, 0);
        ASSERT_TRUE(store.LoadDtafromDB());
        ASSERT_TRUE(store.setAllROIs(set));
        // Saving writes this global into the row as "index".
        gCamareIndex = 7;
        ASSERT_TRUE(store.SaveDatatoDB());
    }
    const QJsonArray saved = parseObject(*db.cameraRow()).value("rois").toArray();
    // Cleared so that the 7 expected after the second load can only have come from the row.
    gCamareIndex = 0;

    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    EXPECT_EQ(gCamareIndex, 7);
    EXPECT_EQ(typesOf(store.getRois(0)), (QStringList{"circle", "rect"}));
    EXPECT_EQ(typesOf(store.getRois(1)), (QStringList{"rect", "polygon"}));
    for (int s = 0; s < 2; ++s) {
        for (RoiInterface* r : store.getRois(s))
            EXPECT_EQ(r->getDetectIndex(), s);
    }
    // Reading the regions back from the second store must give the same array that the first one
    // wrote, member for member and in the same order.
    EXPECT_EQ(allRois(store), saved);
    EXPECT_EQ(saved.size(), 4);
}

TEST_F(CameraSingletonTest, RegionsOutsideTheStepsAreDroppedAndAMissingStepGoesToStepZero)
{
    // Set before the load, which uses it to decide how many steps there are. Steps 0 to 3 are then
    // valid, so the regions for steps 5 and -1 are dropped.
    gDNum = 4;
    ParamDb db(dbFile());
    QJsonObject noDetect = rect(0, 3, 50, 50);
    noDetect.remove("detect_index");
    db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)");
    const QJsonObject row{{"rois", QJsonArray{rect(5, 0, 50, 50), rect(-1, 1, 50, 50), noDetect, rect(1, 2, 50, 50),
                                              QJsonObject{{"detect_index", 2}, {"roi_type", ""}}}}};
    db.put("cameraparam", "camera0", QString::fromUtf8(QJsonDocument(row).toJson()));

    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    ASSERT_EQ(store.stepCount(), 4);
    ASSERT_EQ(store.getRois(0).size(), 1);
    // Index 3 belongs to the entry without detect_index, which shows that it was the one put in
    // step 0 and not one of the out-of-range entries.
    EXPECT_EQ(store.getRois(0).at(0)->getRoiIndex(), 3);
    EXPECT_EQ(store.getRois(1).size(), 1);
    EXPECT_TRUE(store.getRois(2).isEmpty());
    EXPECT_TRUE(store.getRois(3).isEmpty());
    // Asking for a step that does not exist gives an empty list, so callers need no range check of
    // their own.
    EXPECT_TRUE(store.getRois(4).isEmpty());
    EXPECT_TRUE(store.getRois(-1).isEmpty());
}

TEST_F(CameraSingletonTest, BrokenRowIsLoggedKeptAsideAndThenReplaced)
{
    ParamDb db(dbFile());
    // The text breaks off inside a string, so it cannot be parsed, yet it still contains an index
    // of 3 that a partial reader might pick up.
    const QString broken = R"({"index": 3, "rois": [{"detect_index": 0, "roi_type": "re)";
    db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)");
    db.put("cameraparam", "camera0", broken);
    // Neither the 3 in the row nor the initial value, so any write to the global during the failed
    // load is noticed.
    gCamareIndex = 9;

    {
        CameraSingleton store(nullptr, 0);
        // Not loaded: which regions to inspect is unknown.
        EXPECT_FALSE(store.LoadDtafromDB());
        EXPECT_FALSE(store.isLoaded());
        // The way out of this state: single edits and saves are refused, but a complete set is
        // accepted because it depends on nothing that was lost.
        EXPECT_TRUE(store.takesRegionSet());
        EXPECT_EQ(gCamareIndex, 9) << "nothing of the broken row is applied";
        EXPECT_EQ(store.stepCount(), 2);
        EXPECT_TRUE(allRois(store).isEmpty());
        EXPECT_TRUE(store.cameraParams() == defaults());
        // Nothing but a whole region set is taken, and nothing is saved
        // over the row before one.
        EXPECT_FALSE(store.releaseROI(0));
        EXPECT_FALSE(store.paramSynac(1, 0));
        EXPECT_FALSE(store.modifySingleROI(rect(0, 0, 10, 10)));
        EXPECT_FALSE(store.SaveDatatoDB());
        EXPECT_EQ(*db.cameraRow(), broken) << "loading alone never writes";
    }
    // A second start with the row still broken keeps no second copy.
    CameraSingleton store(nullptr, 0);
    EXPECT_FALSE(store.LoadDtafromDB());
    EXPECT_EQ(db.column("select value from cameraparam_broken where name='camera0'"), QStringList{broken});

    QJsonArray set{rect(0, 0, 10, 10)};
    ASSERT_TRUE(store.setAllROIs(set));
    EXPECT_TRUE(store.isLoaded());
    ASSERT_TRUE(store.SaveDatatoDB());
    EXPECT_EQ(parseObject(*db.cameraRow()).value("rois").toArray().size(), 1);
    // The copy outlives the repair. Replacing the camera row does not clean up cameraparam_broken.
    EXPECT_EQ(db.column("select value from cameraparam_broken"), QStringList{broken});
}

// Each setup leaves a PARAM.db whose camera row cannot be read or kept: the
// store must refuse every edit and never write.
TEST_F(CameraSingletonTest, AfterAFailedLoadEditsAreRefusedAndTheRowIsNeverWritten)
{
    struct Case {
        const char* name;
        // When false, no ParamDb is created and setup is not called, which is why that case can
        // leave it null.
        bool openDb;
        std::function<void(ParamDb&)> setup;
        // Steps the store holds after the failed load: 0 where no row could be read, 2 where the
        // row was read but its text was broken.
        int steps;
    };
    const Case cases[] = {
        {"no PARAM.db connection", false, nullptr, 0},
        {"cameraparam without a value column", true,
         [](ParamDb& db) {
             db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, other TEXT)");
             db.exec("INSERT INTO cameraparam VALUES ('camera0', 'real')");
         },
         0},
        {"broken row that cannot be kept aside", true,
         [](ParamDb& db) {
             db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)");
             db.exec("INSERT INTO cameraparam VALUES ('camera0', '{\"rois\": [')");
             // A view takes the name of the table for broken rows. SQLite does not insert into a
             // plain view, so the copy fails, and without a copy the store must not allow the
             // original to be replaced.
             db.exec("CREATE VIEW cameraparam_broken AS SELECT 1 AS name, 2 AS value, 3 AS keptat");
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory, declared before the database so that the connection is
        // closed before the directory object is destroyed.
        testsupport::ScratchDir dir;
        std::unique_ptr<ParamDb> db;
        if (c.openDb) {
            db = std::make_unique<ParamDb>(dir.file("PARAM.db"));
            c.setup(*db);
        }
        // The whole table is compared before and after, so the check also works for the case that
        // has no value column.
        const QStringList before = db ? db->column("select * from cameraparam") : QStringList();

        CameraSingleton store(nullptr, 0);
        EXPECT_FALSE(store.LoadDtafromDB());
        EXPECT_FALSE(store.isLoaded());
        EXPECT_EQ(store.stepCount(), c.steps);

        QJsonArray set{rect(0, 0, 10, 10), rect(1, 0, 10, 10)};
        // Building regions from JSON works without a load, but comparing them reports no
        // differences, as there is no known set to compare with.
        RoiSteps newSet = store.genRoisFromJson(set);
        EXPECT_TRUE(store.compareRois(newSet).isEmpty());
        // Unlike a broken row that was kept aside, these states refuse even a complete set.
        EXPECT_FALSE(store.setAllROIs(set));
        EXPECT_FALSE(store.modifySingleROI(rect(0, 0, 10, 10)));
        EXPECT_FALSE(store.paramSynac(1, 0));
        EXPECT_FALSE(store.releaseROI(0));
        EXPECT_TRUE(allRois(store).isEmpty());
        EXPECT_FALSE(store.SaveDatatoDB());
        EXPECT_TRUE(hub.records.isEmpty());
        if (db) {
            EXPECT_EQ(db->column("select * from cameraparam"), before);
        }
    }
}

// A camera whose regions were stored once (the record beside PARAM.db says
// so) and then lose them in each way PARAM.db can: it never loads as a
// first start. Nothing is judged until a whole new set is stored, which
// ends the outage. The control row: an untaught camera keeps first-start
// behaviour.
TEST_F(CameraSingletonTest, ATaughtCameraThatLosesItsRegionsIsNotLoadedUntilANewSetIsStored)
{
    struct Case {
        const char* name;
        bool taught;
        // Damages the database after the teaching store has gone, standing in for a loss between
        // two program starts.
        std::function<void(ParamDb&)> lose;
        const char* reason;  // in outageReason(); "" for a store that loads
        bool recordBesideLost = false;  // taught.json goes with it
    };
    const Case cases[] = {
        {"row deleted", true, [](ParamDb& db) { db.exec("delete from cameraparam"); },
         "is missing from cameraparam"},
        {"value ''", true, [](ParamDb& db) { db.exec("update cameraparam set value=''"); }, "is empty"},
        {"table dropped", true, [](ParamDb& db) { db.exec("drop table cameraparam"); }, "is missing from cameraparam"},
        {"no region left", true,
         [](ParamDb& db) { db.exec(R"(update cameraparam set value='{"index": 0, "rois": []}')"); },
         "holds no region"},
        {"regions that are not an array", true,
         [](ParamDb& db) { db.exec(R"(update cameraparam set value='{"rois": {"0": 1}}')"); },
         "not an array"},
        {"a stand-in PARAM.db", true,
         [](ParamDb&) { setParamDatabaseFault("PARAM.db was damaged: the factory copy stands in"); },
         "the factory copy stands in"},
        {"untaught, row deleted", false, [](ParamDb& db) { db.exec("delete from cameraparam"); }, ""},
        {"row deleted with the record beside it", true, [](ParamDb& db) { db.exec("delete from cameraparam"); },
         "is missing from cameraparam", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        ParamDb db(dir.file("PARAM.db"));
        {
            CameraSingleton teach(nullptr, 0);
            ASSERT_TRUE(teach.LoadDtafromDB());
            QJsonArray set{rect(0, 0, 10, 10), rect(1, 1, 10, 10)};
            // An untaught camera still goes through replaceRegionSet, only with an empty set. That
            // call succeeds but must not count as teaching, so no taught.json appears.
            if (!c.taught)
                set = {};
            ASSERT_TRUE(teach.replaceRegionSet(set, false));
        }
        EXPECT_EQ(QFile::exists(dir.file("taught.json")), c.taught);
        c.lose(db);
        // Even without taught.json the load is expected to fail with the same reason, so that file
        // cannot be the only sign of teaching the store relies on.
        if (c.recordBesideLost) {
            ASSERT_TRUE(QFile::remove(dir.file("taught.json")));
        }

        // Has to exist before the load, since the message it looks for is logged during
        // LoadDtafromDB.
        testsupport::LogCapture log;
        CameraSingleton store(nullptr, 0);
        const bool loaded = store.LoadDtafromDB();
        // The fault is global and would carry over into the next case, so it is cleared straight
        // after the load and before any check can leave the test.
        setParamDatabaseFault(QString());
        if (!c.taught) {
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(store.outageReason().isEmpty());
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(store.isLoaded());
        EXPECT_TRUE(store.outageReason().contains(c.reason)) << store.outageReason().toStdString();
        EXPECT_TRUE(log.reachesLogFiles("has been taught, but")) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(store.takesRegionSet());
        EXPECT_FALSE(store.SaveDatatoDB()) << "nothing is stored over what was lost";
        EXPECT_FALSE(store.modifySingleROI(rect(0, 0, 10, 10)));

        QJsonArray applied{rect(1, 0, 20, 20)};
        // Stores the set as well as applying it: the row is read back just below with no call to
        // SaveDatatoDB.
        ASSERT_TRUE(store.replaceRegionSet(applied, false));
        EXPECT_TRUE(store.isLoaded());
        EXPECT_TRUE(store.outageReason().isEmpty());
        EXPECT_EQ(parseObject(db.cameraRow().value_or("")).value("rois").toArray().size(), 1);
        CameraSingleton next(nullptr, 0);
        EXPECT_TRUE(next.LoadDtafromDB()) << "the applied set loads at the next start";
    }
}

TEST_F(CameraSingletonTest, SaveWritesAMissingRowAndKeepsQuotesUnchanged)
{
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    // Removed behind the back of a store that is already loaded, so the save has to insert a row;
    // an update alone would match nothing.
    db.exec("DELETE FROM cameraparam");

    // A region of a shape this program does not know is kept as read, quote
    // and all.
    const QJsonObject oval{{"detect_index", 1}, {"roi_index", 0}, {"roi_type", "o'val"},
                           {"roi_infos", QJsonArray{1, 2, 3}}, {"func_type", "flaw'"},
                           {"note", "it's 'quoted'"}};
    // The unknown shape comes first but belongs to step 1. Regions are saved step by step, so it
    // is expected at position 1, after the rectangle of step 0.
    QJsonArray set{oval, rect(0, 0, 10, 10)};
    ASSERT_TRUE(store.setAllROIs(set));
    ASSERT_TRUE(store.SaveDatatoDB());

    const std::optional<QString> row = db.cameraRow();
    ASSERT_TRUE(row);
    QJsonArray rois = parseObject(*row).value("rois").toArray();
    ASSERT_EQ(rois.size(), 2);
    EXPECT_EQ(rois.at(1).toObject(), oval);
    // Looks at the raw text, because doubled quotes left over from building SQL would still be
    // valid JSON and could go unnoticed.
    EXPECT_TRUE(row->contains("\"it's 'quoted'\""));
}

TEST_F(CameraSingletonTest, ParamSynacCopiesOneStepOntoAnother)
{
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    // Step 1 starts with a polygon, so finding two regions there afterwards shows that the copy
    // replaces the target's regions and does not add to them.
    QJsonArray set{rect(0, 0, 100, 100), circle(0, 1), polygon(1, 0)};
    ASSERT_TRUE(store.setAllROIs(set));
    const RoiHandles step0 = store.getRois(0);

    // The target comes first and the source second.
    ASSERT_TRUE(store.paramSynac(1, 0));
    const RoiHandles step1 = store.getRois(1);
    ASSERT_EQ(step1.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(step1[i], step0[i]) << "copies, not the same regions";
        EXPECT_EQ(step1[i]->getDetectIndex(), 1);
        QJsonObject original, copy;
        step0[i]->saveToJson(original);
        step1[i]->saveToJson(copy);
        // The step number is the one member allowed to differ, so it is adjusted in the original
        // before the two are compared.
        original.insert("detect_index", 1);
        EXPECT_EQ(copy, original);
    }
    EXPECT_EQ(store.getRois(0), step0) << "the source step is untouched";

    // Onto itself, or from or to a step the store does not hold: nothing.
    for (auto [target, source] : {std::pair{0, 0}, std::pair{9, 0}, std::pair{1, -1}}) {
        // These calls return true although they change nothing; false is what a store without a
        // successful load gives.
        ASSERT_TRUE(store.paramSynac(target, source));
        EXPECT_EQ(store.getRois(0), step0);
        EXPECT_EQ(store.getRois(1), step1);
    }
    EXPECT_TRUE(store.setSameParamS());
    EXPECT_EQ(store.getRois(1).size(), 2);
}

TEST_F(CameraSingletonTest, ModifySingleRoiRereadsTheLastMatchOrAppends)
{
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    // Two regions share step 0 and index 1 so that the choice between several matches can be seen.
    QJsonArray set{rect(0, 0, 100, 100), rect(0, 1, 300, 100), rect(0, 1, 500, 100)};
    ASSERT_TRUE(store.setAllROIs(set));
    const RoiHandles before = store.getRois(0);

    ASSERT_TRUE(store.modifySingleROI(rect(0, 1, 700, 700)));
    QJsonObject o;
    // Read through a handle taken before the edit: the matching region is changed in place and not
    // swapped for a new one, so existing handles stay usable.
    before[2]->saveToJson(o);
    EXPECT_EQ(o.value("roi_infos").toArray().at(0).toInt(), 700) << "the last region with index 1";
    QJsonObject first;
    before[1]->saveToJson(first);
    EXPECT_EQ(first.value("roi_infos").toArray().at(0).toInt(), 300);

    // No region in step 0 has index 4, so this one is added at the end, at position 3.
    ASSERT_TRUE(store.modifySingleROI(circle(0, 4)));
    ASSERT_EQ(store.getRois(0).size(), 4);
    EXPECT_EQ(store.getRois(0).at(3)->getRoiType(), "circle");

    ASSERT_TRUE(store.modifySingleROI(rect(7, 0, 10, 10)));
    ASSERT_TRUE(store.modifySingleROI(QJsonObject{{"detect_index", 1}, {"roi_type", "hexagon?"}, {"roi_index", 0}}));
    EXPECT_EQ(store.getRois(0).size(), 4);
}

TEST_F(CameraSingletonTest, IgnoreMasksAreFrameSizedSharedAndBounded)
{
    // No load takes place; the masks live in memory and do not depend on the database.
    CameraSingleton store(nullptr, 0);
    cv::Mat mask = store.getIgnoreMask(2);
    ASSERT_EQ(mask.rows, gImageH);
    ASSERT_EQ(mask.cols, gImageW);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(store.getIgnoreMask(0).rows, gImageH) << "the steps below were created too";

    // A copied cv::Mat shares its pixels, so drawing here reaches the store's mask: 5 by 4 pixels
    // give the 20 counted next.
    mask(cv::Rect(10, 10, 5, 4)).setTo(255);
    EXPECT_EQ(cv::countNonZero(store.getIgnoreMask(2)), 20) << "drawing lands in the store";
    EXPECT_EQ(cv::countNonZero(store.getIgnoreMask(1)), 0);
    store.resetIgnoreMask(2);
    // The reset clears the pixels in place. If it allocated a new mask, this earlier handle would
    // still show 20.
    EXPECT_EQ(cv::countNonZero(mask), 0);

    EXPECT_TRUE(store.getIgnoreMask(-1).empty());
    EXPECT_TRUE(store.getIgnoreMask(4).empty());
    // An absurd step must be turned down before the steps below it are created, or the call would
    // try to allocate about a billion frames.
    EXPECT_TRUE(store.getIgnoreMask(1 << 30).empty());
    store.resetIgnoreMask(-3);
}

TEST_F(CameraSingletonTest, RegionResultsAreReportedPerStep)
{
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    QJsonArray set{rect(0, 0, 100, 100), rect(0, 1, 300, 100), rect(0, 1, 500, 100)};
    ASSERT_TRUE(store.setAllROIs(set));
    const RoiHandles regions = store.getRois(0);
    regions[0]->setArea(11);
    regions[1]->setArea(22);
    regions[2]->setArea(33);
    regions[2]->setResult(false);
    regions[2]->setResultDescription("NG");

    // With two regions of index 1 the last one counts, hence 33 and not 22. The value is the
    // region's area, and -1 means that no such region or step exists.
    EXPECT_EQ(store.getResult(0, 1), 33);
    EXPECT_EQ(store.getResult(0, 0), 11);
    EXPECT_EQ(store.getResult(0, 5), -1);
    EXPECT_EQ(store.getResult(6, 0), -1);

    QJsonArray results;
    store.roisResult(0, results);
    ASSERT_EQ(results.size(), 3);
    const QJsonObject last = results.at(2).toObject();
    EXPECT_FALSE(last.value("result").toBool(true));
    EXPECT_EQ(last.value("title").toString(), regions[2]->getResultDescription());
    EXPECT_EQ(last.value("roi_type").toString(), "rect");
    QJsonArray none;
    store.roisResult(-1, none);
    EXPECT_TRUE(none.isEmpty());

    // Puts results back to good and areas to 0, so a reset region gives 0 while an unknown one
    // still gives -1.
    store.resetROIs();
    EXPECT_TRUE(regions[2]->getResult());
    EXPECT_EQ(store.getResult(0, 1), 0);
}

TEST_F(CameraSingletonTest, NewSetsHaveExactlyDNumStepsAndLeaveTheStoreAlone)
{
    gDNum = 3;
    ParamDb db(dbFile());
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    const QJsonArray stored = allRois(store);
    // With three steps the valid numbers are 0 to 2, so the rectangle for step 3 is left out of
    // the new set.
    QJsonArray set{rect(0, 0, 100, 100), rect(2, 0, 100, 100), rect(3, 0, 100, 100)};
    const RoiSteps steps = store.genRoisFromJson(set);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].size(), 1u);
    EXPECT_EQ(steps[2].size(), 1u);
    EXPECT_EQ(allRois(store), stored);
}

TEST_F(CameraSingletonTest, AReplacedSetKeepsTheRegionsOfEveryStepInUse)
{
    gDNum = 1;
    ParamDb db(dbFile());
    db.exec("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)");
    db.put("cameraparam", "camera0", R"({"rois": []})");
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    ASSERT_EQ(store.stepCount(), 1);

    // Raised after the load, so the store still holds one step while a new set is built with
    // three. The region in step 2 must neither be skipped in the comparison nor lost when the set
    // is applied.
    gDNum = 3;
    QJsonArray set{rect(2, 0, 100, 100)};
    const RoiSteps newSet = store.genRoisFromJson(set);
    EXPECT_EQ(store.compareRois(newSet).size(), 1) << "the new step's region is reported";
    ASSERT_TRUE(store.setAllROIs(set));
    EXPECT_EQ(store.stepCount(), 3);
    EXPECT_EQ(store.getRois(2).size(), 1);
}

// --- crash safety ------------------------------------------------------------------

namespace {

// Carries the database path to the child process. Without it the writer test skips itself, even
// when disabled tests are run.
const char kWriterEnv[] = "ORVALE_STORE_WRITER_DB";

// Forty polygons of 300 points each, spread over two steps: i = 5 gives step 1, index 2. The long
// row gives a kill more time to land inside a write.
QJsonArray bigSet()
{
    QJsonArray set;
    for (int i = 0; i < 40; ++i)
        set.append(polygon(i % 2, i / 2, 300, 100 + i * 10));
    return set;
}

// Two regions against forty, so the count alone tells which set a row holds.
QJsonArray smallSet()
{
    return QJsonArray{rect(0, 0, 100, 100), circle(1, 0)};
}

}  // namespace

// Not a test of its own: the writer process of the test below. It saves two
// different parameter sets in turn, for ever, printing one line per save.
TEST_F(CameraSingletonTest, DISABLED_WriterProcess)
{
    const QString file = qEnvironmentVariable(kWriterEnv);
    if (file.isEmpty())
        GTEST_SKIP();
    ParamDb db(file);
    CameraSingleton store(nullptr, 0);
    ASSERT_TRUE(store.LoadDtafromDB());
    QJsonArray big = bigSet();
    QJsonArray small = smallSet();
    for (long n = 0;; ++n) {
        // Ties the exposure to the set: odd rounds save 111 with forty regions, even ones 222 with
        // two. Both are set before the save, so no complete save ever mixes them.
        const bool odd = n % 2;
        store.setCameraParam(QJsonObject{{"exposure", odd ? 111 : 222}, {"trueness", 100}, {"gamma", 100}});
        ASSERT_TRUE(store.setAllROIs(odd ? big : small));
        ASSERT_TRUE(store.SaveDatatoDB());
        printf("saved %ld\n", n);
        // Standard output to a pipe is buffered in blocks, so without the flush the parent would
        // learn of the saves late and in bulk.
        fflush(stdout);
    }
}

TEST_F(CameraSingletonTest, AWriterKilledInTheMiddleOfASaveLeavesTheOldOrTheNewRow)
{
    gDNum = 2;
    // Odd and even counts, so the kill falls in different places: after 2 lines the last reported
    // save was the big set, after 5 it was the small one. The database file is kept between
    // rounds, so later writers also have to load what a killed one left behind.
    for (int killAfter : {2, 5, 9, 14}) {
        SCOPED_TRACE(killAfter);
        QProcess writer;
        // The child's environment is replaced as a whole, so it starts from a copy of the current
        // one with the path added.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kWriterEnv, dbFile());
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=CameraSingletonTest.DISABLED_WriterProcess",
                      "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(writer.waitForStarted(-1));
        int saves = 0;
        while (saves < killAfter) {
            ASSERT_TRUE(writer.waitForReadyRead(-1)) << "writer ended early";
            // One notification can bring several lines or only part of one, so only complete lines
            // are taken. The test framework prints to the same pipe, hence the check for "saved".
            while (writer.canReadLine()) {
                if (writer.readLine().startsWith("saved"))
                    ++saves;
            }
        }
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The writer must be gone before the file is opened, otherwise the check could see it
        // still at work.
        writer.waitForFinished(-1);

        ParamDb db(dbFile(), "crashcheck");
        // A healthy database answers with the single row "ok"; anything else lists damage.
        EXPECT_EQ(db.column("PRAGMA integrity_check"), QStringList{"ok"});
        const std::optional<QString> row = db.cameraRow();
        ASSERT_TRUE(row);
        const QJsonObject doc = parseObject(*row);
        const int exposure = doc.value("camerainterface").toObject().value("exposure").toInt();
        const int regions = doc.value("rois").toArray().size();
        // Either complete state is fine, as the kill may come before or after a commit. A mixture
        // such as 111 with two regions would mean that parameters and regions were not stored
        // together.
        EXPECT_TRUE((exposure == 111 && regions == 40) || (exposure == 222 && regions == 2))
            << "exposure " << exposure << " with " << regions << " regions";
    }
}
