// The parameter, region and flow routes over real HTTP on the program's own
// objects: what they store (read back with the sqlite3 tool and from the
// files), what they answer, and the refusals that keep everything as it was.
#include "support/programfixture.h"
#include "support/apireference.h"
#include "support/detectorfakes.h"
#include "support/logcapture.h"
#include "support/recordedcommands.h"
#include "support/sqlite3tool.h"

#include "flow/userflowfile.h"
#include "foundation/foundationglobals.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/wizardpara.h"
#include "io/frameio.h"
#include "inspection/maskpacking.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <utility>

using testsupport::HttpAnswer;
using testsupport::ProgramFixture;
using testsupport::recordedCommandLines;
using testsupport::sqlite3;

namespace {

// The condition is tested after a settle of 10 each time round, so work that a route leaves for
// after its answer gets a chance to run before the test looks. Use it for a change that should
// come; a change that should not come needs a fixed settle instead, because there is nothing to
// poll for.
bool eventually(ProgramFixture& f, const std::function<bool()>& cond)
{
    return hubtest::waitFor([&] {
        f.settle(10);
        return cond();
    });
}

// Reads the row itself with the sqlite3 tool, so it shows what was stored and not what the program
// holds in memory. When the row is missing or holds no JSON object the result is an empty object,
// and a toInt() on it then gives 0. A check against 0 would therefore not tell a stored zero from
// a missing row.
QJsonObject storedParams(ProgramFixture& f)
{
    return QJsonDocument::fromJson(sqlite3(f.wd.file("PARAM.db"), "select value from sysparam where name='paramsjson';")
                                       .trimmed()
                                       .toUtf8())
        .object();
}

// The counterpart of storedParams: the values the running program answers with. The code is
// checked with EXPECT because a fatal gtest assertion cannot stand in a function that returns a
// value, so callers go on with whatever result came.
QJsonObject currentParams(ProgramFixture& f)
{
    const HttpAnswer a = f.request("/dide/system/getparams");
    EXPECT_EQ(a.code, 0);
    return a.result;
}

// The parts of a multipart reply by name, in order: name -> content.
QList<QPair<QByteArray, QByteArray>> multipartParts(const QByteArray& body)
{
    // The boundary must match the one the service writes. With any other text indexOf finds
    // nothing and the list of parts comes back empty.
    const QByteArray boundary = "------------------------tcpservreactor";
    QList<QPair<QByteArray, QByteArray>> parts;
    int at = body.indexOf(boundary);
    // Each part lies between two boundaries, so the closing one ends the walk: no further boundary
    // follows it. Bytes before the first boundary are skipped.
    while (at >= 0) {
        const int next = body.indexOf(boundary, at + boundary.size());
        if (next < 0)
            break;
        // Two bytes after this boundary and two before the next are line ends and are left out.
        // With a boundary of b bytes at 0 and the next at b + 54, the block starts at b + 2 and
        // has 50 bytes. This must be exact, because callers compare content sizes to the byte.
        const QByteArray block = body.mid(at + boundary.size() + 2, next - at - boundary.size() - 4);
        const int headEnd = block.indexOf("\r\n\r\n");
        const QByteArray head = block.left(headEnd);
        // The 6 is the length of the searched text, so n is the first character of the name. The
        // first match counts, which keeps a later filename attribute from being taken. A head
        // without a name is not provided for.
        const int n = head.indexOf("name=\"") + 6;
        // The content starts 4 bytes after headEnd, past the blank line that closes the head. It
        // is kept as raw bytes, since a mask may hold line ends or zeros.
        parts.append({head.mid(n, head.indexOf('"', n) - n), block.mid(headEnd + 4)});
        at = next;
    }
    return parts;
}

// Puts the shared work information in one of three states: "none" leaves no application holding
// the camera, an empty version leaves an address with no registered application, and any other
// text registers that version under the address. Both fields are cleared first, so nothing of an
// earlier case remains.
void takeCamera(const QString& version)
{
    ZRC_WorkInformation_Manager::getInstance()->update_working_info([&](ZRC_WorkInfos& w) {
        w.registered_apps.clear();
        w.taken_app_ip.clear();
        if (version == "none")
            return;
        w.taken_app_ip = "127.0.0.9";
        if (!version.isEmpty())
            w.registered_apps["127.0.0.9"].version = version;
    });
}

}  // namespace

TEST(HttpParamRoutesTest, SetParamsAppliesStoresAndKeepsTheRangeTable)
{
    // The set starts from what getparams answers, because setparams wants the whole parameter
    // object and not just the changed keys.
    ProgramFixture f;
    QJsonObject params = currentParams(f);
    ASSERT_TRUE(params.contains("h_minspot"));

    // Only "h_minspot" changed: the sequencers start again.
    {
        // Each step has its own log capture in its own scope, so the counts below cover that one
        // request.
        testsupport::LogCapture log;
        params.insert("h_minspot", params.value("h_minspot").toInt() + 1);
        // The fractional delay goes along to show that a non-integer value comes through storing
        // unrounded, while the log line is expected for h_minspot alone.
        params.insert("s_moulding_delaytime", 1.5);
        const HttpAnswer a = f.request("/dide/system/setparams", params, {{"User-ID", "op4"}});
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(log.count("h_minspot changed"), 1);
        EXPECT_EQ(storedParams(f).value("h_minspot").toInt(), params.value("h_minspot").toInt());
        EXPECT_DOUBLE_EQ(storedParams(f).value("s_moulding_delaytime").toDouble(), 1.5);
    }
    // The same values again: no re-initialisation.
    {
        // The same object is sent a second time, so no value differs from those in force. The
        // count is of the text common to such log lines, whichever key they name.
        testsupport::LogCapture log;
        EXPECT_EQ(f.request("/dide/system/setparams", params).code, 0);
        EXPECT_EQ(log.count("changed: the detection sequencers"), 0);
    }
    // Out of the range table: the table's value, with a log line.
    {
        testsupport::LogCapture log;
        // Out-of-range numbers are treated differently from mistyped ones: the set is still
        // answered with code 0, and the value is replaced. Here 0 and 5000 both end as 3 in
        // PARAM.db. The local params object keeps the 0 and the 5000, so the last request of this
        // test sends them again.
        params.insert("h_minspot", 0);
        params.insert("s_filtersize", 5000);
        EXPECT_EQ(f.request("/dide/system/setparams", params).code, 0);
        EXPECT_EQ(storedParams(f).value("h_minspot").toInt(), 3);
        EXPECT_EQ(storedParams(f).value("s_filtersize").toInt(), 3);
        EXPECT_TRUE(log.reachesLogFiles("h_minspot = 0 is outside its range"));
        EXPECT_TRUE(log.reachesLogFiles("s_filtersize = 5000 is outside its range"));
        // The operator record says which values were replaced, and by what.
        ASSERT_TRUE(f.awaitHandlers());
        // The records are first narrowed to those with the replacement text, and then searched for
        // the name with the value sent and the value stored. A mention of h_minspot in some other
        // record cannot satisfy the check.
        EXPECT_TRUE(f.records().filter(QString::fromUtf8("超出范围的参数已替换")).join('\n').contains(
            "h_minspot 0 -> 3"))
            << f.records().join('\n').toStdString();
        EXPECT_TRUE(f.records().filter(QString::fromUtf8("超出范围的参数已替换")).join('\n').contains(
            "s_filtersize 5000 -> 3"))
            << f.records().join('\n').toStdString();
    }
    // Every detector off is the operator's right.
    for (const char* k : {"c_start_flawdetect", "c_start_spotdetect", "c_blackspotarea", "c_whitespotarea",
                          "c_similarity", "c_whitespotnum"})
        params.insert(k, false);
    // This checks that switching off detection is accepted as sent, in contrast to the flow and
    // region routes, which refuse what inspects nothing.
    EXPECT_EQ(f.request("/dide/system/setparams", params).code, 0);
    EXPECT_FALSE(storedParams(f).value("c_start_flawdetect").toBool());
}

