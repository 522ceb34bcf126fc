// What the operator sees when a template cannot be stored, and what a change
// does to a re-sample waiting for its sample, through the whole program
// taught the way a plant teaches it, beside the IO-module simulator.
//
// The template folder of the mould step is made read-only for the program
// alone (a read-only bind mount in its own mount namespace, which stops root
// too), beside the control with the folder writable:
//   - a resample's sample: the old master stays in force, "warn_msg" and
//     getcamera_status's "status_describe" name the step and the file, a
//     record says it was not stored, the log files say why; a trigger keeps
//     the warning, clear_warn ends it;
//   - addtemplate on an NG stop, then settemp_fromng: the release stays, the
//     part is NG again at the next opening, and the same is said.
// A change of the process parameters while a re-sample waits keeps it armed
// when the flow keeps its units (the next opening samples), and drops it,
// recorded and logged, when the units change.
//
// Needs root (network and mount namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

const QString kTipText = QString::fromUtf8("模板未能保存，原模板仍在使用：");

QString warning(const TaughtCamera& c)
{
    return c.runState().value("warn_msg").toString();
}

QString statusDescribe(const TaughtCamera& c)
{
    return c.post("/dide/context/getcamera_status").value("result").toObject().value("status_describe").toString();
}

// The mould opens with the part in it or not: the inputs go closed, then
// open; empty when a cycle took the trigger.
std::string openTheMould(TaughtCamera& c, bool partIn)
{
    if (!c.setPart(partIn))
        return "the part could not be placed";
    const int triggers = c.triggers();
    c.io->setInputs(kMouldClosed);
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    if (!spinUntil([&] { return c.triggers() > triggers; }, 30000))
        return "no trigger";
    return std::string();
}

void startWithOwnMounts(TaughtCamera& c)
{
    c.ownMounts = true;
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
}

struct Store {
    const char* name;
    bool readOnly;
};

void PrintTo(const Store& s, std::ostream* os)
{
    *os << s.name;
}

const Store kStores[] = {
    {"Writable", false},
    {"ReadOnly", true},
};

// Says the warning, the record and the log line of one template not stored,
// or that none of them is there.
void expectNotStoredSaid(const TaughtCamera& c, bool said, const QString& named, const QString& recordText,
                         const QByteArray& logLine)
{
    const QString shown = warning(c);
    const QString described = statusDescribe(c);
    if (said) {
        EXPECT_TRUE(shown.contains(kTipText + named) || (shown.contains(kTipText) && shown.contains(named)))
            << shown.toStdString();
        EXPECT_TRUE(described.contains(kTipText) && described.contains(named)) << described.toStdString();
        EXPECT_EQ(c.recorded(recordText), 1) << recordText.toStdString();
        EXPECT_TRUE(c.log().contains(logLine)) << logLine.toStdString() << "\n" << c.tail();
    } else {
        EXPECT_FALSE(shown.contains(kTipText)) << shown.toStdString();
        EXPECT_FALSE(described.contains(kTipText)) << described.toStdString();
        EXPECT_EQ(c.recorded(QString::fromUtf8("模板未能保存")), 0);
        EXPECT_FALSE(c.log().contains(logLine)) << logLine.toStdString();
    }
}

class SampleStore : public ::testing::TestWithParam<Store> {};

TEST_P(SampleStore, ASampleNotStoredIsSaidAndTheOldMasterStays)
{
    const Store& s = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startWithOwnMounts(c));
    if (s.readOnly) {
        const QString why = c.makeReadOnly("cammer12");
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());
    ASSERT_EQ(before.keys(), QStringList{"template00.bmp"});

    const QJsonObject asked =
        c.post("/dide/action/resample", QJsonObject{{"remove_template", false}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();

    // The sample: the next opening, the mould empty. The state codes stay
    // those the application reads: sampled (6, shown for a few seconds).
    const std::string opened = openTheMould(c, false);
    ASSERT_TRUE(opened.empty()) << opened << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 6; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    const QByteArray logLine = "[HUB] detection 2: the sample was not stored: ./cammer12/template00.bmp (";
    if (s.readOnly) {
        ASSERT_TRUE(spinUntil([&] { return c.log().contains(logLine); }, 20000)) << c.tail();
    }

    const QMap<QString, QByteArray> after = mouldTemplates(c.appDir());
    if (s.readOnly) {
        EXPECT_EQ(after, before) << "the old master stays in force";
    } else {
        EXPECT_EQ(after.keys(), QStringList{"template00.bmp"});
        EXPECT_NE(after.value("template00.bmp"), before.value("template00.bmp")) << "the sample is the master";
    }
    expectNotStoredSaid(c, s.readOnly, QString::fromUtf8("检测2的取样：./cammer12/template00.bmp"),
                        QString::fromUtf8("模板未能保存：检测2的取样 ./cammer12/template00.bmp"), logLine);
    if (!s.readOnly)
        return;

    // A trigger does not end the warning (the machine stays held, the
    // trigger refused); the operator's clear_warn does.
    const std::string again = openTheMould(c, false);
    ASSERT_TRUE(again.empty()) << again << "\n" << c.tail();
    EXPECT_TRUE(warning(c).contains(kTipText)) << warning(c).toStdString();
    const QJsonObject cleared = c.post("/dide/action/clear_warn");
    ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
    EXPECT_FALSE(warning(c).contains(kTipText)) << warning(c).toStdString();
    EXPECT_FALSE(statusDescribe(c).contains(kTipText)) << statusDescribe(c).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, SampleStore, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<Store>& info) { return info.param.name; });

