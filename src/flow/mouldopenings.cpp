#include "flow/mouldopenings.h"

#include "flow/flowbox_group.h"
#include "flow/flowgroup_standard.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_cond_io_chgoper.h"
#include "flow/flowpart_cond_preresult.h"
#include "flow/flowunit_base.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/product_manager.h"
#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/frameio.h"
#include "io/outputlatch.h"

#include <QDebug>
#include <QStringList>

bool MouldOpenings::holdsTheMachine(const FlowPart_Condition& condition)
{
    return condition.drivesActive(kOutputHold) || condition.drivesActive(kOutputHold + 1);
}

bool MouldOpenings::isOpeningCondition(const FlowPart_Base* part)
{
    auto* io_cond = qobject_cast<const FlowPart_Cond_IO*>(part);
    return io_cond && !qobject_cast<const FlowPart_Cond_IO_ChgOper*>(part)
           && !qobject_cast<const FlowPart_Cond_PreResult*>(part) && io_cond->get_enable()
           && (io_cond->get_cond_flag(1) || holdsTheMachine(*io_cond));
}

QString MouldOpenings::levelsText(const QList<IO_IndexLevel>& levels)
{
    QStringList out;
    for (const IO_IndexLevel& l : levels)
        out << QStringLiteral("input %1 %2").arg(l.index + 1).arg(l.level == ElectricLevel_High ? "high" : "low");
    return out.join(QStringLiteral(", "));
}

QString MouldOpenings::passportText(const FlowUnit_Passport& p)
{
    const QString levels = levelsText(p.condition.cond_trig_levels);
    return QStringLiteral("%1 %2%3").arg(p.uuid, Condition_Type_2_Str(p.condition.cond_type),
                                         levels.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(levels));
}

void MouldOpenings::claimEdgeLocks(FlowUnit_Passport& passport, const QMap<int, ElectricLevel>& levels)
{
    // The openings the IO frame locked at their edge for these levels: each
    // station's lock goes with the passport, to become its cycle's hold or
    // its kept opening's, or to be taken off by name. A second edge of the
    // same station read in this one trigger is that opening (the cycle
    // this trigger starts begins after both).
    QList<quint64> merged;
    if (FrameIO* io = manager.frame_io.data()) {
        for (const FrameIO::EdgeOpening& e : io->takeEdgeOpenings(levels)) {
            if (passport.opening_tokens.contains(e.station)) {
                merged << e.token;
                continue;
            }
            passport.opening_tokens.insert(e.station, e.token);
        }
    }
    for (quint64 token : qAsConst(merged))
        takeOffEdgeLock(token, passport, QStringLiteral("its station's opening of the same trigger stands for it"));
}

MouldOpenings::OpeningTaker MouldOpenings::openingTaker(const FlowUnit_Passport& passport, bool now, int exceptAbs,
                                                        int onlyAbs) const
{
    OpeningTaker taker;
    if (passport.condition.cond_type != CondType_IOTrig)
        return taker;
    manager.forEachEnabledDetect([&](FlowGroup_Standard* group, FlowUnit_Base* u, int abs) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (taker.unitAbs >= 0 || !unit || abs == exceptAbs || (onlyAbs >= 0 && abs != onlyAbs))
            return;
        // Asked as the group asks it (FlowUnit_Standard_Detect::chkPassport),
        // which changes nothing.
        FlowUnit_Passport offer = passport;
        offer.set_group_state(group->get_fgs_state());
        FlowProc_State proc;
        proc.proc_group_index = manager.current_group;
        proc.proc_runstate = now ? manager.run_state : int(FlowRunState_Detect);
        proc.proc_running_node = -1;
        offer.set_product_state(proc);
        OpeningTaker found;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Cond_IO*>(part);
            if (!cond || !isOpeningCondition(part))
                continue;
            if (now && !cond->get_cond_flag(0) && !cond->get_runnode_override()
                && group->get_fgs_state().fgs_runnode < unit->get_detect_index())
                continue;
            if (!cond->chkCondSet(offer))
                continue;
            for (const IO_IndexLevel& l : passport.condition.cond_trig_levels) {
                if (!cond->get_trigger_list().contains(l))
                    continue;
                if (!found.levels.contains(l))
                    found.levels.append(l);
                found.inspects = found.inspects || cond->get_cond_flag(1);
            }
        }
        if (found.levels.isEmpty())
            return;
        taker = found;
        taker.unitAbs = abs;
        taker.groupPos = manager.groups.indexOf(group);
    });
    // Kept in the passport's order of inputs.
    QList<IO_IndexLevel> ordered;
    for (const IO_IndexLevel& l : passport.condition.cond_trig_levels) {
        if (taker.levels.contains(l))
            ordered.append(l);
    }
    taker.levels = ordered;
    return taker;
}

