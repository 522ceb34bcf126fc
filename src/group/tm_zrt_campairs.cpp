/*
 * Keeps the WebSocket connections between a main camera and its sub cameras, and passes work-event
 * frames over them. On the main camera each heartbeat tick compares the configured sub cameras
 * with the client map and replaces clients that are missing, down or at an old address; a new
 * client is checked once it connects. On a sub camera a frame must pass onServerFrame's tests
 * before it reaches a handler or the signal, and the reply leaves through the socket kept in the
 * form's session. Both roles read the same interface record, copied under its mutex.
 */
#include "group/tm_zrt_campairs.h"

#include "foundation/logmanager.h"
#include "group/campairs_client.h"
#include "group/campairs_server.h"
#include "platform/system/monotonicclock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWebSocket>
#include <QWriteLocker>

#include <exception>

namespace {
const QString kCheckTopic = QStringLiteral("/dide/subcamera/checkid");
const QString kCheckBackTopic = QStringLiteral("/dide/subcamera/checkid_back");
const QString kRpc = QStringLiteral("(rpc)");
const QString kRpcBack = QStringLiteral("(rpc_back)");
constexpr qint64 kRefusalLogEveryMs = 1000;

QString peerOf(const SRPC_WS_FormData& form)
{
    auto* socket = qobject_cast<QWebSocket*>(form.session.data());
    return socket ? QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort())
                  : QStringLiteral("(unknown)");
}
}  // namespace

TM_ZRT_CamPairs::TM_ZRT_CamPairs(QObject* parent, bool runHeartbeat) : CamPairsLink(parent)
{
    // The queued calls below look up SRPC_WS_FormData by its registered type name, so the
    // registration comes before any of them.
    registerGroupMetaTypes();
    m_interface.main_value = -1;
    m_interface.is_main = false;
    m_handlers.insert(kCheckTopic, [this](const SRPC_WS_FormData& f) { doRecvC2c_CheckID(f); });

    // As a child of this object the timer moves to the link thread with it, so its ticks run there
    // even though it is started here.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &TM_ZRT_CamPairs::heartbeatTick);
    // Stamped before the first tick, so that getTimerAlived does not report a dead timer while the
    // thread is starting.
    m_timerAliveMs = platform::MonotonicClock::nowMs();
    if (runHeartbeat)
        m_heartbeat->start();

    m_thread.setObjectName(QStringLiteral("campairs"));
    moveToThread(&m_thread);
    m_thread.start();
}

TM_ZRT_CamPairs::~TM_ZRT_CamPairs()
{
    // Everything of the link is freed on the link thread; then the object
    // comes back to the destroying thread, where QObject frees the rest.
    QThread* here = QThread::currentThread();
    // The heartbeat stops first, so that no tick can create clients while the map is being
    // emptied.
    auto teardown = [this, here] {
        m_heartbeat->stop();
        {
            QWriteLocker lock(&m_clientLock);
            _mapws_subclients.clear();
        }
        m_retired.clear();
        if (m_server) {
            // Its signals are cut before it closes, so that closing cannot call back into this
            // object.
            m_server->disconnect();
            m_server->ready2close();
            m_server.reset();
        }
        // Let the deferred deletions of sockets and clients run here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Qt lets an object be moved only from the thread it lives on, so this has to be the last
        // step of the teardown and cannot be done by the destroying thread.
        moveToThread(here);
    };
    // A blocking queued call to one's own thread would deadlock, hence the direct call when
    // already there.
    if (thread() == here)
        teardown();
    else
        QMetaObject::invokeMethod(this, teardown, Qt::BlockingQueuedConnection);
    // The thread must have ended before the QThread member is destroyed.
    m_thread.quit();
    m_thread.wait();
    qInfo() << "--- Destory TM_ZRT_CamPairs ---" << this;
}

// Only the record changes here. The next heartbeat tick acts on it, dropping clients of removed
// sub cameras and making clients for new ones.
void TM_ZRT_CamPairs::set_interface(SRPC_WS_Interface iface)
{
    QMutexLocker lock(&m_interfaceMutex);
    m_interface = iface;
}

SRPC_WS_Interface TM_ZRT_CamPairs::get_interface() const
{
    QMutexLocker lock(&m_interfaceMutex);
    return m_interface;
}