class AddedTemplateStore : public ::testing::TestWithParam<Store> {};

TEST_P(AddedTemplateStore, AnAddedTemplateNotStoredIsSaidAndThePartIsNgAgain)
{
    const Store& s = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startWithOwnMounts(c));
    ASSERT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
    if (s.readOnly) {
        const QString why = c.makeReadOnly("cammer12");
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());

    // addtemplate releases the stop either way (the operator's release).
    const QJsonObject added =
        c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(added.value("code").toInt(-1), 0) << compact(added).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const QByteArray logLine = "[HUB] detection 2: the added template was not stored: ./cammer12/template01.bmp (";
    const QString addedRecord = QString::fromUtf8("添加了一张模板");
    ASSERT_TRUE(spinUntil([&] { return c.log().contains(logLine) || c.recorded(addedRecord) > 0; }, 20000))
        << c.tail();
    expectNotStoredSaid(c, s.readOnly, QString::fromUtf8("检测2的添加的模板：./cammer12/template01.bmp"),
                        QString::fromUtf8("模板未能保存：检测2的添加的模板 ./cammer12/template01.bmp"), logLine);
    EXPECT_EQ(c.recorded(addedRecord), s.readOnly ? 0 : 1);
    EXPECT_EQ(mouldTemplates(c.appDir()).keys(),
              s.readOnly ? before.keys() : (QStringList{"template00.bmp", "template01.bmp"}));

    // The next opening of the same part: NG while the template is not
    // stored (the old templates in force), passed when it is; the warning
    // stays through that trigger.
    EXPECT_EQ(verdictOfOpening(c, true), s.readOnly ? "ng" : "ok") << c.tail();
    EXPECT_EQ(warning(c).contains(kTipText), s.readOnly) << warning(c).toStdString();

    // A template from the NG picture kept in memory: refused when it cannot
    // be written, and said.
    c.io->setInputs(kMouldClosed);
    const QJsonObject fromNg = c.post("/dide/action/settemp_fromng", QJsonObject{{"detect", 1}, {"index", 0}});
    EXPECT_EQ(fromNg.value("code").toInt(-1), s.readOnly ? 1 : 0) << compact(fromNg).toStdString();
    const QString fromNgNamed = QString::fromUtf8("检测2的从NG图添加的模板：./cammer12/template0");
    if (s.readOnly) {
        EXPECT_TRUE(warning(c).contains(fromNgNamed)) << warning(c).toStdString();
        EXPECT_TRUE(warning(c).contains(QString::fromUtf8("检测2的添加的模板："))) << "a later warning hides none";
        EXPECT_EQ(c.recorded(QString::fromUtf8("模板未能保存：检测2的从NG图添加的模板 ./cammer12/template0")), 1);
        EXPECT_EQ(mouldTemplates(c.appDir()), before);
    } else {
        EXPECT_FALSE(warning(c).contains(kTipText)) << warning(c).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, AddedTemplateStore, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<Store>& info) { return info.param.name; });

// A re-sample waiting for its sample (state 4), then a change of the process
// parameters.
struct WaitingResample {
    const char* name;
    QJsonObject change;  // empty: none (the control)
    bool kept;           // the flow keeps its units: the sample stays armed
};

void PrintTo(const WaitingResample& w, std::ostream* os)
{
    *os << w.name;
}

class ResampleThroughAChange : public ::testing::TestWithParam<WaitingResample> {};

