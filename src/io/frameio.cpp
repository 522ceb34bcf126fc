#include "io/frameio.h"

#include "foundation/logmanager.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace {
bool validIndex(int index)
{
    return index >= 0 && index < kIoPointCount;
}

IOState_Rel relOf(bool active)
{
    return active ? IOState_Rel_Active : IOState_Rel_Rest;
}

QString outputsText(const QList<int>& outputs)
{
    QStringList out;
    for (int index : outputs) {
        if (index != kOutputAlarm)
            out << QString::number(index + 1);
    }
    return out.join(QStringLiteral(", "));
}
}  // namespace

FrameIO::FrameIO() : QObject(nullptr)
{
    registerIoMetaTypes();
    timer_noinput.setSingleShot(true);
    connect(&timer_noinput, &QTimer::timeout, this, [this] { slot_TimerIO_NoInput(); });
}

FrameIO::~FrameIO()
{
    // An end of a pulse whose timer fires while the transport is taken
    // down finds nothing to end.
    {
        QMutexLocker lock(&output_mutex);
        pending_pulses.clear();
    }
    releaseReactor();
}

void FrameIO::releaseReactor()
{
    if (!reactor)
        return;
    // No more input words for this frame.
    disconnect(reactor.data(), nullptr, this, nullptr);
    // The debounce timers belong to the transport thread, which may be
    // adding one right now: look at them, stop them and let them go there
    // (after any input word it is handling), then end the transport.
    const auto releaseTimers = [this] {
        for (const auto& t : qAsConst(debounce_timers))
            t->stop();
        debounce_timers.clear();
    };
    QThread* transport = reactor->reactorThread();
    if (transport->isRunning() && QThread::currentThread() != transport)
        QMetaObject::invokeMethod(reactor.data(), releaseTimers, Qt::BlockingQueuedConnection);
    else
        releaseTimers();
    reactor.reset();
}

// ---- Parameters ---------------------------------------------------------------

void FrameIO::initParams(FrameIO_Params p)
{
    QMutexLocker lock(&params_mutex);
    params = p;
}

FrameIO_Params FrameIO::getParams() const
{
    QMutexLocker lock(&params_mutex);
    return params;
}

void FrameIO::editParams(const std::function<void(FrameIO_Params&)>& edit)
{
    bool mirrorChanged = false;
    {
        QMutexLocker lock(&params_mutex);
        const int before = params.backup_output_sub;
        edit(params);
        mirrorChanged = params.backup_output_sub != before;
    }
    // Output 4 follows another source, or none: the word is sent again as
    // the new mapping makes it (a held output 4 stays active).
    if (mirrorChanged)
        driveAgain();
}

void FrameIO::setIO_TrigOut(const int table[kIoPointCount])
{
    bool changed = false;
    {
        QMutexLocker lock(&params_mutex);
        changed = !std::equal(table, table + kIoPointCount, params.output_init_status);
        std::copy(table, table + kIoPointCount, params.output_init_status);
    }
    // The reset reads the new table itself, so it runs after the lock is let go.
    if (changed)
        IOSetOut_ResetAllKeep(QStringLiteral("a change of the rest levels"));
}

void FrameIO::setIO_TrigIn(const int table[kIoPointCount])
{
    QMutexLocker lock(&params_mutex);
    std::copy(table, table + kIoPointCount, params.input_trig);
}

void FrameIO::setIO_NoInputTip_LimitTime(double seconds)
{
    QMutexLocker lock(&params_mutex);
    params.inputtimeout = noInputLimitOf(seconds);
}

QList<ElectricLevel> FrameIO::getInput_AbsIOTrig(int index) const
{
    QList<ElectricLevel> out;
    if (!validIndex(index))
        return out;
    int flags = 0;
    {
        QMutexLocker lock(&params_mutex);
        flags = params.input_trig[index];
    }
    if (flags & 1)
        out.append(ElectricLevel_High);
    if (flags & 2)
        out.append(ElectricLevel_Low);
    return out;
}

// ---- Outputs ----------------------------------------------------------------------

ElectricLevel FrameIO::getOutput_Rel2Abs_IOLevel(int index, IOState_Rel rel) const
{
    if (!validIndex(index))
        return ElectricLevel_Low;
    int rest = 0;
    {
        QMutexLocker lock(&params_mutex);
        rest = params.output_init_status[index];
    }
    if (rel == IOState_Rel_Active)
        return rest == 0 ? ElectricLevel_High : ElectricLevel_Low;
    return rest == 0 ? ElectricLevel_Low : ElectricLevel_High;
}

QList<IO_IndexLevel> FrameIO::getOutput_AfterBackup(IO_IndexLevel p) const
{
    int sub = 0;
    {
        QMutexLocker lock(&params_mutex);
        sub = params.backup_output_sub;
    }
    if (sub >= 1 && sub <= 3 && p.index == sub - 1)
        return {IO_IndexLevel{3, p.level}};
    return {};
}

int FrameIO::getOutput_AfterBackup(int bits) const
{
    int sub = 0;
    {
        QMutexLocker lock(&params_mutex);
        sub = params.backup_output_sub;
    }
    if (sub < 1 || sub > 3)
        return bits;
    const bool on = bits & (1 << (sub - 1));
    return on ? (bits | (1 << 3)) : (bits & ~(1 << 3));
}

int FrameIO::getInput_AfterBackup(int bits) const
{
    int out = bits;
    for (int i = 0; i < kIoPointCount; ++i) {
        const QList<IO_IndexLevel> read = getInput_Readings(bits, i, InputBackup);
        out = read.first().level == ElectricLevel_High ? (out | (1 << i)) : (out & ~(1 << i));
    }
    return out;
}

