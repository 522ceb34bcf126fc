#pragma once
// The per-camera frame and template store.
//
// Buffers (allocated once by initImage, reused for every frame):
//   raw frame   the frame as the capture side delivers it: NV12, that is
//               YUV 4:2:0 with the luma plane then one plane of interleaved
//               chroma pairs, (int)(gImageLen x 1.5) bytes; the hub copies
//               the shared capture buffer into it under pMutex;
//   working     the raw frame converted by updateImageData: grey (1 byte a
//               pixel) or, in colour mode, R,G,B,A (4 bytes a pixel);
//   snapshot    the working image as a detection step runs on it
//               (updateShapeImage), a buffer of its own each time; NG
//               images and alarm images are taken from it, never from the
//               working image;
//   pictures    per step, the snapshot of the step's last detection in
//               this run (shared with the snapshot, no copy): what
//               addTemplate takes. A detection of the step that takes no
//               snapshot (no fresh frame, a lost template) leaves the step
//               without one, and so do a start or a reload of the store and
//               forgetLastPicture (a sample of the step, a cycle that passes
//               it unchecked).
//   RGBA        the snapshot as 4-byte pixels for the alarm-image writer.
// The "NV12"-tagged buffer is converted with OpenCV's YUV2RGBA_NV21, which
// reads each chroma pair as V,U: that is the byte order the capture side
// delivers.
//
// Templates: per detection step d (from 0), BMP files "./cammer1<d+1>/
// templateNN.bmp" (two-digit number, relative to the working directory),
// 8-bit with a grey colour table in grey mode, 32-bit in colour mode, kept in
// memory as one record per file. "template00.bmp" is the step's master: it
// comes first, deleting it gives the next template its name, trimming never
// removes the first template, and a step without any usable file gets a
// generated one (black, with a white centred rectangle of half the frame's
// width and height). Template numbers are reused from the lowest free one; a
// step keeps at most "h_temp_count" templates (a process parameter).
//
// The generated template is a stand-in, never a template: nobody took it,
// and a region compared with it passes whatever lies where it is black. It
// is written to its file for those who read the folder, and known as the
// stand-in by its content (isStandInPicture: the generated picture is
// exactly reproducible, a camera's picture never matches it pixel for
// pixel), so that a restart knows it as well. A step whose templates are the
// stand-in alone is untaught (onlyStandIn): its detection inspects nothing
// (CameraRecong). The first template taken for it (a sample, addTemplate,
// addTemplateFromNG) is written over the stand-in as "template00.bmp"
// instead of beside it. A stand-in found beside taken templates at a load
// (left by an older program) is deleted, and the oldest taken template
// becomes the master.
//
// A template file that cannot be used (unreadable, or of another size or
// depth than the frame) is never deleted: it is renamed out of the
// "template*.bmp" pattern with the suffix ".unreadable" and logged. Every
// file removal, rename and save is checked; when one fails the operation
// stops where memory and disk still agree and answers false.
//
// A taught step (one with regions, on a camera whose teaching records said
// so before this start's load) that finds a template file it cannot use, or
// no usable template at all, has lost its teaching: the load notes
// the loss (templateLoss), and the detection judges the step NG until a
// template is sampled (SaveReTrainImage) or a region set is applied
// (endTemplateLosses). On a camera that was taught the generated template
// stands in memory only, on every step (the regions may be unknown, PARAM.db
// held at the start), so that every later load finds the loss again.
//
// NG images: per step, the last 3 snapshots of NG detections, oldest first.
//
// Matrices handed out share their pixels with the store's buffers (no copy);
// a template's bytes stay alive while any matrix of them is held, even after
// the template was deleted.
//
// No lock: the hub, the sequencer and the regions run the store's operations
// one at a time; only the losses are read from other threads (under their
// own lock).
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include <atomic>

#include "inspection/roisteps.h"

class CameraSingleton;
class QFileInfo;

// Bytes of one converted image: gImageLen in grey mode, gImageLen x 4 in
// colour mode; set by CameraImage::initImage.
extern int32_t gColorLen;

// One template.
struct stuCameraImage {
    cv::Mat image;  // gImageH x gImageW, the store's channel count; owns its bytes
    int len = 0;    // gColorLen
    QString name;   // "templateNN.bmp"
    QString time;   // the file's modification time, "yyyy-MM-dd hh:mm:ss"
    // The generated stand-in (CameraImage::isStandInPicture), not a picture
    // anybody took.
    bool standIn = false;
};

