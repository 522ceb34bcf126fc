// Work events over the in-process link: a main camera and two subs in one
// process, each camera with its own main thread and link thread.
#include "group/hubgroupwork.h"
#include "hub/wizardpara.h"
#include "support/cameragroup.h"
#include "support/grouppassport.h"
#include "support/logcapture.h"
#include "support/watchdog.h"

#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

using testsupport::CameraGroup;
using testsupport::InProcessLink;

namespace {

// The bare topic, as given to activate on the main camera. On the wire it gets a suffix: "(rpc)"
// on the request to a sub and "(rpc_back)" on the sub's answer.
const QString kCatch = QStringLiteral("/dide/action/manual_catch");

// Builds the datas of a request whose passport names one step to detect; passportDatas fills the
// rest. The step is captured by value, so the edit depends on nothing outside itself.
QVariantMap detectStep(int step)
{
    return testsupport::passportDatas([step](FlowUnit_Passport&, FlowGroup_State&, FlowUnit_State& us) {
        us.fus_detect_index_abs = step;
    });
}

// The base time limit is one static value for the whole process, so a test that shortens it would
// also shorten it for later tests. Setting it before and after each test keeps them independent,
// even when an ASSERT ends a test early.
class WorkEventGroup : public ::testing::Test {
protected:
    void SetUp() override { RpcDistributed_Core::setBaseTimeoutMs(10000); }
    void TearDown() override { RpcDistributed_Core::setBaseTimeoutMs(10000); }
};

}  // namespace

TEST_F(WorkEventGroup, ReactorTable)
{
    // Registration only fills the topic table, so the reactor needs no link or services here.
    RpcDistributed_Reactor reactor(nullptr, nullptr, nullptr);
    registerGroupWorkTopics(&reactor);
    const QStringList topics = reactor.topics();
    // Ten topics, each entered twice, bare and with "(rpc)", make 20. The count catches a topic
    // too many, and the loop below catches one that is missing or renamed.
    EXPECT_EQ(topics.size(), 20);
    for (const char* t : {"/dide/action/manual_catch", "/dide/action/noactionmold", "/dide/action/redetect",
                          "/dide/action/addtemplate", "/dide/action/resample", "/dide/action/io_catch",
                          "/dide/action/pre_result", "/dide/sync/baseinfo", "/dide/sync/subscribe",
                          "/dide/sync/savefailimageonngnostop"}) {
        EXPECT_TRUE(topics.contains(QString::fromUtf8(t))) << t;
        EXPECT_TRUE(topics.contains(QString::fromUtf8(t) + QStringLiteral("(rpc)"))) << t;
    }
}

TEST_F(WorkEventGroup, ReactorRefusals)
{
    RpcDistributed_Reactor reactor(nullptr, nullptr, nullptr);
    SRPC_WS_Interface view;
    // Own id and main id differ, so this reactor acts as a sub, and requests are accepted only
    // from M1.
    view.own_id = QStringLiteral("S1");
    view.main_id = QStringLiteral("M1");
    reactor.connection_establishment(view);
    EXPECT_EQ(reactor.get_interface(), view);
    int ran = 0;
    // The same topic is registered twice to show that the later handler replaces the earlier one.
    // Adding 1 and 10 tells the outcomes apart: 10 means only the second ran, 1 only the first, 11
    // both.
    reactor.register_quickmeet(QStringLiteral("/x"), [&](SRPC_WS_FormData) { ran += 1; return QVariantMap(); });
    reactor.register_quickmeet(QStringLiteral("/x"), [&](SRPC_WS_FormData) { ran += 10; return QVariantMap(); });
    // Still one topic in its two spellings, so the second registration added no entry.
    EXPECT_EQ(reactor.topics().size(), 2);

    auto form = [](const QString& topic, bool valid, const QString& from) {
        SRPC_WS_FormData f;
        f.valid = valid;
        f.topic = topic;
        f.uuid = QStringLiteral("u");
        f.device_id = from;
        return f;
    };
    // Two different refusals: 3 when the form itself is not acceptable (invalid, no topic, wrong
    // sender), 4 when the form is good but no handler has that exact topic.
    const QVariantMap three{{QStringLiteral("work_error"), 3}};
    const QVariantMap four{{QStringLiteral("work_error"), 4}};
    struct Case {
        const char* name;
        SRPC_WS_FormData form;
        QVariantMap answer;
        int ran;
    };
    // Each refused row spoils one thing and expects no handler call. The "/X(rpc)" row shows that
    // topics are matched with their letter case. The last row is the only one to get through, and
    // it returns the handler's own empty map.
    const Case cases[] = {
        {"invalid form", form(QStringLiteral("/x(rpc)"), false, QStringLiteral("M1")), three, 0},
        {"empty topic", form(QString(), true, QStringLiteral("M1")), three, 0},
        {"unknown topic", form(QStringLiteral("/nothing"), true, QStringLiteral("M1")), four, 0},
        {"other letter case", form(QStringLiteral("/X(rpc)"), true, QStringLiteral("M1")), four, 0},
        {"request not from the main camera", form(QStringLiteral("/x(rpc)"), true, QStringLiteral("S2")), three, 0},
        {"request from the main camera", form(QStringLiteral("/x(rpc)"), true, QStringLiteral("M1")), QVariantMap(),
         10},
    };
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        // The handlers hold this counter by reference, so it must start at 0 for each row.
        ran = 0;
        EXPECT_EQ(reactor.activate_workevent(c.form), c.answer) << c.name;
        EXPECT_EQ(ran, c.ran) << c.name;
    }
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("request refused, not from the main camera: /x(rpc) u sender S2")));
}

