// Opens the job database in the folder given as the first argument and adds
// one saved job titled with the second argument. Exit code 0 on success.
#include "db/database.h"
#include "db/job.h"

#include <QCoreApplication>

#include <qcoro6/qcoro/qcorotask.h>

#include <cstdio>

namespace {
QCoro::Task<int> addJob(QString title)
{
    try {
        Job job;
        job.setTitle(title);
        co_await Job::insert(job);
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
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    JobDatabase::setFolderSetting([folder] { return folder; }, [](const QString &) {});
    return QCoro::waitFor(addJob(QString::fromLocal8Bit(argv[2])));
}
