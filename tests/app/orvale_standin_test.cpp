// The generated stand-in is never judged with. A fresh camera, the whole
// program in a network namespace of its own beside the IO-module simulator,
// gets its regions before any template is taken: its mould step's only
// template is the stand-in the start wrote (black, with a white centred
// rectangle), and the regions lie in its black part. Then:
//   - "warn_msg" names the step as untaught, and a "system" record says so
//     once;
//   - a part-in opening holds the machine as the named stop of a step that
//     inspects nothing, never "the OK verdict" of its cycle (with a covered
//     lens every frame is as black as the stand-in there), nor an NG
//     verdict when the sensor stalls (no fresh frame: a step that inspects
//     nothing would inspect nothing on one either);
//   - addtemplate finds no picture to take on that stop: nothing is added
//     beside the stand-in;
//   - noactionmold lets the mould pass.
// The control, on the lit scene: the first template taken (the resample's
// sample of the empty mould) replaces the stand-in as template00.bmp, the
// step is taught, and the part left in is NG and held. On the covered lens
// the sample is refused and the step stays untaught.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

const char* const kUntaughtWarning = "检测2（\"detect_index\": 1）未示教";
const char* const kUntaughtRecord = "检测2未示教";
const char* const kNamedStop = "no camera of the group inspected unit 1";

struct Row {
    const char* name;
    bool covered;  // every frame black; else the lit generated scene (the control)
    // Besides the region over the stand-in's black part, the one over the
    // cavities, where the part left in lies (the control's NG looks there).
    bool overTheCavities;
    // The sensor delivers no frame while the part-in opening is looked at.
    bool stalledAtTheOpening;
    // What the log files say of that look.
    const char* notInspected;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

// Whether the file is the generated stand-in, pixel for pixel.
bool isStandIn(const QString& path)
{
    const cv::Mat image = cv::imread(path.toStdString(), cv::IMREAD_GRAYSCALE);
    if (image.empty())
        return false;
    cv::Mat expected = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
    expected(cv::Rect(image.cols / 4, image.rows / 4, image.cols / 2, image.rows / 2)).setTo(255);
    return cv::norm(image, expected, cv::NORM_INF) == 0;
}

// A flaw region over the stand-in's black part, at the bottom left, away
// from the bright bar that crosses the top of the simulated scene
// (compared with the stand-in, a covered lens passes there), and the demo
// teaching's flaw region over the cavities.
QJsonArray regions(bool overTheCavities)
{
    const auto flaw = [](int index, QJsonArray rect, QJsonArray params) {
        return QJsonObject{{"detect_index", 1}, {"roi_index", index}, {"roi_type", "rect"},
                           {"roi_infos", rect},  {"func_type", "flaw"},  {"func_params", params}};
    };
    QJsonArray out{flaw(0, {40, 850, 400, 200}, {45, 100, 3})};
    if (overTheCavities)
        out.append(flaw(1, {290, 430, 969, 219}, {45, 50, 3}));
    return out;
}

// The mould opens with the part in: the run state once a stop holds the
// machine, or {} when none comes.
QJsonObject partInOpening(TaughtCamera& c)
{
    c.io->setInputs(kMouldClosed);
    if (!c.setPart(true) || !c.waitForSettledWords())
        return {};
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    QJsonObject state;
    if (!pollUntil(
            [&] {
                state = c.runState();
                return state.value("state").toInt() == 3 && state.value("sys_stop").toBool();
            },
            30000))
        return {};
    return state;
}

class StandIn : public ::testing::TestWithParam<Row> {};

TEST_P(StandIn, RegionsOnAStepWithOnlyTheStandInInspectNothingUntilATemplateIsTaken)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    if (row.covered) {
        const QString folder = c.root.path() + "/covered";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(cv::imwrite((folder + "/black.png").toStdString(), cv::Mat::zeros(1080, 1920, CV_8UC3)));
        c.extraEnv << qMakePair(QStringLiteral("ORVALE_SENSOR_IMAGES"), folder);
    }
    QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QMap<QString, QByteArray> standIn = mouldTemplates(c.appDir());
    ASSERT_EQ(standIn.keys(), QStringList{"template00.bmp"});
    ASSERT_TRUE(isStandIn(c.appDir() + "/cammer12/template00.bmp"));
    EXPECT_TRUE(c.log().contains("a default image stands in as template00.bmp until a template is taken")) << c.tail();