TEST_F(WorkEventGroup, ManualCatchCollectsEveryCamera)
{
    testsupport::Watchdog dog(240, "manual catch");
    CameraGroup group(2);
    // Only sub 2 is scripted NG. One NG camera is enough to make the group's result false.
    group.sub(2).services.scriptResults({false});
    const QVariantMap answer = group.activate(kCatch, detectStep(1));
    // work_error 0 and result false go together: the first says that every camera's unit came in,
    // the second that not all of them were OK.
    EXPECT_EQ(answer.value(QStringLiteral("work_error")).toInt(), 0);
    EXPECT_EQ(answer.value(QStringLiteral("result")), QVariant(false));
    const QVariantMap detail = answer.value(QStringLiteral("result_detail")).toMap();
    // A QVariantMap keeps its keys sorted, so the comparison does not depend on which sub answered
    // first. The main camera's own unit is in the detail too.
    EXPECT_EQ(detail.keys(), (QStringList{QStringLiteral("M1"), QStringLiteral("S1"), QStringLiteral("S2")}));
    for (const QVariant& u : detail)
        EXPECT_EQ(u.toMap().size(), 8);
    EXPECT_FALSE(detail.value(QStringLiteral("S2")).toMap().value(QStringLiteral("result")).toBool());
    const FlowWork_WorkEvent_Back back = workevent_map_2_back(answer);
    // The converted form carries the result as a number: 1 for OK, 0 for NG.
    EXPECT_EQ(back.result, 0);
    EXPECT_EQ(back.collectlist.size(), 3);

    // Every seam call on its camera's main thread; the subs show the step and
    // push their run result.
    for (int i = 0; i <= 2; ++i) {
        testsupport::GroupCamera& cam = i == 0 ? group.main() : group.sub(i);
        // The set must hold exactly one thread. A seam call made from the link thread would add a
        // second one and fail here.
        EXPECT_EQ(cam.services.callThreads(), QSet<QThread*>{&cam.thread}) << i;
        EXPECT_EQ(cam.services.count(QStringLiteral("RunAlgorithm_New(1)")), 1) << i;
        // The main camera is expected to have neither this call nor the next. The result pushed is
        // true even for sub 2, whose detection was NG.
        EXPECT_EQ(cam.services.count(QStringLiteral("async_back2longtcp_runresult(pp-1,true)")), i == 0 ? 0 : 1);
        EXPECT_EQ(cam.services.count(QStringLiteral("setShownUnitIndex(1)")), i == 0 ? 0 : 1);
    }
    // Requests went out from the main camera's link thread, stamped and
    // suffixed; each sub answered on its own link thread with the same uuid.
    const QStringList sent = group.main().link.sentFrames();
    // One request for each sub and nothing else. ASSERT is used because the checks below rely on
    // these frames.
    ASSERT_EQ(sent.size(), 2);
    for (const QString& f : sent) {
        const SRPC_WS_FormData form = wsbytes_2_srpcform(f);
        EXPECT_EQ(form.topic, kCatch + QStringLiteral("(rpc)"));
        EXPECT_EQ(form.device_id, QStringLiteral("M1"));
        // The uuid ties the answers to the event that waits for them, so it must reach the subs
        // unchanged.
        EXPECT_EQ(form.uuid, QStringLiteral("ev-1"));
    }
    for (QThread* t : group.main().link.sendThreads())
        EXPECT_EQ(t, group.main().link.linkThread());
    for (int i = 1; i <= 2; ++i) {
        const QStringList replies = group.sub(i).link.sentFrames();
        // Exactly one answer from each sub; this also guards the calls to first() below.
        ASSERT_EQ(replies.size(), 1);
        const SRPC_WS_FormData r = wsbytes_2_srpcform(replies.first());
        EXPECT_EQ(r.topic, kCatch + QStringLiteral("(rpc_back)"));
        EXPECT_EQ(r.uuid, QStringLiteral("ev-1"));
        EXPECT_EQ(r.device_id, group.sub(i).id);
        EXPECT_EQ(group.sub(i).link.sendThreads().first(), group.sub(i).link.linkThread());
    }
}

