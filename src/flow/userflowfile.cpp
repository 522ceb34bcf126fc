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

// ---- The hold rule, one step at a time (see holdFault) ----

// The outputs that hold the machine at a start: output 1 holds the mould,
// output 2 the ejector (the product).
constexpr int kMouldHold = 0;
constexpr int kEjectorHold = 1;

bool holdOutput(int index)
{
    return index == kMouldHold || index == kEjectorHold;
}

// The output an action asks, or -1 when it asks none.
int outputOf(const FlowPart_IO& io)
{
    const QList<IO_IndexState> state = io.get_action_state();
    return state.isEmpty() ? -1 : state.first().index;
}

// "unit 1 ("模腔")": a unit as the reasons name it.
QString unitText(const FlowUnit_Standard_Detect* unit)
{
    return QStringLiteral("unit %1 (\"%2\")")
        .arg(unit->get_detect_index())
        .arg(unit->get_user_describe().text(QStringLiteral("zh-CN")));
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

// A condition that starts an inspection on an input trigger: an IO
// condition (not a changed operation, not a previous result) with trigger
// inputs and its needs-detection flag set.
bool startsOnATrigger(const FlowPart_Condition* cond)
{
    return qobject_cast<const FlowPart_Cond_IO*>(cond) && !qobject_cast<const FlowPart_Cond_IO_ChgOper*>(cond)
           && !qobject_cast<const FlowPart_Cond_PreResult*>(cond) && !cond->get_trigger_list().isEmpty()
           && cond->get_cond_flag(1);
}

// A condition that would start an inspection on its own: on a trigger, or
// after a previous result (needs-detection flag set), whichever unit that
// result is of. Built-in operator and changed-operation conditions are no
// such condition.
bool wouldStart(const FlowPart_Condition* cond)
{
    return startsOnATrigger(cond)
           || (qobject_cast<const FlowPart_Cond_PreResult*>(cond) && cond->get_cond_flag(1));
}

// A unit in use of the group; null for any other position.
const FlowUnit_Standard_Detect* unitInUse(const QList<FlowUnit_Base*>& units, int position)
{
    if (position < 0 || position >= units.size())
        return nullptr;
    auto* unit = qobject_cast<const FlowUnit_Standard_Detect*>(units.at(position));
    return unit && unit->get_enable() ? unit : nullptr;
}

// One start of a unit and the hold outputs it keeps active until the
// verdict.
struct StartHold {
    const FlowPart_Condition* cond = nullptr;
    bool chained = false;   // started by the result of the unit before it
    QSet<int> inherited;    // chained: the hold outputs active at every start of the unit before it
    QSet<int> held;         // the hold outputs active from the start to the verdict
    QStringList notHeld;    // why an output its actions ask is not among them
};

// A unit in use and each of its starts.
struct UnitHolds {
    const FlowUnit_Standard_Detect* unit = nullptr;
    int position = -1;  // in the group
    QList<StartHold> starts;

    // The hold outputs every start keeps active.
    QSet<int> heldAtEveryStart() const
    {
        QSet<int> held;
        for (int i = 0; i < starts.size(); ++i)
            held = i == 0 ? starts.at(i).held : held & starts.at(i).held;
        return held;
    }
    // Started, and the mould held before its detection at every start.
    bool holdsTheMould() const { return !starts.isEmpty() && heldAtEveryStart().contains(kMouldHold); }
};

// Step 1: the conditions of `unit` that start its inspection: on a trigger,
// or on the result of the unit right before it (`before`, null when that
// one is not in use).
QList<StartHold> startsOf(const FlowUnit_Standard_Detect* unit, const FlowUnit_Standard_Detect* before)
{
    QList<StartHold> starts;
    for (FlowPart_Base* part : unit->get_part_cond()) {
        auto* cond = qobject_cast<const FlowPart_Condition*>(part);
        if (!cond)
            continue;
        if (startsOnATrigger(cond)) {
            starts.append(StartHold{cond, false, {}, {}, {}});
        } else if (qobject_cast<const FlowPart_Cond_PreResult*>(cond) && cond->get_cond_flag(1) && before
                   && cond->get_cond_resultctrl_preindex() == before->get_detect_index()) {
            starts.append(StartHold{cond, true, {}, {}, {}});
        }
    }
    return starts;
}

// Step 2: a hold output that a starting condition drives active as a
// pulse is freed before the verdict.
QString pulseFault(const FlowUnit_Standard_Detect* unit, const QList<int>& rest)
{
    for (FlowPart_Base* part : unit->get_part_cond()) {
        auto* cond = qobject_cast<const FlowPart_Condition*>(part);
        if (!cond || !wouldStart(cond))
            continue;
        for (const FlowPart_IO* io : cond->get_list_action_iooutput()) {
            const int output = io ? outputOf(*io) : -1;
            if (!holdOutput(output) || io->get_pulse_ms() <= 0
                || !FlowPart_Condition::drivesActive(*io, output, rest))
                continue;
            return QStringLiteral("%1: its condition \"%2\" drives output %3 active as a %4 ms pulse, so the "
                                  "machine would be freed before the verdict")
                .arg(unitText(unit), cond->get_user_describe())
                .arg(output + 1)
                .arg(io->get_pulse_ms());
        }
    }
    return QString();
}

// Step 3: what holds when an IO start fires: the hold outputs that the
// conditions it waits for (its pre-conditions, which have fired before
// it) drive at once and keep (no delay, no pulse).
QSet<int> heldByPreconditions(const FlowUnit_Standard_Detect* unit, const FlowPart_Condition* cond,
                              const QList<int>& rest)
{
    QSet<int> held;
    auto* io = qobject_cast<const FlowPart_Cond_IO*>(cond);
    if (!io)
        return held;
    const QStringList waitsFor = io->get_condwith_preconditions();
    for (FlowPart_Base* part : unit->get_part_cond()) {
        auto* pre = qobject_cast<const FlowPart_Condition*>(part);
        if (!pre || pre == cond || !waitsFor.contains(pre->get_part_uuid()))
            continue;
        for (const FlowPart_IO* a : pre->get_list_action_iooutput()) {
            const int output = a ? outputOf(*a) : -1;
            if (!holdOutput(output) || a->get_pulse_ms() > 0 || a->get_delay_ms() > 0)
                continue;
            if (FlowPart_Condition::drivesActive(*a, output, rest))
                held.insert(output);
            else
                held.remove(output);
        }
    }
    return held;
}

// Step 4: the start's own actions, in order, on what holds before them: a
// rest ends a hold; an action at once or before the detection makes one;
// one that goes out with or after the detection holds nothing in time.
void applyOwnActions(const FlowUnit_Standard_Detect* unit, StartHold& start, const QList<int>& rest)
{
    const int detectDelay = unit->get_part_detect() ? unit->get_part_detect()->get_delay_ms() : 0;
    for (const FlowPart_IO* a : start.cond->get_list_action_iooutput()) {
        const int output = a ? outputOf(*a) : -1;
        if (!holdOutput(output))
            continue;
        if (!FlowPart_Condition::drivesActive(*a, output, rest)) {
            start.held.remove(output);
            start.notHeld << QStringLiteral("it drives output %1 to its rest level").arg(output + 1);
        } else if (a->get_delay_ms() > 0 && a->get_delay_ms() >= detectDelay) {
            start.notHeld << QStringLiteral("its output %1 goes active %2 ms after the trigger, not before the "
                                            "detection at %3 ms")
                                 .arg(output + 1)
                                 .arg(a->get_delay_ms())
                                 .arg(detectDelay);
        } else {
            start.held.insert(output);
        }
    }
}

// Steps 1, 3 and 4 for every unit in use, in group order: a start on the
// unit before's result holds on what held at every start of that unit.
QList<UnitHolds> holdsOfUnits(const FlowBox_Group* group, const QList<int>& rest)
{
    const QList<FlowUnit_Base*> units = group->get_unit_list();
    QList<UnitHolds> result;
    QHash<int, QSet<int>> heldAt;  // position -> the hold outputs active at every start of it
    for (int position = 0; position < units.size(); ++position) {
        const FlowUnit_Standard_Detect* unit = unitInUse(units, position);
        if (!unit)
            continue;
        UnitHolds u{unit, position, startsOf(unit, unitInUse(units, position - 1))};
        for (StartHold& start : u.starts) {
            start.inherited = start.chained ? heldAt.value(position - 1) : QSet<int>();
            start.held = start.chained ? start.inherited : heldByPreconditions(unit, start.cond, rest);
            applyOwnActions(unit, start, rest);
        }
        heldAt.insert(position, u.heldAtEveryStart());
        result.append(u);
    }
    return result;
}

// Step 5: a start on the unit before's result looks at the mould after
// that unit's verdict, so the mould hold must be among what holds.
QString chainedStartFault(const UnitHolds& u, const StartHold& start)
{
    if (start.held.contains(kMouldHold))
        return QString();
    QStringList why = start.notHeld;
    if (why.isEmpty())
        why << QStringLiteral("the step before it holds %1")
                   .arg(start.inherited.contains(kEjectorHold) ? QStringLiteral("output 2 alone")
                                                          : QStringLiteral("neither"));
    return QStringLiteral("%1: its condition \"%2\" starts an inspection after the result of unit %3 without the "
                          "mould hold (output 1) active until the verdict (%4), so the mould could close while the "
                          "step looks")
        .arg(unitText(u.unit), start.cond->get_user_describe())
        .arg(start.cond->get_cond_resultctrl_preindex())
        .arg(why.join(QStringLiteral("; ")));
}

// Step 6: at a start on a trigger the mould hold is active until the
// verdict. The ejector hold may stand alone only at a product step whose
// next step (the mould step after it) holds the mould before its own
// detection, as the pre-cut does.
QString triggerStartFault(const UnitHolds& u, const StartHold& start, const UnitHolds* next)
{
    if (start.held.contains(kMouldHold))
        return QString();
    if (start.held.contains(kEjectorHold)) {
        if (next && next->holdsTheMould())
            return QString();
        const QStringList why = QStringList{QStringLiteral("the ejector, which does not keep the mould from closing")}
                                + start.notHeld;
        return QStringLiteral("%1: its condition \"%2\" starts an inspection on %3 holding output 2 alone (%4), "
                              "and %5 holds output 1 (the mould hold) before its detection, so the mould could close "
                              "while the step looks")
            .arg(unitText(u.unit), start.cond->get_user_describe(), triggersText(start.cond),
                 why.join(QStringLiteral("; ")),
                 next ? QStringLiteral("not every start of %1 after it").arg(unitText(next->unit))
                      : QStringLiteral("no unit right after it"));
    }
    QStringList why = start.notHeld;
    if (why.isEmpty())
        why << QStringLiteral("it drives neither output 1 nor 2");
    return QStringLiteral("%1: its condition \"%2\" starts an inspection on %3 without holding output 1 (the mould "
                          "hold) active until the verdict (%4), so the machine would be free while the step looks")
        .arg(unitText(u.unit), start.cond->get_user_describe(), triggersText(start.cond),
             why.join(QStringLiteral("; ")));
}

// Why a unit of `group` would not be started by an inspection, or would let
// the mould close before its verdict; empty when every unit in use is
// started and held. `rest`: the rest levels to read the actions with
// (empty: those in force). The steps: find each unit's starts (1); no hold
// output pulsed at a start (2); what holds at each start (3, 4); a start on
// a previous result keeps the mould held (5); a start on a trigger holds the
// mould, or the ejector where the mould step after it holds the mould (6).
QString holdFault(const FlowBox_Group* group, const QList<int>& rest)
{
    const QList<UnitHolds> units = holdsOfUnits(group, rest);
    for (int i = 0; i < units.size(); ++i) {
        const UnitHolds& u = units.at(i);
        const UnitHolds* next =
            i + 1 < units.size() && units.at(i + 1).position == u.position + 1 ? &units.at(i + 1) : nullptr;
        if (u.starts.isEmpty())
            return QStringLiteral("%1 is started by no inspection: no IO condition with trigger inputs and its second "
                                  "\"cond_flags\" entry true, nor a previous-result condition on the step before it")
                .arg(unitText(u.unit));
        QString fault = pulseFault(u.unit, rest);
        for (int s = 0; fault.isEmpty() && s < u.starts.size(); ++s) {
            const StartHold& start = u.starts.at(s);
            fault = start.chained ? chainedStartFault(u, start) : triggerStartFault(u, start, next);
        }
        if (!fault.isEmpty())
            return fault;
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

// The reasons a built user flow is refused: `skipped` names every element
// the builder skips (the unit and why: its "index" or its "type");
// `nothing` is set when no unit in use is started by an inspection on a
// trigger (nothing ever runs); otherwise `hold` is set when a unit is
// skipped (a station without its unit is an opening nobody holds), or a
// unit in use is not held or not started as the rule asks (holdFault).
// All empty: it inspects and holds.
struct Faults {
    QString skipped;
    QString nothing;
    QString hold;

    // The refusal of `what`: a skipped unit first, as it is the cause
    // whatever else follows from it.
    QString text(const QString& what) const
    {
        if (!skipped.isEmpty())
            return QStringLiteral("%1 builds no inspection: %2").arg(what, skipped);
        if (!nothing.isEmpty())
            return QStringLiteral("%1 builds no detect unit that an input trigger starts (%2)").arg(what, nothing);
        if (!hold.isEmpty())
            return QStringLiteral("%1 builds no inspection: %2").arg(what, hold);
        return QString();
    }
};

Faults faultsOf(const FlowBox_Group* group, const QStringList& built, const QStringList& skipped,
                const QList<int>& rest)
{
    Faults f;
    f.skipped = skipped.join(QStringLiteral("; "));
    if (!detectsOnATrigger(group)) {
        f.nothing = built.isEmpty() ? QStringLiteral("no unit built")
                                    : QStringLiteral("units built: %1").arg(built.join(QStringLiteral(", ")));
        return f;
    }
    f.hold = !skipped.isEmpty() ? f.skipped : holdFault(group, rest);
    return f;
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
    return faults.text(what);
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
    const Faults faults = faultsOf(group, built, skipped, {});
    // A unit it skips is said even where nothing it builds starts on a
    // trigger (the skipped unit is then why).
    const QString noInspection = faults.hold.isEmpty() ? faults.skipped : faults.hold;
    if (!noInspection.isEmpty())
        qCWarning(level_1).noquote() << QStringLiteral("<create_UserFrame_UserFlow>: %1 builds no inspection: %2")
                                            .arg(path(), noInspection);
    if (!faults.hold.isEmpty()) {
        // Not one step of it is built: a step that looks while the machine
        // is free, or a station left without its step, would let a mould
        // close on a part. With nothing to inspect, the start and every
        // link-up keep the machine held and say why.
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
