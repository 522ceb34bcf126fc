/*
 * Keeps one camera's pictures in memory and on disk: the raw frame, the working image converted
 * from it, the snapshot a detection is judged on, the templates of the steps with their bitmap
 * files, and a ring of NG pictures per step. A frame goes from the raw buffer through
 * updateImageData into the working image, and updateShapeImage clones that into the snapshot which
 * the template, NG and alarm paths read. initImage has to run first, because template files are
 * checked against the frame length it sets. Template edits change the file before the record, so a
 * failed write or delete leaves the two in agreement. The kept pictures and the loss texts have a
 * mutex each; the image buffers and template lists have none here.
 */
#include "inspection/cameraimage.h"
#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/zrc_workinformation_manager.h"

#include "inspection/alarmimagesink.h"
#include "inspection/camerastoreservices.h"
#include "inspection/cammersingleton.h"
#include "inspection/hubservices.h"
#include "inspection/pixelformat.h"
#include "inspection/processorinterface.h"
#include "inspection/scenemeasure.h"
#include "inspection/teachingrecord.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

int32_t gColorLen = 0;

namespace {

// The same text that templateName(0) builds, so number 0 of the file numbering belongs to the
// master and getTemplateAvailableIndex hands it out only when the step has no master.
constexpr char kMasterName[] = "template00.bmp";
// Also the format of the times taken from template files; an empty time on a record means that no
// file was written for it, which endTemplateLosses relies on.
constexpr char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";
// Steps have the directories ./cammer11 ... ./cammer14.
constexpr int kMaxSteps = 4;

int stepsInUse()
{
    // A configured count outside 0 ... 4 is cut to that range, so 6 gives 4 steps and -1 gives
    // none.
    return std::clamp(int(gDNum), 0, kMaxSteps);
}

// The colour table of 8-bit template files: index i is grey i.
const QVector<QRgb>& greyColourTable()
{
    // Built once, on the first call, and shared by later ones; the initialisation of a
    // function-local static is thread-safe.
    static const QVector<QRgb> table = [] {
        QVector<QRgb> t(256);
        for (int i = 0; i < 256; ++i)
            t[i] = qRgb(i, i, i);
        return t;
    }();
    return table;
}

bool frameGeometryValid()
{
    // The product is formed in 64 bits so that a large width and height cannot wrap round to a
    // matching value. The lengths must agree because the raw buffer is sized by gImageLen while
    // the image buffers are shaped by width and height.
    return gImageW > 0 && gImageH > 0 && int64_t(gImageW) * gImageH == int64_t(gImageLen);
}

}  // namespace

// --- conversions between OpenCV and Qt -------------------------------------------

QImage Mat2QImage(cv::Mat mat)
{
    // The QImage formats used below all hold 8 bits per channel, so a matrix of another depth
    // would be misread; it gives a null image, as does an unsupported channel count.
    if (mat.empty() || mat.depth() != CV_8U)
        return QImage();
    switch (mat.channels()) {
    case 3: {
        // This constructor only wraps the matrix's memory, so what is returned has to be a copy:
        // the pixels may be gone once the caller's matrix is. The row step is passed along because
        // the rows of a matrix need not be contiguous.
        QImage view(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_RGB888);
        return view.rgbSwapped();  // B,G,R -> R,G,B; a deep copy
    }
    case 4: {
        // On a little-endian machine Format_ARGB32 lies in memory as B, G, R, A, which is OpenCV's
        // channel order, so no swap is needed. The fourth channel becomes the alpha: where it is 0
        // the pixel is transparent.
        QImage view(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_ARGB32);
        return view.copy();
    }
    case 1: {
        QImage view(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_Grayscale8);
        return view.copy();
    }
    default:
        return QImage();
    }
}

// The way back from Mat2QImage: the image's memory is wrapped in a matrix header and then copied,
// so the result owns its pixels and outlives the image. A null image or a format not listed gives
// an empty matrix.
cv::Mat QImage2cvMat(QImage image)
{
    if (image.isNull())
        return cv::Mat();
    // constBits: reading through a const pointer never detaches the image.
    auto* bytes = const_cast<uchar*>(image.constBits());
    // QImage pads its lines to multiples of 4 bytes: a grey image 1282 pixels wide has lines of
    // 1284. Without this step each row would start 2 bytes further off than the one before.
    const size_t step = size_t(image.bytesPerLine());
    switch (image.format()) {
    case QImage::Format_Indexed8:
    // For an indexed image the palette indices are copied, not the colours they stand for; the two
    // agree only when the colour table is a grey ramp such as greyColourTable.
    case QImage::Format_Grayscale8:
        return cv::Mat(image.height(), image.width(), CV_8UC1, bytes, step).clone();
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return cv::Mat(image.height(), image.width(), CV_8UC4, bytes, step).clone();
    case QImage::Format_RGB888: {
        // cvtColor allocates this matrix itself, so no clone is needed here.
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(image.height(), image.width(), CV_8UC3, bytes, step), bgr, cv::COLOR_RGB2BGR);
        return bgr;
    }
    default:
        return cv::Mat();
    }
}

// --- construction -----------------------------------------------------------------

CameraImage::CameraImage(CameraSingleton* store)
    : m_curTemplateName(QLatin1String(kMasterName)), m_store(store)
{
}

CameraImage::~CameraImage() = default;

// Takes the colour mode from the loaded parameters, which is why the store has to be filled before
// this runs. Without a store the image is grey.
void CameraImage::initImage()
{
    initImage(m_store && m_store->cameraParams().c_colorrepmono);
}

void CameraImage::initImage(bool colour)
{
    m_format = kFormatNV12;
    m_channels = colour ? 4 : 1;
    if (!frameGeometryValid()) {
        // All four buffers are left empty on unusable geometry, and the methods that work on
        // frames test for that, so frames are dropped rather than written into memory of the wrong
        // size.
        qCWarning(level_1) << "image store: frame geometry" << gImageW << "x" << gImageH << "(" << gImageLen
                   << "pixels) is not usable; no buffers";
        gColorLen = 0;
        m_raw = m_rgba = m_work = m_shape = cv::Mat();
    } else {
        gColorLen = gImageLen * m_channels;
        // An NV12 frame takes one and a half bytes per pixel: 1280 x 1024 pixels need 1310720
        // bytes of luma and 655360 of chroma, 1966080 together. A grey frame of one byte per pixel
        // fits in the same buffer.
        m_raw = cv::Mat::zeros(1, int(double(gImageLen) * 1.5), CV_8UC1);
        m_rgba = cv::Mat::zeros(gImageH, gImageW, CV_8UC4);
        m_work = newImage();
        m_shape = newImage();
    }
    // The buffer has been replaced, so a copy made under an earlier count must not pass for the
    // present content.
    m_workGeneration.fetch_add(1, std::memory_order_release);
    // The snapshot is now a zeroed buffer that no detection took; -1 matches no step, so
    // addNGImage refuses it.
    m_shapeStep = -1;
    {
        QMutexLocker lock(&m_pictureMutex);
        m_lastPictures.clear();
    }
    createTemplate();
    createNgImage();
}

cv::Mat CameraImage::newImage() const
{
    // Zeroed memory of its own on each call, with the channel count set by initImage; nothing is
    // shared with an earlier image.
    return cv::Mat::zeros(gImageH, gImageW, CV_8UC(m_channels));
}

