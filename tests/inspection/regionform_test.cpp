// What a region edit may bring as detector parameters: whole numbers of
// the int range are taken as the detectors read them; anything the
// detectors would read as another number is refused, naming the region,
// the key, the position and the value sent.
#include "inspection/regionform.h"

#include "support/casenames.h"
#include "support/detectorfakes.h"
#include "support/fakeroicamera.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <cmath>

using namespace detectortest;

namespace {

struct ParamsCase {
    const char* name;
    const char* detector;
    QJsonArray params;
    // Refused: the text the fault names the value by; taken: empty, and
    // the detector writes `inForce` back.
    const char* sent;
    QJsonArray inForce;
    friend void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.name; }
};

class RegionFormParams : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(RegionFormParams, AWholeNumberIsTakenAsSentAnyOtherIsRefusedNamingIt)
{
    const ParamsCase& c = GetParam();
    const QJsonObject region = rectRegion(1, 2, cv::Rect(100, 100, 200, 200), c.detector, c.params);
    const QString fault = RegionForm::editFault(region);
    if (c.sent[0] != '\0') {
        EXPECT_TRUE(fault.contains(QStringLiteral("2号检测3号区域"))) << fault.toStdString();
        EXPECT_TRUE(fault.contains(QStringLiteral("\"func_params\""))) << fault.toStdString();
        EXPECT_TRUE(fault.contains(QStringLiteral("值%1不是").arg(QString::fromUtf8(c.sent)))) << fault.toStdString();
        return;
    }
    EXPECT_EQ(fault, QString());
    testsupport::FakeRoiCamera camera;
    const std::unique_ptr<RoiInterface> built = makeRegion(camera, region);
    ASSERT_TRUE(built);
    QJsonObject written;
    built->saveToJson(written);
    EXPECT_EQ(written.value("func_params").toArray(), c.inForce);
}

const ParamsCase kParamsCases[] = {
    {"FlawWhole", "flaw", {45, 100, 3}, "", {45, 100, 3}},
    {"FlawLimits", "flaw", {2147483647, -2147483648.0, 3}, "", {2147483647, -2147483648.0, 3}},
    {"FlawHalf", "flaw", {45.5, 100, 3}, "45.5", {}},
    {"FlawAboveIntRange", "flaw", {2147483648.0, 100, 3}, "2147483648", {}},
    {"FlawBelowIntRange", "flaw", {45, -2147483649.0, 3}, "-2147483649", {}},
    {"FlawHuge", "flaw", {1e308, 100, 3}, "1e+308", {}},
    {"FlawText", "flaw", {"45", 100, 3}, "\"45\"", {}},
    {"FlawSwitch", "flaw", {45, true, 3}, "true", {}},
    {"FlawNull", "flaw", {45, 100, QJsonValue()}, "null", {}},
    {"SpotLastHalf", "spot", {100, 400, 5, 60.25}, "60.25", {}},
    // The location detector raises a minimum match below 4, as it reads a
    // stored one: 10.5 would have read 0 and been raised to 4.
    {"LocationHalf", "location", {10.5}, "10.5", {}},
    {"LocationRaised", "location", {2}, "", {4}},
    {"LocationWhole", "location", {10}, "", {10}},
};
INSTANTIATE_TEST_SUITE_P(Table, RegionFormParams, ::testing::ValuesIn(kParamsCases), testsupport::CaseName());

}  // namespace
