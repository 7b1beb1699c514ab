#include "../db/db_test_util.h"
#include "raw_http_server.h"
#include "rclone_front.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/jobs/job_dry_run.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The configuration file an rclone started without one reads here (the
// test's private home).
static QString ownDefaultConfig()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + u"/rclone/rclone.conf"_s;
}

// The command's rclone, left to its default file, reads the same remotes
// as `rclone` (until the returned guard removes the file).
[[nodiscard]] static auto useServersConfigAsDefault(const RcloneServer &rclone)
{
    QDir().mkpath(QFileInfo(ownDefaultConfig()).path());
    QFile::remove(ownDefaultConfig());
    QFile::copy(rclone.configPath(), ownDefaultConfig());
    return qScopeGuard([] { QFile::remove(ownDefaultConfig()); });
}

// A stored copy job from `srcRemote`:`srcPath` to the local `to`.
static Job storedCopyJob(const QString &srcRemote, const QString &srcPath, const QString &to)
{
    Job j;
    j.setTitle(u"Preview "_s + to);
    j.setType(Job::copyType);
    j.setSrcRemote(srcRemote);
    j.setSrcPath(srcPath);
    j.setDstRemote(u"/"_s);
    j.setDstPath(to);
    j.setConfigJson(u"{}"_s);
    return awaitTask(Job::get(awaitTask(Job::insert(j))));
}

