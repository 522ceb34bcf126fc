// The IO part: delay, then the output; a pulse puts the opposite level back;
// the immediate flag skips the delay; the action comes from the rest levels
// or from JSON, and a JSON object without a valid action drives nothing.
#include "flow/flowpart_io.h"
#include "flowparttestbench.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using flowtest::out;

namespace {

// Runs an IO part against a frame that records outputs, so a test sets an action, a delay and a
// pulse, calls onStart and compares frame.sent. An action is an output index with a relative
// state, active or rest, which the frame's rest levels turn into a high or low level. A start
// sends that level at once or after the delay, and a pulse then sends the opposite one. Times of
// 60000 show which timer is armed, while times of 20 run out inside waitUntil. The JSON tests load
// a part and read its action back.
struct IoPartFixture : ::testing::Test {
    // Declared ahead of part, so the frame outlives the part that points to it.
    flowtest::RecordingFrameIO frame;
    std::unique_ptr<FlowPart_IO> part = std::make_unique<FlowPart_IO>();

    void SetUp() override { part->set_inst_iface(flowtest::makeIface(&frame)); }

    // The part must have its frame by now, which SetUp sees to: without one setActionIO stores
    // nothing.
    void actOn(int index, IOState_Rel state, int delay, int pulse)
    {
        part->setActionIO(index, state);
        part->set_delay_ms(delay);
        part->set_pulse_ms(pulse);
    }
    static FlowUnit_Passport passport(bool immediately)
    {
        FlowUnit_Passport p = flowtest::passportOf(CondType_IOTrig);
        p.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = immediately;
        return p;
    }
};

// One row: the settings before a start, then what must hold right after it, namely the outputs
// already sent and which of the two timers runs.
struct StartCase {
    const char* name;
    int delay;
    int pulse;
    bool immediately;
    bool enabled;
    bool withAction;
    QList<IO_IndexLevel> sentAtOnce;
    bool delayRunning;
    bool pulseRunning;
};

// No rest levels are set here and active means high, hence out(2, 1). The last two rows send
// nothing although the delay is 0, and then the pulse of 60000 must not be armed either: there is
// no output to put back.
TEST_F(IoPartFixture, StartSetsTheOutputAtOnceOrArmsTheDelay)
{
    // The long times never run out during the test: they show what is armed.
    const StartCase cases[] = {
        {"no delay", 0, 0, false, true, true, {out(2, 1)}, false, false},
        {"delay waits", 60000, 0, false, true, true, {}, true, false},
        {"immediate flag skips the delay", 60000, 0, true, true, true, {out(2, 1)}, false, false},
        {"pulse armed after the output", 0, 60000, false, true, true, {out(2, 1)}, false, true},
        {"disabled sets nothing, no pulse", 0, 60000, false, false, true, {}, false, false},
        {"no action sets nothing, no pulse", 0, 60000, false, true, false, {}, false, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame.sent.clear();
        // A new part per row, because the old one may still hold an action or a running 60000 ms
        // timer; both go away with it.
        part = std::make_unique<FlowPart_IO>();
        part->set_inst_iface(flowtest::makeIface(&frame));
        if (c.withAction)
            part->setActionIO(2, IOState_Rel_Active);
        part->set_delay_ms(c.delay);
        part->set_pulse_ms(c.pulse);
        part->set_enable(c.enabled);

        part->onStart(passport(c.immediately));

        // The event loop has not run since onStart, so what is listed here was sent within that
        // call.
        EXPECT_EQ(frame.sent, c.sentAtOnce);
        EXPECT_EQ(part->isDelayRunning(), c.delayRunning);
        EXPECT_EQ(part->isPulseRunning(), c.pulseRunning);
    }
}

// With a pulse of 0 the output is set once and no end is armed.
TEST_F(IoPartFixture, DelayThenOutputThatStays)
{
    actOn(2, IOState_Rel_Active, 20, 0);
    part->onStart(passport(false));
    EXPECT_TRUE(frame.sent.isEmpty());

    ASSERT_TRUE(flowtest::waitUntil([&] { return !frame.sent.isEmpty(); }));
    EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(2, 1)}));
    EXPECT_FALSE(part->isPulseRunning());
}

