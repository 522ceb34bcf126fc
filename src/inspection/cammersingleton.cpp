/*
 * Keeps one camera's regions, image parameters and masks in memory and moves regions and
 * parameters to and from a single JSON row of PARAM.db. LoadDtafromDB decides whether the store
 * counts as loaded; editAllowed and SaveDatatoDB consult that state, so a failed load blocks
 * region edits and saves until setAllROIs is allowed to end the outage. JSON elements become
 * region objects in makeRegion, placeRegions sorts them into steps, and getAllROIs turns them back
 * into JSON for the save. replaceRegionSet and copyStepStored join an edit and its save by
 * swapping the old regions aside and back again on failure. The plain edits, such as
 * modifySingleROI and paramSynac, change memory only and leave the save to the caller.
 */
#include "inspection/cammersingleton.h"

#include "foundation/logmanager.h"
#include "foundation/sqlitetools.h"
#include "inspection/camerastoreservices.h"
#include "inspection/hubservices.h"
#include "inspection/legacymigration.h"
#include "inspection/pluginsmanager.h"
#include "inspection/processorinterface.h"
#include "inspection/roi.h"
#include "inspection/roichangereport.h"
#include "inspection/teachingrecord.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// The detection steps of a camera never exceed this; gDNum is kept inside it.
constexpr int kMaxSteps = 4;

// Reads gDNum anew on each call, so the answer can change while the store lives. A gDNum of 7
// gives 4, and -1 gives 0.
int stepsInUse()
{
    return std::clamp(int(gDNum), 0, kMaxSteps);
}

}  // namespace

// The store starts with no steps and m_loaded false, so saves and region edits are refused until a
// load has run.
CameraSingleton::CameraSingleton(RoiCameraAccess* camera, int cameraNo, QObject* parent)
    : QObject(parent), m_cameraNo(cameraNo), m_camera(camera)
{
}

CameraSingleton::~CameraSingleton()
{
    // Regions go last step first and, through releaseStep, last region first, which fixes the
    // order of destruction instead of leaving it to the containers.
    for (int s = int(m_rois.size()) - 1; s >= 0; --s)
        releaseStep(s);
}

// --- PARAM.db --------------------------------------------------------------------

bool CameraSingleton::readRow(std::optional<QString>& text) const
{
    // Callers must tell three outcomes apart: false means the statement failed and the row may
    // exist; true with nullopt means there is no row; true with a text means the row was read. A
    // NULL value arrives as an empty text, which the load treats like an empty row.
    text.reset();
    QSqlQuery q(paramDatabase());
    const bool prepared = q.prepare(QStringLiteral("select value from cameraparam where name=?"));
    q.addBindValue(QStringLiteral("camera%1").arg(m_cameraNo));
    if (!prepared || !q.exec()) {
        qCWarning(level_1) << "reading camera parameters failed:" << q.lastError().text();
        return false;
    }
    if (q.next())
        text = q.value(0).toString();
    return true;
}

bool CameraSingleton::keepBrokenRow(const QString& text) const
{
    // True means that a copy of this text is in cameraparam_broken, whether made now or at an
    // earlier start. The load lets a new region set replace the row only on that answer.
    QSqlDatabase db = paramDatabase();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS cameraparam_broken "
                               "(name TEXT NOT NULL, value TEXT, keptat TEXT)"))) {
        qCWarning(level_1) << "cannot create cameraparam_broken:" << q.lastError().text();
        return false;
    }
    const QString name = QStringLiteral("camera%1").arg(m_cameraNo);
    // A row kept at an earlier start is not kept twice.
    q.prepare(QStringLiteral("select count(*) from cameraparam_broken where name=? and value=?"));
    q.addBindValue(name);
    q.addBindValue(text);
    // The match is on name and text together, so a row broken in another way gets its own copy.
    // When the count itself fails, the insert is still tried: a second copy does less harm than
    // none.
    if (q.exec() && q.next() && q.value(0).toInt() > 0)
        return true;
    const bool prepared =
        q.prepare(QStringLiteral("insert into cameraparam_broken (name, value, keptat) values (?, ?, ?)"));
    q.addBindValue(name);
    q.addBindValue(text);
    q.addBindValue(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (!prepared || !q.exec()) {
        qCWarning(level_1) << "cannot keep the broken" << name << "row:" << q.lastError().text();
        return false;
    }
    return true;
}

