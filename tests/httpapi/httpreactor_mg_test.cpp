// The reactor over real sockets on 127.0.0.1: refusals byte for byte,
// screening once the body is in, request parsing, threads, liveness and the
// answer of a request no handler answered.
#include "foundation/foundationservices.h"
#include "httpapi/reactorbench.h"
#include "platform/system/monotonicclock.h"
#include "support/logcapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using reactorbench::answerJson;
using reactorbench::Bench;
using reactorbench::waitUntil;

namespace {

// The expected Content-Length is taken from this constant's size, so a changed space here alters
// both the header and the body the two 404 cases compare.
const QByteArray k404Page =
    "<html>  <head>    <title>404 Not Found</title>  </head>  <body>    <h1>404 Not Found</h1>    <p>The requested "
    "URL was not found on this server.</p>  </body></html>";

// Frames a body of 'z' bytes for Transfer-Encoding: chunked. A chunk is its size in hex, a line
// end, the data and a line end; the chunk of size 0 closes the body. The payload is rounded up to
// whole MiB: a total of 1 would still give one full piece.
QByteArray chunked(const QByteArray& head, qint64 total)
{
    Q_UNUSED(head);
    QByteArray out;
    const QByteArray piece(1 << 20, 'z');
    // The count covers payload and not framing. For 21 << 20 the loop runs 21 times and frames
    // 22020096 bytes, with "100000" as the size line of every chunk.
    for (qint64 sent = 0; sent < total; sent += piece.size())
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    return out + "0\r\n\r\n";
}

}  // namespace

// Compares complete replies, so a reordered header or a missing line end fails too. The route is
// registered before the start because three of the four refusals depend on it: the encoded path
// must miss it, and the two large bodies must be refused although it matches.
TEST(HttpReactorTest, ImmediateRefusalsByteForByte)
{
    Bench b;
    b.reactor.routes.insert("/dide/action/setstatus", [&](const CTask_FormData_Mongoose& r) { answerJson(b.reactor, r); });
    ASSERT_TRUE(b.start());
    // The text is 48 bytes with its final newline, which is the Content-Length written out in both
    // 413 replies below. The limit it names is 20 MiB, 20 << 20.
    const QByteArray tooLarge = "Payload Too Large, MG_MAX_RECV_SIZE is 20971520\n";
    struct Case { const char* name; QByteArray request; QByteArray reply; };
    // "%61" is the letter a, so a decoded path would hit the registered route; the 404 shows that
    // the raw path is looked up. The declared-length case sends no body at all, so its 413 has to
    // come from the head alone. The chunked case carries 21 MiB, one more than the limit, and
    // announces no total.
    const Case cases[] = {
        {"unknown route", "GET /dide/none HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: "
             + QByteArray::number(k404Page.size()) + "\r\n\r\n" + k404Page},
        {"percent-encoded path is not decoded", "GET /dide/%61ction/setstatus HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: "
             + QByteArray::number(k404Page.size()) + "\r\n\r\n" + k404Page},
        {"declared body at the limit, refused before the body",
         "POST /dide/action/setstatus HTTP/1.1\r\nHost: t\r\nContent-Length: 20971520\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 48\r\n\r\n" + tooLarge},
        {"chunked body past the limit, refused at its end",
         "POST /dide/action/setstatus HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
             + chunked({}, 21 << 20),
         "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 48\r\n\r\n" + tooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.raw(c.request, 60000), c.reply) << c.name;

    // One byte below the limit passes to the route.
    const QByteArray body(20971519, 'x');
    // Together with the declared case above this pins the edge: 20971520 is refused and 20971519
    // is served, so the limit itself is already too large.
    const QByteArray ok =
        b.raw("POST /dide/action/setstatus HTTP/1.1\r\nHost: t\r\nContent-Length: 20971519\r\n\r\n" + body, 60000);
    EXPECT_TRUE(ok.startsWith("HTTP/1.1 200 OK\r\n")) << ok.left(200).toStdString();
}

// Fills the reactor to its edge in three steps: three requests held inside handlers, 51 more
// waiting in the queue, then one that must be refused. The semaphore starts empty, so no handler
// can finish and free a place before the release at the end.
TEST(HttpReactorTest, QueueLimitWithEveryWorkerHeld)
{
    Bench b;
    QSemaphore hold;
    std::atomic<int> entered{0};
    b.reactor.routes.insert("/dide/context/heartbeat", [&](const CTask_FormData_Mongoose& r) {
        // Counted before the block, so a count of 3 means three workers have really taken a
        // request off the queue. It is atomic because the handlers run on different threads.
        entered++;
        hold.acquire();
        answerJson(b.reactor, r);
    });
    ASSERT_TRUE(b.start());
    const QByteArray request = "GET /dide/context/heartbeat HTTP/1.1\r\nHost: t\r\n\r\n";
    std::vector<std::unique_ptr<testsupport::RawHttpConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<testsupport::RawHttpConnection>(b.port()));
        ASSERT_TRUE(held.back()->send(request));
    }
    // Without this wait one of the first three might still sit in the queue, and the places left
    // for the next 51 would be uncertain.
    ASSERT_TRUE(waitUntil([&] { return entered.load() == 3; })) << "three workers hold a request each";
    // 51 wait in the queue ...
    testsupport::LogCapture log;
    // The log capture begins after the first three requests were taken, so the count of 51
    // expected below covers these connections alone.
    for (int i = 0; i < 51; ++i) {
        held.push_back(std::make_unique<testsupport::RawHttpConnection>(b.port()));
        ASSERT_TRUE(held.back()->send(request));
    }
    // The server thread queues each request in the turn it logs it received.
    ASSERT_TRUE(waitUntil([&] { return log.count("[MG_RECV]:") == 51; })) << "the 51 are queued";
    // ... the next is refused.
    const QByteArray refused = b.raw(request);
    const QByteArray text = "Service _Queue_RecvDatas is full.";
    EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/html; "
                       "charset=UTF-8\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text);
    // More permits than the 54 accepted requests need, so no handler blocks again while the queue
    // drains.
    hold.release(1000);
    for (auto& c : held)
        EXPECT_TRUE(c->readAll().startsWith("HTTP/1.1 200 OK")) << "every waiting request is answered";
}

