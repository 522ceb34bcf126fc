// What a template must show: the simulated sensor's scene, dim or not, shows
// a scene; a plain field with a sensor's noise at any brightness, a
// saturated picture and a frame of one grey show none, in grey and in
// colour. The image store refuses, by the same measure, to keep a picture
// that shows none as a template.
#include "inspection/scenemeasure.h"

#include "inspection/cameraimage.h"
#include "platform/media/sensorscene.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The luma the simulated sensor shows of its generated scene (one frame).
cv::Mat simulatedScene()
{
    const platform::SensorScene scene = platform::SensorScene::generated(kWidth, kHeight);
    std::vector<uint8_t> nv12(size_t(scene.frameBytes()));
    scene.render(17, nv12.data());
    return cv::Mat(kHeight, kWidth, CV_8UC1, nv12.data()).clone();
}

// The same, dimmed (or brightened) to a mean grey of `mean`.
cv::Mat scaledTo(const cv::Mat& grey, double mean)
{
    cv::Mat out;
    grey.convertTo(out, CV_8U, mean / cv::mean(grey)[0]);
    return out;
}

// A plain field of grey `mean` with a sensor's noise of `sigma` grey levels.
cv::Mat plainField(double mean, double sigma, uint64 seed = 5)
{
    cv::Mat noise(kHeight, kWidth, CV_32F);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, mean, sigma);
    cv::Mat out;
    noise.convertTo(out, CV_8U);
    return out;
}

// `grey` over `share` of the frame from the left at the top level, the
// rest the scene.
cv::Mat saturated(const cv::Mat& grey, double share)
{
    cv::Mat out = grey.clone();
    out(cv::Rect(0, 0, int(kWidth * share), kHeight)).setTo(255);
    return out;
}

cv::Mat asColour(const cv::Mat& grey)
{
    cv::Mat rgba;
    cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
    return rgba;
}

struct Row {
    const char* name;
    std::function<cv::Mat()> picture;
    const char* refusal;  // how the refusal begins; empty: a scene
};

TEST(SceneMeasure, ASceneIsTakenAndAPictureOfNothingIsRefused)
{
    const cv::Mat scene = simulatedScene();
    const Row rows[] = {
        {"the simulated scene", [&] { return scene; }, ""},
        {"the simulated scene dimmed to mean 40", [&] { return scaledTo(scene, 40); }, ""},
        {"the simulated scene dimmed to mean 40, in colour", [&] { return asColour(scaledTo(scene, 40)); }, ""},
        {"a plain field at 16 with noise", [] { return plainField(16, 3); }, "the picture shows no scene"},
        {"a plain field at 40 with noise", [] { return plainField(40, 3); }, "the picture shows no scene"},
        {"a plain field at 128 with noise", [] { return plainField(128, 3); }, "the picture shows no scene"},
        {"a plain field at 235 with noise", [] { return plainField(235, 3); }, "the picture shows no scene"},
        {"a plain field at 128 with noise, in colour", [] { return asColour(plainField(128, 3)); },
         "the picture shows no scene"},
        {"one grey", [] { return cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(40)); }, "the picture shows no scene"},
        {"saturated over 70 % of the scene", [&] { return saturated(scene, 0.7); }, "the picture is saturated"},
        {"saturated over 30 % of the scene", [&] { return saturated(scene, 0.3); }, ""},
        {"a plain field at the top level", [] { return plainField(254, 3); }, "the picture is saturated"},
    };
    for (const Row& r : rows) {
        const cv::Mat picture = r.picture();
        const SceneMeasure m = SceneMeasure::of(picture);
        const QString why = m.noScene();
        const std::string said = std::string(r.name) + ": spread " + std::to_string(m.spread()) + ", saturated " +
                                 std::to_string(m.saturated()) + ", " + why.toStdString();
        if (*r.refusal == 0) {
            EXPECT_TRUE(why.isEmpty()) << said;
        } else {
            EXPECT_TRUE(why.startsWith(r.refusal)) << said;
        }
        // The image store refuses by the same measure.
        EXPECT_EQ(CameraImage::unusableAsTemplate(picture, int(picture.total() * picture.elemSize())), why) << said;
    }
}

// The margins the floor leaves: noise reads far below it at any
// brightness, the dimmed scene far above it.
TEST(SceneMeasure, TheFloorLiesFarFromNoiseAndFromADimScene)
{
    for (const double mean : {16.0, 40.0, 128.0, 235.0})
        EXPECT_LT(SceneMeasure::of(plainField(mean, 3)).spread(), SceneMeasure::kMinSpread / 4) << mean;
    EXPECT_GT(SceneMeasure::of(scaledTo(simulatedScene(), 40)).spread(), SceneMeasure::kMinSpread * 2);
}

// A frame-size area of the rectangles given.
cv::Mat areaOf(std::initializer_list<cv::Rect> rects)
{
    cv::Mat area = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
    for (const cv::Rect& r : rects)
        area(r).setTo(255);
    return area;
}

// The flaw region the demo teaches over three cavities of the mould plate,
// and a plain stretch of the plate between two cavities.
const cv::Rect kCavities(290, 430, 969, 219);
const cv::Rect kPlainPlate(250, 200, 300, 120);

// The light out but for a corner lit by the scene (a tenth of the frame),
// away from every region.
cv::Mat litCorner(const cv::Mat& scene)
{
    cv::Mat out = plainField(16, 3);
    const cv::Rect corner(kWidth * 2 / 3, 0, kWidth / 3, kHeight * 3 / 10);
    scene(corner).copyTo(out(corner));
    return out;
}

