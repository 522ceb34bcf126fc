#include "flow/operatorreleases.h"

#include "flow/flowbox_group.h"
#include "flow/flowgroup_standard.h"
#include "flow/flowhostservices.h"
#include "flow/flowunit_base.h"
#include "flow/flowunit_standard_detect.h"
#include "flow/holdnames.h"
#include "flow/machinehold.h"
#include "flow/product_manager.h"
#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/frameio.h"
#include "io/outputlatch.h"

#include <QDebug>

int OperatorReleases::releaseTaker(const FlowUnit_Passport& passport) const
{
    // The groups' own offer, asked without starting anything: the first
    // standard detect unit, in offer order, with a condition that takes it.
    const FlowUnit_Passport offer = manager.offeredAs(passport);
    for (int pos : manager.offerOrder()) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(manager.groups.at(pos));
        if (!standard)
            continue;
        FlowUnit_Passport asked = offer;
        asked.set_group_state(standard->get_RunDescribe());
        for (FlowUnit_Base* u : standard->get_unit_list()) {
            auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
            if (unit && unit->get_enable() && unit->anyConditionAccepts(asked))
                return unit->get_detect_index_abs();
        }
    }
    return -1;
}

namespace {

QString stoppedUnitsText(const QList<int>& units)
{
    QStringList out;
    for (int u : units)
        out << QString::number(u);
    return out.join(QStringLiteral(", "));
}

}  // namespace

QString OperatorReleases::refusal(const FlowUnit_Passport& passport)
{
    ZRC_WorkInformation_Manager* wi = ZRC_WorkInformation_Manager::getInstance();
    if (!wi->IsMainCamera()) {
        // The main camera holds the machine for the whole group and runs
        // every cycle: a release is given there.
        const CVariant<DeviceNetInfo> main = wi->get_device_info().getMain();
        const QString where = main.isEmpty() ? QStringLiteral("the group's main camera")
                                             : QStringLiteral("the main camera %1 (%2)")
                                                   .arg(main.getValue().uuid, main.getValue().address);
        return QStringLiteral("this camera is a sub camera: it holds and releases nothing itself; give the release "
                              "to %1, which holds the machine for the group")
            .arg(where);
    }
    const ZRC_WorkInfos work = wi->get_working_info();
    if (work.link_flags != kModuleStateReady)
        return QStringLiteral("the IO module or the camera link is not connected (module state %1): nothing is "
                              "inspected or released until both are back")
            .arg(work.link_flags);
    if (!work.started)
        return QStringLiteral("detection is stopped (setstatus \"stop\"): a release is not kept for a later opening; "
                              "start detection, then release the stop that holds the machine");
    manager.slot_Update_PM_State();
    if (manager.running_node != -1)
        return QStringLiteral("unit %1 is working: release its stop once its cycle has ended")
            .arg(manager.running_node);
    const MachineHold hold = manager.machineHold();
    if (!hold.holds()) {
        QStringList held;
        for (int index : {kOutputHold, kOutputHold + 1}) {
            const QString text = HoldNames::refusalText(manager.frame_io.data(), index);
            if (!text.isEmpty())
                held << text;
        }
        if (!held.isEmpty())
            return QStringLiteral("no stop holds the machine, so there is no stop to release: %1")
                .arg(held.join(QStringLiteral("; ")));
        return QStringLiteral("nothing holds the machine: there is no stop to release");
    }
    if (hold.unitAbs < 0)
        return QStringLiteral("the machine is held by %1").arg(hold.describe());
    // A release acts on the stop it is aimed at: only the stopped unit
    // itself takes it, never another step of its group or another station.
    const int aimed = passport.condition.cond_detect_index_abs;
    if (!hold.stopsUnit(aimed))
        return QStringLiteral("\"detect_index\" %1 is not the stopped step (stopped: %2): the machine is held by %3")
            .arg(aimed)
            .arg(stoppedUnitsText(hold.stoppedUnits()))
            .arg(hold.describe());
    // A release taken while the camera was busy is acted on later: a stop
    // named meanwhile (the NG of a cycle that ran in between) is not the one
    // the operator saw and released.
    if (passport.heard_before != 0) {
        for (const MachineStop& stop : hold.stops) {
            if (stop.unitAbs == aimed && stop.token >= passport.heard_before)
                return QStringLiteral("%1 was named after this request came: it is not the stop the release was given "
                                      "for; look at it, then release it again")
                    .arg(stop.name());
        }
    }
    // An added template is a picture of the step this camera took: a stop
    // that has none is refused before anything runs.
    if (passport.condition.cond_type == CondType_AddTemplate) {
        const QString why = addTemplateRefusal(aimed, passport.condition.cond_action_deviceids);
        if (!why.isEmpty())
            return why;
    }
    // A no-check lets pass the NG of the cameras it names: one that names
    // none that judged the stopped cycle NG would release nothing.
    if (passport.condition.cond_type == CondType_NoCheck) {
        const QString why = noCheckRefusal(aimed, passport.condition.cond_action_deviceids);
        if (!why.isEmpty())
            return why;
    }
    if (releaseTaker(passport) != aimed)
        return QStringLiteral("\"detect_index\" %1: the stopped step takes no %2 now; the machine is held by %3")
            .arg(aimed)
            .arg(Condition_Type_2_Str(passport.condition.cond_type))
            .arg(hold.describe());
    return {};
}

