#include "hub/divuvarude.h"

#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/sqlitetools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/recordbook.h"
#include "hub/saveimage.h"
#include "inspection/alarmimagesink.h"
#include "inspection/camera.h"
#include "inspection/cameraimage.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cammersingleton.h"
#include "io/frameio.h"
#include "platform/system/dataroot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

WizardPara* gpWPara = nullptr;

namespace {

const char kParamFile[] = "PARAM.db";
const char kFactoryParamFile[] = "./paraGroup/default/PARAM.db";
// How often process parameters that PARAM.db did not give are asked again
// (a look that does not wait for the lock).
constexpr int kParamsRetryMs = 1000;

QString alarmRoot()
{
    return platform::DataRoot::path(QStringLiteral("/userdata/alarmimage/"));
}

// How long the start waits for another writer's lock on PARAM.db or
// RECORD.db before it goes on without it.
constexpr int kStartBusyWaitMs = 5000;

}  // namespace

DiVuVarude::DiVuVarude(QObject* parent) : QObject(parent)
{
    // 1-2. Published first: code called from here already finds the hub.
    gpWin = this;
    gShowW = 1920;
    gShowH = 1080;
    gImageW = 1920;
    gImageH = 1080;
    gImageLen = 1920 * 1080;
    gpWPara = nullptr;

    // What a kill left half done, before anything reads the working files.
    const QStringList recovered = tidyInterruptedWrites();

    // 3. PARAM.db.
    openParamDatabase();

    // 4-5. RECORD.db; a record that cannot be opened does not stop the
    // construction (entries are then lost, with a log line each).
    m_record = std::make_unique<RecordBook>(QStringLiteral("RECORD.db"), QStringLiteral("RECORDNULL.db"),
                                            platform::DataRoot::path(QStringLiteral("/userdata/record_history/")));
    // Records that wait are kept on the data partition, else in the runtime
    // folder (another file system: a full working folder does not stop
    // them); those the last run kept come first.
    m_record->setKeptFiles({platform::DataRoot::path(QStringLiteral("/userdata/record-waiting")),
                            platform::DataRoot::path(QStringLiteral("/run/orvale/record-waiting"))});
    m_record->openAtStart(kStartBusyWaitMs);
    m_record->takeKept();
    for (const QString& text : recovered)
        m_record->insert(text, QStringLiteral("system"), QString());
    ZRC_WorkInformation_Manager::getInstance()->setRecordWriter(this);

    // 6. Record history.
    m_record->trimHistory();

    // 7. Parameters, then the engine may read them.
    m_params = new WizardPara(this, g_FrameIO.data());
    gpWPara = m_params;
    m_params->LoadDatafromDB();
    gPicNumNG.store(m_params->h_ngres_count);
    gPicNumOK.store(m_params->h_okres_count);
    m_processParamsNotRead = m_params->notRead();
    // Held by another writer, say: the parameters (and the regions, below)
    // are read again between the cycles until PARAM.db gives them; every
    // detection is NG meanwhile.
    m_paramsRetry = new QTimer(this);
    m_paramsRetry->setInterval(kParamsRetryMs);
    connect(m_paramsRetry, &QTimer::timeout, this, &DiVuVarude::retryProcessParams);
    if (m_params->notRead())
        m_paramsRetry->start();
    HubServices::setInstance(this);

    // 8. Grey colour table for 8-bit template images.
    m_greyTable.reserve(256);
    for (int i = 0; i < 256; ++i)
        m_greyTable.append(qRgba(i, i, i, 255));

    // 9. Alarm and template directories.
    for (int k = 1; k <= 4; ++k) {
        for (int ok = 0; ok < 2; ++ok) {
            const QString path = QStringLiteral("%1detect%2/%3").arg(alarmRoot()).arg(k).arg(ok ? "OK" : "NG");
            m_alarmDirs[(k - 1) * 2 + ok] = QDir(path);
            if (!QDir().mkpath(path))
                qCWarning(level_1) << "alarm image folder" << path << "cannot be created";
        }
        const QString templates = QStringLiteral("./cammer1%1").arg(k);
        if (!QDir().mkpath(templates))
            qCWarning(level_1) << "template folder" << templates << "cannot be created";
    }

    // 10. Capture.
    startCapture();
    gDNum = 4;

    // 11. Camera. One that does not know what to inspect says so where the
    // operator looks; every detection is judged NG meanwhile.
    m_camera = new Camera;
    if (m_paramDbHeldAtStart || m_camera->regionsUnread())
        m_paramsRetry->start();
    const QString outage = m_camera->cameraSingleton()->outageReason();
    if (!outage.isEmpty())
        ZRC_WorkInformation_Manager::getInstance()->raiseWarning(
            ZRC_WarnTip_ParametersNotLoaded,
            QObject::tr("parameters not loaded") + QStringLiteral(" (%1): every detection is judged NG until a region "
                                                                  "set is applied")
                                                       .arg(outage));
    sayTemplateLosses();

    // 12. Alarm-image writer.
    m_writer = new SaveFailImageThread(alarmRoot());
    AlarmImageSink::setInstance(m_writer);
    m_writer->start(QThread::InheritPriority);

    // 13. Alarm counter: after the largest number already on disk.
    m_writer->setCounter(scanAlarmCounter() + 1);
}

