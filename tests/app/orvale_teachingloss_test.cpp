// The whole camera program, taught on a machine (the fixture's regions and
// templates), against the faults that bad luck brings to its files, with the
// IO-module simulator as the machine: another program holding RECORD.db at
// the start or during cycles, template files deleted or damaged while
// PARAM.db is intact, and PARAM.db lost together with the record beside it
// that says the camera was taught.
//
// The operator's record must come through whole, in order, with the other
// program's own writes; a camera that cannot compare with what it was
// taught on must hold every mould and say why where the operator looks (the
// log files, the run state's warning, RECORD.db); a camera never taught
// keeps its first start.
//
// What the operator removes, refuses and is shown is what the camera uses:
// a template taken from an NG picture passes that part until the operator
// removes it; a parameter change that PARAM.db refused keeps every alarm
// image; the alarm image of an NG released by a detection run again shows
// that NG, and the mask the application gets marks what differed.
//
// The program runs alone at 10.n.0.1 of a network namespace pair, the IO
// module at .2 (tools/testlan/vethpair.h).
#include "orvalerun.h"
#include "support/clientrun.h"
#include "support/devicefixture.h"
#include "support/outputwords.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/testlan/vethpair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using apptest::OrvaleRun;
using clientrun::runClient;
using clientrun::spinUntil;
using testsupport::sqlite3;

const char* const kDeviceId = "LOSSCAM01";

QByteArray md5(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex()
                                       : QByteArray();
}

// The program on a taught camera's files, its IO module and the HTTP API.
struct Bench {
    VethPair net;  // first: the test thread moves to the peer side
    testsupport::ScratchDir root;
    std::unique_ptr<OrvaleRun> run;
    std::unique_ptr<IoModuleSimulator> io;

    QString appDir() const { return root.path() + "/app"; }
    QString record() const { return appDir() + "/RECORD.db"; }
    QString paramDb() const { return appDir() + "/PARAM.db"; }
    QString scene() const { return root.path() + "/scene"; }
    // While this file exists the sensor shows a part left in the second
    // cavity, inside the first flaw region of the mould step.
    QString partFile() const { return root.path() + "/part-in-cavity"; }
    QString alarmImages() const { return root.path() + "/userdata/alarmimage/detect2/NG"; }
    bool setPart(bool in) const
    {
        if (!in)
            return !QFile::exists(partFile()) || QFile::remove(partFile());
        QFile f(partFile());
        return f.open(QIODevice::WriteOnly);
    }

    // Writes the taught camera's working files and the scene, then runs
    // `beforeStart` (which may change them) and starts the program. Empty
    // on success, else why not.
    QString start(bool defect, const std::function<void()>& beforeStart = {})
    {
        const devicefixture::Device device{kDeviceId, net.address(1), net.address(2)};
        if (!devicefixture::writeWorkingDir(appDir(), device, ORVALE_FACTORY_SQL_DIR))
            return "the working directory could not be written";
        if (!devicefixture::writeScene(scene(), defect))
            return "the scene could not be written";
        IoModuleSimulator::Config config;
        config.address = QHostAddress(net.address(2));
        config.camera = QHostAddress(net.address(1));
        config.moduleId = devicefixture::kIoModuleId;
        io = std::make_unique<IoModuleSimulator>(config);
        if (!io->start())
            return "IO module: " + io->errorString();
        if (beforeStart)
            beforeStart();
        run = std::make_unique<OrvaleRun>(root);
        run->setRtspPort(0);
        run->setEnv("ORVALE_HTTP_PORT", "");  // the fixed 10414: the program is alone here
        run->setEnv("ORVALE_DEVICE_ID", kDeviceId);
        run->setEnv("ORVALE_SENSOR_IMAGES", scene());
        run->setEnv("ORVALE_SENSOR_PART", partFile());
        return launch();
    }

    QString launch()
    {
        const QStringList command = net.deviceCommand(ORVALE_BIN);
        run->start(command.first(), command.mid(1));
        return run->process().state() == QProcess::NotRunning ? QStringLiteral("the program did not start") : QString();
    }

