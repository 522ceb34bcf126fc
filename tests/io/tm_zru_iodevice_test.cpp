// The UDP link to the IO module: every message code with its permission
// rules, its status word and its reply (text, address and port), what each
// message changes, and whole datagrams through the real sockets.
#include "io/tm_zru_iodevice.h"

#include "linkbench.h"
#include "platform/system/monotonicclock.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include "support/logcapture.h"
#include "support/casenames.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace iotest;
using platform::MonotonicClock;

#define SKIP_WITHOUT_NETWORK(bench)                                 \
    if (!(bench).ok())                                              \
    GTEST_SKIP() << "no private network: " << (bench).why().toStdString()

const QByteArray kMainGroupText = "(M1);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)";
const QByteArray kSubGroupText = "(M1);(IOM-SIM;127.0.0.2);(CAMSUB1;127.0.0.3);(CAMSELF;127.0.0.1)";
const QByteArray kDiscoverReplyMain = "<C;21;CAMSELF;02:00:5E:00:00:01;V1.0.5.29;" + kMainGroupText + ">";
const QByteArray kDiscoverReplySub = "<C;21;CAMSELF;02:00:5E:00:00:01;V1.0.5.29;" + kSubGroupText + ">";

// The camera's messages among what was seen.
QList<UdpSniffer::Packet> cameraMessages(LinkBench& b)
{
    return UdpSniffer::starting(b.sniffer->settle(), "<C;");
}

struct ProtocolCase {
    const char* name;
    Role role;
    bool card;
    const char* from;  // sender address and port
    int port;
    QByteArray message;
    const char* status;
    QByteArray reply;     // the camera's answer; empty: none
    const char* replyTo;  // "address:port"
    friend void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }
};

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocol, AnswersWithTheStatusAndReply)
{
    const ProtocolCase& c = GetParam();
    LinkBench b(c.role, c.card);
    SKIP_WITHOUT_NETWORK(b);
    b.sniffer->settle();

    EXPECT_EQ(b.analyse(QString::fromLatin1(c.from), c.port, c.message), QString::fromLatin1(c.status));
    const QList<UdpSniffer::Packet> sent = cameraMessages(b);
    if (c.reply.isEmpty()) {
        EXPECT_TRUE(sent.isEmpty()) << sent.value(0).data.toStdString() << " to " << sent.value(0).to().toStdString();
        return;
    }
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).data, c.reply);
    EXPECT_EQ(sent.at(0).to(), QString::fromLatin1(c.replyTo));
}

const char* const kModule = "127.0.0.2";
const char* const kApp = "127.0.0.4";
const char* const kOwn = "127.0.0.1";

