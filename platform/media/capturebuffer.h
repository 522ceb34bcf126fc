#pragma once
// The shared capture buffer: the latest raw camera frame in YUV 4:2:0
// semi-planar layout (NV12: the full-size luma plane, then the half-size
// interleaved chroma plane), (int)(width x height x 1.5) bytes.
//
// The capture thread writes it whole under the frame-buffer mutex pMutex
// (foundation/foundationglobals.h); the hub copies it whole under the same
// mutex into the camera's image store. The buffer itself has no lock.
//
// Each frame written is stamped with its number and its capture time, so
// that a detection can wait for a frame taken after it was asked for
// instead of judging whatever picture the buffer still holds.
#include <cstdint>

class QMutex;

// The buffer; null until allocateCaptureBuffer has run.
extern uint8_t* gImageThread;

namespace platform {

// (int)(width x height x 1.5), 0 for a size that is not positive.
int captureBufferLength(int width, int height);

// Allocates a zero-filled buffer for frames of width x height, points
// gImageThread at it and returns its length. A buffer of the same length is
// kept as it is; one of another length is replaced (callers hold pMutex or
// call before the capture thread starts). A size that is not positive frees
// the buffer and returns 0.
int allocateCaptureBuffer(int width, int height);

// Length of the current buffer (0 when none).
int captureBufferSize();

// Now, on the clock of the capture times (monotonic, microseconds; the clock
// of the media buffers' time stamps).
uint64_t captureClockUs();

// The writer of the buffer (with pMutex held, right after the copy): a new
// frame is in it, captured at `capturedUs` (a time stamp of the media
// buffer); 0, or a time still to come, counts as now. Wakes the waiters.
void noteCaptureFrame(uint64_t capturedUs = 0);

// With pMutex held: the number of frames written so far and the capture
// time of the one in the buffer (0 before the first).
uint64_t captureFrameCount();
uint64_t captureFrameTimeUs();

// With `held` (pMutex) locked by the caller: waits, the lock let go while
// waiting, until the buffer holds a frame captured after `afterUs`, or
// `timeoutMs` passed. True when it does; the lock is held again on return.
bool waitForCaptureFrameAfter(QMutex* held, uint64_t afterUs, int timeoutMs);

}  // namespace platform
