// The spot detector: its stored parameters, texts, verdict and defect area,
// the ignore mask it leaves out and its parameter preview.
#include "inspection/spotdetect.h"

#include "support/detectorfakes.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

using namespace detectortest;

namespace {

// Starts from an empty array, so a comparison with the result covers exactly what savejs writes,
// both the values and their number.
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
    QJsonArray out;  // [minArea, maxArea, minGray, maxGray]
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.name; }
};

class SpotParamsTest : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(SpotParamsTest, ReadsAndWritesFuncParamsInOrder)
{
    SpotDetect spot;
    // initjs takes a non-const reference and GetParam() returns a const one, so the row's array
    // has to be copied first.
    QJsonArray in = GetParam().in;
    spot.initjs(in);
    EXPECT_EQ(saved(spot), GetParam().out);
}

// Elements are read by position, and a missing one keeps its default: {10} changes only the
// minimum area and leaves 500, 0 and 50. An element that is present but not an integer becomes 0
// instead of the default, as with "x", 2.5 and true. No range is enforced, so negative values and
// 300 come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Arrays, SpotParamsTest,
    ::testing::Values(ParamsCase{"empty", {}, {80, 500, 0, 50}},
                      ParamsCase{"leadingOnly", {10}, {10, 500, 0, 50}},
                      ParamsCase{"all", {1, 2, 3, 4}, {1, 2, 3, 4}},
                      ParamsCase{"extraIgnored", {1, 2, 3, 4, 99}, {1, 2, 3, 4}},
                      ParamsCase{"notNumbers", {"x", 2.5, true, 60}, {0, 0, 0, 60}},
                      ParamsCase{"negative", {-5, -1, -20, 300}, {-5, -1, -20, 300}}),
    testsupport::CaseName());

TEST(SpotParams, MinSpotComesOnlyFromTheProcessParameters)
{
    SpotDetect spot;
    QJsonObject none;
    // Without "h_minspot" in the process parameters the value stays at 3.
    spot.initSystemParam(none);
    EXPECT_EQ(spot.minSpot(), 3);
    QJsonObject system{{"h_minspot", 7}, {"s_alarmareas", 50}};
    spot.initSystemParam(system);
    EXPECT_EQ(spot.minSpot(), 7);
    EXPECT_EQ(saved(spot), (QJsonArray{80, 500, 0, 50}));  // not stored with the region
}

TEST(SpotTexts, NameAndDescription)
{
    SpotDetect spot;
    EXPECT_EQ(spot.getName(), "spot");
    EXPECT_EQ(spot.getProcessorDesc(true), QString::fromUtf8("斑点检测"));
    EXPECT_EQ(spot.getProcessorDesc(false),
              QString::fromUtf8("斑点检测，最小灰度为0，最大灰度为50，最小面积为80，最大面积为500"));
    // Four distinct values show which element lands in which phrase. The array holds the areas
    // first, while the description names the grey limits first, so {1, 2, 3, 4} reads as grey 3 to
    // 4 and area 1 to 2.
    QJsonArray p{1, 2, 3, 4};
    spot.initjs(p);
    EXPECT_EQ(spot.getProcessorDesc(false),
              QString::fromUtf8("斑点检测，最小灰度为3，最大灰度为4，最小面积为1，最大面积为2"));
}

struct CompareCase {
    const char* name;
    QJsonArray theirs;
    const char* text;
    friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
};

class SpotCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SpotCompareTest, OnePhrasePerDifferenceInParameterOrder)
{
    // Left at the defaults, this side supplies the "from" values, and the object passed to campare
    // supplies the "to" values.
    SpotDetect mine;
    SpotDetect other;
    QJsonArray theirs = GetParam().theirs;
    other.initjs(theirs);
    // The text already present must survive: campare appends its phrases to the caller's string
    // and does not replace it.
    QString text = "before";
    const bool same = mine.campare(&other, text);
    EXPECT_EQ(text, "before" + QString::fromUtf8(GetParam().text));
    EXPECT_EQ(same, QString::fromUtf8(GetParam().text).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SpotCompareTest,
    ::testing::Values(CompareCase{"equal", {80, 500, 0, 50}, ""},
                      CompareCase{"maxGray", {80, 500, 0, 60}, "，最大灰度从50改为60"},
                      CompareCase{"all", {1, 2, 3, 4},
                                  "，最小面积从80改为1，最大面积从500改为2，最小灰度从0改为3，最大灰度从50改为4"}),
    testsupport::CaseName());

// --- detection ---------------------------------------------------------

constexpr int kW = 320;
constexpr int kH = 240;
// Covers x 40 to 239 and y 30 to 179 of the frame. The tests plant their squares in frame
// coordinates, so a square at (100, 80) lies at (60, 50) from this rectangle's corner.
const cv::Rect kRegion(40, 30, 200, 150);

class SpotRunTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the frame size and the
    // hub exist before the camera and outlive it.
    FrameSize frame{kW, kH};
    FakeHub hub;
    FakeCamera camera;

