// Whole cycles of the factory standard layout through real UDP: the
// simulated IO module changes an input, the camera's IO link raises the
// trigger, the flow manager makes and offers the passport, the units detect
// (through a product interface that answers OK or NG) and the IO actions go
// back to the module as output frames.
//
// Layout under test (product detection on, not semi-automatic, no options):
// input 0 high starts the product unit with outputs 0 and 1 active; the
// product unit's OK puts outputs 1 and 2 to rest and chains the mould unit,
// whose OK puts outputs 0 and 2 to rest; an NG drives the unit's outputs
// active and holds the machine (NG stop). The safety door is input 1: opening
// it silences the alarm (output 2 to rest), closing it releases the NG
// without a check.
#include "flow/flowbox_group.h"
#include "flow/flowgroup_standard.h"
#include "flow/flowhostservices.h"
#include "flow/product_manager.h"
#include "support/logcapture.h"
#include "support/outputwords.h"
#include "support/testproductinterface.h"
#include "tests/io/linkbench.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include "fakeflowhostservices.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace iotest;
using testsupport::TestProductInterface;

#define SKIP_WITHOUT_NETWORK(bench)                                 \
    if (!(bench).ok())                                              \
    GTEST_SKIP() << "no private network: " << (bench).why().toStdString()

using FakeHost = flowlayouttest::FakeHostServices;

struct FlowOverUdp {
    LinkBench link;  // first: the private network, the camera and the module
    FakeHost host;
    TestProductInterface product;
    std::unique_ptr<Product_Manager> manager;
    // Result of the product unit's detection (the mould unit always answers OK).
    int productResult = FlowResult_OK;
    // Results by absolute unit index of the checks (IO trigger, previous
    // result), over productResult; any other answers OK.
    QMap<int, int> resultOfUnit;

