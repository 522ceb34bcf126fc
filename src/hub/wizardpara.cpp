/*
 * Holds one machine's process parameters and moves them between three forms: the members, a JSON
 * object and the paramsjson row of PARAM.db. A change enters through SetParams, which fills the
 * members from JSON and then has the camera, the flow and the host's work follow. Some values live
 * in the IO frame instead of the members; a detached copy keeps its own set of them, so a stored
 * set can be loaded and judged before it touches the machine. A start that cannot read the
 * database runs on defaults and refuses to store them until readAgain succeeds.
 */
#include "hub/wizardpara.h"

#include "foundation/logmanager.h"
#include "foundation/qstring_tl.h"
#include "foundation/sqlitetools.h"
#include "hub/hubhooks.h"
#include "inspection/camerastoreservices.h"
#include "io/frameio.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

// Limits in force for the alarm-image writer, filled by publishImageLimits from h_okres_count and
// h_ngres_count. They are atomics so that another thread can read them without a lock on the
// parameter set. The two are stored one after the other, so a reader must not count on them
// changing together.
std::atomic<int> gPicNumOK{0};
std::atomic<int> gPicNumNG{0};

namespace {

constexpr int kMaxImageCount = 10000;

// Seconds as a double -> tenths, truncated toward zero; beyond the int range
// the value saturates, and a value that is not a number reads 0.
int tenthsOf(double seconds)
{
    // 1.25 s gives 12.5 and is kept as 12; -0.57 s gives -5.7 and is kept as -5.
    const double v = seconds * 10.0;
    // This test has to come first: comparisons with a NaN are false, so it would pass both limit
    // checks below and reach the int conversion, which is undefined for it.
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

int intOf(const QJsonObject& in, const char* key)
{
    // Qt's toInt gives 0 for a missing key, for a string such as "5" and for a number that is not
    // whole, so 3.5 reads 0 and not 3.
    return in.value(QLatin1String(key)).toInt();
}

bool boolOf(const QJsonObject& in, const char* key)
{
    // Only a JSON true reads as true. The number 1 or the string "true" reads false, so a sender
    // must use real booleans for these keys.
    return in.value(QLatin1String(key)).toBool();
}

bool has(const QJsonObject& in, const char* key)
{
    return in.contains(QLatin1String(key));
}

// The hub's PARAM.db connection, opened again when it was closed
// (FLushAll closes it).
QSqlDatabase openParamDb()
{
    QSqlDatabase db = paramDatabase();
    // A failed open is logged and the closed connection is still returned. Callers either test
    // isOpen() or let their query fail.
    if (db.isValid() && !db.isOpen() && !db.open())
        qCWarning(level_1) << "PARAM.db will not open:" << db.lastError().text();
    return db;
}

// The value of row `name` of `table` (a plain name) on `db`; empty when none.
QString tableValue(const QSqlDatabase& db, const QString& table, const QString& name)
{
    // A failed query, a missing row and a NULL value all come back as an empty string. Code that
    // must tell a failed read from an absent row runs its own query, as LoadDatafromDB and
    // GetProjectList do.
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select value from %1 where name=?").arg(table)))
        return QString();
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

bool isPlainName(const QString& name)
{
    // SQL has no placeholder for a table name, so it is pasted into the statement text. This
    // pattern keeps spaces, quotes and semicolons out of it; values and row names are bound
    // instead.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// An image count outside 0..10000 would make the writer's trim misbehave:
// it is taken as 0 (no file of that kind), with a warning unless `quiet`.
int imageCount(const QJsonObject& in, const char* key, bool quiet)
{
    const int v = intOf(in, key);
    if (v < 0 || v > kMaxImageCount) {
        if (!quiet)
            qCWarning(level_1).noquote() << QStringLiteral("process parameter %1 = %2 is outside 0..%3: taken as 0")
                                    .arg(QLatin1String(key))
                                    .arg(v)
                                    .arg(kMaxImageCount);
        return 0;
    }
    return v;
}

// The unsigned range check: a negative value is out of range too.
void inRange(int& v, unsigned lo, unsigned hi, int replacement)
{
    // The cast turns -1 into 4294967295, which lies above each upper limit used here, so one
    // comparison with hi catches negative values as well. The replacement is a default of its own
    // and need not be the nearest limit: with 1..100 and 3, the value 500 becomes 3.
    const unsigned u = static_cast<unsigned>(v);
    if (u < lo || u > hi)
        v = replacement;
}

}  // namespace

// The constructing thread becomes the owner of the set. GetParams and GetTableValue compare
// against it to decide whether the hub's database connection may be used, so build a set on the
// thread that owns that connection.
WizardPara::WizardPara(WizardParaHost* host, FrameIO* io)
    : m_host(host), m_io(io), m_thread(QThread::currentThread())
{
}

WizardPara WizardPara::detached() const
{
    // The copy shares the host and frame pointers but gets its own snapshot of the IO values. From
    // then on the IO setters change that snapshot, and publishImageLimits does nothing for the
    // copy. Taken from a copy that is already detached, the snapshot comes from that copy and not
    // from the frame.
    WizardPara copy = *this;
    copy.m_ioApart = ioParams();
    return copy;
}

FrameIO_Params WizardPara::ioParams() const
{
    // The values held apart win over the frame, so a detached copy reads back what was set on it.
    // With neither of them, default IO values are returned.
    if (m_ioApart)
        return *m_ioApart;
    return m_io ? m_io->getParams() : FrameIO_Params();
}

void WizardPara::editIo(const std::function<void(FrameIO_Params&)>& edit)
{
    if (m_ioApart)
        edit(*m_ioApart);
    else if (m_io)
        m_io->editParams(edit);
}

void WizardPara::setIoRestLevels(const int table[kIoPointCount])
{
    // Reads kIoPointCount entries from the table, so the caller must supply at least that many,
    // also when it knows fewer outputs.
    if (m_ioApart)
        std::copy(table, table + kIoPointCount, m_ioApart->output_init_status);
    else if (m_io)
        m_io->setIO_TrigOut(table);
}

void WizardPara::setIoNoInputLimit(double seconds)
{
    // The detached branch stores what noInputLimitOf makes of the seconds, not the seconds
    // themselves. Keep the conversion there, or a detached set would hold this value in another
    // form than the frame does.
    if (m_ioApart)
        m_ioApart->inputtimeout = FrameIO::noInputLimitOf(seconds);
    else if (m_io)
        m_io->setIO_NoInputTip_LimitTime(seconds);
}

// ---- JSON form -------------------------------------------------------------------

void WizardPara::GetParams(QJsonObject& out) const
{
    // Delays and pulses are held as whole tenths and written as seconds: 15 goes out as 1.5, and
    // tenthsOf turns it back into 15 on the way in. A new time value needs both halves of this
    // pair.
    out.insert("s_moulding_delaytime", s_moulding_delaytime / 10.0);
    out.insert("s_product_delaytime", s_product_delaytime / 10.0);
    out.insert("s_moulding_retimes", s_moulding_retimes);
    out.insert("s_filtersize", s_filtersize);
    out.insert("s_alarmareas", s_alarmareas);
    out.insert("s_action_productdetect", s_action_productdetect);
    out.insert("s_semi_automatic", s_semi_automatic);
    out.insert("s_with_moulding_product", s_with_moulding_product);
    out.insert("s_sport_correction", s_sport_correction);

    out.insert("c_defect_canny_ingore", c_defect_canny_ingore);
    out.insert("c_start_flawdetect", c_start_flawdetect);
    out.insert("c_start_spotdetect", c_start_spotdetect);
    out.insert("c_start_ignoredetect", c_start_ignoredetect);
    out.insert("c_manual_location", c_manual_location);
    out.insert("c_detailarithmetic", c_detailarithmetic);
    out.insert("c_grayrepcolor", c_grayrepcolor);
    out.insert("c_blackspotarea", c_blackspotarea);
    out.insert("c_whitespotarea", c_whitespotarea);
    out.insert("c_whitespotnum", c_whitespotnum);
    out.insert("c_similarity", c_similarity);

    out.insert("i_thimble_pulse", i_thimble_pulse / 10.0);
    out.insert("i_closemold_pulse", i_closemold_pulse / 10.0);
    out.insert("i_precut", i_precut / 10.0);
    out.insert("i_isCloseAllow", i_isCloseAllow);
    out.insert("i_isCloseAllow_thimeble", i_isCloseAllow_thimeble);
    out.insert("i_isCloseCut", i_isCloseCut);
    out.insert("i_isNG0NoCut", i_isNG0NoCut);
    out.insert("i_isNG1OK2", i_isNG1OK2);
    out.insert("i_isClosePulse", i_isClosePulse);
    out.insert("i_isThimblePulse", i_isThimblePulse);
    out.insert("i_isAllSafeDoor", i_isAllSafeDoor);
    out.insert("i_isNG0CutT", i_isNG0CutT);
    out.insert("i_isNG1CutT", i_isNG1CutT);
    out.insert("i_NG0Redect_SafeDoor", i_NG0Redect_SafeDoor);
    out.insert("i_isNG0Pulse_Muti", i_isNG0Pulse_Muti);
    out.insert("i_isNG1Pulse_Muti", i_isNG1Pulse_Muti);
    // The older yes/no form of the two counts above, written for readers that know only these
    // keys. SetParamfromJson looks at it only when the counts are not both there.
    out.insert("i_isNG0Pulse", i_isNG0Pulse_Muti != 0);
    out.insert("i_isNG1Pulse", i_isNG1Pulse_Muti != 0);
    out.insert("i_input3NoCheck", i_input3NoCheck);
    out.insert("i_closeNGBuzzer_Muti", i_closeNGBuzzer_Muti);
    out.insert("i_ng_trig2redetect", i_ng_trig2redetect);
    out.insert("i_i0i1_IndependentControl_o0o1", i_i0i1_IndependentControl_o0o1);
    out.insert("i_program_logic", i_program_logic);
    out.insert("i_program_logic_custom", i_program_logic_custom);
    out.insert("i_program_turntable_type", i_program_turntable_type);

    if (hasIo()) {
        // One snapshot serves the eight values below, so they come from the same read of the IO
        // values.
        const FrameIO_Params p = ioParams();
        out.insert("i_output1_init_status", p.output_init_status[0]);
        out.insert("i_output2_init_status", p.output_init_status[1]);
        out.insert("i_output3_init_status", p.output_init_status[2]);
        out.insert("i_output4_init_status", p.output_init_status[3]);
        out.insert("i_shakeerase_time", p.shakeerase_time / 10.0);
        out.insert("i_inputtimeout", p.inputtimeout);
        out.insert("i_backup_output_sub", p.backup_output_sub);
        out.insert("i_backup_input_sub", p.backup_input_sub);
    }

    out.insert("h_mostskewing", h_mostskewing);
    out.insert("h_diffmultiple", h_diffmultiple);
    out.insert("h_minspot", h_minspot);
    out.insert("h_rotatecorrect", h_rotatecorrect);
    out.insert("h_temp_count", h_temp_count);
    out.insert("h_okres_count", h_okres_count);
    out.insert("h_ngres_count", h_ngres_count);
    out.insert("h_startlog", h_startlog);
    out.insert("h_disp_fac_params", h_disp_fac_params);
    out.insert("h_realtime_disp_roi", h_realtime_disp_roi);
    out.insert("h_use_ngtemp", h_use_ngtemp);
    out.insert("h_camera_single_sample", h_camera_single_sample);
    out.insert("h_is_recheck_only_ng_camera", h_is_recheck_only_ng_camera);
    // The group list reads PARAM.db, whose connection belongs to the thread
    // that made this set; other threads get the set without it.
    if (QThread::currentThread() == m_thread)
        out.insert("h_project_paramgroups", QJsonArray::fromStringList(GetProjectList()));
}

// Takes a whole set, not a list of changes: apart from the keys in step 2, a key left out resets
// its value to 0 or false. Send an object made by GetParams with the wanted values altered. For a
// set that is not detached, the IO frame and the image limits change at once, but the camera and
// the flow follow only through putInForce.
void WizardPara::SetParamfromJson(const QJsonObject& in)
{
    // 1. Unconditional keys: a missing key reads 0 or false.
    s_moulding_delaytime = tenthsOf(in.value("s_moulding_delaytime").toDouble());
    s_product_delaytime = tenthsOf(in.value("s_product_delaytime").toDouble());
    s_moulding_retimes = intOf(in, "s_moulding_retimes");
    s_filtersize = intOf(in, "s_filtersize");
    s_alarmareas = intOf(in, "s_alarmareas");
    s_action_productdetect = boolOf(in, "s_action_productdetect");
    s_semi_automatic = boolOf(in, "s_semi_automatic");
    s_with_moulding_product = boolOf(in, "s_with_moulding_product");
    s_sport_correction = boolOf(in, "s_sport_correction");
    c_start_flawdetect = boolOf(in, "c_start_flawdetect");
    c_start_spotdetect = boolOf(in, "c_start_spotdetect");
    c_start_ignoredetect = boolOf(in, "c_start_ignoredetect");
    c_manual_location = boolOf(in, "c_manual_location");
    c_detailarithmetic = boolOf(in, "c_detailarithmetic");
    c_grayrepcolor = boolOf(in, "c_grayrepcolor");
    c_blackspotarea = boolOf(in, "c_blackspotarea");
    c_whitespotarea = boolOf(in, "c_whitespotarea");
    c_whitespotnum = boolOf(in, "c_whitespotnum");
    c_similarity = boolOf(in, "c_similarity");
    i_thimble_pulse = tenthsOf(in.value("i_thimble_pulse").toDouble());
    i_closemold_pulse = tenthsOf(in.value("i_closemold_pulse").toDouble());
    i_precut = tenthsOf(in.value("i_precut").toDouble());
    i_isCloseAllow = boolOf(in, "i_isCloseAllow");
    i_isCloseAllow_thimeble = boolOf(in, "i_isCloseAllow_thimeble");
    i_isCloseCut = boolOf(in, "i_isCloseCut");
    i_isNG0NoCut = boolOf(in, "i_isNG0NoCut");
    i_isNG1OK2 = boolOf(in, "i_isNG1OK2");
    i_isClosePulse = boolOf(in, "i_isClosePulse");
    i_isThimblePulse = boolOf(in, "i_isThimblePulse");
    i_isSafeDoorDealAlarm = boolOf(in, "i_isSafeDoorDealAlarm");
    i_isAllSafeDoor = boolOf(in, "i_isAllSafeDoor");
    i_isNG0CutT = boolOf(in, "i_isNG0CutT");
    i_isNG1CutT = boolOf(in, "i_isNG1CutT");
    i_NG0Redect_SafeDoor = boolOf(in, "i_NG0Redect_SafeDoor");

    // 2. Keys taken only when present.
    if (has(in, "c_defect_canny_ingore"))
        c_defect_canny_ingore = boolOf(in, "c_defect_canny_ingore");
    // The counts are used only as a pair. If just one of them is present it is ignored, and both
    // members come from the older booleans as 1 or 0. An object from GetParams carries both forms,
    // and there the counts win, so a count of 3 is not flattened to 1.
    if (has(in, "i_isNG0Pulse_Muti") && has(in, "i_isNG1Pulse_Muti")) {
        i_isNG0Pulse_Muti = intOf(in, "i_isNG0Pulse_Muti");
        i_isNG1Pulse_Muti = intOf(in, "i_isNG1Pulse_Muti");
    } else {
        i_isNG0Pulse_Muti = boolOf(in, "i_isNG0Pulse") ? 1 : 0;
        i_isNG1Pulse_Muti = boolOf(in, "i_isNG1Pulse") ? 1 : 0;
    }
    if (has(in, "i_input3NoCheck"))
        i_input3NoCheck = boolOf(in, "i_input3NoCheck");
    if (has(in, "i_closeNGBuzzer_Muti"))
        i_closeNGBuzzer_Muti = intOf(in, "i_closeNGBuzzer_Muti");
    if (has(in, "i_ng_trig2redetect"))
        i_ng_trig2redetect = boolOf(in, "i_ng_trig2redetect");
    if (has(in, "i_i0i1_IndependentControl_o0o1")) {
        // Independent control implies semi-automatic mode and overrides what step 1 read for
        // s_semi_automatic. This must therefore stay below step 1, or the value from the object
        // would win.
        i_i0i1_IndependentControl_o0o1 = boolOf(in, "i_i0i1_IndependentControl_o0o1");
        if (i_i0i1_IndependentControl_o0o1)
            s_semi_automatic = true;
    }

    // 3. Run mode.
    i_program_logic = intOf(in, "i_program_logic");
    i_program_logic_custom = intOf(in, "i_program_logic_custom");
    i_program_turntable_type = intOf(in, "i_program_turntable_type");

    // 4. The values kept in the IO frame (or apart, in a detached copy).
    if (hasIo()) {
        // The object names four outputs; the remaining entries rest at 0. The array must have at
        // least kIoPointCount entries, because setIoRestLevels copies that many.
        const int rest[8] = {intOf(in, "i_output1_init_status"), intOf(in, "i_output2_init_status"),
                             intOf(in, "i_output3_init_status"), intOf(in, "i_output4_init_status"),
                             0, 0, 0, 0};
        setIoRestLevels(rest);
        const int backupOut = intOf(in, "i_backup_output_sub");
        const int backupIn = intOf(in, "i_backup_input_sub");
        // The numbers are taken out of the JSON first, so the edit passed to the frame does
        // nothing but assign.
        editIo([&](FrameIO_Params& p) {
            p.backup_output_sub = backupOut;
            p.backup_input_sub = backupIn;
        });
        setIoNoInputLimit(in.value("i_inputtimeout").toDouble());
        const int shake = tenthsOf(in.value("i_shakeerase_time").toDouble());
        editIo([&](FrameIO_Params& p) { p.shakeerase_time = shake; });
    }

    // 5. Advanced.
    h_mostskewing = intOf(in, "h_mostskewing");
    h_diffmultiple = intOf(in, "h_diffmultiple");
    h_minspot = intOf(in, "h_minspot");
    h_rotatecorrect = intOf(in, "h_rotatecorrect");
    h_temp_count = intOf(in, "h_temp_count");
    h_okres_count = imageCount(in, "h_okres_count", m_quiet);
    h_ngres_count = imageCount(in, "h_ngres_count", m_quiet);
    h_startlog = boolOf(in, "h_startlog");
    h_disp_fac_params = boolOf(in, "h_disp_fac_params");
    h_realtime_disp_roi = boolOf(in, "h_realtime_disp_roi");
    h_use_ngtemp = boolOf(in, "h_use_ngtemp");
    h_camera_single_sample = boolOf(in, "h_camera_single_sample");
    h_is_recheck_only_ng_camera = boolOf(in, "h_is_recheck_only_ng_camera");

    // 6. Limits of the alarm-image writer and the function switches.
    publishImageLimits();
    function_switches[0] = s_action_productdetect ? 1 : 0;
    SetFuncParams();
}

// Entries 1 and 3 are fixed at 1, while 0 and 2 follow s_action_productdetect. Call this after
// that flag changes, or the switches keep describing the old setting.
void WizardPara::SetFuncParams()
{
    const int product = s_action_productdetect ? 1 : 0;
    function_switches[0] = product;
    function_switches[1] = 1;
    function_switches[2] = product;
    function_switches[3] = 1;
}

void WizardPara::CheckParamRange()
{
    // The times here are in tenths, so 10000 means 1000 seconds. A value out of range is replaced
    // and not clamped: an i_precut of 10001 becomes 0, not 10000.
    inRange(i_precut, 0, 10000, 0);
    inRange(s_moulding_retimes, 0, 10000, 0);
    inRange(s_filtersize, 1, 100, 3);
    inRange(s_alarmareas, 1, 100000, 100);
    inRange(h_temp_count, 1, 100, 10);
    inRange(h_ngres_count, 0, 10000, 0);
    inRange(h_okres_count, 0, 10000, 0);
    inRange(i_thimble_pulse, 0, 10000, 0);
    inRange(i_closemold_pulse, 0, 10000, 0);
    inRange(h_rotatecorrect, 0, 180, 0);
    inRange(h_diffmultiple, 0, 4, 0);
    inRange(h_mostskewing, 1, 8000, 8000);
    // 0 is a legal value of its own and is left alone, although it lies below the range. Anything
    // else must be 30..9999: 20 and -1 both become 600.
    if (system2_16 != 0)
        inRange(system2_16, 30, 9999, 600);
    inRange(system2_17, 0, 100, 12);
    // The same unsigned trick as in inRange, written out because the language index is an atomic.
    // The values 0, 1 and 2 stay; anything else falls back to 0.
    if (static_cast<unsigned>(gLan.load()) > 2)
        gLan.store(0);
    inRange(system7_1, 0, 100, 0);
    inRange(h_minspot, 1, 100, 3);
    // With all six detections off nothing would be looked for, so flaw detection is switched on.
    // One of them being on is enough to leave the choice as it is.
    if (!c_start_flawdetect && !c_start_spotdetect && !c_blackspotarea && !c_whitespotarea && !c_similarity
        && !c_whitespotnum)
        c_start_flawdetect = true;
    // Published last, after the two counts have passed their range checks, so the writer is not
    // handed a value out of range.
    publishImageLimits();
}

void WizardPara::publishImageLimits() const
{
    // A detached copy is a change not yet stored, or a probe: the writer
    // keeps the limits in force until the change is.
    if (m_ioApart)
        return;
    gPicNumNG.store(h_ngres_count);
    gPicNumOK.store(h_okres_count);
}

void WizardPara::GetIO_Output_Defalut(QJsonObject& out) const
{
    if (!hasIo())
        return;
    const FrameIO_Params p = ioParams();
    // Writes initstate_O1 to initstate_O4 as booleans, so a stored level of 2 reads true just like
    // 1. Without IO values no key is added at all.
    for (int n = 0; n < 4; ++n)
        out.insert(QStringLiteral("initstate_O%1").arg(n + 1), p.output_init_status[n] != 0);
}

// ---- change sequence ---------------------------------------------------------------

void WizardPara::SetParams(const QJsonObject& in)
{
    // CheckParam runs while the members still hold the old set; putInForce then replaces them.
    CheckParam(in);
    putInForce(in);
}

// The order matters: the running cycle is held, the members are filled, the camera gets the set,
// the flow is rebuilt from the new i_program_logic, and work restarts last, on top of all that. It
// does not write to PARAM.db; storing is left to SaveDatatoDB.
void WizardPara::putInForce(const QJsonObject& in)
{
    // A cycle in flight would be dropped by the rebuild below: it ends held.
    if (FlowRebuild* flow = FlowRebuild::instance())
        flow->holdCycleForChange(QStringLiteral("a change of the process parameters"));
    SetParamfromJson(in);
    // Both flags are read after SetParamfromJson, so the camera is told about the new set and not
    // the one being replaced.
    if (m_host)
        m_host->applyToCamera(in, s_with_moulding_product && s_action_productdetect);
    // A non-zero i_program_logic_custom keeps the present flow; the camera settings and the
    // restart still take place.
    if (i_program_logic_custom == 0) {
        if (FlowRebuild* flow = FlowRebuild::instance())
            flow->rebuildFlow(i_program_logic);
        else
            qInfo() << "process parameters changed: no flow to rebuild yet";
    }
    if (m_host)
        m_host->restartWork();
}

// ---- PARAM.db ----------------------------------------------------------------------

bool WizardPara::ensureTable() const
{
    QSqlDatabase db = openParamDb();
    if (!db.isOpen()) {
        qCWarning(level_1) << "PARAM.db is not open: process parameters are not read or stored";
        return false;
    }
    QSqlQuery q(db);
    // A query that fails also falls through to the create below. That does no harm to an existing
    // table because of IF NOT EXISTS, and if the create fails too, the caller gets false.
    if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='sysparam'")) && q.next())
        return true;
    // Releases the finished select before the same query object is used to change the schema.
    q.finish();
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sysparam (name TEXT, value TEXT)"))) {
        qCWarning(level_1) << "PARAM.db has no sysparam table and it cannot be created:" << q.lastError().text();
        return false;
    }
    qCWarning(level_1) << "PARAM.db had no sysparam table: created it empty";
    return true;
}

QString WizardPara::GetTableValue(const QString& table, const QString& name) const
{
    if (!isPlainName(table)) {
        qCWarning(level_1) << "refused a read of table" << table << ": not a plain table name";
        return QString();
    }
    if (QThread::currentThread() == m_thread)
        return tableValue(openParamDb(), table, name);
    // The hub's connection belongs to its thread: another thread reads on a
    // read-only copy of it made for this one read.
    static std::atomic<quint64> serial{0};
    // Qt knows connections by name, and adding one under a name in use replaces the earlier one.
    // The counter gives each read its own name, ending in _reader_1, _reader_2 and so on, so two
    // threads reading at once do not disturb each other.
    const QString connection = QStringLiteral("%1_reader_%2").arg(QLatin1String(kParamDbConnection)).arg(++serial);
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(kParamDbConnection), connection);
        if (!db.isValid()) {
            qCWarning(level_1) << "PARAM.db is not open: no" << name << "read";
            return QString();
        }
        // Connect options take effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open())
            value = tableValue(db, table, name);
        else
            qCWarning(level_1) << "PARAM.db will not open for a read of" << name << ":" << db.lastError().text();
        db.close();
    }
    // Qt wants no QSqlDatabase or query left on a connection when it is removed. The braces above
    // end the life of db first; without them Qt would warn that the connection is still in use.
    QSqlDatabase::removeDatabase(connection);
    return value;
}

