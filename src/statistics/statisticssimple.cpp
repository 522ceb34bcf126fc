/*
 * Counts results per key in memory and mirrors them to a JSON file through one shared object. The
 * constructor loads the file and starts the timer; the timer, a clear and the destructor all go
 * through saveToFile. Two counters decide whether a save writes: each change raises m_changes, and
 * a successful save moves m_saved up to the value it covered.
 */
#include "statistics/statisticssimple.h"

#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/storagespacenotice.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

namespace {
StatisticsSimple* g_instance = nullptr;
QMutex g_instanceMutex;
}  // namespace

// Construction, including the file load, runs under the lock, so two first callers cannot create
// two objects. The returned pointer is valid only until releaseInstance.
StatisticsSimple* StatisticsSimple::getInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new StatisticsSimple();
    return g_instance;
}

void StatisticsSimple::releaseInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

StatisticsSimple::StatisticsSimple() : m_path(QStringLiteral("./workspace/") + QStringLiteral("simple_total.json"))
{
    loadFromFile();
    connect(&m_timer, &QTimer::timeout, this, &StatisticsSimple::saveToFile);
    // The ticks need a running event loop in the creating thread; without one, only a clear or the
    // destructor saves.
    m_timer.start(30000);
}

StatisticsSimple::~StatisticsSimple() { saveToFile(); }

void StatisticsSimple::incrementTotal(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // operator[] adds a zero entry for a new key before counting.
    ++m_map[key].total;
    ++m_changes;
}

void StatisticsSimple::incrementNG(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    ++m_map[key].ng;
    ++m_changes;
}

SStatisticsSimple StatisticsSimple::getStatistics(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_map.value(key);
}

QMap<QString, SStatisticsSimple> StatisticsSimple::getAllStatistics() const
{
    QMutexLocker lock(&m_mutex);
    return m_map;
}

void StatisticsSimple::clearAllStatistics()
{
    {
        QMutexLocker lock(&m_mutex);
        m_map.clear();
        // Raised even when the map was already empty, so the save below does not skip the write.
        ++m_changes;
    }
    // Saved outside the lock: the save takes it again to copy the totals.
    saveToFile();
}

void StatisticsSimple::loadFromFile()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject()) {
        // Filling the map counts as a change, which would make the next save rewrite the same
        // data; hence the adjustment of m_saved below.
        variantMapToStatistics(jsonToVariantMap(doc.object()));
        QMutexLocker lock(&m_mutex);
        m_saved = m_changes;  // what was loaded is on file already
    } else {
        qCWarning(level_1).noquote() << "simple totals file is not a JSON object, ignored:" << m_path;
    }
}

// The file is written without the lock, so counting goes on meanwhile. Example: `changes` is read
// as 7 and an increment lands before the snapshot; the file then holds 8 changes but m_saved
// becomes 7, so the next save writes once more and nothing is lost. On failure m_saved stays put,
// which is what causes the retry.
bool StatisticsSimple::saveToFile()
{
    quint64 changes = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_changes == m_saved)
            return true;
        changes = m_changes;
    }
    // Locks m_mutex itself, so the block above must have released it: the mutex is not recursive.
    const QVariantMap snapshot = statisticsToVariantMap();
    QString why;
    if (!replaceFileContent(m_path, QJsonDocument(variantMapToJson(snapshot)).toJson(QJsonDocument::Indented), &why)) {
        qCWarning(level_1).noquote() << "simple totals not saved:" << m_path << why;
        StorageSpaceNotice::writeFailed(QStringLiteral("simple totals"), m_path, why);
        return false;
    }
    StorageSpaceNotice::writeSucceeded(m_path);
    QMutexLocker lock(&m_mutex);
    // Changes made while writing are in a later save (the snapshot was taken
    // after `changes` was read, so it holds at least those).
    if (m_saved < changes)
        m_saved = changes;
    return true;
}

QJsonObject StatisticsSimple::variantMapToJson(const QVariantMap& map) const
{
    QJsonObject obj;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().type() == QVariant::Map)
            obj.insert(it.key(), variantMapToJson(it.value().toMap()));
        else
            obj.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return obj;
}

QVariantMap StatisticsSimple::jsonToVariantMap(const QJsonObject& obj) const
{
    QVariantMap map;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.value().isObject())
            map.insert(it.key(), jsonToVariantMap(it.value().toObject()));
        else
            map.insert(it.key(), it.value().toVariant());
    }
    return map;
}

QVariantMap StatisticsSimple::statisticsToVariantMap() const
{
    QMutexLocker lock(&m_mutex);
    QVariantMap out;
    for (auto it = m_map.begin(); it != m_map.end(); ++it)
        out.insert(it.key(), QVariantMap{{QStringLiteral("total"), it->total}, {QStringLiteral("ng"), it->ng}});
    return out;
}

// Replaces all totals under one lock, so readers never see a half-filled map. A value that is not
// a map, or lacks a number, gives zeros.
void StatisticsSimple::variantMapToStatistics(const QVariantMap& map)
{
    QMutexLocker lock(&m_mutex);
    m_map.clear();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariantMap v = it.value().toMap();
        m_map[it.key()] = SStatisticsSimple{v.value(QStringLiteral("total")).toInt(), v.value(QStringLiteral("ng")).toInt()};
    }
    ++m_changes;
}
