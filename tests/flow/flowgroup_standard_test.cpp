// The standard group: which unit a passport starts and when a period opens,
// the finish of each unit (striking off, period end, the chained
// previous-result passport), NG stops and their release, what is asked of the
// product interface and when, sampling, and the run-state description.
#include "flow/flowgroup_standard.h"
#include "flow/flowunit_base.h"
#include "io/outputlatch.h"
#include "flowbasetestbench.h"
#include "support/testproductinterface.h"
#include "support/casenames.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace flowbase;
using testsupport::TestProductInterface;

namespace {

// Counts the emissions of one signal of a group.
struct SignalCount {
    // The slot takes no arguments, so it fits signals of differing signatures. It holds the
    // address of this counter, which therefore has to stay in place while the group emits.
    template <typename Signal>
    SignalCount(FlowBox_Group* group, Signal signal)
    {
        QObject::connect(group, signal, group, [this] { ++count; });
    }
    int count = 0;
};

// A unit whose acceptance a test scripts and whose finish a test triggers.
class ScriptUnit : public FlowUnit_Base {
public:
    // The indexes are written straight into the base class's fields. The description holds a
    // Chinese and an English text, such as 单元0 and Unit0, which the display and description tests
    // expect back according to the interface language.
    ScriptUnit(QObject* parent, int rel, int abs, bool enabled = true) : FlowUnit_Base(parent)
    {
        detect_index = rel;
        detect_index_abs = abs;
        enable = enabled;
        user_describe = QString_TL(QStringLiteral("单元%1").arg(rel), QStringLiteral("Unit%1").arg(rel));
    }

    // Accepts everything unless a test replaces it. Replacing it is how a test decides which unit
    // of the group gets a passport.
    std::function<bool(const FlowUnit_Passport&)> accepts = [](const FlowUnit_Passport&) { return true; };
    // Holds refused passports too, while started holds those whose work began. A passport in
    // offered but not in started was turned down.
    QList<FlowUnit_Passport> offered;
    QList<FlowUnit_Passport> started;
    int historyClears = 0;
    int remainMs = 0;

    // The offer is recorded before the decision, so a test can tell a unit that refused from one
    // that was not asked. An empty variant is the refusal.
    CVariant<FlowUnit_Passport> chkPassport(FlowUnit_Passport passport) override
    {
        offered << passport;
        if (!accepts(passport))
            return {};
        return CVariant<FlowUnit_Passport>(passport);
    }
    void clear_frames() override {}
    void clear_historystorage() override { ++historyClears; }
    // The receipt comes from the work passport, so until finish() fills it in it is the one the
    // unit was started with. The remaining time is whatever the test put into remainMs.
    FlowWork_Receipt get_UnitReceipt() override
    {
        FlowWork_Receipt r = work_passport.receipt;
        r.rcpt_remain_ms = remainMs;
        return r;
    }
    // Keeps the passport for finish(), which builds its result on it. Tests also call this
    // directly to start a unit without going through the group's onStart().
    void slot_OnStart_UnitWork(FlowUnit_Passport passport) override
    {
        started << passport;
        work_passport = passport;
        set_isworking(true);
        emit sig_unit_Update_Fgs_State();
    }

    // Reports the end of work with a result, as a real unit does.
    void finish(int result, bool ngstop = false, Condition_Type type = CondType_IOTrig,
                const QStringList& cameras = {QStringLiteral("CAM-B"), QStringLiteral("CAM-A")},
                bool inspected = true, const QString& holdReason = QString())
    {
        FlowWork_Receipt r;
        r.rcpt_detect_index = detect_index;
        r.rcpt_workstate = FlowWorkState_Detected;
        r.rcpt_result = result;
        r.rcpt_ngstop = ngstop;
        // The run state is the one that travelled in the passport when the work began, not the
        // group's state now. A unit started while sampling therefore also finishes as sampling.
        r.rcpt_runstate = work_passport.get_group_state().fgs_runstate;
        // Anything but an OK gives a failing camera answer, so FlowResult_None has failing
        // collects as well.
        r.rcpt_collects = TestProductInterface::makeAnswer(result == 1 ? 1 : 0, cameras).collectlist;
        // Sets the flag on each camera's collect. Whether a finish counts as inspected is read
        // from these collects, not from the result alone.
        for (SCollect_Unit& unit : r.rcpt_collects)
            unit.inspected = inspected;
        r.rcpt_hold_reason = holdReason;
        work_passport.receipt = r;
        FlowUnit_State u;
        u.fus_detect_index = detect_index;
        u.fus_detect_index_abs = detect_index_abs;
        // The type comes from the argument and not from the passport's condition, so a unit
        // started by an IO trigger can finish as a manual one, as the manual rows of FinishOnce
        // do.
        u.fus_last_detect_type = type;
        work_passport.set_unit_state(u);
        // A passport with an id shorter than two characters gets one here, for example FIN-0 for
        // unit 0.
        if (work_passport.uuid.size() < 2)
            work_passport.uuid = QStringLiteral("FIN-%1").arg(detect_index);
        // The finish is reported while the unit is still marked as working. The flag falls
        // afterwards, and the second signal makes the group read it again.
        emit sig_unit_workfinish(work_passport);
        set_isworking(false);
        emit sig_unit_Update_Fgs_State();
    }
};

// A group of `count` units (relative and absolute index = position), a
// recording IO frame and a test product interface.
struct GroupBench {
    OutputRecorder frame;
    std::unique_ptr<TestProductInterface> product = std::make_unique<TestProductInterface>();
    // Held by a QPointer and not owned by it: a test may delete the group itself, after which the
    // pointer is null and the delete in the destructor does nothing.
    QPointer<FlowGroup_Standard> group = new FlowGroup_Standard;
    QList<ScriptUnit*> units;

