#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_alert.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Only the guard makes a checked place, and the calls that change data take
// nothing else: an unjudged place, or its texts, does not compile there.
static_assert(!std::is_constructible_v<CheckedPlace, Place>);
static_assert(!std::is_constructible_v<CheckedPair, Place, Place>);
static_assert(!std::is_default_constructible_v<CheckedPlace>);
static_assert(!std::is_default_constructible_v<CheckedPair>);
static_assert(std::is_copy_constructible_v<CheckedPlace> && std::is_copy_constructible_v<CheckedPair>);
using Handle = QPointer<QObject>;
static_assert(std::is_invocable_v<decltype(&API::purgeJob), CheckedPlace, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::purgeJob), Place, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::deleteFileJob), Place, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::deleteEmptyDirectoryJob), Place, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::createDirectoryJob), Place, JobGroupType, Handle, bool>);
static_assert(!std::is_invocable_v<decltype(&API::deleteMultipleFilesJob), Place, QList<Place>, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::deleteMultipleFilesJob), CheckedPlace, QList<Place>, Handle>);
static_assert(std::is_invocable_v<decltype(&API::deleteMultipleFilesJob), CheckedPlace, QList<CheckedPlace>, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::syncSyncJob), QString, QString, JobGroupType, Handle>);
static_assert(std::is_invocable_v<decltype(&API::syncSyncJob), CheckedPair, JobGroupType, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::syncCopyJob), QString, QString, JobGroupType, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::syncMoveJob), QString, QString, JobGroupType, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::copyFileJob), QString, QString, QString, QString, bool, JobGroupType, Handle>);
static_assert(!std::is_invocable_v<decltype(&API::moveFileJob), QString, QString, QString, QString, JobGroupType, Handle>);

// A namespace of its own: the test sources of an area compile in batches.
namespace place_readings {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

const Tree kStart{{u"S"_s, kFolder},          {u"S/a.txt"_s, "a"},   {u"S/b"_s, kFolder},
                  {u"S/b/c.txt"_s, "c"},      {u"N"_s, kFolder},     {u"N/old.txt"_s, "old"}};
const Tree kDecoy{{u"S"_s, kFolder},     {u"S/a.txt"_s, "decoy a"}, {u"N"_s, kFolder},
                  {u"N/old.txt"_s, "decoy old"}, {u"N/keep.txt"_s, "decoy keep"}};

// How an action on two names of one folder is refused, if it is.
enum class Refusal { none, onePlace, overlap };
} // namespace place_readings

// Declared before a test row first takes it.
Q_DECLARE_METATYPE(place_readings::Refusal)

namespace place_readings {

// What each entry leaves of kStart when it acts on the folder written.
Tree expected(const QString &entry)
{
    Tree t = kStart;
    const auto copied = [&t](const QString &into) {
        for (const QString &k : {u"S/a.txt"_s, u"S/b"_s, u"S/b/c.txt"_s})
            t.insert(into + k.mid(1), kStart.value(k));
        t.insert(into, kFolder);
    };
    const auto emptied = [&t] {
        for (const QString &k : {u"S/a.txt"_s, u"S/b"_s, u"S/b/c.txt"_s})
            t.remove(k);
    };
    if (entry.endsWith(u"sync"_s)) {
        t.remove(u"N/old.txt"_s);
        copied(u"N"_s);
    } else if (entry.endsWith(u"copy"_s) || entry.endsWith(u"copyFolder"_s)) {
        copied(u"N"_s);
    } else if (entry.endsWith(u"move"_s)) {
        copied(u"N"_s);
        emptied();
    } else if (entry.endsWith(u"rename"_s)) {
        copied(u"R"_s);
        emptied();
    } else if (entry.endsWith(u"delete"_s) || entry.endsWith(u"retry"_s)) {
        t = DiskTree::without(t, u"N"_s);
    } else if (entry.endsWith(u"mkdir"_s)) {
        t.insert(u"N/made"_s, kFolder);
    } else if (entry.endsWith(u"paste"_s)) {
        copied(u"N/S"_s);
    } else if (entry.endsWith(u"copyFiles"_s)) {
        t.insert(u"N/a.txt"_s, "a");
    }
    return t;
}

// A moved folder may stay behind empty (rclone keeps a move's source root):
// it counts as gone.
Tree settled(Tree t)
{
    for (const QString &root : {u"S"_s}) {
        if (t.value(root) == kFolder && DiskTree::without(t, root).size() == t.size() - 1)
            t.remove(root);
    }
    return t;
}

// How `tree` differs from `wanted`, an entry a line ("" when alike).
QString differences(const Tree &tree, const Tree &wanted)
{
    QStringList lines;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (!tree.contains(it.key()))
            lines << u"  missing: "_s + it.key();
        else if (tree.value(it.key()) != it.value())
            lines << u"  changed: "_s + it.key();
    }
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!wanted.contains(it.key()))
            lines << u"  extra: "_s + it.key();
    }
    return lines.isEmpty() ? QString() : u"\n"_s + lines.join(u'\n');
}

