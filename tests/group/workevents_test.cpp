// What each work event and quick meet does on one camera, through a
// recording seam.
#include "group/rpcwork_addtemplate.h"
#include "group/rpcwork_iocatch.h"
#include "group/rpcwork_nocheck.h"
#include "group/rpcwork_normaldetect.h"
#include "group/rpcwork_quickmeet.h"
#include "group/rpcwork_redetect.h"
#include "group/rpcwork_resample.h"
#include "group/rpcwork_resultdetect.h"
#include "support/fakegroupservices.h"
#include "support/grouppassport.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::FakeGroupServices;

namespace {

using Edit = std::function<void(FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State&)>;

// The camera's view of its group. As main it is M1 with no subs, so an event waits for nobody
// else. As sub it is S1 under main M1, and the differing ids make it act as a sub.
SRPC_WS_Interface view(bool sub)
{
    SRPC_WS_Interface v;
    v.own_id = sub ? QStringLiteral("S1") : QStringLiteral("M1");
    v.main_id = QStringLiteral("M1");
    if (sub)
        v.subs << DeviceNetInfo(QStringLiteral("S1"), QStringLiteral("a"), 0);
    return v;
}

// What one event left behind, copied out so that it can be checked after the event is gone.
struct EventRun {
    SCollect_Unit unit;
    QStringList calls;
    WorkEvent_Error code;
    QString type;
};

// Runs one event of class T from start to end on the calling thread. The edit shapes the passport,
// the fake records the calls, and sub chooses which camera the event runs on.
template <class T>
EventRun run(const Edit& edit, FakeGroupServices& fake, bool sub = false)
{
    SRPC_WS_FormData form;
    form.valid = true;
    form.uuid = QStringLiteral("ev-1");
    form.datas = testsupport::passportDatas(edit);
    auto ev = std::make_unique<T>(form);
    // View and services must be set before the start, because the event uses both while it works.
    ev->set_interface(view(sub));
    ev->set_services(&fake);
    EventRun r;
    r.code = ev->start_workevent();
    // Units are filed under the camera's own id, so M1 or S1 is looked up depending on the view.
    r.unit = ev->record().get_collectlist().value(view(sub).own_id);
    // The collect time is different on each run. A fixed value lets whole units be compared with
    // ==.
    r.unit.collect_time = -1;
    r.calls = fake.calls();
    r.type = ev->property("event_type").toString();
    return r;
}

// The previous unit as the flow stores it ({"result": bool}), returned not
// valid; missing keys read as 0. Its collect time is stamped on filing.
SCollect_Unit stored(bool result)
{
    SCollect_Unit u(QVariantMap{{QStringLiteral("result"), result}});
    // Must be the same value that run() writes, or the comparison would fail on the time alone.
    u.collect_time = -1;
    return u;
}

}  // namespace

TEST(DetectionWorkEvents, Detection)
{
    struct Case {
        const char* name;
        int times;
        int interval;
        QList<bool> results;
        QStringList calls;
        bool result;
        int calculate_times;
        int calculate_time;
    };
    const QString d = QStringLiteral("RunAlgorithm_New(2)");
    const QString ng = QStringLiteral("Update_MemNGLook(2)");
    // The times count re-detections after the first look: 25 is cut to 10, which makes 11 looks,
    // and a negative number gives just one. Each look of the fake takes 5, so 3 looks give 15 and
    // 11 give 55. Looking stops at the first OK. The NG look is updated once, after the last look,
    // and the image is saved once, with 2 for OK and 3 for NG.
    const Case cases[] = {
        {"OK at once", 3, 1, {true}, {d, QStringLiteral("SaveImageFile(2,2,pp-1)")}, true, 1, 5},
        {"NG, no re-detection", 0, 1, {false}, {d, ng, QStringLiteral("SaveImageFile(2,3,pp-1)")}, false, 1, 5},
        {"NG, negative times", -4, 1, {false}, {d, ng, QStringLiteral("SaveImageFile(2,3,pp-1)")}, false, 1, 5},
        {"OK at the second re-detection", 5, 1, {false, false, true},
         {d, d, d, QStringLiteral("SaveImageFile(2,2,pp-1)")}, true, 3, 15},
        {"NG to the end, 25 clamped to 10", 25, -3, {false, false, false, false, false, false, false, false, false, false, false, false},
         {d, d, d, d, d, d, d, d, d, d, d, ng, QStringLiteral("SaveImageFile(2,3,pp-1)")}, false, 11, 55},
    };
    for (const Case& c : cases) {
        FakeGroupServices fake;
        fake.scriptResults(c.results);
        const EventRun r = run<RpcWork_NormalDetect>(
            [&](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) {
                us.fus_detect_index_abs = 2;
                us.fus_redetect_times = c.times;
                us.fus_redetect_interval = c.interval;
            },
            fake);
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.unit.result, c.result) << c.name;
        EXPECT_EQ(r.unit.calculate_times, c.calculate_times) << c.name;
        EXPECT_EQ(r.unit.calculate_time, c.calculate_time) << c.name;
        // Valid means that a detection was made, so it holds for NG as well.
        EXPECT_TRUE(r.unit.is_valid) << c.name;
        // The code tells whether collecting worked and does not depend on the result.
        EXPECT_EQ(r.code, WorkEvent_Collected) << c.name;
    }
}

