#include "inspection/scenemeasure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The measured area within `frame`'s size: its bounding box, and the mask
// to read within it (empty: the whole box). False when the whole frame is
// measured.
bool measuredArea(const cv::Mat& area, const cv::Size frame, cv::Mat& mask, cv::Rect& box)
{
    if (area.empty() || area.size() != frame || area.type() != CV_8UC1)
        return false;
    const int pixels = cv::countNonZero(area);
    if (pixels == 0)
        return false;
    box = cv::boundingRect(area);
    if (pixels >= SceneMeasure::kMinArea) {
        mask = area(box);
        return true;
    }
    // Too few pixels to tell a scene from noise: the box around them, grown
    // around its centre, read whole.
    const int width = std::min(frame.width, std::max(box.width, SceneMeasure::kMinSide));
    const int height = std::min(frame.height, std::max(box.height, SceneMeasure::kMinSide));
    const int x = std::clamp(box.x + box.width / 2 - width / 2, 0, frame.width - width);
    const int y = std::clamp(box.y + box.height / 2 - height / 2, 0, frame.height - height);
    box = cv::Rect(x, y, width, height);
    mask = cv::Mat();
    return true;
}

}  // namespace

SceneMeasure SceneMeasure::of(const cv::Mat& image, const cv::Mat& area)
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

    cv::Mat mask;
    cv::Rect box(0, 0, grey.cols, grey.rows);
    m.m_overArea = measuredArea(area, grey.size(), mask, box);

    // One pass over the box: per square, the sum and count of the area's
    // pixels in it and how many pixels it has; the saturated pixels. (No
    // frame-size buffer: a cycle measures its frame.)
    const int across = std::max(1, box.width / kBlock);
    const int down = std::max(1, box.height / kBlock);
    std::vector<double> sums(size_t(across) * size_t(down), 0.0);
    std::vector<int> inArea(sums.size(), 0);
    std::vector<int> inSquare(sums.size(), 0);
    std::vector<int> columnOf(size_t(box.width));
    for (int x = 0; x < box.width; ++x)
        columnOf[size_t(x)] = std::min(across - 1, int(int64_t(x) * across / box.width));
    int64_t pixels = 0;
    int64_t saturated = 0;
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* levels = grey.ptr<uint8_t>(box.y + y) + box.x;
        const uint8_t* inside = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
        const size_t row = size_t(std::min(down - 1, int(int64_t(y) * down / box.height))) * size_t(across);
        for (int x = 0; x < box.width; ++x) {
            const size_t square = row + size_t(columnOf[size_t(x)]);
            ++inSquare[square];
            if (inside && !inside[x])
                continue;
            sums[square] += levels[x];
            ++inArea[square];
            ++pixels;
            if (levels[x] >= kTopLevel)
                ++saturated;
        }
    }
    m.m_saturated = pixels > 0 ? double(saturated) / double(pixels) : 0.0;

    struct Square {
        double x, y, level;
    };
    std::vector<Square> kept;
    for (const double least : {0.25, 1e-9}) {
        for (int r = 0; r < down; ++r) {
            for (int c = 0; c < across; ++c) {
                const size_t square = size_t(r) * size_t(across) + size_t(c);
                if (inArea[square] == 0 || double(inArea[square]) < least * double(inSquare[square]))
                    continue;
                // Positions from -1 to 1 over the box: the fit stays well
                // conditioned at any frame size.
                kept.push_back({across > 1 ? 2.0 * c / (across - 1) - 1.0 : 0.0,
                                down > 1 ? 2.0 * r / (down - 1) - 1.0 : 0.0, sums[square] / inArea[square]});
            }
        }
        if (!kept.empty())
            break;
    }
    if (kept.empty())
        return m;

    // The smooth fall-off of light: a surface a + bx + cy + dx² + exy + fy²
    // fitted to the squares (least squares, by its normal equations, which
    // an SVD of their 6 x 6 matrix solves also where the squares cannot
    // tell every term apart); what a scene shows is what is left of it.
    // (Fewer squares than terms take fewer terms: a plane, or the mean.)
    const int count = kept.size() >= 6 ? 6 : kept.size() >= 3 ? 3 : 1;
    cv::Mat terms(int(kept.size()), count, CV_64F);
    cv::Mat values(int(kept.size()), 1, CV_64F);
    for (int i = 0; i < int(kept.size()); ++i) {
        const Square& s = kept[size_t(i)];
        const double all[6] = {1.0, s.x, s.y, s.x * s.x, s.x * s.y, s.y * s.y};
        std::copy(all, all + count, terms.ptr<double>(i));
        values.at<double>(i) = s.level;
    }
    cv::Mat surface;
    cv::solve(terms.t() * terms, terms.t() * values, surface, cv::DECOMP_SVD);
    const cv::Mat fitted = terms * surface;
    std::vector<double> left(kept.size());
    int standing = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        left[i] = kept[i].level - fitted.at<double>(int(i));
        if (std::abs(left[i]) >= kMinContrast)
            ++standing;
    }
    m.m_standingSquares = standing;
    m.m_standingOut = double(standing) / double(kept.size());
    std::sort(left.begin(), left.end());
    const double last = double(left.size() - 1);
    const double low = left[size_t(0.05 * last + 0.5)];
    const double high = left[size_t(0.95 * last + 0.5)];
    m.m_spread = high - low;

    return m;
}

bool SceneMeasure::showsScene() const
{
    return m_saturated <= kMaxSaturated && m_standingOut >= kMinShare && m_standingSquares >= kMinSquares;
}

QString SceneMeasure::noScene() const
{
    const QString where = m_overArea ? QStringLiteral("where the regions look") : QStringLiteral("over the frame");
    if (m_saturated > kMaxSaturated)
        return QStringLiteral("the picture is saturated %4: %1 % of it is at the top grey level (%2 or above), at "
                              "most %3 % may be")
            .arg(m_saturated * 100, 0, 'f', 0)
            .arg(kTopLevel)
            .arg(kMaxSaturated * 100, 0, 'f', 0)
            .arg(where);
    if (!showsScene())
        return QStringLiteral("the picture shows no scene %1: %2 % of it (%3 squares of %4 x %4 pixels) stands out "
                              "from an even fall-off of light by %5 grey levels or more, at least %6 % and %7 squares "
                              "are needed; a covered lens, a light gone out, a plain field or an even fall-off of "
                              "light")
            .arg(where)
            .arg(m_standingOut * 100, 0, 'f', 1)
            .arg(m_standingSquares)
            .arg(kBlock)
            .arg(kMinContrast, 0, 'f', 0)
            .arg(kMinShare * 100, 0, 'f', 0)
            .arg(kMinSquares);
    return QString();
}