    // The regions first: taken, and the step is said to be untaught.
    const QJsonObject set = c.post("/dide/roi/setallparams", QJsonObject{{"rois", regions(row.overTheCavities)}});
    ASSERT_EQ(set.value("code").toInt(-1), 0) << compact(set).toStdString();
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    EXPECT_TRUE(pollUntil([&] { return c.runState().value("warn_msg").toString().contains(kUntaughtWarning); }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(pollUntil([&] { return c.recorded(kUntaughtRecord) == 1; }, 10000)) << c.recorded(kUntaughtRecord);

    // The part in: held as the named stop, never the OK verdict.
    const int logFrom = c.log().size();
    const int ok = c.verdicts("ok");
    if (row.stalledAtTheOpening) {
        ASSERT_TRUE(c.setSensorStalled(true));
        ASSERT_TRUE(pollUntil([&] { return c.runState().value("warn_msg").toString().contains("没有新画面"); }, 20000))
            << compact(c.runState()).toStdString();
    }
    QJsonObject state = partInOpening(c);
    if (row.stalledAtTheOpening) {
        ASSERT_TRUE(c.setSensorStalled(false));
        ASSERT_TRUE(pollUntil([&] { return c.runState().value("fps").toInt() >= 1; }, 20000))
            << compact(c.runState()).toStdString();
    }
    ASSERT_FALSE(state.isEmpty()) << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_EQ(state.value("cur_detect").toInt(-1), 1) << compact(state).toStdString();
    EXPECT_EQ(releaseActionsOf(state), (QStringList{"/dide/action/noactionmold", "/dide/action/redetect"}));
    EXPECT_TRUE(state.value("warn_msg").toString().contains(kNamedStop)) << compact(state).toStdString();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_FALSE(state.value("hold_released_by").toString().startsWith("the OK verdict"))
        << compact(state).toStdString();
    EXPECT_EQ(c.verdicts("ok"), ok) << "judged with the stand-in\n" << c.tail();
    EXPECT_EQ(c.verdicts("ng"), 0) << "judged with the stand-in\n" << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains(row.notInspected)) << c.tail();

    // Nothing is added beside the stand-in.
    const QJsonObject added =
        c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(added.value("code").toInt(-1), 1) << compact(added).toStdString();
    EXPECT_EQ(mouldTemplates(c.appDir()), standIn);
    EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();

    // The operator lets this mould pass.
    const QJsonObject passed =
        c.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(passed.value("code").toInt(-1), 0) << compact(passed).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->setInputs(kMouldClosed);

    // The first template taken: the sample of the empty mould.
    ASSERT_TRUE(c.setPart(false));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const QJsonObject resample = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
    ASSERT_EQ(resample.value("code").toInt(-1), 0) << compact(resample).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString();
    const int triggers = c.triggers();
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(pollUntil([&] { return c.triggers() > triggers; }, 30000)) << c.tail();
    ASSERT_TRUE(pollUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("state").toInt() == 6 || s.value("sys_stop").toBool();
        },
        30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();

    if (row.covered) {
        // A black frame is no template: the step stays untaught.
        EXPECT_TRUE(pollUntil([&] { return c.log().contains("[HUB] detection 2: the sample was not stored"); }, 20000))
            << c.tail();
        EXPECT_EQ(mouldTemplates(c.appDir()), standIn);
        EXPECT_TRUE(c.runState().value("warn_msg").toString().contains(kUntaughtWarning))
            << compact(c.runState()).toStdString();
        return;
    }
    // It replaces the stand-in: one template, the picture taken.
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(pollUntil([&] { return mouldTemplates(c.appDir()) != standIn; }, 20000)) << "no template taken\n" << c.tail();
    EXPECT_EQ(mouldTemplates(c.appDir()).keys(), QStringList{"template00.bmp"});
    EXPECT_FALSE(isStandIn(c.appDir() + "/cammer12/template00.bmp"));
    EXPECT_TRUE(c.log().contains("it replaces the generated stand-in")) << c.tail();
    EXPECT_TRUE(pollUntil([&] { return !c.runState().value("warn_msg").toString().contains(kUntaughtWarning); }, 20000))
        << compact(c.runState()).toStdString();
    c.io->setInputs(kMouldClosed);

    // Taught: the part left in is NG and held, the empty mould passes.
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    EXPECT_EQ(releaseActionsOf(c.runState()).contains("/dide/action/addtemplate"), true)
        << compact(c.runState()).toStdString();
    const QJsonObject released =
        c.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->setInputs(kMouldClosed);
    ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle "))
        << compact(c.runState()).toStdString();
}

const char* const kUntaughtLine = "detection 2 not inspected: it is untaught";

const Row kRows[] = {
    {"ACoveredLens", true, false, false, kUntaughtLine},
    {"TheLitSceneThenSampled", false, true, false, kUntaughtLine},
    {"AStalledSensorThenSampled", false, true, true, "detection 2 not inspected: no fresh frame"},
};

INSTANTIATE_TEST_SUITE_P(Scenes, StandIn, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
