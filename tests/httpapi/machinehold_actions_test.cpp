// Every operator action and the safety door, in an NG stop and in the
// data-lost stop, through the camera program's own objects: the HTTP
// service, the hub, the flow built from the factory parameters and the IO
// frame, whose UDP link talks to the simulated IO module in a private
// network. The application's work events are scripted: a part left in the
// mould makes every detection NG, a no-check cycle passes whatever is in it.
//
// For each action the table says the output word after it, what the run
// state reports ("sys_stop", "release_actions"), and what becomes of the
// next mould opening with the part still in: inspected, held (refused with
// the hold active), or free (only after the explicit stop of detection).
// One rule is behind every row: the hold output rests only while the next
// trigger will be inspected.
#include "support/logcapture.h"
#include "support/programfixture.h"

#include "flow/flowgroup_standard.h"
#include "foundation/zrc_workinformation_manager.h"
#include "io/tm_zru_iodevice.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/iomodulesim/isolatednetwork.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testsupport::ProgramFixture;
using testsupport::TestProductInterface;

enum class Stop { NG, DataLost };
enum class Next { Inspected, Held, Free };

const char* nextName(Next n)
{
    return n == Next::Inspected ? "inspected" : n == Next::Held ? "held" : "free";
}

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
    int workEvents() const { return program->product.workEvents.size(); }

    // The mould opens (input 0 rises with the door closed).
    void openMould()
    {
        module->setInputs(0b10);
        wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == 0b10; });
        module->setInputs(0b11);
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

    // The next mould opening with the part in: what became of it.
    Next nextOpening(testsupport::LogCapture& log)
    {
        partIn = true;
        const int catches = ioCatches();
        const int refusals = log.count(QStringLiteral("not taken: the machine is held by"));
        module->setInputs(0b10);
        wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == 0b10; });
        module->setInputs(0b11);
        const bool seen = wait([&] {
            return ioCatches() > catches || log.count(QStringLiteral("not taken: the machine is held by")) > refusals
                   || !program->flow->get_queue().isEmpty();
        });
        if (!seen)
            return Next::Free;  // reported below as a failure to see the trigger
        if (ioCatches() > catches)
            return Next::Inspected;
        if (!program->flow->get_queue().isEmpty())
            return Next::Free;
        return Next::Held;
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

// Each action as the operator does it; the part is in or out as the row says.
void act(HoldBench& b, const QString& action)
{
    auto post = [&](const QString& route, const QJsonObject& body) {
        const testsupport::HttpAnswer a = b.program->request(route, body);
        EXPECT_EQ(a.code, 0) << route.toStdString() << " " << a.raw.body.toStdString();
    };
    const QJsonObject step0{{"detect_index", b.stoppedUnit}};
    if (action == "door") {
        b.module->setInputs(0b00);  // the door opens, the mould stays down
        b.wait([&] { return ZRC_WorkInformation_Manager::getInstance()->get_working_info().input_bits == 0; });
        b.program->settle(300);
        b.module->setInputs(0b10);  // and closes
    } else if (action == "start") {
        post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
        post("/dide/action/setstatus", QJsonObject{{"status", "start"}});
    } else if (action == "stop") {
        post("/dide/action/setstatus", QJsonObject{{"status", "stop"}});
    } else if (action == "resample") {
        // Refused while a stop holds the machine: nothing is armed.
        const testsupport::HttpAnswer a = b.program->request("/dide/action/resample", QJsonObject{});
        EXPECT_EQ(a.code, 1) << a.raw.body.toStdString();
    } else if (action == "manual_catch" || action == "redetect" || action == "addtemplate"
               || action == "noactionmold") {
        post("/dide/action/" + action, step0);
    } else {
        post("/dide/action/" + action, QJsonObject{});
    }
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
    b.partIn = !row.partOut;
    const int before = b.workEvents();
    act(b, QString::fromLatin1(row.action));
    // The action has run when its passports are handled and the word is the
    // row's; a word that never comes fails below with the words sent.
    b.wait([&] { return b.lastWord() == row.word && b.idle() && b.workEvents() >= before; });
    b.program->settle(300);
    EXPECT_EQ(b.lastWord(), row.word) << b.words().join(' ').toStdString() << "\n"
                                      << log.messages().mid(log.messages().size() - 40).join('\n').toStdString();
    state = b.runState();
    EXPECT_EQ(state.value("sys_stop").toBool(), row.sysStop);
    EXPECT_EQ(HoldBench::routes(state), row.release);

    const Next next = b.nextOpening(log);
    EXPECT_EQ(nextName(next), std::string(nextName(row.next))) << b.words().join(' ').toStdString();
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