// A sub camera has no clients to supervise and so always reads connected. The main camera reads
// connected only after a supervision pass that found no sub camera blocked; before the first pass
// it reads false.
bool TM_ZRT_CamPairs::getIsCnetd() const
{
    if (!get_interface().is_main)
        return true;
    return m_allConnected.load() == 1;
}

bool TM_ZRT_CamPairs::getTimerAlived() const
{
    const qint64 stamp = m_timerAliveMs.load();
    // The division drops the remainder: an age of 1999 ms gives 199 and is alive, 2000 ms gives
    // 200 and is not. With a tick each 800 ms, two ticks may be missed before the timer reads
    // dead.
    return stamp >= 0 && platform::MonotonicClock::ageMs(stamp) / 10 <= kTimerAliveTicks;
}

// The pointers are borrowed: the lock covers only the copying, and a later heartbeat tick may
// replace or drop a client.
QMap<QString, CamPairs_Client*> TM_ZRT_CamPairs::clients() const
{
    QReadLocker lock(&m_clientLock);
    QMap<QString, CamPairs_Client*> out;
    for (auto it = _mapws_subclients.cbegin(); it != _mapws_subclients.cend(); ++it)
        out.insert(it.key(), it.value().get());
    return out;
}

// Called from another thread it returns false at once, which says nothing about whether the server
// will listen. On the link thread a stop returns true, and a start returns whether the port was
// opened.
bool TM_ZRT_CamPairs::InitWsServer(bool start)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "InitWsServer", Qt::QueuedConnection, Q_ARG(bool, start));
        return false;
    }
    // The old server goes first on a restart too, since the new one needs the same port.
    if (m_server) {
        m_server->disconnect();
        m_server->ready2close();
        m_server.reset();
    }
    if (!start)
        return true;
    m_server = std::make_shared<CamPairs_Server>(kPort, this);
    connect(m_server.get(), &CamPairs_Server::sigRecvMessage, this, &TM_ZRT_CamPairs::onServerFrame);
    connect(m_server.get(), &QWebSocketServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
        qCInfo(level_1).noquote() << "_ws_server acceptError ERROR:" << e << (m_server ? m_server->errorString() : QString());
    });
    connect(m_server.get(), &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode c) {
        qCInfo(level_1).noquote() << "_ws_server serverError ERROR:" << c << (m_server ? m_server->errorString() : QString());
    });
    return m_server->listening();
}

// Logs at most one refusal per second and counts the others. With refusals at 0, 300, 900 and 1200
// ms, the first is logged, the next two are counted, and the fourth is logged with "2 more
// refused".
void TM_ZRT_CamPairs::refuse(const SRPC_WS_FormData& form, const QString& why)
{
    const qint64 now = platform::MonotonicClock::nowMs();
    if (m_lastRefusalLogMs >= 0 && now - m_lastRefusalLogMs < kRefusalLogEveryMs) {
        ++m_refusalsUnlogged;
        return;
    }
    qCWarning(level_1).noquote() << "[TM_CAMS] refused frame from" << peerOf(form) << "device_id" << form.device_id
                                 << "topic" << form.topic.left(80) << ":" << why
                                 << QStringLiteral("(%1 more refused since the last report)").arg(m_refusalsUnlogged);
    m_lastRefusalLogMs = now;
    m_refusalsUnlogged = 0;
}

// Only logs; the frame goes on whatever the address is. Without a usable main address no peer can
// match, so each new one is reported.
void TM_ZRT_CamPairs::noteForeignPeer(const SRPC_WS_FormData& form, const SRPC_WS_Interface& iface)
{
    auto* socket = qobject_cast<QWebSocket*>(form.session.data());
    if (!socket)
        return;
    const QHostAddress peer = socket->peerAddress();
    const QHostAddress main(iface.main_address);
    if (!main.isNull() && peer.isEqual(main, QHostAddress::TolerantConversion))
        return;
    if (m_foreignPeersMain != iface.main_address) {
        m_foreignPeersMain = iface.main_address;
        m_foreignPeersSaid.clear();
    }
    // An IPv4 peer may show up in IPv6-mapped form. Turning it back into plain IPv4 gives the set
    // one spelling per address, so it is not reported twice.
    QHostAddress plain = peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        plain = QHostAddress(v4);
    const QString address = plain.toString();
    if (m_foreignPeersSaid.contains(address))
        return;
    m_foreignPeersSaid.insert(address);
    qCWarning(level_1).noquote() << QStringLiteral(
                                        "[TM_CAMS] frame of the main camera %1 (topic %2) taken from %3, not from the "
                                        "configured main camera's address %4: the camera network is trusted, this "
                                        "address is said once")
                                        .arg(form.device_id, form.topic.left(80), address,
                                             iface.main_address.isEmpty() ? QStringLiteral("(none)")
                                                                          : iface.main_address);
}

