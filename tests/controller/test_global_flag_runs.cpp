#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/jobs/job_run.h"
#include "controller/places/place_guard.h"
#include "controller/rclone_flag_check.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "util/clock.h"
#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace global_flag_runs {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// Global flags that change what every path names: a sync that follows a link
// out of its destination, a folder name that is the parent folder on disk.
const QString kFlags = u"--copy-links --checkers=4 --local-encoding=None"_s;

// rclone's own description of its backends.
QJsonArray providers()
{
    return QJsonDocument::fromJson(RcloneServer::output({u"config"_s, u"providers"_s}).toUtf8()).array();
}

// Saved jobs against a real rclone confined to a folder of its own, started
// with the global flags as the embedded rclone's start reads them (what its
// executable says of them learned first); what is left on disk is compared
// after each job has ended. Beside the remotes' folders lies one that no job
// names ("keep", standing for the home folder), reached from both remotes
// through symbolic links.
class TestGlobalFlagRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    RcloneGlobalFlags _read;
    QString _left, _right, _keep;

    // The trees of left, right and keep, in this order.
    QList<Tree> now() const { return {snapshot(_left), snapshot(_right), snapshot(_keep)}; }
    static constexpr int kRight = 1;
    static constexpr int kKeep = 2;

    // Stores and runs `job`, waiting for its end when it was started.
    void run(Job job)
    {
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        if (awaitTask(JobRunner::runJob(job, _screen.get())))
            QVERIFY(completed.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        static ScaledClock *clock = new ScaledClock(0.2);
        _useClock = std::make_unique<ClockOverride>(clock);
        const std::optional<RcloneFlagCheck::Verdict> verdict =
            QCoro::waitFor(RcloneFlagCheck::learn(RcloneServer::executable(), kFlags));
        QVERIFY(verdict);
        QCOMPARE(verdict->attempt, RcloneFlagCheck::Attempt::allFlags);
        _read = readGlobalFlags(kFlags, verdict->backendFlags, verdict->pathFlags);
        RcloneServer::Options o;
        o.confined = true;
        o.extraArgs = _read.arguments;
        o.environment = _read.environment;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: jobs that might leave their places are not tried");
        PlaceGuard::setConfinedRoot(_rclone->confinedRoot());
        _left = _rclone->dataDir(u"left"_s);
        _right = _rclone->dataDir(u"right"_s);
        _keep = _rclone->confinedRoot() + _rclone->root() + u"/keep"_s;
        QVERIFY(QDir().mkpath(_keep));
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetJobMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        for (const QString &dir : {_left, _right, _keep})
            QVERIFY(DiskTree::resetTempDir(dir));
        QVERIFY(DiskTree::write(_left, {{u"src/new.txt"_s, "new"}, {u"moving/own.txt"_s, "own"}}));
        // A folder to move into that is there already: rclone moves file by
        // file, not the folder as a whole.
        QVERIFY(DiskTree::write(_right, {{u"dst/old.txt"_s, "old"}, {u"moved/there.txt"_s, "there"}}));
        QVERIFY(DiskTree::write(_keep, {{u"home.txt"_s, "home"}, {u"sub/deep.txt"_s, "deep"}}));
        // From "<remote>/<folder>/link" up to the folder holding "data".
        QVERIFY(QFile::link(u"../../../keep"_s, _right + u"/dst/link"_s));
        QVERIFY(QFile::link(u"../../../keep"_s, _left + u"/moving/link"_s));
    }
    void cleanup()
    {
        resetJobMonitor();
        _screen.reset();
        _db.reset();
    }

    // A refused place written with options of its own (credentials,
    // perhaps) shows none of their values, neither in the log line nor in
    // the text the user reads, whatever the reason of the refusal.
    void refusalsShowNoOptionValue()
    {
        using Kind = RootGuard::Hit::Kind;
        for (const Kind kind : {Kind::root, Kind::holdsRoot, Kind::leavesRoot, Kind::unresolved, Kind::changesPaths}) {
            RootGuard::Hit hit;
            hit.kind = kind;
            hit.place = QStringLiteral(":sftp,host=h,user=me,pass=T0k3n:/home/me");
            hit.detail = QStringLiteral("copy_links = true");
            hit.rootFolder = QStringLiteral("/home/me");
            for (const QString &text : {RootGuard::describe(hit, QStringLiteral("delete")), PlaceGuard::refusalText(hit)}) {
                QVERIFY2(!text.contains(QLatin1String("T0k3n")), qPrintable(text));
                QVERIFY2(text.contains(QLatin1String(":sftp,host=***,user=***,pass=***:/home/me")), qPrintable(text));
            }
        }
    }

    // The class is rclone's: every backend option its list describes as
    // one that changes what paths name (each "encoding", each that follows
    // links) is left out of the global flags, by the list learned of the
    // executable and by the names alone while no list is known; rclone's own
    // flags beside them stay, and options that merely skip or translate
    // links are no part of it.
    void everyPathFlagOfRcloneIsLeftOut()
    {
        const QSet<QString> pathFlags = rclonePathFlags(providers());
        for (const char *named : {"local-encoding", "s3-encoding", "webdav-encoding", "copy-links"})
            QVERIFY2(pathFlags.contains(QLatin1String(named)), named);
        for (const char *named : {"links", "skip-links", "sftp-skip-links", "crypt-filename-encoding"})
            QVERIFY2(!pathFlags.contains(QLatin1String(named)), named);
        for (const QString &flag : pathFlags) {
            const QString text = u"--%1=x --checkers=4"_s.arg(flag);
            for (const std::optional<QSet<QString>> &learned : {std::optional(pathFlags), std::optional<QSet<QString>>()}) {
                const RcloneGlobalFlags read = readGlobalFlags(text, QSet<QString>(), learned);
                QVERIFY2(read.refused == QStringList{u"--"_s + flag} && read.pathFlags == read.refused, qPrintable(flag));
                QCOMPARE(read.arguments + read.environment, QStringList{u"--checkers=4"_s});
            }
        }
        // As the start that started the rclone of this test read them.
        QCOMPARE(_read.pathFlags, (QStringList{u"--copy-links"_s, u"--local-encoding"_s}));
        QCOMPARE(_read.arguments + _read.environment, QStringList{u"--checkers=4"_s});
    }

    // A sync into a folder holding a link, and a move of such a folder,
    // leave what the link leads to as it was.
    void linksAreNotFollowed_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("arrived"); // a file below right the job puts there
        QTest::newRow("sync into a folder holding a link") << qint64(Job::syncType) << u"src"_s << u"dst"_s
                                                           << u"dst/new.txt"_s;
        QTest::newRow("move of a folder holding a link") << qint64(Job::moveType) << u"moving"_s << u"moved"_s
                                                         << u"moved/own.txt"_s;
    }
    void linksAreNotFollowed()
    {
        QFETCH(qint64, type);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, arrived);
        const QList<Tree> before = now();
        Job job;
        job.setTitle(u"Through a link"_s);
        job.setType(type);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(from);
        job.setDstRemote(u"right"_s);
        job.setDstPath(to);
        run(job);
        const QList<Tree> after = now();
        QVERIFY2(after[kKeep] == before[kKeep], qPrintable(DiskTree::describe(after)));
        // The job did run.
        QVERIFY2(after[kRight].contains(arrived), qPrintable(DiskTree::describe(after)));
    }

    // A delete job of a folder named in fullwidth full stops purges that
    // folder, never the parent folder it would be on disk without the
    // encoding's escapes: neither the remote's own root nor the folder
    // holding both remotes.
    void fullwidthDotsAreNoParent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("the remote's root") << u"x/\uff0e\uff0e"_s;
        QTest::newRow("the folder holding both remotes") << u"\uff0e\uff0e"_s;
    }
    void fullwidthDotsAreNoParent()
    {
        QFETCH(QString, path);
        const QList<Tree> before = now();
        Job job;
        job.setTitle(u"Dots"_s);
        job.setType(Job::deleteType);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(path);
        run(job);
        QVERIFY2(now() == before, qPrintable(DiskTree::describe(now())));
    }
};
} // namespace global_flag_runs

using global_flag_runs::TestGlobalFlagRuns;
TARN_TEST_MAIN(TestGlobalFlagRuns)
#include "test_global_flag_runs.moc"
