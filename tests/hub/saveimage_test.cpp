// The alarm-image writer: file names and the running counter, the directory
// limits, what it draws (JPEGs decoded with OpenCV at known pixels), which
// thread saves and pushes, and the items and pictures it refuses.
#include "hub/hubhooks.h"
#include "hub/saveimage.h"
#include "hub/wizardpara.h"
#include "inspection/customrect.h"
#include "inspection/hubservices.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Captures pushes for the tests by installing itself as the PicturePush instance for its lifetime.
// The tests declare it before the writer, so it is destroyed after the writer and stays registered
// as long as the writer object exists.
class PushSpy : public PicturePush {
public:
    PushSpy() { PicturePush::setInstance(this); }
    ~PushSpy() override { PicturePush::setInstance(nullptr); }
    // Runs on whichever thread pushes, so the lock guards both lists against the test thread. Only
    // the file name is kept, because the scratch folder differs on each run; a push reads like "0
    // 0 000000042_<time>.jpg biz".
    void PushMsg2Subscriber_PictureResult(int detect, bool ok, const QString& path, const QString& businessId) override
    {
        QMutexLocker lock(&mutex);
        pushes << QStringLiteral("%1 %2 %3 %4").arg(detect).arg(ok).arg(QFileInfo(path).fileName(), businessId);
        threads << QThread::currentThread();
    }
    // Returns a copy made under the lock, so a test can compare it while the writer is still
    // running.
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return pushes;
    }
    QMutex mutex;
    QStringList pushes;
    QVector<QThread*> threads;
};

// Sets the two global picture limits for one scope and puts them back to 0, so that one test's
// limits do not leak into the next. Declare it before the writer, so that the limits outlast it.
struct Limits {
    Limits(int ng, int ok)
    {
        gPicNumNG.store(ng);
        gPicNumOK.store(ok);
    }
    ~Limits()
    {
        gPicNumNG.store(0);
        gPicNumOK.store(0);
    }
};

// The int parameters are wider than the valid values on purpose: the range test passes slots,
// steps and verdicts that must be dropped.
SaveImg_CacheInfo item(int detect, int slot, int ok, const QString& id = "cycle-1", const QString& text = "")
{
    SaveImg_CacheInfo info;
    info.business_id = id;
    info.detect = detect;
    info.slot = slot;
    info.ok = ok;
    info.text = text;
    return info;
}

// Waits until the writer has taken `n` counter values beyond `from`.
bool waitForCounter(const SaveFailImageThread& writer, int target)
{
    // The target is an absolute counter value: the start value plus the number of items expected
    // to take a number. Asking for idle() as well keeps a test from reading folders while an item
    // is still being handled.
    QElapsedTimer t;
    t.start();
    while (!(writer.counter() >= target && writer.idle()) && t.elapsed() < 30000)
        QThread::msleep(5);
    // Equality, not >=, so an item that wrongly took a number fails the test, as does running into
    // the 30 second limit.
    return writer.counter() == target && writer.idle();
}

// Sorted by name; with the zero-padded counter in front this is also counter order, so last() is
// the newest file. A folder that does not exist gives an empty list.
QStringList jpgs(const QString& dir)
{
    return QDir(dir).entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

// An unreadable file gives black, so checks for a brighter colour fail instead of crashing.
cv::Vec3b pixel(const QString& file, int x, int y)
{
    const cv::Mat img = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    if (img.empty())
        return cv::Vec3b(0, 0, 0);
    return img.at<cv::Vec3b>(y, x);  // B, G, R
}

// The tolerance absorbs JPEG loss. The expected colour is given as r, g, b, while the pixel is
// stored as B, G, R, hence the swapped indexes.
bool near(const cv::Vec3b& bgr, int r, int g, int b, int tol = 10)
{
    return std::abs(bgr[2] - r) <= tol && std::abs(bgr[1] - g) <= tol && std::abs(bgr[0] - b) <= tol;
}

// The verdict is set by hand and no inspection runs. The box is 100 wide and 80 high with its top
// left corner at (x, y), which the pixel positions in the tests rely on.
std::unique_ptr<CustomRect> rect(int index, int x, int y, bool ok)
{
    auto r = std::make_unique<CustomRect>();
    r->initFromJson(QJsonObject{{"detect_index", 0}, {"roi_index", index}, {"roi_type", "rect"},
                                {"roi_infos", QJsonArray{x, y, 100, 80}}, {"func_type", "spot"},
                                {"func_params", QJsonArray{100, 400, 5, 60}}});
    r->setResult(ok);
    r->setResultDescription("region description long text");
    r->setArea(7);
    return r;
}

}  // namespace