// Places as rclone reads them, against a registered rclone that runs in a
// working folder of its own (not "/"): "mylocal:/x" is the folder /x and
// "mylocal:x" the folder x below that working folder. Each job is waited for
// to its end, then what is left on disk is compared byte for byte.
class TestPlaceReadings : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<QTemporaryDir> _work; // rclone's working folder
    std::unique_ptr<QTemporaryDir> _data; // the absolute folder the jobs name
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    // Why the last run() failed (its step's error, its run's details).
    QString _lastReason;

    QString abs() const { return _data->path(); }
    // Where rclone would act for the absolute folder read without its "/".
    QString decoy() const { return _work->path() + _data->path(); }
    // A symbolic link to the absolute folder (outside it).
    QString linked() const { return _work->path() + u"/linked"_s; }

    using Spot = QPair<QString, QString>; // (remote, path)

    // Runs `entry` ("saved sync", "batch delete", ...) from `remote`:<prefix>S
    // into `remote`:<prefix>N (or on N alone); whether it ran and succeeded,
    // waited for to its end.
    bool run(const QString &entry, const QString &remote, const QString &prefix)
    {
        return run(entry, {remote, prefix + u"S"_s}, {remote, prefix + u"N"_s}, {remote, prefix + u"R"_s});
    }
    // The same from `from` into `to` (`renamed`: a rename's new place).
    bool run(const QString &entry, const Spot &from, const Spot &to, const Spot &renamed = {})
    {
        const QString &remote = to.first;
        const QString src = from.second;
        const QString dst = to.second;
        const QString kind = entry.section(u' ', 1);
        if (entry.startsWith(u"explorer"_s)) {
            const auto item = [](const QString &r, const QString &path) {
                FileItemPtr i = FileItem::folder(r, path);
                i->Name = path.mid(path.lastIndexOf(u'/') + 1);
                return i;
            };
            if (kind == u"cut"_s) {
                // Moves the source into the destination folder; a refusal
                // is the operation log's last row, and its reason the text
                // of the alert the user reads.
                QString alerted;
                JobAlert::openHook() = [&alerted](QObject *, const QString &, const QString &message) {
                    alerted = message;
                    JobAlert::closed();
                };
                const auto unhook = qScopeGuard([] {
                    JobAlert::openHook() = nullptr;
                    JobAlert::reset();
                });
                const qsizetype rows = logRows().size();
                awaitTask(FileOperation::moveFileItems(_screen.get(), {item(from.first, src)}, item(remote, dst)));
                [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
                const bool refused = logRows().size() > rows && logRows().first().level == u"ERROR"_s;
                _lastReason = !refused ? QString() : alerted.isEmpty() ? logRows().first().message : alerted;
                return !refused;
            }
            qint64 id = -1;
            if (kind == u"retry"_s) {
                // A failed delete of the folder, retried from its row.
                JobGroupInfoPtr failed =
                    JobGroupInfo::create(u"job/99"_s, remote + u':' + dst, QString(), QString(), QString(),
                                         JobGroupType::del, Clock::get().now(), true, JobGroupInfo::Extra{});
                failed->isDirectory = true;
                failed->isDirectoryRecorded = true;
                const qsizetype rows = logRows().size();
                if (!awaitTask(FileOperation::retryJob(_screen.get(), failed)))
                    return false;
                [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
                return logRows().size() == rows || logRows().first().level != u"ERROR"_s;
            }
            if (kind == u"delete"_s)
                id = awaitTask(FileOperation::deleteFileItems(_screen.get(), {item(remote, dst)}));
            else
                id = awaitTask(FileOperation::copyFileItems(_screen.get(), {item(from.first, src)}, item(remote, dst)));
            [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            const JobGroupInfoPtr group = id > 0 ? awaitTask(JobGroupManager::instance().getJobGroupInfo(u"job/%1"_s.arg(id))) : nullptr;
            _lastReason = id < 0 ? u"refused"_s : group && group->errors > 0 ? group->lastError : QString();
            return id > 0 && group && group->errors == 0;
        }
        if (entry.startsWith(u"batch"_s)) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            const QMap<QString, QString> transfer{
                {u"src_remote"_s, from.first}, {u"src_path"_s, src}, {u"dst_remote"_s, remote}, {u"dst_path"_s, dst}};
            BatchStepResult result;
            if (kind == u"sync"_s)
                result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(&runner, u"s"_s, transfer, JobGroupType::sync));
            else if (kind == u"copy"_s || kind == u"copyFolder"_s)
                result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(&runner, u"s"_s, transfer, JobGroupType::copy));
            else if (kind == u"move"_s)
                result = awaitTask(BatchStepExecutors::executeMove(&runner, u"s"_s, transfer));
            else if (kind == u"rename"_s)
                result = awaitTask(BatchStepExecutors::executeMove(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, from.first}, {u"src_path"_s, src}, {u"dst_remote"_s, renamed.first}, {u"dst_path"_s, renamed.second}},
                    true));
            else if (kind == u"delete"_s)
                result = awaitTask(BatchStepExecutors::executeDelete(&runner, u"s"_s, {{u"remote"_s, remote}, {u"path"_s, dst}}));
            else if (kind == u"mkdir"_s)
                result = awaitTask(BatchStepExecutors::executeMkdir(
                    &runner, u"s"_s, {{u"remote"_s, remote}, {u"path"_s, dst}, {u"folder_name"_s, u"made"_s}}));
            else if (kind == u"copyFiles"_s)
                result = awaitTask(BatchStepExecutors::executeCopyFiles(
                    &runner, u"s"_s,
                    {{u"src_remote"_s, from.first}, {u"src_path"_s, src + u"/a.txt"_s}, {u"dst_remote"_s, remote}, {u"dst_path"_s, dst + u'/'}}));
            [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            _lastReason = result.error.value_or(QString());
            return result.success;
        }
        Job job;
        job.setTitle(entry);
        job.setConfigJson(u"{\"createEmptyDir\":true}"_s);
        if (kind == u"delete"_s) {
            job.setType(Job::deleteType);
            job.setSrcRemote(to.first);
            job.setSrcPath(dst);
        } else {
            job.setType(kind == u"sync"_s   ? Job::syncType
                        : kind == u"copy"_s ? Job::copyType
                        : kind == u"bisync"_s ? Job::bisyncType
                                              : Job::moveType);
            if (kind == u"bisync"_s)
                job.setConfigJson(u"{\"createEmptyDir\":true,\"resyncEnabled\":true}"_s);
            job.setSrcRemote(from.first);
            job.setSrcPath(src);
            job.setDstRemote(remote);
            job.setDstPath(dst);
        }
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        const bool started = awaitTask(JobRunner::runJob(job, _screen.get()));
        if (started && completed.isEmpty())
            completed.wait(30000);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        const bool done = started && runs.size() == 1 && runs.first().status() != std::optional<QString>(u"error"_s);
        _lastReason = runs.isEmpty() ? u"not run"_s : runs.first().failureDetails().value_or(QString());
        return done;
    }

    static QStringList entries()
    {
        return {u"saved sync"_s,  u"saved copy"_s,       u"saved move"_s,       u"saved delete"_s,
                u"batch sync"_s,  u"batch copyFolder"_s, u"batch copyFiles"_s,  u"batch move"_s,
                u"batch rename"_s, u"batch delete"_s,    u"batch mkdir"_s,     u"explorer delete"_s,
                u"explorer paste"_s, u"explorer retry"_s};
    }

