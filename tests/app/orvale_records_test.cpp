// What the operator record and the log files say of a change, read from
// the real program: the values named are those in force (what getparams
// reads back), where the camera took another value than the one sent the
// record says both, and the log says it once. A time the layouts cannot
// turn into milliseconds is refused naming its key; a template deleted is
// recorded by its own name.
#include "taughtcamera.h"

#include <QJsonArray>

using namespace taughtcamera;

namespace {

// The operator records written after `rowid`, oldest first.
QStringList recordsAfter(const TaughtCamera& c, int rowid)
{
    return sqlite3(c.appDir() + "/RECORD.db",
                   QStringLiteral("select remarks from RECORD where rowid > %1 order by rowid;").arg(rowid))
        .split('\n', Qt::SkipEmptyParts);
}

int lastRowid(const TaughtCamera& c)
{
    return sqlite3(c.appDir() + "/RECORD.db", "select ifnull(max(rowid), 0) from RECORD;").toInt();
}

std::string dump(const QStringList& lines) { return lines.join('\n').toStdString(); }

// One change of one key through setparams.
struct Change {
    const char* key;
    double sent;
    // Taken: what getparams reads back. Refused: the change is answered
    // with code 1 naming the key, and nothing changes.
    bool refused;
    double inForce;
    // The fragment of the change record (old to new, new the value in
    // force); empty: none.
    const char* changeFragment;
    // The record that names what was sent beside what is in force, and
    // the log line that says it; empty for a value taken as sent.
    const char* sentRecord;
    const char* logLine;
    // Refused: the reason the answer and the log files give, its number
    // sent with every digit.
    const char* refusal;
};

const Change kChanges[] = {
    // Controls: taken as sent, no record or log line of a replacement.
    {"h_ngres_count", 20, false, 20, "NG图记录从0改为20", "", "", ""},
    {"h_ngres_count", 10001, false, 0, "NG图记录从20改为0", "超出范围的参数已替换: h_ngres_count 10001 -> 0",
     "setparams: h_ngres_count = 10001 is outside its range: taken as 0", ""},
    {"i_inputtimeout", 120, false, 120, "输入超时从0改为120", "", "", ""},
    {"i_inputtimeout", -1, false, 60, "输入超时从120改为60", "超出范围的参数已替换: i_inputtimeout -1 -> 60",
     "setparams: i_inputtimeout = -1 is outside its range: taken as 60", ""},
    {"i_inputtimeout", 120, false, 120, "输入超时从60改为120", "", "", ""},
    // A number sent is named with every digit, never in six.
    {"i_inputtimeout", 2e9, false, 60, "输入超时从120改为60", "超出范围的参数已替换: i_inputtimeout 2000000000 -> 60",
     "setparams: i_inputtimeout = 2000000000 is outside its range: taken as 60", ""},
    {"i_inputtimeout", 120, false, 120, "输入超时从60改为120", "", "", ""},
    {"i_inputtimeout", 100000001, false, 60, "输入超时从120改为60",
     "超出范围的参数已替换: i_inputtimeout 100000001 -> 60",
     "setparams: i_inputtimeout = 100000001 is outside its range: taken as 60", ""},
    // Its control, the longest limit taken.
    {"i_inputtimeout", 100000000, false, 100000000, "输入超时从60改为100000000", "", "", ""},
    {"s_moulding_delaytime", 0.3, false, 0.3, "模腔延时从0.0改为0.3", "", "", ""},
    {"s_moulding_delaytime", 0.29, false, 0.2, "模腔延时从0.3改为0.2", "时间按0.1秒截取: s_moulding_delaytime 0.29 -> 0.2",
     "setparams: s_moulding_delaytime = 0.29 s is kept in tenths of a second: taken as 0.2", ""},
    // A time past what the layouts turn into milliseconds; its control, the
    // longest one they do.
    {"s_moulding_delaytime", 1e10, true, 0, "", "", "",
     "\"s_moulding_delaytime\" 10000000000 is out of range: a time from -2000000 to 2000000 seconds is taken"},
    {"s_moulding_delaytime", 2000001, true, 0, "", "", "",
     "\"s_moulding_delaytime\" 2000001 is out of range: a time from -2000000 to 2000000 seconds is taken"},
    {"i_thimble_pulse", -1e10, true, 0, "", "", "",
     "\"i_thimble_pulse\" -10000000000 is out of range: a time from -2000000 to 2000000 seconds is taken"},
    // A whole number past the int range.
    {"s_alarmareas", 2147483648.0, true, 0, "", "", "",
     "\"s_alarmareas\" 2147483648 is out of range: a whole number from -2147483648 to 2147483647 is taken"},
    {"s_product_delaytime", 2e6, false, 2e6, "成品延时从0.0改为2000000.0", "", "", ""},
};

TEST(OperatorRecords, AChangeRecordsTheValuesInForceAndWhatWasSentInstead)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QJsonObject factory = c.params();
    ASSERT_EQ(factory.value("h_ngres_count").toInt(-1), 0);
    ASSERT_EQ(factory.value("i_inputtimeout").toDouble(-1), 0.0);
    ASSERT_EQ(factory.value("s_moulding_delaytime").toDouble(-1), 0.0);