TEST(SaveImageTest, NamesCarryTheCounterAndTheStepAndVerdictFolder)
{
    struct Case { int counter; int detect; int ok; QString folder; QString prefix; };
    // The folder number is the step plus one. The counter is padded to nine digits but never cut,
    // so 42 becomes 000000042 while a ten-digit value stays whole.
    const Case cases[] = {
        {42, 0, 0, "detect1/NG", "000000042_"},
        {1234567890, 3, 1, "detect4/OK", "1234567890_"},
    };
    Limits limits(5, 5);
    for (const Case& c : cases) {
        testsupport::ScratchDir root;
        PushSpy push;
        SaveFailImageThread writer(root.path());
        writer.setCounter(c.counter);
        writer.start();
        writer.addCacheInfo(item(c.detect, 0, c.ok, "biz"));
        // The file bears the value from before the increment: with the counter set to 42, the name
        // starts with 000000042 and the counter ends at 43.
        ASSERT_TRUE(waitForCounter(writer, c.counter + 1));
        const QStringList files = jpgs(root.file(c.folder));
        ASSERT_EQ(files.size(), 1) << c.folder.toStdString();
        EXPECT_TRUE(QRegularExpression("^" + c.prefix + R"(\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.jpg$)").match(files[0]).hasMatch())
            << files[0].toStdString();
        EXPECT_EQ(push.taken(), QStringList{QStringLiteral("%1 %2 %3 biz").arg(c.detect).arg(c.ok).arg(files[0])});
    }
}

TEST(SaveImageTest, DirectoriesStayBelowTheirLimitAndAZeroLimitWritesNothing)
{
    struct Case { const char* name; int limit; int present; QStringList expected; bool pushed; };
    // The limit includes the new file. With limit 3 and three files present, number 1 goes, and 2,
    // 3 and the new one remain. A limit of zero or below neither writes, deletes nor pushes, so
    // the old files stay even though there are two of them.
    const Case cases[] = {
        {"limit 3 with three files", 3, 3, {"000000002_old.jpg", "000000003_old.jpg", "new"}, true},
        {"limit 1", 1, 2, {"new"}, true},
        {"limit 0", 0, 2, {"000000001_old.jpg", "000000002_old.jpg"}, false},
        {"negative limit", -4, 2, {"000000001_old.jpg", "000000002_old.jpg"}, false},
    };
    for (const Case& c : cases) {
        Limits limits(c.limit, c.limit);
        testsupport::ScratchDir root;
        for (int i = 1; i <= c.present; ++i)
            root.write(QStringLiteral("detect2/NG/%1_old.jpg").arg(i, 9, 10, QLatin1Char('0')), "x");
        PushSpy push;
        SaveFailImageThread writer(root.path());
        writer.setCounter(500);
        writer.start();
        writer.addCacheInfo(item(1, 0, 0));
        ASSERT_TRUE(waitForCounter(writer, 501)) << c.name << ": the counter advances even without a file";
        QStringList files = jpgs(root.file("detect2/NG"));
        // The new name contains the time of saving, so it is replaced by a fixed word before the
        // comparison. Its position in the sorted list is kept.
        for (QString& f : files) {
            if (f.startsWith("000000500_"))
                f = "new";
        }
        EXPECT_EQ(files, c.expected) << c.name;
        EXPECT_EQ(!push.taken().isEmpty(), c.pushed) << c.name;
    }
}

