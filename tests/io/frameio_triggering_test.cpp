// From input words to trigger maps: the input flags, the input backup, the
// debounce time, and the raising of the map in the main thread while work
// runs with both links up.
#include "io/vcam_io.h"

#include "fakereactor.h"
#include "iotestbench.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Levels = QMap<int, ElectricLevel>;
constexpr ElectricLevel H = ElectricLevel_High;
constexpr ElectricLevel L = ElectricLevel_Low;

void pause(int ms)
{
    IoModuleSimulator::waitFor([] { return false; }, ms);
}

struct Step {
    int bits;    // the input word the module reports
    int waitMs;  // time let pass afterwards
};

struct TriggerCase {
    const char* name;
    std::vector<int> flags;  // per input; empty: the camera's defaults
    int shake;               // debounce, 100 ms units
    int backupInput;
    std::vector<Step> steps;
    std::vector<Levels> expected;
    friend void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }
};

class Triggering : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor = new FakeReactor;
        frame->setReactor(reactor);
        QObject::connect(frame.get(), &FrameIO::sig_HasIOTrig, frame.get(), [this](QMap<int, ElectricLevel> m) {
            maps.push_back(m);
            raisedIn = QThread::currentThread();
        });
    }

    void configure(const TriggerCase& c)
    {
        if (!c.flags.empty()) {
            int flags[8];
            std::copy(c.flags.begin(), c.flags.end(), flags);
            frame->setIO_TrigIn(flags);
        }
        frame->editParams([&](FrameIO_Params& p) {
            p.shakeerase_time = c.shake;
            p.backup_input_sub = c.backupInput;
        });
    }

    iotest::CameraSetup camera;
    std::unique_ptr<VCam_IO> frame = std::make_unique<VCam_IO>();
    FakeReactor* reactor = nullptr;  // owned by the frame
    std::vector<Levels> maps;
    QThread* raisedIn = nullptr;
};

class TriggerTable : public Triggering, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTable, RaisesTheExpectedMaps)
{
    const TriggerCase& c = GetParam();
    configure(c);
    for (const Step& s : c.steps) {
        reactor->input(s.bits);
        if (s.waitMs > 0)
            pause(s.waitMs);
    }
    IoModuleSimulator::waitFor([&] { return maps.size() >= c.expected.size(); }, 3000);
    pause(c.shake * 100 + 200);  // nothing more may come
    EXPECT_EQ(maps, c.expected);
    if (!maps.empty()) {
        EXPECT_EQ(raisedIn, QThread::currentThread());
    }
}

const std::vector<int> kRising = {1, 1, 1, 1, 1, 1, 1, 1};

const TriggerCase kTriggerCases[] = {
    {"HeldRiseTriggersOnceAfterTheDebounceTime", kRising, 3, 0, {{0b1, 0}}, {{{0, H}}}},
    {"RiseThenFallWithinTheTimeGivesNothing", kRising, 3, 0, {{0b1, 0}, {0b0, 0}}, {}},
    {"BothEdgesBounceGivesNothing", {1, 3, 1, 1, 1, 1, 1, 1}, 3, 0, {{0b10, 0}, {0b00, 0}}, {}},
    {"BothEdgesHeldGiveOneMapEach", {1, 3, 1, 1, 1, 1, 1, 1}, 1, 0, {{0b10, 400}, {0b00, 0}}, {{{1, H}}, {{1, L}}}},
    {"DefaultsTriggerInputOneOnBothEdges", {}, 0, 0, {{0b10, 100}, {0b00, 0}}, {{{1, H}}, {{1, L}}}},
    {"NoDebounceRaisesAtOnce", kRising, 0, 0, {{0b1, 0}}, {{{0, H}}}},
    {"TwoInputsInOneWordGiveOneMap", kRising, 0, 0, {{0b101, 0}}, {{{0, H}, {2, H}}}},
    {"FallOfARisingOnlyInputGivesNothing", kRising, 0, 0, {{0b1, 100}, {0b0, 0}}, {{{0, H}}}},
    {"InputWithoutFlagsNeverTriggers", {0, 1, 1, 1, 1, 1, 1, 1}, 0, 0, {{0b1, 0}}, {}},
    {"InputBackupTakesTheLevelOfInputFour", kRising, 0, 1, {{0b1000, 0}}, {{{0, H}, {3, H}}}},
    // While input 4 stands in for input 1 (high), a change of another
    // input (the door, input 3) is no change of input 1.
    {"InputBackupOtherInputsLeaveTheBackedUpInputAlone", kRising, 0, 1, {{0b1000, 100}, {0b1100, 100}, {0b1110, 0}},
     {{{0, H}, {3, H}}, {{2, H}}, {{1, H}}}},
    {"InputBackupOwnChangeAtItsOwnLevel", kRising, 0, 1, {{0b1000, 100}, {0b1001, 0}}, {{{0, H}, {3, H}}, {{0, H}}}},
    {"WithoutBackupInputFourIsAlone", kRising, 0, 0, {{0b1000, 0}}, {{{3, H}}}},
    {"ABitAboveSevenIsIgnored", kRising, 0, 0, {{0x100, 0}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, TriggerTable, ::testing::ValuesIn(kTriggerCases),
                         testsupport::CaseName());

TEST_F(Triggering, StoresEveryInputWordInTheWorkInformation)
{
    reactor->input(0b1001);
    EXPECT_EQ(camera.work().input_bits, 0b1001);
    reactor->input(0);
    EXPECT_EQ(camera.work().input_bits, 0);
}

TEST_F(Triggering, RaisesNothingWhileStoppedButStillRestartsTheWatchdog)
{
    camera.setRunning(false);
    camera.mgr->update_working_info([](ZRC_WorkInfos& w) {
        w.no_input_warning = 1;
        w.warn_tip = 1;
    });
    reactor->input(0b1);
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return camera.work().no_input_warning == 0; }, 2000));
    EXPECT_EQ(camera.work().warn_tip, 0);
    pause(100);
    EXPECT_TRUE(maps.empty());
}

