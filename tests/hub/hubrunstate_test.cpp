// The run-state report: its keys, the IO bits as the IO module reports them,
// the state rules of the main camera, the stop of detection, the counts, the
// log throttle of the missing IO module, and the camera status.
#include "hub/hubrig.h"

#include "foundation/publictools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/hublinkbench.h"
#include "io/ioworkinfo.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <QRegularExpression>

#include <thread>

using hubtest::HubRig;
using hubtest::waitFor;
using iotest::Role;

// One simulated link bench supplies the IO bits and the session, and the stub manager supplies the
// counts and the flow state. A single report is then compared value by value with what was fed in,
// so a field read from the wrong source shows up here.
TEST(HubRunStateTest, TheReportCarriesItsKeysTheModulesBitsAndTheCounts)
{
    iotest::LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    HubRig rig;
    // The rig's constructor points g_FrameIO at its own IO frame, so this has to come after the
    // rig is built. The rig is also destroyed before the bench, and its base class resets the
    // pointer to null while the bench's frame still exists.
    g_FrameIO = b.frame.get();
    b.analyse(iotest::kModuleIp, 10411, "<S;3;IOM-SIM;01000001;00000000>");
    // Bit 0 is the first element of the reported array: 0b100 has only bit 2 set and is expected
    // below as 0,0,1,0,0,0,0,0. The input field of the message above is instead listed in the
    // order it is written, 01000001 giving 0,1,0,0,0,0,0,1.
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) {
        w.output_bits = 0b100;
        w.link_flags = 3;
        w.no_input_warning = 1;
    });
    // The report has no key for the good parts. It gives the NG count and the total, here 3 and 3
    // + 97 = 100.
    rig.manager.stats = {{"detect_ng", 3}, {"detect_ok", 97}};
    rig.manager.flow.state.fgs_zrp_flag = 4;
    rig.manager.flow.state.fgs_zrp_describe = "running";
    rig.manager.flow.state.fgs_zrp_show_unitindex_abs = 1;
    // The period is given in milliseconds and reported in seconds, so 1500 becomes a dutycycle of
    // 1.5.
    rig.manager.flow.state.period_ms = 1500;
    gFPS.store(17);

    QJsonObject report;
    std::thread worker([&] { report = rig.hub->getRunState(); });  // as the HTTP API asks
    // The worker writes to the local report by reference, so it must be joined before the first
    // check reads it.
    worker.join();
    // QJsonObject returns its keys sorted, so this list is alphabetical and complete. A key added
    // to the report has to be entered here at its sorted place.
    EXPECT_EQ(report.keys(), (QStringList{"cur_detect", "detect_ng", "detect_number", "deviceid", "dutycycle", "fps",
                                          "hold_released_by", "input_timeout", "io_input", "io_latched",
                                          "io_output", "last_verdict", "release_actions", "session", "state",
                                          "state_describe", "sys_stop", "warn_msg"}));
    EXPECT_EQ(report.value("io_input").toArray(), (QJsonArray{0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(report.value("io_output").toArray(), (QJsonArray{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(report.value("deviceid").toString(), "CAMSELF");
    EXPECT_EQ(report.value("session").toString(),
              "<C;21;CAMSELF;" + QString::fromStdString(b.camera->work().group_text) + ">");
    EXPECT_TRUE(report.value("input_timeout").toBool());
    EXPECT_EQ(report.value("state").toInt(), 4);
    EXPECT_EQ(report.value("state_describe").toString(), "running");
    EXPECT_EQ(report.value("cur_detect").toInt(), 1);
    EXPECT_EQ(report.value("fps").toInt(), 17);
    EXPECT_DOUBLE_EQ(report.value("dutycycle").toDouble(), 1.5);
    EXPECT_EQ(report.value("detect_ng").toInt(), 3);
    EXPECT_EQ(report.value("detect_number").toInt(), 100);
    EXPECT_FALSE(report.value("sys_stop").toBool());
    EXPECT_EQ(rig.manager.statCameras, QList<int>{0});
}

// Most rows meet the condition of more than one rule, so the expected value shows which rule wins,
// not just that each one works.
TEST(HubRunStateTest, TheStateFollowsTheFirstRuleThatAppliesAndAStopOverridesIt)
{
    struct Case {
        Role role;
        int links;
        bool lost;
        bool started;
        int state;
        QString text;
    };
    // The first row has links 0 and lost data yet reports the missing IO, so the link rules come
    // before the data rule. With links 3 the same lost flag gives -2, and without it the flow's
    // own 4 shows through. The fifth row has links 0 but gives 7, because a stop beats the link
    // rules. A sub camera skips the link and data rules but still obeys the stop.
    const Case cases[] = {
        {Role::Main, 0, true, true, -1, "单元组异常-未发现IO"},
        {Role::Main, 1, true, true, -1, "单元组异常-丢失子相机"},
        {Role::Main, 3, true, true, -2, "检测异常-丢失数据"},
        {Role::Main, 3, false, true, 4, "running"},
        {Role::Main, 0, false, false, 7, " 停止检测"},
        {Role::Sub, 0, true, true, 4, "running"},
        {Role::Sub, 3, true, false, 7, " 停止检测"},
    };
    for (const Case& c : cases) {
        // The camera setup is declared before the rig, so it is in place when the hub is built and
        // outlives it. Both are made anew for each row, so no flag carries over.
        iotest::CameraSetup camera(c.role);
        HubRig rig;
        camera.setModuleState(c.links);
        camera.setRunning(c.started);
        rig.manager.product.detect_exception.store(c.lost ? 1 : 0);
        // These two values are the fallback: they reach the report only where no rule replaces
        // them.
        rig.manager.flow.state.fgs_zrp_flag = 4;
        rig.manager.flow.state.fgs_zrp_describe = "running";
        const QJsonObject report = rig.hub->getRunState();
        EXPECT_EQ(report.value("state").toInt(), c.state) << c.text.toStdString();
        // The comparison is exact, including the space that leads the stop text.
        EXPECT_EQ(report.value("state_describe").toString(), c.text);
    }
}

TEST(HubRunStateTest, AHeldMachineNamesTheActionThatReleasesIt)
{
    struct Case {
        Role role;
        bool lost;
        int runstate;
        QStringList routes;
    };
    const QStringList ngStop{"/dide/action/noactionmold", "/dide/action/redetect", "/dide/action/addtemplate"};
    // Lost data on the main camera asks for the forced restore whatever the run state, even 0, and
    // replaces the NG releases when the run state is 2. Those three are offered only for run state
    // 2 without lost data. A sub camera with the lost flag offers nothing.
    const Case cases[] = {
        {Role::Main, true, 2, {"/dide/action/forcerestore"}},
        {Role::Main, true, 0, {"/dide/action/forcerestore"}},
        {Role::Main, false, 2, ngStop},
        {Role::Main, false, 0, {}},
        {Role::Sub, true, 0, {}},
    };
    for (const Case& c : cases) {
        iotest::CameraSetup camera(c.role);
        HubRig rig;
        camera.setModuleState(3);
        rig.manager.product.detect_exception.store(c.lost ? 1 : 0);
        rig.manager.flow.state.fgs_runstate = c.runstate;
        QStringList routes;
        for (const QJsonValue& v : rig.hub->getRunState().value("release_actions").toArray())
            routes << v.toString();
        EXPECT_EQ(routes, c.routes) << c.lost << " " << c.runstate;
    }
}

// A stop lists "addtemplate" only where the flow says it has a picture to
// take: never a stop no NG set; its text in "warn_msg" names the same.
TEST(HubRunStateTest, AStopWithoutAPictureDoesNotOfferAddTemplate)
{
    const QString reason = QStringLiteral("the program started with the mould open");
    const struct {
        const char* name;
        QString reason;
        bool picture;
        QStringList routes;
    } cases[] = {
        {"an NG stop with its picture", QString(), true,
         {"/dide/action/noactionmold", "/dide/action/redetect", "/dide/action/addtemplate"}},
        {"an NG stop whose picture is not kept", QString(), false,
         {"/dide/action/noactionmold", "/dide/action/redetect"}},
        {"a stop no NG set", reason, false, {"/dide/action/noactionmold", "/dide/action/redetect"}},
    };
    for (const auto& c : cases) {
        iotest::CameraSetup camera(Role::Main);
        HubRig rig;
        camera.setModuleState(3);
        rig.manager.flow.state.fgs_runstate = 2;
        // The three lists describe the same stop entry by entry: unit 1, its reason and whether
        // its picture is there. Keep them the same length when adding a held unit.
        rig.manager.flow.state.fgs_hold_units = QList<int>{1};
        rig.manager.flow.state.fgs_hold_reasons = QStringList{c.reason};
        rig.manager.flow.state.fgs_hold_pictures = QList<bool>{c.picture};
        const QJsonObject report = rig.hub->getRunState();
        QStringList routes;
        for (const QJsonValue& v : report.value("release_actions").toArray())
            routes << v.toString();
        EXPECT_EQ(routes, c.routes) << c.name;
        // Only a stop with a reason has a text to look for; the NG rows are judged by their routes
        // alone.
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(report.value("warn_msg").toString().contains(reason)) << c.name;
            EXPECT_FALSE(report.value("warn_msg").toString().contains("addtemplate")) << c.name;
        }
    }
}

TEST(HubRunStateTest, TheDataLostFlagSetByTheReactionStaysInTheReport)
{
    iotest::CameraSetup camera(Role::Main);
    HubRig rig;
    // The flag is set through the hub's own reaction instead of the stub's field, so this covers
    // the path from the event to the report.
    rig.hub->handlingOfExceptionalEvent();
    // Reading several times shows that building a report does not use up the flag.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.hub->getRunState().value("state").toInt(), -2);
}

TEST(HubRunStateTest, TheMissingIOModuleIsLoggedOnceAHundredReports)
{
    iotest::CameraSetup camera(Role::Main);
    HubRig rig;
    camera.setModuleState(0);
    testsupport::LogCapture log;
    // 300 reports in a row span three full periods of 100 wherever the counter stands at the
    // start, so exactly three lines are expected.
    for (int i = 0; i < 300; ++i)
        rig.hub->getRunState();
    const QRegularExpression line("^单元组异常-未发现IO (\\d+)$");
    QList<int> counts;
    for (const QString& m : log.messages())
        if (line.match(m).hasMatch())
            counts << line.match(m).captured(1).toInt();
    ASSERT_EQ(counts.size(), 3);
    // The number in the line is the running count of such reports. From zero the lines carry 1,
    // 101 and 201; if two reports had been counted before, they would carry 101, 201 and 301.
    // Checking the remainder keeps the test independent of what ran earlier.
    for (int n : counts)
        EXPECT_EQ(n % 100, 1) << n;
    EXPECT_TRUE(log.reachesLogFiles("单元组异常-未发现IO"));
}

// While the operator has stopped detection nothing holds the machine (its
// outputs rest and triggers pass uninspected); starting again brings the
// stop back with its release.
TEST(HubRunStateTest, AStopHoldsOnlyWhileDetectionRuns)
{
    iotest::CameraSetup camera(Role::Main);
    HubRig rig;
    camera.setModuleState(3);
    // Two causes of a hold are set at once, lost data and run state 2, and neither may show while
    // detection is stopped.
    rig.manager.product.detect_exception.store(1);
    rig.manager.flow.state.fgs_runstate = 2;
    camera.setRunning(false);
    QJsonObject report = rig.hub->getRunState();
    EXPECT_FALSE(report.value("sys_stop").toBool());
    EXPECT_EQ(report.value("release_actions").toArray(), QJsonArray());
    EXPECT_EQ(report.value("state").toInt(), 7);
    // Only the running flag changes, so the hold must come back from the state that was kept. The
    // forced restore is listed alone because lost data takes precedence over the NG stop.
    camera.setRunning(true);
    report = rig.hub->getRunState();
    EXPECT_TRUE(report.value("sys_stop").toBool());
    EXPECT_EQ(report.value("release_actions").toArray(), QJsonArray{"/dide/action/forcerestore"});
    EXPECT_EQ(report.value("state").toInt(), -2);
}

TEST(HubRunStateTest, TheCameraStatusAndTheDetectionInformation)
{
    struct Case { int runstate; int code; QString text; bool hasText; };
    // Run state 1 is reported as code 2 with a text, while 2 keeps its code and has none. The
    // value 5 is passed on unchanged. The last field is needed because reading a missing key also
    // yields an empty string.
    const Case cases[] = {{0, 0, "正常运行", true}, {1, 2, "重新采样", true}, {2, 2, "", false}, {5, 5, "", false}};
    HubRig rig;
    for (const Case& c : cases) {
        rig.manager.flow.state.fgs_runstate = c.runstate;
        // The entry made beforehand must survive: the hub adds its keys to the caller's object and
        // does not replace it.
        QJsonObject obj{{"keep", 1}};
        rig.hub->getCameraState(obj);
        EXPECT_EQ(obj.value("status_code").toInt(), c.code) << c.runstate;
        EXPECT_EQ(obj.contains("status_describe"), c.hasText) << c.runstate;
        EXPECT_EQ(obj.value("status_describe").toString(), c.text) << c.runstate;
        EXPECT_TRUE(obj.contains("keep"));
    }
    rig.manager.flow.state.fgs_runstate = 2;
    EXPECT_TRUE(rig.hub->getRunState().value("sys_stop").toBool());
    rig.manager.flow.state.fgs_zrp_flag = 3;
    EXPECT_EQ(rig.hub->detectInfo(2), (QJsonObject{{"cur_detect", 2}, {"datatype", 0}, {"stop", true}}));
    // With the stub's flow switched off, detectInfo has no hold to report and must answer false,
    // although the state set above still describes one.
    rig.manager.withFlow = false;
    EXPECT_EQ(rig.hub->detectInfo(1).value("stop").toBool(), false);
}

// A warning raised later never hides one still in force: "warn_msg" carries
// each, once. A trigger (and the operator's clear-warning, which ends the
// same ones) ends the warnings of past events; a standing one stays until
// its cause is mended and says so itself.
TEST(HubRunStateTest, EveryWarningInForceIsShownAndATriggerEndsOnlyThoseOfPastEvents)
{
    struct Case {
        const char* name;
        ZRC_WarnTip first;
        ZRC_WarnTip later;
        bool firstStands;  // still shown after the trigger
        bool laterStands;
    };
    // The first and third rows raise the same pair in opposite order, so what survives a trigger
    // depends on the kind of warning and not on which came last.
    const Case cases[] = {
        {"storage full, then records lost", ZRC_WarnTip_StorageFull, ZRC_WarnTip_RecordsLost, true, false},
        {"parameters not loaded, then records lost", ZRC_WarnTip_ParametersNotLoaded, ZRC_WarnTip_RecordsLost, true,
         false},
        {"records lost, then storage full", ZRC_WarnTip_RecordsLost, ZRC_WarnTip_StorageFull, false, true},
        {"network, then a change not stored", ZRC_WarnTip_NetFluctuation_IOAllBroken, ZRC_WarnTip_ChangeNotStored,
         false, false},
    };
    iotest::CameraSetup camera(Role::Main);
    HubRig rig;
    camera.setModuleState(3);
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    const auto warning = [&] { return rig.hub->getRunState().value("warn_msg").toString(); };
    const auto text = [](ZRC_WarnTip tip) { return ZRC_WorkInformation_Manager::parseWarnTip(tip); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager is a shared instance, so warnings left by the row before would spoil the
        // counts. Both fields are reset: one holds the last warning raised, the other all those in
        // force.
        work->update_working_info([](ZRC_WorkInfos& w) {
            w.warn_tip = ZRC_WarnTip_None;
            w.warn_tips = 0;
        });
        ASSERT_TRUE(warning().isEmpty()) << warning().toStdString();
        work->raiseWarning(c.first, QStringLiteral("first: %1").arg(c.name));
        work->raiseWarning(c.later, QStringLiteral("later: %1").arg(c.name));
        QString shown = warning();
        EXPECT_EQ(shown.count(text(c.first)), 1) << shown.toStdString();
        EXPECT_EQ(shown.count(text(c.later)), 1) << shown.toStdString();
        EXPECT_EQ(work->get_working_info().warn_tip, int(c.later)) << "the last raised";

        ioworkinfo::clearWarningTip();  // a trigger
        shown = warning();
        EXPECT_EQ(shown.contains(text(c.first)), c.firstStands) << shown.toStdString();
        EXPECT_EQ(shown.contains(text(c.later)), c.laterStands) << shown.toStdString();

        // The standing ones end with their cause.
        work->clearWarning(c.first);
        // Both are cleared in every row, including one the trigger has already ended, and
        // afterwards the text and the last-raised value must both be empty.
        work->clearWarning(c.later);
        EXPECT_TRUE(warning().isEmpty()) << warning().toStdString();
        EXPECT_EQ(work->get_working_info().warn_tip, int(ZRC_WarnTip_None));
    }
}

// A capture that writes no frame for longer than a detection waits for one
// is said in "warn_msg" and beside the camera status (its code kept), with
// the moment of the last frame, without a detection asking; the next frame
// ends it.
TEST(HubRunStateTest, ACaptureWithoutNewFramesIsSaidUntilTheNextOne)
{
    HubRig rig;
    rig.manager.flow.state.fgs_runstate = 0;
    const auto warning = [&] { return rig.hub->getRunState().value("warn_msg").toString(); };
    const auto status = [&] {
        QJsonObject obj;
        rig.hub->getCameraState(obj);
        return obj;
    };
    // This is the part of the sentence after the time, so it can be searched for without knowing
    // the moment.
    const QString noPicture = QStringLiteral("起没有新画面");
    EXPECT_FALSE(warning().contains(noPicture)) << warning().toStdString();
    EXPECT_EQ(status().value("status_describe").toString(), "正常运行");

    const QDateTime stopped = gettimeofday_date();
    rig.setCaptureStopped(true);
    ASSERT_TRUE(waitFor([&] { return warning().contains(noPicture); })) << warning().toStdString();
    const QRegularExpression since("相机自(\\S+ \\S+)起没有新画面");
    const QDateTime at = QDateTime::fromString(since.match(warning()).captured(1), "yyyy-MM-dd hh:mm:ss");
    ASSERT_TRUE(at.isValid()) << warning().toStdString();
    // The text has whole seconds and names the last frame, not the pause, so the two may differ a
    // little. A last frame at 10:00:04.9 reads as 10:00:04; with the pause noted at 10:00:05.1 the
    // difference is 1.
    EXPECT_LE(qAbs(at.secsTo(stopped)), 2) << warning().toStdString();
    const QJsonObject said = status();
    // The default of -1 tells a missing code from the expected 0.
    EXPECT_EQ(said.value("status_code").toInt(-1), 0);
    EXPECT_TRUE(said.value("status_describe").toString().startsWith("正常运行 相机自"))
        << said.value("status_describe").toString().toStdString();

    // Resuming alone does not end the notice; the next frame does, so the test waits again before
    // checking that the plain status text is back.
    rig.setCaptureStopped(false);
    ASSERT_TRUE(waitFor([&] { return !warning().contains(noPicture); })) << warning().toStdString();
    EXPECT_EQ(status().value("status_describe").toString(), "正常运行");
}
