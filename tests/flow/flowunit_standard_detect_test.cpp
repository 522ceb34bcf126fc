// The standard detect unit: its parts at construction, which condition
// answers a passport, a whole cycle from start to finish in its order, the
// after-detect parts of each result, its JSON both ways, and the builders and
// editors the layouts use.
#include "flow/flowbox_group.h"
#include "flow/flowpart_aftdect_ngstop.h"
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_cond_io_chgoper.h"
#include "flow/flowpart_cond_manualtrig.h"
#include "flow/flowpart_cond_preresult.h"
#include "flow/flowpart_detect.h"
#include "flow/flowpart_io.h"
#include "flow/flowpart_ng_stop.h"
#include "flow/flowunit_standard_detect.h"
#include "flowbasetestbench.h"
#include "io/outputlatch.h"
#include "support/testproductinterface.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>

using namespace flowbase;
using testsupport::TestProductInterface;

namespace {

// What the group saw when a unit reported its finish.
struct FinishSeen {
    // The passport as the unit delivered it. The other fields are read from the bench at that same
    // moment and keep these defaults when no snapshot function is set.
    FlowUnit_Passport passport;
    bool unitWorking = false;
    int outputsSent = 0;
    QStringList productCalls;
    QVariantMap stash;
    // The value -1 lies outside the stages 0, 1 and 2 that the tests see, so it means that the
    // stage was not read.
    int unitWorkstate = -1;
};

// Stands in for a real group: the override records the finish and starts nothing further, so a
// test sees one unit's cycle on its own.
class RecordingGroup : public FlowBox_Group {
public:
    QList<FinishSeen> finishes;
    // Runs inside the finish slot, so it catches the state at the moment the group is told, before
    // the unit goes on with its push and its end of work.
    std::function<FinishSeen(const FlowUnit_Passport&)> snapshot;
    QJsonObject get_FlowSerialize() override { return {}; }
    void slot_Group_DoUnitWorkFinish(FlowUnit_Passport passport) override
    {
        FinishSeen seen;
        seen.passport = passport;
        finishes << (snapshot ? snapshot(passport) : seen);
    }
};

// A group with one standard unit wired to a recording IO frame and a test
// product interface with two cameras.
struct UnitBench {
    // The frame and the product are declared before the group, so they are destroyed after it. The
    // group deletes the unit and its parts while the interfaces they point to still exist.
    OutputRecorder frame;
    TestProductInterface product;
    RecordingGroup group;
    FlowUnit_Standard_Detect* unit = nullptr;

    // The first number is the unit's index in its group, the second its absolute index. Tests pass
    // different numbers to show which of the two a result uses.
    explicit UnitBench(int rel = 0, int abs = 0, bool withProduct = true)
    {
        // The interface is filled before the unit is made and appended, because the parts from the
        // constructor are expected to carry this frame and product from the start.
        group.inst_iface = makeIface(&frame, withProduct ? &product : nullptr, {"CAM-A", "CAM-B"});
        group.inst_iface.language = QStringLiteral("en-US");
        // The group becomes the QObject parent and deletes the unit, so the bench keeps a plain
        // pointer and must not delete it.
        unit = new FlowUnit_Standard_Detect(&group);
        group.append_FlowUnit(unit);
        unit->set_detect_index(rel);
        unit->set_detect_index_abs(abs);
        // The unit's own indexes are set just above; this hands the same numbers to the conditions
        // that already exist. A condition built later takes its index from the unit.
        unit->set_cond_sortindex(rel, abs);
        group.snapshot = [this](const FlowUnit_Passport& p) {
            FinishSeen s;
            s.passport = p;
            s.unitWorking = unit->get_isworking();
            s.outputsSent = frame.sent.size();
            s.productCalls = product.calls;
            s.stash = unit->get_Stash_LastResultMaps();
            s.unitWorkstate = unit->get_UnitReceipt().rcpt_workstate;
            return s;
        };
    }

