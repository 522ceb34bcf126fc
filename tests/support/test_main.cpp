// Shared main of the test programs: a Qt application object for the event
// loop, no real command ever run, and a scratch data root, so nothing a test
// does touches this machine.
#include "platform/system/commandrunner.h"
#include "platform/system/dataroot.h"

#include <QGuiApplication>
#include <QCalendar>
#include <QDir>
#include <QTemporaryDir>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <sched.h>

#ifdef ORVALE_LSAN_SUPPRESSIONS
// Defaults of the sanitizer build (the environment's options still win).
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" ORVALE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
#endif

int main(int argc, char** argv)
{
    // An IPC namespace of its own where the test may make one (root), before
    // any thread starts, so every thread and every program the test starts
    // shares it. System V segments and semaphores (the liveness segment and
    // the locks around it) are keyed by a file's device and the low bits of
    // its inode: tests running side by side would otherwise meet on one key
    // ("already exists") or on a segment a killed test left behind.
    (void)::unshare(CLONE_NEWIPC);

    // Qt's runtime folder, private to this test program and the programs it
    // starts, where the environment names none.
    QTemporaryDir runtimeDir(QDir::tempPath() + "/orvale-runtime-XXXXXX");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());

#ifndef ORVALE_LSAN_SUPPRESSIONS
    // A test that crashes (a signal, an abort) prints the stack of the
    // failing thread, so a rare crash seen once in a loaded run can be read.
    google::InstallFailureSignalHandler();
#endif

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt 5.15 registers its Gregorian calendar from the base constructor,
    // before the object is whole: the first date formatted in the process
    // must not race another thread's first (two link servers answering a
    // handshake at once can). Made here, before any thread starts.
    (void)QCalendar();
    ::testing::InitGoogleTest(&argc, argv);

    platform::CommandRunner::instance().setMode(platform::CommandRunner::Mode::Simulated);
    platform::CommandRunner::instance().setQueriesFromFixturesOnly(true);

    QTemporaryDir root(QDir::tempPath() + "/orvale-root-XXXXXX");
    platform::DataRoot::setRoot(root.path());

    return RUN_ALL_TESTS();
}
