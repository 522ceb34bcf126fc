#include "inspection/scenemeasure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

SceneMeasure SceneMeasure::of(const cv::Mat& image)
{
    SceneMeasure m;
    if (image.empty() || image.depth() != CV_8U)
        return m;
    cv::Mat grey;
    switch (image.channels()) {
    case 1:
        grey = image;
        break;
    case 3:
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
        break;
    default:
        return m;
    }

    // Averaged in floating point: a sum of noise rounded to whole grey
    // levels would hide how far apart the squares are.
    cv::Mat levelsOf;
    grey.convertTo(levelsOf, CV_32F);
    cv::Mat means;
    cv::resize(levelsOf, means, cv::Size(std::max(1, grey.cols / kBlock), std::max(1, grey.rows / kBlock)), 0, 0,
               cv::INTER_AREA);
    std::vector<float> levels(means.begin<float>(), means.end<float>());
    std::sort(levels.begin(), levels.end());
    const double last = double(levels.size() - 1);
    const float low = levels[size_t(0.05 * last + 0.5)];
    const float high = levels[size_t(0.95 * last + 0.5)];
    m.m_spread = double(high - low);

    m.m_saturated = double(cv::countNonZero(grey >= kTopLevel)) / double(grey.total());
    return m;
}

QString SceneMeasure::noScene() const
{
    if (m_saturated > kMaxSaturated)
        return QStringLiteral("the picture is saturated: %1 % of it is at the top grey level (%2 or above), at most "
                              "%3 % may be")
            .arg(m_saturated * 100, 0, 'f', 0)
            .arg(kTopLevel)
            .arg(kMaxSaturated * 100, 0, 'f', 0);
    if (m_spread < kMinSpread)
        return QStringLiteral("the picture shows no scene: its grey levels span %1 over the frame (averaged over "
                              "%2 x %2 pixels, from the darkest to the brightest twentieth), at least %3 are needed; "
                              "a covered lens, a light gone out or a plain field")
            .arg(m_spread, 0, 'f', 1)
            .arg(kBlock)
            .arg(kMinSpread, 0, 'f', 0);
    return QString();
}