// Sends two requests for one URL while the first is still in its handler, once with the rule on
// and once with it off. On, the second is refused at once; off, it reaches a second worker.
TEST(HttpReactorTest, SameUrlRuleAndItsSwitch)
{
    for (bool onlyUrl : {true, false}) {
        Bench b;
        b.reactor.set_limit_onlyurl(onlyUrl);
        QSemaphore hold;
        std::atomic<int> running{0}, maxRunning{0};
        b.reactor.routes.insert("/dide/context/record", [&](const CTask_FormData_Mongoose& r) {
            // The guard takes the reactor and the URL without its query, so requests that differ
            // in their parameters alone count as the same URL.
            CLimit_List_WorkingUrl guard(&b.reactor, r.data.url);
            maxRunning = std::max(maxRunning.load(), ++running);
            hold.acquire();
            --running;
            // The URL is let go before the answer is handed over; in the other order a client that
            // reacts quickly to the reply could still find its URL taken.
            guard.release();
            answerJson(b.reactor, r);
        });
        ASSERT_TRUE(b.start());
        const QByteArray request = "GET /dide/context/record HTTP/1.1\r\nHost: t\r\n\r\n";
        testsupport::RawHttpConnection first(b.port());
        ASSERT_TRUE(first.send(request));
        // The second request may go out only after the first is inside its handler, or there would
        // be no running URL for it to meet.
        ASSERT_TRUE(waitUntil([&] { return running.load() == 1; }));
        testsupport::RawHttpConnection second(b.port());
        ASSERT_TRUE(second.send(request));
        if (onlyUrl) {
            const QByteArray text = "The previous same url task has not been completed.";
            EXPECT_EQ(second.readAll(), "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: "
                                        "text/html; charset=UTF-8\r\nContent-Length: "
                                            + QByteArray::number(text.size()) + "\r\n\r\n" + text);
        } else {
            // No permit has been given yet, so a count of 2 can only mean that both handlers are
            // inside at the same moment.
            EXPECT_TRUE(waitUntil([&] { return running.load() == 2; })) << "both run at once";
        }
        // Two permits cover both rounds. With the rule on one handler ran and one permit stays
        // unused, which does no harm since the semaphore belongs to this round.
        hold.release(2);
        EXPECT_TRUE(first.readAll().startsWith("HTTP/1.1 200 OK"));
        // With the rule on, the second connection's refusal was already read above, so there is
        // nothing more to expect from it.
        if (!onlyUrl) {
            EXPECT_TRUE(second.readAll().startsWith("HTTP/1.1 200 OK"));
        }
    }
}

