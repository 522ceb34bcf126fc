// A template shows the scene. One camera taught the way a plant teaches it
// (tools/demoteach), run as the whole program in a network namespace of its
// own beside the IO-module simulator; then its pictures become a plain field
// (the simulated sensor shows a picture folder, ORVALE_SENSOR_IMAGES, after
// a restart): grey 28 (a covered lens: the part left in does not show on
// it), or a near-black or near-white field with a sensor's noise. By each
// route that stores a template:
//   - addtemplate on the NG stop: refused with code 1 naming why, never
//     offered in "release_actions", nothing stored or recorded, the stop
//     holds;
//   - settemp_fromng of the NG picture: refused with code 1 naming why,
//     nothing stored or recorded;
//   - a resample's sample: nothing stored, the master kept, state 6, the
//     cycle NG and held, "warn_msg" naming why, a record and the log files;
// and the next opening with a part in is NG and held: nothing was stored
// that passes the part. Beside each, the control on the lit scene stores
// its template; and the scene dimmed to a mean grey of 40 is sampled.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

const QString kNotStoredTip = QString::fromUtf8("模板未能保存，原模板仍在使用：");

enum class Route { AddTemplate, FromNg, Resample };
enum class Picture { LitScene, Covered, NoisyBlack, NoisyWhite, SceneAt40, LitCorner, CoveredOverRegions, FallOff };

struct Row {
    const char* name;
    Route route;
    Picture picture;
    bool taken;
    const char* partIn;  // the verdict of the next opening with a part in; null: not asked
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

QStringList releaseActions(const TaughtCamera& c)
{
    return releaseActionsOf(c.runState());
}

// The camera's grey level `luma` as a picture's value: the simulated sensor
// turns a picture into luma the studio-swing way (16 + 219/255 of it).
double pictureValue(double luma)
{
    return (luma - 16.0) * 255.0 / 219.0;
}

// Writes the picture the sensor is to show into `folder`; empty on
// success, else why not.
QString writePicture(const TaughtCamera& c, Picture picture, const QString& folder)
{
    if (!QDir().mkpath(folder))
        return "the folder could not be made";
    cv::Mat shown;
    switch (picture) {
    case Picture::LitScene:
        return "the lit scene is the generated one";
    case Picture::Covered:
        // Grey 28: luma 40, the part's own grey, so a part left in does not show.
        shown = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(28, 28, 28));
        break;
    case Picture::NoisyBlack:
    case Picture::NoisyWhite: {
        // A sensor's noise of 3 grey levels of luma around 16 or 235 (what
        // lies beyond black or white is clipped, as a sensor clips it).
        cv::Mat noise(1080, 1920, CV_32F);
        const double luma = picture == Picture::NoisyBlack ? 16 : 235;
        cv::RNG(29).fill(noise, cv::RNG::NORMAL, pictureValue(luma), 3.0 * 255.0 / 219.0);
        noise.convertTo(shown, CV_8U);
        break;
    }
    case Picture::LitCorner:
    case Picture::CoveredOverRegions: {
        // The taught scene (its master, as the sensor showed it) with the
        // light out but for its top right corner (a tenth of the frame, away
        // from every region), or with the lens covered from row 420 down,
        // over every region.
        const cv::Mat master = cv::imread((c.appDir() + "/cammer12/template00.bmp").toStdString(), cv::IMREAD_GRAYSCALE);
        if (master.empty())
            return "the master cannot be read";
        cv::Mat luma(master.size(), CV_8UC1, cv::Scalar(18));
        const cv::Rect kept = picture == Picture::LitCorner ? cv::Rect(1280, 0, 640, 324) : cv::Rect(0, 0, 1920, 420);
        master(kept).copyTo(luma(kept));
        luma.convertTo(shown, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
        cv::cvtColor(shown, shown, cv::COLOR_GRAY2BGR);
        break;
    }
    case Picture::FallOff: {
        // A featureless fall-off of light from grey 31 at the left to 54 at
        // the right.
        cv::Mat levels(1080, 1920, CV_32F);
        for (int x = 0; x < 1920; ++x)
            levels.col(x).setTo(pictureValue(31.0 + 23.0 * x / 1919.0));
        levels.convertTo(shown, CV_8U);
        cv::cvtColor(shown, shown, cv::COLOR_GRAY2BGR);
        break;
    }
    case Picture::SceneAt40: {
        // The scene the camera was taught on (its master, as the sensor
        // showed it), dimmed to a mean grey of 40.
        const cv::Mat master = cv::imread((c.appDir() + "/cammer12/template00.bmp").toStdString(), cv::IMREAD_GRAYSCALE);
        if (master.empty())
            return "the master cannot be read";
        cv::Mat luma;
        master.convertTo(luma, CV_32F, 40.0 / cv::mean(master)[0]);
        luma.convertTo(shown, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
        break;
    }
    }
    if (!cv::imwrite((folder + "/picture.png").toStdString(), shown))
        return "the picture could not be written";
    return QString();
}

// Waits until a stop holds the machine and the run state names it.
bool awaitStop(const TaughtCamera& c)
{
    return spinUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("sys_stop").toBool() && s.value("state").toInt() == 3;
        },
        30000);
}

