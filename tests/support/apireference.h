#pragma once
// The integrator's reference docs/api.md as the route tests read it. A
// route is a heading whose text begins with its path ("#### `/dide/...`");
// the routes of one program are those under its "## " heading (the one
// whose text begins with the program's name), up to the next "## " heading.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testsupport {

inline QString apiReference()
{
    QFile file(QStringLiteral(ORVALE_SOURCE_DIR "/docs/api.md"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The path a heading line names, or an empty text when it names none.
inline QString headingPath(const QString& line)
{
    static const QRegularExpression heading(QStringLiteral("^#+\\s+`?(/[^\\s`]*)"));
    const QRegularExpressionMatch m = heading.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The paths headed under the "## " heading that begins with `program`; every
// path headed in the whole document when `program` is empty.
inline QStringList documentedRoutes(const QString& markdown, const QString& program = QString())
{
    QStringList paths;
    bool inSection = program.isEmpty();
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        if (!program.isEmpty() && line.startsWith(QLatin1String("## ")))
            inSection = line.startsWith(QLatin1String("## ") + program);
        const QString path = headingPath(line);
        if (inSection && !path.isEmpty())
            paths << path;
    }
    return paths;
}

// Every "/dide/..." path the document mentions, headings and text alike.
inline QSet<QString> mentionedPaths(const QString& markdown)
{
    QSet<QString> paths;
    static const QRegularExpression path(QStringLiteral("/dide/[A-Za-z0-9_/]*[A-Za-z0-9_]"));
    for (auto it = path.globalMatch(markdown); it.hasNext();)
        paths.insert(it.next().captured(0));
    return paths;
}

// The keys the reference describes in its tables: those named in the first
// cell of a table row ("| `key` | …", several keys of one row as
// "`a`, `b`").
inline QSet<QString> tabledKeys(const QString& markdown)
{
    QSet<QString> keys;
    static const QRegularExpression name(QStringLiteral("`([^`]+)`"));
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("| ")))
            continue;
        const QString first = line.section(QLatin1Char('|'), 1, 1);
        for (auto it = name.globalMatch(first); it.hasNext();)
            keys.insert(it.next().captured(1));
    }
    return keys;
}

// The routes of `program` in the reference are those of its route table,
// each headed once; and every "/dide/" path the reference mentions is
// headed somewhere in it (a route, or a push to the application).
inline void expectRoutesDocumented(const QString& program, QStringList table)
{
    const QString markdown = apiReference();
    ASSERT_FALSE(markdown.isEmpty()) << "docs/api.md cannot be read";
    QStringList documented = documentedRoutes(markdown, program);
    ASSERT_FALSE(table.isEmpty());
    const QSet<QString> tableSet(table.begin(), table.end());
    const QSet<QString> documentedSet(documented.begin(), documented.end());
    for (const QString& route : table)
        EXPECT_TRUE(documentedSet.contains(route)) << route.toStdString() << " is not in docs/api.md under "
                                                   << program.toStdString();
    for (const QString& route : documented)
        EXPECT_TRUE(tableSet.contains(route)) << "docs/api.md names " << route.toStdString() << " under "
                                              << program.toStdString() << ", which it does not serve";
    EXPECT_EQ(documented.size(), documentedSet.size()) << "a route headed twice: " << documented.join(' ').toStdString();
    const QStringList headed = documentedRoutes(markdown);
    const QSet<QString> headedSet(headed.begin(), headed.end());
    for (const QString& path : mentionedPaths(markdown))
        EXPECT_TRUE(headedSet.contains(path)) << "docs/api.md mentions " << path.toStdString()
                                              << ", which it does not describe";
}

}  // namespace testsupport