    // Stops the program, runs `whileStopped`, starts it again.
    QString restart(const std::function<void()>& whileStopped)
    {
        io->setInputs(0b10);
        run->stop();
        if (whileStopped)
            whileStopped();
        io->clearReceived();
        return launch();
    }

    // The program answers on its HTTP API and sees fresh frames (the run
    // state's frame rate is measured every 3 s); the safety door is closed
    // (input 1) and the camera has taken it; the module's words so far are
    // forgotten. Empty on success, else what did not happen.
    QString bringUp()
    {
        if (!spinUntil([&] { return runState().value("fps").toInt() >= 1; }, 60000))
            return "no frame rate in the run state: " + QString::fromUtf8(QJsonDocument(runState()).toJson());
        const QString taken = testsupport::setInputsTaken(*io, [&] { return runState(); }, 0b10);
        if (!taken.isEmpty())
            return taken;
        io->clearReceived();
        return QString();
    }

    QJsonObject post(const QString& route, const QJsonObject& body) const
    {
        const auto out = runClient("curl", {"-s", "-m", "20", "-H", "Content-Type: application/json", "-d",
                                            QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                                            "http://" + net.address(1) + ":10414" + route});
        return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
    }
    QJsonObject runState() const { return post("/dide/system/get_runstate", {}).value("result").toObject(); }
    QJsonObject params() const { return post("/dide/system/getparams", {}).value("result").toObject(); }
    // An operator action on the mould step, answered with code 0.
    bool act(const char* action) const
    {
        return post(QStringLiteral("/dide/action/") + action,
                    QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}})
                   .value("code")
                   .toInt(-1) == 0;
    }
    // The mask of /dide/context/runresult_mask (sent whole to a program that
    // has not taken the camera); empty when it could not be read.
    cv::Mat resultMask() const
    {
        const auto out = runClient("curl", {"-s", "-m", "20", "-H", "Content-Type: application/json", "-d", "{}",
                                            "http://" + net.address(1) + ":10414/dide/context/runresult_mask"});
        if (!out)
            return cv::Mat();
        const QByteArray& body = *out;
        const QByteArray infoHead = "name=\"maskmat-info\"";
        int at = body.indexOf(infoHead);
        const int jsonAt = at < 0 ? -1 : body.indexOf("\r\n\r\n", at);
        const int jsonEnd = jsonAt < 0 ? -1 : body.indexOf("\r\n", jsonAt + 4);
        if (jsonEnd < 0)
            return cv::Mat();
        const QJsonObject info = QJsonDocument::fromJson(body.mid(jsonAt + 4, jsonEnd - jsonAt - 4)).object();
        at = body.indexOf("name=\"maskmat\"", jsonEnd);
        const int dataAt = at < 0 ? -1 : body.indexOf("\r\n\r\n", at);
        const int width = info.value("size_width").toInt();
        const int height = info.value("size_height").toInt();
        if (dataAt < 0 || info.value("channels").toInt() != 1 || width <= 0 || height <= 0
            || body.size() < dataAt + 4 + width * height)
            return cv::Mat();
        return cv::Mat(height, width, CV_8UC1, const_cast<char*>(body.constData() + dataAt + 4)).clone();
    }
    // Product detection off: only the mould step (detection 2) inspects.
    bool mouldStepOnly() const
    {
        QJsonObject p = params();
        p.insert("s_action_productdetect", false);
        return post("/dide/system/setparams", p).value("code").toInt(-1) == 0;
    }
    QStringList alarmImageFiles() const { return QDir(alarmImages()).entryList({"*.jpg"}, QDir::Files, QDir::Name); }
    QString warning() const { return runState().value("warn_msg").toString(); }

    QStringList outputWords() const { return testsupport::sentWords(*io); }
    bool waitForLastWord(const QString& word) const { return testsupport::waitForLastWord(*io, word); }
    // The last word holds the machine, whichever step holds it.
    bool waitForHold() const { return testsupport::waitForHoldWord(*io); }
    // The mould opens (input 0 rises, the door closed) from the closed
    // mould the camera has taken, and the module is sent `word` last; an
    // empty word: any word that holds the machine. The words sent since are
    // the cycle's own (`opening`).
    bool openTheMould(const QString& word = QString())
    {
        opening = testsupport::openFromTakenInputs(*io, [&] { return runState(); }, 0b10, 0b11);
        return opening.why.isEmpty() && (word.isEmpty() ? waitForHold() : waitForLastWord(word));
    }
    testsupport::Opening opening;

    bool logged(const QString& text) const { return run->infoLogText().contains(text.toUtf8()); }
    bool waitLogged(const QString& text, int ms = 20000) const
    {
        return spinUntil([&] { return logged(text); }, ms);
    }
    int countLogged(const QByteArray& text) const { return run->infoLogText().count(text); }
    std::string logTail() const { return run->infoLogText().right(6000).toStdString(); }

    int recordCount(const QString& like) const
    {
        return sqlite3(record(), QStringLiteral("select count(*) from RECORD where remarks like '%%1%';").arg(like))
            .toInt();
    }
};