    // Offers a passport, starts the unit with the accepted one and lets the
    // queued finish arrive. False when no condition accepted it.
    bool runCycle(FlowUnit_Passport p)
    {
        // The check is not a mere question: accepting conditions already fire their outputs and
        // enter the history here. Start must get the returned passport, not p, because the
        // condition fills in the indexes and flags.
        const CVariant<FlowUnit_Passport> accepted = unit->chkPassport(p);
        if (accepted.isEmpty())
            return false;
        // The count is taken before the start, so the wait below ends on a new finish even when
        // the bench has already run a cycle.
        const int before = group.finishes.size();
        unit->slot_OnStart_UnitWork(accepted.getValue());
        return waitUntil([&] { return group.finishes.size() > before; });
    }
};

FlowUnit_Passport ioPassport(int input, int level, int runnode = 0)
{
    FlowUnit_Passport p = passportOf(CondType_IOTrig, QStringLiteral("IO-1"));
    p.condition.cond_url = QStringLiteral("/dide/action/io_catch");
    p.condition.cond_trig_levels = {lv(input, level)};
    // The group state has to be filled in: the default run node is -1, at which a condition
    // waiting for its turn refuses the passport.
    FlowGroup_State g;
    g.fgs_runnode = runnode;
    p.set_group_state(g);
    return p;
}

FlowUnit_Passport manualPassport(int abs)
{
    FlowUnit_Passport p = passportOf(CondType_ManualTrig, QStringLiteral("M-1"));
    p.condition.cond_url = QStringLiteral("/dide/action/manual_catch");
    p.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = true;
    // A manual catch names its unit by the absolute index; a unit with another number does not
    // answer it.
    p.condition.cond_detect_index_abs = abs;
    return p;
}

QStringList partTypes(const QList<FlowPart_Base*>& parts)
{
    QStringList types;
    for (FlowPart_Base* p : parts)
        types << p->get_part_type();
    return types;
}

TEST(StandardDetectUnit, ANewUnitHasTheFourOperatorConditionsAndADetectPart)
{
    UnitBench b;
    EXPECT_EQ(b.unit->get_unit_type(), QStringLiteral("FlowUnit_Standard_Detect"));
    EXPECT_EQ(partTypes(b.unit->get_part_cond()),
              (QStringList{"FlowPart_Cond_ManualTrig", "FlowPart_Cond_Nocheck", "FlowPart_Cond_ReDetect",
                           "FlowPart_Cond_AddTemp"}));
    ASSERT_NE(b.unit->get_part_detect(), nullptr);
    EXPECT_TRUE(b.unit->get_part_after().isEmpty());
    EXPECT_EQ(b.unit->get_group(), &b.group);
    EXPECT_EQ(b.unit->parent(), &b.group);
    for (FlowPart_Base* p : b.unit->get_part_cond()) {
        EXPECT_EQ(p->get_inst_iface().frame_io.data(), &b.frame);
        // The four conditions made by the constructor have no unit set. Those made later by the
        // builders or from JSON do, so code that asks a condition for its unit has to expect null.
        EXPECT_EQ(qobject_cast<FlowPart_Condition*>(p)->get_part_unit(), nullptr);
    }
    EXPECT_EQ(b.unit->get_part_detect()->get_inst_iface().product_iface.data(), &b.product);
}

TEST(StandardDetectUnit, TheOperatorConditionsGoWithTheUnitEvenWithoutClearing)
{
    // A global count of living parts. It is compared with its earlier value, so parts that exist
    // elsewhere do not disturb the test.
    const int before = g_flowpart_base_count;
    {
        RecordingGroup group;
        auto* unit = new FlowUnit_Standard_Detect(&group);
        group.append_FlowUnit(unit);
        unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
        // Six parts: the four operator conditions, the detect part and the IO condition just
        // added.
        EXPECT_EQ(g_flowpart_base_count, before + 6);
    }
    // The group has been destroyed with its unit. The count is back without clear_frames and
    // without running deferred deletes, so no part may depend on either to be freed.
    EXPECT_EQ(g_flowpart_base_count, before);
}

TEST(StandardDetectUnit, TheLastAcceptingConditionThatProducesAPassportWins)
{
    UnitBench b(0, 0);
    // Both conditions listen to the same input and level, so both accept. They differ only in the
    // flag set on the second, which tells whose passport came out.
    FlowPart_Cond_IO* first = b.unit->create_0_Cond_TrigIO(3, ElectricLevel_High);
    FlowPart_Cond_IO* second = b.unit->create_0_Cond_TrigIO(3, ElectricLevel_High);
    second->set_cond_flag(0, true);  // its passport asks to detect at once

    // The second round offers the same passport again. The history must still hold each
    // condition's id once, in the order of the list.
    for (int round = 0; round < 2; ++round) {
        const CVariant<FlowUnit_Passport> answer = b.unit->chkPassport(ioPassport(3, 1));
        ASSERT_TRUE(answer.hasValue());
        EXPECT_TRUE(answer.getValue().condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
        EXPECT_EQ(answer.getValue().uuid, QStringLiteral("IO-1"));
    }
    EXPECT_EQ(b.unit->get_historystorage(), (QStringList{first->get_part_uuid(), second->get_part_uuid()}));

    b.unit->clear_historystorage();
    EXPECT_TRUE(b.unit->get_historystorage().isEmpty());

    // A condition that accepts but produces nothing does not replace the answer.
    second->set_cond_flag(1, false);
    const CVariant<FlowUnit_Passport> answer = b.unit->chkPassport(ioPassport(3, 1));
    ASSERT_TRUE(answer.hasValue());
    // The flag is now false, so this passport came from the first condition: the second one
    // accepted too, but its empty answer did not overwrite what was there.
    EXPECT_FALSE(answer.getValue().condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
}

TEST(StandardDetectUnit, ConditionsWaitingForTheirTurnAreAskedOnceTheRunNodeReachesTheUnit)
{
    // The unit has index 2 in its group and absolute index 5. Run node 1 comes too early, while 2
    // and 3 are accepted. Since 3 is still below 5, the comparison is with the index in the group.
    // The value -1 is refused, and the override accepts run node 1 in spite of the order.
    const struct {
        int runnode;
        bool override;
        bool accepted;
    } cases[] = {{1, false, false}, {2, false, true}, {3, false, true}, {-1, false, false}, {1, true, true}};
    for (const auto& c : cases) {
        UnitBench b(2, 5);
        FlowPart_Cond_IO* cond = b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
        cond->set_runnode_override(c.override);
        LogLines log;
        const CVariant<FlowUnit_Passport> answer = b.unit->chkPassport(ioPassport(0, 1, c.runnode));
        EXPECT_EQ(answer.hasValue(), c.accepted) << c.runnode << "/" << c.override;
        // The check logs this line once when no condition answers and not at all when one does.
        EXPECT_EQ(log.count(QStringLiteral("<chkPassport>: FlowPart_Cond Checked  ×")), c.accepted ? 0 : 1);
        if (c.accepted) {
            // The condition was started with the unit's own indexes.
            EXPECT_EQ(cond->get_part_passport().condition.cond_detect_index, 2);
            EXPECT_EQ(cond->get_part_passport().condition.cond_detect_index_abs, 5);
            // The passport came in without an index; the answer carries the unit's, so the group
            // can see from it which unit accepted.
            EXPECT_EQ(answer.getValue().condition.cond_detect_index, 2);
        }
    }
}

TEST(StandardDetectUnit, AnAcceptingIoConditionFiresItsOutputsDuringTheCheck)
{
    UnitBench b;
    FlowPart_Cond_IO* cond = b.unit->create_0_Cond_TrigIO(1, ElectricLevel_High);
    // One action on output 4 without delay, so it is sent inside chkPassport. No start follows in
    // this test: calling the check just to find out whether a unit would accept already moves
    // outputs.
    cond->add_action_iooutput({4}, IOState_Rel_Active, 0, 0);
    ASSERT_TRUE(b.unit->chkPassport(ioPassport(1, 1)).hasValue());
    EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{lv(4, 1)}));
    // The input is the right one but its level is low while the condition wants high, so nothing
    // is accepted and the count of sent outputs stays at 1.
    EXPECT_FALSE(b.unit->chkPassport(ioPassport(1, 0)).hasValue());
    EXPECT_EQ(b.frame.sent.size(), 1);
}

TEST(StandardDetectUnit, StartingFillsTheUnitStateAndAsksForTheDetection)
{
    UnitBench b(1, 4);
    b.product.answer = TestProductInterface::makeAnswer(1, {"CAM-A"});
    b.unit->setRedetectTimes(2, 300);
    // A failed result from before the first cycle. The first work event must carry it, and the
    // cycle's own answer replaces it afterwards.
    b.unit->update_Stash_LastResultMaps({{"CAM-A", QVariantMap{{"result", false}}}});

    int stateSignals = 0;
    QObject::connect(b.unit, &FlowUnit_Base::sig_unit_Update_Fgs_State, [&] { ++stateSignals; });

    // The rows run on one unit, so their order matters. NoCheck and ReDetect leave the remembered
    // type alone: after the manual catch NoCheck still gives manual, and after the pre-result
    // ReDetect still gives pre-result. Combined types are kept as they are.
    const struct {
        int type;
        int lastType;
    } cases[] = {{CondType_ManualTrig, CondType_ManualTrig}, {CondType_NoCheck, CondType_ManualTrig},
                 {CondType_PreResult, CondType_PreResult}, {CondType_ReDetect, CondType_PreResult},
                 {CondType_IOTrig | CondType_PreResult, CondType_IOTrig | CondType_PreResult}};
    for (const auto& c : cases) {
        FlowUnit_Passport p = passportOf(c.type, QStringLiteral("S-1"));
        // Start is called directly, so no condition is asked. The unit is marked as working before
        // the call returns, and the finish arrives later through the event loop.
        b.unit->slot_OnStart_UnitWork(p);
        EXPECT_TRUE(b.unit->get_isworking());
        ASSERT_TRUE(waitUntil([&] { return !b.unit->get_isworking(); }));
        EXPECT_EQ(b.unit->get_last_detect_type(), c.lastType) << c.type;
        // The work event must carry the remembered type as already updated for this cycle, so the
        // unit updates it before it asks for the detection.
        const FlowUnit_State sent = b.product.workEvents.last().get_unit_state();
        EXPECT_EQ(sent.fus_last_detect_type, c.lastType);
        EXPECT_EQ(sent.fus_detect_index, 1);
        EXPECT_EQ(sent.fus_detect_index_abs, 4);
        EXPECT_EQ(sent.fus_redetect_times, 2);
        EXPECT_EQ(sent.fus_redetect_interval, 300);
    }
    // The first detection carried the stash as it was before it.
    EXPECT_EQ(b.product.workEvents.first().get_unit_state().fus_last_detected_info,
              (QVariantMap{{"CAM-A", QVariantMap{{"result", false}}}}));
    EXPECT_EQ(b.product.workEvents.last().get_unit_state().fus_last_detected_info,
              (QVariantMap{{"CAM-A", QVariantMap{{"result", true}, {"inspected", true}}}}));
    EXPECT_EQ(stateSignals, 10);  // working on and off, per cycle
}

TEST(StandardDetectUnit, TheFinishRunsInItsOrder)
{
    UnitBench b(0, 0);
    b.product.answer = TestProductInterface::makeAnswer(1, {"CAM-A", "CAM-B"});
    b.product.answer.collectlist["CAM-B"].result = false;  // per-camera results reach the stash as they are
    b.unit->create_0_Cond_TrigIO(2, ElectricLevel_High);
    b.unit->create_3_AftIO_OK({5}, IOState_Rel_Active, 0, 0);
    // CAM-Z is not part of the coming answer. It must still be in the stash afterwards, which
    // shows that results are merged by camera and the map is not replaced.
    b.unit->update_Stash_LastResultMaps({{"CAM-Z", QVariantMap{{"result", true}}}});
    FlowGroup_State g;
    g.fgs_runnode = 0;
    // The receipt is stamped with the run state from the passport's group state, so this 1 is
    // expected as rcpt_runstate below.
    g.fgs_runstate = 1;
    FlowUnit_Passport p = ioPassport(2, 1);
    p.set_group_state(g);

    ASSERT_TRUE(b.runCycle(p));
    ASSERT_EQ(b.group.finishes.size(), 1);
    const FinishSeen& seen = b.group.finishes.first();
    // Receipt stamped and stored before the group hears of it.
    EXPECT_EQ(seen.passport.receipt.rcpt_detect_index, 0);
    EXPECT_EQ(seen.passport.receipt.rcpt_runstate, 1);
    EXPECT_EQ(seen.passport.receipt.rcpt_result, 1);
    EXPECT_EQ(seen.passport.receipt.rcpt_workstate, 1);
    EXPECT_EQ(seen.passport.receipt.rcpt_collects.keys(), (QList<QString>{"CAM-A", "CAM-B"}));
    // Stash merged, after-detect output set, unit still working, nothing pushed yet.
    EXPECT_EQ(seen.stash, (QVariantMap{{"CAM-A", QVariantMap{{"result", true}, {"inspected", true}}},
                                       {"CAM-B", QVariantMap{{"result", false}, {"inspected", true}}},
                                       {"CAM-Z", QVariantMap{{"result", true}}}}));
    // The OK output is already sent when the group hears of the finish, so a group that starts the
    // next unit at once does so after this unit's outputs.
    EXPECT_EQ(seen.outputsSent, 1);
    EXPECT_TRUE(seen.unitWorking);
    // The stage is 1 while the group handles the finish. It becomes 2, waiting, only after the
    // group's slot has returned and the result has been pushed.
    EXPECT_EQ(seen.unitWorkstate, 1);
    EXPECT_EQ(seen.productCalls, (QStringList{"WorkEvent_Standard"}));
    // Then the push, the waiting stage and the end of the work.
    EXPECT_EQ(b.product.calls, (QStringList{"WorkEvent_Standard", "PushMsg2APP_OnFinishUnitWork_RunResult"}));
    EXPECT_EQ(b.product.runResults.first().uuid, QStringLiteral("IO-1"));
    EXPECT_EQ(b.product.runResults.first().receipt.rcpt_result, 1);
    EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_workstate, 2);
    EXPECT_FALSE(b.unit->get_isworking());
    EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{lv(5, 1)}));
}

