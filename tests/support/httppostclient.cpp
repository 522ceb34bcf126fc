/*
 * Posts one HTTP/1.1 request over a non-blocking socket and gathers the answer, with one deadline
 * over connecting, sending and receiving. While it waits it runs the calling thread's Qt events,
 * so a server living in that same thread can still answer. After each read the whole buffer is
 * parsed again from its start, until the answer is whole or malformed. The body and JSON forms
 * wrap this exchange and turn a failure into an empty result; the program API form also retries a
 * route that is still busy just after answering.
 */
#include "support/httppostclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The socket, closed on every way out.
struct Fd {
    // -1 means no socket; 0 is a valid descriptor, hence the test for >= 0.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A zero timeout makes this a look, not a wait. Errors and hang-ups count as ready too, since poll
// reports them unasked; the caller's next socket call then brings out the reason.
bool readyNow(int fd, short events)
{
    pollfd p{fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

// Waits until `fd` is readable (or writable) or the deadline passes,
// running this thread's events meanwhile. Without an application object
// there are no events to run: a plain poll.
bool waitReady(int fd, bool forWrite, const QDeadlineTimer& deadline)
{
    const short events = forWrite ? POLLOUT : POLLIN;
    // Asked before the deadline, so a socket that is already ready counts even when no time is
    // left.
    if (readyNow(fd, events))
        return true;
    while (!deadline.hasExpired()) {
        // At least 1 ms, so a remainder rounded down to 0 does not spin. A deadline that never
        // expires reports -1 and is waited for in 1 ms slices.
        const int left = int(qMax<qint64>(1, deadline.remainingTime()));
        if (!QCoreApplication::instance()) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, left) > 0)
                return true;
            // A timeout or an interrupted poll goes back to the deadline check.
            continue;
        }
        QEventLoop loop;
        QSocketNotifier notifier(qintptr(fd), forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        // Looked at again now and then whatever the notifier says.
        QTimer::singleShot(qMin(left, 200), &loop, &QEventLoop::quit);
        loop.exec();
        // Either the notifier or the timer may have ended the loop, so the socket itself is asked.
        if (readyNow(fd, events))
            return true;
    }
    return false;
}

int headEnd(const QByteArray& in, int from) { return in.indexOf("\r\n\r\n", from); }

// Whether the chunked body from `at` is whole; its decoded bytes into
// `body` when it is.
int scanChunked(const QByteArray& in, int at, QByteArray* body)
{
    // The result uses the codes of parse: 1 whole, -1 more bytes needed, -2 malformed. Decoding
    // goes into a local buffer, so the caller's body changes only once the last chunk and the
    // trailer are in.
    QByteArray out;
    for (;;) {
        const int lineEnd = in.indexOf("\r\n", at);
        if (lineEnd < 0)
            return -1;
        QByteArray sizeText = in.mid(at, lineEnd - at);
        const int ext = sizeText.indexOf(';');
        if (ext >= 0)
            sizeText.truncate(ext);
        bool ok = false;
        // Sizes are hexadecimal and any extension is already cut off: "1a;x=y" gives 26.
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return -2;
        at = lineEnd + 2;
        if (size == 0) {
            // Trailer lines up to an empty one.
            for (;;) {
                const int end = in.indexOf("\r\n", at);
                if (end < 0)
                    return -1;
                if (end == at)
                    break;
                at = end + 2;
            }
            *body = out;
            return 1;
        }
        // The data and its closing CRLF must both be in. For "5\r\nhello\r\n" the data starts at
        // 3, 7 bytes are needed, and the next size line starts at 10.
        if (in.size() - at < size + 2)
            return -1;
        if (in.mid(int(at + size), 2) != "\r\n")
            return -2;
        out.append(in.constData() + at, int(size));
        at += int(size) + 2;
    }
}

// Parses what came so far into `a`: 1 whole, -1 not yet, -2 malformed
// (or, at the end of the stream `eof`, cut short).
int parse(const QByteArray& in, bool eof, HttpPostClient::Answer* a)
{
    // Start of the head being read; it moves on past each interim answer.
    int from = 0;
    for (;;) {
        const int end = headEnd(in, from);
        if (end < 0)
            return eof ? -2 : -1;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = in.mid(from, end - from).split('\n');
        const QList<QByteArray> statusParts = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = statusParts.size() >= 2 && statusParts.first().startsWith("HTTP/")
                               ? statusParts.at(1).toInt(&ok)
                               : 0;
        if (!ok)
            return -2;
        const int bodyAt = end + 4;
        // An interim answer (100 Continue): the real one follows.
        if (status >= 100 && status < 200 && status != 101) {
            from = bodyAt;
            continue;
        }
        // Set before the body is known to be whole, so an answer that fails later can still carry
        // a status; callers must go by the complete flag.
        a->status = status;
        // -1 stands for no Content-Length, as distinct from 0, which makes the answer whole as
        // soon as its head is in.
        qint64 length = -1;
        bool chunked = false;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                length = value.toLongLong(&ok);
                if (!ok || length < 0)
                    return -2;
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                chunked = true;
            }
        }
        // HTTP gives these two statuses no body whatever their headers say, so they are settled
        // before any length is looked at.
        if (status == 204 || status == 304) {
            a->body.clear();
            return 1;
        }
        // Chunking is looked at first because it overrides a Content-Length sent beside it.
        if (chunked) {
            const int whole = scanChunked(in, bodyAt, &a->body);
            return whole == -1 && eof ? -2 : whole;
        }
        if (length >= 0) {
            // At the end of the stream the missing bytes can no longer come, so "not yet" becomes
            // "cut short".
            if (in.size() - bodyAt < length)
                return eof ? -2 : -1;
            a->body = in.mid(bodyAt, int(length));
            return 1;
        }
        // Neither: the body runs to the close.
        if (!eof)
            return -1;
        a->body = in.mid(bodyAt);
        return 1;
    }
}

}  // namespace

