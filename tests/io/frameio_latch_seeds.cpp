// Thousands of fresh seeds of the latch's model sequence (latchsequence.h),
// outside the suite: ORVALE_LATCH_SEEDS=N (default 2000; ORVALE_LATCH_RUNS
// is read as well). Prints every seed it draws and a summary; the exit code
// is nonzero when one failed, with its shortest failing trail.
// ORVALE_LATCH_SEED=N replays one seed.
#include "latchsequence.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <chrono>
#include <iostream>

namespace {

constexpr int kSteps = 2500;

TEST(FrameLatchSeeds, FreshSeedsHoldTheInvariant)
{
    // The frame's log lines of thousands of sequences are not read here.
    QLoggingCategory::setFilterRules(QStringLiteral("level_1.info=false\nlevel_1.warning=false\ndefault.debug=false"));
    const int runs = qEnvironmentVariableIntValue("ORVALE_LATCH_RUNS") > 0
                         ? qEnvironmentVariableIntValue("ORVALE_LATCH_RUNS")
                         : latchtest::freshSeeds(2000);
    const auto began = std::chrono::steady_clock::now();
    int failed = 0;
    const std::vector<quint64> seeds = latchtest::seedsToRun({}, runs);
    for (const quint64 seed : seeds) {
        const std::string failure = latchtest::runFakeSeed(seed, kSteps);
        std::cout << "seed " << seed << (failure.empty() ? " passed" : " FAILED") << std::endl;
        if (!failure.empty()) {
            ++failed;
            ADD_FAILURE() << failure;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << "summary: " << seeds.size() << " seeds of " << kSteps << " steps, " << failed << " failed, "
              << seconds << " s" << std::endl;
}

}  // namespace
