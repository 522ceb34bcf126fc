#pragma once
// The composition root of the camera program: creates the result publisher,
// the HTTP control API, the flow manager, the statistics and the camera
// group's work-event table, and on startwork attaches the IO transport,
// builds the flow, starts every service, joins the camera group and records
// the start. It is the flow's product interface (ManagerProductWork), the
// hub's manager, flow rebuild and picture push, and the manager half of the
// group work seam.
//
// Threads: lives on the main thread with its 100 ms run-state refresh, the
// group-change and remote-restart handlers. The sub-camera-broken and
// first-connected handlers run on the IO transport thread. set_Language
// called from another thread re-posts itself and returns false; the
// statistics forwarders never wait for the main thread.
#include "group/groupworkservices.h"
#include "group/rpcdist_define.h"
#include "hub/hubhooks.h"
#include "hub/hubmanager.h"
#include "httpapi/httpservice_mg_business.h"
#include "manager/managerproductwork.h"
#include "manager/programlivenessprobes.h"

#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QTranslator>

#include <climits>
#include <functional>
#include <memory>

class AppPushes;
class CamPairsLink;
class FrameIO;
class HubGroupWork;
class HubPushSources;
class Product_Manager;
class ProgramWorkServices;
class QNetworkAccessManager;
class RpcDistributed_Reactor;
class TM_ZRP_Publish;
class TM_ZRU_IODevice;

struct Vistrel_ManagerOptions {
    // The HTTP control API: every address, 10414, 50 queued, one running
    // request per URL, uploads cached in "/userdata/tmp/".
    HttpBusiness_MG_Config http{QHostAddress(QHostAddress::Any), 10414, 50, true, QStringLiteral("/userdata/tmp/")};
    // The camera-pair link when no reactor exists yet; null: the real
    // WebSocket link on 8765 (not owned when given).
    CamPairsLink* link = nullptr;
    // Where a sub camera's restart request goes: its HTTP API port.
    quint16 restartPort = 10414;
    // The memory figures of slot_RunReports.
    QString meminfoPath = QStringLiteral("/proc/meminfo");
};

