/*
 * Turns single members of a JSON request body into C++ values, one function per expected kind.
 * Both integer readers go through wholeNumber, so JSON numbers and decimal text obey one rule
 * there; the other readers check the JSON type themselves. An empty text means success, so a
 * caller tests the returned text before it uses the output. On a refusal the value output keeps
 * what it held.
 */
#include "httpapi/requestvalues.h"

#include <QJsonArray>

#include <climits>
#include <cmath>

namespace requestvalues {

bool wholeNumber(const QJsonValue& value, int* out)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The range test must come before the cast, because converting a double that does not fit
        // an int is undefined. 3.0 equals its floor and gives 3, 3.5 does not, and 2147483648.0 is
        // one past INT_MAX.
        if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
            return false;
        *out = int(d);
        return true;
    }
    if (value.isString()) {
        bool ok = false;
        const QString text = value.toString();
        const int n = text.toInt(&ok, 10);
        // toInt() ignores surrounding whitespace and takes a leading plus, so " 12" and "+5"
        // convert; these two tests refuse them.
        if (!ok || text.trimmed() != text || text.startsWith(QLatin1Char('+')))
            return false;
        *out = n;
        return true;
    }
    return false;
}

QString requireWhole(const QJsonObject& body, const QString& key, int* out)
{
    if (!body.contains(key))
        return QStringLiteral("\"%1\" is missing: a whole number is required").arg(key);
    if (!wholeNumber(body.value(key), out))
        return QStringLiteral("\"%1\" must be a whole number").arg(key);
    return {};
}

QString optionalWhole(const QJsonObject& body, const QString& key, int* out, bool* present)
{
    *present = body.contains(key);
    // A missing key leaves `out` alone, so a default the caller put there survives.
    if (*present && !wholeNumber(body.value(key), out))
        return QStringLiteral("\"%1\" must be a whole number").arg(key);
    return {};
}

QString optionalTextList(const QJsonObject& body, const QString& key, QStringList* out, bool* present)
{
    *present = body.contains(key);
    if (!*present)
        return {};
    const QJsonValue v = body.value(key);
    if (!v.isArray())
        return QStringLiteral("\"%1\" must be an array of texts").arg(key);
    // Gathered aside, so ["a", 3] is refused at its second element without "a" reaching `out`.
    QStringList list;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString())
            return QStringLiteral("\"%1\" must be an array of texts").arg(key);
        list << e.toString();
    }
    *out = list;
    return {};
}

QString requireText(const QJsonObject& body, const QString& key, QString* out)
{
    // A missing key yields an undefined value, which is no string either, so both cases get this
    // one message.
    if (!body.value(key).isString())
        return QStringLiteral("\"%1\" must be a text").arg(key);
    *out = body.value(key).toString();
    return {};
}

QString requireNumber(const QJsonObject& body, const QString& key, double* out)
{
    const QJsonValue v = body.value(key);
    // Numeric text such as "1.5" is refused here, unlike in wholeNumber.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return body.contains(key) ? QStringLiteral("\"%1\" must be a number").arg(key)
                                  : QStringLiteral("\"%1\" is missing: a number is required").arg(key);
    *out = v.toDouble();
    return {};
}

QString requireObject(const QJsonObject& body, const QString& key, QJsonObject* out)
{
    if (!body.value(key).isObject())
        return body.contains(key) ? QStringLiteral("\"%1\" must be an object").arg(key)
                                  : QStringLiteral("\"%1\" is missing: an object is required").arg(key);
    *out = body.value(key).toObject();
    return {};
}

QString optionalYesNo(const QJsonObject& body, const QString& key, bool* out)
{
    // There is no `present` flag here: a missing key overwrites `out` with false.
    if (!body.contains(key)) {
        *out = false;
        return {};
    }
    const QJsonValue v = body.value(key);
    if (v.isBool()) {
        *out = v.toBool();
        return {};
    }
    if (v.isDouble() && std::isfinite(v.toDouble())) {
        *out = v.toDouble() != 0;
        return {};
    }
    if (v.isString()) {
        // The text is not trimmed, and "1" or "0" as text matches neither list, so it falls
        // through to the refusal.
        const QString text = v.toString().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes")) {
            *out = true;
            return {};
        }
        if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("off")) {
            *out = false;
            return {};
        }
    }
    return QStringLiteral("\"%1\" must be true or false (also \"yes\", \"no\", \"off\", 1 or 0)").arg(key);
}

}  // namespace requestvalues
