#pragma once
// The application hub: one object for the life of the program. It owns the
// two databases (PARAM.db on the connection "dbIn", RECORD.db on
// "dbRecord"), the process parameters, the camera object, the alarm-image
// writer and the operator record, prepares the alarm-image and template
// directories and sets the process-wide frame geometry. It is never shown.
//
// Threads: lives on the main thread; every operation on the databases and
// the camera runs there. InsertRecord and FLushAll may be called from any
// thread: they re-post themselves to the hub's thread and return at once.
#include "hub/recordbook.h"
#include "hub/wizardpara.h"
#include "inspection/hubservices.h"
#include "foundation/foundationservices.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

class Camera;
class FrameIO;
struct SCollect_Unit;
class SaveFailImageThread;

// The process parameters; null until the hub has created them.
extern WizardPara* gpWPara;

class DiVuVarude : public QObject, public HubServices, public OperationRecord_Interface, public WizardParaHost {
    Q_OBJECT
public:
    // Runs the whole construction (databases, history, parameters,
    // directories, capture, camera, writer, alarm counter) in the current
    // working directory; publishes itself in gpWin.
    explicit DiVuVarude(QObject* parent = nullptr);
    // The program never destroys the hub; the tests do, and get every
    // process-wide registration undone.
    ~DiVuVarude() override;

    // Closes PARAM.db, then RECORD.db (they reopen when next used).
    Q_INVOKABLE void FLushAll();
    // Appends one record ("operate" or "system") in the name of the calling
    // thread's acting user, read at the call; from another thread it is
    // queued to the hub's thread.
    Q_INVOKABLE void InsertRecord(const QString& text, const QString& type) override;

    // HubServices
    void GetParams(QJsonObject& out) const override;

    // WizardParaHost
    void applyToCamera(const QJsonObject& params, bool copyRegions) override;
    void restartWork() override;
    void closeDatabases() override;
    void reopenDatabases() override;
    // A clean stop (main thread, after the event loop): the records that
    // wait for RECORD.db are written, kept for the next start, or named as
    // lost in the log files.
    void keepRecordsAtStop();

    // 0 starts the work (flow started, outputs reset, then the closing
    // outputs the parameters ask for), 1 stops it (flow queue emptied, the
    // close-allow outputs held, every other output reset); every value
    // resets the run.
    void startStop(int state);

    // ---- Detection on the latest frame (main thread) ----
    // A step the detection operations accept: 0 <= detect < gDNum and < 4.
    static bool isDetectStep(int detect);
    // How long a detection waits for a frame taken after it was asked for,
    // and how long once an outage was found and no frame came since.
    static constexpr int kFreshFrameWaitMs = 1000;
    static constexpr int kOutageFrameWaitMs = 150;
    // Copies a frame taken after this call from the shared capture buffer
    // (under pMutex) into the image store and converts it, waiting up to
    // kFreshFrameWaitMs for the capture to write one (within one frame
    // period while it runs). False, and nothing copied, when none comes (the
    // reason is in `why`), or with no capture buffer or one of another
    // length than the store's raw buffer. During an outage in which no frame
    // came since, it waits only kOutageFrameWaitMs.
    bool updateImageData(QString* why = nullptr);
    // Detects the step on a fresh frame and fills is_valid, calculate_times,
    // calculate_time (the detectors' run alone), result and detect. Without a
    // fresh frame, or for a step that does not exist, nothing runs: is_valid
    // and result false, calculate_time 0, calculate_times unchanged, logged;
    // but a step that inspects nothing on this camera is not inspected with
    // or without a frame: without one, as with one (is_valid and result
    // true, inspected false), logged.
    void RunAlgorithm_New(int detect, SCollect_Unit& unit);
    // Stores a fresh frame as the step's first template and fills result,
    // calculate_time (copy and save included) and detect. Without a fresh
    // frame, for a step that does not exist, when the frame shows no scene
    // or when the template cannot be written: nothing stored, result false,
    // logged (and said where the operator looks). The step's picture of its
    // last detection is dropped: a stop of this cycle has none to add.
    void RunTrain_New(int detect, SCollect_Unit& unit);
    // Retrains the step's detectors from its templates.
    void RunTrain_Var(int detect);
    // Keeps the current frame as one of the step's NG images.
    void Update_MemNGLook(int detect);

