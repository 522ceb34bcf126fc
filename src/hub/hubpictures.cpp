// The hub's pictures: template and alarm-image paths and lists, the NG
// images held in memory, the current frame and ignore mask, and which alarm
// images each event of a detection cycle hands to the alarm-image writer.
#include "hub/divuvarude.h"

#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "hub/saveimage.h"
#include "inspection/camera.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cameraimage.h"
#include "inspection/cammersingleton.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutexLocker>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// Steps 0 to 3 have pictures, whatever gDNum is: with gDNum at 6 the per-step lists below still
// get six entries, the last two empty.
constexpr int kPictureSteps = 4;

bool pictureStep(int detect)
{
    return detect >= 0 && detect < kPictureSteps;
}

// One plain file name: not empty, not "." or "..", no separator, no NUL.
bool plainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The path of `name` in `dir`, or "" when an existing file of that name
// really lies elsewhere (a link out of the folder).
QString insideFolder(const QDir& dir, const QString& name)
{
    const QString path = dir.absoluteFilePath(name);
    const QFileInfo file(path);
    // A name with no file yet is accepted as it stands. The link test catches a dangling link, for
    // which exists() is false too: its canonical path is empty, so it is refused below.
    if (!file.exists() && !file.isSymLink())
        return path;
    const QString real = file.canonicalFilePath();
    // The folder is resolved as well, so that one which is itself reached through a link still
    // compares equal to the real parent of its files.
    const QString folder = QFileInfo(dir.absolutePath()).canonicalFilePath();
    if (real.isEmpty() || folder.isEmpty() || QFileInfo(real).absolutePath() != folder)
        return QString();
    return path;
}

// The alarm images of a folder, newest first (same time: by name), at most
// `limit`. Sorted on the times read once per file: sorting through
// QFileInfo's local-time stamps costs a time-zone lookup, a stat of
// /etc/localtime, per comparison, which made a full folder take tens of
// milliseconds on the main thread.
QFileInfoList newestImages(const QDir& dir, int limit)
{
    struct Entry {
        qint64 mtimeMs;
        QString name;
    };
    std::vector<Entry> entries;
    const QStringList names = dir.entryList({QStringLiteral("*.jpg")}, QDir::Files);
    entries.reserve(size_t(names.size()));
    for (const QString& name : names) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0)
            continue;  // gone since the listing
        // Whole milliseconds: 12 s and 345678901 ns become 12345.
        entries.push_back({qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, name});
    }
    // A negative limit counts as 0 and one beyond the listing is cut to its size, which keeps the
    // middle iterator of the partial sort in range.
    const size_t keep = std::min(entries.size(), size_t(std::max(0, limit)));
    const auto newerFirst = [](const Entry& a, const Entry& b) {
        return a.mtimeMs != b.mtimeMs ? a.mtimeMs > b.mtimeMs : a.name.compare(b.name) < 0;
    };
    // Only the first `keep` entries are put in order; the rest stay unsorted and are not read
    // again.
    std::partial_sort(entries.begin(), entries.begin() + std::ptrdiff_t(keep), entries.end(), newerFirst);
    QFileInfoList files;
    files.reserve(int(keep));
    for (size_t i = 0; i < keep; ++i)
        files << QFileInfo(dir, entries[i].name);
    return files;
}

QStringList namesOf(const QFileInfoList& files)
{
    QStringList names;
    for (const QFileInfo& f : files)
        names << f.fileName();
    return names;
}

}  // namespace

// Returns an empty string for every refusal: an unknown kind or step silently, a bad name or a
// link out of the folder with a warning. The file need not exist. Asking for a template also makes
// it the current one.
QString DiVuVarude::getPicDir(QString name, int detect, QString kind)
{
    const bool known = kind == QLatin1String("template") || kind == QLatin1String("result_ng")
                       || kind == QLatin1String("result_ok");
    if (!known || !pictureStep(detect))
        return QString();
    if (!plainFileName(name)) {
        // Percent-encoded, so that a control character or NUL in a refused name cannot garble the
        // log line.
        qCWarning(level_1).noquote() << "[HUB] picture name refused (not a plain file name):" << name.toUtf8().toPercentEncoding();
        return QString();
    }
    QDir dir;
    if (kind == QLatin1String("template"))
        dir = QDir(CameraImage::templateDir(detect));
    else
        dir = alarmDirectory(detect, kind == QLatin1String("result_ok"));
    const QString inside = insideFolder(dir, name);
    if (inside.isEmpty()) {
        qCWarning(level_1).noquote() << "[HUB] picture refused: " << name << "leads out of" << dir.absolutePath();
        return QString();
    }
    if (kind != QLatin1String("template"))
        return inside;
    // The template path in the form the store uses; the current template
    // name belongs to the hub's thread.
    if (QThread::currentThread() == thread())
        m_camera->cameraImage()->updateCurTemplateName(name);
    else
        QMetaObject::invokeMethod(this, [this, name] { m_camera->cameraImage()->updateCurTemplateName(name); },
                                  Qt::QueuedConnection);
    // Off the hub's thread the name update above is only queued, so the caller can have this path
    // before the current template name has changed.
    return CameraImage::templatePath(detect, name);
}

