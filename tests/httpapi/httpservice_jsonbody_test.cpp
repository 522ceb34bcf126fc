// The routes that read a JSON body, over real HTTP on the program's own
// objects: a body they were sent but could not read (another Content-Type,
// none, or text that is not a JSON object) is refused with code 1, logged,
// and changes nothing; no body at all is answered as an empty object, and a
// proper request as the route always answered it. Routes that read no JSON
// still ignore what they are sent.
#include "support/programfixture.h"
#include "support/flowjson.h"
#include "support/logcapture.h"
#include "support/recordedcommands.h"

#include "foundation/zrc_workinformation_manager.h"
#include "net/tm_zrp_publish.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using testsupport::HttpAnswer;
using testsupport::ProgramFixture;
using testsupport::ProgramOptions;
using testsupport::recordedCommandLines;
using testsupport::withoutUuids;

namespace {

// The code of an answer that is not an envelope (a file, a multipart body).
constexpr int kNotEnvelope = -100;

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject resultOf(ProgramFixture& f, const char* route) { return f.request(route).result; }

QString ownId() { return ZRC_WorkInformation_Manager::getInstance()->get_deviceid(); }

// The answer to one request. A route whose handler answers before it has
// finished keeps its URL meanwhile: the server says so, and it is asked again.
HttpAnswer ask(ProgramFixture& f, const QString& url, const QByteArray& body,
               const QByteArray& contentType = "application/json")
{
    HttpAnswer a = f.request(url, body, {}, contentType);
    for (int tries = 0; a.raw.statusLine.startsWith("HTTP/1.1 503") && tries < 300; ++tries) {
        EXPECT_TRUE(f.awaitHandlers()) << "the request before did not end";
        a = f.request(url, body, {}, contentType);
    }
    return a;
}

struct Route {
    const char* url;
    // A request the route acts on (built from the fixture where it needs
    // the current settings).
    std::function<QJsonObject(ProgramFixture&)> proper;
    int properCode;  // how the route answers it here
};

const QList<Route>& routes()
{
    static const QList<Route> all = {
        {"/dide/action/setstatus", [](ProgramFixture&) { return QJsonObject{{"status", "stop"}}; }, 0},
        // Nothing holds the machine here: an operator release is refused,
        // saying so.
        {"/dide/action/redetect", [](ProgramFixture&) { return QJsonObject{{"detect_index", 1}}; }, 1},
        {"/dide/action/noactionmold",
         [](ProgramFixture&) { return QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{ownId()}}}; }, 1},
        {"/dide/action/addtemplate",
         [](ProgramFixture&) { return QJsonObject{{"detect_index", 1}, {"uuids", QJsonArray{ownId()}}}; }, 1},
        {"/dide/action/resample",
         [](ProgramFixture&) { return QJsonObject{{"remove_template", true}, {"uuids", QJsonArray{ownId()}}}; }, 0},
        {"/dide/action/manual_catch", [](ProgramFixture&) { return QJsonObject{{"detect_index", 1}}; }, 0},
        {"/dide/action/removeobject",
         [](ProgramFixture&) {
             return QJsonObject{{"infos", QJsonArray{QJsonObject{
                                              {"type", "template"}, {"detect_index", 1}, {"obj_name", "template00.bmp"}}}}};
         },
         0},
        // No NG picture is held here: the route's own refusal.
        {"/dide/action/settemp_fromng", [](ProgramFixture&) { return QJsonObject{{"detect", 1}, {"index", 0}}; }, 1},
        {"/dide/system/setparams", [](ProgramFixture& f) { return resultOf(f, "/dide/system/getparams"); }, 0},
        {"/dide/system/get_userflow", [](ProgramFixture&) { return QJsonObject{{"mode_type", -1}}; }, 0},
        {"/dide/system/set_userflow",
         [](ProgramFixture& f) {
             return QJsonObject{{"userflow", f.request("/dide/system/get_userflow", QJsonObject{{"mode_type", -1}})
                                                 .result}};
         },
         0},
        {"/dide/system/chgproj_operate",
         [](ProgramFixture&) { return QJsonObject{{"dotype", "backup"}, {"operate_name", "mouldC"}}; }, 0},
        {"/dide/roi/setallparams", [](ProgramFixture& f) { return resultOf(f, "/dide/roi/getallparams"); }, 0},
        {"/dide/roi/modifyroi",
         [](ProgramFixture& f) {
             return resultOf(f, "/dide/roi/getallparams").value("rois").toArray().at(0).toObject();
         },
         kNotEnvelope},
        {"/dide/camera/setparams", [](ProgramFixture& f) { return resultOf(f, "/dide/camera/getparams"); }, 0},
        {"/dide/context/get_shorttime_ng", [](ProgramFixture&) { return QJsonObject{{"detect", 1}, {"index", 0}}; },
         kNotEnvelope},
        {"/dide/context/getsyspic_item",
         [](ProgramFixture&) { return QJsonObject{{"file_type", "temp"}, {"detect", 1}}; }, 0},
        {"/dide/context/getpicture",
         [](ProgramFixture&) {
             return QJsonObject{{"pic_type", "template"}, {"pic_detect", 1}, {"pic_name", "template00.bmp"}};
         },
         kNotEnvelope},
        {"/dide/context/record",
         [](ProgramFixture&) {
             return QJsonObject{{"date", QDate::currentDate().toString("yyyy-MM-dd")}, {"start", 0}, {"finish", 5}};
         },
         0},
        {"/dide/context/lan_all_devices", [](ProgramFixture&) { return QJsonObject{{"app_version", "V9"}}; }, 0},
        {"/dide/context/getproject_storage",
         [](ProgramFixture&) { return QJsonObject{{"storage_type", QJsonArray{"project"}}}; }, 0},
        {"/dide/httpapi/subscriber",
         [](ProgramFixture&) {
             return QJsonObject{{"subscriber", QJsonArray{QJsonObject{{"subscriber_ip", "127.0.0.1"},
                                                                      {"subscriber_port", 9001},
                                                                      {"type", QJsonArray{"result_ng_picture"}}}}}};
         },
         0},
    };
    return all;
}

