// The hold latch of the IO frame, on the camera's real frame (VCam_IO) and
// its real UDP link in a private network: the model sequence of
// latchsequence.h, whose heartbeats, input changes, need-repair (code 4) and
// group texts (code 22) go through the link as the module's and the app's
// datagrams would.
//
// What is checked here is the wire: after every step every output the
// model holds is active in the word the camera keeps, the simulated module
// comes to hold that word, and no output frame it got rests an output held
// through the step and the one before at an unchanged active level.
//
// A second sequence adds role changes through group texts: made a sub
// camera and the main camera again, no word reaches the module before the
// outputs are settled, then the word the camera keeps.
//
// The model's exact set of holds is checked, over many more seeds, without
// sockets (frameio_latch_model_test.cpp). A failure prints its seed;
// ORVALE_LATCH_SEED=N replays that one sequence.
#include "latchsequence.h"
#include "linkbench.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <iostream>

namespace {

using namespace iotest;

#define SKIP_WITHOUT_NETWORK(bench)                                 \
    if (!(bench).ok())                                              \
    GTEST_SKIP() << "no private network: " << (bench).why().toStdString()

constexpr int kSteps = 800;
const QByteArray kGroupText = "(M1);(IOM-SIM;127.0.0.2);(CAMSELF;127.0.0.1);(CAMSUB1;127.0.0.3)";

QByteArray word(int bits)
{
    QByteArray w(8, '0');
    for (int i = 0; i < 8; ++i) {
        if (bits & (1 << i))
            w[i] = '1';
    }
    return w;
}

// The output word in an output frame "<C;6;id;OOOOOOOO>", -1 for another message.
int frameWord(const QByteArray& datagram)
{
    const QList<QByteArray> f = datagram.trimmed().mid(1).split(';');
    if (f.size() < 4 || f.at(0) != "C" || f.at(1) != "6")
        return -1;
    int bits = 0;
    for (int i = 0; i < 8 && i < f.at(3).size(); ++i) {
        if (f.at(3).at(i) == '1')
            bits |= 1 << i;
    }
    return bits;
}

// The transport's events as datagrams on the real link.
class LinkPeer : public latchtest::Peer {
public:
    explicit LinkPeer(LinkBench& bench) : b(bench) {}
    void heartbeat(int in, int out) override
    {
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(in) + ";" + word(out) + ">");
    }
    void inputWord(int bits) override { b.analyse(kModuleIp, 10411, "<S;5;IOM-SIM;" + word(bits) + ">"); }
    // The link's contact follows the module's heartbeats: one keeps it.
    void contact(bool on) override
    {
        if (on)
            heartbeat(0, 0);
    }
    void other(std::mt19937_64& rng) override
    {
        if (rng() % 2 == 0)
            b.analyse(kModuleIp, 10411, "<S;4;IOM-SIM;127.0.0.2>");
        else
            b.analyse(rng() % 2 ? kAppIp : kModuleIp, 40000, "<A;22;CAMSELF;" + kGroupText + ">");
    }
    bool inContact() const override { return b.frame->getIsCnted(); }

    LinkBench& b;
};

std::string trailOf(latchtest::Sequence& s)
{
    const std::string t = s.log().str();
    return t.substr(t.size() > 1500 ? t.size() - 1500 : 0);
}

TEST(FrameLatch, NoWordOnTheWireRestsAnOutputThatAHoldKeeps)
{
    for (const quint64 seed : latchtest::seedsToRun({1, 2, 890976690, 405755549}, 1)) {
        std::cout << "[ seed     ] " << seed << std::endl;
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        LinkPeer peer(b);
        latchtest::Sequence s(*b.frame, peer, seed, false);
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");  // in contact
        // Outputs held through the previous step at an unchanged active level.
        int steadyBefore = 0;
        for (int n = 0; n < kSteps; ++n) {
            const int heldBefore = s.holds().mask();
            const int activeBefore = s.activeWord();
            s.step(n);
            s.log() << "\n";
            const std::string failure = s.check();
            if (!failure.empty())
                FAIL() << failure << " at step " << n << " of seed " << seed << " (replay: ORVALE_LATCH_SEED=" << seed
                       << "); the last steps:\n"
                       << trailOf(s);

            // The module comes to hold the kept word, and no frame it got
            // rests an output held through this step and the one before (a
            // frame may leave a moment after its step), each at an
            // unchanged active level.
            const int active = s.activeWord();
            const int steady = heldBefore & s.holds().mask() & ~(activeBefore ^ active);
            if (!IoModuleSimulator::waitFor([&] { return b.module->outputs() == ioworkinfo::outputBits(); }, 5000))
                FAIL() << "the module holds " << b.module->outputs() << ", the camera keeps "
                       << ioworkinfo::outputBits() << " at step " << n << " of seed " << seed
                       << "; the last steps:\n"
                       << trailOf(s);
            for (const IoModuleSimulator::Datagram& d : b.module->received()) {
                const int w = frameWord(d.data);
                const int rested = w < 0 ? 0 : (w ^ active) & steady & steadyBefore;
                if (rested)
                    FAIL() << "the module got " << d.data.toStdString() << ", resting outputs " << rested
                           << " (bit i: output i+1) at step " << n << " of seed " << seed
                           << " (replay: ORVALE_LATCH_SEED=" << seed << "); the last steps:\n"
                           << trailOf(s);
            }
            b.module->clearReceived();
            steadyBefore = steady;
        }
    }
}