// Active is the opposite of rest, so output 0 goes to 1 and back to 0, while output 1, resting
// high, goes to 0 and back to 1.
TEST_F(IoPartFixture, PulsePutsTheOppositeLevelBack)
{
    // Rest levels: output 0 rests low, output 1 rests high.
    frame.setRestLevels({0, 1});
    struct Case {
        int index;
        int first;
        int back;
    } cases[] = {{0, 1, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        frame.sent.clear();
        actOn(c.index, IOState_Rel_Active, 0, 20);
        part->onStart(passport(false));
        EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(c.index, c.first)}));
        // Waiting for the second entry also ends this pulse before the next row gives the same
        // part another action.
        ASSERT_TRUE(flowtest::waitUntil([&] { return frame.sent.size() == 2; }));
        EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(c.index, c.first), out(c.index, c.back)}));
    }
}

TEST_F(IoPartFixture, StartedPulseEndsEvenWhenDisabledMeanwhile)
{
    actOn(4, IOState_Rel_Active, 0, 20);
    part->onStart(passport(false));
    // Disabling stops new starts from driving the output, but not the end of a pulse already under
    // way; otherwise output 4 would stay at 1.
    part->set_enable(false);
    ASSERT_TRUE(flowtest::waitUntil([&] { return frame.sent.size() == 2; }));
    EXPECT_EQ(frame.sent.last(), out(4, 0));
}

// A start while the pulse runs (a second OK within the OK pulse) starts
// the pulse over: the output is set again and put back once, a pulse time
// after the last start. The control: a single start ends a pulse time
// after it. Allowance: 400 ms over the pulse time for the timer on a busy
// machine.
TEST_F(IoPartFixture, AStartWhileThePulseRunsStartsItOver)
{
    // With 200 ms the second start comes at about 100 and the end is due at about 300. Had the
    // first pulse kept running, it would end at 200, only about 100 after the last start, and fail
    // the lower bound below.
    constexpr int kPulseMs = 200;
    constexpr int kAllowanceMs = 400;
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "started again halfway" : "control: started once");
        part = std::make_unique<FlowPart_IO>();
        part->set_inst_iface(flowtest::makeIface(&frame));
        actOn(2, IOState_Rel_Active, 0, kPulseMs);
        frame.sent.clear();
        QElapsedTimer clock;
        clock.start();
        part->onStart(passport(false));
        qint64 lastStartMs = 0;
        if (again) {
            // Spends the 100 ms in the event loop, so the first pulse's timer is live and could
            // fire.
            ASSERT_TRUE(flowtest::waitUntil([&] { return clock.elapsed() >= kPulseMs / 2; }));
            ASSERT_EQ(frame.sent.size(), 1) << "the first pulse ended early";
            lastStartMs = clock.elapsed();
            part->onStart(passport(false));
        }
        // Each start sends the active level and one end follows: 1, 1, 0 makes three entries when
        // started again, 1, 0 makes two in the control.
        const int starts = again ? 2 : 1;
        ASSERT_TRUE(flowtest::waitUntil([&] { return frame.sent.size() == starts + 1; }, kPulseMs * 2 + 2000));
        // Measured from the last start. In the control lastStartMs is 0, the moment the clock was
        // started just before onStart.
        const qint64 endMs = clock.elapsed() - lastStartMs;
        EXPECT_GE(endMs, kPulseMs);
        EXPECT_LE(endMs, kPulseMs + kAllowanceMs);
        EXPECT_EQ(frame.sent.last(), out(2, 0));
        // The earlier start's end never comes.
        flowtest::waitUntil([] { return false; }, kPulseMs);
        // The condition that never holds kept the event loop running for another 200 ms, long
        // enough for a leftover end to appear as one entry too many.
        EXPECT_EQ(frame.sent.size(), starts + 1);
        EXPECT_FALSE(part->isPulseRunning());
    }
}

