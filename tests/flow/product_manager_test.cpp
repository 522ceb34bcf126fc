// The flow manager: passports from IO triggers and operator actions, the
// queue and its traverse (one passport per run, dropped while a unit works),
// the round-robin offer to the groups, the next group, absolute unit
// indexes, the display record, and the run-state description read from any
// thread.
#include "flow/flowgroup_standard.h"
#include "flow/flowunit_base.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/product_manager.h"
#include "flowbasetestbench.h"
#include "foundation/qstring_tl.h"
#include "support/testproductinterface.h"
#include "tests/io/iotestbench.h"
#include "support/casenames.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace flowbase;
using testsupport::TestProductInterface;

namespace {

// Stub unit whose overrides do nothing or return defaults, so manager tests can count and index
// units without any detection running. The relative position goes straight into detect_index;
// remainMs is the one value that a test can vary.
class PlainUnit : public FlowUnit_Base {
public:
    PlainUnit(QObject* parent, int rel) : FlowUnit_Base(parent) { detect_index = rel; }
    int remainMs = 0;
    CVariant<FlowUnit_Passport> chkPassport(FlowUnit_Passport) override { return {}; }
    void clear_frames() override {}
    void clear_historystorage() override {}
    void slot_OnStart_UnitWork(FlowUnit_Passport) override {}
    FlowWork_Receipt get_UnitReceipt() override
    {
        // Only the remaining time is filled in; the other receipt fields keep their defaults. A
        // remainMs of 2500 is what ends up as "2.5" in the description test.
        FlowWork_Receipt r;
        r.rcpt_remain_ms = remainMs;
        return r;
    }
};

// A group that records what it is offered and whose answer a test sets.
class FakeGroup : public FlowBox_Group {
public:
    // The order list belongs to the bench and is shared by its groups, so it shows the sequence of
    // offers across groups, which the per-group offers list cannot. It must outlive the group.
    FakeGroup(QObject* parent, QList<int>* order) : FlowBox_Group(parent), offerOrder(order) {}
    bool accepts = false;
    QList<FlowUnit_Passport> offers;
    int remainInits = 0;
    int runStateInits = 0;

    // The offer is recorded before the answer is given, so a refusing group leaves a trace too.
    // Tests rely on this to see who was asked and not only who accepted.
    bool onStart(FlowUnit_Passport passport) override
    {
        offers << passport;
        offerOrder->append(get_group_index());
        return accepts;
    }
    // Counts the call and still runs the base version, so the group's real reset takes place as
    // well.
    void init_remain_detects() override
    {
        ++remainInits;
        FlowBox_Group::init_remain_detects();
    }
    void init_Fgs_RunState() override
    {
        ++runStateInits;
        FlowBox_Group::init_Fgs_RunState();
    }
    QJsonObject get_FlowSerialize() override { return {}; }
    void slot_Group_DoUnitWorkFinish(FlowUnit_Passport) override {}
    // The signal makes the manager read its groups again, so get_running_node already gives the
    // new value when this returns. An abs of -1 means that no unit works.
    void setWorking(int abs)
    {
        fgs_state.fgs_working_unitindex_abs = abs;
        emit sig_Update_PM_State();
    }
    // Sends no signal, unlike setWorking. A test that reads the manager's run state directly has
    // to follow this with something that makes the manager look, such as setWorking on one of its
    // groups.
    void setRunstate(int state) { fgs_state.fgs_runstate = state; }

private:
    QList<int>* offerOrder;
};

// A standard group whose run state a test forces and which records the
// threads its description is asked on.
class ProbeGroup : public FlowGroup_Standard {
public:
    using FlowGroup_Standard::FlowGroup_Standard;
    // Replaces just the run state in the description; the rest comes from the real
    // FlowGroup_Standard.
    int forcedRunstate = FlowRunState_Detect;
    QList<QThread*> askedOn;  // written from whichever thread asks
    QMutex askedLock;

    FlowGroup_State get_RunDescribe() override
    {
        {
            // The lock covers only the append and is released before the base description is
            // computed, so it is not held during that call.
            QMutexLocker guard(&askedLock);
            askedOn << QThread::currentThread();
        }
        FlowGroup_State s = FlowGroup_Standard::get_RunDescribe();
        s.fgs_runstate = forcedRunstate;
        return s;
    }
    QList<QThread*> threads()
    {
        // Returns a copy taken under the lock, so the caller can loop over it without holding the
        // lock.
        QMutexLocker guard(&askedLock);
        return askedOn;
    }
};

struct ManagerBench {
    iotest::CameraSetup camera;  // main camera CAMSELF with sub camera CAMSUB1, running, links up
    OutputRecorder frame;
    TestProductInterface product;
    // Held by pointer so that the destructor can end the manager at a chosen moment instead of
    // leaving it to the order of the members.
    std::unique_ptr<Product_Manager> manager = std::make_unique<Product_Manager>();
    QList<int> offerOrder;