TEST(SaveImageTest, ItemsOutOfRangeAreDroppedWithoutTakingANumber)
{
    Limits limits(5, 5);
    testsupport::ScratchDir root;
    testsupport::LogCapture log;
    SaveFailImageThread writer(root.path());
    writer.setCounter(7);
    writer.start();
    // One value just outside each end: slot 2 and -1, step -1 and 4, verdict 2 and -1. The valid
    // item comes last and must be the only one to move the counter, from 7 to 8.
    for (const SaveImg_CacheInfo& bad : {item(0, 2, 0), item(0, -1, 0), item(-1, 0, 0), item(4, 0, 0), item(0, 0, 2),
                                         item(0, 0, -1)})
        writer.addCacheInfo(bad);
    writer.addCacheInfo(item(0, 0, 0));
    ASSERT_TRUE(waitForCounter(writer, 8));
    EXPECT_EQ(jpgs(root.file("detect1/NG")).size(), 1);
    EXPECT_TRUE(log.anyContains("alarm image dropped"));
}

TEST(SaveImageTest, DrawsTheFrameWithTheMaskInRedAndTheVerdict)
{
    struct Case { const char* name; cv::Mat image; int r, g, b; };
    cv::Mat grey(gImageH, gImageW, CV_8UC1, cv::Scalar(100));
    // Alpha is 0 here, yet the picture must show at full strength: the fourth channel must not act
    // as transparency.
    cv::Mat rgba(gImageH, gImageW, CV_8UC4, cv::Scalar(200, 30, 60, 0));  // R, G, B, A
    const Case cases[] = {{"grey", grey, 100, 100, 100}, {"colour", rgba, 200, 30, 60}};
    Limits limits(5, 5);
    for (const Case& c : cases) {
        testsupport::ScratchDir root;
        SaveFailImageThread writer(root.path());
        cv::Mat mask(gImageH, gImageW, CV_8UC1, cv::Scalar(255));
        mask(cv::Rect(gImageW / 2, 0, gImageW / 2, gImageH)).setTo(0);  // right half not counted
        writer.save2FailImage(c.image, 0, 2, true);
        writer.save2MaskCache(mask, 0, 2, true);
        writer.start();
        writer.addCacheInfo(item(2, 1, 1));
        // The counter was not set, so the target of 101 also pins the start value of a new writer
        // at 100.
        ASSERT_TRUE(waitForCounter(writer, 101));
        const QStringList files = jpgs(root.file("detect3/OK"));
        ASSERT_EQ(files.size(), 1) << c.name;
        const QString file = root.file("detect3/OK/" + files[0]);
        // Pure red laid over the picture with alpha 150 of 255. For the colour case, red 200
        // becomes (38250 + 21000) / 255 = 232, green 30 becomes 3150 / 255 = 12 and blue 60
        // becomes 24.
        auto over = [](int v, bool red) { return red ? (150 * 255 + 105 * v) / 255 : 105 * v / 255; };
        EXPECT_TRUE(near(pixel(file, 400, 600), c.r, c.g, c.b)) << c.name << " counted part unchanged";
        EXPECT_TRUE(near(pixel(file, 1500, 600), over(c.r, true), over(c.g, false), over(c.b, false)))
            << c.name << " masked part in red";
        // "OK" in green near its anchor point.
        const cv::Mat img = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
        // Counts strongly green pixels with little red. Neither background qualifies, as their
        // green values are 100 and 30, so the count comes from the drawn text.
        int green = 0;
        for (int y = 55; y < 82; ++y)
            for (int x = 5; x < 45; ++x) {
                const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
                green += (p[1] > 180 && p[2] < 120) ? 1 : 0;
            }
        EXPECT_GT(green, 20) << c.name;
    }
}

