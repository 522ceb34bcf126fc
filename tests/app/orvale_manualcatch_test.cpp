// A manual catch given while a stop holds the machine looks at the mould,
// and its verdict is that look's, through the whole program taught the way
// a plant teaches it (tools/demoteach) beside the IO-module simulator.
//
// On a real NG stop: the part taken out, manual_catch aimed at the stopped
// step detects a fresh frame, passes, releases the stop and rests O1 on the
// wire; "last_verdict" is the OK verdict of its cycle. The control: the
// part left in, the same look finds it NG and the machine stays held. In
// both a detection ran for the manual catch (the log files' line of its
// run): a cycle that ran none would be an NG nobody looked at.
//
// On the named stop of a step that inspects nothing (its regions emptied,
// a part in, an opening): manual_catch looks, inspects nothing, and is no
// verdict: the stop stays as it was, named for the step, and addtemplate
// stays refused (not offered, code 1, the refusal in the log files, no
// template written), so that with the regions set back the same part is NG
// at its redetect. The control: no manual_catch, the same.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"
#include "support/casenames.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace taughtcamera;

// The line a detection writes when it has run (the log files).
const QByteArray kLooked = "<RunAlgorithm_New>: + RunAlgorithm Finish";

QString setRegions(TaughtCamera& c, const QJsonArray& rois)
{
    const QJsonObject answer = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
    if (answer.value("code").toInt(-1) != 0)
        return "setallparams: " + compact(answer);
    return c.post("/dide/roi/finish_roiset").value("code").toInt(-1) == 0 ? QString() : "finish_roiset";
}

struct NgStopCase {
    const char* name;
    bool partLeftIn;  // the control: the look finds it NG, held
};

std::ostream& operator<<(std::ostream& os, const NgStopCase& k) { return os << k.name; }

class ManualCatchOnAnNgStop : public ::testing::TestWithParam<NgStopCase> {};

TEST_P(ManualCatchOnAnNgStop, ItLooksAtTheMouldAndOnlyItsPassReleases)
{
    const NgStopCase& k = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    const QString stopVerdict = c.runState().value("last_verdict").toString();
    ASSERT_TRUE(stopVerdict.startsWith("the NG verdict of cycle ")) << stopVerdict.toStdString();

    ASSERT_TRUE(c.setPart(k.partLeftIn));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    const int logFrom = c.log().size();
    const int ok = c.verdicts("ok");
    const int ng = c.verdicts("ng");
    const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", c.stoppedStep()}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok || c.verdicts("ng") > ng; }, 30000)) << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains(kLooked)) << "the manual catch ran no detection\n" << c.tail();

    QJsonObject state;
    if (!k.partLeftIn) {
        // Passed by its look: the stop is released, O1 rests on the wire.
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(pollUntil([&] { return !c.runState().value("sys_stop").toBool(true); }, 20000))
            << compact(c.runState()).toStdString();
        state = c.runState();
        EXPECT_EQ(c.verdicts("ok"), ok + 1) << c.tail();
        const QString verdict = state.value("last_verdict").toString();
        EXPECT_TRUE(verdict.startsWith("the OK verdict of cycle ")) << verdict.toStdString();
        EXPECT_TRUE(releaseActionsOf(state).isEmpty()) << compact(state).toStdString();
        EXPECT_FALSE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        return;
    }
    // The control: its look found the part, NG, and the stop holds.
    EXPECT_EQ(c.verdicts("ng"), ng + 1) << c.tail();
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    state = c.runState();
    EXPECT_TRUE(state.value("sys_stop").toBool()) << compact(state).toStdString();
    EXPECT_EQ(state.value("state").toInt(), 3) << compact(state).toStdString();
    const QString verdict = state.value("last_verdict").toString();
    EXPECT_TRUE(verdict.startsWith("the NG verdict of cycle ")) << verdict.toStdString();
    EXPECT_NE(verdict, stopVerdict) << "the verdict is the manual catch's own cycle's";
}

INSTANTIATE_TEST_SUITE_P(Parts, ManualCatchOnAnNgStop,
                         ::testing::Values(NgStopCase{"the part taken out", false},
                                           NgStopCase{"the part left in (control)", true}),
                         testsupport::CaseName());

struct NoInspectionCase {
    const char* name;
    bool manualCatch;  // else the control: nothing between the stop and addtemplate
};

std::ostream& operator<<(std::ostream& os, const NoInspectionCase& k) { return os << k.name; }

class ManualCatchOnAStepThatInspectsNothing : public ::testing::TestWithParam<NoInspectionCase> {};

