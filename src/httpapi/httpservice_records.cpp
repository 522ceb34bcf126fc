// The record and history routes of the HTTP control API: the days with an
// operator record, one page of a day's record, and the production history
// of the last day and week. All run on a worker.
#include "httpapi/httpservice_mg_business.h"
#include "httpapi/operaterecordquery.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "foundation/foundationglobals.h"
#include "hub/divuvarude.h"
#include "hub/recordbook.h"
#include "hub/wizardpara.h"
#include "statistics/productstatisticsdatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// The records of `date` and `type` ("operate" when empty) that wait for
// RECORD.db, newest first, each [time "hh:mm:ss", user, text, type] as the
// stored rows are.
QJsonArray waitingRows(const QString& date, const QString& type)
{
    const QList<RecordBook::Waiting> waiting = gpWin ? gpWin->waitingRecords() : QList<RecordBook::Waiting>();
    const QString wanted = type.isEmpty() ? QStringLiteral("operate") : type;
    const QDate recordDay = RecordBook::fileDay();
    QJsonArray rows;
    for (auto it = waiting.crbegin(); it != waiting.crend(); ++it) {
        const QDate day = it->day.isValid() ? it->day : recordDay;
        if (day.toString(Qt::ISODate) != date || it->type != wanted)
            continue;
        rows.append(QJsonArray{OperateRecordQuery::timeText(it->time), it->user, it->text, it->type});
    }
    return rows;
}

}  // namespace

