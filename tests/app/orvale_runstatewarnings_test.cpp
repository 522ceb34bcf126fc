// What the run state's warning ("warn_msg") says of two states nobody sees
// from the machine, read from the real program without a mould opening:
//   - a camera whose sensor delivers no frame says, within seconds, since
//     when it has no new picture (getcamera_status too, its code kept), and
//     stops saying it once frames come again;
//   - with the working directory's disk full, the records RECORD.db cannot
//     take are counted in "warn_msg" with what a kill or a power cut would
//     lose, and the day's record names them apart ("waiting") until the
//     disk has room and they are written.
// Each beside its control: the same camera while frames come, the same
// actions while the disk has room.
#include "taughtcamera.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

using namespace taughtcamera;

namespace {

const QString kNoPicture = QStringLiteral("起没有新画面");

QJsonObject cameraStatus(const TaughtCamera& c)
{
    return c.post("/dide/context/getcamera_status").value("result").toObject();
}

}  // namespace

// The sensor stalls with the mould closed: no trigger, no cycle. The run
// state names the moment of the last picture within a few seconds, the
// same moment on every read; getcamera_status says it beside its own code.
// Frames again: both stop saying it.
TEST(OrvaleRunStateWarnings, ACameraWithoutNewPicturesSaysSinceWhenUntilFramesComeAgain)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const int triggers = c.triggers();

    // Control: frames come.
    QJsonObject state = c.runState();
    EXPECT_FALSE(state.value("warn_msg").toString().contains(kNoPicture)) << compact(state).toStdString();
    const QJsonObject statusBefore = cameraStatus(c);
    EXPECT_FALSE(statusBefore.value("status_describe").toString().contains(kNoPicture))
        << compact(statusBefore).toStdString();

    const QDateTime stalled = QDateTime::currentDateTime();
    ASSERT_TRUE(c.setSensorStalled(true));
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("warn_msg").toString().contains(kNoPicture); }, 15000))
        << compact(c.runState()).toStdString() << "\n" << c.tail();
    const QRegularExpression since(QStringLiteral("相机自(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)起没有新画面"));
    const QString first = since.match(c.runState().value("warn_msg").toString()).captured(1);
    const QDateTime at = QDateTime::fromString(first, "yyyy-MM-dd hh:mm:ss");
    ASSERT_TRUE(at.isValid()) << c.runState().value("warn_msg").toString().toStdString();
    // The last picture came before the sensor stopped, and shortly before
    // (a busy machine may have held the sensor up a moment).
    EXPECT_GE(at.secsTo(stalled), -1) << first.toStdString() << " stalled at " << stalled.toString().toStdString();
    EXPECT_LE(at.secsTo(stalled), 5) << first.toStdString() << " stalled at " << stalled.toString().toStdString();
    // Unchanged while no picture comes: still once the frame rate (a 3 s
    // average) has come down to 0.
    ASSERT_TRUE(pollUntil([&] { return c.runState().value("fps").toInt(-1) == 0; }, 15000))
        << compact(c.runState()).toStdString();
    EXPECT_EQ(since.match(c.runState().value("warn_msg").toString()).captured(1), first);

    const QJsonObject status = cameraStatus(c);
    EXPECT_EQ(status.value("status_code").toInt(-1), statusBefore.value("status_code").toInt(-2))
        << compact(status).toStdString();
    EXPECT_TRUE(status.value("status_describe").toString().contains(QStringLiteral("相机自") + first + kNoPicture))
        << compact(status).toStdString();

    // No opening was needed, and none ran.
    EXPECT_EQ(c.triggers(), triggers);
    EXPECT_FALSE(c.log().contains("no fresh frame for detection")) << c.tail();

    ASSERT_TRUE(c.setSensorStalled(false));
    ASSERT_TRUE(pollUntil([&] { return !c.runState().value("warn_msg").toString().contains(kNoPicture); }, 15000))
        << compact(c.runState()).toStdString();
    EXPECT_FALSE(cameraStatus(c).value("status_describe").toString().contains(kNoPicture))
        << compact(cameraStatus(c)).toStdString();
    EXPECT_TRUE(pollUntil([&] { return c.runState().value("fps").toInt() >= 1; }, 15000));
}

