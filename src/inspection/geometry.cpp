/*
 * Moves and rotates pixel blocks and clamps coordinates to the display. TransformImage builds on
 * MoveImage: it pads the frame, shifts it, rotates it and cuts the original rectangle out again.
 * The rectangle clamp uses the single-value clamp for each side when resizing is allowed, and its
 * own 64-bit arithmetic when the size must stay. The clamps read gShowW and gShowH at each call,
 * so they follow later changes to those globals.
 */
#include "inspection/geometry.h"
#include "foundation/logmanager.h"

#include "inspection/hubservices.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kMargin = 3;

// True when the pixel buffers of a and b overlap.
bool sharesPixels(const cv::Mat& a, const cv::Mat& b)
{
    // datastart and dataend bound the whole underlying buffer, not the view, so two separate views
    // into one frame also count as sharing. That costs MoveImage an extra clone but never a wrong
    // pixel.
    if (a.empty() || b.empty())
        return false;
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

int toleranceOf(int tolerance)
{
    return std::clamp(tolerance, 3, 50);
}

// Strictly closer than t: with t = 3 a distance of 2 is near and 3 is not. The 64-bit difference
// cannot overflow for distant ints.
bool near(int a, int b, int t)
{
    return std::llabs(int64_t(a) - int64_t(b)) < t;
}

}  // namespace

bool MoveImage(cv::Mat src, cv::Mat& dst, int dx, int dy)
{
    if (src.rows <= 0)
        return true;
    if (dst.type() != src.type() || dst.rows < src.rows || dst.cols < src.cols) {
        qCWarning(level_1) << "MoveImage: destination" << dst.cols << "x" << dst.rows << "type" << dst.type()
                   << "cannot take source" << src.cols << "x" << src.rows << "type" << src.type();
        return false;
    }
    if (sharesPixels(src, dst))
        src = src.clone();  // a shift within one buffer would read what it already wrote

    const int rows = src.rows;
    const int cols = src.cols;
    const size_t pixel = src.elemSize();
    // Columns of dst that receive a source pixel: [first, last).
    const int64_t first = std::clamp<int64_t>(dx, 0, cols);
    // With 10 columns, dx = 3 gives [3, 10) filled from source column 0, and dx = -3 gives [0, 7)
    // filled from source column 3. With dx = 12 both ends clamp to 10, so the range is empty and
    // the rows are zeroed.
    const int64_t last = std::clamp<int64_t>(int64_t(cols) + dx, 0, cols);
    for (int r = 0; r < rows; ++r) {
        uchar* out = dst.ptr(r);
        const int64_t sr = int64_t(r) - dy;
        if (sr < 0 || sr >= rows || first >= last) {
            std::memset(out, 0, size_t(cols) * pixel);
            continue;
        }
        const uchar* in = src.ptr(int(sr));
        std::memset(out, 0, size_t(first) * pixel);
        std::memcpy(out + size_t(first) * pixel, in + size_t(first - dx) * pixel, size_t(last - first) * pixel);
        std::memset(out + size_t(last) * pixel, 0, size_t(cols - last) * pixel);
    }
    return true;
}

void TransformImage(cv::Mat src, cv::Mat& dst, cv::Point shift, cv::Point center, double angle)
{
    if (src.empty())
        return;
    // copyMakeBorder takes border pixels from around a view into a larger image; a clone has no
    // surroundings, so the border is really 0.
    const cv::Mat copy = src.clone();
    // The padded side approximates the diagonal of a square on the longer side. A 1920 x 1080
    // frame gives d = 2714, padX = 397 and padY = 817.
    const int d = int(std::max(copy.cols, copy.rows) * 1.414);
    const int padX = std::max(0, (d - copy.cols) / 2);
    const int padY = std::max(0, (d - copy.rows) / 2);

    cv::Mat padded;
    cv::copyMakeBorder(copy, padded, padY, padY, padX, padX, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat moved(padded.size(), padded.type());
    MoveImage(padded, moved, shift.x, shift.y);

    // The shift has already happened, so center refers to the shifted content; only the padding
    // has to be added to it.
    const cv::Point2f pivot(float(center.x + padX), float(center.y + padY));
    const cv::Mat rotation = cv::getRotationMatrix2D(pivot, angle, 1.0);
    cv::Mat warped;
    cv::warpAffine(moved, warped, rotation, moved.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    // copyTo keeps dst's own buffer when it already has this size and type,
    // so a dst that wraps a shared frame is corrected in place.
    warped(cv::Rect(padX, padY, copy.cols, copy.rows)).copyTo(dst);
}

void CheckInRange(int* value, int horizontal)
{
    if (!value)
        return;
    const int limit = horizontal ? gShowW : gShowH;
    if (*value < kMargin)
        *value = kMargin;
    else if (int64_t(*value) >= int64_t(limit) - 2)
        *value = limit - kMargin;
}

void CheckInRange(int* value, int horizontal, int /*width*/, int /*height*/)
{
    CheckInRange(value, horizontal);
}

void CheckInRange(QRect* rect, bool keepSize)
{
    if (!rect)
        return;
    int left = std::min(rect->left(), rect->right());
    int right = std::max(rect->left(), rect->right());
    int top = std::min(rect->top(), rect->bottom());
    int bottom = std::max(rect->top(), rect->bottom());
    // Each side is clamped alone, so a rectangle wholly outside collapses: left 1950 and right
    // 2000 both become 1917 on a 1920-wide display.
    if (!keepSize) {
        CheckInRange(&left, 1);
        CheckInRange(&right, 1);
        CheckInRange(&top, 0);
        CheckInRange(&bottom, 0);
        rect->setCoords(left, top, right, bottom);
        return;
    }
    // Move without resizing, in 64 bits so no extreme input can overflow.
    int64_t l = left, r = right, t = top, b = bottom;
    if (l < kMargin) { r += kMargin - l; l = kMargin; }
    if (t < kMargin) { b += kMargin - t; t = kMargin; }
    // Runs after the left and top moves, so the right and bottom limits win for an oversized
    // rectangle: 0 .. 2000 becomes 3 .. 2003, then -83 .. 1917 at width 1920.
    if (r >= int64_t(gShowW) - 2) { l -= r - (gShowW - kMargin); r = gShowW - kMargin; }
    if (b >= int64_t(gShowH) - 2) { t -= b - (gShowH - kMargin); b = gShowH - kMargin; }
    auto narrow = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    rect->setCoords(narrow(l), narrow(t), narrow(r), narrow(b));
}

void CheckInRange(QRect* rect, int /*width*/, int /*height*/, bool keepSize)
{
    CheckInRange(rect, keepSize);
}

bool PointAround(QPoint a, QPoint b, int tolerance)
{
    const int t = toleranceOf(tolerance);
    return near(a.x(), b.x(), t) && near(a.y(), b.y(), t);
}

bool LineAround(int a, int b, int tolerance)
{
    return near(a, b, toleranceOf(tolerance));
}

bool LineAround(int a, int b, int c, int low, int high, int tolerance)
{
    return near(a, b, toleranceOf(tolerance)) && low <= c && c <= high;
}

void Threshold(const cv::Mat&, const cv::Mat&, cv::Mat, int, int)
{
}
