// Every operator action and the safety door, in an NG stop and in the
// data-lost stop, through the camera program's own objects: the HTTP
// service, the hub, the flow built from the factory parameters and the IO
// frame, whose UDP link talks to the simulated IO module in a private
// network. The application's work events are scripted: a part left in the
// mould makes every detection NG, a no-check cycle passes whatever is in it.
//
// For each action the table says the output word after it, what the run
// state reports ("sys_stop", "release_actions"), and what becomes of the
// next mould opening with the part still in: inspected, held (refused, or kept for its own inspection, with
// the hold active), or free (only after the explicit stop of detection).
// One rule is behind every row: the hold output rests only while the next
// trigger will be inspected.
#include "support/logcapture.h"
#include "support/programfixture.h"

#include "flow/flowgroup_standard.h"
#include "foundation/publictools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/ioworkinfo.h"
#include "io/tm_zru_iodevice.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/iomodulesim/isolatednetwork.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using testsupport::ProgramFixture;
using testsupport::TestProductInterface;

enum class Stop { NG, DataLost };
// What became of a mould opening: inspected (an IO work event), held (the
// flow's refusal), free (taken by the camera, neither inspected nor
// refused, and the hold left at rest); the others are failures: the camera
// never saw the edge, or it went neither way.
enum class Next { Inspected, Held, Free, NotSeen, Lost };

const char* nextName(Next n)
{
    switch (n) {
    case Next::Inspected:
        return "inspected";
    case Next::Held:
        return "held";
    case Next::Free:
        return "free";
    case Next::NotSeen:
        return "not seen by the camera";
    case Next::Lost:
        return "neither inspected nor refused, yet not free";
    }
    return "?";
}

const QString kRefused = QStringLiteral("not taken: the machine is held by");
// An opening of the stopped mould itself is kept for its own inspection,
// held meanwhile.
const QString kKept = QStringLiteral("offered to it once nothing works; output 1 held meanwhile");
const QString kTriggerToFlow = QStringLiteral("[IO_INPUT] trigger to the flow");

const QStringList kNgRoutes{"/dide/action/noactionmold", "/dide/action/redetect", "/dide/action/addtemplate"};
const QStringList kDataLostRoutes{"/dide/action/forcerestore"};
// The word of the stop: the mould hold and the alarm (the factory layout
// inspects the mould in one step).
const QString kStopWord = QStringLiteral("10100000");

