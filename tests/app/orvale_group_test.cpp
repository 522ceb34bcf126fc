// Three real cameras guarding one mould: a main camera and two sub cameras,
// each the whole program with its monitor daemon on a host of its own of
// the private test LAN, the IO module simulator on the LAN's bridge
// (tests/support/orvalegroup.h). An input-0 edge makes the main camera ask
// both subs; the machine may close only when every camera looked at a
// fresh frame and passed. A sub that sees a defect, or that is gone, holds
// the machine, with the reason in the main camera's files. A stall of the
// host in the middle of a cycle never lets that cycle pass unseen, and the
// group runs again once the operator has released what it holds. An
// addtemplate naming a sub camera that cannot store its picture (it shows
// no scene, or its sample stored nothing) is refused naming that camera,
// and is never offered.
//
// Needs root (network namespaces); skips otherwise.
#include "support/orvalegroup.h"
#include "templatefiles.h"
#include "support/outputwords.h"
#include "support/casenames.h"
#include "tools/subcamsim/subcamerasimulator.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using orvalegroup::Camera;
using orvalegroup::OrvaleGroup;
using orvalegroup::spinUntil;
using testsupport::holdAtRest;

// How many rows of the work-event reports in the camera's log files say
// that `camera` ("main", "sub_0", "sub_1") answered `result` ("ok", "ng").
int reportRows(const Camera& c, const QString& camera, const QString& result)
{
    const QByteArray row =
        ("] * " + camera.leftJustified(15, QLatin1Char(' ')) + " " + result.leftJustified(15, QLatin1Char(' ')))
            .toUtf8();
    return int(c.logText().count(row));
}

// The report rows of every camera of the group that answered `result`.
QList<int> groupRows(const Camera& c, const QString& result)
{
    return {reportRows(c, "main", result), reportRows(c, "sub_0", result), reportRows(c, "sub_1", result)};
}

// Waits (the log is written in batches) until every count of `rows` has
// grown by `by` over `before`.
bool rowsGrow(const Camera& c, const QString& result, const QList<int>& before, int by)
{
    return spinUntil(
        [&] {
            const QList<int> now = groupRows(c, result);
            for (int i = 0; i < now.size(); ++i)
                if (now[i] - before[i] < by)
                    return false;
            return true;
        },
        60000);
}

#define GROUP_OR_SKIP(group)   \
    if (!(group).ok())         \
    GTEST_SKIP() << "no camera group here: " << (group).why().toStdString()

std::string tail(const Camera& c)
{
    return c.id.toStdString() + "'s log:\n" + QString::fromUtf8(c.logText().right(6000)).toStdString();
}

// Starts the group and brings it up.
void bringUp(OrvaleGroup& group)
{
    const QString why = group.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString up = group.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << tail(group.main());
}

// Waits until the main camera has taken `inputs` and no cycle of its is
// under way or holds the machine (run state 0 or 2, "sys_stop" false): the
// state the next step of a test starts from. Empty on success.
QString awaitIdleWith(OrvaleGroup& group, int inputs)
{
    const QString taken = group.setInputsTaken(inputs);
    if (!taken.isEmpty())
        return taken;
    QJsonObject state;
    if (!spinUntil(
            [&] {
                state = group.main().runState();
                const int s = state.value("state").toInt(-1);
                return (s == 0 || s == 2) && !state.value("sys_stop").toBool(true);
            },
            30000))
        return "the main camera is not idle: " + QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    return QString();
}

// Opens the mould (input 0 rises with the door closed) from the state the
// main camera has been seen to take (the mould and the door closed).
testsupport::Opening openFromClosed(OrvaleGroup& group)
{
    return testsupport::openFromTakenInputs(*group.io, [&] { return group.main().runState(); }, 0b10, 0b11);
}

// Opens the mould from the closed mould and waits for the module to be sent
// `last`; the opening, from which on the words are the cycle's own, and who
// sent them.
testsupport::Opening openTheMould(OrvaleGroup& group, const QString& last, QSet<QString>* senders)
{
    const testsupport::Opening o = openFromClosed(group);
    group.waitForLastWord(last);
    group.outputWords(senders);
    return o;
}

// The liveness record a camera's daemon answers with, when it answers 0.
QJsonObject livenessRecord(const Camera& c)
{
    const QJsonObject s = c.daemonState();
    return s.value("code").toInt(-99) == 0 ? s.value("result").toObject() : QJsonObject();
}

// Waits for a liveness record of the main camera written after `since` (in
// seconds) that says every sub is connected.
bool subsConnectedSince(const Camera& main, qint64 since)
{
    return spinUntil(
        [&] {
            const QJsonObject live = livenessRecord(main);
            return qint64(live.value("ms_1000").toDouble()) > since && live.value("cams_cnted").toInt(-1) == 1;
        },
        45000);
}

// The UDP ports bound in the camera's network namespace.
QSet<int> udpPorts(const Camera& c)
{
    QSet<int> ports;
    QFile f(QStringLiteral("/proc/%1/net/udp").arg(c.orvalePid()));
    if (!f.open(QIODevice::ReadOnly))
        return ports;
    for (const QByteArray& line : f.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1)
            ports.insert(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toInt(nullptr, 16));
    }
    return ports;
}

// The camera network is a trusted LAN: a host at another address that
// sends a sub camera a link frame in the main camera's name is answered,
// and the sub's log files name that host's address, once; the main
// camera's own frames are not named so.
TEST(OrvaleGroup, ASubNamesTheAddressOfAForeignPeerThatSendsInTheMainsName)
{
    OrvaleGroup group(1);
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();
    Camera& sub = group.camera(1);
    // The main camera's frames reach the sub: a cycle of the group.
    const QList<int> okBefore = groupRows(main, "ok");
    group.io->clearReceived();
    group.io->setInputs(0b11);
    ASSERT_TRUE(group.waitForLastWord("00000000")) << tail(main);
    group.io->setInputs(0b10);
    ASSERT_TRUE(spinUntil([&] { return reportRows(main, "sub_0", "ok") > okBefore[1]; }, 30000)) << tail(main);
    EXPECT_FALSE(sub.logText().contains("taken from " + main.address().toUtf8())) << tail(sub);

    // A peer at the test's own address (the LAN's bridge) claims the main
    // camera's id.
    SimPeerClient peer;
    ASSERT_TRUE(peer.open(sub.address()));
    const QByteArray named = "taken from " + PrivateLan::bridgeAddress().toUtf8() +
                             ", not from the configured main camera's address " + main.address().toUtf8();
    const QStringList uuids{"f1", "f2"};
    for (int i = 0; i < uuids.size(); ++i) {
        ASSERT_GT(peer.send(SubCameraSimulator::frame("/dide/subcamera/checkid", uuids[i], main.id)), 0);
        ASSERT_TRUE(SubCameraSimulator::waitFor([&] { return peer.received().size() == i + 1; }, 60000)) << tail(sub);
    }
    EXPECT_TRUE(peer.received().first().contains("checkid_back")) << peer.received().join('\n').toStdString();
    EXPECT_TRUE(spinUntil([&] { return sub.logText().contains(named); }, 20000)) << tail(sub);
    EXPECT_EQ(sub.logText().count(named), 1) << tail(sub);
    EXPECT_FALSE(sub.logText().contains("taken from " + main.address().toUtf8())) << tail(sub);
}

