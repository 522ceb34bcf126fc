/*
 * Keeps one raw camera frame in process-wide memory, with a count and a capture time that tell
 * readers how fresh it is. A writer fills the buffer and then stamps it, which wakes the threads
 * waiting for a frame newer than a given moment. The stamp is plain data, so the caller's mutex
 * must cover writing, stamping, reading and waiting alike.
 */
#include "platform/media/capturebuffer.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <chrono>
#include <memory>

uint8_t* gImageThread = nullptr;

namespace {

// Owner of the buffer gImageThread points at; lives until the process ends.
std::unique_ptr<uint8_t[]>& storage()
{
    static std::unique_ptr<uint8_t[]> buffer;
    return buffer;
}

int gLength = 0;

// Under pMutex: the stamp of the frame in the buffer.
uint64_t gFrameCount = 0;
uint64_t gFrameTimeUs = 0;

QWaitCondition& frameWritten()
{
    static QWaitCondition condition;
    return condition;
}

}  // namespace

namespace platform {

int captureBufferLength(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Computed in double so that a large size cannot overflow int before the range check; 1920 x
    // 1080 gives 3110400 bytes.
    const double bytes = double(width) * double(height) * 1.5;
    if (bytes > double(INT32_MAX))
        return 0;
    return int(bytes);
}

int allocateCaptureBuffer(int width, int height)
{
    const int length = captureBufferLength(width, height);
    if (length == gLength && gImageThread)
        return length;
    if (length == 0) {
        gImageThread = nullptr;
        storage().reset();
        gLength = 0;
        return 0;
    }
    storage().reset(new uint8_t[size_t(length)]());
    gImageThread = storage().get();
    gLength = length;
    return length;
}

int captureBufferSize()
{
    return gLength;
}

uint64_t captureClockUs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void noteCaptureFrame(uint64_t capturedUs)
{
    const uint64_t now = captureClockUs();
    ++gFrameCount;
    // A stamp ahead of the clock would satisfy waits for frames that are yet to be taken.
    gFrameTimeUs = (capturedUs == 0 || capturedUs > now) ? now : capturedUs;
    frameWritten().wakeAll();
}

uint64_t captureFrameCount()
{
    return gFrameCount;
}

uint64_t captureFrameTimeUs()
{
    return gFrameTimeUs;
}

bool waitForCaptureFrameAfter(QMutex* held, uint64_t afterUs, int timeoutMs)
{
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    // Loops because the wait can return without a newer frame, as after a spurious wake.
    while (gFrameTimeUs <= afterUs) {
        if (deadline.hasExpired() || !held)
            return false;
        frameWritten().wait(held, deadline);
    }
    return true;
}

}  // namespace platform
