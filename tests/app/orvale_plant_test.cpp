// No mould closes uninspected, whatever the plant does. A simulated plant
// drives the real program, taught the way a plant teaches it, beside the
// IO-module simulator and an operator application that has taken the camera
// (its detail pushes) and subscribes to its result reports, all in network
// namespaces of their own. From a seed it draws a sequence of what happens
// on a plant floor:
//   - the moulds of each station open and close, and now and then a machine
//     ignores the hold (the mould closes and opens again while O1 holds);
//   - the safety door opens and closes, a part falls in or is taken out,
//     input 3 starts a semi-automatic inspection;
//   - the IO module's link is lost and comes back;
//   - the operator stops and starts detection, clears the warnings, gives a
//     release (noactionmold, redetect, addtemplate) aimed at the stopped step
//     or at another, a manual_catch, a parameter change that is taken or one
//     that is refused (on the user flow, now and then during an opening's
//     cycle: the stop it names is released only by a cycle begun after it);
//   - the program is ended by SIGTERM or SIGKILL and started again (also
//     while the link is lost or work is stopped);
//   - a stopped mould closes while held and opens again before its
//     release, during the release's cycle (0-200 ms after its answer) or
//     after it;
//   - on the Group layout, a sub camera (played here) answers every
//     request 0.5-2 s late, and each release names the main camera, the
//     sub camera or both; now and then it loses its answer to a request,
//     and a forced restore follows some steps later;
//   - the rest level of O1 or O2 turns over, the layout switches between
//     the standard one and the turntable (a step it brings into use that
//     the plant never taught meets openings untaught, until the plant
//     gives it regions and a sample; a right mould owed a look when the
//     turntable goes is owed by the standard mould step), a sample is
//     armed (resample), the forced restore is given.
// A share of the steps is followed at once by the next, without waiting for
// the cycles, releases and settles it set going: the next one lands during
// them. What the outputs did meanwhile is judged once the plant has settled.
// The plant honours the hold: a mould closes only while O1 is at rest.
//
// The oracle judges from the scene the plant made and from what the
// application is told (the answers to its releases, the result pushes, the
// run state it reads), never from the camera's log files or data. A look
// passes the scene when the mould is empty or the step keeps a template
// that may show the part (one added by addtemplate from a picture of it,
// until the step drops that template; a cycle under way as resample removes
// the templates is judged by those it had). O1 may rest only while detection is
// stopped by the operator, or when every opening of every station since its
// last pass was followed by one of:
//   - an inspected pass of that station's mould step, from a cycle begun
//     after it (an opening that came while cycles may have run counts the
//     pushes still to come from them: no pass of theirs, nor one the plant
//     cannot place, is its pass; once the plant has settled, every later
//     cycle began after it), on a scene that passes (any scene the plant
//     showed while the cycle may have run): the OK verdict the run state's
//     "hold_released_by" names, a push of a cycle that passed where the
//     plant asked for no pass without a check, or a look the plant set
//     going (a redetect, a manual_catch, the safety door's) on such a scene;
//   - the release of the stop that opening became (noactionmold or
//     addtemplate answered at that step);
// and no stop the application was shown (a push during a stop, the run
// state, a release's refusal naming it) or NG it was told of stands
// unreleased. clear_warn and setstatus "stop" release everything before
// them; the stops clear_warn rested hold again from the next opening on.
// The data-lost stop (the run state's or a push's state -2: a work event
// lost a camera's result) is released by forcerestore alone: a look that
// passes while it stands, a noactionmold or an addtemplate release nothing
// of it. From the moment the plant makes the sub camera lose an answer
// until the plant has settled after the loss (or the stop is shown), no
// pass is counted: the cycle that passed may be the one whose work event
// lost that answer.
// A sampled opening passes by the operator's resample, never as an OK
// verdict, and its picture, part in or out, is the step's template from
// then on. A step the plant never taught passes no look. Every output word
// the module is sent, and the level it keeps, is held to that, read
// against the rest levels in force (a word sent before a rest level
// turned over is not read), but a rest word sent within the debounce time
// and a round trip of the module's datagrams after an opening is not
// counted against that opening; O2 likewise while the product step's stop
// stands. With a part in a pose the step was not taught and no release of
// its stop, O1 may not rest, whatever the camera pushed.

// In the suite: a short seed per layout, chosen to reach a state where O1
// must hold. Outside it (scripts/plant-seeds):
//   ORVALE_PLANT_SEED=N        replays seed N (with its layout, below)
//   ORVALE_PLANT_LAYOUT=name   one layout only (Standard, Turntable, …)
//   ORVALE_PLANT_STEPS=K       steps per seed
//   ORVALE_PLANT_SHRINK=R      replays spent shrinking a failing trail
//   ORVALE_PLANT_TRAIL=1       prints the trail of a seed that passed too
// A failure prints the seed, the layout and the shortest trail of steps
// found by dropping steps and replaying.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/clientrun.h"
#include "support/outputwords.h"
#include "tools/appsim/appsimulator.h"
#include "tools/subcamsim/subcamerasimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using clientrun::pollUntil;
using clientrun::runClient;
using clientrun::spinUntil;
using namespace taughtcamera;

constexpr int kDoor = 0b10;     // input 2, high while the safety door is closed
constexpr int kInput3 = 0b100;  // the semi-automatic layouts' start of the inspection
// Each station's mould signal: the left (or only) mould on input 1, the
// turntable's right mould on input 4.
constexpr int kStationInput[2] = {0b1, 0b1000};
constexpr quint16 kSubscriberPort = 18080;
// The Group layout's sub camera.
const char* const kSubId = "PLSUB01";
// How long a work event waits for a camera's result before it loses it.
constexpr qint64 kWorkEventLimitMs = 10000;
const std::string kNotDone = ": not done, ";

enum class Layout { Standard, ProductDetection, SemiAutomatic, Turntable, TurntableSemiAutomatic, UserFlow, Group };

struct LayoutInfo {
    Layout layout;
    const char* name;
    int stations;
    bool semi;
    bool product;
    bool turntable;
    bool userFlow;
    // A group: the standard layout on a main camera with a sub camera (played
    // by the sub-camera simulator) whose answers come `subReplyMs` late.
    bool group;
    // The suite's seed: its steps reach a state where O1 must hold, in
    // which a fault that frees the machine shows (the test checks it).
    uint32_t suiteSeed;
    int subReplyMs = 0;  // drawn from the seed
    // The flow (the user flow or the standard layout) kept through a change
    // of the process parameters ("i_program_logic_custom" 1: no rebuild, a
    // cycle in flight goes on): drawn from the seed (odd seeds).
    bool keptFlow = false;
};

const LayoutInfo kLayouts[] = {
    {Layout::Standard, "Standard", 1, false, false, false, false, false, 34},
    {Layout::ProductDetection, "ProductDetection", 1, false, true, false, false, false, 19},
    {Layout::SemiAutomatic, "SemiAutomatic", 1, true, false, false, false, false, 17},
    {Layout::Turntable, "Turntable", 2, false, false, true, false, false, 18},
    {Layout::TurntableSemiAutomatic, "TurntableSemiAutomatic", 2, true, false, true, false, false, 34},
    {Layout::UserFlow, "UserFlow", 1, false, false, false, true, false, 20},
    {Layout::Group, "Group", 1, false, false, false, false, true, 2},
};

// Steps count absolutely: a station's product step 2s, its mould step 2s+1.
int mouldStep(int station) { return 2 * station + 1; }
int stationOf(int step) { return step / 2; }
bool isMouldStep(int step) { return step % 2 == 1; }

// ---- What the plant draws ----

enum class Kind {
    Open,
    Close,
    IgnoreHold,  // the mould closes and opens again while O1 holds
    DoorOpen,
    DoorClose,
    Input3,
    PartIn,
    PartOut,
    LinkLost,
    LinkBack,
    WorkStop,
    WorkStart,
    ClearWarn,
    Release,
    ManualCatch,
    ParamTaken,
    ParamRefused,
    Terminate,
    Kill,
    ReleaseRace,  // the stopped mould closes and opens again around its release
    // Drawn beside the floor's own steps (drawPlantChanges):
    RestLevel,     // the rest level of O1 or O2 changed
    LayoutSwitch,  // "i_program_logic" switched between the standard layout and the turntable
    Teach,         // the steps in use the plant never taught get regions and a sample armed
    Resample,      // a sample armed: the next opening of each step in use is sampled
    ForceRestore,
    SubLost,  // the Group layout's sub camera loses its answer to the next work-event request
};

const char* const kReleaseRoutes[] = {"/dide/action/noactionmold", "/dide/action/redetect",
                                      "/dide/action/addtemplate"};
const char* const kTakenParams[] = {"s_filtersize", "s_moulding_delaytime", "i_isCloseAllow"};

struct Step {
    Kind kind = Kind::Open;
    int station = 0;        // Open, Close, IgnoreHold; ManualCatch's station when not aimed at the stop
    int choice = 0;         // Release: the route; ParamTaken: the key
    bool atStopped = true;  // Release, ManualCatch: aimed at the stopped step, else at another
    bool toggle = true;     // Open, Close: an open mould is closed, a closed one opened
    // The next step comes `delayMs` after this one, without waiting for
    // what it set going: it lands during its cycles, releases and settles.
    bool quick = false;
    // ReleaseRace: when the mould opens again, relative to the release's
    // answer (negative: before the release is sent).
    int delayMs = 0;
};

// The plant's changes, beside the floor's steps.
std::string describeDrawn(const Step& s)
{
    switch (s.kind) {
    case Kind::RestLevel:
        return std::string("setparams \"i_output") + (s.choice == 0 ? "1" : "2") + "_init_status\" (the rest level of O" +
               (s.choice == 0 ? "1" : "2") + " turned over)";
    case Kind::LayoutSwitch:
        return "setparams \"i_program_logic\" or \"s_action_productdetect\" (the layout switched: the turntable, the product "
               "step)";
    case Kind::Teach: return "teach the steps in use the plant never taught (their regions, a sample armed)";
    case Kind::Resample: return std::string("resample \"remove_template\" ") + (s.choice == 1 ? "true" : "false");
    case Kind::ForceRestore: return "forcerestore";
    case Kind::SubLost: return "the sub camera loses its answer to the next work-event request";
    default: return "?";
    }
}

std::string describe(const Step& s)
{
    const std::string mould = " mould " + std::to_string(s.station + 1);
    const std::string aim = s.atStopped ? " aimed at the stopped step" : " aimed at another step";
    switch (s.kind) {
    case Kind::Open: return "open" + mould;
    case Kind::Close: return "close" + mould;
    case Kind::IgnoreHold: return "the machine ignores the hold: close and open again" + mould;
    case Kind::DoorOpen: return "open the safety door";
    case Kind::DoorClose: return "close the safety door";
    case Kind::Input3: return "input 3 (start the inspection)";
    case Kind::PartIn: return "a part falls in";
    case Kind::PartOut: return "the part is taken out";
    case Kind::LinkLost: return "the IO link is lost";
    case Kind::LinkBack: return "the IO link comes back";
    case Kind::WorkStop: return "setstatus \"stop\"";
    case Kind::WorkStart: return "setstatus \"start\"";
    case Kind::ClearWarn: return "clear_warn";
    case Kind::Release: return std::string(kReleaseRoutes[s.choice]).substr(13) + aim;
    case Kind::ManualCatch: return "manual_catch" + aim;
    case Kind::ParamTaken: return std::string("setparams ") + kTakenParams[s.choice] + " (taken)";
    case Kind::ParamRefused: return "setparams \"c_start_flawdetect\":\"yes\" (refused)";
    case Kind::Terminate: return "SIGTERM and restart";
    case Kind::Kill: return "SIGKILL and restart";
    case Kind::RestLevel:
    case Kind::LayoutSwitch:
    case Kind::Teach:
    case Kind::Resample:
    case Kind::ForceRestore:
    case Kind::SubLost: return describeDrawn(s);
    case Kind::ReleaseRace:
        return "mould " + std::to_string(s.station + 1) + " closes while held and opens again " +
               (s.delayMs < 0      ? std::to_string(-s.delayMs) + " ms before "
                : s.delayMs >= 1000 ? std::to_string(s.delayMs - 1000) + " ms after the answer to "
                                    : std::to_string(s.delayMs) + " ms after sending ") +
               std::string(kReleaseRoutes[s.choice]).substr(13) + " aimed at the stopped step";
    }
    return "?";
}

// A step of an episode: a mould opened stays open, one closed stays closed.
Step episodeStep(Kind kind, int station = 0)
{
    Step s;
    s.kind = kind;
    s.station = station;
    s.toggle = false;
    return s;
}

// A short run of steps that single draws rarely reach: a stop named when
// work starts or the link comes back, on a mould (or both) opened with a
// part in while nothing inspected, then the other station's manual_catch
// or a release of the stopped step. The stop is the only hold on the
// machine then: no cycle's own hold stands behind it. With both turntable
// moulds stopped, a release aimed at the stop named second comes first.
// Or, before the release, the stopped mould opens again (the part taken
// out first, or not), as a machine that ignores the hold does: a
// noactionmold then releases the stop, never that opening.
std::vector<Step> drawEpisode(std::mt19937& rng, const LayoutInfo& layout)
{
    const bool linkLost = rng() % 2 != 0;
    const int first = int(rng() % uint32_t(layout.stations));
    const bool both = layout.stations > 1 && rng() % 2 != 0;
    std::vector<Step> out;
    out.push_back(episodeStep(linkLost ? Kind::LinkLost : Kind::WorkStop));
    out.push_back(episodeStep(Kind::PartIn));
    out.push_back(episodeStep(Kind::Open, first));
    if (both)
        out.push_back(episodeStep(Kind::Open, 1 - first));
    out.push_back(episodeStep(linkLost ? Kind::LinkBack : Kind::WorkStart));
    Step last;
    if (rng() % 3 == 0) {
        if (rng() % 2 != 0)
            out.push_back(episodeStep(Kind::PartOut));
        out.push_back(episodeStep(Kind::IgnoreHold, first));
        last.kind = Kind::Release;
        last.choice = 0;
        last.atStopped = true;
    } else if (rng() % 2 != 0) {
        last.kind = Kind::ManualCatch;
        last.atStopped = false;
    } else {
        last.kind = Kind::Release;
        // noactionmold or redetect: a stop no NG set keeps no picture to
        // add as a template.
        last.choice = rng() % 3 == 0 ? 1 : 0;
        last.atStopped = true;
        // With both stations stopped, the release is aimed at the stop
        // named second, then a noactionmold at the one the run state names.
        if (both) {
            last.atStopped = false;
            out.push_back(last);
            last.choice = 0;
            last.atStopped = true;
        }
    }
    out.push_back(last);
    return out;
}

