#include "manager/vistrel_manager.h"

#include "flow/flowpart_base.h"
#include "flow/product_manager.h"
#include "flow/userflowfile.h"
#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"
#include "foundation/zrc_workinformation_manager.h"
#include "group/groupworktopics.h"
#include "group/hubgroupwork.h"
#include "group/rpcdistributed_reactor.h"
#include "group/tm_zrt_campairs.h"
#include "hub/divuvarude.h"
#include "io/frameio.h"
#include "io/tm_zru_iodevice.h"
#include "manager/apppushes.h"
#include "manager/hubpushsources.h"
#include "manager/programworkservices.h"
#include "manager/smartmanager_deamon.h"
#include "net/tm_zrp_publish.h"
#include "net/udp_push2app.h"
#include "net/udp_push2app_simple.h"
#include "statistics/stage_productstatistics.h"
#include "platform/system/monotonicclock.h"
#include "platform/system/testhooks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

// The translation resource lives in this static library: its initialiser
// must be called by name, or the linker leaves it out.
static void initTranslationResource()
{
    Q_INIT_RESOURCE(translate);
}

namespace {

Vistrel_Manager* g_manager = nullptr;

// "output 1", "outputs 1, 2": the outputs of `mask` (bit i: output i + 1).
QString heldOutputsText(int mask)
{
    QStringList numbers;
    for (int i = 0; i < kIoPointCount; ++i) {
        if ((mask >> i) & 1)
            numbers << QString::number(i + 1);
    }
    return QStringLiteral("%1 %2").arg(numbers.size() == 1 ? QStringLiteral("output") : QStringLiteral("outputs"),
                                       numbers.join(QStringLiteral(", ")));
}

ZRC_WorkInformation_Manager* wim()
{
    return ZRC_WorkInformation_Manager::getInstance();
}

// Test hook: ORVALE_TEST_SETTLE_DELAY_MS holds the main thread that many ms
// in each settle of the outputs (a start, the links' return, made main
// again), once it has decided what holds the machine and before it places
// those holds: the module's heartbeats go on meanwhile, as when the main
// loop lags behind the IO thread.
void settleDelay()
{
    static const int ms = [] {
        const QString text = platform::TestHooks::value(QStringLiteral("ORVALE_TEST_SETTLE_DELAY_MS"));
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || value < 0 || value > 60000) {
            qCWarning(level_1).noquote() << "[Manager] ORVALE_TEST_SETTLE_DELAY_MS" << text
                                         << "is not a time of 0 to 60000 ms: ignored";
            return 0;
        }
        qCWarning(level_1).noquote() << "[Manager] test hook: each settle of the outputs is delayed" << value
                                     << "ms before it places its holds";
        return value;
    }();
    if (ms > 0)
        QThread::msleep(ms);
}

// Test hook: ORVALE_TEST_STRAY_HOLD "N" places once, at the first settle
// that rests the outputs, a hold of a stop of unit N on output 1 that no
// stop of the flow owns: the fault of a latch nothing owns, put there for
// the run state to name.
void strayHold(FrameIO* io)
{
    static bool placed = false;
    const QString text = platform::TestHooks::value(QStringLiteral("ORVALE_TEST_STRAY_HOLD"));
    if (placed || text.isEmpty() || !io)
        return;
    placed = true;
    bool ok = false;
    const int unit = text.toInt(&ok);
    if (!ok || unit < 0) {
        qCWarning(level_1).noquote() << "[Manager] ORVALE_TEST_STRAY_HOLD" << text << "is not a unit: ignored";
        return;
    }
    qCWarning(level_1).noquote() << "[Manager] test hook: a hold of a stop of unit" << unit
                                 << "that no stop owns is placed on output 1";
    io->IOSetOut_Rel(QStringLiteral("vistrel_manager.cpp"), __LINE__, kOutputHold, IOState_Rel_Active,
                     OutputCause::stopOf(unit, -1, OutputLatch::newCycleToken(), QStringLiteral("test hook")));
}

// The openings a stop of work left owed a look on stations no stop holds
// now: station -> unit. A settle that names a stop on such a station
// covers its open mould by that stop (coveredByNewStops).
QMap<int, int> owedOnUnstoppedStations(FrameIO* io, Product_Manager* flow)
{
    QMap<int, int> owed;
    for (const FrameIO::EdgeOpening& e : io->openingsOwedAfterStopOfWork()) {
        if (!flow->stationStopped(e.unit))
            owed.insert(e.station, e.unit);
    }
    return owed;
}

// A stop the settle `event` named on a station whose opening was heard while
// work was stopped, before any stop of that station: that stop holds the
// mould until it is looked at or the operator releases it, so the opening is
// not owed a second look after that release (only one heard under the stop
// is).
void coveredByNewStops(FrameIO* io, Product_Manager* flow, const QMap<int, int>& owedBefore, const QString& event)
{
    for (auto it = owedBefore.cbegin(); it != owedBefore.cend(); ++it) {
        if (!flow->stationStopped(it.value()) || !io->forgetOwedAfterStopOfWork(it.key()))
            continue;
        qCInfo(level_1).noquote() << QStringLiteral("[Manager] %1 - the opening of unit %2 heard while work was "
                                                    "stopped is covered by the stop named on its station now: owed "
                                                    "no second look after that stop's release")
                                         .arg(event)
                                         .arg(it.value());
    }
}

