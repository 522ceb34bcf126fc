// Teaching a camera again, through the whole program taught the way a plant
// teaches it (tools/demoteach) beside the IO-module simulator: what the
// operator asks to remove is removed, what is asked to stay stays, and a
// switch never reads a "no" as a yes.
//
// The table: the mould step with three templates (the taught one and the NG
// picture of a part left in the mould, taken once by addtemplate and once
// by settemp_fromng), or its taught template alone (the control); a
// resample with "remove_template" as an operator writes it; then the
// sample. Removing leaves the sample alone and the part left in is NG
// again; keeping ("no", "off") leaves every other template's bytes as they
// were and the part passes, until a lower "h_temp_count" deletes them,
// each file named in the log files.
//
// On the turntable, a table of its stations: both sampled again with the
// part in, the old templates removed, the templates pictures of NG parts
// ("h_use_ngtemp"); each station's detectors are prepared on its own
// sample, so that at its next opening the part is NG and held, and taken
// out, its redetect passes and releases, the right station as the left
// one (the control); also when the mould opens right after the sample,
// before the preparation the flow asks for at the period's end.
//
// Beside it: values that say neither yes nor no are refused naming their
// key and change nothing, while the switches stored in PARAM.db are loaded
// as before.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "templatefiles.h"
#include "support/casenames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

std::string describe(const QMap<QString, QByteArray>& files)
{
    std::string out;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out += it.key().toStdString() + "=" + it.value().left(8).toStdString() + " ";
    return out;
}

int logged(const TaughtCamera& c, const QByteArray& text)
{
    return int(c.log().count(text));
}

// The part left in becomes two more templates of the mould step: its NG
// picture added by addtemplate (which releases the stop) and, from the NG
// pictures kept in memory, by settemp_fromng (in force once the detectors
// are prepared again, here by the resample's sample). The part then passes.
void teachThePartAsTemplates(TaughtCamera& c)
{
    ASSERT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
    const QJsonObject added =
        c.post("/dide/action/addtemplate", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(added.value("code").toInt(-1), 0) << compact(added).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return mouldTemplates(c.appDir()).size() == 2; }, 20000)) << describe(mouldTemplates(c.appDir()));
    c.io->setInputs(kMouldClosed);
    const QJsonObject fromNg = c.post("/dide/action/settemp_fromng", QJsonObject{{"detect", 1}, {"index", 0}});
    ASSERT_EQ(fromNg.value("code").toInt(-1), 0) << compact(fromNg).toStdString();
    EXPECT_TRUE(spinUntil(
        [&] {
            return c.log().contains("[HUB] detection 2: NG picture 0 added as template template02.bmp; it comes into "
                                    "force at the next finish_roiset or re-initialisation of the detectors, until "
                                    "then detection 2 keeps its verdicts");
        },
        20000))
        << c.tail();
    ASSERT_EQ(mouldTemplates(c.appDir()).keys(), (QStringList{"template00.bmp", "template01.bmp", "template02.bmp"}));
    ASSERT_EQ(verdictOfOpening(c, true), "ok") << "the part's picture is a template\n" << c.tail();
    c.io->setInputs(kMouldClosed);
}

struct Reteach {
    const char* name;
    bool partTemplates;  // the part's NG picture taken as two templates
    QJsonValue remove;   // "remove_template" as sent
    bool removes;
};

void PrintTo(const Reteach& r, std::ostream* os)
{
    *os << r.name;
}

class ReteachTable : public ::testing::TestWithParam<Reteach> {};

