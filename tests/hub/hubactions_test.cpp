// The operator's actions through the hub: template records (written when the
// store acted), the NG-image template, the factory camera parameters, the
// start and stop of work as the IO module sees it, and the data-lost
// reaction.
#include "hub/hubrig.h"

#include "foundation/zrc_workinformation_manager.h"
#include "inspection/camera.h"
#include "inspection/cameraimage.h"
#include "hub/hublinkbench.h"
#include "platform/media/rkaiq.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>

using hubtest::HubRig;
using hubtest::waitFor;

namespace {

// The last output frame the module received ("" when none).
QByteArray lastOutputFrame(const iotest::LinkBench& b)
{
    QByteArray last;
    for (const auto& d : b.module->received())
        if (d.data.startsWith("<C;6;"))
            last = d.data;
    return last;
}

}  // namespace

TEST(HubActionsTest, TemplateActionsAreRecordedWhenTheStoreActed)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    CameraImage* image = rig.hub->camera()->cameraImage();
    rig.detect(rig.part);

    rig.hub->AddTemplate(1);
    EXPECT_EQ(image->getTemplateCount(1), 2);
    EXPECT_TRUE(rig.hub->templateAdded(1));
    EXPECT_EQ(rig.records(), "添加了一张模板|operate");

    testsupport::LogCapture log;
    rig.hub->SlotTempDeleteCur(1, "template07.bmp");
    EXPECT_EQ(rig.records(), "添加了一张模板|operate") << "nothing deleted, nothing recorded";
    EXPECT_TRUE(log.reachesLogFiles("template template07.bmp of detection 2 not deleted: the step has no template of "
                                    "that name"));

    rig.hub->SlotTempDeleteCur(1, "template01.bmp");
    EXPECT_EQ(image->getTemplateCount(1), 1);
    EXPECT_EQ(rig.records(), "添加了一张模板|operate\n删除模板template01.bmp |operate") << "the name deleted";

    rig.hub->params()->h_temp_count = 1;
    rig.hub->AddTemplate(1);
    EXPECT_EQ(image->getTemplateCount(1), 1);
    EXPECT_TRUE(log.reachesLogFiles("AddTemplate: no template added to detection 1"));
    EXPECT_EQ(rig.records().count("添加了一张模板"), 1) << "a refused template is not recorded";
}

// A step with no picture of its own last detection in this run (none since
// the start, or its last detection took none) adds nothing: no file, no
// record, the log files say why; the picture of its own detection is added.
TEST(HubActionsTest, AStepWithoutAPictureOfItsLastDetectionAddsNoTemplate)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    CameraImage* image = rig.hub->camera()->cameraImage();
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(rig.hub->AddTemplate(1)) << "nothing detected since the start";
        EXPECT_TRUE(log.reachesLogFiles("[HUB] AddTemplate: no template added to detection 2: no detection of step 2"));
    }
    EXPECT_FALSE(rig.hub->templatePictureMissing(1).isEmpty());
    EXPECT_EQ(image->getTemplateCount(1), 1);
    EXPECT_FALSE(rig.hub->templateAdded(1));
    EXPECT_EQ(rig.records(), "") << "nothing added, nothing recorded";

    rig.detect(rig.part);
    EXPECT_TRUE(rig.hub->templatePictureMissing(1).isEmpty());
    EXPECT_TRUE(rig.hub->AddTemplate(1));
    EXPECT_EQ(image->getTemplateCount(1), 2);
    EXPECT_EQ(rig.records(), "添加了一张模板|operate");
}

