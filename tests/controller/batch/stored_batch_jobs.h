#pragma once

#include "../../db/db_test_util.h"

#include "db/batch_job.h"

#include <optional>

// Batch jobs as the designer's tests store and read them back.
namespace storedbatch {
inline QStringList idsOf(const QList<BatchStep> &steps)
{
    QStringList out;
    for (const BatchStep &s : steps)
        out.append(s.id());
    return out;
}

inline QList<int> ordersOf(const QList<BatchStep> &steps)
{
    QList<int> out;
    for (const BatchStep &s : steps)
        out.append(s.order());
    return out;
}

// Stores a batch job with `steps` and gives it with its id.
inline BatchJob storedJob(const QString &title, const QList<BatchStep> &steps, const QString &connection = QString())
{
    BatchJob b;
    b.setTitle(title);
    b.setSteps(steps);
    b.setCreated(QStringLiteral("2026-01-02 03:04:05"));
    if (!connection.isEmpty())
        b.setConnectionName(connection);
    b.setId(awaitTask(BatchJob::insert(b)));
    return b;
}

inline std::optional<BatchJob> jobTitled(const QString &title)
{
    for (const BatchJob &b : awaitTask(BatchJob::getAll()))
        if (b.title() == title)
            return b;
    return std::nullopt;
}
} // namespace storedbatch
