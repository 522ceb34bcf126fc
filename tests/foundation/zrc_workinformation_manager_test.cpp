/*
 * Tests the singleton that holds the camera group, the network card and the live work information,
 * and that keeps the group in camcfg.json in the working directory. init loads or creates that
 * file, set_device_info stores a new group, rewrites the file and the group text and emits a
 * change signal, and recheckDeviceInfo binds the found card's address to this device's entry. The
 * singleton outlives each test, so the fixture replaces its card probe, record writer and signal
 * connection and takes them out again. Most tests must call init themselves after writing the file
 * and choosing the card, since init reads both. The last test changes the group from another
 * thread.
 */
#include "foundation/zrc_workinformation_manager.h"

#include "foundation/qstring_tl.h"
#include "support/scratchdir.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSelf = QStringLiteral("CAMSELF");

// Keeps text and type of each record so that tests can check how many were made and what they say.
class RecordingWriter : public OperationRecord_Interface {
public:
    void InsertRecord(const QString& text, const QString& type) override { records.append({text, type}); }
    QList<QPair<QString, QString>> records;
};

// Each test runs in a scratch working directory with its own camcfg.json, a
// network card from a fixture and the work information re-initialised there.
class WorkInformation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read once, when the singleton is first made.
        qputenv("ORVALE_DEVICE_ID", kSelf.toLatin1());
        mgr = ZRC_WorkInformation_Manager::getInstance();
        // Stops the test if the singleton was made before the variable was set, since the id would
        // then be a different one.
        ASSERT_EQ(mgr->get_deviceid(), kSelf);
        cwd = std::make_unique<testsupport::WorkingDir>(dir.path());
        // No card by default, so init binds no address unless a test chooses a card first.
        useCard(QString());
        mgr->setRecordWriter(nullptr);
        // The connection is direct so that the lambda runs on the emitting thread; an automatic
        // one would be queued to the manager's thread when another thread emits, and signalThread
        // would show the wrong one.
        connection = QObject::connect(mgr, &ZRC_WorkInformation_Manager::sig_device_info_change, mgr,
                                      [this] {
                                          ++changes;
                                          signalThread = QThread::currentThread();
                                      },
                                      Qt::DirectConnection);
    }

    void TearDown() override
    {
        // The lambda holds a pointer to this fixture while the manager lives on, so a later signal
        // would reach a destroyed object.
        QObject::disconnect(connection);
        // A writer set by a test was local to its body and is gone by now, so the manager must
        // drop its pointer.
        mgr->setRecordWriter(nullptr);
        useCard(QString());
        // Leaves the scratch directory before the member dir is destroyed.
        cwd.reset();
    }

    // The network card the next recheck finds; an empty address means none.
    void useCard(const QString& ip)
    {
        // The address is captured by value because the manager calls the probe later, after
        // useCard has returned.
        mgr->setNetCardProbe([ip](DeviceNetInfo_Detail& card) {
            if (ip.isEmpty())
                return false;
            card.ifname = QStringLiteral("eth0");
            card.ip = ip;
            card.netmask = QStringLiteral("255.255.255.0");
            card.broadcast = QStringLiteral("192.168.1.255");
            card.mac = QStringLiteral("00:1A:2B:3C:4D:5E");
            return true;
        });
    }

    void writeCamCfg(const QByteArray& bytes) { dir.write(QStringLiteral("camcfg.json"), bytes); }
    QByteArray camCfg() const { return dir.read(QStringLiteral("camcfg.json")); }
    bool camCfgExists() const { return QFile::exists(dir.file(QStringLiteral("camcfg.json"))); }

    // Only the main camera varies between tests: with kSelf as its id this device is the main
    // camera, with another id it is not in the group at all.
    static ZRC_DeviceInfos group(const QString& mainId, const QString& mainIp)
    {
        ZRC_DeviceInfos g;
        g.machine_id = QStringLiteral("M1");
        g.io_uuid = QStringLiteral("io7");
        g.io_address = QStringLiteral("192.168.1.50");
        g.cameras = {DeviceNetInfo(mainId, mainIp, 1),
                     DeviceNetInfo(QStringLiteral("C2"), QStringLiteral("192.168.1.11"), 0),
                     DeviceNetInfo(QStringLiteral("C3"), QStringLiteral("192.168.1.12"), 0)};
        return g;
    }

    // Declared before cwd, which refers to its path and must go first.
    testsupport::ScratchDir dir;
    std::unique_ptr<testsupport::WorkingDir> cwd;
    ZRC_WorkInformation_Manager* mgr = nullptr;
    QMetaObject::Connection connection;
    // Plain members written on the emitting thread; a test with a second thread may read them only
    // after waiting for it.
    int changes = 0;
    QThread* signalThread = nullptr;
};

