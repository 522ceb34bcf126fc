// The plant's oracle: the scene the plant made, what it owes, and the rules
// that judge the camera's outputs by them. It never talks to the camera or
// its peers: the plant's drivers (tests/app/orvale_plant_test.cpp) act on
// the floor, write the scene as they act, and hand it what the application
// was told (the answers to its requests, the result pushes, the run state
// it reads) and what the IO module was sent (the output words).
//
// Each rule stands beside the sentence of docs/api.md it comes from.
//
// The scene: each mould open or closed, the part in or out, the safety
// door, the link, whether work is stopped, the rest levels, each step's
// templates (what they may show: the empty mould or the part) and whether
// the plant taught it (regions and a sample).
//
// What is owed: each station's openings since its last pass (pending), the
// openings that became its standing stop (covered), the openings that came
// while cycles may have run (racing: how many cycle ends are still to come
// from cycles begun before each), and the stops standing.
//
// The oracle judges from the scene the plant made and from what the
// application is told (the answers to its releases, the result pushes, the
// run state it reads), never from the camera's log files or data. A look
// passes the scene when the mould is empty or the step keeps a template
// that may show the part (one added by addtemplate from a picture of it,
// until the step drops that template; a cycle under way as resample removes
// the templates is judged by those it had). With "h_use_ngtemp" the
// templates are pictures of NG parts: a look passes unless the scene may
// only match a template (the part where a template surely shows it, the
// empty mould where one surely shows that), and never on a picture that
// shows nothing. O1 may rest while detection is stopped by the operator,
// unless the stop of work holds it ("i_isCloseAllow" in force at a
// setstatus "stop": until a start of work that finds the mould closed with
// nothing holding, or clear_warn; a start that finds it open names a stop),
// or when every opening of every station since its last pass was followed
// by one of:
//   - an inspected pass of that station's mould step, from a cycle begun
//     after it (an opening that came while cycles may have run counts the
//     pushes still to come from them: no pass of theirs, nor one the plant
//     cannot place, is its pass; once the plant has settled, every later
//     cycle began after it), on a scene that passes (any scene the plant
//     showed while the cycle may have run): the OK verdict the run state's
//     "hold_released_by" names, or a push of a cycle that passed where the
//     plant asked for no pass without a check (the pass of a look the plant
//     set going, a redetect, a manual_catch, the safety door's, is told by
//     its push, never by the answer that took it);
//   - the release of the stop that opening became (noactionmold or
//     addtemplate answered at that step); with "i_ng_trig2redetect" on a
//     standard layout the opening a start of work keeps under its
//     station's stop "looks again (as redetect) instead of being held",
//     and becomes that stop once the push ending that look shows it;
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
// The other way round: on a settled plant with the link up and work
// running, once nothing is owed by the rules above and no stop stands, O1
// rests within 3 s, but for a hold that lasts by its rule (a user flow's
// cycle, until clear_warn or setstatus "stop"; in the semi-automatic
// layouts, an opening kept for its step that outlasted clear_warn, which
// holds again once offered, until its station's pass). Where a release of
// everything (clear_warn, setstatus "stop") raced the cycles, or a stop
// clear_warn rested is shown still, the plant cannot tell what still
// holds, and does not judge this.
//
// On the user flow's layout the plant switches "i_program_logic" between
// the user flow (-1) and the standard layout (0), on a closed machine with
// the link up, work running, nothing owed and no stop, or with the mould
// open where its opening owes nothing (userFlowSwitchWaits):
// from then on the openings are judged by the layout in force, the standard
// layout's hold until its pass and its NG stops, or the user flow's hold
// lasting until clear_warn or setstatus "stop". A user flow's hold standing
// at the switch lasts through it (a rebuild rests no hold: the plant checks
// O1 stays held), until clear_warn or setstatus "stop" (userFlowSwitched).
// The semi-automatic layouts switch between the standard layout and the
// turntable also while an opening waits for its input-3 inspection (a
// mould held open by its station's input, nothing else owed:
// semiSwitchWaits). That opening stays owed through the rebuild: the left
// station's waits again, no stop named, and where its input holds, the
// next input 3 on a settled plant with no stop inspects it (a cycle ends
// for it before the plant settles again); the right station's, switched
// to the standard layout, becomes a stop the run state names on the
// standard layout's mould step, whose release answers for it (where it
// held nothing, nothing is named and nothing is owed). With both moulds'
// openings waiting on the turntable the plant does not switch: the
// program's release of that stop frees the left mould's opening too.
//
// A factory reset (system_initialize) releases nothing: the factory
// camera, untaught, with the standard layout and every rest level 0,
// starts holding the machine as a stop of its mould step where an opening
// was owed, a stop stood, the module kept output 1 active or mould 1 is
// open, and passes no look until the plant has taught it again.
//
// With "i_isNG1OK2" there is no hold to owe: O1 is an NG pulse, O2 an OK
// pulse (checkPulses). Each run of O1 (O2) active the module is sent lasts
// no longer than its pulse and pulseAllowanceMs (timed by when each word
// came to the module), O1 and O2 rest once the plant has settled unless
// the run state names a stop, and a window in which the application was
// pushed an NG (an OK verdict) sent O1 (O2) active. Turned on during a run
// (the flow rebuilt, every stop kept), a stop standing then holds O1 until
// it is released (checkStopsHoldUnderPulses); turned off, the openings the
// pulses judged owe nothing, and the stops kept are those the run state
// names. "h_use_ngtemp" turned over reads every template in the new mode
// from then on, until the plant's teaching for the mode is sampled.
//
// With "i_isNG1Pulse_Muti" an opening holds nothing and a mould NG sets no
// stop: 1 pulses O1, 2 O1 and O3, each for "i_closemold_pulse" s, and no
// other verdict drives them (checkPulses, one rule per output); 3 pulses
// nothing: the NG holds O1 as the hold of its cycle, from its push until a
// pass of its station (inspected, or one that releases as the step's
// pass: a no-check, a sample, a forced restore; not one of a cycle before
// the NG), clear_warn or setstatus "stop" (mayRest: never free meanwhile,
// and O1 rests within 3 s once it is gone and nothing else is owed), the
// run state names it as its cycle's hold with what ends it (checkNamed),
// and no verdict makes O3 active (checkPulses). The layout is not switched
// while such a hold stands. On the turntable only 1 acts: 2 and 3 keep the
// NG stop and O1 held at the trigger, the ordinary mode (mouldNgPulse(),
// after a switch too). An OK verdict is judged against the scene as it is
// taken, since no opening's hold shows a wrong one.
#pragma once

