// The gate of the test hooks: a hook variable acts only in a simulated run
// (a data root other than "/"); on the device it is ignored and said once
// in the log files. The gate is tested as a function of the data root and
// the environment, so no program ever runs on "/".
#include "platform/system/dataroot.h"
#include "platform/system/testhooks.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using platform::DataRoot;
using platform::TestHooks;

namespace {

QProcessEnvironment withHooks()
{
    QProcessEnvironment env;
    env.insert("ORVALE_TEST_MAIN_STALL", "/tmp/stall");
    env.insert("ORVALE_TEST_KILL_SWITCH", "3");
    return env;
}

}  // namespace

TEST(TestHooksTest, AHookActsOnlyWhereTheDataRootIsNotTheDevicesRoot)
{
    struct Case {
        const char* root;
        const char* hook;
        const char* used;
    };
    const Case cases[] = {
        {"/", "ORVALE_TEST_MAIN_STALL", ""},
        {"/", "ORVALE_TEST_KILL_SWITCH", ""},
        {"", "ORVALE_TEST_KILL_SWITCH", ""},             // no root given: the device's
        {"//", "ORVALE_TEST_MAIN_STALL", ""},
        {"/tmp/..", "ORVALE_TEST_KILL_SWITCH", ""},      // "/" once cleaned
        {"/tmp/run", "ORVALE_TEST_MAIN_STALL", "/tmp/stall"},
        {"/tmp/run/", "ORVALE_TEST_KILL_SWITCH", "3"},
        {"/tmp/run", "ORVALE_TEST_UNSET_HOOK", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestHooks::value(c.hook, c.root, withHooks()), QString::fromUtf8(c.used))
            << c.hook << " with the data root \"" << c.root << "\"";
}

// As the program reads it: its own data root and environment; an ignored
// hook is said at level_1, once.
TEST(TestHooksTest, AHookSetOnTheDeviceIsIgnoredAndSaidOnce)
{
    const QString root = DataRoot::root();
    qputenv("ORVALE_TEST_KILL_SWITCH", "committed");
    {
        testsupport::LogCapture log;
        DataRoot::setRoot("/");
        EXPECT_EQ(TestHooks::value("ORVALE_TEST_KILL_SWITCH"), QString());
        EXPECT_EQ(TestHooks::value("ORVALE_TEST_KILL_SWITCH"), QString());
        const QString said = "test hook ORVALE_TEST_KILL_SWITCH=\"committed\" ignored: the data root is \"/\"";
        EXPECT_TRUE(log.reachesLogFiles(said)) << log.messages().join('\n').toStdString();
        EXPECT_EQ(log.count(said), 1) << log.messages().join('\n').toStdString();
    }
    DataRoot::setRoot(root);
    EXPECT_EQ(TestHooks::value("ORVALE_TEST_KILL_SWITCH"), QString("committed"));
    qunsetenv("ORVALE_TEST_KILL_SWITCH");
}