    // `start` false: the flow is built live but never started, as the
    // hub's parameter change may leave it. `model` 2: the turntable layout
    // with `params` (both stations, the trigger flags of the front end).
    explicit FlowOverUdp(bool start = true, int model = 0, const QJsonObject& params = {})
    {
        if (!link.ok())
            return;
        host.params = model == 0 ? QJsonObject{{"s_action_productdetect", true}, {"s_semi_automatic", false},
                                               {"s_product_delaytime", 0.3}, {"s_moulding_delaytime", 0.3}}
                                 : params;
        product.onWorkEvent = [this](const FlowUnit_Passport& p) {
            const bool productUnit = p.get_unit_state().fus_detect_index == 0;
            const bool check = p.condition.cond_type & (CondType_IOTrig | CondType_PreResult);
            int result = productUnit && check ? productResult : FlowResult_OK;
            if (check && resultOfUnit.contains(p.get_unit_state().fus_detect_index_abs))
                result = resultOfUnit.value(p.get_unit_state().fus_detect_index_abs);
            return TestProductInterface::makeAnswer(result, {kSelf, kSub});
        };
        manager = std::make_unique<Product_Manager>();
        manager->setProductInterface(&product);
        manager->setFrameIO(link.frame.get());
        manager->setHostServices(&host);
        const int frontEndFlags[kIoPointCount] = {1, 3, 1, 1, 1, 1, 1, 1};
        link.frame->setIO_TrigIn(frontEndFlags);
        manager->create_Frameworks(model, true);
        // The machine starts with the safety door closed (input 1 high); that
        // edge is not the flow's business yet.
        link.module->setInputs(0b10);
        IoModuleSimulator::waitFor([this] { return link.camera->work().input_bits == 0b10; }, 3000);
        QCoreApplication::processEvents();
        QObject::connect(link.frame.get(), &FrameIO::sig_HasIOTrig, manager.get(),
                         &Product_Manager::slot_OnWork_IOTrig, Qt::QueuedConnection);
        if (start)
            manager->setStartOrStop(true);
        link.module->clearReceived();
    }
    ~FlowOverUdp()
    {
        if (manager) {
            manager->clear_Frameworks();
            manager.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    bool ok() const { return link.ok(); }
    // The module's heartbeats taken in: the frame is in contact with it (a
    // reset out of contact rests nothing).
    bool inContact()
    {
        link.module->setHeartbeatEnabled(true);
        return IoModuleSimulator::waitFor(
            [&] {
                link.module->sendHeartbeat();
                return link.frame->getIsCnted();
            },
            5000);
    }
    QString why() const { return link.why(); }

    // The output words the module has been sent, in order.
    QStringList outputWords() const
    {
        QStringList words;
        for (const IoModuleSimulator::Datagram& d : link.module->receivedStartingWith("<C;6;"))
            words << QString::fromLatin1(d.data.mid(13, 8));
        return words;
    }
    // Waits until the module's last output word is `word`.
    bool waitForOutputs(const QString& word)
    {
        return IoModuleSimulator::waitFor(
            [&] {
                const QStringList w = outputWords();
                return !w.isEmpty() && w.last() == word;
            },
            5000);
    }
    FlowGroup_Standard* group(int position = 0) const
    {
        return qobject_cast<FlowGroup_Standard*>(manager->flowGroups().value(position));
    }
    // The units whose detection ran, by absolute index, in order.
    QList<int> inspected() const
    {
        QList<int> units;
        for (const FlowUnit_Passport& p : product.workEvents)
            units << p.get_unit_state().fus_detect_index_abs;
        return units;
    }
    bool waitWorking(int abs)
    {
        return IoModuleSimulator::waitFor([&] { return manager->get_running_node() == abs; }, 5000);
    }
    bool waitInspected(int count)
    {
        return IoModuleSimulator::waitFor([&] { return product.workEvents.size() >= count; }, 10000);
    }
    // The flow has handled everything it was given: no unit works, nothing queued.
    bool waitIdle()
    {
        return IoModuleSimulator::waitFor(
            [&] { return manager->get_running_node() == -1 && manager->get_queue().isEmpty(); }, 5000);
    }
};

TEST(FlowIoIntegration, OkCycleRunsBothUnitsAndRestsTheOutputs)
{
    FlowOverUdp f;
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_NE(f.group(), nullptr);

    f.link.module->setInputs(0b11);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000")))
        << f.outputWords().join(' ').toStdString() << " / " << f.product.calls.join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());

    // Input 0 high: output 0 held from its edge, then outputs 0 and 1
    // active (in one frame when the cycle comes within the frame's
    // window); product OK: outputs 1 and 2 to rest; mould OK: outputs 0 and
    // 2 to rest.
    EXPECT_EQ(testsupport::withoutTheEdgeWord(f.outputWords()), (QStringList{"11000000", "10000000", "00000000"}))
        << f.outputWords().join(' ').toStdString();
    ASSERT_EQ(f.product.workEvents.size(), 2);
    EXPECT_EQ(f.product.workEvents.at(0).condition.cond_type, CondType_IOTrig);
    EXPECT_EQ(f.product.workEvents.at(0).condition.cond_url, QStringLiteral("/dide/action/io_catch"));
    EXPECT_EQ(f.product.workEvents.at(1).condition.cond_type, CondType_PreResult);
    EXPECT_EQ(f.product.cycleRecords, 1);
    EXPECT_TRUE(f.group()->get_ng_stops().isEmpty());
}

TEST(FlowIoIntegration, ALiveBuildWithoutAStartTakesTheNextTrigger)
{
    // The groups' run state is set after the units are numbered, so a live
    // build alone leaves every run node on its first unit, not on -1.
    FlowOverUdp f(false);
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_NE(f.group(), nullptr);
    EXPECT_EQ(f.group()->get_RunDescribe().fgs_runnode, 0);

    f.link.module->setInputs(0b11);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000")))
        << f.outputWords().join(' ').toStdString() << " / " << f.product.calls.join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.product.workEvents.size(), 2);
    EXPECT_EQ(f.product.workEvents.at(0).condition.cond_type, CondType_IOTrig);
}

