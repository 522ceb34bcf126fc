/*
 * Holds the process's shared working state: the camera group and its JSON file, the work record
 * with its warning tips, the network card, the search results and the last operation text. init()
 * clears all this, loads the group file, binds the card's address to this device and, on the main
 * camera, lists the sub cameras in the work record. Later group changes go through
 * storeDeviceInfoLocked(), which saves the file and refreshes the compact text under the group
 * lock; the change signal follows once that lock is released. Where both locks are needed, the
 * group lock is taken before the work mutex.
 */
#include "foundation/zrc_workinformation_manager.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/qstring_tl.h"
#include "identity/deviceidentity.h"
#include "platform/system/monotonicclock.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSaveFile>

namespace {

// Stamped into each saved group file; LoadCamCfg() does not read it back.
constexpr char kCamCfgVersion[] = "V1.0.5.29";

// A missing key or a value that is not a string gives an empty text, so an incomplete file still
// loads.
QString jsonText(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

}  // namespace

ZRC_WorkInformation_Manager* ZRC_WorkInformation_Manager::getInstance()
{
    // Created on the start-up thread before any other thread exists; a
    // function-local static also makes a racing first call safe.
    static ZRC_WorkInformation_Manager* const instance = new ZRC_WorkInformation_Manager();
    return instance;
}

// The tick and its write time start from the current time, so the age of the tick counts from
// construction until the main loop first reports. The device id is read once here and this copy is
// used for all later comparisons.
ZRC_WorkInformation_Manager::ZRC_WorkInformation_Manager()
    : QObject(nullptr), m_mainloopTick(curtime_qint64_2_int()),
      m_mainloopTickWrittenMs(platform::MonotonicClock::nowMs()),
      m_deviceId(getlocal_deviceid())
{
}

void ZRC_WorkInformation_Manager::set_mainloop_tick(int tick)
{
    m_mainloopTick.store(tick);
    // Taken from the monotonic clock, so setting the wall clock does not make the tick look older
    // or newer.
    m_mainloopTickWrittenMs.store(platform::MonotonicClock::nowMs());
}

// The order matters. The work record is cleared before loading because LoadCamCfg() writes the
// group text into it, and the address check needs the loaded group to find this device in it.
void ZRC_WorkInformation_Manager::init()
{
    {
        QWriteLocker group(&m_groupLock);
        m_group = ZRC_DeviceInfos();
        // Taken inside the group lock, the same order as in setGroupTextLocked(); the opposite
        // order in one place could deadlock the two.
        QMutexLocker work(&m_workMutex);
        m_work = ZRC_WorkInfos();
        m_searching = false;
        m_searchingInfos.clear();
    }
    {
        QWriteLocker record(&m_recordLock);
        m_lastOperate.clear();
    }
    {
        QMutexLocker recheck(&m_recheckMutex);
        // With no remembered address, the recheck below compares the card's address with the one
        // read from the group file.
        m_lastBoundAddress.clear();
    }
    m_netcard.clear();

    LoadCamCfg();
    recheckDeviceInfo();

    if (IsMainCamera()) {
        // Copied before the work mutex is taken, because getSubCameras() takes the group lock,
        // which must come first.
        const QList<DeviceNetInfo> subs = getSubCameras();
        QMutexLocker work(&m_workMutex);
        for (const DeviceNetInfo& s : subs)
            m_work.sub_devices[s.uuid.toStdString()] = s;
    }
}

ZRC_WorkInfos ZRC_WorkInformation_Manager::get_working_info() const
{
    QMutexLocker lock(&m_workMutex);
    return m_work;
}

// Runs `change` on the live record under the work mutex, so several fields can change as one step.
// The callback must be short and must not call methods that take the group lock, since that would
// reverse the lock order.
void ZRC_WorkInformation_Manager::update_working_info(const std::function<void(ZRC_WorkInfos&)>& change)
{
    // Calling an empty std::function would throw, so it is ignored.
    if (!change)
        return;
    QMutexLocker lock(&m_workMutex);
    change(m_work);
}

ZRC_DeviceInfos ZRC_WorkInformation_Manager::get_device_info() const
{
    QReadLocker lock(&m_groupLock);
    return m_group;
}

void ZRC_WorkInformation_Manager::set_device_info(const ZRC_DeviceInfos& info)
{
    {
        QWriteLocker lock(&m_groupLock);
        storeDeviceInfoLocked(info);
    }
    // Emitted after the write lock is released, so a directly connected slot can call
    // get_device_info() without blocking on it.
    emit sig_device_info_change();
}

// The caller must hold the group lock for writing. The fields are assigned first because both the
// file and the compact text are made from m_group. If the save fails, it is logged and the new
// group stays in force in memory.
void ZRC_WorkInformation_Manager::storeDeviceInfoLocked(const ZRC_DeviceInfos& info)
{
    m_group.machine_id = info.machine_id;
    m_group.io_uuid = info.io_uuid;
    m_group.io_address = info.io_address;
    m_group.group_state = info.group_state;
    m_group.cameras = info.cameras;
    m_group.cfg_text = info.cfg_text;
    saveCamCfgLocked();
    // Still under the group lock, so two concurrent changes leave the text of
    // the one stored last.
    setGroupTextLocked();
}

// The caller must hold the group lock. The text is built before the work mutex is taken, which
// keeps that mutex held only for the assignment.
void ZRC_WorkInformation_Manager::setGroupTextLocked()
{
    const std::string text = MakeCamCfg2Str(m_group).toStdString();
    QMutexLocker work(&m_workMutex);
    m_work.group_text = text;
}

CVariant<DeviceNetInfo> ZRC_WorkInformation_Manager::getMainCamera() const
{
    return get_device_info().getMain();
}

QList<DeviceNetInfo> ZRC_WorkInformation_Manager::getSubCameras() const
{
    return get_device_info().getSUBS();
}

QList<DeviceNetInfo> ZRC_WorkInformation_Manager::getAllCameras() const
{
    return get_device_info().cameras;
}

// Compares the group's main camera with this device's id. After a load the group holds a main
// entry even if the file named none, so the uuid is tested for being empty as well.
bool ZRC_WorkInformation_Manager::IsMainCamera() const
{
    const CVariant<DeviceNetInfo> main = getMainCamera();
    if (!main.hasValue())
        return false;
    const QString uuid = main.getValue().uuid;
    return !uuid.isEmpty() && uuid == m_deviceId;
}

// Passes on only the uuid and role of each camera; addresses are left out.
CamDevices_Interface ZRC_WorkInformation_Manager::get2CamDevices_Interface() const
{
    QList<CameraBaseInfo> list;
    for (const DeviceNetInfo& c : getAllCameras())
        list.append(CameraBaseInfo(c.uuid, c.role));
    CamDevices_Interface devices;
    devices.resetCameraBaseInfos(list);
    return devices;
}

// Texts that end in a colon or contain %1 are returned unfilled, so the detail has to be added
// afterwards. An unknown tip gives an empty string.
QString ZRC_WorkInformation_Manager::parseWarnTip(int tip)
{
    if (tip == ZRC_WarnTip_NetFluctuation_IOAllBroken)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("出现网络波动，IO已经全部断开，确认生产状态后，点击恢复。"),
                                     QStringLiteral("There's a network fluctuation, and all IO connections have "
                                                    "been disconnected. After confirming the production status, "
                                                    "click to restore.")));
    if (tip == ZRC_WarnTip_ChangeNotStored)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("参数修改未能保存，已撤销，请检查存储后重新设置。"),
                                     QStringLiteral("A parameter change could not be stored and was undone; check the "
                                                    "storage and set it again.")));
    if (tip == ZRC_WarnTip_ParametersNotLoaded)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("相机参数未加载，每次检测判为NG，请重新设置检测区域。"),
                                     QStringLiteral("The camera's parameters did not load: every detection is judged "
                                                    "NG until its regions are set again.")));
    if (tip == ZRC_WarnTip_StorageFull)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("存储空间已满，报警图片和计数未保存。"),
                                     QStringLiteral("The storage is full: alarm images and counts are not kept.")));
    if (tip == ZRC_WarnTip_RecordsLost)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("RECORD.db无法写入，部分操作记录已丢失，丢失条数见记录。"),
                                     QStringLiteral("RECORD.db could not be written and records were lost; the "
                                                    "record says how many.")));
    if (tip == ZRC_WarnTip_TemplateLost)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("检测模板丢失或无法读取，该检测每次判为NG，请重新采样："),
                                     QStringLiteral("A template is lost or cannot be read: its detection is judged NG "
                                                    "every cycle until a template is sampled: ")));
    if (tip == ZRC_WarnTip_TemplateNotStored)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("模板未能保存，原模板仍在使用："),
                                     QStringLiteral("A template could not be stored; the old templates stay in force: ")));
    if (tip == ZRC_WarnTip_NoPicture)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("相机自%1起没有新画面，每次检测判为NG，直到画面恢复。"),
                                     QStringLiteral("The camera has no new picture since %1: every detection is "
                                                    "judged NG until pictures come again.")));
    if (tip == ZRC_WarnTip_RecordsWaiting)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("RECORD.db无法写入，%1条记录等待写入："),
                                     QStringLiteral("RECORD.db cannot take records: %1 wait to be written; ")));
    if (tip == ZRC_WarnTip_RegionsCannotPass)
        return TRANS_LANG(g_Language,
                          QString_TL(QStringLiteral("以下区域每次检测都判为NG，请修改参数或区域："),
                                     QStringLiteral("These regions are judged NG every cycle until the parameters or "
                                                    "the regions change: ")));
    return QString();
}