QList<IO_IndexLevel> FrameIO::getInput_Readings(int bits, int index, InputSide side) const
{
    if (!validIndex(index))
        return {};
    int sub = 0;
    {
        QMutexLocker lock(&params_mutex);
        sub = params.backup_input_sub;
    }
    const auto levelOf = [bits](int i) {
        return IO_IndexLevel{i, ((bits >> i) & 1) ? ElectricLevel_High : ElectricLevel_Low};
    };
    if (sub < 1 || sub > 3 || index != sub - 1)
        return {levelOf(index)};
    QList<IO_IndexLevel> out;
    if (side & InputOwn)
        out.append(levelOf(index));
    if (side & InputBackup)
        out.append(levelOf(3));
    return out;
}

int FrameIO::getOutput_HoldWord() const
{
    // A stop that holds the machine keeps its own outputs too (the product
    // hold of a step's NG stop): a cut never rests what a stop holds.
    const QList<int> held = heldOutputs();
    // And what the latch holds (the product hold of a cycle under way).
    const int latched = latched_mask.load();
    int word = 0;
    const auto activeIn = [&](int i) {
        return i == kOutputHold || i == kOutputAlarm || held.contains(i) || ((latched >> i) & 1);
    };
    for (int i = 0; i < kIoPointCount; ++i) {
        if (getOutput_Rel2Abs_IOLevel(i, relOf(activeIn(i))) == ElectricLevel_High)
            word |= 1 << i;
    }
    word = getOutput_AfterBackup(word);
    // The copy never rests an output 4 held on its own.
    if ((latched >> 3) & 1) {
        word &= ~(1 << 3);
        word |= int(getOutput_Rel2Abs_IOLevel(3, IOState_Rel_Active)) << 3;
    }
    return word;
}

void FrameIO::IOSetOut(int index, int rel)
{
    if (!validIndex(index) || !takesSingleOutputs())
        return;
    QMutexLocker lock(&output_mutex);
    output_changes.fetch_add(1);
    drive(index, rel == IOState_Rel_Active ? IOState_Rel_Active : IOState_Rel_Rest,
          OutputCause::plain(QStringLiteral("an output request")));
}

void FrameIO::IOSetOut_Abs(int index, int level)
{
    if (!validIndex(index) || !takesSingleOutputs())
        return;
    QMutexLocker lock(&output_mutex);
    output_changes.fetch_add(1);
    // A plain level is read against the rest levels of now: it names no
    // cause, so it latches nothing and rests nothing the latch holds.
    drive(index, relOf(isActiveLevel(index, level ? 1 : 0)), OutputCause::plain(QStringLiteral("an output request")));
}

void FrameIO::IOSetOut_Rel(int index, IOState_Rel rel, const OutputCause& cause)
{
    if (!validIndex(index) || !takesSingleOutputs())
        return;
    QMutexLocker lock(&output_mutex);
    output_changes.fetch_add(1);
    drive(index, rel == IOState_Rel_Active ? IOState_Rel_Active : IOState_Rel_Rest, cause);
}

bool FrameIO::isActiveLevel(int index, int level) const
{
    return level == int(getOutput_Rel2Abs_IOLevel(index, IOState_Rel_Active));
}

int FrameIO::mirrorSource() const
{
    QMutexLocker lock(&params_mutex);
    return params.backup_output_sub >= 1 && params.backup_output_sub <= 3 ? params.backup_output_sub - 1 : -1;
}

int FrameIO::wireLevel(int index) const
{
    // Output 4 copies its source while a mapping is on, but a hold placed
    // on output 4 itself keeps it active.
    const int source = index == 3 ? mirrorSource() : -1;
    if (source >= 0 && !latch.isLatched(3))
        return wireLevel(source);
    const bool active = (asked_active >> index) & 1;
    return int(getOutput_Rel2Abs_IOLevel(index, relOf(active)));
}

void FrameIO::drive(int index, IOState_Rel asked, const OutputCause& cause)
{
    const OutputLatch::Decision d = latch.decide(index, asked == IOState_Rel_Active, cause);
    // A verdict is named whether or not it lets an output rest: a pass that
    // leaves another hold standing is still told as inspected or not.
    if (cause.kind == OutputCause::CycleVerdict)
        last_verdict = cause.describe();
    settle(index, d.active, d.kept, d.released, cause);
}

void FrameIO::settle(int index, bool active, bool kept, bool released, const OutputCause& cause)
{
    if (active)
        asked_active |= 1 << index;
    else
        asked_active &= ~(1 << index);
    if (released) {
        last_release = latch.lastRelease();
        kept_paths.clear();
        qCInfo(level_1).noquote() << "[IO_OUTPUT] output" << index + 1 << "released by" << last_release;
    }
    latched_mask.store(latch.latchedMask());
    work_stop_mask.store(latch.maskOf(OutputHold::WorkStop));
    stop_mask.store(latch.maskOf(OutputHold::Stop));
    if (kept && !kept_paths.contains(cause.path)) {
        kept_paths.append(cause.path);
        qCWarning(level_1).noquote() << "[IO_OUTPUT]" << cause.path << "asked output" << index + 1
                                     << "to rest: the machine stays held (latched until an inspected cycle passes"
                                        " or the operator releases it)";
    }
    // The level is worked out here, from the rest levels in force as the
    // word is written, never from a level a caller worked out before.
    send(index);
    if (index == mirrorSource())
        send(3);
}

void FrameIO::send(int index)
{
    const int level = wireLevel(index);
    noteSent(index, level);
    sendOutPut(index, level);
}