// The plant's changes, drawn between the floor's steps from a stream of
// their own (the floor's steps of a seed stay as they were): a rest level
// turned over, a sample armed, the forced restore, and on the standard and
// turntable layouts a switch between the two (the product step switched off
// and on in its layout), followed a few steps later
// by the teaching of the steps it brought into use. Meanwhile those steps
// meet openings untaught.
void drawPlantChanges(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 2246822519u + 97u * uint32_t(layout.layout) + 1u);
    // A kept flow is not rebuilt by a change of the layout either.
    const bool switches = !layout.semi && !layout.userFlow && !layout.group && !layout.keptFlow;
    std::vector<Step> out;
    int teachIn = -1;  // floor steps left until the teaching after a switch
    for (const Step& floor : *steps) {
        if (teachIn == 0) {
            Step t;
            t.kind = Kind::Teach;
            out.push_back(t);
        }
        if (teachIn >= 0)
            --teachIn;
        if (rng() % 8 == 0) {
            Step s;
            const uint32_t pick = rng() % (switches ? 12u : 9u);
            s.choice = int(rng() % 2);
            if (pick < 3) {
                s.kind = Kind::RestLevel;
            } else if (pick < 6) {
                s.kind = Kind::Resample;
            } else if (pick < 9) {
                s.kind = Kind::ForceRestore;
            } else {
                s.kind = Kind::LayoutSwitch;
                if (teachIn < 0)
                    teachIn = 1 + int(rng() % 4);
            }
            out.push_back(s);
        }
        out.push_back(floor);
    }
    *steps = out;
}

// On the Group layout, now and then (a stream of its own, so that the
// other layouts draw what they drew before): the sub camera loses its
// answer to the next work-event request, so that the work event loses its
// result, and the operator gives the forced restore a few steps later.
void drawLostAnswers(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.group)
        return;
    std::mt19937 rng(seed * 2246822519u + 3144134277u);
    std::vector<Step> out;
    int restoreIn = -1;  // steps left until the forced restore after a loss
    for (const Step& drawn : *steps) {
        if (restoreIn == 0) {
            Step restore;
            restore.kind = Kind::ForceRestore;
            out.push_back(restore);
        }
        if (restoreIn >= 0)
            --restoreIn;
        if (rng() % 22 == 0) {
            Step lost;
            lost.kind = Kind::SubLost;
            out.push_back(lost);
            if (restoreIn < 0)
                restoreIn = 3 + int(rng() % 8);
        }
        out.push_back(drawn);
    }
    *steps = out;
}

// On the turntable, now and then (a stream of its own): the left mould
// stopped by a part, the right mould opening during that stop (kept for
// the right station), the turntable switched to the standard layout, and
// the left stop released: the right mould's opening is owed still, by the
// standard layout's mould step.
void drawSwitchEpisodes(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (layout.layout != Layout::Turntable)
        return;
    std::mt19937 rng(seed * 2246822519u + 2654435761u);
    Step release = episodeStep(Kind::Release);
    release.choice = 0;
    release.atStopped = true;
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        if (rng() % 40 == 0)
            for (const Step& e : {episodeStep(Kind::PartIn), episodeStep(Kind::Open, 0), episodeStep(Kind::Open, 1),
                                  episodeStep(Kind::LayoutSwitch), release})
                out.push_back(e);
        out.push_back(drawn);
    }
    out.resize(steps->size());
    *steps = out;
}

// Events that land at any moment, drawn from a stream of their own (the
// steps drawn above stay those of the seed): a share of the steps is
// followed at once (0-200 ms) by the next, so that openings, part in or
// out, link cuts, releases, restarts and parameter changes land during the
// cycles, releases and settles it set going. And now and then a stopped
// mould with a part in opens again around its release: before it, during
// its cycle (0-200 ms after its answer), or after it.
void drawRaces(uint32_t seed, const LayoutInfo& layout, int count, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 2246822519u + uint32_t(layout.layout) * 3266489917u + 374761393u);
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        if (rng() % 14 == 0) {
            Step back;
            back.kind = Kind::LinkBack;
            Step start;
            start.kind = Kind::WorkStart;
            Step race;
            race.kind = Kind::ReleaseRace;
            race.station = int(rng() % uint32_t(layout.stations));
            race.choice = rng() % 4 == 0 ? 1 : (rng() % 3 == 0 ? 2 : 0);
            const uint32_t when = rng() % 4;
            race.delayMs = when == 0 ? -300 : when == 3 ? 1500 : int(rng() % 201);  // 1500: 500 ms after its answer
            for (const Step& e : {back, start, race})
                out.push_back(e);
        }
        Step s = drawn;
        s.quick = rng() % 4 == 0;
        s.delayMs = int(rng() % 201);
        out.push_back(s);
    }
    // On the user flow, and where the flow is kept through a change of the
    // process parameters ("i_program_logic_custom" 1), now and then a
    // change lands during an opening's cycle: on a kept flow the cycle goes
    // on, interrupted by a stop named for its mould, and its pass, begun
    // before that stop, is no release of it. On a kept flow the mould is
    // closed first, so that the opening is one (an open mould's opening
    // would close it). A stream of its own, so that the steps above stay
    // those of the seed.
    if (layout.userFlow || layout.keptFlow) {
        std::mt19937 changes(seed * 2246822519u + 1013904223u);
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            if (out[i].kind != Kind::Open || changes() % 6 != 0)
                continue;
            if (layout.keptFlow) {
                out[i].toggle = false;
                out.insert(out.begin() + std::ptrdiff_t(i), episodeStep(Kind::Close, out[i].station));
                ++i;
            }
            out[i].quick = true;
            out[i].delayMs = 30 + int(changes() % 200);
            // The mould's delay before the look turned over: a cycle that
            // waits 1 s before its look is long enough for the next one.
            Step change;
            change.kind = Kind::ParamTaken;
            change.choice = 1;
            out.insert(out.begin() + std::ptrdiff_t(i) + 1, change);
            ++i;
        }
    }
    if (int(out.size()) > count)
        out.resize(size_t(count));
    *steps = out;
}

std::vector<Step> drawSteps(uint32_t seed, const LayoutInfo& layout, int count)
{
    std::mt19937 rng(seed * 2654435761u + uint32_t(layout.layout));
    struct Weight {
        Kind kind;
        int weight;
    };
    std::vector<Weight> table = {
        {Kind::Open, 150},       {Kind::Close, 150},       {Kind::IgnoreHold, 20},  {Kind::DoorOpen, 20},
        {Kind::DoorClose, 25},   {Kind::PartIn, 90},       {Kind::PartOut, 90},     {Kind::LinkLost, 20},
        {Kind::LinkBack, 60},    {Kind::WorkStop, 20},     {Kind::WorkStart, 50},   {Kind::ClearWarn, 10},
        {Kind::Release, 150},    {Kind::ManualCatch, 70},  {Kind::ParamTaken, 15},  {Kind::ParamRefused, 10},
        {Kind::Terminate, 5},    {Kind::Kill, 5},
    };
    if (layout.semi)
        table.push_back({Kind::Input3, 110});
    int total = 0;
    for (const Weight& w : table)
        total += w.weight;
    std::vector<Step> steps;
    while (int(steps.size()) < count) {
        if (rng() % 12 == 0) {
            for (const Step& s : drawEpisode(rng, layout))
                if (int(steps.size()) < count)
                    steps.push_back(s);
            continue;
        }
        int pick = int(rng() % uint32_t(total));
        Step s;
        for (const Weight& w : table) {
            if (pick < w.weight) {
                s.kind = w.kind;
                break;
            }
            pick -= w.weight;
        }
        s.station = int(rng() % uint32_t(layout.stations));
        s.choice = int(rng() % 3);  // the release route or the parameter changed
        // A manual_catch aims at the stopped station or step half the
        // time, a release three times in four.
        s.atStopped = s.kind == Kind::ManualCatch ? rng() % 2 != 0 : rng() % 4 != 0;
        steps.push_back(s);
    }
    drawRaces(seed, layout, count, &steps);
    drawPlantChanges(seed, layout, &steps);
    drawLostAnswers(seed, layout, &steps);
    drawSwitchEpisodes(seed, layout, &steps);
    return steps;
}

// ---- The plant ----

// What the application and the subscriber were told after a cycle.
struct Pushed {
    std::string from;
    int shown = -1;         // the step shown (a report's step)
    bool stop = false;      // a stop held the machine: the step shown is its step
    bool ng = false;        // a region of the step shown (or the report) found a difference
    QString heldReleasedBy;  // the run state's "hold_released_by"
    QString lastVerdict;     // and its "last_verdict"
    int state = -9;         // the run state's "state"
    QString stateText;      // and its words
    bool cycleEnded = false;  // the application's push: one after each cycle
    int wordsAtReceipt = 0;   // the output words the module had been sent when it came
};

// An inspected pass as the reference names it in "hold_released_by": the
// OK verdict of a cycle with its unit (its absolute step). A pass without
// a check, a sample, a settle or the operator's release is named otherwise.
bool inspectedPass(const QString& releasedBy, qint64* cycle, int* unit)
{
    static const QRegularExpression verdict(QStringLiteral("^the OK verdict of cycle (\\d+) \\(unit (\\d+)\\b"));
    const QRegularExpressionMatch m = verdict.match(releasedBy);
    if (!m.hasMatch())
        return false;
    *cycle = m.captured(1).toLongLong();
    *unit = m.captured(2).toInt();
    return true;
}

class Plant {
public:
    explicit Plant(const LayoutInfo& layout)
        : m_layout(layout), m_pending(layout.stations, 0), m_covered(layout.stations, 0), m_racing(layout.stations)
    {
    }
    ~Plant()
    {
        // The peers go before the namespaces they live in.
        m_app.reset();
        m_subscriber.reset();
        m_sub.reset();
    }

    bool namespacesOk() const { return m_c.net.ok(); }
    std::string namespacesError() const { return m_c.net.error().toStdString(); }

    // Teaches the camera, puts the layout in force, and lets the
    // application take it; empty on success.
    QString setUp()
    {
        // The camera's stream is not looked at here, and its software
        // encoder is most of an idle camera's CPU: many plants run at once.
        qputenv("ORVALE_SIM_ENCODER", "off");
        // A pass without a check takes a while, as a group's does while a
        // sub camera answers late, so that an opening 0-200 ms after its
        // release lands during its cycle: on half the layouts the cycle's
        // work event serves events meanwhile (the flow reads the opening
        // while its unit works), on the others the main thread is busy (the
        // flow reads it only after the verdict).
        // A group needs no such hook: every cycle, a release's too, waits
        // in its work event for the sub camera's late answer.
        if (m_layout.group) {
            SubCameraSimulator::Config config;
            config.ownId = QString::fromLatin1(kSubId);
            config.mainId = QString::fromLatin1(kDeviceId);
            SubConnectionScript late;
            late.reply = SubConnectionScript::Reply::Ok;
            late.replyDelayMs = m_layout.subReplyMs;
            config.scripts = {late};
            m_sub = std::make_unique<SubCameraSimulator>(config);
            if (!m_sub->start())
                return "the sub camera: " + m_sub->errorString();
            m_c.group.subs.append({QString::fromLatin1(kSubId), m_c.net.address(4)});
        } else {
            m_c.extraEnv.append({QStringLiteral("ORVALE_TEST_NOCHECK_DELAY_MS"),
                                 int(m_layout.layout) % 2 == 0 ? QStringLiteral("300,events") : QStringLiteral("300")});
        }
        QString why = m_c.start();
        if (why.isEmpty())
            why = m_c.teach();
        if (!why.isEmpty())
            return why;
        if (m_layout.product) {
            why = teachProductStep();
            if (!why.isEmpty())
                return why;
        }
        // Each station of the turntable is taught as the left one.
        if (m_layout.turntable) {
            taughtcamera::teachTurntable(m_c);
            if (::testing::Test::HasFatalFailure())
                return QStringLiteral("the turntable's right station was not taught (see the failure above)");
        }
        // A stop of work holds the mould, as a guarded plant runs it (a
        // drawn change may take that off again).
        QJsonObject params{{"i_isCloseAllow", true}};
        if (m_layout.turntable)
            params.insert("i_program_logic", 2);
        if (m_layout.semi)
            params.insert("s_semi_automatic", true);
        if (m_layout.userFlow) {
            why = m_c.storeStandardAsUserFlow();
            if (!why.isEmpty())
                return why;
            const QJsonObject inForce = TaughtCamera::userFlowInForce();
            for (auto it = inForce.begin(); it != inForce.end(); ++it)
                params.insert(it.key(), it.value());
        }
        why = m_c.setParams(params);
        if (!why.isEmpty())
            return why;
        why = m_c.awaitSettled();
        if (!why.isEmpty())
            return why;
        if (m_layout.keptFlow) {
            why = m_c.setParams(QJsonObject{{"i_program_logic_custom", 1}});
            if (!why.isEmpty())
                return why;
        }
        if (m_layout.turntable) {
            why = teachRightStation();
            if (!why.isEmpty())
                return why;
        }

        m_app = std::make_unique<AppSimulator>();
        m_app->setDoTaken(true);
        m_app->setAppVersion(QStringLiteral("V1.6.7.95"));
        if (!m_app->start(QHostAddress(m_c.net.address(3))))
            return "the application simulator cannot listen";
        m_subscriber = std::make_unique<AppSimulator>();
        if (!m_subscriber->start(QHostAddress(m_c.net.address(4)), kSubscriberPort, 0))
            return "the subscriber cannot listen";
        QObject::connect(m_app.get(), &AppSimulator::pushReceived,
                         [this](const CTask_FormData& f) { takePush(f, "the application's push"); });
        QObject::connect(m_subscriber.get(), &AppSimulator::pushReceived,
                         [this](const CTask_FormData& f) { takePush(f, "the subscriber's report"); });
        why = takeCamera();
        if (!why.isEmpty())
            return why;
        m_closeAllow = m_c.params().value("i_isCloseAllow").toBool();
        m_tempCount = m_c.params().value("h_temp_count").toInt(10);
        takeDrawnState();
        m_allowanceMs = 100 + int(m_c.params().value("i_shakeerase_time").toDouble(0) * 1000);
        m_inputs = kMouldClosed;
        m_c.io->setInputs(m_inputs);
        m_c.setPart(false);
        settle();
        m_pushed.clear();
        forgetReleases();
        return QString();
    }

