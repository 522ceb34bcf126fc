/*
 * Turns run-state values into the texts, routes and codes that the operator and the log files see,
 * and merges receipts into a group's state. The release sentence is built from the same route list
 * that other callers can ask for, so both name the same actions. The display word and the numeric
 * code likewise come from one lookup, which keeps them in step when a row changes.
 */
#include "flow/flowrecords.h"

#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"

QStringList holdReleaseRoutes(bool dataLost, bool ngStop, bool withPicture)
{
    // Data loss is tested first: with both flags set, only the forced restore is returned, because
    // the NG routes would not release that hold.
    if (dataLost)
        return {QStringLiteral("/dide/action/forcerestore")};
    if (!ngStop)
        return {};
    QStringList routes{QStringLiteral("/dide/action/noactionmold"), QStringLiteral("/dide/action/redetect")};
    if (withPicture)
        routes << QStringLiteral("/dide/action/addtemplate");
    return routes;
}

QString holdReleaseText(bool dataLost, int unitAbs, bool withPicture)
{
    // Passing true for the NG stop keeps the list from being empty. Without data loss or a
    // picture, unit 3 gives "until the operator's /dide/action/noactionmold or
    // /dide/action/redetect with "detect_index": 3".
    const QString release = holdReleaseRoutes(dataLost, true, withPicture).join(QStringLiteral(" or "));
    if (dataLost)
        return QStringLiteral("after a work event lost a camera's result, until the operator's %1").arg(release);
    return QStringLiteral("until the operator's %1 with \"detect_index\": %2").arg(release).arg(unitAbs);
}

QString Condition_Type_2_Str(Condition_Type type)
{
    switch (type) {
    case CondType_IOTrig:
        return QStringLiteral("IO触发");
    case CondType_ManualTrig:
        return QStringLiteral("手动抓拍");
    case CondType_PreResult:
        return QStringLiteral("前一个检测结果");
    case CondType_NoCheck:
        return QStringLiteral("不检测此模");
    case CondType_ReDetect:
        return QStringLiteral("重新检测");
    case CondType_AddTemplate:
        return QStringLiteral("添加为模板");
    case CondType_Resample:
        return QStringLiteral("重新取样");
    default:
        return QStringLiteral("未知");
    }
}

bool FlowGroup_State::operator==(const FlowGroup_State& o) const
{
    // A field added to the struct must be added here too, or states differing only in it compare
    // equal.
    return fgs_units_indexabs == o.fgs_units_indexabs && fgs_runstate == o.fgs_runstate
           && fgs_runnode == o.fgs_runnode && fgs_remain_detects == o.fgs_remain_detects
           && fgs_remain_trains == o.fgs_remain_trains
           && fgs_remain_trains_cameras == o.fgs_remain_trains_cameras
           && fgs_working_unitindex_abs == o.fgs_working_unitindex_abs && period_ms == o.period_ms
           && fgs_zrp_describe == o.fgs_zrp_describe && fgs_zrp_flag == o.fgs_zrp_flag
           && fgs_zrp_show_unitindex_abs == o.fgs_zrp_show_unitindex_abs && fgs_hold_reason == o.fgs_hold_reason
           && fgs_hold_units == o.fgs_hold_units && fgs_hold_reasons == o.fgs_hold_reasons
           && fgs_hold_pictures == o.fgs_hold_pictures && fgs_period_inspected == o.fgs_period_inspected;
}

void FlowGroup_State::update_fgs_recycle_lastresult(int detect_index, FlowWork_Receipt receipt)
{
    auto it = fgs_recycle_detectinfo.constFind(detect_index);
    // OK then NG stores the NG; NG then OK, or a second NG, leaves the first NG receipt in place.
    if (it != fgs_recycle_detectinfo.constEnd() && it->rcpt_result == FlowResult_NG)
        return;  // an NG of this period is kept
    fgs_recycle_detectinfo.insert(detect_index, receipt);
}

namespace {

struct DisplayRow {
    QString zh;
    QString en;
    int code;
};

// The state word and code of a display area; `found` false when the
// combination has no word (code 0).
DisplayRow displayRow(const FlowWork_DisplayArea& a, bool& found)
{
    // Set up front for every row that returns directly; combinations that break out reach the end,
    // which clears it.
    found = true;
    switch (a.area_mode) {
    case FlowRunState_Detect:
        switch (a.area_workstate) {
        case FlowWorkState_Waiting:
            return {QStringLiteral(" 等待中"), QStringLiteral(" Waiting"), 0};
        case FlowWorkState_Working:
            return {QStringLiteral(" 检测中"), QStringLiteral(" Detecting"), 1};
        case FlowWorkState_Detected:
            // Anything but OK, including no result (-1), reads as stopping with code 3.
            if (a.area_result == FlowResult_OK)
                return {QStringLiteral(" 检测完"), QStringLiteral(" Detected"), 2};
            return {QStringLiteral(" 停止中"), QStringLiteral(" Stopping"), 3};
        default:
            break;
        }
        break;
    case FlowRunState_Sampling:
        switch (a.area_workstate) {
        case FlowWorkState_Waiting:
            return {QStringLiteral(" 取样等待中"), QStringLiteral(" Wait Sampling"), 4};
        case FlowWorkState_Working:
            return {QStringLiteral(" 取样中"), QStringLiteral(" Sampling"), 5};
        // The result is not consulted, so a sample that ended NG also gives code 6.
        case FlowWorkState_Detected:
            return {QStringLiteral(" 取样完"), QStringLiteral(" Sampling Finish"), 6};
        default:
            break;
        }
        break;
    case FlowRunState_NGStop:
        // The work stage plays no part once the mode is a stop.
        return {QStringLiteral(" 停止中"), QStringLiteral(" Stop"), 3};
    default:
        break;
    }
    found = false;
    return {QString(), QString(), 0};
}

}  // namespace

QString FlowWork_DisplayArea::Describe() const
{
    bool found = false;
    const DisplayRow row = displayRow(*this, found);
    QString text = QStringLiteral(" ") + area_text;
    // Each state word brings its own leading space; without a row the text stays a space and the
    // name.
    if (found)
        text += TRANS_LANG(area_language, QString_TL(row.zh, row.en));
    return text;
}

int FlowWork_DisplayArea::ZRP_Runstate() const
{
    bool found = false;
    // The flag is dropped, so a combination without a row gives 0, the same code as waiting.
    return displayRow(*this, found).code;
}