#include "plantsteps.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace plant {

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
    std::vector<int> openingsAtReceipt = std::vector<int>(2, 0);  // the openings of each mould made when it came
};

class PlantOracle {
public:
    explicit PlantOracle(const LayoutInfo& layout);

    // ---- The scene, written by the plant's drivers as they act ----
    LayoutInfo layout;
    int inputs = kDoor;            // the module's inputs: every mould closed, the safety door closed
    bool linkUp = true;
    bool partIn = false;
    bool partInThisRun = false;    // the part was in at some time since the program started
    bool partSinceSettled = false; // the part was in at some time since the plant last settled
    bool workStopped = false;
    bool closeAllow = false;       // "i_isCloseAllow": a stop of work holds the mould
    bool mainNamed = true;         // the last release named the main camera
    int tempCount = 10;            // "h_temp_count"
    int allowanceMs = 100;         // the debounce time and a round trip of the module's datagrams
    int pulseAllowanceMs = 600;    // how much longer than its pulse a run of O1 (O2) active may last (pulseLimitMs)
    int rest[4] = {0, 0, 0, 0};    // the rest levels of O1-O4 in force
    // The sensor shows a picture that shows nothing where the regions
    // look (a covered lens, a corner lit away from them, the light out),
    // or delivers no frame at all (a stall).
    bool covered = false;
    // On a group: the work-event requests the sub camera was made to lose
    // and has not lost yet.
    std::function<int()> subLossesPending;
    std::function<int()> subAnswersLost;

    // When each output word came to the module (its clock, ns), in the
    // order of the words handed to judge().
    QList<qint64> wordTimesNs;
    // When the outputs handed to judge() were read, on the same clock.
    qint64 judgedAtNs = -1;
    // With "i_isNG1OK2": whether `output`'s run of active words in `sent`
    // may be a verdict's pulse still under way when the outputs were read.
    bool pulseUnderWay(const QStringList& sent, int output) const;

    // ---- What the application was told ----
    void pushed(const Pushed& p) { m_pushed.push_back(p); }
    void dropPushes() { m_pushed.clear(); }
    void absorbPushes();
    // A release's answer (route `choice`, aimed at `step`).
    void takeReleaseAnswer(int choice, int step, const QJsonObject& a);
    // A release aimed at the stopped step is sent now (`inFlight`; false:
    // its answer is taken): an opening made after it, kept while its cycle
    // ran, is no opening it releases. `alone`: no cycle ran and no push
    // was still to come when it was sent; `step`: the stopped step it is
    // aimed at.
    void releaseSent(bool inFlight = true, bool alone = false, int step = -1);
    // The run state read after the set-up, after a restart.
    void forgetReleases(const QString& releasedBy);
    void takeVerdictsOfTheStart(const QJsonObject& run);
    // The run state read after a change the flow took during a cycle.
    void seeInterruptingStop(const QJsonObject& run);
    // The stops a push, the run state or a refusal showed.
    void seeStop(int step, const char* how, const QString& reason = QString());
    // The openings of each mould the plant has made so far.
    const std::vector<int>& openingsMade() const { return m_openingsMade; }

