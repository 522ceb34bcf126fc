// The media stand-in: a video-input channel delivers NV12 frames at 20 a
// second from a pool of three buffers; a bound encoder hands one stamped
// access unit per frame to the output callback on a thread of its own; the
// sensor shows a picture folder in a loop or the generated scene.
#include "platform/media/rkmedia.h"
#include "platform/media/sensorscene.h"
#include "platform/media/standincalls.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Output {
    std::thread::id thread;
    uint64_t timestampUs = 0;
    bool annexB = false;
};

// Guards g_outputs, which the encoder's thread fills while the test thread polls and clears it.
// Both are globals because the registered callback receives nothing but the buffer.
std::mutex g_outMutex;
std::vector<Output> g_outputs;

// Runs on the encoder's thread once per access unit. Everything needed is read from the buffer
// before the release at the end, since `p` must not be used after that.
void collect(MEDIA_BUFFER mb)
{
    const auto* p = static_cast<const uint8_t*>(RK_MPI_MB_GetPtr(mb));
    const size_t n = RK_MPI_MB_GetSize(mb);
    Output o;
    o.thread = std::this_thread::get_id();
    o.timestampUs = RK_MPI_MB_GetTimestamp(mb);
    // The length test comes first, so a short buffer is never indexed. It also asks for at least
    // one byte behind the four-byte start code; a unit opening with the three-byte form 0 0 1
    // would count as false.
    o.annexB = n > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
    {
        std::lock_guard<std::mutex> lock(g_outMutex);
        g_outputs.push_back(o);
    }
    RK_MPI_MB_ReleaseBuffer(mb);
}

// The test compares these values directly with buffer time stamps, so they must stay on the
// monotonic clock and in microseconds; wall-clock time would break both bounds.
uint64_t nowUs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Input channel `vi` and encoder channel `venc`, w x h at 20 a second,
// the encoder's output to `collect`, bound together.
void openBound(int vi, int venc, RK_U32 w, RK_U32 h)
{
    VI_CHN_ATTR_S viAttr{"rkispp_scale0", w, h, IMAGE_TYPE_NV12, 3, VI_CHN_BUF_TYPE_MMAP, VI_WORK_MODE_NORMAL};
    // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with half-opened channels.
    ASSERT_EQ(RK_MPI_VI_SetChnAttr(0, vi, &viAttr), 0);
    ASSERT_EQ(RK_MPI_VI_EnableChn(0, vi), 0);
    VENC_CHN_ATTR_S vencAttr{};
    vencAttr.stVencAttr = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, w, h, 77, false, w, h, VENC_ROTATION_0, {}};
    vencAttr.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
    // The last value follows the picture size: 1920 x 1080 gives 2073600 and 320 x 240 gives
    // 76800.
    vencAttr.stRcAttr.stH264Cbr = {30, 20, 1, 20, 1, w * h};
    ASSERT_EQ(RK_MPI_VENC_CreateChn(venc, &vencAttr), 0);
    const MPP_CHN_S viChn{RK_ID_VI, 0, vi};
    const MPP_CHN_S vencChn{RK_ID_VENC, 0, venc};
    // The callback is registered before the bind, so that the first frame to reach the encoder
    // already has a receiver for its output.
    ASSERT_EQ(RK_MPI_SYS_RegisterOutCb(&vencChn, collect), 0);
    ASSERT_EQ(RK_MPI_SYS_Bind(&viChn, &vencChn), 0);
}

// The access units collected so far.
size_t outputCount()
{
    std::lock_guard<std::mutex> lock(g_outMutex);
    return g_outputs.size();
}

