#pragma once

#include "../db/db_test_util.h"

#include "db/job.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace storedjobs {
// A job of `type` from src:a to dst:b with `config`, as read from the
// store (not stored).
inline Job configured(qint64 type, const QString &config)
{
    Job j;
    j.setTitle(QStringLiteral("Plan"));
    j.setType(type);
    j.setSrcRemote(QStringLiteral("src"));
    j.setSrcPath(QStringLiteral("a"));
    j.setDstRemote(QStringLiteral("dst"));
    j.setDstPath(QStringLiteral("b"));
    j.setConfigJson(config);
    return j;
}

// Stores a job between two local folders under tmp/ and gives its id:
// `children` is its child list (JSON), `child` marks a child row.
inline qint64 storeJob(const QString &title, const std::optional<QString> &connection, qint64 type = Job::syncType,
                       const QString &children = QString(), bool child = false)
{
    Job j;
    j.setTitle(title);
    j.setType(type);
    j.setSrcRemote(QStringLiteral("/"));
    j.setSrcPath(QStringLiteral("tmp/a"));
    j.setDstRemote(QStringLiteral("/"));
    j.setDstPath(QStringLiteral("tmp/") + title);
    j.setConfigJson(QStringLiteral("{}"));
    if (connection)
        j.setConnectionName(*connection);
    if (!children.isEmpty())
        j.setAnotherAddTargetList(children);
    j.setIsChildJob(child ? QStringLiteral("true") : QStringLiteral("false"));
    return awaitTask(Job::insert(j));
}

// The titles of the jobs in an export file, sorted; empty when it cannot be
// read.
inline QStringList exportedTitles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList titles;
    for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).array())
        titles.append(v.toObject().value(QStringLiteral("title")).toString());
    titles.sort();
    return titles;
}
} // namespace storedjobs
