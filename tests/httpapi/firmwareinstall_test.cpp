// Installing an uploaded firmware package: only a package whose digest is
// the one sent (or none sent) is put in place, whole; a refused upload's
// cache file goes; a failed install keeps the old package and leaves no
// temporary file.
#include "httpapi/firmwareinstall.h"
#include "platform/system/dataroot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

using testsupport::ScratchDir;
using R = FirmwareInstall::Result;

namespace {

// Asks the system's md5sum tool, which gives a digest independent of FirmwareInstall::md5Hex. The
// tool prints the digest, a space and then the path, so the first section is the digest. If it
// cannot run, the result is empty.
QString md5sum(const QString& path)
{
    QProcess p;
    p.start("md5sum", {path});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// The low byte of i * 131 repeats every 256 bytes, and the i >> 8 term makes neighbouring blocks
// differ: byte 1 is 131, byte 257 is 131 ^ 1 = 130. A lost or swapped neighbouring block therefore
// changes the content.
QByteArray packageBytes(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131) ^ (i >> 8));
    return b;
}

struct Fixture {
    ScratchDir dir;
    // Points the data root at the scratch folder, so install() works there and not in the real
    // /root. The root is set by a static call, so the Fixture made last decides it.
    Fixture() { platform::DataRoot::setRoot(dir.path()); }
    QString upload(const QByteArray& bytes) const { return dir.write("userdata/tmp/upload_1", bytes); }
    QString package() const { return platform::DataRoot::path("/root/newupdate.tar"); }
    // Hidden files are listed so that a leftover temporary file with a leading dot would show.
    // Folders are not listed.
    QStringList rootFiles() const
    {
        return QDir(platform::DataRoot::path("/root/")).entryList(QDir::Files | QDir::Hidden);
    }
};

}  // namespace

TEST(FirmwareInstallTest, OnlyTheDigestSentExactlyInstalls)
{
    const QByteArray bytes = packageBytes(100000);
    Fixture f;
    const QString probe = f.upload(bytes);
    const QString digest = md5sum(probe);
    // Stops the test if md5sum gave nothing, since every case below is derived from this digest.
    ASSERT_EQ(digest.size(), 32);
    ASSERT_EQ(QString::fromLatin1(FirmwareInstall::md5Hex(probe)), digest);

    // The digest is compared as sent: another letter case, a prefix or a trailing space is
    // refused. The percent case encodes the first character, for example "a" as "%61", and would
    // match only if the check were URL-decoded.
    const struct {
        QString check;
        R result;
    } cases[] = {
        {digest, R::Installed},
        {"", R::Installed},  // no check sent: accepted (the reply says so)
        {digest.toUpper(), R::DigestMismatch},
        {QString(32, '0'), R::DigestMismatch},
        {"digest=" + digest, R::DigestMismatch},
        {"%" + QString::number(digest.at(0).unicode(), 16) + digest.mid(1), R::DigestMismatch},
        {digest + " ", R::DigestMismatch},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a package installed by an earlier case cannot satisfy or
        // spoil the checks of this one.
        Fixture g;
        const QString cache = g.upload(bytes);
        testsupport::LogCapture log;
        EXPECT_EQ(FirmwareInstall::install(cache, c.check), c.result) << c.check.toStdString();
        EXPECT_FALSE(QFile::exists(cache)) << "the cache file never stays: " << c.check.toStdString();
        if (c.result == R::Installed) {
            EXPECT_EQ(md5sum(g.package()), digest);
            EXPECT_EQ(g.rootFiles(), QStringList{"newupdate.tar"});
            EXPECT_TRUE(log.contains("更新文件接收完成,相机将重新启动"));
        } else {
            EXPECT_FALSE(QFile::exists(g.package()));
            EXPECT_TRUE(log.count("计算哈希值时出错-1") == 1) << c.check.toStdString();
            EXPECT_EQ(FirmwareInstall::refusalText(c.result), "文件接收异常-校验文件完整性未通过");
        }
    }
}

TEST(FirmwareInstallTest, NoUploadEmptyUploadAndGoneUploadAreRefused)
{
    Fixture f;
    EXPECT_EQ(FirmwareInstall::install("", ""), R::NoUpload);
    EXPECT_EQ(FirmwareInstall::refusalText(R::NoUpload), "文件接收异常-1");
    const QString empty = f.upload(QByteArray());
    // A file of zero bytes counts as no upload, just like an empty path, but its cache file is
    // still removed. A path whose file is gone gives the separate result Missing.
    EXPECT_EQ(FirmwareInstall::install(empty, ""), R::NoUpload);
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_EQ(FirmwareInstall::install(f.dir.file("userdata/tmp/gone"), ""), R::Missing);
    EXPECT_EQ(FirmwareInstall::refusalText(R::Missing), "文件接收异常-2");
    EXPECT_FALSE(QFile::exists(f.package()));
}

TEST(FirmwareInstallTest, AnInstallThatCannotBeFinishedKeepsTheOldPackage)
{
    Fixture f;
    const QByteArray old = "old package";
    f.dir.write("root/newupdate.tar", old);
    const QString cache = f.upload(packageBytes(5000));
    // Must be taken before the first install, which removes the cache file. It also fits the
    // second upload, because packageBytes() gives the same bytes for the same size.
    const QString check = QString::fromLatin1(FirmwareInstall::md5Hex(cache));
    // A wrong digest leaves the old package in place.
    EXPECT_EQ(FirmwareInstall::install(cache, QString(32, 'a')), R::DigestMismatch);
    EXPECT_EQ(f.dir.read("root/newupdate.tar"), old);

    // The package's place is taken by a folder with content: the rename fails.
    QFile::remove(f.package());
    // Makes newupdate.tar itself a folder holding "x"; a file cannot be renamed over a folder that
    // is not empty.
    QDir().mkpath(f.package() + "/x");
    const QString cache2 = f.upload(packageBytes(5000));
    testsupport::LogCapture log;
    EXPECT_EQ(FirmwareInstall::install(cache2, check), R::InstallFailed);
    EXPECT_EQ(FirmwareInstall::refusalText(R::InstallFailed), "文件接收异常-2");
    // rootFiles() skips folders, so the one standing in the package's place does not count here.
    EXPECT_EQ(f.rootFiles(), QStringList()) << "no temporary file stays";
    EXPECT_FALSE(QFile::exists(cache2));
    EXPECT_GE(log.count("[UPDATE] install failed"), 1);
}
