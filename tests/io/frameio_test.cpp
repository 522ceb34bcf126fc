// The IO frame's parameters and output mapping: rest levels, output and input
// backup, the reset and cut-off of all outputs, and the transport it owns.
#include "io/frameio.h"

#include "fakereactor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// One stop of unit 1 that keeps `outputs` active, recorded now (a token of
// its own): what the flow publishes for an NG stop.
QList<FrameIO::HeldStop> stopHolding(const QList<int>& outputs)
{
    return {FrameIO::HeldStop{1, 0, OutputLatch::newCycleToken(), outputs, QStringLiteral("the NG stop of unit 1")}};
}

using Sent = std::vector<std::pair<int, int>>;  // (index, level) in sending order

// The frame with its sending recorded instead of going anywhere.
class RecordingFrame : public FrameIO {
public:
    void sendOutPut(int index, int level) override { sent.emplace_back(index, level); }
    void updateIONoInputTip() override {}
    void slot_HasInput(int inputdata) override
    {
        inputs.push_back(inputdata);
        inputThread = QThread::currentThread();
    }
    void slot_TimerIO_NoInput() override {}
    int RealTriggering() override { return -1; }

    void setRest(std::initializer_list<int> rest)
    {
        editParams([&](FrameIO_Params& p) { std::copy(rest.begin(), rest.end(), p.output_init_status); });
    }

    Sent sent;
    std::vector<int> inputs;
    QThread* inputThread = nullptr;
};

TEST(FrameIO, MapsARelativeStateThroughTheRestLevel)
{
    struct Case {
        int rest;
        int index;
        int rel;
        int level;
    } cases[] = {
        {0, 2, 1, 1}, {1, 2, 1, 0}, {0, 2, 0, 0}, {1, 2, 0, 1}, {0, 8, 1, 0}, {1, -1, 1, 0},
    };
    for (const Case& c : cases) {
        RecordingFrame f;
        f.editParams([&](FrameIO_Params& p) {
            for (int& r : p.output_init_status)
                r = c.rest;
        });
        EXPECT_EQ(int(f.getOutput_Rel2Abs_IOLevel(c.index, IOState_Rel(c.rel))), c.level)
            << "rest " << c.rest << " index " << c.index << " rel " << c.rel;
    }
}

TEST(FrameIO, SendsTheOutputThenItsBackupMirror)
{
    struct Case {
        const char* name;
        int backup;
        bool relative;
        int index;
        int value;
        Sent sent;
    } cases[] = {
        {"mirrored output", 2, false, 1, 1, {{1, 1}, {3, 1}}},
        {"other output", 2, false, 0, 1, {{0, 1}}},
        {"no backup", 0, false, 1, 1, {{1, 1}}},
        {"backup out of range", 4, false, 3, 1, {{3, 1}}},
        {"relative, mirrored with the mapped level", 1, true, 0, 1, {{0, 1}, {3, 1}}},
        {"index 8 ignored", 2, false, 8, 1, {}},
        {"index -1 ignored", 2, true, -1, 1, {}},
    };
    for (const Case& c : cases) {
        RecordingFrame f;
        f.editParams([&](FrameIO_Params& p) { p.backup_output_sub = c.backup; });
        if (c.relative)
            f.FrameIO::IOSetOut(c.index, c.value);
        else
            f.FrameIO::IOSetOut_Abs(c.index, c.value);
        EXPECT_EQ(f.sent, c.sent) << c.name;
    }
}

TEST(FrameIO, RestLevelHighMakesTheActiveStateLow)
{
    RecordingFrame f;
    f.setRest({0, 1, 0, 0, 0, 0, 0, 0});
    f.FrameIO::IOSetOut(1, IOState_Rel_Active);
    f.FrameIO::IOSetOut(1, IOState_Rel_Rest);
    EXPECT_EQ(f.sent, (Sent{{1, 0}, {1, 1}}));
}

