// Project groups: saved copies of the camera's working files under
// "./paraGroup/<name>", made, switched and removed with file-system calls
// (names are never handed to a shell). Every change is staged beside its
// target and put in place by renames, so an interrupted or failed copy never
// leaves a half group or half working files behind.
#include "hub/wizardpara.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "inspection/teachingrecord.h"
#include "platform/system/testhooks.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kGroupRoot[] = "./paraGroup";
const char kFactoryGroup[] = "default";

QString groupDir(const QString& name)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(kGroupRoot), name);
}

// The switch's journal in the working folder: while it exists a switch is
// under way, and a start finishes it (state "committed": the new set is
// whole) or rolls it back (state "swapping").
const char kSwitchJournal[] = ".projectswitch";

// Test hook: ORVALE_TEST_KILL_SWITCH names a point at which a project switch
// kills the program as a power cut would: "<n>" right after its n-th rename,
// "committed" once the new set is whole but nothing is tidied. It acts only
// in a simulated run (a data root other than "/"): on the device it is
// ignored and said (platform::TestHooks).
void killPoint(const QString& point)
{
    if (platform::TestHooks::value(QStringLiteral("ORVALE_TEST_KILL_SWITCH")) == point)
        ::kill(::getpid(), SIGKILL);
}

// Makes the renames in the working folder durable.
void syncFolder(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A fresh hidden name beside `dir`'s entries (never listed as a group).
QString stagingName(const QString& what)
{
    return QStringLiteral(".%1-%2").arg(what, QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// The working entries present in `dir`, by name.
QStringList workingEntries(const QDir& dir)
{
    QStringList out;
    for (const QString& n : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (n.startsWith(QLatin1String("cammer")) || n == QLatin1String("PARAM.db") || n == QLatin1String("RECORD.db")
            || n == QLatin1String("workspace") || n == QLatin1String("originalimage")
            || n == QLatin1String(TeachingRecord::kFileName))
            out << n;
    return out;
}

bool renamePath(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    qCWarning(level_1).noquote() << "project group: cannot move" << from << "to" << to << ":" << std::strerror(errno);
    return false;
}

// Copies a file, a link (as a link) or a folder tree; false (logged) on the
// first failure.
bool copyEntry(const QString& from, const QString& to)
{
    const QFileInfo info(from);
    if (info.isSymLink()) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(from).constData(), target, sizeof target - 1);
        if (n < 0 || ::symlink(QByteArray(target, int(n)).constData(), QFile::encodeName(to).constData()) != 0) {
            qCWarning(level_1).noquote() << "project group: cannot copy the link" << from << ":" << std::strerror(errno);
            return false;
        }
        return true;
    }
    if (info.isDir()) {
        if (!QDir().mkdir(to)) {
            qCWarning(level_1).noquote() << "project group: cannot create" << to;
            return false;
        }
        const QDir dir(from);
        for (const QString& n : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (!copyEntry(dir.filePath(n), to + QLatin1Char('/') + n))
                return false;
        return true;
    }
    QFile source(from);
    if (!source.copy(to)) {
        qCWarning(level_1).noquote() << "project group: cannot copy" << from << ":" << source.errorString();
        return false;
    }
    return true;
}

void removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

bool writeJournal(const QJsonObject& journal)
{
    QString why;
    if (replaceFileContent(QLatin1String(kSwitchJournal), QJsonDocument(journal).toJson(QJsonDocument::Compact), &why)) {
        syncFolder(QStringLiteral("."));
        return true;
    }
    qCWarning(level_1).noquote() << "project group: the switch journal cannot be written:" << why;
    return false;
}

// Puts the working entries back as they were before the switch the journal
// describes: the entries that came in go back to the staged folder (so a
// second run after an interruption still knows them as new), then the old
// ones come back from the previous folder; both folders and the journal go.
// True when the old set is whole again.
bool rollBackSwitch(const QJsonObject& journal)
{
    const QString staged = journal.value(QStringLiteral("incoming")).toString();
    const QString previous = journal.value(QStringLiteral("previous")).toString();
    bool ok = true;
    for (const QJsonValue& v : journal.value(QStringLiteral("entries")).toArray()) {
        const QString n = v.toString();
        const QFileInfo in(n);
        if (!QFileInfo(staged + QLatin1Char('/') + n).exists() && (in.exists() || in.isSymLink()))
            ok = renamePath(n, staged + QLatin1Char('/') + n) && ok;
    }
    if (!ok)
        return false;
    const QDir before(previous);
    for (const QString& n : before.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        ok = renamePath(previous + QLatin1Char('/') + n, n) && ok;
    if (!ok)
        return false;
    syncFolder(QStringLiteral("."));
    removeTree(staged);
    removeTree(previous);
    QFile::remove(QLatin1String(kSwitchJournal));
    return true;
}

// Tidies a switch whose new set is whole.
void finishSwitch(const QJsonObject& journal)
{
    removeTree(journal.value(QStringLiteral("previous")).toString());
    removeTree(journal.value(QStringLiteral("incoming")).toString());
    QFile::remove(QLatin1String(kSwitchJournal));
}

// A staging name this code makes: "." + what + "-" + 12 hex digits.
bool isStagingName(const QString& n, const char* what)
{
    static const QRegularExpression form(QStringLiteral("^\\.([a-z]+)-[0-9a-f]{12}"));
    const QRegularExpressionMatch m = form.match(n);
    return m.hasMatch() && m.captured(1) == QLatin1String(what);
}

// Copies `entries` of `from` into the new folder `to`; the folder is removed
// again on failure.
bool copyInto(const QDir& from, const QStringList& entries, const QString& to)
{
    if (!QDir().mkpath(to)) {
        qCWarning(level_1).noquote() << "project group: cannot create" << to;
        return false;
    }
    for (const QString& n : entries) {
        if (!copyEntry(from.filePath(n), to + QLatin1Char('/') + n)) {
            removeTree(to);
            return false;
        }
    }
    return true;
}

}  // namespace

bool WizardPara::isPlainGroupName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}


bool WizardPara::BackupProject(QString name)
{
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('\\'));
    if (!WizardPara::isPlainGroupName(name) || name == QLatin1String(kFactoryGroup)) {
        qCWarning(level_1).noquote() << "project group backup refused: not a plain group name:"
                                     << name.toUtf8().toPercentEncoding();
        return false;
    }
    const QString previous = GetTableValue(QStringLiteral("sysparam"), QStringLiteral("project_name"));
    // The saved PARAM.db names its own group.
    if (Replace_KeyValue(QStringLiteral("sysparam"), QStringLiteral("project_name"), name) != 0) {
        qCWarning(level_1).noquote() << "project group backup" << name << ": project_name could not be written";
        return false;
    }
    const auto fail = [&] {
        if (Replace_KeyValue(QStringLiteral("sysparam"), QStringLiteral("project_name"), previous) != 0)
            qCWarning(level_1).noquote() << "project group backup: project_name could not be set back to" << previous;
        qCWarning(level_1).noquote() << "project group backup" << name << "failed: the group is as before";
        return false;
    };
    const QDir work(QStringLiteral("."));
    const QString staging = QStringLiteral("%1/%2").arg(QLatin1String(kGroupRoot), stagingName(QStringLiteral("backup")));
    if (!QDir().mkpath(QLatin1String(kGroupRoot)) || !copyInto(work, workingEntries(work), staging))
        return fail();
    const QString target = groupDir(name);
    QString old;
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
        // The name stays in the staging name: a start after a kill puts the
        // group back if its replacement never arrived.
        old = QStringLiteral("%1/%2-%3").arg(QLatin1String(kGroupRoot), stagingName(QStringLiteral("replaced")), name);
        if (!renamePath(target, old)) {
            removeTree(staging);
            return fail();
        }
    }
    if (!renamePath(staging, target)) {
        if (!old.isEmpty())
            renamePath(old, target);
        removeTree(staging);
        return fail();
    }
    if (!old.isEmpty())
        removeTree(old);
    qInfo().noquote() << "project group" << name << "saved";
    return true;
}

