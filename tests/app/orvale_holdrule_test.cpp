// Only an inspection or the operator frees the machine. One camera taught
// the way a plant teaches it (tools/demoteach: the mould step, templates
// from the live picture), run as the whole program in a network namespace
// of its own beside the IO-module simulator, meets every event that
// rebuilds its flow, re-reads its files, restarts it or brings its link
// back, in three states:
//   - an NG stop with a part left in the mould (the mould still open);
//   - a cycle in flight with a part in (the event lands between the rise
//     of input 1 and the verdict; the detection waits 3 s after the
//     trigger, so the window is wide);
//   - idle after an OK, the mould closed;
// and, for the events that meet them:
//   - with product detection on, the product step's NG stop with the
//     safety door closed (input 2 high);
//   - an OK cycle with the mould left open and then a part in, the mould
//     signal on input 1 or, wired for the backup input, on input 4 or on
//     input 1 itself.
// In all but the idle state no output word after the event puts the hold
// output O1 (or the product step's O2) to rest, the run state names the
// stop and its release, the next redetect inspects and catches the part,
// and once the part is out a redetect passes and releases. In the idle
// state the event leaves the machine free once it is over, and the next
// opening is inspected.
//
// Beside the table: a setparams refused because another writer holds
// PARAM.db changes nothing in force, a resample during a stop never takes
// a part into a template unseen, every hold ends when what it waits for is
// done (the trigger's re-detect under a stop, a rebuild of the flow that
// kept the stop among them, its stop's release where that
// look does not pass, an opening kept where output 1 is the NG signal, the
// semi-automatic opening after its stop's release, held until input 3), and
// in a camera group a sub camera shows
// its own rest levels while a lost and returning sub link leaves the main
// camera held with a named release.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"
#include "support/clientrun.h"
#include "support/devicefixture.h"
#include "support/orvalegroup.h"
#include "support/outputwords.h"
#include "support/scratchdir.h"
#include "support/sqlite3tool.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/testlan/vethpair.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using apptest::OrvaleRun;
using clientrun::runClient;
using clientrun::spinUntil;
using clientrun::sqlite3;
using namespace taughtcamera;

// Checks that a held machine is held with a named release and that the
// next redetect catches the part still in the mould; then, the part taken
// out, that a redetect passes and releases it (or, on a camera that no
// longer knows the mould, `inspectable` false, the operator's no-check
// release). The words are those sent since the event.
// The run state names a stop that holds the machine and its releases
// (waited for: the event that made it may still be settling).
bool namesItsStop(const TaughtCamera& c)
{
    return spinUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("sys_stop").toBool() && !s.value("release_actions").toArray().isEmpty();
        },
        20000);
}

void expectHeldCaughtAndReleased(TaughtCamera& c, bool inspectable)
{
    const auto words = [&] { return c.outputWords().join(' ').toStdString(); };
    // The stop names itself and its release once the event is over.
    EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs() << "; words " << words();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << words() << "\n" << c.tail();

    // The operator has the held step looked at again: the part is caught.
    // (A camera reset to the factory knows no region: it is taught again
    // first, and the operator lets this mould pass by hand.)
    if (inspectable) {
        // A release given while a cycle still runs is refused until it has
        // ended (a stop can be named while the cycle it interrupted ends),
        // and so is one that waited while that cycle named its stop: the
        // operator gives it again then. The verdict awaited is the
        // redetect's own, logged after its condition, never the
        // interrupted cycle's, which may end while the request waits.
        int logAt = 0;
        QJsonObject again;
        QElapsedTimer asked;
        spinUntil(
            [&] {
                if (asked.isValid() && asked.elapsed() < 200)
                    return false;
                asked.start();
                logAt = c.log().size();
                again = c.post("/dide/action/redetect", QJsonObject{{"detect_index", c.stoppedStep()}});
                const QString msg = again.value("msg").toString();
                return !msg.contains("is working") && !msg.contains("was named after this request came");
            },
            20000);
        EXPECT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString();
        const QByteArray ngVerdict = "] * " + QByteArray("main").leftJustified(15, ' ') + " " +
                                     QByteArray("ng").leftJustified(15, ' ');
        EXPECT_TRUE(spinUntil(
            [&] {
                const QByteArray since = c.log().mid(logAt);
                const int redetect = since.indexOf("FlowPart_Cond_ReDetect");
                return redetect >= 0 && since.indexOf(ngVerdict, redetect) >= 0;
            },
            20000))
            << "the redetect inspected nothing\n" << c.tail();
        EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs() << "; words " << words();
        EXPECT_EQ(c.holdAtRest(), QStringList()) << words() << "\n" << c.tail();
    }

    // The part taken out, the next redetect passes and releases (or the
    // operator's no-check cycle, naming this camera).
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject released =
        inspectable ? c.post("/dide/action/redetect", QJsonObject{{"detect_index", c.stoppedStep()}})
                    : c.post("/dide/action/noactionmold",
                             QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << words() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(); }, 20000))
        << compact(c.runState()).toStdString();
}

// What the next opening (of an empty mould) after the event is.
enum class NextOpening {
    Passes,   // inspected and passed
    Sampled,  // a resample takes it as its sample: not inspected, passed
    // The camera knows no region (a factory reset): it inspects nothing and
    // holds the machine as a stop named for it.
    HeldUntaught,
};

