#include "flow/userflowfile.h"

#include "flow/flowbox_group.h"
#include "flow/flowframeworkbuilder.h"
#include "flow/flowpart_base.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_cond_io_chgoper.h"
#include "flow/flowpart_cond_preresult.h"
#include "flow/flowpart_detect.h"
#include "flow/flowpart_io.h"
#include "flow/flowunit_standard_detect.h"
#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/qstring_tl.h"
#include "io/frameio.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QHash>
#include <QSaveFile>
#include <QSet>

QString UserFlowFile::path()
{
    return QStringLiteral("./workspace/userflow.json");
}

QJsonObject UserFlowFile::read()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QByteArray data = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonObject();
    return doc.object();  // an array at top level reads as empty
}

bool UserFlowFile::write(const QJsonObject& flow)
{
    const QString name = path();
    QDir().mkpath(QFileInfo(name).path());
    QString why;
    if (!replaceFileContent(name, QJsonDocument(flow).toJson(QJsonDocument::Indented), &why)) {
        qCWarning(level_1) << "<UserFlowFile::write>: cannot write" << name << why << ": the old file stays";
        return false;
    }
    return true;
}

namespace {

// The file's units into `group`: "<index>" of each unit built into `built`,
// "unit <index>: key, key" of what it does not read back into `ignored`,
// why each element the builder skips is not built into `skipped`.
// `say`: the skipped condition entries are logged.
void buildUnits(FlowBox_Group* group, const QJsonObject& flow, QStringList& built, QStringList& ignored,
                QStringList& skipped, bool say)
{
    const QJsonArray units = flow.value(QStringLiteral("units")).toArray();
    for (int i = 0; i < units.size(); ++i) {
        const QJsonObject unitObj = units.at(i).toObject();
        const QString type = unitObj.value(QStringLiteral("type")).toString();
        const QString name = unitObj.value(QStringLiteral("name")).toString();
        const int index = unitObj.value(QStringLiteral("index")).toInt();
        if (!units.at(i).isObject()) {
            skipped << QStringLiteral("the element at position %1 of \"units\" is no unit object").arg(i);
            continue;
        }
        if (index != i) {
            skipped << QStringLiteral("the unit \"%1\" at position %2 is not built: its \"index\" %3 is not its position")
                           .arg(name)
                           .arg(i)
                           .arg(unitObj.value(QStringLiteral("index")).toVariant().toString());
            continue;
        }
        if (type != QLatin1String("FlowUnit_Standard_Detect")) {
            skipped << QStringLiteral("the unit \"%1\" at position %2 is not built: its \"type\" \"%3\" is not "
                                      "\"FlowUnit_Standard_Detect\"")
                           .arg(name)
                           .arg(i)
                           .arg(type);
            continue;
        }

        built << QString::number(i);
        const QStringList notRead = FlowUnit_Standard_Detect::ignoredJsonKeys(unitObj);
        if (!notRead.isEmpty())
            ignored << QStringLiteral("unit %1: %2").arg(i).arg(notRead.join(QStringLiteral(", ")));
        auto* unit = new FlowUnit_Standard_Detect(group);
        group->append_FlowUnit(unit);
        // The operator wrote one name: it reads the same in either language.
        unit->set_user_describe(QString_TL(name, name));
        // A step the flow keeps out of use stays out: a layout saved with a
        // step off (the product step without product detection) would
        // otherwise wait on it for ever and never reach the next.
        unit->set_enable(FlowUnit_Standard_Detect::enabledInJson(unitObj));

        QHash<QString, QString> partOfObj;  // "obj" in the file -> the part made of it
        for (const QJsonValue& v : unitObj.value(QStringLiteral("part_cond")).toArray()) {
            const QJsonObject partObj = v.toObject();
            const QString partType = partObj.value(QStringLiteral("type")).toString();
            // An after-detect or detect part is no start condition: a unit
            // that asked it whether to start would misbehave.
            if (partType == QLatin1String("FlowPart_AftDect_NGStop") || partType == QLatin1String("FlowPart_Detect")) {
                if (say)
                    qCInfo(level_1).noquote()
                        << QStringLiteral("<create_UserFrame_UserFlow>: unit %1 skips \"%2\" in part_cond: not a condition")
                               .arg(i)
                               .arg(partType);
                continue;
            }
            FlowPart_Base* part = unit->Instance_Structure_FromJson(partObj);
            if (!part)
                continue;
            const QString uuid = part->get_part_uuid();
            if (unit->addptr_2_part_cond(part)) {  // refuses and releases a non-condition
                const QString obj = partObj.value(QStringLiteral("obj")).toString();
                if (!obj.isEmpty())
                    partOfObj.insert(obj, uuid);
            }
        }
        // The order of the file's conditions (input 3's after input 1's).
        unit->mapPreconditionsFromJson(partOfObj);
        if (FlowPart_Base* part =
                unit->Instance_Structure_FromJson(unitObj.value(QStringLiteral("part_detect")).toObject()))
            unit->addptr_2_part_detect(part);  // refuses and releases a non-detect part
    }
}

// Whether an IO action drives its output active: as built (its state with
// the rest levels in force), or, given other rest levels (`rest`, output 0
// first), as its level in force reads with those.
bool drivesActive(const FlowPart_IO* io, const QList<int>& rest)
{
    const QList<IO_IndexState> state = io->get_action_state();
    if (state.isEmpty())
        return false;
    if (rest.isEmpty() || state.first().index >= rest.size())
        return state.first().state == IOState_Rel_Active;
    const QList<IO_IndexLevel> level = io->get_action_io();
    return !level.isEmpty() && int(level.first().level) != (rest.at(state.first().index) != 0 ? 1 : 0);
}

// An output that holds the machine at a start: the mould hold (output 1)
// or the product hold (output 2).
bool holdOutput(int index)
{
    return index == 0 || index == 1;
}

// A condition that starts an inspection: an IO condition (not a changed
// operation, not a previous result) with trigger inputs and its
// needs-detection flag set.
bool startsOnATrigger(const FlowPart_Condition* cond)
{
    return qobject_cast<const FlowPart_Cond_IO*>(cond) && !qobject_cast<const FlowPart_Cond_IO_ChgOper*>(cond)
           && !qobject_cast<const FlowPart_Cond_PreResult*>(cond) && !cond->get_trigger_list().isEmpty()
           && cond->get_cond_flag(1);
}

// "input 1 high or input 3 low": the condition's triggers as the operator
// counts inputs (from 1).
QString triggersText(const FlowPart_Condition* cond)
{
    QStringList parts;
    for (const IO_IndexLevel& t : cond->get_trigger_list())
        parts << QStringLiteral("input %1 %2").arg(t.index + 1).arg(t.level == ElectricLevel_High ? "high" : "low");
    return parts.join(QStringLiteral(" or "));
}

// Why a unit of `group` would let the machine go before its verdict, or
// would not be started by an inspection; empty when every unit in use is
// held. `rest`: the rest levels to read the actions with (empty: those in
// force). The rule:
//   - each unit in use is started by an inspection: an IO condition with
//     trigger inputs and its needs-detection flag, or a previous-result
//     condition (needs-detection flag set) on the step before it;
//   - at each such IO start the mould hold (output 1) or the product hold
//     (output 2) is driven active until the verdict: by the condition
//     itself (not as a pulse), by a condition it waits for (its
//     pre-condition, which has fired before it), or by a delayed action that
//     goes out before the detection; an output the condition rests is no
//     longer held by it;
//   - a step started by a previous result looks after that step's verdict
//     with the mould hold (output 1) active: held on from the step before
//     it (not rested since) or driven by its own condition;
//   - no condition that starts an inspection drives output 1 or 2 active
//     as a pulse: it would rest by itself while the step still looks.
// Changed-operation and the built-in operator conditions count neither way.
QString holdFault(const FlowBox_Group* group, const QList<int>& rest)
{
    const QList<FlowUnit_Base*> units = group->get_unit_list();
    QHash<int, QSet<int>> heldAt;  // position -> the hold outputs active at every start of that unit
    for (int position = 0; position < units.size(); ++position) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(units.at(position));
        if (!unit || !unit->get_enable())
            continue;
        const int detectDelay = unit->get_part_detect() ? unit->get_part_detect()->get_delay_ms() : 0;
        const QString unitName = QStringLiteral("unit %1").arg(unit->get_detect_index());
        bool started = false;
        QHash<QString, const FlowPart_Condition*> byUuid;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            if (auto* cond = qobject_cast<FlowPart_Condition*>(part))
                byUuid.insert(cond->get_part_uuid(), cond);
        }
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Condition*>(part);
            if (!cond || !qobject_cast<FlowPart_Cond_IO*>(cond) || qobject_cast<FlowPart_Cond_IO_ChgOper*>(cond))
                continue;
            const bool afterPrevious = qobject_cast<FlowPart_Cond_PreResult*>(cond) != nullptr;
            if (!cond->get_cond_flag(1))
                continue;  // starts no inspection: its outputs are its own business
            if (!afterPrevious && cond->get_trigger_list().isEmpty())
                continue;  // accepts nothing
            // A pulse of a hold output at a start: freed before the verdict.
            for (FlowPart_IO* io : cond->get_list_action_iooutput()) {
                const QList<IO_IndexState> a = io ? io->get_action_state() : QList<IO_IndexState>();
                if (a.isEmpty() || !holdOutput(a.first().index) || io->get_pulse_ms() <= 0 || !drivesActive(io, rest))
                    continue;
                return QStringLiteral("%1: its condition \"%2\" drives output %3 active as a %4 ms pulse, "
                                      "so the machine would be freed before the verdict")
                    .arg(unitName)
                    .arg(cond->get_user_describe())
                    .arg(a.first().index + 1)
                    .arg(io->get_pulse_ms());
            }
            // The hold outputs a condition's own actions leave active, from
            // `held`: a rest ends a hold, an action at once or before the
            // detection makes one.
            QStringList notHeld;
            const auto ownActions = [&](QSet<int>& held) {
                for (FlowPart_IO* a : cond->get_list_action_iooutput()) {
                    const QList<IO_IndexState> s = a->get_action_state();
                    if (s.isEmpty() || !holdOutput(s.first().index))
                        continue;
                    const int o = s.first().index;
                    if (!drivesActive(a, rest)) {
                        held.remove(o);
                        notHeld << QStringLiteral("it drives output %1 to its rest level").arg(o + 1);
                    } else if (a->get_delay_ms() > 0 && a->get_delay_ms() >= detectDelay) {
                        notHeld << QStringLiteral("its output %1 goes active %2 ms after the trigger, not before the "
                                                  "detection at %3 ms")
                                       .arg(o + 1)
                                       .arg(a->get_delay_ms())
                                       .arg(detectDelay);
                    } else {
                        held.insert(o);
                    }
                }
            };
            const auto startHolds = [&](const QSet<int>& held) {
                heldAt[position] = heldAt.contains(position) ? heldAt.value(position) & held : held;
            };
            if (afterPrevious) {
                const int previous = cond->get_cond_resultctrl_preindex();
                auto* before = position > 0 ? qobject_cast<FlowUnit_Standard_Detect*>(units.at(position - 1)) : nullptr;
                if (!before || !before->get_enable() || previous != before->get_detect_index())
                    continue;
                started = true;
                // The step continues the one before it: what held there
                // holds on, unless this condition rests it. It looks at the
                // mould after that step's verdict, so the mould hold
                // (output 1) must be among them: the product hold alone
                // (output 2, the ejector) lets the mould close.
                QSet<int> held = heldAt.value(position - 1);
                ownActions(held);
                startHolds(held);
                if (!held.contains(0)) {
                    if (notHeld.isEmpty())
                        notHeld << QStringLiteral("the step before it holds %1")
                                       .arg(heldAt.value(position - 1).contains(1) ? QStringLiteral("output 2 alone")
                                                                                  : QStringLiteral("neither"));
                    return QStringLiteral("%1: its condition \"%2\" starts an inspection after the result of unit %3 "
                                          "without the mould hold (output 1) active until the verdict (%4), so the "
                                          "mould could close while the step looks")
                        .arg(unitName)
                        .arg(cond->get_user_describe())
                        .arg(previous)
                        .arg(notHeld.join(QStringLiteral("; ")));
                }
                continue;
            }
            started = true;
            // What holds at this start: the pre-conditions' holds (at once,
            // not pulsed), then this condition's own actions in order.
            QSet<int> held;
            auto* io = qobject_cast<FlowPart_Cond_IO*>(cond);
            for (const QString& uuid : io->get_condwith_preconditions()) {
                const FlowPart_Condition* pre = byUuid.value(uuid);
                if (!pre || pre == cond)
                    continue;
                for (FlowPart_IO* a : pre->get_list_action_iooutput()) {
                    const QList<IO_IndexState> s = a->get_action_state();
                    if (s.isEmpty() || !holdOutput(s.first().index) || a->get_pulse_ms() > 0 || a->get_delay_ms() > 0)
                        continue;
                    if (drivesActive(a, rest))
                        held.insert(s.first().index);
                    else
                        held.remove(s.first().index);
                }
            }
            ownActions(held);
            startHolds(held);
            if (held.isEmpty()) {
                if (notHeld.isEmpty())
                    notHeld << QStringLiteral("it drives neither");
                return QStringLiteral("%1: its condition \"%2\" starts an inspection on %3 without holding output 1 "
                                      "or 2 active until the verdict (%4), so the machine would be free while the "
                                      "step looks")
                    .arg(unitName)
                    .arg(cond->get_user_describe())
                    .arg(triggersText(cond))
                    .arg(notHeld.join(QStringLiteral("; ")));
            }
        }
        if (!started)
            return QStringLiteral("%1 (\"%2\") is started by no inspection: no IO condition with trigger inputs and "
                                  "its second \"cond_flags\" entry true, nor a previous-result condition on the step "
                                  "before it")
                .arg(unitName)
                .arg(unit->get_user_describe().text(QStringLiteral("zh-CN")));
    }
    return QString();
}