void FrameIO::driveAgain()
{
    QMutexLocker lock(&output_mutex);
    output_changes.fetch_add(1);
    // Out of contact nothing is sent, as at a reset: the cut of a lost link
    // drives its hold word again, under the new mapping, since an output
    // changed.
    if (!getIsCnted())
        return;
    for (int i = 0; i < kIoPointCount; ++i)
        send(i);
}

void FrameIO::noteSent(int index, int level)
{
    const int bit = 1 << index;
    if (level)
        sent_high.fetch_or(bit);
    else
        sent_high.fetch_and(~bit);
    sent_known.fetch_or(bit);
}

bool FrameIO::isOutputAtRest(int index) const
{
    if (!validIndex(index) || !(sent_known.load() & (1 << index)))
        return true;
    const int level = (sent_high.load() >> index) & 1;
    return level == int(getOutput_Rel2Abs_IOLevel(index, IOState_Rel_Rest));
}

void FrameIO::setHoldSource(std::function<QList<HeldStop>()> source) { hold_source = std::move(source); }

QList<FrameIO::HeldStop> FrameIO::heldStops() const { return hold_source ? hold_source() : QList<HeldStop>(); }

QList<int> FrameIO::heldOutputs() const
{
    QList<int> outputs;
    for (const HeldStop& stop : heldStops()) {
        for (int index : stop.outputs) {
            if (!outputs.contains(index))
                outputs.append(index);
        }
    }
    std::sort(outputs.begin(), outputs.end());
    return outputs;
}

QVector<OutputHold> FrameIO::holdsOn(int index) const
{
    QMutexLocker lock(&output_mutex);
    return latch.holdsOn(index);
}

int FrameIO::latchedOutputs() const { return latched_mask.load(); }

int FrameIO::workStopOutputs() const { return work_stop_mask.load(); }

bool FrameIO::isHeldByAStop(int index) const { return validIndex(index) && (stop_mask.load() & (1 << index)); }

int FrameIO::takeStopOfWork() { return work_stop_placed.exchange(0); }

int FrameIO::stopOfWorkPlaced() const { return work_stop_placed.load(); }

int FrameIO::outputsHeldBeyond(const OutputCause& release, bool countOpenings) const
{
    QMutexLocker lock(&output_mutex);
    return latch.heldBeyond(release, countOpenings);
}

QString FrameIO::lastHoldRelease() const
{
    QMutexLocker lock(&output_mutex);
    return last_release;
}

QString FrameIO::lastVerdict() const
{
    QMutexLocker lock(&output_mutex);
    return last_verdict;
}

void FrameIO::noteStopLifted(int unit, const QString& by)
{
    QMutexLocker lock(&output_mutex);
    lifted_by.insert(unit, LiftedStop{by, OutputCause(), {}});
}

void FrameIO::noteStopLifted(int unit, const OutputCause& pass, const QList<int>& restOutputs)
{
    QMutexLocker lock(&output_mutex);
    lifted_by.insert(unit, LiftedStop{pass.describe(), pass, restOutputs});
}

void FrameIO::restForLiftingPass(const LiftedStop& lifted, const QList<HeldStop>& standing)
{
    if (lifted.pass.kind != OutputCause::CycleVerdict || lifted.pass.ng || lifted.pass.cycle == 0)
        return;
    for (int index : lifted.rest_outputs) {
        if (!validIndex(index))
            continue;
        const bool active = (asked_active >> index) & 1;
        if (!OutputLatch::latchable(index)) {
            // The alarm holds nothing: it rests with the last stop that
            // keeps it active.
            bool kept = false;
            for (const HeldStop& stop : standing)
                kept = kept || stop.outputs.contains(index);
            if (kept || !active)
                continue;
        } else if (!active && !latch.isLatched(index)) {
            continue;
        }
        output_changes.fetch_add(1);
        // Not a verdict of its own: the pass's verdict outputs named it already.
        const OutputLatch::Decision d = latch.decide(index, false, lifted.pass);
        settle(index, d.active, d.kept, d.released, lifted.pass);
    }
}

void FrameIO::IOSetOut(const QString& file, int line, int index, int rel)
{
    qDebug().noquote() << QStringLiteral("<%1>:").arg(QStringLiteral("IOSetOut")) << "IO-Output file:" << file
                       << "line:" << line;
    IOSetOut(index, rel);
}

void FrameIO::IOSetOut_Rel(const QString& /*file*/, int /*line*/, int index, IOState_Rel rel, const OutputCause& cause)
{
    IOSetOut_Rel(index, rel, cause);
}

void FrameIO::IOSetOut_ResetAllKeep()
{
    IOSetOut_ResetAllKeep(QStringLiteral("a reset to rest"));
}

void FrameIO::IOSetOut_ResetAllKeep(const QString& path)
{
    QMutexLocker lock(&output_mutex);
    resetAllBut(heldStops(), OutputCause::plain(path));
}

void FrameIO::IOSetOut_ResetAllReleased(const OutputCause& cause)
{
    QMutexLocker lock(&output_mutex);
    switch (cause.kind) {
    case OutputCause::ClearWarning:
    case OutputCause::StopDetection:
        resetAllBut({}, cause);
        break;
    case OutputCause::LinksSettled:
    case OutputCause::WorkStartSettled:
        resetAllBut(heldStops(), cause);
        break;
    default:
        resetAllBut(heldStops(), OutputCause::plain(cause.path));
        break;
    }
}

namespace {

OutputCause causeOfStop(const FrameIO::HeldStop& stop)
{
    return OutputCause::stopOf(stop.unit, stop.group, stop.token,
                               stop.name.isEmpty() ? QStringLiteral("a stop that holds the machine") : stop.name);
}

}  // namespace