    explicit GroupBench(int count = 2, const QString& language = QStringLiteral("en-US"))
    {
        // The interface has to be set before the units are appended, since appending passes it on
        // to them. The language is part of it, so it is set here too.
        group->inst_iface = makeIface(&frame, product.get(), {"CAM-A", "CAM-B"});
        group->inst_iface.language = language;
        group->set_group_index(0);
        QList<int> abs;
        for (int i = 0; i < count; ++i) {
            auto* u = new ScriptUnit(group, i, i);
            group->append_FlowUnit(u);
            units << u;
            abs << i;
        }
        group->set_subunit_indexabs(abs);
        // Comes last because the reset picks the run node from the enabled units: with no units
        // yet it would be -1, with them it is 0.
        group->init_Fgs_RunState();
    }
    ~GroupBench()
    {
        // The group goes first, while the frame and the product interface it points to still
        // exist. What it left in the event queue is then delivered before those two are destroyed.
        delete group.data();
        deliverQueued();
    }

    // Each unit accepts a previous-result passport only for its predecessor,
    // and the first unit every other passport.
    void chainInOrder()
    {
        // Unit 1 takes a previous-result passport naming 0, unit 2 one naming 1. Unit 0 would need
        // one naming -1, so the passport chained after the last unit is turned down by all and the
        // chain stops there. The index is captured by value and so stays fixed.
        for (ScriptUnit* u : units) {
            const int rel = u->get_detect_index();
            u->accepts = [rel](const FlowUnit_Passport& p) {
                if (p.condition.cond_type == CondType_PreResult)
                    return p.condition.cond_resultctrl_preindex == rel - 1;
                return rel == 0;
            };
        }
    }
    const FlowGroup_State& state() const { return group->get_fgs_state(); }
};

// The product's run state travels inside the passport. The group reads it from there when deciding
// whether an operator action belongs to a held stop.
FlowUnit_Passport ioPassport(int procRunstate = FlowRunState_Detect)
{
    FlowUnit_Passport p = passportOf(CondType_IOTrig, QStringLiteral("IO-1"));
    p.condition.cond_url = QStringLiteral("/dide/action/io_catch");
    FlowProc_State proc;
    proc.proc_runstate = procRunstate;
    p.set_product_state(proc);
    return p;
}

// The remain list of a period traced through both units: {0, 1} when unit 0 accepts, {1} after its
// finish, empty after unit 1's. The run node goes 0, 1 and back to 0.
TEST(FlowGroupStandard, FirstUnitOpensAPeriodAndTheChainRunsItToTheEnd)
{
    GroupBench b(2);
    b.chainInOrder();
    SignalCount periods(b.group.data(), &FlowBox_Group::sig_GroupPeriod_Finish);

    ASSERT_TRUE(b.group->onStart(ioPassport()));
    EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{0, 1}));
    // Opening a period clears the stored history of each unit of the group, not just of the one
    // that starts.
    EXPECT_EQ(b.units[0]->historyClears, 1);
    EXPECT_EQ(b.units[1]->historyClears, 1);
    ASSERT_EQ(b.units[0]->started.size(), 1);
    EXPECT_EQ(b.state().fgs_runnode, 0);

    b.units[0]->finish(FlowResult_OK);
    EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{1}));
    EXPECT_EQ(b.state().fgs_runnode, 1);
    EXPECT_TRUE(b.units[1]->started.isEmpty()) << "the chained passport is posted, not offered at once";
    deliverQueued();
    // The second unit starts from the queued passport, without another trigger. The checks below
    // fix what that passport carries: the finished unit's index and result, no target step, no
    // cameras and an id of its own.
    ASSERT_EQ(b.units[1]->started.size(), 1);
    const FlowUnit_Passport chained = b.units[1]->started.first();
    EXPECT_EQ(chained.condition.cond_type, CondType_PreResult);
    EXPECT_EQ(chained.condition.cond_url, QStringLiteral("/dide/action/pre_result"));
    EXPECT_EQ(chained.condition.cond_resultctrl_preindex, 0);
    EXPECT_TRUE(chained.condition.cond_resultctrl_result);
    EXPECT_FALSE(chained.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
    EXPECT_EQ(chained.condition.cond_detect_index, -1);
    EXPECT_TRUE(chained.condition.cond_action_deviceids.isEmpty());
    EXPECT_NE(chained.uuid, b.units[0]->get_work_passport().uuid);
    EXPECT_EQ(b.units[0]->historyClears, 1) << "a unit that does not open the period clears nothing";

    b.units[1]->finish(FlowResult_OK);
    // The last unit struck off ends the period within the same finish call, before any event is
    // delivered.
    EXPECT_EQ(periods.count, 1);
    EXPECT_TRUE(b.state().fgs_remain_detects.isEmpty());
    EXPECT_EQ(b.state().fgs_runnode, 0);
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_Detect);
    EXPECT_EQ(b.product->cycleRecords, 1);
    // A previous-result passport naming the last unit is chained after the period end too.
    const int offersBefore = b.units[0]->offered.size();
    deliverQueued();
    ASSERT_GT(b.units[0]->offered.size(), offersBefore);
    EXPECT_EQ(b.units[0]->offered.last().condition.cond_resultctrl_preindex, 1);
}

// Fixes the order as well as the set of calls: each finish is counted and then pushed, an NG
// without a stop saves its image after that, and the cycle record closes the period. The image is
// saved for unit 1, the one that failed.
TEST(FlowGroupStandard, ProductInterfaceCallsOfAWholePeriod)
{
    GroupBench b(2);
    b.chainInOrder();
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    b.units[0]->finish(FlowResult_OK);
    deliverQueued();
    b.units[1]->finish(FlowResult_NG);
    EXPECT_EQ(b.product->calls,
              (QStringList{"Statistics_insertOnceDetectend", "PushMsg2Subscriber_DetectInfoOnce",
                           "Statistics_insertOnceDetectend", "PushMsg2Subscriber_DetectInfoOnce",
                           "saveFailImage_OnNGNoStop", "Statistics_updateCycleRecord"}));
    EXPECT_EQ(b.product->failImages, QList<int>{1});
}