TEST_F(Triggering, RaisesNothingUnlessBothLinksAreUp)
{
    for (int state : {0, 1, 2}) {
        camera.setModuleState(state);
        reactor->input(0b1);
        reactor->input(0b0);
    }
    pause(150);
    EXPECT_TRUE(maps.empty());
    camera.setModuleState(3);
    reactor->input(0b1);
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return maps.size() == 1; }, 2000));
}

TEST_F(Triggering, RealTriggeringWithNothingConfirmedAnswersMinusOne)
{
    EXPECT_EQ(frame->RealTriggering(), -1);
    int answer = 1;
    reactor->runHere([&] { answer = frame->RealTriggering(); });
    EXPECT_EQ(answer, 0);  // re-posted to the frame's thread
}

// The frame with its debounce timers in view, for looks taken in the
// transport thread (where they live).
class DebounceView : public VCam_IO {
public:
    using FrameIO::debounce_timers;
};

// "i_shakeerase_time" is in 100 ms units: a large one must still debounce
// (the timer runs, cut at the longest time it takes), never wrap to a
// negative time that leaves the input dead.
TEST(Debouncing, ALongTimeIsCutNotWrapped)
{
    iotest::CameraSetup camera;
    DebounceView frame;
    auto* reactor = new FakeReactor;
    frame.setReactor(reactor);
    struct Case {
        int shake;
        int leastRemainingMs;
    } cases[] = {{30, 2500}, {21474837, 2000000000}, {2147483647, 2000000000}};
    int input = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shake);
        frame.editParams([&](FrameIO_Params& p) { p.shakeerase_time = c.shake; });
        reactor->input(1 << input);
        bool active = false;
        int remaining = -1;
        QThread* timerThread = nullptr;
        reactor->runHere([&] {
            const auto timer = frame.debounce_timers.value(input);
            if (!timer)
                return;
            active = timer->isActive();
            remaining = timer->remainingTime();
            timerThread = timer->thread();
        });
        EXPECT_TRUE(active);
        EXPECT_GE(remaining, c.leastRemainingMs);
        EXPECT_EQ(timerThread, reactor->reactorThread());
        ++input;
    }
}

// The transport thread adds a debounce timer for each new input while the
// frame lets its transport go from the main thread: the timers are looked
// at, stopped and released in the transport thread only (the sanitizer
// build would see a torn map or a freed timer here).
TEST(Debouncing, ReleasingTheTransportWhileInputsArriveIsSafe)
{
    iotest::CameraSetup camera;
    DebounceView frame;
    frame.editParams([](FrameIO_Params& p) { p.shakeerase_time = 50; });
    for (int round = 0; round < 40; ++round) {
        auto* reactor = new FakeReactor;
        frame.setReactor(reactor);
        for (int bits = 1; bits < 256; bits += 3) {
            QMetaObject::invokeMethod(reactor, [reactor, bits] { emit reactor->sig_HasInput(bits); },
                                      Qt::QueuedConnection);
        }
        if (round % 2)
            QThread::usleep(200);
        frame.setReactor(nullptr);
        EXPECT_TRUE(frame.debounce_timers.isEmpty());  // the transport is gone: no other thread now
    }
}

