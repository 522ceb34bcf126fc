// The user flow file: which units of "./workspace/userflow.json" are built,
// which parts each unit takes, the group JSON of the result, and the file's
// own reading and writing.
#include "flow/flowframeworkbuilder.h"
#include "flow/userflowfile.h"
#include "flowlayouttestbench.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <iostream>

using namespace flowlayouttest;

namespace {

QJsonObject unitObj(int index, const QString& name, const QString& type = "FlowUnit_Standard_Detect")
{
    return QJsonObject{{"type", type}, {"name", name}, {"index", index}};
}

QByteArray doc(const QJsonObject& o)
{
    return QJsonDocument(o).toJson();
}

QStringList unitNames(const QJsonObject& group)
{
    QStringList names;
    for (const QJsonValue& u : group.value("units").toArray())
        names << u.toObject().value("name").toString();
    return names;
}

struct FileBench : ManagerBench {
    testsupport::ScratchDir dir;
    testsupport::WorkingDir cwd{dir.path()};

    void writeFile(const QByteArray& data) { dir.write("workspace/userflow.json", data); }
};

}  // namespace

TEST(UserFlowFile, WhichUnitsAreBuilt)
{
    QJsonObject enabledOff = unitObj(0, "A");
    enabledOff.insert("enable", false);
    enabledOff.insert("part_after", QJsonArray{QJsonObject{{"type", "FlowPart_AftDect_NGStop"}, {"name", "stop"}}});

    struct Row {
        const char* name;
        QByteArray file;  // empty: no file
        QStringList units;
        QStringList outOfUse;  // of `units`, those built with "enable" false
    };
    const std::vector<Row> rows = {
        {"no file", QByteArray(), {}, {}},
        {"no units", doc(QJsonObject{{"units", QJsonArray()}}), {}, {}},
        {"array at top level", "[{\"units\": []}]", {}, {}},
        {"not JSON", "{\"units\": [", {}, {}},
        {"two units", doc(QJsonObject{{"units", QJsonArray{unitObj(0, "A"), unitObj(1, "B")}}}), {"A", "B"}, {}},
        {"index differs from position", doc(QJsonObject{{"units", QJsonArray{unitObj(0, "A"), unitObj(5, "B")}}}),
         {"A"}, {}},
        {"a skipped unit keeps its position",
         doc(QJsonObject{{"units", QJsonArray{unitObj(1, "A"), unitObj(1, "B")}}}), {"B"}, {}},
        {"type is case-sensitive",
         doc(QJsonObject{{"units", QJsonArray{unitObj(0, "A", "flowunit_standard_detect"), unitObj(1, "B")}}}),
         {"B"}, {}},
        {"not an object", doc(QJsonObject{{"units", QJsonArray{5, unitObj(1, "B")}}}), {"B"}, {}},
        {"enable is read, after parts are not", doc(QJsonObject{{"units", QJsonArray{enabledOff, unitObj(1, "B")}}}),
         {"A", "B"}, {"A"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileBench bench;
        if (!row.file.isEmpty())
            bench.writeFile(row.file);
        const QJsonObject group = bench.manager->create_Frameworks(-1, true);
        ASSERT_EQ(bench.groups().size(), 1);
        EXPECT_EQ(unitNames(group), row.units);
        EXPECT_EQ(bench.services.stepCounts, QList<int>{row.units.size()});
        const QList<FlowUnit_Base*> units = bench.groups().at(0)->get_unit_list();
        ASSERT_EQ(units.size(), row.units.size());
        for (int i = 0; i < units.size(); ++i) {
            auto* u = qobject_cast<FlowUnit_Standard_Detect*>(units[i]);
            EXPECT_EQ(u->get_detect_index(), i);
            EXPECT_EQ(u->get_enable(), !row.outOfUse.contains(row.units[i])) << row.units[i].toStdString();
            EXPECT_TRUE(u->get_part_after().isEmpty());
            EXPECT_EQ(u->get_user_describe().text("zh-CN"), row.units[i]);
        }
    }
}

// A saved flow loses its after-detect parts (no NG stop, no OK/NG outputs):
// the load says so, once, where the log files see it.
TEST(UserFlowFile, TheLoadSaysOnceWhatItDoesNotReadBack)
{
    QJsonObject full = unitObj(0, "A");
    full.insert("enable", false);
    full.insert("part_after", QJsonArray{QJsonObject{{"type", "FlowPart_AftDect_NGStop"}, {"name", "stop"}}});
    struct Row {
        const char* name;
        QJsonArray units;
        QStringList said;  // parts of the one line; empty: no line
    };
    const std::vector<Row> rows = {
        {"after parts and enable", {full, unitObj(1, "B")},
         {"units 0, 1 built from", "without after-detect parts", "written but not read back: unit 0: part_after"}},
        {"plain units", {unitObj(0, "A")}, {"unit 0 built from", "without after-detect parts"}},
        {"nothing built", {unitObj(3, "A")}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileBench bench;
        bench.writeFile(doc(QJsonObject{{"units", row.units}}));
        testsupport::LogCapture log;
        bench.manager->create_Frameworks(-1, true);
        EXPECT_EQ(log.count("without after-detect parts"), row.said.isEmpty() ? 0 : 1);
        for (const QString& part : row.said)
            EXPECT_TRUE(log.reachesLogFiles(part)) << part.toStdString() << "\n" << log.lines().join('\n').toStdString();
    }
}

TEST(UserFlowFile, PartsOfAUnit)
{
    // The triggers hold output 1: a flow whose inspection holds nothing is
    // not built at all.
    const QJsonArray hold{QJsonObject{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 1}}};
    const QJsonObject io{{"type", "FlowPart_Cond_IO"}, {"name", "in0"}, {"obj", "x1"},
                         {"input", QJsonArray{QJsonArray{0, 1}}}, {"output", hold}};
    const QJsonObject ioPart{{"type", "FlowPart_IO"}, {"name", "io"}, {"input", QJsonArray{QJsonArray{2, 1}}},
                             {"output", hold}};
    const QJsonObject chg{{"type", "FlowPart_Cond_IO_ChgOper"}, {"name", "door"}, {"input", QJsonArray{QJsonArray{1, 1}}},
                          {"act_cond_type", "FU_ReDetect"}};
    const QJsonObject pre{{"type", "FlowPart_Cond_PreResult"}, {"name", "pre"}, {"cond_resultctrl_preindex", 0}};
    const QJsonObject stop{{"type", "FlowPart_AftDect_NGStop"}, {"name", "stop"}};
    const QJsonObject detectInCond{{"type", "FlowPart_Detect"}, {"name", "detect"}, {"delay", 100}};
    const QJsonObject unknown{{"type", "FlowPart_Nothing"}, {"name", "?"}};
    const QJsonObject detect{{"type", "FlowPart_Detect"}, {"name", "detect"}, {"delay", 700}, {"redetect_times", 2}};

    struct Row {
        const char* name;
        QJsonArray partCond;
        QStringList summary;
        int skippedLogLines;
    };
    const std::vector<Row> rows = {
        {"conditions", QJsonArray{io, chg, pre}, {"io(0H)[0A]", "chg16(1H)", "pre(0)"}, 0},
        {"FlowPart_IO is an IO condition", QJsonArray{ioPart}, {"io(2H)[0A]"}, 0},
        {"NG stop and detect are no conditions", QJsonArray{stop, io, detectInCond}, {"io(0H)[0A]"}, 2},
        {"unknown type", QJsonArray{unknown, io}, {"io(0H)[0A]"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileBench bench;
        QJsonObject u = unitObj(0, "A");
        u.insert("part_cond", row.partCond);
        u.insert("part_detect", detect);
        bench.writeFile(doc(QJsonObject{{"units", QJsonArray{u}}}));
        LogLines log;
        bench.manager->create_Frameworks(-1, true);
        auto* unit = bench.unit(0, 0);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(summary(unit), row.summary);
        // The built-in operator conditions come first.
        EXPECT_EQ(unit->get_part_cond().first()->get_part_type(), "FlowPart_Cond_ManualTrig");
        EXPECT_EQ(log.count("not a condition"), row.skippedLogLines);
        ASSERT_NE(unit->get_part_detect(), nullptr);
        EXPECT_EQ(unit->get_part_detect()->get_delay_ms(), 700);
        EXPECT_EQ(unit->get_part_detect()->get_redetect_times(), 2);
    }
}

// "o_level_abs" in the file is the level in force when it is loaded (here
// output 1 rests high, so 0 is its active level); the part keeps asking it
// active, so a later change of the rest levels flips the level the flow
// answers and the level it sends.
TEST(UserFlowFile, OutputLevelsAreReadAgainstTheRestLevelsInForceAndFollowAChange)
{
    FileBench bench;
    bench.frame.setRestLevels({1, 0});
    const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 0}};
    const QJsonObject free{{"type", "FlowPart_IO"}, {"name", "free"}, {"o_index", 1}, {"o_level_abs", 0}};
    const QJsonObject io{{"type", "FlowPart_Cond_IO"}, {"name", "in0"}, {"input", QJsonArray{QJsonArray{0, 1}}},
                         {"output", QJsonArray{hold, free}}};
    QJsonObject u = unitObj(0, "A");
    u.insert("part_cond", QJsonArray{io});
    u.insert("part_detect", QJsonObject{{"type", "FlowPart_Detect"}, {"name", "detect"}});
    bench.writeFile(doc(QJsonObject{{"units", QJsonArray{u}}}));
    bench.manager->create_Frameworks(-1, true);
    auto* unit = bench.unit(0, 0);
    ASSERT_NE(unit, nullptr);
    auto* cond = qobject_cast<FlowPart_Condition*>(unit->get_part_cond().last());
    ASSERT_NE(cond, nullptr);
    const QList<FlowPart_IO*> actions = cond->get_list_action_iooutput();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.at(0)->get_action_state(), (QList<IO_IndexState>{{0, IOState_Rel_Active}}));
    EXPECT_EQ(actions.at(1)->get_action_state(), (QList<IO_IndexState>{{1, IOState_Rel_Rest}}));

    const auto answered = [&] {
        QList<int> levels;
        for (const QJsonValue& part : bench.manager->get_Frameworks()
                                          .value("units").toArray().at(0).toObject()
                                          .value("part_cond").toArray()) {
            for (const QJsonValue& out : part.toObject().value("output").toArray())
                levels << out.toObject().value("o_level_abs").toInt(-1);
        }
        return levels;
    };
    EXPECT_EQ(answered(), (QList<int>{0, 0}));
    bench.frame.setRestLevels({0, 1});
    EXPECT_EQ(answered(), (QList<int>{1, 1}));
    bench.frame.sent.clear();
    FlowUnit_Passport p;
    p.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = true;
    for (FlowPart_IO* a : actions)
        a->onStart(p);
    EXPECT_EQ(bench.frame.sent, (QList<IO_IndexLevel>{flowtest::out(0, 1), flowtest::out(1, 1)}));
}

TEST(UserFlowFile, PreviewBuildsAndDestroysItsOwnGroup)
{
    FileBench bench;
    bench.manager->create_Frameworks(0, true);
    const QList<FlowBox_Group*> live = bench.groups();
    bench.writeFile(doc(QJsonObject{{"units", QJsonArray{unitObj(0, "A"), unitObj(1, "B")}}}));

    const QJsonObject group = bench.manager->create_Frameworks(-1, false);
    runDeferredDeletes();

    EXPECT_EQ(unitNames(group), (QStringList{"A", "B"}));
    EXPECT_EQ(group.value("units").toArray().at(1).toObject().value("index").toInt(), 1);
    EXPECT_EQ(bench.groups(), live);
}

TEST(UserFlowFile, WriteThenRead)
{
    testsupport::ScratchDir dir;
    testsupport::WorkingDir cwd(dir.path());
    EXPECT_EQ(UserFlowFile::read(), QJsonObject());

    const QJsonObject flow{{"units", QJsonArray{unitObj(0, "A")}}};
    ASSERT_TRUE(UserFlowFile::write(flow));
    EXPECT_EQ(UserFlowFile::read(), flow);
    EXPECT_TRUE(dir.read("workspace/userflow.json").contains("\n    "));  // indented

    const QJsonObject other{{"units", QJsonArray()}};
    ASSERT_TRUE(UserFlowFile::write(other));
    EXPECT_EQ(UserFlowFile::read(), other);
}

// What a user flow must hold to inspect, and what frees the machine before
// its verdict: a condition that starts an inspection (needs-detection flag
// set) without output 1 held until the verdict, or with output 1 or 2
// active only for a pulse; output 2 (the ejector) alone, but where the next
// step holds output 1 before its detection. Such a flow is refused by the
// check that set_userflow and setparams ask, naming the unit, and a file
// that holds one builds no unit at all, said in the log files; a rest at a
// previous step's result (a release), a pulse of another output or at a
// condition that starts no inspection stay allowed.
TEST(UserFlowFile, WhatAFlowMustHoldToInspect)
{
    const QJsonObject detect{{"type", "FlowPart_Detect"}, {"name", "detect"}};
    // An output action: output `index` (0-based) to the absolute `level`.
    const auto out = [](int index, int level, int pulse) {
        return QJsonObject{{"type", "FlowPart_IO"}, {"name", "o"},   {"o_index", index},
                           {"o_level_abs", level},  {"delay", 0},    {"pulse", pulse}};
    };
    // An IO trigger on input 1; `detects`: its needs-detection flag.
    const auto trigger = [](const QJsonArray& outputs, bool detects = true) {
        return QJsonObject{{"type", "FlowPart_Cond_IO"},
                           {"name", "mould"},
                           {"input", QJsonArray{QJsonArray{0, 1}}},
                           {"cond_flags", QJsonArray{false, detects, true, false}},
                           {"output", outputs}};
    };
    const auto afterStep0 = [](const QJsonArray& outputs) {
        return QJsonObject{{"type", "FlowPart_Cond_PreResult"},
                           {"name", "after"},
                           {"cond_resultctrl_preindex", 0},
                           {"cond_flags", QJsonArray{false, true, true, false}},
                           {"output", outputs}};
    };
    const auto unit = [&](int index, const QJsonArray& conditions, bool enable = true) {
        return QJsonObject{{"type", "FlowUnit_Standard_Detect"}, {"name", QString("U%1").arg(index)},
                           {"index", index},                      {"enable", enable},
                           {"part_cond", conditions},             {"part_detect", detect}};
    };
    const auto flow = [](const QJsonArray& units) { return QJsonObject{{"units", units}}; };

    struct Row {
        const char* name;
        QJsonObject flow;
        const char* why;  // a part of the reason; empty: it inspects
        int built;        // units of a live build
        bool o1RestsHigh = false;
    };
    // An IO trigger on input 3 that waits for the condition whose "obj" is
    // `after` (none: waits for nothing).
    const auto secondTrigger = [](const QJsonArray& outputs, const QString& after) {
        QJsonObject c{{"type", "FlowPart_Cond_IO"},
                      {"name", "input 3"},
                      {"input", QJsonArray{QJsonArray{2, 1}}},
                      {"cond_flags", QJsonArray{false, true, true, false}},
                      {"output", outputs}};
        if (!after.isEmpty())
            c.insert("cond_preconditions", QJsonArray{after});
        return c;
    };
    // The mould opening of the semi-automatic layout: holds, starts nothing.
    QJsonObject opening = trigger({out(0, 1, 0)}, false);
    opening.insert("obj", "opening-1");
    // Output 1 held `delay` ms after the start, by a unit whose detection
    // is `detectDelay` ms after it.
    const auto delayedHold = [](int delay) {
        return QJsonObject{{"type", "FlowPart_IO"}, {"name", "o"},   {"o_index", 0},
                           {"o_level_abs", 1},     {"delay", delay}, {"pulse", 0}};
    };
    const auto detectingAt = [](QJsonObject u, int detectDelay) {
        u.insert("part_detect", QJsonObject{{"type", "FlowPart_Detect"}, {"name", "detect"}, {"delay", detectDelay}});
        return u;
    };
    const auto delayed = [&](int delay, int detectDelay) {
        return detectingAt(unit(0, {trigger({delayedHold(delay)})}), detectDelay);
    };
    const auto delayedAfterStep0 = [&](int delay, int detectDelay) {
        return detectingAt(unit(1, {afterStep0({delayedHold(delay)})}), detectDelay);
    };
    QJsonObject misplaced = unit(0, {trigger({out(0, 1, 0)})});
    misplaced.insert("index", 5);

    const std::vector<Row> rows = {
        {"a trigger holding output 1", flow({unit(0, {trigger({out(0, 1, 0)})})}), "", 1},
        // Output 2 (the ejector) alone does not keep the mould from closing.
        {"a trigger holding output 2 alone", flow({unit(0, {trigger({out(1, 1, 0)})})}),
         "unit 0 (\"U0\"): its condition \"mould\" starts an inspection on input 1 high holding output 2 alone "
         "(the ejector, which does not keep the mould from closing), and no unit right after it holds output 1 (the "
         "mould hold) before its detection",
         0},
        {"output 2 alone with output 1 rested", flow({unit(0, {trigger({out(0, 0, 0), out(1, 1, 0)})})}),
         "holding output 2 alone (the ejector, which does not keep the mould from closing; it drives output 1 to its "
         "rest level)",
         0},
        {"output 2 alone, the next step out of use",
         flow({unit(0, {trigger({out(1, 1, 0)})}), unit(1, {afterStep0({out(0, 1, 0)})}, false)}),
         "holding output 2 alone", 0},
        // The pre-cut: the product step holds the ejector, the mould step
        // after it the mould before its detection.
        {"output 2 alone, the next step holding output 1 before its detection",
         flow({unit(0, {trigger({out(1, 1, 0)})}), delayedAfterStep0(500, 1000)}), "", 2},
        {"output 2 alone, the next step holding output 1 with its detection",
         flow({unit(0, {trigger({out(1, 1, 0)})}), delayedAfterStep0(1000, 1000)}),
         "and not every start of unit 1 (\"U1\") after it holds output 1 (the mould hold) before its detection", 0},
        {"output 2 alone, the next step on its own trigger holding output 1",
         flow({unit(0, {trigger({out(1, 1, 0)})}), unit(1, {secondTrigger({out(0, 1, 0)}, "")})}), "", 2},
        {"output 2 alone, the step after the next holding output 1",
         flow({unit(0, {trigger({out(1, 1, 0)})}), unit(1, {secondTrigger({out(1, 1, 0)}, "")}),
               unit(2, {trigger({out(0, 1, 0)})})}),
         "unit 0 (\"U0\"): its condition \"mould\" starts an inspection on input 1 high holding output 2 alone", 0},
        {"no unit", flow({}), "(no unit built)", 0},
        {"the triggered unit out of use", flow({unit(0, {trigger({out(0, 1, 0)})}, false)}), "(units built: 0)", 1},
        {"output 1 pulsed active at the trigger", flow({unit(0, {trigger({out(0, 1, 500)})})}),
         "unit 0 (\"U0\"): its condition \"mould\" drives output 1 active as a 500 ms pulse", 0},
        {"output 2 pulsed active at the trigger", flow({unit(0, {trigger({out(0, 1, 0), out(1, 1, 300)})})}),
         "drives output 2 active as a 300 ms pulse", 0},
        {"a pulsed second step after the first",
         flow({unit(0, {trigger({out(0, 1, 0)})}), unit(1, {afterStep0({out(0, 1, 200)})})}),
         "unit 1 (\"U1\"): its condition \"after\" drives output 1 active as a 200 ms pulse", 0},
        {"with output 1 resting high, its low pulse", flow({unit(0, {trigger({out(0, 0, 500)})})}),
         "drives output 1 active as a 500 ms pulse", 0, true},
        {"with output 1 resting high, its high pulse: no hold", flow({unit(0, {trigger({out(0, 1, 500)})})}),
         "it drives output 1 to its rest level", 0, true},
        {"output 1 pulsed at its rest level: no hold", flow({unit(0, {trigger({out(0, 0, 500)})})}),
         "it drives output 1 to its rest level", 0},
        {"the alarm pulsed", flow({unit(0, {trigger({out(0, 1, 0), out(2, 1, 500)})})}), "", 1},
        {"a pulse at a condition that starts no inspection",
         flow({unit(0, {trigger({out(0, 1, 500)}, false), trigger({out(0, 1, 0)})})}), "", 1},
        // The next step looks after the first one's verdict: the mould hold
        // must hold on until its own.
        {"the next step holding on", flow({unit(0, {trigger({out(0, 1, 0)})}), unit(1, {afterStep0({})})}), "", 2},
        {"a release at the next step",
         flow({unit(0, {trigger({out(0, 1, 0)})}), unit(1, {afterStep0({out(0, 0, 0)})})}),
         "unit 1 (\"U1\"): its condition \"after\" starts an inspection after the result of unit 0 without the "
         "mould hold "
         "(output 1) active until the verdict (it drives output 1 to its rest level)",
         0},
        {"the next step after output 2 alone",
         flow({unit(0, {trigger({out(1, 1, 0)})}), unit(1, {afterStep0({})})}),
         "unit 0 (\"U0\"): its condition \"mould\" starts an inspection on input 1 high holding output 2 alone", 0},
        {"the next step holding output 1 itself",
         flow({unit(0, {trigger({out(1, 1, 0)})}), unit(1, {afterStep0({out(0, 1, 0)})})}), "", 2},
        {"a pulsing unit out of use",
         flow({unit(0, {trigger({out(0, 1, 500)})}, false), unit(1, {trigger({out(0, 1, 0)})})}),
         "", 2},
        // What the machine must never meet: an inspection with nothing held.
        {"no output at the trigger", flow({unit(0, {trigger({})})}),
         "unit 0 (\"U0\"): its condition \"mould\" starts an inspection on input 1 high without holding output 1 "
         "(the mould hold) active until the verdict (it drives neither output 1 nor 2)",
         0},
        {"output 1 driven to its rest level at the trigger", flow({unit(0, {trigger({out(0, 0, 0)})})}),
         "without holding output 1 (the mould hold) active until the verdict (it drives output 1 to its rest level)",
         0},
        {"no output and no detection at the trigger", flow({unit(0, {trigger({}, false)})}), "(units built: 0)", 1},
        {"output 1 held and no detection at the trigger", flow({unit(0, {trigger({out(0, 1, 0)}, false)})}),
         "(units built: 0)", 1},
        {"a second unit started by nothing",
         flow({unit(0, {trigger({out(0, 1, 0)})}), unit(1, {trigger({out(0, 1, 0)}, false)})}),
         "unit 1 (\"U1\") is started by no inspection", 0},
        {"a second unit after a unit that is not the one before it",
         flow({unit(0, {trigger({out(0, 1, 0)})}), unit(1, {trigger({out(0, 1, 0)})}),
               unit(2, {afterStep0({})})}),
         "unit 2 (\"U2\") is started by no inspection", 0},
        {"a unit the builder skips", flow({unit(0, {trigger({out(0, 1, 0)})}), misplaced}),
         "the unit \"U0\" at position 1 is not built: its \"index\" 5 is not its position", 0},
        // The skipped unit is why nothing starts on a trigger: it is named.
        {"the triggered unit skipped", flow({unit(0, {trigger({out(0, 1, 0)}, false)}), misplaced}),
         "builds no inspection: the unit \"U0\" at position 1 is not built: its \"index\" 5 is not its position", 1},
        {"the only unit skipped", flow({misplaced}),
         "builds no inspection: the unit \"U0\" at position 0 is not built: its \"index\" 5 is not its position", 0},
        {"held by the opening it waits for", flow({unit(0, {opening, secondTrigger({}, "opening-1")})}), "", 1},
        {"the opening's hold without waiting for it", flow({unit(0, {opening, secondTrigger({}, "")})}),
         "its condition \"input 3\" starts an inspection on input 3 high without holding", 0},
        {"a hold that goes out before the detection", flow({delayed(500, 1000)}), "", 1},
        {"a hold that goes out with the detection", flow({delayed(1000, 1000)}),
         "its output 1 goes active 1000 ms after the trigger, not before the detection at 1000 ms", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileBench bench;
        bench.frame.setRestLevels({row.o1RestsHigh ? 1 : 0});
        const QString why = UserFlowFile::userFlowFault(*bench.manager, row.flow);
        const QString expected = QString::fromUtf8(row.why);
        if (expected.isEmpty()) {
            EXPECT_EQ(why, QString());
        } else {
            EXPECT_TRUE(why.startsWith("the user flow sent builds no")) << why.toStdString();
            EXPECT_TRUE(why.contains(expected)) << why.toStdString();
        }
        EXPECT_TRUE(bench.groups().isEmpty()) << "a check builds nothing live";

        // Stored as the file: the model's check gives the same reason, and
        // a live build builds nothing of a pulsing flow and says why.
        bench.writeFile(doc(row.flow));
        const QString modelWhy = UserFlowFile::modelFault(*bench.manager, -1);
        EXPECT_EQ(modelWhy.isEmpty(), expected.isEmpty()) << modelWhy.toStdString();
        EXPECT_TRUE(modelWhy.contains(expected)) << modelWhy.toStdString();
        EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, 0), QString());
        LogLines log;
        bench.manager->create_Frameworks(-1, true);
        ASSERT_EQ(bench.groups().size(), 1);
        EXPECT_EQ(bench.groups().at(0)->get_unit_list().size(), row.built);
        // A flow that inspects without holding builds nothing and says why.
        const bool unheld = !expected.isEmpty() && !expected.contains("units built") && !expected.contains("no unit built");
        EXPECT_EQ(log.count("builds no inspection"), unheld ? 1 : 0);
        if (unheld) {
            EXPECT_TRUE(log.reachesLogFiles(expected)) << log.lines().join('\n').toStdString();
        }
    }
}

