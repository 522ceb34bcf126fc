// The location detector: its parameters and texts, the model's precision and
// match values, the search area, and the correction of the run image (no
// shift for an identical image, a moved or turned part brought back).
#include "inspection/locationdetect.h"

#include "support/detectorfakes.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace detectortest;

namespace {

// --- parameters and texts ----------------------------------------------

struct MinMatchCase {
    const char* name;
    QJsonArray in;
    int minMatch;
    friend void PrintTo(const MinMatchCase& c, std::ostream* os) { *os << c.name; }
};

class LocationParamsTest : public ::testing::TestWithParam<MinMatchCase> {};

// Only the first array element counts, so {12, 99} gives 12. An empty array leaves the 10 that a
// new detector starts with. A value of 2 is raised to 4, and so is "x", which is not a number.
// Saving writes the value in force and not the one given: after {2} the saved array is {4}.
TEST_P(LocationParamsTest, MinMatchIsNeverBelowFour)
{
    LocationDetect location;
    QJsonArray in = GetParam().in;
    location.initjs(in);
    EXPECT_EQ(location.minMatch(), GetParam().minMatch);
    QJsonArray out;
    location.savejs(out);
    EXPECT_EQ(out, QJsonArray{GetParam().minMatch});
}

INSTANTIATE_TEST_SUITE_P(Arrays, LocationParamsTest,
                         ::testing::Values(MinMatchCase{"empty", {}, 10}, MinMatchCase{"two", {2}, 4},
                                           MinMatchCase{"four", {4}, 4}, MinMatchCase{"twelve", {12, 99}, 12},
                                           MinMatchCase{"notANumber", {"x"}, 4}),
                         testsupport::CaseName());

// A key that is absent leaves its setting as it was, while a margin given as a string becomes 0.
// The last step passes "50" as text and no rotation key, so it ends with margin 0 and the rotation
// still at 15. The steps share one detector, so their order matters.
TEST(LocationParams, MarginAndRotationComeFromTheProcessParameters)
{
    LocationDetect location;
    QJsonObject none;
    location.initSystemParam(none);
    EXPECT_EQ(location.mostSkewing(), 8000);
    EXPECT_EQ(location.rotateCorrect(), 0);
    QJsonObject system{{"h_mostskewing", 50}, {"h_rotatecorrect", 15}};
    location.initSystemParam(system);
    EXPECT_EQ(location.mostSkewing(), 50);
    EXPECT_EQ(location.rotateCorrect(), 15);
    QJsonObject wrong{{"h_mostskewing", "50"}};
    location.initSystemParam(wrong);
    EXPECT_EQ(location.mostSkewing(), 0);
    EXPECT_EQ(location.rotateCorrect(), 15);
}

// Equal detectors leave the text empty. When they differ, the text gives the change from the
// detector that is asked to the one passed in, here from 10 to 12, and begins with a comma.
TEST(LocationTexts, NameDescriptionAndComparison)
{
    LocationDetect location;
    EXPECT_EQ(location.getName(), "location");
    EXPECT_EQ(location.getProcessorDesc(true), QString::fromUtf8("目标定位"));
    EXPECT_EQ(location.getProcessorDesc(false), QString::fromUtf8("目标定位，最少匹配10"));
    LocationDetect other;
    QString text;
    EXPECT_TRUE(location.campare(&other, text));
    EXPECT_TRUE(text.isEmpty());
    QJsonArray p{12};
    other.initjs(p);
    EXPECT_FALSE(location.campare(&other, text));
    EXPECT_EQ(text, QString::fromUtf8("，最少匹配从10改为12"));
}

// Expected model values for a margin setting. From 7001 to 7254 the precision is the margin minus
// 7000, so 7100 gives 100. A margin of 5000 gives 255, and the other margins listed give 30, among
// them 7000 and 7255 just outside the range. The match value equals minMatch at 5000 and is 7
// lower in the other cases, so it can go negative: 4 becomes -3.
struct ModelCase {
    int mostSkewing;
    int minMatch;
    int precision;
    int match;
    std::string name() const
    {
        return "skewing" + std::to_string(mostSkewing) + "_minMatch" + std::to_string(minMatch);
    }
    friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name(); }
};

class LocationModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LocationModelTest, PrecisionAndMatchValues)
{
    EXPECT_EQ(LocationDetect::modelPrecision(GetParam().mostSkewing), GetParam().precision);
    EXPECT_EQ(LocationDetect::modelMatch(GetParam().mostSkewing, GetParam().minMatch), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(Values, LocationModelTest,
                         ::testing::Values(ModelCase{5000, 10, 255, 10}, ModelCase{7100, 10, 100, 3},
                                           ModelCase{7001, 4, 1, -3}, ModelCase{7254, 12, 254, 5},
                                           ModelCase{7255, 10, 30, 3}, ModelCase{7000, 10, 30, 3},
                                           ModelCase{8000, 10, 30, 3}, ModelCase{50, 20, 30, 13}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name(); });

struct SearchCase {
    const char* name;
    cv::Rect rect;
    int margin;
    cv::Rect area;
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class LocationSearchTest : public ::testing::TestWithParam<SearchCase> {};

// The rectangle grows by the margin on all four sides before it is cut to 1920 by 1080. For
// rightEdge, x becomes 1800 - 50 = 1750 and the width 100 + 2 * 50 = 200; that would end at 1950,
// so 170 columns remain.
TEST_P(LocationSearchTest, RectangleGrownByTheMarginAndCutToTheFrame)
{
    EXPECT_EQ(LocationDetect::searchArea(GetParam().rect, GetParam().margin, 1920, 1080), GetParam().area);
}

// A margin of -20 would turn the width 30 into -10, and this must come out as an empty rectangle
// at the origin. The huge margin is the largest 32-bit int: adding it to a coordinate in int
// arithmetic would overflow, yet the result has to be the whole frame.
INSTANTIATE_TEST_SUITE_P(
    Areas, LocationSearchTest,
    ::testing::Values(SearchCase{"margin50", {100, 100, 200, 100}, 50, {50, 50, 300, 200}},
                      SearchCase{"wholeFrame", {100, 100, 200, 100}, 8000, {0, 0, 1920, 1080}},
                      SearchCase{"rightEdge", {1800, 500, 100, 100}, 50, {1750, 450, 170, 200}},
                      SearchCase{"noMargin", {10, 20, 30, 40}, 0, {10, 20, 30, 40}},
                      SearchCase{"shrunkAway", {10, 20, 30, 40}, -20, {0, 0, 0, 0}},
                      SearchCase{"hugeMargin", {10, 20, 30, 40}, 2147483647, {0, 0, 1920, 1080}}),
    testsupport::CaseName());

// --- correction ----------------------------------------------------------

constexpr int kW = 320;
constexpr int kH = 240;
const cv::Rect kRegion(100, 70, 120, 90);

class LocationRunTest : public ::testing::Test {
protected:
    FrameSize frame{kW, kH};
    FakeHub hub;
    FakeCamera camera;
    cv::Mat templ = partImage(kW, kH);

    // Copying a cv::Mat shares its pixels, so the stored template and templ are the same memory. A
    // test that writes into templ would change what the detector learns.
    LocationRunTest() { camera.templates[0] = {templ}; }

    // A prepared location region with the given margin and rotation setting.
    std::unique_ptr<RoiInterface> prepared(int margin, int rotate, const QJsonObject& json)
    {
        auto r = makeRegion(camera, json);
        QJsonObject system{{"h_mostskewing", margin}, {"h_rotatecorrect", rotate}};
        // The margin has to be set before the preprocessor runs, because the search area is worked
        // out in that step and is already expected to be right before the first execute.
        r->getProcessor()->initSystemParam(system);
        r->getProcessor()->preprocessor(r.get());
        return r;
    }
    std::unique_ptr<RoiInterface> prepared(int margin, int rotate = 0)
    {
        return prepared(margin, rotate, rectRegion(0, 0, kRegion, "location"));
    }

    void run(RoiInterface& r)
    {
        cv::Mat mask = cv::Mat::zeros(r.getImageRect().size(), CV_8UC1);
        // Starts from false, so that the check below proves that execute itself set the result to
        // true.
        r.setResult(false);
        r.getProcessor()->execute(&r, mask);
        EXPECT_TRUE(r.getResult());  // a location region never reports NG
        EXPECT_EQ(cv::countNonZero(mask), 0);
    }

    // The region must have been built with a location processor. For another type the cast gives
    // null, which must not be dereferenced.
    static LocationDetect& locationOf(const RoiInterface& r) { return *dynamic_cast<LocationDetect*>(r.getProcessor()); }

    // Mean absolute grey difference between the run image and the template
    // over the middle of the region.
    double residual(const cv::Mat& image) const
    {
        // Leaves out a rim of 10 pixels, so 100 by 70 pixels from (110, 80) are compared. The
        // image has to be single-channel like templ, because absdiff needs equal types; colour
        // frames are converted to grey first.
        const cv::Rect middle(kRegion.x + 10, kRegion.y + 10, kRegion.width - 20, kRegion.height - 20);
        cv::Mat diff;
        cv::absdiff(image(middle), templ(middle), diff);
        return cv::mean(diff)[0];
    }
};

// The centre is 100 + 120 / 2 = 160 and 70 + 90 / 2 = 115. Margin 50 gives the corner (50, 20) and
// the size 120 + 100 by 90 + 100. Margin 8000 is cut to the whole frame.
TEST_F(LocationRunTest, PreparationSetsCentreAndSearchArea)
{
    auto r = prepared(50);
    EXPECT_EQ(locationOf(*r).templateCenter(), cv::Point(160, 115));
    EXPECT_EQ(locationOf(*r).searchRect(), cv::Rect(50, 20, 220, 190));
    EXPECT_TRUE(locationOf(*r).modelReady());
    auto whole = prepared(8000);
    EXPECT_EQ(locationOf(*whole).searchRect(), cv::Rect(0, 0, kW, kH));
}

TEST_F(LocationRunTest, IdenticalImageIsNotMoved)
{
    // A clone is needed because the correction works in place. With shared pixels the template
    // would change along with the run image, and the comparison at the end could not fail.
    camera.run = templ.clone();
    const uchar* pixels = camera.run.data;
    auto r = prepared(50);
    run(*r);
    const auto c = locationOf(*r).lastCorrection();
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.shift, cv::Point(0, 0));
    EXPECT_EQ(camera.run.data, pixels);
    EXPECT_EQ(cv::norm(camera.run, templ, cv::NORM_INF), 0);
}

// dx and dy are the move applied to the part, so the expected correction is their negative. The
// margin must be at least as large as the move, or the part lies partly outside the search area.
struct MoveCase {
    const char* name;
    int dx;
    int dy;
    int margin;
    int rotate;  // 0 and 181: shift only
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class LocationMoveTest : public LocationRunTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(LocationMoveTest, MovedPartIsShiftedBackInPlace)
{
    const MoveCase& m = GetParam();
    camera.run = withNoise(shifted(templ, m.dx, m.dy), 4);
    const uchar* pixels = camera.run.data;
    const double before = residual(camera.run);
    // Preparation learns from the stored template and not from the run image, so the moved and
    // noisy frame can already be in place here.
    auto r = prepared(m.margin, m.rotate);
    run(*r);
    const auto c = locationOf(*r).lastCorrection();
    ASSERT_TRUE(c.found);
    // The sum is zero when the shift exactly undoes the move, as with dx = 7 and a shift of -7.
    // One pixel of error is accepted on each axis.
    EXPECT_LE(std::abs(c.shift.x + m.dx), 1);
    EXPECT_LE(std::abs(c.shift.y + m.dy), 1);
    EXPECT_EQ(camera.run.data, pixels);  // corrected in place
    EXPECT_LT(residual(camera.run), 4.0) << "before " << before;
    // With rotation off the angle must be exactly zero. With it on, as in rotationOnNoTurn, a
    // small angle may be found, so it is not checked.
    if (m.rotate == 0 || m.rotate == 181) {
        EXPECT_EQ(c.angle, 0.0);
    }
}

// In atTheMargin the region moves to (130, 40) and ends at x = 250. The search area also ends at x
// = 250 and starts at y = 40, so the part touches its right and top edges and must still be found.
INSTANTIATE_TEST_SUITE_P(Moves, LocationMoveTest,
                         ::testing::Values(MoveCase{"rightUp", 7, -5, 50, 0}, MoveCase{"leftDown", -20, 12, 50, 0},
                                           MoveCase{"atTheMargin", 30, -30, 30, 0},
                                           MoveCase{"wholeFrameSearch", -40, 25, 8000, 0},
                                           MoveCase{"rotationOff181", 9, 4, 50, 181},
                                           MoveCase{"rotationOnNoTurn", 9, 4, 50, 10}),
                         testsupport::CaseName());

// The part is turned about the region's own centre and then shifted, so the turn adds no shift of
// its own and the expected correction is simply -4 degrees, -5 and 3. The rotation setting of 10
// covers the turn. The residual limit is looser than for plain moves.
TEST_F(LocationRunTest, TurnedPartIsTurnedBackWhenRotationIsOn)
{
    const cv::Point2f centre(160, 115);
    camera.run = shifted(turned(templ, centre, 4.0), 5, -3);
    auto r = prepared(50, 10);
    run(*r);
    const auto c = locationOf(*r).lastCorrection();
    ASSERT_TRUE(c.found);
    EXPECT_NEAR(c.angle, -4.0, 0.5);
    EXPECT_LE(std::abs(c.shift.x + 5), 1);
    EXPECT_LE(std::abs(c.shift.y - 3), 1);
    EXPECT_LT(residual(camera.run), 6.0);
}

// The frame has four channels, so a shift that counted bytes instead of pixels would mix up the
// colours. No noise is added, which is why the shift must match exactly and the residual limit is
// only 1.0.
TEST_F(LocationRunTest, ColourFramesMoveWholePixels)
{
    camera.templates[0] = {rgbaOf(templ)};
    camera.run = rgbaOf(shifted(templ, 6, 3));
    auto r = prepared(50);
    run(*r);
    const auto c = locationOf(*r).lastCorrection();
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.shift, cv::Point(-6, -3));
    cv::Mat grey;
    cv::cvtColor(camera.run, grey, cv::COLOR_RGBA2GRAY);
    EXPECT_LT(residual(grey), 1.0);
}

// The run image is noise around grey 128 with no part in it. The region result is still true, as
// run() checks, so lastCorrection().found is the only sign that the search failed.
TEST_F(LocationRunTest, ShapeNotFoundMovesNothing)
{
    LogCapture log;
    camera.run = withNoise(cv::Mat(kH, kW, CV_8UC1, cv::Scalar(128)), 60);
    const cv::Mat before = camera.run.clone();
    auto r = prepared(50);
    run(*r);
    EXPECT_FALSE(locationOf(*r).lastCorrection().found);
    EXPECT_EQ(cv::norm(camera.run, before, cv::NORM_INF), 0);
    // The last four numbers are the search area's x, y, width and height for margin 50. The finish
    // line is logged even though nothing was found.
    EXPECT_TRUE(log.contains("+ 3-1: 50 20 220 190"));
    EXPECT_TRUE(log.contains("+ 3-1-finish"));
}

// An evenly grey template has no edges to learn. The failure is recorded once at preparation, and
// execute then logs that it did not run and leaves the image as it was. The texts count from 1, so
// the region with indices 2 and 1 is named 3 and 2.
TEST_F(LocationRunTest, FeaturelessTemplateGivesNoModel)
{
    LogCapture log;
    camera.templates[2] = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(90))};
    camera.run = templ.clone();
    auto r = prepared(50, 0, rectRegion(2, 1, kRegion, "location"));
    EXPECT_FALSE(locationOf(*r).modelReady());
    // Must hold before records[0] is read, so this assertion ends the test instead of only noting
    // the failure.
    ASSERT_EQ(hub.records.size(), 1u);
    EXPECT_EQ(hub.records[0].first, QString::fromUtf8("3号检测2号区域初始化失败"));
    EXPECT_EQ(hub.records[0].second, "system");
    run(*r);
    EXPECT_TRUE(log.contains(QString::fromUtf8("3号检测2号区域初始化失败，未进行检测")));
    EXPECT_EQ(cv::norm(camera.run, templ, cv::NORM_INF), 0);
}