// The flow manager as the hub sees it.
class FlowForHub : public HubFlow {
public:
    FlowForHub(Product_Manager* flow, Vistrel_Manager* manager) : m_flow(flow), m_manager(manager) {}
    void setStartOrStop(bool start) override { m_flow->setStartOrStop(start); }
    FlowGroup_State get_RunDescribe() override { return m_flow->get_RunDescribe(); }
    void settleOutputsOnWorkStart(const QString& path) override { m_manager->settleOutputsOnWorkStart(path); }
    QString userFlowRefusal() const override { return m_manager->userFlowRefusal(); }
    void dropWaitingSamples(const QString& why) override { m_flow->dropWaitingSamples(why); }

private:
    Product_Manager* m_flow;
    Vistrel_Manager* m_manager;
};

}  // namespace

Vistrel_Manager* Vistrel_Manager::getInstance()
{
    if (!g_manager)
        new Vistrel_Manager;  // sets g_manager
    return g_manager;
}

Vistrel_Manager* Vistrel_Manager::instance()
{
    return g_manager;
}

Vistrel_Manager::Vistrel_Manager(Vistrel_ManagerOptions options)
    : ManagerProductWork(nullptr, nullptr, nullptr), m_options(std::move(options))
{
    if (!g_manager)
        g_manager = this;
    initTranslationResource();

    // The IO frame published at start-up (none: the handlers leave IO alone).
    m_io = g_FrameIO;

    // The camera group's reactor, made here when nobody made one before.
    m_reactor = RpcDistributed_Reactor::_instance;
    if (!m_reactor) {
        m_link = m_options.link ? m_options.link : new TM_ZRT_CamPairs;
        m_hubWork = std::make_unique<HubGroupWork>();
        m_groupServices = std::make_unique<GroupWorkServicesJoin>(m_hubWork.get(), this);
        m_reactor = new RpcDistributed_Reactor(nullptr, m_link, m_groupServices.get());
        RpcDistributed_Reactor::_instance = m_reactor;
    } else {
        m_link = m_reactor->_link;
    }
    registerGroupWorkTopics(m_reactor);

    m_publisher = new TM_ZRP_Publish;
    m_http = new HttpService_MG_Business(m_options.http);

    m_flow = new Product_Manager;
    auto* statistics = new stage_productstatistics;
    Product_Manager* flow = m_flow;
    statistics->setRunStateGetter([flow] { return flow->get_run_state(); });

    m_workServices = std::make_unique<ProgramWorkServices>(m_reactor);
    m_sources = std::make_unique<HubPushSources>(
        [flow] { return flow->get_RunDescribe().fgs_zrp_show_unitindex_abs; });
    auto* pushes = new AppPushes(m_sources.get(), m_publisher, this);
    setParts(m_workServices.get(), statistics, pushes);
    // What the HTTP handlers act on and read of the manager.
    m_http->setProgram(m_flow, statistics);
    HttpServiceManagerLinks links;
    links.publisher = m_publisher;
    links.runStateJson = [pushes](bool push2app) { return pushes->update_stash_runstate_json(push2app); };
    links.lastSnapshot = [pushes] { return pushes->lastSnapshot(); };
    m_http->setManagerLinks(std::move(links));

    m_flow->setProductInterface(this);
    m_flow->setHostServices(this);
    m_flow->setFrameIO(m_io);
    m_hubFlow = std::make_unique<FlowForHub>(m_flow, this);

    m_runStateTimer.setSingleShot(true);
    connect(&m_runStateTimer, &QTimer::timeout, this, &Vistrel_Manager::refreshRunState);

    qRegisterMetaType<CTask_FormData>("CTask_FormData");

    connect(pushes, &AppPushes::sig_Publish_Detail, m_publisher, &TM_ZRP_Publish::Post2App_Detail,
            Qt::QueuedConnection);
    connect(pushes, &AppPushes::sig_Publish_Snapshot, m_publisher, &TM_ZRP_Publish::Post2App_Snapshot,
            Qt::QueuedConnection);
    // Emitted on the main thread by a route that has just asked the flow
    // whether it takes the action now: delivered at once, so that nothing
    // starts a unit between the answer and the flow's taking it.
    connect(m_http, &HttpService_MG_Business::sig_OnWork, m_flow, &Product_Manager::slot_OnWork,
            Qt::DirectConnection);

    // What the hub and the heartbeat ask of the manager. The heartbeat reads
    // the working unit on its own thread: the published description, which
    // never waits for the main thread.
    HubManager::setInstance(this);
    FlowRebuild::setInstance(this);
    PicturePush::setInstance(this);
    Udp_Push2APP_Simple::setWorkingUnitProbe(
        [flow] { return flow->get_PublishedRunDescribe().fgs_working_unitindex_abs; });
    // The taken application's language, should an HTTP-over-UDP heartbeat
    // client ever run: re-posted to this thread by set_Language.
    if (g_manager == this)
        Udp_Push2APP::setLanguageSink([this](const QString& language) { set_Language(language); });
}