class HoldBench {
public:
    HoldBench()
    {
        if (!net.ok())
            return;
        program = std::make_unique<ProgramFixture>();
        ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
        ZRC_DeviceInfos group = work->get_device_info();
        group.io_uuid = QStringLiteral("IOM-SIM");
        group.io_address = QStringLiteral("127.0.0.2");
        work->set_device_info(group);

        module = std::make_unique<IoModuleSimulator>(IoModuleSimulator::Config{});
        if (!module->start())
            return;
        program->io.setReactor(new TM_ZRU_IODevice);
        if (!wait([&] { return program->io.getIsCnted(); }))
            return;
        program->product.onWorkEvent = [this](const FlowUnit_Passport& p) {
            const bool noCheck = p.condition.cond_type & CondType_NoCheck;
            const int result = partIn && !noCheck ? FlowResult_NG : FlowResult_OK;
            return TestProductInterface::makeAnswer(result, {ProgramFixture::mainId(), ProgramFixture::subId()});
        };
        QObject::connect(&program->io, &FrameIO::sig_HasIOTrig, program->flow.get(),
                         &Product_Manager::slot_OnWork_IOTrig, Qt::QueuedConnection);
        // The machine starts with the safety door closed (input 1 high).
        module->setInputs(0b10);
        if (!wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == 0b10; }))
            return;
        program->flow->setStartOrStop(true);
        program->settle(100);
        m_ok = true;
    }
    ~HoldBench()
    {
        module.reset();
        program.reset();
    }
    bool ok() const { return m_ok; }

    // Runs the events until `done`, for at most 10 s.
    bool wait(const std::function<bool()>& done)
    {
        return hubtest::waitFor(done);
    }

    QStringList words() const
    {
        QStringList w;
        for (const IoModuleSimulator::Datagram& d : module->receivedStartingWith("<C;6;"))
            w << QString::fromLatin1(d.data.mid(d.data.lastIndexOf(';') + 1, 8));
        return w;
    }
    QString lastWord() const
    {
        const QStringList w = words();
        return w.isEmpty() ? QString() : w.last();
    }
    bool waitForWord(const QString& word)
    {
        return wait([&] { return lastWord() == word; });
    }
    bool idle() const
    {
        return program->flow->get_running_node() == -1 && program->flow->get_queue().isEmpty();
    }
    int ioCatches() const
    {
        int n = 0;
        for (const FlowUnit_Passport& p : program->product.workEvents)
            n += p.condition.cond_type == CondType_IOTrig;
        return n;
    }

    // The mould opens (input 0 rises with the door closed).
    void openMould()
    {
        module->setInputs(0b10);
        wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == 0b10; });
        module->setInputs(0b11);
    }

    // Runs the events until `target`'s thread has run a call queued to it
    // now: whatever that thread was doing or had queued before is done.
    bool passedThrough(QObject* target)
    {
        auto reached = std::make_shared<std::atomic_bool>(false);
        QMetaObject::invokeMethod(target, [reached] { reached->store(true); }, Qt::QueuedConnection);
        return wait([&] { return reached->load(); });
    }
    // The module's inputs `bits` reached the camera and it handled them to
    // the end: its link thread stored them and passed any trigger on, and
    // the IO frame's thread sent that trigger to the flow.
    bool inputHandled(int bits)
    {
        return wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == bits; })
               && passedThrough(program->io.getReactor()) && passedThrough(&program->io);
    }
    // The flow has taken everything sent to it so far, and no unit works.
    bool flowSettled()
    {
        return passedThrough(program->flow.get()) && wait([&] { return program->flow->get_running_node() == -1; });
    }
    // The module holds the outputs the camera wants.
    bool outputsSent()
    {
        return wait([&] { return lastWord() == ChgIO_Int2ASCII(ioworkinfo::outputBits() & 0xff); });
    }
    bool workEventOf(const QString& uuid) const
    {
        for (const FlowUnit_Passport& p : program->product.workEvents)
            if (p.uuid == uuid)
                return true;
        return false;
    }

    // Brings the machine into `stop` with the part in the mould.
    bool enter(Stop stop)
    {
        partIn = true;
        if (stop == Stop::DataLost)
            program->hub->handlingOfExceptionalEvent();  // as a work event that lost a camera's result does
        openMould();
        const bool stopped = wait([&] { return program->flow->get_NGStop_UiAbs() >= 0 && idle(); });
        stoppedUnit = program->flow->get_NGStop_UiAbs();
        return stopped && waitForWord(kStopWord);
    }

    QJsonObject runState() { return program->hub->getRunState(); }
    static QStringList routes(const QJsonObject& state)
    {
        QStringList r;
        for (const QJsonValue& v : state.value("release_actions").toArray())
            r << v.toString();
        return r;
    }

    // The next mould opening with the part in: what became of it, told once
    // the camera has handled the edge to the end and the module holds what
    // the camera wants.
    Next nextOpening(testsupport::LogCapture& log)
    {
        partIn = true;
        module->setInputs(0b10);
        if (!inputHandled(0b10) || !flowSettled())
            return Next::NotSeen;
        const int catches = ioCatches();
        const int refusals = log.count(kRefused) + log.count(kKept);
        const int sent = words().size();
        module->setInputs(0b11);
        if (!inputHandled(0b11) || !flowSettled() || !outputsSent())
            return Next::NotSeen;
        if (ioCatches() > catches)
            return Next::Inspected;
        if (log.count(kRefused) + log.count(kKept) > refusals)
            return Next::Held;
        for (const QString& w : words().mid(sent))
            if (w.startsWith('1'))
                return Next::Lost;  // held without a word in the log files
        return lastWord().startsWith('0') ? Next::Free : Next::Lost;
    }

    IsolatedNetwork net;  // first: the module and the link live in it
    std::unique_ptr<ProgramFixture> program;
    std::unique_ptr<IoModuleSimulator> module;
    bool partIn = true;
    int stoppedUnit = -1;