const ProtocolCase kProtocolCases[] = {
    // code 3, heartbeat of the IO module
    {"Heartbeat", Role::Main, true, kModule, 10411, "<S;3;IOM-SIM;10000000;00000000>", "ignore", "<C;3;CAMSELF>",
     "127.0.0.2:10411"},
    {"HeartbeatWithoutTarget", Role::Main, true, kModule, 3333, "<S;3>", "ignore", "<C;3;CAMSELF>",
     "127.0.0.2:10411"},
    {"HeartbeatFromOwnAddress", Role::Main, true, kOwn, 10411, "<S;3;IOM-SIM;10000000;00000000>", "discard", "", ""},
    {"HeartbeatForAnotherCamera", Role::Main, true, kModule, 10411, "<S;3;OTHER;10000000;00000000>", "discard", "",
     ""},
    {"HeartbeatForTheModuleOnASubCamera", Role::Sub, true, kModule, 10411, "<S;3;IOM-SIM;10000000;00000000>",
     "discard", "", ""},
    {"HeartbeatForTheGroupsMainCameraOnASubCamera", Role::Sub, true, kModule, 10411,
     "<S;3;CAMSUB1;10000000;00000000>", "ignore", "<C;3;CAMSELF>", "127.0.0.2:10411"},
    {"HeartbeatForThisSubCamera", Role::Sub, true, kModule, 10411, "<S;3;CAMSELF;10000000;00000000>", "ignore",
     "<C;3;CAMSELF>", "127.0.0.2:10411"},
    {"HeartbeatWithFourFieldsIsAnswered", Role::Main, true, kModule, 10411, "<S;3;IOM-SIM;10000000>", "ignore",
     "<C;3;CAMSELF>", "127.0.0.2:10411"},
    {"HeartbeatWithABadWordIsAnswered", Role::Main, true, kModule, 10411, "<S;3;IOM-SIM;20000000;00000000>",
     "ignore", "<C;3;CAMSELF>", "127.0.0.2:10411"},
    {"HeartbeatCodeFromAnAppFallsThrough", Role::Main, true, kApp, 10411, "<A;3;IOM-SIM;10000000;00000000>",
     "success", "", ""},
    {"HeartbeatWithoutOwnCardSkipsTheOwnAddressTest", Role::Main, false, kOwn, 10411,
     "<S;3;IOM-SIM;10000000;00000000>", "ignore", "<C;3;CAMSELF>", "127.0.0.1:10411"},
    // code 4, need-repair
    {"NeedRepair", Role::Main, true, kModule, 10411, "<S;4;IOM-SIM;127.0.0.2>", "ignore", "<C;4;CAMSELF;127.0.0.1>",
     "127.0.0.2:10411"},
    {"NeedRepairWithThreeFields", Role::Main, true, kModule, 10411, "<S;4;IOM-SIM>", "format_error", "", ""},
    {"NeedRepairFromOwnAddress", Role::Main, true, kOwn, 10411, "<S;4;IOM-SIM;127.0.0.2>", "discard", "", ""},
    {"NeedRepairWithoutCardHasNoAddressToGive", Role::Main, false, kModule, 10411, "<S;4;IOM-SIM;127.0.0.2>",
     "ignore", "", ""},
    // code 5, input state
    {"InputState", Role::Main, true, kModule, 10411, "<S;5;IOM-SIM;10000000>", "sucess", "<C;5;CAMSELF;OK>",
     "127.0.0.2:10411"},
    {"InputStateOfSevenCharacters", Role::Main, true, kModule, 10411, "<S;5;IOM-SIM;1000000>", "format_error", "",
     ""},
    {"InputStateWithADigitTwo", Role::Main, true, kModule, 10411, "<S;5;IOM-SIM;10000002>", "format_error", "", ""},
    {"InputStateWithFiveFields", Role::Main, true, kModule, 10411, "<S;5;IOM-SIM;10000000;1>", "fail", "", ""},
    {"InputStateForTheModuleOnASubCamera", Role::Sub, true, kModule, 10411, "<S;5;IOM-SIM;10000000>", "discard", "",
     ""},
    {"InputStateOnTheMainCameraWhateverTheTarget", Role::Main, true, kModule, 10411, "<S;5;OTHER;10000000>",
     "sucess", "<C;5;CAMSELF;OK>", "127.0.0.2:10411"},
    // code 10, API discovery: answered to the sender's own port
    {"ApiDiscover", Role::Main, true, kApp, 5555, "<A;10;API>", "success", "<C;10;M1;127.0.0.1>", "127.0.0.4:5555"},
    {"ApiDiscoverOnASubCamera", Role::Sub, true, kApp, 5555, "<A;10;API>", "ignore", "", ""},
    {"ApiDiscoverForSomethingElse", Role::Main, true, kApp, 5555, "<A;10;XYZ>", "success", "", ""},
    // code 21, discovery: answered to port 10410
    {"DiscoverCameras", Role::Main, true, kApp, 40000, "<A;21;Camera>", "ignore", kDiscoverReplyMain,
     "127.0.0.4:10410"},
    {"DiscoverFromAnApp", Role::Main, true, kApp, 40000, "<A;21;APP>", "ignore", kDiscoverReplyMain,
     "127.0.0.4:10410"},
    {"DiscoverOnASubCamera", Role::Sub, true, kApp, 40000, "<A;21;Camera>", "ignore", kDiscoverReplySub,
     "127.0.0.4:10410"},
    {"DiscoverSomethingElse", Role::Main, true, kApp, 40000, "<A;21;Nobody>", "ignore", "", ""},
    {"DiscoverHeardBackFromOwnAddress", Role::Main, true, kOwn, 40000, "<A;21;Camera>", "discard", "", ""},
    {"DiscoverWithoutCardHasNoAddressToGive", Role::Main, false, kApp, 40000, "<A;21;Camera>", "ignore", "", ""},
    // code 21 answered by a camera
    {"CameraAnswer", Role::Main, true, "127.0.0.3", 50000, "<C;21;CAMSUB1;AA;V1.0.5.29;()>", "success", "", ""},
    {"CameraAnswerOnASubCamera", Role::Sub, true, "127.0.0.3", 50000, "<C;21;CAMSUB1;AA;V1.0.5.29;()>", "discard",
     "", ""},
    // code 22, modify cells: validated before the answer
    {"ModifyCellsWithTheTextInForce", Role::Main, true, kApp, 40000, "<A;22;CAMSELF;" + kMainGroupText + ">",
     "success", "<C;22;CAMSELF;OK>", "127.0.0.4:10410"},
    {"ModifyCellsWithANewGroup", Role::Main, true, kApp, 40000,
     "<A;22;CAMSELF;(M2);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);()>", "success", "<C;22;CAMSELF;OK>",
     "127.0.0.4:10410"},
    {"ModifyCellsWithAMalformedText", Role::Main, true, kApp, 40000, "<A;22;CAMSELF;(M1);()>", "format_error", "",
     ""},
    {"ModifyCellsWithoutText", Role::Main, true, kApp, 40000, "<A;22;CAMSELF>", "format_error", "", ""},
    {"ModifyCellsForAnotherCamera", Role::Main, true, kApp, 40000, "<A;22;OTHER;" + kMainGroupText + ">", "discard",
     "", ""},
    // others
    {"SearchAnswerOfTheModule", Role::Main, true, kModule, 10412, "<S;1;IOM-SIM;127.0.0.2>", "success", "", ""},
    {"UnknownCode", Role::Main, true, kModule, 10411, "<S;99;IOM-SIM>", "success", "", ""},
    {"NotAMessage", Role::Main, true, kModule, 10411, "S;3;IOM-SIM;10000000;00000000", "format_error", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Codes, Protocol, ::testing::ValuesIn(kProtocolCases),
                         testsupport::CaseName());

// ---- What the messages change ---------------------------------------------------------

// Captures the process's log lines (from every thread) while it lives.
class QuietLog : public testsupport::LogCapture {
public:
    bool contains(const QString& a, const QString& b) const
    {
        for (const QString& l : messages())
            if (l.contains(a) && l.contains(b))
                return true;
        return false;
    }
};

TEST(LinkEffects, HeartbeatRefreshesContactAndReportsChangedInputs)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    EXPECT_FALSE(b.frame->getIsCnted());
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;10000000;00000000>");
    EXPECT_TRUE(b.frame->getIsCnted());
    EXPECT_EQ(b.link->get_input_word(), 1);
    EXPECT_EQ(b.camera->work().input_bits, 1);  // the frame stored what the link reported

    MonotonicClock::advanceForTest(b.link->get_cnted_limit());
    EXPECT_FALSE(b.frame->getIsCnted());
}

