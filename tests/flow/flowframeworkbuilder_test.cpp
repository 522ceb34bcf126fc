// Building the flow framework: numbering and wiring, what a live build and
// what a preview change, the framework JSON and the flow serialisation, and
// the readable forms of a framework.
#include "flow/flowframeworkbuilder.h"
#include "flow/flowgroup_standard.h"
#include "flowlayouttestbench.h"
#include "support/scratchdir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <gtest/gtest.h>

using namespace flowlayouttest;

namespace {

// A live list of standard groups with the given unit counts.
QList<FlowBox_Group*> makeGroups(ManagerBench& bench, const QList<int>& unitCounts)
{
    QList<FlowBox_Group*> list;
    for (int n : unitCounts) {
        auto* g = new FlowGroup_Standard(bench.manager.get());
        g->inst_iface = bench.manager->getFlowInstIface();
        for (int i = 0; i < n; ++i)
            g->append_FlowUnit(new FlowUnit_Standard_Detect(g));
        list << g;
    }
    return list;
}

FlowWork_DisplayArea someDisplay()
{
    FlowWork_DisplayArea d;
    d.area_text = "Mold";
    d.area_unitindex_abs = 1;
    d.area_mode = FlowRunState_NGStop;
    return d;
}

}  // namespace

TEST(FlowFrameworkBuilder, NumbersGroupsUnitsAndConditions)
{
    struct Row {
        const char* name;
        QList<int> unitCounts;
        bool build;
        QList<int> expectedStepCounts;
    };
    const std::vector<Row> rows = {
        {"two groups, live", {2, 3}, true, {5}},
        {"two groups, preview", {2, 3}, false, {}},
        {"no groups, live", {}, true, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerBench bench;
        QList<FlowBox_Group*> preview = makeGroups(bench, row.unitCounts);
        QList<FlowBox_Group*>& list = row.build ? bench.groups() : preview;
        if (row.build)
            list = preview;
        bench.manager->chk_Frameworks(list, row.build);
        EXPECT_EQ(bench.services.stepCounts, row.expectedStepCounts);

        int abs = 0;
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i]->get_group_index(), i);
            QList<int> expectedAbs;
            const QList<FlowUnit_Base*> units = list[i]->get_unit_list();
            for (int j = 0; j < units.size(); ++j, ++abs) {
                expectedAbs << abs;
                EXPECT_EQ(units[j]->get_detect_index(), j);
                EXPECT_EQ(units[j]->get_detect_index_abs(), abs);
                for (FlowPart_Base* part : qobject_cast<FlowUnit_Standard_Detect*>(units[j])->get_part_cond()) {
                    auto* cond = qobject_cast<FlowPart_Condition*>(part);
                    EXPECT_EQ(cond->get_cond_sortindex(), j);
                    EXPECT_EQ(cond->get_cond_sortindex_abs(), abs);
                }
            }
            EXPECT_EQ(list[i]->get_subunit_indexabs(), expectedAbs);
        }
        if (!row.build)
            FlowFrameworkBuilder::destroyGroups(preview);
    }
}

TEST(FlowFrameworkBuilder, LiveBuildReplacesAndRestartsTheFlow)
{
    ManagerBench bench;
    bench.manager->create_Frameworks(2, true);  // turntable: two groups
    QPointer<FlowBox_Group> old = bench.groups().at(0);
    bench.manager->set_current_group(1);
    bench.manager->set_run_state(FlowRunState_NGStop);
    bench.manager->slot_Update_Group_StashDisplay(someDisplay());
    // A unit of the old flow is working.
    bench.unit(0, 1)->set_isworking(true);
    bench.groups().at(0)->slot_Update_Fgs_State();
    ASSERT_EQ(bench.manager->get_running_node(), 1);
    bench.services.statResets.clear();
    bench.services.stepCounts.clear();
    bench.services.reloads = 0;

    bench.manager->create_Frameworks(0, true);
    runDeferredDeletes();

    EXPECT_TRUE(old.isNull());
    ASSERT_EQ(bench.groups().size(), 1);
    EXPECT_EQ(bench.services.statResets, QList<int>{2});
    EXPECT_EQ(bench.services.stepCounts, QList<int>{2});
    EXPECT_EQ(bench.services.reloads, 1);
    EXPECT_EQ(bench.manager->get_current_group(), 0);
    // The unit of the old flow never finishes: its running node goes with it,
    // and its cycle ends held on the same step of the new flow.
    EXPECT_EQ(bench.manager->get_running_node(), -1);
    EXPECT_EQ(bench.manager->get_run_state(), FlowRunState_NGStop);
    EXPECT_EQ(bench.manager->get_NGStop_UiAbs(), 1);
}