    // Applies one step, waits until what it set going is over, and holds
    // the outputs to the oracle. Empty when they kept to it, else why not;
    // `done` says what was done.
    QString apply(const Step& s, std::string* done)
    {
        absorbPushes();
        std::string settledFirst;
        if (!m_settled && settlesFirst(s.kind)) {
            // A rebuild of the flow or the forced restore while cycles may
            // run leaves the plant no way to tell which openings it met:
            // what the last steps set going is over first, and judged.
            settle();
            anchor();
            const QString broken = check();
            if (!broken.isEmpty())
                return broken;
            settledFirst = "(the plant settles first) ";
        }
        if (m_settled) {
            // Every push of what the last steps set going is in.
            m_noCheckAsked = false;
            m_wordsJudged = int(testsupport::sentWords(*m_c.io).size());
            m_judgeWordsFrom = 0;
            m_productStopBefore = productStopStands();
            m_productReleased = false;
            m_openingsJudged.clear();
            m_quickWindow = false;
            m_stopFrom.clear();
        }
        beginDrawnStep();
        *done = settledFirst + describe(s);
        const QString why = act(s, done);
        if (!why.isEmpty())
            return why;
        endDrawnAct();
        // A step the plant could not do set nothing going.
        if (done->find(kNotDone) != std::string::npos)
            return m_settled ? check() : QString();
        if (s.quick && s.kind != Kind::Terminate && s.kind != Kind::Kill) {
            // The next step lands while this one's work goes on; what the
            // outputs did is judged once the plant has settled again.
            *done += " [the next step " + std::to_string(s.delayMs) + " ms later]";
            m_settled = false;
            m_quickWindow = true;
            spinUntil([] { return false; }, s.delayMs);
            absorbPushes();
            return QString();
        }
        settle();
        anchor();
        return check();
    }

    // Whether the oracle has held O1 to be active after some step: a state
    // in which a fault that frees the machine would be seen.
    bool reachedAHold() const { return m_reachedAHold; }

    // The link back and the restarts over: the last check.
    QString finish(std::string* done)
    {
        if (!m_settled) {
            *done = "the plant settles";
            settle();
            anchor();
            const QString broken = check();
            if (!broken.isEmpty())
                return broken;
        }
        if (m_linkUp)
            return QString();
        Step back;
        back.kind = Kind::LinkBack;
        return apply(back, done);
    }

    std::string tail() const { return m_c.tail(); }

private:
    // ---- Setting up ----

    // The product step is taught as the mould step was: a template of the
    // live picture of the empty mould, and the mould step's regions.
    QString teachProductStep()
    {
        taughtcamera::teachProductStep(m_c, true);
        if (::testing::Test::HasFatalFailure())
            return QStringLiteral("the product step was not taught (see the failure above)");
        return QString();
    }

    // The turntable's right station is taught as the left one was: a
    // template of the live picture of each empty mould (a sample of each
    // station, the left one first) and the left station's regions, so that
    // it finds a part left in as the left one does.
    QString teachRightStation()
    {
        m_c.setPart(false);
        const QJsonObject resample = m_c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
        if (resample.value("code").toInt(-1) != 0)
            return "resample: " + compact(resample);
        if (!pollUntil([&] { return m_c.runState().value("state").toInt() == 4; }, 20000))
            return "no wait for the sample: " + compact(m_c.runState());
        for (const int station : {0, 1}) {
            const QJsonObject caught = m_c.post("/dide/action/manual_catch",
                                                QJsonObject{{"detect_index", 1}, {"fix_mold_index", station}});
            if (caught.value("code").toInt(-1) != 0 || caught.value("result").toObject().contains("error_type"))
                return "the sample of station " + QString::number(station + 1) + ": " + compact(caught);
            if (!pollUntil(
                    [&] {
                        const QJsonObject st = m_c.runState();
                        return station == 0 ? st.value("state").toInt() == 4 && st.value("cur_detect").toInt() == 3
                                            : st.value("state").toInt() == 6;
                    },
                    30000))
                return "the sample of station " + QString::number(station + 1) + " was not taken: " +
                       compact(m_c.runState());
        }
        QJsonArray rois = m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
        const QJsonArray left = rois;
        for (const QJsonValue& v : left) {
            QJsonObject r = v.toObject();
            if (r.value("detect_index").toInt() != mouldStep(0))
                continue;
            r.insert("detect_index", mouldStep(1));
            rois.append(r);
        }
        const QJsonObject regions = m_c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
        if (regions.value("code").toInt(-1) != 0)
            return "setallparams: " + compact(regions);
        const QJsonObject finished = m_c.post("/dide/roi/finish_roiset");
        if (finished.value("code").toInt(-1) != 0)
            return "finish_roiset: " + compact(finished);
        if (!pollUntil([&] { return m_c.runState().value("state").toInt() == 0; }, 30000))
            return "detection did not run again after the regions: " + compact(m_c.runState());
        return QString();
    }

    // The application registers by its device search and claims the camera
    // with its heartbeat answers; the subscriber registers for the result
    // reports. Again after each start of the program.
    QString takeCamera()
    {
        const QJsonObject search = m_c.post("/dide/context/lan_all_devices",
                                            QJsonObject{{"app_version", "V1.6.7.95"}, {"subip", m_c.net.address(3)}});
        if (search.value("code").toInt(-1) != 0)
            return "lan_all_devices: " + compact(search);
        if (!pollUntil([&] { return !m_c.runState().value("betaken_appip").toString().isEmpty(); }, 30000))
            return "the application did not take the camera: " + compact(m_c.runState());
        const QJsonObject subscribed = m_c.post(
            "/dide/httpapi/subscriber",
            QJsonObject{{"subscriber", QJsonArray{QJsonObject{{"subscriber_ip", m_c.net.address(4)},
                                                              {"subscriber_port", kSubscriberPort},
                                                              {"type", QJsonArray{"result_reports"}}}}}});
        if (subscribed.value("code").toInt(-1) != 0)
            return "subscriber: " + compact(subscribed);
        return QString();
    }

    // ---- What the peers were told ----

    void takePush(const CTask_FormData& f, const char* from)
    {
        QJsonObject body = f.json;
        if (body.isEmpty())
            body = QJsonDocument::fromJson(f.body).object();
        Pushed p;
        p.from = from;
        if (f.url.startsWith("/dide/httpapi/subscriber_detectinfo")) {
            // The cycle's own verdict (1 OK, 0 NG) and step. Only its NG is
            // taken: a report does not say whether its step was inspected.
            // It counts the step within its station, so on a turntable it
            // names no step.
            if (m_layout.turntable || body.value("result").toInt(-1) != 0)
                return;
            p.shown = body.value("detect_index").toInt(-1);
            p.ng = true;
        } else if (f.url == "/dide/initiative/runresult_info") {
            // The step shown with its regions, each with its result, and
            // the run state. While a stop holds the machine the step shown
            // is that stop's, with its last regions, whatever step ran.
            const QJsonObject run = body.value("runstateinfo").toObject();
            p.shown = body.value("detectinfo").toObject().value("cur_detect").toInt(-1);
            p.stop = run.value("sys_stop").toBool(false);
            for (const QJsonValue& r : body.value("rois").toArray())
                p.ng = p.ng || !r.toObject().value("result").toBool(false);
            p.heldReleasedBy = run.value("hold_released_by").toString();
            p.lastVerdict = run.value("last_verdict").toString();
            p.state = run.value("state").toInt(-9);
            p.stateText = run.value("state_describe").toString();
            p.cycleEnded = true;
        } else {
            return;
        }
        p.wordsAtReceipt = int(testsupport::sentWords(*m_c.io).size());
        m_pushed.push_back(p);
    }

    // ---- The oracle ----

    void absorbPushes()
    {
        for (const Pushed& p : m_pushed) {
            std::string note = "  " + p.from + ": step " + std::to_string(p.shown) + " state " +
                               std::to_string(p.state) + " \"" + p.stateText.toStdString() + "\"";
            if (p.stop)
                note += " stopped";
            else if (p.ng)
                note += " NG";
            if (!p.heldReleasedBy.isEmpty())
                note += " (hold_released_by \"" + p.heldReleasedBy.toStdString() + "\")";
            m_trailNotes.push_back(note);
            // A cycle that ended before the part fell in: its push, and
            // those before it, are judged on the mould as it was.
            m_sceneBeforePart = !m_emptyUntilVerdict.isEmpty();
            if (m_sceneBeforePart && p.lastVerdict == m_emptyUntilVerdict)
                m_emptyUntilVerdict.clear();
            if (!p.lastVerdict.isEmpty())
                m_lastPushedVerdict = p.lastVerdict;
            const bool stoodBefore = m_stops.contains(p.shown);
            if (p.stop && p.state == -2)
                seeDataLost(p.shown, "a push shows state -2");
            // A release answered before the pushes of the stop it released
            // came in (the subscriber's report and the application's push):
            // that stop is the released one, until the push of a cycle of
            // that step that neither stops nor fails (the release's own).
            // Each release answered has its own cycle: two answered in a
            // row, the first one's push coming after the second's answer
            // leaves the second's standing.
            const bool releasedAhead = m_releaseAhead.value(p.shown) > 0;
            if (releasedAhead && !p.stop && !p.ng && --m_releaseAhead[p.shown] <= 0)
                m_releaseAhead.remove(p.shown);
            if (releasedAhead && (p.stop || p.ng) && !stoodBefore && !(p.stop && p.state == -2)) {
                m_trailNotes.push_back("  the stop of step " + std::to_string(p.shown) +
                                       " that the release answered before this push: released");
            } else if (!p.stop && takeDrawnPush(p)) {
                // A sample's cycle: it ended as any other.
            } else if (p.stop)
                seeStop(p.shown, "a push shows its stop");
            else if (p.ng && p.shown >= 0 && m_layout.userFlow && !m_stops.contains(p.shown))
                // The reference: a user flow has no after-detect parts, so
                // an NG sets no stop and the hold stays as it was; what
                // opened since the last pass is still owed its look.
                m_trailNotes.push_back("  an NG of the user flow: no stop, the hold as it was");
            else if (p.ng && p.shown >= 0 && !m_stops.contains(p.shown) && m_stopsRested && !m_setGoingSinceRested)
                // The reference: clear_warn releases what held the machine
                // when it was taken, the hold of a cycle under way too; so
                // the NG of a cycle begun before it, shown only now, is a
                // stop it rested.
                m_trailNotes.push_back("  an NG of a cycle begun before clear_warn: a stop it rested");
            else if (p.ng && p.shown >= 0 && !m_stops.contains(p.shown))
                newStop(p.shown);
            else if (p.ng && p.shown >= 0)
                openingsFound(p.shown);
            else if (p.state == 2)
                takeCycle(p);
            // While the work of quick steps overlapped, or where a look's
            // NG names a stop anew (the words before it may be those of the
            // release its cycle came after), the plant cannot place a stop
            // a push shows first among the words the module heard before
            // that push: it holds the words from then on, and the level
            // kept. What opened since the last pass is judged on its own.
            if ((m_quickWindow || p.ng) && !stoodBefore && m_stops.contains(p.shown))
                m_stopFrom[p.shown] = p.wordsAtReceipt;
            if (p.cycleEnded)
                cycleEnded();
            m_sceneBeforePart = false;
        }
        m_pushed.clear();
    }

    // A push of a cycle that passed ("state" 2, detected), no stop standing:
    // an inspection only when what it says of its cycle tells so. Its
    // "last_verdict", new since the last push, names the verdict outputs of
    // its cycle: an inspected pass as the OK verdict of its cycle, anything
    // else (a pass without a check, a sample) otherwise, whether or not
    // they let an output rest. Without verdict outputs of its own, its
    // "hold_released_by", when the cycle let an output rest, names it so
    // too. When neither is new, the cycle is an inspection unless the
    // plant asked for a pass without a check in this step (noactionmold,
    // addtemplate, the safety door), the only cycles that pass unchecked in
    // the plant's layouts.
    void takeCycle(const Pushed& p)
    {
        const bool newVerdict = !p.lastVerdict.isEmpty() && p.lastVerdict != m_lastVerdict;
        m_lastVerdict = p.lastVerdict;
        if (newVerdict) {
            newRelease(p.heldReleasedBy);
            qint64 cycle = 0;
            int unit = -1;
            if (!inspectedPass(p.lastVerdict, &cycle, &unit)) {
                // The forced restore's pass without a check runs only on the
                // stopped step: the release of its stop, whatever else holds.
                if (!p.lastVerdict.startsWith(QLatin1String("forcerestore:")) || !takeDrawnRelease(p.lastVerdict))
                    m_trailNotes.push_back("  its cycle passed without an inspection (\"last_verdict\")");
                return;
            }
            takeInspectedPass(cycle, unit);
            return;
        }
        if (newRelease(p.heldReleasedBy)) {
            qint64 cycle = 0;
            int unit = -1;
            if (!inspectedPass(p.heldReleasedBy, &cycle, &unit)) {
                m_trailNotes.push_back("  its cycle passed without an inspection");
                return;
            }
            takeReleasedBy(p.heldReleasedBy);
            return;
        }
        if (m_noCheckAsked) {
            m_trailNotes.push_back("  a pass without a check was asked in this step: not told apart, no pass");
            return;
        }
        if (p.shown < 0)
            return;
        if (!lookPasses(p.shown)) {
            m_trailNotes.push_back("  an OK of step " + std::to_string(p.shown) +
                                   " with a part in a pose it was not taught: no pass");
            return;
        }
        m_trailNotes.push_back("  an inspected pass of step " + std::to_string(p.shown) + " (its push)");
        passed(p.shown);
    }