    // ---- Operator actions (main thread); a step that does not exist is
    // refused with a log line ----
    // Adds the picture of the step's last detection in this run as a
    // template, retrains the step; the record is written when the template
    // was stored, a failure is logged (and a file that could not be written
    // said where the operator looks). False when the step has no picture of
    // its own to take, or that picture shows no scene
    // (templatePictureMissing): nothing stored or recorded.
    bool AddTemplate(int detect);
    // Why the step has no picture of its last detection in this run that
    // AddTemplate could take (none, one that no spot or flaw region judged,
    // or one that shows no scene); empty when it has. Any thread.
    QString templatePictureMissing(int detect) const;
    // With "h_temp_count" 2 or more: the step's NG image ngIndex becomes a
    // template and the camera is told that its regions' templates changed.
    // True when a template was added; else why not in `why` (when given).
    bool AddTemplateFromNG(int detect, int ngIndex, QString* why = nullptr);
    // The old templates of a re-sample: every template of each listed step
    // but its first (the master the sample is written over) is deleted. A
    // record names what was deleted, and another what could not be; a step
    // with nothing to delete writes none.
    void SlotTempDeleteAll(QList<int> detects);
    // Deletes one template; recorded when something was deleted.
    void SlotTempDeleteCur(int detect, QString name);
    void SlotDeleteAllROI(int detect);
    QJsonArray roisResult(int detect);
    void reload_CameraImages();
    // The camera's verdict back to OK, every region to OK with area 0.
    void ResetRun();
    // Factory camera parameters, pushed to the ISP and to the operator
    // application.
    Q_INVOKABLE void ResetCameraParam(const QString& arg);
    // A work event could not be synchronised over the group: on the main
    // camera the data-lost flag is set and outputs 0 and 2 go active.
    void handlingOfExceptionalEvent();
    void AutogenerationRegion(int) {}
    // ---- Picture files and lists ----
    // The path of a picture: kind "template" (the current template name
    // becomes `name`; from another thread that change is queued to the
    // hub's thread), "result_ng" or "result_ok" (in the step's alarm
    // folder). "" for another kind, a step outside 0 ... 3, or a name that
    // is not one plain file name of that folder (empty, ".", "..", with
    // "/", "\\" or NUL, or an existing file whose real path leaves the
    // folder). Any thread.
    QString getPicDir(QString name, int detect, QString kind);
    // Every step's templates, template times and NG and OK alarm images
    // (newest first, at most gPicNumNG / gPicNumOK), one ";"-joined text per
    // step 0 ... gDNum - 1 (empty texts from step 4 on).
    QJsonObject getPicFileList();
    // One kind ("temp", "okresult", "ngresult") of one step as
    // {"file_name", "file_mtime"}; {} for another kind or step.
    QJsonObject getPicFileList(const QString& kind, int detect);

