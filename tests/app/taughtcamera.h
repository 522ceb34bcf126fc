#pragma once
// A camera of one, the whole program in a network namespace of its own
// beside the IO-module simulator, set up as a plant sets one up but never
// taught: no PARAM.db (the program makes it from the factory set), no
// templates, no regions. It is taught the way a plant teaches it
// (tools/demoteach), or by hand through its HTTP API. Tests that use it
// need root (network namespaces) and skip otherwise
// (SKIP_WITHOUT_NAMESPACES).
#include "orvalerun.h"
#include "support/clientrun.h"
#include "support/devicefixture.h"
#include "support/httppostclient.h"
#include "support/outputwords.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/testlan/vethpair.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace taughtcamera {

using apptest::OrvaleRun;
using clientrun::runClient;
using clientrun::spinUntil;
using clientrun::pollUntil;
using clientrun::sqlite3;

inline const char* const kDeviceId = "HOLDCAM01";
// The IO module's words: bit 0 (the first character) is O1, the hold of
// the mould; O3 the alarm. Every rest level is low here.
inline const int kMouldOpen = 0b11;    // input 1 (the mould) and input 2 (the safety door, closed)
inline const int kMouldClosed = 0b10;  // the safety door stays closed: opening it releases a stop
// Wired for the backup input ("i_backup_input_sub" 1): the mould signal on input 4.
inline const int kMouldOpenOnInput4 = 0b1010;
inline const char* const kNgStop = "10100000";
// The product step's NG stop (product detection on): O2 holds the ejector too.
inline const char* const kProductNgStop = "11100000";
inline const char* const kReleased = "00000000";

inline QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The taught camera, its IO module and the namespaces they run in.
struct TaughtCamera {
    VethPair net;  // first: the test thread moves to the peer side
    testsupport::ScratchDir root;
    std::unique_ptr<OrvaleRun> run;
    std::unique_ptr<IoModuleSimulator> io;
    // The inputs while the mould is open, as the machine is wired.
    int mouldOpen = kMouldOpen;
    // The stop holds the product step's ejector (O2) as well as the mould (O1).
    bool productHold = false;
    // The program runs in a mount namespace of its own (inProgramMounts).
    bool ownMounts = false;
    // The cameras of its group (none: a camera of one); set before start().
    devicefixture::Group group;
    // More environment for the program (its test hooks); set before start().
    QList<QPair<QString, QString>> extraEnv;
    // post() asks from this process (testsupport::HttpPostClient) instead
    // of running curl: for a test that asks many times a step. Tests of the
    // program's answers to a real client keep curl.
    bool inProcessClient = false;
    mutable testsupport::ProgramApiClient apiClient;  // post()'s, with inProcessClient
    // The starts and the settle after a start are awaited only through what
    // the operator application reads (the records route, the run state),
    // never through the program's log or record files: for a test that
    // takes nothing from the camera but what the application is told. Set
    // before start().
    bool watchAsApplication = false;

    QString appDir() const { return root.path() + "/app"; }
    QString partFile() const { return root.path() + "/part-in-cavity"; }
    // While it exists the simulated sensor delivers no frame.
    QString stallFile() const { return root.path() + "/sensor-stalled"; }
    // While it exists the simulated sensor shows what it says (covered,
    // corner, dark) instead of its scene.
    QString coverFile() const { return root.path() + "/sensor-cover"; }
    QString paramDb() const { return appDir() + "/PARAM.db"; }
    QString api() const { return "http://" + net.address(1) + ":10414"; }
    QByteArray log() const { return run->infoLogText(); }
    std::string tail() const { return QString::fromUtf8(log().right(6000)).toStdString(); }

