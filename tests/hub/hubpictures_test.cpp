// The hub's pictures: which alarm images each event of a cycle hands to the
// writer, the picture lists, the NG images in memory (also from a worker
// thread) and the picture paths, which never lead out of their folder.
#include "hub/hubrig.h"

#include "hub/hubhooks.h"
#include "hub/saveimage.h"
#include "inspection/cameraimage.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>

#include <thread>

using hubtest::HubRig;
using hubtest::waitFor;

namespace {

// The pictures the writer saved, in order: "<detect>:<ok>:<business id>:<file>".
class PushRecorder : public PicturePush {
public:
    // Registers itself as the one instance the writer reports to, and the destructor sets it back
    // to null, so that no report can reach a recorder that is gone.
    PushRecorder() { PicturePush::setInstance(this); }
    ~PushRecorder() override { PicturePush::setInstance(nullptr); }
    // The last field is the name of the picture's folder, NG or OK, not the file's own name. The
    // bool is written as 0 or 1, so an NG picture of detection 1 reads "1:0:ng-2:NG".
    void PushMsg2Subscriber_PictureResult(int detect, bool ok, const QString& path, const QString& businessId) override
    {
        QMutexLocker lock(&mutex);
        pushed << QStringLiteral("%1:%2:%3:%4").arg(detect).arg(ok).arg(businessId, QFileInfo(path).dir().dirName());
    }
    QStringList all()
    {
        // Returns a copy made under the lock, so a test can poll while pictures are still being
        // reported.
        QMutexLocker lock(&mutex);
        return pushed;
    }
    QMutex mutex;
    QStringList pushed;
};

QStringList queuedLines(const testsupport::LogCapture& log)
{
    // The prefix has 25 characters, so mid(26) also drops the space after it and a line begins at
    // "detection". Trailing blanks stay and count in the comparisons.
    QStringList out;
    for (const QString& m : log.messages())
        if (m.startsWith("[HUB] alarm image queued:"))
            out << m.mid(26);
    return out;
}

}  // namespace

TEST(HubPicturesTest, AnNGHeldThenClearedByRedetectionSavesTheNGThenTheOKPictureWithItsId)
{
    HubRig rig;
    PushRecorder push;
    gPicNumNG.store(10);
    gPicNumOK.store(10);
    rig.detect(rig.defective());
    // Captured after the detection, so the lines compared below come from the SaveImageFile calls.
    testsupport::LogCapture log;
    rig.hub->SaveImageFile(1, 4, "early");  // no NG held yet
    rig.hub->SaveImageFile(1, 3, "ng-1");
    rig.hub->SaveImageFile(1, 3, "ng-2");   // the second NG replaces the first
    rig.hub->SaveImageFile(1, 6, "other");  // keeps the NG held
    // One event queues two pictures: the held NG in slot 0, then the OK in slot 1. Both carry the
    // id of the held NG, ng-2; the event's own id, "redetect", appears in neither.
    rig.hub->SaveImageFile(1, 7, "redetect");
    rig.hub->SaveImageFile(1, 7, "again");  // nothing held any more
    EXPECT_EQ(queuedLines(log),
              (QStringList{"detection 1 slot 0 business id ng-2 text 警报解除方法：重新检测(报警NG图片)",
                           "detection 1 slot 1 business id ng-2 text 警报解除方法：重新检测(重检OK图片)"}));
    // A picture is logged when queued but reported once saved, hence the wait. The exact list of
    // queued lines above is what rules out a third picture; this wait ends at two.
    ASSERT_TRUE(waitFor([&] { return push.all().size() == 2; }));
    EXPECT_EQ(push.all(), (QStringList{"1:0:ng-2:NG", "1:1:ng-2:OK"}));
}

TEST(HubPicturesTest, EachWayAnNGEndsHasItsText)
{
    struct Case { int kind; QString line; };
    // Kinds 4, 5 and 8 save the held NG in slot 0 under its own id, id-3. Kind 2 saves to slot 1
    // under the id passed with it, id-2, even though an NG is held, and its text is empty, so the
    // line ends in a blank.
    const Case cases[] = {
        {4, "detection 0 slot 0 business id id-3 text 警报解除方法：不检测此模"},
        {5, "detection 0 slot 0 business id id-3 text 警报解除方法：添加为模板"},
        {8, "detection 0 slot 0 business id id-3 text 检测结果NG（NG不停机）"},
        {2, "detection 0 slot 1 business id id-2 text "},
    };
    HubRig rig;
    rig.detect(rig.part);
    for (const Case& c : cases) {
        // Each round needs a fresh NG, as the event that ends it also uses it up. Kind 3 is sent
        // before the capture starts and the id differs from the event's, which shows whose id was
        // used.
        rig.hub->SaveImageFile(0, 3, "id-3");
        testsupport::LogCapture log;
        rig.hub->SaveImageFile(0, c.kind, "id-2");
        EXPECT_EQ(queuedLines(log), QStringList{c.line}) << c.kind;
    }
    testsupport::LogCapture log;
    // Valid detections are 0 to 3, so these are the nearest values on either side.
    for (int detect : {-1, 4})
        rig.hub->SaveImageFile(detect, 3, "x");
    EXPECT_TRUE(queuedLines(log).isEmpty());
    EXPECT_TRUE(log.reachesLogFiles("SaveImageFile: detection 4 does not exist"));
}