namespace {

constexpr int kTipBits = 32;

// Guards the shifts below: a tip outside this range has no bit in the mask, and shifting a 32-bit
// value by 32 or more is undefined.
bool tipBit(int tip)
{
    return tip > ZRC_WarnTip_None && tip < kTipBits;
}

}  // namespace

// Keeps two views: the mask remembers each raised tip, while warn_tip is the latest one. Raising 3
// and then 5 sets the bits 8 and 32 and leaves warn_tip at 5.
void ZRC_WorkInfos::raiseTip(int tip)
{
    if (!tipBit(tip))
        return;
    warn_tips |= 1u << tip;
    warn_tip = tip;
}

void ZRC_WorkInfos::clearTip(int tip)
{
    if (tipBit(tip))
        warn_tips &= ~(1u << tip);
    // Clearing a tip that is not the current one leaves warn_tip alone.
    if (warn_tip != tip)
        return;
    warn_tip = ZRC_WarnTip_None;
    // The mask does not record the order of raising, so the highest remaining number takes over.
    // With bits 3 and 5 set, clearing the current tip 5 leaves the mask at 8 and the loop stops at
    // 3.
    for (int t = kTipBits - 1; t > ZRC_WarnTip_None; --t) {
        if (warn_tips & (1u << t)) {
            warn_tip = t;
            break;
        }
    }
}