    // A JSON request to the program's HTTP API; its answer, {} without one.
    QJsonObject post(const QString& route, const QJsonObject& body = {}) const
    {
        if (inProcessClient)
            return apiClient.postJson(api() + route, body, 30000);
        const auto out = runClient("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d",
                                            compact(body), api() + route});
        return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
    }
    QJsonObject runState() const { return post("/dide/system/get_runstate").value("result").toObject(); }
    QJsonObject params() const { return post("/dide/system/getparams").value("result").toObject(); }

    // How many records hold `text` (RECORD.db and the day files), read
    // while the IO module goes on serving.
    int recorded(const QString& text) const
    {
        return testsupport::recordsHolding(root.path(), text, clientrun::sqlite3);
    }
    int started() const { return recorded(QStringLiteral("初始化成功!")); }
    // How many of today's "system" records the application reads through
    // the records route hold `text` (those that wait to be stored too); 0
    // while the program does not answer.
    int applicationRecords(const QString& text) const
    {
        const QJsonObject a = post("/dide/context/record",
                                   QJsonObject{{"date", QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))},
                                               {"start", 0},
                                               {"finish", 100000},
                                               {"type", "system"}});
        const QJsonObject result = a.value("result").toObject();
        int n = 0;
        for (const char* key : {"records", "waiting"})
            for (const QJsonValue& row : result.value(QLatin1String(key)).toArray())
                n += row.toArray().at(2).toString().contains(text) ? 1 : 0;
        return n;
    }
    // The "system" record of a sample of unit `unit` taken as its template.
    static QString sampledRecord(int unit)
    {
        return QStringLiteral("已取样为模板，未检测（检测单元%1）").arg(unit);
    }
    // The starts the program recorded (the links up: "初始化成功!"), read as
    // watchAsApplication says.
    int starts() const
    {
        return watchAsApplication ? applicationRecords(QStringLiteral("初始化成功!")) : started();
    }

    // The verdicts in the log files: the main camera's row of each cycle's
    // report, "ok" or "ng" (or "sampled", "not inspected": no verdict).
    int verdicts(const char* result) const
    {
        return int(log().count("] * " + QByteArray("main").leftJustified(15, ' ') + " " +
                               QByteArray(result).leftJustified(15, ' ')));
    }
    // The restarts the program asked for (in simulation only said).
    int reboots() const { return int(run->logText().count("not run: reboot")); }
    int triggers() const { return int(log().count("[IO_INPUT] trigger to the flow")); }

    QStringList outputWords() const { return testsupport::sentWords(*io); }
    bool waitForLastWord(const QString& word) const { return testsupport::waitForLastWord(*io, word); }
    // The words the module was sent have settled (testsupport::wordsSettled)
    // with the IO link up. On a loaded machine the module's heartbeats can
    // be late enough for the camera to count the link lost: the words of
    // its cut and of its return are then not yet all sent, and the return's
    // (sent from the main thread after its record) would be read as the
    // next event's. So the return is awaited, then two heartbeats answered
    // after it, then the words settled.
    bool waitForSettledWords() const
    {
        if (!pollUntil([&] { return linkUp(); }, 60000))
            return false;
        if (recorded(QStringLiteral("IO连接出现中断")) > 0) {
            const auto answered = [&] { return io->receivedStartingWith("<C;3;").size(); };
            const int seen = answered();
            if (!spinUntil([&] { return answered() >= seen + 2; }, 30000))
                return false;
        }
        return testsupport::waitForSettledWords(*io);
    }
    // Whether the camera counts its IO link up: each loss it recorded was
    // followed by a return (a start is recorded as one too).
    bool linkUp() const { return started() > recorded(QStringLiteral("IO连接出现中断")); }
    // Whether the module's own hold output is active (and the product
    // step's, while that step's stop holds).
    bool moduleHolds() const
    {
        const int hold = productHold ? 0b11 : 0b1;
        return (io->outputs() & hold) == hold;
    }
    // The words sent that rest the hold output (or the product step's).
    QStringList holdAtRest() const
    {
        QStringList atRest = testsupport::holdAtRest(outputWords());
        if (productHold) {
            for (const QString& w : outputWords())
                if (w.mid(1, 1) != QLatin1String("1") && !atRest.contains(w))
                    atRest << w;
        }
        return atRest;
    }

    // The sensor stops delivering frames, or delivers them again.
    bool setSensorStalled(bool stalled) const
    {
        if (!stalled)
            return !QFile::exists(stallFile()) || QFile::remove(stallFile());
        QFile f(stallFile());
        return f.open(QIODevice::WriteOnly);
    }

    bool setPart(bool in) const
    {
        if (!in)
            return !QFile::exists(partFile()) || QFile::remove(partFile());
        QFile f(partFile());
        return f.open(QIODevice::WriteOnly);
    }

    // The sensor shows `kind` ("covered", "corner", "dark", or any other
    // word) instead of its scene; nullptr: its scene again. The file is
    // replaced whole, so the sensor never reads half of it.
    bool setCover(const char* kind) const
    {
        if (!kind)
            return !QFile::exists(coverFile()) || QFile::remove(coverFile());
        const QString written = coverFile() + ".new";
        QFile f(written);
        if (!f.open(QIODevice::WriteOnly) || f.write(kind) != qint64(qstrlen(kind)))
            return false;
        f.close();
        return ::rename(QFile::encodeName(written).constData(), QFile::encodeName(coverFile()).constData()) == 0;
    }

    // The working directory of a camera set up but never taught, its IO
    // module, and the program; empty on success, else why not.
    QString start()
    {
        const devicefixture::Device device{kDeviceId, net.address(1), net.address(2)};
        if (!devicefixture::writeWorkingDir(appDir(), device, ORVALE_FACTORY_SQL_DIR, group))
            return "the working directory could not be written";
        // Untaught: the program makes PARAM.db from the factory set, and
        // there are no templates.
        QFile::remove(paramDb());
        for (const char* dir : {"cammer11", "cammer12"})
            QDir(appDir() + "/" + dir).removeRecursively();
        QDir().mkpath(root.path() + "/tmp");

        IoModuleSimulator::Config config;
        config.address = QHostAddress(net.address(2));
        config.camera = QHostAddress(net.address(1));
        config.moduleId = devicefixture::kIoModuleId;
        io = std::make_unique<IoModuleSimulator>(config);
        if (!io->start())
            return "IO module: " + io->errorString();
        io->setInputs(kMouldClosed);

        run = std::make_unique<OrvaleRun>(root);
        run->setRtspPort(0);
        run->setEnv("ORVALE_HTTP_PORT", "");
        run->setEnv("ORVALE_DEVICE_ID", kDeviceId);
        run->setEnv("ORVALE_SENSOR_PART", partFile());
        run->setEnv("ORVALE_SENSOR_STALL", stallFile());
        run->setEnv("ORVALE_SENSOR_COVER", coverFile());
        run->setEnv("TMPDIR", root.path() + "/tmp");
        for (const auto& e : qAsConst(extraEnv))
            run->setEnv(e.first, e.second);
        return launch(0);
    }

    // Starts the program and waits until its links are up once more than
    // `startsBefore` times and it sees fresh frames.
    QString launch(int startsBefore)
    {
        const QStringList command = ownMounts
                                        ? net.deviceCommand("unshare", {"-m", "--propagation", "private", ORVALE_BIN})
                                        : net.deviceCommand(ORVALE_BIN);
        run->start(command.first(), command.mid(1));
        if (run->process().state() == QProcess::NotRunning)
            return "the program did not start";
        if (!pollUntil([&] { return starts() > startsBefore; }, 90000))
            return "no new \"初始化成功!\" in the records";
        if (!pollUntil([&] { return runState().value("fps").toInt() >= 1; }, 60000))
            return "no frame rate in the run state: " + compact(runState());
        return QString();
    }

    // Ends the program with `signal` and starts it again.
    QString restart(int signal, const std::function<QString()>& whileDown = {})
    {
        const int before = starts();
        ::kill(pid_t(run->process().processId()), signal);
        if (!run->process().waitForFinished(30000))
            return "the program did not end";
        if (whileDown) {
            const QString why = whileDown();
            if (!why.isEmpty())
                return why;
        }
        return launch(before);
    }

    // The teaching of tools/demoteach.
    QString teach()
    {
        const auto out = runClient(ORVALE_BUILD_DIR "/tools/demoteach",
                                   {"--camera", api(), "--id", kDeviceId, "--wait-s", "60"}, 120000);
        if (!out || !out->contains("taught"))
            return "demoteach: " + QString::fromUtf8(out.value_or("did not finish"));
        return QString();
    }

    // Stores the standard layout, as get_userflow 0 gives it, as the user
    // flow (in `layout` when given); empty on success, else why not.
    // userFlowInForce() are the parameters that then put it in force.
    QString storeStandardAsUserFlow(QJsonObject* layout = nullptr) const
    {
        const QJsonObject flow =
            post("/dide/system/get_userflow", QJsonObject{{"mode_type", 0}}).value("result").toObject();
        if (layout)
            *layout = flow;
        const QJsonObject stored = post("/dide/system/set_userflow", QJsonObject{{"userflow", flow}});
        return stored.value("code").toInt(-1) == 0 ? QString() : "set_userflow: " + compact(stored);
    }
    static QJsonObject userFlowInForce() { return {{"i_program_logic", -1}, {"i_program_logic_custom", 0}}; }

    // Changes process parameters through the application's route; empty
    // when taken.
    QString setParams(const QJsonObject& changes)
    {
        QJsonObject p = params();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            p.insert(it.key(), it.value());
        const QJsonObject answer = post("/dide/system/setparams", p);
        return answer.value("code").toInt(-1) == 0 ? QString() : "setparams: " + compact(answer);
    }

    // Waits until the start has settled the outputs (its line "the program
    // started") and the flow waits for the next mould with nothing held
    // (state 0): the work a start or a teaching set going has ended, so a
    // state read now is one to compare with. Empty on success.
    // With watchAsApplication, the start's record ("初始化成功!") stands for
    // the settle: the program queues the settle on its main thread before
    // it records the start, and answers the run state asked after on that
    // thread, so that state comes after the settle.
    QString awaitSettled() const
    {
        if (watchAsApplication) {
            if (!pollUntil([&] { return starts() > 0; }, 60000))
                return "the start did not settle the outputs (no \"初始化成功!\" in the records)";
        } else if (!pollUntil([&] { return log().contains("the program started"); }, 60000)) {
            return "the start did not settle the outputs (no \"the program started\" in the log files)";
        }
        QJsonObject state;
        if (!pollUntil(
                [&] {
                    state = runState();
                    return state.value("state").toInt(-1) == 0 && !state.value("sys_stop").toBool(true);
                },
                60000))
            return "the flow did not come to wait for the next mould: " + compact(state);
        return QString();
    }

    // Runs the shell `script` in the program's own mount namespace
    // (ownMounts), where a mount is the program's alone; empty when it
    // succeeded, else what it said.
    QString inProgramMounts(const QString& script) const
    {
        QProcess p;
        p.start("nsenter", {"-t", QString::number(run->process().processId()), "-m", "--", "sh", "-c", script});
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return "nsenter " + script + ": " + QString::fromUtf8(p.readAllStandardError());
        return QString();
    }
    // A folder of the working directory read-only for the program (a
    // read-only bind mount in its mount namespace, which root cannot write
    // either), or writable again.
    QString makeReadOnly(const QString& folder) const
    {
        const QString dir = appDir() + "/" + folder;
        return inProgramMounts(QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1'").arg(dir));
    }
    QString makeWritable(const QString& folder) const
    {
        return inProgramMounts(QStringLiteral("umount '%1'").arg(appDir() + "/" + folder));
    }

    // The step of the stop that holds the machine, for redetect.
    int stoppedStep() const { return qMax(0, runState().value("cur_detect").toInt()); }
};

