/*
 * Turns detection results into alarm pictures on a thread fed by a queue. A detection's frame,
 * mask and regions are first copied into the place of its step and slot; addCacheInfo then ties
 * references to them to a queue entry, so the hand-overs of a picture have to come before it. The
 * thread takes the waiting entries in batches, numbers each, draws it, trims its folder, saves it
 * and tells the picture push. One mutex guards the places, the queue and the stop flag, and it is
 * released before drawing or file work starts. drawImage and saveFile use the same path on the
 * caller's thread.
 */
#include "hub/saveimage.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/storagespacenotice.h"
#include "foundation/foundationglobals.h"
#include "hub/hubhooks.h"
#include "hub/wizardpara.h"
#include "inspection/customcircle.h"
#include "inspection/custompolygon.h"
#include "inspection/customrect.h"
#include "inspection/hubservices.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSaveFile>

#include <opencv2/imgproc.hpp>

namespace {

// Red at alpha 150 over an opaque pixel, as Qt's source-over draws it.
inline QRgb redOver(QRgb p)
{
    // Adding 127 before dividing by 255 rounds to the nearest value. A grey pixel of 200 gives red
    // (38250 + 21000 + 127) / 255 = 232, and green and blue (21000 + 127) / 255 = 82.
    constexpr int a = 150;
    const int r = (a * 255 + (255 - a) * qRed(p) + 127) / 255;
    const int g = ((255 - a) * qGreen(p) + 127) / 255;
    const int b = ((255 - a) * qBlue(p) + 127) / 255;
    return qRgb(r, g, b);
}

// Paints red where the mask is dark. "Dark" is what Qt's default one-bit
// conversion of the grey mask makes black; for a mask of only 0 and 255
// that is exactly the 0 pixels, which is taken without the conversion.
void overlayMask(QImage& canvas, const cv::Mat& mask)
{
    // The loops below index the canvas by the mask's size, so a mask of another size would write
    // outside it; such a mask, or none, leaves the picture without an overlay.
    if (mask.empty() || mask.rows != canvas.height() || mask.cols != canvas.width())
        return;
    bool binary = true;
    for (int y = 0; y < mask.rows && binary; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (m[x] != 0 && m[x] != 255) {
                binary = false;
                break;
            }
        }
    }
    if (binary) {
        for (int y = 0; y < mask.rows; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            for (int x = 0; x < mask.cols; ++x) {
                if (m[x] == 0)
                    line[x] = redOver(line[x]);
            }
        }
        return;
    }
    // This image borrows the mask's memory, with its step as the line length; the caller's
    // reference must keep the mask alive until the conversion is done.
    const QImage grey(mask.data, mask.cols, mask.rows, int(mask.step), QImage::Format_Grayscale8);
    const QImage mono = grey.convertToFormat(QImage::Format_MonoLSB);
    // Which bit value means black depends on the colour table, so it is looked up. If 0 is the
    // dark one, the test below paints the pixels whose bit is 0, else those whose bit is 1.
    const bool zeroIsDark = qGray(mono.color(0)) < qGray(mono.color(1));
    for (int y = 0; y < mono.height(); ++y) {
        const uchar* bits = mono.constScanLine(y);
        QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = 0; x < mono.width(); ++x) {
            // MonoLSB stores the leftmost pixel in the lowest bit: x = 10 is bit 2 of byte 1.
            const bool one = (bits[x >> 3] >> (x & 7)) & 1;
            if (one != zeroIsDark)
                line[x] = redOver(line[x]);
        }
    }
}

}  // namespace

SaveFailImageThread::SaveFailImageThread(const QString& alarmRoot, QObject* parent)
    : QThread(parent), m_root(QDir(alarmRoot).absolutePath())
{
    for (int d = 0; d < kSteps; ++d) {
        QDir().mkpath(directory(d, false));
        QDir().mkpath(directory(d, true));
    }
}

SaveFailImageThread::~SaveFailImageThread()
{
    // The thread uses the members of this class, so it has to end before they are destroyed.
    stop();
}

QString SaveFailImageThread::directory(int detect, bool ok) const
{
    return QStringLiteral("%1/detect%2/%3").arg(m_root).arg(detect + 1).arg(ok ? "OK" : "NG");
}

bool SaveFailImageThread::validPlace(int camera, int detect)
{
    return camera == 0 && detect >= 0 && detect < kSteps;
}