struct NoSearchCase {
    const char* name;
    QJsonObject json;
    bool withTemplate;
    friend void PrintTo(const NoSearchCase& c, std::ostream* os) { *os << c.name; }
};

class LocationNoSearchTest : public LocationRunTest, public ::testing::WithParamInterface<NoSearchCase> {};

// Here preparation stops before there is a search area, either for lack of a template or because
// the region is unusable. The rectangle stays empty, and execute logs a different message from the
// one for a missing model.
TEST_P(LocationNoSearchTest, NothingToLearnLeavesTheImageAlone)
{
    LogCapture log;
    // Has to happen before prepared(), since the template is read during preparation.
    if (!GetParam().withTemplate)
        camera.templates[0].clear();
    camera.run = shifted(templ, 5, 5);
    const cv::Mat before = camera.run.clone();
    auto r = prepared(50, 0, GetParam().json);
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测1号区域无效，初始化失败")));
    EXPECT_EQ(locationOf(*r).searchRect(), cv::Rect());
    run(*r);
    EXPECT_TRUE(log.contains(QString::fromUtf8("1号检测1号区域搜索区域无效，未进行检测")));
    EXPECT_EQ(cv::norm(camera.run, before, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocationNoSearchTest,
                         ::testing::Values(NoSearchCase{"noMasterTemplate", rectRegion(0, 0, kRegion, "location"), false},
                                           NoSearchCase{"unusableRegion",
                                                        circleRegion(0, 0, {100, 100}, 0, -4, "location"), true}),
                         testsupport::CaseName());

}  // namespace
