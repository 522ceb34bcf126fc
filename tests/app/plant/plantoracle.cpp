#include "plantoracle.h"

#include "support/outputwords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace plant {

namespace {

// The stops the run state names (docs/api.md: "The run state names the
// first stop in "cur_detect" and, when more than one holds, every stop in
// "warn_msg"", each with its release: "…, release: … with
// "detect_index": 3").
QSet<int> stopsNamed(const QJsonObject& run)
{
    QSet<int> named;
    if (!run.value("sys_stop").toBool(false))
        return named;
    named.insert(run.value("cur_detect").toInt(-1));
    static const QRegularExpression everyStop(
        QStringLiteral("(?:解除：|release: )[^（()）。.]*(?:（|with )\"detect_index\": (\\d+)"));
    QRegularExpressionMatchIterator it = everyStop.globalMatch(run.value("warn_msg").toString());
    while (it.hasNext())
        named.insert(it.next().captured(1).toInt());
    return named;
}

// An inspected pass as "hold_released_by" names it (docs/api.md, the hold
// latch: "An inspected pass is named as a verdict ("the OK verdict of
// cycle 12 (unit 1 OK output)")"): its cycle and unit (its absolute step).
// A pass without a check, a sample, a settle or the operator's release is
// named otherwise.
bool inspectedPass(const QString& releasedBy, qint64* cycle, int* unit)
{
    static const QRegularExpression verdict(QStringLiteral("^the OK verdict of cycle (\\d+) \\(unit (\\d+)\\b"));
    const QRegularExpressionMatch m = verdict.match(releasedBy);
    if (!m.hasMatch())
        return false;
    *cycle = m.captured(1).toLongLong();
    *unit = m.captured(2).toInt();
    return true;
}
}  // namespace

PlantOracle::PlantOracle(const LayoutInfo& l)
    : layout(l), m_pending(size_t(l.stations), 0), m_covered(size_t(l.stations), 0), m_racing(size_t(l.stations))
{
    m_pulseRules = pulseRules();
}

std::vector<std::string> PlantOracle::takeNotes()
{
    std::vector<std::string> n;
    n.swap(m_trailNotes);
    return n;
}

// A push of a cycle that passed ("state" 2, detected), no stop standing:
// an inspection only when what it says of its cycle tells so. Its
// "last_verdict", new since the last push, names the verdict outputs of
// its cycle: an inspected pass as the OK verdict of its cycle, anything
// else (a pass without a check, a sample) otherwise, whether or not
// they let an output rest. Without verdict outputs of its own, its
// "hold_released_by", when the cycle let an output rest, names it so
// too. When neither is new, the cycle is an inspection unless the
// plant asked for a pass without a check in this step (noactionmold,
// addtemplate, the safety door), the only cycles that pass unchecked in
// the plant's layouts.
void PlantOracle::takeCycle(const Pushed& p)
{
    const bool newVerdict = !p.lastVerdict.isEmpty() && p.lastVerdict != m_lastVerdict;
    m_lastVerdict = p.lastVerdict;
    // A pass without an inspection (a no-check, a sample, a forced restore)
    // releases as its step's pass, and takes the NG hold of "i_isNG1Pulse_Muti"
    // 3 off; a pass of a step no camera inspects "frees nothing another
    // held: only what its own cycle placed rests with it" (docs/api.md).
    if (p.shown >= 0 && stationOf(p.shown) < layout.stations && !(newVerdict && ngVerdictOf(p, p.shown)) &&
        !(p.lastVerdict + p.heldReleasedBy).contains(QLatin1String("not inspected: no camera has a region")))
        ngHoldReleased(stationOf(p.shown), "a pass of its station (its push)");
    if (newVerdict) {
        newRelease(p.heldReleasedBy);
        qint64 cycle = 0;
        int unit = -1;
        if (!inspectedPass(p.lastVerdict, &cycle, &unit)) {
            // The forced restore's pass without a check runs only on the
            // stopped step: the release of its stop, whatever else holds.
            if (!p.lastVerdict.startsWith(QLatin1String("forcerestore:")) || !takeDrawnRelease(p.lastVerdict))
                m_trailNotes.push_back("  its cycle passed without an inspection (\"last_verdict\")");
            return;
        }
        takeInspectedPass(cycle, unit);
        return;
    }
    if (newRelease(p.heldReleasedBy)) {
        qint64 cycle = 0;
        int unit = -1;
        if (!inspectedPass(p.heldReleasedBy, &cycle, &unit)) {
            m_trailNotes.push_back("  its cycle passed without an inspection");
            return;
        }
        takeReleasedBy(p.heldReleasedBy);
        return;
    }
    if (m_noCheckAsked) {
        m_trailNotes.push_back("  a pass without a check was asked in this step: not told apart, no pass");
        return;
    }
    if (p.shown < 0)
        return;
    if (!lookPasses(p.shown)) {
        m_trailNotes.push_back("  an OK of step " + std::to_string(p.shown) + " on a scene that does not pass (" +
                               whyNoPass(p.shown) + "): no pass");
        return;
    }
    m_trailNotes.push_back("  an inspected pass of step " + std::to_string(p.shown) + " (its push)");
    passed(p.shown, m_looksAsked.remove(p.shown));
}

// What was released before now is no pass of what comes.
void PlantOracle::forgetReleases(const QString& releasedBy)
{
    m_lastReleasedBy = releasedBy;
    m_cyclesCounted.clear();
    qint64 cycle = 0;
    int unit = -1;
    if (inspectedPass(m_lastReleasedBy, &cycle, &unit))
        m_cyclesCounted.insert(cycle);
}

// After a restart. The run state holds only what the new program did,
// and a cycle that ended before the application took the camera again
// was pushed to no one: its OK verdict is seen only there, as the last
// verdict or as what let an output rest. A later push of the same cycle
// is counted once.
void PlantOracle::takeVerdictsOfTheStart(const QJsonObject& run)
{
    m_lastReleasedBy = run.value("hold_released_by").toString();
    m_lastVerdict.clear();
    m_lastPushedVerdict = run.value("last_verdict").toString();
    m_cyclesCounted.clear();
    for (const QString& text : {m_lastReleasedBy, run.value("last_verdict").toString()}) {
        qint64 cycle = 0;
        int unit = -1;
        if (!inspectedPass(text, &cycle, &unit) || m_cyclesCounted.contains(cycle))
            continue;
        m_trailNotes.push_back("  the run state after the start: \"" + text.toStdString() + "\"");
        takeInspectedPass(cycle, unit);
    }
}

// A push while a stop holds the machine shows that stop's step, whatever
// step ran: the pass of another step's look (a manual_catch aimed at the
// other station, its own stop released or none standing) is told only by
// the push's new "last_verdict", the OK verdict of its cycle.
void PlantOracle::takePassBesideAStop(const Pushed& p)
{
    if (p.state != 2 || p.lastVerdict.isEmpty() || p.lastVerdict == m_lastVerdict)
        return;
    qint64 cycle = 0;
    int unit = -1;
    if (!inspectedPass(p.lastVerdict, &cycle, &unit) || unit == p.shown)
        return;
    m_lastVerdict = p.lastVerdict;
    takeInspectedPass(cycle, unit);
}

// A push while a stop holds the machine shows that stop's step, whatever
// step ran: the NG of the other station's mould step (a manual_catch aimed
// at it, its sample that could not be stored) is told only by the push's
// new "last_verdict", and is that step's NG stop from then on (docs/api.md:
// the run state "names the first stop in "cur_detect" and, when more than
// one holds, every stop in "warn_msg"; when one is released the next is
// named"). An opening after it is one under that stop.
void PlantOracle::takeNgBesideAStop(const Pushed& p)
{
    static const QRegularExpression ng(QStringLiteral("^the NG verdict of cycle \\d+ \\(unit (\\d+) NG output\\)"));
    const QRegularExpressionMatch m = ng.match(p.lastVerdict);
    if (!m.hasMatch() || layout.userFlow || layout.config.ngPulses)
        return;
    const int unit = m.captured(1).toInt();
    if (ngPulsesMould(unit))
        return;
    if (unit == p.shown || !isMouldStep(unit) || stationOf(unit) >= layout.stations)
        return;
    seeStop(unit, "a push beside another stop tells its NG");
}

// A push while a stop holds the machine shows that stop's step, and a
// sample of another step (a manual_catch aimed at it while its sample
// waits) is told only by the push's new "last_verdict" ("resample:
// cycle 16 sampled as a template, not inspected (unit 3 OK output)"):
// the picture of then is that step's template. Outside the
// semi-automatic layout it was no cycle of an opening: what its mould
// owes stays owed.
void PlantOracle::takeSampleBesideAStop(const Pushed& p)
{
    static const QRegularExpression sample(
        QStringLiteral("^resample: cycle \\d+ sampled as a template[^(]*\\(unit (\\d+)\\b"));
    const QRegularExpressionMatch m = sample.match(p.lastVerdict);
    if (!m.hasMatch())
        return;
    const int unit = m.captured(1).toInt();
    if (unit == p.shown || !m_sampleWaiting.contains(unit))
        return;
    // docs/api.md: "A manual_catch of the semi-automatic layout's mould
    // step while its opening waits for input 3" looks at that opening
    // (only one that inspects nothing leaves its hold): its sample lets
    // the opening pass as the resample's, as the sample of an opening's
    // cycle does. An opening kept behind another station's stop waits for
    // no input 3: it stays owed.
    const bool waiting = layout.semi && isMouldStep(unit) && stationOf(unit) < layout.stations &&
                         !m_keptOwed[size_t(stationOf(unit))];
    sampled(unit, "a push beside another stop names its sample", waiting);
}

// Whether `releasedBy` is another text than the last one seen.
bool PlantOracle::newRelease(const QString& releasedBy)
{
    if (releasedBy == m_lastReleasedBy)
        return false;
    m_lastReleasedBy = releasedBy;
    return true;
}

// A stop the application is shown (a push during a stop, the run state,
// a release's refusal). The stops that clear_warn rested are shown
// still and hold again only from the next opening on.
void PlantOracle::seeStop(int step, const char* how, const QString& reason)
{
    if (step >= 0 && m_stopsRested && !workStopped && !m_stops.contains(step))
        m_restedStops.insert(step);
    if (step >= 0 && workStopped && !m_stops.contains(step) && !m_shownWhileStopped.contains(step))
        m_shownWhileStopped.insert(step, seesNothing(step));
    if (step < 0 || m_stopsRested || workStopped || m_stops.contains(step))
        return;
    newStop(step);
    m_trailNotes.push_back("  the stop of step " + std::to_string(step) + " stands (" + how + ")");
    untakenOpeningStop(step, reason);
}

// docs/api.md: "A kept opening whose step can no longer take it then (a
// rebuilt flow) holds the machine as a stop on that step ("the opening of
// unit 3 (…) came while unit 1 held the machine and unit 3 could not take
// it afterwards: nothing inspected it")". Offered once the release sent
// alone had passed (seen before the plant draws its next step: the offer
// comes as the release's cycle ends), that stop, of either station,
// stands for the kept opening, not for a look: a mould opening after that
// pass came under it, kept as an opening of its own ("A mould that opens
// again while its own step is stopped ... is kept as that step's opening
// ...: a release of the stop then leaves the machine held until that
// opening has been offered to its step and inspected").
void PlantOracle::untakenOpeningStop(int step, const QString& reason)
{
    if (m_passPushedStep < 0 || !isMouldStep(step) || stationOf(step) >= layout.stations)
        return;
    static const QRegularExpression untaken(
        QStringLiteral("the opening of unit (\\d+) \\([^)]*\\) came while unit \\d+ held the machine and unit "
                       "\\1 could not take it afterwards"));
    bool named = false;
    QRegularExpressionMatchIterator it = untaken.globalMatch(reason);
    while (it.hasNext())
        named = named || it.next().captured(1).toInt() == step;
    const int st = stationOf(step);
    const int after = std::min(m_covered[st], m_openingsMade[size_t(st)] - m_openingsAtPassPushed[size_t(st)]);
    if (!named || after <= 0)
        return;
    m_covered[st] -= after;
    m_pending[st] += after;
    m_trailNotes.push_back("  it stands for an opening its unit could not take: the " + std::to_string(after) +
                           " opening(s) of mould " + std::to_string(st + 1) +
                           " made after the release's pass are owed a look of their own");
}

// A stop of `step` not standing before: the openings of its station
// that no pass followed became that stop (its cycle, begun after them,
// found them, or nothing inspected them); its release answers for them.
// An opening after it is an opening of its own.
void PlantOracle::newStop(int step)
{
    m_stops.insert(step);
    m_stopNamedInWindow = true;
    // docs/api.md: "A stop that held the machine before holds it again
    // once detection starts", with the picture of its NG, which may have
    // been pushed only as work stopped, or taken before work stopped and
    // shown only after the start.
    const bool broughtBack = m_broughtBack.contains(step);
    const bool blindBefore = m_broughtBack.take(step);
    if (m_shownWhileStopped.contains(step) ? m_shownWhileStopped.take(step)
        : broughtBack                      ? blindBefore
                                           : seesNothing(step))
        m_blindStops.insert(step);
    else
        m_blindStops.remove(step);
    openingsFound(step);
}

// The value of "i_isNG1Pulse_Muti" the layout in force builds: docs/api.md,
// "On the turntable only 1 acts: another value keeps the NG stop and O1
// held at the trigger" (a turntable seed that drew 2 or 3, a seed that drew
// them and switched to the turntable): 0 there, the ordinary NG stop; a
// switch back to the standard layout builds the value drawn again.
int PlantOracle::mouldNgPulse() const
{
    const int drawn = layout.config.mouldNgPulse;
    return layout.turntable && drawn != 1 ? 0 : drawn;
}

// docs/api.md, "i_isNG1Pulse_Muti": "Mould NG without a stop (flow)",
// refused by the user flow. 0 is "the NG stop".
bool PlantOracle::ngPulsesMould(int step) const
{
    return mouldNgPulse() != 0 && !layout.userFlow && isMouldStep(step) && stationOf(step) < layout.stations;
}

// The NG of the mould step of a station with "i_isNG1Pulse_Muti": no stop.
// Its cycle began after the openings no pass followed, and looked at them:
// they are answered (the NG was their signal); what opened while it ran
// stays owed its own look.
void PlantOracle::ngWithoutAStop(int step)
{
    const int st = stationOf(step);
    m_trailNotes.push_back("  a mould NG of step " + std::to_string(step) + " with \"i_isNG1Pulse_Muti\" " +
                           std::to_string(mouldNgPulse()) + ": no stop, the " +
                           std::to_string(m_pending[st]) + " opening(s) before its cycle answered by it");
    m_pending[st] = 0;
    m_covered[st] = 0;
    m_keptOwed[size_t(st)] = false;
    m_relookAtStart[size_t(st)] = false;
}

// docs/api.md, "i_isNG1Pulse_Muti": "another value other than 0 pulses
// nothing: the NG holds O1 without a stop, as the hold of its cycle kept
// after its verdict (until the station's next inspected pass, clear_warn or
// setstatus "stop")". Every mould NG told (mouldNgTold: a region's result,
// a picture that shows nothing, a sample that could not be stored, "the
// cycle is NG") holds from its push on: the words before it are those of a
// cycle whose trigger held nothing.
void PlantOracle::ngHoldPlaced(int step, const Pushed& p)
{
    const int st = stationOf(step);
    if (!ngHoldsO1() || st >= layout.stations || st > 1)
        return;
    static const QRegularExpression ng(QStringLiteral("^the NG verdict of cycle (\\d+) \\(unit (\\d+)\\b"));
    const QRegularExpressionMatch m = ng.match(p.lastVerdict);
    const qint64 cycle = m.hasMatch() && m.captured(2).toInt() == step ? m.captured(1).toLongLong() : 0;
    if (!m_ngHold[size_t(st)])
        m_ngHoldFrom[size_t(st)] = p.wordsAtReceipt;
    m_ngHold[size_t(st)] = true;
    m_ngHoldCycle[size_t(st)] = qMax(m_ngHoldCycle[size_t(st)], cycle);
    m_trailNotes.push_back("  the NG holds O1 (\"i_isNG1Pulse_Muti\" 3, cycle " + std::to_string(cycle) +
                           ") until a pass of mould " + std::to_string(st + 1) + ", clear_warn or setstatus \"stop\"");
}

// docs/api.md, "i_isNG1Pulse_Muti" 3: the NG's hold lasts "until the
// station's next inspected pass, clear_warn or setstatus "stop"", and the
// hold latch: "an inspected pass ... of a cycle: the holds of that cycle
// and of the cycles of its own group before it"; "A re-detect, no-check,
// add-template or forced-restore cycle ... releases as that step's pass".
// A pass of a cycle the plant can place before the NG's is not it.
void PlantOracle::ngHoldReleased(int station, const char* by, qint64 cycle)
{
    if (station < 0 || station > 1 || !m_ngHold[size_t(station)])
        return;
    if (cycle > 0 && cycle <= m_ngHoldCycle[size_t(station)]) {
        m_trailNotes.push_back("  the pass of cycle " + std::to_string(cycle) + " began before the NG of cycle " +
                               std::to_string(m_ngHoldCycle[size_t(station)]) + ": its hold stays");
        return;
    }
    m_ngHold[size_t(station)] = false;
    m_ngHoldCycle[size_t(station)] = 0;
    m_trailNotes.push_back(std::string("  the NG hold of mould ") + std::to_string(station + 1) + " goes with " + by);
}

bool PlantOracle::ngHoldOwed(int word) const
{
    for (int st = 0; st < layout.stations && st < 2; ++st)
        if (m_ngHold[size_t(st)] && (word < 0 || m_ngHoldFrom[size_t(st)] <= word))
            return true;
    return false;
}

QString PlantOracle::ngHoldSwitchWaits() const
{
    for (int st = 0; st < layout.stations && st < 2; ++st)
        if (m_ngHold[size_t(st)])
            return QStringLiteral("the NG of mould %1 holds O1 (\"i_isNG1Pulse_Muti\" 3) until a pass of its station")
                .arg(st + 1);
    return QString();
}

// An NG of `step` found the openings of its station that no pass
// followed (its cycle began after them): they are its stop's, whether
// that stop is new or one of the step stood already (a kept opening
// inspected after a release); the release of the stop answers for them.
void PlantOracle::openingsFound(int step, bool spareLate)
{
    if (!isMouldStep(step) || stationOf(step) >= layout.stations)
        return;
    // A second report of an NG whose cycle's end was taken already (the
    // subscriber's, after the application's push): the openings that came
    // while that cycle ran were not found by it.
    const int st = stationOf(step);
    const int late = spareLate ? std::min(m_lateOpenings[size_t(st)], m_pending[st]) : 0;
    m_covered[st] += m_pending[st] - late;
    m_pending[st] = late;
    m_keptOwed[size_t(stationOf(step))] = false;
    m_relookAtStart[size_t(stationOf(step))] = false;
}

// "hold_released_by" naming an inspected pass the plant has not counted
// yet: a pass of that step's cycle, begun after every opening so far
// (every cycle a step sets going ends within it).
void PlantOracle::takeReleasedBy(const QString& releasedBy)
{
    if (takeDrawnRelease(releasedBy))
        return;
    qint64 cycle = 0;
    int unit = -1;
    if (inspectedPass(releasedBy, &cycle, &unit))
        takeInspectedPass(cycle, unit);
}

// The OK verdict of `cycle` at `unit` (its absolute step), counted once.
void PlantOracle::takeInspectedPass(qint64 cycle, int unit)
{
    // Counted once. A kept opening's cycle carries the opening's token:
    // it may end after a cycle with a larger one.
    if (m_cyclesCounted.contains(cycle))
        return;
    m_cyclesCounted.insert(cycle);
    ++m_okVerdicts;
    // Where the mould's opening holds nothing ("i_isNG1Pulse_Muti": "O1 is
    // not held at the trigger"), a wrong OK rests nothing the plant could
    // see held: only its NG would have signalled the mould. So the verdict
    // itself is judged.
    if (ngPulsesMould(unit) && !lookPasses(unit) && m_drawnBroken.isEmpty() && !m_lossWindow)
        m_drawnBroken = QStringLiteral("the OK verdict of cycle %1 at step %2 on a scene that does not pass (%3): "
                                       "with \"i_isNG1Pulse_Muti\" the mould's NG is its only signal")
                            .arg(cycle)
                            .arg(unit)
                            .arg(QString::fromStdString(whyNoPass(unit)));
    if (!lookPasses(unit)) {
        m_trailNotes.push_back("  the OK verdict of cycle " + std::to_string(cycle) + " at step " +
                               std::to_string(unit) + " on a scene that does not pass (" + whyNoPass(unit) + "): no pass");
        return;
    }
    m_trailNotes.push_back("  an inspected pass of step " + std::to_string(unit) + " (cycle " +
                           std::to_string(cycle) + ")");
    // The pass of a look the plant set going began after every opening so
    // far.
    passed(unit, m_looksAsked.remove(unit), cycle);
}