void FrameIO::placeStop(const HeldStop& stop)
{
    const QPair<int, quint64> key(stop.unit, stop.token);
    if (!placed_stops.contains(key))
        placed_stops.append(key);
    for (int index : stop.outputs) {
        if (index == kOutputAlarm || !validIndex(index))
            continue;
        output_changes.fetch_add(1);
        drive(index, IOState_Rel_Active, causeOfStop(stop));
    }
}

void FrameIO::resetAllBut(const QList<HeldStop>& held, const OutputCause& cause)
{
    output_changes.fetch_add(1);
    const auto keptActive = [&](int i) {
        for (const HeldStop& stop : held) {
            if (stop.outputs.contains(i))
                return true;
        }
        return false;
    };
    if (!getIsCnted()) {
        // Out of contact nothing goes to rest, but what holds the machine is
        // kept at its active level of now (new rest levels move it), so that
        // the word the module gets back is still a hold.
        // The operator's own releases (clear_warn, setstatus "stop") take
        // off the holds they name all the same: what they release is
        // released (a kept opening the stop of work dropped, a cycle's hold
        // whose stop a rebuild moved), and left here it would outlast them,
        // owned by nothing. The lost link's word holds the machine meanwhile
        // and the links' return reads the mould before anything rests.
        if (cause.kind == OutputCause::ClearWarning || cause.kind == OutputCause::StopDetection) {
            QList<int> taken;
            for (int i = 0; i < kIoPointCount; ++i) {
                if (latch.isLatched(i) && latch.release(i, cause)) {
                    taken << i;
                    settle(i, true, false, false, cause);  // still active until the links are back
                }
            }
            qCWarning(level_1).noquote()
                << "[IO_OUTPUT]" << cause.path
                << "taken while the IO module is out of contact: the holds it releases are taken off"
                << (taken.isEmpty() ? QStringLiteral("(no output freed of every hold)")
                                    : QStringLiteral("(nothing holds output(s) %1 any more)").arg(outputsText(taken)))
                << "- the lost link's word holds the machine until the links are back, whose return reads the mould";
        }
        for (const HeldStop& stop : held)
            placeStop(stop);
        for (int i = 0; i < kIoPointCount; ++i) {
            if (!keptActive(i) && latch.isLatched(i))
                settle(i, true, false, false, cause);
        }
        return;
    }
    // Each output is sent once, at its final level: a held output never
    // passes through its rest level. What a stop keeps active first lets go
    // of what this reset releases (a start of work's stop of work), then
    // holds as each stop's own lock.
    for (int i = 0; i < kIoPointCount; ++i) {
        if (!keptActive(i)) {
            drive(i, IOState_Rel_Rest, cause);
            continue;
        }
        latch.release(i, cause);  // the output stays active: no release to name
        OutputLatch::Decision d;
        for (const HeldStop& stop : held) {
            if (stop.outputs.contains(i))
                d = latch.decide(i, true, causeOfStop(stop));
        }
        settle(i, true, false, false, cause);
    }
    for (const HeldStop& stop : held) {
        const QPair<int, quint64> key(stop.unit, stop.token);
        if (!placed_stops.contains(key))
            placed_stops.append(key);
    }
}

void FrameIO::IOSetOut_StopOfWork(const QList<int>& outputs, const QString& path)
{
    if (!drivesOutputs())
        return;  // a sub camera drives no output
    QMutexLocker lock(&output_mutex);
    const OutputCause stop{OutputCause::WorkStopHold, 0, false, path};
    for (int index : outputs) {
        if (!validIndex(index))
            continue;
        output_changes.fetch_add(1);
        drive(index, IOState_Rel_Active, stop);
        if (OutputLatch::latchable(index))
            work_stop_placed.fetch_or(1 << index);
    }
}

void FrameIO::IOSetOut_AllCutoff()
{
    // Not all low: with the usual all-low rest levels that is the word that
    // lets the mould close, and a lost link means nobody looks at the mould.
    // The module's own report is not asked: it may be stale (a camera whose
    // main loop stalls no longer takes the module's heartbeats in).
    if (!reactor)
        return;
    QMutexLocker lock(&output_mutex);
    const int word = getOutput_HoldWord();
    const int changes = output_changes.load();
    if (cut_mark.load() == cutMark(changes, word))
        return;  // driven already, and nothing asked for another output since
    const OutputCause cut{OutputCause::LinkCut, 0, false, QStringLiteral("the cut of a lost link")};
    for (int i = 0; i < kIoPointCount; ++i)
        drive(i, relOf(isActiveLevel(i, (word >> i) & 1)), cut);
    cut_mark.store(cutMark(changes, word));
}

