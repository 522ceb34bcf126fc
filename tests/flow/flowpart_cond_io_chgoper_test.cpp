// The changed-operation IO condition: it accepts what an IO condition
// accepts, and turns the trigger into a no-check or re-detect passport while
// the group is held at its unit (or into a given start condition).
#include "flow/flowpart_cond_io_chgoper.h"
#include "flowparttestbench.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using flowtest::out;

namespace {

// The cameras that the interface offers; a cycle started by an operation type is expected to name
// them all, in this order.
const QStringList kCameras = {QStringLiteral("CAM-A"), QStringLiteral("CAM-B")};

// The passport as the unit hands it over: its own detect index stamped in.
FlowUnit_Passport startPassport(int runstate, int runnode, int detectIndex = 1)
{
    FlowUnit_Passport p = flowtest::passportOf(CondType_IOTrig, QStringLiteral("TRIG-9"));
    p.condition.cond_trig_levels = {out(2, 1)};
    // The detect index and the group's run node are what decide whether the group is held at this
    // unit: with the default of 1, a run node of 1 matches and 0 does not.
    p.condition.cond_detect_index = detectIndex;
    // Unlike the index above, so a test can tell which of the two was carried over.
    p.condition.cond_detect_index_abs = 7;
    FlowGroup_State gs;
    // The run state goes into both the group state and the product state. In the tables below 0 is
    // detecting, 1 sampling and 2 the NG stop.
    gs.fgs_runstate = runstate;
    gs.fgs_runnode = runnode;
    // Filled with recognisable values so that comparing group states later checks more than the
    // run state and node.
    gs.fgs_remain_detects = {1, 2};
    gs.fgs_zrp_describe = QStringLiteral("held");
    p.set_group_state(gs);
    FlowProc_State ps;
    ps.proc_runstate = runstate;
    p.set_product_state(ps);
    return p;
}

// The trigger input set here is the one that startPassport reports as fired, so acceptance depends
// on whatever else a test changes.
struct ChgOperFixture : ::testing::Test {
    flowtest::RecordingFrameIO frame;
    FlowPart_Cond_IO_ChgOper cond{nullptr};