    ManagerBench()
    {
        // Both interfaces are set before any group exists, because getFlowInstIface hands them on
        // to the groups that addProbe builds.
        manager->setProductInterface(&product);
        manager->setFrameIO(&frame);
    }
    ~ManagerBench()
    {
        // The manager and its groups must go first. offerOrder is declared after the manager and
        // would otherwise be destroyed before it, leaving the groups with a pointer to a dead
        // list. Deferred deletes then run while the product and the frame still exist.
        manager.reset();
        runDeferredDeletes();
    }

    // A group at the end of the list, wired to the manager, with `units` units.
    FakeGroup* addGroup(bool accepts = false, int units = 0, bool enabled = true)
    {
        auto* g = new FakeGroup(manager.get(), &offerOrder);
        // The size is read before the append, so the index equals the list position: the first
        // group gets 0, the second 1. Doing this after the append would give every group an index
        // one too high.
        g->set_group_index(manager->flowGroups().size());
        g->set_enable(enabled);
        g->accepts = accepts;
        for (int i = 0; i < units; ++i)
            g->append_FlowUnit(new PlainUnit(g, i));
        manager->flowGroups().append(g);
        manager->connect_Group(g);
        return g;
    }
    // Adds a standard group whose id is its only entry in fgs_units_indexabs. A test reads that
    // field of a returned description to tell which group it came from. The one unit carries
    // remainMs for the remaining time.
    ProbeGroup* addProbe(int id, int remainMs = 0)
    {
        auto* g = new ProbeGroup(manager.get());
        g->inst_iface = manager->getFlowInstIface();
        g->set_group_index(manager->flowGroups().size());
        g->set_subunit_indexabs({id});
        auto* u = new PlainUnit(g, 0);
        u->remainMs = remainMs;
        g->append_FlowUnit(u);
        g->init_Fgs_RunState();
        manager->flowGroups().append(g);
        manager->connect_Group(g);
        return g;
    }
    // The type can be changed but the url stays that of a redetect, so a test that passes
    // CondType_NoCheck gets a condition whose url and type differ.
    FlowUnit_Passport operatorPassport(int type = CondType_ReDetect, const QString& uuid = QStringLiteral("OP"))
    {
        FlowWork_Condition c;
        c.cond_type = type;
        c.cond_url = QStringLiteral("/dide/action/redetect");
        return FlowUnit_Passport(uuid, c);
    }
};

TEST(ProductManager, IoTriggerBecomesOneQueuedPassport)
{
    ManagerBench b;
    b.camera.setRunning(false);  // keeps the passport in the queue
    // Bits 0 and 3 are set although the trigger below reports input 0 as low. The expected 0b1001
    // therefore has to come from the working info; the trigger levels alone would give 0b1000.
    b.camera.mgr->update_working_info([](ZRC_WorkInfos& w) { w.input_bits = 0b1001; });

    // Input 3 is given before input 0, while the condition is expected to list 0 and then 3, so
    // this also checks the ordering by index.
    b.manager->slot_OnWork_IOTrig({{3, ElectricLevel_High}, {0, ElectricLevel_Low}});

    const QList<FlowUnit_Passport> queue = b.manager->get_queue();
    ASSERT_EQ(queue.size(), 1);
    const FlowWork_Condition& c = queue.first().condition;
    EXPECT_EQ(c.cond_type, CondType_IOTrig);
    EXPECT_EQ(c.cond_url, QStringLiteral("/dide/action/io_catch"));
    EXPECT_EQ(c.cond_action_deviceids, (QStringList{iotest::kSub, iotest::kSelf}));
    EXPECT_EQ(c.cond_input_bits, 0b1001);
    EXPECT_EQ(c.cond_trig_levels, (QList<IO_IndexLevel>{lv(0, 0), lv(3, 1)}));
    EXPECT_FALSE(queue.first().uuid.isEmpty());
}

class ModuleStateGate : public ::testing::TestWithParam<int> {};

TEST_P(ModuleStateGate, PassportsAreTakenOnlyWithBothLinksUp)
{
    ManagerBench b;
    // With work stopped an accepted passport stays in the queue, so the queue size tells accepted
    // from refused. With work running it would be offered at once and leave the queue.
    b.camera.setRunning(false);
    b.camera.setModuleState(GetParam());
    LogLines log;
    b.manager->slot_OnWork(b.operatorPassport());
    b.manager->slot_OnWork_IOTrig({{0, ElectricLevel_High}});
    // Only 3, with both link bits set, lets passports in. Two are sent, one by the operator and
    // one by IO, so either both are queued or both are logged as dropped.
    const bool taken = GetParam() == 3;
    EXPECT_EQ(b.manager->get_queue().size(), taken ? 2 : 0);
    EXPECT_EQ(log.count(QStringLiteral("dropped: IO module or camera link not connected")), taken ? 0 : 2);
    // A cycle cut short by a lost link has no verdict: the log files say why.
    EXPECT_EQ(log.reachesLogFiles(QStringLiteral("dropped: IO module or camera link not connected")), !taken);
}

// The links of each state (bit 0 the IO module, bit 1 the camera links).
std::string linkStateName(const ::testing::TestParamInfo<int>& info)
{
    // Indexed directly by the parameter, so the suite's values have to stay within 0 to 3.
    const char* const names[] = {"NoLinkUp", "IoModuleOnly", "CameraLinksOnly", "BothUp"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(States, ModuleStateGate, ::testing::Values(0, 1, 2, 3), linkStateName);

TEST(ProductManager, StoppedWorkKeepsPassportsQueuedButStampsTheMainLoop)
{
    ManagerBench b;
    // The group would accept, so a passport still queued at the end was held back by the stopped
    // work and not by a refusal.
    b.addGroup(true);
    b.camera.setRunning(false);
    b.manager->slot_OnWork(b.operatorPassport());
    // Zeroed so that any stamp made by the traverse shows up as a value other than 0.
    b.camera.mgr->set_mainloop_tick(0);
    b.manager->slot_Traverse();
    EXPECT_NE(b.camera.mgr->mainloop_tick(), 0);
    EXPECT_EQ(b.manager->get_queue().size(), 1);
    EXPECT_TRUE(b.offerOrder.isEmpty());
}

// What came while work was stopped is not run at the start as if it came
// then: dropped, and said in the log files.
TEST(ProductManager, PassportsThatCameWhileWorkWasStoppedAreDroppedAtTheStart)
{
    ManagerBench b;
    FakeGroup* g = b.addGroup(true);
    b.camera.setRunning(false);
    b.manager->slot_OnWork(b.operatorPassport(CondType_NoCheck, QStringLiteral("P1")));
    b.manager->slot_OnWork_IOTrig({{0, ElectricLevel_High}});
    ASSERT_EQ(b.manager->get_queue().size(), 2);

    LogLines log;
    b.camera.setRunning(true);
    // The start itself empties the queue, which StartResetsEveryGroupStopEmptiesTheQueue checks
    // without a traverse. The traverse that follows shows that nothing is left to reach the
    // accepting group.
    b.manager->setStartOrStop(true);
    b.manager->slot_Traverse();
    EXPECT_TRUE(b.manager->get_queue().isEmpty());
    EXPECT_TRUE(g->offers.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("dropped: it came while work was stopped")), 2);
    // The log line joins the uuid, the wording for the condition type and the reason, so a single
    // dropped passport can be traced in the log files.
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("P1 不检测此模 dropped: it came while work was stopped")))
        << log.messages().join('\n').toStdString();