void FrameIO::IOSetOut_HoldChanged()
{
    QMutexLocker lock(&output_mutex);
    const qint64 mark = cut_mark.load();
    const bool cutStands = mark >= 0 && (mark >> 8) == qint64(output_changes.load());
    // Each stop recorded since places its own hold on every output it keeps
    // active, whatever that output's level (a cycle's hold on it now does not
    // stand in for the stop's: that cycle's pass would free it). Nothing is
    // put to rest here. A stop placed before is not placed again here (after
    // "clear_warn" its outputs stay at rest until the next opening).
    const QList<HeldStop> stops = heldStops();
    QList<QPair<int, quint64>> still;
    for (const HeldStop& stop : stops) {
        const QPair<int, quint64> key(stop.unit, stop.token);
        still.append(key);
        if (placed_stops.contains(key))
            continue;
        qCInfo(level_1).noquote() << "[IO_OUTPUT]" << (stop.name.isEmpty() ? QStringLiteral("a stop") : stop.name)
                                  << "holds the machine: its hold placed on output(s)" << outputsText(stop.outputs);
        placeStop(stop);
    }
    // A stop that went (its unit passed, a release aimed at it was taken, it
    // moved to another step) takes its own holds off every output, and only
    // its own. A unit stopped again keeps its one lock.
    for (int i = placed_stops.size() - 1; i >= 0; --i) {
        const QPair<int, quint64> gone = placed_stops.at(i);
        if (still.contains(gone))
            continue;
        placed_stops.removeAt(i);
        bool unitStillStopped = false;
        for (const QPair<int, quint64>& s : qAsConst(still))
            unitStillStopped = unitStillStopped || s.first == gone.first;
        if (unitStillStopped)
            continue;  // stopped again: the same lock, now the newer stop's
        // A stop its unit's pass lifted is released by that pass, named as
        // its verdict: the run state tells whether it inspected. Where the
        // pass's own outputs leave the stop's outputs untouched, the pass
        // rests them first, taking off there what it names.
        const LiftedStop lifted = lifted_by.value(gone.first);
        restForLiftingPass(lifted, stops);
        const QString by = lifted.by;
        const QString name = gone.first < 0  ? QStringLiteral("the lifted data-lost stop")
                             : by.isEmpty() ? QStringLiteral("the lifted stop of unit %1").arg(gone.first)
                                            : QStringLiteral("%1, lifting the stop of unit %2").arg(by).arg(gone.first);
        takeOff(OutputCause::takeOffStop(gone.first, name, gone.second));
    }
    lifted_by.clear();
    // The cut was the last word driven: the hold word of now.
    if (cutStands && (mark & 0xff) != (getOutput_HoldWord() & 0xff)) {
        qCInfo(level_1).noquote() << "[IO_OUTPUT] what a stop holds changed while the cut stands: the hold word again";
        FrameIO::IOSetOut_AllCutoff();
    }
}

quint64 FrameIO::newPulseSource()
{
    static std::atomic<quint64> next{0};
    return ++next;
}

void FrameIO::IOSetOut_Pulse(quint64 source, int index, IOState_Rel rel, const OutputCause& start,
                             const OutputCause& end, int ms)
{
    if (!validIndex(index))
        return;
    const IOState_Rel asked = rel == IOState_Rel_Active ? IOState_Rel_Active : IOState_Rel_Rest;
    // The start and its end are one step under the output lock: an end of
    // an earlier start of the same source that comes meanwhile finds itself
    // replaced, and never rests what the new start set.
    QMutexLocker lock(&output_mutex);
    PendingPulse pulse;
    pulse.start = ++pulse_starts;
    pulse.index = index;
    pulse.rel = asked == IOState_Rel_Active ? IOState_Rel_Rest : IOState_Rel_Active;
    pulse.end = end;
    pulse.due = QDeadlineTimer(qMax(1, ms), Qt::PreciseTimer);
    pending_pulses.insert(source, pulse);
    IOSetOut_Rel(index, asked, start);
    armPulseEnd(source, pulse.start, pulse.due);
}

bool FrameIO::pulseRunning(quint64 source) const
{
    QMutexLocker lock(&output_mutex);
    return pending_pulses.contains(source);
}

void FrameIO::notePulseSourceGone(quint64 source)
{
    QMutexLocker lock(&output_mutex);
    const auto it = pending_pulses.constFind(source);
    if (it == pending_pulses.constEnd())
        return;
    qCInfo(level_1).noquote() << "[IO_OUTPUT] the pulse of output" << it->index + 1 << "(" + it->end.path + ")"
                              << "outlives the flow part that started it: it ends in" << it->due.remainingTime()
                              << "ms";
}

void FrameIO::armPulseEnd(quint64 source, quint64 start, QDeadlineTimer due)
{
    // The transport's thread runs its own timers while the main thread may
    // be held busy; the timer is made there, and goes with the transport
    // (a new transport arms every end still to come again: setReactor).
    QObject* clock = reactor ? static_cast<QObject*>(reactor.data()) : this;
    QMetaObject::invokeMethod(
        clock,
        [this, clock, source, start, due] {
            QTimer::singleShot(int(qMax<qint64>(0, due.remainingTime())), Qt::PreciseTimer, clock,
                               [this, source, start] { endPulse(source, start); });
        },
        Qt::QueuedConnection);
}

void FrameIO::endPulse(quint64 source, quint64 start)
{
    QMutexLocker lock(&output_mutex);
    const auto it = pending_pulses.find(source);
    if (it == pending_pulses.end() || it->start != start)
        return;  // started over since: the end of the later start ends it
    const PendingPulse pulse = it.value();
    pending_pulses.erase(it);
    IOSetOut_Rel(pulse.index, pulse.rel, pulse.end);
}

bool FrameIO::IOSetOut_TakeOff(const OutputCause& release)
{
    if (!drivesOutputs())
        return false;
    QMutexLocker lock(&output_mutex);
    return takeOff(release);
}

bool FrameIO::IOSetOut_OpeningTakenOver(quint64 token, int unit, int group)
{
    if (token == 0)
        return false;
    QMutexLocker lock(&output_mutex);
    const int mask = latch.takeOverOpening(token, unit, group);
    if (mask == 0)
        return false;
    latched_mask.store(latch.latchedMask());
    QList<int> outputs;
    for (int i = 0; i < kIoPointCount; ++i) {
        if ((mask >> i) & 1)
            outputs << i;
    }
    qCInfo(level_1).noquote() << "[IO_OUTPUT] the hold of the opening with token" << token << "on output(s)"
                              << outputsText(outputs) << "is the hold of cycle" << token << "of unit" << unit
                              << "from its start: its pass or the release of the stop it ends in takes it off";
    return true;
}

