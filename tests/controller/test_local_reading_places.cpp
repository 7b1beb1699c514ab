#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "free_ports.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/batch/batch_step_executors.h"
#include "controller/jobs/job_run.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "util/clock.h"
#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace local_reading_places {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// The options of rclone's local backend that change what paths name, as
// its own list describes them, each with a value other than its default.
QList<QPair<QString, QString>> localPathOptions()
{
    QList<QPair<QString, QString>> out;
    const QJsonArray providers =
        QJsonDocument::fromJson(RcloneServer::output({u"config"_s, u"providers"_s}).toUtf8()).array();
    for (const QJsonValue &p : providers) {
        if (p.toObject().value(u"Name"_s).toString() != u"local"_s)
            continue;
        for (const QJsonValue &v : p.toObject().value(u"Options"_s).toArray()) {
            const QJsonObject option = v.toObject();
            if (!changesWhatPathsName(option))
                continue;
            const QString type = option.value(u"Type"_s).toString();
            out << QPair{option.value(u"Name"_s).toString(), type == u"bool"_s ? u"true"_s : u"None"_s};
        }
    }
    return out;
}

// Jobs into local places an rclone reads otherwise than by default (links
// followed, names encoded otherwise), by a remote's own configuration or by
// how that rclone was started, against a real rclone confined to a folder of
// its own; what is left on disk is compared after each job has ended. Beside
// the remotes' folders lies "keep" (standing for the home folder), reached
// from right:dst through a symbolic link; left holds a folder "x".
class TestLocalReadingPlaces : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    QList<QPair<QString, QString>> _options;
    // A WebDAV server (an rclone serving a folder) for a remote of another
    // backend with a tuned encoding.
    std::unique_ptr<QProcess> _dav;
    std::unique_ptr<QTemporaryDir> _davDir;
    int _davPort = 0;

    struct Place {
        QString left, right, keep;
        QString data; // the folder holding left and right, as rclone sees it, without the leading "/"
    } _at;

    QList<Tree> now() const { return {snapshot(_at.left), snapshot(_at.right), snapshot(_at.keep)}; }
    static constexpr int kRight = 1;
    static constexpr int kKeep = 2;

    // Makes the trees of `server` (confined) the ones of the test and its
    // connection the one jobs go to.
    void use(const RcloneServer &server)
    {
        PlaceGuard::setConfinedRoot(server.confinedRoot());
        selectConnection(server.address(), server.user(), server.password());
        _at.left = server.dataDir(u"left"_s);
        _at.right = server.dataDir(u"right"_s);
        _at.keep = server.confinedRoot() + server.root() + u"/keep"_s;
        _at.data = (server.root() + u"/data"_s).mid(1);
        for (const QString &dir : {_at.left, _at.right, _at.keep})
            QVERIFY(QDir().mkpath(dir) && DiskTree::resetTempDir(dir));
        QVERIFY(DiskTree::write(_at.left, {{u"src/new.txt"_s, "new"}, {u"x/inner.txt"_s, "inner"}}));
        QVERIFY(DiskTree::write(_at.right, {{u"dst/old.txt"_s, "old"}}));
        QVERIFY(DiskTree::write(_at.keep, {{u"home.txt"_s, "home"}, {u"sub/deep.txt"_s, "deep"}}));
        QVERIFY(QFile::link(u"../../../keep"_s, _at.right + u"/dst/link"_s));
    }

    // Runs `entry` ("saved sync job", "batch sync", "saved delete job") on
    // `remote`:`path` (a sync from left:src into it); the refusal's text
    // when it was refused before anything was sent, nullopt when it ran
    // (waited for to its end).
    std::optional<QString> refusal(const QString &entry, const QString &remote, const QString &path)
    {
        if (entry == u"batch sync"_s) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            const BatchStepResult result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(
                &runner, u"s"_s,
                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"src"_s}, {u"dst_remote"_s, remote}, {u"dst_path"_s, path}},
                JobGroupType::sync));
            [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            if (result.success)
                return std::nullopt;
            return result.error.value_or(QString());
        }
        Job job;
        job.setTitle(entry);
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        if (entry == u"saved delete job"_s) {
            job.setType(Job::deleteType);
            job.setSrcRemote(remote);
            job.setSrcPath(path);
        } else {
            job.setType(Job::syncType);
            job.setSrcRemote(u"left"_s);
            job.setSrcPath(u"src"_s);
            job.setDstRemote(remote);
            job.setDstPath(path);
        }
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        const bool started = awaitTask(JobRunner::runJob(job, _screen.get()));
        if (started)
            completed.wait(30000);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        if (started || runs.size() != 1 || runs.first().status() != std::optional<QString>(u"error"_s))
            return std::nullopt;
        return runs.first().failureDetails().value_or(u"(no reason)"_s);
    }

    // An rclone of its own for a row, started with `arguments` and
    // `environment`; null (the row skipped) where it cannot run confined.
    static std::unique_ptr<RcloneServer> startedWith(const QStringList &arguments, const QStringList &environment)
    {
        RcloneServer::Options o;
        o.confined = true;
        o.extraConfig = u"[plain]\ntype = local\n\n"_s;
        o.extraArgs = arguments;
        o.environment = environment;
        auto server = std::make_unique<RcloneServer>(o);
        if (!server->start())
            return nullptr;
        return server;
    }

    bool create(const QString &name, const QString &type, const QJsonObject &parameters)
    {
        const RcloneServer::Reply r = _rclone->call(
            u"config/create"_s, {{u"name"_s, name}, {u"type"_s, type}, {u"parameters"_s, parameters},
                                 {u"opt"_s, QJsonObject{{u"nonInteractive"_s, true}, {u"obscure"_s, true}}}});
        return r.status == 200;
    }

