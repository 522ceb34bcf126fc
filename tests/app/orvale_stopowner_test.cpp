// Each stop is a lock owned by the mould it guards. One camera taught the
// way a plant teaches it (tools/demoteach), run as the whole program in a
// network namespace of its own beside the IO-module simulator, each row
// beside its control:
//   - every open mould is named: a start of work, the links' return and a
//     restart that find both turntable moulds open hold the machine until
//     each station is inspected or released (the control: the left mould
//     alone, freed by the left OK);
//   - another station's look (a manual_catch aimed at the right station)
//     never takes off the left station's stop, and runs the right
//     station's unit alone even while the left mould signal holds (the
//     control: aimed at the left station, it releases the left stop);
//   - a release aimed at another step of the stopped group is refused,
//     naming the stopped step, and changes, records and sends nothing (the
//     control: aimed at the stopped step, it releases);
//   - a release of a stop whose mould opened again during it leaves the
//     machine held until that opening is inspected; on the turntable
//     such an opening is kept under its station's stop also while the
//     other station's re-sample waits for its sample (the control: none
//     waits);
//   - the product step's release runs on into the mould step, however
//     its stop was found (the opening, a manual_catch, a redetect), also
//     after a rebuild of the flow or a stop and a start of work, so that
//     the mould is inspected and any hold is a named stop;
//   - clear_warn and a stop of work keep an NG stop (state 3, the same
//     releases), and only its release frees the machine;
//   - a stop named at a start of work with the mould open is freed by
//     its release also where O1 is the NG signal ("i_isNG1OK2"), which
//     takes off the stop of work's hold too (the control: without it);
//     the release of the mould step's stop holds nothing for the product
//     step before it, also after a re-sample armed and dropped, and the
//     product step's release holds the mould until the mould step's pass,
//     which takes that hold off also where its OK only pulses O2; a
//     redetect of the product step that inspected nothing leaves its stop;
//   - a stop and a start of work given while the IO link is lost are
//     settled by the links' return: the mould closed, the stop of work's
//     hold rests (also with "i_isNG1OK2"); opened meanwhile, its stop is
//     named (the control: the start given once the links are back);
//   - the texts of a refusal and of a release say what holds and what
//     released it, and each request gets one answer; a noactionmold that
//     would let nothing pass in a group is refused naming the camera
//     whose NG keeps the stop.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"
#include "support/clientrun.h"
#include "support/orvalegroup.h"
#include "support/outputwords.h"
#include "support/sqlite3tool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clientrun::spinUntil;
using clientrun::sqlite3;
using namespace taughtcamera;

constexpr int kInput3 = 0b100;
constexpr int kInput4 = 0b1000;
constexpr int kDoorOpen = 0b01;  // the mould open, the safety door open (input 2 low)

std::string words(const TaughtCamera& c) { return c.outputWords().join(' ').toStdString(); }

// The records every operator release writes once its cycle has run.
int releasesRecorded(const TaughtCamera& c)
{
    int n = 0;
    for (const char* r : {"不检测此模", "重新检测", "添加为模板"})
        n += c.recorded(QString::fromUtf8(r));
    return n;
}

// Waits until the camera has answered two more heartbeats of the module:
// every word it meant to send before has left by then. False when it did
// not answer them.
bool twoHeartbeatsAnswered(const TaughtCamera& c)
{
    const auto heartbeats = [&] { return c.io->receivedStartingWith("<C;3;").size(); };
    const int seen = heartbeats();
    return spinUntil([&] { return heartbeats() >= seen + 2; }, 30000);
}

// An operator release or look, given again while a cycle still runs (the
// cycle that named the stop may still end); its answer. The request is
// answered once: the log files never drop a second reply for it.
QJsonObject act(const TaughtCamera& c, const QString& route, const QJsonObject& body)
{
    const int logFrom = c.log().size();
    QJsonObject answer;
    QElapsedTimer asked;
    spinUntil(
        [&] {
            if (asked.isValid() && asked.elapsed() < 200)
                return false;
            asked.start();
            answer = c.post(route, body);
            const QString msg = answer.value("msg").toString();
            return !msg.contains("is working") && !msg.contains("was named after this request came");
        },
        30000);
    EXPECT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
    EXPECT_FALSE(c.log().mid(logFrom).contains("[HTTP] second reply for")) << c.tail();
    return answer;
}

QJsonObject aimedAt(int unit) { return QJsonObject{{"detect_index", unit}, {"uuids", QJsonArray{kDeviceId}}}; }

// The run state names a stop that holds the machine, with its releases,
// the first of them on unit `unit` ("cur_detect").
bool namesAStopOn(const TaughtCamera& c, int unit)
{
    return spinUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("sys_stop").toBool() && !s.value("release_actions").toArray().isEmpty()
                   && s.value("cur_detect").toInt(-1) == unit;
        },
        30000);
}

// The machine is held: the module's hold output active, no word since the
// module last forgot rests it, and the run state says so.
void expectHeld(const TaughtCamera& c)
{
    EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs() << "; words " << words(c);
    EXPECT_EQ(c.holdAtRest(), QStringList()) << words(c) << "\n" << c.tail();
    const QJsonObject s = c.runState();
    EXPECT_TRUE(s.value("sys_stop").toBool()) << compact(s).toStdString();
    EXPECT_EQ(s.value("io_output").toArray().at(0).toInt(), 1) << compact(s).toStdString();
}

// A verdict of the main camera ("ok" or "ng") logged after `logFrom`.
bool verdictSince(const TaughtCamera& c, int logFrom, const char* result)
{
    const QByteArray row =
        "] * " + QByteArray("main").leftJustified(15, ' ') + " " + QByteArray(result).leftJustified(15, ' ');
    return spinUntil([&] { return c.log().mid(logFrom).contains(row); }, 30000);
}

// The part taken out, the step `unit` is looked at again: it passes. Code
// 0, and the pass is logged.
void redetectPasses(TaughtCamera& c, int unit)
{
    ASSERT_TRUE(c.setPart(false));
    const int logFrom = c.log().size();
    const QJsonObject answer = act(c, "/dide/action/redetect", QJsonObject{{"detect_index", unit}});
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();
}

// ---- Every open mould is named ----

enum class Settle { WorkStart, WorkStartSemiAutomatic, WorkStartAfterClearWarn, LinksBack, Kill, Terminate };

struct OpenMoulds {
    std::string name;
    Settle settle;
    bool rightOpen;  // input 4 (the right mould) rises too
    // ORVALE_TEST_SETTLE_DELAY_MS: the settle lags between deciding what
    // holds and placing it, the module's heartbeats going on meanwhile.
    const char* settleDelay = nullptr;
    friend void PrintTo(const OpenMoulds& r, std::ostream* os) { *os << r.name; }
};

std::vector<OpenMoulds> openMouldRows()
{
    const struct {
        const char* name;
        Settle settle;
        const char* settleDelay = nullptr;
    } settles[] = {
        {"StartOfWork", Settle::WorkStart},
        {"StartOfWorkSemiAutomatic", Settle::WorkStartSemiAutomatic},
        // clear_warn during the stop of work rests what it held; the moulds
        // open after it are still nobody's inspection.
        {"StartOfWorkAfterClearWarn", Settle::WorkStartAfterClearWarn},
        {"LinksBack", Settle::LinksBack},
        {"KillAndRestart", Settle::Kill},
        // Three heartbeats of the module come while the new program's
        // settle lags: none may rest the machine before its holds are placed.
        {"KillAndRestartSettleLagging", Settle::Kill, "1500"},
        {"SigtermAndRestart", Settle::Terminate},
    };
    std::vector<OpenMoulds> out;
    for (const auto& s : settles) {
        out.push_back({std::string(s.name) + "_BothMouldsOpen", s.settle, true, s.settleDelay});
        out.push_back({std::string(s.name) + "_LeftMouldAlone", s.settle, false, s.settleDelay});
    }
    return out;
}

class StopOwnerOpenMoulds : public ::testing::TestWithParam<OpenMoulds> {};

// The turntable with both stations ("i_program_logic" 2,
// "i_program_turntable_type" 0), each taught: its regions see the part. A
// part is in the left
// mould; the left mould (input 1) and, in the first row of each pair, the
// right one (input 4) are open when the event settles the outputs. The
// machine is held by a stop on the left station and, where it is open, on
// the right station too, both named in the run state. The part out, the
// left station is looked at again and passes: with the right mould open
// the machine stays held, now named on unit 3, until unit 3 is looked at;
// with the left mould alone (the control) the left OK frees it.
TEST_P(StopOwnerOpenMoulds, TheMachineStaysHeldUntilEveryOpenMouldIsInspected)
{
    const OpenMoulds& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    if (row.settleDelay)
        c.extraEnv = {{"ORVALE_TEST_SETTLE_DELAY_MS", row.settleDelay}};
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
    const bool workStart = row.settle == Settle::WorkStart || row.settle == Settle::WorkStartSemiAutomatic
                           || row.settle == Settle::WorkStartAfterClearWarn;
    QJsonObject params{{"i_program_logic", 2}, {"i_program_turntable_type", 0}};
    if (workStart)
        params.insert("i_isCloseAllow", true);
    if (row.settle == Settle::WorkStartSemiAutomatic)
        params.insert("s_semi_automatic", true);
    QString why = c.setParams(params);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const int open = kMouldOpen | (row.rightOpen ? kInput4 : 0);

    switch (row.settle) {
    case Settle::WorkStart:
    case Settle::WorkStartSemiAutomatic:
    case Settle::WorkStartAfterClearWarn: {
        if (row.settle != Settle::WorkStartSemiAutomatic) {
            ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
        }
        const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
        ASSERT_TRUE(c.waitForLastWord("10000000")) << words(c) << "\n" << c.tail();
        if (row.settle == Settle::WorkStartAfterClearWarn) {
            const QJsonObject cleared = c.post("/dide/action/clear_warn");
            ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        }
        ASSERT_TRUE(c.setPart(true));
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, open);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        c.io->clearReceived();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        break;
    }
    case Settle::LinksBack: {
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        c.io->clearReceived();
        // The right mould opens during the cut.
        ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, c.log().size(), [&] { c.io->setInputs(open); }));
        break;
    }
    case Settle::Kill:
    case Settle::Terminate: {
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        if (row.rightOpen) {
            const int logFrom = c.log().size();
            c.io->setInputs(open);
            ASSERT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logFrom).contains("kept for unit 3 while the stop of unit 1 holds the machine");
                },
                30000))
                << c.tail();
        }
        c.io->clearReceived();
        why = c.restart(row.settle == Settle::Kill ? SIGKILL : SIGTERM);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        break;
    }
    }

    // Held, the left station's stop first; with the right mould open, the
    // right station's stop named beside it.
    ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
    ASSERT_NO_FATAL_FAILURE(expectHeld(c));
    if (row.rightOpen) {
        const QString warn = c.runState().value("warn_msg").toString();
        EXPECT_TRUE(warn.contains("\"detect_index\": 1") && warn.contains("\"detect_index\": 3"))
            << warn.toStdString() << "\n" << c.tail();
    }

    // The left station looked at again with the part out: it passes.
    ASSERT_NO_FATAL_FAILURE(redetectPasses(c, 1));
    if (!row.rightOpen) {
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(); }, 30000))
            << compact(c.runState()).toStdString();
        return;
    }
    // The right mould is not inspected yet: held, named now on unit 3.
    EXPECT_TRUE(namesAStopOn(c, 3)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
    ASSERT_NO_FATAL_FAILURE(expectHeld(c));
    // Its own look frees the machine.
    ASSERT_NO_FATAL_FAILURE(redetectPasses(c, 3));
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(); }, 30000))
        << compact(c.runState()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Settles, StopOwnerOpenMoulds, ::testing::ValuesIn(openMouldRows()), testsupport::CaseName());

// ---- Another station's look takes off no stop of the left station ----