// --- frames -------------------------------------------------------------------------

int CameraImage::getImageDataLen() const
{
    // The length of the frame data expected in the raw buffer, which depends on the pixel format
    // and not on the colour mode: an NV12 frame has the same size whether it is converted to
    // colour or to grey.
    return m_format == kFormatNV12 ? int(double(gImageLen) * 1.5) : int(gImageLen);
}

// Converts the raw frame into the working image and leaves the snapshot alone; a step sees the new
// frame only after updateShapeImage.
void CameraImage::updateImageData()
{
    if (m_raw.empty() || m_work.empty())
        return;
    // Counted before the pixels change: a copy taken under the old count is
    // never taken for the new frame.
    m_workGeneration.fetch_add(1, std::memory_order_release);
    if (m_format == kFormatNV12) {
        // 4:2:0 needs an even frame; the luma plane is followed by H/2 rows of
        // chroma pairs.
        if (gImageW % 2 != 0 || gImageH % 2 != 0) {
            qCWarning(level_1) << "image store: a YUV 4:2:0 frame needs an even size, not" << gImageW << "x" << gImageH;
            return;
        }
        // A header over the raw buffer, without a copy: a frame of 1024 rows is seen as 1536, the
        // last 512 holding the chroma.
        const cv::Mat yuv(gImageH * 3 / 2, gImageW, CV_8UC1, m_raw.data);
        // The target is passed as a bare pointer, so it cannot be resized on the way: m_work must
        // already have the size and channel count for this mode, as initImage gives it.
        if (isColour())
            yuv420sp2rgba(yuv, m_work.data);
        else
            yuv420sp2gray(yuv, m_work.data);
        return;
    }
    qInfo().noquote() << QStringLiteral("<%1>:").arg(QLatin1String("updateImageData")) << "V4L2_PIX_FMT_GREY"
                      << (isColour() ? "true" : "false");
    // Only the first width times height bytes of the raw buffer are read in this format. In colour
    // mode the grey value goes into the three colour channels and the alpha becomes 255.
    const cv::Mat grey(gImageH, gImageW, CV_8UC1, m_raw.data);
    if (isColour())
        cv::cvtColor(grey, m_work, cv::COLOR_GRAY2BGRA);
    else
        grey.copyTo(m_work);
}

void CameraImage::updateShapeImage()
{
    // A buffer of its own each time: a step's picture shares the snapshot
    // it was, and is never written over by a later one.
    if (!m_work.empty())
        m_shape = m_work.clone();
    // Taken for no particular step: addNGImage will not accept this snapshot, and it is not
    // recorded as a step's last picture.
    m_shapeStep = -1;
}

// Takes the snapshot for a detection of the given step and keeps it as that step's last picture,
// together with the reason, if there is one, why it could not serve as a template. addTemplate and
// lastPictureRefusal work from that entry.
void CameraImage::updateShapeImage(int detect)
{
    if (m_work.empty()) {
        m_shapeStep = -1;
        return;
    }
    m_shape = m_work.clone();
    m_shapeStep = detect;
    if (detect < 0 || detect >= kMaxSteps)
        return;
    // Measured now, where the regions it is judged on look: the detection
    // needs it, and the regions may not be read from another thread later.
    const QString refusal = unusableAsTemplate(m_shape, gColorLen, sceneArea(detect));
    // Locked only after the measuring is done, so a thread asking about the last pictures does not
    // wait for it.
    QMutexLocker lock(&m_pictureMutex);
    // clearNgImage and initImage empty this list, so it is brought back to full size when the next
    // picture arrives.
    if (m_lastPictures.size() < size_t(kMaxSteps))
        m_lastPictures.resize(size_t(kMaxSteps));
    m_lastPictures[size_t(detect)] = KeptPicture{m_shape, true, refusal};
}

// Builds a frame-size mask that is 255 where a spot or flaw region looks and 0 elsewhere, for the
// check whether a picture shows a scene there. The result stays empty when no region counts, which
// differs from a mask full of zeros.
cv::Mat CameraImage::sceneAreaOf(const RoiHandles& regions)
{
    cv::Mat area;
    const cv::Rect frame(0, 0, gImageW, gImageH);
    for (const RoiInterface* region : regions) {
        const QString name = region->getProcessorName();
        if (name != QLatin1String("spot") && name != QLatin1String("flaw"))
            continue;
        // A region must lie wholly inside the frame, since taking a sub-matrix beyond the edge
        // raises an OpenCV error. In a frame 1280 wide, a rectangle at x 1200 with width 100 is
        // cut to 80 by the intersection, differs from itself and is passed over.
        const cv::Rect rect = region->getImageRect();
        if (rect.width <= 0 || rect.height <= 0 || (rect & frame) != rect)
            continue;
        if (area.empty())
            area = cv::Mat::zeros(gImageH, gImageW, CV_8UC1);
        const cv::Mat shape = region->getMask();
        // A view into the area and not a copy: what is written here lands in the frame-size mask.
        cv::Mat target = area(rect);
        // Combined by OR so that overlapping regions add up; a plain copy would let the zeros of a
        // later shape erase part of an earlier one. A mask that does not match its rectangle in
        // type or size is not used.
        if (shape.type() == CV_8UC1 && shape.size() == rect.size())
            cv::bitwise_or(target, shape, target);
        else
            target.setTo(255);  // no shape of its own: its rectangle
    }
    return area;
}

cv::Mat CameraImage::sceneArea(int detect) const
{
    // The regions are read from the store at the time of the call, so an edited region set counts
    // from the next measure on.
    return m_store ? sceneAreaOf(m_store->getRois(detect)) : cv::Mat();
}

QString CameraImage::sightLoss(int detect) const
{
    QMutexLocker lock(&m_lossMutex);
    // Returned by value while the lock is held, so the caller's text does not change when another
    // thread sets a new one. An unknown step reads as having no loss.
    return detect >= 0 && size_t(detect) < m_sightLosses.size() ? m_sightLosses[size_t(detect)] : QString();
}

namespace {

// Each step with a reason, "detection <n>: <why>".
QStringList namedByStep(const std::vector<QString>& reasons)
{
    QStringList out;
    for (size_t d = 0; d < reasons.size(); ++d) {
        // Steps count from 0 in the code and from 1 in texts: a reason at index 2 reads "detection
        // 3: ...". Steps without a reason are left out.
        if (!reasons[d].isEmpty())
            out << QStringLiteral("detection %1: %2").arg(d + 1).arg(reasons[d]);
    }
    return out;
}

}  // namespace

QStringList CameraImage::sightLosses() const
{
    QMutexLocker lock(&m_lossMutex);
    return namedByStep(m_sightLosses);
}

// True only when the stored text changed; the same reason given again, or a step outside the
// range, gives false. An empty reason ends the loss.
bool CameraImage::setSightLoss(int detect, const QString& why)
{
    QMutexLocker lock(&m_lossMutex);
    if (detect < 0 || detect >= kMaxSteps)
        return false;
    if (m_sightLosses.size() < size_t(kMaxSteps))
        m_sightLosses.resize(size_t(kMaxSteps));
    if (m_sightLosses[size_t(detect)] == why)
        return false;
    m_sightLosses[size_t(detect)] = why;
    return true;
}

