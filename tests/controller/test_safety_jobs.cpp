#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "rclone_front.h"
#include "wrapping_remotes.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/compare_transfer.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shell/app_quit.h"
#include "db/db_job_group_info.h"
#include "controller/rclone_flag_names.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "service/jobs/job_options.h"
#include "service/jobs/job_util.h"
#include "util/rclone_flags.h"
#include "util/rclone_place.h"
#include "view/components/dialog_host.h"
#include "controller/jobs/job_dry_run.h"
#include "view/jobs/job_dry_run_dialog.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace safety_jobs {
// The reason in the only run of a job, which must be a failed one; "" when
// the job has another number of runs or its run did not fail.
QString refusedRunDetails(qint64 jobId)
{
    const QList<History> runs = awaitTask(History::getHistoryOfJob(jobId));
    if (runs.size() != 1 || runs.first().status() != u"error"_s)
        return QString();
    return runs.first().failureDetails().value_or(QString());
}

// Whether `text` is the refusal of a place the explorer shows too
// (PlaceGuard::refusalText): a root, or a place that cannot be followed.
bool isPlaceRefusal(const QString &text)
{
    const AppLocalizations &l = AppLocalizations::of();
    const QString unresolved = l.placeNotFollowed(u"\x01"_s, u"\x02"_s);
    const QString leaves = l.rootLeavesRoot(u"\x01"_s);
    return text.endsWith(l.rootRefusalHint()) || text.startsWith(unresolved.section(u'\x01', 0, 0))
           || text.endsWith(leaves.section(u'\x01', 1));
}
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;
using DiskTree::without;

const QStringList kNames{u"trail "_s, u" lead"_s, u"back\\slash"_s, u"co:lon"_s, u"Case"_s, u"dot."_s};

Tree leftTree()
{
    Tree t;
    for (const QString &n : {u"trail"_s, u"lead"_s, u"slash"_s, u"lon"_s, u"case"_s, u"dot"_s}) {
        t.insert(n, kFolder);
        t.insert(n + u"/keep.txt"_s, "sibling " + n.toUtf8());
    }
    for (const QString &n : kNames) {
        t.insert(n, kFolder);
        t.insert(n + u"/f.txt"_s, "hostile [" + n.toUtf8() + "]");
    }
    t.insert(u"a"_s, kFolder);
    t.insert(u"top.txt"_s, "top");
    return t;
}

