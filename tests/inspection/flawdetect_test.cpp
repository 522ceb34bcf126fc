// The flaw detector: its stored and process parameters, texts, training,
// verdict and defect area, the cleaning of the difference map, and the NG it
// answers for a region it cannot inspect (which NG templates do not invert).
#include "inspection/flawdetect.h"

#include "support/detectorfakes.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

using namespace detectortest;

namespace {

// Hands savejs an empty array and returns it as filled, so a test can compare the order as well as
// the values the detector stores.
QJsonArray saved(ProcessorInterface& p)
{
    QJsonArray a;
    p.savejs(a);
    return a;
}

// --- parameters and texts ----------------------------------------------

struct ParamsCase {
    const char* name;
    QJsonArray in;
    // Positions missing from the input keep the detector's defaults of 45, 100 and 3, so an empty
    // input still yields three values.
    QJsonArray out;  // [sensitivity, alarmArea, filterSize]
    friend void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.name; }
};

class FlawParamsTest : public ::testing::TestWithParam<ParamsCase> {};

// Reads an array with initjs and writes it back with savejs. A short array replaces just its
// leading values: {60} comes back as {60, 100, 3}. An entry that is present but not a whole number
// becomes 0 instead of keeping the default, which is why {"a", 1.5, 0} gives three zeros.
TEST_P(FlawParamsTest, ReadsAndWritesFuncParamsInOrder)
{
    FlawDetect flaw;
    QJsonArray in = GetParam().in;
    flaw.initjs(in);
    EXPECT_EQ(saved(flaw), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Arrays, FlawParamsTest,
                         ::testing::Values(ParamsCase{"empty", {}, {45, 100, 3}},
                                           ParamsCase{"leadingOnly", {60}, {60, 100, 3}},
                                           ParamsCase{"all", {10, 20, 5}, {10, 20, 5}},
                                           ParamsCase{"extraIgnored", {10, 20, 5, 7}, {10, 20, 5}},
                                           ParamsCase{"notNumbers", {"a", 1.5, 0}, {0, 0, 0}}),
                         testsupport::CaseName());

struct SystemCase {
    const char* name;
    QJsonObject system;
    int alarmArea;
    int filterSize;
    int diffMultiple;
    bool cannyIgnore;
    friend void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }
};

class FlawSystemTest : public ::testing::TestWithParam<SystemCase> {};

// Applies two parameter objects in turn and checks what the second leaves of the first. The switch
// is c_detailarithmetic: when true the region keeps its own alarm area and filter size, when false
// or absent the s_ values replace them. An absent switch counts as off even though the first
// object had it on, so cameraWide ends with 50 and 5 instead of 70 and 2.
TEST_P(FlawSystemTest, ProcessParametersOverrideAsTheSwitchSays)
{
    // A region with its own values, edge ignoring on and a multiple of 9.
    FlawDetect flaw;
    QJsonArray own{45, 70, 2};
    flaw.initjs(own);
    QJsonObject before{{"c_defect_canny_ingore", true}, {"h_diffmultiple", 9}, {"c_detailarithmetic", true}};
    flaw.initSystemParam(before);
    // Edge ignoring has to be on at this point, otherwise the cases that expect it to be switched
    // off by an absent key would pass without proving anything.
    ASSERT_TRUE(flaw.cannyIgnore());

    QJsonObject system = GetParam().system;
    flaw.initSystemParam(system);
    EXPECT_EQ(flaw.alarmArea(), GetParam().alarmArea);
    EXPECT_EQ(flaw.filterSize(), GetParam().filterSize);
    // A multiple that is present but not a number is read as 0, so the string "4" replaces the
    // earlier 9 with 0, while an absent key leaves the 9.
    EXPECT_EQ(flaw.diffMultiple(), GetParam().diffMultiple);
    EXPECT_EQ(flaw.cannyIgnore(), GetParam().cannyIgnore);
    // Sensitivity has no column in the table because it must stay at the region's own 45 in every
    // case.
    EXPECT_EQ(flaw.sensitivity(), 45);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, FlawSystemTest,
    ::testing::Values(
        // Absent keys keep their values, except edge ignoring, which is off.
        SystemCase{"empty", {}, 70, 2, 9, false},
        SystemCase{"cameraWide", {{"s_alarmareas", 50}, {"s_filtersize", 5}}, 50, 5, 9, false},
        SystemCase{"cameraWideOff", {{"c_detailarithmetic", false}, {"s_alarmareas", 50}}, 50, 2, 9, false},
        SystemCase{"perRegion",
                   {{"c_detailarithmetic", true}, {"s_alarmareas", 50}, {"s_filtersize", 5}},
                   70, 2, 9, false},
        SystemCase{"multiple", {{"h_diffmultiple", 4}, {"c_defect_canny_ingore", true}}, 70, 2, 4, true},
        SystemCase{"multipleNotANumber", {{"h_diffmultiple", "4"}}, 70, 2, 0, false}),
    testsupport::CaseName());