bool CameraSingleton::loadFailed(const QString& why, bool taught)
{
    // Gives false in every case so that the load can return it directly. Only a taught camera gets
    // m_taughtOutage, the flag that lets setAllROIs end the outage; otherwise the store stays
    // closed until another load.
    m_loaded = false;
    m_outageReason = why;
    m_taughtOutage = taught;
    if (taught) {
        growTo(stepsInUse());
        qCWarning(level_1).noquote() << QStringLiteral("camera%1 has been taught, but %2: not loaded, every detection "
                                                       "is judged NG until a region set is applied")
                                            .arg(m_cameraNo)
                                            .arg(why);
    }
    return false;
}

bool CameraSingleton::rowUnread() const
{
    // m_storeFault counts only once paramDatabaseFault() has become empty, because until then a
    // new load of a taught camera would stop at the same check.
    return !m_loaded && (m_rowUnread || (m_storeFault && paramDatabaseFault().isEmpty()));
}

// Works in three stages: prove that PARAM.db and the row can be read, fill an empty row from the
// older tables, then parse the text and place the regions. m_loaded turns true after the first
// stage because SaveDatatoDB refuses to write without it, and the checks in the last stage take it
// back when the text cannot be used.
bool CameraSingleton::LoadDtafromDB()
{
    m_loaded = false;
    m_brokenRowKept = false;
    m_taughtOutage = false;
    m_rowUnread = false;
    m_storeFault = false;
    m_outageReason.clear();
    // Taught before: whatever PARAM.db says now, this is no first start.
    const bool taught = TeachingRecord::taught();
    m_taughtAtLoad = taught;
    const QString rowName = QStringLiteral("camera%1").arg(m_cameraNo);
    std::optional<QString> row;
    {
        // The block ends the life of this query before the save further down begins its own
        // transaction.
        QSqlQuery q(paramDatabase());
        // The table names are not used. SQLite puts off reading the file until a statement needs
        // it, so this query shows whether the file can be read at all.
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"))) {
            qCWarning(level_1) << "Query execution error:" << q.lastError().text();
            m_rowUnread = true;
            return loadFailed(QStringLiteral("PARAM.db cannot be read (%1)").arg(q.lastError().text()), taught);
        }
        // Closes the open select, which would otherwise hold its read lock while the same query
        // object goes on to create the table.
        q.finish();
        if (!q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)"))) {
            qCWarning(level_1) << "Failed to create table:" << q.lastError().text();
            m_rowUnread = true;
            return loadFailed(QStringLiteral("the table cameraparam cannot be created (%1)").arg(q.lastError().text()),
                              taught);
        }
        m_rowUnread = !readRow(row);
        if (m_rowUnread)  // the row may exist: never migrate or save over it
            return loadFailed(QStringLiteral("the row %1 cannot be read").arg(rowName), taught);
        // The row has been read by now, so m_rowUnread is false and m_storeFault alone tells
        // rowUnread() that a later load may succeed. A camera that was not taught goes on in spite
        // of the fault.
        if (taught && !paramDatabaseFault().isEmpty()) {
            m_storeFault = true;
            return loadFailed(paramDatabaseFault(), true);
        }
        // Either case would otherwise reach the migration below, which would store old regions, or
        // none, as if the camera had never been taught.
        if (taught && (!row || row->isEmpty()))
            return loadFailed(row ? QStringLiteral("the row %1 in cameraparam is empty").arg(rowName)
                                  : QStringLiteral("the row %1 is missing from cameraparam").arg(rowName),
                              true);
        if (!row) {
            // Only a placeholder: if the program stops before the save, the next load finds an
            // empty text and migrates again.
            q.prepare(QStringLiteral("insert or ignore into cameraparam (name, value) values (?, '')"));
            q.addBindValue(rowName);
            // A failed insert is of no consequence: the save below writes the
            // row whole.
            q.exec();
        }
    }
    QString text = row.value_or(QString());

    // From here the store holds what PARAM.db says, and may write it.
    m_loaded = true;
    if (text.isEmpty()) {
        // Must run while m_rois is still without steps, since it appends the legacy steps; growTo
        // comes later for that reason.
        LoadDatafromFile();
        LoadCameraParam();
        // A failed save shows in the read-back below.
        SaveDatatoDB();
        // Reading the row back sends migrated data through the same parsing as stored data. If the
        // row is still empty, the object below has no members, and the regions and parameters just
        // migrated stay in memory as they are.
        std::optional<QString> saved;
        if (readRow(saved) && saved)
            text = *saved;
        if (text.isEmpty())
            qCInfo(level_1) << QStringLiteral("camera%1 laod params fail").arg(m_cameraNo);
    }

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An empty text passes on purpose: it parses to a null document whose object() is empty, so
    // the defaults stay. A text such as [] is valid JSON but still fails here, because the row
    // must be an object.
    if (!text.isEmpty() && !doc.isObject()) {
        // Which regions the camera should inspect is unknown: nothing is
        // judged OK until the operator application sends a region set.
        m_loaded = false;
        m_outageReason = QStringLiteral("%1 in cameraparam is not a JSON object").arg(rowName);
        growTo(stepsInUse());
        qCWarning(level_1).noquote() << QStringLiteral("%1 in cameraparam is not a JSON object (%2 at %3): "
                                                       "not loaded, every detection is judged NG")
                                            .arg(rowName, error.errorString())
                                            .arg(error.offset);
        // m_taughtOutage stays false on this path even for a taught camera, so the success of the
        // copy alone decides whether setAllROIs may replace the row.
        m_brokenRowKept = keepBrokenRow(text);
        if (!m_brokenRowKept) {
            // The broken row is the only copy of the camera's regions: never
            // overwrite it.
            qCWarning(level_1).noquote() << QStringLiteral("%1 could not be kept aside; region edits and saves are refused")
                                                .arg(rowName);
        } else {
            qCWarning(level_1).noquote() << QStringLiteral("%1 kept as it was in cameraparam_broken; a new region set "
                                                           "from the operator application replaces it")
                                                .arg(rowName);
        }
        return false;
    }
    const QJsonObject object = doc.object();
    // A row without "rois" is accepted and leaves the regions alone, while {"rois": null} fails:
    // the key is there, but null is not an array.
    if (object.contains(QStringLiteral("rois")) && !object.value(QStringLiteral("rois")).isArray()) {
        // The regions cannot be read: the row is left as it is, and without
        // its regions the camera must not judge anything.
        qCWarning(level_1).noquote() << QStringLiteral("%1 in cameraparam holds \"rois\" that is not an array: "
                                                       "not loaded, region edits and saves are refused")
                                            .arg(rowName);
        m_loaded = false;
        m_outageReason = QStringLiteral("%1 in cameraparam holds \"rois\" that is not an array").arg(rowName);
        // A taught camera takes a new set once the row is kept aside.
        if (taught && keepBrokenRow(text))
            return loadFailed(m_outageReason, true);
        // Neither m_brokenRowKept nor m_taughtOutage is set here, so setAllROIs is refused as well
        // and the row keeps the only copy of its content.
        return false;
    }

    // Has to come before placeRegions, which drops an element whose step does not exist yet.
    growTo(stepsInUse());
    if (object.contains(QStringLiteral("index")))
        gCamareIndex = jsonWholeNumber(object.value(QStringLiteral("index")));
    if (object.contains(QStringLiteral("rois"))) {
        const QJsonArray rois = object.value(QStringLiteral("rois")).toArray();
        // After a migration m_rois already holds the regions that were saved and read back.
        // Without this release each of them would stand in its step twice.
        for (int s = 0; s < int(m_rois.size()); ++s)
            releaseStep(s);
        placeRegions(rois, m_rois);
    }
    if (object.contains(QStringLiteral("camerainterface")))
        setCameraParam(object.value(QStringLiteral("camerainterface")).toObject());
    // The camera index and image parameters have been taken by now, so they stay in memory and are
    // saved together with the new region set that ends the outage.
    if (taught && regionCount() == 0)
        return loadFailed(QStringLiteral("%1 in cameraparam holds no region").arg(rowName), true);
    // A camera taught before the record existed knows it from now on.
    if (regionCount() > 0)
        TeachingRecord::noteStored(regionCount());
    return m_loaded;
}