// The operator lets the stopped mould pass unchecked; the machine is free.
void letItPass(TaughtCamera& c)
{
    const QJsonObject passed =
        c.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(passed.value("code").toInt(-1), 0) << compact(passed).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(true); }, 30000))
        << compact(c.runState()).toStdString();
}

// The camera restarts with its sensor showing `picture` (a picture
// folder), once the machine is free: a start while it is held keeps it held
// as a stop of its own.
void restartShowing(TaughtCamera& c, Picture picture)
{
    const QString folder = c.root.path() + "/shown";
    QString why = writePicture(c, picture, folder);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(spinUntil([&] { return (c.io->outputs() & 1) == 0; }, 30000))
        << c.outputWords().join(' ').toStdString();
    why = c.restart(SIGTERM, [&] {
        c.run->setEnv("ORVALE_SENSOR_IMAGES", folder);
        return QString();
    });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
}

class TemplateScene : public ::testing::TestWithParam<Row> {};

TEST_P(TemplateScene, APictureThatShowsNoSceneIsNeverStoredAndThePartIsNgAgain)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

    if (row.picture != Picture::LitScene) {
        ASSERT_NO_FATAL_FAILURE(restartShowing(c, row.picture));
    }
    const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());
    const auto namesWhy = [&](const QString& text) {
        return text.contains("the picture shows no scene") || text.contains("the picture is saturated");
    };

    // The stop: the part left in on the lit scene; on a changed picture the
    // empty mould (the view changed).
    const bool partInFirst = row.picture == Picture::LitScene;
    const std::string first = verdictOfOpening(c, partInFirst);
    if (row.route != Route::Resample) {
        ASSERT_EQ(first, "ng") << c.tail();
    }

    switch (row.route) {
    case Route::AddTemplate: {
        ASSERT_TRUE(awaitStop(c)) << compact(c.runState()).toStdString();
        EXPECT_EQ(releaseActions(c).contains("/dide/action/addtemplate"), row.taken)
            << compact(c.runState()).toStdString();
        const int records = c.recorded(QString::fromUtf8("添加为模板")) + c.recorded(QString::fromUtf8("添加了一张模板"));
        const int refusals = int(c.log().count("[HTTP] /dide/action/addtemplate refused: addtemplate has no picture "
                                               "to take"));
        c.io->clearReceived();
        const QJsonObject answer =
            c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
        if (row.taken) {
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            EXPECT_TRUE(spinUntil([&] { return mouldTemplates(c.appDir()).size() == before.size() + 1; }, 20000))
                << mouldTemplates(c.appDir()).keys().join(' ').toStdString();
            break;
        }
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        const QString msg = answer.value("msg").toString();
        EXPECT_TRUE(msg.startsWith("addtemplate has no picture to take") && namesWhy(msg)) << msg.toStdString();
        EXPECT_TRUE(spinUntil(
            [&] {
                return c.log().count("[HTTP] /dide/action/addtemplate refused: addtemplate has no picture to take")
                       > refusals;
            },
            20000))
            << c.tail();
        EXPECT_EQ(mouldTemplates(c.appDir()), before) << "a template was stored";
        EXPECT_EQ(c.recorded(QString::fromUtf8("添加为模板")) + c.recorded(QString::fromUtf8("添加了一张模板")), records);
        EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString();
        ASSERT_NO_FATAL_FAILURE(letItPass(c));
        break;
    }
    case Route::FromNg: {
        ASSERT_TRUE(awaitStop(c)) << compact(c.runState()).toStdString();
        const QString recordText = QString::fromUtf8("从最近NG图中 添加了一张模板");
        const int records = c.recorded(recordText);
        const QJsonObject answer = c.post("/dide/action/settemp_fromng", QJsonObject{{"detect", 1}, {"index", 0}});
        EXPECT_EQ(answer.value("code").toInt(-1), row.taken ? 0 : 1) << compact(answer).toStdString();
        if (!row.taken) {
            const QString msg = answer.value("msg").toString();
            EXPECT_TRUE(msg.startsWith("no template was added from NG image 0 of step 1: ") && namesWhy(msg))
                << msg.toStdString();
            EXPECT_EQ(mouldTemplates(c.appDir()), before) << "a template was stored";
        } else {
            EXPECT_EQ(mouldTemplates(c.appDir()).size(), before.size() + 1) << mouldTemplates(c.appDir()).keys().join(' ').toStdString();
        }
        EXPECT_TRUE(spinUntil([&] { return c.recorded(recordText) == records + (row.taken ? 1 : 0); }, 20000));
        EXPECT_EQ(c.recorded(recordText), records + (row.taken ? 1 : 0));
        // What was added comes into force; then the mould is let pass.
        const QJsonObject finished = c.post("/dide/roi/finish_roiset");
        EXPECT_EQ(finished.value("code").toInt(-1), 0) << compact(finished).toStdString();
        EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
        ASSERT_NO_FATAL_FAILURE(letItPass(c));
        break;
    }
    case Route::Resample: {
        if (first == "ng") {
            ASSERT_TRUE(awaitStop(c)) << compact(c.runState()).toStdString();
            ASSERT_NO_FATAL_FAILURE(letItPass(c));
        }
        const QByteArray notStoredLine = "[HUB] detection 2: the sample was not stored: ./cammer12/template00.bmp (";
        const int notStoredBefore = int(c.log().count(notStoredLine));
        ASSERT_TRUE(c.setPart(false));
        c.io->setInputs(kMouldClosed);
        const QJsonObject asked = c.post("/dide/action/resample",
                                         QJsonObject{{"remove_template", true}, {"uuids", QJsonArray{kDeviceId}}});
        ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        // The sample: the next opening, the mould empty.
        const int triggers = c.triggers();
        c.io->clearReceived();
        c.io->setInputs(c.mouldOpen);
        ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 30000)) << c.tail();
        ASSERT_TRUE(spinUntil(
            [&] {
                const QJsonObject s = c.runState();
                return s.value("state").toInt() == 6 || s.value("sys_stop").toBool();
            },
            30000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        const QString warning = c.runState().value("warn_msg").toString();
        if (row.taken) {
            EXPECT_TRUE(spinUntil(
                [&] { return mouldTemplates(c.appDir()).value("template00.bmp") != before.value("template00.bmp"); }, 20000))
                << "the sample is the master";
            EXPECT_FALSE(warning.contains(kNotStoredTip)) << warning.toStdString();
            EXPECT_EQ(int(c.log().count(notStoredLine)), notStoredBefore) << c.tail();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            break;
        }
        ASSERT_TRUE(spinUntil([&] { return int(c.log().count(notStoredLine)) > notStoredBefore; }, 20000)) << c.tail();
        EXPECT_EQ(mouldTemplates(c.appDir()), before) << "the old master stays in force";
        // The state codes the application reads stay (6); the cycle is NG
        // and held, and the warning names why.
        EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(spinUntil([&] { return c.runState().value("sys_stop").toBool(); }, 20000))
            << compact(c.runState()).toStdString();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        const QString held = c.runState().value("warn_msg").toString();
        EXPECT_TRUE(held.contains(kNotStoredTip) && namesWhy(held)) << held.toStdString();
        EXPECT_EQ(c.recorded(QString::fromUtf8("模板未能保存：检测2的取样 ./cammer12/template00.bmp")), 1);
        ASSERT_NO_FATAL_FAILURE(letItPass(c));
        break;
    }
    }

    // Nothing stored that passes a part: the next opening with one in.
    if (row.partIn) {
        c.io->setInputs(kMouldClosed);
        EXPECT_EQ(verdictOfOpening(c, true), row.partIn) << c.tail();
    }
}