TEST(FlowIoIntegration, NgHoldsTheMachineUntilTheSafetyDoorReleasesIt)
{
    FlowOverUdp f;
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_NE(f.group(), nullptr);
    f.productResult = FlowResult_NG;

    f.link.module->setInputs(0b11);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("11100000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    // The opening holds the mould from its edge; the product step's cycle
    // then holds the ejector too (in the same output frame when it comes
    // within the frame's window).
    const QStringList fromTheEdge{QStringLiteral("10000000"), QStringLiteral("11000000")};
    EXPECT_TRUE(fromTheEdge.contains(f.outputWords().first())) << f.outputWords().join(' ').toStdString();
    ASSERT_EQ(f.group()->get_ng_stops().size(), 1);
    EXPECT_EQ(f.group()->get_ng_stops().first().detect_index, 0);
    EXPECT_EQ(f.manager->get_run_state(), FlowRunState_NGStop);
    EXPECT_EQ(f.product.workEvents.size(), 1) << "nothing is chained during the stop";

    // The door opens: the alarm output goes to rest, the stop holds.
    f.link.module->setInputs(0b01);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("11000000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.manager->get_run_state(), FlowRunState_NGStop);

    // The door closes: the NG is released without a check, the product
    // unit's OK rests its outputs and the mould unit runs.
    f.link.module->setInputs(0b11);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_TRUE(f.group()->get_ng_stops().isEmpty());
    EXPECT_EQ(f.manager->get_run_state(), FlowRunState_Detect);
    QStringList topics;
    for (const FlowUnit_Passport& p : f.product.workEvents)
        topics << p.condition.cond_url;
    EXPECT_EQ(topics, (QStringList{"/dide/action/io_catch", "/dide/action/noactionmold", "/dide/action/pre_result"}));
    // (A word the transport sent again before the next change is one change.)
    EXPECT_EQ(testsupport::withoutTheEdgeWord(testsupport::wordChanges(f.outputWords())),
              (QStringList{"11000000", "11100000", "11000000", "10000000", "00000000"}));
    EXPECT_EQ(f.product.failImages, QList<int>{}) << "an NG that stops the machine saves no alarm image here";
}

// The operator's noactionmold of the product step (step 0), naming this camera.
FlowUnit_Passport noCheckOfTheProductStep()
{
    FlowWork_Condition noCheck;
    noCheck.cond_type = CondType_NoCheck;
    noCheck.cond_url = QStringLiteral("/dide/action/noactionmold");
    noCheck.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = true;
    noCheck.cond_extra_flag1 = noCheck.cond_extra_flag2 = noCheck.cond_extra_flag3 = true;
    noCheck.cond_detect_index_abs = 0;
    noCheck.cond_action_deviceids = QStringList{kSelf};
    return FlowUnit_Passport(QStringLiteral("NOCHECK"), noCheck);
}

// The product step's NG stop, then a rebuild of the flow with the same
// parameters and the restart of work a parameter change makes, or a stop
// and a start of work, or nothing (the control): the stop keeps the period
// it stopped, so the operator's no-check of the product step runs on into
// the mould step, which inspects the mould (NG here: its own stop
// holds the machine, never a hold the flow no longer names).
TEST(FlowIoIntegration, TheProductStepsReleaseRunsOnIntoTheMouldStepAfterARebuildOrARestart)
{
    enum class Between { Nothing, Rebuild, StopAndStart };
    for (const Between between : {Between::Nothing, Between::Rebuild, Between::StopAndStart}) {
        SCOPED_TRACE(between == Between::Nothing ? "control" : between == Between::Rebuild ? "a rebuild" : "a restart");
        FlowOverUdp f;
        SKIP_WITHOUT_NETWORK(f);
        f.productResult = FlowResult_NG;
        f.resultOfUnit.insert(1, FlowResult_NG);
        f.link.module->setInputs(0b11);
        ASSERT_TRUE(f.waitForOutputs(QStringLiteral("11100000"))) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        ASSERT_EQ(f.manager->get_NGStop_UiAbs(), 0);
        if (between == Between::Rebuild) {
            f.manager->create_Frameworks(0, true);
            f.manager->setStartOrStop(true);
        } else if (between == Between::StopAndStart) {
            f.manager->setStartOrStop(false);
            f.manager->setStartOrStop(true);
        }
        ASSERT_EQ(f.manager->get_NGStop_UiAbs(), 0) << f.manager->machineHold().describe().toStdString();

        // The operator's noactionmold: the product step passes unchecked.
        const QString refused = f.manager->takeOperatorRelease(noCheckOfTheProductStep());
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
        ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.manager->get_NGStop_UiAbs() == 1; }, 10000))
            << f.manager->machineHold().describe().toStdString() << " / " << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        QStringList topics;
        for (const FlowUnit_Passport& p : f.product.workEvents)
            topics << p.condition.cond_url;
        EXPECT_EQ(topics,
                  (QStringList{"/dide/action/io_catch", "/dide/action/noactionmold", "/dide/action/pre_result"}));
        EXPECT_EQ(f.manager->get_run_state(), FlowRunState_NGStop);
        EXPECT_TRUE(f.manager->machineHold().reason.isEmpty()) << "the mould step's own NG stop";
        EXPECT_TRUE(f.waitForOutputs(QStringLiteral("10100000"))) << f.outputWords().join(' ').toStdString();
    }
}