TEST(OrvaleGroup, EveryCameraLooksAndALostSubHoldsTheMachine)
{
    OrvaleGroup group(2);
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();

    // One edge: the main camera's event holds every camera's unit, and the
    // module gets exactly what a lone camera sends it, from the main only.
    const QList<int> okBefore = groupRows(main, "ok");
    QSet<QString> senders;
    const testsupport::Opening opening = openTheMould(group, "00000000", &senders);
    EXPECT_TRUE(testsupport::cycleWords(*group.io, opening, {"11000000", "10000000", "00000000"})) << tail(main);
    EXPECT_EQ(senders, QSet<QString>{main.address()});
    group.io->setInputs(0b10);
    // The product and the mould unit, each with all three cameras' units.
    EXPECT_TRUE(rowsGrow(main, "ok", okBefore, 2)) << tail(main);

    // Every daemon answers its own camera's record; the main camera's says
    // every sub is connected. Nothing listens on 3956 or 10400.
    for (int i = 0; i < group.size(); ++i) {
        Camera& c = group.camera(i);
        EXPECT_TRUE(spinUntil([&] { return livenessRecord(c).value("main_alive").toInt() == 1; }, 60000))
            << c.id.toStdString() << ": " << QJsonDocument(c.daemonState()).toJson().toStdString();
        const QSet<int> ports = udpPorts(c);
        EXPECT_FALSE(ports.isEmpty()) << c.id.toStdString();
        EXPECT_FALSE(ports.contains(3956)) << c.id.toStdString();
        EXPECT_FALSE(ports.contains(10400)) << c.id.toStdString();
    }
    EXPECT_EQ(livenessRecord(main).value("cams_cnted").toInt(-1), 1);
    EXPECT_EQ(main.recorded(QStringLiteral("多相机连接出现中断")), 0);

    // The camera search the main camera broadcasts when a sub is lost, and
    // the discovery answers of the daemons, both heard on the bridge.
    QUdpSocket search;
    ASSERT_TRUE(search.bind(QHostAddress::AnyIPv4, 10412, QUdpSocket::ShareAddress));
    QUdpSocket discovery;
    ASSERT_TRUE(discovery.bind(QHostAddress(PrivateLan::bridgeAddress()), 10410));
    auto heard = [](QUdpSocket& s, QList<QNetworkDatagram>* into) {
        while (s.hasPendingDatagrams())
            into->append(s.receiveDatagram());
    };

    // Sub 1 dies at once.
    const qint64 subPid = group.camera(1).orvalePid();
    ASSERT_GT(subPid, 0);
    group.killProgram(1);
    EXPECT_TRUE(spinUntil(
        [&] {
            const QJsonObject s = main.runState();
            return s.value("state").toInt() == -1 && s.value("state_describe").toString() == "单元组异常-丢失子相机";
        },
        20000))
        << QJsonDocument(main.runState()).toJson().toStdString();
    QList<QNetworkDatagram> searches;
    EXPECT_TRUE(spinUntil(
        [&] {
            heard(search, &searches);
            for (const QNetworkDatagram& d : searches)
                if (d.data() == "<A;21;Camera>" && d.senderAddress().toIPv4Address() ==
                                                       QHostAddress(main.address()).toIPv4Address())
                    return true;
            return false;
        },
        20000));
    EXPECT_TRUE(spinUntil([&] { return main.recorded(QStringLiteral("多相机连接出现中断")) == 1; }, 20000));

    // An edge while it is gone: no OK, the machine stays held, and the
    // main camera's log says why.
    group.io->clearReceived();
    group.io->setInputs(0b11);
    spinUntil([] { return false; }, 8000);
    const QStringList whileLost = group.outputWords();
    EXPECT_FALSE(whileLost.contains("10000000")) << whileLost.join(' ').toStdString();
    for (const QString& w : whileLost)
        EXPECT_EQ(w, "10100000") << whileLost.join(' ').toStdString();
    EXPECT_TRUE(spinUntil([&] { return main.logText().contains("多相机连接出现中断 - the machine is held"); }, 40000))
        << tail(main);
    group.io->setInputs(0b10);

    // Its daemon finds it crashed once the record is 40 s old, and still
    // answers discovery; the main camera's next record says a sub is lost.
    Camera& sub1 = group.camera(1);
    EXPECT_TRUE(spinUntil(
        [&] {
            const QJsonObject s = sub1.daemonState();
            return s.value("code").toInt() == -3 && s.value("msg").toString() == "相机程序崩溃";
        },
        60000))
        << QJsonDocument(sub1.daemonState()).toJson().toStdString();
    EXPECT_TRUE(spinUntil([&] { return livenessRecord(main).value("cams_cnted").toInt(-1) == 0; }, 45000))
        << QJsonDocument(main.daemonState()).toJson().toStdString();
    discovery.writeDatagram("<A;21;APP>", QHostAddress(sub1.address()), 10419);
    QList<QNetworkDatagram> answers;
    EXPECT_TRUE(spinUntil(
        [&] {
            heard(discovery, &answers);
            return !answers.isEmpty();
        },
        10000));
    if (!answers.isEmpty()) {
        EXPECT_TRUE(answers.first().data().startsWith("<CD;21;GSUB01;")) << answers.first().data().toStdString();
    }
    EXPECT_EQ(main.recorded(QStringLiteral("多相机连接出现中断")), 1) << "recorded once";
}

// Sub 1 dies and comes back: the group pairs again. The mould is closed and
// no stop holds, so the hold and alarm of the lost link rest (the next
// opening will be inspected), and that next edge holds every camera's unit
// again.
TEST(OrvaleGroup, ASubThatComesBackPairsAgainAndTheMachineRestsWithTheMouldClosed)
{
    OrvaleGroup group(2);
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();
    Camera& sub1 = group.camera(1);
    ASSERT_GT(sub1.orvalePid(), 0);
    // What the start set going has ended (on a loaded machine a sub's link
    // may have dropped and come back meanwhile): the main camera is idle,
    // its words have settled, and the records are counted from here.
    const QString up = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << tail(main);
    ASSERT_TRUE(testsupport::waitForSettledWords(*group.io)) << group.outputWords().join(' ').toStdString();
    const int lost = main.recorded(QStringLiteral("多相机连接出现中断"));
    group.killProgram(1);
    EXPECT_TRUE(spinUntil([&] { return main.recorded(QStringLiteral("多相机连接出现中断")) == lost + 1; }, 20000))
        << tail(main);
    ASSERT_TRUE(group.waitForLastWord("10100000", 20000)) << group.outputWords().join(' ').toStdString() << "\n"
                                                          << tail(main);

    // The links are down now: the next start the main camera records is
    // the one the sub's return brings.
    const int starts = main.recorded(QStringLiteral("初始化成功!"));
    const qint64 backAt = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(group.startProgram(1).isEmpty());
    EXPECT_TRUE(spinUntil([&] { return main.recorded(QStringLiteral("初始化成功!")) == starts + 1; }, 90000))
        << tail(main);
    EXPECT_TRUE(spinUntil(
        [&] {
            const QStringList words = group.outputWords();
            return !words.isEmpty() && words.last() == "00000000";
        },
        20000))
        << group.outputWords().join(' ').toStdString() << "\n" << tail(main);
    EXPECT_TRUE(main.logText().contains("the links came back with the mould closed and nothing held: outputs to rest"))
        << tail(main);
    ASSERT_TRUE(spinUntil([&] { return sub1.runState().value("fps").toInt() >= 1; }, 90000));
    const QString idle = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(idle.isEmpty()) << idle.toStdString() << "\n" << tail(main);
    const QList<int> okAgain = groupRows(main, "ok");
    const testsupport::Opening again = openTheMould(group, "00000000", nullptr);
    EXPECT_TRUE(testsupport::cycleWords(*group.io, again, {"11000000", "10000000", "00000000"})) << tail(main);
    group.io->setInputs(0b10);
    EXPECT_TRUE(rowsGrow(main, "ok", okAgain, 2)) << tail(main);
    // The main camera's next record says every sub is connected again.
    EXPECT_TRUE(subsConnectedSince(main, backAt)) << QJsonDocument(main.daemonState()).toJson().toStdString();
    EXPECT_TRUE(spinUntil([&] { return livenessRecord(sub1).value("main_alive").toInt() == 1; }, 45000))
        << QJsonDocument(sub1.daemonState()).toJson().toStdString();
}