TEST(DetectionWorkEvents, TrainingAndOtherRunStates)
{
    struct Case {
        const char* name;
        int runstate;
        bool listed;
        bool sub;
        QStringList calls;
        SCollect_Unit unit;
    };
    // A camera that is not listed for training reports OK without doing any work, so it cannot
    // turn the group's result NG.
    SCollect_Unit skipped;
    skipped.detect_model = 1;
    skipped.result = true;
    // A listed camera also names the step and the training time, 7 in the fake. It is not marked
    // valid, as no detection took place.
    SCollect_Unit trained;
    trained.detect_model = 1;
    trained.detect = 2;
    trained.result = true;
    trained.calculate_time = 7;
    // A cycle begun while a stop holds the group (a manual catch aimed at
    // the stopped step) looks as a detection does.
    SCollect_Unit looked;
    // Same fields as a plain detection, except that detect_model carries the run state, 2.
    looked.is_valid = true;
    looked.detect_model = 2;
    looked.detect = 2;
    looked.result = true;
    looked.inspected = true;
    looked.calculate_time = 5;
    looked.calculate_times = 1;
    // In a run state that neither trains nor detects, only the state is noted and the result keeps
    // its start value.
    SCollect_Unit idle;
    idle.detect_model = 3;
    // A sub ends by showing the step and pushing its run result, in this order, even when it had
    // nothing to train.
    const QStringList subTail{QStringLiteral("setShownUnitIndex(2)"),
                              QStringLiteral("async_back2longtcp_runresult(pp-1,true)")};
    // Being listed matters only in run state 1. There a sub runs RunTrain_Var after RunTrain_New,
    // while the main camera runs only RunTrain_New.
    const Case cases[] = {
        {"train, not listed", 1, false, false, {}, skipped},
        {"train, listed main", 1, true, false, {QStringLiteral("RunTrain_New(2)")}, trained},
        {"train, listed sub", 1, true, true,
         QStringList{QStringLiteral("RunTrain_New(2)"), QStringLiteral("RunTrain_Var(2)")} + subTail, trained},
        {"train, unlisted sub", 1, false, true, subTail, skipped},
        {"a stop holds the group (run state 2)", 2, true, false,
         {QStringLiteral("RunAlgorithm_New(2)"), QStringLiteral("SaveImageFile(2,2,pp-1)")}, looked},
        {"run state 3, none of them", 3, true, false, {}, idle},
    };
    for (const Case& c : cases) {
        FakeGroupServices fake;
        const EventRun r = run<RpcWork_NormalDetect>(
            [&](FlowUnit_Passport&, FlowGroup_State& gs, FlowUnit_State& us) {
                us.fus_detect_index_abs = 2;
                gs.fgs_runstate = c.runstate;
                // The id must be that of the view in use, S1 or M1, or the camera would count as
                // not listed.
                if (c.listed)
                    gs.fgs_remain_trains_cameras << (c.sub ? QStringLiteral("S1") : QStringLiteral("M1"));
            },
            fake, c.sub);
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.unit, c.unit) << c.name;
    }
}