// ---- Openings locked at the edge ----------------------------------------------------

// The table a built flow publishes: input 1 opens station 0 (unit 1) and
// holds output 1 at its trigger, input 4 station 1 (unit 3), input 3 opens
// both stations (the semi-automatic turntable), input 6 opens unit 5 of
// station 2, whose start does not hold output 1 at the trigger (a pre-cut).
QList<FrameIO::OpeningRule> stationsTable()
{
    const auto rule = [](int input, int unit, int station, bool holds) {
        FrameIO::OpeningRule r;
        r.input = input;
        r.level = H;
        r.unit = unit;
        r.station = station;
        r.holds = holds;
        return r;
    };
    return {rule(0, 1, 0, true), rule(3, 3, 1, true), rule(2, 1, 0, true), rule(2, 3, 1, true), rule(5, 5, 2, false)};
}

// The openings held on output 1 as (unit, station), oldest first.
std::vector<std::pair<int, int>> openingHolds(const FrameIO& frame)
{
    std::vector<std::pair<int, int>> out;
    for (const OutputHold& h : frame.holdsOn(kOutputHold)) {
        if (h.kind == OutputHold::Opening)
            out.emplace_back(h.unit, h.group);
    }
    return out;
}

struct EdgeCase {
    const char* name;
    int shake;                 // debounce, 100 ms units
    iotest::Role role;
    bool running;
    int moduleState;
    std::vector<Step> steps;
    std::vector<std::pair<int, int>> locked;  // the openings held once every step ran
    friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

class EdgeLockTable : public Triggering, public ::testing::WithParamInterface<EdgeCase> {};

// Each confirmed trigger that the table reads as one station's opening,
// whose start holds output 1 at the trigger, places that opening's hold on
// output 1 and records it for the flow; nothing else does.
TEST_P(EdgeLockTable, LocksWhatTheTableReadsAsAnOpening)
{
    const EdgeCase& c = GetParam();
    frame->setOpeningRules(stationsTable());
    frame->editParams([&](FrameIO_Params& p) { p.shakeerase_time = c.shake; });
    camera.setRunning(c.running);
    camera.setModuleState(c.moduleState);
    camera.mgr->set_device_info(iotest::testGroup(c.role));
    for (const Step& s : c.steps) {
        reactor->input(s.bits);
        if (s.waitMs > 0)
            pause(s.waitMs);
    }
    if (!c.locked.empty())
        IoModuleSimulator::waitFor([&] { return openingHolds(*frame).size() >= c.locked.size(); }, 3000);
    pause(c.shake * 100 + 200);  // nothing more may come
    EXPECT_EQ(openingHolds(*frame), c.locked);
    const QList<FrameIO::EdgeOpening> recorded = frame->edgeOpenings();
    ASSERT_EQ(size_t(recorded.size()), c.locked.size());
    for (int k = 0; k < recorded.size(); ++k) {
        EXPECT_EQ(std::make_pair(recorded.at(k).unit, recorded.at(k).station), c.locked.at(size_t(k)));
        EXPECT_EQ(frame->holdsOn(kOutputHold).at(k).token, recorded.at(k).token);
    }
    EXPECT_EQ(frame->latchedOutputs() & 1, c.locked.empty() ? 0 : 1);
}

const EdgeCase kEdgeCases[] = {
    {"AnOpeningWithoutDebounce", 0, iotest::Role::Main, true, 3, {{0b1, 0}}, {{1, 0}}},
    {"AnOpeningAtTheDebounceConfirmation", 2, iotest::Role::Main, true, 3, {{0b1, 0}}, {{1, 0}}},
    {"EachStationsOwnMouldInput", 0, iotest::Role::Main, true, 3, {{0b1, 0}, {0b1001, 0}}, {{1, 0}, {3, 1}}},
    {"ABounceTheDebounceFiltersLocksNothing", 3, iotest::Role::Main, true, 3, {{0b1, 50}, {0b0, 0}}, {}},
    {"AnInputOfTwoStationsLocksNothing", 0, iotest::Role::Main, true, 3, {{0b100, 0}}, {}},
    {"AStartThatHoldsNothingAtTheTriggerLocksNothing", 0, iotest::Role::Main, true, 3, {{0b100000, 0}}, {}},
    {"AnInputNoStationOpensLocksNothing", 0, iotest::Role::Main, true, 3, {{0b10, 0}}, {}},
    {"NothingWhileWorkIsStopped", 0, iotest::Role::Main, false, 3, {{0b1, 0}}, {}},
    {"NothingWhileALinkIsDown", 0, iotest::Role::Main, true, 1, {{0b1, 0}}, {}},
    {"NothingOnASubCamera", 0, iotest::Role::Sub, true, 3, {{0b1, 0}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, EdgeLockTable, ::testing::ValuesIn(kEdgeCases), testsupport::CaseName());

// The lock is placed in the transport thread before the trigger is handed
// to the main thread: it holds while the main thread has not read it yet.
TEST_F(Triggering, AnOpeningHoldsOutputOneBeforeTheMainThreadReadsItsTrigger)
{
    frame->setOpeningRules(stationsTable());
    reactor->input(0b1);  // the main thread runs no event meanwhile
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(openingHolds(*frame), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_FALSE(frame->isOutputAtRest(kOutputHold));
    // The flow reads the trigger and takes its lock out with it.
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return maps.size() == 1; }, 2000));
    const QList<FrameIO::EdgeOpening> taken = frame->takeEdgeOpenings(maps.front());
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().input, 0);
    EXPECT_TRUE(frame->edgeOpenings().isEmpty());
    // Named, it goes, and output 1 with it.
    EXPECT_TRUE(frame->IOSetOut_TakeOff(OutputCause::takeOffOpening(taken.first().token, QStringLiteral("no opening"))));
    EXPECT_TRUE(openingHolds(*frame).empty());
    EXPECT_TRUE(frame->isOutputAtRest(kOutputHold));
}

