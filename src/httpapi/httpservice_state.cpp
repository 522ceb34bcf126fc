// The state and image routes of the HTTP control API: liveness pings, the
// run state, the current step's result and mask, the NG images held in
// memory, the live snapshot and the template and alarm image files.
#include "httpapi/detectionimagereply.h"
#include "httpapi/httpservice_mg_business.h"

#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/divuvarude.h"
#include "hub/hubmanager.h"
#include "inspection/maskforapp.h"
#include "net/tm_zrp_publish.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtConcurrent>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <dirent.h>

namespace {

// Sent with code 1 by the live snapshot route and by the picture route. The bytes are UTF-8, so
// both turn them into text with QString::fromUtf8.
const char kMissingImage[] = "未查询到需要获取的图片文件";

// Whether the pictures of `folder` can be listed: a folder that is not there
// holds none (true); one that is there but is no folder, or cannot be
// opened, is a failed read (false, `why` set).
bool listableFolder(const QString& folder, QString* why)
{
    // exists() follows a link, so a link whose target is gone reads as not existing. The
    // isSymLink() test keeps such a link out of the "holds none" case, and it then fails isDir()
    // below and is reported.
    const QFileInfo info(folder);
    if (folder.isEmpty() || (!info.exists() && !info.isSymLink()))
        return true;
    if (!info.isDir()) {
        *why = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    // The folder is opened only as a probe. A Qt listing gives an empty list both for an empty
    // folder and for one it may not read, while opendir tells the two apart and leaves the reason
    // in errno.
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        *why = QStringLiteral("%1 cannot be listed: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::closedir(dir);
    return true;
}

// Answers `r` with code 1 naming why the alarm images could not be listed.
void refuseListing(CTask_FormData_Mongoose& r, const QString& why)
{
    // Drops what the reply already holds. On the getsyspic route that is the template lists, which
    // would otherwise go out beside code 1 and look like a complete answer.
    r.data.json = QJsonObject();
    r.data.code = 1;
    r.data.msg = QStringLiteral("the alarm images cannot be listed: %1").arg(why);
    qCWarning(level_1).noquote() << "[HTTP]" << r.data.url << "refused:" << r.data.msg;
}

// A body key that must be a whole number not below 0 when present (missing
// reads 0). False (and `why` set) otherwise.
bool readIndex(const QJsonObject& body, const char* key, int& out, QString& why)
{
    // Set before any check, so `out` reads 0 after a refusal as well as for a missing or null key.
    out = 0;
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    const double d = v.toDouble(-1);
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. 3 and 3.0 pass; 2.5, -1, 2147483648 and the string "3" are refused.
    if (!v.isDouble() || d < 0 || d != std::floor(d) || d > std::numeric_limits<int>::max()) {
        why = QStringLiteral("\"%1\" must be a whole number not below 0").arg(QLatin1String(key));
        return false;
    }
    out = static_cast<int>(d);
    return true;
}

}  // namespace

// The absolute unit index the flow currently shows, or -1 when there is no hub manager or no flow.
// Callers hand the value on unchecked, so -1 reaches detectInfo() and roisResult() as the step.
int HttpService_MG_Business::shownStep()
{
    HubManager* manager = HubManager::instance();
    HubFlow* flow = manager ? manager->flowManager() : nullptr;
    return flow ? flow->get_RunDescribe().fgs_zrp_show_unitindex_abs : -1;
}

// Sends the bare reply made from the request and touches no hub state, so it still answers when
// there is no hub.
void HttpService_MG_Business::DideContext__heartbeat(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__heartbeat", req, [&](const UrlGuard& guard) {
        answer(guard, callback_inherit(req));
    });
}

void HttpService_MG_Business::DideContext__setcamcntstatus(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__setcamcntstatus", req, [&](const UrlGuard& guard) {
        answer(guard, callback_inherit(req));
    });
}