int CameraSingleton::regionCount() const
{
    // Includes regions in steps beyond gDNum, since those are saved in the row too.
    int count = 0;
    for (const RoiList& step : m_rois)
        count += int(step.size());
    return count;
}

bool CameraSingleton::SaveDatatoDB(QString* error)
{
    const QString rowName = QStringLiteral("camera%1").arg(m_cameraNo);
    if (!m_loaded) {
        qCWarning(level_1).noquote() << QStringLiteral("%1 was not loaded from PARAM.db; not saving over it").arg(rowName);
        if (error)
            *error = QObject::tr("parameters not loaded");
        return false;
    }
    // The text is complete before the transaction begins, so PARAM.db is held only for the insert
    // itself.
    QJsonArray rois;
    getAllROIs(rois);
    QJsonObject params;
    getCameraParam(params);
    // These are the three members the load looks for. The row is built from memory alone, so other
    // members an older row may have held are not carried over.
    const QJsonObject document{{QStringLiteral("index"), int(gCamareIndex)},
                               {QStringLiteral("rois"), rois},
                               {QStringLiteral("camerainterface"), params}};
    const QString text = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented));

    QSqlDatabase db = paramDatabase();
    QString why;
    bool ok = beginStore(db, &why);
    if (ok) {
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral("insert or replace into cameraparam (name, value) values (?, ?)"));
        q.addBindValue(rowName);
        q.addBindValue(text);
        ok = ok && q.exec();
        if (!ok)
            why = q.lastError().text();
    }
    // The answer of endStore replaces ok because a commit can still fail after a good insert. The
    // teaching record is touched only after that, so it never runs ahead of the stored row.
    ok = endStore(db, ok, &why);
    if (ok)
        TeachingRecord::noteStored(regionCount());
    if (!ok) {
        qCWarning(level_1).noquote() << "saving" << rowName << "failed, the old row stays:" << why;
        if (error)
            *error = why;
    }
    return ok;
}