// The turntable with both stations: a stop on the left station (unit 1),
// the left mould open with a part in, named by a start of work or by the
// links' return. A manual_catch aimed at the right station ("detect_index"
// 1, "fix_mold_index" 1: unit 3) inspects that station, and its OK leaves
// the machine held by the left station's stop, named, with output 1 active
// as the run state says (both stations taught; the part is taken out for
// the right station's look). The control: no manual_catch, held alike. Either
// way the left station's own look, the part out, frees it.
TEST(StopOwnerStations, AnotherStationsManualCatchLeavesTheLeftStopHeld)
{
    const struct {
        const char* name;
        bool workStart;  // else the links' return
        bool manualCatch;
    } rows[] = {
        {"a start of work, the right station looked at", true, true},
        {"a start of work, control: no look", true, false},
        {"the links back, the right station looked at", false, true},
        {"the links back, control: no look", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
        QJsonObject params{{"i_program_logic", 2}, {"i_program_turntable_type", 0}};
        if (row.workStart)
            params.insert("i_isCloseAllow", true);
        QString why = c.setParams(params);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

        if (row.workStart) {
            ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
            const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
            ASSERT_TRUE(c.waitForLastWord("10000000")) << words(c) << "\n" << c.tail();
            ASSERT_TRUE(c.setPart(true));
            why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldOpen);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->clearReceived();
            const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
            ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        } else {
            ASSERT_NO_FATAL_FAILURE(okAndOpen(c));
            ASSERT_TRUE(c.setPart(true));
            c.io->clearReceived();
            ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, c.log().size()));
        }
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();

        if (row.manualCatch) {
            // The right mould is empty: its look passes, inspected.
            ASSERT_TRUE(c.setPart(false));
            const int logFrom = c.log().size();
            const QJsonObject caught =
                act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 1}, {"fix_mold_index", 1}});
            ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("===> working event i/name: 3"); }, 30000))
                << "the right station was not looked at\n" << c.tail();
            ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();
            EXPECT_FALSE(c.log().mid(logFrom).contains("released by the OK verdict")) << c.tail();
        }
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();

        ASSERT_NO_FATAL_FAILURE(redetectPasses(c, 1));
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    }
}

// ---- A manual_catch looks at the mould it is aimed at ----

// The turntable with both stations, plain or semi-automatic, both taught,
// the right station looked at last (the next look is offered to the left
// station's group first). At a start of work the left mould (with a part in) is open, and
// in the first row of each pair the right one too: a stop on the left
// station, and on the right one where it is open. The part out, a
// manual_catch aimed at the right mould ("detect_index" 1,
// "fix_mold_index" 1) runs unit 3 alone, though the left mould signal
// holds too, and the machine stays held by the left station's stop. The
// control: aimed at the left mould, it runs unit 1 alone and releases the
// left stop (freeing the machine unless the right mould is open too).
// Either way the stop left is freed by its own station's look.
struct AimedCatch {
    std::string name;
    bool semiAutomatic;
    bool rightOpen;  // input 4 (the right mould) rises too
    int fixMold;     // 0 the left mould, 1 the right one
    friend void PrintTo(const AimedCatch& r, std::ostream* os) { *os << r.name; }
};

std::vector<AimedCatch> aimedCatchRows()
{
    std::vector<AimedCatch> out;
    for (const bool semi : {false, true}) {
        for (const bool rightOpen : {true, false}) {
            for (const int fixMold : {1, 0}) {
                const std::string name = std::string(semi ? "SemiAutomatic" : "Plain")
                                         + (rightOpen ? "_BothMouldsOpen" : "_LeftMouldAlone")
                                         + (fixMold == 1 ? "_AimedRight" : "_AimedLeftControl");
                out.push_back({name, semi, rightOpen, fixMold});
            }
        }
    }
    return out;
}

class StopOwnerAimedCatch : public ::testing::TestWithParam<AimedCatch> {};

// The log files' line of the cycle unit `unit` starts.
QByteArray workingEvent(int unit) { return "===> working event i/name: " + QByteArray::number(unit) + ' '; }

TEST_P(StopOwnerAimedCatch, OnlyTheAimedMouldIsLookedAtAndOnlyItsStopIsReleased)
{
    const AimedCatch& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
    const QJsonObject params{{"i_program_logic", 2},
                             {"i_program_turntable_type", 0},
                             {"i_isCloseAllow", true},
                             {"s_semi_automatic", row.semiAutomatic}};
    QString why = c.setParams(params);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();

    // The right station looked at last, the mould empty: its period over,
    // the next look is offered to the left station first.
    ASSERT_TRUE(c.setPart(false));
    int logFrom = c.log().size();
    QJsonObject caught = act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 1}, {"fix_mold_index", 1}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(workingEvent(3)); }, 30000)) << c.tail();
    ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();

    // A start of work finds the moulds open.
    const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
    ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
    ASSERT_TRUE(c.waitForLastWord("10000000")) << words(c) << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(true));
    why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); },
                                      kMouldOpen | (row.rightOpen ? kInput4 : 0));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    c.io->clearReceived();
    const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
    ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
    ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
    ASSERT_NO_FATAL_FAILURE(expectHeld(c));

    // The part out, the aimed mould is looked at: that station's unit
    // alone runs, and its look passes.
    const int looked = 1 + 2 * row.fixMold;
    const int other = 3 - 2 * row.fixMold;
    ASSERT_TRUE(c.setPart(false));
    logFrom = c.log().size();
    caught = act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 1}, {"fix_mold_index", row.fixMold}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    ASSERT_TRUE(spinUntil(
        [&] {
            const QByteArray since = c.log().mid(logFrom);
            return since.contains(workingEvent(1)) || since.contains(workingEvent(3));
        },
        30000))
        << "no station was looked at\n" << c.tail();
    ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains(workingEvent(looked))) << "unit " << looked << " was not looked at\n"
                                                                      << c.tail();
    EXPECT_FALSE(c.log().mid(logFrom).contains(workingEvent(other))) << "unit " << other << " was looked at\n"
                                                                      << c.tail();

    // What stays: the left stop when the right mould was looked at; the
    // right one when the left was and the right mould is open; else
    // nothing.
    const int left = row.fixMold == 1 ? 1 : (row.rightOpen ? 3 : -1);
    if (left >= 0) {
        ASSERT_TRUE(namesAStopOn(c, left)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        ASSERT_NO_FATAL_FAILURE(redetectPasses(c, left));
    }
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(); }, 30000))
        << compact(c.runState()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moulds, StopOwnerAimedCatch, ::testing::ValuesIn(aimedCatchRows()),
                         testsupport::CaseName());

// ---- A release aimed at another step ----

// The standard layout with product detection: unit 0 the product step,
// unit 1 the mould step. One of them is stopped by an NG (a part in): the
// product step (its regions see the part), or the mould step (the product
// step has none and passes). A release aimed at the other step
// (noactionmold at the mould step; redetect at the product step) is
// refused with code 1 naming the stopped step; nothing runs, nothing is
// recorded, no word is sent and the run state stays as it was. The
// control: the same release aimed at the stopped step, the part out,
// releases.
struct OtherStep {
    std::string name;
    bool productStepStopped;
    bool aimedAtTheStoppedStep;
    friend void PrintTo(const OtherStep& r, std::ostream* os) { *os << r.name; }
};

class StopOwnerRelease : public ::testing::TestWithParam<OtherStep> {};

TEST_P(StopOwnerRelease, AReleaseAimedAtAnotherStepIsRefusedNamingTheStoppedStep)
{
    const OtherStep& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, row.productStepStopped));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(testsupport::waitForHoldWord(*c.io)) << words(c) << "\n" << c.tail();
    const int stopped = row.productStepStopped ? 0 : 1;
    ASSERT_TRUE(namesAStopOn(c, stopped)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();

    const int other = 1 - stopped;
    const QString route = row.productStepStopped ? "/dide/action/noactionmold" : "/dide/action/redetect";
    const int aimed = row.aimedAtTheStoppedStep ? stopped : other;
    if (row.aimedAtTheStoppedStep) {
        ASSERT_TRUE(c.setPart(false));
    }
    const auto stateOf = [](const QJsonObject& s) {
        QJsonObject kept;
        for (const char* key : {"state", "sys_stop", "cur_detect", "io_output", "io_latched", "release_actions",
                                "hold_released_by", "warn_msg"})
            kept.insert(key, s.value(key));
        return kept;
    };
    const QJsonObject before = stateOf(c.runState());
    const int outputs = c.io->outputs();
    const int recorded = releasesRecorded(c);
    const int logFrom = c.log().size();
    c.io->clearReceived();
    const QJsonObject answer = act(c, route, aimedAt(aimed));
    const QByteArray since = c.log().mid(logFrom);

    if (row.aimedAtTheStoppedStep) {
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        EXPECT_TRUE(spinUntil([&] { return releasesRecorded(c) == recorded + 1; }, 30000));
        return;
    }
    EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
    const QString refusal = QStringLiteral("\"detect_index\" %1 is not the stopped step (stopped: %2)").arg(other).arg(stopped);
    EXPECT_TRUE(answer.value("msg").toString().startsWith(refusal)) << compact(answer).toStdString();
    EXPECT_EQ(answer.value("result").toObject(), QJsonObject());
    EXPECT_TRUE(since.contains((route + " refused: " + refusal).toUtf8())) << c.tail();
    EXPECT_FALSE(since.contains(QStringLiteral("===> working event i/name: %1").arg(other).toUtf8())) << c.tail();
    EXPECT_EQ(releasesRecorded(c), recorded)
        << sqlite3(c.appDir() + "/RECORD.db", "select remarks from RECORD order by rowid desc limit 5;").toStdString();
    // No output changes: a word sent again (the module's heartbeat showed
    // other outputs a moment) is the word of before.
    for (const QString& w : c.outputWords())
        EXPECT_EQ(w, testsupport::outputWord(outputs)) << words(c) << "\n" << c.tail();
    EXPECT_EQ(c.io->outputs(), outputs);
    EXPECT_EQ(stateOf(c.runState()), before) << compact(c.runState()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StopOwnerRelease,
    ::testing::Values(OtherStep{"ProductStepStopped_NoactionmoldAimedAtTheMouldStep", true, false},
                      OtherStep{"ProductStepStopped_Control_NoactionmoldAimedAtIt", true, true},
                      OtherStep{"MouldStepStopped_RedetectAimedAtTheProductStep", false, false},
                      OtherStep{"MouldStepStopped_Control_RedetectAimedAtIt", false, true}),
    testsupport::CaseName());

// ---- The stopped mould opens again ----

// An NG stop with the mould left open (a part in). The mould closes and
// opens again while output 1 holds it (the machine ignoring the hold),
// the part still in: that opening is kept for unit 1. A noactionmold of
// the stop then leaves the machine held until the new opening is
// inspected: with the part in it is found NG and held; with the part out
// it passes and its OK frees the machine. The same where the main thread
// is held busy past the IO link's limit as the mould opens again (its test
// hook stands in for a long wait): the opening was heard before the link
// went down, and is kept through the loss. And where the mould opens again
// once the link is lost: the stop does not cover it, the links' return
// keeps it for the stopped step. The control: no new opening, the
// noactionmold frees the machine itself.
TEST(StopOwnerReopened, AReleaseOfTheStopLeavesTheMachineHeldUntilTheNewOpeningIsInspected)
{
    enum Link { Up, LostAsItOpens, LostBefore };
    const struct {
        const char* name;
        bool reopened;
        bool partIn;  // at the release
        Link link;    // LostAsItOpens: the main thread held busy past the link's limit as it opens again
    } rows[] = {
        {"opened again, the part still in: found NG, held", true, true, Up},
        {"opened again, the part out: inspected OK, freed", true, false, Up},
        {"opened again as the link is lost, the part still in: found NG, held", true, true, LostAsItOpens},
        {"opened again while the link is lost, the part still in: found NG, held", true, true, LostBefore},
        {"control: not opened again, freed by the release", false, true, Up},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        const QString stall = c.root.path() + "/main-stall";
        if (row.link == LostAsItOpens)
            c.extraEnv.append({"ORVALE_TEST_MAIN_STALL", stall});
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        if (row.reopened && row.link == LostBefore) {
            const int logFrom = c.log().size();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, logFrom, [&] {
                c.io->setInputs(kMouldOpen);
                EXPECT_TRUE(spinUntil(
                    [&] {
                        return c.log().mid(logFrom).contains(
                            "the opening of unit 1 (input 1 high) came while a link is down");
                    },
                    10000))
                    << c.tail();
            }));
            EXPECT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logFrom).contains(
                        "the opening of unit 1 heard while a link was down came under the stop of its own station: "
                        "kept for it");
                },
                20000))
                << c.tail();
            EXPECT_TRUE(c.log().mid(logFrom).contains("kept for unit 1 while the stop of unit 1 holds the machine"))
                << c.tail();
        } else if (row.reopened && row.link == LostAsItOpens) {
            const int logFrom = c.log().size();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            const int before = c.started();
            {
                QFile busy(stall);
                ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
            }
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("main thread held busy"); }, 30000))
                << c.tail();
            c.io->setInputs(kMouldOpen);
            const bool lost = spinUntil(
                [&] { return c.log().mid(logFrom).contains("IO连接出现中断 - the machine is held"); }, 60000);
            QFile::remove(stall);
            ASSERT_TRUE(lost) << c.tail();
            EXPECT_TRUE(c.log().mid(logFrom).contains("the opening of unit 1 (input 1 high) holds output 1 from its edge"))
                << c.tail();
            ASSERT_TRUE(spinUntil([&] { return c.started() > before; }, 60000)) << "the link did not come back\n"
                                                                                 << c.tail();
            EXPECT_TRUE(c.log().mid(logFrom).contains("kept for unit 1 while a link is down (it was heard before the "
                                                      "link went down)"))
                << c.tail();
        } else if (row.reopened) {
            const int logFrom = c.log().size();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logFrom).contains("kept for unit 1 while the stop of unit 1 holds the machine");
                },
                30000))
                << c.tail();
        }
        ASSERT_TRUE(c.setPart(row.partIn));
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        const auto since = [&] { return c.log().mid(logFrom); };
        if (!row.reopened) {
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("noactionmold: cycle"))
                << compact(c.runState()).toStdString();
            continue;
        }
        // The new opening is inspected after the release, and the release
        // rested nothing itself.
        ASSERT_TRUE(verdictSince(c, logFrom, row.partIn ? "ng" : "ok")) << c.tail();
        EXPECT_FALSE(since().contains("output 1 released by noactionmold")) << c.tail();
        if (row.partIn) {
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            ASSERT_NO_FATAL_FAILURE(expectHeld(c));
            EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();
        } else {
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            const QString released = c.runState().value("hold_released_by").toString();
            EXPECT_TRUE(released.startsWith("the OK verdict of cycle") && released.contains("(unit 1 OK output)"))
                << released.toStdString();
        }
    }
}