    // Once work runs, a passport is offered as it comes.
    b.manager->slot_OnWork(b.operatorPassport(CondType_ReDetect, QStringLiteral("P2")));
    // There was no slot_Traverse in between: slot_OnWork offers the passport by itself while work
    // runs.
    ASSERT_EQ(g->offers.size(), 1);
    EXPECT_EQ(g->offers.first().uuid, QStringLiteral("P2"));
}

TEST(ProductManager, OnePassportPerTraverse)
{
    ManagerBench b;
    FakeGroup* g = b.addGroup(true);
    // Work is stopped while the three passports come in; otherwise slot_OnWork would offer each at
    // once and no queue would build up.
    b.camera.setRunning(false);
    for (const char* id : {"P1", "P2", "P3"})
        b.manager->slot_OnWork(b.operatorPassport(CondType_ReDetect, QString::fromLatin1(id)));
    // Only the running flag is switched. Going through setStartOrStop(true) would empty the queue
    // and leave nothing to traverse.
    b.camera.setRunning(true);

    b.manager->slot_Traverse();
    // The oldest goes first: P1 is offered and two remain, then the second traverse offers P2 and
    // one remains.
    ASSERT_EQ(g->offers.size(), 1);
    EXPECT_EQ(g->offers.first().uuid, QStringLiteral("P1"));
    EXPECT_EQ(b.manager->get_queue().size(), 2);
    b.manager->slot_Traverse();
    EXPECT_EQ(g->offers.last().uuid, QStringLiteral("P2"));
    EXPECT_EQ(b.manager->get_queue().size(), 1);
}