// The scene with the lens covered from row `from` down.
cv::Mat coveredFrom(const cv::Mat& scene, int from)
{
    cv::Mat out = scene.clone();
    plainField(20, 3)(cv::Rect(0, from, kWidth, kHeight - from)).copyTo(out(cv::Rect(0, from, kWidth, kHeight - from)));
    return out;
}

// An even fall-off of light from grey `from` to `to`, across the frame
// (`across`) or from its centre outwards, with a sensor's noise.
cv::Mat fallOff(double from, double to, bool across)
{
    cv::Mat levels(kHeight, kWidth, CV_32F);
    for (int y = 0; y < kHeight; ++y) {
        float* row = levels.ptr<float>(y);
        for (int x = 0; x < kWidth; ++x) {
            const double dx = (x - kWidth / 2.0) / (kWidth / 2.0);
            const double dy = (y - kHeight / 2.0) / (kHeight / 2.0);
            const double t = across ? double(x) / (kWidth - 1) : std::min(1.0, std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0));
            row[x] = float(from + (to - from) * t);
        }
    }
    cv::Mat noise(kHeight, kWidth, CV_32F);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::Mat out;
    cv::Mat(levels + noise).convertTo(out, CV_8U);
    return out;
}

// `count` dark or bright marks of 40 x 30 pixels over the picture.
cv::Mat marked(cv::Mat picture, int count)
{
    cv::RNG rng(11);
    for (int i = 0; i < count; ++i) {
        const cv::Rect mark(rng.uniform(0, kWidth - 40), rng.uniform(0, kHeight - 30), 40, 30);
        picture(mark).setTo(i % 2 ? 200 : 10);
    }
    return picture;
}

struct AreaRow {
    const char* name;
    std::function<cv::Mat()> picture;
    std::function<cv::Mat()> area;
    bool scene;
};

// Where the regions look, not over the frame: what shows a scene elsewhere
// shows none there, and a plain stretch among structured ones is taken.
TEST(SceneMeasure, ItIsTakenWhereTheRegionsLook)
{
    const cv::Mat scene = simulatedScene();
    const auto cavities = [] { return areaOf({kCavities}); };
    const AreaRow rows[] = {
        {"the scene where the regions look", [&] { return scene; }, cavities, true},
        {"the scene dimmed to mean 40 where the regions look", [&] { return scaledTo(scene, 40); }, cavities, true},
        {"a plain stretch of the plate among the cavities", [&] { return scene; },
         [] { return areaOf({kCavities, kPlainPlate}); }, true},
        {"a plain stretch of the plate alone", [&] { return scene; }, [] { return areaOf({kPlainPlate}); }, false},
        {"a lit corner, over the frame", [&] { return litCorner(scene); }, [] { return cv::Mat(); }, true},
        {"a lit corner, away from the regions", [&] { return litCorner(scene); }, cavities, false},
        {"the lens covered from row 420 down, over the frame", [&] { return coveredFrom(scene, 420); },
         [] { return cv::Mat(); }, true},
        {"the lens covered from row 420 down, over the regions", [&] { return coveredFrom(scene, 420); }, cavities,
         false},
        {"a fall-off from 31 to 54 across the frame", [] { return fallOff(31, 54, true); }, [] { return cv::Mat(); },
         false},
        {"a fall-off from 31 to 54 from the centre", [] { return fallOff(31, 54, false); }, [] { return cv::Mat(); },
         false},
        {"a fall-off from 31 to 54 where the regions look", [] { return fallOff(31, 54, true); }, cavities, false},
        {"the scene in a small area on a cavity's rim", [&] { return scene; },
         [] { return areaOf({cv::Rect(330, 530, 20, 20)}); }, true},
        {"a plain field in a small area", [] { return plainField(90, 3); },
         [] { return areaOf({cv::Rect(330, 530, 20, 20)}); }, false},
        {"small marks on a plain field", [] { return marked(plainField(90, 3), 60); }, [] { return cv::Mat(); }, true},
        {"a speck of dust on a covered lens", [] { return marked(plainField(20, 3), 1); }, [] { return cv::Mat(); },
         false},
    };
    for (const AreaRow& r : rows) {
        const cv::Mat picture = r.picture();
        const cv::Mat area = r.area();
        const SceneMeasure m = SceneMeasure::of(picture, area);
        const QString why = m.noScene();
        const std::string said = std::string(r.name) + ": standing out " + std::to_string(m.standingOut()) + ", " +
                                 why.toStdString();
        EXPECT_EQ(why.isEmpty(), r.scene) << said;
        if (!r.scene) {
            EXPECT_TRUE(why.startsWith("the picture shows no scene")) << said;
            EXPECT_EQ(why.contains("where the regions look"), !area.empty()) << said;
        }
        // Far from the floor either way.
        if (r.scene)
            EXPECT_GT(m.standingOut(), SceneMeasure::kMinShare * 1.5) << said;
        else
            EXPECT_LT(m.standingOut(), SceneMeasure::kMinShare / 2) << said;
        EXPECT_EQ(CameraImage::unusableAsTemplate(picture, int(picture.total()), area), why) << said;
    }
}

TEST(SceneMeasure, NoPictureMeasuresNothing)
{
    EXPECT_EQ(SceneMeasure::of(cv::Mat()).spread(), 0.0);
    EXPECT_EQ(SceneMeasure::of(cv::Mat(48, 64, CV_16UC1, cv::Scalar(9000))).spread(), 0.0);
    EXPECT_FALSE(SceneMeasure::of(cv::Mat()).noScene().isEmpty());
    // Smaller than one square: one average, no spread.
    EXPECT_FALSE(SceneMeasure::of(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90))).noScene().isEmpty());
}

}  // namespace