MouldOpenings::KeptOpening MouldOpenings::viewOf(const FrameIO::KeptOpening& record)
{
    KeptOpening kept;
    kept.passport = record.note.value<FlowUnit_Passport>();
    kept.unitAbs = record.unit;
    kept.behindAbs = record.behind;
    return kept;
}

QList<MouldOpenings::KeptOpening> MouldOpenings::keptOpenings() const
{
    QList<KeptOpening> out;
    if (const FrameIO* io = manager.frame_io.data()) {
        for (const FrameIO::KeptOpening& record : io->keptOpenings())
            out << viewOf(record);
    }
    return out;
}

bool MouldOpenings::keep(const FlowUnit_Passport& passport, int behindAbs, const QString& why, bool ownToo,
                         quint64* usedToken)
{
    if (usedToken)
        *usedToken = 0;
    FrameIO* io = manager.frame_io.data();
    if (!io)
        return false;  // the record of openings and their holds is the frame's
    const OpeningTaker taker = openingTaker(passport, false, ownToo ? -1 : behindAbs);
    if (taker.unitAbs < 0)
        return false;
    const QList<FlowBox_Group*>& groups = manager.groups;
    const FlowBox_Group* group =
        taker.groupPos >= 0 && taker.groupPos < groups.size() ? groups.at(taker.groupPos) : nullptr;
    const int groupIndex = group ? group->get_group_index() : -1;
    // The lock its station's opening placed at the edge, if any.
    const quint64 edge = passport.opening_tokens.value(groupIndex, 0);
    for (const FrameIO::KeptOpening& record : io->keptOpenings()) {
        if (record.unit == taker.unitAbs) {
            // The kept opening stands for this one too: its hold is placed
            // again, for a release since (clear_warn) may have taken it off
            // while this mould was closed and opened anew.
            if (record.holds)
                io->IOSetOut_Rel(QStringLiteral("mouldopenings.cpp"), __LINE__, kOutputHold, IOState_Rel_Active,
                                 keptHold(record.token, record.unit, groupIndex, why));
            qCWarning(level_1).noquote() << "[Flow] passport" << passportText(passport)
                                         << "dropped: the opening of unit" << taker.unitAbs << "is kept already ("
                                         << passportText(viewOf(record).passport) << ")"
                                         << (record.holds ? ", output 1 held for it" : ", nothing held for it");
            return true;
        }
    }
    KeptOpening kept;
    kept.passport = passport;
    kept.passport.condition.cond_trig_levels = taker.levels;
    kept.passport.opening_tokens.clear();
    // The token the unit's cycle will have: its start and its verdict hold
    // and release what is held for it here, and no earlier cycle's verdict
    // releases it. The lock placed at the edge is that hold already.
    kept.passport.cycle_token = edge != 0 ? edge : OutputLatch::newCycleToken();
    if (usedToken)
        *usedToken = edge;
    kept.unitAbs = taker.unitAbs;
    kept.behindAbs = behindAbs;
    FrameIO::KeptOpening record;
    record.token = kept.passport.cycle_token;
    record.unit = kept.unitAbs;
    record.station = groupIndex;
    record.behind = behindAbs;
    record.holds = holdsOutput1ForAnOpening(taker.unitAbs);
    record.note = QVariant::fromValue(kept.passport);
    io->keepOpening(record, keptHold(record.token, record.unit, groupIndex, why));
    qCWarning(level_1).noquote() << "[Flow] passport" << passportText(kept.passport) << "kept for unit"
                                 << taker.unitAbs << "while" << why << "- offered to it once nothing works;"
                                 << (record.holds ? "output 1 held meanwhile"
                                                  : "nothing held meanwhile (output 1 is not its step's hold in "
                                                    "this mode)");
    return true;
}

bool MouldOpenings::holdsOutput1ForAnOpening(int unitAbs) const
{
    // Output 1 is the step's hold where a condition on which its mould
    // opens drives it active (at the trigger, or the pre-cut's lead before
    // the picture): its inspected pass rests it. Where none does, output 1
    // is its NG signal ("i_isNG1OK2", "i_isNG1Pulse_Muti") or driven only
    // on an NG ("i_isNG1CutT"): held for a kept opening, nothing would
    // take it off.
    bool holds = false;
    manager.forEachEnabledDetect([&](FlowGroup_Standard*, FlowUnit_Base* u, int abs) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (holds || abs != unitAbs || !unit)
            return;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Cond_IO*>(part);
            if (cond && isOpeningCondition(part) && cond->drivesActive(kOutputHold))
                holds = true;
        }
    });
    return holds;
}

