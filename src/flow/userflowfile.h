#pragma once
// The user flow file "./workspace/userflow.json": a flow the operator
// defines, one group of standard detect units with their condition parts and
// detect part. The HTTP API stores and returns the file; the flow builds its
// single group from it for product model -1.
//
// File: {"units": [unit, ...]}; a unit {"type": "FlowUnit_Standard_Detect",
// "name", "index" (its position in "units"), "part_cond": [part, ...],
// "part_detect": part, "enable"}. "enable" false builds the unit out of use
// (a missing one builds it in use). An IO condition's "cond_preconditions"
// names the "obj" of the conditions of its unit that must accept first.
//
// A user flow holds what it inspects. Each unit in use is started by an
// inspection (an IO condition with trigger inputs and its needs-detection
// flag, or a previous-result condition on the step before it), and the
// mould hold (output 1) is active from each start until the verdict: set
// by the condition itself, by a condition it waits for, or by a delayed
// action that goes out before the detection; never as a pulse (of either
// hold output) or at its rest level; at a start on a previous result it may also hold on from the
// step before. The ejector hold (output 2) does not keep the mould from
// closing: it may stand alone at a start on a trigger only where the next
// step holds output 1 before its own detection (a product step before the
// mould step's pre-cut). Built-in operator and changed-operation
// conditions count neither way. A flow that breaks this, or whose units
// are not all built (an "index" that is not its position, another
// "type"), builds no unit at all: there is then nothing to inspect. The
// program never puts such a flow in force (Vistrel_Manager::rebuildFlow
// runs another layout in its place). A refusal names the unit and what
// fails.
//
// Threads: read() and write() from any thread; the builder in the main thread.
#include <QJsonObject>
#include <QList>
#include <QString>

class FlowFrameworkBuilder;
class Product_Manager;

class UserFlowFile {
public:
    // The file, relative to the working directory.
    static QString path();
    // The stored object; empty when the file is missing, unreadable, not JSON
    // or not an object at its top level.
    static QJsonObject read();
    // Replaces the file by `flow` as indented JSON; false when it could not be
    // written (the reason is logged).
    static bool write(const QJsonObject& flow);

    // Builds the user flow live or as a preview and returns its group's own
    // serialisation (its "units" array). A condition list entry that names an
    // NG-stop or detect part is skipped with a log line.
    static QJsonObject create_UserFrame_UserFlow(FlowFrameworkBuilder& builder, bool build);
    // Why a live build of the user flow would leave the camera with nothing
    // to inspect: the file missing, unreadable, not JSON or not an object,
    // or flowFault of what it holds. Empty when it builds one. Builds a
    // preview only: nothing live changes.
    static QString buildFault(FlowFrameworkBuilder& builder, const QList<int>& restLevels = {});
    // Why `flow`, stored as the user flow, would inspect nothing or not
    // hold what it inspects (the rule above). `what` names the flow in the
    // reason. `restLevels` (output 1 first): read the file's absolute
    // levels with these instead of the rest levels in force. Empty when it
    // inspects and holds. Builds a preview only.
    static QString flowFault(FlowFrameworkBuilder& builder, const QJsonObject& flow, const QString& what,
                             const QList<int>& restLevels = {});
    // The same for a product model of `manager`: empty for every model but
    // the user flow (-1), whose layouts always build their steps.
    static QString modelFault(Product_Manager& manager, int productModel, const QList<int>& restLevels = {});
    // flowFault of `flow` sent to be stored as the user flow of `manager`.
    static QString userFlowFault(Product_Manager& manager, const QJsonObject& flow);
};