// Made a sub camera by a group text (another camera drives the module, whose
// heartbeats report that camera's words) and then the main camera again:
// until the outputs are settled no word reaches the module, so the one it
// kept from before is never sent again; once settled, the module gets the
// word the camera keeps.
struct RoleChange {
    latchtest::Sequence& s;
    LinkBench& b;

    static QByteArray groupText(bool selfMain)
    {
        return selfMain ? kGroupText : QByteArray("(M1);(IOM-SIM;127.0.0.2);(CAMSUB1;127.0.0.3);(CAMSELF;127.0.0.1)");
    }
    int moduleFrames() const { return b.module->receivedStartingWith("<C;6;").size(); }

    // "" when no word reached the module that should not.
    std::string run(int n)
    {
        s.log() << n << ":made a sub camera by a group text";
        b.analyse(kAppIp, 40000, "<A;22;CAMSELF;" + groupText(false) + ">");
        if (ioworkinfo::isMainCamera())
            return "the group text did not make this camera a sub camera";
        // What this camera sent before is in the module's socket by now (a
        // sub sends nothing): take it in before counting.
        QCoreApplication::processEvents();
        const int framesBefore = moduleFrames();
        // The other main camera's word, reported by the module.
        const int other = s.pick(256);
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(s.pick(256)) + ";" + word(other) + ">");
        s.log() << " (the module holds " << other << "), main again";
        b.analyse(kAppIp, 40000, "<A;22;CAMSELF;" + groupText(true) + ">");
        if (!ioworkinfo::isMainCamera())
            return "the group text did not make this camera the main camera again";
        // Heartbeats reporting the other camera's word, which differs from
        // the word kept: nothing is sent before the settle.
        for (int k = 0; k < 3; ++k)
            b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;" + word(s.pick(256)) + ";" + word(other) + ">");
        // A frame would leave within the 1 ms window: none may come.
        if (IoModuleSimulator::waitFor([&] { return moduleFrames() > framesBefore; }, 100)) {
            const auto frames = b.module->receivedStartingWith("<C;6;");
            return "made main again, the camera sent " + frames.last().data.toStdString()
                   + " before its outputs were settled";
        }
        // The settle: a reset that keeps what holds; from then on the module
        // gets the word the camera keeps.
        b.link->setOutputsSettled(true);
        s.resetToRest(QStringLiteral("made main again"));
        const int kept = ioworkinfo::outputBits();
        const auto lastFrame = [&] {
            const auto frames = b.module->receivedStartingWith("<C;6;");
            return frames.isEmpty() ? QByteArray() : frames.last().data;
        };
        if (!IoModuleSimulator::waitFor(
                [&] { return moduleFrames() > framesBefore && lastFrame().contains(";" + word(kept) + ">"); }, 5000))
            return "after the settle the module got " + lastFrame().toStdString() + ", the camera keeps "
                   + word(kept).toStdString();
        return std::string();
    }
};

TEST(FrameLatch, ARoleChangeSendsNothingBeforeTheSettleAndRestsNoHold)
{
    for (const quint64 seed : latchtest::seedsToRun({11, 12, 13}, 1)) {
        std::cout << "[ seed     ] " << seed << std::endl;
        LinkBench b;
        SKIP_WITHOUT_NETWORK(b);
        LinkPeer peer(b);
        latchtest::Sequence s(*b.frame, peer, seed, false);
        RoleChange role{s, b};
        b.analyse(kModuleIp, 10411, "<S;3;IOM-SIM;00000000;00000000>");  // in contact
        for (int n = 0; n < kSteps / 2; ++n) {
            std::string failure;
            if (s.pick(20) == 0)
                failure = role.run(n);
            else
                s.step(n);
            s.log() << "\n";
            if (failure.empty())
                failure = s.check();
            if (!failure.empty())
                FAIL() << failure << " at step " << n << " of seed " << seed << " (replay: ORVALE_LATCH_SEED=" << seed
                       << "); the last steps:\n"
                       << trailOf(s);
        }
    }
}

}  // namespace