// Withdraws the step's picture from both places it can be taken from: the snapshot, if it is this
// step's, which addNGImage would keep, and the kept picture, which addTemplate would store.
void CameraImage::forgetLastPicture(int detect)
{
    if (detect == m_shapeStep)
        m_shapeStep = -1;
    QMutexLocker lock(&m_pictureMutex);
    if (detect >= 0 && size_t(detect) < m_lastPictures.size())
        m_lastPictures[size_t(detect)] = KeptPicture();
}

namespace {

QString pictureMissingText(int detect)
{
    return QStringLiteral("no detection of step %1 has taken a picture in this run since the camera started or its "
                          "templates were reloaded, or its last detection took none, or a sample of the step or a "
                          "cycle that passed it unchecked came after it")
        .arg(detect + 1);
}

}  // namespace

// An empty answer means that the step has a picture to offer; otherwise the text says why there is
// none.
QString CameraImage::lastPictureMissing(int detect) const
{
    QMutexLocker lock(&m_pictureMutex);
    if (detect >= 0 && size_t(detect) < m_lastPictures.size() && !m_lastPictures[size_t(detect)].image.empty())
        return QString();
    return pictureMissingText(detect);
}

QString CameraImage::lastPictureRefusal(int detect) const
{
    QMutexLocker lock(&m_pictureMutex);
    if (detect < 0 || size_t(detect) >= m_lastPictures.size() || m_lastPictures[size_t(detect)].image.empty())
        return pictureMissingText(detect);
    KeptPicture& kept = m_lastPictures[size_t(detect)];
    // Measured at most once per picture, the answer being stored with it. No area is passed, since
    // the regions are not to be read from another thread.
    if (!kept.measured) {
        kept.refusal = unusableAsTemplate(kept.image, gColorLen);
        kept.measured = true;
    }
    return kept.refusal;
}

// The common gate for pictures that are to become a template: it returns why one is refused, or an
// empty text when it may be used. The cheap checks come first, and the layout check must precede
// the mean, which is read as 8-bit grey levels.
QString CameraImage::unusableAsTemplate(const cv::Mat& image, int bytes, const cv::Mat& area)
{
    if (image.empty())
        return QStringLiteral("no image to take it from");
    // The byte count tells grey from colour as well as one frame size from another: with 1280 x
    // 1024 in colour mode 5242880 bytes are expected, and a grey frame of 1310720 is refused. A
    // count of 0, set when the geometry is unusable, refuses every picture.
    if (bytes <= 0 || image.total() * image.elemSize() != size_t(bytes) || image.depth() != CV_8U)
        return QStringLiteral("the image is not a frame of the camera's size");
    // The colour values only: the alpha of a colour frame is always full.
    const cv::Scalar mean = cv::mean(image);
    // With the alpha counted, a black colour frame would average (0 + 0 + 0 + 255) / 4 = 63.75 and
    // pass the test below; over three channels its mean is 0 and it is refused.
    const int colours = image.channels() == 4 ? 3 : image.channels();
    double sum = 0;
    for (int c = 0; c < colours; ++c)
        sum += mean[c];
    if (sum / colours < 1.0)
        return QStringLiteral("the image is black (mean grey level %1): no picture was taken into it")
            .arg(sum / colours, 0, 'f', 2);
    return SceneMeasure::of(image, area).noScene();
}

// --- template look-ups ---------------------------------------------------------------

bool CameraImage::checkDetect(int detect) const
{
    // Measured against the lists really loaded rather than against gDNum, so before the first
    // createTemplate no step is valid.
    if (detect >= 0 && detect < int(m_templates.size()))
        return true;
    qInfo() << "detect exceeds gDNum" << detect;
    return false;
}

// Indexes the step's list without a check of its own, so the caller must have validated the step.
// -1 when the name is not there.
int CameraImage::indexOf(int detect, const QString& name) const
{
    const std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name)
            return int(i);
    }
    return -1;
}

// The matrix returned shares its pixels with the record, and SaveReTrainImage later copies a new
// sample into those same pixels. A caller that needs the picture to stay as it is has to clone it.
cv::Mat CameraImage::getTemplateData(int detect, int index) const
{
    if (!checkDetect(detect))
        return cv::Mat();
    const std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    if (index < 0 || index >= int(list.size())) {
        qInfo() << "no exceeds list count" << index;
        return cv::Mat();
    }
    const cv::Mat image = list[size_t(index)].image;
    if (image.empty())
        qCInfo(level_1) << "No." << index << "template file is not find";
    return image;
}

cv::Mat CameraImage::getTemplateData(int detect, const QString& name) const
{
    if (!checkDetect(detect))
        return cv::Mat();
    const int index = indexOf(detect, name);
    const cv::Mat image = index >= 0 ? m_templates[size_t(detect)][size_t(index)].image : cv::Mat();
    if (image.empty())
        qCInfo(level_1) << name << "template file is not find";
    return image;
}

cv::Mat CameraImage::getFirstTemplate(int detect) const
{
    // Looked up by name and not by position, so the result is empty if no record bears the
    // master's name, even when the step has other templates.
    return getTemplateData(detect, QLatin1String(kMasterName));
}

cv::Mat CameraImage::getCurTemplate(int detect) const
{
    return getTemplateData(detect, m_curTemplateName);
}

// True for a step that nobody has taught: its one record is the generated picture. It does not go
// through checkDetect, so an unknown step is answered with false and without a log line.
bool CameraImage::onlyStandIn(int detect) const
{
    if (detect < 0 || detect >= int(m_templates.size()))
        return false;
    const std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    return list.size() == 1 && list.front().standIn;
}

// Recognises the generated picture by rebuilding it and comparing pixel by pixel, since a file on
// disk carries no mark of where it came from.
bool CameraImage::isStandInPicture(const cv::Mat& image)
{
    if (image.empty() || image.depth() != CV_8U || image.cols != gImageW || image.rows != gImageH ||
        (image.channels() != 1 && image.channels() != 4))
        return false;
    cv::Mat expected = cv::Mat::zeros(gImageH, gImageW, CV_8UC1);
    // For a frame of 1280 x 1024 the white block starts at (320, 256) and measures 640 x 512. The
    // integer divisions must stay the same as in standInPicture.
    expected(cv::Rect(gImageW / 4, gImageH / 4, gImageW / 2, gImageH / 2)).setTo(255);
    // This norm is the largest single difference, so 0 means that all pixels agree; one pixel off
    // by one grey level already makes it a picture somebody took.
    if (image.channels() == 1)
        return cv::norm(image, expected, cv::NORM_INF) == 0;
    // The three colour planes must each equal the pattern; the fourth channel is not compared, as
    // it carries no picture.
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane;
        cv::extractChannel(image, plane, c);
        if (cv::norm(plane, expected, cv::NORM_INF) != 0)
            return false;
    }
    return true;
}

// Checks the step before indexOf, which does not, and stays silent for an unknown one.
bool CameraImage::hasTemplate(int detect, const QString& name) const
{
    return detect >= 0 && detect < int(m_templates.size()) && indexOf(detect, name) >= 0;
}

QStringList CameraImage::getTemplateNamelist(int detect) const
{
    QStringList names;
    if (!checkDetect(detect))
        return names;
    for (const stuCameraImage& t : m_templates[size_t(detect)])
        names << t.name;
    return names;
}

