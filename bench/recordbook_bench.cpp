// The operator record's cost on the flow's thread (the hub's thread, which
// runs the cycles): the time of one RecordBook::insert, with RECORD.db free
// and while another writer holds it with 10, 500 and 2,000 records waiting
// (the limit: each new record is lost and counted), side by side, beside
// plain references of the same work in the same run:
//   - free:    one plain INSERT through QSqlQuery in its own transaction on a
//              rollback-journal file (what a record costs when it is taken);
//   - waiting: one line written after the last and the count at the start
//              (two pwrite() calls, no sync), and the old way of keeping the waiting list (the whole list
//              written to a new file, fsync, rename, fsync of the folder).
// Median, 99th percentile and worst of every record timed, in
// milliseconds, and each case's median minus the free case's.
#include "foundation/workstashmanager.h"
#include "foundation/zrc_workinformation_manager.h"
#include "hub/recordbook.h"
#include "roundstats.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kSchema[] = "CREATE TABLE IF NOT EXISTS RECORD (recordtime VARCHAR(255), recordpassword VARCHAR(255), "
                       "remarks VARCHAR(1024), recordtype TEXT)";
// A record as long as the camera's usual ones (a change of a region).
const QString kText = QString::fromUtf8("1号相机,第2检测增加了矩形区域2,功能是缺陷检测，灵敏度为45，报警面积为100，过滤尺寸为3");

struct Figures {
    double median = 0, p99 = 0, worst = 0;
};

Figures figuresOf(const std::vector<double>& ms)
{
    const benchstats::RoundStats s = benchstats::roundStats(ms);
    return {s.median, s.p99, *std::max_element(ms.begin(), ms.end())};
}

double elapsedMs(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Another connection holding RECORD.db's exclusive lock while it lives.
class Holder {
public:
    explicit Holder(const QString& db)
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(db);
        held = other.open() && QSqlQuery(other).exec(kSchema) && QSqlQuery(other).exec("BEGIN EXCLUSIVE");
    }
    ~Holder()
    {
        {
            QSqlDatabase other = QSqlDatabase::database("holder", false);
            QSqlQuery(other).exec("ROLLBACK");
            other.close();
        }
        QSqlDatabase::removeDatabase("holder");
    }
    bool held = false;
};

// A fresh working folder with RECORD.db and its kept file.
struct Place {
    QTemporaryDir dir;
    QString db() const { return dir.filePath("RECORD.db"); }
    std::unique_ptr<RecordBook> book()
    {
        auto b = std::make_unique<RecordBook>(db(), dir.filePath("RECORDNULL.db"), dir.filePath("history"));
        b->setKeptFiles({dir.filePath("record-waiting")});
        return b;
    }
};

// Ours, RECORD.db free: `records` inserts, each timed.
std::vector<double> oursFree(int records)
{
    Place p;
    auto book = p.book();
    book->openAtStart(1000);
    book->insert(QStringLiteral("warm"), "system");
    std::vector<double> ms;
    for (int i = 0; i < records; ++i) {
        QElapsedTimer t;
        t.start();
        book->insert(kText, "operate");
        ms.push_back(elapsedMs(t));
    }
    return ms;
}

// Ours, RECORD.db held: `waiting` records made to wait (not timed), then
// `records` more timed, in `rounds` fresh places.
std::vector<double> oursWaiting(int waiting, int records, int rounds, int* rewrites)
{
    std::vector<double> ms;
    *rewrites = 0;
    for (int r = 0; r < rounds; ++r) {
        Place p;
        {
            QSqlDatabase make = QSqlDatabase::addDatabase("QSQLITE", "make");
            make.setDatabaseName(p.db());
            make.open();
            QSqlQuery(make).exec(kSchema);
            make.close();
        }
        QSqlDatabase::removeDatabase("make");
        auto book = p.book();
        book->openAtStart(1000);
        Holder holder(p.db());
        if (!holder.held) {
            std::printf("the holder did not get the lock\n");
            return ms;
        }
        for (int i = 0; i < waiting; ++i)
            book->insert(kText, "operate");
        book->syncKept();
        const int before = book->keptRewrites();
        for (int i = 0; i < records; ++i) {
            QElapsedTimer t;
            t.start();
            book->insert(kText, "operate");
            ms.push_back(elapsedMs(t));
        }
        *rewrites += book->keptRewrites() - before;
        book->syncKept();
        book.reset();  // kept at the end, as at a stop (not timed)
    }
    return ms;
}