namespace {

const char* const kStopRecord = "手动设置停止检测";
const char* const kStartRecord = "手动设置开始检测";

// A tmpfs over `dir` in a mount namespace of the test thread's own, which
// the programs it starts share: the host never sees it. Taken off (lazily:
// the program may still hold files) when the object goes.
class OwnTmpfs {
public:
    explicit OwnTmpfs(const QString& dir) : m_dir(dir) { m_error = mount(dir); }
    ~OwnTmpfs()
    {
        if (m_error.isEmpty())
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    QString error() const { return m_error; }

private:
    static QString mount(const QString& dir);
    QString m_dir;
    QString m_error;
};

QString OwnTmpfs::mount(const QString& dir)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("private mounts: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!QDir().mkpath(dir))
        return "no folder " + dir;
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64m") != 0)
        return QStringLiteral("tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

// Fills the file system of `file`'s folder: `file` takes every block left.
bool fillDisk(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, 'x');
    while (f.write(block) == block.size() && f.flush()) {
    }
    return f.size() > 0;
}

// Where the waiting records are kept.
enum class Kept { Nowhere, RuntimeFolder };

struct FullDiskCase {
    const char* name;
    bool full;
    Kept kept;
    const char* said;  // what "warn_msg" says of where they are; empty: nothing said
};

const FullDiskCase kFullDiskCases[] = {
    {"control: the disk has room", false, Kept::Nowhere, ""},
    {"the disk full, nowhere else to keep them", true, Kept::Nowhere,
     "仅在内存中，在磁盘有空间之前，程序被终止或断电都会丢失这些记录。"},
    {"the disk full, kept in the runtime folder", true, Kept::RuntimeFolder,
     "（内存中），在磁盘有空间之前，断电会丢失这些记录。"},
};

// The number of records "warn_msg" says wait; -1 when it says none.
int waitingSaid(const QString& warning)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("RECORD.db无法写入，(\\d+)条记录等待写入：")).match(warning);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList texts(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& r : rows)
        out << r.toArray().at(2).toString();
    return out;
}

}  // namespace