    void SetUp() override
    {
        cond.set_inst_iface(flowtest::makeIface(&frame, nullptr, kCameras));
        cond.set_trigger_list({out(2, 1)});
    }
};

TEST_F(ChgOperFixture, ConstructedToDetectAtOnce)
{
    EXPECT_EQ(cond.get_part_type(), QStringLiteral("FlowPart_Cond_IO_ChgOper"));
    EXPECT_EQ(cond.get_part_cond_type(), CondType_IOTrig);
    EXPECT_EQ(cond.get_ChgIO_Operate(), CondType_None);
    // The first flag is where it departs from the plain IO condition, which starts with it false.
    // The fourth starts false in both, so the NG stop is refused until it is set.
    EXPECT_TRUE(cond.get_cond_flag(0));
    EXPECT_TRUE(cond.get_cond_flag(1));
    EXPECT_FALSE(cond.get_cond_flag(2));
    EXPECT_FALSE(cond.get_cond_flag(3));
}

TEST_F(ChgOperFixture, AcceptsAsAnIoCondition)
{
    FlowUnit_Passport p = startPassport(0, 1);
    EXPECT_TRUE(cond.chkCondSet(p));
    // The same input with the other level: both index and level have to match.
    p.condition.cond_trig_levels = {out(2, 0)};
    EXPECT_FALSE(cond.chkCondSet(p));

    // In the NG stop only when the fourth flag allows it, as the layouts set it.
    const FlowUnit_Passport held = startPassport(2, 1);
    EXPECT_FALSE(cond.chkCondSet(held));
    // The flag permits the NG stop and the list names the run states wanted. With {2} listed, a
    // passport in run state 0, accepted before, is now refused.
    cond.set_cond_flag(3, true);
    cond.set_condwith_runstates({2});
    EXPECT_TRUE(cond.chkCondSet(held));
    EXPECT_FALSE(cond.chkCondSet(startPassport(0, 1)));
}

TEST_F(ChgOperFixture, OperationTypeProducesOnlyWhileHeldAtItsUnit)
{
    // The operation values are 8 for no check, 16 for re-detect and 1 for an IO trigger. A
    // passport is produced when the run state is 2, the run node equals the unit's detect index 1
    // and an operation is set; each of the last four rows breaks one of these.
    struct Case {
        const char* name;
        int operate;
        int runstate;
        int runnode;
        bool produced;
        QString url;
    } cases[] = {
        {"no check while held here", 8, 2, 1, true, "/dide/action/noactionmold"},
        {"re-detect while held here", 16, 2, 1, true, "/dide/action/redetect"},
        {"IO trigger while held here", 1, 2, 1, true, ""},
        {"sampling", 8, 1, 1, false, ""},
        {"detecting", 8, 0, 1, false, ""},
        {"held at another unit", 8, 2, 0, false, ""},
        {"no operation", 0, 2, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cond.set_ChgIO_Operate(c.operate);
        const FlowUnit_Passport p = startPassport(c.runstate, c.runnode);
        cond.onStart(p);
        // This local hides the helper of the same name for the rest of the loop body.
        const QList<FlowUnit_Passport> out = cond.get_out_passports();
        // An assertion rather than an expectation, because first() on an empty list is not
        // allowed.
        ASSERT_EQ(out.size(), c.produced ? 1 : 0);
        if (!c.produced)
            continue;
        const FlowUnit_Passport& q = out.first();
        // The trigger's identifier is kept, so the new cycle can be traced back to the input event
        // that caused it.
        EXPECT_EQ(q.uuid, QStringLiteral("TRIG-9"));
        EXPECT_EQ(q.condition.cond_type, c.operate);
        // The topic follows from the operation; an IO trigger gets none.
        EXPECT_EQ(q.condition.cond_url, c.url);
        EXPECT_EQ(q.condition.cond_action_deviceids, kCameras);
        EXPECT_TRUE(q.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
        EXPECT_TRUE(q.condition.cond_extra_flag1 && q.condition.cond_extra_flag2 && q.condition.cond_extra_flag3);
        // The condition is built anew and not copied from the trigger: the fired levels, set to
        // input 2 in the incoming passport, are gone.
        EXPECT_TRUE(q.condition.cond_trig_levels.isEmpty());
        EXPECT_EQ(q.condition.cond_input_bits, 0);
        EXPECT_EQ(q.condition.cond_detect_index, 1);
        // The cycle it starts is the held unit's own: its pass names it.
        EXPECT_EQ(q.condition.cond_detect_index_abs, 7);
        EXPECT_EQ(q.condition.cond_resultctrl_preindex, -1);
        EXPECT_TRUE(q.condition.cond_resultctrl_result);
        // Only the group state is compared with the incoming passport. The product state below
        // differs from it, as the trigger came with run state 2.
        EXPECT_EQ(q.get_group_state(), p.get_group_state());
        EXPECT_EQ(q.get_product_state().proc_runstate, FlowRunState_Detect);  // a new passport's
        EXPECT_EQ(q.get_unit_state().fus_redetect_interval, 100);
    }
}

// The cycle it starts is the trigger's own: the token the trigger came with
// (an opening's lock placed at its edge) is that cycle's, so that its pass
// takes that lock off. Both the operation types and a given condition.
TEST_F(ChgOperFixture, TheCycleItStartsKeepsTheTriggersToken)
{
    // Used in the second round alone. The re-detect operation is set in both rounds, and the given
    // condition takes precedence over it.
    FlowWork_Condition special;
    special.cond_type = CondType_IOTrig;
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "a given start condition" : "re-detect");
        FlowPart_Cond_IO_ChgOper c{nullptr};
        c.set_inst_iface(flowtest::makeIface(&frame, nullptr, kCameras));
        c.set_trigger_list({out(2, 1)});
        c.set_ChgIO_Operate(CondType_ReDetect);
        if (given)
            c.set_ChgIO_SpecOperate(special);
        // Held at its own unit, since the re-detect round would otherwise produce nothing to look
        // at.
        FlowUnit_Passport p = startPassport(2, 1);
        // An arbitrary non-default token, so that finding it in the product shows it was copied
        // and not newly drawn.
        p.cycle_token = 4711;
        c.onStart(p);
        const QList<FlowUnit_Passport> produced = c.get_out_passports();
        ASSERT_EQ(produced.size(), 1);
        EXPECT_EQ(produced.first().cycle_token, 4711u);
    }
}

TEST_F(ChgOperFixture, EachStartReplacesWhatTheLastOneProduced)
{
    // The first two starts would leave two passports if they were collected. The third does not
    // qualify and must leave none, or a reader would pick up the cycle of an earlier start again.
    cond.set_ChgIO_Operate(CondType_NoCheck);
    cond.onStart(startPassport(2, 1));
    cond.onStart(startPassport(2, 1));
    EXPECT_EQ(cond.get_out_passports().size(), 1);
    cond.onStart(startPassport(0, 1));
    EXPECT_TRUE(cond.get_out_passports().isEmpty());
}

TEST_F(ChgOperFixture, SpecialConditionIsHandedOnWhateverTheGroupState)
{
    FlowWork_Condition special;
    special.cond_type = CondType_IOTrig;
    special.cond_url = QStringLiteral("/dide/action/io_catch");
    special.cond_trig_levels = {out(6, 1)};
    special.cond_detect_index = 3;
    // An operation is set as well, to show that the given condition goes first. Setting that
    // condition twice replaces it and does not queue a second one.
    cond.set_ChgIO_Operate(CondType_NoCheck);
    cond.set_ChgIO_SpecOperate(special);
    cond.set_ChgIO_SpecOperate(special);
    EXPECT_EQ(cond.get_ChgIO_SpecOperate().size(), 1);

    // Run state 0 and run node 5 would fail both tests that an operation type has to pass, yet a
    // passport is produced.
    const FlowUnit_Passport p = startPassport(0, 5);
    cond.onStart(p);
    const QList<FlowUnit_Passport> out = cond.get_out_passports();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].uuid, QStringLiteral("TRIG-9"));
    EXPECT_EQ(out[0].condition.cond_url, special.cond_url);
    EXPECT_EQ(out[0].condition.cond_trig_levels, special.cond_trig_levels);
    // The given condition is handed on as it stands: its index 3 is kept and not replaced by the
    // trigger's 1.
    EXPECT_EQ(out[0].condition.cond_detect_index, 3);
    EXPECT_EQ(out[0].get_group_state(), p.get_group_state());
}

