// The shared capture buffer: one NV12 frame of the size it is made for, and
// the stamp of the frame in it that a detection waits on.
#include "platform/media/capturebuffer.h"

#include <QMutex>
#include <QMutexLocker>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(CaptureBuffer, HoldsOneNv12FrameOfTheGivenSize)
{
    EXPECT_EQ(platform::allocateCaptureBuffer(1920, 1080), 3110400);
    ASSERT_NE(gImageThread, nullptr);
    EXPECT_EQ(platform::captureBufferSize(), 3110400);
    gImageThread[3110400 - 1] = 9;  // the whole frame is writable
    uint8_t* const kept = gImageThread;
    EXPECT_EQ(platform::allocateCaptureBuffer(1920, 1080), 3110400);
    EXPECT_EQ(gImageThread, kept) << "a buffer of the same length is kept";

    EXPECT_EQ(platform::captureBufferLength(1920, 1080), 3110400);
    EXPECT_EQ(platform::captureBufferLength(3, 3), 13);  // truncated
    EXPECT_EQ(platform::captureBufferLength(0, 1080), 0);
    EXPECT_EQ(platform::captureBufferLength(-2, 4), 0);
    EXPECT_EQ(platform::allocateCaptureBuffer(4, 2), 12);
    EXPECT_EQ(platform::allocateCaptureBuffer(0, 0), 0);
    EXPECT_EQ(gImageThread, nullptr);
    EXPECT_EQ(platform::captureBufferSize(), 0);
}

TEST(CaptureBuffer, AWaitEndsOnlyOnAFrameTakenAfterTheAsk)
{
    QMutex mutex;
    QMutexLocker lock(&mutex);
    const uint64_t before = platform::captureClockUs();
    platform::noteCaptureFrame(before);
    const uint64_t count = platform::captureFrameCount();
    EXPECT_EQ(platform::captureFrameTimeUs(), before);

    // Only the frame from before the ask: no fresh frame when the time is up.
    EXPECT_FALSE(platform::waitForCaptureFrameAfter(&mutex, before, 20));
    EXPECT_TRUE(platform::waitForCaptureFrameAfter(&mutex, before - 1, 0)) << "one taken after an earlier ask";

    // A stamp still to come counts as now, never as later than the next ask.
    platform::noteCaptureFrame(platform::captureClockUs() + 60000000);
    EXPECT_LE(platform::captureFrameTimeUs(), platform::captureClockUs());
    EXPECT_EQ(platform::captureFrameCount(), count + 1);

    // A frame written by another thread while the caller waits (the lock is
    // let go meanwhile) ends the wait.
    const uint64_t asked = platform::captureClockUs();
    std::atomic<bool> done{false};
    std::thread sensor([&] {
        while (!done.load()) {
            {
                QMutexLocker frame(&mutex);
                platform::noteCaptureFrame();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_TRUE(platform::waitForCaptureFrameAfter(&mutex, asked, 10000));
    EXPECT_GT(platform::captureFrameTimeUs(), asked);
    done.store(true);
    lock.unlock();
    sensor.join();
}

}  // namespace