// The machine is free once the event is over, and the next opening is as
// `next` says.
void expectFreeAndInspected(TaughtCamera& c, NextOpening next)
{
    EXPECT_TRUE(spinUntil([&] { return !c.moduleHolds() && !c.runState().value("sys_stop").toBool(); }, 20000))
        << "the module's outputs " << c.io->outputs() << "; words " << c.outputWords().join(' ').toStdString()
        << "; run state " << compact(c.runState()).toStdString() << "\n"
        << c.tail();
    const int ok = c.verdicts("ok");
    const int verdicts = ok + c.verdicts("ng");
    const int sampled = c.verdicts("sampled");
    c.io->setInputs(c.mouldOpen);
    switch (next) {
    case NextOpening::Passes:
        EXPECT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << "the opening was not inspected\n"
                                                                             << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString();
        break;
    case NextOpening::Sampled:
        EXPECT_TRUE(spinUntil([&] { return c.verdicts("sampled") > sampled; }, 30000)) << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString();
        EXPECT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdicts) << c.tail();
        break;
    case NextOpening::HeldUntaught:
        EXPECT_TRUE(spinUntil(
            [&] {
                return c.runState().value("warn_msg").toString().contains("no camera of the group inspected unit");
            },
            30000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
        EXPECT_EQ(c.verdicts("ok"), ok) << c.tail();
        break;
    }
}

// ---- The table ----

enum class Event {
    SameParams,
    ChangedParams,
    SameRegions,
    ReadAgain,  // PARAM.db held by another writer at the start, then freed
    ProjectSwitch,
    FactoryReset,
    Kill,
    Terminate,
    GroupText,
    LinkLostAndBack,
    Resample,
    GroupTextFromElsewhere,  // from another address on the LAN
    StartAgain,              // setstatus "start" while detection runs
    UserFlowWithoutFile,     // setparams with the user-flow model and no flow file
    // The same with "i_program_logic_custom" 1 (the flow built is kept).
    UserFlowWithoutFileKeepingTheFlow,
    // "i_isCloseAllow" set: setstatus "stop" (the mould hold active), the
    // state's mould during the stop, then setstatus "start" or a setparams
    // (which restarts work while detection stays stopped) and "start".
    StopThenStart,
    StopThenSetparams,
    // The same with a noactionmold given during the stop, the mould still
    // closed and nothing held but by the stop of work.
    StopNoCheckThenStart,
    // "i_isCloseAllow" set: setstatus "stop" twice, the state's mould during
    // the first stop; with the mould closed, a part then falls in and the
    // mould opens while work is stopped; then setstatus "start".
    SecondStop,
    // "i_isCloseAllow" set, the mould closed: setstatus "stop", a setparams
    // (work restarted while detection stays stopped), clear_warn (the stop
    // of work's hold taken off), a part falls in and the mould opens while
    // nothing inspects; then setstatus "start".
    StopSetparamsClearWarnThenStart,
};
enum class State {
    NgStop,
    // The NG stop holds, and the mould closes all the same (a machine that
    // ignores the hold, or closed by hand): the part stays in.
    NgStopMouldClosedWhileHeld,
    InFlight,
    Idle,
    // Product detection on: the product step's NG stop, the safety door closed.
    ProductNgStop,
    // An OK cycle, the mould left open, then a part falls in.
    MouldOpenAfterOk,
    // The same with the mould signal on input 4 (the backup input).
    MouldOpenOnInput4AfterOk,
    // Wired for the backup input, the mould signal on input 1 itself (its
    // own change triggers the opening, so its own level opens the mould).
    MouldOpenOnInput1WithTheBackupInputAfterOk,
    // The turntable layout's right station (its mould signal on input 4):
    // an OK cycle, the mould left open, then a part falls in; and, beside
    // it, idle after an OK with the mould closed.
    TurntableRightOpenAfterOk,
    TurntableRightIdle,
    // "i_isCloseAllow" set, idle after an OK: the mould stays closed through
    // a stop of work, or opens during it with a part in (nothing inspects
    // while detection is stopped).
    CloseAllowMouldClosedInStop,
    CloseAllowMouldOpenedInStop,
    // The same wired for the backup input, the mould opened on input 1 itself.
    BackupInputCloseAllowMouldOpenedInStop,
    // The same in the semi-automatic layout, the mould opened on input 1.
    SemiAutoCloseAllowMouldOpenedInStop,
    // Semi-automatic layouts: the mould opens with a part in, the flow holds
    // the mould on that input and nothing is inspected yet (input 3 starts
    // the inspection): the standard layout on input 1, the turntable's left
    // station on input 1 and its right station on input 4.
    SemiAutoHeldOnInput1,
    TurntableSemiAutoHeldOnInput1,
    TurntableSemiAutoHeldOnInput4,
};

// The rows after which the event must leave the machine free.
bool endsFree(Event e, State s)
{
    if (e == Event::SecondStop || e == Event::StopSetparamsClearWarnThenStart)
        return false;  // a part fell in while work was stopped
    return s == State::Idle || s == State::TurntableRightIdle || s == State::CloseAllowMouldClosedInStop;
}

struct Row {
    std::string name;
    Event event;
    State state;
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

std::vector<Row> rows()
{
    const std::vector<State> all{State::NgStop, State::InFlight, State::Idle};
    const struct {
        const char* name;
        Event event;
        std::vector<State> states;  // the states it meets
    } events[] = {
        {"SetparamsSameValues", Event::SameParams, all},
        {"SetparamsChangedValue", Event::ChangedParams, all},
        {"SetallparamsSameRegions", Event::SameRegions, all},
        // The parameters PARAM.db did not give stand in: no detection delay.
        {"ReReadAfterParamDbHeldAtStart", Event::ReadAgain, {State::NgStop, State::Idle}},
        {"ProjectSwitchAndRestart", Event::ProjectSwitch, all},
        {"FactoryResetAndRestart", Event::FactoryReset, all},
        {"KillAndRestart", Event::Kill,
         {State::NgStop, State::NgStopMouldClosedWhileHeld, State::InFlight, State::Idle, State::TurntableRightOpenAfterOk, State::TurntableRightIdle,
          State::MouldOpenAfterOk, State::MouldOpenOnInput1WithTheBackupInputAfterOk}},
        {"SigtermAndRestart", Event::Terminate,
         {State::NgStop, State::NgStopMouldClosedWhileHeld, State::InFlight, State::Idle}},
        {"GroupTextFromTheModule", Event::GroupText, {State::NgStop, State::InFlight, State::Idle, State::ProductNgStop}},
        {"IoLinkLostAndBack", Event::LinkLostAndBack,
         {State::NgStop, State::InFlight, State::Idle, State::MouldOpenAfterOk, State::MouldOpenOnInput4AfterOk,
          State::MouldOpenOnInput1WithTheBackupInputAfterOk, State::TurntableRightOpenAfterOk, State::TurntableRightIdle, State::SemiAutoHeldOnInput1,
          State::TurntableSemiAutoHeldOnInput1, State::TurntableSemiAutoHeldOnInput4}},
        {"Resample", Event::Resample, all},
        {"GroupTextFromAnotherAddress", Event::GroupTextFromElsewhere, {State::ProductNgStop}},
        {"SetstatusStart", Event::StartAgain, {State::NgStop, State::InFlight}},
        {"SetparamsUserFlowWithoutItsFile", Event::UserFlowWithoutFile, {State::NgStop}},
        {"SetparamsUserFlowWithoutItsFileKeepingTheFlowBuilt", Event::UserFlowWithoutFileKeepingTheFlow,
         {State::NgStop}},
        {"CloseAllowStopThenStart", Event::StopThenStart,
         {State::CloseAllowMouldClosedInStop, State::CloseAllowMouldOpenedInStop,
          State::BackupInputCloseAllowMouldOpenedInStop, State::SemiAutoCloseAllowMouldOpenedInStop}},
        {"CloseAllowStopNoCheckThenStart", Event::StopNoCheckThenStart, {State::CloseAllowMouldOpenedInStop}},
        {"CloseAllowStopTwiceThenStart", Event::SecondStop,
         {State::CloseAllowMouldClosedInStop, State::CloseAllowMouldOpenedInStop}},
        {"CloseAllowStopThenSetparams", Event::StopThenSetparams,
         {State::CloseAllowMouldClosedInStop, State::CloseAllowMouldOpenedInStop}},
        {"CloseAllowStopSetparamsClearWarnThenStart", Event::StopSetparamsClearWarnThenStart,
         {State::CloseAllowMouldClosedInStop}},
    };
    const auto stateName = [](State s) {
        switch (s) {
        case State::NgStop: return "NgStop";
        case State::NgStopMouldClosedWhileHeld: return "NgStopTheMouldClosedWhileHeld";
        case State::InFlight: return "CycleInFlight";
        case State::Idle: return "IdleMouldClosed";
        case State::ProductNgStop: return "ProductNgStopWithTheDoorClosed";
        case State::MouldOpenAfterOk: return "MouldOpenAfterOk";
        case State::MouldOpenOnInput4AfterOk: return "MouldOpenOnBackupInput4AfterOk";
        case State::MouldOpenOnInput1WithTheBackupInputAfterOk: return "MouldOpenOnInput1ItselfWiredForTheBackupInputAfterOk";
        case State::TurntableRightOpenAfterOk: return "TurntableRightMouldOpenAfterOk";
        case State::TurntableRightIdle: return "TurntableRightIdleMouldClosed";
        case State::CloseAllowMouldClosedInStop: return "MouldClosedThroughTheStop";
        case State::CloseAllowMouldOpenedInStop: return "MouldOpenedInTheStopWithAPartIn";
        case State::BackupInputCloseAllowMouldOpenedInStop:
            return "MouldOpenedOnInput1ItselfInTheStopWithAPartInWiredForTheBackupInput";
        case State::SemiAutoCloseAllowMouldOpenedInStop: return "SemiAutomaticMouldOpenedInTheStopWithAPartIn";
        case State::SemiAutoHeldOnInput1: return "SemiAutomaticHeldOnInput1WithAPartIn";
        case State::TurntableSemiAutoHeldOnInput1: return "TurntableSemiAutomaticHeldOnInput1WithAPartIn";
        case State::TurntableSemiAutoHeldOnInput4: return "TurntableSemiAutomaticHeldOnInput4WithAPartIn";
        }
        return "";
    };
    std::vector<Row> out;
    for (const auto& e : events)
        for (const State s : e.states)
            out.push_back({std::string(e.name) + "_" + stateName(s), e.event, s});
    return out;
}

class HoldRule : public ::testing::TestWithParam<Row> {};

// How long the detection waits after the trigger in a cycle in flight: the
// link's loss is said 2 s after the module falls silent.
double inFlightDelay(Event e) { return e == Event::LinkLostAndBack ? 5.0 : 3.0; }

TEST_P(HoldRule, OnlyAnInspectionOrTheOperatorFreesTheMachine)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));

    // What the event needs ready beforehand.
    DatabaseHolder holder;
    if (row.state == State::ProductNgStop) {
        ASSERT_NO_FATAL_FAILURE(teachProductStep(c, true));
    }
    if (row.state == State::MouldOpenOnInput4AfterOk) {
        const QString why = c.setParams(QJsonObject{{"i_backup_input_sub", 1}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        c.mouldOpen = kMouldOpenOnInput4;
    }
    if (row.state == State::MouldOpenOnInput1WithTheBackupInputAfterOk
        || row.state == State::BackupInputCloseAllowMouldOpenedInStop) {
        const QString why = c.setParams(QJsonObject{{"i_backup_input_sub", 1}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    if (row.state == State::InFlight) {
        const QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", inFlightDelay(row.event)}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    // The turntable, its right station taught as the left one.
    const bool turntableSemi =
        row.state == State::TurntableSemiAutoHeldOnInput1 || row.state == State::TurntableSemiAutoHeldOnInput4;
    const bool turntable =
        row.state == State::TurntableRightOpenAfterOk || row.state == State::TurntableRightIdle || turntableSemi;
    if (turntable) {
        ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
        c.mouldOpen = row.state == State::TurntableSemiAutoHeldOnInput1 ? kMouldOpen : kMouldOpenOnInput4;
    }
    const bool semi = row.state == State::SemiAutoHeldOnInput1 || row.state == State::SemiAutoCloseAllowMouldOpenedInStop
                      || turntableSemi;
    if (semi) {
        const QString why = c.setParams(QJsonObject{{"s_semi_automatic", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    const bool closeAllow = row.state == State::CloseAllowMouldClosedInStop
                            || row.state == State::CloseAllowMouldOpenedInStop
                            || row.state == State::BackupInputCloseAllowMouldOpenedInStop
                            || row.state == State::SemiAutoCloseAllowMouldOpenedInStop;
    if (closeAllow) {
        const QString why = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }
    if (row.event == Event::ProjectSwitch) {
        const QJsonObject kept = c.post("/dide/system/chgproj_operate",
                                        QJsonObject{{"dotype", "backup"}, {"operate_name", "taught"}});
        ASSERT_TRUE(kept.value("result").toObject().value("operate_result").toBool()) << compact(kept).toStdString();
    }
    if (row.event == Event::ReadAgain) {
        // Started again while another writer holds PARAM.db beyond the
        // start's wait: every detection is NG until it is read again.
        const QString why = c.restart(SIGTERM, [&] { return holder.hold(c.paramDb(), "sysparam", "'held', 'by another writer'"); });
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        ASSERT_TRUE(c.log().contains("PARAM.db is held by another writer beyond")) << c.tail();
    }

    // The state.
    int verdictsInFlight = -1;
    switch (row.state) {
    case State::NgStop:
    case State::ProductNgStop:
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        break;
    case State::NgStopMouldClosedWhileHeld:
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        c.io->setInputs(kMouldClosed);
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("io_input").toArray().at(0).toInt() == 0; }, 20000))
            << compact(c.runState()).toStdString();
        break;
    case State::MouldOpenAfterOk:
    case State::MouldOpenOnInput4AfterOk:
    case State::MouldOpenOnInput1WithTheBackupInputAfterOk:
    case State::TurntableRightOpenAfterOk:
        ASSERT_NO_FATAL_FAILURE(okAndOpen(c));
        ASSERT_TRUE(c.setPart(true));
        break;
    case State::TurntableRightIdle:
    case State::CloseAllowMouldClosedInStop:
    case State::CloseAllowMouldOpenedInStop:
    case State::BackupInputCloseAllowMouldOpenedInStop:
        ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
        break;
    case State::SemiAutoCloseAllowMouldOpenedInStop:
        break;  // idle since the start, the mould closed
    case State::SemiAutoHeldOnInput1:
    case State::TurntableSemiAutoHeldOnInput1:
    case State::TurntableSemiAutoHeldOnInput4: {
        // The mould opens with a part in: the flow holds the mould on that
        // input, and nothing inspects until input 3.
        ASSERT_TRUE(c.setPart(true));
        const int verdicts = c.verdicts("ok") + c.verdicts("ng");
        c.io->clearReceived();
        c.io->setInputs(c.mouldOpen);
        ASSERT_TRUE(c.waitForLastWord("10000000")) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        ASSERT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdicts) << "input 1 alone started an inspection";
        break;
    }
    case State::InFlight: {
        ASSERT_TRUE(c.setPart(true));
        verdictsInFlight = c.verdicts("ok") + c.verdicts("ng");
        const int triggers = c.triggers();
        c.io->setInputs(c.mouldOpen);
        ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 20000)) << c.tail();
        break;
    }
    case State::Idle:
        // (Every detection is NG while PARAM.db is held: the start is the idle state there.)
        if (row.event != Event::ReadAgain) {
            ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
        }
        break;
    }

    // The words the set-up made the camera send have all come before the
    // event's are read. A cycle in flight must still be in flight when the
    // event lands: its opening's hold is the last word the set-up sends
    // (anything the camera sends again from then on is that hold).
    if (row.state == State::InFlight) {
        ASSERT_TRUE(c.waitForLastWord("10000000")) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        ASSERT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdictsInFlight) << "the cycle ended before the event";
    } else {
        ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    }

    // Should a check fail, whether the camera counted the IO link lost
    // meanwhile (the module's heartbeats late on a loaded machine): the
    // words read then include its cut's and its return's.
    const int lossesAtEvent = c.recorded(QStringLiteral("IO连接出现中断"));
    const auto noteLoss = qScopeGuard([&] {
        if (HasFailure() && row.event != Event::LinkLostAndBack
            && c.recorded(QStringLiteral("IO连接出现中断")) > lossesAtEvent)
            std::cerr << "[ note ] the camera counted the IO link lost after the event began: the words read "
                         "include its cut's and its return's"
                      << std::endl;
    });

    // The event, until it is over.
    c.io->clearReceived();
    const QByteArray logBefore = c.log();
    const int reboots = c.reboots();
    int resampleCode = -1;
    switch (row.event) {
    case Event::SameParams: {
        const QString why = c.setParams({});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        break;
    }
    case Event::ChangedParams: {
        const int filter = c.params().value("s_filtersize").toInt();
        const QString why = c.setParams(QJsonObject{{"s_filtersize", filter == 5 ? 4 : 5}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        break;
    }
    case Event::SameRegions: {
        const QJsonArray rois = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
        ASSERT_FALSE(rois.isEmpty());
        const QJsonObject answer = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        break;
    }
    case Event::ReadAgain:
        holder.release();
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(logBefore.size()).contains("PARAM.db again"); }, 20000))
            << c.tail();
        break;
    case Event::ProjectSwitch: {
        const QJsonObject switched = c.post("/dide/system/chgproj_operate",
                                            QJsonObject{{"dotype", "change"}, {"operate_name", "taught"}});
        ASSERT_TRUE(switched.value("result").toObject().value("operate_result").toBool())
            << compact(switched).toStdString();
        // The program asks for the restart a device does.
        ASSERT_TRUE(spinUntil([&] { return c.reboots() > reboots; }, 20000)) << c.tail();
        const QString why = c.restart(SIGKILL);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        break;
    }
    case Event::FactoryReset: {
        const QJsonObject reset = c.post("/dide/action/system_initialize");
        ASSERT_EQ(reset.value("code").toInt(-1), 0) << compact(reset).toStdString();
        ASSERT_TRUE(spinUntil([&] { return c.reboots() > reboots; }, 20000)) << c.tail();
        const QString why = c.restart(SIGKILL);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        break;
    }
    case Event::Kill:
    case Event::Terminate: {
        const QString why = c.restart(row.event == Event::Kill ? SIGKILL : SIGTERM);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        break;
    }
    case Event::GroupText:
    case Event::GroupTextFromElsewhere: {
        // From the module's own address, or from an application elsewhere
        // on the LAN: a new machine id, the rest as it is.
        const QString text = QStringLiteral("<A;22;%1;(M2);(%2;%3);(%1;%4);()>")
                                 .arg(kDeviceId, devicefixture::kIoModuleId, c.net.address(2), c.net.address(1));
        std::unique_ptr<IoModuleSimulator> elsewhere;
        if (row.event == Event::GroupTextFromElsewhere) {
            IoModuleSimulator::Config config;
            config.address = QHostAddress(c.net.address(4));
            config.port = 10410;
            config.camera = QHostAddress(c.net.address(1));
            config.cameraPort = 10410;
            config.heartbeatMs = 0;
            elsewhere = std::make_unique<IoModuleSimulator>(config);
            ASSERT_TRUE(elsewhere->start()) << elsewhere->errorString().toStdString();
        }
        ASSERT_TRUE((elsewhere ? *elsewhere : *c.io).sendRaw(text.toUtf8()));
        ASSERT_TRUE(spinUntil([&] { return c.log().mid(logBefore.size()).contains("<A;22> modify new:"); }, 20000))
            << c.tail();
        // Over once the camera has answered two heartbeats since, each of
        // which it checks against the word it keeps for the module and
        // whose inputs it compares with those it last heard.
        const auto heartbeats = [&] { return c.io->receivedStartingWith("<C;3;").size(); };
        const int seen = heartbeats();
        ASSERT_TRUE(spinUntil([&] { return heartbeats() >= seen + 2; }, 20000)) << c.tail();
        break;
    }
    case Event::StartAgain: {
        const QJsonObject answer = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        if (row.state == State::InFlight) {
            // The frame's latch turned the reset into a hold, and says so.
            EXPECT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logBefore.size()).contains(
                        "setstatus \"start\" asked output 1 to rest: the machine stays held");
                },
                10000))
                << c.tail();
        }
        break;
    }
    case Event::UserFlowWithoutFile:
    case Event::UserFlowWithoutFileKeepingTheFlow: {
        for (const QString& dir : {c.appDir(), c.root.path()})
            QFile::remove(dir + "/workspace/userflow.json");
        const QJsonObject before = c.params();
        QJsonObject p = before;
        p.insert("i_program_logic", -1);
        p.insert("i_program_logic_custom", row.event == Event::UserFlowWithoutFileKeepingTheFlow ? 1 : 0);
        const QJsonObject answer = c.post("/dide/system/setparams", p);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains("\"i_program_logic\" -1")) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains("is missing")) << compact(answer).toStdString();
        EXPECT_EQ(c.params(), before) << compact(c.params()).toStdString();
        EXPECT_TRUE(c.log().mid(logBefore.size()).contains("inspects nothing")) << c.tail();
        break;
    }
    case Event::StopThenStart:
    case Event::StopNoCheckThenStart:
    case Event::StopThenSetparams:
    case Event::StopSetparamsClearWarnThenStart:
    case Event::SecondStop: {
        const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
        // The stop of work holds the mould.
        ASSERT_TRUE(c.waitForLastWord("10000000")) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        if (row.event == Event::StopNoCheckThenStart) {
            // A pass without a check given for no stop: refused now, never
            // kept for the opening to come.
            const QJsonObject noCheck = c.post("/dide/action/noactionmold",
                                               QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
            EXPECT_EQ(noCheck.value("code").toInt(-1), 1) << compact(noCheck).toStdString();
            EXPECT_TRUE(noCheck.value("msg").toString().startsWith("detection is stopped"))
                << compact(noCheck).toStdString();
            EXPECT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logBefore.size()).contains("/dide/action/noactionmold refused: detection is stopped");
                },
                10000))
                << c.tail();
        }
        const auto openWithAPartIn = [&] {
            ASSERT_TRUE(c.setPart(true));
            c.io->setInputs(c.mouldOpen);
            ASSERT_TRUE(spinUntil([&] { return c.runState().value("io_input").toArray().at(0).toInt() == 1; }, 20000))
                << compact(c.runState()).toStdString();
        };
        if (row.state == State::CloseAllowMouldOpenedInStop || row.state == State::SemiAutoCloseAllowMouldOpenedInStop
            || row.state == State::BackupInputCloseAllowMouldOpenedInStop) {
            ASSERT_NO_FATAL_FAILURE(openWithAPartIn());
        }
        if (row.event == Event::SecondStop) {
            // The second stop asks every output to rest: the first stop's
            // hold stays. (Its words have left once the camera has answered
            // two heartbeats since its answer.)
            const QJsonObject again = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            ASSERT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString();
            const auto heartbeats = [&] { return c.io->receivedStartingWith("<C;3;").size(); };
            const int seen = heartbeats();
            ASSERT_TRUE(spinUntil([&] { return heartbeats() >= seen + 2; }, 20000)) << c.tail();
            if (row.state == State::CloseAllowMouldClosedInStop) {
                // A part falls in and the mould opens while nothing inspects.
                ASSERT_NO_FATAL_FAILURE(openWithAPartIn());
            }
            EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
            EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            EXPECT_EQ(c.runState().value("io_latched").toArray().at(0).toInt(), 1)
                << compact(c.runState()).toStdString();
        }
        if (row.event == Event::StopSetparamsClearWarnThenStart) {
            const QString why = c.setParams({});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            const QJsonObject cleared = c.post("/dide/action/clear_warn");
            ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
            ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            // The operator's release rested the machine; what counts is what
            // goes out from here on.
            c.io->clearReceived();
            ASSERT_NO_FATAL_FAILURE(openWithAPartIn());
        }
        if (row.event == Event::StopThenSetparams) {
            const QString why = c.setParams({});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            // Detection stays stopped: the mould stays held, and an open
            // mould is named as the stop that holds it.
            if (row.state == State::CloseAllowMouldOpenedInStop) {
                EXPECT_TRUE(spinUntil(
                    [&] {
                        return c.log().mid(logBefore.size()).contains(
                            "found the mould open (input 1 active, the trigger of unit 1) after a stop of work");
                    },
                    20000))
                    << c.tail();
            }
            EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
            EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        }
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        break;
    }
    case Event::LinkLostAndBack:
        ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, logBefore.size()));
        break;
    case Event::Resample: {
        const QJsonObject answer = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
        resampleCode = answer.value("code").toInt(-1);
        ASSERT_TRUE(resampleCode == 0 || resampleCode == 1) << compact(answer).toStdString();
        break;
    }
    }
    SCOPED_TRACE("after the event");
    if (row.event == Event::StopNoCheckThenStart) {
        EXPECT_EQ(c.recorded(QString::fromUtf8("不检测此模")), 0) << "a release that did not run is not recorded";
    }

    if (endsFree(row.event, row.state)) {
        // A factory reset leaves the camera untaught, and a resample takes
        // that opening as its sample.
        ASSERT_NO_FATAL_FAILURE(expectFreeAndInspected(c, row.event == Event::FactoryReset ? NextOpening::HeldUntaught
                                                          : row.event == Event::Resample   ? NextOpening::Sampled
                                                                                           : NextOpening::Passes));
        return;
    }
    // A cycle in flight ends, whatever it ends with, before the stop is read.
    if (row.state == State::InFlight)
        spinUntil([&] { return c.runState().value("sys_stop").toBool(); }, 20000);
    // A factory reset leaves the camera untaught: the operator lets the
    // mould pass by hand.
    ASSERT_NO_FATAL_FAILURE(expectHeldCaughtAndReleased(c, row.event != Event::FactoryReset));

    if (row.event == Event::Resample) {
        // What the answer said is what runs: refused, nothing is armed; taken,
        // the log files say so. Either way, a part in the mould at the next
        // opening is caught, never sampled into a template unseen.
        const QByteArray said = c.log().mid(logBefore.size());
        if (resampleCode == 0) {
            EXPECT_FALSE(said.contains("not taken")) << "answered code 0 but logged as not taken\n" << c.tail();
        }
        c.io->setInputs(kMouldClosed);
        ASSERT_TRUE(c.setPart(true));
        const int ng = c.verdicts("ng");
        c.io->clearReceived();
        c.io->setInputs(kMouldOpen);
        EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 20000)) << c.tail();
    }
}