// Whatever a request could have done here.
struct Effects {
    QByteArray files;
    QStringList commands;
    int passports = 0;
    QStringList records;
    QStringList startStops;
    QStringList subscribers;
    QStringList apps;
    QStringList frames;
    bool operator==(const Effects& o) const
    {
        return files == o.files && commands == o.commands && passports == o.passports && records == o.records
               && startStops == o.startStops && subscribers == o.subscribers && apps == o.apps && frames == o.frames;
    }
};

Effects effects(ProgramFixture& f)
{
    Effects e;
    e.files = f.filesDigest();
    e.commands = recordedCommandLines();
    e.passports = f.passports().size();
    e.records = f.records();
    e.startStops = f.flowStartStops;
    e.subscribers = f.publisher->get_subscriber_topics().keys();
    for (const auto& app : ZRC_WorkInformation_Manager::getInstance()->get_working_info().registered_apps)
        e.apps << QString::fromStdString(app.first);
    e.frames = f.link.sentFrames();
    return e;
}

const QString kNoType = QStringLiteral("the body was not read: the request has no \"Content-Type: application/json\"");
const QString kTextType =
    QStringLiteral("the body was not read: its Content-Type is \"text/plain\", not application/json");
const QString kNotObject = QStringLiteral("the body does not parse as a JSON object");

class JsonBodyRoutesTest : public ::testing::TestWithParam<int> {};

}  // namespace

TEST(JsonBodyRoutes, TheTableHereIsEveryJsonRouteOfTheService)
{
    ProgramFixture f;
    QStringList here;
    for (const Route& r : routes())
        here << QString::fromLatin1(r.url);
    QStringList declared = HttpService_MG_Business::jsonRoutePaths();
    const QStringList registered = f.service->routePaths();
    for (const QString& path : declared)
        EXPECT_TRUE(registered.contains(path)) << path.toStdString();
    here.sort();
    declared.sort();
    EXPECT_EQ(here, declared);
}