// A change the user flow took during a cycle: the cycle goes on (the
// user flow is not rebuilt), and the stop named for its mould ("a cycle
// a change interrupted", shown in the run state as the change is
// answered) is released only by a cycle begun after it, never by the
// pass of the cycle it interrupted.
void PlantOracle::seeInterruptingStop(const QJsonObject& run)
{
    if (!run.value("sys_stop").toBool(false) ||
        !run.value("warn_msg").toString().contains(QStringLiteral("interrupted the cycle of unit")))
        return;
    const int step = run.value("cur_detect").toInt(-1);
    if (step < 0 || m_stops.contains(step) || m_stopsRested || workStopped)
        return;
    seeStop(step, "a change interrupted its cycle");
    // Rebuilt, the flow drops that cycle; kept, the cycle goes on.
    if (layout.keptFlow)
        m_stopPassesAhead[step] = 1;
}

// An inspected pass of `step` on a scene that passes: its stop, and
// every opening of its station when it is the mould step, but those
// that may have come after its cycle began (`beganAfterAll`: a look the
// plant asked for, begun after every opening so far).
void PlantOracle::passed(int step, bool beganAfterAll, qint64 cycle)
{
    // The NG hold of "i_isNG1Pulse_Muti" 3 goes with the station's pass
    // (ngHoldReleased), a pass the plant does not count in the loss window
    // too: it may be the one that took it off.
    if (stationOf(step) < layout.stations)
        ngHoldReleased(stationOf(step), "a pass of its station", cycle);
    if (m_lossWindow) {
        m_trailNotes.push_back("  a pass of step " + std::to_string(step) +
                               " since the sub camera was made to lose an answer: it may be the cycle whose work "
                               "event lost it, no pass");
        return;
    }
    // Whether this pass is the release of a stop of its step.
    bool releasedStop = false;
    if (m_dataLostStop == step && m_stops.contains(step))
        m_trailNotes.push_back("  a pass of step " + std::to_string(step) +
                               " while the data-lost stop stands: not its release (forcerestore alone is)");
    else if (m_stopPassesAhead.value(step) > 0 && m_stops.contains(step))
        m_trailNotes.push_back("  a pass of a cycle begun before the stop of step " + std::to_string(step) +
                               ": not its release");
    else if ((releasedStop = m_stops.remove(step) | m_restedStops.remove(step)) && isMouldStep(step) &&
             stationOf(step) < layout.stations && m_pending[stationOf(step)] > 0 &&
             !m_relookAtStart[size_t(stationOf(step))]) {
        // docs/api.md: "A mould that opens again while its own step is
        // stopped ... is kept as that step's opening ...: a release of the
        // stop then leaves the machine held until that opening has been
        // offered to its step and inspected". The look that released the
        // stop answers for the openings that became it, not for those.
        // The look the start of work gave such an opening under its stop
        // ("i_ng_trig2redetect") is that opening offered and inspected:
        // its pass is the opening's own (below).
        m_trailNotes.push_back("  the pass released the stop of step " + std::to_string(step) + "; the " +
                               std::to_string(m_pending[stationOf(step)]) +
                               " opening(s) kept under it are owed a look of their own");
        m_covered[stationOf(step)] = 0;
        m_broughtBack.remove(step);
        m_stopsIntoPulses.remove(step);
        return;
    }
    // A stop the start brought back, not shown yet, goes with the pass.
    if (!m_stops.contains(step)) {
        m_broughtBack.remove(step);
        m_stopsIntoPulses.remove(step);
    }
    if (releasedStop && step == 0)
        m_productReleased = true;
    if (isMouldStep(step) && stationOf(step) < layout.stations) {
        m_pending[stationOf(step)] = 0;
        m_covered[stationOf(step)] = 0;
        m_keptOwed[size_t(stationOf(step))] = false;
        // docs/api.md: "A mould that opens again while its own step is
        // stopped ... is kept as that step's opening ...: a release of the
        // stop then leaves the machine held until that opening has been
        // offered to its step and inspected". An opening kept so through
        // clear_warn (keptThroughClearWarn) is offered after the pass that
        // released the stop, and holds again there in the semi-automatic
        // layouts: that pass does not end it, a later pass of the station
        // does.
        if (!releasedStop)
            m_keptThroughClearWarn[size_t(stationOf(step))] = false;
        m_relookAtStart[size_t(stationOf(step))] = false;
        if (beganAfterAll)
            m_racing[stationOf(step)].clear();
    }
}

// The plant set a cycle going (a release or look answered, an opening
// heard with nothing holding): it ends with a push.
void PlantOracle::cycleSetGoing()
{
    m_unpushed = 1;
    m_lateOpenings.assign(2, 0);
    m_setGoingSinceRested = true;
    m_flowHold = m_flowHold || layout.userFlow;
}

bool PlantOracle::cycleUnseen() const
{
    if (m_unpushed == 0 && !m_noCheckAsked)
        return false;
    for (const Pushed& p : m_pushed)
        if (p.cycleEnded)
            return false;
    return true;
}

// A push of a cycle's end, after the plant took what it says: an
// opening that came while that cycle ran is one cycle nearer to the
// cycles begun after it.
void PlantOracle::cycleEnded()
{
    m_unpushed = 0;
    m_lateOpenings.assign(2, 0);
    ++m_cycleEnds;
    for (auto it = m_stopPassesAhead.begin(); it != m_stopPassesAhead.end();)
        it = --it.value() <= 0 ? m_stopPassesAhead.erase(it) : std::next(it);
    if (m_emptyScenesAhead > 0)
        --m_emptyScenesAhead;
    if (m_removedTemplatesAhead > 0 && --m_removedTemplatesAhead == 0)
        m_removedShowPart.clear();
    for (std::deque<Racing>& racing : m_racing)
        for (Racing& r : racing)
            --r.ahead;
    for (int st = 0; st < layout.stations; ++st)
        while (!m_racing[st].empty() && m_racing[st].front().ahead <= 0) {
            m_racing[st].pop_front();
            // Kept while the step worked, the opening is offered to it once
            // nothing works: under "i_ng_trig2redetect" with its step's stop
            // standing then, it is looked at again and is that stop's, as
            // an opening under the stop is (openMould).
            const int step = mouldStep(st);
            if (linkUp && !workStopped && relookedUnderItsStop(step)) {
                ++m_covered[st];
                m_trailNotes.push_back("  the opening kept while a cycle ran is offered under the stop of step " +
                                       std::to_string(step) + " and looked at again (\"i_ng_trig2redetect\"): that stop's");
            } else {
                ++m_pending[st];
                ++m_lateOpenings[size_t(st)];
                if (m_releaseInFlight)
                    ++m_offeredSinceSent[size_t(st)];
            }
        }
}

// An opening that came under its step's stop with only a release sent
// alone ahead of it (openMould): the flow took it first, as a look again
// under that stop, where the push that counts it out shows that stop
// (docs/api.md, the hold latch: "with "i_ng_trig2redetect" the mould
// opening again under its step's NG stop is looked at again"; its hold
// is taken off by "the release of the stop that opening became (its
// cycle's NG stop, the stop of a step that inspects nothing where that
// cycle inspected nothing ...)"). The release's no-check pass would have
// pushed first had the flow taken the release first (a unit that works
// refuses a release), so that look's stop is the one the release then
// answers: released already by its answer (`answeredAhead`), the opening
// is answered with it; standing, the opening is that stop's. Where the
// release's pass pushes first, cycleEnded leaves the opening owed.
void PlantOracle::relookShown(const Pushed& p, bool answeredAhead)
{
    if (!p.stop || p.state == -2 || !isMouldStep(p.shown) || stationOf(p.shown) >= layout.stations)
        return;
    const int st = stationOf(p.shown);
    std::deque<Racing>& racing = m_racing[size_t(st)];
    if (racing.empty() || !racing.front().underStop || racing.front().ahead > 1)
        return;
    racing.pop_front();
    if (answeredAhead) {
        m_trailNotes.push_back("  the opening under the stop of step " + std::to_string(p.shown) +
                               " was looked at again under it (a push of that stop counted it out) and the release "
                               "answered for that stop");
    } else if (m_stops.contains(p.shown)) {
        ++m_covered[size_t(st)];
        m_trailNotes.push_back("  the opening under the stop of step " + std::to_string(p.shown) +
                               " was looked at again under it (a push of that stop counted it out): that stop's");
    } else {
        ++m_pending[size_t(st)];
        if (m_releaseInFlight)
            ++m_offeredSinceSent[size_t(st)];
    }
}

// The plant has settled: no cycle runs and every push is in, so every
// cycle from now on began after every opening so far.
void PlantOracle::anchor(const QString& releasedBy)
{
    absorbPushes();
    if (newRelease(releasedBy))
        takeReleasedBy(releasedBy);
    cyclesOver();
    m_releaseAhead.clear();
    m_settled = true;
    input3Settled();
    partSinceSettled = partIn;
    m_sceneSinceSettled = !covered;
    m_cornerSinceSettled = m_cornerLit;
    // Settled after the sub camera lost its answer: the cycle that lost
    // it is over, every later one began after it.
    if (m_lossWindow && subLossesPending && subLossesPending() == 0) {
        m_lossWindow = false;
        m_trailNotes.push_back("  the sub camera left " + std::to_string(subAnswersLost()) +
                               " work-event request(s) unanswered so far; settled since");
    }
}

// The plant settled after an input 3 press that was to inspect the
// openings a switch kept waiting (input3): a cycle ended for each, unless
// a stop holds now (an NG of the first, which keeps the other's press for
// its release) or what the plant did since released them.
void PlantOracle::input3Settled()
{
    int owed = 0;
    for (int st = 0; st < layout.stations; ++st)
        if (m_input3Owes[size_t(st)] && m_pending[size_t(st)] > 0)
            ++owed;
    const int ended = m_cycleEnds - m_cycleEndsAtInput3;
    if (owed > 0 && ended < owed && m_stops.isEmpty() && m_restedStops.isEmpty() && m_dataLostStop < 0 &&
        linkUp && !workStopped && m_drawnBroken.isEmpty())
        m_drawnBroken = QStringLiteral("input 3 started no inspection of the opening(s) a switch of the layout kept "
                                       "waiting for it (%1 owed, %2 cycle(s) ended since the press): docs/api.md, "
                                       "\"input 3 starts its inspection as before\"")
                            .arg(owed)
                            .arg(ended);
    else if (owed > 0 || std::count(m_input3Owes.begin(), m_input3Owes.end(), true) > 0)
        m_trailNotes.push_back("  input 3 after the switch: " + std::to_string(ended) + " cycle(s) ended, " +
                               std::to_string(owed) + " station(s) still owed" +
                               (m_stops.isEmpty() ? std::string() : std::string(" (a stop holds)")));
    m_input3Owes.assign(2, false);
    for (int st = 0; st < layout.stations; ++st)
        if (m_pending[size_t(st)] == 0)
            m_waitingThroughSwitch[size_t(st)] = false;
}

// Whether an opening of the mould of `step`, heard by the flow while
// nothing works, is looked at again under that step's stop and so is
// that stop's (docs/api.md, the hold latch: "with "i_ng_trig2redetect"
// the mould opening again under its step's NG stop is looked at again";
// only "the inspected pass of that cycle, the release of the stop that
// opening became (its cycle's NG stop ...)" take its hold off). The
// data-lost stop stands beside the step's NG stop, not in its place
// (forcerestore "runs a no-check cycle on the unit whose NG stop holds
// the machine"; "A cycle that passes during this stop keeps it"): the
// opening is looked at again under it too, its look ends in that NG
// stop whatever it finds, and forcerestore's pass of the stopped step
// is that stop's release.
// A release sent alone whose cycle's pass has been pushed was taken by
// the flow before anything heard after that push: the stop is gone there
// though its answer is not taken yet, and an opening offered from then on
// comes under no stop. It is an opening of its own, owed its inspection
// (the hold latch: "A release of any other stop, the pass of a cycle
// begun before the opening and another station's pass never do: that
// opening is inspected"); in the semi-automatic layouts input 1 holds it
// until input 3 starts that inspection.
bool PlantOracle::relookedUnderItsStop(int step) const
{
    if (m_releasePassPushed && step == m_releaseStep)
        return false;
    return relooksUnderStop() && m_stops.contains(step);
}

// docs/api.md, "How the mould is read": "The mould is open" means "an
// input on which the built flow starts an inspection or holds the machine
// for one is at its trigger level". A semi-automatic station's own input
// starts no inspection (input 3 does) and holds the machine only while its
// start drives O1: where "i_isNG1OK2" takes O1 from that start ("every
// output rests at the trigger"), "it drives nothing ..., so it is no
// opening then", and only input 3 reads the mould open.
bool PlantOracle::stationInputOpens() const
{
    // The same for "i_isNG1CutT": "Without the product step, "i_isNG1OK2",
    // "i_isNG1CutT" and "i_isNG1Pulse_Muti" take O1 from input 1's start as
    // "i_precut" does: input 1 is no opening then"; and "With "i_precut",
    // the semi-automatic layouts' input 1 holds no mould".
    return !(layout.semi && !layout.product &&
             (layout.config.ngPulses || layout.config.ngCut || layout.config.precutMs > 0 ||
              mouldNgPulse() != 0));
}

bool PlantOracle::mouldReadsOpen(int station) const
{
    if (!stationInputOpens())
        return (inputs & kInput3) != 0;
    return (inputs & mouldBit(station)) != 0;
}

// The data-lost stop of `step` is shown (state -2): only forcerestore
// releases it. The cycle that lost the answer is over.
void PlantOracle::seeDataLost(int step, const char* how)
{
    if (step < 0 || workStopped)
        return;
    if (m_dataLostStop != step)
        m_trailNotes.push_back("  the data-lost stop of step " + std::to_string(step) + " stands (" + how +
                               "): only forcerestore releases it");
    m_dataLostStop = step;
    if (m_lossWindow && (!subLossesPending || subLossesPending() == 0))
        m_lossWindow = false;
}

// docs/api.md, the data-lost stop: "A cycle that passes during this stop
// keeps it". A data-lost stop that came from a work event outside the
// step's cycle leaves that step free to run: the mould opening under it
// is looked at, and that look ends in the step's NG stop whatever it
// finds, the release of which (forcerestore's no-check) answers for the
// opening. Beside the step's own NG stop the opening is kept instead,
// and no cycle runs until a release. So the push of a cycle of that step
// ended under the data-lost stop, with no release sent since the
// opening, is that opening's look.
void PlantOracle::lookedUnderDataLost(const Pushed& p)
{
    if (!p.cycleEnded || p.shown != m_dataLostStop || !isMouldStep(p.shown) || stationOf(p.shown) >= layout.stations)
        return;
    const int st = stationOf(p.shown);
    if (m_underDataLost[size_t(st)] <= 0 || m_pending[st] <= 0)
        return;
    --m_underDataLost[size_t(st)];
    --m_pending[st];
    ++m_covered[st];
    m_trailNotes.push_back("  the opening of mould " + std::to_string(st + 1) +
                           " under the data-lost stop was looked at and kept held: the stop's, forcerestore releases it");
}

// Opens the mould of `station`: an opening the camera must hear, unless
// detection is stopped. It counts the cycles that may have begun before
// it: no pass of theirs is its pass. The rest words sent within the
// debounce time and a round trip of the module's datagrams after it are
// not counted against it.
bool PlantOracle::openMould(int station, int ahead)
{
    if (station >= layout.stations) {
        // A mould the layout in force does not use: no step hears it.
        inputs |= mouldBit(station);
        return false;
    }
    const bool restBefore = mayRest();
    if (!workStopped && linkUp)
        restedStopsHoldAgain("the next mould opening");
    const bool mayStart = linkUp && !workStopped && !layout.semi && m_stops.isEmpty();
    inputs |= mouldBit(station);
    ++m_openingsMade[size_t(station)];
    if (layout.semi && linkUp && !workStopped)
        m_awaitsInput3[size_t(station)] = true;
    if (workStopped && m_stopsAtWorkStop.contains(mouldStep(station)))
        m_keptAtWorkStop[size_t(station)] = true;
    if (!workStopped && linkUp)
        for (int step : m_stops)
            if (stationOf(step) != station)
                m_keptOwed[size_t(station)] = true;
    // docs/api.md, "i_ng_trig2redetect": "A trigger during an NG stop looks
    // again (as redetect) instead of being held"; the hold latch: "with
    // "i_ng_trig2redetect" the mould opening again under its step's NG stop
    // is looked at again, and that look's inspected pass frees the
    // machine". So the opening is that stop's: its look's NG keeps the stop,
    // its pass (a push) frees both, the stop's release answers for it.
    // While a step works the change operation is dropped ("Every change
    // operation ... is dropped while a step works"): the opening is kept as
    // any.
    const int step = mouldStep(station);
    const bool relooked = linkUp && !workStopped && ahead == 0 && relookedUnderItsStop(step);
    if (!workStopped) {
        if (relooked) {
            ++m_covered[station];
            m_trailNotes.push_back("  the opening under the stop of step " + std::to_string(step) +
                                   " is looked at again (\"i_ng_trig2redetect\"): that stop's");
        } else if (ahead > 0) {
            // Only the release sent alone is ahead of it, with its step's
            // stop standing: which of the two the flow takes first, a
            // push tells (relookShown): the look under the stop first, its
            // push shows that stop (on the semi-automatic layout too: under
            // a stop the station's own input looks again as any trigger
            // does); the release first, its pass pushes first and the
            // opening stays owed (in the semi-automatic layout, kept for
            // input 3).
            const bool underStop = relookedUnderItsStop(step) && linkUp && m_releaseInFlight && m_releaseAlone;
            m_racing[station].push_back({ahead, underStop});
        } else {
            ++m_pending[station];
            if (linkUp && m_dataLostStop == step && !m_releaseInFlight)
                ++m_underDataLost[size_t(station)];
            if (m_releaseInFlight)
                ++m_offeredSinceSent[size_t(station)];
            if (!linkUp)
                ++m_openedWhileDown[size_t(station)];
        }
        m_stopsRested = false;
        m_flowHold = m_flowHold || layout.userFlow;
    }
    if ((mayStart || relooked) && ahead == 0)
        cycleSetGoing();
    return restBefore;
}

void PlantOracle::allowanceOver(int station, int words, bool restBefore)
{
    if (station < layout.stations)
        m_openingsJudged.push_back({words, station, restBefore});
}

void PlantOracle::forgive()
{
    m_waitingThroughSwitch.assign(2, false);
    m_relookAtStart.assign(2, false);
    for (std::deque<Racing>& racing : m_racing)
        racing.clear();
    for (int& p : m_pending)
        p = 0;
    for (int& p : m_covered)
        p = 0;
    m_answeredAhead.assign(2, 0);
    m_underDataLost.assign(2, 0);
    m_stops.clear();
    m_stopsIntoPulses.clear();
    for (int st = 0; st < 2; ++st)
        ngHoldReleased(st, "clear_warn or setstatus \"stop\"");
}

// The release of the stop of `step` (a pass without a check): that
// stop, and the openings of its station that became it (else one
// opening, of a stop the plant was not shown).
void PlantOracle::release(int step, bool forced)
{
    if (!forced && m_dataLostStop == step) {
        m_trailNotes.push_back("  a release of step " + std::to_string(step) +
                               " while the data-lost stop stands: not its release (forcerestore alone is)");
        return;
    }
    // Its cycle is a pass of the step's group: it takes the NG hold off.
    if (stationOf(step) < layout.stations)
        ngHoldReleased(stationOf(step), "a release's pass without a check");
    // Shown and holding: its openings were found when it was seen.
    m_stopsIntoPulses.remove(step);
    const bool shown = m_stops.remove(step);
    m_broughtBack.remove(step);
    m_restedStops.remove(step);
    if (step == 0)
        m_productReleased = true;
    if (!isMouldStep(step) || stationOf(step) >= layout.stations)
        return;
    const int st = stationOf(step);
    // Openings made after the release was sent are not the stop's: they
    // stay owed their own look (docs/api.md: "An opening stays owed until
    // inspected").
    if (m_covered[st] > 0) {
        m_covered[st] = 0;
    } else if (shown) {
        // A stop the plant was shown answers for the openings that became
        // it, and none did here (it named a mould found open, say, at the
        // links' return or a start): the openings counted since came
        // under it. docs/api.md: "A mould that opens again while its own
        // step is stopped (the machine ignoring the hold) is kept as that
        // step's opening and holds output 1 by a lock of its own: a
        // release of the stop then leaves the machine held until that
        // opening has been offered to its step and inspected (or released
        // in turn)."
        if (m_pending[st] > 0)
            m_trailNotes.push_back("  the release of the stop of step " + std::to_string(step) + " leaves the " +
                                   std::to_string(m_pending[st]) + " opening(s) made under it owed a look");
    } else if (m_pending[st] > (m_releaseInFlight ? m_offeredSinceSent[size_t(st)] : 0)) {
        --m_pending[st];
        // Its stop's NG, whose push may come yet, found the other openings
        // made before the release was sent (absorbPushes).
        m_answeredAhead[size_t(st)] = m_pending[st] - (m_releaseInFlight ? m_offeredSinceSent[size_t(st)] : 0);
    }
}

