/*
 * Sends the camera's results out by three routes: TCP pushes, a paced UDP heartbeat and queued
 * HTTP posts. Push slots called from another thread re-post themselves to the publisher's own
 * thread, which is why the push lists, the timers and the heartbeat record need no lock; the
 * stashes, the socket pointer, the subscriber table and the post queue are guarded by mutexes. A
 * detail form enters through Post2App_Detail, waits in held_pushes while a mask push is in flight
 * and leaves through sendDetail. The heartbeat tick also expires the application registrations
 * from which the pushes take their targets. Heartbeats, the subscriber reload and the post loop
 * begin only with startwork, whereas pushes work once the constructor has started the thread.
 */
#include "net/tm_zrp_publish.h"

#include "foundation/publictools.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "net/netlog.h"
#include "net/tcp_push2app.h"
#include "net/udp_push2app_simple.h"
#include "platform/system/monotonicclock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVariantMap>

using platform::MonotonicClock;

namespace {

const QString kMaskUrl = QStringLiteral("/dide/initiative/runresult_mask");
const QStringList kTopics = {QStringLiteral("result_reports"), QStringLiteral("result_all_picture"),
                             QStringLiteral("result_ng_picture")};
// An application whose registration is older than this is removed by the heartbeat tick; an age of
// exactly 10000 ms still counts as registered.
constexpr qint64 kAppLapseMs = 10000;
constexpr qint64 kTickAliveMs = 2000;
constexpr int kHeartbeatTickMs = 100;
// A tick that comes this much before a heartbeat is due still sends it:
// the timer and the millisecond clock may each be a little early, and a
// skipped tick would cost the taken application a whole heartbeat.
constexpr qint64 kDueToleranceMs = 5;

NetLogLimiter g_refusalLimiter;
NetLogLimiter g_heldDropLimiter;
// How often the held pushes look whether the mask push has ended.
constexpr int kHeldLookMs = 20;
NetLogLimiter g_queueLimiter;
NetLogLimiter g_noAppLimiter(10000);

// A deleter for QObjects that may be released on any thread.
void deleteLaterDeleter(QObject* o)
{
    // The last shared_ptr to a socket may be dropped by a reader on another thread, while a
    // QObject has to be destroyed on its own; deleteLater hands the deletion to the object's
    // thread.
    if (o)
        o->deleteLater();
}

bool onThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

}  // namespace

TM_ZRP_Publish::TM_ZRP_Publish(QObject* parent)
    : QObject(parent), push_thread(std::make_shared<CLSC::ReactorThread>(QStringLiteral("TM_ZRP_Publish push")))
{
    // Queued calls copy their arguments through Qt's meta-type system, so the types must be
    // registered before the first slot hops threads.
    registerNetMetaTypes();
    qRegisterMetaType<QMap<QString, int>>("QMap<QString, int>");
    // The timers are children of the publisher, so the moveToThread below takes them along.
    heartbeat_timer = new QTimer(this);
    // A coarse timer may fire up to 5 % early, which the due test below
    // would have to absorb on every tick.
    heartbeat_timer->setTimerType(Qt::PreciseTimer);
    subscriber_timer = new QTimer(this);
    connect(heartbeat_timer, &QTimer::timeout, this, &TM_ZRP_Publish::timer_push2app_heartbeat);
    connect(subscriber_timer, &QTimer::timeout, this, &TM_ZRP_Publish::timer_chkregister_subscriber);
    held_timer = new QTimer(this);
    held_timer->setInterval(kHeldLookMs);
    connect(held_timer, &QTimer::timeout, this, &TM_ZRP_Publish::sendHeldPushes);
    {
        QMutexLocker lock(&socket_lock);
        // The socket has no parent and would stay behind on the constructing thread, so it is
        // moved separately.
        heartbeat_socket.reset(new Udp_Push2APP_Simple, deleteLaterDeleter);
        heartbeat_socket->moveToThread(&work_thread);
    }
    // From here on the given parent no longer deletes the publisher; whoever created it must do
    // so.
    if (parent)
        setParent(nullptr);  // a QObject with a parent cannot change threads
    moveToThread(&work_thread);
    work_thread.setObjectName(QStringLiteral("TM_ZRP_Publish"));
    work_thread.start(QThread::InheritPriority);
}