// The first test that fails gives the reason in the log. The pairing topic needs its own exception
// in the last test because it does not end in "(rpc)".
void TM_ZRT_CamPairs::onServerFrame(const SRPC_WS_FormData& form)
{
    const SRPC_WS_Interface iface = get_interface();
    QString why;
    if (!form.valid || form.topic.isEmpty())
        why = QStringLiteral("not a frame");
    else if (iface.is_main)
        why = QStringLiteral("this camera is the main camera");
    else if (iface.main_id.isEmpty())
        why = QStringLiteral("no main camera configured");
    else if (form.device_id != iface.main_id)
        why = QStringLiteral("the sender is not the configured main camera");
    else if (form.topic != kCheckTopic && !form.topic.endsWith(kRpc))
        why = QStringLiteral("not a request topic");
    if (!why.isEmpty()) {
        refuse(form, why);
        return;
    }
    // Done only here, after the tests, so a refused frame never marks its socket.
    if (m_server) {
        if (auto* socket = qobject_cast<QWebSocket*>(form.session.data()))
            m_server->markTrusted(socket);
    }
    noteForeignPeer(form, iface);
    // A topic with a handler ends here and does not reach the work-event signal.
    const auto handler = m_handlers.constFind(form.topic);
    if (handler != m_handlers.constEnd()) {
        handler.value()(form);
        return;
    }
    emit sig_recvC2c_rpcmeet_part1(form);
}

// Repeats the sender test because it is public and can be called without going through
// onServerFrame.
void TM_ZRT_CamPairs::doRecvC2c_CheckID(SRPC_WS_FormData formdata)
{
    const SRPC_WS_Interface iface = get_interface();
    if (iface.main_id.isEmpty() || formdata.device_id != iface.main_id)
        return;
    auto* socket = qobject_cast<QWebSocket*>(formdata.session.data());
    if (!socket)
        return;
    SRPC_WS_FormData answer;
    answer.valid = true;
    // For the pairing topic this yields kCheckBackTopic, which makeClient's filter drops on the
    // main camera; the two must stay in step.
    answer.topic = formdata.topic + QStringLiteral("_back");
    answer.uuid = formdata.uuid;
    answer.device_id = iface.own_id;
    socket->sendTextMessage(srpcform_2_wsbytes(answer));
    qInfo() << "WSMN_Inline_Server::doRecvC2c_CheckID";
}

// Returns -1 when this is not the main camera. 0 means queued or handed to the clients, not that a
// sub camera received it.
int TM_ZRT_CamPairs::SpreadMessage(SRPC_WS_FormData formdata)
{
    const SRPC_WS_Interface iface = get_interface();
    if (!iface.is_main)
        return -1;
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "SpreadMessage", Qt::QueuedConnection, Q_ARG(SRPC_WS_FormData, formdata));
        return 0;
    }
    QReadLocker lock(&m_clientLock);
    // The suffix is added only after the hop to the link thread. The re-posted call runs the whole
    // method again, so adding it earlier would append it twice.
    formdata.topic += kRpc;
    formdata.device_id = iface.own_id;
    const QString text = srpcform_2_wsbytes(formdata);
    for (const ClientPtr& c : qAsConst(_mapws_subclients))
        c->sendTextMessage(text);
    qInfo().noquote() << "[TM_CAMS][SpreadMessage]" << _mapws_subclients.keys().join(QLatin1Char(',')) << formdata.topic;
    return 0;
}

