#include "io/outputlatch.h"

#include "io/iotypes.h"

#include <algorithm>
#include <atomic>

QString OutputCause::describe() const
{
    // A pass without a check is named by the action that let it pass: only
    // an inspected pass is an OK verdict.
    if (!unchecked_by.isEmpty() && (kind == CyclePulseEnd || (kind == CycleVerdict && !ng))) {
        const QString pulse = kind == CyclePulseEnd ? QStringLiteral("the end of an output pulse, ") : QString();
        if (unchecked_by == QLatin1String(kSampled))
            return QStringLiteral("%1: cycle %2 sampled as a template, not inspected (%3%4)")
                .arg(unchecked_by, QString::number(cycle), pulse, path);
        if (unchecked_by == QLatin1String(kNotInspected))
            return QStringLiteral("cycle %1 passed, not inspected: no camera has a region that inspects its step (%2%3)")
                .arg(QString::number(cycle), pulse, path);
        return QStringLiteral("%1: cycle %2 passed without a check, not inspected (%3%4)")
            .arg(unchecked_by, QString::number(cycle), pulse, path);
    }
    switch (kind) {
    case CycleVerdict:
        return QStringLiteral("the %1 verdict of cycle %2 (%3)")
            .arg(ng ? QStringLiteral("NG") : QStringLiteral("OK"))
            .arg(cycle)
            .arg(path);
    case CyclePulseEnd:
        return QStringLiteral("the end of an output pulse of cycle %1 (%2)").arg(cycle).arg(path);
    case LinksSettled:
        return QStringLiteral("%1 with the mould closed and nothing held")
            .arg(path.isEmpty() ? QStringLiteral("the links came back") : path);
    case ClearWarning:
        return QStringLiteral("clear_warn");
    case StopDetection:
        return QStringLiteral("setstatus \"stop\"");
    case WorkStartSettled:
        return QStringLiteral("%1 with the mould closed and nothing held").arg(path);
    case HoldTakenOff:
        return path;
    default:
        return path;
    }
}

OutputCause OutputCause::stopOf(int unit, int group, quint64 token, const QString& path)
{
    OutputCause cause = of(StopHold, path);
    cause.unit = unit;
    cause.group = group;
    cause.cycle = token;
    return cause;
}

OutputCause OutputCause::takeOffStop(int unit, const QString& path, quint64 upToToken)
{
    OutputCause cause = of(HoldTakenOff, path);
    cause.unit = unit;
    cause.cycle = upToToken;
    cause.taken_off = OutputHold::Stop;
    return cause;
}

OutputCause OutputCause::takeOffOpening(quint64 token, const QString& path)
{
    OutputCause cause = of(HoldTakenOff, path);
    cause.cycle = token;
    cause.taken_off = OutputHold::Opening;
    return cause;
}

OutputCause OutputCause::takeOffCycle(quint64 token, const QString& path)
{
    OutputCause cause = of(HoldTakenOff, path);
    cause.cycle = token;
    cause.taken_off = OutputHold::Cycle;
    return cause;
}

bool OutputCause::releasesAStop() const
{
    return (kind == CycleVerdict || kind == CyclePulseEnd) && !unchecked_by.isEmpty()
           && unchecked_by != QLatin1String(kSampled) && unchecked_by != QLatin1String(kNotInspected);
}

bool OutputHold::placedBy(const OutputCause& cause, OutputHold* hold)
{
    OutputHold h;
    switch (cause.kind) {
    case OutputCause::CycleVerdict:
        if (!cause.ng)
            return false;  // an OK verdict's output asked active holds nothing
        [[fallthrough]];
    case OutputCause::CycleHold:
    case OutputCause::OpeningHold:
    case OutputCause::StopHold:
        h.kind = cause.kind == OutputCause::OpeningHold ? Opening : cause.kind == OutputCause::StopHold ? Stop : Cycle;
        // An owned hold: its unit, its station, and its token. One that
        // names no token is taken off only by a cycle begun after it.
        h.token = cause.cycle != 0 ? cause.cycle : OutputLatch::newCycleToken();
        h.group = cause.group;
        h.unit = cause.unit;
        h.waits = cause.kind == OutputCause::CycleHold && cause.waits;
        break;
    case OutputCause::WorkStopHold:
        h.kind = WorkStop;
        break;
    case OutputCause::LinkCut:
        h.kind = Cut;
        break;
    default:
        return false;
    }
    *hold = h;
    return true;
}