// --- image parameters --------------------------------------------------------------

void CameraSingleton::getCameraParam(QJsonObject& o) const
{
    m_params.writeJson(o);
}

void CameraSingleton::setCameraParam(QJsonObject o)
{
    m_params = CameraImageParams::fromJson(o);
}

bool CameraSingleton::setCameraParamChecked(const QJsonObject& o, QString* error)
{
    // The values are read into a candidate first, so a refusal leaves m_params whole. The switches
    // have to be checked on the object itself: fromJson has already turned a switch that is not a
    // boolean into false, which the candidate can no longer show.
    const CameraImageParams candidate = CameraImageParams::fromJson(o);
    QString fault = CameraImageParams::switchError(o);
    if (fault.isEmpty())
        fault = candidate.rangeError();
    if (!fault.isEmpty()) {
        qCWarning(level_1).noquote() << QStringLiteral("camera%1 parameters refused: %2").arg(m_cameraNo).arg(fault);
        if (error)
            *error = fault;
        return false;
    }
    // Changes memory only; SaveDatatoDB has to follow for the values to last.
    m_params = candidate;
    return true;
}

void CameraSingleton::ResetCameraParam()
{
    m_params = CameraImageParams();
}

void CameraSingleton::CheckParamRange()
{
    m_params.checkRange();
}

// --- regions ---------------------------------------------------------------------

std::unique_ptr<RoiInterface> CameraSingleton::makeRegion(const QJsonObject& element, QJsonObject& systemParams) const
{
    // An element that is not an object arrives here as an empty one and so has an empty type. An
    // empty type gets no unknown-shape region, so it is dropped unless the factory makes something
    // of it.
    const QString type = element.value(QStringLiteral("roi_type")).toString();
    std::unique_ptr<RoiInterface> region = PluginsManager::getInstance()->createNewRoi(type, m_camera, element);
    if (!region && !type.isEmpty()) {
        // A shape this program does not know (written by a newer one): kept
        // as read (and logged by the region), so that saving does not lose
        // it; it is never inspected.
        region = ROI::createUnknownShape(m_camera, element);
    }
    if (!region)
        return nullptr;
    // A region may have no detector, so the pointer is tested here and wherever else the process
    // parameters are handed out.
    if (ProcessorInterface* detector = region->getProcessor())
        detector->initSystemParam(systemParams);
    return region;
}

void CameraSingleton::placeRegions(const QJsonArray& rois, RoiSteps& steps) const
{
    QJsonObject systemParams = HubServices::processParams();
    for (const QJsonValue& value : rois) {
        const QJsonObject element = value.toObject();
        const int detect = jsonWholeNumber(element.value(QStringLiteral("detect_index")));
        // With two steps, detect_index 1 is placed, while 2 and -1 are dropped without a log
        // entry. The callers therefore size the steps first.
        if (detect < 0 || detect >= int(steps.size()))
            continue;
        if (std::unique_ptr<RoiInterface> region = makeRegion(element, systemParams))
            steps[size_t(detect)].push_back(std::move(region));
    }
}

void CameraSingleton::releaseStep(int step)
{
    // Makes no check of the load state, unlike releaseROI, because the destructor and copyTo need
    // it whatever that state is.
    if (step < 0 || step >= int(m_rois.size()))
        return;
    RoiList& list = m_rois[size_t(step)];
    while (!list.empty())
        list.pop_back();
}