QString OperatorReleases::addTemplateRefusal(int unitAbs, const QStringList& cameras)
{
    bool stopped = false;
    QString reason;
    for (FlowBox_Group* group : manager.groups) {
        auto* standard = qobject_cast<FlowGroup_Standard*>(group);
        if (!standard || stopped)
            continue;
        for (const FlowPart_NG_Stop& stop : standard->get_ng_stops()) {
            if (standard->get_UiAbs_From_Rel(stop.detect_index) == unitAbs) {
                stopped = true;
                reason = stop.reason;
                break;
            }
        }
    }
    if (!stopped)
        return {};
    const QString releases = QStringLiteral("release it with redetect (the mould in front of the camera inspected) "
                                            "or noactionmold (one cycle passed without a check), \"detect_index\": %1")
                                 .arg(unitAbs);
    if (!reason.isEmpty())
        return QStringLiteral("addtemplate has no picture to take: the stop of unit %1 (%2) holds a mould that no "
                              "detection of the step has seen; %3")
            .arg(unitAbs)
            .arg(reason, releases);
    // An NG stop: each camera named whose last verdict of the step was NG
    // (or is unknown) takes its picture of that detection; one that passed
    // only resets.
    auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(manager.get_UnitObj_ByUiAbs(unitAbs));
    const QVariantMap last = unit ? unit->get_Stash_LastResultMaps() : QVariantMap();
    const QString own = ZRC_WorkInformation_Manager::getInstance()->get_deviceid();
    QStringList takers;
    QStringList missing;
    for (const QString& id : cameras) {
        if (last.contains(id) && last.value(id).toMap().value(QStringLiteral("result")).toBool())
            continue;
        if (id == own && manager.host_services) {
            const QString why = manager.host_services->templatePictureMissing(unitAbs);
            if (!why.isEmpty()) {
                missing << QStringLiteral("camera %1: %2").arg(id, why);
                continue;
            }
        }
        // A sub camera says with its NG why its picture cannot become a
        // template (SCollect_Unit::picture_refusal): it would store nothing
        // and the answer would claim a template that is not there.
        if (id != own) {
            const QString why = last.value(id).toMap().value(QStringLiteral("picture_refusal")).toString();
            if (!why.isEmpty()) {
                missing << QStringLiteral("camera %1: %2").arg(id, why);
                continue;
            }
        }
        takers << id;
    }
    if (!missing.isEmpty())
        return QStringLiteral("addtemplate has no picture to take: the NG picture of the stopped cycle of unit %1 "
                              "cannot be taken (%2); %3")
            .arg(unitAbs)
            .arg(missing.join(QStringLiteral("; ")), releases);
    if (takers.isEmpty())
        return QStringLiteral("addtemplate has no picture to take: no camera named in \"uuids\" judged the stopped "
                              "cycle of unit %1 NG; name the camera that did, or %2")
            .arg(unitAbs)
            .arg(releases);
    return {};
}

QString OperatorReleases::noCheckRefusal(int unitAbs, const QStringList& cameras)
{
    // Only an NG stop has a verdict per camera; a stop named where nothing
    // inspected the mould is let pass by any no-check aimed at it.
    const int pos = manager.get_Gi_From_UiAbs(unitAbs);
    auto* standard = pos >= 0 ? qobject_cast<FlowGroup_Standard*>(manager.groups.at(pos)) : nullptr;
    auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(manager.get_UnitObj_ByUiAbs(unitAbs));
    if (!standard || !unit)
        return {};
    for (const FlowPart_NG_Stop& stop : standard->get_ng_stops()) {
        if (stop.detect_index == unit->get_detect_index() && !stop.reason.isEmpty())
            return {};
    }
    // Each camera of the group named (an unknown id does nothing) keeps its
    // last verdict of the step unless it judged NG: one that judged NG, or
    // that has no verdict (it looks at the mould), takes the no-check.
    QStringList group;
    for (const DeviceNetInfo& d : ZRC_WorkInformation_Manager::getInstance()->getAllCameras())
        group << d.uuid;
    const QVariantMap last = unit->get_Stash_LastResultMaps();
    for (const QString& id : cameras) {
        if (group.contains(id)
            && (!last.contains(id) || !last.value(id).toMap().value(QStringLiteral("result")).toBool()))
            return {};
    }
    // The cameras not named whose NG keeps the stop: the no-check would
    // return their NG again. Where none judged NG (the stop stands for lost
    // data, say), the no-check passes and releases.
    QStringList keepers;
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        if (!it.value().toMap().value(QStringLiteral("result")).toBool())
            keepers << it.key();
    }
    if (keepers.isEmpty())
        return {};
    return QStringLiteral("noactionmold has nothing to let pass: no camera named in \"uuids\" judged the stopped "
                          "cycle of unit %1 NG (the NG of camera %2 keeps the stop); name the camera that did, or "
                          "release it with redetect (the mould in front of the camera inspected), "
                          "\"detect_index\": %1")
        .arg(unitAbs)
        .arg(keepers.join(QStringLiteral(", camera ")));
}

QString OperatorReleases::take(const FlowUnit_Passport& passport, const std::function<void()>& whenTaken)
{
    const QString type = Condition_Type_2_Str(passport.condition.cond_type);
    QString why = refusal(passport);
    if (why.isEmpty()) {
        // Offered to the stopped unit's own group alone: a unit takes it
        // there (asked just now on this thread), or nothing is done.
        const int pos = manager.get_Gi_From_UiAbs(passport.condition.cond_detect_index_abs);
        if (manager.offerToGroups(passport, pos)) {
            if (whenTaken)
                whenTaken();
        } else {
            why = QStringLiteral("unit %1 did not take it").arg(passport.condition.cond_detect_index_abs);
        }
    }
    if (!why.isEmpty())
        qCWarning(level_1).noquote() << "[Flow] passport" << passport.uuid << type << "not taken:" << why
                                     << "- nothing was done";
    manager.publish_RunDescribe();
    return why;
}