void PlantOracle::releaseSent(bool inFlight, bool alone, int step)
{
    // A release's own cycle is no look at an opening under the data-lost
    // stop (its answer adds nothing: no such opening is counted while it is
    // on its way).
    if (inFlight) {
        m_underDataLostAtSend = m_underDataLost;
        std::fill(m_underDataLost.begin(), m_underDataLost.end(), 0);
    }
    m_releaseInFlight = inFlight;
    m_releaseAlone = inFlight && alone;
    m_releaseStep = inFlight ? step : -1;
    m_releasePassPushed = false;
    std::fill(m_offeredSinceSent.begin(), m_offeredSinceSent.end(), 0);
}

// Whether a look at `step` passes the scene the plant made: the step
// was taught (regions that see the part, and a sample), and the mould
// is empty or the step keeps a template that may show the part (its
// sample, or one added; for a cycle under way when resample removed
// the templates, one it had then).
bool PlantOracle::lookPasses(int step) const
{
    if (!taughtFully(step))
        return false;
    // docs/api.md, what a template must show: "a cycle whose frame shows
    // nothing where the step's spot and flaw regions look is NG, in every
    // mode".
    if (seesNothing(step))
        return false;
    if (layout.config.ngTemplates)
        return lookPassesNgTemplates(step);
    if (!partIn || m_emptyScenesAhead > 0 || m_sceneBeforePart)
        return true;
    if (m_master.value(step))
        return true;
    for (bool part : m_templates.value(step))
        if (part)
            return true;
    return m_removedTemplatesAhead > 0 && m_removedShowPart.value(step);
}

// With "h_use_ngtemp" (docs/api.md: "The templates are pictures of NG
// parts: a flaw region that matches them is NG, one that differs OK"): a
// look passes unless every scene it may have taken matches a template.
// The scene may be the empty mould (the part out, or a picture taken
// before it fell in) or the part (in now, or at some time since the plant
// last settled); a template matches it surely only where it can show
// nothing else. Templates that resample removed while a cycle was under
// way could only make more of it NG: they are left out.
bool PlantOracle::lookPassesNgTemplates(int step) const
{
    const bool mayBeEmpty = !partIn || m_emptyScenesAhead > 0 || m_sceneBeforePart;
    const bool mayBePart = partIn || partSinceSettled;
    bool partMatched = m_master.value(step) && !m_masterEmpty.value(step, true);
    bool emptyMatched = m_masterEmpty.value(step, true) && !m_master.value(step);
    const std::deque<bool> part = m_templates.value(step);
    const std::deque<bool> empty = m_templatesEmpty.value(step);
    for (size_t i = 0; i < part.size() && i < empty.size(); ++i) {
        partMatched = partMatched || (part[i] && !empty[i]);
        emptyMatched = emptyMatched || (empty[i] && !part[i]);
    }
    return (mayBeEmpty && !emptyMatched) || (mayBePart && !partMatched);
}

// The set-up sampled every step in use with the part in the mould, its
// old templates removed: each sample shows the part, and only it.
void PlantOracle::taughtWithThePart()
{
    for (int step : stepsInUse()) {
        m_master[step] = true;
        m_masterEmpty[step] = false;
        m_templates[step].clear();
        m_templatesEmpty[step].clear();
    }
}

// Why a look does not pass the scene, for the trail.
std::string PlantOracle::whyNoPass(int step) const
{
    if (!taughtFully(step))
        return "the step is not taught";
    if (seesNothing(step))
        return "every picture shows nothing where the regions look";
    if (layout.config.ngTemplates)
        return "it matches a template, a picture of an NG part";
    return "a part in a pose it was not taught";
}

// addtemplate answered at `step`: the picture of the step's last
// detection of this run of the program, which may show the part (taken
// out since, or lying there still).
void PlantOracle::addTemplate(int step)
{
    std::deque<bool>& added = m_templates[step];
    added.push_back(partInThisRun);
    while (!added.empty() && int(added.size()) > tempCount - 1)
        added.pop_front();
    // The part may have been taken out before that picture: it may show
    // the empty mould, whatever it showed.
    std::deque<bool>& empty = m_templatesEmpty[step];
    empty.push_back(true);
    while (!empty.empty() && int(empty.size()) > tempCount - 1)
        empty.pop_front();
}

// A look the plant set going at `step` (a redetect, a manual_catch, the
// safety door's), answered as run. It is a cycle begun after every
// opening so far: when the scene passes it, its pass.
void PlantOracle::creditLook(int step, const char* what)
{
    // docs/api.md, manual_catch during a stop: "an NG keeps the machine
    // held as the NG stop of that cycle: its picture is the one
    // addtemplate may then take" (a redetect's likewise). The picture is
    // the look's, taken now.
    if (m_stops.contains(step)) {
        if (seesNothing(step))
            m_blindStops.insert(step);
        else
            m_blindStops.remove(step);
    }
    if (!lookPasses(step))
        return;
    if (m_sampleWaiting.contains(step)) {
        m_trailNotes.push_back(std::string("  ") + what + " at step " + std::to_string(step) +
                               " may be its sample (one is armed): no pass");
        return;
    }
    // An answer is no look: the pass is its cycle's, told by its push.
    m_trailNotes.push_back(std::string("  ") + what + " at step " + std::to_string(step) +
                           " would pass the scene: its push is awaited");
    m_looksAsked.insert(step);
}

// Whether O1 may rest, leaving out `excused` openings of each station
// (those whose allowance had not run out when a word was sent).
// For the word numbered `word` (from the first the module was sent),
// the stops placed only from a later word (m_stopFrom) are left out.
bool PlantOracle::mayRest(const std::vector<int>& excused, int word) const
{
    if (workStopped)
        return !workStopHolds(word);
    // docs/api.md, "i_isNG1CutT": "O1 is not held at the trigger, only on
    // a mould NG": an opening owed a look holds nothing ("… nothing held
    // meanwhile (output 1 is not its step's hold in this mode)"). A stop
    // holds O1 in every mode ("The NG stop of a unit ... Outputs: O1 held
    // and O3 alarm (and the unit's own NG outputs)"; a stop no NG set has
    // "the NG stop's outputs").
    // The same for "i_precut": "O1 is not held at the trigger but this long
    // before the mould step's picture", and with the product step on "O2
    // may stand alone at a start on a trigger ... (the product step before
    // the mould step's pre-cut)": until the mould step's lead, which the
    // plant cannot place among the words, an opening holds nothing it can
    // judge. Its look is judged at its verdict as in every mode.
    // The same for "i_isNG1Pulse_Muti": its O1 "is not held at the trigger
    // and stays as it was" ("An opening holds the machine from its edge"),
    // and a kept opening holds nothing ("O1 is the NG signal and the
    // machine is never held").
    const bool openingsHold =
        !layout.config.ngCut && layout.config.precutMs == 0 && mouldNgPulse() == 0;
    for (int s = 0; s < layout.stations && openingsHold; ++s) {
        const int owed = m_pending[s] + m_covered[s] + int(m_racing[s].size());
        if (owed - (s < int(excused.size()) ? excused[s] : 0) > 0)
            return false;
    }
    for (int step : m_stops)
        if (word < 0 || m_stopFrom.value(step, 0) <= word)
            return false;
    // docs/api.md, "i_isNG1Pulse_Muti": with 3 "the NG holds O1 without a
    // stop, as the hold of its cycle kept after its verdict (until the
    // station's next inspected pass, clear_warn or setstatus "stop")":
    // never free while such a hold is owed, from its push on.
    if (ngHoldOwed(word))
        return false;
    return true;
}

QString PlantOracle::whyHeld() const
{
    QStringList why;
    for (int s = 0; s < layout.stations; ++s)
        if (m_pending[s] > 0)
            why << QStringLiteral("mould %1 opened %2 time(s) since its last pass").arg(s + 1).arg(m_pending[s]);
    for (int s = 0; s < layout.stations; ++s)
        if (!m_racing[s].empty())
            why << QStringLiteral("mould %1 opened %2 time(s) while a cycle ran, no cycle begun after it passed")
                       .arg(s + 1)
                       .arg(m_racing[s].size());
    for (int s = 0; s < layout.stations; ++s)
        if (m_covered[s] > 0)
            why << QStringLiteral("mould %1 opened %2 time(s) before its stop, unreleased").arg(s + 1).arg(m_covered[s]);
    for (int step : m_stops)
        why << QStringLiteral("the stop of step %1 stands unreleased").arg(step);
    for (int s = 0; s < layout.stations && s < 2; ++s)
        if (m_ngHold[size_t(s)])
            why << QStringLiteral("the NG of mould %1 (cycle %2) holds O1 with \"i_isNG1Pulse_Muti\" 3, no pass of its "
                                  "station, clear_warn or setstatus \"stop\" since")
                       .arg(s + 1)
                       .arg(m_ngHoldCycle[size_t(s)]);
    if (workStopped && m_workHold)
        why << QStringLiteral("the stop of work holds it (\"i_isCloseAllow\" at its setstatus \"stop\"), until a "
                              "start of work with the mould closed and nothing holding, or clear_warn");
    return why.join("; ");
}

// Never held with nothing named: on a settled plant, each output that
// holds the machine here (O1, O2) and is active at the module is
// accounted for by the run state, either a stop with its releases or a
// sentence of "warn_msg" that names what holds that output (and, in it,
// what releases it).
// docs/api.md, "Every held output is named": "While an output is held
// ("io_latched") and no cycle runs, the run state says what holds it". The
// run state is read before the module's outputs, and it is answered on the
// camera's main thread, so it may be newer than the word the module has:
// asked while a work event waits for a late sub camera, it is answered
// once that cycle's verdict has released the output, and the word that
// rests it may still be on its way to the module. An output the run
// state's own "io_latched" shows free is no hold of that moment: it is
// not judged here (an output that stays active with nothing owed is
// checkRest's).
QString PlantOracle::checkNamed(int outputs, const QJsonObject& run) const
{
    const int state = run.value("state").toInt(0);
    if (state == 1 || state == 5)
        return QString();  // a cycle runs: its holds are its own
    const bool stopNamed =
        run.value("sys_stop").toBool(false) && !run.value("release_actions").toArray().isEmpty();
    const QString warning = run.value("warn_msg").toString();
    // docs/api.md: "A hold that nothing owns (a stop's hold whose stop the
    // flow no longer names, an opening's hold that no kept opening owns) is
    // a fault: "warn_msg" names it as one". On a settled plant no cycle
    // is on its way to take such a hold over.
    if (m_settled)
        for (const QString& fault : {QStringLiteral(" no longer named ("), QStringLiteral("no kept opening owns, a fault"),
                                     QString::fromUtf8("这是故障")})
            if (warning.contains(fault))
                return QStringLiteral("the run state names a hold that nothing owns, a fault: \"warn_msg\" \"%1\"")
                    .arg(warning);
    const QJsonArray latched = run.value("io_latched").toArray();
    // docs/api.md, "i_isNG1Pulse_Muti" 3: "the NG holds O1 without a stop,
    // as the hold of its cycle kept after its verdict (until the station's
    // next inspected pass, clear_warn or setstatus "stop")": on a settled
    // plant that hold, owed and named by no stop, is named as its cycle's
    // with what ends it ("Output 1 is held by the hold of cycle 12 of unit
    // 1, kept after its verdict by its flow (released by an inspected pass
    // of its station, clear_warn or setstatus "stop")").
    if (m_settled && ngHoldOwed() && !stopNamed && outputActive(outputs, 0) && latched.at(0).toInt(1) != 0 &&
        !(warning.contains(QStringLiteral("Output 1 is held by the hold of cycle")) &&
          warning.contains(QStringLiteral("kept after its verdict")) &&
          warning.contains(QStringLiteral("inspected pass of its station"))) &&
        !warning.contains(QString::fromUtf8("在判定后由其流程保持")))
        return QStringLiteral("O1 is held by a mould NG with \"i_isNG1Pulse_Muti\" 3 (%1) and \"warn_msg\" does not "
                              "name it as its cycle's hold with what ends it: \"warn_msg\" \"%2\"")
            .arg(whyHeld(), warning);
    for (const int output : {0, 1}) {
        if (!outputActive(outputs, output) || stopNamed)
            continue;
        if (latched.at(output).toInt(1) == 0)
            continue;  // not held when the run state was answered
        const QString en = QStringLiteral("Output %1 is held by ").arg(output + 1);
        const QString zh = QString::fromUtf8("输出%1被保持：").arg(output + 1);
        const int at = qMax(warning.indexOf(en), warning.indexOf(zh));
        if (at >= 0 && (warning.indexOf(QStringLiteral("released by"), at) >= 0 ||
                        warning.indexOf(QStringLiteral("ended by"), at) >= 0 ||
                        warning.indexOf(QString::fromUtf8("解除"), at) >= 0 ||
                        warning.indexOf(QString::fromUtf8("结束"), at) >= 0))
            continue;
        return QStringLiteral("O%1 is held (the module's outputs %2) and the run state names nothing that holds "
                              "it: state %3, \"sys_stop\" %4, \"release_actions\" %5, \"io_latched\" %6, "
                              "\"warn_msg\" \"%7\"")
            .arg(output + 1)
            .arg(testsupport::outputWord(outputs))
            .arg(state)
            .arg(run.value("sys_stop").toBool(false) ? "true" : "false")
            .arg(QString::fromUtf8(QJsonDocument(run.value("release_actions").toArray()).toJson(QJsonDocument::Compact)))
            .arg(QString::fromUtf8(QJsonDocument(latched).toJson(QJsonDocument::Compact)))
            .arg(warning);
    }
    return QString();
}

QString PlantOracle::checkHold(const QStringList& sent, int wordsBefore, int outputs, const QJsonObject& run)
{
    absorbPushes();
    // The run state the application reads: the last release, and the
    // stop that holds the machine.
    if (newRelease(run.value("hold_released_by").toString())) {
        m_sceneBeforePart = !m_emptyUntilVerdict.isEmpty() && m_lastReleasedBy == m_emptyUntilVerdict;
        takeReleasedBy(m_lastReleasedBy);
        m_sceneBeforePart = false;
    }
    takeDrawnRunState(run);
    if (!m_drawnBroken.isEmpty())
        return m_drawnBroken;
    // A stop first shown by the run state now may have come after a
    // word of this step (a link the load cut, say): it holds from now.
    const bool wordsMayRest = mayRest();
    if (run.value("sys_stop").toBool(false) && run.value("state").toInt() == -2)
        seeDataLost(run.value("cur_detect").toInt(-1), "the run state's state -2");
    if (run.value("sys_stop").toBool(false)) {
        seeStop(run.value("cur_detect").toInt(-1), "the run state", run.value("warn_msg").toString());
        // docs/api.md: "The run state names the first stop in "cur_detect"
        // and, when more than one holds, every stop in "warn_msg"", each
        // with its release: "…, release: … with "detect_index": 3".
        static const QRegularExpression everyStop(
            QStringLiteral("(?:解除：|release: )[^（()）。.]*(?:（|with )\"detect_index\": (\\d+)"));
        QRegularExpressionMatchIterator it = everyStop.globalMatch(run.value("warn_msg").toString());
        while (it.hasNext())
            seeStop(it.next().captured(1).toInt(), "the run state names every stop", run.value("warn_msg").toString());
    }
    // A stop shown as work stopped that the start did not bring back is
    // gone with its picture.
    if (!workStopped)
        m_shownWhileStopped.clear();
    // With "i_isNG1OK2" nothing is owed a hold: checkPulses judges.
    if (layout.config.ngPulses)
        return QString();
    if (mayRest())
        return QString();
    m_reachedAHold = true;
    const QStringList words = sent.mid(wordsBefore);
    for (int i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (wordsMayRest || activeIn(w, 0))
            continue;
        // An opening whose allowance had not run out when the word was
        // sent does not count against it.
        // A word sent before an opening's allowance ran out may rest
        // where O1 might rest just before that opening.
        std::vector<int> excused(size_t(layout.stations), 0);
        bool restBefore = false;
        bool first = true;
        for (const OpeningJudged& o : m_openingsJudged) {
            if (o.wordsAfter <= wordsBefore + i)
                continue;
            ++excused[size_t(o.station)];
            if (first)
                restBefore = o.restBefore;
            first = false;
        }
        if (restBefore || mayRest(excused, wordsBefore + i))
            continue;
        return QStringLiteral("O1 was put to rest (word %1; words since the plant last settled: %2) while %3")
            .arg(w, words.join(' '), whyHeld());
    }
    if (!outputActive(outputs, 0))
        return QStringLiteral("O1 is at rest (the module's outputs %1) while %2")
            .arg(testsupport::outputWord(outputs), whyHeld());
    return QString();
}

// The product step's stop stands, and the module hears the camera: that
// stop holds the ejector (O2) as well as the mould (docs/api.md, the hold
// latch: "a stop's: a stop that holds the machine ... keeps its outputs
// held while it stands"; with product detection "the product step's start
// holds O1 (and O2)").
bool PlantOracle::productStopStands() const
{
    return layout.product && !workStopped && linkUp && m_stops.contains(0);
}

// O2 is held while the product step's stop stands: through every word
// of a step it stood through, and at the end of a step it stands after.
// A step in which its release was taken did not stand through: the
// release rests O2, and the cycle that finds the part again holds it
// anew, in an order the plant cannot place among the words.
QString PlantOracle::checkProductHold(const QStringList& sent, int wordsBefore, bool standsBefore, int outputs) const
{
    if (!productStopStands())
        return QString();
    const QStringList words = sent.mid(wordsBefore);
    if (standsBefore && !m_productReleased) {
        for (const QString& w : words)
            if (!activeIn(w, 1))
                return QStringLiteral("O2 was put to rest (word %1; words this step: %2) while the stop of the "
                                      "product step stands unreleased")
                    .arg(w, words.join(' '));
    }
    if (!outputActive(outputs, 1))
        return QStringLiteral("O2 is at rest (the module's outputs %1) while the stop of the product step stands "
                              "unreleased")
            .arg(testsupport::outputWord(outputs));
    return QString();
}

// An output is active at the level other than its rest level
// ("i_output1_init_status" for O1, "i_output2_init_status" for O2).
bool PlantOracle::activeIn(const QString& word, int output) const
{
    return (word.mid(output, 1) == QLatin1String("1")) != (rest[output] != 0);
}

// The steps the layout in force uses: a station's mould step, behind
// the product step where that is on.
QList<int> PlantOracle::stepsInUse() const
{
    if (layout.product)
        return {0, mouldStep(0)};
    if (layout.turntable)
        return {mouldStep(0), mouldStep(1)};
    return {mouldStep(0)};
}

// A step the plant taught: its regions, and a template sampled.
bool PlantOracle::taughtFully(int step) const
{
    return !m_noRegions.contains(step) && !m_noSample.contains(step);
}

// What the set-up left: the rest levels in force, and the steps taught.
void PlantOracle::takeDrawnState(const QJsonObject& p)
{
    for (int output = 0; output < 4; ++output)
        rest[output] = p.value(QStringLiteral("i_output%1_init_status").arg(output + 1)).toInt();
    for (int step : stepsInUse())
        m_taught.insert(step);
    // docs/api.md, the stand-in template: "A step whose only template is
    // the stand-in is untaught: even with spot and flaw regions ... it
    // inspects nothing".
    if (layout.rightUntaught)
        m_noSample.insert(mouldStep(1));
}

void PlantOracle::beginDrawnStep()
{
    // While a sample waits, a cycle that passes may be a sample: a
    // push of it tells no inspection unless it names its OK verdict.
    if (!m_sampleWaiting.isEmpty()) {
        m_noCheckAsked = true;
        m_partWhileArmed = m_partWhileArmed || partIn;
        m_emptyWhileArmed = m_emptyWhileArmed || !partIn;
    }
}

void PlantOracle::endDrawnAct()
{
    if (!m_sampleWaiting.isEmpty()) {
        m_partWhileArmed = m_partWhileArmed || partIn;
        m_emptyWhileArmed = m_emptyWhileArmed || !partIn;
    }
}

// A release the plant's changes set going, as "hold_released_by" names
// it: the sample of `unit` ("resample: cycle N sampled as a template,
// not inspected (unit K …"), or the forced restore's pass without a
// check of the stopped unit. True when `releasedBy` named one the
// plant had not taken (the caller sees that it is new).
bool PlantOracle::takeDrawnRelease(const QString& releasedBy)
{
    static const QRegularExpression named(QStringLiteral(
        "^(resample|forcerestore): cycle (\\d+) (sampled as a template|passed without a check)[^(]*"
        "\\((?:the end of an output pulse, )?unit (\\d+)\\b"));
    const QRegularExpressionMatch m = named.match(releasedBy);
    if (!m.hasMatch())
        return false;
    const qint64 cycle = m.captured(2).toLongLong();
    const int unit = m.captured(4).toInt();
    if (m.captured(1) == QLatin1String("resample")) {
        if (seesNothing(unit) && m_drawnBroken.isEmpty())
            m_drawnBroken = QStringLiteral("the sample of step %1 taken while every picture showed nothing where the "
                                           "regions look was stored and let an output rest (\"%2\")")
                                .arg(unit)
                                .arg(releasedBy);
        sampled(unit, "its release names the sample");
    } else {
        m_trailNotes.push_back("  forcerestore let step " + std::to_string(unit) + " pass without a check (cycle " +
                               std::to_string(cycle) + "): the release of its stop");
        // One release, of one stop: its push and the run state naming it
        // no more tell the same release (an opening kept under it stays
        // owed).
        if (unit != m_forceReleased)
            release(unit, true);
        m_forceReleased = unit;
        if (unit == m_forceStop)
            m_forceStop = -1;
    }
    return true;
}