TEST(OrvaleGroup, ADefectSeenBySubTwoStopsTheMachine)
{
    OrvaleGroup group(2, {2});
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();

    QSet<QString> senders;
    const testsupport::Opening opening = openTheMould(group, "11100000", &senders);
    EXPECT_TRUE(testsupport::cycleWords(*group.io, opening, {"11000000", "11100000"})) << tail(main);
    EXPECT_EQ(senders, QSet<QString>{main.address()});
    // The flow is stopped (run state 2) on the product unit's NG.
    const QJsonObject state = main.runState();
    EXPECT_TRUE(state.value("sys_stop").toBool()) << QJsonDocument(state).toJson().toStdString();
    EXPECT_EQ(state.value("state").toInt(), 3) << QJsonDocument(state).toJson().toStdString();
    EXPECT_EQ(releaseActionsOf(state), (QStringList{"/dide/action/noactionmold", "/dide/action/redetect",
                                                  "/dide/action/addtemplate"}));
    // The reason in the main camera's log files: sub 2's unit came back NG,
    // every other one OK.
    EXPECT_TRUE(spinUntil([&] { return reportRows(main, "sub_1", "ng") == 1; }, 60000)) << tail(main);
    EXPECT_EQ(groupRows(main, "ok"), (QList<int>{1, 1, 0})) << tail(main);
    EXPECT_EQ(groupRows(main, "ng"), (QList<int>{0, 0, 1})) << tail(main);

    // The operator ends the alarm (the door opens and closes): the NG
    // picture is filed where it was taken, on sub 2 only.
    group.io->setInputs(0b01);
    ASSERT_TRUE(group.waitForLastWord("11000000")) << group.outputWords().join(' ').toStdString();
    group.io->setInputs(0b11);
    Camera& sub2 = group.camera(2);
    EXPECT_TRUE(spinUntil([&] { return !sub2.alarmImages().isEmpty(); }, 30000)) << tail(sub2);
    spinUntil([] { return false; }, 2000);
    EXPECT_TRUE(main.alarmImages().isEmpty()) << main.alarmImages().join(' ').toStdString();
    EXPECT_TRUE(group.camera(1).alarmImages().isEmpty()) << group.camera(1).alarmImages().join(' ').toStdString();
    for (const QString& f : sub2.alarmImages())
        EXPECT_TRUE(f.contains("/NG/")) << f.toStdString();
}

// A JSON request to a camera's HTTP API; its answer, {} without one.
QJsonObject postTo(const Camera& c, const QString& route, const QJsonObject& body)
{
    const auto out = clientrun::runClient(
        "curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "--data",
                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                 "http://" + c.address() + ":10414" + route},
        40000);
    return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

// The main camera's flow set to the mould step alone (unit 1), with the
// parameters of `extra` too, and the main camera idle again with the mould
// and the door closed.
void setMouldStepAlone(OrvaleGroup& group, const QJsonObject& extra = {})
{
    Camera& main = group.main();
    QJsonObject params = postTo(main, "/dide/system/getparams", {}).value("result").toObject();
    ASSERT_FALSE(params.isEmpty());
    params.insert("s_action_productdetect", false);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        params.insert(it.key(), it.value());
    const QJsonObject set = postTo(main, "/dide/system/setparams", params);
    ASSERT_EQ(set.value("code").toInt(-1), 0) << QJsonDocument(set).toJson().toStdString();
    const QString idle = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(idle.isEmpty()) << idle.toStdString() << "\n" << tail(main);
}

// A sub camera "GSIM01" of the main camera "GMAIN01", played here, that
// answers each work event OK, 1.5 s late.
SubCameraSimulator::Config lateSub()
{
    SubCameraSimulator::Config config;
    config.ownId = QStringLiteral("GSIM01");
    config.mainId = QStringLiteral("GMAIN01");
    SubConnectionScript late;
    late.reply = SubConnectionScript::Reply::Ok;
    late.replyDelayMs = 1500;
    config.scripts = {late};
    return config;
}

// The main camera's mould stops while a sub camera (played here) answers
// each work event 1.5 s late. The machine ignores the hold: the mould
// closes, and opens again 500 ms after noactionmold naming both cameras,
// while the main thread waits in the release's work event for the sub: the
// flow reads that opening only after the release's verdict. The opening
// holds the machine from its edge and is inspected (NG: the main camera
// sees the defect) before anything rests O1. Beside it, its control: the
// mould opens again 300 ms before the release, and is kept for its step.
TEST(OrvaleGroup, AnOpeningWhileAReleaseWaitsForALateSubIsInspectedBeforeTheMachineRests)
{
    const SubCameraSimulator::Config config = lateSub();
    OrvaleGroup group(0, {0}, {config.ownId});
    GROUP_OR_SKIP(group);
    SubCameraSimulator sub(config);
    ASSERT_TRUE(sub.start()) << sub.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();

    // The mould step alone (unit 1).
    ASSERT_NO_FATAL_FAILURE(setMouldStepAlone(group));

    const QJsonObject release{{"detect_index", 1}, {"uuids", QJsonArray{main.id, config.ownId}}};
    for (const bool duringTheCycle : {false, true}) {
        SCOPED_TRACE(duringTheCycle ? "the mould opens during the release's cycle" : "control: it opens before");
        // The NG stop of the mould step.
        openFromClosed(group);
        ASSERT_TRUE(group.waitForLastWord("10100000", 60000)) << group.outputWords().join(' ').toStdString() << "\n"
                                                                << tail(main);
        ASSERT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 3; }, 30000)) << tail(main);
        const QString closed = group.setInputsTaken(0b10);
        ASSERT_TRUE(closed.isEmpty()) << closed.toStdString();
        const int ng = reportRows(main, "main", "ng");
        const int logFrom = main.logText().size();
        const auto since = [&] { return main.logText().mid(logFrom); };
        group.io->clearReceived();
        QJsonObject answer;
        if (!duringTheCycle) {
            group.io->setInputs(0b11);
            ASSERT_TRUE(spinUntil([&] { return since().contains("kept for unit 1 while the stop of unit 1"); }, 20000))
                << tail(main);
            spinUntil([] { return false; }, 300);
            answer = postTo(main, "/dide/action/noactionmold", release);
        } else {
            QProcess curl;
            curl.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "--data",
                                QString::fromUtf8(QJsonDocument(release).toJson(QJsonDocument::Compact)),
                                "http://" + main.address() + ":10414/dide/action/noactionmold"});
            ASSERT_TRUE(curl.waitForStarted(10000));
            spinUntil([] { return false; }, 500);
            group.io->setInputs(0b11);
            ASSERT_TRUE(spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 40000));
            answer = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
            EXPECT_TRUE(spinUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); },
                                  20000))
                << tail(main);
        }
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << QJsonDocument(answer).toJson().toStdString();
        // The opening is inspected: NG; the machine held throughout.
        EXPECT_TRUE(spinUntil([&] { return reportRows(main, "main", "ng") > ng; }, 60000))
            << "the opening was not inspected\n" << tail(main);
        EXPECT_TRUE(group.waitForLastWord("10100000", 30000)) << group.outputWords().join(' ').toStdString();
        EXPECT_TRUE(spinUntil([&] { return main.runState().value("sys_stop").toBool(); }, 30000)) << tail(main);
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList())
            << group.outputWords().join(' ').toStdString() << "\n" << tail(main);
        EXPECT_FALSE(since().contains("output 1 released by")) << tail(main);

        // The mould closed, the operator lets it go.
        ASSERT_TRUE(group.setInputsTaken(0b10).isEmpty());
        const QJsonObject freed = postTo(main, "/dide/action/noactionmold", release);
        ASSERT_EQ(freed.value("code").toInt(-1), 0) << QJsonDocument(freed).toJson().toStdString();
        ASSERT_TRUE(group.waitForLastWord("00000000", 30000)) << group.outputWords().join(' ').toStdString() << "\n"
                                                                << tail(main);
    }
}