// Plain: one INSERT in its own transaction through QSqlQuery.
std::vector<double> plainInsert(int records)
{
    QTemporaryDir dir;
    std::vector<double> ms;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plain");
        db.setDatabaseName(dir.filePath("RECORD.db"));
        db.open();
        QSqlQuery(db).exec(kSchema);
        QSqlQuery q(db);
        q.prepare("INSERT INTO RECORD(recordtime, recordpassword, remarks, recordtype) VALUES(?, ?, ?, ?)");
        for (int i = 0; i < records; ++i) {
            QElapsedTimer t;
            t.start();
            db.transaction();
            q.addBindValue(QTime::currentTime().toString("hh.mm.ss.zzz"));
            q.addBindValue(QString::fromUtf8("未登录"));
            q.addBindValue(kText);
            q.addBindValue(QStringLiteral("operate"));
            q.exec();
            db.commit();
            ms.push_back(elapsedMs(t));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("plain");
    return ms;
}

QByteArray plainLine()
{
    return QByteArray(R"({"date":"2026-12-13","time":")") + QTime::currentTime().toString("hh.mm.ss.zzz").toUtf8()
           + R"(","user":"未登录","text":")" + kText.toUtf8() + R"(","type":"operate"})" + '\n';
}

// Plain: one line written after the last with pwrite(), and a 512-byte
// head holding the count written again at the start (the same two writes).
std::vector<double> plainAppend(int waiting, int records)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("list"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const auto head = [](int count) {
        QByteArray h = "orvale waiting records " + QByteArray::number(count) + '\n';
        return h + QByteArray(511 - h.size(), ' ') + '\n';
    };
    off_t end = 0;
    const auto add = [&](int count) {
        const QByteArray line = plainLine();
        (void)!::pwrite(fd, line.constData(), size_t(line.size()), end);
        end += line.size();
        const QByteArray h = head(count);
        (void)!::pwrite(fd, h.constData(), size_t(h.size()), 0);
    };
    const QByteArray h = head(0);
    end = ::pwrite(fd, h.constData(), size_t(h.size()), 0);
    for (int i = 0; i < waiting; ++i)
        add(i + 1);
    std::vector<double> ms;
    for (int i = 0; i < records; ++i) {
        QElapsedTimer t;
        t.start();
        add(waiting + i + 1);
        ms.push_back(elapsedMs(t));
    }
    ::close(fd);
    return ms;
}

// The old way: the whole list written to a new file, synced, renamed into
// place, the folder synced.
std::vector<double> plainRewrite(int waiting, int records)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("list");
    QByteArray list;
    for (int i = 0; i < waiting; ++i)
        list += plainLine();
    std::vector<double> ms;
    for (int i = 0; i < records; ++i) {
        QElapsedTimer t;
        t.start();
        list += plainLine();
        QFile out(file + ".part");
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(list);
        out.flush();
        ::fsync(out.handle());
        out.close();
        ::rename(QFile::encodeName(file + ".part").constData(), QFile::encodeName(file).constData());
        const int d = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY);
        ::fsync(d);
        ::close(d);
        ms.push_back(elapsedMs(t));
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(benchstats::quietMessages);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    WorkStashManager_Config config;
    config.workspace_dir = work.filePath("workspace/");
    config.temp_dir = work.filePath("tmp/");
    WorkStashManager::getInstance(config);
    ZRC_WorkInformation_Manager::getInstance();
    WorkStashManager::getInstance()->setValue("VCamera_Work/CurRecordFile_Time",
                                              QDateTime::currentSecsSinceEpoch());

    const int records = 40;
    const int rounds = 5;
    std::printf("operator record on the flow's thread: one record, ms (median / 99th / worst), %d records x %d "
                "rounds a case\n",
                records, rounds);
    std::printf("load average at the start %s\n", benchstats::loadAverage().constData());
    const Figures free = figuresOf(oursFree(records * rounds));
    const Figures plainFree = figuresOf(plainInsert(records * rounds));
    std::printf("%-28s ours %7.3f / %7.3f / %7.3f   plain INSERT %7.3f / %7.3f / %7.3f\n", "RECORD.db free",
                free.median, free.p99, free.worst, plainFree.median, plainFree.p99, plainFree.worst);
    for (const int waiting : {10, 500, 2000}) {
        int rewrites = 0;
        const Figures ours = figuresOf(oursWaiting(waiting, records, rounds, &rewrites));
        const Figures append = figuresOf(plainAppend(waiting, records * rounds));
        const Figures rewrite = figuresOf(plainRewrite(waiting, std::min(records * rounds, 60)));
        char name[64];
        std::snprintf(name, sizeof name, "%d waiting%s", waiting, waiting >= RecordBook::kPendingLimit ? " (lost)" : "");
        std::printf("%-28s ours %7.3f / %7.3f / %7.3f   plain append %7.3f / %7.3f / %7.3f   old whole rewrite "
                    "%7.3f / %7.3f / %7.3f   ours - free (median) %+7.3f   kept-file rewrites %d\n",
                    name, ours.median, ours.p99, ours.worst, append.median, append.p99, append.worst,
                    rewrite.median, rewrite.p99, rewrite.worst, ours.median - free.median, rewrites);
    }
    std::printf("load average at the end %s\n", benchstats::loadAverage().constData());
    return 0;
}