TEST_F(WorkEventGroup, ScriptedSubAnswers)
{
    // A short limit keeps the rows that run into it quick, and still leaves room for the 100 ms
    // reply. The 2500 ms reply comes well after it.
    RpcDistributed_Core::setBaseTimeoutMs(1500);
    struct Case {
        const char* name;
        InProcessLink::Reply reply;
        int delayMs;
        int work_error;
        bool result;
    };
    // A reply with the wrong uuid or a foreign id, or one that cannot be parsed, counts as no
    // reply, so the event ends at the limit with error 1. A bad passport is different: the sub
    // does answer, with NG, so collecting succeeds (error 0) and only the result is false. A
    // duplicate changes nothing.
    const Case cases[] = {
        {"normal", InProcessLink::Reply::Normal, 0, 0, true},
        {"silent", InProcessLink::Reply::Silent, 0, 1, false},
        {"late, within the limit", InProcessLink::Reply::Late, 100, 0, true},
        {"late, after the limit", InProcessLink::Reply::Late, 2500, 1, false},
        {"duplicate", InProcessLink::Reply::Duplicate, 0, 0, true},
        {"wrong uuid", InProcessLink::Reply::WrongUuid, 0, 1, false},
        {"unparsable", InProcessLink::Reply::Unparsable, 0, 1, false},
        {"foreign id", InProcessLink::Reply::ForeignId, 0, 1, false},
        {"bad passport: prompt NG", InProcessLink::Reply::BadPassport, 0, 0, false},
    };
    for (const Case& c : cases) {
        testsupport::Watchdog dog(240, c.name);
        testsupport::LogCapture log;
        // A new group for each row, so no reply setting, recorded call or late frame passes from
        // one row to the next.
        CameraGroup group(2);
        group.sub(2).link.setReply(c.reply, c.delayMs);
        const QVariantMap answer = group.activate(kCatch, detectStep(0));
        EXPECT_EQ(answer.value(QStringLiteral("work_error")).toInt(), c.work_error) << c.name;
        EXPECT_EQ(workevent_map_2_back(answer).result, c.result ? 1 : 0) << c.name;
        // The detail is present only when every camera was collected. An event that ended at the
        // limit must not pass on a partial list.
        EXPECT_EQ(answer.contains(QStringLiteral("result_detail")), c.work_error == 0) << c.name;
        if (c.reply == InProcessLink::Reply::BadPassport) {
            // The sub must refuse the passport before it touches any service.
            EXPECT_EQ(group.sub(2).services.calls(), QStringList()) << c.name;
            // Said by the sub, on its own thread, beside its answer.
            EXPECT_TRUE(testsupport::waitFor([&] { return log.reachesLogFiles(QStringLiteral("unreadable passport")); }))
                << c.name;
        }
        // For the 2500 ms row, activate returns after about 1500 ms. Waiting for the frame keeps
        // the group alive until the reply has really been sent. The 1500 must stay equal to the
        // limit set above.
        if (c.delayMs > 1500)  // let the late reply reach a finished event
            testsupport::waitFor([&] { return group.sub(2).link.sentFrames().size() == 1; });
    }
}