// campare returns true when the parameters agree. Otherwise it names each changed value in the
// text, from the value of the object it is called on to that of its argument, each part starting
// with a full-width comma so that it can follow other text.
TEST(FlawTexts, NameDescriptionAndComparison)
{
    FlawDetect flaw;
    EXPECT_EQ(flaw.getName(), "flaw");
    EXPECT_EQ(flaw.getProcessorDesc(true), QString::fromUtf8("缺陷检测"));
    EXPECT_EQ(flaw.getProcessorDesc(false), QString::fromUtf8("缺陷检测，灵敏度为45，报警面积为100，过滤尺寸为3"));

    FlawDetect other;
    QString text;
    EXPECT_TRUE(flaw.campare(&other, text));
    EXPECT_TRUE(text.isEmpty());
    QJsonArray area{45, 200, 3};
    other.initjs(area);
    EXPECT_FALSE(flaw.campare(&other, text));
    EXPECT_EQ(text, QString::fromUtf8("，报警面积从100改为200"));
    // Emptied so that the next check sees the text of one comparison alone.
    text.clear();
    QJsonArray all{1, 2, 4};
    other.initjs(all);
    EXPECT_FALSE(flaw.campare(&other, text));
    EXPECT_EQ(text, QString::fromUtf8("，灵敏度从45改为1，报警面积从100改为2，过滤尺寸从3改为4"));
}

// --- detection ---------------------------------------------------------

constexpr int kW = 320;
constexpr int kH = 240;
// Covers x 40 to 259 and y 40 to 189 of the frame. Detector masks are local to this rectangle, so
// frame coordinates need its corner subtracted before they index a mask.
const cv::Rect kRegion(40, 40, 220, 150);

// Common ground for the tests that run the detector. A test fills the camera's templates, trains a
// region, sets the run image and runs it; verdict, area and text are then read from the region.
// Regions are locals of the test body, so they are gone before the camera they were made with.
class FlawRunTest : public ::testing::Test {
protected:
    FrameSize frame{kW, kH};
    FakeHub hub;
    FakeCamera camera;

    // Leaves the region untrained, for tests that must set process parameters before training or
    // that use a detector run without it.
    std::unique_ptr<RoiInterface> region(const QJsonObject& json) { return makeRegion(camera, json); }

    // Prepares a region as the sequencer does at step preparation.
    std::unique_ptr<RoiInterface> trained(const QJsonObject& json)
    {
        auto r = region(json);
        // Training takes the templates the camera holds at this moment, so a test has to set them
        // before calling this helper.
        r->getProcessor()->preprocessor(r.get());
        return r;
    }

    // Gives the detector a blank mask the size of the region and returns it with the marks. Both
    // sides are raised to at least 1 because an unusable region can have an empty or negative
    // rectangle, from which no valid matrix could be made.
    cv::Mat run(RoiInterface& r)
    {
        cv::Mat mask = cv::Mat::zeros(std::max(1, r.getImageRect().height), std::max(1, r.getImageRect().width),
                                      CV_8UC1);
        r.getProcessor()->execute(&r, mask);
        return mask;
    }