TEST_P(ReteachTable, TheResampleRemovesWhatItSaysAndTheSampleIsInForce)
{
    const Reteach& r = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    if (r.partTemplates) {
        ASSERT_NO_FATAL_FAILURE(teachThePartAsTemplates(c));
    }

    const QMap<QString, QByteArray> before = mouldTemplates(c.appDir());
    const QByteArray deletedAll = QString::fromUtf8("删除了所有模板").toUtf8();
    const int deletions = c.recorded(QString::fromUtf8(deletedAll));
    const QJsonObject asked =
        c.post("/dide/action/resample", QJsonObject{{"remove_template", r.remove}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
    // The run state shows the sampling once the resample's work event (the
    // deletion) has ended: it is answered with the state published before
    // while the event runs.
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();

    const QMap<QString, QByteArray> armed = mouldTemplates(c.appDir());
    if (!r.removes) {
        EXPECT_EQ(armed, before) << describe(armed);
        EXPECT_EQ(c.recorded(QString::fromUtf8(deletedAll)), deletions);
    } else {
        // The master stays until the sample is written over it.
        EXPECT_EQ(armed.keys(), QStringList{"template00.bmp"}) << describe(armed);
        EXPECT_EQ(armed.value("template00.bmp"), before.value("template00.bmp"));
        if (r.partTemplates) {
            EXPECT_TRUE(c.log().contains("[HUB] resample: detection 2: templates template01.bmp, template02.bmp "
                                         "deleted; template00.bmp stays until the sample replaces it"))
                << c.tail();
            EXPECT_EQ(c.recorded(QString::fromUtf8("删除了所有模板：检测2的template01.bmp, template02.bmp，主模板"
                                                   "template00.bmp由取样替换")),
                      1);
        } else {
            EXPECT_TRUE(c.log().contains("[HUB] resample: detection 2 has no template but template00.bmp, nothing "
                                         "deleted; the sample replaces it"))
                << c.tail();
            EXPECT_EQ(c.recorded(QString::fromUtf8(deletedAll)), deletions) << "nothing deleted, nothing recorded";
        }
    }

    // The sample, of the empty mould; the detectors are prepared on it a
    // moment later.
    ASSERT_TRUE(c.setPart(false));
    const QByteArray prepared = "[HUB] detection 2 prepared again from its templates";
    const int preparedBefore = logged(c, prepared);
    const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 6; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return logged(c, prepared) > preparedBefore; }, 20000)) << c.tail();

    const QMap<QString, QByteArray> sampled = mouldTemplates(c.appDir());
    EXPECT_NE(sampled.value("template00.bmp"), before.value("template00.bmp")) << "the sample is the master";
    QMap<QString, QByteArray> others = sampled;
    others.remove("template00.bmp");
    QMap<QString, QByteArray> othersBefore = before;
    othersBefore.remove("template00.bmp");
    const QMap<QString, QByteArray> none;
    EXPECT_EQ(others, r.removes ? none : othersBefore) << describe(sampled);

    // The part left in the mould: NG when only the sample is left; passed
    // when the part's pictures were kept.
    const bool passes = r.partTemplates && !r.removes;
    EXPECT_EQ(verdictOfOpening(c, true), passes ? "ok" : "ng") << c.tail();
    if (!passes)
        return;

    // A lower "h_temp_count" deletes the part's templates at once, each file
    // named in the log files; the part is NG again.
    c.io->setInputs(kMouldClosed);
    const QString why = c.setParams(QJsonObject{{"h_temp_count", 1}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    for (const char* file : {"template01.bmp", "template02.bmp"}) {
        const QByteArray line = QByteArray("template file ./cammer12/") + file +
                                " deleted: \"h_temp_count\" 1 keeps no more templates for detection 2";
        EXPECT_TRUE(spinUntil([&] { return c.log().contains(line); }, 20000)) << line.toStdString() << "\n" << c.tail();
    }
    EXPECT_EQ(mouldTemplates(c.appDir()).keys(), QStringList{"template00.bmp"});
    EXPECT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
}

const Reteach kReteach[] = {
    {"RemovedThree", true, true, true},
    {"RemovedTheOnlyOne", false, true, true},
    {"KeptForNo", true, "no", false},
    {"KeptForOff", true, "off", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReteachTable, ::testing::ValuesIn(kReteach),
                         [](const ::testing::TestParamInfo<Reteach>& info) { return info.param.name; });

struct Station {
    const char* name;
    int station;  // 0 the left (unit 1, detection 2), 1 the right (unit 3, detection 4)
    bool atOnce;  // the mould opens right after the sample, before the period's preparation
};

void PrintTo(const Station& s, std::ostream* os)
{
    *os << s.name;
}

class ReteachTurntable : public ::testing::TestWithParam<Station> {};

TEST_P(ReteachTurntable, EachStationJudgesByItsOwnSample)
{
    const Station& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachTurntable(c, QJsonObject{{"h_use_ngtemp", true}}));

    // Both stations sampled again with the part in: from now on their
    // templates are pictures of the NG part, and only that.
    ASSERT_TRUE(c.setPart(true));
    const QJsonObject asked = c.post("/dide/action/resample", QJsonObject{{"remove_template", true}});
    ASSERT_EQ(asked.value("code").toInt(-1), 0) << compact(asked).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    const QByteArray prepared =
        QStringLiteral("[HUB] detection %1 prepared again from its templates").arg(2 + 2 * row.station).toUtf8();
    const int preparedBefore = logged(c, prepared);
    ASSERT_NO_FATAL_FAILURE(sampleEachStation(c));
    if (!row.atOnce) {
        EXPECT_TRUE(spinUntil([&] { return logged(c, prepared) > preparedBefore; }, 20000))
            << "the station's detectors are not prepared on its sample: " << prepared.toStdString() << "\n"
            << c.tail();
    }

    // The part is the NG picture the station was sampled on: NG and held.
    c.mouldOpen = row.station == 0 ? kMouldOpen : kMouldOpenOnInput4;
    ASSERT_EQ(verdictOfOpening(c, true), "ng") << c.tail();
    // Taken out, the empty mould differs from it: the redetect passes and
    // releases the machine.
    ASSERT_TRUE(c.setPart(false));
    const int ok = c.verdicts("ok");
    const QJsonObject redetect = c.post("/dide/action/redetect", QJsonObject{{"detect_index", 1 + 2 * row.station}});
    ASSERT_EQ(redetect.value("code").toInt(-1), 0) << compact(redetect).toStdString();
    EXPECT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
}

const Station kStations[] = {
    {"LeftStation", 0, false},
    {"RightStation", 1, false},
    {"RightStationAtOnce", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Stations, ReteachTurntable, ::testing::ValuesIn(kStations),
                         [](const ::testing::TestParamInfo<Station>& info) { return info.param.name; });

// A value that says neither yes nor no is refused with code 1 naming its
// key: nothing armed, recorded or changed. A camera switch stored in
// PARAM.db is read as it always was (the control): true stays true, what
// is not a JSON boolean reads as false.
TEST(ReteachSwitches, AValueThatSaysNeitherIsRefusedAndStoredSwitchesLoadAsBefore)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const QString started = c.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString() << "\n" << c.tail();

    const QJsonObject camera = c.post("/dide/camera/getparams").value("result").toObject();
    ASSERT_FALSE(camera.isEmpty());
    const auto cameraWith = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = camera;
        o.insert(key, value);
        return o;
    };
    struct Refusal {
        const char* route;
        QJsonObject body;
        const char* key;
    };
    const Refusal refusals[] = {
        {"/dide/action/resample", {{"remove_template", "maybe"}, {"uuids", QJsonArray{kDeviceId}}}, "remove_template"},
        {"/dide/camera/setparams", cameraWith("c_flipverical", "yes"), "c_flipverical"},
        {"/dide/camera/setparams", cameraWith("c_flipverical", 1), "c_flipverical"},
        {"/dide/camera/setparams", cameraWith("c_autolight", "yes"), "c_autolight"},
    };
    const QMap<QString, QByteArray> templates = mouldTemplates(c.appDir());
    const QString records = sqlite3(c.appDir() + "/RECORD.db", "select count(*) from RECORD;");
    const int stateBefore = c.runState().value("state").toInt(-1);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.route) + " " + compact(r.body).toStdString());
        const int logBefore = c.log().size();
        const QJsonObject answer = c.post(r.route, r.body);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains(QStringLiteral("\"%1\"").arg(r.key)))
            << compact(answer).toStdString();
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logBefore).contains(QByteArray(r.route) + " refused:"); },
                              10000))
            << c.tail();
        EXPECT_EQ(c.post("/dide/camera/getparams").value("result").toObject(), camera);
    }
    EXPECT_EQ(c.runState().value("state").toInt(-1), stateBefore) << "no resample armed";
    EXPECT_EQ(mouldTemplates(c.appDir()), templates);
    EXPECT_EQ(sqlite3(c.appDir() + "/RECORD.db", "select count(*) from RECORD;"), records);

    // Switches as PARAM.db holds them: c_flipverical true, c_autolight 1.
    const QString why = c.restart(SIGTERM, [&] {
        const QString row = sqlite3(c.paramDb(), "select value from cameraparam where name='camera0';");
        QJsonObject stored = QJsonDocument::fromJson(row.toUtf8()).object();
        if (stored.isEmpty())
            return QStringLiteral("PARAM.db holds no camera row: ") + row;
        QJsonObject inface = stored.value("camerainterface").toObject();
        inface.insert("c_flipverical", true);
        inface.insert("c_autolight", 1);
        stored.insert("camerainterface", inface);
        QString text = compact(stored);
        sqlite3(c.paramDb(), "update cameraparam set value='" + text.replace('\'', "''") + "' where name='camera0';");
        return QString();
    });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QJsonObject loaded = c.post("/dide/camera/getparams").value("result").toObject();
    EXPECT_TRUE(loaded.value("c_flipverical").toBool()) << compact(loaded).toStdString();
    EXPECT_EQ(loaded.value("c_autolight"), QJsonValue(false)) << compact(loaded).toStdString();
    EXPECT_EQ(loaded.value("exposure"), camera.value("exposure"));
}

}  // namespace