    // ---- What the plant did ----
    // The plant settled (no cycle runs, every push is in), with the run
    // state's "hold_released_by" read then.
    void anchor(const QString& releasedBy);
    // A step begins; `words`: the words sent so far.
    void beginStep(bool settledBefore, int words);
    // A quick step: the next lands while its work goes on.
    void quickStep();
    // The work of a step overlaps the next (a release's race).
    void overlap() { m_quickWindow = true; }
    void unsettle() { m_settled = false; }
    bool settled() const { return m_settled; }
    bool unpushed() const { return m_unpushed > 0; }
    void cycleSetGoing();
    // A cycle may run that nothing shows yet: the last cycle the plant set
    // going, or a pass without a check it asked for (forcerestore's among
    // them), and no push that ends a cycle has come since the plant last
    // took them in.
    bool cycleUnseen() const;
    // A refused release set nothing going.
    void nothingSetGoing() { m_unpushed = 0; }
    // The mould of `station` opens; `ahead`: the cycles that may have
    // begun before it and not ended. Returns whether O1 might rest just
    // before it.
    bool openMould(int station, int ahead);
    // Its allowance ran out: the words sent by then.
    void allowanceOver(int station, int words, bool restBefore);
    void partFallsIn(int ahead, const QString& lastVerdict);
    void partOut() { partIn = false; }
    void doorClosed(const QJsonObject& before);
    void input3();
    // A look the plant set going (a redetect, a manual_catch, the door's),
    // answered as taken: its push tells whether it passed.
    void creditLook(int step, const char* what);
    void linkLost(int wordsAtLoss);
    void linkBack();
    // `words`: the words sent when its answer came.
    void workStopAnswered(int words);
    void workStartAnswered(int wordsWhileStopped);
    void clearWarnAnswered();
    void paramTaken(const QJsonObject& change, int ahead, const QJsonObject& run);
    // Why the plant does not turn "i_isNG1OK2" over (to `on`) now, empty
    // when it may: a state whose openings the two modes would owe
    // differently, which the plant cannot place. `run`: the run state read
    // before the change (handed to paramTaken as well).
    QString ngPulsesTurnRefused(bool on, const QJsonObject& run) const;
    // The program ended and started again: `wordsBefore` the words sent
    // before, `run` its run state once the application took it again.
    void restarted(int wordsBefore, const QJsonObject& run);
    // ReleaseRace: the release went out before the opening; `refused` and
    // nothing ran before it, the opening is owed by the cycles from then on.
    void releaseRefusedBeforeOpening(int station);
    void releaseSentBeforeOpening(int station);
    size_t racing(int station) const { return m_racing[size_t(station)].size(); }
    // Whether `station` has an opening kept behind another station's stop:
    // the release of that stop offers it, and its cycle begins as the
    // release's cycle ends.
    bool keptBehindAnotherStop(int station) const
    {
        return station < layout.stations && m_keptOwed[size_t(station)] && m_pending[size_t(station)] > 0;
    }
    // Whether the release of another station's stop may offer `station`
    // an opening kept for it: one kept behind that stop, or, in the
    // semi-automatic layouts, one whose input 3 the other station's unit
    // took ("kept for unit 3 while unit 1 took the same trigger"), offered
    // once nothing works. The plant does not follow which unit took an
    // input 3 press: there, any owed opening of the station may be one.
    bool mayBeOfferedByAnotherRelease(int station) const
    {
        return keptBehindAnotherStop(station) ||
               (layout.semi && station < layout.stations && m_pending[size_t(station)] > 0);
    }
    // Whether, in the semi-automatic layouts, an input 3 press may wait
    // for a stop's release to start the inspection of `station` ("kept for
    // unit 1 while the stop of unit 1 holds the machine"): the release of
    // its own station's stop offers it too, and its cycle begins as the
    // release's cycle ends, ahead of an opening made meanwhile or not.
    bool mayHaveAKeptInput3(int station) const
    {
        return layout.semi && station < layout.stations && m_input3UnderStop[size_t(station)];
    }