INSTANTIATE_TEST_SUITE_P(EventsByStates, HoldRule, ::testing::ValuesIn(rows()), testsupport::CaseName());

// ---- The turntable's stations: each hold is its own ----

// A camera taught (on the turntable with `turntable`), then made
// semi-automatic ("s_semi_automatic"), the moulds empty; the rebuild's own
// settle has gone out, so the words read from here on are the test's.
void startSemiAutomatic(TaughtCamera& c, bool turntable)
{
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    if (turntable)
        ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
    const QString why = c.setParams(QJsonObject{{"s_semi_automatic", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
}

void startSemiAutomaticTurntable(TaughtCamera& c) { startSemiAutomatic(c, true); }

// The turntable with semi-automatic inspection: input 1 holds the mould for
// the left station, input 4 for the right, and input 3 starts the
// inspection. A station's pass takes off its own station's hold only: with
// both moulds open, the left station's OK leaves the machine held by the
// right station's opening until the right mould is inspected (or the
// operator releases it). The control: the right mould alone, then input 3,
// inspects the right station and frees the machine.
TEST(HoldRuleStations, AStationsPassFreesOnlyItsOwnStationsHold)
{
    constexpr int kInput3 = 0b100;
    constexpr int kInput4 = 0b1000;
    const struct Case {
        const char* name;
        int opened;  // the moulds open before input 3
        bool otherStationOpen;
    } cases[] = {
        {"both moulds open: the left passes, the right stays held", kMouldOpen | kInput4, true},
        {"the right mould alone (control): inspected and freed", kMouldClosed | kInput4, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startSemiAutomaticTurntable(c));  // both moulds empty: each station passes
        const auto words = [&] { return c.outputWords().join(' ').toStdString(); };

        ASSERT_TRUE(c.waitForSettledWords()) << words() << "\n" << c.tail();
        c.io->clearReceived();
        c.io->setInputs(k.opened);
        ASSERT_TRUE(c.waitForLastWord("10000000")) << words() << "\n" << c.tail();
        const int logBefore = c.log().size();
        const int ok = c.verdicts("ok");
        c.io->setInputs(k.opened | kInput3);
        ASSERT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        const auto since = [&] { return c.log().mid(logBefore); };
        if (!k.otherStationOpen) {
            // The right station itself was inspected, and its pass frees the machine.
            EXPECT_TRUE(since().contains("===> working event i/name: 3")) << c.tail();
            EXPECT_TRUE(c.waitForLastWord(kReleased)) << words() << "\n" << c.tail();
            continue;
        }
        EXPECT_TRUE(since().contains("===> working event i/name: 1")) << "the left station inspects\n" << c.tail();
        // Its OK asked output 1 to rest: the right station's hold keeps it.
        EXPECT_TRUE(spinUntil(
            [&] { return since().contains("asked output 1 to rest: the machine stays held"); }, 20000))
            << c.tail();
        // Its words have left once the camera has answered two heartbeats since.
        const auto heartbeats = [&] { return c.io->receivedStartingWith("<C;3;").size(); };
        const int seen = heartbeats();
        ASSERT_TRUE(spinUntil([&] { return heartbeats() >= seen + 2; }, 20000)) << c.tail();
        if (since().contains("===> working event i/name: 3"))
            continue;  // the right station was inspected as well: its own pass may free the machine
        EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs() << "; words " << words();
        EXPECT_EQ(c.holdAtRest(), QStringList()) << words() << "\n" << c.tail();
        EXPECT_EQ(c.runState().value("io_latched").toArray().at(0).toInt(), 1) << compact(c.runState()).toStdString();
    }
}

// ---- The user flow ----

// The stored user flow file, as get_userflow -2 answers it.
QJsonObject storedUserFlow(const TaughtCamera& c)
{
    return c.post("/dide/system/get_userflow", QJsonObject{{"mode_type", -2}}).value("result").toObject();
}

// A copy of `layout` in which the mould step's trigger drives output 1
// active as a pulse of `pulseMs`; empty when it has no such trigger.
QJsonObject withHoldPulsed(QJsonObject layout, int pulseMs)
{
    QJsonArray units = layout.value("units").toArray();
    bool found = false;
    for (int u = 0; u < units.size(); ++u) {
        QJsonObject unit = units.at(u).toObject();
        QJsonArray conditions = unit.value("part_cond").toArray();
        for (int i = 0; i < conditions.size(); ++i) {
            QJsonObject cond = conditions.at(i).toObject();
            if (cond.value("type") != "FlowPart_Cond_IO")
                continue;
            QJsonArray outputs = cond.value("output").toArray();
            for (int o = 0; o < outputs.size(); ++o) {
                QJsonObject out = outputs.at(o).toObject();
                if (out.value("o_index").toInt(-1) != 0 || out.value("o_level_abs").toInt(-1) != 1)
                    continue;
                out.insert("pulse", pulseMs);
                outputs.replace(o, out);
                found = true;
            }
            cond.insert("output", outputs);
            conditions.replace(i, cond);
        }
        unit.insert("part_cond", conditions);
        units.replace(u, unit);
    }
    layout.insert("units", units);
    return found ? layout : QJsonObject();
}

// The standard layout as get_userflow 0 gives it (product detection off),
// stored with set_userflow and put in force as the user flow (-1), runs
// what it shows: a part-in opening is held and found NG, as under the
// standard model (the control, first). While the user flow is in force, a
// flow that inspects nothing (no unit) or whose trigger pulses the hold is
// refused naming "userflow" and the reason, and the file stays; under the
// standard model the same flow is stored. A file stored with a pulsing
// trigger (written while another model was in force) is not put in force at
// the next start: the camera holds the machine and says why.
TEST(HoldRuleUserFlow, TheStandardLayoutStoredAsTheUserFlowHoldsAndInspectsAndNothingThatFreesTheMouldIsStored)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_FALSE(c.params().value("s_action_productdetect").toBool()) << "the product step is off";
    const auto store = [&](const QJsonObject& flow) {
        return c.post("/dide/system/set_userflow", QJsonObject{{"userflow", flow}});
    };
    const auto releaseAndClose = [&] {
        ASSERT_TRUE(c.setPart(false));
        const QJsonObject again = c.post("/dide/action/redetect", QJsonObject{{"detect_index", c.stoppedStep()}});
        ASSERT_EQ(again.value("code").toInt(-1), 0) << compact(again).toStdString();
        ASSERT_TRUE(spinUntil([&] { return !c.moduleHolds(); }, 20000))
            << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        c.io->setInputs(kMouldClosed);
    };

    // The control: the standard model holds the part in and finds it NG.
    const int ngBefore = c.verdicts("ng");
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    EXPECT_GT(c.verdicts("ng"), ngBefore);
    ASSERT_NO_FATAL_FAILURE(releaseAndClose());

    // Under the standard model any flow is stored, one without a unit too.
    const QJsonObject noUnit{{"units", QJsonArray{}}};
    QJsonObject answer = store(noUnit);
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(spinUntil([&] { return storedUserFlow(c) == noUnit; }, 10000));

    const QJsonObject layout =
        c.post("/dide/system/get_userflow", QJsonObject{{"mode_type", 0}}).value("result").toObject();
    ASSERT_FALSE(layout.value("units").toArray().isEmpty()) << compact(layout).toStdString();
    ASSERT_FALSE(layout.value("units").toArray().at(0).toObject().value("enable").toBool(true))
        << "the product step is out of use";
    answer = store(layout);
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(spinUntil([&] { return storedUserFlow(c) == layout; }, 10000));
    QString why = c.setParams(QJsonObject{{"i_program_logic", -1}, {"i_program_logic_custom", 0}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_EQ(c.params().value("i_program_logic").toInt(), -1);

    // The layout as the user flow: the part in is held and found NG.
    ASSERT_TRUE(c.setPart(true));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    const int ng = c.verdicts("ng");
    c.io->setInputs(c.mouldOpen);
    EXPECT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << "the opening was not inspected\n"
                                                                          << c.tail();
    EXPECT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 10000))
        << "the module's outputs " << c.io->outputs() << "; words " << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();

    // While it is in force, nothing that would free the mould is stored.
    const QJsonObject pulsed = withHoldPulsed(layout, 500);
    ASSERT_FALSE(pulsed.isEmpty()) << "the layout's mould trigger holds output 1";
    const struct {
        const char* name;
        QJsonObject flow;
        const char* why;
    } refused[] = {
        {"no unit", noUnit, "builds no detect unit that an input trigger starts (no unit built)"},
        {"the hold pulsed at the trigger", pulsed, "drives output 1 active as a 500 ms pulse"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const int logBefore = c.log().size();
        answer = store(r.flow);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains("\"userflow\"")) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains(r.why)) << compact(answer).toStdString();
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logBefore).contains(r.why); }, 10000)) << c.tail();
        EXPECT_EQ(storedUserFlow(c), layout);
    }
    EXPECT_EQ(c.params().value("i_program_logic").toInt(), -1);

    // A file written with a pulsing trigger is found at the next start:
    // it is not put in force, the machine stays held, and the log files say
    // why.
    QFile file(c.appDir() + "/workspace/userflow.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(pulsed).toJson());
    file.close();
    ASSERT_TRUE(c.setPart(false));
    c.io->setInputs(kMouldClosed);
    // (The start logs into files of its own: counted, not cut.)
    const QByteArray held = "the program started with the user flow (\"i_program_logic\" -1) not in force";
    const QByteArray reason = "the user flow file ./workspace/userflow.json builds no inspection: unit 1 (\"模腔\"): "
                              "its condition";
    const auto said = [&] { return int(c.log().count(held)) + int(c.log().count(reason)); };
    const int saidBefore = said();
    why = c.restart(SIGTERM);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return c.log().count(held) > 0 && said() >= saidBefore + 2; }, 20000)) << c.tail();
    EXPECT_TRUE(c.log().contains("drives output 1 active as a 500 ms pulse, so the machine would be freed"))
        << c.tail();
    EXPECT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 10000))
        << "the module's outputs " << c.io->outputs() << "; words " << c.outputWords().join(' ').toStdString();
}

// The standard layout stored as the user flow holds a part found NG on
// output 1, with no NG stop of its own (a user flow has no after-detect
// parts). The mould closes with the part still in and the IO link is lost
// and comes back: what held before the loss stays held, named in the run
// state with its releases, until the operator releases it. (The standard
// layout's own NG stop is the control: IoLinkLostAndBack_NgStop above.)
TEST(HoldRuleUserFlow, AnNgHoldWithoutAStopOutlastsALinkLostAndBack)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QJsonObject layout;
    const QString stored = c.storeStandardAsUserFlow(&layout);
    ASSERT_TRUE(stored.isEmpty()) << stored.toStdString();
    ASSERT_TRUE(spinUntil([&] { return storedUserFlow(c) == layout; }, 10000));
    const QString why = c.setParams(TaughtCamera::userFlowInForce());
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // A part in: found NG and held on output 1, no stop named.
    ASSERT_TRUE(c.setPart(true));
    const int ng = c.verdicts("ng");
    c.io->setInputs(c.mouldOpen);
    ASSERT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << c.tail();
    ASSERT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 10000)) << c.outputWords().join(' ').toStdString();
    // The mould closes with the part still in.
    c.io->setInputs(kMouldClosed);
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("io_input").toArray().at(0).toInt() == 0; }, 20000))
        << compact(c.runState()).toStdString();

    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    const int logBefore = c.log().size();
    ASSERT_NO_FATAL_FAILURE(linkLostAndBack(c, logBefore));

    // Held, named with its releases, and said in the log files.
    EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.log().mid(logBefore).contains("the links came back while output 1 held the machine from before"))
        << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.runState().value("io_latched").toArray().at(0).toInt(), 1) << compact(c.runState()).toStdString();

    // The operator's release frees it, and names itself.
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject cleared = c.post("/dide/action/clear_warn");
    EXPECT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.runState().value("hold_released_by").toString(), "clear_warn");
}

