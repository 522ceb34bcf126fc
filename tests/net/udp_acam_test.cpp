// The discovery server and client across a veth between two private
// networks: discovery, force-IP (commands recorded, never run), the checks
// on unauthenticated settings, the clock and reboot actions.
#include "net/discovery/udp_acam_client.h"
#include "net/discovery/udp_acam_server.h"
#include "platform/system/commandrunner.h"
#include "support/logcapture.h"
#include "support/recordedcommands.h"
#include "vethbench.h"

#include <QDateTime>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <arpa/inet.h>

using platform::CommandRunner;

namespace {

using testsupport::recordedCommandLines;

// The server belongs to the side the test body runs on, and the client lives behind bench.there(),
// so every call on the client has to go through it. Side A takes the address given here, while B
// sends from 192.168.1.10.
struct Rig {
    nettest::VethBench bench;
    // Owned directly, while the client is a raw pointer: a smart pointer would delete the client
    // outside bench.there(), on the wrong side of the veth.
    std::unique_ptr<UDP_ACam_Server> server;
    UDP_ACam_Client* client = nullptr;

    // If the bench could not be built, neither end is created. The client stays null, ok() turns
    // false and NEED_RIG skips the test.
    explicit Rig(const QString& addressA = QStringLiteral("192.168.2.20/24")) : bench(addressA)
    {
        if (!bench.ok())
            return;
        server = std::make_unique<UDP_ACam_Server>();
        bench.there([this] { client = new UDP_ACam_Client(nullptr, false); });
    }
    // This body runs before the members are destroyed, so the bench is still there to delete the
    // client on its own side. The server then goes before the bench, because it is declared after
    // it.
    ~Rig()
    {
        if (client)
            bench.there([this] { delete client; });
    }
    bool ok() const { return bench.ok() && server && client; }

    // Sends raw bytes from B to the server's port.
    void sendRaw(const std::string& bytes)
    {
        bench.there([&] {
            Udpsend_Cond c;
            c.dst_ip = "255.255.255.255";
            c.dst_port = 3956;
            c.bind_ip = "192.168.1.10";
            ZRU_BroadcastSocket s(c);
            s.send(bytes);
        });
    }
};

// A macro and not a function, because GTEST_SKIP returns only from the function it stands in.
// Further arguments go to the Rig constructor; with none, address A keeps its default.
#define NEED_RIG(rig, ...)                                                            \
    Rig rig{__VA_ARGS__};                                                             \
    if (!rig.ok())                                                                    \
        GTEST_SKIP() << "no right to make network namespaces and a veth pair";

}  // namespace

TEST(UdpACamTest, DiscoveryFindsTheDeviceWithItsCard)
{
    NEED_RIG(rig);
    EXPECT_EQ(rig.server->cards().size(), 1);  // "lo" is skipped
    QMap<QString, gvcp_discover_ack_payload> found;
    ASSERT_TRUE(rig.bench.there([&] { found = rig.client->findCamera(); }));
    ASSERT_EQ(found.size(), 1);
    const gvcp_discover_ack_payload p = found.first();
    EXPECT_EQ(found.firstKey(), rig.server->serviceId());
    EXPECT_EQ(p.address(), QStringLiteral("192.168.2.20"));
    EXPECT_EQ(p.mask(), QStringLiteral("255.255.255.0"));
    // The acknowledgement names the asker, so this is B's address and not one of the device's own.
    EXPECT_EQ(p.requester(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(p.model(), QStringLiteral("ZEQ-QX417-88KT"));
    // The card "va" is read directly, as the test body runs on the server's side. Both texts are
    // upper-cased so that only the digits count, not their case.
    EXPECT_EQ(p.mac().toUpper(), QNetworkInterface::interfaceFromName(QStringLiteral("va")).hardwareAddress().toUpper());
}

TEST(UdpACamTest, ForceIpMovesAStrangerThroughTheRunner)
{
    NEED_RIG(rig);
    // ActForceIP() takes no argument and works from what the client already knows, so discovery
    // has to fill found() first.
    ASSERT_TRUE(rig.bench.there([&] { rig.client->findCamera(); }));
    ASSERT_EQ(rig.client->found().size(), 1);
    // The runner is shared by the whole program; clearing it here keeps commands recorded earlier
    // out of the exact list compared below.
    CommandRunner::instance().clearRecorded();
    ASSERT_TRUE(rig.bench.there([&] { rig.client->ActForceIP(); }));
    // Then the card is read again: in simulation nothing changed, so its
    // routing table still has no default route and one is set through the
    // card's own address.
    ASSERT_TRUE(nettest::waitUntil([] { return recordedCommandLines().size() >= 6; }, 10000));
    EXPECT_EQ(recordedCommandLines(), (QStringList{"ip addr flush dev va", "ip route flush table main",
                                            "ifconfig va 192.168.1.11 netmask 255.255.255.0",
                                            "route add default gw 192.168.1.11", "route del default",
                                            "route add default gw 192.168.2.20"}));
    // The acknowledgement carries the card as it now stands (unchanged in simulation).
    EXPECT_EQ(rig.client->found().first().address(), QStringLiteral("192.168.2.20"));
}

TEST(UdpACamTest, UnsoundOrForeignForceIpChangesNothing)
{
    NEED_RIG(rig);
    testsupport::LogCapture log;
    CommandRunner::instance().clearRecorded();
    const QByteArray id = rig.server->serviceId().toLatin1();
    QByteArray other = id;
    // Changes only the last character, to '1' if it was '0' and to '0' otherwise, so the id has
    // the same length but always differs.
    other[other.size() - 1] = other.back() == '0' ? '1' : '0';
    rig.sendRaw(gvcp_cmd_forceip("192.168.2.30", "255.255.255.0", "192.168.9.1", id.constData()));  // gateway elsewhere
    rig.sendRaw(gvcp_cmd_forceip("192.168.2.30", "255.0.255.0", "192.168.2.1", id.constData()));    // holed mask
    // The settings are sound here; only the id keeps this device from acting on them.
    rig.sendRaw(gvcp_cmd_forceip("192.168.2.30", "255.255.255.0", "192.168.2.1", other.constData()));
    // Waits until three separator lines are logged. Without this, the check for no commands could
    // pass before the requests had arrived.
    ASSERT_TRUE(nettest::waitUntil([&] { return log.count(QStringLiteral("---------------------------------")) >= 3; }, 10000));
    EXPECT_TRUE(recordedCommandLines().isEmpty());
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("force-IP refused: gateway")));
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("force-IP refused: mask")));
    // Shows that the third request was received and its id read, so the empty command list does
    // not come from a lost datagram.
    EXPECT_EQ(log.count(QStringLiteral("ArmServ-Recv(gvcp_forceip_req): ") + QString::fromLatin1(other)), 1);
}