TEST(RkMedia, InputAndBoundEncoderDeliverTwentyStampedFramesASecond)
{
    // Forced failures are shared by the whole process; one left over from another test would make
    // the set-up calls below fail.
    platform::StandInCalls::clearFailures();
    {
        std::lock_guard<std::mutex> lock(g_outMutex);
        g_outputs.clear();
    }
    // Taken before the system is initialised, so the stamp of every frame delivered later must be
    // at or above it.
    const uint64_t startUs = nowUs();
    ASSERT_EQ(RK_MPI_SYS_Init(), 0);
    ASSERT_NO_FATAL_FAILURE(openBound(0, 0, 1920, 1080));
    const MPP_CHN_S viChn{RK_ID_VI, 0, 0};
    const MPP_CHN_S vencChn{RK_ID_VENC, 0, 0};
    // Binding the same pair again must be refused without disturbing the first bind, as the access
    // units awaited further down still come through it.
    EXPECT_NE(RK_MPI_SYS_Bind(&viChn, &vencChn), 0) << "one source per encoder";

    // Raw frames: whole NV12 pictures whose numbers advance.
    std::vector<uint32_t> numbers;
    // Twenty-five frames from a pool of three buffers: the loop can only get through when each
    // buffer is released before the next is asked for.
    for (int i = 0; i < 25; ++i) {
        // The wait is in milliseconds. At 20 frames a second one is due every 50 ms, so 1000
        // leaves room for a slow machine.
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_VI, 0, 1000);
        ASSERT_NE(mb, nullptr);
        MB_IMAGE_INFO_S info{};
        ASSERT_EQ(RK_MPI_MB_GetImageInfo(mb, &info), 0);
        EXPECT_EQ(info.u32Width, 1920u);
        EXPECT_EQ(info.u32Height, 1080u);
        EXPECT_EQ(info.enImgType, IMAGE_TYPE_NV12);
        EXPECT_EQ(RK_MPI_MB_GetSize(mb), size_t(1920 * 1080 * 3 / 2));
        const auto* p = static_cast<const uint8_t*>(RK_MPI_MB_GetPtr(mb));
        numbers.push_back(platform::SensorScene::readFrameNumber(p, 1920));
        // Row 1079 is the last of the picture. The same number in the first and last rows shows
        // that the buffer holds one whole frame and not the top of one and the bottom of another.
        EXPECT_EQ(platform::SensorScene::readFrameNumber(p + size_t(1079) * 1920, 1920), numbers.back());
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    // Strictly greater, but not by exactly one: frames may be missed between two calls, while a
    // repeated or older frame fails.
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GT(numbers[i], numbers[i - 1]);

    // The encoder goes on taking the input's frames while it is bound; a
    // busy machine makes it skip some, so its access units are awaited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time does not fail here. The loop just ends, the channels are closed in
    // order, and the size check after that reports the shortage.
    while (outputCount() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Taken down in the reverse order of openBound: first the link, then the encoder, then the
    // input that fed it.
    ASSERT_EQ(RK_MPI_SYS_UnBind(&viChn, &vencChn), 0);
    ASSERT_EQ(RK_MPI_VENC_DestroyChn(0), 0);
    ASSERT_EQ(RK_MPI_VI_DisableChn(0, 0), 0);
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_VI, 0, 10), nullptr) << "a disabled channel gives nothing";

    std::vector<Output> out;
    {
        // The checks work on a copy, so the lock is not held while they run.
        std::lock_guard<std::mutex> lock(g_outMutex);
        out = g_outputs;
    }
    ASSERT_GE(out.size(), 5u) << "access units from the bound encoder within a minute";
    const uint64_t now = nowUs();
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(out[i].annexB);
        EXPECT_NE(out[i].thread, std::this_thread::get_id()) << "the encoder's own thread";
        EXPECT_EQ(out[i].thread, out[0].thread);
        // Monotonic microseconds, of a frame taken while the test ran.
        EXPECT_GE(out[i].timestampUs, startUs);
        EXPECT_LE(out[i].timestampUs, now);
        if (i > 0) {
            // The subtraction is unsigned. Two skipped frames give 150000, which passes; a step
            // back of one period wraps to 2^64 - 50000, which leaves 1616 when divided by 50000
            // and so fails the next check.
            const uint64_t step = out[i].timestampUs - out[i - 1].timestampUs;
            EXPECT_EQ(step % 50000, 0u) << "one period or a whole number of them";
            EXPECT_GT(step, 0u);
        }
    }
}