const Row kRows[] = {
    {"AddTemplateOfTheLitScene", Route::AddTemplate, Picture::LitScene, true, "ok"},
    {"AddTemplateOfACoveredLens", Route::AddTemplate, Picture::Covered, false, "ng"},
    {"FromNgOfTheLitScene", Route::FromNg, Picture::LitScene, true, "ok"},
    {"FromNgOfACoveredLens", Route::FromNg, Picture::Covered, false, "ng"},
    {"SampleOfTheLitScene", Route::Resample, Picture::LitScene, true, "ng"},
    {"SampleOfACoveredLens", Route::Resample, Picture::Covered, false, "ng"},
    {"SampleOfANoisyBlackField", Route::Resample, Picture::NoisyBlack, false, nullptr},
    {"SampleOfANoisyWhiteField", Route::Resample, Picture::NoisyWhite, false, nullptr},
    {"SampleOfTheSceneDimmedTo40", Route::Resample, Picture::SceneAt40, true, nullptr},
    // Measured where the regions look, not over the frame: each of these
    // shows a scene somewhere in the frame.
    {"AddTemplateOfALitCornerAwayFromTheRegions", Route::AddTemplate, Picture::LitCorner, false, "ng"},
    {"FromNgOfALensCoveredOverTheRegions", Route::FromNg, Picture::CoveredOverRegions, false, "ng"},
    {"SampleOfALensCoveredOverTheRegions", Route::Resample, Picture::CoveredOverRegions, false, nullptr},
    {"SampleOfAFallOffOfLight", Route::Resample, Picture::FallOff, false, nullptr},
    {"AddTemplateOfAFallOffOfLight", Route::AddTemplate, Picture::FallOff, false, "ng"},
};