QStringList CameraImage::getTemplateTimelist(int detect) const
{
    QStringList times;
    if (!checkDetect(detect))
        return times;
    for (const stuCameraImage& t : m_templates[size_t(detect)])
        times << t.time;
    return times;
}

int CameraImage::getTemplateCount(int detect) const
{
    if (detect < 0 || detect >= int(m_templates.size()))
        return 0;
    return int(m_templates[size_t(detect)].size());
}

QString CameraImage::templateName(int number)
{
    // At least two digits, filled with zeros: 7 gives template07.bmp and 100 gives
    // template100.bmp.
    return QStringLiteral("template%1.bmp").arg(number, 2, 10, QLatin1Char('0'));
}

QString CameraImage::templateDir(int detect)
{
    // Relative to the working directory of the process; step 0 has ./cammer11.
    return QStringLiteral("./cammer1%1").arg(detect + 1);
}

QString CameraImage::templatePath(int detect, const QString& name)
{
    return QStringLiteral("./cammer1%1/%2").arg(detect + 1).arg(name);
}

QString CameraImage::fileTime(const QString& path)
{
    // Empty when the file does not exist, because an invalid date converts to an empty text.
    return QFileInfo(path).lastModified().toString(QLatin1String(kTimeFormat));
}

// Read afresh on each call, so a changed setting takes effect at the next edit or load. Without
// the setting the answer is -1: loading then trims nothing, and storeTemplate finds no room for a
// further template.
int CameraImage::maxTemplateCount()
{
    const QJsonObject params = HubServices::processParams();
    const QJsonValue value = params.value(QStringLiteral("h_temp_count"));
    if (value.isUndefined())
        return -1;
    return jsonWholeNumber(value);
}

// The lowest free number, so gaps left by deletions are filled: with template00 and template02
// present and a limit of 4 the answer is 1. -1 when all numbers below the limit are taken or the
// limit is not positive.
int CameraImage::getTemplateAvailableIndex(int detect) const
{
    if (!checkDetect(detect))
        return -1;
    const int limit = maxTemplateCount();
    for (int n = 0; n < limit; ++n) {
        if (indexOf(detect, templateName(n)) < 0)
            return n;
    }
    return -1;
}

// --- files ---------------------------------------------------------------------------

bool CameraImage::writeTemplateFile(const QString& path, const cv::Mat& image, QString* why) const
{
    QString reason;
    // Lets each early exit hand its reason to a caller that asked for one and return false in one
    // statement.
    const auto failed = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 4)) {
        qCWarning(level_1) << "template" << path << "not written: no image of the frame's layout";
        return failed(QStringLiteral("no image of the frame's layout"));
    }
    // The step's folder may not exist yet, and opening a file does not create one.
    QDir().mkpath(QFileInfo(path).path());
    // Grey: 8-bit indexed with the grey colour table; colour: the bytes read
    // as 32-bit pixels.
    QImage view(image.data, image.cols, image.rows, int(image.step),
                image.channels() == 1 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    // An indexed image holds only indices; the ramp makes index and grey level the same, so the
    // bytes read back are the grey levels that were written.
    if (image.channels() == 1)
        view.setColorTable(greyColourTable());
    // Written beside the file and renamed over it: a failed or interrupted
    // write leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(level_1) << "template" << path << "not written:" << file.errorString();
        return failed(file.errorString());
    }
    QImageWriter writer(&file, "bmp");
    if (!writer.write(view)) {
        qCWarning(level_1) << "template" << path << "not written:" << writer.errorString();
        // Marks the write as abandoned, so the half-written temporary file cannot take the place
        // of the existing template.
        file.cancelWriting();
        return failed(writer.errorString());
    }
    if (!commitReplacement(file, &reason)) {
        qCWarning(level_1) << "template" << path << "not written, the old file stays:" << reason;
        return failed(reason);
    }
    return true;
}

// A file that is already gone counts as removed, so a record whose file was deleted by other means
// can still be dropped.
bool CameraImage::removeTemplateFile(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (file.remove())
        return true;
    qCWarning(level_1) << "template file" << path << "could not be removed:" << file.errorString();
    if (why)
        *why = file.errorString();
    return false;
}

// Remembers why the last store failed. Storing methods call it with two empty texts at the start,
// so that a reason left by an earlier attempt is not taken for theirs.
void CameraImage::storeFailed(const QString& file, const QString& why)
{
    m_storeFailureFile = file;
    m_storeFailureReason = why;
}

void CameraImage::setAside(const QString& path, const QString& why)
{
    // Never deleted: the operator may still want it. Out of the template
    // pattern, it is neither loaded nor trimmed again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The first free name is used: template03.bmp.unreadable, then template03.bmp.unreadable.1
        // and so on up to .99. A file set aside earlier is kept.
        const QString target = attempt == 0 ? path + QStringLiteral(".unreadable")
                                            : path + QStringLiteral(".unreadable.%1").arg(attempt);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::rename(path, target)) {
            qCWarning(level_1).noquote() << QStringLiteral("template file %1 %2: set aside as %3").arg(path, why, target);
            return;
        }
        // The name was free and the rename still failed, so trying further numbers would not help.
        break;
    }
    qCWarning(level_1).noquote() << QStringLiteral("template file %1 %2 and could not be set aside; it is not loaded")
                                .arg(path, why);
}

// Fills the record only when it returns true, and the reason only when it returns false. Length,
// decoding and geometry are checked before a pixel is copied.
bool CameraImage::readTemplateFile(const QFileInfo& file, stuCameraImage& record, QString& why) const
{
    // A cut-off file still decodes (the missing lines come out blank): its
    // length is checked against what its header says first.
    const QString shortBy = bmpShortfall(file.filePath());
    if (!shortBy.isEmpty()) {
        why = QStringLiteral("cannot be read (%1)").arg(shortBy);
        return false;
    }
    QImageReader reader(file.filePath());
    const QImage image = reader.read();
    if (image.isNull()) {
        why = QStringLiteral("cannot be read (%1)").arg(reader.errorString());
        return false;
    }
    // Width and height alone would let a file of the wrong depth through. For 1280 x 1024 in grey,
    // 8 bits give 10485760, equal to gColorLen times 8; a 24-bit file of that size gives 31457280
    // and is refused.
    if (image.width() != gImageW || image.height() != gImageH ||
        int64_t(image.width()) * image.height() * image.depth() != int64_t(gColorLen) * 8) {
        why = QStringLiteral("is %1 x %2 at %3 bits, not a %4 x %5 %6 template")
                  .arg(image.width())
                  .arg(image.height())
                  .arg(image.depth())
                  .arg(gImageW)
                  .arg(gImageH)
                  .arg(isColour() ? QStringLiteral("colour") : QStringLiteral("grey"));
        return false;
    }
    record.image = newImage();
    const size_t lineBytes = size_t(gImageW) * size_t(m_channels);
    // Copied line by line because the lines of a QImage are padded and those of the matrix are
    // not: at width 1282 in grey they take 1284 and 1282 bytes. For an indexed file the bytes are
    // the indices, taken as grey levels without a look at its colour table.
    for (int y = 0; y < gImageH; ++y)
        std::memcpy(record.image.ptr(y), image.constScanLine(y), lineBytes);
    record.len = gColorLen;
    record.name = file.fileName();
    record.time = file.lastModified().toString(QLatin1String(kTimeFormat));
    // Known by its content: the file of a stand-in written before a restart
    // is the stand-in still.
    record.standIn = isStandInPicture(record.image);
    return true;
}

