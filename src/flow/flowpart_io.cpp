#include "flow/flowpart_io.h"
#include "flow/flowbox_group.h"
#include "flow/flowpart_afterdetect.h"
#include "flow/flowpart_condition.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/flowunit_base.h"
#include "foundation/logmanager.h"

#include "io/frameio.h"

#include <QDebug>
#include <QJsonValue>
#include <QMutexLocker>

namespace {

const QString kTag = QStringLiteral("<%1>:");

}  // namespace

// The operator's action (a no-check, a template added from the picture),
// the resample whose sample the cycle took, or a step that no camera
// inspected. The receipt is the verdict's once the cycle has detected (an
// after-detect part's start).
QString FlowPart_IO::uncheckedBy(const FlowUnit_Passport& passport)
{
    const FlowWork_Condition& c = passport.condition;
    if (c.cond_type == CondType_NoCheck || c.cond_type == CondType_AddTemplate)
        return c.cond_action.isEmpty() ? c.cond_url.section(QLatin1Char('/'), -1) : c.cond_action;
    const FlowWork_Receipt& r = passport.receipt;
    if (r.rcpt_workstate != FlowWorkState_Detected)
        return QString();
    // Only a sample stored is a pass by the resample; one that could not
    // be stored is the NG it is, and its outputs are named so.
    if (r.rcpt_runstate == FlowRunState_Sampling)
        return r.rcpt_result == FlowResult_OK ? QLatin1String(OutputCause::kSampled) : QString();
    if (r.rcpt_result == FlowResult_OK && !r.inspectedAnything())
        return QLatin1String(OutputCause::kNotInspected);
    return QString();
}

namespace {

// An integer JSON value within [lo, hi]; false for a missing key, another
// JSON type, a fraction or a value out of range.
bool readIntInRange(const QJsonObject& obj, const QString& key, int lo, int hi, int* out)
{
    const QJsonValue v = obj.value(key);
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != double(int(d)) || d < lo || d > hi)
        return false;
    *out = int(d);
    return true;
}

// The index of the group a part belongs to (a station of the turntable is a
// group of its own), -1 for a part outside any group.
int groupOf(const QObject* part)
{
    for (const QObject* o = part ? part->parent() : nullptr; o; o = o->parent()) {
        if (const auto* group = qobject_cast<const FlowBox_Group*>(o))
            return group->get_group_index();
    }
    return -1;
}

// The absolute detect index of the unit a part belongs to, -1 for a part
// outside any unit.
int unitOf(const QObject* part)
{
    for (const QObject* o = part ? part->parent() : nullptr; o; o = o->parent()) {
        if (const auto* unit = qobject_cast<const FlowUnit_Base*>(o))
            return unit->get_detect_index_abs();
    }
    return -1;
}

// Whether the condition whose output `part` is starts no inspection but
// holds the mould for one a later condition of its unit starts (the
// semi-automatic layouts' input 1, until input 3).
bool holdsForAnInspectionToCome(const QObject* part)
{
    const auto* cond = qobject_cast<const FlowPart_Condition*>(part ? part->parent() : nullptr);
    if (!cond || cond->get_cond_flag(1))
        return false;
    for (const QObject* o = cond->parent(); o; o = o->parent()) {
        if (const auto* unit = qobject_cast<const FlowUnit_Standard_Detect*>(o))
            return unit->hasConditionWaitingFor(cond->get_part_uuid());
    }
    return false;
}

}  // namespace

FlowPart_IO::FlowPart_IO(QObject* parent) : FlowPart_Base(parent), pulse_source(FrameIO::newPulseSource())
{
    part_type = QStringLiteral("FlowPart_IO");
    // Machine outputs are timed to the millisecond, not within a coarse timer's slack.
    timer_delay.setTimerType(Qt::PreciseTimer);
    timer_delay.setSingleShot(true);
    timer_delay.setInterval(0);
    connect(&timer_delay, &QTimer::timeout, this, &FlowPart_IO::onStart_Working);
}

FlowPart_IO::~FlowPart_IO()
{
    timer_delay.stop();
    // A pulse under way when its part goes (a rebuild of the flow takes its
    // parts down) still ends at its time: the frame times its end, and what
    // its start held (an NG pulse's hold on output 1) goes then.
    if (FrameIO* frame = inst_iface.frame_io.data())
        frame->notePulseSourceGone(pulse_source);
}