// An enabled unit with a detect part that an inspection on an input
// trigger starts.
bool detectsOnATrigger(const FlowBox_Group* group)
{
    for (FlowUnit_Base* u : group->get_unit_list()) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (!unit || !unit->get_enable() || !unit->get_part_detect())
            continue;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Condition*>(part);
            if (cond && startsOnATrigger(cond))
                return true;
        }
    }
    return false;
}

// The reasons a built user flow is refused: `nothing` when no unit in use
// is started by an inspection on a trigger (nothing ever runs), otherwise
// `hold` when a unit is skipped, or a unit in use is not held or not
// started as the rule asks (see holdFault). Both empty: it inspects and
// holds.
struct Faults {
    QString nothing;
    QString hold;
};

Faults faultsOf(const FlowBox_Group* group, const QStringList& built, const QStringList& skipped,
                const QList<int>& rest)
{
    Faults f;
    if (!detectsOnATrigger(group)) {
        f.nothing = built.isEmpty() ? QStringLiteral("no unit built")
                                    : QStringLiteral("units built: %1").arg(built.join(QStringLiteral(", ")));
        return f;
    }
    // A station without its unit is an opening nobody holds.
    if (!skipped.isEmpty()) {
        f.hold = skipped.first();
        return f;
    }
    f.hold = holdFault(group, rest);
    return f;
}

