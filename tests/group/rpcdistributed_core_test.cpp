/*
 * Drives a work event through its ways to end: all units collected, the time limit reached, or a
 * quit. An event gathers its own camera's unit and, on a main camera, one from each sub, while a
 * thread of its own handles the end. The tests set the group view first, because replies are
 * accepted only from its subs, then hand in replies from other threads and either start the event
 * or wait for it. Afterwards they read the loop's result, which is 1 while running, 0 when
 * collected, -1 at the limit and -2 on quit, along with the collected units. The last tests check
 * the report printed from a record.
 */
#include "flow/flowrecords.h"
#include "group/rpcdistributed_core.h"
#include "support/logcapture.h"
#include "support/watchdog.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

const QString kTopic = QStringLiteral("/dide/action/manual_catch");

// An event whose own work is a unit prepared in advance, so the outcome depends only on the group,
// the replies and the limit.
class ProbeEvent : public RpcDistributed_Core {
public:
    explicit ProbeEvent(int timeout_ms = -1, bool ok = true)
        : RpcDistributed_Core(request(), nullptr, timeout_ms)
    {
        unit.is_valid = true;
        unit.result = ok;
        unit.detect = 1;
    }
    // Static because the constructor passes its result to the base class, before the members of
    // this class exist.
    static SRPC_WS_FormData request()
    {
        SRPC_WS_FormData f;
        f.valid = true;
        f.topic = kTopic;
        f.uuid = QStringLiteral("ev-1");
        return f;
    }
    SCollect_Unit onMainWorking() override
    {
        // Stays null until the work has run, so comparing it with the caller's thread proves both
        // that the work ran and that it ran on the thread that called start_workevent.
        workThread = QThread::currentThread();
        return unit;
    }
    SCollect_Unit unit;
    QThread* workThread = nullptr;
};

// Numbers the subs from S1, so S1 has index 0 and S2 index 1. is_main is given apart from the own
// id, which allows M1 in a view where it is not yet main.
SRPC_WS_Interface view(const QString& own, int subs, bool is_main)
{
    SRPC_WS_Interface v;
    v.own_id = own;
    v.main_id = QStringLiteral("M1");
    for (int i = 1; i <= subs; ++i)
        v.subs << DeviceNetInfo(QStringLiteral("S%1").arg(i), QStringLiteral("10.0.0.%1").arg(i), 0);
    v.is_main = is_main;
    return v;
}

SRPC_WS_FormData reply(const QString& from, bool ok, const QString& uuid = QStringLiteral("ev-1"))
{
    SCollect_Unit u;
    u.is_valid = true;
    u.result = ok;
    // A stamp from the sub that the receiving event has to overwrite; ReplyMatching checks that it
    // does.
    u.collect_time = 42;
    SRPC_WS_FormData f;
    f.valid = true;
    f.topic = kTopic + QStringLiteral("(rpc_back)");
    f.uuid = uuid;
    f.device_id = from;
    f.datas = u.toMap();
    return f;
}

// Hands replies in from a thread of their own, as the link thread does.
int replyFromThread(RpcDistributed_Core* ev, const SRPC_WS_FormData& f)
{
    // Joining before the return orders the write to r before its read. When the reply completes
    // the group, the call comes back only after the event's thread has handled the end.
    int r = 0;
    std::thread t([&] { r = ev->onAction_recvc2C(f); });
    t.join();
    return r;
}

}  // namespace