// The HTTP status is not judged here: a whole answer with status 500 is still complete. In the
// other cases the error text says which stage failed.
HttpPostClient::Answer HttpPostClient::post(const QString& url, const QByteArray& body, int timeoutMs)
{
    Answer a;
    const QDeadlineTimer deadline(timeoutMs);
    const QUrl u(url);
    if (!u.isValid() || u.scheme() != QLatin1String("http") || u.host().isEmpty()) {
        a.error = QStringLiteral("not an http URL: ") + url;
        return a;
    }
    const QByteArray host = u.host().toUtf8();
    const QByteArray port = QByteArray::number(u.port(80));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found) {
        a.error = QStringLiteral("cannot resolve ") + u.host();
        return a;
    }
    Fd s;
    // Non-blocking, so that connect, send and recv return at once and all waiting goes through
    // waitReady, where events run and the deadline counts.
    s.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    int rc = s.fd < 0 ? -1 : ::connect(s.fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (s.fd < 0) {
        a.error = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return a;
    }
    // With either of these two codes the connection attempt carries on in the background, so it is
    // waited for rather than started again.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        a.error = QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(errno));
        return a;
    }
    if (rc != 0) {
        if (!waitReady(s.fd, true, deadline)) {
            a.error = QStringLiteral("connect: timed out");
            return a;
        }
        // The socket turns writable on failure as well as on success; SO_ERROR tells which it was.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            a.error = QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(err ? err : errno));
            return a;
        }
    }

    QByteArray target = u.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (u.hasQuery())
        target += "?" + u.query(QUrl::FullyEncoded).toUtf8();
    // An IPv6 address has colons of its own and needs brackets to set the port apart: "::1" with
    // port 80 becomes "[::1]:80".
    const QByteArray hostHeader = (host.contains(':') ? "[" + host + "]" : host) + ":" + port;
    QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: " + hostHeader +
                         "\r\nUser-Agent: orvale-test-client\r\nAccept: */*\r\n"
                         "Content-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

    int sent = 0;
    while (sent < request.size()) {
        // A send may take only part of the request, hence the running offset. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error code instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(s.fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(s.fd, true, deadline)) {
                a.error = QStringLiteral("send: timed out");
                return a;
            }
            continue;
        }
        a.error = QStringLiteral("send: ") + QString::fromLocal8Bit(std::strerror(errno));
        return a;
    }

    QByteArray in;
    char buf[65536];
    for (;;) {
        // Checked before every read, so a server that keeps sending small pieces cannot outlast
        // the deadline.
        if (deadline.hasExpired()) {
            a.error = QStringLiteral("timed out after %1 bytes").arg(in.size());
            return a;
        }
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            in.append(buf, int(n));
            const int state = parse(in, false, &a);
            // A whole answer returns at once, without waiting for the server to close.
            if (state == 1) {
                a.complete = true;
                return a;
            }
            if (state == -2) {
                a.error = QStringLiteral("a malformed answer");
                return a;
            }
            continue;
        }
        if (n == 0) {
            // The close is what completes a body with neither length nor chunking; any other
            // unfinished answer becomes an error here.
            const int state = parse(in, true, &a);
            a.complete = state == 1;
            if (!a.complete)
                a.error = in.isEmpty() ? QStringLiteral("closed without an answer")
                                       : QStringLiteral("closed before the whole answer");
            return a;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitReady(s.fd, false, deadline)) {
                a.error = QStringLiteral("timed out after %1 bytes").arg(in.size());
                return a;
            }
            continue;
        }
        a.error = QStringLiteral("recv: ") + QString::fromLocal8Bit(std::strerror(errno));
        return a;
    }
}

std::optional<QByteArray> HttpPostClient::postBody(const QString& url, const QByteArray& body, int timeoutMs)
{
    Answer a = post(url, body, timeoutMs);
    // An empty body from a whole answer stays distinct from nullopt, which means the exchange
    // failed.
    if (!a.complete)
        return std::nullopt;
    return a.body;
}

QJsonObject HttpPostClient::postJson(const QString& url, const QJsonObject& body, int timeoutMs)
{
    const auto out = postBody(url, QJsonDocument(body).toJson(QJsonDocument::Compact), timeoutMs);
    // A body that is not a JSON object also gives an empty object, so callers cannot tell it from
    // a failed exchange.
    return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

QJsonObject ProgramApiClient::postJson(const QString& url, const QJsonObject& body, int timeoutMs)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    for (;;) {
        const HttpPostClient::Answer a = HttpPostClient::post(url, json, timeoutMs);
        // The clock starts at this client's last accepted answer and is not restarted by retries.
        // Busy answers for the same URL are therefore retried for about a second at most; after
        // that the 503 is handled like any other answer. Each attempt gets the full timeout.
        const bool justAnswered = url == m_lastUrl && m_sinceAnswer.isValid() && m_sinceAnswer.elapsed() < 1000;
        if (a.complete && a.status == 503 && justAnswered && a.body.contains("same url task has not been completed")) {
            // The handler lets the route go right after its answer.
            QEventLoop loop;
            // Waiting in an event loop rather than sleeping lets a handler in this thread finish.
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            continue;
        }
        if (!a.complete)
            return QJsonObject();
        // Noted for any accepted answer, whatever its status; a failed exchange leaves the earlier
        // note in place.
        m_lastUrl = url;
        m_sinceAnswer.start();
        return QJsonDocument::fromJson(a.body).object();
    }
}

}  // namespace testsupport