TEST_F(IoPartFixture, ActionFollowsTheRestLevels)
{
    frame.setRestLevels({0, 1});
    struct Case {
        int index;
        IOState_Rel state;
        int level;
    } cases[] = {
        {0, IOState_Rel_Active, 1},
        {0, IOState_Rel_Rest, 0},
        {1, IOState_Rel_Active, 0},
        {1, IOState_Rel_Rest, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index * 10 + c.state);
        part->setActionIO(c.index, c.state);
        EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(c.index, c.level)}));
        EXPECT_TRUE(part->chkSame_IOOutput(c.index, c.state));
        // Output and state must both match: the opposite state on the same output and the same
        // state two outputs further are both refused.
        EXPECT_FALSE(part->chkSame_IOOutput(c.index, c.state == IOState_Rel_Active ? IOState_Rel_Rest
                                                                                     : IOState_Rel_Active));
        EXPECT_FALSE(part->chkSame_IOOutput(c.index + 2, c.state));
    }
}

// Rest levels changed after the action was made (from a state or read from
// JSON): the part still asks what it asked, at the level of the new rest
// levels: its output, its pulse's end, its description and its JSON move
// with them.
TEST_F(IoPartFixture, ALaterRestLevelChangeMovesTheLevelNotTheMeaning)
{
    // Expected levels are those after output 1 has changed to resting high. Take "read high":
    // level 1 is read while the output rests low, so it means active; once the output rests high,
    // active is level 0, so the start sends 0 and the pulse's end sends 1.
    struct Case {
        const char* name;
        std::function<void()> make;  // with every rest level low
        int first;                   // once output 1 rests high
        int back;
    };
    const QList<Case> cases = {
        {"made active", [&] { part->setActionIO(1, IOState_Rel_Active); }, 0, 1},
        {"made rest", [&] { part->setActionIO(1, IOState_Rel_Rest); }, 1, 0},
        {"read high", [&] { part->Structure_FromJson(QJsonObject{{"o_index", 1}, {"o_level_abs", 1}}); }, 0, 1},
        {"read low", [&] { part->Structure_FromJson(QJsonObject{{"o_index", 1}, {"o_level_abs", 0}}); }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left output 1 resting high. Without this reset the action would be made
        // under the wrong rest levels and its meaning would flip.
        frame.setRestLevels({0, 0});
        c.make();
        // Set after make() because reading JSON also sets both times, and a missing key reads as
        // 0; a pulse set earlier would be lost in the two "read" rows.
        part->set_delay_ms(0);
        part->set_pulse_ms(20);
        frame.setRestLevels({0, 1});
        frame.sent.clear();
        part->onStart(passport(false));
        EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(1, c.first)}));
        ASSERT_TRUE(flowtest::waitUntil([&] { return frame.sent.size() == 2; }));
        EXPECT_EQ(frame.sent.last(), out(1, c.back));
        EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(1, c.first)}));
        // The level written is the one that holds now, not the one read: the "read high" row took
        // in 1 and gives out 0.
        EXPECT_EQ(part->Serialize_2_Json().value("o_level_abs").toInt(-1), c.first);
        // The text counts outputs from one, so index 1 is shown as 2, and its last word follows
        // the present level, 1 or 0.
        EXPECT_EQ(part->get_user_describe(),
                  c.first ? QStringLiteral("（输出-2 -> 闭合）") : QStringLiteral("（输出-2 -> 断开）"));
    }
    // Read while output 1 rests high, "o_level_abs" 0 is its active level.
    frame.setRestLevels({0, 1});
    part->Structure_FromJson(QJsonObject{{"o_index", 1}, {"o_level_abs", 0}});
    EXPECT_TRUE(part->chkSame_IOOutput(1, IOState_Rel_Active));
    // The action keeps its meaning of active, so with output 1 resting low again it asks for level
    // 1 although the JSON said 0.
    frame.setRestLevels({0, 0});
    EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(1, 1)}));
}

// Valid indexes run from 0 to 7. A refused index leaves the earlier action on output 3 as it was,
// unlike JSON with a bad index, which clears the action.
TEST_F(IoPartFixture, OutOfRangeIndexKeepsTheAction)
{
    part->setActionIO(3, IOState_Rel_Active);
    part->setActionIO(8, IOState_Rel_Active);
    part->setActionIO(-1, IOState_Rel_Active);
    EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(3, 1)}));
}

