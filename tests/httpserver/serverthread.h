// A server of our HTTP layer on a loopback port of its own, served from a
// thread of its own for the length of a test.
#pragma once

#include "httpserver/httpserver.h"

#include <QLatin1String>
#include <QString>
#include <QThread>

#include <atomic>

class ServerThread {
public:
    explicit ServerThread(httpserver::RequestHandler* h) : server(h)
    {
        std::atomic<bool> ready{false};
        thread = QThread::create([this, &ready] {
            listened = server.listen(QHostAddress::LocalHost, 0);
            ready = true;
            server.serve();
        });
        thread->start();
        while (!ready)
            QThread::msleep(1);
    }
    ~ServerThread()
    {
        server.requestStop();
        thread->wait();
        delete thread;
    }
    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.boundPort()).arg(QLatin1String(path));
    }
    httpserver::HttpServer server;
    QThread* thread = nullptr;
    bool listened = false;
};