Vistrel_Manager::~Vistrel_Manager()
{
    // The program never destroys its manager; tests do, and get every
    // registration undone and every part stopped and freed.
    stopwork();
    Udp_Push2APP_Simple::setWorkingUnitProbe({});
    if (g_manager == this)
        Udp_Push2APP::setLanguageSink({});
    if (HubManager::instance() == this)
        HubManager::setInstance(nullptr);
    if (FlowRebuild::instance() == this)
        FlowRebuild::setInstance(nullptr);
    if (PicturePush::instance() == this)
        PicturePush::setInstance(nullptr);
    if (m_flow) {
        m_flow->setProductInterface(nullptr);
        m_flow->setHostServices(nullptr);
        m_flow->clear_Frameworks();
    }
    if (m_groupServices) {
        // The reactor was made here: it goes, with the link unless a test gave it.
        delete m_reactor;
        if (!m_options.link)
            delete m_link;
    }
    delete m_flow;
    delete m_http;
    AppPushes* ownPushes = pushes();
    stage_productstatistics* ownStatistics = statistics();
    setParts(nullptr, nullptr, nullptr);
    delete ownPushes;  // before the publisher it pushes to
    delete m_publisher;
    delete ownStatistics;
    if (g_manager == this)
        g_manager = nullptr;
}

// ---- start and stop ----

void Vistrel_Manager::startwork()
{
    if (m_started)
        return;
    m_started = true;

    set_Language(gLan.load() == 1 ? QStringLiteral("en-US") : QStringLiteral("zh-CN"));

    if (m_io) {
        m_transport = new TM_ZRU_IODevice;
        // Nothing answers the module's heartbeats with outputs before the
        // link watch has settled them (settleOutputsOnLinksUp).
        m_transport->setOutputsSettled(false);
        connect(m_transport, &TM_ZRU_IODevice::sig_ModuleFirstHeard, this, &Vistrel_Manager::onModuleFirstHeard,
                Qt::QueuedConnection);
        m_io->setReactor(m_transport);  // owns and starts it
        m_io->updateIONoInputTip();
        m_io->IOSetOut_ResetAllKeep(QStringLiteral("the program's start"));
    } else {
        qCWarning(level_1) << "[Manager] no IO frame: no IO transport, IO triggers never come";
    }

    rebuildFlow(gpWPara ? gpWPara->i_program_logic : 0);
    m_http->start();
    m_publisher->startwork();

    const QList<DeviceNetInfo> cameras = wim()->getAllCameras();
    m_cameraCount = cameras.size();
    const QString project = gpWPara ? gpWPara->GetTableValue(QStringLiteral("sysparam"), QStringLiteral("project_name"))
                                    : QString();
    statistics()->init(m_flow->get_UAbs_Count(), m_cameraCount, project);

    m_runStateTimer.start(kRunStateMs);

    if (m_link)
        m_link->InitWsServer(true);
    m_reactor->connection_establishment(membershipRecord());

    QObject* ioContext = m_transport ? static_cast<QObject*>(m_transport) : this;
    m_wasMain = wim()->IsMainCamera();
    connect(wim(), &ZRC_WorkInformation_Manager::sig_device_info_change, this, &Vistrel_Manager::onDeviceInfoChange);
    connect(m_reactor, &RpcDistributed_Reactor::sig_wscams_found_subcams_broke, ioContext,
            [this] { onSubCamerasBroken(); });
    connect(m_reactor, &RpcDistributed_Reactor::sig_wscams_restartrpc_subcams, this,
            &Vistrel_Manager::onRestartSubCamera);
    connect(m_reactor, &RpcDistributed_Reactor::sig_wscams_first_cnted, ioContext, [this] { onFirstConnected(); });
    if (m_io)
        connect(m_io.data(), &FrameIO::sig_HasIOTrig, m_flow, &Product_Manager::slot_OnWork_IOTrig,
                Qt::QueuedConnection);

    if (gpWin)
        gpWin->startStop(0);
    else
        qCWarning(level_1) << "[Manager] no hub: the flow is not started";

    const QString text = startRecordText();
    if (gpWin)
        gpWin->InsertRecord(text, QStringLiteral("system"));
    qCInfo(level_1).noquote() << "[Manager]" << text;
}

void Vistrel_Manager::stopwork()
{
    m_runStateTimer.stop();
    if (m_http)
        m_http->reactor()->stopAll();
    if (m_io && m_transport && m_io->getReactor() == m_transport)
        m_io->setReactor(nullptr);  // stops the transport's thread and frees it
    m_transport = nullptr;
}

QString Vistrel_Manager::startRecordText()
{
    const QString own = wim()->get_deviceid();
    const int position = wim()->get_device_info().getAbsIndex_ByID(own);
    return tr("相机 %1 启动，ID：%2, IP: %3").arg(position).arg(own, wim()->get_netcard().getValue().ip);
}

// ---- run state and liveness ----

void Vistrel_Manager::refreshRunState()
{
    pushes()->update_stash_runstate_json(true);  // also stamps the liveness
    m_runStateTimer.start(kRunStateMs);
}

bool Vistrel_Manager::getTimerAlived() const
{
    return pushes()->refreshAlive();
}