TM_ZRP_Publish::~TM_ZRP_Publish()
{
    // Timers may only be stopped, and the pushes only deleted, on the thread they live on, so this
    // runs there while the destructor blocks. If the thread is not running, or is the current one,
    // it is called directly, since a blocking queued call would never return.
    auto cleanup = [this] {
        heartbeat_timer->stop();
        subscriber_timer->stop();
        held_timer->stop();
        held_pushes.clear();
        live_pushes.clear();
        // newPush makes each push a direct child, so this also reaches snapshot and subscriber
        // pushes, which live_pushes does not list.
        qDeleteAll(findChildren<Tcp_Push2APP*>(QString(), Qt::FindDirectChildrenOnly));
        {
            QMutexLocker lock(&socket_lock);
            heartbeat_socket.reset();
        }
        // Dropping the socket only posted its deletion; this carries it out now, before the thread
        // is told to quit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    if (work_thread.isRunning() && !onThread(this))
        QMetaObject::invokeMethod(this, cleanup, Qt::BlockingQueuedConnection);
    else
        cleanup();
    stopPublishLoop();
    work_thread.quit();
    work_thread.wait();
}

// ---- stash ----

void TM_ZRP_Publish::update_p2ahb_stash_runstate(const QByteArray& json)
{
    // The lock covers just the copy. The containers are implicitly shared, so readers get a
    // snapshot of their own that later updates do not change.
    QMutexLocker lock(&stash_lock);
    runstate_stash = json;
}

QByteArray TM_ZRP_Publish::get_p2ahb_stash_runstate() const
{
    QMutexLocker lock(&stash_lock);
    return runstate_stash;
}

void TM_ZRP_Publish::set_stash_last_detectedinfo(QJsonObject info)
{
    QMutexLocker lock(&stash_lock);
    last_detectedinfo = info;
}

QJsonObject TM_ZRP_Publish::get_stash_last_detectedinfo() const
{
    QMutexLocker lock(&stash_lock);
    return last_detectedinfo;
}

// ---- start ----

bool TM_ZRP_Publish::startwork()
{
    // The false returned after a hop means "posted, not yet run", not a failure.
    if (!onThread(this)) {
        QMetaObject::invokeMethod(this, "startwork", Qt::QueuedConnection);
        return false;
    }
    heartbeat_timer->start(kHeartbeatTickMs);
    subscriber_timer->start(60000);

    // Reload the table; entries that expired or are not a usable address
    // are dropped from the settings file too, so they never come back.
    WorkStashManager* stash = WorkStashManager::getInstance();
    const qint64 now = gettimeofday_ms();
    for (const QString& key : stash->allKeys()) {
        if (!key.contains(QStringLiteral("Subscriber")))
            continue;
        // A missing field reads as empty or 0, which the test below rejects, so a damaged entry is
        // dropped like an expired one.
        const QVariantMap m = stash->value(key).toMap();
        SubscriberInfo info;
        info.ip = m.value(QStringLiteral("ip")).toString();
        info.port = m.value(QStringLiteral("port")).toInt();
        info.topics = m.value(QStringLiteral("topics")).toStringList();
        // The stored time is kept, not renewed: a subscriber that registered nine minutes before a
        // restart has one minute left after it.
        info.lasttime = m.value(QStringLiteral("lasttime")).toLongLong();
        if (!validSubscriber(info.ip, info.port) || info.topics.isEmpty() ||
            now - info.lasttime > kSubscriberMaxAgeMs) {
            qCInfo(level_1).noquote() << "[POST_2_APP] subscriber setting dropped (expired or invalid):" << key;
            stash->remove(key);
            continue;
        }
        QMutexLocker lock(&subscriber_lock);
        subscribers.insert(subscriberKey(info.ip, info.port), info);
    }

    // A second startwork must end the earlier loop first, or its thread pointer would be
    // overwritten while it still runs. The flag is raised only afterwards, because stopping lowers
    // it, and before the new thread reads it.
    stopPublishLoop();
    publish_running = true;
    publish_thread = QThread::create([this] { do_publish_thread(); });
    publish_thread->setObjectName(QStringLiteral("TM_ZRP_Publish loop"));
    publish_thread->start();
    return true;
}

void TM_ZRP_Publish::stopPublishLoop()
{
    // No loop has been started, or it is already stopped, so this may be called repeatedly.
    if (!publish_thread)
        return;
    publish_running = false;
    {
        QMutexLocker lock(&queue_lock);
        queue_wakeup.wakeAll();
    }
    // Blocks until the post being sent has finished or its watch has run out, about 1.2 s; posts
    // still waiting stay in request_queue.
    publish_thread->wait();
    delete publish_thread;
    publish_thread = nullptr;
}

// ---- pushes ----

void TM_ZRP_Publish::prunePushes()
{
    // Drops list entries whose push has been deleted (the QPointer is null) or is no longer alive.
    // The push object itself is not deleted here.
    for (auto it = live_pushes.begin(); it != live_pushes.end();) {
        if (it->isNull() || !(*it)->isAlive())
            it = live_pushes.erase(it);
        else
            ++it;
    }
}

// Call on the publisher's thread only: a QObject's parent must live on the thread that creates the
// child. The caller decides whether the push joins live_pushes.
Tcp_Push2APP* TM_ZRP_Publish::newPush(int lifetime_s)
{
    auto* push = new Tcp_Push2APP(lifetime_s, this);
    push->setReactorThread(push_thread);
    return push;
}

// Changes the list as it counts, so it belongs on the publisher's thread. Snapshot and subscriber
// pushes are not included.
int TM_ZRP_Publish::livePushCount()
{
    prunePushes();
    return live_pushes.size();
}

bool TM_ZRP_Publish::Post2App_Detail(const CTask_FormData& form, int lifetime_s)
{
    // False has several meanings here: the call hopped, the form is held back, or sending failed.
    // Only true says that the push was started.
    if (!onThread(this)) {
        QMetaObject::invokeMethod(this, "Post2App_Detail", Qt::QueuedConnection, Q_ARG(CTask_FormData, form),
                                  Q_ARG(int, lifetime_s));
        return false;
    }
    sendHeldPushes();  // those whose mask push has ended go first
    // The second test keeps the order: a mask push may end between sendHeldPushes and this line,
    // and the new form would then overtake those still waiting.
    if (maskInFlight() || !held_pushes.isEmpty()) {
        // Nothing goes out beside a mask push in flight; the form waits, in
        // order, so that no cycle's result is lost to the application.
        if (held_pushes.size() >= kMaxHeldPushes) {
            // With forms 1 to 10 waiting, an eleventh drops form 1 and leaves 2 to 11.
            const HeldPush dropped = held_pushes.takeFirst();
            int more = 0;
            if (g_heldDropLimiter.allow(&more))
                qCWarning(level_1).noquote() << "[POST_2_APP] held push dropped," << kMaxHeldPushes
                                             << "already waiting:" << dropped.form.url << "(and" << more
                                             << "more since the last notice)";
        }
        held_pushes.append({form, lifetime_s});
        // Restarting a running timer begins its 20 ms anew, but each new form also tries the held
        // ones first, so frequent arrivals do not starve them.
        held_timer->start();
        int more = 0;
        if (g_refusalLimiter.allow(&more))
            qCWarning(level_1).noquote() << "[POST_2_APP] push held back while a mask push is in flight:" << form.url
                                         << held_pushes.size() << "waiting (and" << more
                                         << "more since the last notice)";
        return false;
    }
    return sendDetail(form, lifetime_s);
}

// Recognises a mask by the "typename" property that sendDetail sets from the form's url. Other
// detail pushes do not block: several may overlap, and a mask may start beside them.
bool TM_ZRP_Publish::maskInFlight()
{
    prunePushes();
    for (const QPointer<Tcp_Push2APP>& p : live_pushes)
        if (p->property("typename").toString() == kMaskUrl)
            return true;
    return false;
}

void TM_ZRP_Publish::sendHeldPushes()
{
    // The mask test is repeated after each send because a held form may itself be a mask. From
    // report, mask, report the first two go out and the last waits until that mask push has ended.
    while (!held_pushes.isEmpty() && !maskInFlight()) {
        // The form leaves the list before it is sent, so one that cannot be delivered is not
        // queued again and cannot block those behind it.
        const HeldPush next = held_pushes.takeFirst();
        sendDetail(next.form, next.lifetime_s);
    }
    if (held_pushes.isEmpty())
        held_timer->stop();
}

// The target is looked up at the moment of sending, so a held form goes to whichever application
// is taken by then, not the one taken when it arrived.
bool TM_ZRP_Publish::sendDetail(const CTask_FormData& form, int lifetime_s)
{
    const ZRC_WorkInfos w = ZRC_WorkInformation_Manager::getInstance()->get_working_info();
    const QString taken = QString::fromStdString(w.taken_app_ip);
    if (taken.isEmpty()) {
        if (g_noAppLimiter.allow())
            qCInfo(level_1).noquote() << "[POST_2_APP] no application has taken the camera; not pushed:" << form.url;
        return false;
    }
    auto* push = newPush(lifetime_s);
    // Must be set before the push joins live_pushes, since maskInFlight reads it there.
    push->setProperty("typename", form.url);
    push->setProperty("uuid", form.uuid);
    // Both attempts use the same push, the second directly after the first. Only a started push is
    // listed, so a failed one never holds later forms back.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (push->startReactorAndPost(QHostAddress(taken), kPushPort, 1, form)) {
            live_pushes.append(push);
            return true;
        }
        qCInfo(level_1).noquote() << "[POST_2_APP]" << "ERROR NO CONNECTED AND TRY AGAIN:" << form.url
                                  << "try:" << attempt;
    }
    qCWarning(level_1).noquote() << "[POST_2_APP]" << "FAIL NO CONNECTED:" << form.url;
    push->deleteLater();
    return false;
}

