#pragma once
// A JSON POST over HTTP/1.1 made in this process, for tests that ask a
// program many questions (a curl process for each costs more than the
// question). It answers as `curl -s -m 30 -H "Content-Type:
// application/json" -d BODY URL` does: the body of the answer whatever its
// status, nothing when no whole answer came in time.
//
// The socket is made on the calling thread, so it lives in that thread's
// network namespace (a test thread moved into a VethPair's peer side
// reaches the program on the device side). While it waits for the socket
// it runs the thread's events: simulators that live on this thread (the IO
// module, the application) go on serving meanwhile, as they do while a
// client process runs.
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace testsupport {

class HttpPostClient {
public:
    struct Answer {
        int status = 0;      // the final status (a 1xx interim answer is skipped)
        QByteArray body;     // decoded when chunked
        bool complete = false;  // the whole answer came (by its length, its last chunk or the close)
        QString error;       // why not, when not complete
    };

    // POSTs `body` (Content-Type: application/json, with its
    // Content-Length) to `url` ("http://HOST:PORT/PATH") and reads the
    // answer until its length is in, its last chunk or the server closes;
    // gives up `timeoutMs` after it began (connecting included).
    static Answer post(const QString& url, const QByteArray& body, int timeoutMs = 30000);

    // The body of the answer, as curl prints it; nothing without a whole answer.
    static std::optional<QByteArray> postBody(const QString& url, const QByteArray& body, int timeoutMs = 30000);

    // The answer as a JSON object: {} without a whole answer, or when its
    // body is not one.
    static QJsonObject postJson(const QString& url, const QJsonObject& body = {}, int timeoutMs = 30000);
};

// HttpPostClient for the program's API, which takes one request per route
// at a time (503 "The previous same url task has not been completed."
// meanwhile) and answers a request before its handler has let the route
// go. A request of the route it answered a moment ago, sent at once, may
// meet that moment, which a curl process starts too slowly to meet: such a
// refusal is asked again, within a second of that answer. Any other answer,
// a refusal of a route not just answered too, is taken as curl takes it.
class ProgramApiClient {
public:
    QJsonObject postJson(const QString& url, const QJsonObject& body, int timeoutMs = 30000);

private:
    QString m_lastUrl;
    QElapsedTimer m_sinceAnswer;
};

}  // namespace testsupport
