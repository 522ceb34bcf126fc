// Detection on the latest frame: the result unit of a detection and of a
// training pass, the frame copy under the frame-buffer mutex, and the NG of
// every detection that cannot keep its promise (no fresh frame, a step that
// does not exist), with its warning in the log files.
#include "hub/hubrig.h"

#include "flow/flowworkevent.h"
#include "inspection/camera.h"
#include "inspection/cameraimage.h"
#include "foundation/sqlitetools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "inspection/cammersingleton.h"
#include "inspection/teachingrecord.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <functional>
#include <thread>

using hubtest::HubRig;

namespace {

cv::Mat rawOf(DiVuVarude& hub)
{
    CameraImage* image = hub.camera()->cameraImage();
    return cv::Mat(1, image->getImageDataLen(), CV_8UC1, image->rawBuffer());
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(HubDetectionTest, ADetectionFillsTheUnitWithTheVerdictOfTheFrameJustDelivered)
{
    HubRig rig;
    testsupport::LogCapture log;
    SCollect_Unit unit;
    unit.collect_time = 77;
    unit.detect_model = 3;
    rig.deliver(rig.part);
    rig.hub->RunAlgorithm_New(1, unit);
    EXPECT_TRUE(unit.is_valid);
    EXPECT_TRUE(unit.result) << "the clean part";
    EXPECT_TRUE(unit.inspected) << "its flaw region ran";
    EXPECT_EQ(unit.detect, 1);
    EXPECT_EQ(unit.calculate_times, 1);
    EXPECT_GE(unit.calculate_time, 0);
    EXPECT_EQ(unit.collect_time, 77) << "not touched";
    EXPECT_EQ(unit.detect_model, 3) << "not touched";
    ASSERT_EQ(rig.manager.snapshots.size(), 1);
    EXPECT_EQ(rig.manager.snapshots[0].rows, 1080);

    rig.deliver(rig.defective());
    rig.hub->RunAlgorithm_New(1, unit);
    EXPECT_TRUE(unit.is_valid);
    EXPECT_FALSE(unit.result) << "the defect in the flaw region";
    EXPECT_EQ(unit.calculate_times, 2);
    const QRegularExpression line("^<RunAlgorithm_New>: \\+ RunAlgorithm Finish use_time_ms: (\\d+)$");
    QStringList finished;
    for (const QString& m : log.messages())
        if (line.match(m).hasMatch())
            finished << line.match(m).captured(1);
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.last().toInt(), unit.calculate_time) << "the second run's time";
    EXPECT_TRUE(log.reachesLogFiles("+ RunAlgorithm Finish"));
}

TEST(HubDetectionTest, TrainingStoresTheFrameAsTheFirstTemplateAndFillsOnlyItsFields)
{
    HubRig rig;
    testsupport::LogCapture log;
    // A frame that shows a scene other than the master (a plain field is
    // never a template).
    const cv::Mat shown = rig.defective();
    rig.deliver(shown);
    SCollect_Unit unit;
    rig.hub->RunTrain_New(1, unit);
    EXPECT_FALSE(unit.is_valid) << "never filled";
    EXPECT_EQ(unit.calculate_times, 0);
    EXPECT_EQ(unit.detect, 1);
    EXPECT_TRUE(unit.result);
    EXPECT_GE(unit.calculate_time, 0);
    const cv::Mat first = cv::imread(CameraImage::templatePath(1, "template00.bmp").toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(cv::norm(first, shown, cv::NORM_INF), 0) << "the step's first template holds the frame";
    EXPECT_TRUE(log.contains(QStringLiteral("<RunTrain_New>: RunTrain Finish use_time_ms: %1").arg(unit.calculate_time)));
    EXPECT_TRUE(rig.manager.snapshots.isEmpty());
}

// A sample's cycle is no look: whether it passes is whether its picture
// was stored, never the verdict some earlier look left behind (another
// step's NG, say), which would hold the machine as an NG no look found.
TEST(HubDetectionTest, ASampleTakenAfterAnNgLookPassesWhenItIsStored)
{
    HubRig rig;
    rig.deliver(rig.defective());
    SCollect_Unit look;
    rig.hub->RunAlgorithm_New(1, look);
    ASSERT_FALSE(look.result) << "the defect in the flaw region";

    const cv::Mat shown = rig.defective();
    rig.deliver(shown);
    SCollect_Unit sample;
    rig.hub->RunTrain_New(1, sample);
    const cv::Mat stored = cv::imread(CameraImage::templatePath(1, "template00.bmp").toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(cv::norm(stored, shown, cv::NORM_INF), 0) << "the sample was stored";
    EXPECT_TRUE(sample.result) << "a stored sample passes, whatever the look before it found";
    EXPECT_FALSE(sample.inspected);
}

TEST(HubDetectionTest, WithoutAFreshFrameNothingRunsAndTheVerdictIsNGOneRecordPerOutage)
{
    HubRig rig;
    rig.deliver(rig.part);
    SCollect_Unit unit;
    rig.hub->RunAlgorithm_New(1, unit);
    ASSERT_TRUE(unit.result) << "the frozen sensor's last frame is a clean part";

    testsupport::LogCapture log;
    rig.setCaptureStopped(true);
    for (int i = 0; i < 2; ++i) {
        rig.hub->RunAlgorithm_New(1, unit);
        EXPECT_FALSE(unit.is_valid);
        EXPECT_FALSE(unit.result) << "a stale frame never passes";
        EXPECT_FALSE(unit.inspected);
        EXPECT_EQ(unit.calculate_time, 0);
        EXPECT_EQ(unit.calculate_times, 1) << "unchanged";
    }
    EXPECT_EQ(rig.manager.snapshots.size(), 1) << "no snapshot of a stale frame";
    SCollect_Unit train;
    rig.hub->RunTrain_New(1, train);
    EXPECT_FALSE(train.result);
    const QRegularExpression warning("^<Run(Algorithm|Train)_New>: no fresh frame for detection 1 \\(the newest "
                                     "frame was taken \\d+ ms before it was asked for, none within (1000|150) "
                                     "ms after\\): nothing run, judged NG$");
    QStringList warned;
    for (const QString& m : log.messages())
        if (warning.match(m).hasMatch())
            warned << m;
    EXPECT_EQ(warned.size(), 3) << "a warning each time: " << log.messages().join('\n').toStdString();
    EXPECT_EQ(warned.filter("none within 1000 ms").size(), 1) << "only the first waits long: the outage is known";
    EXPECT_TRUE(log.reachesLogFiles("no fresh frame for detection 1"));
    EXPECT_EQ(rig.records(), "相机无新画面，检测判为NG|system") << "one record for the outage";

    rig.setCaptureStopped(false);
    rig.hub->RunAlgorithm_New(1, unit);
    EXPECT_TRUE(unit.is_valid);
    EXPECT_TRUE(log.contains("[HUB] fresh frames again"));
    rig.setCaptureStopped(true);
    rig.hub->RunAlgorithm_New(1, unit);
    EXPECT_EQ(rig.records(), "相机无新画面，检测判为NG|system\n相机无新画面，检测判为NG|system") << "a new outage";
}

TEST(HubDetectionTest, AFrameTakenBeforeTheDetectionWasAskedForIsNeverJudged)
{
    // The frame rate still says 20 a second (its 3 s average), and the
    // buffer holds a clean part: but it was taken before the trigger.
    HubRig rig;
    rig.setCaptureStopped(true);
    rig.deliver(rig.part);
    SCollect_Unit unit;
    rig.hub->RunAlgorithm_New(1, unit);
    EXPECT_FALSE(unit.is_valid);
    EXPECT_FALSE(unit.result);
}

TEST(HubDetectionTest, ADetectionWaitsForTheNextFrameAndJudgesIt)
{
    HubRig rig;
    rig.setCaptureStopped(true);
    rig.deliver(rig.defective());
    // From the ask on, the sensor's frames show the clean part, one every
    // 20 ms, while the detection waits.
    const std::vector<uint8_t> frame = camerafixtures::rawFrame(rig.part);
    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::thread capture([&] {
        while (!asked.load())
            std::this_thread::yield();
        while (!done.load()) {
            {
                QMutexLocker lock(pMutex);
                std::memcpy(gImageThread, frame.data(), frame.size());
                platform::noteCaptureFrame();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    SCollect_Unit unit;
    asked.store(true);
    rig.hub->RunAlgorithm_New(1, unit);
    done.store(true);
    capture.join();
    EXPECT_TRUE(unit.is_valid);
    EXPECT_TRUE(unit.result) << "the frame taken after the ask, not the defect before it";
}

TEST(HubDetectionTest, AStepThatDoesNotExistRunsNothingAndIsNG)
{
    HubRig rig;
    rig.deliver(rig.part);
    gDNum = 2;
    for (int detect : {-1, 2, 3, 4, 7}) {
        testsupport::LogCapture log;
        SCollect_Unit unit;
        unit.is_valid = true;
        unit.result = true;
        rig.hub->RunAlgorithm_New(detect, unit);
        EXPECT_FALSE(unit.is_valid) << detect;
        EXPECT_FALSE(unit.result) << detect;
        EXPECT_EQ(unit.calculate_times, 0) << detect;
        SCollect_Unit train;
        train.result = true;
        rig.hub->RunTrain_New(detect, train);
        EXPECT_FALSE(train.result) << detect;
        EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("detection %1 does not exist").arg(detect))) << detect;
    }
    EXPECT_TRUE(rig.manager.snapshots.isEmpty());
    gDNum = 6;
    SCollect_Unit unit;
    unit.result = true;
    rig.hub->RunAlgorithm_New(4, unit);
    EXPECT_FALSE(unit.result) << "the engine has four steps whatever gDNum says";
}

TEST(HubDetectionTest, TheCopyNeverMixesTwoFrames)
{
    HubRig rig;
    const int length = platform::captureBufferSize();
    {
        QMutexLocker lock(pMutex);
        std::memset(gImageThread, 0x10, size_t(length));
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            QMutexLocker lock(pMutex);
            std::memset(gImageThread, i % 2 ? 0xF0 : 0x10, size_t(length));
        }
    });
    // Each copy waits for a frame the sensor takes after it is asked; on a
    // loaded machine the sensor may miss that wait, and the copy is then
    // refused (nothing is copied): only the copies made are judged.
    int mixed = 0;
    int copies = 0;
    QElapsedTimer bound;
    bound.start();
    while (copies < 200 && bound.elapsed() < 120000) {
        if (!rig.hub->updateImageData())
            continue;
        ++copies;
        double lo = 0, hi = 0;
        cv::minMaxLoc(rawOf(*rig.hub), &lo, &hi);
        mixed += lo != hi ? 1 : 0;
    }
    stop.store(true);
    writer.join();
    EXPECT_GE(copies, 20) << "too few copies to judge";
    EXPECT_EQ(mixed, 0) << "copies that mix two frames";
}

TEST(HubDetectionTest, AMissingBufferOrOneOfAnotherLengthCopiesNothing)
{
    HubRig rig;
    rig.deliver(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(33)));
    ASSERT_TRUE(rig.hub->updateImageData());
    struct Case { int width; int height; };
    for (const Case c : {Case{0, 0}, Case{640, 480}}) {
        {
            QMutexLocker lock(pMutex);
            platform::allocateCaptureBuffer(c.width, c.height);
            if (gImageThread)
                std::memset(gImageThread, 200, size_t(platform::captureBufferSize()));
        }
        testsupport::LogCapture log;
        EXPECT_FALSE(rig.hub->updateImageData()) << c.width;
        double lo = 0, hi = 0;
        cv::minMaxLoc(rawOf(*rig.hub).colRange(0, 1920 * 1080), &lo, &hi);
        EXPECT_EQ(lo, 33) << "nothing copied";
        EXPECT_EQ(hi, 33) << "nothing copied";
        SCollect_Unit unit;
        rig.hub->RunAlgorithm_New(1, unit);
        EXPECT_FALSE(unit.result);
        EXPECT_TRUE(log.reachesLogFiles("no frame copied"));
    }
    QMutexLocker lock(pMutex);
    platform::allocateCaptureBuffer(1920, 1080);
}

// A region set that PARAM.db does not take (held by another writer) is not
// in force: the refusal comes within the store's bounded wait, the defect
// is still caught by the flaw region the set would have dropped, PARAM.db
// keeps every byte and RECORD.db no change record. Once PARAM.db is free
// the same set is stored and runs.
TEST(HubDetectionTest, ARegionSetThatCannotBeStoredLeavesTheDetectionAndParamDbAsTheyWere)
{
    HubRig rig;
    testsupport::LogCapture log;
    ASSERT_FALSE(rig.detect(rig.defective()).result) << "the flaw region catches the defect";
    const QJsonArray spotOnly{detectortest::rectRegion(1, 0, hubtest::kSpotRect, "spot", QJsonArray{0, 50, 0, 5})};
    const QJsonArray inForce = rig.hub->camera()->getallROIs();
    const QString recordsBefore = rig.records();

    QByteArray stored;
    {
        // Another writer holds PARAM.db (rollback journal: no reader or
        // writer gets in until it ends).
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other_writer"));
        other.setDatabaseName(rig.wd.file("PARAM.db"));
        ASSERT_TRUE(other.open());
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << hold.lastError().text().toStdString();
        stored = fileBytes(rig.wd.file("PARAM.db"));

        QElapsedTimer waited;
        waited.start();
        QString reason;
        EXPECT_FALSE(rig.hub->camera()->modifySingleton(spotOnly, &reason));
        EXPECT_LT(waited.elapsed(), 4 * kStoreBusyWaitMs) << "the main thread's wait is bounded";
        EXPECT_TRUE(reason.contains(QStringLiteral("参数保存失败"))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("locked"))) << reason.toStdString();

        EXPECT_EQ(rig.hub->camera()->getallROIs(), inForce);
        EXPECT_FALSE(rig.detect(rig.defective()).result) << "the regions in force still inspect";
        EXPECT_EQ(fileBytes(rig.wd.file("PARAM.db")), stored);
        hold.exec(QStringLiteral("ROLLBACK"));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other_writer"));
    EXPECT_EQ(fileBytes(rig.wd.file("PARAM.db")), stored);
    EXPECT_TRUE(log.reachesLogFiles("new region set refused: 参数保存失败"));
    EXPECT_EQ(rig.records(), recordsBefore) << "no change is recorded that did not happen";

    QString reason;
    ASSERT_TRUE(rig.hub->camera()->modifySingleton(spotOnly, &reason)) << reason.toStdString();
    EXPECT_TRUE(rig.detect(rig.defective()).result) << "the stored set runs: the flaw region is gone";
    EXPECT_NE(fileBytes(rig.wd.file("PARAM.db")), stored);
}

// PARAM.db held by another writer while the hub starts: the process
// parameters are not read. Once a region set is applied the camera knows its
// regions again, but every detection stays NG with the reason in the log
// files, one record and the run state's warning, and the defaults in force
// are never stored over the parameters PARAM.db holds. Once PARAM.db is free
// they are read again between the cycles (the event loop's turns), and the
// detection runs on them.
TEST(HubDetectionTest, ProcessParametersThatCouldNotBeReadAtStartJudgeEveryDetectionNgUntilReadAgain)
{
    const QString holder = QStringLiteral("param_holder");
    const auto storedRow = [](const HubRig& rig) {
        return hubtest::sqlite3(rig.wd.file("PARAM.db"), "select value from sysparam where name = 'paramsjson';");
    };
    // The stored set differs from the defaults in one value, to see which
    // set is in force.
    QJsonObject stored;
    {
        WizardPara defaults;
        defaults.CheckParamRange();
        defaults.SetFuncParams();
        defaults.GetParams(stored);
    }
    stored.insert("s_moulding_retimes", 5);
    const QString storedText = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    std::unique_ptr<QSqlQuery> hold;
    testsupport::LogCapture log;
    {
        HubRig rig(true, [&] {
            // A taught camera: the regions PARAM.db does not give are an outage.
            QFile taught(QDir::current().filePath("taught.json"));
            ASSERT_TRUE(taught.open(QIODevice::WriteOnly));
            taught.write("{\"regions\": 2}");
            taught.close();
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            other.setDatabaseName(QDir::current().filePath("PARAM.db"));
            ASSERT_TRUE(other.open());
            hold = std::make_unique<QSqlQuery>(other);
            hold->prepare(QStringLiteral("insert into sysparam (name, value) values ('paramsjson', ?)"));
            hold->addBindValue(storedText);
            ASSERT_TRUE(hold->exec()) << hold->lastError().text().toStdString();
            ASSERT_TRUE(hold->exec(QStringLiteral("BEGIN EXCLUSIVE"))) << hold->lastError().text().toStdString();
        });
        ASSERT_TRUE(hold);
        WizardPara* params = rig.hub->params();
        ASSERT_TRUE(params->notRead());
        EXPECT_EQ(params->s_moulding_retimes, 0) << "the defaults stand in";
        hold->exec(QStringLiteral("ROLLBACK"));
        hold.reset();
        QSqlDatabase::database(holder, false).close();
        ASSERT_EQ(storedRow(rig), storedText);

        // The regions come back through a region set; the process
        // parameters are still the defaults.
        const QJsonArray rois{detectortest::rectRegion(1, 0, hubtest::kSpotRect, "spot", {0, 50, 0, 5}),
                              detectortest::rectRegion(1, 1, hubtest::kFlawRect, "flaw", {45, 50, 3})};
        QString reason;
        ASSERT_TRUE(rig.hub->camera()->modifySingleton(rois, &reason)) << reason.toStdString();
        ASSERT_TRUE(rig.hub->camera()->cameraSingleton()->isLoaded());
        for (int i = 0; i < 2; ++i) {
            const SCollect_Unit unit = rig.detect(rig.part);
            EXPECT_FALSE(unit.is_valid);
            EXPECT_FALSE(unit.result) << "the clean part is not passed on parameters PARAM.db did not give";
        }
        EXPECT_TRUE(log.reachesLogFiles("not run: the process parameters could not be read from PARAM.db"))
            << log.messages().join('\n').toStdString();
        EXPECT_TRUE(rig.hub->getRunState().value("warn_msg").toString().contains(
            QStringLiteral("工艺参数未能从PARAM.db读取")))
            << rig.hub->getRunState().value("warn_msg").toString().toStdString();
        // The defaults are never stored over the parameters PARAM.db holds.
        EXPECT_FALSE(params->SaveDatatoDB());
        EXPECT_EQ(storedRow(rig), storedText);
        EXPECT_TRUE(hubtest::waitFor([&] {
            return rig.records().count(QStringLiteral("工艺参数未能从PARAM.db读取，检测判为NG")) == 1;
        })) << rig.records().toStdString();

        // Free again: read between the cycles, and in force.
        ASSERT_TRUE(hubtest::waitFor([&] {
            return !rig.hub->getRunState().value("warn_msg").toString().contains(QStringLiteral("工艺参数"));
        })) << rig.hub->getRunState().value("warn_msg").toString().toStdString();
        EXPECT_FALSE(params->notRead());
        EXPECT_EQ(params->s_moulding_retimes, 5);
        EXPECT_TRUE(log.reachesLogFiles("process parameters read from PARAM.db again"));
        const SCollect_Unit unit = rig.detect(rig.part);
        EXPECT_TRUE(unit.is_valid);
        EXPECT_TRUE(unit.result);
        EXPECT_FALSE(rig.detect(rig.defective()).result);
        EXPECT_EQ(storedRow(rig), storedText);
    }
    QSqlDatabase::removeDatabase(holder);
}

// A taught step (step 2 of the rig has regions) whose master template is
// deleted, cut off or not an image, with PARAM.db intact: every detection
// of the step is NG with the step and the file named in the log files,
// one record and the run state's warning says it, and no stand-in is
// written in its place. A template sampled from the frame ends it: the part
// is inspected and passes again.
TEST(HubDetectionTest, ALostTemplateOfATaughtStepJudgesEveryDetectionNgUntilATemplateIsSampled)
{
    const struct {
        const char* name;
        std::function<void(const QString&)> damage;
        const char* reason;
    } cases[] = {
        {"deleted", [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, "is missing"},
        {"cut off",
         [](const QString& f) {
             QFile file(f);
             ASSERT_TRUE(file.resize(file.size() / 2));
         },
         "cannot be read"},
        {"not an image",
         [](const QString& f) {
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(2048, 'G'));
         },
         "cannot be read"},
    };
    const QString master = CameraImage::templatePath(1, "template00.bmp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        HubRig rig(true, [&] {
            // Taught before this start.
            QFile record(TeachingRecord::kFileName);
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(R"({"regions": 2, "stored_at": "before"})");
            record.close();
            c.damage(master);
        });
        const QString line = "detection 2 not run: template lost (" + master + " " + c.reason;
        for (int i = 0; i < 2; ++i) {
            const SCollect_Unit unit = rig.detect(rig.part);
            EXPECT_FALSE(unit.result);
        }
        EXPECT_EQ(log.messages().filter(line).size(), 2) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(log.reachesLogFiles(line));
        EXPECT_EQ(hubtest::sqlite3(rig.wd.file("RECORD.db"), "select count(*) from RECORD where remarks like "
                                                    "'template lost (detection 2: ./cammer12/template00.bmp%';"),
                  "1")
            << rig.records().toStdString();
        EXPECT_TRUE(rig.hub->getRunState().value("warn_msg").toString().contains(master));
        EXPECT_FALSE(QFile::exists(master)) << "no stand-in is written over the loss";

        rig.deliver(rig.part);
        SCollect_Unit sample;
        rig.hub->RunTrain_New(1, sample);
        rig.hub->RunTrain_Var(1);
        EXPECT_TRUE(QFile::exists(master));
        EXPECT_TRUE(rig.detect(rig.part).result) << log.messages().join('\n').toStdString();
        EXPECT_EQ(log.messages().filter(line).size(), 2);
        EXPECT_FALSE(rig.hub->getRunState().value("warn_msg").toString().contains(master));
    }
}

