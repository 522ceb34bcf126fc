// The ignore detector: the ignore mask it builds from its regions' shapes,
// which the spot and flaw detectors then leave out, and its never-failing run.
#include "inspection/ignoredetect.h"

#include "support/detectorfakes.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

using namespace detectortest;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

class IgnoreTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the frame size object is there
    // before the hub and camera and outlives them both.
    FrameSize frame{kW, kH};
    FakeHub hub;
    FakeCamera camera;

    std::unique_ptr<RoiInterface> region(const QJsonObject& json) { return makeRegion(camera, json); }
    // The processor belongs to a region yet is handed that same region again, because its methods
    // take the region they work on as an argument.
    void prepare(RoiInterface& r) { r.getProcessor()->preprocessor(&r); }
};

TEST(IgnoreParams, NoParametersAndFixedTexts)
{
    IgnoreDetect ignore;
    // Three values go in and none come out, so parameters stored for an ignore region are dropped
    // at the next save.
    QJsonArray in{1, 2, 3};
    ignore.initjs(in);
    QJsonArray out;
    ignore.savejs(out);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(ignore.getName(), "ignore");
    EXPECT_EQ(ignore.getProcessorDesc(true), QString::fromUtf8("忽略区域"));
    EXPECT_EQ(ignore.getProcessorDesc(false), QString::fromUtf8("忽略区域"));
    IgnoreDetect other;
    // The "x" is a marker: an equal comparison must leave the caller's text as it is, neither
    // cleared nor extended.
    QString text = "x";
    EXPECT_TRUE(ignore.campare(&other, text));
    EXPECT_EQ(text, "x");
}

