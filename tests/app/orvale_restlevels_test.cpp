// The outputs' rest levels changed under a running camera: what the flow
// asks as a hold stays a hold. One camera taught the way a plant teaches it
// (tools/demoteach), run as the whole program in a network namespace of its
// own beside the IO-module simulator, gets the fail-safe wiring by setparams:
// O1 (the mould hold) and O2 rest high, so their active level is low. With
// "i_program_logic_custom" 1 the setparams keeps the flow built under the old
// rest levels; with 0 (the control) it builds it again. Either way, on the
// wire:
//   - the rise of input 1 holds the mould at once: O1 low before the verdict;
//   - a part in the mould is NG, and the machine stays held (O1 low, the
//     alarm O3 high) until the part is out and a redetect passes;
//   - an opening of the empty mould holds, passes and releases (O1, O2 high).
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

// The words with O1 and O2 resting high.
const char* const kRest = "11000000";
const char* const kMouldHeld = "01000000";  // the rise of input 1: O1 active
const char* const kNgHeld = "01100000";     // an NG: O1 and the alarm active

struct Row {
    std::string name;
    int custom;  // "i_program_logic_custom"
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

class RestLevels : public ::testing::TestWithParam<Row> {};

// The words sent since the module last forgot that put O1 to rest.
QStringList o1AtRest(const TaughtCamera& c)
{
    QStringList out;
    for (const QString& w : c.outputWords())
        if (!w.startsWith('0'))
            out << w;
    return out;
}

// The mould opens: the camera holds it before its verdict (which waits
// 3 s after the trigger), and the word of the verdict follows.
void openAndExpectHeldBeforeTheVerdict(TaughtCamera& c)
{
    const int verdicts = c.verdicts("ok") + c.verdicts("ng");
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    EXPECT_TRUE(testsupport::waitForLastWord(*c.io, kMouldHeld, 60000))
        << "the trigger did not hold O1: " << c.outputWords().join(' ').toStdString() << "\n"
        << c.tail();
    EXPECT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdicts) << "the verdict came before the hold was checked";
    EXPECT_EQ(o1AtRest(c), QStringList()) << "before the verdict";
}

TEST_P(RestLevels, AHoldStaysAHoldAfterTheRestLevelsAreInverted)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));

    // The flow built with every rest level low, then (custom 1) kept as it is.
    QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", 3.0}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.setParams(QJsonObject{{"i_program_logic_custom", row.custom}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_EQ(c.params().value("i_program_logic_custom").toInt(-1), row.custom);

    c.io->clearReceived();
    why = c.setParams(QJsonObject{{"i_output1_init_status", 1}, {"i_output2_init_status", 1}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.io->outputs() == 0b11; }, 20000))
        << "the new rest levels did not reach the module: " << c.outputWords().join(' ').toStdString();
    ASSERT_FALSE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();

    // A part in the mould: held at the trigger, NG, and held.
    ASSERT_TRUE(c.setPart(true));
    const int ng = c.verdicts("ng");
    ASSERT_NO_FATAL_FAILURE(openAndExpectHeldBeforeTheVerdict(c));
    EXPECT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 20000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kNgHeld)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("sys_stop").toBool() && !s.value("release_actions").toArray().isEmpty();
        },
        20000))
        << compact(c.runState()).toStdString();
    EXPECT_EQ(c.io->outputs() & 0b101, 0b100) << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(o1AtRest(c), QStringList()) << c.tail();

    // The part taken out, a redetect of the held step passes and releases.
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject released = c.post("/dide/action/redetect", QJsonObject{{"detect_index", c.stoppedStep()}});
    EXPECT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString();
    EXPECT_TRUE(c.waitForLastWord(kRest)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(); }, 20000))
        << compact(c.runState()).toStdString();

    // The mould closes and opens empty: held at the trigger, OK, released.
    c.io->setInputs(kMouldClosed);
    const int ok = c.verdicts("ok");
    ASSERT_NO_FATAL_FAILURE(openAndExpectHeldBeforeTheVerdict(c));
    EXPECT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 20000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kRest)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.io->outputs(), 0b11);
}

INSTANTIATE_TEST_SUITE_P(FlowKeptOrRebuilt, RestLevels,
                         ::testing::Values(Row{"CustomFlowKept", 1}, Row{"FlowRebuiltControl", 0}),
                         testsupport::CaseName());

// With "i_isNG1OK2" an NG is no hold: it pulses O1 and O3 for
// "i_thimble_pulse" s. A change of a rest level while the pulse runs (O2's
// here, which leaves O1 and O3 as they are) moves the outputs at once, and
// the pulse still ends at its time, whether the change keeps the flow
// ("i_program_logic_custom" 1) or builds it again (0): O1 rests, nothing
// stays latched, no stop is named, and the log files name the end of the
// pulse as the release. The control: no change during the pulse.
struct PulseRow {
    std::string name;
    bool change;  // O2's rest level turned over while the pulse runs
    int custom;   // "i_program_logic_custom"
    friend void PrintTo(const PulseRow& r, std::ostream* os) { *os << r.name; }
};

