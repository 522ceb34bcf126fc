/*
 * Builds a camera program around a scratch directory, drives it with real HTTP requests, and takes
 * it down so that another fixture can follow in the same process. A request goes out from a second
 * thread while the calling thread keeps delivering events; the work signals it causes reach the
 * flow manager first and then the fixture's own list of passports. The hub and the flow manager
 * call back into the fixture, which passes those calls on to the objects it owns. Several
 * process-wide pointers lead to the fixture or its members, so the order of building and of
 * teardown matters.
 */
#include "support/programfixture.h"
#include "support/hubwithoutpipeline.h"

#include "flow/userflowfile.h"
#include "foundation/zrc_workinformation_manager.h"
#include "group/groupworktopics.h"
#include "platform/system/commandrunner.h"
#include "support/sqlite3tool.h"
#include "inspection/cameraimage.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>

#include <future>

namespace testsupport {

namespace {

// Gives two regions per step, the spot before the flaw, in step order: with four steps the array
// has eight entries.
QJsonArray regionsOnEveryStep()
{
    QJsonArray rois;
    for (int step = 0; step < ProgramFixture::kSteps; ++step) {
        rois.append(detectortest::rectRegion(step, 0, hubtest::kSpotRect, "spot", {0, 50, 0, 5}));
        rois.append(detectortest::rectRegion(step, 1, hubtest::kFlawRect, "flaw", {45, 50, 3}));
    }
    return rois;
}

}  // namespace

ProgramFixture::ProgramFixture(ProgramOptions options)
{
    // The runner is one instance for the whole process, so commands an earlier fixture left
    // recorded are dropped before this one builds anything.
    platform::CommandRunner::instance().setMode(platform::CommandRunner::Mode::Simulated);
    platform::CommandRunner::instance().setQueriesFromFixturesOnly(true);
    platform::CommandRunner::instance().clearRecorded();

    // The camera group: this camera first, one sub.
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    ZRC_DeviceInfos group;
    group.machine_id = QStringLiteral("MACHINE-7");
    group.cameras << DeviceNetInfo(work->get_deviceid(), QStringLiteral("127.0.0.1"), 1)
                  << DeviceNetInfo(subId(), QStringLiteral("127.0.0.2"), 0);
    work->set_device_info(group);
    // The manager is shared by the process too: state from an earlier test is put back to a
    // started camera without warnings, inputs or a user.
    work->update_working_info([](ZRC_WorkInfos& w) {
        w.started = true;
        w.warn_tip = ZRC_WarnTip_None;
        w.warn_tips = 0;
        w.input_bits = 0;
        w.link_flags = 3;  // the IO module and the camera links are up
        w.registered_apps.clear();
        w.taken_app_ip.clear();
        w.user_id.clear();
    });

    // The global pointer leads to a member of this fixture from here on. The destructor puts the
    // old one back in its body, before the member itself is destroyed.
    m_savedMutex = pMutex;
    pMutex = &frameMutex;
    part = detectortest::partImage(1920, 1080);
    writeParamDb();
    // The masters and PARAM.db have to exist before writeGroups, which copies both into the group
    // folders.
    for (int step = 0; step < kSteps; ++step)
        camerafixtures::CameraRig::writeMaster(step, part);

    HubManager::setInstance(this);
    FlowRebuild::setInstance(this);
    hub = testsupport::makeHubWithoutPipeline(isp);
    writeGroups();

    // The product model of the options, stored as the operator would.
    QJsonObject params;
    // Reads the whole set, changes two values and hands the whole set back, so the other
    // parameters keep their values. The groups were copied before this, so those copies were taken
    // without the options' model.
    hub->params()->GetParams(params);
    params.insert("i_program_logic", options.programLogic);
    params.insert("i_program_turntable_type", options.turntableType);
    hub->params()->SetParamfromJson(params);
    hub->params()->SaveDatatoDB();

    product.answer = TestProductInterface::makeAnswer(1, {work->get_deviceid(), subId()});
    flow = std::make_unique<Product_Manager>();
    flow->setProductInterface(&product);
    flow->setFrameIO(&io);
    flow->setHostServices(this);
    flow->create_Frameworks(options.programLogic, true);

    // The count comes from the flow, so this follows create_Frameworks.
    statistics = std::make_unique<stage_productstatistics>();
    statistics->init(flow->get_UAbs_Count(), 2, QStringLiteral("default"));

    // The static pointer does not own the reactor; the unique_ptr does, and the destructor clears
    // the pointer before the object goes.
    reactor = std::make_unique<RpcDistributed_Reactor>(nullptr, &link, &groupServices);
    RpcDistributed_Reactor::_instance = reactor.get();
    registerGroupWorkTopics(reactor.get());
    SRPC_WS_Interface view;
    // This camera is both itself and the main one, so the pair is seen from the main side with one
    // sub.
    view.own_id = work->get_deviceid();
    view.main_id = view.own_id;
    view.main_address = QStringLiteral("127.0.0.1");
    view.subs << DeviceNetInfo(subId(), QStringLiteral("127.0.0.2"), 0);
    view.is_main = true;
    reactor->connection_establishment(view);

    // Port 0 lets the system choose a free port, so test programs running side by side do not
    // collide; port() tells which one it was.
    service = std::make_unique<RecordingService>(
        HttpBusiness_MG_Config{QHostAddress::LocalHost, 0, 50, true, QStringLiteral("/userdata/tmp/")});
    service->setProgram(flow.get(), statistics.get());
    if (options.withPublisher) {
        publisher = std::make_unique<TM_ZRP_Publish>();
        HttpServiceManagerLinks links;
        links.publisher = publisher.get();
        service->setManagerLinks(links);
    }
    // A direct connection runs slot_OnWork on the thread that emits. Qt calls slots in the order
    // they were connected, so a passport enters the list below only after slot_OnWork has returned
    // for it.
    QObject::connect(service.get(), &HttpService_MG_Business::sig_OnWork, flow.get(), &Product_Manager::slot_OnWork,
                     Qt::DirectConnection);
    QObject::connect(service.get(), &HttpService_MG_Business::sig_OnWork, service.get(),
                     [this](FlowUnit_Passport p) {
                         // The emitting thread may be another than the one calling passports(),
                         // hence the lock.
                         QMutexLocker lock(&m_passportMutex);
                         m_passports << p;
                     }, Qt::DirectConnection);
    service->start();
    HttpReactor_MG& r = *service->reactor();
    // Without this wait, a test's first request could read port 0.
    hubtest::waitFor([&] { return r.serverPort() != 0 && r.isRunning_mg(); });
    platform::CommandRunner::instance().clearRecorded();  // what start-up ran
}

ProgramFixture::~ProgramFixture()
{
    // The service goes first: its destructor stops the workers, which use the flow, the
    // statistics, the publisher and this fixture's passport list. Whatever is freed below must no
    // longer be reached from a handler.
    service.reset();
    publisher.reset();
    // Cleared only while it still leads to this reactor, so an instance set by someone else stays.
    if (RpcDistributed_Reactor::_instance == reactor.get())
        RpcDistributed_Reactor::_instance = nullptr;
    reactor.reset();
    statistics.reset();
    flow->clear_Frameworks();  // the manager leaves its groups to whoever built them
    flow.reset();
    hub.reset();
    if (FlowRebuild::instance() == this)
        FlowRebuild::setInstance(nullptr);
    if (HubManager::instance() == this)
        HubManager::setInstance(nullptr);
    // The global is emptied before the object behind isp is freed, and isp outlives the hub that
    // was made with it.
    gAiqControl = nullptr;
    isp.reset();
    gFPS.store(0);
    pMutex = m_savedMutex;
    gDNum = 4;
    platform::CommandRunner::instance().clearRecorded();
}

void ProgramFixture::writeParamDb()
{
    // QFile::copy does not overwrite, so the statements below are written to work on a table that
    // already holds these rows: the camera row is replaced, and project_name is deleted before it
    // is inserted, leaving one row.
    QFile::copy(wd.file("paraGroup/default/PARAM.db"), wd.file("PARAM.db"));
    const QJsonObject row{{"index", 0}, {"rois", regionsOnEveryStep()},
                          {"camerainterface", camerafixtures::CameraRig::defaultCameraParams()}};
    // The JSON stands between single quotes unescaped, so no region name or camera parameter may
    // contain one.
    sqlite3(wd.file("PARAM.db"),
            "CREATE TABLE IF NOT EXISTS cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT);"
            "INSERT OR REPLACE INTO cameraparam VALUES ('camera0', '"
                + QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))
                + "');"
                  "DELETE FROM sysparam WHERE name='project_name';"
                  "INSERT INTO sysparam (name, value) VALUES ('project_name', 'mouldA');");
}