void CameraSingleton::growTo(int steps)
{
    // Never shrinks: when gDNum drops from 4 to 2, steps 2 and 3 keep their regions and are still
    // written by a save.
    if (int(m_rois.size()) < steps)
        m_rois.resize(size_t(steps));
}

bool CameraSingleton::editAllowed(const char* what) const
{
    if (m_loaded)
        return true;
    qCWarning(level_1).noquote() << QStringLiteral("camera%1: %2 refused, the parameters were not loaded from PARAM.db")
                                .arg(m_cameraNo)
                                .arg(QLatin1String(what));
    return false;
}

void CameraSingleton::getAllROIs(QJsonArray& out) const
{
    // The step number is not added here. A region finds its step again only through the
    // detect_index it writes itself, so that index must agree with the list it stands in.
    for (const RoiList& step : m_rois) {
        for (const auto& region : step) {
            QJsonObject o;
            region->saveToJson(o);
            out.append(o);
        }
    }
}

QVector<RoiHandles> CameraSingleton::getAllRois() const
{
    // Empty steps get an entry too, so the position in the result is the step number.
    QVector<RoiHandles> all;
    for (int s = 0; s < int(m_rois.size()); ++s)
        all.append(getRois(s));
    return all;
}

RoiHandles CameraSingleton::getRois(int step) const
{
    RoiHandles handles;
    if (step < 0 || step >= int(m_rois.size()))
        return handles;
    for (const auto& region : m_rois[size_t(step)])
        handles.append(region.get());
    return handles;
}

bool CameraSingleton::setAllROIs(QJsonArray& rois)
{
    if (!m_loaded && (m_brokenRowKept || m_taughtOutage)) {
        // The broken row is kept aside, or the taught regions were lost: the
        // new set ends the outage.
        qCWarning(level_1).noquote()
            << (m_brokenRowKept
                    ? QStringLiteral("camera%1: a new region set replaces the row kept in cameraparam_broken").arg(m_cameraNo)
                    : QStringLiteral("camera%1: a new region set ends the outage (%2)").arg(m_cameraNo).arg(m_outageReason));
        // The store counts as loaded from here although nothing has been written yet.
        // replaceRegionSet puts these three flags back when the save that follows fails.
        m_loaded = true;
        m_brokenRowKept = false;
        m_taughtOutage = false;
        if (m_rowUnread) {
            // The row could not be read at the start: its image parameters
            // are saved with the new set, so take them now if it reads.
            std::optional<QString> row;
            const QJsonObject stored =
                readRow(row) && row ? QJsonDocument::fromJson(row->toUtf8()).object() : QJsonObject();
            if (stored.value(QStringLiteral("camerainterface")).isObject())
                setCameraParam(stored.value(QStringLiteral("camerainterface")).toObject());
            m_rowUnread = false;
        }
    }
    if (!editAllowed("replacing the regions"))
        return false;
    growTo(stepsInUse());
    // Steps beyond those in use are emptied as well; their regions survive only if the array
    // carries them. changeBeyondStepsInUse tells a caller beforehand whether they would change.
    for (int s = 0; s < int(m_rois.size()); ++s)
        releaseStep(s);
    placeRegions(rois, m_rois);
    return true;
}

RoiSteps CameraSingleton::genRoisFromJson(QJsonArray& rois) const
{
    // Sized by gDNum and not by m_rois: with gDNum at 2, elements for step 2 are dropped here even
    // if the store holds that step.
    RoiSteps steps(static_cast<size_t>(stepsInUse()));
    placeRegions(rois, steps);
    return steps;
}

bool CameraSingleton::releaseROI(int step)
{
    if (!editAllowed("deleting regions"))
        return false;
    // A step outside the store also answers true; false is kept for a refused edit.
    releaseStep(step);
    return true;
}

