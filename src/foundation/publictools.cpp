/*
 * Collects the helpers the program shares for clock readings, address and bit-mask texts, version
 * comparison, network cards and folders. Wall-clock readings come from readClock or
 * currentDateTime, which both add the same test offset and run under g_mtx_getTime. GetIfAddr is
 * the longest path: it asks the kernel about one interface, parses the routing table and, when no
 * default route exists, sets one through the route tool. Most text conversions signal bad input by
 * an empty result, a skipped element or a negative code.
 */
#include "foundation/publictools.h"
#include "foundation/logmanager.h"

#include "platform/system/commandrunner.h"
#include "platform/system/dataroot.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Not recursive: a thread that holds it must not call any of the gettimeofday functions here,
// since each of them locks it.
std::mutex g_mtx_getTime;

namespace {

// A tick is 10 ms, so the counter wraps after 10,000,000 seconds, about 115.7 days. The largest
// tick, 999999999, still fits in an int.
constexpr qint64 kTickModulo = 1000000000;

// Atomic because the test hook stores it without taking g_mtx_getTime.
std::atomic<qint64> g_wallOffsetMs{0};  // test hook, see setWallClockOffsetForTest

// One read of the wall clock, under the time lock.
timeval readClock()
{
    std::lock_guard<std::mutex> lock(g_mtx_getTime);
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const qint64 offset = g_wallOffsetMs.load();
    if (offset != 0) {
        // The sum is made in whole microseconds so that the offset can borrow from the seconds: 10
        // s 200000 us with an offset of -500 ms becomes 9700000 us, that is 9 s 700000 us.
        const qint64 us = qint64(tv.tv_sec) * 1000000 + tv.tv_usec + offset * 1000;
        tv.tv_sec = time_t(us / 1000000);
        tv.tv_usec = suseconds_t(us % 1000000);
    }
    return tv;
}

// Takes no lock itself; both callers already hold g_mtx_getTime, and locking it again here would
// deadlock.
QDateTime currentDateTime()
{
    return QDateTime::currentDateTime().addMSecs(g_wallOffsetMs.load());
}

// Closes a descriptor when it leaves scope.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number twice, and by then the number may belong to
    // another open file.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

// Guards g_routeTablePath. Readers get a copy of the path, so the lock is not held while the file
// is opened and read.
QMutex g_routeTableMutex;
QString g_routeTablePath = QStringLiteral("/proc/net/route");

// Writes `text` into a caller buffer of `size` bytes, always terminated.
void copyOut(char* out, size_t size, const char* text)
{
    // A text that does not fit is cut to size - 1 characters.
    std::snprintf(out, size, "%s", text);
}

std::string dotted(const sockaddr& sa)
{
    sockaddr_in in{};
    // Copied rather than cast, which avoids reading a sockaddr through a pointer to another type.
    std::memcpy(&in, &sa, sizeof(in));
    return nint2string(in.sin_addr.s_addr);
}

}  // namespace

// ---- Time base -------------------------------------------------------------