void ProgramFixture::writeGroups()
{
    // Each group holds a copy of the working entries, as a backup leaves it.
    for (const QString& name : groupNames()) {
        const QString dir = wd.file("paraGroup/" + name);
        // QFile::copy creates no folders, so each target folder is made first.
        QDir().mkpath(dir);
        QFile::copy(wd.file("PARAM.db"), dir + "/PARAM.db");
        // The working file names mouldA; the copy for mouldB must name mouldB, or the group would
        // carry the other one's name.
        sqlite3(dir + "/PARAM.db",
                "DELETE FROM sysparam WHERE name='project_name';"
                "INSERT INTO sysparam (name, value) VALUES ('project_name', '"
                    + name + "');");
        const QString master = CameraImage::templatePath(0, QStringLiteral("template00.bmp"));
        QDir().mkpath(QFileInfo(dir + "/" + master).absolutePath());
        // The template keeps its relative path below the group folder. Only step 0's template is
        // copied.
        QFile::copy(master, dir + "/" + master);
    }
}

quint16 ProgramFixture::port() const
{
    return service->reactor()->serverPort();
}

// An empty contentType leaves that header out altogether, for tests of requests without one.
HttpAnswer ProgramFixture::request(const QString& route, const QByteArray& body,
                                   const QMap<QByteArray, QByteArray>& headers, const QByteArray& contentType)
{
    QByteArray req = "POST " + route.toUtf8() + " HTTP/1.1\r\nHost: camera\r\n";
    if (!contentType.isEmpty())
        req += "Content-Type: " + contentType + "\r\n";
    for (auto it = headers.begin(); it != headers.end(); ++it)
        req += it.key() + ": " + it.value() + "\r\n";
    req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const quint16 p = port();
    // The exchange blocks, and a handler may need work done on this thread before it can answer,
    // so it runs on a thread of its own with copies of the port and the request.
    auto reply = std::async(std::launch::async, [p, req] { return rawHttpExchange(p, req, 30000); });
    hubtest::waitFor([&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    // Whatever the wait above came to, events go on until the reply is there; reply.get() alone
    // would block them.
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    HttpAnswer out;
    out.raw = RawHttpReply::parse(reply.get());
    const QJsonDocument doc = QJsonDocument::fromJson(out.raw.body);
    // Only an object with a "code" counts as an envelope; other JSON leaves isJson false and is
    // read from raw. A code that is no number, as in {"code":"0"}, gives isJson true and code
    // -100.
    if (doc.isObject() && doc.object().contains("code")) {
        out.isJson = true;
        out.code = doc.object().value("code").toInt(-100);
        out.msg = doc.object().value("msg").toString();
        out.result = doc.object().value("result").toObject();
    }
    return out;
}

HttpAnswer ProgramFixture::request(const QString& route, const QJsonObject& body,
                                   const QMap<QByteArray, QByteArray>& headers)
{
    return request(route, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

// Takes the full time even when nothing is queued; awaitHandlers is the one that ends on a
// condition.
void ProgramFixture::settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Handlers count from their answer stage, so with none begun this passes at once: call it after
// request() has returned. The timeout bounds the wait for handlers, not the delivery after it.
bool ProgramFixture::awaitHandlers(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!service->handlersIdle()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    // What they queued here, and what that queues: delivered until nothing
    // is left to deliver (bounded, should work keep re-posting itself).
    for (int round = 0; round < 100 && service->handlersIdle(); ++round) {
        // Each round delivers what the round before queued. A delivery that begins a new handler
        // ends the loop early, and the result is then false unless that handler has ended by the
        // last check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return service->handlersIdle();
}

QStringList ProgramFixture::records() const
{
    // In SQL, joining a null to text gives null, so without ifnull a record lacking its last
    // column would lose its whole line; with it the line just ends in "|".
    const QString out = sqlite3(wd.file("RECORD.db"),
                                "select remarks || '|' || recordtype || '|' || ifnull(recordpassword, '') "
                                "from RECORD order by rowid;");
    return out.split('\n', Qt::SkipEmptyParts);
}

QByteArray ProgramFixture::filesDigest() const
{
    // Name, size and modification time of each file: a write changes one of
    // them. Logs, settings and the statistics (written by their own timers)
    // are left out.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& top : {wd.path(), platform::DataRoot::root()}) {
        QStringList files;
        QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // QDirIterator promises no order, and the hash depends on it.
        files.sort();
        for (const QString& f : files) {
            // The whole path is tested, not just the file name: "/x/Logs/a.txt" is left out, while
            // "/x/catalog.txt" stays in because "/log" needs the slash.
            const QString lower = f.toLower();
            if (lower.endsWith("-journal") || lower.endsWith("-wal") || lower.endsWith("-shm") || lower.endsWith(".ini")
                || lower.contains("/log") || lower.contains("statistic"))
                continue;
            const QFileInfo info(f);
            // The full path is hashed, so digests compare only within one fixture, whose folders
            // stay the same.
            hash.addData(f.toUtf8());
            hash.addData(QByteArray::number(info.size()) + ":"
                         + QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
        }
    }
    return hash.result().toHex();
}

QVariantMap ProgramFixture::stat_getCur(int camera)
{
    // A negative camera asks for the figures without naming a camera.
    return camera < 0 ? statistics->params2Map() : statistics->params2Map(camera);
}

void ProgramFixture::setStartOrStop(bool start)
{
    // Noted before the flow gets it, so the list shows the call whatever the flow makes of it.
    flowStartStops << (start ? QStringLiteral("start") : QStringLiteral("stop"));
    flow->setStartOrStop(start);
}

void ProgramFixture::rebuildFlow(int productModel)
{
    // Only the flow is rebuilt; the statistics keep the count they took in the constructor.
    flow->create_Frameworks(productModel, true);
}

QString ProgramFixture::modelFault(int productModel, const QList<int>& restLevels)
{
    // The program's own check answers, against the flow as it stands, so tests meet real fault
    // texts.
    return UserFlowFile::modelFault(*flow, productModel, restLevels);
}

QString ProgramFixture::userFlowFault(const QJsonObject& userFlow)
{
    return UserFlowFile::userFlowFault(*flow, userFlow);
}

QJsonObject ProgramFixture::processParams() const
{
    // Read afresh at each call, so a changed parameter shows in the next answer. It needs the hub,
    // which is made before the flow and dropped after it.
    QJsonObject out;
    hub->params()->GetParams(out);
    return out;
}

}  // namespace testsupport