bool CameraSingleton::replaceRegionSet(QJsonArray& rois, bool copyFirstStep, QString* error)
{
    // The regions in force are set aside whole, not released: the sequencer
    // still points at them, and they come back as they were when the new set
    // cannot be stored.
    RoiSteps inForce;
    inForce.swap(m_rois);
    // Keeps as many steps as before. With four stored and gDNum at 2, growTo would make only two,
    // and the elements for steps 2 and 3 would be lost from the new set.
    m_rois.resize(inForce.size());
    // setAllROIs ends an outage before anything is stored, so the state is noted here. Otherwise a
    // failed save would leave the store looking loaded with the regions of the outage.
    const bool wasLoaded = m_loaded;
    const bool brokenRowWasKept = m_brokenRowKept;
    const bool taughtOutage = m_taughtOutage;
    QString why;
    bool ok = setAllROIs(rois) && (!copyFirstStep || paramSynac(1, 0));
    if (!ok)
        why = QObject::tr("parameters not loaded");
    // The save runs only when the set was taken, so the reason set above is not overwritten after
    // a refusal.
    ok = ok && SaveDatatoDB(&why);
    // Leaving here destroys inForce and the old regions with it, so handles taken before the call
    // must be rebuilt before they are used again.
    if (ok)
        return true;
    // Brings back the very same region objects, not copies, so handles to them are valid again
    // without a rebuild.
    m_rois.swap(inForce);
    m_loaded = wasLoaded;
    m_brokenRowKept = brokenRowWasKept;
    m_taughtOutage = taughtOutage;
    qCWarning(level_1).noquote() << QStringLiteral("camera%1: the new region set was not stored (%2): the regions in "
                                                   "force stay")
                                        .arg(m_cameraNo)
                                        .arg(why);
    if (error)
        *error = why;
    return false;
}

bool CameraSingleton::paramSynac(int target, int source)
{
    if (!editAllowed("copying regions"))
        return false;
    const int steps = int(m_rois.size());
    // Also guards the source: with target equal to source, the release below would empty the step
    // before it was copied. Having nothing to do counts as success.
    if (target < 0 || target >= steps || source < 0 || source >= steps || target == source)
        return true;
    releaseStep(target);
    QJsonObject systemParams = HubServices::processParams();
    for (const auto& region : m_rois[size_t(source)]) {
        std::unique_ptr<RoiInterface> copy = region->createNewROI(m_camera, true);
        if (!copy)
            continue;
        // Without this a copy still carrying the index of the source would be written that way and
        // return to the source step at the next load.
        copy->setRoiDetectIndex(target);
        if (ProcessorInterface* detector = copy->getProcessor())
            detector->initSystemParam(systemParams);
        m_rois[size_t(target)].push_back(std::move(copy));
    }
    return true;
}

bool CameraSingleton::copyStepStored(int target, int source, QString* error)
{
    const int steps = int(m_rois.size());
    // The range has to be known here because the target step is indexed below. Such a call changes
    // nothing, so it is passed on without a save.
    if (target < 0 || target >= steps || source < 0 || source >= steps || target == source)
        return paramSynac(target, source);
    // The step's regions are set aside, not released, until the copy is
    // stored: they come back as they were when it is not.
    RoiList inForce;
    // Leaves an empty list in the store, so the release inside paramSynac finds nothing to
    // destroy.
    inForce.swap(m_rois[size_t(target)]);
    QString why;
    bool ok = paramSynac(target, source);
    if (!ok)
        why = QObject::tr("parameters not loaded");
    ok = ok && SaveDatatoDB(&why);
    if (ok)
        return true;
    // No load flags need restoring, since paramSynac never ends an outage.
    m_rois[size_t(target)].swap(inForce);
    // Steps count from 0 in the code and from 1 in the text: source 0 and target 1 read as
    // detection 1 copied onto detection 2.
    qCWarning(level_1).noquote() << QStringLiteral("camera%1: the regions of detection %2 copied onto detection %3 "
                                                   "were not stored (%4): detection %3 keeps its regions")
                                        .arg(m_cameraNo)
                                        .arg(source + 1)
                                        .arg(target + 1)
                                        .arg(why);
    if (error)
        *error = why;
    return false;
}

bool CameraSingleton::setSameParamS()
{
    return paramSynac(1, 0);
}

void CameraSingleton::copyTo(CameraSingleton* other) const
{
    // Copying onto itself would release the regions before they could be read.
    if (!other || other == this)
        return;
    // The row name is built from this number, so from here on the other store loads and saves the
    // row of this camera. Its load state is not changed.
    other->m_cameraNo = m_cameraNo;
    for (int s = int(other->m_rois.size()) - 1; s >= 0; --s)
        other->releaseStep(s);
    // Makes every index of the loop below valid. Further steps the other store already had stay,
    // empty.
    other->growTo(int(m_rois.size()));
    QJsonObject systemParams = HubServices::processParams();
    for (size_t s = 0; s < m_rois.size(); ++s) {
        for (const auto& region : m_rois[s]) {
            std::unique_ptr<RoiInterface> copy = region->createNewROI(m_camera, true);
            if (!copy)
                continue;
            if (ProcessorInterface* detector = copy->getProcessor())
                detector->initSystemParam(systemParams);
            other->m_rois[s].push_back(std::move(copy));
        }
    }
}