TEST(UdpACamTest, ClockActionIsCheckedAndRunsAsArgumentLists)
{
    NEED_RIG(rig);
    testsupport::LogCapture log;
    int updatedCount = 0;
    int rebootCount = 0;
    QObject::connect(rig.server.get(), &UDP_ACam_Server::sig_updatetime, [&] { ++updatedCount; });
    QObject::connect(rig.server.get(), &UDP_ACam_Server::sig_rebootdaemon, [&] { ++rebootCount; });
    CommandRunner::instance().clearRecorded();

    rig.sendRaw(gvcp_cmd_uptime(0));                        // 1970: refused
    // 4102444800000 ms is 2100-01-01 00:00:00 UTC, so this time is one second past it.
    rig.sendRaw(gvcp_cmd_uptime(4102444800000LL + 1000));  // past 2100: refused
    ASSERT_TRUE(nettest::waitUntil([&] { return log.count(QStringLiteral("update-time refused")) == 2; }, 10000));
    EXPECT_TRUE(recordedCommandLines().isEmpty());
    EXPECT_EQ(updatedCount, 0);

    // Built as local time and expected back as local time in the "date" command, so the result
    // does not depend on the machine's time zone.
    const qint64 when = QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9)).toMSecsSinceEpoch();
    rig.sendRaw(gvcp_cmd_uptime(when));
    ASSERT_TRUE(nettest::waitUntil([&] { return updatedCount == 1; }, 10000));
    // "hwclock --systohc" copies the system clock to the hardware clock, so it has to come after
    // "date".
    EXPECT_EQ(recordedCommandLines(), (QStringList{"cp /usr/share/zoneinfo/Asia/Shanghai /etc/localtime",
                                            "date -s 20300506 07:08:09", "hwclock --systohc"}));
    const QList<platform::RecordedCommand> cmds = CommandRunner::instance().recorded();
    ASSERT_EQ(cmds.size(), 3);
    // The joined command line looks the same whether the date and time are one argument or two;
    // only the argument list can tell them apart.
    EXPECT_EQ(cmds[1].args, (QStringList{"-s", "20300506 07:08:09"}));  // one argument, no shell

    // A failed "date" leaves the hardware clock alone.
    CommandRunner::instance().clearRecorded();
    CommandRunner::instance().setChangeExitCode(QStringLiteral("date"), 1);
    rig.sendRaw(gvcp_cmd_uptime(when));
    // updatedCount stays at 1 after a failure, so the test waits for the logged command instead of
    // the signal.
    ASSERT_TRUE(nettest::waitUntil([&] { return log.count(QStringLiteral("\"date -s")) == 1; }, 10000));
    // The exit code is set in the shared runner and would otherwise fail "date" in later tests
    // too.
    CommandRunner::instance().clearChangeExitCodes();
    EXPECT_FALSE(recordedCommandLines().contains(QStringLiteral("hwclock --systohc")));
    EXPECT_EQ(updatedCount, 1);

    // Action 3 and a foreign key are ignored; action 2 reports a reboot.
    std::string three = gvcp_cmd_rebootdaemon();
    three[8] = 3;
    rig.sendRaw(three);
    std::string foreign = gvcp_cmd_rebootdaemon();
    foreign[0] = 0x43;
    rig.sendRaw(foreign);
    // The valid request goes last, so when it is counted the two before it have normally been
    // handled as well.
    rig.sendRaw(gvcp_cmd_rebootdaemon());
    ASSERT_TRUE(nettest::waitUntil([&] { return rebootCount >= 1; }, 10000));
    // Gives a wrongly accepted request another 300 ms to raise the count before it is compared
    // with 1.
    nettest::spin(300);
    EXPECT_EQ(rebootCount, 1);
}

TEST(UdpACamTest, RebootRequestGoesIntoTheDevicesNetworkOnly)
{
    NEED_RIG(rig, QStringLiteral("192.168.1.20/24"));
    testsupport::LogCapture log;
    int rebootCount = 0;
    QObject::connect(rig.server.get(), &UDP_ACam_Server::sig_rebootdaemon, [&] { ++rebootCount; });
    // Nothing has been discovered yet and the id belongs to no device, so the client only logs an
    // error. The same call works below once findCamera() has found the device.
    ASSERT_TRUE(rig.bench.there([&] { rig.client->ActRebootDaemon(QStringLiteral("VC_#nobody")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("Reboot Orvale error!")));
    ASSERT_TRUE(rig.bench.there([&] { rig.client->findCamera(); }));
    ASSERT_TRUE(rig.bench.there([&] { rig.client->ActRebootDaemon(rig.server->serviceId()); }));
    ASSERT_TRUE(nettest::waitUntil([&] { return rebootCount == 1; }, 10000));
}