class RestLevelsNgPulse : public ::testing::TestWithParam<PulseRow> {};

TEST_P(RestLevelsNgPulse, AnNgPulseEndsAtItsTimeAcrossAChange)
{
    const PulseRow& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    constexpr qint64 kPulseMs = 3000;
    // The flow built for "i_isNG1OK2", then (custom 1) kept as it is.
    QString why = c.setParams(
        QJsonObject{{"i_isNG1OK2", true}, {"i_thimble_pulse", kPulseMs / 1000.0}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.setParams(QJsonObject{{"i_program_logic_custom", row.custom}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();

    // A part in the mould: the NG pulses O1 and the alarm O3.
    ASSERT_TRUE(c.setPart(true));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(spinUntil([&] { return (c.io->outputs() & 0b101) == 0b101; }, 30000))
        << "no NG pulse: " << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    QElapsedTimer pulse;
    pulse.start();

    if (row.change) {
        why = c.setParams(QJsonObject{{"i_output2_init_status", 1}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_LT(pulse.elapsed(), kPulseMs) << "the change came after the pulse";
        EXPECT_TRUE(spinUntil([&] { return (c.io->outputs() & 0b10) == 0b10; }, 20000))
            << "O2's new rest level did not reach the module: " << c.outputWords().join(' ').toStdString();
        EXPECT_EQ(c.io->outputs() & 1, 1) << "the change ended the NG pulse: " << c.outputWords().join(' ').toStdString();
    }

    // The pulse ends at its time, with nothing left held or named.
    EXPECT_TRUE(spinUntil([&] { return (c.io->outputs() & 1) == 0; }, int(kPulseMs) + 10000))
        << "O1 stayed active: " << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_LE(pulse.elapsed(), kPulseMs + 1500) << c.outputWords().join(' ').toStdString();
    QJsonObject s;
    EXPECT_TRUE(pollUntil(
        [&] {
            s = c.runState();
            return !s.value("sys_stop").toBool(true) && s.value("io_latched").toArray() == QJsonArray{0, 0, 0, 0, 0, 0, 0, 0};
        },
        20000))
        << compact(s).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(pollUntil([&] { return since().contains("output 1 released by the end of an output pulse of cycle"); },
                          20000))
        << c.tail();
    EXPECT_EQ(c.io->outputs(), row.change ? 0b10 : 0) << c.outputWords().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(ChangeDuringThePulse, RestLevelsNgPulse,
                         ::testing::Values(PulseRow{"NoChangeControl", false, 0}, PulseRow{"FlowKept", true, 1},
                                           PulseRow{"FlowRebuilt", true, 0}),
                         testsupport::CaseName());

// The NG stop holds the machine (O1 active, high under the rest levels of
// the start) when the link to the IO module is lost. The module keeps the
// word it was last sent, which a rest level turned over would read as a
// rest, and nothing can reach it: the change is refused naming the key, the
// parameters and the module's word unchanged, and the refusal reaches the log
// files. The control: with the link back the same change is taken, and the
// machine stays held under the new level.
TEST(RestLevelsWhileTheLinkIsDown, AChangeIsRefusedNamingTheKeyAndTakenOnceTheLinkIsBack)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    const int logFrom = c.log().size();
    c.io->setHeartbeatEnabled(false);
    ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("IO连接出现中断 - the machine is held"); }, 30000))
        << c.tail();
    const int heldWord = c.io->outputs();
    ASSERT_EQ(heldWord & 1, 1) << c.outputWords().join(' ').toStdString();

    QString why = c.setParams(QJsonObject{{"i_output1_init_status", 1}});
    EXPECT_TRUE(why.contains("\\\"i_output1_init_status\\\" 1") && why.contains("link is down")) << why.toStdString();
    EXPECT_EQ(c.params().value("i_output1_init_status").toInt(-1), 0);
    EXPECT_EQ(c.io->outputs(), heldWord);
    EXPECT_TRUE(spinUntil(
        [&] {
            return c.log().mid(logFrom).contains("refused: setparams: the parameters were not changed: "
                                                 "\"i_output1_init_status\" 1 cannot be put on the IO module while "
                                                 "its link is down");
        },
        20000))
        << c.tail();

    // The link back: the same change is taken, and O1 is held at its new
    // active level (low).
    const int before = c.started();
    c.io->setHeartbeatEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return c.started() > before; }, 60000)) << c.tail();
    why = c.setParams(QJsonObject{{"i_output1_init_status", 1}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_TRUE(spinUntil([&] { return (c.io->outputs() & 1) == 0; }, 20000))
        << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
}

}  // namespace