TEST_F(WorkEventGroup, OperatorActionsActInTheNameOfTheAskingUserOnEveryCamera)
{
    testsupport::Watchdog dog(240, "operator's user");
    // With three templates kept, a listed NG camera calls AddTemplate; with a single one it would
    // skip that call and leave nothing to check the user on.
    CameraGroup group(2);
    for (int i = 0; i <= 2; ++i)
        (i == 0 ? group.main() : group.sub(i)).services.setTempCount(3);
    // Add a template on the main and sub 2 (both NG before), then resample
    // with the old templates removed on every camera: asked by "u7".
    const auto addTemplate = [](FlowUnit_Passport& p, FlowGroup_State&, FlowUnit_State& us) {
        p.condition.cond_type = CondType_AddTemplate;
        p.condition.cond_user_id = QStringLiteral("u7");
        // S1 is left out here but gets the same NG result below, so the missing entry in this list
        // is the only thing that keeps it from adding a template.
        p.condition.cond_action_deviceids = QStringList{QStringLiteral("M1"), QStringLiteral("S2")};
        us.fus_detect_index_abs = 1;
        for (const char* id : {"M1", "S1", "S2"})
            us.fus_last_detected_info.insert(QString::fromLatin1(id), QVariantMap{{QStringLiteral("result"), false}});
    };
    const auto resample = [](FlowUnit_Passport& p, FlowGroup_State& gs, FlowUnit_State&) {
        p.condition.cond_type = CondType_Resample;
        p.condition.cond_user_id = QStringLiteral("u7");
        p.condition.cond_resample_rm_oldtemp = true;
        // Both steps must show up in the recorded call, as SlotTempDeleteAll(0,1). Every camera is
        // listed as training, because one that is not listed deletes nothing.
        gs.fgs_units_indexabs = {0, 1};
        gs.fgs_remain_trains_cameras = QStringList{QStringLiteral("M1"), QStringLiteral("S1"), QStringLiteral("S2")};
    };
    EXPECT_EQ(group.activate(QStringLiteral("/dide/action/addtemplate"), testsupport::passportDatas(addTemplate))
                  .value(QStringLiteral("work_error")).toInt(), 0);
    EXPECT_EQ(group.activate(QStringLiteral("/dide/action/resample"), testsupport::passportDatas(resample),
                             QStringLiteral("ev-2"))
                  .value(QStringLiteral("work_error")).toInt(), 0);
    // A cycle the machine asked for is nobody's.
    EXPECT_EQ(group.activate(kCatch, detectStep(1), QStringLiteral("ev-3")).value(QStringLiteral("work_error")).toInt(),
              0);

    for (int i = 0; i <= 2; ++i) {
        testsupport::GroupCamera& cam = i == 0 ? group.main() : group.sub(i);
        SCOPED_TRACE(cam.id.toStdString());
        const QStringList calls = cam.services.calls();
        const QStringList users = cam.services.callUsers();
        // Calls and users are matched by position, so the loop below needs lists of equal length.
        ASSERT_EQ(calls.size(), users.size());
        // Each call is joined with the user who was acting at that moment. "-" stands for nobody,
        // so a missing user is visible in the text and in the failure output.
        QStringList withUser;
        for (int k = 0; k < calls.size(); ++k)
            withUser << calls[k] + QStringLiteral(" by ") + (users[k].isEmpty() ? QStringLiteral("-") : users[k]);
        // Index 1 is S1, the camera not named for the template.
        const bool listed = i != 1;
        EXPECT_EQ(withUser.contains(QStringLiteral("AddTemplate(1) by u7")), listed) << withUser.join('\n').toStdString();
        EXPECT_TRUE(withUser.contains(QStringLiteral("SlotTempDeleteAll(0,1) by u7"))) << withUser.join('\n').toStdString();
        EXPECT_TRUE(withUser.contains(QStringLiteral("RunAlgorithm_New(1) by -"))) << withUser.join('\n').toStdString();
        // The acting user does not outlive the event's own part.
        QString after = QStringLiteral("unread");
        // Read on the camera's main thread, where its seam calls ran. The start value "unread"
        // makes the check fail if the read never took place.
        cam.onMain([&] { after = OperationRecord_Interface::actingUser(); });
        EXPECT_EQ(after, QString());
    }
}