// On the turntable the right mould opens again under its station's NG
// stop: the opening is kept for unit 3 (no cycle runs under the stop),
// also while the left station's re-sample still waits for its sample (a
// stop of one station holds the machine whatever the other station waits
// for), where the stop is the NG of the part or of the right station's own
// sample that could not be stored (the lens covered). The stop's release
// then leaves the machine held: the kept opening is inspected, NG with the
// part still in, and a stop is named on unit 3 again. The control: no
// sample waits.
TEST(StopOwnerReopened, OnTheTurntableTheReopenedMouldIsKeptUnderItsStopWhileTheOtherStationsSampleWaits)
{
    enum Stop { PartNg, SampleNotStored };
    const struct {
        const char* name;
        bool leftSampleWaits;
        Stop stop;
    } rows[] = {
        {"the left station's sample waits, the right stop the NG of the part", true, PartNg},
        {"the left station's sample waits, the right stop its own sample that could not be stored", true,
         SampleNotStored},
        {"control: no sample waits, the right stop the NG of the part", false, PartNg},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
        c.mouldOpen = kMouldOpenOnInput4;
        if (row.leftSampleWaits) {
            const QJsonObject armed = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
            ASSERT_EQ(armed.value("code").toInt(-1), 0) << compact(armed).toStdString();
            ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
                << compact(c.runState()).toStdString() << "\n" << c.tail();
        }
        if (row.stop == SampleNotStored) {
            // The right mould's opening takes its sample of a covered lens.
            const int logFrom = c.log().size();
            ASSERT_TRUE(c.setCover("covered"));
            ASSERT_TRUE(c.setPart(true));
            ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
            c.io->clearReceived();
            c.io->setInputs(c.mouldOpen);
            ASSERT_TRUE(c.waitForLastWord(kNgStop)) << words(c) << "\n" << c.tail();
            ASSERT_TRUE(c.log().mid(logFrom).contains("[HUB] detection 4: the sample was not stored")) << c.tail();
            ASSERT_TRUE(c.setCover(nullptr));
        } else {
            if (row.leftSampleWaits) {
                // The right station takes its sample of the empty mould.
                const int logFrom = c.log().size();
                const QJsonObject caught =
                    c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}, {"fix_mold_index", 1}});
                ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
                ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("of unit 3 sampled as a template"); },
                                      30000))
                    << c.tail();
            }
            ASSERT_NO_FATAL_FAILURE(ngStop(c));
        }
        ASSERT_TRUE(namesAStopOn(c, 3)) << compact(c.runState()).toStdString();

        // The right mould closes and opens again under the stop.
        const int reopenedFrom = c.log().size();
        const auto sinceReopened = [&] { return c.log().mid(reopenedFrom); };
        QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        c.io->setInputs(c.mouldOpen);
        const QByteArray kept = "kept for unit 3 while the stop of unit 3 holds the machine";
        const QByteArray cycle = "===> working event i/name: 3";
        spinUntil([&] { return sinceReopened().contains(kept) || sinceReopened().contains(cycle); }, 30000);
        ASSERT_TRUE(sinceReopened().contains(kept)) << c.tail();
        EXPECT_FALSE(sinceReopened().contains(cycle)) << "a cycle ran under the stop\n" << c.tail();

        // The stop's release leaves the machine held for the opening kept.
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(3));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(verdictSince(c, logFrom, "ng")) << c.tail();
        EXPECT_FALSE(c.log().mid(logFrom).contains("output 1 released by noactionmold")) << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        EXPECT_TRUE(namesAStopOn(c, 3)) << compact(c.runState()).toStdString();
    }
}

// An NG stop with the mould left open and the part in; work is stopped and
// started again ("i_isCloseAllow" holding the mould meanwhile, or not).
// Where the mould opened again since the stop's cycle, kept under the stop
// before the stop of work or heard opening while work was stopped, the
// start of work keeps that opening for unit 1 again (the run state names
// it): the noactionmold of the stop leaves the machine held until it is
// inspected, NG with the part still in, and the stop is named again. The
// controls: the mould left open throughout is the stop's own, and one that
// closed before the start is owed nothing: either way the noactionmold
// frees the machine as it did before.
// Whether the run state's "warn_msg" names an opening kept for `unit` as
// what holds output 1 (in either language of the camera).
bool namesAKeptOpening(const QJsonObject& state, int unit)
{
    const QString warning = state.value("warn_msg").toString();
    return warning.contains(QStringLiteral("Output 1 is held by the opening kept for unit %1").arg(unit))
           || warning.contains(QString::fromUtf8("输出1由为检测单元%1保留的开模保持").arg(unit));
}

TEST(StopOwnerReopened, ALookOwedToAReopenedMouldOutlastsAStopOfWork)
{
    enum Reopen { Not, UnderTheStop, WhileWorkIsStopped };
    const struct {
        const char* name;
        bool closeAllow;     // "i_isCloseAllow": the stop of work holds the mould
        Reopen reopen;
        bool closedAtStart;  // the mould closes again before the start
    } rows[] = {
        {"opened again under the stop, then a stop and a start of work: held, found NG", true, UnderTheStop, false},
        {"the same without \"i_isCloseAllow\"", false, UnderTheStop, false},
        {"opened again while work is stopped: held, found NG", true, WhileWorkIsStopped, false},
        {"control: the mould left open throughout, the stop's own: freed by the release", true, Not, false},
        {"control: opened again under the stop, closed before the start: freed by the release", true, UnderTheStop,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        if (row.closeAllow) {
            const QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        }
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        const auto reopen = [&](const char* heard) {
            const int logFrom = c.log().size();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(heard); }, 30000)) << c.tail();
        };
        if (row.reopen == UnderTheStop) {
            ASSERT_NO_FATAL_FAILURE(reopen("kept for unit 1 while the stop of unit 1 holds the machine"));
        }
        const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 7; }, 30000))
            << compact(c.runState()).toStdString();
        if (row.reopen == WhileWorkIsStopped) {
            ASSERT_NO_FATAL_FAILURE(reopen("the opening of unit 1 (input 1 high) came while work is stopped"));
        }
        if (row.closedAtStart) {
            const QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        }
        const int startFrom = c.log().size();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        const bool owed = row.reopen != Not && !row.closedAtStart;
        if (owed) {
            // The start names the opening owed a look, kept for unit 1 under
            // the stop, and the run state says what holds for it.
            EXPECT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(startFrom).contains(
                        "kept for unit 1 while the stop of unit 1 holds the machine");
                },
                30000))
                << c.tail();
            EXPECT_TRUE(c.log().mid(startFrom).contains("the mould of unit 1 reads open")) << c.tail();
            EXPECT_TRUE(spinUntil([&] { return namesAKeptOpening(c.runState(), 1); }, 30000))
                << compact(c.runState()).toStdString();
        }
        ASSERT_TRUE(testsupport::waitForHoldWord(*c.io)) << words(c) << "\n" << c.tail();
        if (row.closedAtStart) {
            EXPECT_TRUE(c.log().mid(startFrom).contains("the mould of unit 1 reads closed")) << c.tail();
        }
        if (!owed) {
            EXPECT_FALSE(namesAKeptOpening(c.runState(), 1)) << compact(c.runState()).toStdString();
        }
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        const auto since = [&] { return c.log().mid(logFrom); };
        if (!owed) {
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("noactionmold: cycle"))
                << compact(c.runState()).toStdString();
            continue;
        }
        // The owed opening is inspected after the release, and the release
        // rested nothing itself: the part is found, the stop named again.
        ASSERT_TRUE(verdictSince(c, logFrom, "ng")) << c.tail();
        EXPECT_FALSE(since().contains("output 1 released by noactionmold")) << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();
    }
}

// The mould opens while work is stopped ("i_isCloseAllow" holding it), and
// a setparams restarts work while detection stays stopped: that restart
// names a stop on unit 1 for the open mould. The opening heard before that
// stop is its stop's, not one that came under it: the start of work keeps
// nothing for it, and the stop's release (noactionmold, the part still in)
// frees the mould with no second look. The control: the mould opens again
// under that stop, which is owed its own look after the release (found NG,
// held again).
TEST(StopOwnerReopened, AnOpeningHeardWhileWorkIsStoppedIsCoveredByTheStopARestartNamesForIt)
{
    for (const bool reopenedUnderTheStop : {false, true}) {
        SCOPED_TRACE(reopenedUnderTheStop ? "control: opened again under the stop the restart named"
                                          : "the opening heard before the stop the restart named");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.setPart(true));
        const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 7; }, 30000))
            << compact(c.runState()).toStdString();
        const auto open = [&](const char* heard) {
            const int from = c.log().size();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(from).contains(heard); }, 30000)) << c.tail();
        };
        ASSERT_NO_FATAL_FAILURE(open("the opening of unit 1 (input 1 high) came while work is stopped"));
        // The same values again: the flow is rebuilt and work restarted,
        // detection stays stopped.
        const int restartFrom = c.log().size();
        why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(restartFrom).contains("found the mould open"); }, 30000))
            << c.tail();
        if (reopenedUnderTheStop) {
            why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            ASSERT_NO_FATAL_FAILURE(open("the opening of unit 1 (input 1 high) came while work is stopped"));
        }
        const int startFrom = c.log().size();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(testsupport::waitForHoldWord(*c.io)) << words(c) << "\n" << c.tail();
        if (reopenedUnderTheStop) {
            EXPECT_TRUE(spinUntil([&] { return namesAKeptOpening(c.runState(), 1); }, 30000))
                << compact(c.runState()).toStdString();
        } else {
            EXPECT_FALSE(c.log().mid(startFrom).contains("is owed a look")) << c.tail();
            EXPECT_FALSE(namesAKeptOpening(c.runState(), 1)) << compact(c.runState()).toStdString();
        }
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        if (reopenedUnderTheStop) {
            ASSERT_TRUE(verdictSince(c, logFrom, "ng")) << c.tail();
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            ASSERT_NO_FATAL_FAILURE(expectHeld(c));
            EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();
            continue;
        }
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("noactionmold: cycle"))
            << compact(c.runState()).toStdString();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        EXPECT_FALSE(c.log().mid(logFrom).contains("] * main            ng")) << c.tail();
        EXPECT_FALSE(c.runState().value("sys_stop").toBool(true)) << compact(c.runState()).toStdString();
    }
}

