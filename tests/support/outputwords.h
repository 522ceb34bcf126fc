#pragma once
// The output words a camera sent the IO module, as the changes they make:
// a camera sends a word again when the module's heartbeat shows other
// outputs than the ones it wants, which changes no output, so a repeated
// word counts once.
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

}  // namespace testsupport
