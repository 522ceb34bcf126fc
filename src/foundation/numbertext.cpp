#include "foundation/numbertext.h"

#include <charconv>
#include <cmath>

QString numberText(double value)
{
    // Every whole number up to 2^53 is a double exactly: all its digits.
    constexpr double kExactWhole = 9007199254740992.0;
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) <= kExactWhole)
        return QString::number(qint64(value));
    // Without a format or precision to_chars writes the shortest text that
    // reads back as the same double.
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    if (r.ec != std::errc())
        return QString::number(value, 'g', 17);  // 64 characters hold every double: not reached
    return QString::fromLatin1(text, int(r.ptr - text));
}