// A resample asked while the main camera's cycle waits 1.5 s for a late
// sub camera (the main thread blocked in the work event). Its answer is
// true: taken, the flow arms it once the cycle has ended, and nothing is
// dropped; refused, it says a unit works or the step its pass started is
// still to run. (Answered on a worker, it was
// answered OK, then dropped by the flow as the cycle ended.)
TEST(OrvaleGroup, AResampleAskedWhileACycleWaitsForALateSubIsArmedOrRefusedNeverDropped)
{
    const SubCameraSimulator::Config config = lateSub();
    OrvaleGroup group(0, {}, {config.ownId});
    GROUP_OR_SKIP(group);
    SubCameraSimulator sub(config);
    ASSERT_TRUE(sub.start()) << sub.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();
    const QString idle = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(idle.isEmpty()) << idle.toStdString() << "\n" << tail(main);

    const int logFrom = main.logText().size();
    const auto since = [&] { return main.logText().mid(logFrom); };
    group.io->clearReceived();
    openFromClosed(group);
    // The opening's hold, sent at its edge: the cycle is under way.
    ASSERT_TRUE(group.waitForLastWord("11000000", 20000)) << group.outputWords().join(' ').toStdString();
    const QJsonObject during = postTo(main, "/dide/action/resample", {{"remove_template", false}});
    const int code = during.value("code").toInt(-1);
    ASSERT_TRUE(code == 0 || code == 1) << QJsonDocument(during).toJson().toStdString();
    // The cycle's verdict is in the log files, and with it what the flow
    // did with the passport.
    ASSERT_TRUE(spinUntil([&] { return since().contains("released by the OK verdict"); }, 30000)) << tail(main);
    if (code == 0) {
        EXPECT_TRUE(spinUntil([&] { return main.runState().value("state").toInt(-1) == 4; }, 20000))
            << "answered OK, but nothing was armed\n" << QJsonDocument(main.runState()).toJson().toStdString() << "\n"
            << tail(main);
    } else {
        // Refused while the cycle works, or once the product step's pass
        // has started the mould step behind it, whose cycle is still to
        // come: armed then, the resample would drop that cycle.
        const QString why = during.value("msg").toString();
        EXPECT_TRUE(why.contains("is working; ask again once its cycle has ended") ||
                    why.contains("a mould opening waits for its cycle; ask again once it has run"))
            << QJsonDocument(during).toJson().toStdString();
        const QString passed = awaitIdleWith(group, 0b11);
        EXPECT_TRUE(passed.isEmpty()) << passed.toStdString() << "\n" << tail(main);
    }
    EXPECT_FALSE(since().contains("dropped: unit")) << tail(main);
}

// Whether the run state tells the truth about output 1: a cycle runs
// ("state" 1), or output 1 is not held, or what holds it is named (a stop
// with its releases, or a sentence of "warn_msg").
bool saysWhatHoldsOutput1(const QJsonObject& state)
{
    if (state.value("state").toInt(-1) == 1 || state.value("io_latched").toArray().at(0).toInt(1) == 0)
        return true;
    const QString warning = state.value("warn_msg").toString();
    return (state.value("sys_stop").toBool(false) && !state.value("release_actions").toArray().isEmpty()) ||
           warning.contains("Output 1 is held by") || warning.contains(QString::fromUtf8("输出1被保持")) ||
           warning.contains(QString::fromUtf8("输出1由"));
}

// A cycle waits "s_moulding_delaytime" (1 s here) before its picture, the
// main thread free meanwhile. The mould step is stopped (the main camera
// sees the defect) and its mould opens again, kept for it; the operator's
// noactionmold runs a cycle (1.5 s: a late sub camera), whose pass offers
// the kept opening to the step at once, its own verdict just shown. Every
// run state asked from the release on says what holds output 1 or that a
// cycle runs: during the second cycle's wait it says "state" 1
// (detecting), never the release's "detected" (2) with that cycle's hold
// on output 1 and nothing named. The control: once the second cycle has
// stopped the machine again (NG), the run state names its stop.
TEST(OrvaleGroup, TheRunStateSaysDetectingWhileACycleBegunRightAfterAVerdictWaitsForItsPicture)
{
    const SubCameraSimulator::Config config = lateSub();
    OrvaleGroup group(0, {0}, {config.ownId});
    GROUP_OR_SKIP(group);
    SubCameraSimulator sub(config);
    ASSERT_TRUE(sub.start()) << sub.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();

    // The mould step alone (unit 1), its picture taken 1 s after the trigger.
    ASSERT_NO_FATAL_FAILURE(setMouldStepAlone(group, {{"s_moulding_delaytime", 1.0}}));

    // The NG stop of the mould step; the mould closes and opens again.
    openFromClosed(group);
    ASSERT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 3; }, 30000)) << tail(main);
    ASSERT_TRUE(group.setInputsTaken(0b10).isEmpty());
    const int logFrom = main.logText().size();
    const auto since = [&] { return main.logText().mid(logFrom); };
    group.io->setInputs(0b11);
    ASSERT_TRUE(spinUntil([&] { return since().contains("kept for unit 1 while the stop of unit 1"); }, 20000))
        << tail(main);

    const int ng = reportRows(main, "main", "ng");
    const QJsonObject release{{"detect_index", 1}, {"uuids", QJsonArray{main.id, config.ownId}}};
    const QJsonObject answer = postTo(main, "/dide/action/noactionmold", release);
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << QJsonDocument(answer).toJson().toStdString();
    // Asked again and again until the kept opening's verdict is in.
    int detecting = 0;
    QJsonObject untrue;
    spinUntil(
        [&] {
            const QJsonObject state = main.runState();
            if (state.value("state").toInt(-1) == 1)
                ++detecting;
            if (untrue.isEmpty() && !saysWhatHoldsOutput1(state))
                untrue = state;
            return reportRows(main, "main", "ng") > ng;
        },
        30000);
    EXPECT_TRUE(untrue.isEmpty()) << QJsonDocument(untrue).toJson().toStdString() << "\n" << tail(main);
    EXPECT_GT(detecting, 0) << "no run state was answered while the kept opening's cycle waited for its picture\n"
                            << tail(main);

    // The control: the kept opening inspected (NG), its stop named.
    ASSERT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 3; }, 30000)) << tail(main);
    const QJsonObject stopped = main.runState();
    EXPECT_EQ(stopped.value("io_latched").toArray().at(0).toInt(-1), 1) << QJsonDocument(stopped).toJson().toStdString();
    EXPECT_TRUE(saysWhatHoldsOutput1(stopped)) << QJsonDocument(stopped).toJson().toStdString();
    EXPECT_TRUE(group.waitForLastWord("10100000", 30000)) << group.outputWords().join(' ').toStdString();
}