// A picture that no spot or flaw region judged (its step had none when the
// detection took it) was taken, never looked at: addtemplate refuses it
// naming why, stores and records nothing. The control: the picture the
// step's regions judged is taken.
TEST(HubActionsTest, APictureThatNoRegionJudgedIsNeverATemplate)
{
    struct Row {
        const char* name;
        int step;  // the rig's regions are on step 1 alone
        bool judged;
    };
    for (const Row& row : {Row{"a step without regions", 2, false}, Row{"the step with regions (control)", 1, true}}) {
        HubRig rig;
        rig.hub->params()->h_temp_count = 3;
        CameraImage* image = rig.hub->camera()->cameraImage();
        rig.deliver(rig.part);
        SCollect_Unit unit;
        rig.hub->RunAlgorithm_New(row.step, unit);
        ASSERT_TRUE(unit.is_valid) << row.name;
        ASSERT_EQ(unit.inspected, row.judged) << row.name;
        const int templates = image->getTemplateCount(row.step);

        testsupport::LogCapture log;
        const QString missing = rig.hub->templatePictureMissing(row.step);
        EXPECT_EQ(missing.isEmpty(), row.judged) << row.name << ": " << missing.toStdString();
        EXPECT_EQ(rig.hub->AddTemplate(row.step), row.judged) << row.name;
        EXPECT_EQ(image->getTemplateCount(row.step), templates + (row.judged ? 1 : 0)) << row.name;
        EXPECT_EQ(rig.records().contains("添加了一张模板"), row.judged) << row.name;
        EXPECT_EQ(log.reachesLogFiles(QStringLiteral("[HUB] AddTemplate: no template added to detection %1: no spot "
                                                     "or flaw region judged the picture of the last detection of "
                                                     "step %1: it was taken, not inspected")
                                          .arg(row.step + 1)),
                  !row.judged)
            << row.name;
    }
}

// addtemplate takes only the picture of the step's last cycle on this
// camera: a sample of the step, a cycle that passed it unchecked (a no-check,
// an added template) drops the NG picture of the cycle before; an alarm image
// of that same cycle keeps it. The log names the verdict of the detection
// that took the picture, not the camera's result reset since.
TEST(HubActionsTest, AddTemplateTakesOnlyThePictureOfTheStepsLastCycle)
{
    struct Row {
        const char* name;
        std::function<void(HubRig&)> after;  // after the NG detection
        bool kept;
    };
    const Row rows[] = {
        {"the NG cycle's alarm image (control)", [](HubRig& r) { r.hub->SaveImageFile(1, 3, "cycle-ng-9"); }, true},
        {"a sample of the step",
         [](HubRig& r) {
             r.deliver(r.part);
             r.hub->ResetRun();  // a sampling cycle begins with the result reset
             SCollect_Unit unit;
             r.hub->RunTrain_New(1, unit);
             ASSERT_TRUE(unit.result) << "the sample is stored";
         },
         false},
        {"a sample that found no fresh frame",
         [](HubRig& r) {
             r.setCaptureStopped(true);
             SCollect_Unit unit;
             r.hub->RunTrain_New(1, unit);
             r.setCaptureStopped(false);
             ASSERT_FALSE(unit.result);
         },
         false},
        {"a no-check", [](HubRig& r) { r.hub->SaveImageFile(1, 4, QString()); }, false},
        {"an added template", [](HubRig& r) { r.hub->SaveImageFile(1, 5, QString()); }, false},
    };
    for (const Row& row : rows) {
        HubRig rig;
        rig.hub->params()->h_temp_count = 3;
        CameraImage* image = rig.hub->camera()->cameraImage();
        ASSERT_FALSE(rig.detect(rig.defective()).result) << row.name;
        ASSERT_NO_FATAL_FAILURE(row.after(rig)) << row.name;
        // A release on another camera sets this one's result back to OK.
        rig.hub->ResetRun();
        const int templates = image->getTemplateCount(1);

        testsupport::LogCapture log;
        EXPECT_EQ(rig.hub->templatePictureMissing(1).isEmpty(), row.kept) << row.name;
        EXPECT_EQ(rig.hub->AddTemplate(1), row.kept) << row.name;
        EXPECT_EQ(image->getTemplateCount(1), templates + (row.kept ? 1 : 0)) << row.name;
        EXPECT_EQ(rig.records().contains("添加了一张模板"), row.kept) << row.name;
        if (row.kept) {
            EXPECT_TRUE(log.reachesLogFiles("[HUB] detection 2: the picture of its last detection (cycle cycle-ng-9, "
                                            "judged NG) was added as a template"))
                << row.name;
        } else {
            EXPECT_TRUE(log.reachesLogFiles("[HUB] AddTemplate: no template added to detection 2: no detection of "
                                            "step 2 has taken a picture"))
                << row.name;
        }
    }
}

