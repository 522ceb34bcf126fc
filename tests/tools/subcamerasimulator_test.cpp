// The sub-camera simulator loses the answers it is told to lose, on open
// connections and on new ones, and then answers by its script again.
#include "tools/subcamsim/subcamerasimulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// A port free on the loopback now.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString request(const QString& uuid, const QString& topic = QStringLiteral("/dide/action/io_catch(rpc)"))
{
    return SubCameraSimulator::frame(topic, uuid, QStringLiteral("MAIN"), QVariantMap{{QStringLiteral("detect_index"), 1}});
}

// The uuids of the work-event answers `peer` received, in order.
QStringList answered(const SimPeerClient& peer)
{
    QStringList uuids;
    for (const QString& text : peer.received()) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        if (o.value(QStringLiteral("topic")).toString().endsWith(QStringLiteral("(rpc_back)")))
            uuids << o.value(QStringLiteral("uuid")).toString();
    }
    return uuids;
}

TEST(SubCameraSimulator, LosesTheNextAnswersThenAnswersByItsScriptAgain)
{
    SubCameraSimulator::Config config;
    config.port = freePort();
    ASSERT_NE(config.port, 0);
    config.restPort = 0;
    SubCameraSimulator sim(config);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();

    SimPeerClient peer;
    ASSERT_TRUE(peer.open(QStringLiteral("127.0.0.1"), config.port));
    peer.send(request("u1"));
    ASSERT_TRUE(SubCameraSimulator::waitFor([&] { return answered(peer).size() == 1; }, 10000));

    // The next request goes unanswered; the one after it is answered (the
    // script answers at once and in order, so its answer comes after any
    // the lost one would have had).
    // A sync message meanwhile is no work event: answered, the loss kept.
    sim.loseNextAnswers(1);
    EXPECT_EQ(sim.lossesPending(), 1);
    peer.send(request("s1", QStringLiteral("/dide/sync/baseinfo(rpc)")));
    peer.send(request("u2"));
    peer.send(request("u3"));
    ASSERT_TRUE(SubCameraSimulator::waitFor([&] { return answered(peer).contains("u3"); }, 10000))
        << answered(peer).join(' ').toStdString();
    EXPECT_EQ(answered(peer), (QStringList{"u1", "s1", "u3"}));
    EXPECT_EQ(sim.answersLost(), 1);
    EXPECT_EQ(sim.lossesPending(), 0);

    // A loss asked for before a connection opens is taken on it too.
    sim.loseNextAnswers(1);
    SimPeerClient later;
    ASSERT_TRUE(later.open(QStringLiteral("127.0.0.1"), config.port));
    later.send(request("v1"));
    later.send(request("v2"));
    ASSERT_TRUE(SubCameraSimulator::waitFor([&] { return answered(later).contains("v2"); }, 10000))
        << answered(later).join(' ').toStdString();
    EXPECT_EQ(answered(later), QStringList{"v2"});
    EXPECT_EQ(sim.answersLost(), 2);
    EXPECT_EQ(sim.lostTimes().size(), 2);
    // Every request was received and recorded, the lost ones too.
    EXPECT_EQ(sim.frames().size(), 6);
}

}  // namespace