TEST(StandardDetectUnit, OnlyTheAfterPartsOfTheResultRunInListOrder)
{
    // An OK sends output 1 alone and ends in the waiting stage 2. An NG sends outputs 2 and 3 and,
    // because of the stop, keeps the unit at stage 1.
    const struct {
        int result;
        QList<IO_IndexLevel> outputs;
        bool ngstop;
        int finalStage;
    } cases[] = {
        {1, {lv(1, 1)}, false, 2},
        {0, {lv(2, 1), lv(3, 1)}, true, 1},
    };
    for (const auto& c : cases) {
        UnitBench b;
        b.product.answer = TestProductInterface::makeAnswer(c.result, {"CAM-A"});
        b.unit->create_3_AftIO_OK({1}, IOState_Rel_Active, 0, 0);
        b.unit->create_3_AftIO_NG({2}, IOState_Rel_Active, 0, 0);
        // The stop sits between two NG parts, and output 3 is still expected: a stop sets its flag
        // in the receipt but does not end the walk through the list.
        b.unit->create_3_NG_Stop();
        b.unit->create_3_AftIO_NG({3}, IOState_Rel_Active, 0, 0);
        ASSERT_TRUE(b.runCycle(manualPassport(0)));
        EXPECT_EQ(b.frame.sent, c.outputs) << c.result;
        EXPECT_EQ(b.group.finishes.first().passport.receipt.rcpt_ngstop, c.ngstop);
        EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_workstate, c.finalStage);
        EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_ngstop, c.ngstop);
    }
}

TEST(StandardDetectUnit, WithoutTheApplicationOnlyUnclassifiedAfterPartsRun)
{
    UnitBench b(0, 0, /*withProduct=*/false);
    b.unit->create_3_AftIO_OK({1}, IOState_Rel_Active, 0, 0);
    FlowPart_AfterDetect* none = b.unit->create_3_AftIO_NG({6}, IOState_Rel_Active, 0, 0);
    // This part was built for NG. Without a product the result stays -1, which matches neither OK
    // nor NG, so only the change to Result_None lets it run.
    none->set_Classify_OKNG(FlowPart_AfterDetect::Result_None);
    b.unit->update_Stash_LastResultMaps({{"CAM-A", QVariantMap{{"result", true}}}});

    ASSERT_TRUE(b.runCycle(manualPassport(0)));
    EXPECT_EQ(b.group.finishes.first().passport.receipt.rcpt_result, -1);
    EXPECT_TRUE(b.group.finishes.first().passport.receipt.rcpt_collects.isEmpty());
    EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{lv(6, 1)}));
    // No camera answered, so there is nothing to merge, and the earlier result of CAM-A must
    // survive the cycle.
    EXPECT_EQ(b.unit->get_Stash_LastResultMaps(), (QVariantMap{{"CAM-A", QVariantMap{{"result", true}}}}));
    EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_workstate, 2);
}

// While a work event's lost data stops the machine, a cycle whose cameras
// pass (a re-detect with the mould empty, the safety door) must not release
// it: the NG parts hold the machine, the OK parts do not run, and the log
// files say that the passing result was kept from releasing.
TEST(StandardDetectUnit, APassingCycleDuringTheDataLostStopHoldsTheMachine)
{
    // Both a pass and a missing result have to hold the machine. For -1 the answer also comes
    // without cameras.
    for (const int result : {1, -1}) {
        UnitBench b;
        LogLines log;
        b.product.answer = TestProductInterface::makeAnswer(result, result == 1 ? QStringList{"CAM-A"} : QStringList{});
        b.product.detect_exception = 1;
        // The OK part would rest the same two outputs that the NG part drives, so the levels
        // recorded by the frame tell which of them ran: 1 is active, 0 would be a release.
        b.unit->create_3_AftIO_OK({0, 2}, IOState_Rel_Rest, 0, 0);
        b.unit->create_3_AftIO_NG({0, 2}, IOState_Rel_Active, 0, 0);
        ASSERT_TRUE(b.runCycle(manualPassport(0))) << result;
        const FlowWork_Receipt r = b.group.finishes.first().passport.receipt;
        // This unit has no stop part, so the flag in the receipt comes from the lost data itself.
        EXPECT_TRUE(r.rcpt_ngstop) << result;
        EXPECT_EQ(r.rcpt_result, result);  // the cameras' answer is kept
        // A held cycle stays at stage 1 and does not go on to the waiting stage 2.
        EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_workstate, 1);
        EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{lv(0, 1), lv(2, 1)})) << result;
        EXPECT_EQ(log.count(QStringLiteral("while a work event's lost data stops the machine: held, not released")), 1)
            << result;
    }
}