// OpenCV matrix to Qt image, as a deep copy (so the image never outlives the
// matrix's bytes): 8-bit 3 channels (B,G,R) -> RGB888; 4 channels -> ARGB32
// over the bytes as 32-bit pixels; 1 channel -> Grayscale8; anything else ->
// a null image.
QImage Mat2QImage(cv::Mat mat);
// Qt image to OpenCV matrix, as a deep copy: Indexed8 and Grayscale8 -> 8-bit
// 1 channel (the indices); RGB32, ARGB32 and premultiplied ARGB32 -> 8-bit 4
// channels (the 32-bit pixels' bytes); RGB888 -> 8-bit 3 channels in B,G,R
// order; anything else -> an empty matrix.
cv::Mat QImage2cvMat(QImage image);

// A pixel format tag: four ASCII letters in memory order.
constexpr uint32_t pixelFormatTag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

class CameraImage {
public:
    static constexpr uint32_t kFormatNV12 = pixelFormatTag('N', 'V', '1', '2');
    static constexpr int kMaxNgImages = 3;

    // store: the camera's parameter store (not owned): colour mode, ignore
    // masks and regions for the alarm-image hand-over.
    explicit CameraImage(CameraSingleton* store);
    ~CameraImage();
    CameraImage(const CameraImage&) = delete;
    CameraImage& operator=(const CameraImage&) = delete;

    // Allocates the buffers for the current frame geometry and loads the
    // templates and NG lists. The colour mode is the parameter store's
    // "c_colorrepmono"; the second form fixes it (tools and tests).
    void initImage();
    void initImage(bool colour);
    bool isColour() const { return m_channels == 4; }
    int channels() const { return m_channels; }

    // --- frames ----------------------------------------------------------------
    // The raw frame buffer the hub copies the capture buffer into, and its
    // length ((int)(gImageLen x 1.5)); null / 0 before initImage.
    uint8_t* rawBuffer() { return m_raw.empty() ? nullptr : m_raw.data; }
    int rawBufferLength() const { return int(m_raw.total() * m_raw.elemSize()); }
    // Bytes of one raw frame: (int)(gImageLen x 1.5) with the "NV12" tag,
    // else gImageLen.
    int getImageDataLen() const;
    uint32_t pixelFormat() const { return m_format; }
    // Any tag other than "NV12" makes the raw buffer one 8-bit grey plane.
    void setPixelFormat(uint32_t tag) { m_format = tag; }
    // Converts the raw frame into the working image.
    void updateImageData();
    // Copies the working image into the snapshot, as a picture of no step
    // (a sample).
    void updateShapeImage();
    // The same as detection step `detect` runs on it: the snapshot is that
    // step's picture of this detection (lastPictureMissing).
    void updateShapeImage(int detect);
    // A detection of the step begins, or a sample of it, or a cycle passes
    // it unchecked: its earlier picture is no longer the picture of the
    // step's last cycle. Any thread.
    void forgetLastPicture(int detect);
    // Why the picture the step's detection just took shows no scene where
    // its regions look (lastPictureRefusal, measured when it was taken);
    // empty when it shows one or no picture was taken. A frame that shows
    // nothing there is never judged OK: the sequencer judges the step NG and
    // notes it as a loss of sight until a detection of the step sees its
    // scene again. Any thread.
    QString sightLoss(int detect) const;
    // Every step whose last detection saw nothing, "detection <n>: <why>".
    // Any thread.
    QStringList sightLosses() const;
    // Notes (empty `why`: ends) the step's loss of sight; true when that
    // changed what was noted. The sequencer's thread.
    bool setSightLoss(int detect, const QString& why);
    // Why the step has no picture of its last detection in this run to take
    // as a template (none ran since the start or the reload, or the last
    // one took no picture); empty when it has. Any thread.
    QString lastPictureMissing(int detect) const;
    // Why addTemplate would take nothing of the step: it has no picture of
    // its last detection (lastPictureMissing), or that picture may not
    // become a template (unusableAsTemplate: it shows no scene); empty when
    // it would take it. Measured once for each picture. Any thread.
    QString lastPictureRefusal(int detect) const;
    // Why `image` may not become a template of this store: empty, not of
    // the frame's size and depth (`bytes`, gColorLen), black (its colour
    // values average below one grey level: the zeroed buffer a frame was
    // never written into), or showing no scene where the step's regions
    // look (SceneMeasure over `area`, sceneArea: a covered lens, the light
    // out, a plain field, an even fall-off of light, a saturated picture);
    // empty when it may.
    static QString unusableAsTemplate(const cv::Mat& image, int bytes, const cv::Mat& area = cv::Mat());
    // Where the step looks: a frame-size 8-bit mask of the area its spot and
    // flaw regions cover together, as the parameter store holds them (each
    // region's shape at its rectangle); empty while it has none (the whole
    // frame is then measured). The hub's thread (it reads the regions).
    cv::Mat sceneArea(int detect) const;
    // The same for a list of regions (an edit's new set).
    static cv::Mat sceneAreaOf(const RoiHandles& regions);
    // The snapshot (the run image of detections).
    cv::Mat getShpaeImage() const { return m_shape; }
    // The working image (the latest converted frame).
    cv::Mat getWorkImage() const { return m_work; }
    // Counts the changes of the working image (each converted frame, each
    // new buffer): equal counts, equal pixels. Any thread.
    quint64 workGeneration() const { return m_workGeneration.load(std::memory_order_acquire); }

