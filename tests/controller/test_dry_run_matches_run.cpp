#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_dry_run.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "util/clock.h"
#include "util/global.h"
#include "util/started_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace dry_run_matches_run {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// The entries a dry run's log says it would change: rclone writes "Skipped
// <what> as --dry-run is set" with the entry's path below its side's root,
// or the side itself (a move of the whole folder at once), which stands
// for every entry of `source`.
QSet<QString> listedChanges(const QStringList &logDetails, const Tree &source)
{
    QSet<QString> out;
    for (const QString &line : logDetails) {
        const qsizetype colon = line.indexOf(u':');
        const QString message = line.mid(colon + 1);
        if (colon <= 0 || !message.startsWith(u"Skipped "_s) || !message.contains(u"--dry-run"_s))
            continue;
        const QString object = line.left(colon);
        if (object.startsWith(u"Local file system at "_s)) {
            for (auto it = source.begin(); it != source.end(); ++it)
                out.insert(it.key());
        } else {
            out.insert(object);
        }
    }
    return out;
}

// `changed` without the folders made or removed only because an entry
// below them was (rclone lists the entry, not its folders).
QSet<QString> withoutImpliedFolders(QSet<QString> changed, const QSet<QString> &listed)
{
    for (const QString &entry : listed) {
        for (qsizetype slash = entry.lastIndexOf(u'/'); slash > 0; slash = entry.lastIndexOf(u'/', slash - 1)) {
            if (!listed.contains(entry.left(slash)))
                changed.remove(entry.left(slash));
        }
    }
    return changed;
}

// The entries that differ between two snapshots of a side.
QSet<QString> changes(const Tree &before, const Tree &after)
{
    QSet<QString> out;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (after.value(it.key()) != it.value())
            out.insert(it.key());
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()))
            out.insert(it.key());
    }
    return out;
}

QString sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(u", "_s);
}

// Every option of the job editor, one at a time: a fragment of the
// configuration text (' for ").
struct EditorOption {
    const char *name;
    const char *config;
};
const EditorOption kOptions[] = {
    {"defaults", ""},
    {"checksum", "'checkSumEnabled':true"},
    {"exclude filter", "'excludeRulesEnabled':['*.tmp']"},
    {"max size", "'maxSizeEnabled':true,'maxSize':'0.001'"},
    {"max age", "'maxAgeEnabled':true,'maxAge':'1d'"},
    {"max depth", "'maxDepthEnabled':true,'maxDepth':'1'"},
    {"empty folders", "'createEmptyDir':true"},
    {"counts", "'transfers':1,'numEqualityCheckers':1,'multiThreadStreams':2,'retries':1"},
    {"custom flags", "'customFlags':'--ignore-existing --max-depth 1'"},
    {"force", "'forceSync':true"},
};
} // namespace dry_run_matches_run

using namespace dry_run_matches_run;