// A live build takes the groups down with their stops; what held the
// machine before is held again on the rebuilt flow, on the same step where
// it still exists (else on the first detect step), named in the log files,
// with the stop's outputs kept by every reset. Nothing is held after a
// build that found the flow idle.
TEST(FlowFrameworkBuilder, ALiveBuildHoldsAgainWhatHeldTheMachine)
{
    enum class Before { Idle, NgStop, NamedStop, Working };
    struct Row {
        const char* name;
        Before before;
        int unitAbs;            // the stopped or working unit of the turntable flow (four units)
        int heldAbs;            // the stop's unit on the rebuilt standard flow (two units); -1 none
        const char* reasonHas;  // in the stop's reason and the log line
    };
    const std::vector<Row> rows = {
        {"idle", Before::Idle, -1, -1, ""},
        // Still the NG stop of its step: no reason to show, one log line.
        {"NG stop", Before::NgStop, 1, 1, ""},
        {"named stop", Before::NamedStop, 1, 1, "the program started with the mould open"},
        {"cycle in flight", Before::Working, 1, 1, "a rebuild of the flow interrupted the cycle of unit 1"},
        // Unit 0 of the standard flow (product detection) is not enabled:
        // the mould step, unit 1, is the first detect step.
        {"NG stop on a step the new flow lacks", Before::NgStop, 3, 1, "the NG stop of unit 3"},
        {"NG stop on a step the new flow does not enable", Before::NgStop, 0, 1, "the NG stop of unit 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerBench bench;
        LogLines logs;
        bench.manager->create_Frameworks(2, true);  // turntable: two groups of two
        if (row.before == Before::NgStop || row.before == Before::NamedStop) {
            auto* group = qobject_cast<FlowGroup_Standard*>(bench.groups().at(row.unitAbs / 2));
            FlowPart_NG_Stop stop;
            stop.detect_index = row.unitAbs % 2;
            if (row.before == Before::NamedStop)
                stop.reason = QStringLiteral("the program started with the mould open (input 1 active)");
            group->update_NG_Stop(stop);
        } else if (row.before == Before::Working) {
            bench.unit(row.unitAbs / 2, row.unitAbs % 2)->set_isworking(true);
        }

        bench.manager->create_Frameworks(0, true);
        runDeferredDeletes();

        const MachineHold hold = bench.manager->machineHold();
        EXPECT_EQ(hold.unitAbs, row.heldAbs);
        if (row.heldAbs < 0) {
            EXPECT_FALSE(hold.holds());
            EXPECT_TRUE(bench.frame.heldOutputs().isEmpty());
            continue;
        }
        EXPECT_TRUE(hold.holds());
        EXPECT_TRUE(hold.reason.contains(QLatin1String(row.reasonHas))) << hold.reason.toStdString();
        EXPECT_EQ(hold.reason.isEmpty(), *row.reasonHas == 0) << hold.reason.toStdString();
        EXPECT_EQ(bench.manager->get_run_state(), FlowRunState_NGStop);
        EXPECT_TRUE(bench.frame.heldOutputs().contains(kOutputHold)) << "a reset to rest keeps the hold";
        const QString line = *row.reasonHas == 0
                                 ? QStringLiteral("the machine stays held: the NG stop of unit %1 is kept through a "
                                                  "rebuild of the flow")
                                       .arg(row.heldAbs)
                                 : QStringLiteral("the machine stays held: the stop of unit %1 (%2")
                                       .arg(row.heldAbs)
                                       .arg(QLatin1String(row.reasonHas));
        EXPECT_TRUE(logs.reachesLogFiles(line)) << line.toStdString();
    }
}

// The product step's NG stop, its period still to run, carried through a
// rebuild: where the rebuilt mould step takes its turn after the release
// (the standard layout: it follows the product step's result), the stop
// alone holds, its period kept; where it cannot (a user flow whose second
// unit has no start condition of its own), a stop is named on that step
// at the rebuild, beside the carried NG stop, with its releases.
TEST(FlowFrameworkBuilder, ACarriedStopsNextStepThatCannotTakeItsTurnIsHeldByName)
{
    const QJsonObject twoPlainUnits{
        {"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"}, {"name", "A"}, {"index", 0}},
                             QJsonObject{{"type", "FlowUnit_Standard_Detect"}, {"name", "B"}, {"index", 1}}}}};
    for (const bool userFlow : {true, false}) {
        SCOPED_TRACE(userFlow ? "a user flow whose second unit starts on nothing" : "control: the standard layout");
        ManagerBench bench;
        testsupport::ScratchDir dir;
        testsupport::WorkingDir cwd{dir.path()};
        dir.write("workspace/userflow.json", QJsonDocument(twoPlainUnits).toJson());
        bench.services.params = QJsonObject{{"s_action_productdetect", true}};
        bench.manager->create_Frameworks(0, true);
        auto* group = qobject_cast<FlowGroup_Standard*>(bench.groups().at(0));
        group->init_remain_detects();
        group->update_NG_Stop(FlowPart_NG_Stop{0, false, QString(), 0});
        LogLines logs;

        bench.manager->create_Frameworks(userFlow ? -1 : 0, true);
        runDeferredDeletes();

        const MachineHold hold = bench.manager->machineHold();
        QList<int> stopped;
        for (const MachineStop& s : hold.stops)
            stopped << s.unitAbs;
        auto* rebuilt = qobject_cast<FlowGroup_Standard*>(bench.groups().at(0));
        EXPECT_EQ(rebuilt->periodRemainingAbs(), (QList<int>{0, 1}));
        if (!userFlow) {
            EXPECT_EQ(stopped, QList<int>{0});
            continue;
        }
        ASSERT_EQ(stopped, (QList<int>{0, 1}));
        EXPECT_TRUE(hold.stops.at(0).reason.isEmpty()) << "still the NG stop of unit 0";
        const QString why = QStringLiteral("the NG stop of unit 0 was kept through a rebuild of the flow, and the "
                                           "rebuilt unit 1 cannot take its turn after its release");
        EXPECT_TRUE(hold.stops.at(1).reason.startsWith(why)) << hold.stops.at(1).reason.toStdString();
        EXPECT_TRUE(logs.reachesLogFiles(why));
        EXPECT_TRUE(bench.frame.heldOutputs().contains(kOutputHold));
    }
}