TEST_F(WorkInformation, FirstStartWritesAnEmptyGroupFile)
{
    mgr->init();
    // The whole file is compared, so key order, the indent of four spaces, the form of the empty
    // list and the final line break are all fixed.
    EXPECT_EQ(camCfg(), QByteArray("{\n"
                                   "    \"ps_io_address\": \"\",\n"
                                   "    \"ps_io_uuid\": \"\",\n"
                                   "    \"ps_machineid\": \"\",\n"
                                   "    \"ps_main_camera_address\": \"\",\n"
                                   "    \"ps_main_camera_uuid\": \"\",\n"
                                   "    \"ps_sub_camera\": [\n"
                                   "    ],\n"
                                   "    \"ps_version\": \"V1.0.5.29\"\n"
                                   "}\n"));
    // The group loaded from the empty file has one main camera with empty fields. The group text
    // leaves that incomplete entry out, so its third part is empty.
    EXPECT_EQ(mgr->getAllCameras(), QList<DeviceNetInfo>{DeviceNetInfo(QString(), QString(), 1)});
    EXPECT_EQ(mgr->get_working_info().group_text, "();();();()");
    // The empty main id does not match this device's id.
    EXPECT_FALSE(mgr->IsMainCamera());
}

TEST_F(WorkInformation, WritesTheGroupFileByteForByte)
{
    mgr->init();
    mgr->set_device_info(group(QStringLiteral("C1"), QStringLiteral("192.168.1.10")));
    EXPECT_EQ(camCfg(), QByteArray("{\n"
                                   "    \"ps_io_address\": \"192.168.1.50\",\n"
                                   "    \"ps_io_uuid\": \"io7\",\n"
                                   "    \"ps_machineid\": \"M1\",\n"
                                   "    \"ps_main_camera_address\": \"192.168.1.10\",\n"
                                   "    \"ps_main_camera_uuid\": \"C1\",\n"
                                   "    \"ps_sub_camera\": [\n"
                                   "        {\n"
                                   "            \"ps_sub_camera_address\": \"192.168.1.11\",\n"
                                   "            \"ps_sub_camera_uuid\": \"C2\"\n"
                                   "        },\n"
                                   "        {\n"
                                   "            \"ps_sub_camera_address\": \"192.168.1.12\",\n"
                                   "            \"ps_sub_camera_uuid\": \"C3\"\n"
                                   "        }\n"
                                   "    ],\n"
                                   "    \"ps_version\": \"V1.0.5.29\"\n"
                                   "}\n"));
    EXPECT_EQ(mgr->get_working_info().group_text,
              "(M1);(io7;192.168.1.50);(C1;192.168.1.10);(C2;192.168.1.11;C3;192.168.1.12)");
    // One signal for the stored group and none from the init before it.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(signalThread, QThread::currentThread());
}

TEST_F(WorkInformation, LoadsTheGroupOnceForEachDeviceAndRegistersSubsOnTheMainCamera)
{
    writeCamCfg(R"({"ps_machineid":"M1","ps_io_uuid":"io7","ps_io_address":"192.168.1.50",
        "ps_main_camera_uuid":"CAMSELF","ps_main_camera_address":"192.168.1.10",
        "ps_sub_camera":[{"ps_sub_camera_uuid":"C2","ps_sub_camera_address":"192.168.1.11"},
                         {"ps_sub_camera_uuid":"CAMSELF","ps_sub_camera_address":"192.168.1.99"},
                         {"ps_sub_camera_uuid":"C2","ps_sub_camera_address":"192.168.1.98"},
                         {"ps_sub_camera_uuid":"C3","ps_sub_camera_address":"192.168.1.12"}]})");
    mgr->init();

    EXPECT_TRUE(mgr->IsMainCamera());
    EXPECT_EQ(mgr->getAllCameras(), (QList<DeviceNetInfo>{DeviceNetInfo(kSelf, "192.168.1.10", 1),
                                                          DeviceNetInfo("C2", "192.168.1.11", 0),
                                                          DeviceNetInfo("C3", "192.168.1.12", 0)}));
    const ZRC_WorkInfos work = mgr->get_working_info();
    // The main camera itself is not registered, only the two sub cameras left after the repeats
    // are dropped.
    ASSERT_EQ(work.sub_devices.size(), 2u);
    EXPECT_EQ(work.sub_devices.at("C2"), DeviceNetInfo("C2", "192.168.1.11", 0));
    EXPECT_EQ(work.sub_devices.at("C3"), DeviceNetInfo("C3", "192.168.1.12", 0));
    EXPECT_EQ(work.group_text, "(M1);(io7;192.168.1.50);(CAMSELF;192.168.1.10);(C2;192.168.1.11;C3;192.168.1.12)");
    // The file is brought into line with the loaded group, so the repeated entries are gone from
    // disk as well.
    EXPECT_EQ(camCfg(), ZRC_WorkInformation_Manager::camCfgJson(mgr->get_device_info()));

    const CamDevices_Interface devices = mgr->get2CamDevices_Interface();
    EXPECT_EQ(devices.getAllCamsIDs(), (QStringList{kSelf, "C2", "C3"}));
    // The main camera comes first with role 1, then the sub cameras in the order of the group.
    EXPECT_EQ(devices.cameraBaseInfos().at(0), CameraBaseInfo(kSelf, 1));
    EXPECT_EQ(devices.cameraBaseInfos().at(2), CameraBaseInfo("C3", 0));
}