TEST(LinkEffects, HeartbeatThatIsNotBelievedRefreshesNothing)
{
    const QByteArray unbelieved[] = {
        "<S;3;IOM-SIM;10000000>",            // four fields
        "<S;3;IOM-SIM;20000000;00000000>",   // a 2 in the input word
        "<S;3;IOM-SIM;10000000;0000000>",    // seven output characters
        "<S;3;IOM-SIM;10000000;00000000;1>", // six fields
    };
    for (const QByteArray& m : unbelieved) {
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        EXPECT_EQ(b.analyse(kModule, 10411, m), QStringLiteral("ignore")) << m.constData();
        EXPECT_FALSE(b.frame->getIsCnted()) << m.constData();
        EXPECT_EQ(b.link->get_input_word(), 0) << m.constData();
        EXPECT_EQ(b.camera->work().input_bits, 0) << m.constData();
    }
}

TEST(LinkEffects, HeartbeatWithOtherOutputsThanWantedSendsTheOutputsAgain)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b100; });
    b.sniffer->settle();
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    const IoModuleSimulator::Datagram frame = b.module->waitForDatagram("<C;6;", 10000);
    EXPECT_EQ(frame.data, QByteArray("<C;6;CAMSELF;00100000>"));
    EXPECT_EQ(b.link->get_output_word(), 0);

    // Outputs as wanted: nothing is sent again.
    b.sniffer->settle();
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00100000>");
    EXPECT_TRUE(UdpSniffer::starting(b.sniffer->settle(), "<C;6;").isEmpty());
}

TEST(LinkEffects, HeartbeatsGoUnansweredWhenTheMainLoopHasStopped)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    EXPECT_EQ(b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>"), QStringLiteral("ignore"));
    MonotonicClock::advanceForTest(10010);  // the main loop's tick has not moved for 10 s
    b.sniffer->settle();
    EXPECT_EQ(b.analyse(kModule, 10411, "<S;3;IOM-SIM;10000000;00000000>"), QStringLiteral("main thread stop"));
    EXPECT_TRUE(cameraMessages(b).isEmpty());
    EXPECT_EQ(b.link->get_input_word(), 0);

    b.camera->mgr->set_mainloop_tick(curtime_qint64_2_int() + 1);  // it ticks again
    EXPECT_EQ(b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>"), QStringLiteral("ignore"));
}

// The first input word heard since the start is the levels found, from an
// input state as from a heartbeat; every input state after it is reported,
// changed or not.
TEST(LinkEffects, InputStateIsReportedEvenWhenUnchangedAfterTheLevelsFound)
{
    for (const char* first : {"<S;5;IOM-SIM;01000000>", "<S;3;IOM-SIM;01000000;00000000>"}) {
        SCOPED_TRACE(first);
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        std::vector<int> found;
        std::vector<int> reported;
        QObject::connect(b.link, &FrameIO_Reactor::sig_InputsFound, b.link, [&](int bits) { found.push_back(bits); },
                         Qt::DirectConnection);
        QObject::connect(b.link, &FrameIO_Reactor::sig_HasInput, b.link, [&](int bits) { reported.push_back(bits); },
                         Qt::DirectConnection);
        b.analyse(kModule, 10411, first);
        b.analyse(kModule, 10411, "<S;5;IOM-SIM;01000000>");
        b.analyse(kModule, 10411, "<S;5;IOM-SIM;01000000>");
        b.analyse(kModule, 10411, "<S;5;IOM-SIM;0100000>");  // not applied
        EXPECT_EQ(found, (std::vector<int>{2}));
        EXPECT_EQ(reported, (std::vector<int>{2, 2}));
        EXPECT_EQ(b.camera->work().input_bits, 2);
    }
}

TEST(LinkEffects, NeedRepairMovesTheModuleAddressAndSaysFromWhatToWhat)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;
    EXPECT_EQ(b.analyse(QStringLiteral("127.0.0.6"), 10411, "<S;4;IOM-SIM;127.0.0.6>"), QStringLiteral("ignore"));
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.6"));
    EXPECT_TRUE(log.contains(QStringLiteral("127.0.0.2"), QStringLiteral("-> 127.0.0.6"))) << log.messages().join('\n').toStdString();

    // Output frames now go there.
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 1; });
    b.sniffer->settle();
    QMetaObject::invokeMethod(b.link, [&] { b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
    const QList<UdpSniffer::Packet> frames = UdpSniffer::starting(b.sniffer->settle(), "<C;6;");
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.at(0).to(), QStringLiteral("127.0.0.6:10411"));
}

