/*
 * Runs the job monitor and the file operations against a real rclone process whose two remotes are
 * plain folders on disk, and checks the result from several sides: the files on disk, the listed
 * job groups, the stored rows and the call log. A typical test starts an operation, spins the
 * event loop until the expected number of groups has finished, then compares. The rclone process
 * and the scaled clock are kept from test to test, while init() gives each test a fresh database,
 * fresh remote folders and a newly selected connection. Some tests put a small HTTP server in
 * front of rclone, or start a second rclone, to make replies fail or job ids collide. cleanup()
 * has to drain the monitor's loops before the next test may start.
 */
#include "placed_calls.h"
#include "../db/db_test_util.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/transfers_state.h"
#include "db/db_job_group_info.h"
#include "util/clock.h"
#include "util/rclone_path.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>

namespace {
using Operation = std::function<QCoro::Task<>(QObject *screen)>;
// These serve both as rclone remote names in calls and as keys for RcloneServer::dataDir(), so a
// path such as "left/docs/a.txt" can be mapped to disk by its first element.
const QString L = QStringLiteral("left");
const QString R = QStringLiteral("right");

// Builds an item as a file listing would hand it over, with a parent that is always a folder. For
// "docs/a.txt" the name becomes "a.txt" and the parent is the item at getParentPath("docs/a.txt").
// FileItem::folder() is used for files too, so IsDir has to be set afterwards.
FileItemPtr item(const QString &remote, const QString &path, bool isDir = false)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = isDir;
    // Only "/" separates elements here; a backslash stays inside the name, which the backslash
    // tests depend on.
    f->Name = path.section(QLatin1Char('/'), -1);
    f->parent = FileItem::folder(remote, getParentPath(path));
    f->parent->IsDir = true;
    return f;
}

// An empty path stands for the root of the remote; the tests use folder(R, "") as the destination
// "top of right".
FileItemPtr folder(const QString &remote, const QString &path)
{
    return item(remote, path, true);
}

// The returned list is a copy, but its elements are pointers to the live groups, so a group taken
// from it keeps changing while its job runs. The tests rely on the newest group coming first.
QList<JobGroupInfoPtr> listedGroups()
{
    return CoreTransferredNotifier::instance().state()->items;
}

// Waits until no job is registered and `count` finished groups are listed.
bool waitForGroups(int count, int timeoutMs = 20000)
{
    // qWaitFor keeps the event loop turning, which the monitor's coroutines need to make progress.
    // The count is exact and covers the whole test so far: after a run and its retry the right
    // number is 2, and one group too many times out just like one too few.
    return QTest::qWaitFor(
        [&]() {
            // Finished rows alone are not enough: the monitor must also have let go of its jobs,
            // so that a test can look at the final state with no loop still working on it.
            if (JobStatusNotifier::instance().registeredJobCount() != 0 || CoreStatsNotifier::instance().hasJobsRunning())
                return false;
            const auto groups = listedGroups();
            // isFinished says nothing about success. Failed, cancelled and unknown outcomes count
            // here as well, so callers check errors and lastError themselves.
            return groups.size() == count
                && std::all_of(groups.begin(), groups.end(), [](const auto &g) { return g->isFinished; });
        },
        timeoutMs);
}

// Copy and delete return a job id while an Operation returns nothing, so this adapter lets them
// share one data column with move and rename. The id is dropped, even a -1; a start that failed
// shows up later, when the expected group does not appear or carries an error.
QCoro::Task<> discard(QCoro::Task<qint64> t)
{
    co_await t;
}

// Both parameters are held in this coroutine's frame, so the callable stays alive until the task
// it returned has ended.
QCoro::Task<> run(Operation op, QObject *screen)
{
    co_await op(screen);
}

// The folders of a test: the two remotes' folders and a local one.
struct Folders {
    // Paths on disk, which let an undo step put files back directly, without an rclone call that
    // would itself be logged or take a job id.
    QString left;
    QString right;
    QString local;
};
using Step = std::function<void(const Folders &)>;