bool CameraSingleton::modifySingleROI(const QJsonObject& roi)
{
    if (!editAllowed("editing a region"))
        return false;
    const int roiIndex = jsonWholeNumber(roi.value(QStringLiteral("roi_index")));
    const int detect = jsonWholeNumber(roi.value(QStringLiteral("detect_index")));
    // Answers true although nothing is changed, so a true answer does not prove that a region was
    // edited.
    if (detect < 0 || detect >= int(m_rois.size()))
        return true;
    QJsonObject systemParams = HubServices::processParams();
    RoiList& list = m_rois[size_t(detect)];
    // Searched from the back, as in getResult, so both pick the same region when an index occurs
    // twice in a step.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        QJsonObject own;
        (*it)->saveToJson(own);
        if (jsonWholeNumber(own.value(QStringLiteral("roi_index"))) == roiIndex &&
            jsonWholeNumber(own.value(QStringLiteral("detect_index"))) == detect) {
            (*it)->initFromJson(roi);
            // The detector gets the process parameters again because the region has just been read
            // anew. The region object itself stays, so handles to it remain valid.
            if (ProcessorInterface* detector = (*it)->getProcessor())
                detector->initSystemParam(systemParams);
            return true;
        }
    }
    // A region added here is not in handle lists given out earlier. Those handles still point at
    // their regions, because the list holds pointers and not the regions themselves.
    if (std::unique_ptr<RoiInterface> region = makeRegion(roi, systemParams))
        list.push_back(std::move(region));
    return true;
}

void CameraSingleton::resetROIs()
{
    for (RoiList& step : m_rois) {
        for (auto& region : step) {
            region->setResult(true);
            region->setArea(0);
        }
    }
}

void CameraSingleton::setSystemParam(QJsonObject params)
{
    for (RoiList& step : m_rois) {
        for (auto& region : step) {
            if (ProcessorInterface* detector = region->getProcessor())
                detector->initSystemParam(params);
        }
    }
}

void CameraSingleton::roisResult(int step, QJsonArray& out) const
{
    if (step < 0 || step >= int(m_rois.size()))
        return;
    for (const auto& region : m_rois[size_t(step)]) {
        QJsonObject o;
        region->saveToJson(o);
        // Inserted after the region has written itself, so these two replace members of the same
        // name.
        o.insert(QStringLiteral("title"), region->getResultDescription());
        o.insert(QStringLiteral("result"), region->getResult());
        out.append(o);
    }
}

int CameraSingleton::getResult(int step, int roiIndex) const
{
    if (step < 0 || step >= int(m_rois.size()))
        return -1;
    const RoiList& list = m_rois[size_t(step)];
    // -1 stands both for an unknown step and for an index that is not found, so a caller cannot
    // tell them apart.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->getRoiIndex() == roiIndex)
            return (*it)->getArea();
    }
    return -1;
}

QStringList CameraSingleton::compareRois(const RoiSteps& newSet) const
{
    // editAllowed is reached only when no new set would be taken, and then it logs and refuses.
    // During an outage that a new set may end, the comparison runs against the regions in memory.
    if (!takesRegionSet() && !editAllowed("comparing a new region set"))
        return {};
    return describeRoiChanges(m_rois, newSet, m_cameraNo, stepsInUse());
}