INSTANTIATE_TEST_SUITE_P(Routes, TemplateScene, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

// The same camera's regions where they look: a set that puts a step's spot
// and flaw regions where its master shows nothing (a plain stretch of the
// mould plate, alone) is refused with code 1 naming it, and nothing of it is
// applied; the same stretch among the regions over the cavities is taken,
// and the step still passes the empty mould and holds the part.
TEST(TemplateSceneRegions, RegionsWhereTheMasterShowsNothingAreRefusedAndAPlainStretchAmongOthersIsTaken)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

    const QJsonArray taught = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    ASSERT_FALSE(taught.isEmpty());
    const QJsonObject plainStretch{{"detect_index", 1},
                                   {"roi_index", 7},
                                   {"roi_type", "rect"},
                                   {"roi_infos", QJsonArray{250, 200, 300, 120}},
                                   {"func_type", "flaw"},
                                   {"func_params", QJsonArray{45, 50, 3}}};

    // Alone: refused, nothing applied.
    const int refusals = int(c.log().count("new region set refused:"));
    const QJsonObject refused = c.post("/dide/roi/setallparams", QJsonObject{{"rois", QJsonArray{plainStretch}}});
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << compact(refused).toStdString();
    const QString msg = refused.value("msg").toString();
    EXPECT_TRUE(msg.contains("\"rois\"") && msg.contains("detection 2") && msg.contains("template00.bmp") &&
                msg.contains("the picture shows no scene where the regions look"))
        << msg.toStdString();
    EXPECT_TRUE(spinUntil([&] { return int(c.log().count("new region set refused:")) > refusals; }, 20000)) << c.tail();
    EXPECT_EQ(c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray(), taught);
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    c.io->setInputs(kMouldClosed);
    EXPECT_EQ(verdictOfOpening(c, false), "ok") << c.tail();
    c.io->setInputs(kMouldClosed);
    EXPECT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
    ASSERT_TRUE(awaitStop(c)) << compact(c.runState()).toStdString();
    ASSERT_TRUE(c.setPart(false));
    ASSERT_NO_FATAL_FAILURE(letItPass(c));

    // Among the regions over the cavities: taken, and judged as before.
    QJsonArray beside = taught;
    beside.append(plainStretch);
    const QJsonObject taken = c.post("/dide/roi/setallparams", QJsonObject{{"rois", beside}});
    ASSERT_EQ(taken.value("code").toInt(-1), 0) << compact(taken).toStdString();
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    EXPECT_EQ(c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray().size(),
              beside.size());
    c.io->setInputs(kMouldClosed);
    EXPECT_EQ(verdictOfOpening(c, false), "ok") << c.tail();
    c.io->setInputs(kMouldClosed);
    EXPECT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
}

