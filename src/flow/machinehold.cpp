#include "flow/machinehold.h"

#include "flow/flowrecords.h"

QList<int> MachineHold::holdOutputs() const
{
    QList<int> hold = outputs;
    hold.removeAll(kAlarmOutput);
    return hold.isEmpty() ? outputs : hold;
}

QStringList MachineHold::releaseRoutes() const
{
    return holds() ? holdReleaseRoutes(dataLost, unitAbs >= 0) : QStringList();
}

QString MachineHold::describe() const
{
    QString stop = unitAbs >= 0 ? QStringLiteral("the NG stop of unit %1").arg(unitAbs)
                                : QStringLiteral("the data-lost stop");
    if (unitAbs >= 0 && !reason.isEmpty())
        stop = QStringLiteral("the stop of unit %1 (%2)").arg(unitAbs).arg(reason);
    return stop + QLatin1Char(' ') + holdReleaseText(dataLost, unitAbs);
}
