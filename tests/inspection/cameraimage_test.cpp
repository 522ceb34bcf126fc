// The image store: frame conversion, the template files and their order,
// the count limit and trimming, the template and NG operations with their
// log lines, the care it takes of files it cannot use or change, and the
// alarm-image hand-over.
#include "inspection/cameraimage.h"

#include "camerafixtures.h"
#include "inspection/alarmimagesink.h"
#include "inspection/cammersingleton.h"
#include "inspection/camerastoreservices.h"
#include "support/detectorfakes.h"
#include "support/scratchdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <memory>

using namespace camerafixtures;

namespace {

// The path is relative, so it resolves against whatever working directory is current at the moment
// of use. The fixture has already moved into its scratch directory by then, which keeps the files
// of one test away from those of another. The last digit is the step index plus one: index 0 gives
// cammer11, index 1 gives cammer12.
const QString kDir1 = QStringLiteral("./cammer11");

QString step1(const QString& name)
{
    return kDir1 + QLatin1Char('/') + name;
}

// A small frame, two steps, "h_temp_count" 3, a scratch working directory.
class ImageStoreTest : public ::testing::Test {
protected:
    // `cwd` takes its path from `scratch`, so it relies on `scratch` being declared before it. The
    // body runs once all members exist but before a test makes a store, so stores see two steps
    // and a limit of 3 unless the test changes the limit first.
    ImageStoreTest() : cwd(scratch.path()), frame(64, 48)
    {
        // The step count is a global shared by the whole test program. The old value has to be
        // kept before the next line overwrites it, or the destructor would hand the wrong count to
        // later tests.
        savedDNum = gDNum;
        gDNum = 2;
        hub.params.insert(QStringLiteral("h_temp_count"), 3);
    }
    ~ImageStoreTest() override { gDNum = savedDNum; }

    // The load happens in initImage, so the files on disk and the "h_temp_count" in force at this
    // call decide what the lists hold. Tests that need another limit during the load insert it
    // first. Calling this again on the same directory plays the part of a program restart.
    std::unique_ptr<CameraImage> makeStore(bool colour = false)
    {
        // The store gets a pointer to the fixture's `params`. Stores are locals of the test body,
        // so they are gone before the fixture's members are.
        auto store = std::make_unique<CameraImage>(&params);
        store->initImage(colour);
        return store;
    }

    // Templates 00, 01, 02 of step 1, oldest to newest, grey 10, 20, 30.
    void writeThree()
    {
        // For n = 2 this writes template02.bmp with grey 30 and a time 120 seconds after the base.
        // The greys differ so that a test can still tell which picture it is looking at after
        // files were renamed or numbers reused.
        for (int n = 0; n < 3; ++n)
            writeBmp(step1(CameraImage::templateName(n)), plainGrey(10 * (n + 1)), n * 60);
    }

    // A frame that shows a scene: `grey` over its left half, a grey 100
    // levels away over its right half.
    static cv::Mat sceneFrame(int grey)
    {
        // A plain field is refused as a template because it shows no scene, so tests that want a
        // picture accepted need two levels. The left half keeps `grey`, which is why later checks
        // read pixels with small column numbers.
        cv::Mat frame = plainGrey(grey);
        // Going up below 128 and down from 128 on keeps the second level within 0 to 255: 80 gives
        // 180, and 200 would give 100. Taking the width as cols minus cols / 2 covers the last
        // column for an odd width as well.
        frame(cv::Rect(frame.cols / 2, 0, frame.cols - frame.cols / 2, frame.rows))
            .setTo(grey < 128 ? grey + 100 : grey - 100);
        return frame;
    }

    // Takes such a frame as the snapshot, as a detection of step `step`
    // takes it.
    static void snapshot(CameraImage& store, int grey, int step = 0)
    {
        // A fatal failure here returns from this helper but not from the calling test, which goes
        // on with the old snapshot. The feed has to come first: it fills the work image, and
        // updateShapeImage then takes the snapshot from it and notes which step it belongs to.
        ASSERT_TRUE(feedFrame(store, sceneFrame(grey)));
        store.updateShapeImage(step);
    }

    // Members are destroyed in reverse order, so `params`, `hub` and `frame` go first, then `cwd`,
    // and the scratch directory last. Moving `scratch` below `cwd` would also break construction,
    // since `cwd` reads its path.
    testsupport::ScratchDir scratch;
    testsupport::WorkingDir cwd;
    detectortest::FrameSize frame;
    detectortest::FakeHub hub;
    CameraSingleton params{nullptr, 0};
    int32_t savedDNum = 0;
};

// --- names and the generated master --------------------------------------------

TEST(TemplateNames, TwoDigitNumbersInTheStepsDirectory)
{
    EXPECT_EQ(CameraImage::templateName(0), "template00.bmp");
    EXPECT_EQ(CameraImage::templateName(7), "template07.bmp");
    EXPECT_EQ(CameraImage::templateName(12), "template12.bmp");
    // The step argument counts from 0 while the directory name counts from 1: step 0 leads to
    // cammer11 and step 3 to cammer14. Log lines count from 1 too, so "detection 1" in the tests
    // below is index 0.
    EXPECT_EQ(CameraImage::templatePath(0, "template00.bmp"), "./cammer11/template00.bmp");
    EXPECT_EQ(CameraImage::templatePath(3, "template05.bmp"), "./cammer14/template05.bmp");
}

// This stands outside the fixture because it needs a full 1920 x 1080 frame instead of the small
// one. It therefore sets up its own scratch directory, hub and step count.
TEST(GeneratedMaster, EmptyDirectoryGetsBlackWithCentredWhiteRectangle)
{
    testsupport::ScratchDir scratch;
    testsupport::WorkingDir cwd(scratch.path());
    detectortest::FrameSize full(1920, 1080);
    detectortest::FakeHub hub;
    const int32_t savedDNum = gDNum;
    gDNum = 2;
    CameraSingleton params(nullptr, 0);
    CameraImage store(&params);
    store.initImage(false);
    // The count is put back before the checks start, because a failing ASSERT below returns from
    // the test at once and would skip a restore placed at the end.
    gDNum = savedDNum;

    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(store.getTemplateNamelist(d), QStringList{"template00.bmp"});
        const QImage file(CameraImage::templatePath(d, "template00.bmp"));
        ASSERT_FALSE(file.isNull()) << d;
        EXPECT_EQ(file.format(), QImage::Format_Indexed8);
        EXPECT_EQ(file.size(), QSize(1920, 1080));
        const cv::Mat disk = readGrey(CameraImage::templatePath(d, "template00.bmp"));
        // The rectangle has half the width and half the height, 960 x 540 = 518400 pixels, and
        // starts a quarter in, at 480 and 270. The next check finds every pixel of that area at
        // 255, so together the two prove that everything outside it is black.
        EXPECT_EQ(cv::countNonZero(disk), 960 * 540);
        EXPECT_EQ(cv::countNonZero(disk(cv::Rect(480, 270, 960, 540)) != 255), 0);
        EXPECT_TRUE(sameImage(disk, store.getFirstTemplate(d)));
    }
    EXPECT_EQ(gColorLen, 1920 * 1080);
}