TEST_P(JsonBodyRoutesTest, AnUnreadBodyIsRefusedAndChangesNothing)
{
    const Route& r = routes().at(GetParam());
    const QString url = QString::fromLatin1(r.url);
    ProgramOptions options;
    options.withPublisher = true;
    ProgramFixture f(options);
    // The device search broadcasts on the network card in use: here none.
    ZRC_WorkInformation_Manager* work = ZRC_WorkInformation_Manager::getInstance();
    work->setNetCardProbe([](DeviceNetInfo_Detail&) { return false; });
    work->recheckDeviceInfo();
    f.service->setExportPushPort(1);  // nothing listens: an export goes nowhere
    const QByteArray proper = compact(r.proper(f));
    ASSERT_FALSE(proper.isEmpty());
    f.settle(300);

    struct Unread {
        const char* name;
        QByteArray contentType;
        QByteArray body;
        QString why;
    };
    const QList<Unread> unread = {
        {"another Content-Type", "text/plain", proper, kTextType},
        {"no Content-Type", "", proper, kNoType},
        {"cut short", "application/json", proper.chopped(1), kNotObject},
        {"not JSON", "application/json", "status=stop", kNotObject},
        {"an array", "application/json", "[" + proper + "]", kNotObject},
    };
    testsupport::LogCapture log;
    const Effects before = effects(f);
    for (const Unread& u : unread) {
        SCOPED_TRACE(u.name);
        const HttpAnswer a = ask(f, url, u.body, u.contentType);
        EXPECT_EQ(a.raw.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(a.code, 1);
        EXPECT_EQ(a.msg, u.why);
        EXPECT_TRUE(a.result.isEmpty());
        EXPECT_TRUE(log.reachesLogFiles(url + " refused: " + u.why));
        ASSERT_TRUE(f.awaitHandlers());
        EXPECT_TRUE(effects(f) == before) << "a refused request changed something";
    }

    // No body: answered as an empty object is.
    const HttpAnswer empty = ask(f, url, "{}");
    EXPECT_NE(empty.msg, kNotObject);
    for (const QByteArray& type : {QByteArray(""), QByteArray("application/json")}) {
        SCOPED_TRACE("no body, Content-Type \"" + type.toStdString() + "\"");
        const HttpAnswer a = ask(f, url, QByteArray(), type);
        EXPECT_EQ(a.raw.statusLine, empty.raw.statusLine);
        if (empty.isJson) {
            EXPECT_EQ(a.code, empty.code);
            EXPECT_EQ(a.msg, empty.msg);
            EXPECT_TRUE(withoutUuids(a.result) == withoutUuids(empty.result)) << a.raw.body.left(300).constData();
        } else {
            EXPECT_EQ(a.raw.body, empty.raw.body);
        }
    }

    // The proper request is answered by the route itself.
    const int passports = f.passports().size();
    const HttpAnswer a = ask(f, url, proper);
    EXPECT_EQ(a.code, r.properCode) << a.msg.toStdString();
    EXPECT_NE(a.msg, kNotObject);
    if (url == "/dide/action/resample") {
        // Sampling armed, the old templates to go (no body asked to keep them).
        EXPECT_TRUE(hubtest::waitFor([&] {
            f.settle(10);
            const QList<FlowUnit_Passport> all = f.passports();
            for (int i = passports; i < all.size(); ++i) {
                if (all[i].condition.cond_resample_rm_oldtemp)
                    return true;
            }
            return false;
        }));
    } else if (url == "/dide/httpapi/subscriber") {
        EXPECT_EQ(f.publisher->get_subscriber_topics().keys(), QStringList{"127.0.0.1/9001"});
    } else if (url == "/dide/context/getproject_storage") {
        EXPECT_EQ(a.result, (QJsonObject{{"iswork", true}}));
        // The export packs (its push finds nobody) before the program goes.
        EXPECT_TRUE(hubtest::waitFor([&] {
            f.settle(20);
            return log.count("ERROR NO CONNECTED (/dide/context/getproject_storage)") > 0;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryJsonRoute, JsonBodyRoutesTest, ::testing::Range(0, int(routes().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             QString name = QString::fromLatin1(routes().at(info.param).url).mid(6);
                             name.replace('/', '_');
                             return name.toStdString();
                         });

TEST(JsonBodyRoutes, RoutesWithoutJsonIgnoreWhatTheyAreSent)
{
    ProgramFixture f;
    for (const char* route : {"/dide/context/heartbeat", "/dide/system/getparams", "/dide/context/record_list",
                              "/dide/context/getcamera_status", "/dide/roi/getallparams"}) {
        SCOPED_TRACE(route);
        const HttpAnswer plain = f.request(route, QByteArray());
        const HttpAnswer sent = f.request(route, "not json at all", {}, "text/plain");
        EXPECT_EQ(sent.code, 0);
        EXPECT_EQ(sent.raw.body, plain.raw.body);
        EXPECT_EQ(f.request(route, "{oops").code, 0);
    }
}