QString faultText(const Faults& f, const QString& what)
{
    if (!f.nothing.isEmpty())
        return QStringLiteral("%1 builds no detect unit that an input trigger starts (%2)").arg(what, f.nothing);
    if (!f.hold.isEmpty())
        return QStringLiteral("%1 builds no inspection: %2").arg(what, f.hold);
    return QString();
}

}  // namespace

QString UserFlowFile::buildFault(FlowFrameworkBuilder& builder, const QList<int>& restLevels)
{
    QFile file(path());
    if (!file.exists())
        return QStringLiteral("the user flow file %1 is missing").arg(path());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the user flow file %1 cannot be read (%2)").arg(path(), file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the user flow file %1 is not JSON (%2 at offset %3)")
            .arg(path(), error.errorString())
            .arg(error.offset);
    if (!doc.isObject())
        return QStringLiteral("the user flow file %1 holds no JSON object").arg(path());

    return flowFault(builder, doc.object(), QStringLiteral("the user flow file %1").arg(path()), restLevels);
}

QString UserFlowFile::flowFault(FlowFrameworkBuilder& builder, const QJsonObject& flow, const QString& what,
                                const QList<int>& restLevels)
{
    QList<FlowBox_Group*> preview;
    FlowBox_Group* group = builder.newGroup(builder.manager());
    if (!group)
        return QStringLiteral("no group could be made for the user flow");
    preview.append(group);
    QStringList built;
    QStringList ignored;
    QStringList skipped;
    buildUnits(group, flow, built, ignored, skipped, false);
    // Numbered as a build numbers them: the reasons name the units so.
    builder.chk_Frameworks(preview, false);
    const Faults faults = faultsOf(group, built, skipped, restLevels);
    FlowFrameworkBuilder::destroyGroups(preview);
    return faultText(faults, what);
}

