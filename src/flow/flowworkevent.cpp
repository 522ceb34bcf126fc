/*
 * Turns one camera's step result into a string-keyed map and back, and compares two results field
 * by field; a new field has to go into the constructor, toMap() and operator== alike, with the
 * same key on both map sides, or it is lost on the way or ignored by the comparison.
 */
#include "flow/flowworkevent.h"

SCollect_Unit::SCollect_Unit(const QVariantMap& map)
    : is_valid(map.value(QStringLiteral("is_valid")).toBool())
    , detect_model(map.value(QStringLiteral("detect_model")).toInt())
    , detect(map.value(QStringLiteral("detect")).toInt())
    , result(map.value(QStringLiteral("result")).toBool())
    , inspected(map.value(QStringLiteral("inspected")).toBool())
    , calculate_time(map.value(QStringLiteral("calculate_time")).toInt())
    , calculate_times(map.value(QStringLiteral("calculate_times")).toInt())
    , collect_time(map.value(QStringLiteral("collect_time")).toLongLong())
    , picture_refusal(map.value(QStringLiteral("picture_refusal")).toString())
{
}

QVariantMap SCollect_Unit::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("is_valid"), is_valid);
    map.insert(QStringLiteral("detect_model"), detect_model);
    map.insert(QStringLiteral("detect"), detect);
    map.insert(QStringLiteral("result"), result);
    map.insert(QStringLiteral("inspected"), inspected);
    map.insert(QStringLiteral("calculate_time"), calculate_time);
    map.insert(QStringLiteral("calculate_times"), calculate_times);
    map.insert(QStringLiteral("collect_time"), collect_time);
    // An empty refusal is left out, and the constructor reads the missing key back as an empty
    // string, so a unit still compares equal after a trip through the map.
    if (!picture_refusal.isEmpty())
        map.insert(QStringLiteral("picture_refusal"), picture_refusal);
    return map;
}

bool SCollect_Unit::operator==(const SCollect_Unit& o) const
{
    return is_valid == o.is_valid && detect_model == o.detect_model && detect == o.detect
           && result == o.result && inspected == o.inspected && calculate_time == o.calculate_time
           && calculate_times == o.calculate_times && collect_time == o.collect_time
           && picture_refusal == o.picture_refusal;
}
