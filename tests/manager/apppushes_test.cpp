/*
 * Checks what AppPushes sends to the application that took the camera and to subscribers, without
 * using the network. A scripted source supplies run state, regions and mask; a push turns them
 * into CTask_FormData signals or into calls of a replaceable post function, and the bench collects
 * both in lists that the tests compare. The publisher is shared state: it holds the stashed run
 * state, the last detection summary and the subscriber list. A test sets the source fields and
 * takes an application before it pushes, because without a taken application no result, parameter
 * or template form comes out. Snapshots are encoded apart from the caller, so their tests also
 * wait for the encoder and process events.
 */
#include "manager/apppushes.h"

#include "inspection/hubservices.h"
#include "inspection/maskpacking.h"
#include "manager/pushsources.h"
#include "net/publishbench.h"
#include "support/logcapture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using nettest::waitUntil;

// Answers from plain fields that a test changes between pushes. Just the two call counters are
// atomic, so the other fields may be changed only while no other thread is reading them.
class FakeSources : public PushSources {
public:
    std::atomic<int> runStateCalls{0};
    std::atomic<int> roisCalls{0};
    int state = 0;
    bool sysStop = false;
    int detect = 1;
    bool regionsPass = false;
    bool colour = false;
    // 10 rows by 16 columns, so the mask is 16 wide and 10 high. The default scope covers x 2 to 9
    // and y 2 to 5 and lies wholly inside it.
    cv::Mat mask = cv::Mat(10, 16, CV_8UC1, cv::Scalar(0));
    cv::Rect scope = cv::Rect(2, 2, 8, 4);

    QJsonObject runState() override
    {
        ++runStateCalls;
        return QJsonObject{{"state", state}, {"sys_stop", sysStop}, {"fps", 20}};
    }
    int shownDetectIndex() override { return detect; }
    QJsonObject detectInfo(int d) override { return QJsonObject{{"cur_detect", d}, {"datatype", 0}}; }
    QJsonArray roisResult(int d) override
    {
        // Each reading carries the next call number, so a pushed form shows whether its regions
        // were read anew or reused: two forms with the same number come from the same reading.
        return QJsonArray{QJsonObject{{"detect", d}, {"call", ++roisCalls}, {"result", regionsPass}}};
    }
    // The returned cv::Mat is a new header over the same pixels. A later setTo on the field shows
    // through in a receiver that did not clone it, which the run result test uses.
    cv::Mat origMask() override { return mask; }
    cv::Rect origMaskScope() override { return scope; }
    QJsonObject cameraParams() override { return QJsonObject{{"exposure", 20}}; }
    QJsonObject picFileList() override { return QJsonObject{{"tmpimg_group", QJsonArray{"a;b"}}}; }
    bool colourFrames() override { return colour; }
};

struct Post {
    QNetworkRequest request;
    QByteArray body;
};

// The pushes of a main camera (CAMSELF in a scratch folder) with a real,
// unstarted publisher; forms and subscriber posts are collected.
struct Bench {
    nettest::CameraWork camera;
    // Declared before pushes, as the publisher is, because pushes is built with pointers to both;
    // members are destroyed in reverse order, so both outlive it.
    FakeSources sources;
    TM_ZRP_Publish publisher;
    AppPushes pushes{&sources, &publisher};
    QList<QPair<CTask_FormData, int>> details;
    QList<CTask_FormData> snapshots;
    QMutex postsMutex;
    QList<Post> posts;