void SaveFailImageThread::handOver(const cv::Mat& src, Cache& place, int type1, int type2, const char* what)
{
    // A refused frame leaves the place as it was. Masks pass the same type twice, as they have
    // only one valid type.
    if (src.rows != gImageH || src.cols != gImageW || (src.type() != type1 && src.type() != type2)) {
        qCWarning(level_1).noquote() << QStringLiteral("alarm %1 of %2x%3 type %4 refused: not a frame of %5x%6")
                                    .arg(QLatin1String(what))
                                    .arg(src.cols)
                                    .arg(src.rows)
                                    .arg(src.type())
                                    .arg(gImageW)
                                    .arg(gImageH);
        return;
    }
    cv::Mat buffer;
    {
        // Taking the spare out of the place under the lock makes it this call's own, so two
        // hand-overs at once cannot copy into the same buffer.
        QMutexLocker lock(&m_mutex);
        buffer = place.spare;
        place.spare = cv::Mat();
    }
    // A buffer that the writer still draws from is left to it.
    if (buffer.empty() || buffer.size() != src.size() || buffer.type() != src.type()
        || (buffer.u && buffer.u->refcount > 1))
        buffer = cv::Mat(src.rows, src.cols, src.type());
    // Size and type match by now, so copyTo fills this buffer instead of allocating another.
    src.copyTo(buffer);
    QMutexLocker lock(&m_mutex);
    // After the swap, buffer holds the former picture. Queued items may still refer to it; the
    // reference count check of the next hand-over finds that out.
    std::swap(place.current, buffer);
    place.spare = buffer;
}

void SaveFailImageThread::save2FailImage(cv::Mat image, int camera, int detect, bool slot)
{
    if (!validPlace(camera, detect))
        return;
    handOver(image, m_image[detect][slot ? 1 : 0], CV_8UC4, CV_8UC1, "image");
}

void SaveFailImageThread::save2MaskCache(cv::Mat mask, int camera, int detect, bool slot)
{
    if (!validPlace(camera, detect))
        return;
    handOver(mask, m_mask[detect][slot ? 1 : 0], CV_8UC1, CV_8UC1, "mask");
}

void SaveFailImageThread::save2Roi(QVector<RoiInterface*> rois, int camera, int detect, bool slot)
{
    if (!validPlace(camera, detect))
        return;
    QVector<std::shared_ptr<const RoiInterface>> copies;
    copies.reserve(rois.size());
    for (RoiInterface* roi : rois) {
        if (!roi)
            continue;
        // Regions of other kinds are left out of the picture. The copies belong to the shared
        // pointers, so drawing does not depend on how long the caller's regions live.
        if (dynamic_cast<CustomRect*>(roi) || dynamic_cast<CustomCircle*>(roi) || dynamic_cast<CustomPolygon*>(roi))
            copies.append(std::shared_ptr<const RoiInterface>(roi->snapshotCopy()));
    }
    // The lock is declared after copies and so ends first: the replaced regions are released
    // outside it.
    QMutexLocker lock(&m_mutex);
    m_rois[detect][slot ? 1 : 0].swap(copies);
}

bool SaveFailImageThread::validItem(const SaveImg_CacheInfo& info)
{
    return info.detect >= 0 && info.detect < kSteps && info.slot >= 0 && info.slot < kSlots;
}

SaveFailImageThread::Bound SaveFailImageThread::bindLocked(const SaveImg_CacheInfo& info) const
{
    Bound item;
    item.info = info;
    // An item out of range keeps only its info, as its numbers must not index the arrays; draw and
    // handle check the range again.
    if (!validItem(info))
        return item;
    // Only references: a later hand-over swaps in a new buffer and never
    // writes into one that an item holds.
    item.image = m_image[info.detect][info.slot].current;
    item.mask = m_mask[info.detect][info.slot].current;
    item.rois = m_rois[info.detect][info.slot];
    return item;
}

void SaveFailImageThread::addCacheInfo(const SaveImg_CacheInfo& info)
{
    QMutexLocker lock(&m_mutex);
    // Counted here and taken off only after handle returns, so idle() stays false while an item
    // that has left the queue is being drawn.
    ++m_pending;
    m_queue.append(bindLocked(info));
    m_wake.wakeOne();
}

void SaveFailImageThread::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        // Set under the mutex, so the thread cannot check the flag, miss the wake-up and then
        // sleep for good.
        m_stop = true;
        m_wake.wakeAll();
    }
    // Must stay outside the block above: run() needs the mutex to finish.
    wait();
}

void SaveFailImageThread::run()
{
    for (;;) {
        QVector<Bound> items;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queue.isEmpty() && !m_stop)
                m_wake.wait(&m_mutex);
            // An empty queue here means stop was asked for. With three items queued at that
            // moment, all three are handled first and the next pass returns.
            if (m_queue.isEmpty())
                return;
            items.swap(m_queue);
        }
        for (const Bound& item : items) {
            handle(item);
            --m_pending;
        }
    }
}