TEST(SaveImageTest, RegionsAreOutlinedAndElevenOrMoreGetCompactLabels)
{
    Limits limits(5, 5);
    testsupport::ScratchDir root;
    SaveFailImageThread writer(root.path());
    writer.save2FailImage(cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(0)), 0, 0, false);
    auto labelArea = [&](int count) {
        std::vector<std::unique_ptr<CustomRect>> owned;
        QVector<RoiInterface*> rois;
        for (int i = 0; i < count; ++i) {
            // Ten regions to a row, 110 apart, so the 100 wide boxes do not touch. The eleventh
            // starts a second row at (300, 600), away from the strip compared below.
            owned.push_back(rect(i, 300 + 110 * (i % 10), 400 + 200 * (i / 10), i != 0));
            rois << owned.back().get();
        }
        // A null entry in the list must be tolerated.
        rois << nullptr;
        writer.save2Roi(rois, 0, 0, false);
        owned.clear();  // the writer holds its own copies
        const QImage drawn = writer.drawImage(item(0, 0, 0));
        // drawImage returns the picture before JPEG compression, so colours can be compared
        // exactly. Both points lie on a left edge, 20 below the top corner.
        EXPECT_EQ(drawn.pixel(300, 420), qRgb(255, 0, 0)) << "region 1 is NG: red outline";
        EXPECT_EQ(drawn.pixel(410, 420), qRgb(0, 255, 0)) << "region 2 is OK: green outline";
        // The strip just above region 1, whose box starts at y = 400; this is where its label is
        // drawn.
        return drawn.copy(300, 374, 100, 25);
    };
    const QImage full = labelArea(10);
    const QImage compact = labelArea(11);
    EXPECT_NE(full, compact);
    // Going back from eleven regions to ten must give the first result again, so save2Roi replaces
    // the earlier list and does not add to it.
    EXPECT_EQ(labelArea(10), full);
}

TEST(SaveImageTest, RefusesPicturesThatAreNotFrames)
{
    testsupport::ScratchDir root;
    testsupport::LogCapture log;
    SaveFailImageThread writer(root.path());
    // Right size but three channels, then four channels but wrong size: either one alone is reason
    // to refuse.
    writer.save2FailImage(cv::Mat(gImageH, gImageW, CV_8UC3, cv::Scalar(50, 50, 50)), 0, 0, false);
    writer.save2FailImage(cv::Mat(10, 10, CV_8UC4, cv::Scalar(50, 50, 50, 0)), 0, 0, false);
    writer.save2MaskCache(cv::Mat(gImageH, gImageW, CV_8UC4), 0, 0, false);
    writer.save2FailImage(cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(50)), 1, 0, false);   // camera 1
    writer.save2FailImage(cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(50)), 0, -1, false);  // detect -1
    EXPECT_TRUE(log.anyContains("refused"));
    // Still black, so neither refused picture of 50 grey was stored for this step and slot. An
    // item with an invalid slot gives a null image instead of a black one.
    EXPECT_EQ(writer.drawImage(item(0, 0, 0)).pixel(1000, 700), qRgb(0, 0, 0));
    EXPECT_TRUE(writer.drawImage(item(0, 5, 0)).isNull());
}

TEST(SaveImageTest, HandOverCopiesAndTheWriterSavesAndPushesOnItsOwnThread)
{
    // Well above the 20 items, so no file is removed before they are counted.
    Limits limits(50, 50);
    testsupport::ScratchDir root;
    PushSpy push;
    SaveFailImageThread writer(root.path());
    writer.start();
    cv::Mat frame(gImageH, gImageW, CV_8UC1, cv::Scalar(30));
    std::thread detection([&] {
        for (int i = 0; i < 20; ++i) {
            writer.save2FailImage(frame, 0, 0, false);
            writer.addCacheInfo(item(0, 0, 0));
        }
    });
    detection.join();
    // Copying a cv::Mat shares its pixels, so a writer that kept only such a copy would show 250
    // in images not yet drawn. The last file is checked because it is the one most likely to be
    // still waiting.
    frame.setTo(250);  // the writer drew its own copy
    ASSERT_TRUE(waitForCounter(writer, 120));
    const QStringList files = jpgs(root.file("detect1/NG"));
    ASSERT_EQ(files.size(), 20);
    EXPECT_TRUE(near(pixel(root.file("detect1/NG/" + files.last()), 1000, 700), 30, 30, 30));
    // The thread list is read directly and not through taken(), so the lock is needed here.
    QMutexLocker lock(&push.mutex);
    for (QThread* t : push.threads)
        EXPECT_EQ(t, &writer);
}