TEST(DetectionWorkEvents, ThreeClassesDifferOnlyInTheirName)
{
    // One edit for all three, so a difference in the outcome can only come from the class.
    const Edit edit = [](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) { us.fus_detect_index_abs = 1; };
    FakeGroupServices a, b, c;
    // Run as a sub, so that the calls at a sub's end are part of the comparison too.
    const EventRun n = run<RpcWork_NormalDetect>(edit, a, true);
    const EventRun i = run<RpcWork_IOCatch>(edit, b, true);
    const EventRun r = run<RpcWork_ResultDetect>(edit, c, true);
    // The type name is the one thing that tells the three events apart.
    EXPECT_EQ(n.type, QStringLiteral("RpcWork_NormalDetect"));
    EXPECT_EQ(i.type, QStringLiteral("RpcWork_IOCatch"));
    EXPECT_EQ(r.type, QStringLiteral("RpcWork_ResultDetect"));
    EXPECT_EQ(i.calls, n.calls);
    EXPECT_EQ(r.calls, n.calls);
    EXPECT_EQ(i.unit, n.unit);
}

TEST(DetectionWorkEvents, LimitCoversTheLegalReDetections)
{
    // Base limit 200 ms; ten NG re-detections 40 ms apart take 400 ms of own
    // work: a limit counted without them would time the lone camera out.
    RpcDistributed_Core::setBaseTimeoutMs(200);
    SRPC_WS_FormData form;
    form.datas = testsupport::passportDatas([](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) {
        us.fus_redetect_times = 10;
        us.fus_redetect_interval = 40;
    });
    // The limit is the base plus the waiting between looks: 200 + 10 x 40 = 600.
    EXPECT_EQ(RpcWork_NormalDetect::limitFor(form), 600);
    FakeGroupServices fake;
    // Eleven NG results, one for the first look and one for each of the ten re-detections, so no
    // look ends the run early.
    fake.scriptResults(QList<bool>() << false << false << false << false << false << false << false << false
                                     << false << false << false);
    const EventRun r = run<RpcWork_NormalDetect>(
        [](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) {
            us.fus_redetect_times = 10;
            us.fus_redetect_interval = 40;
        },
        fake);
    // These tests have no fixture to restore the limit, so it is done by hand. It must also happen
    // before the rows below, which are reckoned from 10000.
    RpcDistributed_Core::setBaseTimeoutMs(10000);
    EXPECT_EQ(r.code, WorkEvent_Collected);
    // All eleven looks were made, so the event was not cut short at the base limit.
    EXPECT_EQ(r.unit.calculate_times, 11);
    struct Clamp {
        int times, interval, limit;
    };
    // Times are held to 0..10 and the interval to 0..1000 before they are multiplied. 25 and 5000
    // give 10000 + 10 x 1000 = 20000, negative values add nothing, and 2 x 300 gives 10600. A huge
    // passport value can therefore not stretch the wait without end.
    for (const Clamp& c : {Clamp{25, 5000, 20000}, Clamp{-3, -100, 10000}, Clamp{2, 300, 10600}}) {
        form.datas = testsupport::passportDatas([&](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) {
            us.fus_redetect_times = c.times;
            us.fus_redetect_interval = c.interval;
        });
        EXPECT_EQ(RpcWork_NormalDetect::limitFor(form), c.limit) << c.times << " " << c.interval;
    }
}