    // --- templates --------------------------------------------------------------
    // The index-th template of the step; empty (logged) for an index or step
    // outside the lists.
    cv::Mat getTemplateData(int detect, int index) const;
    // The template of that name; empty (logged) when there is none.
    cv::Mat getTemplateData(int detect, const QString& name) const;
    // "template00.bmp" of the step.
    cv::Mat getFirstTemplate(int detect) const;
    // The template named by the current template name.
    cv::Mat getCurTemplate(int detect) const;
    void updateCurTemplateName(const QString& name) { m_curTemplateName = name; }
    QString curTemplateName() const { return m_curTemplateName; }
    bool hasTemplate(int detect, const QString& name) const;

    // Whether the step's templates are the generated stand-in alone: the
    // step is untaught, and nothing may be judged with it. False for a step
    // outside the lists.
    bool onlyStandIn(int detect) const;
    // Whether `image` is the generated stand-in of a frame of this size, in
    // its colour values (the fourth channel of a colour picture, written as
    // 0 and read back as 255, is not compared).
    static bool isStandInPicture(const cv::Mat& image);

    QStringList getTemplateNamelist(int detect) const;
    QStringList getTemplateTimelist(int detect) const;
    // Templates of the step; 0 for a step outside the lists.
    int getTemplateCount(int detect) const;
    // Number of steps with template lists.
    int stepCount() const { return int(m_templates.size()); }
    // The lowest template number 0 ... "h_temp_count" - 1 no template of the
    // step uses; -1 when there is none.
    int getTemplateAvailableIndex(int detect) const;
    // Trims the step to "h_temp_count" templates (one less when adding),
    // removing the second template (and its file) while there are more and
    // at least 2. False when a file could not be removed.
    bool checkTemplateCount(int detect, bool adding);
    // Stores the picture of the step's last detection in this run (or the
    // step's NG image ngIndex) as a new template under the lowest free
    // number, file first; the step is trimmed first to make room. On a step
    // whose only template is the stand-in (onlyStandIn) the picture replaces
    // it as "template00.bmp" instead (file first; no room needed). Refused
    // when the source does not exist or cannot be a template
    // (unusableAsTemplate), or, beside a taken template, when
    // "h_temp_count" is below 2 (there would be no room beside the master),
    // before anything is trimmed. True when the template was stored.
    bool addTemplate(int detect);
    bool addTemplateFromNG(int detect, int ngIndex);
    // Removes the template(s) of that name with their files; never the last
    // template of the step. Deleting "template00.bmp" makes the next template
    // the master (file renamed). True when something was removed.
    bool deleteTemplate(int detect, const QString& name);
    // The same by list position.
    bool deleteTemplate(int detect, int index);
    // Removes every template but the last, which becomes "template00.bmp".
    bool deleteAllTemplate(int detect, bool unused = false);
    // Drops every template from memory (files stay).
    void clearTemplate();
    // Loads the templates of steps 0 ... gDNum - 1 from disk.
    void createTemplate();

    // --- NG images ----------------------------------------------------------------
    // Keeps the snapshot as the step's newest NG image (at most 3), when it
    // is the step's picture of its last detection; false (logged) when that
    // detection took no picture.
    bool addNGImage(int detect);
    void clearNgImage();
    // One empty NG list per step in use.
    void createNgImage();
    int getNgCount(int detect) const;
    cv::Mat getNgImage(int detect, int index) const;

    // clearTemplate, createTemplate, clearNgImage, createNgImage.
    void reload_Dynamic_ImageSpace();

    // Why the step's teaching is lost (the template file named, and what is
    // wrong with it); empty when it is not. Any thread.
    QString templateLoss(int detect) const;
    // Every lost step, "detection <n>: <why>". Any thread.
    QStringList templateLosses() const;
    // A region set was applied over the templates in memory: the losses end
    // and a template that stood in memory only is written to its file.
    void endTemplateLosses();

    // Converts the raw frame, takes it as the snapshot and writes it over the
    // step's first template (file first, then memory; over the stand-in, the
    // step is taught from then on). False when there is
    // nothing to replace, the frame may not become a template
    // (unusableAsTemplate) or the file cannot be written.
    bool SaveReTrainImage(int detect);

