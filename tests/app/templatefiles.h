#pragma once
// What a camera's working directory holds of its templates, and what its
// run state offers, as the tests of teaching read them.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

// Every template file of every step, "cammer12/template01.bmp", sorted.
inline QStringList templateFiles(const QString& appDir)
{
    QStringList out;
    const QDir app(appDir);
    for (const QString& dir : app.entryList({"cammer1*"}, QDir::Dirs)) {
        for (const QString& name : QDir(app.filePath(dir)).entryList({"template*.bmp"}, QDir::Files))
            out << dir + "/" + name;
    }
    out.sort();
    return out;
}

// The mould step's template files ("cammer12"): file name to the MD5 of its
// bytes.
inline QMap<QString, QByteArray> mouldTemplates(const QString& appDir)
{
    QMap<QString, QByteArray> out;
    const QDir dir(appDir + "/cammer12");
    for (const QString& name : dir.entryList({"template*.bmp"}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
    }
    return out;
}

// The routes a run state's "release_actions" offers.
inline QStringList releaseActionsOf(const QJsonObject& state)
{
    QStringList out;
    for (const QJsonValue& v : state.value("release_actions").toArray())
        out << v.toString();
    return out;
}
