// A user flow holds what it inspects. One camera taught the way a plant
// teaches it, run as the whole program in a network namespace of its own
// beside the IO-module simulator, with the user flow (-1) in force:
//   - the camera's own standard layout (get_userflow 0) with the mould
//     step's trigger changed so that it holds nothing, drives output 1 to
//     its rest level, or starts no inspection (with or without a hold) is
//     refused by set_userflow naming "userflow" and why, and nothing is
//     stored; the layout itself is taken (the control);
//   - so is that trigger holding output 2 (the ejector) alone, and a unit
//     whose "index" is not its position, each naming the unit; the same
//     trigger holding output 1 beside output 2 is taken (the control);
//   - a change of output 1's rest level, which would read the stored hold as
//     a rest, is refused naming the key, whether setparams rebuilds the flow
//     or keeps it, and after a restart the part-in opening is still held;
//   - every start mode of the standard layout, with no option block and
//     with each block, as get_userflow gives it: each one taken is held and
//     found NG at a part-in opening through the real program; each one
//     refused names its reason and stores nothing;
//   - a flow that cannot hold the mould, stored while another layout was in
//     force and then made the model by PARAM.db, never comes into force: at
//     a start the standard layout runs in its place and the machine is held
//     as a named stop; at a re-read of PARAM.db the set stays out of force;
//     either way the run state and the log files say why and what to do,
//     and after the operator's clear_warn the next part-in opening is held.
//
// Needs root (network namespaces); skips otherwise.
#include "taughtcamera.h"
#include "support/casenames.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <functional>
#include <vector>
#include <string>

namespace {

using namespace taughtcamera;

// Input 3, which starts the mould step in the semi-automatic layouts.
constexpr int kInput3 = 0b100;

QJsonObject storedUserFlow(const TaughtCamera& c)
{
    return c.post("/dide/system/get_userflow", QJsonObject{{"mode_type", -2}}).value("result").toObject();
}

QJsonObject storeUserFlow(const TaughtCamera& c, const QJsonObject& flow)
{
    return c.post("/dide/system/set_userflow", QJsonObject{{"userflow", flow}});
}

QJsonObject layoutOfNow(const TaughtCamera& c)
{
    QJsonObject layout = c.post("/dide/system/get_userflow", QJsonObject{{"mode_type", 0}}).value("result").toObject();
    layout.remove("io");
    return layout;
}

// Either hold output (O1 the mould, O2 the product) is active.
bool holdsAny(const TaughtCamera& c)
{
    return (c.io->outputs() & 0b11) != 0;
}

// A part in, the mould opens (semi-automatic: input 1, then, once the flow
// has taken it and waits at the mould step, input 3): the opening is
// inspected, found NG, and the machine is held throughout the verdict.
void partInOpeningIsHeldAndNg(TaughtCamera& c, bool semiAutomatic)
{
    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    const int ng = c.verdicts("ng");
    const int triggers = c.triggers();
    c.io->setInputs(c.mouldOpen);
    if (semiAutomatic) {
        ASSERT_TRUE(spinUntil([&] { return c.triggers() > triggers; }, 60000)) << c.tail();
        ASSERT_TRUE(spinUntil([&] { return c.runState().value("cur_detect").toInt(-1) == 1; }, 30000))
            << compact(c.runState()).toStdString() << "\n" << c.tail();
        c.io->setInputs(c.mouldOpen | kInput3);
    }
    EXPECT_TRUE(spinUntil([&] { return c.verdicts("ng") > ng; }, 30000)) << "the opening was not inspected\n"
                                                                          << c.tail();
    EXPECT_TRUE(holdsAny(c)) << "the module's outputs " << c.io->outputs() << "; words "
                             << c.outputWords().join(' ').toStdString();
}

// The part out, the mould closed, the operator's clear_warn: nothing held.
void releaseAndClose(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(false));
    c.io->setInputs(kMouldClosed);
    const QJsonObject answer = c.post("/dide/action/clear_warn");
    ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    ASSERT_TRUE(spinUntil([&] { return !holdsAny(c); }, 20000))
        << c.outputWords().join(' ').toStdString() << "\n" << c.tail();
}