// On the turntable, a start of work ("i_isCloseAllow" on) finds the right
// mould open and names a stop on its unit; the left mould's opening is kept
// for its unit meanwhile. A setparams restarts work with both moulds open:
// the left mould is owed its kept opening's look, so the restart names no
// stop over it. The right stop's release then offers that opening: the part
// taken out, it is inspected OK and the machine goes free. (A stop named
// over the kept opening would keep the machine held after the release, for
// a release of its own that would answer for an opening still kept.)
TEST(StopOwnerReopened, ARestartOfWorkNamesNoStopOverAKeptOpening)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachTurntable(c, QJsonObject{{"i_isCloseAllow", true}}));
    ASSERT_TRUE(c.setPart(true));
    const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
    ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 7; }, 30000))
        << compact(c.runState()).toStdString();
    const int heardFrom = c.log().size();
    c.io->setInputs(kMouldOpenOnInput4);
    ASSERT_TRUE(spinUntil([&] { return c.log().mid(heardFrom).contains("came while work is stopped"); }, 30000))
        << c.tail();
    const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
    ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
    ASSERT_TRUE(namesAStopOn(c, 3)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    const int keptFrom = c.log().size();
    c.io->setInputs(kMouldOpenOnInput4 | kMouldOpen);
    ASSERT_TRUE(spinUntil(
        [&] { return c.log().mid(keptFrom).contains("kept for unit 1 while the stop of unit 3 holds the machine"); },
        30000))
        << c.tail();
    const int restartFrom = c.log().size();
    const auto sinceRestart = [&] { return c.log().mid(restartFrom); };
    const QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    // The restart's settle has looked at the left mould: it names a stop
    // on unit 1 or says that its kept opening answers for it.
    ASSERT_TRUE(spinUntil(
        [&] {
            return sinceRestart().contains("its opening is kept, inspected in turn")
                   || sinceRestart().contains("the stop of unit 1");
        },
        30000))
        << c.tail();
    EXPECT_TRUE(sinceRestart().contains("found the mould of unit 1 open (input 1 active): its opening is kept"))
        << c.tail();
    EXPECT_FALSE(sinceRestart().contains("the stop of unit 1")) << c.tail();
    ASSERT_TRUE(c.setPart(false));
    c.io->clearReceived();
    const int logFrom = c.log().size();
    const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(3));
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    QJsonObject s;
    EXPECT_TRUE(spinUntil(
        [&] {
            s = c.runState();
            return !s.value("sys_stop").toBool(true)
                   && s.value("hold_released_by").toString().startsWith("the OK verdict of cycle");
        },
        20000))
        << compact(s).toStdString() << "\n" << c.tail();
}

// A start of work that finds the mould open ("i_isCloseAllow" holding it
// while work stood still) names a stop on unit 1 holding O1 and O3, also
// where O1 is the NG signal and an OK pulses O2 ("i_isNG1OK2"). The
// stop's release (noactionmold, or forcerestore's no-check) is that step's
// pass: it takes off the stop's hold and the stop of work's, O1 and O3
// rest, nothing stays latched, the run state names no stop and says which
// release let the mould go. The control: the same without "i_isNG1OK2",
// whose OK output rests O1 and O3 itself.
TEST(StopOwnerNgSignal, TheReleaseOfAStopNamedAtAStartOfWorkFreesTheMould)
{
    const struct {
        const char* name;
        bool ngSignal;  // "i_isNG1OK2"
        const char* route;
    } rows[] = {
        {"control: without \"i_isNG1OK2\", noactionmold", false, "noactionmold"},
        {"control: without \"i_isNG1OK2\", forcerestore", false, "forcerestore"},
        {"\"i_isNG1OK2\", noactionmold", true, "noactionmold"},
        {"\"i_isNG1OK2\", forcerestore", true, "forcerestore"},
    };
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why =
        c.setParams(QJsonObject{{"i_isCloseAllow", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.setPart(false));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        why = c.setParams(QJsonObject{{"i_isNG1OK2", row.ngSignal}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        // The mould opens, is passed and stays open through a stop and a
        // start of work.
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        const int ok = c.verdicts("ok");
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 7; }, 30000))
            << compact(c.runState()).toStdString();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kNgStop)) << words(c) << "\n" << c.tail();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();

        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, QStringLiteral("/dide/action/%1").arg(row.route), aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        QJsonObject s;
        EXPECT_TRUE(spinUntil(
            [&] {
                s = c.runState();
                return !s.value("sys_stop").toBool(true)
                       && s.value("io_latched").toArray() == QJsonArray{0, 0, 0, 0, 0, 0, 0, 0}
                       && s.value("io_output").toArray().at(0).toInt(-1) == 0
                       && s.value("io_output").toArray().at(2).toInt(-1) == 0;
            },
            20000))
            << compact(s).toStdString() << "\n" << c.tail();
        const QString by = QStringLiteral("%1: cycle").arg(row.route);
        EXPECT_TRUE(s.value("hold_released_by").toString().startsWith(by)) << compact(s).toStdString();
        EXPECT_TRUE(c.log().mid(logFrom).contains(("output 1 released by " + by).toUtf8())) << c.tail();
        // Nothing is left to release, and the refusal says so.
        const QJsonObject refused = c.post("/dide/action/noactionmold", aimedAt(1));
        EXPECT_EQ(refused.value("code").toInt(-1), 1) << compact(refused).toStdString();
        EXPECT_TRUE(refused.value("msg").toString().contains("nothing holds the machine"))
            << compact(refused).toStdString();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
}

// Whether the run state says the machine is free: no stop named, nothing
// latched, O1 and O3 at rest. `s` gets the last run state read.
bool freesTheMachine(const TaughtCamera& c, QJsonObject& s)
{
    return spinUntil(
        [&] {
            s = c.runState();
            return !s.value("sys_stop").toBool(true)
                   && s.value("io_latched").toArray() == QJsonArray{0, 0, 0, 0, 0, 0, 0, 0}
                   && s.value("io_output").toArray().at(0).toInt(-1) == 0
                   && s.value("io_output").toArray().at(2).toInt(-1) == 0;
        },
        20000);
}

// An NG stop of unit 1, then the machine ignores its hold: the mould
// closes and opens again, and that opening is kept for unit 1.
void reopenedUnderItsStop(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    const int logFrom = c.log().size();
    const QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(spinUntil(
        [&] { return c.log().mid(logFrom).contains("kept for unit 1 while the stop of unit 1 holds the machine"); },
        30000))
        << c.tail();
}

// The mould opens again under its NG stop and that opening is kept, holding
// O1 for its own cycle; then "i_isNG1OK2" is turned on (the flow rebuilt,
// the stop and the kept opening kept). The stop's release offers the kept
// opening, whose look passes the empty mould: that inspected pass takes off
// the hold it carried, though its OK output only pulses O2. Left on, O1
// would stay held with no stop named and nothing to come that rests it.
// The control: the mode left off, whose OK rests O1 itself.
TEST(StopOwnerNgSignal, AnOpeningKeptBeforeTheNgSignalWasTurnedOnIsFreedByItsInspectedPass)
{
    const struct {
        const char* name;
        bool ngSignal;  // "i_isNG1OK2" turned on while the opening is kept
    } rows[] = {
        {"control: the mode left off", false},
        {"\"i_isNG1OK2\" turned on", true},
    };
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        why = c.setParams(QJsonObject{{"i_isNG1OK2", false}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(reopenedUnderItsStop(c));
        if (row.ngSignal) {
            why = c.setParams(QJsonObject{{"i_isNG1OK2", true}});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        }
        ASSERT_TRUE(c.setPart(false));
        const int ok = c.verdicts("ok");
        const QJsonObject answer = act(c, QStringLiteral("/dide/action/noactionmold"), aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        // The kept opening's own look, inspected, passes.
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 20000)) << c.tail();
        QJsonObject s;
        EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(s.value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
            << compact(s).toStdString();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
}

// A stop named at a start of work on the mould step, the last step of its
// station, in the layout with product detection: its release ends the
// period and holds nothing for the product step before it. A re-sample
// armed before the stop of work, and dropped as the start names the stop,
// leaves the product step pending in the period: the release must not hold
// output 1 for it (no pass of it would ever run on from the release, and
// the machine would stand held with no stop named). Rows: with and without
// "i_isNG1OK2"; the controls: no re-sample armed.
TEST(StopOwnerNgSignal, TheReleaseOfTheMouldStepsStopHoldsNothingForTheProductStep)
{
    const struct {
        const char* name;
        bool ngSignal;  // "i_isNG1OK2"
        bool resample;  // a re-sample armed before the stop of work
    } rows[] = {
        {"control: without \"i_isNG1OK2\", no re-sample", false, false},
        {"without \"i_isNG1OK2\", a re-sample dropped", false, true},
        {"control: \"i_isNG1OK2\", no re-sample", true, false},
        {"\"i_isNG1OK2\", a re-sample dropped", true, true},
    };
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, false));
    QString why =
        c.setParams(QJsonObject{{"i_isCloseAllow", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.setPart(false));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        why = c.setParams(QJsonObject{{"i_isNG1OK2", row.ngSignal}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        if (row.resample) {
            const QJsonObject armed = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
            ASSERT_EQ(armed.value("code").toInt(-1), 0) << compact(armed).toStdString();
            ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 4; }, 20000))
                << compact(c.runState()).toStdString();
        }
        // The mould opens while work stands still, and work starts again.
        const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt(-1) == 7; }, 30000))
            << compact(c.runState()).toStdString();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldOpen);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const int startFrom = c.log().size();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        EXPECT_EQ(c.log().mid(startFrom).contains("is dropped: a stop holds the machine"), row.resample) << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kNgStop)) << words(c) << "\n" << c.tail();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();

        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        QJsonObject s;
        EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(s.value("hold_released_by").toString().startsWith("noactionmold: cycle"))
            << compact(s).toStdString();
        EXPECT_TRUE(c.log().mid(logFrom).contains("output 1 released by noactionmold: cycle")) << c.tail();
        EXPECT_FALSE(c.log().mid(logFrom).contains("the mould held for unit")) << c.tail();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
}