// An OK that no camera of the group inspected (no spot or flaw region ran)
// is never an inspected OK. A step whose pass frees the mould (its OK rests
// output 1, or its NG drives it) holds instead, as a stop with its reason
// and no result: nothing rests, the log files say why. Any other pass runs
// (a product step, whose OK rests output 2; a manual catch; a sample; a
// pass the operator let through), named by what let it pass. A manual catch
// while a stop holds the group is no verdict at all when it inspected
// nothing: no result, no stop of its own, nothing rests. The control: the
// same steps inspected are their OK verdict.
TEST(StandardDetectUnit, AnOkThatNoCameraInspectedNeverFreesTheMouldAsAnOk)
{
    // The numbers here count from 0, while the text above counts from 1: index 0 is its output 1,
    // which makes a step the mould step. Index 2 is in both lists and does not decide anything.
    const QList<int> mould{0, 2};
    const QList<int> product{1, 2};
    // One step with the kind of cycle that runs it. The cameras answer OK in each row; what
    // differs is whether one of them inspected anything and what let the cycle pass.
    const struct Case {
        const char* name;
        QList<int> outputs;  // the step's OK rests them, its NG drives them
        int type;
        const char* action;
        int runstate;
        bool inspected;
        bool stops;
        const char* release;  // how the release of output `outputs.first()` begins (no stop)
        bool noVerdict = false;  // neither OK nor NG: no result, no stop, nothing rests
    } cases[] = {
        {"the mould step inspected (control)", mould, CondType_IOTrig, "", FlowRunState_Detect, true, false,
         "the OK verdict of cycle "},
        {"the mould step, nothing inspected", mould, CondType_IOTrig, "", FlowRunState_Detect, false, true, ""},
        {"the mould step redetected, nothing inspected", mould, CondType_ReDetect, "redetect", FlowRunState_Detect,
         false, true, ""},
        {"the product step, nothing inspected", product, CondType_PreResult, "", FlowRunState_Detect, false, false,
         "cycle "},
        {"the product step inspected (control)", product, CondType_PreResult, "", FlowRunState_Detect, true, false,
         "the OK verdict of cycle "},
        {"the mould step by a manual catch", mould, CondType_ManualTrig, "", FlowRunState_Detect, false, false,
         "cycle "},
        {"the mould step by a manual catch during a stop, nothing inspected", mould, CondType_ManualTrig, "",
         FlowRunState_NGStop, false, false, "", true},
        {"the mould step by a manual catch during a stop, inspected (control)", mould, CondType_ManualTrig, "",
         FlowRunState_NGStop, true, false, "the OK verdict of cycle "},
        {"the mould step sampled", mould, CondType_IOTrig, "", FlowRunState_Sampling, false, false,
         "resample: cycle "},
        {"the mould step let pass by noactionmold", mould, CondType_NoCheck, "noactionmold", FlowRunState_Detect,
         false, false, "noactionmold: cycle "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnitBench b;
        LogLines log;
        b.product.answer = TestProductInterface::makeAnswer(1, {"CAM-A", "CAM-B"});
        // No camera is marked as inspected at first, then CAM-B alone as the row says. One
        // inspecting camera is thus enough for the whole group's OK to count as a verdict.
        for (SCollect_Unit& unit : b.product.answer.collectlist)
            unit.inspected = false;
        b.product.answer.collectlist["CAM-B"].inspected = k.inspected;
        b.unit->create_3_NG_Stop();
        b.unit->create_3_AftIO_OK(k.outputs, IOState_Rel_Rest, 0, 0);
        b.unit->create_3_AftIO_NG(k.outputs, IOState_Rel_Active, 0, 0);
        // The answer depends on which outputs the after parts rest or drive, so it is asked after
        // they have been built.
        EXPECT_EQ(b.unit->passFreesTheMould(), k.outputs == mould);

        FlowUnit_Passport p = passportOf(k.type, QStringLiteral("C-1"));
        p.condition.cond_action = QString::fromLatin1(k.action);
        // The token marks one cycle. The passport and the hold set below get the same one, so the
        // hold belongs to the cycle that runs here.
        p.cycle_token = OutputLatch::newCycleToken();
        FlowGroup_State g;
        g.fgs_runstate = k.runstate;
        p.set_group_state(g);
        // The cycle's start holds what its OK would rest.
        OutputCause hold = OutputCause::of(OutputCause::CycleHold, QStringLiteral("unit 0 start output"));
        hold.cycle = p.cycle_token;
        for (int o : k.outputs)
            b.frame.IOSetOut_Rel(o, IOState_Rel_Active, hold);
        // Forgets the outputs sent by the hold, so that the list shows what the cycle itself
        // sends. The latches stay on and are checked through latchedOutputs.
        b.frame.sent.clear();

        b.unit->slot_OnStart_UnitWork(p);
        ASSERT_TRUE(waitUntil([&] { return !b.group.finishes.isEmpty(); }));
        const FlowWork_Receipt r = b.group.finishes.first().passport.receipt;
        EXPECT_EQ(r.rcpt_ngstop, k.stops);
        if (k.stops) {
            // The cameras' answer was 1, but the hold withdraws it: the receipt carries a stop
            // with a reason and no result.
            EXPECT_EQ(r.rcpt_result, FlowResult_None);
            EXPECT_TRUE(r.rcpt_hold_reason.startsWith("no camera of the group inspected unit 0 (detection 1)"))
                << r.rcpt_hold_reason.toStdString();
            // The stop that is built from the receipt takes over the reason word for word, so what
            // is shown to the operator and the receipt agree.
            EXPECT_EQ(FlowPart_NG_Stop::makeStop(r).reason, r.rcpt_hold_reason);
            EXPECT_EQ(b.frame.sent, QList<IO_IndexLevel>()) << "nothing rests, nothing sounds";
            // Bit 0 stands for output 0, the first of the mould step. It is still latched, so the
            // hold from the start of the cycle was not released.
            EXPECT_EQ(b.frame.latchedOutputs() & 1, 1);
            EXPECT_EQ(log.count(QStringLiteral("inspected nothing: its pass would free the mould")), 1);
            EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_workstate, FlowWorkState_Detected);
            continue;
        }
        EXPECT_EQ(log.count(QStringLiteral("[Flow] manual_catch: cycle ")), k.noVerdict ? 1 : 0);
        if (k.noVerdict) {
            EXPECT_EQ(r.rcpt_result, FlowResult_None);
            EXPECT_TRUE(r.rcpt_hold_reason.isEmpty());
            EXPECT_EQ(b.frame.sent, QList<IO_IndexLevel>()) << "nothing rests, nothing sounds";
            // Without a verdict the cycle must not release even its own hold, so output 0 stays
            // latched here too.
            EXPECT_EQ(b.frame.latchedOutputs() & 1, 1);
            EXPECT_EQ(log.count(QStringLiteral("of unit 0 inspected nothing: no camera of the group has a spot or "
                                               "flaw region on detection 1; no verdict, and the stop holding the "
                                               "machine stays")),
                      1);
            continue;
        }
        EXPECT_EQ(r.rcpt_result, FlowResult_OK);
        EXPECT_TRUE(r.rcpt_hold_reason.isEmpty());
        // The mask is made from the row's first output: 1 for the mould step with output 0, 2 for
        // the product step with output 1. A zero result means that its hold is gone.
        EXPECT_EQ(b.frame.latchedOutputs() & (1 << k.outputs.first()), 0) << "the pass released its outputs";
        const QString released = b.frame.lastHoldRelease();
        EXPECT_TRUE(released.startsWith(QString::fromLatin1(k.release))) << released.toStdString();
        // The recorded cause of the release may speak of a verdict only when a camera inspected;
        // the other passes name what let them through.
        EXPECT_EQ(released.contains("verdict"), k.inspected) << released.toStdString();
        // This line is expected for the product step and for the manual catch when nothing was
        // inspected. The sampled row has its own line, checked next, and the noactionmold row has
        // neither of the two.
        EXPECT_EQ(log.count(QStringLiteral("of unit 0 passed, not inspected: no camera of the group")),
                  !k.inspected && k.type != CondType_NoCheck && k.runstate != FlowRunState_Sampling ? 1 : 0);
        EXPECT_EQ(log.count(QStringLiteral("of unit 0 sampled as a template, not inspected")),
                  k.runstate == FlowRunState_Sampling ? 1 : 0);
    }
}