void HttpService_MG_Business::DideContext__getcamerastatus(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__getcamerastatus", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        // Without a hub the reply goes out as callback_inherit() made it, with no error code set.
        if (gpWin)
            gpWin->getCameraState(reply.data.json);
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__get_stash_runstate_p2ahb(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__get_stash_runstate_p2ahb", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        // Stored text that does not parse, or is not a JSON object, gives an empty object here and
        // not an error.
        if (m_links.publisher)
            reply.data.json = QJsonDocument::fromJson(m_links.publisher->get_p2ahb_stash_runstate()).object();
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__getlastshowlive(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__getlastshowlive", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        QByteArray jpeg;
        // Both conditions leave `jpeg` empty when they fail, so a sub camera, a missing snapshot
        // source and a snapshot not yet taken all end in the one refusal below.
        if (ZRC_WorkInformation_Manager::getInstance()->IsMainCamera() && m_links.lastSnapshot)
            jpeg = m_links.lastSnapshot();
        if (jpeg.isEmpty()) {
            // A sub camera has no snapshot, nor has a main one before the first.
            reply.data.code = 1;
            reply.data.msg = QString::fromUtf8(kMissingImage);
        } else {
            // The picture travels as the raw response body with its own content type and not
            // inside the JSON.
            reply.data.content_type = QStringLiteral("image/jpeg");
            reply.data.body = jpeg;
        }
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__getrunresult_info(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideContext__getrunresult_info", req, [&](const UrlGuard& guard) {
        // Read once, so that detectinfo and rois below describe the same step.
        const int step = shownStep();
        CTask_FormData_Mongoose reply = callback_inherit(req);
        // The linked run state source comes first and the hub's own getRunState() is the fallback.
        // With neither, the key is still present and holds an empty object.
        reply.data.json.insert(QStringLiteral("runstateinfo"),
                               m_links.runStateJson ? m_links.runStateJson(true)
                                                    : (gpWin ? gpWin->getRunState() : QJsonObject()));
        if (gpWin) {
            reply.data.json.insert(QStringLiteral("detectinfo"), gpWin->detectInfo(step));
            reply.data.json.insert(QStringLiteral("rois"), gpWin->roisResult(step));
        }
        answer(guard, reply);
    });
}

// Shared by getcurnginfo and getrunresult_mask. Must be called on the main thread, as both routes
// do through runOnMain: it gathers everything from the hub there and leaves only work on its own
// copies to the pool. `withFrame` adds the frame, detectinfo and the run state to the mask, its
// scope and the rois.
void HttpService_MG_Business::answerDetectionImages(const CTask_FormData_Mongoose& req,
                                                    const UrlGuard& guard, bool withFrame)
{
    // On the main thread: copies only, since the next frame overwrites what
    // the hub hands out. Packing and assembly run on a pool thread.
    const int step = shownStep();
    DetectionImageReply images;
    images.withFrame = withFrame;
    if (gpWin) {
        images.rois = gpWin->roisResult(step);
        // Unlike the frame below, the mask is copied anew for each request, as no generation
        // number is compared for it.
        images.mask = m_imageCopies.copy(gpWin->getOrigMask());
        images.scope = gpWin->getOrigMaskScope();
        if (withFrame) {
            images.detectinfo = gpWin->detectInfo(step);
            // The copy is never written again while it is held, so a
            // request that comes before the next frame takes it as it is.
            const quint64 generation = gpWin->origImageGeneration();
            // The frame is copied once per generation. If two requests arrive while the generation
            // is 41, the first copies and stores 41, and the second finds 41 again and reuses that
            // copy; at 42 a fresh copy is made. The empty() test covers the time before the first
            // copy, when the stored number means nothing yet.
            if (m_frameCopy.empty() || generation != m_frameCopyGeneration) {
                m_frameCopy = m_imageCopies.copy(gpWin->getOrigImage());
                m_frameCopyGeneration = generation;
            }
            images.frame = m_frameCopy;
        }
    }
    if (withFrame)
        images.runstate = m_links.runStateJson ? m_links.runStateJson(true)
                                               : (gpWin ? gpWin->getRunState() : QJsonObject());
    images.appVersion = MaskForApp::takenAppVersion(ZRC_WorkInformation_Manager::getInstance()->get_working_info());
    // `images` is captured by value, so the pool job owns all it needs and does not go back to the
    // hub. Everything read from gpWin therefore has to be collected above this line.
    answerOnPool(req, callback_inherit(req), guard, [images](CTask_FormData_Mongoose& reply) { images.fill(reply); });
}

void HttpService_MG_Business::DideContext__getcurnginfo(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideContext__getcurnginfo", req, [&](const UrlGuard& guard) {
        answerDetectionImages(req, guard, true);
    });
}