// A picture that shows no scene (a covered lens: one grey with a sensor's
// noise) is never a template: addtemplate and a template from the NG
// picture refuse it naming why, store and record nothing; a sample of it is
// not stored, the master stays and the operator is told why. The control,
// the part dimmed to a mean grey of 40, is taken.
TEST(HubActionsTest, APictureThatShowsNoSceneIsNeverATemplate)
{
    cv::Mat covered(1080, 1920, CV_8UC1);
    cv::RNG(3).fill(covered, cv::RNG::NORMAL, 40, 3);
    struct Row {
        const char* name;
        bool dim;  // else covered
    };
    for (const Row& row : {Row{"a covered lens", false}, Row{"the part dimmed to 40 (control)", true}}) {
        HubRig rig;
        rig.hub->params()->h_temp_count = 3;
        CameraImage* image = rig.hub->camera()->cameraImage();
        cv::Mat dim;
        rig.part.convertTo(dim, CV_8U, 40.0 / cv::mean(rig.part)[0]);
        const cv::Mat shown = row.dim ? dim : covered;
        rig.detect(shown);
        rig.hub->Update_MemNGLook(1);
        const cv::Mat master = image->getFirstTemplate(1).clone();

        testsupport::LogCapture log;
        const QString missing = rig.hub->templatePictureMissing(1);
        EXPECT_EQ(missing.isEmpty(), row.dim) << row.name << ": " << missing.toStdString();
        if (!row.dim) {
            EXPECT_TRUE(missing.startsWith("the picture shows no scene")) << missing.toStdString();
        }
        QString why;
        EXPECT_EQ(rig.hub->AddTemplateFromNG(1, 0, &why), row.dim) << row.name;
        if (!row.dim) {
            EXPECT_TRUE(why.startsWith("the picture shows no scene")) << why.toStdString();
        }
        EXPECT_EQ(rig.hub->AddTemplate(1), row.dim) << row.name;
        EXPECT_EQ(image->getTemplateCount(1), row.dim ? 3 : 1) << row.name;
        EXPECT_EQ(rig.records().contains("添加了一张模板"), row.dim) << row.name;
        EXPECT_EQ(log.reachesLogFiles("[HUB] AddTemplate: no template added to detection 2: the picture shows no "
                                      "scene"),
                  !row.dim)
            << row.name;

        // A sample of the same picture.
        rig.deliver(shown);
        rig.hub->ResetRun();  // a sampling cycle begins with the result reset
        SCollect_Unit unit;
        rig.hub->RunTrain_New(1, unit);
        EXPECT_EQ(unit.result, row.dim) << row.name;
        const cv::Mat after = image->getFirstTemplate(1);
        EXPECT_EQ(cv::norm(after, master, cv::NORM_INF) == 0, !row.dim) << row.name << ": the master kept";
        const QString warning = rig.hub->templateNotStoredWarning();
        EXPECT_EQ(warning.contains("the picture shows no scene"), !row.dim) << warning.toStdString();
        EXPECT_EQ(log.reachesLogFiles("[HUB] detection 2: the sample was not stored: ./cammer12/template00.bmp (the "
                                      "picture shows no scene"),
                  !row.dim)
            << row.name;
    }
}