TEST(WorkEventEngine, OutcomeByGroupAndReplies)
{
    RpcDistributed_Core::setBaseTimeoutMs(10000);
    struct Case {
        const char* name;
        SRPC_WS_Interface view;
        QStringList okReplies;
        QStringList ngReplies;
        int timeout;
        WorkEvent_Error code;
        int units;
        bool result;
    };
    // Units count the own one plus the replies that came: M1, S1 and S2 make 3, and a sub collects
    // just its own. The result covers collected units only, so with S2 silent and S1 OK it is
    // still true, and only the Timeout code tells that a camera is missing.
    const Case cases[] = {
        {"no group yet", view(QStringLiteral("M1"), 0, false), {}, {}, -1, WorkEvent_Collected, 1, true},
        {"main without subs", view(QStringLiteral("M1"), 0, true), {}, {}, -1, WorkEvent_Collected, 1, true},
        {"sub", view(QStringLiteral("S2"), 2, false), {}, {}, -1, WorkEvent_Collected, 1, true},
        {"both subs answer", view(QStringLiteral("M1"), 2, true), {QStringLiteral("S1"), QStringLiteral("S2")}, {}, -1,
         WorkEvent_Collected, 3, true},
        {"one sub NG", view(QStringLiteral("M1"), 2, true), {QStringLiteral("S1")}, {QStringLiteral("S2")}, -1,
         WorkEvent_Collected, 3, false},
        {"one of two silent", view(QStringLiteral("M1"), 2, true), {QStringLiteral("S1")}, {}, 300, WorkEvent_Timeout, 2,
         true},
        {"one of two silent, other NG", view(QStringLiteral("M1"), 2, true), {}, {QStringLiteral("S1")}, 300,
         WorkEvent_Timeout, 2, false},
    };
    for (const Case& c : cases) {
        testsupport::Watchdog dog(120, c.name);
        auto ev = std::make_unique<ProbeEvent>(c.timeout);
        // Has to come before the replies, since a sender is looked up among the subs of this view.
        ev->set_interface(c.view);
        for (const QString& s : c.okReplies)
            EXPECT_EQ(replyFromThread(ev.get(), reply(s, true)), 1) << c.name;
        for (const QString& s : c.ngReplies)
            EXPECT_EQ(replyFromThread(ev.get(), reply(s, false)), 1) << c.name;
        // The replies are already in, so the own unit is the last to arrive where all subs
        // answered; with a silent sub the call waits out the 300 ms.
        EXPECT_EQ(ev->start_workevent(), c.code) << c.name;
        EXPECT_EQ(ev->record().get_collectlist().size(), c.units) << c.name;
        EXPECT_EQ(ev->getResult(), c.result) << c.name;
        EXPECT_EQ(ev->record().get_collectlist().contains(c.view.own_id), true) << c.name;
        EXPECT_EQ(ev->workThread, QThread::currentThread()) << c.name;
        EXPECT_EQ(ev->endHandlerThread(), ev.get()) << c.name;  // the loop's own thread ended it
    }
}

TEST(WorkEventEngine, ReplyMatching)
{
    auto ev = std::make_unique<ProbeEvent>();
    // Neither M1's own unit nor one from S2 is handed in, so the event stays open and can still
    // take a second reply from S1.
    ev->set_interface(view(QStringLiteral("M1"), 2, true));
    SRPC_WS_FormData invalid = reply(QStringLiteral("S1"), true);
    invalid.valid = false;
    SRPC_WS_FormData otherTopic = reply(QStringLiteral("S1"), true);
    otherTopic.topic = QStringLiteral("/dide/action/redetect(rpc_back)");
    struct Case {
        const char* name;
        SRPC_WS_FormData form;
        int answer;
    };
    // The answers mean: 1, taken; -2, a uuid or topic that belongs to another event; -1, an
    // invalid form or a sender that is not a sub. The own id is refused as well, because the own
    // unit does not come in as a reply.
    const Case cases[] = {
        {"invalid", invalid, -1},
        {"other uuid", reply(QStringLiteral("S1"), true, QStringLiteral("ev-2")), -2},
        {"other topic", otherTopic, -2},
        {"not a sub", reply(QStringLiteral("X9"), true), -1},
        {"the own id", reply(QStringLiteral("M1"), true), -1},
        {"sub", reply(QStringLiteral("S1"), true), 1},
    };
    testsupport::LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(replyFromThread(ev.get(), c.form), c.answer) << c.name;
    // Refused replies must leave no entry behind, not even an empty one.
    EXPECT_EQ(ev->record().get_collectlist().keys(), QStringList{QStringLiteral("S1")});
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("reply refused, not from a sub of the group: X9")));
    // A second reply replaces the first, stamped by the collecting camera.
    EXPECT_EQ(replyFromThread(ev.get(), reply(QStringLiteral("S1"), false)), 1);
    const SCollect_Unit s1 = ev->record().get_collectlist().value(QStringLiteral("S1"));
    // False shows that the second reply replaced the first, and the time check below shows that
    // the 42 it carried was not kept.
    EXPECT_FALSE(s1.result);
    EXPECT_GE(s1.collect_time, ev->record().create_time);
    ev->Close();
}