TEST(FlowPartIo, WithoutFrameTheActionStaysAndNothingIsSent)
{
    FlowPart_IO part;
    // Without a frame there are no rest levels to turn "active" into a level, so no action is
    // stored.
    part.setActionIO(2, IOState_Rel_Active);
    EXPECT_TRUE(part.get_action_io().isEmpty());
    EXPECT_FALSE(part.chkSame_IOOutput(2, IOState_Rel_Active));

    // A frame that has gone away: the weak link is tested before each use.
    auto frame = std::make_unique<flowtest::RecordingFrameIO>();
    part.set_inst_iface(flowtest::makeIface(frame.get()));
    part.setActionIO(2, IOState_Rel_Active);
    part.set_pulse_ms(60000);
    // The part now has an action but its frame is gone. The action still reads as the level it
    // had, while the comparison with a relative state fails, as there are no rest levels left to
    // compare with.
    frame.reset();
    part.onStart(FlowUnit_Passport());
    EXPECT_EQ(part.get_action_io(), (QList<IO_IndexLevel>{out(2, 1)}));
    EXPECT_FALSE(part.chkSame_IOOutput(2, IOState_Rel_Active));
    // The pulse is armed though nothing could be sent: an enabled part with a valid action is
    // enough for that.
    EXPECT_TRUE(part.isPulseRunning());
}

TEST_F(IoPartFixture, DescribesItsAction)
{
    // A part without an action answers with an error text instead of an empty one.
    EXPECT_EQ(part->get_user_describe(), QStringLiteral("获取FlowPart_IO信息出错"));
    part->setActionIO(2, IOState_Rel_Active);
    EXPECT_EQ(part->get_user_describe(), QStringLiteral("（输出-3 -> 闭合）"));
    part->setActionIO(0, IOState_Rel_Rest);
    EXPECT_EQ(part->get_user_describe(), QStringLiteral("（输出-1 -> 断开）"));
    // The operator's own description is not used for an IO part.
    part->set_user_describe(QStringLiteral("mine"));
    EXPECT_EQ(part->get_user_describe(), QStringLiteral("（输出-1 -> 断开）"));
}

TEST_F(IoPartFixture, JsonRoundTrip)
{
    actOn(5, IOState_Rel_Active, 200, 300);
    const QJsonObject o = part->Serialize_2_Json();
    EXPECT_EQ(o.value("type").toString(), QStringLiteral("FlowPart_IO"));
    EXPECT_EQ(o.value("obj").toString(), part->get_part_uuid());
    // The name is the generated description, so index 5 appears as output 6, while "o_index" keeps
    // the index counted from 0.
    EXPECT_EQ(o.value("name").toString(), QStringLiteral("（输出-6 -> 闭合）"));
    EXPECT_EQ(o.value("o_index").toInt(-1), 5);
    EXPECT_EQ(o.value("o_level_abs").toInt(-1), 1);
    EXPECT_EQ(o.value("delay").toInt(-1), 200);
    EXPECT_EQ(o.value("pulse").toInt(-1), 300);

    FlowPart_IO copy;  // reading JSON needs no frame
    copy.Structure_FromJson(o);
    EXPECT_EQ(copy.get_action_io(), (QList<IO_IndexLevel>{out(5, 1)}));
    EXPECT_EQ(copy.get_delay_ms(), 200);
    EXPECT_EQ(copy.get_pulse_ms(), 300);
    // The uuid under "obj" is not taken over; the copy keeps its own.
    EXPECT_NE(copy.get_part_uuid(), part->get_part_uuid());
}

