#pragma once

#include "db/database.h"
#include "test_env.h"
#include "db/preferences.h"

#include <QEventLoop>
#include <QTemporaryDir>

#include <qcoro6/qcoro/qcorotask.h>

// Waits for a task on a nested event loop and hands back its result or
// rethrows its exception (QCoro::waitFor never returns from a task that
// throws).
template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result.emplace(true);
            } else {
                result.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// A fresh preference store whose database folder is a new temporary folder;
// the database is closed again when the fixture ends.
class DbFolderFixture {
public:
    DbFolderFixture()
    {
        // A late write of an earlier test (a job's record landing after its
        // fixture closed the database) may have opened it again, in a folder
        // since removed: this fixture starts from none open.
        awaitTask(JobDatabase::close());
        TestEnv::freshPreferences();
        JobDatabase::setFolderSetting(nullptr, nullptr);
        Preferences::instance().setString(JobDatabase::folderPreferenceKey(), _dir.path());
    }
    ~DbFolderFixture()
    {
        awaitTask(JobDatabase::close());
        // A write that lands after this (the process's last work ends after
        // the last test) opens the database again: in the test process's own
        // folder, removed with it, not in this temporary folder made anew.
        Preferences::instance().setString(JobDatabase::folderPreferenceKey(),
                                          qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/late-db"));
    }

    QString folder() const { return _dir.path(); }
    QString dbPath() const { return _dir.filePath(JobDatabase::fileName()); }
    std::shared_ptr<Database> db() const { return awaitTask(JobDatabase::database()); }
    // Runs raw SQL of the test's own (fixtures, checks).
    QList<DbRow> sql(const QString &text, const QVariantList &args = {}) const
    {
        return awaitTask(db()->query(text, args));
    }

private:
    QTemporaryDir _dir;
};
