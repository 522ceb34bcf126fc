#pragma once
// What the hub asks of the application manager: rebuilding the flow after a
// parameter change and pushing a saved alarm image to the subscribers. The
// manager implements these and publishes them with setInstance; until then
// the hub logs what it would have asked and goes on.
#include <QJsonObject>
#include <QList>
#include <QString>

class FlowRebuild {
public:
    virtual ~FlowRebuild();
    // Rebuilds and instantiates the flow framework for a product model
    // (0 standard, 1 two-colour, 2 turntable). Called on the main thread.
    virtual void rebuildFlow(int productModel) = 0;
    // A change is about to be put in force: a cycle in flight ends as a
    // stop on its step, named with `why`, instead of being dropped by the
    // rebuild without a verdict. Main thread.
    virtual void holdCycleForChange(const QString& why) = 0;
    // Why a live build of `productModel` would leave the camera with no
    // detect step that an input trigger starts, or with a step that looks
    // while the machine is free (the user flow, -1: its file missing,
    // unreadable, without such a unit or not holding what it inspects);
    // empty when it builds one. `restLevels` (output 1 first; empty: those
    // in force): the rest levels the file's absolute levels are read with,
    // for a change of them. A model with such a fault is never put in
    // force. Builds a preview at most: the running flow stays as it is.
    // Main thread.
    virtual QString modelFault(int productModel, const QList<int>& restLevels = {}) = 0;
    // Why `flow`, stored as the user flow file, would inspect nothing when
    // built (see modelFault); empty when it builds a step to inspect with.
    // Builds a preview at most. Main thread.
    virtual QString userFlowFault(const QJsonObject& flow) = 0;

    // Not owned; null until the manager sets it.
    static FlowRebuild* instance();
    static void setInstance(FlowRebuild* rebuild);
};

class PicturePush {
public:
    virtual ~PicturePush();
    // Pushes the JPEG at `path` to the picture subscribers. Called on the
    // alarm-image writer's thread after each successful save; must not block.
    virtual void PushMsg2Subscriber_PictureResult(int detect, bool ok, const QString& path,
                                                  const QString& businessId) = 0;

    // Not owned; null until the manager sets it.
    static PicturePush* instance();
    static void setInstance(PicturePush* push);
};