// A taught camera whose mould step lost its master template, started while
// another writer holds PARAM.db: the regions are unknown, yet the generated
// stand-in never reaches the disk (it would load as a real template from
// then on). Once PARAM.db is free and read again, the loss is said and the
// step judged NG; the stand-in still is not written.
TEST(HubDetectionTest, AStandInTemplateIsNeverWrittenOnATaughtCameraWhilePARAMdbIsHeldAtStart)
{
    const QString holder = QStringLiteral("stand_in_holder");
    const QString master = CameraImage::templatePath(1, "template00.bmp");
    std::unique_ptr<QSqlQuery> hold;
    testsupport::LogCapture log;
    {
        HubRig rig(true, [&] {
            QFile record(TeachingRecord::kFileName);
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(R"({"regions": 2, "stored_at": "before"})");
            record.close();
            ASSERT_TRUE(QFile::remove(master));
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            other.setDatabaseName(QDir::current().filePath("PARAM.db"));
            ASSERT_TRUE(other.open());
            hold = std::make_unique<QSqlQuery>(other);
            ASSERT_TRUE(hold->exec(QStringLiteral("BEGIN EXCLUSIVE"))) << hold->lastError().text().toStdString();
        });
        ASSERT_TRUE(hold);
        EXPECT_FALSE(QFile::exists(master)) << "the stand-in was written while the regions were unknown";
        EXPECT_FALSE(rig.detect(rig.part).result);

        hold->exec(QStringLiteral("ROLLBACK"));
        hold.reset();
        QSqlDatabase::database(holder, false).close();
        ASSERT_TRUE(hubtest::waitFor([&] { return log.anyContains("process parameters read from PARAM.db again"); }))
            << log.messages().join('\n').toStdString();
        EXPECT_TRUE(hubtest::waitFor([&] { return rig.hub->getRunState().value("warn_msg").toString().contains(master); }))
            << rig.hub->getRunState().value("warn_msg").toString().toStdString();
        EXPECT_FALSE(rig.detect(rig.part).result) << "judged against the stand-in";
        EXPECT_TRUE(log.reachesLogFiles("detection 2 not run: template lost (" + master + " is missing"));
        EXPECT_FALSE(QFile::exists(master));
    }
    QSqlDatabase::removeDatabase(holder);
}
