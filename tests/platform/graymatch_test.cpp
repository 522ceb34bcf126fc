// The grey-level template matcher on generated images: a moulded surface
// with shading, mottling, grain and sharp-edged features, a region cut from
// it, and run images with sensor noise, small shifts and planted blemishes.
// Each difference map goes through the flaw detector's cleaning (opening,
// shape mask, outer-contour area), so the areas are those an alarm area is
// judged on.
#include "platform/imaging/graymatch.h"
#include "support/casenames.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::GrayMatch;

const cv::Size kFrame(640, 480);
const cv::Rect kRegion(200, 150, 160, 120);
// Blemish places (top-left, frame coordinates) inside the region, clear of its features.
const cv::Point kSpotA(232, 244);
// In region coordinates this is (120, 20), right of the boss and above the rib; kSpotA is (32,
// 94), in the lower left.
const cv::Point kSpotB(320, 170);
const cv::Point kSpotCentre(290, 205);
constexpr int kBlemish = 6;

// A moulded surface: shading, smooth mottling, fine grain, and features
// (a boss, a rib, a ridge) with slightly soft edges. ribDrop moves the rib down.
cv::Mat makeSurface(uint64_t seed, int ribDrop = 0)
{
    // The generator is used for the mottle first and the grain later, and ribDrop never touches
    // it. So makeSurface(7) and makeSurface(7, 2) agree in both and differ only at the rib.
    cv::RNG rng(seed);
    cv::Mat mottle(kFrame, CV_32F);
    rng.fill(mottle, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::GaussianBlur(mottle, mottle, cv::Size(), 6.0);
    double peak = 0.0;
    cv::minMaxLoc(cv::abs(mottle), nullptr, &peak);
    mottle *= 30.0 / peak;

    cv::Mat features(kFrame, CV_32F, cv::Scalar(0));
    cv::circle(features, {260, 190}, 22, cv::Scalar(60), cv::FILLED, cv::LINE_AA);
    // Moving the rib down by 2 uncovers a strip of 50 x 2 pixels above it and covers another
    // below, about 200 changed pixels in all.
    cv::rectangle(features, cv::Rect(300, 222 + ribDrop, 50, 12), cv::Scalar(-55), cv::FILLED);
    cv::rectangle(features, cv::Rect(210, 160, 12, 70), cv::Scalar(45), cv::FILLED);
    cv::GaussianBlur(features, features, cv::Size(), 0.8);

    cv::Mat surface(kFrame, CV_32F);
    for (int r = 0; r < surface.rows; ++r)
        for (int c = 0; c < surface.cols; ++c)
            surface.at<float>(r, c) = 90.0f + 60.0f * c / surface.cols + 20.0f * r / surface.rows;
    cv::Mat grain(kFrame, CV_32F);
    rng.fill(grain, cv::RNG::UNIFORM, -2.0, 2.0);
    surface += mottle + features + grain;
    cv::Mat out;
    surface.convertTo(out, CV_8U);
    return out;
}

struct Take {
    cv::Point shift;  // of the whole frame
    int noise = 0;    // uniform +-noise grey levels on every pixel
    int blemish = 0;  // grey levels added to a 6 x 6 patch; 0: none
    cv::Point spot = kSpotA;
};

cv::Mat takeImage(const cv::Mat& surface, const Take& take, uint64_t seed = 11)
{
    cv::Mat frame;
    // A pure shift by whole pixels with nearest-neighbour sampling copies grey values unchanged,
    // so the grain is not smoothed. The replicated border lies far outside the region.
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, take.shift.x, 0, 1, take.shift.y);
    cv::warpAffine(surface, frame, move, surface.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    if (take.blemish != 0) {
        // The patch is a view into the frame, so the changes below land in the frame itself. It is
        // placed after the shift, which keeps take.spot in frame coordinates whatever the shift;
        // expectOnly() relies on that.
        cv::Mat patch = frame(cv::Rect(take.spot, cv::Size(kBlemish, kBlemish)));
        if (take.blemish > 0)
            cv::add(patch, cv::Scalar(take.blemish), patch);
        else
            cv::subtract(patch, cv::Scalar(-take.blemish), patch);
    }
    // Noise comes last, so it covers the blemish too. The fixed default seed gives the same noise
    // on every run.
    if (take.noise > 0) {
        cv::Mat noise(frame.size(), CV_16S);
        cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, -take.noise, take.noise + 1);
        cv::add(frame, noise, frame, cv::noArray(), CV_8U);
    }
    return frame;
}