TEST(OperatorWorkEvents, ReDetectAndNoCheck)
{
    SCollect_Unit okStored = stored(true);
    SCollect_Unit ngStored = stored(false);
    // The unit of a fresh look with an OK result; the fake's single look takes 5.
    SCollect_Unit detected;
    detected.is_valid = true;
    detected.detect = 3;
    detected.result = true;
    detected.calculate_time = 5;
    detected.calculate_times = 1;
    detected.inspected = true;  // the detection ran a region that inspects
    // The unit of a camera let go without a look: OK and valid, but with no calculation time and
    // not marked as inspected.
    SCollect_Unit released;
    released.is_valid = true;
    released.detect = 3;
    released.result = true;
    released.calculate_time = 0;
    // An untouched unit, expected when the event does not fit the passport's condition and so does
    // nothing.
    SCollect_Unit start;
    struct Case {
        const char* name;
        bool redetect;  // else no check
        int cond;
        bool recheckOnlyNg;
        int previous;  // -1 none, 0 NG, 1 OK
        bool listed;
        QStringList calls;
        SCollect_Unit unit;
    };
    const QString det = QStringLiteral("RunAlgorithm_New(3)");
    // Each event acts only on its own condition, 16 for re-detect and 8 for no check. Re-detect
    // skips a camera that was OK only while the "only NG" parameter is set, and needs no listing.
    // No check releases a listed camera that was not OK. An unlisted one keeps its stored result,
    // or takes a look if there is none, and that look saves no image.
    const Case cases[] = {
        {"re-detect, only NG, previous OK", true, 16, true, 1, false, {QStringLiteral("ResetRun")}, okStored},
        {"re-detect, only NG, previous NG", true, 16, true, 0, false, {det, QStringLiteral("SaveImageFile(3,7,)")}, detected},
        {"re-detect, parameter clear, previous OK", true, 16, false, 1, false, {det, QStringLiteral("SaveImageFile(3,7,)")}, detected},
        {"re-detect, no previous", true, 16, true, -1, false, {det, QStringLiteral("SaveImageFile(3,7,)")}, detected},
        {"re-detect with condition 8", true, 8, false, 0, false, {}, start},
        {"no check, previous OK", false, 8, false, 1, true, {QStringLiteral("ResetRun")}, okStored},
        {"no check, listed, previous NG", false, 8, false, 0, true,
         {QStringLiteral("ResetRun"), QStringLiteral("SaveImageFile(3,4,)")}, released},
        {"no check, listed, no previous", false, 8, false, -1, true,
         {QStringLiteral("ResetRun"), QStringLiteral("SaveImageFile(3,4,)")}, released},
        {"no check, unlisted, previous NG", false, 8, false, 0, false, {}, ngStored},
        {"no check, unlisted, no previous", false, 8, false, -1, false, {det}, detected},
        {"no check with condition 16", false, 16, false, 0, true, {}, start},
    };
    for (const Case& c : cases) {
        FakeGroupServices fake;
        // This parameter comes from the camera's services and not from the passport, so it is set
        // on the fake.
        fake.setRecheckOnlyNg(c.recheckOnlyNg);
        const Edit edit = [&](FlowUnit_Passport& p, FlowGroup_State&, FlowUnit_State& us) {
            p.condition.cond_type = c.cond;
            us.fus_detect_index_abs = 3;
            // With -1 the key is left out altogether, which is how a step without an earlier
            // detection looks to the event.
            if (c.previous >= 0)  // as the flow stores it: {"result": bool}
                us.fus_last_detected_info.insert(QStringLiteral("M1"), QVariantMap{{QStringLiteral("result"), c.previous == 1}});
            if (c.listed)
                p.condition.cond_action_deviceids << QStringLiteral("M1");
        };
        // Both branches take the same edit and return the same type, so one table can serve the
        // two classes.
        const EventRun r = c.redetect ? run<RpcWork_ReDetect>(edit, fake) : run<RpcWork_NoCheck>(edit, fake);
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.unit, c.unit) << c.name;
    }
}