void FrameIO::inspectionBegins(int group, quint64 token)
{
    QMutexLocker lock(&output_mutex);
    latch.inspectionBegins(group, token);
}

bool FrameIO::takeOff(const OutputCause& release)
{
    // An opening named leaves the record with its hold: the two never
    // disagree about an opening that was let go.
    if (release.kind == OutputCause::HoldTakenOff && release.taken_off == OutputHold::Opening) {
        QMutexLocker lock(&openings_mutex);
        for (int i = openings.size() - 1; i >= 0; --i) {
            if (openings.at(i).edge.token == release.cycle)
                openings.removeAt(i);
        }
    }
    bool went = false;
    for (int i = 0; i < kIoPointCount; ++i) {
        if (!latch.isLatched(i))
            continue;
        output_changes.fetch_add(1);
        const int before = latch.holdsOn(i).size();
        if (latch.release(i, release)) {
            went = true;
            settle(i, false, false, true, release);
        } else {
            went = went || latch.holdsOn(i).size() != before;
            latched_mask.store(latch.latchedMask());
        }
    }
    return went;
}

// ---- The record of openings -----------------------------------------------------------

void FrameIO::setOpeningRules(const QList<OpeningRule>& rules)
{
    QMutexLocker lock(&openings_mutex);
    opening_rules = rules;
}

QList<FrameIO::OpeningRule> FrameIO::openingRules() const
{
    QMutexLocker lock(&openings_mutex);
    return opening_rules;
}

QList<FrameIO::EdgeOpening> FrameIO::takeEdgeOpenings(const QMap<int, ElectricLevel>& levels)
{
    QMutexLocker lock(&openings_mutex);
    QList<EdgeOpening> taken;
    for (int i = 0; i < openings.size();) {
        const OpeningEntry& o = openings.at(i);
        if (!o.kept && levels.contains(o.edge.input) && levels.value(o.edge.input) == o.edge.level)
            taken << openings.takeAt(i).edge;
        else
            ++i;
    }
    return taken;
}

bool FrameIO::locksAnEdgeOpening(const QMap<int, ElectricLevel>& levels) const
{
    QMutexLocker lock(&openings_mutex);
    for (const OpeningEntry& o : openings) {
        if (!o.kept && levels.contains(o.edge.input) && levels.value(o.edge.input) == o.edge.level)
            return true;
    }
    return false;
}

QList<FrameIO::EdgeOpening> FrameIO::takeOpeningsHeardWhileDown()
{
    QMutexLocker lock(&openings_mutex);
    QList<EdgeOpening> taken;
    taken.swap(heard_while_down);
    return taken;
}

void FrameIO::oweAfterStopOfWork(const EdgeOpening& opening)
{
    QMutexLocker lock(&openings_mutex);
    for (const EdgeOpening& e : qAsConst(owed_after_stop)) {
        if (e.station == opening.station)
            return;  // that station owes one look already
    }
    owed_after_stop << opening;
}

void FrameIO::noteUnheardWhileStopped()
{
    QMutexLocker lock(&openings_mutex);
    unheard_while_stopped = true;
}

QList<FrameIO::EdgeOpening> FrameIO::openingsOwedAfterStopOfWork(bool* unheard) const
{
    QMutexLocker lock(&openings_mutex);
    if (unheard)
        *unheard = unheard_while_stopped;
    return owed_after_stop;
}

QList<FrameIO::EdgeOpening> FrameIO::takeOpeningsOwedAfterStopOfWork(bool* unheard)
{
    QMutexLocker lock(&openings_mutex);
    if (unheard)
        *unheard = unheard_while_stopped;
    unheard_while_stopped = false;
    QList<EdgeOpening> taken;
    taken.swap(owed_after_stop);
    return taken;
}

bool FrameIO::forgetOwedAfterStopOfWork(int station)
{
    QMutexLocker lock(&openings_mutex);
    for (int i = 0; i < owed_after_stop.size(); ++i) {
        if (owed_after_stop.at(i).station == station) {
            owed_after_stop.removeAt(i);
            return true;
        }
    }
    return false;
}

QList<FrameIO::EdgeOpening> FrameIO::edgeOpenings() const
{
    QMutexLocker lock(&openings_mutex);
    QList<EdgeOpening> out;
    for (const OpeningEntry& o : openings) {
        if (!o.kept)
            out << o.edge;
    }
    return out;
}

void FrameIO::keepOpening(const KeptOpening& opening, const OutputCause& hold)
{
    // The entry and its hold in one step: no reader sees the one without
    // the other.
    QMutexLocker outputs(&output_mutex);
    {
        QMutexLocker lock(&openings_mutex);
        OpeningEntry o;
        o.edge.token = opening.token;
        o.edge.unit = opening.unit;
        o.edge.station = opening.station;
        o.kept = true;
        o.keptAs = opening;
        openings << o;
    }
    if (!opening.holds || !takesSingleOutputs())
        return;
    output_changes.fetch_add(1);
    drive(kOutputHold, IOState_Rel_Active, hold);
}

QList<FrameIO::KeptOpening> FrameIO::keptOpenings() const
{
    QMutexLocker lock(&openings_mutex);
    QList<KeptOpening> out;
    for (const OpeningEntry& o : openings) {
        if (o.kept)
            out << o.keptAs;
    }
    return out;
}