TEST(ProductManager, QueueIsDroppedWhileAUnitWorks)
{
    ManagerBench b;
    FakeGroup* g = b.addGroup(true, 1);
    b.camera.setRunning(false);
    b.manager->slot_OnWork(b.operatorPassport(CondType_ReDetect, QStringLiteral("P1")));
    b.manager->slot_OnWork_IOTrig({{0, ElectricLevel_High}});
    // Set after the passports are queued and before work runs, so the traverse meets a filled
    // queue and a busy unit together. The group has one unit, yet 4 is taken as it stands: the
    // manager reports the number that the group gives.
    g->setWorking(4);
    ASSERT_EQ(b.manager->get_running_node(), 4);
    b.camera.setRunning(true);

    LogLines log;
    b.manager->slot_Traverse();
    EXPECT_TRUE(b.manager->get_queue().isEmpty());
    EXPECT_TRUE(g->offers.isEmpty());
    // Both passports go in one traverse, unlike an offer, which takes one passport per run.
    EXPECT_EQ(log.count(QStringLiteral("dropped: unit 4 is working")), 2);

    g->setWorking(-1);
    b.manager->slot_OnWork(b.operatorPassport(CondType_ReDetect, QStringLiteral("P2")));
    ASSERT_EQ(g->offers.size(), 1) << "a new passport is offered at once when no unit works";
    EXPECT_EQ(g->offers.first().uuid, QStringLiteral("P2"));
}

// One offer among three groups. accepters holds the positions that say yes, and newCurrent equals
// current when nobody does.
struct OfferCase {
    const char* name;
    int current;
    QList<int> accepters;
    int runState;
    QList<int> order;  // positions offered, in order
    int newCurrent;
    friend void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }
};

class OfferOrder : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferOrder, RoundRobinFromTheCurrentGroup)
{
    const OfferCase& c = GetParam();
    ManagerBench b;
    QList<FakeGroup*> groups;
    for (int i = 0; i < 3; ++i)
        groups << b.addGroup(c.accepters.contains(i));
    b.manager->set_current_group(c.current);
    // No signal follows, so the run state expected in the passport below shows that the manager
    // reads the groups again while it handles the passport.
    groups[0]->setRunstate(c.runState);  // the manager takes its run state from the groups

    LogLines log;
    b.manager->slot_OnWork(b.operatorPassport());

    // Asking stops at the first yes. In FirstAccepterWins, with 0 current and 1 and 2 willing, 0
    // refuses, 1 takes it and 2 is not asked, so the order is 0, 1.
    EXPECT_EQ(b.offerOrder, c.order);
    EXPECT_EQ(b.manager->get_current_group(), c.newCurrent);
    for (FakeGroup* g : groups) {
        for (const FlowUnit_Passport& p : g->offers) {
            // The passport carries the current group as it was before the offer, unadjusted: -1 or
            // 7 stays in the passport even though asking then starts at position 0.
            EXPECT_EQ(p.get_product_state().proc_group_index, c.current);
            EXPECT_EQ(p.get_product_state().proc_runstate, c.runState);
            EXPECT_EQ(p.get_product_state().proc_running_node, -1);
        }
    }
    if (c.accepters.isEmpty()) {
        EXPECT_EQ(log.count(QStringLiteral("dropped: no group took it")), 1);
        return;
    }
    // In detect, every group but the accepter starts its remain list afresh.
    for (int i = 0; i < groups.size(); ++i) {
        // Groups that were not offered the passport are reset too. In FirstAccepterWins group 1
        // accepts, so groups 0 and 2 each count one reset; in an NG stop the count stays 0 for all
        // three.
        const bool reset = c.runState == FlowRunState_Detect && i != c.newCurrent;
        EXPECT_EQ(groups[i]->remainInits, reset ? 1 : 0) << "group " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfferOrder,
    ::testing::Values(OfferCase{"FromOneToTwo", 1, {2}, FlowRunState_Detect, {1, 2}, 2},
                      OfferCase{"WrapsToZero", 2, {0}, FlowRunState_Detect, {2, 0}, 0},
                      OfferCase{"FirstAccepterWins", 0, {1, 2}, FlowRunState_Detect, {0, 1}, 1},
                      OfferCase{"InNgStopNoResets", 1, {1}, FlowRunState_NGStop, {1}, 1},
                      OfferCase{"NoCurrentGroupStartsAtZero", -1, {1}, FlowRunState_Detect, {0, 1}, 1},
                      OfferCase{"CurrentPastTheListStartsAtZero", 7, {2}, FlowRunState_Detect, {0, 1, 2}, 2},
                      OfferCase{"NobodyTakesIt", 1, {}, FlowRunState_Detect, {1, 2, 0}, 1}),
    testsupport::CaseName());

TEST(ProductManager, WithoutGroupsAPassportIsDroppedWithItsReason)
{
    ManagerBench b;
    LogLines log;
    // The bench starts with work running, so the passport is handled within this call, and an
    // empty group list ends in the same reason as a refusal by every group.
    b.manager->slot_OnWork(b.operatorPassport());
    EXPECT_TRUE(b.manager->get_queue().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("dropped: no group took it")), 1);
}