TEST(FrameIO, BackupOfWordsCopiesTheRightBit)
{
    struct Case {
        bool output;
        int backup;
        int bits;
        int result;
    } cases[] = {
        {true, 2, 0b0010, 0b1010},  {true, 0, 0b0010, 0b0010},  {true, 2, 0b1000, 0b0000},
        {true, 1, 0b0001, 0b1001},  {false, 1, 0b1000, 0b1001}, {false, 1, 0b0001, 0b0000},
        {false, 3, 0b1000, 0b1100}, {false, 0, 0b1000, 0b1000}, {false, 4, 0b1000, 0b1000},
    };
    for (const Case& c : cases) {
        RecordingFrame f;
        f.editParams([&](FrameIO_Params& p) {
            p.backup_output_sub = c.output ? c.backup : 0;
            p.backup_input_sub = c.output ? 0 : c.backup;
        });
        const int got = c.output ? f.getOutput_AfterBackup(c.bits) : f.getInput_AfterBackup(c.bits);
        EXPECT_EQ(got, c.result) << (c.output ? "output" : "input") << " backup " << c.backup << " bits " << c.bits;
    }
}

TEST(FrameIO, TriggerLevelsFollowTheInputFlags)
{
    RecordingFrame f;
    const int flags[8] = {3, 2, 1, 0, 3, 3, 3, 3};
    f.setIO_TrigIn(flags);
    EXPECT_EQ(f.getInput_AbsIOTrig(0), (QList<ElectricLevel>{ElectricLevel_High, ElectricLevel_Low}));
    EXPECT_EQ(f.getInput_AbsIOTrig(1), (QList<ElectricLevel>{ElectricLevel_Low}));
    EXPECT_EQ(f.getInput_AbsIOTrig(2), (QList<ElectricLevel>{ElectricLevel_High}));
    EXPECT_TRUE(f.getInput_AbsIOTrig(3).isEmpty());
    EXPECT_TRUE(f.getInput_AbsIOTrig(8).isEmpty());
    EXPECT_TRUE(f.getInput_AbsIOTrig(-1).isEmpty());
}

TEST(FrameIO, NoInputLimitOutsideItsRangeBecomesSixtySeconds)
{
    const std::pair<double, double> cases[] = {{-1, 60}, {2e8, 60}, {0, 0}, {30, 30}, {1e8, 1e8}};
    for (const auto& c : cases) {
        RecordingFrame f;
        f.setIO_NoInputTip_LimitTime(c.first);
        EXPECT_EQ(f.getParams().inputtimeout, c.second) << c.first;
    }
}

TEST(FrameIO, InitParamsCopiesTheBlockAndSendsNothing)
{
    RecordingFrame f;
    auto* r = new FakeReactor;
    f.setReactor(r);
    r->contactNow();
    FrameIO_Params p;
    p.output_init_status[5] = 1;
    p.input_trig[2] = 2;
    p.inputtimeout = 12.5;
    p.shakeerase_time = 3;
    p.backup_output_sub = 1;
    p.backup_input_sub = 2;
    f.initParams(p);
    const FrameIO_Params got = f.getParams();
    EXPECT_EQ(got.output_init_status[5], 1);
    EXPECT_EQ(got.input_trig[2], 2);
    EXPECT_EQ(got.inputtimeout, 12.5);
    EXPECT_EQ(got.shakeerase_time, 3);
    EXPECT_EQ(got.backup_output_sub, 1);
    EXPECT_EQ(got.backup_input_sub, 2);
    EXPECT_TRUE(f.sent.empty());
}

class FrameWithTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor = new FakeReactor;
        frame.setReactor(reactor);
    }
    RecordingFrame frame;
    FakeReactor* reactor = nullptr;  // owned by the frame
};

TEST_F(FrameWithTransport, NewRestLevelsResetEveryOutputWhileInContact)
{
    reactor->contactNow();
    const int rest[8] = {0, 1, 0, 0, 1, 0, 0, 0};
    frame.setIO_TrigOut(rest);
    EXPECT_EQ(frame.sent, (Sent{{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}, {5, 0}, {6, 0}, {7, 0}}));

    frame.sent.clear();
    frame.setIO_TrigOut(rest);  // already in force
    EXPECT_TRUE(frame.sent.empty());
}

