/*
 * Checks the small tools for time, identifiers, versions, texts, network cards and files, mostly
 * through tables of inputs and expected results. Tests that depend on the clock read it before and
 * after the call and accept what lies between. The GetIfAddr tests combine the real loopback card
 * with a routing table that RouteFixture can swap for a file. When no default route exists,
 * GetIfAddr issues commands, so those tests also compare what the simulated CommandRunner
 * recorded. The table path and the runner are shared by the whole process, and the fixture puts
 * them back after each case.
 */
#include "foundation/publictools.h"

#include "platform/system/commandrunner.h"
#include "support/recordedcommands.h"
#include "support/scratchdir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// ---- Heartbeat tick -----------------------------------------------------------

struct TickCase {
    qint64 ms;
    int tick;
};

// The tick is ms / 10 modulo 10^9, so it fits an int and starts again at 0 every 10^10 ms, about
// 116 days. For 1734567891234 the division gives 173456789123, and the remainder is 456789123.
TEST(HeartbeatTick, IsTenMillisecondStepsModuloOneBillion)
{
    const TickCase cases[] = {
        {0, 0},
        {9, 0},
        {10, 1},
        {1700000000123, 12},            // 170000000012 mod 10^9
        {9999999999, 999999999},        // last tick before the wrap
        {10000000000, 0},               // the wrap
        {10000000019, 1},
        {1734567891234, 456789123},
    };
    for (const TickCase& c : cases)
        EXPECT_EQ(heartbeatTickFromMs(c.ms), c.tick) << "ms " << c.ms;
}

struct AliveCase {
    int now;
    int last;
    // Given in milliseconds while now and last are ticks of ten milliseconds, so 2000 allows 200
    // ticks.
    int limitMs;
    bool alive;
};

// A partner is alive while now - last is below the limit in ticks; reaching the limit already
// counts as dead, so 199 passes and 200 fails at 2000 ms.
TEST(HeartbeatTick, LivenessRuleAcrossTheWrap)
{
    const int beforeWrap = heartbeatTickFromMs(9999999999);  // 999999999
    const int afterWrap = heartbeatTickFromMs(10000000000);  // 0
    // In the fourth row now is 500 and last is 999999699. The real gap is 801 ticks, more than the
    // 200 allowed, but the plain difference is negative and therefore counts as alive.
    const AliveCase cases[] = {
        {199, 0, 2000, true},
        {200, 0, 2000, false},             // 2 s without news
        {afterWrap, beforeWrap, 2000, true},  // negative difference counts as alive
        {afterWrap + 500, beforeWrap - 300, 2000, true},
        {1000, 0, 10010, true},            // a limit of 10010 ms is 1001 ticks
        {1001, 0, 10010, false},
        {50, 0, 500, false},
        {49, 0, 500, true},
    };
    for (const AliveCase& c : cases)
        EXPECT_EQ(heartbeatTickAlive(c.now, c.last, c.limitMs), c.alive)
            << "now " << c.now << " last " << c.last << " limit " << c.limitMs;
}