    // The background of 200 lies above the default grey band of 0 to 50, so only pixels that a
    // test darkens can be marked.
    SpotRunTest() { camera.run = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(200)); }

    std::unique_ptr<RoiInterface> region(const QJsonObject& json) { return makeRegion(camera, json); }

    // Runs the region's detector as the sequencer does: a zero mask of the
    // region's rectangle.
    cv::Mat run(RoiInterface& r)
    {
        // The marks are therefore in the region's own coordinates; a test that looks up a frame
        // position must subtract the rectangle's origin.
        cv::Mat mask = cv::Mat::zeros(r.getImageRect().size(), CV_8UC1);
        r.getProcessor()->execute(&r, mask);
        return mask;
    }

    // camera.run(where) is a view on the same pixels, so setTo paints the frame itself. The
    // rectangle must lie inside the frame, or OpenCV throws.
    void darkSquare(cv::Rect where, int grey = 20) { camera.run(where).setTo(grey); }
};

struct VerdictCase {
    const char* name;
    QJsonArray params;
    int side;  // side of a dark square planted in the region; 0: none
    bool ok;
    // The area is that of the outline through the border pixels' centres, not the pixel count: a
    // square of side n gives (n - 1) squared, so 20 gives 361 and 30 gives 841.
    int area;
    // Region number counted from one, then the minimum and maximum area, then the measured area.
    const char* text;
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

class SpotVerdictTest : public SpotRunTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(SpotVerdictTest, AreaOfTheMarkedShapesAgainstTheLimits)
{
    const VerdictCase& c = GetParam();
    if (c.side > 0)
        darkSquare(cv::Rect(100, 80, c.side, c.side));
    auto r = region(rectRegion(0, 0, kRegion, "spot", c.params));
    ASSERT_TRUE(r && r->getProcessor());
    const cv::Mat marks = run(*r);
    EXPECT_EQ(r->getResult(), c.ok);
    EXPECT_EQ(r->getArea(), c.area);
    EXPECT_EQ(r->getResultDescription(), QString::fromUtf8(c.text));
    // Every planted pixel is marked, whatever the verdict.
    EXPECT_EQ(cv::countNonZero(marks), c.side * c.side);
}

// Both area limits are inclusive: 361 passes with limits 361-361 and fails once the minimum is
// 362. Finding nothing is NG under the default minimum of 80 and passes only when the minimum is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpotVerdictTest,
    ::testing::Values(VerdictCase{"nothingMarked", {}, 0, false, 0, "1:80-500/0"},
                      VerdictCase{"nothingAllowed", {0, 500, 0, 50}, 0, true, 0, "1:0-500/0"},
                      VerdictCase{"square20", {}, 20, true, 361, "1:80-500/361"},
                      VerdictCase{"tooLarge", {}, 30, false, 841, "1:80-500/841"},
                      VerdictCase{"atMinimum", {361, 361, 0, 50}, 20, true, 361, "1:361-361/361"},
                      VerdictCase{"belowMinimum", {362, 500, 0, 50}, 20, false, 361, "1:362-500/361"},
                      VerdictCase{"outOfBand", {0, 500, 21, 50}, 0, true, 0, "1:0-500/0"}),
    testsupport::CaseName());

TEST_F(SpotRunTest, BandBoundsAreInclusive)
{
    // The three squares lie apart, so each has its own outline. Grey 20 and 50 sit exactly on the
    // band's bounds and 51 is one above, which leaves 2 x 100 marked pixels and an area of 2 x 81
    // = 162.
    darkSquare(cv::Rect(60, 60, 10, 10), 20);
    darkSquare(cv::Rect(120, 60, 10, 10), 50);
    darkSquare(cv::Rect(180, 60, 10, 10), 51);
    auto r = region(rectRegion(0, 0, kRegion, "spot", {0, 1000, 20, 50}));
    EXPECT_EQ(cv::countNonZero(run(*r)), 200);
    EXPECT_EQ(r->getArea(), 162);
}