TEST(StandardDetectUnit, AnNGDuringTheDataLostStopRunsTheNGPartsOnce)
{
    UnitBench b;
    b.product.answer = TestProductInterface::makeAnswer(0, {});
    b.product.detect_exception = 1;
    // Both the NG result and the lost data call for the NG parts. The list must hold two entries,
    // not four: they run once even with two reasons.
    b.unit->create_3_AftIO_NG({0, 2}, IOState_Rel_Active, 0, 0);
    ASSERT_TRUE(b.runCycle(manualPassport(0)));
    EXPECT_TRUE(b.group.finishes.first().passport.receipt.rcpt_ngstop);
    EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{lv(0, 1), lv(2, 1)}));
}

TEST(StandardDetectUnit, TheReceiptReportsTheRemainingDelayWhileTheDetectPartWaits)
{
    UnitBench b;
    b.product.answer = TestProductInterface::makeAnswer(1);
    // Five seconds is far longer than the test takes, so the unit is surely still waiting when its
    // receipt is read.
    b.unit->set_2_DetectDelayTime(5000);
    EXPECT_EQ(b.unit->get_UnitReceipt().rcpt_remain_ms, 0);

    FlowUnit_Passport p = passportOf(CondType_IOTrig);
    b.unit->slot_OnStart_UnitWork(p);
    // The remaining time is worked out when the receipt is asked for. It was 0 before the start,
    // and now lies above 0 and at most at the full 5000.
    const FlowWork_Receipt waiting = b.unit->get_UnitReceipt();
    EXPECT_EQ(waiting.rcpt_workstate, 0);
    EXPECT_GT(waiting.rcpt_remain_ms, 0);
    EXPECT_LE(waiting.rcpt_remain_ms, 5000);
    // The delay comes before the request to the cameras, so no work event may have gone out yet.
    EXPECT_TRUE(b.product.workEvents.isEmpty());
    b.unit->clear_frames();  // ends the wait: the detect part goes
    runDeferredDeletes();
}

TEST(StandardDetectUnit, AUnitWithoutDetectPartStillFinishesWithoutResult)
{
    UnitBench b;
    // Clearing drops the conditions as well as the detect part. No condition could accept a
    // passport after this, so the cycle below is started directly.
    b.unit->clear_frames();
    runDeferredDeletes();
    EXPECT_EQ(b.unit->get_part_detect(), nullptr);
    EXPECT_TRUE(b.unit->get_part_cond().isEmpty());

    LogLines log;
    b.unit->slot_OnStart_UnitWork(passportOf(CondType_IOTrig));
    // The finish still arrives through the event loop, as with a detect part. Without it a group
    // would wait for this unit without end.
    ASSERT_TRUE(waitUntil([&] { return !b.group.finishes.isEmpty(); }));
    EXPECT_EQ(b.group.finishes.first().passport.receipt.rcpt_result, -1);
    EXPECT_FALSE(b.unit->get_isworking());
    EXPECT_EQ(log.count(QStringLiteral("has no detect part")), 1);
}

TEST(StandardDetectUnit, QuickManualCheckNamesTheUnitWithoutStartingIt)
{
    UnitBench b(0, 3);
    // The answer is the absolute index 3, not the index 0 in the group; -1 means that the unit is
    // not the one named or that the passport is no manual catch.
    EXPECT_EQ(b.unit->get_QuickChk_ManualTrig(manualPassport(3)), 3);
    EXPECT_EQ(b.unit->get_QuickChk_ManualTrig(manualPassport(4)), -1);
    EXPECT_EQ(b.unit->get_QuickChk_ManualTrig(passportOf(CondType_IOTrig)), -1);
    // Unlike chkPassport, this question leaves no trace: the history stays empty and no work event
    // goes out, so a caller may ask it of several units before it starts one.
    EXPECT_TRUE(b.unit->get_historystorage().isEmpty());
    EXPECT_TRUE(b.product.workEvents.isEmpty());
}

TEST(StandardDetectUnit, SerialisesItselfWithItsPartsInOrder)
{
    UnitBench b(2, 7);
    // The bench sets its language to en-US, so the second text is the one that is written.
    b.unit->set_user_describe(QString_TL(QStringLiteral("模具"), QStringLiteral("Mould")));
    b.unit->set_enable(false);
    b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    b.unit->create_0_Cond_PreResult(1, true);
    b.unit->set_2_DetectDelayTime(300);
    b.unit->setRedetectTimes(2, 150);
    b.unit->create_3_AftIO_OK({1}, IOState_Rel_Active, 0, 500);
    b.unit->create_3_NG_Stop();

    const QJsonObject o = b.unit->get_FlowSerialize();
    QStringList keys = o.keys();
    // QJsonObject gives its keys in sorted order, so no sort is needed. The absolute index 7 is
    // not among them; the index that is written is 2, the one in the group.
    EXPECT_EQ(keys, (QStringList{"enable", "index", "name", "part_after", "part_cond", "part_detect", "type"}));
    EXPECT_EQ(o.value("name").toString(), QStringLiteral("Mould"));  // the interface's language
    EXPECT_EQ(o.value("index").toInt(), 2);
    EXPECT_EQ(o.value("type").toString(), QStringLiteral("FlowUnit_Standard_Detect"));
    // The fallback is true, so an absent key would fail the check just as a wrong value would.
    EXPECT_FALSE(o.value("enable").toBool(true));

    QStringList condTypes;
    for (const QJsonValue& v : o.value("part_cond").toArray())
        condTypes << v.toObject().value("type").toString();
    EXPECT_EQ(condTypes, (QStringList{"FlowPart_Cond_ManualTrig", "FlowPart_Cond_Nocheck", "FlowPart_Cond_ReDetect",
                                      "FlowPart_Cond_AddTemp", "FlowPart_Cond_IO", "FlowPart_Cond_PreResult"}));
    for (const QJsonValue& v : o.value("part_cond").toArray())
        EXPECT_TRUE(v.toObject().contains("obj"));

    const QJsonObject detect = o.value("part_detect").toObject();
    EXPECT_EQ(detect.value("type").toString(), QStringLiteral("FlowPart_Detect"));
    EXPECT_EQ(detect.value("delay").toInt(), 300);
    EXPECT_EQ(detect.value("redetect_times").toInt(), 2);
    EXPECT_EQ(detect.value("redetect_interval").toInt(), 150);

    const QJsonArray after = o.value("part_after").toArray();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0).toObject().value("type").toString(), QStringLiteral("FlowPart_AfterDetect"));
    // The value 1 classifies this part as one for an OK result, as its builder set it.
    EXPECT_EQ(after.at(0).toObject().value("classify_okng").toInt(), 1);
    EXPECT_EQ(after.at(1).toObject().value("type").toString(), QStringLiteral("FlowPart_AftDect_NGStop"));
}