    // Meant for regions whose detector is "flaw": for another kind the cast gives null, and
    // dereferencing it is undefined.
    static const FlawDetect& flawOf(const RoiInterface& r) { return *dynamic_cast<FlawDetect*>(r.getProcessor()); }
};

// Blobs planted on a flat template are differences pixel for pixel, so the
// area and cleaning can be checked exactly.
struct BlobCase {
    const char* name;
    QJsonArray params;  // [sensitivity, alarmArea, filterSize]
    bool cannyIgnore;
    std::vector<cv::Rect> blobs;  // set to 200 on a template of 100
    std::vector<cv::Point> holes; // set back to 100 inside the blobs
    // Pixels left in the mask after cleaning. This differs from the area below, which follows the
    // outline through the outer pixel centres: a 10 x 10 square has 100 marked pixels but an area
    // of 9 x 9 = 81.
    int marked;
    int area;
    bool ok;
    friend void PrintTo(const BlobCase& c, std::ostream* os) { *os << c.name; }
};

class FlawBlobTest : public FlawRunTest, public ::testing::WithParamInterface<BlobCase> {};

// Trains on a flat grey of 100 and runs an image with patches of 200, then checks marks, area,
// verdict and text. The verdict is OK up to and including the alarm area: an 11 x 11 square has
// area 100 and passes at 100, while a 102 x 2 strip has area 101 and fails.
TEST_P(FlawBlobTest, CleanedDefectAreaAgainstTheAlarmArea)
{
    const BlobCase& c = GetParam();
    camera.templates[0] = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(100))};
    camera.run = camera.templates[0][0].clone();
    for (const cv::Rect& b : c.blobs)
        camera.run(b).setTo(200);
    for (const cv::Point& p : c.holes)
        camera.run.at<uchar>(p) = 100;
    auto r = region(rectRegion(0, 0, kRegion, "flaw", c.params));
    // Edge ignoring is passed explicitly because an absent key turns it off. The switch keeps the
    // alarm area and filter size of the case in force.
    QJsonObject system{{"c_detailarithmetic", true}, {"c_defect_canny_ingore", c.cannyIgnore}};
    r->getProcessor()->initSystemParam(system);
    r->getProcessor()->preprocessor(r.get());
    ASSERT_TRUE(flawOf(*r).trained());

    const cv::Mat marks = run(*r);
    EXPECT_EQ(cv::countNonZero(marks), c.marked);
    EXPECT_EQ(r->getArea(), c.area);
    EXPECT_EQ(r->getResult(), c.ok);
    // The text is the region number counted from 1, the allowed range and the measured area. For
    // solid10 it reads 1:0-100/81.
    EXPECT_EQ(r->getResultDescription(),
              QString("1:0-%1/%2").arg(jsonWholeNumber(c.params.at(1))).arg(c.area));
    // Even an NG here comes from a measured area, so it must not count as forced.
    EXPECT_FALSE(flawOf(*r).verdictForced());
}