// An action needs both keys, an index from 0 to 7 and a level of 0 or 1, all as whole numbers.
// Nothing is converted: "3" is not read as 3, and 3.5 is not cut to 3.
TEST_F(IoPartFixture, JsonWithoutAValidActionDrivesNothing)
{
    struct Case {
        const char* name;
        QJsonObject obj;
    } cases[] = {
        {"keys missing", QJsonObject{{"delay", 0}}},
        {"index missing", QJsonObject{{"o_level_abs", 1}}},
        {"level missing", QJsonObject{{"o_index", 0}}},
        {"index 8", QJsonObject{{"o_index", 8}, {"o_level_abs", 1}}},
        {"index -1", QJsonObject{{"o_index", -1}, {"o_level_abs", 1}}},
        {"level 2", QJsonObject{{"o_index", 3}, {"o_level_abs", 2}}},
        {"index as text", QJsonObject{{"o_index", "3"}, {"o_level_abs", 1}}},
        {"index a fraction", QJsonObject{{"o_index", 3.5}, {"o_level_abs", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame.sent.clear();
        actOn(6, IOState_Rel_Active, 0, 0);  // an earlier action must not survive
        // Created per row, so a warning from an earlier row cannot satisfy the check below.
        flowtest::LogCapture log;
        part->Structure_FromJson(c.obj);
        EXPECT_TRUE(part->get_action_io().isEmpty());
        EXPECT_TRUE(log.anyContains(QStringLiteral("no valid output action")));

        // The immediate flag rules out a pending delay as the reason why nothing is sent.
        part->onStart(passport(true));
        EXPECT_TRUE(frame.sent.isEmpty());
        const QJsonObject again = part->Serialize_2_Json();
        // The keys are left out rather than written with some filler value, so a part saved and
        // loaded again still has no action and does not end up driving output 0.
        EXPECT_FALSE(again.contains("o_index"));
        EXPECT_FALSE(again.contains("o_level_abs"));
    }
}

// The ends of the valid range: index 7 with level 0, then index 0 with level 1. The second read
// also replaces the delay of 200 by 0, because the text "abc" is no number.
TEST_F(IoPartFixture, JsonEdgeValuesOfTheAction)
{
    part->Structure_FromJson(QJsonObject{{"o_index", 7}, {"o_level_abs", 0}, {"delay", 200}});
    EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(7, 0)}));
    EXPECT_EQ(part->get_delay_ms(), 200);
    EXPECT_EQ(part->get_pulse_ms(), 0);
    part->Structure_FromJson(QJsonObject{{"o_index", 0}, {"o_level_abs", 1}, {"delay", "abc"}});
    EXPECT_EQ(part->get_action_io(), (QList<IO_IndexLevel>{out(0, 1)}));
    EXPECT_EQ(part->get_delay_ms(), 0);
}

TEST_F(IoPartFixture, NegativeTimesAreStoredAsZero)
{
    flowtest::LogCapture log;
    part->Structure_FromJson(QJsonObject{{"o_index", 1}, {"o_level_abs", 1}, {"delay", -500}, {"pulse", -10}});
    EXPECT_EQ(part->get_delay_ms(), 0);
    EXPECT_EQ(part->get_pulse_ms(), 0);
    // One warning for the delay and one for the pulse; at least two, so further warnings do no
    // harm.
    EXPECT_GE(log.warnings().size(), 2);

    // With the delay at 0 the output goes out at once instead of never.
    part->onStart(passport(false));
    EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(1, 1)}));
    EXPECT_FALSE(part->isPulseRunning());

    // The setters turn a negative time into 0 as well, not just the JSON reader.
    part->set_delay_ms(-1);
    part->set_pulse_ms(-1);
    EXPECT_EQ(part->get_delay_ms(), 0);
    EXPECT_EQ(part->get_pulse_ms(), 0);
}

// Unlike the detect part, this one leaves the unit's receipt alone: a start emits no update and
// the part's own passport does not become X-1.
TEST(FlowPartIo, StartKeepsNoPassportAndReportsNoReceipt)
{
    FlowPart_IO part;
    int receipts = 0;
    QObject::connect(&part, &FlowPart_Base::sig_update_unit_receipt, [&](FlowWork_Receipt) { ++receipts; });
    part.onStart(flowtest::passportOf(CondType_IOTrig, QStringLiteral("X-1")));
    EXPECT_EQ(receipts, 0);
    EXPECT_NE(part.get_part_passport().uuid, QStringLiteral("X-1"));
}

}  // namespace