ProgramLivenessProbes::Parts Vistrel_Manager::livenessParts() const
{
    ProgramLivenessProbes::Parts parts;
    parts.io = m_io;
    parts.pushes = pushes();
    parts.http = m_http->reactor().data();
    parts.publisher = m_publisher;
    CamPairsLink* link = m_link;
    if (link) {
        parts.camPairsAlive = [link] { return link->getTimerAlived(); };
        parts.cameraLinksUp = [link] {
            ZRC_WorkInformation_Manager* w = ZRC_WorkInformation_Manager::getInstance();
            return !w->IsMainCamera() || w->getSubCameras().isEmpty() || link->getIsCnetd();
        };
    }
    // The flow that knows the stops lives on the main thread.
    auto* self = const_cast<Vistrel_Manager*>(this);
    parts.linksUp = [self](bool first) {
        QMetaObject::invokeMethod(self, [self, first] { self->settleOutputsOnLinksUp(first); },
                                  Qt::QueuedConnection);
    };
    return parts;
}

void Vistrel_Manager::slot_RunReports()
{
    QString memory;
    QFile meminfo(m_options.meminfoPath);
    if (meminfo.open(QIODevice::ReadOnly))
        memory = usedMemoryFromMeminfo(meminfo.readAll());
    ProgramLivenessProbes probes(livenessParts());
    qCInfo(level_1).noquote() << "--- Reports --- UsedMem:" << memory << "MB;"
                              << "Thread-ICHU:"
                              << QStringLiteral("[%1,%2,%3,%4];")
                                     .arg(int(probes.ioAlive()))
                                     .arg(int(probes.camPairsAlive()))
                                     .arg(int(probes.httpServerAlive()))
                                     .arg(int(probes.heartbeatAlive()))
                              << "Cnted-IC:"
                              << QStringLiteral("[%1,%2];").arg(int(probes.ioLinkUp())).arg(int(probes.cameraLinksUp()))
                              << "Apps:" << SmartManager_Deamon::heartbeatTargetsText(probes.heartbeatTargets())
                              << "Flowpart-Count:" << g_flowpart_base_count.load();
}

QString Vistrel_Manager::usedMemoryFromMeminfo(const QByteArray& meminfo)
{
    qint64 total = -1;
    qint64 available = -1;
    for (const QByteArray& line : meminfo.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 3)
            continue;
        bool ok = false;
        const qint64 kb = parts.at(1).toLongLong(&ok);
        if (!ok || kb < 0)
            continue;
        QByteArray key = parts.at(0);
        if (key.endsWith(':'))
            key.chop(1);
        if (key == "MemTotal")
            total = kb;
        else if (key == "MemAvailable")
            available = kb;
    }
    if (total < 0 || available < 0)
        return QString();
    return QString::number((total - available) / 1024);
}

// ---- language ----

bool Vistrel_Manager::set_Language(QString language)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "set_Language", Qt::QueuedConnection, Q_ARG(QString, language));
        return false;
    }
    applyLanguage(language);
    if (gpWPara)
        gpWPara->SaveDatatoDB();
    return true;
}

void Vistrel_Manager::applyLanguage(const QString& language)
{
    if (m_translatorInstalled) {
        QCoreApplication::removeTranslator(&m_translator);
        m_translatorInstalled = false;
    }
    if (language == QLatin1String("en-US")) {
        if (m_translator.load(QStringLiteral(":/translate/trans_en_US.qm")))
            m_translatorInstalled = QCoreApplication::installTranslator(&m_translator);
        else
            qCWarning(level_1) << "[Manager] the English translation could not be loaded; texts stay Chinese";
        gLan = 1;
    } else {
        gLan = 0;
    }
}

// ---- group ----

SRPC_WS_Interface Vistrel_Manager::membershipRecord()
{
    SRPC_WS_Interface iface;
    iface.own_id = wim()->get_deviceid();
    const CVariant<DeviceNetInfo> main = wim()->getMainCamera();
    if (main.hasValue()) {
        const DeviceNetInfo m = main.getValue();
        iface.main_id = m.uuid;
        iface.main_address = m.address;
        iface.main_value = m.role;
    }
    iface.subs = wim()->getSubCameras();
    iface.is_main = wim()->IsMainCamera();
    return iface;
}

void Vistrel_Manager::onDeviceInfoChange()
{
    const bool main = wim()->IsMainCamera();
    if (m_wasMain && !main)
        sayModuleLeftHeld();
    if (!m_wasMain && main && m_started) {
        // Made main again (the transport waits for the module's word): the
        // next settle reads it as a start does.
        m_madeMainPending = true;
        qCInfo(level_1) << "[Manager] this camera is the main camera again: its outputs are settled from the IO"
                           " module's word and the mould once the module is heard";
    }
    m_wasMain = main;
    if (m_madeMainPending)
        onModuleFirstHeard();  // heard already: settled as soon as the links are up
    m_reactor->connection_establishment(membershipRecord());
    const int count = wim()->getAllCameras().size();
    if (count != m_cameraCount) {
        m_cameraCount = count;
        statistics()->resetCameraCount(count);
    }
}

void Vistrel_Manager::sayModuleLeftHeld()
{
    // A sub camera sends the module nothing: the word it holds stays until
    // the new main camera sends its own.
    FrameIO* io = m_io.data();
    const int word = wim()->get_working_info().output_bits;
    const bool holdActive =
        io && ((word >> kOutputHold) & 1) == int(io->getOutput_Rel2Abs_IOLevel(kOutputHold, IOState_Rel_Active));
    const MachineHold hold = m_flow->machineHold();
    if (!holdActive && !hold.holds())
        return;
    const CVariant<DeviceNetInfo> newMain = wim()->get_device_info().getMain();
    const QString mainText = newMain.isEmpty() ? QStringLiteral("none (the new group names no main camera)")
                                               : QStringLiteral("%1 (%2)").arg(newMain.getValue().uuid,
                                                                                newMain.getValue().address);
    qCWarning(level_1).noquote()
        << QStringLiteral("[Manager] this camera is a sub camera now and held the machine (%1, output word %2): it "
                          "leaves the IO module held; the new main camera %3 sends the module its outputs from now on")
               .arg(hold.holds() ? hold.describe() : QStringLiteral("the hold output active"),
                    ChgIO_Int2ASCII(word), mainText);
}