TEST(HttpParamRoutesTest, SetParamsRefusesWhatWouldZeroParameters)
{
    ProgramFixture f;
    const QJsonObject params = currentParams(f);
    // Lets writes left over from the start finish before the baseline is taken. A late one would
    // change the digest and look like the work of a refused request.
    f.settle(300);
    const QByteArray files = f.filesDigest();
    const QStringList records = f.records();
    struct Case {
        QByteArray body;
        // Text that the refusal's message must contain. For a body that is no parameter object at
        // all it is part of the reason, otherwise the name of the offending key.
        QString key;
    };
    // Each object below is a copy of the valid set with one thing wrong, so a refusal can be put
    // down to that one key. QJsonValue::toInt() gives 0 for a missing key, for 2.5, for text and
    // for a boolean, and toBool() gives false for "yes" and for 1. Read without a check, each
    // would quietly change a parameter.
    QJsonObject lacking = params;
    lacking.remove("s_alarmareas");
    QJsonObject fraction = params;
    fraction.insert("h_minspot", 2.5);
    QJsonObject text = params;
    text.insert("h_mostskewing", "8000");
    QJsonObject huge = params;
    huge.insert("i_precut", 1e300);
    QJsonObject optional = params;
    optional.insert("i_closeNGBuzzer_Muti", true);
    QJsonObject yes = params;
    yes.insert("c_start_spotdetect", "yes");
    QJsonObject one = params;
    one.insert("s_semi_automatic", 1);
    const QList<Case> cases = {
        {"{}", "parameter object"},
        {"[1,2]", "JSON object"},
        {"not json", "JSON object"},
        {QJsonDocument(lacking).toJson(), "s_alarmareas"},
        {QJsonDocument(fraction).toJson(), "h_minspot"},
        {QJsonDocument(text).toJson(), "h_mostskewing"},
        {QJsonDocument(huge).toJson(), "i_precut"},
        {QJsonDocument(optional).toJson(), "i_closeNGBuzzer_Muti"},
        {QJsonDocument(yes).toJson(), "\"c_start_spotdetect\" must be true or false"},
        {QJsonDocument(one).toJson(), "\"s_semi_automatic\" must be true or false"},
    };
    // All bodies go to the same program one after another. No baseline is taken between them, so a
    // change made by one case shows in the comparisons after the loop.
    for (const Case& c : cases) {
        const HttpAnswer a = f.request("/dide/system/setparams", c.body);
        EXPECT_EQ(a.code, 1) << c.key.toStdString();
        EXPECT_TRUE(a.msg.contains(c.key)) << a.msg.toStdString();
        EXPECT_TRUE(a.result.isEmpty());
    }
    // The handlers must be done before the comparison, otherwise a store still under way would be
    // missed and the check would pass too early.
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(f.filesDigest(), files);
    EXPECT_EQ(f.records(), records);
    // The files alone would not show a value that was taken into memory without being stored, so
    // the parameters in force are compared as well.
    EXPECT_EQ(currentParams(f), params);
}

TEST(HttpParamRoutesTest, ProjectGroupOperations)
{
    struct Case {
        QString dotype;
        QString name;
        bool result;
        // True where the operation must end in the recorded commands sync and reboot. In the table
        // that is the successful change of group alone; a backup or a delete that succeeds runs no
        // command.
        bool reboots;
    };
    // The empty name, the name that climbs out of the folder, the protected and the current group
    // and an unknown operation are all expected to fail by operate_result, not by the answer's
    // code.
    const QList<Case> cases = {
        {"backup", "", false, false},       {"backup", "a", true, false},
        {"backup", "../x", false, false},   {"delete", "", false, false},
        {"delete", "mouldB", true, false},  {"delete", "default", false, false},
        {"delete", "mouldA", false, false},  // the current group
        {"change", "", false, false},       {"change", "nosuch", false, false},
        {"change", "../x", false, false},   {"change", "mouldB", true, true},
        {"rename", "mouldB", false, false},
    };
    // Each case gets a fixture of its own, since a successful backup, delete or change alters the
    // groups the next case would start from.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.dotype + " " + c.name).toStdString());
        ProgramFixture f;
        const HttpAnswer a = f.request("/dide/system/chgproj_operate",
                                       QJsonObject{{"dotype", c.dotype}, {"operate_name", c.name}});
        // The code says that the request was understood, and operate_result whether the operation
        // was done. Deleting "default" therefore answers code 0 with a false result.
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.result.value("operate_result").toBool(), c.result);
        const QJsonArray list = a.result.value("project_list").toArray();
        ASSERT_FALSE(list.isEmpty());
        EXPECT_FALSE(list.contains("default"));
        // mouldB may be gone only where it was deleted. For "delete mouldB" the expression gives
        // false; for "delete mouldA" the result is false, so mouldB must still be listed.
        EXPECT_EQ(list.contains("mouldB"), !(c.dotype == "delete" && c.result));
        EXPECT_FALSE(QFile::exists(f.wd.file("x"))) << "no group outside ./paraGroup";
        // Two commands that should come can be polled for. That none comes can only be seen by
        // giving the program time, hence the fixed settle in the other branch.
        if (c.reboots)
            EXPECT_TRUE(eventually(f, [] { return recordedCommandLines().size() == 2; }));
        else
            f.settle(1500);
        // The order is part of the check: sync has to come before reboot, so that written data
        // reaches the disk before the machine goes down.
        const QStringList expected = c.reboots ? QStringList{"sync", "reboot"} : QStringList{};
        EXPECT_EQ(recordedCommandLines(), expected);
    }
}

