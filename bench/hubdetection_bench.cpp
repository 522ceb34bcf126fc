// The hub's detection of one step (RunAlgorithm_New: the shared capture
// buffer copied under the frame-buffer mutex, converted, the snapshot handed
// to the manager, the step run, the result unit filled and the finish line
// logged) beside, in the same run and on the same camera, the bare step of
// detectionstep_bench without mask packing (copy, conversion, run, verdict).
//
// Rig: the 8 regions of detectionrig.h on step 1, a whole hub on a scratch
// working directory, a manager that takes the snapshot and does nothing, and
// the program's log settings ("default" info off, "level_1" lines formatted
// and dropped as a file sink would take them). One core for the work; a
// stand-in sensor notes a new frame every millisecond, and both sides wait
// for a frame taken after they start, as the hub does on the camera.
#include "capture/aiqcontrol.h"
#include "detectionrig.h"
#include "flow/flowworkevent.h"
#include "flow/product_interface.h"
#include "foundation/foundationglobals.h"
#include "foundation/uitexttable.h"
#include "foundation/workstashmanager.h"
#include "hub/divuvarude.h"
#include "hub/hubmanager.h"
#include "inspection/camera.h"
#include "inspection/cameraimage.h"
#include "inspection/cammerrecongnize.h"
#include "inspection/cammersingleton.h"
#include "inspection/pluginsmanager.h"
#include "io/vcam_io.h"
#include "platform/media/capturebuffer.h"
#include "platform/system/dataroot.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace detectionrig;

namespace {

// Untimed runs ahead of the samples, done separately for each side, so first-use costs such as
// allocations stay out of the figures.
constexpr int kWarmUp = 10;
// Also fixes which samples are reported: out of 200 sorted times the median is index 100 and the
// 99th percentile index 198, the second slowest.
constexpr int kIterations = 200;

// Keeps the manager's share of a step near zero: the snapshot is neither copied nor sent, only its
// data pointer is kept alive for the optimizer.
class QuietManager : public HubManager {
public:
    void post2app_main_snapshot(const cv::Mat& frame) override { benchmark::DoNotOptimize(frame.data); }
    void async_back2longtcp_defaultparam(const QString&) override {}
    QVariantMap stat_getCur(int) override { return {}; }
    HubFlow* flowManager() override { return nullptr; }
    Product_Interface* productInterface() override { return nullptr; }
};

// A file sink's work without the file: the line is formatted, then dropped.
void dropMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Every message is formatted as an info line, whatever its real type, so all lines take the
    // same formatting path.
    const QByteArray line = qFormatLogMessage(QtInfoMsg, context, message).toUtf8();
    benchmark::DoNotOptimize(line.constData());
}

// Milliseconds. Both values stay 0 until the benchmark has run, which the summary in main uses to
// tell whether a side was measured.
struct Figures {
    double median = 0.0;
    double p99 = 0.0;
};
Figures gHub;
Figures gBare;

// Takes its own clock readings around each call, because the library's loop yields a mean and not
// percentiles. Needs at least one iteration, since the sorted samples are indexed without a check
// for empty; the registrations in main fix the count. Waiting for a frame happens inside the call
// and is part of each sample.
template <typename Fn>
void timed(benchmark::State& state, Figures& figures, Fn once)
{
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < kWarmUp; ++i)
        once();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        once();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    figures.median = samples[samples.size() / 2];
    figures.p99 = samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.99))];
    state.counters["median_ms"] = figures.median;
    state.counters["p99_ms"] = figures.p99;
}

// Borrowed from the unique_ptr in main: set before the benchmarks run and cleared before the hub
// is destroyed.
DiVuVarude* gHubObject = nullptr;

// Each run gets a fresh result unit, built inside the timed part. The "ok" counter tells only how
// the last run ended.
void hubDetection(benchmark::State& state)
{
    bool ok = false;
    timed(state, gHub, [&] {
        SCollect_Unit unit;
        gHubObject->RunAlgorithm_New(kStep, unit);
        ok = unit.is_valid && unit.result;
    });
    state.counters["ok"] = ok ? 1 : 0;
}