// A snapshot gives way to detail pushes: if one is alive it is skipped, not queued. True means the
// round over the registered applications was made, even if some could not be reached or none was
// registered.
bool TM_ZRP_Publish::Post2App_Snapshot(const CTask_FormData& form)
{
    if (!onThread(this)) {
        QMetaObject::invokeMethod(this, "Post2App_Snapshot", Qt::QueuedConnection, Q_ARG(CTask_FormData, form));
        return false;
    }
    prunePushes();
    if (!live_pushes.isEmpty())
        return false;
    const ZRC_WorkInfos w = ZRC_WorkInformation_Manager::getInstance()->get_working_info();
    for (const auto& app : w.registered_apps) {
        // Left out of live_pushes on purpose of the rule above: snapshots hold back neither detail
        // forms nor each other.
        auto* push = newPush(10);
        push->setProperty("name", form.url);
        push->setProperty("uuid", form.uuid);
        if (!push->startReactorAndPost(QHostAddress(QString::fromStdString(app.first)), kPushPort, 1, form))
            qCInfo(level_1).noquote() << "[POST_2_APP]" << "ERROR NO CONNECTED" << "(/dide/initiative/post_lastshowlive)";
    }
    return true;
}

bool TM_ZRP_Publish::Api_post2subscriber(const CTask_FormData& form)
{
    if (!onThread(this)) {
        QMetaObject::invokeMethod(this, "Api_post2subscriber", Qt::QueuedConnection, Q_ARG(CTask_FormData, form));
        return false;
    }
    // Address and port come from the form, not from the subscriber table, and there is a single
    // attempt.
    auto* push = newPush(10);
    if (push->startReactorAndPost(QHostAddress(form.peer_address), form.peer_port, 1, form))
        return true;
    qCInfo(level_1).noquote() << "[POST_2_APP]" << "ERROR NO CONNECTED" << "(/dide/httpapi/subscriber_detectinfo)";
    return false;
}

