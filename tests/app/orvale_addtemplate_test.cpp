// A template is only ever a picture this camera took of that step. One
// camera taught the way a plant teaches it (tools/demoteach), run as the
// whole program in a network namespace of its own beside the IO-module
// simulator, is held by a stop that no detection set, after an OK cycle:
//   - a start of the program with the mould open (input 1 rose while it
//     was down);
//   - a link's return (the link lost, input 1 rises, the link back);
//   - a start of work (setstatus "stop" holding the mould, "i_isCloseAllow",
//     input 1 rises, setstatus "start").
// The part taken out, addtemplate aimed at the stop is refused with code 1
// naming why and the releases that can act; no template file is written,
// RECORD.db has no record of it, the log files have the refusal, and the run
// state never offered it. The stop still holds; redetect releases it, and
// the next opening with a part in is NG and held: nothing was added that
// passes a part. The control, an NG stop of a part left in, still takes
// addtemplate: it releases, its template (the NG picture, not black) is
// written, and the empty mould passes at the next opening. A stop whose own
// cycle took no picture (a sample that found no fresh frame, after an
// earlier NG of a part let pass) neither offers nor takes addtemplate: the
// earlier cycle's picture is not that stop's.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"
#include "support/casenames.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

using namespace taughtcamera;

int templateRecords(const TaughtCamera& c)
{
    return c.recorded(QString::fromUtf8("添加为模板")) + c.recorded(QString::fromUtf8("添加了一张模板"));
}

QStringList releaseActions(const TaughtCamera& c)
{
    return releaseActionsOf(c.runState());
}