#define SKIP_WITHOUT_NAMESPACES(bench)                                                     \
    if (!(bench).net.ok())                                                                 \
    GTEST_SKIP() << "no network namespaces here: " << (bench).net.error().toStdString()

// Another program's write transaction on a database, held until released.
class Holder {
public:
    // True once the file is held: another reader is refused.
    bool hold(const QString& db, const QString& sqlAfterBegin)
    {
        m_proc.start("sqlite3", {db});
        if (!m_proc.waitForStarted(30000))
            return false;
        // The program may be writing the file at that moment: wait for it.
        m_proc.write((".timeout 30000\nBEGIN EXCLUSIVE;\n" + sqlAfterBegin + "\n").toUtf8());
        return spinUntil(
            [&] {
                return runClient("sqlite3", {db, "select count(*) from sqlite_master;"}).value_or("x").trimmed().isEmpty();
            },
            60000);
    }
    // Commits and ends; what the tool said on its error channel.
    QByteArray commit()
    {
        m_proc.write("COMMIT;\n");
        m_proc.closeWriteChannel();
        m_proc.waitForFinished(60000);
        return m_proc.readAllStandardError();
    }
    int exitCode() const { return m_proc.exitCode(); }

private:
    QProcess m_proc;
};

// RECORD.db, with the rows of a day's work, held by another program's write
// transaction while the camera starts: the start waits a bounded time and
// keeps the file as it is, byte for byte, renames nothing; the other
// program's insert then commits, and the records of the start follow it
// once the file is free, every old row still there.
TEST(OrvaleTeachingLoss, ARecordHeldByAnotherWriterAtStartIsKeptAndWrittenWhenFree)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    Holder holder;
    QByteArray before;
    QString oldRows;
    const QString why = bench.start(false, [&] {
        QFile empty(QString(ORVALE_FACTORY_SQL_DIR) + "/RECORDNULL.sql");
        ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
        QString rows = QString::fromUtf8(empty.readAll());
        for (int i = 1; i <= 8; ++i)
            rows += QStringLiteral("insert into RECORD values ('08.00.00.00%1', 'op', 'a day of work %1', 'operate');")
                        .arg(i);
        sqlite3(bench.record(), rows);
        oldRows = sqlite3(bench.record(), "select * from RECORD order by rowid;");
        ASSERT_EQ(oldRows.count('\n'), 7);
        ASSERT_TRUE(holder.hold(bench.record(), "insert into RECORD values ('08.30.00.000', 'other', "
                                                "'written by another program', 'system');"))
            << "the lock is not held";
        before = md5(bench.record());
    });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(bench.waitLogged("RECORD.db is held by another writer beyond", 60000)) << bench.logTail();
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();

    // Held all along: the file is as it was, nothing was moved aside.
    EXPECT_EQ(md5(bench.record()), before) << "RECORD.db changed under the other writer";
    EXPECT_EQ(QDir(bench.appDir()).entryList({"RECORD.db.*"}, QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(bench.logged("kept as it is; records wait in memory")) << bench.logTail();

    // The other program's write goes through.
    const QByteArray said = holder.commit();
    EXPECT_EQ(holder.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.isEmpty()) << said.toStdString();

    // The start's records follow once the file is free; every old row stays.
    EXPECT_TRUE(spinUntil([&] { return bench.recordCount("初始化成功!") >= 1; }, 20000))
        << sqlite3(bench.record(), "select remarks from RECORD;").toStdString() << "\n" << bench.logTail();
    const QStringList rows = sqlite3(bench.record(), "select * from RECORD order by rowid;").split('\n');
    ASSERT_GE(rows.size(), 10);
    EXPECT_EQ(rows.mid(0, 8).join('\n'), oldRows);
    EXPECT_EQ(rows.at(8), "08.30.00.000|other|written by another program|system");
    EXPECT_TRUE(bench.logged("RECORD.db takes records again")) << bench.logTail();
    EXPECT_EQ(sqlite3(bench.record(), "pragma integrity_check;"), "ok");
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

// RECORD.db held by another program through five inspections: the mould
// opens on a part (held by the product step), the operator has it detected
// again twice, lets the product step go unchecked (the mould step finds the
// part and holds), and has the mould step detected again. The verdicts hold
// the machine as before, and once the file is free every record of that
// time is there, in the order the operator acted, none lost.
TEST(OrvaleTeachingLoss, RecordsOfCyclesWhileRecordDbIsHeldAreWrittenInOrderWhenItIsFree)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    ASSERT_TRUE(bench.start(true).isEmpty());
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(spinUntil([&] { return bench.recordCount("初始化成功!") >= 1; }, 20000));
    const int rowsBefore = sqlite3(bench.record(), "select count(*) from RECORD;").toInt();

    Holder holder;
    ASSERT_TRUE(holder.hold(bench.record(), "")) << "the lock is not held";
    const auto runs = [&] { return bench.countLogged("+ RunAlgorithm Finish"); };
    const int runsBefore = runs();
    // 1: the mould opens on a part: held.
    ASSERT_TRUE(bench.openTheMould("11100000")) << bench.outputWords().join(' ').toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(spinUntil([&] { return runs() == runsBefore + 1; }, 20000)) << bench.logTail();
    // 2 to 5, each an inspection that finds the part: held.
    const struct {
        const char* route;
        int step;
    } acts[] = {{"redetect", 0}, {"redetect", 0}, {"noactionmold", 0}, {"redetect", 1}};
    for (const auto& a : acts) {
        SCOPED_TRACE(a.route);
        // The step acted on holds its stop: the cycle before has ended.
        EXPECT_TRUE(spinUntil(
            [&] {
                const QJsonObject s = bench.runState();
                return s.value("state").toInt() == 3 && s.value("cur_detect").toInt() == a.step;
            },
            20000))
            << QJsonDocument(bench.runState()).toJson().toStdString() << "\n" << bench.logTail();
        const int cycles = runs();
        const QJsonObject answer = bench.post(QStringLiteral("/dide/action/") + a.route,
                                              QJsonObject{{"detect_index", a.step}, {"uuids", QJsonArray{kDeviceId}}});
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(spinUntil([&] { return runs() > cycles; }, 20000)) << bench.logTail();
        EXPECT_TRUE(bench.waitForHold()) << bench.outputWords().join(' ').toStdString();
    }
    EXPECT_EQ(runs(), runsBefore + 5);
    EXPECT_TRUE(bench.logged("records wait in memory")) << bench.logTail();

    EXPECT_TRUE(holder.commit().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return bench.recordCount("不检测此模") >= 1; }, 20000))
        << sqlite3(bench.record(), "select remarks from RECORD;").toStdString() << "\n" << bench.logTail();
    const QStringList added =
        sqlite3(bench.record(), QStringLiteral("select remarks from RECORD where rowid > %1 order by rowid;").arg(rowsBefore))
            .split('\n');
    QStringList actions;
    for (const QString& r : added) {
        if (r.startsWith("重新检测") || r.startsWith("不检测此模"))
            actions << r.section(':', 0, 0);
    }
    EXPECT_EQ(actions, (QStringList{"重新检测", "重新检测", "不检测此模", "重新检测"})) << added.join('\n').toStdString();
    const QStringList times =
        sqlite3(bench.record(), QStringLiteral("select recordtime from RECORD where rowid > %1 order by rowid;").arg(rowsBefore))
            .split('\n');
    QStringList sorted = times;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(times, sorted) << "written in the order they were made";
    EXPECT_FALSE(bench.logged("record lost")) << bench.logTail();
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

