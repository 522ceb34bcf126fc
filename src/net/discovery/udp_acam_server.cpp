/*
 * Answers discovery commands on the device and applies the settings they carry. UDP_Core delivers
 * each datagram to AnalysisRecvMessage, which parses it with the key check on and dispatches by
 * code to onDiscover, onForceIp or onAction. These check the request, run system commands where
 * needed and broadcast an acknowledgement through acknowledge. The cards and the service id come
 * from UDP_Core; a forced address re-reads its card there, so later answers use the new values. A
 * reboot request is only signalled to the owner.
 */
#include "net/discovery/udp_acam_server.h"

#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "net/udp_push2app_simple.h"
#include "platform/system/commandrunner.h"

#include <QDateTime>

#include <arpa/inet.h>

namespace {

constexpr qint64 kLatestTimeMs = 4102444800000LL;  // 2100-01-01 00:00:00 UTC

platform::CommandResult change(const QString& program, const QStringList& args)
{
    return platform::CommandRunner::instance().run(program, args, platform::CommandRunner::Effect::Change, 5000);
}

}  // namespace

UDP_ACam_Server::UDP_ACam_Server(QObject* parent, int port) : UDP_Core(parent)
{
    // Carried as designed: a port that cannot be bound leaves the server deaf, logged by addListen.
    (void)addListen("255.255.255.255", port);
}

QString UDP_ACam_Server::AnalysisRecvMessage(sockaddr_in saclient, const QByteArray& recvbuf)
{
    // With the key check on, acknowledgements of other devices, whose first byte is zero, end as
    // ForeignKey and are dropped.
    const GvcpDatagram d = parseGvcp(recvbuf, true);
    if (d.kind == GvcpDatagram::Short)
        return QStringLiteral("no success");
    if (d.kind == GvcpDatagram::ForeignKey)
        return QStringLiteral("success");
    const QString requester = QString::fromStdString(nint2string(saclient.sin_addr.s_addr));
    switch (d.code) {
    case gvcp::kCmdDiscover:
        onDiscover(requester);
        break;
    case gvcp::kCmdForceIp:
        onForceIp(requester, d);
        break;
    case gvcp::kCmdAction:
        onAction(d);
        break;
    // Unknown codes get no acknowledgement, though the result is still "success".
    default:
        break;
    }
    return QStringLiteral("success");
}

void UDP_ACam_Server::acknowledge(const std::string& ack, const QString& fromAddress, int waitMs)
{
    Udpsend_Cond cond;
    cond.dst_ip = "255.255.255.255";
    cond.dst_port = gvcp::kAckPort;
    cond.bind_ip = fromAddress.toStdString();
    // Zero sends at once and returns. A positive wait holds the caller until it runs out, so
    // onDiscover spends about 100 ms on each card.
    cond.wait_ms = waitMs;
    cond.resend_ms = 0;
    std::string reply;
    // No answer to an acknowledgement is expected: the outcome is always "no answer".
    (void)send_core(cond, ack, reply);
}

void UDP_ACam_Server::onDiscover(const QString& requester)
{
    const QByteArray id = m_serviceId.toLatin1();
    const QByteArray req = requester.toLatin1();
    // One acknowledgement per card, all with the same service id, each sent from the address it
    // describes.
    for (const DeviceNetInfo_Detail& card : m_cards) {
        const std::string ack =
            gvcp_ack_discover(id.constData(), req.constData(), card.ip.toLatin1().constData(),
                              card.netmask.toLatin1().constData(), card.gateway.toLatin1().constData(),
                              card.mac.toLatin1().constData());
        acknowledge(ack, card.ip, 100);
        qInfo().noquote() << "ArmServ-Send(gvcp_ack_discover) callback from:" << m_serviceId << card.ip << "to"
                          << requester;
    }
}