TEST(FlowGroupStandard, DetectionRecordForSubscribers)
{
    GroupBench b(1);
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    // The cameras are handed over as B, A and come out as A, B in both the pushed record and the
    // counted result, so subscribers see an order that does not depend on which camera answered
    // first.
    b.units[0]->finish(FlowResult_NG, false, CondType_IOTrig, {"CAM-B", "CAM-A"});
    ASSERT_EQ(b.product->detectInfos.size(), 1);
    const QJsonObject info = b.product->detectInfos.first();
    EXPECT_EQ(info.value("business_id").toString(), b.units[0]->get_work_passport().uuid);
    // The defaults differ from the expected values: -9 here, and true for the camera result below.
    // A missing key therefore fails the test instead of passing as 0 or false.
    EXPECT_EQ(info.value("detect_index").toInt(-9), 0);
    EXPECT_EQ(info.value("result").toInt(-9), 0);
    EXPECT_EQ(info.value("detect_time").toString().size(), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz").size());
    const QJsonArray last = info.value("last_result").toArray();
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last.at(0).toObject().value("key").toString(), QStringLiteral("CAM-A"));
    EXPECT_EQ(last.at(1).toObject().value("key").toString(), QStringLiteral("CAM-B"));
    EXPECT_EQ(last.at(0).toObject().value("calculate_time").toInt(), 5);
    EXPECT_FALSE(last.at(0).toObject().value("camera_result").toBool(true));
    ASSERT_EQ(b.product->detectEnds.size(), 1);
    EXPECT_EQ(b.product->detectEnds.first().keys(), (QList<QString>{"CAM-A", "CAM-B"}));
}

// One finish of unit 0 and what must follow from it. calls is compared as a whole, so an extra
// call or another order fails the row too.
struct FinishCase {
    const char* name;
    int result;
    bool ngstop;
    Condition_Type type;
    QStringList calls;  // on the product interface, in order
    bool stopHeld;
    bool inspected = true;  // a camera ran a region that inspects
    const char* holdReason = "";  // the stop's, when no NG set it
    friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class FinishOnce : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishOnce, AsksTheProductInterfaceForWhatTheResultNeeds)
{
    const FinishCase& c = GetParam();
    GroupBench b(2);
    // Unit 1 refuses everything, which keeps calls to those of a single finish. It still records
    // offers, so the last check below can prove that nothing was sent to it.
    b.units[1]->accepts = [](const FlowUnit_Passport&) { return false; };
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    b.units[0]->finish(c.result, c.ngstop, c.type, {QStringLiteral("CAM-B"), QStringLiteral("CAM-A")}, c.inspected,
                       QString::fromLatin1(c.holdReason));
    EXPECT_EQ(b.product->calls, c.calls);
    EXPECT_EQ(!b.group->get_ng_stops().isEmpty(), c.stopHeld);
    EXPECT_EQ(b.state().fgs_runstate, c.stopHeld ? FlowRunState_NGStop : FlowRunState_Detect);
    if (c.stopHeld) {
        EXPECT_EQ(b.group->get_ng_stops().first(), (FlowPart_NG_Stop{0, false, {}, 0}));
        // Checked by itself because comparing two stops passes whatever their reasons are, as the
        // row with a reason shows.
        EXPECT_EQ(b.group->get_ng_stops().first().reason, QString::fromLatin1(c.holdReason));
        // The stopped unit is not struck off: it stays in the list until its stop is released, and
        // the period stays open with it.
        EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{0, 1})) << "the group holds";
        deliverQueued();
        EXPECT_EQ(b.units[1]->offered.size(), 0) << "nothing is chained while the stop is held";
    }
}

const QStringList kCountAndPush{"Statistics_insertOnceDetectend", "PushMsg2Subscriber_DetectInfoOnce"};

// Manual finishes are neither counted nor pushed, but a manual NG without a stop still saves its
// image. An NG that holds the machine saves none here. A missing inspection takes the count away
// from an OK or an empty result, while an NG is counted all the same.
INSTANTIATE_TEST_SUITE_P(
    Results, FinishOnce,
    ::testing::Values(FinishCase{"Ok", FlowResult_OK, false, CondType_IOTrig, kCountAndPush, false},
                      FinishCase{"NgNoStop", FlowResult_NG, false, CondType_IOTrig,
                                 kCountAndPush + QStringList{"saveFailImage_OnNGNoStop"}, false},
                      FinishCase{"NoResult", FlowResult_None, false, CondType_IOTrig, kCountAndPush, false},
                      FinishCase{"NgStop", FlowResult_NG, true, CondType_IOTrig, kCountAndPush, true},
                      FinishCase{"ChainedOk", FlowResult_OK, false, CondType_PreResult, kCountAndPush, false},
                      FinishCase{"ManualOk", FlowResult_OK, false, CondType_ManualTrig, {}, false},
                      FinishCase{"ManualNg", FlowResult_NG, false, CondType_ManualTrig,
                                 {"saveFailImage_OnNGNoStop"}, false},
                      FinishCase{"ManualNgStop", FlowResult_NG, true, CondType_ManualTrig, {}, true},
                      // A cycle that inspected nothing is pushed, never counted.
                      FinishCase{"OkThatInspectedNothing", FlowResult_OK, false, CondType_IOTrig,
                                 {"PushMsg2Subscriber_DetectInfoOnce"}, false, false},
                      FinishCase{"StopWhereNothingInspected", FlowResult_None, true, CondType_IOTrig,
                                 {"PushMsg2Subscriber_DetectInfoOnce"}, true, false, "nothing inspected it"},
                      FinishCase{"NgThatInspectedNothing", FlowResult_NG, false, CondType_IOTrig,
                                 kCountAndPush + QStringList{"saveFailImage_OnNGNoStop"}, false, false}),
    testsupport::CaseName());