// Templates of the mould step deleted or damaged while PARAM.db is intact:
// the camera cannot compare with what it was taught on, so every mould is
// held, the empty one too, with the step and the template named in the log
// files, the run state's warning and one RECORD.db line; once a template is
// sampled from the live picture the empty mould passes again.
struct TemplateFault {
    const char* name;
    std::function<void(const QString& file)> damage;
    const char* reason;  // in the log line
};

void PrintTo(const TemplateFault& f, std::ostream* os)
{
    *os << f.name;
}

class TemplateLoss : public ::testing::TestWithParam<TemplateFault> {};

TEST_P(TemplateLoss, EveryMouldIsHeldWithTheReasonUntilATemplateIsSampled)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    const TemplateFault& fault = GetParam();
    // Taught: the first start keeps the record that it was.
    QString why = bench.start(false);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(QFile::exists(bench.appDir() + "/taught.json"));
    why = bench.restart([&] { fault.damage(bench.appDir() + "/cammer12/template00.bmp"); });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();

    const QString line = QStringLiteral("detection 2 not run: template lost (./cammer12/template00.bmp ");
    const auto redetect = [&] {
        const int before = bench.countLogged("+ RunAlgorithm Finish");
        EXPECT_EQ(bench.post("/dide/action/redetect", QJsonObject{{"detect_index", 1}}).value("code").toInt(-1), 0);
        return spinUntil([&] { return bench.countLogged("+ RunAlgorithm Finish") > before; }, 20000);
    };
    // The empty mould opens: held. Detected again: held again.
    const QByteArray paramBefore = md5(bench.paramDb());
    ASSERT_TRUE(bench.openTheMould()) << bench.outputWords().join(' ').toStdString() << "\n" << bench.logTail();
    EXPECT_TRUE(bench.waitLogged(line + fault.reason)) << bench.logTail();
    ASSERT_TRUE(redetect()) << bench.logTail();
    EXPECT_TRUE(spinUntil([&] { return bench.countLogged(line.toUtf8()) == 2; }, 20000)) << bench.logTail();
    EXPECT_EQ(bench.outputWords().last(), "10100000");
    EXPECT_TRUE(bench.warning().contains("./cammer12/template00.bmp")) << bench.warning().toStdString();
    EXPECT_EQ(bench.recordCount("template lost (detection 2: ./cammer12/template00.bmp"), 1)
        << sqlite3(bench.record(), "select remarks from RECORD;").toStdString();
    EXPECT_EQ(md5(bench.paramDb()), paramBefore) << "PARAM.db is not touched";
    // The operator lets this mould go unchecked.
    EXPECT_EQ(bench.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}})
                  .value("code")
                  .toInt(-1),
              0);
    ASSERT_TRUE(bench.waitForLastWord("00000000")) << bench.outputWords().join(' ').toStdString() << "\n"
                                                   << bench.logTail();

    // A template sampled from the live picture (the empty mould): the held
    // mould detected again is inspected now and passes, and so does the
    // next opening.
    const auto state = [&] { return bench.runState().value("state").toInt(-1); };
    ASSERT_TRUE(spinUntil(
        [&] {
            return bench.post("/dide/action/resample", QJsonObject{{"remove_template", false}, {"uuids", QJsonArray{kDeviceId}}})
                           .value("code")
                           .toInt(-1) == 0 &&
                   spinUntil([&] { return state() == 4; }, 10000);
        },
        60000))
        << "the camera did not start sampling\n" << bench.logTail();
    // The samples are taken at the next opening; the detectors are
    // prepared on them a moment later.
    const int prepared = bench.countLogged("[HUB] detection 2 prepared again from its templates");
    EXPECT_TRUE(bench.openTheMould("00000000")) << bench.outputWords().join(' ').toStdString();
    EXPECT_TRUE(bench.waitLogged("detection 2: a template was sampled as ./cammer12/template00.bmp")) << bench.logTail();
    EXPECT_TRUE(spinUntil(
        [&] { return bench.countLogged("[HUB] detection 2 prepared again from its templates") > prepared; }, 20000))
        << bench.logTail();
    EXPECT_TRUE(spinUntil([&] { return bench.warning().isEmpty(); }, 60000)) << bench.warning().toStdString();
    EXPECT_TRUE(bench.openTheMould("00000000")) << bench.outputWords().join(' ').toStdString() << "\n"
                                                << bench.logTail();
    EXPECT_TRUE(testsupport::cycleWords(*bench.io, bench.opening, {"11000000", "10000000", "00000000"}));
    EXPECT_EQ(bench.countLogged(line.toUtf8()), 2) << bench.logTail();
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

