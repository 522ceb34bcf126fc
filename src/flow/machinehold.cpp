/*
 * Answers from the recorded stops which outputs hold, which units are stopped and how they are
 * released. The head fields unitAbs and reason stand in for a stop where the list is empty.
 */
#include "flow/machinehold.h"

#include "flow/flowrecords.h"

QList<int> MachineHold::holdOutputs() const
{
    QList<int> hold = outputs;
    hold.removeAll(kAlarmOutput);
    // Outputs 0 and 2 give just 0, but the alarm alone is returned as it is, so the result is
    // empty only when outputs is.
    return hold.isEmpty() ? outputs : hold;
}

QStringList MachineHold::releaseRoutes() const
{
    if (!holds())
        return {};
    const bool picture = stops.isEmpty() ? reason.isEmpty() : stops.first().picture;
    return holdReleaseRoutes(dataLost, unitAbs >= 0, picture);
}

QString MachineStop::name() const
{
    return reason.isEmpty() ? QStringLiteral("the NG stop of unit %1").arg(unitAbs)
                            : QStringLiteral("the stop of unit %1 (%2)").arg(unitAbs).arg(reason);
}

bool MachineHold::stopsUnit(int abs) const
{
    // Without this, -1 would match the unitAbs of a record that has no stopped unit.
    if (abs < 0)
        return false;
    for (const MachineStop& s : stops) {
        if (s.unitAbs == abs)
            return true;
    }
    return abs == unitAbs;
}

QList<int> MachineHold::stoppedUnits() const
{
    QList<int> units;
    for (const MachineStop& s : stops)
        units << s.unitAbs;
    if (units.isEmpty() && unitAbs >= 0)
        units << unitAbs;
    return units;
}

QString MachineHold::describe() const
{
    QStringList named;
    if (dataLost || unitAbs < 0)
        named << QStringLiteral("the data-lost stop ") + holdReleaseText(true, -1);
    QList<MachineStop> each = stops;
    if (each.isEmpty() && unitAbs >= 0)
        each << MachineStop{unitAbs, -1, 0, reason, outputs, reason.isEmpty()};
    for (const MachineStop& s : each)
        named << s.name() + QLatin1Char(' ') + holdReleaseText(false, s.unitAbs, s.reason.isEmpty());
    return named.join(QStringLiteral("; and "));
}