    // ---- The plant's changes ----
    void takeDrawnState(const QJsonObject& params);
    void beginDrawnStep();
    void endDrawnAct();
    void restLevelTaken(int output, int level, int words);
    // resample answered as taken, `before` the run state read before it.
    QString sampleArmed(bool removes, int ahead, const QJsonObject& before, const QJsonObject& a);
    void productSwitched(bool on);
    // The layout switched; returns what became of the right station's
    // openings for the trail.
    std::string layoutSwitched(bool toTurntable);
    // On the semi-automatic layouts: why the layout is not switched now
    // (what is owed is more than openings waiting for their input-3
    // inspection, which a switch keeps), empty when it may be.
    QString semiSwitchWaits() const;
    // The user flow's layout switched: to the user flow ("i_program_logic"
    // -1) or to the standard layout (0); returns what became of the user
    // flow's hold for the trail.
    std::string userFlowSwitched(bool toUserFlow);
    // Why the user flow's layout is not switched now, empty when it may be;
    // `asItStands`: the mould may be open where its opening owes nothing.
    QString userFlowSwitchWaits(bool asItStands) const;
    // Why the plant does not rebuild the flow for another layout now (the
    // turntable, the product step switched), empty when it may: the NG
    // hold of "i_isNG1Pulse_Muti" 3 stands, and the plant cannot place
    // which pass of the rebuilt flow takes it off.
    QString ngHoldSwitchWaits() const;
    // After layoutSwitched: the step of the stop the switch names for the
    // right station's openings waiting for input 3 (-1: none), and whether
    // it kept an opening of the left station waiting (no stop named then
    // beside it).
    int switchNamedStop() const { return m_switchStop; }
    // On the semi-automatic layouts: an opening of `station` is owed, with
    // nothing else owed that a switch waits for.
    bool waitsForInput3(int station) const
    {
        return layout.semi && station < layout.stations && m_pending[size_t(station)] > 0 &&
               semiSwitchWaits().isEmpty();
    }
    bool switchKeptWaiting() const { return m_switchKept; }
    QList<int> stepsInUse() const;
    bool regionsMissing(int step) const { return m_noRegions.contains(step); }
    void regionsGiven(int step);
    // The step's regions that inspect were taken away.
    void regionsRemoved(int step);
    // A step in use is untaught, or its master may show only the lit
    // corner: a sample is owed.
    bool sampleMissing() const;
    // `answer`, to spot and flaw regions given to `step`, is the refusal
    // of regions that look where its master may show nothing.
    bool regionsRefusedForTheMaster(int step, const QJsonObject& answer) const;
    void forceRestoreAnswered(const QJsonObject& before);
    // settemp_fromng answered as taken at `step`.
    void templateFromNgAdded(int step);
    // removeobject answered for every template of `step` but its master.
    void templatesRemoved(int step);
    // A step the camera never saw sampled keeps no NG picture of its own.
    bool sampledOnce(int step) const { return !m_noSample.contains(step); }
    // `corner`: what the sensor shows is only its corner lit.
    void coverChanged(bool on, bool corner);
    // The set-up sampled every step in use with the part in the mould.
    void taughtWithThePart();
    // system_initialize answered, and the program started again: what it
    // put back (`params` and `rois`, the process parameters and the
    // regions it answers, `run` its run state) is held to the factory's,
    // and the model becomes that of the factory camera, untaught, holding
    // what was owed. `kept`: the output bits the module kept through the
    // restart. Empty when the camera answers as a factory camera does,
    // else why not.
    QString factoryReset(const QJsonObject& params, const QJsonArray& rois, const QJsonObject& run, int kept);
    // A camera of a fresh data root, about to be set up with `l`: the
    // scene the plant made stays, what the camera did before is forgotten.
    void freshCamera(const LayoutInfo& l);
    void subAnswerLost() { m_lossWindow = true; }
    // The input the mould of `station` is read on (with "i_backup_input_sub" 1
    // the left one's is input 4).
    int mouldBit(int station) const { return stationBit(layout.config.backupInput, station); }
    // The stop of `step` stands, or clear_warn rested it until the next
    // opening or the links' return (it stays as it was meanwhile).
    bool stopStands(int step) const { return m_stops.contains(step) || m_restedStops.contains(step); }
    bool anyStop() const { return !m_stops.isEmpty(); }