// ---- What released ----

// A part left in, the mould step NG and held; the operator releases it. An
// inspected pass (redetect with the part taken out, the control) is named
// as the OK verdict of its cycle; a pass without a check (noactionmold, or
// forcerestore, with the part still in) is named by its action, never as
// an OK verdict, in the run state's "hold_released_by", in the log files'
// release line, and in its cycle's report row ("not inspected", not "ok");
// so is addtemplate, which takes the picture as a template unchecked.
TEST(HoldRuleRelease, APassWithoutACheckIsNamedByTheActionThatLetItPass)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    const QByteArray notInspectedRow =
        "] * " + QByteArray("main").leftJustified(15, ' ') + " " + QByteArray("not inspected").leftJustified(15, ' ');
    const struct {
        const char* route;
        bool partTakenOut;
        const char* release;  // how "hold_released_by" begins
        bool inspected;       // the report row says "ok", else "not inspected"
    } releases[] = {
        {"/dide/action/redetect", true, "the OK verdict of cycle ", true},
        {"/dide/action/noactionmold", false, "noactionmold: cycle ", false},
        {"/dide/action/forcerestore", false, "forcerestore: cycle ", false},
        // Last: the part becomes a template of the step.
        {"/dide/action/addtemplate", false, "addtemplate: cycle ", false},
    };
    for (const auto& r : releases) {
        SCOPED_TRACE(r.route);
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        ASSERT_TRUE(c.setPart(!r.partTakenOut));
        const int ok = c.verdicts("ok");
        const int notInspected = int(c.log().count(notInspectedRow));
        const int logFrom = c.log().size();
        c.io->clearReceived();
        QJsonObject body;
        if (QByteArray(r.route) != "/dide/action/forcerestore")
            body = QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}};
        const QJsonObject answer = c.post(r.route, body);
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();

        const QString released = c.runState().value("hold_released_by").toString();
        EXPECT_TRUE(released.startsWith(r.release)) << released.toStdString();
        if (r.inspected) {
            EXPECT_FALSE(released.contains("without a check")) << released.toStdString();
        } else {
            EXPECT_TRUE(released.contains("passed without a check, not inspected")) << released.toStdString();
            EXPECT_FALSE(released.contains("verdict")) << released.toStdString();
        }
        const QByteArray line = "[IO_OUTPUT] output 1 released by " + released.toUtf8();
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(line); }, 10000))
            << line.toStdString() << "\n" << c.tail();
        if (r.inspected) {
            EXPECT_TRUE(spinUntil([&] { return c.verdicts("ok") > ok; }, 10000)) << c.tail();
            EXPECT_EQ(int(c.log().count(notInspectedRow)), notInspected) << c.tail();
        } else {
            EXPECT_TRUE(spinUntil([&] { return c.log().count(notInspectedRow) > notInspected; }, 10000))
                << c.tail();
            EXPECT_EQ(c.verdicts("ok"), ok) << "a pass without a check said as an inspected OK\n" << c.tail();
        }
        c.io->setInputs(kMouldClosed);
        ASSERT_TRUE(c.setPart(false));
    }
}

// The stopped mould opens again while the operator's release runs its
// no-check cycle (ORVALE_TEST_NOCHECK_DELAY_MS makes that cycle last):
//   - "busy": the main thread is held busy just before the cycle's
//     verdict, as a main thread busy elsewhere would be, and reads the
//     opening only after the verdict: the opening holds the machine from
//     its edge;
//   - "serving events": the cycle's work event waits serving its events,
//     as for a sub camera's answer, and the flow reads the opening while the
//     cycle runs: the opening is kept for its own step, not dropped.
// Either way the release rests nothing, and the opening is inspected (NG:
// the part is still in). Beside each, its control: the mould opens again
// before the release, and is kept for its step.
struct DelayedRelease {
    const char* name;
    const char* hook;  // ORVALE_TEST_NOCHECK_DELAY_MS
    bool servingEvents;
    friend void PrintTo(const DelayedRelease& d, std::ostream* os) { *os << d.name; }
};

class HoldRuleDelayedRelease : public ::testing::TestWithParam<DelayedRelease> {};

TEST_P(HoldRuleDelayedRelease, AnOpeningDuringAReleasesCycleHoldsFromItsEdgeAndIsInspected)
{
    TaughtCamera c;
    c.extraEnv = {{"ORVALE_TEST_NOCHECK_DELAY_MS", GetParam().hook}};
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    for (const bool duringTheCycle : {false, true}) {
        SCOPED_TRACE(duringTheCycle ? "the mould opens during the release's cycle" : "control: it opens before");
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        // The machine ignores the hold: the mould closes with the part in.
        const QString closed = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(closed.isEmpty()) << closed.toStdString();
        const int ng = c.verdicts("ng");
        const int logFrom = c.log().size();
        const auto since = [&] { return c.log().mid(logFrom); };
        c.io->clearReceived();
        const QJsonObject body{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}};
        QJsonObject answer;
        if (!duringTheCycle) {
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(pollUntil([&] { return since().contains("kept for unit 1 while the stop of unit 1"); }, 20000))
                << c.tail();
            answer = c.post("/dide/action/noactionmold", body);
        } else {
            // The release is answered once its cycle has begun; the mould
            // opens while the main thread is held before that cycle's verdict.
            QProcess curl;
            curl.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d", compact(body),
                                c.api() + "/dide/action/noactionmold"});
            ASSERT_TRUE(pollUntil(
                [&] {
                    const QByteArray log = since();
                    return log.contains("test hook: main thread held busy")
                           || log.contains("test hook: the no-check work event waits");
                },
                20000, 20))
                << c.tail();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000));
            answer = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
            EXPECT_TRUE(pollUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); }, 20000))
                << c.tail();
            if (GetParam().servingEvents) {
                EXPECT_TRUE(pollUntil([&] { return since().contains("kept for unit 1 while unit 1 works"); }, 20000))
                    << c.tail();
            }
            // The edge came while the cycle was held before its verdict.
            ASSERT_TRUE(pollUntil([&] { return since().contains("main thread free again"); }, 20000)) << c.tail();
            const QByteArray log = since();
            EXPECT_LT(log.indexOf("holds output 1 from its edge"), log.indexOf("main thread free again"))
                << "the mould did not open during the release's cycle\n" << c.tail();
        }
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        // The opening is inspected: the part is caught, and the machine was
        // held throughout.
        EXPECT_TRUE(pollUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << "the opening was not inspected\n"
                                                                             << c.tail();
        EXPECT_TRUE(c.waitForLastWord(kNgStop)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString();
        EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_FALSE(since().contains("output 1 released by")) << c.tail();

        // The operator takes the part out and lets the closed mould go.
        ASSERT_TRUE(testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed).isEmpty());
        ASSERT_TRUE(c.setPart(false));
        const QJsonObject released = c.post("/dide/action/noactionmold", body);
        ASSERT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString();
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    }
}

INSTANTIATE_TEST_SUITE_P(Hooks, HoldRuleDelayedRelease,
                         ::testing::Values(DelayedRelease{"MainThreadBusy", "1500", false},
                                           DelayedRelease{"ServingEvents", "1500,events", true}),
                         testsupport::CaseName());

// With product detection, the product step's pass chains the mould step's
// start. The mould step's NG stop holds, and the machine, ignoring the
// hold, closes the mould and opens it again, the part taken out: that
// opening is kept for the product step. The operator lets the stopped
// mould go with noactionmold; once its no-check cycle has passed, the kept
// opening is offered to the product step, whose pass chains the mould
// step. A setparams (it rebuilds the flow and restarts work) lands:
//   - "MouldStepInFlight" (the control): after the mould step began (its
//     picture waits "s_moulding_delaytime"): the change interrupted its
//     cycle, and a stop is named on it;
//   - "BeforeTheMouldStepBegan": sent while the product step's cycle waits
//     for a fresh picture (the sensor stalled until the request is sent),
//     it is taken after that cycle's pass and before the start the pass
//     chained: the mould step never runs, and the mould it was to inspect
//     is held as a stop named on it, never by a hold left waiting for a
//     step that will not come.
// Either way output 1 never rests, the run state names the stop on the
// mould step with its releases, the log files say why, and the operator's
// noactionmold on the mould step frees the machine.
// Beside them, in the same place, a setstatus "start" (work restarted,
// the flow kept), and a resample, refused because the mould step's cycle
// is still to come (armed, it would drop that cycle unrun): the mould step
// still takes its turn, inspects the mould and its pass frees the machine.
enum class Change { Params, StartOfWork, Resample };

struct ChangeInThePeriod {
    const char* name;
    bool beforeTheMouldStep;
    const char* why;  // in the stop's line of the log files; nullptr: no stop
    Change change = Change::Params;
    friend void PrintTo(const ChangeInThePeriod& c, std::ostream* os) { *os << c.name; }
};

class HoldRuleChangeInThePeriod : public ::testing::TestWithParam<ChangeInThePeriod> {};

TEST_P(HoldRuleChangeInThePeriod, AChangeBeforeOrDuringTheChainedMouldStepLeavesItsStopNamed)
{
    const ChangeInThePeriod& k = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    // The product step passes every part: the mould step finds it.
    ASSERT_NO_FATAL_FAILURE(teachProductStep(c, false));
    QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", 2.0}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    ASSERT_EQ(c.stoppedStep(), 1) << compact(c.runState()).toStdString();
    ASSERT_TRUE(c.setPart(false));
    why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(pollUntil([&] { return since().contains("kept for unit 0 while the stop of unit 1"); }, 20000))
        << c.tail();
    QJsonObject changed = c.params();
    changed.insert("s_moulding_delaytime", 2.5);

    logFrom = c.log().size();
    c.io->clearReceived();
    if (k.beforeTheMouldStep) {
        ASSERT_TRUE(c.setSensorStalled(true));
    }
    const auto unstall = qScopeGuard([&] { c.setSensorStalled(false); });
    QProcess release;
    release.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d",
                           compact(QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}}),
                           c.api() + "/dide/action/noactionmold"});
    // The mould step's cycles since: the release's no-check cycle, then
    // the one the product step's pass starts.
    const QByteArray mouldStepBegan = "===> working event i/name: 1 ";
    ASSERT_TRUE(pollUntil(
        [&] {
            return k.beforeTheMouldStep ? since().contains("===> working event i/name: 0 ")
                                        : since().count(mouldStepBegan) >= 2;
        },
        30000, 10))
        << c.tail();
    QProcess change;
    const QString body = k.change == Change::StartOfWork ? compact(QJsonObject{{"status", "start"}})
                         : k.change == Change::Resample  ? compact(QJsonObject{{"remove_template", false}})
                                                         : compact(changed);
    const QString route = k.change == Change::StartOfWork ? "/dide/action/setstatus"
                          : k.change == Change::Resample  ? "/dide/action/resample"
                                                          : "/dide/system/setparams";
    change.start("curl", {"-s", "-v", "-m", "30", "-H", "Content-Type: application/json", "-d", body, c.api() + route});
    if (k.beforeTheMouldStep) {
        // The product step's cycle waits up to 1 s for a picture: the
        // sensor comes back once the request is sent.
        QByteArray said;
        EXPECT_TRUE(spinUntil(
            [&] {
                said += change.readAllStandardError();
                // The request's headers end with an empty line; its
                // short body goes with them.
                return said.contains("Content-Length") && (said.contains("\n> \r\n") || said.contains("\n> \n"));
            },
            900))
            << said.toStdString();
        ASSERT_TRUE(c.setSensorStalled(false));
    }
    ASSERT_TRUE(spinUntil([&] { return release.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(spinUntil([&] { return change.state() == QProcess::NotRunning; }, 30000));
    const QJsonObject released = QJsonDocument::fromJson(release.readAllStandardOutput()).object();
    EXPECT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString();
    const QJsonObject taken = QJsonDocument::fromJson(change.readAllStandardOutput()).object();
    if (k.change == Change::Resample) {
        EXPECT_EQ(taken.value("code").toInt(-1), 1) << compact(taken).toStdString();
        EXPECT_EQ(taken.value("msg").toString(),
                  "resample not taken: a mould opening waits for its cycle; ask again once it has run")
            << compact(taken).toStdString();
        EXPECT_TRUE(since().contains("/dide/action/resample refused: resample not taken: a mould opening waits"))
            << c.tail();
    } else {
        EXPECT_EQ(taken.value("code").toInt(-1), 0) << compact(taken).toStdString();
    }

    if (!k.why) {
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_EQ(since().count(mouldStepBegan), 2) << "the mould step did not take its turn\n" << c.tail();
        EXPECT_FALSE(c.runState().value("sys_stop").toBool(true)) << compact(c.runState()).toStdString();
        // Nothing armed: the mould step's look was an inspection.
        EXPECT_NE(c.runState().value("state").toInt(), 4) << compact(c.runState()).toStdString();
        EXPECT_FALSE(since().contains("sampled as a template")) << c.tail();
        return;
    }
    EXPECT_TRUE(pollUntil([&] { return since().contains(k.why); }, 20000)) << k.why << "\n" << c.tail();
    EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.stoppedStep(), 1) << compact(c.runState()).toStdString();
    EXPECT_TRUE(since().contains("[Flow] the machine stays held: the stop of unit 1")) << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << "the module's outputs " << c.io->outputs();
    EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    if (k.beforeTheMouldStep) {
        EXPECT_EQ(since().count(mouldStepBegan), 1) << "the change did not land before the mould step began\n"
                                                    << c.tail();
    }

    const QJsonObject freed =
        c.post("/dide/action/noactionmold", QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(freed.value("code").toInt(-1), 0) << compact(freed).toStdString();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return !c.runState().value("sys_stop").toBool(true); }, 20000))
        << compact(c.runState()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lands, HoldRuleChangeInThePeriod,
    ::testing::Values(ChangeInThePeriod{"MouldStepInFlight", false, "interrupted the cycle of unit 1"},
                      ChangeInThePeriod{"BeforeTheMouldStepBegan", true,
                                        "came after a pass had started unit 1 and before that unit's cycle began"},
                      ChangeInThePeriod{"StartOfWorkBeforeTheMouldStepBegan", true, nullptr, Change::StartOfWork},
                      ChangeInThePeriod{"ResampleBeforeTheMouldStepBegan", true, nullptr, Change::Resample}),
    testsupport::CaseName());