struct NextCase {
    const char* name;
    QList<bool> enabled;
    int current;
    int next;
    friend void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }
};

class NextGroupNode : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextGroupNode, NextEnabledListPosition)
{
    const NextCase& c = GetParam();
    ManagerBench b;
    for (bool e : c.enabled)
        b.addGroup(false, 0, e);
    // The guard is needed for the case without groups, where at(1) would be out of range.
    if (c.enabled.size() > 1)
        b.manager->flowGroups().at(1)->set_group_index(5);  // positions count, not the group's own index
    EXPECT_EQ(b.manager->get_next_groupnode(c.current), c.next);
}

// The search starts after current and may come full circle: from 2 of three enabled groups it
// gives 0, and a lone enabled group finds itself. -1 is a valid start meaning before the first,
// while -2 gives -1 even with enabled groups.
INSTANTIATE_TEST_SUITE_P(Cases, NextGroupNode,
                         ::testing::Values(NextCase{"FirstEnabled", {false, true}, -1, 1},
                                           NextCase{"OnlyItself", {false, true}, 1, 1},
                                           NextCase{"Wraps", {true, true, true}, 2, 0},
                                           NextCase{"SkipsDisabled", {true, false, true}, 0, 2},
                                           NextCase{"NoneEnabled", {false, false}, 0, -1},
                                           NextCase{"NoneEnabledFromMinusOne", {false, false}, -1, -1},
                                           NextCase{"BelowMinusOne", {true, true}, -2, -1},
                                           NextCase{"NoGroups", {}, -1, -1}),
                         testsupport::CaseName());

TEST(ProductManager, PeriodEndMovesTheCurrentGroup)
{
    ManagerBench b;
    FakeGroup* g0 = b.addGroup();
    b.addGroup();
    b.manager->set_current_group(0);
    // Emitted by hand in place of a real period; the connection made by connect_Group carries it
    // to the manager, which goes from position 0 to 1.
    emit g0->sig_GroupPeriod_Finish();
    EXPECT_EQ(b.manager->get_current_group(), 1);
}

struct IndexCase {
    const char* name;
    int group;
    int unit;
    int abs;  // get_UiAbs_From_UiRel(group, unit)
    friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }
};

class AbsoluteIndexes : public ::testing::TestWithParam<IndexCase> {};

TEST_P(AbsoluteIndexes, UnitCountsTwoAndThree)
{
    const IndexCase& c = GetParam();
    ManagerBench b;
    b.addGroup(false, 2);
    b.addGroup(false, 3);
    // An absolute index is the unit count of the earlier groups plus the relative index: group 1,
    // unit 2 gives 2 + 2 = 4. Unit 2 of group 0 gives -1 and does not spill over into the first
    // unit of group 1.
    EXPECT_EQ(b.manager->get_UiAbs_From_UiRel(c.group, c.unit), c.abs);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsoluteIndexes,
                         ::testing::Values(IndexCase{"FirstOfSecond", 1, 0, 2}, IndexCase{"LastOfSecond", 1, 2, 4},
                                           IndexCase{"FirstOfFirst", 0, 0, 0}, IndexCase{"UnitPastGroup", 0, 2, -1},
                                           IndexCase{"NegativeUnit", 1, -1, -1},
                                           IndexCase{"GroupPastList", 2, 0, -1},
                                           IndexCase{"NegativeGroup", -1, 0, -1}),
                         testsupport::CaseName());