TEST(HubPicturesTest, ListsAreNewestFirstWithinTheirLimitsAndAlwaysComplete)
{
    HubRig rig;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 30; ++i) {
        // Folders count from 1 and detections from 0, so detect2 belongs to detection 1 below. The
        // number is padded to nine digits: 7 gives 000000007_x.jpg.
        const QString f = rig.wd.dir().write(QStringLiteral("root/userdata/alarmimage/detect2/NG/%1_x.jpg").arg(i, 9, 10, QChar('0')), "j");
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Older names get newer times: the order is by time, not by name.
        file.setFileTime(base.addSecs(-i * 60), QFileDevice::FileModificationTime);
    }
    // Written now, while the newest picture is a day old: if the list took in other file types,
    // this one would come first.
    rig.wd.dir().write("root/userdata/alarmimage/detect2/NG/notes.txt", "t");
    gPicNumNG.store(20);
    const QJsonObject ng = rig.hub->getPicFileList("ngresult", 1);
    const QJsonArray names = ng.value("file_name").toArray();
    // Of 30 pictures the 20 newest stay, numbers 0 to 19, with number 0 the newest.
    ASSERT_EQ(names.size(), 20);
    EXPECT_EQ(names.first().toString(), "000000000_x.jpg");
    EXPECT_EQ(names.last().toString(), "000000019_x.jpg");
    EXPECT_EQ(ng.value("file_mtime").toArray().first().toString(), base.toString("yyyy-MM-dd hh:mm:ss"));

    const QJsonObject ok = rig.hub->getPicFileList("okresult", 1);
    // An empty folder still gives both keys. isArray() is checked as well because toArray() on a
    // missing key would also be empty.
    EXPECT_TRUE(ok.value("file_name").isArray() && ok.value("file_name").toArray().isEmpty());
    EXPECT_TRUE(ok.value("file_mtime").isArray() && ok.value("file_mtime").toArray().isEmpty());
    const QJsonObject temp = rig.hub->getPicFileList("temp", 1);
    EXPECT_EQ(temp.value("file_name").toArray(), QJsonArray{"template00.bmp"});
    // An unknown kind or detection gives an object without keys, unlike the empty arrays of a
    // known but empty folder.
    for (const auto& bad : {std::make_pair(QString("ngresult"), -1), std::make_pair(QString("ngresult"), 4),
                            std::make_pair(QString("other"), 1)})
        EXPECT_TRUE(rig.hub->getPicFileList(bad.first, bad.second).isEmpty()) << bad.first.toStdString() << bad.second;

    // One more than the four detections: each group must still have five entries, with an empty
    // string for the fifth, so that positions keep matching detections.
    gDNum = 5;
    const QJsonObject all = rig.hub->getPicFileList();
    for (const char* key : {"tmpimg_group", "tmptime_group", "okresimg_group", "ngresimg_group"}) {
        ASSERT_EQ(all.value(key).toArray().size(), 5) << key;
        EXPECT_EQ(all.value(key).toArray().at(4).toString(), "") << key;
    }
    EXPECT_EQ(all.value("ngresimg_group").toArray().at(1).toString().split(';').size(), 20);
    EXPECT_EQ(all.value("tmpimg_group").toArray().at(1).toString(), "template00.bmp");
}

