// The in-process JSON POST client of the tests (support/httppostclient.h)
// against the server adapter the program answers with, and against a raw
// server for the ways an answer may be framed that the adapter never uses
// (chunked, to the close, after 100 Continue, cut short). Where curl is
// installed it is asked the same and must print the same body.
#include "httpserver/httpserver.h"
#include "serverthread.h"
#include "support/httppostclient.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using httpserver::Exchange;
using httpserver::HttpServer;
using httpserver::Reply;
using testsupport::HttpPostClient;

namespace {

// "/echo" answers {"path", "body", "bytes"} at once, "/missing" 404 with
// a JSON body, "/big" 3 MB of JSON; every other path waits for
// deliver().
class Handler : public httpserver::RequestHandler {
public:
    std::optional<Reply> onHead(Exchange&) override { return std::nullopt; }
    void onBody(Exchange& ex, const char* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bodies[ex.id].append(data, int(size));
    }
    std::optional<Reply> onComplete(Exchange& ex) override
    {
        QByteArray body;
        {
            std::lock_guard<std::mutex> lock(mutex);
            body = bodies.take(ex.id);
        }
        if (ex.path() == "/echo") {
            const QJsonObject o{{"path", QString::fromUtf8(ex.path())},
                                {"body", QJsonDocument::fromJson(body).object()},
                                {"bytes", body.size()}};
            return httpserver::plainReply(200, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact));
        }
        if (ex.path() == "/missing")
            return httpserver::plainReply(404, "application/json", R"({"code":404,"msg":"no such route"})");
        if (ex.path() == "/big") {
            QByteArray big = "{\"rows\":[";
            for (int i = 0; i < 30000; ++i)
                big += (i ? "," : "") + QByteArray("\"") + QByteArray(95, char('a' + i % 26)) + "\"";
            big += "]}";
            return httpserver::plainReply(200, "application/json", big);
        }
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back(ex.id);
        return std::nullopt;
    }

    std::vector<quint64> waitingIds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }

    std::mutex mutex;
    QHash<quint64, QByteArray> bodies;
    std::vector<quint64> waiting;
};

// What `curl -s -m 30 -H "Content-Type: application/json" -d BODY URL`
// prints, or nothing when curl is not installed.
std::optional<QByteArray> curlPrints(const QString& url, const QByteArray& body)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(QStringLiteral("curl"), {"-s", "-m", "30", "-H", "Content-Type: application/json", "--data-binary", "@-", url});
    p.write(body);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return std::nullopt;
    return p.readAllStandardOutput();
}