OutputCause MouldOpenings::keptHold(quint64 token, int unitAbs, int groupIndex, const QString& why)
{
    // The mould hold keeps the machine from closing on that mould (its own
    // cycle drives the rest of its start outputs when it is offered). The
    // opening's own lock: only its own cycle takes it off (never another
    // cycle, nor a release of a stop given without looking at it).
    OutputCause cause = OutputCause::of(
        OutputCause::OpeningHold, QStringLiteral("the opening of unit %1, kept while %2").arg(unitAbs).arg(why));
    cause.cycle = token;
    cause.unit = unitAbs;
    cause.group = groupIndex;
    return cause;
}

void MouldOpenings::letGoOfLocks(const FlowUnit_Passport& passport, const QList<quint64>& used, const QString& why)
{
    for (auto it = passport.opening_tokens.cbegin(); it != passport.opening_tokens.cend(); ++it) {
        if (it.value() != 0 && !used.contains(it.value()))
            takeOffEdgeLock(it.value(), passport, why);
    }
}

void MouldOpenings::takeOffEdgeLock(quint64 token, const FlowUnit_Passport& passport, const QString& why)
{
    FrameIO* io = manager.frame_io.data();
    if (!io)
        return;
    const QString path = QStringLiteral("the lock placed at the edge by passport %1 (token %2): %3")
                             .arg(passportText(passport))
                             .arg(token)
                             .arg(why);
    // Where a cycle started with its token, that cycle's own hold took its
    // place already: nothing is left to take off then.
    if (io->IOSetOut_TakeOff(OutputCause::takeOffOpening(token, path)))
        qCWarning(level_1).noquote() << "[Flow]" << path << "- taken off by name";
}

void MouldOpenings::publishRules()
{
    FrameIO* io = manager.frame_io.data();
    if (!io)
        return;
    QList<FrameIO::OpeningRule> rules;
    manager.forEachEnabledDetect([&](FlowGroup_Standard* group, FlowUnit_Base* u, int abs) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (!unit || !unit->get_part_detect())
            return;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Cond_IO*>(part);
            if (!cond || !isOpeningCondition(part))
                continue;
            for (const IO_IndexLevel& t : cond->get_trigger_list()) {
                FrameIO::OpeningRule rule;
                rule.input = t.index;
                rule.level = t.level;
                rule.unit = abs;
                rule.station = group->get_group_index();
                rule.holds = cond->drivesActiveAtTrigger(kOutputHold);
                rules << rule;
            }
        }
    });
    if (rules != io->openingRules())
        io->setOpeningRules(rules);
}

bool MouldOpenings::offerKept()
{
    FrameIO* io = manager.frame_io.data();
    // Nothing is inspected while a link is down: they wait for the links.
    if (ZRC_WorkInformation_Manager::getInstance()->get_working_info().link_flags != kModuleStateReady) {
        links_settled = false;
        return false;
    }
    if (!links_settled)
        return false;  // the settle of the links that came back runs first
    if (!io || manager.run_state == FlowRunState_NGStop)
        return false;  // a stop holds the machine: the openings wait for its release
    FrameIO::KeptOpening record;
    if (!io->takeOldestKeptOpening(&record))
        return false;
    const KeptOpening kept = viewOf(record);
    const OpeningTaker taker = openingTaker(kept.passport, true, -1, kept.unitAbs);
    if (taker.unitAbs >= 0) {
        qCInfo(level_1).noquote() << "[Flow] the opening" << passportText(kept.passport) << "kept for unit"
                                  << kept.unitAbs << "is offered to it now that nothing works";
        // A condition that only holds the mould for an inspection to come
        // (input 1 in the semi-automatic layouts) takes it without starting
        // the unit: taken all the same, its hold now that condition's until
        // the inspection it waits for passes.
        if (manager.offerToGroups(kept.passport, taker.groupPos))
            return true;
        if (!taker.inspects) {
            qCInfo(level_1).noquote() << "[Flow] the opening" << passportText(kept.passport)
                                      << "is held for unit" << kept.unitAbs << "until its inspection starts";
            return true;
        }
    }
    // Its unit cannot take it now (the flow was rebuilt, say): nothing
    // inspects that mould, so it holds the machine by name.
    const bool named = manager.holdUninspected(QStringLiteral("the opening of unit %1 (%2) came while unit %3 held "
                                                              "the machine and unit %1 could not take it afterwards: "
                                                              "nothing inspected it")
                                                   .arg(kept.unitAbs)
                                                   .arg(levelsText(kept.passport.condition.cond_trig_levels))
                                                   .arg(kept.behindAbs),
                                               kept.unitAbs);
    // The named stop holds in its place (placed as it was recorded): the
    // opening's own lock goes, so that the stop's release frees it. With no
    // step to hold on, the opening's lock stays.
    if (named) {
        io->IOSetOut_TakeOff(OutputCause::takeOffOpening(
            kept.passport.cycle_token,
            QStringLiteral("the opening kept for unit %1, held now by its named stop").arg(kept.unitAbs)));
    }
    return true;
}