TEST(HubPicturesTest, NGImagesAreAddressedModuloTheStepsAndNeverChangeUnderAReader)
{
    HubRig rig;
    for (int grey : {40, 80}) {
        rig.detect(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(grey)));
        rig.hub->Update_MemNGLook(1);
    }
    // The address wraps to step 1, image 1, which is the grey 80 frame stored second. A negative
    // step does not wrap but gives an empty image.
    const cv::Mat second = rig.hub->getNGPic(5, 4);
    ASSERT_EQ(second.rows, 1080);
    EXPECT_EQ(cv::countNonZero(second != 80), 0) << "step 1, image 1";
    EXPECT_TRUE(rig.hub->getNGPic(1, 2).empty()) << "only two held";
    EXPECT_TRUE(rig.hub->getNGPic(-1, 0).empty());

    // Every frame is a single grey, so a picture whose minimum and maximum differ was overwritten
    // while being read. An empty image leaves both at 0 and is not counted.
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const cv::Mat img = rig.hub->getNGPic(1, 0);
            double lo = 0, hi = 0;
            if (!img.empty())
                cv::minMaxLoc(img, &lo, &hi);
            mixed += lo != hi ? 1 : 0;
        }
    });
    // No ASSERT may stand between the thread's start and its join: it would return from the test,
    // and destroying a joinable std::thread ends the program.
    for (int i = 0; i < 40; ++i) {
        rig.detect(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(i % 2 ? 20 : 200)));
        rig.hub->Update_MemNGLook(1);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST(HubPicturesTest, APicturePathNeverLeadsOutOfItsFolder)
{
    HubRig rig;
    CameraImage* image = rig.hub->camera()->cameraImage();
    image->updateCurTemplateName("template00.bmp");
    const QString ngDir = rig.root("/userdata/alarmimage/detect1/NG");
    // A link inside the folder whose target lies outside it: the name alone looks harmless, so the
    // refusal of out.jpg below depends on resolving the link.
    ASSERT_TRUE(QFile::link("/etc/passwd", ngDir + "/out.jpg"));
    rig.wd.dir().write("root/userdata/alarmimage/detect1/NG/in.jpg", "j");
    EXPECT_EQ(rig.hub->getPicDir("in.jpg", 0, "result_ng"), ngDir + "/in.jpg");
    // This file does not exist, yet its path is returned, so a missing file is no reason for
    // refusal.
    EXPECT_EQ(rig.hub->getPicDir("new.jpg", 0, "result_ok"), rig.root("/userdata/alarmimage/detect1/OK") + "/new.jpg");

    struct Case { QString name; int detect; QString kind; };
    // The explicit length 3 keeps the NUL inside the name; without it the string would end at "a".
    // The last entry shows that the kind is case-sensitive.
    const Case refused[] = {
        {"", 0, "template"},          {".", 0, "template"},       {"..", 0, "result_ng"},
        {"../../PARAM.db", 0, "template"}, {"/etc/shadow", 0, "result_ng"}, {"a\\b", 0, "template"},
        {QString::fromUtf8("a\0b", 3), 0, "template"}, {"out.jpg", 0, "result_ng"},
        {"in.jpg", 4, "result_ng"},   {"in.jpg", -1, "result_ng"}, {"in.jpg", 0, "Result_ng"},
    };
    for (const Case& c : refused) {
        testsupport::LogCapture log;
        EXPECT_EQ(rig.hub->getPicDir(c.name, c.detect, c.kind), "") << c.name.toStdString() << c.detect;
        // An accepted template request also changes the current template name, so a refused one
        // must leave it as it was.
        EXPECT_EQ(image->curTemplateName(), "template00.bmp") << c.name.toStdString();
    }
    testsupport::LogCapture log;
    rig.hub->getPicDir("../../PARAM.db", 0, "template");
    EXPECT_TRUE(log.reachesLogFiles("picture name refused"));

    EXPECT_EQ(rig.hub->getPicDir("template01.bmp", 1, "template"), "./cammer12/template01.bmp");
    EXPECT_EQ(image->curTemplateName(), "template01.bmp");

    std::thread worker([&] { EXPECT_EQ(rig.hub->getPicDir("template02.bmp", 0, "template"), "./cammer11/template02.bmp"); });
    worker.join();
    // join() runs no events, so the queued change is still pending here. waitFor then lets it
    // through.
    EXPECT_EQ(image->curTemplateName(), "template01.bmp") << "the change is queued to the hub's thread";
    EXPECT_TRUE(waitFor([&] { return image->curTemplateName() == "template02.bmp"; }));
}

// The NG mask the application gets (runresult_mask, get_curng_info) is the
// last detection's result mask: after an NG it marks the pixels that
// differed, where the defect is and nowhere outside the flaw region; after
// an OK nothing; before any detection it is a blank frame.
TEST(HubPicturesTest, TheNGMaskMarksWhatDifferedInTheLastDetection)
{
    HubRig rig;
    // An empty mask counts as -1, so it can pass neither the check for 0 nor the one for more than
    // 0. The area is clipped to the mask because OpenCV throws on a region that reaches outside.
    const auto marked = [&](const cv::Rect& area) {
        const cv::Mat mask = rig.hub->getOrigMask();
        return mask.empty() ? -1 : cv::countNonZero(mask(area & cv::Rect(0, 0, mask.cols, mask.rows)));
    };
    const cv::Rect frame(0, 0, 1920, 1080);
    const cv::Rect defect(hubtest::kDefectAt.x - 20, hubtest::kDefectAt.y - 20, 40, 40);
    EXPECT_EQ(rig.hub->getOrigMask().size(), cv::Size(1920, 1080));
    EXPECT_EQ(marked(frame), 0);

    ASSERT_FALSE(rig.detect(rig.defective()).result);
    EXPECT_GT(marked(defect), 0) << "the defect's pixels";
    // Equal counts for the whole frame and the flaw region mean that no marked pixel lies outside
    // the region.
    EXPECT_EQ(marked(frame), marked(hubtest::kFlawRect)) << "nothing outside the flaw region";
    EXPECT_TRUE(rig.hub->getOrigMaskScope().contains(hubtest::kDefectAt));

    // Run after the NG on purpose: marks left over from the previous mask would show here.
    ASSERT_TRUE(rig.detect(rig.part).result);
    EXPECT_EQ(marked(frame), 0);
}