TEST_F(FrameWithTransport, NewRestLevelsWithoutContactAreOnlyStored)
{
    const int rest[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    frame.setIO_TrigOut(rest);
    EXPECT_TRUE(frame.sent.empty());
    EXPECT_EQ(frame.getParams().output_init_status[7], 1);
    frame.IOSetOut_ResetAllKeep();
    EXPECT_TRUE(frame.sent.empty());
}

// While a stop holds the machine (the hold source names its outputs) a
// reset to rest leaves those outputs active, sending each output once at
// its final level; only the operator's explicit release rests them all.
// The frame knows which outputs it left at rest.
TEST_F(FrameWithTransport, AResetToRestKeepsTheOutputsOfAStopThatHoldsTheMachine)
{
    reactor->contactNow();
    frame.editParams([](FrameIO_Params& p) { p.output_init_status[2] = 1; });  // output 2 rests high
    QList<FrameIO::HeldStop> held = stopHolding({0, 2});
    frame.setHoldSource([&] { return held; });
    EXPECT_TRUE(frame.isOutputAtRest(0)) << "an output never driven counts as at rest";

    frame.IOSetOut_ResetAllKeep();
    EXPECT_EQ(frame.sent, (Sent{{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
    EXPECT_FALSE(frame.isOutputAtRest(0));
    EXPECT_FALSE(frame.isOutputAtRest(2));
    EXPECT_TRUE(frame.isOutputAtRest(1));

    frame.sent.clear();
    frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, QStringLiteral("clear_warn")));
    EXPECT_EQ(frame.sent, (Sent{{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
    EXPECT_TRUE(frame.isOutputAtRest(0));
    EXPECT_TRUE(frame.isOutputAtRest(2));

    held.clear();  // released: a reset rests everything
    frame.IOSetOut(0, IOState_Rel_Active);
    frame.sent.clear();
    frame.IOSetOut_ResetAllKeep();
    EXPECT_EQ(frame.sent.front(), (std::pair<int, int>{0, 0}));
    EXPECT_TRUE(frame.isOutputAtRest(0));
}

// A stop lifted by its unit's pass frees the machine named by that pass, as
// a verdict is (the run state tells whether it inspected); a stop that went
// otherwise is named as lifted, and a note left unused names no later lift.
TEST_F(FrameWithTransport, ALiftedStopIsReleasedNamedByThePassThatLiftedIt)
{
    const struct {
        const char* name;
        QString by;  // what the flow noted as lifting it
        QString released;
    } cases[] = {
        {"an inspected pass", QStringLiteral("the OK verdict of cycle 12 (unit 1)"),
         QStringLiteral("the OK verdict of cycle 12 (unit 1), lifting the stop of unit 1")},
        {"a pass without a check", QStringLiteral("noactionmold: cycle 13 passed without a check, not inspected (unit 1)"),
         QStringLiteral("noactionmold: cycle 13 passed without a check, not inspected (unit 1), lifting the stop of unit 1")},
        {"nothing noted", QString(), QStringLiteral("the lifted stop of unit 1")},
    };
    reactor->contactNow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<FrameIO::HeldStop> held = stopHolding({0});
        frame.setHoldSource([&] { return held; });
        frame.IOSetOut_HoldChanged();
        ASSERT_FALSE(frame.isOutputAtRest(0));
        if (!c.by.isEmpty())
            frame.noteStopLifted(1, c.by);
        held.clear();
        frame.IOSetOut_HoldChanged();
        EXPECT_TRUE(frame.isOutputAtRest(0));
        EXPECT_EQ(frame.lastHoldRelease(), c.released);
    }
}

// Sent levels as a word, bit i = output i.
int sentWord(const Sent& sent)
{
    int word = 0;
    for (const auto& s : sent)
        word = s.second ? (word | (1 << s.first)) : (word & ~(1 << s.first));
    return word;
}

TEST(FrameIO, TheHoldWordHasHoldAndAlarmActiveAndTheRestAtRest)
{
    struct Case {
        const char* name;
        std::initializer_list<int> rest;
        int backup;
        QList<int> held;  // the outputs a stop holding the machine keeps active
        int word;
    } cases[] = {
        {"factory rest levels: never the all-low OK word", {0, 0, 0, 0, 0, 0, 0, 0}, 0, {}, 0b00000101},
        {"hold resting high: the hold is low", {1, 0, 0, 0, 0, 0, 0, 0}, 0, {}, 0b00000100},
        {"other outputs keep their rest", {0, 1, 0, 0, 1, 0, 0, 1}, 0, {}, 0b10010111},
        {"output 1 mirrored onto output 4", {0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0b00001101},
        {"output 2 mirrored: output 4 at its rest", {0, 0, 0, 1, 0, 0, 0, 0}, 2, {}, 0b00000101},
        {"a stop's product hold stays active", {0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 1, 2}, 0b00000111},
        {"a stop's product hold resting high is low", {0, 1, 0, 0, 0, 0, 0, 0}, 0, {0, 1, 2}, 0b00000101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFrame f;
        f.setRest(c.rest);
        f.editParams([&](FrameIO_Params& p) { p.backup_output_sub = c.backup; });
        const QList<FrameIO::HeldStop> stops = stopHolding(c.held);
        f.setHoldSource([&stops] { return stops; });
        EXPECT_EQ(f.getOutput_HoldWord(), c.word);
    }
}

TEST_F(FrameWithTransport, ALostLinkHoldsTheMachineWhateverTheModuleLastReported)
{
    frame.setRest({0, 1, 0, 0, 0, 0, 0, 0});
    for (int reported : {0, 0b111}) {
        SCOPED_TRACE(reported);
        reactor->setOutputWord(reported);
        frame.IOSetOut_Abs(0, 0);  // a cycle's output just before the link went
        frame.sent.clear();
        frame.slot_CntedBroke();
        ASSERT_EQ(frame.sent.size(), 8u);
        EXPECT_EQ(sentWord(frame.sent), 0b00000111);
    }
}

TEST_F(FrameWithTransport, TheHoldIsDrivenOnceAndAgainAfterAnyOtherOutput)
{
    frame.IOSetOut_AllCutoff();
    EXPECT_EQ(sentWord(frame.sent), 0b101);

    frame.sent.clear();
    frame.IOSetOut_AllCutoff();  // the next tick of a lost link
    EXPECT_TRUE(frame.sent.empty());

    frame.IOSetOut(0, IOState_Rel_Rest);  // a late cycle puts the hold to rest
    frame.sent.clear();
    frame.IOSetOut_AllCutoff();
    EXPECT_EQ(sentWord(frame.sent), 0b101);

    frame.setRest({1, 0, 0, 0, 0, 0, 0, 0});  // new rest levels: another hold word
    frame.sent.clear();
    frame.IOSetOut_AllCutoff();
    EXPECT_EQ(sentWord(frame.sent), 0b100);
}

// A stop published after a cut or a reset read the stops (the flow thread
// publishes it while the transport thread cuts) gets what it holds: the cut
// that stands is driven again with the hold word of now, a reset's word gets
// the stop's outputs back, never the alarm the operator silenced, and
// nothing that holds goes to rest; a stop that goes takes its holds along.
TEST_F(FrameWithTransport, AStopPublishedAfterACutOrAResetGetsWhatItHolds)
{
    reactor->contactNow();
    QList<FrameIO::HeldStop> held;
    frame.setHoldSource([&] { return held; });

    frame.IOSetOut_AllCutoff();  // read before the stop was published
    held = stopHolding({0, 1, 2});
    frame.sent.clear();
    frame.IOSetOut_HoldChanged();
    EXPECT_EQ(sentWord(frame.sent), 0b111) << "the cut that stands, with the product hold";
    frame.sent.clear();
    frame.IOSetOut_HoldChanged();
    EXPECT_TRUE(frame.sent.empty()) << "driven already";

    held.clear();
    // The links back with nothing held: a reset that read no stop yet.
    frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, QStringLiteral("the links came back")));
    frame.IOSetOut(kOutputAlarm, IOState_Rel_Active);
    frame.IOSetOut(kOutputAlarm, IOState_Rel_Rest);  // the operator silenced the alarm
    held = stopHolding({0, 1, 2});
    frame.sent.clear();
    frame.IOSetOut_HoldChanged();
    EXPECT_EQ(frame.sent, (Sent{{0, 1}, {1, 1}})) << "the hold outputs, not the silenced alarm";

    held.clear();  // the stop went (its unit passed): its own holds go with it
    frame.sent.clear();
    frame.IOSetOut_HoldChanged();
    EXPECT_EQ(frame.sent, (Sent{{0, 0}, {1, 0}}));
    EXPECT_TRUE(frame.holdsOn(0).isEmpty() && frame.holdsOn(1).isEmpty());
}

// Each hold on an output is its own, and each release takes off only the
// holds it names: the output rests when none is left. Each case places
// holds, then releases, and says whether the output still holds.
TEST_F(FrameWithTransport, EachReleaseTakesOffOnlyTheHoldsItNames)
{
    QList<FrameIO::HeldStop> held;
    frame.setHoldSource([&] { return held; });
    const auto cycle = [](int group) {
        OutputCause c = OutputCause::of(OutputCause::CycleHold, QStringLiteral("a start output"));
        c.cycle = OutputLatch::newCycleToken();
        c.group = group;
        return c;
    };
    const auto pass = [](int group) {
        OutputCause c = OutputCause::of(OutputCause::CycleVerdict, QStringLiteral("an OK output"));
        c.cycle = OutputLatch::newCycleToken();
        c.group = group;
        return c;
    };
    const OutputCause workStart = OutputCause::of(OutputCause::WorkStartSettled, QStringLiteral("setstatus \"start\""));
    const struct Case {
        const char* name;
        std::function<void()> act;
        bool holds;  // output 1 still held
        bool workStopHolds = false;  // by the stop of work
    } cases[] = {
        {"a start of work while a stop keeps the output: the stop holds, the stop of work no more",
         [&] {
             frame.IOSetOut_StopOfWork({0}, QStringLiteral("a stop of work"));
             held = stopHolding({0, 2});
             frame.IOSetOut_ResetAllReleased(workStart);
         },
         true},
        {"a stop of work while a stop keeps the output (control)",
         [&] {
             held = stopHolding({0, 2});
             frame.IOSetOut_StopOfWork({0}, QStringLiteral("a stop of work"));
             frame.IOSetOut_ResetAllKeep(QStringLiteral("a reset"));
         },
         true, true},
        {"a stop of work, then a start of work (control)",
         [&] {
             frame.IOSetOut_StopOfWork({0}, QStringLiteral("a stop of work"));
             frame.IOSetOut_ResetAllReleased(workStart);
         },
         false},
        {"the openings of two stations, the first station's pass",
         [&] {
             frame.IOSetOut_Rel(0, IOState_Rel_Active, cycle(0));
             frame.IOSetOut_Rel(0, IOState_Rel_Active, cycle(1));
             frame.IOSetOut_Rel(0, IOState_Rel_Rest, pass(0));
         },
         true},
        {"the openings of two stations, each station's pass (control)",
         [&] {
             frame.IOSetOut_Rel(0, IOState_Rel_Active, cycle(0));
             frame.IOSetOut_Rel(0, IOState_Rel_Active, cycle(1));
             frame.IOSetOut_Rel(0, IOState_Rel_Rest, pass(0));
             frame.IOSetOut_Rel(0, IOState_Rel_Rest, pass(1));
         },
         false},
        {"a cycle's hold, a cut, the links back",
         [&] {
             frame.IOSetOut_Rel(0, IOState_Rel_Active, cycle(0));
             frame.IOSetOut_AllCutoff();
             frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, QString()));
         },
         true},
        {"a cut, the links back (control)",
         [&] {
             frame.IOSetOut_AllCutoff();
             frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, QString()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reactor->setContact(true);
        frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, QStringLiteral("clear_warn")));
        held.clear();
        c.act();
        EXPECT_EQ(bool(frame.latchedOutputs() & 1), c.holds);
        EXPECT_EQ(frame.isOutputAtRest(0), !c.holds);
        EXPECT_EQ(bool(frame.workStopOutputs() & 1), c.workStopHolds);
    }
    frame.setHoldSource({});
}

// Output 4 as the copy of another output ("i_backup_output_sub") never
// rests a hold placed on output 4 itself, in the cut's hold word too, and a
// new mapping sends the outputs again.
// An opening kept for a unit is one entry of the frame's record with its
// hold on output 1: the flow's claim and each release act on both at once,
// so that the record and the latch never disagree about an opening let go.
// Only the operator's clear_warn takes the hold and leaves the entry (the
// opening is still owed a look), and the flow's claim of the entry leaves
// the hold to the cycle it starts with that token.
TEST_F(FrameWithTransport, AKeptOpeningAndItsHoldAreOneRecord)
{
    reactor->contactNow();
    quint64 token = 0;
    const auto keep = [&] {
        token = OutputLatch::newCycleToken();
        FrameIO::KeptOpening k;
        k.token = token;
        k.unit = 1;
        k.station = 0;
        k.behind = 1;
        k.note = QStringLiteral("the flow's passport");
        OutputCause hold = OutputCause::of(OutputCause::OpeningHold, QStringLiteral("the opening of unit 1, kept"));
        hold.cycle = token;
        hold.unit = 1;
        hold.group = 0;
        frame.keepOpening(k, hold);
    };
    const auto pass = [](quint64 cycle) {
        OutputCause c = OutputCause::of(OutputCause::CycleVerdict, QStringLiteral("an OK output"));
        c.cycle = cycle;
        c.unit = 1;
        c.group = 0;
        return c;
    };
    const OutputCause clearWarn = OutputCause::of(OutputCause::ClearWarning, QStringLiteral("clear_warn"));
    const auto openingHeld = [&] {
        for (const OutputHold& h : frame.holdsOn(kOutputHold)) {
            if (h.kind == OutputHold::Opening && h.token == token)
                return true;
        }
        return false;
    };
    const struct Case {
        const char* name;
        std::function<void()> act;
        bool kept;  // the entry is in the record
        bool held;  // its hold is on output 1
    } cases[] = {
        {"kept: the entry and its hold", [] {}, true, true},
        {"a later cycle of its own station passes",
         [&] { frame.IOSetOut_Rel(0, IOState_Rel_Rest, pass(OutputLatch::newCycleToken())); }, true, true},
        {"a named release of another opening",
         [&] { frame.IOSetOut_TakeOff(OutputCause::takeOffOpening(token + 1000, QStringLiteral("another"))); }, true,
         true},
        {"a named release of this opening",
         [&] { frame.IOSetOut_TakeOff(OutputCause::takeOffOpening(token, QStringLiteral("its stop replaces it"))); },
         false, false},
        {"clear_warn: still owed a look", [&] { frame.IOSetOut_ResetAllReleased(clearWarn); }, true, false},
        {"the flow claims it: its cycle takes the hold over", [&] { frame.takeOldestKeptOpening(nullptr); }, false,
         true},
        {"the flow claims it and its own cycle passes",
         [&] {
             FrameIO::KeptOpening claimed;
             ASSERT_TRUE(frame.takeOldestKeptOpening(&claimed));
             EXPECT_EQ(claimed.note.toString(), QStringLiteral("the flow's passport"));
             frame.IOSetOut_Rel(0, IOState_Rel_Rest, pass(claimed.token));
         },
         false, false},
        {"work stops: the entries go, their holds stay for the stop of work to settle",
         [&] { frame.takeKeptOpenings(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame.IOSetOut_ResetAllReleased(clearWarn);
        frame.takeKeptOpenings();
        keep();
        ASSERT_EQ(frame.keptOpenings().size(), 1);
        ASSERT_TRUE(openingHeld());
        c.act();
        const QList<FrameIO::KeptOpening> record = frame.keptOpenings();
        EXPECT_EQ(!record.isEmpty() && record.first().token == token, c.kept);
        EXPECT_EQ(openingHeld(), c.held);
        EXPECT_EQ(frame.isOutputAtRest(kOutputHold), !c.held);
        EXPECT_TRUE(frame.edgeOpenings().isEmpty()) << "a kept opening is not read as one locked at its edge";
    }
}

TEST_F(FrameWithTransport, OutputFourHeldOnItsOwnStaysActiveAsACopy)
{
    reactor->setContact(true);
    OutputCause hold = OutputCause::of(OutputCause::CycleHold, QStringLiteral("a start output"));
    hold.cycle = OutputLatch::newCycleToken();
    frame.IOSetOut_Rel(3, IOState_Rel_Active, hold);
    frame.sent.clear();
    frame.editParams([](FrameIO_Params& p) { p.backup_output_sub = 2; });  // output 4 copies output 2, at rest
    EXPECT_FALSE(frame.sent.empty()) << "a new mapping sends the outputs again";
    EXPECT_FALSE(frame.isOutputAtRest(3));
    EXPECT_EQ((frame.getOutput_HoldWord() >> 3) & 1, 1) << "the cut's word keeps output 4 active";
    frame.IOSetOut_AllCutoff();
    EXPECT_FALSE(frame.isOutputAtRest(3));

    // Not held, output 4 follows its source under the new mapping.
    frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, QStringLiteral("clear_warn")));
    frame.IOSetOut(1, IOState_Rel_Active);
    EXPECT_FALSE(frame.isOutputAtRest(3));
    frame.IOSetOut(1, IOState_Rel_Rest);
    EXPECT_TRUE(frame.isOutputAtRest(3));
}

// A settle's release names the event that brought the links back.
TEST_F(FrameWithTransport, TheLinksReleaseNamesTheEventThatSettledThem)
{
    const struct {
        QString event;
        QString named;
    } cases[] = {
        {QStringLiteral("the links came back"),
         QStringLiteral("the links came back with the mould closed and nothing held")},
        {QStringLiteral("this camera was made the main camera again"),
         QStringLiteral("this camera was made the main camera again with the mould closed and nothing held")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.toStdString());
        reactor->setContact(true);
        frame.IOSetOut_AllCutoff();
        frame.IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::LinksSettled, c.event));
        EXPECT_EQ(frame.latchedOutputs(), 0);
        EXPECT_EQ(frame.lastHoldRelease(), c.named);
    }
}

TEST_F(FrameWithTransport, InputWordsReachTheFrameInTheTransportThread)
{
    EXPECT_TRUE(reactor->started.load());
    reactor->input(0b101);
    ASSERT_EQ(frame.inputs, std::vector<int>{0b101});
    EXPECT_EQ(frame.inputThread, reactor->reactorThread());
    EXPECT_NE(frame.inputThread, QThread::currentThread());
}

TEST_F(FrameWithTransport, ReplacingTheTransportStopsAndReleasesTheOldOne)
{
    QPointer<FakeReactor> old(reactor);
    auto* next = new FakeReactor;
    frame.setReactor(next);
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(next->started.load());
    next->input(7);
    EXPECT_EQ(frame.inputs, std::vector<int>{7});

    frame.setReactor(nullptr);
    EXPECT_FALSE(frame.getIsCnted());
    EXPECT_FALSE(frame.getTimerAlived());
    EXPECT_EQ(frame.getReactor(), nullptr);
}

// ---- Pulses ----

// A frame that notes, under a lock, each output it sends, when (ms since
// the test began) and in which thread: the end of a pulse goes out from
// the transport thread.
class PulseFrame : public RecordingFrame {
public:
    struct Out {
        int index;
        int level;
        qint64 atMs;
        QThread* thread;
    };
    PulseFrame() { clock.start(); }
    void sendOutPut(int index, int level) override
    {
        QMutexLocker lock(&mutex);
        outs.push_back(Out{index, level, clock.elapsed(), QThread::currentThread()});
    }
    std::vector<Out> sentSoFar() const
    {
        QMutexLocker lock(&mutex);
        return outs;
    }
    // The sends of output `index` to `level` so far.
    std::vector<Out> sendsOf(int index, int level) const
    {
        std::vector<Out> out;
        for (const Out& o : sentSoFar())
            if (o.index == index && o.level == level)
                out.push_back(o);
        return out;
    }
    QElapsedTimer clock;

private:
    mutable QMutex mutex;
    std::vector<Out> outs;
};

// Waits up to `limitMs` until `done`: `busy` holds this thread (the frame's
// own, as a work event waiting for a late sub camera holds the main thread)
// without running its events; otherwise the events run meanwhile.
bool waitFor(const std::function<bool()>& done, bool busy, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        if (!busy)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

OutputCause pulseEnd(quint64 cycle)
{
    OutputCause c;
    c.kind = OutputCause::Plain;
    c.cycle = cycle;
    c.path = QStringLiteral("unit 1 OK output");
    return c;
}

// A pulse of 200 ms: output 2 active at once, at rest again 200 ms later,
// sent from the transport thread, whether the frame's own thread is held
// busy all the while or free. (Timed in the frame's thread, the held row's
// end waited for the thread to be free again.) Allowance: 1 s over the
// pulse time for the timer and the lock on a busy machine, well within the
// time the frame's thread is held.
TEST(FrameIOPulse, EndsAtItsTimeFromTheTransportThreadWhileTheFramesThreadIsBusy)
{
    constexpr int kPulseMs = 200;
    constexpr int kAllowanceMs = 1000;
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "the frame's thread held busy" : "control: the frame's thread free");
        PulseFrame frame;
        auto* reactor = new FakeReactor;
        frame.setReactor(reactor);
        const quint64 source = FrameIO::newPulseSource();
        const qint64 startMs = frame.clock.elapsed();
        frame.IOSetOut_Pulse(source, 1, IOState_Rel_Active, OutputCause::plain(QStringLiteral("start")), pulseEnd(1),
                             kPulseMs);
        ASSERT_EQ(frame.sendsOf(1, 1).size(), 1u) << "the start goes out at once";
        EXPECT_TRUE(frame.pulseRunning(source));
        const bool ended = waitFor([&] { return !frame.sendsOf(1, 0).empty(); }, busy, kPulseMs + 3000);
        ASSERT_TRUE(ended) << "the pulse never ended";
        const PulseFrame::Out end = frame.sendsOf(1, 0).front();
        EXPECT_GE(end.atMs - startMs, kPulseMs);
        EXPECT_LE(end.atMs - startMs, kPulseMs + kAllowanceMs);
        EXPECT_EQ(end.thread, reactor->reactorThread());
        EXPECT_FALSE(frame.pulseRunning(source));
    }
}

// A pulse started again before its end (a second OK while the first OK's
// pulse runs) starts over: one end, a pulse time after the last start. The
// pulse of another source beside it keeps its own time (the control). A
// transport replaced meanwhile does not lose an end. Allowance: 250 ms over
// the pulse time for the timer, less than the half pulse between the
// starts.
TEST(FrameIOPulse, StartedAgainItEndsAPulseTimeAfterTheLastStart)
{
    constexpr int kPulseMs = 600;
    constexpr int kAllowanceMs = 250;
    for (const bool replaceTransport : {false, true}) {
        SCOPED_TRACE(replaceTransport ? "the transport replaced while the pulses run" : "one transport");
        PulseFrame frame;
        frame.setReactor(new FakeReactor);
        const quint64 again = FrameIO::newPulseSource();
        const quint64 other = FrameIO::newPulseSource();
        const OutputCause start = OutputCause::plain(QStringLiteral("start"));
        const qint64 firstMs = frame.clock.elapsed();
        frame.IOSetOut_Pulse(again, 1, IOState_Rel_Active, start, pulseEnd(1), kPulseMs);
        frame.IOSetOut_Pulse(other, 2, IOState_Rel_Active, start, pulseEnd(1), kPulseMs);
        ASSERT_TRUE(waitFor([&] { return frame.clock.elapsed() - firstMs >= kPulseMs / 2; }, false, kPulseMs));
        const qint64 secondMs = frame.clock.elapsed();
        frame.IOSetOut_Pulse(again, 1, IOState_Rel_Active, start, pulseEnd(2), kPulseMs);
        if (replaceTransport)
            frame.setReactor(new FakeReactor);
        ASSERT_TRUE(waitFor([&] { return !frame.sendsOf(1, 0).empty() && !frame.sendsOf(2, 0).empty(); }, false,
                            kPulseMs * 2 + 2000));
        const qint64 otherEnd = frame.sendsOf(2, 0).front().atMs - firstMs;
        EXPECT_GE(otherEnd, kPulseMs);
        EXPECT_LE(otherEnd, kPulseMs + kAllowanceMs);
        const qint64 againEnd = frame.sendsOf(1, 0).front().atMs - secondMs;
        EXPECT_GE(againEnd, kPulseMs);
        EXPECT_LE(againEnd, kPulseMs + kAllowanceMs);
        // Nothing more comes: the first start's end never does.
        waitFor([] { return false; }, false, kPulseMs);
        EXPECT_EQ(frame.sendsOf(1, 0).size(), 1u);
        EXPECT_EQ(frame.sendsOf(1, 1).size(), 2u);
    }
}

TEST(FrameIOWithoutTransport, AnswersNotConnectedAndDrivesNothing)
{
    RecordingFrame f;
    EXPECT_FALSE(f.getIsCnted());
    EXPECT_FALSE(f.getTimerAlived());
    f.IOSetOut_AllCutoff();
    f.IOSetOut_ResetAllKeep();
    EXPECT_TRUE(f.sent.empty());
}

}  // namespace
