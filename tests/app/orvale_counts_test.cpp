// The production counters count only cycles that ran an inspection. One
// camera taught the way a plant teaches it (tools/demoteach), run as the
// whole program in a network namespace of its own beside the IO-module
// simulator. Each row runs one kind of cycle, then an inspected OK opening
// of the empty mould as the marker: once the marker is counted, the run
// state's "detect_number" and "detect_ng" and the day's records
// (/dide/context/history_record, "day_all" and "cur_all") have grown by the
// marker alone, or by the row's cycle too where it was inspected:
//   - a resample's sample taken by the mould's trigger: not counted, the log
//     files say so; the control, a sample taken by manual_catch: not counted;
//   - noactionmold on the stop of a step that inspects nothing (its regions
//     emptied): not counted; the control, noactionmold on the NG stop of a
//     part left in: counted, as an NG;
//   - the control of all: an inspected OK opening, counted.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace taughtcamera;

// The counters a cycle may move: the run state's and the day's records'.
struct Counts {
    int number = -1;  // "detect_number"
    int ng = -1;      // "detect_ng"
    int day = -1;     // the last 24 hours' "day_all", summed
    int current = -1; // "cur_all"

    bool operator==(const Counts& o) const
    {
        return number == o.number && ng == o.ng && day == o.day && current == o.current;
    }
    friend std::ostream& operator<<(std::ostream& os, const Counts& c)
    {
        return os << "detect_number " << c.number << ", detect_ng " << c.ng << ", day_all " << c.day << ", cur_all "
                  << c.current;
    }
};

Counts counts(const TaughtCamera& c)
{
    Counts out;
    const QJsonObject state = c.runState();
    out.number = state.value("detect_number").toInt(-1);
    out.ng = state.value("detect_ng").toInt(-1);
    const QJsonObject history = c.post("/dide/context/history_record").value("result").toObject();
    if (history.value("day_all").isArray()) {
        out.day = 0;
        for (const QJsonValue& v : history.value("day_all").toArray())
            out.day += v.toInt();
    }
    out.current = history.value("cur_all").toInt(-1);
    return out;
}

Counts plus(Counts c, int cycles, int ng)
{
    c.number += cycles;
    c.ng += ng;
    c.day += cycles;
    c.current += cycles;
    return c;
}

// Arms a resample keeping the templates; the run state waits for the sample.
void armResample(TaughtCamera& c)
{
    const QJsonObject answer = c.post("/dide/action/resample", QJsonObject{{"remove_template", false}});
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 4; }, 20000))
        << compact(c.runState()).toStdString();
}

// The operator ends the teaching after a sample: detection runs again.
void finishSampling(TaughtCamera& c)
{
    ASSERT_EQ(c.post("/dide/roi/finish_roiset").value("code").toInt(-1), 0);
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 0; }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
}

// Lets the mould of the stop pass unchecked; the machine is released.
void letPass(TaughtCamera& c)
{
    const QJsonObject answer = c.post("/dide/action/noactionmold",
                                      QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(pollUntil([&] { return !c.runState().value("sys_stop").toBool(true); }, 30000))
        << compact(c.runState()).toStdString();
    c.io->setInputs(kMouldClosed);
}

QString setRegions(TaughtCamera& c, const QJsonArray& rois)
{
    const QJsonObject answer = c.post("/dide/roi/setallparams", QJsonObject{{"rois", rois}});
    if (answer.value("code").toInt(-1) != 0)
        return "setallparams: " + compact(answer);
    return c.post("/dide/roi/finish_roiset").value("code").toInt(-1) == 0 ? QString() : "finish_roiset";
}

// --- the cycles of the rows ---

void inspectedOk(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(okThenClosed(c));
}

void ngStopLetPass(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(ngStop(c));
    ASSERT_TRUE(c.setPart(false));
    ASSERT_NO_FATAL_FAILURE(letPass(c));
}

void sampleAtAnOpening(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(armResample(c));
    const int logFrom = c.log().size();
    ASSERT_TRUE(c.setPart(false));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    ASSERT_TRUE(c.waitForLastWord(kReleased)) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    ASSERT_TRUE(pollUntil([&] { return c.log().mid(logFrom).contains("sampled in this cycle, not inspected: not counted"); },
                          20000))
        << c.tail();
    c.io->setInputs(kMouldClosed);
    ASSERT_NO_FATAL_FAILURE(finishSampling(c));
}

void sampleByManualCatch(TaughtCamera& c)
{
    ASSERT_NO_FATAL_FAILURE(armResample(c));
    ASSERT_TRUE(c.setPart(false));
    const QJsonObject caught = c.post("/dide/action/manual_catch", QJsonObject{{"detect_index", 1}});
    ASSERT_EQ(caught.value("code").toInt(-1), 0) << compact(caught).toStdString();
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("state").toInt() == 6; }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_NO_FATAL_FAILURE(finishSampling(c));
}