// Stores one row and returns 0, or -1 with the reason logged and, if asked for, put in error. It
// updates first and inserts only when no row matched, because sysparam has no unique key on name
// that could prevent a second row.
int WizardPara::Replace_KeyValue(const QString& table, const QString& name, const QString& value, QString* error)
{
    QString why;
    const auto fail = [&](const QString& reason) {
        qCWarning(level_1).noquote() << "PARAM.db: row" << name << "of" << table << "not stored:" << reason;
        if (error)
            *error = reason;
        return -1;
    };
    if (!isPlainName(table))
        return fail(QStringLiteral("not a plain table name"));
    QSqlDatabase db = openParamDb();
    if (!beginStore(db, &why))
        return fail(why);
    bool ok = false;
    {
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral("update %1 set value=? where name=?").arg(table));
        q.addBindValue(value);
        q.addBindValue(name);
        ok = ok && q.exec();
        // SQLite counts the rows that matched, even when the new value equals the old one. Storing
        // the same text twice therefore reports 1 and does not add a duplicate.
        if (ok && q.numRowsAffected() == 0) {
            ok = q.prepare(QStringLiteral("insert into %1 (name, value) values (?, ?)").arg(table));
            q.addBindValue(name);
            q.addBindValue(value);
            ok = ok && q.exec();
        }
        // The error text has to be taken here, while the query still exists. Closing the block
        // then ends the statement before endStore runs on the connection.
        if (!ok)
            why = q.lastError().text();
    }
    // endStore is told whether the statements worked and has the last word: the row counts as
    // stored only when it returns true.
    if (!endStore(db, ok, &why))
        return fail(why);
    // Keeps the remembered project name in step with the row, and only after the store succeeded,
    // so GetProjectList shows the new name without another read.
    if (table == QLatin1String("sysparam") && name == QLatin1String("project_name"))
        m_projectName = value;
    return 0;
}