// Returns 0 when re-posted, -1 when the request's socket is gone, otherwise the byte count from
// the socket. The socket is looked up only on the link thread, where it lives and may disappear
// while the work runs.
int TM_ZRT_CamPairs::SendMessage_RpcBack(SRPC_WS_FormData formdata)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "SendMessage_RpcBack", Qt::QueuedConnection,
                                  Q_ARG(SRPC_WS_FormData, formdata));
        return 0;
    }
    auto* socket = qobject_cast<QWebSocket*>(formdata.session.data());
    if (!socket) {
        qCWarning(level_1).noquote() << "[TM_CAMS][SendMessage_RpcBack] the request's connection is gone, reply to"
                                     << formdata.topic << formdata.uuid << "dropped";
        return -1;
    }
    formdata.device_id = get_interface().own_id;
    formdata.topic += kRpcBack;
    return int(socket->sendTextMessage(srpcform_2_wsbytes(formdata)));
}

void TM_ZRT_CamPairs::heartbeatTick()
{
    // Stamped before the rest and in both roles, so getTimerAlived tells whether the link thread
    // runs, not whether the connections are up.
    m_timerAliveMs = platform::MonotonicClock::nowMs();
    if (m_server)
        m_server->closeIdleSockets(kUnpairedGraceMs);
    if (!get_interface().is_main) {
        // A camera that stopped being main gives up all its clients. They are swapped out under
        // the lock and released after it.
        QMap<QString, ClientPtr> old;
        {
            QWriteLocker lock(&m_clientLock);
            old.swap(_mapws_subclients);
        }
        for (const ClientPtr& c : qAsConst(old))
            dropClient(c);
        return;
    }
    keep_heartbeat_oversubcams();
}