// The file keeps absolute levels: read with other rest levels of the hold
// outputs, a hold can turn into a rest. The check asked for a change of the
// rest levels reads the stored file with the new ones.
TEST(UserFlowFile, ARestLevelChangeIsCheckedWithTheFileReadAtTheNewLevels)
{
    const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 1}};
    const QJsonObject trigger{{"type", "FlowPart_Cond_IO"}, {"name", "mould"}, {"input", QJsonArray{QJsonArray{0, 1}}},
                              {"output", QJsonArray{hold}}};
    const QJsonObject flow{{"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"},
                                                            {"name", "A"},
                                                            {"index", 0},
                                                            {"part_cond", QJsonArray{trigger}},
                                                            {"part_detect", QJsonObject{{"type", "FlowPart_Detect"}}}}}}};
    FileBench bench;
    bench.writeFile(doc(flow));
    EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, -1), QString());
    EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, -1, {0, 1, 0, 0, 0, 0, 0, 0}), QString()) << "output 2 only";
    const QString flipped = UserFlowFile::modelFault(*bench.manager, -1, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(flipped.contains("it drives output 1 to its rest level")) << flipped.toStdString();
    // Nothing in force moved: the levels in force still read it as a hold.
    EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, -1), QString());

    // Holding the ejector (output 2) beside it: output 1 turned into a rest
    // is refused all the same, as output 2 does not keep the mould from
    // closing; output 2 turned into a rest leaves the mould held.
    QJsonObject both = flow;
    QJsonObject unit = flow.value("units").toArray().at(0).toObject();
    QJsonObject withEjector = trigger;
    const QJsonObject ejector{{"type", "FlowPart_IO"}, {"name", "ejector"}, {"o_index", 1}, {"o_level_abs", 1}};
    withEjector.insert("output", QJsonArray{hold, ejector});
    unit.insert("part_cond", QJsonArray{withEjector});
    both.insert("units", QJsonArray{unit});
    bench.writeFile(doc(both));
    EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, -1), QString());
    EXPECT_EQ(UserFlowFile::modelFault(*bench.manager, -1, {0, 1, 0, 0, 0, 0, 0, 0}), QString()) << "output 2 only";
    const QString ejectorLeft = UserFlowFile::modelFault(*bench.manager, -1, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(ejectorLeft.contains("holding output 2 alone")) << ejectorLeft.toStdString();
    EXPECT_TRUE(ejectorLeft.contains("it drives output 1 to its rest level")) << ejectorLeft.toStdString();
}

