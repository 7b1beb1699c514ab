#include "../db/db_test_util.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_names.h"
#include "db/history.h"
#include "util/clock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

Job storedJob(const QString &title, qint64 type, const QString &from, const QString &to, const QString &config)
{
    Job j;
    j.setTitle(title);
    j.setType(type);
    j.setSrcRemote(QStringLiteral("/"));
    j.setSrcPath(from);
    j.setDstRemote(QStringLiteral("/"));
    j.setDstPath(to);
    j.setConfigJson(config);
    const qint64 id = awaitTask(Job::insert(j));
    return awaitTask(Job::get(id));
}

History onlyRun(const Job &job)
{
    const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
    return runs.isEmpty() ? History() : runs.last();
}
} // namespace

// Saved copy, sync and bisync jobs run by a real rclone on temporary folders
// (a file named x{y.txt among them).
class TestRealJobRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QObject> _screen;

    QString path(const QString &rel) const { return _dir->filePath(rel); }

    bool run(const Job &job, bool withResync = false)
    {
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        if (!awaitTask(JobRunner::runJob(job, _screen.get(), false, withResync)))
            return false;
        return completed.wait(30000) || !completed.isEmpty();
    }

    QStringList commandBodies() const
    {
        QStringList out;
        for (const auto &r : _front->server().requests()) {
            if (r.pathOnly() == "/core/command")
                out << QString::fromUtf8(r.body);
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Polls sped up; the time limits of the calls stay where only a test
        // moves them (rclone's own bisync check takes its time).
        _clock = std::make_unique<ScaledClock>(0.2);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
    }
    void cleanupTestCase()
    {
        _front.reset();
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        AlertNotifier::instance().clearAlert();
        resetJobMonitor();
        _dir = std::make_unique<QTemporaryDir>();
        _front->server().clearRequests();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        for (const char *f : {"a/one.txt", "a/sub/two.txt", "a/x{y.txt"})
            QVERIFY(writeFile(path(QString::fromLatin1(f)), "content"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("b"))));
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        resetJobMonitor();
        ConnectionController::resetInstance();
        _db.reset();
    }

    void copyThenSync()
    {
        const Job copy = storedJob(QStringLiteral("Copy"), Job::copyType, path("a"), path("b"), QStringLiteral("{}"));
        QVERIFY(run(copy));
        for (const char *f : {"b/one.txt", "b/sub/two.txt", "b/x{y.txt"})
            QVERIFY2(QFile::exists(path(QString::fromLatin1(f))), f);
        History row = onlyRun(copy);
        QCOMPARE(row.status(), std::optional<QString>(QStringLiteral("completed")));
        QCOMPARE(row.numFiles(), std::optional<qint64>(3));

        QVERIFY(QFile::remove(path("a/one.txt")));
        const Job sync = storedJob(QStringLiteral("Sync"), Job::syncType, path("a"), path("b"),
                                   QStringLiteral(R"({"createEmptyDir":true})"));
        QVERIFY(run(sync));
        QVERIFY(!QFile::exists(path("b/one.txt")));
        QVERIFY(QFile::exists(path("b/x{y.txt")));
        QCOMPARE(onlyRun(sync).status(), std::optional<QString>(QStringLiteral("completed")));
        QVERIFY(commandBodies().isEmpty()); // only bisync runs are checked again
    }

    // A fast bisync run is checked again with a dry run, which finds nothing
    // wrong in a good run.
    void bisyncAndItsCheck()
    {
        const Job bisync = storedJob(QStringLiteral("Both ways"), Job::bisyncType, path("a"), path("b"),
                                     QStringLiteral(R"({"createEmptyDir":true})"));
        QSignalSpy checked(&JobRunner::instance(), &JobRunner::recheckDone);
        QVERIFY(run(bisync, true));
        QVERIFY(QFile::exists(path("b/x{y.txt")));
        QVERIFY(checked.wait(30000) || !checked.isEmpty());
        QCOMPARE(checked.first().at(2).toBool(), false);
        QCOMPARE(onlyRun(bisync).status(), std::optional<QString>(QStringLiteral("completed")));
        const QStringList bodies = commandBodies();
        QCOMPARE(bodies.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(bodies.first().toUtf8()).object();
        QCOMPARE(body.value("command").toString(), QStringLiteral("bisync"));
        const QVariantList args = body.value("arg").toArray().toVariantList();
        QVERIFY(args.contains(QStringLiteral("--dry-run")));
        QVERIFY(args.contains(QStringLiteral("--resync")));

        // A second run (no resync) carries a new file back.
        QVERIFY(writeFile(path("b/new.txt"), "new"));
        QVERIFY(run(bisync));
        QVERIFY(QFile::exists(path("a/new.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 30000);
        QCOMPARE(checked.last().at(2).toBool(), false);
        // The checks really ran: rclone 1.60 refuses flags its bisync lacks,
        // which would have failed the run.
        QVERIFY(AlertNotifier::instance().state().message.isEmpty());
    }

    // A custom flag the run cannot apply stops it before anything is sent,
    // naming the flag in the operation log and the run's history row: a name rclone does not know, and a check of bisync's
    // own command line, which the rc run would pass over without a word
    // while its dry-run check applied it.
    void aRefusedCheckFailsTheRun()
    {
        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        const auto forget = qScopeGuard([] { RcloneFlagNames::resetInstance(); });
        for (const QString &flags : {QStringLiteral("--fast-lst"), QStringLiteral("--check-access=maybe")}) {
            const Job job = storedJob(flags, Job::bisyncType, path("a"), path("b"),
                                      QStringLiteral(R"({"createEmptyDir":true,"customFlags":"%1"})").arg(flags));
            APICallLogNotifier::instance().clearLogs();
            const int sent = int(_front->server().requests().size());
            QVERIFY(!run(job, true));
            // A refused run is a failed run, with the reason.
            const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
            QCOMPARE(runs.size(), 1);
            QCOMPARE(runs.first().status(), std::optional<QString>(QStringLiteral("error")));
            QVERIFY(runs.first().failureDetails().value_or(QString()).contains(flags.section(QLatin1Char('='), 0, 0)));
            QCOMPARE(int(_front->server().requests().size()), sent);
            QVERIFY(!logRows().isEmpty());
            const QString name = flags.section(QLatin1Char('='), 0, 0);
            QVERIFY2(logRows().first().message.contains(name), qPrintable(logRows().first().message));
        }
    }

    // A bisync that cannot run (no earlier listings) ends as an error, and
    // its check raises the alert with rclone's error lines.
    void aFailingBisyncIsReported()
    {
        const Job bisync = storedJob(QStringLiteral("Never synced"), Job::bisyncType, path("a"), path("b"),
                                     QStringLiteral(R"({"createEmptyDir":true})"));
        QSignalSpy checked(&JobRunner::instance(), &JobRunner::recheckDone);
        QVERIFY(run(bisync));
        QCOMPARE(onlyRun(bisync).status(), std::optional<QString>(QStringLiteral("error")));
        QVERIFY(checked.wait(30000) || !checked.isEmpty());
        QCOMPARE(checked.first().at(2).toBool(), true);
        QVERIFY2(AlertNotifier::instance().state().message.startsWith(QLatin1String("Error: ")),
                 qPrintable(AlertNotifier::instance().state().message));
        QVERIFY(!QFile::exists(path("b/one.txt"))); // nothing was synced
    }
};

TARN_TEST_MAIN(TestRealJobRuns)
#include "test_real_job_runs.moc"