TEST_F(ImageStoreTest, GeneratedMasterInColourLeavesTheFourthChannelZero)
{
    auto store = makeStore(true);
    // Colour takes four bytes a pixel, here 64 * 48 * 4 = 12288, where grey mode takes one, as the
    // full-size test above shows with 1920 * 1080.
    EXPECT_EQ(gColorLen, 64 * 48 * 4);
    const cv::Mat master = store->getFirstTemplate(0);
    ASSERT_EQ(master.type(), CV_8UC4);
    EXPECT_EQ(master.at<cv::Vec4b>(24, 32), cv::Vec4b(255, 255, 255, 0));
    EXPECT_EQ(master.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    // Written as a 32-bit file, it is taken back in colour mode (the file
    // keeps no fourth channel).
    auto again = makeStore(true);
    EXPECT_EQ(again->getTemplateNamelist(0), QStringList{"template00.bmp"});
    cv::Mat before;
    cv::Mat after;
    // Dropping the fourth channel on both sides leaves the three colour channels to compare. The
    // master in memory has 0 there, and the copy read back need not, so a direct comparison could
    // fail on equal pictures.
    cv::cvtColor(master, before, cv::COLOR_RGBA2RGB);
    cv::cvtColor(again->getFirstTemplate(0), after, cv::COLOR_RGBA2RGB);
    EXPECT_TRUE(sameImage(before, after));
}

// --- loading -------------------------------------------------------------------

TEST_F(ImageStoreTest, LoadPutsTheMasterFirstThenOldestToNewest)
{
    // The limit is raised before the store is made: with three files on disk, a limit of 5 leaves
    // room for the one added at the end, so no trimming disturbs the order under test.
    hub.params.insert(QStringLiteral("h_temp_count"), 5);
    writeBmp(step1("template03.bmp"), plainGrey(3), 0);
    writeBmp(step1("template00.bmp"), plainGrey(0), 60);
    writeBmp(step1("template01.bmp"), plainGrey(1), 120);
    auto store = makeStore();
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template03.bmp", "template01.bmp"}));
    // The times run parallel to the names rather than sorted. The master is listed first with
    // 08:01:00 although template03 is a minute older; the rest follow by modification time, not by
    // number.
    EXPECT_EQ(store->getTemplateTimelist(0),
              (QStringList{"2023-05-01 08:01:00", "2023-05-01 08:00:00", "2023-05-01 08:02:00"}));
    EXPECT_EQ(store->getTemplateData(0, 1).at<uchar>(0, 0), 3);

    // Added since the load: at the end, under the lowest free number.
    snapshot(*store, 99);
    // Numbers 0, 1 and 3 are taken, so the new file becomes template02.bmp. In the list it still
    // goes last, which shows that position follows age and not the number.
    ASSERT_TRUE(store->addTemplate(0));
    EXPECT_EQ(store->getTemplateNamelist(0),
              (QStringList{"template00.bmp", "template03.bmp", "template01.bmp", "template02.bmp"}));
}

TEST_F(ImageStoreTest, LoadTrimsTheOldestFilesButNeverTheMaster)
{
    // With three files and a limit of 2, one has to go. The oldest is template00.bmp, but as the
    // master it is passed over, so the next oldest, template01.bmp, is removed from the list and
    // from disk.
    hub.params.insert(QStringLiteral("h_temp_count"), 2);
    writeThree();  // template00 is the oldest
    auto store = makeStore();
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template02.bmp"}));
    EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template02.bmp"}));
}

TEST_F(ImageStoreTest, UnusableFilesAreSetAsideNeverDeleted)
{
    writeBmp(step1("template00.bmp"), plainGrey(5), 0);
    writeBmp(step1("template01.bmp"), cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)), 60);      // wrong size
    // The size matches the 64 x 48 frame here; four channels do not fit a store in grey mode, so
    // the file is as unusable as one of the wrong size.
    writeBmp(step1("template02.bmp"), cv::Mat(48, 64, CV_8UC4, cv::Scalar(1, 2, 3, 0)), 120);  // colour
    scratch.write("cammer11/template03.bmp", QByteArray("not an image at all"));
    // The name that template03.bmp would be moved to is already taken. The store has to pick a
    // further suffix, .1, so that the file set aside earlier is not overwritten.
    scratch.write("cammer11/template03.bmp.unreadable", QByteArray("set aside before"));
    detectortest::LogCapture log;
    auto store = makeStore();

    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template01.bmp.unreadable",
                                           "template02.bmp.unreadable", "template03.bmp.unreadable",
                                           "template03.bmp.unreadable.1"}));
    // Reading the bytes back proves that the file was renamed with its content intact, and that it
    // was the new one that got the .1 suffix.
    EXPECT_EQ(scratch.read("cammer11/template03.bmp.unreadable.1"), QByteArray("not an image at all"));
    EXPECT_TRUE(logged(log.messages(), "template01.bmp is 10 x 10"));
    EXPECT_TRUE(logged(log.messages(), "template03.bmp cannot be read"));

    // The next load finds only the master: nothing set aside takes part.
    auto again = makeStore();
    EXPECT_EQ(again->getTemplateNamelist(0), QStringList{"template00.bmp"});
}

TEST_F(ImageStoreTest, StepWithOnlyUnusableFilesGetsTheGeneratedMaster)
{
    scratch.write("cammer11/template00.bmp", QByteArray("broken"));
    auto store = makeStore();
    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    // Half of 64 by half of 48 gives 768 white pixels. This identifies the generated picture,
    // written under the name that became free once the broken file was set aside.
    EXPECT_EQ(cv::countNonZero(store->getFirstTemplate(0)), 32 * 24);
    EXPECT_EQ(scratch.read("cammer11/template00.bmp.unreadable"), QByteArray("broken"));
}