// A period is a production cycle (Statistics_updateCycleRecord) only when
// one of its steps was inspected: never a period of samples, nor one whose
// only finishes were a stop where nothing was inspected and its release.
enum class PeriodRun { Inspected, InspectedNothing, Sampled, NgStopLetPass, UninspectedStopLetPass };

// The number of cycle records expected after one complete period of a single unit, run in the
// given way.
struct PeriodCase {
    const char* name;
    PeriodRun run;
    int cycleRecords;
    friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }
};

class PeriodCount : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodCount, OnlyAPeriodWithAnInspectedStepIsAProductionCycle)
{
    const PeriodCase& c = GetParam();
    GroupBench b(1);
    SignalCount periods(b.group.data(), &FlowBox_Group::sig_GroupPeriod_Finish);
    // The resample has to come before the trigger. It starts no unit, hence the false, but puts
    // the group into sampling, and the IO passport after it opens the period that takes the
    // sample.
    if (c.run == PeriodRun::Sampled) {
        FlowUnit_Passport resample = passportOf(CondType_Resample, QStringLiteral("RS-1"));
        resample.condition.cond_action_deviceids = QStringList{"CAM-A", "CAM-B"};
        EXPECT_FALSE(b.group->onStart(resample));
        ASSERT_EQ(b.state().fgs_runstate, FlowRunState_Sampling);
    }
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    switch (c.run) {
    case PeriodRun::Inspected:
        b.units[0]->finish(FlowResult_OK);
        break;
    case PeriodRun::InspectedNothing:
    case PeriodRun::Sampled:
        b.units[0]->finish(FlowResult_OK, false, CondType_IOTrig, {"CAM-B", "CAM-A"}, false);
        break;
    case PeriodRun::NgStopLetPass:
    case PeriodRun::UninspectedStopLetPass: {
        // Both stops are let pass in the same way. They differ in whether the stopping finish had
        // inspected anything, and that alone decides between one cycle record and none.
        const bool inspected = c.run == PeriodRun::NgStopLetPass;
        b.units[0]->finish(inspected ? FlowResult_NG : FlowResult_None, true, CondType_IOTrig, {"CAM-B", "CAM-A"},
                           inspected, inspected ? QString() : QStringLiteral("nothing inspected it"));
        ASSERT_FALSE(b.group->get_ng_stops().isEmpty());
        // The group has one unit, and its stop keeps the period from ending until the release.
        EXPECT_EQ(periods.count, 0);
        FlowUnit_Passport release = passportOf(CondType_NoCheck, QStringLiteral("NC-1"));
        release.cycle_token = OutputLatch::newCycleToken();  // a cycle begun after the stop
        // Started on the unit directly and not through onStart(), so this goes on with the held
        // period and opens no new one.
        b.units[0]->slot_OnStart_UnitWork(release);
        // The release reports that it inspected nothing. A cycle record after it can therefore
        // come just from the inspection remembered from the stopping finish.
        b.units[0]->finish(FlowResult_OK, false, CondType_NoCheck, {"CAM-B", "CAM-A"}, false);
        ASSERT_TRUE(b.group->get_ng_stops().isEmpty());
        break;
    }
    }
    // Each of the runs ends its period exactly once, so a missing cycle record below is a decision
    // of the group and not a period still open.
    EXPECT_EQ(periods.count, 1);
    EXPECT_EQ(b.product->cycleRecords, c.cycleRecords) << b.product->calls.join(',').toStdString();
    EXPECT_FALSE(b.state().fgs_period_inspected) << "the next period starts uncounted";
}

INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodCount,
    ::testing::Values(PeriodCase{"AnInspectedStep", PeriodRun::Inspected, 1},
                      PeriodCase{"AStepThatInspectedNothing", PeriodRun::InspectedNothing, 0},
                      PeriodCase{"ASample", PeriodRun::Sampled, 0},
                      PeriodCase{"AnNgStopLetPass", PeriodRun::NgStopLetPass, 1},
                      PeriodCase{"AStopWhereNothingInspectedLetPass", PeriodRun::UninspectedStopLetPass, 0}),
    testsupport::CaseName());

// The group has one unit, so its finish ends the period and the signal goes out. The manual type
// keeps the product interface untouched, and no previous-result passport is queued.
TEST(FlowGroupStandard, ManualCycleCountsNothingAndChainsNothing)
{
    GroupBench b(1);
    SignalCount periods(b.group.data(), &FlowBox_Group::sig_GroupPeriod_Finish);
    FlowUnit_Passport manual = passportOf(CondType_ManualTrig, QStringLiteral("M-1"));
    ASSERT_TRUE(b.group->onStart(manual));
    b.units[0]->finish(FlowResult_OK, false, CondType_ManualTrig);
    EXPECT_EQ(periods.count, 1);
    EXPECT_EQ(b.product->cycleRecords, 0);
    EXPECT_TRUE(b.product->calls.isEmpty()) << b.product->calls.join(',').toStdString();
    // Taken before the queue is delivered: a chained passport would raise the number even if the
    // unit refused it.
    const int offers = b.units[0]->offered.size();
    deliverQueued();
    EXPECT_EQ(b.units[0]->offered.size(), offers);
}

