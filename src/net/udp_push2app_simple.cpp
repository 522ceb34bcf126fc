/*
 * Exchanges heartbeats with the applications over one UDP socket and turns their answers into
 * registrations, link states and a clock setting. sendData stamps the address and writes the
 * datagram; readyRead drains the socket into onDataReceived, which passes the JSON "result" to
 * takeAnswer and then stamps the answer. takeAnswer goes on to applyClockRule only while
 * clock_synced is false. The link states compare the two stamp maps, guarded by time_lock, with
 * the registered applications. The probe and the time of the last clock attempt are process-wide,
 * so whoever calls the static takeAnswer shares them.
 */
#include "net/udp_push2app_simple.h"

#include "foundation/publictools.h"
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "net/netlog.h"
#include "platform/system/commandrunner.h"
#include "platform/system/monotonicclock.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QStringList>

#include <atomic>

using platform::MonotonicClock;

namespace {

QMutex g_probeLock;
Udp_Push2APP_Simple::WorkingUnitProbe g_probe;

constexpr qint64 kClockRetryMs = 60000;
constexpr qint64 kLatestAppTime = 4102444800;  // 2100-01-01 00:00:00 UTC
std::atomic<qint64> g_lastClockAttempt{-1};    // monotonic ms, -1 none yet
NetLogLimiter g_clockLimiter(10000);

// `known` tells a probe that answers -1 (no unit works) from no probe at all, which also gives -1.
// The probe runs under g_probeLock, so it is not replaced in mid-call; it must not call
// setWorkingUnitProbe itself, since the mutex is not recursive.
int workingUnit(bool* known)
{
    QMutexLocker lock(&g_probeLock);
    *known = bool(g_probe);
    return g_probe ? g_probe() : -1;
}

}  // namespace

Udp_Push2APP_Simple::Udp_Push2APP_Simple(QObject* parent) : QUdpSocket(parent)
{
    connect(this, &QUdpSocket::readyRead, this, &Udp_Push2APP_Simple::onReadyRead);
}

void Udp_Push2APP_Simple::setWorkingUnitProbe(WorkingUnitProbe probe)
{
    QMutexLocker lock(&g_probeLock);
    g_probe = std::move(probe);
}