bool WizardPara::SaveDatatoDB(QString* error)
{
    // While this flag is set the members hold defaults, not the operator's set. Storing them would
    // overwrite good values that merely could not be read.
    if (m_notRead) {
        qCWarning(level_1) << "process parameters were not read from PARAM.db at start: the defaults in force are not "
                              "stored over them";
        if (error)
            *error = QObject::tr("parameters not loaded");
        return false;
    }
    QJsonObject all;
    GetParams(all);
    const QString text = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented));
    // The table check reads PARAM.db too: its wait is bounded like the store's.
    {
        QSqlDatabase db = openParamDb();
        if (db.isOpen())
            boundBusyWait(db);
    }
    // This is the reason reported when ensureTable fails. When the store itself fails,
    // Replace_KeyValue puts its own reason in its place.
    QString why = QStringLiteral("PARAM.db is not open or has no sysparam table");
    if (!ensureTable() || Replace_KeyValue(QStringLiteral("sysparam"), QStringLiteral("paramsjson"), text, &why) != 0) {
        qCWarning(level_1) << "process parameters could not be stored in PARAM.db";
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void WizardPara::keepBrokenText(const QString& text) const
{
    QSqlQuery q(openParamDb());
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sysparam_broken (name TEXT NOT NULL, value TEXT, keptat TEXT)"))) {
        qCWarning(level_1) << "cannot create sysparam_broken:" << q.lastError().text();
        return;
    }
    // Looks for the same text first, so a broken row met at each start is kept once and does not
    // add a copy every time. If this look fails, the insert is still tried.
    q.prepare(QStringLiteral("select count(*) from sysparam_broken where name='paramsjson' and value=?"));
    q.addBindValue(text);
    if (q.exec() && q.next() && q.value(0).toInt() > 0)
        return;
    q.prepare(QStringLiteral("insert into sysparam_broken (name, value, keptat) values ('paramsjson', ?, ?)"));
    q.addBindValue(text);
    q.addBindValue(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (!q.exec())
        qCWarning(level_1) << "cannot keep the unreadable paramsjson row:" << q.lastError().text();
}

bool WizardPara::paramDbFreeNow() const
{
    // A look that does not wait: PARAM.db may be held for long yet.
    QSqlDatabase db = openParamDb();
    if (!db.isOpen())
        return false;
    QSqlQuery probe(db);
    // With a timeout of 0 SQLite reports a lock at once instead of waiting. Counting sqlite_master
    // makes it really read the file, which fails while another connection holds it exclusively.
    const bool free = probe.exec(QStringLiteral("PRAGMA busy_timeout = 0"))
                      && probe.exec(QStringLiteral("select count(*) from sqlite_master")) && probe.next();
    probe.finish();
    // Puts a bounded wait back on the shared connection, whatever the probe found. Without it,
    // later stores on this connection would give up at the first lock.
    boundBusyWait(db);
    return free;
}

// Retries a start that could not read the parameters. True means a stored set is in force, either
// already or from now on; false leaves the defaults and the flag as they were, so the call can
// simply be repeated later.
bool WizardPara::readAgain()
{
    if (!m_notRead)
        return true;
    if (!paramDbFreeNow())
        return false;
    // Loaded apart: a load that fails half way must not leave its IO values
    // in the frame.
    WizardPara stored = WizardPara(m_host, m_io).detached();
    stored.LoadDatafromDB();
    if (stored.m_notRead)
        return false;
    // A stored model that would build no step to inspect with is not put in
    // force, whether the set rebuilds the flow or keeps it: the defaults
    // (every detection NG) stay until it builds (the user flow file stored)
    // or the operator sets the parameters.
    {
        // The user flow's file read with the rest levels of the stored set,
        // the ones it would be built with.
        QJsonObject storedSet;
        stored.GetParams(storedSet);
        QList<int> rest;  // empty without an IO frame: the levels in force
        if (storedSet.contains(QStringLiteral("i_output1_init_status"))) {
            // Each level is reduced to 0 or 1, then the list is filled with zeros up to
            // kIoPointCount, the same resting state SetParamfromJson gives the outputs without a
            // key.
            for (const char* key : {"i_output1_init_status", "i_output2_init_status", "i_output3_init_status",
                                    "i_output4_init_status"})
                rest << (storedSet.value(QLatin1String(key)).toInt() != 0 ? 1 : 0);
            while (rest.size() < kIoPointCount)
                rest << 0;
        }
        // With no flow object there is nothing to ask, so the fault stays empty and the set goes
        // in force; putInForce then notes that there is no flow to rebuild.
        FlowRebuild* flow = FlowRebuild::instance();
        const QString fault = flow ? flow->modelFault(stored.i_program_logic, rest) : QString();
        if (!fault.isEmpty()) {
            // The retry may run many times against the same stored set. Remembering the last fault
            // logs it once and again only when its text changes.
            if (fault != m_modelFaultSaid)
                qCWarning(level_1).noquote()
                    << QStringLiteral("process parameters in PARAM.db not put in force: \"i_program_logic\" %1 "
                                      "inspects nothing (%2); every detection stays NG until a user flow that holds "
                                      "output 1 until its verdict is stored (set_userflow) or another set is put in "
                                      "force (setparams)")
                           .arg(stored.i_program_logic)
                           .arg(fault);
            m_modelFaultSaid = fault;
            return false;
        }
    }
    m_modelFaultSaid.clear();
    QJsonObject all;
    stored.GetParams(all);
    // Nothing in putInForce clears this flag, so it has to happen here. From now on SaveDatatoDB
    // accepts the set again.
    m_notRead = false;
    qCWarning(level_1) << "process parameters read from PARAM.db again: detections run on them";
    if (m_host)
        m_host->InsertRecord(QObject::tr("工艺参数已从PARAM.db重新读取"), QStringLiteral("system"));
    // The loaded set is passed on as JSON and not assigned, because assigning would skip the
    // frame, the camera, the flow and the restart.
    putInForce(all);
    return true;
}

void WizardPara::applyRangeDefaults()
{
    WizardPara fresh(m_host, m_io);
    // Carried over before the range check. Without it a detached copy would lose its own IO values
    // in the assignment below and start writing to the frame, and its defaults would be published
    // to the image writer.
    fresh.m_ioApart = m_ioApart;
    fresh.CheckParamRange();
    fresh.SetFuncParams();
    *this = fresh;
    publishImageLimits();
}

void WizardPara::LoadDatafromDB()
{
    // Forgets the remembered name so that the next GetProjectList reads it from the database
    // again.
    m_projectName.reset();
    // The defaults replace every member, this flag included: it is set after.
    const auto notReadable = [this] {
        applyRangeDefaults();
        m_notRead = true;
        qCWarning(level_1) << "process parameters could not be read from PARAM.db: every detection is judged NG "
                              "until they are";
    };
    if (!ensureTable()) {
        notReadable();
        return;
    }
    // A row that the query could not read (the file held by another writer)
    // is not an absent row: the import must not run and be stored over it.
    bool readFailed = false;
    // Reports three outcomes: a failed query sets readFailed, a missing row leaves present false,
    // and an existing row gives its text, which may be empty.
    auto readRow = [&readFailed](bool& present) {
        QSqlQuery q(openParamDb());
        if (!q.prepare(QStringLiteral("select value from sysparam where name='paramsjson'")) || !q.exec()) {
            readFailed = true;
            present = false;
            return QString();
        }
        present = q.next();
        return present ? q.value(0).toString() : QString();
    };
    bool present = false;
    QString text = readRow(present);
    if (readFailed) {
        notReadable();
        return;
    }
    if (!present) {
        QSqlQuery q(openParamDb());
        if (!q.exec(QStringLiteral("insert into sysparam (name, value) values ('paramsjson', '')")))
            qCWarning(level_1) << "cannot create the paramsjson row:" << q.lastError().text();
    }
    // An empty row means nothing has been stored yet. The set is imported from file, stored, and
    // read back, so an imported set passes through the same JSON path below as one stored earlier.
    if (text.isEmpty()) {
        LoadDatafromFile();
        SaveDatatoDB();
        text = readRow(present);
        if (text.isEmpty()) {
            qInfo() << "paramsjson laod params fail";
            return;  // the imported set stays in force
        }
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text such as [] parses without error but is no parameter set, so it is treated like broken
    // text: kept aside, with the defaults applied.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        keepBrokenText(text);
        qCWarning(level_1).noquote() << QStringLiteral(
                                    "paramsjson in PARAM.db is not a JSON object (%1): kept in sysparam_broken, "
                                    "the default process parameters apply")
                                    .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                                 : QStringLiteral("not an object"));
        applyRangeDefaults();
        return;
    }
    SetParamfromJson(doc.object());
}