// The finish that meets a stop held on unit 0, and whether it may lift that stop.
struct ReleaseCase {
    const char* name;
    int detectIndex;  // of the finishing unit
    int result;
    bool released;
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class NgStopRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(NgStopRelease, OnlyAnOkOfTheStoppedStepReleases)
{
    const ReleaseCase& c = GetParam();
    GroupBench b(2);
    b.chainInOrder();
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    b.units[0]->finish(FlowResult_NG, true);
    ASSERT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
    // The stopping finish was counted and pushed. Its calls are dropped here so that the checks
    // below speak of the second finish alone.
    b.product->calls.clear();

    SignalCount pmState(b.group.data(), &FlowBox_Group::sig_Update_PM_State);
    // An operator action on the held stop reaches the finishing unit.
    ScriptUnit* u = b.units[c.detectIndex];
    FlowUnit_Passport redetect = passportOf(CondType_ReDetect, QStringLiteral("RD-1"));
    redetect.cycle_token = OutputLatch::newCycleToken();  // a cycle begun after the stop
    u->slot_OnStart_UnitWork(redetect);
    // Starting the unit can already raise this signal, so the count is set back to see what the
    // finish itself emits.
    pmState.count = 0;
    u->finish(c.result, false, CondType_ReDetect);

    EXPECT_GE(pmState.count, 1);
    EXPECT_EQ(b.group->get_ng_stops().isEmpty(), c.released);
    EXPECT_EQ(b.state().fgs_runstate, c.released ? FlowRunState_Detect : FlowRunState_NGStop);
    // The finish that meets the stop is neither counted nor pushed.
    EXPECT_FALSE(b.product->calls.contains("Statistics_insertOnceDetectend"));
    EXPECT_FALSE(b.product->calls.contains("PushMsg2Subscriber_DetectInfoOnce"));
    if (c.released) {
        // The rest of that finish goes on: struck off and the next unit chained.
        EXPECT_EQ(b.state().fgs_remain_detects, QList<int>{1});
        deliverQueued();
        EXPECT_EQ(b.units[1]->started.size(), 1);
    } else {
        // A finish that does not release strikes nothing off, not even its own step: the OK of
        // unit 1 leaves {0, 1} as it was.
        EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{0, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Offers, NgStopRelease,
                         ::testing::Values(ReleaseCase{"OkOfTheStoppedStep", 0, FlowResult_OK, true},
                                           ReleaseCase{"NgOfTheStoppedStep", 0, FlowResult_NG, false},
                                           ReleaseCase{"NoResultOfTheStoppedStep", 0, FlowResult_None, false},
                                           ReleaseCase{"OkOfAnotherStep", 1, FlowResult_OK, false}),
                         testsupport::CaseName());

// Each stopped step keeps its own stop until its own release; the same step
// stopped again is still one stop, the later.
TEST(FlowGroupStandard, EachStoppedStepKeepsItsOwnStop)
{
    // The stops are set on the group directly, without any unit working, so just the keeping of
    // stops is tested. The repeated stop of step 1 replaces the earlier one and takes a higher
    // token.
    GroupBench b(2);
    b.group->update_NG_Stop({0, false, {}, 0});
    b.group->update_NG_Stop({1, false, {}, 0});
    EXPECT_EQ(b.group->get_ng_stops(), (QList<FlowPart_NG_Stop>{{0, false, {}, 0}, {1, false, {}, 0}}));
    const quint64 first = b.group->get_ng_stops().at(1).token;
    b.group->update_NG_Stop({1, false, {}, 0});
    ASSERT_EQ(b.group->get_ng_stops().size(), 2);
    EXPECT_GT(b.group->get_ng_stops().at(1).token, first);

    // An OK of step 1 from a cycle begun before its stop lifts nothing.
    FlowPart_NG_Stop early{1, true, {}, 0};
    // This token belonged to the first stop of step 1, and the stop now held has a higher one. The
    // offer is too old to say anything about it, although step and result match.
    early.token = first;
    b.group->clear_NG_Stop(early);
    ASSERT_EQ(b.group->get_ng_stops().size(), 2);

    // An OK of step 1 from a later cycle lifts step 1's stop only.
    FlowPart_NG_Stop offer{1, true, {}, 0};
    // A new token is higher than that of the held stop, which marks the OK as coming from a later
    // cycle. The stop of step 0 stays and keeps the group in the stop state.
    offer.token = OutputLatch::newCycleToken();
    b.group->clear_NG_Stop(offer);
    EXPECT_EQ(b.group->get_ng_stops(), (QList<FlowPart_NG_Stop>{{0, false, {}, 0}}));
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
}

// A passport type and the product run state it carries, and whether unit 0 accepting it begins a
// new period.
struct OpenCase {
    const char* name;
    Condition_Type type;
    int procRunstate;
    bool opensPeriod;
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class PeriodOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(PeriodOpening, OperatorActionsOnAHeldStopKeepThePeriod)
{
    const OpenCase& c = GetParam();
    GroupBench b(2);
    b.group->init_remain_detects();
    // Reports unit 0 finished by calling the group's handler with a passport built by hand, which
    // strikes 0 off {0, 1}. The manual type keeps this from chaining a passport or counting
    // anything. With {1} left, a new period and a kept one can be told apart.
    b.group->slot_Group_DoUnitWorkFinish([&] {
        // unit 1 left pending from an earlier pass: remain list {1}
        FlowUnit_Passport p;
        p.receipt.rcpt_detect_index = 0;
        p.receipt.rcpt_result = FlowResult_OK;
        FlowUnit_State u;
        u.fus_last_detect_type = CondType_ManualTrig;
        p.set_unit_state(u);
        return p;
    }());
    ASSERT_EQ(b.state().fgs_remain_detects, QList<int>{1});

    FlowUnit_Passport p = passportOf(c.type, QStringLiteral("OP-1"));
    FlowProc_State proc;
    // The group itself holds no stop in this test. The state in the passport is what makes a
    // re-detect, a no-check or an added template count as an action on a held stop.
    proc.proc_runstate = c.procRunstate;
    p.set_product_state(proc);
    ASSERT_TRUE(b.group->onStart(p));
    // An opened period fills the list again to {0, 1} and clears the history. A kept one leaves
    // {1} and the history alone, although unit 0 starts in both cases.
    EXPECT_EQ(b.state().fgs_remain_detects, c.opensPeriod ? (QList<int>{0, 1}) : QList<int>{1});
    EXPECT_EQ(b.units[0]->historyClears, c.opensPeriod ? 1 : 0);
}

// An IO trigger opens a period whatever the product state is. The operator actions keep the period
// just while the product is stopped: a re-detect without a stop opens one like a trigger.
INSTANTIATE_TEST_SUITE_P(
    Passports, PeriodOpening,
    ::testing::Values(OpenCase{"IoTrigger", CondType_IOTrig, FlowRunState_Detect, true},
                      OpenCase{"IoTriggerOnStop", CondType_IOTrig, FlowRunState_NGStop, true},
                      OpenCase{"ReDetectOnStop", CondType_ReDetect, FlowRunState_NGStop, false},
                      OpenCase{"NoCheckOnStop", CondType_NoCheck, FlowRunState_NGStop, false},
                      OpenCase{"AddTemplateOnStop", CondType_AddTemplate, FlowRunState_NGStop, false},
                      OpenCase{"ReDetectWithoutStop", CondType_ReDetect, FlowRunState_Detect, true}),
    testsupport::CaseName());

// A period is opened by the first unit. When unit 1 accepts instead, the run node moves to 1, but
// the list is not filled again and no history is cleared.
TEST(FlowGroupStandard, LaterUnitAcceptingLeavesTheRemainListAlone)
{
    GroupBench b(2);
    b.units[0]->accepts = [](const FlowUnit_Passport&) { return false; };
    b.group->init_remain_detects();
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    EXPECT_EQ(b.units[1]->started.size(), 1);
    EXPECT_EQ(b.state().fgs_runnode, 1);
    EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{0, 1}));
    EXPECT_EQ(b.units[1]->historyClears, 0);
}

// A disabled unit is skipped before its chkPassport is called, so it sees no offer, while the
// enabled one is asked once and refuses. The start then reports false.
TEST(FlowGroupStandard, RefusedByEveryUnitAndDisabledUnitsNotAsked)
{
    GroupBench b(2);
    b.units[0]->set_enable(false);
    b.units[1]->accepts = [](const FlowUnit_Passport&) { return false; };
    EXPECT_FALSE(b.group->onStart(ioPassport()));
    EXPECT_TRUE(b.units[0]->offered.isEmpty());
    EXPECT_EQ(b.units[1]->offered.size(), 1);
    EXPECT_EQ(b.units[1]->offered.first().get_group_state(), b.state()) << "the group state travels with the offer";
}

TEST(FlowGroupStandard, ResamplePassportPutsTheGroupIntoSampling)
{
    GroupBench b(3);
    b.units[1]->set_enable(false);
    FlowUnit_Passport p = passportOf(CondType_Resample, QStringLiteral("RS-1"));
    p.condition.cond_action_deviceids = QStringList{"CAM-A"};
    // The false means that no unit started, not that the resample was refused: the checks below
    // show the group armed and the product interface told.
    EXPECT_FALSE(b.group->onStart(p));
    // The disabled unit 1 is left out of the steps to sample, so of three units 0 and 2 remain.
    EXPECT_EQ(b.state().fgs_remain_trains, (QList<int>{0, 2}));
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_Sampling);
    EXPECT_EQ(b.state().fgs_runnode, 0);
    EXPECT_EQ(b.state().fgs_remain_trains_cameras, QStringList{"CAM-A"});
    ASSERT_EQ(b.product->workEvents.size(), 1);
    EXPECT_EQ(b.product->workEvents.first().get_group_state().fgs_runstate, FlowRunState_Sampling);
    for (ScriptUnit* u : b.units)
        EXPECT_TRUE(u->started.isEmpty());
}

// The resample names, in the passport every camera gets, the steps it
// samples (the enabled units, as the cameras number their steps): the steps
// whose old templates go. A second group's units are numbered after the
// first group's.
TEST(FlowGroupStandard, AResampleNamesTheStepsItSamples)
{
    // Starts without units, because the bench would number them from 0. They are added by hand
    // with the absolute indexes 2, 3 and 4, as in a group that follows one of two units.
    GroupBench b(0);
    QList<int> abs;
    for (int i = 0; i < 3; ++i) {
        auto* u = new ScriptUnit(b.group, i, i + 2, i != 1);
        b.group->append_FlowUnit(u);
        b.units << u;
        abs << i + 2;
    }
    b.group->set_subunit_indexabs(abs);
    b.group->init_Fgs_RunState();
    EXPECT_FALSE(b.group->onStart(passportOf(CondType_Resample, QStringLiteral("RS-1"))));
    ASSERT_EQ(b.product->workEvents.size(), 1);
    // The event names the steps by their absolute indexes, 2 and 4, while the group's own list
    // below keeps the relative ones, 0 and 2. The disabled unit, absolute index 3, is in neither.
    EXPECT_EQ(b.product->workEvents.first().get_group_state().fgs_units_indexabs, (QList<int>{2, 4}));
    EXPECT_EQ(b.state().fgs_remain_trains, (QList<int>{0, 2}));
}

// A held NG stop outlives a restart of the work, and a resample asked
// meanwhile arms nothing: after the release the next mould is detected, not
// taken as a template unseen (a part left in it would become the template).
TEST(FlowGroupStandard, AHeldStopOutlivesARestartAndArmsNoResample)
{
    GroupBench b(2);
    b.group->update_NG_Stop({1, false, {}, 0});
    // This reset brings a group without a stop back to detecting with empty lists. A held stop has
    // to survive it, or restarting the work would let the machine run on.
    b.group->init_Fgs_RunState();
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
    EXPECT_EQ(b.group->get_ng_stops(), (QList<FlowPart_NG_Stop>{{1, false, {}, 0}}));

    // An accepted resample returns false too, so the return value does not show the refusal. The
    // unchanged state, the empty list and the missing event do.
    EXPECT_FALSE(b.group->onStart(passportOf(CondType_Resample, QStringLiteral("RS-1"))));
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
    EXPECT_TRUE(b.state().fgs_remain_trains.isEmpty());
    EXPECT_TRUE(b.product->workEvents.isEmpty()) << "no sampling event for a refused resample";

    // Released (an OK of step 1 from a cycle begun after the stop): the
    // next period detects.
    FlowPart_NG_Stop offer{1, true, {}, 0};
    offer.token = OutputLatch::newCycleToken();
    b.group->clear_NG_Stop(offer);
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_Detect);
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    ASSERT_FALSE(b.units[0]->started.isEmpty());
    // The run state is read from the passport the unit was started with, since that is what tells
    // a unit whether it detects or samples.
    EXPECT_EQ(b.units[0]->started.first().get_group_state().fgs_runstate, FlowRunState_Detect);
}