TEST_P(ManualCatchOnAStepThatInspectsNothing, ItIsNoVerdictAndAddtemplateStaysRefused)
{
    const NoInspectionCase& k = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QJsonArray taught = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    ASSERT_FALSE(taught.isEmpty());
    why = setRegions(c, QJsonArray());
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // A part in, the mould opens: the step inspects nothing, the named stop.
    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    QJsonObject state;
    const auto namedStop = [&] {
        state = c.runState();
        return state.value("state").toInt() == 3 && state.value("sys_stop").toBool()
               && state.value("warn_msg").toString().contains("no camera of the group inspected unit 1");
    };
    ASSERT_TRUE(pollUntil(namedStop, 30000)) << compact(state).toStdString() << "\n" << c.tail();
    const QStringList namedReleases{"/dide/action/noactionmold", "/dide/action/redetect"};
    ASSERT_EQ(releaseActionsOf(state), namedReleases);

    int logFrom = c.log().size();
    if (k.manualCatch) {
        const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
        ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
        const QByteArray said = "[Flow] manual_catch: cycle ";
        EXPECT_TRUE(pollUntil([&] { return c.log().mid(logFrom).contains(said); }, 30000)) << c.tail();
        EXPECT_TRUE(c.log().mid(logFrom).contains("of unit 1 inspected nothing")) << c.tail();
        EXPECT_TRUE(c.log().mid(logFrom).contains(kLooked)) << "the manual catch ran no detection\n" << c.tail();
        EXPECT_FALSE(c.log().mid(logFrom).contains("NG verdict")) << c.tail();
    }
    // The stop is still the named one: never an NG stop, addtemplate not
    // offered; the machine held.
    EXPECT_TRUE(pollUntil(namedStop, 10000)) << compact(state).toStdString() << "\n" << c.tail();
    EXPECT_EQ(releaseActionsOf(state), namedReleases) << compact(state).toStdString();
    EXPECT_FALSE(state.value("last_verdict").toString().contains("NG verdict"))
        << state.value("last_verdict").toString().toStdString();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();

    // addtemplate is refused: no picture of the stopped cycle was judged.
    const QStringList files = templateFiles(c.appDir());
    logFrom = c.log().size();
    const QJsonObject added =
        c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(added.value("code").toInt(-1), 1) << compact(added).toStdString();
    EXPECT_TRUE(added.value("msg").toString().startsWith("addtemplate has no picture to take"))
        << compact(added).toStdString();
    EXPECT_TRUE(pollUntil(
        [&] {
            return c.log().mid(logFrom).contains(
                "[HTTP] /dide/action/addtemplate refused: addtemplate has no picture to take");
        },
        20000))
        << c.tail();
    EXPECT_EQ(templateFiles(c.appDir()), files) << "a template was written";
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();

    // The regions set back: the same part, looked at again, is NG and held.
    why = setRegions(c, taught);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    c.io->clearReceived();
    const int ng = c.verdicts("ng");
    const QJsonObject again = c.post("/dide/action/redetect", QJsonObject{{"detect_index", 1}});
    ASSERT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString();
    EXPECT_TRUE(pollUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    state = c.runState();
    EXPECT_TRUE(state.value("sys_stop").toBool()) << compact(state).toStdString();
    EXPECT_TRUE(state.value("last_verdict").toString().startsWith("the NG verdict of cycle "))
        << compact(state).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Releases, ManualCatchOnAStepThatInspectsNothing,
                         ::testing::Values(NoInspectionCase{"manual_catch during the stop", true},
                                           NoInspectionCase{"no manual_catch (control)", false}),
                         testsupport::CaseName());

// Semi-automatic: the mould opens and its opening waits, held, for input 3
// to start its inspection. A manual catch of the mould step meanwhile is a
// look at the mould: where the step inspects (the control) its pass frees
// the machine; where its regions are cut to the location regions, it
// inspects nothing and frees nothing: O1 stays held, the run state names
// the hold and what ends it; with the regions set back, a look that
// inspects and passes frees it.
struct WaitingOpeningCase {
    const char* name;
    bool inspects;  // the control: the step keeps its regions
};

std::ostream& operator<<(std::ostream& os, const WaitingOpeningCase& k) { return os << k.name; }

class ManualCatchOnAWaitingOpening : public ::testing::TestWithParam<WaitingOpeningCase> {};

TEST_P(ManualCatchOnAWaitingOpening, APassThatInspectedNothingLeavesTheMouldHeld)
{
    const WaitingOpeningCase& k = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"s_semi_automatic", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    const QJsonArray taught = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    if (!k.inspects) {
        QJsonArray rois;
        for (const QJsonValue& v : c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value("detect_index").toInt() != 1 || r.value("func_type").toString() == QLatin1String("location"))
                rois.append(r);
        }
        why = setRegions(c, rois);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    ASSERT_TRUE(c.setPart(false));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();

    // The mould opens: held from its edge, its inspection waits for input 3.
    int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(pollUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); }, 20000))
        << c.tail();
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();

    const int ok = c.verdicts("ok");
    const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    if (k.inspects) {
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle "))
            << compact(c.runState()).toStdString();
        return;
    }
    ASSERT_TRUE(pollUntil([&] { return since().contains("passed, not inspected: no camera of the group"); }, 30000))
        << c.tail();
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(c.verdicts("ok"), ok) << c.tail();
    QJsonObject state = c.runState();
    EXPECT_FALSE(state.value("hold_released_by").toString().contains("passed, not inspected"))
        << compact(state).toStdString();
    EXPECT_TRUE(state.value("warn_msg").toString().contains(QStringLiteral("输出1被保持")))
        << compact(state).toStdString();
    EXPECT_TRUE(since().contains("asked output 1 to rest: the machine stays held")) << c.tail();

    // The regions set back, a look that inspects and passes frees it.
    why = setRegions(c, taught);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QJsonObject again = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
    ASSERT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString();
    EXPECT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle "))
        << compact(c.runState()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(SemiAutomatic, ManualCatchOnAWaitingOpening,
                         ::testing::Values(WaitingOpeningCase{"the step inspects nothing", false},
                                           WaitingOpeningCase{"the step inspects (control)", true}),
                         testsupport::CaseName());

}  // namespace
