/*
 * Decides whether an IO trigger may start a cycle and, once the unit starts the condition, fires
 * its outputs and hands the passport on. chkCondSet only tests and changes nothing;
 * onStart_Working acts on the passport that onStart has kept. The trigger list, held input levels
 * and pre-conditions feed the test as well as the JSON. The helpers for the "input" array also
 * serve FlowPart_Cond_IO_ChgOper, which writes and reads its own JSON around them.
 */
#include "flow/flowpart_cond_io.h"

#include "flow/flowpart_cond_manualtrig.h"
#include "flow/flowpart_io.h"
#include "flow/flowunit_standard_detect.h"

#include <QJsonValue>

namespace {

QString secondsText(int ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

}  // namespace

FlowPart_Cond_IO::FlowPart_Cond_IO(FlowUnit_Base* unit) : FlowPart_Condition(unit)
{
    part_type = QStringLiteral("FlowPart_Cond_IO");
    part_cond_type = CondType_IOTrig;
    set_cond_flags(false, true, false, false);
}

FlowPart_Cond_IO::~FlowPart_Cond_IO() = default;

void FlowPart_Cond_IO::set_condwith_PreConditions(QString uuid)
{
    if (!condwith_preconditions.contains(uuid))
        condwith_preconditions.append(uuid);
}

void FlowPart_Cond_IO::set_condwith_ioinput_state(QList<IO_IndexLevel> levels)
{
    // An empty list returns before the assignment, so levels once required cannot be cleared this
    // way.
    if (levels.isEmpty())
        return;
    condwith_ioinput_state = levels;
    // A manual snapshot aimed at this unit by its index within the group must
    // see the same input levels as the IO trigger.
    auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(part_unit);
    // The cast gives null for a missing unit and for one of another class; the levels then stay
    // with this condition alone.
    if (!unit)
        return;
    // Only the manual conditions the unit returns now get the levels; one added afterwards needs
    // another call.
    for (FlowPart_Condition* c : unit->get_FlowPart_Cond_FromClassType(CondType_ManualTrig)) {
        if (auto* manual = qobject_cast<FlowPart_Cond_ManualTrig*>(c))
            manual->set_condwith_ioinput_state(levels);
    }
}

bool FlowPart_Cond_IO::chkCondSet(FlowUnit_Passport passport) const
{
    if (!FlowPart_Condition::chkCondSet(passport))
        return false;
    const FlowWork_Condition& cond = passport.condition;
    if (cond.cond_type != CondType_IOTrig)
        return false;

    // All listed uuids must be in the unit's history, in whatever order they got there. Without a
    // standard detect unit there is no history to ask, and the test is passed over.
    if (!condwith_preconditions.isEmpty()) {
        if (auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(part_unit)) {
            if (!qlist_subset(condwith_preconditions, unit->get_historystorage()))
                return false;
        }
    }

    // One match is enough here: triggers on input 0 or input 3 accept a passport that carries
    // either. With an empty trigger list nothing fires and the condition refuses.
    bool fired = false;
    for (const IO_IndexLevel& t : trigger_list) {
        if (cond.cond_trig_levels.contains(t)) {
            fired = true;
            break;
        }
    }
    if (!fired)
        return false;

    // Here every entry has to hold. With input bits 8 (binary 1000), index 3 yields 8 >> 3 & 1 =
    // 1, so a required level of 1 passes, while index 2 yields 0 and refuses it.
    for (const IO_IndexLevel& s : condwith_ioinput_state) {
        // Checked before the shift, so that the index is usable as a bit position in a 32-bit
        // word; an index outside refuses the whole trigger.
        if (s.index < 0 || s.index > 31)
            return false;
        const int bit = (cond.cond_input_bits >> s.index) & 1;
        if (bit != int(s.level))
            return false;
    }

    // An empty list sets no limit; otherwise the run state is the one the passport carries, not
    // one looked up now.
    if (!condwith_runstates.isEmpty() && !condwith_runstates.contains(passport.get_product_state().proc_runstate))
        return false;
    return true;
}

void FlowPart_Cond_IO::onStart_Working()
{
    // A disabled condition returns before the base step too, so besides leaving the outputs alone
    // it produces no passport for a detection.
    if (!get_enable())
        return;
    // Iterates over a copy, so that an action list changed during a start does not invalidate the
    // loop.
    const QList<FlowPart_IO*> actions = list_action_iooutput;
    for (FlowPart_IO* io : actions)
        io->onStart(part_passport);
    // Comes last, so the outputs have been started before the passport for the detection is
    // produced.
    FlowPart_Condition::onStart_Working();
}

QString FlowPart_Cond_IO::actionsDescribe() const
{
    QString text;
    for (const FlowPart_IO* io : list_action_iooutput) {
        // Zero means no delay and no limited hold, so the phrase is left out. A delay of 500 ms
        // reads as 0.5 seconds.
        if (io->get_delay_ms() >= 1)
            text += tr("延时%2秒，").arg(secondsText(io->get_delay_ms()));
        text += io->get_user_describe();
        if (io->get_pulse_ms() >= 1)
            text += tr("，持续%5秒").arg(secondsText(io->get_pulse_ms()));
        text += QStringLiteral("。");
    }
    return text;
}

QString FlowPart_Cond_IO::get_user_describe() const
{
    // A set description replaces the whole text, the actions' sentences included.
    if (!user_describe.isEmpty())
        return user_describe;
    QString text = QStringLiteral("IO触发: ");
    QStringList items;
    for (const IO_IndexLevel& t : trigger_list) {
        // Inputs count from 0 in the code and from 1 for the operator: index 0 is shown as 输入-1.
        items << QStringLiteral("(%1 -> %2)")
                     .arg(QStringLiteral("输入-%1").arg(t.index + 1))
                     .arg(t.level == ElectricLevel_High ? tr("闭合") : tr("断开"));
    }
    text += items.join(tr("或"));
    for (const IO_IndexLevel& s : condwith_ioinput_state) {
        text += tr("且");
        text += QStringLiteral(" (输入-%1=%2) ")
                    .arg(s.index + 1)
                    .arg((int(s.level) & 1) ? QStringLiteral("高电平") : QString());
    }
    text += tr("时。");
    return text + actionsDescribe();
}

QJsonArray FlowPart_Cond_IO::triggerListJson() const
{
    QJsonArray input;
    for (const IO_IndexLevel& t : trigger_list)
        input.append(QJsonArray{t.index, int(t.level)});
    return input;
}

void FlowPart_Cond_IO::readTriggerList(const QJsonObject& obj)
{
    // Collected aside and assigned at the end, so the old triggers go even when "input" is
    // missing; the condition then has no trigger and accepts nothing.
    QList<IO_IndexLevel> list;
    const QJsonArray input = obj.value(QStringLiteral("input")).toArray();
    for (const QJsonValue& v : input) {
        if (!v.isArray())
            continue;
        const QJsonArray pair = v.toArray();
        // An entry of the wrong shape is dropped and the rest still load; a member that is not a
        // number reads as 0.
        if (pair.size() != 2)
            continue;
        list.append(IO_IndexLevel{pair.at(0).toInt(0), ElectricLevel(pair.at(1).toInt(0))});
    }
    trigger_list = list;
}

QJsonObject FlowPart_Cond_IO::Serialize_2_Json() const
{
    QJsonObject o = FlowPart_Condition::Serialize_2_Json();
    o.insert(QStringLiteral("name"), get_user_describe());
    o.insert(QStringLiteral("input"), triggerListJson());
    if (!condwith_ioinput_state.isEmpty()) {
        QJsonArray with;
        for (const IO_IndexLevel& s : condwith_ioinput_state)
            with.append(QJsonArray{s.index, int(s.level)});
        o.insert(QStringLiteral("input_with"), with);
    }
    // The conditions that must have accepted first, by their "obj": a flow
    // stored from this answer keeps its order (the semi-automatic mould
    // step's input 3 only after input 1's hold).
    if (!condwith_preconditions.isEmpty())
        o.insert(QStringLiteral("cond_preconditions"), QJsonArray::fromStringList(condwith_preconditions));
    return o;
}

void FlowPart_Cond_IO::Structure_FromJson(const QJsonObject& obj)
{
    FlowPart_Condition::Structure_FromJson(obj);
    readTriggerList(obj);
    // As written: the "obj" of other conditions of the unit's file, which
    // the unit's builder turns into the uuids of the parts it made of them.
    const QJsonValue pre = obj.value(QStringLiteral("cond_preconditions"));
    // A missing key leaves the present pre-conditions alone, whereas an array, even an empty one,
    // replaces them.
    if (pre.isArray()) {
        condwith_preconditions.clear();
        for (const QJsonValue& v : pre.toArray()) {
            if (v.isString())
                set_condwith_PreConditions(v.toString());
        }
    }
}

// Differs from set_condwith_PreConditions by more than a letter's case: that one adds a single
// uuid, this one starts afresh. {a, b, a} leaves a, b. Parts get new uuids at construction, so
// this is the way to swap the "obj" values read from JSON for those of the parts made from them.
void FlowPart_Cond_IO::set_condwith_preconditions(const QStringList& uuids)
{
    condwith_preconditions.clear();
    for (const QString& u : uuids)
        set_condwith_PreConditions(u);
}