// These tips survive both bulk clears below. They go when clearTip() is called with their own
// number or when init() resets the work record.
bool ZRC_WorkInfos::standingTip(int tip)
{
    return tip == ZRC_WarnTip_StorageFull || tip == ZRC_WarnTip_ParametersNotLoaded || tip == ZRC_WarnTip_TemplateLost;
}

// Survives clearEventTips() but not clearOperatorTips(), which is the only difference between the
// two.
bool ZRC_WorkInfos::acknowledgedTip(int tip)
{
    return tip == ZRC_WarnTip_TemplateNotStored;
}

void ZRC_WorkInfos::clearEventTips()
{
    // tipsInForce() returns a separate list, so clearTip() may change the mask and warn_tip while
    // the loop runs.
    for (const int tip : tipsInForce()) {
        if (!standingTip(tip) && !acknowledgedTip(tip))
            clearTip(tip);
    }
}

void ZRC_WorkInfos::clearOperatorTips()
{
    for (const int tip : tipsInForce()) {
        if (!standingTip(tip))
            clearTip(tip);
    }
}

QList<int> ZRC_WorkInfos::tipsInForce() const
{
    QList<int> tips;
    for (int t = ZRC_WarnTip_None + 1; t < kTipBits; ++t) {
        // warn_tip counts even when its bit is not set; testing both in one condition lists each
        // tip once.
        if ((warn_tips & (1u << t)) || warn_tip == t)
            tips << t;
    }
    // A current tip outside the mask's range is listed too, so the bulk clears can reach it:
    // clearTip() then skips the mask and resets warn_tip.
    if (warn_tip != ZRC_WarnTip_None && !tipBit(warn_tip))
        tips << warn_tip;
    return tips;
}