// A release the camera took before the stop it would act on was named (it
// waited for the main thread while a cycle found the NG) is refused, and the
// stop keeps the machine held; the same release taken after the stop was
// named acts on it (the control).
TEST(FlowIoIntegration, AReleaseTakenBeforeItsStopWasNamedIsRefused)
{
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "taken before the stop was named: refused" : "control: taken after it: acts");
        FlowOverUdp f;
        SKIP_WITHOUT_NETWORK(f);
        f.productResult = FlowResult_NG;
        f.link.module->setInputs(0b11);
        ASSERT_TRUE(f.waitForOutputs(QStringLiteral("11100000"))) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        const MachineHold hold = f.manager->machineHold();
        ASSERT_EQ(hold.stops.size(), 1) << hold.describe().toStdString();
        ASSERT_EQ(hold.stops.first().unitAbs, 0);

        FlowUnit_Passport release = noCheckOfTheProductStep();
        release.heard_before = before ? hold.stops.first().token : OutputLatch::nextToken();
        const QString refused = f.manager->takeOperatorRelease(release);
        if (before) {
            EXPECT_TRUE(refused.contains("was named after this request came")) << refused.toStdString();
            ASSERT_TRUE(f.waitIdle());
            EXPECT_EQ(f.manager->get_NGStop_UiAbs(), 0);
            EXPECT_EQ(f.outputWords().last(), QStringLiteral("11100000")) << f.outputWords().join(' ').toStdString();
        } else {
            EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
            ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.manager->get_NGStop_UiAbs() != 0; }, 10000))
                << f.manager->machineHold().describe().toStdString();
        }
    }
}

// ---- The turntable: an opening that comes while another unit works ----

// Both stations of the turntable, no product detection: input 1 opens the
// left mould (unit 1), input 4 the right one (unit 3); the mould units
// detect 1 s after their trigger. Input 2 is the safety door, closed.
QJsonObject turntable(bool semiAutomatic = false, double mouldDelay = 1.0)
{
    return QJsonObject{{"s_action_productdetect", false}, {"s_semi_automatic", semiAutomatic},
                       {"s_moulding_delaytime", mouldDelay}};
}

// Every word sent before the last keeps the hold (output 1) active.
bool holdNeverRestedBeforeTheEnd(const QStringList& words)
{
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (!words.at(i).startsWith('1'))
            return false;
    }
    return true;
}

