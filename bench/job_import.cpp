// Imports a file of 4,000 saved jobs (or as many as the first argument says)
// that all share one title into a job database that already holds that
// title; prints how long the import (one transaction, so the time the
// database is held) took.
#include "db/database.h"
#include "db/job.h"
#include "util/jobs/job_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro6/qcoro/qcorotask.h>

#include <cstdio>

namespace {
int jobCount = 4000;

QCoro::Task<int> run(QString file)
{
    try {
        Job existing;
        existing.setTitle(QStringLiteral("Same"));
        existing.setType(9);
        co_await Job::insert(existing);

        QElapsedTimer timer;
        timer.start();
        const QList<Job> added = co_await importJobsFromFile(file);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (added.size() != jobCount || added.last().title() != QStringLiteral("Same (%1)").arg(jobCount)) {
            std::fprintf(stderr, "imported %lld jobs\n", qint64(added.size()));
            co_return 1;
        }
        std::printf("job import: %d jobs of one title in %.3f s (%.0f jobs/s)\n", jobCount, seconds, jobCount / seconds);
        co_await JobDatabase::close();
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        co_return 1;
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        jobCount = std::max(1, QByteArray(argv[1]).toInt());
    QTemporaryDir dir;
    const QString folder = dir.path();
    JobDatabase::setFolderSetting([folder] { return folder; }, [](const QString &) {});
    const QString file = dir.filePath(QStringLiteral("jobs.json"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write("[");
    for (int i = 0; i < jobCount; ++i)
        out.write(QByteArray(i ? "," : "") + R"({"title":"Same","type":9,"srcRemote":"left","srcPath":"docs",)"
                  + R"("dstRemote":"right","dstPath":"backup","connectionName":"Embedded Rclone"})");
    out.write("]");
    out.close();
    return QCoro::waitFor(run(file));
}
