/*
 * Keeps process-wide camera state and looks up the hub's database connection.
 */
#include "inspection/camerastoreservices.h"

int32_t gDNum = 2;
int32_t gCamareIndex = 0;

QSqlDatabase paramDatabase()
{
    // Without false, Qt would try to open a closed connection here.
    return QSqlDatabase::database(QLatin1String(kParamDbConnection), false);
}

namespace {
QString gParamDatabaseFault;
}

QString paramDatabaseFault()
{
    return gParamDatabaseFault;
}

void setParamDatabaseFault(const QString& why)
{
    gParamDatabaseFault = why;
}
