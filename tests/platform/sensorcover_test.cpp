// The simulated sensor's cover file (ORVALE_SENSOR_COVER), switched while
// one scene renders: "covered", "corner" and "dark" show nothing where the
// standard teaching's regions look, "corner" a scene in its lit corner;
// any other word is said once and the scene shows, as it does without the
// file. Every picture keeps its frame number rows, and the part left in a
// cavity never shows through a cover.
//
// "Shows something" is judged the way the program judges a template: the
// luma averaged over squares of 16 x 16 pixels (which evens out the
// sensor's noise), a square standing out when it differs by 5 grey levels
// or more from the squares around it (an even fall-off of light does not).
#include "platform/media/sensorscene.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kWidth = 1920;  // the frame the program asks of its sensor
constexpr int kHeight = 1080;
constexpr int kSquare = 16;

// The regions of the standard teaching (tools/demoteach): location, flaw.
const cv::Rect kRegions[] = {{1380, 420, 239, 239}, {290, 430, 969, 219}};

// How many squares of `area` stand out from the eight around them; a
// square counts when it and its neighbours lie within `area`.
int standingOut(const cv::Mat& luma, const cv::Rect& area)
{
    cv::Mat squares;
    cv::resize(luma(area), squares, cv::Size(area.width / kSquare, area.height / kSquare), 0, 0, cv::INTER_AREA);
    squares.convertTo(squares, CV_32F);
    int n = 0;
    for (int y = 1; y + 1 < squares.rows; ++y) {
        for (int x = 1; x + 1 < squares.cols; ++x) {
            const float around = (cv::sum(squares(cv::Rect(x - 1, y - 1, 3, 3)))[0] - squares.at<float>(y, x)) / 8;
            n += std::abs(squares.at<float>(y, x) - around) >= 5 ? 1 : 0;
        }
    }
    return n;
}

cv::Rect asRect(const platform::SensorScene::Area& a)
{
    return cv::Rect(a.x, a.y, a.width, a.height);
}

TEST(SensorCover, TheCoverFileSwitchesTheSceneForPicturesThatShowNothingWhereTheRegionsLook)
{
    testsupport::ScratchDir dir;
    const QString coverFile = dir.file("cover");
    dir.write("part", "");  // a part left in: it must not show through a cover
    qunsetenv("ORVALE_SENSOR_IMAGES");
    qputenv("ORVALE_SENSOR_PART", dir.file("part").toLocal8Bit());
    qputenv("ORVALE_SENSOR_COVER", coverFile.toLocal8Bit());
    const platform::SensorScene scene(kWidth, kHeight);
    qunsetenv("ORVALE_SENSOR_PART");
    qunsetenv("ORVALE_SENSOR_COVER");
    const cv::Rect corner = asRect(scene.litCorner());
    ASSERT_FALSE(corner.empty());
    for (const cv::Rect& r : kRegions)
        ASSERT_TRUE((corner & r).empty()) << "the lit corner overlaps a region";

    struct Case {
        const char* content;  // nullptr: no cover file
        bool sceneInRegions;
        bool sceneInCorner;
        double fieldGrey;     // the grey level in the regions when they show nothing
        const char* warning;  // said once; nullptr: no warning
    };
    // In this order on the one scene: each content a size of its own, so
    // the sensor sees every change.
    const Case cases[] = {
        {nullptr, true, true, 0, nullptr},
        {"covered", false, false, 28, nullptr},
        {"corner\n", false, true, 28, nullptr},
        {"dark", false, false, 10, nullptr},
        {"smudged", true, true, 0, "says smudged which is none of"},
        {nullptr, true, true, 0, nullptr},
    };
    std::vector<uint8_t> frame(size_t(scene.frameBytes()));
    uint32_t number = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no cover file)");
        if (c.content)
            dir.write("cover", c.content);
        else
            QFile::remove(coverFile);
        testsupport::LogCapture log;
        for (int i = 0; i < 3; ++i) {
            ++number;
            scene.render(number, frame.data());
            EXPECT_EQ(platform::SensorScene::readFrameNumber(frame.data(), kWidth), number);
            EXPECT_EQ(platform::SensorScene::readFrameNumber(frame.data() + size_t(kHeight - 1) * kWidth, kWidth),
                      number);
        }
        const cv::Mat luma(kHeight, kWidth, CV_8UC1, frame.data());
        const cv::Mat chroma(kHeight / 2, kWidth, CV_8UC1, frame.data() + size_t(kWidth) * kHeight);

        for (const cv::Rect& r : kRegions) {
            const int standing = standingOut(luma, r);
            if (c.sceneInRegions) {
                EXPECT_GE(standing, 4) << "the scene over region " << r;
                continue;
            }
            EXPECT_EQ(standing, 0) << "region " << r;
            cv::Scalar mean, sd;
            cv::meanStdDev(luma(r), mean, sd);
            EXPECT_NEAR(mean[0], c.fieldGrey, 1.5) << "region " << r;
            EXPECT_GT(sd[0], 2.0) << "a sensor's noise over region " << r;
            EXPECT_LT(sd[0], 4.5) << "a sensor's noise over region " << r;
            double low, high;
            cv::minMaxLoc(chroma(cv::Rect(r.x & ~1, r.y / 2, r.width & ~1, r.height / 2)), &low, &high);
            EXPECT_EQ(low, 128) << "no colour over region " << r;
            EXPECT_EQ(high, 128) << "no colour over region " << r;
        }
        // The corner, and the frame but the squares of its frame number
        // rows (the sensor's bookkeeping, not what it sees): what a measure
        // over the frame would find (at least 1 % of its squares, and 4).
        const int frameSquares = (kWidth / kSquare) * (kHeight / kSquare);
        const int inCorner = standingOut(luma, corner);
        const int overFrame = standingOut(luma, cv::Rect(0, kSquare, kWidth, kHeight - 2 * kSquare));
        if (c.sceneInCorner) {
            EXPECT_GE(inCorner, 4);
            EXPECT_GE(overFrame, frameSquares / 100);
        } else {
            EXPECT_EQ(inCorner, 0);
            EXPECT_EQ(overFrame, 0);
        }
        if (c.warning) {
            EXPECT_EQ(log.count(QString::fromUtf8(c.warning)), 1) << log.messages().join('\n').toStdString();
            EXPECT_TRUE(log.reachesLogFiles("[SENSOR] the cover file"));
        } else {
            EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
        }
    }
}

}  // namespace