// --- adding, the count limit and the free number -----------------------------------

TEST_F(ImageStoreTest, AddTrimsTheSecondTemplateAndReusesItsNumber)
{
    // The step is at its limit of 3, so adding has to make room first. The master stays, the
    // second entry, template01, is dropped, and its number is then the lowest free one. The new
    // picture takes that name but goes to the end of the list.
    writeThree();
    auto store = makeStore();
    snapshot(*store, 77);
    ASSERT_TRUE(store->addTemplate(0));
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template02.bmp", "template01.bmp"}));
    EXPECT_EQ(store->getTemplateData(0, 2).at<uchar>(5, 5), 77);
    EXPECT_EQ(readGrey(step1("template01.bmp")).at<uchar>(5, 5), 77);
    EXPECT_EQ(readGrey(step1("template02.bmp")).at<uchar>(5, 5), 30);
    // The time list must show what the file system reports for the new file, because a later load
    // orders the templates by that same modification time.
    EXPECT_EQ(store->getTemplateTimelist(0).last(),
              QFileInfo(step1("template01.bmp")).lastModified().toString("yyyy-MM-dd hh:mm:ss"));
}

TEST_F(ImageStoreTest, AvailableIndexIsTheLowestFreeNumberBelowTheLimit)
{
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    writeBmp(step1("template02.bmp"), plainGrey(2), 60);
    auto store = makeStore();
    // Numbers 0 and 2 are in use and the limit is 3, so 1 is free. With a limit of 1 the sole
    // number allowed is 0, which is taken, hence -1. The same store gives both answers, so the
    // limit is read anew at the call and not kept from the load.
    EXPECT_EQ(store->getTemplateAvailableIndex(0), 1);
    hub.params.insert(QStringLiteral("h_temp_count"), 1);
    EXPECT_EQ(store->getTemplateAvailableIndex(0), -1);
    hub.params.insert(QStringLiteral("h_temp_count"), 0);
    EXPECT_EQ(store->getTemplateAvailableIndex(0), -1);
}

class TooFewTemplatesAllowed : public ImageStoreTest, public ::testing::WithParamInterface<QJsonValue> {};

// The order of checks matters: trimming before looking at the limit would delete templates and
// then still fail to add one. Three templates must therefore survive both refusals, in memory and
// on disk.
TEST_P(TooFewTemplatesAllowed, AddIsRefusedBeforeAnythingIsTrimmed)
{
    // The store loads while the limit is still 3. Lowering it before the load would trim the files
    // there, and the test could no longer tell who removed them.
    writeThree();
    auto store = makeStore();
    // An undefined JSON value stands for a setting that does not exist at all, so the key is
    // removed instead of being stored.
    if (GetParam().isUndefined())
        hub.params.remove(QStringLiteral("h_temp_count"));
    else
        hub.params.insert(QStringLiteral("h_temp_count"), GetParam());
    // A usable picture of this step is provided so that the refusal of addTemplate comes from the
    // limit and not from a missing picture.
    snapshot(*store, 50);
    detectortest::LogCapture log;
    EXPECT_FALSE(store->addTemplate(0));
    EXPECT_FALSE(store->addTemplateFromNG(0, 0));
    EXPECT_EQ(store->getTemplateCount(0), 3);
    EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
    EXPECT_TRUE(logged(log.messages(), "get template available index fail"));
}

INSTANTIATE_TEST_SUITE_P(Limits, TooFewTemplatesAllowed,
                         ::testing::Values(QJsonValue(0), QJsonValue(1), QJsonValue(-4),
                                           QJsonValue(QJsonValue::Undefined)),
                         [](const ::testing::TestParamInfo<QJsonValue>& info) {
                             // Names of parameterised tests may hold letters, digits and
                             // underscores but no minus sign, so -4 becomes "Minus4". The
                             // undefined value has no number to print and is called "Absent".
                             if (info.param.isUndefined())
                                 return std::string("Absent");
                             const int n = info.param.toInt();
                             return (n < 0 ? "Minus" : "") + std::to_string(n < 0 ? -n : n);
                         });

TEST_F(ImageStoreTest, TrimWithoutAddingKeepsTheLimit)
{
    writeThree();
    auto store = makeStore();
    // The limit falls from 3 to 1 after the load, so two templates are surplus. With false for the
    // second argument no place is kept free for a new one, and the trim stops at exactly the
    // limit, leaving the master.
    hub.params.insert(QStringLiteral("h_temp_count"), 1);
    EXPECT_TRUE(store->checkTemplateCount(0, false));
    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    EXPECT_EQ(filesIn(kDir1), QStringList{"template00.bmp"});
}

// --- index and step bounds ----------------------------------------------------------------