TEST(HttpParamRoutesTest, UserFlowReadAndWrite)
{
    // A mode_type of -2 asks for the stored file and -1 for the layout in use. A fresh fixture has
    // no such file, which gives the first answer its text form instead of JSON.
    ProgramFixture f;
    // Missing file: the text answer, with the access-control headers.
    HttpAnswer a = f.request("/dide/system/get_userflow", QJsonObject{{"mode_type", -2}});
    EXPECT_FALSE(a.isJson);
    EXPECT_EQ(a.raw.body, "Obtaining userflow is abnormal.");
    EXPECT_EQ(a.raw.header("Content-Type"), "text/html");
    EXPECT_EQ(a.raw.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.raw.header("Access-Control-Allow-Methods"), "*");

    // Written, then read back unchanged without "io".
    const QJsonObject flow{{"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"}, {"index", 0}}}}};
    a = f.request("/dide/system/set_userflow", QJsonObject{{"userflow", flow}, {"init_defalut", true}});
    EXPECT_EQ(a.code, 0);
    // The answer to set_userflow is not taken as proof that the file is there, so the read is
    // repeated until it matches. It has to match before the next request reads the file through
    // the route.
    ASSERT_TRUE(eventually(f, [&] { return UserFlowFile::read() == flow; }));
    a = f.request("/dide/system/get_userflow", QJsonObject{{"mode_type", -2}});
    EXPECT_EQ(a.result, flow);
    EXPECT_EQ(a.raw.header("Access-Control-Allow-Origin"), "*");

    // The live layout with the IO description.
    f.io.setIO_NoInputTip_LimitTime(60.5);
    // The first three entries differ from each other, so an answer that reorders the array or
    // fills it with one value fails the comparison.
    const int trig[8] = {3, 1, 2, 0, 0, 0, 0, 0};
    f.io.setIO_TrigIn(trig);
    a = f.request("/dide/system/get_userflow", QJsonObject{{"mode_type", -1}});
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(a.result.contains("units"));
    const QJsonObject io = a.result.value("io").toObject();
    EXPECT_EQ(io.value("trig_method").toArray(), (QJsonArray{3, 1, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(io.value("output_default").toArray().size(), 8);
    // Looks at the raw text, because a parsed number would be equal however it was written out.
    // The reply must carry 60.5 in just this form.
    EXPECT_TRUE(a.raw.body.contains("\"no_input_tip\":60.5"));

    // Missing or mistyped "userflow", or no JSON object: refused, the file kept.
    const std::pair<QByteArray, QString> refused[] = {
        {"{}", "userflow"}, {R"({"userflow":[]})", "userflow"}, {"[]", "JSON object"}};
    // An empty object lacks the key, an array in its place has the wrong type, and a bare array is
    // no object. The first two must be told by key and the last by what the body should have been.
    for (const auto& [body, why] : refused) {
        a = f.request("/dide/system/set_userflow", body);
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(a.msg.contains(why)) << a.msg.toStdString();
    }
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(UserFlowFile::read(), flow);
}

// The user-flow model (-1) is put in force only when its file builds a
// detect unit that an input trigger starts: otherwise setparams is refused
// with code 1 naming the key and the reason, and PARAM.db, the parameters
// and the flow in force stay as they were. The file stored first, then the
// model: taken.
TEST(HttpParamRoutesTest, SetParamsRefusesAUserFlowThatInspectsNothing)
{
    ProgramFixture f;
    QJsonObject params = currentParams(f);
    params.insert("i_program_logic", -1);
    params.insert("i_program_logic_custom", 0);
    // Both views are kept, the row in PARAM.db and the parameters in force, along with the flow
    // itself. A refusal that rolled back just one of them would show up as a difference in
    // another.
    const QJsonObject stored = storedParams(f);
    const QJsonObject inForce = currentParams(f);
    const QJsonObject flow = f.flow->get_Frameworks();
    // An empty flow here would make the later "unchanged" comparisons say nothing, so the test
    // stops if there are no units to lose.
    ASSERT_FALSE(flow.value("units").toArray().isEmpty());

    const QJsonObject detect{{"type", "FlowPart_Detect"}, {"name", "detect"}};
    // The mould trigger holds output 1 until the verdict.
    const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 1}};
    const QJsonObject trigger{{"type", "FlowPart_Cond_IO"}, {"name", "mould"}, {"input", QJsonArray{QJsonArray{0, 1}}},
                              {"output", QJsonArray{hold}}};
    // This condition also reacts to an input, but it asks for a re-detection and does not start an
    // inspection. A unit with this condition alone must therefore be refused just like one with no
    // condition.
    const QJsonObject door{{"type", "FlowPart_Cond_IO_ChgOper"}, {"name", "door"}, {"input", QJsonArray{QJsonArray{1, 1}}},
                           {"act_cond_type", "FU_ReDetect"}};
    // Builds a unit that is complete except for the conditions passed in, so the cases differ in
    // what starts the unit and in nothing else.
    const auto unit = [&](const QJsonArray& conditions) {
        return QJsonObject{{"type", "FlowUnit_Standard_Detect"}, {"name", "A"},       {"index", 0},
                           {"part_cond", conditions},            {"part_detect", detect}};
    };
    const auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(); };
    struct Case {
        const char* name;
        std::function<void()> file;  // lays the file out
        const char* why;
    };
    const QString path = UserFlowFile::path();
    // Creates the folder if needed and replaces the file's whole content. A failed ASSERT in a
    // lambda leaves the lambda only and not the test, but the case is still marked as failed.
    const auto write = [&](const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    };
    // The order matters: the second case leaves a folder at the file's path, and the third removes
    // it before it writes. Each layout must also work twice in a row, since every case is laid out
    // once for each value of i_program_logic_custom.
    const Case cases[] = {
        {"missing", [&] { QFile::remove(path); }, "is missing"},
        {"a folder in its place", [&] { QFile::remove(path); QDir().mkpath(path); }, "cannot be read"},
        {"not JSON", [&] { QDir(path).removeRecursively(); write("{\"units\": ["); }, "is not JSON"},
        {"an array", [&] { write("[1, 2]"); }, "holds no JSON object"},
        {"no units", [&] { write(json(QJsonObject{{"units", QJsonArray{}}})); }, "no unit built"},
        {"a unit on no trigger", [&] { write(json(QJsonObject{{"units", QJsonArray{unit({})}}})); },
         "builds no detect unit that an input trigger starts"},
        {"a unit on the door alone", [&] { write(json(QJsonObject{{"units", QJsonArray{unit({door})}}})); },
         "builds no detect unit that an input trigger starts"},
        {"a unit of the wrong type",
         [&] {
             // The unit keeps its valid trigger, so the lower-case type is the one thing wrong.
             // The type is matched with its case, and the reason has to name the unit, its
             // position and the text found.
             QJsonObject u = unit({trigger});
             u.insert("type", "flowunit_standard_detect");
             write(json(QJsonObject{{"units", QJsonArray{u}}}));
         },
         "the unit \"A\" at position 0 is not built: its \"type\" \"flowunit_standard_detect\""},
    };
    for (const Case& c : cases) {
        // Whether the set rebuilds the flow or keeps the one built.
        for (const int custom : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (custom ? ", custom 1" : ", custom 0"));
            c.file();
            params.insert("i_program_logic_custom", custom);
            testsupport::LogCapture log;
            const HttpAnswer a = f.request("/dide/system/setparams", params);
            EXPECT_EQ(a.code, 1);
            EXPECT_TRUE(a.msg.contains("\"i_program_logic\" -1")) << a.msg.toStdString();
            EXPECT_TRUE(a.msg.contains(c.why)) << a.msg.toStdString();
            // The reason has to reach the log files as well as the caller, so that it can still be
            // found when the client does not show the message.
            EXPECT_TRUE(log.reachesLogFiles(c.why));
            EXPECT_EQ(storedParams(f), stored);
            EXPECT_EQ(currentParams(f), inForce);
            EXPECT_EQ(f.flow->get_Frameworks(), flow);
        }
    }
    // The loop leaves the custom value at 1. It is put back to 0 for the set that is expected to
    // succeed and to bring the stored flow into use.
    params.insert("i_program_logic_custom", 0);

    // The file first, then the model, as soon as the file's route answered.
    const QJsonObject userFlow{{"units", QJsonArray{unit({trigger})}}};
    ASSERT_EQ(f.request("/dide/system/set_userflow", QJsonObject{{"userflow", userFlow}}).code, 0);
    const HttpAnswer a = f.request("/dide/system/setparams", params);
    EXPECT_EQ(a.code, 0) << a.msg.toStdString();
    EXPECT_EQ(storedParams(f).value("i_program_logic").toInt(), -1);
    const QJsonArray units = f.flow->get_Frameworks().value("units").toArray();
    // Fatal, because the next line reads the first unit. The name "A" then shows that the flow in
    // use came from the file and is not the one from the start.
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units.at(0).toObject().value("name").toString(), "A");
}