const TemplateFault kTemplateFaults[] = {
    {"Deleted", [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, "is missing"},
    {"Truncated",
     [](const QString& f) {
         QFile file(f);
         ASSERT_TRUE(file.resize(file.size() / 3));
     },
     "cannot be read"},
    {"Garbage",
     [](const QString& f) {
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write(QByteArray(4096, 'G'));
     },
     "cannot be read"},
};

INSTANTIATE_TEST_SUITE_P(Faults, TemplateLoss, ::testing::ValuesIn(kTemplateFaults),
                         [](const ::testing::TestParamInfo<TemplateFault>& info) { return info.param.name; });

// PARAM.db and the record beside it that the camera was taught, lost
// together: the record kept outside the working files still says so, and a
// part in the mould is held with the reason. The control: a camera never
// taught, PARAM.db missing, keeps its first start (the factory copy, no
// outage).
struct WorkingFilesLoss {
    const char* name;
    bool taught;
};

void PrintTo(const WorkingFilesLoss& c, std::ostream* os)
{
    *os << c.name;
}

class LostWorkingFiles : public ::testing::TestWithParam<WorkingFilesLoss> {};

TEST_P(LostWorkingFiles, ATaughtCameraHoldsThePartAndANeverTaughtOneStartsAsFirstStart)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    const WorkingFilesLoss& c = GetParam();
    QString why;
    if (c.taught) {
        why = bench.start(true);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // Taught: the program loads the regions and keeps both records.
        ASSERT_TRUE(spinUntil(
            [&] {
                return QFile::exists(bench.appDir() + "/taught.json") &&
                       QFile::exists(bench.root.path() + "/userdata/taught.json");
            },
            60000))
            << bench.logTail();
        why = bench.restart([&] {
            ASSERT_TRUE(QFile::remove(bench.paramDb()));
            ASSERT_TRUE(QFile::remove(bench.appDir() + "/taught.json"));
        });
    } else {
        why = bench.start(true, [&] { ASSERT_TRUE(QFile::remove(bench.paramDb())); });
    }
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(QFile::exists(bench.paramDb())) << "the factory copy";

    if (!c.taught) {
        EXPECT_FALSE(bench.logged("parameters not loaded")) << bench.logTail();
        // A first start: the warning says only that nothing is taught yet.
        const QString warning = bench.warning();
        EXPECT_TRUE(warning.startsWith(QString::fromUtf8("检测2（\"detect_index\": 1）没有斑点或缺陷区域")))
            << warning.toStdString();
        EXPECT_FALSE(warning.contains(QString::fromUtf8("相机参数未加载"))) << warning.toStdString();
        EXPECT_EQ(bench.recordCount("parameters not loaded"), 0);
        return;
    }
    ASSERT_TRUE(bench.openTheMould()) << bench.outputWords().join(' ').toStdString() << "\n" << bench.logTail();
    EXPECT_TRUE(bench.waitLogged("parameters not loaded: every detection is judged NG (PARAM.db was missing"))
        << bench.logTail();
    EXPECT_TRUE(spinUntil([&] { return bench.recordCount("parameters not loaded (PARAM.db was missing") == 1; }, 20000))
        << sqlite3(bench.record(), "select remarks from RECORD;").toStdString();
    EXPECT_FALSE(bench.warning().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cameras, LostWorkingFiles,
                         ::testing::Values(WorkingFilesLoss{"Taught", true}, WorkingFilesLoss{"NeverTaught", false}),
                         [](const ::testing::TestParamInfo<WorkingFilesLoss>& info) { return info.param.name; });

// The mould step's master template removed while the program was stopped,
// and PARAM.db held by another writer when it starts again: the regions
// cannot be read, yet the generated stand-in never reaches the disk (it
// would load as a real template from then on and hide the loss). Once
// PARAM.db is free the loss is said; after a restart with PARAM.db free it
// is said again, and still nothing stands in on disk.
TEST(OrvaleTeachingLoss, AStandInTemplateNeverReachesTheDiskOfATaughtCamera)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    QString why = bench.start(false);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(QFile::exists(bench.appDir() + "/taught.json"));
    const QString master = bench.appDir() + "/cammer12/template00.bmp";

    Holder holder;
    why = bench.restart([&] {
        ASSERT_TRUE(QFile::remove(master));
        ASSERT_TRUE(holder.hold(bench.paramDb(), "")) << "the lock is not held";
    });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(bench.waitLogged("PARAM.db is held by another writer beyond", 60000)) << bench.logTail();
    up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    EXPECT_FALSE(QFile::exists(master)) << "a stand-in was written while the regions were unknown";

    // PARAM.db free: read again (or, after the long wait at the start, the
    // program started again), and the loss is said.
    EXPECT_TRUE(holder.commit().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return bench.warning().contains("./cammer12/template00.bmp"); }, 60000))
        << bench.warning().toStdString() << "\n" << bench.logTail();
    EXPECT_FALSE(QFile::exists(master));

    // Started again with PARAM.db free: still lost, still said.
    why = bench.restart({});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    EXPECT_TRUE(bench.warning().contains("./cammer12/template00.bmp")) << bench.warning().toStdString();
    EXPECT_TRUE(bench.logged("template lost (detection 2: ./cammer12/template00.bmp is missing")) << bench.logTail();
    EXPECT_FALSE(QFile::exists(master));
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