DiVuVarude::~DiVuVarude()
{
    if (AlarmImageSink::instance() == m_writer)
        AlarmImageSink::setInstance(nullptr);
    delete m_writer;
    if (HubServices::instance() == this)
        HubServices::setInstance(nullptr);
    if (ZRC_WorkInformation_Manager::getInstance()->recordWriter() == this)
        ZRC_WorkInformation_Manager::getInstance()->setRecordWriter(nullptr);
    delete m_camera;
    gpWPara = nullptr;
    delete m_params;
    m_record.reset();
    {
        QSqlDatabase db = paramDatabase();
        db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(kParamDbConnection));
    setParamDatabaseFault(QString());
    if (gpWin == this)
        gpWin = nullptr;
}

void DiVuVarude::openParamDatabase()
{
    setParamDatabaseFault(QString());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kParamDbConnection));
    db.setDatabaseName(QLatin1String(kParamFile));
    if (QFile::exists(QLatin1String(kParamFile))) {
        QString why;
        switch (checkDatabaseFile(db, kStartBusyWaitMs, &why)) {
        case DatabaseFileState::Readable:
            boundBusyWait(db);
            return;
        case DatabaseFileState::Busy:
            // Another writer holds it: the file is sound, and it is never
            // replaced for that. The camera runs without its parameters.
            boundBusyWait(db);
            m_paramDbHeldAtStart = true;
            setParamDatabaseFault(QStringLiteral("PARAM.db is held by another writer beyond %1 ms (%2)")
                                      .arg(kStartBusyWaitMs)
                                      .arg(why));
            qCWarning(level_1).noquote() << paramDatabaseFault()
                                         << ": not moved aside, the parameters are not loaded";
            return;
        case DatabaseFileState::Unreadable:
            // Not damaged by SQLite's word (no access, an I/O error): kept.
            setParamDatabaseFault(QStringLiteral("PARAM.db cannot be read (%1)").arg(why));
            qCWarning(level_1).noquote() << paramDatabaseFault() << ": not moved aside, the parameters are not loaded";
            return;
        case DatabaseFileState::Damaged:
            db.close();
            moveDatabaseAside(QLatin1String(kParamFile), QStringLiteral("is damaged (%1)").arg(why));
            setParamDatabaseFault(QStringLiteral("PARAM.db was damaged (%1): the factory copy stands in").arg(why));
            break;
        }
    } else {
        // A first start; for a camera that was taught, a lost file.
        setParamDatabaseFault(QStringLiteral("PARAM.db was missing: the factory copy stands in"));
    }
    const QString part = QLatin1String(kParamFile) + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::exists(QLatin1String(kFactoryParamFile))) {
        qCWarning(level_1) << "no" << kFactoryParamFile << ": starting with an empty PARAM.db";
    } else if (QFile::copy(QLatin1String(kFactoryParamFile), part)
               && QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                  | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)
               && QFile::rename(part, QLatin1String(kParamFile))) {
        qInfo() << "PARAM.db copied from" << kFactoryParamFile;
    } else {
        QFile::remove(part);
        qCWarning(level_1) << "could not copy" << kFactoryParamFile << ": starting with an empty PARAM.db";
    }
    if (!db.open())
        qCWarning(level_1) << "PARAM.db will not open:" << db.lastError().text();
    else
        boundBusyWait(db);
}

QStringList DiVuVarude::tidyInterruptedWrites()
{
    QStringList said = WizardPara::recoverProjectFiles();
    // The temporary files of replaced templates ("template00.bmp.XXXXXX"):
    // the template itself is the old or the new one, whole.
    static const QRegularExpression temporary(QStringLiteral("^template.*\\.bmp\\.[A-Za-z0-9]{6}$"));
    for (int k = 1; k <= 4; ++k) {
        const QDir dir(QStringLiteral("./cammer1%1").arg(k));
        for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden)) {
            if (!temporary.match(n).hasMatch())
                continue;
            const QString text = QStringLiteral("temporary template file %1 left by an interrupted write %2")
                                     .arg(dir.filePath(n),
                                          QFile::remove(dir.filePath(n)) ? QStringLiteral("removed")
                                                                         : QStringLiteral("cannot be removed"));
            qCWarning(level_1).noquote() << text;
        }
    }
    return said;
}