TEST_F(WorkInformation, DamagedGroupFileIsKeptAsideNotOverwritten)
{
    // An unclosed object, a valid array where an object is needed, and an empty file. An empty
    // file counts as damaged, unlike a missing one, which is an ordinary first start.
    const QByteArray damaged[] = {QByteArray("{\"ps_machineid\": \"M1\""), QByteArray("[1, 2]"), QByteArray()};
    for (const QByteArray& bytes : damaged) {
        // Clears what the previous round left; otherwise its set-aside copy would be counted too.
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.file(f));
        writeCamCfg(bytes);
        mgr->init();
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("camcfg.json.broken-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bytes.constData();
        // The set-aside copy holds the original bytes, so the old group can still be recovered by
        // hand, while camcfg.json starts again with an empty group.
        EXPECT_EQ(dir.read(aside.first()), bytes);
        EXPECT_EQ(camCfg(), ZRC_WorkInformation_Manager::camCfgJson(mgr->get_device_info()));
        EXPECT_EQ(mgr->get_device_info().machine_id, QString());
        EXPECT_EQ(mgr->get_working_info().group_text, "();();();()");
    }
}

TEST_F(WorkInformation, MainCameraNeedsANonEmptyMatchingId)
{
    mgr->init();
    struct Case {
        QString mainId;
        bool main;
    };
    // An empty id never makes this device the main camera, nor does another device's id.
    for (const Case& c : {Case{QString(), false}, Case{QStringLiteral("C1"), false}, Case{kSelf, true}}) {
        mgr->set_device_info(group(c.mainId, QStringLiteral("192.168.1.10")));
        EXPECT_EQ(mgr->IsMainCamera(), c.main) << c.mainId.toStdString();
    }
}

