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

#include <functional>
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

TEST(SceneMeasure, NoPictureMeasuresNothing)
{
    EXPECT_EQ(SceneMeasure::of(cv::Mat()).spread(), 0.0);
    EXPECT_EQ(SceneMeasure::of(cv::Mat(48, 64, CV_16UC1, cv::Scalar(9000))).spread(), 0.0);
    EXPECT_FALSE(SceneMeasure::of(cv::Mat()).noScene().isEmpty());
    // Smaller than one square: one average, no spread.
    EXPECT_FALSE(SceneMeasure::of(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90))).noScene().isEmpty());
}

}  // namespace