void HttpService_MG_Business::DideContext__getrunresult_mask(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideContext__getrunresult_mask", req, [&](const UrlGuard& guard) {
        answerDetectionImages(req, guard, false);
    });
}

void HttpService_MG_Business::DideContext__get_shorttime_ng(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__get_shorttime_ng", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        // Both stay 0 when the body leaves the keys out, so a request without them asks for
        // picture 0 of detect 0.
        int detect = 0;
        int index = 0;
        QString why;
        // The first bad key ends the check, so `why` names "detect" when both are wrong. Only the
        // lower bound and the int range are tested; how far an index may go is left to getNGPic().
        if (!readIndex(req.data.json, "detect", detect, why) || !readIndex(req.data.json, "index", index, why)) {
            qCWarning(level_1).noquote() << "[HTTP] get_shorttime_ng refused:" << why;
            reply.data.code = 1;
            reply.data.msg = why;
            answer(guard, reply);
            return;
        }
        // "total" is the constant 3, not a count of the pictures held, and "index" echoes the
        // request. Without a hub the image part is an empty matrix.
        reply.data.multipart_fields.insert(QStringLiteral("info"),
                                           QJsonObject{{QStringLiteral("total"), 3}, {QStringLiteral("index"), index}});
        reply.data.multipart_images.insert(QStringLiteral("orgmat"), gpWin ? gpWin->getNGPic(detect, index) : cv::Mat());
        answer(guard, reply);
    });
}

// Finishes a request on the reply pool. `base` is the reply as prepared so far and `fill`
// completes it there. A caller must return without answering after this call, since the pool job
// sends the one answer. `fill` outlives the calling function, so it has to capture by value.
void HttpService_MG_Business::answerOnPool(const CTask_FormData_Mongoose& req, const CTask_FormData_Mongoose& base,
                                           const UrlGuard& guard, std::function<void(CTask_FormData_Mongoose&)> fill)
{
    // Taken as a shared pointer so that the job holds the reactor itself and does not reach it
    // through `this`.
    QSharedPointer<HttpReactor_MG> reactor = m_reactor;
    // The guard goes along: the route stays busy until the answer is out.
    QtConcurrent::run(&m_replyPool, [reactor, req, base, guard, fill] {
        HttpReactor_MG::lowerThisThreadsPriority();
        CTask_FormData_Mongoose reply = base;
        try {
            fill(reply);
        } catch (const std::exception& e) {
            qCWarning(level_1).noquote() << "Caught exception of type:" << base.data.url << e.what();
            // Starts over from `base`, so nothing a failed `fill` had already written is sent with
            // code -1.
            reply = base;
            reply.data.code = -1;
            reply.data.msg = QStringLiteral("internal error");
        }
        // Released before the answer is sent. In the other order, a client that asks again as soon
        // as it has its reply could find the URL still taken.
        guard->release();
        reactor->finishWorkAction(reply);
    });
}

void HttpService_MG_Business::DideContext__getsyspic(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideContext__getsyspic", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        if (!gpWin) {
            answer(guard, reply);
            return;
        }
        // The templates on the main thread; the alarm folders, which may
        // hold thousands of pictures each, are listed on a pool thread.
        const qint64 t0 = gettimeofday_ms();
        // Filled in before the hand-over, so the template lists are part of the base reply that
        // the pool job completes.
        reply.data.json = gpWin->templateFileLists();
        const DiVuVarude::AlarmListing listing = gpWin->alarmListing();
        answerOnPool(req, reply, guard, [listing, t0](CTask_FormData_Mongoose& r) {
            QString why;
            // Every folder is tested before the first one is listed. A single unreadable folder
            // refuses the whole answer, because a partly empty listing could not be told from one
            // without pictures.
            for (const QString& folder : listing.ngFolders + listing.okFolders) {
                if (!listableFolder(folder, &why)) {
                    refuseListing(r, why);
                    return;
                }
            }
            listing.listInto(r.data.json);
            // Counted from before the template lists were read, so the figure also includes the
            // time the job waited for a free pool thread.
            qCInfo(level_1) << "getsyspic use time(ms):" << gettimeofday_ms() - t0;
        });
    });
}