bool FrameIO::takeOldestKeptOpening(KeptOpening* opening)
{
    QMutexLocker lock(&openings_mutex);
    for (int i = 0; i < openings.size(); ++i) {
        if (!openings.at(i).kept)
            continue;
        const OpeningEntry o = openings.takeAt(i);
        if (opening)
            *opening = o.keptAs;
        return true;
    }
    return false;
}

QList<FrameIO::KeptOpening> FrameIO::takeKeptOpenings()
{
    QMutexLocker lock(&openings_mutex);
    QList<KeptOpening> taken;
    for (int i = 0; i < openings.size();) {
        if (openings.at(i).kept)
            taken << openings.takeAt(i).keptAs;
        else
            ++i;
    }
    return taken;
}

namespace {

QString edgeText(const FrameIO::EdgeOpening& e)
{
    return QStringLiteral("the opening of unit %1 (input %2 %3)")
        .arg(e.unit)
        .arg(e.input + 1)
        .arg(e.level == ElectricLevel_High ? QStringLiteral("high") : QStringLiteral("low"));
}

}  // namespace

void FrameIO::confirmTrigger(const QMap<int, ElectricLevel>& levels)
{
    // The opening holds the machine from here, before the main thread has
    // read its trigger (it may be inside a work event for a while).
    lockOpenings(levels);
    {
        QMutexLocker lock(&trig_mutex);
        for (auto it = levels.cbegin(); it != levels.cend(); ++it)
            trig_levels.insert(it.key(), it.value());
    }
    RealTriggering();
}

void FrameIO::lockOpenings(const QMap<int, ElectricLevel>& levels)
{
    // Only where the trigger is raised to the flow, and only on the camera
    // that drives the module's outputs, once they are settled (before, no
    // word goes to the module, and the settle reads the mould itself).
    // While work runs and a link is down, an opening locks nothing (the cut
    // holds) and is noted for the settle of the links.
    if (levels.isEmpty() || !drivesOutputs() || !outputsSettled())
        return;
    const bool locks = raisesTriggers();
    if (!locks && !runsWork()) {
        noteOpeningWhileStopped(levels);
        return;
    }
    // The output lock, then the published openings (never the other way).
    QMutexLocker outputs(&output_mutex);
    QList<EdgeOpening> locked;
    {
        QMutexLocker lock(&openings_mutex);
        for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
            int station = -1;
            bool found = false;
            bool shared = false;
            const OpeningRule* holding = nullptr;
            for (const OpeningRule& rule : qAsConst(opening_rules)) {
                if (rule.input != it.key() || rule.level != it.value())
                    continue;
                if (!found) {
                    found = true;
                    station = rule.station;
                } else if (rule.station != station) {
                    shared = true;
                }
                if (rule.holds && !holding)
                    holding = &rule;
            }
            // An input that opens more than one station holds nothing of its
            // own (each station's own mould input holds it); one whose start
            // condition does not hold output 1 at the trigger (the pre-cut)
            // leaves output 1 to its cycle.
            if (!found || shared || !holding)
                continue;
            EdgeOpening e;
            e.input = it.key();
            e.level = it.value();
            e.unit = holding->unit;
            e.station = holding->station;
            if (!locks) {
                heard_while_down << e;
                qCInfo(level_1).noquote() << "[IO_INPUT]" << edgeText(e)
                                          << "came while a link is down: the cut holds the machine, and the links' "
                                             "return looks at it";
                continue;
            }
            e.token = OutputLatch::newCycleToken();
            OpeningEntry o;
            o.edge = e;
            openings.append(o);
            locked << e;
        }
    }
    for (const EdgeOpening& e : qAsConst(locked)) {
        OutputCause cause = OutputCause::of(OutputCause::OpeningHold,
                                            QStringLiteral("%1, locked at its edge").arg(edgeText(e)));
        cause.cycle = e.token;
        cause.unit = e.unit;
        cause.group = e.station;
        qCInfo(level_1).noquote() << "[IO_INPUT]" << edgeText(e) << "holds output 1 from its edge (token" << e.token
                                  << ")";
        output_changes.fetch_add(1);
        drive(kOutputHold, IOState_Rel_Active, cause);
    }
}

void FrameIO::noteOpeningWhileStopped(const QMap<int, ElectricLevel>& levels)
{
    // Work is stopped: nothing locks and no trigger is raised, but a mould
    // that opens now under a stop of its station is not that stop's (its
    // release would let the machine go with that mould uninspected): the
    // start of work looks at it.
    QList<EdgeOpening> heard;
    {
        QMutexLocker lock(&openings_mutex);
        for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
            const OpeningRule* first = nullptr;
            bool shared = false;
            for (const OpeningRule& rule : qAsConst(opening_rules)) {
                if (rule.input != it.key() || rule.level != it.value())
                    continue;
                if (!first)
                    first = &rule;
                else if (rule.station != first->station)
                    shared = true;
            }
            // An input that opens more than one station is no station's
            // own mould input.
            if (!first || shared)
                continue;
            EdgeOpening e;
            e.input = it.key();
            e.level = it.value();
            e.unit = first->unit;
            e.station = first->station;
            heard << e;
        }
    }
    for (const EdgeOpening& e : qAsConst(heard)) {
        qCInfo(level_1).noquote() << "[IO_INPUT]" << edgeText(e)
                                  << "came while work is stopped: the start of work looks at it where a stop of its "
                                     "station holds";
        oweAfterStopOfWork(e);
    }
}