bool WizardPara::ChangeProject(QString name)
{
    if (!WizardPara::isPlainGroupName(name)) {
        qCWarning(level_1).noquote() << "project group change refused: not a plain group name:"
                                     << name.toUtf8().toPercentEncoding();
        return false;
    }
    const QString source = groupDir(name);
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() || sourceInfo.isSymLink()) {
        qCWarning(level_1).noquote() << "project group" << name << "does not exist: nothing changed";
        return false;
    }
    QString current = GetTableValue(QStringLiteral("sysparam"), QStringLiteral("project_name"));
    if (current.isEmpty())
        current = QStringLiteral("backup_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (!BackupProject(current)) {
        qCWarning(level_1).noquote() << "project group change to" << name << "refused: the working files could not"
                                     << "be saved as" << current;
        return false;
    }
    // The group, staged in the working folder so that the swap is renames.
    const QDir work(QStringLiteral("."));
    const QString staged = stagingName(QStringLiteral("incoming"));
    const QDir group(source);
    if (!copyInto(group, workingEntries(group), staged)) {
        qCWarning(level_1).noquote() << "project group change to" << name << "failed while copying: nothing changed";
        return false;
    }
    const QString previous = stagingName(QStringLiteral("previous"));
    const QStringList incoming = workingEntries(QDir(staged));
    QJsonObject journal{{QStringLiteral("state"), QStringLiteral("swapping")},
                        {QStringLiteral("group"), name},
                        {QStringLiteral("previous"), previous},
                        {QStringLiteral("incoming"), staged},
                        {QStringLiteral("entries"), QJsonArray::fromStringList(incoming)}};
    // The journal first: from here a start finds the switch whole or undoes
    // it, whenever the program stops.
    if (!QDir().mkdir(previous) || !writeJournal(journal)) {
        QDir().rmdir(previous);
        removeTree(staged);
        qCWarning(level_1).noquote() << "project group change to" << name << "failed: nothing changed";
        return false;
    }
    if (m_host)
        m_host->closeDatabases();
    int renames = 0;
    bool ok = true;
    for (const QString& n : workingEntries(work)) {
        if (!(ok = renamePath(n, previous + QLatin1Char('/') + n)))
            break;
        killPoint(QString::number(++renames));
    }
    for (const QString& n : incoming) {
        if (!ok || !(ok = renamePath(staged + QLatin1Char('/') + n, n)))
            break;
        killPoint(QString::number(++renames));
    }
    if (ok) {
        syncFolder(QStringLiteral("."));
        journal.insert(QStringLiteral("state"), QStringLiteral("committed"));
        ok = writeJournal(journal);
    }
    if (!ok) {
        if (!rollBackSwitch(journal))
            qCWarning(level_1).noquote() << "project group change to" << name
                                         << "could not be undone now: the next start finishes undoing it";
        if (m_host)
            m_host->reopenDatabases();
        qCWarning(level_1).noquote() << "project group change to" << name << "failed: the working files are as before";
        return false;
    }
    // The record outside the working files follows the project's own.
    TeachingRecord::followWorkingRecord();
    killPoint(QStringLiteral("committed"));
    finishSwitch(journal);
    qInfo().noquote() << "project group changed to" << name << "(saved the previous files as" << current << ")";
    return true;
}