void Vistrel_Manager::onSubCamerasBroken()
{
    FrameIO* io = m_io.data();
    if (!io)
        return;
    io->IOSetOut_AllCutoff();
    // The link's own line on the blocked sub is not in the log files unless
    // verbose logging is on: say here why the outputs went low, at most
    // once every 10 s (this comes on every blocked tick, 0.8 s apart).
    ++m_brokenTicks;
    const qint64 now = platform::MonotonicClock::nowMs();
    const bool logNow = m_brokenLoggedMs < 0 || now - m_brokenLoggedMs >= kBrokenLogGapMs;
    auto* device = qobject_cast<TM_ZRU_IODevice*>(io->getReactor());
    const DeviceNetInfo_Detail card = wim()->get_netcard().getValue();
    if (logNow) {
        qCWarning(level_1).noquote()
            << QStringLiteral("[Manager] a sub camera's link is down: the machine is held (hold and alarm outputs), cameras called on %1:%2 "
                              "(blocked ticks so far: %3)")
                   .arg(card.broadcast.isEmpty() ? QStringLiteral("(no broadcast address)") : card.broadcast)
                   .arg(kCameraSearchPort)
                   .arg(m_brokenTicks);
        m_brokenLoggedMs = now;
    }
    if (!device || card.broadcast.isEmpty())
        return;
    device->sendUdpMessage_Timely(Skt_Session{card.broadcast, kCameraSearchPort}, QByteArrayLiteral("<A;21;Camera>"));
}

void Vistrel_Manager::onFirstConnected()
{
    // Not a reason to rest the outputs by itself: the link watch settles
    // them once every link is up, by what it finds then.
    qCInfo(level_1) << "[TM_IO][first cnted]";
}

void Vistrel_Manager::onModuleFirstHeard()
{
    if (!m_madeMainPending)
        return;
    if (!wim()->IsMainCamera()) {
        m_madeMainPending = false;  // a sub again meanwhile
        return;
    }
    if (wim()->get_working_info().link_flags == 3) {
        settleOutputsOnLinksUp(false);
        return;
    }
    // The links are not all up yet (the camera link follows the new group):
    // looked at again until they are, since the link watch may have taken
    // them for up all along while this camera was a sub.
    QTimer::singleShot(kMadeMainRetryMs, this, [this] { onModuleFirstHeard(); });
}

int Vistrel_Manager::moduleInputs() const
{
    FrameIO* io = m_io.data();
    auto* device = io ? qobject_cast<TM_ZRU_IODevice*>(io->getReactor()) : nullptr;
    return device ? device->get_input_word() : wim()->get_working_info().input_bits;
}