TEST(ProductManager, GroupAndUnitOfAnAbsoluteIndex)
{
    ManagerBench b;
    // Asked before any group is added: the count is 0 and even index 0 belongs to no group.
    EXPECT_EQ(b.manager->get_UAbs_Count(), 0);
    EXPECT_EQ(b.manager->get_Gi_From_UiAbs(0), -1);
    FakeGroup* g0 = b.addGroup(false, 2);
    FakeGroup* g1 = b.addGroup(false, 3);
    EXPECT_EQ(b.manager->get_UAbs_Count(), 5);
    // The pairs sit on the borders of two groups with 2 and 3 units: 1 is the last of group 0, 2
    // the first of group 1, 4 the last of all, and 5, equal to the count, is already outside.
    const QList<std::pair<int, int>> groupOf{{-1, -1}, {0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, -1}};
    for (const auto& [abs, group] : groupOf)
        EXPECT_EQ(b.manager->get_Gi_From_UiAbs(abs), group) << abs;
    EXPECT_EQ(b.manager->get_UnitObj_ByUiAbs(1), g0->get_unit_list().at(1));
    EXPECT_EQ(b.manager->get_UnitObj_ByUiAbs(4), g1->get_unit_list().at(2));
    EXPECT_EQ(b.manager->get_UnitObj_ByUiAbs(5), nullptr);
    EXPECT_EQ(b.manager->get_UnitObj_ByUiAbs(-1), nullptr);
}

class DisplayKeep : public ::testing::TestWithParam<int> {};

std::string runStateName(const ::testing::TestParamInfo<int>& info)
{
    // Indexed by the run state's number, so the order has to follow the values: detect 0, sampling
    // 1, NG stop 2.
    const char* const names[] = {"Detect", "Sampling", "NGStop"};
    return names[info.param];
}

TEST_P(DisplayKeep, TheRecordStaysOnlyInAnNgStop)
{
    ManagerBench b;
    FakeGroup* g = b.addGroup();
    FlowWork_DisplayArea area;
    area.area_text = QStringLiteral("X");
    emit g->sig_Update_StashDisplay(area);
    // Makes sure there is a record to lose; without it the detect and sampling cases would pass
    // even if the display had never been stored.
    ASSERT_TRUE(b.manager->get_display().hasValue());
    b.manager->set_run_state(GetParam());
    // The timeout slot is called directly, so the test does not wait for a timer.
    b.manager->slot_DisplayTimeout();
    EXPECT_EQ(b.manager->get_display().hasValue(), GetParam() == FlowRunState_NGStop);
}

INSTANTIATE_TEST_SUITE_P(RunStates, DisplayKeep,
                         ::testing::Values(FlowRunState_Detect, FlowRunState_Sampling, FlowRunState_NGStop),
                         runStateName);

TEST(ProductManager, RunStateIsTheFirstSamplingOrStoppedGroup)
{
    ManagerBench b;
    FakeGroup* g0 = b.addGroup();
    FakeGroup* g1 = b.addGroup();
    FakeGroup* g2 = b.addGroup();
    g1->setRunstate(FlowRunState_NGStop);
    g2->setRunstate(FlowRunState_Sampling);
    // The two setRunstate calls were silent; this signal, from a group with nothing to report,
    // makes the manager read all of them again. Position 1 is stopped and position 2 samples, and
    // the stop is reported.
    g0->setWorking(-1);
    EXPECT_EQ(b.manager->get_run_state(), FlowRunState_NGStop);
    g1->setRunstate(FlowRunState_Detect);
    g2->setWorking(3);
    EXPECT_EQ(b.manager->get_run_state(), FlowRunState_Sampling);
    EXPECT_EQ(b.manager->get_running_node(), 3);
}

TEST(ProductManager, StartResetsEveryGroupStopEmptiesTheQueue)
{
    ManagerBench b;
    FakeGroup* g0 = b.addGroup();
    FakeGroup* g1 = b.addGroup();
    b.camera.setRunning(false);
    b.manager->slot_OnWork(b.operatorPassport());
    b.manager->setStartOrStop(true);
    // Exactly one, because addGroup, unlike addProbe, does not initialise the run state itself.
    EXPECT_EQ(g0->runStateInits, 1);
    EXPECT_EQ(g1->runStateInits, 1);
    // What came while work was stopped does not outlive the start.
    EXPECT_TRUE(b.manager->get_queue().isEmpty());
    // The camera's running flag is still false after the start, so this passport stays queued and
    // gives the stop something to empty.
    b.manager->slot_OnWork(b.operatorPassport());
    ASSERT_EQ(b.manager->get_queue().size(), 1);
    b.manager->setStartOrStop(false);
    EXPECT_TRUE(b.manager->get_queue().isEmpty());
}