// A held stop of the first step keeps the period it stopped through a
// restart of the work, and so does a rebuilt group given that period: the
// stopped step's release (a no-check) runs on into the next step. The
// control: a restart without a stop starts the period anew.
TEST(FlowGroupStandard, AHeldStopKeepsItsPeriodThroughARestartAndARebuild)
{
    // The two passes reach the same held state by different ways, and from there on everything
    // expected of them is the same.
    for (const bool rebuilt : {false, true}) {
        SCOPED_TRACE(rebuilt ? "a rebuilt group given the period" : "the group that stopped");
        GroupBench b(2);
        b.chainInOrder();
        if (rebuilt) {
            // No unit has worked in this group. The stop and the steps still to run are handed to
            // it, the stop first, as would be done for a group taking over from an earlier one.
            b.group->update_NG_Stop({0, false, {}, 0});
            b.group->keepPeriod({0, 1});
        } else {
            ASSERT_TRUE(b.group->onStart(ioPassport()));
            b.units[0]->finish(FlowResult_NG, true);
            ASSERT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
        }
        EXPECT_EQ(b.group->periodRemainingAbs(), (QList<int>{0, 1}));
        b.group->init_Fgs_RunState();
        EXPECT_EQ(b.state().fgs_runstate, FlowRunState_NGStop);
        // With a stop held, the reset keeps the list that it otherwise empties. Without step 1 in
        // it, the release below would have no step to run on into.
        EXPECT_EQ(b.state().fgs_remain_detects, (QList<int>{0, 1}));

        FlowUnit_Passport noCheck = passportOf(CondType_NoCheck, QStringLiteral("NC-1"));
        noCheck.cycle_token = OutputLatch::newCycleToken();
        b.units[0]->slot_OnStart_UnitWork(noCheck);
        // A no-check finish reports OK, which releases the stop, strikes step 0 off and queues the
        // previous-result passport that unit 1 accepts.
        b.units[0]->finish(FlowResult_OK, false, CondType_NoCheck);
        EXPECT_TRUE(b.group->get_ng_stops().isEmpty());
        deliverQueued();
        ASSERT_EQ(b.units[1]->started.size(), 1) << "the release did not run on into the next step";
        EXPECT_EQ(b.units[1]->started.first().condition.cond_resultctrl_preindex, 0);
    }
    // The same reset on a group with a filled list but no stop: the list is emptied, so it is the
    // stop that kept it above.
    GroupBench control(2);
    control.group->init_remain_detects();
    control.group->init_Fgs_RunState();
    EXPECT_TRUE(control.state().fgs_remain_detects.isEmpty());
}