void Vistrel_Manager::settleOutputsOnLinksUp(bool first)
{
    FrameIO* io = m_io.data();
    if (!io || !m_flow || !wim()->IsMainCamera())
        return;
    if (wim()->get_working_info().link_flags != 3) {
        // Lost again meanwhile: the cut goes on, and what a start settles
        // (a stop for a layout run in place of the user flow, a hold the
        // module kept) waits for the links to be back.
        if (first && !m_startSettleOwed) {
            m_startSettleOwed = true;
            qCWarning(level_1).noquote() << "[Manager] the program started, but a link was lost again before the "
                                            "outputs were settled: the machine stays held, and the start is settled "
                                            "once the links are back";
        }
        return;
    }
    first = first || m_startSettleOwed;
    m_startSettleOwed = false;
    // Back while work is stopped: what the moulds did meanwhile was not
    // heard, so a stopped station's open mould is owed a look at the start.
    if (!wim()->get_working_info().started)
        io->noteUnheardWhileStopped();
    auto* device = qobject_cast<TM_ZRU_IODevice*>(io->getReactor());
    // Made main again: what the module holds is read as at a start, once it
    // was heard since (the transport waits for it).
    const bool madeMain = m_madeMainPending;
    const int heard = device ? device->firstHeardOutputWord() : -1;
    if (madeMain && device && heard < 0)
        return;  // settled when the module is first heard (onModuleFirstHeard)
    m_madeMainPending = false;
    const QString event = first      ? QStringLiteral("the program started")
                          : madeMain ? QStringLiteral("this camera was made the main camera again")
                                     : QStringLiteral("the links came back");
    // A mould heard opening again while a link was down, under a stop of its
    // own station: that stop is no look at it (its release would let the
    // machine go with that mould uninspected). It is kept for the stopped
    // step below, as when it opens again with the links up.
    QList<FrameIO::EdgeOpening> reopened;
    for (const FrameIO::EdgeOpening& e : io->takeOpeningsHeardWhileDown()) {
        if (m_flow->stationStopped(e.unit))
            reopened << e;
    }
    // The stations whose opening is owed a look already (kept while a link
    // was down, or opened again under its own stop): inspected in turn, so
    // not named here; their holds are their own.
    QSet<int> owed;
    // A start of work the links' loss kept from reading the moulds: the
    // openings its stop of work left owed a look are kept now.
    if (wim()->get_working_info().started)
        owed = m_flow->keepOpeningsOwedAfterStopOfWork(moduleInputs(), event);
    for (const Product_Manager::KeptOpening& k : m_flow->get_kept_openings())
        owed.insert(m_flow->get_Gi_From_UiAbs(k.unitAbs));
    for (const FrameIO::EdgeOpening& e : qAsConst(reopened))
        owed.insert(m_flow->get_Gi_From_UiAbs(e.unit));
    // Kept openings wait for this settle before they are offered.
    m_flow->linksSettled();
    const Product_Manager::MouldOpening opening = m_flow->mouldOpening(moduleInputs());
    const bool moduleHeld = (first || madeMain) && heard >= 0
                            && ((heard >> kOutputHold) & 1)
                                   == int(io->getOutput_Rel2Abs_IOLevel(kOutputHold, IOState_Rel_Active));
    const int working = m_flow->workingUnitAbs();
    const MachineHold hold = m_flow->machineHold();
    // A user flow that builds no detect unit on a trigger inspects no mould:
    // nothing may let the machine run on it. None is built (rebuildFlow runs
    // a layout in its place, which needs no look); the file of a user flow
    // in force is looked at again here all the same.
    const QString flowFault = userFlowRefusal().isEmpty() ? modelFault(m_builtModel) : QString();
    // The device sends the module the wanted word only once settled: until
    // every hold named here is placed, what it sends keeps what the module
    // holds active, so a heartbeat in between never rests the machine.
    const auto settleDevice = [device] {
        if (device)
            device->setOutputsSettled(true);
    };
    if (!flowFault.isEmpty()) {
        qCCritical(level_1).noquote() << "[Manager]" << event << "but the flow in force inspects nothing ("
                                      << flowFault << "): the machine stays held until a flow that inspects is set";
        io->IOSetOut_AllCutoff();
        settleDevice();
        return;
    }
    // The links back take off the cut's hold alone: what the latch still
    // holds beyond it is named here, so that the run state says what holds
    // and how it is released (the stop of work's hold is the start of
    // work's to settle).
    const OutputCause settled = OutputCause::of(OutputCause::LinksSettled, event);
    const int heldBefore = io->outputsHeldBeyond(settled, false);
    QString why;
    int stopUnit = working;
    // A start on a layout that runs in place of the user flow asked for
    // holds until the operator has seen it (the run state says which and
    // why beside the stop).
    const bool standIn = first && !userFlowRefusal().isEmpty();
    if (!hold.holds()) {
        if (working >= 0) {
            why = QStringLiteral("%1 during the cycle of unit %2").arg(event).arg(working);
        } else if (opening.open() && !owed.contains(m_flow->get_Gi_From_UiAbs(opening.unitAbs))) {
            why = QStringLiteral("%1 with the mould open (%2 active, the trigger of unit %3): nothing inspected it")
                      .arg(event, opening.text)
                      .arg(opening.unitAbs);
            stopUnit = opening.unitAbs;
        } else if (standIn) {
            why = QStringLiteral("%1 with the user flow (\"i_program_logic\" -1) not in force: it cannot hold the "
                                 "mould, and %2 runs in its place")
                      .arg(event, m_builtModel == 2 ? QStringLiteral("the turntable layout")
                                                    : QStringLiteral("the standard layout"));
        } else if (moduleHeld) {
            why = QStringLiteral("%1 while the IO module held the machine (output 1 active)").arg(event);
        } else if (heldBefore != 0) {
            why = QStringLiteral("%1 while %2 held the machine from before (%3): nothing has inspected the mould since")
                      .arg(event, heldOutputsText(heldBefore), ChgIO_Int2ASCII(heldBefore));
        }
    }
    settleDelay();
    const QMap<int, int> owedUnstopped = owedOnUnstoppedStations(io, m_flow);
    if (!why.isEmpty() && !m_flow->holdUninspected(why, stopUnit)) {
        io->IOSetOut_AllCutoff();  // no step to hold on: the hold word stays
        settleDevice();
        return;
    }
    for (const FrameIO::EdgeOpening& e : qAsConst(reopened)) {
        qCWarning(level_1).noquote() << "[Manager]" << event << "- the opening of unit" << e.unit
                                     << "heard while a link was down came under the stop of its own station: kept "
                                        "for it, not covered by that stop";
        m_flow->slot_OnWork_IOTrig({{e.input, e.level}});
    }
    // Every other station whose mould reads open and that no stop holds
    // yet is named too: each is inspected or released on its own.
    if (nameEveryOpenMould(event, working, owed) && why.isEmpty())
        why = QStringLiteral("another station's mould found open");
    coveredByNewStops(io, m_flow, owedUnstopped, event);
    settleDevice();
    if (hold.holds()) {
        qCInfo(level_1).noquote() << "[Manager]" << event << "- the machine stays held by" << hold.describe();
    } else if (why.isEmpty() && !owed.isEmpty()) {
        qCInfo(level_1).noquote() << "[Manager]" << event
                                  << "- output 1 stays held by the opening(s) kept while a link was down, inspected "
                                     "now; the cut's hold to rest";
        io->IOSetOut_ResetAllReleased(settled);
        return;
    } else if (why.isEmpty()) {
        qCInfo(level_1).noquote() << "[Manager]" << event << "with the mould closed and nothing held: outputs to rest";
        // A start of work given while a link was down could not read the
        // mould, and left what the stop of work held for this settle: the
        // mould reads closed now, so that hold goes as at such a start.
        const int workStopHeld = io->workStopOutputs();
        if (wim()->get_working_info().started && workStopHeld != 0) {
            qCInfo(level_1).noquote() << "[Manager]" << event
                                      << QStringLiteral("- the start of work given while a link was down rests what "
                                                        "the stop of work held (%1)")
                                             .arg(heldOutputsText(workStopHeld));
            io->IOSetOut_TakeOff(OutputCause::of(
                OutputCause::WorkStartSettled,
                QStringLiteral("%1 with the mould closed after a start of work given while a link was down").arg(event)));
        }
        io->IOSetOut_ResetAllReleased(settled);
        strayHold(io);
        return;
    }
    io->IOSetOut_ResetAllKeep(event);
}