void UDP_ACam_Server::onForceIp(const QString& requester, const GvcpDatagram& d)
{
    const GvcpForceIp f = gvcpForceIpOf(gvcpRecord(d, gvcp::kForceIpPayload));
    const QString ip = QString::fromStdString(nint2string(f.address));
    const QString mask = QString::fromStdString(nint2string(f.mask));
    const QString gateway = QString::fromStdString(nint2string(f.gateway));
    qInfo().noquote() << "ArmServ-Recv(gvcp_forceip_req):" << f.targetId << ip << mask << gateway;
    // Every device in the broadcast range hears the command, so only the one whose id matches
    // acts; others just log it. m_cards is ordered by MAC, so the first card is the one with the
    // lowest MAC text, not necessarily the one the command came in on.
    if (f.targetId == m_serviceId && !m_cards.isEmpty()) {
        const QString refusal = forceIpRefusal(f.address, f.mask, f.gateway);
        if (!refusal.isEmpty()) {
            qCWarning(level_1).noquote() << "[DISCOVERY] force-IP refused:" << refusal << ip << mask << gateway
                                         << "from" << requester;
        } else {
            // A copy, not a reference: rereadCard removes this entry from m_cards, and the name
            // and MAC are needed until then.
            const DeviceNetInfo_Detail card = m_cards.first();
            // Old addresses and routes go first. The default route comes last because its gateway
            // can be reached only once the card has an address in that network.
            change(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"), card.ifname});
            change(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("flush"), QStringLiteral("table"),
                                          QStringLiteral("main")});
            change(QStringLiteral("ifconfig"), {card.ifname, ip, QStringLiteral("netmask"), mask});
            change(QStringLiteral("route"), {QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("gw"), gateway});
            // The results of the commands above are not looked at. The acknowledgement is built
            // from the re-read card, so it reports what the system now has rather than what was
            // asked for. If the read fails, the previous entry stays and is reported.
            rereadCard(card.ifname, card.mac);
            const DeviceNetInfo_Detail now = m_cards.first();
            const std::string ack = gvcp_ack_forceip(
                m_serviceId.toLatin1().constData(), requester.toLatin1().constData(), now.ip.toLatin1().constData(),
                now.netmask.toLatin1().constData(), now.gateway.toLatin1().constData(), now.mac.toLatin1().constData());
            // Sent from the card's current address, since the old one may no longer exist to bind
            // to.
            acknowledge(ack, now.ip, 0);
            qInfo().noquote() << "ArmServ-Send(gvcp_forceip_req) response new info:" << m_serviceId << now.ip;
        }
    }
    qInfo().noquote() << "---------------------------------";
}

bool UDP_ACam_Server::setClock(qint64 ms)
{
    // Multiplied by 1000 to compare with the milliseconds of the request.
    const qint64 earliest = Udp_Push2APP_Simple::earliestAppTime() * 1000;
    // The lower bound is included and the upper one is not. A request that left out its time
    // arrives as 0 through the zero-padded record and is refused here.
    if (ms < earliest || ms >= kLatestTimeMs) {
        qCWarning(level_1).noquote() << "[DISCOVERY] update-time refused: time" << ms
                                     << "ms lies outside the build day to 2100";
        return false;
    }
    // "date -s" reads its text as local time, so the zone file is put in place before it runs.
    change(QStringLiteral("cp"), {QStringLiteral("/usr/share/zoneinfo/Asia/Shanghai"), QStringLiteral("/etc/localtime")});
    // Gives a text such as "20240305 14:07:09", which drops the milliseconds. It is passed as one
    // argument, so the space in it needs no quoting.
    const QString when = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd hh:mm:ss"));
    const platform::CommandResult date = change(QStringLiteral("date"), {QStringLiteral("-s"), when});
    // Returning here keeps the hardware clock from being written from a system clock that was not
    // set.
    if (!date.succeeded()) {
        qCWarning(level_1).noquote() << "[DISCOVERY] \"date -s" << when << "\" failed, exit code" << date.exitCode;
        return false;
    }
    // Copies the system time to the hardware clock so that it outlasts a restart.
    change(QStringLiteral("hwclock"), {QStringLiteral("--systohc")});
    return true;
}

void UDP_ACam_Server::onAction(const GvcpDatagram& d)
{
    // A payload that is too short is filled with zeros; action 0 matches neither branch and is
    // ignored.
    const GvcpAction a = gvcpActionOf(gvcpRecord(d, gvcp::kActionPayload));
    const QString first = m_cards.isEmpty() ? QString() : m_cards.first().ip;
    if (a.action == gvcp::kActionUpdateTime) {
        // A refused or failed setting sends neither the signal nor an acknowledgement, so the
        // client learns of it only by silence.
        if (!setClock(a.timeMs))
            return;
        emit sig_updatetime();
        // The acknowledgement carries the clock as read after the change, not the requested value.
        if (!first.isEmpty())
            acknowledge(gvcp_ack_updatetime(gettimeofday_ms()), first, 0);
    } else if (a.action == gvcp::kActionRebootDaemon) {
        // Emitted before the acknowledgement, so a directly connected slot runs to its end before
        // the answer goes out.
        emit sig_rebootdaemon();
        if (!first.isEmpty())
            acknowledge(gvcp_ack_rebootdaemon(gettimeofday_ms()), first, 0);
    }
}