// The camera all tests of this file share: taught once, the user flow (the
// standard layout without product detection, as get_userflow 0 gives it)
// stored and in force.
class UserFlowCamera : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        camera = std::make_unique<TaughtCamera>();
        if (!camera->net.ok())
            return;
        QString why = camera->start();
        if (why.isEmpty())
            why = camera->teach();
        if (why.isEmpty()) {
            layout = layoutOfNow(*camera);
            const QJsonObject answer = storeUserFlow(*camera, layout);
            if (answer.value("code").toInt(-1) != 0)
                why = "set_userflow: " + compact(answer);
        }
        if (why.isEmpty())
            why = camera->setParams(QJsonObject{{"i_program_logic", -1}, {"i_program_logic_custom", 0}});
        setUpFault = why;
    }
    static void TearDownTestSuite() { camera.reset(); }

protected:
    void SetUp() override
    {
        if (!camera->net.ok())
            GTEST_SKIP() << "no network namespaces here: " << camera->net.error().toStdString();
        ASSERT_TRUE(setUpFault.isEmpty()) << setUpFault.toStdString() << "\n" << camera->tail();
    }

    static std::unique_ptr<TaughtCamera> camera;
    static QJsonObject layout;
    static QString setUpFault;
};

std::unique_ptr<TaughtCamera> UserFlowCamera::camera;
QJsonObject UserFlowCamera::layout;
QString UserFlowCamera::setUpFault;

// `flow` with the mould step's trigger (the IO condition on input 1 that
// starts the inspection) changed by `change`; empty when there is none.
QJsonObject withMouldTrigger(QJsonObject flow, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray units = flow.value("units").toArray();
    bool found = false;
    for (int u = 0; u < units.size(); ++u) {
        QJsonObject unit = units.at(u).toObject();
        if (!unit.value("enable").toBool(true))
            continue;
        QJsonArray conditions = unit.value("part_cond").toArray();
        for (int i = 0; i < conditions.size(); ++i) {
            QJsonObject cond = conditions.at(i).toObject();
            if (cond.value("type") != "FlowPart_Cond_IO" || cond.value("input").toArray() != QJsonArray{QJsonArray{0, 1}}
                || !cond.value("cond_flags").toArray().at(1).toBool())
                continue;
            change(cond);
            conditions.replace(i, cond);
            found = true;
        }
        unit.insert("part_cond", conditions);
        units.replace(u, unit);
    }
    flow.insert("units", units);
    return found ? flow : QJsonObject();
}

// Each way the mould step's trigger can let the mould close on what it
// inspects is refused while the user flow is in force: code 1 naming
// "userflow" and the reason, in the log files too, and the stored file
// stays; the layout as given is taken (the control, last).
TEST_F(UserFlowCamera, AFlowThatDoesNotHoldWhatItInspectsIsRefusedAndNothingIsStored)
{
    TaughtCamera& c = *camera;
    ASSERT_EQ(storedUserFlow(c), layout);
    const auto setDetects = [](QJsonObject& cond, bool detects) {
        QJsonArray flags = cond.value("cond_flags").toArray();
        flags.replace(1, detects);
        cond.insert("cond_flags", flags);
    };
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> change;
        const char* why;
    } refused[] = {
        {"no output", [](QJsonObject& cond) { cond.remove("output"); },
         "starts an inspection on input 1 high without holding output 1 (the mould hold) active until the verdict "
         "(it drives neither output 1 nor 2)"},
        {"output 1 at its rest level",
         [](QJsonObject& cond) {
             QJsonArray outputs = cond.value("output").toArray();
             for (int o = 0; o < outputs.size(); ++o) {
                 QJsonObject out = outputs.at(o).toObject();
                 if (out.value("o_index").toInt(-1) == 0)
                     out.insert("o_level_abs", 0);
                 outputs.replace(o, out);
             }
             cond.insert("output", outputs);
         },
         "(it drives output 1 to its rest level)"},
        {"no detection, no output",
         [&](QJsonObject& cond) {
             setDetects(cond, false);
             cond.remove("output");
         },
         "builds no detect unit that an input trigger starts"},
        {"no detection, output 1 held", [&](QJsonObject& cond) { setDetects(cond, false); },
         "builds no detect unit that an input trigger starts"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const QJsonObject flow = withMouldTrigger(layout, r.change);
        ASSERT_FALSE(flow.isEmpty()) << "the layout has a mould trigger";
        const int logBefore = c.log().size();
        const QJsonObject answer = storeUserFlow(c, flow);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains("\"userflow\"")) << compact(answer).toStdString();
        EXPECT_TRUE(answer.value("msg").toString().contains(r.why)) << compact(answer).toStdString();
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logBefore).contains(r.why); }, 60000)) << c.tail();
        EXPECT_EQ(storedUserFlow(c), layout);
    }
    const QJsonObject answer = storeUserFlow(c, layout);
    EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
}

