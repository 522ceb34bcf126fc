/*
 * Checks the text that numberText gives for a double, first against a table of fixed values and
 * then by reading random values back. Together they demand that no precision is lost and that
 * whole numbers up to 2^53 never appear with an exponent.
 */
#include "foundation/numbertext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct TextCase {
    double value;
    const char* text;
};

TEST(NumberText, WholeNumbersHaveEveryDigitAndOthersTheShortestText)
{
    // Minus zero loses its sign. 0.1 needs one digit, but 0.1 + 0.2 is a different double and
    // needs seventeen to be told from 0.3.
    const TextCase cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {-5, "-5"},
        {60, "60"},
        {2000000, "2000000"},
        {2000001, "2000001"},
        {100000001, "100000001"},
        {2e9, "2000000000"},
        {2147483648.0, "2147483648"},
        {-2147483649.0, "-2147483649"},
        {1e10, "10000000000"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        // Past 2^53 a double no longer holds every whole number.
        {9007199254740994.0, "9007199254740994"},
        {1e20, "1e+20"},
        {-1e300, "-1e+300"},
        {0.29, "0.29"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2000000.05, "2000000.05"},
        {123456.789, "123456.789"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(numberText(c.value).toStdString(), c.text) << "value " << c.value;
}

TEST(NumberText, EveryTextReadsBackAsTheSameNumber)
{
    // Changes with each run, so failures print it; put it here to repeat one.
    const unsigned seed = std::random_device{}();
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<quint64> bits;
    // Up to 2^53 either way each whole number has an exact double.
    std::uniform_int_distribution<qint64> whole(-(qint64(1) << 53), qint64(1) << 53);
    for (int i = 0; i < 100000; ++i) {
        double value = 0;
        if (i % 2) {
            const quint64 b = bits(gen);
            // Random bits reach every exponent, tiny and huge; infinities and NaN are skipped.
            std::memcpy(&value, &b, sizeof value);
            if (!std::isfinite(value))
                continue;
        } else {
            value = double(whole(gen));
        }
        const QByteArray text = numberText(value).toLatin1();
        // Compares by value, so "0" for minus zero passes.
        ASSERT_EQ(std::strtod(text.constData(), nullptr), value) << text.constData() << " (seed " << seed << ")";
        // Never the six digits of a default format where they lose some.
        if (value == std::trunc(value) && std::abs(value) <= 9007199254740992.0) {
            ASSERT_FALSE(text.contains('e')) << text.constData() << " (seed " << seed << ")";
        }
    }
}

}  // namespace