// The users who asked for each record of `text` in the camera's RECORD.db.
QStringList recordUsers(const Camera& c, const QString& text)
{
    if (!QFile::exists(c.record()))
        return {};
    return testsupport::sqlite3(c.record(),
                                QStringLiteral("select recordpassword from RECORD where remarks like '%%1%' order by rowid;")
                                    .arg(text))
        .split('\n', Qt::SkipEmptyParts);
}

// Every record of the camera, "remarks|user" a line, for failure messages.
std::string allRecords(const Camera& c)
{
    return c.id.toStdString() + "'s records:\n"
           + testsupport::sqlite3(c.record(), "select remarks || '|' || recordpassword from RECORD order by rowid;")
                 .toStdString();
}

// An operator action posted to the camera's HTTP API as user "u7"; its code.
int actAsU7(const Camera& c, const QString& route, const QJsonObject& body)
{
    const auto out = clientrun::runClient(
        "curl", {"-s", "-m", "10", "-H", "Content-Type: application/json", "-H", "User-ID: u7", "--data",
                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                 "http://" + c.address() + ":10414" + route},
        20000);
    return out ? QJsonDocument::fromJson(*out).object().value("code").toInt(-99) : -99;
}

TEST(OrvaleGroup, TemplateActionsAreRecordedInTheAskingUsersNameOnEveryCamera)
{
    // Both cameras see the defect: the mould cycle stops on NG, and the
    // operator takes the picture as a template on both, then resamples.
    OrvaleGroup group(1, {0, 1});
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();
    Camera& sub = group.camera(1);
    openTheMould(group, "11100000", nullptr);
    ASSERT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 3; }, 30000))
        << QJsonDocument(main.runState()).toJson().toStdString();
    const int step = orvalegroup::getJson("http://" + main.address() + ":10414/dide/context/runresult_info")
                         .value("result").toObject().value("detectinfo").toObject().value("cur_detect").toInt(-1);
    ASSERT_GE(step, 0);

    // The flow drops a passport that comes while a unit still works, so an
    // action is asked again, every 3 s, until both cameras have recorded it;
    // every record of it names u7.
    const auto askUntilRecorded = [&](const QString& route, const QJsonObject& body, const QString& text) {
        QElapsedTimer sinceAsked;
        EXPECT_TRUE(spinUntil(
            [&] {
                if (!recordUsers(main, text).isEmpty() && !recordUsers(sub, text).isEmpty())
                    return true;
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 3000) {
                    EXPECT_EQ(actAsU7(main, route, body), 0) << route.toStdString();
                    sinceAsked.start();
                }
                return false;
            },
            60000))
            << route.toStdString() << "\n" << allRecords(main) << "\n" << allRecords(sub) << "\n" << tail(main);
        for (Camera* c : {&main, &sub}) {
            const QStringList users = recordUsers(*c, text);
            EXPECT_FALSE(users.isEmpty()) << c->id.toStdString();
            for (const QString& user : users)
                EXPECT_EQ(user, "u7") << c->id.toStdString();
        }
    };
    askUntilRecorded("/dide/action/addtemplate",
                     QJsonObject{{"detect_index", step}, {"uuids", QJsonArray{main.id, sub.id}}},
                     QString::fromUtf8("添加了一张模板"));
    group.io->setInputs(0b10);  // the mould closes and the cycle ends
    // The mould step may still see the defect and hold the machine: a stop
    // refuses a resample (nothing would be armed), so the operator lets that
    // mould pass first. Asked again every 3 s, like the actions above: a
    // passport that comes while a unit works is dropped.
    const QString resampled = QString::fromUtf8("删除了所有模板");
    QElapsedTimer sinceAsked;
    bool refusedWhileHeld = false;
    EXPECT_TRUE(spinUntil(
        [&] {
            if (!recordUsers(main, resampled).isEmpty() && !recordUsers(sub, resampled).isEmpty())
                return true;
            if (sinceAsked.isValid() && sinceAsked.elapsed() <= 3000)
                return false;
            sinceAsked.start();
            const QJsonObject state = main.runState();
            const int code = actAsU7(main, "/dide/action/resample", QJsonObject{{"remove_template", true}});
            if (!state.value("sys_stop").toBool() || code == 0)
                return false;
            EXPECT_EQ(code, 1) << "refused while the stop holds";
            refusedWhileHeld = true;
            EXPECT_EQ(actAsU7(main, "/dide/action/noactionmold",
                              QJsonObject{{"detect_index", state.value("cur_detect").toInt()},
                                          {"uuids", QJsonArray{main.id, sub.id}}}),
                      0);
            return false;
        },
        60000))
        << allRecords(main) << "\n" << allRecords(sub) << "\n" << tail(main);
    for (Camera* c : {&main, &sub}) {
        for (const QString& user : recordUsers(*c, resampled))
            EXPECT_EQ(user, "u7") << c->id.toStdString();
    }
    if (refusedWhileHeld) {
        EXPECT_TRUE(main.logText().contains("/dide/action/resample refused: resample not taken")) << tail(main);
    }
}

}  // namespace