    // The same lists in two halves, so that the folders (thousands of files
    // when full) are read off the hub's thread: what the hub knows is taken
    // on its thread, the folders are listed on any thread.
    struct AlarmListing {
        QStringList ngFolders, okFolders;  // one per step of the list; "" past step 3
        int ngLimit = 0;
        int okLimit = 0;
        // Lists the folders into `lists` as getPicFileList() has them
        // ("okresimg_group", "ngresimg_group"). Any thread.
        void listInto(QJsonObject& lists) const;
    };
    // Hub's thread: {"tmpimg_group", "tmptime_group"} of getPicFileList(), and
    // what its other half lists.
    QJsonObject templateFileLists();
    AlarmListing alarmListing() const;
    // The folder and limit of an "okresult" or "ngresult" list of a step;
    // false for another kind or step. Any thread.
    bool alarmFolderOf(const QString& kind, int detect, QString* folder, int* limit) const;
    // One alarm folder as {"file_name", "file_mtime"}, newest first, at most
    // `limit`. Any thread.
    static QJsonObject alarmFolderList(const QString& folder, int limit);
    // NG image number % 3 of step index % gDNum held in memory; empty when
    // there is none. The pixels are never written again. Any thread.
    cv::Mat getNGPic(int index, int number);
    cv::Mat getOrigImage();
    // Changes whenever getOrigImage()'s pixels do (equal counts, equal pixels).
    quint64 origImageGeneration() const;
    cv::Mat getOrigMask();
    cv::Rect getOrigMaskScope();
    // Hands the alarm images of one event of a cycle (kind 2 OK, 3 NG held,
    // 4, 5, 7, 8 the ways an NG ends) to the alarm-image writer. Kinds 2
    // and 3 name the cycle of the step's last detection (businessId); kinds
    // 4 (no check) and 5 (template added) end the step's cycle on this
    // camera without a look, so the picture of its last detection is no
    // longer one addtemplate may take.
    void SaveImageFile(int detect, int kind, QString businessId);

    // ---- Run state (any thread; reads copies only) ----
    // The run-state report: IO levels, identity, warnings, state and its
    // text, current step, frame rate, duty cycle and counts.
    QJsonObject getRunState();
    // "status_code" and "status_describe" from the flow's run state.
    void getCameraState(QJsonObject& obj);
    // {"cur_detect": detect, "datatype": 0, "stop": the flow holds an NG stop}.
    QJsonObject detectInfo(int detect);

    // What a template store was, for the warning when one could not be stored.
    enum class TemplateStore { Sample, Added, FromNg };
    // The templates that could not be stored, one text each in the camera's
    // language ("detection 2, the sample: ./cammer12/template00.bmp
    // (Read-only file system)"), while the run state's warning tip 11 is in
    // force; empty otherwise. Any thread.
    QStringList templatesNotStored() const;
    // Warning tip 11's text followed by those, or empty. Any thread.
    QString templateNotStoredWarning() const;

    // While the capture has written no frame for kFreshFrameWaitMs (a frame
    // rate below 1 a second: a detection asked now finds no fresh frame),
    // the moment of its last one on the program's clock (of its start, when
    // it has written none); not valid while frames come, or without a
    // capture controller. Any thread.
    QDateTime noPictureSince() const;
    // Warning tip 12 with that moment, or empty. Any thread.
    QString noPictureWarning() const;
    // Warning tip 13: how many records wait for RECORD.db and what a kill or
    // a power cut loses of them; empty while none waits. Any thread.
    QString recordsWaitingWarning() const;
    // The records that wait for RECORD.db, oldest first. Any thread.
    QList<RecordBook::Waiting> waitingRecords() const;

    // Whether a template was added to the step since the start.
    bool templateAdded(int detect) const { return detect >= 0 && detect < 4 && m_templateAdded[detect]; }

    Camera* camera() const { return m_camera; }
    WizardPara* params() const { return m_params; }
    SaveFailImageThread* imageWriter() const { return m_writer; }
    // The step's alarm folder (detect 0..3).
    QDir alarmDirectory(int detect, bool ok) const { return m_alarmDirs[detect * 2 + (ok ? 1 : 0)]; }
    const QVector<QRgb>& greyColourTable() const { return m_greyTable; }
    // While set, alarm images carry the safety-door line.
    void setSafetyDoor(bool on);

    // What the capture step runs to create the capture controller and
    // publish it as gAiqControl. The program sets it before the hub is made;
    // tests leave it empty and run without the image pipeline.
    static void setCaptureStarter(std::function<void()> starter);

private:
    // The close-allow outputs of a stop of work, latched as its hold.
    void holdForStopOfWork(FrameIO* io);
    // Completes or rolls back what a kill left half done in the working
    // files (a project switch, its staging, temporary template files); the
    // project-file texts are returned for the record.
    static QStringList tidyInterruptedWrites();
    // Opens PARAM.db, waiting a bounded time for another writer; only a file
    // SQLite itself finds damaged is moved aside for the factory copy.
    void openParamDatabase();
    // Creates the capture controller and publishes it.
    void startCapture();
    int scanAlarmCounter() const;