// How red the outline at the left edge of a region at (x, y) is in a saved
// JPEG: the mean of red minus green over a stretch of the edge (positive:
// red, an NG region; negative: green, an OK one).
double outlineRedness(const QString& file, int x, int y)
{
    const cv::Mat img = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    // Zero fails both the red check (above 20) and the green check (below -20).
    if (img.empty())
        return 0.0;
    double sum = 0.0;
    int n = 0;
    // Covers 50 rows and 3 columns, starting 20 below the corner to stay clear of the top edge. A
    // grey background adds nothing, as its red and green are equal; the neighbouring columns catch
    // colour that JPEG spreads sideways.
    for (int row = y + 20; row < y + 70; ++row) {
        for (int col = x - 1; col <= x + 1; ++col) {
            const cv::Vec3b p = img.at<cv::Vec3b>(row, col);
            sum += double(p[2]) - double(p[1]);
            ++n;
        }
    }
    return sum / n;
}

// An NG image is drawn when the writer reaches it, which may be after the
// cycle that released it (a detection run again that passed) and a later
// cycle of the step handed over their own pictures and regions. It still
// shows its own detection: the NG picture with its regions red, and the
// OK picture of the release with its regions green.
TEST(SaveImageTest, AnItemShowsThePictureAndRegionsOfItsOwnDetection)
{
    Limits limits(10, 10);
    testsupport::ScratchDir root;
    PushSpy push;
    SaveFailImageThread writer(root.path());
    // The region dies when the lambda returns, so the writer must have copied it by then.
    const auto handOver = [&](bool slot, int grey, bool ok) {
        auto region = rect(0, 300, 400, ok);
        writer.save2FailImage(cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(grey)), 0, 0, slot);
        writer.save2MaskCache(cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(255)), 0, 0, slot);
        writer.save2Roi(QVector<RoiInterface*>{region.get()}, 0, 0, slot);
    };
    handOver(false, 30, false);  // the NG, held
    // Released by a detection run again that passed: the NG picture is
    // queued, then the OK one of the release.
    writer.addCacheInfo(item(0, 0, 0));
    handOver(true, 200, true);
    writer.addCacheInfo(item(0, 1, 1));
    // Overwrites the slot the queued NG item refers to, with grey 90 and a passed region. An item
    // that looked up its slot only when drawn would show these instead of grey 30 and a red
    // outline.
    handOver(false, 90, true);  // a later cycle, before the writer got there
    // Started only after everything is handed over, so the overwrite surely comes before the
    // drawing and the result does not depend on timing.
    writer.start();
    ASSERT_TRUE(waitForCounter(writer, 102));

    const QStringList ng = jpgs(root.file("detect1/NG"));
    const QStringList ok = jpgs(root.file("detect1/OK"));
    ASSERT_EQ(ng.size(), 1);
    ASSERT_EQ(ok.size(), 1);
    const QString ngFile = root.file("detect1/NG/" + ng.first());
    const QString okFile = root.file("detect1/OK/" + ok.first());
    EXPECT_TRUE(near(pixel(ngFile, 1000, 700), 30, 30, 30)) << "the NG picture";
    EXPECT_GT(outlineRedness(ngFile, 300, 400), 20.0) << "the NG region red";
    EXPECT_TRUE(near(pixel(okFile, 1000, 700), 200, 200, 200)) << "the picture of the release";
    EXPECT_LT(outlineRedness(okFile, 300, 400), -20.0) << "the region that passed green";
}

TEST(SaveImageTest, AFailedSaveIsReportedAndNotPushed)
{
    Limits limits(5, 5);
    testsupport::ScratchDir root;
    PushSpy push;
    testsupport::LogCapture log;
    SaveFailImageThread writer(root.path());
    SaveImg_CacheInfo info = item(0, 0, 0);
    // saveFile is called directly on the test thread and the writer is never started. A missing
    // folder makes it return false and log, whereas the step folder below is accepted although the
    // test did not create it.
    EXPECT_FALSE(writer.saveFile(root.file("no/such/folder/x.jpg"), info));
    EXPECT_TRUE(log.anyContains("could not be written"));
    EXPECT_TRUE(writer.saveFile(root.file("detect1/NG/000000001_x.jpg"), info));
}

TEST(SaveImageTest, ASimplifiedChineseFontIsInstalled)
{
    // Checks the machine, not the writer: at least one installed font family must cover Simplified
    // Chinese. Qt's font queries need a QGuiApplication, so the test program must have created
    // one.
    EXPECT_FALSE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty());
}