#define SKIP_WITHOUT_NAMESPACES(camera)                                                      \
    if (!(camera).net.ok())                                                                  \
    GTEST_SKIP() << "no network namespaces here: " << (camera).net.error().toStdString()

// Starts and teaches the camera; the mould closed, nothing sent remembered.
inline void startTaught(TaughtCamera& c)
{
    QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    why = c.teach();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
}

// A part left in the mould, the mould opens: the camera finds it and holds
// the machine as an NG stop. The words read are those sent after the
// earlier ones settled.
inline void ngStop(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(true));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    const char* const word = c.productHold ? kProductNgStop : kNgStop;
    ASSERT_TRUE(c.waitForLastWord(word)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 3; }, 20000))
        << compact(c.runState()).toStdString();
}

// The mould opens on an empty mould and the camera passes it. The words
// read are those sent after the earlier ones settled.
inline void okAndOpen(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(false));
    const int ok = c.verdicts("ok");
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 20000)) << c.tail();
}

// The mould opens on an empty mould, the camera passes it, the mould closes.
inline void okThenClosed(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(okAndOpen(c));
    c.io->setInputs(kMouldClosed);
}

// The IO module falls silent until the camera says the link is lost (in
// the log files after `logBefore`), then speaks again until the camera has
// started its link anew; `duringTheCut` runs while it is lost.
inline void linkLostAndBack(TaughtCamera& c, int logBefore, const std::function<void()>& duringTheCut = {})
{
    const int before = c.started();
    c.io->setHeartbeatEnabled(false);
    const bool lost = pollUntil(
        [&] { return c.log().mid(logBefore).contains("IO连接出现中断 - the machine is held"); }, 30000);
    if (lost && duringTheCut)
        duringTheCut();
    c.io->setHeartbeatEnabled(true);
    ASSERT_TRUE(lost) << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.started() > before; }, 60000)) << "the link did not come back\n" << c.tail();
}