TEST(ProductManager, InstanceRecordForNewGroups)
{
    ManagerBench b;
    g_Language = QStringLiteral("en-US");
    const FlowInstIface iface = b.manager->getFlowInstIface();
    // Changed before the record is checked: the record must keep the language in force when it was
    // made, en-US, and not follow the global. The global also outlives this test.
    g_Language = QStringLiteral("zh-CN");
    EXPECT_EQ(iface.device_id, iotest::kSelf);
    EXPECT_EQ(iface.language, QStringLiteral("en-US"));
    EXPECT_EQ(iface.product_iface.data(), &b.product);
    EXPECT_EQ(iface.frame_io.data(), &b.frame);
    EXPECT_EQ(iface.getCamDevices().getAllCamsIDs(), (QStringList{iotest::kSelf, iotest::kSub}));
}

TEST(ProductManager, QuickCheckOfAManualPassportAsksTheStandardUnits)
{
    ManagerBench b;
    b.addGroup(true, 2);  // plain units are not asked
    // The two plain units take absolute indexes 0 and 1, so the standard units, one per group, get
    // 2 and 3.
    for (int abs = 2; abs < 4; ++abs) {
        auto* group = new FlowGroup_Standard(b.manager.get());
        group->inst_iface = b.manager->getFlowInstIface();
        auto* unit = new FlowUnit_Standard_Detect(group);
        group->append_FlowUnit(unit);
        unit->set_detect_index(0);
        unit->set_detect_index_abs(abs);
        unit->set_cond_sortindex(0, abs);
        b.manager->flowGroups().append(group);
    }
    // Units 3 and 2 answer with their own index. 0 is a plain unit and 7 lies past the last one,
    // so both give -1.
    const QList<std::pair<int, int>> answers{{3, 3}, {2, 2}, {0, -1}, {7, -1}};
    for (const auto& [aimed, answer] : answers) {
        FlowWork_Condition c;
        c.cond_type = CondType_ManualTrig;
        c.cond_url = QStringLiteral("/dide/action/manual_catch");
        c.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = true;
        c.cond_detect_index_abs = aimed;
        EXPECT_EQ(b.manager->get_QuickChk_ManualTrig(FlowUnit_Passport(QStringLiteral("M"), c)), answer) << aimed;
    }
    EXPECT_TRUE(b.offerOrder.isEmpty()) << "a quick check starts nothing";
}