// The right mould opens while the left one is inspected: its opening is
// kept and inspected once the left verdict is in, and the hold stays on
// between the two; both moulds open in one word are both inspected.
TEST(FlowIoIntegration, TurntableAnOpeningThatComesWhileTheOtherStationWorksIsInspectedAfterIt)
{
    const struct {
        const char* name;
        bool together;  // both moulds open in one input word
    } rows[] = {{"the right mould opens during the left cycle", false}, {"both moulds open together", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FlowOverUdp f(true, 2, turntable());
        SKIP_WITHOUT_NETWORK(f);
        testsupport::LogCapture log;
        if (!row.together) {
            f.link.module->setInputs(0b0011);
            ASSERT_TRUE(f.waitWorking(1));
        }
        f.link.module->setInputs(0b1011);
        ASSERT_TRUE(f.waitInspected(2)) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        EXPECT_EQ(f.inspected(), (QList<int>{1, 3}));
        EXPECT_TRUE(holdNeverRestedBeforeTheEnd(f.outputWords())) << f.outputWords().join(' ').toStdString();
        EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("kept for unit 3 while unit 1")));
        EXPECT_TRUE(f.manager->get_kept_openings().isEmpty());
    }
}

// A change of the process parameters that the flow takes without a rebuild
// names a stop of the unit whose cycle it interrupted; that cycle goes on and
// passes, but it began before the stop: its pass is not the stop's release,
// and the machine stays held. Control: without the change the pass rests O1.
TEST(FlowIoIntegration, APassOfTheCycleAChangeInterruptedLeavesItsStopStanding)
{
    for (const bool change : {true, false}) {
        SCOPED_TRACE(change ? "a change during the cycle: the stop stands" : "control: no change, the pass rests O1");
        FlowOverUdp f(true, 2, turntable());
        SKIP_WITHOUT_NETWORK(f);
        f.link.module->setInputs(0b0011);
        ASSERT_TRUE(f.waitWorking(1));
        if (change)
            f.manager->holdCycleForChange(QStringLiteral("a change of the process parameters"));
        ASSERT_TRUE(f.waitInspected(1)) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        if (change) {
            EXPECT_EQ(f.manager->get_NGStop_UiAbs(), 1) << f.manager->machineHold().describe().toStdString();
            EXPECT_TRUE(f.outputWords().last().startsWith('1')) << f.outputWords().join(' ').toStdString();
            EXPECT_TRUE(holdNeverRestedBeforeTheEnd(f.outputWords()))
                << f.outputWords().join(' ').toStdString();
        } else {
            EXPECT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
        }
    }
}

// Semi-automatic: input 1 and input 4 hold each station's mould, input 3
// starts the inspection of each station whose mould it holds.
TEST(FlowIoIntegration, TurntableSemiAutomaticInput3InspectsEveryStationHeldOpen)
{
    const struct {
        const char* name;
        int held;                 // the inputs that open the moulds before input 3
        QList<int> inspected;     // the units inspected after input 3
    } rows[] = {{"both moulds open", 0b1011, {1, 3}}, {"only the left mould open", 0b0011, {1}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FlowOverUdp f(true, 2, turntable(true));
        SKIP_WITHOUT_NETWORK(f);
        f.link.module->setInputs(row.held);
        ASSERT_TRUE(f.waitForOutputs(QStringLiteral("10000000"))) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        EXPECT_TRUE(f.product.workEvents.isEmpty());
        f.link.module->setInputs(row.held | 0b0100);
        ASSERT_TRUE(f.waitInspected(row.inspected.size()));
        ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
        ASSERT_TRUE(f.waitIdle());
        EXPECT_EQ(f.inspected(), row.inspected);
        EXPECT_TRUE(holdNeverRestedBeforeTheEnd(f.outputWords())) << f.outputWords().join(' ').toStdString();
    }
}

// A trigger that starts no inspection and holds nothing (the safety door
// opening and closing) is dropped while a unit works, said in the log; the
// working unit's own mould opening again is no such trigger: it is kept for
// that unit and inspected once its cycle has ended (that cycle looked at
// the mould as it was before).
TEST(FlowIoIntegration, TurntableTheSafetyDoorIsDroppedAndTheWorkingUnitsOwnOpeningKeptWhileItWorks)
{
    // The left cycle lasts while the inputs change.
    FlowOverUdp f(true, 2, turntable(false, 3.0));
    SKIP_WITHOUT_NETWORK(f);
    testsupport::LogCapture log;
    f.link.module->setInputs(0b0011);
    ASSERT_TRUE(f.waitWorking(1));
    const auto dropped = [&](int n) {
        return IoModuleSimulator::waitFor(
            [&] { return log.count(QStringLiteral("dropped: unit 1 is working")) >= n; }, 5000);
    };
    f.link.module->setInputs(0b0001);  // the door opens
    ASSERT_TRUE(dropped(1));
    f.link.module->setInputs(0b0011);  // and closes
    ASSERT_TRUE(dropped(2));
    f.link.module->setInputs(0b0010);  // the left mould signal falls
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.link.camera->work().input_bits == 0b0010; }, 5000));
    f.link.module->setInputs(0b0011);  // and rises again
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] { return log.count(QStringLiteral("kept for unit 1 while unit 1 works")) == 1; }, 5000));
    ASSERT_EQ(f.manager->get_running_node(), 1) << "the left cycle ended before the inputs changed";
    EXPECT_EQ(log.count(QStringLiteral("dropped: unit 1 is working")), 2);
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.inspected().size() == 2; }, 15000));
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.inspected(), (QList<int>{1, 1}));
    EXPECT_TRUE(holdNeverRestedBeforeTheEnd(f.outputWords())) << f.outputWords().join(' ').toStdString();
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("dropped: unit 1 is working")));
}

