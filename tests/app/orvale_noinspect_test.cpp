// A cycle that inspected nothing is never an OK, through the whole program
// taught the way a plant teaches it (tools/demoteach) beside the IO-module
// simulator.
//
// A mould step that no camera inspects (its regions emptied, a location
// region alone even with "s_sport_correction" on, a turntable station the
// camera was never taught for) holds the machine at a part-in opening as a
// stop named for it: state 3, "sys_stop", released by noactionmold or
// redetect, its reason in "warn_msg" and a "system" record; the warning
// about the step stands from the change on, recorded once. Each beside its
// control: the taught step, or the taught station, finds the part NG.
//
// A sampling opening frees the mould as the resample's, never as an OK
// verdict: in "hold_released_by", the log files' release line, the cycle's
// report row and a "system" record. The control: an inspected empty
// opening is the OK verdict of its cycle.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace taughtcamera;

constexpr int kInput4 = 0b1000;  // the right mould of the turntable

const char* const kStepWarning = "没有斑点或缺陷区域";       // warn_msg: a step in use inspects nothing
const char* const kStepRecord = "没有检测区域，开模不检测";  // its "system" record
// The same for a step with regions but no template taken (only the
// generated stand-in, never judged with).
const char* const kUntaughtWarning = "未示教：没有取得的模板，只有默认替代模板template00.bmp";
const char* const kUntaughtRecord = "未示教：只有默认替代模板";
const char* const kStopRecord = "机器保持锁模：no camera of the group inspected unit";

QJsonObject region(int step, const char* detector, QJsonArray rect, QJsonArray params)
{
    return QJsonObject{{"detect_index", step}, {"roi_index", 0},           {"roi_type", "rect"},
                       {"roi_infos", rect},    {"func_type", detector}, {"func_params", params}};
}

struct Case {
    const char* name;
    // The change after the teaching; empty when it was taken, else why not.
    std::function<QString(TaughtCamera&)> change;
    int opened;     // the inputs of the part-in opening
    int unit = 1;   // the step that opening starts
    bool inspected; // the step inspects (the control): NG; else the named stop
    // How "warn_msg" and the "system" record name the step that inspects nothing.
    const char* warning = kStepWarning;
    const char* record = kStepRecord;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

QString setRegions(TaughtCamera& c, const QJsonArray& rois)
{
    const QJsonObject answer = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
    if (answer.value("code").toInt(-1) != 0)
        return "setallparams: " + compact(answer);
    return c.post("/dide/roi/finish_roiset").value("code").toInt(-1) == 0 ? QString() : "finish_roiset";
}

QString turntable(TaughtCamera& c)
{
    return c.setParams(QJsonObject{{"i_program_logic", 2}, {"i_program_turntable_type", 0}});
}

// The turntable, and the left station's regions copied onto the right one
// (detection 4) without a template taken for it: its only template is the
// stand-in the first start wrote.
QString turntableWithRegionsOnly(TaughtCamera& c)
{
    QString why = turntable(c);
    if (!why.isEmpty())
        return why;
    why = c.awaitSettled();
    if (!why.isEmpty())
        return why;
    return setRegions(c, withRightStationRegions(c));
}

std::vector<Case> cases()
{
    return {
        {"taught (control)", [](TaughtCamera&) { return QString(); }, kMouldOpen, 1, true},
        {"an empty region set", [](TaughtCamera& c) { return setRegions(c, QJsonArray()); }, kMouldOpen, 1, false},
        {"a location region alone with s_sport_correction on",
         [](TaughtCamera& c) {
             const QString why = c.setParams(QJsonObject{{"s_sport_correction", true}});
             if (!why.isEmpty())
                 return why;
             return setRegions(c, QJsonArray{region(1, "location", {1380, 420, 239, 239}, {10})});
         },
         kMouldOpen, 1, false},
        {"the turntable's taught left mould (control)", turntable, kMouldOpen, 1, true},
        {"the turntable's right mould, never taught", turntable, kMouldClosed | kInput4, 3, false},
        {"the turntable's right mould with regions but no template taken", turntableWithRegionsOnly,
         kMouldClosed | kInput4, 3, false, kUntaughtWarning, kUntaughtRecord},
        {"the turntable's taught left mould beside the untaught right one (control)", turntableWithRegionsOnly,
         kMouldOpen, 1, true, kUntaughtWarning, kUntaughtRecord},
    };
}

class NoInspection : public ::testing::TestWithParam<Case> {};

TEST_P(NoInspection, AMouldStepThatNoCameraInspectsHoldsAsANamedStop)
{
    const Case& k = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    // (The fresh camera said so once, before its teaching.)
    const int stepRecords = c.recorded(k.record);
    EXPECT_FALSE(c.runState().value("warn_msg").toString().contains(k.warning))
        << "the taught camera inspects every step in use\n" << c.tail();

    why = k.change(c);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QString named = QStringLiteral("\"detect_index\": %1").arg(k.unit);
    const auto warned = [&] {
        const QString warning = c.runState().value("warn_msg").toString();
        return warning.contains(k.warning) && warning.contains(named);
    };
    if (k.inspected) {
        // (The turntable's right station is warned about: not this step.)
        EXPECT_FALSE(warned()) << compact(c.runState()).toStdString();
    } else {
        // Said from the change on, before any opening, and recorded once.
        EXPECT_TRUE(pollUntil(warned, 20000)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(pollUntil([&] { return c.recorded(k.record) == stepRecords + 1; }, 10000))
            << c.recorded(k.record);
    }

    const int logFrom = c.log().size();
    const int ok = c.verdicts("ok");
    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(k.opened);
    QJsonObject state;
    ASSERT_TRUE(pollUntil(
        [&] {
            state = c.runState();
            return state.value("state").toInt() == 3 && state.value("sys_stop").toBool();
        },
        30000))
        << compact(state).toStdString() << "\n" << c.tail();
    EXPECT_EQ(state.value("cur_detect").toInt(-1), k.unit) << compact(state).toStdString();
    const QStringList releases = [&] {
        QStringList out;
        for (const QJsonValue& v : state.value("release_actions").toArray())
            out << v.toString();
        return out;
    }();
    if (k.inspected) {
        // The control: the part is found, NG, with the alarm.
        EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(releases.contains("/dide/action/addtemplate")) << releases.join(' ').toStdString();
        EXPECT_EQ(c.recorded(kStopRecord), 0);
        return;
    }
    // Held, never freed: no word rested the mould since the opening, and
    // the stop names itself and what releases it.
    EXPECT_EQ(releases, (QStringList{"/dide/action/noactionmold", "/dide/action/redetect"}));
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const QString warning = state.value("warn_msg").toString();
    EXPECT_TRUE(warning.contains(QStringLiteral("no camera of the group inspected unit %1").arg(k.unit)))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains("noactionmold")) << warning.toStdString();
    EXPECT_TRUE(pollUntil([&] { return c.recorded(kStopRecord) == 1; }, 10000)) << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains("inspected nothing: its pass would free the mould")) << c.tail();
    EXPECT_FALSE(c.log().mid(logFrom).contains("OK verdict")) << c.tail();
    EXPECT_EQ(c.verdicts("ok"), ok) << "a cycle that inspected nothing said as an inspected OK\n" << c.tail();
    EXPECT_EQ(state.value("detect_number").toInt(-1), 0) << "counted as a detection";
    EXPECT_EQ(c.recorded(k.record), stepRecords + 1) << "the standing warning is recorded once, not at each opening";
    if (k.record == kUntaughtRecord) {
        EXPECT_TRUE(c.log().mid(logFrom).contains(
            QStringLiteral("detection %1 not inspected: it is untaught").arg(k.unit + 1).toUtf8()))
            << c.tail();
    }