// The flow in force, as get_userflow -1 answers it.
QJsonObject flowInForce(const TaughtCamera& c)
{
    return c.post("/dide/system/get_userflow", QJsonObject{{"mode_type", -1}}).value("result").toObject();
}

// The mould step's trigger holding output 2 (the ejector) where the layout
// holds output 1; `alsoOutput1`: output 1 held beside it.
QJsonObject withTheEjectorHeld(const QJsonObject& layout, bool alsoOutput1)
{
    return withMouldTrigger(layout, [&](QJsonObject& cond) {
        QJsonArray outputs;
        for (const QJsonValue& v : cond.value("output").toArray()) {
            QJsonObject out = v.toObject();
            if (out.value("o_index").toInt(-1) == 0) {
                if (alsoOutput1)
                    outputs.append(out);
                out.insert("o_index", 1);
                out.insert("obj", out.value("obj").toString() + "-o2");
            }
            outputs.append(out);
        }
        cond.insert("output", outputs);
    });
}

// A refused user flow names the unit and what fails: the mould step's
// trigger holding output 2 (the ejector) in place of output 1 lets the
// mould close on what it inspects; a unit whose "index" is not its
// position is not built. Each is refused with code 1 naming "userflow",
// the unit and why, in the log files too; neither the stored file nor the
// flow in force changes. The control: the same trigger holding output 1
// beside output 2 is taken.
TEST_F(UserFlowCamera, ARefusedFlowNamesTheUnitAndWhyAndNothingIsStored)
{
    TaughtCamera& c = *camera;
    ASSERT_EQ(storedUserFlow(c), layout);
    const QJsonArray units = layout.value("units").toArray();
    ASSERT_EQ(units.size(), 2) << compact(layout).toStdString();
    const QString mouldName = units.at(1).toObject().value("name").toString();
    QJsonObject misplaced = layout;
    {
        QJsonArray moved = units;
        QJsonObject mould = moved.at(1).toObject();
        mould.insert("index", 5);
        moved.replace(1, mould);
        misplaced.insert("units", moved);
    }
    const struct {
        const char* name;
        QJsonObject flow;
        QStringList says;
    } refused[] = {
        {"the mould trigger holding output 2 alone", withTheEjectorHeld(layout, false),
         {QString("unit 1 (\"%1\"): its condition \"").arg(mouldName),
          "starts an inspection on input 1 high holding output 2 alone (the ejector, which does not keep the mould "
          "from closing), and no unit right after it holds output 1 (the mould hold) before its detection"}},
        {"a unit whose index is not its position", misplaced,
         {QString("builds no inspection: the unit \"%1\" at position 1 is not built: its \"index\" 5 is not its "
                  "position")
              .arg(mouldName)}},
    };
    const QJsonObject inForce = flowInForce(c);
    ASSERT_FALSE(inForce.value("units").toArray().isEmpty()) << compact(inForce).toStdString();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.flow.isEmpty());
        const int logBefore = c.log().size();
        const QJsonObject answer = storeUserFlow(c, r.flow);
        EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
        const QString msg = answer.value("msg").toString();
        EXPECT_TRUE(msg.contains("\"userflow\"")) << compact(answer).toStdString();
        EXPECT_FALSE(msg.contains("units built")) << compact(answer).toStdString();
        for (const QString& part : r.says) {
            EXPECT_TRUE(msg.contains(part)) << part.toStdString() << "\n" << compact(answer).toStdString();
            EXPECT_TRUE(spinUntil([&] { return c.log().mid(logBefore).contains(part.toUtf8()); }, 60000))
                << part.toStdString() << "\n" << c.tail();
        }
        EXPECT_EQ(storedUserFlow(c), layout);
        EXPECT_EQ(flowInForce(c), inForce);
    }
    const QJsonObject held = withTheEjectorHeld(layout, true);
    ASSERT_FALSE(held.isEmpty());
    const QJsonObject answer = storeUserFlow(c, held);
    EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
    EXPECT_EQ(storedUserFlow(c), held);
    ASSERT_EQ(storeUserFlow(c, layout).value("code").toInt(-1), 0);
    ASSERT_EQ(storedUserFlow(c), layout);
}