// After an NG the operator adds the NG picture as a template: the step
// passes without looking again, the log files name the cycle whose picture
// was taken, and the same part passes at the next opening. Once the
// operator removes that template, the next opening holds the part again.
TEST(OrvaleTeachingLoss, AnNgPictureAddedAsATemplatePassesThePartUntilItIsRemoved)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    ASSERT_TRUE(bench.start(true).isEmpty());
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(bench.mouldStepOnly()) << bench.logTail();
    const auto words = [&] { return bench.outputWords().join(' ').toStdString(); };

    ASSERT_TRUE(bench.openTheMould("10100000")) << words() << "\n" << bench.logTail();
    ASSERT_TRUE(bench.act("addtemplate"));
    ASSERT_TRUE(bench.waitForLastWord("00000000")) << words() << "\n" << bench.logTail();
    EXPECT_TRUE(bench.waitLogged("[HUB] detection 2: the picture of its last detection (cycle ")) << bench.logTail();
    EXPECT_TRUE(bench.logged("judged NG) was added as a template")) << bench.logTail();
    const QString added = bench.appDir() + "/cammer12/template01.bmp";
    ASSERT_TRUE(QFile::exists(added)) << QDir(bench.appDir() + "/cammer12").entryList().join(' ').toStdString();

    // The same part passes now.
    EXPECT_TRUE(bench.openTheMould("00000000")) << words() << "\n" << bench.logTail();
    EXPECT_TRUE(testsupport::cycleWords(*bench.io, bench.opening, {"10000000", "00000000"}));

    // Removed: out of force at the next opening.
    const QJsonObject removed = bench.post(
        "/dide/action/removeobject",
        QJsonObject{{"infos", QJsonArray{QJsonObject{{"type", "template"}, {"detect_index", 1}, {"obj_name", "template01.bmp"}}}}});
    EXPECT_EQ(removed.value("code").toInt(-1), 0) << QJsonDocument(removed).toJson().toStdString();
    EXPECT_FALSE(QFile::exists(added));
    EXPECT_TRUE(bench.openTheMould("10100000")) << words() << "\n" << bench.logTail();
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