qint64 gettimeofday_ms()
{
    const timeval tv = readClock();
    return qint64(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int heartbeatTickFromMs(qint64 epochMs)
{
    // Example: 1700000012340 ms is 170000001234 ticks, and the remainder is 1234. The remainder of
    // a negative number is negative in C++: -50 ms gives -5, which the next step lifts to
    // 999999995.
    qint64 tick = (epochMs / 10) % kTickModulo;
    if (tick < 0)  // a clock set before 1970; keep the tick in its range
        tick += kTickModulo;
    return int(tick);
}

int curtime_qint64_2_int()
{
    return heartbeatTickFromMs(gettimeofday_ms());
}

bool heartbeatTickAlive(int nowTick, int lastTick, int limitMs)
{
    // Ticks lie in 0..999999999, so the difference fits in 32 bits; it is
    // taken in 64 bits so that a stamp that was never set cannot overflow.
    const qint64 d = qint64(nowTick) - qint64(lastTick);
    // The limit is converted to ticks and is exclusive: with 3000 ms, a stamp 299 ticks old is
    // alive and one 300 ticks old is not.
    return d < limitMs / 10;
}

qint64 gettimeofday_us()
{
    const timeval tv = readClock();
    return qint64(tv.tv_sec) * 1000000 + tv.tv_usec;
}

QString gettimeofday2str(const char* format)
{
    if (!format)
        return QString();
    const QString fmt = QString::fromUtf8(format);
    std::lock_guard<std::mutex> lock(g_mtx_getTime);
    return currentDateTime().toString(fmt);
}

QDateTime gettimeofday_date()
{
    std::lock_guard<std::mutex> lock(g_mtx_getTime);
    return currentDateTime();
}

void setWallClockOffsetForTest(qint64 ms)
{
    g_wallOffsetMs.store(ms);
}

// ---- Ports and sockets ------------------------------------------------------

unsigned RandPort()
{
    // Draws again until the port lies in 10001..65535 and outside 10410..10419. Nothing checks
    // that the port is free, so a bind to it can still fail.
    for (;;) {
        const unsigned port = unsigned(std::rand()) & 0xFFFFu;
        if (port > 10000 && (port < 10410 || port > 10419))
            return port;
    }
}

int set_socket_nonblock(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and
    // O_NONBLOCK is added to them.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// ---- Address texts -----------------------------------------------------------

unsigned string2nint(const std::string& text)
{
    return unsigned(::inet_addr(text.c_str()));
}

std::string nint2string(unsigned addr)
{
    in_addr in{};
    in.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in, buf, sizeof(buf)))
        return std::string();
    return std::string(buf);
}

std::string ethaddr2string(const unsigned char* mac)
{
    if (!mac)
        return std::string();
    // Six pairs of digits, five colons and the terminator make 18 bytes.
    char buf[18] = {};
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return std::string(buf);
}

int string2ethaddr(const QString& text, unsigned char* mac)
{
    if (!mac)
        return -1;
    // Empty parts are kept so that a text such as "aa::bb:cc:dd:ee" counts six parts and then
    // fails on the empty one. A single digit is accepted: "a" is read as 0x0a.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 6)
        return -1;
    unsigned char bytes[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = parts.at(i).toUInt(&ok, 16);
        if (!ok || v > 0xFF)
            return -1;  // not a MAC text: leave the caller's buffer as it was
        bytes[i] = static_cast<unsigned char>(v);
    }
    std::memcpy(mac, bytes, sizeof(bytes));
    return 0;
}

QString getSubNet(const QString& ip, const QString& mask)
{
    const QStringList ipParts = ip.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList maskParts = mask.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (ipParts.size() != 4 || maskParts.size() != 4)
        return QString();
    QStringList out;
    for (int i = 0; i < 4; ++i) {
        bool okIp = false;
        bool okMask = false;
        const int a = ipParts.at(i).toInt(&okIp, 10);
        const int b = maskParts.at(i).toInt(&okMask, 10);
        if (!okIp || !okMask)
            return QString();
        out << QString::number(a & b);
    }
    return out.join(QLatin1Char('.'));
}

bool setIPLast(QString& ip, int last)
{
    // `ip` is written only after the count of four parts has been checked, so a refused text is
    // left unchanged.
    QStringList parts = ip.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    parts[3] = QString::number(last);
    ip = parts.join(QLatin1Char('.'));
    return true;
}

// ---- IO bit masks -------------------------------------------------------------

QString ChgIO_Int2ASCII(int mask)
{
    // Bit 0 comes first, so the text reads in the opposite direction to a binary number: 5 becomes
    // "10100000". Bits above 7 are not written.
    QString out;
    out.reserve(8);
    for (int i = 0; i < 8; ++i)
        out.append(((unsigned(mask) >> i) & 1u) ? QLatin1Char('1') : QLatin1Char('0'));
    return out;
}

int ChgIO_ASCII2Int(const QString& text)
{
    // Unsigned arithmetic: a digit above 1 near position 31 must not overflow.
    quint32 result = 0;
    // The position in the text is the bit number: "101" gives 1 + 4 = 5. A character that is not a
    // digit adds nothing but still takes up its position, so "1x1" is 5 too. Positions from 32 on
    // are skipped because shifting a 32-bit value that far is undefined.
    for (int i = 0; i < text.size(); ++i) {
        bool ok = false;
        const int v = QString(text.at(i)).toInt(&ok, 10);
        if (!ok || i >= 32)
            continue;
        result |= quint32(v) << i;
    }
    return int(result);
}

QList<int> ChgIntBitToList(int value, int count)
{
    QList<int> out;
    // A count above 32 is cut to the width of the value, and zero or a negative count gives an
    // empty list. Value 6 with count 4 gives 0, 1, 1, 0.
    const int n = std::min(count, 32);
    for (int i = 0; i < n; ++i)
        out << int((quint32(value) >> i) & 1u);
    return out;
}

QList<int> string_2_listint(const QString& text)
{
    QList<int> out;
    // Empty and non-numeric parts are dropped rather than reported: "1;x;;3" gives 1 and 3. This
    // also absorbs the trailing separator that listint_2_string writes.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok, 10);
        if (ok)
            out << v;
    }
    return out;
}

