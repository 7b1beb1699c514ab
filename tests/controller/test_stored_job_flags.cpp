#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "running_fake_clock.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/job_run_plan.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfer_job.h"
#include "l10n/localization_scope.h"
#include "service/jobs/job_options.h"
#include "util/clock.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace stored_job_flags {
using DiskTree::kFolder;
using DiskTree::Tree;

// The options of rclone's "main" block that only change what it prints
// (the "log" block holds nothing else).
const QStringList kPrintOptions{u"LogLevel"_s,     u"StatsLogLevel"_s,   u"Progress"_s,
                                u"ProgressTerminalTitle"_s, u"StatsOneLine"_s, u"StatsOneLineDate"_s,
                                u"StatsOneLineDateFormat"_s, u"StatsFileNameLength"_s, u"DataRateUnit"_s,
                                u"HumanReadable"_s, u"UseJSONLog"_s};

// A value rclone takes for a flag of the type its help names.
QString sampleValue(const QString &name, const QString &type)
{
    static const QHash<QString, QString> byName{{u"log-level"_s, u"INFO"_s},        {u"stats-log-level"_s, u"DEBUG"_s},
                                               {u"stats-unit"_s, u"bits"_s},        {u"syslog-facility"_s, u"USER"_s},
                                               {u"log-format"_s, u"date"_s},        {u"stats-one-line-date-format"_s, u"2006"_s}};
    if (byName.contains(name))
        return byName.value(name);
    if (type == u"duration"_s)
        return u"30s"_s;
    if (type == u"int"_s)
        return u"7"_s;
    return QString();
}

// The first JSON object of a command's output (-P prints after it).
QJsonObject firstObject(const QString &output)
{
    const QByteArray bytes = output.toUtf8();
    const qsizetype start = bytes.indexOf('{');
    if (start < 0)
        return {};
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(start), &error);
    if (error.error == QJsonParseError::GarbageAtEnd)
        doc = QJsonDocument::fromJson(bytes.mid(start, error.offset));
    return doc.object();
}
} // namespace stored_job_flags

using namespace stored_job_flags;

// Stored jobs whose custom flags the editor took before the flag rules, run
// the ways users start them (the scheduler's tick, the job manager's Run)
// against a real rclone on temporary folders: flags that only change what
// rclone prints are left out of both runs and the history row says so; a
// dry-run flag makes the run a dry run, shown and recorded as one; flags
// that would change the transfer and cannot be applied keep the job from
// running, and the job manager marks it.
class TestStoredJobFlags : public QObject {
    Q_OBJECT

    std::unique_ptr<RunningFakeClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<QTemporaryDir> _dir;

    QString src() const { return _dir->filePath(u"src"_s); }
    QString dst() const { return _dir->filePath(u"dst"_s); }
    static Tree before() { return {{u"old.txt"_s, "kept as it was"}}; }
    static Tree copied()
    {
        return {{u"old.txt"_s, "kept as it was"}, {u"a.txt"_s, "alpha"}, {u"b"_s, kFolder}, {u"b/c.txt"_s, "gamma"}};
    }

