// The notice of a full data root: said once where the operator looks (the
// log files, the run state's warning, one record) when a write fails for
// lack of space, and once more when a write succeeds again; a write that
// fails for another reason on a disk with room is left to its caller.
#include "foundation/storagespacenotice.h"

#include "foundation/zrc_workinformation_manager.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class RecordingWriter : public OperationRecord_Interface {
public:
    void InsertRecord(const QString& text, const QString& type) override { records.append(type + "|" + text); }
    QStringList records;
};

int warnTip()
{
    return ZRC_WorkInformation_Manager::getInstance()->get_working_info().warn_tip;
}

}  // namespace

TEST(StorageSpaceNoticeTest, AFullDiskIsSaidOnceAndSpaceBackOnce)
{
    qputenv("ORVALE_DEVICE_ID", "CAMSELF");
    testsupport::ScratchDir dir;
    ZRC_WorkInformation_Manager* mgr = ZRC_WorkInformation_Manager::getInstance();
    RecordingWriter writer;
    mgr->setRecordWriter(&writer);
    mgr->update_working_info([](ZRC_WorkInfos& w) { w.warn_tip = ZRC_WarnTip_None; });
    testsupport::LogCapture log;
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString image = dir.path() + "/detect1/NG/000000101_x.jpg";

    // Another fault on a disk with room: not this notice's business.
    StorageSpaceNotice::writeFailed("alarm image", image, "Permission denied");
    EXPECT_FALSE(StorageSpaceNotice::full());
    EXPECT_EQ(warnTip(), ZRC_WarnTip_None);

    for (int i = 0; i < 3; ++i) {
        StorageSpaceNotice::writeFailed("alarm image", image, noSpace);
        StorageSpaceNotice::writeFailed("statistics", dir.path() + "/ResStatistics.db", "database or disk is full");
    }
    EXPECT_TRUE(StorageSpaceNotice::full());
    EXPECT_EQ(warnTip(), ZRC_WarnTip_StorageFull);
    EXPECT_FALSE(ZRC_WorkInformation_Manager::parseWarnTip(warnTip()).isEmpty());
    EXPECT_EQ(log.count("storage full:"), 1);
    EXPECT_TRUE(log.reachesLogFiles("storage full: alarm image not written"));
    ASSERT_EQ(writer.records.size(), 1);
    EXPECT_TRUE(writer.records.at(0).startsWith("system|storage full: alarm image not written"));

    StorageSpaceNotice::writeSucceeded(image);
    StorageSpaceNotice::writeSucceeded(image);
    EXPECT_FALSE(StorageSpaceNotice::full());
    EXPECT_EQ(warnTip(), ZRC_WarnTip_None);
    EXPECT_EQ(log.count("storage space is back"), 1);
    EXPECT_TRUE(log.reachesLogFiles("storage space is back"));

    // Another warning raised meanwhile is not cleared by space coming back.
    StorageSpaceNotice::writeFailed("alarm image", image, noSpace);
    mgr->update_working_info([](ZRC_WorkInfos& w) { w.warn_tip = ZRC_WarnTip_NetFluctuation_IOAllBroken; });
    StorageSpaceNotice::writeSucceeded(image);
    EXPECT_EQ(warnTip(), ZRC_WarnTip_NetFluctuation_IOAllBroken);
    mgr->update_working_info([](ZRC_WorkInfos& w) { w.warn_tip = ZRC_WarnTip_None; });
    mgr->setRecordWriter(nullptr);
}