// Product detection on, the product step taught as the mould step was: a
// template from the live picture of the empty mould and, when
// `seesThePart`, the mould step's regions on it, so that it finds a part
// left in (else it has no region and passes every part). A stop of the
// product step holds its ejector (O2) too.
// The mould closes and opens again, the part in it or not; the verdict of
// that opening: "ok" (released) or "ng" (held by an NG stop).
inline std::string verdictOfOpening(TaughtCamera& c, bool partIn)
{
    if (!c.setPart(partIn))
        return "the part could not be placed";
    const int ok = c.verdicts("ok");
    const int ng = c.verdicts("ng");
    c.io->setInputs(kMouldClosed);
    if (!c.waitForSettledWords())
        return "the words did not settle";
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    if (!spinUntil([&] { return c.verdicts("ok") > ok || c.verdicts("ng") > ng; }, 30000))
        return "no verdict";
    if (c.verdicts("ng") > ng)
        return c.waitForLastWord(kNgStop) ? "ng" : "ng, the machine not held";
    return c.waitForLastWord(kReleased) ? "ok" : "ok, the machine not released";
}

inline void teachProductStep(TaughtCamera& c, bool seesThePart)
{
    QString why = c.setParams(QJsonObject{{"s_action_productdetect", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject resample = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
    ASSERT_EQ(resample.value("code").toInt(-1), 0) << compact(resample).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString();
    // A sample of each step, the product step first.
    for (const int step : {0, 1}) {
        const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", step}});
        ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
        ASSERT_TRUE(pollUntil(
            [&] {
                const QJsonObject s = c.runState();
                return step == 0 ? s.value("state").toInt() == 4 && s.value("cur_detect").toInt() == 1
                                 : s.value("state").toInt() == 6;
            },
            30000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
    }
    QJsonArray rois = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    if (seesThePart) {
        const QJsonArray mould = rois;
        for (const QJsonValue& v : mould) {
            QJsonObject r = v.toObject();
            if (r.value("detect_index").toInt() != 1)
                continue;
            r.insert("detect_index", 0);
            rois.append(r);
        }
    }
    const QJsonObject regions = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
    ASSERT_EQ(regions.value("code").toInt(-1), 0) << compact(regions).toStdString();
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    // Sampling ends once the regions are finished: detection runs again.
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 0; }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    c.productHold = seesThePart;
}

// The camera's regions with the left station's (detection 2) copied onto
// the right station (detection 4), as a turntable is taught.
inline QJsonArray withRightStationRegions(TaughtCamera& c)
{
    QJsonArray rois = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    const QJsonArray left = rois;
    for (const QJsonValue& v : left) {
        QJsonObject r = v.toObject();
        if (r.value("detect_index").toInt() != 1)
            continue;
        r.insert("detect_index", 3);
        rois.append(r);
    }
    return rois;
}

// With a sample waiting on the turntable, one manual catch per station:
// each station's unit (1, then 3) takes the live picture as its template.
inline void sampleEachStation(TaughtCamera& c)
{
    for (const int station : {0, 1}) {
        // Its record, as the application reads it.
        const QString sampled = TaughtCamera::sampledRecord(1 + 2 * station);
        const int before = c.applicationRecords(sampled);
        const QJsonObject caught =
            c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}, {"fix_mold_index", station}});
        ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
        ASSERT_TRUE(pollUntil([&] { return c.applicationRecords(sampled) > before; }, 30000))
            << sampled.toStdString() << "\n" << c.tail();
    }
}

// The turntable ("i_program_logic" 2, both stations unless `params` says
// otherwise, with `params` besides), its right station (unit 3, detection
// 4) taught as the teaching taught the left one: a template of each
// station from the live picture of its empty mould (a resample keeping the
// old templates, one manual catch per station) and the left station's
// regions copied onto the right one. Without it the right station has no
// region, inspects nothing, and holds the machine at each opening as a
// named stop.
inline void teachTurntable(TaughtCamera& c, QJsonObject params = {})
{
    params.insert("i_program_logic", 2);
    if (!params.contains("i_program_turntable_type"))
        params.insert("i_program_turntable_type", 0);
    QString why = c.setParams(params);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject resample = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
    ASSERT_EQ(resample.value("code").toInt(-1), 0) << compact(resample).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString();
    ASSERT_NO_FATAL_FAILURE(sampleEachStation(c));
    const QJsonObject regions = c.post("/dide/roi/setallparams", QJsonObject{{"rois", withRightStationRegions(c)}});
    ASSERT_EQ(regions.value("code").toInt(-1), 0) << compact(regions).toStdString();
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 0; }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_FALSE(c.runState().value("warn_msg").toString().contains(QString::fromUtf8("没有斑点或缺陷区域")))
        << compact(c.runState()).toStdString();
}