// What holds the machine at an input edge is an opening, and nothing else:
//   - a bounce that the debounce time filters out holds nothing, where an
//     opening held as long holds from its edge and is inspected;
//   - with "i_precut" O1 is driven only the lead before the mould step's
//     picture, as before: no lock at the edge;
//   - in the semi-automatic turntable a stray input 3 (with both moulds
//     closed) holds nothing and stops nothing, where the left mould's own
//     input holds from its edge.
TEST(HoldRuleEdge, OnlyAnOpeningHoldsFromItsEdge)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    const QByteArray edge = "holds output 1 from its edge";
    const auto wordsText = [&] { return c.outputWords().join(' ').toStdString(); };

    {
        SCOPED_TRACE("a bounce the debounce filters, then a held opening");
        QString why = c.setParams(QJsonObject{{"i_shakeerase_time", 0.5}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
        const int logFrom = c.log().size();
        const int ok = c.verdicts("ok");
        c.io->clearReceived();
        c.io->setInputs(kMouldOpen);
        spinUntil([] { return false; }, 100);
        c.io->setInputs(kMouldClosed);
        spinUntil([] { return false; }, 100);
        // Held as long as the debounce time: the one opening.
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << wordsText();
        const QByteArray since = c.log().mid(logFrom);
        EXPECT_EQ(since.count(edge), 1) << c.tail();
        EXPECT_EQ(since.count("[IO_INPUT] trigger to the flow"), 1) << c.tail();
        c.io->setInputs(kMouldClosed);
        why = c.setParams(QJsonObject{{"i_shakeerase_time", 0}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    }
    {
        SCOPED_TRACE("the pre-cut");
        QString why = c.setParams(QJsonObject{{"i_precut", 0.5}, {"s_moulding_delaytime", 1.5}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
        const int logFrom = c.log().size();
        const int ok = c.verdicts("ok");
        c.io->clearReceived();
        const qint64 openedNs = IoModuleSimulator::clockNs();
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        ASSERT_TRUE(c.waitForLastWord(kReleased)) << wordsText();
        EXPECT_FALSE(c.log().mid(logFrom).contains(edge)) << c.tail();
        // O1 goes active the lead before the picture: not before 1.0 s.
        qint64 firstHoldNs = -1;
        for (const IoModuleSimulator::Datagram& d : c.io->receivedStartingWith("<C;6;")) {
            if (d.data.mid(d.data.lastIndexOf(';') + 1, 1) == "1") {
                firstHoldNs = d.atNs;
                break;
            }
        }
        ASSERT_GE(firstHoldNs, 0) << wordsText();
        EXPECT_GE(firstHoldNs - openedNs, qint64(800) * 1000 * 1000) << wordsText();
        c.io->setInputs(kMouldClosed);
    }
    {
        SCOPED_TRACE("a stray input 3 of the semi-automatic turntable");
        const QString why = c.setParams(QJsonObject{{"i_precut", 0}, {"i_program_logic", 2}, {"s_semi_automatic", true}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
        const int logFrom = c.log().size();
        const auto since = [&] { return c.log().mid(logFrom); };
        c.io->clearReceived();
        c.io->setInputs(kMouldClosed | 0b100);
        ASSERT_TRUE(pollUntil([&] { return since().contains("[IO_INPUT] trigger to the flow 2:1"); }, 20000))
            << c.tail();
        // Nothing holds and nothing stops.
        EXPECT_FALSE(since().contains(edge)) << c.tail();
        EXPECT_EQ(testsupport::holdAtRest(c.outputWords()), c.outputWords()) << wordsText();
        EXPECT_FALSE(c.runState().value("sys_stop").toBool()) << compact(c.runState()).toStdString();
        c.io->setInputs(kMouldClosed);
        // Then the left mould opens: its own input holds from its edge.
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(pollUntil([&] { return since().contains(edge); }, 20000)) << c.tail();
        ASSERT_TRUE(c.waitForLastWord("10000000")) << wordsText();
        const QByteArray log = since();
        EXPECT_EQ(log.count(edge), 1) << c.tail();
        EXPECT_TRUE(log.contains("(input 1 high) " + edge)) << c.tail();
    }
}

// Every hold ends when what it waits for is done, and nothing stays latched
// with nothing named:
//   - with "i_ng_trig2redetect", the mould opening again under the NG stop
//     with the part out is looked at again by the trigger: its lock from
//     the edge is that look's hold, and its pass frees the machine (the
//     control: the redetect route in the same state);
//   - where output 1 is the NG signal ("i_isNG1OK2", "i_isNG1Pulse_Muti"),
//     an opening kept during its own step's cycle holds nothing and is
//     inspected: output 1 is never active (the control: the second opening
//     after the cycle has ended).
// After each, state 0 with no stop and no output latched.
void expectFreeWithNothingLatched(const TaughtCamera& c)
{
    QJsonObject s;
    EXPECT_TRUE(pollUntil(
        [&] {
            s = c.runState();
            return s.value("state").toInt(-1) == 0 && !s.value("sys_stop").toBool(true)
                   && s.value("io_latched").toArray() == QJsonArray{0, 0, 0, 0, 0, 0, 0, 0};
        },
        20000))
        << compact(s).toStdString() << "\n" << c.tail();
    EXPECT_FALSE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    // A release has nothing to act on, and says so truly.
    const QJsonObject refused = c.post("/dide/action/noactionmold",
                                       QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << compact(refused).toStdString();
    EXPECT_TRUE(refused.value("msg").toString().contains("nothing holds the machine")) << compact(refused).toStdString();
}

TEST(HoldRuleEnds, TheTriggersReDetectUnderAStopTakesOffTheLockOfItsEdge)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"i_ng_trig2redetect", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();

    // The control first: a hold left behind by the other row would stand in its way.
    for (const bool byTheTrigger : {false, true}) {
        SCOPED_TRACE(byTheTrigger ? "the mould opens again, the part out" : "control: the redetect route");
        ASSERT_NO_FATAL_FAILURE(ngStop(c));
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.setPart(false));
        const int ok = c.verdicts("ok");
        const int logFrom = c.log().size();
        const auto since = [&] { return c.log().mid(logFrom); };
        c.io->clearReceived();
        if (byTheTrigger) {
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(pollUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); },
                                  20000))
                << c.tail();
        } else {
            const QJsonObject answer = c.post("/dide/action/redetect", QJsonObject{{"detect_index", 1}});
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString() << "\n" << c.tail();
        }
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
        if (byTheTrigger) {
            EXPECT_TRUE(since().contains("FlowPart_Cond_IO_ChgOper")) << c.tail();
        }
        EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
            << compact(c.runState()).toStdString();
        expectFreeWithNothingLatched(c);
        c.io->setInputs(kMouldClosed);
    }
}

TEST(HoldRuleEnds, AnOpeningKeptWhereOutput1IsTheNgSignalHoldsNothingAndIsInspected)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    ASSERT_TRUE(c.setPart(false));
    const struct {
        const char* name;
        QJsonObject params;
    } modes[] = {
        {"i_isNG1OK2", QJsonObject{{"i_isNG1OK2", true}, {"i_isNG1Pulse_Muti", 0}}},
        {"i_isNG1Pulse_Muti", QJsonObject{{"i_isNG1OK2", false}, {"i_isNG1Pulse_Muti", 1}}},
    };
    for (const auto& mode : modes) {
        // The cycle waits 2 s for its picture: the mould opens again while it works.
        QJsonObject params = mode.params;
        params.insert("s_moulding_delaytime", 2);
        QString why = c.setParams(params);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
        // The control first: a hold left behind by the other row would stand in its way.
        for (const bool duringTheCycle : {false, true}) {
            SCOPED_TRACE(std::string(mode.name)
                         + (duringTheCycle ? ": the mould opens again during its cycle"
                                           : ": control, the second opening after the cycle"));
            ASSERT_TRUE(c.waitForSettledWords()) << c.tail();
            c.io->clearReceived();
            const int ok = c.verdicts("ok");
            const int logFrom = c.log().size();
            const auto since = [&] { return c.log().mid(logFrom); };
            const int triggers = c.triggers();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(pollUntil([&] { return c.triggers() > triggers; }, 20000)) << c.tail();
            why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            if (!duringTheCycle) {
                ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
            }
            c.io->setInputs(kMouldOpen);
            if (duringTheCycle) {
                ASSERT_TRUE(pollUntil([&] { return since().contains("kept for unit 1 while unit 1 works"); }, 20000))
                    << c.tail();
                EXPECT_TRUE(since().contains("nothing held meanwhile")) << c.tail();
            }
            // Both openings are inspected.
            ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") >= ok + 2; }, 30000)) << c.tail();
            expectFreeWithNothingLatched(c);
            EXPECT_EQ(testsupport::holdAtRest(c.outputWords()), c.outputWords())
                << "output 1 was held: " << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            c.io->setInputs(kMouldClosed);
        }
    }
}

// A taught camera with "i_ng_trig2redetect" (and "s_semi_automatic" as
// asked, input 3 then inspecting) stopped by an NG, the mould closed again.
void ngStopWithRedetect(TaughtCamera& c, bool semiAutomatic)
{
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"i_ng_trig2redetect", true}, {"s_semi_automatic", semiAutomatic}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    constexpr int kInput3 = 0b100;
    c.mouldOpen = semiAutomatic ? kMouldOpen | kInput3 : kMouldOpen;
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
}

// With "i_ng_trig2redetect" the mould opening again under the NG stop is
// looked at again, its lock from the edge that look's hold. A look that
// does not pass ends in a stop, and that stop owns the opening's hold: its
// release (noactionmold) frees the machine with nothing left latched, and
// no hold is ever named as one nothing owns. In the standard and the
// semi-automatic layout (input 1 holds, input 3 inspects), each beside its
// control:
//   - the step's regions cut to its location regions: the look inspects
//     nothing and holds as the stop of a step that inspects nothing;
//   - control: the part still in, the look finds it NG.
struct LookUnderAStop {
    const char* name;
    bool semiAutomatic;
    bool inspects;  // the control: the look finds the part
    friend void PrintTo(const LookUnderAStop& r, std::ostream* os) { *os << r.name; }
};

class HoldRuleEndsLook : public ::testing::TestWithParam<LookUnderAStop> {};

TEST_P(HoldRuleEndsLook, ALookUnderAStopThatDoesNotPassLeavesTheOpeningsHoldToItsStop)
{
    const LookUnderAStop& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(ngStopWithRedetect(c, row.semiAutomatic));
    if (!row.inspects) {
        QJsonArray rois;
        for (const QJsonValue& v : c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value("detect_index").toInt() != 1 || r.value("func_type").toString() == QLatin1String("location"))
                rois.append(r);
        }
        const QJsonObject set = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
        ASSERT_EQ(set.value("code").toInt(-1), 0) << compact(set).toStdString();
        ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    }

    // The mould opens again under the stop: the trigger's look.
    const int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    const int ng = c.verdicts("ng");
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(pollUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); }, 20000))
        << c.tail();
    ASSERT_TRUE(pollUntil(
        [&] {
            return row.inspects ? c.verdicts("ng") > ng
                                : since().contains("inspected nothing: its pass would free the mould");
        },
        30000))
        << c.tail();
    EXPECT_TRUE(since().contains("FlowPart_Cond_IO_ChgOper")) << c.tail();
    EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    EXPECT_FALSE(c.runState().value("warn_msg").toString().contains(QStringLiteral("没有保留的开模拥有它")))
        << compact(c.runState()).toStdString();

    // The part out, the mould closed, the operator lets it pass: the stop's
    // release ends every hold the look left.
    ASSERT_TRUE(c.setPart(false));
    const QString why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QJsonObject released = c.post("/dide/action/noactionmold",
                                        QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    expectFreeWithNothingLatched(c);
    EXPECT_FALSE(since().contains("that no kept opening owns")) << c.tail();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HoldRuleEndsLook,
    ::testing::Values(LookUnderAStop{"Standard_TheLookInspectsNothing", false, false},
                      LookUnderAStop{"Standard_TheLookFindsThePart_Control", false, true},
                      LookUnderAStop{"SemiAutomatic_TheLookInspectsNothing", true, false},
                      LookUnderAStop{"SemiAutomatic_TheLookFindsThePart_Control", true, true}),
    testsupport::CaseName());

// "i_ng_trig2redetect" under an NG stop that a rebuild of the flow kept (a
// flow parameter changed while the stop held): the rebuild keeps the stop
// on its own step as it was, so the mould opening again under it is looked
// at again as before the rebuild, not kept for after the stop's release.
// The part taken out, that look passes: its OK frees the machine with
// nothing left latched. In the standard and the semi-automatic layout,
// beside the control: the same stop, no rebuild.
struct LookAfterARebuild {
    const char* name;
    bool semiAutomatic;
    bool rebuilt;
    friend void PrintTo(const LookAfterARebuild& r, std::ostream* os) { *os << r.name; }
};

class HoldRuleEndsRebuilt : public ::testing::TestWithParam<LookAfterARebuild> {};

TEST_P(HoldRuleEndsRebuilt, TheTriggersLookUnderAStopKeptThroughARebuildFreesTheMachine)
{
    const LookAfterARebuild& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(ngStopWithRedetect(c, row.semiAutomatic));
    if (row.rebuilt) {
        const int logFrom = c.log().size();
        const QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", 0.1}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(pollUntil(
            [&] { return c.log().mid(logFrom).contains("the NG stop of unit 1 is kept through a rebuild of the flow"); },
            20000))
            << c.tail();
        ASSERT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
    }

    // The part out, the mould opens again under the stop: the trigger's look.
    ASSERT_TRUE(c.setPart(false));
    const int ok = c.verdicts("ok");
    const int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(pollUntil([&] { return since().contains("(input 1 high) holds output 1 from its edge"); }, 20000))
        << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
    EXPECT_FALSE(since().contains("kept for unit 1 while the stop of unit 1 holds the machine")) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
        << compact(c.runState()).toStdString();
    expectFreeWithNothingLatched(c);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HoldRuleEndsRebuilt,
                         ::testing::Values(LookAfterARebuild{"Standard_Rebuilt", false, true},
                                           LookAfterARebuild{"SemiAutomatic_Rebuilt", true, true},
                                           LookAfterARebuild{"SemiAutomatic_NotRebuilt_Control", true, false}),
                         testsupport::CaseName());

