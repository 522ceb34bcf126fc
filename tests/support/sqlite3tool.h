#pragma once
// The sqlite3 command-line tool as an independent reader and writer of the
// program's databases in tests.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <functional>

namespace testsupport {

// Runs sqlite3 on `db` with `sql` on its standard input; returns its
// standard output, trimmed (list mode, "|" between columns). A program
// writing the same file at that moment holds it locked for a while: the
// tool waits for it up to 5 s, as the program's own connections do,
// instead of failing at once with "database is locked".
inline QString sqlite3(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), db});
    if (!p.waitForStarted(30000))
        return QStringLiteral("<sqlite3 did not start: %1>").arg(p.errorString());
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// How many records hold `text` under a data root: those of the working
// directory's RECORD.db and those of the day files it was moved into (the
// first record after midnight moves the day's RECORD.db there and starts
// an empty one). -1 when one of them cannot be read. `query` reads a file
// as sqlite3() does.
inline int recordsHolding(const QString& root, const QString& text,
                          const std::function<QString(const QString&, const QString&)>& query = sqlite3)
{
    QStringList files;
    if (QFile::exists(root + "/app/RECORD.db"))
        files << root + "/app/RECORD.db";
    const QDir history(root + "/userdata/record_history");
    for (const QString& f : history.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name))
        files << history.filePath(f);
    int total = 0;
    for (const QString& f : files) {
        bool number = false;
        const int n = query(f, QStringLiteral("select count(*) from RECORD where remarks like '%%1%';").arg(text))
                          .toInt(&number);
        if (!number)
            return -1;
        total += n;
    }
    return total;
}

}  // namespace testsupport