// ---- heartbeat ----

std::shared_ptr<Udp_Push2APP_Simple> TM_ZRP_Publish::currentSocket() const
{
    // Returning a copy of the shared_ptr keeps the socket alive for the caller even if renewSocket
    // replaces it in the meantime.
    QMutexLocker lock(&socket_lock);
    return heartbeat_socket;
}

void TM_ZRP_Publish::renewSocket()
{
    // Created before the lock is taken, and declared before it too, so the lock is released first
    // and the old socket is let go outside it. No moveToThread is needed, because the heartbeat
    // tick calls this on the publisher's thread.
    std::shared_ptr<Udp_Push2APP_Simple> fresh(new Udp_Push2APP_Simple, deleteLaterDeleter);
    QMutexLocker lock(&socket_lock);
    heartbeat_socket.swap(fresh);
    // `fresh` now holds the old socket; it is deleted later on this thread.
}

QMap<QString, int> TM_ZRP_Publish::get_UdpHB_IsCnted() const
{
    const std::shared_ptr<Udp_Push2APP_Simple> s = currentSocket();
    return s ? s->getIsCnted() : QMap<QString, int>();
}

bool TM_ZRP_Publish::get_UdpHB_TimerAlived() const
{
    // The initial -1 means that no tick has run yet, which counts as not alive.
    const qint64 last = m_lastTickMono.load();
    return last >= 0 && MonotonicClock::nowMs() - last <= kTickAliveMs;
}

