// The hold latch's rules, one row each: a hold placed on an output, one
// request to rest it, and whether that request takes the hold off.
#include "io/iotypes.h"
#include "io/outputlatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Causes as the flow and the frame name them.
OutputCause cycleHold(quint64 token, int unit, int group)
{
    OutputCause c = OutputCause::of(OutputCause::CycleHold, QStringLiteral("a start output"));
    c.cycle = token;
    c.unit = unit;
    c.group = group;
    return c;
}
// The start of a cycle that waits for its inspection input (the
// semi-automatic input 1, until input 3).
OutputCause waitingHold(quint64 token, int unit, int group)
{
    OutputCause c = cycleHold(token, unit, group);
    c.waits = true;
    return c;
}
OutputCause opening(quint64 token, int unit, int group)
{
    OutputCause c = cycleHold(token, unit, group);
    c.kind = OutputCause::OpeningHold;
    return c;
}
OutputCause stop(quint64 token, int unit, int group)
{
    return OutputCause::stopOf(unit, group, token, QStringLiteral("the NG stop"));
}
// A pass of cycle `token` of `unit` in `group`: its verdict's output asked
// to rest, or the end of its pulse; `by`: the action that let it pass
// without a check.
OutputCause pass(quint64 token, int unit, int group, bool ng = false, const QString& by = QString(),
                 OutputCause::Kind kind = OutputCause::CycleVerdict)
{
    OutputCause c = OutputCause::of(kind, QStringLiteral("a verdict output"));
    c.cycle = token;
    c.unit = unit;
    c.group = group;
    c.ng = ng;
    c.unchecked_by = by;
    return c;
}
OutputCause of(OutputCause::Kind kind) { return OutputCause::of(kind, QStringLiteral("a release")); }

// clear_warn taken by the camera when `token` was the last token drawn.
OutputCause clearWarnTaken(quint64 token)
{
    OutputCause c = of(OutputCause::ClearWarning);
    c.cycle = token + 1;
    return c;
}