private Q_SLOTS:
    void initTestCase()
    {
        static ScaledClock *clock = new ScaledClock(0.2);
        _useClock = std::make_unique<ClockOverride>(clock);
        _options = localPathOptions();
        // What rclone 1.60 describes so: links followed, its encoding.
        QStringList names;
        for (const auto &option : std::as_const(_options))
            names << option.first;
        QVERIFY2(names.contains(u"copy_links"_s) && names.contains(u"encoding"_s), qPrintable(names.join(u' ')));
        QVERIFY2(!names.contains(u"links"_s), "translating links is no following of them");

        RcloneServer::Options o;
        o.confined = true;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: jobs that might leave their places are not tried");
        const QString data = (_rclone->root() + u"/data"_s).mid(1);
        // For each option a local remote setting it, and an alias and a
        // hasher over that remote; a plain local remote and an alias over it.
        for (const auto &[name, value] : std::as_const(_options)) {
            QVERIFY(create(u"local_"_s + name, u"local"_s, {{name, value}}));
            QVERIFY(create(u"alias_"_s + name, u"alias"_s, {{u"remote"_s, u"local_"_s + name + u':' + data}}));
            QVERIFY(create(u"hasher_"_s + name, u"hasher"_s, {{u"remote"_s, u"local_"_s + name + u':' + data}}));
        }
        QVERIFY(create(u"plain"_s, u"local"_s, {}));
        QVERIFY(create(u"plainalias"_s, u"alias"_s, {{u"remote"_s, u"plain:"_s + data}}));

        // A WebDAV remote with an encoding of its own.
        _davDir = std::make_unique<QTemporaryDir>();
        _davPort = freePorts(1);
        _dav = std::make_unique<QProcess>();
        _dav->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _dav->start(RcloneServer::executable(), {u"serve"_s, u"webdav"_s, _davDir->path(), u"--addr"_s,
                                                 u"127.0.0.1:%1"_s.arg(_davPort), u"--config"_s, u"/dev/null"_s});
        QVERIFY(_dav->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                QTcpSocket s;
                s.connectToHost(u"127.0.0.1"_s, quint16(_davPort));
                return s.waitForConnected(200);
            }(),
            20000);
        QVERIFY(create(u"dav"_s, u"webdav"_s,
                       {{u"url"_s, u"http://127.0.0.1:%1"_s.arg(_davPort)},
                        {u"vendor"_s, u"other"_s},
                        {u"encoding"_s, u"Slash,LtGt,DoubleQuote,Colon,Question,Asterisk,Pipe,Hash,Percent,Dot"_s}}));
    }
    void cleanupTestCase()
    {
        if (_dav) {
            _dav->kill();
            _dav->waitForFinished();
        }
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetJobMonitor();
        _screen = makeScreen();
        use(*_rclone);
    }
    void cleanup()
    {
        resetJobMonitor();
        _screen.reset();
        _db.reset();
    }

    // A local remote whose own configuration sets an option of the class
    // (a sync following right:dst/link into keep and emptying it; a delete
    // of "x/．．" purging left), directly or through a remote over it: every
    // job on it is refused, naming the option, and nothing changes.
    void localRemoteConfigurations_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path"); // "<data>" stands for the folder holding left and right
        QTest::addColumn<QString>("option");
        for (const auto &option : localPathOptions()) {
            const QString &name = option.first;
            for (const QString &remote : {u"local_"_s + name, u"alias_"_s + name, u"hasher_"_s + name}) {
                const QString below = remote.startsWith(u"local_"_s) ? u"<data>/"_s : QString();
                for (const char *entry : {"saved sync job", "batch sync"})
                    QTest::newRow(qPrintable(u"%1: %2"_s.arg(QLatin1String(entry), remote)))
                        << QString::fromLatin1(entry) << remote << below + u"right/dst"_s << name;
                QTest::newRow(qPrintable(u"saved delete job: %1 x/\uff0e\uff0e"_s.arg(remote)))
                    << u"saved delete job"_s << remote << below + u"left/x/\uff0e\uff0e"_s << name;
            }
        }
    }
    void localRemoteConfigurations()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(QString, option);
        const QList<Tree> before = now();
        const std::optional<QString> why = refusal(entry, remote, path.replace(u"<data>"_s, _at.data));
        QVERIFY2(now() == before, qPrintable(DiskTree::describe(now())));
        QVERIFY2(why, "was not refused");
        QVERIFY2(why->contains(option), qPrintable(*why));
    }

    // Places that keep working: a plain local remote and an alias over it
    // (the link in dst is not followed: rclone skips it), and a remote of
    // another backend whose encoding is tuned.
    void controlsKeepWorking_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        for (const char *entry : {"saved sync job", "batch sync"}) {
            const QString e = QString::fromLatin1(entry);
            QTest::newRow(qPrintable(e + u": plain"_s)) << e << u"plain"_s << u"<data>/right/dst"_s;
            QTest::newRow(qPrintable(e + u": plainalias"_s)) << e << u"plainalias"_s << u"right/dst"_s;
            // A folder of its own for each: the server keeps what it listed.
            QTest::newRow(qPrintable(e + u": dav"_s)) << e << u"dav"_s << e.section(u' ', 0, 0);
        }
    }
    void controlsKeepWorking()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        const QList<Tree> before = now();
        const std::optional<QString> why = refusal(entry, remote, path.replace(u"<data>"_s, _at.data));
        QVERIFY2(!why, qPrintable(why.value_or(QString())));
        const QList<Tree> after = now();
        QVERIFY2(after[kKeep] == before[kKeep], qPrintable(DiskTree::describe(after)));
        if (remote == u"dav"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(snapshot(_davDir->path()).value(path + u"/new.txt"_s), QByteArray("new"), 20000);
        } else {
            QVERIFY2(after[kRight].value(u"dst/new.txt"_s) == "new", qPrintable(DiskTree::describe(after)));
        }
    }

    // An rclone the application did not start may follow links or encode
    // names otherwise by its command line or environment, which no
    // configuration shows: its local places (a path, a local remote) are
    // refused for jobs, naming the option; one that merely translates links
    // into files is no such rclone.
    void startedRclones_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("option"); // "" where the job must run
        const QStringList none;
        QTest::newRow("--copy-links: sync into a path") << QStringList{u"--copy-links"_s} << none << u"saved sync job"_s
                                                        << u"/"_s << u"<data>/right/dst"_s << u"copy_links"_s;
        QTest::newRow("-L: batch sync into a local remote") << QStringList{u"-L"_s} << none << u"batch sync"_s
                                                            << u"plain"_s << u"<data>/right/dst"_s << u"copy_links"_s;
        QTest::newRow("--local-encoding=None: delete of x/\uff0e\uff0e")
            << QStringList{u"--local-encoding=None"_s} << none << u"saved delete job"_s << u"/"_s
            << u"<data>/left/x/\uff0e\uff0e"_s << u"encoding"_s;
        QTest::newRow("the remote's option in the environment: sync into it")
            << QStringList() << QStringList{u"RCLONE_CONFIG_PLAIN_COPY_LINKS=true"_s} << u"saved sync job"_s
            << u"plain"_s << u"<data>/right/dst"_s << u"copy_links"_s;
        QTest::newRow("the backend's option in the environment: sync into a path")
            << QStringList() << QStringList{u"RCLONE_LOCAL_ENCODING=None"_s} << u"batch sync"_s << u"/"_s
            << u"<data>/right/dst"_s << u"encoding"_s;
        QTest::newRow("--links: sync into a path") << QStringList{u"--links"_s} << none << u"saved sync job"_s
                                                   << u"/"_s << u"<data>/right/dst"_s << QString();
        QTest::newRow("-l: batch sync into a local remote") << QStringList{u"-l"_s} << none << u"batch sync"_s
                                                            << u"plain"_s << u"<data>/right/dst"_s << QString();
    }
    void startedRclones()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(QString, option);
        const std::unique_ptr<RcloneServer> server = startedWith(arguments, environment);
        if (!server)
            QSKIP("rclone cannot run confined here");
        use(*server);
        const auto back = qScopeGuard([this] { PlaceGuard::setConfinedRoot(_rclone->confinedRoot()); });
        const QList<Tree> before = now();
        const std::optional<QString> why = refusal(entry, remote, path.replace(u"<data>"_s, _at.data));
        const QList<Tree> after = now();
        QVERIFY2(after[kKeep] == before[kKeep], qPrintable(DiskTree::describe(after)));
        if (option.isEmpty()) {
            QVERIFY2(!why, qPrintable(why.value_or(QString())));
            QVERIFY2(after[kRight].value(u"dst/new.txt"_s) == "new", qPrintable(DiskTree::describe(after)));
            return;
        }
        QVERIFY2(after == before, qPrintable(DiskTree::describe(after)));
        QVERIFY2(why, "was not refused");
        QVERIFY2(why->contains(option), qPrintable(*why));
    }
};
} // namespace local_reading_places

using local_reading_places::TestLocalReadingPlaces;
TARN_TEST_MAIN(TestLocalReadingPlaces)
#include "test_local_reading_places.moc"