// The product step's release runs on into the mould step, and output 1
// stays held from the release until the mould step's pass, also where O1
// is the NG signal ("i_isNG1OK2"): there the mould step's OK pulses O2 and
// leaves O1 alone, so its pass takes that hold off itself, named by it;
// otherwise nothing would and the machine would stand held with no stop
// named. With "i_isNG1OK2" the stop on the product step is the one of a
// product step that inspects nothing (its regions removed: its NG would
// drive O1). The control: the product step's NG stop (the part in) without
// "i_isNG1OK2", whose mould step's OK rests O1 itself. Released by
// noactionmold, or by forcerestore's no-check, the part taken out.
TEST(StopOwnerNgSignal, TheProductStepsReleaseHoldsTheMouldUntilTheMouldStepPasses)
{
    const struct {
        const char* name;
        bool ngSignal;  // "i_isNG1OK2", the product step's regions removed
        const char* route;
    } rows[] = {
        {"control: without \"i_isNG1OK2\", noactionmold", false, "noactionmold"},
        {"control: without \"i_isNG1OK2\", forcerestore", false, "forcerestore"},
        {"\"i_isNG1OK2\", noactionmold", true, "noactionmold"},
        {"\"i_isNG1OK2\", forcerestore", true, "forcerestore"},
    };
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, true));
    QString why = c.setParams(QJsonObject{{"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    bool regionsRemoved = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        why = c.setParams(QJsonObject{{"i_isNG1OK2", row.ngSignal}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        if (row.ngSignal && !regionsRemoved) {
            QJsonArray rois;
            const QJsonArray all =
                c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
            for (const QJsonValue& v : all) {
                if (v.toObject().value("detect_index").toInt() != 0)
                    rois.append(v);
            }
            const QJsonObject regions = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
            ASSERT_EQ(regions.value("code").toInt(-1), 0) << compact(regions).toStdString();
            ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
            regionsRemoved = true;
        }
        c.productHold = !row.ngSignal;
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        // The mould opens: a stop on the product step holds the machine.
        ASSERT_TRUE(c.setPart(!row.ngSignal));
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        c.io->clearReceived();
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.waitForLastWord(row.ngSignal ? "10000000" : kProductNgStop)) << words(c) << "\n" << c.tail();
        EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs() << "; words " << words(c);

        ASSERT_TRUE(c.setPart(false));
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, QStringLiteral("/dide/action/%1").arg(row.route), aimedAt(0));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        const QByteArray mouldStep = "===> working event i/name: 1";
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(mouldStep); }, 30000))
            << "the mould step never ran\n" << c.tail();
        const int mouldStepFrom = logFrom + c.log().mid(logFrom).indexOf(mouldStep);
        ASSERT_TRUE(verdictSince(c, mouldStepFrom, "ok")) << c.tail();
        c.productHold = false;
        QJsonObject s;
        EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
        // The mould step's pass let the mould go.
        EXPECT_TRUE(s.value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
            << compact(s).toStdString();
        EXPECT_TRUE(c.log().mid(mouldStepFrom).contains("output 1 released by the OK verdict of cycle")) << c.tail();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
}

// ---- An opening heard as the link is lost ----

// No stop holds; the main thread is held busy past the IO link's limit as
// the mould opens (its test hook stands in for a long work event): the
// opening was heard before the link went down. Once the links are back it
// is inspected, holding the machine until then: not named as a mould
// nothing inspected, which would leave it waiting for a release. With the
// part in it is found NG and held; empty, it passes and frees the machine.
// Starts a taught camera whose main thread the test holds busy while
// `stall` exists, and waits until its outputs have settled.
void startWithStallHook(TaughtCamera& c, const QString& stall)
{
    c.extraEnv.append({"ORVALE_TEST_MAIN_STALL", stall});
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
}

// clear_warn releases what held the machine when the camera took it. Sent
// while the main thread is busy, it waits there while the mould opens with
// the part in: that opening's hold, its cycle's and the NG stop it finds are
// not what the operator released, and the machine stays held. Control: the
// same clear_warn sent once the NG stop is shown rests the machine.
TEST(ClearWarnTakenBeforeAnOpening, LeavesTheHoldsThatCameAfterIt)
{
    for (const bool race : {true, false}) {
        SCOPED_TRACE(race ? "taken before the opening, acted on after it: held"
                          : "control: sent once the stop is shown: rested");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        const QString stall = c.root.path() + "/main-stall";
        ASSERT_NO_FATAL_FAILURE(startWithStallHook(c, stall));
        ASSERT_TRUE(c.setPart(true));
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const auto since = [&] { return QString::fromUtf8(c.log().mid(logFrom)); };
        QProcess clearWarn;
        const auto sendClearWarn = [&] {
            clearWarn.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d", "{}",
                                     c.api() + "/dide/action/clear_warn"});
        };
        if (race) {
            {
                QFile busy(stall);
                ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
            }
            ASSERT_TRUE(spinUntil([&] { return since().contains("main thread held busy"); }, 30000)) << c.tail();
            sendClearWarn();
            const bool taken = spinUntil([&] { return since().contains("[HTTP] clear_warn taken"); }, 30000);
            c.io->setInputs(kMouldOpen);
            const bool heard = spinUntil([&] { return since().contains("holds output 1 from its edge"); }, 30000);
            QFile::remove(stall);
            ASSERT_TRUE(taken && heard) << c.tail();
            ASSERT_TRUE(verdictSince(c, logFrom, "ng")) << c.tail();
        } else {
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(c.waitForLastWord(kNgStop)) << words(c) << "\n" << c.tail();
            ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 3; }, 20000))
                << compact(c.runState()).toStdString();
            sendClearWarn();
        }
        ASSERT_TRUE(spinUntil([&] { return clearWarn.state() == QProcess::NotRunning; }, 40000));
        const QJsonObject answer = QJsonDocument::fromJson(clearWarn.readAllStandardOutput()).object();
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        if (race) {
            // Nothing rested the mould hold since the opening: the latch
            // never let it go (a cycle's hold placed within the same output
            // window would hide that from the words).
            EXPECT_FALSE(since().contains("output 1 released by clear_warn")) << c.tail();
            EXPECT_FALSE(since().contains(QRegularExpression("\\[IO_OUTPUT\\] [01]{8} -> 0"))) << c.tail();
            ASSERT_NO_FATAL_FAILURE(expectHeld(c));
            EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();
        } else {
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        }
    }
}

TEST(OpeningThroughALinkLoss, IsInspectedOnceTheLinksAreBack)
{
    for (const bool partIn : {true, false}) {
        SCOPED_TRACE(partIn ? "the part in: found NG, held" : "the mould empty: inspected OK, freed");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        const QString stall = c.root.path() + "/main-stall";
        ASSERT_NO_FATAL_FAILURE(startWithStallHook(c, stall));
        ASSERT_TRUE(c.setPart(partIn));
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const auto since = [&] { return c.log().mid(logFrom); };
        const int before = c.started();
        {
            QFile busy(stall);
            ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(spinUntil([&] { return since().contains("main thread held busy"); }, 30000)) << c.tail();
        c.io->setInputs(kMouldOpen);
        const bool lost = spinUntil([&] { return since().contains("IO连接出现中断 - the machine is held"); }, 60000);
        QFile::remove(stall);
        ASSERT_TRUE(lost) << c.tail();
        ASSERT_TRUE(spinUntil([&] { return c.started() > before; }, 60000)) << "the link did not come back\n"
                                                                             << c.tail();
        EXPECT_TRUE(since().contains("kept for unit 1 while a link is down (it was heard before the link went down)"))
            << c.tail();
        ASSERT_TRUE(verdictSince(c, logFrom, partIn ? "ng" : "ok")) << c.tail();
        EXPECT_FALSE(since().contains("the links came back with the mould open")) << c.tail();
        // Nothing rested the mould hold before the verdict.
        const QString log = since();
        const int verdictAt = log.indexOf(QStringLiteral("* %1 %2").arg("main", -15).arg(partIn ? "ng" : "ok"));
        EXPECT_FALSE(log.left(verdictAt).contains(QRegularExpression("\\[IO_OUTPUT\\] [01]{8} -> 0"))) << c.tail();
        if (partIn) {
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            ASSERT_NO_FATAL_FAILURE(expectHeld(c));
            EXPECT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString();
        } else {
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
                << compact(c.runState()).toStdString();
        }
    }
}

// ---- The product step's release runs on into the mould step ----

// How the product step's stop was found: by the mould's opening, by a
// manual_catch aimed at the step with the mould closed, or by that
// manual_catch and then the step's redetect (NG again: the stop is the
// redetect's).
enum class Found { Opening, ManualCatch, ManualCatchAndRedetect };
// What came between the stop and its release: nothing, a setparams with
// the values in force (the flow is rebuilt and work restarted), or a stop
// and a start of work with the mould closed.
enum class Between { Nothing, SameParams, StopAndStart };

struct ProductRelease {
    std::string name;
    Found found;
    Between between;
    bool partInAtRelease;
    // The release: noactionmold aimed at the product step, or (the part
    // out) a manual_catch aimed at it whose look passes.
    bool byManualCatch = false;
    friend void PrintTo(const ProductRelease& r, std::ostream* os) { *os << r.name; }
};

class StopOwnerProductStep : public ::testing::TestWithParam<ProductRelease> {};

// The standard layout with product detection, both steps seeing the part:
// the product step's NG stop holds the machine, however it was found. Its
// release runs on into the mould step, which inspects the mould: with the
// part in, NG, its own stop named with its releases (the machine never
// stands held while the run state says nothing holds), and the part taken
// out its redetect frees the machine; with the part taken out before the
// release, the mould step passes and output 1 rests. The control: the stop
// found by the mould's opening.
TEST_P(StopOwnerProductStep, ItsReleaseRunsOnIntoTheMouldStep)
{
    const ProductRelease& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, true));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    if (row.found == Found::Opening) {
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
    } else {
        ASSERT_TRUE(c.setPart(true));
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        c.io->clearReceived();
        const int logFrom = c.log().size();
        const QJsonObject caught = act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 0}});
        ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(verdictSince(c, logFrom, "ng")) << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kProductNgStop)) << words(c) << "\n" << c.tail();
        if (row.found == Found::ManualCatchAndRedetect) {
            ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
            const int redetectFrom = c.log().size();
            const QJsonObject again = act(c, "/dide/action/redetect", QJsonObject{{"detect_index", 0}});
            ASSERT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString() << "\n" << c.tail();
            ASSERT_TRUE(verdictSince(c, redetectFrom, "ng")) << c.tail();
        }
    }
    ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();

    switch (row.between) {
    case Between::Nothing:
        break;
    case Between::SameParams: {
        const QString why = c.setParams({});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        break;
    }
    case Between::StopAndStart: {
        const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
        const QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        break;
    }
    }
    ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();

    ASSERT_TRUE(c.setPart(row.partInAtRelease));
    const int logFrom = c.log().size();
    c.io->clearReceived();
    const QJsonObject answer = row.byManualCatch
                                   ? act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 0}})
                                   : act(c, "/dide/action/noactionmold", aimedAt(0));
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
    // The mould step runs and inspects.
    const QByteArray mouldStep = "===> working event i/name: 1";
    ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(mouldStep); }, 30000))
        << "the mould step never ran\n" << c.tail();
    const int mouldStepFrom = logFrom + c.log().mid(logFrom).indexOf(mouldStep);
    // The product passed: its ejector rests.
    c.productHold = false;
    if (row.partInAtRelease) {
        // NG: its own stop named; the mould stays held.
        ASSERT_TRUE(verdictSince(c, mouldStepFrom, "ng")) << c.tail();
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        const QJsonObject state = c.runState();
        EXPECT_EQ(state.value("state").toInt(-1), 3) << compact(state).toStdString();
        EXPECT_TRUE(state.value("release_actions").toArray().contains("/dide/action/redetect"))
            << compact(state).toStdString();
        EXPECT_TRUE(c.waitForLastWord(kNgStop)) << words(c) << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        ASSERT_NO_FATAL_FAILURE(redetectPasses(c, 1));
    } else {
        ASSERT_TRUE(verdictSince(c, mouldStepFrom, "ok")) << c.tail();
    }
    // The mould step's pass frees the machine, and the run state says so.
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    QJsonObject state;
    EXPECT_TRUE(spinUntil(
        [&] {
            state = c.runState();
            return !state.value("sys_stop").toBool(true) && state.value("state").toInt(-1) == 0;
        },
        30000))
        << compact(state).toStdString();
    EXPECT_TRUE(state.value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
        << compact(state).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Found, StopOwnerProductStep,
    ::testing::Values(
        ProductRelease{"Control_FoundByTheOpening", Found::Opening, Between::Nothing, true},
        ProductRelease{"FoundByTheOpening_AfterASetparamsWithTheValuesInForce", Found::Opening, Between::SameParams,
                       true},
        ProductRelease{"FoundByTheOpening_AfterAStopAndAStartOfWork", Found::Opening, Between::StopAndStart, true},
        ProductRelease{"FoundByAManualCatch", Found::ManualCatch, Between::Nothing, true},
        ProductRelease{"FoundByAManualCatch_ThePartTakenOut", Found::ManualCatch, Between::Nothing, false},
        ProductRelease{"FoundByAManualCatchAndARedetect", Found::ManualCatchAndRedetect, Between::Nothing, true},
        ProductRelease{"FoundByAManualCatch_ReleasedByAManualCatchThatPasses", Found::ManualCatch, Between::Nothing,
                       false, true}),
    testsupport::CaseName());