TEST(StandardDetectUnit, MakesOnePartFromJsonByItsType)
{
    UnitBench b;
    // The names must match exactly, including upper and lower case. FlowPart_IO also makes a
    // FlowPart_Cond_IO. Operator conditions are not made, as the constructor already provides
    // them, and FlowPart_AfterDetect gives null, so a saved unit loses these parts when it is
    // loaded.
    const struct {
        const char* type;
        const char* made;  // empty: nothing made
    } cases[] = {
        {"FlowPart_Cond_IO", "FlowPart_Cond_IO"},
        {"FlowPart_IO", "FlowPart_Cond_IO"},
        {"FlowPart_Cond_IO_ChgOper", "FlowPart_Cond_IO_ChgOper"},
        {"FlowPart_Cond_PreResult", "FlowPart_Cond_PreResult"},
        {"FlowPart_AftDect_NGStop", "FlowPart_AftDect_NGStop"},
        {"FlowPart_Detect", "FlowPart_Detect"},
        {"FlowPart_Cond_ManualTrig", ""},
        {"FlowPart_Cond_Nocheck", ""},
        {"FlowPart_AfterDetect", ""},
        {"flowpart_detect", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The unit is the part's QObject parent, but the part is in none of its lists, so the test
        // may delete it. A deleted child removes itself from its parent, and the unit does not
        // free it again.
        std::unique_ptr<FlowPart_Base> part(
            b.unit->Instance_Structure_FromJson(QJsonObject{{"type", c.type}, {"name", "Named"}}));
        if (!*c.made) {
            EXPECT_EQ(part, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(part, nullptr) << c.type;
        EXPECT_EQ(part->get_part_type(), QString::fromLatin1(c.made));
        EXPECT_EQ(part->get_user_describe(), QStringLiteral("Named"));
        EXPECT_EQ(part->parent(), b.unit);
        EXPECT_EQ(part->get_inst_iface().frame_io.data(), &b.frame);
        if (auto* cond = qobject_cast<FlowPart_Condition*>(part.get())) {
            EXPECT_EQ(cond->get_part_unit(), b.unit);
        }
    }
    // Parts made here are in no list.
    EXPECT_EQ(b.unit->get_part_cond().size(), 4);
    EXPECT_TRUE(b.unit->get_part_after().isEmpty());

    // The part reads its own keys.
    std::unique_ptr<FlowPart_Base> io(b.unit->Instance_Structure_FromJson(
        QJsonObject{{"type", "FlowPart_Cond_IO"}, {"input", QJsonArray{QJsonArray{2, 1}}}}));
    // The pair 2, 1 in the JSON is read as input 2 at level 1, high.
    EXPECT_EQ(qobject_cast<FlowPart_Condition*>(io.get())->get_trigger_list(), (QList<IO_IndexLevel>{lv(2, 1)}));
}

TEST(StandardDetectUnit, IsBuiltFromAnotherUnitsJsonAndRunsWithTheLoadedDetectPart)
{
    UnitBench source;
    source.unit->set_enable(false);
    FlowPart_Cond_IO* io = source.unit->create_0_Cond_TrigIO(2, ElectricLevel_High);
    // This makes the condition write an input_with key, one of the two that the reader does not
    // take back.
    io->set_condwith_ioinput_state({lv(0, 1)});
    source.unit->create_0_Cond_ChgIO_Operate({3, ElectricLevel_Low}, CondType_NoCheck);
    source.unit->set_2_DetectDelayTime(0);
    source.unit->setRedetectTimes(1, 200);
    source.unit->create_3_AftIO_OK({1}, IOState_Rel_Active, 0, 0);
    const QJsonObject json = source.unit->get_FlowSerialize();

    // The names can be asked for without a unit, and reading the JSON logs the same two in the
    // same order.
    EXPECT_EQ(FlowUnit_Standard_Detect::ignoredJsonKeys(json), (QStringList{"part_after", "input_with"}));

    UnitBench b;
    b.product.answer = TestProductInterface::makeAnswer(1, {"CAM-A"});
    // Follows the constructor's detect part, to see it replaced at once but deleted only later.
    QPointer<FlowPart_Detect> firstDetect = b.unit->get_part_detect();
    LogLines log;
    // The four operator conditions of the source are not made from JSON.
    EXPECT_EQ(b.unit->Structure_FromJson(json), 3);
    EXPECT_EQ(log.count(QStringLiteral("keys written but not read back: part_after, input_with")), 1);

    EXPECT_EQ(partTypes(b.unit->get_part_cond()),
              (QStringList{"FlowPart_Cond_ManualTrig", "FlowPart_Cond_Nocheck", "FlowPart_Cond_ReDetect",
                           "FlowPart_Cond_AddTemp", "FlowPart_Cond_IO", "FlowPart_Cond_IO_ChgOper"}));
    auto* loadedChg = qobject_cast<FlowPart_Cond_IO_ChgOper*>(b.unit->get_part_cond().last());
    ASSERT_NE(loadedChg, nullptr);
    EXPECT_EQ(loadedChg->get_ChgIO_Operate(), CondType_NoCheck);
    // Out of use as the source was.
    EXPECT_FALSE(b.unit->get_enable());
    // Puts the unit back in use for the cycle at the end of the test.
    b.unit->set_enable(true);
    EXPECT_TRUE(b.unit->get_part_after().isEmpty());
    ASSERT_NE(b.unit->get_part_detect(), firstDetect.data());
    EXPECT_EQ(b.unit->get_part_detect()->get_redetect_interval(), 200);
    // The replaced detect part is given up for deferred deletion, so its pointer becomes null only
    // once the deferred deletes have run.
    runDeferredDeletes();
    EXPECT_TRUE(firstDetect.isNull());

    // The loaded detect part finishes the unit like the first one would.
    b.unit->set_cond_sortindex(0, 0);
    ASSERT_TRUE(b.runCycle(manualPassport(0)));
    EXPECT_EQ(b.group.finishes.first().passport.receipt.rcpt_result, 1);
    // The count of 1 was in the JSON, so the work event was sent with the loaded settings.
    EXPECT_EQ(b.product.workEvents.first().get_unit_state().fus_redetect_times, 1);
}

TEST(StandardDetectUnit, RefusesAndReleasesPartsOfTheWrongKind)
{
    UnitBench b;
    LogLines log;
    QPointer<FlowPart_Base> detect = b.unit->Instance_Structure_FromJson(QJsonObject{{"type", "FlowPart_Detect"}});
    // A part of the wrong kind is refused and also released, so after this call the caller must
    // neither use it nor delete it. The QPointer shows when it goes.
    EXPECT_FALSE(b.unit->addptr_2_part_cond(detect));
    QPointer<FlowPart_Base> cond = b.unit->Instance_Structure_FromJson(QJsonObject{{"type", "FlowPart_Cond_IO"}});
    EXPECT_FALSE(b.unit->addptr_2_part_detect(cond));
    QPointer<FlowPart_Base> kept = b.unit->Instance_Structure_FromJson(QJsonObject{{"type", "FlowPart_Cond_IO"}});
    EXPECT_TRUE(b.unit->addptr_2_part_cond(kept));
    // Refused as a duplicate, but not released: the unit already uses this part, and deleting it
    // would leave a dead pointer in the list. The check further down confirms that it lives.
    EXPECT_FALSE(b.unit->addptr_2_part_cond(kept));  // already there
    EXPECT_FALSE(b.unit->addptr_2_part_cond(nullptr));
    // The constructor's four and the one accepted part, which is listed once.
    EXPECT_EQ(b.unit->get_part_cond().size(), 5);
    EXPECT_EQ(log.count(QStringLiteral("is not a condition part")), 1);
    EXPECT_EQ(log.count(QStringLiteral("is not a detect part")), 1);
    runDeferredDeletes();
    EXPECT_TRUE(detect.isNull());
    EXPECT_TRUE(cond.isNull());
    EXPECT_FALSE(kept.isNull());
    EXPECT_NE(b.unit->get_part_detect(), nullptr);
}

TEST(StandardDetectUnit, BuildersMakeTheirConditionsFromTheIoFrameAndTheirArguments)
{
    UnitBench b(3, 9);
    // One trigger setting per input, read when the builder gets no level. The checks show how they
    // work: input 1 with 3 triggers on high and low, input 2 with 2 on low, and input 3 with 0 on
    // nothing.
    b.frame.setTriggers({1, 3, 2, 0});
    EXPECT_EQ(b.unit->create_0_Cond_TrigIO(1)->get_trigger_list(), (QList<IO_IndexLevel>{lv(1, 1), lv(1, 0)}));
    EXPECT_EQ(b.unit->create_0_Cond_TrigIO(2)->get_trigger_list(), (QList<IO_IndexLevel>{lv(2, 0)}));
    EXPECT_TRUE(b.unit->create_0_Cond_TrigIO(3)->get_trigger_list().isEmpty());

    FlowPart_Cond_PreResult* pre = b.unit->create_0_Cond_PreResult(2, false);
    EXPECT_EQ(pre->get_cond_resultctrl_preindex(), 2);
    EXPECT_FALSE(pre->get_cond_resultctrl_result());
    EXPECT_EQ(pre->get_part_unit(), b.unit);

    FlowPart_Cond_IO_ChgOper* chg = b.unit->create_0_Cond_ChgIO_Operate({4, ElectricLevel_Low}, CondType_ReDetect);
    EXPECT_EQ(chg->get_trigger_list(), (QList<IO_IndexLevel>{lv(4, 0)}));
    // The sort index is the unit's index in its group, 3, though set_cond_sortindex was not called
    // again after this condition was made.
    EXPECT_EQ(chg->get_cond_sortindex(), 3);
    EXPECT_EQ(chg->get_ChgIO_Operate(), CondType_ReDetect);
    // For input 8 the condition is made without a trigger. It still joins the unit's list, as the
    // count of six further down shows.
    EXPECT_TRUE(b.unit->create_0_Cond_ChgIO_Operate({8, ElectricLevel_High}, CondType_NoCheck)
                    ->get_trigger_list()
                    .isEmpty());

    // This overload takes a whole condition in place of a bare type and keeps it in the list of
    // special operations. The trigger on input 9 is taken over.
    FlowWork_Condition ioStart;
    ioStart.cond_type = CondType_IOTrig;
    FlowPart_Cond_IO_ChgOper* special = b.unit->create_0_Cond_ChgIO_Operate({9, ElectricLevel_High}, &ioStart);
    EXPECT_EQ(special->get_trigger_list(), (QList<IO_IndexLevel>{lv(9, 1)}));
    EXPECT_EQ(special->get_ChgIO_SpecOperate().size(), 1);

    // Without an IO frame the trigger condition is still made, without inputs.
    UnitBench noFrame;
    noFrame.group.inst_iface.frame_io = nullptr;
    // Changing the group's interface is not enough here; the unit has to be handed the changed one
    // before its builders are used.
    noFrame.unit->set_inst_iface(noFrame.group.inst_iface);
    EXPECT_TRUE(noFrame.unit->create_0_Cond_TrigIO(1)->get_trigger_list().isEmpty());
    EXPECT_EQ(noFrame.unit->get_part_cond().size(), 5);

    // Reaches the conditions of every kind already in the list, including the four from the
    // constructor.
    b.unit->set_cond_sortindex(6, 11);
    for (FlowPart_Base* p : b.unit->get_part_cond()) {
        EXPECT_EQ(qobject_cast<FlowPart_Condition*>(p)->get_cond_sortindex(), 6);
        EXPECT_EQ(qobject_cast<FlowPart_Condition*>(p)->get_cond_sortindex_abs(), 11);
    }
    // Six conditions: three plain IO conditions and three changed-operation ones. Two of them have
    // no trigger and are still counted by their type.
    EXPECT_EQ(b.unit->get_FlowPart_Cond_FromClassType(CondType_IOTrig).size(), 6);  // IO, and changed-operation
    EXPECT_EQ(b.unit->get_FlowPart_Cond_FromClassType(CondType_ManualTrig).size(), 1);
    // This search goes by input. Inputs 2 and 5 find one condition, as nothing listens to 5;
    // inputs 1 and 4 find the plain one on 1 and the changed-operation one on 4.
    EXPECT_EQ(b.unit->get_FlowPart_CondIO({2, 5}).size(), 1);
    EXPECT_EQ(b.unit->get_FlowPart_CondIO({1, 4}).size(), 2);
}

TEST(StandardDetectUnit, EditorsAddOutputsToTheRightConditionsAndClampTimes)
{
    UnitBench b;
    FlowPart_Cond_IO* io = b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    FlowPart_Cond_PreResult* pre = b.unit->create_0_Cond_PreResult(1, true);
    pre->set_cond_flag(1, false);  // needs no detection
    auto* manual = qobject_cast<FlowPart_Cond_ManualTrig*>(b.unit->get_part_cond().first());

    // Negative times are clamped to 0, here for the delay and below for the redetect interval; the
    // redetect count of 3 is taken as given.
    b.unit->set_2_DetectDelayTime(-50);
    EXPECT_EQ(b.unit->get_part_detect()->get_delay_ms(), 0);
    b.unit->setRedetectTimes(3, -10);
    EXPECT_EQ(b.unit->get_part_detect()->get_redetect_times(), 3);
    EXPECT_EQ(b.unit->get_part_detect()->get_redetect_interval(), 0);

    b.unit->set_2_DetectDelayTime(800);
    // The 300 is how long before the detection the output should fire. With a detect delay of 800
    // that makes 800 - 300 = 500 after the trigger. The detect delay therefore has to be set
    // first.
    b.unit->add_1_PreIO_BeforeDetect({2}, IOState_Rel_Active, 300, 100);
    ASSERT_EQ(io->get_list_action_iooutput().size(), 1);
    EXPECT_EQ(io->get_list_action_iooutput().first()->get_delay_ms(), 500);
    // This condition asks for no detection, so there is no moment to come before, and it gets no
    // output.
    EXPECT_TRUE(pre->get_list_action_iooutput().isEmpty());
    ASSERT_EQ(manual->get_list_action_iooutput().size(), 1);
    // The manual catch gets the same output but with delay 0 in place of 500.
    EXPECT_EQ(manual->get_list_action_iooutput().first()->get_delay_ms(), 0);

    // Here the lead is longer than the delay: 800 - 1000 would be -200, so the output fires at
    // once with delay 0.
    b.unit->add_1_PreIO_BeforeDetect({3}, IOState_Rel_Active, 1000, 0);
    EXPECT_EQ(io->get_list_action_iooutput().last()->get_delay_ms(), 0);

    // This call also reaches the pre-result condition that the one before left out. The IO
    // condition now holds three actions, one from each call.
    b.unit->add_all_action_iooutput({4}, IOState_Rel_Active, -5, -5);
    EXPECT_EQ(io->get_list_action_iooutput().size(), 3);
    EXPECT_EQ(io->get_list_action_iooutput().last()->get_delay_ms(), 0);
    EXPECT_EQ(pre->get_list_action_iooutput().size(), 1);
    // Positions 1 to 3 are the nocheck, redetect and add-template conditions, which neither call
    // may give an output.
    for (FlowPart_Base* p : b.unit->get_part_cond().mid(1, 3))
        EXPECT_TRUE(qobject_cast<FlowPart_Condition*>(p)->get_list_action_iooutput().isEmpty());
}

TEST(StandardDetectUnit, TheFixedSetIsCopiedIntoTheFixedConditionsOnly)
{
    UnitBench b;
    FlowPart_Cond_IO* io = b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    FlowPart_Cond_IO* fixed = b.unit->create_0_Cond_TrigIO(1, ElectricLevel_High);
    // Flag 2 marks the condition as one of the fixed set. The IO condition above lacks it and must
    // stay without actions.
    fixed->set_cond_flag(2, true);
    // An action from before the copy. It must be gone afterwards, since the copy replaces the list
    // and does not add to it.
    fixed->add_action_iooutput({6}, IOState_Rel_Active, 0, 0);
    auto* manual = qobject_cast<FlowPart_Cond_ManualTrig*>(b.unit->get_part_cond().first());

    FlowPart_Cond_IO source(nullptr);
    source.set_inst_iface(b.unit->get_inst_iface());
    // Two outputs make two actions, one per output, so the fixed conditions are expected to hold
    // exactly two.
    source.add_action_iooutput({1, 2}, IOState_Rel_Active, 700, 90);
    b.unit->update_CondAction_2_StaticSet(&source);

    EXPECT_TRUE(io->get_list_action_iooutput().isEmpty());  // not fixed
    ASSERT_EQ(fixed->get_list_action_iooutput().size(), 2);
    EXPECT_EQ(fixed->get_list_action_iooutput().first()->get_delay_ms(), 700);
    ASSERT_EQ(manual->get_list_action_iooutput().size(), 2);
    // The fixed condition keeps the source's delay of 700, while the manual catch gets the same
    // outputs with delay 0.
    EXPECT_EQ(manual->get_list_action_iooutput().first()->get_delay_ms(), 0);

    // A source that is itself a fixed condition of the unit keeps its actions.
    b.unit->update_CondAction_2_StaticSet(fixed);
    EXPECT_EQ(fixed->get_list_action_iooutput().size(), 2);
}

TEST(StandardDetectUnit, RemovingOutputsDropsEmptiedPlainAfterPartsButKeepsTheNgStop)
{
    UnitBench b;
    b.frame.setRestLevels({0, 0, 0, 1});
    FlowPart_Cond_IO* io = b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    io->add_action_iooutput({3, 4}, IOState_Rel_Active, 0, 0);
    b.unit->create_3_AftIO_OK({1}, IOState_Rel_Active, 0, 0);
    b.unit->create_3_AftIO_NG({2}, IOState_Rel_Active, 0, 0);
    b.unit->create_3_NG_Stop();
    b.unit->create_3_AftIO_NG({3, 5}, IOState_Rel_Active, 0, 0);

    // Output 3 rests high: its active state is low, so only the active request matches.
    b.unit->del_IOOutput_FromList({{3, IOState_Rel_Rest}}, 1 | 16);
    // In the mask, 1 reaches the outputs of the conditions and 16 those of the NG after parts. The
    // later calls that pass only one of the two show what each leaves alone.
    EXPECT_EQ(io->get_list_action_iooutput().size(), 2);
    b.unit->del_IOOutput_FromList({{3, IOState_Rel_Active}}, 1 | 16);
    // The action on output 3 is gone and the one on output 4 remains.
    EXPECT_EQ(io->get_list_action_iooutput().size(), 1);
    // The last part has lost output 3 but still drives 5, so it stays in the list.
    EXPECT_EQ(partTypes(b.unit->get_part_after()),
              (QStringList{"FlowPart_AfterDetect", "FlowPart_AfterDetect", "FlowPart_AftDect_NGStop",
                           "FlowPart_AfterDetect"}));
    // Output 5 was the last one of that part, and an emptied plain after part is removed with it.
    b.unit->del_IOOutput_FromList({{5, IOState_Rel_Active}}, 16);
    EXPECT_EQ(partTypes(b.unit->get_part_after()),
              (QStringList{"FlowPart_AfterDetect", "FlowPart_AfterDetect", "FlowPart_AftDect_NGStop"}));

    // The NG part on output 2 is emptied and goes. The NG stop stays though it has no output left
    // to remove, because its work is the stop itself.
    b.unit->del_IOOutput_All(16);
    EXPECT_EQ(partTypes(b.unit->get_part_after()), (QStringList{"FlowPart_AfterDetect", "FlowPart_AftDect_NGStop"}));
    // The part that is left is the OK one: the value 16 does not touch it, nor the remaining
    // action of the condition.
    EXPECT_EQ(qobject_cast<FlowPart_AfterDetect*>(b.unit->get_part_after().first())->get_Classify_OKNG(),
              FlowPart_AfterDetect::Result_OK);
    EXPECT_EQ(io->get_list_action_iooutput().size(), 1);
    b.unit->del_IOOutput_All(1);
    EXPECT_TRUE(io->get_list_action_iooutput().isEmpty());

    // The value 4 does not reach the NG stop, so both parts remain; 16 removes it.
    b.unit->del_Stop(4);
    EXPECT_EQ(b.unit->get_part_after().size(), 2);
    b.unit->del_Stop(16);
    EXPECT_EQ(partTypes(b.unit->get_part_after()), (QStringList{"FlowPart_AfterDetect"}));
}

TEST(StandardDetectUnit, RemovesTheChangedOperationConditionsOfOneType)
{
    UnitBench b;
    b.unit->create_0_Cond_ChgIO_Operate({1, ElectricLevel_High}, CondType_NoCheck);
    b.unit->create_0_Cond_ChgIO_Operate({2, ElectricLevel_High}, CondType_ReDetect);
    b.unit->create_0_Cond_ChgIO_Operate({3, ElectricLevel_High}, CondType_NoCheck);
    b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    b.unit->del_IOCtrl_OperType(CondType_NoCheck);
    // The first four positions belong to the operator conditions and are skipped. Two conditions
    // of the NoCheck kind are gone, and the other two keep their order.
    EXPECT_EQ(partTypes(b.unit->get_part_cond()).mid(4),
              (QStringList{"FlowPart_Cond_IO_ChgOper", "FlowPart_Cond_IO"}));
    EXPECT_EQ(qobject_cast<FlowPart_Cond_IO_ChgOper*>(b.unit->get_part_cond().at(4))->get_ChgIO_Operate(),
              CondType_ReDetect);
}

TEST(StandardDetectUnit, ClearingReleasesEveryPartLater)
{
    UnitBench b;
    b.unit->create_0_Cond_TrigIO(0, ElectricLevel_High);
    b.unit->create_3_NG_Stop();
    // Guarded pointers turn null when their object is deleted, so they can be checked after the
    // unit has emptied its lists.
    QList<QPointer<FlowPart_Base>> parts;
    for (FlowPart_Base* p : b.unit->get_part_cond() + b.unit->get_part_after())
        parts << p;
    parts << QPointer<FlowPart_Base>(b.unit->get_part_detect());

    b.unit->clear_frames();
    // The lists are empty and the detect part is null as soon as the call returns, while the
    // objects themselves are left to the deferred deletes. Code that clears a unit must not expect
    // its parts to be gone before those have run.
    EXPECT_TRUE(b.unit->get_part_cond().isEmpty());
    EXPECT_TRUE(b.unit->get_part_after().isEmpty());
    EXPECT_EQ(b.unit->get_part_detect(), nullptr);
    runDeferredDeletes();
    for (const auto& p : parts)
        EXPECT_TRUE(p.isNull());
}

}  // namespace