    // ---- Judging ----
    // The words sent since the plant last settled, and the outputs now
    // (`outputs`: the module's output bits), held to the oracle; `run`:
    // the run state read now.
    QString judge(const QStringList& words, int outputs, const QJsonObject& run);
    // Whether O1 must rest now, the plant settled: nothing is owed and no
    // hold lasts by its rule (`run`: the run state read now). The plant
    // then gives the module 3 s, and hands checkRest what it keeps.
    bool restDue(const QJsonObject& run);
    QString checkRest(int outputs, const QJsonObject& run);
    bool activeIn(const QString& word, int output) const;
    bool outputActive(int outputs, int output) const;
    // Whether O1 has been held to be active after some step: a state in
    // which a fault that frees the machine would be seen.
    bool reachedAHold() const { return m_reachedAHold; }

    void note(const std::string& n) { m_trailNotes.push_back(n); }
    std::vector<std::string> takeNotes();

private:
    // ---- The rules ----
    void takeCycle(const Pushed& p);
    void takePassBesideAStop(const Pushed& p);
    void takeNgBesideAStop(const Pushed& p);
    void takeSampleBesideAStop(const Pushed& p);
    bool newRelease(const QString& releasedBy);
    void newStop(int step);
    void untakenOpeningStop(int step, const QString& reason);
    void openingsFound(int step, bool spareLate = false);
    void takeReleasedBy(const QString& releasedBy);
    void takeInspectedPass(qint64 cycle, int unit);
    void passed(int step, bool beganAfterAll = false, qint64 cycle = 0);
    void cycleEnded();
    void relookShown(const Pushed& p, bool answeredAhead);
    void ngPictureIn(const Pushed& p);
    // Whether `p` is the push of an NG verdict of `step`'s own cycle.
    static bool ngVerdictOf(const Pushed& p, int step);
    // Whether the picture addtemplate takes at `step` now shows nothing
    // where the regions look (stopPictureBlind).
    bool stopPictureBlind(int step) const;
    void cyclesOver();
    void seeDataLost(int step, const char* how);
    void forgive();
    void release(int step, bool forced = false);
    void verdictOfAStepNeverTaught(const QString& verdict);
    bool lookPasses(int step) const;
    bool ngPulsesMould(int step) const;
    void ngWithoutAStop(int step);
    void ngHoldPlaced(int step, const Pushed& p);
    // "i_isNG1Pulse_Muti" 3 in force: a mould NG holds O1 as its cycle's
    // hold, no stop (m_ngHold).
    bool ngHoldsO1() const { return mouldNgPulse() == 3; }
    // A pass of a cycle of `station` (`cycle`, 0 where the plant cannot
    // place it: a later one), clear_warn or setstatus "stop": the NG hold
    // of the station goes.
    void ngHoldReleased(int station, const char* by, qint64 cycle = 0);
    // The NG holds owed, for the word numbered `word` (-1: now).
    bool ngHoldOwed(int word = -1) const;
    bool lookPassesNgTemplates(int step) const;
    std::string whyNoPass(int step) const;
    // A verdict's pulse on an output (0 O1, 1 O2, 2 O3): an NG's or an
    // OK's, how long it lasts, and whether no other verdict drives it.
    struct PulseRule {
        int output;
        bool onNg;
        int ms;
        bool only;
        const char* what;  // the rule, for a message
    };
    std::vector<PulseRule> pulseRules() const;
    int mouldNgPulse() const;
    const PulseRule* pulseRule(int output) const;
    std::vector<int> outputsJudged() const;
    QString checkPulses(const QStringList& words, int wordsBefore, int outputs, const QJsonObject& run) const;
    QString checkStopsHoldUnderPulses(int outputs) const;
    // The longest a run of `output` active may last (its pulse rule's).
    qint64 pulseLimitMs(int output) const;
    void addTemplate(int step);
    bool mayRest(const std::vector<int>& excused = {}, int word = -1) const;
    QString whyHeld() const;
    QString whyFree() const;
    QString lastingHold() const;
    void startNamesOpenMoulds();
    // The opening of the open mould of `station` owed a look under its
    // stop through a stop of work is kept for that stop's step, at the
    // start of work or at the links' return (`how`).
    void keepOwedOpening(int station, const std::string& since, const char* how);
    void restedStopsHoldAgain(const char* why);
    // "i_ng_trig2redetect": a trigger under its step's NG stop looks again.
    // The standard layouts build it; the turntable has no such block.
    // docs/api.md, "i_ng_trig2redetect": a trigger under a stop "(on the
    // step the trigger starts)" looks again. With the product step on, a
    // mould's opening starts the product step: under the mould step's stop
    // it is kept for the product step, owed a look as any opening.
    bool relooksUnderStop() const { return layout.config.trig2redetect && !layout.turntable && !layout.product; }
    bool relookedUnderItsStop(int step) const;
    // Whether the camera reads the mould of `station` open where it reads
    // the mould itself (a start, the links' return, a start of work).
    bool mouldReadsOpen(int station) const;
    // Whether a station's own input is an opening in the mode in force.
    bool stationInputOpens() const;
    bool workStopHolds(int word) const { return m_workHold && (word < 0 || word >= m_workHoldFrom); }
    QString checkNamed(int outputs, const QJsonObject& run) const;
    QString checkHold(const QStringList& words, int wordsBefore, int outputs, const QJsonObject& run);
    bool productStopStands() const;
    QString checkProductHold(const QStringList& words, int wordsBefore, bool standsBefore, int outputs) const;
    bool taughtFully(int step) const;
    bool takeDrawnRelease(const QString& releasedBy);
    bool takeDrawnPush(const Pushed& p);
    void sampled(int step, const char* how, bool ofAnOpening = true);
    void endSampleUnseen(const char* why, int station = -1);
    void takeDrawnRunState(const QJsonObject& run);
    void stepsRebuilt();