private Q_SLOTS:
    void initTestCase()
    {
        static ScaledClock *clock = new ScaledClock(0.2);
        _useClock = std::make_unique<ClockOverride>(clock);
        _work = std::make_unique<QTemporaryDir>();
        _data = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid() && _data->isValid());
        RcloneServer::Options o;
        o.workingFolder = _work->path();
        QVERIFY(QFile::link(abs(), linked()));
        o.extraConfig = u"[mylocal]\ntype = local\n\n[absalias]\ntype = alias\nremote = %1\n\n"_s.arg(abs());
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetJobMonitor();
        PlaceGuard::forget();
        _screen = makeScreen();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        QVERIFY(DiskTree::resetTempDir(abs()));
        QVERIFY(DiskTree::write(abs(), kStart));
        QVERIFY(QDir().mkpath(decoy()) && DiskTree::resetTempDir(decoy()));
        QVERIFY(DiskTree::write(decoy(), kDecoy));
    }
    void cleanup()
    {
        resetJobMonitor();
        _screen.reset();
        _db.reset();
    }

    // The two forms a place writes itself out in, from the stored pair
    // (remote, path): the one text of the sync calls and the fs/remote pair
    // of the operations calls; the leading "/" survives both.
    void placeForms_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text"); // "-": refused (climbs above the top)
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("rest");
        QTest::newRow("remote, rooted") << u"L"_s << u"/data/./N/"_s << u"L:/data/N"_s << u"L:/"_s << u"data/N"_s;
        QTest::newRow("remote, relative") << u"L"_s << u"data/N"_s << u"L:data/N"_s << u"L:"_s << u"data/N"_s;
        QTest::newRow("remote with its colon") << u"L:"_s << u"x"_s << u"L:x"_s << u"L:"_s << u"x"_s;
        QTest::newRow("remote with a path") << u"L:/data"_s << u"N"_s << u"L:/data/N"_s << u"L:/"_s << u"data/N"_s;
        QTest::newRow("remote's top") << u"L"_s << QString() << u"L:"_s << u"L:"_s << QString();
        QTest::newRow("remote's slash") << u"L"_s << u"/"_s << u"L:/"_s << u"L:/"_s << QString();
        QTest::newRow("options") << u"L,links"_s << u"/x"_s << u"L,links:/x"_s << u"L,links:/"_s << u"x"_s;
        QTest::newRow("on the fly") << u":local"_s << u"/x"_s << u":local:/x"_s << u":local:/"_s << u"x"_s;
        QTest::newRow("on the fly, colon") << u":memory:"_s << u"bucket/x"_s << u":memory:bucket/x"_s << u":memory:"_s << u"bucket/x"_s;
        QTest::newRow("local root") << u"/"_s << u"/home/me"_s << u"/home/me"_s << u"/"_s << u"home/me"_s;
        QTest::newRow("local root, relative") << u"/"_s << u"home/me"_s << u"/home/me"_s << u"/"_s << u"home/me"_s;
        QTest::newRow("no remote") << QString() << u"home/me"_s << u"/home/me"_s << u"/"_s << u"home/me"_s;
        QTest::newRow("an absolute fs") << u"/home"_s << u"me"_s << u"/home/me"_s << u"/"_s << u"home/me"_s;
        QTest::newRow("climbs above the top") << u"L"_s << u"/a/../.."_s << u"-"_s << QString() << QString();
        QTest::newRow("climbs above a remote") << u"L"_s << u"../x"_s << u"-"_s << QString() << QString();
    }
    void placeForms()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, fs);
        QFETCH(QString, rest);
        const ConnectionInfoPtr onLinux = std::make_shared<ConnectionInfo>();
        RootGuard::Hit refusal;
        const std::optional<Place> place = Place::read(onLinux, remote, path, &refusal);
        if (text == u"-"_s) {
            QVERIFY(!place);
            QCOMPARE(refusal.kind, RootGuard::Hit::Kind::leavesRoot);
            return;
        }
        QVERIFY(place);
        QCOMPARE(place->text(), text);
        QCOMPARE(place->rcFs(), fs);
        QCOMPARE(place->rcPath(), rest);
        // The one text reads back as the same place, and so does the path
        // rclone names in its fs (a listing's or a stat's "Path").
        QVERIFY(Place::parse(onLinux, place->text()) == place);
        QVERIFY(place->atRcPath(place->rcPath()) == *place);
    }

    // A path with its leading "/" names the absolute folder on a remote of
    // type local, through every route that writes or deletes: that folder
    // is the one changed, and the same path below rclone's working folder
    // stays byte for byte. An alias of the folder, where "/N" and "N" are
    // one folder, does the same.
    void leadingSlashNamesTheAbsoluteFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("prefix");
        for (const QString &entry : entries()) {
            QTest::newRow(qPrintable(entry + u": local remote"_s)) << entry << u"mylocal"_s << abs() + u'/';
            QTest::newRow(qPrintable(entry + u": alias, rooted"_s)) << entry << u"absalias"_s << u"/"_s;
        }
        QTest::newRow("saved sync: alias, unrooted") << u"saved sync"_s << u"absalias"_s << QString();
        QTest::newRow("batch delete: alias, unrooted") << u"batch delete"_s << u"absalias"_s << QString();
    }
    void leadingSlashNamesTheAbsoluteFolder()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, prefix);
        const bool ran = run(entry, remote, prefix);
        // The decoy is compared whatever the run and the folder written
        // showed: a place read without its "/" leaves the folder as it was
        // and changes the decoy, and both are told.
        const QString folder = differences(settled(snapshot(abs())), settled(expected(entry)));
        const QString decoyFolder = differences(snapshot(decoy()), kDecoy);
        QVERIFY2(ran && folder.isEmpty() && decoyFolder.isEmpty(),
                 qPrintable(u"run: %1\nthe folder: %2\nthe decoy: %3"_s.arg(
                     ran ? u"ended well"_s : u"failed: "_s + _lastReason, folder.isEmpty() ? u"as expected"_s : folder,
                     decoyFolder.isEmpty() ? u"as it was"_s : decoyFolder)));
    }

    // The folder <abs>/<rel> through one of its spellings: an alias of
    // <abs>, a remote of type local, a Local Disk path, an on-the-fly
    // local backend.
    Spot spelled(const QString &spelling, const QString &rel) const
    {
        if (spelling == u"alias"_s)
            return {u"absalias"_s, rel};
        if (spelling == u"link"_s)
            return {u"mylocal"_s, linked() + u'/' + rel};
        const QString path = abs() + u'/' + rel;
        if (spelling == u"local"_s)
            return {u"mylocal"_s, path};
        if (spelling == u"disk"_s)
            return {u"/"_s, path};
        return {u":local"_s, path};
    }

    // One folder through two names: a move, sync or bisync onto its own
    // source or into a folder overlapping it is refused before anything is
    // sent, through every pair of spellings and by every two-sided entry
    // point, and nothing changes; a copy into a folder of its own source
    // goes ahead, as rclone lets it.
    void twoNamesForOneFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from"); // spelling of the source
        QTest::addColumn<QString>("to"); // spelling of the destination
        QTest::addColumn<QString>("into"); // the destination below <abs>
        QTest::addColumn<Refusal>("refusal"); // none: it runs
        const QStringList spellings{u"alias"_s, u"local"_s, u"disk"_s, u"fly"_s};
        for (const QString &from : spellings) {
            for (const QString &to : spellings) {
                if (from == to)
                    continue;
                const QString pair = from + u" -> "_s + to;
                QTest::newRow(qPrintable(u"saved move onto itself: "_s + pair)) << u"saved move"_s << from << to << u"S"_s << Refusal::onePlace;
                QTest::newRow(qPrintable(u"batch sync into itself: "_s + pair)) << u"batch sync"_s << from << to << u"S/b"_s << Refusal::overlap;
            }
        }
        for (const QString &entry : {u"saved sync"_s, u"saved bisync"_s, u"batch move"_s, u"saved move"_s}) {
            QTest::newRow(qPrintable(entry + u" onto itself: local -> alias"_s)) << entry << u"local"_s << u"alias"_s << u"S"_s << Refusal::onePlace;
            QTest::newRow(qPrintable(entry + u" into itself: alias -> disk"_s)) << entry << u"alias"_s << u"disk"_s << u"S/b"_s << Refusal::overlap;
        }
        QTest::newRow("explorer cut into its own folder: local -> alias") << u"explorer cut"_s << u"local"_s << u"alias"_s << QString() << Refusal::onePlace;
        QTest::newRow("explorer cut into itself: disk -> fly") << u"explorer cut"_s << u"disk"_s << u"fly"_s << u"S/b"_s << Refusal::overlap;
        QTest::newRow("saved sync around itself: fly -> alias") << u"saved sync"_s << u"fly"_s << u"alias"_s << QString() << Refusal::overlap;
        QTest::newRow("saved copy onto itself: local -> alias") << u"saved copy"_s << u"local"_s << u"alias"_s << u"S"_s << Refusal::onePlace;
        QTest::newRow("batch copy onto itself: alias -> fly") << u"batch copyFolder"_s << u"alias"_s << u"fly"_s << u"S"_s << Refusal::onePlace;
        QTest::newRow("saved copy into itself: local -> alias") << u"saved copy"_s << u"local"_s << u"alias"_s << u"S/b"_s << Refusal::none;
        QTest::newRow("batch copy into itself: alias -> disk") << u"batch copyFolder"_s << u"alias"_s << u"disk"_s << u"S/b"_s << Refusal::none;
        QTest::newRow("saved move beside itself: alias -> local") << u"saved move"_s << u"alias"_s << u"local"_s << u"N"_s << Refusal::none;
        // A symbolic link on one remote: rclone compares the two paths as
        // written there and would move each file onto itself.
        for (const auto &[from, to] : {std::pair{u"local"_s, u"link"_s}, std::pair{u"link"_s, u"local"_s}}) {
            const QString pair = from + u" -> "_s + to;
            QTest::newRow(qPrintable(u"saved move onto itself: "_s + pair)) << u"saved move"_s << from << to << u"S"_s << Refusal::onePlace;
            QTest::newRow(qPrintable(u"batch sync into itself: "_s + pair)) << u"batch sync"_s << from << to << u"S/b"_s << Refusal::overlap;
            QTest::newRow(qPrintable(u"explorer cut into its own folder: "_s + pair)) << u"explorer cut"_s << from << to << QString() << Refusal::onePlace;
        }
        QTest::newRow("saved copy into itself: local -> link") << u"saved copy"_s << u"local"_s << u"link"_s << u"S/b"_s << Refusal::none;
    }
    void twoNamesForOneFolder()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, into);
        QFETCH(Refusal, refusal);
        const Tree before = snapshot(abs());
        const Spot source = spelled(from, u"S"_s);
        const Spot destination = spelled(to, into);
        const bool ran = run(entry, source, destination);
        if (refusal != Refusal::none) {
            QVERIFY(!ran);
            QCOMPARE(snapshot(abs()), before);
            // The refusal says which of the two it is and names the
            // destination, then the source, as the user wrote them (a cut
            // names the folder its item would become).
            const auto written = [](const Spot &s) { return s.first == u"/"_s ? s.second : s.first + u':' + s.second; };
            QString target = written(destination);
            if (entry == u"explorer cut"_s)
                target += (target.endsWith(u'/') || target.endsWith(u':') ? u""_s : u"/"_s) + u"S"_s;
            const AppLocalizations &l = AppLocalizations::of();
            QCOMPARE(_lastReason, refusal == Refusal::onePlace ? l.placesAreOne(target, written(source))
                                                               : l.placesOverlap(target, written(source)));
            return;
        }
        QVERIFY2(ran, qPrintable(_lastReason));
        Tree expectedTree = before;
        if (into == u"S/b"_s) {
            for (const QString &k : {u"a.txt"_s, u"b"_s, u"b/c.txt"_s})
                expectedTree.insert(u"S/b/"_s + k, before.value(u"S/"_s + k));
        } else {
            expectedTree = settled(expected(u"saved move"_s));
        }
        Tree after = settled(snapshot(abs()));
        if (into == u"S/b"_s) {
            // rclone lists the source while it writes into it: a file it has
            // just copied into S/b may be listed again and copied on one
            // level further down. Only such copies are more than expected.
            for (auto it = after.begin(); it != after.end();) {
                const QString key = it.key();
                const bool copiedOn = !expectedTree.contains(key) && key.startsWith(u"S/b/b/"_s)
                                      && it.value() == before.value(u"S/"_s + key.mid(6));
                it = copiedOn ? after.erase(it) : std::next(it);
            }
        }
        QCOMPARE(after, expectedTree);
    }

    // A bucket-like remote reads "/bucket/x" and "bucket/x" as one place:
    // the "/" kept changes nothing there.
    void bucketReadsBothSpellingsAlike()
    {
        for (const QString &spelling : {u"/bucket/S"_s, u"bucket/S"_s}) {
            for (const QString &file : {u"bucket/S/a.txt"_s, u"bucket/T/t.txt"_s}) {
                const RcloneServer::Reply made = _rclone->call(
                    u"operations/copyfile"_s, {{u"srcFs"_s, abs()}, {u"srcRemote"_s, u"S/a.txt"_s},
                                               {u"dstFs"_s, u":memory:"_s}, {u"dstRemote"_s, file}});
                QCOMPARE(made.status, 200);
            }
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_screen.get());
            const BatchStepResult result = awaitTask(BatchStepExecutors::executeDelete(
                &runner, u"s"_s, {{u"remote"_s, u":memory:"_s}, {u"path"_s, spelling}}));
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QVERIFY2(result.success, qPrintable(result.error.value_or(QString())));
            const RcloneServer::Reply listed =
                _rclone->call(u"operations/list"_s, {{u"fs"_s, u":memory:"_s}, {u"remote"_s, u"bucket"_s}});
            QStringList names;
            for (const QJsonValue &entry : listed.json.value(u"list"_s).toArray())
                names << entry.toObject().value(u"Name"_s).toString();
            QCOMPARE(names, QStringList{u"T"_s});
        }
    }
};
} // namespace place_readings

using place_readings::TestPlaceReadings;
TARN_TEST_MAIN(TestPlaceReadings)
#include "test_place_readings.moc"