TEST_F(WorkEventGroup, BadPassportOnTheMainRunsNothing)
{
    CameraGroup group(2);
    testsupport::LogCapture log;
    // Valid JSON, but an array and not an object, so it cannot be read as a passport.
    const QVariantMap answer = group.activate(kCatch, {{QStringLiteral("passport"), QStringLiteral("[1,2]")}});
    EXPECT_EQ(answer, (QVariantMap{{QStringLiteral("work_error"), 3}}));
    EXPECT_EQ(group.main().services.calls(), QStringList());
    // The main camera gives up before sending, so the subs never hear of the event.
    EXPECT_EQ(group.main().link.sentFrames(), QStringList());
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("unreadable passport ( main ): /dide/action/manual_catch ev-1")));
    // Datas without any passport end in the same error as an unreadable one.
    EXPECT_EQ(group.activate(kCatch, {}), (QVariantMap{{QStringLiteral("work_error"), 3}}));
}

TEST_F(WorkEventGroup, QuickMeetFromAWorkerThreadReachesTheSubsOnly)
{
    CameraGroup group(2);
    // A thread that is neither a camera's main thread nor its link thread. The sends must still
    // come out on the link thread, which is checked below.
    std::thread http([&] {
        group.main().reactor->send_quickmeet(QStringLiteral("/dide/sync/baseinfo"),
                                             {{QStringLiteral("detect_ok"), 3}});
    });
    // Joined before any check, since the lambda uses the group by reference.
    http.join();
    for (int i = 1; i <= 2; ++i) {
        testsupport::GroupCamera& cam = group.sub(i);
        // A quick meet brings no answer to wait for, so the test polls until the call has arrived
        // on each sub.
        ASSERT_TRUE(testsupport::waitFor([&] { return cam.services.count(QStringLiteral("stat_SaveCur")) == 1; }));
        EXPECT_EQ(cam.services.calls(), QStringList{QStringLiteral("stat_SaveCur({\"detect_ok\":3})")});
        EXPECT_EQ(cam.services.callThreads(), QSet<QThread*>{&cam.thread});
    }
    // The sender does not run its own handler; it only passes the message on.
    EXPECT_EQ(group.main().services.calls(), QStringList());
    for (QThread* t : group.main().link.sendThreads())
        EXPECT_EQ(t, group.main().link.linkThread());
    // A sub spreads nothing.
    SRPC_WS_FormData f;
    f.valid = true;
    f.topic = QStringLiteral("/dide/sync/baseinfo");
    // On a sub the call returns -1 and puts nothing on the link.
    EXPECT_EQ(group.sub(1).link.SpreadMessage(f), -1);
    EXPECT_EQ(group.sub(1).link.sentFrames(), QStringList());
}