private:
    bool m_ok = false;
};

struct Row {
    const char* action;
    Stop stop;
    QString word;          // the output word after the action
    bool sysStop;          // "sys_stop" after it
    QStringList release;   // "release_actions" after it
    Next next;             // the next mould opening with the part in
    bool partOut = true;   // the operator took the part out before the action
    friend void PrintTo(const Row& r, std::ostream* os)
    {
        *os << r.action << (r.stop == Stop::NG ? " in an NG stop" : " in a data-lost stop");
    }
};

// Each action as the operator does it (the part is in or out as the row
// says), waited for until its own effect is seen: the answer of every
// request; the fate of the passport an action sends the flow (its work
// event, or the flow's log line naming it); the door's two edges handled
// and sent to the flow as triggers. Then the flow has settled and the
// module holds the outputs the camera wants.
void act(HoldBench& b, const QString& action, testsupport::LogCapture& log)
{
    const QByteArray agent = "hold-table-" + action.toUtf8();
    auto post = [&](const QString& route, const QJsonObject& body) {
        const testsupport::HttpAnswer a = b.program->request(route, body, {{"User-Agent", agent}});
        EXPECT_EQ(a.code, 0) << route.toStdString() << " " << a.raw.body.toStdString();
    };
    const QJsonObject step0{{"detect_index", b.stoppedUnit}};
    bool sendsPassport = true;
    if (action == "door") {
        sendsPassport = false;
        const int triggers = log.count(kTriggerToFlow);
        b.module->setInputs(0b00);  // the door opens, the mould stays down
        EXPECT_TRUE(b.inputHandled(0b00) && b.flowSettled() && b.outputsSent()) << "the door's opening";
        b.module->setInputs(0b10);  // and closes
        EXPECT_TRUE(b.inputHandled(0b10)) << "the door's closing";
        EXPECT_EQ(log.count(kTriggerToFlow), triggers + 2) << "the door's edges as triggers to the flow";
    } else if (action == "start") {
        sendsPassport = false;
        post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
    } else if (action == "stop") {
        sendsPassport = false;
        post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
    } else if (action == "resample") {
        // Refused while a stop holds the machine: nothing is armed, and no
        // passport reaches the flow.
        sendsPassport = false;
        const testsupport::HttpAnswer a =
            b.program->request("/dide/action/resample", QJsonObject{}, {{"User-Agent", agent}});
        EXPECT_EQ(a.code, 1) << a.raw.body.toStdString();
        EXPECT_TRUE(log.reachesLogFiles(QStringLiteral("/dide/action/resample refused: resample not taken")));
    } else if (action == "manual_catch" || action == "redetect" || action == "addtemplate"
               || action == "noactionmold") {
        QJsonObject body = step0;
        if (action == "addtemplate" || action == "noactionmold")  // the cameras it is for: this one
            body.insert("uuids", QJsonArray{ZRC_WorkInformation_Manager::getInstance()->get_deviceid()});
        post("/dide/action/" + action, body);
    } else {
        sendsPassport = action == "forcerestore";
        post("/dide/action/" + action, QJsonObject{});
    }
    if (sendsPassport) {
        const QString uuid = QString::fromUtf8(agent);
        EXPECT_TRUE(b.wait([&] { return b.workEventOf(uuid) || log.count("passport " + uuid) > 0; }))
            << "the flow never handled the passport of " << action.toStdString();
    }
    EXPECT_TRUE(b.flowSettled()) << "the flow still works after " << action.toStdString();
    EXPECT_TRUE(b.outputsSent()) << "the module never got the camera's outputs after " << action.toStdString() << ": "
                                 << b.words().join(' ').toStdString() << " (the camera's "
                                 << ChgIO_Int2ASCII(ioworkinfo::outputBits() & 0xff).toStdString() << ")";
}