// Semi-automatic: the left mould opens again (input 1 falls and rises)
// while input 3's inspection of it runs. That opening is kept for its step
// and, once the cycle has ended, held by input 1's condition until input 3
// has the mould inspected again; no other cycle rests O1 meanwhile.
TEST(FlowIoIntegration, TurntableSemiAutomaticAnOpeningDuringTheInspectionWaitsForInput3Again)
{
    FlowOverUdp f(true, 2, turntable(true, 2.0));
    SKIP_WITHOUT_NETWORK(f);
    testsupport::LogCapture log;
    f.link.module->setInputs(0b0011);  // the left mould held open
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("10000000"))) << f.outputWords().join(' ').toStdString();
    f.link.module->setInputs(0b0111);  // input 3: inspect it
    ASSERT_TRUE(f.waitWorking(1));
    f.link.module->setInputs(0b0110);  // the left mould signal falls
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.link.camera->work().input_bits == 0b0110; }, 5000));
    f.link.module->setInputs(0b0111);  // and rises again
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] { return log.count(QStringLiteral("kept for unit 1 while unit 1 works")) == 1; }, 5000));
    ASSERT_TRUE(f.waitInspected(1));
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.manager->get_kept_openings().isEmpty(); }, 10000));
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(log.count(QStringLiteral("nothing inspected it")), 0);
    EXPECT_TRUE(f.manager->machineHold().stops.isEmpty());
    EXPECT_TRUE(holdNeverRestedBeforeTheEnd(f.outputWords() + QStringList{QStringLiteral("end")}))
        << f.outputWords().join(' ').toStdString();
    // Input 3 again: the mould is inspected, and only then rests.
    f.link.module->setInputs(0b0011);
    f.link.module->setInputs(0b0111);
    ASSERT_TRUE(f.waitInspected(2));
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
    EXPECT_EQ(f.inspected(), (QList<int>{1, 1}));
}

// The operator's redetect of step `abs`, as the route passes it to the flow.
FlowUnit_Passport redetectOf(int abs)
{
    FlowWork_Condition redetect;
    redetect.cond_type = CondType_ReDetect;
    redetect.cond_url = QStringLiteral("/dide/action/redetect");
    redetect.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = true;
    redetect.cond_extra_flag1 = redetect.cond_extra_flag2 = redetect.cond_extra_flag3 = true;
    redetect.cond_detect_index_abs = abs;
    redetect.cond_action_deviceids = QStringList{kSub, kSelf};
    return FlowUnit_Passport(QStringLiteral("REDETECT"), redetect);
}