// A manual cycle with nothing held is no release: a manual_catch aimed at
// the product step (the part out: OK) runs the product step alone, and the
// mould step does not run after it.
TEST(StopOwnerProductStep, AManualCatchWithNothingHeldChainsNothing)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, true));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
    c.io->clearReceived();
    const int logFrom = c.log().size();
    const QJsonObject caught = act(c, "/dide/action/manual_catch", QJsonObject{{"detect_index", 0}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(verdictSince(c, logFrom, "ok")) << c.tail();
    ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
    EXPECT_TRUE(c.log().mid(logFrom).contains("===> working event i/name: 0")) << c.tail();
    EXPECT_FALSE(c.log().mid(logFrom).contains("===> working event i/name: 1")) << c.tail();
    // What its start held waits for nothing: it goes with the pass, and
    // nothing is left holding the closed mould.
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the manual cycle"))
        << compact(c.runState()).toStdString();
}

// A redetect of the product step under its NG stop that inspected nothing
// (the step's regions removed after the stop) is no verdict: the stop stays
// as it was (state 3 on step 0, O2 still held), nothing runs on into the
// mould step, and the log files say so; noactionmold then releases it. The
// control: the step's regions in place, the part taken out, the
// redetect's inspected OK releases the stop and runs on into the mould step.
TEST(StopOwnerProductStep, ARedetectThatInspectedNothingLeavesItsStop)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, true));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    const QByteArray mouldStep = "===> working event i/name: 1";
    for (const bool regionsRemoved : {false, true}) {
        SCOPED_TRACE(regionsRemoved ? "the product step's regions removed" : "control: its regions in place");
        QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        c.productHold = true;
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        if (regionsRemoved) {
            QJsonArray rois;
            const QJsonArray all =
                c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
            for (const QJsonValue& v : all) {
                if (v.toObject().value("detect_index").toInt() != 0)
                    rois.append(v);
            }
            const QJsonObject regions = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
            ASSERT_EQ(regions.value("code").toInt(-1), 0) << compact(regions).toStdString();
            ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
            ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        }
        ASSERT_TRUE(c.setPart(false));
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/redetect", QJsonObject{{"detect_index", 0}});
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        if (regionsRemoved) {
            // Its cycle ran and inspected nothing.
            ASSERT_TRUE(verdictSince(c, logFrom, "not inspected")) << c.tail();
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            const QJsonObject s = c.runState();
            EXPECT_TRUE(s.value("sys_stop").toBool(false)) << compact(s).toStdString();
            EXPECT_EQ(s.value("state").toInt(-1), 3) << compact(s).toStdString();
            EXPECT_EQ(s.value("cur_detect").toInt(-1), 0) << compact(s).toStdString();
            EXPECT_EQ(s.value("io_output").toArray().at(0).toInt(-1), 1) << compact(s).toStdString();
            EXPECT_EQ(s.value("io_output").toArray().at(1).toInt(-1), 1) << compact(s).toStdString();
            EXPECT_FALSE(c.log().mid(logFrom).contains(mouldStep)) << c.tail();
            EXPECT_TRUE(c.log().mid(logFrom).contains("[Flow] redetect: cycle")
                        && c.log().mid(logFrom).contains("of unit 0 inspected nothing"))
                << c.tail();
            // Its own release still lets it go.
            logFrom = c.log().size();
            const QJsonObject released = act(c, "/dide/action/noactionmold", aimedAt(0));
            ASSERT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString() << "\n" << c.tail();
        }
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(mouldStep); }, 30000))
            << "the mould step never ran\n" << c.tail();
        const int mouldStepFrom = logFrom + c.log().mid(logFrom).indexOf(mouldStep);
        ASSERT_TRUE(verdictSince(c, mouldStepFrom, "ok")) << c.tail();
        c.productHold = false;
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        QJsonObject state;
        EXPECT_TRUE(spinUntil(
            [&] {
                state = c.runState();
                return !state.value("sys_stop").toBool(true) && state.value("state").toInt(-1) == 0;
            },
            30000))
            << compact(state).toStdString();
    }
}

// ---- What holds outside a stop is named ----

// Whether "warn_msg" says that output `output` is held by `en` (or its
// Chinese `zh`), and what releases it.
bool namesTheHolder(const QJsonObject& state, int output, const QString& en, const QString& zh)
{
    const QString warning = state.value("warn_msg").toString();
    return warning.contains(QStringLiteral("Output %1 is held by %2").arg(output).arg(en)) ||
           warning.contains(QString::fromUtf8("输出%1被保持：%2").arg(output).arg(zh));
}

// A stop of work with "i_isCloseAllow" holds the mould: the run state, with
// no stop to name, says so and what ends it. The control without it holds
// nothing and names nothing; a start of work with the mould closed rests
// the machine either way.
TEST(HeldOutsideAStop, TheStopOfWorkIsNamedWithWhatEndsIt)
{
    for (const bool closeAllow : {true, false}) {
        SCOPED_TRACE(closeAllow ? "\"i_isCloseAllow\": held and named" : "control: nothing held, nothing named");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        if (closeAllow) {
            const QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        }
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
        const auto named = [&](const QJsonObject& state) {
            return namesTheHolder(state, 1, "the stop of work (released by setstatus \"start\" with the mould closed",
                                  QString::fromUtf8("停止检测（解除：模具关闭时setstatus \"start\""));
        };
        QJsonObject state;
        ASSERT_TRUE(spinUntil(
            [&] {
                state = c.runState();
                return state.value("state").toInt(-1) == 7 && (!closeAllow || named(state));
            },
            30000))
            << compact(state).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        state = c.runState();
        EXPECT_EQ(named(state), closeAllow) << compact(state).toStdString();
        EXPECT_EQ(state.value("io_latched").toArray().at(0).toInt(), closeAllow ? 1 : 0)
            << compact(state).toStdString();
        if (!closeAllow) {
            EXPECT_FALSE(state.value("warn_msg").toString().contains("is held by")) << compact(state).toStdString();
        }
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        EXPECT_FALSE(named(c.runState())) << compact(c.runState()).toStdString();
    }
}

// A stop and a start of work given while the IO link is lost
// ("i_isCloseAllow"): the start cannot read the mould, so the links'
// return settles it as the start would have. With the mould closed it
// rests what the stop of work held: nothing stays held, latched or named,
// also where O1 is the NG signal ("i_isNG1OK2"). With the mould opened
// during the cut it names the stop of unit 1, which holds until its
// release. The control: the start given once the links are back.
TEST(HeldOutsideAStop, TheLinksReturnSettlesAStartOfWorkGivenWhileTheLinkWasLost)
{
    const struct {
        const char* name;
        bool startDuringTheCut;
        bool ngSignal;   // "i_isNG1OK2"
        bool mouldOpen;  // the mould opens during the cut
    } rows[] = {
        {"control: the start of work once the links are back", false, false, false},
        {"the start during the cut, the mould closed", true, false, false},
        {"the start during the cut, the mould closed, \"i_isNG1OK2\"", true, true, false},
        {"the start during the cut, the mould opened meanwhile", true, false, true},
    };
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why =
        c.setParams(QJsonObject{{"i_isCloseAllow", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.setPart(false));
    const auto setstatus = [&](const char* status) {
        const QJsonObject answer = c.post("/dide/action/setstatus", QJsonObject{{"status", status}});
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << status << ": " << compact(answer).toStdString();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        why = c.setParams(QJsonObject{{"i_isNG1OK2", row.ngSignal}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
        ASSERT_FALSE(c.moduleHolds()) << words(c) << "\n" << c.tail();

        c.io->clearReceived();
        const int logFrom = c.log().size();
        ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, logFrom, [&] {
            setstatus("stop");
            if (row.mouldOpen)
                c.io->setInputs(kMouldOpen);
            if (row.startDuringTheCut)
                setstatus("start");
        }));
        if (!row.startDuringTheCut) {
            // The links' return leaves the stop of work's hold to the start.
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("[Manager] the links came back"); },
                                  30000))
                << c.tail();
            ASSERT_TRUE(c.waitForLastWord("10000000")) << words(c) << "\n" << c.tail();
            setstatus("start");
        }
        if (row.mouldOpen) {
            ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            ASSERT_NO_FATAL_FAILURE(expectHeld(c));
            const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        }
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        QJsonObject s;
        EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
        EXPECT_FALSE(s.value("warn_msg").toString().contains("is held by")) << compact(s).toStdString();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
}

// setstatus "stop" taken while the IO link is lost: it releases what it
// names as it does in contact, while the lost link's word holds the
// machine. Under the NG stop of unit 1 its mould opens again and is kept
// for it; the mould closes. The stop of work drops that kept opening, and
// with it goes its hold (left behind, nothing owned it and nothing but
// another stop of work could take it off). Once the links are back and
// work runs again with the mould closed, the stop of unit 1 still stands;
// its release rests the machine and nothing is left named. The log files
// say what the stop of work took off during the cut. The control: the
// stop of work given before the link is lost.
TEST(HeldOutsideAStop, AStopOfWorkTakenDuringACutTakesOffWhatItReleases)
{
    for (const bool duringTheCut : {false, true}) {
        SCOPED_TRACE(duringTheCut ? "setstatus \"stop\" during the cut" : "control: setstatus \"stop\" before the cut");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        QString why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(reopenedUnderItsStop(c));
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();

        const auto setstatus = [&](const char* status) {
            const QJsonObject answer = c.post("/dide/action/setstatus", QJsonObject{{"status", status}});
            EXPECT_EQ(answer.value("code").toInt(-1), 0) << status << ": " << compact(answer).toStdString();
        };
        const int logFrom = c.log().size();
        if (!duringTheCut)
            setstatus("stop");
        ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, logFrom, [&] {
            if (duringTheCut)
                setstatus("stop");
        }));
        // The links' return has settled what it found.
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("the links came back"); }, 30000))
            << c.tail();
        EXPECT_EQ(c.log().mid(logFrom).contains("setstatus \"stop\" taken while the IO module is out of contact: the "
                                                "holds it releases are taken off"),
                  duringTheCut)
            << c.tail();
        // Work stopped rests the machine (no "i_isCloseAllow"); from the
        // start on, the stop of unit 1 holds it again.
        c.io->clearReceived();
        setstatus("start");
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));

        c.io->clearReceived();
        const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(1));
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        QJsonObject s;
        EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
        EXPECT_FALSE(s.value("warn_msg").toString().contains("is held by") ||
                     s.value("warn_msg").toString().contains(QString::fromUtf8("被保持")))
            << compact(s).toStdString();
        EXPECT_FALSE(c.log().contains("nothing owns this hold")) << c.tail();
    }
}