void TM_ZRP_Publish::runHeartbeatTickForTest()
{
    // Call from another thread only; on the publisher's own thread a blocking queued call
    // deadlocks.
    QMetaObject::invokeMethod(this, [this] { timer_push2app_heartbeat(); }, Qt::BlockingQueuedConnection);
}

// First expires registrations and copies out the targets, then sends to each address that is due.
// An address seen for the first time gets its heartbeat at once.
void TM_ZRP_Publish::timer_push2app_heartbeat()
{
    // Pacing uses the monotonic clock, so setting the system time neither stalls the heartbeat nor
    // causes a burst.
    const qint64 now = MonotonicClock::nowMs();
    m_lastTickMono = now;  // stamped first: an idle tick that ends early is alive too
    const qint64 wallNow = gettimeofday_ms();
    // Only what the tick uses leaves the lock: the addresses still
    // registered (in address order), the taken one and whether a group is
    // configured.
    QStringList targets;
    QString taken;
    bool noGroup = false;
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([&](ZRC_WorkInfos& work) {
        // This precedes the expiry loop, so if the taken application lapses in this tick, its
        // address is cleared on the next one.
        if (work.registered_apps.find(work.taken_app_ip) == work.registered_apps.end())
            work.taken_app_ip.clear();
        for (auto it = work.registered_apps.begin(); it != work.registered_apps.end();) {
            // Writers that predate the monotonic stamp leave it 0: age on the wall clock then.
            const AppRegiestInfo& app = it->second;
            const qint64 age = app.mono_ms > 0 ? now - app.mono_ms : wallNow - app.time_ms;
            if (age > kAppLapseMs) {
                it = work.registered_apps.erase(it);
            } else {
                targets << QString::fromStdString(it->first);
                ++it;
            }
        }
        taken = QString::fromStdString(work.taken_app_ip);
        noGroup = work.group_text == "();();();()";
    });
    // The old record survives this return. An address that registers again later is then long
    // overdue, is sent to at once and is paced from that moment.
    if (targets.isEmpty())
        return;
    // With the record emptied, each address counts as new once a group is configured.
    if (noGroup) {
        map_sendheartbeat.clear();
        return;
    }
    const QByteArray stash = get_p2ahb_stash_runstate();
    // Built afresh from the current targets, so addresses that are no longer registered fall out
    // when it replaces the old map.
    QMap<QString, qint64> record;
    for (const QString& address : qAsConst(targets)) {
        auto last = map_sendheartbeat.constFind(address);
        if (last == map_sendheartbeat.cend()) {
            qCInfo(level_1).noquote() << "[TM_APP][hb -> app] send heartbeat level 1 (1s) !";
            currentSocket()->sendData(stash, address, Udp_Push2APP_Simple::kHeartbeatPort);
            record.insert(address, now);
            continue;
        }
        const qint64 interval = (!taken.isEmpty() && address == taken) ? kHeartbeatTickMs : 1000;
        // For the taken application with a record of 1000, the heartbeat is due at 1100 and goes
        // out from 1095 on. A tick at 1130 records 1100, so the next is due at 1200; a tick at
        // 1250 is a whole interval late and records 1250, so missed heartbeats are not made up.
        const qint64 due = *last + interval;
        if (now < due - kDueToleranceMs) {
            record.insert(address, *last);
            continue;
        }
        // The record keeps the heartbeat's due time while the tick is less
        // than an interval late, so that a late tick does not push the
        // following ones back (and the next tick, back on time, then finds
        // the heartbeat due): ten a second to the taken application.
        const qint64 sentDue = now - due < interval ? due : now;
        // Lost: the socket lists the address with a state other than 1. Every
        // target here is registered (only this tick drops registrations).
        int state = 1;
        const bool lost = currentSocket()->linkState(address, true, &state) && state != 1;
        // Replaced before sending, so that this heartbeat already leaves through the new socket,
        // as do those to the remaining addresses of the tick.
        if (lost)
            renewSocket();
        currentSocket()->sendData(stash, address, Udp_Push2APP_Simple::kHeartbeatPort);
        record.insert(address, sentDue);
        if (lost) {
            qCInfo(level_1).noquote() << "[TM_APP][hb -> app] send heartbeat level 2 (100ms) !";
            // Overrides the record just made to retry sooner. At now = 10000 it stores 9500: an
            // application that is not taken is due at 10500 instead of 11000, and the taken one,
            // due at 9600, is sent to on the next tick.
            record.insert(address, now - 500);
        }
    }
    map_sendheartbeat = record;
}