// Works on the hub's own camera and image buffer, so both sides use the same regions and trained
// step. The two must therefore not run at the same time.
void bareStep(benchmark::State& state)
{
    Camera& camera = *gHubObject->camera();
    CameraImage& image = *camera.cameraImage();
    bool ok = false;
    timed(state, gBare, [&] {
        {
            // Read before the lock is taken, so a frame noted while this thread waits for the
            // mutex already counts as new.
            const uint64_t asked = platform::captureClockUs();
            QMutexLocker lock(pMutex);
            platform::waitForCaptureFrameAfter(pMutex, asked, 1000);
            std::memcpy(image.rawBuffer(), gImageThread, size_t(image.getImageDataLen()));
        }
        // Conversion and detection work on the private copy after the mutex is released, so the
        // sensor thread can go on noting frames meanwhile.
        image.updateImageData();
        camera.cameraRecong()->Run(kStep);
        ok = camera.getResult();
    });
    state.counters["ok"] = ok ? 1 : 0;
}

// PARAM.db with the step's regions and the step's master template, in the
// current directory.
bool prepareFiles(const cv::Mat& surface)
{
    {
        // The inner scope destroys the query and the database handle before removeDatabase below;
        // Qt warns about a connection still in use if either is alive then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-setup"));
        db.setDatabaseName(QStringLiteral("PARAM.db"));
        if (!db.open())
            return false;
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE sysparam (name TEXT, value TEXT)"));
        q.exec(QStringLiteral("CREATE TABLE cameraparam (name TEXT PRIMARY KEY NOT NULL, value TEXT)"));
        q.prepare(QStringLiteral("insert into cameraparam values ('camera0', ?)"));
        q.addBindValue(QString::fromUtf8(QJsonDocument(QJsonObject{{"index", 0}, {"rois", regionsJson()}}).toJson()));
        // Covers the table creation too: without cameraparam the insert fails.
        if (!q.exec())
            return false;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
    QDir().mkpath(QStringLiteral("./cammer12"));
    return cv::imwrite("./cammer12/template00.bmp", surface);
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is built, so this must come first.
    // It lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false\ndefault.debug=false"));
    cv::setNumThreads(1);
    PluginsManager::getInstance();

    QTemporaryDir dir;
    // PARAM.db and ./cammer12 are relative paths, so the working directory must change before
    // prepareFiles writes them.
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    platform::DataRoot::setRoot(dir.filePath(QStringLiteral("root")));
    WorkStashManager_Config config;
    config.workspace_dir = dir.filePath(QStringLiteral("workspace/"));
    config.temp_dir = dir.filePath(QStringLiteral("tmp/"));
    WorkStashManager::getInstance(config);
    InitData();
    VCam_IO io;
    g_FrameIO = &io;
    QMutex frameMutex;
    pMutex = &frameMutex;
    const cv::Mat surface = makeSurface();
    if (!prepareFiles(surface)) {
        std::fprintf(stderr, "hub detection bench: PARAM.db or the template could not be written\n");
        return 1;
    }
    std::unique_ptr<AiqControl> isp;
    // The starter fills isp by reference, so isp must outlive every call of it; gAiqControl is
    // only a borrowed pointer to the same object.
    DiVuVarude::setCaptureStarter([&isp] {
        isp = std::make_unique<AiqControl>(AiqControl::WithoutPipeline{}, false, kFrame.width, kFrame.height);
        gAiqControl = isp.get();
    });
    QuietManager manager;
    HubManager::setInstance(&manager);
    auto hub = std::make_unique<DiVuVarude>();
    gHubObject = hub.get();
    WizardPara& params = *hub->params();
    params.h_temp_count = 3;
    params.s_sport_correction = true;
    params.h_mostskewing = kSearchMargin;
    params.h_use_ngtemp = false;
    QJsonObject all;
    // The fields above are set before the parameters are collected and applied to the camera, and
    // training comes after that.
    params.GetParams(all);
    hub->applyToCamera(all, false);
    hub->RunTrain_Var(kStep);

    // Drawn on a clone, so the surface saved as the template stays without the dark disc of radius
    // 8.
    cv::Mat shown = surface.clone();
    cv::circle(shown, cv::Point(800, 450), 8, cv::Scalar(10), cv::FILLED);
    const std::vector<uint8_t> frame = nv12Of(shown);
    // Guards the memcpy below. A 1920 x 1080 NV12 frame takes 1920 * 1080 * 3 / 2 = 3110400 bytes.
    if (int(frame.size()) != platform::captureBufferSize()) {
        std::fprintf(stderr, "hub detection bench: no capture buffer of the frame's size\n");
        return 1;
    }
    // No lock is needed yet, as the sensor thread starts later. That thread only notes frames and
    // leaves the pixels alone, so the picture stays the same.
    std::memcpy(gImageThread, frame.data(), frame.size());
    gFPS.store(20);
    std::atomic<bool> sensorOn{true};
    std::thread sensor([&sensorOn] {
        while (sensorOn.load()) {
            {
                QMutexLocker lock(pMutex);
                platform::noteCaptureFrame();
            }
            // Sleeps outside the lock's scope, leaving the mutex free for the copying side between
            // two frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    if (hub->camera()->cameraSingleton()->getRois(kStep).size() != int(regions().size())) {
        std::fprintf(stderr, "hub detection bench: the step's regions were not loaded\n");
        sensorOn.store(false);
        // A std::thread destroyed while still joinable ends the program, so this early return has
        // to stop and join it first.
        sensor.join();
        return 1;
    }
    {
        SCollect_Unit unit;
        hub->RunAlgorithm_New(kStep, unit);
        std::printf("first run: valid %d, ok %d (%s)\n", unit.is_valid, unit.result,
                    qPrintable(hub->camera()->resultReason()));
    }
    // Installed after the first run, so that run's messages still go through the earlier handler.
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);

    // Real time is used because a step spends part of its time asleep waiting for a frame, which
    // CPU time would leave out.
    benchmark::RegisterBenchmark("hub_detection/8_regions/RunAlgorithm_New", hubDetection)
        ->Iterations(kIterations)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("hub_detection/8_regions/bare_step", bareStep)
        ->Iterations(kIterations)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Stopped only after the last benchmark, since both sides wait for its frames, and joined
    // before frameMutex goes out of scope.
    sensorOn.store(false);
    sensor.join();
    qInstallMessageHandler(previous);

    // A benchmark filter can leave one side at 0, which would make the ratio meaningless. With
    // medians of 5.2 ms and 5.0 ms the line shows +0.200 ms and +4.0 %.
    if (gHub.median > 0.0 && gBare.median > 0.0) {
        std::printf("\none detection step through the hub, 8 regions, 1920 x 1080 NV12, one core\n");
        std::printf("%-18s %12s %12s\n", "", "median ms", "p99 ms");
        std::printf("%-18s %12.3f %12.3f\n", "RunAlgorithm_New", gHub.median, gHub.p99);
        std::printf("%-18s %12.3f %12.3f\n", "bare step", gBare.median, gBare.p99);
        std::printf("hub adds: median %+.3f ms (%+.1f %%), p99 %+.3f ms (aim on medians: <= 10 %% and <= 0.5 ms)\n",
                    gHub.median - gBare.median, 100.0 * (gHub.median / gBare.median - 1.0), gHub.p99 - gBare.p99);
    }
    gHubObject = nullptr;
    // The hub goes first, while the manager, the ISP control and the IO frame it may reach through
    // global pointers still exist.
    hub.reset();
    HubManager::setInstance(nullptr);
    gAiqControl = nullptr;
    isp.reset();
    g_FrameIO = nullptr;
    benchmark::Shutdown();
    return 0;
}