// One need-repair from another address on the LAN moves the outputs there,
// as a replaced module needs; the move is said in the log files and
// recorded with both addresses. While the module at the old address keeps
// sending heartbeats and nothing comes from the new one within the link's
// contact limit, the old module gets its address, and the outputs, back.
TEST(LinkEffects, AStrayNeedRepairIsRecordedAndGivenBackWhileTheOldModuleTalks)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    testsupport::LogCapture log;
    RecordCollector records;
    ioworkinfo::setRecordWriter(&records);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b101; });

    IoModuleSimulator& stray = b.peer(QStringLiteral("127.0.0.6"), 10411);
    ASSERT_TRUE(stray.sendRaw("<S;4;IOM-SIM;127.0.0.6>"));
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] { return b.camera->mgr->get_device_info().io_address == QStringLiteral("127.0.0.6"); }, 10000));
    ASSERT_EQ(records.texts.size(), 1);
    EXPECT_TRUE(records.texts.at(0).contains(QStringLiteral("127.0.0.2 -> 127.0.0.6"))) << records.texts.at(0).toStdString();
    EXPECT_EQ(records.types.at(0), QStringLiteral("system"));
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("IO module IOM-SIM address 127.0.0.2 -> 127.0.0.6")));

    // Within the contact limit the old module's heartbeat changes nothing.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.6"));

    // The new address stays silent past the limit; the old module talks on.
    MonotonicClock::advanceForTest(b.link->get_cnted_limit() + 1);
    b.camera->mainLoopTicks();
    b.module->clearReceived();
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;10100000>"))
        << "the old module gets the outputs at once";
    ASSERT_EQ(records.texts.size(), 2);
    EXPECT_TRUE(records.texts.at(1).contains(QStringLiteral("given back its address 127.0.0.2")))
        << records.texts.at(1).toStdString();
    EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("given back its address 127.0.0.2")));
    QFile cfg(QDir(b.camera->dir()).filePath(QStringLiteral("camcfg.json")));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cfg.readAll().contains("\"ps_io_address\": \"127.0.0.2\""));
}

// A replaced module that answers from its new address keeps it, however
// long the old address goes on talking.
TEST(LinkEffects, AMoveTheNewModuleConfirmsStays)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;
    RecordCollector records;
    ioworkinfo::setRecordWriter(&records);
    b.analyse(QStringLiteral("127.0.0.6"), 10411, "<S;4;IOM-SIM;127.0.0.6>");
    b.analyse(QStringLiteral("127.0.0.6"), 10411, "<S;3;IOM-SIM;00000000;00000000>");
    MonotonicClock::advanceForTest(b.link->get_cnted_limit() + 1);
    b.camera->mainLoopTicks();
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.6"));
    EXPECT_EQ(records.texts.size(), 1);
}

TEST(LinkEffects, OnlyTheMainCameraSendsOutputFrames)
{
    for (Role role : {Role::Main, Role::Sub}) {
        LinkBench b(role);
        SKIP_WITHOUT_NETWORK(b);
        b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b1001; });
        b.sniffer->settle();
        testsupport::LogCapture log;
        bool sent = false;
        QMetaObject::invokeMethod(b.link, [&] { sent = b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
        const QList<UdpSniffer::Packet> frames = UdpSniffer::starting(b.sniffer->settle(), "<C;6;");
        // A frame sent is logged, with the outputs it sets.
        const int logged = log.count(QStringLiteral("[IO_OUTPUT]"));
        EXPECT_EQ(logged > 0 && log.count(QStringLiteral("-> 10010000")) == logged, role == Role::Main);
        if (role == Role::Main) {
            EXPECT_TRUE(sent);
            ASSERT_EQ(frames.size(), 1);
            EXPECT_EQ(frames.at(0).data, QByteArray("<C;6;CAMSELF;10010000>"));
            EXPECT_EQ(frames.at(0).to(), QStringLiteral("127.0.0.2:10411"));
        } else {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(frames.isEmpty());
        }
    }
}