// A hold that nothing owns (here a stop's hold placed by a test hook with
// no stop of the flow behind it) is a fault the run state names, and the
// log files and the record say it once however often the run state is
// read. clear_warn takes it off. The control names nothing.
TEST(HeldOutsideAStop, AHoldNothingOwnsIsNamedAsAFaultOnce)
{
    for (const bool stray : {true, false}) {
        SCOPED_TRACE(stray ? "a stray hold of unit 7" : "control: no stray hold");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        if (stray)
            c.extraEnv.append({QStringLiteral("ORVALE_TEST_STRAY_HOLD"), QStringLiteral("7")});
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        const auto named = [&](const QJsonObject& state) {
            return namesTheHolder(state, 1, "a stop of unit 7 no longer named",
                                  QString::fromUtf8("检测单元7不再显示的停机，这是故障"));
        };
        const QByteArray said = "[IO_OUTPUT] output 1 is held by a stop of unit 7 no longer named";
        if (!stray) {
            const QString settled = c.awaitSettled();
            ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            EXPECT_FALSE(named(c.runState())) << compact(c.runState()).toStdString();
            EXPECT_FALSE(c.log().contains(said)) << c.tail();
            continue;
        }
        QJsonObject state;
        ASSERT_TRUE(spinUntil([&] { return named(state = c.runState()); }, 30000))
            << compact(state).toStdString() << "\n" << c.tail();
        EXPECT_FALSE(state.value("sys_stop").toBool(true)) << compact(state).toStdString();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(named(c.runState()));
        ASSERT_TRUE(spinUntil([&] { return c.recorded(QString::fromUtf8("没有拥有者的保持，这是故障")) >= 1; }, 30000))
            << c.tail();
        EXPECT_EQ(c.log().count(said), 1) << c.tail();
        EXPECT_EQ(c.recorded(QString::fromUtf8("没有拥有者的保持，这是故障")), 1);
        c.io->clearReceived();
        const QJsonObject cleared = c.post("/dide/action/clear_warn");
        ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        EXPECT_TRUE(spinUntil([&] { return !named(c.runState()); }, 30000)) << compact(c.runState()).toStdString();
    }
}

// At a start the camera sends the IO module nothing until it has heard
// it: the module keeps the word it was last sent (here the cut of the
// link lost before, which holds the machine). Until the module is heard
// the run state names that word for outputs 1 and 2 with what ends it;
// once it is heard, the start's settle holds the machine as a stop. The
// control, the start that heard the module, names nothing of it.
TEST(HeldOutsideAStop, TheWordTheModuleKeptFromBeforeAStartIsNamedUntilTheModuleIsHeard)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    const auto named = [&](const QJsonObject& state, int output) {
        return namesTheHolder(state, output, "the word the IO module kept from before this start",
                              QString::fromUtf8("IO模块保留的本次启动前的输出字"));
    };
    QJsonObject state = c.runState();
    EXPECT_FALSE(named(state, 1) || named(state, 2)) << compact(state).toStdString();

    c.io->setHeartbeatEnabled(false);
    ASSERT_TRUE(spinUntil([&] { return (c.io->outputs() & 1) != 0; }, 30000)) << words(c) << "\n" << c.tail();
    ::kill(pid_t(c.run->process().processId()), SIGKILL);
    ASSERT_TRUE(c.run->process().waitForFinished(30000));
    const QStringList command = c.net.deviceCommand(ORVALE_BIN);
    c.run->start(command.first(), command.mid(1));
    ASSERT_TRUE(spinUntil(
        [&] {
            state = c.runState();
            return state.value("fps").toInt() >= 1 && named(state, 1) && named(state, 2);
        },
        90000))
        << compact(state).toStdString() << "\n" << c.tail();
    EXPECT_EQ(state.value("state").toInt(), -1) << compact(state).toStdString();
    EXPECT_NE(c.io->outputs() & 1, 0) << words(c);

    c.io->setHeartbeatEnabled(true);
    ASSERT_TRUE(spinUntil(
        [&] {
            state = c.runState();
            return !named(state, 1) && !named(state, 2) && state.value("sys_stop").toBool(false);
        },
        60000))
        << compact(state).toStdString() << "\n" << c.tail();
    EXPECT_NE(c.io->outputs() & 1, 0) << words(c);
}

// ---- What clear_warn and a stop of work do to a stop ----

// An NG stop of the mould step. clear_warn rests its outputs but keeps the
// stop: state 3, "sys_stop" true, the same "release_actions" and step; the
// next opening holds the machine again. setstatus "stop" rests them too
// (state 7, "sys_stop" false while work is stopped); a start of work with
// the mould closed brings the same stop back, holding the machine. Either
// way only a release of the stop (here its redetect, the part out) frees
// the machine.
TEST(StopOwnerTable, ClearWarnAndAStopOfWorkKeepTheNgStop)
{
    for (const bool clearWarn : {true, false}) {
        SCOPED_TRACE(clearWarn ? "clear_warn" : "setstatus \"stop\", the mould closed, \"start\"");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        ASSERT_TRUE(namesAStopOn(c, 1)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        const auto stopOf = [](const QJsonObject& s) {
            return QJsonObject{{"state", s.value("state")},
                               {"sys_stop", s.value("sys_stop")},
                               {"cur_detect", s.value("cur_detect")},
                               {"release_actions", s.value("release_actions")}};
        };
        const QJsonObject stop = stopOf(c.runState());
        ASSERT_EQ(stop.value("state").toInt(-1), 3) << compact(stop).toStdString();

        c.io->clearReceived();
        if (clearWarn) {
            const QJsonObject cleared = c.post("/dide/action/clear_warn");
            ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            EXPECT_EQ(stopOf(c.runState()), stop) << compact(c.runState()).toStdString();
            // The mould closes and opens again: held again, the same stop.
            c.io->clearReceived();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->setInputs(kMouldOpen);
        } else {
            const QJsonObject stopped = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            ASSERT_EQ(stopped.value("code").toInt(-1), 0) << compact(stopped).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
            EXPECT_TRUE(spinUntil(
                [&] {
                    const QJsonObject s = c.runState();
                    return s.value("state").toInt(-1) == 7 && !s.value("sys_stop").toBool(true);
                },
                30000))
                << compact(c.runState()).toStdString();
            QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->clearReceived();
            const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
            ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        }
        ASSERT_TRUE(testsupport::waitForHoldWord(*c.io)) << words(c) << "\n" << c.tail();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        ASSERT_NO_FATAL_FAILURE(expectHeld(c));
        EXPECT_EQ(stopOf(c.runState()), stop) << compact(c.runState()).toStdString();

        ASSERT_NO_FATAL_FAILURE(redetectPasses(c, 1));
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
    }
}

// ---- What the texts say ----

// Under a user flow (the standard layout stored as the user flow) output 1
// stays held after an NG with no stop of its own. A release is refused
// naming that hold and what releases it (clear_warn, setstatus "stop"),
// never as if nothing held. The control: after clear_warn nothing holds,
// and the same release is refused saying so.
TEST(StopOwnerTexts, ARefusalUnderAUserFlowNamesItsHoldAndItsReleases)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString stored = c.storeStandardAsUserFlow();
    ASSERT_TRUE(stored.isEmpty()) << stored.toStdString();
    const QString why = c.setParams(TaughtCamera::userFlowInForce());
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    ASSERT_TRUE(c.setPart(true));
    const int ng = c.verdicts("ng");
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << c.tail();
    ASSERT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 30000)) << words(c);

    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "control: after clear_warn" : "the user flow's hold");
        if (cleared) {
            const QJsonObject answer = c.post("/dide/action/clear_warn");
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        }
        const int logFrom = c.log().size();
        const QJsonObject answer = act(c, "/dide/action/redetect", QJsonObject{{"detect_index", 1}});
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        const QString msg = answer.value("msg").toString();
        if (cleared) {
            EXPECT_EQ(msg, "nothing holds the machine: there is no stop to release");
            continue;
        }
        EXPECT_FALSE(msg.startsWith("nothing holds the machine")) << msg.toStdString();
        EXPECT_TRUE(msg.contains("output 1 is held by")) << msg.toStdString();
        EXPECT_TRUE(msg.contains("clear_warn") && msg.contains("setstatus \"stop\"")) << msg.toStdString();
        EXPECT_TRUE(c.log().mid(logFrom).contains(("/dide/action/redetect refused: " + msg).toUtf8())) << c.tail();
        EXPECT_TRUE(c.moduleHolds()) << words(c);
    }
}

// An NG stop, the part taken out: the safety door opened and closed has
// the mould step looked at again, and its pass names the unit it released
// ("(unit 1 OK output)"), in the run state and the log files, as a
// redetect's pass does (the control).
TEST(StopOwnerTexts, TheSafetyDoorsPassNamesItsUnit)
{
    for (const bool door : {true, false}) {
        SCOPED_TRACE(door ? "the safety door" : "control: a redetect");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        const QString settled = c.awaitSettled();
        ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        ASSERT_TRUE(c.setPart(false));
        const int logFrom = c.log().size();
        if (door) {
            const QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kDoorOpen);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            c.io->setInputs(kMouldOpen);
        } else {
            const QJsonObject answer = act(c, "/dide/action/redetect", QJsonObject{{"detect_index", 1}});
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        }
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << words(c) << "\n" << c.tail();
        const QString released = c.runState().value("hold_released_by").toString();
        EXPECT_TRUE(released.startsWith("the OK verdict of cycle")) << released.toStdString();
        EXPECT_TRUE(released.endsWith("(unit 1 OK output)")) << released.toStdString();
        EXPECT_TRUE(spinUntil(
            [&] { return c.log().mid(logFrom).contains(("output 1 released by " + released).toUtf8()); }, 30000))
            << c.tail();
    }
}

// A turntable opening kept for the right station (it opens while the left
// station is inspected), then a rebuild that switches the right station
// off ("i_program_turntable_type" 1, the left alone). Whatever the flow
// does with that opening, nothing holds unnamed: while output 1 stays
// active the run state names a stop with its releases, and the release of
// the stop it names either frees the machine or leaves another named.
// A stop named holds output 1 itself, as the module sees. So too in the
// semi-automatic turntable, where the right mould's input 4 holds it
// waiting for input 3 and a rebuild for the standard layout
// ("i_program_logic" 0) takes the right station away. Output 1 stays
// active through the rebuild: the stop named holds before the opening's
// hold it stands in for goes.
TEST(StopOwnerTexts, AKeptOpeningWhoseStationIsSwitchedOffLeavesNoUnnamedHold)
{
    const struct {
        const char* name;
        bool semiAutomatic;
        QJsonObject rebuild;  // the change that takes the right station away
    } rows[] = {{"the right station switched off", false, QJsonObject{{"i_program_turntable_type", 1}}},
                {"semi-automatic: the standard layout, its opening waiting for input 3", true,
                 QJsonObject{{"i_program_logic", 0}}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        QString why = c.setParams(QJsonObject{{"i_program_logic", 2}, {"i_program_turntable_type", 0},
                                              {"s_moulding_delaytime", 3}, {"s_semi_automatic", row.semiAutomatic}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = c.awaitSettled();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.setPart(false));
        const int logFrom = c.log().size();
        const int triggers = c.triggers();
        if (row.semiAutomatic) {
            // The right mould opens: input 4 holds it for input 3.
            c.io->clearReceived();
            c.io->setInputs(kMouldClosed | kInput4);
            ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 30000)) << c.tail();
            ASSERT_TRUE(c.waitForLastWord("10000000")) << words(c) << "\n" << c.tail();
        } else {
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 30000)) << c.tail();
            c.io->setInputs(kMouldOpen | kInput4);
            ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("kept for unit 3 while unit 1 works"); },
                                  30000))
                << c.tail();
        }
        // Held from here on, by the opening and then by the stop named in
        // its place: no word the rebuild sends rests output 1.
        ASSERT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 5000)) << words(c) << "\n" << c.tail();
        const int wordsBefore = c.outputWords().size();
        why = c.setParams(row.rebuild);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
        const QStringList through = c.outputWords().mid(wordsBefore);
        EXPECT_TRUE(testsupport::holdAtRest(through).isEmpty())
            << "the rebuild let output 1 rest: " << through.join(' ').toStdString() << "\n" << c.tail();
        // The words race the camera's own order of the two, which its log
        // files tell: the stop's hold is placed, and only then may the
        // opening's hold go ("output 1 released by ..., held now by its
        // named stop" is said only where that lets output 1 rest).
        if (row.semiAutomatic) {
            const QRegularExpression placedLine(QStringLiteral("the opening of unit 3 [^\\n]*its hold placed"));
            const auto since = [&] { return QString::fromUtf8(c.log().mid(logFrom)); };
            ASSERT_TRUE(spinUntil([&] { return since().contains(placedLine); }, 10000)) << c.tail();
            const QString log = since();
            const int released = log.indexOf("held now by its named stop");
            EXPECT_TRUE(released < 0 || log.indexOf(placedLine) < released)
                << "the opening's hold went before the stop named in its place held:\n"
                << log.toStdString();
        }

        // Until nothing holds, each stop named is released in turn.
        const auto namedOrFree = [&](QJsonObject* state) {
            *state = c.runState();
            const bool named =
                state->value("sys_stop").toBool() && !state->value("release_actions").toArray().isEmpty();
            return named || (state->value("io_output").toArray().at(0).toInt() == 0 && !c.moduleHolds());
        };
        bool free = false;
        for (int released = 0; released < 3 && !free; ++released) {
            QJsonObject state;
            // Settled: two heartbeats with the same state.
            ASSERT_TRUE(twoHeartbeatsAnswered(c)) << c.tail();
            EXPECT_TRUE(spinUntil([&] { return namedOrFree(&state); }, 30000))
                << "output 1 active with no stop named: " << compact(state).toStdString() << "; module "
                << c.io->outputs() << "\n" << c.tail();
            if (!state.value("sys_stop").toBool()) {
                free = true;
                break;
            }
            // A named stop holds output 1 as its own lock: the kept opening's
            // lock it took the place of is gone.
            EXPECT_TRUE(c.moduleHolds()) << "a stop named with the machine free: " << compact(state).toStdString()
                                         << "; words " << words(c) << "\n" << c.tail();
            EXPECT_EQ(state.value("io_output").toArray().at(0).toInt(), 1) << compact(state).toStdString();
            const int stopped = state.value("cur_detect").toInt();
            const QJsonObject answer = act(c, "/dide/action/noactionmold", aimedAt(stopped));
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        }
        EXPECT_TRUE(free) << "still held after three releases: " << compact(c.runState()).toStdString() << "\n"
                          << c.tail();
    }
}