    explicit Bench(bool mainCamera = true) : camera(mainCamera)
    {
        // A marker that no report contains. If it is still in the stash after a push, the push did
        // not refresh the run state.
        publisher.update_p2ahb_stash_runstate(R"({"state":"untouched"})");
        // With no context object the lambda runs directly in the emitting thread, so a form
        // emitted during a call is in the list when that call returns. The tests read details at
        // once, without processing events.
        QObject::connect(&pushes, &AppPushes::sig_Publish_Detail,
                         [this](const CTask_FormData& f, int d) { details.append({f, d}); });
        // Queued to the thread that owns pushes, so the list is touched by that thread alone and
        // needs no lock. The price is that a snapshot appears here only after events have been
        // processed.
        QObject::connect(&pushes, &AppPushes::sig_Publish_Snapshot, &pushes,
                         [this](const CTask_FormData& f) { snapshots.append(f); }, Qt::QueuedConnection);
        // Takes the place of the network. The lock covers the appends; the tests read posts
        // without it straight after the push, and so count on the posting being done before the
        // push returns.
        pushes.setPostOnce([this](const QNetworkRequest& r, const QByteArray& b) {
            QMutexLocker lock(&postsMutex);
            posts.append({r, b});
        });
    }
    void take(const QString& app, const QString& version = QString())
    {
        camera.mgr->update_working_info([&](ZRC_WorkInfos& w) {
            w.taken_app_ip = app.toStdString();
            // Null and empty differ here: a null version leaves the application unregistered,
            // while an empty one registers it with an empty version string. The run result table
            // has a row for each.
            if (!version.isNull())
                w.registered_apps[app.toStdString()].version = version;
        });
    }
    void subscribe(const QString& ip, int port, const QStringList& topics)
    {
        SubscriberInfo s;
        s.ip = ip;
        s.port = port;
        s.topics = topics;
        s.lasttime = gettimeofday_ms();
        publisher.add_subscriber_topic(s);
    }
};

TEST(AppPushes, WithoutATakenApplicationNothingIsPushedAndTheStashStays)
{
    Bench b;
    // State 2 would yield an information form and a mask form if an application were taken, so the
    // empty list below is due to the absent taker alone.
    b.sources.state = 2;
    b.pushes.async_back2longtcp_runresult("u1", true);
    b.pushes.async_back2longtcp_defaultparam("u2");
    b.pushes.async_back2longtcp_resample("u3");
    EXPECT_TRUE(b.details.isEmpty());
    // The source is not even asked: the check for a taker comes before any reading of the run
    // state.
    EXPECT_EQ(b.sources.runStateCalls.load(), 0);
    EXPECT_EQ(b.publisher.get_p2ahb_stash_runstate(), QByteArray(R"({"state":"untouched"})"));
}

