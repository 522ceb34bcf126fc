// Where the built flow finds the mould open: the conditions that start an
// inspection or hold the machine for one (an IO condition of an enabled
// detect unit with the needs-detection flag or an action that drives output
// 1 or 2 active), their inputs and trigger levels, the input that input 4
// backs up at its own level or at input 4's; each station of the turntable, the semi-automatic layouts (input
// 1 holds the mould, input 3 starts the inspection), a user flow's own
// condition. The safety door and an input that neither starts an inspection
// nor holds the machine do not count.
#include "flowlayouttestbench.h"

#include <gtest/gtest.h>

using namespace flowlayouttest;

namespace {

struct Row {
    const char* name;
    int model;           // 0 standard, 2 turntable
    QJsonObject params;  // the layout's process parameters
    int backupInput;     // "i_backup_input_sub"
    int inputs;          // the module's input word, bit 0 = input 1
    const char* open;    // the input named; "" closed
    int unit;            // the unit whose trigger found it open
};

}  // namespace

TEST(MouldOpening, IsReadFromTheBuiltFlowsConditionsThatStartAnInspection)
{
    const QJsonObject semi{{"s_semi_automatic", true}};
    const QJsonObject product{{"s_action_productdetect", true}};
    const QJsonObject doorStarts{{"i_isAllSafeDoor", true}};
    const Row rows[] = {
        {"standard, input 1 high", 0, {}, 0, 0b0001, "input 1", 1},
        {"standard, nothing high (the door open)", 0, {}, 0, 0b0000, "", -1},
        {"standard, only the safety door closed", 0, {}, 0, 0b0010, "", -1},
        {"standard, input 3 high", 0, {}, 0, 0b0100, "", -1},
        {"standard, input 4 high", 0, {}, 0, 0b1000, "", -1},
        {"standard, the door closing starts the mould step: still the door", 0, doorStarts, 0, 0b0010, "", -1},
        {"standard, product detection, input 1 high", 0, product, 0, 0b0001, "input 1", 0},
        {"semi-automatic, input 1 alone holds the mould for the inspection to come", 0, semi, 0, 0b0001, "input 1", 1},
        {"semi-automatic, input 3 high", 0, semi, 0, 0b0100, "input 3", 1},
        {"semi-automatic with product detection, input 3 high", 0, semi, 0, 0b0100, "input 3", 1},
        {"backup input 1, input 4 high", 0, {}, 1, 0b1000, "input 4 for input 1", 1},
        // Input 1 read as a trigger reads it: at its own level (its own change
        // triggers) or at input 4's.
        {"backup input 1, input 1 high alone", 0, {}, 1, 0b0001, "input 1", 1},
        {"backup input 1, input 1 and input 4 high", 0, {}, 1, 0b1001, "input 1", 1},
        {"backup input 1, both low", 0, {}, 1, 0b0110, "", -1},
        {"backup input 3, semi-automatic, input 3 high alone", 0, semi, 3, 0b0100, "input 3", 1},
        {"backup input 3, semi-automatic, input 4 high", 0, semi, 3, 0b1000, "input 4 for input 3", 1},
        {"backup input 3, standard, input 4 high", 0, {}, 3, 0b1000, "", -1},
        {"turntable, the left mould open", 2, {}, 0, 0b0001, "input 1", 1},
        {"turntable, the right mould open on input 4", 2, {}, 0, 0b1000, "input 4", 3},
        {"turntable with product detection, the right station", 2, product, 0, 0b1000, "input 4", 2},
        {"turntable, semi-automatic, input 4 alone holds the right mould", 2, semi, 0, 0b1000, "input 4", 3},
        {"turntable, semi-automatic, input 1 alone holds the left mould", 2, semi, 0, 0b0001, "input 1", 1},
        {"turntable, semi-automatic, input 3", 2, semi, 0, 0b0100, "input 3", 1},
        {"turntable, both closed", 2, {}, 0, 0b0010, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerBench bench;
        bench.frame.setTriggers({1, 3, 1, 1, 1, 1, 1, 1});
        bench.frame.editParams([&row](FrameIO_Params& p) { p.backup_input_sub = row.backupInput; });
        QJsonObject params = row.params;
        params.insert("i_program_logic", row.model);
        bench.services.params = params;
        bench.manager->create_Frameworks(row.model, true);
        const Product_Manager::MouldOpening found = bench.manager->mouldOpening(row.inputs);
        EXPECT_EQ(found.text, QString::fromLatin1(row.open));
        EXPECT_EQ(found.unitAbs, row.unit);
        EXPECT_EQ(found.open(), *row.open != '\0');
    }
}

// A user flow's condition counts by its own input and level, and only while
// it starts an inspection of an enabled unit with a detect part.
TEST(MouldOpening, AUserFlowsConditionCountsByItsOwnInputLevelAndFlag)
{
    ManagerBench bench;
    bench.frame.setTriggers({1, 3, 1, 1, 1, 1, 1, 1});
    bench.manager->create_Frameworks(0, true);
    FlowUnit_Standard_Detect* mould = bench.unit(0, 1);
    ASSERT_NE(mould, nullptr);
    ASSERT_NE(mould->get_part_detect(), nullptr);
    FlowPart_Cond_IO* onInput6Low = mould->create_0_Cond_TrigIO(5, ElectricLevel_Low);
    // Input 6 low: open, whatever input 1 says.
    EXPECT_EQ(bench.manager->mouldOpening(0b100000).text, QString());
    EXPECT_EQ(bench.manager->mouldOpening(0b000000).text, QStringLiteral("input 6"));
    onInput6Low->set_cond_flag(1, false);  // starts no inspection and holds nothing
    EXPECT_EQ(bench.manager->mouldOpening(0b000000).text, QString());
    onInput6Low->add_action_iooutput({0}, IOState_Rel_Rest, 0, 0);  // rests the hold: still nothing held
    EXPECT_EQ(bench.manager->mouldOpening(0b000000).text, QString());
    onInput6Low->add_action_iooutput({1}, IOState_Rel_Active, 0, 0);  // holds output 2 for an inspection to come
    EXPECT_EQ(bench.manager->mouldOpening(0b000000).text, QStringLiteral("input 6"));
    onInput6Low->clear_action_iooutput();
    onInput6Low->set_cond_flag(1, true);
    mould->set_enable(false);  // nothing inspects on that unit
    EXPECT_EQ(bench.manager->mouldOpening(0b000001).text, QString());
}
