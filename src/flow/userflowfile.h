#pragma once
// The user flow file "./workspace/userflow.json": a flow the operator
// defines, one group of standard detect units with their condition parts and
// detect part. The HTTP API stores and returns the file; the flow builds its
// single group from it for product model -1.
//
// File: {"units": [unit, ...]}; a unit {"type": "FlowUnit_Standard_Detect",
// "name", "index" (its position in "units"), "part_cond": [part, ...],
// "part_detect": part, "enable"}. Units that fail the "index" or "type" test
// are skipped but keep their position; "enable" false builds the unit out of
// use (a missing one builds it in use).
//
// A flow in which a condition that starts an inspection drives output 1 or
// 2 active for a pulse only (the machine would be freed before the verdict)
// builds no unit at all: there is then nothing to inspect, and the camera
// holds the machine as for a flow that inspects nothing.
//
// Threads: read() and write() from any thread; the builder in the main thread.
#include <QJsonObject>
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
    static QString buildFault(FlowFrameworkBuilder& builder);
    // Why `flow`, stored as the user flow, would inspect nothing: a
    // condition that starts an inspection pulses output 1 or 2 active, or no
    // unit in use with a detect part that an input trigger starts. `what`
    // names the flow in the reason. Empty when it inspects. Builds a preview
    // only.
    static QString flowFault(FlowFrameworkBuilder& builder, const QJsonObject& flow, const QString& what);
    // The same for a product model of `manager`: empty for every model but
    // the user flow (-1), whose layouts always build their steps.
    static QString modelFault(Product_Manager& manager, int productModel);
    // flowFault of `flow` sent to be stored as the user flow of `manager`.
    static QString userFlowFault(Product_Manager& manager, const QJsonObject& flow);
};