TEST(OutputLatch, EachReleaseTakesOffWhatItsRuleNames)
{
    // Tokens in the order things began: `t(n)` began before `t(n + 1)`.
    const quint64 base = OutputLatch::newCycleToken() + 1000;
    const auto t = [base](int n) { return base + quint64(n); };
    // A token drawn now, after every hold placed so far (a cycle begun later).
    const auto later = [] { return OutputLatch::newCycleToken(); };
    quint64 earlier = 0;  // a token drawn before a stop of work or a cut was placed
    const auto drawEarlier = [&] { earlier = OutputLatch::newCycleToken(); };
    const OutputCause workStop = of(OutputCause::WorkStopHold);
    const OutputCause cut = of(OutputCause::LinkCut);

    struct Row {
        const char* rule;
        std::function<OutputCause()> placed;
        std::function<OutputCause()> release;
        bool takenOff;
    };
    const std::vector<Row> rows = {
        // A cycle's hold.
        {"a cycle's own verdict", [&] { return cycleHold(t(10), 1, 0); }, [&] { return pass(t(10), 1, 0); }, true},
        {"a later cycle of its station", [&] { return cycleHold(t(10), 1, 0); }, [&] { return pass(t(12), 0, 0); }, true},
        {"a late output of an earlier cycle", [&] { return cycleHold(t(12), 1, 0); }, [&] { return pass(t(10), 1, 0); }, false},
        {"a later cycle of another station", [&] { return cycleHold(t(10), 1, 0); }, [&] { return pass(t(12), 3, 1); }, false},
        {"a part outside any station: every station's", [&] { return cycleHold(t(10), -1, -1); }, [&] { return pass(t(12), 3, 1); }, true},
        {"its own NG verdict asked to rest", [&] { return cycleHold(t(10), 1, 0); }, [&] { return pass(t(10), 1, 0, true); }, true},
        {"the end of its own pulse", [&] { return cycleHold(t(10), 1, 0); },
         [&] { return pass(t(10), 1, 0, false, QString(), OutputCause::CyclePulseEnd); }, true},
        {"a request naming no cause", [&] { return cycleHold(t(10), 1, 0); }, [&] { return of(OutputCause::Plain); }, false},
        // A pass that inspected nothing: only its own cycle's holds.
        {"a cycle: its own pass that inspected nothing", [&] { return cycleHold(t(10), 1, 0); },
         [&] { return pass(t(10), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, true},
        {"a cycle: a later pass of its station that inspected nothing", [&] { return cycleHold(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, false},
        {"an opening: a later pass of its unit that inspected nothing", [&] { return opening(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, false},
        {"a stop: a pass of its unit that inspected nothing", [&] { return stop(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, false},
        {"a stop of work: a cycle begun after it that inspected nothing", [&] { return workStop; },
         [&] { return pass(later(), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, false},
        {"a cut: a cycle begun after it that inspected nothing", [&] { return cut; },
         [&] { return pass(later(), 1, 0, false, QString::fromLatin1(OutputCause::kNotInspected)); }, false},
        {"its own start output asked to rest", [&] { return cycleHold(t(10), 1, 0); }, [&] { return cycleHold(t(10), 1, 0); }, false},
        {"the cut's rest", [&] { return cycleHold(t(10), 1, 0); }, [&] { return cut; }, false},
        {"its own cycle named", [&] { return cycleHold(t(10), 1, 0); },
         [&] { return OutputCause::takeOffCycle(t(10), QStringLiteral("a manual cycle passed")); }, true},
        {"another cycle named", [&] { return cycleHold(t(10), 1, 0); },
         [&] { return OutputCause::takeOffCycle(t(11), QStringLiteral("a manual cycle passed")); }, false},
        {"an opening: a cycle named with its token", [&] { return opening(t(10), 1, 0); },
         [&] { return OutputCause::takeOffCycle(t(10), QStringLiteral("a manual cycle passed")); }, false},
        // A cycle that waits for its inspection input: the release of a stop
        // beside it answers for that stop's mould only.
        {"a waiting cycle: a later release of a stop of its unit (noactionmold)", [&] { return waitingHold(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QStringLiteral("noactionmold")); }, false},
        {"a waiting cycle: a later release by addtemplate", [&] { return waitingHold(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QStringLiteral("addtemplate")); }, false},
        {"a waiting cycle: the inspected OK of its station", [&] { return waitingHold(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0); }, true},
        {"a waiting cycle: its station's sample", [&] { return waitingHold(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QString::fromLatin1(OutputCause::kSampled)); }, true},
        {"a waiting cycle: clear_warn", [&] { return waitingHold(t(10), 1, 0); }, [&] { return of(OutputCause::ClearWarning); }, true},
        {"a waiting cycle: setstatus \"stop\"", [&] { return waitingHold(t(10), 1, 0); },
         [&] { return of(OutputCause::StopDetection); }, true},
        // A kept opening.
        {"an opening: its own cycle, passed without a check", [&] { return opening(t(10), 1, 0); },
         [&] { return pass(t(10), 1, 0, false, QStringLiteral("noactionmold")); }, true},
        {"an opening: a later pass of its station without a check", [&] { return opening(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QStringLiteral("noactionmold")); }, false},
        {"an opening: a later inspected OK of its station", [&] { return opening(t(10), 1, 0); }, [&] { return pass(t(12), 0, 0); }, false},
        {"an opening: a later inspected OK of its own unit", [&] { return opening(t(10), 1, 0); }, [&] { return pass(t(12), 1, 0); }, false},
        {"an opening: a later NG of its station", [&] { return opening(t(10), 1, 0); }, [&] { return pass(t(12), 1, 0, true); }, false},
        {"an opening: a later inspected OK of another station", [&] { return opening(t(10), 1, 0); }, [&] { return pass(t(12), 3, 1); }, false},
        {"an opening: named", [&] { return opening(t(10), 1, 0); },
         [&] { return OutputCause::takeOffOpening(t(10), QStringLiteral("replaced by its stop")); }, true},
        {"an opening: another opening named", [&] { return opening(t(10), 1, 0); },
         [&] { return OutputCause::takeOffOpening(t(11), QStringLiteral("replaced by its stop")); }, false},
        // A stop, owned by its unit.
        {"a stop: an inspected OK of its unit begun after it", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(12), 1, 0); }, true},
        {"a stop: an OK of its unit begun before it", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(8), 1, 0); }, false},
        {"a stop: an OK of another unit of its station", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(12), 0, 0); }, false},
        {"a stop: an OK of another station", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(12), 3, 1); }, false},
        {"a stop: an OK of a unit nobody knows", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(12), -1, -1); }, false},
        {"a stop: an NG verdict of its unit asked to rest", [&] { return stop(t(10), 1, 0); }, [&] { return pass(t(12), 1, 0, true); }, false},
        {"a stop: the end of an NG pulse of its unit", [&] { return stop(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, true, QString(), OutputCause::CyclePulseEnd); }, false},
        {"a stop: a release aimed at its unit (noactionmold)", [&] { return stop(t(10), 1, 0); },
         [&] { return pass(t(12), 1, 0, false, QStringLiteral("noactionmold")); }, true},
        {"a stop: a release aimed at another unit", [&] { return stop(t(10), 1, 0); },
         [&] { return pass(t(12), 0, 0, false, QStringLiteral("noactionmold")); }, false},
        {"a stop: named", [&] { return stop(t(10), 1, 0); }, [&] { return OutputCause::takeOffStop(1, QStringLiteral("moved")); }, true},
        {"a stop: another unit's named", [&] { return stop(t(10), 1, 0); }, [&] { return OutputCause::takeOffStop(0, QStringLiteral("moved")); }, false},
        {"a stop: clear_warn", [&] { return stop(t(10), 1, 0); }, [&] { return of(OutputCause::ClearWarning); }, true},
        {"a stop: clear_warn taken after it", [&] { return stop(t(10), 1, 0); }, [&] { return clearWarnTaken(t(10)); }, true},
        {"a stop: clear_warn taken before it", [&] { return stop(t(10), 1, 0); }, [&] { return clearWarnTaken(t(9)); }, false},
        {"a cycle: clear_warn taken before it began", [&] { return cycleHold(t(10), 1, 0); }, [&] { return clearWarnTaken(t(9)); }, false},
        {"an opening: clear_warn taken after it", [&] { return opening(t(10), 1, 0); }, [&] { return clearWarnTaken(t(11)); }, true},
        {"an opening: clear_warn taken before it", [&] { return opening(t(10), 1, 0); }, [&] { return clearWarnTaken(t(9)); }, false},
        {"a stop: setstatus \"stop\"", [&] { return stop(t(10), 1, 0); }, [&] { return of(OutputCause::StopDetection); }, true},
        {"a stop: the links back", [&] { return stop(t(10), 1, 0); }, [&] { return of(OutputCause::LinksSettled); }, false},
        {"a stop: a start of work", [&] { return stop(t(10), 1, 0); }, [&] { return of(OutputCause::WorkStartSettled); }, false},
        {"the data-lost stop: an OK of any unit", [&] { return stop(t(10), -1, -1); }, [&] { return pass(t(12), -1, -1); }, false},
        {"the data-lost stop: forcerestore names it", [&] { return stop(t(10), -1, -1); },
         [&] { return OutputCause::takeOffStop(-1, QStringLiteral("forcerestore")); }, true},
        // A stop of work.
        {"a stop of work: a cycle begun after it", [&] { return workStop; }, [&] { return pass(later(), 1, 0, true); }, true},
        {"a stop of work: a cycle begun before it", [&] { drawEarlier(); return workStop; }, [&] { return pass(earlier, 1, 0); }, false},
        {"a stop of work: a start of work", [&] { return workStop; }, [&] { return of(OutputCause::WorkStartSettled); }, true},
        {"a stop of work: setstatus \"stop\"", [&] { return workStop; }, [&] { return of(OutputCause::StopDetection); }, false},
        {"a stop of work: the links back", [&] { return workStop; }, [&] { return of(OutputCause::LinksSettled); }, false},
        {"a stop of work: clear_warn", [&] { return workStop; }, [&] { return of(OutputCause::ClearWarning); }, true},
        // A cut.
        {"a cut: the links back", [&] { return cut; }, [&] { return of(OutputCause::LinksSettled); }, true},
        {"a cut: a cycle begun after it", [&] { return cut; }, [&] { return pass(later(), 1, 0); }, true},
        {"a cut: a cycle begun before it", [&] { drawEarlier(); return cut; }, [&] { return pass(earlier, 1, 0); }, false},
        {"a cut: a start of work", [&] { return cut; }, [&] { return of(OutputCause::WorkStartSettled); }, false},
        {"a cut: setstatus \"stop\"", [&] { return cut; }, [&] { return of(OutputCause::StopDetection); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        OutputLatch latch;
        const OutputLatch::Decision placed = latch.decide(kOutputHold, true, row.placed());
        ASSERT_TRUE(placed.latched);
        const OutputLatch::Decision d = latch.decide(kOutputHold, false, row.release());
        EXPECT_EQ(!latch.isLatched(kOutputHold), row.takenOff);
        EXPECT_EQ(d.active, !row.takenOff);
    }
}

// A stop of a unit recorded again is the same lock, let go only by a cycle
// of that unit begun after the newer record; the alarm is never held.
TEST(OutputLatch, AStopRecordedAgainIsOneLockFromTheNewerRecord)
{
    const quint64 base = OutputLatch::newCycleToken() + 1000;
    OutputLatch latch;
    latch.decide(kOutputHold, true, stop(base + 10, 1, 0));
    latch.decide(kOutputHold, true, stop(base + 20, 1, 0));
    ASSERT_EQ(latch.holdsOn(kOutputHold).size(), 1);
    latch.decide(kOutputHold, false, pass(base + 15, 1, 0));
    EXPECT_TRUE(latch.isLatched(kOutputHold));
    latch.decide(kOutputHold, false, pass(base + 25, 1, 0));
    EXPECT_FALSE(latch.isLatched(kOutputHold));

    EXPECT_FALSE(latch.decide(kOutputAlarm, true, stop(base + 30, 1, 0)).latched);
    EXPECT_FALSE(latch.isLatched(kOutputAlarm));
}

// A kept opening is the station's until its own cycle begins; from then on
// it is that cycle's hold, let go as the cycle's is (here by a re-look of its
// unit begun later, after an NG).
TEST(OutputLatch, AKeptOpeningBecomesItsCyclesHoldWhenThatCycleBegins)
{
    const quint64 base = OutputLatch::newCycleToken() + 1000;
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "its cycle began and ended NG" : "its cycle has not begun");
        OutputLatch latch;
        latch.decide(kOutputHold, true, opening(base + 10, 1, 0));
        if (begun)
            latch.decide(kOutputHold, true, pass(base + 10, 1, 0, true));
        latch.decide(kOutputHold, false, pass(base + 12, 1, 0));
        EXPECT_EQ(latch.isLatched(kOutputHold), !begun);
    }
}