void SaveFailImageThread::handle(const Bound& item)
{
    const SaveImg_CacheInfo& info = item.info;
    // Checked before a number is drawn, so a dropped item leaves no gap in the numbering.
    if (info.detect < 0 || info.detect >= kSteps || info.slot < 0 || info.slot >= kSlots || info.ok < 0
        || info.ok > 1) {
        qCWarning(level_1) << "alarm image dropped: detect" << info.detect << "slot" << info.slot << "ok" << info.ok
                   << "out of range";
        return;
    }
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh.mm.ss"));
    const int number = m_counter.fetch_add(1);
    // The padding makes order by name equal order by number up to nine digits, which the trimming
    // relies on: counter 100 gives "000000100_…".
    const QString name = QStringLiteral("%1_%2").arg(number, 9, 10, QLatin1Char('0')).arg(time);
    const QString path = QStringLiteral("%1/%2.jpg").arg(directory(info.detect, info.ok != 0), name);
    // The push gets a path only once the file is in place; a limit of 0 or a failed write sends
    // nothing.
    if (!saveBound(path, item))
        return;
    if (PicturePush* push = PicturePush::instance())
        push->PushMsg2Subscriber_PictureResult(info.detect, info.ok != 0, path, info.business_id);
}

QImage SaveFailImageThread::drawImage(const SaveImg_CacheInfo& info) const
{
    if (!validItem(info))
        return QImage();
    Bound item;
    {
        QMutexLocker lock(&m_mutex);
        item = bindLocked(info);
    }
    return draw(item);
}

QImage SaveFailImageThread::draw(const Bound& item) const
{
    const SaveImg_CacheInfo& info = item.info;
    if (!validItem(info))
        return QImage();
    const cv::Mat& image = item.image;
    const cv::Mat& mask = item.mask;
    const RoiCopies& rois = item.rois;

    QImage canvas(gImageW, gImageH, QImage::Format_RGB32);
    // Shares the canvas memory. The conversions below write straight into it because size and type
    // already fit.
    cv::Mat pixels(canvas.height(), canvas.width(), CV_8UC4, canvas.bits(), size_t(canvas.bytesPerLine()));
    // RGB32 lies in memory as blue, green, red on little-endian machines, hence the swap. Without
    // a fitting picture the canvas is filled black, since a new QImage has undefined pixels.
    if (image.rows == canvas.height() && image.cols == canvas.width() && image.type() == CV_8UC4)
        cv::cvtColor(image, pixels, cv::COLOR_RGBA2BGRA);
    else if (image.rows == canvas.height() && image.cols == canvas.width() && image.type() == CV_8UC1)
        cv::cvtColor(image, pixels, cv::COLOR_GRAY2BGRA);
    else
        canvas.fill(Qt::black);

    const QString second = m_safetyDoor.load() ? QStringLiteral("安全门触发检测") : QString();
    QFont font(g_BaseFont);
    font.setPixelSize(26);
    {
        // This painter has to end before overlayMask writes the pixels directly. The verdict lies
        // under the overlay, while the outlines and the item's text are drawn over it.
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(info.ok ? Qt::green : Qt::red);
        painter.drawText(5, 80, info.ok ? QStringLiteral("OK") : QStringLiteral("NG"));
        painter.drawText(5, 110, second);
    }
    overlayMask(canvas, mask);
    {
        QPainter painter(&canvas);
        QFont small(font);
        small.setPixelSize(16);
        painter.setFont(small);
        // Ten regions are still drawn in full; from eleven on, each is drawn compact.
        const bool compact = rois.size() > 10;
        for (const auto& roi : rois)
            roi->drawSave(painter, compact);
        painter.setFont(font);
        painter.setPen(Qt::red);
        painter.drawText(55, 80, info.text);
    }
    return canvas;
}

bool SaveFailImageThread::saveFile(const QString& path, const SaveImg_CacheInfo& info)
{
    Bound item;
    {
        QMutexLocker lock(&m_mutex);
        item = bindLocked(info);
    }
    return saveBound(path, item);
}

bool SaveFailImageThread::saveBound(const QString& path, const Bound& item)
{
    const SaveImg_CacheInfo& info = item.info;
    const int limit = info.ok ? gPicNumOK.load() : gPicNumNG.load();
    // Returns before the trimming, so a limit of 0 also leaves the existing files alone.
    if (limit <= 0)
        return false;
    const QImage canvas = draw(item);

    const QDir dir = QFileInfo(path).absoluteDir();
    QStringList names = dir.entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                      QDir::Name);
    // Makes room for the new file: with limit 3 and three files, one goes and two stay. The name
    // leaves the list even if its removal fails, so the loop ends.
    while (!names.isEmpty() && names.size() >= limit) {
        const QString oldest = dir.filePath(names.takeFirst());
        if (!QFile::remove(oldest))
            qCWarning(level_1) << "alarm image" << oldest << "could not be removed";
    }

    QSaveFile file(path);
    QString why;
    if (!file.open(QIODevice::WriteOnly) || !canvas.save(&file, "JPG")) {
        // Read before cancelWriting, which sets an error message of its own.
        why = file.errorString();
        file.cancelWriting();
    }
    // A reason already set skips the commit, so a picture that failed to encode never replaces a
    // file.
    if (!why.isEmpty() || !commitReplacement(file, &why)) {
        qCWarning(level_1) << "alarm image" << path << "could not be written:" << why;
        StorageSpaceNotice::writeFailed(QStringLiteral("alarm image"), path, why);
        return false;
    }
    StorageSpaceNotice::writeSucceeded(path);
    return true;
}