// Each round sends the same request twice while the first handler is still blocked after its
// answer. The second reply therefore shows when the URL became free: with the early release, or
// not before the handler returns.
TEST(HttpReactorTest, UrlReleasedBeforeTheHandOverLetsAnImmediateRetryIn)
{
    // A handler whose reply is its last act lets go of the URL first; one
    // that answers and then works keeps it until it returns.
    for (bool workAfterAnswer : {false, true}) {
        // Declared before the bench so that they are destroyed after it; handlers blocked on them
        // must not outlive them.
        QSemaphore leave, done;
        Bench b;
        // Every handler still held lets go before the reactor stops.
        auto letGo = qScopeGuard([&] { leave.release(2); });
        b.reactor.routes.insert("/dide/action/redetect", [&](const CTask_FormData_Mongoose& r) {
            CLimit_List_WorkingUrl guard(&b.reactor, r.data.url);
            if (!workAfterAnswer)
                guard.release();
            answerJson(b.reactor, r);
            leave.acquire();  // the handler has not returned until the retry is answered
            done.release();
        });
        ASSERT_TRUE(b.start());
        const QByteArray request = "GET /dide/action/redetect HTTP/1.1\r\nHost: t\r\n\r\n";
        // This returns with the reply although the handler still waits on the semaphore, so the
        // retry below runs into an unfinished handler in both rounds.
        ASSERT_TRUE(b.raw(request).startsWith("HTTP/1.1 200 OK"));
        const QByteArray retry = b.raw(request);
        // Compares two truth values: a 503 is required when the handler works on after its answer,
        // and is wrong when it released the URL first.
        EXPECT_EQ(retry.startsWith("HTTP/1.1 503"), workAfterAnswer) << retry.left(40).toStdString();
        // A refused retry never reaches the handler, so one handler has to be let go; an admitted
        // retry makes it two.
        const int handlers = workAfterAnswer ? 1 : 2;
        // Dismissed before the exact release, or the guard would add two more permits when the
        // scope ends.
        letGo.dismiss();
        leave.release(handlers);
        EXPECT_TRUE(done.tryAcquire(handlers, 30000)) << "every handler that ran returns";
    }
}

