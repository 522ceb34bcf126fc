#pragma once
// A number as the operator reads it in an answer, a record or a log line:
// the shortest text that reads back as the very same number. A whole number
// up to 2^53 is written with every digit ("2000001", "2147483648", never
// "2e+06"); any other number in the shortest of its plain and exponent
// forms ("0.29", "1e-07", "1e+20"). Any thread.
#include <QString>

QString numberText(double value);
