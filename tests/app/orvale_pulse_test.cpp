// An output pulse keeps its length while the camera's main thread is held
// busy. With "i_isNG1OK2" an OK pulses O2 for "i_closemold_pulse" s (0.5
// here). The main thread is held busy by its test hook (standing in for a
// work event that waits for a late sub camera) from just after the pulse's
// start until well past its end: the pulse still ends at its time, as the
// IO module's words show. The control runs the same pulse with the main
// thread free. (Timed on the main thread, the end of the busy row's pulse
// waited for the main thread: O2 stayed active the whole hold.) The hold
// stays below the limits after which a main loop counts as stalled and the
// machine is held.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace taughtcamera;

// The first output frame since the module last forgot that set O2 active,
// and the first after it that put O2 back to rest: their arrival on the
// simulator's clock (ns), -1 where none came yet.
struct O2Pulse {
    qint64 onNs = -1;
    qint64 offNs = -1;
};

O2Pulse o2Pulse(const IoModuleSimulator& io)
{
    O2Pulse p;
    for (const IoModuleSimulator::Datagram& d : io.receivedStartingWith("<C;6;")) {
        const QByteArray word = d.data.mid(d.data.lastIndexOf(';') + 1, 8);
        if (word.size() < 2)
            continue;
        if (p.onNs < 0) {
            if (word.at(1) == '1')
                p.onNs = d.atNs;
        } else if (word.at(1) == '0') {
            p.offNs = d.atNs;
            break;
        }
    }
    return p;
}

struct PulseRow {
    std::string name;
    bool busy;  // the main thread held busy across the pulse's end
    friend void PrintTo(const PulseRow& r, std::ostream* os) { *os << r.name; }
};

class PulseLength : public ::testing::TestWithParam<PulseRow> {};

TEST_P(PulseLength, AnOkPulseEndsAtItsTimeWhetherTheMainThreadIsBusyOrNot)
{
    const PulseRow& row = GetParam();
    constexpr qint64 kPulseMs = 500;
    // The words go out within the output window (1 ms) of the start and of
    // the end; the end may come late by the time the frame takes its lock
    // and the transport's timer fires.
    constexpr qint64 kAllowanceMs = 400;
    constexpr qint64 kBusyMs = 1400;  // from the pulse's start

    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const QString stall = c.root.path() + "/main-stall";
    c.extraEnv.append({"ORVALE_TEST_MAIN_STALL", stall});
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString why = c.setParams(
        QJsonObject{{"i_isNG1OK2", true}, {"i_thimble_pulse", 0.3}, {"i_closemold_pulse", kPulseMs / 1000.0}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_TRUE(c.awaitSettled().isEmpty()) << c.tail();

    // The empty mould opens: its OK pulses O2.
    ASSERT_TRUE(c.setPart(false));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const int logFrom = c.log().size();
    const auto since = [&] { return QString::fromUtf8(c.log().mid(logFrom)); };
    c.io->clearReceived();
    c.io->setInputs(kMouldOpen);
    ASSERT_TRUE(spinUntil([&] { return o2Pulse(*c.io).onNs >= 0; }, 30000))
        << "no OK pulse: " << c.outputWords().join(' ').toStdString() << "\n" << c.tail();

    if (row.busy) {
        {
            QFile busy(stall);
            ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
        }
        const qint64 onNs = o2Pulse(*c.io).onNs;
        spinUntil([&] { return IoModuleSimulator::clockNs() - onNs >= kBusyMs * 1000000; }, int(kBusyMs) + 1000);
        QFile::remove(stall);
    }

    ASSERT_TRUE(spinUntil([&] { return o2Pulse(*c.io).offNs >= 0; }, int(kPulseMs) + 10000))
        << "O2 stayed active: " << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    const O2Pulse pulse = o2Pulse(*c.io);
    const qint64 lengthMs = (pulse.offNs - pulse.onNs) / 1000000;
    EXPECT_GE(lengthMs, kPulseMs - 10) << c.outputWords().join(' ').toStdString();
    EXPECT_LE(lengthMs, kPulseMs + kAllowanceMs) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();

    if (row.busy) {
        // The hold began within the pulse and lasted past its end: the
        // hook's own lines in the log files say how long it held.
        ASSERT_TRUE(pollUntil([&] { return since().contains("main thread free again after"); }, 20000)) << c.tail();
        const QRegularExpressionMatch held =
            QRegularExpression("main thread free again after (\\d+) ms").match(since());
        ASSERT_TRUE(held.hasMatch()) << c.tail();
        EXPECT_GE(held.captured(1).toLongLong(), kBusyMs - 300) << c.tail();
    }
    // Nothing counted the main loop as stalled and cut the outputs: that
    // would end the pulse on its own.
    EXPECT_FALSE(since().contains("the machine is held (hold and alarm outputs)")) << c.tail();
    EXPECT_EQ(c.io->outputs() & 0b10, 0) << c.outputWords().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(MainThread, PulseLength,
                         ::testing::Values(PulseRow{"FreeControl", false}, PulseRow{"HeldBusy", true}),
                         testsupport::CaseName());

}  // namespace