    // Why the last template store (addTemplate, addTemplateFromNG,
    // SaveReTrainImage) stored nothing: the file it could not write, or
    // could not delete to make room (empty when no file was involved), and
    // the reason. Both empty after a store that succeeded.
    QString storeFailureFile() const { return m_storeFailureFile; }
    QString storeFailureReason() const { return m_storeFailureReason; }

    // Hands the snapshot (RGBA in colour mode, grey otherwise), the inverted
    // ignore mask of the step and the step's regions to the alarm-image
    // writer.
    void SaveImageMem(int detect, bool ng);

    // "templateNN.bmp".
    static QString templateName(int number);
    // "./cammer1<detect+1>/<name>".
    static QString templatePath(int detect, const QString& name);
    static QString templateDir(int detect);

private:
    bool checkDetect(int detect) const;
    // "h_temp_count", or -1 when the process parameters do not hold it.
    static int maxTemplateCount();
    cv::Mat newImage() const;
    int indexOf(int detect, const QString& name) const;
    // Writes the image as the step's file of that name (atomically); false
    // (logged, the reason in `why`) on failure, the previous file then
    // unchanged.
    bool writeTemplateFile(const QString& path, const cv::Mat& image, QString* why = nullptr) const;
    // Removes a template file; true when it is gone (or was not there).
    static bool removeTemplateFile(const QString& path, QString* why = nullptr);
    // Notes why a store failed (storeFailureFile, storeFailureReason).
    void storeFailed(const QString& file, const QString& why);
    // Renames a file that cannot be used out of the template pattern.
    static void setAside(const QString& path, const QString& why);
    // Empty when the BMP file at `path` holds as many bytes as its header
    // says (or is not a BMP file); else how many it holds of how many.
    static QString bmpShortfall(const QString& path);
    // Reads one file as a template record; false (why set) when unusable.
    bool readTemplateFile(const QFileInfo& file, stuCameraImage& record, QString& why) const;
    // The generated picture of the stand-in, of the store's channel count.
    cv::Mat standInPicture() const;
    // The generated template; written to its file unless `memoryOnly`.
    stuCameraImage makeDefaultTemplate(int detect, bool memoryOnly) const;
    // A load found the stand-in beside taken templates: it goes (file
    // first), and the first of those left becomes the master.
    void dropStandInBesideTemplates(int detect, std::vector<stuCameraImage>& list) const;
    // Writes `source` over the step's stand-in as its master; false (the
    // failure noted) when its file cannot be written.
    bool replaceStandIn(int detect, const cv::Mat& source);
    // A template was taken as `path` for a step whose teaching was lost:
    // the loss ends (logged; the warning cleared once none is left).
    void endLoss(int detect, const QString& path);
    void setTemplateLoss(int detect, const QString& why);
    // Makes the record the step's master: its file becomes
    // "template00.bmp" (written from memory when it was missing).
    bool makeMaster(int detect, stuCameraImage& record) const;
    // Removes the record at position index (file first).
    bool removeRecord(int detect, int index, QString* why = nullptr);
    bool storeTemplate(int detect, const cv::Mat& source);
    static QString fileTime(const QString& path);

    uint32_t m_format = 0;
    QString m_curTemplateName;
    std::vector<std::deque<cv::Mat>> m_ngImages;
    cv::Mat m_raw;    // one row of (int)(gImageLen x 1.5) bytes
    cv::Mat m_rgba;   // gImageH x gImageW, 8-bit 4 channels
    cv::Mat m_work;   // gImageH x gImageW, m_channels
    std::atomic<quint64> m_workGeneration{0};
    cv::Mat m_shape;  // gImageH x gImageW, m_channels
    int m_shapeStep = -1;  // the step whose detection took the snapshot; -1 none
    // The picture of a step's last detection, and why it may not become a
    // template once that was measured.
    struct KeptPicture {
        cv::Mat image;  // empty: none in this run
        bool measured = false;
        QString refusal;
    };
    mutable QMutex m_pictureMutex;
    mutable std::vector<KeptPicture> m_lastPictures;  // per step
    std::vector<std::vector<stuCameraImage>> m_templates;
    mutable QMutex m_lossMutex;
    std::vector<QString> m_losses;  // per step; empty: not lost
    std::vector<QString> m_sightLosses;  // per step; empty: its last detection saw the scene
    bool m_templatesLoaded = false;  // createTemplate ran before
    QString m_storeFailureFile;
    QString m_storeFailureReason;
    CameraSingleton* m_store;
    int m_channels = 1;
};
