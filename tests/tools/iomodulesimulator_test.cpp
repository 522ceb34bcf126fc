// The IO-module simulator keeps with each datagram the time it came to the
// module's socket, not the time the simulator's thread got round to reading
// it: the tests time the camera's output words by it (how long a pulse
// lasted), and their thread is often busy elsewhere while words come.
#include "tools/iomodulesim/iomodulesimulator.h"

#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// A UDP port free on the loopback now.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost)))
        return 0;
    return probe.localPort();
}

TEST(IoModuleSimulator, KeepsWhenEachDatagramCameNotWhenItWasRead)
{
    IoModuleSimulator::Config config;
    config.address = QHostAddress::LocalHost;
    config.port = freeUdpPort();
    ASSERT_NE(config.port, 0);
    config.heartbeatMs = 0;
    IoModuleSimulator module(config);
    ASSERT_TRUE(module.start()) << module.errorString().toStdString();

    QUdpSocket camera;
    ASSERT_TRUE(camera.bind(QHostAddress(QHostAddress::LocalHost)));
    // Sends an output frame; the simulator's clock just before and just
    // after (on the loopback the datagram is in the module's socket when
    // the send returns).
    const auto sendFrame = [&](const QByteArray& word, qint64* before, qint64* after) {
        *before = IoModuleSimulator::clockNs();
        const QByteArray frame = "<C;6;CAM;" + word + ">";
        const bool sent = camera.writeDatagram(frame, config.address, config.port) == frame.size();
        *after = IoModuleSimulator::clockNs();
        return sent;
    };

    // The kernel turns its receive stamps on a moment after a socket first
    // asks for them: the frames are sent once a frame shows they are on
    // (a simulator that stamps a datagram when it reads it never gets here).
    qint64 before = 0;
    qint64 after = 0;
    ASSERT_TRUE(IoModuleSimulator::waitFor(
        [&] {
            const QList<IoModuleSimulator::Datagram> got = module.received();
            if (!got.isEmpty() && got.last().atNs <= after)
                return true;
            module.clearReceived();
            sendFrame("00000000", &before, &after);
            return false;
        },
        10000, 20))
        << "no datagram was ever kept with the time it came";
    module.clearReceived();

    // Two frames in a row, both read only after the second was sent: each
    // keeps its own time.
    qint64 firstBefore = 0;
    qint64 firstAfter = 0;
    qint64 secondBefore = 0;
    qint64 secondAfter = 0;
    ASSERT_TRUE(sendFrame("10100000", &firstBefore, &firstAfter));
    ASSERT_TRUE(sendFrame("00000000", &secondBefore, &secondAfter));
    ASSERT_TRUE(IoModuleSimulator::waitFor([&] { return module.received().size() == 2; }, 10000));
    const QList<IoModuleSimulator::Datagram> got = module.received();
    EXPECT_GE(got[0].atNs, firstBefore);
    EXPECT_LE(got[0].atNs, firstAfter);
    EXPECT_GE(got[1].atNs, secondBefore);
    EXPECT_LE(got[1].atNs, secondAfter);
}

}  // namespace