QJsonObject addTemplate(const TaughtCamera& c)
{
    return c.post("/dide/action/addtemplate",
                  QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
}

// One OK cycle on the empty mould, the mould closed again.
void okCycle(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(false));
    const int ok = c.verdicts("ok");
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(clientrun::spinUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
    c.io->setInputs(kMouldClosed);
}

// Waits until a stop holds the machine and the run state names it.
void awaitStop(const TaughtCamera& c)
{
    ASSERT_TRUE(clientrun::spinUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("sys_stop").toBool() && s.value("state").toInt() == 3
                   && !s.value("release_actions").toArray().isEmpty();
        },
        60000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
}

// The mould closes, a part falls in, the mould opens: NG and held.
void partInIsCaught(TaughtCamera& c)
{
    c.io->setInputs(kMouldClosed);
    ASSERT_TRUE(c.setPart(true));
    const int ng = c.verdicts("ng");
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(clientrun::spinUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
}

enum class Stop { AtAStart, AtALinksReturn, AtAStartOfWork };

struct Row {
    std::string name;
    Stop stop;
    const char* reason;  // what the refusal names of the stop
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

class AddTemplateWithoutAPicture : public ::testing::TestWithParam<Row> {};

TEST_P(AddTemplateWithoutAPicture, IsRefusedAndNothingIsStoredOrRecorded)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    if (row.stop == Stop::AtAStartOfWork) {
        // The stop of work holds the mould ("i_isCloseAllow"): its start
        // reads the mould before it lets go.
        const QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    ASSERT_NO_FATAL_FAILURE(okCycle(c));

    // The stop, found with the mould open and nothing inspected.
    const int logBefore = c.log().size();
    switch (row.stop) {
    case Stop::AtAStart: {
        const QString why = c.restart(SIGTERM, [&] {
            c.io->setInputs(kMouldOpen);
            return QString();
        });
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        break;
    }
    case Stop::AtALinksReturn: {
        const int before = c.started();
        c.io->setHeartbeatEnabled(false);
        const bool lost = clientrun::spinUntil(
            [&] { return c.log().mid(logBefore).contains("IO连接出现中断 - the machine is held"); }, 30000);
        c.io->setInputs(kMouldOpen);
        c.io->setHeartbeatEnabled(true);
        ASSERT_TRUE(lost) << c.tail();
        ASSERT_TRUE(clientrun::spinUntil([&] { return c.started() > before; }, 60000))
            << "the link did not come back\n" << c.tail();
        break;
    }
    case Stop::AtAStartOfWork: {
        const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(clientrun::spinUntil(
            [&] { return c.runState().value("io_input").toArray().at(0).toInt() == 1; }, 30000))
            << compact(c.runState()).toStdString();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        break;
    }
    }
    ASSERT_NO_FATAL_FAILURE(awaitStop(c));

    // Never offered: the stop's releases are those that can act on it.
    const QStringList offered = releaseActions(c);
    EXPECT_EQ(offered, (QStringList{"/dide/action/noactionmold", "/dide/action/redetect"}))
        << compact(c.runState()).toStdString();

    // Given all the same, with the part out: refused, naming why and the
    // releases that act; nothing stored, recorded or released.
    ASSERT_TRUE(c.setPart(false));
    const QStringList files = templateFiles(c.appDir());
    const int records = templateRecords(c);
    const int outputs = c.io->outputs();
    c.io->clearReceived();
    const int logFrom = c.log().size();
    const QJsonObject answer = addTemplate(c);
    EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
    const QString msg = answer.value("msg").toString();
    EXPECT_TRUE(msg.startsWith("addtemplate has no picture to take")) << msg.toStdString();
    EXPECT_TRUE(msg.contains(row.reason)) << msg.toStdString();
    EXPECT_TRUE(msg.contains("redetect") && msg.contains("noactionmold")) << msg.toStdString();
    const QByteArray line = "[HTTP] /dide/action/addtemplate refused: addtemplate has no picture to take";
    EXPECT_TRUE(clientrun::spinUntil([&] { return c.log().mid(logFrom).contains(line); }, 30000))
        << line.toStdString() << "\n" << c.tail();

    EXPECT_EQ(templateFiles(c.appDir()), files) << "a template was written";
    EXPECT_EQ(templateRecords(c), records)
        << testsupport::sqlite3(c.appDir() + "/RECORD.db", "select remarks from RECORD order by rowid desc limit 5;")
               .toStdString();
    EXPECT_EQ(c.io->outputs(), outputs);
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();

    // The stop is released by an inspection of the empty mould; the next
    // part left in is caught and held.
    const QJsonObject redetect = c.post("/dide/action/redetect",
                                        QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(redetect.value("code").toInt(-1), 0) << compact(redetect).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_NO_FATAL_FAILURE(partInIsCaught(c));
    EXPECT_EQ(templateFiles(c.appDir()), files) << "a template was written";
}

INSTANTIATE_TEST_SUITE_P(
    StopsNoDetectionSet, AddTemplateWithoutAPicture,
    ::testing::Values(Row{"AtAStartWithTheMouldOpen", Stop::AtAStart, "the program started with the mould open"},
                      Row{"AtALinksReturnWithTheMouldOpen", Stop::AtALinksReturn, "the links came back"},
                      Row{"AtAStartOfWorkWithTheMouldOpen", Stop::AtAStartOfWork, "found the mould open"}),
    testsupport::CaseName());

// The control: an NG stop of a part left in. addtemplate is offered and
// taken; its template is the NG picture (a real one, not black), and the
// empty mould passes at the next opening.
TEST(AddTemplateOfAnNgPicture, ReleasesAndItsTemplatePassesTheEmptyMould)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_NO_FATAL_FAILURE(awaitStop(c));
    EXPECT_TRUE(releaseActions(c).contains("/dide/action/addtemplate")) << compact(c.runState()).toStdString();

    const QStringList files = templateFiles(c.appDir());
    const int records = c.recorded(QString::fromUtf8("添加为模板"));
    c.io->clearReceived();
    const QJsonObject answer = addTemplate(c);
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(clientrun::spinUntil([&] { return c.recorded(QString::fromUtf8("添加为模板")) > records; }, 30000));

    QStringList added;
    ASSERT_TRUE(clientrun::spinUntil(
        [&] {
            added = templateFiles(c.appDir());
            for (const QString& f : files)
                added.removeAll(f);
            return !added.isEmpty();
        },
        30000))
        << templateFiles(c.appDir()).join(' ').toStdString() << "\n" << c.tail();
    ASSERT_EQ(added.size(), 1) << added.join(' ').toStdString();
    const cv::Mat picture = cv::imread((c.appDir() + "/" + added.first()).toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(picture.empty()) << added.first().toStdString();
    EXPECT_GT(cv::mean(picture)[0], 10.0) << added.first().toStdString() << " is black";

    // The part out, the next opening passes.
    c.io->setInputs(kMouldClosed);
    ASSERT_NO_FATAL_FAILURE(okCycle(c));
}

// addtemplate takes only the stopped cycle's own picture. A part left in is
// found NG (its picture shows the part), the operator lets that mould pass
// (noactionmold) and takes the part out, then asks for a re-sample keeping
// the templates; the capture stops (SIGINT, as a sensor fault would), and
// the sampling opening finds no fresh frame: NG, held. That stop's cycle
// took no picture: "release_actions" does not offer addtemplate, and
// addtemplate is refused with code 1; nothing is stored or recorded, and
// the machine stays held. The control, the same history with the capture
// running and the part left in at the next opening (an inspection NG):
// addtemplate is offered and takes that cycle's picture, named with its own
// verdict.
struct OwnPictureRow {
    std::string name;
    bool sampleWithoutAFrame;  // else the control
    friend void PrintTo(const OwnPictureRow& r, std::ostream* os) { *os << r.name; }
};

class AddTemplateOfTheStoppedCycle : public ::testing::TestWithParam<OwnPictureRow> {};

TEST_P(AddTemplateOfTheStoppedCycle, TakesOnlyThePictureThatCycleTook)
{
    const OwnPictureRow& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    // The part left in: NG, its picture shows the part; let pass unchecked.
    ASSERT_NO_FATAL_FAILURE(partInIsCaught(c));
    ASSERT_NO_FATAL_FAILURE(awaitStop(c));
    c.io->clearReceived();
    const QJsonObject passed = c.post("/dide/action/noactionmold",
                                      QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(passed.value("code").toInt(-1), 0) << compact(passed).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(true); }, 30000))
        << compact(c.runState()).toStdString();
    c.io->setInputs(kMouldClosed);

    const int ngBefore = c.verdicts("ng");
    if (row.sampleWithoutAFrame) {
        ASSERT_TRUE(c.setPart(false));
        const QJsonObject asked = c.post("/dide/action/resample",
                                         QJsonObject{{"remove_template", false}, {"uuids", QJsonArray{kDeviceId}}});
        ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        // The capture stops; the opening comes once no frame does.
        ASSERT_EQ(::kill(pid_t(c.run->process().processId()), SIGINT), 0);
        ASSERT_TRUE(spinUntil([&] { return c.run->stderrText().contains("signal 2\n"); }, 30000))
            << c.run->stderrText().toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("fps").toInt(-1) == 0; }, 30000))
            << compact(c.runState()).toStdString();
        const int noFrame = int(c.log().count("no fresh frame for detection"));
        c.io->clearReceived();
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(spinUntil([&] { return int(c.log().count("no fresh frame for detection")) > noFrame; }, 30000))
            << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("sys_stop").toBool(); }, 30000))
            << compact(c.runState()).toStdString();
    } else {
        ASSERT_NO_FATAL_FAILURE(partInIsCaught(c));
        ASSERT_NO_FATAL_FAILURE(awaitStop(c));
    }

    const QStringList offered = releaseActions(c);
    EXPECT_EQ(offered.contains("/dide/action/addtemplate"), !row.sampleWithoutAFrame)
        << compact(c.runState()).toStdString();
    EXPECT_TRUE(offered.contains("/dide/action/noactionmold") && offered.contains("/dide/action/redetect"))
        << compact(c.runState()).toStdString();

    const QStringList files = templateFiles(c.appDir());
    const int records = templateRecords(c);
    const QByteArray added = "was added as a template";
    const int addedBefore = int(c.log().count(added));
    c.io->clearReceived();
    const QJsonObject answer = addTemplate(c);
    if (row.sampleWithoutAFrame) {
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        const QString msg = answer.value("msg").toString();
        EXPECT_TRUE(msg.startsWith("addtemplate has no picture to take")) << msg.toStdString();
        EXPECT_TRUE(clientrun::spinUntil(
            [&] { return c.log().contains("[HTTP] /dide/action/addtemplate refused: addtemplate has no picture"); },
            30000))
            << c.tail();
        EXPECT_EQ(templateFiles(c.appDir()), files) << "a template was written";
        EXPECT_EQ(templateRecords(c), records);
        EXPECT_EQ(int(c.log().count(added)), addedBefore) << c.tail();
        EXPECT_TRUE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString();
        return;
    }
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(clientrun::spinUntil([&] { return templateFiles(c.appDir()).size() == files.size() + 1; }, 30000))
        << templateFiles(c.appDir()).join(' ').toStdString();
    EXPECT_TRUE(clientrun::spinUntil([&] { return int(c.log().count(added)) > addedBefore; }, 30000)) << c.tail();
    // Named with its own cycle's verdict: the cycle found the part, NG.
    EXPECT_GT(c.verdicts("ng"), ngBefore);
    EXPECT_TRUE(c.log().contains("judged NG) " + added)) << c.tail();
    EXPECT_FALSE(c.log().contains("judged OK) " + added)) << c.tail();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, AddTemplateOfTheStoppedCycle,
    ::testing::Values(OwnPictureRow{"ASampleThatFoundNoFreshFrame", true},
                      OwnPictureRow{"AnInspectionThatFoundThePart", false}),
    testsupport::CaseName());

}  // namespace
