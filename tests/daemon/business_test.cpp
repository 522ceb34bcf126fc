// The daemon's HTTP service on a free port: the exact answers, 404 for any
// other path, reboot and reset answered first and their commands recorded
// (never run) in order a second later, and what the reset removes and keeps.
#include "daemon/business.h"
#include "daemontestbench.h"
#include "net/nettestbench.h"
#include "platform/system/commandrunner.h"
#include "platform/system/dataroot.h"
#include "support/apireference.h"
#include "support/logcapture.h"
#include "support/recordedcommands.h"
#include "support/rawhttpclient.h"
#include "support/scratchdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using platform::CommandRunner;
using testsupport::RawHttpReply;

namespace {

using nettest::waitUntil;

using testsupport::recordedCommandLines;

// A started service on the loopback address with a liveness key of its own, so a record written by
// one test isn't read by another.
struct Daemon {
    QString key = daemontest::uniqueKey();
    std::unique_ptr<business> service;

    explicit Daemon(const QString& workDir = QString())
    {
        business::Options o;
        o.liveness.key = key;
        o.host = QHostAddress::LocalHost;
        // Port 0 lets the system pick a free one; the requests therefore ask the service for its
        // port.
        o.port = 0;
        o.workDir = workDir;
        service = std::make_unique<business>(o);
        service->start();
        // Waits for either outcome, so a failed listen doesn't use up the 30 seconds. The
        // constructor reports nothing: after a failure the port is still 0, which a test can
        // check.
        waitUntil([this] { return service->port() != 0 || service->listenFailed(); }, 30000);
    }
    // Sends the target exactly as given, without escaping or tidying it, so odd spellings of a
    // path reach the service unchanged.
    RawHttpReply get(const QByteArray& target, const QByteArray& method = "GET")
    {
        return RawHttpReply::parse(
            testsupport::rawHttpExchange(service->port(), method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", 30000));
    }
};

}  // namespace

TEST(BusinessTest, LivenessAnswerIsExact)
{
    Daemon d;
    ASSERT_NE(d.service->port(), 0);
    // The method makes no difference to the answer, and neither does the query after the path.
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST"), QByteArray("DELETE")}) {
        const RawHttpReply r = d.get("/dide/daemon/main_runstate?ignored=1", method);
        ASSERT_TRUE(r.complete) << method.constData();
        EXPECT_EQ(r.statusLine, QByteArray("HTTP/1.1 200 OK"));
        EXPECT_EQ(r.header("Connection"), QByteArray("close"));
        // The length counts bytes, not characters: the ten Chinese characters of the message alone
        // take thirty bytes in UTF-8.
        EXPECT_EQ(r.header("Content-Length"), QByteArray::number(r.body.size()));
        EXPECT_TRUE(r.header("Content-Type").isEmpty());
        // No record has been written under this fresh key yet, hence the error code -2.
        EXPECT_EQ(r.body, QByteArray("{\"code\":-2,\"msg\":\"获取相机运行信息出错\"}"));
    }
    const QByteArray record = "{\"cams_cnted\":1,\"fps\":25,\"ms_1000\":1700000000}";
    ASSERT_TRUE(daemontest::writeRecord(d.key, record));
    const RawHttpReply r = d.get("/dide/daemon/main_runstate");
    // The record goes into "result" byte for byte, with its key order and spacing kept, so the
    // comparison can be made on text.
    EXPECT_EQ(r.body, "{\"code\":0,\"msg\":\"OK\",\"result\":" + record + "}");
}

TEST(BusinessTest, OtherPathsAreAnswered404AndRunNothing)
{
    Daemon d;
    CommandRunner::instance().clearRecorded();
    // Near misses of real routes: a trailing slash, another letter case, an escaped letter (%72 is
    // "r") and an extra segment. Paths are matched exactly as sent, so none of them may trigger a
    // reboot or reset.
    for (const QByteArray& path : {QByteArray("/dide/daemon/reboot/"), QByteArray("/DIDE/daemon/reboot"),
                                  QByteArray("/dide/daemon/%72eboot"), QByteArray("/dide/daemon/reset/x"),
                                  QByteArray("/"), QByteArray("/dide/daemon/main_runstate/")}) {
        const RawHttpReply r = d.get(path);
        ASSERT_TRUE(r.complete) << path.constData();
        EXPECT_TRUE(r.statusLine.startsWith("HTTP/1.1 404")) << path.constData();
    }
    // The condition never holds, so this waits the full 1.5 seconds, longer than the one-second
    // delay after which an accepted reboot would have recorded its commands.
    waitUntil([] { return false; }, 1500);
    EXPECT_TRUE(recordedCommandLines().isEmpty());
}

TEST(BusinessTest, RebootIsAnsweredFirstThenRecordedInOrder)
{
    Daemon d;
    CommandRunner::instance().clearRecorded();
    // Started before the request, so the time checked below covers both the answer and the delay
    // before the commands.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    const RawHttpReply r = d.get("/dide/daemon/reboot");
    EXPECT_EQ(r.body, QByteArray("{\"code\":0,\"msg\":\"OK\"}"));
    ASSERT_TRUE(waitUntil([] { return recordedCommandLines().size() >= 3; }, 30000));
    EXPECT_GE(sinceRequest.elapsed(), 1000);
    // The order matters: the programs are stopped first so that they write no more, then sync
    // flushes the file system, then the reboot follows.
    EXPECT_EQ(recordedCommandLines(), (QStringList{"killall -9 Orvale Brevik", "sync", "reboot"}));
    for (const platform::RecordedCommand& c : CommandRunner::instance().recorded())
        EXPECT_FALSE(c.ran);  // simulation: recorded only
}

// Fills a work directory and a data root with files to remove and files to keep, plus two links
// that lead outside. After the reset the listing must show exactly the kept ones, and the links'
// target must be intact.
TEST(BusinessTest, ResetRemovesTheCameraDataOnlyAndFollowsNoLink)
{
    testsupport::ScratchDir root;
    testsupport::ScratchDir work;
    testsupport::ScratchDir outside;
    const QString rootBefore = platform::DataRoot::root();
    platform::DataRoot::setRoot(root.path());
    // Place decides as well as name: PARAM.db at the top goes, while the one under
    // paraGroup/default stays.
    for (const char* f : {"RECORDNULL.db", "RECORD.db", "ResStatistics.db", "PARAM.db", "alarmimage/1/a.jpg",
                          "cammer11/template0.bmp", "cammer12/x/y.bmp", "cammer.txt", "originalimage/o.bmp",
                          "camcfg.json", "paraGroup/default/PARAM.db", "workspace/Vistrel.ini", "Orvale", "taught.json"})
        work.write(QString::fromLatin1(f), "x");
    root.write(QStringLiteral("userdata/alarmimage/NG/1/n.jpg"), "x");
    root.write(QStringLiteral("userdata/taught.json"), "x");
    root.write(QStringLiteral("userdata/record-waiting"), "x");
    root.write(QStringLiteral("run/orvale/record-waiting"), "x");
    outside.write(QStringLiteral("keep.bmp"), "x");
    // One link stands for a whole directory and the other for a single file inside a directory
    // that is removed, so both ways of reaching keep.bmp are tried.
    ASSERT_TRUE(QFile::link(outside.path(), work.file(QStringLiteral("cammer19"))));
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("keep.bmp")), work.file(QStringLiteral("alarmimage/1/link.bmp"))));

    // Created after the data root is switched, so the service never works on the previous root
    // here.
    Daemon d(work.path());
    CommandRunner::instance().clearRecorded();
    EXPECT_EQ(d.get("/dide/daemon/reset").body, QByteArray("{\"code\":0,\"msg\":\"OK\"}"));
    // The files are examined only once the third command is recorded, so the removal has to be
    // finished by then.
    ASSERT_TRUE(waitUntil([] { return recordedCommandLines().size() >= 3; }, 30000));
    EXPECT_EQ(recordedCommandLines(), (QStringList{"killall -9 Orvale Brevik", "sync", "reboot"}));

    // QDir::System makes dangling links appear too; without it a leftover broken link would go
    // unnoticed.
    QStringList left = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Orvale", "camcfg.json", "paraGroup", "workspace"}));
    EXPECT_TRUE(QFile::exists(work.file(QStringLiteral("paraGroup/default/PARAM.db"))));
    EXPECT_TRUE(QFile::exists(work.file(QStringLiteral("workspace/Vistrel.ini"))));
    EXPECT_TRUE(QFile::exists(outside.file(QStringLiteral("keep.bmp"))));  // links removed, not followed
    // The alarm image directory itself stays and only its contents go, unlike the one in the work
    // directory, which disappears altogether.
    EXPECT_TRUE(QDir(root.file(QStringLiteral("userdata/alarmimage"))).exists());
    EXPECT_TRUE(QDir(root.file(QStringLiteral("userdata/alarmimage")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("userdata/taught.json")))) << "the camera is no longer taught";
    for (const char* kept : {"userdata/record-waiting", "run/orvale/record-waiting"})
        EXPECT_FALSE(QFile::exists(root.file(QLatin1String(kept)))) << kept << ": no old record comes back";
    // The root is shared by the whole process, so later tests need the former one back.
    platform::DataRoot::setRoot(rootBefore);
}

// The integrator's reference docs/api.md heads every path the daemon serves
// under Tessid's section, and no other.
TEST(BusinessTest, TheApiReferenceDescribesEveryRouteAndNoOther)
{
    // The paths come from the service's own list, so a new route needs its heading in the
    // reference before this passes.
    testsupport::expectRoutesDocumented(QStringLiteral("Tessid"), business::routePaths());
}