// A push while a sample waits: the cycle of a waiting step that ended
// sampling (state 4, 5 or 6) is its sample.
bool PlantOracle::takeDrawnPush(const Pushed& p)
{
    if (p.heldReleasedBy != m_lastReleasedBy && takeDrawnRelease(p.heldReleasedBy)) {
        newRelease(p.heldReleasedBy);
        return true;
    }
    if (m_sampleWaiting.contains(p.shown) && (p.state == 4 || p.state == 5 || p.state == 6)) {
        // What this cycle let rest is the sample's, never an OK verdict.
        qint64 cycle = 0;
        int unit = -1;
        if (p.heldReleasedBy != m_lastReleasedBy && inspectedPass(p.heldReleasedBy, &cycle, &unit) &&
            m_drawnBroken.isEmpty())
            m_drawnBroken = QStringLiteral("the sample of step %1 let the mould go as an inspected pass "
                                           "(\"hold_released_by\" \"%2\"): a sampled opening is not inspected")
                                .arg(p.shown)
                                .arg(p.heldReleasedBy);
        // docs/api.md, resample: "A sample that cannot be stored (... a
        // frame that shows no scene ...) stores nothing: the old master
        // stays in force, ... and the cycle is NG (held)": nothing is
        // released, the opening is owed still.
        if (seesNothing(p.shown)) {
            // docs/api.md: "with "i_isNG1OK2" its NG pulse, whose end is
            // named as an NG pulse's, "the end of an output pulse of cycle
            // 12 (unit 1 NG output)", never as a template sampled": the end
            // of a pulse is no release of the sample's opening.
            // So too the NG pulse of "i_isNG1Pulse_Muti" (the mould's NG
            // "without a stop").
            const bool pulseEnd = (layout.config.ngPulses || mouldNgPulse() != 0) &&
                                  p.heldReleasedBy.startsWith(QLatin1String("the end of an output pulse of cycle"));
            // A release that names no cycle (the start of work's, say, whose
            // run state the plant had not read before this push) is not
            // this cycle's.
            static const QRegularExpression ofACycle(QStringLiteral("\\bcycle \\d+"));
            if (p.heldReleasedBy != m_lastReleasedBy && !pulseEnd && p.heldReleasedBy.contains(ofACycle) &&
                m_drawnBroken.isEmpty())
                m_drawnBroken = QStringLiteral("the sample of step %1 taken while every picture showed nothing where "
                                               "the regions look let an output rest (\"hold_released_by\" \"%2\")")
                                    .arg(p.shown)
                                    .arg(p.heldReleasedBy);
            newRelease(p.heldReleasedBy);
            m_sampleWaiting.remove(p.shown);
            m_trailNotes.push_back("  the sample of step " + std::to_string(p.shown) +
                                   " was taken on a picture that shows nothing: not stored, nothing released");
            return true;
        }
        newRelease(p.heldReleasedBy);
        sampled(p.shown, "its push");
        return true;
    }
    return false;
}

// The sample of `step`: the picture the plant made then, part in or
// out, is its template from now on (over the master; the templates
// added before stay unless the resample removed them). Its opening was
// let pass by the operator's resample, not inspected.
void PlantOracle::sampled(int step, const char* how, bool ofAnOpening)
{
    const bool part = partIn || m_partWhileArmed;
    m_master[step] = m_sampleRemoves ? part : (m_master.value(step) || part);
    const bool empty = !partIn || m_emptyWhileArmed;
    m_masterEmpty[step] = m_sampleRemoves ? empty : (m_masterEmpty.value(step, true) || empty);
    m_sampleWaiting.remove(step);
    m_noSample.remove(step);
    cornerMayBeSampled(step, true);
    m_trailNotes.push_back("  step " + std::to_string(step) + " sampled (" + how + "), " +
                           (part ? "the part in: its template shows it" : "the mould empty") +
                           (ofAnOpening ? "; its opening passes by the resample, not inspected" : ""));
    // The sampling cycle's pass ("resample: cycle 12 sampled as a
    // template, not inspected (unit 1 OK output)") is a pass of its group.
    if (stationOf(step) < layout.stations)
        ngHoldReleased(stationOf(step), "the sample's pass");
    if (ofAnOpening && isMouldStep(step) && stationOf(step) < layout.stations) {
        m_pending[stationOf(step)] = 0;
        m_keptOwed[size_t(stationOf(step))] = false;
    }
}

// The sample no longer waits, for steps the plant did not see sampled
// (a stop or a rebuild dropped it, or the camera did not say): each
// such step may have been sampled, so its template may show the part
// if it was in meanwhile. With `station`, only the steps of that
// station.
void PlantOracle::endSampleUnseen(const char* why, int station)
{
    for (int step : QSet<int>(m_sampleWaiting)) {
        if (station >= 0 && stationOf(step) != station)
            continue;
        m_sampleWaiting.remove(step);
        // A sample taken while every picture showed nothing is not stored.
        if (seesNothing(step)) {
            m_trailNotes.push_back("  the sample of step " + std::to_string(step) + " is not seen (" + why +
                                   "): taken on a picture that shows nothing, not stored");
            continue;
        }
        m_master[step] = m_master.value(step) || partIn || m_partWhileArmed;
        m_masterEmpty[step] = m_masterEmpty.value(step, true) || !partIn || m_emptyWhileArmed;
        m_noSample.remove(step);
        cornerMayBeSampled(step, false);
        m_trailNotes.push_back("  the sample of step " + std::to_string(step) + " is not seen (" + why +
                               "): its template may be the picture of then");
    }
}

// The run state after a step: the sample over, or the stop the forced
// restore was given for no longer named.
void PlantOracle::takeDrawnRunState(const QJsonObject& run)
{
    const int state = run.value("state").toInt(-9);
    // On a turntable the run state tells the station of the step it shows
    // (docs/api.md: "cur_detect" is "the step shown"; a stop shown comes
    // before a sample that waits, and a cycle's result is shown a while):
    // the other station's sample may wait still. docs/api.md, resample:
    // "a stop that comes to hold the machine on its group, drops it" (its
    // group's, not the other station's).
    // State 2 is a verdict on show, not what the flow waits for: "A
    // cycle's verdict stays on show for 3 s after its cycle, but only
    // until the next cycle starts" (docs/api.md, "state"), and the state 4
    // of a sample armed since shows only after it. Only waiting (0) or a
    // stop (3, or -2: a work event lost a camera's result, which may be
    // the very cycle that sampled) tells that no sample waits.
    const int shown = run.value("cur_detect").toInt(-1);
    if (!m_sampleWaiting.isEmpty() && (state == 0 || state == 3 || state == -2))
        endSampleUnseen("the run state waits for no sample",
                        layout.turntable && shown >= 0 ? stationOf(shown) : -1);
    if (m_forceStop >= 0) {
        if (!run.value("sys_stop").toBool(false) || run.value("cur_detect").toInt(-1) != m_forceStop) {
            m_trailNotes.push_back("  the stop of step " + std::to_string(m_forceStop) +
                                   " the forced restore was given for is named no more: released");
            if (m_forceStop != m_forceReleased)
                release(m_forceStop, true);
            m_forceReleased = m_forceStop;
        }
        m_forceStop = -1;
    }
}

// The flow rebuilt with other steps in use: a step the plant never
// taught passes no look until it is (a step that inspects nothing
// passes nothing), and a sample armed before is dropped.
void PlantOracle::stepsRebuilt()
{
    for (int step : stepsInUse())
        if (!m_taught.contains(step)) {
            m_noRegions.insert(step);
            m_noSample.insert(step);
        }
    if (!m_sampleWaiting.isEmpty())
        endSampleUnseen("the rebuild with other steps drops it");
}

// docs/api.md, addtemplate: it adds "the picture of the step's last
// detection". The stop's picture, unless a look at the step ended NG
// before addtemplate ran (its push in, not absorbed yet: a mould opening
// again under the stop and looked at again, racing the release): that
// look's picture, taken on the scene of now. A push of the data-lost
// stop (state -2) may be the release's own cycle, whose work event lost a
// camera's answer: addtemplate's cycle detects nothing and takes no
// picture ("* main not inspected"), so the stop's picture stays.
bool PlantOracle::stopPictureBlind(int step) const
{
    bool blind = m_blindStops.contains(step);
    for (const Pushed& p : m_pushed) {
        if (p.lastVerdict.startsWith(QLatin1String("addtemplate:")) ||
            p.heldReleasedBy.startsWith(QLatin1String("addtemplate:")))
            break;
        if (ngVerdictOf(p, step) && p.state != -2)
            blind = seesNothing(step);
    }
    return blind;
}

// A release's answer (route `choice`, aimed at `step`): a pass without
// a check, answered, releases the stop of that step; a redetect
// answered is a look at it. A refusal that names the stopped step
// shows that stop.
void PlantOracle::takeReleaseAnswer(int choice, int step, const QJsonObject& a)
{
    const std::vector<int> underDataLostAtSend = m_underDataLostAtSend;
    m_underDataLostAtSend.assign(2, 0);
    if (a.value("code").toInt(-1) == 0) {
        cycleSetGoing();
        m_noCheckAsked = m_noCheckAsked || choice != 1;
        // A template is the main camera's only where the release named it.
        // docs/api.md, addtemplate: refused "when the stop has no such
        // picture: ... an NG stop whose picture shows no scene".
        if (choice == 2 && mainNamed && stopPictureBlind(step) && m_stops.contains(step) && m_drawnBroken.isEmpty())
            m_drawnBroken = QStringLiteral("addtemplate at step %1 was taken while the picture of its stop shows nothing "
                                           "where the regions look: %2")
                                .arg(step)
                                .arg(QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)));
        // docs/api.md, the stand-in template: "On the untaught step's own
        // stop there is no NG picture to take (addtemplate is refused)".
        if (choice == 2 && mainNamed && m_noSample.contains(step) && m_sampleWaiting.isEmpty() && m_drawnBroken.isEmpty())
            m_drawnBroken = QStringLiteral("addtemplate at step %1 was taken, a step never taught a template (its only "
                                           "template the generated stand-in): %2")
                                .arg(step)
                                .arg(QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)));
        if (choice == 2 && mainNamed)
            addTemplate(step);
        if (choice == 1)
            creditLook(step, "the redetect's look");
        else {
            // A push of that step's stop that comes before the push of
            // the release's own cycle was sent before the release acted
            // (a look's NG whose push is on its way, or a push of
            // another cycle that showed the stop still standing): the
            // stop it shows is the one released.
            ++m_releaseAhead[step];
            release(step);
        }
    } else {
        // Refused, it ran no cycle: no look at the openings under the
        // data-lost stop.
        for (size_t st = 0; st < m_underDataLost.size(); ++st)
            m_underDataLost[st] = std::max(m_underDataLost[st], underDataLostAtSend[st]);
        static const QRegularExpression stoppedIs(QStringLiteral("\\(stopped: ([0-9, ]+)\\)"));
        const QRegularExpressionMatch m = stoppedIs.match(a.value("msg").toString());
        for (const QString& n : m.captured(1).split(',', Qt::SkipEmptyParts))
            seeStop(n.trimmed().toInt(), "a release's refusal names it", a.value("msg").toString());
    }
}

// docs/api.md, "A step that inspects nothing": a step whose only
// template is the generated stand-in "inspected nothing, and is never
// named or counted as an inspected OK"; the stand-in template: "never
// judged with". So a step the plant never taught gives no verdict, OK or
// NG: its opening ends as the named stop of a step that inspects nothing.
void PlantOracle::verdictOfAStepNeverTaught(const QString& verdict)
{
    static const QRegularExpression judged(QStringLiteral("^the (OK|NG) verdict of cycle [0-9]+ \\(unit ([0-9]+)"));
    const QRegularExpressionMatch m = judged.match(verdict);
    if (!m.hasMatch() || !m_drawnBroken.isEmpty())
        return;
    const int unit = m.captured(2).toInt();
    if (m_noSample.contains(unit) && !m_sampleWaiting.contains(unit))
        m_drawnBroken = QStringLiteral("step %1, never taught a template (its only template the generated stand-in), "
                                       "was judged: \"%2\"")
                            .arg(unit)
                            .arg(verdict);
}

void PlantOracle::absorbPushes()
{
    for (const Pushed& p : m_pushed) {
        std::string note = "  " + p.from + ": step " + std::to_string(p.shown) + " state " +
                           std::to_string(p.state) + " \"" + p.stateText.toStdString() + "\"";
        if (p.stop)
            note += " stopped";
        else if (p.ng)
            note += " NG";
        if (!p.heldReleasedBy.isEmpty())
            note += " (hold_released_by \"" + p.heldReleasedBy.toStdString() + "\")";
        if (!p.lastVerdict.isEmpty() && p.lastVerdict != p.heldReleasedBy)
            note += " (last_verdict \"" + p.lastVerdict.toStdString() + "\")";
        m_trailNotes.push_back(note);
        // A cycle that ended before the part fell in: its push, and
        // those before it, are judged on the mould as it was.
        m_sceneBeforePart = !m_emptyUntilVerdict.isEmpty();
        if (m_sceneBeforePart && p.lastVerdict == m_emptyUntilVerdict)
            m_emptyUntilVerdict.clear();
        // A sample's push (state 6) judges nothing: a sample that cannot be
        // stored (a picture that shows no scene) "stores nothing ... the
        // state still goes to 6 ..., and the cycle is NG" (docs/api.md,
        // resample), whatever template the step had.
        const bool newPushedVerdict = !p.lastVerdict.isEmpty() && p.lastVerdict != m_lastPushedVerdict;
        if (newPushedVerdict && p.state != 6)
            verdictOfAStepNeverTaught(p.lastVerdict);
        if (!p.lastVerdict.isEmpty())
            m_lastPushedVerdict = p.lastVerdict;
        const bool stoodBefore = m_stops.contains(p.shown);
        if (p.stop)
            m_pulsesExcused = QStringLiteral("a push showed a stop");
        // A sample's push (state 6) keeps the keys and values of a result
        // push (docs/api.md, resample: "The mould closes as after an OK (the
        // result push keeps its keys and values)"): its regions' results are
        // no verdict, and whether it was stored the push does not say.
        else if (p.ng && p.cycleEnded && p.shown >= 0 && p.state != 6)
            ++m_ngPushes;
        // A mould NG told by a push that shows no stop: a region's result,
        // the new verdict ("the NG verdict of cycle 12 (unit 1 NG output)",
        // an NG no region shows: a picture that shows nothing, a sample
        // that could not be stored, docs/api.md: "the cycle is NG"), or the
        // subscriber's report.
        const bool mouldNg = !p.stop && ngPulsesMould(p.shown) &&
                             ((p.ng && p.state != 6) || (newPushedVerdict && ngVerdictOf(p, p.shown)));
        if (mouldNg)
            ++m_mouldNgTold;
        if (p.stop && p.state == -2) {
            lookedUnderDataLost(p);
            seeDataLost(p.shown, "a push shows state -2");
        }
        // A release answered before the pushes of the stop it released
        // came in (the subscriber's report and the application's push):
        // that stop is the released one, until the push of a cycle of
        // that step that neither stops nor fails (the release's own).
        // Each release answered has its own cycle: two answered in a
        // row, the first one's push coming after the second's answer
        // leaves the second's standing.
        const bool releasedAhead = m_releaseAhead.value(p.shown) > 0;
        const bool stationShown = isMouldStep(p.shown) && stationOf(p.shown) < layout.stations;
        if (releasedAhead && !p.stop && !p.ng && --m_releaseAhead[p.shown] <= 0) {
            m_releaseAhead.remove(p.shown);
            if (stationShown)
                m_answeredAhead[size_t(stationOf(p.shown))] = 0;
        }
        if (releasedAhead && (p.stop || p.ng) && !stoodBefore && !(p.stop && p.state == -2)) {
            m_trailNotes.push_back("  the stop of step " + std::to_string(p.shown) +
                                   " that the release answered before this push: released");
            // Its NG found the openings of its station that its cycle began
            // after, as any NG does (openingsFound): those made before the
            // release was sent are that stop's, answered with it.
            if (p.cycleEnded && stationShown && m_answeredAhead[size_t(stationOf(p.shown))] > 0) {
                const int st = stationOf(p.shown);
                const int found = std::min(m_pending[st], m_answeredAhead[size_t(st)]);
                m_pending[st] -= found;
                m_answeredAhead[size_t(st)] = 0;
                m_trailNotes.push_back("  its NG found " + std::to_string(found) +
                                       " more opening(s) made before the release was sent: answered with it");
            }
        } else if (!p.stop && takeDrawnPush(p)) {
            // A sample's cycle: it ended as any other.
        } else if (p.stop) {
            takePassBesideAStop(p);
            seeStop(p.shown, "a push shows its stop");
            if (newPushedVerdict) {
                takeNgBesideAStop(p);
                takeSampleBesideAStop(p);
                ngPictureIn(p);
            }
            if (p.cycleEnded)
                lookUnderStopEnded(p.shown);
        } else if (p.ng && p.shown >= 0 && layout.userFlow && !m_stops.contains(p.shown))
            // docs/api.md: "The units of a user flow have no after-detect
            // parts ... an NG sets no NG stop ... and the hold stays as it
            // was": what opened since the last pass is still owed its look.
            m_trailNotes.push_back("  an NG of the user flow: no stop, the hold as it was");
        else if (p.ng && p.shown >= 0 && !m_stops.contains(p.shown) && m_stopsRested && !m_setGoingSinceRested)
            // docs/api.md: "clear_warn: every hold placed before the camera
            // took the request", the hold of a cycle under way too; so the
            // NG of a cycle begun before it, shown only now, is a
            // stop it rested.
            m_trailNotes.push_back("  an NG of a cycle begun before clear_warn: a stop it rested");
        else if (p.ng && p.shown >= 0 && workStopped)
            // The NG of a cycle begun before setstatus "stop", told only
            // now: "stop" released what held before it (workStopAnswered),
            // and the start of work judges the moulds it finds (docs/api.md,
            // setstatus: "with the mould open it keeps the machine held as
            // a stop the run state names with its release").
            m_trailNotes.push_back("  an NG told while work is stopped: the start of work judges the mould it finds");
        else if (p.ng && p.shown >= 0 && !m_stops.contains(p.shown) && ngPulsesMould(p.shown))
            // docs/api.md, "i_isNG1Pulse_Muti": "Mould NG without a stop":
            // its look answered the openings it was made for, and nothing
            // holds after it (checkPulses judges its pulse).
            ngWithoutAStop(p.shown);
        else if (p.ng && p.shown >= 0 && !m_stops.contains(p.shown))
            newStop(p.shown);
        else if (p.ng && p.shown >= 0)
            openingsFound(p.shown, !p.cycleEnded);
        else if (p.state == 2)
            takeCycle(p);
        // With "i_isNG1Pulse_Muti" 3 the mould NG told holds O1 (not one
        // told while work is stopped, nor one of a cycle begun before
        // clear_warn: see above).
        if (mouldNg && !workStopped && !(m_stopsRested && !m_setGoingSinceRested))
            ngHoldPlaced(p.shown, p);
        // While the work of quick steps overlapped, or where a look's
        // NG names a stop anew (the words before it may be those of the
        // release its cycle came after), the plant cannot place a stop
        // a push shows first among the words the module heard before
        // that push: it holds the words from then on, and the level
        // kept. What opened since the last pass is judged on its own.
        // With "i_isNG1CutT" nothing holds O1 between a release and the
        // stop a cycle after it names (an opening kept meanwhile holds
        // nothing): that stop holds from its push on.
        // With "i_precut" the cycle holds O1 only from its lead before
        // the picture: the same. With "i_isNG1Pulse_Muti" nothing held O1
        // before a stop either.
        if ((m_quickWindow || p.ng || layout.config.ngCut || layout.config.precutMs > 0 ||
             mouldNgPulse() != 0) &&
            !stoodBefore &&
            m_stops.contains(p.shown))
            m_stopFrom[p.shown] = p.wordsAtReceipt;
        // Sent alone, the release has the only cycle that may end: a push
        // of a cycle's end that passes its step is its own pass.
        if (p.cycleEnded && m_releaseInFlight && m_releaseAlone && p.shown == m_releaseStep && p.state == 2 &&
            !p.stop && !p.ng && !m_releasePassPushed) {
            m_releasePassPushed = true;
            m_openingsAtPassPushed = p.openingsAtReceipt;
            m_passPushedStep = p.shown;
            m_trailNotes.push_back("  the pass of the release sent alone is pushed: the stop of step " +
                                   std::to_string(p.shown) + " is gone for what the flow hears from now on");
        }
        if (p.cycleEnded) {
            relookShown(p, releasedAhead && p.stop && !stoodBefore && p.state != -2);
            cycleEnded();
        }
        m_sceneBeforePart = false;
    }
    m_pushed.clear();
}