// ORVALE_SIM_ENCODER: "off" leaves the bound encoder without frames (the
// input channel still delivers them) and says so; any other value is said
// and encodes, as "on" and no value do.
TEST(RkMedia, TheSimulatedEncoderCanBeLeftWithoutFrames)
{
    struct Case {
        const char* value;  // nullptr: not set
        bool encodes;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {nullptr, true, nullptr},
        {"on", true, nullptr},
        {"off", false, "the simulated encoder takes no frame"},
        {"no", true, "is neither \"on\" nor \"off\", using \"on\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        platform::StandInCalls::clearFailures();
        {
            // Emptied before the encoder of this case exists, so a unit from the case before
            // cannot pass for one of its own.
            std::lock_guard<std::mutex> lock(g_outMutex);
            g_outputs.clear();
        }
        if (c.value)
            qputenv("ORVALE_SIM_ENCODER", c.value);
        else
            qunsetenv("ORVALE_SIM_ENCODER");
        // Capturing starts before initialisation, so a warning about the variable is caught
        // whichever of the set-up calls says it.
        testsupport::LogCapture log;
        ASSERT_EQ(RK_MPI_SYS_Init(), 0);
        ASSERT_NO_FATAL_FAILURE(openBound(2, 1, 320, 240));
        // Removed as soon as the channels are open: the setting has to be taken up by then, and a
        // later test does not inherit it.
        qunsetenv("ORVALE_SIM_ENCODER");
        const MPP_CHN_S viChn{RK_ID_VI, 0, 2};
        const MPP_CHN_S vencChn{RK_ID_VENC, 0, 1};
        // Ten frames from the input: the encoder has had its chance.
        for (int i = 0; i < 10; ++i) {
            // Ten frames last about half a second at 20 a second. In the "off" case this also
            // proves that the input channel delivers although its encoder is idle.
            MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_VI, 2, 1000);
            ASSERT_NE(mb, nullptr);
            RK_MPI_MB_ReleaseBuffer(mb);
        }
        if (c.encodes) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The lock is dropped before each sleep; held across it, it would block `collect` and
            // with it the encoder's thread. The break leaves the endless loop from inside the
            // locked block.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(g_outMutex);
                    if (!g_outputs.empty())
                        break;
                }
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no access unit";
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_EQ(RK_MPI_SYS_UnBind(&viChn, &vencChn), 0);
        ASSERT_EQ(RK_MPI_VENC_DestroyChn(1), 0);
        ASSERT_EQ(RK_MPI_VI_DisableChn(0, 2), 0);
        // Looked at only after the encoder is destroyed, so a unit that came late in the run is
        // counted too.
        if (!c.encodes) {
            std::lock_guard<std::mutex> lock(g_outMutex);
            EXPECT_TRUE(g_outputs.empty()) << g_outputs.size() << " access units";
        }
        // Where no warning is expected, only one that names the variable fails the case; other
        // warnings are let through.
        const QString warnings = log.warnings().join('\n');
        if (c.warning)
            EXPECT_TRUE(warnings.contains(QString::fromUtf8(c.warning))) << warnings.toStdString();
        else
            EXPECT_FALSE(warnings.contains("ORVALE_SIM_ENCODER")) << warnings.toStdString();
    }
}

TEST(RkMedia, AnyCallCanBeMadeToFail)
{
    platform::StandInCalls::clearFailures();
    // The failure is keyed by the name of the call and its value comes back unchanged. SetChnAttr,
    // called in between, still succeeds.
    platform::StandInCalls::failCall("RK_MPI_VI_EnableChn", -7);
    ASSERT_EQ(RK_MPI_SYS_Init(), 0);
    VI_CHN_ATTR_S vi{"rkispp_scale0", 64, 32, IMAGE_TYPE_NV12, 3, VI_CHN_BUF_TYPE_MMAP, VI_WORK_MODE_NORMAL};
    EXPECT_EQ(RK_MPI_VI_SetChnAttr(0, 1, &vi), 0);
    EXPECT_EQ(RK_MPI_VI_EnableChn(0, 1), -7);
    // A forced failure must also have no effect: the channel stays disabled and the short wait
    // ends without a frame.
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_VI, 1, 10), nullptr);
    platform::StandInCalls::clearFailures();
    // The attributes set before the failure still hold, so enabling needs no second SetChnAttr.
    EXPECT_EQ(RK_MPI_VI_EnableChn(0, 1), 0);
    MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_VI, 1, 1000);
    ASSERT_NE(mb, nullptr);
    RK_MPI_MB_ReleaseBuffer(mb);
    EXPECT_EQ(RK_MPI_VI_DisableChn(0, 1), 0);
}

