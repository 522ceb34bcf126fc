// The hold latch of the IO frame against a model of its holds kept apart
// (latchsequence.h), on a transport without sockets: a few fixed seeds and
// fresh seeds each run (each printed; ORVALE_LATCH_SEEDS=N runs N fresh
// ones, 200 by default). ORVALE_LATCH_SEED=N replays one seed. A failure
// prints its seed and the shortest trail of its steps that still fails.
// Thousands of fresh seeds run outside the suite too: frameio_latch_seeds.
#include "latchsequence.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <iostream>

namespace {

constexpr int kSteps = 600;

TEST(FrameLatchModel, EveryOutputIsHeldByTheOwnersTheModelSaysAndDrivenSo)
{
    // The frame's log lines of hundreds of sequences are not read here.
    QLoggingCategory::setFilterRules(QStringLiteral("level_1.info=false\nlevel_1.warning=false\ndefault.debug=false"));
    const std::vector<quint64> fixed = {1, 2, 3, 4, 11, 12, 13, 890976690, 405755549, 2500226184};
    int failed = 0;
    for (const quint64 seed : latchtest::seedsToRun(fixed, latchtest::freshSeeds(200))) {
        const std::string failure = latchtest::runFakeSeed(seed, kSteps);
        if (!failure.empty()) {
            std::cout << "[ seed     ] " << seed << " FAILED" << std::endl;
            ADD_FAILURE() << failure;
            // One shrunk failure is enough to read; the rest only count.
            if (++failed >= 3)
                break;
        }
    }
}

}  // namespace