QString UserFlowFile::modelFault(Product_Manager& manager, int productModel, const QList<int>& restLevels)
{
    if (productModel != -1)
        return QString();
    FlowFrameworkBuilder builder(FlowFrameworkBuilder::hostOf(&manager));
    return buildFault(builder, restLevels);
}

QString UserFlowFile::userFlowFault(Product_Manager& manager, const QJsonObject& flow)
{
    FlowFrameworkBuilder builder(FlowFrameworkBuilder::hostOf(&manager));
    return flowFault(builder, flow, QStringLiteral("the user flow sent"));
}

QJsonObject UserFlowFile::create_UserFrame_UserFlow(FlowFrameworkBuilder& builder, bool build)
{
    QList<FlowBox_Group*> preview;
    if (build)
        builder.clear_Frameworks();
    QList<FlowBox_Group*>& list = build ? builder.liveGroups() : preview;

    const QJsonObject flow = read();

    FlowBox_Group* group = builder.newGroup(builder.manager());
    if (!group) {
        qCWarning(level_1) << "<create_UserFrame_UserFlow>: no group could be made";
        return QJsonObject();
    }
    list.append(group);

    QStringList built;    // "<index>" of each unit built from the file
    QStringList ignored;  // "unit <index>: key, key" of what it does not read back
    QStringList skipped;  // why an element is not built
    buildUnits(group, flow, built, ignored, skipped, true);
    builder.chk_Frameworks(list, false);
    const QString hold = faultsOf(group, built, skipped, {}).hold;
    if (!hold.isEmpty()) {
        // Not one step of it is built: a step that looks while the machine
        // is free, or a station left without its step, would let a mould
        // close on a part. With nothing to inspect, the start and every
        // link-up keep the machine held and say why.
        qCWarning(level_1).noquote() << QStringLiteral("<create_UserFrame_UserFlow>: %1 builds no inspection: %2")
                                            .arg(path(), hold);
        group->clear_frames();
        built.clear();
    }

    // The file's units run without after-detect parts: say so once per load,
    // with whatever the file holds that is not read back.
    if (!built.isEmpty()) {
        QString line = QStringLiteral("<create_UserFrame_UserFlow>: %1 built from %2 without after-detect parts "
                                      "(no NG stop, no OK/NG outputs)")
                           .arg(built.size() == 1 ? QStringLiteral("unit %1").arg(built.first())
                                                  : QStringLiteral("units %1").arg(built.join(QStringLiteral(", "))))
                           .arg(path());
        if (!ignored.isEmpty())
            line += QStringLiteral("; written but not read back: ") + ignored.join(QStringLiteral("; "));
        qCWarning(level_1).noquote() << line;
    }

    builder.chk_Frameworks(list, build);

    const QJsonObject result = group->get_FlowSerialize();
    if (!build)
        FlowFrameworkBuilder::destroyGroups(preview);
    return result;
}