TEST(HeartbeatTick, CurrentTickFollowsTheClock)
{
    const int before = heartbeatTickFromMs(gettimeofday_ms());
    const int now = curtime_qint64_2_int();
    const int after = heartbeatTickFromMs(gettimeofday_ms());
    // Between two readings the tick may jump from 999999999 to 0, which would make the bounds
    // below meaningless, so the test is skipped then.
    if (after < before)
        GTEST_SKIP() << "the tick wrapped during the test";
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(TimeBase, MicrosecondsAgreeWithMilliseconds)
{
    const qint64 before = gettimeofday_ms();
    const qint64 us = gettimeofday_us();
    const qint64 after = gettimeofday_ms();
    // Integer division cuts the microseconds down to whole milliseconds, so the result can equal
    // either bound but must not lie outside them.
    EXPECT_GE(us / 1000, before);
    EXPECT_LE(us / 1000, after);
}

// ---- Identifiers and versions ----------------------------------------------------

TEST(NewUuid, ShortFormIsEightLowerCaseHexDigits)
{
    static const QRegularExpression shortForm(QStringLiteral("^[0-9a-f]{8}$"));
    const QString a = new_uuid(1);
    const QString b = new_uuid(1);
    EXPECT_TRUE(shortForm.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(shortForm.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(NewUuid, LongFormCarriesTheLocalTime)
{
    // The groups capture the eight hex digits and the time stamp: eight digits for the date, an
    // underscore and nine more digits.
    static const QRegularExpression longForm(
        QStringLiteral("^VC_#([0-9a-f]{8})_#(\\d{8}_\\d{9})$"));
    // Only 1 asks for the short form; these three values, a negative one among them, all give the
    // long one.
    for (int kind : {0, 2, -1}) {
        const QString day = gettimeofday2str("yyyyMMdd");
        const QString id = new_uuid(kind);
        const QRegularExpressionMatch m = longForm.match(id);
        ASSERT_TRUE(m.hasMatch()) << id.toStdString();
        // 4 characters for "VC_#", 8 hex digits, 2 for "_#" and 18 for the stamp make 32.
        EXPECT_EQ(id.size(), 32);
        EXPECT_EQ(m.captured(2).size(), 18);
        const QString stampDay = m.captured(2).left(8);
        // Midnight may fall between reading the day and making the id, so the day after the call
        // is accepted too.
        EXPECT_TRUE(stampDay == day || stampDay == gettimeofday2str("yyyyMMdd"));
    }
    EXPECT_NE(new_uuid(0), new_uuid(0));
}

struct VersionCase {
    const char* a;
    const char* b;
    int result;
};

TEST(GetLaterThanVersion, ComparesTheFirstFourNumbers)
{
    // Numbers are picked out of any surrounding text, so "Orvale 1_0_5_31 build" counts as 1, 0,
    // 5, 31 and beats 1.0.5.30. If the first four are equal, the text with more numbers wins.
    const VersionCase cases[] = {
        {"V1.0.5.29", "V1.0.5.29", 0},
        {"V1.0.5.30", "V1.0.5.29", 1},
        {"V1.0.5.29", "V1.0.5.30", -1},
        {"V1.0.5.29.1", "V1.0.5.29", 1},
        {"V1.0.5.29", "V1.0.5.29.1", -1},
        {"V1.0.5.29.1", "V1.0.5.29.7", 0},  // numbers after the fourth count only by number
        {"V1.0.5", "V1.0.5.29", -1},
        {"V1.0.5.29", "V1.0.5", -1},
        {"V2.0.0.0", "V1.9.9.9", 1},
        {"V1.10.0.0", "V1.9.0.0", 1},       // numbers, not characters
        {"Orvale 1_0_5_31 build", "V1.0.5.30", 1},
        {"", "", -1},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(getLaterThanVersion(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result)
            << c.a << " vs " << c.b;
}

// ---- Texts --------------------------------------------------------------------------

struct MacCase {
    const char* text;
    int result;
    std::array<unsigned char, 6> bytes;  // expected buffer afterwards
};

// The address is written whole or not at all: 0 means six bytes were stored, -1 means the buffer
// is as it was. A part may have one or two digits in either case.
TEST(String2Ethaddr, WritesOnlyAWholeValidMac)
{
    // A fill value that occurs in none of the valid rows, so even one byte written before an error
    // was noticed shows up. The "zz" row needs this most, as five good parts come before the bad
    // one.
    const std::array<unsigned char, 6> untouched{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    const MacCase cases[] = {
        {"00:1a:2b:3c:4d:5e", 0, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"AA:BB:CC:DD:EE:FF", 0, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"0:1:2:3:4:5", 0, {0, 1, 2, 3, 4, 5}},
        {"aa:bb:cc:dd:ee", -1, untouched},        // five parts
        {"aa:bb:cc:dd:ee:ff:00", -1, untouched},  // seven parts
        {"aa:bb:cc:dd:ee:zz", -1, untouched},     // not hexadecimal
        {"aa:bb::dd:ee:ff", -1, untouched},       // empty part
        {"aa:bb:cc:dd:ee:1ff", -1, untouched},    // more than a byte
        {"", -1, untouched},
    };
    for (const MacCase& c : cases) {
        std::array<unsigned char, 6> buf = untouched;
        EXPECT_EQ(string2ethaddr(QString::fromLatin1(c.text), buf.data()), c.result) << c.text;
        EXPECT_EQ(buf, c.bytes) << c.text;
    }
    EXPECT_EQ(string2ethaddr(QStringLiteral("00:1a:2b:3c:4d:5e"), nullptr), -1);
}

TEST(String2Ethaddr, RoundTripsThroughEthaddr2string)
{
    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const std::string text = ethaddr2string(mac);
    // Going back to text always gives two lower-case digits per byte, so "0:1:2:3:4:5" would not
    // come back in the same spelling.
    EXPECT_EQ(text, "00:1a:2b:3c:4d:5e");
    unsigned char back[6] = {};
    ASSERT_EQ(string2ethaddr(QString::fromStdString(text), back), 0);
    EXPECT_EQ(std::memcmp(mac, back, 6), 0);
}

TEST(Texts, ConversionsOfIoMasksAddressesAndLanguages)
{
    // The lowest bit is the first character: 5 has bits 0 and 2 set, which gives "10100000". Eight
    // characters are produced, so bit 8 of 0x1FF in the next check is lost.
    EXPECT_EQ(ChgIO_Int2ASCII(5), QStringLiteral("10100000"));
    EXPECT_EQ(ChgIO_Int2ASCII(0x1FF), QStringLiteral("11111111"));
    // Characters 1 and 3 are set, so the value is 2 + 8 = 10. Below, the "x" adds nothing but
    // still takes its place, and "1x1" gives 1 + 4 = 5.
    EXPECT_EQ(ChgIO_ASCII2Int(QStringLiteral("0101")), 10);
    EXPECT_EQ(ChgIO_ASCII2Int(QStringLiteral("1x1")), 5);
    // 9 shifted by 31 is 0x480000000, of which the low 32 bits are 0x80000000.
    EXPECT_EQ(ChgIO_ASCII2Int(QStringLiteral("0000000000000000000000000000000" "9")),
              int(0x80000000u));  // a digit above 1 at bit 31 keeps only what fits

    EXPECT_EQ(getSubNet(QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0")),
              QStringLiteral("192.168.1.0"));
    // A mask with three parts is refused with an empty text instead of being filled up.
    EXPECT_EQ(getSubNet(QStringLiteral("192.168.1.20"), QStringLiteral("255.255.0")), QString());
    QString ip = QStringLiteral("10.0.0");
    // Refusing must leave the address unchanged, because it is edited in place.
    EXPECT_FALSE(setIPLast(ip, 7));
    EXPECT_EQ(ip, QStringLiteral("10.0.0"));
    ip = QStringLiteral("10.0.0.1");
    EXPECT_TRUE(setIPLast(ip, 7));
    EXPECT_EQ(ip, QStringLiteral("10.0.0.7"));

    const QString_TL both(QStringLiteral("中文"), QStringLiteral("English"));
    const QString_TL noEnglish(QStringLiteral("中文"), QString());
    EXPECT_EQ(TRANS_LANG(QStringLiteral("en-US"), both), QStringLiteral("English"));
    // A language other than English falls back to the first text. The next check shows there is no
    // fallback from an empty English text to the Chinese one.
    EXPECT_EQ(TRANS_LANG(QStringLiteral("fr-FR"), both), QStringLiteral("中文"));
    EXPECT_EQ(TRANS_LANG(QStringLiteral("en-US"), noEnglish), QString());  // present, even empty
    EXPECT_EQ(TRANS_LANG(QStringLiteral("en-US"), QString_TL()), QString());
}

// ---- Network cards ----------------------------------------------------------------

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char* name;
    // Lines that follow kRouteHeader; the header is added when the case runs.
    QByteArray body;
    bool found;
    const char* gateway;
};

TEST(GetIfAddr, GatewayIsTheFirstDefaultRouteOfTheTable)
{
    const RouteCase cases[] = {
        {"default on eth0",
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         true, "192.168.1.1"},
        {"default on another card, after a subnet line",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "wlan0\t00000000\t010A000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         true, "10.0.10.1"},
        {"no default route",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false, ""},
        {"malformed lines are skipped",
         "eth0\tzz\t0101A8C0\n"
         "eth0\n"
         "\n"
         "eth1\t00000000\t0201A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         true, "192.168.1.2"},
    };
    for (const RouteCase& c : cases) {
        quint32 gw = 0;
        const bool found = defaultGatewayFromRouteTable(QByteArray(kRouteHeader) + c.body, &gw);
        EXPECT_EQ(found, c.found) << c.name;
        // The gateway value means something only when a route was found.
        if (found) {
            EXPECT_EQ(nint2string(gw), std::string(c.gateway)) << c.name;
        }
    }
    // The header alone is never read as a route.
    EXPECT_FALSE(defaultGatewayFromRouteTable(QByteArray(kRouteHeader), nullptr));
}

TEST(GetIfAddr, ReadsTheLoopbackCardAndRefusesBadNames)
{
    char ip[32] = {};
    char mask[32] = {};
    // Starts with a character in it, so a gateway that was never written or cleared would be
    // noticed below.
    char gateway[32] = {'x'};
    char mac[32] = {};
    ASSERT_EQ(GetIfAddr("lo", ip, mask, gateway, mac), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(mask, "255.0.0.0");
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    // Either the machine's default gateway or nothing; never a leftover.
    EXPECT_TRUE(gateway[0] == '\0' || QString::fromLatin1(gateway).count('.') == 3) << gateway;

    // Short enough to be a card name, so it gets as far as the lookup and fails there with -2. The
    // name in the next check is longer than Linux allows for a card and is refused before that
    // with -1, as null pointers are.
    EXPECT_EQ(GetIfAddr("no-such-card9", ip, mask, gateway, mac), -2);
    EXPECT_EQ(GetIfAddr("a-name-much-too-long-for-a-card", ip, mask, gateway, mac), -1);
    EXPECT_EQ(GetIfAddr(nullptr, ip, mask, gateway, mac), -1);
    EXPECT_EQ(GetIfAddr("lo", ip, mask, nullptr, mac), -1);
}

// Points GetIfAddr at a routing-table fixture and keeps the command
// runner's record and answers to one case.
class RouteFixture {
public:
    explicit RouteFixture(const QByteArray& body)
        : m_previous(routeTablePath())
    {
        // The previous path was saved in the initialiser list, before this line replaces it.
        // Commands recorded by earlier tests are cleared so that a case sees only its own.
        setRouteTablePath(m_dir.write("route", QByteArray(kRouteHeader) + body));
        platform::CommandRunner::instance().clearRecorded();
    }
    ~RouteFixture()
    {
        // Runs before m_dir is destroyed, so the process does not keep a path into a folder that
        // is gone. The exit codes are cleared too, or a failing "route" would carry over to later
        // cases.
        setRouteTablePath(m_previous);
        platform::CommandRunner::instance().clearChangeExitCodes();
        platform::CommandRunner::instance().clearRecorded();
    }
    // A copy would restore the shared path a second time, possibly while another fixture is in
    // use.
    RouteFixture(const RouteFixture&) = delete;
    RouteFixture& operator=(const RouteFixture&) = delete;

private:
    testsupport::ScratchDir m_dir;
    QString m_previous;
};

struct DefaultRouteCase {
    const char* name;
    QByteArray table;
    int routeExit;  // what "route" answers; -2: recorded only, as in simulation
    int code;
    const char* gateway;  // null: left as it was
    QStringList commands;
};

// Without a default route, GetIfAddr deletes the default and adds one through the card's own
// address, which for "lo" is 127.0.0.1. If the delete fails, it returns -8, does not try the add
// and leaves the gateway buffer alone. A default route on another card is enough to issue no
// command at all.
TEST(GetIfAddr, WithoutADefaultRouteOneIsSetThroughTheCardsOwnAddress)
{
    // ASSERT rather than EXPECT, because the test has to stop before the first command if the
    // runner would really execute it.
    ASSERT_EQ(platform::CommandRunner::instance().mode(), platform::CommandRunner::Mode::Simulated)
        << "this test must never change the machine's routes";
    const QByteArray subnetOnly = "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const QString del = QStringLiteral("route del default");
    const QString add = QStringLiteral("route add default gw 127.0.0.1");
    const DefaultRouteCase cases[] = {
        {"no default route", subnetOnly, -2, 0, "127.0.0.1", {del, add}},
        {"only a header", QByteArray(), -2, 0, "127.0.0.1", {del, add}},
        {"the route tool fails", subnetOnly, 7, -8, nullptr, {del}},
        {"a default route is taken as it is",
         "wlan0\t00000000\t010A000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", -2, 0, "10.0.10.1", {}},
    };
    for (const DefaultRouteCase& c : cases) {
        // Built anew in each pass, so table, exit code and record are reset before the next case.
        RouteFixture fixture(c.table);
        if (c.routeExit != -2)
            platform::CommandRunner::instance().setChangeExitCode(QStringLiteral("route"), c.routeExit);
        char ip[32] = {};
        char mask[32] = {};
        char gateway[32] = "untouched";
        char mac[32] = {};
        EXPECT_EQ(GetIfAddr("lo", ip, mask, gateway, mac), c.code) << c.name;
        // Holds for the failing case as well: the card's address is filled in before the route is
        // dealt with.
        EXPECT_STREQ(ip, "127.0.0.1") << c.name;
        EXPECT_STREQ(gateway, c.gateway ? c.gateway : "untouched") << c.name;
        for (const platform::RecordedCommand& r : platform::CommandRunner::instance().recorded()) {
            EXPECT_TRUE(r.changesMachine) << c.name;
            EXPECT_FALSE(r.ran) << c.name;
        }
        // Compares the order too, since the delete has to come before the add.
        EXPECT_EQ(testsupport::recordedCommandLines(), c.commands) << c.name;
    }
}

TEST(GetIfAddr, AnUnreadableRoutingTableIsCodeSix)
{
    RouteFixture fixture("");
    // The fixture serves here only to restore the path and clear the record. An unreadable table
    // must not be taken for one without a default route, as that would lead to commands changing
    // the routes; hence -6 and an empty record.
    setRouteTablePath(QStringLiteral("/nonexistent/route"));
    char ip[32] = {}, mask[32] = {}, gateway[32] = {}, mac[32] = {};
    EXPECT_EQ(GetIfAddr("lo", ip, mask, gateway, mac), -6);
    EXPECT_TRUE(platform::CommandRunner::instance().recorded().isEmpty());
}

// ---- Files ---------------------------------------------------------------------------

TEST(FoundAllFile, ListsNestedFilesWithoutFollowingLinkLoops)
{
    testsupport::ScratchDir dir;
    dir.write(QStringLiteral("top.txt"), "a");
    dir.write(QStringLiteral("sub/inner.txt"), "b");
    dir.write(QStringLiteral("sub/deeper/last.txt"), "c");
    // This link points back to the folder above it, so a search that followed links to folders
    // would go round sub/deeper/loop/deeper/loop and on.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("sub")), dir.file(QStringLiteral("sub/deeper/loop"))));

    QFileInfoList list;
    FoundAllFile(list, dir.path());
    QSet<QString> names;
    for (const QFileInfo& info : list) {
        EXPECT_TRUE(info.isAbsolute());
        // Paths relative to the scratch folder make the expected names independent of where it
        // lies, and the set makes them independent of the listing order.
        names.insert(QDir(dir.path()).relativeFilePath(info.absoluteFilePath()));
    }
    EXPECT_EQ(names, (QSet<QString>{QStringLiteral("top.txt"), QStringLiteral("sub/inner.txt"),
                                    QStringLiteral("sub/deeper/last.txt")}));
}

}  // namespace