    static QString config(const QString &flags, bool scheduled)
    {
        QJsonObject o{{u"createEmptyDir"_s, true}, {u"customFlags"_s, flags}};
        if (scheduled) {
            // Every minute.
            o.insert(u"enableScheduling"_s, true);
            for (const char *field : {"minutes", "hours", "daysOfWeek", "daysOfMonth", "months"})
                o.insert(QLatin1String(field), QString());
        }
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    // A copy job from src into dst, stored.
    Job stored(const QString &flags, bool scheduled = false)
    {
        Job j;
        j.setTitle(u"Stored before"_s);
        j.setType(Job::copyType);
        j.setSrcRemote(u"/"_s);
        j.setSrcPath(src());
        j.setDstRemote(u"/"_s);
        j.setDstPath(dst());
        j.setConfigJson(config(flags, scheduled));
        j.setConnectionName(ConnectionController::instance().selectedConnection()->displayName);
        return awaitTask(Job::get(awaitTask(Job::insert(j))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
    }
    void cleanupTestCase() { _rclone.reset(); }
    void init()
    {
        // Held a second before a whole minute until a test lets it run (at
        // five times real time, rclone's work taking real time).
        _clock = std::make_unique<RunningFakeClock>(QDateTime(QDate(2026, 1, 5), QTime(8, 59, 59)), 5.0);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _db = std::make_unique<DbFolderFixture>();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(DiskTree::write(src(), {{u"a.txt"_s, "alpha"}, {u"b"_s, kFolder}, {u"b/c.txt"_s, "gamma"}}));
        QVERIFY(DiskTree::write(dst(), before()));
        SettingsController::resetInstance();
        resetJobMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        GlobalWidgetRef::set(_screen.get());
    }
    void cleanup()
    {
        TaskScheduler::resetInstance();
        GlobalWidgetRef::set(nullptr);
        _screen.reset();
        resetJobMonitor();
        ConnectionController::resetInstance();
        _db.reset();
        _useClock.reset();
        _clock.reset();
    }

    void storedFlagsRun_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("dry");
        QTest::addColumn<QString>("leftOut"); // as the history row names them
        const auto rows = [](const char *entry) {
            const QString e = QString::fromLatin1(entry);
            QTest::addRow("%s: -v", entry) << e << u"-v"_s << false << u"--verbose"_s;
            QTest::addRow("%s: -vv -P", entry) << e << u"-vv -P"_s << false << u"--verbose, --progress"_s;
            QTest::addRow("%s: --verbose=2 --progress", entry) << e << u"--verbose=2 --progress"_s << false
                                                              << u"--verbose, --progress"_s;
            QTest::addRow("%s: --stats 30s", entry) << e << u"--stats 30s"_s << false << u"--stats"_s;
            QTest::addRow("%s: --stats=30s --log-level INFO", entry) << e << u"--stats=30s --log-level INFO"_s << false
                                                                    << u"--stats, --log-level"_s;
            QTest::addRow("%s: --log-level=INFO -q --stats-one-line", entry)
                << e << u"--log-level=INFO -q --stats-one-line"_s << false << u"--log-level, --quiet, --stats-one-line"_s;
            QTest::addRow("%s: -vv --checksum --stats 1m", entry) << e << u"-vv --checksum --stats 1m"_s << false
                                                                 << u"--verbose, --stats"_s;
            QTest::addRow("%s: --dry-run", entry) << e << u"--dry-run"_s << true << QString();
            QTest::addRow("%s: --dry-run=true", entry) << e << u"--dry-run=true"_s << true << QString();
            QTest::addRow("%s: -n", entry) << e << u"-n"_s << true << QString();
            QTest::addRow("%s: -nv --stats 30s", entry) << e << u"-nv --stats 30s"_s << true << u"--verbose, --stats"_s;
        };
        rows("job manager Run");
        QTest::addRow("scheduler tick: -vv --stats 30s --log-level INFO")
            << u"scheduler tick"_s << u"-vv --stats 30s --log-level INFO"_s << false << u"--verbose, --stats, --log-level"_s;
        QTest::addRow("scheduler tick: --dry-run=true -P") << u"scheduler tick"_s << u"--dry-run=true -P"_s << true
                                                           << u"--progress"_s;
    }
    void storedFlagsRun()
    {
        QFETCH(QString, entry);
        QFETCH(QString, flags);
        QFETCH(bool, dry);
        QFETCH(QString, leftOut);
        const bool scheduled = entry == u"scheduler tick"_s;
        const Job job = stored(flags, scheduled);
        const AppLocalizations &l = AppLocalizations::of();

        // Neither run gets a left-out flag; a dry-run flag reaches the real
        // run, and the dry run is one anyway.
        const auto read = JobRunPlan::read(job);
        QVERIFY(std::holds_alternative<JobRunPlan>(read));
        const JobRunPlan &plan = std::get<JobRunPlan>(read);
        QCOMPARE(plan.isDryRunByFlags(), dry);
        const QByteArray sent = QJsonDocument(plan.rcRequest().body.toObject()).toJson(QJsonDocument::Compact);
        for (const QString &key : kPrintOptions)
            QVERIFY2(!sent.contains(key.toUtf8()), sent.constData());
        QCOMPARE(sent.contains("\"DryRun\":true"), dry);
        const QStringList arguments = plan.dryRunCommand(QString())->arguments;
        for (const QString &a : arguments)
            QVERIFY2(!a.startsWith(u"--verbose"_s) && !a.startsWith(u"--stats"_s) && !a.startsWith(u"--progress"_s)
                         && !a.startsWith(u"--quiet"_s) && a != u"-v"_s && a != u"-vv"_s && a != u"-P"_s,
                     qPrintable(arguments.join(u' ')));
        QCOMPARE(arguments.filter(u"--log-level"_s), QStringList{u"--log-level=NOTICE"_s});

        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QSignalSpy refused(&JobRunner::instance(), &JobRunner::runRefused);
        if (scheduled) {
            // The scheduler starts at 08:59:59; the check of 09:00 starts
            // the job.
            awaitTask(TaskScheduler::instance().startScheduler());
            _clock->run();
        } else {
            _clock->run();
            JobManagerNotifier manager(job.connectionName(), job.id());
            awaitTask(manager.load());
            QVERIFY(!manager.state()->flagRefusals.contains(*job.id()));
            QVERIFY(awaitTask(manager.run(*manager.state()->selectedJob(), {}, _screen.get())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !refused.isEmpty(), 20000);
        QVERIFY2(refused.isEmpty(), refused.isEmpty() ? "" : qPrintable(refused.first().at(2).toString()));
        QCOMPARE(accepted.size(), 1);

        // What is left on disk, byte for byte.
        QCOMPARE(DiskTree::snapshot(dst()), dry ? before() : copied());

        // The history row.
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        QCOMPARE(runs.size(), 1);
        const History &run = runs.first();
        QCOMPARE(run.status(), std::optional<QString>(dry ? u"dry run"_s : u"completed"_s));
        QCOMPARE(run.numFiles(), std::optional<qint64>(dry ? 0 : 2));
        QCOMPARE(run.numBytes(), std::optional<qint64>(dry ? 0 : 10));
        QCOMPARE(run.executionType(), std::optional<qint64>(scheduled ? 1 : 0));
        if (scheduled) // in the minute of the check that started it
            QVERIFY2(run.startTime().value_or(QString()).startsWith(u"2026-01-05T09:00"_s),
                     qPrintable(run.startTime().value_or(QString())));
        const QString details = run.failureDetails().value_or(QString());
        QCOMPARE(details.contains(l.jobRanDry()), dry);
        QCOMPARE(details.contains(l.customFlagsLeftOut(leftOut)), !leftOut.isEmpty());
        if (leftOut.isEmpty())
            QVERIFY2(!details.contains(l.customFlagsLeftOut(QString()).section(u':', 0, 0)), qPrintable(details));

        // The transfer row.
        const qint64 rcloneJobId = accepted.first().at(1).toLongLong();
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(u"job/%1"_s.arg(rcloneJobId));
        QVERIFY(group);
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 20000);
        const TransferJobStatusInfo status = TransferJob::parentRow(group).getStatusInfo();
        if (dry) {
            QCOMPARE(status.status, TransferJobStatus::successNoOperation);
            QCOMPARE(status.label, l.dryRun());
            QCOMPARE(status.getStatusExplain(), l.jobRanDry());
        } else {
            QCOMPARE(status.status, TransferJobStatus::successOperated);
            QVERIFY(!status.dryRun);
        }
    }

    // Flags that would change the transfer and that a job's run cannot
    // apply stop every run: the job manager marks the job beforehand, and a
    // start is refused naming the flag (with the trace of a refused run).
    void transferFlagsStopRunsAndAreMarked_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("named"); // empty: not marked
        QTest::newRow("--retries 5") << u"--retries 5"_s << u"--retries"_s;
        QTest::newRow("--timeout 5m") << u"--timeout 5m"_s << u"--timeout"_s;
        QTest::newRow("--bwlimit 10M") << u"--bwlimit 10M"_s << u"--bwlimit"_s;
        QTest::newRow("-vv --bwlimit=10M") << u"-vv --bwlimit=10M"_s << u"--bwlimit"_s;
        QTest::newRow("-vv --stats 30s") << u"-vv --stats 30s"_s << QString();
        QTest::newRow("-n") << u"-n"_s << QString();
    }
    void transferFlagsStopRunsAndAreMarked()
    {
        QFETCH(QString, flags);
        QFETCH(QString, named);
        _clock->run();
        const Job job = stored(flags);
        JobManagerNotifier manager(job.connectionName(), job.id());
        awaitTask(manager.load());
        const QString mark = manager.state()->flagRefusals.value(*job.id());
        QCOMPARE(mark.isEmpty(), named.isEmpty());
        if (named.isEmpty())
            return;
        QVERIFY2(mark.contains(named) && !mark.contains(u"--verbose"_s), qPrintable(mark));

        QSignalSpy refused(&JobRunner::instance(), &JobRunner::runRefused);
        QVERIFY(!awaitTask(manager.run(*manager.state()->selectedJob(), {}, _screen.get())));
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 20000);
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(u"error"_s));
        QVERIFY2(runs.first().failureDetails().value_or(QString()).contains(named),
                 qPrintable(runs.first().failureDetails().value_or(QString())));
        QCOMPARE(DiskTree::snapshot(dst()), before());
    }

