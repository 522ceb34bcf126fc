/*
 * Turns one received HTTP request into the record that handlers read. requestRecordFrom copies the
 * connection id, peer, URL, method and query, then walks the headers once. The Content-Type found
 * there decides whether the body is parsed into the record's JSON object or kept as raw bytes.
 * unreadJsonBodyReason later works from those same fields to say why a request has no JSON. The
 * only state kept between calls is commonText's lookup tables, built on first use and only read
 * afterwards.
 */
#include "httpapi/httprequestparsing.h"
#include "foundation/logmanager.h"

#include "foundation/publictools.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The method and the header names and values nearly every request carries,
// converted once: a copy of one allocates nothing. Anything else is converted
// from UTF-8 as it comes.
QString commonText(const QByteArray& bytes)
{
    static const std::pair<QByteArray, QString> table[] = {
        {QByteArrayLiteral("GET"), QStringLiteral("GET")},
        {QByteArrayLiteral("POST"), QStringLiteral("POST")},
        {QByteArrayLiteral("Host"), QStringLiteral("Host")},
        {QByteArrayLiteral("User-Agent"), QStringLiteral("User-Agent")},
        {QByteArrayLiteral("Connection"), QStringLiteral("Connection")},
        {QByteArrayLiteral("close"), QStringLiteral("close")},
        {QByteArrayLiteral("keep-alive"), QStringLiteral("keep-alive")},
        {QByteArrayLiteral("Accept"), QStringLiteral("Accept")},
        {QByteArrayLiteral("*/*"), QStringLiteral("*/*")},
        {QByteArrayLiteral("Content-Type"), QStringLiteral("Content-Type")},
        {QByteArrayLiteral("Content-Length"), QStringLiteral("Content-Length")},
        {QByteArrayLiteral("application/json"), QStringLiteral("application/json")},
        {QByteArrayLiteral("User-ID"), QStringLiteral("User-ID")},
        {QByteArrayLiteral("Accept-Encoding"), QStringLiteral("Accept-Encoding")},
    };
    // The table by length: a lookup compares with one to three entries.
    constexpr int kLongest = 24;
    static const std::array<std::vector<const std::pair<QByteArray, QString>*>, kLongest + 1> bySize = [] {
        std::array<std::vector<const std::pair<QByteArray, QString>*>, kLongest + 1> buckets;
        // The buckets hold pointers into the static table, so the loop must go by reference: the
        // address of a copy would dangle. An entry longer than kLongest would index past the
        // array.
        for (const auto& t : table)
            buckets[t.first.size()].push_back(&t);
        return buckets;
    }();
    const int size = bytes.size();
    if (size <= kLongest) {
        for (const auto* t : bySize[size]) {
            // The bucket guarantees equal lengths, so comparing size bytes is enough. The match is
            // case-sensitive: "host" misses "Host" and is converted below with its own spelling
            // kept.
            if (std::memcmp(t->first.constData(), bytes.constData(), static_cast<size_t>(size)) == 0)
                return t->second;
        }
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

// Splits at "&" and keeps the last value of a repeated key. For example "a=1&&b&=c=2=3" gives
// a="1", b="" and c="2=3". Percent escapes and "+" pass through unchanged.
QMap<QString, QVariant> parseHttpQuery(const QByteArray& query)
{
    QMap<QString, QVariant> out;
    if (query.isEmpty())
        return out;  // nearly every request: no split list to build
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // Leading "=" are skipped; the key ends at the next "=", the value
        // is everything after it.
        int start = 0;
        while (start < part.size() && part.at(start) == '=')
            ++start;
        if (start == part.size())
            continue;
        const int eq = part.indexOf('=', start);
        const QByteArray key = eq < 0 ? part.mid(start) : part.mid(start, eq - start);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return out;
}

// Compares only the media type, without parameters or case: "Application/JSON ; charset=utf-8"
// matches, "application/json-patch+json" does not.
bool isJsonContentType(const QString& contentType)
{
    const int semicolon = contentType.indexOf(QLatin1Char(';'));
    const QStringRef media = contentType.leftRef(semicolon).trimmed();  // -1: the whole text
    return media.compare(QLatin1String("application/json"), Qt::CaseInsensitive) == 0;
}

QString headerValueAnyCase(const httpserver::HeaderList& headers, const char* name)
{
    for (const auto& h : headers) {
        // The first match wins. A header present without a value gives an empty but non-null text,
        // so callers can tell it from an absent one, which gives a null text.
        if (qstricmp(h.first.constData(), name) == 0)
            return QString::fromUtf8(h.second.isNull() ? QByteArray("") : h.second);
    }
    return QString();
}

// Returns a null text when there is nothing to explain. The invalid flag is tested first because a
// failed parse leaves the record's body empty, which the next test would take for a request
// without a body.
QString unreadJsonBodyReason(const CTask_FormData_Mongoose& req)
{
    if (req.data.json_invalid)
        return QStringLiteral("the body does not parse as a JSON object");
    if (req.data.body.isEmpty() || isJsonContentType(req.data.content_type))
        return QString();
    // Null means the header was absent; an empty Content-Type that was sent is quoted in the
    // message below instead.
    if (req.data.content_type.isNull())
        return QStringLiteral("the body was not read: the request has no \"Content-Type: application/json\"");
    return QStringLiteral("the body was not read: its Content-Type is \"%1\", not application/json")
        .arg(req.data.content_type);
}

CTask_FormData_Mongoose requestRecordFrom(const httpserver::Exchange& ex, const QByteArray& body)
{
    return requestRecordFrom(ex, body, QString::fromUtf8(ex.path()));
}

CTask_FormData_Mongoose requestRecordFrom(const httpserver::Exchange& ex, const QByteArray& body, const QString& url)
{
    CTask_FormData_Mongoose rec;
    // finishWorkAction delivers the reply by this id, so it has to travel with the record.
    rec.connection = ex.id;
    rec.peer_ip = ex.peerIp;
    rec.data.url = url;
    rec.data.method = commonText(ex.method);
    rec.data.query = parseHttpQuery(ex.query());
    // One pass: every header into the map, and the first of each of the
    // three named ones (any case) taken from the same converted text.
    QString agent, contentType, userId;
    bool haveAgent = false, haveType = false, haveUser = false;
    for (const auto& h : ex.headers) {
        const QString value = commonText(h.second);
        QString* wanted = nullptr;
        // The length test cheaply skips shorter names before the comparison. Once the flag is set,
        // a repeated header no longer changes the named field but still goes into the header map.
        if (!haveAgent && h.first.size() >= 10 && qstricmp(h.first.constData(), "User-Agent") == 0) {
            haveAgent = true;
            wanted = &agent;
        } else if (!haveType && h.first.size() >= 12 && qstricmp(h.first.constData(), "Content-Type") == 0) {
            haveType = true;
            wanted = &contentType;
        } else if (!haveUser && h.first.size() >= 7 && qstricmp(h.first.constData(), "User-ID") == 0) {
            haveUser = true;
            wanted = &userId;
        }
        if (wanted)
            *wanted = h.second.isNull() ? QString::fromUtf8("") : value;  // present: never a null text
        rec.data.headers.insert(commonText(h.first), value);
    }
    // Only an absent User-Agent gets a generated id; one sent empty stays empty.
    rec.data.user_agent = haveAgent ? agent : new_uuid(0);
    rec.data.content_type = contentType;
    rec.data.user_id = userId;
    // A request without a Content-Type also ends here, with its raw body kept and no JSON parsed.
    if (!isJsonContentType(rec.data.content_type)) {
        rec.data.body = body;
        return rec;
    }
    if (body.isEmpty())
        return rec;  // no body: nothing to parse
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    // Valid JSON that is not an object, such as "[1]", parses without error but is still marked
    // invalid. The record is returned either way, so refusing the request is left to the code that
    // reads it.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        rec.data.json_invalid = true;
        qCWarning(level_1) << "parseAnd2Queue" << "json error:"
                   << (err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object"))
                   << rec.data.url;
    } else {
        rec.data.json = doc.object();
    }
    return rec;
}