// ---- project groups ----------------------------------------------------------------

QStringList WizardPara::GetProjectList() const
{
    QSqlDatabase db = paramDatabase();
    if (!db.isOpen()) {
        // SQLite creates a missing file when it opens one. The existence check keeps a mere
        // listing from leaving an empty PARAM.db behind.
        if (!db.isValid() || !QFile::exists(QStringLiteral("./PARAM.db")) || !db.open())
            return {};
    }
    QString current;
    if (m_projectName) {
        current = *m_projectName;
    } else if (QThread::currentThread() != m_thread) {
        // Not remembered in m_projectName: GetTableValue gives an empty string for a failed read
        // too, and the member is left to the owning thread.
        current = GetTableValue(QStringLiteral("sysparam"), QStringLiteral("project_name"));
    } else {
        // Kept only when the read itself succeeded (no row is an empty name).
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select value from sysparam where name='project_name'"));
        if (q.exec()) {
            current = q.next() ? q.value(0).toString() : QString();
            m_projectName = current;
        }
    }
    QStringList groups = QDir(QStringLiteral("./paraGroup")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(groups.begin(), groups.end(),
              [&](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    groups.removeOne(QStringLiteral("default"));
    // The first entry is the current project, even when its name is empty; the folders follow in
    // order, without "default". With folders beta, Alpha and default and beta current, the list is
    // beta, Alpha, beta.
    groups.prepend(current);
    return groups;
}