// Sum of the outer contours' areas of a 0/255 map.
int outerArea(const cv::Mat& map)
{
    std::vector<std::vector<cv::Point>> contours;
    // Only outer contours are taken, so a blob with a hole counts as if it were filled.
    cv::findContours(map.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    int area = 0;
    for (const auto& c : contours)
        area = int(area + cv::contourArea(c));
    return area;
}

struct Outcome {
    bool matched = false;
    int area = 0;
    cv::Mat cleaned;  // region-sized 0/255 map after cleaning
};

class GrayMatchTest : public ::testing::Test {
protected:
    void train(const std::vector<cv::Mat>& frames, int sensitivity = 45, const cv::Mat& mask = {},
               int cannyIgnore = 0, int diffMultiple = 0)
    {
        // Create comes first and starts the matcher anew, so a test may call train() twice with
        // different settings.
        matcher.Create(kRegion.width, kRegion.height, mask, cannyIgnore);
        for (const cv::Mat& f : frames)
            matcher.AddTemp(f(kRegion));
        matcher.Train(sensitivity, diffMultiple, 100, 150);
        // A failed assertion leaves only this helper, not the calling test, which then goes on
        // with an invalid matcher.
        ASSERT_TRUE(matcher.IsValid());
    }

    // Match, then the flaw detector's opening, shape mask and area.
    Outcome inspect(const cv::Mat& frame, const cv::Mat& mask = {})
    {
        Outcome out;
        cv::Mat diff = cv::Mat::zeros(kRegion.size(), CV_8UC1);
        out.matched = matcher.Match(frame(kRegion), diff);
        // At 3 x 3 the ellipse is a plus of five pixels. Marks too thin to hold a plus vanish, and
        // a solid 6 x 6 square loses just its four corner pixels, half a unit of contour area
        // each.
        cv::morphologyEx(diff, out.cleaned, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
        if (!mask.empty())
            cv::bitwise_and(out.cleaned, mask, out.cleaned);
        out.area = outerArea(out.cleaned);
        return out;
    }

    // The cleaned map holds the blemish at spot and nothing else.
    static void expectOnly(const Outcome& out, cv::Point spot)
    {
        // From frame to region coordinates, as the cleaned map covers only the region: kSpotA
        // (232, 244) becomes (32, 94).
        const cv::Rect blemish(spot - kRegion.tl(), cv::Size(kBlemish, kBlemish));
        std::vector<cv::Point> marked;
        cv::findNonZero(out.cleaned, marked);
        ASSERT_FALSE(marked.empty());
        const cv::Rect around(blemish.x - 1, blemish.y - 1, blemish.width + 2, blemish.height + 2);
        // The box around all marked pixels equals its overlap with the allowed square only if it
        // lies wholly inside, so one stray pixel elsewhere fails the test. One pixel of spread on
        // each side is allowed.
        EXPECT_EQ(cv::boundingRect(marked) & around, cv::boundingRect(marked));
        EXPECT_GE(out.area, 16);  // a solid 6 x 6 square measures 25, 23 once opened
        // A 7 x 7 square measures 36 and still passes; spread by a pixel on all sides, 8 x 8, it
        // would measure 49 and fail.
        EXPECT_LE(out.area, 36);
    }

    const cv::Mat surface = makeSurface(7);
    // The test framework builds a new fixture for each test, so no training carries over from one
    // to the next.
    GrayMatch matcher;
};

struct BlemishCase {
    std::string name;
    Take take;
    int sensitivity;
    bool found;
    int diffMultiple = 0;
    friend void PrintTo(const BlemishCase& c, std::ostream* os) { *os << c.name; }
};

// The parameter comes in through the interface alone, because GrayMatchTest is already a test
// class and TestWithParam would bring in a second one.
class GrayMatchBlemishTest : public GrayMatchTest,
                             public ::testing::WithParamInterface<BlemishCase> {};

TEST_P(GrayMatchBlemishTest, FindsBlemishesAndStaysQuietOtherwise)
{
    const BlemishCase& c = GetParam();
    // The model is trained on the clean, unshifted surface; shift, noise and blemish exist only in
    // the inspected image.
    train({surface}, c.sensitivity, {}, 0, c.diffMultiple);
    const Outcome out = inspect(takeImage(surface, c.take));
    ASSERT_TRUE(out.matched);
    // A blemish must be found at its place and nowhere else. Otherwise the cleaned map must be
    // wholly empty, which is stricter than an area of 0, since thin marks have no area.
    if (c.found)
        expectOnly(out, c.take.spot);
    else
        EXPECT_EQ(cv::countNonZero(out.cleaned), 0);
}

// A take lists shift, noise, blemish and spot in that order, and fields left out keep their
// defaults: {{1, 1}, 8, 40} is a shift of one pixel right and down, noise of -8 to 8 and a patch
// 40 levels brighter at kSpotA. The shifts stay within one pixel each way. A higher sensitivity
// finds fainter marks: 15 levels are missed at 45 and found at 90, while even 40 are missed at 0.
INSTANTIATE_TEST_SUITE_P(
    Takes, GrayMatchBlemishTest,
    ::testing::Values(
        BlemishCase{"Identical", {}, 45, false},
        BlemishCase{"SensorNoise", {{0, 0}, 8}, 45, false},
        BlemishCase{"ShiftRightAndNoise", {{1, 0}, 8}, 45, false},
        BlemishCase{"ShiftUpLeftAndNoise", {{-1, -1}, 8}, 45, false},
        BlemishCase{"ShiftDownAndNoise", {{0, 1}, 8}, 45, false},
        BlemishCase{"BrightBlemish", {{0, 0}, 0, 40}, 45, true},
        BlemishCase{"DarkBlemish", {{0, 0}, 0, -40}, 45, true},
        BlemishCase{"BrightBlemishShiftedAndNoisy", {{1, 1}, 8, 40}, 45, true},
        BlemishCase{"DarkBlemishShiftedAndNoisy", {{-1, 0}, 8, -40, kSpotB}, 45, true},
        BlemishCase{"BrightBlemishElsewhereNoisy", {{0, -1}, 8, 40, kSpotB}, 45, true},
        BlemishCase{"FaintBlemishUsualSensitivity", {{0, 0}, 0, 15}, 45, false},
        BlemishCase{"FaintBlemishHighSensitivity", {{0, 0}, 0, 15}, 90, true},
        BlemishCase{"StrongBlemishLowestSensitivity", {{0, 0}, 0, -40}, 0, false},
        BlemishCase{"NoiseHighSensitivity", {{1, 0}, 8}, 75, false},
        // Slack in proportion to the templates' local range (2 to 6 grey levels there).
        BlemishCase{"BlemishWithSmallDifferenceMultiple", {{0, 0}, 0, 40}, 45, true, 10},
        BlemishCase{"BlemishHiddenByLargeDifferenceMultiple", {{0, 0}, 0, 40}, 45, false, 100}),
    testsupport::CaseName());

TEST_F(GrayMatchTest, PixelExplainedByAnyTemplateIsNoDifference)
{
    // Two good states of the region: without and with a bright label.
    const cv::Rect label(330, 245, 24, 20);
    cv::Mat labelled = surface.clone();
    // The addition works in place on a view of the clone, so the fixture's surface stays without a
    // label.
    labelled(label) += cv::Scalar(60);
    train({surface, labelled});

    EXPECT_EQ(inspect(takeImage(surface, {{1, 0}, 8})).area, 0);
    EXPECT_EQ(inspect(takeImage(labelled, {{0, 1}, 8})).area, 0);
    // Knowing two good states must not make the matcher blind: a dark patch on the labelled
    // surface is still reported, and the label is not.
    expectOnly(inspect(takeImage(labelled, {{0, 0}, 8, -40})), kSpotA);

    // A dark label is like neither template.
    cv::Mat darkLabel = surface.clone();
    darkLabel(label) -= cv::Scalar(60);
    // The label has 24 x 20 pixels, whose contour encloses 23 x 19 = 437, so more than 300 means
    // that most of it was marked.
    EXPECT_GT(inspect(takeImage(darkLabel, {{0, 0}, 8})).area, 300);
}

TEST_F(GrayMatchTest, OnlyTheShapeCounts)
{
    cv::Mat mask = cv::Mat::zeros(kRegion.size(), CV_8UC1);
    cv::circle(mask, {kRegion.width / 2, kRegion.height / 2}, 50, cv::Scalar(255), cv::FILLED);
    train({surface}, 45, mask);

    // Seen from the centre of the circle, the nearest pixel of kSpotA is 43 across and 34 down,
    // about 55 away and outside the radius of 50. inspect() gets no mask here, so it is the
    // matcher itself that must ignore the spot.
    const Outcome outside = inspect(takeImage(surface, {{0, 0}, 8, 40, kSpotA}));
    EXPECT_EQ(cv::countNonZero(outside.cleaned), 0);
    expectOnly(inspect(takeImage(surface, {{0, 0}, 8, 40, kSpotCentre})), kSpotCentre);
}

TEST_F(GrayMatchTest, EdgeIgnoringLeavesWanderingEdgesQuiet)
{
    // The rib's edges lie two pixels lower than in the template. With edges
    // ignored the detector keeps blobs instead of opening the map, so the raw
    // map is what counts here.
    const cv::Mat ribMoved = takeImage(makeSurface(7, 2), {{0, 0}, 8});
    cv::Mat diff;
    train({surface});
    // The map is passed in empty, so Match has to allocate it.
    matcher.Match(ribMoved(kRegion), diff);
    EXPECT_GT(cv::countNonZero(diff), 40);

    train({surface}, 45, {}, 1);
    matcher.Match(ribMoved(kRegion), diff);
    EXPECT_EQ(cv::countNonZero(diff), 0);
    // Ignoring edges must not silence the rest of the region: a blemish away from the rib is still
    // found.
    expectOnly(inspect(takeImage(makeSurface(7, 2), {{0, 0}, 8, 40, kSpotA})), kSpotA);
}

TEST_F(GrayMatchTest, MatchWritesIntoTheCallersBuffer)
{
    train({surface});
    cv::Mat regionMask = cv::Mat::zeros(kRegion.size(), CV_8UC1);
    // Match must write into a map that already has the right size and type. If it allocated a new
    // one, a caller holding a view of this memory would never see the result.
    const uchar* buffer = regionMask.data;
    ASSERT_TRUE(matcher.Match(takeImage(surface, {{0, 0}, 0, 40})(kRegion), regionMask));
    EXPECT_EQ(regionMask.data, buffer);
    // Without noise, shift or opening the count is exact: the 36 pixels of the patch and no
    // others.
    EXPECT_EQ(cv::countNonZero(regionMask), kBlemish * kBlemish);
}

struct ValidityCase {
    std::string name;
    std::function<void(GrayMatch&, const cv::Mat& frame)> steps;
    bool valid;
    friend void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }
};

class GrayMatchValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(GrayMatchValidityTest, ValidOnlyAfterASuccessfulTraining)
{
    const cv::Mat frame = makeSurface(3);
    GrayMatch matcher;
    // Each case runs its steps on a fresh matcher, so validity depends on those steps alone.
    GetParam().steps(matcher, frame);
    EXPECT_EQ(matcher.IsValid(), GetParam().valid);

    // A blemish the trained model finds; nothing at all without a model.
    cv::Mat image = frame.clone();
    image(cv::Rect(kSpotA, cv::Size(kBlemish, kBlemish))) += cv::Scalar(80);
    // The map starts filled with ones, so without a model the count below is 0 only if Match
    // clears the map and does not just return.
    cv::Mat diff = cv::Mat::ones(kRegion.size(), CV_8UC1);
    EXPECT_EQ(matcher.Match(image(kRegion), diff), GetParam().valid);
    EXPECT_EQ(diff.size(), kRegion.size());
    // The validity flag, the return value of Match and the presence of marks must all agree, for
    // each sequence of steps.
    EXPECT_EQ(cv::countNonZero(diff) > 0, GetParam().valid);
}

// The first two steps of the order Create, AddTemp, Train; the caller decides whether training
// follows.
void createAndAdd(GrayMatch& m, const cv::Mat& frame)
{
    m.Create(kRegion.width, kRegion.height, {}, 0);
    m.AddTemp(frame(kRegion));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GrayMatchValidityTest,
    ::testing::Values(
        ValidityCase{"Untrained", [](GrayMatch&, const cv::Mat&) {}, false},
        ValidityCase{"NoTemplates",
                     [](GrayMatch& m, const cv::Mat&) {
                         m.Create(kRegion.width, kRegion.height, {}, 0);
                         m.Train(45, 0, 100, 150);
                     },
                     false},
        ValidityCase{"EmptySize",
                     [](GrayMatch& m, const cv::Mat& f) {
                         m.Create(0, kRegion.height, {}, 0);
                         // The template itself is fine, but the model was created with width 0, so
                         // it cannot belong to it.
                         m.AddTemp(f(kRegion));
                         m.Train(45, 0, 100, 150);
                     },
                     false},
        ValidityCase{"MaskOfAnotherSize",
                     [](GrayMatch& m, const cv::Mat& f) {
                         m.Create(kRegion.width, kRegion.height,
                                  cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)), 0);
                         m.AddTemp(f(kRegion));
                         m.Train(45, 0, 100, 150);
                     },
                     false},
        ValidityCase{"TemplateOfAnotherSize",
                     [](GrayMatch& m, const cv::Mat& f) {
                         m.Create(kRegion.width, kRegion.height, {}, 0);
                         // A template must have the size given to Create, 160 x 120; this one is
                         // 50 x 50 and leaves nothing to train on.
                         m.AddTemp(f(cv::Rect(0, 0, 50, 50)));
                         m.Train(45, 0, 100, 150);
                     },
                     false},
        ValidityCase{"ColourTemplate",
                     [](GrayMatch& m, const cv::Mat& f) {
                         cv::Mat colour;
                         cv::cvtColor(f, colour, cv::COLOR_GRAY2RGBA);
                         m.Create(kRegion.width, kRegion.height, {}, 0);
                         // Right size but four channels, where the matcher takes single-channel
                         // images only.
                         m.AddTemp(colour(kRegion));
                         m.Train(45, 0, 100, 150);
                     },
                     false},
        ValidityCase{"Trained",
                     [](GrayMatch& m, const cv::Mat& f) {
                         createAndAdd(m, f);
                         m.Train(45, 0, 100, 150);
                     },
                     true},
        ValidityCase{"TrainedThenCleared",
                     [](GrayMatch& m, const cv::Mat& f) {
                         createAndAdd(m, f);
                         m.Train(45, 0, 100, 150);
                         m.Clear();
                     },
                     false},
        ValidityCase{"TrainedThenCreatedAnew",
                     [](GrayMatch& m, const cv::Mat& f) {
                         createAndAdd(m, f);
                         m.Train(45, 0, 100, 150);
                         // Starting over drops the trained model, and the new template does not
                         // count until Train is called again.
                         createAndAdd(m, f);
                     },
                     false}),
    testsupport::CaseName());

TEST(GrayMatch, CropThatDoesNotFitTheModelGivesNoDifferences)
{
    const cv::Mat frame = makeSurface(3);
    GrayMatch matcher;
    createAndAdd(matcher, frame);
    ASSERT_TRUE(matcher.Train(45, 0, 100, 150));
    cv::Mat diff;
    EXPECT_FALSE(matcher.Match(cv::Mat::zeros(40, 30, CV_8UC1), diff));
    // The map takes the size of the crop, not of the model. zeros() is given rows before columns,
    // while Size is width before height, so 40, 30 and 30, 40 mean the same.
    EXPECT_EQ(diff.size(), cv::Size(30, 40));
    EXPECT_EQ(cv::countNonZero(diff), 0);
}

}  // namespace