bool WizardPara::DeleteProject(QString name)
{
    if (!WizardPara::isPlainGroupName(name) || name == QLatin1String(kFactoryGroup)) {
        qCWarning(level_1).noquote() << "project group delete refused: not a group that may be removed:"
                                     << name.toUtf8().toPercentEncoding();
        return false;
    }
    if (name == GetTableValue(QStringLiteral("sysparam"), QStringLiteral("project_name"))) {
        qCWarning(level_1).noquote() << "project group delete refused:" << name << "is the current group";
        return false;
    }
    const QString dir = groupDir(name);
    const QFileInfo info(dir);
    if (!info.exists() && !info.isSymLink())
        return false;
    // The group leaves its place in one rename, then goes.
    const QString doomed = QStringLiteral("%1/%2").arg(QLatin1String(kGroupRoot), stagingName(QStringLiteral("deleted")));
    if (!renamePath(dir, doomed))
        return false;
    removeTree(doomed);
    qInfo().noquote() << "project group" << name << "deleted";
    return true;
}

QStringList WizardPara::recoverProjectFiles()
{
    QStringList said;
    const auto say = [&said](const QString& text) {
        qCWarning(level_1).noquote() << text;
        said << text;
    };
    // A switch the program did not see to its end.
    QFile file{QLatin1String(kSwitchJournal)};
    if (file.exists()) {
        const QJsonObject journal =
            file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        file.close();
        const QString group = journal.value(QStringLiteral("group")).toString();
        const QString state = journal.value(QStringLiteral("state")).toString();
        const bool named = isStagingName(journal.value(QStringLiteral("previous")).toString(), "previous")
                           && isStagingName(journal.value(QStringLiteral("incoming")).toString(), "incoming");
        if (!named) {
            say(QStringLiteral("project group switch journal %1 cannot be read: the staging entries are left for the "
                               "operator")
                    .arg(QLatin1String(kSwitchJournal)));
        } else if (state == QLatin1String("committed")) {
            TeachingRecord::followWorkingRecord();
            finishSwitch(journal);
            say(QStringLiteral("project group switch to %1 was interrupted after its files were in place: finished")
                    .arg(group));
        } else if (rollBackSwitch(journal)) {
            say(QStringLiteral("project group switch to %1 was interrupted half done: rolled back, the working files "
                               "are as before")
                    .arg(group));
        } else {
            say(QStringLiteral("project group switch to %1 was interrupted half done and could not be rolled back")
                    .arg(group));
        }
    }
    // Staging a kill left behind, with no switch under way.
    const bool switching = QFileInfo::exists(QLatin1String(kSwitchJournal));
    const QDir work(QStringLiteral("."));
    for (const QString& n : work.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!switching && (isStagingName(n, "previous") || isStagingName(n, "incoming"))) {
            removeTree(n);
            say(QStringLiteral("project group: staging entry %1 left by an interrupted switch removed").arg(n));
        } else if (n.startsWith(QLatin1String(kSwitchJournal) + QLatin1Char('.'))) {
            QFile::remove(n);
        }
    }
    const QDir groups{QLatin1String(kGroupRoot)};
    for (const QString& n : groups.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = groups.filePath(n);
        if (isStagingName(n, "backup") || isStagingName(n, "deleted")) {
            removeTree(path);
            say(QStringLiteral("project group: staging entry %1 left by a kill removed").arg(path));
        } else if (isStagingName(n, "replaced")) {
            // ".replaced-<12 hex digits>-<group>": the group before a backup
            // replaced it.
            const QString name = n.mid(int(qstrlen(".replaced-")) + 13);
            const QString target = groupDir(name);
            const QFileInfo replacement(target);
            if (WizardPara::isPlainGroupName(name) && !replacement.exists() && !replacement.isSymLink()
                && renamePath(path, target)) {
                say(QStringLiteral("project group %1 was being replaced when the program stopped: the old group is back")
                        .arg(name));
            } else {
                removeTree(path);
                say(QStringLiteral("project group: staging entry %1 left by a kill removed").arg(path));
            }
        }
    }
    return said;
}