// What a saved job's dry run lists is what its run then does: for every
// option of the job editor and every kind of job that runs through rclone
// (copy, sync, move, bisync), against a real rclone on temporary folders,
// the entries the dry run says it would copy, move, delete, make or remove
// are exactly those the run changed, read from the trees after it ended.
class TestDryRunMatchesRun : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;

    // When a run does not start or end: what the application and rclone
    // logged last.
    QString lastLogged() const
    {
        QStringList lines;
        const auto &log = Global::logStore().entries();
        for (auto it = log.size() > 30 ? log.end() - 30 : log.begin(); it != log.end(); ++it)
            lines << it->message.left(300);
        return lines.join(u'\n') + u"\n--- rclone:\n"_s + _rclone->log().right(3000);
    }

    // The options of a bisync job whose custom flags make it a dry run.
    static QString dryRunByFlags() { return u"{\"createEmptyDir\":false,\"customFlags\":\"--dry-run\"}"_s; }

    // A bisync job of the local folders `left` and `right`, saved, as read back.
    static Job storedBisync(const QString &left, const QString &right, const QString &title, const QString &options)
    {
        Job job;
        job.setTitle(title);
        job.setType(Job::bisyncType);
        job.setSrcRemote(u"/"_s);
        job.setSrcPath(left);
        job.setDstRemote(u"/"_s);
        job.setDstPath(right);
        job.setConfigJson(options);
        return awaitTask(Job::get(awaitTask(Job::insert(job))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        static ScaledClock *clock = new ScaledClock(0.2);
        static ClockOverride useClock(clock);
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
    }
    void cleanupTestCase() { _rclone.reset(); }
    void init()
    {
        SettingsController::resetInstance();
        resetJobMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        resetJobMonitor();
        ConnectionController::resetInstance();
    }

    void dryRunListsWhatTheRunDoes_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("option");
        const struct {
            qint64 type;
            const char *name;
        } types[] = {{Job::copyType, "copy"}, {Job::syncType, "sync"}, {Job::moveType, "move"},
                     {Job::bisyncType, "bisync"}};
        for (const EditorOption &o : kOptions) {
            for (const auto &t : types)
                QTest::addRow("%s, %s", o.name, t.name) << t.type << QString::fromLatin1(o.name);
        }
    }
    void dryRunListsWhatTheRunDoes()
    {
        QFETCH(qint64, type);
        QFETCH(QString, option);
        DbFolderFixture db;
        QTemporaryDir dir;
        const QString left = dir.filePath(u"left"_s);
        const QString right = dir.filePath(u"right"_s);
        // Two files of one size and time but other contents: only a
        // comparison by checksum tells them apart.
        QVERIFY(DiskTree::write(left, {{u"one.txt"_s, "one"},
                                       {u"same.txt"_s, "AAAA"},
                                       {u"a.tmp"_s, "tmp"},
                                       {u"old.txt"_s, "old"},
                                       {u"big.bin"_s, QByteArray(3000, 'b')},
                                       {u"sub"_s, kFolder},
                                       {u"sub/deep.txt"_s, "deep"},
                                       {u"empty"_s, kFolder}}));
        QVERIFY(DiskTree::write(right, {{u"same.txt"_s, "BBBB"}, {u"stale.txt"_s, "stale"}}));
        const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
        for (const QString &path : {left + u"/same.txt"_s, right + u"/same.txt"_s}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(then, QFileDevice::FileModificationTime));
        }
        QFile old(left + u"/old.txt"_s);
        QVERIFY(old.open(QIODevice::ReadWrite)
                && old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        old.close();

        QString fragment;
        for (const EditorOption &o : kOptions) {
            if (option == QLatin1String(o.name))
                fragment = QString::fromLatin1(o.config).replace(u'\'', u'"');
        }
        QJsonObject config = QJsonDocument::fromJson("{" + fragment.toUtf8() + "}").object();
        if (!config.contains(u"createEmptyDir"_s))
            config.insert(u"createEmptyDir"_s, false);
        Job job;
        job.setTitle(u"Preview"_s);
        job.setType(type);
        job.setSrcRemote(u"/"_s);
        job.setSrcPath(left);
        job.setDstRemote(u"/"_s);
        job.setDstPath(right);
        if (type == Job::bisyncType && option == u"force"_s) {
            // Force matters to a bisync that finds most of a side deleted
            // since its last run: a first run lists both sides.
            job.setConfigJson(u"{\"createEmptyDir\":false,\"resyncEnabled\":true}"_s);
            QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
            QVERIFY2(awaitTask(JobRunner::runJob(awaitTask(Job::get(awaitTask(Job::insert(job)))), _screen.get())),
                     qPrintable(lastLogged()));
            QVERIFY2(completed.wait(30000), qPrintable(lastLogged()));
            for (const char *name : {"one.txt", "a.tmp", "old.txt", "big.bin", "sub/deep.txt", "same.txt"})
                QVERIFY(QFile::remove(left + u'/' + QLatin1String(name)));
        } else if (type == Job::bisyncType) {
            // A bisync's first run lists both sides.
            config.insert(u"resyncEnabled"_s, true);
        }
        job.setConfigJson(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        const Job stored = awaitTask(Job::get(awaitTask(Job::insert(job))));
        const Tree leftBefore = snapshot(left);
        const Tree rightBefore = snapshot(right);

        JobDryRun dry(stored, {}, _screen.get(), false);
        awaitTask(dry.run());
        QVERIFY2(dry.state()->phase == JobDryRun::State::Phase::done,
                 qPrintable(dry.state()->failure.isEmpty() ? QString() : dry.state()->failure.first().text));
        QCOMPARE(snapshot(left), leftBefore);
        QCOMPARE(snapshot(right), rightBefore);
        const QSet<QString> listed = listedChanges(dry.state()->entries.first().result.logDetails, leftBefore);

        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY2(awaitTask(JobRunner::runJob(stored, _screen.get())), qPrintable(lastLogged()));
        QVERIFY2(completed.wait(30000), qPrintable(lastLogged()));
        const QSet<QString> done = withoutImpliedFolders(
            changes(leftBefore, snapshot(left)) + changes(rightBefore, snapshot(right)), listed);
        QVERIFY2(!done.isEmpty(), "the run changed nothing");
        QVERIFY2(listed == done, qPrintable(u"listed: "_s + sorted(listed) + u"\ndone:   "_s + sorted(done)
                                            + u"\n--- the dry run's lines:\n"_s
                                            + dry.state()->entries.first().result.logDetails.join(u'\n') + u'\n'
                                            + lastLogged()));
        // The run's records land before this row's database goes.
        QTRY_VERIFY_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount() == 0
                                     && JobStatusNotifier::instance().recordingJobCount() == 0,
                                 20000);
    }

    // A bisync dry run copies rclone's listings of the last run to files of
    // its own and reads them back: a second one of the same places (the
    // check after a quick bisync run, a dry run the user asks for meanwhile)
    // waits until the first has ended instead of reading what the first
    // wrote. The first is held by its filters file, a pipe that this test
    // opens for writing only once the second has started.
    void bisyncDryRunsOfOnePairRunOneAtATime()
    {
        QTemporaryDir dir;
        const QString left = dir.filePath(u"left"_s);
        const QString right = dir.filePath(u"right"_s);
        QVERIFY(DiskTree::write(left, {{u"one.txt"_s, "one"}}));
        QVERIFY(DiskTree::write(right, {{u"two.txt"_s, "two"}}));
        const QString pipe = dir.filePath(u"filters"_s);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const QStringList places{left, right, u"--resync"_s};
        const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
        const QString waits = u"A bisync dry run waits for the one before it"_s;
        Global::logStore().clear();

        // Shared with the callbacks, which may come after a failed check.
        const auto firstEnded = std::make_shared<bool>(false);
        const auto secondEnded = std::make_shared<bool>(false);
        startTask(API::runDryRunCommand(selected, u"bisync"_s, places + QStringList{u"--filters-file="_s + pipe},
                                        u"first"_s, _screen.get(), false, nullptr),
                  _screen.get(), u"first bisync dry run"_s, {},
                  [firstEnded](const std::optional<QString> &) { *firstEnded = true; });
        // The first dry run's rclone has the pipe open: opening its other
        // end lets it read, and it reads until that end is closed.
        int writer = -1;
        const auto closeWriter = qScopeGuard([&writer] {
            if (writer >= 0)
                ::close(writer);
        });
        const auto openWriter = [&writer, &pipe] {
            if (writer < 0)
                writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        };
        // The limits below only guard against a hang: each wait ends on its event.
        QTRY_VERIFY_WITH_TIMEOUT(openWriter() || *firstEnded, 120000);
        QVERIFY2(!*firstEnded, "the first dry run ended without reading its filters");

        startTask(API::runDryRunCommand(selected, u"bisync"_s, places, u"second"_s, _screen.get(), false, nullptr),
                  _screen.get(), u"second bisync dry run"_s, {},
                  [secondEnded](const std::optional<QString> &) { *secondEnded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(*secondEnded || logLines(LogLevel::Debug, waits) > 0, 120000);
        QVERIFY2(!*secondEnded, "the second dry run ran while the first still read its listings");

        ::close(std::exchange(writer, -1));
        // rclone opens its filters file more than once: each later opening
        // finds an end to read from, and reads nothing.
        const auto release = [&pipe] {
            const int end = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (end >= 0)
                ::close(end);
        };
        QTRY_VERIFY2_WITH_TIMEOUT((release(), *firstEnded && *secondEnded), qPrintable(lastLogged()), 120000);
    }

    // A saved bisync job whose custom flags make it a dry run changes
    // nothing, and takes the bisync dry runs' turn like any other: a dry run
    // of the same pair from the dry-run window, asked while the job runs,
    // waits until rclone has ended the job. Each lists what its own reading
    // of the listings says: the one file new since the last run.
    void bisyncJobRunAsDryRunTakesTheTurn()
    {
        DbFolderFixture db;
        QTemporaryDir dir;
        const QString left = dir.filePath(u"left"_s);
        const QString right = dir.filePath(u"right"_s);
        QVERIFY(DiskTree::write(left, {{u"one.txt"_s, "one"}}));
        QVERIFY(DiskTree::write(right, {{u"two.txt"_s, "two"}}));
        // A first run lists both sides.
        const Job first = storedBisync(left, right, u"Bisync"_s, u"{\"createEmptyDir\":false,\"resyncEnabled\":true}"_s);
        {
            QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
            QVERIFY2(awaitTask(JobRunner::runJob(first, _screen.get())), qPrintable(lastLogged()));
            QVERIFY2(completed.wait(30000), qPrintable(lastLogged()));
        }
        QVERIFY(DiskTree::write(left, {{u"new.txt"_s, "new"}}));
        const Tree leftBefore = snapshot(left);
        const Tree rightBefore = snapshot(right);
        const Job dryJob = storedBisync(left, right, u"Bisync, dry"_s, dryRunByFlags());
        const QString waits = u"A bisync dry run waits for the one before it"_s;

        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        // The job's start holds the turn once its call is on its way.
        QVERIFY2(awaitTask(JobRunner::runJob(dryJob, _screen.get())), qPrintable(lastLogged()));
        Global::logStore().clear();
        JobDryRun dry(dryJob, {}, _screen.get(), false);
        awaitTask(dry.run());
        QVERIFY2(dry.state()->phase == JobDryRun::State::Phase::done,
                 qPrintable(dry.state()->failure.isEmpty() ? QString() : dry.state()->failure.first().text));
        QVERIFY2(logLines(LogLevel::Debug, waits) > 0, qPrintable(lastLogged()));
        QVERIFY2(accepted.count() == 1 || accepted.wait(30000), qPrintable(lastLogged()));
        // rclone had ended the job before the window's dry run ran.
        const qint64 rcloneJob = accepted.first().at(1).toLongLong();
        const RcloneServer::Reply status = _rclone->call(u"job/status"_s, {{u"jobid"_s, rcloneJob}});
        QVERIFY2(status.json.value(u"finished"_s).toBool(), status.body.constData());
        QVERIFY2(completed.count() == 1 || completed.wait(30000), qPrintable(lastLogged()));

        QCOMPARE(snapshot(left), leftBefore);
        QCOMPARE(snapshot(right), rightBefore);
        const QString jobOutput = status.json.value(u"output"_s).toObject().value(u"result"_s).toString();
        const QSet<QString> expected{u"new.txt"_s};
        QCOMPARE(listedChanges(jobmanager::collectDryRunResult(jobOutput, false).logDetails, leftBefore), expected);
        QCOMPARE(listedChanges(dry.state()->entries.first().result.logDetails, leftBefore), expected);
        QTRY_VERIFY_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount() == 0
                                     && JobStatusNotifier::instance().recordingJobCount() == 0,
                                 20000);
    }

    // Such a job that rclone's bisync refuses (no listings of an earlier
    // run: it asks for a resync) ends failed, with rclone's reason, not as
    // a dry run that found nothing; and it passes the turn on.
    void bisyncJobRunAsDryRunThatFailsEndsFailed()
    {
        DbFolderFixture db;
        QTemporaryDir dir;
        const QString left = dir.filePath(u"left"_s);
        const QString right = dir.filePath(u"right"_s);
        QVERIFY(DiskTree::write(left, {{u"one.txt"_s, "one"}}));
        QVERIFY(DiskTree::write(right, {{u"two.txt"_s, "two"}}));
        const Tree leftBefore = snapshot(left);
        const Tree rightBefore = snapshot(right);
        const Job dryJob = storedBisync(left, right, u"Bisync, dry, never run"_s, dryRunByFlags());
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY2(awaitTask(JobRunner::runJob(dryJob, _screen.get())), qPrintable(lastLogged()));
        QVERIFY2(completed.count() == 1 || completed.wait(60000), qPrintable(lastLogged()));
        const qint64 historyId = completed.first().at(1).toLongLong();
        const std::optional<History> row = awaitTask(History::getHistory(historyId));
        QVERIFY(row);
        QCOMPARE(row->status(), std::optional<QString>(u"error"_s));
        QVERIFY2(row->failureDetails().value_or(QString()).contains(u"resync"_s),
                 qPrintable(row->failureDetails().value_or(QString())));
        QCOMPARE(snapshot(left), leftBefore);
        QCOMPARE(snapshot(right), rightBefore);
        // The turn was passed on: the next dry run of the pair gets it and
        // ends, failed for the same reason.
        JobDryRun dry(dryJob, {}, _screen.get(), false);
        awaitTask(dry.run());
        QCOMPARE(dry.state()->phase, JobDryRun::State::Phase::failed);
    }
};

TARN_TEST_MAIN(TestDryRunMatchesRun)
#include "test_dry_run_matches_run.moc"