// A parameter change refused because another writer holds PARAM.db, one
// that would keep a single NG alarm image: getparams still gives the limit
// in force, and three NG moulds the operator lets pass each leave their
// alarm image, all three kept.
TEST(OrvaleTeachingLoss, ARefusedChangeKeepsEveryAlarmImage)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    ASSERT_TRUE(bench.start(true).isEmpty());
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(bench.mouldStepOnly()) << bench.logTail();
    const QJsonObject params = bench.params();
    ASSERT_EQ(params.value("h_ngres_count").toInt(), 20);

    Holder holder;
    ASSERT_TRUE(holder.hold(bench.paramDb(), "")) << "the lock is not held";
    QJsonObject one = params;
    one.insert("h_ngres_count", 1);
    const QJsonObject refused = bench.post("/dide/system/setparams", one);
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << QJsonDocument(refused).toJson().toStdString();
    EXPECT_TRUE(holder.commit().isEmpty());
    EXPECT_EQ(bench.params().value("h_ngres_count").toInt(), 20);

    const int before = bench.alarmImageFiles().size();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(bench.openTheMould("10100000")) << bench.outputWords().join(' ').toStdString() << "\n"
                                                    << bench.logTail();
        ASSERT_TRUE(bench.act("noactionmold"));
        ASSERT_TRUE(bench.waitForLastWord("00000000")) << bench.outputWords().join(' ').toStdString();
        // Filed before the next opening (the writer trims its folder before
        // it writes the new file).
        EXPECT_TRUE(spinUntil([&] { return bench.alarmImageFiles().size() >= std::min(before + i + 1, 20); }, 20000))
            << bench.alarmImageFiles().join(' ').toStdString() << "\n" << bench.logTail();
    }
    EXPECT_EQ(bench.alarmImageFiles().size(), before + 3) << bench.alarmImageFiles().join(' ').toStdString();
}

