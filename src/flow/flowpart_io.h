#pragma once
// One output action of the flow: after an optional delay it drives one
// machine output active or to rest, and optionally puts it back after a
// pulse time. Condition parts and after-detect parts own lists of IO parts
// and start them when they are started themselves; an IO part is never a
// top-level part of a unit.
//
// The action is at most one {output index 0..7, active or rest}. It is kept
// relative, and the IO frame works the level out from the rest levels in
// force when it writes the word: a later change of the rest levels moves
// the level with it, so that what the flow asks as a hold stays a hold.
// Its absolute form (JSON "o_level_abs", get_action_io) is the level in
// force: read against the rest levels in force when it is read, written
// against those in force when it is written. (Without an IO frame every
// rest level counts as low.) A part without an action does nothing when
// started (it describes itself with an error text).
//
// Times are in ms; negative times are stored as 0, because a timer with a
// negative interval never fires and an output would stay set.
//
// JSON: the part envelope plus "o_index" and "o_level_abs" (only when there
// is an action), "delay" and "pulse".
//
// A pulse is handed to the IO frame whole (FrameIO::IOSetOut_Pulse): the
// frame sets the output and times its end off the main thread, so that a
// main thread held busy never stretches a pulse, and the end comes at its
// time whether or not this part still stands. A start while the pulse runs
// starts it over: it ends a pulse time after the last start, named by that
// start's cycle.
//
// Threads: main thread only; the delay timer belongs to it. action_mutex
// guards the action and is never held across a call into the IO frame.
#include "flow/flowpart_base.h"
#include "io/iotypes.h"
#include "io/outputlatch.h"

#include <QList>
#include <QDeadlineTimer>
#include <QMutex>
#include <QTimer>

// One output and the relative state asked of it.
struct IO_IndexState {
    int index = 0;
    IOState_Rel state = IOState_Rel_Rest;

    bool operator==(const IO_IndexState& o) const { return index == o.index && state == o.state; }
};

class FlowPart_IO : public FlowPart_Base {
    Q_OBJECT
public:
    explicit FlowPart_IO(QObject* parent = nullptr);
    ~FlowPart_IO() override;

    // What lets a cycle pass without an inspection, as its release is named:
    // the operator's action, the resample, or OutputCause::kNotInspected;
    // empty for a cycle that inspected.
    static QString uncheckedBy(const FlowUnit_Passport& passport);

    // "（输出-N -> 闭合/断开）", or an error text when there is no action.
    QString get_user_describe() const override;
    // Waits the delay (unless the passport asks to detect at once, or the
    // delay is 0), then sets the output. Only the passport's cycle is kept
    // (the frame's latch asks which cycle an output belongs to); no receipt
    // is reported.
    void onStart(FlowUnit_Passport passport) override;
    QJsonObject Serialize_2_Json() const override;
    // Reads "delay", "pulse", "o_index" and "o_level_abs". The action is
    // taken only when "o_index" is an integer 0..7 and "o_level_abs" is 0 or
    // 1; otherwise the part is left without an action and the reason is
    // logged (a missing key must not become "drive output 0 low"). The
    // level is read against the rest levels in force now and kept as
    // active or rest.
    void Structure_FromJson(const QJsonObject& obj) override;

    // Stores the action: output `index` to `state`, kept relative. Without
    // an IO frame, or for an index outside 0..7, nothing changes.
    void setActionIO(int index, IOState_Rel state);
    // Whether the stored action drives `index` to `state`. False without an
    // IO frame or without an action.
    bool chkSame_IOOutput(int index, IOState_Rel state) const;
    // The action as a level: empty, or one {index, level}, the level that
    // its state means with the rest levels in force now.
    QList<IO_IndexLevel> get_action_io() const;
    // The action as asked: empty, or one {index, state}.
    QList<IO_IndexState> get_action_state() const;
    // Drops the action.
    void clear_action_io();

    // Delay before the output is set, in ms (negative values store 0).
    void set_delay_ms(int ms);
    int get_delay_ms() const { return timer_delay.interval(); }
    // Time the output is held before it is put back, in ms; 0 = it stays
    // (negative values store 0).
    void set_pulse_ms(int ms);
    int get_pulse_ms() const { return pulse_ms; }

    bool isDelayRunning() const { return timer_delay.isActive(); }
    // Whether the pulse time of the last start runs (with or without a frame).
    bool isPulseRunning() const { return !pulse_due.hasExpired(); }

protected slots:
    // Sets the output (when enabled and there is an action); with a pulse
    // time, the frame puts it back at its end (not gated by the enable flag:
    // a pulse that has started always ends).
    void onStart_Working() override;

private:
    // What the output of this part is to the frame's latch: a part of an
    // after-detect part is its verdict's output (NG or OK), any other (a
    // start condition's, the pre-cut) holds the machine for its cycle, but
    // for a pulse, which is a signal that ends by itself.
    OutputCause causeOf(quint64 cycle, bool pulseEnd) const;

    quint64 start_cycle = 0;  // the cycle of the last start
    int start_unit = -1;
    // The operator's action that let that cycle pass without a check; empty
    // for a cycle that inspects.
    QString start_unchecked_by;
    quint64 pulse_cycle = 0;  // the cycle whose output the running pulse ends
    QString pulse_unchecked_by;
    OutputCause pulse_end_cause;  // the release its end asks with, worked out at its start

    // The level that `state` means for output `index` now.
    ElectricLevel levelOf(int index, IOState_Rel state) const;

    QList<IO_IndexState> action_io;
    mutable QMutex action_mutex;
    QTimer timer_delay;
    int pulse_ms = 0;
    QDeadlineTimer pulse_due;        // the end of the pulse of the last start
    const quint64 pulse_source;      // names this part's pulses to the frame
};