TEST_F(ImageStoreTest, IndexesOutsideTheListsAreRefusedWithTheirLogLines)
{
    writeThree();
    auto store = makeStore();
    snapshot(*store, 40);
    // One NG picture makes index 0 valid, so the NG cases below test the first index past the end,
    // 1, and not an empty list.
    ASSERT_TRUE(store->addNGImage(0));

    struct Case {
        const char* what;
        std::function<bool()> call;
        const char* line;
    };
    // The cases probe both sides of the valid ranges: template indexes 0 to 2, NG index 0, steps 0
    // and 1. Each call returns true if the store went along with it; for the getters that means a
    // picture that is not empty.
    const std::vector<Case> cases = {
        {"data -1", [&] { return !store->getTemplateData(0, -1).empty(); }, "no exceeds list count"},
        {"data 3", [&] { return !store->getTemplateData(0, 3).empty(); }, "no exceeds list count"},
        {"delete -1", [&] { return store->deleteTemplate(0, -1); }, "no exceeds list count"},
        {"delete 3", [&] { return store->deleteTemplate(0, 3); }, "no exceeds list count"},
        {"ng -1", [&] { return store->addTemplateFromNG(0, -1); }, "no exceeds list count"},
        {"ng 1", [&] { return store->addTemplateFromNG(0, 1); }, "no exceeds list count"},
        {"step -1", [&] { return !store->getTemplateData(-1, 0).empty(); }, "detect exceeds gDNum"},
        {"step 2", [&] { return store->addTemplate(2); }, "detect exceeds gDNum"},
        {"ng step 2", [&] { return store->addTemplateFromNG(2, 0); }, "detect exceeds gDNum"},
        {"ng add step -1", [&] { return store->addNGImage(-1); }, "detect exceeds gDNum"},
        {"delete all step 9", [&] { return store->deleteAllTemplate(9); }, "detect exceeds gDNum"},
        {"retrain step 4", [&] { return store->SaveReTrainImage(4); }, "detect exceeds gDNum"},
        {"name", [&] { return !store->getTemplateData(0, QStringLiteral("template09.bmp")).empty(); },
         "\"template09.bmp\" template file is not find"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a line logged by an earlier case from satisfying
        // this one, since several cases expect the same text.
        detectortest::LogCapture log;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_TRUE(logged(log.messages(), c.line)) << c.what;
    }
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
    EXPECT_EQ(filesIn(kDir1).size(), 3);
}

// --- NG images ---------------------------------------------------------------------------------

TEST_F(ImageStoreTest, NgRingKeepsTheLastThreeAndFeedsTemplates)
{
    // Four pictures go into a ring that holds three: 101 falls out, index 0 is then the oldest,
    // 102, and index 2 the newest, 104.
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    auto store = makeStore();
    for (int grey : {101, 102, 103, 104}) {
        snapshot(*store, grey);
        ASSERT_TRUE(store->addNGImage(0));
    }
    ASSERT_EQ(store->getNgCount(0), 3);
    EXPECT_EQ(store->getNgImage(0, 0).at<uchar>(0, 0), 102);
    EXPECT_EQ(store->getNgImage(0, 2).at<uchar>(0, 0), 104);
    EXPECT_EQ(store->getNgCount(1), 0);

    snapshot(*store, 7);  // the snapshot is not what the NG variant stores
    ASSERT_TRUE(store->addTemplateFromNG(0, 0));
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template01.bmp"}));
    EXPECT_EQ(store->getTemplateData(0, 1).at<uchar>(3, 3), 102);
    EXPECT_EQ(readGrey(step1("template01.bmp")).at<uchar>(3, 3), 102);

    // The reload empties the NG ring, which lives in memory, while the templates come back from
    // their files, including the one just taken from an NG picture.
    store->reload_Dynamic_ImageSpace();
    EXPECT_EQ(store->getNgCount(0), 0);
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template01.bmp"}));
}

// --- deleting -------------------------------------------------------------------------------------

TEST_F(ImageStoreTest, DeletingTheMasterByNameMakesTheNextOneTheMaster)
{
    writeThree();
    auto store = makeStore();
    // Number 00 must not stay vacant, because the master is the file of that name. The next entry,
    // template01 with grey 20, is renamed to template00.bmp, while template02 keeps its number.
    ASSERT_TRUE(store->deleteTemplate(0, QStringLiteral("template00.bmp")));
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template02.bmp"}));
    EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template02.bmp"}));
    EXPECT_EQ(readGrey(step1("template00.bmp")).at<uchar>(0, 0), 20);  // formerly template01
    EXPECT_EQ(store->getFirstTemplate(0).at<uchar>(0, 0), 20);
}

TEST_F(ImageStoreTest, DeletingByNameNeverTakesTheLastTemplate)
{
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    auto store = makeStore();
    EXPECT_FALSE(store->deleteTemplate(0, QStringLiteral("template00.bmp")));
    EXPECT_EQ(store->getTemplateCount(0), 1);
    EXPECT_TRUE(QFileInfo::exists(step1("template00.bmp")));
}

TEST_F(ImageStoreTest, DeletingAMissingNameLogsIt)
{
    writeThree();
    auto store = makeStore();
    detectortest::LogCapture log;
    EXPECT_FALSE(store->deleteTemplate(0, QStringLiteral("template07.bmp")));
    // Here the name is well formed but not in the list. The caller gets false, and the log line
    // gives the name and the step, counted from 1.
    EXPECT_TRUE(logged(log.messages(), "template template07.bmp of detection 1 not deleted: the step has no template "
                                       "of that name"));
    EXPECT_EQ(store->getTemplateCount(0), 3);
}

TEST_F(ImageStoreTest, DeletingByIndexGuardsAndRenamesLikeByName)
{
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    writeBmp(step1("template03.bmp"), plainGrey(3), 60);
    auto store = makeStore();
    // Index 0 is the master. The remaining file, template03 with grey 3, moves to number 00,
    // although the numbers between were free all along.
    ASSERT_TRUE(store->deleteTemplate(0, 0));
    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    EXPECT_EQ(filesIn(kDir1), QStringList{"template00.bmp"});
    EXPECT_EQ(readGrey(step1("template00.bmp")).at<uchar>(0, 0), 3);

    EXPECT_FALSE(store->deleteTemplate(0, 0));  // the last one stays
    EXPECT_EQ(store->getTemplateCount(0), 1);
    EXPECT_TRUE(QFileInfo::exists(step1("template00.bmp")));
}

TEST_F(ImageStoreTest, DeletingAllKeepsTheLastAsTheMaster)
{
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    writeBmp(step1("template02.bmp"), plainGrey(2), 60);
    writeBmp(step1("template05.bmp"), plainGrey(5), 120);
    hub.params.insert(QStringLiteral("h_temp_count"), 6);
    auto store = makeStore();
    // Despite its name the call leaves one template: the last in the list, here template05 with
    // grey 5, which is renamed to template00.bmp. A step thus still has a picture to compare with.
    ASSERT_TRUE(store->deleteAllTemplate(0, false));
    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    EXPECT_EQ(filesIn(kDir1), QStringList{"template00.bmp"});
    EXPECT_EQ(readGrey(step1("template00.bmp")).at<uchar>(0, 0), 5);
    EXPECT_EQ(store->getFirstTemplate(0).at<uchar>(0, 0), 5);
}

TEST_F(ImageStoreTest, ANewMasterWhoseFileWentMissingIsWrittenFromMemory)
{
    writeThree();
    auto store = makeStore();
    // Promoting template01 normally means renaming its file, which is impossible now. The picture
    // still held in memory, grey 20, is written as template00.bmp instead, so list and disk agree
    // again.
    ASSERT_TRUE(QFile::remove(step1("template01.bmp")));  // gone behind the store's back
    ASSERT_TRUE(store->deleteTemplate(0, QStringLiteral("template00.bmp")));
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template02.bmp"}));
    EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template02.bmp"}));
    EXPECT_EQ(readGrey(step1("template00.bmp")).at<uchar>(0, 0), 20);
}

TEST_F(ImageStoreTest, ADeletedTemplateStaysReadableWhileAViewHoldsIt)
{
    writeThree();
    auto store = makeStore();
    // cv::Mat counts the references to its pixels, so `held` keeps them alive after the list lets
    // go of its own entry. The pixel read below, row 47 and column 63, is the last of the frame,
    // at the far end of that memory.
    const cv::Mat held = store->getTemplateData(0, 1);
    ASSERT_TRUE(store->deleteTemplate(0, QStringLiteral("template01.bmp")));
    EXPECT_EQ(held.at<uchar>(47, 63), 20);
}

// --- files that cannot be changed -------------------------------------------------------------------

TEST_F(ImageStoreTest, AFileThatCannotBeRemovedStopsTheTrimWithMemoryAndDiskAgreeing)
{
    writeThree();
    auto store = makeStore();
    // template01.bmp becomes a folder with content: it cannot be removed.
    ASSERT_TRUE(QFile::remove(step1("template01.bmp")));
    scratch.write("cammer11/template01.bmp/keep", QByteArray("x"));
    snapshot(*store, 60);
    detectortest::LogCapture log;
    // Adding at the limit has to remove template01 first, and that fails. The store must then give
    // up the whole operation: dropping the entry from memory alone would let the file return at
    // the next load.
    EXPECT_FALSE(store->addTemplate(0));
    EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
    EXPECT_TRUE(logged(log.messages(), "could not be removed"));
    EXPECT_FALSE(store->deleteTemplate(0, QStringLiteral("template01.bmp")));
    EXPECT_EQ(store->getTemplateCount(0), 3);
}

TEST_F(ImageStoreTest, ATemplateThatCannotBeSavedIsNotKept)
{
    writeBmp(step1("template00.bmp"), plainGrey(1), 0);
    auto store = makeStore();
    // With one template and a limit of 3 nothing has to be trimmed, so the call gets as far as
    // saving. The free name template01.bmp is occupied by a folder, the write fails, and the
    // picture must not remain in the list without a file.
    scratch.write("cammer11/template01.bmp/keep", QByteArray("x"));  // in the way of the new file
    snapshot(*store, 60);
    detectortest::LogCapture log;
    EXPECT_FALSE(store->addTemplate(0));
    EXPECT_EQ(store->getTemplateNamelist(0), QStringList{"template00.bmp"});
    EXPECT_TRUE(logged(log.messages(), "not written"));
}

// --- retrain -------------------------------------------------------------------------------------------

TEST_F(ImageStoreTest, RetrainWritesTheCurrentFrameOverTheFirstTemplate)
{
    writeThree();
    auto store = makeStore();
    // Just the work image is filled here; updateShapeImage is left out on purpose. The first check
    // after the call finds grey 123 in the snapshot, so SaveReTrainImage takes the snapshot itself
    // before it stores the picture.
    ASSERT_TRUE(feedFrame(*store, sceneFrame(123)));
    ASSERT_TRUE(store->SaveReTrainImage(0));
    EXPECT_EQ(store->getShpaeImage().at<uchar>(1, 1), 123);
    EXPECT_EQ(store->getFirstTemplate(0).at<uchar>(1, 1), 123);
    EXPECT_EQ(readGrey(step1("template00.bmp")).at<uchar>(1, 1), 123);
    EXPECT_EQ(store->getTemplateData(0, 1).at<uchar>(1, 1), 20);
}

// --- the stand-in ------------------------------------------------------------------------------

// The generated master is the stand-in, known by its content in memory and
// after a reload (grey and colour); a step with it alone is untaught. The
// first template taken replaces it as template00.bmp by every route, and
// the step is taught from then on, also after a reload. The control: beside
// a master that was taken, the same store is added (a sample replaces the
// master either way).
TEST_F(ImageStoreTest, TheFirstTemplateTakenReplacesTheStandIn)
{
    // These are the three ways a picture gets into a step: retraining from the current frame,
    // adding the snapshot, and adding a kept NG picture. The table runs them over the generated
    // master, and the two adding routes also beside a taken one.
    enum class Route { Sample, Add, FromNg };
    const struct {
        const char* name;
        Route route;
        bool colour;
        bool standIn;  // else a master taken before (the control)
        QStringList names;
    } cases[] = {
        {"a sample over the stand-in", Route::Sample, false, true, {"template00.bmp"}},
        {"a sample over the stand-in, colour", Route::Sample, true, true, {"template00.bmp"}},
        {"addtemplate over the stand-in", Route::Add, false, true, {"template00.bmp"}},
        {"addtemplate over the stand-in, colour", Route::Add, true, true, {"template00.bmp"}},
        {"settemp_fromng over the stand-in", Route::FromNg, false, true, {"template00.bmp"}},
        {"addtemplate beside a master taken (control)", Route::Add, false, false,
         {"template00.bmp", "template01.bmp"}},
        {"settemp_fromng beside a master taken (control)", Route::FromNg, false, false,
         {"template00.bmp", "template01.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs step 1 empty, while the directory of step 2 is left alone and keeps its
        // generated master. On the first pass the directory does not exist yet, which QDir counts
        // as success.
        ASSERT_TRUE(QDir(kDir1).removeRecursively());
        if (!c.standIn)
            writeBmp(step1("template00.bmp"), sceneFrame(30));
        auto store = makeStore(c.colour);
        EXPECT_EQ(store->onlyStandIn(0), c.standIn);
        EXPECT_TRUE(store->onlyStandIn(1)) << "step 2 was never taught";
        // Known again by the next load, from its file.
        store = makeStore(c.colour);
        EXPECT_EQ(store->onlyStandIn(0), c.standIn);
        ASSERT_EQ(filesIn(kDir1), QStringList{"template00.bmp"});

        detectortest::LogCapture log;
        const cv::Mat taken = sceneFrame(80);
        // The sample route needs just a fed frame, as SaveReTrainImage takes its own snapshot. The
        // other two depend on a snapshot that belongs to step 0, and the NG route also on that
        // snapshot being kept in the ring first.
        switch (c.route) {
        case Route::Sample:
            ASSERT_TRUE(feedFrame(*store, taken));
            ASSERT_TRUE(store->SaveReTrainImage(0));
            break;
        case Route::Add:
            snapshot(*store, 80);
            ASSERT_TRUE(store->addTemplate(0)) << store->storeFailureReason().toStdString();
            break;
        case Route::FromNg:
            snapshot(*store, 80);
            ASSERT_TRUE(store->addNGImage(0));
            ASSERT_TRUE(store->addTemplateFromNG(0, 0)) << store->storeFailureReason().toStdString();
            break;
        }
        EXPECT_EQ(store->getTemplateNamelist(0), c.names);
        EXPECT_EQ(filesIn(kDir1), c.names);
        EXPECT_FALSE(store->onlyStandIn(0));
        // The picture taken: the snapshot, in the store's own format.
        EXPECT_TRUE(sameImage(store->getTemplateData(0, c.names.size() - 1), store->getShpaeImage()));
        // The file is read back as 8-bit grey, which can be compared directly with the grey frame
        // that was fed. A colour store writes another format, so this check is limited to grey
        // mode.
        if (!c.colour) {
            EXPECT_TRUE(sameImage(readGrey(step1(c.names.last())), taken));
        }
        if (c.standIn)
            EXPECT_TRUE(logged(log.messages(), "it replaces the generated stand-in")) << log.lines().join('\n').toStdString();
        else
            EXPECT_TRUE(sameImage(store->getFirstTemplate(0), sceneFrame(30))) << "the master taken stays";
        // Taught for good: the next load finds the template taken.
        store = makeStore(c.colour);
        EXPECT_FALSE(store->onlyStandIn(0));
        EXPECT_EQ(store->getTemplateNamelist(0), c.names);
    }
}

// Only the generated picture itself is the stand-in: a picture that differs
// from it in one pixel, or shows it at another place, is a picture taken.
TEST_F(ImageStoreTest, TheStandInIsKnownByItsExactPicture)
{
    auto store = makeStore();
    // The clone separates the picture from the store's own pixels, so the changed copies made
    // below cannot alter the master.
    const cv::Mat standIn = store->getFirstTemplate(0).clone();
    EXPECT_TRUE(CameraImage::isStandInPicture(standIn));
    cv::Mat onePixel = standIn.clone();
    // The corner lies outside the white rectangle and was 0. A difference of one level in one
    // pixel is enough, so the comparison allows no tolerance.
    onePixel.at<uchar>(0, 0) = 1;
    EXPECT_FALSE(CameraImage::isStandInPicture(onePixel));
    cv::Mat moved = plainGrey(0);
    // Size and levels match the generated picture; the 32 x 24 rectangle merely sits at 0, 0 and
    // not at 16, 12. Counting white pixels would not tell the two apart.
    moved(cv::Rect(0, 0, 32, 24)).setTo(255);
    EXPECT_FALSE(CameraImage::isStandInPicture(moved));
    EXPECT_FALSE(CameraImage::isStandInPicture(cv::Mat()));
    cv::Mat colour;
    cv::cvtColor(standIn, colour, cv::COLOR_GRAY2RGBA);  // the alpha full, as a colour file reads back
    EXPECT_TRUE(CameraImage::isStandInPicture(colour));
}

// A stand-in left beside taken templates (an older program appended beside
// it) is never loaded with them: its file goes and the oldest taken
// template becomes the master. The control: a taken master beside them
// stays.
TEST_F(ImageStoreTest, AStandInBesideTakenTemplatesIsDroppedAtTheLoad)
{
    // The returned store is dropped at once, as its files are what counts. The picture is read
    // into memory before the loop, because each pass clears the directory it came from.
    makeStore();  // writes the stand-in as cammer11/template00.bmp
    const cv::Mat standIn = readGrey(step1("template00.bmp"));
    ASSERT_TRUE(CameraImage::isStandInPicture(standIn));
    for (const bool control : {false, true}) {
        SCOPED_TRACE(control ? "a taken master (control)" : "the stand-in");
        ASSERT_TRUE(QDir(kDir1).removeRecursively());
        writeBmp(step1("template00.bmp"), control ? sceneFrame(30) : standIn, 0);
        writeBmp(step1("template01.bmp"), sceneFrame(50), 60);
        writeBmp(step1("template02.bmp"), sceneFrame(70), 120);
        detectortest::LogCapture log;
        auto store = makeStore();
        if (control) {
            EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
            continue;
        }
        // The file of the generated master is removed, template01 with grey 50 is the oldest left
        // and takes over the name template00.bmp, and template02 keeps its number. Three files are
        // within the limit, so trimming plays no part.
        EXPECT_EQ(store->getTemplateNamelist(0), (QStringList{"template00.bmp", "template02.bmp"}));
        EXPECT_EQ(filesIn(kDir1), (QStringList{"template00.bmp", "template02.bmp"}));
        EXPECT_TRUE(sameImage(store->getFirstTemplate(0), sceneFrame(50)));
        EXPECT_TRUE(sameImage(readGrey(step1("template00.bmp")), sceneFrame(50)));
        EXPECT_FALSE(store->onlyStandIn(0));
        EXPECT_TRUE(logged(log.messages(), "it is the generated stand-in")) << log.lines().join('\n').toStdString();
    }
}

// --- what may become a template ------------------------------------------------------------

TEST_F(ImageStoreTest, OnlyAFrameWithAPictureInItMayBecomeATemplate)
{
    cv::Mat nearlyBlack = plainGrey(0);
    nearlyBlack(cv::Rect(0, 0, 3, 1)).setTo(255);  // mean 0.25: a few stray pixels
    // Every alpha byte is 255 here, so a brightness taken over all four channels would be about
    // 64. The picture must still count as black, which means the colour channels alone may decide.
    cv::Mat colourBlack(48, 64, CV_8UC4, cv::Scalar(0, 0, 0, 255));  // the alpha full, no colour
    // `bytes` is the frame length handed to the check. The 16-bit case passes 64 * 48 * 2, the
    // image's true length, so that it is refused for its depth and not merely for a length that
    // does not fit.
    const struct {
        const char* name;
        cv::Mat image;
        int bytes;
        const char* why;  // how the refusal begins; empty: taken
    } cases[] = {
        {"empty", cv::Mat(), 64 * 48, "no image to take it from"},
        {"another size", cv::Mat(24, 32, CV_8UC1, cv::Scalar(90)), 64 * 48, "the image is not a frame"},
        {"another depth", cv::Mat(48, 64, CV_16UC1, cv::Scalar(90)), 64 * 48 * 2, "the image is not a frame"},
        {"the zeroed buffer", plainGrey(0), 64 * 48, "the image is black"},
        {"a few stray pixels on black", nearlyBlack, 64 * 48, "the image is black"},
        {"colour black", colourBlack, 64 * 48 * 4, "the image is black"},
        {"a dark frame of one grey", plainGrey(1), 64 * 48, "the picture shows no scene"},
        {"a plain field", plainGrey(128), 64 * 48, "the picture shows no scene"},
        {"a dark scene", sceneFrame(10), 64 * 48, ""},
        {"the part", detectortest::partImage(64, 48), 64 * 48, ""},
    };
    for (const auto& c : cases) {
        const QString why = CameraImage::unusableAsTemplate(c.image, c.bytes);
        if (*c.why == 0) {
            EXPECT_TRUE(why.isEmpty()) << c.name << ": " << why.toStdString();
        } else {
            EXPECT_TRUE(why.startsWith(c.why)) << c.name << ": " << why.toStdString();
        }
    }
}

// A template is the picture of its own step's last detection: none since
// the start (the zeroed snapshot), another step's, one taken before the
// step's last detection began, or a black one is never stored, and no file
// is written.
TEST_F(ImageStoreTest, AddTakesOnlyThePictureOfTheStepsOwnLastDetection)
{
    writeThree();
    auto store = makeStore();
    const QStringList files = filesIn(kDir1);
    // One refusal is checked from all sides: the return value, the reason kept for the caller, the
    // log line, the count in memory and the files on disk. The step is at its limit, so an early
    // trim would show up in the last two.
    const auto refused = [&](const char* what, const char* why) {
        detectortest::LogCapture log;
        EXPECT_FALSE(store->addTemplate(0)) << what;
        EXPECT_TRUE(store->storeFailureReason().contains(why)) << what << ": " << store->storeFailureReason().toStdString();
        EXPECT_TRUE(logged(log.messages(), "template of detection 1 not added: ")) << what;
        EXPECT_EQ(store->getTemplateCount(0), 3) << what;
        EXPECT_EQ(filesIn(kDir1), files) << what;
    };
    EXPECT_FALSE(store->lastPictureMissing(0).isEmpty());
    refused("nothing detected since the start", "no detection of step 1 has taken a picture");

    // The snapshot is a usable scene, but it was taken for index 1, while the template is asked
    // for index 0, called step 1 in the message. Ownership alone decides here.
    snapshot(*store, 80, 1);
    refused("another step's picture", "no detection of step 1 has taken a picture");
    EXPECT_FALSE(store->addNGImage(0)) << "another step's snapshot kept as step 1's NG picture";
    EXPECT_EQ(store->getNgCount(0), 0);

    snapshot(*store, 80, 0);
    // The pixels of the snapshot are still those of this step. Forgetting marks them as outdated,
    // so a detection that fails to take a picture cannot lead to an older one being stored in its
    // place.
    store->forgetLastPicture(0);  // a detection of step 1 begins and takes none
    refused("a picture from before its last detection", "no detection of step 1 has taken a picture");
    EXPECT_FALSE(store->addNGImage(0));

    ASSERT_TRUE(feedFrame(*store, plainGrey(0)));
    store->updateShapeImage(0);
    refused("a black picture", "the image is black");

    // The control: its own picture is stored, even after another step ran.
    snapshot(*store, 80, 0);
    // The snapshot of step index 1 overwrites the shared one, yet the check below finds 80 and not
    // 20. The picture of each step's last detection must therefore outlast the runs of other
    // steps. Index 2 is the new entry after the trim.
    snapshot(*store, 20, 1);
    ASSERT_TRUE(store->addTemplate(0));
    EXPECT_EQ(store->getTemplateData(0, 2).at<uchar>(5, 5), 80);
}

// --- frames ----------------------------------------------------------------------------------------------

TEST_F(ImageStoreTest, GreyModeKeepsTheLumaPlane)
{
    auto store = makeStore(false);
    // The raw buffer holds 3072 luma bytes and half as many chroma bytes, 4608 in all. Grey mode
    // needs the luma alone, but the frame delivered has the full length.
    EXPECT_EQ(store->rawBufferLength(), 64 * 48 * 3 / 2);
    EXPECT_EQ(store->getImageDataLen(), 64 * 48 * 3 / 2);
    const cv::Mat part = detectortest::partImage(64, 48);
    ASSERT_TRUE(feedFrame(*store, part));
    EXPECT_LE(cv::norm(store->getWorkImage(), part, cv::NORM_INF), 1.0);
    // The snapshot follows only when a step runs.
    EXPECT_EQ(cv::countNonZero(store->getShpaeImage()), 0);
    store->updateShapeImage();
    EXPECT_LE(cv::norm(store->getShpaeImage(), part, cv::NORM_INF), 1.0);
}

TEST_F(ImageStoreTest, ColourModeReadsTheChromaPairsAsVThenU)
{
    auto store = makeStore(true);
    cv::Mat bgr(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    // Red and blue differ strongly between the halves, so reading the chroma pairs as U then V
    // would swap them visibly. The tolerance of 4 below covers rounding on the way to YUV and
    // back, and the sampled columns 10 and 50 lie well away from the border at 32.
    bgr(cv::Rect(0, 0, 32, 48)).setTo(cv::Scalar(40, 60, 200));   // red-ish on the left
    bgr(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(180, 90, 30));   // blue-ish on the right
    ASSERT_TRUE(feedFrame(*store, bgr));
    const cv::Mat work = store->getWorkImage();
    ASSERT_EQ(work.type(), CV_8UC4);
    const cv::Vec4b left = work.at<cv::Vec4b>(20, 10);
    const cv::Vec4b right = work.at<cv::Vec4b>(20, 50);
    // R, G, B, A.
    EXPECT_NEAR(left[0], 200, 4);
    EXPECT_NEAR(left[1], 60, 4);
    EXPECT_NEAR(left[2], 40, 4);
    EXPECT_EQ(left[3], 255);
    EXPECT_NEAR(right[0], 30, 4);
    EXPECT_NEAR(right[2], 180, 4);
}

TEST_F(ImageStoreTest, AnotherFormatTagIsOneGreyPlane)
{
    auto store = makeStore(false);
    // With a format other than the NV21 one, a pixel is one byte and there is no chroma part, so
    // the data length drops from 4608 to 3072.
    store->setPixelFormat(pixelFormatTag('G', 'R', 'E', 'Y'));
    EXPECT_EQ(store->getImageDataLen(), 64 * 48);
    std::memset(store->rawBuffer(), 0, size_t(store->rawBufferLength()));
    // Half of 3072 bytes covers rows 0 to 23. Row 0 must then read 200 and row 47 must read 0,
    // which shows that the bytes arrive in place, row by row, without conversion.
    std::memset(store->rawBuffer(), 200, 64 * 48 / 2);  // upper half bright
    detectortest::LogCapture log;
    store->updateImageData();
    EXPECT_TRUE(log.contains("<updateImageData>: V4L2_PIX_FMT_GREY false"));
    EXPECT_EQ(store->getWorkImage().at<uchar>(0, 0), 200);
    EXPECT_EQ(store->getWorkImage().at<uchar>(47, 0), 0);
}

// --- alarm images -------------------------------------------------------------------------------------------

class RecordingSink : public AlarmImageSink {
public:
    // The object makes itself the receiver of alarm images for as long as it lives. The destructor
    // has to withdraw it again, or the store would later call into an object that is gone.
    RecordingSink() { setInstance(this); }
    ~RecordingSink() override { setInstance(nullptr); }
    void save2FailImage(cv::Mat image, int camera, int detect, bool ng) override
    {
        // Copying a cv::Mat shares its pixels, so a clone is needed to keep the picture as it was
        // at the time of the call. The parameter hides the member of the same name, hence
        // `this->`.
        this->image = image.clone();
        calls << QStringLiteral("image %1 %2 %3").arg(camera).arg(detect).arg(int(ng));
    }
    void save2MaskCache(cv::Mat mask, int camera, int detect, bool ng) override
    {
        this->mask = mask.clone();
        calls << QStringLiteral("mask %1 %2 %3").arg(camera).arg(detect).arg(int(ng));
    }
    void save2Roi(QVector<RoiInterface*> rois, int camera, int detect, bool ng) override
    {
        regions = rois.size();
        calls << QStringLiteral("rois %1 %2 %3").arg(camera).arg(detect).arg(int(ng));
    }
    cv::Mat image;
    cv::Mat mask;
    // The start value -1 tells a hand-over that did not happen from one with no regions, which
    // gives 0.
    int regions = -1;
    QStringList calls;
};

TEST_F(ImageStoreTest, AlarmImageIsTheSnapshotInItsOwnFormatWithTheCountedMask)
{
    struct Case { bool colour; int type; };
    for (const Case& c : {Case{false, CV_8UC1}, Case{true, CV_8UC4}}) {
        auto store = makeStore(c.colour);
        snapshot(*store, 90);
        // The sub-matrix shares its pixels with the mask, so this writes into the ignore mask of
        // step index 1 itself. The mask handed over is the inverse: 0 in the ignored 8 x 8 corner
        // and 255 where pixels are counted.
        params.getIgnoreMask(1)(cv::Rect(0, 0, 8, 8)).setTo(255);
        // The sink is created ahead of the save so that it is registered when the store looks for
        // a receiver. It ends with the loop pass, which gives the second format an empty call
        // list.
        RecordingSink sink;
        store->SaveImageMem(1, true);
        EXPECT_EQ(sink.calls, (QStringList{"image 0 1 1", "mask 0 1 1", "rois 0 1 1"})) << c.colour;
        // The type is settled first because reading through at<uchar> is valid for the one-channel
        // picture alone. Column 30 lies in the left half, where the grey is 90.
        ASSERT_EQ(sink.image.type(), c.type) << c.colour;
        if (!c.colour) {
            EXPECT_EQ(sink.image.at<uchar>(30, 30), 90);
        }
        EXPECT_EQ(sink.mask.at<uchar>(0, 0), 0) << c.colour;
        EXPECT_EQ(sink.mask.at<uchar>(30, 30), 255) << c.colour;
        EXPECT_EQ(sink.regions, 0) << c.colour;
    }
}

// --- Qt and OpenCV images --------------------------------------------------------------------------------------

TEST(ImageConversions, RoundTripsAndUnknownTypes)
{
    // A width of 5 bytes is deliberate in effect: QImage pads the rows it allocates to a multiple
    // of four, while this matrix is packed. Copying the picture as one block would shift the
    // second row.
    cv::Mat grey(3, 5, CV_8UC1);
    cv::randu(grey, 0, 255);
    const QImage qGrey = Mat2QImage(grey);
    EXPECT_EQ(qGrey.format(), QImage::Format_Grayscale8);
    EXPECT_TRUE(sameImage(QImage2cvMat(qGrey), grey));

    // The matrix stores B, G, R = 10, 20, 30, and the image must show red 30, green 20, blue 10.
    // The channels are swapped on the way out and swapped back on return, so the round trip ends
    // with the same bytes.
    cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage colour = Mat2QImage(bgr);
    EXPECT_EQ(colour.format(), QImage::Format_RGB888);
    EXPECT_EQ(colour.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_TRUE(sameImage(QImage2cvMat(colour), bgr));

    cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_TRUE(sameImage(QImage2cvMat(Mat2QImage(rgba)), rgba));

    // Types without a counterpart give a null image or an empty matrix in place of a wrong
    // picture, so callers have to check the result before using it.
    EXPECT_TRUE(Mat2QImage(cv::Mat(2, 2, CV_16UC1)).isNull());
    EXPECT_TRUE(QImage2cvMat(QImage(2, 2, QImage::Format_Mono)).empty());
    // The matrix owns its bytes: the image it came from may go.
    QImage filled(4, 4, QImage::Format_ARGB32);
    // ARGB32 keeps a pixel as one 32-bit number, which on a little-endian machine lies in memory
    // as B, G, R, A. Red 1, green 2, blue 3 and alpha 4 are therefore read from the matrix as 3,
    // 2, 1, 4.
    filled.fill(qRgba(1, 2, 3, 4));
    const cv::Mat kept = QImage2cvMat(filled);
    filled = QImage();
    ASSERT_EQ(kept.type(), CV_8UC4);
    EXPECT_EQ(kept.at<cv::Vec4b>(3, 3), cv::Vec4b(3, 2, 1, 4));
}

}  // namespace
