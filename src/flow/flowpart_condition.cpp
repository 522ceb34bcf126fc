/*
 * Decides whether an offered passport may start the unit and turns an accepted one into the
 * passport for the detection. chkCondSet decides; onStart_Working reads part_passport, which must
 * be set by then, and publishes its product in out_passports, where readers get a copy under the
 * mutex. The four flags both steer these steps and travel inside the produced passport. The IO
 * actions are made by newActionPart and are only stored, copied, queried and released here;
 * starting them is left to subclasses.
 */
#include "flow/flowpart_condition.h"

#include "flow/flowpart_io.h"
#include "flow/flowunit_base.h"

#include <QDebug>
#include <QJsonArray>
#include <QMutexLocker>

#include <algorithm>

FlowPart_Condition::FlowPart_Condition(FlowUnit_Base* unit) : FlowPart_Base(unit), part_unit(unit)
{
    part_type = QStringLiteral("FlowPart_Condition");
}

FlowPart_Condition::~FlowPart_Condition()
{
    clear_action_iooutput();
    QMutexLocker guard(&out_passports_mutex);
    out_passports.clear();
}

QString FlowPart_Condition::get_user_describe() const
{
    if (!user_describe.isEmpty())
        return user_describe;
    return Condition_Type_2_Str(part_cond_type);
}

QJsonObject FlowPart_Condition::Serialize_2_Json() const
{
    QJsonObject o = FlowPart_Base::Serialize_2_Json();
    QJsonArray flags;
    for (bool f : cond_flags)
        flags.append(f);
    o.insert(QStringLiteral("cond_flags"), flags);
    if (!list_action_iooutput.isEmpty()) {
        QJsonArray output;
        for (const FlowPart_IO* io : list_action_iooutput)
            output.append(io->Serialize_2_Json());
        o.insert(QStringLiteral("output"), output);
    }
    return o;
}

void FlowPart_Condition::Structure_FromJson(const QJsonObject& obj)
{
    if (obj.contains(QStringLiteral("name")))
        user_describe = obj.value(QStringLiteral("name")).toString();
    const QJsonArray flags = obj.value(QStringLiteral("cond_flags")).toArray();
    // A missing or shorter array leaves all four flags alone, so the defaults set by a subclass
    // constructor survive.
    if (flags.size() >= 4) {
        for (int i = 0; i < 4; ++i)
            cond_flags[i] = flags.at(i).toBool();
    }
    const QJsonArray output = obj.value(QStringLiteral("output")).toArray();
    // Elements are added to the actions already in the list. A caller that wants to replace them
    // has to clear the list first.
    for (const QJsonValue& v : output) {
        const QJsonObject element = v.toObject();
        if (element.value(QStringLiteral("type")).toString() != QLatin1String("FlowPart_IO"))
            continue;
        FlowPart_IO* io = newActionPart();
        list_action_iooutput.append(io);
        io->Structure_FromJson(element);
    }
}

bool FlowPart_Condition::chkCondSet(FlowUnit_Passport passport) const
{
    if (passport.condition.cond_type != part_cond_type)
        return false;
    // With flag 3 set the run state is not looked at. The test below concerns the product's state,
    // not the group's, which operatoraction::accepts checks separately.
    if (cond_flags[3])
        return true;
    return passport.get_product_state().proc_runstate != FlowRunState_NGStop;
}

void FlowPart_Condition::copy_list_action_iooutput_fromothers(FlowPart_Condition* other)
{
    clear_action_iooutput();
    if (!other || other == this)
        return;  // copying from itself would copy what was just released
    const QList<FlowPart_IO*> sources = other->get_list_action_iooutput();
    for (const FlowPart_IO* source : sources) {
        if (!source)
            continue;
        FlowPart_IO* io = newActionPart();
        // The copy goes through JSON, so a setting reaches the new action only if FlowPart_IO both
        // writes and reads it.
        io->Structure_FromJson(source->Serialize_2_Json());
        list_action_iooutput.append(io);
    }
}

void FlowPart_Condition::add_action_iooutput(QList<int> outputs, IOState_Rel state, int delay, int pulse)
{
    for (int index : outputs) {
        FlowPart_IO* io = newActionPart();
        io->setActionIO(index, state);
        // Negative times would leave a timer that never fires.
        io->set_delay_ms(std::max(delay, 0));
        io->set_pulse_ms(std::max(pulse, 0));
        list_action_iooutput.append(io);
    }
}

