/*
 * Runs a real HTTP reactor inside a test and talks to it over loopback. Bench owns the reactor:
 * its constructor sets the cache folder, start() has to succeed before port() and the request
 * helpers are of use, and the destructor stops everything. Requests go out either as raw bytes or
 * through curl, and a test's handler answers them with answerJson.
 */
#pragma once
// A reactor on a free loopback port with test routes, and the small helpers
// its tests share (curl, waiting, MD5).
#include "httpapi/httpreactor_mg.h"
#include "support/rawhttpclient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace reactorbench {

// The condition is tried before any event is handled, and once more after the time is up.
template <typename F>
bool waitUntil(F cond, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return cond();
}

// The answer a handler gives with the reactor's reply building.
inline void answerJson(HttpReactor_MG& reactor, const CTask_FormData_Mongoose& req, const QJsonObject& result = {},
                       int code = 0, const QString& msg = QStringLiteral("OK"))
{
    // The request is inherited first, so that the fields set afterwards are the ones that stand in
    // the reply.
    CTask_FormData_Mongoose reply;
    reply.inherit(req);
    reply.data.device_id = QStringLiteral("testcam");
    reply.data.code = code;
    reply.data.msg = msg;
    reply.data.json = result;
    reactor.finishWorkAction(reply);
}

class Bench {
public:
    explicit Bench(const QString& cacheFolder = QStringLiteral("/userdata/tmp/"))
    {
        reactor.set_cachefile_path(cacheFolder);
    }
    ~Bench() { reactor.stopAll(); }

    // Starts the server and the workers; true once it serves.
    bool start()
    {
        // Port 0 lets the system choose a free one; the wait below ends once the chosen port is
        // known and the server runs.
        reactor.reAction(QHostAddress::LocalHost, 0);
        return waitUntil([&] { return reactor.serverPort() != 0 && reactor.isRunning_mg(); });
    }
    quint16 port() const { return reactor.serverPort(); }

    QByteArray raw(const QByteArray& request, int timeoutMs = 5000)
    {
        return testsupport::rawHttpExchange(port(), request, timeoutMs);
    }
    // Each extra header must bring its own "\r\n", since the blank line ending the head follows
    // directly.
    QByteArray get(const QByteArray& target, const QByteArray& extraHeaders = QByteArray())
    {
        return raw("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "\r\n");
    }

    // curl with these arguments against http://127.0.0.1:<port><path>; stdout.
    QByteArray curl(const QString& path, const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("60")}
                                            + args + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path)});
        // Longer than curl's own limit of 60 s, so a stalled request ends by curl's exit code and
        // not by this wait.
        p.waitForFinished(70000);
        if (exitCode)
            *exitCode = p.exitCode();
        return p.readAllStandardOutput();
    }

    HttpReactor_MG reactor;
};

// Lowercase hex of the file's MD5, or an empty array if it cannot be opened.
inline QByteArray md5OfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toHex();
}

}  // namespace reactorbench