// How red the left edge of a region outline at `rect` is in a saved JPEG:
// the mean of red minus green over a stretch of it (positive: red, an NG
// region; negative: green, an OK one).
double outlineRedness(const QString& file, const cv::Rect& rect)
{
    const cv::Mat img = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    if (img.empty())
        return 0.0;
    double sum = 0.0;
    int n = 0;
    for (int row = rect.y + 60; row < rect.y + rect.height - 20; ++row) {
        for (int col = rect.x - 1; col <= rect.x + 1; ++col) {
            const cv::Vec3b p = img.at<cv::Vec3b>(row, col);
            sum += double(p[2]) - double(p[1]);
            ++n;
        }
    }
    return sum / n;
}

// A part left in the mould: the NG mask the application gets marks it. The
// part taken out, a detection run again passes and releases the machine;
// the alarm image filed then is the NG's: its flaw region outlined red with
// the NG's result, not green with the passing check's.
TEST(OrvaleTeachingLoss, TheAlarmImageAndMaskOfAnNgShowTheNg)
{
    Bench bench;
    SKIP_WITHOUT_NAMESPACES(bench);
    ASSERT_TRUE(bench.start(false).isEmpty());
    const QString up = bench.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << bench.logTail();
    ASSERT_TRUE(bench.mouldStepOnly()) << bench.logTail();
    const auto words = [&] { return bench.outputWords().join(' ').toStdString(); };

    ASSERT_TRUE(bench.setPart(true));
    ASSERT_TRUE(bench.openTheMould("10100000")) << words() << "\n" << bench.logTail();
    const cv::Mat mask = bench.resultMask();
    ASSERT_EQ(mask.size(), cv::Size(1920, 1080));
    const cv::Rect part(780 - 54, 540 - 36, 108, 72);  // the part the sensor shows
    EXPECT_GT(cv::countNonZero(mask(part)), 100) << "the part's pixels differed";

    const int before = bench.alarmImageFiles().size();
    ASSERT_TRUE(bench.setPart(false));
    ASSERT_TRUE(bench.act("redetect"));
    ASSERT_TRUE(bench.waitForLastWord("00000000")) << words() << "\n" << bench.logTail();
    ASSERT_TRUE(spinUntil([&] { return bench.alarmImageFiles().size() > before; }, 20000)) << bench.logTail();
    const QString image = bench.alarmImages() + "/" + bench.alarmImageFiles().last();
    const cv::Rect flaw(600, 300, 700, 450);  // the mould step's first flaw region
    EXPECT_GT(outlineRedness(image, flaw), 20.0) << "the flaw region of the NG drawn as it passed";
    EXPECT_EQ(bench.run->process().state(), QProcess::Running);
}

}  // namespace