void FlowPart_Condition::clear_action_iooutput()
{
    // The member list is emptied first, so nothing can reach a part that is waiting for deletion
    // through it. deleteLater puts the deletion off until the event loop runs again, so an action
    // still executing one of its own slots is not destroyed underneath it.
    const QList<FlowPart_IO*> parts = list_action_iooutput;
    list_action_iooutput.clear();
    for (FlowPart_IO* io : parts) {
        if (io)
            io->deleteLater();
    }
}

bool FlowPart_Condition::remove_action_iooutput(FlowPart_IO* io)
{
    // removeOne doubles as the ownership test: an action of another condition is not found in this
    // list and therefore not deleted.
    if (!io || !list_action_iooutput.removeOne(io))
        return false;
    io->deleteLater();
    return true;
}

// Only the first entry of the action's state and level lists is read. When restLevels covers the
// index, active means that the output's level differs from its rest level: with rest 1, level 0 is
// active and level 1 is not. When it does not, as with the empty default, the stored relative
// state decides.
bool FlowPart_Condition::drivesActive(const FlowPart_IO& io, int index, const QList<int>& restLevels)
{
    const QList<IO_IndexState> state = io.get_action_state();
    if (state.isEmpty() || state.first().index != index)
        return false;
    if (index >= restLevels.size())
        return state.first().state == IOState_Rel_Active;
    const QList<IO_IndexLevel> level = io.get_action_io();
    return !level.isEmpty() && int(level.first().level) != (restLevels.at(index) != 0 ? 1 : 0);
}

bool FlowPart_Condition::drivesActive(int index, const QList<int>& restLevels) const
{
    return std::any_of(list_action_iooutput.begin(), list_action_iooutput.end(),
                       [&](const FlowPart_IO* io) { return io && drivesActive(*io, index, restLevels); });
}

bool FlowPart_Condition::drivesActiveAtTrigger(int index) const
{
    return std::any_of(list_action_iooutput.begin(), list_action_iooutput.end(), [&](const FlowPart_IO* io) {
        return io && io->get_enable() && drivesActive(*io, index) && io->get_delay_ms() == 0 && io->get_pulse_ms() == 0;
    });
}

void FlowPart_Condition::set_cond_sortindex(int index, int index_abs)
{
    cond_sortindex = index;
    cond_sortindex_abs = index_abs;
}

bool FlowPart_Condition::get_cond_flag(int position) const
{
    return position >= 0 && position < 4 && cond_flags[position];
}

void FlowPart_Condition::set_cond_flag(int position, bool value)
{
    if (position >= 0 && position < 4)
        cond_flags[position] = value;
}

void FlowPart_Condition::set_cond_flags(bool f0, bool f1, bool f2, bool f3)
{
    cond_flags[0] = f0;
    cond_flags[1] = f1;
    cond_flags[2] = f2;
    cond_flags[3] = f3;
}

QList<FlowUnit_Passport> FlowPart_Condition::get_out_passports() const
{
    QMutexLocker guard(&out_passports_mutex);
    return out_passports;
}

void FlowPart_Condition::set_out_passports(const QList<FlowUnit_Passport>& passports)
{
    QMutexLocker guard(&out_passports_mutex);
    out_passports = passports;
}

void FlowPart_Condition::onStart_Working()
{
    FlowWork_Condition cond = part_passport.condition;
    cond.cond_flag2_IgnoreRunNodeLimit_And_DetectImmediately = cond_flags[0];
    cond.cond_extra_flag1 = cond_flags[1];
    cond.cond_extra_flag2 = cond_flags[2];
    cond.cond_extra_flag3 = cond_flags[3];

    // The constructor receives only the uuid and the condition, so the cycle token and the group
    // and product states have to be carried over one by one. A new field that the detection needs
    // must be added here too.
    FlowUnit_Passport produced(part_passport.uuid, cond);
    produced.cycle_token = part_passport.cycle_token;
    produced.set_group_state(part_passport.get_group_state());
    produced.set_product_state(part_passport.get_product_state());

    QList<FlowUnit_Passport> out;
    // With flag 1 false the empty list is still stored below, which removes the passport left by
    // an earlier start.
    if (cond_flags[1])
        out.append(produced);
    set_out_passports(out);
}

FlowPart_IO* FlowPart_Condition::newActionPart()
{
    FlowPart_IO* io = new FlowPart_IO(this);
    io->set_inst_iface(inst_iface);
    return io;
}