    // The operator lets this mould pass: released, named by the action.
    const QJsonObject answer = c.post("/dide/action/noactionmold",
                                      QJsonObject{{"detect_index", k.unit}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("noactionmold: cycle "))
        << compact(c.runState()).toStdString();
    EXPECT_FALSE(c.runState().value("sys_stop").toBool(true));
}

INSTANTIATE_TEST_SUITE_P(Steps, NoInspection, ::testing::ValuesIn(cases()), testsupport::CaseName());

// After a resample, the part-in opening takes the sample and frees the
// mould (the camera learns what it is shown), named as the resample's:
// never the OK verdict of its cycle. The control first: an empty opening
// inspected and passed is the OK verdict of its cycle.
TEST(SampledOpening, ASampleIsNamedASampleNeverAnOkVerdict)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QByteArray sampledRow =
        "] * " + QByteArray("main").leftJustified(15, ' ') + " " + QByteArray("sampled").leftJustified(15, ' ');

    // The control: inspected and passed.
    int logFrom = c.log().size();
    ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
    QString released = c.runState().value("hold_released_by").toString();
    EXPECT_TRUE(released.startsWith("the OK verdict of cycle ")) << released.toStdString();
    EXPECT_EQ(c.log().mid(logFrom).count(sampledRow), 0);

    const QJsonObject resample = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
    ASSERT_EQ(resample.value("code").toInt(-1), 0) << compact(resample).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString();
    logFrom = c.log().size();
    const int ok = c.verdicts("ok");
    const int sampleRecords = c.recorded(QStringLiteral("已取样为模板，未检测"));  // the teaching's sample
    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.log().mid(logFrom).contains(sampledRow); }, 20000)) << c.tail();
    released = c.runState().value("hold_released_by").toString();
    EXPECT_TRUE(released.startsWith("resample: cycle ")) << released.toStdString();
    EXPECT_TRUE(released.contains("sampled as a template, not inspected")) << released.toStdString();
    EXPECT_FALSE(released.contains("verdict")) << released.toStdString();
    const QByteArray line = "[IO_OUTPUT] output 1 released by " + released.toUtf8();
    EXPECT_TRUE(c.log().mid(logFrom).contains(line)) << line.toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains("sampled as a template, not inspected")) << c.tail();
    EXPECT_EQ(c.verdicts("ok"), ok) << "the sample said as an inspected OK\n" << c.tail();
    EXPECT_TRUE(pollUntil([&] { return c.recorded(QStringLiteral("已取样为模板，未检测")) == sampleRecords + 1; }, 10000))
        << c.tail();
    c.io->setInputs(kMouldClosed);
}

}  // namespace