bool Vistrel_Manager::nameEveryOpenMould(const QString& event, int working, const QSet<int>& owed)
{
    bool named = false;
    for (const Product_Manager::MouldOpening& open : m_flow->mouldOpenings(moduleInputs())) {
        // A station held by a stop of its own, or whose cycle is in flight
        // (that cycle's stop is named), is named already; one whose opening
        // is kept is inspected in turn.
        if (m_flow->stationStopped(open.unitAbs) || owed.contains(m_flow->get_Gi_From_UiAbs(open.unitAbs))
            || (working >= 0 && m_flow->get_Gi_From_UiAbs(working) == m_flow->get_Gi_From_UiAbs(open.unitAbs)))
            continue;
        const QString why = QStringLiteral("%1 with the mould open (%2 active, the trigger of unit %3): nothing "
                                           "inspected it")
                                .arg(event, open.text)
                                .arg(open.unitAbs);
        named = m_flow->holdUninspected(why, open.unitAbs) || named;
    }
    return named;
}

void Vistrel_Manager::settleOutputsOnWorkStart(const QString& path)
{
    FrameIO* io = m_io.data();
    if (!io)
        return;
    // What the stop of work held, even when clear_warn took that hold off
    // meanwhile: a mould opened while work stood still was inspected by nobody.
    // A restart of work while detection stays stopped leaves that stop of
    // work in force, for the start that ends it.
    const ZRC_WorkInfos work = wim()->get_working_info();
    // A mould that opened again under the stop of its station before or
    // while work stood still is not that stop's: it is kept for the stopped
    // step again, so that the stop's release leaves it to be inspected.
    // Nobody reads the mould while a link is down: the links' return does.
    if (work.started && m_flow && wim()->IsMainCamera() && work.link_flags == 3)
        m_flow->keepOpeningsOwedAfterStopOfWork(moduleInputs(), path);
    const int stopOfWork = (work.started ? io->takeStopOfWork() : io->stopOfWorkPlaced()) | io->workStopOutputs();
    if (stopOfWork == 0 || !m_flow || !wim()->IsMainCamera() || work.link_flags != 3) {
        // Nothing the stop of work holds, or nobody can read the mould now
        // (the links-up settle does): what is latched stays.
        io->IOSetOut_ResetAllKeep(path);
        return;
    }
    const Product_Manager::MouldOpening opening = m_flow->mouldOpening(moduleInputs());
    const int working = m_flow->workingUnitAbs();
    const bool stopped = m_flow->get_NGStop_UiAbs() >= 0;
    const QString flowFault = userFlowRefusal().isEmpty() ? modelFault(m_builtModel) : QString();
    if (opening.open() && working < 0) {
        // Each station whose mould reads open and that no stop holds yet.
        // One whose opening is kept is owed its look already: that opening
        // holds by its own lock and is inspected in turn, so no stop is
        // named over it (its release would answer for an opening still
        // kept).
        QSet<int> kept;
        for (const Product_Manager::KeptOpening& k : m_flow->get_kept_openings())
            kept.insert(m_flow->get_Gi_From_UiAbs(k.unitAbs));
        const QMap<int, int> owedUnstopped = owedOnUnstoppedStations(io, m_flow);
        for (const Product_Manager::MouldOpening& open : m_flow->mouldOpenings(moduleInputs())) {
            if (m_flow->stationStopped(open.unitAbs))
                continue;
            if (kept.contains(m_flow->get_Gi_From_UiAbs(open.unitAbs))) {
                qCInfo(level_1).noquote() << QStringLiteral("[Manager] %1 found the mould of unit %2 open (%3 active): "
                                                            "its opening is kept, inspected in turn")
                                                 .arg(path)
                                                 .arg(open.unitAbs)
                                                 .arg(open.text);
                continue;
            }
            const QString why = QStringLiteral("%1 found the mould open (%2 active, the trigger of unit %3) after a "
                                               "stop of work that held the machine: nothing inspected it")
                                    .arg(path, open.text)
                                    .arg(open.unitAbs);
            m_flow->holdUninspected(why, open.unitAbs);
        }
        coveredByNewStops(io, m_flow, owedUnstopped, path);
    } else if (!opening.open() && work.started && !stopped && working < 0 && flowFault.isEmpty()) {
        qCInfo(level_1).noquote() << "[Manager]" << path
                                  << "with the mould closed and nothing held: what the stop of work held to rest";
        io->IOSetOut_ResetAllReleased(OutputCause::of(OutputCause::WorkStartSettled, path));
        return;
    } else if (!work.started) {
        qCInfo(level_1).noquote() << "[Manager]" << path
                                  << "while detection stays stopped: what the stop of work holds stays held";
    }
    io->IOSetOut_ResetAllKeep(path);
}

