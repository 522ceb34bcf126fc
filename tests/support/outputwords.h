#pragma once
// The output words a camera sent the IO module, as the changes they make:
// a camera sends a word again when the module's heartbeat shows other
// outputs than the ones it wants, which changes no output, so a repeated
// word counts once. Each word has a character per output, O1 first.
#include "tools/iomodulesim/iomodulesimulator.h"

#include <QString>
#include <QStringList>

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

}  // namespace testsupport