namespace {

// A stall of the host: the camera programs named stop (SIGSTOP, by PID) for
// `ms` and go on.
void stall(OrvaleGroup& group, const QList<int>& cameras, int ms)
{
    for (int i : cameras)
        ::kill(pid_t(group.camera(i).orvalePid()), SIGSTOP);
    spinUntil([] { return false; }, ms);
    for (int i : cameras)
        ::kill(pid_t(group.camera(i).orvalePid()), SIGCONT);
}

// The main camera's log written after `from` (a length of its log text).
QString logSince(const Camera& c, int from)
{
    return QString::fromUtf8(c.logText().mid(from));
}

struct StallCase {
    const char* name;
    QList<int> stopped;  // 0 the main camera, 1 and 2 the subs
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class OrvaleGroupStall : public ::testing::TestWithParam<StallCase> {};

// An operator action of the main camera, answered with code 0.
void act(const Camera& main, const QString& route, const QJsonObject& body = {})
{
    const auto answer = clientrun::runClient(
        "curl", {"-s", "-m", "10", "-H", "Content-Type: application/json", "-d",
                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                 "http://" + main.address() + ":10414" + route});
    ASSERT_TRUE(answer.has_value()) << route.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(*answer).object().value("code").toInt(-1), 0) << answer->toStdString();
}

// The cameras stop for 2 s in the middle of a cycle: the main camera has
// taken the trigger and set the cycle's outputs, its work event is out.
// A camera that cannot answer its link's pings for a second is taken for
// lost and its link replaced, so the units of that event can be lost, in
// either step of the cycle. Then the main camera must not let the mould
// close on that cycle: it holds the machine, says so in its run state and
// its log files, and names the operator's forced restore. A re-detection
// with the mould empty passes but does not release it; a part left in the
// mould meets a held machine; once the operator forces the restore, the
// next inspection catches the part. Where nothing was lost, the next
// trigger simply runs a normal cycle.
TEST_P(OrvaleGroupStall, TheCycleAfterAStallIsHeldUntilReleasedOrRunsNormally)
{
    OrvaleGroup group(2);
    GROUP_OR_SKIP(group);
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();
    const QStringList okCycle{"11000000", "10000000", "00000000"};
    EXPECT_TRUE(testsupport::cycleWords(*group.io, openTheMould(group, "00000000", nullptr), okCycle)) << tail(main);
    const QString idle = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(idle.isEmpty()) << idle.toStdString() << "\n" << tail(main);

    const int logBefore = main.logText().size();
    const testsupport::Opening stalled = openFromClosed(group);
    ASSERT_TRUE(stalled.why.isEmpty()) << stalled.why.toStdString() << "\n" << tail(main);
    ASSERT_TRUE(spinUntil([&] { return !group.outputWords().isEmpty(); }, 60000)) << tail(main);
    stall(group, GetParam().stopped, 2000);

    // The stalled cycle ends one way or the other within the work event's
    // limit (10 s) and the link's repair: released after every camera
    // passed, held by the data-lost stop, or cut short while a link was
    // down.
    const QString syncError = QStringLiteral("(workevent sync error) -1: not found!!");
    const QString dataLost = QStringLiteral("[HUB] data lost: every detection stops the machine until the operator "
                                            "releases it with /dide/action/forcerestore");
    const QString dropped = QStringLiteral("dropped: IO module or camera link not connected");
    // Or the stall cut the links during the cycle, and their return named
    // a stop on it.
    const QString backDuring = QStringLiteral("the links came back during the cycle of unit");
    spinUntil(
        [&] {
            const QString log = logSince(main, logBefore);
            return log.contains(dataLost) || log.contains(dropped) || log.contains(backDuring)
                   || group.outputWords().endsWith("00000000");
        },
        30000);
    // A lost unit shows within the work event's limit after the stall.
    const bool lost = spinUntil([&] { return logSince(main, logBefore).contains(dataLost); }, 12000);
    const bool cutShort =
        !lost && (logSince(main, logBefore).contains(dropped) || logSince(main, logBefore).contains(backDuring));
    const QString keptLine = QStringLiteral("while a link is down (it was heard before the link went down)");
    const bool keptThroughLoss = !lost && !cutShort && logSince(main, logBefore).contains(keptLine);
    std::fprintf(stderr, "%s stalled: %s; the stalled cycle's outputs: %s\n", GetParam().name,
                 lost              ? "a work event lost a unit"
                 : cutShort        ? "the cycle was cut short or stopped while a link was down"
                 : keptThroughLoss ? "its trigger was read while a link was down and the opening kept"
                                   : "every camera passed",
                 qPrintable(group.outputWords().join(' ')));
    group.io->setInputs(0b10);

    if (!lost) {
        // No work event lost a unit: none may have said so.
        EXPECT_FALSE(logSince(main, logBefore).contains(syncError)) << tail(main);
    }
    if (!lost && !cutShort && !keptThroughLoss) {
        // Every camera passed: the cycle's OK words, the mould may close.
        EXPECT_TRUE(testsupport::cycleWords(*group.io, stalled, okCycle)) << tail(main);
    } else if (keptThroughLoss) {
        // The opening was heard before the link went down, its trigger read
        // after: kept for its step and held until the links are back, then
        // inspected (the mould is empty: it passes). No word puts the mould
        // hold to rest before the kept opening is offered.
        const QString offered = QStringLiteral("is offered to it now that nothing works");
        EXPECT_TRUE(spinUntil([&] { return logSince(main, logBefore).contains(offered); }, 45000)) << tail(main);
        EXPECT_TRUE(group.waitForLastWord("00000000", 30000))
            << group.outputWords().join(' ').toStdString() << "\n" << tail(main);
        const QString log = logSince(main, logBefore);
        const QString beforeOffer = log.left(log.indexOf(offered));
        EXPECT_FALSE(beforeOffer.contains(QRegularExpression("\\[IO_OUTPUT\\] [01]{8} -> 0"))) << beforeOffer.toStdString();
        EXPECT_TRUE(log.indexOf(keptLine) < log.indexOf(offered)) << tail(main);
    } else if (cutShort) {
        // The cycle was cut short while a link was down, without a verdict,
        // or held as a stop when the links came back during it, and the log
        // files say why. The machine stays held: once the links
        // are back (a liveness record written since), no word since the
        // trigger has put the mould hold to rest.
        EXPECT_TRUE(subsConnectedSince(main, QDateTime::currentSecsSinceEpoch()))
            << QJsonDocument(main.daemonState()).toJson().toStdString();
        const QStringList words = group.outputWords();
        ASSERT_FALSE(words.isEmpty());
        EXPECT_EQ(holdAtRest(words), QStringList()) << "words since the trigger: " << words.join(' ').toStdString()
                                                    << "\n" << tail(main);
    } else {
        const QString log = logSince(main, logBefore);
        EXPECT_TRUE(log.contains(syncError)) << tail(main);
        EXPECT_TRUE(log.contains("do handlingOfExceptionalEvent")) << tail(main);
        // The links come back meanwhile: the hold is not the link's.
        EXPECT_TRUE(spinUntil([&] { return livenessRecord(main).value("cams_cnted").toInt(-1) == 1; }, 45000))
            << QJsonDocument(main.daemonState()).toJson().toStdString();
        // The run state says the machine is held, by which step, and by what
        // it is released.
        QJsonObject state;
        EXPECT_TRUE(spinUntil(
            [&] {
                state = main.runState();
                return state.value("state").toInt() == -2;
            },
            20000))
            << QJsonDocument(state).toJson().toStdString();
        EXPECT_EQ(state.value("state_describe").toString(), "检测异常-丢失数据");
        EXPECT_TRUE(state.value("sys_stop").toBool());
        EXPECT_EQ(releaseActionsOf(state), QStringList{"/dide/action/forcerestore"});
        const int held = state.value("cur_detect").toInt(-1);
        ASSERT_TRUE(held == 0 || held == 1) << QJsonDocument(state).toJson().toStdString();
        // The stopped mould opening again is kept for the stopped step: the
        // release of the stop leaves it to be inspected.
        const QString heldLine =
            QStringLiteral("kept for unit %1 while the stop of unit %1 holds the machine").arg(held);
        // From the trigger on, the mould hold never rested: not while a
        // link was lost (the cut holds the machine), not before the
        // data-lost stop took over.
        ASSERT_TRUE(group.waitForLastWord(held == 0 ? "11100000" : "10100000", 20000))
            << group.outputWords().join(' ').toStdString() << "\n" << tail(main);
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList())
            << "words since the trigger: " << group.outputWords().join(' ').toStdString();

        // A re-detection of the stopped step with the mould empty passes,
        // and the machine stays held: only the forced restore releases it.
        int mark = main.logText().size();
        group.io->clearReceived();
        act(main, "/dide/action/redetect", QJsonObject{{"detect_index", held}});
        EXPECT_TRUE(spinUntil(
            [&] {
                return logSince(main, mark).contains(
                    "while a work event's lost data stops the machine: held, not released");
            },
            30000))
            << tail(main);
        state = main.runState();
        EXPECT_EQ(state.value("state").toInt(), -2) << QJsonDocument(state).toJson().toStdString();
        EXPECT_TRUE(state.value("sys_stop").toBool());
        EXPECT_EQ(releaseActionsOf(state), QStringList{"/dide/action/forcerestore"});
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList()) << group.outputWords().join(' ').toStdString();