    for (const Change& k : kChanges) {
        SCOPED_TRACE(std::string(k.key) + " " + QString::number(k.sent).toStdString());
        const QJsonObject before = c.params();
        QJsonObject body = before;
        body.insert(k.key, k.sent);
        const int rowid = lastRowid(c);
        const int logFrom = c.log().size();
        const QJsonObject answer = c.post("/dide/system/setparams", body);

        if (k.refused) {
            EXPECT_EQ(answer.value("code").toInt(-1), 1) << compact(answer).toStdString();
            const QString msg = answer.value("msg").toString();
            EXPECT_EQ(msg, QString::fromUtf8(k.refusal));
            EXPECT_TRUE(spinUntil(
                [&] {
                    return c.log().mid(logFrom).contains(QByteArray("/dide/system/setparams refused: ") + k.refusal);
                },
                10000))
                << c.tail();
            EXPECT_EQ(c.params(), before);
            EXPECT_EQ(recordsAfter(c, rowid), QStringList());
            continue;
        }

        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        EXPECT_EQ(c.params().value(k.key).toDouble(), k.inForce) << compact(c.params()).toStdString();
        QStringList records;
        ASSERT_TRUE(spinUntil(
            [&] {
                records = recordsAfter(c, rowid);
                return !records.filter(QString::fromUtf8("修改了系统参数")).isEmpty()
                       && (!*k.sentRecord || !records.filter(QString::fromUtf8(k.sentRecord)).isEmpty());
            },
            10000))
            << dump(records);
        const QStringList changes = records.filter(QString::fromUtf8("修改了系统参数"));
        ASSERT_EQ(changes.size(), 1) << dump(records);
        EXPECT_TRUE(changes.first().contains(QString::fromUtf8(k.changeFragment))) << dump(records);
        const QString sentText = QString::number(k.sent);
        EXPECT_FALSE(changes.first().contains(QString::fromUtf8("改为") + sentText) && k.inForce != k.sent)
            << "the change record names the value sent, not the one in force: " << dump(records);
        const QByteArray logged = c.log().mid(logFrom);
        if (*k.sentRecord) {
            EXPECT_EQ(records.filter(QString::fromUtf8(k.sentRecord)).size(), 1) << dump(records);
            EXPECT_EQ(logged.count(k.logLine), 1) << logged.toStdString();
            EXPECT_EQ(logged.count(QByteArray(k.key) + " = "), 1) << "said once: " << logged.toStdString();
        } else {
            EXPECT_EQ(records.size(), 1) << dump(records);
            EXPECT_FALSE(logged.contains(QByteArray("setparams: ") + k.key)) << logged.toStdString();
        }
    }
}

// A template deleted with removeobject is recorded by its own name, also
// after another template was last shown with getpicture; a name the step
// does not have is logged as such and recorded nowhere.
TEST(OperatorRecords, ARemovedTemplateIsRecordedByItsOwnName)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    ASSERT_NO_FATAL_FAILURE(startTaught(c));
    const QString settled = c.awaitSettled();
    ASSERT_TRUE(settled.isEmpty()) << settled.toStdString() << "\n" << c.tail();

    // A second template on the mould step: the NG picture of a part left in.
    const QString added = c.appDir() + "/cammer12/template01.bmp";
    ASSERT_TRUE(c.setPart(true));
    c.io->setInputs(c.mouldOpen);
    ASSERT_TRUE(spinUntil([&] { return c.runState().value("state").toInt() == 3; }, 30000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    const QJsonObject add = c.post("/dide/action/addtemplate", {{"detect_index", 1}, {"uuids", QJsonArray{kDeviceId}}});
    ASSERT_EQ(add.value("code").toInt(-1), 0) << compact(add).toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(added); }, 30000)) << c.tail();
    c.io->setInputs(kMouldClosed);
    ASSERT_TRUE(c.setPart(false));

    struct Removal {
        const char* shown;    // the template getpicture showed last
        const char* removed;  // the name removeobject is sent
        bool deleted;
        const char* logLine;
    };
    const Removal removals[] = {
        {"template00.bmp", "template07.bmp", false,
         "template template07.bmp of detection 2 not deleted: the step has no template of that name"},
        {"template00.bmp", "template01.bmp", true, "template template01.bmp of detection 2 deleted"},
    };
    for (const Removal& r : removals) {
        SCOPED_TRACE(r.removed);
        const int rowid = lastRowid(c);
        const int logFrom = c.log().size();
        c.post("/dide/context/getpicture", {{"pic_type", "template"}, {"pic_detect", 1}, {"pic_name", r.shown}});
        const QJsonObject answer = c.post(
            "/dide/action/removeobject",
            {{"infos", QJsonArray{QJsonObject{{"type", "template"}, {"detect_index", 1}, {"obj_name", r.removed}}}}});
        EXPECT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        EXPECT_TRUE(spinUntil([&] { return c.log().mid(logFrom).contains(r.logLine); }, 60000)) << c.tail();
        EXPECT_FALSE(c.log().mid(logFrom).contains("last template")) << c.tail();
        // (The record's trailing blank does not reach the query's output.)
        const QString record = QString::fromUtf8("删除模板%1").arg(r.removed);
        if (r.deleted) {
            QStringList records;
            EXPECT_TRUE(spinUntil(
                [&] {
                    records = recordsAfter(c, rowid);
                    return !records.filter(QString::fromUtf8("删除模板")).isEmpty();
                },
                10000));
            EXPECT_EQ(records.filter(QString::fromUtf8("删除模板")), QStringList{record}) << dump(records);
            EXPECT_FALSE(QFile::exists(added));
        } else {
            EXPECT_TRUE(recordsAfter(c, rowid).filter(QString::fromUtf8("删除模板")).isEmpty())
                << dump(recordsAfter(c, rowid));
            EXPECT_TRUE(QFile::exists(added));
        }
    }
}

}  // namespace