TEST(AppPushes, RunResultCarriesTheReportAndOnAlarmTheMaskInTheTakersForm)
{
    struct Case {
        const char* version;  // registered by the taker; null: not registered
        int state;
        bool packed;
    };
    const Case cases[] = {
        {"V1.6.7.94", 2, true}, {"V1.6.7.93", 2, true}, {"V1.6.7.95", 2, false},
        {"V1.6.8", 2, false},   {"", 2, false},         {nullptr, 2, false},
        {"V1.6.7.94", 3, true},   // NG stop, the alarm: the mask too
        {"V1.6.7.94", 0, false},  // waiting: the information form only
        {"V1.6.7.94", 1, false},  // detecting
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(unregistered)");
        Bench b;
        b.sources.state = c.state;
        // Sets 4 x 2 = 8 pixels at x 3 to 6 and y 3 to 4, inside the default scope. The same 8 are
        // counted again in the unpacked case below.
        b.sources.mask(cv::Rect(3, 3, 4, 2)).setTo(255);
        b.take(nettest::kApp1, c.version ? QString::fromLatin1(c.version) : QString());
        b.pushes.async_back2longtcp_runresult("uuid-7", true);

        const bool withMask = c.state == 2 || c.state == 3;
        // Fatal on a wrong size, since the entries are indexed below. The information form comes
        // first and the mask form second.
        ASSERT_EQ(b.details.size(), withMask ? 2 : 1);
        const CTask_FormData& info = b.details[0].first;
        EXPECT_EQ(b.details[0].second, 10);
        EXPECT_EQ(info.url, QStringLiteral("/dide/initiative/runresult_info"));
        EXPECT_EQ(info.uuid, QStringLiteral("uuid-7"));
        EXPECT_EQ(info.device_id, iotest::kSelf);
        EXPECT_EQ(info.json.value("runstateinfo").toObject().value("betaken_appip").toString(), nettest::kApp1);
        EXPECT_EQ(info.json.value("detectinfo").toObject().value("cur_detect").toInt(), 1);
        EXPECT_EQ(info.json.value("rois").toArray().size(), 1);
        // The heartbeat's stash now holds the refreshed report.
        EXPECT_TRUE(b.publisher.get_p2ahb_stash_runstate().contains("\"betaken_appip\""));
        if (!withMask)
            continue;
        const CTask_FormData& mask = b.details[1].first;
        EXPECT_EQ(mask.url, QStringLiteral("/dide/initiative/runresult_mask"));
        EXPECT_EQ(mask.uuid, QStringLiteral("uuid-7"));
        // As every reading of the regions gets a new call number, equal arrays prove that both
        // forms were filled from one reading.
        EXPECT_EQ(mask.variant_parts.value("result").toJsonObject().value("rois").toArray(),
                  info.json.value("rois").toArray());
        if (c.packed) {
            // The packed bytes cover the scope, not the whole mask; the width of 8 sent beside
            // them is the scope's width, where the mask is 16 wide.
            EXPECT_EQ(mask.variant_parts.value("maskmat").toByteArray(),
                      MatMask01Compress2Bytes(b.sources.mask(b.sources.scope)));
            EXPECT_EQ(mask.variant_parts.value("maskmat-info").toJsonObject().value("maskscope_width").toInt(), 8);
            EXPECT_TRUE(mask.mat_parts.isEmpty());
        } else {
            EXPECT_FALSE(mask.variant_parts.contains("maskmat-info"));
            EXPECT_FALSE(mask.variant_parts.contains("maskmat"));
            ASSERT_TRUE(mask.mat_parts.contains("maskmat"));
            // Unlike the packed form, the plain matrix is the whole 16 x 10 mask and not the part
            // inside the scope.
            EXPECT_EQ(mask.mat_parts.value("maskmat").size(), b.sources.mask.size());
            // The hub clears its mask for the next detection while the push
            // is still on its way: the pushed mask keeps what was detected.
            b.sources.mask.setTo(0);
            EXPECT_EQ(cv::countNonZero(mask.mat_parts.value("maskmat")), 8);
        }
    }
}

TEST(AppPushes, MaskScopeOutsideTheMaskIsCutToItNotThrown)
{
    Bench b;
    b.sources.state = 2;
    // The scope starts inside the mask but runs far past it. Cutting it leaves 16 - 12 = 4 columns
    // and 10 - 8 = 2 rows; taking the uncut rectangle from a cv::Mat would make OpenCV throw.
    b.sources.scope = cv::Rect(12, 8, 1920, 1080);
    b.take(nettest::kApp1, "V1.6.7.94");
    b.pushes.async_back2longtcp_runresult("u", true);
    ASSERT_EQ(b.details.size(), 2);
    const QJsonObject info = b.details[1].first.variant_parts.value("maskmat-info").toJsonObject();
    EXPECT_EQ(info.value("maskscope_width").toInt(), 4);
    EXPECT_EQ(info.value("maskscope_height").toInt(), 2);
}

TEST(AppPushes, StaleRunResultsReuseTheLastFreshRegions)
{
    Bench b;
    b.take(nettest::kApp1);
    // A first stale push with an empty stash computes fresh results.
    b.pushes.async_back2longtcp_runresult("a", false);
    // The second argument asks for fresh regions. Push "a" found no stash and made reading 1, this
    // push makes reading 2 and replaces the stash, and "c" and "d" then repeat reading 2.
    b.pushes.async_back2longtcp_runresult("b", true);
    b.pushes.async_back2longtcp_runresult("c", false);
    b.pushes.async_back2longtcp_runresult("d", false);
    ASSERT_EQ(b.details.size(), 4);
    // Gives the number of the reading that the regions of form i came from.
    auto call = [&](int i) {
        return b.details[i].first.json.value("rois").toArray().at(0).toObject().value("call").toInt();
    };
    EXPECT_EQ(call(0), 1);
    EXPECT_EQ(call(1), 2);
    EXPECT_EQ(call(2), 2);
    EXPECT_EQ(call(3), 2);
}