    std::vector<Pushed> m_pushed;
    // The stops that stood as "i_isNG1OK2" was turned on (kept through the
    // rebuild), until each is released: checkStopsHoldUnderPulses.
    QSet<int> m_stopsIntoPulses;
    std::vector<std::string> m_trailNotes;
    int m_wordsAtLoss = 0;  // the words sent when the camera said the link was lost
    bool m_stopHolds = false;   // the stop of work in force holds the mould
    // The mould steps whose stop stood when work was stopped, and per
    // station whether its mould opened again under that stop (before or
    // while work was stopped): the start of work owes it a look.
    QSet<int> m_stopsAtWorkStop;
    QSet<int> m_blindAtWorkStop;  // of those, the stops whose picture shows nothing where the regions look
    // Of those, the stops the start brought back that nothing has shown
    // since: whether the picture of their NG shows nothing.
    QMap<int, bool> m_broughtBack;
    std::vector<bool> m_keptAtWorkStop = std::vector<bool>(2, false);
    // Per station: the start of work owed its mould a look (as above) but
    // could not read it, a link being lost: the links' return keeps its
    // opening where its stop still stands and the mould reads open.
    std::vector<bool> m_owedAtLinksReturn = std::vector<bool>(2, false);
    // Per station, semi-automatic: an opening waited for input 3 when the
    // links' return named a stop on its mould (linkBack), until the next
    // input 3 press with nothing holding, clear_warn, a stop of work or a
    // restart.
    std::vector<bool> m_waitingAtLinksReturn = std::vector<bool>(2, false);
    // Per station: an input 3 press came with its mould open while a stop
    // stood (mayHaveAKeptInput3), until a stop of work drops what is kept
    // or the plant settles with no stop standing.
    std::vector<bool> m_input3UnderStop = std::vector<bool>(2, false);
    // The station whose opening the first such press is kept as (the first
    // open mould: "One opening is kept per step"), -1 none: under the stop
    // of that station it stays owed a look through a stop of work.
    int m_input3KeptStation = -1;
    // Per station, semi-automatic: its mould opened while work ran and no
    // input 3 press has started an inspection since. Input 3 is taken (and
    // so kept under a stop) only where its station's input-1 condition
    // holds such an opening.
    std::vector<bool> m_awaitsInput3 = std::vector<bool>(2, false);
    // Per station: the openings the last push of a cycle's end counted
    // out (they came while that cycle ran): an NG of that cycle, told again
    // by another report, did not find them.
    std::vector<int> m_lateOpenings = std::vector<int>(2, 0);
    // The openings under the data-lost stop counted when a release was
    // sent: a refused release ran no cycle, and they count again.
    std::vector<int> m_underDataLostAtSend = std::vector<int>(2, 0);
    // The links came back while work was stopped: what the moulds did
    // while a link was down was not heard.
    bool m_unheardWhileStopped = false;
    // Per station: the openings made before a release was sent that the
    // release answered ahead of its stop's push, beyond the one it took.
    std::vector<int> m_answeredAhead = std::vector<int>(2, 0);
    // Per station: the openings made under the data-lost stop of its mould
    // step, with no release sent since, that the flow may look at (lookedUnderDataLost).
    std::vector<int> m_underDataLost = std::vector<int>(2, 0);
    void lookedUnderDataLost(const Pushed& p);
    // Per station: the start of work offered its kept opening under its
    // step's stop, looked at again ("i_ng_trig2redetect"); owed until the
    // push that ends that look.
    std::vector<bool> m_relookAtStart = std::vector<bool>(2, false);
    void lookUnderStopEnded(int step);
    bool m_workHold = false;    // the stop of work holds O1 now (clear_warn or the start rests it)
    int m_workHoldFrom = 0;     // the words sent when the "stop" that placed that hold was answered
    bool m_restUnsure = false;  // a release of everything raced the cycles: what it left held is not known
    // A cycle of the user flow ran since its holds were last released (it
    // lasts through a switch to the standard layout: userFlowSwitched).
    bool m_flowHold = false;
    // Each step's templates added by addtemplate, oldest first: whether it
    // may show the part. A step keeps at most "h_temp_count" templates, the
    // first its sample; a full step drops its oldest added one.
    QMap<int, std::deque<bool>> m_templates;
    // Each station's openings since its last pass, and the steps whose NG
    // stands.
    std::vector<int> m_pending;
    std::vector<int> m_covered;  // each station's openings that became its standing stop
    QSet<int> m_stops;
    bool m_stopsRested = false;  // clear_warn rested the stops: shown, not holding
    QSet<int> m_restedStops;     // the stops clear_warn rested, standing still
    bool m_setGoingSinceRested = false;  // the plant set a cycle going since clear_warn
    QSet<qint64> m_cyclesCounted;   // the inspected passes counted, by their cycle
    // The steps of the looks the plant set going (a redetect, a manual_catch,
    // the safety door's) on a scene that passes, whose push has not told a
    // pass yet.
    QSet<int> m_looksAsked;
    QString m_lastReleasedBy;       // the last "hold_released_by" seen
    QString m_lastVerdict;          // the last "last_verdict" a push carried
    bool m_noCheckAsked = false;    // since the plant last settled, a pass without a check was asked for
    bool m_reachedAHold = false;
    int m_judgeWordsFrom = 0;        // since the plant last settled, the first word sent with the rest levels in force
    // Since the plant last settled: each turnover of a rest level, with the
    // words sent before it and the rest levels in force until it.
    struct LevelTurn {
        int words = 0;
        int rest[2] = {0, 0};
    };
    std::vector<LevelTurn> m_levelTurns;
    std::vector<PulseRule> m_pulseRules;  // pulseRules(), of the drawn configuration
    QSet<int> m_taught;              // the steps the plant gave regions
    QSet<int> m_noRegions;           // steps in use that have no regions the plant gave
    QSet<int> m_noSample;            // steps in use the plant never saw sampled
    // Steps whose master may show only the lit corner (cornerMayBeSampled).
    QSet<int> m_masterMayShowNothing;
    void cornerMayBeSampled(int step, bool surely);
    QMap<int, bool> m_master;        // each step's sample (its first template) may show the part
    // With "h_use_ngtemp": each template may show the empty mould (beside
    // m_templates), and each step's sample may (a step never sampled here
    // keeps the empty mould the teaching took).
    QMap<int, std::deque<bool>> m_templatesEmpty;
    QMap<int, bool> m_masterEmpty;
    bool m_emptyWhileArmed = false;  // the mould was empty at some time while the sample waited
    // Since the plant last settled: why the output words are not held to
    // the pulses (a stop shown, the link lost, work stopped, a restart),
    // the NG pushes and the OK verdicts taken.
    QString m_pulsesExcused;
    int m_ngPushes = 0;
    int m_okVerdicts = 0;
    int m_mouldNgTold = 0;  // "i_isNG1Pulse_Muti": mould NGs told since the plant last settled
    // "i_isNG1Pulse_Muti" 3: per station, a mould NG holds O1 as the hold
    // of its cycle, with the words the module had been sent when its push
    // came and its cycle (0: not named), until the station's next pass,
    // clear_warn or setstatus "stop".
    std::vector<bool> m_ngHold = std::vector<bool>(2, false);
    std::vector<int> m_ngHoldFrom = std::vector<int>(2, 0);
    std::vector<qint64> m_ngHoldCycle = std::vector<qint64>(2, 0);
    QSet<int> m_sampleWaiting;       // the steps whose sample is armed
    bool m_sampleRemoves = false;    // that resample removed the templates added
    bool m_partWhileArmed = false;   // the part was in while that sample waited
    int m_forceStop = -1;            // the stop the forced restore of this step was given for
    int m_forceReleased = -1;        // the step whose release by the last forced restore was counted
    int m_dataLostStop = -1;         // the step of the data-lost stop standing (state -2 shown), else -1
    bool m_lossWindow = false;       // the sub camera was made to lose an answer, and the plant has not settled since it did
    // Since the plant last settled the sensor showed its scene at some
    // moment: a picture then may show it. While not, and covered, every
    // picture shows nothing where the regions look.
    bool m_sceneSinceSettled = true;
    // The sensor shows only its corner lit, away from the regions; and it
    // did at some moment since the plant last settled.
    bool m_cornerLit = false;
    bool m_cornerSinceSettled = false;
    // The NG stops whose picture was taken while every picture showed
    // nothing: addtemplate has no picture to store for them.
    QSet<int> m_blindStops;
    // The stops a push showed while work was stopped (their cycles ended
    // as work stopped), and whether the picture of each NG shows nothing
    // where the regions look: the start of work brings them back with it.
    QHash<int, bool> m_shownWhileStopped;
    bool coveredThroughout() const { return covered && !m_sceneSinceSettled; }
    // Every picture since the plant last settled shows nothing where the
    // regions of `step` look.
    bool seesNothing(int step) const;
    QString m_drawnBroken;           // what the plant's changes saw broken, in this step
    // Openings that came while a cycle may have run: for each, how many
    // cycle ends (pushes) are still to come from cycles begun before it,
    // and whether it came under its step's stop with only a release sent
    // alone ahead of it (the flow may hear it first and look again under
    // that stop: relookShown).
    struct Racing {
        int ahead = 0;
        bool underStop = false;
    };
    std::vector<std::deque<Racing>> m_racing;
    // Stops named while a cycle begun before them ran: the passes still to
    // come from those cycles, which do not release them.
    QMap<int, int> m_stopPassesAhead;
    // Steps a release was answered for while the plant saw no stop of
    // theirs, with how many such releases: the push of that stop may still
    // come.
    QMap<int, int> m_releaseAhead;
    // Since releaseSent() (until its answer is taken): per station, the
    // openings owed a look made after the release was sent.
    bool m_releaseInFlight = false;
    bool m_releaseAlone = false;  // and it was sent alone (releaseSent)
    int m_releaseStep = -1;       // the stopped step it is aimed at
    // Sent alone, the push of its own cycle's pass has come: the flow took
    // it, and its step's stop is gone before its answer is taken.
    bool m_releasePassPushed = false;
    std::vector<int> m_offeredSinceSent = std::vector<int>(2, 0);
    std::vector<int> m_openingsMade = std::vector<int>(2, 0);
    // The step whose release sent alone pushed its pass during the step
    // the plant draws (else -1), and the openings of each mould made when
    // it came.
    int m_passPushedStep = -1;
    std::vector<int> m_openingsAtPassPushed = std::vector<int>(2, 0);
    // Per station: an opening of it is owed that came while another
    // station's stop held the machine (kept for its own unit, not a stop).
    std::vector<bool> m_keptOwed = std::vector<bool>(2, false);
    // Per station: its openings owed a look that came while a link was
    // down (the links' return decides what they are).
    std::vector<int> m_openedWhileDown = std::vector<int>(2, 0);
    // Per station (the semi-automatic layouts): an opening kept for its
    // step outlasted clear_warn, and no pass of the station followed: once
    // offered it holds again until its input-3 inspection (keptThroughClearWarn).
    std::vector<bool> m_keptThroughClearWarn = std::vector<bool>(2, false);
    void keptThroughClearWarn();
    // Per station (the semi-automatic layouts): a switch of the layout
    // kept an opening of it waiting for its input-3 inspection, owed still.
    std::vector<bool> m_waitingThroughSwitch = std::vector<bool>(2, false);
    // Per station: the last input 3 press, on a settled plant with no stop,
    // is to inspect that opening (input3), judged at the next settle
    // (input3Settled) by the cycles ended since (m_cycleEnds).
    std::vector<bool> m_input3Owes = std::vector<bool>(2, false);
    int m_cycleEnds = 0;
    int m_cycleEndsAtInput3 = 0;
    void input3Settled();
    // What the last switch did with the openings waiting for input 3
    // (switchNamedStop, switchKeptWaiting).
    int m_switchStop = -1;
    bool m_switchKept = false;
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
    bool m_productReleased = false;  // the product step's stop was released (an operator's or a pass) since the plant last settled
    // The openings since the plant last settled: the word count when their
    // allowance ran out, and the station.
    struct OpeningJudged {
        int wordsAfter = 0;  // the words sent when its allowance ran out
        int station = 0;
        bool restBefore = false;  // O1 might rest just before it, by what the plant knew then
    };
    std::vector<OpeningJudged> m_openingsJudged;
    bool m_quickWindow = false;       // since the plant last settled, a quick step's work overlapped the next
    bool m_stopNamedInWindow = false;  // a stop was named since the plant last settled
    // In such a window, each stop a push showed first, with the words the
    // module had heard when that push came.
    QMap<int, int> m_stopFrom;
};

}  // namespace plant