// At the program's start the outputs are unsettled until the link watch
// settles them: nothing goes out before the module's first heartbeat, so the
// word that heartbeat reports is what the module held, never the camera's own.
TEST(LinkEffects, UnsettledOutputsWaitForTheModulesFirstWord)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.link->setOutputsSettled(false);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b101; });
    b.sniffer->settle();
    const auto send = [&b] {
        bool sent = false;
        QMetaObject::invokeMethod(b.link, [&] { sent = b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
        return sent;
    };
    EXPECT_FALSE(send()) << "sent before the module was heard";
    EXPECT_EQ(b.link->firstHeardOutputWord(), -1);

    // The module's first word is kept; a differing word is not answered yet.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;10000000>");
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.link->firstHeardOutputWord(), 0b1);
    EXPECT_TRUE(UdpSniffer::starting(b.sniffer->settle(), "<C;6;").isEmpty());

    // Once heard, a change goes out; once settled, a heartbeat is answered too.
    EXPECT_TRUE(send());
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;10100000>"));
    b.link->setOutputsSettled(true);
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;10100000>"));
    EXPECT_EQ(b.link->firstHeardOutputWord(), 0b1) << "only the first heartbeat's word";
}

// A sub camera made the main camera by a group text forgets the module's
// word it heard before: whoever is told of the new group (the settle, on
// the main thread) finds the outputs unsettled and nothing heard, never a
// word from before another main camera drove the module.
TEST(LinkEffects, MadeMainTheCameraForgetsTheWordHeardBeforeTheGroupIsInForce)
{
    // The main camera at its start hears the module, then is made a sub.
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.link->setOutputsSettled(false);
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    ASSERT_EQ(b.link->firstHeardOutputWord(), 0) << "the module was heard at the start";
    b.link->setOutputsSettled(true);
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M1);(IOM-SIM;127.0.0.2);(CAMSUB1;127.0.0.3);(CAMSELF;127.0.0.1)>");
    ASSERT_FALSE(ioworkinfo::isMainCamera());

    // What a listener of the group change sees as it is told (the signal
    // comes on the transport's thread; the manager takes it queued).
    QList<int> heardWhenMain;
    const QMetaObject::Connection told = QObject::connect(
        b.camera->mgr, &ZRC_WorkInformation_Manager::sig_device_info_change, b.camera->mgr,
        [&] {
            if (ioworkinfo::isMainCamera())
                heardWhenMain << b.link->firstHeardOutputWord();
        },
        Qt::DirectConnection);
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M1);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)>");
    QObject::disconnect(told);
    ASSERT_TRUE(ioworkinfo::isMainCamera());
    ASSERT_FALSE(heardWhenMain.isEmpty());
    for (int heard : qAsConst(heardWhenMain))
        EXPECT_EQ(heard, -1) << "the group was in force while the word heard before stood";
    EXPECT_EQ(b.link->firstHeardOutputWord(), -1);

    // The module's word of now is what the settle reads.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;10100000>");
    EXPECT_EQ(b.link->firstHeardOutputWord(), 0b101);
}

// Made the main camera again, the camera has heard the module holding the
// machine (another main camera left O1 active) but has not settled its
// outputs yet: an output request in that window sends a word that keeps
// every output the module holds active, never the stale word this camera
// kept from before it was a sub camera.
TEST(LinkEffects, MadeMainAnOutputBeforeTheSettleRestsNothingTheModuleHolds)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M1);(IOM-SIM;127.0.0.2);(CAMSUB1;127.0.0.3);(CAMSELF;127.0.0.1)>");
    ASSERT_FALSE(ioworkinfo::isMainCamera());
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M1);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)>");
    ASSERT_TRUE(ioworkinfo::isMainCamera());
    ASSERT_FALSE(b.link->outputsSettled());
    // The other main camera's hold (O1 and the alarm), heard; this camera
    // keeps a word from before with everything at rest but output 6.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;10100000>");
    ASSERT_EQ(b.link->firstHeardOutputWord(), 0b101);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b100000; });
    b.sniffer->settle();
    bool sent = false;
    QMetaObject::invokeMethod(b.link, [&] { sent = b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(sent);
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;10100100>"));

    // With output 1's rest level high, a module word with output 1 low holds it.
    b.frame->editParams([](FrameIO_Params& p) { p.output_init_status[0] = 1; });
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.output_bits = 0b1; });
    b.module->clearReceived();
    QMetaObject::invokeMethod(b.link, [&] { sent = b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;00000000>"));

    // Once settled, the word the camera keeps goes out as it is.
    b.link->setOutputsSettled(true);
    b.module->clearReceived();
    QMetaObject::invokeMethod(b.link, [&] { sent = b.link->do_snd_c2s06_OutputIO(); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(b.module->waitForDatagram("<C;6;", 10000).data, QByteArray("<C;6;CAMSELF;10000000>"));
}

TEST(LinkEffects, NeedRepairFromTheKnownModuleChangesNothing)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;
    b.analyse(kModule, 10411, "<S;4;IOM-SIM;127.0.0.2>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.2"));
    EXPECT_FALSE(log.contains(QStringLiteral("IO module IOM-SIM address"), QStringLiteral("->")));
}

TEST(LinkEffects, DiscoverFromAnAppRegistersIt)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    const qint64 before = gettimeofday_ms();
    b.analyse(kApp, 40000, "<A;21;APP>");
    const ZRC_WorkInfos w = b.camera->work();
    ASSERT_EQ(w.registered_apps.count("127.0.0.4"), 1u);
    EXPECT_GE(w.registered_apps.at("127.0.0.4").time_ms, before);
    b.analyse(kApp, 40000, "<A;21;Camera>");
    EXPECT_EQ(b.camera->work().registered_apps.size(), 1u);
}

