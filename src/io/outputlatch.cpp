#include "io/outputlatch.h"

#include "io/iotypes.h"

#include <algorithm>
#include <atomic>

bool OutputCause::mayRelease() const
{
    switch (kind) {
    case CycleVerdict:
    case CyclePulseEnd:
        return cycle != 0;
    case LinksSettled:
    case ClearWarning:
    case StopDetection:
    case WorkStartSettled:
        return true;
    default:
        return false;
    }
}

QString OutputCause::describe() const
{
    // A pass without a check is named by the action that let it pass: only
    // an inspected pass is an OK verdict.
    if (!unchecked_by.isEmpty() && (kind == CyclePulseEnd || (kind == CycleVerdict && !ng)))
        return QStringLiteral("%1: cycle %2 passed without a check, not inspected (%3%4)")
            .arg(unchecked_by, QString::number(cycle),
                 kind == CyclePulseEnd ? QStringLiteral("the end of an output pulse, ") : QString(), path);
    switch (kind) {
    case CycleVerdict:
        return QStringLiteral("the %1 verdict of cycle %2 (%3)")
            .arg(ng ? QStringLiteral("NG") : QStringLiteral("OK"))
            .arg(cycle)
            .arg(path);
    case CyclePulseEnd:
        return QStringLiteral("the end of an output pulse of cycle %1 (%2)").arg(cycle).arg(path);
    case LinksSettled:
        return QStringLiteral("the links came back with the mould closed and nothing held");
    case ClearWarning:
        return QStringLiteral("clear_warn");
    case StopDetection:
        return QStringLiteral("setstatus \"stop\"");
    case WorkStartSettled:
        return QStringLiteral("%1 with the mould closed and nothing held").arg(path);
    default:
        return path;
    }
}

quint64 OutputLatch::newCycleToken()
{
    static std::atomic<quint64> last{0};
    return last.fetch_add(1) + 1;
}

bool OutputLatch::latchable(int index)
{
    return index >= 0 && index < kIoPointCount && index != kOutputAlarm;
}

OutputLatch::Decision OutputLatch::decide(int index, bool active, const OutputCause& cause)
{
    Decision d;
    d.active = active;
    if (!latchable(index))
        return d;
    quint64& latch = since[size_t(index)];
    if (active) {
        const bool workStop = cause.kind == OutputCause::WorkStopHold;
        const bool holds = cause.kind == OutputCause::CycleHold || cause.kind == OutputCause::LinkCut
                           || cause.kind == OutputCause::StopHold || workStop
                           || (cause.kind == OutputCause::CycleVerdict && cause.ng);
        if (holds) {
            // A cut, a stop, or a cycle that names no token, is released
            // only by a cycle that begins after it (or by the operator).
            const bool ofCycle = cause.kind == OutputCause::CycleHold || cause.kind == OutputCause::CycleVerdict;
            const quint64 from = (ofCycle && cause.cycle != 0) ? cause.cycle : newCycleToken();
            // A stop's hold keeps the latch it finds: it is the same hold,
            // and a cycle already under way may still release it.
            // The stop of work is a hold of its own: only a cycle begun
            // after it releases it (a late verdict of one in flight does not).
            const bool wasLatched = latch != 0;
            if (cause.kind != OutputCause::StopHold || !wasLatched)
                latch = std::max(latch, from);
            if (workStop)
                by_work_stop[size_t(index)] = true;
            // The cut's own hold only where nothing held before it; any
            // other hold makes it a hold the links back keep (a stop's
            // re-drive of a latch it finds is that same latch).
            if (cause.kind == OutputCause::LinkCut) {
                if (!wasLatched)
                    by_cut_only[size_t(index)] = true;
            } else if (cause.kind != OutputCause::StopHold || !wasLatched) {
                by_cut_only[size_t(index)] = false;
            }
            d.latched = true;
        }
        return d;
    }
    if (latch == 0)
        return d;
    bool release = false;
    switch (cause.kind) {
    case OutputCause::CycleVerdict:
    case OutputCause::CyclePulseEnd:
        release = cause.cycle != 0 && cause.cycle >= latch;
        break;
    case OutputCause::LinksSettled:
        // The links back let go only of the cut's own hold: what held when
        // the link was lost still holds.
        release = by_cut_only[size_t(index)] && !by_work_stop[size_t(index)];
        break;
    case OutputCause::StopDetection:
        // A stop while work is stopped keeps what the stop of work holds.
        release = !by_work_stop[size_t(index)];
        break;
    case OutputCause::WorkStartSettled:
        // A start of work lets go of what the stop of work held, nothing else.
        release = by_work_stop[size_t(index)];
        break;
    case OutputCause::ClearWarning:
        release = true;
        break;
    default:
        break;
    }
    if (release) {
        latch = 0;
        by_work_stop[size_t(index)] = false;
        by_cut_only[size_t(index)] = false;
        d.released = true;
        last_release = cause.describe();
    } else {
        d.active = true;
        d.kept = true;
    }
    return d;
}

bool OutputLatch::isLatched(int index) const
{
    return latchable(index) && since[size_t(index)] != 0;
}

int OutputLatch::latchedMask() const
{
    int mask = 0;
    for (int i = 0; i < kIoPointCount; ++i) {
        if (isLatched(i))
            mask |= 1 << i;
    }
    return mask;
}

int OutputLatch::latchedMaskOf(const std::array<bool, 8>& marked) const
{
    int mask = 0;
    for (int i = 0; i < kIoPointCount; ++i) {
        if (isLatched(i) && marked[size_t(i)])
            mask |= 1 << i;
    }
    return mask;
}

int OutputLatch::workStopMask() const { return latchedMaskOf(by_work_stop); }

int OutputLatch::cutOnlyMask() const { return latchedMaskOf(by_cut_only); }