bool OutputHold::takenOffBy(const OutputCause& release) const
{
    switch (release.kind) {
    case OutputCause::CycleVerdict:
    case OutputCause::CyclePulseEnd: {
        // A pass of cycle c.
        const quint64 c = release.cycle;
        if (c == 0)
            return false;
        const bool sameGroup = group < 0 || release.group < 0 || group == release.group;
        // A pass that looked at nothing (no camera has a region that
        // inspects its step) frees nothing another placed: only what its
        // own cycle held goes with it.
        if (release.unchecked_by == QLatin1String(OutputCause::kNotInspected))
            return (kind == Cycle && token == c && sameGroup) || (kind == Opening && token == c);
        switch (kind) {
        case Cycle:
            // What its own group placed up to c; never another group's cycle.
            // A cycle that waits for its inspection input holds the mould
            // until that inspection: the release of a stop beside it (a
            // stop named on its unit for another mould) answers for that
            // stop's mould only.
            return token <= c && sameGroup && !(waits && release.releasesAStop());
        case Opening:
            // Only its own cycle: the opening stays the station's until it is
            // offered to its unit, however many other cycles pass meanwhile.
            return token == c;
        case Stop:
            // Only a pass of the stopped unit itself, begun after the stop:
            // another unit's or station's pass, and any NG output, leave it.
            return !release.ng && unit >= 0 && release.unit == unit && token < c;
        case WorkStop:
        case Cut:
            return token < c;
        }
        return false;
    }
    case OutputCause::ClearWarning:
        // What stood when the operator asked; what came since is not what
        // they released.
        return release.cycle == 0 || token < release.cycle;
    case OutputCause::StopDetection:
        return kind != WorkStop;
    case OutputCause::LinksSettled:
        return kind == Cut;
    case OutputCause::WorkStartSettled:
        return kind == WorkStop;
    case OutputCause::HoldTakenOff:
        if (release.taken_off == Stop)
            return kind == Stop && unit == release.unit && (release.cycle == 0 || token <= release.cycle);
        if (release.taken_off == Opening)
            return kind == Opening && token == release.cycle;
        if (release.taken_off == Cycle)
            return kind == Cycle && release.cycle != 0 && token == release.cycle;
        return false;
    default:
        return false;
    }
}

namespace {
std::atomic<quint64> g_lastToken{0};
}  // namespace

quint64 OutputLatch::newCycleToken()
{
    return g_lastToken.fetch_add(1) + 1;
}