// Another writer's transaction on a database file (sqlite3, its own
// process), held until released: the program can neither read nor write
// the file meanwhile.
class DatabaseHolder {
public:
    ~DatabaseHolder() { release(); }

    // Empty once the writer says it holds the lock (it has inserted the row
    // `values` into `table`) and another reader is refused, else why not. It
    // waits for a reader that holds the file a moment (the program, or the
    // check itself) and stops at the first error.
    QString hold(const QString& db, const QString& table, const QString& values)
    {
        m_proc.start("sqlite3", {db});
        if (!m_proc.waitForStarted(30000))
            return "sqlite3 did not start";
        m_proc.write(QStringLiteral(".bail on\n.timeout 30000\nBEGIN EXCLUSIVE;\n"
                                    "insert into %1 values (%2);\n"
                                    "select 'the lock is held';\n")
                         .arg(table, values)
                         .toUtf8());
        QByteArray said;
        if (!clientrun::spinUntil(
                [&] {
                    said += m_proc.readAllStandardOutput();
                    return said.contains("the lock is held");
                },
                60000))
            return "the lock is not held: " + QString::fromUtf8(m_proc.readAllStandardError());
        const bool refused = clientrun::runClient("sqlite3", {db, QStringLiteral("select count(*) from %1;").arg(table)})
                                 .value_or("x")
                                 .trimmed()
                                 .isEmpty();
        return refused ? QString() : QStringLiteral("another reader is not refused");
    }

    // The writer ends without committing.
    void release()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(60000))
            m_proc.kill();
    }

private:
    QProcess m_proc;
};

}  // namespace taughtcamera
