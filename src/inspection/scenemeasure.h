#pragma once
// Whether a picture shows a scene where it is looked at, as a template and
// a frame to judge must: a picture of a covered lens, of a light gone out,
// of a plain field (with whatever noise the sensor adds) or of an even
// fall-off of light shows nothing a detection could compare with, and a
// saturated one has lost what it showed.
//
// The measured area: a frame-size 8-bit mask (non-zero pixels measured),
// the area a detection step's spot and flaw regions cover together; an
// empty mask measures the whole frame. An area of fewer than kMinArea
// pixels is widened to its bounding box grown around its centre to at
// least kMinSide x kMinSide pixels (clipped to the frame), measured whole:
// a few pixels cannot tell a scene from noise.
//
// Readings of the area's grey levels (a colour picture is read as grey):
// the area is averaged over squares of kBlock x kBlock pixels (which evens
// out a sensor's noise: 3 grey levels of noise become about 0.2; a square
// counts when the area covers at least a quarter of it, or, where none
// does, any of it), and the smooth fall-off of light over the area (a
// surface of the second degree fitted to those squares) is taken away;
//   standing out  the share of those squares that stand out from the
//              fall-off by kMinContrast grey levels or more: what the
//              picture shows. A plain field with that noise, or an even
//              fall-off from grey 31 to 54, reads 0 %; the simulated
//              sensor's scene over the regions the walkthrough teaches
//              about 85 %, and about 75 % dimmed to a mean grey of 40; a
//              few small marks on a plain field about 2 %;
//   spread     the grey levels between the 5th and the 95th percentile of
//              what is left (said, not judged);
//   saturated  the share of the area's pixels at the top level (kTopLevel
//              or above).
// A picture shows a scene when at least kMinShare of the squares, and at
// least kMinSquares of them (a speck of dust is no scene), stand out, and
// at most kMaxSaturated of it is saturated.
#include <QString>

#include <opencv2/core.hpp>

class SceneMeasure {
public:
    static constexpr int kBlock = 16;
    static constexpr double kMinSpread = 10.0;
    static constexpr double kMinContrast = kMinSpread / 2;
    static constexpr double kMinShare = 0.01;
    static constexpr int kMinSquares = 4;
    static constexpr int kTopLevel = 250;
    static constexpr double kMaxSaturated = 0.5;
    static constexpr int kMinSide = 64;
    static constexpr int kMinArea = kMinSide * kMinSide;

    // Measures an 8-bit picture of 1 (grey), 3 (B,G,R) or 4 (R,G,B,A)
    // channels over `area` (see above; a mask of another size than the
    // picture, or with no pixel set, measures the whole frame); an empty
    // picture or another depth measures 0 and 0.
    static SceneMeasure of(const cv::Mat& image, const cv::Mat& area = cv::Mat());

    double spread() const { return m_spread; }
    double standingOut() const { return m_standingOut; }
    int standingSquares() const { return m_standingSquares; }
    // Whether the picture shows a scene (see above).
    bool showsScene() const;
    double saturated() const { return m_saturated; }
    // Whether an area was measured (else the whole frame).
    bool overArea() const { return m_overArea; }
    // Why the picture shows no scene; empty when it shows one.
    QString noScene() const;

private:
    double m_spread = 0;
    double m_saturated = 0;
    double m_standingOut = 0;
    int m_standingSquares = 0;
    bool m_overArea = false;
};