// Lists the sub cameras that need a new client: none in the map, one for an old address, or one
// not connected. With A and B in the record and a live A and a C in the map, it returns B and
// drops C.
QStringList TM_ZRT_CamPairs::getBlockSubCamera()
{
    const SRPC_WS_Interface iface = get_interface();
    QStringList blocked;
    QList<ClientPtr> removed;
    {
        QWriteLocker lock(&m_clientLock);  // removes entries below
        for (const DeviceNetInfo& sub : iface.subs) {
            const ClientPtr c = _mapws_subclients.value(sub.uuid);
            if (!c || c->get_dst_session().address != sub.address || !c->isCnted())
                blocked.append(sub.uuid);
        }
        for (auto it = _mapws_subclients.begin(); it != _mapws_subclients.end();) {
            if (iface.getSubIndex(it.key()) < 0) {
                qInfo().noquote() << QStringLiteral("<%1>:").arg(QStringLiteral("getBlockSubCamera"))
                                  << "--- no found _mapws_subclients with GET_SUBCAMS ---" << it.key();
                removed.append(it.value());
                it = _mapws_subclients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const ClientPtr& c : qAsConst(removed))
        dropClient(c);
    return blocked;
}

// Each blocked sub camera gets a new client on every pass, so a connection has until the next
// tick, about 800 ms, to come up before it is replaced.
void TM_ZRT_CamPairs::keep_heartbeat_oversubcams()
{
    const QStringList blocked = getBlockSubCamera();
    if (blocked.isEmpty()) {
        m_allConnected = 1;
        return;
    }
    qInfo().noquote() << "[TM_CAMS][list_blocksub]" << "had sub_cams no connected! ->" << blocked.join(QLatin1Char(','));
    // Cleared before the signal, so that a slot calling getIsCnetd already sees the loss. The
    // signal repeats on each pass while a sub camera is blocked.
    m_allConnected = 0;
    emit sig_found_subcams_broke();
    // The first blocked pass stores 0, the next five raise it to 5, and the seventh asks for a
    // restart and sets 0 again; after that every sixth blocked pass asks. Since recovery does not
    // clear the counter, short failures add up.
    for (const QString& id : blocked) {
        auto it = reconnect_times.find(id);
        if (it == reconnect_times.end()) {
            reconnect_times.insert(id, 0);
        } else if (*it < kRestartAfterTicks) {
            ++*it;
        } else {
            emit sig_restartrpc_subcams(id);
            *it = 0;
        }
    }
    // Read afresh, as set_interface may have run meanwhile: a sub camera removed since then gets
    // no client, and an added one waits for the next pass.
    const SRPC_WS_Interface iface = get_interface();
    for (const DeviceNetInfo& sub : iface.subs) {
        if (blocked.contains(sub.uuid))
            storeClient(sub.uuid, makeClient(sub, iface));
    }
}

TM_ZRT_CamPairs::ClientPtr TM_ZRT_CamPairs::makeClient(const DeviceNetInfo& sub, const SRPC_WS_Interface& iface)
{
    // Freed later, never under a running handler of its own.
    ClientPtr client(new CamPairs_Client(sub.address, quint16(kPort), this), [](CamPairs_Client* c) {
        // Signals are cut before the abort, so a client being freed reports nothing.
        c->disconnect();
        c->pingTimer()->stop();
        c->abort();
        c->deleteLater();
    });
    client->set_dst_deviceid(sub.uuid);
    client->set_interface(iface);
    // The lambdas hold a weak pointer: a ClientPtr stored in the client's own connections would
    // keep it alive for good.
    QPointer<CamPairs_Client> guard(client.get());
    connect(client.get(), &QWebSocket::connected, this, [this, guard] { onClientConnected(guard); });
    // Frames go on only when they carry this client's sub camera's id.
    connect(client.get(), &CamPairs_Client::sigRecvMessage, this,
            [this, guard](const SRPC_WS_FormData& f) -> int {
                // The pairing check's answer is the check's own (the client
                // reads it); it is no work-event reply.
                if (!guard || (f.valid && f.topic == kCheckBackTopic))
                    return 0;
                if (!f.valid || f.device_id != guard->get_dst_deviceid()) {
                    SRPC_WS_FormData shown = f;
                    shown.session = guard.data();  // for the peer's address in the log
                    refuse(shown, f.valid ? QStringLiteral("not from this client's sub camera")
                                          : QStringLiteral("not a frame"));
                    return 0;
                }
                // The slot's int goes back to the client as the signal's return value, which works
                // only over a direct connection.
                return emit sig_recvc2C_rpcmeet_part2(f);
            },
            Qt::DirectConnection);
    // Comes last, when the connections are in place, so that no signal is missed.
    client->onConnecting();
    return client;
}

// The local copy keeps the replaced client alive until the lock is released, so it is not torn
// down under the lock.
void TM_ZRT_CamPairs::storeClient(const QString& id, ClientPtr client)
{
    ClientPtr old;
    {
        QWriteLocker lock(&m_clientLock);
        old = _mapws_subclients.value(id);
        _mapws_subclients.insert(id, std::move(client));
    }
    if (old)
        dropClient(old);
}

// A client that is not being checked needs nothing here: it is freed with its last ClientPtr, the
// caller's copy included.
void TM_ZRT_CamPairs::dropClient(ClientPtr client)
{
    if (client.get() == m_checking)
        m_retired.append(std::move(client));  // its check still runs: freed after it
}

// Runs the pairing check, one at a time. Other events can arrive while it waits, among them
// another client's connect or a heartbeat tick that replaces this client; `running` and m_checking
// guard against these.
void TM_ZRT_CamPairs::onClientConnected(QPointer<CamPairs_Client> client)
{
    if (!client)
        return;
    if (running) {
        qInfo() << "[TM_CAMS][ws_client] connected!" << "(ckeck_dstid_sync):" << "skipped, another check runs";
        return;
    }
    running = true;
    m_checking = client.data();
    bool ok = false;
    try {
        ok = client->ckeck_dstid_sync(kCheckWaitMs);
        // Tested again, because the client may have gone during the wait.
        if (client) {
            if (ok) {
                client->markPaired();
            } else {
                qInfo() << "QWebSocket::connected check_ret:" << client->state();
                if (client->state() == QAbstractSocket::ConnectingState ||
                    client->state() == QAbstractSocket::ConnectedState) {
                    // With its signals cut the rejected client closes quietly.
                    client->disconnect();
                    client->close(QWebSocketProtocol::CloseCodeNormal, QString());
                }
            }
        }
    } catch (const std::exception& e) {
        qWarning() << "Caught an exception: " << e.what();
    }
    // Reset after the catch, so that a check that throws does not block all later ones.
    running = false;
    m_checking = nullptr;
    // Raised before m_checksDone, so a thread that sees the new total also sees this pass.
    if (ok)
        ++m_checksPassed;
    ++m_checksDone;
    qInfo() << "[TM_CAMS][ws_client]" << "connected!" << "(ckeck_dstid_sync):" << (ok ? "true" : "false")
            << client.data();
    if (!m_retired.isEmpty()) {
        // Freed from the outer event loop, not from under the client's own signal.
        QTimer::singleShot(0, this, [this] {
            // Another check may have started before this fires. The list is then left alone, and
            // the end of that check schedules the clearing again.
            if (!running)
                m_retired.clear();
        });
    }
}