QString listint_2_string(const QList<int>& list)
{
    QString out;
    for (int v : list)
        out += QString::number(v) + QLatin1Char(';');
    return out;
}

// ---- Texts and identifiers ------------------------------------------------------

QString httpquery_clearcharacter(const QString& text)
{
    // The characters are removed, not escaped, so the original text cannot be recovered: "a=1&b"
    // becomes "a1b".
    QString out = text;
    out.remove(QLatin1Char('&'));
    out.remove(QLatin1Char('='));
    out.remove(QLatin1Char('#'));
    out.remove(QLatin1Char('%'));
    return out;
}

QString TRANS_LANG(const QString& lang, QString_TL text)
{
    // An entry for the language wins even when its text is empty.
    if (text.contains(lang))
        return text.text(lang);
    return text.text(QStringLiteral("zh-CN"));
}

QString new_uuid(int kind)
{
    // "{xxxxxxxx-xxxx-...}": the first group without its brace.
    const QString text = QUuid::createUuid().toString();
    // The first group has eight hexadecimal digits, so kind 1 carries only 32 bits of the
    // identifier. The other kinds add a time stamp down to the millisecond.
    QString first = text.split(QLatin1Char('-')).value(0);
    first.remove(QLatin1Char('{'));
    first = first.toLower();
    if (kind == 1)
        return first;
    return QStringLiteral("VC_#%1_#%2").arg(first, gettimeofday2str("yyyyMMdd_hhmmsszzz"));
}

int getLaterThanVersion(const QString& a, const QString& b)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    auto numbers = [](const QString& text) {
        QList<qlonglong> out;
        auto it = digits.globalMatch(text);
        while (it.hasNext())
            out << it.next().captured(0).toLongLong();
        return out;
    };
    const QList<qlonglong> na = numbers(a);
    const QList<qlonglong> nb = numbers(b);
    // -1 also stands for "cannot be compared", so swapping the arguments does not necessarily flip
    // the sign.
    if (na.size() < 4 || nb.size() < 4)
        return -1;
    for (int i = 0; i < 4; ++i) {
        if (na.at(i) > nb.at(i))
            return 1;
        if (na.at(i) < nb.at(i))
            return -1;
    }
    // Reached when the first four numbers are equal; from here only the count of numbers decides,
    // so 1.2.3.4.5 is later than 1.2.3.4.
    if (na.size() > nb.size())
        return 1;
    if (na.size() < nb.size())
        return -1;
    return 0;
}

// ---- Network cards ------------------------------------------------------------------

bool FirstFoundBaseIP()
{
    bool found = false;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        if (!iface.isValid() || !(iface.flags() & QNetworkInterface::IsUp)) {
            qInfo() << "iface: NO Valid";
            continue;
        }
        if (iface.name() == QLatin1String("lo"))
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& e : entries) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            // Addresses in 169.254.x.x are link-local ones that a card can give itself without any
            // server, so they do not count as a configured address.
            const QString text = e.ip().toString();
            if (!text.isEmpty() && !text.contains(QLatin1String("169.254.")))
                found = true;
        }
    }
    return found;
}