// Compares a bitmap's real length with the length its own header calls for. Empty when the file is
// long enough or is no BMP; otherwise the text says what is missing, or why the file could not be
// opened.
QString CameraImage::bmpShortfall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // 54 bytes are the 14 of the file header and the 40 of the info header that follows it.
    const QByteArray head = file.read(54);
    const qint64 size = file.size();
    // Little-endian fields of the file and info headers.
    const auto u32 = [&head](int at) {
        // The casts to quint8 keep a byte such as 0x80 from being sign-extended over the higher
        // bits. As an example, the bytes 36 04 00 00 give 0x436, which is 1078.
        return quint32(quint8(head[at])) | quint32(quint8(head[at + 1])) << 8 | quint32(quint8(head[at + 2])) << 16 |
               quint32(quint8(head[at + 3])) << 24;
    };
    const auto u16 = [&head](int at) { return quint16(quint8(head[at]) | quint8(head[at + 1]) << 8); };
    // This has to come before the first use of the two lambdas, which index the header bytes
    // without a check of their own.
    if (head.size() < 54 || !head.startsWith("BM"))
        return QString();  // not a BMP file: the reader says what it is
    const qint64 declared = u32(2);
    const qint64 dataAt = u32(10);
    const qint64 width = qint32(u32(18));
    // A negative height marks a bitmap stored from the top line down. It is widened to 64 bits
    // first, so the absolute value of the smallest 32-bit number does not overflow.
    const qint64 height = std::abs(qint64(qint32(u32(22))));
    const int bits = u16(28);
    const quint32 compression = u32(30);
    qint64 needed = declared;
    // The larger of the declared and the computed length counts. At width 1282 and 8 bits, (10256
    // + 31) / 32 * 4 gives lines of 1284 bytes; 1024 of them after 1078 bytes of headers and
    // palette need 1315894. For a compressed file only the declared length is used.
    if (compression == 0 && width > 0 && bits > 0)  // uncompressed: whole lines of 4-byte multiples
        needed = std::max(needed, dataAt + (width * bits + 31) / 32 * 4 * height);
    if (size >= needed)
        return QString();
    return QStringLiteral("%1 of its %2 bytes").arg(size).arg(needed);
}

cv::Mat CameraImage::standInPicture() const
{
    cv::Mat image = newImage();
    const cv::Rect centre(gImageW / 4, gImageH / 4, gImageW / 2, gImageH / 2);
    // White in every colour channel; the fourth channel stays 0.
    image(centre).setTo(m_channels == 4 ? cv::Scalar(255, 255, 255, 0) : cv::Scalar(255));
    return image;
}

stuCameraImage CameraImage::makeDefaultTemplate(int detect, bool memoryOnly) const
{
    // Nobody took it: the step is untaught until a template is taken, and
    // the operator must know.
    qCWarning(level_1).noquote() << QStringLiteral("detection %1 has no template in ./cammer1%1: a default image "
                                                   "stands in as %2 until a template is taken; it is never judged "
                                                   "with: the detection inspects nothing until then, and the first "
                                                   "template taken replaces it")
                                        .arg(detect + 1)
                                        .arg(QLatin1String(kMasterName));
    stuCameraImage record;
    record.image = standInPicture();
    record.standIn = true;
    record.len = gColorLen;
    record.name = QLatin1String(kMasterName);
    const QString path = templatePath(detect, record.name);
    if (memoryOnly)
        return record;
    if (writeTemplateFile(path, record.image))
        record.time = fileTime(path);
    else
        // The step still needs a template to inspect with; the next load
        // tries to write it again.
        qCWarning(level_1) << "default template of detection" << detect + 1 << "is kept in memory only";
    return record;
}

// --- loading ---------------------------------------------------------------------------

void CameraImage::clearTemplate()
{
    // createTemplate appends a list per step, so the old ones must go before a reload. The loss
    // reasons stay, for createTemplate to carry over.
    m_templates.clear();
}

void CameraImage::createTemplate()
{
    const int limit = maxTemplateCount();
    const int steps = stepsInUse();
    // A loss found by an earlier load keeps its first reason: the file
    // that could not be read has been set aside since.
    std::vector<QString> before;
    {
        QMutexLocker lock(&m_lossMutex);
        before.swap(m_losses);
        m_losses.assign(size_t(std::max(steps, 0)), QString());
    }
    // The first load asks what the store noted when it was read; a later reload asks the teaching
    // records as they are now. Without a store the camera counts as not taught.
    const bool cameraTaught = m_store && (m_templatesLoaded ? TeachingRecord::taught() : m_store->taughtAtLoad());
    m_templatesLoaded = true;
    for (int d = 0; d < steps; ++d) {
        const QDir dir(QStringLiteral("./cammer%1%2/").arg(1).arg(d + 1));
        // QDir::Time lists the newest file first. The trim relies on this when it takes the oldest
        // from the back, and so does the reversed loop that builds the final list.
        const QFileInfoList entries = dir.entryInfoList({QStringLiteral("template*.bmp")},
                                                        QDir::Files | QDir::CaseSensitive, QDir::Time);
        // Newest first, usable files only: anything else is set aside first
        // so that it takes no place in the trim.
        std::vector<stuCameraImage> found;
        QStringList unusable;
        // With unusable geometry no file could match, and the whole folder would be set aside
        // because of a wrong setting; so the files are not touched at all.
        if (gColorLen > 0) {
            for (const QFileInfo& entry : entries) {
                stuCameraImage record;
                QString why;
                if (readTemplateFile(entry, record, why)) {
                    found.push_back(std::move(record));
                } else {
                    setAside(entry.filePath(), why);
                    unusable << QStringLiteral("%1 %2").arg(templatePath(d, entry.fileName()), why);
                }
            }
        }
        // Regions were drawn on this step's templates: without them its
        // detection compares with something it was never taught on. The
        // first load asks what the records said before the parameters were
        // loaded (a camera set up before the records existed, or on its
        // first start, gets the generated template on disk as before).
        const bool taught = cameraTaught && m_store && !m_store->getRois(d).isEmpty();
        // Stays empty for a step that was not taught, even if files were set aside. For a taught
        // step one unusable file is enough to record a loss, also when other templates loaded.
        QString loss;
        if (taught && !unusable.isEmpty())
            loss = unusable.join(QStringLiteral("; "));
        else if (taught && found.empty() && gColorLen > 0)
            loss = QStringLiteral("%1 is missing, no template in %2")
                       .arg(templatePath(d, QLatin1String(kMasterName)), templateDir(d));
        if (!loss.isEmpty() && size_t(d) < before.size() && !before[size_t(d)].isEmpty())
            loss = before[size_t(d)];
        setTemplateLoss(d, loss);

        // Trim on disk to the configured count, oldest first, never the
        // master. Without a configured count nothing is trimmed.
        while (limit >= 0 && int(found.size()) > limit && found.size() >= 2) {
            // With a limit of 2 and files 03, 02, 00, newest first, the master comes off the back
            // and is put in front: 00, 03, 02. Then 02 comes off and is deleted, leaving 00 and
            // 03. At least one template stays, whatever the limit.
            stuCameraImage oldest = std::move(found.back());
            found.pop_back();
            if (oldest.name == QLatin1String(kMasterName)) {
                found.insert(found.begin(), std::move(oldest));
                continue;
            }
            if (!removeTemplateFile(templatePath(d, oldest.name))) {
                // Still on disk, so still a template.
                found.push_back(std::move(oldest));
                // Going on would take the same file off the back again and never end, so the step
                // keeps more templates than configured until a later trim.
                break;
            }
            qCWarning(level_1).noquote() << QStringLiteral("template file %1 deleted: \"h_temp_count\" %2 keeps no more "
                                                           "templates for detection %3 (the oldest go first)")
                                                .arg(templatePath(d, oldest.name))
                                                .arg(limit)
                                                .arg(d + 1);
        }

        std::vector<stuCameraImage> list;
        // Read backwards, so the list runs from oldest to newest with the master moved to the
        // front. Later edits depend on this order: checkTemplateCount deletes at position 1, and
        // the first record is the one sampled over.
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (it->name == QLatin1String(kMasterName))
                list.insert(list.begin(), std::move(*it));
            else
                list.push_back(std::move(*it));
        }
        // On a camera that was taught the stand-in never reaches the disk,
        // whether or not this step's regions could be read now (PARAM.db
        // held at the start): written, it would load as a real template
        // and hide the loss from every later load.
        if (list.empty() && gColorLen > 0)
            list.push_back(makeDefaultTemplate(d, cameraTaught || !loss.isEmpty()));
        dropStandInBesideTemplates(d, list);
        m_templates.push_back(std::move(list));
    }
}