// The standard layouts as get_userflow gives them (each start mode, with no
// option and with each option block), stored as the user flow: taken when
// every step in use holds what it inspects; refused naming the step and
// why when a block moves the hold into the after-detect parts, which a user
// flow does not have. A taken one builds its steps live.
TEST(UserFlowFile, TheStandardLayoutsAsTheUserFlow)
{
    struct Mode {
        const char* name;
        bool productDetect;
        bool semiAutomatic;
    };
    const Mode modes[] = {
        {"product, automatic", true, false},
        {"product, semi-automatic", true, true},
        {"mould only, semi-automatic", false, true},
        {"mould only, automatic", false, false},
    };
    struct Block {
        const char* name;
        QJsonObject params;
    };
    const Block blocks[] = {
        {"no block", {}},
        {"1 precut", {{"i_precut", 0.5}}},
        {"2 close cut", {{"i_isCloseCut", true}}},
        {"3 NG0 no cut", {{"i_isNG0NoCut", true}}},
        {"3 NG0 cut T", {{"i_isNG0CutT", true}}},
        {"4 NG1 cut T", {{"i_isNG1CutT", true}}},
        {"5 NG1 OK2", {{"i_isNG1OK2", true}}},
        {"6 thimble pulse", {{"i_isThimblePulse", true}}},
        {"7 close pulse", {{"i_isClosePulse", true}}},
        {"8 all safe door", {{"i_isAllSafeDoor", true}}},
        {"9 NG0 pulse", {{"i_isNG0Pulse_Muti", 1}}},
        {"10 NG1 pulse", {{"i_isNG1Pulse_Muti", 1}}},
        {"11 NG0 redetect at the door", {{"i_NG0Redect_SafeDoor", true}}},
        {"12 input 3 no check", {{"i_input3NoCheck", true}}},
        {"13 NG trigger redetects", {{"i_ng_trig2redetect", true}}},
        {"14 independent control", {{"i_i0i1_IndependentControl_o0o1", true}}},
        {"1 with 2", {{"i_precut", 0.5}, {"i_isCloseCut", true}}},
    };
    // Refused: mode index -> block name -> a part of the reason.
    const auto refusal = [](const Mode& m, const QString& block) -> QString {
        const QString unheld = "active until the verdict";
        // Without its output-1 hold the product step holds the ejector alone.
        if (m.productDetect && (block.startsWith("4 ") || block.startsWith("10 ")))
            return "unit 0 (\"成品\"): its condition \"IO触发: (输入-1 -> 闭合)时。（输出-2 -> 闭合）。\" starts an "
                   "inspection on input 1 high holding output 2 alone";
        if (block.startsWith("4 ") || block.startsWith("5 ") || block.startsWith("10 ") || block.startsWith("14 "))
            return unheld;
        if (block == "1 with 2" && m.productDetect)
            return "unit 0 (\"成品\"): its condition";
        return QString();
    };
    QStringList seen;
    for (const Mode& m : modes) {
        for (const Block& b : blocks) {
            SCOPED_TRACE(std::string(m.name) + ", " + b.name);
            FileBench bench;
            QJsonObject params{{"s_action_productdetect", m.productDetect}, {"s_semi_automatic", m.semiAutomatic},
                               {"s_product_delaytime", 1.0},           {"s_moulding_delaytime", 1.0},
                               {"i_thimble_pulse", 0.5},               {"i_closemold_pulse", 0.8}};
            for (auto it = b.params.begin(); it != b.params.end(); ++it)
                params.insert(it.key(), it.value());
            bench.services.params = params;
            const QJsonObject layout = bench.manager->create_Frameworks(0, false);
            runDeferredDeletes();
            ASSERT_EQ(layout.value("units").toArray().size(), 2);
            const QString why = UserFlowFile::userFlowFault(*bench.manager, layout);
            seen << QStringLiteral("%1 / %2: %3").arg(m.name, b.name, why.isEmpty() ? "taken" : why);
            const QString expected = refusal(m, b.name);
            if (expected.isEmpty()) {
                EXPECT_EQ(why, QString());
            } else {
                EXPECT_TRUE(why.contains(expected)) << why.toStdString();
            }
            // As the file in force: the steps in use are built, or none.
            bench.writeFile(doc(layout));
            bench.manager->create_Frameworks(-1, true);
            ASSERT_EQ(bench.groups().size(), 1);
            EXPECT_EQ(bench.groups().at(0)->get_unit_list().size(), why.isEmpty() ? 2 : 0);
        }
    }
    if (::testing::Test::HasFailure())
        std::cout << seen.join('\n').toStdString() << std::endl;
}

// The turntable layout as get_userflow 2 gives it numbers each station's
// steps within its own group, so the right station's steps do not carry
// their position: stored as the user flow they would not be built, and the
// right station's openings would go unheld. The flow is refused naming the
// first of them.
TEST(UserFlowFile, TheTurntableLayoutIsRefusedForTheStationItWouldLeaveOut)
{
    FileBench bench;
    bench.frame.setTriggers({1, 3, 1, 1, 1, 1, 1, 1});  // as the camera's inputs trigger
    bench.services.params = QJsonObject{{"s_action_productdetect", false}, {"s_semi_automatic", false}};
    const QJsonObject layout = bench.manager->create_Frameworks(2, false);
    runDeferredDeletes();
    ASSERT_EQ(layout.value("units").toArray().size(), 4);
    const QString why = UserFlowFile::userFlowFault(*bench.manager, layout);
    EXPECT_TRUE(why.contains("at position 2 is not built: its \"index\" 0 is not its position")) << why.toStdString();
}