TEST(LinkEffects, ModifyCellsAppliesAValidNewGroup)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) {
        w.input_bits = 5;
        w.output_bits = 3;
    });
    const QString text = QStringLiteral("(M2);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB2;127.0.0.7)");
    b.analyse(kApp, 40000, "<A;22;CAMSELF;" + text.toUtf8() + ">");
    const ZRC_WorkInfos w = b.camera->work();
    EXPECT_EQ(QString::fromStdString(w.group_text), text);
    EXPECT_EQ(w.input_bits, 5) << "the inputs the module last reported stay: no edge is made up";
    EXPECT_EQ(w.output_bits, 3) << "a new group text is no inspection: the word the module must hold stays";
    ASSERT_EQ(w.sub_devices.size(), 1u);
    EXPECT_EQ(w.sub_devices.begin()->first, "CAMSUB2");
    const ZRC_DeviceInfos g = b.camera->mgr->get_device_info();
    EXPECT_EQ(g.machine_id, QStringLiteral("M2"));
    EXPECT_EQ(MakeCamCfg2Str(g), text);
}

// A new group text keeps the inputs the camera last heard: the next
// heartbeat with the same inputs is no edge (a safety door that "closes" by
// itself would release a stop unseen); a real edge after it still triggers.
TEST(LinkEffects, AGroupTextFollowedByTheSameInputsRaisesNoTrigger)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.frame->editParams([](FrameIO_Params& p) { p.shakeerase_time = 0; });
    QList<QMap<int, ElectricLevel>> maps;
    QObject::connect(b.frame.get(), &FrameIO::sig_HasIOTrig, b.frame.get(),
                     [&](QMap<int, ElectricLevel> m) { maps.append(m); });
    // The mould open and the safety door closed (inputs 1 and 2 high),
    // then input 1 low and high again: a trigger.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;11000000;10100000>");
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;01000000;10100000>");
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;11000000;10100000>");
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return !maps.isEmpty(); }, 2000));
    maps.clear();

    for (const char* from : {kModule, kApp}) {
        SCOPED_TRACE(from);
        const QByteArray machine = from == kModule ? "M2" : "M3";
        EXPECT_EQ(b.analyse(from, 40000, "<A;22;CAMSELF;(" + machine + ");(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);()>"),
                  QStringLiteral("success"));
        EXPECT_EQ(b.camera->work().input_bits, 0b11);
        b.analyse(kModule, 10411, "<S;3;IOM-SIM;11000000;10100000>");
    }
    // Input 3 rises: the only trigger.
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;11100000;10100000>");
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return !maps.isEmpty(); }, 2000));
    EXPECT_EQ(maps.first(), (QMap<int, ElectricLevel>{{2, ElectricLevel_High}}));
    EXPECT_EQ(maps.size(), 1);
}

// A new group that moves the same IO module elsewhere is said, recorded and
// watched like a need-repair: the module still talking at the old address
// gets it back once the new one has been silent past the contact limit.
TEST(LinkEffects, ModifyCellsThatMovesTheModuleIsRecordedAndGivenBackWhileTheOldModuleTalks)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;
    RecordCollector records;
    ioworkinfo::setRecordWriter(&records);
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M1);(IOM-SIM;127.0.0.6);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.6"));
    ASSERT_EQ(records.texts.size(), 1);
    EXPECT_TRUE(records.texts.at(0).contains(QStringLiteral("127.0.0.2 -> 127.0.0.6"))) << records.texts.at(0).toStdString();

    MonotonicClock::advanceForTest(b.link->get_cnted_limit() + 1);
    b.camera->mainLoopTicks();
    b.analyse(kModule, 10411, "<S;3;IOM-SIM;00000000;00000000>");
    EXPECT_EQ(b.camera->mgr->get_device_info().io_address, QStringLiteral("127.0.0.2"));
    ASSERT_EQ(records.texts.size(), 2);
    EXPECT_TRUE(records.texts.at(1).contains(QStringLiteral("given back its address 127.0.0.2")));
}