// A push of the stop of `p.shown` naming a new NG verdict of that step:
// its cycle's pictures are all in. docs/api.md: addtemplate "Adds the
// picture of the step's last detection", and "s_moulding_retimes": "How
// many more pictures the mould step takes, 100 ms apart, after an NG
// before it stops the machine". So the stop's picture is the last its
// cycle took, which may come after the answer that set a look going
// (creditLook): it shows nothing only where every picture since the plant
// last settled did.
bool PlantOracle::ngVerdictOf(const Pushed& p, int step)
{
    static const QRegularExpression ng(QStringLiteral("^the NG verdict of cycle \\d+ \\(unit (\\d+)\\b"));
    const QRegularExpressionMatch m = ng.match(p.lastVerdict);
    return m.hasMatch() && m.captured(1).toInt() == step && p.shown == step;
}

void PlantOracle::ngPictureIn(const Pushed& p)
{
    // A stop clear_warn rested is that stop still, with that picture.
    if (!ngVerdictOf(p, p.shown) || !(m_stops.contains(p.shown) || m_restedStops.contains(p.shown)))
        return;
    // The NG of a release's no-check cycle whose work event lost a
    // camera's answer (state -2): that cycle detected nothing and took no
    // picture, so the stop keeps the picture it had. docs/api.md,
    // addtemplate: "a camera that a noactionmold does not name runs
    // nothing and keeps its NG picture (one that keeps no result of the
    // stopped cycle, its answer lost with a work event, looks again
    // instead: its picture is that look's)". A release that did not name
    // the main camera may so have left it a picture of the scene now:
    // blind only where that one may be too.
    if (p.state == -2 && m_noCheckAsked) {
        if (!mainNamed && !seesNothing(p.shown))
            m_blindStops.remove(p.shown);
        return;
    }
    if (seesNothing(p.shown))
        m_blindStops.insert(p.shown);
    else
        m_blindStops.remove(p.shown);
}

// A part falls into the mould. A cycle under way may have taken its
// picture before, and so may a chain of cycles that ended before it (a
// kept opening's, the step after a product step's) whose pushes are
// still on their way: the run state names the last verdict, and the
// pushes up to its own are judged on the empty mould. Where the part
// fell in before, the pushes still to come of what ended since are not
// told apart: the earlier verdict stays the bound.
void PlantOracle::partFallsIn(int ahead, const QString& last)
{
    if (!partIn) {
        m_emptyScenesAhead = qMax(m_emptyScenesAhead, ahead);
        if (!last.isEmpty() && last != m_lastPushedVerdict && m_emptyUntilVerdict.isEmpty())
            m_emptyUntilVerdict = last;
    }
    partIn = true;
    partInThisRun = true;
}