qint64 Udp_Push2APP_Simple::earliestAppTime()
{
    // __DATE__ is "Mmm dd yyyy" with a blank-padded day.
    const QString text = QString::fromLatin1(__DATE__).simplified();
    // A day below 10 arrives as "Jan  5 2024"; simplified() has made that one blank, which "d"
    // accepts. The C locale reads the English month name whatever the system language. That day
    // gives 1704412800, its midnight in UTC; a text that does not parse gives 0, which lowers the
    // bound to the epoch.
    const QDate d = QLocale::c().toDate(text, QStringLiteral("MMM d yyyy"));
    return d.isValid() ? QDateTime(d, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() : 0;
}

QByteArray Udp_Push2APP_Simple::heartbeatDatagram(const QByteArray& body)
{
    // Content-Length counts the bytes of `body`, which is appended unchanged. The device id is
    // filled in last, so a percent sign with a digit in it cannot be taken for a later place
    // marker.
    const QString head = QStringLiteral("POST /dide/initiative/runstate HTTP/1.1\r\n"
                                        "User-Agent: vc_heartbeat#%1\r\n"
                                        "Content-Type: application/json\r\n"
                                        "Content-Length: %2\r\n"
                                        "Device-ID: %3\r\n"
                                        "\r\n")
                             .arg(gettimeofday2str("yyyyMMdd_hhmmss_zzz"))
                             .arg(body.size())
                             .arg(ZRC_WorkInformation_Manager::getInstance()->get_deviceid());
    return head.toUtf8() + body;
}

qint64 Udp_Push2APP_Simple::sendData(const QByteArray& body, QString address, quint16 port)
{
    {
        // Stamped before the body is looked at, so an empty body also lists the address and moves
        // its last send. The key must be spelled as onDataReceived spells the sender (no "::ffff:"
        // prefix), or the answer never meets its send.
        QMutexLocker lock(&time_lock);
        sent_times.insert(address, double(MonotonicClock::nowMs()));
    }
    if (body.isEmpty())
        return 0;
    return writeDatagram(heartbeatDatagram(body), QHostAddress(address), port);
}

void Udp_Push2APP_Simple::onReadyRead()
{
    // Reads until nothing is pending: one readyRead may stand for several datagrams, and Qt does
    // not signal again while one is left unread.
    while (hasPendingDatagrams()) {
        const QNetworkDatagram d = receiveDatagram();
        onDataReceived(d.data(), d.senderAddress(), quint16(d.senderPort()));
    }
}

void Udp_Push2APP_Simple::onDataReceived(const QByteArray& data, const QHostAddress& sender, quint16)
{
    // Text after a zero byte is ignored. The body is the last piece behind a blank line; a head
    // alone gives one piece, hence an empty body, which fails to parse and ends here without a
    // registration or a stamp.
    const int zero = data.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? data : data.left(zero));
    const QStringList pieces = text.split(QStringLiteral("\r\n\r\n"), Qt::SkipEmptyParts);
    const QByteArray body = pieces.size() > 1 ? pieces.last().toUtf8() : QByteArray();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        return;
    const QString address = sender.toString().remove(QStringLiteral("::ffff:"));
    const QJsonValue result = doc.object().value(QStringLiteral("result"));
    if (!result.isObject())
        return;
    takeAnswer(result.toObject(), address);
    // Stamped after takeAnswer, so an address with an answer time has been registered by then.
    QMutexLocker lock(&time_lock);
    reply_times.insert(address, double(MonotonicClock::nowMs()));
}

void Udp_Push2APP_Simple::takeAnswer(const QJsonObject& r, const QString& address)
{
    const bool doTaken = r.value(QStringLiteral("dotaken")).toBool();
    const QString version = r.value(QStringLiteral("app_version")).toString();
    const std::string key = address.toStdString();
    const qint64 wall = gettimeofday_ms();
    const qint64 mono = MonotonicClock::nowMs();
    bool clockSynced = false;
    // One atomic change: a stale copy written back would lose what another
    // writer (the device-list route) registered meanwhile.
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([&](ZRC_WorkInfos& w) {
        // The first taker keeps the camera: "dotaken" from another address changes nothing while
        // taken_app_ip is set. Registration below happens either way and creates the entry for a
        // new address.
        if (w.taken_app_ip.empty() && doTaken)
            w.taken_app_ip = key;
        AppRegiestInfo& app = w.registered_apps[key];
        app.time_ms = wall;
        app.mono_ms = mono;
        app.version = version;
        clockSynced = w.clock_synced;
    });
    // Runs after the change is complete, because the clock rule starts external commands and
    // updates the working info itself.
    if (!clockSynced)
        applyClockRule(r.value(QStringLiteral("app_time")));
}