TEST_F(ChgOperFixture, SetsNoOutputsAndIgnoresItsEnableFlag)
{
    // Without a delay an output would be recorded during the start, so an empty record means it
    // was not set. The plain IO condition does fire its outputs and does obey the flag, so the two
    // are not interchangeable here.
    cond.add_action_iooutput({4}, IOState_Rel_Active, 0, 0);
    cond.set_enable(false);
    cond.set_ChgIO_Operate(CondType_ReDetect);
    cond.onStart(startPassport(2, 1));
    EXPECT_TRUE(frame.sent.isEmpty());
    EXPECT_EQ(cond.get_out_passports().size(), 1);
}

TEST(FlowPartCondIoChgOper, WithoutCameraListTheCycleNamesNoCamera)
{
    // No interface is set on this part. The missing camera list leaves the device list empty but
    // does not keep the cycle from being produced.
    FlowPart_Cond_IO_ChgOper cond(nullptr);
    cond.set_ChgIO_Operate(CondType_NoCheck);
    cond.onStart(startPassport(2, 1));
    ASSERT_EQ(cond.get_out_passports().size(), 1);
    EXPECT_TRUE(cond.get_out_passports()[0].condition.cond_action_deviceids.isEmpty());
}

TEST_F(ChgOperFixture, Json)
{
    // Each row is written and read back. Just the names of no-check and re-detect come from the
    // operation type; type 1 without a given condition writes no key and so loads as 0. A given IO
    // trigger overrides operation 8 in the JSON and comes back as operation 1, not as a given
    // condition.
    struct Case {
        const char* name;
        int operate;
        bool special;
        QString act;  // empty: no key
        bool parambox;
        int loadedOperate;
    } cases[] = {
        {"no check", 8, false, "FU_NoCheck", false, 8},
        {"re-detect", 16, false, "FU_ReDetect", false, 16},
        {"none", 0, false, "", false, 0},
        {"IO type without special", 1, false, "", false, 0},
        {"special IO trigger", 8, true, "FU_IOTrig", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowPart_Cond_IO_ChgOper part(nullptr);
        part.set_trigger_list({out(2, 1)});
        // Set so that the check on the missing input_with key means something; the plain IO
        // condition does write it.
        part.set_condwith_ioinput_state({out(0, 1)});
        part.set_ChgIO_Operate(c.operate);
        if (c.special) {
            FlowWork_Condition special;
            // This condition has no trigger levels of its own, so the pair expected in the
            // parameter box below comes from the part's trigger list.
            special.cond_type = CondType_IOTrig;
            part.set_ChgIO_SpecOperate(special);
        }
        const QJsonObject o = part.Serialize_2_Json();
        EXPECT_EQ(o.value("type").toString(), QStringLiteral("FlowPart_Cond_IO_ChgOper"));
        EXPECT_EQ(o.value("input").toArray(), (QJsonArray{QJsonArray{2, 1}}));
        EXPECT_FALSE(o.contains("input_with"));
        EXPECT_EQ(o.value("act_cond_type").toString(), c.act);
        EXPECT_EQ(o.contains("act_cond_type"), !c.act.isEmpty());
        EXPECT_EQ(o.contains("act_cond_parambox"), c.parambox);
        if (c.parambox) {
            EXPECT_EQ(o.value("act_cond_parambox").toObject().value("do_io_trigs").toArray(),
                      (QJsonArray{QJsonArray{2, 1}}));
        }

        FlowPart_Cond_IO_ChgOper loaded(nullptr);
        loaded.Structure_FromJson(o);
        EXPECT_EQ(loaded.get_ChgIO_Operate(), c.loadedOperate);
        EXPECT_TRUE(loaded.get_ChgIO_SpecOperate().isEmpty());
        EXPECT_EQ(loaded.get_trigger_list(), (QList<IO_IndexLevel>{out(2, 1)}));
    }
}

TEST(FlowPartCondIoChgOper, LoadedSpecialBehavesAsTheIoOperationType)
{
    FlowPart_Cond_IO_ChgOper loaded(nullptr);
    // FU_IOTrig is loaded as an operation type, so it is bound to the held state: the start in run
    // state 0 gives nothing and the one in run state 2 does, where a given condition would have
    // produced both times.
    loaded.Structure_FromJson(QJsonObject{{"act_cond_type", "FU_IOTrig"}, {"input", QJsonArray{QJsonArray{2, 1}}}});
    loaded.onStart(startPassport(0, 1));
    EXPECT_TRUE(loaded.get_out_passports().isEmpty());
    loaded.onStart(startPassport(2, 1));
    ASSERT_EQ(loaded.get_out_passports().size(), 1);
    EXPECT_EQ(loaded.get_out_passports()[0].condition.cond_type, CondType_IOTrig);
    EXPECT_TRUE(loaded.get_out_passports()[0].condition.cond_url.isEmpty());
}

TEST(FlowPartCondIoChgOper, OperationNamesAreCaseSensitive)
{
    FlowPart_Cond_IO_ChgOper part(nullptr);
    // Starts from an operation other than the default, so an unknown name that reset the value
    // would be noticed.
    part.set_ChgIO_Operate(CondType_ReDetect);
    part.Structure_FromJson(QJsonObject{{"act_cond_type", "fu_nocheck"}});
    EXPECT_EQ(part.get_ChgIO_Operate(), CondType_ReDetect);
    // A number is not taken as the operation either, even where it equals the value of a valid
    // type.
    part.Structure_FromJson(QJsonObject{{"act_cond_type", 8}});
    EXPECT_EQ(part.get_ChgIO_Operate(), CondType_ReDetect);
}

}  // namespace