TEST(OperatorWorkEvents, AddTemplateAndResample)
{
    // The camera counts as OK once the template step is done, without a new look, so the
    // calculation time is 0.
    SCollect_Unit added;
    added.is_valid = true;
    added.detect = 2;
    added.result = true;
    added.calculate_time = 0;
    SCollect_Unit okStored = stored(true);
    SCollect_Unit ngStored = stored(false);
    SCollect_Unit detected;
    detected.is_valid = true;
    detected.detect = 2;
    detected.result = true;
    detected.calculate_time = 5;
    detected.calculate_times = 1;
    detected.inspected = true;  // the detection ran a region that inspects
    struct Case {
        const char* name;
        int cond;
        int tempCount;
        int previous;
        bool listed;
        QStringList calls;
        SCollect_Unit unit;
    };
    // The event acts on condition 32 only. With one template kept, a listed NG camera skips
    // AddTemplate but is still reset, saved and set OK; with three it adds first. A listed camera
    // that was OK is only reset and keeps its stored unit. An unlisted one keeps its result, or
    // takes a look when it has none.
    const Case cases[] = {
        {"listed, NG, one template kept", 32, 1, 0, true,
         {QStringLiteral("ResetRun"), QStringLiteral("SaveImageFile(2,5,)")}, added},
        {"listed, no previous, templates kept", 32, 3, -1, true,
         {QStringLiteral("AddTemplate(2)"), QStringLiteral("ResetRun"), QStringLiteral("SaveImageFile(2,5,)")}, added},
        {"listed, previous OK", 32, 3, 1, true, {QStringLiteral("ResetRun")}, okStored},
        {"unlisted, previous NG", 32, 3, 0, false, {}, ngStored},
        {"unlisted, no previous", 32, 3, -1, false, {QStringLiteral("RunAlgorithm_New(2)")}, detected},
        {"condition 16", 16, 3, 0, true, {}, SCollect_Unit()},
    };
    for (const Case& c : cases) {
        FakeGroupServices fake;
        fake.setTempCount(c.tempCount);
        const EventRun r = run<RpcWork_AddTemplate>(
            [&](FlowUnit_Passport& p, FlowGroup_State&, FlowUnit_State& us) {
                p.condition.cond_type = c.cond;
                us.fus_detect_index_abs = 2;
                if (c.previous >= 0)
                    us.fus_last_detected_info.insert(QStringLiteral("M1"), QVariantMap{{QStringLiteral("result"), c.previous == 1}});
                if (c.listed)
                    p.condition.cond_action_deviceids << QStringLiteral("M1");
            },
            fake);
        EXPECT_EQ(r.calls, c.calls) << c.name;
        EXPECT_EQ(r.unit, c.unit) << c.name;
    }

    // A listed NG camera without a picture of the step's last detection
    // adds nothing and stays NG: the stop it holds stays.
    {
        FakeGroupServices fake;
        // Three templates make sure that AddTemplate is really tried, so that the missing picture
        // is what makes it fail.
        fake.setTempCount(3);
        fake.setHasPicture(false);
        const EventRun r = run<RpcWork_AddTemplate>(
            [&](FlowUnit_Passport& p, FlowGroup_State&, FlowUnit_State& us) {
                p.condition.cond_type = 32;
                us.fus_detect_index_abs = 2;
                us.fus_last_detected_info.insert(QStringLiteral("M1"), QVariantMap{{QStringLiteral("result"), false}});
                p.condition.cond_action_deviceids << QStringLiteral("M1");
            },
            fake);
        // AddTemplate comes first, and its failure stops the rest: no reset and no image saved.
        EXPECT_EQ(r.calls, QStringList{QStringLiteral("AddTemplate(2)")});
        // The unit is still filed as valid, so the NG counts as this camera's answer and not as a
        // missing one.
        EXPECT_TRUE(r.unit.is_valid);
        EXPECT_FALSE(r.unit.result);
        EXPECT_EQ(r.unit.detect, 2);
    }

    // The steps come with the passport; a passport that names none deletes
    // nothing (and so records nothing as deleted) and says so.
    struct Resample {
        const char* name;
        int cond;
        bool remove;
        bool listed;
        QList<int> steps;
        QStringList calls;
    };
    // Deleting needs all of these together: condition 64, the wish to remove old templates, this
    // camera listed as training, and at least one step. Each later row takes one of them away and
    // expects no call. All steps go into one call, as in SlotTempDeleteAll(0,2).
    const Resample rcases[] = {
        {"all three", 64, true, true, {0, 2}, {QStringLiteral("SlotTempDeleteAll(0,2)")}},
        {"keep old templates", 64, false, true, {0, 2}, {}},
        {"not training", 64, true, false, {0, 2}, {}},
        {"other condition", 32, true, true, {0, 2}, {}},
        {"no step named", 64, true, true, {}, {}},
    };
    // Main and sub must behave alike here: unlike a detection, this event has no extra calls at
    // the end on a sub.
    for (const bool sub : {false, true}) {
        for (const Resample& c : rcases) {
            FakeGroupServices fake;
            // A new capture for each row, so that a line logged by an earlier row cannot satisfy
            // this one.
            testsupport::LogCapture log;
            const EventRun r = run<RpcWork_Resample>(
                [&](FlowUnit_Passport& p, FlowGroup_State& gs, FlowUnit_State&) {
                    p.condition.cond_type = c.cond;
                    p.condition.cond_resample_rm_oldtemp = c.remove;
                    gs.fgs_units_indexabs = c.steps;
                    if (c.listed)
                        gs.fgs_remain_trains_cameras << (sub ? QStringLiteral("S1") : QStringLiteral("M1"));
                },
                fake, sub);
            EXPECT_EQ(r.calls, c.calls) << c.name << sub;
            // The event only has a side effect; its unit stays untouched even when templates were
            // deleted.
            EXPECT_EQ(r.unit, SCollect_Unit()) << c.name;
            // Checked in both directions: the line must appear when no step is named, and must
            // stay away when nothing was deleted for another reason.
            EXPECT_EQ(log.reachesLogFiles("the passport names no step to sample, no template deleted"),
                      c.steps.isEmpty())
                << c.name << sub;
        }
    }
}