void CameraImage::dropStandInBesideTemplates(int detect, std::vector<stuCameraImage>& list) const
{
    const bool taken = std::any_of(list.begin(), list.end(), [](const stuCameraImage& t) { return !t.standIn; });
    if (!taken)
        return;
    bool masterGone = false;
    for (size_t i = 0; i < list.size();) {
        if (!list[i].standIn) {
            // The position advances only past a record that stays: after an erase the next record
            // has already moved to i.
            ++i;
            continue;
        }
        const QString path = templatePath(detect, list[i].name);
        QString why;
        // Out of memory even when its file stays: it is never judged with.
        if (removeTemplateFile(path, &why))
            qCWarning(level_1).noquote() << QStringLiteral("template file %1 deleted: it is the generated stand-in, "
                                                           "beside templates taken for detection %2, and is never "
                                                           "judged with")
                                                .arg(path)
                                                .arg(detect + 1);
        else
            qCWarning(level_1).noquote() << QStringLiteral("template file %1 is the generated stand-in, beside "
                                                           "templates taken for detection %2: it is not loaded, "
                                                           "but could not be deleted (%3)")
                                                .arg(path)
                                                .arg(detect + 1)
                                                .arg(why);
        masterGone = masterGone || list[i].name == QLatin1String(kMasterName);
        list.erase(list.begin() + std::ptrdiff_t(i));
    }
    if (masterGone && !list.empty())
        makeMaster(detect, list.front());
}

// --- template edits ----------------------------------------------------------------------

bool CameraImage::removeRecord(int detect, int index, QString* why)
{
    // The caller has to pass a valid step and index. When the file cannot be deleted the record
    // stays, so the list does not lose a template that the next load would bring back.
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    if (!removeTemplateFile(templatePath(detect, list[size_t(index)].name), why))
        return false;
    list.erase(list.begin() + index);
    return true;
}

// Deletes templates until the configured count is met or, with adding, until there is room for one
// more. With a count of 5 and five templates present, adding sets the limit to 4, so one goes.
// Position 1 is the oldest beside the master, and the next one moves up after each deletion.
bool CameraImage::checkTemplateCount(int detect, bool adding)
{
    if (!checkDetect(detect))
        return false;
    const int max = maxTemplateCount();
    const int limit = adding ? max - 1 : max;
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    while (int(list.size()) > limit && list.size() >= 2) {
        const QString path = templatePath(detect, list[1].name);
        QString why;
        if (!removeRecord(detect, 1, &why)) {
            if (adding)
                storeFailed(path, QStringLiteral("it could not be deleted to make room (%1)").arg(why));
            return false;
        }
        qCWarning(level_1).noquote() << QStringLiteral("template file %1 deleted: \"h_temp_count\" %2 keeps no more "
                                                       "templates for detection %3%4")
                                            .arg(path)
                                            .arg(max)
                                            .arg(detect + 1)
                                            .arg(adding ? QStringLiteral(" beside the one being added") : QString());
    }
    return true;
}

// Turns a picture into a further template of the step. The picture is judged and the room is
// checked before the trim, so a refusal on either ground costs no existing template.
bool CameraImage::storeTemplate(int detect, const cv::Mat& source)
{
    storeFailed(QString(), QString());
    const QString unusable = unusableAsTemplate(source, gColorLen, sceneArea(detect));
    if (!unusable.isEmpty()) {
        qCWarning(level_1).noquote() << QStringLiteral("template of detection %1 not added: %2").arg(detect + 1).arg(unusable);
        storeFailed(QString(), unusable);
        return false;
    }
    // Beside the stand-in it would be judged together with a picture nobody
    // took: the first template taken replaces it.
    if (onlyStandIn(detect))
        return replaceStandIn(detect, source);
    const int max = maxTemplateCount();
    if (max < 2) {
        // Beside the master there is no room for another template: refused
        // before the trim, which would otherwise delete templates for nothing.
        qCInfo(level_1) << "get template available index fail:" << "h_temp_count" << max << "leaves no room";
        storeFailed(QString(), QStringLiteral("\"h_temp_count\" %1 leaves no room beside the master").arg(max));
        return false;
    }
    // Taken before the trim, so that nothing the trim does can touch it.
    stuCameraImage record;
    record.image = source.clone();
    if (!checkTemplateCount(detect, true))
        return false;
    // After the trim at most max - 1 templates are left, so one of the numbers 0 ... max - 1 is
    // free: with a count of 5 and four templates, 0 ... 4 cannot all be taken. The setting is read
    // again here, so this holds while it does not change in between.
    const int number = getTemplateAvailableIndex(detect);
    if (number < 0) {
        qCInfo(level_1) << "get template available index fail";
        storeFailed(QString(), QStringLiteral("no free template number"));
        return false;
    }
    record.len = gColorLen;
    record.name = templateName(number);
    const QString path = templatePath(detect, record.name);
    QString why;
    if (!writeTemplateFile(path, record.image, &why)) {
        storeFailed(path, why);
        return false;
    }
    record.time = fileTime(path);
    // Appended at the end as the newest, which keeps the order by age that the trim works on. The
    // record is moved away here, so the log line below builds the name from the number.
    m_templates[size_t(detect)].push_back(std::move(record));
    qInfo().noquote() << QStringLiteral("template %1 of detection %2 added").arg(templateName(number)).arg(detect + 1);
    return true;
}