// A raw server on a free loopback port: for each answer in turn it takes
// one connection, reads one request (its head and the body its
// Content-Length names), writes that answer in the pieces given, and
// closes (unless `keepOpen`: then it holds the connection until the client
// goes).
class RawServer {
public:
    explicit RawServer(std::vector<QByteArray> answer, bool keepOpen = false)
        : RawServer(std::vector<std::vector<QByteArray>>(1, std::move(answer)), keepOpen)
    {
    }
    explicit RawServer(std::vector<std::vector<QByteArray>> answers, bool keepOpen = false)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, answers = std::move(answers), keepOpen] {
            for (const std::vector<QByteArray>& answer : answers)
                if (!serveOne(answer, keepOpen))
                    return;
        });
    }
    ~RawServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/raw").arg(m_port); }
    bool ok() const { return m_port != 0; }
    QByteArray request()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    bool serveOne(const std::vector<QByteArray>& answer, bool keepOpen)
    {
        const int c = ::accept(m_listen, nullptr, nullptr);
        if (c < 0)
            return false;
        QByteArray in;
        char buf[4096];
        for (;;) {
            const int end = in.indexOf("\r\n\r\n");
            if (end >= 0) {
                const int at = in.toLower().indexOf("content-length:");
                const int length = at < 0 ? 0 : in.mid(at + 15, in.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                if (in.size() >= end + 4 + length)
                    break;
            }
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, int(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request = in;
        }
        for (const QByteArray& piece : answer) {
            if (::send(c, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) < 0)
                break;
            QThread::msleep(5);  // apart, so the client reads them apart
        }
        if (keepOpen)
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
        ::close(c);
        return true;
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    QByteArray m_request;
};

TEST(HttpPostClientTest, AnswersAsTheAdapterSentIt)
{
    Handler handler;
    ServerThread st(&handler);
    ASSERT_TRUE(st.listened);
    const QJsonObject body{{"detect_index", 1}, {"uuids", QJsonArray{"HOLDCAM01"}}};
    const HttpPostClient::Answer a =
        HttpPostClient::post(st.url("/echo"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(a.complete) << a.error.toStdString();
    EXPECT_EQ(a.status, 200);
    const QJsonObject o = QJsonDocument::fromJson(a.body).object();
    EXPECT_EQ(o.value("path").toString(), "/echo");
    EXPECT_EQ(o.value("body").toObject(), body);
    EXPECT_EQ(HttpPostClient::postJson(st.url("/echo"), body), o);
    EXPECT_EQ(HttpPostClient::postJson(st.url("/echo")).value("bytes").toInt(), 2) << "an empty object is sent as {}";
}

// curl -s prints the body whatever the status: so does the client.
TEST(HttpPostClientTest, ARefusedRouteGivesItsBody)
{
    Handler handler;
    ServerThread st(&handler);
    ASSERT_TRUE(st.listened);
    const HttpPostClient::Answer a = HttpPostClient::post(st.url("/missing"), "{}");
    ASSERT_TRUE(a.complete) << a.error.toStdString();
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, QByteArray(R"({"code":404,"msg":"no such route"})"));
    if (const auto curl = curlPrints(st.url("/missing"), "{}")) {
        EXPECT_EQ(a.body, *curl) << "curl prints another body";
    }
}

TEST(HttpPostClientTest, LargeBodiesGoAndComeWhole)
{
    Handler handler;
    ServerThread st(&handler);
    ASSERT_TRUE(st.listened);
    // 2 MB out: more than one send fits in the socket's buffer.
    const QJsonObject big{{"pad", QString(2 * 1024 * 1024, QChar('x'))}};
    const QByteArray sent = QJsonDocument(big).toJson(QJsonDocument::Compact);
    const QJsonObject echoed = HttpPostClient::postJson(st.url("/echo"), big);
    EXPECT_EQ(echoed.value("bytes").toInt(), sent.size());
    EXPECT_EQ(echoed.value("body").toObject(), big);
    // 3 MB back: many reads.
    const HttpPostClient::Answer a = HttpPostClient::post(st.url("/big"), "{}");
    ASSERT_TRUE(a.complete) << a.error.toStdString();
    EXPECT_EQ(a.body.size(), 9 + 30000 * 98 - 1 + 2);  // 30000 rows of 97 bytes, a comma between each two
    EXPECT_EQ(QJsonDocument::fromJson(a.body).object().value("rows").toArray().size(), 30000);
    if (const auto curl = curlPrints(st.url("/big"), "{}")) {
        EXPECT_EQ(a.body, *curl) << "curl prints another body";
    }
}

// The simulators of a test thread answer on its events: a client that
// blocked the thread while it waits would silence them. The answer here
// comes only once a timer of this thread has fired.
TEST(HttpPostClientTest, TheThreadsEventsRunWhileItWaits)
{
    Handler handler;
    ServerThread st(&handler);
    ASSERT_TRUE(st.listened);
    std::atomic<bool> fired{false};
    QTimer::singleShot(20, [&] { fired = true; });
    std::atomic<bool> done{false};
    std::thread deliverer([&] {
        while (!done && (handler.waitingIds().empty() || !fired))
            QThread::msleep(2);
        if (!done)
            st.server.deliver(handler.waitingIds().front(), httpserver::plainReply(200, "application/json", R"({"code":0})"));
    });
    const HttpPostClient::Answer a = HttpPostClient::post(st.url("/later"), "{}", 20000);
    done = true;
    deliverer.join();
    EXPECT_TRUE(fired) << "the thread's timer did not fire while the client waited";
    ASSERT_TRUE(a.complete) << a.error.toStdString();
    EXPECT_EQ(a.body, QByteArray(R"({"code":0})"));
}

TEST(HttpPostClientTest, NoServerOrNoAnswerGivesNothing)
{
    // A port nobody listens on: refused at once.
    quint16 closedPort = 0;
    {
        Handler handler;
        ServerThread st(&handler);
        ASSERT_TRUE(st.listened);
        closedPort = st.server.boundPort();
    }
    const QString refused = QStringLiteral("http://127.0.0.1:%1/echo").arg(closedPort);
    EXPECT_FALSE(HttpPostClient::post(refused, "{}", 20000).complete);
    EXPECT_EQ(HttpPostClient::postJson(refused, QJsonObject{{"a", 1}}, 20000), QJsonObject());

    // Heard, never answered: nothing once the time given is up.
    Handler handler;
    ServerThread st(&handler);
    ASSERT_TRUE(st.listened);
    const HttpPostClient::Answer a = HttpPostClient::post(st.url("/never"), "{}", 300);
    EXPECT_FALSE(a.complete);
    EXPECT_TRUE(a.error.contains("timed out")) << a.error.toStdString();
    EXPECT_EQ(HttpPostClient::postJson(st.url("/never"), {}, 300), QJsonObject());
}

TEST(HttpPostClientTest, TheRequestNamesItsBodyAndType)
{
    RawServer raw({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    ASSERT_TRUE(raw.ok());
    const QByteArray body = R"({"status":"stop"})";
    ASSERT_TRUE(HttpPostClient::post(raw.url(), body, 20000).complete);
    const QByteArray r = raw.request();
    EXPECT_TRUE(r.startsWith("POST /raw HTTP/1.1\r\n")) << r.toStdString();
    EXPECT_TRUE(r.contains("\r\nContent-Type: application/json\r\n")) << r.toStdString();
    EXPECT_TRUE(r.contains("\r\nContent-Length: 17\r\n")) << r.toStdString();
    EXPECT_TRUE(r.endsWith("\r\n\r\n" + body)) << r.toStdString();
}

TEST(HttpPostClientTest, EachFramingOfAnAnswerIsReadWhole)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        bool keepOpen;
        QByteArray body;
    };
    const Case cases[] = {
        {"by its length, the connection held open", {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 11\r\n\r\n{\"a\":", "[1,2]}"}, true,
         R"({"a":[1,2]})"},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":", "\r\n6;x=y\r\n[1,2]}\r\n0\r\n\r\n"},
         true, R"({"a":[1,2]})"},
        {"to the close", {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":", "[1,2]}"}, false,
         R"({"a":[1,2]})"},
        {"after 100 Continue", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}, true,
         "{}"},
    };
    for (const Case& c : cases) {
        RawServer raw(c.pieces, c.keepOpen);
        ASSERT_TRUE(raw.ok());
        const HttpPostClient::Answer a = HttpPostClient::post(raw.url(), "{}", 20000);
        EXPECT_TRUE(a.complete) << c.name << ": " << a.error.toStdString();
        EXPECT_EQ(a.status, 200) << c.name;
        EXPECT_EQ(a.body, c.body) << c.name;
    }
}

TEST(HttpPostClientTest, AnAnswerCutShortGivesNothing)
{
    const std::vector<QByteArray> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"a\":1}"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Le"},
        {},
    };
    for (const auto& pieces : cases) {
        RawServer raw(pieces);
        ASSERT_TRUE(raw.ok());
        const HttpPostClient::Answer a = HttpPostClient::post(raw.url(), "{}", 20000);
        EXPECT_FALSE(a.complete) << (pieces.empty() ? "" : pieces.front().toStdString());
        RawServer again(pieces);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(HttpPostClient::postBody(again.url(), "{}", 20000), std::nullopt);
    }
}

}  // namespace