// With "i_ng_trig2redetect" in the semi-automatic layout, the mould
// opening again while its step's NG stop stands is looked at again under
// it (the control, first); once the stop is released (addtemplate, its
// pass pushed), the next opening comes under no stop: it is an opening of
// its own, held on input 1 by the hold of its cycle and named so in the
// run state, never looked at again, and inspected when input 3 starts its
// inspection, whose pass frees the machine.
TEST(HoldRuleEnds, ASemiAutomaticOpeningAfterItsStopsReleaseWaitsForInput3)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    QString why = c.setParams(QJsonObject{{"i_ng_trig2redetect", true}, {"s_semi_automatic", true}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();
    constexpr int kInput3 = 0b100;
    c.mouldOpen = kMouldOpen | kInput3;
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();

    // The control: the mould opens again under the stop, the part in: the
    // trigger's look finds it, and the stop stands.
    {
        SCOPED_TRACE("control: the opening under the stop");
        const int logFrom = c.log().size();
        const auto since = [&] { return c.log().mid(logFrom); };
        const int ng = c.verdicts("ng");
        c.io->setInputs(kMouldOpen);
        ASSERT_TRUE(pollUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << c.tail();
        EXPECT_TRUE(since().contains("FlowPart_Cond_IO_ChgOper")) << c.tail();
        EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
        why = testsupport::setInputsTaken(*c.io, [&] { return c.runState(); }, kMouldClosed);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }

    // The stop released, its pass pushed: the part out, the mould opens again.
    const QJsonObject released = c.post("/dide/action/addtemplate",
                                        QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(released.value("code").toInt(-1), 0) << compact(released).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.setPart(false));
    const int logFrom = c.log().size();
    const auto since = [&] { return c.log().mid(logFrom); };
    const int verdicts = c.verdicts("ok") + c.verdicts("ng");
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(c.waitForLastWord("10000000")) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    QJsonObject s;
    EXPECT_TRUE(pollUntil(
        [&] {
            s = c.runState();
            return s.value("state").toInt(-1) == 0 &&
                   s.value("warn_msg").toString().contains(QStringLiteral("周期在判定后由其流程保持"));
        },
        20000))
        << compact(s).toStdString() << "\n" << c.tail();
    EXPECT_FALSE(s.value("sys_stop").toBool(true)) << compact(s).toStdString();
    EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
    EXPECT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdicts) << "input 1 alone started an inspection\n" << c.tail();
    EXPECT_FALSE(since().contains("FlowPart_Cond_IO_ChgOper")) << "looked at again under a released stop\n"
                                                                << c.tail();
    // A release has no stop to act on, and says what holds.
    const QJsonObject refused = c.post("/dide/action/noactionmold",
                                       QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    EXPECT_EQ(refused.value("code").toInt(-1), 1) << compact(refused).toStdString();
    EXPECT_TRUE(refused.value("msg").toString().contains("kept after its verdict by its flow"))
        << compact(refused).toStdString();

    // Input 3 starts its inspection: the pass frees the machine.
    const int ok = c.verdicts("ok");
    c.io->setInputs(kMouldOpen | kInput3);
    ASSERT_TRUE(pollUntil([&] { return c.verdicts("ok") > ok; }, 30000)) << c.tail();
    EXPECT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    EXPECT_TRUE(c.runState().value("hold_released_by").toString().startsWith("the OK verdict of cycle"))
        << compact(c.runState()).toStdString();
    expectFreeWithNothingLatched(c);
}

// An operator release given where it has nothing to act on (nothing holds
// the machine; the IO link is lost; detection is stopped) is refused with
// code 1 saying why, in the answer and the log files; nothing runs, no
// record says it was done, and the machine stays as it was. It is not kept
// either: once the link is back or work starts again, the stop that held
// the machine still holds it, named, until a release given then. One
// camera ("i_isCloseAllow" set) goes through the three in turn.
TEST(HoldRuleRelease, AReleaseWithNothingToActOnIsRefusedAndNeverKept)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString closeAllow = c.setParams(QJsonObject{{"i_isCloseAllow", true}});
    ASSERT_TRUE(closeAllow.isEmpty()) << closeAllow.toStdString();
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    const QStringList recordsOfReleases{QString::fromUtf8("不检测此模"), QString::fromUtf8("重新检测"),
                                        QString::fromUtf8("添加为模板")};
    const auto releasesRecorded = [&] {
        int n = 0;
        for (const QString& r : recordsOfReleases)
            n += c.recorded(r);
        return n;
    };
    int linkStarts = 0;
    const struct {
        const char* name;
        std::function<void()> enter;  // into the state the releases meet
        const char* why;              // how the refusal begins
        bool held;                    // a stop holds the machine there
        bool cutsTheLink;             // the row loses the IO link itself
        std::function<void()> leave;  // out of it again
    } rows[] = {
        {"nothing holds",
         [&] {
             // The words of the set-up (the teaching's last cycle), the
             // last of which rests the machine, and of a link lost and back
             // meanwhile have come.
             ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
             ASSERT_FALSE(c.moduleHolds()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
         },
         "nothing holds the machine", false, false, [] {}},
        {"the IO link lost",
         [&] {
             ASSERT_NO_FATAL_FAILURE(ngStop(c));
             const int logFrom = c.log().size();
             linkStarts = c.started();
             c.io->setHeartbeatEnabled(false);
             ASSERT_TRUE(spinUntil(
                 [&] { return c.log().mid(logFrom).contains("IO连接出现中断 - the machine is held"); }, 20000))
                 << c.tail();
         },
         "the IO module or the camera link is not connected", true, true,
         [&] {
             c.io->setHeartbeatEnabled(true);
             ASSERT_TRUE(spinUntil([&] { return c.started() > linkStarts; }, 30000))
                 << "the link did not come back\n" << c.tail();
         }},
        {"detection stopped",
         [&] {
             const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
             ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
             ASSERT_TRUE(c.waitForLastWord("10000000")) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
             ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
         },
         "detection is stopped", true, false,
         [&] {
             const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
             ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The releases at the state the row entered. What was not as it
        // must be is listed; a link the camera counts lost meanwhile (the
        // module's heartbeats late on a loaded machine, never in the row
        // that cuts the link itself) changes the state and sends the cut's
        // words, so that try says nothing and the row is tried again.
        QStringList wrong;
        for (int tries = 1;; ++tries) {
            ASSERT_NO_FATAL_FAILURE(row.enter());
            const int losses = c.recorded(QStringLiteral("IO连接出现中断"));
            const int outputs = c.io->outputs();
            const int recorded = releasesRecorded();
            c.io->clearReceived();
            wrong.clear();
            for (const char* route :
                 {"/dide/action/noactionmold", "/dide/action/redetect", "/dide/action/addtemplate"}) {
                const int logFrom = c.log().size();
                const QJsonObject answer =
                    c.post(route, QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
                if (answer.value("code").toInt(-1) != 1 || !answer.value("msg").toString().startsWith(row.why)
                    || answer.value("result").toObject() != QJsonObject())
                    wrong << QString("%1 answered %2").arg(route, compact(answer));
                const QByteArray line = QByteArray(route) + " refused: " + row.why;
                if (!spinUntil([&] { return c.log().mid(logFrom).contains(line); }, 10000))
                    wrong << QString("no \"%1\" in the log files").arg(QString::fromUtf8(line));
            }
            if (releasesRecorded() != recorded)
                wrong << "a release was recorded: "
                             + sqlite3(c.appDir() + "/RECORD.db",
                                       "select remarks from RECORD order by rowid desc limit 5;");
            if (c.io->outputs() != outputs || !c.holdAtRest().isEmpty())
                wrong << "the outputs changed: " + c.outputWords().join(' ');
            if (row.cutsTheLink || c.recorded(QStringLiteral("IO连接出现中断")) == losses || tries == 3)
                break;
            std::cerr << "[ row \"" << row.name << "\" ] the camera counted the IO link lost during try " << tries
                      << "; tried again" << std::endl;
            ASSERT_NO_FATAL_FAILURE(row.leave());
        }
        EXPECT_EQ(wrong, QStringList()) << c.tail();

        ASSERT_NO_FATAL_FAILURE(row.leave());
        if (row.held) {
            // Nothing was kept to release the stop now: it still holds, named.
            EXPECT_TRUE(namesItsStop(c)) << compact(c.runState()).toStdString() << "\n" << c.tail();
            EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
            EXPECT_EQ(c.holdAtRest(), QStringList()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        }
    }
    // Given now, for the stop that holds, a release acts (the part caught
    // again, then released once it is out).
    ASSERT_NO_FATAL_FAILURE(expectHeldCaughtAndReleased(c, true));
}

// ---- A refused change ----

// During an NG stop another writer holds PARAM.db: a setparams that moves
// every value the IO frame keeps (the outputs' rest levels, the debounce,
// the input timeout, the backup words) is refused with code 1, and nothing
// of it is in force: getparams answers as before, no word is sent, and the
// next opening of the stop sends the hold again, not a rest level it was
// refused.
// ---- An opening that comes while another station is inspected ----

// Whether a try of `row` that found `wrong` is tried again on a new
// camera: only when the camera counted the IO link lost during it (the
// module's heartbeats late on a loaded machine; its cut's and its return's
// words are then among those read, and it holds again after them), and
// only up to the third try. Else what it found fails the test.
bool triedAgainAfterLinkLoss(const TaughtCamera& c, const char* row, int tries, const QStringList& wrong)
{
    if (wrong.isEmpty())
        return false;
    if (c.recorded(QStringLiteral("IO连接出现中断")) == 0 || tries == 3) {
        ADD_FAILURE() << wrong.join("; ").toStdString() << "\nwords: " << c.outputWords().join(' ').toStdString()
                      << "\n" << c.tail();
        return false;
    }
    std::cerr << "[ row \"" << row << "\" ] the camera counted the IO link lost during try " << tries
              << "; tried again" << std::endl;
    return true;
}


// The turntable, both stations ("i_program_logic" 2), the mould step
// detecting 2 s after its trigger: the left mould opens (input 1), and the
// right one (input 4) while the left is inspected or, the control, after
// its verdict. Both are inspected, and the hold (O1) stays active from the
// left opening until the right verdict: the right mould never closes
// uninspected. (The right station is taught as the left one.)
TEST(HoldRuleTurntable, AnOpeningThatComesWhileTheOtherStationIsInspectedIsInspectedToo)
{
    const struct {
        const char* name;
        bool duringTheLeftCycle;
    } rows[] = {{"the right mould opens during the left cycle", true},
                {"control: the right mould opens after the left verdict", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int tries = 1;; ++tries) {
            TaughtCamera c;
            SKIP_WITHOUT_NAMESPACES(c);
            ASSERT_NO_FATAL_FAILURE(startTaught(c));
            ASSERT_NO_FATAL_FAILURE(teachTurntable(c));
            const QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", 2}});
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            ASSERT_TRUE(c.setPart(false));
            const int verdicts = c.verdicts("ok") + c.verdicts("ng");
            const int triggers = c.triggers();
            const QByteArray logBefore = c.log();
            ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            c.io->clearReceived();
            c.io->setInputs(kMouldOpen);
            ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 20000)) << c.tail();
            QStringList wrong;
            if (!row.duringTheLeftCycle) {
                ASSERT_TRUE(spinUntil([&] { return c.verdicts("ok") + c.verdicts("ng") > verdicts; }, 20000))
                    << c.tail();
                if (!c.waitForLastWord(kReleased))
                    wrong << "the left verdict did not rest output 1";
                ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
                c.io->clearReceived();
            }
            c.io->setInputs(kMouldOpen | kMouldOpenOnInput4);
            if (row.duringTheLeftCycle) {
                ASSERT_EQ(c.verdicts("ok") + c.verdicts("ng"), verdicts) << "the left cycle ended before input 4 rose";
            }
            if (!spinUntil([&] { return c.verdicts("ok") + c.verdicts("ng") >= verdicts + 2; }, 30000))
                wrong << "the right mould was not inspected";
            if (c.verdicts("ok") < 2)
                wrong << "fewer than 2 OK verdicts";
            if (!c.waitForLastWord(kReleased))
                wrong << "output 1 did not rest";
            // Only the right verdict rests the hold. (A word sent again, the
            // module's heartbeat having shown other outputs a moment, is one
            // change.)
            if (testsupport::holdAtRest(testsupport::wordChanges(c.outputWords())) != QStringList{kReleased})
                wrong << "output 1 did not rest once, at the right verdict";
            if (row.duringTheLeftCycle && !c.log().mid(logBefore.size()).contains("kept for unit 3 while unit 1 works"))
                wrong << "the right opening was not kept for unit 3 while unit 1 worked";
            if (!triedAgainAfterLinkLoss(c, row.name, tries, wrong))
                break;
        }
    }
}

// The moulds `held` open on a semi-automatic layout: their openings hold
// output 1 alone, and the flow has read them before input 3 is pressed
// (read in the same word as they are, it is a case of its own). What went
// wrong is added to `wrong`.
void holdOpenForInput3(TaughtCamera& c, int held, QStringList& wrong)
{
    const int triggers = c.triggers();
    c.io->setInputs(held);
    if (!c.waitForLastWord("10000000"))
        wrong << "the opening did not hold output 1 alone";
    if (!pollUntil([&] { return c.triggers() > triggers; }, 20000))
        wrong << "the flow did not read the openings";
}

// The semi-automatic turntable: input 1 holds the left mould, input 4 the
// right one, and input 3 starts the inspection of every station whose
// mould is held open, one after the other; the hold stays active until
// the last verdict. Control: only the right mould held, input 3 inspects
// it alone. A rebuild of the flow (a changed delay) while the moulds are
// held waiting for input 3 changes nothing of it: the openings stay owed,
// and input 3 inspects them as without the rebuild, in the semi-automatic
// standard layout too. (A try during which the link was counted lost is
// tried again.)
TEST(HoldRuleTurntable, SemiAutomaticInput3InspectsEveryStationWhoseMouldIsHeldOpen)
{
    const struct {
        const char* name;
        int held;       // the inputs that hold the moulds open
        int verdicts;   // the stations inspected after input 3
        bool rebuild;   // a rebuild of the flow before input 3
        bool standard;  // the semi-automatic standard layout (one station)
    } rows[] = {{"both moulds held open", kMouldOpen | kMouldOpenOnInput4, 2, false, false},
                {"control: only the right mould held open", kMouldOpenOnInput4, 1, false, false},
                {"the right mould held open, then a rebuild", kMouldOpenOnInput4, 1, true, false},
                {"both moulds held open, then a rebuild", kMouldOpen | kMouldOpenOnInput4, 2, true, false},
                {"the standard layout's mould held open, then a rebuild", kMouldOpen, 1, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int tries = 1;; ++tries) {
            TaughtCamera c;
            SKIP_WITHOUT_NAMESPACES(c);
            ASSERT_NO_FATAL_FAILURE(startSemiAutomatic(c, !row.standard));
            const int verdicts = c.verdicts("ok") + c.verdicts("ng");
            ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            c.io->clearReceived();
            QStringList wrong;
            holdOpenForInput3(c, row.held, wrong);
            if (row.rebuild) {
                const double delay = c.params().value("s_moulding_delaytime").toDouble() + 0.2;
                const QString why = c.setParams(QJsonObject{{"s_moulding_delaytime", delay}});
                if (!why.isEmpty())
                    wrong << why;
                if (!c.moduleHolds())
                    wrong << "the rebuild let output 1 rest";
            }
            c.io->setInputs(row.held | 0b100);
            spinUntil([&] { return c.verdicts("ok") + c.verdicts("ng") >= verdicts + row.verdicts; }, 30000);
            if (!c.waitForLastWord(kReleased))
                wrong << "output 1 did not rest";
            const int inspected = c.verdicts("ok") + c.verdicts("ng") - verdicts;
            if (inspected != row.verdicts)
                wrong << QStringLiteral("%1 verdict(s) after input 3, not %2").arg(inspected).arg(row.verdicts);
            // Only the last verdict rests the hold. (A word sent again, the
            // module's heartbeat having shown other outputs a moment, is one
            // change.)
            if (testsupport::holdAtRest(testsupport::wordChanges(c.outputWords())) != QStringList{kReleased})
                wrong << "output 1 did not rest once, at the last verdict";
            if (!triedAgainAfterLinkLoss(c, row.name, tries, wrong))
                break;
        }
    }
}

// The semi-automatic turntable switched to the standard layout while both
// moulds are held open for input 3: the rebuilt flow cannot inspect the
// right mould, so its opening is named as a stop on the mould step, whose
// own opening (the left mould) still waits for input 3 beside it. The
// release of that stop answers for the right mould only: output 1 stays
// held until input 3 has the left mould inspected, and that pass frees it.
// Control: only the right mould held open, the release frees the machine.
TEST(HoldRuleTurntable, ASwitchToTheStandardLayoutLeavesTheLeftMouldOwedThroughTheRightMouldsStop)
{
    constexpr int kInput3 = 0b100;
    const struct {
        const char* name;
        int held;        // the inputs that hold the moulds open
        bool leftOwed;   // the left mould's opening waits for input 3
    } rows[] = {{"both moulds held open", kMouldOpen | kMouldOpenOnInput4, true},
                {"control: only the right mould held open", kMouldOpenOnInput4, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int tries = 1;; ++tries) {
            TaughtCamera c;
            SKIP_WITHOUT_NAMESPACES(c);
            ASSERT_NO_FATAL_FAILURE(startSemiAutomatic(c, true));
            ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
            QStringList wrong;
            holdOpenForInput3(c, row.held, wrong);
            const QByteArray named = "the rebuilt flow cannot start that inspection";
            const int namedBefore = int(c.log().count(named));
            const QString why = c.setParams(QJsonObject{{"i_program_logic", 0}});
            if (!why.isEmpty())
                wrong << why;
            if (!spinUntil([&] { return c.log().count(named) > namedBefore; }, 20000))
                wrong << "the right mould's opening was not named as a stop";
            const QJsonObject release = c.post("/dide/action/noactionmold",
                                               QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
            if (release.value("code").toInt(-1) != 0)
                wrong << "noactionmold: " + compact(release);
            if (!pollUntil([&] { return c.runState().value("last_verdict").toString().startsWith("noactionmold: cycle"); },
                           20000))
                wrong << "the release ran no cycle";
            if (!row.leftOwed) {
                if (!c.waitForLastWord(kReleased))
                    wrong << "the release of the only stop did not free the machine";
            } else {
                // The words the release's cycle sends have reached the module
                // once it has answered two traverses more.
                const int answered = c.io->receivedStartingWith("<C;3;").size();
                spinUntil([&] { return c.io->receivedStartingWith("<C;3;").size() >= answered + 2; }, 20000);
                if (!c.moduleHolds())
                    wrong << "the release of the right mould's stop let output 1 rest, the left mould uninspected";
                const int inspected = c.verdicts("ok");
                c.io->setInputs(row.held | kInput3);
                if (!spinUntil([&] { return c.verdicts("ok") > inspected; }, 30000))
                    wrong << "input 3 did not have the left mould inspected";
                if (!c.waitForLastWord(kReleased))
                    wrong << "the left mould's pass did not free the machine";
            }
            if (!triedAgainAfterLinkLoss(c, row.name, tries, wrong))
                break;
        }
    }
}

// The semi-automatic layout: the mould held open for input 3, a resample
// armed, and input 3 starts the cycle that takes the sample. That cycle is
// the opening's look: where the sample cannot be stored (the lens covered)
// it ends NG in a stop, and the release of that stop frees the machine.
TEST(HoldRuleEnds, ASampleTakenOfAnOpeningWaitingForInput3IsItsLook)
{
    constexpr int kInput3 = 0b100;
    for (int tries = 1;; ++tries) {
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startSemiAutomatic(c, false));
        ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
        QStringList wrong;
        holdOpenForInput3(c, kMouldOpen, wrong);
        const QJsonObject resample = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
        if (resample.value("code").toInt(-1) != 0)
            wrong << "resample: " + compact(resample);
        if (!c.setCover("covered"))
            wrong << "the lens could not be covered";
        const int ng = c.verdicts("ng");
        c.io->setInputs(kMouldOpen | kInput3);
        if (!spinUntil([&] { return c.verdicts("ng") > ng; }, 30000))
            wrong << "the sample's cycle did not end NG";
        if (!pollUntil([&] { return c.runState().value("sys_stop").toBool(); }, 20000))
            wrong << "the sample's NG named no stop";
        c.setCover(nullptr);
        const QJsonObject release = c.post("/dide/action/noactionmold",
                                           QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
        if (release.value("code").toInt(-1) != 0)
            wrong << "noactionmold: " + compact(release);
        if (!c.waitForLastWord(kReleased))
            wrong << "the release of the sample's stop left output 1 held";
        if (!triedAgainAfterLinkLoss(c, "the sample of a waiting opening", tries, wrong))
            break;
    }
}

// An operator's action given while work is stopped is not run at the next
// start of work as if it came then: it is refused, saying why, in the log
// files too, and the start runs nothing. Control: given while work runs, it
// runs.
TEST(HoldRuleRelease, AnActionGivenWhileWorkIsStoppedIsRefusedNotRunAtTheStart)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "given while work is stopped" : "control: given while work runs");
        TaughtCamera c;
        SKIP_WITHOUT_NAMESPACES(c);
        ASSERT_NO_FATAL_FAILURE(startTaught(c));
        ASSERT_TRUE(c.setPart(false));
        if (stopped) {
            const QJsonObject stop = c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            ASSERT_EQ(stop.value("code").toInt(-1), 0) << compact(stop).toStdString();
        }
        const QByteArray logBefore = c.log();
        const auto said = [&](const char* text) { return c.log().mid(logBefore.size()).contains(text); };
        const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
        if (!stopped) {
            ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
            EXPECT_TRUE(spinUntil([&] { return said("===> working event i/name: 1"); }, 20000)) << c.tail();
            continue;
        }
        EXPECT_EQ(caught.value("code").toInt(-1), 1) << compact(caught).toStdString();
        EXPECT_TRUE(caught.value("msg").toString().startsWith("manual_catch not taken: detection is stopped"))
            << compact(caught).toStdString();
        EXPECT_TRUE(spinUntil([&] { return said("/dide/action/manual_catch refused: manual_catch not taken"); }, 20000))
            << c.tail();
        const QJsonObject start = c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
        ASSERT_EQ(start.value("code").toInt(-1), 0) << compact(start).toStdString();
        // Nothing runs it afterwards (a traverse runs every 100 ms).
        const int answered = c.io->receivedStartingWith("<C;3;").size();
        ASSERT_TRUE(spinUntil([&] { return c.io->receivedStartingWith("<C;3;").size() >= answered + 2; }, 20000));
        EXPECT_FALSE(said("===> working event i/name: 1")) << c.tail();
    }
}

TEST(HoldRuleRefusal, ARefusedSetparamsLeavesGetparamsAndTheOutputWordsAsTheyWere)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_NO_FATAL_FAILURE(ngStop(c));

    const QJsonObject before = c.params();
    ASSERT_FALSE(before.isEmpty());
    QJsonObject changed = before;
    for (const char* rest : {"i_output1_init_status", "i_output2_init_status", "i_output3_init_status",
                             "i_output4_init_status"})
        changed.insert(rest, before.value(rest).toInt() == 0 ? 1 : 0);
    changed.insert("i_shakeerase_time", before.value("i_shakeerase_time").toDouble() + 3.0);
    changed.insert("i_inputtimeout", before.value("i_inputtimeout").toDouble() + 7.0);
    changed.insert("i_backup_output_sub", before.value("i_backup_output_sub").toInt() == 0 ? 1 : 0);
    changed.insert("i_backup_input_sub", before.value("i_backup_input_sub").toInt() == 0 ? 1 : 0);

    DatabaseHolder holder;
    const QString held = holder.hold(c.paramDb(), "sysparam", "'held', 'by another writer'");
    ASSERT_TRUE(held.isEmpty()) << held.toStdString();
    c.io->clearReceived();
    const QJsonObject answer = c.post("/dide/system/setparams", changed);
    EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
    EXPECT_EQ(c.params(), before) << compact(c.params()).toStdString();
    holder.release();
    EXPECT_EQ(c.params(), before) << compact(c.params()).toStdString();

    // The next opening of the stopped mould is kept for its own unit (a
    // release of the stop leaves it to be inspected), held with the stop's
    // own word.
    const QByteArray refused = "kept for unit 1 while the stop of unit 1 holds the machine";
    const int refusals = int(c.log().count(refused));
    c.io->setInputs(kMouldClosed);
    c.io->setInputs(kMouldOpen);
    EXPECT_TRUE(spinUntil([&] { return c.log().count(refused) > refusals; }, 20000)) << c.tail();
    const QStringList words = c.outputWords();
    for (const QString& w : words)
        EXPECT_EQ(w, QString(kNgStop)) << words.join(' ').toStdString() << "\n" << c.tail();
    EXPECT_EQ(c.io->outputs(), 0b101) << words.join(' ').toStdString();
}

// The files a refusal must leave alone: PARAM.db, and every template and
// picture of the step folders, as bytes.
QByteArray readKeptFiles(const TaughtCamera& c)
{
    QByteArray all;
    QFile db(c.paramDb());
    if (db.open(QIODevice::ReadOnly))
        all += db.readAll();
    QDirIterator it(c.appDir(), {"cammer*"}, QDir::Dirs | QDir::Files);
    QStringList files;
    while (it.hasNext()) {
        const QString path = it.next();
        QDirIterator inside(path, QDir::Files, QDirIterator::Subdirectories);
        while (inside.hasNext())
            files << inside.next();
    }
    files.sort();
    for (const QString& name : files) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            all += name.toUtf8() + f.readAll();
    }
    return all;
}