// Expects a step for which onlyStandIn holds. The one record is overwritten in place, so the
// number of templates does not grow and "h_temp_count" is not consulted: the first template can be
// taken whatever that setting is.
bool CameraImage::replaceStandIn(int detect, const cv::Mat& source)
{
    stuCameraImage& first = m_templates[size_t(detect)].front();
    const QString path = templatePath(detect, QLatin1String(kMasterName));
    QString why;
    if (!writeTemplateFile(path, source, &why)) {
        storeFailed(path, why);
        return false;
    }
    first.image = source.clone();
    first.len = gColorLen;
    first.name = QLatin1String(kMasterName);
    first.time = fileTime(path);
    first.standIn = false;
    qCWarning(level_1).noquote() << QStringLiteral("template %1 of detection %2 taken: it replaces the generated "
                                                   "stand-in, and the detection is inspected from now on")
                                        .arg(path)
                                        .arg(detect + 1);
    endLoss(detect, path);
    return true;
}

// Ends the loss of one step, but the warning covers the camera: with detections 1 and 3 lost, a
// sample for 1 leaves the warning standing until 3 has one as well.
void CameraImage::endLoss(int detect, const QString& path)
{
    if (templateLoss(detect).isEmpty())
        return;
    setTemplateLoss(detect, QString());
    qCWarning(level_1).noquote() << QStringLiteral("detection %1: a template was sampled as %2, its detection is "
                                                   "inspected again")
                                        .arg(detect + 1)
                                        .arg(path);
    if (templateLosses().isEmpty())
        ZRC_WorkInformation_Manager::getInstance()->clearWarning(ZRC_WarnTip_TemplateLost);
}

bool CameraImage::addTemplate(int detect)
{
    storeFailed(QString(), QString());
    if (!checkDetect(detect))
        return false;
    // Only the step's own picture of its last detection, never the
    // snapshot of whatever ran last (another step, or nothing since the
    // start: a zeroed buffer).
    cv::Mat picture;
    {
        QMutexLocker lock(&m_pictureMutex);
        // Only the matrix header is copied under the lock. The pixels stay alive through its
        // reference count, even if the kept picture is replaced meanwhile.
        if (size_t(detect) < m_lastPictures.size())
            picture = m_lastPictures[size_t(detect)].image;
    }
    if (picture.empty()) {
        const QString why = lastPictureMissing(detect);
        qCWarning(level_1).noquote() << QStringLiteral("template of detection %1 not added: %2").arg(detect + 1).arg(why);
        storeFailed(QString(), why);
        return false;
    }
    return storeTemplate(detect, picture);
}

// Index 0 is the oldest picture in the ring. The checks on the picture are those of storeTemplate,
// which also clones it, so the ring may drop its entry afterwards.
bool CameraImage::addTemplateFromNG(int detect, int ngIndex)
{
    storeFailed(QString(), QString());
    if (detect < 0 || detect >= int(m_ngImages.size()) || detect >= int(m_templates.size())) {
        qInfo() << "detect exceeds gDNum" << detect;
        return false;
    }
    const std::deque<cv::Mat>& ng = m_ngImages[size_t(detect)];
    if (ngIndex < 0 || ngIndex >= int(ng.size())) {
        qInfo() << "no exceeds list count" << ngIndex;
        return false;
    }
    return storeTemplate(detect, ng[size_t(ngIndex)]);
}

// Gives the record the master's name, on disk first and then in memory, so the name changes only
// when the file is there. A record that already is the master needs nothing.
bool CameraImage::makeMaster(int detect, stuCameraImage& record) const
{
    const QString master = QLatin1String(kMasterName);
    if (record.name == master)
        return true;
    const QString from = templatePath(detect, record.name);
    const QString to = templatePath(detect, master);
    // Renaming would not overwrite an existing file, and a write would replace a template that may
    // still be wanted; so the master's name must be free.
    if (QFileInfo::exists(to)) {
        qCWarning(level_1) << "template" << record.name << "cannot become the master:" << to << "is in the way";
        return false;
    }
    if (QFileInfo::exists(from)) {
        QFile file(from);
        if (!file.rename(to)) {
            qCWarning(level_1) << "template" << from << "could not be renamed to" << to << ":" << file.errorString();
            return false;
        }
    } else if (!writeTemplateFile(to, record.image)) {
        // Its file was missing: written again under the master's name.
        return false;
    }
    record.name = master;
    record.time = fileTime(to);
    return true;
}

bool CameraImage::deleteTemplate(int detect, const QString& requested)
{
    // A copy: the caller's text may be a record's own name.
    const QString name = requested;
    if (!checkDetect(detect))
        return false;
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    const bool known = std::any_of(list.begin(), list.end(), [&](const stuCameraImage& t) { return t.name == name; });
    if (!known) {
        qCWarning(level_1).noquote() << QStringLiteral("template %1 of detection %2 not deleted: the step has no "
                                                       "template of that name")
                                            .arg(name)
                                            .arg(detect + 1);
        return false;
    }
    // A step keeps at least one template, so the last one is refused here and can be replaced only
    // by a sample.
    if (list.size() < 2) {
        qCWarning(level_1).noquote() << QStringLiteral("template %1 of detection %2 not deleted: it is the step's last "
                                                       "template and stays in force")
                                            .arg(name)
                                            .arg(detect + 1);
        return false;
    }
    bool removed = false;
    bool masterRemoved = false;
    // Runs backwards because removing a record shifts those behind it to positions that have
    // already been visited.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        if (list[size_t(i)].name != name)
            continue;
        if (!removeRecord(detect, i))
            return false;
        removed = true;
        masterRemoved = masterRemoved || name == QLatin1String(kMasterName);
    }
    if (!removed) {
        qCInfo(level_1) << name << "template file is not find";
        return false;
    }
    qCInfo(level_1).noquote() << QStringLiteral("template %1 of detection %2 deleted").arg(name).arg(detect + 1);
    // The oldest remaining template moves up to master. A false from here means that the deletion
    // was done but the new master could not be named.
    if (masterRemoved && !list.empty())
        return makeMaster(detect, list.front());
    return true;
}

bool CameraImage::deleteTemplate(int detect, int index)
{
    if (!checkDetect(detect))
        return false;
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    if (index < 0 || index >= int(list.size())) {
        qInfo() << "no exceeds list count" << index;
        return false;
    }
    // Handled by name from here on, so deleting the master by its index also appoints a new one.
    const QString name = list[size_t(index)].name;  // a copy: the record goes
    return deleteTemplate(detect, name);
}

bool CameraImage::deleteAllTemplate(int detect, bool /*unused*/)
{
    if (!checkDetect(detect))
        return false;
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    if (list.empty())
        return false;
    // Deletes from the front, so the newest template is the one that stays: of 00, 01 and 03 it is
    // 03. The old master goes first, so its name is free when makeMaster renames the survivor to
    // template00.bmp.
    while (list.size() > 1) {
        if (!removeRecord(detect, 0))
            return false;
    }
    qInfo().noquote() << QStringLiteral("templates of detection %1 deleted but %2").arg(detect + 1).arg(list.front().name);
    return makeMaster(detect, list.front());
}

// --- NG images ------------------------------------------------------------------------------