class HoldTable : public ::testing::TestWithParam<Row> {};

TEST_P(HoldTable, TheActionLeavesTheWordTheRunStateAndTheNextOpeningAsTheRuleSays)
{
    const Row row = GetParam();
    HoldBench b;
    if (!b.net.ok())
        GTEST_SKIP() << "no private network here: " << b.net.error().toStdString();
    ASSERT_TRUE(b.ok()) << "the IO module did not come up: " << b.words().join(' ').toStdString();
    testsupport::LogCapture log;

    ASSERT_TRUE(b.enter(row.stop)) << b.words().join(' ').toStdString();
    QJsonObject state = b.runState();
    EXPECT_TRUE(state.value("sys_stop").toBool());
    EXPECT_EQ(HoldBench::routes(state), row.stop == Stop::NG ? kNgRoutes : kDataLostRoutes);

    b.module->setInputs(0b10);  // the mould's input falls: the next rise is an edge
    ASSERT_TRUE(b.inputHandled(0b10) && b.flowSettled());
    b.partIn = !row.partOut;
    act(b, QString::fromLatin1(row.action), log);
    EXPECT_EQ(b.lastWord(), row.word) << b.words().join(' ').toStdString() << "\n"
                                      << log.messages().mid(log.messages().size() - 40).join('\n').toStdString();
    state = b.runState();
    EXPECT_EQ(state.value("sys_stop").toBool(), row.sysStop);
    EXPECT_EQ(HoldBench::routes(state), row.release);

    const Next next = b.nextOpening(log);
    EXPECT_EQ(nextName(next), std::string(nextName(row.next))) << b.words().join(' ').toStdString() << "\n" << log.messages().mid(log.messages().size() - 60).join('\n').toStdString();
    // A mould opening that is not inspected finds the hold active: set
    // again with the alarm when it rested, else left as it was.
    if (next == Next::Held) {
        const QString expected = row.word.startsWith('0') ? kStopWord : row.word;
        EXPECT_TRUE(b.waitForWord(expected)) << b.words().join(' ').toStdString();
    }
}

const Row kRows[] = {
    // An NG stop: the part stays until the operator takes it out.
    {"redetect", Stop::NG, "00000000", false, {}, Next::Inspected},
    {"door", Stop::NG, "00000000", false, {}, Next::Inspected},
    {"addtemplate", Stop::NG, "00000000", false, {}, Next::Inspected},
    {"noactionmold", Stop::NG, "00000000", false, {}, Next::Inspected},
    {"clear_warn", Stop::NG, "00000000", true, kNgRoutes, Next::Held, false},
    {"shutup_alarm", Stop::NG, "10000000", true, kNgRoutes, Next::Held},
    {"stop", Stop::NG, "00000000", false, {}, Next::Free},
    {"start", Stop::NG, "10100000", true, kNgRoutes, Next::Held},
    {"resample", Stop::NG, "10100000", true, kNgRoutes, Next::Held},
    {"manual_catch", Stop::NG, "00000000", false, {}, Next::Inspected},
    {"forcerestore", Stop::NG, "00000000", false, {}, Next::Inspected},
    // The data-lost stop: only the forced restore releases it.
    {"redetect", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"door", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"addtemplate", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"noactionmold", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"clear_warn", Stop::DataLost, "00000000", true, kDataLostRoutes, Next::Held, false},
    {"shutup_alarm", Stop::DataLost, "10000000", true, kDataLostRoutes, Next::Held},
    {"stop", Stop::DataLost, "00000000", false, {}, Next::Free},
    {"start", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"resample", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"manual_catch", Stop::DataLost, "10100000", true, kDataLostRoutes, Next::Held},
    {"forcerestore", Stop::DataLost, "00000000", false, {}, Next::Inspected},
};

INSTANTIATE_TEST_SUITE_P(EveryAction, HoldTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.stop == Stop::NG ? "NGStop_" : "DataLostStop_")
                                    + QString::fromLatin1(info.param.action).remove('_').toStdString();
                         });

}  // namespace
