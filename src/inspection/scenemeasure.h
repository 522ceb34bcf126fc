#pragma once
// Whether a picture shows a scene, as a template must: a picture of a
// covered lens, of a light gone out or of a plain field (with whatever
// noise the sensor adds) shows nothing a detection could compare with, and
// a saturated one has lost what it showed.
//
// Two readings of the picture's grey levels (a colour picture is read as
// grey):
//   spread     the frame averaged over squares of kBlock x kBlock pixels
//              (which evens out a sensor's noise: 3 grey levels of noise
//              become about 0.2), then the grey levels between the darkest
//              and the brightest twentieth of those squares (the 5th and
//              the 95th percentile). A plain field with that noise reads
//              about 0.6 at any brightness, the simulated sensor's scene
//              about 100, and about 37 dimmed to a mean grey of 40;
//   saturated  the share of pixels at the top level (kTopLevel or above).
// A picture shows a scene when its spread is at least kMinSpread and at
// most kMaxSaturated of it is saturated.
#include <QString>

#include <opencv2/core.hpp>

class SceneMeasure {
public:
    static constexpr int kBlock = 16;
    static constexpr double kMinSpread = 10.0;
    static constexpr int kTopLevel = 250;
    static constexpr double kMaxSaturated = 0.5;

    // Measures an 8-bit picture of 1 (grey), 3 (B,G,R) or 4 (R,G,B,A)
    // channels; an empty picture or another depth measures 0 and 0.
    static SceneMeasure of(const cv::Mat& image);

    double spread() const { return m_spread; }
    double saturated() const { return m_saturated; }
    // Why the picture shows no scene; empty when it shows one.
    QString noScene() const;

private:
    double m_spread = 0;
    double m_saturated = 0;
};