// The dry run of a job (JobDryRun) against a real rclone.
class TestJobDryRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The dry run's dialog closed (Cancel, then the dialog goes, and its
    // workflow with it) while rclone still works on the preview: the dry run
    // ends at once instead of waiting for good, and rclone's late answer
    // reaches nothing of it. The job's source is a remote whose server
    // holds every reply, so rclone's dry run stays busy until the test lets
    // it go.
    void endsWhenDeletedWhileRcloneWorks()
    {
        DbFolderFixture fx;
        RawHttpServer source;
        QVERIFY(source.listen());
        source.setResponder([](const QByteArray &) {
            RawHttpServer::Reply held;
            held.held = true;
            return held;
        });
        RcloneServer::Options o;
        o.extraConfig = u"[held]\ntype = http\nurl = %1/\n"_s.arg(source.url().toString());
        RcloneServer rclone(o);
        QVERIFY(rclone.start());
        // The rclone the dry run starts reads the same remotes.
        const auto removeDefault = useServersConfigAsDefault(rclone);
        QVERIFY(QFile::exists(ownDefaultConfig()));
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QTemporaryDir dir;
        const Job main = storedCopyJob(u"held"_s, QString(), dir.filePath(u"a"_s));
        const Job extra = storedCopyJob(u"held"_s, QString(), dir.filePath(u"b"_s));
        auto screen = makeScreen();
        APICallLogNotifier::instance().clearLogs();

        auto dry = std::make_unique<JobDryRun>(main, QList<Job>{extra}, screen.get(), false);
        QCoro::Task<> run = dry->run();
        // rclone reads the source: the preview waits for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(source.heldCount() > 0, 20000);
        dry->cancel();
        dry.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), 5000);
        awaitTask(std::move(run));

        // The late answer: an empty folder. rclone's call ends, and only the
        // screen's operation log hears of it.
        const QByteArray emptyFolder = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
        source.setResponder([emptyFolder](const QByteArray &) {
            RawHttpServer::Reply reply;
            reply.bytes = emptyFolder;
            return reply;
        });
        source.writeHeld(emptyFolder, true);
        QTRY_VERIFY_WITH_TIMEOUT(!logRows().isEmpty(), 20000);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The rclone of a dry run (core/command) runs apart from the server,
    // which was started with a configuration file of its own that the
    // command's rclone does not inherit: the preview shows the job's
    // remotes as the server reads them, or fails saying why. Rows: what the
    // command's rclone's default file holds ("left" elsewhere, or a copy of
    // the server's file), and whether the server tells its file
    // (config/paths, answered here by a front as newer rclones answer it).
    void readsTheRemotesOfItsServer_data()
    {
        QTest::addColumn<QString>("defaultFile");
        QTest::addColumn<bool>("told");
        QTest::addColumn<bool>("previewed");
        QTest::newRow("no default file") << u"none"_s << false << false;
        QTest::newRow("another left in the default file") << u"other"_s << false << false;
        QTest::newRow("the server's remotes in the default file") << u"same"_s << false << true;
        QTest::newRow("the server tells its file") << u"other"_s << true << true;
    }
    void readsTheRemotesOfItsServer()
    {
        QFETCH(QString, defaultFile);
        QFETCH(bool, told);
        QFETCH(bool, previewed);
        DbFolderFixture fx;
        // The reason shows where the dry run was asked for, not in the
        // network-error dialog alone.
        SettingsController::instance().updateShowNetworkErrorDialog(false);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QVERIFY(QDir().mkpath(rclone.dataDir(u"left"_s) + u"/docs"_s));
        QFile here(rclone.dataDir(u"left"_s) + u"/docs/here.txt"_s);
        QVERIFY(here.open(QIODevice::WriteOnly) && here.write("here") == 4);
        here.close();
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(elsewhere.filePath(u"docs"_s)));
        QFile there(elsewhere.filePath(u"docs/elsewhere.txt"_s));
        QVERIFY(there.open(QIODevice::WriteOnly) && there.write("elsewhere") == 9);
        there.close();

        const QString ownDefault = ownDefaultConfig();
        QVERIFY(QDir().mkpath(QFileInfo(ownDefault).path()));
        QFile::remove(ownDefault);
        const auto removeDefault = qScopeGuard([ownDefault] { QFile::remove(ownDefault); });
        if (defaultFile == u"same"_s) {
            QVERIFY(QFile::copy(rclone.configPath(), ownDefault));
        } else if (defaultFile == u"other"_s) {
            QFile f(ownDefault);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(u"[left]\ntype = alias\nremote = %1\n"_s.arg(elsewhere.path()).toUtf8());
        }

        RcloneFront front(rclone);
        front.answer = [&](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (!told || endpoint != u"config/paths"_s)
                return std::nullopt;
            const QJsonObject paths{{u"config"_s, rclone.configPath()}, {u"cache"_s, rclone.cacheDir()}};
            return FakeHttpServer::Response::text(QJsonDocument(paths).toJson());
        };
        QVERIFY(front.listen());
        selectConnection(front.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });

        QTemporaryDir dir;
        const Job job = storedCopyJob(u"left"_s, u"docs"_s, dir.filePath(u"copy"_s));
        auto screen = makeScreen();
        APICallLogNotifier::instance().clearLogs();

        JobDryRun dry(job, {}, screen.get(), false);
        awaitTask(dry.run());
        const auto said = [&dry] {
            QString text;
            for (const JobDryRunEntry &e : dry.state()->entries)
                text += e.result.logDetails.join(u'\n');
            for (const AnsiSpan &span : dry.state()->failure)
                text += span.text;
            return text;
        };
        // Never the other file's remote, whatever happens.
        QVERIFY2(!said().contains(u"elsewhere.txt"_s), qPrintable(said()));
        if (previewed) {
            QVERIFY2(dry.state()->phase == JobDryRun::State::Phase::done,
                     qPrintable(said() + (logRows().isEmpty() ? QString() : logRows().first().message)));
            QVERIFY2(said().contains(u"here.txt"_s), qPrintable(said()));
        } else {
            QVERIFY2(dry.state()->phase == JobDryRun::State::Phase::failed, qPrintable(said()));
            QVERIFY(!logRows().isEmpty());
            QVERIFY2(logRows().first().message.contains(u"does not tell which configuration file it reads"_s),
                     qPrintable(logRows().first().message));
            // The dry run's own window says why, not only the log.
            QVERIFY2(said().contains(u"does not tell which configuration file it reads"_s), qPrintable(said()));
        }
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // rclone's core/command call fails (an error reply in rclone's shape, or
    // the connection dropped): with the network-error dialog off, the dry
    // run's window shows why in the words the call ended with, and nothing
    // is copied.
    void showsWhyTheCallFailed_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("shown");
        QTest::newRow("rclone's error") << false << u"Status Code: 500: the command's rclone exited: signal: killed"_s;
        QTest::newRow("no answer") << true << QString();
    }
    void showsWhyTheCallFailed()
    {
        QFETCH(bool, dropped);
        QFETCH(QString, shown);
        DbFolderFixture fx;
        SettingsController::instance().updateShowNetworkErrorDialog(false);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QVERIFY(QDir().mkpath(rclone.dataDir(u"left"_s) + u"/docs"_s));
        QVERIFY(rclone.writeFile(u"left"_s, u"docs/here.txt"_s, "here"));
        const auto removeDefault = useServersConfigAsDefault(rclone);
        QVERIFY(QFile::exists(ownDefaultConfig()));
        RcloneFront front(rclone);
        front.answer = [dropped](const QString &endpoint, const QJsonObject &body)
            -> std::optional<FakeHttpServer::Response> {
            if (endpoint != u"core/command"_s || body.value(u"command"_s).toString() != u"copy"_s)
                return std::nullopt;
            if (dropped) {
                FakeHttpServer::Response r;
                r.abort = true;
                return r;
            }
            const QJsonObject error{{u"error"_s, u"the command's rclone exited: signal: killed"_s},
                                    {u"input"_s, body},
                                    {u"path"_s, u"core/command"_s},
                                    {u"status"_s, 500}};
            return FakeHttpServer::Response::json(error, 500);
        };
        QVERIFY(front.listen());
        selectConnection(front.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QTemporaryDir dir;
        const Job job = storedCopyJob(u"left"_s, u"docs"_s, dir.filePath(u"copy"_s));
        auto screen = makeScreen();

        JobDryRun dry(job, {}, screen.get(), false);
        awaitTask(dry.run());
        QString said;
        for (const AnsiSpan &span : dry.state()->failure)
            said += span.text;
        QVERIFY2(dry.state()->phase == JobDryRun::State::Phase::failed, qPrintable(said));
        QVERIFY2(!said.contains(AppLocalizations::of().dryRunNotRun()), qPrintable(said));
        QVERIFY2(said.contains(AppLocalizations::of().dryRunFailedWith(shown)), qPrintable(said));
        QVERIFY(!NetworkErrorDialog::isShowing());
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

TARN_TEST_MAIN(TestJobDryRun)
#include "test_job_dry_run.moc"