QString CameraSingleton::changeBeyondStepsInUse(const QJsonArray& rois) const
{
    const int inUse = stepsInUse();
    QJsonObject systemParams = HubServices::processParams();
    // Both sides as the regions write themselves, step by step.
    QMap<int, QJsonArray> asked;
    for (const QJsonValue& value : rois) {
        const QJsonObject element = value.toObject();
        const int detect = jsonWholeNumber(element.value(QStringLiteral("detect_index")));
        // Sorts out negative indexes along with the steps in use. With gDNum at 2, only elements
        // for step 2 and above are collected.
        if (detect < inUse)
            continue;
        // An element is compared in the form its region writes, so a difference in notation alone
        // does not count as a change. One that yields no region is compared as it was sent.
        QJsonObject written = element;
        if (std::unique_ptr<RoiInterface> region = makeRegion(element, systemParams)) {
            written = QJsonObject();
            region->saveToJson(written);
        }
        asked[detect].append(written);
    }
    QMap<int, QJsonArray> stored;
    for (int s = inUse; s < int(m_rois.size()); ++s) {
        for (const auto& region : m_rois[size_t(s)]) {
            QJsonObject written;
            region->saveToJson(written);
            stored[s].append(written);
        }
    }
    // A step present on both sides is listed twice, for example 2, 2, 3. That does no harm, as it
    // merely repeats an equal comparison.
    QList<int> steps = asked.keys() + stored.keys();
    std::sort(steps.begin(), steps.end());
    for (int step : qAsConst(steps)) {
        // value() gives an empty array for a step that one side lacks, so regions added to or
        // removed from a whole step count as a change. The order of the regions counts too.
        const QJsonArray a = asked.value(step);
        const QJsonArray b = stored.value(step);
        if (a == b)
            continue;
        // Named by the first region that differs (sent, else stored).
        int i = 0;
        // If two regions are sent and three are stored, with the first two equal, i stops at 2 and
        // the third stored region is named. The arrays differ, so i cannot run past the end of
        // both.
        while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
            ++i;
        const QJsonObject named = (i < a.size() ? a.at(i) : b.at(i)).toObject();
        // Numbers are shown from 1: step 2 with roi_index 0 and two steps in use reads as
        // detection 3, region 1, in use 1 to 2.
        return QObject::tr("%1号检测%2号区域：\"detect_index\"所指的检测不在使用中（使用中的为1至%3），其区域不能修改")
            .arg(step + 1)
            .arg(jsonWholeNumber(named.value(QStringLiteral("roi_index"))) + 1)
            .arg(inUse);
    }
    return QString();
}

// --- masks -----------------------------------------------------------------------

bool CameraSingleton::ignoreStepValid(int step) const
{
    // A mask may be asked for before its step exists: with two steps stored, 0 to 3 are accepted.
    // The limit matters because getIgnoreMask creates an image for each step up to the one asked
    // for.
    const int limit = std::max(kMaxSteps, int(m_rois.size()));
    if (step >= 0 && step < limit)
        return true;
    qCWarning(level_1) << "ignore mask of step" << step << "refused: no such detection step";
    return false;
}

void CameraSingleton::resetIgnoreMask(int step)
{
    // This call also checks the step and creates a missing mask, so the index below exists
    // whenever the result is not empty.
    if (getIgnoreMask(step).empty())
        return;
    // Clears the pixels in place, so matrices handed out earlier by getIgnoreMask see the zeros
    // too.
    m_ignoreMasks[size_t(step)].setTo(0);
}

cv::Mat CameraSingleton::getIgnoreMask(int step)
{
    if (!ignoreStepValid(step))
        return cv::Mat();
    // Fills the gap from the front: asking for step 2 first creates the masks 0, 1 and 2. A mask
    // keeps the size that gImageH and gImageW had when it was created.
    while (step >= int(m_ignoreMasks.size()))
        m_ignoreMasks.push_back(cv::Mat::zeros(gImageH, gImageW, CV_8UC1));
    return m_ignoreMasks[size_t(step)];
}

void CameraSingleton::setResultMask(const cv::Mat& mask, const cv::Rect& scope)
{
    // Assigning a cv::Mat shares the pixels, so later writes into the caller's matrix show in the
    // stored mask as well.
    m_resultMask = mask;
    m_maskScope = scope;
}

// --- legacy migration --------------------------------------------------------------

void CameraSingleton::LoadDatafromFile()
{
    QJsonObject systemParams = HubServices::processParams();
    const QVector<QJsonArray> legacy = readLegacyRegions(paramDatabase(), m_cameraNo);
    // The place in the legacy list decides the step here, not the detect_index of the element.
    // That holds only while m_rois has no steps yet, since each list is appended at the end.
    for (const QJsonArray& step : legacy) {
        RoiList list;
        for (const QJsonValue& value : step) {
            if (std::unique_ptr<RoiInterface> region = makeRegion(value.toObject(), systemParams))
                list.push_back(std::move(region));
        }
        m_rois.push_back(std::move(list));
    }
}

void CameraSingleton::LoadCameraParam()
{
    // The index goes through a local int32_t that starts from the current value, and the result is
    // written back to gCamareIndex afterwards.
    int32_t index = gCamareIndex;
    readLegacyCameraParams(paramDatabase(), m_params, index);
    gCamareIndex = index;
    // The range is applied before the load saves the migrated row, because reading that row back
    // through setCameraParam makes no check.
    CheckParamRange();
}