// The user flow's file keeps absolute levels: while it is the model in use,
// a new rest level of output 1 or 2 that would read its hold as a rest is
// refused with code 1 naming the key and why, whether the set rebuilds the
// flow or keeps it, and nothing changes; a rest level that leaves its hold
// a hold is taken.
TEST(HttpParamRoutesTest, SetParamsRefusesARestLevelThatTurnsTheUserFlowsHoldIntoARest)
{
    ProgramFixture f;
    const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 1}};
    const QJsonObject trigger{{"type", "FlowPart_Cond_IO"}, {"name", "mould"}, {"input", QJsonArray{QJsonArray{0, 1}}},
                              {"output", QJsonArray{hold}}};
    const QJsonObject userFlow{{"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"},
                                                                {"name", "A"},
                                                                {"index", 0},
                                                                {"part_cond", QJsonArray{trigger}},
                                                                {"part_detect", QJsonObject{{"type", "FlowPart_Detect"}}}}}}};
    // The flow is stored while another model is in use and put in force by the setparams inside
    // the loop.
    ASSERT_EQ(f.request("/dide/system/set_userflow", QJsonObject{{"userflow", userFlow}}).code, 0);
    QJsonObject params = currentParams(f);
    // The default of -1 keeps a missing key from passing as 0. The start value matters: the hold
    // drives output 1 to level 1, which is a hold only while the rest level is 0. With a rest
    // level of 1 the same entry would drive the output to its rest.
    ASSERT_EQ(params.value("i_output1_init_status").toInt(-1), 0);
    params.insert("i_program_logic", -1);
    for (const int custom : {0, 1}) {
        SCOPED_TRACE(custom ? "custom 1" : "custom 0");
        params.insert("i_program_logic_custom", custom);
        params.insert("i_output1_init_status", 0);
        // Each pass first puts the user flow in force with a rest level that suits it. The refusal
        // that follows is then due to the flipped level alone, and the baselines below belong to
        // this value of i_program_logic_custom.
        ASSERT_EQ(f.request("/dide/system/setparams", params).code, 0);
        const QJsonObject stored = storedParams(f);
        const QJsonObject inForce = currentParams(f);
        const QJsonObject flow = f.flow->get_Frameworks();
        // The flip is made on a copy, so params still describes an acceptable set for the next
        // pass and for the check after the loop.
        QJsonObject flipped = params;
        flipped.insert("i_output1_init_status", 1);
        testsupport::LogCapture log;
        const HttpAnswer a = f.request("/dide/system/setparams", flipped);
        EXPECT_EQ(a.code, 1);
        for (const char* part : {"\"i_output1_init_status\" 1", "(\"o_level_abs\") are absolute",
                                 "store the flow again with set_userflow", "it drives output 1 to its rest level"})
            EXPECT_TRUE(a.msg.contains(part)) << part << "\n" << a.msg.toStdString();
        EXPECT_TRUE(log.reachesLogFiles("i_output1_init_status"));
        EXPECT_EQ(storedParams(f), stored);
        EXPECT_EQ(currentParams(f), inForce);
        EXPECT_EQ(f.flow->get_Frameworks(), flow);
        // The live IO is looked at directly, because a rest level could reach it even though the
        // parameters were refused. Index 0 is output 1.
        EXPECT_EQ(f.io.getParams().output_init_status[0], 0);
    }
    // Output 2 is no part of the flow's hold: its rest level is taken.
    params.insert("i_program_logic_custom", 0);
    params.insert("i_output2_init_status", 1);
    const HttpAnswer a = f.request("/dide/system/setparams", params);
    EXPECT_EQ(a.code, 0) << a.msg.toStdString();
    EXPECT_EQ(storedParams(f).value("i_output2_init_status").toInt(), 1);
}

// While the user flow (-1) is the model in force, set_userflow stores only a
// flow that inspects: one that builds no triggered unit in use, or whose
// trigger pulses the hold, is refused with code 1 naming the key and the
// reason, and the file stays as it was. Under another model the file is
// stored as sent.
TEST(HttpParamRoutesTest, SetUserflowRefusesAFlowThatInspectsNothingWhileItIsInForce)
{
    ProgramFixture f;
    const QJsonObject detect{{"type", "FlowPart_Detect"}, {"name", "detect"}};
    // A pulse of 0 keeps output 1 at its level, while a positive one lets it fall back after that
    // many milliseconds. The parameter makes a good hold with 0 and the refused one with 500 from
    // the same condition.
    const auto trigger = [](int pulse) {
        const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0},
                               {"o_level_abs", 1},      {"delay", 0},      {"pulse", pulse}};
        return QJsonObject{{"type", "FlowPart_Cond_IO"}, {"name", "mould"}, {"input", QJsonArray{QJsonArray{0, 1}}},
                           {"output", QJsonArray{hold}}};
    };
    const auto flowOf = [&](const QJsonObject& condition, bool enable = true) {
        return QJsonObject{{"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"},
                                                            {"name", "A"},
                                                            {"index", 0},
                                                            {"enable", enable},
                                                            {"part_cond", QJsonArray{condition}},
                                                            {"part_detect", detect}}}}};
    };
    const QJsonObject good = flowOf(trigger(0));
    const QJsonObject empty{{"units", QJsonArray{}}};
    const auto store = [&](const QJsonObject& flow) {
        return f.request("/dide/system/set_userflow", QJsonObject{{"userflow", flow}});
    };
    ASSERT_FALSE(f.flow->get_Frameworks().value("units").toArray().isEmpty());

    // Under the standard model anything is stored.
    ASSERT_EQ(store(empty).code, 0);
    // The empty flow must be seen in the file before the good one is sent, otherwise the second
    // store could overwrite it before it was ever checked.
    ASSERT_TRUE(eventually(f, [&] { return UserFlowFile::read() == empty; }));
    ASSERT_EQ(store(good).code, 0);
    // The good flow must be in the file before the model is switched, because setparams checks the
    // stored file when it is asked for -1.
    ASSERT_TRUE(eventually(f, [&] { return UserFlowFile::read() == good; }));
    QJsonObject params = currentParams(f);
    params.insert("i_program_logic", -1);
    params.insert("i_program_logic_custom", 0);
    const HttpAnswer inForce = f.request("/dide/system/setparams", params);
    ASSERT_EQ(inForce.code, 0) << inForce.msg.toStdString();
    ASSERT_EQ(storedParams(f).value("i_program_logic").toInt(), -1);

    // Each entry differs from the good flow in one respect: no units, the unit switched off, or
    // the hold pulsed. The reason asked for in the first and last is specific enough to tell the
    // cases apart.
    const struct {
        const char* name;
        QJsonObject flow;
        const char* why;
    } refused[] = {
        {"no unit", empty, "builds no detect unit that an input trigger starts (no unit built)"},
        {"the unit out of use", flowOf(trigger(0), false), "builds no detect unit that an input trigger starts"},
        {"the hold pulsed at the trigger", flowOf(trigger(500)), "drives output 1 active as a 500 ms pulse"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        testsupport::LogCapture log;
        const HttpAnswer a = store(r.flow);
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(a.msg.contains("\"userflow\"")) << a.msg.toStdString();
        EXPECT_TRUE(a.msg.contains(r.why)) << a.msg.toStdString();
        EXPECT_TRUE(log.reachesLogFiles(r.why));
    }
    // Nothing stored; another flow that inspects is.
    f.settle(300);
    EXPECT_EQ(UserFlowFile::read(), good);
    // The extra key makes this flow differ from the one in the file without changing what it
    // inspects. It also shows that the file is stored as sent, with keys that take no part in
    // building the flow.
    QJsonObject other = good;
    other.insert("note", "second");
    ASSERT_EQ(store(other).code, 0);
    EXPECT_TRUE(eventually(f, [&] { return UserFlowFile::read() == other; }));
}

