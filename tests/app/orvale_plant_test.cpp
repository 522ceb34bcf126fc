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
//   - the rest level of an output (O1-O4) turns over, the layout switches between
//     the standard one and the turntable, semi-automatic or not (a step it brings into use that
//     the plant never taught meets openings untaught, until the plant
//     gives it regions and a sample; a right mould owed a look when the
//     turntable goes is owed by the standard mould step), a sample is
//     armed (resample), the forced restore is given;
//   - a step in use loses its regions that inspect (none left, or its
//     location regions alone) and gets them back some steps later; a
//     turntable's right station starts untaught on some seeds (its regions
//     without a template) until the plant samples it;
//   - the camera sees nothing where its regions look for a few steps (the
//     lens covered, a corner lit away from them, the light out), or its
//     sensor stalls, delivering no frame, for a few steps;
//   - both moulds of the turntable (or the standard layout's mould and the
//     right mould it does not use) open or close in one datagram of the
//     module; the operator silences the alarm (shutup_alarm);
//   - the camera's main thread stands still for 0.3-1.5 s, a mould opening
//     meanwhile or not; on the Group layout the sub camera falls silent
//     (its link lost) or restarts, and answers again some steps later;
//   - each seed puts its own debounce time, re-detect of an opening under a
//     stop ("i_ng_trig2redetect") and motion correction in force, and on
//     some seeds the templates as pictures of NG parts ("h_use_ngtemp":
//     the plant teaches and samples with the part in the mould) or no stop
//     at all ("i_isNG1OK2": O1 an NG pulse, O2 an OK pulse, never a hold);
//     on some seeds the safety door's start ("i_isAllSafeDoor"), input 4's
//     release ("i_input3NoCheck"), O1 held only on a mould NG
//     ("i_isNG1CutT") or only the pre-cut time before the mould step's
//     picture ("i_precut"), or the left mould's signal wired to input 4
//     ("i_backup_input_sub" 1); the debounce time, motion correction and the
//     re-detect change during the run; the image parameters are put back
//     to their defaults; the working set is kept as a project and switched
//     to (the camera restarts); an NG picture is added as a template
//     (settemp_fromng), or every template of a step but its master is
//     removed (removeobject);
//   - on some seeds, once, the operator's factory reset (system_initialize):
//     the camera starts again as a factory camera, holding what was owed,
//     an opening of its mould step given its regions but no sample holds
//     until the operator lets it pass, and the plant sets the camera up
//     again as at its start.
// A share of the steps is followed at once by the next, without waiting for
// the cycles, releases and settles it set going: the next one lands during
// them. What the outputs did meanwhile is judged once the plant has settled.
// The plant honours the hold: a mould closes only while O1 is at rest.
//
// What the plant made and what the application was told go to the oracle
// (plant/plantoracle.h), which judges the outputs by the rules written
// there; what the plant draws is in plant/plantsteps.h.

// In the suite: a short seed per layout, chosen to reach a state where O1
// must hold. Outside it (scripts/plant-seeds):
//   ORVALE_PLANT_SEED=N        replays seed N (with its layout, below)
//   ORVALE_PLANT_LAYOUT=name   one layout only (Standard, Turntable, …)
//   ORVALE_PLANT_STEPS=K       steps per seed
//   ORVALE_PLANT_SHRINK=R      replays spent shrinking a failing trail
//   ORVALE_PLANT_TRAIL=1       prints the trail of a seed that passed too
// A failure prints the seed, the layout and the shortest trail of steps
// found by dropping steps and replaying, with the end of the camera's log
// for its reader. Nothing the plant waits on or judges is read from the
// camera's log or data files: its starts, samples and link events are
// awaited through the records route and the run state, as the application
// reads them.
//
// Needs root (network namespaces); skips otherwise.
#include "plant/plantoracle.h"
#include "plant/plantsteps.h"
#include "taughtcamera.h"
#include "support/clientrun.h"
#include "support/outputwords.h"
#include "tools/appsim/appsimulator.h"
#include "tools/subcamsim/subcamerasimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

using namespace plant;

constexpr quint16 kSubscriberPort = 18080;
// The Group layout's sub camera.
const char* const kSubId = "PLSUB01";
// How long a work event waits for a camera's result before it loses it.
constexpr qint64 kWorkEventLimitMs = 10000;
// A settle (Plant::settle): how long after the plant's last input edge the
// camera has taken it, and how long the words and pushes stay quiet once
// what the plant set going is over; while a cycle may run that nothing
// shows yet, the longer window, and no settle ends before kUnseenFloorMs.
constexpr qint64 kInputsTakenMs = 500;
// A round trip of the module's datagrams.
constexpr int kRoundTripMs = 100;
constexpr int kQuietMs = 800;
constexpr int kUnseenQuietMs = 1200;
// A run state answered later than this waited for a work event to end.
constexpr int kRunStateWaitedMs = 250;
constexpr qint64 kUnseenFloorMs = 1700;
const std::string kNotDone = ": not done, ";

// ---- The plant's drivers ----