TEST_F(SpotRunTest, IgnoredPixelsAreNeitherMarkedNorCounted)
{
    darkSquare(cv::Rect(100, 80, 20, 20));
    // An ignore region over the left half of the square, built as at step
    // preparation.
    auto ignore = region(rectRegion(0, 1, cv::Rect(90, 70, 20, 40), "ignore"));
    // This has to run before the spot region executes. The test never hands the ignore mask over
    // itself; execute has to find it on its own.
    ignore->getProcessor()->preprocessor(ignore.get());
    auto r = region(rectRegion(0, 0, kRegion, "spot", {0, 500, 0, 50}));
    const cv::Mat marks = run(*r);
    const cv::Rect rect = r->getImageRect();
    // The ignore region covers x 90 to 109 and the square x 100 to 119, so columns 110 to 119
    // remain: 10 x 20 pixels with an outline area of 9 x 19 = 171.
    EXPECT_EQ(cv::countNonZero(marks), 10 * 20);
    EXPECT_EQ(cv::countNonZero(marks(cv::Rect(100 - rect.x, 80 - rect.y, 10, 20))), 0);
    EXPECT_EQ(r->getArea(), 9 * 19);
}

TEST_F(SpotRunTest, OnlyPixelsInsideTheShapeCount)
{
    // A dark square at the centre of a ring: the ring's hole leaves it out.
    darkSquare(cv::Rect(150, 110, 20, 20));
    // The square's farthest corner is about 14 pixels from the centre, well within the inner
    // radius of 30. With a minimum area of 0 the empty result still passes.
    auto ring = region(circleRegion(0, 0, {160, 120}, 30, 80, "spot", {0, 500, 0, 50}));
    ASSERT_TRUE(ring && ring->getProcessor());
    EXPECT_EQ(cv::countNonZero(run(*ring)), 0);
    EXPECT_TRUE(ring->getResult());
    auto disc = region(circleRegion(0, 0, {160, 120}, 0, 80, "spot", {0, 500, 0, 50}));
    EXPECT_EQ(cv::countNonZero(run(*disc)), 20 * 20 - 1);  // the disc's centre pixel is cleared
}

TEST_F(SpotRunTest, ColourFramesAreJudgedOnTheirGrey)
{
    darkSquare(cv::Rect(100, 80, 20, 20));
    camera.run = rgbaOf(camera.run);
    auto r = region(rectRegion(0, 0, kRegion, "spot"));
    // The same figures as the "square20" row, so the colour frame gives the same marks, area and
    // verdict as the grey one.
    EXPECT_EQ(cv::countNonZero(run(*r)), 400);
    EXPECT_EQ(r->getArea(), 361);
    EXPECT_TRUE(r->getResult());
}

struct UnusableCase {
    const char* name;
    QJsonObject json;
    bool withRunImage;
    friend void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }
};

class SpotUnusableTest : public SpotRunTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(SpotUnusableTest, ARegionThatCannotBeInspectedIsNg)
{
    // Emptied before the region is made, so the region never sees a usable frame.
    if (!GetParam().withRunImage)
        camera.run = cv::Mat();
    LogCapture log;
    auto r = region(GetParam().json);
    ASSERT_TRUE(r && r->getProcessor());
    // An unusable shape can have an empty rectangle. At least one pixel per side keeps the mask a
    // real image, so the count below can show that nothing was written.
    cv::Mat mask = cv::Mat::zeros(std::max(1, r->getImageRect().height), std::max(1, r->getImageRect().width), CV_8UC1);
    r->getProcessor()->execute(r.get(), mask);
    EXPECT_FALSE(r->getResult());
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测3号区域无效，未进行检测"))) << log.messages().join('\n').toStdString();
    EXPECT_EQ(cv::countNonZero(mask), 0);
    // The reason, never the text of an earlier run.
    EXPECT_EQ(r->getResultDescription(), QString::fromUtf8("3:1号检测3号区域无效，未进行检测"));
}