struct MaskCase {
    const char* name;
    std::vector<QJsonObject> regions;
    int ignored;  // pixels of the step's ignore mask after preparation
    // GoogleTest finds this by argument lookup and prints the case name in failures instead of the
    // raw bytes of the struct.
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

class IgnoreMaskTest : public IgnoreTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(IgnoreMaskTest, PreparationOrsTheShapesIntoTheStepsMask)
{
    // Each region is destroyed at the end of its turn, so the mask checked afterwards must live in
    // the camera and build up from one region to the next.
    for (const QJsonObject& json : GetParam().regions) {
        auto r = region(json);
        ASSERT_TRUE(r && r->getProcessor());
        prepare(*r);
    }
    EXPECT_EQ(cv::countNonZero(camera.ignore[1]), GetParam().ignored);
    // Pixels must be exactly 0 or 255, also where two regions overlap.
    EXPECT_EQ(cv::countNonZero((camera.ignore[1] != 0) & (camera.ignore[1] != 255)), 0);
    EXPECT_EQ(cv::countNonZero(camera.ignore[0]), 0);  // other steps untouched
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IgnoreMaskTest,
    ::testing::Values(
        MaskCase{"rect", {rectRegion(1, 0, cv::Rect(10, 10, 30, 20), "ignore")}, 600},
        // Two overlapping rectangles: the union, 600 + 600 - 10 x 10.
        MaskCase{"overlap",
                 {rectRegion(1, 0, cv::Rect(10, 10, 30, 20), "ignore"),
                  rectRegion(1, 1, cv::Rect(30, 20, 30, 20), "ignore")},
                 1100},
        // A disc of radius 20 with only its centre pixel cleared.
        MaskCase{"disc", {circleRegion(1, 0, {100, 100}, 0, 20, "ignore")}, [] {
                     // Repeats the drawing on the region's own 40 x 40 box. A radius of 20 around
                     // (20, 20) reaches row and column 40, just outside, so the disc is clipped
                     // there and a formula for its area would not give the right count.
                     cv::Mat m = cv::Mat::zeros(40, 40, CV_8UC1);
                     cv::circle(m, {20, 20}, 20, cv::Scalar(255), cv::FILLED);
                     return cv::countNonZero(m) - 1;
                 }()},
        // An unusable region adds nothing.
        MaskCase{"unusable", {circleRegion(1, 0, {100, 100}, 0, -3, "ignore")}, 0}),
    testsupport::CaseName());

TEST_F(IgnoreTest, UnusableRegionIsLoggedAtPreparation)
{
    LogCapture log;
    // A single point makes no polygon. The indices 2 and 4 count from 0 while the log counts from
    // 1, hence 3 and 5 in the message.
    auto r = region(polygonRegion(2, 4, {{50, 50}}, "ignore"));
    prepare(*r);
    EXPECT_TRUE(log.contains(QString::fromUtf8("3号检测5号区域无效，初始化失败")));
    EXPECT_EQ(cv::countNonZero(camera.ignore[2]), 0);
}

TEST_F(IgnoreTest, PreviewAddsToTheGivenMaskAndLeavesThePreviewAlone)
{
    auto r = region(rectRegion(0, 0, cv::Rect(10, 10, 30, 20), "ignore"));
    cv::Mat image(kH, kW, CV_8UC1, cv::Scalar(7));
    // A view into image, so anything drawn on the preview would show up in the check that image
    // still holds 7 throughout.
    cv::Mat preview = image(r->getImageRect());
    cv::Mat mask = cv::Mat::zeros(kH, kW, CV_8UC1);
    r->getProcessor()->paramChange(r.get(), preview, mask);
    EXPECT_EQ(cv::countNonZero(mask), 600);
    EXPECT_EQ(cv::countNonZero(image != 7), 0);
    // A preview fills only the mask passed in; the step's own mask changes through preparation.
    EXPECT_EQ(cv::countNonZero(camera.ignore[0]), 0);
}

TEST_F(IgnoreTest, ExecuteIsAlwaysOkAndMarksNothing)
{
    auto r = region(rectRegion(0, 0, cv::Rect(10, 10, 30, 20), "ignore"));
    // Starts from a failed result, so the later true can only come from execute.
    r->setResult(false);
    cv::Mat mask = cv::Mat::zeros(r->getImageRect().size(), CV_8UC1);
    r->getProcessor()->execute(r.get(), mask);
    EXPECT_TRUE(r->getResult());
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

// The other detectors leave out what the ignore regions built.
TEST_F(IgnoreTest, SpotAndFlawLeaveTheIgnoredPixelsOut)
{
    const cv::Rect inspected(40, 40, 200, 120);
    const cv::Rect blemish(100, 80, 20, 20);
    // The ignore region below spans x 95 to 124 and y 75 to 104, which covers this blemish with 5
    // pixels to spare on each side.
    cv::Mat templ = partImage(kW, kH);
    camera.templates[0] = {templ};
    // Cloned so that blackening the blemish leaves the template intact; with shared pixels the two
    // images would match and neither detector would find anything.
    camera.run = templ.clone();
    camera.run(blemish).setTo(0);

    auto spot = region(rectRegion(0, 0, inspected, "spot", {0, 0, 0, 5}));
    auto flaw = region(rectRegion(0, 1, inspected, "flaw", {45, 0, 1}));
    auto ignore = region(rectRegion(0, 2, cv::Rect(95, 75, 30, 30), "ignore"));
    // Only flaw is prepared at this point. The ignore region exists but has not touched the mask
    // yet.
    flaw->getProcessor()->preprocessor(flaw.get());

    // Before the ignore region is prepared both see the blemish.
    for (auto* r : {spot.get(), flaw.get()}) {
        cv::Mat mask = cv::Mat::zeros(r->getImageRect().size(), CV_8UC1);
        r->getProcessor()->execute(r, mask);
        EXPECT_FALSE(r->getResult()) << r->getProcessorName().toStdString();
        EXPECT_GT(cv::countNonZero(mask), 0);
    }
    // Neither spot nor flaw is prepared again after this, so the second round passes only if they
    // take the ignore mask into account when they execute.
    prepare(*ignore);
    for (auto* r : {spot.get(), flaw.get()}) {
        cv::Mat mask = cv::Mat::zeros(r->getImageRect().size(), CV_8UC1);
        r->getProcessor()->execute(r, mask);
        EXPECT_TRUE(r->getResult()) << r->getProcessorName().toStdString();
        EXPECT_EQ(r->getArea(), 0);
        EXPECT_EQ(cv::countNonZero(mask), 0);
    }
}

}  // namespace