void FrameIO::dropEdgeOpenings(const QMap<int, ElectricLevel>& levels, const QString& why)
{
    const QList<EdgeOpening> dropped = takeEdgeOpenings(levels);
    if (dropped.isEmpty())
        return;
    QMutexLocker lock(&output_mutex);
    for (const EdgeOpening& e : dropped) {
        const QString path = QStringLiteral("%1: its trigger is not raised to the flow (%2)").arg(edgeText(e), why);
        qCWarning(level_1).noquote() << "[IO_INPUT]" << path << "- the lock it placed at its edge is taken off";
        takeOff(OutputCause::takeOffOpening(e.token, path));
    }
}

void FrameIO::slot_CntedBroke()
{
    IOSetOut_AllCutoff();
}

// ---- Transport ----------------------------------------------------------------------

void FrameIO::setReactor(FrameIO_Reactor* r)
{
    if (reactor) {
        qDebug().noquote() << QStringLiteral("<%1>:").arg(QStringLiteral("setReactor")) << "start stop setReactor";
        reactor->Stop();
        releaseReactor();
    }
    reactor.reset(r);
    if (r) {
        r->setActiveWordSource([this] {
            int word = 0;
            for (int i = 0; i < kIoPointCount; ++i)
                word |= int(getOutput_Rel2Abs_IOLevel(i, IOState_Rel_Active)) << i;
            return word;
        });
        connect(r, &FrameIO_Reactor::sig_HasInput, this, [this](int bits) { slot_HasInput(bits); },
                Qt::DirectConnection);
        connect(r, &FrameIO_Reactor::sig_InputsFound, this, [this](int bits) { slot_InputsFound(bits); },
                Qt::DirectConnection);
        connect(r, &FrameIO_Reactor::sig_CntedBroke, this, [this] { slot_CntedBroke(); },
                Qt::DirectConnection);
        r->Start();
    }
    // The ends of pulses armed on the transport that went are armed again
    // on this one, each at its own time.
    QMutexLocker lock(&output_mutex);
    for (auto it = pending_pulses.cbegin(); it != pending_pulses.cend(); ++it)
        armPulseEnd(it.key(), it->start, it->due);
}

bool FrameIO::getIsCnted() const
{
    return reactor && reactor->getIsCnted();
}

bool FrameIO::getTimerAlived() const
{
    return reactor && reactor->getTimerAlived();
}

// ---- Input changes and debouncing -----------------------------------------------------

void FrameIO::slot_InputsFound(int) {}

void FrameIO::checkIOInput(int newBits, int oldBits)
{
    int backupSub = 0;
    {
        QMutexLocker lock(&params_mutex);
        backupSub = params.backup_input_sub;
    }
    const int b = backupSub - 1;
    const bool backupOn = backupSub >= 1 && backupSub <= 3;

    // What changed in the module's word. The backed-up input changes with
    // input 4 (at input 4's level) or by itself (at its own), never with
    // another input: the word read at input 4's level differs from the
    // word before at that input whenever input 4 stands high, a change of
    // no one.
    QList<int> changed = bits_diff_index(newBits, oldBits);
    if (backupOn && !changed.contains(b)) {
        newBits = getInput_AfterBackup(newBits);
        if (changed.contains(3))
            changed.append(b);
    }
    if (changed.isEmpty())
        return;

    QMap<int, ElectricLevel> candidates;
    QList<int> quiet;
    int flags[kIoPointCount];
    int shake = 0;
    {
        QMutexLocker lock(&params_mutex);
        std::copy(params.input_trig, params.input_trig + kIoPointCount, flags);
        shake = params.shakeerase_time;
    }
    for (int i : qAsConst(changed)) {
        if (!validIndex(i))
            continue;
        const bool high = newBits & (1 << i);
        if (high && (flags[i] & 1))
            candidates.insert(i, ElectricLevel_High);
        else if (!high && (flags[i] & 2))
            candidates.insert(i, ElectricLevel_Low);
        else
            quiet.append(i);
    }

    if (shake < 1) {
        if (candidates.isEmpty())
            return;
        confirmTrigger(candidates);
        return;
    }

    // A change back to a level that does not trigger ends a pending debounce.
    for (int i : qAsConst(quiet)) {
        auto it = debounce_timers.find(i);
        if (it != debounce_timers.end())
            it.value()->stop();
    }
    // 100 ms units; a time beyond the longest a timer takes is cut there
    // (rather than wrapping to a negative interval the timer refuses).
    const int debounceMs = int(std::min<qint64>(qint64(shake) * 100, std::numeric_limits<int>::max()));
    for (auto c = candidates.cbegin(); c != candidates.cend(); ++c) {
        const int i = c.key();
        const ElectricLevel level = c.value();
        auto it = debounce_timers.find(i);
        if (it == debounce_timers.end()) {
            QSharedPointer<Timer_Debouncing> timer(new Timer_Debouncing(i));
            connect(timer.data(), &Timer_Debouncing::timeout_index, timer.data(),
                    [this](int index, ElectricLevel lv) { confirmDebounced(index, lv); });
            debounce_timers.insert(i, timer);
            timer->set_pretrig_level(level);
            timer->start(debounceMs);
        } else if (!it.value()->isActive()) {
            it.value()->set_pretrig_level(level);
            it.value()->start(debounceMs);
        } else if (it.value()->get_pretrig_level() != level) {
            // A bounce: the input went the other way before the time was up.
            it.value()->stop();
        }
    }
}

void FrameIO::confirmDebounced(int index, ElectricLevel level)
{
    QMap<int, ElectricLevel> levels;
    levels.insert(index, level);
    confirmTrigger(levels);
}

QMap<int, ElectricLevel> FrameIO::takeTriggerLevels()
{
    QMutexLocker lock(&trig_mutex);
    QMap<int, ElectricLevel> out;
    out.swap(trig_levels);
    return out;
}
