// The hold latch of the IO frame against a model of its holds written
// apart (latchsequence.h), on a transport without sockets: the seeds that
// once found a release taking off another hold or a mark outliving its hold
// are kept as fixed seeds, and a few fresh seeds run each time (each
// printed). ORVALE_LATCH_SEED=N replays one seed. Thousands of fresh seeds
// run outside the suite: frameio_latch_seeds.
#include "latchsequence.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

constexpr int kSteps = 2500;

TEST(FrameLatchModel, EveryOutputIsHeldExactlyWhileAHoldIsOnIt)
{
    const std::vector<quint64> fixed = {
        1, 2, 3, 4, 11, 12, 13,
        // A start of work, a later hold, a second start of work.
        890976690, 192677043, 510864202, 822382429, 3869565732, 983101081, 1067230627, 125, 3896667927,
        2685928923,
        // Output 4 while it is the copy of another output.
        405755549, 480147634, 1123848823, 121, 1398746742, 1147280608,
        // Output 2.
        2500226184, 2991777378, 3735881312, 3896545078};
    for (const quint64 seed : latchtest::seedsToRun(fixed, 3)) {
        std::cout << "[ seed     ] " << seed << std::endl;
        const std::string failure = latchtest::runFakeSeed(seed, kSteps);
        if (!failure.empty())
            ADD_FAILURE() << failure;
    }
}

}  // namespace