TEST(LinkEffects, ModifyCellsWithABadTextChangesNothing)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.camera->mgr->update_working_info([](ZRC_WorkInfos& w) { w.input_bits = 5; });
    const ZRC_DeviceInfos before = b.camera->mgr->get_device_info();
    b.analyse(kApp, 40000, "<A;22;CAMSELF;(M2);();()>");
    EXPECT_EQ(b.camera->mgr->get_device_info(), before);
    EXPECT_EQ(b.camera->work().input_bits, 5);
    EXPECT_EQ(b.camera->work().sub_devices.size(), 1u);
}

TEST(LinkEffects, CameraAnswerRebindsARegisteredSubCamera)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    EXPECT_EQ(b.analyse(QStringLiteral("127.0.0.8"), 50000, "<C;21;CAMSUB1;AA;V1.0.5.29;()>"),
              QStringLiteral("success"));
    const ZRC_WorkInfos w = b.camera->work();
    ASSERT_EQ(w.sub_devices.count("CAMSUB1"), 1u);
    EXPECT_EQ(w.sub_devices.at("CAMSUB1"), DeviceNetInfo(QStringLiteral("CAMSUB1"), QStringLiteral("127.0.0.8"), -1));
    const ZRC_DeviceInfos g = b.camera->mgr->get_device_info();
    EXPECT_EQ(g.cameras.at(g.getAbsIndex_ByID(QStringLiteral("CAMSUB1"))).address, QStringLiteral("127.0.0.8"));

    // An unknown camera changes nothing.
    b.analyse(QStringLiteral("127.0.0.9"), 50000, "<C;21;STRANGER;AA;V1.0.5.29;()>");
    EXPECT_EQ(b.camera->work().sub_devices.size(), 1u);
    EXPECT_EQ(b.camera->mgr->get_device_info().getAbsIndex_ByID(QStringLiteral("STRANGER")), -1);
}

TEST(LinkEffects, SearchAnswersAreKeptWhileSearchingEvenWhenRefused)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.analyse(kOwn, 50000, "<C;21;CAMSELF;AA;V1.0.5.29;()>");  // not searching
    EXPECT_TRUE(b.camera->mgr->get_searching_allinfos().isEmpty());

    b.camera->mgr->set_searching(true);
    EXPECT_EQ(b.analyse(kOwn, 50000, "<C;21;CAMSELF;AA;V1.0.5.29;()>"), QStringLiteral("discard"));
    EXPECT_EQ(b.analyse(kModule, 10412, "<S;1;IOM-SIM;127.0.0.2>"), QStringLiteral("success"));
    const QMap<QString, QString> found = b.camera->mgr->get_searching_allinfos();
    EXPECT_EQ(found.value(QStringLiteral("127.0.0.1")), QStringLiteral("<C;21;CAMSELF;AA;V1.0.5.29;()>"));
    EXPECT_EQ(found.value(QStringLiteral("127.0.0.2")), QStringLiteral("<S;1;IOM-SIM;127.0.0.2>"));
}

// ---- Whole datagrams through the sockets --------------------------------------------------

TEST(LinkSockets, MessagesOfOneDatagramAreHandledInOrder)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.module->sendRaw("<S;5;IOM-SIM;10000000><S;3;IOM-SIM;10000000;00000000>");
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return b.module->received().size() >= 2; }, 2000));
    EXPECT_EQ(b.module->received().at(0).data, QByteArray("<C;5;CAMSELF;OK>"));
    EXPECT_EQ(b.module->received().at(1).data, QByteArray("<C;3;CAMSELF>"));
}

TEST(LinkSockets, SpacesAndATrailingCarriageReturnAreTolerated)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.module->sendRaw("< S ; 3 ; IOM-SIM ; 1000 0000 ; 0000 0000 >\r");
    EXPECT_EQ(b.module->waitForDatagram("<C;3;", 10000).data, QByteArray("<C;3;CAMSELF>"));
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return b.link->get_input_word() == 1; }, 10000));
}

TEST(LinkSockets, AHeartbeatWithoutItsClosingBracketIsDropped)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.module->sendRaw("<S;3;IOM-SIM;10000000;00000000");
    b.module->sendHeartbeatWords(QStringLiteral("00000000"), QStringLiteral("00000000"));  // marks the end
    ASSERT_TRUE(b.module->waitForDatagram("<C;3;", 10000).data.size() > 0);
    EXPECT_EQ(b.module->receivedStartingWith("<C;3;").size(), 1);
    EXPECT_EQ(b.link->get_input_word(), 0);
}

TEST(LinkSockets, TheModuleSimulatorIsAnsweredAndItsInputsReachTheFrame)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    b.module->sendHeartbeat();
    EXPECT_FALSE(b.module->waitForDatagram("<C;3;CAMSELF>", 60000).data.isEmpty());
    // The reply goes out before the link has taken the heartbeat's words
    // and marked the contact: the frame says connected a moment later.
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return b.frame->getIsCnted(); }, 60000));
    b.module->setInputs(0b1000);
    EXPECT_FALSE(b.module->waitForDatagram("<C;5;CAMSELF;OK>", 60000).data.isEmpty());
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return b.camera->work().input_bits == 0b1000; }, 60000))
        << b.camera->work().input_bits;
}