bool defaultGatewayFromRouteTable(const QByteArray& routeTable, quint32* gateway)
{
    const QList<QByteArray> lines = routeTable.split('\n');
    for (int i = 1; i < lines.size(); ++i) {  // line 0 is the column header
        // The columns are padded with tabs and spaces; simplified() reduces each gap to one space
        // so that the split yields interface, destination and gateway in places 0 to 2.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 3 || fields.at(0).isEmpty())
            continue;
        bool okDest = false;
        bool okGw = false;
        const qulonglong dest = fields.at(1).toULongLong(&okDest, 16);
        const qulonglong gw = fields.at(2).toULongLong(&okGw, 16);
        if (!okDest || !okGw)
            continue;
        // Destination 0 marks a default route, and the first such line wins whatever its interface
        // or metric. For gateway "0101A8C0" a little-endian machine stores the bytes C0 A8 01 01,
        // which nint2string shows as 192.168.1.1.
        if (dest == 0) {
            // The kernel prints the network-order value as it lies in memory.
            if (gateway)
                *gateway = quint32(gw);
            return true;
        }
    }
    return false;
}

namespace {

// Step taken when the routing table holds no default route: the default
// route is deleted and one added through the interface's own address.
// 0 when done; -7 the route tool cannot be started; -8 the last route
// call failed.
int setDefaultRouteThrough(const char* ifname, const char* ip)
{
    using platform::CommandRunner;
    CommandRunner& runner = CommandRunner::instance();
    const QString address = QString::fromLatin1(ip);
    qCInfo(level_1).noquote() << QStringLiteral("no default route: one is set through %1 (%2)")
                                     .arg(address, QString::fromLatin1(ifname));
    // The same route tool the discovery service's force-IP uses; in
    // simulation both calls are only recorded.
    const platform::CommandResult del = runner.run(QStringLiteral("route"), {QStringLiteral("del"), QStringLiteral("default")},
                                                   CommandRunner::Effect::Change, 5000, true);
    if (runner.mode() == CommandRunner::Mode::Device && !del.started) {
        qCWarning(level_1).noquote() << "default route: the route tool cannot be started";
        return -7;
    }
    // The route tool reports the kernel's answer in the C library's words.
    const bool noneToDelete = del.output.contains(std::strerror(ESRCH));
    platform::CommandResult last = del;
    if ((del.succeeded() || noneToDelete) && ::inet_addr(ip) != 0) {
        last = runner.run(QStringLiteral("route"),
                          {QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("gw"), address},
                          CommandRunner::Effect::Change, 5000, true);
    }
    if (!last.succeeded()) {
        qCWarning(level_1).noquote() << QStringLiteral("default route through %1 not set: route exit code %2 %3")
                                            .arg(address)
                                            .arg(last.exitCode)
                                            .arg(QString::fromLocal8Bit(last.output).trimmed());
        return -8;
    }
    return 0;
}

}  // namespace