// The right mould opens while the left station's NG stop holds the
// machine: its opening is kept until the stop is released (the door closes:
// the left mould is looked at again and passes), then inspected.
// The left mould is found NG (its stop holds the machine), then the right
// mould opens: its opening is kept.
void rightOpensDuringTheLeftStop(FlowOverUdp& f)
{
    f.resultOfUnit.insert(1, FlowResult_NG);
    f.link.module->setInputs(0b0011);
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("10100000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    ASSERT_EQ(f.manager->get_run_state(), FlowRunState_NGStop);
    f.link.module->setInputs(0b1011);
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.manager->get_kept_openings().size() == 1; }, 5000))
        << f.outputWords().join(' ').toStdString();
    ASSERT_EQ(f.inspected(), (QList<int>{1}));
}

TEST(FlowIoIntegration, TurntableAnOpeningThatComesDuringTheOtherStationsStopIsInspectedAfterItsRelease)
{
    FlowOverUdp f(true, 2, turntable());
    SKIP_WITHOUT_NETWORK(f);
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(rightOpensDuringTheLeftStop(f));
    f.resultOfUnit.insert(1, FlowResult_OK);
    f.link.module->setInputs(0b1001);  // the door opens
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.link.camera->work().input_bits == 0b1001; }, 5000));
    ASSERT_TRUE(f.waitIdle());
    f.link.module->setInputs(0b1011);  // and closes: the left mould is looked at again
    ASSERT_TRUE(f.waitInspected(3)) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.inspected(), (QList<int>{1, 1, 3}));
    EXPECT_TRUE(f.manager->get_kept_openings().isEmpty());
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("kept for unit 3 while the stop of unit 1 holds the machine")));
}

// clear_warn rests the outputs while the left stop and the right mould's
// kept opening stand in the flow. The right mould closes and opens again:
// that opening is the kept one, and holds the machine again, so the left
// stop's release leaves it held until the right station is inspected (here
// NG: held throughout).
TEST(FlowIoIntegration, TurntableAnOpeningThatJoinsAKeptOneHoldsTheMachineAgain)
{
    FlowOverUdp f(true, 2, turntable());
    SKIP_WITHOUT_NETWORK(f);
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(rightOpensDuringTheLeftStop(f));
    ASSERT_TRUE(f.inContact());
    f.link.frame->IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::ClearWarning, QStringLiteral("clear_warn")));
    ASSERT_TRUE(f.waitForOutputs(QStringLiteral("00000000"))) << f.outputWords().join(' ').toStdString();
    f.link.module->setInputs(0b0011);  // the right mould closes
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.link.camera->work().input_bits == 0b0011; }, 5000));
    const int mark = f.outputWords().size();
    f.link.module->setInputs(0b1011);  // and opens again
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return log.reachesLogFiles(QStringLiteral("is kept already")); }, 5000));
    ASSERT_TRUE(f.waitIdle());
    f.resultOfUnit.insert(1, FlowResult_OK);
    f.resultOfUnit.insert(3, FlowResult_NG);
    f.link.module->setInputs(0b1001);  // the door opens
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return f.link.camera->work().input_bits == 0b1001; }, 5000));
    ASSERT_TRUE(f.waitIdle());
    f.link.module->setInputs(0b1011);  // and closes: the left mould is looked at again
    ASSERT_TRUE(f.waitInspected(3)) << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.inspected(), (QList<int>{1, 1, 3}));
    const QStringList since = f.outputWords().mid(mark);
    ASSERT_FALSE(since.isEmpty());
    for (const QString& w : since)
        EXPECT_TRUE(w.startsWith('1')) << since.join(' ').toStdString();
}

// A mould found open that nobody inspected, on the trigger of the product
// step, is held on the mould step behind it: the release aimed at the stop
// looks at the mould itself. (A stop carried as an NG stays on its own step.)
TEST(FlowIoIntegration, AnUninspectedMouldIsHeldOnItsStationsMouldStep)
{
    FlowOverUdp f;
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_TRUE(f.manager->holdUninspected(QStringLiteral("the program started with the mould open"), 0));
    EXPECT_EQ(f.manager->get_NGStop_UiAbs(), 1) << f.manager->machineHold().describe().toStdString();
    EXPECT_TRUE(f.manager->machineHold().describe().contains(QStringLiteral("unit 1")))
        << f.manager->machineHold().describe().toStdString();
}