        // clear_warn rests the outputs but keeps the stop: still state -2,
        // released by forcerestore alone; the next opening holds again.
        act(main, "/dide/action/clear_warn");
        EXPECT_TRUE(group.waitForLastWord("00000000", 20000)) << group.outputWords().join(' ').toStdString();
        state = main.runState();
        EXPECT_EQ(state.value("state").toInt(), -2) << QJsonDocument(state).toJson().toStdString();
        EXPECT_TRUE(state.value("sys_stop").toBool());
        EXPECT_EQ(releaseActionsOf(state), QStringList{"/dide/action/forcerestore"});
        EXPECT_EQ(state.value("cur_detect").toInt(-1), held);

        // A part is left in the mould and the mould opens: the machine is
        // held, with the reason and the release in the log files.
        for (int i = 0; i < group.size(); ++i)
            ASSERT_TRUE(group.camera(i).setPartIn(true));
        mark = main.logText().size();
        group.io->clearReceived();
        group.io->setInputs(0b11);
        EXPECT_TRUE(spinUntil([&] { return logSince(main, mark).contains(heldLine); }, 30000)) << tail(main);
        EXPECT_TRUE(testsupport::waitForHoldWord(*group.io, 30000)) << group.outputWords().join(' ').toStdString();
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList()) << group.outputWords().join(' ').toStdString();
        group.io->setInputs(0b10);

        // The operator's forced restore: the stopped step passes once
        // without a check, and the part still in is caught: by the mould
        // step right after a product step that was stopped, or by the
        // stopped step inspecting the opening kept for it.
        const QList<int> ngBefore = groupRows(main, "ng");
        mark = main.logText().size();
        group.io->clearReceived();
        act(main, "/dide/action/forcerestore");
        EXPECT_TRUE(spinUntil([&] { return !releaseActionsOf(main.runState()).contains("/dide/action/forcerestore"); },
                              20000))
            << QJsonDocument(main.runState()).toJson().toStdString();
        EXPECT_TRUE(logSince(main, mark).contains(
            QStringLiteral("[HTTP] forced restore: data-lost flag cleared; no-check cycle for the stopped unit %1")
                .arg(held)))
            << tail(main);
        EXPECT_TRUE(testsupport::waitForHoldWord(*group.io, 30000))
            << group.outputWords().join(' ').toStdString() << "\n" << tail(main);
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList()) << group.outputWords().join(' ').toStdString();
        EXPECT_TRUE(rowsGrow(main, "ng", ngBefore, 1)) << tail(main);
        state = main.runState();
        EXPECT_TRUE(state.value("sys_stop").toBool()) << QJsonDocument(state).toJson().toStdString();
        EXPECT_NE(state.value("state").toInt(), -2);
        const int caught = state.value("cur_detect").toInt(-1);
        group.io->setInputs(0b10);

        // The part is taken out and the step that caught it looked at again:
        // released.
        for (int i = 0; i < group.size(); ++i)
            ASSERT_TRUE(group.camera(i).setPartIn(false));
        group.io->clearReceived();
        act(main, "/dide/action/redetect", QJsonObject{{"detect_index", caught}});
        EXPECT_TRUE(spinUntil([&] { return releaseActionsOf(main.runState()).isEmpty(); }, 30000))
            << QJsonDocument(main.runState()).toJson().toStdString();
        ASSERT_TRUE(group.waitForLastWord("00000000", 30000)) << group.outputWords().join(' ').toStdString();
    }
    const QString ready = awaitIdleWith(group, 0b10);
    ASSERT_TRUE(ready.isEmpty()) << ready.toStdString() << "\n" << tail(main);

    // The cycle after: every camera looks and passes, the mould may close.
    const QList<int> okBefore = groupRows(main, "ok");
    const int afterLog = main.logText().size();
    EXPECT_TRUE(testsupport::cycleWords(*group.io, openTheMould(group, "00000000", nullptr), okCycle)) << tail(main);
    group.io->setInputs(0b10);
    EXPECT_TRUE(rowsGrow(main, "ok", okBefore, 2)) << tail(main);
    EXPECT_FALSE(logSince(main, afterLog).contains("not taken")) << tail(main);
    EXPECT_FALSE(logSince(main, afterLog).contains(syncError)) << tail(main);
    EXPECT_TRUE(releaseActionsOf(main.runState()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stalls, OrvaleGroupStall,
                         ::testing::Values(StallCase{"AllThree", {0, 1, 2}}, StallCase{"TheMainAlone", {0}},
                                           StallCase{"OneSubAlone", {1}}),
                         testsupport::CaseName());

}  // namespace

namespace {

// The sub camera's sensor shows a plain grey field (a covered lens): its
// pictures show no scene. Written before the group starts.
bool coverTheLens(const Camera& c)
{
    const cv::Mat surface = detectionrig::makeSurface();
    const cv::Mat plain(surface.size(), surface.type(), cv::Scalar::all(28));
    return cv::imwrite((c.root + "/scene/scene.png").toStdString(), plain);
}

enum class SubSees { TheDefect, NoScene };
enum class StopBy { AnInspection, AGroupResample };

struct GroupTemplateCase {
    const char* name;
    SubSees sub;
    StopBy stop;
    friend void PrintTo(const GroupTemplateCase& c, std::ostream* os) { *os << c.name; }
};

class GroupAddTemplate : public ::testing::TestWithParam<GroupTemplateCase> {};

// addtemplate naming a sub camera that cannot store its picture of the
// stopped cycle (a picture that shows no scene, or a sample that stored
// nothing) is refused with code 1 naming that camera and why, before
// anything runs: nothing is recorded or stored, the stop stays, and the run
// state never offered it. The control: a sub whose NG picture shows the
// scene (a defect in it) is offered addtemplate, stores the picture and
// releases the stop.
TEST_P(GroupAddTemplate, NamingASubThatCannotStoreItsPictureIsRefusedAndNeverOffered)
{
    const GroupTemplateCase& k = GetParam();
    OrvaleGroup group(1, k.sub == SubSees::TheDefect ? QList<int>{1} : QList<int>{});
    GROUP_OR_SKIP(group);
    Camera& main = group.main();
    Camera& sub = group.camera(1);
    if (k.sub == SubSees::NoScene) {
        ASSERT_TRUE(coverTheLens(sub));
    }
    ASSERT_NO_FATAL_FAILURE(bringUp(group));

    if (k.stop == StopBy::AGroupResample) {
        const QJsonObject armed = main.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
        ASSERT_EQ(armed.value("code").toInt(-1), 0) << QJsonDocument(armed).toJson().toStdString();
        ASSERT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 4; }, 30000))
            << QJsonDocument(main.runState()).toJson().toStdString();
    }
    openFromClosed(group);
    // Held as a stop (state 3; a sample that was not stored keeps state 6).
    QJsonObject state;
    ASSERT_TRUE(spinUntil(
        [&] {
            state = main.runState();
            return state.value("sys_stop").toBool() && !state.value("release_actions").toArray().isEmpty();
        },
        60000))
        << QJsonDocument(state).toJson().toStdString() << "\n" << tail(main);
    const int step = state.value("cur_detect").toInt(-1);
    ASSERT_GE(step, 0);
    const bool stores = k.sub == SubSees::TheDefect;
    EXPECT_EQ(releaseActionsOf(state).contains("/dide/action/addtemplate"), stores)
        << QJsonDocument(state).toJson().toStdString();

    const QString asked = QString::fromUtf8("添加为模板");
    const int records = main.recorded(asked);
    const QStringList files = templateFiles(sub.appDir());
    const int logFrom = main.logText().size();
    const QJsonObject answer =
        main.post("/dide/action/addtemplate", QJsonObject{{"detect_index", step}, {"uuids", QJsonArray{sub.id}}});
    if (stores) {
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(spinUntil([&] { return templateFiles(sub.appDir()).size() == files.size() + 1; }, 30000))
            << templateFiles(sub.appDir()).join(' ').toStdString() << "\n" << tail(sub);
        EXPECT_TRUE(spinUntil([&] { return main.recorded(asked) == records + 1; }, 30000)) << allRecords(main);
        // The stop of that step is released (a later step may stop again on
        // the defect).
        EXPECT_TRUE(spinUntil(
            [&] {
                const QJsonObject s = main.runState();
                return !s.value("sys_stop").toBool(true) || s.value("cur_detect").toInt(-1) != step;
            },
            30000))
            << QJsonDocument(main.runState()).toJson().toStdString() << "\n" << tail(main);
        return;
    }
    EXPECT_EQ(answer.value("code").toInt(-1), 1) << QJsonDocument(answer).toJson().toStdString();
    const QString msg = answer.value("msg").toString();
    EXPECT_TRUE(msg.startsWith("addtemplate has no picture to take")) << msg.toStdString();
    EXPECT_TRUE(msg.contains("camera " + sub.id + ": ")) << msg.toStdString();
    EXPECT_TRUE(msg.contains(k.stop == StopBy::AnInspection ? "shows no scene" : "has taken a picture"))
        << msg.toStdString();
    const QByteArray refused = "[HTTP] /dide/action/addtemplate refused: addtemplate has no picture to take";
    EXPECT_TRUE(spinUntil([&] { return main.logText().mid(logFrom).contains(refused); }, 30000)) << tail(main);
    // Nothing recorded, stored or released: the stop still holds.
    EXPECT_EQ(main.recorded(asked), records) << allRecords(main);
    EXPECT_EQ(templateFiles(sub.appDir()), files);
    state = main.runState();
    EXPECT_TRUE(state.value("sys_stop").toBool()) << QJsonDocument(state).toJson().toStdString();
    EXPECT_EQ(state.value("cur_detect").toInt(-1), step) << QJsonDocument(state).toJson().toStdString();
    EXPECT_FALSE(releaseActionsOf(state).contains("/dide/action/addtemplate"))
        << QJsonDocument(state).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Subs, GroupAddTemplate,
    ::testing::Values(GroupTemplateCase{"ASubShowingTheSceneStoresAndReleases", SubSees::TheDefect,
                                        StopBy::AnInspection},
                      GroupTemplateCase{"ASubShowingNoScene", SubSees::NoScene, StopBy::AnInspection},
                      GroupTemplateCase{"ASubWhoseResampleWasRefused", SubSees::NoScene, StopBy::AGroupResample}),
    testsupport::CaseName());

}  // namespace