    // The editor's Save says what the custom flags do to the job's runs.
    void editorSaysWhatTheFlagsDo_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("dry");
        QTest::addColumn<QString>("leftOut");
        QTest::newRow("none") << QString() << false << QString();
        QTest::newRow("--checksum") << u"--checksum"_s << false << QString();
        QTest::newRow("--dry-run") << u"--dry-run"_s << true << QString();
        QTest::newRow("--dry-run=true") << u"--dry-run=true"_s << true << QString();
        QTest::newRow("-n") << u"-n"_s << true << QString();
        QTest::newRow("-vv -P") << u"-vv -P"_s << false << u"--verbose, --progress"_s;
        QTest::newRow("-n --stats 30s") << u"-n --stats 30s"_s << true << u"--stats"_s;
    }
    void editorSaysWhatTheFlagsDo()
    {
        QFETCH(QString, flags);
        QFETCH(bool, dry);
        QFETCH(QString, leftOut);
        _clock->run();
        auto state = std::make_shared<JobEditorState>(JobDialogMode::add, JobDialogType::copy);
        state->name = u"Edited"_s;
        state->setLocations(u"/"_s, src(), u"/"_s, dst());
        state->config.customFlags = flags;
        const JobEditorState::SaveOutcome outcome =
            awaitTask(JobEditorState::save(state, ConnectionController::instance().selectedConnection()->displayName,
                                           std::nullopt));
        QCOMPARE(outcome.kind, JobEditorState::SaveOutcome::Kind::saved);
        const AppLocalizations &l = AppLocalizations::of();
        QStringList expected;
        if (dry)
            expected << l.customFlagsMakeDryRun();
        if (!leftOut.isEmpty())
            expected << l.customFlagsLeftOut(leftOut);
        QCOMPARE(outcome.notices, expected);
    }

    // The one-letter forms and the flags left out come from what rclone
    // says: every one-letter form its help lists stands for the flag it
    // names, and every flag taken for printing only is one rclone knows and
    // changes none of its options but those of printing and logging.
    void classesFromRclone()
    {
        const QString help = RcloneServer::output({u"help"_s, u"flags"_s});
        static const QRegularExpression shortLine(u"^\\s+-([A-Za-z]), --([a-z0-9-]+)(?: (\\w+))?"_s,
                                                  QRegularExpression::MultilineOption);
        int letters = 0;
        for (auto it = shortLine.globalMatch(help); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(2) == u"help"_s)
                continue;
            ++letters;
            QCOMPARE(rcloneShorthandFlag(m.captured(1).at(0)), std::optional<QString>(m.captured(2)));
        }
        QVERIFY(letters >= 10);
        for (QChar c = u'A'; c <= u'z'; c = QChar(c.unicode() + 1)) {
            if (rcloneShorthandFlag(c))
                QVERIFY2(help.contains(u"  -%1, --%2"_s.arg(c).arg(*rcloneShorthandFlag(c))), qPrintable(QString(c)));
        }

        static const QRegularExpression flagLine(u"^\\s+(?:-[A-Za-z], )?--([a-z0-9-]+)(?: (\\w+))?"_s,
                                                 QRegularExpression::MultilineOption);
        QHash<QString, QString> types;
        for (auto it = flagLine.globalMatch(help); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            types.insert(m.captured(1), m.captured(2));
        }
        const auto options = [](const QStringList &flag) {
            return firstObject(RcloneServer::output(
                QStringList{u"rc"_s, u"--loopback"_s, u"options/get"_s, u"blocks=main,filter,log"_s} + flag));
        };
        const QJsonObject defaults = options({});
        QVERIFY(defaults.contains(u"main"_s) && defaults.contains(u"log"_s));
        int printOnly = 0;
        for (auto it = types.begin(); it != types.end(); ++it) {
            if (!isPrintOnlyFlag(it.key()))
                continue;
            ++printOnly;
            const QString value = sampleValue(it.key(), it.value());
            const QString flag = u"--"_s + it.key() + (value.isEmpty() ? QString() : u'=' + value);
            const QJsonObject set = options({flag});
            if (set.isEmpty()) {
                // rclone does not start with it here (--syslog without a
                // syslog daemon).
                qInfo("%s: rclone does not start with it on this machine", qPrintable(flag));
                continue;
            }
            for (const QString &block : {u"main"_s, u"filter"_s}) {
                const QJsonObject was = defaults.value(block).toObject();
                const QJsonObject is = set.value(block).toObject();
                for (auto o = was.begin(); o != was.end(); ++o) {
                    if (is.value(o.key()) != o.value())
                        QVERIFY2(block == u"main"_s && kPrintOptions.contains(o.key()),
                                 qPrintable(flag + u" changes "_s + block + u'.' + o.key()));
                }
            }
        }
        // Every flag of the class is one rclone knows.
        QCOMPARE(printOnly, 18);
    }
};

TARN_TEST_MAIN(TestStoredJobFlags)
#include "test_stored_job_flags.moc"