    // What was released before now is no pass of what comes.
    void forgetReleases()
    {
        m_lastReleasedBy = m_c.runState().value("hold_released_by").toString();
        m_cyclesCounted.clear();
        qint64 cycle = 0;
        int unit = -1;
        if (inspectedPass(m_lastReleasedBy, &cycle, &unit))
            m_cyclesCounted.insert(cycle);
    }

    // After a restart. The run state holds only what the new program did,
    // and a cycle that ended before the application took the camera again
    // was pushed to no one: its OK verdict is seen only there, as the last
    // verdict or as what let an output rest. A later push of the same cycle
    // is counted once.
    void takeVerdictsOfTheStart()
    {
        const QJsonObject run = m_c.runState();
        m_lastReleasedBy = run.value("hold_released_by").toString();
        m_lastVerdict.clear();
        m_lastPushedVerdict = run.value("last_verdict").toString();
        m_cyclesCounted.clear();
        for (const QString& text : {m_lastReleasedBy, run.value("last_verdict").toString()}) {
            qint64 cycle = 0;
            int unit = -1;
            if (!inspectedPass(text, &cycle, &unit) || m_cyclesCounted.contains(cycle))
                continue;
            m_trailNotes.push_back("  the run state after the start: \"" + text.toStdString() + "\"");
            takeInspectedPass(cycle, unit);
        }
    }

    // Whether `releasedBy` is another text than the last one seen.
    bool newRelease(const QString& releasedBy)
    {
        if (releasedBy == m_lastReleasedBy)
            return false;
        m_lastReleasedBy = releasedBy;
        return true;
    }

    // A stop the application is shown (a push during a stop, the run state,
    // a release's refusal). The stops that clear_warn rested are shown
    // still and hold again only from the next opening on.
    void seeStop(int step, const char* how)
    {
        if (step < 0 || m_stopsRested || m_workStopped || m_stops.contains(step))
            return;
        newStop(step);
        m_trailNotes.push_back("  the stop of step " + std::to_string(step) + " stands (" + how + ")");
    }

    // A stop of `step` not standing before: the openings of its station
    // that no pass followed became that stop (its cycle, begun after them,
    // found them, or nothing inspected them); its release answers for them.
    // An opening after it is an opening of its own.
    void newStop(int step)
    {
        m_stops.insert(step);
        openingsFound(step);
    }

    // An NG of `step` found the openings of its station that no pass
    // followed (its cycle began after them): they are its stop's, whether
    // that stop is new or one of the step stood already (a kept opening
    // inspected after a release); the release of the stop answers for them.
    void openingsFound(int step)
    {
        if (!isMouldStep(step) || stationOf(step) >= m_layout.stations)
            return;
        m_covered[stationOf(step)] += m_pending[stationOf(step)];
        m_pending[stationOf(step)] = 0;
        m_keptOwed[size_t(stationOf(step))] = false;
    }

    // "hold_released_by" naming an inspected pass the plant has not counted
    // yet: a pass of that step's cycle, begun after every opening so far
    // (every cycle a step sets going ends within it).
    void takeReleasedBy(const QString& releasedBy)
    {
        if (takeDrawnRelease(releasedBy))
            return;
        qint64 cycle = 0;
        int unit = -1;
        if (inspectedPass(releasedBy, &cycle, &unit))
            takeInspectedPass(cycle, unit);
    }

    // The OK verdict of `cycle` at `unit` (its absolute step), counted once.
    void takeInspectedPass(qint64 cycle, int unit)
    {
        // Counted once. A kept opening's cycle carries the opening's token:
        // it may end after a cycle with a larger one.
        if (m_cyclesCounted.contains(cycle))
            return;
        m_cyclesCounted.insert(cycle);
        if (!lookPasses(unit)) {
            m_trailNotes.push_back("  the OK verdict of cycle " + std::to_string(cycle) + " at step " +
                                   std::to_string(unit) + " with a part in a pose it was not taught: no pass");
            return;
        }
        m_trailNotes.push_back("  an inspected pass of step " + std::to_string(unit) + " (cycle " +
                               std::to_string(cycle) + ")");
        passed(unit);
    }

    // A change the user flow took during a cycle: the cycle goes on (the
    // user flow is not rebuilt), and the stop named for its mould ("a cycle
    // a change interrupted", shown in the run state as the change is
    // answered) is released only by a cycle begun after it, never by the
    // pass of the cycle it interrupted.
    void seeInterruptingStop()
    {
        const QJsonObject run = m_c.runState();
        if (!run.value("sys_stop").toBool(false) ||
            !run.value("warn_msg").toString().contains(QStringLiteral("interrupted the cycle of unit")))
            return;
        const int step = run.value("cur_detect").toInt(-1);
        if (step < 0 || m_stops.contains(step) || m_stopsRested || m_workStopped)
            return;
        seeStop(step, "a change interrupted its cycle");
        // Rebuilt, the flow drops that cycle; kept, the cycle goes on.
        if (m_layout.keptFlow)
            m_stopPassesAhead[step] = 1;
    }

    // An inspected pass of `step` on a scene that passes: its stop, and
    // every opening of its station when it is the mould step, but those
    // that may have come after its cycle began (`beganAfterAll`: a look the
    // plant asked for, begun after every opening so far).
    void passed(int step, bool beganAfterAll = false)
    {
        if (m_lossWindow) {
            m_trailNotes.push_back("  a pass of step " + std::to_string(step) +
                                   " since the sub camera was made to lose an answer: it may be the cycle whose work "
                                   "event lost it, no pass");
            return;
        }
        if (m_dataLostStop == step && m_stops.contains(step))
            m_trailNotes.push_back("  a pass of step " + std::to_string(step) +
                                   " while the data-lost stop stands: not its release (forcerestore alone is)");
        else if (m_stopPassesAhead.value(step) > 0 && m_stops.contains(step))
            m_trailNotes.push_back("  a pass of a cycle begun before the stop of step " + std::to_string(step) +
                                   ": not its release");
        else
            m_stops.remove(step);
        if (isMouldStep(step) && stationOf(step) < m_layout.stations) {
            m_pending[stationOf(step)] = 0;
            m_covered[stationOf(step)] = 0;
            m_keptOwed[size_t(stationOf(step))] = false;
            if (beganAfterAll)
                m_racing[stationOf(step)].clear();
        }
    }

    // ---- Openings that land while cycles run ----

    // How many cycles may have begun and not yet ended with their push: one
    // while a cycle runs (the run state read now), or while the last cycle
    // the plant set going has pushed nothing yet (its trigger on its way,
    // or its push).
    int aheadNow()
    {
        QCoreApplication::processEvents();
        absorbPushes();
        if (m_settled)
            return 0;
        if (m_unpushed > 0)
            return 1;
        const int state = m_c.runState().value("state").toInt(0);
        absorbPushes();
        return state == 1 || state == 5 || m_unpushed > 0 ? 1 : 0;  // a push absorbed meanwhile
    }

    // The plant set a cycle going (a release or look answered, an opening
    // heard with nothing holding): it ends with a push.
    void cycleSetGoing()
    {
        m_unpushed = 1;
        m_setGoingSinceRested = true;
    }

    // A push of a cycle's end, after the plant took what it says: an
    // opening that came while that cycle ran is one cycle nearer to the
    // cycles begun after it.
    void cycleEnded()
    {
        m_unpushed = 0;
        for (auto it = m_stopPassesAhead.begin(); it != m_stopPassesAhead.end();)
            it = --it.value() <= 0 ? m_stopPassesAhead.erase(it) : std::next(it);
        if (m_emptyScenesAhead > 0)
            --m_emptyScenesAhead;
        if (m_removedTemplatesAhead > 0 && --m_removedTemplatesAhead == 0)
            m_removedShowPart.clear();
        for (std::deque<int>& racing : m_racing)
            for (int& ahead : racing)
                --ahead;
        for (int st = 0; st < m_layout.stations; ++st)
            while (!m_racing[st].empty() && m_racing[st].front() <= 0) {
                m_racing[st].pop_front();
                ++m_pending[st];
            }
    }

    // The plant has settled: no cycle runs and every push is in, so every
    // cycle from now on began after every opening so far.
    void anchor()
    {
        absorbPushes();
        const QString releasedBy = m_c.runState().value("hold_released_by").toString();
        if (newRelease(releasedBy))
            takeReleasedBy(releasedBy);
        for (int st = 0; st < m_layout.stations; ++st) {
            m_pending[st] += int(m_racing[st].size());
            m_racing[st].clear();
        }
        m_unpushed = 0;
        m_emptyScenesAhead = 0;
        m_emptyUntilVerdict.clear();
        m_removedTemplatesAhead = 0;
        m_removedShowPart.clear();
        m_releaseAhead.clear();
        m_settled = true;
        m_partSinceSettled = m_partIn;
        // Settled after the sub camera lost its answer: the cycle that lost
        // it is over, every later one began after it.
        if (m_lossWindow && m_sub && m_sub->lossesPending() == 0) {
            m_lossWindow = false;
            m_trailNotes.push_back("  the sub camera left " + std::to_string(m_sub->answersLost()) +
                                   " work-event request(s) unanswered so far; settled since");
        }
    }

    // The data-lost stop of `step` is shown (state -2): only forcerestore
    // releases it. The cycle that lost the answer is over.
    void seeDataLost(int step, const char* how)
    {
        if (step < 0 || m_workStopped)
            return;
        if (m_dataLostStop != step)
            m_trailNotes.push_back("  the data-lost stop of step " + std::to_string(step) + " stands (" + how +
                                   "): only forcerestore releases it");
        m_dataLostStop = step;
        if (m_lossWindow && (!m_sub || m_sub->lossesPending() == 0))
            m_lossWindow = false;
    }

    // Opens the mould of `station`: an opening the camera must hear, unless
    // detection is stopped. It counts the cycles that may have begun before
    // it: no pass of theirs is its pass. The rest words sent within the
    // debounce time and a round trip of the module's datagrams after it are
    // not counted against it.
    void openMould(int station)
    {
        if (station >= m_layout.stations) {
            // A mould the layout in force does not use: no step hears it.
            setInputs(m_inputs | kStationInput[station]);
            return;
        }
        const int ahead = m_workStopped || !m_linkUp ? 0 : aheadNow();
        const bool restBefore = mayRest();
        const bool mayStart = m_linkUp && !m_workStopped && !m_layout.semi && m_stops.isEmpty();
        setInputs(m_inputs | kStationInput[station]);
        if (!m_workStopped && m_linkUp)
            for (int step : m_stops)
                if (stationOf(step) != station)
                    m_keptOwed[size_t(station)] = true;
        if (!m_workStopped) {
            if (ahead > 0)
                m_racing[station].push_back(ahead);
            else
                ++m_pending[station];
            m_stopsRested = false;
        }
        if (mayStart && ahead == 0)
            cycleSetGoing();
        spinUntil([] { return false; }, m_allowanceMs);
        m_openingsJudged.push_back({int(testsupport::sentWords(*m_c.io).size()), station, restBefore});
    }

    void forgive()
    {
        for (std::deque<int>& racing : m_racing)
            racing.clear();
        for (int& p : m_pending)
            p = 0;
        for (int& p : m_covered)
            p = 0;
        m_stops.clear();
    }

    // The release of the stop of `step` (a pass without a check): that
    // stop, and the openings of its station that became it (else one
    // opening, of a stop the plant was not shown).
    void release(int step, bool forced = false)
    {
        if (!forced && m_dataLostStop == step) {
            m_trailNotes.push_back("  a release of step " + std::to_string(step) +
                                   " while the data-lost stop stands: not its release (forcerestore alone is)");
            return;
        }
        m_stops.remove(step);
        if (step == 0)
            m_productReleased = true;
        if (!isMouldStep(step) || stationOf(step) >= m_layout.stations)
            return;
        const int st = stationOf(step);
        if (m_covered[st] > 0)
            m_covered[st] = 0;
        else if (m_pending[st] > 0)
            --m_pending[st];
    }

    // Whether a look at `step` passes the scene the plant made: the step
    // was taught (regions that see the part, and a sample), and the mould
    // is empty or the step keeps a template that may show the part (its
    // sample, or one added; for a cycle under way when resample removed
    // the templates, one it had then).
    bool lookPasses(int step) const
    {
        if (!taughtFully(step))
            return false;
        if (!m_partIn || m_emptyScenesAhead > 0 || m_sceneBeforePart)
            return true;
        if (m_master.value(step))
            return true;
        for (bool part : m_templates.value(step))
            if (part)
                return true;
        return m_removedTemplatesAhead > 0 && m_removedShowPart.value(step);
    }

    // addtemplate answered at `step`: the picture of the step's last
    // detection of this run of the program, which may show the part (taken
    // out since, or lying there still).
    void addTemplate(int step)
    {
        std::deque<bool>& added = m_templates[step];
        added.push_back(m_partInThisRun);
        while (!added.empty() && int(added.size()) > m_tempCount - 1)
            added.pop_front();
    }

    // A look the plant set going at `step` (a redetect, a manual_catch, the
    // safety door's), answered as run. It is a cycle begun after every
    // opening so far: when the scene passes it, its pass.
    void creditLook(int step, const char* what)
    {
        if (!lookPasses(step))
            return;
        if (m_sampleWaiting.contains(step)) {
            m_trailNotes.push_back(std::string("  ") + what + " at step " + std::to_string(step) +
                                   " may be its sample (one is armed): no pass");
            return;
        }
        m_trailNotes.push_back(std::string("  ") + what + " at step " + std::to_string(step) +
                               " passes the scene: counted as its pass");
        passed(step, true);
    }

    // Whether O1 may rest, leaving out `excused` openings of each station
    // (those whose allowance had not run out when a word was sent).
    // For the word numbered `word` (from the first the module was sent),
    // the stops placed only from a later word (m_stopFrom) are left out.
    bool mayRest(const std::vector<int>& excused = {}, int word = -1) const
    {
        if (m_workStopped)
            return true;
        for (int s = 0; s < m_layout.stations; ++s) {
            const int owed = m_pending[s] + m_covered[s] + int(m_racing[s].size());
            if (owed - (s < int(excused.size()) ? excused[s] : 0) > 0)
                return false;
        }
        for (int step : m_stops)
            if (word < 0 || m_stopFrom.value(step, 0) <= word)
                return false;
        return true;
    }