TEST(QuickMeets, Handlers)
{
    // The handlers are called directly and not through a reactor, so the form needs neither topic
    // nor uuid.
    auto form = [](const QVariantMap& datas) {
        SRPC_WS_FormData f;
        f.valid = true;
        f.datas = datas;
        return f;
    };
    {
        FakeGroupServices fake;
        // The datas are handed on whole, as compact JSON with sorted keys, so unknown keys such as
        // starttime pass through too.
        RpcWork_Sync_CountDetail(form({{QStringLiteral("detect_ok"), 2}, {QStringLiteral("starttime"), QStringLiteral("t")}}),
                                 &fake);
        EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("stat_SaveCur({\"detect_ok\":2,\"starttime\":\"t\"})")});
    }
    struct Sub {
        const char* name;
        QVariantMap datas;
        QStringList calls;
    };
    // Only text that parses as JSON leads to a call. An array parses but is not an object, so it
    // arrives as an empty one. A missing message and broken text lead to no call at all.
    const Sub subs[] = {
        {"object", {{QStringLiteral("message"), QStringLiteral("{\"subscriber\":[]}")}},
         {QStringLiteral("Api_regiest_subscriber({\"subscriber\":[]})")}},
        {"array", {{QStringLiteral("message"), QStringLiteral("[1]")}}, {QStringLiteral("Api_regiest_subscriber({})")}},
        {"absent", {}, {}},
        {"not JSON", {{QStringLiteral("message"), QStringLiteral("{x")}}, {}},
    };
    for (const Sub& c : subs) {
        FakeGroupServices fake;
        RpcWork_Sync_Subscribe(form(c.datas), &fake);
        EXPECT_EQ(fake.calls(), c.calls) << c.name;
    }
    struct Save {
        QVariant index;
        QStringList calls;
    };
    // Only whole numbers from 0 to 3 are accepted. 3.0 passes because JSON numbers may arrive as
    // doubles, while 1.5 is refused and not rounded. The text "2" is refused although it could be
    // converted.
    const Save saves[] = {
        {0, {QStringLiteral("SaveImageFile(0,8,)")}},
        {3.0, {QStringLiteral("SaveImageFile(3,8,)")}},
        {4, {}},
        {-1, {}},
        {QStringLiteral("2"), {}},
        {1.5, {}},
        {QVariant(), {}},
    };
    // One capture for all rows: the check after the loop asks only that a refusal was logged at
    // least once.
    testsupport::LogCapture log;
    for (const Save& c : saves) {
        FakeGroupServices fake;
        QVariantMap datas;
        // An invalid variant stands for a missing key, so the last row sends datas without any
        // index.
        if (c.index.isValid())
            datas.insert(QStringLiteral("detect_index"), c.index);
        RpcWork_Sync_SaveFailImageOnNgNoStop(form(datas), &fake);
        EXPECT_EQ(fake.calls(), c.calls) << c.index.toString().toStdString();
    }
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("detect_index refused")));
}