// Work stopped between the edge and the main thread's reading: the trigger
// is not raised to the flow, and the lock goes by name, said in the log.
TEST_F(Triggering, ALockWhoseTriggerIsNotRaisedGoesByName)
{
    frame->setOpeningRules(stationsTable());
    reactor->input(0b1);
    ASSERT_EQ(openingHolds(*frame).size(), 1u);
    camera.setRunning(false);
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return openingHolds(*frame).empty(); }, 2000));
    EXPECT_TRUE(maps.empty());
    EXPECT_TRUE(frame->edgeOpenings().isEmpty());
}

// A link lost between the edge and the main thread's reading: the opening
// was heard, so its trigger goes to the flow all the same (which keeps it
// until the links are back) and its lock stays until the flow claims it.
// An opening whose edge comes with the link down places no lock and raises
// nothing (the cut holds): it is noted for the settle of the links, which
// keeps it where a stop of its own station would otherwise cover it.
TEST_F(Triggering, AnOpeningHeardBeforeTheLinkWentDownIsRaisedWithItsLock)
{
    frame->setOpeningRules(stationsTable());
    reactor->input(0b1);
    ASSERT_EQ(openingHolds(*frame).size(), 1u);
    camera.setModuleState(1);
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return maps.size() == 1; }, 2000));
    EXPECT_EQ(maps.front(), (Levels{{0, H}}));
    EXPECT_EQ(openingHolds(*frame).size(), 1u);
    EXPECT_EQ(frame->edgeOpenings().size(), 1);
    EXPECT_FALSE(frame->isOutputAtRest(kOutputHold));

    // Station 1's mould opens with the link down: no lock and no trigger
    // (the cut holds), but noted for the settle of the links, once.
    maps.clear();
    reactor->input(0b1001);
    QList<FrameIO::EdgeOpening> heardWhileDown;
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] {
            heardWhileDown += frame->takeOpeningsHeardWhileDown();
            return heardWhileDown.size() == 1;
        },
        2000));
    EXPECT_EQ(std::make_pair(heardWhileDown.front().unit, heardWhileDown.front().station), std::make_pair(3, 1));
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(openingHolds(*frame).size(), 1u);
    EXPECT_TRUE(frame->takeOpeningsHeardWhileDown().isEmpty());

    // With work stopped nothing is noted.
    camera.setRunning(false);
    reactor->input(0b1);
    reactor->input(0b1001);
    pause(300);
    EXPECT_TRUE(frame->takeOpeningsHeardWhileDown().isEmpty());
}

}  // namespace