// A template taken from an NG picture passes that part; once the operator
// removes it the very next detection compares with the templates left and
// the part is NG again. The step's last template is never removed, and the
// log files say so. The log files name the cycle whose picture was added.
TEST(HubActionsTest, ARemovedTemplateIsOutOfForceAtTheNextDetection)
{
    {
        HubRig rig;
        rig.hub->params()->h_temp_count = 3;
        CameraImage* image = rig.hub->camera()->cameraImage();
        ASSERT_FALSE(rig.detect(rig.defective()).result);
        rig.hub->SaveImageFile(1, 3, "cycle-ng-7");
        testsupport::LogCapture log;
        rig.hub->AddTemplate(1);
        ASSERT_EQ(image->getTemplateNamelist(1), (QStringList{"template00.bmp", "template01.bmp"}));
        EXPECT_TRUE(log.reachesLogFiles("[HUB] detection 2: the picture of its last detection (cycle cycle-ng-7, "
                                        "judged NG) was added as a template"));
        EXPECT_TRUE(rig.detect(rig.defective()).result) << "the NG picture is a template now";

        rig.hub->SlotTempDeleteCur(1, "template01.bmp");
        EXPECT_EQ(image->getTemplateCount(1), 1);
        EXPECT_FALSE(rig.detect(rig.defective()).result) << "the removed template still in force";
        EXPECT_TRUE(rig.detect(rig.part).result);
    }

    HubRig rig;
    testsupport::LogCapture log;
    rig.hub->SlotTempDeleteCur(1, "template00.bmp");
    EXPECT_EQ(rig.hub->camera()->cameraImage()->getTemplateCount(1), 1);
    EXPECT_TRUE(log.reachesLogFiles("template template00.bmp of detection 2 not deleted: it is the step's last "
                                    "template and stays in force"));
    EXPECT_TRUE(rig.detect(rig.part).result);
    EXPECT_FALSE(rig.detect(rig.defective()).result);
}

// A re-sample's deletion. The NG picture of a part taken as a template
// passes that part; the deletion removes every template of the listed steps
// but the master (which the sample is written over), so the part is NG at
// once. The record names what was deleted; a list that names no step, or a
// step left with its master alone, deletes and records nothing.
TEST(HubActionsTest, AResampleDeletesEveryTemplateButTheMasterAndRecordsWhatItDeleted)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    CameraImage* image = rig.hub->camera()->cameraImage();
    ASSERT_FALSE(rig.detect(rig.defective()).result);
    rig.hub->AddTemplate(1);
    rig.hub->AddTemplate(1);
    ASSERT_EQ(image->getTemplateNamelist(1), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
    ASSERT_TRUE(rig.detect(rig.defective()).result) << "the part's NG picture is a template";
    const QString added = rig.records();

    rig.hub->SlotTempDeleteAll({});
    EXPECT_EQ(image->getTemplateCount(1), 3);
    EXPECT_EQ(rig.records(), added) << "nothing deleted, nothing recorded";

    testsupport::LogCapture log;
    rig.hub->SlotTempDeleteAll({1, 9, -1});
    EXPECT_EQ(image->getTemplateNamelist(1), QStringList{"template00.bmp"});
    EXPECT_EQ(QDir("cammer12").entryList({"template*.bmp"}, QDir::Files), QStringList{"template00.bmp"});
    EXPECT_EQ(image->curTemplateName(), "template00.bmp");
    EXPECT_FALSE(rig.detect(rig.defective()).result) << "a deleted template still in force";
    EXPECT_TRUE(rig.detect(rig.part).result) << "the master is kept until the sample";
    const QString deleted = added + QString::fromUtf8("\n删除了所有模板：检测2的template01.bmp, template02.bmp，主模板"
                                                      "template00.bmp由取样替换|operate");
    EXPECT_EQ(rig.records(), deleted);
    EXPECT_TRUE(log.reachesLogFiles("[HUB] resample: detection 2: templates template01.bmp, template02.bmp deleted"));

    rig.hub->SlotTempDeleteAll({1});
    EXPECT_EQ(image->getTemplateNamelist(1), QStringList{"template00.bmp"});
    EXPECT_EQ(rig.records(), deleted) << "nothing but the master: nothing deleted, nothing recorded";
}