struct ChoiceCase {
    const char* name;
    QList<int> runstates;  // per group
    int current;
    int chosen;  // group id reported (fgs_units_indexabs), -1: a default state
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class DescribeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DescribeChoice, StoppedThenSamplingThenCurrentGroup)
{
    const ChoiceCase& c = GetParam();
    ManagerBench b;
    // The group at position i gets id 10 + i, so a chosen value of 11 means position 1.
    for (int i = 0; i < c.runstates.size(); ++i)
        b.addProbe(10 + i)->forcedRunstate = c.runstates.at(i);
    // The current group decides only when no group is stopped or sampling. SamplingNext has 2 as
    // current, yet the sampling group at position 1 is reported.
    b.manager->set_current_group(c.current);
    const FlowGroup_State s = b.manager->get_RunDescribe();
    if (c.chosen < 0) {
        EXPECT_EQ(s, FlowGroup_State());
    } else {
        EXPECT_EQ(s.fgs_units_indexabs, QList<int>{c.chosen});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeChoice,
    ::testing::Values(ChoiceCase{"NgStopFirst", {1, 2, 0}, 2, 11}, ChoiceCase{"SamplingNext", {0, 1, 0}, 2, 11},
                      ChoiceCase{"CurrentGroup", {0, 0, 0}, 2, 12},
                      ChoiceCase{"FirstNgStopOfTwo", {2, 2}, 0, 10},
                      ChoiceCase{"NoCurrentGroup", {0, 0}, -1, -1}),
    testsupport::CaseName());

TEST(ProductManager, DescriptionTakesTheDisplayRecordAndTheRemainingTime)
{
    ManagerBench b;
    b.addProbe(10, 2500);
    b.manager->set_current_group(0);
    FlowWork_DisplayArea area;
    area.area_text = QStringLiteral("Mould");
    area.area_unitindex_abs = 3;
    area.area_workstate = FlowWorkState_Detected;
    area.area_result = FlowResult_OK;
    area.area_language = QStringLiteral("en-US");
    b.manager->slot_Update_Group_StashDisplay(area);
    const FlowGroup_State s = b.manager->get_RunDescribe();
    // Built from the record's text, the word for its work state and the unit's remaining 2500 ms
    // in seconds. The word is expected in English, the language stored in the record.
    EXPECT_EQ(s.fgs_zrp_describe, QStringLiteral(" Mould Detected 2.5"));
    EXPECT_EQ(s.fgs_zrp_flag, 2);
    EXPECT_EQ(s.fgs_zrp_show_unitindex_abs, 3);
}

TEST(ProductManager, SubCameraReportsItsOwnState)
{
    ManagerBench b;
    // A stopped group would win in a main camera's choice, so an answer equal to the manager's own
    // state shows that the sub role bypasses the choice among groups.
    b.addProbe(10)->forcedRunstate = FlowRunState_NGStop;
    b.manager->set_current_group(0);
    b.camera.mgr->set_device_info(iotest::testGroup(iotest::Role::Sub));
    EXPECT_EQ(b.manager->get_RunDescribe(), b.manager->get_own_group_state());
}

// Runs get_RunDescribe on a thread of its own while the main thread keeps
// its event loop going; returns what it answered.
FlowGroup_State describeFromAnotherThread(Product_Manager& manager, QThread** caller)
{
    // A plain object is enough here: the worker writes it, and this thread reads it only after
    // join, which orders the two accesses.
    FlowGroup_State answer;
    std::atomic<bool> done{false};
    std::atomic<QThread*> on{nullptr};
    std::thread worker([&] {
        // Qt makes a thread object for a std::thread on first use, and it does not outlast the
        // thread. The pointer is therefore only good for comparing addresses afterwards and must
        // not be dereferenced.
        on = QThread::currentThread();
        answer = manager.get_RunDescribe();
        done = true;
    });
    // The wait has to come before join. The description is computed on the main thread, so a main
    // thread blocked in join could not serve the request and both would wait for each other.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    *caller = on.load();
    return answer;
}

TEST(ProductManager, DescriptionFromAnotherThreadIsComputedOnTheMainThread)
{
    ManagerBench b;
    ProbeGroup* g = b.addProbe(10);
    g->forcedRunstate = FlowRunState_Sampling;
    b.manager->set_current_group(0);

    QThread* worker = nullptr;
    const FlowGroup_State s = describeFromAnotherThread(*b.manager, &worker);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(s.fgs_units_indexabs, QList<int>{10});
    EXPECT_EQ(s.fgs_runstate, FlowRunState_Sampling);
    // Without this the loop below would pass on an empty list, that is, if the group had not been
    // asked at all.
    ASSERT_FALSE(g->threads().isEmpty());
    for (QThread* t : g->threads())
        EXPECT_EQ(t, QThread::currentThread()) << "the group was asked on the worker thread";
}

TEST(ProductManager, DescriptionDuringAWorkEventIsTheLastPublished)
{
    ManagerBench b;
    ProbeGroup* g = b.addProbe(10);
    b.manager->set_current_group(0);
    g->forcedRunstate = FlowRunState_NGStop;
    // Leaves a stored description for the worker to get. It has to happen before busy is set, as
    // that is the state the answer is expected to come from.
    b.manager->publish_RunDescribe();
    b.camera.mgr->update_working_info([](ZRC_WorkInfos& w) { w.busy = true; });

    QThread* worker = nullptr;
    const FlowGroup_State s = describeFromAnotherThread(*b.manager, &worker);
    b.camera.mgr->update_working_info([](ZRC_WorkInfos& w) { w.busy = false; });
    EXPECT_EQ(s.fgs_runstate, FlowRunState_NGStop);
    EXPECT_EQ(s.fgs_units_indexabs, QList<int>{10});
    // The publish has asked the group on the main thread, so the list need not be empty; what
    // matters is that the worker is not in it.
    for (QThread* t : g->threads())
        EXPECT_NE(t, worker) << "the group was read on the worker thread during a work event";
}

}  // namespace

// The transport thread may reset or cut the outputs just before the flow
// publishes a new stop: once published, what the stop holds is set again
// where it was left at rest (here the data-lost stop's mould hold), and the
// alarm is left as the operator may have set it.
TEST(ProductManager, AStopPublishedAfterAResetThatMissedItHoldsTheMachineAgain)
{
    ManagerBench b;
    // Sets the starting point: the state without a stop counts as published, so the later update
    // with an exception is a change.
    b.manager->slot_Update_PM_State();  // published: nothing holds
    b.frame.IOSetOut(0, IOState_Rel_Rest);  // a reset that read no stop
    // Drops the reset's own output from the record, so that the next check sees only what the
    // publish sends.
    b.frame.sent.clear();

    b.product.detect_exception = 1;  // a work event lost a camera's result
    b.manager->slot_Update_PM_State();
    // Exactly one output is sent, index 0 to level 1. An alarm output in the list would fail the
    // comparison.
    EXPECT_EQ(b.frame.sent, (QList<IO_IndexLevel>{flowtest::out(0, 1)}));

    b.frame.sent.clear();
    b.manager->slot_Update_PM_State();  // published already: nothing more
    EXPECT_TRUE(b.frame.sent.isEmpty());
}