// Creates the parent folders and replaces existing content. A file that cannot be opened is
// skipped silently, so a failure here appears only in a later check of the file.
void writeLocal(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

// The marker text keeps a missing file apart from an empty one: an empty file gives an empty
// array, a missing one gives "<missing>", and a comparison that fails prints which it was.
QByteArray readLocal(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file and folder below `root`, relative to it, sorted.
QStringList tree(const QString &root)
{
    // Holds names only, not contents, so comparing two trees shows files added, removed or renamed
    // but not files rewritten.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, so two walks of an unchanged folder are comparable only once
    // sorted.
    out.sort();
    return out;
}
}

// QTest stores data columns as QVariant, which needs a metatype for these std::function types. The
// macro specialises a Qt template and therefore stands at global scope, after the anonymous
// namespace has closed.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Step)

// The job monitor and the file operations against a real rclone.
class TestJobMonitor : public QObject {
    Q_OBJECT

private:
    // Made anew by init() and released last in cleanup(), since a group that ends during the
    // cleanup is still stored in it.
    std::unique_ptr<DbFolderFixture> _db;
    // Must stay declared before _useClock. The override holds a bare pointer to this clock, and
    // members are destroyed in reverse order, so the override goes first.
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    // Shared by consecutive tests. It is null, or present but stopped, after a test that ended it,
    // and init() treats both cases alike by starting another.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    // Lives as long as the test object and is not emptied by init(), unlike the two remotes'
    // folders. Tests that write here need names that do not depend on the folder being empty.
    QTemporaryDir _local;

    Folders folders() const
    {
        // The order has to follow the members of Folders: left, right, local.
        return {_rclone->dataDir(L), _rclone->dataDir(R), _local.path()};
    }
    // "left/…" and "right/…" name files of the remotes, "local/…" files of
    // the local folder.
    QString resolve(const QString &p) const
    {
        // Splits at the first "/" only. "local/down/b.txt" becomes the local folder plus
        // "/down/b.txt", and "right/in/back\slash.bin" keeps its backslash in the last element.
        const QString first = p.section(QLatin1Char('/'), 0, 0);
        const QString rest = p.section(QLatin1Char('/'), 1);
        return (first == QLatin1String("local") ? _local.path() : _rclone->dataDir(first)) + QLatin1Char('/') + rest;
    }

    // Looks at the disk rather than asking rclone, so a path that was misread on its way to rclone
    // cannot be misread the same way in the check. It is true for files and for folders alike, and
    // knows only the remotes, not "local/".
    bool exists(const QString &remotePath) const
    {
        const QString remote = remotePath.section(QLatin1Char('/'), 0, 0);
        return QFileInfo::exists(_rclone->dataDir(remote) + QLatin1Char('/') + remotePath.section(QLatin1Char('/'), 1));
    }

    // A job copying a 20 MB file at 2 MB/s, started through the file operations.
    qint64 startSlowCopy(const QString &name, int megabytes = 20)
    {
        // QVERIFY and QCOMPARE leave the enclosing function with a plain return, so they cannot
        // stand in a function that returns a value. The work is done in a void helper, and an id
        // still at -1 tells the caller that a step before the start failed. The caller has to
        // check it, because the failed macro ends only the helper.
        qint64 id = -1;
        startSlowCopyInto(name, megabytes, id);
        return id;
    }
    // The limit belongs to the rclone process and is shared by its transfers. One file of 20 MB
    // takes about 20 / 2 = 10 seconds, and five of 10 MB take about 25 seconds together. That is
    // the window in which a test can catch the jobs running. init() lifts the limit again.
    void startSlowCopyInto(const QString &name, int megabytes, qint64 &id)
    {
        QVERIFY(_rclone->writeFile(L, QStringLiteral("big/") + name, QByteArray(megabytes * 1024 * 1024, 'x')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        const QList<FileItemPtr> items{item(L, QStringLiteral("big/") + name)};
        const FileItemPtr destination = folder(R, QString());
        // This goes through the file operation, which also registers the job with the monitor; the
        // caller must not register it again unless that is what it tests.
        id = QCoro::waitFor(FileOperation::copyFileItems(_screen.get(), items, destination));
        QVERIFY(id > 0);
    }

    // Copies a file of left (`path`) to the root of right as a job watched
    // by the monitor, whose callback fills `calledBack` and sets `called`.
    void watchCopy(const QString &path, JobGroupInfoPtr &calledBack, bool &called)
    {
        // Starts the job below the level of FileOperation, so that the test can register it with a
        // callback of its own. For "big/gone.bin" the destination is "gone.bin" in the root of
        // right, and the source folder given to the monitor is "left:big".
        const qint64 id = QCoro::waitFor(Placed::copyFileJob(L, path, R, path.section(QLatin1Char('/'), -1), true,
                                                          JobGroupType::copy, _screen.get()));
        // On failure this leaves only watchCopy. The calling test goes on and fails when `called`
        // does not become true in time.
        QVERIFY(id > 0);
        JobFetchOptions options;
        // Both variables are the caller's locals, taken by reference, so they must live until the
        // job has ended or the monitor has been reset.
        options.onJobFinished = [&calledBack, &called](JobGroupInfoPtr g) -> QCoro::Task<> {
            calledBack = g;
            called = true;
            co_return;
        };
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(
            id, {"right:"}, "right:", JobGroupType::copy, L + QLatin1Char(':') + path.section(QLatin1Char('/'), 0, -2),
            options));
    }

    // The test's rclone, started again with a job expiry of two seconds.
    void useShortJobExpiry()
    {
        // Replaces the running server, so files that init() wrote and the connection it selected
        // no longer apply; both are set up again below. Call it first in a test, before any job is
        // started.
        RcloneServer::Options o;
        o.extraArgs = QStringList{QStringLiteral("--rc-job-expire-duration=2s"),
                                  QStringLiteral("--rc-job-expire-interval=500ms")};
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        // Only these two files are written again. A test that uses the short expiry finds no
        // docs/sub and no other folder.
        for (const char *f : {"docs/a.txt", "docs/b.txt"})
            QVERIFY(_rclone->writeFile(L, QString::fromLatin1(f), "content"));
        // The new process has its own address and login, and the monitor would otherwise go on
        // asking the one that was replaced.
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        // The next test starts the usual rclone again.
        _restartAfter = true;
    }
    // rclone answers job/status with a 500 when it does not know the id. Any other 500 would count
    // as forgotten too, which is fine as long as the id is one that this server handed out.
    bool rcloneForgot(qint64 id) const
    {
        return _rclone->call(QStringLiteral("job/status"), {{"jobid", id}}).status == 500;
    }
    // The id the next job of `server` will get (one id is used to learn it).
    static qint64 nextJobId(const RcloneServer &server)
    {
        // An asynchronous no-op returns the id it was given, and ids rise by one: if the no-op
        // gets 7, the next job gets 8. The answer holds only until the next call to the same
        // server, and asking again moves the counter on.
        return server.call(QStringLiteral("rc/noop"), {{"_async", true}}).json.value(QStringLiteral("jobid")).toInteger() + 1;
    }
    // Set by useShortJobExpiry() and read in cleanup(), which then drops the server even when no
    // job is left. Without it, the next test would run with jobs that expire after two seconds.
    bool _restartAfter = false;

private Q_SLOTS:
    void initTestCase()
    {
        // One clock for the whole run: replies still in flight after a test
        // refer to it.
        _clock = std::make_unique<ScaledClock>(0.02);
        // Installed once and not per test; a test that installs another clock has to put _clock
        // back itself.
        _useClock = std::make_unique<ClockOverride>(_clock.get());
    }
    void cleanupTestCase()
    {
        // rclone stops first, while the scaled clock is still in force. Only the override is
        // removed here; the clock itself is freed with the test object.
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        // Several tests compare the exact number of stored rows, so each needs a database that
        // starts out without any.
        _db = std::make_unique<DbFolderFixture>();
        APICallLogNotifier::instance().clearLogs();
        // Clears what the monitor remembers of earlier jobs, since waitForGroups() counts groups
        // from zero in each test.
        resetJobMonitor();
        // One rclone for the run (started again after a test stopped it),
        // with fresh folders and no bandwidth limit for each test.
        if (!_rclone || !_rclone->isRunning()) {
            _rclone = std::make_unique<RcloneServer>();
            QVERIFY(_rclone->start());
        }
        // The limit outlives the job it was set for. Without this call, a test that follows a slow
        // copy would run at 2 MB/s as well.
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        for (const QString &remote : {L, R}) {
            QVERIFY(QDir(_rclone->dataDir(remote)).removeRecursively());
            QVERIFY(QDir().mkpath(_rclone->dataDir(remote)));
        }
        // The name "a.txt" appears in three folders on purpose: an operation that matched by name
        // alone would touch docs/sub/a.txt or other/a.txt, and the checks on those files would
        // notice.
        for (const char *f : {"docs/a.txt", "docs/b.txt", "docs/sub/a.txt", "other/a.txt"})
            QVERIFY(_rclone->writeFile(L, QString::fromLatin1(f), "content"));
        // Needed for each test even when rclone kept running, because cleanup() resets the
        // ConnectionController and some tests select another server.
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        // The hooks are shared state that outlives a test. A picker left behind would hold paths
        // chosen by the test before.
        FileOperation::pickFilesHook() = nullptr;
        FileOperation::pickFolderHook() = nullptr;
    }
    void cleanup()
    {
        // No loop may outlive its test: a test that left jobs running ends
        // them by stopping rclone.
        if (JobStatusNotifier::instance().registeredJobCount() != 0 || _restartAfter)
            _rclone.reset();
        _restartAfter = false;
        // Once rclone is gone the loops need some failed polls before they give up, hence the long
        // limit. The order after this matters too: the monitor is reset with no loop left in it,
        // then the connection goes, then the database that ended groups are saved to.
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        resetJobMonitor();
        ConnectionController::resetInstance();
        _db.reset();
    }

    // Each row names paths that must exist and paths that must not, the number of groups the
    // operation creates and the type text of the newest one. A copy also lists its source as
    // present, while a move or rename lists the old place as absent.
    void fileOperationsEndWithTheirFilesAndAFinishedGroup_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("groups");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("transfers"); // of the newest group; -1 unchecked

        // "right/docs" must stay absent: copying one file puts the file itself into the
        // destination, without its folder.
        QTest::newRow("copy a file") << Operation([](QObject *s) {
            return discard(FileOperation::copyFileItems(s, {item(L, "docs/a.txt")}, folder(R, "")));
        }) << QStringList{"right/a.txt", "left/docs/a.txt"} << QStringList{"right/docs"} << 1 << "Copy" << qint64(1);
        // The folder lands below the destination under its own name, as in/docs. The three
        // transfers are a.txt, b.txt and sub/a.txt.
        QTest::newRow("copy a folder") << Operation([](QObject *s) {
            return discard(FileOperation::copyFileItems(s, {folder(L, "docs")}, folder(R, "in")));
        }) << QStringList{"right/in/docs/sub/a.txt", "right/in/docs/b.txt", "left/docs/a.txt"} << QStringList{}
                                       << 1 << "Copy" << qint64(3);
        QTest::newRow("move a file") << Operation([](QObject *s) {
            return FileOperation::moveFileItems(s, {item(L, "docs/a.txt")}, folder(R, ""));
        }) << QStringList{"right/a.txt", "left/docs/b.txt"} << QStringList{"left/docs/a.txt"} << 1 << "Move"
                                     << qint64(-1);
        QTest::newRow("move a folder, its old place removed") << Operation([](QObject *s) {
            return FileOperation::moveFileItems(s, {folder(L, "docs")}, folder(R, ""));
        }) << QStringList{"right/docs/sub/a.txt", "right/docs/a.txt"} << QStringList{"left/docs"} << 1 << "Move"
                                                              << qint64(-1);
        QTest::newRow("rename a file") << Operation([](QObject *s) {
            return FileOperation::renameFileItem(s, item(L, "docs/a.txt"), "c.txt");
        }) << QStringList{"left/docs/c.txt"} << QStringList{"left/docs/a.txt"} << 1 << "Rename" << qint64(-1);
        QTest::newRow("rename a folder") << Operation([](QObject *s) {
            return FileOperation::renameFileItem(s, folder(L, "docs/sub"), "renamed");
        }) << QStringList{"left/docs/renamed/a.txt"} << QStringList{"left/docs/sub"} << 1 << "Rename" << qint64(-1);
        QTest::newRow("new folder") << Operation([](QObject *s) {
            return FileOperation::createDirectory(s, folder(L, "docs"), "made");
        }) << QStringList{"left/docs/made"} << QStringList{} << 1 << "New Folder" << qint64(-1);
        QTest::newRow("delete a file") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(s, {item(L, "docs/a.txt")}));
        }) << QStringList{"left/docs/b.txt", "left/docs/sub/a.txt", "left/other/a.txt"}
                                       << QStringList{"left/docs/a.txt"} << 1 << "Delete" << qint64(1);
        // Two files of one folder are deleted by one job, hence one group with two transfers.
        // docs/sub/a.txt and other/a.txt share a name with a chosen file and have to survive.
        QTest::newRow("delete two files, same names elsewhere stay") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(s, {item(L, "docs/a.txt"), item(L, "docs/b.txt")}));
        }) << QStringList{"left/docs/sub/a.txt", "left/other/a.txt"}
                                                                     << QStringList{"left/docs/a.txt", "left/docs/b.txt"}
                                                                     << 1 << "Delete" << qint64(2);
        // One group per folder: docs/a.txt and docs/b.txt go together although other/a.txt stands
        // between them in the selection, so three files make two groups. The folder other stays,
        // even though its only file is deleted.
        QTest::newRow("delete files of two folders") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(
                s, {item(L, "docs/a.txt"), item(L, "other/a.txt"), item(L, "docs/b.txt")}));
        }) << QStringList{"left/docs/sub/a.txt", "left/other"}
                                                     << QStringList{"left/docs/a.txt", "left/docs/b.txt",
                                                                    "left/other/a.txt"}
                                                     << 2 << "Delete" << qint64(-1);
        // A folder and a file need different calls, so this gives two groups although both lie in
        // docs.
        QTest::newRow("delete a folder and a file") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(s, {folder(L, "docs/sub"), item(L, "docs/a.txt")}));
        }) << QStringList{"left/docs/b.txt"} << QStringList{"left/docs/sub", "left/docs/a.txt"} << 2 << "Delete"
                                                    << qint64(-1);
    }
    void fileOperationsEndWithTheirFilesAndAFinishedGroup()
    {
        QFETCH(Operation, operation);
        QFETCH(int, groups);
        // The operation's task can end as soon as its job has started, so nothing on disk is
        // checked until waitForGroups() has seen the job through.
        QCoro::waitFor(run(operation, _screen.get()));
        QVERIFY(waitForGroups(groups));
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        for (const QString &p : present)
            QVERIFY2(exists(p), qPrintable(p));
        for (const QString &p : absent)
            QVERIFY2(!exists(p), qPrintable(p));
        const JobGroupInfoPtr newest = listedGroups().first();
        QTEST(jobGroupTypeText(newest->jobGroupType), "type");
        // Looks at each group and not just the newest, because a selection split over two jobs
        // could otherwise hide an error in the older one.
        for (const auto &g : listedGroups()) {
            QCOMPARE(g->errors, qint64(0));
            QVERIFY2(g->lastError.isEmpty(), qPrintable(g->lastError));
        }
        QFETCH(qint64, transfers);
        if (transfers >= 0)
            QCOMPARE(newest->transfers, transfers);
        // Every finished group is stored.
        QTRY_COMPARE(awaitTask(DbJobGroupInfo::getAll()).size(), groups);
    }

    // Chosen files of several folders: a folder whose delete does not start
    // makes the whole result a failure, and is reported.
    void aDeleteThatDoesNotStartInOneFolderIsReported()
    {
        // The front passes a call on to the real rclone when `answer` returns nullopt, and sends
        // the given response otherwise. One call can fail this way while the rest of the operation
        // runs for real.
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        front.answer = [](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            // Matches on the text of the request. The delete for the docs folder names
            // "/docs/a.txt" and is refused, while the one for other/a.txt does not contain that
            // text and goes through.
            const QString text = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
            if (endpoint == QLatin1String("operations/delete") && text.contains(QLatin1String("/docs/a.txt")))
                return FakeHttpServer::Response::json({{"error", "refused for the test"}}, 500);
            return std::nullopt;
        };
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        APICallLogNotifier::instance().clearLogs();
        const qint64 result = QCoro::waitFor(FileOperation::deleteFileItems(
            _screen.get(), {item(L, "docs/a.txt"), item(L, "docs/b.txt"), item(L, "other/a.txt")}));
        // -1 stands for the whole operation although one of its two jobs did start. That job still
        // runs to its end, which is why exactly one group is expected next and other/a.txt is
        // gone.
        QCOMPARE(result, qint64(-1));
        QVERIFY(waitForGroups(1));
        QVERIFY(!exists(QStringLiteral("left/other/a.txt")));
        QVERIFY(exists(QStringLiteral("left/docs/a.txt")));
        // docs/b.txt was in the same refused call as docs/a.txt, so it has to be there still.
        QVERIFY(exists(QStringLiteral("left/docs/b.txt")));
        // Counts the log rows that are not a success. Exactly one is wanted: the refusal is
        // reported once, and the delete in the other folder is not marked as failed with it.
        int failures = 0;
        for (const APICallLog &row : logRows())
            failures += row.status != OperationStatus::success;
        QCOMPARE(failures, 1);
    }

    // The chosen names contain characters that rclone's filters read as patterns, and each kept
    // name is one that an unescaped filter would hit: "a[1].txt" matches a1.txt, "{b}?.txt"
    // matches bx.txt, "*.txt" matches plain.txt and "c\d.txt" matches cd.txt. docs/sub/a[1].txt
    // guards against a filter that is not tied to its folder.
    void filesWithPatternCharactersAreDeletedExactly()
    {
        const QStringList chosen{"docs/a[1].txt", "docs/{b}?.txt", "docs/*.txt", "docs/c\\d.txt"};
        const QStringList kept{"docs/a1.txt", "docs/bx.txt", "docs/plain.txt", "docs/sub/a[1].txt", "docs/cd.txt"};
        for (const QString &f : chosen + kept)
            QVERIFY(_rclone->writeFile(L, f, "x"));
        QList<FileItemPtr> items;
        for (const QString &f : chosen)
            items.append(item(L, f));
        QVERIFY(QCoro::waitFor(FileOperation::deleteFileItems(_screen.get(), items)) > 0);
        // The four files lie in one folder, so a single job deletes them.
        QVERIFY(waitForGroups(1));
        for (const QString &f : chosen)
            QVERIFY2(!exists(L + QLatin1Char('/') + f), qPrintable(f));
        for (const QString &f : kept)
            QVERIFY2(exists(L + QLatin1Char('/') + f), qPrintable(f));
    }

    void localFilesStayAbsolute()
    {
        // Upload picks a local file; download lands in a local folder.
        const QString upload = _local.filePath(QStringLiteral("up.txt"));
        QFile f(upload);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("up");
        f.close();
        // Takes the place of the file dialog. The path is captured by value because the hook stays
        // installed after this statement, until init() clears it.
        FileOperation::pickFilesHook() = [upload](QString) -> QCoro::Task<QStringList> { co_return QStringList{upload}; };
        QCoro::waitFor(FileOperation::uploadFilesLocalRclone(_screen.get(), folder(R, "inbox")));
        QVERIFY(waitForGroups(1));
        QVERIFY(exists(QStringLiteral("right/inbox/up.txt")));
        // A local source is recorded as its folder plus the file name, without a remote name. The
        // folder has to be the full path, since it is what a later retry would start from.
        QCOMPARE(listedGroups().first()->srcRemote, _local.path());
        QCOMPARE(listedGroups().first()->srcPath, QStringLiteral("up.txt"));

        const QString target = _local.filePath(QStringLiteral("down"));
        QVERIFY(QDir().mkpath(target));
        FileOperation::pickFolderHook() = [target]() -> QCoro::Task<QString> { co_return target; };
        QCoro::waitFor(FileOperation::downloadFilesLocalRclone(_screen.get(), {item(L, "docs/b.txt")}));
        QVERIFY(waitForGroups(2));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/b.txt")));
        // For a download the destination is recorded as the full local path including the file
        // name, not as the folder that was picked. The group count of 2 above includes the upload.
        QCOMPARE(listedGroups().first()->dstRemote, target + QStringLiteral("/b.txt"));
        QCOMPARE(listedGroups().first()->errors, qint64(0));
    }

    // The error column holds a part of rclone's own message, so the test does not depend on the
    // text around it.
    void failedJobsEndFailedWithRclonesError_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("error");
        QTest::newRow("purge of a missing folder") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(s, {folder(L, "nothere")}));
        }) << "directory not found";
        QTest::newRow("copy of a missing file") << Operation([](QObject *s) {
            return discard(FileOperation::copyFileItems(s, {item(L, "docs/missing.txt")}, folder(R, "")));
        }) << "not found";
    }
    void failedJobsEndFailedWithRclonesError()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, error);
        // What the transfer list showed for the job once it counted as
        // ended: a failure from the first moment on, never "No Changes"
        // while rclone's word on the outcome was still being read.
        JobTransferNotifier::resetInstance();
        // A guard and not a plain call at the end, because a failing QVERIFY returns early and the
        // rows would otherwise be left for the next test.
        const auto dropRows = qScopeGuard([] { JobTransferNotifier::resetInstance(); });
        QStringList shownEnded;
        // Notes each distinct label that a finished top-level row shows at any change of the rows,
        // not only the last one. A row that read "No Changes" for a moment before "Failed" would
        // leave two labels in the list.
        const QMetaObject::Connection watch =
            connect(&JobTransferNotifier::instance(), &JobTransferNotifier::rowsChanged, this, [&shownEnded] {
                for (TransferJob row : JobTransferNotifier::instance().rows()) {
                    if (!row.isChild && row.isFinish && !shownEnded.contains(row.getStatusInfo().label))
                        shownEnded << row.getStatusInfo().label;
                }
            });
        QCoro::waitFor(run(operation, _screen.get()));
        QVERIFY(waitForGroups(1));
        // The lambda refers to the local shownEnded, while the connection's context object, the
        // test, lives on after this function. The connection is therefore cut as soon as the job
        // has ended.
        disconnect(watch);
        // An exact comparison: the list must hold "Failed" and nothing else, and an empty list,
        // meaning that no ended row was ever shown, fails as well.
        QCOMPARE(shownEnded, QStringList{QStringLiteral("Failed")});
        const JobGroupInfoPtr g = listedGroups().first();
        QVERIFY(g->errors >= 1);
        QVERIFY2(g->lastError.contains(error), qPrintable(g->lastError));
        // A failure must not be taken for a cancellation; both end with errors of at least 1.
        QVERIFY(!g->isCancelJob);
    }

    void aStoppedJobEndsCancelled()
    {
        QVERIFY(startSlowCopy(QStringLiteral("stop.bin")) > 0);
        // Waits for the first bytes so that the job is stopped in the middle of its transfer. The
        // two checks below confirm that it has neither copied the whole 20 MB nor ended by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!listedGroups().isEmpty() && listedGroups().first()->bytes > 0, 20000);
        // Taken before the cancel and read after it: the monitor has to update this same object,
        // not put a new one in its place.
        const JobGroupInfoPtr g = listedGroups().first();
        QVERIFY(g->bytes < 20 * 1024 * 1024);
        QVERIFY(!g->isFinished);
        const std::optional<qint64> id = g->rcloneJobId();
        QVERIFY(QCoro::waitFor(API::cancelJob(id)));
        QVERIFY(waitForGroups(1));
        QVERIFY(g->isCancelJob);
        QVERIFY(g->errors >= 1);
        // The text Go gives for a cancelled context, passed on by rclone as the job's error.
        QCOMPARE(g->lastError, QStringLiteral("context canceled"));
        QVERIFY(g->bytes > 0);
    }

    // The job's rclone stops mid-job: the run ends, its outcome not known
    // (never a success), saying why.
    void rcloneGoneEndsTheRunNotKnown()
    {
        QVERIFY(_rclone->writeFile(L, QStringLiteral("big/gone.bin"), QByteArray(20 * 1024 * 1024, 'x')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        JobGroupInfoPtr calledBack;
        bool called = false;
        watchCopy(QStringLiteral("big/gone.bin"), calledBack, called);
        // The monitor must have seen statistics for the job before rclone stops; otherwise the
        // test would cover a job that was never reached, not one that was lost on the way.
        QTRY_VERIFY_WITH_TIMEOUT(CoreStatsNotifier::instance().state()->items.size() == 1, 20000);
        _rclone->stop();
        QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
        QVERIFY(calledBack);
        QVERIFY(calledBack->isFinished);
        QVERIFY(calledBack->isOutcomeUnknown);
        // Only the beginning is fixed. What follows the constant is the reason of the last failed
        // poll, which depends on how the connection broke.
        QVERIFY2(calledBack->lastError.startsWith(JobStatusNotifier::kRcloneNotAnswering), qPrintable(calledBack->lastError));
        QTRY_VERIFY(!CoreStatsNotifier::instance().hasJobsRunning());
    }

    // A job-status reply that is no evidence (a proxy's 502 in front of
    // rclone) is a failed poll, tried again within the monitor's limits:
    // the job ends as rclone reports it, or, when the replies never come
    // back, once the monitor gives up, its outcome not known.
    void aProxyErrorIsAFailedPoll_data()
    {
        // The first row sits exactly on the limit: kGiveUpAfter bad replies must still be put up
        // with, and the real reply after them decides. In the second row there is no good reply,
        // so the monitor has to stop by itself.
        QTest::addColumn<int>("badReplies"); // -1: for good
        QTest::addColumn<QString>("lastError"); // empty: the job succeeded
        QTest::newRow("within the limit") << JobStatusNotifier::kGiveUpAfter << QString();
        QTest::newRow("for good") << -1
                                  << JobStatusNotifier::kRcloneNotAnswering
                + QStringLiteral("Failed to get job status. Status Code: 502");
    }
    void aProxyErrorIsAFailedPoll()
    {
        QFETCH(int, badReplies);
        QFETCH(QString, lastError);
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        // Counts down the bad replies still to send. Starting at 2 it sends two and then lets
        // rclone answer; starting at -1 it is neither counted down nor ever equal to 0, so each
        // status poll gets the 502. Other endpoints always reach rclone.
        int left = badReplies;
        front.answer = [&left](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("job/status") || left == 0)
                return std::nullopt;
            if (left > 0)
                --left;
            return FakeHttpServer::Response::text("Bad Gateway", 502);
        };
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        JobGroupInfoPtr calledBack;
        bool called = false;
        watchCopy(QStringLiteral("docs/a.txt"), calledBack, called);
        QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
        QVERIFY(calledBack && calledBack->isFinished);
        QCOMPARE(calledBack->lastError, lastError);
        QCOMPARE(calledBack->errors, 0);
        // One rule for both rows: the outcome is unknown exactly when an error text is expected.
        // The error count stays 0 either way, because a poll that failed is not an error of the
        // job.
        QCOMPARE(calledBack->isOutcomeUnknown, !lastError.isEmpty());
        // With kGiveUpAfter bad replies at least one more poll is needed to learn the outcome, and
        // giving up must not come earlier than that either.
        QVERIFY(front.count(QStringLiteral("job/status")) > JobStatusNotifier::kGiveUpAfter);
        QVERIFY(exists(QStringLiteral("right/a.txt"))); // rclone did copy it
    }

    // rclone forgets a finished job after its expiry: a job that waits in
    // the queue behind four long transfers is still seen to end, while
    // rclone knows it.
    void aQueuedJobIsSeenBeforeRcloneForgetsIt()
    {
        useShortJobExpiry();
        QList<qint64> slow;
        // Together the four files hold 40 MB, which takes about 20 seconds at the shared 2 MB/s.
        // The monitor's places stay taken far longer than the two seconds for which rclone
        // remembers a finished job.
        for (int i = 0; i < 4; ++i)
            slow.append(startSlowCopy(QStringLiteral("w%1.bin").arg(i), 10));
        QVERIFY(!slow.contains(-1));
        auto &monitor = JobStatusNotifier::instance();
        // The next job is sure to be queued only once four loops run; started earlier, it could
        // still get a place of its own.
        QTRY_COMPARE_WITH_TIMEOUT(monitor.runningLoopCount(), 4, 10000);
        const qint64 quick = QCoro::waitFor(FileOperation::copyFileItems(_screen.get(), {item(L, "docs/a.txt")},
                                                                         folder(R, "quick")));
        QVERIFY(quick > 0);
        QCOMPARE(monitor.queuedJobCount(), 1);
        // "job/" plus the id is the name of the statistics group rclone gives a job, and the
        // monitor finds its groups by it.
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(quick));
        QVERIFY(group);
        // Ends at whichever comes first, and the next line tells which: if rclone forgot the job
        // before the group was finished, the wait stops at once and the check fails, without
        // running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished || rcloneForgot(quick), 20000);
        QVERIFY(group->isFinished);
        QCOMPARE(group->errors, qint64(0));
        QVERIFY2(group->lastError.isEmpty(), qPrintable(group->lastError));
        QVERIFY(!group->isOutcomeUnknown);
        QVERIFY(exists(QStringLiteral("right/quick/a.txt")));
        for (qint64 id : std::as_const(slow))
            QCoro::waitFor(API::cancelJob(id));
        // Five groups: the four cancelled copies and the quick one, whose clean outcome must not
        // have changed by the time the others ended.
        QVERIFY(waitForGroups(5));
        QCOMPARE(group->errors, qint64(0));
    }

    // A job whose status rclone no longer has: its outcome is read from
    // its statistics group, which here counts no error: the outcome is
    // unknown, neither failed nor a success.
    void aForgottenJobHasAnUnknownOutcome()
    {
        useShortJobExpiry();
        // Started without being registered, so that nobody asks for its status while it ends and
        // expires. The monitor hears of it only after rclone has forgotten it.
        const qint64 id = QCoro::waitFor(Placed::syncCopyJob(QStringLiteral("left:docs"), QStringLiteral("right:fine"),
                                                          JobGroupType::copy, _screen.get()));
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(rcloneForgot(id), 20000);
        bool called = false;
        JobFetchOptions options;
        options.onJobFinished = [&](JobGroupInfoPtr) -> QCoro::Task<> {
            called = true;
            co_return;
        };
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"right:"}, "right:fine", JobGroupType::copy,
                                                                       "left:docs", options));
        QVERIFY(waitForGroups(1));
        // The callback has to run for an unknown outcome too, as a caller waiting for the end of
        // its job would otherwise wait forever.
        QVERIFY(called);
        const JobGroupInfoPtr g = listedGroups().first();
        QVERIFY(g->isFinished);
        QCOMPARE(g->errors, qint64(0));
        QVERIFY2(g->lastError.isEmpty(), qPrintable(g->lastError));
        QVERIFY(g->isOutcomeUnknown);
    }

    void aCallbackThatThrowsStillEndsItsJob()
    {
        JobFetchOptions options;
        // The co_return after the throw is never reached but has to stay: it makes the lambda a
        // coroutine, so the exception travels in the returned task and surfaces where the monitor
        // awaits it. Without it, the exception would leave the call itself.
        options.onJobFinished = [](JobGroupInfoPtr) -> QCoro::Task<> {
            throw std::runtime_error("the starter broke");
            co_return;
        };
        const qint64 id = QCoro::waitFor(Placed::createDirectoryJob(R, QStringLiteral("made"), JobGroupType::newFolder,
                                                                 _screen.get(), true));
        QVERIFY(id > 0);
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"right:"}, "right:made",
                                                                       JobGroupType::newFolder, "right:made", options));
        QVERIFY(waitForGroups(1));
        QTRY_COMPARE(awaitTask(DbJobGroupInfo::getAll()).size(), 1);
        // The folder of the job is still published after the callback failed, just as the group is
        // still stored, so the throw cuts off none of the later steps.
        QTRY_COMPARE(JobStatusNotifier::instance().state()->items.size(), 1);
        // The message may be logged at either level, so the two counts are added and one hit is
        // enough.
        QVERIFY(logLines(LogLevel::Error, QStringLiteral("the starter broke")) + logLines(LogLevel::Debug, QStringLiteral("the starter broke")) > 0);
    }

    // A job id is matched only within the rclone that ran the job: while
    // the selection moves to another rclone, which runs a job of the same
    // id to its end, the first job is followed on its own rclone until
    // that says it ended, and each ends with its own outcome, listed and
    // stored apart.
    void aJobIdIsMatchedOnlyWithinItsRclone()
    {
        RcloneServer other;
        QVERIFY(other.start());
        const QByteArray big(20 * 1024 * 1024, 'x');
        QVERIFY(_rclone->writeFile(L, QStringLiteral("big/gone.bin"), big));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        // Both rclones hand out the same next job id (every call takes one).
        qint64 nextHere = nextJobId(*_rclone);
        qint64 nextThere = nextJobId(other);
        // Each request uses up one id, so the server that lags behind is asked until it has caught
        // up. With 12 here and 9 there, the other server is asked three times and gives 10, 11 and
        // 12. As the number rises by one at a time, it cannot jump past its goal.
        while (nextHere != nextThere) {
            if (nextHere < nextThere)
                nextHere = nextJobId(*_rclone);
            else
                nextThere = nextJobId(other);
        }
        // Called directly, as the very next call to this server. Any call made in between would
        // take the id that the loop has just lined up; the check below would then fail.
        const RcloneServer::Reply started = _rclone->call(
            QStringLiteral("operations/copyfile"),
            {{"srcFs", "left:"}, {"srcRemote", "big/gone.bin"}, {"dstFs", "right:"}, {"dstRemote", "gone.bin"},
             {"_async", true}});
        const qint64 id = started.json.value(QStringLiteral("jobid")).toInteger();
        QCOMPARE(id, nextHere);
        JobGroupInfoPtr firstEnded;
        JobFetchOptions options;
        options.onJobFinished = [&](JobGroupInfoPtr g) -> QCoro::Task<> {
            firstEnded = g;
            co_return;
        };
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"right:"}, "right:", JobGroupType::copy,
                                                                       "left:big", options));
        // Waits until the first job has been polled on its own rclone, so that the selection
        // changes under a job that is already being followed.
        QTRY_VERIFY_WITH_TIMEOUT(CoreStatsNotifier::instance().state()->items.size() == 1, 20000);
        const JobGroupInfoPtr first = listedGroups().first();

        // The other rclone runs a job of the same id to its end.
        const RcloneServer::Reply made = other.call(
            QStringLiteral("operations/mkdir"), {{"fs", "right:"}, {"remote", "made"}, {"_async", true}});
        QCOMPARE(made.json.value(QStringLiteral("jobid")).toInteger(), id);
        // The second job is over before the monitor hears of it. If the monitor mixed up the two
        // ids, the first job would now be seen as ended although it is still copying.
        QTRY_VERIFY(other.call(QStringLiteral("job/status"), {{"jobid", id}}).json.value("finished").toBool());

        selectConnection(other.address(), other.user(), other.password());
        JobGroupInfoPtr secondEnded;
        JobFetchOptions second;
        second.onJobFinished = [&](JobGroupInfoPtr g) -> QCoro::Task<> {
            secondEnded = g;
            co_return;
        };
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"right:"}, "right:made",
                                                                       JobGroupType::newFolder, "right:made", second));
        QTRY_VERIFY_WITH_TIMEOUT(secondEnded, 20000);
        // Compares pointers: the second job must have got a group of its own in spite of the equal
        // id.
        QVERIFY(secondEnded != first);
        QVERIFY(secondEnded->isFinished);
        QCOMPARE(secondEnded->errors, qint64(0));
        QVERIFY(!secondEnded->isOutcomeUnknown);
        QCOMPARE(secondEnded->jobGroupIdString, QStringLiteral("job/%1").arg(id));
        // The first job still runs on its rclone and is still followed
        // there, its figures growing.
        QVERIFY(!firstEnded);
        QVERIFY(!first->isFinished);
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 1);
        // A growing byte count proves that the first rclone is still being polled, which an
        // unchanged, unfinished group would not.
        const qint64 seenBytes = first->bytes;
        QTRY_VERIFY_WITH_TIMEOUT(first->bytes > seenBytes, 20000);
        // Both jobs have the same number, so their group strings must differ for the list to tell
        // them apart. The newer job has the plain "job/" form, and the first still gives the
        // number its own rclone knows through rcloneJobId().
        QVERIFY(first->jobGroupIdString != secondEnded->jobGroupIdString);
        QCOMPARE(first->rcloneJobId(), std::optional<qint64>(id));

        // Its end, seen on its own rclone: a success with the file whole.
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        QVERIFY(waitForGroups(2, 30000));
        // The callback receives the very object that was listed all along, not a copy made when
        // the selection changed.
        QCOMPARE(firstEnded, first);
        QVERIFY(firstEnded->isFinished);
        QCOMPARE(firstEnded->errors, qint64(0));
        QVERIFY(!firstEnded->isOutcomeUnknown);
        QCOMPARE(readLocal(_rclone->dataDir(R) + QStringLiteral("/gone.bin")), big);
        // Both stay listed and both are stored.
        QVERIFY(listedGroups().contains(firstEnded));
        QVERIFY(listedGroups().contains(secondEnded));
        // (Each row is stored when its group ends; the two saves may land in
        // either order, so the rows are read until both are there as shown.)
        QString stored;
        // Called again and again by the wait below, so it rebuilds the text for the failure
        // message each time. A column without a value counts as wrong: an empty optional equals
        // neither false nor 0.
        const auto storedAsShown = [&] {
            const QList<DbJobGroupInfo> rows = awaitTask(DbJobGroupInfo::getAll());
            stored.clear();
            bool asShown = rows.size() == 2;
            for (const DbJobGroupInfo &row : rows) {
                stored += QStringLiteral("%1 unknown=%2 errors=%3 \"%4\"; ")
                              .arg(row.jobGroupIdString().value_or(QString()))
                              .arg(row.isOutcomeUnknown().value_or(false))
                              .arg(row.errors().value_or(-1))
                              .arg(row.lastError().value_or(QString()));
                asShown = asShown && row.isOutcomeUnknown() == std::optional<bool>(false)
                          && row.errors() == std::optional<qint64>(0);
            }
            return asShown;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(storedAsShown(), qPrintable(stored), 10000);
        // `other` is a local and ends with this function while it is still the selected
        // connection. The selection is moved to a place where no rclone answers first, and init()
        // starts a new server for the next test.
        _rclone.reset();
        selectConnection(QStringLiteral("http://127.0.0.1:1"));
    }

    // A job registered a second time (a move registers its destination's
    // folder, then its source's) is watched with the one group the list
    // shows: rclone's figures reach that group, not another made for the
    // same id, so the row never stays "Queued, 0 %" while bytes move.
    void aJobRegisteredTwiceKeepsOneGroup()
    {
        // The file operation has already registered this job once, so the call below is its second
        // registration, with a different folder.
        const qint64 id = startSlowCopy(QStringLiteral("twice.bin"));
        QVERIFY(id > 0);
        JobFetchOptions again;
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"left:big"}, "right:", JobGroupType::copy,
                                                                       "left:big", again));
        QTRY_VERIFY_WITH_TIMEOUT(!listedGroups().isEmpty() && listedGroups().first()->bytes > 0, 20000);
        const JobGroupInfoPtr listed = listedGroups().first();
        QVERIFY(!listed->isFinished);
        // Compares pointers: the group found by id and the listed one must be one object, since
        // figures written to any other would not show in the list.
        QCOMPARE(JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(id)), listed);
        // Registering twice must not start a second loop, which would take up one more of the
        // monitor's four places.
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 1);
        QVERIFY(QCoro::waitFor(API::cancelJob(id)));
        QVERIFY(waitForGroups(1));
    }

    // Another connection chosen whose rclone does not answer: the jobs of
    // the first are still followed on their own rclone (which still
    // answers), and end as it says they ended.
    void aJobOfAConnectionLeftForADeadOneIsStillFollowed()
    {
        const qint64 id = startSlowCopy(QStringLiteral("left.bin"));
        QVERIFY(id > 0);
        // Held from before the selection changes, so the checks do not depend on how a lookup by
        // id behaves under another connection.
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(id));
        QVERIFY(group);
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > 0, 20000);
        selectConnection(QStringLiteral("http://127.0.0.1:1"));
        // The figures have to go on growing after the switch. Bytes that had arrived before it
        // prove nothing, hence the comparison with a value read afterwards.
        const qint64 seenBytes = group->bytes;
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > seenBytes, 20000);
        QVERIFY(!group->isFinished);
        // Sent straight to the job's own rclone, because the selected connection no longer leads
        // there. Without the limit the rest of the file is copied quickly.
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 30000);
        QVERIFY(!group->isOutcomeUnknown);
        QCOMPARE(group->errors, qint64(0));
        QVERIFY2(group->lastError.isEmpty(), qPrintable(group->lastError));
        // The content is compared in full, so a job reported as a success with a file cut short
        // would be noticed.
        QCOMPARE(readLocal(_rclone->dataDir(R) + QStringLiteral("/left.bin")), QByteArray(20 * 1024 * 1024, 'x'));
        QTRY_VERIFY(!CoreStatsNotifier::instance().hasJobsRunning());
    }

    // Another rclone answers at the job's address (its rclone was
    // restarted): the job ends with its outcome not known, saying why,
    // never as failed or as a success. (Another process stands in for the
    // restarted one here; the first runs on, its job stopped at the end.)
    void aRestartedRcloneEndsItsJobsNotKnown()
    {
        RcloneServer other;
        QVERIFY(other.start());
        // The handler below captures this pointer by reference, so assigning it later changes
        // which process answers while the address the monitor uses stays the same. To the monitor
        // that looks like a restart.
        const RcloneServer *target = _rclone.get();
        FakeHttpServer front;
        QVERIFY(front.listen());
        front.setHandler([&target](const FakeHttpServer::Request &r) {
            // The path arrives as "/job/status" and rclone's call name has no leading slash, hence
            // mid(1). Body and status are passed back unchanged.
            const RcloneServer::Reply reply = target->call(QString::fromUtf8(r.pathOnly()).mid(1), r.json());
            return FakeHttpServer::Response::text(reply.body, reply.status);
        });
        selectConnection(front.url().toString(), _rclone->user(), _rclone->password());
        const qint64 id = startSlowCopy(QStringLiteral("restart.bin"));
        QVERIFY(id > 0);
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(id));
        QVERIFY(group);
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > 0, 20000);
        // From here on the second process answers, which never ran this job.
        target = &other;
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 20000);
        QVERIFY(group->isOutcomeUnknown);
        QCOMPARE(group->errors, qint64(0));
        // A reason of its own, different from kRcloneNotAnswering: there was an answer here, but
        // not from the process that ran the job.
        QCOMPARE(group->lastError, JobStatusNotifier::kRcloneRestarted);
        QTRY_VERIFY(jobsEnded());
        // The monitor has let go of the job, yet it still copies in the first process. It is
        // stopped there directly, since the front no longer leads to it.
        QCOMPARE(_rclone->call(QStringLiteral("job/stop"), {{"jobid", id}}).status, 200);
    }

    void aFifthJobWaitsForOneOfFour()
    {
        QList<qint64> ids;
        // Five files of 10 MB at a shared 2 MB/s need about 25 seconds, so none of them ends by
        // itself while the places are being counted.
        for (int i = 0; i < 5; ++i)
            ids.append(startSlowCopy(QStringLiteral("q%1.bin").arg(i), 10));
        QVERIFY(!ids.contains(-1));
        auto &monitor = JobStatusNotifier::instance();
        QTRY_COMPARE_WITH_TIMEOUT(monitor.runningLoopCount(), 4, 10000);
        QCOMPARE(monitor.queuedJobCount(), 1);
        QCOMPARE(monitor.registeredJobCount(), 5);
        QVERIFY(CoreStatsNotifier::instance().hasJobsRunning());
        // The queued job has no statistics yet.
        QTRY_COMPARE_WITH_TIMEOUT(CoreStatsNotifier::instance().state()->items.size(), 4, 10000);
        // Frees one place. The queue must then run empty, and the number of jobs with statistics
        // must come back to four: one has left and the fifth has joined.
        QVERIFY(QCoro::waitFor(API::cancelJob(ids.first())));
        QTRY_COMPARE_WITH_TIMEOUT(monitor.queuedJobCount(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(CoreStatsNotifier::instance().state()->items.size(), 4, 10000);
        for (qint64 id : ids.mid(1))
            QCoro::waitFor(API::cancelJob(id));
        QVERIFY(waitForGroups(5));
    }

    void aJobWithoutStatisticsYetCountsAsRunning()
    {
        // A registered job is taken up at once; before its first answer it
        // has no statistics, and still counts as running.
        FakeClock still;
        // This clock is not moved on anywhere in the test, which holds the monitor at the point
        // before its first answer.
        Clock::install(&still);
        const QStringList folders{"right:"};
        JobFetchOptions options;
        // No job was started under this id; the test is only about what the monitor says between
        // the registration and the first reply.
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(4242, folders, "right:", JobGroupType::copy,
                                                                       "left:docs", options));
        QCOMPARE(JobStatusNotifier::instance().runningLoopCount(), 1);
        QCOMPARE(JobStatusNotifier::instance().queuedJobCount(), 0);
        QVERIFY(CoreStatsNotifier::instance().state()->items.isEmpty());
        QVERIFY(CoreStatsNotifier::instance().hasJobsRunning());
        // The waiting loop has to go before the clock it waits on, a local of this function, and
        // before the shared clock is installed again for the tests that follow.
        resetJobMonitor();
        Clock::install(_clock.get());
    }

    void aCallbackMayRegisterAJob()
    {
        bool inner = false;
        JobFetchOptions options;
        // Starts and registers a second job while the monitor is still inside the end of the
        // first. `inner` is set only after the registration has returned, so a monitor that
        // blocked new jobs until the callback was over would leave it false.
        options.onJobFinished = [&](JobGroupInfoPtr) -> QCoro::Task<> {
            const qint64 next = co_await Placed::createDirectoryJob(QStringLiteral("right"), QStringLiteral("second"),
                                                                 JobGroupType::newFolder, _screen.get(), true);
            const QStringList folders{"right:"};
            JobFetchOptions none;
            co_await JobStatusNotifier::instance().addJobStatusFetch(next, folders, "right:second",
                                                                     JobGroupType::newFolder, "right:second", none);
            inner = true;
        };
        const qint64 id = QCoro::waitFor(Placed::createDirectoryJob(R, QStringLiteral("first"), JobGroupType::newFolder,
                                                                 _screen.get(), true));
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {"right:"}, "right:first",
                                                                       JobGroupType::newFolder, "right:first", options));
        QVERIFY(waitForGroups(2));
        QVERIFY(inner);
        QVERIFY(exists(QStringLiteral("right/second")));
        // The folders are published after the jobs end.
        QTRY_COMPARE(JobStatusNotifier::instance().state()->items.size(), 1);
        // Both jobs named the folder "right:", and it is published once.
        QCOMPARE(JobStatusNotifier::instance().state()->items.first().path, QStringLiteral("right:"));
    }

    void retriesRepeatExactlyWhatTheGroupDid()
    {
        // A copied file is copied again to the same file.
        QCoro::waitFor(FileOperation::copyFileItems(_screen.get(), {item(L, "docs/a.txt")}, folder(R, "in")));
        QVERIFY(waitForGroups(1));
        // Takes the copy away so that only a retry that really copies can bring it back.
        QVERIFY(QFile::remove(_rclone->dataDir(R) + QStringLiteral("/in/a.txt")));
        const JobGroupInfoPtr copy = listedGroups().first();
        QVERIFY(QCoro::waitFor(FileOperation::retryJob(_screen.get(), copy)));
        QVERIFY(waitForGroups(2));
        QVERIFY(exists(QStringLiteral("right/in/a.txt")));
        // The listing has to be exactly this one file. A retry that took the file name for a
        // folder would leave something else behind in "in".
        QCOMPARE(QDir(_rclone->dataDir(R) + QStringLiteral("/in")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"a.txt"});

        // A delete of several files never turns into a purge of their folder.
        QCoro::waitFor(FileOperation::deleteFileItems(_screen.get(), {item(L, "docs/a.txt"), item(L, "docs/b.txt")}));
        QVERIFY(waitForGroups(3));
        const JobGroupInfoPtr del = listedGroups().first();
        QCOMPARE(del->jobGroupType, JobGroupType::del);
        // The group remembers the deleted files one by one. The retry needs them, because the
        // folder alone would not tell which files had been chosen.
        QCOMPARE(del->deletedFilePaths.size(), 2);
        // The chosen files come back; the retry deletes exactly them again.
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/a.txt"), "again"));
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/b.txt"), "again"));
        QVERIFY(QCoro::waitFor(FileOperation::retryJob(_screen.get(), del)));
        QVERIFY(waitForGroups(4));
        QVERIFY(listedGroups().first()->errors == 0);
        QVERIFY(!exists(QStringLiteral("left/docs/a.txt")));
        QVERIFY(!exists(QStringLiteral("left/docs/b.txt")));
        // These two show that the retry deleted files and did not purge the folder: the file in
        // the sub folder and docs itself are still there.
        QVERIFY(exists(QStringLiteral("left/docs/sub/a.txt")));
        QVERIFY(exists(QStringLiteral("left/docs")));

        // A copy of several items records only their folders: refused.
        JobGroupInfo::Extra extra;
        // The source path is empty and only the folder left:docs is known, so a retry could not
        // tell which items had been copied and might copy more than was chosen.
        const auto several = JobGroupInfo::create(QStringLiteral("job/999"), QStringLiteral("left:docs"), QString(),
                                                  QStringLiteral("right:in"), QString(), JobGroupType::copy,
                                                  QDateTime::currentDateTime(), true, extra);
        APICallLogNotifier::instance().clearLogs();
        QVERIFY(!QCoro::waitFor(FileOperation::retryJob(_screen.get(), several)));
        // An empty log shows that the retry was refused before any call went to rclone.
        QVERIFY(logRows().isEmpty());
    }

    void storedGroupsNeverReplaceLiveOnes()
    {
        JobGroupInfo stored;
        stored.jobGroupIdString = QStringLiteral("job/1");
        stored.srcRemote = QStringLiteral("stored");
        stored.startTime = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
        awaitTask(DbJobGroupInfo::saveJobGroup(stored));
        // The same object is saved twice with another id, which gives two rows that differ only in
        // their group string.
        stored.jobGroupIdString = QStringLiteral("job/2");
        awaitTask(DbJobGroupInfo::saveJobGroup(stored));

        // The next use of the notifier makes a new one, which reads the stored rows. The live
        // group is added right after, under an id that is also among those rows.
        CoreTransferredNotifier::resetInstance();
        const auto live = awaitTask(JobGroupManager::instance().addOrUpdateJobGroupInfo(
            QStringLiteral("job/1"), QStringLiteral("live"), QString(), QStringLiteral("right:"), JobGroupType::copy,
            QDateTime::currentDateTime(), true, false, std::nullopt, QString()));
        QTRY_VERIFY(CoreTransferredNotifier::instance().isLoaded());
        // The lookup must still give the live object. The stored row of the same id is left out of
        // the list, so that only job/2 appears there.
        QCOMPARE(JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/1")), live);
        QCOMPARE(listedGroups().size(), 1);
        QCOMPARE(listedGroups().first()->jobGroupIdString, QStringLiteral("job/2"));
        // A row read back from the database has no job behind it any more, so it is shown as
        // finished and folded.
        QVERIFY(listedGroups().first()->isFinished);
        QVERIFY(!listedGroups().first()->isExpanded);
    }

    // Retry pressed while the failed run's row was still being saved: the
    // retry's row still names it once both are stored (else, after a
    // restart, the failed row offered Retry again) — whether the failed
    // row's save had landed by the retry's end or was still on its way then
    // (a slow database and a quick retry).
    void aRetryStartedBeforeItsRowWasStoredKeepsTheLink_data()
    {
        QTest::addColumn<bool>("overlapping");
        QTest::newRow("stored by the retry's end") << false;
        QTest::newRow("still being stored at the retry's end") << true;
    }
    void aRetryStartedBeforeItsRowWasStoredKeepsTheLink()
    {
        QFETCH(bool, overlapping);
        auto failed = std::make_shared<JobGroupInfo>();
        failed->jobGroupIdString = QStringLiteral("job/1");
        failed->startTime = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
        failed->isFinished = true;
        failed->errors = 1;
        auto retry = std::make_shared<JobGroupInfo>();
        retry->jobGroupIdString = QStringLiteral("job/2");
        retry->startTime = QDateTime(QDate(2026, 1, 1), QTime(8, 1));
        retry->isFinished = true;
        // The retry knows the failed run in two ways: by pointer and by row id. The id is copied
        // while it is still 0, so the right one can only come through the pointer once the failed
        // row has been saved.
        retry->retryOf = failed;
        retry->retryOfRowId = failed->storedRowId; // not stored yet: 0
        if (overlapping) {
            // Both saves start in one turn of the event loop: the failed
            // row's id is not known when the retry's save begins.
            QCoro::Task<> first = CoreTransferredNotifier::instance().storeEndedGroup(failed);
            // The retry's save is awaited first although the failed row's save began earlier; it
            // has to find out that row's id on its own.
            awaitTask(CoreTransferredNotifier::instance().storeEndedGroup(retry));
            awaitTask(std::move(first));
        } else {
            awaitTask(CoreTransferredNotifier::instance().storeEndedGroup(failed));
            // Confirms that this case differs from the other one: here the id is known before the
            // retry's save starts.
            QVERIFY(failed->storedRowId > 0);
            awaitTask(CoreTransferredNotifier::instance().storeEndedGroup(retry));
        }
        QVERIFY(failed->storedRowId > 0);
        const QList<DbJobGroupInfo> rows = awaitTask(DbJobGroupInfo::getAll());
        QCOMPARE(rows.size(), 2);
        // Looks the row up by its id, so the test does not depend on the order in which getAll()
        // returns the rows.
        const auto stored = std::find_if(rows.cbegin(), rows.cend(), [&](const DbJobGroupInfo &row) {
            return row.id() == std::optional<qint64>(retry->storedRowId);
        });
        QVERIFY(stored != rows.cend());
        QCOMPARE(stored->retryOfId(), std::optional<qint64>(failed->storedRowId));
    }

    void aFailedListingIsNotAnEmptyFolder()
    {
        QVERIFY(QDir().mkpath(_rclone->dataDir(L) + QStringLiteral("/empty")));
        const FileItemPtr empty = folder(L, "empty");
        const FileItemPtr missing = folder(L, "missing");
        // The optional keeps two cases apart: an empty folder gives a value holding an empty list,
        // a folder that cannot be listed gives no value. A caller that ignored the difference
        // would show a missing folder as empty.
        const auto listed = QCoro::waitFor(API::tryFetchChildFileItems(empty, false, false, std::nullopt, 1));
        QVERIFY(listed.has_value());
        QVERIFY(listed->isEmpty());
        const auto failed = QCoro::waitFor(API::tryFetchChildFileItems(missing, false, false, std::nullopt, 1));
        QVERIFY(!failed.has_value());
    }

    // On Linux "\" is an ordinary character of a name: every file operation
    // and its retry act on exactly the named item, never on "slash.bin" or
    // a folder "back". Each row runs an operation, checks the result, puts
    // things back as they were before it, retries the group and checks the
    // same result again.
    void backslashIsPartOfTheName_data()
    {
        // "path=content" compares the content as well, which tells the chosen file from its
        // decoys. The absent paths are the ones that would appear if the backslash were read as a
        // separator.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Step>("undo");
        QTest::addColumn<QStringList>("present"); // "path" or "path=content"
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("copy a file") << Operation([](QObject *s) {
            return discard(FileOperation::copyFileItems(s, {item(L, "docs/back\\slash.bin")}, folder(R, "in")));
        }) << Step([](const Folders &f) { QFile::remove(f.right + "/in/back\\slash.bin"); })
                                     << QStringList{"right/in/back\\slash.bin=backslash", "left/docs/back\\slash.bin"}
                                     << QStringList{"right/in/slash.bin", "right/in/back"};
        QTest::newRow("copy a folder") << Operation([](QObject *s) {
            return discard(FileOperation::copyFileItems(s, {folder(L, "docs/fold\\er")}, folder(R, "in")));
        }) << Step([](const Folders &f) { QDir(f.right + "/in/fold\\er").removeRecursively(); })
                                       << QStringList{"right/in/fold\\er/f.txt=inner"}
                                       << QStringList{"right/in/er", "right/in/fold", "right/in/f.txt"};
        QTest::newRow("move a file") << Operation([](QObject *s) {
            return FileOperation::moveFileItems(s, {item(L, "docs/back\\slash.bin")}, folder(R, "in"));
        }) << Step([](const Folders &f) {
            QFile::rename(f.right + "/in/back\\slash.bin", f.left + "/docs/back\\slash.bin");
        }) << QStringList{"right/in/back\\slash.bin=backslash", "left/docs/slash.bin=decoy"}
                                     << QStringList{"left/docs/back\\slash.bin", "right/in/slash.bin"};
        QTest::newRow("move a folder") << Operation([](QObject *s) {
            return FileOperation::moveFileItems(s, {folder(L, "docs/fold\\er")}, folder(R, "in"));
        }) << Step([](const Folders &f) {
            // Only the inner file is moved back. mkpath() succeeds whether or not the move left
            // the old folder behind, and the destination is then removed so that the retry finds
            // the place as the first run did.
            QDir().mkpath(f.left + "/docs/fold\\er");
            QFile::rename(f.right + "/in/fold\\er/f.txt", f.left + "/docs/fold\\er/f.txt");
            QDir(f.right + "/in/fold\\er").removeRecursively();
        }) << QStringList{"right/in/fold\\er/f.txt=inner"}
                                       << QStringList{"left/docs/fold\\er/f.txt", "right/in/er", "right/in/fold"};
        QTest::newRow("rename a file") << Operation([](QObject *s) {
            return FileOperation::renameFileItem(s, item(L, "docs/back\\slash.bin"), "re\\named.bin");
        }) << Step([](const Folders &f) {
            QFile::rename(f.left + "/docs/re\\named.bin", f.left + "/docs/back\\slash.bin");
        }) << QStringList{"left/docs/re\\named.bin=backslash", "left/docs/slash.bin=decoy"}
                                       << QStringList{"left/docs/back\\slash.bin", "left/docs/re", "left/docs/named.bin"};
        QTest::newRow("new folder") << Operation([](QObject *s) {
            return FileOperation::createDirectory(s, folder(L, "docs"), "new\\dir");
        }) << Step([](const Folders &f) { QDir(f.left + "/docs/new\\dir").removeRecursively(); })
                                    << QStringList{"left/docs/new\\dir"} << QStringList{"left/docs/new"};
        // The undo step has to write the content again, since a delete leaves nothing to move
        // back. The decoy and the nested file must outlive both runs.
        QTest::newRow("delete a file") << Operation([](QObject *s) {
            return discard(FileOperation::deleteFileItems(s, {item(L, "docs/back\\slash.bin")}));
        }) << Step([](const Folders &f) { writeLocal(f.left + "/docs/back\\slash.bin", "backslash"); })
                                       << QStringList{"left/docs/slash.bin=decoy", "left/docs/back/slash.bin=nested"}
                                       << QStringList{"left/docs/back\\slash.bin"};
        QTest::newRow("upload") << Operation([](QObject *s) {
            return FileOperation::uploadFilesLocalRclone(s, folder(R, "inbox"));
        }) << Step([](const Folders &f) { QFile::remove(f.right + "/inbox/up\\load.txt"); })
                                << QStringList{"right/inbox/up\\load.txt=upload"}
                                << QStringList{"right/inbox/load.txt", "right/inbox/up"};
        QTest::newRow("download") << Operation([](QObject *s) {
            return FileOperation::downloadFilesLocalRclone(s, {item(L, "docs/back\\slash.bin")});
        }) << Step([](const Folders &f) { QFile::remove(f.local + "/down/back\\slash.bin"); })
                                  << QStringList{"local/down/back\\slash.bin=backslash"}
                                  << QStringList{"local/down/slash.bin", "local/down/back"};
    }
    void backslashIsPartOfTheName()
    {
        QFETCH(Operation, operation);
        QFETCH(Step, undo);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // Each file has content of its own, so a check can tell which one an operation really
        // took: "backslash" for the chosen file, "decoy" for the one named by the part after the
        // backslash, "nested" for the one in the folder named by the part before it.
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/back\\slash.bin"), "backslash"));
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/slash.bin"), "decoy"));
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/back/slash.bin"), "nested"));
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/fold\\er/f.txt"), "inner"));
        // A local file with "\" in its name, beside the file its name would
        // name if "\" were a separator.
        const QString upload = _local.filePath(QStringLiteral("up\\load.txt"));
        writeLocal(upload, "upload");
        writeLocal(_local.filePath(QStringLiteral("up/load.txt")), "decoy");
        FileOperation::pickFilesHook() = [upload](QString) -> QCoro::Task<QStringList> { co_return QStringList{upload}; };
        const QString target = _local.filePath(QStringLiteral("down"));
        QVERIFY(QDir().mkpath(target));
        FileOperation::pickFolderHook() = [target]() -> QCoro::Task<QString> { co_return target; };

        // A failing macro inside this lambda returns from the lambda only, not from the test,
        // which is why the caller asks currentTestFailed() after the first run. `when` says in the
        // message which of the two runs went wrong.
        const auto check = [&](const char *when) {
            for (const QString &p : present) {
                // For "right/in/back\slash.bin=backslash" the part before the first "=" is the
                // path, and the rest is the expected content.
                const QString path = resolve(p.section(QLatin1Char('='), 0, 0));
                QVERIFY2(QFileInfo::exists(path), qPrintable(QStringLiteral("%1: %2 missing").arg(when, path)));
                if (p.contains(QLatin1Char('=')))
                    QCOMPARE(readLocal(path), p.section(QLatin1Char('='), 1).toUtf8());
            }
            for (const QString &p : absent)
                QVERIFY2(!QFileInfo::exists(resolve(p)), qPrintable(QStringLiteral("%1: %2 exists").arg(when, p)));
            for (const auto &g : listedGroups())
                QVERIFY2(g->errors == 0, qPrintable(g->lastError));
        };

        QCoro::waitFor(run(operation, _screen.get()));
        QVERIFY(waitForGroups(1));
        check("first run");
        if (QTest::currentTestFailed())
            return;
        // Works on the disk and not through rclone, so it adds no job group and the count of 2
        // below stays right.
        undo(folders());
        // At this point the list holds just the group of the first run, so first() is the one to
        // repeat.
        QVERIFY(QCoro::waitFor(FileOperation::retryJob(_screen.get(), listedGroups().first())));
        QVERIFY(waitForGroups(2));
        check("retry");
    }

    // A new name that is a path, or no name at all, is refused before any
    // call, with a clear message; nothing changes on the remote.
    void renameRefusesPathsAsNames_data()
    {
        // `windows` sets the system of the selected connection. The backslash name is refused only
        // there, as on Linux the same text is an ordinary file name.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("windows");
        QTest::newRow("sub folder") << "sub/inner.txt" << false;
        QTest::newRow("parents") << "../../.." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing slash") << "c.txt/" << false;
        QTest::newRow("backslash on Windows") << "sub\\inner.txt" << true;
    }
    void renameRefusesPathsAsNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, windows);
        // Taken before the renames and compared after them. It covers the whole left remote, so a
        // file moved to a place nobody expected would be noticed too.
        const QStringList before = tree(_rclone->dataDir(L));
        if (windows)
            ConnectionController::instance().selectedConnection()->setOs(QStringLiteral("windows"));
        QCoro::waitFor(FileOperation::renameFileItem(_screen.get(), item(L, "docs/a.txt"), name));
        // A folder is tried as well as a file, since each could reach rclone by a different call.
        QCoro::waitFor(FileOperation::renameFileItem(_screen.get(), folder(L, "docs/sub"), name));
        // Put back before the checks, for the rows that did not change it as well, so a check that
        // fails cannot leave the setting behind.
        ConnectionController::instance().selectedConnection()->setOs(QStringLiteral("linux"));
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        QCOMPARE(tree(_rclone->dataDir(L)), before);
        // One failed row per refusal, naming the name; no call was made.
        QCOMPARE(logRows().size(), 2);
        for (const auto &row : logRows()) {
            QCOMPARE(row.status, OperationStatus::failed);
            QCOMPARE(row.jobGroupType, QStringLiteral("Rename"));
            // The name is quoted in the message, so even the empty name can be seen: it appears as
            // "".
            QVERIFY2(row.message.contains(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(row.message));
        }
        QVERIFY(AlertNotifier::instance().state().show);
        // The alert is shared state; left standing, it could satisfy the check of a later test
        // that expects an alert.
        AlertNotifier::instance().clearAlert();
    }

    // A stored history that cannot be read is an error the user sees, not an
    // empty list.
    void unreadableHistoryIsShownAsAnError()
    {
        // With its table gone, the stored history can no longer be queried, so loading is sure to
        // fail.
        _db->sql(QStringLiteral("DROP TABLE TransferredItem"));
        AlertNotifier::instance().clearAlert();
        // The log is emptied because the check below wants exactly one error line, and lines of
        // earlier tests would be counted too.
        Global::logStore().clear();
        CoreTransferredNotifier::resetInstance();
        // The call is made for its effect: the first use after the reset creates the notifier,
        // which begins to load.
        CoreTransferredNotifier::instance();
        // Loading must end even though it failed. isLoading() false together with isLoaded() false
        // is how a failed load is told from one that is still running.
        QTRY_VERIFY(!CoreTransferredNotifier::instance().isLoading());
        QVERIFY(!CoreTransferredNotifier::instance().isLoaded());
        QVERIFY(AlertNotifier::instance().state().show);
        QVERIFY2(AlertNotifier::instance().state().message.contains(QStringLiteral("TransferredItem")),
                 qPrintable(AlertNotifier::instance().state().message));
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("Error loading completed jobs from DB")), 1);
        // The list's state says so, for the list to show in place of rows.
        QCOMPARE(CoreTransferredNotifier::instance().state()->loadError, AlertNotifier::instance().state().message);
        QVERIFY(CoreTransferredNotifier::instance().state()->items.isEmpty());
        AlertNotifier::instance().clearAlert();
    }

    void locationTextsSplit_data()
    {
        // Two ways to read the same text. splitFsPath() keeps the colon with the name and leaves
        // the name empty when there is none, so "home/x" stays a path. splitFsPathForApi() drops
        // the colon and takes the first element of a text without one as the name, so "home/x"
        // becomes "home" and "x".
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("apiFs");
        QTest::addColumn<QString>("apiPath");
        QTest::newRow("remote") << "gdrive:a/b" << "gdrive:" << "a/b" << "gdrive" << "a/b";
        QTest::newRow("local") << "/home/x" << "/" << "home/x" << "/" << "home/x";
        QTest::newRow("remote name as a path element") << "home/x" << "" << "home/x" << "home" << "x";
        // "home" is a known remote in this test, but names are compared as whole elements, so
        // "homework/x" gives "homework" and not "home" with a rest.
        QTest::newRow("remote name only as a prefix") << "homework/x" << "" << "homework/x" << "homework" << "x";
        QTest::newRow("bare name") << "solo" << "" << "solo" << "solo" << "";
        // Read as rclone reads a place: options stay with the name, a ":"
        // after a "/" is part of a path, an on-the-fly backend is a name.
        QTest::newRow("options") << "left,x='a:b':c" << "left,x='a:b':" << "c" << "left,x='a:b'" << "c";
        QTest::newRow("a colon after a slash") << "home/a:b" << "" << "home/a:b" << "home" << "a:b";
        QTest::newRow("on the fly") << ":local:x" << ":local:" << "x" << ":local" << "x";
    }
    void locationTextsSplit()
    {
        // Supplies the list of known remotes, so the result does not depend on what a connected
        // rclone has configured.
        FileOperation::remoteNamesHook() = []() { return QStringList{"home"}; };
        QFETCH(QString, text);
        const auto [fs, path] = FileOperation::splitFsPath(text);
        QTEST(fs, "fs");
        QTEST(path, "path");
        const auto [apiFs, apiPath] = FileOperation::splitFsPathForApi(text);
        QTEST(apiFs, "apiFs");
        QTEST(apiPath, "apiPath");
        // init() clears the two picker hooks but not this one, so the test removes it itself.
        FileOperation::remoteNamesHook() = nullptr;
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code that moc generates for it has to be
// included here by hand, after the full class definition.
TARN_TEST_MAIN(TestJobMonitor)
#include "test_job_monitor.moc"