// The stored flow holds output 1 at level 1 with its rest level 0. Setting
// that rest level to 1 would read the hold as a rest at the next build: it
// is refused naming the key, getparams stays, whether setparams rebuilds
// the flow (custom 0) or keeps it (custom 1, then a restart), and the
// part-in opening is held and found NG.
TEST_F(UserFlowCamera, ARestLevelChangeThatWouldTurnTheHoldIntoARestIsRefused)
{
    TaughtCamera& c = *camera;
    ASSERT_EQ(storedUserFlow(c), layout);
    ASSERT_EQ(c.params().value("i_output1_init_status").toInt(-1), 0);
    for (const int custom : {0, 1}) {
        SCOPED_TRACE(custom ? "custom 1, then a restart" : "custom 0");
        QString why = c.setParams(QJsonObject{{"i_program_logic", -1}, {"i_program_logic_custom", custom}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QJsonObject before = c.params();
        why = c.setParams(QJsonObject{{"i_output1_init_status", 1}});
        EXPECT_TRUE(why.contains("\"code\":1")) << why.toStdString();
        EXPECT_TRUE(why.contains("\\\"i_output1_init_status\\\" 1")) << why.toStdString();
        EXPECT_TRUE(why.contains("levels (\\\"o_level_abs\\\") are absolute")) << why.toStdString();
        EXPECT_TRUE(why.contains("store the flow again with set_userflow")) << why.toStdString();
        EXPECT_TRUE(why.contains("it drives output 1 to its rest level")) << why.toStdString();
        EXPECT_EQ(c.params(), before);
        if (custom == 1) {
            why = c.restart(SIGTERM);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
            why = c.awaitSettled();
            ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        }
        ASSERT_NO_FATAL_FAILURE(partInOpeningIsHeldAndNg(c, false));
        EXPECT_TRUE((c.io->outputs() & 0b1) != 0) << "O1 holds: " << c.io->outputs();
        ASSERT_NO_FATAL_FAILURE(releaseAndClose(c));
    }
    const QString why = c.setParams(QJsonObject{{"i_program_logic_custom", 0}});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
}

// ---- A stored flow that cannot hold the mould ----

// The mould step's trigger of `flow` with its output 1 action changed by
// `change`; empty when there is none.
QJsonObject withHoldOutput(const QJsonObject& flow, const std::function<void(QJsonObject&)>& change)
{
    bool changed = false;
    const QJsonObject result = withMouldTrigger(flow, [&](QJsonObject& cond) {
        QJsonArray outputs = cond.value("output").toArray();
        for (int o = 0; o < outputs.size(); ++o) {
            QJsonObject out = outputs.at(o).toObject();
            if (out.value("o_index").toInt(-1) != 0)
                continue;
            change(out);
            outputs.replace(o, out);
            changed = true;
        }
        cond.insert("output", outputs);
    });
    return changed ? result : QJsonObject();
}

// PARAM.db's set with `changes`, written as another writer would (the
// program down).
QString editStoredParams(const TaughtCamera& c, const QJsonObject& changes)
{
    const QString row = sqlite3(c.paramDb(), "select value from sysparam where name='paramsjson';");
    QJsonObject stored = QJsonDocument::fromJson(row.toUtf8()).object();
    if (stored.isEmpty())
        return QStringLiteral("PARAM.db holds no parameter set: ") + row;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        stored.insert(it.key(), it.value());
    QString text = compact(stored);
    sqlite3(c.paramDb(), "update sysparam set value='" + text.replace('\'', "''") + "' where name='paramsjson';");
    return QString();
}

// A part in, the mould opens: the module is sent a word that holds the
// mould (O1 active) and keeps it.
void partInOpeningSendsTheHold(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(true));
    c.io->clearReceived();
    c.io->setInputs(c.mouldOpen);
    const auto holdSent = [&] {
        for (const QString& w : c.outputWords())
            if (w.startsWith('1'))
                return true;
        return false;
    };
    EXPECT_TRUE(spinUntil(holdSent, 30000)) << "no hold sent: words " << c.outputWords().join(' ').toStdString()
                                            << "\n" << c.tail();
    EXPECT_TRUE(spinUntil([&] { return c.moduleHolds(); }, 10000)) << c.outputWords().join(' ').toStdString();
}

// The operator lets the mould go by hand (the part taken out): nothing holds.
void releaseByHand(TaughtCamera& c)
{
    ASSERT_TRUE(c.setPart(false));
    QJsonObject answer;
    // A release given while the held opening is still being handled is
    // refused: given again until taken.
    ASSERT_TRUE(spinUntil(
        [&] {
            answer = c.post("/dide/action/noactionmold",
                            QJsonObject{{"detect_index", c.stoppedStep()}, {"uuids", QJsonArray{kDeviceId}}});
            return answer.value("code").toInt(-1) == 0;
        },
        30000))
        << compact(answer).toStdString() << "\n" << c.tail();
    ASSERT_TRUE(spinUntil([&] { return !c.moduleHolds() && !c.runState().value("sys_stop").toBool(true); }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    c.io->setInputs(kMouldClosed);
}

// A flow that cannot hold the mould, stored with set_userflow (code 0)
// while the standard layout is in force, and then made the model in
// PARAM.db ("i_program_logic" -1, as a hand edit or an older version would
// leave it): in each of three forms, at a start and at a re-read of
// PARAM.db, it never comes into force. At a start the standard layout runs
// in its place and the machine is held as a named stop; at a re-read the
// set stays out of force, every detection NG. The run state says why and
// what to do, and so do the log files; after clear_warn the next part-in
// opening is held. A re-read that finds the layout stored again puts -1 in
// force. The control, its own test: the layout, stored as -1 and started,
// inspects. With a debounce time the safety door found closed at the start
// reaches the flow only after the start's stop is named: it is the level
// found, no closing of the door, so it looks at nothing and releases
// nothing.
struct FlowMoment {
    const char* name;
    bool readAgain;  // at a re-read of PARAM.db, else at a start
    double debounceS = 0;  // "i_shakeerase_time" while the row runs
    friend void PrintTo(const FlowMoment& m, std::ostream* os) { *os << m.name; }
};

class UserFlowMoments : public UserFlowCamera, public ::testing::WithParamInterface<FlowMoment> {};

TEST_P(UserFlowMoments, AStoredFlowThatCannotHoldTheMouldNeverComesIntoForce)
{
    TaughtCamera& c = *camera;
    ASSERT_EQ(storedUserFlow(c), layout);
    const struct {
        const char* name;
        QJsonObject flow;
        const char* why;
    } forms[] = {
        {"the mould trigger without an output", withMouldTrigger(layout, [](QJsonObject& cond) { cond.remove("output"); }),
         "starts an inspection on input 1 high without holding output 1 (the mould hold) active until the verdict "
         "(it drives neither output 1 nor 2)"},
        {"output 1 as a 500 ms pulse", withHoldOutput(layout, [](QJsonObject& out) { out.insert("pulse", 500); }),
         "drives output 1 active as a 500 ms pulse, so the machine would be freed before the verdict"},
        {"output 1 3000 ms after the trigger", withHoldOutput(layout, [](QJsonObject& out) { out.insert("delay", 3000); }),
         "its output 1 goes active 3000 ms after the trigger, not before the detection"},
    };
    const QJsonObject asTheModel{{"i_program_logic", -1},
                                 {"i_program_logic_custom", 0},
                                 {"i_shakeerase_time", GetParam().debounceS}};
    const bool readAgain = GetParam().readAgain;
    const auto noDebounceAfter = qScopeGuard([&] { c.setParams(QJsonObject{{"i_shakeerase_time", 0}}); });
    for (const auto& form : forms) {
        SCOPED_TRACE(std::string(form.name) + (readAgain ? ", at a re-read of PARAM.db" : ", at a start"));
        ASSERT_FALSE(form.flow.isEmpty()) << "the layout has a mould trigger holding output 1";
        QString why = c.setParams(QJsonObject{{"i_program_logic", 0}, {"i_program_logic_custom", 0}});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QJsonObject answer = storeUserFlow(c, form.flow);
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        ASSERT_EQ(storedUserFlow(c), form.flow);

        // (The start logs into files of its own: counted, not cut.)
        const QByteArray refused = readAgain ? "process parameters in PARAM.db not put in force: "
                                               "\"i_program_logic\" -1 inspects nothing ("
                                             : "the user flow (\"i_program_logic\" -1) is not put in force, since "
                                               "it cannot hold the mould: ";
        const auto saidWithTheReason = [&] {
            int n = 0;
            for (const QByteArray& line : c.log().split('\n'))
                n += line.contains(refused) && line.contains(form.why) ? 1 : 0;
            return n;
        };
        const int saidBefore = saidWithTheReason();
        DatabaseHolder holder;
        why = c.restart(SIGTERM, [&] {
            const QString edited = editStoredParams(c, asTheModel);
            if (!edited.isEmpty() || !readAgain)
                return edited;
            return holder.hold(c.paramDb(), "sysparam", "'held', 'by another writer'");
        });
        ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
        holder.release();

        EXPECT_TRUE(spinUntil([&] { return saidWithTheReason() > saidBefore; }, 60000)) << c.tail();
        QJsonObject state;
        const auto says = [&](const QString& text) { return state.value("warn_msg").toString().contains(text); };
        if (readAgain) {
            EXPECT_TRUE(spinUntil(
                [&] {
                    state = c.runState();
                    return says(form.why);
                },
                30000))
                << compact(state).toStdString();
            EXPECT_TRUE(says("set_userflow") && says("setparams")) << compact(state).toStdString();
            EXPECT_NE(c.params().value("i_program_logic").toInt(), -1);
        } else {
            EXPECT_TRUE(spinUntil(
                [&] {
                    state = c.runState();
                    return state.value("sys_stop").toBool() && state.value("state").toInt() == 3;
                },
                30000))
                << compact(state).toStdString() << "\n" << c.tail();
            EXPECT_TRUE(says("the program started with the user flow (\"i_program_logic\" -1) not in force"))
                << compact(state).toStdString();
            EXPECT_TRUE(says("is not put in force, since it cannot hold the mould")) << compact(state).toStdString();
            EXPECT_TRUE(says(form.why)) << compact(state).toStdString();
            EXPECT_TRUE(says("The standard layout (\"i_program_logic\" 0) runs in its place"))
                << compact(state).toStdString();
            EXPECT_TRUE(says("set_userflow, then setparams")) << compact(state).toStdString();
            const QJsonArray routes = state.value("release_actions").toArray();
            EXPECT_TRUE(routes.contains("/dide/action/noactionmold") && routes.contains("/dide/action/redetect"))
                << compact(state).toStdString();
            EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
            EXPECT_EQ(c.params().value("i_program_logic").toInt(), -1);
            // The levels found raise nothing, after any debounce: input 4,
            // raised later with the same debounce, reaches the flow after
            // the door would have.
            if (GetParam().debounceS > 0) {
                const auto input4Before = c.log().count("[IO_INPUT] trigger to the flow 3:1");
                c.io->setInputs(kMouldClosed | 0b1000);
                EXPECT_TRUE(spinUntil([&] { return c.log().count("[IO_INPUT] trigger to the flow 3:1") > input4Before; },
                                      10000))
                    << c.tail();
                c.io->setInputs(kMouldClosed);
                state = c.runState();
                EXPECT_TRUE(state.value("sys_stop").toBool() && state.value("state").toInt() == 3)
                    << compact(state).toStdString() << "\n" << c.tail();
                EXPECT_TRUE(c.moduleHolds()) << c.outputWords().join(' ').toStdString();
            }
            // (The log files read are those of this run.)
            EXPECT_FALSE(c.log().contains("[IO_INPUT] trigger to the flow 1:1")) << "the door found closed\n"
                                                                                 << c.tail();
        }

        // The operator clears the warning: the mould in front of the
        // camera is let go; the next part-in opening is held.
        const QJsonObject cleared = c.post("/dide/action/clear_warn");
        ASSERT_EQ(cleared.value("code").toInt(-1), 0) << compact(cleared).toStdString();
        ASSERT_NO_FATAL_FAILURE(partInOpeningSendsTheHold(c));
        ASSERT_NO_FATAL_FAILURE(releaseByHand(c));
        if (readAgain) {
            // A flow that holds output 1 stored: the next re-read puts
            // PARAM.db's set in force.
            const QJsonObject stored = storeUserFlow(c, layout);
            ASSERT_EQ(stored.value("code").toInt(-1), 0) << compact(stored).toStdString();
            ASSERT_TRUE(spinUntil([&] { return c.params().value("i_program_logic").toInt() == -1; }, 30000))
                << c.tail();
            EXPECT_TRUE(spinUntil([&] { return c.runState().value("warn_msg").toString().isEmpty(); }, 10000))
                << compact(c.runState()).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, UserFlowMoments,
                         ::testing::Values(FlowMoment{"AtAStart", false}, FlowMoment{"AtAReReadOfPARAMdb", true},
                                           FlowMoment{"AtAStartWithADebounce", false, 0.5}),
                         testsupport::CaseName());

// The control of the stored flows that cannot hold the mould: the layout
// stored as -1 and started inspects, no stop.
TEST_F(UserFlowCamera, TheLayoutStoredAsTheUserFlowAndStartedInspects)
{
    TaughtCamera& c = *camera;
    const QJsonObject asTheModel{{"i_program_logic", -1}, {"i_program_logic_custom", 0}};
    ASSERT_EQ(storedUserFlow(c), layout);
    const int refusals = int(c.log().count("is not put in force, since it cannot hold the mould"));
    QString why = c.restart(SIGTERM, [&] { return editStoredParams(c, asTheModel); });
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    why = c.awaitSettled();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    EXPECT_EQ(int(c.log().count("is not put in force, since it cannot hold the mould")), refusals);
    EXPECT_EQ(c.params().value("i_program_logic").toInt(), -1);
    ASSERT_NO_FATAL_FAILURE(partInOpeningIsHeldAndNg(c, false));
    ASSERT_NO_FATAL_FAILURE(releaseAndClose(c));
}

// ---- The standard layouts as the user flow ----

struct LayoutRow {
    std::string name;
    bool productDetect;
    bool semiAutomatic;
    QJsonObject block;  // the option block's parameters
    const char* refusal;  // a part of the reason; null: taken
};

// The rows of the start mode `mode` ("ProductAutomatic", "MouldSemiAutomatic", ...).
std::vector<LayoutRow> layoutRows(const std::string& mode)
{
    struct Mode {
        const char* name;
        bool pd;
        bool sa;
    };
    const Mode modes[] = {{"ProductAutomatic", true, false},
                          {"ProductSemiAutomatic", true, true},
                          {"MouldSemiAutomatic", false, true},
                          {"MouldAutomatic", false, false}};
    const char* const unheld = "active until the verdict";
    struct Block {
        const char* name;
        QJsonObject params;
        bool refused;
    };
    const Block blocks[] = {
        {"NoBlock", {}, false},
        {"Block1Precut", {{"i_precut", 0.5}}, false},
        {"Block2CloseCut", {{"i_isCloseCut", true}}, false},
        {"Block3NG0NoCut", {{"i_isNG0NoCut", true}}, false},
        {"Block6ThimblePulse", {{"i_isThimblePulse", true}}, false},
        {"Block7ClosePulse", {{"i_isClosePulse", true}}, false},
        {"Block8AllSafeDoor", {{"i_isAllSafeDoor", true}}, false},
        {"Block9NG0Pulse", {{"i_isNG0Pulse_Muti", 1}}, false},
        {"Block11NG0RedetectAtTheDoor", {{"i_NG0Redect_SafeDoor", true}}, false},
        {"Block12Input3NoCheck", {{"i_input3NoCheck", true}}, false},
        {"Block13NGTriggerRedetects", {{"i_ng_trig2redetect", true}}, false},
        {"Block4NG1CutT", {{"i_isNG1CutT", true}}, true},
        {"Block5NG1OK2", {{"i_isNG1OK2", true}}, true},
        {"Block10NG1Pulse", {{"i_isNG1Pulse_Muti", 1}}, true},
        {"Block14IndependentControl", {{"i_i0i1_IndependentControl_o0o1", true}}, true},
    };
    std::vector<LayoutRow> rows;
    for (const Mode& m : modes) {
        if (mode != m.name)
            continue;
        for (const Block& b : blocks) {
            // Without its output-1 hold the product step holds the ejector alone.
            const bool ejectorAlone =
                m.pd && (std::string(b.name) == "Block4NG1CutT" || std::string(b.name) == "Block10NG1Pulse");
            rows.push_back({std::string(m.name) + b.name, m.pd, m.sa, b.params,
                            !b.refused ? nullptr : ejectorAlone ? "unit 0 (\"成品\"): its condition" : unheld});
        }
        rows.push_back({std::string(m.name) + "Block1With2", m.pd, m.sa,
                        QJsonObject{{"i_precut", 0.5}, {"i_isCloseCut", true}},
                        m.pd ? "unit 0 (\"成品\"): its condition" : nullptr});
    }
    return rows;
}

// Every start mode with no option block and with each block, in one
// camera: the layout of the row's parameters, stored with set_userflow
// while the user flow is in force, is refused naming the reason (the file
// stays), or taken, put in force, and a part-in opening is held and found
// NG. One test per start mode.
struct StartMode {
    const char* name;
    friend void PrintTo(const StartMode& m, std::ostream* os) { *os << m.name; }
};

class UserFlowLayouts : public UserFlowCamera, public ::testing::WithParamInterface<StartMode> {};

TEST_P(UserFlowLayouts, TheStandardLayoutsAsTheUserFlowTakenAreHeldAndNgRefusedNameWhy)
{
    TaughtCamera& c = *camera;
    const std::vector<LayoutRow> rows = layoutRows(GetParam().name);
    ASSERT_FALSE(rows.empty());
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject params{{"i_program_logic", -1},
                           {"i_program_logic_custom", 0},
                           {"s_action_productdetect", row.productDetect},
                           {"s_semi_automatic", row.semiAutomatic},
                           {"i_precut", 0},
                           {"i_isCloseCut", false},
                           {"i_isNG0NoCut", false},
                           {"i_isNG0CutT", false},
                           {"i_isNG1CutT", false},
                           {"i_isNG1OK2", false},
                           {"i_isThimblePulse", false},
                           {"i_isClosePulse", false},
                           {"i_isAllSafeDoor", false},
                           {"i_isNG0Pulse_Muti", 0},
                           {"i_isNG1Pulse_Muti", 0},
                           {"i_NG0Redect_SafeDoor", false},
                           {"i_input3NoCheck", false},
                           {"i_ng_trig2redetect", false},
                           {"i_i0i1_IndependentControl_o0o1", false}};
        for (auto it = row.block.begin(); it != row.block.end(); ++it)
            params.insert(it.key(), it.value());
        QString why = c.setParams(params);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QJsonObject stored = storedUserFlow(c);
        const QJsonObject layout = layoutOfNow(c);
        ASSERT_EQ(layout.value("units").toArray().size(), 2) << compact(layout).toStdString();

        const QJsonObject answer = storeUserFlow(c, layout);
        if (row.refusal) {
            EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
            EXPECT_TRUE(answer.value("msg").toString().contains("\"userflow\"")) << compact(answer).toStdString();
            EXPECT_TRUE(answer.value("msg").toString().contains(row.refusal)) << compact(answer).toStdString();
            EXPECT_EQ(storedUserFlow(c), stored);
            continue;
        }
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        ASSERT_EQ(storedUserFlow(c), layout);
        // Built from the stored file.
        why = c.setParams(params);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_NO_FATAL_FAILURE(partInOpeningIsHeldAndNg(c, row.semiAutomatic));
        ASSERT_NO_FATAL_FAILURE(releaseAndClose(c));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UserFlowLayouts,
                         ::testing::Values(StartMode{"ProductAutomatic"}, StartMode{"ProductSemiAutomatic"},
                                           StartMode{"MouldSemiAutomatic"}, StartMode{"MouldAutomatic"}),
                         testsupport::CaseName());

}  // namespace