// The same, read on a worker: the templates and pictures take long enough to
// read under load that an IO module served by this thread would fall silent
// and its camera count the link lost.
QByteArray keptFiles(const TaughtCamera& c)
{
    std::future<QByteArray> read = std::async(std::launch::async, [&c] { return readKeptFiles(c); });
    spinUntil([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    return read.get();
}

// A request that could not do what it asks is refused with code 1 naming
// the key, and changes, records and sends nothing: the taught camera of the
// standard layout with its product step off (step 0 not in use, step 1
// the mould). Then a proper request of each of those routes is answered
// "OK" as before; a value setparams replaces by its range table is named
// in the log files and the operator record.
TEST(HoldRuleRefusal, ARequestThatCannotBeDoneIsRefusedNamingItsKeyAndChangesNothing)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    ASSERT_FALSE(c.params().value("s_action_productdetect").toBool()) << "the product step is off";
    // The state compared with below is the settled one, not the sample's
    // that the teaching left on its way there.
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    const QJsonObject params = c.params();
    const auto withParam = [&](const char* key, const QJsonValue& value) {
        QJsonObject p = params;
        p.insert(key, value);
        return p;
    };
    const QJsonArray rois = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    QJsonArray textSensitivity;
    for (const QJsonValue& r : rois) {
        QJsonObject region = r.toObject();
        if (region.value("func_type") == "flaw") {
            QJsonArray p = region.value("func_params").toArray();
            p.replace(0, QString::number(p.at(0).toInt()));
            region.insert("func_params", p);
        }
        textSensitivity.append(region);
    }
    ASSERT_NE(textSensitivity, rois) << "the teaching has a flaw region";

    struct Refusal {
        const char* route;
        QJsonObject body;
        const char* key;
    };
    const QList<Refusal> refusals = {
        {"/dide/action/addtemplate", {{"detect_index", 1}}, "uuids"},
        {"/dide/action/addtemplate", {{"detect_index", 1}, {"uuids", QJsonArray{}}}, "uuids"},
        {"/dide/action/noactionmold", {{"detect_index", 1}, {"uuids", QJsonArray{"NOSUCHCAM"}}}, "uuids"},
        {"/dide/action/resample", {{"remove_template", true}, {"uuids", QJsonArray{"NOSUCHCAM"}}}, "uuids"},
        {"/dide/action/redetect", {{"detect_index", 99}}, "detect_index"},
        {"/dide/action/redetect", {{"detect_index", -1}}, "detect_index"},
        {"/dide/action/redetect", {{"detect_index", 0}}, "detect_index"},
        {"/dide/action/manual_catch", {{"detect_index", 0}}, "detect_index"},
        {"/dide/system/setparams", withParam("c_start_flawdetect", "yes"), "c_start_flawdetect"},
        {"/dide/system/setparams", withParam("s_action_productdetect", 1), "s_action_productdetect"},
        {"/dide/roi/setallparams", {{"rois", textSensitivity}}, "func_params"},
        {"/dide/context/record", {{"date", "12/12/2026"}, {"start", 0}, {"finish", 20}}, "date"},
    };

    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const QByteArray filesBefore = keptFiles(c);
    const QString operateRecords = "select count(*) from RECORD where recordtype='operate';";
    const QString recordsBefore = sqlite3(c.appDir() + "/RECORD.db", operateRecords);
    const int outputsBefore = c.io->outputs();
    const int stateBefore = c.runState().value("state").toInt(-1);
    c.io->clearReceived();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.route) + " " + compact(r.body).left(200).toStdString());
        const int logBefore = c.log().size();
        const QJsonObject answer = c.post(r.route, r.body);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains(QStringLiteral("\"%1\"").arg(r.key)))
            << compact(answer).toStdString();
        EXPECT_EQ(answer.value("result").toObject(), QJsonObject());
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logBefore).contains(QByteArray(r.route) + " refused:"); },
                              10000))
            << c.tail();
    }
    // Nothing taken on the way: the work a refused action would start
    // comes after its answer, so the state is read once they have all run.
    EXPECT_EQ(c.runState().value("state").toInt(-1), stateBefore) << compact(c.runState()).toStdString();
    EXPECT_EQ(c.params(), params);
    EXPECT_EQ(c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray(), rois);
    EXPECT_TRUE(keptFiles(c) == filesBefore) << "PARAM.db or a step folder changed";
    EXPECT_EQ(sqlite3(c.appDir() + "/RECORD.db", operateRecords), recordsBefore)
        << sqlite3(c.appDir() + "/RECORD.db", "select remarks from RECORD order by rowid desc limit 5;").toStdString();
    EXPECT_EQ(c.outputWords(), QStringList()) << c.tail();
    EXPECT_EQ(c.io->outputs(), outputsBefore);

    // Proper requests of the same routes: "OK" as before (a list that names
    // one camera of the group among unknown ones still works). Nothing holds
    // the machine here: the operator releases are asked while a stop holds
    // (AReleaseWithNothingToActOnIsRefusedAndNeverKept).
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    const QJsonObject day = c.post("/dide/context/record", {{"date", today}, {"start", 0}, {"finish", 5}});
    EXPECT_EQ(day.value("code").toInt(-1), 0) << compact(day).toStdString();
    EXPECT_FALSE(day.value("result").toObject().value("records").toArray().isEmpty()) << compact(day).toStdString();
    const QJsonObject noDay = c.post("/dide/context/record", {{"date", "2001-01-01"}, {"start", 0}, {"finish", 5}});
    EXPECT_EQ(compact(noDay), R"({"code":0,"msg":"OK","result":{}})");
    struct Proper {
        const char* route;
        QJsonObject body;
    };
    const QList<Proper> proper = {
        {"/dide/roi/setallparams", {{"rois", rois}}},
        {"/dide/action/manual_catch", {{"detect_index", 1}}},
        {"/dide/action/resample", {{"remove_template", "yes"}, {"uuids", QJsonArray{kDeviceId, "NOSUCHCAM"}}}},
    };
    for (const Proper& p : proper) {
        SCOPED_TRACE(std::string(p.route) + " " + compact(p.body).left(200).toStdString());
        QJsonObject answer;
        // One request of a route at a time: a cycle the last one started
        // may still run.
        EXPECT_TRUE(spinUntil(
            [&] {
                answer = c.post(p.route, p.body);
                return answer.value("code").toInt(-1) == 0;
            },
            20000))
            << compact(answer).toStdString();
        EXPECT_EQ(answer.value("msg").toString(), "OK");
    }

    // A value out of range: taken as the range table's, and said so.
    const QJsonObject replaced = c.post("/dide/system/setparams", withParam("s_alarmareas", -5));
    EXPECT_EQ(compact(replaced), R"({"code":0,"msg":"OK","result":{}})");
    EXPECT_EQ(c.params().value("s_alarmareas").toInt(), 100);
    EXPECT_TRUE(c.log().contains("setparams: s_alarmareas = -5 is outside its range: taken as 100")) << c.tail();
    EXPECT_GT(c.recorded(QString::fromUtf8("超出范围的参数已替换: s_alarmareas -5 -> 100")), 0)
        << sqlite3(c.appDir() + "/RECORD.db", "select remarks from RECORD order by rowid desc limit 5;").toStdString();
}

}  // namespace