// ---- subscribers ----

QString TM_ZRP_Publish::subscriberKey(const QString& ip, int port)
{
    // One ip with two ports makes two subscribers; the same pair again replaces the earlier entry.
    return ip + QLatin1Char('/') + QString::number(port);
}

QString TM_ZRP_Publish::settingsKey(const QString& ip, int port)
{
    // startwork finds the entries by the word "Subscriber" in the key, so the two must change
    // together.
    return QStringLiteral("VCamera_Work/") + QStringLiteral("Subscriber_%1_%2").arg(ip).arg(port);
}

bool TM_ZRP_Publish::validSubscriber(const QString& ip, qint64 port)
{
    // The ip and port become a settings key and a URL: a dotted IPv4
    // address and a real port only.
    QHostAddress a;
    // The port is tested as 64 bits, before any narrowing to int could turn a large number into a
    // valid one. Comparing the address with its own text form admits just one spelling, so a
    // subscriber cannot occupy two keys.
    return port >= 1 && port <= 65535 && a.setAddress(ip) && a.protocol() == QAbstractSocket::IPv4Protocol &&
           a.toString() == ip;
}

void TM_ZRP_Publish::writeSubscriberSetting(const SubscriberInfo& info)
{
    const QVariantMap value{{QStringLiteral("ip"), info.ip},
                            {QStringLiteral("port"), info.port},
                            {QStringLiteral("topics"), info.topics},
                            {QStringLiteral("lasttime"), info.lasttime}};
    WorkStashManager::getInstance()->setValue(settingsKey(info.ip, info.port), value);
}

// Checks nothing and does not write the settings file. A known subscriber's topics are replaced,
// not merged.
void TM_ZRP_Publish::add_subscriber_topic(SubscriberInfo info)
{
    QMutexLocker lock(&subscriber_lock);
    subscribers.insert(subscriberKey(info.ip, info.port), info);
}

// Returns a copy, so callers can walk it and write settings without holding the lock.
QMap<QString, SubscriberInfo> TM_ZRP_Publish::get_subscriber_topics() const
{
    QMutexLocker lock(&subscriber_lock);
    return subscribers;
}

void TM_ZRP_Publish::Api_regiest_subscriber(const QJsonObject& json)
{
    const QJsonValue list = json.value(QStringLiteral("subscriber"));
    if (!list.isArray())
        return;
    const bool mainCamera = ZRC_WorkInformation_Manager::getInstance()->IsMainCamera();
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QJsonValue ipValue = o.value(QStringLiteral("subscriber_ip"));
        const QJsonValue portValue = o.value(QStringLiteral("subscriber_port"));
        const QString ip = ipValue.isString() ? ipValue.toString() : QString();
        // JSON numbers are doubles. A port of 8080.5 becomes 8080 on the next line, and the
        // comparison back to double then refuses it; a port that is not a number becomes 0 and is
        // skipped without a log entry.
        const double portNumber = portValue.isDouble() ? portValue.toDouble() : 0;
        const qint64 port = qint64(portNumber);
        if (ip.isEmpty() || port == 0)
            continue;
        if (!validSubscriber(ip, port) || double(port) != portNumber) {
            qCWarning(level_1).noquote() << "[POST_2_APP] subscriber refused (needs an IPv4 address and a port 1..65535):"
                                         << ip << portNumber;
            continue;
        }
        QStringList topics;
        const QJsonValue types = o.value(QStringLiteral("type"));
        if (types.isArray()) {
            for (const QJsonValue& t : types.toArray()) {
                const QString topic = t.toString();
                // Unknown topics are ignored and repeated ones are kept once.
                if (t.isString() && !topic.isEmpty() && kTopics.contains(topic) && !topics.contains(topic))
                    topics << topic;
            }
        }
        // Only the main camera offers "result_reports"; elsewhere a subscriber asking for nothing
        // else is not registered.
        if (!mainCamera)
            topics.removeAll(QStringLiteral("result_reports"));
        // An entry without usable topics leaves an existing registration as it is; it neither
        // renews nor removes it.
        if (topics.isEmpty())
            continue;
        SubscriberInfo info{ip, int(port), topics, gettimeofday_ms()};
        add_subscriber_topic(info);
    }
    // Writes the whole table, not just the new entries.
    for (const SubscriberInfo& info : get_subscriber_topics())
        writeSubscriberSetting(info);
}