// With the working directory's disk full, two operator actions answered
// code 0: "warn_msg" counts the records that wait and says what a kill or
// a power cut loses of them; the day's record answers its stored rows in
// "records" and names the two in "waiting". Once the disk has room they are
// written, the warning goes and the day's record lists them as stored.
// Control: with room, nothing waits, nothing is said.
TEST(OrvaleRunStateWarnings, RecordsThatCannotReachAFullDiskAreSaidUntilTheyAreWritten)
{
    TaughtCamera c;
    SKIP_WITHOUT_NAMESPACES(c);
    const OwnTmpfs disk(c.appDir());
    if (!disk.error().isEmpty())
        GTEST_SKIP() << "no tmpfs of the test's own: " << disk.error().toStdString();
    const QString why = c.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString() << "\n" << c.tail();
    const QString db = c.appDir() + "/RECORD.db";
    const QString filler = c.appDir() + "/.filler";
    // A folder where the kept file goes on the data partition, a file
    // where the runtime folder goes: neither takes a file.
    const QString keptOnData = c.root.path() + "/userdata/record-waiting";
    const QString runFolder = c.root.path() + "/run/orvale";
    ASSERT_TRUE(QDir().mkpath(keptOnData));
    ASSERT_TRUE(QDir().mkpath(c.root.path() + "/run"));

    for (const FullDiskCase& k : kFullDiskCases) {
        SCOPED_TRACE(k.name);
        QDir(runFolder).removeRecursively();
        QFile::remove(runFolder);
        if (k.kept == Kept::Nowhere) {
            QFile blocker(runFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const QString rowsBefore = sqlite3(db, "select ifnull(max(rowid), 0) from RECORD;");
        const QJsonObject day{{"date", QDate::currentDate().toString(Qt::ISODate)}, {"start", 0}, {"finish", 100}};
        const auto dayRecord = [&] { return c.post("/dide/context/record", day); };
        const QStringList listedBefore = texts(dayRecord().value("result").toObject().value("records").toArray());
        if (k.full) {
            ASSERT_TRUE(fillDisk(filler));
        }

        for (const char* status : {"stop", "start"}) {
            const QJsonObject answer = c.post("/dide/action/setstatus", {{"status", status}});
            ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        }
        const auto stored = [&] {
            return sqlite3(db, QStringLiteral("select remarks from RECORD where rowid > %1 order by rowid;")
                                   .arg(rowsBefore))
                .split('\n', Qt::SkipEmptyParts);
        };
        const QStringList both{QString::fromUtf8(kStopRecord), QString::fromUtf8(kStartRecord)};

        if (!k.full) {
            ASSERT_TRUE(pollUntil([&] { return stored().contains(both.at(1)); }, 20000)) << c.tail();
            const QString warning = c.runState().value("warn_msg").toString();
            EXPECT_EQ(waitingSaid(warning), -1) << warning.toStdString();
            const QJsonObject answer = dayRecord();
            EXPECT_FALSE(answer.value("result").toObject().contains("waiting")) << compact(answer).toStdString();
            continue;
        }

        // The two wait, said in "warn_msg" and named in the day's record.
        QString warning;
        ASSERT_TRUE(pollUntil(
            [&] {
                warning = c.runState().value("warn_msg").toString();
                return waitingSaid(warning) >= 2;
            },
            20000))
            << warning.toStdString() << "\n" << c.tail();
        EXPECT_TRUE(warning.contains(QString::fromUtf8(k.said))) << warning.toStdString();
        if (k.kept == Kept::RuntimeFolder) {
            EXPECT_TRUE(warning.contains(runFolder + "/record-waiting")) << warning.toStdString();
        }
        EXPECT_EQ(stored().filter(QRegularExpression("^(手动设置停止检测|手动设置开始检测)$")), QStringList());
        QJsonObject answer = dayRecord();
        ASSERT_EQ(answer.value("code").toInt(-1), 0) << compact(answer).toStdString();
        QJsonObject result = answer.value("result").toObject();
        EXPECT_TRUE(result.value("records").isArray()) << compact(answer).toStdString();
        const QStringList waiting = texts(result.value("waiting").toArray());
        // Newest first, as the stored rows.
        EXPECT_EQ(waiting, (QStringList{both.at(1), both.at(0)}))
            << compact(answer).toStdString();
        EXPECT_EQ(texts(result.value("records").toArray()), listedBefore) << compact(answer).toStdString();
        // Each waiting row as the stored rows are: [time, user, text, type].
        const QJsonArray row = result.value("waiting").toArray().at(0).toArray();
        EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(row.at(0).toString()).hasMatch())
            << compact(answer).toStdString();
        EXPECT_EQ(row.at(3).toString(), "operate");

        // Room again: written, the warning gone, the day's record lists them.
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_TRUE(pollUntil([&] { return stored().contains(both.at(0)) && stored().contains(both.at(1)); }, 20000))
            << c.tail();
        ASSERT_TRUE(pollUntil([&] { return waitingSaid(c.runState().value("warn_msg").toString()) == -1; }, 10000))
            << compact(c.runState()).toStdString();
        answer = dayRecord();
        result = answer.value("result").toObject();
        EXPECT_FALSE(result.contains("waiting")) << compact(answer).toStdString();
        EXPECT_EQ(texts(result.value("records").toArray()), QStringList({both.at(1), both.at(0)}) + listedBefore)
            << compact(answer).toStdString();
        EXPECT_EQ(stored().filter(QRegularExpression("^(手动设置停止检测|手动设置开始检测)$")), both) << "once each";
    }
}