QJsonObject DiVuVarude::templateFileLists()
{
    QJsonArray templates, times;
    CameraImage* image = m_camera->cameraImage();
    // The position in each array is the step, so a step without pictures must still add its empty
    // text.
    for (int k = 0; k < gDNum; ++k) {
        templates.append(pictureStep(k) ? image->getTemplateNamelist(k).join(QLatin1Char(';')) : QString());
        times.append(pictureStep(k) ? image->getTemplateTimelist(k).join(QLatin1Char(';')) : QString());
    }
    return QJsonObject{{QStringLiteral("tmpimg_group"), templates}, {QStringLiteral("tmptime_group"), times}};
}

// Copies the limits and folder paths out of the hub; listInto then works from this copy and the
// disk alone, without touching the hub.
DiVuVarude::AlarmListing DiVuVarude::alarmListing() const
{
    AlarmListing listing;
    listing.ngLimit = gPicNumNG.load();
    listing.okLimit = gPicNumOK.load();
    for (int k = 0; k < gDNum; ++k) {
        listing.ngFolders << (pictureStep(k) ? alarmDirectory(k, false).path() : QString());
        listing.okFolders << (pictureStep(k) ? alarmDirectory(k, true).path() : QString());
    }
    return listing;
}

void DiVuVarude::AlarmListing::listInto(QJsonObject& lists) const
{
    auto texts = [](const QStringList& folders, int limit) {
        QJsonArray out;
        // An empty folder must not reach QDir, which would take it for the current directory; it
        // gives an empty text in its place instead.
        for (const QString& folder : folders)
            out.append(folder.isEmpty() ? QString()
                                        : namesOf(newestImages(QDir(folder), limit)).join(QLatin1Char(';')));
        return out;
    };
    lists.insert(QStringLiteral("okresimg_group"), texts(okFolders, okLimit));
    lists.insert(QStringLiteral("ngresimg_group"), texts(ngFolders, ngLimit));
}

QJsonObject DiVuVarude::getPicFileList()
{
    QJsonObject all = templateFileLists();
    alarmListing().listInto(all);
    return all;
}

// On false neither `folder` nor `limit` is written, so the caller's own values stay.
bool DiVuVarude::alarmFolderOf(const QString& kind, int detect, QString* folder, int* limit) const
{
    const bool okKind = kind == QLatin1String("okresult");
    if (!pictureStep(detect) || (!okKind && kind != QLatin1String("ngresult")))
        return false;
    *folder = alarmDirectory(detect, okKind).path();
    *limit = okKind ? gPicNumOK.load() : gPicNumNG.load();
    return true;
}