TEST(WorkEventEngine, PropertiesAndLoopBack)
{
    auto ev = std::make_unique<ProbeEvent>();
    ev->set_interface(view(QStringLiteral("M1"), 1, true));
    EXPECT_EQ(ev->property("event_type").toString(), QStringLiteral("unknow"));
    EXPECT_EQ(ev->property("loop_back").toInt(), 1);
    EXPECT_EQ(ev->loopBack(), 1);
    EXPECT_EQ(ev->record().loop_running.load(), 1);
    auto second = std::make_unique<ProbeEvent>();
    // The index goes up by one with each event made, so no other event may be constructed between
    // these two.
    EXPECT_EQ(second->property("event_index").toUInt(), ev->property("event_index").toUInt() + 1);
    second->Close();
    // Close may land before or after the wait begins. Both give Quit, because the own unit alone
    // cannot complete a group in which S1 is missing.
    std::thread quitter([&] { ev->Close(); });
    EXPECT_EQ(ev->start_workevent(), WorkEvent_Quit);
    quitter.join();
    EXPECT_EQ(ev->property("loop_back").toInt(), -2);
    EXPECT_EQ(ev->record().loop_running.load(), 0);
}

// An end signalled from another thread blocks its sender until the event's thread has handled it.
// Sent from that same thread, such a wait would wait for itself, so the end has to be handled
// directly there.
TEST(WorkEventEngine, EndAskedOnTheEventsOwnThreadDoesNotHang)
{
    testsupport::Watchdog dog(120, "own-thread end");
    for (const bool quit : {false, true}) {
        auto ev = std::make_unique<ProbeEvent>();
        ev->set_interface(view(QStringLiteral("M1"), 1, true));
        RpcDistributed_Core* raw = ev.get();
        ASSERT_TRUE(ev->invokeOnEventThread([raw, quit] {
            if (quit)
                emit raw->sigQuitLoop();
            else
                emit raw->sigCheckPerfect();
        }));
        ev->wait();
        EXPECT_EQ(ev->loopBack(), quit ? -2 : 0);
        EXPECT_EQ(ev->endHandlerThread(), raw);
    }
}

TEST(WorkEventEngine, EndsAskedBeforeTheThreadRunsAreHandledOnIt)
{
    // The constructor does not wait for the event's thread: an end asked for
    // at once (a lone camera's own unit, a quit) waits until that thread has
    // handled it, and nothing is dropped or run elsewhere.
    testsupport::Watchdog dog(240, "ends before the loop runs");
    // The two remainders mix limit and way to end: 0 is a quit without the zero limit, 1 a unit
    // with it, 2 a unit without it, 3 a quit with it. The pattern repeats every six rounds.
    for (int i = 0; i < 100; ++i) {
        auto ev = std::make_unique<ProbeEvent>(i % 2 ? 0 : -1);
        const bool quit = i % 3 == 0;
        // A main without subs, so its own unit is enough to end the event.
        ev->set_interface(view(QStringLiteral("M1"), 0, true));
        if (quit)
            ev->Close();
        else
            ev->update_collectlist(QStringLiteral("M1"), SCollect_Unit());
        // Read without any wait: Close and update_collectlist return only once the end has been
        // handled.
        ASSERT_NE(ev->endHandlerThread(), nullptr) << i;
        EXPECT_EQ(ev->endHandlerThread(), ev.get()) << i;
        const int back = ev->loopBack();
        if (i % 2) {
            EXPECT_TRUE(back == -1 || back == (quit ? -2 : 0)) << i << " " << back;  // a limit of 0 may win
        } else {
            EXPECT_EQ(back, quit ? -2 : 0) << i;
        }
        EXPECT_EQ(ev->record().loop_running.load(), 0) << i;
    }
}