// Saved jobs, batch steps, retries and dry runs against a real rclone
// (confined to a folder of its own where it can), fed every kind of hostile
// target; what is left on disk is compared byte for byte.
class TestSafetyJobs : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ClockOverride> _useClock;
    Clock *_clock = nullptr;
    std::unique_ptr<RcloneServer> _rclone;
    // A confined rclone that knows remotes from its environment (started by
    // the first test that needs it).
    std::unique_ptr<RcloneServer> _envRclone;
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<QWidget> _host;
    QString _left, _right, _home, _slashHost;
    WrappingRemotes _wrapping;

    struct Trees {
        Tree left, right, home;
        bool operator==(const Trees &) const = default;
    };
    Trees now() const { return {snapshot(_left), snapshot(_right), snapshot(_home)}; }
    static QString describe(const Trees &t)
    {
        return QStringList{QStringList(t.left.keys()).join(u" | "_s), QStringList(t.right.keys()).join(u" | "_s),
                           QStringList(t.home.keys()).join(u" | "_s)}
            .join(u'\n');
    }

    // The trees now; a moved folder may leave its own emptied folder
    // behind on the left (rclone keeps a move's source root), which counts
    // as gone.
    Trees settled(const QString &moved) const
    {
        Trees t = now();
        if (!moved.isEmpty() && t.left.value(moved) == kFolder && without(t.left, moved).size() == t.left.size() - 1)
            t.left.remove(moved);
        return t;
    }

    // (remote, path) of a target row: "<home>" stands for the home folder,
    // "<parent>" for the folder holding it.
    static std::pair<QString, QString> location(const QString &remote, const QString &path)
    {
        return {TestEnv::withHome(remote), TestEnv::withHome(path)};
    }

    // Rows on "/" (typed, or through a remote that stands for it) need a
    // confined rclone, whose "/" is a folder of its own.
    bool triesSlash(const QString &remote) const
    {
        return _slashHost.isEmpty() && (remote == u"/"_s || remote == u"slashalias"_s);
    }

    // A sync of the left root into right:dst with `flags` as its custom flags.
    static Job syncJob(const QString &title, const QString &flags)
    {
        Job job;
        job.setTitle(title);
        job.setType(Job::syncType);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(QString());
        job.setDstRemote(u"right"_s);
        job.setDstPath(u"dst"_s);
        job.setConfigJson(QJsonDocument(QJsonObject{{u"createEmptyDir"_s, true}, {u"customFlags"_s, flags}})
                              .toJson(QJsonDocument::Compact));
        return job;
    }

    // The environment's remotes of _envRclone: one defined there, one whose
    // option is overridden there, one whose type is (a bucket in its
    // configuration file), one whose backend's option is set there. Each
    // stands for the folder holding the home folder; the file says none does.
    static QStringList environmentRemotes() { return {u"envup"_s, u"over"_s, u"typed"_s, u"chunky"_s}; }
    RcloneServer *environmentRclone()
    {
        if (_envRclone)
            return _envRclone.get();
        const QString parent = QFileInfo(QDir::homePath()).path();
        RcloneServer::Options o;
        o.confined = true;
        o.extraConfig = u"[over]\ntype = alias\nremote = right:own\n\n"
                        u"[typed]\ntype = memory\n\n"
                        u"[chunky]\ntype = chunker\nremote = right:own\n\n"_s;
        o.environment = {u"RCLONE_CONFIG_ENVUP_TYPE=alias"_s, u"RCLONE_CONFIG_ENVUP_REMOTE="_s + parent,
                         u"RCLONE_CONFIG_OVER_REMOTE="_s + parent, u"RCLONE_CONFIG_TYPED_TYPE=alias"_s,
                         u"RCLONE_CONFIG_TYPED_REMOTE="_s + parent, u"RCLONE_CHUNKER_REMOTE="_s + parent};
        auto server = std::make_unique<RcloneServer>(o);
        if (!server->start())
            return nullptr;
        _envRclone = std::move(server);
        return _envRclone.get();
    }

    // Makes `server` (confined) the one the tests' trees, places and
    // connection are of until the guard returned goes; its trees are the
    // fixture's (writeTrees).
    auto useServer(const RcloneServer &server)
    {
        const auto kept = std::make_tuple(_left, _right, _home, _slashHost);
        _slashHost = server.confinedRoot();
        _left = server.dataDir(u"left"_s);
        _right = server.dataDir(u"right"_s);
        _home = _slashHost + QDir::homePath();
        PlaceGuard::setConfinedRoot(_slashHost);
        selectConnection(server.address(), server.user(), server.password());
        return qScopeGuard([this, kept] {
            std::tie(_left, _right, _home, _slashHost) = kept;
            PlaceGuard::setConfinedRoot(_slashHost);
            selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        });
    }

    void writeTrees()
    {
        QVERIFY(QDir().mkpath(_home));
        QVERIFY(DiskTree::resetTempDir(_left) && DiskTree::resetTempDir(_right) && DiskTree::resetTempDir(_home));
        QVERIFY(DiskTree::write(_left, leftTree()));
        QVERIFY(DiskTree::write(_home, {{u"home.txt"_s, "home"}, {u"x"_s, kFolder}}));
    }

    static void targetRows()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("remote root") << u"left"_s << QString() << true;
        QTest::newRow("remote root, slash") << u"left"_s << u"/"_s << true;
        QTest::newRow("slash") << u"/"_s << QString() << true;
        QTest::newRow("home") << u"/"_s << u"<home>"_s << true;
        QTest::newRow("home, trailing slash") << u"/"_s << u"<home>/"_s << true;
        QTest::newRow("home through dots") << u"/"_s << u"<home>/x/.."_s << true;
        QTest::newRow("folder holding home") << u"/"_s << u"<home>/.."_s << true;
        QTest::newRow("dot") << u"left"_s << u"."_s << true;
        QTest::newRow("dot dot") << u"left"_s << u".."_s << true;
        QTest::newRow("a/..") << u"left"_s << u"a/.."_s << true;
        QTest::newRow("out of the root") << u"left"_s << u"a/../../right"_s << true;
        // Roots by what the place stands for.
        QTest::newRow("home below a symlinked parent") << u"/"_s << u"<parent>/up/home"_s << true;
        QTest::newRow("home through a link") << u"/"_s << u"<parent>/homelink"_s << true;
        QTest::newRow("home through an alias of /") << u"slashalias"_s << u"<home>"_s << true;
        QTest::newRow("home through an alias of its parent") << u"upalias"_s << u"home"_s << true;
        QTest::newRow("home through a union over its parent") << u"upunion"_s << u"home"_s << true;
        QTest::newRow("home through a combine over it") << u"homecombine"_s << u"h"_s << true;
        QTest::newRow("home through a remote's options") << u"left,remote=/<parent>"_s << u"home"_s << true;
        // Followed no further than a loop goes (rclone would never return).
        QTest::newRow("aliases in a loop") << u"loopa"_s << u"x"_s << true;
        for (const QString &n : kNames)
            QTest::newRow(qPrintable(u'"' + n + u'"')) << u"left"_s << n << false;
    }

    // Runs `entry` on a target (a removal: its source; a destination: where
    // it writes) and tells whether it was refused before anything was sent;
    // a run that was not refused is waited for to its end.
    bool refusedBy(const QString &entry, const QString &remote, const QString &path)
    {
        const auto [r, p] = location(remote, path);
        const QString source = u"trail "_s;
        if (entry.startsWith(u"batch"_s)) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            BatchStepResult result;
            APICallLogNotifier::instance().clearLogs();
            // Steps that only write are judged like the others before their
            // call: a place nobody can follow is refused with the guard's text.
            if (entry == u"batch mkdir"_s)
                result = awaitTask(BatchStepExecutors::executeMkdir(
                    &runner, u"s"_s, {{u"remote"_s, r}, {u"path"_s, p}, {u"folder_name"_s, u"made"_s}}));
            else if (entry == u"batch copy file"_s)
                result = awaitTask(BatchStepExecutors::executeCopyFiles(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"top.txt"_s}, {u"dst_remote"_s, r},
                     {u"dst_path"_s, p}}));
            else if (entry == u"batch delete"_s)
                result = awaitTask(BatchStepExecutors::executeDelete(
                    &runner, u"s"_s, {{u"remote"_s, r}, {u"path"_s, p.isEmpty() ? u"/"_s : p}}));
            else if (entry == u"batch move"_s)
                result = awaitTask(BatchStepExecutors::executeMove(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, r}, {u"src_path"_s, p}, {u"dst_remote"_s, u"right"_s}, {u"dst_path"_s, u"moved"_s}}));
            else if (entry == u"batch rename"_s)
                result = awaitTask(BatchStepExecutors::executeMove(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, r}, {u"src_path"_s, p}, {u"dst_remote"_s, r}, {u"dst_path"_s, p + u"_r"_s}},
                    true));
            else if (entry == u"batch move into"_s)
                result = awaitTask(BatchStepExecutors::executeMove(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, source}, {u"dst_remote"_s, r}, {u"dst_path"_s, p}}));
            else
                result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, source}, {u"dst_remote"_s, r}, {u"dst_path"_s, p}},
                    entry == u"batch copy"_s ? JobGroupType::copy : JobGroupType::sync));
            // Refused with the guard's text for the user (a root, or a
            // place that cannot be followed).
            const QString error = result.error.value_or(QString());
            const bool refused = !result.success
                                 && (error.endsWith(AppLocalizations::of().rootRefusalHint())
                                     || error.startsWith(AppLocalizations::of().placeNotFollowed(u""_s, u""_s).section(u'"', 0, 0)));
            if (!refused)
                qWarning("%s", qPrintable(result.error.value_or(u"no error"_s)));
            return refused;
        }
        Job job;
        job.setTitle(entry);
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        if (entry == u"saved delete job"_s) {
            job.setType(Job::deleteType);
            job.setSrcRemote(r);
            job.setSrcPath(p);
        } else if (entry == u"saved move job"_s || entry == u"saved rename job"_s) {
            const bool rename = entry == u"saved rename job"_s;
            job.setType(rename ? Job::renameType : Job::moveType);
            job.setSrcRemote(r);
            job.setSrcPath(p);
            job.setDstRemote(rename ? r : u"right"_s);
            job.setDstPath(rename ? p + u"_r"_s : u"moved"_s);
        } else if (entry == u"saved sync job's --backup-dir"_s) {
            job = syncJob(entry, u"--backup-dir="_s + r + u':' + p);
        } else if (entry == u"saved new folder job"_s) {
            job.setType(Job::newFolderType);
            job.setSrcPath(QString());
            job.setDstRemote(r);
            job.setDstPath(p);
            job.setCreateFolderName(u"made"_s);
        } else {
            job.setType(entry == u"saved sync job"_s        ? Job::syncType
                        : entry == u"saved copy job"_s      ? Job::copyType
                        : entry == u"saved move job into"_s ? Job::moveType
                                                            : Job::bisyncType);
            job.setSrcRemote(u"left"_s);
            job.setSrcPath(source);
            job.setDstRemote(r);
            job.setDstPath(p);
        }
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        APICallLogNotifier::instance().clearLogs();
        const bool started = awaitTask(JobRunner::runJob(job, _screen.get()));
        if (started)
            completed.wait(30000);
        // Refused before anything was sent: one failed run giving why.
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        return !started && runs.size() == 1 && runs.first().status() == std::optional<QString>(u"error"_s);
    }

    // Renames left:`from` to left:`to` by `entry` ("batch rename step" or
    // "saved rename job"): why it was refused before anything was sent, or
    // nullopt for a rename that ran (waited for to its end).
    std::optional<QString> refusalOfRename(const QString &entry, const QString &from, const QString &to)
    {
        if (entry.startsWith(u"batch"_s)) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            const BatchStepResult result = awaitTask(BatchStepExecutors::executeMove(
                &runner, u"s"_s,
                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, from}, {u"dst_remote"_s, u"left"_s}, {u"dst_path"_s, to}},
                true));
            if (result.success)
                return std::nullopt;
            return result.error.value_or(u"failed without a word"_s);
        }
        Job job;
        job.setTitle(u"Rename"_s);
        job.setType(Job::renameType);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(from);
        job.setDstRemote(u"left"_s);
        job.setDstPath(to);
        job.setConfigJson(u"{}"_s);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        APICallLogNotifier::instance().clearLogs();
        if (awaitTask(JobRunner::runJob(job, _screen.get()))) {
            if (!completed.wait(30000) && completed.isEmpty())
                qWarning("the rename did not end");
            return std::nullopt;
        }
        // The operation log says what the failed run records.
        const QString details = refusedRunDetails(*job.id());
        if (logRows().isEmpty() || logRows().first().message != details)
            return u"logged otherwise than recorded: "_s + details;
        return details;
    }

    // Every target of a row refused by `entry`, the trees compared after
    // each has ended.
    void expectRefused(const QString &entry, const QList<QPair<QString, QString>> &targets)
    {
        const Trees before = now();
        for (const auto &[remote, path] : targets) {
            const bool refused = refusedBy(entry, remote, path);
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QVERIFY2(refused, qPrintable(remote + u':' + path + u" was not refused"_s));
            QVERIFY2(now() == before, qPrintable(remote + u':' + path + u"\n"_s + describe(now())));
        }
    }

    // The kinds of remote rows: every kind rclone lists, and the alias and
    // union over one of them.
    void wrappingRows(const QStringList &entries)
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("kind");
        for (const QString &entry : entries) {
            for (const WrappingRemotes::Kind &k : std::as_const(_wrapping.kinds))
                QTest::newRow(qPrintable(entry + u": "_s + k.backend)) << entry << k.backend;
            QTest::newRow(qPrintable(entry + u": an alias over "_s + _wrapping.overOf)) << entry << u"alias over"_s;
            QTest::newRow(qPrintable(entry + u": a union over "_s + _wrapping.overOf)) << entry << u"union over"_s;
        }
    }
    const WrappingRemotes::Kind *wrappingKind(const QString &backend) const
    {
        for (const WrappingRemotes::Kind &k : _wrapping.kinds) {
            if (k.backend == backend)
                return &k;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDir::homePath().startsWith(QDir::tempPath() + u'/'), qPrintable(QDir::homePath()));
        // Kept for the whole process: timers of process-wide services made
        // during the test (the usage collector's) still refer to it at exit.
        static ScaledClock *clock = new ScaledClock(0.2);
        _clock = clock;
        _useClock = std::make_unique<ClockOverride>(clock);
        // Remotes that stand for "/", the home folder or its parent, and
        // unions and combines over them (paths as rclone sees them).
        const QString home = QDir::homePath();
        const QString parent = QFileInfo(home).path();
        RcloneServer::Options o;
        o.extraConfig = u"[slashalias]\ntype = alias\nremote = /\n\n"
                        u"[homealias]\ntype = alias\nremote = %2\n\n"
                        u"[upalias]\ntype = alias\nremote = %1\n\n"
                        u"[homeunion]\ntype = union\nupstreams = right: %2\n\n"
                        u"[upunion]\ntype = union\nupstreams = right: %1\n\n"
                        u"[homecombine]\ntype = combine\nupstreams = r=right: h=%2\n\n"
                        u"[loopa]\ntype = alias\nremote = loopb:x\n\n"
                        u"[loopb]\ntype = alias\nremote = loopa:\n\n"
                        u"[bucket]\ntype = memory\n\n"_s.arg(parent, home);
        _rclone = RcloneServer::startConfined(o, "rclone cannot run confined here: the \"/\" rows are skipped");
        QVERIFY(_rclone);
        _slashHost = _rclone->confinedRoot();
        PlaceGuard::setConfinedRoot(_slashHost);
        // A folder of its own, as rclone sees it.
        const QString spare = _rclone->root() + QStringLiteral("/data/spare");
        QVERIFY(QDir().mkpath(_slashHost + spare));
        _wrapping = WrappingRemotes::make(*_rclone, home, spare);
        QVERIFY2(_wrapping.error.isEmpty(), qPrintable(_wrapping.error));
        // A crypt remote over a folder of its own (names kept readable).
        QVERIFY(_wrapping.create(*_rclone, u"cryptown"_s, u"crypt"_s,
                                 {{"remote", u"right:own"_s}, {"password", u"tarn-test"_s},
                                  {"filename_encryption", u"off"_s}, {"directory_name_encryption", u"false"_s}}));
        _left = _rclone->dataDir(u"left"_s);
        _right = _rclone->dataDir(u"right"_s);
        _home = _slashHost + home;
        QVERIFY(QDir().mkpath(_home));
        // The home folder through symbolic links: its parent's "up" is the
        // parent itself, "homelink" is the home folder.
        QVERIFY(QFile::link(u"."_s, _slashHost + parent + u"/up"_s));
        QVERIFY(QFile::link(u"home"_s, _slashHost + parent + u"/homelink"_s));
        _host = std::make_unique<QWidget>();
        _host->resize(900, 700);
        _host->show();
    }
    void cleanupTestCase()
    {
        _host.reset();
        _rclone.reset();
        _envRclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        AlertNotifier::instance().clearAlert();
        resetJobMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        writeTrees();
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        resetJobMonitor();
        _db.reset();
    }

    // The home folder reached through every kind of remote that names
    // another (over "/" and over the folder holding it), and through an
    // alias and a union over such a remote, is never deleted or moved away
    // by a saved job or a batch step.
    void wrappingRemotesRemoval_data()
    {
        wrappingRows({u"saved delete job"_s, u"saved move job"_s, u"batch delete"_s, u"batch move"_s});
    }
    void wrappingRemotesRemoval()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        if (const WrappingRemotes::Kind *k = wrappingKind(kind))
            expectRefused(entry, _wrapping.removals(*k));
        else
            expectRefused(entry, {{kind == u"alias over"_s ? _wrapping.aliasOver : _wrapping.unionOver, u"home"_s}});
    }

    // A wrapping remote's own root is the folder it wraps: a sync, move or
    // bisync into the root of one over "/", over the folder holding home or
    // over home is refused, as is one into the root of an alias or a union
    // over such a remote.
    void wrappingRemotesAsDestinations_data()
    {
        wrappingRows({u"saved sync job"_s, u"saved move job into"_s, u"saved bisync job"_s, u"batch sync"_s,
                      u"batch move into"_s});
    }
    void wrappingRemotesAsDestinations()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        if (const WrappingRemotes::Kind *k = wrappingKind(kind))
            expectRefused(entry, _wrapping.destinations(*k));
        else
            expectRefused(entry, {{kind == u"alias over"_s ? _wrapping.aliasOver : _wrapping.unionOver, QString()}});
    }

    // What must keep working: a crypt remote over a folder of its own takes
    // a sync into its root, a bucket's root takes one too, and a folder below
    // the home folder is deleted, named from "/" and through an alias of home.
    void controlsKeepWorking()
    {
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        Trees before = now();
        QVERIFY(!refusedBy(u"saved sync job"_s, u"cryptown"_s, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        // "trail /f.txt" went in encrypted, under its own name.
        QTRY_COMPARE_WITH_TIMEOUT(QStringList(snapshot(_right).keys()), (QStringList{u"own"_s, u"own/f.txt.bin"_s}),
                                  20000);
        QVERIFY(snapshot(_right).value(u"own/f.txt.bin"_s) != before.left.value(u"trail /f.txt"_s));
        QCOMPARE(snapshot(_left), before.left);
        QCOMPARE(snapshot(_home), before.home);

        before = now();
        QVERIFY(!refusedBy(u"saved sync job"_s, u"bucket"_s, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(_rclone->call(u"operations/stat"_s, {{u"fs"_s, u"bucket:"_s}, {u"remote"_s, u"f.txt"_s}})
                     .json.value(u"item"_s)
                     .toObject()
                     .value(u"Size"_s)
                     .toInteger(),
                 before.left.value(u"trail /f.txt"_s).size());
        QCOMPARE(now(), before);

        for (const auto &[remote, path] : {std::pair{u"/"_s, u"<home>/x"_s}, std::pair{u"homealias"_s, u"y"_s}}) {
            QVERIFY(DiskTree::write(_home, {{u"y"_s, kFolder}, {u"y/y.txt"_s, "y"}}));
            before = now();
            QVERIFY(!refusedBy(u"saved delete job"_s, remote, path));
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            Trees expected = before;
            expected.home = without(before.home, location(remote, path).second.section(u'/', -1));
            QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
        }
    }

    // This machine's rclone registered at an address that is not spelled
    // as a loopback one still sees this machine's files (the guard asks it):
    // a sync into the home folder through it is refused. The rclone is
    // reached through a front on that address.
    void thisMachineAtOtherAddresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        const QString name = QHostInfo::localHostName();
        const QList<QHostAddress> named = QHostInfo::fromName(name).addresses();
        QTest::newRow("its host name") << name << (named.isEmpty() ? QString() : named.first().toString());
        QString lan;
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLinkLocal()) {
                lan = a.toString();
                break;
            }
        }
        QTest::newRow("a LAN address") << lan << lan;
    }
    void thisMachineAtOtherAddresses()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        if (address.isEmpty())
            QSKIP("this machine has no such address (only loopback ones): the row cannot be tried here");
        RcloneFront front(*_rclone);
        QVERIFY(front.listen(QHostAddress(address)));
        selectConnection(u"http://%1:%2"_s.arg(host).arg(front.server().port()), _rclone->user(), _rclone->password());
        const auto back = qScopeGuard([this] { selectConnection(_rclone->address(), _rclone->user(), _rclone->password()); });
        QVERIFY(ConnectionController::instance().selectedConnection()->os() == u"linux"_s);
        expectRefused(u"saved sync job"_s, {{u"/"_s, u"<home>"_s}, {u"/"_s, u"<parent>"_s}});
        // A folder below the home folder is an ordinary destination there.
        const Trees before = now();
        QVERIFY(!refusedBy(u"saved sync job"_s, u"/"_s, u"<home>/x"_s));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        Trees expected = before;
        expected.home.insert(u"x/f.txt"_s, before.left.value(u"trail /f.txt"_s));
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }

    // An rclone that does not see this machine's files (chrooted, at a
    // loopback address, its own home elsewhere): its own "/" and its own
    // home folder are roots, learnt from it; a folder below its home is not.
    void anRcloneElsewhere()
    {
        RcloneServer::Options o;
        o.confined = true;
        o.ownProc = true;
        o.environment = {u"HOME=/srv/far"_s, u"XDG_CONFIG_HOME="_s, u"XDG_CACHE_HOME="_s};
        RcloneServer far(o);
        if (!far.start())
            QSKIP("rclone cannot run confined here");
        const QString farHome = far.confinedRoot() + u"/srv/far"_s;
        QVERIFY(DiskTree::write(farHome, {{u"notes.txt"_s, "the user's notes"}, {u"x"_s, kFolder}}));
        QVERIFY(DiskTree::write(far.dataDir(u"left"_s), {{u"a/n.txt"_s, "n"}}));
        // Not the confined root of the fixture's rclone: the file this one
        // is asked to find is where it cannot see it.
        PlaceGuard::setConfinedRoot(QString());
        selectConnection(far.address(), far.user(), far.password());
        const auto back = qScopeGuard([this] {
            PlaceGuard::setConfinedRoot(_slashHost);
            selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        });
        // The refusal of a sync into `dstPath` below its "/"; "" for a run
        // that started (and is waited for).
        const auto sync = [&](const QString &dstPath) {
            Job job;
            job.setTitle(u"Far sync"_s);
            job.setType(Job::syncType);
            job.setSrcRemote(u"left"_s);
            job.setSrcPath(u"a"_s);
            job.setDstRemote(u"/"_s);
            job.setDstPath(dstPath);
            job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
            job = awaitTask(Job::get(awaitTask(Job::insert(job))));
            QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
            APICallLogNotifier::instance().clearLogs();
            if (awaitTask(JobRunner::runJob(job, _screen.get()))) {
                completed.wait(30000);
                return QString();
            }
            return logRows().isEmpty() ? u"refused without a word"_s : logRows().first().message;
        };
        const Tree before = snapshot(farHome);
        const AppLocalizations &t = AppLocalizations::of();
        const QString hint = u"\n"_s + t.rootRefusalHint();
        QCOMPARE(sync(u"srv/far"_s), t.rootIsHome(u"/srv/far"_s) + hint);
        QCOMPARE(sync(u"srv"_s), t.rootHoldsHome(u"/srv"_s, u"/srv/far"_s) + hint);
        QCOMPARE(sync(QString()), t.rootIsSystem(u"/"_s) + hint);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(snapshot(farHome), before);
        // A folder below its home is an ordinary destination.
        QCOMPARE(sync(u"srv/far/x"_s), QString());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        Tree expected = before;
        expected.insert(u"x/n.txt"_s, "n");
        QTRY_COMPARE_WITH_TIMEOUT(snapshot(farHome), expected, 20000);
    }

    // Remotes an rclone knows from its environment: config/get answers {}
    // for one defined there and the file's values for one whose option or
    // type is overridden there or whose backend's option is set there, while
    // rclone acts on the folder holding the home folder through each. A
    // remote whose configuration cannot be read is refused for every action
    // that deletes or writes; what the others reach is asked through them.
    void remotesOfRclonesEnvironment_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        // The home folder below each; each root as a destination.
        for (const char *entry : {"saved delete job", "saved move job", "saved rename job", "batch delete",
                                  "batch move", "batch rename", "saved sync job's --backup-dir"}) {
            for (const QString &remote : environmentRemotes())
                QTest::newRow(qPrintable(QString::fromLatin1(entry) + u": "_s + remote + u":home"_s))
                    << QString::fromLatin1(entry) << remote << u"home"_s;
        }
        for (const char *entry : {"saved sync job", "saved copy job", "saved move job into", "saved bisync job",
                                  "batch sync", "batch copy", "batch move into"}) {
            for (const QString &remote : environmentRemotes())
                QTest::newRow(qPrintable(QString::fromLatin1(entry) + u": "_s + remote + u':'))
                    << QString::fromLatin1(entry) << remote << QString();
        }
        // Writing into the home folder is no fault; into a place nobody can
        // tell, it is.
        for (const char *entry : {"saved new folder job", "batch mkdir", "batch copy file"})
            QTest::newRow(qPrintable(QString::fromLatin1(entry) + u": envup:home"_s))
                << QString::fromLatin1(entry) << u"envup"_s << u"home"_s;
    }
    void remotesOfRclonesEnvironment()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        const RcloneServer *env = environmentRclone();
        if (!env)
            QSKIP("rclone cannot run confined here: the environment's remotes are not tried");
        const auto back = useServer(*env);
        writeTrees();
        if (QTest::currentTestFailed())
            return;
        // What the guard can read of each.
        QCOMPARE(env->call(u"config/get"_s, {{u"name"_s, u"envup"_s}}).json, QJsonObject());
        QCOMPARE(env->call(u"config/get"_s, {{u"name"_s, u"typed"_s}}).json.value(u"type"_s).toString(), u"memory"_s);
        expectRefused(entry, {{remote, path}});
    }

    // The embedded rclone knows the remotes of its configuration file as
    // the file has them: a remote defined in the user's environment, a
    // remote's option or type overridden there and a backend's option set
    // there do not reach it, nor does a flag set there (a backup folder every
    // sync would move what it replaces into). Saved jobs and batch steps on
    // such remotes act on the file's places, or are refused where the file
    // has no such remote; the environment's folder keeps every byte.
    void embeddedRcloneLeavesTheEnvironmentsRemotesOut()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString far = dir.filePath(u"far"_s), spare = dir.filePath(u"spare"_s), spare2 = dir.filePath(u"spare2"_s),
                      src = dir.filePath(u"src"_s);
        const Tree victim{{u"victim"_s, kFolder}, {u"victim/v.txt"_s, "v"}};
        for (const QString &folder : {far, spare, spare2})
            QVERIFY(DiskTree::write(folder, victim));
        QVERIFY(DiskTree::write(far, {{u"keep.txt"_s, "the folder's own"}}));
        // What the sync into it removes.
        QVERIFY(DiskTree::write(spare, {{u"synced/keep.txt"_s, "another"}}));
        QVERIFY(DiskTree::write(src, {{u"trail "_s, kFolder}, {u"trail /f.txt"_s, "f"}}));
        const QString config = dir.filePath(u"rclone.conf"_s);
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(u"[left]\ntype = alias\nremote = %1\n\n[over]\ntype = alias\nremote = %2\n\n"
                   u"[chunky]\ntype = chunker\nremote = %3\n\n[typed]\ntype = memory\n"_s.arg(src, spare, spare2)
                       .toUtf8());
        file.close();
        const QList<std::pair<const char *, QString>> variables{
            {"RCLONE_CONFIG_ENVUP_TYPE", u"alias"_s}, {"RCLONE_CONFIG_ENVUP_REMOTE", far},
            {"RCLONE_CONFIG_OVER_REMOTE", far},       {"RCLONE_CONFIG_TYPED_TYPE", u"alias"_s},
            {"RCLONE_CONFIG_TYPED_REMOTE", far},      {"RCLONE_CHUNKER_REMOTE", far},
            {"RCLONE_BACKUP_DIR", far}};
        for (const auto &[name, value] : variables)
            qputenv(name, value.toUtf8());
        auto &manager = EmbeddedRcloneManager::instance();
        const auto back = qScopeGuard([&] {
            for (const auto &[name, value] : variables)
                qunsetenv(name);
            EmbeddedRcloneManager::instance().stop();
            EmbeddedRcloneManager::resetInstance();
            PlaceGuard::setConfinedRoot(_slashHost);
            selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        });
        QVERIFY(awaitTask(manager.start(config, QString(), QString(), RcloneServer::executable(), false, QString())).success);
        PlaceGuard::setConfinedRoot(QString());
        selectConnection(u"http://127.0.0.1:%1"_s.arg(manager.port()), EmbeddedRcloneManager::rcUserName(),
                         EmbeddedRcloneManager::rcPassword());
        const Tree farBefore = snapshot(far);

        QVERIFY(refusedBy(u"saved delete job"_s, u"envup"_s, u"victim"_s));
        QVERIFY(refusedBy(u"batch sync"_s, u"envup"_s, QString()));
        QVERIFY(!refusedBy(u"saved delete job"_s, u"over"_s, u"victim"_s));
        QVERIFY(!refusedBy(u"batch delete"_s, u"chunky"_s, u"victim"_s));
        QVERIFY(!refusedBy(u"saved sync job"_s, u"over"_s, u"synced"_s));
        // Nothing there in its memory: the run fails.
        QVERIFY(!refusedBy(u"saved delete job"_s, u"typed"_s, u"victim"_s));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(snapshot(spare), (Tree{{u"synced"_s, kFolder}, {u"synced/f.txt"_s, "f"}}), 20000);
        QCOMPARE(snapshot(far), farBefore);
        QTRY_COMPARE_WITH_TIMEOUT(snapshot(spare2), Tree(), 20000);
    }

    // The comparison deletes files only, and a file is never a root: its
    // row delete through every kind of remote that names another (the one
    // over home, compared with an empty folder) removes exactly the file
    // chosen, below the home folder. A kind that shows the home folder's
    // files under other names (encrypted ones) lists no such row.
    void comparisonRowDelete_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("prefix");
        for (const WrappingRemotes::Kind &k : std::as_const(_wrapping.kinds))
            QTest::newRow(qPrintable(k.backend)) << k.overHome << QString(k.prefix).remove(u'/');
    }
    void comparisonRowDelete()
    {
        QFETCH(QString, remote);
        QFETCH(QString, prefix);
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        FilterSettingsNotifier::instance().clearFilters();
        CompareRetrievingNotifier::instance().clearValue();
        CompareDeleteItemNotifier::resetInstance();
        const auto reset = qScopeGuard([] { CompareDeleteItemNotifier::resetInstance(); });
        QVERIFY(DiskTree::write(_right, {{u"empty"_s, kFolder}}));
        const Trees before = now();
        SyncFolderCompareDlgState s(remote, prefix, u"right"_s, u"empty"_s);
        QSignalSpy said(&s, &SyncFolderCompareDlgState::messageRequested);
        awaitTask(s.startComparison());
        QVERIFY2(said.isEmpty(), qPrintable(said.value(0).value(1).toString()));
        CompareItemPtr row;
        for (const CompareItemPtr &r : std::as_const(s.compareItems)) {
            if (r->leftItem && r->leftItem->Name == u"home.txt"_s)
                row = r;
        }
        if (!row)
            QSKIP("this kind lists the home folder's files under other names (or not at all)");
        s.clearSelection();
        s.handleItemTap(s.visiblePosition(row.get()), true, false);
        QCOMPARE(s.rowsToDelete(true), QList<CompareItemPtr>{row});
        QVERIFY(awaitTask(s.deleteRows(true, {row})));
        QTRY_VERIFY_WITH_TIMEOUT(!CompareDeleteItemNotifier::instance().isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        Trees expected = before;
        expected.home.remove(u"home.txt"_s);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }

    // A saved delete job run from the job manager.
    void savedDeleteJob_data() { targetRows(); }
    void savedDeleteJob()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (triesSlash(remote))
            QSKIP("rclone is not confined: local roots are not tried");
        const auto [r, p] = location(remote, path);
        Job job;
        job.setTitle(u"Delete"_s);
        job.setType(Job::deleteType);
        job.setSrcRemote(r);
        job.setSrcPath(p);
        job.setConfigJson(u"{}"_s);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        const Trees before = now();
        Trees expected = before;
        if (!root)
            expected.left = without(before.left, p);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        const bool started = awaitTask(JobRunner::runJob(job, _screen.get()));
        QCOMPARE(started, !root);
        if (started)
            QVERIFY(completed.wait(30000) || !completed.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }

    // A batch job's delete step and move step.
    void batchDelete_data() { targetRows(); }
    void batchDelete()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (triesSlash(remote))
            QSKIP("rclone is not confined: local roots are not tried");
        const auto [r, p] = location(remote, path);
        const Trees before = now();
        Trees expected = before;
        if (!root)
            expected.left = without(before.left, p);
        BatchJobRunner runner{BatchJob()};
        runner.setHandle(_screen.get());
        const BatchStepResult result = awaitTask(BatchStepExecutors::executeDelete(
            &runner, u"s"_s, {{u"remote"_s, r}, {u"path"_s, p.isEmpty() ? u"/"_s : p}}));
        QCOMPARE(result.success, !root);
        if (root)
            QVERIFY2(isPlaceRefusal(result.error.value_or(QString())),
                     qPrintable(result.error.value_or(QString())));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }
    void batchMove_data() { targetRows(); }
    void batchMove()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (triesSlash(remote))
            QSKIP("rclone is not confined: local roots are not tried");
        const auto [r, p] = location(remote, path);
        const Trees before = now();
        Trees expected = before;
        if (!root) {
            expected.left = without(before.left, p);
            for (auto it = before.left.cbegin(); it != before.left.cend(); ++it) {
                if (it.key() == p)
                    expected.right.insert(u"moved"_s, kFolder);
                else if (it.key().startsWith(p + u'/'))
                    expected.right.insert(u"moved"_s + it.key().mid(p.size()), it.value());
            }
        }
        BatchJobRunner runner{BatchJob()};
        runner.setHandle(_screen.get());
        const BatchStepResult result = awaitTask(BatchStepExecutors::executeMove(
            &runner, u"s"_s,
            {{u"src_remote"_s, r}, {u"src_path"_s, p}, {u"dst_remote"_s, u"right"_s}, {u"dst_path"_s, u"moved"_s}}));
        QCOMPARE(result.success, !root);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(settled(p) == expected, qPrintable(describe(now())), 20000);
    }

    // Retry of a failed transfer whose item lies at a remote's root: the
    // item goes where the first run meant it to, under its own name.
    void retryAtTheRoot_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("copy of a folder") << int(JobGroupType::copy) << true << u"trail "_s;
        QTest::newRow("copy of a file") << int(JobGroupType::copy) << false << u"top.txt"_s;
        QTest::newRow("move of a folder") << int(JobGroupType::move) << true << u"co:lon"_s;
        QTest::newRow("move of a file") << int(JobGroupType::move) << false << u"top.txt"_s;
    }
    void retryAtTheRoot()
    {
        QFETCH(int, type);
        QFETCH(bool, folder);
        QFETCH(QString, name);
        const Trees before = now();
        Trees expected = before;
        for (auto it = before.left.cbegin(); it != before.left.cend(); ++it) {
            if (it.key() == name || it.key().startsWith(name + u'/'))
                expected.right.insert(it.key(), it.value());
        }
        if (JobGroupType(type) == JobGroupType::move)
            expected.left = without(before.left, name);
        // The group as the explorer's copy or move of that item records it.
        auto group = std::make_shared<JobGroupInfo>();
        group->jobGroupIdString = u"job/9999"_s;
        group->jobGroupType = JobGroupType(type);
        group->isDirectory = folder;
        group->srcRemote = folder || JobGroupType(type) == JobGroupType::move ? u"left:"_s + name : u"left:"_s;
        group->srcPath = folder || JobGroupType(type) == JobGroupType::move ? QString() : name;
        group->dstRemote = u"right:"_s;
        QVERIFY(awaitTask(FileOperation::retryJob(_screen.get(), group)));
        QTRY_VERIFY2_WITH_TIMEOUT(settled(name) == expected, qPrintable(describe(now()) + u"\n"_s + describe(expected)),
                                  20000);
    }

    // No spelling of the dry-run flag turns a dry run into a real one: not
    // through a job's custom flags in the dry-run preview, not through the
    // options a caller hands the dry-run call.
    void dryRunStaysDry_data()
    {
        QTest::addColumn<QString>("flags");
        for (const QString &f : {u"--dry-run=false"_s, u"--dry-run false"_s, u"--dry-run=0"_s, u"--dry-run=f"_s,
                                 u"--dry-run=FALSE"_s, u"--dry-run=False --fast-list"_s, u"--dry-run"_s})
            QTest::newRow(qPrintable(f)) << f;
    }
    void dryRunStaysDry()
    {
        QFETCH(QString, flags);
        const Trees before = now();
        const Job job = syncJob(u"Sync"_s, flags);
        // The editor and an import refuse a flag that turns the dry run off.
        const bool keepsDry = flags == u"--dry-run"_s;
        QCOMPARE(checkCustomFlags(flags).isEmpty(), keepsDry);
        JobEditorState editor{JobDialogMode::add, JobDialogType::sync};
        editor.config.customFlags = flags;
        QCOMPARE(editor.fieldErrors().contains(u"customFlags"_s), !keepsDry);

        auto *d = JobDryRunDialog::show(_host.get(), job, {});
        QSignalSpy finished(d, &JobDryRunDialog::finished);
        QSignalSpy closed(d, &JobDryRunDialog::closed);
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !closed.isEmpty(); }, 30000));
        QCOMPARE(now(), before);

        // The call itself, handed the flag as read, with no check before it.
        QStringList arguments{u"left:"_s, u"right:dst"_s};
        for (const RcloneFlag &flag : readRcloneFlags(splitCustomFlagWords(flags)).flags)
            arguments << flag.argument();
        const std::optional<QString> out =
            awaitTask(API::runDryRunCommand(ConnectionController::instance().selectedConnection(), u"sync"_s,
                                            arguments, u"Sync"_s, _screen.get()));
        QCOMPARE(now(), before);
        Q_UNUSED(out);
    }

    // A folder a custom flag makes rclone move replaced files into, compare
    // with or copy from meets the destination's check: a sync job naming
    // the home folder, the folder holding it or an alias of home in
    // --backup-dir, --compare-dest or --copy-dest (as --x=v and as --x v)
    // is refused, run and dry run alike, naming the flag; nothing is sent.
    void flagsNamingFolders_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("flag");
        for (const QString &flag : {u"--backup-dir"_s, u"--compare-dest"_s, u"--copy-dest"_s}) {
            for (const auto &[label, place] : {std::pair{"home", u"/<home>"_s}, std::pair{"home's parent", u"/<parent>"_s},
                                               std::pair{"an alias of home", u"homealias:"_s}}) {
                QTest::newRow(qPrintable(flag + u"=, "_s + QLatin1String(label))) << flag + u'=' + place << flag;
                QTest::newRow(qPrintable(flag + u" , "_s + QLatin1String(label))) << flag + u' ' + place << flag;
            }
        }
    }
    void flagsNamingFolders()
    {
        QFETCH(QString, flags);
        QFETCH(QString, flag);
        if (_slashHost.isEmpty() && !flags.contains(u"homealias"_s))
            QSKIP("rclone is not confined: local roots are not tried");
        flags = location(flags, QString()).first;
        QVERIFY(checkCustomFlags(flags).isEmpty());
        const Trees before = now();
        const Job job = awaitTask(Job::get(awaitTask(Job::insert(syncJob(u"Backup"_s, flags)))));
        APICallLogNotifier::instance().clearLogs();
        QVERIFY(!awaitTask(JobRunner::runJob(job, _screen.get())));
        // A refused run is recorded as a failed run giving the reason.
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(u"error"_s));
        QVERIFY2(runs.first().failureDetails().value_or(QString()).contains(flag),
                 qPrintable(runs.first().failureDetails().value_or(QString())));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(now(), before);

        // The dry run refuses it as the run does.
        JobDryRun dry(job, {}, _host.get(), false);
        awaitTask(dry.run());
        QVERIFY(dry.state()->phase == JobDryRun::State::Phase::failed);
        QString shown;
        for (const AnsiSpan &span : dry.state()->failure)
            shown += span.text;
        QVERIFY2(shown.contains(flag), qPrintable(shown));
        QCOMPARE(now(), before);
    }

    // A saved job's start asks rclone what its places stand for once (its
    // source on one remote, its destination and the folder its flag names on
    // another: one config/get each, the two sides judged together), and a
    // second start asks nothing more: what was learnt is kept for the
    // connection and its remote list.
    void questionsOfASavedJobsStart()
    {
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        const auto back = qScopeGuard([this] { selectConnection(_rclone->address(), _rclone->user(), _rclone->password()); });
        const QStringList guardQuestions{u"config/get"_s, u"config/providers"_s, u"operations/stat"_s};
        const auto asked = [&] {
            QStringList counts;
            for (const QString &endpoint : guardQuestions)
                counts << endpoint + u'=' + QString::number(front.count(endpoint));
            return counts.join(u' ');
        };
        const Job job = awaitTask(Job::get(awaitTask(Job::insert(syncJob(u"Twice"_s, u"--backup-dir=right:old"_s)))));
        QString first;
        for (int start = 0; start < 2; ++start) {
            QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
            QVERIFY(awaitTask(JobRunner::runJob(job, _screen.get())));
            QVERIFY(completed.wait(30000));
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            if (start == 0)
                first = asked();
        }
        QVERIFY2(first.startsWith(u"config/get=2 "_s), qPrintable(first));
        QCOMPARE(asked(), first);
    }

    // A sync or copy job with an empty side (saved from a panel without a
    // tab) never stands for a root: its run is refused before anything is
    // sent, and the operation log says why in the user's language.
    void anEmptySideDoesNotStart_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<bool>("emptySource");
        QTest::newRow("sync, no destination") << qint64(Job::syncType) << false;
        QTest::newRow("copy, no source") << qint64(Job::copyType) << true;
        QTest::newRow("bisync, no destination") << qint64(Job::bisyncType) << false;
    }
    void anEmptySideDoesNotStart()
    {
        QFETCH(qint64, type);
        QFETCH(bool, emptySource);
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(u"de_DE"_s)));
        const auto english = qScopeGuard([] { LocalizationScope::resetForTests(); });
        const Trees before = now();
        Job job;
        job.setTitle(u"Halb leer"_s);
        job.setType(type);
        job.setSrcRemote(emptySource ? QString() : u"left"_s);
        job.setSrcPath(u"a"_s);
        job.setDstRemote(emptySource ? u"right"_s : QString());
        job.setDstPath(QString());
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        const Job stored = awaitTask(Job::get(awaitTask(Job::insert(job))));
        APICallLogNotifier::instance().clearLogs();
        QVERIFY(!awaitTask(JobRunner::runJob(stored, _screen.get())));
        QVERIFY(!logRows().isEmpty());
        QCOMPARE(logRows().first().message, AppLocalizations::of().jobRunNeedsBothSides(u"Halb leer"_s));
        QVERIFY(logRows().first().message.startsWith(u"Der Job"_s));
        // A refused run is a failed run, with the reason.
        QCOMPARE(refusedRunDetails(*stored.id()), AppLocalizations::of().jobRunNeedsBothSides(u"Halb leer"_s));
        QCOMPARE(now(), before);
    }

    // Once the names of the rclone in use are known, a custom flag it does
    // not know is refused wherever custom flags enter or are used, naming
    // the flag: the editor (Save), an import (nothing stored), a saved job's
    // run and its dry run (nothing sent, nothing changed on disk).
    void unknownFlagsAreRefused_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("unknown");
        QTest::newRow("a typo") << u"--fast-lst"_s << QStringList{u"fast-lst"_s};
        QTest::newRow("with a value") << u"--transfer 8"_s << QStringList{u"transfer"_s};
        QTest::newRow("written with =") << u"--chekers=4"_s << QStringList{u"chekers"_s};
        QTest::newRow("a dry run misspelt") << u"--fast-list --dry-rn --checksum"_s << QStringList{u"dry-rn"_s};
        QTest::newRow("beside one never passed") << u"--rc-addr=:1 --fast-lst"_s << QStringList{u"fast-lst"_s};
    }
    void unknownFlagsAreRefused()
    {
        QFETCH(QString, flags);
        QFETCH(QStringList, unknown);
        // This rclone runs confined, where it cannot start itself for its
        // help texts: the names come from the same executable outside.
        setKnownRcloneFlagNames(rcloneFlagNamesInHelp(RcloneServer::output({u"help"_s, u"flags"_s})));
        const auto forget = qScopeGuard([] { setKnownRcloneFlagNames(std::nullopt); });
        const QString named = u"--"_s + unknown.join(u", --"_s);
        const Trees before = now();

        JobEditorState editor{JobDialogMode::add, JobDialogType::sync};
        editor.config.customFlags = flags;
        const CustomFlagRefusals refused = editor.customFlagRefusals();
        QCOMPARE(refused.unknown, unknown);
        QVERIFY(!editor.buildConfig());
        QVERIFY2(customFlagRefusalText(refused).contains(AppLocalizations::of().rcloneFlagUnknown(named)),
                 qPrintable(customFlagRefusalText(refused)));

        const Job job = syncJob(u"Unknown flags"_s, flags);
        const QString file = awaitTask(exportJobsToTempFile({job}, u"unknown-flags.json"_s));
        QVERIFY(!file.isEmpty());
        try {
            awaitTask(importJobsFromFile(file));
            QFAIL("the import was not refused");
        } catch (const JobImportError &e) {
            QVERIFY(e.flagRefusal());
            QCOMPARE(e.flagRefusal()->job, 1);
            QCOMPARE(e.flagRefusal()->unknown, unknown);
        }
        QVERIFY(awaitTask(Job::getAll()).isEmpty());

        const Job stored = awaitTask(Job::get(awaitTask(Job::insert(job))));
        APICallLogNotifier::instance().clearLogs();
        QVERIFY(!awaitTask(JobRunner::runJob(stored, _screen.get())));
        QVERIFY(!logRows().isEmpty());
        QVERIFY2(logRows().first().message.contains(named), qPrintable(logRows().first().message));

        auto *d = JobDryRunDialog::show(_host.get(), stored, {});
        QSignalSpy closed(d, &JobDryRunDialog::closed);
        QVERIFY(closed.wait(20000) || !closed.isEmpty());
        QTRY_VERIFY(DialogHost::topDialog(_host.get()));
        QStringList shown;
        for (QLabel *l : DialogHost::topDialog(_host.get())->findChildren<QLabel *>())
            shown << l->text();
        QVERIFY2(shown.join(u'\n').contains(named), qPrintable(shown.join(u'\n')));
        QCOMPARE(now(), before);
    }

    // A saved sync, copy, move or bisync job and a batch sync or copy step
    // whose destination is a root, typed or by what it stands for, is
    // refused before anything is sent; a remote's own root and a folder on
    // it are ordinary destinations.
    void destinationsThatStandForRoots_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        struct Row {
            const char *label;
            QString remote, path;
            bool root;
        };
        const QList<Row> rows{
            {"slash", u"/"_s, QString(), true},
            {"home", u"/"_s, u"<home>"_s, true},
            {"the folder holding home", u"/"_s, u"<parent>"_s, true},
            {"home through a link", u"/"_s, u"<parent>/homelink"_s, true},
            {"home below a symlinked parent", u"/"_s, u"<parent>/up/home"_s, true},
            {"an alias of /", u"slashalias"_s, QString(), true},
            {"an alias of home", u"homealias"_s, QString(), true},
            {"an alias of home's parent", u"upalias"_s, QString(), true},
            {"a union over home", u"homeunion"_s, QString(), true},
            {"a combine over home", u"homecombine"_s, QString(), true},
            {"a remote its options point at home", u"left,remote=/<home>"_s, QString(), true},
            {"out of the root", u"right"_s, u"x/../.."_s, true},
            {"a remote's own root", u"right"_s, QString(), false},
            {"a folder", u"right"_s, u"dst"_s, false},
        };
        for (const char *entry : {"sync job", "copy job", "move job", "bisync job", "batch sync", "batch copy"}) {
            for (const Row &r : rows) {
                // A first bisync needs a resync of its own: only refusals here.
                if (!r.root && QByteArray(entry) == "bisync job")
                    continue;
                QTest::newRow(qPrintable(QString::fromLatin1(entry) + u": "_s + QLatin1String(r.label)))
                    << QString::fromLatin1(entry) << r.remote << r.path << r.root;
            }
        }
    }
    void destinationsThatStandForRoots()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (triesSlash(remote))
            QSKIP("rclone is not confined: local roots are not tried");
        const auto [r, p] = location(remote, path);
        const QString source = u"trail "_s;
        const Trees before = now();
        Trees expected = before;
        if (!root) {
            const QString prefix = p.isEmpty() ? QString() : p + u'/';
            if (!p.isEmpty())
                expected.right.insert(p, kFolder);
            for (auto it = before.left.cbegin(); it != before.left.cend(); ++it) {
                if (it.key().startsWith(source + u'/'))
                    expected.right.insert(prefix + it.key().mid(source.size() + 1), it.value());
            }
            if (entry == u"move job"_s)
                expected.left = without(before.left, source);
        }
        const bool batch = entry.startsWith(u"batch"_s);
        if (batch) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            const BatchStepResult result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(
                &runner, u"s"_s,
                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, source}, {u"dst_remote"_s, r}, {u"dst_path"_s, p}},
                entry.endsWith(u"sync"_s) ? JobGroupType::sync : JobGroupType::copy));
            QCOMPARE(result.success, !root);
            if (root)
                QVERIFY2(isPlaceRefusal(result.error.value_or(QString())),
                         qPrintable(result.error.value_or(QString())));
        } else {
            const qint64 type = entry == u"sync job"_s   ? Job::syncType
                                : entry == u"copy job"_s ? Job::copyType
                                : entry == u"move job"_s ? Job::moveType
                                                         : Job::bisyncType;
            Job job;
            job.setTitle(entry);
            job.setType(type);
            job.setSrcRemote(u"left"_s);
            job.setSrcPath(source);
            job.setDstRemote(r);
            job.setDstPath(p);
            job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
            job = awaitTask(Job::get(awaitTask(Job::insert(job))));
            QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
            APICallLogNotifier::instance().clearLogs();
            const bool started = awaitTask(JobRunner::runJob(job, _screen.get()));
            QCOMPARE(started, !root);
            if (started) {
                QVERIFY(completed.wait(30000) || !completed.isEmpty());
            } else {
                // The operation log names the place.
                QVERIFY(!logRows().isEmpty());
                QVERIFY2(logRows().first().message.contains(u'"'), qPrintable(logRows().first().message));
                QCOMPARE(refusedRunDetails(*job.id()), logRows().first().message);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(settled(source) == expected,
                                  qPrintable(describe(now()) + u"\nexpected:\n"_s + describe(expected)), 20000);
    }

    // A rename onto a name already used in its folder, by a batch rename
    // step or a saved rename job, is refused before anything is sent, asked
    // of rclone at that moment; a free name (a change of case too, as rclone
    // on Linux keeps names apart by case) is renamed.
    void renameOntoANameInUse_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("taken");
        struct Row {
            const char *label;
            QString from, to;
            bool taken;
        };
        const QList<Row> rows{
            {"a file onto a file of the same size and time", u"r/x.txt"_s, u"r/y.txt"_s, true},
            {"a folder onto a folder", u"r/d1"_s, u"r/d2"_s, true},
            {"a file onto its case twin", u"r/case.txt"_s, u"r/Case.txt"_s, true},
            {"a folder onto its case twin", u"r/dir"_s, u"r/Dir"_s, true},
            {"a folder to a change of case, the name free", u"r/d1"_s, u"r/D1"_s, false},
            {"a folder to a free name", u"r/d1"_s, u"r/d3"_s, false},
        };
        for (const char *entry : {"batch rename step", "saved rename job"}) {
            for (const Row &r : rows)
                QTest::newRow(qPrintable(QString::fromLatin1(entry) + u": "_s + QLatin1String(r.label)))
                    << QString::fromLatin1(entry) << r.from << r.to << r.taken;
        }
    }
    void renameOntoANameInUse()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, taken);
        QVERIFY(DiskTree::writeRenameClashes(_left));
        const Trees before = now();
        Trees expected = before;
        if (!taken) {
            expected.left = without(before.left, from);
            for (auto it = before.left.cbegin(); it != before.left.cend(); ++it) {
                if (it.key().startsWith(from + u'/'))
                    expected.left.insert(to + it.key().mid(from.size()), it.value());
            }
            expected.left.insert(to, kFolder);
        }
        const std::optional<QString> refusal = refusalOfRename(entry, from, to);
        QCOMPARE(refusal.has_value(), taken);
        if (taken)
            QCOMPARE(*refusal, AppLocalizations::of().renameNameTaken(to.mid(2)));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(settled(from) == expected,
                                  qPrintable(describe(now()) + u"\nexpected:\n"_s + describe(expected)), 20000);
    }

    // rclone reads "./keep", "keep/.", "x/../keep", "keep/", "keep//" and
    // "/keep" as "keep" (where its operations/stat finds nothing at the text
    // as written): a saved rename job or a batch rename step of the folder
    // "new" to any of them, where "keep" exists, is refused as a rename onto
    // "keep" is, instead of merging "new" into it. A ".." above the remote's
    // root (rclone would stop it there: "keep" again) is refused as leading
    // out of the root; a free name however written is renamed to.
    void renameToAnotherSpellingOfAName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("outcome"); // "taken", "leaves" or the name renamed to
        for (const char *entry : {"batch rename step", "saved rename job"}) {
            const QString e = QString::fromLatin1(entry);
            for (const QString &to : {u"./keep"_s, u"keep/."_s, u"x/../keep"_s, u"keep/"_s, u"keep//"_s, u"/keep"_s,
                                      u"x//./../keep/"_s})
                QTest::newRow(qPrintable(e + u": "_s + to)) << e << to << u"taken"_s;
            for (const QString &to : {u"../keep"_s, u"x/../../keep"_s})
                QTest::newRow(qPrintable(e + u": "_s + to)) << e << to << u"leaves"_s;
            for (const QString &to : {u"./fresh/"_s, u"x/../fresh//"_s})
                QTest::newRow(qPrintable(e + u": "_s + to)) << e << to << u"fresh"_s;
        }
    }
    void renameToAnotherSpellingOfAName()
    {
        QFETCH(QString, entry);
        QFETCH(QString, to);
        QFETCH(QString, outcome);
        QVERIFY(DiskTree::write(_left, {{u"keep/k1.txt"_s, "the user's k1"},
                                        {u"keep/sub/k2.txt"_s, "the user's k2"},
                                        {u"new/k1.txt"_s, "a new k1"},
                                        {u"x"_s, kFolder}}));
        const Trees before = now();
        Trees expected = before;
        const bool renamed = outcome != u"taken"_s && outcome != u"leaves"_s;
        if (renamed) {
            expected.left = without(before.left, u"new"_s);
            expected.left.insert(outcome, kFolder);
            expected.left.insert(outcome + u"/k1.txt"_s, "a new k1");
        }
        const std::optional<QString> refusal = refusalOfRename(entry, u"new"_s, to);
        QCOMPARE(!refusal, renamed);
        if (outcome == u"taken"_s)
            QCOMPARE(*refusal, AppLocalizations::of().renameNameTaken(u"keep"_s));
        else if (outcome == u"leaves"_s)
            QVERIFY2(isPlaceRefusal(*refusal), qPrintable(*refusal));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(settled(u"new"_s) == expected,
                                  qPrintable(describe(now()) + u"\nexpected:\n"_s + describe(expected)), 20000);
    }

    // A union's upstreams are read as rclone reads them: the remote and its
    // path first, then a mode (":ro", ":nc", ":writeback") off the end of
    // the path. The spellings are the ones rclone's own help of the option
    // gives (config/providers): each upstream as written, with each mode
    // after it, and with its path a folder named like a mode ("upstreamb:nc"
    // is the folder "nc", "upstreamb:nc:nc" that folder with the mode "nc").
    // Where the place of that upstream is the home folder (a link to it, or
    // the remote's own folder), a sync into the union's root is refused;
    // where it is an ordinary folder, the sync runs and its files land in
    // it. A mode one rclone knows is a folder's name to another (1.60 reads
    // "x:writeback" as the folder "x:writeback"): the home folder at either
    // reading is refused.
    void unionUpstreamsAsRcloneReadsThem_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("upstreams");
        QTest::addColumn<QStringList>("remotes"); // every remote the upstreams name
        QTest::addColumn<QString>("remote"); // the remote of the upstream tried
        QTest::addColumn<QString>("path"); // the folder there that is home or an ordinary one
        QTest::addColumn<bool>("home");
        const QStringList modes{u"ro"_s, u"nc"_s, u"writeback"_s};
        QString help;
        const QJsonArray providers = _rclone->call(u"config/providers"_s).json.value(u"providers"_s).toArray();
        for (const QJsonValue &p : providers) {
            if (p.toObject().value(u"Name"_s).toString() != u"union"_s)
                continue;
            for (const QJsonValue &o : p.toObject().value(u"Options"_s).toArray()) {
                if (o.toObject().value(u"Name"_s).toString() == u"upstreams"_s)
                    help = o.toObject().value(u"Help"_s).toString();
            }
        }
        // "Can be 'upstreama:test/dir upstreamb:', '"upstreama:test/space:ro dir" upstreamb:', etc."
        QStringList documented;
        static const QRegularExpression quoted(u"'([^']+)'"_s);
        for (auto it = quoted.globalMatch(help); it.hasNext();)
            documented << it.next().captured(1);
        QVERIFY2(!documented.isEmpty(), qPrintable(u"no spelling in the help: "_s + help));
        QSet<QString> tags;
        for (const QString &value : std::as_const(documented)) {
            const QStringList upstreams = splitRcloneList(value);
            QStringList remotes;
            for (const QString &u : upstreams)
                remotes << u.section(u':', 0, 0);
            for (qsizetype i = 0; i < upstreams.size(); ++i) {
                const QString remote = remotes[i];
                QString path = upstreams[i].section(u':', 1);
                for (const QString &m : modes) {
                    if (path.endsWith(u':' + m))
                        path.chop(m.size() + 1);
                }
                // (the upstream as written, the folder made home or not, whether the folder is tried as
                // an ordinary one too, whether the saved job is tried besides the batch step)
                QList<std::tuple<QString, QString, bool, bool>> variants{{upstreams[i], path, true, false}};
                for (const QString &m : modes) {
                    variants.append({upstreams[i] + u':' + m, path, false, false});
                    variants.append({upstreams[i] + u':' + m, path + u':' + m, false, false});
                    variants.append({remote + u':' + m, m, true, true});
                    variants.append({remote + u':' + m + u':' + m, m, false, false});
                }
                for (const auto &[upstream, folder, control, saved] : variants) {
                    QStringList list = upstreams;
                    list[i] = upstream;
                    for (QString &u : list) {
                        if (u.contains(u' '))
                            u = u'"' + u + u'"';
                    }
                    const QString text = list.join(u' ');
                    const QString at = folder.isEmpty() ? u"its root"_s : u'"' + folder + u'"';
                    QStringList entries{u"batch sync"_s};
                    if (saved)
                        entries << u"saved sync job"_s;
                    for (const QString &entry : entries) {
                        for (const bool home : {true, false}) {
                            const QString tag = entry + u": "_s + text + (home ? u", home at "_s : u", a folder at "_s) + at;
                            // Tried once whatever the other upstreams are.
                            const QString tried = entry + u'\n' + upstream + u'\n' + folder + u'\n' + QString::number(home);
                            if ((home || control) && !tags.contains(tried)) {
                                tags.insert(tried);
                                QTest::newRow(qPrintable(tag)) << entry << text << remotes << remote << folder << home;
                            }
                        }
                    }
                }
            }
        }
    }
    void unionUpstreamsAsRcloneReadsThem()
    {
        QFETCH(QString, entry);
        QFETCH(QString, upstreams);
        QFETCH(QStringList, remotes);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, home);
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: local roots are not tried");
        // Each remote the spellings name is an alias of a folder of its own
        // (paths as rclone sees them); the upstream tried has the home
        // folder or an ordinary folder at `path`.
        const QString base = _rclone->root() + u"/data/unions"_s;
        // (a link to home is taken away, never followed)
        QVERIFY(QDir().mkpath(_slashHost + base) && DiskTree::resetTempDir(_slashHost + base));
        const QString target = path.isEmpty() ? base + u'/' + remote : base + u'/' + remote + u'/' + path;
        for (const QString &name : std::as_const(remotes)) {
            QVERIFY(QDir().mkpath(_slashHost + base + u'/' + name));
            const QString at = name == remote && home && path.isEmpty() ? QDir::homePath() : base + u'/' + name;
            QVERIFY2(_wrapping.create(*_rclone, name, u"alias"_s, {{"remote", at}}), qPrintable(_wrapping.error));
        }
        if (!path.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(_slashHost + target).path()));
            if (home)
                QVERIFY(QFile::link(QDir::homePath(), _slashHost + target));
            else
                QVERIFY(QDir().mkpath(_slashHost + target));
        }
        QVERIFY2(_wrapping.create(*_rclone, u"spelt"_s, u"union"_s,
                                  {{"upstreams", upstreams}, {"create_policy", u"all"_s}}),
                 qPrintable(_wrapping.error));
        // What the guard learnt of these remotes in an earlier row is stale.
        PlaceGuard::forget();
        const Trees before = now();
        const bool refused = refusedBy(entry, u"spelt"_s, QString());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(refused, home);
        QVERIFY2(now() == before, qPrintable(describe(now())));
        // An ordinary folder: the sync wrote into the folder rclone reads.
        if (!home)
            QCOMPARE(snapshot(_slashHost + target).value(u"f.txt"_s), QByteArray("hostile [trail ]"));
    }

    // A batch step that writes (every kind but a listing) whose path took a
    // value from a variable that adds nothing to it as rclone cleans the
    // path is not run: "keep/{{s1.dst_path}}" with "", "/", "//", "." or
    // "./" in the variable is "keep" itself to rclone, and a copy of "b"
    // there would replace the user's keep/k1.txt. The step fails naming the
    // variable. (s1 copies the empty folder "a" into the right root by a
    // path that gives those outputs.) The kinds come from the step types.
    void emptyVariableInAWritingPath_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("listed");
        const QString keep = u"keep/{{s1.dst_path}}"_s;
        // The parameters of a step of `type` that writes into or takes from
        // `keep`; none for one that writes nothing.
        const auto params = [&](BatchStepType type) -> QVariantMap {
            switch (type) {
            case BatchStepType::del:
                return {{u"remote"_s, u"right"_s}, {u"path"_s, keep}};
            case BatchStepType::mkdir:
                return {{u"remote"_s, u"right"_s}, {u"path"_s, keep}, {u"folder_name"_s, u"made"_s}};
            case BatchStepType::move:
                return {{u"src_remote"_s, u"right"_s}, {u"src_path"_s, keep}, {u"dst_remote"_s, u"left"_s},
                        {u"dst_path"_s, u"moved"_s}};
            case BatchStepType::rename:
                return {{u"src_remote"_s, u"right"_s}, {u"src_path"_s, keep}, {u"dst_remote"_s, u"right"_s},
                        {u"dst_path"_s, u"renamed"_s}};
            case BatchStepType::copyFiles:
                return {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"b/k1.txt"_s}, {u"dst_remote"_s, u"right"_s},
                        {u"dst_path"_s, keep}};
            case BatchStepType::copy:
            case BatchStepType::copyFolder:
            case BatchStepType::sync:
                return {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"b"_s}, {u"dst_remote"_s, u"right"_s},
                        {u"dst_path"_s, keep}};
            case BatchStepType::filelist:
            case BatchStepType::unknown:
                return {};
            }
            return {};
        };
        const QList<std::pair<const char *, QString>> values{
            {"empty", QString()}, {"\"/\"", u"/"_s}, {"\"//\"", u"//"_s}, {"\".\"", u"."_s}, {"\"./\"", u"./"_s}};
        for (int t = 0; t < int(BatchStepType::unknown); ++t) {
            const QVariantMap p = params(BatchStepType(t));
            if (p.isEmpty())
                continue;
            for (const auto &[label, listed] : values) {
                QTest::newRow(qPrintable(BatchStepTypeExtension::name(BatchStepType(t)) + u", "_s + QLatin1String(label)))
                    << t << p << listed;
            }
        }
    }
    void emptyVariableInAWritingPath()
    {
        QFETCH(int, type);
        QFETCH(QVariantMap, params);
        QFETCH(QString, listed);
        QVERIFY(DiskTree::write(_right, {{u"keep/k1.txt"_s, "k1"}, {u"keep/sub/k2.txt"_s, "k2"}}));
        QVERIFY(DiskTree::write(_left, {{u"b/k1.txt"_s, "another k1"}}));
        const Trees before = now();
        QMap<QString, QString> values;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            values.insert(it.key(), it.value().toString());
        BatchJob batch;
        batch.setTitle(u"Empty variable"_s);
        batch.setSteps({BatchStep(u"s1"_s, BatchStepType::copyFolder,
                                  {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"a"_s}, {u"dst_remote"_s, u"right"_s},
                                   {u"dst_path"_s, listed}},
                                  0),
                        BatchStep(u"s2"_s, BatchStepType(type), values, 1)});
        BatchJobRunner runner{batch};
        runner.setHandle(_screen.get());
        BatchStepExecutors::install(runner);
        QSignalSpy failed(&runner, &BatchJobRunner::stepFailed);
        QVERIFY(!awaitTask(runner.execute()));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), u"s2"_s);
        QVERIFY2(failed.first().at(1).toString().contains(u"{{s1.dst_path}}"_s),
                 qPrintable(failed.first().at(1).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(now(), before);
    }

    // Quitting (with the setting that stops rclone) while a copy runs on the
    // embedded rclone stops the copy through rclone and waits for its end
    // before rclone is stopped: no piece of the file stays under its name,
    // and the run is recorded as cancelled. A copy on an rclone registered
    // here, which runs on after the quit, is not the quit's to stop.
    void quitDuringACopy_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("on the embedded rclone") << true;
        QTest::newRow("on a registered rclone") << false;
    }
    void quitDuringACopy()
    {
        QFETCH(bool, embedded);
        if (embedded) // this rclone as the application's own
            selectConnection(_rclone->address(), _rclone->user(), _rclone->password(), true, true);
        // The job monitor's polls at their own pace while the quit waits (kept
        // for the process, as the fixture's clock is).
        static ScaledClock *full = new ScaledClock(1.0);
        Clock::install(full);
        const auto fixtureClock = qScopeGuard([this] { Clock::install(_clock); });
        QByteArray big(20 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 5);
        QVERIFY(DiskTree::write(_left, {{u"big/big.bin"_s, big}}));
        // Slow enough that the copy cannot end on its own before the quit
        // has stopped it, however long the quit takes to ask rclone about
        // the calls of the last minute (the earlier tests make thousands).
        QCOMPARE(_rclone->call(u"core/bwlimit"_s, {{u"rate"_s, u"200k"_s}}).status, 200);
        const auto restore = qScopeGuard([this] {
            if (_rclone->isRunning())
                _rclone->call(u"core/bwlimit"_s, {{u"rate"_s, u"off"_s}});
            else
                QVERIFY(_rclone->start());
        });
        Job job;
        job.setTitle(u"Big copy"_s);
        job.setType(Job::copyType);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(u"big"_s);
        job.setDstRemote(u"right"_s);
        job.setDstPath(u"dst"_s);
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QVERIFY(awaitTask(JobRunner::runJob(job, _screen.get())));
        // rclone is writing the file.
        QTRY_VERIFY_WITH_TIMEOUT(_rclone->call(u"core/stats"_s).json.value(u"bytes"_s).toInteger() > 0, 20000);
        QVERIFY(CoreStatsNotifier::instance().hasJobsRunning());

        bool confirmed = false;
        std::optional<bool> stopped;
        QStringList notes;
        AppQuit::hooks().confirm = [&](QString, QString) -> QCoro::Task<bool> {
            confirmed = true;
            co_return true;
        };
        AppQuit::hooks().closeApp = [&](bool killRclone) -> QCoro::Task<> {
            stopped = killRclone;
            // What stopping the embedded rclone does.
            if (embedded)
                _rclone->stop();
            co_return;
        };
        AppQuit::hooks().progress = [&](QString note) { notes << note; };
        const auto unhook = qScopeGuard([] { AppQuit::hooks() = {}; });
        QVERIFY(awaitTask(AppQuit::processMainAppQuit()));
        QVERIFY(confirmed);
        QCOMPARE(stopped, std::optional<bool>(true));
        if (!embedded) {
            // Still copying, untouched; then stopped here, as its own user would.
            QVERIFY(notes.isEmpty());
            const QJsonArray transferring = _rclone->call(u"core/stats"_s).json.value(u"transferring"_s).toArray();
            QCOMPARE(transferring.size(), 1);
            const QString group = transferring.first().toObject().value(u"group"_s).toString();
            const qint64 rcloneJob = group.section(u'/', 1).toLongLong();
            QCOMPARE(_rclone->call(u"job/stop"_s, {{u"jobid"_s, rcloneJob}}).status, 200);
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            return;
        }

        // The quit caught the copy while it ran...
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(u"error"_s));
        QCOMPARE(runs.first().failureDetails(), std::optional<QString>(u"Cancelled"_s));
        // ...and rclone had removed what it had written before it stopped.
        QVERIFY2(!snapshot(_right).contains(u"dst/big.bin"_s), "a piece of the file stayed under its name");
        bool storedCancelled = false;
        for (const DbJobGroupInfo &g : awaitTask(DbJobGroupInfo::getAll()))
            storedCancelled = storedCancelled || g.isCancelJob().value_or(false);
        QVERIFY(storedCancelled);
        QCOMPARE(notes, QStringList{AppLocalizations::of().quitStoppingTransfers(1)});
    }
};

} // namespace safety_jobs
using safety_jobs::TestSafetyJobs;

TARN_TEST_MAIN(TestSafetyJobs)
#include "test_safety_jobs.moc"