// set_userflow checks the flow against the model in force and stores it in
// one step: a setparams that puts the user flow (-1) in force while a
// set_userflow is on its way either comes first (and the flow sent is then
// checked against -1) or after (and checks the file stored). Both requests
// reach the program while its main thread is busy; once both are answered,
// -1 is never in force with a flow that holds nothing.
TEST(HttpParamRoutesTest, SetUserflowAndASetparamsOfTheUserFlowNeverLeaveAnUncheckedFlowInForce)
{
    ProgramFixture f;
    const QJsonObject hold{{"type", "FlowPart_IO"}, {"name", "hold"}, {"o_index", 0}, {"o_level_abs", 1}};
    const auto flowOf = [](const QJsonArray& outputs) {
        const QJsonObject trigger{{"type", "FlowPart_Cond_IO"}, {"name", "mould"},
                                  {"input", QJsonArray{QJsonArray{0, 1}}}, {"output", outputs}};
        return QJsonObject{{"units", QJsonArray{QJsonObject{{"type", "FlowUnit_Standard_Detect"},
                                                            {"name", "A"},
                                                            {"index", 0},
                                                            {"part_cond", QJsonArray{trigger}},
                                                            {"part_detect", QJsonObject{{"type", "FlowPart_Detect"}}}}}}};
    };
    // The two flows differ in the trigger's outputs alone. Without an output the trigger holds
    // nothing, which may be stored under another model but must not run under -1.
    const QJsonObject good = flowOf({hold});
    const QJsonObject holdsNothing = flowOf({});
    ASSERT_EQ(f.request("/dide/system/set_userflow", QJsonObject{{"userflow", good}}).code, 0);
    ASSERT_TRUE(f.awaitHandlers());
    QJsonObject params = currentParams(f);
    // The race exists only if setparams really changes the model, so the test stops when -1 is
    // already in force.
    ASSERT_NE(params.value("i_program_logic").toInt(), -1);
    params.insert("i_program_logic", -1);
    params.insert("i_program_logic_custom", 0);

    // Sends the request from a thread of its own with the HTTP text put together by hand, so the
    // main thread can stay busy meanwhile. Content-Length counts the bytes of the encoded body,
    // not characters.
    const auto send = [&](const QString& route, const QJsonObject& body) {
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QByteArray req = "POST " + route.toUtf8() + " HTTP/1.1\r\nHost: camera\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
        // The port is read here and copied into the task, so the sending thread does not touch the
        // fixture.
        const quint16 port = f.port();
        // The async policy is needed: a deferred task would start only at get(), and the loop that
        // waits for a ready future would not end.
        return std::async(std::launch::async, [port, req] { return testsupport::rawHttpExchange(port, req, 30000); });
    };
    // Waits, without running the main thread's events, until `done`.
    const auto waitBusy = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000)
            QThread::msleep(5);
        return done();
    };
    // Counts the calls waiting for the main thread, plus one while a handler is busy. A request
    // thus counts from the time a handler works on it, even before it needs the main thread.
    const auto inFlight = [&] {
        return f.service->callsWaitingForOwnThread() + (f.service->handlersIdle() ? 0 : 1);
    };
    auto store = send("/dide/system/set_userflow", QJsonObject{{"userflow", holdsNothing}});
    ASSERT_TRUE(waitBusy([&] { return inFlight() >= 1; }));
    // The main thread runs no events here, so waiting calls are not worked off in the meantime.
    // The wait after setparams is sent asks for at least one more call than this number.
    const int before = f.service->callsWaitingForOwnThread();
    auto model = send("/dide/system/setparams", params);
    ASSERT_TRUE(waitBusy([&] { return f.service->callsWaitingForOwnThread() > before; }));
    const auto answered = [](std::future<QByteArray>& a) {
        return a.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    };
    // From here on the main thread works again and takes the waiting calls. Events are processed
    // in short turns until both answers are in, since blocking on a future would keep the main
    // thread from producing them.
    while (!answered(store) || !answered(model))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(f.awaitHandlers());
    // A future gives its value once, so each answer is parsed and kept here for the checks and the
    // failure text.
    const QJsonObject storeAnswer = QJsonDocument::fromJson(testsupport::RawHttpReply::parse(store.get()).body).object();
    const QJsonObject modelAnswer = QJsonDocument::fromJson(testsupport::RawHttpReply::parse(model.get()).body).object();

    const bool userFlowInForce = storedParams(f).value("i_program_logic").toInt() == -1;
    // Either order is accepted. If setparams comes first, the flow is checked against -1 and
    // refused, and the file stays good. If the store comes first, the file holds the empty trigger
    // and setparams is refused. Only both taking effect together is wrong.
    EXPECT_FALSE(userFlowInForce && UserFlowFile::read() == holdsNothing)
        << "set_userflow: " << QJsonDocument(storeAnswer).toJson().toStdString()
        << "setparams: " << QJsonDocument(modelAnswer).toJson().toStdString();
    // Each answer says what was done.
    EXPECT_EQ(storeAnswer.value("code").toInt(-1) == 0, UserFlowFile::read() == holdsNothing);
    // A missing code reads as -1 and so counts as a refusal. Each answer is compared with the
    // stored state, so a success that was not stored fails as much as a refusal that was.
    EXPECT_EQ(modelAnswer.value("code").toInt(-1) == 0, userFlowInForce);
}

