/*
 * Serves a small HTTP interface that reports whether the main program is alive and reboots or
 * factory-resets the camera. The server runs on the object's own thread, where each finished
 * request goes through the handler to answer(). Reboot and reset are only signalled there; the
 * work happens later on the thread that owns the object, first schedule(), then act() after a
 * delay. The server pointer and the running flag are shared between both threads under one lock,
 * so that destruction can stop a server at any stage of its start.
 */
#include "daemon/business.h"

#include "httpserver/httpserver.h"
#include "platform/system/commandrunner.h"
#include "platform/system/dataroot.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace {

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The routes: each path, matched exactly, and what it does.
enum class Route { Liveness, Reboot, Reset };
struct RouteEntry {
    const char* path;
    Route route;
};
// Both answer() and routePaths() read this table, so a new row shows up in both; it also needs a
// case in the switch of answer().
const RouteEntry kRoutes[] = {
    {"/dide/daemon/main_runstate", Route::Liveness},
    {"/dide/daemon/reboot", Route::Reboot},
    {"/dide/daemon/reset", Route::Reset},
};

// Called on the server's thread. It ignores the request body and gives its reply only once the
// request is complete, so a body sent along changes nothing.
class DaemonHandler : public httpserver::RequestHandler {
public:
    explicit DaemonHandler(business* owner) : m_owner(owner) {}
    std::optional<httpserver::Reply> onHead(httpserver::Exchange&) override { return std::nullopt; }
    void onBody(httpserver::Exchange&, const char*, size_t) override {}
    std::optional<httpserver::Reply> onComplete(httpserver::Exchange& ex) override
    {
        const QByteArray path = ex.path();
        qDebug().noquote() << "[MG_RECV]:" << "*********************************" << QString::fromLatin1(path)
                           << "body length:" << ex.bodyBytes;
        int status = 200;
        const QByteArray body = m_owner->answer(path, &status);
        return httpserver::plainReply(status, QByteArray(), body);
    }

private:
    business* m_owner;
};

// Removes one entry; a link or file is unlinked, a folder emptied first
// without following any link inside it.
bool removeEntry(const QString& path, QStringList* failed)
{
    const QFileInfo info(path);
    // The link test has to come first: isDir() follows links, so a link to a folder would
    // otherwise be emptied at its target.
    if (info.isSymLink() || !info.isDir()) {
        if (!QFile::remove(path) && QFileInfo(path).exists()) {
            failed->append(path);
            return false;
        }
        return true;
    }
    QDir dir(path);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    bool ok = true;
    // The call stands before "&& ok" so that one failure doesn't skip the remaining entries. One
    // file f that can't be removed in a/b adds f, then b, then a to the list, since neither folder
    // can go while it holds something.
    for (const QString& n : names)
        ok = removeEntry(dir.filePath(n), failed) && ok;
    if (!QDir().rmdir(path)) {
        failed->append(path);
        return false;
    }
    return ok;
}

bool exists(const QString& path)
{
    // exists() looks at a link's target, so the second test is what finds a link whose target is
    // gone.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

business::business(Options options, QObject* parent)
    : QThread(parent), m_options(std::move(options)), m_tracker(m_options.liveness)
{
    qDebug() << "business start.";
    // Fixed at construction, so a later change of the process's current folder doesn't move where
    // a reset deletes.
    if (m_options.workDir.isEmpty())
        m_options.workDir = QDir::currentPath();
    qDebug() << "business start finish.";
    // The signals are emitted on the server's thread while this object belongs to its creator's,
    // so Qt queues them. That thread needs a running event loop for these and for the timer.
    connect(this, &business::sig_reboot, this, [this] { schedule(false); });
    connect(this, &business::sig_reset, this, [this] { schedule(true); });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_tracker.tick(); });
    m_tick.start();
}

business::~business()
{
    {
        QMutexLocker lock(&m_serverLock);
        m_running = false;
        if (m_server)
            m_server->requestStop();
    }
    quit();
    // run() uses this object's members, so they may not be destroyed before it has returned.
    wait();
}

void business::run()
{
    DaemonHandler handler(this);
    httpserver::HttpServer server(&handler);
    if (!server.listen(m_options.host, m_options.port)) {
        qWarning().noquote() << "[DAEMON] HTTP cannot listen on port" << m_options.port << ":" << server.error()
                             << "- liveness, reboot and reset are not served";
        // Only the HTTP side ends here; the timer in the owning thread is not affected.
        m_listenFailed = true;
        return;
    }
    m_port = server.boundPort();
    qInfo().noquote() << QStringLiteral("[DAEMON] listening on http://%1:%2 (liveness, reboot, reset)")
                             .arg(m_options.host.toString())
                             .arg(m_port.load());
    bool serve = false;
    {
        // With the stop under the same lock: either the stop sees the
        // server, or this sees the stop.
        QMutexLocker lock(&m_serverLock);
        m_server = &server;
        serve = m_running;
    }
    if (serve)
        server.serve();
    // The pointer is cleared under the lock while the local server still exists, so the destructor
    // never calls a server that is gone.
    QMutexLocker lock(&m_serverLock);
    m_server = nullptr;
}