TEST(WorkEventEngine, EmitterWaitsUntilTheLoopHandledTheEnd)
{
    testsupport::Watchdog dog(120, "blocking end");
    auto ev = std::make_unique<ProbeEvent>();
    ev->set_interface(view(QStringLiteral("M1"), 1, true));
    // S1 is still missing, so this unit ends nothing and no thread has handled an end yet.
    ev->update_collectlist(QStringLiteral("M1"), SCollect_Unit());
    EXPECT_EQ(ev->endHandlerThread(), nullptr);
    QThread* seen = nullptr;
    std::thread link([&] {
        ev->onAction_recvc2C(reply(QStringLiteral("S1"), true));
        // Read on the link thread before the join; read later, it could not show that the emission
        // itself had waited.
        seen = ev->endHandlerThread();  // already handled when the emission returns
    });
    link.join();
    EXPECT_EQ(seen, ev.get());
    // Started after its end, the event still reports the outcome already reached.
    EXPECT_EQ(ev->start_workevent(), WorkEvent_Collected);
}

TEST(WorkEventEngine, UnitCompletingAsTheLimitFires)
{
    testsupport::Watchdog dog(240, "unit at the limit");
    for (int i = 0; i < 60; ++i) {
        // Limits of 0 to 3 ms put the timer close to the moment the last unit arrives. Either may
        // win, but the end must be handled on the event's own thread.
        auto ev = std::make_unique<ProbeEvent>(i % 4);
        ev->set_interface(view(QStringLiteral("M1"), 1, true));
        std::thread link([&] { ev->onAction_recvc2C(reply(QStringLiteral("S1"), true)); });
        const WorkEvent_Error code = ev->start_workevent();
        // The link thread uses ev by reference, so it has to finish before the event is destroyed
        // at the end of the round.
        link.join();
        EXPECT_TRUE(code == WorkEvent_Collected || code == WorkEvent_Timeout) << code;
        EXPECT_EQ(ev->endHandlerThread(), ev.get());
    }
}

TEST(WorkEventEngine, TwoUnitsCompletingAtOnce)
{
    testsupport::Watchdog dog(240, "two units at once");
    for (int i = 0; i < 60; ++i) {
        auto ev = std::make_unique<ProbeEvent>();
        ev->set_interface(view(QStringLiteral("M1"), 2, true));
        // With the own unit in place, the two replies are the last ones missing, and either thread
        // may be the one that completes the group.
        ev->update_collectlist(QStringLiteral("M1"), SCollect_Unit());
        // Holds both threads back until the release, so that the first does not finish before the
        // second has even started.
        QSemaphore go;
        std::thread a([&] { go.acquire(); ev->onAction_recvc2C(reply(QStringLiteral("S1"), true)); });
        std::thread b([&] { go.acquire(); ev->onAction_recvc2C(reply(QStringLiteral("S2"), true)); });
        go.release(2);
        a.join();
        b.join();
        ev->wait();
        EXPECT_EQ(ev->loopBack(), 0);
        // Three units show that neither reply was lost when both were stored at nearly the same
        // time.
        EXPECT_EQ(ev->record().get_collectlist().size(), 3);
    }
}

TEST(WorkEventEngine, ReportTable)
{
    // Filled by hand, so each printed number can be worked out. The total runs from creation, 1250
    // - 1000 = 250, while a camera's sync time runs from the start: 1110 - 1010 = 100 for M1 and
    // 1020 - 1010 = 10 for S2. Calculation times are divided by 1000, so 45 prints as 0.045 and -1
    // as -0.001.
    WorkEvent_Record rec;
    rec.create_time = 1000;
    rec.start_time = 1010;
    rec.finish_time = 1250;
    SCollect_Unit a;
    a.result = true;
    a.calculate_time = 45;
    a.collect_time = 1110;
    SCollect_Unit b;
    b.calculate_time = -1;
    b.collect_time = 1020;
    rec.collectlist.insert(QStringLiteral("M1"), a);
    rec.collectlist.insert(QStringLiteral("S2"), b);
    // X9 is not in the view, so its row is printed with an empty name instead of being dropped.
    rec.collectlist.insert(QStringLiteral("X9"), a);
    testsupport::LogCapture log;
    rec.print_report(view(QStringLiteral("M1"), 2, true), -1);
    const QString stars(50, QLatin1Char('*'));
    const QStringList expected{
        stars,
        QStringLiteral("* work_state: -1 , sync_alltime(ms): 250"),
        QStringLiteral("* name            result          sync(ms)        calc(ms)       "),
        QStringLiteral("* main            ok              100             0.045          "),
        QStringLiteral("* sub_1           ng              10              -0.001         "),
        QStringLiteral("*                 ok              100             0.045          "),
        stars,
    };
    // Comparing the whole list also shows that S1, a sub without a unit, gets no row.
    EXPECT_EQ(log.messages(), expected);
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("* work_state: -1 , sync_alltime(ms): 250")));
    // Which camera answered NG reaches them too.
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("* sub_1           ng              10")));
}