TEST(HttpParamRoutesTest, RegionsReadAndReplaced)
{
    ProgramFixture f;
    HttpAnswer a = f.request("/dide/roi/getallparams");
    ASSERT_EQ(a.code, 0);
    const QJsonArray rois = a.result.value("rois").toArray();
    // The fixture's program starts with two regions for each step.
    EXPECT_EQ(rois.size(), 2 * ProgramFixture::kSteps);

    // Missing or mistyped "rois": refused, PARAM.db kept.
    const QByteArray files = f.filesDigest();
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"rois":{}})")}) {
        a = f.request("/dide/roi/setallparams", body);
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(a.msg.contains("rois"));
    }
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(f.filesDigest(), files);

    // The step-0 regions dropped.
    QJsonArray kept;
    // Dropping one step's regions gives a shorter but valid set. The route replaces the whole
    // list, so the regions left out must be gone afterwards and not merged back in.
    for (const QJsonValue& r : rois) {
        if (r.toObject().value("detect_index").toInt() != 0)
            kept.append(r);
    }
    a = f.request("/dide/roi/setallparams", QJsonObject{{"rois", kept}});
    EXPECT_EQ(a.code, 0);
    ASSERT_TRUE(eventually(f, [&] {
        return f.request("/dide/roi/getallparams").result.value("rois").toArray().size() == kept.size();
    }));
    EXPECT_EQ(f.request("/dide/roi/finish_roiset").code, 0);
}

// An edit that would inspect less than it was sent, or inspect nothing, is
// refused with code 1 naming the key or the reason; the stored files stay
// as they were, byte for byte.
TEST(HttpParamRoutesTest, RegionEditsThatWouldInspectLessAreRefused)
{
    ProgramFixture f;
    // The list is kept both as the base for every set below and as the value that must be read
    // back at the end.
    const QJsonArray rois = f.request("/dide/roi/getallparams").result.value("rois").toArray();
    const QJsonObject spot = rois.at(0).toObject();
    ASSERT_EQ(spot.value("func_type").toString(), "spot");
    // Takes the object by value, so the region passed in stays intact and each case starts from
    // the same valid one.
    const auto with = [](QJsonObject o, const char* key, const QJsonValue& value) {
        o.insert(QLatin1String(key), value);
        return o;
    };
    // Covers the full 1920 x 1080 frame, as the ignore region after it does. Together they leave
    // no area to inspect; the flaw region alone is valid, which the control at the end relies on.
    const QJsonObject wholeFlaw = detectortest::rectRegion(1, 5, cv::Rect(0, 0, 1920, 1080), "flaw", {45, 50, 3});
    const QJsonObject wholeIgnore = detectortest::rectRegion(1, 6, cv::Rect(0, 0, 1920, 1080), "ignore");
    const struct {
        const char* name;
        QJsonObject region;
        QJsonObject alongside;  // a further region of the set (setallparams) or "ignore_rois" (modifyroi)
        const char* reason;
    } cases[] = {
        {"empty roi_type", with(spot, "roi_type", ""), {}, "\"roi_type\""},
        {"coordinates that are not numbers", with(spot, "roi_infos", QJsonArray{"a", "b", "c", "d"}), {},
         "\"roi_infos\""},
        {"a step not in use", with(spot, "detect_index", 99), {}, "\"detect_index\""},
        {"a sensitivity sent as text", with(wholeFlaw, "func_params", QJsonArray{"45", 50, 3}), {}, "\"func_params\""},
        {"a sensitivity that is not whole", with(wholeFlaw, "func_params", QJsonArray{45.5, 50, 3}), {}, "\"func_params\""},
        {"parameters that are not an array", with(spot, "func_params", 10), {}, "\"func_params\""},
        {"whole-frame flaw under a whole-frame ignore region", wholeFlaw, wholeIgnore, "无法达到报警面积"},
    };
    const QByteArray files = f.filesDigest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faulty region is added to the complete valid set. A route that dropped it and stored
        // the others would answer 0 here, so the whole set has to be refused.
        QJsonArray set = rois;
        set.append(c.region);
        if (!c.alongside.isEmpty())
            set.append(c.alongside);
        HttpAnswer a = f.request("/dide/roi/setallparams", QJsonObject{{"rois", set}});
        EXPECT_EQ(a.code, 1);
        EXPECT_TRUE(a.msg.contains(QString::fromUtf8(c.reason))) << a.msg.toStdString();

        // The same fault goes to modifyroi, which takes a single region and gets the ignore
        // regions as a key inside it and not as further list entries.
        QJsonObject trial = c.region;
        if (!c.alongside.isEmpty())
            trial.insert("ignore_rois", QJsonArray{c.alongside});
        a = f.request("/dide/roi/modifyroi", trial);
        EXPECT_EQ(a.code, 1);
        // A message about detect_index is accepted too, so a case passes when modifyroi refuses
        // the region for its step instead of for the listed reason.
        EXPECT_TRUE(a.msg.contains(QString::fromUtf8(c.reason)) || a.msg.contains("detect_index"))
            << a.msg.toStdString();
    }
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(f.filesDigest(), files);
    EXPECT_EQ(f.request("/dide/roi/getallparams").result.value("rois").toArray(), rois);

    // The control: the whole-frame flaw region alone is taken.
    QJsonArray set = rois;
    set.append(wholeFlaw);
    EXPECT_EQ(f.request("/dide/roi/setallparams", QJsonObject{{"rois", set}}).code, 0);
    EXPECT_NE(f.filesDigest(), files);
}