// Waits until the main camera of a group shows the stop, its cycle over
// (state 3) and both links up, in one run state read: a read that was not
// answered (a 503 while the route still finished the one before, or no
// answer in time) is no state, and the unit stopped is the one that
// reading names. `shown` is the last state read.
bool showsTheStop(const orvalegroup::Camera& main, QJsonObject* shown)
{
    return spinUntil(
        [&] {
            const QJsonObject state = main.runState();
            if (!state.isEmpty())
                *shown = state;
            return state.value("sys_stop").toBool() && state.value("state").toInt(-1) == 3
                   && state.contains("cur_detect");
        },
        60000);
}

// With the product step untaught (no region that inspects) and O1 the NG
// signal ("i_isNG1OK2"), the product step's pass would free the mould: its
// cycle names a stop on the product step instead. A change of a flow
// parameter rebuilds the flow: the stop stays on the product step, holding
// the machine, not moved onto the mould step behind it (where the product
// step's outputs would be left to the mould step's stop). Its release then
// runs on into the mould step, whose inspected pass frees the machine: in
// the same mode, and where the change turns the NG signal off (O1 the
// mould's hold again, which the release alone must not rest).
struct CarriedProductStop {
    std::string name;
    QJsonObject change;  // the parameters whose change rebuilds the flow
    friend void PrintTo(const CarriedProductStop& r, std::ostream* os) { *os << r.name; }
};

class StopOwnerCarriedProductStop : public ::testing::TestWithParam<CarriedProductStop> {};

TEST_P(StopOwnerCarriedProductStop, StaysOnItsStepAndItsReleaseRunsOnIntoTheMouldStep)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, false));
    QString why = c.setParams(QJsonObject{{"i_isNG1OK2", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", 0.3}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();

    const int logFrom = c.log().size();
    why = c.setParams(GetParam().change);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains("[Flow] the machine stays held"); }, 20000))
        << c.tail();
    EXPECT_TRUE(namesAStopOn(c, 0)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.waitForSettledWords()) << words(c) << "\n" << c.tail();
    EXPECT_EQ(c.runState().value("io_output").toArray().at(0).toInt(-1), 1) << compact(c.runState()).toStdString();

    const int releaseFrom = c.log().size();
    const QJsonObject answer = act(c, QStringLiteral("/dide/action/noactionmold"), aimedAt(0));
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return c.log().mid(releaseFrom).contains("===> working event i/name: 1"); }, 20000))
        << "the mould step never ran after the release\n" << c.tail();
    QJsonObject s;
    EXPECT_TRUE(freesTheMachine(c, s)) << compact(s).toStdString() << "\n" << c.tail();
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilds, StopOwnerCarriedProductStop,
    ::testing::Values(CarriedProductStop{"InTheSameMode", QJsonObject{{"s_moulding_delaytime", 0.2}}},
                      CarriedProductStop{"TurningTheNgSignalOff", QJsonObject{{"i_isNG1OK2", false}}}),
    testsupport::CaseName());

// A camera group of two, the sub camera sees a defect: its NG holds the
// machine through the main camera. A release sent to the sub camera is
// refused naming the main camera, where it is given; the same release sent
// to the main camera (the control) is taken.
TEST(StopOwnerTexts, AReleaseSentToASubCameraIsRefusedNamingTheMainCamera)
{
    orvalegroup::OrvaleGroup g(1, {1});
    if (!g.ok())
        GTEST_SKIP() << "no camera group here: " << g.why().toStdString();
    const QString why = g.startUp();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << g.main().tail();
    orvalegroup::Camera& main = g.main();
    orvalegroup::Camera& sub = g.camera(1);
    QJsonObject shown;
    g.io->clearReceived();
    g.io->setInputs(0b11);
    ASSERT_TRUE(testsupport::waitForHoldWord(*g.io, 60000)) << g.outputWords().join(' ').toStdString() << "\n"
                                                          << main.tail();
    ASSERT_TRUE(showsTheStop(main, &shown)) << compact(shown).toStdString() << "\n" << main.tail();
    const int stopped = shown.value("cur_detect").toInt();
    for (const char* route : {"/dide/action/redetect", "/dide/action/noactionmold"}) {
        SCOPED_TRACE(route);
        const int logFrom = sub.logText().size();
        const QJsonObject answer =
            sub.post(route, QJsonObject{{"detect_index", stopped}, {"uuids", QJsonArray{main.id, sub.id}}});
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        const QString msg = answer.value("msg").toString();
        EXPECT_TRUE(msg.startsWith("this camera is a sub camera")) << msg.toStdString();
        EXPECT_TRUE(msg.contains(QStringLiteral("the main camera %1 (%2)").arg(main.id, main.address())))
            << msg.toStdString();
        EXPECT_TRUE(spinUntil(
            [&] { return sub.logText().mid(logFrom).contains((QString(route) + " refused: " + msg).toUtf8()); },
            30000))
            << sub.tail();
    }
    EXPECT_TRUE(g.io->outputs() & 1) << g.outputWords().join(' ').toStdString();
    // The control, once the main camera shows the same stop again.
    ASSERT_TRUE(showsTheStop(main, &shown)) << compact(shown).toStdString() << "\n" << main.tail();
    ASSERT_EQ(shown.value("cur_detect").toInt(), stopped) << compact(shown).toStdString();
    const QJsonObject taken = main.post("/dide/action/redetect", QJsonObject{{"detect_index", stopped}});
    EXPECT_EQ(taken.value("code").toInt(-1), 0) << compact(taken).toStdString() << "\n" << main.tail();
}

// A camera group of two where only the sub camera sees the part: the
// sub's NG holds the machine through the main camera. A noactionmold
// naming only the main camera (which passed that cycle) would let nothing
// pass: it is refused with code 1 naming the sub camera whose NG keeps the
// stop; nothing runs or is recorded, and the outputs and the run state
// stay as they were. The control: naming the sub camera, it is taken, the
// stopped step passes unchecked and the release is recorded.
TEST(StopOwnerTexts, ANoactionmoldNamingNoCameraThatJudgedNgIsRefusedNamingTheOneThatDid)
{
    orvalegroup::OrvaleGroup g(1, {1});
    if (!g.ok())
        GTEST_SKIP() << "no camera group here: " << g.why().toStdString();
    const QString why = g.startUp();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << g.main().tail();
    orvalegroup::Camera& main = g.main();
    orvalegroup::Camera& sub = g.camera(1);
    g.io->clearReceived();
    g.io->setInputs(0b11);
    ASSERT_TRUE(testsupport::waitForHoldWord(*g.io, 60000)) << g.outputWords().join(' ').toStdString() << "\n"
                                                          << main.tail();
    QJsonObject shown;
    ASSERT_TRUE(showsTheStop(main, &shown)) << compact(shown).toStdString() << "\n" << main.tail();
    const int stopped = shown.value("cur_detect").toInt();
    const auto stateOf = [](const QJsonObject& s) {
        QJsonObject kept;
        for (const char* key : {"state", "sys_stop", "cur_detect", "io_output", "io_latched", "release_actions",
                                "hold_released_by"})
            kept.insert(key, s.value(key));
        return kept;
    };
    // Settled: the run state read twice alike.
    QJsonObject before;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QJsonObject first = stateOf(main.runState());
            before = stateOf(main.runState());
            return first == before;
        },
        30000));
    const int outputs = g.io->outputs();
    const int recorded = main.recorded(QString::fromUtf8("不检测此模"));
    const int logFrom = main.logText().size();
    g.io->clearReceived();

    const QJsonObject refused =
        main.post("/dide/action/noactionmold", QJsonObject{{"detect_index", stopped}, {"uuids", QJsonArray{main.id}}});
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << compact(refused).toStdString() << "\n" << main.tail();
    const QString msg = refused.value("msg").toString();
    EXPECT_TRUE(msg.contains(QStringLiteral("no camera named in \"uuids\" judged the stopped cycle of unit %1 NG")
                                 .arg(stopped)))
        << msg.toStdString();
    EXPECT_TRUE(msg.contains(QStringLiteral("the NG of camera %1 keeps the stop").arg(sub.id))) << msg.toStdString();
    EXPECT_TRUE(spinUntil(
        [&] {
            return main.logText().mid(logFrom).contains(("/dide/action/noactionmold refused: " + msg).toUtf8());
        },
        30000))
        << main.tail();
    EXPECT_FALSE(main.logText().mid(logFrom).contains("===> working event")) << main.tail();
    EXPECT_EQ(main.recorded(QString::fromUtf8("不检测此模")), recorded);
    EXPECT_EQ(g.io->outputs(), outputs);
    for (const QString& w : g.outputWords())
        EXPECT_EQ(w, testsupport::outputWord(outputs)) << g.outputWords().join(' ').toStdString();
    EXPECT_EQ(stateOf(main.runState()), before) << compact(main.runState()).toStdString();

    // The control: naming the sub camera, whose NG holds, the stopped step
    // passes unchecked (the sub's NG let pass) and the release is recorded.
    const QJsonObject taken =
        main.post("/dide/action/noactionmold", QJsonObject{{"detect_index", stopped}, {"uuids", QJsonArray{sub.id}}});
    EXPECT_EQ(taken.value("code").toInt(-1), 0) << compact(taken).toStdString() << "\n" << main.tail();
    const QByteArray subLetPass =
        "] * " + QByteArray("sub_0").leftJustified(15, ' ') + " " + QByteArray("not inspected").leftJustified(15, ' ');
    EXPECT_TRUE(spinUntil([&] { return main.logText().mid(logFrom).contains(subLetPass); }, 30000)) << main.tail();
    EXPECT_TRUE(spinUntil([&] { return main.recorded(QString::fromUtf8("不检测此模")) == recorded + 1; }, 30000));
}

}  // namespace