void Vistrel_Manager::onRestartSubCamera(QString deviceId)
{
    DeviceNetInfo target;
    bool found = false;
    for (const DeviceNetInfo& c : wim()->getAllCameras()) {
        if (c.uuid == deviceId && c.role == 0) {
            target = c;
            found = true;
            break;
        }
    }
    if (!found) {
        qCInfo(level_1).noquote() << "[Manager] restart of" << deviceId << "not sent: no such sub camera";
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    const QString url = QStringLiteral("http://%1:%2/dide/debug/restart_rpc_service")
                            .arg(target.address)
                            .arg(m_options.restartPort);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kRestartTimeoutMs);
    m_restartRequests << url;
    // The answer is only logged at debug level; that the request went out
    // belongs in the log files.
    qCInfo(level_1).noquote() << "[Manager] sub camera" << deviceId << "does not answer its link: restart requested,"
                              << url;
    // Never waits: a local event loop here would let a trigger run a whole
    // work event inside it.
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        QString error;
        if (reply->error() != QNetworkReply::NoError) {
            error = reply->errorString();
            qCDebug(level_1).noquote() << "Error:" << error;
        } else {
            qCDebug(level_1).noquote() << "Response:" << reply->readAll();
        }
        reply->deleteLater();
        emit sig_RestartAnswered(url, error);
    });
}

// ---- hub, flow and pushes ----

void Vistrel_Manager::post2app_main_snapshot(const cv::Mat& frame)
{
    if (!frame.empty())
        pushes()->post2app_main_snapshot(frame.data);
}

void Vistrel_Manager::async_back2longtcp_defaultparam(const QString& arg)
{
    pushes()->async_back2longtcp_defaultparam(arg);
}

HubFlow* Vistrel_Manager::flowManager()
{
    return m_hubFlow.get();
}

void Vistrel_Manager::rebuildFlow(int productModel)
{
    // The user flow is checked as set_userflow checks it: a flow that cannot
    // hold the mould would leave every later opening without a word to the
    // IO module, so it never comes into force; what runs instead is said
    // where the operator looks.
    QString refusal;
    const QString fault = productModel == -1 ? modelFault(-1) : QString();
    if (!fault.isEmpty()) {
        const bool keep = m_builtModel == -1;
        const int instead = keep ? -1 : m_builtModel != INT_MIN ? m_builtModel : 0;
        const QString layout = keep            ? QStringLiteral("the user flow built before from a file that held")
                               : instead == 2 ? QStringLiteral("the turntable layout (\"i_program_logic\" 2)")
                                              : QStringLiteral("the standard layout (\"i_program_logic\" %1)").arg(instead);
        refusal = QStringLiteral("the user flow (\"i_program_logic\" -1) is not put in force, since it cannot hold "
                                 "the mould: %1. %2 runs in its place until a user flow that holds output 1 until its "
                                 "verdict is put in force (set_userflow, then setparams \"i_program_logic\" -1) or "
                                 "another layout is chosen (setparams \"i_program_logic\")")
                      .arg(fault, layout.left(1).toUpper() + layout.mid(1));
        qCCritical(level_1).noquote() << "[Manager]" << refusal;
        productModel = instead;
    }
    {
        QMutexLocker lock(&m_refusalMutex);
        m_userFlowRefusal = refusal;
    }
    // The flow in force was built from a file that held: it stays, with
    // its stops and waiting samples as they are.
    if (!refusal.isEmpty() && productModel == -1)
        return;
    m_flow->create_Frameworks(productModel, true);
    m_builtModel = productModel;
}

QString Vistrel_Manager::userFlowRefusal() const
{
    QMutexLocker lock(&m_refusalMutex);
    return m_userFlowRefusal;
}

void Vistrel_Manager::holdCycleForChange(const QString& why)
{
    m_flow->holdCycleForChange(why);
}

QString Vistrel_Manager::modelFault(int productModel, const QList<int>& restLevels)
{
    return UserFlowFile::modelFault(*m_flow, productModel, restLevels);
}

QString Vistrel_Manager::userFlowFault(const QJsonObject& flow)
{
    return UserFlowFile::userFlowFault(*m_flow, flow);
}

void Vistrel_Manager::PushMsg2Subscriber_PictureResult(int detect, bool ok, const QString& path,
                                                       const QString& businessId)
{
    pushes()->PushMsg2Subscriber_PictureResult(detect, ok, path, businessId);
}

void Vistrel_Manager::setShownUnitIndex(int detectIndexAbs)
{
    m_flow->setShownUnitIndex(detectIndexAbs);
}

void Vistrel_Manager::async_back2longtcp_runresult(const QString& uuid, bool fresh)
{
    pushes()->async_back2longtcp_runresult(uuid, fresh);
}

void Vistrel_Manager::Api_regiest_subscriber(const QJsonObject& obj)
{
    m_publisher->Api_regiest_subscriber(obj);
}
