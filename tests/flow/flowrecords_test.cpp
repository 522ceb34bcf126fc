// The flow's value records: start reasons, defaults, the receipt map of a
// group, the run-state texts and the JSON list conversions.
#include "flow/flowrecords.h"
#include "flow/flowworkevent.h"

#include <QJsonArray>

#include <functional>
#include <gtest/gtest.h>

namespace {

// Pins down the plain data that the flow code hands around: the codes and texts of start reasons,
// the values of new records, how group states compare and merge receipts, the texts shown for a
// unit, and the conversions to and from JSON and maps. Most tests are tables whose rows hold an
// input and the expected result; a loop feeds them to the function and prints the row's values on
// failure. Many expectations are bare numbers instead of enum names, so changing an enum's value
// fails here. The tests share no state and need no event loop.
TEST(ConditionType, EverySingleFlagHasItsTextAndOtherValuesAreUnknown)
{
    // The lookup goes by the exact value, not by bits: 5 is IO trigger plus previous result (1 +
    // 4) and 24 is 8 + 16, and both read as unknown. 128 is the first bit beyond the known flags.
    const struct {
        Condition_Type type;
        const char* text;
    } cases[] = {
        {CondType_IOTrig, "IO触发"},       {CondType_ManualTrig, "手动抓拍"},
        {CondType_PreResult, "前一个检测结果"}, {CondType_NoCheck, "不检测此模"},
        {CondType_ReDetect, "重新检测"},     {CondType_AddTemplate, "添加为模板"},
        {CondType_Resample, "重新取样"},     {0, "未知"},
        {5, "未知"},                        {24, "未知"},
        {128, "未知"},                      {-1, "未知"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Condition_Type_2_Str(c.type), QString::fromUtf8(c.text)) << c.type;

    // Each flag is a bit of its own, doubling from 1 to 64, so a sum of flags can be taken apart
    // again.
    EXPECT_EQ(CondType_IOTrig, 1);
    EXPECT_EQ(CondType_ManualTrig, 2);
    EXPECT_EQ(CondType_PreResult, 4);
    EXPECT_EQ(CondType_NoCheck, 8);
    EXPECT_EQ(CondType_ReDetect, 16);
    EXPECT_EQ(CondType_AddTemplate, 32);
    EXPECT_EQ(CondType_Resample, 64);
}

TEST(FlowRecords, NewRecordsHoldTheirDefaults)
{
    const FlowWork_Condition c;
    EXPECT_EQ(c.cond_type, 0);
    EXPECT_TRUE(c.cond_url.isEmpty());
    EXPECT_TRUE(c.cond_action_deviceids.isEmpty());
    EXPECT_FALSE(c.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately);
    EXPECT_TRUE(c.cond_extra_flag1);
    EXPECT_TRUE(c.cond_extra_flag2);
    EXPECT_TRUE(c.cond_extra_flag3);
    EXPECT_TRUE(c.cond_trig_levels.isEmpty());
    EXPECT_EQ(c.cond_input_bits, 0);
    // Index fields start at -1, which no list position can have, so "not set" stays apart from the
    // first entry, 0.
    EXPECT_EQ(c.cond_detect_index, -1);
    EXPECT_EQ(c.cond_detect_index_abs, -1);
    EXPECT_FALSE(c.cond_resample_rm_oldtemp);
    EXPECT_EQ(c.cond_resultctrl_preindex, -1);
    EXPECT_TRUE(c.cond_resultctrl_result);

    const FlowWork_Receipt r;
    EXPECT_EQ(r.rcpt_detect_index, -1);
    EXPECT_EQ(r.rcpt_runstate, 0);
    EXPECT_EQ(r.rcpt_workstate, 2);
    EXPECT_EQ(r.rcpt_result, -1);
    EXPECT_TRUE(r.rcpt_collects.isEmpty());
    EXPECT_FALSE(r.rcpt_ngstop);
    EXPECT_EQ(r.rcpt_remain_ms, 0);

    const FlowGroup_State g;
    EXPECT_TRUE(g.fgs_units_indexabs.isEmpty());
    EXPECT_EQ(g.fgs_runstate, 0);
    EXPECT_EQ(g.fgs_runnode, -1);
    EXPECT_TRUE(g.fgs_remain_detects.isEmpty());
    EXPECT_TRUE(g.fgs_remain_trains.isEmpty());
    EXPECT_TRUE(g.fgs_remain_trains_cameras.isEmpty());
    EXPECT_EQ(g.fgs_working_unitindex_abs, -1);
    EXPECT_EQ(g.period_ms, 0);
    EXPECT_TRUE(g.fgs_recycle_detectinfo.isEmpty());
    EXPECT_TRUE(g.fgs_zrp_describe.isEmpty());
    EXPECT_EQ(g.fgs_zrp_flag, 0);
    EXPECT_EQ(g.fgs_zrp_show_unitindex_abs, -1);

    const FlowUnit_State u;
    EXPECT_EQ(u.fus_detect_index, -1);
    EXPECT_EQ(u.fus_detect_index_abs, -1);
    EXPECT_TRUE(u.fus_last_detected_info.isEmpty());
    EXPECT_EQ(u.fus_last_detect_type, 0);
    EXPECT_EQ(u.fus_redetect_interval, 100);
    EXPECT_EQ(u.fus_redetect_times, 0);

    const FlowProc_State p;
    EXPECT_EQ(p.proc_group_index, -1);
    EXPECT_EQ(p.proc_runstate, 0);
    EXPECT_EQ(p.proc_running_node, -1);

    const FlowWork_DisplayArea d;
    EXPECT_EQ(d.area_unitindex_abs, -1);
    EXPECT_EQ(d.area_mode, 0);
    // Mode 0 with work state 2 and result -1 is the first row of the display table further down,
    // so a new area reads as waiting.
    EXPECT_EQ(d.area_workstate, 2);
    EXPECT_EQ(d.area_result, -1);
    EXPECT_EQ(d.area_language, QStringLiteral("zh-CN"));

    const SCollect_Unit s;
    EXPECT_FALSE(s.is_valid);
    EXPECT_EQ(s.detect_model, 0);
    EXPECT_EQ(s.detect, -1);
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.calculate_time, -1);
    EXPECT_EQ(s.calculate_times, 0);
    EXPECT_EQ(s.collect_time, -1);

    const FlowWork_WorkEvent_Back b;
    // An answer nobody filled in has work error 5, which is none of the values 0, 1 and 2 that the
    // detect part's tests use, and a result that is neither OK (1) nor NG (0).
    EXPECT_EQ(b.work_error, 5);
    EXPECT_EQ(b.result, -1);
    EXPECT_TRUE(b.collectlist.isEmpty());
}

TEST(FlowGroupState, ComparesEveryFieldButTheReceiptMap)
{
    FlowGroup_State a;
    a.fgs_remain_detects = {0, 1};
    a.fgs_remain_trains_cameras = QStringList{QStringLiteral("A")};
    FlowGroup_State b = a;
    FlowWork_Receipt r;
    r.rcpt_result = 0;
    // The stored receipts do not count in the comparison, so code that looks for changes with ==
    // will not notice a new receipt.
    b.fgs_recycle_detectinfo.insert(3, r);
    EXPECT_TRUE(a == b);

    // Each entry changes a single field, so a field dropped from the comparison fails under its
    // own number. The fourth swaps {0, 1} to {1, 0}: the order of the list counts too. A field
    // added to the struct needs an entry here.
    const std::function<void(FlowGroup_State&)> changes[] = {
        [](FlowGroup_State& s) { s.fgs_units_indexabs << 4; },
        [](FlowGroup_State& s) { s.fgs_runstate = 2; },
        [](FlowGroup_State& s) { s.fgs_runnode = 1; },
        [](FlowGroup_State& s) { s.fgs_remain_detects = {1, 0}; },
        [](FlowGroup_State& s) { s.fgs_remain_trains << 1; },
        [](FlowGroup_State& s) { s.fgs_remain_trains_cameras << QStringLiteral("B"); },
        [](FlowGroup_State& s) { s.fgs_working_unitindex_abs = 3; },
        [](FlowGroup_State& s) { s.period_ms = 10; },
        [](FlowGroup_State& s) { s.fgs_zrp_describe = QStringLiteral("x"); },
        [](FlowGroup_State& s) { s.fgs_zrp_flag = 1; },
        [](FlowGroup_State& s) { s.fgs_zrp_show_unitindex_abs = 0; },
    };
    int i = 0;
    for (const auto& change : changes) {
        // A new copy each time; otherwise the first change would make all later comparisons
        // unequal.
        FlowGroup_State c = a;
        change(c);
        EXPECT_FALSE(a == c) << "field change " << i;
        ++i;
    }
}

// A stored NG (0) withstands whatever is offered, be it 1 or -1. A stored 1 or -1 gives way to the
// offered receipt, as in {1, 0, 0}, and with nothing stored the offered one goes in.
TEST(FlowGroupState, AnNgReceiptStaysUntilTheMapIsEmptied)
{
    auto receipt = [](int result) {
        FlowWork_Receipt r;
        r.rcpt_result = result;
        // Results -1, 0 and 1 give 99, 100 and 101. For {0, 1, 0} the map must hold 100: the whole
        // old receipt stays, not just its result.
        r.rcpt_remain_ms = result + 100;  // tells the receipts apart
        return r;
    };
    const struct {
        // Nothing stored is -2 because -1 is itself a result a receipt can hold.
        int stored;  // -2: nothing stored
        int offered;
        int expected;
    } cases[] = {
        {-2, 1, 1}, {-2, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {1, 1, 1}, {-1, 1, 1}, {-1, 0, 0},
    };
    for (const auto& c : cases) {
        FlowGroup_State s;
        if (c.stored != -2)
            s.fgs_recycle_detectinfo.insert(3, receipt(c.stored));
        s.update_fgs_recycle_lastresult(3, receipt(c.offered));
        // Checked first because value() on a missing key returns a new receipt, whose result of -1
        // would hide the gap behind a misleading failure.
        ASSERT_TRUE(s.fgs_recycle_detectinfo.contains(3));
        EXPECT_EQ(s.fgs_recycle_detectinfo.value(3).rcpt_result, c.expected)
            << "stored " << c.stored << " offered " << c.offered;
        EXPECT_EQ(s.fgs_recycle_detectinfo.value(3).rcpt_remain_ms, c.expected + 100);
        EXPECT_EQ(s.fgs_recycle_detectinfo.size(), 1);
    }
}

TEST(FlowWorkDisplayArea, DescribesEachRowInBothLanguagesWithItsCode)
{
    // In mode 0 the result matters only for work state 1: 1 is detected, while 0 and -1 both read
    // as stopping. Mode 2 reads as stopping in both states tried, 0 and 7. An unknown mode or
    // state yields no text and code 0, the same code as waiting.
    const struct {
        int mode, workstate, result;
        const char* zh;
        const char* en;
        int code;
    } rows[] = {
        {0, 2, -1, " 等待中", " Waiting", 0},        {0, 2, 1, " 等待中", " Waiting", 0},
        {0, 0, 0, " 检测中", " Detecting", 1},       {0, 1, 1, " 检测完", " Detected", 2},
        {0, 1, 0, " 停止中", " Stopping", 3},        {0, 1, -1, " 停止中", " Stopping", 3},
        {1, 2, -1, " 取样等待中", " Wait Sampling", 4}, {1, 0, 1, " 取样中", " Sampling", 5},
        {1, 1, 0, " 取样完", " Sampling Finish", 6},  {2, 0, 1, " 停止中", " Stop", 3},
        {2, 7, -1, " 停止中", " Stop", 3},           {7, 1, 1, "", "", 0},
        {0, 5, 1, "", "", 0},                       {1, -1, 1, "", "", 0},
    };
    for (const auto& r : rows) {
        FlowWork_DisplayArea d;
        d.area_text = QStringLiteral("Unit-A");
        d.area_mode = r.mode;
        d.area_workstate = r.workstate;
        d.area_result = r.result;
        d.area_language = QStringLiteral("zh-CN");
        // The name gets a space in front and the state text brings its own, so mode 0 in state 2
        // gives " Unit-A Waiting" in English.
        EXPECT_EQ(d.Describe(), QStringLiteral(" Unit-A") + QString::fromUtf8(r.zh))
            << r.mode << "/" << r.workstate << "/" << r.result;
        EXPECT_EQ(d.ZRP_Runstate(), r.code);
        d.area_language = QStringLiteral("en-US");
        EXPECT_EQ(d.Describe(), QStringLiteral(" Unit-A") + QString::fromUtf8(r.en));
        // Asked again after the switch of language: the code must not depend on it.
        EXPECT_EQ(d.ZRP_Runstate(), r.code);
    }
}

TEST(FlowJsonLists, ConvertElementByElementKeepingOrderAndLength)
{
    // An element that is no number becomes 0 instead of being dropped, so positions still match
    // the array: "a" gives 0, "7" gives 7 and true gives 1.
    const QList<int> ints = func_jsonarray_2_list<int>(QJsonArray{QStringLiteral("a"), 2, QStringLiteral("7"), true});
    EXPECT_EQ(ints, (QList<int>{0, 2, 7, 1}));

    // A JSON null becomes an empty string and keeps its place in the list.
    const QList<QString> texts = func_jsonarray_2_list<QString>(QJsonArray{1, QStringLiteral("b"), QJsonValue()});
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts.at(0), QStringLiteral("1"));
    EXPECT_EQ(texts.at(1), QStringLiteral("b"));
    EXPECT_TRUE(texts.at(2).isEmpty());

    EXPECT_EQ(func_list_2_jsonarray(QList<int>{3, 1, 2}), (QJsonArray{3, 1, 2}));
    EXPECT_EQ(func_list_2_jsonarray(QList<QString>{QStringLiteral("x"), QStringLiteral("y")}),
              (QJsonArray{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(func_jsonarray_2_list<int>(QJsonArray()).isEmpty());
}

TEST(SCollectUnit, MapFormCarriesAllEightKeysAndMissingKeysReadAsEmpty)
{
    SCollect_Unit u;
    u.is_valid = true;
    u.detect_model = 2;
    u.detect = 4;
    u.result = true;
    u.inspected = true;
    u.calculate_time = 37;
    u.calculate_times = 3;
    // Too large for 32 bits, so the round trip also shows that the time passes through the map as
    // a 64-bit value.
    u.collect_time = 1700000000123LL;
    const QVariantMap map = u.toMap();
    // A QVariantMap hands out its keys sorted, so the expected list is alphabetical and not in the
    // order of the fields.
    EXPECT_EQ(map.keys(), (QStringList{"calculate_time", "calculate_times", "collect_time", "detect",
                                       "detect_model", "inspected", "is_valid", "result"}));
    EXPECT_EQ(SCollect_Unit(map), u);

    // A camera that does not say whether it inspected never stands for an
    // inspection.
    const SCollect_Unit empty{QVariantMap()};
    // A missing key reads as 0, whereas a new record holds -1 in these three fields; the two kinds
    // of empty unit are not equal.
    EXPECT_EQ(empty.detect, 0);
    EXPECT_EQ(empty.calculate_time, 0);
    EXPECT_EQ(empty.collect_time, 0);
    EXPECT_FALSE(empty.result);
    EXPECT_FALSE(empty.inspected);
}

}  // namespace