// `ip`, `mask` and `gateway` must each hold 16 bytes and `mac` 18. They are filled one after
// another, MAC first, so after a failure the earlier ones are already written. The codes are -1
// for arguments or socket, -2 for the MAC, -4 for the address, -5 for the mask, -6 for the routing
// table, and -7 or -8 from setDefaultRouteThrough.
int GetIfAddr(const char* ifname, char* ip, char* mask, char* gateway, char* mac)
{
    if (!ifname || !ip || !mask || !gateway || !mac) {
        qCWarning(level_1) << "GetIfAddr: missing argument";
        return -1;
    }
    if (std::strlen(ifname) >= IFNAMSIZ) {
        // A longer name would be cut and name another interface.
        qCWarning(level_1) << "GetIfAddr: interface name too long:" << ifname;
        return -1;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        qCWarning(level_1) << "socket error";
        return -1;
    }
    {
        // The inner block closes the socket before the routing table is read and the route tool
        // possibly started.
        FdCloser closer(fd);
        ifreq req{};
        // The structure is zeroed and the length was checked against IFNAMSIZ, so the name stays
        // terminated.
        std::memcpy(req.ifr_name, ifname, std::strlen(ifname));

        req.ifr_hwaddr.sa_family = AF_INET;
        if (::ioctl(fd, SIOCGIFHWADDR, &req) < 0) {
            qCWarning(level_1) << "ioctl SIOCGIFHWADDR error";
            return -2;
        }
        copyOut(mac, 18,
                ethaddr2string(reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data))
                    .c_str());

        // The request is reused: the kernel's answers go into a union beside ifr_name, so the
        // interface name survives from call to call.
        if (::ioctl(fd, SIOCGIFADDR, &req) < 0)
            return -4;
        copyOut(ip, 16, dotted(req.ifr_addr).c_str());

        if (::ioctl(fd, SIOCGIFNETMASK, &req) < 0)
            return -5;
        copyOut(mask, 16, dotted(req.ifr_netmask).c_str());
    }

    QFile route(routeTablePath());
    if (!route.open(QIODevice::ReadOnly))
        return -6;
    const QByteArray table = route.readAll();
    route.close();

    quint32 gw = 0;
    if (!defaultGatewayFromRouteTable(table, &gw)) {
        const int n = setDefaultRouteThrough(ifname, ip);
        if (n < 0)
            return n;
        // The route just set goes through the interface's own address, so that address is reported
        // as the gateway.
        gw = ::inet_addr(ip);
    }
    copyOut(gateway, 16, nint2string(gw).c_str());
    return 0;
}

QString routeTablePath()
{
    QMutexLocker lock(&g_routeTableMutex);
    return g_routeTablePath;
}

void setRouteTablePath(const QString& path)
{
    QMutexLocker lock(&g_routeTableMutex);
    g_routeTablePath = path;
}

namespace {

// Laid out exactly as sent: 14 bytes of Ethernet header, 28 of ARP and 18 of padding, which reach
// the 60-byte minimum of a frame without its checksum. The 16-bit fields hold network byte order.
struct ArpFrame {
    quint8 dstMac[6];
    quint8 srcMac[6];
    quint16 etherType;
    quint16 hwType;
    quint16 protoType;
    quint8 hwLen;
    quint8 protoLen;
    quint16 operation;
    quint8 senderMac[6];
    quint8 senderIp[4];
    quint8 targetMac[6];
    quint8 targetIp[4];
    quint8 padding[18];
} __attribute__((packed));
static_assert(sizeof(ArpFrame) == 60, "an ARP request is one 60-byte Ethernet frame");

constexpr quint16 kEtherTypeArp = 0x0806;

}  // namespace

// `target` and `source` are in network byte order, as string2nint returns them, and are copied
// into the frame unchanged. The result is -1 when the arguments or the socket set-up fail.
int arpping(unsigned target, unsigned source, const unsigned char* mac, const char* ifname)
{
    if (!mac || !ifname)
        return -1;
    sockaddr addr{};
    // This socket type takes the interface by name in sa_data; the strict limit leaves room for
    // the terminator in the zeroed structure.
    if (std::strlen(ifname) >= sizeof(addr.sa_data))
        return -1;

    const int fd = ::socket(PF_PACKET, SOCK_PACKET, htons(kEtherTypeArp));
    if (fd < 0)
        return -1;
    FdCloser closer(fd);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
        return -1;

    ArpFrame req{};
    // Broadcast, because the target's hardware address is what is unknown; targetMac stays zero
    // for the same reason.
    std::memset(req.dstMac, 0xFF, sizeof(req.dstMac));
    std::memcpy(req.srcMac, mac, 6);
    req.etherType = htons(kEtherTypeArp);
    req.hwType = htons(1);
    req.protoType = htons(0x0800);
    req.hwLen = 6;
    req.protoLen = 4;
    req.operation = htons(1);
    std::memcpy(req.senderMac, mac, 6);
    std::memcpy(req.senderIp, &source, 4);
    std::memcpy(req.targetIp, &target, 4);

    std::memcpy(addr.sa_data, ifname, std::strlen(ifname));
    int rv = ::sendto(fd, &req, sizeof(req), 0, &addr, sizeof(addr)) < 0 ? 0 : 1;

    timeval tm{1, 0};
    time_t prev = std::time(nullptr);
    while (tm.tv_sec > 0 || tm.tv_usec > 0) {
        // select overwrites the set with the descriptors that are ready, so it is built anew in
        // each round.
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        const int n = ::select(fd + 1, &fds, nullptr, nullptr, &tm);
        if (n < 0) {
            // A signal that interrupts the wait is not an error; the loop goes round again.
            if (errno != EINTR) {
                rv = 0;
                break;
            }
        } else if (n > 0 && FD_ISSET(fd, &fds)) {
            ArpFrame reply{};
            if (::recv(fd, &reply, sizeof(reply), 0) < 0) {
                rv = 0;
                break;
            }
            // The socket also receives ARP traffic between other hosts. Only a reply addressed to
            // our MAC and sent from the wanted IP ends the wait; other frames are ignored.
            if (reply.operation == htons(2) && std::memcmp(reply.targetMac, mac, 6) == 0
                && std::memcmp(reply.senderIp, &target, 4) == 0) {
                rv = 0;
                break;
            }
        }
        const time_t now = std::time(nullptr);
        tm.tv_sec -= now - prev;
        prev = now;
        if (tm.tv_sec < 0)
            break;
    }
    return rv;
}