// An event that lets a mould pass without a check says so in its rows: an
// OK it did not detect is "not inspected"; one it detected (a camera with no
// result to keep) is "ok" where it inspected, "not inspected" where the
// camera had no region that inspects; a sampling cycle's OK is "sampled".
TEST(WorkEventEngine, ReportOfAPassWithoutACheck)
{
    WorkEvent_Record rec;
    rec.create_time = 1000;
    rec.start_time = 1010;
    rec.finish_time = 1250;
    // Turns on the distinction between an OK and a check. ReportTable leaves this flag alone, and
    // there an OK unit prints as ok although nothing set its inspected field.
    rec.passes_unchecked = true;
    SCollect_Unit released;  // a listed camera: regions reset, no detection
    released.is_valid = true;
    released.result = true;
    released.calculate_time = 0;
    released.collect_time = 1110;
    // A calculation count of 1 is not enough to be reported as ok while is_valid is false.
    SCollect_Unit kept = released;  // its previous OK kept, nothing run now
    kept.is_valid = false;
    kept.calculate_times = 1;
    SCollect_Unit detected = released;  // detected again
    detected.calculate_times = 1;
    detected.calculate_time = 45;
    detected.inspected = true;
    // An NG stays ng under this flag too, and its untouched calculation time prints as -0.001.
    SCollect_Unit ng;
    ng.collect_time = 1020;
    // Differs from the detected unit in inspected alone: the 0.045 is still printed, but the row
    // no longer says ok.
    SCollect_Unit noRegion = detected;  // detected, but no region inspects the step
    noRegion.inspected = false;
    SCollect_Unit sampled = released;  // a sample taken
    sampled.detect_model = FlowRunState_Sampling;
    rec.collectlist.insert(QStringLiteral("M1"), released);
    rec.collectlist.insert(QStringLiteral("S1"), kept);
    rec.collectlist.insert(QStringLiteral("S2"), detected);
    rec.collectlist.insert(QStringLiteral("S3"), ng);
    rec.collectlist.insert(QStringLiteral("S4"), noRegion);
    rec.collectlist.insert(QStringLiteral("S5"), sampled);
    testsupport::LogCapture log;
    rec.print_report(view(QStringLiteral("M1"), 5, true), 0);
    // Keeps the camera rows and drops the stars, the title and the column heads. Rows come in the
    // order of the ids, and S1 to S5 print as sub_0 to sub_4, by their index in the view.
    const QStringList rows = log.messages().filter(QRegularExpression(QStringLiteral("^\\* (main|sub_)")));
    EXPECT_EQ(rows, (QStringList{
                        QStringLiteral("* main            not inspected   100             0              "),
                        QStringLiteral("* sub_0           not inspected   100             0              "),
                        QStringLiteral("* sub_1           ok              100             0.045          "),
                        QStringLiteral("* sub_2           ng              10              -0.001         "),
                        QStringLiteral("* sub_3           not inspected   100             0.045          "),
                        QStringLiteral("* sub_4           sampled         100             0              "),
                    }));
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("* main            not inspected   100")));
}

TEST(WorkEventEngine, DestroyedWhileWaitingReportsQuit)
{
    // Declared outside the inner block so that it still captures what the event logs while being
    // destroyed there.
    testsupport::LogCapture log;
    {
        auto ev = std::make_unique<ProbeEvent>();
        ev->set_interface(view(QStringLiteral("M1"), 1, true));
    }
    EXPECT_EQ(log.count(QStringLiteral("* work_state: -2 ,")), 1);
    // Counts events of the whole process, so one left alive by an earlier test would fail here as
    // well.
    EXPECT_EQ(RpcDistributed_Core::liveCount(), 0);
}
