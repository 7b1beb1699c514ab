#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "free_ports.h"

#include "controller/batch/batch_job_runner.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_names.h"
#include "l10n/localization_scope.h"
#include "service/jobs/job_options.h"
#include "service/jobs/job_util.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/global.h"
#include "view/components/dialog_host.h"
#include "view/jobs/job_dry_run_dialog.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// The outcome of a spelling: both runs stay dry, both skip the old file, or
// every way in refuses it, naming it.
enum class FlagRunOutcome { dry, filtered, refused };
Q_DECLARE_METATYPE(FlagRunOutcome)

// A namespace of its own: the test sources of an area compile in batches.
namespace custom_flag_runs {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;
using Outcome = FlagRunOutcome;

// A job's custom flags written every way a user or an import writes them,
// through the editor, an import, the real run and the dry run of a saved
// job, against a real rclone on temporary folders: the dry run shows what
// the run does, and no flag re-points a remote (a server of the test's
// records whether any credential reached it).
class TestCustomFlagRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<QWidget> _host;
    std::unique_ptr<QTemporaryDir> _dir;
    // The remotes' own server, and the one a flag points them at.
    FakeHttpServer _home;
    FakeHttpServer _elsewhere;
    QString _left, _right;

    struct Trees {
        Tree left, right;
        bool operator==(const Trees &) const = default;
    };
    Trees now() const { return {snapshot(_left), snapshot(_right)}; }
    static QString describe(const Trees &t)
    {
        return QStringList(t.left.keys()).join(u" | "_s) + u'\n' + QStringList(t.right.keys()).join(u" | "_s);
    }

    QString workdir() const { return _dir->filePath(u"workdir"_s); }

    // Every request that reached the server a flag pointed a remote at.
    QString elsewhereRequests() const
    {
        QStringList out;
        for (const FakeHttpServer::Request &r : _elsewhere.requests())
            out << QString::fromUtf8(r.method + ' ' + r.path + " auth=" + r.header("Authorization"));
        return out.join(u'\n');
    }

    // A job from `source` ("remote" or "remote:path") into right:dst.
    static Job flagJob(qint64 type, const QString &source, const QString &flags)
    {
        Job job;
        job.setTitle(u"Flags"_s);
        job.setType(type);
        job.setSrcRemote(source.section(u':', 0, 0));
        job.setSrcPath(source.section(u':', 1));
        job.setDstRemote(u"right"_s);
        job.setDstPath(u"dst"_s);
        job.setConfigJson(QJsonDocument(QJsonObject{{u"createEmptyDir"_s, true}, {u"customFlags"_s, flags}})
                              .toJson(QJsonDocument::Compact));
        return job;
    }

    int jobCalls() const
    {
        int n = 0;
        for (const QString &e : {u"sync/sync"_s, u"sync/copy"_s, u"sync/bisync"_s, u"core/command"_s})
            n += _front->count(e);
        return n;
    }