int DiVuVarude::scanAlarmCounter() const
{
    int largest = 100;
    for (const QDir& dir : m_alarmDirs) {
        for (const QString& name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                 QDir::Name)) {
            bool number = false;
            const int value = name.section(QLatin1Char('_'), 0, 0).toInt(&number);
            if (number && value > largest)
                largest = value;
        }
    }
    return largest;
}

void DiVuVarude::FLushAll()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { FLushAll(); }, Qt::QueuedConnection);
        return;
    }
    closeDatabases();
}

void DiVuVarude::keepRecordsAtStop()
{
    // Entries other threads sent just before the stop are written first.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_record->keepAtStop();
}

void DiVuVarude::InsertRecord(const QString& text, const QString& type)
{
    // The user belongs to the calling thread (the request it serves): read it
    // here, before the entry travels to the hub's thread.
    const QString user = OperationRecord_Interface::recordUser();
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text, type, user] { m_record->insert(text, type, user); },
                                  Qt::QueuedConnection);
        return;
    }
    m_record->insert(text, type, user);
}

void DiVuVarude::GetParams(QJsonObject& out) const
{
    if (m_params)
        m_params->GetParams(out);
}

void DiVuVarude::applyToCamera(const QJsonObject& params, bool copyRegions)
{
    if (!m_camera)
        return;
    m_camera->cameraSingleton()->setSystemParam(params);
    if (copyRegions) {
        // Says which steps inspect nothing now; a copy PARAM.db does not take
        // is not in force.
        QString why;
        if (!m_camera->CopyPara(&why)) {
            const QString text = tr("检测1的区域未能复制到检测2（%1），检测2保留原区域").arg(why);
            qCWarning(level_1).noquote() << text;
            InsertRecord(text, QStringLiteral("system"));
        }
    } else {
        // The switches may have enabled a step, or stopped its location region.
        m_camera->warnStepsWithoutInspection();
    }
}

void DiVuVarude::retryProcessParams()
{
    if (!m_params || !m_params->paramDbFreeNow())
        return;
    if (m_paramDbHeldAtStart) {
        // The writer that held PARAM.db at the start has let go: the file
        // is the camera's own, and its regions may be read.
        m_paramDbHeldAtStart = false;
        setParamDatabaseFault(QString());
    }
    // The regions first: the parameters put in force after them rebuild the
    // flow on a camera that knows what to inspect. Neither releases a stop.
    const bool wereUnread = m_camera && m_camera->regionsUnread();
    const bool regions = !m_camera || m_camera->readRegionsAgain();
    if (wereUnread && regions)
        reload_CameraImages();  // the templates of the regions now in force
    const bool read = m_params->readAgain();
    {
        QMutexLocker lock(&m_notStoredMutex);
        m_storedModelRefusal = read ? QString() : m_params->storedModelRefusal();
    }
    m_processParamsNotRead = !read;
    if (read && regions && m_paramsRetry)
        m_paramsRetry->stop();
}

void DiVuVarude::sayTemplateLosses()
{
    const QStringList losses = m_camera ? m_camera->cameraImage()->templateLosses() : QStringList();
    QStringList steps;
    for (const QString& loss : losses)
        steps << loss.section(QLatin1Char(':'), 0, 0);
    if (steps == m_saidTemplateLosses)
        return;
    m_saidTemplateLosses = steps;
    if (losses.isEmpty())
        return;
    ZRC_WorkInformation_Manager::getInstance()->raiseWarning(
        ZRC_WarnTip_TemplateLost,
        tr("template lost") + QStringLiteral(" (%1): the detection of that step is judged NG every cycle until a "
                                             "template is sampled or a region set is applied")
                                  .arg(losses.join(QStringLiteral("; "))));
}

void DiVuVarude::restartWork()
{
    startStop(0);
}

void DiVuVarude::closeDatabases()
{
    {
        QSqlDatabase db = paramDatabase();
        db.close();
    }
    m_record->close();
}

void DiVuVarude::reopenDatabases()
{
    QSqlDatabase db = paramDatabase();
    if (!db.isOpen() && !db.open())
        qCWarning(level_1) << "PARAM.db will not open again:" << db.lastError().text();
    // RECORD.db opens again with its next entry.
}

void DiVuVarude::setSafetyDoor(bool on)
{
    m_safetyDoor = on ? 1 : 0;
    if (m_writer)
        m_writer->setSafetyDoor(on);
}