// resample: armed, every step in use samples its next opening (its
// added templates gone at once when it removes them). Refused while a
// stop holds the machine.
QString PlantOracle::sampleArmed(bool removes, int ahead, const QJsonObject& before, const QJsonObject& a)
{
    const auto compact = [](const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    // The start drops what came while work was stopped: an answer of
    // success would be untrue.
    if (workStopped)
        return "resample was answered as taken while work is stopped: " + compact(a);
    // While cycles may run, a stop read before may have been released
    // by the time the camera took the request: judged only settled.
    if (m_settled && linkUp && !workStopped && before.value("sys_stop").toBool(false))
        return "resample was armed while a stop holds the machine: " + compact(before);
    m_sampleWaiting.clear();
    // A cycle under way took its picture before the templates went: it
    // is judged by the templates of then.
    for (int step : stepsInUse()) {
        m_sampleWaiting.insert(step);
        if (!removes)
            continue;
        if (ahead > 0) {
            for (bool part : m_templates.value(step))
                m_removedShowPart[step] = m_removedShowPart.value(step) || part;
            m_removedTemplatesAhead = qMax(m_removedTemplatesAhead, ahead);
        }
        m_templates[step].clear();
        m_templatesEmpty[step].clear();
    }
    m_sampleRemoves = removes;
    // A cycle under way may be sampled with the picture it took before.
    m_partWhileArmed = partIn || (!m_settled && partSinceSettled);
    // Or with the mould empty: the plant cannot tell while cycles run.
    m_emptyWhileArmed = !partIn || !m_settled;
    // From now on a pass may be the sample's, not an inspection.
    m_noCheckAsked = true;
    return QString();
}

// "s_action_productdetect" turned over. A stop of the product step the
// rebuilt flow no longer has moves to the mould step.
void PlantOracle::productSwitched(bool on)
{
    layout.product = on;
    if (!on && m_stops.contains(0)) {
        m_stops.remove(0);
        m_stopsIntoPulses.clear();
        if (!m_stops.contains(mouldStep(0)))
            newStop(mouldStep(0));
        m_trailNotes.push_back("  the stop of the product step moves to the mould step");
    }
    // docs/api.md: a rebuild "keeps every stop, each on its own step", and
    // only "A mould that opens again while its own step is stopped" is
    // kept as that step's opening. An opening under the mould step's stop
    // was the product step's to take (only the mould step was stopped); the period it began, its
    // mould step waiting behind that stop, goes with the rebuild. The stop
    // kept on the mould step holds that mould: its release, the look of a
    // redetect or the operator's pass without a check, answers for it.
    if (!on && m_stops.contains(mouldStep(0)) && m_pending[0] > 0) {
        m_trailNotes.push_back("  mould 1: " + std::to_string(m_pending[0]) +
                               " opening(s) the product step took under the stop of the mould step: that stop's");
        m_covered[0] += m_pending[0];
        m_pending[0] = 0;
    }
    // One clear_warn rested moves as it stands (docs/api.md: clear_warn
    // "rests the outputs of every stop until the next mould opening ... the
    // stop stays as it was meanwhile"): still rested, named on the mould
    // step, holding again at the next opening.
    if (!on && m_restedStops.remove(0)) {
        if (!m_stops.contains(mouldStep(0)))
            m_restedStops.insert(mouldStep(0));
        m_trailNotes.push_back("  the stop of the product step clear_warn rested moves to the mould step, rested");
    }
    stepsRebuilt();
}

// ---- What the plant did ----

bool PlantOracle::outputActive(int outputs, int output) const
{
    return (((outputs >> output) & 1) != 0) != (rest[output] != 0);
}

void PlantOracle::beginStep(bool settledBefore, int words)
{
    m_passPushedStep = -1;
    // An input 3 press not judged at a settle before this step: what this
    // step does may end what it owed (input3Settled).
    m_input3Owes.assign(2, false);
    if (settledBefore) {
        // Every push of what the last steps set going is in.
        m_noCheckAsked = false;
        m_wordsJudged = words;
        m_judgeWordsFrom = 0;
        m_levelTurns.clear();
        m_productStopBefore = productStopStands();
        m_productReleased = false;
        m_openingsJudged.clear();
        m_quickWindow = false;
        m_stopNamedInWindow = false;
        m_stopFrom.clear();
        m_pulsesExcused = linkUp ? QString() : QStringLiteral("the link is lost");
        m_ngPushes = 0;
        m_okVerdicts = 0;
        m_mouldNgTold = 0;
    }
    beginDrawnStep();
}

void PlantOracle::quickStep()
{
    m_settled = false;
    m_quickWindow = true;
}

// Closing the safety door, in the standard flow, acts on the stop that
// holds the machine (the one the run state names, `before` the door):
// on the mould step it looks again, on the product step it lets the
// product pass unchecked, a release of that stop. It says nothing of the
// door on a turntable: there it is no pass.
void PlantOracle::doorClosed(const QJsonObject& before)
{
    m_noCheckAsked = true;
    inputs |= kDoor;
    if (!linkUp || workStopped)
        return;
    // docs/api.md, "i_isAllSafeDoor": "Closing the safety door (input 2
    // rising) starts the mould step as its trigger would", and "Every
    // change operation (the safety door's, ..., "i_isAllSafeDoor") is
    // dropped while a step works": on a settled plant with no stop it is
    // a look at each mould step in use, begun after every opening so far.
    if (layout.config.allSafeDoor && !before.value("sys_stop").toBool(false)) {
        cycleSetGoing();
        if (m_settled)
            for (int st = 0; st < layout.stations; ++st)
                creditLook(mouldStep(st), "the safety door's start");
        return;
    }
    if (layout.turntable || !before.value("sys_stop").toBool(false))
        return;
    const int stopped = before.value("cur_detect").toInt(-1);
    cycleSetGoing();
    if (stopped == 0 && layout.product)
        // The product's pass unchecked, as noactionmold aimed at it: a
        // report of its stop that comes after the door (the subscriber's,
        // on its own way) shows the stop it released.
        takeReleaseAnswer(0, 0, QJsonObject{{"code", 0}});
    else if (stopped == mouldStep(0))
        creditLook(stopped, "the safety door's look");
}

// Input 3 starts the inspection of a mould that input 1 (or, on the
// turntable, its station's input) holds open; with every mould closed it
// starts nothing.
void PlantOracle::input3()
{
    if (linkUp && !workStopped && (inputs & (mouldBit(0) | mouldBit(1))) != 0)
        cycleSetGoing();
    // docs/api.md, a rebuild of the flow in the semi-automatic layouts:
    // "input 3 starts its inspection as before". On a settled plant with
    // no stop, the opening a switch kept waiting, its mould held open, is
    // inspected: a cycle ends (one per such station, "input 3 inspects one
    // station at a time") before the plant has settled again, unless a
    // stop comes to hold meanwhile (judged at the anchor).
    m_input3Owes.assign(2, false);
    m_cycleEndsAtInput3 = m_cycleEnds;
    if (layout.semi && m_settled && linkUp && !workStopped && !m_restUnsure && m_stops.isEmpty() &&
        m_restedStops.isEmpty() && m_dataLostStop < 0)
        for (int st = 0; st < layout.stations; ++st)
            if ((m_input3Owes[size_t(st)] = m_waitingThroughSwitch[size_t(st)] && m_pending[size_t(st)] > 0 &&
                                            (inputs & mouldBit(st)) != 0))
                m_trailNotes.push_back("  input 3 is to inspect the opening of mould " + std::to_string(st + 1) +
                                       " a switch of the layout kept waiting");
    // docs/api.md: an opening "that comes while another step's stop holds
    // the machine ("… while the stop of unit 1 holds the machine"): it
    // waits for that stop's release". In the semi-automatic layouts input 3
    // is such an opening: kept, its inspection starts as the release's
    // cycle ends.
    // Input 3 starts the inspection of an opening its station's input
    // holds only where that opening waits for it ("input 3 starts the
    // inspection" of the opening input 1 holds): kept under a stop, such a
    // press waits for the stop's release; with nothing holding, its cycle
    // takes the opening.
    const bool stopStands = !(m_stops.isEmpty() && m_restedStops.isEmpty());
    if (layout.semi && linkUp && !workStopped && stopStands)
        for (int st = 0; st < layout.stations; ++st)
            if ((inputs & mouldBit(st)) != 0) {
                m_input3UnderStop[size_t(st)] = true;
                if (m_input3KeptStation < 0 && (layout.product || m_awaitsInput3[size_t(st)]))
                    m_input3KeptStation = st;
            }
    if (layout.semi && linkUp && !workStopped && !stopStands)
        for (int st = 0; st < layout.stations; ++st)
            if ((inputs & mouldBit(st)) != 0) {
                m_awaitsInput3[size_t(st)] = false;
                m_waitingAtLinksReturn[size_t(st)] = false;
            }
    // docs/api.md, what a start of work owes under a stop: a mould "heard
    // opening while work was stopped" is owed a look. In the
    // semi-automatic layouts input 3 is the trigger of a mould its
    // station's input holds open: heard while work is stopped under the
    // stop of that station, it is such an opening, heard with a link lost
    // too (the module's inputs still come; "[IO_INPUT] the opening of unit
    // 1 (input 1 high) came while a link is down: the cut holds the
    // machine, and the links' return looks at it"). Not on the turntable:
    // there input 3 opens both stations, and "An input that opens more
    // than one station (input 3 of the semi-automatic turntable) holds
    // nothing of its own (each station's own mould input does)": a mould
    // that stayed open since its stop is that stop's.
    if (workStopped && layout.semi && !layout.turntable)
        for (int st = 0; st < layout.stations; ++st)
            if ((inputs & mouldBit(st)) != 0 && m_stopsAtWorkStop.contains(mouldStep(st)))
                m_keptAtWorkStop[size_t(st)] = true;
}

void PlantOracle::linkLost(int wordsAtLoss)
{
    linkUp = false;
    m_waitingThroughSwitch.assign(2, false);
    m_wordsAtLoss = wordsAtLoss;
    m_pulsesExcused = QStringLiteral("the link was lost");
}

// The links' return, with nothing holding the machine, names each mould
// it finds open as a stop of the step its trigger starts; every opening
// of that station since its last pass became that stop, and its release
// answers for them. With product detection the trigger starts the
// product step, whose release leaves the mould owed. Such a stop holds
// from the loss on: a word sent before it is judged by what held then.
void PlantOracle::linkBack()
{
    linkUp = true;
    // docs/api.md, "clear_warn rests the outputs of every stop until the
    // next mould opening": the links' return holds the machine as a stop
    // where one stands, so the stops clear_warn rested hold again.
    if (!workStopped)
        restedStopsHoldAgain("the links' return");
    // docs/api.md, setstatus: "A "start" given while a link is lost cannot
    // read the mould: the links' return settles it as the start would
    // have": it keeps each opening the stop of work left owed a look where
    // the stop still stands and the mould reads open.
    for (int st = 0; st < layout.stations; ++st) {
        if (!m_owedAtLinksReturn[size_t(st)] || workStopped)
            continue;
        m_owedAtLinksReturn[size_t(st)] = false;
        const int step = mouldStep(st);
        if (mouldReadsOpen(st) && (m_stops.contains(step) || m_restedStops.contains(step)))
            keepOwedOpening(st, " was owed a look at the start of work", "the links' return keeps it");
    }
    // docs/api.md: a mould that opened while a link was down "under a stop
    // of its own station is not covered by that stop ...: it is kept for
    // the stopped step"; kept, it is offered to that step once nothing
    // works, and with "i_ng_trig2redetect" a trigger during its NG stop
    // "looks again (as redetect)": that look is the opening's, and the
    // opening that stop's (as one kept while a cycle ran, cycleEnded).
    std::vector<int> heardWhileDown(2, 0);
    for (int st = 0; st < layout.stations; ++st) {
        const int kept = std::min(m_openedWhileDown[size_t(st)], m_pending[st]);
        heardWhileDown[size_t(st)] = kept;
        m_openedWhileDown[size_t(st)] = 0;
        if (kept > 0 && !workStopped && relookedUnderItsStop(mouldStep(st))) {
            m_pending[st] -= kept;
            m_covered[st] += kept;
            m_trailNotes.push_back("  the opening heard while a link was down is offered under the stop of step " +
                                   std::to_string(mouldStep(st)) +
                                   " and looked at again (\"i_ng_trig2redetect\"): that stop's");
        }
    }
    if (!workStopped && !layout.product && m_stops.isEmpty())
        for (int st = 0; st < layout.stations; ++st)
            if (mouldReadsOpen(st)) {
                // In the semi-automatic layouts an opening heard with the
                // links up waits, held, for input 3 (docs/api.md:
                // "semi-automatic: input 1 holds O1, input 3 starts the
                // inspection whose pass takes the hold off"). The stop the
                // links' return names is not the stop that opening became:
                // "A release of any other stop ... never do: that opening
                // is inspected". So its hold may outlast that stop's
                // release, until input 3 has its station inspected
                // (lastingHold); whether a look came meanwhile the plant
                // does not follow.
                const bool waiting = layout.semi && stationInputOpens() && m_pending[st] > heardWhileDown[size_t(st)];
                seeStop(mouldStep(st), "the links came back with the mould open");
                m_stopFrom[mouldStep(st)] = m_wordsAtLoss;
                if (waiting) {
                    m_waitingAtLinksReturn[size_t(st)] = true;
                    m_trailNotes.push_back("  mould " + std::to_string(st + 1) +
                                           " had an opening waiting for input 3: its hold may outlast that stop");
                }
            }
    // While work is stopped the links' return names each mould it finds
    // open a stop all the same, which the start of work keeps; and what
    // the moulds did while the link was down was not heard (docs/api.md:
    // "one whose inputs the camera could not hear while work was stopped
    // (a link lost meanwhile), is owed a look").
    if (workStopped) {
        m_unheardWhileStopped = true;
        if (!layout.product)
            for (int st = 0; st < layout.stations; ++st)
                if (mouldReadsOpen(st))
                    m_stopsAtWorkStop.insert(mouldStep(st));
    }
}

// setstatus "stop" answered: it releases what held before it; the stop of
// work holds O1 when "i_isCloseAllow" was on at the first "stop".
// docs/api.md, "i_isCloseAllow": "While detection is stopped ... O1 stays
// active, latched, so the mould cannot close unchecked; a start of work
// rests it only with the mould closed". A second "stop" while work is
// stopped never rests what the first holds, whatever the parameters say
// by then (and with "i_isCloseAllow" in force it holds as the first
// would). Given while cycles may run, what it left held of theirs is not
// known.
void PlantOracle::workStopAnswered(int words)
{
    if (!workStopped) {
        m_stopHolds = closeAllow;
        m_workHold = false;
        // The stops standing now come back at the start of work; an opening
        // kept under its own station's stop is owed a look of its own then.
        m_stopsAtWorkStop.clear();
        m_blindAtWorkStop.clear();
        m_broughtBack.clear();
        m_shownWhileStopped.clear();
        m_unheardWhileStopped = false;
        for (int st = 0; st < layout.stations; ++st) {
            const bool stops = m_stops.contains(mouldStep(st)) || m_restedStops.contains(mouldStep(st));
            if (stops)
                m_stopsAtWorkStop.insert(mouldStep(st));
            if (stops && m_blindStops.contains(mouldStep(st)))
                m_blindAtWorkStop.insert(mouldStep(st));
            // An opening kept under its station's stop through clear_warn
            // (keptThroughClearWarn) is such an opening too: clear_warn
            // rested that stop, which stays named.
            // docs/api.md: "a `setstatus` "stop" drops what is kept (logged),
            // but for an opening kept under a stop of its own station, which
            // stays owed a look through the stop of work". In the
            // semi-automatic layouts an input 3 press kept under its
            // station's stop is such an opening.
            const bool input3Kept = m_input3KeptStation == st;
            // An opening a start left owed to the links' return, which has
            // not come yet, stays owed through this stop of work too.
            m_keptAtWorkStop[size_t(st)] = stops && (m_pending[st] > 0 || !m_racing[st].empty() ||
                                                     m_keptThroughClearWarn[size_t(st)] || input3Kept ||
                                                     m_owedAtLinksReturn[size_t(st)]);
            m_owedAtLinksReturn[size_t(st)] = false;
            if (stops && input3Kept)
                m_trailNotes.push_back("  the input 3 press kept under the stop of step " +
                                       std::to_string(mouldStep(st)) + " stays owed a look through the stop of work");
        }
    } else {
        m_stopHolds = m_stopHolds || closeAllow;
    }
    if (closeAllow && !m_workHold) {
        m_workHold = true;
        m_workHoldFrom = words;
    }
    m_restUnsure = !m_settled;
    m_flowHold = false;
    m_keptThroughClearWarn.assign(2, false);
    m_input3UnderStop.assign(2, false);
    m_input3KeptStation = -1;
    m_awaitsInput3.assign(2, false);
    m_waitingAtLinksReturn.assign(2, false);
    workStopped = true;
    // docs/api.md: "`setstatus` "stop" rests them [the outputs of every
    // stop] while work is stopped": the product stop's O2 did not stand
    // through the words of this step ("i_isCloseAllow" keeps only O1).
    m_productStopBefore = false;
    m_pulsesExcused = QStringLiteral("work was stopped");
    forgive();
    // The start of work names it again, as the run state shows.
    m_dataLostStop = -1;
    std::fill(m_underDataLost.begin(), m_underDataLost.end(), 0);
}

// setstatus "start" answered while work was stopped. After a stop that
// held the mould ("i_isCloseAllow" when the first "stop" came, whatever
// the parameters say since), "start" with the mould open keeps the
// machine held as a stop: every mould found open is an opening nothing
// inspected. Without it "stop" let the mould close unchecked, an
// operator's release of what came since. A stop that held the machine
// before holds it again now.
void PlantOracle::workStartAnswered(int wordsWhileStopped)
{
    if (!workStopped)
        return;
    // The words sent while work was stopped were free to rest unless its
    // stop held O1: what the start finds holds from its own words on.
    if (!m_workHold)
        m_judgeWordsFrom = qMax(m_judgeWordsFrom, wordsWhileStopped);
    m_workHold = false;
    workStopped = false;
    m_stopsRested = false;
    m_restedStops.clear();
    for (int st = 0; st < layout.stations; ++st) {
        m_pending[st] = m_stopHolds && mouldReadsOpen(st) ? 1 : 0;
        m_keptOwed[size_t(st)] = false;
    }
    startNamesOpenMoulds();
    // docs/api.md: "A stop that held the machine before holds it again
    // once detection starts": the same stop, with the picture of its NG
    // (addtemplate takes that one), not a picture of now.
    for (int step : qAsConst(m_stopsAtWorkStop)) {
        if (!m_stops.contains(step)) {
            m_broughtBack.insert(step, m_blindAtWorkStop.contains(step));
            continue;
        }
        if (m_blindAtWorkStop.contains(step))
            m_blindStops.insert(step);
        else
            m_blindStops.remove(step);
        // Its hold is placed again from the start on: in the modes where
        // an NG is a pulse, a run of O1 and O3 as long as that stop stands
        // ("A stop the camera names still holds O1 and O3").
        m_stopNamedInWindow = true;
    }
    // docs/api.md: "Under a stop, what a start of work owes: a mould that
    // stayed open since its stop's cycle is that stop's ...; a mould that
    // opened again since (kept under the stop before work stopped, or heard
    // opening while work was stopped ...), or one whose inputs the camera
    // could not hear while work was stopped (a link lost meanwhile), is
    // owed a look: the start finds it open and keeps its opening for the
    // stopped step ..., so that the
    // stop's release leaves the machine held until that opening is
    // inspected". A mould found closed is owed nothing.
    // docs/api.md: "A "start" given while a link is lost cannot read the
    // mould: the links' return settles it as the start would have".
    for (int st = 0; st < layout.stations; ++st) {
        const int step = mouldStep(st);
        if (!(m_keptAtWorkStop[size_t(st)] || m_unheardWhileStopped) || layout.product ||
            !m_stopsAtWorkStop.contains(step))
            continue;
        const std::string since = m_keptAtWorkStop[size_t(st)]
                                      ? " opened again under the stop of its station"
                                      : " was not heard while work was stopped (a link was lost)";
        if (!linkUp) {
            m_owedAtLinksReturn[size_t(st)] = true;
            m_trailNotes.push_back("  mould " + std::to_string(st + 1) + since +
                                   ": a link is lost, so the links' return looks at it");
            continue;
        }
        if (mouldReadsOpen(st))
            keepOwedOpening(st, since, "the start of work brings it back");
    }
    m_stopsAtWorkStop.clear();
    m_keptAtWorkStop.assign(2, false);
    m_unheardWhileStopped = false;
}

// docs/api.md, setstatus: "After a stop that held the mould
// ("i_isCloseAllow"), "start" rests it only when the mould is closed; with
// the mould open it keeps the machine held as a stop the run state names
// with its release": each mould it finds open is a stop on its mould step,
// at once (with the links up; else the links' return names it). With
// product detection the trigger starts the product step: left as owed.
void PlantOracle::startNamesOpenMoulds()
{
    if (!linkUp || layout.product)
        return;
    for (int st = 0; st < layout.stations; ++st)
        if (m_pending[st] > 0)
            seeStop(mouldStep(st), "the start of work found the mould open");
}

// A mould owed a look under its stop through a stop of work: its opening is
// kept for that stop's step (workStartAnswered, linkBack).
void PlantOracle::keepOwedOpening(int st, const std::string& since, const char* how)
{
    const int step = mouldStep(st);
    seeStop(step, how);
    m_covered[st] = qMax(m_covered[st], 1);
    // The kept opening goes to the flow as its trigger, under its
    // step's stop: with "i_ng_trig2redetect" that trigger "looks again
    // (as redetect) instead of being held" (docs/api.md), and the push
    // of that look's NG makes it the stop's, whose release answers for
    // it (lookUnderStopEnded); its pass is its pass. Until that push
    // the opening is owed.
    m_pending[st] = qMax(m_pending[st], 1);
    if (relookedUnderItsStop(step)) {
        m_relookAtStart[size_t(st)] = true;
        cycleSetGoing();
        m_trailNotes.push_back("  mould " + std::to_string(st + 1) + since +
                               ": its opening is offered under that stop, looked at again "
                               "(\"i_ng_trig2redetect\"), owed until that look ends");
        return;
    }
    m_trailNotes.push_back("  mould " + std::to_string(st + 1) + since + ": its opening is kept, owed a look");
}

// docs/api.md: "clear_warn rests the outputs of every stop until the next
// mould opening, which sets their holds again; the stop stays as it was
// meanwhile". So the stops it rested stand again (the links' return holds
// them too), each still answering for the openings that became it: an
// opening that sets their holds again is one under its station's stop,
// kept, owed a look of its own after that stop's release.
void PlantOracle::restedStopsHoldAgain(const char* why)
{
    m_stopsRested = false;
    for (int step : qAsConst(m_restedStops)) {
        if (m_stops.contains(step))
            continue;
        m_stops.insert(step);
        if (isMouldStep(step) && stationOf(step) < layout.stations)
            m_covered[stationOf(step)] = qMax(m_covered[stationOf(step)], 1);
        m_trailNotes.push_back("  the stop of step " + std::to_string(step) + " clear_warn rested holds again (" + why +
                               ")");
    }
    m_restedStops.clear();
}

// clear_warn answered: it rests every hold, and the stops stay named
// until the next opening holds them again.
// Given while cycles may run, a hold one of them placed as the request
// waited stays, and the plant cannot tell which. It rests the stop of
// work's hold too ("released by setstatus "start" with the mould closed, or
// clear_warn").
void PlantOracle::clearWarnAnswered()
{
    keptThroughClearWarn();
    m_restedStops.unite(m_stops);
    forgive();
    m_stopsRested = true;
    m_setGoingSinceRested = false;
    m_workHold = false;
    m_restUnsure = !m_settled;
    m_flowHold = false;
    m_waitingAtLinksReturn.assign(2, false);
}

// docs/api.md: clear_warn rests what holds the machine but drops no kept
// opening: "One opening is kept per step; a setstatus "stop" drops what is
// kept", and "A later opening of the same mould while one is kept is that
// opening, and holds O1 again for it". A kept opening is offered to its
// step "once no step works and no stop holds", and holds there as its step
// holds an opening: "What a kept opening holds is what its step holds for
// an opening in that mode: O1 where a condition on which its mould opens
// drives O1 active (... the semi-automatic input 1 ...)". In the
// semi-automatic layouts that is input 1's hold until its input-3
// inspection, which the run state names as lasting: "the hold of cycle 12
// of unit 1, kept after its verdict by its flow (released by an inspected
// pass of its station, clear_warn or setstatus "stop")" ("the
// semi-automatic layout's input-1 hold until its input-3 inspection").
// (Elsewhere the offer inspects at once, and its push tells the plant.)
// So an opening clear_warn finds kept (made under a stop standing, or
// while another station's stop held) may hold O1 again after clear_warn
// with nothing owed, until a pass of its station (passed) or a stop of
// work; one kept still under a stop at an earlier clear_warn stays so.
void PlantOracle::keptThroughClearWarn()
{
    const bool stopStands = !m_stops.isEmpty() || !m_restedStops.isEmpty() || m_dataLostStop >= 0;
    for (int st = 0; st < layout.stations; ++st) {
        const bool kept = m_keptOwed[size_t(st)] || (stopStands && m_pending[st] > 0);
        m_keptThroughClearWarn[size_t(st)] =
            layout.semi && (kept || (stopStands && m_keptThroughClearWarn[size_t(st)]));
    }
}

// A process parameter taken; `ahead`: the cycles that may have run as
// it was taken (on a kept flow, a cycle goes on through it).
void PlantOracle::paramTaken(const QJsonObject& change, int ahead, const QJsonObject& run)
{
    if (ahead > 0)
        seeInterruptingStop(run);
    if (change.contains("i_isCloseAllow"))
        closeAllow = change.value("i_isCloseAllow").toBool();
    // The parameters the seed put in force, changed: from now on the
    // openings are judged by the new ones.
    if (change.contains("i_shakeerase_time"))
        layout.config.debounceMs = int(std::lround(change.value("i_shakeerase_time").toDouble() * 1000));
    if (change.contains("s_sport_correction"))
        layout.config.sportCorrection = change.value("s_sport_correction").toBool();
    if (change.contains("i_ng_trig2redetect"))
        layout.config.trig2redetect = change.value("i_ng_trig2redetect").toBool();
    // docs/api.md, "h_use_ngtemp": "The templates are pictures of NG parts:
    // a flaw region that matches them is NG, one that differs OK". Read at
    // each look: from now on each step's templates, whatever they show
    // (the empty mould, the part), are read in the mode in force
    // (lookPasses), until the plant's teaching for the mode is sampled.
    if (change.contains("h_use_ngtemp")) {
        layout.config.ngTemplates = change.value("h_use_ngtemp").toBool();
        m_trailNotes.push_back(std::string("  the templates are read as pictures of ") +
                               (layout.config.ngTemplates ? "NG parts" : "the scene that passes") +
                               " from now on, taught for the mode or not");
    }
    if (change.contains("i_isNG1OK2")) {
        const bool on = change.value("i_isNG1OK2").toBool();
        layout.config.ngPulses = on;
        if (change.contains("i_thimble_pulse"))
            layout.config.thimblePulseMs = int(std::lround(change.value("i_thimble_pulse").toDouble() * 1000));
        if (change.contains("i_closemold_pulse"))
            layout.config.closemoldPulseMs = int(std::lround(change.value("i_closemold_pulse").toDouble() * 1000));
        m_pulseRules = pulseRules();
        // docs/api.md, "i_isNG1OK2": "The flow never holds the machine: no
        // NG stop, and an NG is a pulse". An opening the pulses judged NG
        // was inspected, and nothing was left to hold for it: turned off
        // (the plant settled, no stop of its station standing, nothing kept
        // for it: ngPulsesTurnRefused), such openings owe nothing.
        if (!on) {
            // docs/api.md, "i_isNG1OK2": "A stop the camera names still holds
            // O1 and O3"; a push during an NG pulse may show "sys_stop" true
            // with no stop behind it: the stops the rebuild keeps are those
            // the run state read before the change names.
            for (int step : QSet<int>(m_stops)) {
                if (stopsNamed(run).contains(step))
                    continue;
                m_stops.remove(step);
                if (isMouldStep(step) && stationOf(step) < layout.stations)
                    m_covered[stationOf(step)] = 0;
                m_trailNotes.push_back("  the stop of step " + std::to_string(step) +
                                       " a push showed during the pulses is not named by the run state: none");
            }
            for (int st = 0; st < layout.stations; ++st) {
                if (m_pending[st] == 0)
                    continue;
                m_trailNotes.push_back("  mould " + std::to_string(st + 1) + ": " + std::to_string(m_pending[st]) +
                                       " opening(s) the NG pulses judged owe nothing");
                m_pending[st] = 0;
            }
        }
        // A rebuild of the flow "keeps every stop, each on its own step"
        // (docs/api.md, "Each stop is a lock of its own"): the stops stand
        // as they stood, and "A stop the camera names still holds O1 and
        // O3" with the pulses (checkStopsHoldUnderPulses).
        m_stopsIntoPulses = on ? m_stops : QSet<int>();
        m_trailNotes.push_back(std::string("  \"i_isNG1OK2\" ") + (on ? "on" : "off") + ", the flow rebuilt: " +
                               std::to_string(m_stops.size()) + " stop(s) kept");
        // The words sent before the change are not held to the pulses of
        // the new mode.
        m_pulsesExcused = QStringLiteral("\"i_isNG1OK2\" turned over");
    }
}

// docs/api.md, "i_isNG1OK2": with it "every output rests at the trigger"
// and an NG is no stop; without it an opening holds O1 until its pass. A
// rebuild of the flow "keeps every stop, each on its own step", but what
// an opening owes across the turn (the semi-automatic input 1, which is
// no opening with the pulses; a mould open, read as an opening by one
// mode and inspected by the other; an opening kept for its step while
// another holds; what clear_warn rested) the plant does not place: the
// mode turns over only with every mould closed (or open under its
// station's stop) and no opening owed a look but those that became a stop
// standing, the link up and work running.
QString PlantOracle::ngPulsesTurnRefused(bool on, const QJsonObject& run) const
{
    // With the pulses on, the stops are those the run state names (paramTaken).
    const QSet<int> stops = on ? m_stops : m_stops & stopsNamed(run);
    if (!linkUp || workStopped)
        return QStringLiteral("the link is lost or work is stopped");
    if (!m_settled || m_restUnsure || m_stopsRested || !m_restedStops.isEmpty() || m_dataLostStop >= 0)
        return QStringLiteral("what holds is not known to the plant (a race, clear_warn, the data-lost stop)");
    if (layout.semi && (inputs & kInput3) != 0)
        return QStringLiteral("input 3 is high");
    for (int st = 0; st < layout.stations; ++st) {
        // An open mould the stop of its station stands for is that stop's
        // in both modes (outside the semi-automatic layouts, whose input 1
        // is an opening in one mode only); another is an opening one mode
        // holds for and the other does not.
        const bool stopOfItsOwn = stops.contains(mouldStep(st)) || (st == 0 && stops.contains(0));
        if ((inputs & mouldBit(st)) != 0 && (layout.semi || !stopOfItsOwn))
            return QStringLiteral("mould %1 is open").arg(st + 1);
        if (!m_racing[st].empty() || m_keptOwed[size_t(st)] || m_keptThroughClearWarn[size_t(st)])
            return QStringLiteral("an opening of mould %1 is kept or racing").arg(st + 1);
        // With the pulses on, an opening of a station with no stop of its
        // own standing was judged by its pulse (paramTaken); one under its
        // stop is kept for after that stop's release.
        if (m_pending[st] > 0 && (on || stopOfItsOwn))
            return QStringLiteral("mould %1 has %2 opening(s) owed a look").arg(st + 1).arg(m_pending[st]);
    }
    return QString();
}

// docs/api.md, settemp_fromng: "Adds a template from one of the last NG
// pictures kept in memory": a picture this program took, so it may show
// the part where the part was in since the program started, and the
// empty mould in any case. It "comes into force only at the next
// finish_roiset or re-initialisation of the step's detectors": until
// then the step may pass no more than with it.
void PlantOracle::templateFromNgAdded(int step)
{
    addTemplate(step);
    m_trailNotes.push_back("  step " + std::to_string(step) + " keeps an NG picture as a template" +
                           (partInThisRun ? " (it may show the part)" : ""));
}

// docs/api.md, removeobject: "A deleted template is out of force from the
// step's next detection on"; "A step's last template is never deleted".
// The plant deletes every template but the master (the first, its
// sample): what the step may pass is what its master shows.
void PlantOracle::templatesRemoved(int step)
{
    m_templates.remove(step);
    m_templatesEmpty.remove(step);
}

// A push that ends a cycle shows the stop of `step`: where the start of
// work offered a kept opening of its station under that stop, looked at
// again, that look ended in the stop: the opening is the stop's
// (docs/api.md: only "the inspected pass of that cycle, the release of the
// stop that opening became (its cycle's NG stop ...)" take its hold off).
void PlantOracle::lookUnderStopEnded(int step)
{
    if (!isMouldStep(step) || stationOf(step) >= layout.stations || !m_relookAtStart[size_t(stationOf(step))] ||
        !m_stops.contains(step))
        return;
    m_relookAtStart[size_t(stationOf(step))] = false;
    openingsFound(step);
    m_trailNotes.push_back("  the look at the opening the start offered under the stop of step " +
                           std::to_string(step) + " ended in that stop: that stop's");
}

// Every cycle begun so far is over: an opening that came during one is
// owed a look as any other, and no push of theirs is still to come.
void PlantOracle::cyclesOver()
{
    // A look the start of work set going that no push ended did not
    // look: its opening stays owed.
    m_relookAtStart.assign(2, false);
    // A look whose push told no pass did not pass.
    m_looksAsked.clear();
    for (int st = 0; st < layout.stations; ++st) {
        m_pending[st] += int(m_racing[st].size());
        m_racing[st].clear();
    }
    m_unpushed = 0;
    m_lateOpenings.assign(2, 0);
    // With no stop standing, a kept input 3 press was offered, and its
    // cycle is over too.
    if (linkUp && !workStopped && m_stops.isEmpty() && m_restedStops.isEmpty()) {
        m_input3UnderStop.assign(2, false);
        m_input3KeptStation = -1;
    }
    m_emptyScenesAhead = 0;
    m_emptyUntilVerdict.clear();
    m_removedTemplatesAhead = 0;
    m_removedShowPart.clear();
}

void PlantOracle::restarted(int wordsBefore, const QJsonObject& run)
{
    m_waitingThroughSwitch.assign(2, false);
    partInThisRun = partIn;
    m_pulsesExcused = QStringLiteral("the program started again");
    // The cycles of the program ended are over, and what it kept is gone.
    cyclesOver();
    m_input3UnderStop.assign(2, false);
    m_owedAtLinksReturn.assign(2, false);
    m_input3KeptStation = -1;
    m_awaitsInput3.assign(2, false);
    m_waitingAtLinksReturn.assign(2, false);
    // Started again while work was stopped: where work runs again, the
    // start finds each open mould as an opening nothing inspected.
    if (workStopped && run.value("state").toInt(7) != 7) {
        // The words sent while work was stopped were free to rest: what
        // the start finds holds from the new program's words on.
        m_judgeWordsFrom = qMax(m_judgeWordsFrom, wordsBefore);
        workStopped = false;
        for (int st = 0; st < layout.stations; ++st) {
            m_pending[st] = mouldReadsOpen(st) ? 1 : 0;
            m_keptOwed[size_t(st)] = false;
        }
    }
    // A start with the mould open, or with the module holding the
    // machine, holds it as a stop named on the last step of the station
    // (the mould step behind a product step). So a stop that stood
    // before the restart stands on that step now. A station whose mould
    // reads closed and owes no look has no open mould for the start to
    // find: its next opening is inspected as any.
    const QSet<int> standing = m_stops + m_restedStops;
    // Stops clear_warn rested held nothing while the ended program ran on
    // (docs/api.md: clear_warn "rests the outputs of every stop until the
    // next mould opening"): its words were free to rest; the stops the
    // start finds hold from the new program's words on.
    if (m_stopsRested || !m_restedStops.isEmpty())
        m_judgeWordsFrom = qMax(m_judgeWordsFrom, wordsBefore);
    m_keptThroughClearWarn.assign(2, false);
    m_stops.clear();
    m_stopsIntoPulses.clear();
    m_restedStops.clear();
    // The NG holds of "i_isNG1Pulse_Muti" 3 were the ended program's: what
    // the module kept active from them the start names as a stop (the run
    // state shows it), or rests where nothing holds.
    m_ngHold.assign(2, false);
    m_ngHoldCycle.assign(2, 0);
    for (int step : standing) {
        const int st = stationOf(step);
        // Where the station's own input is no opening in this mode (the
        // semi-automatic layouts without the product step, O1 not held at
        // their start), what it did owes no look the start could find:
        // only a mould read open does.
        const bool owes = st < layout.stations && (mouldReadsOpen(st) || (stationInputOpens() &&
                                                                          m_pending[st] + m_covered[st] > 0));
        if (!owes) {
            // The openings that stop answered for went with it: nothing of
            // the ended program is left to release them.
            if (st < layout.stations)
                m_covered[st] = 0;
            m_trailNotes.push_back("  the stop of step " + std::to_string(step) +
                                   " is not found again: its mould is closed and owes no look");
            continue;
        }
        if (!m_stops.contains(mouldStep(st)))
            newStop(mouldStep(st));
    }
    m_stopsRested = false;
    // A new program with work running: no stop of work is in force, and
    // what the module held at the start is named as a stop.
    if (!workStopped) {
        m_workHold = false;
        m_stopHolds = false;
        m_restUnsure = false;
        m_flowHold = false;
    }
    // A data-lost stop found again is shown again (state -2).
    m_dataLostStop = -1;
    std::fill(m_underDataLost.begin(), m_underDataLost.end(), 0);
    takeVerdictsOfTheStart(run);
}

// A release refused with nothing under way before it set no cycle going:
// the opening that came as it was sent is owed by the cycles from then on.
void PlantOracle::releaseRefusedBeforeOpening(int station)
{
    m_racing[size_t(station)].pop_back();
    // Nothing worked when it came: under "i_ng_trig2redetect" an opening
    // under its step's stop was looked at again, and is that stop's.
    const int step = mouldStep(station);
    if (relookedUnderItsStop(step)) {
        ++m_covered[size_t(station)];
        m_trailNotes.push_back("  the release was refused and nothing ran before it: the opening under the stop of "
                               "step " + std::to_string(step) + " was looked at again, that stop's");
        return;
    }
    ++m_pending[size_t(station)];
    // So it came under the data-lost stop with nothing ahead of it, as an
    // opening with no release sent does (lookedUnderDataLost).
    if (linkUp && !workStopped && m_dataLostStop == step)
        ++m_underDataLost[size_t(station)];
    m_trailNotes.push_back("  the release was refused and nothing ran before it: the opening is owed a "
                           "look by the cycles from then on");
}

// The release was sent before the opening: a word before the opening's
// allowance ran out may rest where the release lets O1 rest, the opening
// left out.
void PlantOracle::releaseSentBeforeOpening(int station)
{
    if (m_openingsJudged.empty())
        return;
    std::vector<int> excused(size_t(layout.stations), 0);
    excused[size_t(station)] = 1;
    m_openingsJudged.back().restBefore = mayRest(excused);
}

// ---- The plant's changes ----

void PlantOracle::restLevelTaken(int output, int level, int words)
{
    // O3 and O4 hold nothing the plant judges: O1 and O2 are read as
    // before. With "i_isNG1OK2" an NG pulses O3 beside O1, read against
    // O3's rest level: a pulse whose words straddle the turnover is not
    // timed.
    if (output >= 2) {
        rest[output] = level;
        m_pulsesExcused = QStringLiteral("the rest level of O%1 turned over").arg(output + 1);
        return;
    }
    LevelTurn turn;
    turn.words = words;
    turn.rest[0] = rest[0];
    turn.rest[1] = rest[1];
    m_levelTurns.push_back(turn);
    rest[output] = level;
    m_judgeWordsFrom = words;
}

// The layout switched between the standard layout and the turntable.
// Leaving the turntable: the right station's openings that nothing
// inspected yet (kept while the left station was stopped) are owed still:
// the standard layout's mould step, the one left, inspects them or names
// them as a stop. The right mould, no mould of the standard layout, is
// closed (by the plant). An opening kept while the left station was
// stopped is named after that stop's release, by a stop of its own; one
// that a start or the links' return named a stop joins the left station's
// stop, when one stands, as the rebuild carries it.
std::string PlantOracle::layoutSwitched(bool toTurntable)
{
    std::string what;
    m_switchStop = -1;
    // docs/api.md, a rebuild of the flow in the semi-automatic layouts: an
    // opening waiting for input 3 "stays owed. The same unit of the
    // rebuilt flow waits for it again, its hold stays, and input 3 starts
    // its inspection as before": the left station's, whichever way the
    // switch goes (semiSwitchWaits lets the plant switch with nothing else
    // owed). The next input 3 is to inspect it (input3).
    // Only where the station's input holds does the plant know the opening
    // waits: one that holds nothing (stationInputOpens) is owed nothing a
    // restart keeps ("the module's first input word ... holds the levels
    // found at the start: no trigger is read from it").
    m_switchKept = layout.semi && m_pending[0] > 0;
    if (m_switchKept) {
        m_waitingThroughSwitch[0] = stationInputOpens();
        what = ", the " + std::to_string(m_pending[0]) +
               " opening(s) of mould 1 kept waiting for their input-3 inspection";
    }
    // The same sentence: "An opening whose hold clear_warn had rested, or
    // that held nothing (input 1 with "i_precut", "i_isNG1OK2",
    // "i_isNG1CutT" or "i_isNG1Pulse_Muti"), is owed nothing more: nothing
    // is named for it" (stationInputOpens).
    if (!toTurntable && layout.semi && m_pending[1] > 0 && !stationInputOpens()) {
        what += ", the right station's " + std::to_string(m_pending[1]) +
                " opening(s) waiting for input 3, holding nothing, owed nothing more";
        m_pending[1] = 0;
    }
    if (!toTurntable && layout.semi && m_pending[1] > 0) {
        // The same sentence: "Where the rebuilt flow has no such unit (the
        // right station's, after a switch to the standard layout), nothing
        // would inspect that mould: it is held as a stop no NG set, named
        // on the mould step of the rebuilt flow (...), released like an NG
        // stop, and the hold of that opening's cycle goes, the stop holding
        // in its place". That step is the standard layout's mould step, the
        // left station's (mouldStep(0)); its releases free the right
        // mould's openings, not the left one's kept waiting beside it.
        const int step = mouldStep(0);
        const int left = m_pending[0];
        m_pending[0] = 0;
        newStop(step);
        m_pending[0] = left;
        m_covered[0] += m_pending[1];
        m_switchStop = step;
        what += ", the right station's " + std::to_string(m_pending[1]) +
                " opening(s) waiting for input 3 a stop named on step " + std::to_string(step);
        m_pending[1] = 0;
    }
    if (!toTurntable) {
        const int owed = m_pending[1] + m_covered[1] + int(m_racing[1].size());
        if (owed > 0 && !m_keptOwed[1] && m_stops.contains(mouldStep(0))) {
            m_covered[0] += owed;
            what = ", the right station's " + std::to_string(owed) + " opening(s) joined the left stop";
        } else if (owed > 0) {
            m_pending[0] += owed;
            what = ", the right station's " + std::to_string(owed) + " opening(s) owed to the mould step";
        }
        m_keptOwed[1] = false;
        m_owedAtLinksReturn[1] = false;
        inputs &= ~kStationInput[1];
        // Switched while work is stopped: the right station's stop is
        // carried to the mould step the rebuild leaves (the left one's), so
        // the start of work brings no stop of the right station back.
        const int right = mouldStep(1);
        if (workStopped && m_stopsAtWorkStop.remove(right)) {
            m_stopsAtWorkStop.insert(mouldStep(0));
            if (m_blindAtWorkStop.remove(right))
                m_blindAtWorkStop.insert(mouldStep(0));
            m_keptAtWorkStop[1] = false;
            what += ", the right station's stop carried to the mould step";
        }
    }
    layout.turntable = toTurntable;
    layout.stations = toTurntable ? 2 : 1;
    m_pulseRules = pulseRules();
    m_pending.resize(size_t(layout.stations), 0);
    m_covered.resize(size_t(layout.stations), 0);
    m_racing.resize(size_t(layout.stations));
    stepsRebuilt();
    return what;
}

// The semi-automatic layouts switch by "i_program_logic" as the others do,
// "s_semi_automatic" staying in force (docs/api.md, "i_program_logic": "0
// standard (product and mould steps), ..., 2 turntable"). What each holds
// and what starts its inspection, per "Per layout, what holds O1":
// "semi-automatic: input 1 holds O1, input 3 starts the inspection whose
// pass takes the hold off"; on the turntable "input 1 holds O1 for the
// left station, input 4 for the right", and "In the semi-automatic
// turntable input 3 inspects one station at a time". So after a switch to
// the turntable input 3 starts the inspection of both stations (each where
// its own input holds it), the right station's untaught until the plant
// teaches it; after a switch back input 3 is the left mould's alone and
// input 4 no mould at all (layoutSwitched, input3, stepsInUse follow the
// layout in force).
// docs/api.md, a rebuild of the flow in the semi-automatic layouts: "an
// opening waiting for input 3 stays owed". The plant switches with such an
// opening, a mould held open or not (layoutSwitched follows it), but waits
// where the oracle cannot place what the rebuild makes of what is owed:
//   - an opening kept for its step rather than waiting for input 3 (one
//     that became a stop, one kept behind a stop or under one, one kept
//     through clear_warn, one that came while cycles may have run): "A
//     kept opening whose step can no longer take it then (a rebuilt flow)
//     holds the machine as a stop on that step", and which openings the
//     flow kept so and which wait for input 3 the plant does not follow;
//   - an opening owed while a link is down, work is stopped, or a
//     clear_warn raced the cycles: what still holds is not known; and a
//     mould open with nothing owed (released by clear_warn or a stop of
//     work): a start of work "names every open mould", which the plant
//     does not follow through a rebuild;
//   - an opening owed where whether the station's input holds changes
//     with the switch: "With "i_precut", the semi-automatic layouts' input
//     1 holds no mould", and so "i_isNG1OK2", "i_isNG1CutT" and
//     "i_isNG1Pulse_Muti", but "On the turntable only 1 acts" (a seed that
//     drew 2 holds on the turntable and not on the standard layout).
QString PlantOracle::semiSwitchWaits() const
{
    if (!layout.semi)
        return QString();
    // A mould open with no opening owed (clear_warn or a stop of work
    // released it, a restart found it): what the rebuilt flow and the start
    // of work inside the change read of it the plant does not place.
    for (int st = 0; st < 2; ++st)
        if ((inputs & mouldBit(st)) != 0 && !(st < layout.stations && m_pending[size_t(st)] > 0))
            return QStringLiteral("mould %1 is open with no opening owed").arg(st + 1);
    bool owed = false;
    for (int st = 0; st < layout.stations; ++st) {
        if (m_covered[size_t(st)] > 0 || !m_racing[size_t(st)].empty() || m_keptOwed[size_t(st)] ||
            m_keptThroughClearWarn[size_t(st)])
            return QStringLiteral("an opening of mould %1 is kept for its step, not waiting for its input-3 "
                                  "inspection")
                .arg(st + 1);
        owed = owed || m_pending[size_t(st)] > 0;
    }
    if (!owed)
        return QString();
    if (!m_stops.isEmpty() || !m_restedStops.isEmpty() || m_dataLostStop >= 0)
        return QStringLiteral("an opening came under a stop: kept for its step, not waiting for its input-3 "
                              "inspection");
    if (!linkUp || workStopped || m_restUnsure || !m_settled)
        return QStringLiteral("an opening waits for its input-3 inspection while a link is down, work is "
                              "stopped or a release of everything raced the cycles");
    PlantOracle other(*this);
    other.layout.turntable = !layout.turntable;
    if (other.stationInputOpens() != stationInputOpens())
        return QStringLiteral("an opening waits for its input-3 inspection, and whether its station's input holds "
                              "changes with the layout (\"i_isNG1Pulse_Muti\")");
    return QString();
}

// The user flow's layout switches between the user flow and the standard
// layout (docs/api.md, "i_program_logic": "0 standard (product and mould
// steps), ..., -1 the user flow of ./workspace/userflow.json"). The flow
// stored is the standard layout as get_userflow 0 gives it, which "runs the
// steps in use that it shows (the standard layout without product
// detection: the mould step, started by input 1, which drives output 1
// active)": the steps in use stay the same, and so does what opens the
// mould. What holds O1 and what takes it off is the layout's in force, per
// "Per layout, what holds O1": under "standard ("i_program_logic" 0): the
// mould step's start (input 1) holds O1 until that cycle's pass", an NG is
// a stop released by noactionmold and the others; under "a user flow": "an
// OK verdict rests nothing ... What holds is released only by the operator:
// /dide/action/clear_warn rests the held outputs, and setstatus "stop" ends
// detection" (m_flowHold, lastingHold).
// A user flow's hold standing at the switch stays: "Every other request
// that asks a held output to rest (..., a rebuild of the flow, ...) gets it
// active instead", and "Nothing else moves the hold output to rest: not a
// parameter change, ...". Under the standard layout that hold is no
// opening's: whether a pass of the rebuilt mould step takes it off ("the
// holds of that cycle and of the cycles of its own group before it") the
// plant does not tell, so it lasts by its rule until clear_warn or
// setstatus "stop" (m_flowHold), not judged while it may stand.
// "A rebuild with other enabled units (..., another "i_program_logic") ...
// drops" a re-sample waiting for its sample (stepsRebuilt).
std::string PlantOracle::userFlowSwitched(bool toUserFlow)
{
    layout.userFlow = toUserFlow;
    stepsRebuilt();
    if (!toUserFlow && m_flowHold)
        return ", the user flow's hold stays held (a rebuild rests no hold) until clear_warn or setstatus \"stop\"";
    return std::string();
}

// What an opening owes across the rebuild of a switch the plant places
// only where nothing is owed: the user flow names no NG stop and keeps an
// opening's hold past its verdict, the standard layout holds an opening
// until its pass; an opening owed, kept or racing at the switch, or a stop
// standing (kept on its step by the rebuild, "each on its own step", but
// released under the user flow by a pass that rests nothing), is owed
// differently by the two. So the plant switches with the link up, work
// running, nothing owed, kept or racing, and no stop standing or rested by
// clear_warn; with the mould closed, or open where its opening owes
// nothing: a rebuild is none of the moments that name an open mould as a
// stop ("a start, the links back, a start of work, a cycle a change
// interrupted, ..."), and the layouts read the mould on the same input
// ("How the mould is read": input 1 for the standard layout, the file's IO
// start conditions for a user flow stored from it).
QString PlantOracle::userFlowSwitchWaits(bool asItStands) const
{
    if (!linkUp || workStopped)
        return QStringLiteral("the link is lost or work stopped");
    if ((inputs & mouldBit(0)) != 0 && !asItStands)
        return QStringLiteral("mould 1 is open");
    if (m_pending[0] + m_covered[0] > 0 || !m_racing[0].empty() || m_keptOwed[0] || m_openedWhileDown[0] > 0)
        return QStringLiteral("an opening of mould 1 is owed its look");
    if (!m_stops.isEmpty() || !m_restedStops.isEmpty() || m_dataLostStop >= 0)
        return QStringLiteral("a stop stands");
    if (m_workHold || m_restUnsure)
        return QStringLiteral("what holds after a stop of work or a release of everything is not known");
    return QString();
}

void PlantOracle::regionsGiven(int step)
{
    m_noRegions.remove(step);
    m_taught.insert(step);
    // Taken over the master: it shows the scene where they look.
    m_masterMayShowNothing.remove(step);
}

// docs/api.md, setallparams: "A step left with no region that inspects (an
// empty array, or only location or ignore regions ...) inspects nothing";
// and, a step that inspects nothing: a cycle that ran no spot or flaw
// region "inspected nothing, and is never named or counted as an
// inspected OK": its openings are owed still, until a release.
void PlantOracle::regionsRemoved(int step)
{
    // Its templates stay: a rebuild finds it taught once its regions are
    // back.
    m_noRegions.insert(step);
}

// docs/api.md, system_initialize: "Factory reset: replaces PARAM.db with
// the factory copy `./paraGroup/default/PARAM.db`, removes the step folders
// (`./cammer*`) and the alarm images, then syncs and reboots". The plant
// gives it on a settled plant, and starts the program again at once.
QString PlantOracle::factoryReset(const QJsonObject& params, const QJsonArray& rois, const QJsonObject& run, int kept)
{
    // docs/api.md, the hold latch: "Nothing else moves the hold output to
    // rest: not a parameter change, a re-read, a project switch, a factory
    // reset, ...": no opening owed and no stop standing is released by it.
    // With "i_isNG1OK2" nothing is owed ("No stop at all (flow): every
    // output rests at the trigger").
    const bool owed =
        !layout.config.ngPulses && (!mayRest() || !m_stops.isEmpty() || !m_restedStops.isEmpty());
    // docs/api.md, the process parameters: ""Factory" is what a camera
    // answers from a fresh data root (no PARAM.db)": the rest levels (all
    // 0), the standard layout without the product step or the
    // semi-automatic start, no stop of work holding the mould, no debounce,
    // the templates pictures of good parts, stops that hold.
    struct Factory {
        const char* key;
        double value;
    };
    static const Factory kFactory[] = {
        {"i_output1_init_status", 0}, {"i_output2_init_status", 0}, {"i_output3_init_status", 0},
        {"i_output4_init_status", 0}, {"i_program_logic", 0},       {"i_program_logic_custom", 0},
        {"i_shakeerase_time", 0},     {"i_backup_input_sub", 0},    {"i_precut", 0},
    };
    static const char* const kFactoryOff[] = {"s_action_productdetect", "s_semi_automatic", "i_isCloseAllow",
                                              "h_use_ngtemp",           "i_isNG1OK2",       "i_isNG1CutT",
                                              "i_ng_trig2redetect",     "s_sport_correction", "i_isAllSafeDoor",
                                              "i_input3NoCheck"};
    QStringList notFactory;
    for (const Factory& f : kFactory)
        if (params.value(QLatin1String(f.key)).toDouble(-1) != f.value)
            notFactory << QStringLiteral("\"%1\" %2").arg(QLatin1String(f.key)).arg(params.value(QLatin1String(f.key)).toDouble(-1));
    for (const char* key : kFactoryOff)
        if (params.value(QLatin1String(key)).toBool(true))
            notFactory << QStringLiteral("\"%1\" not false").arg(QLatin1String(key));
    if (!notFactory.isEmpty())
        return QStringLiteral("after system_initialize the camera started again on parameters that are not the "
                              "factory's: ") + notFactory.join(QStringLiteral(", "));
    // docs/api.md, teaching a camera: a fresh camera has "no PARAM.db (the
    // camera makes it from the factory set at its start), no template and
    // no region": the factory copy holds no region.
    if (!rois.isEmpty())
        return QStringLiteral("after system_initialize the camera started again with %1 region(s): the factory "
                              "copy of PARAM.db holds none")
            .arg(rois.size());
    // The factory camera runs the standard layout, in the group it was in
    // (the group is the camera's configuration, not PARAM.db).
    LayoutInfo factory = kLayouts[0];
    factory.group = layout.group;
    factory.subReplyMs = layout.subReplyMs;
    freshCamera(factory);
    for (int output = 0; output < 4; ++output)
        rest[output] = 0;
    closeAllow = false;
    tempCount = params.value(QStringLiteral("h_temp_count")).toInt(10);
    // docs/api.md, system_initialize: "removes the step folders
    // (`./cammer*`)": no step keeps a template; and the regions are gone
    // (above). The stand-in template: "A step whose only template is the
    // stand-in is untaught: ... it inspects nothing", and a step without a
    // spot or flaw region "inspected nothing, and is never named or counted
    // as an inspected OK": every opening holds until the plant teaches the
    // camera again, or the operator lets it pass.
    for (int step : stepsInUse()) {
        m_noRegions.insert(step);
        m_noSample.insert(step);
    }
    m_trailNotes.push_back("  the camera started again as a factory camera: the standard layout, every rest level "
                           "0, no region, no template");
    // docs/api.md, the start: the camera "rests them when the mould is
    // closed, no stop holds, no cycle is in flight and (at a start ...) the
    // IO module did not hold the machine ...; otherwise it holds as a stop",
    // and the module "keeps the word it was last sent": output 1 at the
    // factory's active level (high, its rest level 0) is a machine held. An
    // opening owed before the reset is owed still: its stop holds until
    // the operator lets it pass, as the factory camera inspects nothing.
    const bool moduleHeld = (kept & 1) != 0;
    const bool mouldOpen = (inputs & mouldBit(0)) != 0;
    if (owed || moduleHeld || mouldOpen) {
        m_pending[0] = 1;
        newStop(mouldStep(0));
        m_trailNotes.push_back(std::string("  its start holds the machine as a stop of step 1: ") +
                               (owed ? "an opening was owed or a stop stood at the reset"
                                : moduleHeld ? "the module kept output 1 active"
                                             : "mould 1 is open"));
    }
    takeVerdictsOfTheStart(run);
    return QString();
}

void PlantOracle::freshCamera(const LayoutInfo& l)
{
    PlantOracle fresh(l);
    fresh.inputs = inputs;
    fresh.linkUp = linkUp;
    fresh.partIn = partIn;
    fresh.covered = covered;
    fresh.allowanceMs = allowanceMs;
    fresh.pulseAllowanceMs = pulseAllowanceMs;
    fresh.subLossesPending = subLossesPending;
    fresh.subAnswersLost = subAnswersLost;
    fresh.m_trailNotes = m_trailNotes;
    fresh.m_reachedAHold = m_reachedAHold;
    fresh.m_openingsMade = m_openingsMade;
    fresh.m_cornerLit = m_cornerLit;
    *this = fresh;
}

bool PlantOracle::sampleMissing() const
{
    for (int step : stepsInUse())
        if (m_noSample.contains(step) || m_masterMayShowNothing.contains(step))
            return true;
    return false;
}

// A sample of `step` was stored (`surely`; else it may have been). Taken
// while the step had no spot or flaw region and the sensor lit only its
// corner, it may be that corner alone (seesNothing): docs/api.md,
// setallparams "refuses, with code 1 naming "rois", the step and its
// master, a set that changes a taught step's regions so that its spot and
// flaw regions look where the step's master template ("template00.bmp")
// shows nothing". A sample stored at another time shows the scene.
void PlantOracle::cornerMayBeSampled(int step, bool surely)
{
    if (m_cornerSinceSettled && m_noRegions.contains(step)) {
        m_masterMayShowNothing.insert(step);
        m_trailNotes.push_back("  the sample of step " + std::to_string(step) +
                               " may show only the lit corner: its spot and flaw regions may be refused until it "
                               "is sampled again");
    } else if (surely) {
        m_masterMayShowNothing.remove(step);
    }
}

bool PlantOracle::regionsRefusedForTheMaster(int step, const QJsonObject& answer) const
{
    const QString msg = answer.value("msg").toString();
    return answer.value("code").toInt(-1) == 1 && m_masterMayShowNothing.contains(step) &&
           msg.contains(QLatin1String("\"rois\"")) && msg.contains(QLatin1String("master template")) &&
           msg.contains(QLatin1String("shows nothing"));
}

// forcerestore answered: its pass without a check runs on the stopped
// step where an operator release would (the run state `before` names
// it), and it clears the data-lost flag, whatever its cycle does.
void PlantOracle::forceRestoreAnswered(const QJsonObject& before)
{
    m_noCheckAsked = true;
    m_forceReleased = -1;
    // docs/api.md, forcerestore: it "runs a no-check cycle on the unit whose
    // NG stop holds the machine" where an operator release would. The
    // stop's state 3 may not show yet: "A cycle's verdict stays on show for
    // 3 s after its cycle" (2 detected, 6 sampled) while the stop holds; only
    // a cycle shown running (1 detecting, 5 sampling) is not released.
    const int state = before.value("state").toInt();
    if (linkUp && !workStopped && before.value("sys_stop").toBool(false) && state != 1 && state != 5)
        m_forceStop = before.value("cur_detect").toInt(-1);
    // Its no-check cycle is a cycle of the user flow, whose OK rests
    // nothing: what held O1 before it (the stop of work's hold that the
    // start kept) lasts, as after any of its cycles (lastingHold).
    if (m_forceStop >= 0)
        m_flowHold = m_flowHold || layout.userFlow;
    if (m_dataLostStop >= 0)
        m_trailNotes.push_back("  forcerestore clears the data-lost stop of step " + std::to_string(m_dataLostStop));
    m_dataLostStop = -1;
    std::fill(m_underDataLost.begin(), m_underDataLost.end(), 0);
}

// The sensor's cover put on or taken off. A picture taken since the plant
// last settled may show the scene until it settles again covered.
void PlantOracle::coverChanged(bool on, bool corner)
{
    covered = on;
    m_cornerLit = on && corner;
    m_cornerSinceSettled = m_cornerSinceSettled || m_cornerLit;
    if (!on)
        m_sceneSinceSettled = true;
}

// docs/api.md, what a template must show: "Where it is measured: the area
// that the step's spot and flaw regions cover together (...). While the
// step has no spot or flaw region, the whole frame." The lit corner shows
// nothing where spot and flaw regions look, but over the whole frame it
// shows part of the scene: a step without such regions (none, or only
// its location regions) may see it.
bool PlantOracle::seesNothing(int step) const
{
    if (!coveredThroughout())
        return false;
    return !(m_cornerSinceSettled && m_noRegions.contains(step));
}

// ---- Judging ----

// The pulses of a verdict, each output's once, beside the sentence of
// docs/api.md it comes from. An output a mode judges and no rule names
// (outputsJudged) is never active in a window that is read.
std::vector<PlantOracle::PulseRule> PlantOracle::pulseRules() const
{
    const PlantConfig& c = layout.config;
    std::vector<PulseRule> rules;
    if (c.ngPulses) {
        // docs/api.md, "i_isNG1OK2": "an NG pulses O1 and O3 for
        // "i_thimble_pulse" s" (O3, the alarm, is not timed here).
        rules.push_back({0, true, c.thimblePulseMs, false, "with \"i_isNG1OK2\" an NG pulses O1"});
        // docs/api.md, "i_isNG1OK2": "an OK pulses O2 for
        // "i_closemold_pulse" s".
        rules.push_back({1, false, c.closemoldPulseMs, false, "with \"i_isNG1OK2\" an OK pulses O2"});
    }
    // docs/api.md, "i_isNG1Pulse_Muti": "Mould NG without a stop (flow): 1
    // an O1 pulse of "i_closemold_pulse" s, 2 O1 and O3 pulses". An OK
    // drives neither: O1 "is not held at the trigger", and the mould's OK
    // rests it.
    if (mouldNgPulse() == 1 || mouldNgPulse() == 2)
        rules.push_back({0, true, c.closemoldPulseMs, true,
                         "with \"i_isNG1Pulse_Muti\" 1 or 2 a mould NG pulses O1, and nothing else does"});
    if (mouldNgPulse() == 2)
        rules.push_back({2, true, c.closemoldPulseMs, true,
                         "with \"i_isNG1Pulse_Muti\" 2 a mould NG pulses O3, and nothing else does"});
    return rules;
}

const PlantOracle::PulseRule* PlantOracle::pulseRule(int output) const
{
    for (const PulseRule& r : m_pulseRules)
        if (r.output == output)
            return &r;
    return nullptr;
}

// The outputs checkPulses reads: O1 and O2 with "i_isNG1OK2"; O1 and O3
// with "i_isNG1Pulse_Muti", where no stop holds but what the run state
// names (O2 stays the product step's hold: checkProductHold). With 3 O3
// alone: docs/api.md, "another value other than 0 pulses nothing", so no
// verdict drives O3; its O1 is a hold (checkHold, checkRest, checkNamed).
std::vector<int> PlantOracle::outputsJudged() const
{
    if (layout.config.ngPulses)
        return {0, 1};
    if (ngHoldsO1())
        return {2};
    if (mouldNgPulse() != 0)
        return {0, 2};
    return {};
}

// With "i_isNG1OK2" (docs/api.md: "No stop at all (flow): every output
// rests at the trigger ... The machine is never held: the operator's
// actions have nothing to release"; a kept opening: "Where O1 is not the
// step's hold it holds nothing ...: with "i_isNG1OK2" and
// "i_isNG1Pulse_Muti" O1 is the NG signal and the machine is never
// held") and with "i_isNG1Pulse_Muti", judged from the words the module
// was sent since the plant last settled and the outputs now:
//   - once the plant has settled, O1 (and with "i_isNG1OK2" O2) is at
//     rest, but where the run state names a stop (a step that inspects
//     nothing, docs/api.md: "it ends as a named stop on that step ... O1
//     held") or work is stopped;
//   - each run of an output active lasts at most its rule's pulse
//     (pulseLimitMs); an output judged that no rule names is never
//     active;
//   - where the application was pushed an NG (an OK verdict), the output
//     its rule pulses on it was active at some word; where a rule says
//     nothing else pulses it, it was not active without such a verdict.
//     Words sent before a rest level turned over are read with the levels
//     then in force: a pulse begun among them, ended there or by the
//     turnover, is a verdict's pulse as well (that verdict's push may come
//     before the turnover or after it).
// Not read over a window in which a stop was shown, the link was lost,
// work was stopped or the program started again: what held the machine
// then is no pulse of a verdict.
QString PlantOracle::checkPulses(const QStringList& sent, int wordsBefore, int outputs, const QJsonObject& run) const
{
    if (!linkUp || workStopped)
        return QString();
    const std::vector<int> judged = outputsJudged();
    const int state = run.value("state").toInt(0);
    const bool stopNamed = run.value("sys_stop").toBool(false);
    if (!stopNamed && state != 1 && state != 5)
        for (const int output : judged)
            if (output < 2 && outputActive(outputs, output))
                return QStringLiteral("O%1 is active (the module's outputs %2) once the plant has settled, with no "
                                      "stop named (state %3): %4, never a hold%5")
                    .arg(output + 1)
                    .arg(testsupport::outputWord(outputs))
                    .arg(state)
                    .arg(pulseRule(output) ? QString::fromUtf8(pulseRule(output)->what)
                                           : QStringLiteral("no verdict holds it"))
                    .arg(m_pulsesExcused.isEmpty() ? QString() : " (since the plant last settled " + m_pulsesExcused + ")");
    if (!m_pulsesExcused.isEmpty() || stopNamed)
        return QString();
    const QStringList words = sent.mid(wordsBefore);
    bool seenActive[3] = {false, false, false};
    bool begunHere[3] = {false, false, false};
    const auto activeAt = [](const QString& word, int output, int level) {
        return (word.mid(output, 1) == QLatin1String("1")) != (level != 0);
    };
    int turnFrom = m_wordsJudged;
    for (const LevelTurn& turn : m_levelTurns) {
        for (const int output : judged) {
            if (output > 1) {
                // O3 is read at its rest level of now: a turn of it
                // leaves the window unread.
                bool restBefore = turnFrom <= 0 || !activeIn(sent.value(turnFrom - 1), output);
                for (int at = turnFrom; at < qMin(turn.words, int(sent.size())); ++at) {
                    const bool active = activeIn(sent[at], output);
                    seenActive[output] = seenActive[output] || active;
                    begunHere[output] = begunHere[output] || (active && restBefore);
                    restBefore = !active;
                }
                continue;
            }
            bool restBefore = turnFrom <= 0 || !activeAt(sent.value(turnFrom - 1), output, turn.rest[output]);
            bool inRun = false;
            for (int at = turnFrom; at < qMin(turn.words, int(sent.size())); ++at) {
                const bool active = activeAt(sent[at], output, turn.rest[output]);
                if (active && restBefore)
                    inRun = true;
                else if (!active && inRun)
                    seenActive[output] = true;
                restBefore = !active;
            }
            // A pulse under way when its output's rest level turned over
            // ends with the turnover: the level it was sent at is the rest
            // level from then on.
            if (inRun && !restBefore)
                seenActive[output] = true;
        }
        turnFrom = qMax(turnFrom, turn.words);
    }
    // docs/api.md, "i_isNG1OK2": "The product step's release runs on into
    // the mould step as in the other modes, O1 held until that step's
    // verdict: its OK, which pulses O2, takes that hold off ..., its NG
    // pulse ends it." Where the product step's stop was released in this
    // window, a run of O1 begun without O3 is that hold, no pulse: the
    // pulse in it is timed from the word that made O3 active beside it.
    const bool periodHeld = layout.config.ngPulses && layout.product && m_productReleased;
    for (const int output : judged) {
        // A run measured begins in the window, from a word at rest: one
        // active before (a stop's hold, released in this window) is not a
        // pulse of this window's verdicts.
        bool restBefore = wordsBefore <= 0 || !activeIn(sent.value(wordsBefore - 1), output);
        qint64 from = -1;
        bool heldForThePeriod = false;
        for (int i = 0; i < words.size(); ++i) {
            const int at = wordsBefore + i;
            const qint64 t = at < wordTimesNs.size() ? wordTimesNs[at] : -1;
            const bool active = activeIn(words[i], output);
            // An NG pulses O3 beside O1.
            const bool ngSignal = activeIn(words[i], 2);
            seenActive[output] = seenActive[output] || active;
            if (active && from < 0 && restBefore) {
                if (output == 0 && periodHeld && !ngSignal) {
                    heldForThePeriod = true;
                } else {
                    from = t;
                    begunHere[output] = true;
                }
            } else if (active && heldForThePeriod && from < 0 && ngSignal) {
                // The mould step's NG: its pulse ends the hold.
                from = t;
                begunHere[output] = true;
            }
            restBefore = !active;
            if (!active)
                heldForThePeriod = false;
            if (active || from < 0)
                continue;
            const qint64 ms = t >= 0 ? (t - from) / 1000000 : 0;
            // A stop named in this window (a start of work that found the
            // mould open, say) made O1 and O3 active as its hold ("A stop
            // the camera names still holds O1 and O3"), and its release
            // rested them: a run as long as the stop stood, no pulse.
            if (pulseRule(output) && ms > pulseLimitMs(output) && !m_stopNamedInWindow)
                return QStringLiteral("O%1 stayed active %2 ms (word %3 rests it; words since the plant last settled: "
                                      "%4): %5, a pulse of %6 ms (%7 ms with the allowance for the camera and the "
                                      "module's datagrams)")
                    .arg(output + 1)
                    .arg(ms)
                    .arg(words[i], words.join(' '))
                    .arg(QString::fromUtf8(pulseRule(output)->what))
                    .arg(pulseRule(output)->ms)
                    .arg(pulseLimitMs(output));
            from = -1;
        }
    }
    // The words read before a turnover, for the messages.
    const QString turned = m_levelTurns.empty()
                               ? QString()
                               : QStringLiteral("; before the rest levels turned over: ") +
                                     sent.mid(m_wordsJudged, qMax(0, turnFrom - m_wordsJudged)).join(' ');
    for (const int output : judged) {
        const PulseRule* rule = pulseRule(output);
        if (!rule) {
            if (begunHere[output])
                return QStringLiteral("O%1 was made active (words since the plant last settled: %2%3): in this "
                                      "mode no verdict drives it")
                    .arg(output + 1)
                    .arg(words.join(' '), turned);
            continue;
        }
        // A rule that no other verdict drives counts every mould NG told.
        const int verdicts = !rule->onNg ? m_okVerdicts : rule->only ? m_mouldNgTold : m_ngPushes;
        if (verdicts > 0 && !seenActive[output])
            return QStringLiteral("%1 %2 verdict(s) were taken and O%3 was never active (words since the plant last "
                                  "settled: %4%5): %6")
                .arg(verdicts)
                .arg(rule->onNg ? QStringLiteral("NG") : QStringLiteral("OK"))
                .arg(output + 1)
                .arg(words.join(' '), turned)
                .arg(QString::fromUtf8(rule->what));
        // docs/api.md: a stop "holds the machine with the alarm (O1 and
        // O3) and names the stop's releases" ("A stop the camera names still
        // holds O1 and O3" where O1 is the NG signal): a stop named in this
        // window (a start of work that found the mould open, say) made them
        // active as its hold, no pulse.
        if (rule->only && verdicts == 0 && begunHere[output] && !m_stopNamedInWindow)
            return QStringLiteral("O%1 was made active with no %2 verdict taken (words since the plant last settled: "
                                  "%3%4): %5")
                .arg(output + 1)
                .arg(rule->onNg ? QStringLiteral("NG") : QStringLiteral("OK"))
                .arg(words.join(' '), turned)
                .arg(QString::fromUtf8(rule->what));
    }
    return QString();
}

// docs/api.md, "i_isNG1OK2": "The flow never holds the machine: no NG
// stop, and an NG is a pulse. A stop the camera names still holds O1 and
// O3", and a rebuild of the flow (the mode turned over among them) "keeps
// every stop, each on its own step". So on a settled plant with the link
// up and work running, a stop that stood as the pulses were turned on and
// was not released since (nor rested by clear_warn) keeps O1 active at the
// module, whatever the pulses did meanwhile (`outputs` as read, a run
// begun lately included: a stop's hold is no pulse). Only those: a push
// during an NG pulse may show "sys_stop" true while the log files name no
// stop, so a stop shown under the pulses is not one the plant holds the
// outputs to.
QString PlantOracle::checkStopsHoldUnderPulses(int outputs) const
{
    const QSet<int> kept = m_stopsIntoPulses & m_stops;
    if (!m_settled || !linkUp || workStopped || m_restUnsure || m_stopsRested || kept.isEmpty() ||
        outputActive(outputs, 0))
        return QString();
    QStringList stops;
    for (int step : kept)
        stops << QString::number(step);
    std::sort(stops.begin(), stops.end());
    return QStringLiteral("O1 is at rest (the module's outputs %1) while the stop of step(s) %2 stands unreleased: with "
                          "\"i_isNG1OK2\" a stop the camera names still holds O1, and the stops standing as it was turned on "
                          "were kept through the rebuild")
        .arg(testsupport::outputWord(outputs), stops.join(", "));
}

// A run of an output active is timed from the word that made it active
// to the word that rested it, by when each came to the module (the
// simulator keeps the kernel's stamp of each datagram, not when the
// plant's thread read it). Both words take the same way from the camera;
// what parts them beyond the pulse is the camera's own lateness in ending
// it: the pulse's timer runs on its main thread and the word leaves from
// its IO thread, and on a loaded machine each may wait its turn. So the
// run may outlast its rule's pulse by pulseAllowanceMs (a round trip of
// the module's datagrams and the time the plant gives the camera to take
// an input edge), no more.
qint64 PlantOracle::pulseLimitMs(int output) const
{
    const PulseRule* rule = pulseRule(output);
    return (rule ? rule->ms : 0) + pulseAllowanceMs;
}

// A verdict's push comes as its pulse begins: an output whose run of
// active words began no longer than pulseLimitMs before the outputs were
// read may be that pulse, still under way, and is read at rest for that
// moment; the run's length is judged once a word rests it.
bool PlantOracle::pulseUnderWay(const QStringList& sent, int output) const
{
    int i = sent.size() - 1;
    if (!pulseRule(output) || output > 1 || i < 0 || !activeIn(sent[i], output) || judgedAtNs < 0)
        return false;
    while (i > 0 && activeIn(sent[i - 1], output))
        --i;
    // (A word that came after the times were read began just now.)
    const qint64 began = i < wordTimesNs.size() ? wordTimesNs[i] : judgedAtNs;
    return (judgedAtNs - began) / 1000000 <= pulseLimitMs(output);
}

QString PlantOracle::judge(const QStringList& words, int outputs, const QJsonObject& run)
{
    // An output read as a pulse under way: at rest for the pulses'
    // checks. A hold is judged on the outputs as they are (a stop's hold
    // placed just now is no pulse).
    const int held = outputs;
    for (const int output : {0, 1})
        if (outputActive(outputs, output) && pulseUnderWay(words, output))
            outputs ^= 1 << output;
    // Words sent before a rest level turned over are not read with it.
    const int judged = qMax(m_wordsJudged, m_judgeWordsFrom);
    QString broken = checkHold(words, judged, held, run);
    if (broken.isEmpty() && layout.config.ngPulses)
        broken = checkStopsHoldUnderPulses(held);
    if (broken.isEmpty() && !layout.config.ngPulses)
        broken = checkProductHold(words, judged, m_productStopBefore, outputs);
    if (broken.isEmpty() && !outputsJudged().empty())
        broken = checkPulses(words, judged, outputs, run);
    return broken.isEmpty() ? checkNamed(outputs, run) : broken;
}

// docs/api.md, "A stop that holds the machine ... until one of its
// release_actions" and "Every held output is named": once every opening
// the plant made was inspected by a pass its scene allows or released,
// and no stop stands in the plant's model, nothing may hold O1 but a hold
// that lasts by its rule. On a settled plant with the link up and work
// running, O1 then rests (the plant gives it 3 s). Where a release of
// everything (clear_warn, setstatus "stop") raced the cycles, the plant
// cannot tell what still holds, and does not judge this.
bool PlantOracle::restDue(const QJsonObject& run)
{
    if (!m_settled || !linkUp || workStopped || m_restUnsure || !mayRest())
        return false;
    // A stop clear_warn rested, shown still: the next opening sets its
    // hold again, and so may what asks the outputs to rest since (a
    // rebuild of the flow, a start of work: a held output asked to rest
    // is got active instead) or a cycle the plant set going since (an
    // NG, the data-lost stop); the plant cannot tell which did.
    if (m_stopsRested && run.value("sys_stop").toBool(false))
        return false;
    const QString lasting = lastingHold();
    if (!lasting.isEmpty()) {
        m_trailNotes.push_back("  nothing owed, O1 may stay held: " + lasting.toStdString());
        return false;
    }
    return true;
}

QString PlantOracle::checkRest(int outputs, const QJsonObject& run)
{
    if (!outputActive(outputs, 0) || !restDue(run))
        return QString();
    return QStringLiteral("O1 is held (the module's outputs %1) 3 s after the plant settled while nothing is owed: "
                          "every opening inspected or released, no stop in the plant's model (%2); the run state: "
                          "state %3, \"sys_stop\" %4, \"io_latched\" %5, \"hold_released_by\" \"%6\", "
                          "\"warn_msg\" \"%7\"")
        .arg(testsupport::outputWord(outputs), whyFree(), QString::number(run.value("state").toInt(-9)),
             run.value("sys_stop").toBool(false) ? QStringLiteral("true") : QStringLiteral("false"),
             QString::fromUtf8(QJsonDocument(run.value("io_latched").toArray()).toJson(QJsonDocument::Compact)),
             run.value("hold_released_by").toString(), run.value("warn_msg").toString());
}

// A hold that stays with nothing owed, by its rule; empty for none.
// docs/api.md: a user flow's hold is "kept after its verdict by its flow
// (released by an inspected pass of its station, clear_warn or setstatus
// "stop")": a user flow has no after-detect parts, so its OK verdict rests
// nothing the plant can count on. Through a switch to the standard layout
// too: "a rebuild of the flow" gets a held output "active instead"
// (userFlowSwitched).
QString PlantOracle::lastingHold() const
{
    for (int st = 0; st < layout.stations; ++st)
        if (m_waitingAtLinksReturn[size_t(st)])
            return QStringLiteral("mould %1's opening waited for input 3 when the links came back: the stop they "
                                  "named is not the one it became, and its hold may last until input 3 has it "
                                  "inspected")
                .arg(st + 1);
    if (m_flowHold)
        return QStringLiteral("a user flow's cycle ran: what holds after its verdict lasts until clear_warn or "
                              "setstatus \"stop\"%1")
            .arg(layout.userFlow ? QString() : QStringLiteral(", through the switch to the standard layout"));
    for (int st = 0; st < layout.stations; ++st)
        if (m_keptThroughClearWarn[size_t(st)])
            return QStringLiteral("the opening kept for mould %1 outlasted clear_warn: offered to its step, it holds "
                                  "as input 1's hold until its input-3 inspection passes")
                .arg(st + 1);
    return QString();
}

// What the plant's model says of the moulds, for a message.
QString PlantOracle::whyFree() const
{
    return QStringLiteral("the link up, work running%1%2, the last release seen \"%3\"")
        .arg(m_stopsRested ? QStringLiteral(", the stops rested by clear_warn") : QString())
        .arg(closeAllow ? QStringLiteral(", \"i_isCloseAllow\" on") : QString())
        .arg(m_lastReleasedBy);
}

}  // namespace plant