// In openedSquare the 3 x 3 elliptical kernel is a cross, so the opening takes the four corner
// pixels: 100 - 4 = 96 marked. Each lost corner cuts half a unit from the outline, giving 81 - 2 =
// 79. The two huge filter sizes must simply remove the 20 x 20 patch; with blobs the limit is the
// size squared, and 100000 squared does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Blobs, FlawBlobTest,
    ::testing::Values(
        BlobCase{"clean", {45, 100, 1}, false, {}, {}, 0, 0, true},
        BlobCase{"solid10", {45, 100, 1}, false, {{100, 100, 10, 10}}, {}, 100, 81, true},
        BlobCase{"atAlarmArea", {45, 100, 1}, false, {{100, 100, 11, 11}}, {}, 121, 100, true},
        BlobCase{"aboveAlarmArea", {45, 100, 1}, false, {{60, 100, 102, 2}}, {}, 204, 101, false},
        // The opening removes a two-pixel strip and the square's corners.
        BlobCase{"openedStrip", {45, 100, 3}, false, {{60, 100, 102, 2}}, {}, 0, 0, true},
        BlobCase{"openedSquare", {45, 100, 3}, false, {{100, 100, 10, 10}}, {}, 96, 79, true},
        // A filter size below 1 means no cleaning, not an error.
        BlobCase{"filterZero", {45, 0, 0}, false, {{100, 100, 2, 2}}, {}, 4, 1, false},
        BlobCase{"filterNegative", {45, 0, -3}, false, {{100, 100, 2, 2}}, {}, 4, 1, false},
        BlobCase{"filterHuge", {45, 0, 100000}, false, {{100, 100, 20, 20}}, {}, 0, 0, true},
        // With edge ignoring the blob filter replaces the opening: blobs of
        // fewer than 3 x 3 filled pixels vanish, the rest are filled solid.
        BlobCase{"blobOf8Dropped", {45, 0, 3}, true, {{100, 100, 4, 2}}, {}, 0, 0, true},
        BlobCase{"blobOf9Kept", {45, 0, 3}, true, {{100, 100, 3, 3}}, {}, 9, 4, false},
        BlobCase{"holeFilled", {45, 100, 3}, true, {{100, 100, 5, 5}}, {{102, 102}}, 25, 16, true},
        BlobCase{"filterHugeBlobs", {45, 0, 100000}, true, {{100, 100, 20, 20}}, {}, 0, 0, true}),
    testsupport::CaseName());

// Both shapes see the same image with two patches. The ring has radii 30 and 80 about (155, 115),
// so one patch falls in its hole and the other beyond its rim. The triangle's slanted side is x +
// y = 240: the patch at (60, 60) lies within it, while the one at (150, 110) is beyond it yet
// still inside the bounding rectangle, so the shape itself must exclude it.
TEST_F(FlawRunTest, DifferencesOutsideTheShapeDoNotCount)
{
    camera.templates[0] = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(100))};
    camera.run = camera.templates[0][0].clone();
    camera.run(cv::Rect(150, 110, 10, 10)).setTo(200);  // in the ring's hole
    camera.run(cv::Rect(60, 60, 10, 10)).setTo(200);    // outside the ring
    auto ring = trained(circleRegion(0, 0, {155, 115}, 30, 80, "flaw", {45, 0, 1}));
    EXPECT_EQ(cv::countNonZero(run(*ring)), 0);
    EXPECT_TRUE(ring->getResult());
    auto polygon = trained(polygonRegion(0, 0, {{40, 40}, {200, 40}, {40, 200}}, "flaw", {45, 0, 1}));
    const cv::Mat marks = run(*polygon);
    EXPECT_EQ(cv::countNonZero(marks), 100);  // only the square near the corner
    EXPECT_EQ(polygon->getArea(), 81);
}

// A part under a camera: sensor noise and a one-pixel shift stay quiet, a
// small dark or bright blemish is found.
struct RealCase {
    const char* name;
    int shiftX;
    // Both signs are tried, since a difference must be found whether the scene is darker or
    // brighter than the template.
    int blemishDelta;  // grey levels added to a 6 x 6 patch; 0: none
    bool ok;
    friend void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }
};