TEST(FlowGroupStandard, SamplingPeriodTrainsEachUnitLaterEvenWhenTheGroupIsGone)
{
    GroupBench b(2);
    b.chainInOrder();
    FlowUnit_Passport resample = passportOf(CondType_Resample, QStringLiteral("RS-1"));
    b.group->onStart(resample);
    ASSERT_TRUE(b.group->onStart(ioPassport()));
    ASSERT_EQ(b.units[0]->started.first().get_group_state().fgs_runstate, FlowRunState_Sampling);
    // A step leaves the sampling list when its unit starts, not when it finishes: {0, 1} is
    // already {1} here.
    EXPECT_EQ(b.state().fgs_remain_trains, QList<int>{1});
    int runstateAtPeriodEnd = -1;
    // Reads the state from inside the signal, as a listener would see it. After the finish call
    // returns it is too late, since the group is back to detecting by then.
    QObject::connect(b.group.data(), &FlowBox_Group::sig_GroupPeriod_Finish, b.group.data(),
                     [&] { runstateAtPeriodEnd = b.state().fgs_runstate; });
    b.units[0]->finish(FlowResult_OK);
    deliverQueued();
    b.units[1]->finish(FlowResult_OK);
    EXPECT_EQ(runstateAtPeriodEnd, FlowRunState_Sampling) << "the period ends before the run state returns";
    EXPECT_EQ(b.state().fgs_runstate, FlowRunState_Detect);
    EXPECT_TRUE(b.product->trainVars.isEmpty()) << "training waits";

    // The flow is rebuilt before the trainings are due: they still arrive.
    delete b.group.data();
    // The trainings are due later, so the test runs the event loop until both have arrived or the
    // limit is reached. They must not depend on the group, which is already deleted; the product
    // interface has to outlive them.
    EXPECT_TRUE(waitUntil([&] { return b.product->trainVars.size() == 2; }, 10000));
    EXPECT_EQ(b.product->trainVars, (QList<int>{0, 1}));
}