TEST(FlowFrameworkBuilder, LiveGroupsAreWiredToTheManager)
{
    ManagerBench bench;
    bench.manager->create_Frameworks(2, true);
    ASSERT_EQ(bench.manager->get_current_group(), 0);
    emit bench.groups().at(0)->sig_GroupPeriod_Finish();
    EXPECT_EQ(bench.manager->get_current_group(), 1);

    emit bench.groups().at(1)->sig_Update_StashDisplay(someDisplay());
    ASSERT_FALSE(bench.manager->get_display().isEmpty());
    EXPECT_EQ(bench.manager->get_display().getValue().area_text, "Mold");
}

TEST(FlowFrameworkBuilder, PreviewLeavesTheRunningFlowAlone)
{
    struct Row {
        const char* name;
        Product_Model model;
        int units;
    };
    const std::vector<Row> rows = {{"standard", 5, 2}, {"turntable", 2, 4}, {"user flow", -1, 0}};
    testsupport::ScratchDir dir;
    testsupport::WorkingDir cwd(dir.path());  // no user flow file
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerBench bench;
        bench.manager->create_Frameworks(2, true);
        const QList<FlowBox_Group*> live = bench.groups();
        // The machine is held in an NG stop on the right station.
        auto* right = qobject_cast<FlowGroup_Standard*>(live.at(1));
        FlowPart_NG_Stop stop;
        stop.detect_index = 1;
        stop.result_flag = false;
        right->update_NG_Stop(stop);
        bench.manager->set_current_group(1);
        bench.manager->slot_Update_Group_StashDisplay(someDisplay());
        ASSERT_EQ(bench.manager->get_run_state(), FlowRunState_NGStop);
        bench.frame.setTriggers({2, 2, 2, 2, 2, 2, 2, 2});
        const QList<int> statResets = bench.services.statResets;
        const QList<int> stepCounts = bench.services.stepCounts;
        const int reloads = bench.services.reloads;

        const QJsonObject json = bench.manager->create_Frameworks(row.model, false);
        runDeferredDeletes();

        EXPECT_EQ(json.value("units").toArray().size(), row.units);
        EXPECT_EQ(bench.groups(), live);
        EXPECT_EQ(bench.services.statResets, statResets);
        EXPECT_EQ(bench.services.stepCounts, stepCounts);
        EXPECT_EQ(bench.services.reloads, reloads);
        EXPECT_EQ(bench.manager->get_current_group(), 1);
        EXPECT_EQ(bench.manager->get_run_state(), FlowRunState_NGStop);
        EXPECT_EQ(right->get_ng_stops().size(), 1);
        EXPECT_FALSE(bench.manager->get_display().isEmpty());
        const FrameIO_Params p = bench.frame.getParams();
        EXPECT_EQ(QList<int>(p.input_trig, p.input_trig + 8), (QList<int>{2, 2, 2, 2, 2, 2, 2, 2}));
    }
}