// A template whose file cannot be removed stays in force: logged and
// recorded as not deleted, beside the record of what was.
TEST(HubActionsTest, AResampleThatCannotDeleteATemplateSaysSo)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    CameraImage* image = rig.hub->camera()->cameraImage();
    rig.detect(rig.defective());
    rig.hub->AddTemplate(1);
    rig.hub->AddTemplate(1);
    const QString added = rig.records();
    // The file turned into a folder that is not empty: it cannot be removed.
    ASSERT_TRUE(QFile::remove("cammer12/template01.bmp"));
    ASSERT_TRUE(QDir().mkpath("cammer12/template01.bmp/kept"));

    testsupport::LogCapture log;
    rig.hub->SlotTempDeleteAll({1});
    EXPECT_EQ(image->getTemplateNamelist(1), (QStringList{"template00.bmp", "template01.bmp"}));
    EXPECT_EQ(rig.records(), added + QString::fromUtf8("\n删除了所有模板：检测2的template02.bmp，主模板template00.bmp由取样"
                                                       "替换|operate\n检测2的模板template01.bmp未能删除，仍在使用|operate"));
    EXPECT_TRUE(log.reachesLogFiles("[HUB] resample: detection 2: templates template01.bmp could not be deleted and "
                                    "stay in force"));
}

// A template from an NG picture is written at once but the step keeps its
// verdicts until the region editing ends; the log files say when it comes
// into force.
TEST(HubActionsTest, ATemplateFromAnNGPictureComesIntoForceWhenTheEditingEnds)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    ASSERT_FALSE(rig.detect(rig.defective()).result);
    rig.hub->Update_MemNGLook(1);
    testsupport::LogCapture log;
    ASSERT_TRUE(rig.hub->AddTemplateFromNG(1, 0));
    EXPECT_TRUE(log.reachesLogFiles("[HUB] detection 2: NG picture 0 added as template template01.bmp; it comes into "
                                    "force at the next finish_roiset or re-initialisation of the detectors, until "
                                    "then detection 2 keeps its verdicts"));
    EXPECT_FALSE(rig.detect(rig.defective()).result) << "the step keeps its verdicts";
    rig.hub->camera()->finishRoiset();
    EXPECT_TRUE(rig.detect(rig.defective()).result) << "in force once the editing ends";
}

// A lower "h_temp_count" deletes the oldest templates when the templates
// are read again (each file named in the log files), and what it deleted
// is out of force at the next detection.
TEST(HubActionsTest, TemplatesALowerCountDeletesAreNamedAndOutOfForce)
{
    HubRig rig;
    rig.hub->params()->h_temp_count = 3;
    CameraImage* image = rig.hub->camera()->cameraImage();
    ASSERT_FALSE(rig.detect(rig.defective()).result);
    rig.hub->AddTemplate(1);
    ASSERT_TRUE(rig.detect(rig.defective()).result) << "the NG picture is a template";

    rig.hub->params()->h_temp_count = 1;
    testsupport::LogCapture log;
    rig.hub->reload_CameraImages();
    EXPECT_EQ(image->getTemplateNamelist(1), QStringList{"template00.bmp"});
    EXPECT_FALSE(QFile::exists("cammer12/template01.bmp"));
    EXPECT_TRUE(log.reachesLogFiles("template file ./cammer12/template01.bmp deleted: \"h_temp_count\" 1 keeps no "
                                    "more templates for detection 2"));
    EXPECT_FALSE(rig.detect(rig.defective()).result) << "a deleted template still in force";
    EXPECT_TRUE(rig.detect(rig.part).result);
}

TEST(HubActionsTest, AnNGImageBecomesATemplateOnlyWithRoomForTwo)
{
    struct Case { int tempCount; int templates; };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}}) {
        HubRig rig;
        rig.hub->params()->h_temp_count = c.tempCount;
        rig.detect(rig.defective());
        rig.hub->Update_MemNGLook(1);
        rig.hub->AddTemplateFromNG(1, 0);
        EXPECT_EQ(rig.hub->camera()->cameraImage()->getTemplateCount(1), c.templates) << c.tempCount;
    }
}