// Each row uses detection index 0 and region index 2, which the message counts from one as
// detection 1 and region 3. A ring whose inner radius equals its outer one and a polygon without
// width enclose nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpotUnusableTest,
    ::testing::Values(UnusableCase{"negativeRadius", circleRegion(0, 2, {100, 100}, 0, -5, "spot"), true},
                      UnusableCase{"emptyRing", circleRegion(0, 2, {100, 100}, 30, 30, "spot"), true},
                      UnusableCase{"onePointPolygon", polygonRegion(0, 2, {{50, 50}}, "spot"), true},
                      UnusableCase{"verticalPolygon", polygonRegion(0, 2, {{50, 50}, {50, 90}}, "spot"), true},
                      UnusableCase{"noRunImage", rectRegion(0, 2, kRegion, "spot"), false}),
    testsupport::CaseName());

// --- preview -----------------------------------------------------------

TEST_F(SpotRunTest, PreviewDropsSpecksSmallerThanTheKernelButExecuteCountsThem)
{
    cv::Mat templ(kH, kW, CV_8UC1, cv::Scalar(200));
    templ(cv::Rect(100, 80, 2, 2)).setTo(10);      // a speck
    templ(cv::Rect(150, 100, 20, 20)).setTo(10);   // a spot
    camera.templates[0] = {templ};
    // Template and run frame show the same picture, so any difference between preview and execute
    // comes from the processing. The clone keeps their pixels separate.
    camera.run = templ.clone();
    auto r = region(rectRegion(0, 0, kRegion, "spot", {0, 1000, 0, 50}));
    QJsonObject system{{"h_minspot", 3}};
    r->getProcessor()->initSystemParam(system);

    // The preview lands in a view of the caller's frame-size image.
    cv::Mat image = cv::Mat::zeros(kH, kW, CV_8UC1);
    // The checks count in the whole image, so they also fail if paramChange gives preview a new
    // buffer instead of writing through the view.
    cv::Mat preview = image(r->getImageRect());
    // The ignore mask has the size of the frame, while the preview has the size of the region.
    cv::Mat ignore = cv::Mat::zeros(kH, kW, CV_8UC1);
    r->getProcessor()->paramChange(r.get(), preview, ignore);
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(100, 80, 2, 2))), 0);
    // The 3 x 3 elliptic kernel is a cross: the opening also trims the
    // square's four corner pixels (and half a pixel of area at each).
    EXPECT_EQ(cv::countNonZero(image), 400 - 4);
    EXPECT_EQ(r->getArea(), 361 - 2);

    const cv::Mat marks = run(*r);
    // 400 pixels of the spot plus 4 of the speck: execute applies no opening.
    EXPECT_EQ(cv::countNonZero(marks), 404);
    EXPECT_EQ(r->getArea(), 362);  // the speck adds its polygon area of 1
}

TEST_F(SpotRunTest, PreviewLeavesOutTheGivenIgnoreMask)
{
    cv::Mat templ(kH, kW, CV_8UC1, cv::Scalar(200));
    templ(cv::Rect(150, 100, 20, 20)).setTo(10);
    camera.templates[0] = {templ};
    auto r = region(rectRegion(0, 0, kRegion, "spot"));
    cv::Mat image = cv::Mat::zeros(kH, kW, CV_8UC1);
    cv::Mat preview = image(r->getImageRect());
    cv::Mat ignore = cv::Mat::zeros(kH, kW, CV_8UC1);
    // Covers the right half of the square. A count of 198 fits an opening of the whole square
    // before the ignored half is removed; in the reverse order the remaining 10 x 20 strip would
    // lose all four corners and leave 196.
    ignore(cv::Rect(160, 100, 10, 20)).setTo(255);
    r->getProcessor()->paramChange(r.get(), preview, ignore);
    EXPECT_EQ(cv::countNonZero(image), 200 - 2);  // the opening trims the two left corners
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(160, 100, 10, 20))), 0);
}

TEST_F(SpotRunTest, PreviewWithoutTemplateChangesNothing)
{
    LogCapture log;
    auto r = region(rectRegion(0, 0, kRegion, "spot"));
    // The area of 17 and the image value of 3 are markers: if either differs afterwards, the
    // preview wrote something despite having no template. The run frame is still present, so only
    // the template is lacking.
    r->setArea(17);
    cv::Mat image(kH, kW, CV_8UC1, cv::Scalar(3));
    cv::Mat preview = image(r->getImageRect());
    r->getProcessor()->paramChange(r.get(), preview, cv::Mat::zeros(kH, kW, CV_8UC1));
    EXPECT_EQ(cv::countNonZero(image != 3), 0);
    EXPECT_EQ(r->getArea(), 17);
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测1号区域无效，未进行检测")));
}

}  // namespace