// Sends raw requests and inspects the record the handler was given. The handler copies it under
// the mutex and then answers, so once the reply is in, the copy is complete and the test thread
// may read it.
TEST(HttpReactorTest, RequestRecordFromTheWire)
{
    Bench b;
    std::mutex m;
    CTask_FormData_Mongoose seen;
    QString actingUser;
    b.reactor.routes.insert("/dide/system/setparams", [&](const CTask_FormData_Mongoose& r) {
        {
            std::lock_guard<std::mutex> lock(m);
            seen = r;
            // Read inside the handler because the acting user applies while the handler runs;
            // asked from the test thread it would tell nothing about the request.
            actingUser = OperationRecord_Interface::actingUser();
        }
        answerJson(b.reactor, r);
    });
    ASSERT_TRUE(b.start());
    testsupport::LogCapture log;
    struct Case {
        const char* name;
        QByteArray extraHeaders;
        QByteArray body;
        std::function<void(const CTask_FormData_Mongoose&, const QString&)> check;
    };
    const Case cases[] = {
        {"JSON with a charset, names in any case", "content-type: Application/JSON; charset=utf-8\r\nuser-id: op7\r\n",
         R"({"k":5})",
         [](const CTask_FormData_Mongoose& r, const QString& acting) {
             EXPECT_EQ(r.data.json.value("k").toInt(), 5);
             // A body that parsed as JSON is found in the json field alone, and the raw body field
             // stays empty. The last case shows the counterpart: without a JSON type the bytes
             // stay in body.
             EXPECT_TRUE(r.data.body.isEmpty());
             EXPECT_EQ(r.data.user_id, "op7");
             EXPECT_EQ(acting, "op7") << "the request's user acts while its handler runs";
         }},
        {"bad JSON is queued empty and flagged", "Content-Type: application/json\r\n", "{oops",
         [&](const CTask_FormData_Mongoose& r, const QString&) {
             EXPECT_TRUE(r.data.json.isEmpty());
             EXPECT_TRUE(r.data.json_invalid);
             EXPECT_TRUE(log.anyContains("json error:"));
         }},
        {"an empty body declared JSON is no body, not bad JSON", "Content-Type: application/json\r\n", "",
         [](const CTask_FormData_Mongoose& r, const QString&) {
             EXPECT_TRUE(r.data.json.isEmpty());
             EXPECT_FALSE(r.data.json_invalid);
             EXPECT_TRUE(r.data.body.isEmpty());
         }},
        {"an empty header value does not end the copy", "X-Empty:\r\nUser-ID: op9\r\n", "raw",
         [](const CTask_FormData_Mongoose& r, const QString&) {
             EXPECT_EQ(r.data.user_id, "op9");
             EXPECT_TRUE(r.data.headers.contains("X-Empty"));
             EXPECT_EQ(r.data.body, QByteArray("raw"));
             EXPECT_EQ(r.data.method, "POST");
             EXPECT_EQ(r.peer_ip, "127.0.0.1");
         }},
    };
    for (const Case& c : cases) {
        // The query "a=b=c&&d&=x" packs four edge cases. The first '=' splits, so a gets "b=c";
        // the empty part between "&&" is dropped; "d" without '=' has an empty value; "=x" becomes
        // a key x with an empty value. That leaves three entries.
        const QByteArray reply = b.raw("POST /dide/system/setparams?a=b=c&&d&=x HTTP/1.1\r\nHost: t\r\nUser-Agent: ua1\r\n"
                                       + c.extraHeaders + "Content-Length: " + QByteArray::number(c.body.size())
                                       + "\r\n\r\n" + c.body);
        ASSERT_TRUE(reply.startsWith("HTTP/1.1 200 OK")) << c.name;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(seen.data.url, "/dide/system/setparams") << c.name;
        EXPECT_EQ(seen.data.query.value("a").toString(), "b=c") << c.name;
        EXPECT_TRUE(seen.data.query.contains("d") && seen.data.query.value("d").toString().isEmpty()) << c.name;
        EXPECT_TRUE(seen.data.query.contains("x") && seen.data.query.value("x").toString().isEmpty()) << c.name;
        EXPECT_EQ(seen.data.query.size(), 3) << c.name;
        EXPECT_EQ(seen.data.user_agent, "ua1") << c.name;
        c.check(seen, actingUser);
    }

    // No User-Agent: a fresh identifier, echoed back in the reply.
    const auto reply = testsupport::RawHttpReply::parse(b.get("/dide/system/setparams"));
    // Taken after the reply has been read. The handler needs the same mutex before it answers, so
    // locking first would block both sides.
    std::lock_guard<std::mutex> lock(m);
    // The made-up identifier has 32 characters, 28 of them after the "VC_#" prefix.
    EXPECT_EQ(seen.data.user_agent.size(), 32);
    EXPECT_TRUE(seen.data.user_agent.startsWith("VC_#"));
    EXPECT_EQ(reply.header("User-Agent"), seen.data.user_agent.toUtf8());
    // The case before ran as op9. Both values must be empty again, so no user is carried from one
    // request into the next.
    EXPECT_TRUE(seen.data.user_id.isEmpty());
    EXPECT_TRUE(actingUser.isEmpty());
}

