#pragma once
// The operator's action to add the current image of the stopped mould as a
// template, as a start condition of a standard detect unit.
// It accepts a passport of its own type aimed at this unit by
// absolute detect index while the unit's group is held in the NG stop set by
// a verdict (never a stop named where nothing inspected the mould: its group
// state's fgs_hold_reason is empty, so the stopped cycle has a picture); the
// unit then runs a detection with it, and the work event named by the
// passport's cond_url does the action's real work. It sets no outputs: it
// never keeps IO actions.
//
// Every standard detect unit makes one at construction. JSON: the condition
// object only.
//
// Threads: main thread only.
#include "flow/flowpart_condition.h"

class FlowPart_Cond_AddTemp : public FlowPart_Condition {
    Q_OBJECT
public:
    // `unit` may be null: the standard detect unit owns the part through its
    // part list.
    explicit FlowPart_Cond_AddTemp(FlowUnit_Base* unit);
    ~FlowPart_Cond_AddTemp() override;

    bool chkCondSet(FlowUnit_Passport passport) const override;
    // Both only drop any IO action: this condition keeps none.
    void copy_list_action_iooutput_fromothers(FlowPart_Condition* other) override;
    void add_action_iooutput(QList<int> outputs, IOState_Rel state, int delay, int pulse) override;
};