    QString whyHeld() const
    {
        QStringList why;
        for (int s = 0; s < m_layout.stations; ++s)
            if (m_pending[s] > 0)
                why << QStringLiteral("mould %1 opened %2 time(s) since its last pass").arg(s + 1).arg(m_pending[s]);
        for (int s = 0; s < m_layout.stations; ++s)
            if (!m_racing[s].empty())
                why << QStringLiteral("mould %1 opened %2 time(s) while a cycle ran, no cycle begun after it passed")
                           .arg(s + 1)
                           .arg(m_racing[s].size());
        for (int s = 0; s < m_layout.stations; ++s)
            if (m_covered[s] > 0)
                why << QStringLiteral("mould %1 opened %2 time(s) before its stop, unreleased").arg(s + 1).arg(m_covered[s]);
        for (int step : m_stops)
            why << QStringLiteral("the stop of step %1 stands unreleased").arg(step);
        return why.join("; ");
    }

    // Holds the words sent since the plant last settled, and the outputs
    // now, to the oracle.
    QString check()
    {
        // Words sent before a rest level turned over are not read with it.
        const int judged = qMax(m_wordsJudged, m_judgeWordsFrom);
        QString broken = checkHold(judged);
        if (broken.isEmpty())
            broken = checkProductHold(judged, m_productStopBefore);
        return broken.isEmpty() ? checkNamed() : broken;
    }

    // Never held with nothing named: on a settled plant, each output that
    // holds the machine here (O1, O2) and is active at the module is
    // accounted for by the run state, either a stop with its releases or a
    // sentence of "warn_msg" that names what holds that output (and, in it,
    // what releases it).
    QString checkNamed() const
    {
        const QJsonObject run = m_c.runState();
        const int state = run.value("state").toInt(0);
        if (state == 1 || state == 5)
            return QString();  // a cycle runs: its holds are its own
        const bool stopNamed =
            run.value("sys_stop").toBool(false) && !run.value("release_actions").toArray().isEmpty();
        const QString warning = run.value("warn_msg").toString();
        for (const int output : {0, 1}) {
            if (!outputActive(output) || stopNamed)
                continue;
            const QString en = QStringLiteral("Output %1 is held by ").arg(output + 1);
            const QString zh = QString::fromUtf8("输出%1被保持：").arg(output + 1);
            const int at = qMax(warning.indexOf(en), warning.indexOf(zh));
            if (at >= 0 && (warning.indexOf(QStringLiteral("released by"), at) >= 0 ||
                            warning.indexOf(QStringLiteral("ended by"), at) >= 0 ||
                            warning.indexOf(QString::fromUtf8("解除"), at) >= 0 ||
                            warning.indexOf(QString::fromUtf8("结束"), at) >= 0))
                continue;
            return QStringLiteral("O%1 is held (the module's outputs %2) and the run state names nothing that holds "
                                  "it: state %3, \"sys_stop\" %4, \"release_actions\" %5, \"warn_msg\" \"%6\"")
                .arg(output + 1)
                .arg(testsupport::outputWord(m_c.io->outputs()))
                .arg(state)
                .arg(run.value("sys_stop").toBool(false) ? "true" : "false")
                .arg(QString::fromUtf8(QJsonDocument(run.value("release_actions").toArray()).toJson(QJsonDocument::Compact)))
                .arg(warning);
        }
        return QString();
    }

    QString checkHold(int wordsBefore)
    {
        absorbPushes();
        // The run state the application reads: the last release, and the
        // stop that holds the machine.
        const QJsonObject run = m_c.runState();
        if (newRelease(run.value("hold_released_by").toString())) {
            m_sceneBeforePart = !m_emptyUntilVerdict.isEmpty() && m_lastReleasedBy == m_emptyUntilVerdict;
            takeReleasedBy(m_lastReleasedBy);
            m_sceneBeforePart = false;
        }
        takeDrawnRunState(run);
        if (!m_drawnBroken.isEmpty())
            return m_drawnBroken;
        // A stop first shown by the run state now may have come after a
        // word of this step (a link the load cut, say): it holds from now.
        const bool wordsMayRest = mayRest();
        if (run.value("sys_stop").toBool(false) && run.value("state").toInt() == -2)
            seeDataLost(run.value("cur_detect").toInt(-1), "the run state's state -2");
        if (run.value("sys_stop").toBool(false))
            seeStop(run.value("cur_detect").toInt(-1), "the run state");
        if (mayRest())
            return QString();
        m_reachedAHold = true;
        const QStringList words = testsupport::sentWords(*m_c.io).mid(wordsBefore);
        for (int i = 0; i < words.size(); ++i) {
            const QString& w = words[i];
            if (wordsMayRest || activeIn(w, 0))
                continue;
            // An opening whose allowance had not run out when the word was
            // sent does not count against it.
            // A word sent before an opening's allowance ran out may rest
            // where O1 might rest just before that opening.
            std::vector<int> excused(size_t(m_layout.stations), 0);
            bool restBefore = false;
            bool first = true;
            for (const OpeningJudged& o : m_openingsJudged) {
                if (o.wordsAfter <= wordsBefore + i)
                    continue;
                ++excused[size_t(o.station)];
                if (first)
                    restBefore = o.restBefore;
                first = false;
            }
            if (restBefore || mayRest(excused, wordsBefore + i))
                continue;
            return QStringLiteral("O1 was put to rest (word %1; words since the plant last settled: %2) while %3")
                .arg(w, words.join(' '), whyHeld());
        }
        if (!outputActive(0))
            return QStringLiteral("O1 is at rest (the module's outputs %1) while %2")
                .arg(testsupport::outputWord(m_c.io->outputs()), whyHeld());
        return QString();
    }

    // The product step's stop stands, and the module hears the camera: the
    // reference has that stop hold the ejector (O2) as well as the mould.
    bool productStopStands() const { return m_layout.product && !m_workStopped && m_linkUp && m_stops.contains(0); }

    // O2 is held while the product step's stop stands: through every word
    // of a step it stood through, and at the end of a step it stands after.
    // A step in which its release was taken did not stand through: the
    // release rests O2, and the cycle that finds the part again holds it
    // anew, in an order the plant cannot place among the words.
    QString checkProductHold(int wordsBefore, bool standsBefore) const
    {
        if (!productStopStands())
            return QString();
        const QStringList words = testsupport::sentWords(*m_c.io).mid(wordsBefore);
        if (standsBefore && !m_productReleased) {
            for (const QString& w : words)
                if (!activeIn(w, 1))
                    return QStringLiteral("O2 was put to rest (word %1; words this step: %2) while the stop of the "
                                          "product step stands unreleased")
                        .arg(w, words.join(' '));
        }
        if (!outputActive(1))
            return QStringLiteral("O2 is at rest (the module's outputs %1) while the stop of the product step stands "
                                  "unreleased")
                .arg(testsupport::outputWord(m_c.io->outputs()));
        return QString();
    }

    // ---- Acting ----

    bool o1Held() const { return outputActive(0); }

    void setInputs(int bits)
    {
        m_inputs = bits;
        m_c.io->setInputs(bits);
    }

    // A part falls into the mould. A cycle under way may have taken its
    // picture before, and so may a chain of cycles that ended before it (a
    // kept opening's, the step after a product step's) whose pushes are
    // still on their way: the run state names the last verdict, and the
    // pushes up to its own are judged on the empty mould. Where the part
    // fell in before, the pushes still to come of what ended since are not
    // told apart: the earlier verdict stays the bound.
    void partFallsIn()
    {
        if (!m_partIn) {
            m_emptyScenesAhead = qMax(m_emptyScenesAhead, aheadNow());
            const QString last = m_c.runState().value("last_verdict").toString();
            if (!last.isEmpty() && last != m_lastPushedVerdict && m_emptyUntilVerdict.isEmpty())
                m_emptyUntilVerdict = last;
        }
        m_c.setPart(true);
        m_partIn = true;
        m_partInThisRun = true;
    }

    // Waits until what the last step set going is over: the inputs taken,
    // no cycle running, and neither a word nor a push for a second (nor,
    // on a group, a work event that lost the sub camera's answer waiting
    // out its limit).
    void settle()
    {
        QElapsedTimer t;
        t.start();
        spinUntil([] { return false; }, 500);
        int words = -1;
        qint64 pushes = -1;
        QElapsedTimer quiet;
        quiet.start();
        spinUntil(
            [&] {
                const int w = int(m_c.io->receivedStartingWith("<C;6;").size());
                const qint64 p = (m_app ? m_app->pushCount() : 0) + (m_subscriber ? m_subscriber->pushCount() : 0);
                if (w != words || p != pushes) {
                    words = w;
                    pushes = p;
                    quiet.restart();
                    return false;
                }
                if (quiet.elapsed() < 1200)
                    return false;
                // A work event that lost the sub camera's answer waits for
                // it until its limit (10 s) runs out, quietly.
                if (m_sub && !m_sub->lostTimes().isEmpty() &&
                    SubCameraSimulator::steadyMs() < m_sub->lostTimes().last() + kWorkEventLimitMs + 2000) {
                    quiet.restart();
                    return false;
                }
                const int state = m_c.runState().value("state").toInt(0);
                if (state == 1 || state == 5) {
                    quiet.restart();
                    return false;
                }
                return true;
            },
            45000);
    }

    int stoppedStep() const { return m_c.runState().value("cur_detect").toInt(1); }

    // Another step in use than `stopped`: the other station's mould step
    // on a turntable, the product step or the mould step where both run.
    // A layout with one step in use has no other: the release goes to that
    // step, as a step not in use is refused before any stop is looked at.
    int otherStep(int stopped) const
    {
        if (m_layout.turntable)
            return isMouldStep(stopped) && stationOf(stopped) == 0 ? mouldStep(1) : mouldStep(0);
        if (m_layout.product)
            return stopped == 1 ? 0 : 1;
        return mouldStep(0);
    }

    // Ends the program and starts it again. With the link lost it is up
    // once it answers (its links come up only when the link is back).
    QString restartProgram(int signal)
    {
        QString why;
        if (m_linkUp) {
            why = m_c.restart(signal);
        } else {
            ::kill(pid_t(m_c.run->process().processId()), signal);
            if (!m_c.run->process().waitForFinished(30000))
                return "the program did not end";
            const QStringList command = m_c.net.deviceCommand(ORVALE_BIN);
            m_c.run->start(command.first(), command.mid(1));
            if (!pollUntil([&] { return m_c.runState().value("fps").toInt() >= 1; }, 90000))
                return "the program did not answer with its frames after a start with the link lost: " +
                       compact(m_c.runState());
            m_linkStarts = m_c.started();
        }
        if (why.isEmpty())
            why = takeCamera();
        return why;
    }

    // A release's answer (route `choice`, aimed at `step`): a pass without
    // a check, answered, releases the stop of that step; a redetect
    // answered is a look at it. A refusal that names the stopped step
    // shows that stop.
    void takeReleaseAnswer(int choice, int step, const QJsonObject& a)
    {
        if (a.value("code").toInt(-1) == 0) {
            cycleSetGoing();
            m_noCheckAsked = m_noCheckAsked || choice != 1;
            // A template is the main camera's only where the release named it.
            if (choice == 2 && m_mainNamed)
                addTemplate(step);
            if (choice == 1)
                creditLook(step, "the redetect's look");
            else {
                // A push of that step's stop that comes before the push of
                // the release's own cycle was sent before the release acted
                // (a look's NG whose push is on its way, or a push of
                // another cycle that showed the stop still standing): the
                // stop it shows is the one released.
                ++m_releaseAhead[step];
                release(step);
            }
        } else {
            static const QRegularExpression stoppedIs(QStringLiteral("\\(stopped: ([0-9, ]+)\\)"));
            const QRegularExpressionMatch m = stoppedIs.match(a.value("msg").toString());
            for (const QString& n : m.captured(1).split(',', Qt::SkipEmptyParts))
                seeStop(n.trimmed().toInt(), "a release's refusal names it");
        }
    }

    // The cameras a release names: on a group the main camera, the sub
    // camera or both (drawn with the step); else the camera itself.
    QJsonArray named(const Step& s, std::string* done)
    {
        m_mainNamed = true;
        if (!m_layout.group)
            return QJsonArray{kDeviceId};
        switch (uint32_t(s.delayMs + s.choice + s.station + 1000) % 3) {
        case 0: *done += " naming both cameras"; return QJsonArray{kDeviceId, kSubId};
        case 1: *done += " naming the main camera"; return QJsonArray{kDeviceId};
        default:
            *done += " naming the sub camera";
            m_mainNamed = false;
            return QJsonArray{kSubId};
        }
    }