TEST(HttpParamRoutesTest, ModifyRoiAnswersByApplicationVersion)
{
    ProgramFixture f;
    // A stored region serves as the base; the loop changes its rectangle alone.
    QJsonObject region = f.request("/dide/roi/getallparams").result.value("rois").toArray().at(0).toObject();
    struct Case {
        QString version;  // "none": no application has taken the camera
        QJsonArray scope;
        // Expected part names in order. For a reply that is not packed and has three parts, the
        // loop replaces this list, so there only the count matters.
        QList<QByteArray> parts;
    };
    const QList<Case> cases = {
        {"V1.6.7.94", {10, 20, 30, 40}, {"maskmat", "maskmat-info", "result"}},
        {"V1.6.7.95", {10, 20, 30, 40}, {"maskmat", "maskmat-info", "result"}},
        {"", {10, 20, 30, 40}, {"result", "maskmat-info", "maskmat"}},
        {"none", {10, 20, 30, 40}, {"result", "maskmat-info", "maskmat"}},
        {"V1.6", {10, 20, 30, 40}, {"result", "maskmat-info", "maskmat"}},
        {"V1.6.7.94", {10, 20, 0, 40}, {"maskmat-info", "maskmat"}},
        {"V1.6.7.94", {5000, 20, 30, 40}, {"maskmat-info", "maskmat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toStdString() + " " + QJsonDocument(c.scope).toJson(QJsonDocument::Compact).toStdString());
        takeCamera(c.version);
        region.insert("roi_infos", c.scope);
        const HttpAnswer a = f.request("/dide/roi/modifyroi", region);
        ASSERT_TRUE(a.raw.header("Content-Type").startsWith("multipart/form-data"));
        const auto parts = multipartParts(a.raw.body);
        QList<QByteArray> names;
        for (const auto& p : parts)
            names << p.first;
        const bool packed = c.version == "V1.6.7.94" && c.parts.size() == 3;
        if (packed) {
            // Fields in key order: the packed cut, its information, the result.
            EXPECT_EQ(names, c.parts);
            // One bit for each pixel of the cut: 30 x 40 = 1200 pixels, and 1200 / 8 = 150 bytes.
            // The information part must give the cut's size for unpacking and the frame's width
            // for placing it.
            EXPECT_EQ(parts[0].second.size(), 150);
            const QJsonObject info = QJsonDocument::fromJson(parts[1].second).object();
            EXPECT_EQ(info.value("data_type").toString(), "8in1_scope");
            EXPECT_EQ(info.value("maskscope_width").toInt(), 30);
            EXPECT_EQ(info.value("maskscope_height").toInt(), 40);
            EXPECT_EQ(info.value("size_width").toInt(), 1920);
        } else {
            // The whole mask as an image (its information part first).
            QList<QByteArray> expect = c.parts;
            if (c.parts.size() == 3)
                expect = {"result", "maskmat-info", "maskmat"};
            EXPECT_EQ(names, expect);
            const QJsonObject info = QJsonDocument::fromJson(parts[names.indexOf("maskmat-info")].second).object();
            EXPECT_EQ(info.value("data_type").toString(), "data_type");
            // The full mask takes one byte for each pixel, 1920 x 1080 = 2073600 bytes, even where
            // the rectangle was unusable.
            EXPECT_EQ(parts[names.indexOf("maskmat")].second.size(), 1920 * 1080);
        }
    }
    // The work information belongs to a singleton that outlives the fixture, so a camera left as
    // taken would reach later tests.
    takeCamera("none");
}

TEST(HttpParamRoutesTest, CameraAndIoDefaults)
{
    ProgramFixture f;
    HttpAnswer a = f.request("/dide/camera/getparams");
    ASSERT_EQ(a.code, 0);
    QJsonObject camera = a.result;
    EXPECT_EQ(camera.value("exposure").toInt(), 20);

    // Every number the route reads is required, a switch sent must be true
    // or false ("yes" or 1 would read as off); then the checked setter
    // decides.
    const QByteArray files = f.filesDigest();
    struct Case {
        const char* key;
        QJsonValue value;  // undefined: the key left out
    };
    // Covers a missing number, a number sent as text, and switches sent as text or as 0 or 1.
    // QJsonValue::toBool() gives false for each of those switch values, so without a check "yes"
    // would switch a function off.
    const Case refused[] = {{"exposure", QJsonValue::Undefined}, {"gain", "2"},           {"c_flipverical", "yes"},
                            {"c_flipverical", 1},                {"c_autolight", "true"}, {"c_colorrepmono", 0}};
    for (const Case& c : refused) {
        QJsonObject body = camera;
        // Switches one setting on in every body, unless the case itself replaces it. A refused
        // request that was applied in part would then show in the comparison with the original
        // camera values.
        body.insert("c_flipverical", true);
        if (c.value.isUndefined())
            body.remove(c.key);
        else
            body.insert(c.key, c.value);
        a = f.request("/dide/camera/setparams", body);
        EXPECT_EQ(a.code, 1) << c.key;
        EXPECT_TRUE(a.msg.contains(QStringLiteral("\"%1\"").arg(c.key))) << a.msg.toStdString();
    }
    ASSERT_TRUE(f.awaitHandlers());
    EXPECT_EQ(f.filesDigest(), files);
    EXPECT_EQ(f.request("/dide/camera/getparams").result, camera) << "nothing changed";

    // A switch left out reads as false.
    QJsonObject flipped = camera;
    flipped.insert("c_flipverical", true);
    EXPECT_EQ(f.request("/dide/camera/setparams", flipped).code, 0);
    // The camera route answers before its change is in force, so the new value is polled for. It
    // must have arrived before the switch is left out, or the return to false would prove nothing.
    ASSERT_TRUE(eventually(f, [&] { return f.request("/dide/camera/getparams").result.value("c_flipverical").toBool(); }));
    QJsonObject unsaid = camera;
    unsaid.remove("c_flipverical");
    EXPECT_EQ(f.request("/dide/camera/setparams", unsaid).code, 0);
    ASSERT_TRUE(eventually(f, [&] { return !f.request("/dide/camera/getparams").result.value("c_flipverical").toBool(); }));

    camera.insert("exposure", 35);
    a = f.request("/dide/camera/setparams", camera);
    EXPECT_EQ(a.code, 0);
    ASSERT_TRUE(eventually(f, [&] { return f.request("/dide/camera/getparams").result.value("exposure").toInt() == 35; }));
    // The camera's values lie one level down in the stored row, under camerainterface. This
    // confirms that the exposure was stored and not just applied.
    const QJsonObject stored = QJsonDocument::fromJson(
        sqlite3(f.wd.file("PARAM.db"), "select value from cameraparam where name='camera0';").toUtf8()).object();
    EXPECT_EQ(stored.value("camerainterface").toObject().value("exposure").toInt(), 35);

    a = f.request("/dide/io/getparams");
    EXPECT_EQ(a.code, 0);
    // QJsonObject gives its keys sorted, so one comparison checks that exactly these four are
    // answered.
    EXPECT_EQ(a.result.keys(), (QStringList{"initstate_O1", "initstate_O2", "initstate_O3", "initstate_O4"}));

    a = f.request("/dide/system/get_runstate");
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(a.result.contains("state"));
}

// PARAM.db held by another writer: what a refusal answers is what runs. The
// routes that store before they answer say code 1 with the reason and keep
// the parameters and regions in force; the camera parameters, answered
// before the main thread stores them, are undone and said (log files, the
// run state's warning, RECORD.db). PARAM.db keeps every byte throughout.
TEST(HttpParamRoutesTest, ChangesThatParamDbDoesNotTakeAreNotInForce)
{
    ProgramFixture f;
    const QJsonObject params = currentParams(f);
    const QJsonArray rois = f.request("/dide/roi/getallparams").result.value("rois").toArray();
    const QJsonObject camera = f.request("/dide/camera/getparams").result;
    ASSERT_FALSE(rois.isEmpty());
    testsupport::LogCapture log;

    // A second connection with a name of its own, so that it does not take the place of a
    // connection the program uses.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other_writer"));
    other.setDatabaseName(f.wd.file("PARAM.db"));
    ASSERT_TRUE(other.open());
    {
        QSqlQuery hold(other);
        // An exclusive transaction keeps other connections from writing until it ends. The lock
        // belongs to the connection and not to the query, which may go out of scope here.
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    QFile paramDb(f.wd.file("PARAM.db"));
    ASSERT_TRUE(paramDb.open(QIODevice::ReadOnly));
    const QByteArray stored = paramDb.readAll();
    paramDb.close();

    // The IO values too: a refused set must not reach the live IO frame
    // (rest levels, debounce, no-input limit, backups).
    QJsonObject changed = params;
    // Every value is made to differ from the one in force, whatever that is: added to, flipped
    // between 0 and 1, or switched between 1 and 2. A value that stayed the same could not show
    // whether it had reached the live objects.
    changed.insert("h_minspot", params.value("h_minspot").toInt() + 1);
    changed.insert("i_output1_init_status", 1 - params.value("i_output1_init_status").toInt());
    changed.insert("i_shakeerase_time", params.value("i_shakeerase_time").toDouble() + 3.0);
    changed.insert("i_inputtimeout", params.value("i_inputtimeout").toDouble() + 7.0);
    changed.insert("i_backup_output_sub", params.value("i_backup_output_sub").toInt() == 2 ? 1 : 2);
    changed.insert("i_backup_input_sub", params.value("i_backup_input_sub").toInt() == 2 ? 1 : 2);
    // The alarm-image limits too: the writer keeps those in force.
    changed.insert("h_ngres_count", params.value("h_ngres_count").toInt() == 1 ? 2 : 1);
    changed.insert("h_okres_count", params.value("h_okres_count").toInt() == 1 ? 2 : 1);
    const int ngLimit = gPicNumNG.load();
    const int okLimit = gPicNumOK.load();
    // Ties the limit in use to the parameter before the refused set. Without this, an unchanged
    // limit afterwards could just mean that it never followed the parameter.
    ASSERT_EQ(ngLimit, params.value("h_ngres_count").toInt());
    const FrameIO_Params ioBefore = g_FrameIO->getParams();
    HttpAnswer a = f.request("/dide/system/setparams", changed);
    EXPECT_EQ(a.code, 1);
    EXPECT_TRUE(a.msg.contains("参数保存失败")) << a.msg.toStdString();

    QJsonArray fewer;  // step 0's regions dropped
    for (const QJsonValue& r : rois) {
        if (r.toObject().value("detect_index").toInt() != 0)
            fewer.append(r);
    }
    a = f.request("/dide/roi/setallparams", QJsonObject{{"rois", fewer}});
    EXPECT_EQ(a.code, 1);
    EXPECT_TRUE(a.msg.contains("the regions were not replaced: 参数保存失败")) << a.msg.toStdString();

    QJsonObject brighter = camera;
    // Differs from the exposure in force, so an undone change can be told from one still applied.
    brighter.insert("exposure", camera.value("exposure").toInt() + 15);
    a = f.request("/dide/camera/setparams", brighter);
    EXPECT_EQ(a.code, 0) << "answered before the main thread tries";
    // The answer was 0, so the caller has not heard of the failure. It has to be told by other
    // means: first the log files, then the run state's warning, and the operator's record once the
    // database is free.
    EXPECT_TRUE(eventually(f, [&] { return log.reachesLogFiles(QStringLiteral("相机参数未能保存，修改已撤销")); }));
    EXPECT_FALSE(f.request("/dide/system/get_runstate").result.value("warn_msg").toString().isEmpty());

    // Nothing of it is in force.
    EXPECT_EQ(currentParams(f), params);
    // The live IO frame is read again and compared field by field with the copy taken before the
    // refused set, since getparams would not show a value that had reached the IO alone.
    const FrameIO_Params ioAfter = g_FrameIO->getParams();
    EXPECT_TRUE(std::equal(ioBefore.output_init_status, ioBefore.output_init_status + kIoPointCount,
                           ioAfter.output_init_status));
    EXPECT_EQ(ioAfter.shakeerase_time, ioBefore.shakeerase_time);
    EXPECT_EQ(ioAfter.inputtimeout, ioBefore.inputtimeout);
    EXPECT_EQ(ioAfter.backup_output_sub, ioBefore.backup_output_sub);
    EXPECT_EQ(ioAfter.backup_input_sub, ioBefore.backup_input_sub);
    EXPECT_EQ(gPicNumNG.load(), ngLimit) << "the NG alarm images kept";
    EXPECT_EQ(gPicNumOK.load(), okLimit) << "the OK alarm images kept";
    EXPECT_EQ(f.request("/dide/roi/getallparams").result.value("rois").toArray(), rois);
    EXPECT_EQ(f.request("/dide/camera/getparams").result, camera);
    ASSERT_TRUE(paramDb.open(QIODevice::ReadOnly));
    EXPECT_EQ(paramDb.readAll(), stored);
    paramDb.close();
    {
        // Ends the exclusive transaction without having written anything, so the file is as the
        // test found it and the program can store again.
        QSqlQuery release(other);
        release.exec(QStringLiteral("ROLLBACK"));
    }
    other.close();
    // Qt wants no QSqlDatabase object to refer to a connection when it is removed. The local
    // handle is therefore emptied first, and the queries were kept in inner scopes for the same
    // reason.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other_writer"));
    EXPECT_TRUE(eventually(f, [&] { return f.records().join('\n').contains("相机参数未能保存，修改已撤销"); }))
        << f.records().join('\n').toStdString();

    // PARAM.db free again: each change is stored and runs.
    EXPECT_EQ(f.request("/dide/system/setparams", changed).code, 0);
    EXPECT_EQ(storedParams(f).value("h_minspot").toInt(), changed.value("h_minspot").toInt());
    EXPECT_EQ(gPicNumNG.load(), changed.value("h_ngres_count").toInt());
    EXPECT_EQ(f.request("/dide/roi/setallparams", QJsonObject{{"rois", fewer}}).code, 0);
    EXPECT_EQ(f.request("/dide/roi/getallparams").result.value("rois").toArray().size(), fewer.size());
    EXPECT_EQ(f.request("/dide/camera/setparams", brighter).code, 0);
    EXPECT_TRUE(eventually(f, [&] {
        return f.request("/dide/camera/getparams").result.value("exposure") == brighter.value("exposure");
    }));
}

// The integrator's reference describes every key getparams answers and
// every key of the run state, each in a row of its own tables.
TEST(HttpParamRoutesTest, TheApiReferenceDescribesEveryParameterAndRunStateKey)
{
    ProgramFixture f;
    const QString markdown = testsupport::apiReference();
    ASSERT_FALSE(markdown.isEmpty()) << "docs/api.md cannot be read";
    const QSet<QString> described = testsupport::tabledKeys(markdown);
    const QJsonObject params = currentParams(f);
    // Guards the loop below: with an empty or shortened answer it would check few keys or none and
    // still pass.
    ASSERT_GT(params.size(), 60);
    // Uses EXPECT so that one run names all undescribed keys. A parameter newly answered by
    // getparams fails here until the reference has a table row for it.
    for (auto it = params.begin(); it != params.end(); ++it)
        EXPECT_TRUE(described.contains(it.key())) << "getparams answers \"" << it.key().toStdString()
                                                  << "\", which docs/api.md describes in no table row";
    const HttpAnswer state = f.request("/dide/system/get_runstate", "{}");
    ASSERT_EQ(state.code, 0);
    ASSERT_FALSE(state.result.isEmpty());
    for (auto it = state.result.begin(); it != state.result.end(); ++it)
        EXPECT_TRUE(described.contains(it.key())) << "the run state has \"" << it.key().toStdString()
                                                  << "\", which docs/api.md describes in no table row";
}