// A cycle that passed without looking (a no-check, a sample) after an NG
// whose regions are the last detection's: shown with no stop holding, its
// regions read passed, whatever the step's last detection or the stash
// held; while a stop holds (another step shown, or its own stop standing)
// the stop's regions stay.
TEST(AppPushes, AnUncheckedPassShowsItsRegionsPassed)
{
    const struct {
        const char* name;
        // The step that passed unchecked, handed over as the third argument; -1 marks an inspected
        // cycle. FakeSources shows step 1, so a 2 here is a pass of a step that is not on display.
        int passStep;
        bool stopHolds;
        // Whether the second push reads the regions anew. The source reports them failed in either
        // case, so a passed result in the form cannot come from the source or from the stash.
        bool fresh;
        bool regionsReadPassed;
    } rows[] = {
        {"the pass shown, its own collect stale", 1, false, false, true},
        {"the pass shown, its own collect fresh", 1, false, true, true},
        {"control: a stop holds, its regions shown", 1, true, false, false},
        {"control: another step shown", 2, false, false, false},
        {"control: an inspected cycle", -1, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.take(nettest::kApp1);
        b.pushes.async_back2longtcp_runresult("ng", true);  // the NG, stashed
        // Set after the first push, so that it bears on the second alone.
        b.sources.sysStop = row.stopHolds;
        b.pushes.async_back2longtcp_runresult("pass", row.fresh, row.passStep);
        ASSERT_EQ(b.details.size(), 2);
        const QJsonArray rois = b.details[1].first.json.value("rois").toArray();
        ASSERT_EQ(rois.size(), 1);
        EXPECT_EQ(rois.at(0).toObject().value("result").toBool(), row.regionsReadPassed)
            << QJsonDocument(rois).toJson().toStdString();
    }
}

TEST(AppPushes, ParameterAndTemplatePushes)
{
    Bench b;
    b.take(nettest::kApp1);
    b.pushes.async_back2longtcp_defaultparam("tag");
    // An empty tag does not hold the push back: the template form still goes out as the second
    // entry.
    b.pushes.async_back2longtcp_resample("");
    ASSERT_EQ(b.details.size(), 2);
    EXPECT_EQ(b.details[0].first.url, QStringLiteral("/dide/initiative/camera_params"));
    EXPECT_EQ(b.details[0].first.uuid, QStringLiteral("tag"));
    // The camera parameters lie at the top level of the form's JSON, whereas the picture list of
    // the template push is nested under "result".
    EXPECT_EQ(b.details[0].first.json.value("exposure").toInt(), 20);
    EXPECT_EQ(b.details[1].first.url, QStringLiteral("/dide/initiative/register_temp"));
    EXPECT_TRUE(b.details[1].first.json.value("result").toObject().contains("tmpimg_group"));
}

TEST(AppPushes, PackageIndexRisesWithEveryReportWhoeverAsks)
{
    // One counter serves callers from different threads and both argument values: if the first
    // report has index n, the one from the other thread has n + 1 and the one asked for with true
    // has n + 2.
    Bench b;
    const int first = b.pushes.update_stash_runstate_json(false).value("package_index").toInt();
    int fromOther = 0;
    QThread* t = QThread::create([&] { fromOther = b.pushes.update_stash_runstate_json(false).value("package_index").toInt(); });
    t->start();
    // The wait ends the thread before fromOther is read, so a plain int is enough, and the QThread
    // object is deleted only once it has finished.
    t->wait();
    delete t;
    EXPECT_EQ(fromOther, first + 1);
    EXPECT_EQ(b.pushes.update_stash_runstate_json(true).value("package_index").toInt(), first + 2);
    EXPECT_EQ(b.pushes.update_stash_runstate_json(false).value("betaken_appip").toString(), QString());
}

TEST(AppPushes, OnlyTheOwnersRefreshKeepsTheMainLoopAliveOnTheMonotonicClock)
{
    Bench b;
    qint64 now = 5000000;
    // The clock reads now by reference, so changing the variable moves time for AppPushes without
    // any waiting.
    b.pushes.setMonotonicClock([&] { return now; });
    b.pushes.update_stash_runstate_json(false);
    struct Case {
        qint64 age;
        bool alive;
    };
    // The limit is 2000 ms after the last refresh and is itself outside: an age of 1999 is alive,
    // 2000 is not. Each row puts the clock back afterwards, so the ages do not add up.
    for (const Case& c : {Case{0, true}, Case{1990, true}, Case{1999, true}, Case{2000, false}, Case{60000, false}}) {
        SCOPED_TRACE(c.age);
        const qint64 saved = now;
        now += c.age;
        EXPECT_EQ(b.pushes.refreshAlive(), c.alive);
        now = saved;
    }
    // A refresh from an HTTP handler's thread does not count.
    now += 3000;
    // The last refresh by the owner is 3000 ms old by now, so the answer is already "not alive";
    // this call would change it if it counted. It passes true like the owner's call below, which
    // leaves the calling thread as the only difference.
    QThread* t = QThread::create([&] { b.pushes.update_stash_runstate_json(true); });
    t->start();
    t->wait();
    delete t;
    EXPECT_FALSE(b.pushes.refreshAlive());
    b.pushes.update_stash_runstate_json(true);
    EXPECT_TRUE(b.pushes.refreshAlive());
}

// ---- snapshots ----

struct SnapshotBench : Bench {
    // Holds 64 x 48 pixels at four bytes each, 12288 bytes, enough for a colour frame; a grey
    // frame uses the first 3072. With every byte at 200 both kinds have a grey value of 200.
    std::vector<uchar> frame;
    SnapshotBench() : frame(size_t(64 * 48 * 4), 200)
    {
        // The snapshot call receives a bare pointer without a size, so these globals must match
        // the buffer before the first call.
        gImageW = 64;
        gImageH = 48;
    }
    // Runs before frame and the Bench members are destroyed, so an encoding still under way ends
    // while the objects it works with exist.
    ~SnapshotBench() { waitUntil([this] { return !pushes.snapshotBusy(); }, 20000); }
    // Calls the snapshot once and waits for its encoding to end.
    void shot()
    {
        // A call made while the encoder is busy sends nothing, so shot waits for the end of this
        // encoding before it returns. Otherwise the tests that count calls would lose snapshots by
        // timing.
        pushes.post2app_main_snapshot(frame.data());
        EXPECT_TRUE(waitUntil([this] { return !pushes.snapshotBusy(); }, 20000));
        // Delivers the queued signal, so that a snapshot already announced is in the list when
        // shot returns.
        QCoreApplication::processEvents();
    }
};

TEST(AppPushes, SnapshotOnAChangedApplicationThenOneCallInAHundred)
{
    SnapshotBench b;
    b.take(nettest::kApp1);
    b.shot();  // the application changed: goes
    EXPECT_TRUE(waitUntil([&] { return b.snapshots.size() == 1; }, 20000));
    // The counter stood at 0 before the first shot, so these calls find it at 1 to 99, none of
    // which is a multiple of 100, and the application stays the same: nothing goes.
    for (int i = 0; i < 99; ++i)
        b.shot();
    EXPECT_EQ(b.snapshots.size(), 1);
    b.shot();  // the counter was 100 before this call
    EXPECT_TRUE(waitUntil([&] { return b.snapshots.size() == 2; }, 20000));
    // Another application takes over, so the next shot goes at once although the counter is far
    // from the next multiple of 100.
    b.take(nettest::kApp2);
    b.shot();
    EXPECT_TRUE(waitUntil([&] { return b.snapshots.size() == 3; }, 20000));

    const CTask_FormData& f = b.snapshots.last();
    EXPECT_EQ(f.url, QStringLiteral("/dide/initiative/post_lastshowlive"));
    EXPECT_EQ(f.device_id, iotest::kSelf);
    EXPECT_TRUE(QRegularExpression("^snapshot#\\d{8}_\\d{6}_\\d{3}$").match(f.uuid).hasMatch()) << qPrintable(f.uuid);
    // The form carries the very bytes that lastSnapshot keeps, so a reader of either sees the same
    // picture.
    EXPECT_EQ(f.bytes_parts.value(QString()), b.pushes.lastSnapshot());
}

TEST(AppPushes, SnapshotCopiesTheFrameAndNeverWaitsForTheEncoder)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        SnapshotBench b;
        b.sources.colour = colour;
        b.take(nettest::kApp1);
        // Starts with no permits, so the encoder blocks at its first line until the test releases
        // it. That makes the busy state certain rather than a matter of timing.
        QSemaphore release;
        std::atomic<int> encoded{0};
        QImage seen;
        QMutex seenMutex;
        b.pushes.setSnapshotEncoder([&](const QImage& image) {
            release.acquire();
            {
                QMutexLocker lock(&seenMutex);
                seen = image;
            }
            ++encoded;
            return QByteArray("jpeg");
        });
        // Returns although the encoder cannot run yet; the buffer is reused at once.
        b.pushes.post2app_main_snapshot(b.frame.data());
        // Overwrites the caller's buffer before the encoder has seen it. Had the snapshot kept the
        // pointer instead of a copy, the pixel checked at the end would read 0 and not 200.
        std::fill(b.frame.begin(), b.frame.end(), uchar(0));
        EXPECT_TRUE(b.pushes.snapshotBusy());
        // A call while the encoder is busy sends nothing but counts: after a
        // change of application the next one would go, this one did not.
        b.take(nettest::kApp2);
        b.pushes.post2app_main_snapshot(b.frame.data());
        release.release(1);
        ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1 && !b.pushes.snapshotBusy(); }, 20000));
        // The first call found the counter at 0 and the refused one found it at 1. The refused
        // call also used up the change to the second application, so no reason is left for this
        // one to go.
        b.pushes.post2app_main_snapshot(b.frame.data());  // same application, counter 2: not a multiple of 100
        // A spare permit: an encoding started by mistake could then run to its end and raise the
        // count, instead of hanging unseen on the semaphore.
        release.release(1);
        waitUntil([&] { return !b.pushes.snapshotBusy(); }, 2000);
        EXPECT_EQ(encoded.load(), 1);
        QMutexLocker lock(&seenMutex);
        ASSERT_EQ(seen.size(), QSize(64, 48));
        EXPECT_EQ(seen.format(), colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
        EXPECT_EQ(qGray(seen.pixel(10, 10)), 200);  // the frame as it was at the call
    }
}