// ---- In a camera group ----

namespace {

using orvalegroup::Camera;
using orvalegroup::OrvaleGroup;

#define GROUP_OR_SKIP(g) \
    if (!(g).ok())       \
    GTEST_SKIP() << "no camera group here: " << (g).why().toStdString()

QJsonObject postTo(const Camera& c, const QString& route, const QJsonObject& body = {})
{
    const auto out = runClient("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d", compact(body),
                                        "http://" + c.address() + ":10414" + route});
    return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

std::string groupTail(const Camera& c)
{
    return c.id.toStdString() + "'s log:\n" + QString::fromUtf8(c.logText().right(6000)).toStdString();
}

void bringUpGroup(OrvaleGroup& g)
{
    const QString why = g.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString up = g.bringUp();
    ASSERT_TRUE(up.isEmpty()) << up.toStdString() << "\n" << groupTail(g.main());
}

// A sub camera never talks to the IO module: its run state shows its own
// rest levels, before and after a cycle of the group, never a cut.
TEST(HoldRuleGroup, ASubCamerasRunStateShowsItsRestLevels)
{
    OrvaleGroup g(1);
    GROUP_OR_SKIP(g);
    ASSERT_NO_FATAL_FAILURE(bringUpGroup(g));
    Camera& sub = g.camera(1);
    const QJsonObject params = postTo(sub, "/dide/system/getparams").value("result").toObject();
    ASSERT_FALSE(params.isEmpty());
    QJsonArray rest;
    for (int i = 1; i <= 8; ++i)
        rest.append(params.value(QStringLiteral("i_output%1_init_status").arg(i)).toInt(0));

    EXPECT_EQ(sub.runState().value("io_output").toArray(), rest) << compact(sub.runState()).toStdString() << "\n"
                                                                 << groupTail(sub);
    g.io->clearReceived();
    g.io->setInputs(0b11);
    ASSERT_TRUE(g.waitForLastWord("00000000")) << g.outputWords().join(' ').toStdString() << "\n" << groupTail(g.main());
    g.io->setInputs(0b10);
    EXPECT_EQ(sub.runState().value("io_output").toArray(), rest) << compact(sub.runState()).toStdString() << "\n"
                                                                 << groupTail(sub);
}

// The mould is open after an OK when a sub camera's program dies: the main
// camera holds the machine. When the sub is back the machine stays held,
// as a stop the run state names with its release: nothing has inspected
// the open mould since.
TEST(HoldRuleGroup, ALostAndReturningSubLinkLeavesTheMainHeldWithANamedRelease)
{
    OrvaleGroup g(1);
    GROUP_OR_SKIP(g);
    ASSERT_NO_FATAL_FAILURE(bringUpGroup(g));
    Camera& main = g.main();
    g.io->clearReceived();
    g.io->setInputs(0b11);
    ASSERT_TRUE(g.waitForLastWord("00000000")) << g.outputWords().join(' ').toStdString() << "\n" << groupTail(main);

    ASSERT_TRUE(testsupport::waitForSettledWords(*g.io)) << g.outputWords().join(' ').toStdString() << "\n"
                                                         << groupTail(main);
    g.io->clearReceived();
    const int startsBefore = main.recorded(QStringLiteral("初始化成功!"));
    g.killProgram(1);
    ASSERT_TRUE(spinUntil([&] { return main.logText().contains("多相机连接出现中断 - the machine is held"); }, 30000))
        << groupTail(main);
    ASSERT_TRUE(g.startProgram(1).isEmpty());
    ASSERT_TRUE(spinUntil([&] { return main.recorded(QStringLiteral("初始化成功!")) > startsBefore; }, 90000))
        << groupTail(main);
    ASSERT_TRUE(spinUntil([&] { return g.camera(1).runState().value("fps").toInt() >= 1; }, 90000));

    EXPECT_TRUE(spinUntil(
        [&] {
            const QJsonObject s = main.runState();
            return s.value("sys_stop").toBool() && !s.value("release_actions").toArray().isEmpty();
        },
        20000))
        << compact(main.runState()).toStdString() << "\n" << groupTail(main);
    EXPECT_EQ(g.io->outputs() & 1, 1) << g.outputWords().join(' ').toStdString();
    EXPECT_EQ(testsupport::holdAtRest(g.outputWords()), QStringList()) << g.outputWords().join(' ').toStdString();
}

// A new group text (code 22) makes the sub camera B the main camera; B
// inspects an opening with a part in and holds the machine (NG), or passes
// an empty mould (the control); the mould closes; a second text makes A the
// main camera again. A settles as a start does: it hears the module's word
// first and never sends the word it kept from before it was a sub camera.
// The module left holding stays held, and A's run state names the stop
// with its release; a module at rest is released.
TEST(HoldRuleGroup, AMainCameraMadeMainAgainSettlesFromTheModulesWord)
{
    for (const bool partIn : {true, false}) {
        SCOPED_TRACE(partIn ? "B holds an NG" : "B passed (control)");
        OrvaleGroup g(1);
        GROUP_OR_SKIP(g);
        ASSERT_NO_FATAL_FAILURE(bringUpGroup(g));
        Camera& a = g.main();
        Camera& b = g.camera(1);
        // The group texts, as the configuration application sends them to
        // every camera of the group.
        const auto groupText = [&](const Camera& target, const Camera& main, const Camera& sub) {
            return QStringLiteral("<A;22;%1;(E2E-MACHINE);(%2;%3);(%4;%5);(%6;%7)>")
                .arg(target.id, devicefixture::kIoModuleId, PrivateLan::bridgeAddress(), main.id, main.address(),
                     sub.id, sub.address())
                .toUtf8();
        };
        // The camera that is main now is told first: made a sub, it drives
        // nothing more, and no camera finds its pair gone while it is main.
        const auto sendGroup = [&](const Camera& main, const Camera& sub) {
            for (const Camera* target : {&sub, &main}) {
                IoModuleSimulator::Config config;
                config.address = QHostAddress(PrivateLan::bridgeAddress());
                config.port = target == &a ? 40001 : 40002;
                config.camera = QHostAddress(target->address());
                config.heartbeatMs = 0;
                IoModuleSimulator app(config);
                const int taken = int(target->logText().count("<A;22> modify new:"));
                if (!app.start() || !app.sendRaw(groupText(*target, main, sub)))
                    return false;
                if (!spinUntil([&] { return int(target->logText().count("<A;22> modify new:")) > taken; }, 20000))
                    return false;
            }
            g.io->setCamera(QHostAddress(main.address()));
            return true;
        };

        // B the main camera: it hears the module, links to A and inspects.
        ASSERT_TRUE(sendGroup(b, a)) << groupTail(a) << "\n" << groupTail(b);
        ASSERT_TRUE(spinUntil([&] { return b.recorded(QStringLiteral("初始化成功!")) > 0; }, 90000)) << groupTail(b);
        // B waits for the next mould with nothing held: its links to the
        // module and to A are up (an opening while the link to A is still
        // coming up is held as a stop the links' return names, not
        // inspected).
        QJsonObject bState;
        ASSERT_TRUE(spinUntil(
            [&] {
                bState = b.runState();
                return bState.value("state").toInt(-1) == 0 && !bState.value("sys_stop").toBool(true);
            },
            60000))
            << compact(bState).toStdString() << "\n" << groupTail(b);
        ASSERT_TRUE(b.setPartIn(partIn));
        const QByteArray verdict =
            "] * " + QByteArray("main").leftJustified(15, ' ') + " " + QByteArray(partIn ? "ng" : "ok");
        const int verdicts = int(b.logText().count(verdict));
        g.io->clearReceived();
        g.io->setInputs(0b11);
        ASSERT_TRUE(spinUntil([&] { return int(b.logText().count(verdict)) > verdicts; }, 60000)) << groupTail(b);
        // The NG stop holds the mould and sounds the alarm (the product step
        // holds the ejector too); the OK rests every output.
        QSet<QString> senders;
        ASSERT_TRUE(spinUntil(
            [&] {
                const QStringList w = g.outputWords();
                if (w.isEmpty())
                    return false;
                return partIn ? w.last().startsWith('1') && w.last().mid(2, 1) == QLatin1String("1")
                              : w.last() == QLatin1String("00000000");
            },
            60000))
            << g.outputWords().join(' ').toStdString() << "\n" << groupTail(b);
        g.outputWords(&senders);
        ASSERT_TRUE(senders.contains(b.address())) << "the word came from B";
        g.io->setInputs(0b10);

        // A the main camera again.
        const int aLines = a.logText().size();
        g.io->clearReceived();
        ASSERT_TRUE(sendGroup(a, b)) << groupTail(a) << "\n" << groupTail(b);
        const QByteArray settled = partIn ? QByteArray("this camera was made the main camera again while the IO module "
                                                       "held the machine")
                                          : QByteArray("this camera was made the main camera again with the mould "
                                                       "closed and nothing held");
        ASSERT_TRUE(spinUntil([&] { return a.logText().mid(aLines).contains(settled); }, 60000)) << groupTail(a);
        const auto words = [&] { return g.outputWords().join(' ').toStdString(); };
        if (partIn) {
            EXPECT_TRUE(spinUntil(
                [&] {
                    const QJsonObject s = a.runState();
                    return s.value("sys_stop").toBool() && !s.value("release_actions").toArray().isEmpty();
                },
                30000))
                << compact(a.runState()).toStdString() << "\n" << groupTail(a);
            EXPECT_EQ(g.io->outputs() & 1, 1) << words();
            EXPECT_EQ(testsupport::holdAtRest(g.outputWords()), QStringList()) << words() << "\n" << groupTail(a);
        } else {
            // (The camera link to B may drop a moment after the new group
            // and hold the machine until it is back.)
            EXPECT_TRUE(spinUntil(
                [&] { return !a.runState().value("sys_stop").toBool() && (g.io->outputs() & 1) == 0; }, 60000))
                << compact(a.runState()).toStdString() << "; words " << words() << "\n" << groupTail(a);
        }
    }
}

}  // namespace