void HttpService_MG_Business::DideContext__getoperaterecord_list(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__getoperaterecord_list", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        reply.data.json.insert(
            QStringLiteral("record_list"),
            func_list_2_jsonarray(OperateRecordQuery::recordDays(gettimeofday2str("yyyy-MM-dd"),
                                                                 RecordBook::fileDay().toString(Qt::ISODate))));
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__getoperaterecord(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__getoperaterecord", req, [&](const UrlGuard& guard) {
        const QJsonObject& body = req.data.json;
        CTask_FormData_Mongoose reply = callback_inherit(req);
        const QString date = body.value(QStringLiteral("date")).toString();
        if (!OperateRecordQuery::isRecordDay(date)) {
            // Not a day at all: an empty answer would read as a day without records.
            const QString why = QStringLiteral("\"date\" must be a day written yyyy-MM-dd");
            qCWarning(level_1).noquote() << "[HTTP]" << req.data.url << "refused:" << why;
            reply.data.code = 1;
            reply.data.msg = why;
            answer(guard, reply);
            return;
        }
        // RECORD.db holds the day it was started: a record waiting for the
        // first record of a new day to move it is listed under its own day.
        const QStringList files =
            OperateRecordQuery::dayFiles(date, RecordBook::fileDay().toString(Qt::ISODate));
        // Those RECORD.db has not taken yet are named apart: a power cut
        // may lose them.
        const QJsonArray waiting = waitingRows(date, body.value(QStringLiteral("type")).toString());
        if (files.isEmpty()) {
            // No record stored that day: the empty envelope, or only those
            // that wait.
            if (!waiting.isEmpty()) {
                reply.data.json.insert(QStringLiteral("records"), QJsonArray());
                reply.data.json.insert(QStringLiteral("waiting"), waiting);
            }
            answer(guard, reply);
            return;
        }
        const qint64 start = OperateRecordQuery::pageBound(body.value(QStringLiteral("start")));
        const qint64 finish = OperateRecordQuery::pageBound(body.value(QStringLiteral("finish")));
        QJsonArray records;
        QString why;
        if (!OperateRecordQuery::readPage(files, start, finish, body.value(QStringLiteral("type")).toString(),
                                          &records, &why)) {
            // A record that is there but cannot be read is no empty day.
            reply.data.code = 1;
            reply.data.msg = QStringLiteral("the record of %1 cannot be read: %2").arg(date, why);
            qCWarning(level_1).noquote() << "[HTTP]" << req.data.url << "refused:" << reply.data.msg;
            answer(guard, reply);
            return;
        }
        reply.data.json.insert(QStringLiteral("records"), records);
        if (!waiting.isEmpty())
            reply.data.json.insert(QStringLiteral("waiting"), waiting);
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__gethistory_record(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__gethistory_record", req, [&](const UrlGuard& guard) {
        ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
        QJsonObject result;
        result.insert(QStringLiteral("last_operate"), work->get_last_operate());
        result.insert(QStringLiteral("cur_time"), gettimeofday_ms() / 1000);
        result.insert(QStringLiteral("cameracount"), work->getAllCameras().size());
        // A file that is there but cannot be read is no history of zeros;
        // no file at all is nothing counted yet.
        const bool stored = QFileInfo::exists(ProductstatisticsDatabase::fileName());
        QString why;
        const auto read = [&why, stored](QString* one) {
            if (stored && why.isEmpty() && !one->isEmpty())
                why = *one;
        };
        QString failed;
        const int curNg = ProductstatisticsDatabase::loadParam(QStringLiteral("statisticsparam"),
                                                               QStringLiteral("detect_ng"), &failed).toInt();
        read(&failed);
        const int curOk = ProductstatisticsDatabase::loadParam(QStringLiteral("statisticsparam"),
                                                               QStringLiteral("detect_ok"), &failed).toInt();
        read(&failed);
        result.insert(QStringLiteral("cur_ng"), curNg);
        result.insert(QStringLiteral("cur_all"), curNg + curOk);

        const QDateTime now = gettimeofday_date();
        const QString project = gpWin && gpWin->params()
                                    ? gpWin->params()->GetTableValue(QStringLiteral("sysparam"),
                                                                     QStringLiteral("project_name"))
                                    : QString();
        const auto copy = [&result](const QJsonObject& from, const char* key, const char* as) {
            result.insert(QLatin1String(as), from.value(QLatin1String(key)));
        };
        QJsonObject day;
        ProductstatisticsDatabase::loadHourCount(now.addDays(-1).addSecs(3600), now, day, project, &failed);
        read(&failed);
        copy(day, "detect_all", "day_all");
        copy(day, "detect_ng", "day_ng");
        copy(day, "runtime", "day_runtime");
        copy(day, "notwork_time", "day_stoptime");
        // The week is the last seven calendar days, today included. Six days
        // back plus an hour would start on the following day during the last
        // hour of every day, and the week would show six days then.
        const QDateTime weekFrom(now.date().addDays(-6), QTime(0, 0));
        QJsonObject week;
        ProductstatisticsDatabase::loadDayCount(weekFrom, now, week, project, &failed);
        read(&failed);
        copy(week, "detect_all", "week_all");
        copy(week, "detect_ng", "week_ng");
        copy(week, "runtime", "runtime");
        copy(week, "notwork_time", "stoptime");
        QJsonObject total;
        ProductstatisticsDatabase::loadCount(weekFrom, now, total, project, &failed);
        read(&failed);
        result.insert(QStringLiteral("mon_all"), total.value(QStringLiteral("detect_all")).toArray().at(0).toInt());
        result.insert(QStringLiteral("mon_ng"), total.value(QStringLiteral("detect_ng")).toArray().at(0).toInt());

        if (!why.isEmpty()) {
            CTask_FormData_Mongoose refused = callback_inherit(req);
            refused.data.code = 1;
            refused.data.msg = QStringLiteral("the production history cannot be read: %1: %2")
                                   .arg(ProductstatisticsDatabase::fileName(), why);
            qCWarning(level_1).noquote() << "[HTTP]" << req.data.url << "refused:" << refused.data.msg;
            answer(guard, refused);
            return;
        }

        CTask_FormData_Mongoose reply = callback_inherit(req);
        reply.data.json = result;
        answer(guard, reply);

        QString notWritten;
        if (!replaceFileContent(QStringLiteral("./test_history.json"), QJsonDocument(result).toJson(QJsonDocument::Indented),
                                &notWritten))
            qCWarning(level_1).noquote() << "./test_history.json not written, the old file stays:" << notWritten;
    });
}