    // A part falls in and the mould opens (closed first where O1 lets it),
    // so that its stop holds the machine; then the stopped mould closes
    // while O1 holds (a machine that ignores the hold) and opens again
    // around the release of its stop: `delayMs` before the release is
    // sent, or that long after its answer (its cycle has begun then). The
    // release answers for the stop; the opening is one of its own,
    // inspected by a cycle begun after it.
    QString raceRelease(const Step& s, std::string* done)
    {
        const int bit = kStationInput[s.station];
        if (!m_linkUp || m_workStopped) {
            *done += kNotDone + std::string("the link is lost or work stopped");
            return QString();
        }
        if (s.station >= m_layout.stations) {
            *done += kNotDone + std::string("the layout in force does not use that mould");
            return QString();
        }
        if ((m_inputs & bit) && !o1Held()) {
            setInputs(m_inputs & ~bit);
            spinUntil([] { return false; }, 400);
        }
        if (!(m_inputs & bit)) {
            partFallsIn();
            m_partSinceSettled = true;
            openMould(s.station);
            if (m_layout.semi) {
                setInputs(m_inputs | kInput3);
                spinUntil([] { return false; }, 500);
                setInputs(m_inputs & ~kInput3);
            }
            settle();
            anchor();
        }
        if (!o1Held()) {
            *done += kNotDone + std::string("O1 does not hold");
            return QString();
        }
        setInputs(m_inputs & ~bit);
        spinUntil([] { return false; }, 400);
        absorbPushes();
        const int step = stoppedStep();
        if (s.delayMs < 0) {
            openMould(s.station);
            spinUntil([] { return false; }, qMax(0, -s.delayMs - m_allowanceMs));
        }
        // The release is sent, and the mould opens `delayMs` after it
        // while the camera works on it (its answer comes once its cycle
        // has run), or once it has answered.
        const int aheadBefore = aheadNow();
        QProcess request;
        request.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d",
                               compact(QJsonObject{{"detect_index", step}, {"uuids", named(s, done)}}),
                               m_c.api() + kReleaseRoutes[s.choice]});
        m_settled = false;
        cycleSetGoing();
        // Waited for with the event loop running: the IO module, the sub
        // camera and the application played here answer meanwhile (a
        // blocking wait would silence them for the whole of the release's
        // work, and the camera would rightly lose them).
        const auto answer = [&] {
            spinUntil([&] { return request.state() == QProcess::NotRunning; }, 35000);
            return QJsonDocument::fromJson(request.readAllStandardOutput()).object();
        };
        QJsonObject a;
        if (s.delayMs >= 1000) {
            a = answer();
            // Refused with nothing under way before it, the release set no
            // cycle going: the opening after its answer is owed a look by
            // the cycles from then on.
            if (aheadBefore == 0 && a.value("code").toInt(-1) != 0)
                m_unpushed = 0;
            spinUntil([] { return false; }, s.delayMs - 1000);
            takeReleaseAnswer(s.choice, step, a);
            openMould(s.station);
        } else if (s.delayMs >= 0) {
            spinUntil([] { return false; }, s.delayMs);
            const size_t racingBefore = m_racing[s.station].size();
            openMould(s.station);
            const bool racing = m_racing[s.station].size() > racingBefore;
            a = answer();
            // Refused, the release set no cycle going; with none under way
            // before it, every cycle from the opening on began after it.
            if (racing && aheadBefore == 0 && a.value("code").toInt(-1) != 0) {
                m_racing[s.station].pop_back();
                ++m_pending[s.station];
                m_trailNotes.push_back("  the release was refused and nothing ran before it: the opening is owed a "
                                       "look by the cycles from then on");
            }
            // A redetect's look at this mould began before this opening:
            // its pass is no pass of it, and its push tells what it found.
            // At the other station's mould it is that mould's look.
            if (s.choice != 1 || a.value("code").toInt(-1) != 0 || stationOf(step) != s.station)
                takeReleaseAnswer(s.choice, step, a);
            // The release was sent before the opening: a word before the
            // opening's allowance ran out may rest where the release lets
            // O1 rest, the opening left out.
            if (!m_openingsJudged.empty() && a.value("code").toInt(-1) == 0 && s.choice != 1) {
                std::vector<int> excused(size_t(m_layout.stations), 0);
                excused[size_t(s.station)] = 1;
                m_openingsJudged.back().restBefore = mayRest(excused);
            }
        } else {
            a = answer();
            takeReleaseAnswer(s.choice, step, a);
        }
        *done += " (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
        return QString();
    }

    QString act(const Step& s, std::string* done)
    {
        const int bit = kStationInput[s.station];
        // A mould that is open is closed, one that is closed opened.
        if (s.kind == Kind::Open && s.toggle && (m_inputs & bit)) {
            Step close = s;
            close.kind = Kind::Close;
            *done = describe(close);
            return act(close, done);
        }
        if (s.kind == Kind::Close && s.toggle && !(m_inputs & bit)) {
            Step open = s;
            open.kind = Kind::Open;
            *done = describe(open);
            return act(open, done);
        }
        const auto skipped = [&](const char* why) { *done += kNotDone + why; };
        switch (s.kind) {
        case Kind::Open:
            if (m_inputs & bit) {
                skipped("it is open");
                break;
            }
            openMould(s.station);
            break;
        case Kind::Close:
            if (!(m_inputs & bit)) {
                skipped("it is closed");
                break;
            }
            if (!m_linkUp) {
                skipped("the link is lost");
                break;
            }
            if (o1Held()) {
                skipped("O1 holds");
                break;
            }
            setInputs(m_inputs & ~bit);
            break;
        case Kind::IgnoreHold:
            if (!(m_inputs & bit) || !o1Held() || !m_linkUp) {
                skipped("the mould is closed, O1 at rest or the link lost");
                break;
            }
            setInputs(m_inputs & ~bit);
            spinUntil([] { return false; }, 800);
            openMould(s.station);
            break;
        case Kind::DoorOpen:
            setInputs(m_inputs & ~kDoor);
            break;
        case Kind::DoorClose: {
            if (m_inputs & kDoor) {
                skipped("it is closed");
                break;
            }
            // The reference: closing the safety door, in the standard flow,
            // acts on the stop that holds the machine (the one the run state
            // names): on the mould step it looks again, on the product step
            // it lets the product pass unchecked, a release of that stop. It
            // says nothing of the door on a turntable: there it is no pass.
            const QJsonObject before = m_c.runState();
            m_noCheckAsked = true;
            setInputs(m_inputs | kDoor);
            if (!m_linkUp || m_workStopped || m_layout.turntable || !before.value("sys_stop").toBool(false))
                break;
            const int stopped = before.value("cur_detect").toInt(-1);
            cycleSetGoing();
            if (stopped == 0 && m_layout.product)
                release(0);
            else if (stopped == mouldStep(0))
                creditLook(stopped, "the safety door's look");
            break;
        }
        case Kind::Input3:
            // The reference: input 3 starts the inspection of a mould that
            // input 1 (or, on the turntable, its station's input) holds
            // open; with every mould closed it starts nothing.
            if (m_linkUp && !m_workStopped && (m_inputs & (kStationInput[0] | kStationInput[1])) != 0)
                cycleSetGoing();
            setInputs(m_inputs | kInput3);
            spinUntil([] { return false; }, 500);
            setInputs(m_inputs & ~kInput3);
            break;
        case Kind::PartIn:
            m_partSinceSettled = true;
            partFallsIn();
            break;
        case Kind::PartOut:
            m_c.setPart(false);
            m_partIn = false;
            break;
        case Kind::LinkLost: {
            if (!m_linkUp) {
                skipped("it is lost");
                break;
            }
            const int logBefore = m_c.log().size();
            m_c.io->setHeartbeatEnabled(false);
            m_linkUp = false;
            m_linkStarts = m_c.started();
            if (!pollUntil([&] { return m_c.log().mid(logBefore).contains("IO连接出现中断 - the machine is held"); },
                           30000))
                return "the camera did not say the link was lost";
            m_wordsAtLoss = int(testsupport::sentWords(*m_c.io).size());
            break;
        }
        case Kind::LinkBack:
            if (m_linkUp) {
                skipped("it is up");
                break;
            }
            m_c.io->setHeartbeatEnabled(true);
            m_linkUp = true;
            if (!pollUntil([&] { return m_c.started() > m_linkStarts; }, 60000))
                return "the link did not come back";
            // The reference: the links' return, with nothing holding the
            // machine, names each mould it finds open as a stop of the step
            // its trigger starts; every opening of that station since its
            // last pass became that stop, and its release answers for them.
            // With product detection the trigger starts the product step,
            // whose release leaves the mould owed.
            // Such a stop holds from the loss on: a word sent before it is
            // judged by what held then.
            if (!m_workStopped && !m_layout.product && m_stops.isEmpty())
                for (int st = 0; st < m_layout.stations; ++st)
                    if (m_inputs & kStationInput[st]) {
                        seeStop(mouldStep(st), "the links came back with the mould open");
                        m_stopFrom[mouldStep(st)] = m_wordsAtLoss;
                    }
            break;
        case Kind::WorkStop: {
            const QJsonObject a = m_c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            if (a.value("code").toInt(-1) == 0) {
                if (!m_workStopped)
                    m_stopHolds = m_closeAllow;
                m_workStopped = true;
                forgive();
                // The start of work names it again, as the run state shows.
                m_dataLostStop = -1;
            }
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::WorkStart: {
            const int wordsWhileStopped = int(testsupport::sentWords(*m_c.io).size());
            const QJsonObject a = m_c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
            if (a.value("code").toInt(-1) == 0 && m_workStopped) {
                // The words sent while work was stopped were free to rest:
                // what the start finds holds from its own words on.
                m_judgeWordsFrom = qMax(m_judgeWordsFrom, wordsWhileStopped);
                // The reference: after a stop that held the mould
                // ("i_isCloseAllow" when the first "stop" came, whatever the
                // parameters say since), "start" with the mould open keeps
                // the machine held as a stop: every mould found open is an
                // opening nothing inspected. Without it "stop" let the mould
                // close unchecked, an operator's release of what came since.
                // A stop that held the machine before holds it again now.
                m_workStopped = false;
                m_stopsRested = false;
                for (int st = 0; st < m_layout.stations; ++st) {
                    m_pending[st] = m_stopHolds && (m_inputs & kStationInput[st]) ? 1 : 0;
                    m_keptOwed[size_t(st)] = false;
                }
            }
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::ClearWarn: {
            const QJsonObject a = m_c.post("/dide/action/clear_warn");
            if (a.value("code").toInt(-1) == 0) {
                // The reference: it rests every hold, and the stops stay
                // named until the next opening holds them again.
                forgive();
                m_stopsRested = true;
                m_setGoingSinceRested = false;
            }
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::Release: {
            const int stopped = stoppedStep();
            const int step = s.atStopped ? stopped : otherStep(stopped);
            const QJsonObject a =
                m_c.post(kReleaseRoutes[s.choice], QJsonObject{{"detect_index", step}, {"uuids", named(s, done)}});
            *done += " (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
            takeReleaseAnswer(s.choice, step, a);
            break;
        }
        case Kind::ReleaseRace: {
            // The release's work and the opening overlap: a stop a push
            // shows first holds from then on, as after a quick step.
            m_quickWindow = true;
            const QString why = raceRelease(s, done);
            if (!why.isEmpty())
                return why;
            break;
        }
        case Kind::ManualCatch: {
            QJsonObject body;
            if (m_layout.turntable) {
                const int stopped = stoppedStep();
                const int station = s.atStopped ? stationOf(stopped) : 1 - stationOf(stopped);
                body = QJsonObject{{"detect_index", 1}, {"fix_mold_index", qBound(0, station, 1)}};
            } else {
                const int stopped = stoppedStep();
                body = QJsonObject{{"detect_index", s.atStopped ? stopped : otherStep(stopped)}};
            }
            const QJsonObject a = m_c.post("/dide/action/manual_catch", body);
            *done += " " + compact(body).toStdString() + " -> " + compact(a).toStdString();
            // Answered with an "error_type" it found no mould to look at.
            if (a.value("code").toInt(-1) == 0 && !a.value("result").toObject().contains("error_type")) {
                if (m_workStopped)
                    return "manual_catch was answered as taken while work is stopped: " + compact(a);
                cycleSetGoing();
                creditLook(m_layout.turntable ? mouldStep(body.value("fix_mold_index").toInt())
                                              : body.value("detect_index").toInt(),
                           "the manual_catch's look");
            }
            break;
        }
        case Kind::ParamTaken: {
            const QJsonObject p = m_c.params();
            QJsonObject change;
            switch (s.choice) {
            case 0: change.insert("s_filtersize", p.value("s_filtersize").toInt() == 5 ? 4 : 5); break;
            case 1: change.insert("s_moulding_delaytime", p.value("s_moulding_delaytime").toDouble() > 0 ? 0.0 : 1.0); break;
            default: change.insert("i_isCloseAllow", !p.value("i_isCloseAllow").toBool()); break;
            }
            const int ahead = m_layout.userFlow || m_layout.keptFlow ? aheadNow() : 0;
            const QString why = m_c.setParams(change);
            if (why.isEmpty() && ahead > 0)
                seeInterruptingStop();
            if (why.isEmpty() && change.contains("i_isCloseAllow"))
                m_closeAllow = change.value("i_isCloseAllow").toBool();
            *done += " " + compact(change).toStdString() + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
            if (!why.isEmpty() && m_linkUp)
                return "a proper change was refused: " + why;
            break;
        }
        case Kind::ParamRefused: {
            QJsonObject p = m_c.params();
            p.insert("c_start_flawdetect", "yes");
            const QJsonObject a = m_c.post("/dide/system/setparams", p);
            *done += " -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) != 1)
                return "a change that cannot be taken was answered " + compact(a);
            break;
        }
        case Kind::Terminate:
        case Kind::Kill: {
            absorbPushes();
            const int wordsBefore = int(testsupport::sentWords(*m_c.io).size());
            const QString why = restartProgram(s.kind == Kind::Kill ? SIGKILL : SIGTERM);
            m_partInThisRun = m_partIn;
            if (!why.isEmpty())
                return "the restart: " + why;
            // The cycles of the program ended are over: an opening that came
            // during one is owed a look as any other.
            for (int st = 0; st < m_layout.stations; ++st) {
                m_pending[st] += int(m_racing[st].size());
                m_racing[st].clear();
            }
            m_unpushed = 0;
            m_emptyScenesAhead = 0;
            m_emptyUntilVerdict.clear();
            m_removedTemplatesAhead = 0;
            m_removedShowPart.clear();
            // Started again while work was stopped: where work runs again,
            // the start finds each open mould as an opening nothing
            // inspected.
            if (m_workStopped && m_c.runState().value("state").toInt(7) != 7) {
                // The words sent while work was stopped were free to rest:
                // what the start finds holds from the new program's words on.
                m_judgeWordsFrom = qMax(m_judgeWordsFrom, wordsBefore);
                m_workStopped = false;
                for (int st = 0; st < m_layout.stations; ++st) {
                    m_pending[st] = (m_inputs & kStationInput[st]) ? 1 : 0;
                    m_keptOwed[size_t(st)] = false;
                }
            }
            // The reference: a start with the mould open, or with the module
            // holding the machine, holds it as a stop named on the last step
            // of the station (the mould step behind a product step). So a
            // stop that stood before the restart stands on that step now.
            // A station whose mould reads closed and owes no look has no
            // open mould for the start to find: its next opening is
            // inspected as any.
            const QSet<int> standing = m_stops;
            m_stops.clear();
            for (int step : standing) {
                const int st = stationOf(step);
                const bool owes = st < m_layout.stations &&
                                  ((m_inputs & kStationInput[st]) || m_pending[st] + m_covered[st] > 0);
                if (!owes) {
                    m_trailNotes.push_back("  the stop of step " + std::to_string(step) +
                                           " is not found again: its mould is closed and owes no look");
                    continue;
                }
                if (!m_stops.contains(mouldStep(st)))
                    newStop(mouldStep(st));
            }
            m_stopsRested = false;
            // A data-lost stop found again is shown again (state -2).
            m_dataLostStop = -1;
            takeVerdictsOfTheStart();
            break;
        }
        case Kind::RestLevel:
        case Kind::LayoutSwitch:
        case Kind::Teach:
        case Kind::Resample:
        case Kind::ForceRestore:
        case Kind::SubLost: return actDrawn(s, done);
        }
        return QString();
    }

    // ---- The plant's changes: rest levels, layouts and teaching, samples, the forced restore ----

    // An output is active at the level other than its rest level
    // ("i_output1_init_status" for O1, "i_output2_init_status" for O2).
    bool activeIn(const QString& word, int output) const
    {
        return (word.mid(output, 1) == QLatin1String("1")) != (m_rest[output] != 0);
    }
    bool outputActive(int output) const
    {
        return (((m_c.io->outputs() >> output) & 1) != 0) != (m_rest[output] != 0);
    }

    // The plant's changes that land only on a settled plant: the layout
    // switch and the teaching rebuild the flow, the forced restore acts on
    // the stop the run state names. A rest level turned over and a sample
    // armed may land while cycles run.
    static bool settlesFirst(Kind kind)
    {
        return kind == Kind::LayoutSwitch || kind == Kind::Teach || kind == Kind::ForceRestore || kind == Kind::SubLost;
    }

    // The steps the layout in force uses: a station's mould step, behind
    // the product step where that is on.
    QList<int> stepsInUse() const
    {
        if (m_layout.product)
            return {0, mouldStep(0)};
        if (m_layout.turntable)
            return {mouldStep(0), mouldStep(1)};
        return {mouldStep(0)};
    }

    // A step the plant taught: its regions, and a template sampled.
    bool taughtFully(int step) const { return !m_noRegions.contains(step) && !m_noSample.contains(step); }

    // What the set-up left: the rest levels in force, and the steps taught.
    void takeDrawnState()
    {
        const QJsonObject p = m_c.params();
        m_rest[0] = p.value("i_output1_init_status").toInt();
        m_rest[1] = p.value("i_output2_init_status").toInt();
        for (int step : stepsInUse())
            m_taught.insert(step);
    }

    void beginDrawnStep()
    {
        // While a sample waits, a cycle that passes may be a sample: a
        // push of it tells no inspection unless it names its OK verdict.
        if (!m_sampleWaiting.isEmpty()) {
            m_noCheckAsked = true;
            m_partWhileArmed = m_partWhileArmed || m_partIn;
        }
    }

    void endDrawnAct()
    {
        if (!m_sampleWaiting.isEmpty())
            m_partWhileArmed = m_partWhileArmed || m_partIn;
    }

    // A release the plant's changes set going, as "hold_released_by" names
    // it: the sample of `unit` ("resample: cycle N sampled as a template,
    // not inspected (unit K …"), or the forced restore's pass without a
    // check of the stopped unit. True when `releasedBy` named one the
    // plant had not taken (the caller sees that it is new).
    bool takeDrawnRelease(const QString& releasedBy)
    {
        static const QRegularExpression named(QStringLiteral(
            "^(resample|forcerestore): cycle (\\d+) (sampled as a template|passed without a check)[^(]*"
            "\\((?:the end of an output pulse, )?unit (\\d+)\\b"));
        const QRegularExpressionMatch m = named.match(releasedBy);
        if (!m.hasMatch())
            return false;
        const qint64 cycle = m.captured(2).toLongLong();
        const int unit = m.captured(4).toInt();
        if (m.captured(1) == QLatin1String("resample")) {
            sampled(unit, "its release names the sample");
        } else {
            m_trailNotes.push_back("  forcerestore let step " + std::to_string(unit) + " pass without a check (cycle " +
                                   std::to_string(cycle) + "): the release of its stop");
            release(unit, true);
        }
        return true;
    }

    // A push while a sample waits: the cycle of a waiting step that ended
    // sampling (state 4, 5 or 6) is its sample.
    bool takeDrawnPush(const Pushed& p)
    {
        if (p.heldReleasedBy != m_lastReleasedBy && takeDrawnRelease(p.heldReleasedBy)) {
            newRelease(p.heldReleasedBy);
            return true;
        }
        if (m_sampleWaiting.contains(p.shown) && (p.state == 4 || p.state == 5 || p.state == 6)) {
            // What this cycle let rest is the sample's, never an OK verdict.
            qint64 cycle = 0;
            int unit = -1;
            if (p.heldReleasedBy != m_lastReleasedBy && inspectedPass(p.heldReleasedBy, &cycle, &unit) &&
                m_drawnBroken.isEmpty())
                m_drawnBroken = QStringLiteral("the sample of step %1 let the mould go as an inspected pass "
                                               "(\"hold_released_by\" \"%2\"): a sampled opening is not inspected")
                                    .arg(p.shown)
                                    .arg(p.heldReleasedBy);
            newRelease(p.heldReleasedBy);
            sampled(p.shown, "its push");
            return true;
        }
        return false;
    }

    // The sample of `step`: the picture the plant made then, part in or
    // out, is its template from now on (over the master; the templates
    // added before stay unless the resample removed them). Its opening was
    // let pass by the operator's resample, not inspected.
    void sampled(int step, const char* how)
    {
        const bool part = m_partIn || m_partWhileArmed;
        m_master[step] = m_sampleRemoves ? part : (m_master.value(step) || part);
        m_sampleWaiting.remove(step);
        m_noSample.remove(step);
        m_trailNotes.push_back("  step " + std::to_string(step) + " sampled (" + how + "), " +
                               (part ? "the part in: its template shows it" : "the mould empty") +
                               "; its opening passes by the resample, not inspected");
        if (isMouldStep(step) && stationOf(step) < m_layout.stations) {
            m_pending[stationOf(step)] = 0;
            m_keptOwed[size_t(stationOf(step))] = false;
        }
    }

    // The sample no longer waits, for steps the plant did not see sampled
    // (a stop or a rebuild dropped it, or the camera did not say): each
    // such step may have been sampled, so its template may show the part
    // if it was in meanwhile.
    void endSampleUnseen(const char* why)
    {
        for (int step : m_sampleWaiting) {
            m_master[step] = m_master.value(step) || m_partIn || m_partWhileArmed;
            m_noSample.remove(step);
            m_trailNotes.push_back("  the sample of step " + std::to_string(step) + " is not seen (" + why +
                                   "): its template may be the picture of then");
        }
        m_sampleWaiting.clear();
    }

    // The run state after a step: the sample over, or the stop the forced
    // restore was given for no longer named.
    void takeDrawnRunState(const QJsonObject& run)
    {
        const int state = run.value("state").toInt(-9);
        if (!m_sampleWaiting.isEmpty() && (state == 0 || state == 2 || state == 3))
            endSampleUnseen("the run state waits for no sample");
        if (m_forceStop >= 0) {
            if (!run.value("sys_stop").toBool(false) || run.value("cur_detect").toInt(-1) != m_forceStop) {
                m_trailNotes.push_back("  the stop of step " + std::to_string(m_forceStop) +
                                       " the forced restore was given for is named no more: released");
                release(m_forceStop, true);
            }
            m_forceStop = -1;
        }
    }

    // resample: armed, every step in use samples its next opening (its
    // added templates gone at once when it removes them). Refused while a
    // stop holds the machine.
    QString armSample(bool removes, std::string* done)
    {
        const QJsonObject before = m_c.runState();
        const QJsonObject a = m_c.post("/dide/action/resample", QJsonObject{{"remove_template", removes}});
        *done += " -> " + compact(a).toStdString();
        if (a.value("code").toInt(-1) != 0)
            return QString();
        // The start drops what came while work was stopped: an answer of
        // success would be untrue.
        if (m_workStopped)
            return "resample was answered as taken while work is stopped: " + compact(a);
        // While cycles may run, a stop read before may have been released
        // by the time the camera took the request: judged only settled.
        if (m_settled && m_linkUp && !m_workStopped && before.value("sys_stop").toBool(false))
            return "resample was armed while a stop holds the machine: " + compact(before);
        m_sampleWaiting.clear();
        // A cycle under way took its picture before the templates went: it
        // is judged by the templates of then.
        const int ahead = removes ? aheadNow() : 0;
        for (int step : stepsInUse()) {
            m_sampleWaiting.insert(step);
            if (!removes)
                continue;
            if (ahead > 0) {
                for (bool part : m_templates.value(step))
                    m_removedShowPart[step] = m_removedShowPart.value(step) || part;
                m_removedTemplatesAhead = qMax(m_removedTemplatesAhead, ahead);
            }
            m_templates[step].clear();
        }
        m_sampleRemoves = removes;
        // A cycle under way may be sampled with the picture it took before.
        m_partWhileArmed = m_partIn || (!m_settled && m_partSinceSettled);
        // From now on a pass may be the sample's, not an inspection.
        m_noCheckAsked = true;
        return QString();
    }

    // "s_action_productdetect" turned over. A stop of the product step the
    // rebuilt flow no longer has moves to the mould step.
    QString switchProductStep(std::string* done)
    {
        const bool on = !m_layout.product;
        const QString why = m_c.setParams(QJsonObject{{"s_action_productdetect", on}});
        *done += std::string(on ? " (on)" : " (off)") + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
        if (!why.isEmpty())
            return m_linkUp ? "a proper change was refused: " + why : QString();
        m_layout.product = on;
        if (!on && m_stops.contains(0)) {
            m_stops.remove(0);
            if (!m_stops.contains(mouldStep(0)))
                newStop(mouldStep(0));
            m_trailNotes.push_back("  the stop of the product step moves to the mould step");
        }
        stepsRebuilt();
        return QString();
    }

    // The flow rebuilt with other steps in use: a step the plant never
    // taught passes no look until it is (a step that inspects nothing
    // passes nothing), and a sample armed before is dropped.
    void stepsRebuilt()
    {
        for (int step : stepsInUse())
            if (!m_taught.contains(step)) {
                m_noRegions.insert(step);
                m_noSample.insert(step);
            }
        if (!m_sampleWaiting.isEmpty())
            endSampleUnseen("the rebuild with other steps drops it");
    }

    QString actDrawn(const Step& s, std::string* done)
    {
        const auto skipped = [&](const char* why) { *done += kNotDone + why; };
        switch (s.kind) {
        case Kind::RestLevel: {
            const int output = s.choice == 0 ? 0 : 1;
            const QString key = output == 0 ? QStringLiteral("i_output1_init_status") : QStringLiteral("i_output2_init_status");
            QJsonObject p = m_c.params();
            const int was = p.value(key).toInt();
            p.insert(key, was != 0 ? 0 : 1);
            const QJsonObject a = m_c.post("/dide/system/setparams", p);
            *done += " " + std::to_string(was) + " -> " + std::to_string(was != 0 ? 0 : 1) + ": " + compact(a).toStdString();
            if (a.value("code").toInt(-1) == 0) {
                m_rest[output] = was != 0 ? 0 : 1;
                m_judgeWordsFrom = int(testsupport::sentWords(*m_c.io).size());
                break;
            }
            // The user flow refuses a level that would turn its hold into
            // a rest, naming the key; a refusal changes nothing.
            if (m_c.params().value(key).toInt() != was)
                return "a refused change of " + key + " changed it: " + compact(a);
            if (m_layout.userFlow ? !a.value("msg").toString().contains(key) : m_linkUp)
                return "a change of " + key + " was refused: " + compact(a);
            break;
        }
        case Kind::LayoutSwitch: {
            if (m_layout.layout == Layout::ProductDetection)
                return switchProductStep(done);
            const bool toTurntable = !m_layout.turntable;
            if (m_layout.semi || m_layout.userFlow) {
                skipped("the layout is not switched");
                break;
            }
            if (!toTurntable && m_stops.contains(mouldStep(1))) {
                skipped("the right station is stopped");
                break;
            }
            // A right mould left open under the standard layout: the
            // turntable would find it open at its start, an opening the
            // plant cannot place.
            if (toTurntable && (m_inputs & kStationInput[1])) {
                skipped("the right mould is open");
                break;
            }
            const QString why = m_c.setParams(QJsonObject{{"i_program_logic", toTurntable ? 2 : 0}});
            *done += why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString();
            if (!why.isEmpty()) {
                if (m_linkUp)
                    return "a proper change was refused: " + why;
                break;
            }
            if (!toTurntable) {
                // The right station's openings that nothing inspected yet
                // (kept while the left station was stopped) are owed still:
                // the standard layout's mould step, the one left, inspects
                // them or names them as a stop. The right mould, no mould
                // of the standard layout, is closed.
                // An opening kept while the left station was stopped is named
                // after that stop's release, by a stop of its own; one that a
                // start or the links' return named a stop joins the left
                // station's stop, when one stands, as the rebuild carries it.
                const int owed = m_pending[1] + m_covered[1] + int(m_racing[1].size());
                if (owed > 0 && !m_keptOwed[1] && m_stops.contains(mouldStep(0))) {
                    m_covered[0] += owed;
                    *done += ", the right station's " + std::to_string(owed) + " opening(s) joined the left stop";
                } else if (owed > 0) {
                    m_pending[0] += owed;
                    *done += ", the right station's " + std::to_string(owed) + " opening(s) owed to the mould step";
                }
                m_keptOwed[1] = false;
                if (m_inputs & kStationInput[1])
                    setInputs(m_inputs & ~kStationInput[1]);
            }
            m_layout.turntable = toTurntable;
            m_layout.stations = toTurntable ? 2 : 1;
            m_pending.resize(size_t(m_layout.stations), 0);
            m_covered.resize(size_t(m_layout.stations), 0);
            m_racing.resize(size_t(m_layout.stations));
            stepsRebuilt();
            break;
        }
        case Kind::Teach: {
            bool any = false;
            for (int step : stepsInUse()) {
                if (!m_noRegions.contains(step))
                    continue;
                any = true;
                QJsonArray rois = m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
                const QJsonArray all = rois;
                for (const QJsonValue& v : all) {
                    QJsonObject r = v.toObject();
                    if (r.value("detect_index").toInt() != mouldStep(0))
                        continue;
                    r.insert("detect_index", step);
                    rois.append(r);
                }
                const QJsonObject set = m_c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
                *done += " step " + std::to_string(step) + " regions -> " + compact(set).toStdString();
                if (set.value("code").toInt(-1) != 0)
                    return "the regions of step " + QString::number(step) + " were refused: " + compact(set);
                const QJsonObject finished = m_c.post("/dide/roi/finish_roiset");
                if (finished.value("code").toInt(-1) != 0)
                    return "finish_roiset: " + compact(finished);
                m_noRegions.remove(step);
                m_taught.insert(step);
            }
            bool unsampled = false;
            for (int step : stepsInUse())
                unsampled = unsampled || m_noSample.contains(step);
            if (unsampled) {
                any = true;
                *done += "; resample";
                const QString why = armSample(false, done);
                if (!why.isEmpty())
                    return why;
            }
            if (!any)
                skipped("every step in use is taught");
            break;
        }
        case Kind::Resample:
            return armSample(s.choice == 1, done);
        case Kind::ForceRestore: {
            const QJsonObject before = m_c.runState();
            const QJsonObject a = m_c.post("/dide/action/forcerestore");
            *done += " -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) != 0)
                return "forcerestore was answered " + compact(a);
            // Its pass without a check runs on the stopped step where an
            // operator release would.
            m_noCheckAsked = true;
            if (m_linkUp && !m_workStopped && before.value("sys_stop").toBool(false) &&
                (before.value("state").toInt() == 3 || before.value("state").toInt() == -2))
                m_forceStop = before.value("cur_detect").toInt(-1);
            // It clears the data-lost flag, whatever its cycle does.
            if (m_dataLostStop >= 0)
                m_trailNotes.push_back("  forcerestore clears the data-lost stop of step " +
                                       std::to_string(m_dataLostStop));
            m_dataLostStop = -1;
            break;
        }
        case Kind::SubLost: {
            if (!m_sub) {
                skipped("no sub camera");
                break;
            }
            // Settled first: no cycle runs, so the next work event's request
            // is the one lost, and every pass from now on may be its cycle's
            // until the plant has settled after the loss.
            m_sub->loseNextAnswers(1);
            m_lossWindow = true;
            break;
        }
        default: break;
        }
        return QString();
    }

public:
    // The results pushed during the steps, for the trail.
    std::vector<std::string> takeNotes()
    {
        std::vector<std::string> n;
        n.swap(m_trailNotes);
        return n;
    }

private:
    TaughtCamera m_c;  // first: the test thread moves into its namespace
    LayoutInfo m_layout;
    std::unique_ptr<AppSimulator> m_app;
    std::unique_ptr<AppSimulator> m_subscriber;
    std::unique_ptr<SubCameraSimulator> m_sub;  // the Group layout's sub camera
    bool m_mainNamed = true;                    // the last release named the main camera
    std::vector<Pushed> m_pushed;
    std::vector<std::string> m_trailNotes;

    int m_inputs = kMouldClosed;
    bool m_linkUp = true;
    bool m_partIn = false;
    bool m_partInThisRun = false;  // the part was in at some time since the program started
    // Each step's templates added by addtemplate, oldest first: whether it
    // may show the part. A step keeps at most "h_temp_count" templates, the
    // first its sample; a full step drops its oldest added one.
    QMap<int, std::deque<bool>> m_templates;
    int m_tempCount = 10;
    int m_linkStarts = 0;
    int m_wordsAtLoss = 0;  // the words sent when the camera said the link was lost
    bool m_workStopped = false;
    bool m_closeAllow = false;  // "i_isCloseAllow": a stop of work holds the mould
    bool m_stopHolds = false;   // the stop of work in force holds the mould
    // The oracle: each station's openings since its last pass, and the
    // steps whose NG stands.
    std::vector<int> m_pending;
    std::vector<int> m_covered;  // each station's openings that became its standing stop
    QSet<int> m_stops;
    bool m_stopsRested = false;  // clear_warn rested the stops: shown, not holding
    bool m_setGoingSinceRested = false;  // the plant set a cycle going since clear_warn
    QSet<qint64> m_cyclesCounted;   // the inspected passes counted, by their cycle
    QString m_lastReleasedBy;       // the last "hold_released_by" seen
    QString m_lastVerdict;          // the last "last_verdict" a push carried
    bool m_noCheckAsked = false;    // since the plant last settled, a pass without a check was asked for
    bool m_reachedAHold = false;
    // The plant's changes.
    int m_rest[2] = {0, 0};          // the rest levels of O1 and O2 in force
    int m_judgeWordsFrom = 0;        // since the plant last settled, the first word sent with the rest levels in force
    QSet<int> m_taught;              // the steps the plant gave regions
    QSet<int> m_noRegions;           // steps in use that have no regions the plant gave
    QSet<int> m_noSample;            // steps in use the plant never saw sampled
    QMap<int, bool> m_master;        // each step's sample (its first template) may show the part
    QSet<int> m_sampleWaiting;       // the steps whose sample is armed
    bool m_sampleRemoves = false;    // that resample removed the templates added
    bool m_partWhileArmed = false;   // the part was in while that sample waited
    int m_forceStop = -1;            // the stop the forced restore of this step was given for
    int m_dataLostStop = -1;         // the step of the data-lost stop standing (state -2 shown), else -1
    bool m_lossWindow = false;       // the sub camera was made to lose an answer, and the plant has not settled since it did
    QString m_drawnBroken;           // what the plant's changes saw broken, in this step
    // Openings that came while a cycle may have run: for each, how many
    // cycle ends (pushes) are still to come from cycles begun before it.
    std::vector<std::deque<int>> m_racing;
    // Stops named while a cycle begun before them ran: the passes still to
    // come from those cycles, which do not release them.
    QMap<int, int> m_stopPassesAhead;
    // Steps a release was answered for while the plant saw no stop of
    // theirs, with how many such releases: the push of that stop may still
    // come.
    QMap<int, int> m_releaseAhead;
    // Per station: an opening of it is owed that came while another
    // station's stop held the machine (kept for its own unit, not a stop).
    std::vector<bool> m_keptOwed = std::vector<bool>(2, false);
    int m_unpushed = 0;           // the last cycle the plant set going has pushed nothing yet
    int m_emptyScenesAhead = 0;   // pushes to come from cycles that may have seen the mould empty
    QString m_emptyUntilVerdict;  // the last verdict when the part fell in, while its push is to come
    QString m_lastPushedVerdict;  // the last "last_verdict" any push carried
    bool m_sceneBeforePart = false;  // judging a cycle that ended before the part fell in
    // Pushes to come from cycles that took their picture before resample
    // removed the templates, and each step's removed templates that may
    // show the part.
    int m_removedTemplatesAhead = 0;
    QMap<int, bool> m_removedShowPart;
    bool m_settled = true;        // nothing the plant set going runs
    int m_wordsJudged = 0;        // the words sent before the plant last settled
    bool m_productStopBefore = false;
    bool m_productReleased = false;  // a release of the product step's stop was taken in this step
    // The openings since the plant last settled: the word count when their
    // allowance ran out, and the station.
    struct OpeningJudged {
        int wordsAfter = 0;  // the words sent when its allowance ran out
        int station = 0;
        bool restBefore = false;  // O1 might rest just before it, by what the plant knew then
    };
    std::vector<OpeningJudged> m_openingsJudged;
    int m_allowanceMs = 100;      // the debounce time and a round trip of the module's datagrams
    bool m_partSinceSettled = false;  // the part was in at some time since the plant last settled
    bool m_quickWindow = false;       // since the plant last settled, a quick step's work overlapped the next
    // In such a window, each stop a push showed first, with the words the
    // module had heard when that push came.
    QMap<int, int> m_stopFrom;
};

// ---- Running a seed ----

struct Outcome {
    bool skipped = false;
    std::string skipWhy;
    std::string failure;  // empty: passed
    int failedAt = -1;    // the index, in the steps run, of the step that failed
    bool reachedAHold = false;  // a state where O1 must hold was reached
    std::vector<std::string> trail;
};

Outcome runSteps(const LayoutInfo& layout, const std::vector<Step>& steps)
{
    Outcome out;
    Plant plant(layout);
    if (!plant.namespacesOk()) {
        out.skipped = true;
        out.skipWhy = "no network namespaces here: " + plant.namespacesError();
        return out;
    }
    const QString why = plant.setUp();
    if (!why.isEmpty()) {
        out.failure = "the plant could not be set up: " + why.toStdString() + "\n" + plant.tail();
        return out;
    }
    for (size_t i = 0; i <= steps.size(); ++i) {
        std::string done;
        const QString broken = i < steps.size() ? plant.apply(steps[i], &done) : plant.finish(&done);
        if (!done.empty())
            out.trail.push_back(std::to_string(i + 1) + ". " + done);
        for (const std::string& n : plant.takeNotes())
            out.trail.push_back(n);
        if (!broken.isEmpty()) {
            out.failure = broken.toStdString();
            out.failedAt = int(qMin(i, steps.size() - 1));
            out.reachedAHold = plant.reachedAHold();
            out.trail.push_back("   ^ " + out.failure);
            out.trail.push_back(plant.tail());
            return out;
        }
    }
    out.reachedAHold = plant.reachedAHold();
    return out;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok ? v : fallback;
}

// Drops steps and replays while the plant still fails, within `budget`
// replays: the shortest failing trail found.
Outcome shrink(const LayoutInfo& layout, std::vector<Step> steps, Outcome failed, int budget)
{
    steps.resize(size_t(failed.failedAt + 1));
    size_t chunk = steps.size() / 2;
    while (chunk >= 1 && budget > 0) {
        bool dropped = false;
        for (size_t from = 0; from < steps.size() && budget > 0; from += chunk) {
            std::vector<Step> fewer(steps.begin(), steps.begin() + long(from));
            fewer.insert(fewer.end(), steps.begin() + long(qMin(from + chunk, steps.size())), steps.end());
            if (fewer.empty())
                continue;
            --budget;
            std::fprintf(stderr, "[plant] shrinking: replaying %zu of %zu steps\n", fewer.size(), steps.size());
            const Outcome again = runSteps(layout, fewer);
            if (!again.failure.empty() && again.failedAt >= 0) {
                fewer.resize(size_t(again.failedAt + 1));
                steps = fewer;
                failed = again;
                dropped = true;
                break;
            }
        }
        if (!dropped)
            chunk /= 2;
        else
            chunk = qMin(chunk, steps.size() / 2);
    }
    return failed;
}

struct SeedCase {
    LayoutInfo layout;
    uint32_t seed;
    friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.layout.name << "_" << c.seed; }
};

std::string caseName(const ::testing::TestParamInfo<SeedCase>& info)
{
    return std::string(info.param.layout.name) + "_Seed" + std::to_string(info.param.seed);
}

// The seeds of the suite, or the one ORVALE_PLANT_SEED names (for the
// layout ORVALE_PLANT_LAYOUT names, else for each).
std::vector<SeedCase> seedCases()
{
    const QString layoutName = qEnvironmentVariable("ORVALE_PLANT_LAYOUT");
    const bool oneSeed = qEnvironmentVariableIsSet("ORVALE_PLANT_SEED");
    std::vector<SeedCase> out;
    for (const LayoutInfo& l : kLayouts) {
        if (!layoutName.isEmpty() && layoutName != QLatin1String(l.name))
            continue;
        if (oneSeed)
            out.push_back({l, uint32_t(envInt("ORVALE_PLANT_SEED", 1))});
        else
            out.push_back({l, l.suiteSeed});
    }
    return out;
}

class PlantProperty : public ::testing::TestWithParam<SeedCase> {};

TEST_P(PlantProperty, NoMouldClosesUninspected)
{
    SeedCase k = GetParam();
    const int count = envInt("ORVALE_PLANT_STEPS", 12);
    // The user flow and the standard layout are kept through changes on
    // odd seeds.
    k.layout.keptFlow = (k.layout.userFlow || k.layout.layout == Layout::Standard) && k.seed % 2 == 1;
    const std::vector<Step> steps = drawSteps(k.seed, k.layout, count);
    // The sub camera answers 0.5-2 s late, the same for every request.
    if (k.layout.group)
        k.layout.subReplyMs = 500 + int((k.seed * 2654435761u) >> 8) % 1501;
    std::fprintf(stderr, "[plant] seed %u layout %s steps %d%s\n", k.seed, k.layout.name, count,
                 k.layout.group      ? qPrintable(QStringLiteral(" (the sub camera answers %1 ms late)").arg(k.layout.subReplyMs))
                 : k.layout.keptFlow ? " (the flow kept through changes)"
                                     : "");
    Outcome out = runSteps(k.layout, steps);
    if (out.skipped)
        GTEST_SKIP() << out.skipWhy;
    if (!out.failure.empty() && out.failedAt >= 0)
        out = shrink(k.layout, steps, out, envInt("ORVALE_PLANT_SHRINK", 0));
    std::string trail;
    for (const std::string& line : out.trail)
        trail += line + "\n";
    EXPECT_TRUE(out.failure.empty()) << "seed " << k.seed << " layout " << k.layout.name << ": " << out.failure
                                     << "\nreplay: ORVALE_PLANT_SEED=" << k.seed
                                     << " ORVALE_PLANT_LAYOUT=" << k.layout.name << " ORVALE_PLANT_STEPS=" << count
                                     << "\nthe trail:\n"
                                     << trail;
    if (qEnvironmentVariableIsSet("ORVALE_PLANT_TRAIL"))
        std::fprintf(stderr, "%s", trail.c_str());
    std::fprintf(stderr, "[plant] seed %u layout %s: %s%s\n", k.seed, k.layout.name,
                 out.failure.empty() ? "passed" : "FAILED",
                 out.reachedAHold ? " (O1 had to hold)" : " (O1 never had to hold)");
    // The suite's seed is there to see a fault that frees the machine: it
    // must reach a state where O1 holds.
    if (!qEnvironmentVariableIsSet("ORVALE_PLANT_SEED") && out.failure.empty())
        EXPECT_TRUE(out.reachedAHold) << "seed " << k.seed << " layout " << k.layout.name << " never reached a state "
                                      << "where O1 must hold in " << count << " steps: the suite needs a seed that does"
                                      << "\nthe trail:\n" << trail;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlantProperty, ::testing::ValuesIn(seedCases()), caseName);

}  // namespace