void HttpService_MG_Business::DideContext__getsyspic_item(const CTask_FormData_Mongoose& req)
{
    runOnMain("DideContext__getsyspic_item", req, [&](const UrlGuard& guard) {
        CTask_FormData_Mongoose reply = callback_inherit(req);
        const QJsonObject& body = req.data.json;
        // A body without both keys is answered with the unfilled reply and no error code. The same
        // holds for a detect value refused below.
        if (gpWin && body.contains(QStringLiteral("file_type")) && body.contains(QStringLiteral("detect"))) {
            const QJsonValue detect = body.value(QStringLiteral("detect"));
            const double d = detect.toDouble(-1);
            // Keeps the later casts to int in range: 0 to 1000 pass, while 2.5, 1001 and the
            // string "2" do not.
            if (detect.isDouble() && d >= 0 && d == std::floor(d) && d <= 1000) {
                const QString kind = body.value(QStringLiteral("file_type")).toString();
                QString folder;
                int limit = 0;
                // True means the kind lives in an alarm folder, which may be large and is
                // therefore listed on the pool. For other kinds getPicFileList() is called here on
                // the main thread.
                if (gpWin->alarmFolderOf(kind, static_cast<int>(d), &folder, &limit)) {
                    answerOnPool(req, reply, guard, [folder, limit](CTask_FormData_Mongoose& r) {
                        QString why;
                        if (!listableFolder(folder, &why)) {
                            refuseListing(r, why);
                            return;
                        }
                        r.data.json = DiVuVarude::alarmFolderList(folder, limit);
                    });
                    // The pool job now owns the answer; falling through to answer() would send a
                    // second one for the same request.
                    return;
                }
                reply.data.json = gpWin->getPicFileList(kind, static_cast<int>(d));
            }
        }
        answer(guard, reply);
    });
}

void HttpService_MG_Business::DideContext__getpicture(const CTask_FormData_Mongoose& req)
{
    runOnWorker("DideContext__getpicture", req, [&](const UrlGuard& guard) {
        const QJsonObject& body = req.data.json;
        const QJsonValue detectValue = body.value(QStringLiteral("pic_detect"));
        const double d = detectValue.toDouble(0);
        // A missing, non-numeric or fractional pic_detect becomes -1, and so does a value of a
        // million or more either way, which keeps the cast in range. A whole negative number such
        // as -3 passes unchanged.
        const int detect = detectValue.isDouble() && d == std::floor(d) && std::fabs(d) < 1e6 ? int(d) : -1;
        const QString path = gpWin ? gpWin->getPicDir(body.value(QStringLiteral("pic_name")).toString(), detect,
                                                      body.value(QStringLiteral("pic_type")).toString())
                                   : QString();
        CTask_FormData_Mongoose reply = callback_inherit(req);
        // isFile() also turns away a folder, which would exist but cannot be sent as a picture.
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            // Unknown kind, a name the hub refused, or no such file.
            reply.data.code = 1;
            reply.data.msg = QString::fromUtf8(kMissingImage);
            answer(guard, reply);
            return;
        }
        {
            // There but not readable: said as such, not as a missing picture.
            QFile file(path);
            // Opened only to learn whether it can be read and to get the reason if not. The block
            // closes the file again before the reply is handed on by path.
            if (!file.open(QIODevice::ReadOnly)) {
                reply.data.code = 1;
                reply.data.msg = QStringLiteral("the picture cannot be read: %1: %2")
                                     .arg(QFileInfo(path).fileName(), file.errorString());
                qCWarning(level_1).noquote() << "[HTTP]" << req.data.url << "refused:" << reply.data.msg;
                answer(guard, reply);
                return;
            }
        }
        // Compiled once and kept for later requests. A user agent such as "appid-12#x" matches and
        // gets the generic binary type; others keep the content type the reply already has.
        static const QRegularExpression appClient(QStringLiteral("^appid-.*#.*"));
        if (appClient.match(req.data.user_agent).hasMatch())
            reply.data.content_type = QStringLiteral("application/octet-stream");
        // Only the path goes into the reply; the picture's bytes are not loaded here.
        reply.data.file_path = path;
        answer(guard, reply);
    });
}