namespace {

// A re-sample is armed on the main camera (the mould step alone) and the
// sub camera loses its answer to the work event that arms it: 10 s later
// the data-lost stop holds the machine. The re-sample waiting then is
// dropped, said in the log files and a "system" record; a resample asked
// once clear_warn has rested the outputs is refused (the stop stands until
// the forced restore); and the next opening, a part in the mould, is
// inspected (NG) and held, never sampled as a template under the stop,
// which the forced restore would free. The control: nothing is lost, the
// re-sample stays armed and the next opening samples.
struct LostResampleCase {
    const char* name;
    bool lose;  // the sub camera loses its answer to the resample's work event
    friend void PrintTo(const LostResampleCase& c, std::ostream* os) { *os << c.name; }
};

class OrvaleGroupLostResample : public ::testing::TestWithParam<LostResampleCase> {};

TEST_P(OrvaleGroupLostResample, TheDataLostStopDropsTheWaitingResample)
{
    SubCameraSimulator::Config config;
    config.ownId = QStringLiteral("GSIM01");
    config.mainId = QStringLiteral("GMAIN01");
    config.scripts = {SubConnectionScript{}};
    OrvaleGroup group(0, {}, {config.ownId});
    GROUP_OR_SKIP(group);
    SubCameraSimulator sub(config);
    ASSERT_TRUE(sub.start()) << sub.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringUp(group));
    Camera& main = group.main();

    ASSERT_NO_FATAL_FAILURE(setMouldStepAlone(group));

    const int logFrom = main.logText().size();
    const auto since = [&] { return QString::fromUtf8(main.logText().mid(logFrom)); };
    if (GetParam().lose)
        sub.loseNextAnswers(1);
    const QJsonObject armed = postTo(main, "/dide/action/resample", {{"remove_template", false}});
    ASSERT_EQ(armed.value("code").toInt(-1), 0) << QJsonDocument(armed).toJson().toStdString();

    const QString dropped = QStringLiteral("[Flow] the re-sample waiting for the sample of unit(s) 1 is dropped: the "
                                           "data-lost stop holds the machine");
    if (GetParam().lose) {
        ASSERT_TRUE(spinUntil([&] { return since().contains("[HUB] data lost"); }, 30000)) << tail(main);
        EXPECT_TRUE(spinUntil([&] { return since().contains(dropped); }, 5000)) << tail(main);
        EXPECT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == -2; }, 10000))
            << QJsonDocument(main.runState()).toJson().toStdString();
        EXPECT_TRUE(testsupport::sqlite3(main.record(), "select remarks from RECORD where remarks like "
                                                        "'%the data-lost stop holds the machine%';")
                        .contains(QString::fromUtf8("重新取样已取消")))
            << allRecords(main);
        // The outputs rested, the stop stands: nothing is armed.
        act(main, "/dide/action/clear_warn");
        ASSERT_TRUE(group.waitForLastWord("00000000", 20000)) << group.outputWords().join(' ').toStdString();
        const QJsonObject refused = postTo(main, "/dide/action/resample", {{"remove_template", false}});
        EXPECT_EQ(refused.value("code").toInt(-1), 1) << QJsonDocument(refused).toJson().toStdString();
        EXPECT_TRUE(refused.value("msg").toString().contains("a stop holds the machine"))
            << QJsonDocument(refused).toJson().toStdString();
        EXPECT_EQ(main.runState().value("state").toInt(), -2);
    } else {
        EXPECT_TRUE(spinUntil([&] { return main.runState().value("state").toInt() == 4; }, 20000))
            << QJsonDocument(main.runState()).toJson().toStdString();
    }

    // A part falls in and the mould opens.
    ASSERT_TRUE(main.setPartIn(true));
    const int ng = reportRows(main, "main", "ng");
    group.io->clearReceived();
    group.io->setInputs(0b11);
    const QString sampled = QStringLiteral("of unit 1 sampled as a template, not inspected");
    if (GetParam().lose) {
        EXPECT_TRUE(spinUntil([&] { return reportRows(main, "main", "ng") > ng; }, 30000))
            << "the opening was not inspected\n" << tail(main);
        EXPECT_FALSE(since().contains(sampled)) << tail(main);
        EXPECT_TRUE(testsupport::waitForHoldWord(*group.io, 20000)) << group.outputWords().join(' ').toStdString();
        EXPECT_EQ(holdAtRest(group.outputWords()), QStringList()) << group.outputWords().join(' ').toStdString();
    } else {
        EXPECT_TRUE(spinUntil([&] { return since().contains(sampled); }, 30000)) << tail(main);
        EXPECT_FALSE(since().contains(dropped)) << tail(main);
    }
}

INSTANTIATE_TEST_SUITE_P(Resample, OrvaleGroupLostResample,
                         ::testing::Values(LostResampleCase{"TheSubLosesTheArmingAnswer", true},
                                           LostResampleCase{"NothingLost", false}),
                         testsupport::CaseName());

}  // namespace
