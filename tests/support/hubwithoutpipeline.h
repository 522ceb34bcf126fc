#pragma once
// The real hub on a camera without an image pipeline: its capture step makes
// an ISP stand-in the caller keeps, and a stand-in for the capture thread
// notes a new frame 20 times a second (the picture in the shared buffer is
// whatever the test delivered last), so that a detection finds a frame
// taken after it was asked for, as on a running camera.
#include "capture/aiqcontrol.h"
#include "foundation/foundationglobals.h"
#include "hub/divuvarude.h"
#include "platform/media/capturebuffer.h"

#include <QMutexLocker>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

// Notes a frame in the shared buffer every 50 ms until paused or destroyed.
// A child of the hub, so it ends with it (before the rig gives pMutex back).
class FrameTicker : public QObject {
public:
    explicit FrameTicker(QObject* parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("frameTicker"));
        m_thread = std::thread([this] { run(); });
    }
    ~FrameTicker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // The hub's ticker (null when it has none).
    static FrameTicker* of(QObject* hub)
    {
        return static_cast<FrameTicker*>(hub->findChild<QObject*>(QStringLiteral("frameTicker")));
    }
    // Paused: no new frame is noted, as when the capture has stopped.
    void setPaused(bool paused) { m_paused.store(paused); }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; })) {
            if (m_paused.load() || !pMutex)
                continue;
            QMutexLocker frame(pMutex);
            platform::noteCaptureFrame();
        }
    }
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_paused{false};
};

inline std::unique_ptr<DiVuVarude> makeHubWithoutPipeline(std::unique_ptr<AiqControl>& isp)
{
    // Frames come from the capture's start on, as the sensor's do.
    FrameTicker* ticker = nullptr;
    DiVuVarude::setCaptureStarter([&isp, &ticker] {
        isp = std::make_unique<AiqControl>(AiqControl::WithoutPipeline{}, true, 1920, 1080);
        gAiqControl = isp.get();
        ticker = new FrameTicker(nullptr);
    });
    auto hub = std::make_unique<DiVuVarude>();
    DiVuVarude::setCaptureStarter({});
    gFPS.store(20);
    if (ticker)
        ticker->setParent(hub.get());
    else
        new FrameTicker(hub.get());
    return hub;
}

}  // namespace testsupport