// A stop named on a mould nobody inspected (a start with the mould open) is
// carried through a rebuild of the flow: the hold output never rests while
// the flow is taken down and built again, and rests once, at the pass that
// releases the stop.
TEST(FlowIoIntegration, ARebuildNeverRestsTheHoldOfAStopItCarries)
{
    FlowOverUdp f(true, 2, turntable());
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_TRUE(f.inContact());
    ASSERT_TRUE(f.manager->holdUninspected(QStringLiteral("the program started with the mould open"), 1));
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return (f.link.module->outputs() & 1) != 0; }, 5000))
        << f.outputWords().join(' ').toStdString();
    const int mark = f.outputWords().size();
    testsupport::LogCapture log;
    f.manager->create_Frameworks(2, true);
    ASSERT_TRUE(f.manager->machineHold().reason.contains(QStringLiteral("the program started with the mould open")))
        << f.manager->machineHold().describe().toStdString();

    f.resultOfUnit.insert(1, FlowResult_OK);
    f.manager->slot_OnWork(redetectOf(1));
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return (f.link.module->outputs() & 1) == 0; }, 10000))
        << f.outputWords().join(' ').toStdString();
    ASSERT_TRUE(f.waitIdle());
    const QStringList since = f.outputWords().mid(mark);
    int rests = 0;
    for (int i = 0; i < since.size(); ++i)
        rests += since.at(i).startsWith('0') && (i == 0 || since.at(i - 1).startsWith('1')) ? 1 : 0;
    EXPECT_EQ(rests, 1) << since.join(' ').toStdString();
    EXPECT_TRUE(since.last().startsWith('0')) << since.join(' ').toStdString();
    // The frame let the output go once (a rest and a hold again in quick
    // succession may go out as one word).
    EXPECT_EQ(log.count(QStringLiteral("output 1 released by")), 1);
    EXPECT_EQ(log.count(QStringLiteral("output 1 released by the OK verdict")), 1);
}

// An opening kept for a station that the flow no longer inspects when it
// is offered (rebuilt meanwhile with that station switched off) is not
// dropped: it holds the machine as a stop that names it.
TEST(FlowIoIntegration, TurntableAKeptOpeningItsStationCanNoLongerTakeHoldsTheMachineByName)
{
    FlowOverUdp f(true, 2, turntable());
    SKIP_WITHOUT_NETWORK(f);
    ASSERT_NO_FATAL_FAILURE(rightOpensDuringTheLeftStop(f));

    // The right station is switched off; the left stop is carried through
    // the rebuild and released by the operator's redetect (the left mould
    // passes now).
    QJsonObject leftOnly = turntable();
    leftOnly.insert("i_program_turntable_type", 1);
    f.host.params = leftOnly;
    f.manager->create_Frameworks(2, true);
    ASSERT_EQ(f.manager->get_run_state(), FlowRunState_NGStop);
    f.resultOfUnit.insert(1, FlowResult_OK);
    testsupport::LogCapture log;
    f.manager->slot_OnWork(redetectOf(1));
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] { return f.manager->machineHold().reason.contains(QStringLiteral("could not take it afterwards")); }, 10000))
        << f.manager->machineHold().describe().toStdString() << " / " << f.outputWords().join(' ').toStdString();
    EXPECT_TRUE(f.manager->machineHold().reason.startsWith(QStringLiteral("the opening of unit 3 (input 4 high)")))
        << f.manager->machineHold().reason.toStdString();
    EXPECT_TRUE(f.manager->get_kept_openings().isEmpty());
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("could not take it afterwards")));
    ASSERT_TRUE(f.waitIdle());
    // The stop holds the mould (set active again if the left pass rested
    // it a moment before the stop was placed).
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return (f.link.module->outputs() & 1) != 0; }, 5000))
        << f.outputWords().join(' ').toStdString();
    EXPECT_EQ(f.inspected(), (QList<int>{1, 1}));
}

}  // namespace
