#pragma once
// Qt values as text wherever GoogleTest prints them (failure messages, the
// parameters in test lists): strings quoted, bytes escaped, JSON compact,
// times in ISO 8601, lists and other containers element by element
// ({ "a", "b" }) through these. Every test program is compiled with this
// header first (tests/CMakeLists.txt), so no comparison of Qt values prints
// raw bytes.
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"';
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            *os << '\\' << c;
        else if (c == '\n')
            *os << "\\n";
        else if (c == '\r')
            *os << "\\r";
        else if (c == '\t')
            *os << "\\t";
        else if (u < 0x20 || u == 0x7f)
            *os << "\\x" << "0123456789abcdef"[u >> 4] << "0123456789abcdef"[u & 0xf];
        else
            *os << c;  // UTF-8 passes as it is
    }
    *os << '"';
}

inline void PrintTo(const QString& text, std::ostream* os)
{
    PrintTo(text.toUtf8(), os);
}

inline void PrintTo(const QChar& c, std::ostream* os)
{
    PrintTo(QString(c), os);
}

inline void PrintTo(const QDateTime& time, std::ostream* os)
{
    *os << time.toString(Qt::ISODateWithMs).toStdString();
}

inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonArray& array, std::ostream* os)
{
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    switch (value.type()) {
    case QJsonValue::Object:
        PrintTo(value.toObject(), os);
        break;
    case QJsonValue::Array:
        PrintTo(value.toArray(), os);
        break;
    case QJsonValue::String:
        PrintTo(value.toString(), os);
        break;
    case QJsonValue::Double:
        *os << QByteArray::number(value.toDouble(), 'g', 17).toStdString();
        break;
    case QJsonValue::Bool:
        *os << (value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Null:
        *os << "null";
        break;
    case QJsonValue::Undefined:
        *os << "undefined";
        break;
    }
}

inline void PrintTo(const QVariant& value, std::ostream* os)
{
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}