namespace {

const QByteArray kOk1 = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
const QByteArray kOk2 = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":2}";
const QByteArray kRouteBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 50\r\n\r\n"
                              "The previous same url task has not been completed.";

// The program lets a route go just after its answer: the route asked
// again at once may be refused as still running, and is asked again.
TEST(ProgramApiClientTest, TheRouteJustAnsweredIsAskedAgainWhileItIsLetGo)
{
    RawServer raw(std::vector<std::vector<QByteArray>>{{kOk1}, {kRouteBusy}, {kRouteBusy}, {kOk2}});
    ASSERT_TRUE(raw.ok());
    testsupport::ProgramApiClient client;
    EXPECT_EQ(client.postJson(raw.url(), {}, 20000), QJsonObject({{"a", 1}}));
    EXPECT_EQ(client.postJson(raw.url(), {}, 20000), QJsonObject({{"a", 2}}));
}

// A route not just answered that is refused as running: nothing, as curl
// gets nothing from that text.
TEST(ProgramApiClientTest, ARouteRunningForAnotherClientIsNoAnswer)
{
    RawServer raw(std::vector<std::vector<QByteArray>>{{kRouteBusy}, {kOk2}});
    ASSERT_TRUE(raw.ok());
    testsupport::ProgramApiClient client;
    EXPECT_EQ(client.postJson(raw.url(), {}, 20000), QJsonObject());
    EXPECT_EQ(client.postJson(raw.url(), {}, 20000), QJsonObject({{"a", 2}}));
}

}  // namespace