TEST(LinkSockets, SecondLinkOnTheSamePortsCannotListen)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;
    TM_ZRU_IODevice second;
    int bound = 0;
    QMetaObject::invokeMethod(&second, [&] { bound = second.addListen(10412); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(bound, -1);
    EXPECT_TRUE(second.listeningPorts().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("udpsocket bind fail"), QStringLiteral("10412")));
}

TEST(LinkSockets, WaitingSendCollectsAnswersForTheWholeTime)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    // Nobody answers on 127.0.0.5: an empty answer after the wait.
    EXPECT_TRUE(b.link->sendUdpMessage_Timely_Sync(Skt_Session{QStringLiteral("127.0.0.5"), 10411}, "<A;1>", 100)
                    .isEmpty());
    // An echo on 127.0.0.5:7000 answers to the sender's own socket.
    QUdpSocket echo;
    ASSERT_TRUE(echo.bind(QHostAddress(QStringLiteral("127.0.0.5")), 7000));
    QObject::connect(&echo, &QUdpSocket::readyRead, [&] {
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram d = echo.receiveDatagram();
            echo.writeDatagram(d.makeReply("pong1"));
            echo.writeDatagram(d.makeReply("pong2"));
        }
    });
    EXPECT_EQ(b.link->sendUdpMessage_Timely_Sync(Skt_Session{QStringLiteral("127.0.0.5"), 7000}, "ping", 200),
              QByteArray("pong1pong2"));
}

TEST(LinkSockets, SendingToNowhereFailsCleanly)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    EXPECT_FALSE(b.link->sendUdpMessage_Timely(Skt_Session{QString(), 10411}, "<A;1>"));
    EXPECT_FALSE(b.link->sendUdpMessage_Timely(Skt_Session{QStringLiteral("not an address"), 10411}, "<A;1>"));
    EXPECT_FALSE(b.link->sendUdpMessage_Timely(Skt_Session{QStringLiteral("127.0.0.5"), 0}, "<A;1>"));
    EXPECT_FALSE(b.link->sendUdpMessage_Timely(Skt_Session{QStringLiteral("127.0.0.5"), 70000}, "<A;1>"));
    EXPECT_FALSE(b.link->sendUdpMessage_Timely(Skt_Session{QStringLiteral("127.0.0.5"), 10411}, QByteArray(70000, 'x')));
}

// Random, truncated and mutated datagrams on both ports, also from the own
// address: the link keeps reading and still answers a proper heartbeat.
TEST(LinkSockets, SurvivesAnyDatagram)
{
    LinkBench b;
    SKIP_WITHOUT_NETWORK(b);
    QuietLog log;  // the drops are logged; keep them out of the test output
    std::mt19937 rng(7);
    const QByteArray seeds[] = {
        "<S;3;IOM-SIM;10000000;00000000>", "<S;5;IOM-SIM;10000000>", "<A;21;APP>", "<A;21;Camera>",
        "<A;22;CAMSELF;(M9);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);()>", "<S;4;IOM-SIM;127.0.0.2>", "<A;10;API>",
        "<C;21;CAMSUB1;AA;V1.0.5.29;()>", "<S;1;x>",
    };
    QUdpSocket fromOwn;
    ASSERT_TRUE(fromOwn.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes;
        switch (i % 4) {
        case 0:
            bytes.resize(int(rng() % 1500));
            for (char& ch : bytes)
                ch = char(rng() % 256);
            break;
        case 1:
            bytes = seeds[rng() % 9];
            bytes.truncate(int(rng() % (bytes.size() + 1)));
            break;
        case 2:
            bytes = seeds[rng() % 9] + seeds[rng() % 9];
            for (int k = 0; k < 3; ++k)
                bytes[int(rng() % bytes.size())] = char(rng() % 256);
            break;
        default:
            bytes = QByteArray(int(rng() % 60000), '<');
            break;
        }
        const quint16 port = (i % 2) ? 10410 : 10412;
        if (i % 5 == 0)
            fromOwn.writeDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.1")), port);
        else
            b.module->sendRaw(bytes, port);
        if (i % 200 == 0)
            IoModuleSimulator::waitFor([] { return false; }, 5);
    }
    // Some of the noise may have changed the group (a mutated modify-cells),
    // so the heartbeat names this camera; it is repeated because the kernel
    // drops what does not fit the socket's buffer while the noise is read.
    bool answered = false;
    for (int i = 0; i < 25 && !answered; ++i) {
        b.module->sendRaw("<S;3;CAMSELF;00000000;00000000>");
        answered = !b.module->waitForDatagram("<C;3;CAMSELF>", 200).data.isEmpty();
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(IoModuleSimulator::waitFor([&] { return b.frame->getTimerAlived(); }, 2000));
}

}  // namespace