// ---- Files ------------------------------------------------------------------------------

void ensureDirectoryExists(const QString& path)
{
    // mkpath also succeeds when the folder is already there. The outcome goes only to a debug
    // message, which LogManager::outputMessage does not write, so a caller that depends on the
    // folder must check for it.
    if (QDir().mkpath(path))
        qDebug().noquote() << "目录已存在或创建成功：" + path;
    else
        qDebug().noquote() << "目录创建失败：" + path;
}

void FoundAllFile(QFileInfoList& list, const QString& dir)
{
    // Entries are appended to `list`, which is not cleared. Hidden files and folders are not asked
    // for, so they are left out.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            // A link to a folder is neither followed nor listed; following one that points to a
            // parent would recurse without end.
            if (!info.isSymLink())
                FoundAllFile(list, info.absoluteFilePath());
        } else {
            list << QFileInfo(info.absoluteFilePath());
        }
    }
}

void SortFileByTime(QFileInfoList& list)
{
    // Oldest first; files with equal times keep the order they had.
    std::stable_sort(list.begin(), list.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
}

bool emptyDeviceFolder(const QString& devicePath, const QString& tag)
{
    // An empty path or the root must not reach the deletion below. cleanPath resolves ".." first,
    // so "/data/.." is caught as well.
    if (devicePath.trimmed().isEmpty() || QDir::cleanPath(devicePath) == QLatin1String("/")) {
        qCWarning(level_1).noquote() << tag << "refusing to empty the folder" << devicePath;
        return false;
    }
    const QString path = platform::DataRoot::path(devicePath);
    const QFileInfo info(path);
    // Checked again after the mapping, because a relative path or the data root itself may still
    // lead to the root folder.
    if (QDir::cleanPath(info.absoluteFilePath()) == QLatin1String("/")) {
        qCWarning(level_1).noquote() << tag << "refusing to empty the folder" << devicePath;
        return false;
    }
    // A missing folder is created and counts as emptied.
    if (!info.exists()) {
        if (QDir().mkpath(path))
            return true;
        qCWarning(level_1).noquote() << tag << "cannot create the folder" << path;
        return false;
    }
    if (!info.isDir()) {
        qCWarning(level_1).noquote() << tag << "not a folder:" << path;
        return false;
    }
    bool all = true;
    // System entries are included so that dangling links and other special files are found too.
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        // Names with a leading dot are kept, folders as well as files, and do not affect the
        // result.
        if (fi.fileName().startsWith('.'))
            continue;
        // A link to a folder is removed as a file, so that only the link goes and the contents of
        // its target stay.
        const bool removed = (fi.isDir() && !fi.isSymLink()) ? QDir(fi.filePath()).removeRecursively()
                                                             : QFile::remove(fi.filePath());
        if (!removed) {
            qCWarning(level_1).noquote() << tag << "cannot remove" << fi.filePath();
            // The loop goes on after a failure to remove as much as it can; the caller still gets
            // false.
            all = false;
        }
    }
    return all;
}