TEST_F(WorkEventGroup, EventsReleaseThemselves)
{
    testsupport::Watchdog dog(240, "release");
    CameraGroup group(2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(group.activate(kCatch, detectStep(0), QStringLiteral("ev-%1").arg(i)).value(QStringLiteral("work_error")).toInt(), 0);
    int guards = -1;
    group.main().onMain([&] { guards = group.main().reactor->guardCount(); });
    // The reactor may still hold the last event, but the number must not grow with the five events
    // run.
    EXPECT_LE(guards, 1);
    // Counts the events alive in the whole process. Deletion can come a little after the answer,
    // hence the wait.
    EXPECT_TRUE(testsupport::waitFor([] { return RpcDistributed_Core::liveCount() == 0; }));
}

TEST_F(WorkEventGroup, LoneManualCatchOnTheHubIsNgUntilTheHubCanDetect)
{
    WizardPara para;
    HubGroupWork hub(&para);
    testsupport::FakeGroupServices manager;
    // Joins the real hub with a recording manager, so detection goes through the hub's own code
    // and not through a scripted result.
    GroupWorkServicesJoin services(&hub, &manager);
    RpcDistributed_Reactor reactor(nullptr, nullptr, &services);
    registerGroupWorkTopics(&reactor);
    SRPC_WS_Interface view;
    // No main id and no subs are set, so the event has only this camera to collect, and the detail
    // holds M1 alone.
    view.own_id = QStringLiteral("M1");
    reactor.connection_establishment(view);
    SRPC_WS_FormData form;
    form.valid = true;
    form.topic = kCatch;
    form.uuid = QStringLiteral("ev-1");
    form.datas = detectStep(0);
    testsupport::LogCapture log;
    const QVariantMap answer = reactor.activate_workevent(form);
    // The event itself completes: a hub that cannot detect gives an NG unit, not an error.
    EXPECT_EQ(answer.value(QStringLiteral("work_error")).toInt(), 0);
    EXPECT_EQ(answer.value(QStringLiteral("result")), QVariant(false));
    EXPECT_EQ(answer.value(QStringLiteral("result_detail")).toMap().keys(), QStringList{QStringLiteral("M1")});
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("detection not available")));
    // No event loop runs after this point, so objects waiting for deferred deletion are deleted
    // here, while the reactor and services still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {
// Linux lists each thread of a process as a directory here, so the number of entries is the number
// of threads.
int threadCount() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }
}  // namespace

TEST_F(WorkEventGroup, RepliesAtTheLimitLeakNoEventOrThread)
{
    // Replies that come just as the limit ends the wait, again and again: the
    // hand-over to an event that is being finished must be safe (run it under
    // the sanitizer too), and every event and its thread must go.
    testsupport::Watchdog dog(280, "replies at the limit");
    RpcDistributed_Core::setBaseTimeoutMs(150);
    // Taken before the group exists, so the threads of its cameras and events must all be gone
    // again at the end.
    const int before = threadCount();
    {
        // The inner block destroys the group before events and threads are counted.
        CameraGroup group(2);
        for (int i = 0; i < 20; ++i) {
            // Delays run from 140 to 159 ms around the 150 ms limit, so early rounds tend to be
            // collected and late ones to time out.
            group.sub(2).link.setReply(InProcessLink::Reply::Late, 140 + i % 20);
            const QVariantMap answer = group.activate(kCatch, detectStep(0), QStringLiteral("ev-%1").arg(i));
            const int code = answer.value(QStringLiteral("work_error")).toInt();
            // Timing decides which of the two happens, so both are accepted, but no other code is.
            EXPECT_TRUE(code == 0 || code == 1) << code;
            if (code == 0) {
                // No camera is scripted NG, so an event that was collected must be OK.
                EXPECT_TRUE(answer.value(QStringLiteral("result")).toBool());
            }
        }
        testsupport::waitFor([&] { return group.sub(2).link.sentFrames().size() == 20; });
    }
    EXPECT_TRUE(testsupport::waitFor([] { return RpcDistributed_Core::liveCount() == 0; }));
    // Fewer threads than before is fine, since others may have ended meanwhile; more would mean
    // one was left behind.
    EXPECT_TRUE(testsupport::waitFor([&] { return threadCount() <= before; })) << threadCount() << " " << before;
}

TEST_F(WorkEventGroup, SilentSubTimesOutAtTheRealLimit)
{
    testsupport::Watchdog dog(280, "real limit");
    CameraGroup group(1);
    group.sub(1).link.setReply(InProcessLink::Reply::Silent);
    QElapsedTimer t;
    t.start();
    const QVariantMap answer = group.activate(kCatch, detectStep(0));
    // The fixture's 10000 ms limit applies. Half a second of slack allows for coarse timers, while
    // a wait cut short still fails.
    EXPECT_GE(t.elapsed(), 9500);  // about 10 s
    // Comparing the whole map also proves that no result or detail comes with the error.
    EXPECT_EQ(answer, (QVariantMap{{QStringLiteral("work_error"), 1}}));
    EXPECT_EQ(workevent_map_2_back(answer).result, 0);
}