QString FlowPart_IO::get_user_describe() const
{
    const QList<IO_IndexLevel> action = get_action_io();
    if (action.isEmpty())
        return tr("获取FlowPart_IO信息出错");
    const IO_IndexLevel a = action.first();
    return tr("（输出-%3 -> %4）")
        .arg(QString::number(a.index + 1))
        .arg(a.level == ElectricLevel_High ? tr("闭合") : tr("断开"));
}

void FlowPart_IO::onStart(FlowUnit_Passport passport)
{
    start_cycle = passport.cycle_token;
    start_unit = passport.condition.cond_detect_index_abs >= 0 ? passport.condition.cond_detect_index_abs
                                                                : unitOf(this);
    start_unchecked_by = uncheckedBy(passport);
    if (!passport.condition.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately && timer_delay.interval() != 0) {
        timer_delay.start();  // a running delay starts over
        return;
    }
    onStart_Working();
}

void FlowPart_IO::onStart_Working()
{
    if (!get_enable())
        return;
    IO_IndexState a;
    {
        QMutexLocker lock(&action_mutex);
        if (action_io.isEmpty())
            return;
        a = action_io.first();
    }
    // Asked as active or rest: the frame reads the rest levels in force.
    FrameIO* frame = inst_iface.frame_io.data();
    if (pulse_ms == 0) {
        if (frame)
            frame->IOSetOut_Rel(QStringLiteral("flowpart_io.cpp"), __LINE__, a.index, a.state, causeOf(start_cycle, false));
        return;
    }
    // A pulse: its end is worked out now, while the part's parents stand,
    // and handed to the frame with its start. The pulse time runs even
    // without a frame, so that its end stays paired with its start.
    pulse_cycle = start_cycle;
    pulse_unchecked_by = start_unchecked_by;
    pulse_end_cause = causeOf(pulse_cycle, true);
    pulse_due = QDeadlineTimer(pulse_ms, Qt::PreciseTimer);
    if (frame)
        frame->IOSetOut_Pulse(pulse_source, a.index, a.state, causeOf(start_cycle, false), pulse_end_cause, pulse_ms);
}

OutputCause FlowPart_IO::causeOf(quint64 cycle, bool pulseEnd) const
{
    OutputCause cause;
    cause.cycle = cycle;
    // A hold or a release of this part's own unit and group: a pass takes
    // off the holds of its own group only.
    cause.unit = start_unit;
    cause.group = groupOf(this);
    const auto* after = qobject_cast<const FlowPart_AfterDetect*>(parent());
    const QString unit = start_unit >= 0 ? QStringLiteral("unit %1").arg(start_unit) : QStringLiteral("a unit");
    if (after) {
        cause.ng = after->get_Classify_OKNG() == FlowPart_AfterDetect::Result_NG;
        cause.kind = pulseEnd ? OutputCause::CyclePulseEnd : OutputCause::CycleVerdict;
        cause.path = QStringLiteral("%1 %2 output").arg(unit, cause.ng ? QStringLiteral("NG") : QStringLiteral("OK"));
        cause.unchecked_by = pulseEnd ? pulse_unchecked_by : start_unchecked_by;
    } else if (pulse_ms != 0) {
        // A start condition's pulse is a signal that ends by itself, not a
        // hold: it latches nothing.
        cause.kind = OutputCause::Plain;
        cause.path = QStringLiteral("%1 start pulse").arg(unit);
    } else {
        // A start condition's output (or the pre-cut): it holds the machine
        // for its cycle, until that cycle's verdict.
        cause.kind = OutputCause::CycleHold;
        cause.path = QStringLiteral("%1 start output").arg(unit);
        cause.waits = holdsForAnInspectionToCome(this);
    }
    return cause;
}

QJsonObject FlowPart_IO::Serialize_2_Json() const
{
    QJsonObject o = FlowPart_Base::Serialize_2_Json();
    const QList<IO_IndexLevel> action = get_action_io();
    if (!action.isEmpty()) {
        o.insert(QStringLiteral("o_index"), action.first().index);
        o.insert(QStringLiteral("o_level_abs"), int(action.first().level));
    }
    o.insert(QStringLiteral("delay"), get_delay_ms());
    o.insert(QStringLiteral("pulse"), get_pulse_ms());
    return o;
}