void TM_ZRP_Publish::timer_chkregister_subscriber()
{
    const qint64 now = gettimeofday_ms();
    QList<SubscriberInfo> expired;
    QList<SubscriberInfo> kept;
    {
        QMutexLocker lock(&subscriber_lock);
        for (auto it = subscribers.begin(); it != subscribers.end();) {
            // The check runs once a minute and the limit is ten minutes, so a silent subscriber
            // disappears ten to eleven minutes after its last registration.
            if (now - it->lasttime > kSubscriberMaxAgeMs) {
                expired << *it;
                it = subscribers.erase(it);
            } else {
                kept << *it;
                ++it;
            }
        }
    }
    // Settings are written after the lock is released, so file access does not hold up threads
    // that need the table.
    WorkStashManager* stash = WorkStashManager::getInstance();
    for (const SubscriberInfo& info : expired) {
        qCInfo(level_1).noquote() << "[POST_2_APP] subscriber expired:" << info.ip << info.port;
        stash->remove(settingsKey(info.ip, info.port));
    }
    // This also brings entries added through add_subscriber_topic alone into the file.
    for (const SubscriberInfo& info : kept)
        writeSubscriberSetting(info);
}

void TM_ZRP_Publish::addPublishOnce(const QNetworkRequest& request, const QByteArray& body)
{
    QMutexLocker lock(&queue_lock);
    // When full, the new post is refused and the waiting ones stay, the reverse of held_pushes.
    // The post being sent has already left the queue and does not count.
    if (request_queue.size() < kMaxWaitingPosts) {
        request_queue.append({request, body});
    } else {
        int held = 0;
        if (g_queueLimiter.allow(&held)) {
            qCWarning(level_1).noquote() << "[POST_2_APP] subscriber post dropped, 10 already waiting:"
                                         << request.url().toString() << "held back" << held;
        }
    }
    queue_wakeup.wakeOne();
}

void TM_ZRP_Publish::do_publish_thread()
{
    // Created inside the loop's function because a network manager must be used on the thread it
    // lives on.
    QNetworkAccessManager network;
    while (publish_running) {
        sRequestContent next;
        {
            QMutexLocker lock(&queue_lock);
            // The stop is read again under the lock its wake-up is sent
            // under: read only before it, a stop between the two readings
            // woke nobody, and the loop waited for good.
            if (request_queue.isEmpty() && publish_running)
                queue_wakeup.wait(&queue_lock);
            // Empty after waking means a stop or a spurious wake-up; going back to the top reads
            // the running flag again.
            if (request_queue.isEmpty())
                continue;
            next = request_queue.takeFirst();
        }
        QNetworkRequest request = next.request;
        request.setTransferTimeout(10000);
        QNetworkReply* reply = network.post(request, next.body);
        // The reply deletes itself whenever it finishes, which may be during the wait for a later
        // post.
        connect(reply, &QNetworkReply::finished, reply, [reply] {
            if (reply->error() != QNetworkReply::NoError)
                qDebug() << "上传失败:" << reply->errorString();
            reply->deleteLater();
        }, Qt::DirectConnection);
        // This thread has no standing event loop, so the network makes progress only while this
        // one runs.
        QEventLoop loop;
        QTimer tick;
        int counter = 10;
        // The reply may be deleted inside the loop; the QPointer then turns null, which the tick
        // counts as finished.
        QPointer<QNetworkReply> watched(reply);
        connect(&tick, &QTimer::timeout, &loop, [&] {
            // The old value is tested: ticks 1 to 11 see 10 down to 0 and tick 12 sees -1, so the
            // watch ends after about 1.2 s. That is shorter than the 10 s transfer timeout; a
            // slower reply stays open while the next post is taken.
            if (counter-- < 0) {
                loop.exit(-1);
                return;
            }
            if (!watched || watched->isFinished())
                loop.exit(0);
        });
        tick.start(100);
        const int rc = loop.exec();
        qDebug() << QStringLiteral("<%1>:").arg(QLatin1String(Q_FUNC_INFO)) << "loop.exec();" << rc;
    }
    // Replies still open end with the manager here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