// Logs the text, sets the tip and then writes a record. The work mutex is already released when
// the writer is called, so a slow record does not hold up readers of the work record.
void ZRC_WorkInformation_Manager::raiseWarning(ZRC_WarnTip tip, const QString& text)
{
    qCWarning(level_1).noquote() << text;
    update_working_info([tip](ZRC_WorkInfos& w) { w.raiseTip(tip); });
    // Loaded once into a local, so the null test and the call use the same pointer; without a
    // writer no record is made.
    if (OperationRecord_Interface* writer = m_recordWriter.load())
        writer->InsertRecord(text, QStringLiteral("system"));
}

void ZRC_WorkInformation_Manager::clearWarning(ZRC_WarnTip tip)
{
    update_working_info([tip](ZRC_WorkInfos& w) { w.clearTip(tip); });
}

// Takes the first IPv4 address of the first interface that is up and not loopback, in the order Qt
// lists them. `card` is untouched when the result is false.
bool ZRC_WorkInformation_Manager::findFirstNetCard(DeviceNetInfo_Detail& card)
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            card = DeviceNetInfo_Detail();
            card.ifname = iface.humanReadableName();
            card.ip = entry.ip().toString();
            card.netmask = entry.netmask().toString();
            card.broadcast = entry.broadcast().toString();
            card.mac = iface.hardwareAddress();
            const QByteArray name = iface.name().toLocal8Bit();
            char ip[32] = {}, mask[32] = {}, gateway[32] = {}, mac[32] = {};
            // Only the gateway is used from this call; the other values come from Qt. With a name
            // of 16 bytes or more, or a negative result, the gateway stays empty and the card
            // still counts as found.
            if (name.size() < 16 && GetIfAddr(name.constData(), ip, mask, gateway, mac) >= 0)
                card.gateway = QString::fromLatin1(gateway);
            return true;
        }
    }
    return false;
}

// Replaces the card search from the next recheck on; an empty probe brings findFirstNetCard()
// back.
void ZRC_WorkInformation_Manager::setNetCardProbe(NetCardProbe probe)
{
    QMutexLocker lock(&m_recheckMutex);
    m_netCardProbe = std::move(probe);
}

// Finds the current network card and, if this device belongs to the group, stores the card's
// address for it. The result is false both when there is no card and when the group does not
// contain this device.
bool ZRC_WorkInformation_Manager::recheckDeviceInfo()
{
    QElapsedTimer elapsed;
    elapsed.start();

    NetCardProbe probe;
    {
        QMutexLocker lock(&m_recheckMutex);
        // Copied so that the probe runs without the mutex held; a slow probe then does not block
        // setNetCardProbe().
        probe = m_netCardProbe;
    }
    // Emptied first, so that no earlier card remains when none is found now.
    m_netcard.clear();
    DeviceNetInfo_Detail card;
    const bool found = probe ? probe(card) : findFirstNetCard(card);
    if (found)
        m_netcard.setValue(card);

    const QString rule(44, QLatin1Char('-'));
    qCInfo(level_1).noquote() << rule;
    qCInfo(level_1).noquote() << "DeviceID:" << m_deviceId;
    if (!found) {
        qCInfo(level_1).noquote() << "no found valid netcard";
    } else {
        qCInfo(level_1).noquote() << "Interface:" << card.ifname;
        qCInfo(level_1).noquote() << "MAC:" << card.mac;
        qCInfo(level_1).noquote() << "IP:" << card.ip;
        qCInfo(level_1).noquote() << "Subnet Mask:" << card.netmask;
        qCInfo(level_1).noquote() << "Broadcast Address:" << card.broadcast;
    }
    qCInfo(level_1).noquote() << rule;

    // Without a card there is no address to bind: the group stays as it is.
    bool member = false;
    if (found) {
        QString groupAddress;
        member = bindAddress(m_deviceId, card.ip, &groupAddress);
        if (member) {
            // Raised on each recheck that finds this device in the group, even with an unchanged
            // address; only the record below depends on a change.
            update_working_info([](ZRC_WorkInfos& w) { w.raiseTip(ZRC_WarnTip_NetFluctuation_IOAllBroken); });
            // The address this camera last bound in this run, else the one the
            // group held for it: a record only when the address really changed.
            QString previous;
            {
                QMutexLocker lock(&m_recheckMutex);
                previous = m_lastBoundAddress.isEmpty() ? groupAddress : m_lastBoundAddress;
                m_lastBoundAddress = card.ip;
            }
            OperationRecord_Interface* writer = m_recordWriter.load();
            if (writer && previous != card.ip)
                writer->InsertRecord(tr("IP发生变化: %1 -> %2").arg(previous, card.ip), QStringLiteral("system"));
        }
    }

    qInfo() << "recheckDeviceInfo" << "time up:" << elapsed.elapsed();
    return member;
}