quint64 OutputLatch::nextToken()
{
    return g_lastToken.load() + 1;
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
    QVector<OutputHold>& on = holds[size_t(index)];
    if (active) {
        OutputHold h;
        if (!OutputHold::placedBy(cause, &h))
            return d;
        d.latched = true;
        switch (h.kind) {
        case OutputHold::Cycle:
            // The opening kept for this cycle has become the cycle: from its
            // start on, its hold is the cycle's and goes as the cycle's goes.
            on.erase(std::remove_if(on.begin(), on.end(),
                                    [&](const OutputHold& o) { return o.kind == OutputHold::Opening && o.token == h.token; }),
                     on.end());
            // The same cycle asking again is the same hold (its start output
            // after the opening it took over: whether it waits is its start's).
            for (OutputHold& o : on) {
                if (o.kind == OutputHold::Cycle && o.token == h.token && o.group == h.group && o.unit == h.unit) {
                    o.waits = o.waits || h.waits;
                    return d;
                }
            }
            break;
        case OutputHold::Opening:
            for (const OutputHold& o : qAsConst(on)) {
                if (o.kind == OutputHold::Opening && o.token == h.token)
                    return d;
            }
            break;
        case OutputHold::Stop:
            // The stop of a unit placed again is the same lock; a newer stop
            // of that unit keeps the newer token (only a cycle begun after
            // the newer stop takes it off).
            for (OutputHold& o : on) {
                if (o.kind == OutputHold::Stop && o.unit == h.unit) {
                    o.token = std::max(o.token, h.token);
                    o.group = h.group;
                    return d;
                }
            }
            break;
        case OutputHold::WorkStop:
        case OutputHold::Cut:
            // A stop of work or a cut driven again is the hold it placed
            // before: a cycle begun since still takes it off.
            for (const OutputHold& o : qAsConst(on)) {
                if (o.kind == h.kind)
                    return d;
            }
            h.token = newCycleToken();
            break;
        }
        on.append(h);
        return d;
    }
    if (on.isEmpty())
        return d;
    d.released = release(index, cause);
    if (!d.released) {
        d.active = true;
        d.kept = true;
    }
    return d;
}

int OutputLatch::takeOverOpening(quint64 token, int unit, int group)
{
    int mask = 0;
    if (token == 0)
        return mask;
    for (int index = 0; index < kIoPointCount; ++index) {
        if (!latchable(index))
            continue;
        QVector<OutputHold>& on = holds[size_t(index)];
        bool cycleHolds = false;
        for (const OutputHold& o : qAsConst(on))
            cycleHolds = cycleHolds || (o.kind == OutputHold::Cycle && o.token == token);
        for (int i = on.size() - 1; i >= 0; --i) {
            OutputHold& o = on[i];
            if (o.kind != OutputHold::Opening || o.token != token)
                continue;
            mask |= 1 << index;
            // The cycle's own start may hold there already: one hold.
            if (cycleHolds) {
                on.remove(i);
                continue;
            }
            o.kind = OutputHold::Cycle;
            o.unit = unit;
            o.group = group;
            cycleHolds = true;
        }
    }
    return mask;
}

void OutputLatch::inspectionBegins(int group, quint64 token)
{
    for (QVector<OutputHold>& on : holds) {
        for (OutputHold& h : on) {
            if (h.kind == OutputHold::Cycle && h.waits && h.token < token
                && (h.group < 0 || group < 0 || h.group == group))
                h.waits = false;
        }
    }
}

bool OutputLatch::release(int index, const OutputCause& release)
{
    if (!latchable(index))
        return false;
    QVector<OutputHold>& on = holds[size_t(index)];
    if (on.isEmpty())
        return false;
    on.erase(std::remove_if(on.begin(), on.end(), [&](const OutputHold& h) { return h.takenOffBy(release); }),
             on.end());
    if (!on.isEmpty())
        return false;
    last_release = release.describe();
    return true;
}

bool OutputLatch::isLatched(int index) const
{
    return latchable(index) && !holds[size_t(index)].isEmpty();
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

int OutputLatch::maskOf(OutputHold::Kind kind) const
{
    int mask = 0;
    for (int i = 0; i < kIoPointCount; ++i) {
        for (const OutputHold& h : holds[size_t(i)]) {
            if (h.kind == kind)
                mask |= 1 << i;
        }
    }
    return mask;
}

QVector<OutputHold> OutputLatch::holdsOn(int index) const
{
    return latchable(index) ? holds[size_t(index)] : QVector<OutputHold>();
}

int OutputLatch::heldBeyond(const OutputCause& release, bool countOpenings) const
{
    int mask = 0;
    for (int i = 0; i < kIoPointCount; ++i) {
        for (const OutputHold& h : holds[size_t(i)]) {
            if (h.kind != OutputHold::WorkStop && (countOpenings || h.kind != OutputHold::Opening)
                && !h.takenOffBy(release))
                mask |= 1 << i;
        }
    }
    return mask;
}
