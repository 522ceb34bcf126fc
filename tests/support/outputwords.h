#pragma once
// The output words a camera sent the IO module, as the changes they make:
// a camera sends a word again when the module's heartbeat shows other
// outputs than the ones it wants, which changes no output, so a repeated
// word counts once. Each word has a character per output, O1 first.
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