QByteArray business::answer(const QByteArray& path, int* status)
{
    *status = 200;
    QJsonObject o{{"code", 0}, {"msg", "OK"}};
    const RouteEntry* entry = nullptr;
    for (const RouteEntry& r : kRoutes) {
        if (path == r.path)
            entry = &r;
    }
    if (!entry) {
        *status = 404;
        return compact(QJsonObject{{"code", 404}, {"msg", "Not Found"}});
    }
    switch (entry->route) {
    case Route::Liveness: {
        // The tracker's code goes into the JSON body only; the HTTP status stays 200 even when it
        // is not 0. The result field is added only for code 0.
        const LivenessTracker::State s = m_tracker.state();
        o.insert(QStringLiteral("code"), s.code);
        o.insert(QStringLiteral("msg"), s.msg);
        if (s.code == 0)
            o.insert(QStringLiteral("result"), s.result);
        break;
    }
    case Route::Reboot:
        // The OK says that the request was received, not that it was carried out: schedule() may
        // still ignore it.
        emit sig_reboot();
        break;
    case Route::Reset:
        emit sig_reset();
        break;
    }
    return compact(o);
}

QStringList business::routePaths()
{
    QStringList paths;
    for (const RouteEntry& r : kRoutes)
        paths << QString::fromLatin1(r.path);
    return paths;
}

// Runs on the owning thread for both signals, so the pending flag needs no lock. The first request
// wins: a reset that arrives while a reboot is pending is dropped, not merged.
void business::schedule(bool reset)
{
    if (m_actionPending) {
        qWarning().noquote() << "[DAEMON]" << (reset ? "reset" : "reboot") << "requested while one is pending: ignored";
        return;
    }
    m_actionPending = true;
    QTimer::singleShot(m_options.actionDelayMs, this, [this, reset] { act(reset); });
}

void business::act(bool reset)
{
    auto& runner = platform::CommandRunner::instance();
    const auto change = platform::CommandRunner::Effect::Change;
    qWarning().noquote() << "[DAEMON]" << (reset ? "factory reset" : "reboot") << "now";
    // The programs are killed before anything is deleted, so they can't go on writing to files
    // that a reset removes.
    runner.run(QStringLiteral("killall"), {QStringLiteral("-9"), QStringLiteral("Orvale"), QStringLiteral("Brevik")},
               change, 5000);
    if (reset) {
        const QStringList failed =
            removeCameraData(m_options.workDir, platform::DataRoot::path(QStringLiteral("/userdata/alarmimage/")));
        if (!failed.isEmpty())
            qWarning().noquote() << "[DAEMON] reset left" << failed.size() << "entries behind";
    }
    // Flushes the deletions and other pending writes to disk before the machine goes down.
    runner.run(QStringLiteral("sync"), {}, change, 30000);
    runner.run(QStringLiteral("reboot"), {}, change, 5000);
    m_actionPending = false;
}

// Returns the paths that could not be removed. Entries that don't exist are passed over, so an
// empty list can also mean there was nothing to delete, and a repeated call does no harm.
QStringList business::removeCameraData(const QString& workDir, const QString& alarmImages)
{
    QStringList failed;
    QDir work(workDir);
    QStringList names = {QStringLiteral("RECORDNULL.db"), QStringLiteral("RECORD.db"),
                         QStringLiteral("ResStatistics.db"), QStringLiteral("PARAM.db"),
                         QStringLiteral("alarmimage"), QStringLiteral("originalimage"),
                         QStringLiteral("taught.json")};
    // These names aren't fixed, so they are looked up by pattern, files and folders alike: cammer0
    // would match.
    names += work.entryList({QStringLiteral("cammer*")},
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& n : names) {
        const QString path = work.filePath(n);
        if (exists(path))
            removeEntry(path, &failed);
    }
    // The camera's record that it was taught, kept outside the working
    // files: a reset camera starts as a first start. The records that
    // waited for RECORD.db go with it: a new record starts empty.
    for (const char* outside : {"/userdata/taught.json", "/userdata/record-waiting", "/run/orvale/record-waiting"}) {
        const QString path = platform::DataRoot::path(QLatin1String(outside));
        if (exists(path))
            removeEntry(path, &failed);
    }
    QDir alarms(alarmImages);
    // Only the contents go and the folder itself stays. If a link stands in its place nothing is
    // deleted, so the reset doesn't reach into the link's target.
    if (QFileInfo(alarmImages).isDir() && !QFileInfo(alarmImages).isSymLink()) {
        for (const QString& n : alarms.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            removeEntry(alarms.filePath(n), &failed);
    }
    // Each path is logged here, while act() reports only how many there were.
    for (const QString& f : failed)
        qWarning().noquote() << "[DAEMON] reset could not remove" << f;
    return failed;
}
