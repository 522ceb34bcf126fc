#pragma once
// The flow's JSON as tests compare it.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace testsupport {

// The flow JSON without the parts' uuids ("obj"), which differ between builds.
inline QJsonValue withoutUuids(const QJsonValue& v)
{
    if (v.isArray()) {
        QJsonArray out;
        for (const QJsonValue& e : v.toArray())
            out.append(withoutUuids(e));
        return out;
    }
    if (!v.isObject())
        return v;
    QJsonObject out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() != "obj")
            out.insert(it.key(), withoutUuids(it.value()));
    }
    return out;
}

}  // namespace testsupport