class Vistrel_Manager : public ManagerProductWork,
                        public HubManager,
                        public FlowRebuild,
                        public PicturePush,
                        public GroupManagerWork {
    Q_OBJECT
public:
    static constexpr int kRunStateMs = 100;
    static constexpr int kRestartTimeoutMs = 50;
    static constexpr quint16 kCameraSearchPort = 10412;

    // The program's manager, made on the first call (main thread, at start-up).
    static Vistrel_Manager* getInstance();
    // The manager if it exists; never makes one.
    static Vistrel_Manager* instance();

    // Tests make their own; the program goes through getInstance.
    explicit Vistrel_Manager(Vistrel_ManagerOptions options = {});
    ~Vistrel_Manager() override;

    // Once, after the hub exists: IO transport, flow, HTTP, publisher,
    // statistics, run-state refresh, camera group, start record.
    void startwork();
    // Before the process ends: the run-state refresh, the HTTP server, the
    // publisher and the IO transport stop (their threads end).
    void stopwork();

    // "zh-CN" or anything else: Chinese column; "en-US": English and its
    // translation. From another thread: re-posted, false.
    Q_INVOKABLE bool set_Language(QString language);
    Q_INVOKABLE void slot_do_req_a2c22_modifycells() {}
    // The run-state refresh ran on the manager's thread within the last 2 s
    // (monotonic clock).
    bool getTimerAlived() const;
    // The older form of the liveness reporter's resource report, carried and
    // never invoked by the program: used memory from the meminfo file, the
    // liveness of the IO transport, camera-pair link, HTTP server and
    // heartbeat, the IO and camera links, the heartbeat targets and the
    // number of flow parts alive, logged in one line (level_1). Any thread.
    Q_INVOKABLE void slot_RunReports();
    // (MemTotal - MemAvailable) / 1024 as whole MB from the text of a
    // meminfo file (lines "Key: value kB"); empty when either is missing.
    static QString usedMemoryFromMeminfo(const QByteArray& meminfo);

    // Statistics forwarders (any thread); see ManagerProductWork.
    QVariantMap stat_getCur(int camera) override { return ManagerProductWork::stat_getCur(camera); }
    void stat_SaveCur(const QVariantMap& map) override { ManagerProductWork::stat_SaveCur(map); }

    // HubManager
    void post2app_main_snapshot(const cv::Mat& frame) override;
    void async_back2longtcp_defaultparam(const QString& arg) override;
    HubFlow* flowManager() override;
    Product_Interface* productInterface() override { return this; }

    // FlowRebuild. A live build of the user flow (-1) whose file
    // set_userflow would refuse (modelFault: it builds no inspection, or
    // does not hold the mould until its verdict) does not put it in force,
    // whatever asked for it (the start, a re-read of PARAM.db, a project
    // switch, a restart): the user flow in force stays when there is one,
    // the layout built last is built again otherwise, and the standard
    // layout (0) when none was built yet. Said at level_1 and kept as
    // userFlowRefusal; the start then holds the machine as a named stop.
    void rebuildFlow(int productModel) override;
    void holdCycleForChange(const QString& why) override;
    QString modelFault(int productModel, const QList<int>& restLevels = {}) override;
    QString userFlowFault(const QJsonObject& flow) override;

    // PicturePush
    void PushMsg2Subscriber_PictureResult(int detect, bool ok, const QString& path,
                                          const QString& businessId) override;

    // GroupManagerWork
    void setShownUnitIndex(int detectIndexAbs) override;
    void async_back2longtcp_runresult(const QString& uuid, bool fresh) override;
    void Api_regiest_subscriber(const QJsonObject& obj) override;

    // The camera-group membership record from the device information.
    static SRPC_WS_Interface membershipRecord();
    // The start record's text: this camera's position in the group (-1 when
    // absent from it), its device id and the address of its network card.
    static QString startRecordText();

    // Why the user flow asked for is not in force, what runs in its place
    // and what the operator does about it; empty while the layout asked for
    // is the one that runs. Any thread.
    QString userFlowRefusal() const;
    // The layout of the last live build (INT_MIN: none yet). Main thread.
    int builtModel() const { return m_builtModel; }

    // The parts, for the liveness reporter and tests.
    ProgramLivenessProbes::Parts livenessParts() const;
    TM_ZRP_Publish* publisher() const { return m_publisher; }
    Product_Manager* productManager() const { return m_flow; }
    RpcDistributed_Reactor* reactor() const { return m_reactor; }
    HttpService_MG_Business* httpService() const { return m_http; }
    stage_productstatistics* productStatistics() const { return statistics(); }
    AppPushes* appPushes() const { return pushes(); }
    TM_ZRU_IODevice* ioTransport() const { return m_transport; }
    const Vistrel_ManagerOptions& options() const { return m_options; }
    // Restart requests sent so far (their URLs), for the log and tests.
    QStringList restartRequests() const { return m_restartRequests; }

signals:
    void sig_IO_InputChange(int io_inputs);
    void sig_CreateWork(const SRPC_WS_FormData& framedata);
    void sig_FlushWork(const SCollect_Unit& result);
    // A restart request finished (error text empty on success).
    void sig_RestartAnswered(const QString& url, const QString& error);

public slots:
    // Camera group changed: the membership record again, and the statistics'
    // camera count when it changed.
    void onDeviceInfoChange();
    // The link found broken sub cameras (IO transport thread): outputs to the hold,
    // the camera search datagram broadcast.
    void onSubCamerasBroken();
    // The link asks for a sub camera's remote restart (main thread).
    void onRestartSubCamera(QString deviceId);
    // The link's first connection (IO transport thread): logged; the outputs
    // are settled when every link is up (settleOutputsOnLinksUp).
    void onFirstConnected();
    // Both links are up, at the start (`first`) or back after a loss (main
    // thread): every output to rest, unless the camera finds the machine
    // must stay held (machinehold.h): a stop holds already, a cycle is in
    // flight, the mould is open (Product_Manager::mouldOpening: the inputs
    // and levels of the built flow's conditions that start an inspection)
    // or, at the start and after this camera was made main again by a new
    // group, the IO module held the machine when it was first heard (its
    // hold output active), or, at the start, a layout runs in place of a
    // user flow that cannot hold the mould (rebuildFlow). Then it stays
    // held, as a stop the run state names;
    // every station whose mould reads open is named by a stop of its own.
    void settleOutputsOnLinksUp(bool first);
    // A start of work (`path`: "setstatus", a setparams): where a stop of
    // work holds outputs ("i_isCloseAllow"), they rest only when detection
    // runs, the links are up, no stop holds, no cycle is in flight and the
    // mould is closed (read as the settle reads it); the mould found open
    // holds the machine as a stop the run state names, one on each station
    // whose mould reads open. Without such outputs a plain reset to rest
    // (what the latch holds stays). Main thread.
    void settleOutputsOnWorkStart(const QString& path);
    // Names a stop on every station whose mould reads open and that no stop
    // holds yet (nor a cycle in flight of `working`'s station, nor one of
    // the stations `owed` whose opening is kept to be inspected): `event`
    // says when. True when one was named.
    bool nameEveryOpenMould(const QString& event, int working, const QSet<int>& owed);

private:
    void refreshRunState();
    // The group change made this camera a sub camera: when it held the
    // machine (a stop, or the hold output active in the word the module
    // keeps), says at level_1 that the module stays held and names the new
    // main camera, which drives the outputs from then on.
    void sayModuleLeftHeld();
    // The transport heard the module for the first time since it was armed
    // (the start, or this camera made main again): a settle waiting for it
    // runs now.
    void onModuleFirstHeard();
    // The module's input word as the transport last heard it.
    int moduleInputs() const;
    void applyLanguage(const QString& language);

    Vistrel_ManagerOptions m_options;
    QTranslator m_translator;
    bool m_translatorInstalled = false;
    QPointer<FrameIO> m_io;
    RpcDistributed_Reactor* m_reactor = nullptr;
    CamPairsLink* m_link = nullptr;
    std::unique_ptr<ProgramWorkServices> m_workServices;
    std::unique_ptr<HubGroupWork> m_hubWork;
    std::unique_ptr<GroupWorkServicesJoin> m_groupServices;
    std::unique_ptr<HubPushSources> m_sources;
    TM_ZRP_Publish* m_publisher = nullptr;
    HttpService_MG_Business* m_http = nullptr;
    Product_Manager* m_flow = nullptr;
    std::unique_ptr<HubFlow> m_hubFlow;
    QTimer m_runStateTimer;
    TM_ZRU_IODevice* m_transport = nullptr;  // owned by the IO frame
    int m_cameraCount = 0;
    QNetworkAccessManager* m_network = nullptr;
    QStringList m_restartRequests;
    // The sub-camera-broken handler's log pacing (IO transport thread only).
    static constexpr qint64 kBrokenLogGapMs = 10000;
    qint64 m_brokenLoggedMs = -1;
    qint64 m_brokenTicks = 0;
    bool m_started = false;
    int m_builtModel = INT_MIN;
    mutable QMutex m_refusalMutex;
    QString m_userFlowRefusal;  // under m_refusalMutex
    // This camera was the group's main camera at the last group change.
    bool m_wasMain = false;
    // Made main again by a new group: the next settle reads the module's word
    // as a start does.
    bool m_madeMainPending = false;
    // The start's settle found a link lost again before it ran: the next
    // settle of the links is the start's (main thread).
    bool m_startSettleOwed = false;
    static constexpr int kMadeMainRetryMs = 300;
};
