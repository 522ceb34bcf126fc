/*
 * Turns raw output words into text for a person. Both describe() and stateOf() pass the word
 * through activeBits() first, so they work on active outputs and not on levels. take() compares
 * the state of each word with the one kept in m_state, so the words must come in the order they
 * were sent.
 */
#include "tools/iomodulesim/outputnarrator.h"

#include <QStringList>

namespace {

// What each output does in the standard layout, O1 first.
const char* const kMeanings[8] = {"mould held", "ejector held", "alarm", "copy of O1..O3",
                                  "unused",     "unused",       "unused", "unused"};
constexpr int kMouldHeld = 1 << 0;
constexpr int kEjectorHeld = 1 << 1;
constexpr int kAlarm = 1 << 2;

}  // namespace

QString OutputNarrator::describe(int bits) const
{
    const int active = activeBits(bits);
    if (active == 0)
        return QStringLiteral("all at rest (the mould may close)");
    QStringList names;
    for (int i = 0; i < 8; ++i) {
        if (active & (1 << i))
            names << QStringLiteral("O%1 %2").arg(i + 1).arg(QLatin1String(kMeanings[i]));
    }
    return names.join(QStringLiteral(", "));
}

OutputNarrator::State OutputNarrator::stateOf(int bits) const
{
    const int active = activeBits(bits);
    // The alarm is tested first, so a word with O1 and O3 active (value 5) is Alarm and not
    // Holding.
    if (active & kAlarm)
        return State::Alarm;
    if (active & (kMouldHeld | kEjectorHeld))
        return State::Holding;
    return State::Rest;
}

QString OutputNarrator::take(int bits)
{
    const State before = m_state;
    m_state = stateOf(bits);
    if (m_state == State::Alarm && before != State::Alarm) {
        // Counted only on entry to the alarm, so a repeated alarm word adds nothing. After one
        // release this gives 1 + 1, cycle 2.
        ++m_ng;
        return QStringLiteral("cycle %1: held (NG, alarm)").arg(m_released + m_ng);
    }
    if (m_state == State::Rest && before == State::Holding) {
        ++m_released;
        // All rest levels low: a cut gives this word too, so it is no verdict.
        const QString line = QStringLiteral("cycle %1: released").arg(m_released + m_ng);
        return m_restBits == 0 ? line : line + QStringLiteral(" (OK)");
    }
    if (m_state == State::Rest && before == State::Alarm)
        return QStringLiteral("alarm cleared: released");
    return QString();
}