// Records which thread emits the signal and which runs the handler, then answers from a third
// thread. Five requests go one after another, so a missed wake-up would show as a timed-out reply.
TEST(HttpReactorTest, HandlersRunOnWorkersAndRepliesNeverWaitForThePoll)
{
    Bench b;
    std::mutex m;
    std::vector<QThread*> signalThreads, handlerThreads;
    // The direct connection matters: the slot runs on the thread that emits, so the current thread
    // noted here is the emitter's. A queued one would move the call to the thread the reactor
    // object belongs to.
    QObject::connect(&b.reactor, &HttpReactor_MG::sigRecvMessage, &b.reactor,
                     [&](const CTask_FormData_Mongoose&) {
                         std::lock_guard<std::mutex> lock(m);
                         signalThreads.push_back(QThread::currentThread());
                     },
                     Qt::DirectConnection);
    b.reactor.routes.insert("/dide/context/heartbeat", [&](const CTask_FormData_Mongoose& r) {
        {
            std::lock_guard<std::mutex> lock(m);
            handlerThreads.push_back(QThread::currentThread());
        }
        // Answered from yet another thread, after a pause.
        std::thread([&b, r] {
            // The record is captured by value because the handler returns during this pause, and a
            // reference to its argument would dangle.
            QThread::msleep(20);
            answerJson(b.reactor, r);
        }).detach();
    });
    // The loop's own sleep outlasts every wait below: a reply arrives only
    // because its hand-over wakes the loop.
    httpserver::ServerOptions options;
    // Ten minutes against the 30 seconds the client waits below, so a reply that depended on the
    // poll running out would come too late.
    options.pollLimitMs = 600000;
    options.clientTimeoutSecs = 600;
    b.reactor.set_server_options(options);
    ASSERT_TRUE(b.start());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(b.raw("GET /dide/context/heartbeat HTTP/1.1\r\nHost: t\r\n\r\n", 30000).startsWith("HTTP/1.1 200 OK"))
            << "a handed-over reply wakes the server";
    }
    std::lock_guard<std::mutex> lock(m);
    // Must stop the test on a mismatch, because the loop below indexes by this size. Requests do
    // not overlap, so entry i of both lists belongs to the same request.
    ASSERT_EQ(handlerThreads.size(), 5u);
    for (size_t i = 0; i < handlerThreads.size(); ++i) {
        EXPECT_NE(handlerThreads[i], QThread::currentThread());
        // The reactor is itself a QThread, so its address stands for the server thread in this
        // comparison.
        EXPECT_NE(handlerThreads[i], static_cast<QThread*>(&b.reactor)) << "not on the server thread";
        EXPECT_EQ(signalThreads[i], handlerThreads[i]) << "the signal comes on the handler's worker";
    }
}

TEST(HttpReactorTest, LivenessFollowsTheServerLoop)
{
    // The loop's age moves only when the test says, however slowly it runs.
    platform::MonotonicClock::freezeForTest(true);
    // Declared before the bench, so the clock is thawed after the reactor is gone.
    const auto thaw = qScopeGuard([] { platform::MonotonicClock::freezeForTest(false); });
    Bench b;
    EXPECT_FALSE(b.reactor.isRunning_mg()) << "before the start";
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(b.reactor.isRunning_mg());

    // The loop stalls: after 2 s without a turn it no longer counts as running.
    QSemaphore stalled, release;
    // Blocks the server loop from within. The first semaphore tells the test that the loop is
    // stuck, the second lets it go on.
    b.reactor.runOnServerThread([&] {
        stalled.release();
        release.acquire();
    });
    ASSERT_TRUE(stalled.tryAcquire(1, 30000));
    EXPECT_TRUE(b.reactor.isRunning_mg());
    // 2100 ms is just past the 2 s limit. The check before it passes because the frozen clock has
    // not aged the last turn.
    platform::MonotonicClock::advanceForTest(2100);
    EXPECT_FALSE(b.reactor.isRunning_mg());
    release.release();
    // Polled, since the loop needs a turn on its own thread to renew its mark after the release.
    EXPECT_TRUE(waitUntil([&] { return b.reactor.isRunning_mg(); }));

    // A second reactor on the taken port never runs.
    testsupport::LogCapture log;
    HttpReactor_MG second;
    second.reAction(QHostAddress::LocalHost, b.port());
    // The thread ends by itself when the port cannot be bound; no stop has been requested yet.
    EXPECT_TRUE(waitUntil([&] { return !second.isRunning(); }));
    EXPECT_FALSE(second.isRunning_mg());
    EXPECT_TRUE(log.anyContains(QStringLiteral("[HTTP] cannot listen on http://127.0.0.1:%1").arg(b.port())));
    second.stopAll();
}