QJsonObject DiVuVarude::alarmFolderList(const QString& folder, int limit)
{
    QJsonArray names, times;
    for (const QFileInfo& f : newestImages(QDir(folder), limit)) {
        names.append(f.fileName());
        times.append(f.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    }
    return QJsonObject{{QStringLiteral("file_name"), names}, {QStringLiteral("file_mtime"), times}};
}

QJsonObject DiVuVarude::getPicFileList(const QString& kind, int detect)
{
    QString folder;
    int limit = 0;
    if (alarmFolderOf(kind, detect, &folder, &limit))
        return alarmFolderList(folder, limit);
    // An unknown kind or step gives an object without keys, unlike a known folder with no
    // pictures, which gives two empty arrays.
    if (kind != QLatin1String("temp") || !pictureStep(detect))
        return QJsonObject();
    QJsonArray names, times;
    CameraImage* image = m_camera->cameraImage();
    const QStringList n = image->getTemplateNamelist(detect);
    const QStringList t = image->getTemplateTimelist(detect);
    // Without parameters the limit is 0 and both arrays come out empty.
    const int templateLimit = m_params ? m_params->h_temp_count : 0;
    for (int i = 0; i < n.size() && i < templateLimit; ++i) {
        names.append(n[i]);
        // value() gives an empty text where the time list is shorter, so names and times stay the
        // same length.
        times.append(t.value(i));
    }
    return QJsonObject{{QStringLiteral("file_name"), names}, {QStringLiteral("file_mtime"), times}};
}

cv::Mat DiVuVarude::getNGPic(int index, int number)
{
    const int steps = gDNum;
    // The remainder of index by steps: with 3 steps, index 7 gives 7 - 2 * 3 = 1. A step count of
    // 0 would divide by zero, so the index is then taken as it is. A negative remainder is refused
    // below.
    const int step = steps == 0 ? index : index - (index / steps) * steps;
    const int image = number - (number / CameraImage::kMaxNgImages) * CameraImage::kMaxNgImages;
    if (!pictureStep(step) || image < 0)
        return cv::Mat();
    // Update_MemNGLook adds images under the same lock, so the count checked here still holds when
    // the image is fetched.
    QMutexLocker lock(&m_ngMutex);
    CameraImage* store = m_camera->cameraImage();
    if (image >= store->getNgCount(step))
        return cv::Mat();
    return store->getNgImage(step, image);
}

cv::Mat DiVuVarude::getOrigImage()
{
    return m_camera->cameraImage()->getWorkImage();
}

quint64 DiVuVarude::origImageGeneration() const
{
    return m_camera->cameraImage()->workGeneration();
}

cv::Mat DiVuVarude::getOrigMask()
{
    // The last detection's result mask (255 where a detector marked a
    // pixel), the one its scope (getOrigMaskScope) belongs to: after an NG
    // it shows what differed.
    const cv::Mat mask = m_camera->cameraSingleton()->getResultMask();
    // Without a frame size no blank mask can be made, so the empty one is returned and callers
    // must cope with it.
    if (!mask.empty() || gImageW <= 0 || gImageH <= 0)
        return mask;
    return cv::Mat::zeros(gImageH, gImageW, CV_8UC1);  // nothing detected yet: nothing marked
}

cv::Rect DiVuVarude::getOrigMaskScope()
{
    return m_camera->cameraSingleton()->getMaskScope();
}

// Runs a small state per step, kept in m_lastSavedKind. Kind 2 stores and queues an OK picture at
// once; kind 3 stores an NG picture and queues nothing until kind 4, 5, 7 or 8 tells how the alarm
// ended. For example 3 then 7 queues slot 0, stores the new OK picture and queues slot 1.
void DiVuVarude::SaveImageFile(int detect, int kind, QString businessId)
{
    if (!pictureStep(detect)) {
        qCWarning(level_1) << "[HUB] SaveImageFile: detection" << detect << "does not exist, kind" << kind << "ignored";
        return;
    }
    const auto queue = [this, detect](int slot, const QString& text) {
        SaveImg_CacheInfo info;
        // The id kept from the latest kind 2 or 3; the one passed with kinds 4, 5, 7 and 8 is not
        // used.
        info.business_id = m_pendingBusinessId;
        info.reserved = 0;
        info.detect = detect;
        info.slot = slot;
        // Slot 1 holds the OK picture and slot 0 the NG one, so the slot number doubles as the
        // verdict.
        info.ok = slot;
        info.text = text;
        qInfo().noquote() << "[HUB] alarm image queued: detection" << detect << "slot" << slot << "business id"
                          << info.business_id << "text" << text;
        if (m_writer)
            m_writer->addCacheInfo(info);
    };
    // A reference, so that the assignments below change the stored state; the step check above
    // keeps the index in range.
    int& last = m_lastSavedKind[detect];
    if (kind == 2 || kind == 3)
        m_lastDetectionCycle[detect] = businessId;
    if (kind == 4 || kind == 5) {
        // The step's cycle ends here without a look: its last detection's
        // picture belongs to a cycle that is over.
        m_camera->cameraImage()->forgetLastPicture(detect);
        // Done before the state is looked at, so it happens even when no NG picture is waiting.
        m_lastDetectionCycle[detect].clear();
    }
    switch (kind) {
    case 2:
        last = 2;
        // The queued entry names a step and slot but carries no pixels, so the picture is stored
        // first. The id is also set before queue(), which reads it.
        m_camera->SaveImageMem(detect, true);
        m_pendingBusinessId = businessId;
        queue(1, QString());
        return;
    case 3:
        last = 3;
        m_camera->SaveImageMem(detect, false);
        m_pendingBusinessId = businessId;
        return;
    default:
        break;
    }
    // Only a waiting NG picture can be settled: after a kind 2, or once the alarm has been
    // settled, these kinds queue nothing.
    if (last != 3)
        return;
    switch (kind) {
    case 4:
        queue(0, tr("警报解除方法：不检测此模"));
        break;
    case 5:
        queue(0, tr("警报解除方法：添加为模板"));
        break;
    case 7:
        // The NG picture is queued before the recheck's OK picture, so the writer is handed the
        // pair in the order it happened.
        queue(0, tr("警报解除方法：重新检测(报警NG图片)"));
        m_camera->SaveImageMem(detect, true);
        queue(1, tr("警报解除方法：重新检测(重检OK图片)"));
        break;
    case 8:
        queue(0, tr("检测结果NG（NG不停机）"));
        break;
    default:
        return;
    }
    // The alarm is settled, so a repeated kind 4 queues no second copy. An unknown kind has
    // returned above and leaves the NG picture waiting.
    last = 0;
}