    // Logs a detection that cannot run on a fresh frame and why, and records
    // the start of an outage once ("system").
    void noFreshFrame(const char* operation, int detect, const QString& why);

    // Judges a detection NG while the process parameters could not be read
    // from PARAM.db, and says it once an outage. True when it did.
    bool processParamsNotRead(int detect);
    // Reads the process parameters again while they could not be (hub thread).
    void retryProcessParams();
    // Says the steps whose templates are lost, when they are not the ones
    // said last: one level_1 line, one record and the run state's warning.
    void sayTemplateLosses();

    // A template store that failed: one level_1 line with why, one "system"
    // record that it was not stored, and the run state's warning tip 11
    // naming the step and the file (hub thread).
    void sayTemplateNotStored(int detect, TemplateStore kind, const QString& file, const QString& why);
    // A template of that kind was stored on the step: its warning ends, and
    // the tip with the last one (hub thread).
    void templateStored(int detect, TemplateStore kind);

    Camera* m_camera = nullptr;
    // The templates not stored since tip 11 was last raised.
    struct NotStored {
        int detect = 0;
        TemplateStore kind = TemplateStore::Sample;
        QString file;
        QString why;
    };
    mutable QMutex m_notStoredMutex;
    QList<NotStored> m_notStored;  // under m_notStoredMutex
    bool m_frameOutage = false;
    bool m_paramsOutageSaid = false;
    QTimer* m_paramsRetry = nullptr;
    // PARAM.db was held by another writer beyond the start's wait: once it
    // is free, its fault is cleared and the regions are read again.
    bool m_paramDbHeldAtStart = false;
    // Whether the process parameters in force are not PARAM.db's, for the
    // run state, which any thread may ask for.
    std::atomic<bool> m_processParamsNotRead{false};
    // Why PARAM.db's set, read again, was left out of force (its model
    // cannot hold the mould); under m_notStoredMutex.
    QString m_storedModelRefusal;
    // The count of frames written when an outage was found (main thread).
    quint64 m_outageFrameCount = 0;
    // When the capture started (capture clock), and the moment of the last
    // frame noPictureSince() gave for the frame count it saw, so that it
    // names the same moment while no frame comes.
    std::atomic<quint64> m_captureStartedUs{0};
    mutable QMutex m_noPictureMutex;
    mutable quint64 m_noPictureFrames = 0;  // under m_noPictureMutex
    mutable QDateTime m_noPictureSince;     // under m_noPictureMutex
    bool m_templateAdded[4] = {};
    QStringList m_saidTemplateLosses;  // the lost steps said last
    // The alarm-image events: the business id of the NG image waiting for
    // the operator's decision and each step's last saved kind.
    QString m_pendingBusinessId;
    int m_lastSavedKind[4] = {};
    // Each step's last detection on this camera, for the log line of a
    // template taken from its picture: the cycle it belongs to (its business
    // id, empty until the cycle names it) and its verdict; and whether a
    // spot or flaw region judged its picture (a picture that no region
    // judged is never taken as a template: no look made its verdict).
    QString m_lastDetectionCycle[4];
    bool m_lastDetectionOk[4] = {};
    std::atomic<bool> m_lastDetectionInspected[4] = {};
    // Guards the image store's NG lists between the hub's thread and
    // getNGPic.
    mutable QMutex m_ngMutex;  // no fresh frame since the last one recorded
    QDir m_alarmDirs[8];
    QVector<QRgb> m_greyTable;
    int m_safetyDoor = 0;
    std::unique_ptr<RecordBook> m_record;
    WizardPara* m_params = nullptr;
    SaveFailImageThread* m_writer = nullptr;
};