TEST(FlowFrameworkBuilder, FrameworkJsonIsFlatAndSerialisationPerGroup)
{
    ManagerBench bench;
    bench.frame.setRestLevels({1, 0, 1, 0, 0, 0, 0, 1});
    bench.manager->create_Frameworks(2, true);

    const QJsonArray flat = bench.manager->get_Frameworks().value("units").toArray();
    ASSERT_EQ(flat.size(), 4);
    QStringList names;
    for (const QJsonValue& u : flat)
        names << u.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"左成品", "左模腔", "右成品", "右模腔"}));
    EXPECT_EQ(flat.at(2).toObject().value("type").toString(), "FlowUnit_Standard_Detect");
    for (const char* key : {"index", "enable", "part_cond", "part_detect", "part_after"})
        EXPECT_TRUE(flat.at(0).toObject().contains(key)) << key;

    const QJsonObject serial = bench.manager->get_FlowSerialize();
    EXPECT_EQ(serial.value("io_defalut").toArray(), (QJsonArray{1, 0, 1, 0, 0, 0, 0, 1}));
    const QJsonArray perGroup = serial.value("units").toArray();
    ASSERT_EQ(perGroup.size(), 2);
    EXPECT_EQ(perGroup.at(0).toArray().size(), 2);
    EXPECT_EQ(perGroup.at(1).toArray().size(), 2);
    EXPECT_EQ(perGroup.at(1).toArray().at(0).toObject().value("name").toString(), "右成品");
}

TEST(FlowFrameworkBuilder, EmptyFrameworkJson)
{
    ManagerBench bench;
    EXPECT_EQ(bench.manager->get_Frameworks(), (QJsonObject{{"units", QJsonArray()}}));
    const QJsonObject serial = bench.manager->get_FlowSerialize();
    EXPECT_EQ(serial.value("io_defalut").toArray().size(), 8);
    EXPECT_EQ(serial.value("units").toArray(), QJsonArray());
}