void uninspectedStopLetPass(TaughtCamera& c)
{
    const QJsonArray taught = c.post("/dide/roi/getallparams").value("result").toObject().value("rois").toArray();
    ASSERT_FALSE(taught.isEmpty());
    QString why = setRegions(c, QJsonArray());
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const int logFrom = c.log().size();
    ASSERT_TRUE(c.setPart(true));
    ASSERT_TRUE(c.waitForSettledWords()) << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    ASSERT_TRUE(pollUntil(
        [&] {
            const QJsonObject s = c.runState();
            return s.value("state").toInt() == 3 && s.value("sys_stop").toBool();
        },
        30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(c.log().mid(logFrom).contains("inspected nothing: its pass would free the mould")) << c.tail();
    ASSERT_TRUE(c.setPart(false));
    ASSERT_NO_FATAL_FAILURE(letPass(c));
    EXPECT_TRUE(pollUntil([&] { return c.log().mid(logFrom).contains("ended without an inspected step"); }, 20000))
        << c.tail();
    // Taught again, for the marker.
    why = setRegions(c, taught);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
}

struct Row {
    const char* name;
    std::function<void(TaughtCamera&)> cycle;
    int counted;  // production cycles the row's cycle adds
    int ng;       // of which NG
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

const std::vector<Row> kRows{
    {"AnInspectedOpening", inspectedOk, 1, 0},
    {"ASampleTakenByTheMouldsTrigger", sampleAtAnOpening, 0, 0},
    {"ASampleTakenByManualCatch", sampleByManualCatch, 0, 0},
    {"NoactionmoldOnTheStopOfAStepThatInspectsNothing", uninspectedStopLetPass, 0, 0},
    {"NoactionmoldOnAnNgStop", ngStopLetPass, 1, 1},
};

class ProductionCounts : public ::testing::TestWithParam<Row> {};

TEST_P(ProductionCounts, CountOnlyCyclesThatRanAnInspection)
{
    const Row& row = GetParam();
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();
    // One inspected cycle first: the day's records exist from then on.
    ASSERT_NO_FATAL_FAILURE(inspectedOk(c));
    Counts before;
    ASSERT_TRUE(pollUntil(
        [&] {
            before = counts(c);
            return before.number >= 1 && before.day >= 1 && before.current >= 1;
        },
        30000))
        << before;

    ASSERT_NO_FATAL_FAILURE(row.cycle(c));
    // The marker: an inspected OK, counted after the row's cycle.
    ASSERT_NO_FATAL_FAILURE(inspectedOk(c));
    const Counts expected = plus(before, row.counted + 1, row.ng);
    Counts now;
    EXPECT_TRUE(pollUntil(
        [&] {
            now = counts(c);
            return now.number >= expected.number && now.day >= expected.day && now.current >= expected.current;
        },
        30000))
        << now << "\n" << c.tail();
    EXPECT_EQ(now, expected) << "before the row: " << before << "\n" << c.tail();
}

INSTANTIATE_TEST_SUITE_P(Cycles, ProductionCounts, ::testing::ValuesIn(kRows), testsupport::CaseName());

}  // namespace