TEST(AppPushes, GreySnapshotIsAJpegOfTheFrame)
{
    SnapshotBench b;
    b.take(nettest::kApp1);
    b.shot();
    ASSERT_TRUE(waitUntil([&] { return b.snapshots.size() == 1; }, 20000));
    const QImage decoded = QImage::fromData(b.pushes.lastSnapshot(), "JPG");
    ASSERT_EQ(decoded.size(), QSize(64, 48));
    // JPEG is lossy, so the grey value may come back up to 2 away from 200.
    EXPECT_NEAR(qGray(decoded.pixel(5, 5)), 200, 2);
}

TEST(AppPushes, SnapshotOnlyOnTheMainCamera)
{
    SnapshotBench b;
    // The bench is built as a main camera and then given the sub camera's role, so the role has to
    // be looked up at the time of the call.
    b.camera.mgr->set_device_info(iotest::testGroup(iotest::Role::Sub));
    b.take(nettest::kApp1);
    b.pushes.post2app_main_snapshot(b.frame.data());
    EXPECT_FALSE(b.pushes.snapshotBusy());
    // Gives a queued snapshot the chance to arrive; without it the list would be empty whether or
    // not one had been announced.
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.snapshots.isEmpty());
}

// ---- subscribers ----

TEST(AppPushes, PicturePostsReachSubscribersByAddressAndPort)
{
    Bench b;
    const QString path = b.camera.dir() + "/NG_0001.jpg";
    {
        // The block closes the file on leaving, so its bytes are on disk before the push reads
        // them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("JPEGBYTES");
    }
    // Two listeners share an address and differ by port, one asks for both topics and one for
    // neither. Passed pictures go to the "all" topic alone; failed ones go to both topics, but
    // once per listener.
    b.subscribe("10.9.0.3", 7001, {"result_all_picture"});
    b.subscribe("10.9.0.3", 7002, {"result_ng_picture"});
    b.subscribe("10.9.0.4", 7003, {"result_all_picture", "result_ng_picture"});
    b.subscribe("10.9.0.5", 7004, {"result_reports"});
    struct Case {
        bool ok;
        QStringList targets;
    };
    const Case cases[] = {
        {true, {"10.9.0.3:7001", "10.9.0.4:7003"}},
        {false, {"10.9.0.3:7001", "10.9.0.3:7002", "10.9.0.4:7003"}},  // listing both: once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ok);
        b.posts.clear();
        b.pushes.PushMsg2Subscriber_PictureResult(2, c.ok, path, "job=1#x%y");
        QStringList got;
        for (const Post& p : b.posts) {
            const QUrl url = p.request.url();
            got << QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
            EXPECT_EQ(url.path(), QStringLiteral("/dide/httpapi/publisher_picture_detect"));
            const QUrlQuery q(url);
            EXPECT_EQ(q.queryItemValue("camera"), QStringLiteral("0"));
            EXPECT_EQ(q.queryItemValue("detect"), QStringLiteral("2"));
            EXPECT_EQ(q.queryItemValue("result"), c.ok ? QStringLiteral("1") : QStringLiteral("0"));
            EXPECT_EQ(q.queryItemValue("picture_name"), QStringLiteral("NG_0001.jpg"));
            // The characters =, # and % are taken out of the query item, as they have a meaning of
            // their own in a URL: "job=1#x%y" becomes "job1xy". The User-Agent header carries the
            // text unchanged.
            EXPECT_EQ(q.queryItemValue("business_id"), QStringLiteral("job1xy"));
            EXPECT_EQ(p.request.header(QNetworkRequest::UserAgentHeader).toString(), QStringLiteral("job=1#x%y"));
            EXPECT_EQ(p.request.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/jpeg"));
            EXPECT_EQ(p.request.rawHeader("Device-ID"), iotest::kSelf.toUtf8());
            EXPECT_EQ(p.body, QByteArray("JPEGBYTES"));
        }
        // Sorted, so the test does not depend on the order in which subscribers are served.
        got.sort();
        EXPECT_EQ(got, c.targets);
    }
}

TEST(AppPushes, UnreadablePictureIsNotPostedAndSaysSo)
{
    Bench b;
    b.subscribe("10.9.0.3", 7001, {"result_all_picture"});
    // Created before the push, so that it is in place when the line is logged.
    testsupport::LogCapture log;
    b.pushes.PushMsg2Subscriber_PictureResult(0, true, b.camera.dir() + "/missing.jpg", "x");
    EXPECT_TRUE(b.posts.isEmpty());
    EXPECT_TRUE(log.reachesLogFiles("alarm picture not readable"));
}

TEST(AppPushes, DetectionSummaryToReportSubscribers)
{
    Bench b;
    b.subscribe("10.9.0.3", 7001, {"result_reports"});
    b.subscribe("10.9.0.3", 7002, {"result_reports"});
    b.subscribe("10.9.0.4", 7003, {"result_all_picture"});
    struct Case {
        QJsonObject summary;
        QString query;      // the business_id query item
        QString userAgent;  // unfiltered
    };
    // Of the five entries two survive: the sub camera with its place 1 in the group, and the
    // unknown key with -1. An unknown camera is thus kept and marked, while an entry without a
    // usable key is dropped.
    const QJsonArray last{QJsonObject{{"key", iotest::kSub}, {"result", 1}},
                          QJsonObject{{"result", 0}},               // no key: dropped
                          QJsonObject{{"key", ""}},                 // empty key: dropped
                          QJsonObject{{"key", "STRANGER"}},         // not in the group: -1
                          QJsonValue(3)};                           // not an object: dropped
    const Case cases[] = {
        {QJsonObject{{"last_result", last}}, "default", "default"},
        {QJsonObject{{"business_id", "a=b#c%d"}}, "abcd", "a=b#c%d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        b.posts.clear();
        b.pushes.PushMsg2Subscriber_DetectInfoOnce(c.summary);
        // The summary is read back from the publisher after the group's data have been added; the
        // posts below must carry exactly this object.
        const QJsonObject kept = b.publisher.get_stash_last_detectedinfo();
        EXPECT_EQ(kept.value("camera_count").toInt(), 2);
        EXPECT_EQ(kept.value("info_machine_name").toString(), iotest::kMachine);
        EXPECT_EQ(kept.value("info_deviceid").toArray(), (QJsonArray{iotest::kSelf, iotest::kSub}));
        if (c.summary.contains("last_result")) {
            const QJsonArray rebuilt = kept.value("last_result").toArray();
            ASSERT_EQ(rebuilt.size(), 2);
            EXPECT_EQ(rebuilt[0].toObject().value("camera_index").toInt(), 1);
            EXPECT_EQ(rebuilt[1].toObject().value("camera_index").toInt(), 0 - 1);
        }
        ASSERT_EQ(b.posts.size(), 2);  // two listeners on one address
        QSet<int> ports;
        for (const Post& p : b.posts) {
            ports.insert(p.request.url().port());
            EXPECT_EQ(p.request.url().path(), QStringLiteral("/dide/httpapi/subscriber_detectinfo"));
            EXPECT_EQ(QUrlQuery(p.request.url()).queryItemValue("business_id"), c.query);
            EXPECT_EQ(p.request.header(QNetworkRequest::UserAgentHeader).toString(), c.userAgent);
            EXPECT_EQ(QJsonDocument::fromJson(p.body).object(), kept);
        }
        EXPECT_EQ(ports, (QSet<int>{7001, 7002}));
    }
}

TEST(AppPushes, WithoutReportSubscribersTheSummaryIsStillKept)
{
    Bench b;
    // The summary is stashed whether or not anybody listens, so a later reader of the stash still
    // finds the last detection.
    b.pushes.PushMsg2Subscriber_DetectInfoOnce(QJsonObject{{"n", 5}});
    EXPECT_TRUE(b.posts.isEmpty());
    EXPECT_EQ(b.publisher.get_stash_last_detectedinfo().value("n").toInt(), 5);
}

TEST(AppPushes, SubCameraPostsNoSummary)
{
    Bench b(false);
    // The subscriber is there on purpose: with it, the absence of posts can only come from the
    // camera's role. A sub camera does not stash the summary either.
    b.subscribe("10.9.0.3", 7001, {"result_reports"});
    b.pushes.PushMsg2Subscriber_DetectInfoOnce(QJsonObject{{"n", 5}});
    EXPECT_TRUE(b.posts.isEmpty());
    EXPECT_FALSE(b.publisher.get_stash_last_detectedinfo().contains("n"));
}

}  // namespace