TEST(HubActionsTest, FactoryCameraParametersReachTheIspAndTheOperatorAppByName)
{
    HubRig rig;
    platform::IspRecord& isp = *platform::ispRecord(rig.isp->context());
    isp.clearCalls();
    ASSERT_TRUE(QMetaObject::invokeMethod(rig.hub.get(), "ResetCameraParam", Qt::DirectConnection,
                                          Q_ARG(QString, QStringLiteral("app-1"))));
    const std::vector<platform::IspRecord::Call> calls = isp.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].setter, platform::IspRecord::Setter::ManualExp);
    EXPECT_FLOAT_EQ(calls[0].time, 0.02f);
    EXPECT_FLOAT_EQ(calls[0].gain, 1.0f);
    EXPECT_EQ(rig.manager.calls, QStringList{"async_back2longtcp_defaultparam:app-1"});
}

TEST(HubActionsTest, StartAndStopDriveTheOutputsTheParametersAskForAfterTheReset)
{
    struct Case {
        int state;
        const char* flag;
        QByteArray frame;  // what the module receives last
        QString flow;
    };
    const Case cases[] = {
        {0, "i_isCloseCut", "<C;6;CAMSELF;01000000>", "start"},
        {0, "i_isClosePulse", "<C;6;CAMSELF;10000000>", "start"},
        {0, "i_isThimblePulse", "<C;6;CAMSELF;01000000>", "start"},
        {0, "i_isCloseAllow", "<C;6;CAMSELF;00000000>", "start"},
        {1, "i_isCloseAllow", "<C;6;CAMSELF;10000000>", "stop"},
        {1, "i_isCloseAllow_thimeble", "<C;6;CAMSELF;01000000>", "stop"},
        {1, "i_isCloseCut", "<C;6;CAMSELF;00000000>", "stop"},
        {5, "i_isCloseAllow", "<C;6;CAMSELF;00001000>", ""},
    };
    for (const Case& c : cases) {
        iotest::LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        HubRig rig;
        g_FrameIO = b.frame.get();
        b.analyse(iotest::kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");
        ASSERT_TRUE(b.frame->getIsCnted());
        b.frame->IOSetOut(QStringLiteral("test"), __LINE__, 4, 1);
        ASSERT_TRUE(waitFor([&] { return lastOutputFrame(b) == "<C;6;CAMSELF;00001000>"; })) << "output 4 set first";
        QJsonObject params;
        rig.hub->params()->GetParams(params);
        params.insert(c.flag, true);
        rig.hub->params()->SetParamfromJson(params);
        rig.manager.flow.takeCalls();
        rig.hub->camera()->setResult(false, "held");

        rig.hub->startStop(c.state);
        EXPECT_TRUE(waitFor([&] { return lastOutputFrame(b) == c.frame; }))
            << c.state << " " << c.flag << ": " << lastOutputFrame(b).constData();
        EXPECT_EQ(rig.manager.flow.takeCalls(), c.flow.isEmpty() ? QStringList() : QStringList{c.flow});
        EXPECT_TRUE(rig.hub->camera()->getResult()) << "the run is reset";
    }
}

TEST(HubActionsTest, TheDataLostReactionRunsOnTheMainCameraOnly)
{
    for (iotest::Role role : {iotest::Role::Main, iotest::Role::Sub}) {
        iotest::LinkBench b(role);
        SKIP_WITHOUT_NETWORK(b);
        HubRig rig;
        g_FrameIO = b.frame.get();
        b.analyse(iotest::kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");
        testsupport::LogCapture log;
        rig.hub->handlingOfExceptionalEvent();
        if (role == iotest::Role::Main) {
            EXPECT_TRUE(log.reachesLogFiles("do handlingOfExceptionalEvent"));
            EXPECT_TRUE(log.reachesLogFiles("until the operator releases it with /dide/action/forcerestore"));
            EXPECT_EQ(rig.manager.product.detect_exception.load(), 1);
            EXPECT_TRUE(waitFor([&] { return lastOutputFrame(b) == "<C;6;CAMSELF;10100000>"; }))
                << lastOutputFrame(b).constData();
        } else {
            EXPECT_FALSE(log.anyContains("handlingOfExceptionalEvent"));
            EXPECT_EQ(rig.manager.product.detect_exception.load(), 0);
            EXPECT_EQ(b.camera->work().output_bits, 0);
        }
    }
}