TEST(HttpReactorTest, RequestNoHandlerAnsweredGetsMinusOne)
{
    Bench b;
    // The handler returns without answering or keeping the record. The client still gets a
    // well-formed reply: status 200, with the failure told by code -1 and the URL in the message.
    b.reactor.routes.insert("/dide/context/lastshowlive", [](const CTask_FormData_Mongoose&) {});
    ASSERT_TRUE(b.start());
    testsupport::LogCapture log;
    const auto reply = testsupport::RawHttpReply::parse(b.get("/dide/context/lastshowlive", "User-Agent: u\r\n"));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, R"({"code":-1,"msg":"request not answered: /dide/context/lastshowlive","result":{}})");
    EXPECT_TRUE(waitUntil([&] { return log.anyContains("no handler answered"); }));
}

// Restarts the reactor with four requests unanswered. Their clients must see a bare close, new
// requests must be served, and the number of open descriptors must fall back to where it was.
TEST(HttpReactorTest, RestartClosesWaitingConnectionsAndServesAgain)
{
    Bench b;
    std::mutex m;
    // Keeping copies holds the requests open: a record that is dropped unanswered gets the code -1
    // reply, as the test above shows.
    std::vector<CTask_FormData_Mongoose> kept;  // records held, never answered
    b.reactor.routes.insert("/dide/context/getpicture", [&](const CTask_FormData_Mongoose& r) {
        std::lock_guard<std::mutex> lock(m);
        kept.push_back(r);
    });
    b.reactor.routes.insert("/dide/context/heartbeat", [&](const CTask_FormData_Mongoose& r) { answerJson(b.reactor, r); });
    QSemaphore hold;
    std::atomic<int> entered{0};
    b.reactor.routes.insert("/dide/context/record", [&](const CTask_FormData_Mongoose& r) {
        entered++;
        hold.acquire();
        answerJson(b.reactor, r);
    });
    ASSERT_TRUE(b.start());
    {
        // Every thread of the reactor is up: the server answers and each of
        // the three workers holds a request at once.
        auto letGo = qScopeGuard([&] { hold.release(3); });
        std::vector<std::unique_ptr<testsupport::RawHttpConnection>> warm;
        for (int i = 0; i < 3; ++i) {
            warm.push_back(std::make_unique<testsupport::RawHttpConnection>(b.port()));
            ASSERT_TRUE(warm.back()->send("GET /dide/context/record HTTP/1.1\r\nHost: t\r\n\r\n"));
        }
        ASSERT_TRUE(waitUntil([&] { return entered.load() == 3; }));
        letGo.dismiss();
        hold.release(3);
        for (auto& c : warm)
            ASSERT_TRUE(c->readAll().startsWith("HTTP/1.1 200 OK"));
    }
    // Measured after the warm-up, when the warm connections are closed on the client side and the
    // threads run, so descriptors opened on first use are not mistaken for a leak.
    const int fdsBefore = testsupport::openFdCount();
    std::vector<std::unique_ptr<testsupport::RawHttpConnection>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<testsupport::RawHttpConnection>(b.port()));
        ASSERT_TRUE(waiting.back()->send("GET /dide/context/getpicture HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return kept.size() == 4;
    }));
    ASSERT_TRUE(b.start());  // reAction: stop both sides, start again
    for (auto& c : waiting) {
        // Not even the fallback reply is sent: the stop closes the sockets without a byte.
        EXPECT_EQ(c->readAll(30000), QByteArray());
        EXPECT_TRUE(c->closedByPeer());
    }
    EXPECT_TRUE(b.get("/dide/context/heartbeat").startsWith("HTTP/1.1 200 OK"));
    {
        std::lock_guard<std::mutex> lock(m);
        kept.clear();  // their connections are gone: nothing to answer
    }
    waiting.clear();
    // Polled because the server side may close its sockets a little later than the client; fewer
    // descriptors than before are fine too.
    EXPECT_TRUE(waitUntil([&] { return testsupport::openFdCount() <= fdsBefore; }));
}