TEST_F(WorkInformation, BindingAnUnknownIdStoresNothing)
{
    mgr->init();
    mgr->set_device_info(group(QStringLiteral("C1"), QStringLiteral("192.168.1.10")));
    // Storing the group already emitted a signal, so counting starts again here.
    changes = 0;
    // With the file gone, its presence later proves a write and its absence proves that none took
    // place.
    QFile::remove(dir.file(QStringLiteral("camcfg.json")));

    EXPECT_FALSE(mgr->update_device_info_id_bound_ip(QStringLiteral("NOPE"), QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(camCfgExists());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(mgr->getMainCamera().getValue().address, QStringLiteral("192.168.1.10"));

    EXPECT_TRUE(mgr->update_device_info_id_bound_ip(QStringLiteral("C3"), QStringLiteral("10.0.0.3")));
    EXPECT_TRUE(camCfgExists());
    EXPECT_EQ(changes, 1);
    // C3 is the second sub camera, hence index 1.
    EXPECT_EQ(mgr->getSubCameras().at(1).address, QStringLiteral("10.0.0.3"));
}

TEST_F(WorkInformation, RecheckWithUnchangedAddressRebindsButRecordsNothing)
{
    mgr->init();
    RecordingWriter writer;
    mgr->setRecordWriter(&writer);
    mgr->set_device_info(group(kSelf, QStringLiteral("192.168.1.10")));
    changes = 0;
    QFile::remove(dir.file(QStringLiteral("camcfg.json")));
    // The same address the group already holds for this device.
    useCard(QStringLiteral("192.168.1.10"));

    EXPECT_TRUE(mgr->recheckDeviceInfo());
    // Even an unchanged address is bound again: the file is rewritten, the signal sent and the
    // network warning raised. Only the operation record depends on a real change.
    EXPECT_TRUE(camCfgExists());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mgr->get_working_info().warn_tip, ZRC_WarnTip_NetFluctuation_IOAllBroken);
    EXPECT_TRUE(writer.records.isEmpty());
    ASSERT_TRUE(mgr->get_netcard().hasValue());
    EXPECT_EQ(mgr->get_netcard().getValue().ip, QStringLiteral("192.168.1.10"));
}

TEST_F(WorkInformation, RecheckRecordsARealAddressChangeOnce)
{
    writeCamCfg(R"({"ps_main_camera_uuid":"CAMSELF","ps_main_camera_address":"192.168.1.10"})");
    useCard(QStringLiteral("192.168.1.20"));
    mgr->init();  // the hub does not exist yet: bound, but nothing recorded
    EXPECT_EQ(mgr->getMainCamera().getValue().address, QStringLiteral("192.168.1.20"));

    RecordingWriter writer;
    mgr->setRecordWriter(&writer);
    useCard(QStringLiteral("192.168.1.30"));
    EXPECT_TRUE(mgr->recheckDeviceInfo());
    EXPECT_TRUE(mgr->recheckDeviceInfo());
    ASSERT_EQ(writer.records.size(), 1);
    EXPECT_EQ(writer.records.first().first, QString::fromUtf8("IP发生变化: 192.168.1.20 -> 192.168.1.30"));
    EXPECT_EQ(writer.records.first().second, QStringLiteral("system"));
    EXPECT_TRUE(camCfg().contains("\"ps_main_camera_address\": \"192.168.1.30\""));
}

TEST_F(WorkInformation, RecheckOutsideTheGroupOrWithoutCardBindsNothing)
{
    mgr->init();
    mgr->set_device_info(group(QStringLiteral("C1"), QStringLiteral("192.168.1.10")));
    // A full copy, compared at the end to show that neither failed recheck altered the group.
    const ZRC_DeviceInfos before = mgr->get_device_info();
    changes = 0;

    useCard(QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(mgr->recheckDeviceInfo());  // own id not in the group
    // The card is remembered even though no group entry could take its address.
    EXPECT_TRUE(mgr->get_netcard().hasValue());
    useCard(QString());
    EXPECT_FALSE(mgr->recheckDeviceInfo());  // no card
    // A recheck that finds no card also forgets the one found before.
    EXPECT_FALSE(mgr->get_netcard().hasValue());

    EXPECT_EQ(mgr->get_device_info(), before);
    EXPECT_EQ(changes, 0);
    // Without a binding no network warning is raised.
    EXPECT_EQ(mgr->get_working_info().warn_tip, ZRC_WarnTip_None);
}

TEST_F(WorkInformation, InitAgainStartsFromTheNewDirectory)
{
    writeCamCfg(R"({"ps_machineid":"M1","ps_main_camera_uuid":"CAMSELF","ps_main_camera_address":"1.1.1.1",
        "ps_sub_camera":[{"ps_sub_camera_uuid":"C2","ps_sub_camera_address":"1.1.1.2"}]})");
    useCard(QStringLiteral("1.1.1.1"));
    mgr->init();
    // Values that differ from the starting ones, so that the second init can be seen to reset
    // them.
    mgr->update_working_info([](ZRC_WorkInfos& w) {
        w.started = false;
        w.input_bits = 5;
    });
    ASSERT_EQ(mgr->get_working_info().sub_devices.size(), 1u);

    // An empty directory without camcfg.json, so nothing of the first group may survive. It is
    // declared before the working directory that points to it and is therefore destroyed after it.
    testsupport::ScratchDir other;
    testsupport::WorkingDir there(other.path());
    mgr->init();
    const ZRC_WorkInfos work = mgr->get_working_info();
    EXPECT_TRUE(work.sub_devices.empty());
    EXPECT_TRUE(work.started);
    EXPECT_EQ(work.input_bits, 0);
    // The card is still present, but the new empty group does not contain this device, so nothing
    // is bound and no warning is raised.
    EXPECT_EQ(work.warn_tip, ZRC_WarnTip_None);
    EXPECT_EQ(mgr->get_device_info().machine_id, QString());
    EXPECT_TRUE(QFile::exists(other.file(QStringLiteral("camcfg.json"))));
}

TEST_F(WorkInformation, WarningTipTextFollowsTheLanguage)
{
    // The text is chosen when parseWarnTip is called, from the global language code; the switch to
    // zh-CN below also restores the starting value for later tests.
    g_Language = QStringLiteral("en-US");
    EXPECT_TRUE(ZRC_WorkInformation_Manager::parseWarnTip(1).startsWith(QStringLiteral("There's a network fluctuation")));
    g_Language = QStringLiteral("zh-CN");
    EXPECT_EQ(ZRC_WorkInformation_Manager::parseWarnTip(1),
              QString::fromUtf8("出现网络波动，IO已经全部断开，确认生产状态后，点击恢复。"));
    // 0 stands for no tip and 2 has no text; both give an empty string.
    EXPECT_TRUE(ZRC_WorkInformation_Manager::parseWarnTip(0).isEmpty());
    EXPECT_TRUE(ZRC_WorkInformation_Manager::parseWarnTip(2).isEmpty());
}

// What ends each kind of tip: a trigger the tips of past events; the
// operator's clear-warning those and a template not stored, which a trigger
// keeps (the next cycle is where the operator needs it); neither a standing
// one.
TEST(WorkInfosTips, ATriggerKeepsATemplateNotStoredAndClearWarningEndsIt)
{
    // Several tips can be in force at once, so one ending must not take the others with it.
    ZRC_WorkInfos w;
    for (const int tip : {ZRC_WarnTip_StorageFull, ZRC_WarnTip_TemplateNotStored, ZRC_WarnTip_ChangeNotStored})
        w.raiseTip(tip);
    // Of the three raised, only the change not stored ends here.
    w.clearEventTips();  // a trigger
    EXPECT_EQ(w.tipsInForce(), (QList<int>{ZRC_WarnTip_StorageFull, ZRC_WarnTip_TemplateNotStored}));
    w.clearOperatorTips();  // clear_warn
    EXPECT_EQ(w.tipsInForce(), QList<int>{ZRC_WarnTip_StorageFull});
    // warn_tip carries a tip still in force after the clearing, here the only one left.
    EXPECT_EQ(w.warn_tip, int(ZRC_WarnTip_StorageFull));
}

// A group change from machine IO's thread while the main thread reads: the
// signal is emitted on the changing thread, and the work block's group text
// always belongs to a group that was stored.
TEST_F(WorkInformation, GroupChangesFromAnotherThreadStayConsistent)
{
    mgr->init();
    // The two groups differ in main camera id and address, so a mixture of them equals neither.
    const ZRC_DeviceInfos a = group(QStringLiteral("C1"), QStringLiteral("192.168.1.10"));
    const ZRC_DeviceInfos b = group(kSelf, QStringLiteral("192.168.1.20"));
    const std::string textA = MakeCamCfg2Str(a).toStdString();
    const std::string textB = MakeCamCfg2Str(b).toStdString();
    std::atomic<bool> done{false};
    QThread* io = QThread::create([&] {
        // The last round, i = 199, is odd and stores b. That fixes the final group text and makes
        // this device the main camera.
        for (int i = 0; i < 200; ++i)
            mgr->set_device_info(i % 2 ? b : a);
        done = true;
    });
    io->start();
    int inconsistent = 0;
    while (!done) {
        // Text and group come from two separate calls, and a change may fall between them. Each is
        // therefore checked on its own against the stored groups, not against the other.
        const std::string text = mgr->get_working_info().group_text;
        const ZRC_DeviceInfos g = mgr->get_device_info();
        // The empty text is allowed as well, since the loop may read before the first change is
        // stored.
        if (text != textA && text != textB && text != "();();();()")
            ++inconsistent;
        // An empty machine id marks the group from init; a and b both have M1.
        if (!(g == a) && !(g == b) && g.machine_id != QString())
            ++inconsistent;
    }
    // Once the thread has ended, changes and signalThread can be read without a race. The pointer
    // is compared before the thread object is deleted.
    io->wait();
    EXPECT_EQ(signalThread, io);
    delete io;
    EXPECT_EQ(inconsistent, 0);
    // Each of the 200 calls emits once, though the same two groups keep returning.
    EXPECT_EQ(changes, 200);
    EXPECT_EQ(mgr->get_working_info().group_text, textB);
    EXPECT_TRUE(mgr->IsMainCamera());
}

}  // namespace