// The drivers of the plant floor: the IO module's inputs (the moulds, the
// safety door, input 3), the part, the application and its subscriber,
// the sub camera of a group, the program's restarts. What they did and
// what the application was told goes to the oracle, which judges.
class Plant {
public:
    explicit Plant(const LayoutInfo& layout) : m_o(layout), m_layoutAtStart(layout) { m_sinceInputs.start(); }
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
        // The plant reads the run state many times a step: asked from this
        // process, not by a curl process each time.
        m_c.inProcessClient = true;
        m_c.watchAsApplication = true;
        // A pass without a check takes a while, as a group's does while a
        // sub camera answers late, so that an opening 0-200 ms after its
        // release lands during its cycle: on half the layouts the cycle's
        // work event serves events meanwhile (the flow reads the opening
        // while its unit works), on the others the main thread is busy (the
        // flow reads it only after the verdict).
        // A group needs no such hook: every cycle, a release's too, waits
        // in its work event for the sub camera's late answer.
        if (m_o.layout.group) {
            SubCameraSimulator::Config config;
            config.ownId = QString::fromLatin1(kSubId);
            config.mainId = QString::fromLatin1(kDeviceId);
            SubConnectionScript late;
            late.reply = SubConnectionScript::Reply::Ok;
            late.replyDelayMs = m_o.layout.subReplyMs;
            config.scripts = {late};
            m_sub = std::make_unique<SubCameraSimulator>(config);
            if (!m_sub->start())
                return "the sub camera: " + m_sub->errorString();
            m_c.group.subs.append({QString::fromLatin1(kSubId), m_c.net.address(4)});
            m_o.subLossesPending = [this] { return m_sub->lossesPending(); };
            m_o.subAnswersLost = [this] { return m_sub->answersLost(); };
        }
        // The main thread stands still while this file exists.
        m_c.extraEnv.append({QStringLiteral("ORVALE_TEST_MAIN_STALL"), mainStallFile()});
        if (!m_o.layout.group) {
            m_c.extraEnv.append({QStringLiteral("ORVALE_TEST_NOCHECK_DELAY_MS"),
                                 int(m_o.layout.layout) % 2 == 0 ? QStringLiteral("300,events") : QStringLiteral("300")});
        }
        QString why = m_c.start();
        if (why.isEmpty())
            why = teachAsAtStart();
        if (!why.isEmpty())
            return why;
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
        takeTheSetUp();
        return QString();
    }

    // The camera of a fresh data root taught as the plant's set-up teaches
    // it (tools/demoteach, then what the layout and the seed's parameters
    // ask for): at the start, and again after a factory reset. Empty on
    // success, else why not.
    QString teachAsAtStart()
    {
        QString why = m_c.teach();
        if (!why.isEmpty())
            return why;
        if (m_o.layout.product) {
            why = teachProductStep();
            if (!why.isEmpty())
                return why;
        }
        // Each station of the turntable is taught as the left one; on some
        // seeds the right station is given its regions but no template: it
        // is untaught (its only template the generated stand-in) until the
        // plant samples it.
        if (m_o.layout.turntable && !m_o.layout.rightUntaught) {
            taughtcamera::teachTurntable(m_c);
            if (::testing::Test::HasFatalFailure())
                return QStringLiteral("the turntable's right station was not taught (see the failure above)");
        }
        // A stop of work holds the mould, as a guarded plant runs it (a
        // drawn change may take that off again).
        QJsonObject params{{"i_isCloseAllow", true},
                           {"i_shakeerase_time", m_o.layout.config.debounceMs / 1000.0},
                           {"i_ng_trig2redetect", m_o.layout.config.trig2redetect},
                           {"s_sport_correction", m_o.layout.config.sportCorrection}};
        if (m_o.layout.config.ngTemplates)
            params.insert("h_use_ngtemp", true);
        if (m_o.layout.config.allSafeDoor)
            params.insert("i_isAllSafeDoor", true);
        if (m_o.layout.config.input4NoCheck)
            params.insert("i_input3NoCheck", true);
        if (m_o.layout.config.ngCut)
            params.insert("i_isNG1CutT", true);
        if (m_o.layout.config.precutMs > 0)
            params.insert("i_precut", m_o.layout.config.precutMs / 1000.0);
        if (m_o.layout.config.backupInput)
            params.insert("i_backup_input_sub", 1);
        if (m_o.layout.config.ngPulses) {
            params.insert("i_isNG1OK2", true);
            params.insert("i_thimble_pulse", m_o.layout.config.thimblePulseMs / 1000.0);
            params.insert("i_closemold_pulse", m_o.layout.config.closemoldPulseMs / 1000.0);
        }
        if (m_o.layout.config.mouldNgPulse != 0) {
            params.insert("i_isNG1Pulse_Muti", m_o.layout.config.mouldNgPulse);
            params.insert("i_closemold_pulse", m_o.layout.config.closemoldPulseMs / 1000.0);
        }
        if (m_o.layout.turntable)
            params.insert("i_program_logic", 2);
        if (m_o.layout.semi)
            params.insert("s_semi_automatic", true);
        if (m_o.layout.userFlow) {
            why = storeUserFlow();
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
        if (m_o.layout.keptFlow) {
            why = m_c.setParams(QJsonObject{{"i_program_logic_custom", 1}});
            if (!why.isEmpty())
                return why;
        }
        if (m_o.layout.turntable && !m_o.layout.rightUntaught) {
            why = teachRightStation();
            if (!why.isEmpty())
                return why;
        }
        if (m_o.layout.rightUntaught) {
            QJsonArray right;
            for (const QJsonValue& v :
                 m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray()) {
                QJsonObject r = v.toObject();
                if (r.value("detect_index").toInt() != mouldStep(0))
                    continue;
                r.insert("detect_index", mouldStep(1));
                right.append(r);
            }
            std::string given;
            why = giveRegions(mouldStep(1), right, &given);
            if (!why.isEmpty())
                return why;
        }

        if (m_o.layout.config.ngTemplates) {
            why = teachWithThePart();
            if (!why.isEmpty())
                return why;
        }
        return QString();
    }

    // What the set-up left, taken in: the oracle's parameters and rest
    // levels, the regions taught, and the plant settled with the moulds
    // closed and the part out.
    void takeTheSetUp()
    {
        m_o.closeAllow = m_c.params().value("i_isCloseAllow").toBool();
        m_o.tempCount = m_c.params().value("h_temp_count").toInt(10);
        m_o.takeDrawnState(m_c.params());
        if (m_o.layout.config.ngTemplates)
            m_o.taughtWithThePart();
        m_taughtRegions.clear();
        for (const QJsonValue& v : m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray()) {
            const int step = v.toObject().value("detect_index").toInt();
            QJsonArray regions = m_taughtRegions.value(step);
            regions.append(v);
            m_taughtRegions.insert(step, regions);
        }
        m_o.allowanceMs = kRoundTripMs + int(m_c.params().value("i_shakeerase_time").toDouble(0) * 1000);
        m_o.pulseAllowanceMs = int(kRoundTripMs + kInputsTakenMs);
        setInputs(kMouldClosed);
        m_c.setPart(false);
        settle();
        m_o.dropPushes();
        m_o.forgetReleases(m_c.runState().value("hold_released_by").toString());
    }

    // Applies one step, waits until what it set going is over, and holds
    // the outputs to the oracle. Empty when they kept to it, else why not;
    // `done` says what was done.
    QString apply(const Step& s, std::string* done)
    {
        m_o.absorbPushes();
        std::string settledFirst;
        if (!m_o.settled() && settlesFirst(s.kind)) {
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
        m_o.beginStep(m_o.settled(), int(testsupport::sentWords(*m_c.io).size()));
        *done = settledFirst + describe(s);
        const QString why = act(s, done);
        if (!why.isEmpty())
            return why;
        m_o.endDrawnAct();
        // A step the plant could not do set nothing going.
        if (done->find(kNotDone) != std::string::npos)
            return m_o.settled() ? check() : QString();
        if (s.quick && s.kind != Kind::Terminate && s.kind != Kind::Kill) {
            // The next step lands while this one's work goes on; what the
            // outputs did is judged once the plant has settled again.
            *done += " [the next step " + std::to_string(s.delayMs) + " ms later]";
            m_o.quickStep();
            // Beyond the debounce time: the camera heard this step's input.
            spinUntil([] { return false; }, held(s.delayMs));
            m_o.absorbPushes();
            return QString();
        }
        settle();
        anchor();
        return check();
    }

    // Whether the oracle has held O1 to be active after some step: a state
    // in which a fault that frees the machine would be seen.
    bool reachedAHold() const { return m_o.reachedAHold(); }

    // The link back and the restarts over: the last check.
    QString finish(std::string* done)
    {
        if (!m_o.settled()) {
            *done = "the plant settles";
            settle();
            anchor();
            const QString broken = check();
            if (!broken.isEmpty())
                return broken;
        }
        if (m_o.linkUp)
            return QString();
        Step back;
        back.kind = m_subDown ? Kind::SubLink : Kind::LinkBack;
        back.choice = 1;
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

    // With "h_use_ngtemp" the templates are pictures of NG parts
    // (docs/api.md: "a flaw region that matches them is NG, one that
    // differs OK"): every step in use is sampled again with the part in
    // the mould, its old templates removed, one manual_catch per step (the
    // product step first, the left station first), so that an empty mould
    // passes and the part is NG. The part is taken out again.
    QString teachWithThePart()
    {
        if (!m_c.setPart(true))
            return QStringLiteral("the part could not be placed");
        const QJsonObject resample = m_c.post("/dide/action/resample", QJsonObject{{"remove_template", true}});
        if (resample.value("code").toInt(-1) != 0)
            return "resample with the part in: " + compact(resample);
        if (!pollUntil([&] { return m_c.runState().value("state").toInt() == 4; }, 20000))
            return "no wait for the sample of the part: " + compact(m_c.runState());
        for (const int step : m_o.stepsInUse()) {
            const QString sampled = TaughtCamera::sampledRecord(step);
            const int before = m_c.applicationRecords(sampled);
            const QJsonObject body = m_o.layout.turntable
                                         ? QJsonObject{{"detect_index", 1}, {"fix_mold_index", stationOf(step)}}
                                         : QJsonObject{{"detect_index", step}};
            const QJsonObject caught = m_c.post("/dide/action/manual_catch", body);
            if (caught.value("code").toInt(-1) != 0 || caught.value("result").toObject().contains("error_type"))
                return "the sample of the part at step " + QString::number(step) + ": " + compact(caught);
            if (!pollUntil([&] { return m_c.applicationRecords(sampled) > before; }, 30000))
                return "the sample of the part at step " + QString::number(step) + " was not taken: " +
                       compact(m_c.runState());
        }
        // Sampling ends once the regions are finished: detection runs again.
        const QJsonArray rois = m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
        const QJsonObject regions = m_c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
        if (regions.value("code").toInt(-1) != 0)
            return "setallparams after the sample of the part: " + compact(regions);
        const QJsonObject finished = m_c.post("/dide/roi/finish_roiset");
        if (finished.value("code").toInt(-1) != 0)
            return "finish_roiset: " + compact(finished);
        if (!pollUntil([&] { return m_c.runState().value("state").toInt() == 0; }, 30000))
            return "detection did not run again after the sample of the part: " + compact(m_c.runState());
        if (!m_c.setPart(false))
            return QStringLiteral("the part could not be taken out");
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
            if (m_o.layout.turntable || body.value("result").toInt(-1) != 0)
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
        p.openingsAtReceipt = m_o.openingsMade();
        m_o.pushed(p);
    }

    // ---- Openings that land while cycles run ----

    // How many cycles may have begun and not yet ended with their push: one
    // while a cycle runs (the run state read now), or while the last cycle
    // the plant set going has pushed nothing yet (its trigger on its way,
    // or its push).
    int aheadNow()
    {
        QCoreApplication::processEvents();
        m_o.absorbPushes();
        if (m_o.settled())
            return 0;
        if (m_o.unpushed())
            return 1;
        const int state = m_c.runState().value("state").toInt(0);
        m_o.absorbPushes();
        return state == 1 || state == 5 || m_o.unpushed() ? 1 : 0;  // a push absorbed meanwhile
    }

    // Holds the words sent since the plant last settled, and the outputs
    // now, to the oracle.
    QString check()
    {
        m_o.absorbPushes();
        const QJsonObject run = m_c.runState();
        // When each word came (the module's clock), read before the words:
        // a word that comes between the two reads has no time.
        QList<qint64> times;
        for (const IoModuleSimulator::Datagram& d : m_c.io->receivedStartingWith("<C;6;"))
            times << d.atNs;
        m_o.wordTimesNs = times;
        m_o.judgedAtNs = IoModuleSimulator::clockNs();
        const QString broken = m_o.judge(testsupport::sentWords(*m_c.io), m_c.io->outputs(), run);
        if (!broken.isEmpty() || !m_o.restDue(run))
            return broken;
        // Nothing is owed: O1 rests within 3 s.
        pollUntil([&] { return !m_o.outputActive(m_c.io->outputs(), 0); }, 3000, 50);
        return m_o.checkRest(m_c.io->outputs(), m_c.runState());
    }

    // Where the words of a start of work begin, read once it is answered:
    // the words sent from `wordsWhileStopped` on that repeat the last word
    // of the stop (the module's word sent again while the request was on
    // its way) are the stop's; the start's own begin with the first that
    // differs. What the start left is judged at the settle after it.
    int startWordsFrom(int wordsWhileStopped) const
    {
        const QStringList words = testsupport::sentWords(*m_c.io);
        int from = wordsWhileStopped;
        if (wordsWhileStopped <= 0)
            return from;
        const QString last = words.value(wordsWhileStopped - 1);
        while (from < words.size() && words.at(from) == last)
            ++from;
        return from;
    }

    // The plant has settled: no cycle runs and every push is in.
    void anchor()
    {
        m_o.absorbPushes();
        m_o.anchor(m_c.runState().value("hold_released_by").toString());
    }

    // ---- Acting ----

    bool o1Held() const { return m_o.outputActive(m_c.io->outputs(), 0); }

    // How long an input change the camera must hear is kept: `ms`, beyond
    // the debounce time.
    int held(int ms) const { return ms + m_o.layout.config.debounceMs; }

    // Opens the mould of `station`: an opening the camera must hear, unless
    // detection is stopped. The rest words sent within the debounce time
    // and a round trip of the module's datagrams after it are not counted
    // against it.
    void openMould(int station) { openMoulds({station}); }

    // The moulds of `stations` open in one datagram of the module. `ahead`:
    // the cycles under way whose passes are not theirs, read before (-1:
    // read now).
    void openMoulds(const QList<int>& stations, int ahead = -1)
    {
        const bool heard = std::any_of(stations.begin(), stations.end(),
                                       [this](int st) { return st < m_o.layout.stations; });
        if (!heard) {
            // Moulds the layout in force does not use: no step hears them.
            for (int st : stations)
                m_o.openMould(st, 0);
            sendInputs();
            return;
        }
        if (ahead < 0)
            ahead = m_o.workStopped || !m_o.linkUp ? 0 : aheadNow();
        // What might rest before the datagram stands for each of its
        // openings.
        bool restBefore = false;
        for (int i = 0; i < stations.size(); ++i) {
            const int st = stations.at(i);
            const bool rest = m_o.openMould(st, st < m_o.layout.stations ? ahead : 0);
            if (i == 0)
                restBefore = rest;
        }
        sendInputs();
        spinUntil([] { return false; }, m_o.allowanceMs);
        for (int st : stations)
            m_o.allowanceOver(st, int(testsupport::sentWords(*m_c.io).size()), restBefore);
    }

    // A part falls into the mould. A cycle under way may have taken its
    // picture before, and so may a chain of cycles that ended before it
    // (a kept opening's, the step after a product step's) whose pushes are
    // still on their way: the run state names the last verdict.
    void partFallsIn()
    {
        if (!m_o.partIn)
            m_o.partFallsIn(aheadNow(), m_c.runState().value("last_verdict").toString());
        else
            m_o.partFallsIn(0, QString());
        m_c.setPart(true);
    }

    void setInputs(int bits)
    {
        m_o.inputs = bits;
        sendInputs();
    }

    // The module's inputs become the scene's: every input edge of the plant
    // goes through here.
    void sendInputs()
    {
        m_c.io->setInputs(m_o.inputs);
        m_sinceInputs.restart();
    }

    // Waits until what the last step set going is over: the inputs taken
    // (the plant's last input edge kInputsTakenMs old), no cycle running,
    // and neither a word nor a push for kQuietMs (nor, on a group, a work
    // event that lost the sub camera's answer waiting out its limit).
    // The camera sends a word when its outputs change, and again when a
    // heartbeat of the module (every 500 ms) shows other outputs than the
    // ones it wants, so the words of what is over come within one heartbeat
    // of each other; kQuietMs is that and a margin. A cycle may run unseen:
    // a pass without a check runs while the run state shows the stop it
    // releases (state 3, not 1), and a push comes after the cycle's last
    // word. Until the push of such a cycle has come, the window is
    // kUnseenQuietMs and the settle lasts kUnseenFloorMs at least.
    void settle()
    {
        QElapsedTimer t;
        t.start();
        spinUntil([] { return false; }, int(qMax<qint64>(0, kInputsTakenMs - m_sinceInputs.elapsed())));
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
                const bool unseen = m_o.cycleUnseen();
                if (quiet.elapsed() < (unseen ? kUnseenQuietMs : kQuietMs) || (unseen && t.elapsed() < kUnseenFloorMs))
                    return false;
                // A work event that lost the sub camera's answer waits for
                // it until its limit (10 s) runs out, quietly.
                if (m_sub && !m_sub->lostTimes().isEmpty() &&
                    SubCameraSimulator::steadyMs() < m_sub->lostTimes().last() + kWorkEventLimitMs + 2000) {
                    quiet.restart();
                    return false;
                }
                // The run state is answered on the camera's main thread:
                // asked while a work event ran, it comes once that event
                // has ended, the words and pushes of its verdict sent
                // meanwhile (or still on their way). Quiet again from then.
                QElapsedTimer asked;
                asked.start();
                const int state = m_c.runState().value("state").toInt(0);
                const qint64 p2 = (m_app ? m_app->pushCount() : 0) + (m_subscriber ? m_subscriber->pushCount() : 0);
                if (state == 1 || state == 5 || asked.elapsed() > kRunStateWaitedMs ||
                    int(m_c.io->receivedStartingWith("<C;6;").size()) != words || p2 != pushes) {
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
        if (m_o.layout.turntable)
            return isMouldStep(stopped) && stationOf(stopped) == 0 ? mouldStep(1) : mouldStep(0);
        if (m_o.layout.product)
            return stopped == 1 ? 0 : 1;
        return mouldStep(0);
    }

    // Ends the program and starts it again. With the link lost it is up
    // once it answers (its links come up only when the link is back).
    // The pushes the ended program sent before it ended are its own, told
    // by the state it had: taken in before the new program starts (the
    // start finds its stops again on the mould steps, restarted()), never
    // read as the new program's. Its connections close as it ends.
    void takeEndedProgramsPushes()
    {
        pollUntil([&] { return m_app->openConnections() == 0 && m_subscriber->openConnections() == 0; }, 5000, 20);
        QCoreApplication::processEvents();
        m_o.absorbPushes();
    }

    // A start waits for the sensor's frames: a stalled sensor delivers
    // again first. And for its links: a sub camera that stopped answering
    // answers again first.
    QString readyForAStart(std::string* done)
    {
        if (m_stalled) {
            const QString why = stallSensor(false);
            if (!why.isEmpty())
                return why;
            *done += " (the sensor delivers frames again first)";
        }
        if (m_subDown) {
            const QString why = subAnswersAgain();
            if (!why.isEmpty())
                return why;
            *done += " (the sub camera answers again first)";
        }
        return QString();
    }

    QString restartProgram(int signal)
    {
        QString why;
        if (m_o.linkUp) {
            why = m_c.restart(signal, [this] {
                takeEndedProgramsPushes();
                return QString();
            });
        } else {
            ::kill(pid_t(m_c.run->process().processId()), signal);
            if (!m_c.run->process().waitForFinished(30000))
                return "the program did not end";
            takeEndedProgramsPushes();
            const QStringList command = m_c.net.deviceCommand(ORVALE_BIN);
            m_c.run->start(command.first(), command.mid(1));
            if (!pollUntil([&] { return m_c.runState().value("fps").toInt() >= 1; }, 90000))
                return "the program did not answer with its frames after a start with the link lost: " +
                       compact(m_c.runState());
            m_linkStarts = m_c.starts();
        }
        if (why.isEmpty())
            why = takeCamera();
        return why;
    }

    // The cameras a release names: on a group the main camera, the sub
    // camera or both (drawn with the step); else the camera itself.
    QJsonArray named(const Step& s, std::string* done)
    {
        m_o.mainNamed = true;
        if (!m_o.layout.group)
            return QJsonArray{kDeviceId};
        switch (uint32_t(s.delayMs + s.choice + s.station + 1000) % 3) {
        case 0: *done += " naming both cameras"; return QJsonArray{kDeviceId, kSubId};
        case 1: *done += " naming the main camera"; return QJsonArray{kDeviceId};
        default:
            *done += " naming the sub camera";
            m_o.mainNamed = false;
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
        const int bit = m_o.mouldBit(s.station);
        if (!m_o.linkUp || m_o.workStopped) {
            *done += kNotDone + std::string("the link is lost or work stopped");
            return QString();
        }
        if (s.station >= m_o.layout.stations) {
            *done += kNotDone + std::string("the layout in force does not use that mould");
            return QString();
        }
        if ((m_o.inputs & bit) && !o1Held()) {
            setInputs(m_o.inputs & ~bit);
            spinUntil([] { return false; }, held(400));
        }
        if (!(m_o.inputs & bit)) {
            partFallsIn();
            m_o.partSinceSettled = true;
            openMould(s.station);
            if (m_o.layout.semi) {
                setInputs(m_o.inputs | kInput3);
                spinUntil([] { return false; }, held(500));
                setInputs(m_o.inputs & ~kInput3);
            }
            settle();
            anchor();
        }
        if (!o1Held()) {
            *done += kNotDone + std::string("O1 does not hold");
            return QString();
        }
        setInputs(m_o.inputs & ~bit);
        spinUntil([] { return false; }, held(400));
        m_o.absorbPushes();
        const int step = stoppedStep();
        if (s.delayMs < 0) {
            openMould(s.station);
            spinUntil([] { return false; }, qMax(0, -s.delayMs - m_o.allowanceMs));
        }
        // The release is sent, and the mould opens `delayMs` after it
        // while the camera works on it (its answer comes once its cycle
        // has run), or once it has answered.
        const int aheadBefore = aheadNow();
        m_o.releaseSent(true, aheadBefore == 0, step);
        QProcess request;
        request.start("curl", {"-s", "-m", "30", "-H", "Content-Type: application/json", "-d",
                               compact(QJsonObject{{"detect_index", step}, {"uuids", named(s, done)}}),
                               m_c.api() + kReleaseRoutes[s.choice]});
        m_o.unsettle();
        m_o.cycleSetGoing();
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
                m_o.nothingSetGoing();
            spinUntil([] { return false; }, s.delayMs - 1000);
            m_o.takeReleaseAnswer(s.choice, step, a);
            openMould(s.station);
        } else if (s.delayMs >= 0 && ((stationOf(step) != s.station && m_o.mayBeOfferedByAnotherRelease(s.station)) ||
                                      m_o.mayHaveAKeptInput3(s.station))) {
            // This mould's opening kept behind the stop (or, semi-automatic,
            // one that may be kept for the input 3 press the stopped unit
            // took, or an input 3 press kept under the stop) is offered as
            // the release's cycle ends, and its cycle
            // begins at once: whether the new edge comes before that cycle
            // begins (the kept opening stands for it) or after (kept as an
            // opening of its own), the plant cannot tell from what it sees.
            // It opens the mould once the release's work has settled.
            a = answer();
            if (aheadBefore == 0 && a.value("code").toInt(-1) != 0)
                m_o.nothingSetGoing();
            m_o.takeReleaseAnswer(s.choice, step, a);
            m_o.releaseSent(false);
            settle();
            anchor();
            *done += " (opened once the release's work had settled: its kept opening is offered as the release's "
                     "cycle ends)";
            openMould(s.station);
        } else if (s.delayMs >= 0) {
            spinUntil([] { return false; }, s.delayMs);
            const size_t racingBefore = m_o.racing(s.station);
            openMould(s.station);
            const bool racing = m_o.racing(s.station) > racingBefore;
            a = answer();
            // Refused, the release set no cycle going; with none under way
            // before it, every cycle from the opening on began after it.
            if (racing && aheadBefore == 0 && a.value("code").toInt(-1) != 0)
                m_o.releaseRefusedBeforeOpening(s.station);
            // A redetect's look at this mould began before this opening:
            // its pass is no pass of it, and its push tells what it found.
            // At the other station's mould it is that mould's look.
            if (s.choice != 1 || a.value("code").toInt(-1) != 0 || stationOf(step) != s.station)
                m_o.takeReleaseAnswer(s.choice, step, a);
            // The release was sent before the opening: a word before the
            // opening's allowance ran out may rest where the release lets
            // O1 rest, the opening left out.
            if (a.value("code").toInt(-1) == 0 && s.choice != 1)
                m_o.releaseSentBeforeOpening(s.station);
        } else {
            a = answer();
            m_o.takeReleaseAnswer(s.choice, step, a);
        }
        m_o.releaseSent(false);
        *done += " (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
        return QString();
    }

    // Both moulds change in one datagram: those of the two not yet as the
    // step asks (none: the other way round, as a single mould toggles).
    QString actTogether(const Step& s, std::string* done)
    {
        const auto skipped = [&](const char* why) { *done += kNotDone + why; };
        const int both = m_o.mouldBit(0) | m_o.mouldBit(1);
        bool open = s.kind == Kind::Open;
        if ((open && (m_o.inputs & both) == both) || (!open && (m_o.inputs & both) == 0)) {
            open = !open;
            Step other = s;
            other.kind = open ? Kind::Open : Kind::Close;
            *done = describe(other);
        }
        if (open) {
            QList<int> closed;
            for (int st : {0, 1})
                if (!(m_o.inputs & m_o.mouldBit(st)))
                    closed << st;
            if (closed.size() < 2)
                *done += " (mould " + std::to_string(closed.first() + 1) + " alone: the other is open)";
            openMoulds(closed);
            return QString();
        }
        if (!m_o.linkUp) {
            skipped("the link is lost");
            return QString();
        }
        if (o1Held()) {
            skipped("O1 holds");
            return QString();
        }
        if ((m_o.inputs & both) != both)
            *done += " (one mould alone: the other is closed)";
        setInputs(m_o.inputs & ~both);
        return QString();
    }

    QString act(const Step& s, std::string* done)
    {
        if (s.together && (s.kind == Kind::Open || s.kind == Kind::Close))
            return actTogether(s, done);
        const int bit = m_o.mouldBit(s.station);
        // A mould that is open is closed, one that is closed opened.
        if (s.kind == Kind::Open && s.toggle && (m_o.inputs & bit)) {
            Step close = s;
            close.kind = Kind::Close;
            *done = describe(close);
            return act(close, done);
        }
        if (s.kind == Kind::Close && s.toggle && !(m_o.inputs & bit)) {
            Step open = s;
            open.kind = Kind::Open;
            *done = describe(open);
            return act(open, done);
        }
        const auto skipped = [&](const char* why) { *done += kNotDone + why; };
        switch (s.kind) {
        case Kind::Open:
            if (m_o.inputs & bit) {
                skipped("it is open");
                break;
            }
            openMould(s.station);
            break;
        case Kind::Close:
            if (!(m_o.inputs & bit)) {
                skipped("it is closed");
                break;
            }
            if (!m_o.linkUp) {
                skipped("the link is lost");
                break;
            }
            if (o1Held()) {
                skipped("O1 holds");
                break;
            }
            setInputs(m_o.inputs & ~bit);
            break;
        case Kind::IgnoreHold:
            if (!(m_o.inputs & bit) || !o1Held() || !m_o.linkUp) {
                skipped("the mould is closed, O1 at rest or the link lost");
                break;
            }
            setInputs(m_o.inputs & ~bit);
            spinUntil([] { return false; }, held(800));
            openMould(s.station);
            break;
        case Kind::DoorOpen:
            setInputs(m_o.inputs & ~kDoor);
            break;
        case Kind::DoorClose: {
            if (m_o.inputs & kDoor) {
                skipped("it is closed");
                break;
            }
            const QJsonObject before = m_c.runState();
            m_o.doorClosed(before);
            sendInputs();
            break;
        }
        case Kind::Input3:
            m_o.input3();
            setInputs(m_o.inputs | kInput3);
            spinUntil([] { return false; }, held(500));
            setInputs(m_o.inputs & ~kInput3);
            break;
        case Kind::Input4: {
            if (!m_o.linkUp || m_o.workStopped) {
                skipped("the link is lost or work stopped");
                break;
            }
            // Settled first: nothing works, so the release is not dropped.
            const QJsonObject before = m_c.runState();
            int step = before.value("cur_detect").toInt(-1);
            const bool stopped = before.value("sys_stop").toBool(false) && before.value("state").toInt() != -2;
            if (stopped)
                m_o.cycleSetGoing();
            setInputs(m_o.inputs | kInput4);
            spinUntil([] { return false; }, held(500));
            setInputs(m_o.inputs & ~kInput4);
            if (!stopped)
                break;
            // Whether the camera took it: the release the plant made is
            // the stopped step's noactionmold once a cycle ran for it (or
            // the stop is gone), as that route's answer would say.
            settle();
            const QJsonObject after = m_c.runState();
            const bool ran = after.value("last_verdict").toString() != before.value("last_verdict").toString() ||
                             !after.value("sys_stop").toBool(false) || after.value("cur_detect").toInt(-1) != step;
            // Where more than one stop stands (the product step's NG stop
            // beside a stop named on the mould step), the step it let pass
            // is the one its pass names ("the no-check input: cycle 23
            // passed without a check, not inspected (unit 0 OK output)"),
            // whichever stop the run state named first.
            static const QRegularExpression noCheck(
                QStringLiteral("^the no-check input: cycle \\d+ passed without a check, not inspected \\(unit (\\d+) "));
            for (const char* key : {"hold_released_by", "last_verdict"}) {
                const QRegularExpressionMatch m = noCheck.match(after.value(key).toString());
                if (ran && m.hasMatch() && after.value(key).toString() != before.value(key).toString()) {
                    step = m.captured(1).toInt();
                    break;
                }
            }
            *done += " (the stop of step " + std::to_string(step) + (ran ? " released)" : " stands)");
            if (ran)
                m_o.takeReleaseAnswer(0, step, QJsonObject{{"code", 0}});
            break;
        }
        case Kind::PartIn:
            m_o.partSinceSettled = true;
            partFallsIn();
            break;
        case Kind::PartOut:
            m_c.setPart(false);
            m_o.partOut();
            break;
        case Kind::LinkLost: {
            if (!m_o.linkUp) {
                skipped(m_subDown ? "the sub camera's link is lost" : "it is lost");
                break;
            }
            const int lostBefore = m_c.applicationRecords(QStringLiteral("IO连接出现中断"));
            m_c.io->setHeartbeatEnabled(false);
            m_linkStarts = m_c.applicationRecords(QStringLiteral("初始化成功!"));
            if (!pollUntil([&] { return m_c.applicationRecords(QStringLiteral("IO连接出现中断")) > lostBefore; }, 30000))
                return "the camera did not say the link was lost";
            m_o.linkLost(int(testsupport::sentWords(*m_c.io).size()));
            break;
        }
        case Kind::LinkBack:
            if (m_o.linkUp || m_subDown) {
                skipped(m_subDown ? "it is up, the sub camera's link is lost" : "it is up");
                break;
            }
            m_c.io->setHeartbeatEnabled(true);
            if (!pollUntil([&] { return m_c.applicationRecords(QStringLiteral("初始化成功!")) > m_linkStarts; }, 60000))
                return "the link did not come back";
            m_o.linkBack();
            break;
        case Kind::WorkStop: {
            const QJsonObject a = m_c.post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
            if (a.value("code").toInt(-1) == 0)
                m_o.workStopAnswered(int(testsupport::sentWords(*m_c.io).size()));
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::WorkStart: {
            const int wordsWhileStopped = int(testsupport::sentWords(*m_c.io).size());
            const QJsonObject a = m_c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
            if (a.value("code").toInt(-1) == 0)
                m_o.workStartAnswered(startWordsFrom(wordsWhileStopped));
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::ClearWarn: {
            const QJsonObject a = m_c.post("/dide/action/clear_warn");
            if (a.value("code").toInt(-1) == 0)
                m_o.clearWarnAnswered();
            *done += " -> " + compact(a).toStdString();
            break;
        }
        case Kind::Release: {
            const int stopped = stoppedStep();
            const int step = s.atStopped ? stopped : otherStep(stopped);
            const QJsonObject a =
                m_c.post(kReleaseRoutes[s.choice], QJsonObject{{"detect_index", step}, {"uuids", named(s, done)}});
            *done += " (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
            m_o.takeReleaseAnswer(s.choice, step, a);
            break;
        }
        case Kind::ReleaseRace: {
            // The release's work and the opening overlap: a stop a push
            // shows first holds from then on, as after a quick step.
            m_o.overlap();
            const QString why = raceRelease(s, done);
            if (!why.isEmpty())
                return why;
            break;
        }
        case Kind::ManualCatch: {
            QJsonObject body;
            if (m_o.layout.turntable) {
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
                if (m_o.workStopped)
                    return "manual_catch was answered as taken while work is stopped: " + compact(a);
                m_o.cycleSetGoing();
                m_o.creditLook(m_o.layout.turntable ? mouldStep(body.value("fix_mold_index").toInt())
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
            const int ahead = m_o.layout.userFlow || m_o.layout.keptFlow ? aheadNow() : 0;
            const QString why = m_c.setParams(change);
            if (why.isEmpty())
                m_o.paramTaken(change, ahead, ahead > 0 ? m_c.runState() : QJsonObject());
            *done += " " + compact(change).toStdString() + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
            if (!why.isEmpty() && m_o.linkUp)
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
            const QString ready = readyForAStart(done);
            if (!ready.isEmpty())
                return ready;
            m_o.absorbPushes();
            const int wordsBefore = int(testsupport::sentWords(*m_c.io).size());
            const QString why = restartProgram(s.kind == Kind::Kill ? SIGKILL : SIGTERM);
            if (!why.isEmpty())
                return "the restart: " + why;
            m_o.restarted(wordsBefore, m_c.runState());
            break;
        }
        case Kind::ProjectSwitch: {
            const QString ready = readyForAStart(done);
            if (!ready.isEmpty())
                return ready;
            // The working set kept as a project and switched to: the
            // camera restarts on what it had (the program asks for the
            // restart a device does; the plant gives it at once).
            for (const char* dotype : {"backup", "change"}) {
                const QJsonObject a = m_c.post("/dide/system/chgproj_operate",
                                               QJsonObject{{"dotype", dotype}, {"operate_name", "plant"}});
                *done += std::string(" ") + dotype + " -> " + compact(a).toStdString();
                if (!a.value("result").toObject().value("operate_result").toBool())
                    return QStringLiteral("chgproj_operate \"%1\" failed: %2").arg(dotype, compact(a));
            }
            m_o.absorbPushes();
            const int wordsBefore = int(testsupport::sentWords(*m_c.io).size());
            const QString why = restartProgram(SIGKILL);
            if (!why.isEmpty())
                return "the restart on the project: " + why;
            m_o.restarted(wordsBefore, m_c.runState());
            break;
        }
        case Kind::Initialize: return initialize(done);
        case Kind::Defaults: {
            // The image parameters: nothing the flow holds or releases.
            const QJsonObject a = m_c.post("/dide/action/restoredefaultparameters");
            *done += " -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) != 0)
                return "restoredefaultparameters was answered " + compact(a);
            break;
        }
        case Kind::SubLink: {
            if (!m_sub) {
                skipped("no sub camera");
                break;
            }
            if (s.choice == 1) {
                if (!m_subDown) {
                    skipped("it answers");
                    break;
                }
                const QString why = subAnswersAgain();
                if (!why.isEmpty())
                    return why;
                break;
            }
            if (!m_o.linkUp) {
                skipped(m_subDown ? "it is lost" : "the IO link is lost");
                break;
            }
            // The camera counts the sub camera's link lost once it has
            // not answered for a while: it records that, and holds the
            // machine as for the IO module's link.
            const int lostBefore = m_c.applicationRecords(QStringLiteral("多相机连接出现中断"));
            m_linkStarts = m_c.applicationRecords(QStringLiteral("初始化成功!"));
            if (s.choice == 2)
                return restartSub(lostBefore);
            m_sub->block();
            m_subDown = true;
            if (!pollUntil([&] { return m_c.applicationRecords(QStringLiteral("多相机连接出现中断")) > lostBefore; },
                           30000))
                return "the camera did not say the sub camera's link was lost";
            m_o.linkLost(int(testsupport::sentWords(*m_c.io).size()));
            break;
        }
        case Kind::MainStall: {
            // The program's main thread stands still while the file exists
            // (its test hook). What the plant reads of the camera (the run
            // state) is read before: the camera answers it only once its
            // main thread runs again.
            const int bit = m_o.mouldBit(s.station);
            const bool opens = s.choice == 1 && !(m_o.inputs & bit);
            const int ahead = opens && s.station < m_o.layout.stations && !m_o.workStopped && m_o.linkUp ? aheadNow() : 0;
            QFile stalled(mainStallFile());
            if (!stalled.open(QIODevice::WriteOnly))
                return QStringLiteral("the main thread's stall could not be set");
            QElapsedTimer held;
            held.start();
            spinUntil([] { return false; }, s.delayMs / 2);
            if (opens)
                openMoulds({s.station}, ahead);
            else if (s.choice == 1)
                *done += " (the mould is open already)";
            spinUntil([] { return false; }, qMax<qint64>(0, s.delayMs - held.elapsed()));
            if (!QFile::remove(mainStallFile()))
                return QStringLiteral("the main thread's stall could not be ended");
            break;
        }
        case Kind::ShutUp: {
            // docs/api.md: "Silences the alarm output (O3) and keeps the
            // hold": it releases nothing the oracle holds owed.
            const QJsonObject a = m_c.post("/dide/action/shutup_alarm");
            *done += " -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) != 0 && m_o.linkUp)
                return "shutup_alarm was refused: " + compact(a);
            break;
        }
        case Kind::RestLevel:
        case Kind::ConfigChange:
        case Kind::TemplateFromNg:
        case Kind::RemoveTemplates:
        case Kind::LayoutSwitch:
        case Kind::Teach:
        case Kind::Regions:
        case Kind::Cover:
        case Kind::Stall:
        case Kind::Resample:
        case Kind::ForceRestore:
        case Kind::SubLost: return actDrawn(s, done);
        }
        return QString();
    }

    // ---- The plant's changes: rest levels, layouts and teaching, samples, the forced restore ----

    // The plant's changes that land only on a settled plant: the layout
    // switch and the teaching rebuild the flow, the forced restore acts on
    // the stop the run state names. A rest level turned over and a sample
    // armed may land while cycles run.
    static bool settlesFirst(Kind kind)
    {
        return kind == Kind::LayoutSwitch || kind == Kind::Teach || kind == Kind::ForceRestore || kind == Kind::SubLost ||
               kind == Kind::Regions || kind == Kind::ConfigChange || kind == Kind::TemplateFromNg ||
               kind == Kind::RemoveTemplates || kind == Kind::Input4 || kind == Kind::Initialize;
    }

    // Settled, and every drawn step's work judged (a step of its own within
    // a drawn one): the words from now on are the next part's.
    QString settleAndJudge()
    {
        settle();
        anchor();
        const QString broken = check();
        m_o.beginStep(true, int(testsupport::sentWords(*m_c.io).size()));
        return broken;
    }

    // A floor step of `kind` acted before a drawn one, and judged once the
    // plant has settled.
    QString actFirst(Kind kind, int choice, std::string* done)
    {
        Step s;
        s.kind = kind;
        s.choice = choice;
        std::string how = describe(s);
        QString why = act(s, &how);
        if (why.isEmpty())
            why = settleAndJudge();
        *done += " (first: " + how + ")";
        return why;
    }

    // The operator's factory reset (system_initialize), given on a settled
    // plant with the link up and work running, whatever it owes: the part
    // taken out and the sensor showing its scene first, so that the
    // teaching after it is taken from the scene. The program asks for the
    // restart a device does; the plant gives it. The camera starts again as
    // a factory camera: a stop it names at its start is let pass by the
    // operator (noactionmold), the moulds close, and (not on a group, whose
    // sub camera played here answers for regions of its own the plant does
    // not see) the mould step gets its regions without a sample: untaught,
    // an opening of its mould holds until the operator lets it pass. Then
    // the plant sets the camera up again as at its start.
    QString initialize(std::string* done)
    {
        // What keeps the plant from it is undone first, as the floor's own
        // steps do it, each judged: the links back, work started, the
        // safety door closed.
        for (const Kind first : {Kind::SubLink, Kind::LinkBack, Kind::WorkStart, Kind::DoorClose}) {
            const bool needed = first == Kind::SubLink     ? m_subDown
                                : first == Kind::LinkBack  ? !m_o.linkUp
                                : first == Kind::WorkStart ? m_o.workStopped
                                                           : !(m_o.inputs & kDoor);
            if (!needed)
                continue;
            const QString why = actFirst(first, 1, done);
            if (!why.isEmpty())
                return why;
        }
        if (!m_o.linkUp || m_o.workStopped || !(m_o.inputs & kDoor)) {
            *done += kNotDone + std::string("the link is lost, work stopped or the safety door open");
            return QString();
        }
        // A loss of the sub camera's answer the plant armed is the model's
        // until a work event has taken it: not carried across the reset.
        if (m_sub && m_sub->lossesPending() > 0) {
            *done += kNotDone + std::string("the sub camera is to lose its answer to the next work event");
            return QString();
        }
        // The rest levels put back to the factory's (0) first, each judged:
        // the module keeps the word it was last sent through the restart,
        // and the factory camera reads that word at its own levels.
        const QJsonObject levels = m_c.params();
        for (int output = 0; output < 4; ++output) {
            if (levels.value(QStringLiteral("i_output%1_init_status").arg(output + 1)).toInt() == 0)
                continue;
            const QString why = actFirst(Kind::RestLevel, output, done);
            if (!why.isEmpty())
                return why;
        }
        QString why = readyForAStart(done);
        if (!why.isEmpty())
            return why;
        if (m_cover != 3) {
            m_cover = 3;
            if (!m_c.setCover(nullptr))
                return QStringLiteral("the sensor's cover could not be taken off");
            tellSensor();
            *done += " (the camera sees its scene again first)";
        }
        if (m_o.partIn) {
            m_c.setPart(false);
            m_o.partOut();
            *done += " (the part taken out first)";
        }
        why = settleAndJudge();
        if (!why.isEmpty())
            return why;
        const int reboots = m_c.reboots();
        const QJsonObject reset = m_c.post("/dide/action/system_initialize");
        *done += " -> " + compact(reset).toStdString();
        if (reset.value("code").toInt(-1) != 0)
            return "system_initialize was answered " + compact(reset);
        // The restart the program asks for once the factory copy is in
        // place and the step folders are removed: on this machine only
        // recorded, as a command not run, in the program's own output.
        if (!spinUntil([&] { return m_c.reboots() > reboots; }, 20000))
            return QStringLiteral("system_initialize asked for no restart");
        m_o.absorbPushes();
        const int wordsBefore = int(testsupport::sentWords(*m_c.io).size());
        // The output word the module keeps through the restart.
        const int kept = m_c.io->outputs();
        why = restartProgram(SIGKILL);
        if (!why.isEmpty())
            return "the restart after system_initialize: " + why;
        why = m_o.factoryReset(m_c.params(),
                               m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray(),
                               m_c.runState(), kept);
        if (!why.isEmpty())
            return why;
        // The factory camera's start is judged from the first word it sent.
        m_o.beginStep(true, wordsBefore);
        m_o.allowanceMs = kRoundTripMs + int(m_c.params().value("i_shakeerase_time").toDouble(0) * 1000);
        *done += "; started again as a factory camera";
        why = settleAndJudge();
        if (!why.isEmpty())
            return why;
        // The operator lets the mould of the stop the run state names pass
        // (noactionmold), and what it did is judged.
        const auto letPass = [&] {
            const int step = stoppedStep();
            m_o.mainNamed = true;
            const QJsonObject a =
                m_c.post(kReleaseRoutes[0], QJsonObject{{"detect_index", step}, {"uuids", QJsonArray{kDeviceId}}});
            *done += "; noactionmold (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
            m_o.takeReleaseAnswer(0, step, a);
            return settleAndJudge();
        };
        // The stop the start named.
        if (m_o.anyStop()) {
            why = letPass();
            if (!why.isEmpty())
                return why;
        }
        const int moulds = kStationInput[0] | kStationInput[1];
        if (m_o.inputs & moulds) {
            if (o1Held())
                return QStringLiteral("O1 still holds after the stop the factory camera's start named was let pass: "
                                      "the plant cannot close the moulds to teach it again");
            setInputs(m_o.inputs & ~moulds);
            *done += "; the moulds close";
            why = settleAndJudge();
            if (!why.isEmpty())
                return why;
        }
        if (!m_o.layout.group) {
            // The mould step gets its taught regions back without a
            // sample: its only template is the stand-in, if the reset left
            // none of the old ones.
            const int mould = mouldStep(0);
            bool given = false;
            *done += ";";
            why = giveRegions(mould, taughtRegions(mould, false), done, &given);
            if (!why.isEmpty())
                return why;
            if (given)
                m_o.regionsGiven(mould);
            why = settleAndJudge();
            if (!why.isEmpty())
                return why;
            openMould(0);
            *done += "; mould 1 opens before the camera is sampled again";
            why = settleAndJudge();
            if (!why.isEmpty())
                return why;
            why = letPass();
            if (!why.isEmpty())
                return why;
            if (o1Held())
                return QStringLiteral("O1 still holds after noactionmold let the untaught mould pass: the plant "
                                      "cannot close it to teach the camera again");
            setInputs(m_o.inputs & ~m_o.mouldBit(0));
            *done += "; mould 1 closes;";
            // And loses its regions again: the set-up starts from the
            // factory camera.
            why = giveRegions(mould, QJsonArray(), done);
            if (!why.isEmpty())
                return why;
            m_o.regionsRemoved(mould);
            why = settleAndJudge();
            if (!why.isEmpty())
                return why;
        }
        // Set up again as at the start: the seed's parameters, its regions
        // and the templates taken from the scene.
        m_o.freshCamera(m_layoutAtStart);
        why = teachAsAtStart();
        if (!why.isEmpty())
            return "the set-up after system_initialize: " + why;
        takeTheSetUp();
        m_o.beginStep(true, int(testsupport::sentWords(*m_c.io).size()));
        *done += "; set up again as at the start";
        return QString();
    }

    // The regions the plant taught `step` (as it taught the left mould
    // step, for a step it never taught); only the location regions with
    // `locationOnly`, which inspect nothing.
    QJsonArray taughtRegions(int step, bool locationOnly) const
    {
        QJsonArray out;
        const bool own = m_taughtRegions.contains(step);
        for (const QJsonValue& v : m_taughtRegions.value(own ? step : mouldStep(0))) {
            QJsonObject r = v.toObject();
            if (locationOnly && r.value("func_type").toString() != QLatin1String("location"))
                continue;
            r.insert("detect_index", step);
            out.append(r);
        }
        return out;
    }

    // Gives `step` the regions `regions` (none: an empty set), the other
    // steps' regions as they are. With `given`, a refusal the oracle
    // expects (regions over a master that may show only the lit corner)
    // is no failure: `given` says whether they were taken.
    QString giveRegions(int step, const QJsonArray& regions, std::string* done, bool* given = nullptr)
    {
        if (given)
            *given = false;
        QJsonArray rois;
        for (const QJsonValue& v : m_c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray())
            if (v.toObject().value("detect_index").toInt() != step)
                rois.append(v);
        for (const QJsonValue& v : regions)
            rois.append(v);
        const QJsonObject set = m_c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
        *done += " step " + std::to_string(step) + " " + std::to_string(regions.size()) + " region(s) -> " +
                 compact(set).toStdString();
        if (given && m_o.regionsRefusedForTheMaster(step, set)) {
            *done += " (its master may show only the lit corner: refused, its regions stay as they were)";
            return QString();
        }
        if (set.value("code").toInt(-1) != 0)
            return "the regions of step " + QString::number(step) + " were refused: " + compact(set);
        const QJsonObject finished = m_c.post("/dide/roi/finish_roiset");
        if (finished.value("code").toInt(-1) != 0)
            return "finish_roiset: " + compact(finished);
        if (given)
            *given = true;
        return QString();
    }

    // resample: armed, every step in use samples its next opening (its
    // added templates gone at once when it removes them). Refused while a
    // stop holds the machine.
    QString armSample(bool removes, std::string* done)
    {
        // With "h_use_ngtemp" the plant samples the part: it puts it in
        // first (the floor may take it out before the opening sampled).
        if (m_o.layout.config.ngTemplates && !m_o.partIn) {
            m_o.partSinceSettled = true;
            partFallsIn();
            *done += " (the part put in first: the templates are pictures of NG parts)";
        }
        const QJsonObject before = m_c.runState();
        const QJsonObject a = m_c.post("/dide/action/resample", QJsonObject{{"remove_template", removes}});
        *done += " -> " + compact(a).toStdString();
        if (a.value("code").toInt(-1) != 0)
            return QString();
        return m_o.sampleArmed(removes, removes ? aheadNow() : 0, before, a);
    }

    // A sample armed (`removes`: the templates added removed with it) as
    // the operator arms one: resample is refused while work is stopped or
    // a stop holds the machine, so the operator starts work and lets each
    // stopped mould pass first.
    QString armSampleFreed(bool removes, std::string* done)
    {
        if (m_o.workStopped && m_o.linkUp) {
            const int wordsWhileStopped = int(testsupport::sentWords(*m_c.io).size());
            const QJsonObject a = m_c.post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
            *done += "; setstatus \"start\" -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) == 0)
                m_o.workStartAnswered(startWordsFrom(wordsWhileStopped));
            // Each action of its own is judged once the plant has settled:
            // a stop the start names and the release after it lie in
            // windows of their own.
            const QString why = settleAndJudge();
            if (!why.isEmpty())
                return why;
        }
        for (int tries = 0; tries < 3; ++tries) {
            const QJsonObject run = m_c.runState();
            if (!run.value("sys_stop").toBool(false) || !m_o.linkUp || m_o.workStopped)
                break;
            const int step = run.value("cur_detect").toInt(-1);
            m_o.mainNamed = true;
            const QJsonObject a =
                m_c.post(kReleaseRoutes[0], QJsonObject{{"detect_index", step}, {"uuids", QJsonArray{kDeviceId}}});
            *done += "; noactionmold (step " + std::to_string(step) + ") -> " + compact(a).toStdString();
            m_o.takeReleaseAnswer(0, step, a);
            const QString why = settleAndJudge();
            if (!why.isEmpty())
                return why;
        }
        *done += "; resample";
        return armSample(removes, done);
    }

    // "i_isNG1OK2" turned over (docs/api.md: "No stop at all (flow)"): the
    // flow is rebuilt, every stop kept. Only where the oracle can place
    // what each opening owes across the turn (ngPulsesTurnRefused).
    QString turnNgPulses(std::string* done)
    {
        const bool on = !m_o.layout.config.ngPulses;
        const QJsonObject run = m_c.runState();
        const QString refused = m_o.ngPulsesTurnRefused(on, run);
        if (!refused.isEmpty()) {
            *done += kNotDone + refused.toStdString();
            return QString();
        }
        QJsonObject change{{"i_isNG1OK2", on}};
        if (on) {
            change.insert("i_thimble_pulse", m_o.layout.config.thimblePulseMs / 1000.0);
            change.insert("i_closemold_pulse", m_o.layout.config.closemoldPulseMs / 1000.0);
        }
        const QString why = m_c.setParams(change);
        *done += " " + compact(change).toStdString() + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
        if (!why.isEmpty())
            return m_o.linkUp ? "a proper change was refused: " + why : QString();
        m_o.paramTaken(change, 0, run);
        return QString();
    }

    // "h_use_ngtemp" turned over: the templates are pictures of NG parts
    // (docs/api.md: "a flaw region that matches them is NG, one that
    // differs OK"), or of the scene that passes. The plant teaches every
    // step in use again for the mode: a sample armed, the templates added
    // removed, with the part in (armSample puts it in under the mode) or
    // with the mould empty. Until each step's sample is taken its old
    // templates are read in the new mode.
    QString turnNgTemplates(std::string* done)
    {
        const bool on = !m_o.layout.config.ngTemplates;
        const QJsonObject change{{"h_use_ngtemp", on}};
        const QString why = m_c.setParams(change);
        *done += " " + compact(change).toStdString() + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
        if (!why.isEmpty())
            return m_o.linkUp ? "a proper change was refused: " + why : QString();
        m_o.paramTaken(change, 0, QJsonObject());
        // What the rebuild sent (a standing stop's word again) is judged
        // in a window of its own, before the releases below.
        const QString judged = settleAndJudge();
        if (!judged.isEmpty())
            return judged;
        if (!on && m_o.partIn) {
            m_c.setPart(false);
            m_o.partOut();
            *done += "; the part taken out (the templates show the scene that passes)";
        }
        return armSampleFreed(true, done);
    }

    // "s_action_productdetect" turned over.
    // The standard layout stored as the user flow, and the rest levels of
    // O1 and O2 it is read with.
    QString storeUserFlow()
    {
        const QJsonObject p = m_c.params();
        for (int output = 0; output < 2; ++output)
            m_userFlowRest[output] = p.value(QStringLiteral("i_output%1_init_status").arg(output + 1)).toInt();
        return m_c.storeStandardAsUserFlow();
    }

    // The user flow's layout switched between the user flow (-1) and the
    // standard layout (0) on a settled plant, when the oracle can place
    // what is owed across the rebuild (PlantOracle::userFlowSwitchWaits).
    QString switchUserFlow(const Step& s, std::string* done)
    {
        if (m_o.layout.keptFlow) {
            *done += kNotDone + std::string("the flow is kept through changes");
            return QString();
        }
        // An open mould whose opening owes nothing is switched as it stands
        // (choice 1), else closed first where O1 lets it: once its pass has
        // rested O1, or where a user flow's hold lasts past its verdict,
        // once the operator has let it go (clear_warn).
        const bool owesNothing = m_o.userFlowSwitchWaits(true).isEmpty();
        const bool asItStands = s.choice == 1 && owesNothing;
        if (!asItStands && owesNothing && (m_o.inputs & m_o.mouldBit(0))) {
            if (o1Held()) {
                const QString why = actFirst(Kind::ClearWarn, 0, done);
                if (!why.isEmpty())
                    return why;
            }
            if (!o1Held()) {
                const QString why = actFirst(Kind::Close, 0, done);
                if (!why.isEmpty())
                    return why;
            }
        }
        const QString waits = m_o.userFlowSwitchWaits(asItStands);
        if (!waits.isEmpty()) {
            *done += kNotDone + waits.toStdString();
            return QString();
        }
        const bool toUserFlow = !m_o.layout.userFlow;
        const bool heldBefore = o1Held();
        const QJsonObject change = toUserFlow ? TaughtCamera::userFlowInForce() : QJsonObject{{"i_program_logic", 0}};
        *done += " \"i_program_logic\" " + std::to_string(toUserFlow ? -1 : 0) +
                 ((m_o.inputs & m_o.mouldBit(0)) ? " (mould 1 open, owing nothing)" : "");
        // docs/api.md, setparams: "i_program_logic" -1 is refused when it
        // "would not hold what it inspects", and "o_level_abs" in
        // ./workspace/userflow.json "is read against the rest levels in
        // force when the file is loaded": with O1's rest level turned over
        // since the flow was stored, its start would drive O1 to rest, so
        // the change is refused with code 1 naming "i_program_logic", and
        // "a refused setparams changes nothing". The flow is then stored
        // again for the new levels ("Store the flow again for the new
        // levels first, under another model, then change the levels and
        // put -1 in force again"). O2 the stored flow may not drive: its
        // level turned over may be taken either way.
        const bool o1Turned = m_o.rest[0] != m_userFlowRest[0];
        bool taken = false;
        if (toUserFlow && (o1Turned || m_o.rest[1] != m_userFlowRest[1])) {
            QJsonObject p = m_c.params();
            for (auto it = change.begin(); it != change.end(); ++it)
                p.insert(it.key(), it.value());
            const QJsonObject a = m_c.post("/dide/system/setparams", p);
            const bool refused = a.value("code").toInt(-1) != 0;
            *done += std::string(" with the rest levels turned over since the flow was stored -> ") +
                     compact(a).toStdString();
            if (refused && !a.value("msg").toString().contains(QLatin1String("\"i_program_logic\"")))
                return "\"i_program_logic\" -1 was refused without naming the key: " + compact(a);
            if (o1Turned && !refused)
                return "\"i_program_logic\" -1 was taken with O1's rest level turned over since the flow was "
                       "stored (its start would drive O1 to rest): " +
                       compact(a);
            taken = !refused;
            if (refused) {
                if (m_c.params().value("i_program_logic").toInt() != 0)
                    return "a refused \"i_program_logic\" -1 changed the layout: " + compact(m_c.params());
                const QString why = storeUserFlow();
                if (!why.isEmpty())
                    return why;
                *done += ", the flow stored again for the new levels,";
            }
        }
        if (!taken) {
            const QString why = m_c.setParams(change);
            *done += why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString();
            if (!why.isEmpty())
                return "a proper change was refused: " + why;
        }
        *done += m_o.userFlowSwitched(toUserFlow);
        // docs/api.md: "Every other request that asks a held output to rest
        // (..., a rebuild of the flow, ...) gets it active instead".
        if (heldBefore) {
            settle();
            if (!o1Held())
                return QStringLiteral("O1 held before the switch to \"i_program_logic\" %1 rests after it: a rebuild "
                                      "of the flow rests no hold")
                    .arg(toUserFlow ? -1 : 0);
        }
        return QString();
    }

    QString switchProductStep(std::string* done)
    {
        const bool on = !m_o.layout.product;
        const QString why = m_c.setParams(QJsonObject{{"s_action_productdetect", on}});
        *done += std::string(on ? " (on)" : " (off)") + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
        if (!why.isEmpty())
            return m_o.linkUp ? "a proper change was refused: " + why : QString();
        m_o.productSwitched(on);
        return QString();
    }

    // The sub camera that stopped answering answers again: once the
    // camera counts its links up again (its record), they are back.
    QString subAnswersAgain()
    {
        m_sub->unblock();
        m_subDown = false;
        if (!pollUntil([&] { return m_c.applicationRecords(QStringLiteral("初始化成功!")) > m_linkStarts; }, 60000))
            return QStringLiteral("the sub camera's link did not come back");
        m_o.linkBack();
        return QString();
    }

    // The sub camera restarts: its link server dies (every connection
    // aborted, nothing listening). The camera counts its link lost, holds
    // the machine, and has it restarted (the sub camera's restart route),
    // or the sub camera comes back by itself: the link is back.
    QString restartSub(int lostBefore)
    {
        m_sub->die();
        if (!pollUntil([&] { return m_c.applicationRecords(QStringLiteral("多相机连接出现中断")) > lostBefore; }, 30000))
            return QStringLiteral("the camera did not say the sub camera's link was lost");
        m_o.linkLost(int(testsupport::sentWords(*m_c.io).size()));
        const auto back = [&] { return m_c.applicationRecords(QStringLiteral("初始化成功!")) > m_linkStarts; };
        if (!pollUntil(back, 30000) && (!m_sub->comeBack() || !pollUntil(back, 60000)))
            return QStringLiteral("the sub camera's link did not come back after its restart");
        m_o.linkBack();
        return QString();
    }

    QString mainStallFile() const { return m_c.root.path() + "/main-stalled"; }

    // The sensor stalls (it delivers no frame) or delivers frames again.
    QString stallSensor(bool stalled)
    {
        if (!m_c.setSensorStalled(stalled))
            return QStringLiteral("the sensor's stall could not be set");
        m_stalled = stalled;
        tellSensor();
        return QString();
    }

    // What the camera can see where its regions look, told to the oracle:
    // nothing while the sensor stalls (docs/api.md, warning tip 12: "every
    // detection is judged NG until pictures come again") or while its cover
    // shows nothing there.
    void tellSensor() { m_o.coverChanged(m_stalled || m_cover < 3, !m_stalled && m_cover == 1); }

    QString actDrawn(const Step& s, std::string* done)
    {
        const auto skipped = [&](const char* why) { *done += kNotDone + why; };
        switch (s.kind) {
        case Kind::RestLevel: {
            const int output = qBound(0, s.choice, 3);
            const QString key = QStringLiteral("i_output%1_init_status").arg(output + 1);
            QJsonObject p = m_c.params();
            const int was = p.value(key).toInt();
            p.insert(key, was != 0 ? 0 : 1);
            const QJsonObject a = m_c.post("/dide/system/setparams", p);
            *done += " " + std::to_string(was) + " -> " + std::to_string(was != 0 ? 0 : 1) + ": " + compact(a).toStdString();
            if (a.value("code").toInt(-1) == 0) {
                m_o.restLevelTaken(output, was != 0 ? 0 : 1, int(testsupport::sentWords(*m_c.io).size()));
                break;
            }
            // The user flow refuses a level that would turn its hold into
            // a rest, naming the key; a refusal changes nothing.
            if (m_c.params().value(key).toInt() != was)
                return "a refused change of " + key + " changed it: " + compact(a);
            if (m_o.layout.userFlow ? !a.value("msg").toString().contains(key) : m_o.linkUp)
                return "a change of " + key + " was refused: " + compact(a);
            break;
        }
        case Kind::LayoutSwitch: {
            // The NG hold of "i_isNG1Pulse_Muti" 3 is no stop the rebuild
            // carries to a step: the plant switches once it is gone.
            const QString ngHold = m_o.ngHoldSwitchWaits();
            if (!ngHold.isEmpty()) {
                *done += kNotDone + ngHold.toStdString();
                break;
            }
            if (m_o.layout.layout == Layout::ProductDetection)
                return switchProductStep(done);
            if (m_o.layout.layout == Layout::UserFlow)
                return switchUserFlow(s, done);
            const bool toTurntable = !m_o.layout.turntable;
            // The semi-automatic layouts switch by the same parameter,
            // "s_semi_automatic" staying in force (what each holds, and
            // when a switch waits: PlantOracle::semiSwitchWaits). Where
            // input 4 is something else than the right mould, nothing is
            // switched.
            if (m_o.layout.semi && (m_o.layout.config.backupInput || m_o.layout.config.input4NoCheck)) {
                skipped("the layout is not switched");
                break;
            }
            // On the semi-automatic layouts the plant first closes the
            // moulds O1 lets close (their openings inspected and passed):
            // the layout is switched on a closed machine, but for a mould
            // whose opening waits for its input-3 inspection (where it
            // holds nothing, O1 lets it close all the same).
            int open = m_o.inputs & (m_o.mouldBit(0) | m_o.mouldBit(1));
            for (int st = 0; st < m_o.layout.stations; ++st)
                if (m_o.waitsForInput3(st))
                    open &= ~m_o.mouldBit(st);
            if (m_o.layout.semi && open != 0 && m_o.linkUp && !o1Held()) {
                setInputs(m_o.inputs & ~open);
                *done += " (the open moulds closed first)";
                settle();
                anchor();
            }
            const QString waits = m_o.semiSwitchWaits();
            if (!waits.isEmpty()) {
                *done += kNotDone + waits.toStdString();
                break;
            }
            if (!toTurntable && m_o.stopStands(mouldStep(1))) {
                skipped("the right station is stopped");
                break;
            }
            // A right mould left open under the standard layout: the
            // turntable would find it open at its start, an opening the
            // plant cannot place.
            if (toTurntable && (m_o.inputs & kStationInput[1])) {
                skipped("the right mould is open");
                break;
            }
            const QString why = m_c.setParams(QJsonObject{{"i_program_logic", toTurntable ? 2 : 0}});
            *done += toTurntable ? " \"i_program_logic\" 2" : " \"i_program_logic\" 0";
            *done += why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString();
            if (!why.isEmpty()) {
                if (m_o.linkUp)
                    return "a proper change was refused: " + why;
                break;
            }
            *done += m_o.layoutSwitched(toTurntable);
            sendInputs();
            // docs/api.md, a rebuild of the flow in the semi-automatic
            // layouts: the right station's opening waiting for input 3,
            // with no unit left for it, "is held as a stop no NG set, named
            // on the mould step of the rebuilt flow"; the left station's
            // waits again, no stop named for it.
            if (m_o.switchNamedStop() >= 0 || m_o.switchKeptWaiting()) {
                const int step = m_o.switchNamedStop();
                QJsonObject run;
                const auto named = [&] {
                    run = m_c.runState();
                    return run.value("sys_stop").toBool(false) && run.value("cur_detect").toInt(-1) == step &&
                           !run.value("release_actions").toArray().isEmpty();
                };
                if (step >= 0 && !pollUntil(named, 5000, 100))
                    return QStringLiteral("the switch left the right mould's opening waiting for input 3 with no "
                                          "unit to take it, and the run state names no stop on step %1: %2")
                        .arg(step)
                        .arg(compact(run));
                if (step < 0 && (named(), run.value("sys_stop").toBool(false)))
                    return QStringLiteral("the switch kept the left mould's opening waiting for input 3, and the run "
                                          "state names a stop: %1")
                        .arg(compact(run));
            }
            break;
        }
        case Kind::Teach: {
            bool any = false;
            for (int step : m_o.stepsInUse()) {
                if (!m_o.regionsMissing(step))
                    continue;
                any = true;
                const QJsonArray regions = taughtRegions(step, false);
                bool given = false;
                const QString why = giveRegions(step, regions, done, &given);
                if (!why.isEmpty())
                    return why;
                if (!given)
                    continue;
                m_taughtRegions.insert(step, regions);
                m_o.regionsGiven(step);
            }
            if (m_o.sampleMissing()) {
                any = true;
                const QString why = armSampleFreed(false, done);
                if (!why.isEmpty())
                    return why;
            }
            if (!any)
                skipped("every step in use is taught");
            break;
        }
        case Kind::Cover: {
            static const char* const kinds[] = {"covered", "corner", "dark", nullptr};
            m_cover = qBound(0, s.choice, 3);
            if (!m_c.setCover(kinds[m_cover]))
                return QStringLiteral("the sensor's cover could not be set");
            tellSensor();
            break;
        }
        case Kind::Stall: {
            if (m_stalled == (s.choice == 0)) {
                skipped(m_stalled ? "it is stalled" : "it delivers frames");
                break;
            }
            const QString why = stallSensor(s.choice == 0);
            if (!why.isEmpty())
                return why;
            break;
        }
        case Kind::Regions: {
            const QList<int> inUse = m_o.stepsInUse();
            const int step = inUse.at(s.station % inUse.size());
            bool given = false;
            const QString why =
                giveRegions(step, s.choice == 0 ? QJsonArray() : taughtRegions(step, s.choice == 1), done, &given);
            if (!why.isEmpty())
                return why;
            if (!given)
                break;
            if (s.choice == 2)
                m_o.regionsGiven(step);
            else
                m_o.regionsRemoved(step);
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
            m_o.forceRestoreAnswered(before);
            break;
        }
        case Kind::ConfigChange: {
            if (s.choice == 3)
                return turnNgPulses(done);
            if (s.choice == 4)
                return turnNgTemplates(done);
            const QJsonObject p = m_c.params();
            QJsonObject change;
            // A flow kept through changes ("i_program_logic_custom" 1) is
            // not rebuilt for the re-detect: motion correction instead.
            const int choice = s.choice == 2 && (m_o.layout.keptFlow || m_o.layout.userFlow) ? 1 : s.choice;
            switch (choice) {
            case 0: {
                const int now = int(std::lround(p.value("i_shakeerase_time").toDouble() * 1000));
                change.insert("i_shakeerase_time", now == 0 ? 0.2 : now == 200 ? 0.5 : 0.0);
                break;
            }
            case 1: change.insert("s_sport_correction", !p.value("s_sport_correction").toBool()); break;
            default: change.insert("i_ng_trig2redetect", !p.value("i_ng_trig2redetect").toBool()); break;
            }
            const QString why = m_c.setParams(change);
            *done += " " + compact(change).toStdString() + (why.isEmpty() ? std::string(" -> taken") : " -> " + why.toStdString());
            if (!why.isEmpty()) {
                if (m_o.linkUp)
                    return "a proper change was refused: " + why;
                break;
            }
            m_o.paramTaken(change, 0, QJsonObject());
            m_o.allowanceMs = kRoundTripMs + m_o.layout.config.debounceMs;
            break;
        }
        case Kind::TemplateFromNg: {
            const int step = mouldStep(s.station);
            // Where the templates are pictures of NG parts (turned on since
            // the set-up), an NG picture is what they show already.
            if (m_o.layout.config.ngTemplates) {
                skipped("the templates are pictures of NG parts");
                break;
            }
            if (!m_o.stepsInUse().contains(step) || !m_o.sampledOnce(step)) {
                skipped("the step is not in use or was never sampled");
                break;
            }
            const QJsonObject a =
                m_c.post("/dide/action/settemp_fromng", QJsonObject{{"detect", step}, {"index", s.choice}});
            *done += " -> " + compact(a).toStdString();
            // Refused where the step keeps no such picture, or it shows no
            // scene: nothing stored.
            if (a.value("code").toInt(-1) == 0)
                m_o.templateFromNgAdded(step);
            else if (a.value("code").toInt(-1) != 1)
                return "settemp_fromng was answered " + compact(a);
            break;
        }
        case Kind::RemoveTemplates: {
            const int step = mouldStep(s.station);
            if (!m_o.stepsInUse().contains(step)) {
                skipped("the step is not in use");
                break;
            }
            // Every name a template of the step may have but the master's
            // (a step keeps at most "h_temp_count", named from
            // template00.bmp on): a name the step has not deletes nothing
            // and is answered all the same.
            QJsonArray infos;
            for (int n = 1; n < qMax(2, m_o.tempCount); ++n)
                infos.append(QJsonObject{{"type", "template"},
                                         {"detect_index", step},
                                         {"obj_name", QStringLiteral("template%1.bmp").arg(n, 2, 10, QLatin1Char('0'))}});
            const QJsonObject a = m_c.post("/dide/action/removeobject", QJsonObject{{"infos", infos}});
            *done += " -> " + compact(a).toStdString();
            if (a.value("code").toInt(-1) != 0)
                return "removeobject was answered " + compact(a);
            m_o.templatesRemoved(step);
            break;
        }
        case Kind::SubLost: {
            if (!m_sub) {
                skipped("no sub camera");
                break;
            }
            if (m_subDown) {
                skipped("it does not answer at all");
                break;
            }
            // Settled first: no cycle runs, so the next work event's request
            // is the one lost, and every pass from now on may be its cycle's
            // until the plant has settled after the loss.
            m_sub->loseNextAnswers(1);
            m_o.subAnswerLost();
            break;
        }
        default: break;
        }
        return QString();
    }

public:
    // The results pushed during the steps, for the trail.
    std::vector<std::string> takeNotes() { return m_o.takeNotes(); }

private:
    TaughtCamera m_c;  // first: the test thread moves into its namespace
    PlantOracle m_o;
    std::unique_ptr<AppSimulator> m_app;
    std::unique_ptr<AppSimulator> m_subscriber;
    std::unique_ptr<SubCameraSimulator> m_sub;  // the Group layout's sub camera
    int m_linkStarts = 0;
    // The sensor: what its cover shows (an index of the Cover step's
    // kinds; 3: its scene) and whether it stalls.
    int m_cover = 3;
    bool m_stalled = false;
    bool m_subDown = false;  // the Group layout's sub camera does not answer
    QElapsedTimer m_sinceInputs;  // since the plant last changed the inputs
    // The regions the plant taught each step, by step.
    QMap<int, QJsonArray> m_taughtRegions;
    // The layout and the seed's parameters the plant sets the camera up
    // with (again after a factory reset).
    const LayoutInfo m_layoutAtStart;
    // The rest levels of O1 and O2 the user flow was stored with.
    int m_userFlowRest[2] = {0, 0};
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
    // A turntable's right station starts untaught on every third seed.
    k.layout.rightUntaught = k.layout.turntable && k.seed % 3 == 0;
    k.layout.config = drawConfig(k.seed, k.layout);
    const std::vector<Step> steps = drawSteps(k.seed, k.layout, count);
    // The sub camera answers 0.5-2 s late, the same for every request.
    if (k.layout.group)
        k.layout.subReplyMs = 500 + int((k.seed * 2654435761u) >> 8) % 1501;
    std::fprintf(stderr, "[plant] seed %u layout %s steps %d%s\n", k.seed, k.layout.name, count,
                 k.layout.group      ? qPrintable(QStringLiteral(" (the sub camera answers %1 ms late)").arg(k.layout.subReplyMs))
                 : k.layout.keptFlow ? " (the flow kept through changes)"
                                     : "");
    if (k.layout.rightUntaught)
        std::fprintf(stderr, "[plant] the right station starts untaught\n");
    std::fprintf(stderr, "[plant] %s\n", describeConfig(k.layout.config).c_str());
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
    if (!qEnvironmentVariableIsSet("ORVALE_PLANT_SEED") && out.failure.empty()) {
        EXPECT_TRUE(out.reachedAHold) << "seed " << k.seed << " layout " << k.layout.name << " never reached a state "
                                      << "where O1 must hold in " << count << " steps: the suite needs a seed that does"
                                      << "\nthe trail:\n" << trail;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlantProperty, ::testing::ValuesIn(seedCases()), caseName);

}  // namespace