TEST(SensorScene, ShowsThePictureFolderInALoopOrTheGeneratedScene)
{
    testsupport::ScratchDir dir;
    // The prefixes a_ and b_ fix the order in which the pictures are shown, which the expected
    // luma values below rely on.
    const QString dark = dir.file("a_dark.png");
    const QString bright = dir.file("b_bright.png");
    // 80 x 40 has the same two-to-one shape as the 64 x 32 scene, and each picture is a single
    // grey, so the exact scaling does not matter to the result.
    ASSERT_TRUE(cv::imwrite(dark.toStdString(), cv::Mat(40, 80, CV_8UC3, cv::Scalar(10, 10, 10))));
    ASSERT_TRUE(cv::imwrite(bright.toStdString(), cv::Mat(40, 80, CV_8UC3, cv::Scalar(240, 240, 240))));
    dir.write("c_notes.txt", "not a picture");
    testsupport::ScratchDir empty;

    struct Case {
        const char* name;
        QString folder;
        bool fromFolder;
        const char* warning;
    };
    const Case cases[] = {
        {"folder", dir.path(), true, "skipped"},
        {"empty folder", empty.path(), false, "no readable picture"},
        {"missing folder", dir.file("nowhere"), false, "does not exist"},
        {"no folder", QString(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null string stands for an unset variable; the other cases carry a real path, even
        // where nothing exists there.
        if (c.folder.isNull())
            qunsetenv("ORVALE_SENSOR_IMAGES");
        else
            qputenv("ORVALE_SENSOR_IMAGES", c.folder.toLocal8Bit());
        testsupport::LogCapture log;
        // The folder is chosen during construction, so the variable can go straight afterwards and
        // the log capture has to exist before.
        const platform::SensorScene scene(64, 32);
        qunsetenv("ORVALE_SENSOR_IMAGES");
        EXPECT_EQ(scene.fromFolder(), c.fromFolder);
        if (c.warning) {
            EXPECT_TRUE(log.anyContains(c.warning));
        }
        std::vector<uint8_t> frame(size_t(scene.frameBytes()));
        if (c.fromFolder) {
            // Video range maps grey g to 16 + g * 219 / 255: 10 gives about 25 and 240 gives about
            // 222. Frame 2 is back at the first picture.
            const int expected[] = {25, 222, 25};  // video-range luma of the pictures, in name order, looped
            for (int i = 0; i < 3; ++i) {
                scene.render(uint32_t(i), frame.data());
                // Row 16, column 32 is the middle of the frame, clear of the first and last rows
                // that carry the frame number.
                EXPECT_NEAR(frame[64 * 16 + 32], expected[i], 8) << i;
            }
        } else {
            // 1234567 needs 21 bits, so this also shows that a large number survives in a row of
            // only 64 pixels.
            scene.render(1234567u, frame.data());
            EXPECT_EQ(platform::SensorScene::readFrameNumber(frame.data(), 64), 1234567u);
            EXPECT_EQ(platform::SensorScene::readFrameNumber(frame.data() + 31 * 64, 64), 1234567u);
        }
    }
}

}  // namespace

// The generated scene shows a part left in a cavity exactly while the file
// ORVALE_SENSOR_PART names exists: a dark blob where the cavity is bright.
TEST(SensorScene, PartFileLeavesAPartInACavityWhileItExists)
{
    testsupport::ScratchDir dir;
    const QString marker = dir.file("part");
    qputenv("ORVALE_SENSOR_PART", marker.toLocal8Bit());
    // The path is taken at construction, but the file itself is looked for at each render; that is
    // why one scene can follow the file coming and going below.
    const platform::SensorScene scene(1920, 1080);
    qunsetenv("ORVALE_SENSOR_PART");
    const platform::SensorScene::Part part = scene.part();
    std::vector<uint8_t> frame(size_t(scene.frameBytes()));
    // Renders a fresh picture on each call and reads the luma at the part's own position, so the
    // three checks differ only in whether the file exists.
    const auto centreLuma = [&](uint32_t number) {
        scene.render(number, frame.data());
        return int(frame[size_t(part.y) * 1920 + size_t(part.x)]);
    };
    EXPECT_GT(centreLuma(1), 100) << "an empty cavity";
    // An empty file is enough: its existence counts, not what it says.
    dir.write("part", "");
    EXPECT_LT(centreLuma(2), 60) << "a part in the cavity";
    ASSERT_TRUE(QFile::remove(marker));
    EXPECT_GT(centreLuma(3), 100) << "taken out again";
}