bool CameraImage::addNGImage(int detect)
{
    if (detect < 0 || detect >= int(m_ngImages.size())) {
        qInfo() << "detect exceeds gDNum" << detect;
        return false;
    }
    if (m_shape.empty() || m_shapeStep != detect) {
        // The snapshot is another step's, or from before this detection:
        // never kept as this step's NG picture.
        qCWarning(level_1).noquote() << QStringLiteral("detection %1: its last detection took no picture, no NG picture "
                                                       "kept")
                                            .arg(detect + 1);
        return false;
    }
    std::deque<cv::Mat>& ring = m_ngImages[size_t(detect)];
    // The oldest pictures make way until there is room for one, so the ring does not grow beyond
    // kMaxNgImages. Indexes handed out earlier shift down when this happens.
    while (int(ring.size()) >= kMaxNgImages)
        ring.pop_front();
    ring.push_back(m_shape.clone());
    return true;
}

// Drops more than the NG pictures: the snapshot belongs to no step any more and the last pictures
// are gone, so neither addNGImage nor addTemplate can use a picture from before until a new
// detection takes one.
void CameraImage::clearNgImage()
{
    m_ngImages.clear();
    m_shapeStep = -1;
    QMutexLocker lock(&m_pictureMutex);
    m_lastPictures.clear();
}

void CameraImage::createNgImage()
{
    // Appends one empty ring per step, so the old rings have to be cleared first for position d to
    // remain step d.
    for (int d = 0; d < stepsInUse(); ++d)
        m_ngImages.emplace_back();
}

int CameraImage::getNgCount(int detect) const
{
    if (detect < 0 || detect >= int(m_ngImages.size()))
        return 0;
    return int(m_ngImages[size_t(detect)].size());
}

cv::Mat CameraImage::getNgImage(int detect, int index) const
{
    // An unknown step has a count of 0, so this one test covers both the step and the index.
    if (index < 0 || index >= getNgCount(detect))
        return cv::Mat();
    return m_ngImages[size_t(detect)][size_t(index)];
}

// Both lists are emptied before they are built again, because the create methods append. The
// number of steps and the template limit are read anew, and pictures taken before the reload are
// no longer available as templates.
void CameraImage::reload_Dynamic_ImageSpace()
{
    clearTemplate();
    createTemplate();
    clearNgImage();
    createNgImage();
}

// --- retrain and alarm images -------------------------------------------------------------

bool CameraImage::SaveReTrainImage(int detect)
{
    storeFailed(QString(), QString());
    // Done before any check, so even a refused sample replaces the working image and normally the
    // snapshot, which then belongs to no step.
    updateImageData();
    updateShapeImage();
    if (!checkDetect(detect)) {
        storeFailed(QString(), QStringLiteral("the detection does not exist"));
        return false;
    }
    std::vector<stuCameraImage>& list = m_templates[size_t(detect)];
    if (list.empty()) {
        storeFailed(QString(), QStringLiteral("the detection has no template to replace"));
        return false;
    }
    stuCameraImage& first = list.front();
    if (first.image.empty() || m_shape.empty()) {
        qCInfo(level_1) << "SaveReTrainImage" << "get first template data fail";
        storeFailed(templatePath(detect, first.name), QStringLiteral("get first template data fail"));
        return false;
    }
    const QString unusable = unusableAsTemplate(m_shape, gColorLen, sceneArea(detect));
    if (!unusable.isEmpty()) {
        qCWarning(level_1).noquote() << QStringLiteral("the sample of detection %1 not stored: %2").arg(detect + 1).arg(unusable);
        storeFailed(templatePath(detect, first.name), unusable);
        return false;
    }
    // Written under the first template's own name, so that the file and the
    // record stay one template (normally "template00.bmp"). The file first:
    // when it cannot be written, memory keeps the old template too.
    const QString path = templatePath(detect, first.name);
    QString why;
    if (!writeTemplateFile(path, m_shape, &why)) {
        storeFailed(path, why);
        return false;
    }
    m_shape.copyTo(first.image);
    first.time = fileTime(path);
    if (first.standIn) {
        first.standIn = false;
        qCWarning(level_1).noquote() << QStringLiteral("template %1 of detection %2 sampled: it replaces the generated "
                                                       "stand-in, and the detection is inspected from now on")
                                            .arg(path)
                                            .arg(detect + 1);
    }
    endLoss(detect, path);
    return true;
}

// An empty reason ends the loss. The list grows as needed, so a step beyond its present size can
// be given a reason.
void CameraImage::setTemplateLoss(int detect, const QString& why)
{
    QMutexLocker lock(&m_lossMutex);
    if (detect < 0)
        return;
    if (size_t(detect) >= m_losses.size())
        m_losses.resize(size_t(detect) + 1);
    m_losses[size_t(detect)] = why;
}

QString CameraImage::templateLoss(int detect) const
{
    QMutexLocker lock(&m_lossMutex);
    return detect >= 0 && size_t(detect) < m_losses.size() ? m_losses[size_t(detect)] : QString();
}

QStringList CameraImage::templateLosses() const
{
    QMutexLocker lock(&m_lossMutex);
    return namedByStep(m_losses);
}

void CameraImage::endTemplateLosses()
{
    for (size_t d = 0; d < m_templates.size(); ++d) {
        // A generated master stood in memory only: the regions were just
        // applied over it, so it is written for those who read the folder.
        // It stays the stand-in: the step is untaught until a template is
        // taken.
        const std::vector<stuCameraImage>& list = m_templates[d];
        // An empty time marks a record without a written file. The record is left unchanged, so a
        // later call comes this way again; the check for an existing file then keeps it from being
        // written twice.
        if (!list.empty() && list.front().time.isEmpty()) {
            const QString path = templatePath(int(d), list.front().name);
            if (!QFileInfo::exists(path))
                writeTemplateFile(path, list.front().image);
        }
        if (templateLoss(int(d)).isEmpty())
            continue;
        setTemplateLoss(int(d), QString());
        qCWarning(level_1).noquote()
            << QStringLiteral("detection %1: a region set was applied, its detection is inspected again").arg(d + 1);
    }
}

// Hands over the snapshot, the mask of counted pixels and the regions in that order, with the same
// step and verdict, so the three can be matched. Without a writer or a usable buffer nothing is
// sent.
void CameraImage::SaveImageMem(int detect, bool ng)
{
    if (detect < 0 || detect >= int(m_templates.size())) {
        qInfo() << "detect exceeds gDNum" << detect;
        return;
    }
    AlarmImageSink* sink = AlarmImageSink::instance();
    if (!sink) {
        qCWarning(level_1) << "no alarm-image writer: the image of detection" << detect + 1 << "is not saved";
        return;
    }
    if (m_shape.empty() || m_rgba.empty())
        return;
    // A grey snapshot goes over as it is (a quarter of the bytes); the
    // writer widens it while it draws, on its own thread.
    sink->save2FailImage(m_shape, 0, detect, ng);
    cv::Mat counted;
    if (m_store) {
        const cv::Mat ignore = m_store->getIgnoreMask(detect);
        // Turns the mask round: an ignored pixel of 255 becomes 0 and a pixel of 0 becomes 255, so
        // that 255 marks what counts.
        if (!ignore.empty())
            counted = cv::Scalar(255) - ignore;
    }
    // With no store or no ignore mask the whole frame counts, so the writer still receives a
    // full-size mask.
    if (counted.empty())
        counted = cv::Mat(gImageH, gImageW, CV_8UC1, cv::Scalar(255));
    sink->save2MaskCache(counted, 0, detect, ng);
    sink->save2Roi(m_store ? m_store->getRois(detect) : QVector<RoiInterface*>(), 0, detect, ng);
}