// A frame that shows nothing is never an OK. With "h_use_ngtemp" (the
// templates are pictures of the part, so a frame unlike them passes) the
// lit mould with a part in passes (the control: the mode is in force); a
// covered lens, unlike every template too, is NG and held, and the run
// state and the log files say that the camera sees nothing.
TEST(TemplateSceneBlankFrame, ACoveredLensIsNgUnderNgTemplatesAndTheRunStateSaysSo)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"h_use_ngtemp", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QString seesNothing = QString::fromUtf8("相机在检测区域内看不到画面");  // warn_msg: the camera sees nothing

    c.io->setInputs(kMouldClosed);
    ASSERT_EQ(verdictOfOpening(c, true), "ok") << c.tail();
    EXPECT_FALSE(c.runState().value("warn_msg").toString().contains(seesNothing));
    ASSERT_TRUE(c.setPart(false));

    c.io->setInputs(kMouldClosed);
    ASSERT_NO_FATAL_FAILURE(restartShowing(c, Picture::Covered));

    c.io->setInputs(kMouldClosed);
    EXPECT_EQ(verdictOfOpening(c, false), "ng") << c.tail();
    EXPECT_TRUE(awaitStop(c)) << compact(c.runState()).toStdString();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    const QString warning = c.runState().value("warn_msg").toString();
    EXPECT_TRUE(warning.contains(seesNothing) && warning.contains("detection 2: the picture shows no scene"))
        << warning.toStdString();
    EXPECT_TRUE(spinUntil([&] { return c.log().contains("detection 2 sees nothing where its regions look"); }, 20000))
        << c.tail();
}

// With "i_isNG1OK2" an NG is a pulse, not a stop. A sample that cannot be
// stored (the lens covered as the mould opens) is that NG: its O1 pulse
// ends named as the end of an NG pulse, never as a template sampled, and
// the old master stays. The control: the sample of the lit scene is stored
// and its pass is named by the resample.
TEST(TemplateSceneNgPulses, ASampleThatCannotBeStoredEndsItsPulseNamedAsTheNgItIs)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"i_isNG1OK2", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    const QByteArray notStoredLine = "[HUB] detection 2: the sample was not stored: ./cammer12/template00.bmp (";
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "the lens covered" : "control: the lit scene");
        c.io->setInputs(kMouldClosed);
        ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        // Asked once the last cycle has ended (refused while a unit works).
        QJsonObject asked;
        ASSERT_TRUE(spinUntil(
            [&] {
                asked = c.post("/dide/action/resample",
                               QJsonObject{{"remove_template", false}, {"uuids", QJsonArray{kDeviceId}}});
                return asked.value("code").toInt(-1) == 0;
            },
            20000))
            << compact(asked).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());
        ASSERT_TRUE(c.setCover(covered ? "covered" : nullptr));
        const int logFrom = c.log().size();
        const int triggers = c.triggers();
        c.io->setInputs(c.mouldOpen);
        ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 30000)) << c.tail();
        QJsonObject s;
        ASSERT_TRUE(spinUntil(
            [&] {
                s = c.runState();
                return s.value("hold_released_by").toString().contains(covered ? "NG output" : "sampled as a template");
            },
            30000))
            << compact(s).toStdString() << "\n" << c.tail();
        const QString by = s.value("hold_released_by").toString();
        if (covered) {
            EXPECT_TRUE(by.startsWith("the end of an output pulse of cycle ")) << by.toStdString();
            EXPECT_FALSE(by.contains("sampled")) << by.toStdString();
            EXPECT_TRUE(c.log().mid(logFrom).contains(notStoredLine)) << c.tail();
            EXPECT_EQ(mouldTemplates(c.appDir()), before) << "the old master stays in force";
        } else {
            EXPECT_TRUE(by.startsWith("resample: cycle ")) << by.toStdString();
            EXPECT_FALSE(c.log().mid(logFrom).contains(notStoredLine)) << c.tail();
        }
        ASSERT_TRUE(c.setCover(nullptr));
    }
}