TEST(FlowGroupStandard, DisplayRecordOfAFinishFollowsTheInterfaceLanguage)
{
    GroupBench b(2, QStringLiteral("en-US"));
    b.units[1]->accepts = [](const FlowUnit_Passport&) { return false; };
    QList<FlowWork_DisplayArea> shown;
    QObject::connect(b.group.data(), &FlowBox_Group::sig_Update_StashDisplay,
                     [&](FlowWork_DisplayArea d) { shown << d; });
    // Gives unit 1 an absolute index that must not turn up: the record describes the unit that
    // finished, unit 0, and not the next one.
    b.units[1]->set_detect_index_abs(7);
    b.group->onStart(ioPassport());
    b.units[0]->finish(FlowResult_NG, true);
    // One finish gives one display record, also when it ends in a stop.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].area_text, QStringLiteral("Unit0"));
    EXPECT_EQ(shown[0].area_language, QStringLiteral("en-US"));
    EXPECT_EQ(shown[0].area_unitindex_abs, 0);
    EXPECT_EQ(shown[0].area_workstate, FlowWorkState_Detected);
    EXPECT_EQ(shown[0].area_result, FlowResult_NG);
}

// The description expected for a run node in one language. A negative runnode stands for a group
// with no enabled unit.
struct DescribeCase {
    const char* name;
    const char* language;
    int runnode;
    QString describe;
    int flag;
    int shownAbs;
    friend void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }
};

class RunDescribe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(RunDescribe, DescribesTheRunNodeInTheInterfaceLanguage)
{
    const DescribeCase& c = GetParam();
    GroupBench b(2, QString::fromLatin1(c.language));
    // Unit 1 gets the absolute index 6 so that the list of absolute indexes, {0, 6}, cannot be
    // mistaken for the positions 0 and 1.
    b.units[1]->set_detect_index_abs(6);
    b.group->set_subunit_indexabs({0, 6});
    if (c.runnode >= 0)
        b.group->onStart(ioPassport());  // unit 0 works: its receipt is "waiting" until the finish
    // With both units disabled, the reset finds no unit to point at and sets the run node to -1.
    // It has to follow the disabling, as the bench had already set the node to 0.
    if (c.runnode < 0) {
        b.units[0]->set_enable(false);
        b.units[1]->set_enable(false);
        b.group->init_Fgs_RunState();
    }
    const FlowGroup_State s = b.group->get_RunDescribe();
    EXPECT_EQ(s.fgs_zrp_describe, c.describe);
    EXPECT_EQ(s.fgs_zrp_flag, c.flag);
    EXPECT_EQ(s.fgs_zrp_show_unitindex_abs, c.shownAbs);
    EXPECT_EQ(s.fgs_units_indexabs, (QList<int>{0, 6}));
    if (c.runnode < 0) {
        // Without a run node there is no unit to ask, and the remaining time is 0.
        EXPECT_EQ(b.group->get_RunningUnit_RemainTimems(), 0);
    }
}

// The language picks both the unit's name and the word for waiting. Without a run node, a fixed
// placeholder takes the place of the name and the shown index is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunDescribe,
    ::testing::Values(DescribeCase{"NoRunNode", "zh-CN", -1, QStringLiteral(" UNKNOW 等待中"), 0, -1},
                      DescribeCase{"WaitingEnglish", "en-US", 0, QStringLiteral(" Unit0 Waiting"), 0, 0},
                      DescribeCase{"WaitingChinese", "zh-CN", 0, QStringLiteral(" 单元0 等待中"), 0, 0}),
    testsupport::CaseName());

TEST(FlowGroupStandard, RemainingTimeAndShownNode)
{
    GroupBench b(2);
    b.units[1]->accepts = [](const FlowUnit_Passport&) { return false; };
    b.units[0]->remainMs = 2500;
    b.group->onStart(ioPassport());
    // The time comes from the receipt of the unit at the run node, where ScriptUnit puts remainMs.
    EXPECT_EQ(b.group->get_RunningUnit_RemainTimems(), 2500);
    // Nothing is shown while the first unit is still working. Its finish makes it the shown node,
    // so this one follows results, whereas the run node follows starts.
    EXPECT_EQ(b.group->get_shownode(), -1);
    b.units[0]->finish(FlowResult_OK);
    EXPECT_EQ(b.group->get_shownode(), 0);
}

TEST(FlowGroupStandard, SerialisationCarriesTheGroupIndex)
{
    GroupBench b(2);
    // Set after the units were appended, yet each serialised unit carries 3: the index is taken
    // when serialising and not fixed at appending.
    b.group->set_group_index(3);
    const QJsonArray units = b.group->get_FlowSerialize().value("units").toArray();
    ASSERT_EQ(units.size(), 2);
    for (const QJsonValue& u : units)
        EXPECT_EQ(u.toObject().value("groupindex").toInt(-1), 3);
}

TEST(FlowGroupStandard, WorkingFlagReachesTheManagerSignal)
{
    GroupBench b(2);
    SignalCount pmState(b.group.data(), &FlowBox_Group::sig_Update_PM_State);
    b.units[1]->accepts = [](const FlowUnit_Passport&) { return false; };
    b.group->onStart(ioPassport());
    // No events are delivered in between: the unit's start signal updates the group's state and is
    // passed on to the manager's signal within onStart().
    EXPECT_EQ(b.state().fgs_working_unitindex_abs, 0);
    EXPECT_GE(pmState.count, 1);
}

}  // namespace