// Sets the system clock from one answer if no unit works, the last attempt is old enough and the
// time is plausible. The cheap checks come first, as this is reached with every answer until
// clock_synced is set.
void Udp_Push2APP_Simple::applyClockRule(const QJsonValue& appTime)
{
    bool known = false;
    if (workingUnit(&known) != -1 || !known)
        return;
    // With an attempt at 100000 ms, an answer at 130000 ms is turned away (30000 is below 60000)
    // and one at 160000 ms may try again. Monotonic time keeps the step of the wall clock out of
    // this count.
    const qint64 last = g_lastClockAttempt.load();
    if (last >= 0 && MonotonicClock::nowMs() - last < kClockRetryMs)
        return;
    const double t = appTime.isDouble() ? appTime.toDouble() : -1.0;
    const qint64 secs = qint64(t);
    if (!appTime.isDouble() || secs < earliestAppTime() || secs >= kLatestAppTime) {
        if (g_clockLimiter.allow()) {
            qCWarning(level_1).noquote() << "[MAIN][system time] app_time missing or out of range, clock left alone:"
                                         << QJsonDocument(QJsonObject{{"app_time", appTime}}).toJson(
                                                QJsonDocument::Compact);
        }
        return;
    }
    // Logged only when the clock is really set: an answer without a usable
    // time comes ten times a second and has its own limited warning.
    qCInfo(level_1).noquote() << "[MAIN][system time] update system time by '/dide/initiative/runstate response'";
    // Noted before the commands run, so a failed attempt also starts the waiting time. An answer
    // refused for its app_time does not get here and delays nothing.
    g_lastClockAttempt = MonotonicClock::nowMs();
    const QString when = QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    auto& runner = platform::CommandRunner::instance();
    const platform::CommandResult date =
        runner.run(QStringLiteral("date"), {QStringLiteral("-s"), when}, platform::CommandRunner::Effect::Change, 1000);
    if (!date.succeeded()) {
        qCWarning(level_1).noquote() << "[MAIN][system time] \"date -s" << when << "\" failed, exit code"
                                     << date.exitCode << "- tried again in a minute at the earliest";
        return;
    }
    const platform::CommandResult hw = runner.run(QStringLiteral("hwclock"), {QStringLiteral("--systohc")},
                                                  platform::CommandRunner::Effect::Change, 1000);
    if (!hw.succeeded())
        qCWarning(level_1).noquote() << "[MAIN][system time] hwclock --systohc failed, exit code" << hw.exitCode;
    // Reached even if hwclock failed, since the system clock itself is set by then. RecordTime is
    // read after the step and so holds seconds of the new clock.
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([](ZRC_WorkInfos& w) { w.clock_synced = true; });
    WorkStashManager::getInstance()->setValue(QStringLiteral("VCamera_Work/RecordTime"), gettimeofday_ms() / 1000);
}

namespace {

// The answer's age is taken against the last send, not against now: sent 10000 with reply 8000
// gives 1, with reply 7900 gives -1. A reply later than the send makes the difference negative,
// which is 1 too.
int stateOf(double sent, const double* reply, bool registered)
{
    if (!registered || !reply)
        return 0;
    return sent - *reply > 2000.0 ? -1 : 1;
}

}  // namespace

// `state` is left untouched when the result is false. The lock is held through stateOf, which
// reads the reply through a pointer into the map.
bool Udp_Push2APP_Simple::linkState(const QString& address, bool registered, int* state) const
{
    QMutexLocker lock(&time_lock);
    const auto sent = sent_times.constFind(address);
    if (sent == sent_times.cend())
        return false;
    const auto reply = reply_times.constFind(address);
    *state = stateOf(*sent, reply == reply_times.cend() ? nullptr : &*reply, registered);
    return true;
}

QMap<QString, int> Udp_Push2APP_Simple::getIsCnted() const
{
    QMap<QString, double> sent;
    QMap<QString, double> replies;
    {
        // The copies let the lock go before linkStates asks the manager, so time_lock is not held
        // during that call.
        QMutexLocker lock(&time_lock);
        sent = sent_times;
        replies = reply_times;
    }
    return linkStates(sent, replies);
}

QMap<QString, int> Udp_Push2APP_Simple::linkStates(const QMap<QString, double>& sent,
                                                   const QMap<QString, double>& replies)
{
    const ZRC_WorkInfos w = ZRC_WorkInformation_Manager::getInstance()->get_working_info();
    QMap<QString, int> states;
    // Goes by the sent addresses: one that answered but was never sent to is not listed. All
    // entries are judged against the same copy of the working info.
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        const bool registered = w.registered_apps.find(it.key().toStdString()) != w.registered_apps.end();
        const auto reply = replies.constFind(it.key());
        states.insert(it.key(), stateOf(it.value(), reply == replies.cend() ? nullptr : &*reply, registered));
    }
    return states;
}