void FlowPart_IO::Structure_FromJson(const QJsonObject& obj)
{
    const int delay = obj.value(QStringLiteral("delay")).toInt(0);
    const int pulse = obj.value(QStringLiteral("pulse")).toInt(0);

    int index = 0;
    int level = 0;
    const bool indexOk = readIntInRange(obj, QStringLiteral("o_index"), 0, kIoPointCount - 1, &index);
    const bool levelOk = readIntInRange(obj, QStringLiteral("o_level_abs"), 0, 1, &level);
    // The level is the one in force: it means what it means with the rest
    // levels of now, and is kept as that state.
    const IOState_Rel state =
        indexOk && level == int(levelOf(index, IOState_Rel_Active)) ? IOState_Rel_Active : IOState_Rel_Rest;
    {
        QMutexLocker lock(&action_mutex);
        action_io.clear();
        if (indexOk && levelOk)
            action_io.append(IO_IndexState{index, state});
    }
    if (!indexOk || !levelOk) {
        qCWarning(level_1).noquote() << kTag.arg(QStringLiteral("FlowPart_IO::Structure_FromJson"))
                             << "IO part" << part_uuid << "has no valid output action (o_index"
                             << obj.value(QStringLiteral("o_index")).toVariant().toString() << ", o_level_abs"
                             << obj.value(QStringLiteral("o_level_abs")).toVariant().toString()
                             << "); it sets no output";
    }
    set_delay_ms(delay);
    set_pulse_ms(pulse);
}

void FlowPart_IO::setActionIO(int index, IOState_Rel state)
{
    FrameIO* frame = inst_iface.frame_io.data();
    if (!frame)
        return;
    if (index < 0 || index >= kIoPointCount) {
        qCWarning(level_1).noquote() << kTag.arg(QStringLiteral("FlowPart_IO::setActionIO")) << "output index" << index
                             << "out of range 0..7; action unchanged";
        return;
    }
    QMutexLocker lock(&action_mutex);
    action_io = {IO_IndexState{index, state == IOState_Rel_Active ? IOState_Rel_Active : IOState_Rel_Rest}};
}

bool FlowPart_IO::chkSame_IOOutput(int index, IOState_Rel state) const
{
    FrameIO* frame = inst_iface.frame_io.data();
    if (!frame)
        return false;
    IO_IndexState a;
    {
        QMutexLocker lock(&action_mutex);
        if (action_io.isEmpty())
            return false;
        a = action_io.first();
    }
    const IOState_Rel asked = state == IOState_Rel_Active ? IOState_Rel_Active : IOState_Rel_Rest;
    return a.index == index && a.state == asked;
}

QList<IO_IndexLevel> FlowPart_IO::get_action_io() const
{
    QList<IO_IndexLevel> out;
    for (const IO_IndexState& a : get_action_state())
        out.append(IO_IndexLevel{a.index, levelOf(a.index, a.state)});
    return out;
}

QList<IO_IndexState> FlowPart_IO::get_action_state() const
{
    QMutexLocker lock(&action_mutex);
    return action_io;
}

ElectricLevel FlowPart_IO::levelOf(int index, IOState_Rel state) const
{
    if (FrameIO* frame = inst_iface.frame_io.data())
        return frame->getOutput_Rel2Abs_IOLevel(index, state);
    // No frame: every rest level counts as low.
    return state == IOState_Rel_Active ? ElectricLevel_High : ElectricLevel_Low;
}

void FlowPart_IO::clear_action_io()
{
    QMutexLocker lock(&action_mutex);
    action_io.clear();
}

void FlowPart_IO::set_delay_ms(int ms)
{
    if (ms < 0) {
        qCWarning(level_1).noquote() << kTag.arg(QStringLiteral("FlowPart_IO::set_delay_ms")) << "negative delay" << ms
                             << "ms stored as 0";
        ms = 0;
    }
    timer_delay.setInterval(ms);
}

void FlowPart_IO::set_pulse_ms(int ms)
{
    if (ms < 0) {
        qCWarning(level_1).noquote() << kTag.arg(QStringLiteral("FlowPart_IO::set_pulse_ms")) << "negative pulse" << ms
                             << "ms stored as 0";
        ms = 0;
    }
    pulse_ms = ms;
}
