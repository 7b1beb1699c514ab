/*
 * Gives the comparison tests a common shorthand: rows become short strings that a test can compare
 * in one step, and rclone listings are built as JSON replies for FakeHttpServer. listRequests
 * reads back from the server how many listings were asked for.
 */
#pragma once

#include "controller/compare/compare_item.h"
#include "fake_http_server.h"

#include <QJsonArray>
#include <QStringList>

// "left|right|type" of one row ("-" for a missing side).
inline QString rowText(const CompareItem &row)
{
    // Indexed by the number of row.type, so the names must follow the enum's order, one for each
    // value.
    static const char *const types[] = {"copyToRight", "copyToLeft", "equal", "notEqual", "none"};
    return (row.leftItem ? row.leftItem->Name : QStringLiteral("-")) + QLatin1Char('|')
           + (row.rightItem ? row.rightItem->Name : QStringLiteral("-")) + QLatin1Char('|')
           + QString::fromLatin1(types[static_cast<int>(row.type)]);
}

// The rows of a batch, joined with ", ".
inline QString batchText(const CompareBatch &batch)
{
    QStringList parts;
    for (const CompareItemPtr &row : batch)
        parts << rowText(*row);
    return parts.join(QStringLiteral(", "));
}

inline QStringList rowsText(const QList<CompareItemPtr> &rows)
{
    QStringList out;
    for (const CompareItemPtr &row : rows)
        out << rowText(*row);
    return out;
}

// One operations/list entry as rclone sends it.
inline QJsonObject listEntry(const QString &path, qint64 size, bool dir = false, const QString &id = QString())
{
    // The path "a/b.txt" gives the name "b.txt". A directory has size -1, whatever size was
    // passed.
    QJsonObject e{{"Path", path},
                  {"Name", path.section(QLatin1Char('/'), -1)},
                  {"Size", dir ? -1 : size},
                  {"MimeType", dir ? "inode/directory" : "text/plain"},
                  {"ModTime", "2026-01-05T09:00:00Z"},
                  {"IsDir", dir}};
    // Without an id the key is left out, not sent empty.
    if (!id.isEmpty())
        e.insert(QStringLiteral("ID"), id);
    return e;
}

inline FakeHttpServer::Response listReply(const QJsonArray &list, int delayMs = 0)
{
    FakeHttpServer::Response r = FakeHttpServer::Response::json({{"list", list}});
    r.delayBeforeStatusMs = delayMs;
    return r;
}

inline int listRequests(const FakeHttpServer &server)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.pathOnly() == "/operations/list" ? 1 : 0;
    return n;
}