bool ZRC_WorkInformation_Manager::update_device_info_id_bound_ip(const QString& id, const QString& ip)
{
    return bindAddress(id, ip, nullptr);
}

// Sets the address of the first camera with `id` and stores the group. Search and store share one
// write lock, since the index would be worthless if another thread changed the list between them.
// `previous` may be null and is written only when the id is found.
bool ZRC_WorkInformation_Manager::bindAddress(const QString& id, const QString& ip, QString* previous)
{
    {
        QWriteLocker lock(&m_groupLock);
        const int index = m_group.getAbsIndex_ByID(id);
        if (index < 0) {
            // An unknown id changes neither group nor file and emits no signal, but the compact
            // text in the work record is still brought in line with the group.
            setGroupTextLocked();
            return false;
        }
        ZRC_DeviceInfos info = m_group;
        if (previous)
            *previous = info.cameras.at(index).address;
        info.cameras[index].address = ip;
        qInfo() << "update_device_info_id_bound_ip" << "id:" << id << "" << "->" << ip;
        storeDeviceInfoLocked(info);
    }
    emit sig_device_info_change();
    return true;
}

// The group state and compact text are not written, so they do not survive a restart. Without a
// main camera its two keys are left out, while the array of sub cameras is written even when
// empty.
QByteArray ZRC_WorkInformation_Manager::camCfgJson(const ZRC_DeviceInfos& info)
{
    QJsonObject o;
    o.insert(QStringLiteral("ps_machineid"), info.machine_id);
    o.insert(QStringLiteral("ps_io_uuid"), info.io_uuid);
    o.insert(QStringLiteral("ps_io_address"), info.io_address);
    o.insert(QStringLiteral("ps_version"), QLatin1String(kCamCfgVersion));
    const CVariant<DeviceNetInfo> main = info.getMain();
    if (main.hasValue()) {
        const DeviceNetInfo m = main.getValue();
        o.insert(QStringLiteral("ps_main_camera_uuid"), m.uuid);
        o.insert(QStringLiteral("ps_main_camera_address"), m.address);
    }
    QJsonArray subs;
    for (const DeviceNetInfo& s : info.getSUBS()) {
        QJsonObject so;
        so.insert(QStringLiteral("ps_sub_camera_uuid"), s.uuid);
        so.insert(QStringLiteral("ps_sub_camera_address"), s.address);
        subs.append(so);
    }
    o.insert(QStringLiteral("ps_sub_camera"), subs);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool ZRC_WorkInformation_Manager::SaveCamCfg()
{
    // The write lock is taken although the group is only read: it keeps two saves from replacing
    // the file at the same time.
    QWriteLocker lock(&m_groupLock);
    return saveCamCfgLocked();
}

bool ZRC_WorkInformation_Manager::saveCamCfgLocked()
{
    qInfo() << "SaveCamCfg" << "!!! update _device_info !!!";
    // Written to a temporary file and renamed over the old one, so the monitor
    // daemon and the next start never read a half-written file.
    QString why;
    if (!replaceFileContent(camCfgPath(), camCfgJson(m_group), &why)) {
        qCWarning(level_1).noquote() << "SaveCamCfg: cannot write" << camCfgPath() << "(" + why + "): the old file stays";
        return false;
    }
    return true;
}

// Reads the group file, replaces the group in memory and usually writes the file back. The group
// lock is held throughout, so no other thread sees or saves a half-loaded group.
void ZRC_WorkInformation_Manager::LoadCamCfg()
{
    QWriteLocker lock(&m_groupLock);

    const QString path = camCfgPath();
    QJsonObject o;
    bool broken = false;
    QString why;
    QFile file(path);
    // A missing file is not treated as broken: the object stays empty and an empty group is
    // written as the new file.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            broken = true;
            why = file.errorString();
        } else {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            file.close();
            if (error.error != QJsonParseError::NoError) {
                broken = true;
                why = error.errorString();
            } else if (!doc.isObject()) {
                broken = true;
                why = QStringLiteral("not a JSON object");
            } else {
                o = doc.object();
            }
        }
    }

    // A damaged file is kept for a person to look at, never overwritten.
    bool mayWrite = true;
    if (broken) {
        const QString aside =
            path + QStringLiteral(".broken-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz"));
        // The time down to milliseconds keeps the names of several damaged files apart, and
        // QFile::rename() refuses to replace an existing file.
        if (QFile::rename(path, aside)) {
            qCWarning(level_1) << "LoadCamCfg:" << path << "unreadable (" << why << "), kept as" << aside
                       << "; starting with an empty camera group";
        } else {
            qCWarning(level_1) << "LoadCamCfg:" << path << "unreadable (" << why
                       << ") and cannot be moved aside; it is left as it is";
            // The damaged file is still under its own name, so the save at the end of this load
            // must be skipped.
            mayWrite = false;
        }
    }

    ZRC_DeviceInfos info;
    info.machine_id = jsonText(o, "ps_machineid");
    info.io_uuid = jsonText(o, "ps_io_uuid");
    info.io_address = jsonText(o, "ps_io_address");
    // Appended even when both texts are empty, so getMain() has a value after a load and its users
    // must check the uuid.
    info.cameras.append(
        DeviceNetInfo(jsonText(o, "ps_main_camera_uuid"), jsonText(o, "ps_main_camera_address"), 1));
    const QJsonValue subs = o.value(QStringLiteral("ps_sub_camera"));
    if (subs.isArray()) {
        for (const QJsonValue& v : subs.toArray()) {
            const QJsonObject so = v.toObject();
            const QString uuid = jsonText(so, "ps_sub_camera_uuid");
            // The first entry with an id wins. When the main camera's uuid is empty, sub entries
            // without a uuid are dropped here as well.
            if (info.getAbsIndex_ByID(uuid) >= 0)
                continue;  // one entry per device, the main camera's included
            info.cameras.append(DeviceNetInfo(uuid, jsonText(so, "ps_sub_camera_address"), 0));
        }
    }
    m_group = info;

    // Writing back creates a missing file and stores the cleaned group, without repeated ids and
    // with the current version text.
    if (mayWrite)
        saveCamCfgLocked();
    // Needed even when the file was not written, because m_group was assigned directly and the
    // work record still lacks its text.
    setGroupTextLocked();
}

