#pragma once
// Test hooks: environment variables that make the camera program misbehave
// on purpose, so that tests can drive what a plant meets only by accident
// (ORVALE_TEST_MAIN_STALL holds the main thread busy, ORVALE_TEST_KILL_SWITCH
// kills the program in the middle of a project switch), or set what they
// cannot wait for (ORVALE_TEST_WALL_CLOCK sets the wall clock at the start). They act only in a
// simulated run, whose data root is a folder other than "/"; on the device
// (data root "/") a stray variable must not stop a guard, so a hook set
// there is ignored, and said so in the log files once per hook.
//
// Threads: any.
#include <QProcessEnvironment>
#include <QString>

namespace platform {

class TestHooks {
public:
    // The value of the hook variable `name` in `environment` as a run with
    // the data root `dataRoot` may use it: empty when the variable is unset
    // or when the data root is "/" (an empty root counts as "/").
    static QString value(const QString& name, const QString& dataRoot, const QProcessEnvironment& environment);
    // The same for this process: its data root and its environment. A hook
    // that is set but ignored is said at level_1, once per name.
    static QString value(const QString& name);
};

}  // namespace platform
