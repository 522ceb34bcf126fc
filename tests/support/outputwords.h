#pragma once
// The output words a camera sent the IO module, as the changes they make:
// a camera sends a word again when the module's heartbeat shows other
// outputs than the ones it wants, which changes no output, so a repeated
// word counts once. Each word has a character per output, O1 first.
#include "support/clientrun.h"
#include "tools/iomodulesim/iomodulesimulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace testsupport {

inline QStringList wordChanges(const QStringList& words)
{
    QStringList out;
    for (const QString& w : words)
        if (out.isEmpty() || out.last() != w)
            out << w;
    return out;
}

// The output words of the frames the module was sent since it last forgot.
inline QStringList sentWords(const IoModuleSimulator& io)
{
    QStringList words;
    for (const IoModuleSimulator::Datagram& d : io.receivedStartingWith("<C;6;"))
        words << QString::fromLatin1(d.data.mid(d.data.lastIndexOf(';') + 1, 8));
    return words;
}

// Runs the thread's events until the last word the module was sent is
// `word`, or `ms` pass.
inline bool waitForLastWord(const IoModuleSimulator& io, const QString& word, int ms = 30000)
{
    return IoModuleSimulator::waitFor(
        [&] {
            const QStringList w = sentWords(io);
            return !w.isEmpty() && w.last() == word;
        },
        ms);
}

// Whether the words the module was sent have settled: the camera has
// answered two of the module's heartbeats since the module took the last
// word it was sent (the module applies a word as it takes it). A camera
// answers each heartbeat and, when it shows other outputs than the ones it
// wants, sends its word again right after; a heartbeat the module sent
// before it took the last word may still ask for that. Those heartbeats
// are answered before the later ones, so once two later ones are answered,
// the words the camera had to send for what came before have come: the
// words from then on are what comes next.
inline bool wordsSettled(const IoModuleSimulator& io)
{
    const QList<IoModuleSimulator::Datagram> received = io.received();
    int answered = 0;
    for (int i = received.size() - 1; i >= 0 && !received.at(i).data.startsWith("<C;6;"); --i)
        if (received.at(i).data.startsWith("<C;3;"))
            ++answered;
    return answered >= 2;
}

// Runs the thread's events until the words the module was sent have
// settled (wordsSettled), or `ms` pass.
inline bool waitForSettledWords(const IoModuleSimulator& io, int ms = 30000)
{
    return IoModuleSimulator::waitFor([&] { return wordsSettled(io); }, ms, 20);
}

// Runs the thread's events until the last word the module was sent holds
// the machine: the mould hold (O1) and the alarm (O3) active, whichever
// step holds it; or `ms` pass.
inline bool waitForHoldWord(const IoModuleSimulator& io, int ms = 30000)
{
    return IoModuleSimulator::waitFor(
        [&] {
            const QStringList w = sentWords(io);
            return !w.isEmpty() && w.last().startsWith('1') && w.last().mid(2, 1) == QLatin1String("1");
        },
        ms);
}

// The words that put the mould hold (O1, the word's first character) to
// rest: the mould may close on them.
inline QStringList holdAtRest(const QStringList& words)
{
    QStringList atRest;
    for (const QString& w : words)
        if (!w.startsWith('1'))
            atRest << w;
    return atRest;
}

// The words as a cycle's flow drives them: an opening holds O1 from its
// edge, before its cycle drives its other start outputs (O2); where that
// hold went out in a frame of its own, its word is left out.
inline QStringList withoutTheEdgeWord(QStringList words)
{
    if (words.size() > 1 && words.at(0) == QLatin1String("10000000") && words.at(1).startsWith('1')
        && words.at(1) != words.at(0))
        words.removeFirst();
    return words;
}

// The word of output bits `bits` (bit i = output i + 1), O1 first.
inline QString outputWord(int bits)
{
    QString w(8, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i))
            w[i] = QLatin1Char('1');
    return w;
}

// The input word a camera's run state says it has taken ("io_input", one
// entry an input, input 1 first); -1 without one.
inline int inputsTaken(const QJsonObject& runState)
{
    const QJsonArray bits = runState.value("io_input").toArray();
    if (bits.size() != 8)
        return -1;
    int word = 0;
    for (int i = 0; i < 8; ++i)
        word |= (bits.at(i).toInt() & 1) << i;
    return word;
}

// Sets the module's inputs and runs the thread's events until the camera's
// run state (`runState`) shows it has taken them, or `ms` pass; empty on
// success, else why not.
inline QString setInputsTaken(IoModuleSimulator& io, const std::function<QJsonObject()>& runState, int word,
                              int ms = 30000)
{
    io.setInputs(word);
    int taken = -1;
    if (!clientrun::spinUntil([&] { return (taken = inputsTaken(runState())) == word; }, ms))
        return QStringLiteral("the camera did not take the inputs %1 (it has %2)")
            .arg(outputWord(word), taken < 0 ? QStringLiteral("none") : outputWord(taken));
    return QString();
}

// One opening of the mould, the start of a cycle: what the module held as
// it began; `why` says why the cycle did not start.
struct Opening {
    QString why;
    QString before;
};

// Opens the mould from the state the camera has been seen to take: the
// inputs go to `closed` and the camera shows it has taken them, the words
// the module was sent have settled and are forgotten, and the inputs go to
// `open`. The words the module is sent from then on are the cycle's own.
inline Opening openFromTakenInputs(IoModuleSimulator& io, const std::function<QJsonObject()>& runState, int closed,
                                   int open)
{
    Opening o;
    o.why = setInputsTaken(io, runState, closed);
    if (!o.why.isEmpty())
        return o;
    if (!waitForSettledWords(io)) {
        o.why = QStringLiteral("the camera did not answer two heartbeats since the module took its last word");
        return o;
    }
    io.clearReceived();
    o.before = outputWord(io.outputs());
    io.setInputs(open);
    return o;
}

// Whether the words the module was sent since `opening` make the steps
// `expected`, in order and nothing else. The camera sends a change as one
// word when its outputs change within a moment of each other; on a loaded
// machine one change can reach the module in two words. A word between two
// steps, each output at its level in the step before or in the step after,
// is such a part of the next step; a word sent again changes nothing.
inline ::testing::AssertionResult cycleWords(const IoModuleSimulator& io, const Opening& opening,
                                             const QStringList& expected)
{
    const QStringList sent = sentWords(io);
    const auto said = [&] {
        return "sent " + sent.join(' ').toStdString() + " from " + opening.before.toStdString() + ", awaited " +
               expected.join(' ').toStdString();
    };
    if (!opening.why.isEmpty())
        return ::testing::AssertionFailure() << opening.why.toStdString();
    const QStringList steps = QStringList{opening.before} + expected;
    const auto between = [](const QString& from, const QString& to, const QString& w) {
        if (w.size() != from.size() || w.size() != to.size())
            return false;
        for (int i = 0; i < w.size(); ++i)
            if (w.at(i) != from.at(i) && w.at(i) != to.at(i))
                return false;
        return true;
    };
    int at = 0;  // the step reached
    for (const QString& w : sent) {
        if (at + 1 < steps.size() && w == steps.at(at + 1))
            ++at;
        else if (w != steps.at(at) && !(at + 1 < steps.size() && between(steps.at(at), steps.at(at + 1), w)))
            return ::testing::AssertionFailure() << w.toStdString() << " is no step of the cycle: " << said();
    }
    if (at + 1 < steps.size())
        return ::testing::AssertionFailure() << "the steps from " << steps.at(at + 1).toStdString()
                                             << " on were not sent: " << said();
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
