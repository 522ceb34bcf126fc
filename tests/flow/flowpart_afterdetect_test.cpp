// The after-detect part: starts its IO parts together when enabled, describes
// itself from its classification and its IO parts, and reads its IO parts
// from JSON (never its classification).
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_io.h"
#include "flowparttestbench.h"
#include "io/outputlatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <string>
#include <gtest/gtest.h>

using flowtest::out;

namespace {

// Wires the part to a frame that records each output it is told to set and counts the receipt
// signals, so a test can check outputs and reporting separately. The frame is declared before the
// part and so is destroyed after it; the part and its IO parts point at the frame without owning
// it, so keep that order.
struct AfterDetectFixture : ::testing::Test {
    flowtest::RecordingFrameIO frame;
    FlowPart_AfterDetect part;
    int receipts = 0;

    // The interface is set before a test adds IO parts, since the tests below expect parts added
    // or loaded later to carry it. The connection captures the fixture, which is fine because the
    // part that emits is a member of it.
    void SetUp() override
    {
        part.set_inst_iface(flowtest::makeIface(&frame));
        QObject::connect(&part, &FlowPart_Base::sig_update_unit_receipt, [this](FlowWork_Receipt) { ++receipts; });
    }
};

TEST_F(AfterDetectFixture, StartsEveryIoPartTogether)
{
    // Two indexes with no delay and a 20 ms pulse: each output goes active inside onStart and back
    // to rest when its pulse ends.
    part.add_action_iooutput({1, 2}, IOState_Rel_Active, 0, 20);
    part.set_Classify_OKNG(FlowPart_AfterDetect::Result_OK);
    part.onStart(flowtest::passportOf(CondType_IOTrig));

    // One receipt per start, however many IO parts the part has.
    EXPECT_EQ(receipts, 1);
    EXPECT_EQ(frame.sent, (QList<IO_IndexLevel>{out(1, 1), out(2, 1)}));
    // Four entries are two switch-ons plus two switch-offs. The switch-offs come from timers, so
    // the test has to wait for them instead of checking right after the start.
    ASSERT_TRUE(flowtest::waitUntil([&] { return frame.sent.size() == 4; }));
    // The two pulses end independently, so the last two entries are checked without regard to
    // their order.
    EXPECT_TRUE(frame.sent.mid(2).contains(out(1, 0)));
    EXPECT_TRUE(frame.sent.mid(2).contains(out(2, 0)));
}

TEST_F(AfterDetectFixture, DisabledOrEmptyPartSetsNothingButReportsTheReceipt)
{
    // No IO part has been added yet, so this start covers the empty part; the second start below
    // has an IO part but is disabled. The counter runs on over both, hence 1 and then 2.
    part.onStart(flowtest::passportOf(CondType_IOTrig));
    EXPECT_EQ(receipts, 1);
    EXPECT_TRUE(frame.sent.isEmpty());

    part.add_action_iooutput({3}, IOState_Rel_Active, 0, 0);
    part.set_enable(false);
    part.onStart(flowtest::passportOf(CondType_IOTrig));
    EXPECT_EQ(receipts, 2);
    EXPECT_TRUE(frame.sent.isEmpty());
}

TEST_F(AfterDetectFixture, IoPartsGetTheSettingsAndTheInterface)
{
    // One IO part is made for each index, not for each call: two indexes here and one in the next
    // call give three parts, kept in the order they were added. Active is expected as level 1 and
    // rest as level 0.
    part.add_action_iooutput({0, 2}, IOState_Rel_Active, 500, 300);
    part.add_action_iooutput({5}, IOState_Rel_Rest, -20, 0);
    const QList<FlowPart_IO*> ios = part.get_list_action_iooutput();
    ASSERT_EQ(ios.size(), 3);
    EXPECT_EQ(ios[0]->get_action_io(), (QList<IO_IndexLevel>{out(0, 1)}));
    EXPECT_EQ(ios[1]->get_action_io(), (QList<IO_IndexLevel>{out(2, 1)}));
    EXPECT_EQ(ios[2]->get_action_io(), (QList<IO_IndexLevel>{out(5, 0)}));
    EXPECT_EQ(ios[0]->get_delay_ms(), 500);
    EXPECT_EQ(ios[0]->get_pulse_ms(), 300);
    EXPECT_EQ(ios[2]->get_delay_ms(), 0);  // a negative delay is stored as 0
    // The IO parts are QObject children of the part, so they are destroyed with it, and they use
    // the same frame as the part itself.
    for (FlowPart_IO* io : ios) {
        EXPECT_EQ(io->parent(), &part);
        EXPECT_EQ(io->get_inst_iface().frame_io.data(), &frame);
    }
}

TEST_F(AfterDetectFixture, Describes)
{
    // Times are given in milliseconds and described in seconds with one decimal, so 500 becomes
    // 0.5 and 1500 becomes 1.5. A time of 0 drops its clause altogether. Output index 3 is shown
    // as 4, because the text counts from one.
    struct Case {
        int classify;
        int delay;
        int pulse;
        QString text;
    } cases[] = {
        {1, 500, 1000, QStringLiteral("检测结果OK时：延时0.5秒，（输出-4 -> 闭合），持续1.0秒。")},
        {1, 0, 0, QStringLiteral("检测结果OK时：（输出-4 -> 闭合）。")},
        {0, 1500, 0, QStringLiteral("检测结果NG时：延时1.5秒，（输出-4 -> 闭合）。")},
        {-1, 0, 2000, QStringLiteral("检测结果时：（输出-4 -> 闭合），持续2.0秒。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new part for each case, since adding outputs to a shared one would pile up their
        // descriptions.
        FlowPart_AfterDetect p;
        p.set_inst_iface(flowtest::makeIface(&frame));
        p.add_action_iooutput({3}, IOState_Rel_Active, c.delay, c.pulse);
        // The cast lets the table pass -1, which is neither OK nor NG; the text then names no
        // result.
        p.set_Classify_OKNG(FlowPart_AfterDetect::Result(c.classify));
        EXPECT_EQ(p.get_user_describe(), c.text);
    }
    // Without IO parts the heading with the classification is still produced. Once a description
    // has been set by hand, it replaces the generated one.
    FlowPart_AfterDetect empty;
    empty.set_Classify_OKNG(FlowPart_AfterDetect::Result_NG);
    EXPECT_EQ(empty.get_user_describe(), QStringLiteral("检测结果NG时："));
    empty.set_user_describe(QStringLiteral("mine"));
    EXPECT_EQ(empty.get_user_describe(), QStringLiteral("mine"));
}

TEST_F(AfterDetectFixture, JsonWritesOutputsOnlyWhenThereAreSome)
{
    part.set_Classify_OKNG(FlowPart_AfterDetect::Result_NG);
    QJsonObject o = part.Serialize_2_Json();
    EXPECT_EQ(o.value("type").toString(), QStringLiteral("FlowPart_AfterDetect"));
    // NG is stored as 0, so the fallback of -9 tells a missing key from a written NG. The -1
    // fallbacks below do the same for the outputs.
    EXPECT_EQ(o.value("classify_okng").toInt(-9), 0);
    EXPECT_FALSE(o.contains("output"));

    part.add_action_iooutput({1, 6}, IOState_Rel_Active, 100, 0);
    o = part.Serialize_2_Json();
    const QJsonArray outputs = o.value("output").toArray();
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(outputs[0].toObject().value("o_index").toInt(-1), 1);
    EXPECT_EQ(outputs[1].toObject().value("o_index").toInt(-1), 6);
    EXPECT_EQ(outputs[1].toObject().value("delay").toInt(-1), 100);
}

TEST_F(AfterDetectFixture, JsonReadsNameAndIoPartsButNotTheClassification)
{
    part.set_Classify_OKNG(FlowPart_AfterDetect::Result_OK);
    // The object called other has a type that is not an IO part. It is skipped on reading, so the
    // array of three yields two IO parts.
    const QJsonObject io{{"type", "FlowPart_IO"}, {"o_index", 2}, {"o_level_abs", 1}, {"delay", 0}, {"pulse", 50}};
    const QJsonObject other{{"type", "FlowPart_Detect"}, {"delay", 5}};
    // The object says 0 (NG) while the part was set to OK, so a classification read by mistake
    // would show.
    const QJsonObject obj{{"name", "after"}, {"classify_okng", 0}, {"output", QJsonArray{io, other, io}}};

    part.Structure_FromJson(obj);
    EXPECT_EQ(part.get_Classify_OKNG(), FlowPart_AfterDetect::Result_OK);
    EXPECT_EQ(part.get_user_describe(), QStringLiteral("after"));
    ASSERT_EQ(part.get_list_action_iooutput().size(), 2);
    EXPECT_EQ(part.get_list_action_iooutput()[0]->get_pulse_ms(), 50);
    // Parts built from JSON get the interface the owner already had, just as added ones do.
    EXPECT_EQ(part.get_list_action_iooutput()[0]->get_inst_iface().frame_io.data(), &frame);

    // Loading appends.
    part.Structure_FromJson(obj);
    EXPECT_EQ(part.get_list_action_iooutput().size(), 4);
}

TEST_F(AfterDetectFixture, ClearingAndRemovingReleaseTheIoParts)
{
    part.add_action_iooutput({0, 1, 2}, IOState_Rel_Active, 0, 0);
    // A QPointer turns null when its object is deleted, which lets the test watch the moment of
    // deletion without touching freed memory.
    QList<QPointer<FlowPart_IO>> ios;
    for (FlowPart_IO* io : part.get_list_action_iooutput())
        ios << io;

    // Removal succeeds once. The same part a second time, or a null pointer, is answered with
    // false and leaves the list as it is.
    EXPECT_TRUE(part.remove_action_iooutput(ios[1]));
    EXPECT_FALSE(part.remove_action_iooutput(ios[1]));
    EXPECT_FALSE(part.remove_action_iooutput(nullptr));
    EXPECT_EQ(part.get_list_action_iooutput(), (QList<FlowPart_IO*>{ios[0], ios[2]}));

    part.clear_action_iooutput();
    EXPECT_TRUE(part.get_list_action_iooutput().isEmpty());
    EXPECT_FALSE(ios[0].isNull());  // released by the event loop, not at once
    // Runs the pending deletions. The loop after it also covers the part removed singly before the
    // clear, so both ways of taking a part out end in its deletion.
    flowtest::runDeferredDeletes();
    for (const auto& io : ios)
        EXPECT_TRUE(io.isNull());
}

// The OK outputs of a cycle let the machine go, and the release is named as
// the operator reads it: an inspected pass as the cycle's OK verdict, a pass
// without a check by the action that let it pass, a sampling cycle's pass as
// the resample's and a pass that no camera inspected as not inspected,
// never as a verdict. The last verdict is named so too when it lets nothing
// rest (another unit's stop still holds): the application tells from it
// whether that cycle was inspected.
TEST_F(AfterDetectFixture, AReleaseNamesAPassWithoutACheckByItsAction)
{
    // Chooses the receipt put into the passport. None leaves it as the passport helper made it;
    // the other three describe a detected cycle with result OK and differ in run state and in
    // whether a camera inspected.
    enum Verdict { None, Inspected, NothingInspected, Sampled };
    // The sampled rows show that a sampling run state decides the text before the trigger does:
    // the manual trigger also reads as a resample and not as manual_catch. An IO trigger or
    // re-detect without a detected receipt is still named as the OK verdict.
    struct Case {
        int type;
        const char* url;
        const char* action;
        const char* release;  // %1: the cycle
        Verdict verdict = None;  // the receipt of the detected cycle the outputs start with
    } cases[] = {
        {CondType_IOTrig, "/dide/action/io_catch", "", "the OK verdict of cycle %1 (unit 1 OK output)", Inspected},
        {CondType_IOTrig, "/dide/action/io_catch", "",
         "cycle %1 passed, not inspected: no camera has a region that inspects its step (unit 1 OK output)",
         NothingInspected},
        {CondType_IOTrig, "/dide/action/io_catch", "",
         "resample: cycle %1 sampled as a template, not inspected (unit 1 OK output)", Sampled},
        {CondType_ManualTrig, "/dide/action/manual_catch", "manual_catch",
         "resample: cycle %1 sampled as a template, not inspected (unit 1 OK output)", Sampled},
        {CondType_IOTrig, "/dide/action/io_catch", "", "the OK verdict of cycle %1 (unit 1 OK output)"},
        {CondType_ReDetect, "/dide/action/redetect", "redetect", "the OK verdict of cycle %1 (unit 1 OK output)"},
        {CondType_NoCheck, "/dide/action/noactionmold", "noactionmold",
         "noactionmold: cycle %1 passed without a check, not inspected (unit 1 OK output)"},
        {CondType_NoCheck, "/dide/action/noactionmold", "forcerestore",
         "forcerestore: cycle %1 passed without a check, not inspected (unit 1 OK output)"},
        {CondType_AddTemplate, "/dide/action/addtemplate", "addtemplate",
         "addtemplate: cycle %1 passed without a check, not inspected (unit 1 OK output)"},
        // A no-check no operator named (a passport from elsewhere): its topic.
        {CondType_NoCheck, "/dide/action/noactionmold", "",
         "noactionmold: cycle %1 passed without a check, not inspected (unit 1 OK output)"},
    };
    // The OK output puts output 0 to rest, the same output that the cycle's hold below sets
    // active. Starting the part is therefore what releases the hold.
    part.add_action_iooutput({0}, IOState_Rel_Rest, 0, 0);
    part.set_Classify_OKNG(FlowPart_AfterDetect::Result_OK);
    // All cases run twice: first with the cycle's hold alone on output 0, then with unit 3's stop
    // on it as well.
    for (const bool anotherHolds : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.release) + (anotherHolds ? ", another unit's stop holding" : ""));
        // A new token for each run makes the expected text unique, so a text left over from an
        // earlier case cannot satisfy the checks.
        const quint64 cycle = OutputLatch::newCycleToken();
        if (anotherHolds)
            frame.IOSetOut_Rel(0, IOState_Rel_Active,
                               OutputCause::stopOf(3, 1, OutputLatch::newCycleToken(), QStringLiteral("unit 3 stop")));
        // Remembered so that the second round can show that an output which stays latched records
        // no new release.
        const QString releasedBefore = frame.lastHoldRelease();
        // The hold carries the token that the passport gets below, which ties it to the cycle
        // whose OK outputs are then started.
        OutputCause hold = OutputCause::of(OutputCause::CycleHold, QStringLiteral("unit 1 start output"));
        hold.cycle = cycle;
        frame.IOSetOut_Rel(0, IOState_Rel_Active, hold);
        // Bit 0 of the mask stands for output 0. Without this check, finding the bit clear at the
        // end would prove nothing.
        ASSERT_TRUE(frame.latchedOutputs() & 1);

        FlowUnit_Passport passport = flowtest::passportOf(c.type);
        passport.cycle_token = cycle;
        passport.condition.cond_url = QString::fromLatin1(c.url);
        // For a no-check or add-template cycle the action is the name in the text, so forcerestore
        // wins over a topic ending in noactionmold. With an empty action the last segment of the
        // topic is used instead.
        passport.condition.cond_action = QString::fromLatin1(c.action);
        passport.condition.cond_detect_index_abs = 1;
        if (c.verdict != None) {
            FlowWork_Receipt& r = passport.receipt;
            r.rcpt_workstate = FlowWorkState_Detected;
            r.rcpt_result = FlowResult_OK;
            // The result is OK in all three receipts; the run state alone separates a sampled
            // cycle from a detected one.
            r.rcpt_runstate = c.verdict == Sampled ? FlowRunState_Sampling : FlowRunState_Detect;
            SCollect_Unit unit;
            unit.is_valid = true;
            unit.result = true;
            // CAM-A inspects in the Inspected case only and CAM-B in none. One inspecting camera
            // is thus enough for an OK verdict, while a group in which none inspects is reported
            // as not inspected. The map stores a copy, so the same unit can be changed and
            // inserted again.
            unit.inspected = c.verdict == Inspected;
            r.rcpt_collects.insert(QStringLiteral("CAM-A"), unit);
            unit.inspected = false;  // a camera of the group without regions
            r.rcpt_collects.insert(QStringLiteral("CAM-B"), unit);
        }
        part.onStart(passport);
        // Checked in both rounds, because the verdict is recorded whether or not the output could
        // go to rest.
        EXPECT_EQ(frame.lastVerdict(), QString::fromLatin1(c.release).arg(cycle));
        if (anotherHolds) {
            EXPECT_TRUE(frame.latchedOutputs() & 1);
            EXPECT_EQ(frame.lastHoldRelease(), releasedBefore);
            // Takes unit 3's stop off so that the next case starts with output 0 free; the
            // assertion ends the test if it does not.
            frame.IOSetOut_Rel(0, IOState_Rel_Rest, OutputCause::takeOffStop(3, QStringLiteral("test")));
            ASSERT_FALSE(frame.latchedOutputs() & 1);
            continue;
        }
        EXPECT_FALSE(frame.latchedOutputs() & 1);
        EXPECT_EQ(frame.lastHoldRelease(), QString::fromLatin1(c.release).arg(cycle));
    }
}

}  // namespace