// The camera taught and settled, then a re-sample asked: it waits for its
// sample (state 4).
void armResample(TaughtCamera& c, bool removeTemplates)
{
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    const QJsonObject asked = c.post("/dide/action/resample",
                                     QJsonObject{{"remove_template", removeTemplates}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
}

TEST_P(ResampleThroughAChange, AChangeKeepsTheWaitingResampleOrSaysItDroppedIt)
{
    const WaitingResample& w = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(armResample(c, false));
    // Nothing is removed until the sample: the templates before it.
    const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());

    const QByteArray keptLine = "[Flow] the re-sample waiting for the sample of unit(s) 1 stays armed through a "
                                "rebuild of the flow: the next opening samples";
    const QByteArray droppedLine = "[Flow] the re-sample waiting for the sample of unit(s) 1 is dropped: a rebuild of "
                                   "the flow left no group with the same enabled units";
    const QString droppedRecord = QString::fromUtf8("重新取样已取消");
    if (!w.change.isEmpty()) {
        const QString why = c.setParams(w.change);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.log().contains(w.kept ? keptLine : droppedLine); }, 20000))
            << c.tail();
    }
    EXPECT_EQ(c.log().contains(droppedLine), !w.kept) << c.tail();
    EXPECT_EQ(c.recorded(droppedRecord), w.kept ? 0 : 1);
    EXPECT_EQ(c.runState().value("state").toInt() == 4, w.kept) << compact(c.runState()).toStdString();

    // The next opening: the sample when it stays armed, an ordinary cycle
    // with the old master when it was dropped.
    const int verdicts = c.verdicts("ok") + c.verdicts("ng");
    const std::string opened = openTheMould(c, false);
    ASSERT_TRUE(opened.empty()) << opened << "\n" << c.tail();
    if (w.kept) {
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 6; }, 20000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        EXPECT_NE(mouldTemplates(c.appDir()).value("template00.bmp"), before.value("template00.bmp")) << "sampled";
    } else {
        ASSERT_TRUE(spinUntil([&] { return c.verdicts("ok") + c.verdicts("ng") > verdicts; }, 30000)) << c.tail();
        EXPECT_EQ(mouldTemplates(c.appDir()), before) << "nothing sampled";
    }
}

const WaitingResample kWaiting[] = {
    {"NoChange", {}, true},
    {"UnrelatedKey", {{"s_alarmareas", 50}}, true},
    {"ProductStepSwitchedOn", {{"s_action_productdetect", true}}, false},
};

INSTANTIATE_TEST_SUITE_P(Changes, ResampleThroughAChange, ::testing::ValuesIn(kWaiting),
                         [](const ::testing::TestParamInfo<WaitingResample>& info) { return info.param.name; });

// A re-sample waiting for its sample with the old templates removed (state
// 4), then the program ends and starts again: the start says that the
// re-sample ended, in the log files and a record, whatever ended the run.
// Control: a re-sample whose sample was taken before the end says nothing.
struct RestartCase {
    const char* name;
    int signal;
    bool sampled;  // the sample is taken before the end
};

void PrintTo(const RestartCase& r, std::ostream* os)
{
    *os << r.name;
}

class ResampleThroughARestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ResampleThroughARestart, ARestartSaysTheWaitingResampleEnded)
{
    const RestartCase& r = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(armResample(c, true));
    if (r.sampled) {
        const std::string opened = openTheMould(c, false);
        ASSERT_TRUE(opened.empty()) << opened << "\n" << c.tail();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 6; }, 20000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
    }

    const QByteArray endedLine = "[Flow] the re-sample waiting for the sample of unit(s) 1 is dropped: the program "
                                 "ended before its sample was taken";
    const QString endedRecord =
        QString::fromUtf8("重新取样已取消（the program ended before its sample was taken），检测单元1");
    const QString why = c.restart(r.signal);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    // The start says it before its first record ("初始化成功!"), which the
    // restart waited for; the log files read are the new run's.
    EXPECT_EQ(c.log().contains(endedLine), !r.sampled) << c.tail();
    if (!r.sampled) {
        EXPECT_TRUE(spinUntil([&] { return c.recorded(endedRecord) == 1; }, 20000));
        // Said once: a second restart has nothing more to say.
        const QString again = c.restart(SIGTERM);
        ASSERT_TRUE(again.isEmpty()) << again.toStdString() << "\n" << c.tail();
        EXPECT_FALSE(c.log().contains(endedLine)) << c.tail();
    }
    EXPECT_EQ(c.recorded(endedRecord), r.sampled ? 0 : 1);
    EXPECT_NE(c.runState().value("state").toInt(), 4);
}

const RestartCase kRestarts[] = {
    {"SampledThenSigterm", SIGTERM, true},
    {"WaitingThenSigterm", SIGTERM, false},
    {"WaitingThenSigkill", SIGKILL, false},
};

INSTANTIATE_TEST_SUITE_P(Restarts, ResampleThroughARestart, ::testing::ValuesIn(kRestarts),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