bool ZRC_WorkInformation_Manager::is_searching() const
{
    QMutexLocker lock(&m_workMutex);
    return m_searching;
}

// Switches only the flag; results already collected stay until clear_searching_allinfos() or
// init().
void ZRC_WorkInformation_Manager::set_searching(bool on)
{
    QMutexLocker lock(&m_workMutex);
    m_searching = on;
}

void ZRC_WorkInformation_Manager::set_searching_allinfos(const QString& address, const QString& text)
{
    QMutexLocker lock(&m_workMutex);
    // Keyed by address, so a second text from the same address replaces the first.
    m_searchingInfos.insert(address, text);
}

// Returns a copy, so the caller can go through it while further results are being added.
QMap<QString, QString> ZRC_WorkInformation_Manager::get_searching_allinfos() const
{
    QMutexLocker lock(&m_workMutex);
    return m_searchingInfos;
}

void ZRC_WorkInformation_Manager::clear_searching_allinfos()
{
    QMutexLocker lock(&m_workMutex);
    m_searchingInfos.clear();
}

// Has a lock of its own, so it does not wait while the group lock is held for writing the group
// file.
void ZRC_WorkInformation_Manager::set_last_operate(const QString& text)
{
    QWriteLocker lock(&m_recordLock);
    m_lastOperate = text;
}

QString ZRC_WorkInformation_Manager::get_last_operate() const
{
    QReadLocker lock(&m_recordLock);
    return m_lastOperate;
}