TEST(FlowFrameworkBuilder, ParseFrameworkMakesFlagsReadable)
{
    struct Row {
        const char* name;
        QJsonObject in;
        QJsonObject out;
    };
    const std::vector<Row> rows = {
        {"four flags", QJsonObject{{"cond_flags", QJsonArray{true, false, true, false}}},
         QJsonObject{{"cond_flags", "正常执行IO, 不执行检测, 固定, 禁止NG时执行"}}},
        {"other four flags", QJsonObject{{"cond_flags", QJsonArray{false, true, false, true}}},
         QJsonObject{{"cond_flags", "立即执行IO, 需要检测, 新增, 允许NG执行"}}},
        {"three flags stay", QJsonObject{{"cond_flags", QJsonArray{true, true, true}}},
         QJsonObject{{"cond_flags", QJsonArray{true, true, true}}}},
        {"nested in arrays",
         QJsonObject{{"units", QJsonArray{QJsonObject{
                                              {"part_cond", QJsonArray{QJsonObject{{"cond_flags", QJsonArray{true, true, true, true}}}, 7}}},
                                          "x"}}},
         QJsonObject{{"units", QJsonArray{QJsonObject{{"part_cond",
                                                       QJsonArray{QJsonObject{{"cond_flags", "正常执行IO, 需要检测, 固定, 允许NG执行"}}, 7}}},
                                          "x"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Product_Manager::parse_Framworks(row.in), row.out);
    }
}

TEST(FlowFrameworkBuilder, ShowFrameworkLogsAnIndentedTree)
{
    ManagerBench bench;
    const QJsonObject framework = bench.manager->create_Frameworks(0, false);
    LogLines log;
    EXPECT_EQ(Product_Manager::show_Frameworks(framework, 0), QString());
    const QStringList lines = log.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "units{");
    EXPECT_EQ(lines.last(), "}");
    EXPECT_GT(log.count("--"), 0);
}

// A re-sample waiting for its sample when the flow is rebuilt or the work
// started again: it stays armed while the flow keeps the same enabled units
// and nothing holds the machine; otherwise it is dropped, and the log files
// say which. Never dropped unsaid.
TEST(FlowFrameworkBuilder, AWaitingResampleStaysArmedOrIsSaidDropped)
{
    enum class Event { RebuildSame, RebuildOther, StartOfWork, HoldOnItsStep };
    struct Row {
        const char* name;
        Event event;
        bool kept;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"a rebuild with the same units", Event::RebuildSame, true,
         "the re-sample waiting for the sample of unit(s) 1 stays armed through a rebuild of the flow"},
        {"a rebuild for another layout", Event::RebuildOther, false,
         "the re-sample waiting for the sample of unit(s) 1 is dropped: a rebuild of the flow for another layout "
         "(2, was 0)"},
        {"a start of work", Event::StartOfWork, true,
         "the re-sample waiting for the sample of unit(s) 1 stays armed through a start of work"},
        {"a stop held on its step", Event::HoldOnItsStep, false,
         "the re-sample waiting for the sample of unit(s) 1 is dropped: a stop holds the machine (the program "
         "started with the mould open)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerBench bench;
        LogLines logs;
        bench.manager->create_Frameworks(0, true);  // standard: the mould step (unit 1) enabled
        auto* group = qobject_cast<FlowGroup_Standard*>(bench.groups().at(0));
        ASSERT_NE(group, nullptr);
        FlowWork_Condition cond;
        cond.cond_type = CondType_Resample;
        cond.cond_action_deviceids = QStringList{"CAM-A"};
        group->onStart(FlowUnit_Passport(QStringLiteral("RS-1"), cond));
        ASSERT_EQ(group->pendingSample().remainingAbs, QList<int>{1});

        if (row.event == Event::RebuildSame)
            bench.manager->create_Frameworks(0, true);
        else if (row.event == Event::RebuildOther)
            bench.manager->create_Frameworks(2, true);  // turntable: other groups and units
        else if (row.event == Event::StartOfWork)
            bench.manager->setStartOrStop(true);
        else
            bench.manager->holdUninspected(QStringLiteral("the program started with the mould open"), 1);
        runDeferredDeletes();

        QList<int> waiting;
        QStringList cameras;
        bool sampling = false;
        for (FlowBox_Group* g : bench.groups()) {
            if (auto* standard = qobject_cast<FlowGroup_Standard*>(g)) {
                // (The standard layout's units are numbered alike in the group and the flow.)
                waiting << standard->get_RunDescribe().fgs_remain_trains;
                cameras << standard->pendingSample().cameras;
                sampling = sampling || standard->get_RunDescribe().fgs_runstate == FlowRunState_Sampling;
            }
        }
        EXPECT_EQ(waiting, row.kept ? QList<int>{1} : QList<int>{});
        EXPECT_EQ(cameras, row.kept ? QStringList{"CAM-A"} : QStringList{});
        EXPECT_EQ(sampling, row.kept);
        EXPECT_TRUE(logs.reachesLogFiles(QString::fromLatin1(row.line))) << row.line;
    }
}