class FlawRealTest : public FlawRunTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(FlawRealTest, NoiseAndShiftStayQuietBlemishesAreFound)
{
    const cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {templ, withNoise(templ, 8, 3)};
    cv::Mat scene = withNoise(shifted(templ, GetParam().shiftX, 0), 8, 5);
    const cv::Rect blemish(130, 100, 6, 6);
    if (GetParam().blemishDelta != 0) {
        // The patch is a view into the scene. Converting it to its own type and size keeps that
        // memory, so the change lands in the scene itself, with values clamped to 0..255.
        cv::Mat patch = scene(blemish);
        patch.convertTo(patch, CV_8U, 1.0, GetParam().blemishDelta);
    }
    camera.run = scene;
    auto r = trained(rectRegion(0, 0, kRegion, "flaw", {45, 10, 3}));
    const cv::Mat marks = run(*r);
    EXPECT_EQ(r->getResult(), GetParam().ok) << "area " << r->getArea();
    if (GetParam().ok) {
        EXPECT_EQ(r->getArea(), 0);
    } else {
        // Moves the blemish into mask coordinates: (130, 100) less the region's corner (40, 40) is
        // (90, 60).
        const cv::Rect local = blemish - kRegion.tl();
        // A lower bound instead of an exact count, as noise and the part's pattern influence which
        // of the 36 pixels are marked. The next check is strict: not one mark may lie outside the
        // patch.
        EXPECT_GT(cv::countNonZero(marks(local)), 16);
        EXPECT_EQ(cv::countNonZero(marks) - cv::countNonZero(marks(local)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FlawRealTest,
                         ::testing::Values(RealCase{"noise", 0, 0, true}, RealCase{"shifted", 1, 0, true},
                                           RealCase{"dark", 0, -40, false}, RealCase{"bright", 0, 40, false},
                                           RealCase{"darkShifted", 1, -40, false}),
                         testsupport::CaseName());

// Template and run image both have four channels. The verdict is read from the region, so the
// returned mask is not needed.
TEST_F(FlawRunTest, ColourFramesAreJudgedOnTheirGrey)
{
    const cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {rgbaOf(templ)};
    cv::Mat scene = templ.clone();
    scene(cv::Rect(130, 100, 8, 8)).setTo(0);
    camera.run = rgbaOf(scene);
    auto r = trained(rectRegion(0, 0, kRegion, "flaw", {45, 10, 3}));
    ASSERT_TRUE(flawOf(*r).trained());
    run(*r);
    EXPECT_FALSE(r->getResult());
    EXPECT_GT(r->getArea(), 10);
}

// An empty matrix ahead of a usable template must neither stop the training nor record a failure.
TEST_F(FlawRunTest, EmptyTemplatesAreSkipped)
{
    const cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {cv::Mat(), templ};
    camera.run = templ.clone();
    auto r = trained(rectRegion(0, 0, kRegion, "flaw"));
    EXPECT_TRUE(flawOf(*r).trained());
    EXPECT_TRUE(hub.records.empty());
    run(*r);
    EXPECT_TRUE(r->getResult());
}

// --- regions that cannot be inspected ------------------------------------

TEST_F(FlawRunTest, WithoutTemplatesTrainingFailsAndTheRegionIsNg)
{
    LogCapture log;
    camera.run = partImage(kW, kH);
    auto r = trained(rectRegion(1, 3, kRegion, "flaw"));
    EXPECT_FALSE(flawOf(*r).trained());
    ASSERT_EQ(hub.records.size(), 1u);
    EXPECT_EQ(hub.records[0].first, QString::fromUtf8("2号检测4号区域初始化失败"));
    EXPECT_EQ(hub.records[0].second, "system");

    const cv::Mat marks = run(*r);
    EXPECT_FALSE(r->getResult());
    EXPECT_TRUE(flawOf(*r).verdictForced());
    EXPECT_EQ(cv::countNonZero(marks), 0);
    EXPECT_TRUE(log.contains(QString::fromUtf8("2号检测4号区域初始化，未进行检测")));
}

TEST_F(FlawRunTest, UnusableRegionIsNgAndLogged)
{
    LogCapture log;
    const cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {templ};
    camera.run = templ.clone();
    // An outer radius of -8 leaves no usable rectangle. Training and running each log their own
    // message for it.
    auto r = trained(circleRegion(0, 1, {100, 100}, 0, -8, "flaw"));
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测2号区域无效，初始化失败")));
    run(*r);
    EXPECT_FALSE(r->getResult());
    EXPECT_TRUE(flawOf(*r).verdictForced());
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测2号区域无效，未进行检测")));

    // A usable region without a run image cannot be inspected either; its
    // result text is the reason, not the passing area of its last real run.
    auto noRun = trained(rectRegion(0, 2, kRegion, "flaw"));
    run(*noRun);
    // The first run has to pass, so that the NG after the image is taken away can be put down to
    // the missing image and not to the training.
    ASSERT_TRUE(noRun->getResult());
    camera.run = cv::Mat();
    run(*noRun);
    EXPECT_FALSE(noRun->getResult());
    EXPECT_TRUE(flawOf(*noRun).verdictForced());
    EXPECT_EQ(noRun->getResultDescription(), QString::fromUtf8("3:1号检测3号区域无效，未进行检测"));

    // A ring whose inner radius is not below its outer one has no pixel to
    // judge.
    camera.run = templ.clone();
    auto ring = trained(circleRegion(0, 3, {100, 100}, 30, 30, "flaw"));
    run(*ring);
    EXPECT_FALSE(ring->getResult());
    EXPECT_TRUE(flawOf(*ring).verdictForced());
}

// With NG templates ("h_use_ngtemp") a flaw verdict is inverted, except the
// NG of a region that was not inspected.
struct NgTemplateCase {
    const char* name;
    bool withTemplate;
    bool defect;
    bool useNgTemplates;
    // What applyNgTemplateRule returns: whether it turned the verdict round. The field after it is
    // the region's verdict once the rule has been applied.
    bool inverted;
    bool finalOk;
    friend void PrintTo(const NgTemplateCase& c, std::ostream* os) { *os << c.name; }
};

class FlawNgTemplateTest : public FlawRunTest, public ::testing::WithParamInterface<NgTemplateCase> {};

// A clean image matches the template and is OK, so the rule turns it into NG. A 20 x 20 patch is
// far above the default alarm area, so its NG turns into OK. Without a template the NG is forced,
// and the rule must return false and leave it: inverting it would pass a region nobody inspected.
TEST_P(FlawNgTemplateTest, ForcedNgIsNeverInverted)
{
    const NgTemplateCase& c = GetParam();
    const cv::Mat templ(kH, kW, CV_8UC1, cv::Scalar(100));
    if (c.withTemplate)
        camera.templates[0] = {templ};
    camera.run = templ.clone();
    if (c.defect)
        camera.run(cv::Rect(100, 100, 20, 20)).setTo(200);
    auto r = trained(rectRegion(0, 0, kRegion, "flaw"));
    run(*r);
    EXPECT_EQ(FlawDetect::applyNgTemplateRule(r.get(), c.useNgTemplates), c.inverted);
    EXPECT_EQ(r->getResult(), c.finalOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlawNgTemplateTest,
    ::testing::Values(NgTemplateCase{"matchesNgTemplate", true, false, true, true, false},
                      NgTemplateCase{"differsFromNgTemplate", true, true, true, true, true},
                      NgTemplateCase{"untrainedStaysNg", false, false, true, false, false},
                      NgTemplateCase{"ruleOff", true, false, false, false, true}),
    testsupport::CaseName());

// The spot region must be OK beforehand, so that a wrong inversion would show as NG. A null region
// is accepted and reported as not inverted.
TEST_F(FlawRunTest, NgTemplateRuleLeavesOtherDetectorsAlone)
{
    camera.run = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(200));
    auto spot = region(rectRegion(0, 0, kRegion, "spot", {0, 10, 0, 50}));
    run(*spot);
    ASSERT_TRUE(spot->getResult());
    EXPECT_FALSE(FlawDetect::applyNgTemplateRule(spot.get(), true));
    EXPECT_TRUE(spot->getResult());
    EXPECT_FALSE(FlawDetect::applyNgTemplateRule(nullptr, true));
}

// The run image still equals the first template, so a model left over from the first training
// would answer OK. The forced NG therefore shows that the failed second training dropped it.
TEST_F(FlawRunTest, RetrainingForgetsTheOldModel)
{
    const cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {templ};
    camera.run = templ.clone();
    auto r = trained(rectRegion(0, 0, kRegion, "flaw"));
    ASSERT_TRUE(flawOf(*r).trained());
    camera.templates[0].clear();
    r->getProcessor()->preprocessor(r.get());
    EXPECT_FALSE(flawOf(*r).trained());
    run(*r);
    EXPECT_FALSE(r->getResult());
    EXPECT_TRUE(flawOf(*r).verdictForced());
}

}  // namespace
