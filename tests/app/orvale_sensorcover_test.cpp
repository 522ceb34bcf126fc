// A camera that sees nothing where its regions look judges NG and holds.
// One camera taught the way a plant teaches it (tools/demoteach), run as the
// whole program in a network namespace of its own beside the IO-module
// simulator; its sensor is switched while it runs (ORVALE_SENSOR_COVER) to
// a covered lens, then to the scene lit only in a corner away from the
// regions (a scene over the frame, none where the regions look), then to
// the light out. With each,
// an opening of the empty mould is NG and held, the log files say the
// detection sees nothing where its regions look, and addtemplate of that
// picture is refused naming why, nothing stored. With the cover taken off,
// the next opening of the empty mould passes. A cover file of another word
// is said once in the log files and the scene is shown.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace taughtcamera;

// Waits until the sensor's log line `said` (after `from` in the log files).
bool sensorSaid(const TaughtCamera& c, int from, const QByteArray& said)
{
    return spinUntil([&] { return c.log().mid(from).contains("[SENSOR] the cover file") &&
                                  c.log().mid(from).contains(said); },
                     30000);
}

TEST(SensorCover, ACameraThatSeesNothingWhereItsRegionsLookIsNgAndHeldUntilItSeesItsSceneAgain)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));

    // A word the sensor does not know: said, and the scene goes on.
    const QByteArray unknown = "says smudged which is none of";
    int from = c.log().size();
    ASSERT_TRUE(c.setCover("smudged"));
    ASSERT_TRUE(sensorSaid(c, from, unknown)) << c.tail();
    EXPECT_EQ(verdictOfOpening(c, false), "ok") << c.tail();

    const QMap<QString, QByteArray> templates = mouldTemplates(c.appDir());
    for (const char* kind : {"covered", "corner", "dark"}) {
        SCOPED_TRACE(kind);
        from = c.log().size();
        ASSERT_TRUE(c.setCover(kind));
        ASSERT_TRUE(sensorSaid(c, from, QByteArray("says ") + kind)) << c.tail();
        EXPECT_EQ(c.log().count(unknown), 1) << "the unknown word is said once";

        ASSERT_EQ(verdictOfOpening(c, false), "ng") << c.tail();
        ASSERT_TRUE(spinUntil(
            [&] {
                const QJsonObject s = c.runState();
                return s.value("sys_stop").toBool() && s.value("state").toInt() == 3;
            },
            30000))
            << compact(c.runState()).toStdString();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        EXPECT_TRUE(spinUntil(
            [&] { return c.log().mid(from).contains("detection 2 sees nothing where its regions look ("); }, 20000))
            << c.tail();

        // Its picture is no template: refused naming why, nothing stored,
        // the stop holds.
        const int refusals = int(c.log().count("[HTTP] /dide/action/addtemplate refused:"));
        const QJsonObject answer =
            c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains("the picture shows no scene where the regions look"))
            << compact(answer).toStdString();
        EXPECT_TRUE(spinUntil(
            [&] { return int(c.log().count("[HTTP] /dide/action/addtemplate refused:")) > refusals; }, 20000))
            << c.tail();
        EXPECT_EQ(mouldTemplates(c.appDir()), templates) << "a template was stored";
        EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();

        // The operator lets the mould pass unchecked.
        const QJsonObject passed =
            c.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
        ASSERT_EQ(passed.value("code").toInt(-1), 0) << compact(passed).toStdString();
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    }

    // The cover off: the empty mould passes again.
    from = c.log().size();
    ASSERT_TRUE(c.setCover(nullptr));
    ASSERT_TRUE(sensorSaid(c, from, "is gone")) << c.tail();
    EXPECT_EQ(verdictOfOpening(c, false), "ok") << c.tail();
}

}  // namespace