void MouldOpenings::dropKeptOnStopOfWork()
{
    // The stop of work is the operator's: what it holds or frees is
    // its own, and the start settles the moulds it finds open. A mould that
    // opened again under a stop of its own station is not that stop's,
    // though: its opening stays owed a look through the stop of work.
    FrameIO* io = manager.frame_io.data();
    if (!io)
        return;
    for (const FrameIO::KeptOpening& record : io->takeKeptOpenings()) {
        const KeptOpening kept = viewOf(record);
        const QList<IO_IndexLevel>& levels = kept.passport.condition.cond_trig_levels;
        if (!manager.stationStopped(record.unit) || levels.isEmpty()) {
            qCWarning(level_1).noquote() << "[Flow] the opening" << passportText(kept.passport) << "kept for unit"
                                         << record.unit << "is dropped: work stopped";
            continue;
        }
        FrameIO::EdgeOpening owed;
        owed.input = levels.first().index;
        owed.level = levels.first().level;
        owed.unit = record.unit;
        owed.station = record.station;
        io->oweAfterStopOfWork(owed);
        qCWarning(level_1).noquote()
            << QStringLiteral("[Flow] the opening %1 kept for unit %2 is dropped: work stopped; it came under the stop "
                              "of its own station, so it stays owed a look: the start of work keeps it for unit %2 "
                              "where that stop still holds and its mould still reads open")
                   .arg(passportText(kept.passport))
                   .arg(record.unit);
    }
}

QSet<int> MouldOpenings::keepOwedAfterStopOfWork(int rawInputs, const QString& event)
{
    QSet<int> keptStations;
    FrameIO* io = manager.frame_io.data();
    if (!io)
        return keptStations;
    bool unheard = false;
    QMap<int, FrameIO::EdgeOpening> owed;  // by station
    for (const FrameIO::EdgeOpening& e : io->takeOpeningsOwedAfterStopOfWork(&unheard))
        owed.insert(e.station, e);
    if (owed.isEmpty() && !unheard)
        return keptStations;
    for (const Product_Manager::MouldOpening& open : manager.mouldOpenings(rawInputs)) {
        // A station no stop holds is named by the start as a mould nothing
        // inspected; a mould that stayed open since its stop's cycle is that
        // stop's.
        if (!manager.stationStopped(open.unitAbs) || (!owed.contains(open.group) && !unheard))
            continue;
        const QString since = owed.contains(open.group)
                                  ? QStringLiteral("it opened again under the stop of its station")
                                  : QStringLiteral("a link was lost while work was stopped: the camera cannot tell "
                                                   "whether it opened again");
        owed.remove(open.group);
        qCWarning(level_1).noquote() << QStringLiteral("[Flow] %1 - the mould of unit %2 reads open (%3 active) and "
                                                       "is owed a look (%4): its opening is kept, not covered by the "
                                                       "stop of its station")
                                            .arg(event)
                                            .arg(open.unitAbs)
                                            .arg(open.text, since);
        keptStations.insert(open.group);
        manager.slot_OnWork_IOTrig({{open.trigger.index, open.trigger.level}});
    }
    for (const FrameIO::EdgeOpening& e : qAsConst(owed)) {
        if (!manager.stationStopped(e.unit))
            continue;  // its stop was released meanwhile: the start settles it as any
        qCInfo(level_1).noquote() << QStringLiteral("[Flow] %1 - the mould of unit %2 reads closed: the look owed to "
                                                    "its opening is owed no more (its next opening is kept under the "
                                                    "stop)")
                                         .arg(event)
                                         .arg(e.unit);
    }
    return keptStations;
}