// An opening whose cycle only holds the mould for the inspection to come
// (its start output names it waiting), however its start finds it: the
// release of a stop of its unit leaves it, the inspected pass takes it off.
TEST(OutputLatch, AnOpeningWaitingForItsInspectionOutlivesTheReleaseOfAStopBesideIt)
{
    const quint64 base = OutputLatch::newCycleToken() + 1000;
    for (const bool takenOverFirst : {true, false}) {
        SCOPED_TRACE(takenOverFirst ? "its cycle took the opening over, then its start output"
                                    : "its start output, then the take-over");
        OutputLatch latch;
        latch.decide(kOutputHold, true, opening(base + 10, 1, 0));
        if (takenOverFirst)
            latch.takeOverOpening(base + 10, 1, 0);
        latch.decide(kOutputHold, true, waitingHold(base + 10, 1, 0));
        if (!takenOverFirst)
            latch.takeOverOpening(base + 10, 1, 0);
        latch.decide(kOutputHold, true, stop(base + 11, 1, 0));
        latch.decide(kOutputHold, false, pass(base + 12, 1, 0, false, QStringLiteral("noactionmold")));
        EXPECT_TRUE(latch.isLatched(kOutputHold));
        latch.decide(kOutputHold, false, pass(base + 13, 1, 0));
        EXPECT_FALSE(latch.isLatched(kOutputHold));
    }
}

// Once the inspection a waiting cycle held the mould for has begun in its
// station, its hold waits no more: the release of the stop that inspection
// ends in takes it off. An inspection begun in another station, or one
// begun before the waiting cycle, leaves it waiting.
TEST(OutputLatch, AWaitingCycleWaitsNoMoreOnceItsStationsInspectionBegins)
{
    const quint64 base = OutputLatch::newCycleToken() + 1000;
    const struct {
        const char* name;
        int group;      // the station whose inspection begins
        quint64 token;  // that inspection's cycle
        bool takenOff;  // by the release of a stop of its unit afterwards
    } rows[] = {{"its own station's inspection", 0, base + 11, true},
                {"another station's inspection", 1, base + 11, false},
                {"an inspection begun before it", 0, base + 9, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OutputLatch latch;
        latch.decide(kOutputHold, true, waitingHold(base + 10, 1, 0));
        latch.inspectionBegins(row.group, row.token);
        latch.decide(kOutputHold, false, pass(base + 12, 1, 0, false, QStringLiteral("noactionmold")));
        EXPECT_EQ(!latch.isLatched(kOutputHold), row.takenOff);
    }
}

}  // namespace