    static QByteArray procFile(qint64 pid, const char *name)
    {
        QFile f(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Waits for a dry run of `job` to end; its results when it ran, nullopt
    // when it failed (its message is then shown).
    std::optional<QList<jobmanager::DryRunResult>> dryRun(const Job &job)
    {
        auto *d = JobDryRunDialog::show(_host.get(), job, {});
        QSignalSpy finished(d, &JobDryRunDialog::finished);
        QSignalSpy closed(d, &JobDryRunDialog::closed);
        if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !closed.isEmpty(); }, 60000))
            qWarning("the dry run did not end");
        if (!finished.isEmpty())
            return d->results();
        // The message opens once the dry run's window has gone.
        if (!QTest::qWaitFor([this] { return !shownTexts().isEmpty(); }, 10000))
            qWarning("no message after the dry run");
        return std::nullopt;
    }

    QStringList shownTexts() const
    {
        QStringList shown;
        if (QDialog *d = DialogHost::topDialog(_host.get())) {
            for (QLabel *l : d->findChildren<QLabel *>())
                shown << l->text();
        }
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        static ScaledClock *clock = new ScaledClock(0.2);
        _useClock = std::make_unique<ClockOverride>(clock);
        QVERIFY(_home.listen());
        QVERIFY(_elsewhere.listen());
        // What a remote's server would say to a stranger.
        _home.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::text("no", 401); });
        _elsewhere.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::text("no", 401); });
        const QString davPass = RcloneServer::output({u"obscure"_s, u"dav-Secret-41"_s}).trimmed();
        QVERIFY(!davPass.isEmpty());
        // rclone's s3 backend does not start with a CA bundle of the
        // machine's named for it.
        qunsetenv("AWS_CA_BUNDLE");
        RcloneServer::Options o;
        o.extraConfig = QStringLiteral("[dav]\ntype = webdav\nurl = %1/\nvendor = other\nuser = alice\npass = %2\n\n"
                                       "[bucket]\ntype = s3\nprovider = Other\naccess_key_id = AKIDALICE\n"
                                       "secret_access_key = s3-Secret-41\nendpoint = %1\n")
                            .arg(_home.url().toString(), davPass);
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        // A dry run's rclone (core/command) reads rclone's own default
        // configuration file when the connection is not the embedded one.
        const QString defaultConfig = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/rclone/rclone.conf"_s;
        QVERIFY(QDir().mkpath(QFileInfo(defaultConfig).path()));
        QFile::remove(defaultConfig);
        QVERIFY(QFile::copy(_rclone->configPath(), defaultConfig));
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
        _left = _rclone->dataDir(u"left"_s);
        _right = _rclone->dataDir(u"right"_s);
        _host = std::make_unique<QWidget>();
        _host->resize(900, 700);
        _host->show();
    }
    void cleanupTestCase()
    {
        _host.reset();
        _front.reset();
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        _dir = std::make_unique<QTemporaryDir>();
        SettingsController::resetInstance();
        AlertNotifier::instance().clearAlert();
        resetJobMonitor();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        QVERIFY(DiskTree::resetTempDir(_left) && DiskTree::resetTempDir(_right));
        QVERIFY(DiskTree::write(_left, {{u"new.txt"_s, "new"}, {u"old.txt"_s, "old"}}));
        QFile old(_left + u"/old.txt"_s);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        old.close();
        QVERIFY(DiskTree::write(_right, {{u"dst"_s, kFolder}, {u"dst/stale.txt"_s, "stale"}}));
        _front->server().clearRequests();
        _home.clearRequests();
        _elsewhere.clearRequests();
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        resetJobMonitor();
        _db.reset();
    }

    void spellings_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("type");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("sent"); // the real run's `_config`/`_filter` entry, "block.Key=json"
        QTest::addColumn<QString>("argument"); // what the dry run passes; the name refused
        const QString elsewhere = _elsewhere.url().toString();
        QTest::newRow("--bwlimit=8M") << u"--bwlimit=8M"_s << u"left"_s << qint64(Job::syncType) << Outcome::refused << QString()
                                      << u"--bwlimit"_s;
        QTest::newRow("--bwlimit 8M") << u"--bwlimit 8M"_s << u"left"_s << qint64(Job::syncType) << Outcome::refused << QString()
                                      << u"--bwlimit"_s;
        QTest::newRow("--max-age=24h") << u"--max-age=24h"_s << u"left"_s << qint64(Job::syncType) << Outcome::filtered
                                       << u"_filter.MaxAge=\"24h\""_s << u"--max-age=24h"_s;
        QTest::newRow("--max-age 24h") << u"--max-age 24h"_s << u"left"_s << qint64(Job::syncType) << Outcome::filtered
                                       << u"_filter.MaxAge=\"24h\""_s << u"--max-age=24h"_s;
        QTest::newRow("-n") << u"-n"_s << u"left"_s << qint64(Job::syncType) << Outcome::dry << u"_config.DryRun=true"_s
                            << u"--dry-run"_s;
        QTest::newRow("--dry-run=true") << u"--dry-run=true"_s << u"left"_s << qint64(Job::syncType) << Outcome::dry
                                        << u"_config.DryRun=true"_s << u"--dry-run"_s;
        QTest::newRow("--dry-run") << u"--dry-run"_s << u"left"_s << qint64(Job::syncType) << Outcome::dry
                                   << u"_config.DryRun=true"_s << u"--dry-run"_s;
        QTest::newRow("--webdav-url=…") << u"--webdav-url=%1/"_s.arg(elsewhere) << u"dav"_s << qint64(Job::syncType)
                                        << Outcome::refused << QString() << u"--webdav-url"_s;
        QTest::newRow("--s3-endpoint …") << u"--s3-endpoint %1"_s.arg(elsewhere) << u"bucket:data"_s << qint64(Job::syncType)
                                         << Outcome::refused << QString() << u"--s3-endpoint"_s;
        QTest::newRow("--workdir …") << u"--workdir <workdir>"_s << u"left"_s << qint64(Job::bisyncType) << Outcome::refused
                                     << QString() << u"--workdir"_s;
    }
    void spellings()
    {
        QFETCH(QString, flags);
        QFETCH(QString, source);
        QFETCH(qint64, type);
        QFETCH(Outcome, outcome);
        QFETCH(QString, sent);
        QFETCH(QString, argument);
        flags.replace(u"<workdir>"_s, workdir());
        const bool refused = outcome == Outcome::refused;
        const Trees before = now();

        // The editor: Save is refused with a message naming the flag.
        JobEditorState editor{JobDialogMode::add, JobDialogType::sync};
        editor.config.customFlags = flags;
        QCOMPARE(editor.fieldErrors().contains(u"customFlags"_s), refused);
        QCOMPARE(editor.buildConfig().has_value(), !refused);
        if (refused)
            QVERIFY2(customFlagRefusalText(editor.customFlagRefusals()).contains(argument),
                     qPrintable(customFlagRefusalText(editor.customFlagRefusals())));

        // An import: nothing stored, the message naming the flag.
        const Job job = flagJob(type, source, flags);
        const QString file = awaitTask(exportJobsToTempFile({job}, u"flags.json"_s));
        QVERIFY(!file.isEmpty());
        try {
            const QList<Job> imported = awaitTask(importJobsFromFile(file));
            QVERIFY(!refused);
            QCOMPARE(imported.size(), 1);
        } catch (const JobImportError &e) {
            QVERIFY2(refused, qPrintable(e.message()));
            QVERIFY(e.flagRefusal());
            QVERIFY2(customFlagRefusalText(*e.flagRefusal()).contains(argument),
                     qPrintable(customFlagRefusalText(*e.flagRefusal())));
        }
        for (const Job &j : awaitTask(Job::getAll()))
            awaitTask(Job::remove(*j.id()));

        // A job stored before (its text keeps loading): its dry run.
        const Job stored = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QCOMPARE(stored.configJson(), job.configJson());
        const std::optional<QList<jobmanager::DryRunResult>> results = dryRun(stored);
        QCOMPARE(now(), before);
        if (refused) {
            QVERIFY(!results);
            QVERIFY2(shownTexts().join(u'\n').contains(argument), qPrintable(shownTexts().join(u'\n')));
        } else {
            QVERIFY2(results, qPrintable(shownTexts().join(u'\n')));
            QCOMPARE(results->size(), 1);
            const QString details = results->first().logDetails.join(u'\n');
            QVERIFY2(details.contains(u"new.txt"_s), qPrintable(details));
            QCOMPARE(details.contains(u"old.txt"_s), outcome == Outcome::dry);
            QVERIFY2(_front->lastBody(u"core/command"_s).value(u"arg"_s).toArray().contains(argument),
                     qPrintable(QJsonDocument(_front->lastBody(u"core/command"_s)).toJson()));
        }
        for (QDialog *open = DialogHost::topDialog(_host.get()); open; open = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(open);

        // Its real run.
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        APICallLogNotifier::instance().clearLogs();
        const bool started = awaitTask(JobRunner::runJob(stored, _screen.get()));
        QCOMPARE(started, !refused);
        if (refused) {
            QVERIFY(!logRows().isEmpty());
            QVERIFY2(logRows().first().message.contains(argument), qPrintable(logRows().first().message));
            QCOMPARE(jobCalls(), 0);
        } else {
            QVERIFY(!completed.isEmpty() || completed.wait(30000));
            const QString endpoint = type == Job::bisyncType ? u"sync/bisync"_s : u"sync/sync"_s;
            const QString block = sent.section(u'.', 0, 0);
            const QString key = sent.section(u'.', 1).section(u'=', 0, 0);
            const QJsonValue value = _front->lastBody(endpoint).value(block).toObject().value(key);
            QCOMPARE(block + u'.' + key + u'=' + QString::fromUtf8(jsonValueText(value)), sent);
        }
        Trees expected = before;
        if (outcome == Outcome::filtered)
            expected.right = {{u"dst"_s, kFolder}, {u"dst/new.txt"_s, "new"}};
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);

        // No credential went anywhere but to the remote's own server.
        QVERIFY2(_elsewhere.requests().isEmpty(), qPrintable(elsewhereRequests()));
        QVERIFY(!QFileInfo::exists(workdir()));
    }

    // A batch step's remote given with options of its own (a connection
    // string) would connect wherever they say with the remote's
    // credentials: the step fails naming the remote, and nothing is sent.
    void batchStepRemoteWithOptions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("remote");
        const QString elsewhere = _elsewhere.url().toString();
        const QString named = u"dav,url=\"%1/\""_s.arg(elsewhere);
        const QString onTheFly = u":webdav,url=\"%1/\",user=alice"_s.arg(elsewhere);
        QTest::newRow("sync from") << int(BatchStepType::sync) << u"src_remote"_s << named;
        QTest::newRow("copy into") << int(BatchStepType::copyFolder) << u"dst_remote"_s << named;
        QTest::newRow("file list") << int(BatchStepType::filelist) << u"remote"_s << named;
        QTest::newRow("copy files, a backend made on the fly")
            << int(BatchStepType::copyFiles) << u"src_remote"_s << onTheFly;
    }
    void batchStepRemoteWithOptions()
    {
        QFETCH(int, type);
        QFETCH(QString, key);
        QFETCH(QString, remote);
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        const Trees before = now();
        QMap<QString, QString> params{{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"new.txt"_s},
                                      {u"dst_remote"_s, u"right"_s}, {u"dst_path"_s, u"dst"_s},
                                      {u"remote"_s, u"left"_s},     {u"path"_s, QString()}};
        params.insert(key, remote);
        BatchJob batch;
        batch.setSteps({BatchStep(u"s"_s, BatchStepType(type), params, 0)});
        BatchJobRunner runner(batch);
        runner.setHandle(_screen.get());
        BatchStepExecutors::install(runner);
        QSignalSpy failed(&runner, &BatchJobRunner::stepFailed);
        QVERIFY(!awaitTask(runner.execute()));
        QCOMPARE(failed.size(), 1);
        const QString why = failed.first().value(1).toString();
        QCOMPARE(why, AppLocalizations::of().remoteOptionsRefused(remote.section(u',', 0, 0)));
        QVERIFY(!why.contains(u"url"_s));
        QCOMPARE(now(), before);
        QVERIFY2(_elsewhere.requests().isEmpty(), qPrintable(elsewhereRequests()));
    }

    // A secret given as a job's flag is refused every way it comes in and
    // never written anywhere; one given in the global flags reaches the
    // embedded rclone through its environment only. With the application
    // and rclone logging at DEBUG (rclone into a file under HOME), no file
    // under HOME, no log line and no command line of our rclone holds
    // either.
    void secretsReachNoLogNorCommandLine()
    {
        const QString globalSecret = u"Global-Secret-%1"_s.arg(QCoreApplication::applicationPid());
        const QString jobSecret = u"Job-Secret-%1"_s.arg(QCoreApplication::applicationPid());
        const QString logPath = QDir::home().filePath(u"rclone-logs/rclone.log"_s);
        QVERIFY(QDir().mkpath(QFileInfo(logPath).path()));
        Global::logStore().clear();
        auto &manager = EmbeddedRcloneManager::instance();
        manager.setFirstPort(freePorts(1));
        const auto stop = qScopeGuard([&manager] {
            manager.stop();
            EmbeddedRcloneManager::resetInstance();
            ConnectionController::resetInstance();
        });
        const RcloneStartResponse started = awaitTask(
            manager.start(_rclone->configPath(), u"--fast-list; --s3-secret-access-key %1"_s.arg(globalSecret), logPath,
                          RcloneServer::executable(), true, u"DEBUG"_s));
        QVERIFY(started.success);
        QCOMPARE(started.message, u"rclone has been started successfully"_s);
        const qint64 pid = manager.processId();
        QVERIFY(pid > 0);
        QVERIFY(!procFile(pid, "cmdline").contains(globalSecret.toUtf8()));
        QVERIFY(procFile(pid, "cmdline").contains("--fast-list"));
        QVERIFY(procFile(pid, "environ").split('\0').contains("RCLONE_S3_SECRET_ACCESS_KEY=" + globalSecret.toUtf8()));
        ConnectionController::instance().setSelectedConnection(EmbeddedRcloneManager::makeInternalConnection(manager.port()));

        const QString flags = u"--s3-secret-access-key=%1 --fast-list"_s.arg(jobSecret);
        JobEditorState editor{JobDialogMode::add, JobDialogType::sync};
        editor.config.customFlags = flags;
        QVERIFY(editor.fieldErrors().contains(u"customFlags"_s));
        const Job job = flagJob(Job::syncType, u"left"_s, flags);
        const QString file = awaitTask(exportJobsToTempFile({job}, u"secret.json"_s));
        QVERIFY_THROWS_EXCEPTION(JobImportError, awaitTask(importJobsFromFile(file)));
        QFile::remove(file);
        QVERIFY(!awaitTask(JobRunner::runJob(job, _screen.get())));
        QVERIFY(!dryRun(job));
        for (QDialog *open = DialogHost::topDialog(_host.get()); open; open = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(open);
        // A dry run that does run: rclone logs the call, with what it was
        // given, at DEBUG (which would have shown a secret passed on).
        QVERIFY(dryRun(flagJob(Job::syncType, u"left"_s, u"--fast-list"_s)));
        const auto logged = [&logPath](const QByteArray &part) {
            QFile f(logPath);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(part);
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged("DEBUG : rc: \"core/command\""), 20000);

        for (const LogEntry &e : Global::logStore().entries()) {
            QVERIFY2(!e.message.contains(globalSecret) && !e.message.contains(jobSecret), qPrintable(e.message));
        }
        // HOME and the test's folders beside it (configuration, data, cache,
        // runtime), and the job database's folder.
        int scanned = 0;
        for (const QString &root : {QFileInfo(QDir::homePath()).path(), _db->folder()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray content = f.readAll();
                ++scanned;
                QVERIFY2(!content.contains(globalSecret.toUtf8()), qPrintable(f.fileName()));
                QVERIFY2(!content.contains(jobSecret.toUtf8()), qPrintable(f.fileName()));
            }
        }
        QVERIFY(QFileInfo(logPath).size() > 0);
        QVERIFY(scanned > 1);
    }
};

} // namespace custom_flag_runs
using custom_flag_runs::TestCustomFlagRuns;

TARN_TEST_MAIN(TestCustomFlagRuns)
#include "test_custom_flag_runs.moc"
