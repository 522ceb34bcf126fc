#pragma once
// Median and 99th percentile of round times, and a message handler that
// drops the program's log output (not part of what the benchmarks measure),
// and the machine's load for the figures.
#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace benchstats {

struct RoundStats {
    double median;
    double p99;
};

inline RoundStats roundStats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]};
}

inline void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// The machine's 1-, 5- and 15-minute load averages, printed beside the figures.
inline QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("?");
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() >= 3 ? fields.mid(0, 3).join(' ') : QByteArray("?");
}

}  // namespace benchstats
