/*
 * Drives the batch step executors, alone and inside whole batch runs, and checks each outcome in
 * up to three places: the step's result, the files on disk and the requests sent. Requests go from
 * the code under test to a front, which records them and passes them to one rclone process unless
 * the test's `answer` replies in its place. That process and the front are shared by all tests,
 * while the database, the temporary folder and the contents of the two remotes are made fresh
 * before each one. Tests that cancel or time out hold job/status at "still running" first, then
 * release it so that the run and the job monitor can finish.
 */
#include "../../db/db_test_util.h"
#include "../rc_test_helpers.h"
#include "../rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/batch/batch_step_executors.h"
#include "l10n/localization_scope.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "util/clock.h"
#include "util/rclone_path.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {
using Params = QMap<QString, QString>;

// Records the runner's signals as one line each.
struct Events {
    // In the order of emission across all five signals, since the connections are direct; tests
    // compare it as one sequence.
    QStringList lines;
    // The lambdas hold this object's address and have no context object that would disconnect
    // them. So an Events must not be copied or moved, and the runner must not emit after it is
    // gone. Declare it after the runner and wait for the run to end before leaving the scope.
    explicit Events(BatchJobRunner &runner)
    {
        QObject::connect(&runner, &BatchJobRunner::stepStarted, [this](const QString &id) { lines << u"started "_s + id; });
        QObject::connect(&runner, &BatchJobRunner::stepCompleted,
                         [this](const QString &id, const BatchStepResult &) { lines << u"completed "_s + id; });
        QObject::connect(&runner, &BatchJobRunner::stepFailed,
                         [this](const QString &id, const QString &e) { lines << u"failed %1: %2"_s.arg(id, e); });
        QObject::connect(&runner, &BatchJobRunner::batchFailed,
                         [this](const QString &id, const QString &e) { lines << u"batch failed %1: %2"_s.arg(id, e); });
        QObject::connect(&runner, &BatchJobRunner::batchCompleted, [this] { lines << u"batch completed"_s; });
    }
};

// Reads a step output such as `file_list`, which holds a JSON array as text. Text that is no JSON
// array gives an empty list, the same as "[]", so a test that must tell them apart compares the
// text itself.
QStringList listJson(const QVariant &v)
{
    QStringList out;
    for (const QJsonValue &e : QJsonDocument::fromJson(v.toString().toUtf8()).array())
        out << e.toString();
    return out;
}
} // namespace

// The step executors against a real rclone on temporary folders: local
// paths on the root "/" and alias remotes.
class TestBatchExecutors : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    // Has to outlive `_useClock`, which is given a bare pointer to it. Members are destroyed in
    // reverse order, so the override goes first.
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    // Built on `*_rclone`, so it is declared after it and torn down before it.
    std::unique_ptr<RcloneFront> _front;
    std::unique_ptr<QTemporaryDir> _dir;
    // The handle given to the runners as a bare pointer. `_runner` is declared below it and is
    // therefore destroyed first.
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<BatchJobRunner> _runner;

    // An absolute path in this test's temporary folder, for steps whose remote is the local root
    // "/".
    QString local(const QString &rel) const { return _dir->filePath(rel); }
    // Where a file of the remote "left" lies on disk, to check results without asking rclone.
    QString left(const QString &rel) const { return _rclone->dataDir(u"left"_s) + u'/' + rel; }

    // Creates the parent folders too, and gives false when the file cannot be opened or is written
    // short. The file is closed on return, so rclone can read it at once.
    static bool write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }

    void emptyRight() const { empty(u"right"_s); }
    // The folder is made again after the removal, because the remote needs an existing root to
    // list and to copy into.
    void empty(const QString &remote) const
    {
        QDir(_rclone->dataDir(remote)).removeRecursively();
        QDir().mkpath(_rclone->dataDir(remote));
    }

    // Counts from the start of the current test or data row, as init() clears the recorded
    // requests.
    int calls(const QString &endpoint) const { return _front->count(endpoint); }
    // Sums the requests that would list, change or transfer something. Others, such as the job
    // monitor's status polls, are left out, so 0 means that no step got as far as its work.
    int jobStarts() const
    {
        int n = 0;
        for (const QString &e : {u"operations/mkdir"_s, u"operations/purge"_s, u"operations/copyfile"_s,
                                 u"operations/list"_s, u"sync/copy"_s, u"sync/sync"_s, u"sync/move"_s})
            n += calls(e);
        return n;
    }

    // A runner with an empty job, for calling one executor directly with its parameters. Each call
    // destroys the runner of the call before, so fetch a new one only when the earlier step has
    // ended, and do not keep the old pointer.
    BatchJobRunner *runner()
    {
        _runner = std::make_unique<BatchJobRunner>(BatchJob());
        _runner->setHandle(_screen.get());
        return _runner.get();
    }

    // Runs a whole batch job with every executor installed.
    bool run(BatchJobRunner &r) { return awaitTask(r.execute()); }

    // job/status of `jobId` says "still running" while `hold` is set.
    void holdJobs(std::shared_ptr<bool> hold)
    {
        // The lambda shares ownership of the flag, so polls that arrive after the test function
        // has returned still read valid memory. The reply echoes the job id that was asked for, so
        // it fits whichever job is polled.
        _front->answer = [hold](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (*hold && endpoint == u"job/status"_s)
                return FakeHttpServer::Response::json({{"id", body.value(u"jobid"_s)}, {"finished", false},
                                                       {"success", false}, {"error", ""},
                                                       {"startTime", "2026-01-05T09:00:00Z"}});
            // No answer means that the front passes the request on, so jobs really start in rclone
            // and only their reported status is held back.
            return std::nullopt;
        };
    }

private Q_SLOTS:
    // Starts what is costly once for the whole class; init() resets what one test could leave
    // behind for the next.
    void initTestCase()
    {
        // Polls and retries five times faster; the calls' time limits stay.
        _clock = std::make_unique<ScaledClock>(0.2);
        // From here on `Clock::get()` gives the scaled clock, until cleanupTestCase() drops the
        // override.
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        // Made only after rclone has started. If a check here fails, Qt Test runs none of the test
        // functions.
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
    }
    void cleanupTestCase()
    {
        // The front goes before the server it forwards to.
        _front.reset();
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        // Runs before each data row as well as each plain test. The new database folder comes
        // first, so that the settings and the job monitor, reset next, start again on top of it
        // and keep nothing from the test before.
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetJobMonitor();
        _dir = std::make_unique<QTemporaryDir>();
        _front->answer = nullptr;
        // The connection leads to the front and not straight to rclone. Otherwise no request would
        // be recorded and `answer` would never be asked.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // After the connection is selected, so that requests made up to this point do not count.
        _front->server().clearRequests();
        _screen = makeScreen();
        // The remotes' folders live as long as the rclone process, so files of an earlier test
        // would still be there and spoil the counts of arrived files.
        empty(u"left"_s);
        empty(u"right"_s);
    }
    void cleanup()
    {
        // The runner goes first, as it holds a pointer to `_screen` and may follow jobs; then the
        // monitor is reset, and the database folder goes last, when neither needs it any more.
        _runner.reset();
        resetJobMonitor();
        _db.reset();
    }

    // The full path is the path and the folder name joined by exactly one "/", or the name alone
    // when the path is empty.
    void mkdir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fullPath");
        // The leading "/" is the remote's to read (the alias's top here):
        // kept in the place made and in what the step tells.
        QTest::newRow("below a folder with a leading slash") << u"/in"_s << u"new"_s << u"/in/new"_s;
        // An empty path must not become "/top": a leading "/" would change the place on remotes
        // that tell the two apart.
        QTest::newRow("at the root") << QString() << u"top"_s << u"top"_s;
        // The slash already there is not doubled: "in/deeper/" and "x" give "in/deeper/x". The
        // parents do not exist yet and are made along with it.
        QTest::newRow("trailing slash") << u"in/deeper/"_s << u"x"_s << u"in/deeper/x"_s;
    }
    void mkdir()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, fullPath);
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeMkdir(
            runner(), u"s"_s, {{u"remote"_s, u"left"_s}, {u"path"_s, path}, {u"folder_name"_s, folder}}));
        // `error` is empty when the step succeeded, and the message may be built even then, hence
        // value_or instead of a dereference.
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        QCOMPARE(r.outputs.value(u"full_path"_s).toString(), fullPath);
        QCOMPARE(r.outputs.value(u"folder_name"_s).toString(), folder);
        // The remote's top is a folder on disk, so "/in/new" is looked for at "in/new" below it.
        QVERIFY(QFileInfo(left(removeLeadingSlash(fullPath))).isDir());
        const QJsonObject body = _front->lastBody(u"operations/mkdir"_s);
        // The leading "/" stays on the fs: "left:/" and "in/new".
        QCOMPARE(body.value(u"fs"_s).toString(), fullPath.startsWith(u'/') ? u"left:/"_s : u"left:"_s);
        QCOMPARE(body.value(u"remote"_s).toString(), removeLeadingSlash(fullPath));
        // With `_async` rclone replies at once with a job id, and the step's end is learned from
        // the job's status. Without it the call would last as long as the work, and there would be
        // no job to cancel.
        QCOMPARE(body.value(u"_async"_s).toBool(), true);
    }

    // Checks that fail before any call to rclone.
    void refusedBeforeAnyCall_data()
    {
        // The step type travels as an int and is cast back to BatchStepType in the test function.
        QTest::addColumn<int>("type");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("error");
        const auto t = [](BatchStepType type) { return int(type); };
        QTest::newRow("mkdir without folder name") << t(BatchStepType::mkdir) << Params{{u"remote"_s, u"left"_s}}
                                                   << u"Missing required parameters: remote or folder_name"_s;
        // A destination path does not make up for the missing remote. The message names both
        // remotes, whichever one is absent.
        QTest::newRow("copyFolder without destination remote")
            << t(BatchStepType::copyFolder) << Params{{u"src_remote"_s, u"left"_s}, {u"dst_path"_s, u"x"_s}}
            << u"Missing required parameters: src_remote or dst_remote"_s;
        QTest::newRow("copyFiles without source remote")
            << t(BatchStepType::copyFiles) << Params{{u"dst_remote"_s, u"left"_s}}
            << u"Missing required parameters: src_remote or dst_remote"_s;
        QTest::newRow("move without destination remote") << t(BatchStepType::move) << Params{{u"src_remote"_s, u"left"_s}}
                                                         << u"Missing required parameters: src_remote or dst_remote"_s;
        // An absent path is an error of its own here, apart from the rows below where a path is
        // given but amounts to the root.
        QTest::newRow("delete without path") << t(BatchStepType::del) << Params{{u"remote"_s, u"left"_s}}
                                             << u"Missing required parameters: remote or path"_s;
        // Only the remote is required for a listing, so the message names nothing else.
        QTest::newRow("filelist without remote") << t(BatchStepType::filelist) << Params{{u"path"_s, u"x"_s}}
                                                 << u"Missing required parameters: remote"_s;
        // The explorer's text for a root, whatever the kind of root: the
        // place as the step would send it, cleaned as rclone cleans it (the
        // remote's root, its leading "/" kept); one that leads out of its
        // root as written.
        for (const QString &p : {u"/"_s, u"."_s, u".."_s, u"a/.."_s, u"/./"_s, u"a/../../b"_s}) {
            // True for ".." and "a/../../b". In the latter the first ".." cancels "a" and the
            // second climbs above the root. "a/.." has ".." too but cleans to the root itself, so
            // it gets the other message.
            const bool leaves = p.contains(u".."_s) && p != u"a/.."_s;
            const AppLocalizations &l = AppLocalizations::of();
            // "/" and "/./" are shown as "left:/", while "." and "a/.." are shown as "left:".
            const QString shown = p.startsWith(u'/') ? u"left:/"_s : u"left:"_s;
            const QString error = leaves ? l.rootLeavesRoot(u"left:"_s + p)
                                         : l.rootIsRemote(shown) + u'\n' + l.rootRefusalHint();
            QTest::newRow(qPrintable(u"delete of root "_s + p)) << t(BatchStepType::del)
                                                              << Params{{u"remote"_s, u"left"_s}, {u"path"_s, p}}
                                                              << error;
        }
    }
    void refusedBeforeAnyCall()
    {
        QFETCH(int, type);
        QFETCH(Params, params);
        QFETCH(QString, error);
        BatchJob job;
        // A job of one step, run through the runner and not by calling the executor, so that the
        // reporting of the refusal is checked as well.
        job.setSteps({BatchStep(u"s"_s, BatchStepType(type), params, 0)});
        BatchJobRunner r(job);
        BatchStepExecutors::install(r);
        Events events(r);
        QVERIFY(!run(r));
        // The step's failure and the batch's failure carry the same text, and nothing follows
        // them.
        QCOMPARE(events.lines, (QStringList{u"started s"_s, u"failed s: "_s + error, u"batch failed s: "_s + error}));
        QCOMPARE(jobStarts(), 0);
        // The folder behind the remote has survived the attempts to delete the root.
        QVERIFY(QFileInfo(_rclone->dataDir(u"left"_s)).isDir());
    }

    // Folder copy, sync, move and delete on local folders of the root "/".
    void foldersOnTheLocalRoot()
    {
        // Three files of 5 bytes lie below "a", which gives the 3 files and 15 bytes expected of
        // the copy. The "{" in one name is special in rclone's filter patterns and must be taken
        // literally here. "c/stale.txt" exists only at the later sync's destination.
        for (const char *f : {"a/one.txt", "a/sub/two.txt", "a/x{y.txt", "c/stale.txt"})
            QVERIFY(write(local(QString::fromLatin1(f)), "12345"));
        // One runner serves all four steps; calling runner() again would destroy the one `r`
        // points to.
        BatchJobRunner *r = runner();
        const Params copy{{u"src_remote"_s, u"/"_s}, {u"src_path"_s, local(u"a"_s)},
                          {u"dst_remote"_s, u"/"_s}, {u"dst_path"_s, local(u"b"_s)}};
        // Copy and sync share this executor, and the last argument chooses between them.
        BatchStepResult res = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(r, u"c"_s, copy, JobGroupType::copy));
        QVERIFY2(res.success, qPrintable(res.error.value_or(QString())));
        QCOMPARE(res.outputs.value(u"files_transferred"_s).toLongLong(), 3);
        QCOMPARE(res.outputs.value(u"total_size"_s).toLongLong(), 15);
        QCOMPARE(res.outputs.value(u"dst_path"_s).toString(), local(u"b"_s));
        QVERIFY(QFile::exists(local(u"b/sub/two.txt"_s)));
        QVERIFY(QFile::exists(local(u"b/x{y.txt"_s)));
        // The local location is absolute.
        QCOMPARE(_front->lastBody(u"sync/copy"_s).value(u"dstFs"_s).toString(), local(u"b"_s));

        // The same source as the copy, but aimed at "c", which already holds a file that the
        // source lacks.
        Params sync = copy;
        sync[u"dst_path"_s] = local(u"c"_s);
        res = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(r, u"s"_s, sync, JobGroupType::sync));
        QVERIFY2(res.success, qPrintable(res.error.value_or(QString())));
        // This is what sets a sync apart from a copy: what the source lacks is deleted at the
        // destination.
        QVERIFY(!QFile::exists(local(u"c/stale.txt"_s)));
        QVERIFY(QFile::exists(local(u"c/one.txt"_s)));

        // Moves the "b" that the copy above made, so the order of the steps matters. The trailing
        // slash must not yield an empty name: "moved/b2/" gives the target name "b2".
        const Params move{{u"src_remote"_s, u"/"_s}, {u"src_path"_s, local(u"b"_s)},
                          {u"dst_remote"_s, u"/"_s}, {u"dst_path"_s, local(u"moved/b2/"_s)}};
        res = awaitTask(BatchStepExecutors::executeMove(r, u"m"_s, move));
        QVERIFY2(res.success, qPrintable(res.error.value_or(QString())));
        QCOMPARE(res.outputs.value(u"old_path"_s).toString(), local(u"b"_s));
        QCOMPARE(res.outputs.value(u"target_name"_s).toString(), u"b2"_s);
        // Looks for a file of the old folder and not for the folder itself, so an empty "b" left
        // behind would still pass.
        QVERIFY(!QFileInfo::exists(local(u"b/one.txt"_s)));
        QVERIFY(QFile::exists(local(u"moved/b2/sub/two.txt"_s)));

        res = awaitTask(BatchStepExecutors::executeDelete(r, u"d"_s, {{u"remote"_s, u"/"_s}, {u"path"_s, local(u"moved"_s)}}));
        QVERIFY2(res.success, qPrintable(res.error.value_or(QString())));
        QCOMPARE(res.outputs.value(u"is_success"_s).toBool(), true);
        QVERIFY(!QFileInfo::exists(local(u"moved"_s)));
        // "a" was the source of the copy and the sync and is not below "moved", so none of the
        // four steps may have touched it.
        QVERIFY(QFileInfo::exists(local(u"a/one.txt"_s)));
    }

    // The last part of the destination decides between folder and file name. "renamed.pdf" has a
    // dot with text on both sides and is taken as the file's new name. "out", ".cfg" and "v1." are
    // taken as folders, and the file keeps its own name inside them.
    void singleFileCopy_data()
    {
        QTest::addColumn<QString>("dst");
        QTest::addColumn<QString>("arrives");
        QTest::newRow("into a folder") << u"out"_s << u"out/report.pdf"_s;
        QTest::newRow("as a new name") << u"out/renamed.pdf"_s << u"out/renamed.pdf"_s;
        QTest::newRow("into a hidden folder") << u"out/.cfg"_s << u"out/.cfg/report.pdf"_s;
        QTest::newRow("into a folder ending in a dot") << u"out/v1."_s << u"out/v1./report.pdf"_s;
        // An empty destination is the remote's root, and the result must not begin with "/".
        QTest::newRow("no destination path") << QString() << u"report.pdf"_s;
    }
    void singleFileCopy()
    {
        QFETCH(QString, dst);
        QFETCH(QString, arrives);
        emptyRight();
        // The source path has no wildcard, so one file is copied. Its folder "docs" is not
        // repeated at the destination.
        QVERIFY(_rclone->writeFile(u"left"_s, u"docs/report.pdf"_s, "%PDF"));
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeCopyFiles(
            runner(), u"f"_s,
            {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"docs/report.pdf"_s}, {u"dst_remote"_s, u"right"_s},
             {u"dst_path"_s, dst}}));
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        // The output names the file as it arrived and not the path asked for: "out" comes back as
        // "out/report.pdf". Later steps can therefore use it as a file path.
        QCOMPARE(r.outputs.value(u"dst_path"_s).toString(), arrives);
        QCOMPARE(r.outputs.value(u"files_transferred"_s).toLongLong(), 1);
        QVERIFY(QFile::exists(_rclone->dataDir(u"right"_s) + u'/' + arrives));
    }

    // The expected names stand in the order that the test's sort gives, where upper case comes
    // before lower case.
    void filelist_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("size");
        // a.txt 3 bytes, B.TXT 5, c.txt.bak 7, folder d.txt.
        QTest::newRow("ending in any case, folders counted without size")
            << u"*.txt"_s << QStringList{u"B.TXT"_s, u"a.txt"_s, u"d.txt"_s} << qint64(8);
        // 3 + 5 + 7 = 15 bytes; the folder is listed but adds nothing.
        QTest::newRow("everything") << u"*"_s << QStringList{u"B.TXT"_s, u"a.txt"_s, u"c.txt.bak"_s, u"d.txt"_s}
                                    << qint64(15);
        // A pattern has to cover the whole name, so "c.txt.bak" does not match.
        QTest::newRow("one character") << u"?.txt"_s << QStringList{u"B.TXT"_s, u"a.txt"_s, u"d.txt"_s} << qint64(8);
        // A listing without matches is a success with a count of 0, unlike a listing that could
        // not be made.
        QTest::newRow("nothing") << u"*.csv"_s << QStringList{} << qint64(0);
    }
    void filelist()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        QFETCH(qint64, size);
        QVERIFY(write(local(u"l/a.txt"_s), "abc"));
        QVERIFY(write(local(u"l/B.TXT"_s), "abcde"));
        QVERIFY(write(local(u"l/c.txt.bak"_s), "abcdefg"));
        QVERIFY(QDir().mkpath(local(u"l/d.txt"_s)));
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeFilelist(
            runner(), u"l"_s, {{u"remote"_s, u"/"_s}, {u"path"_s, local(u"l"_s)}, {u"pattern"_s, pattern}}));
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        // Sorted before comparing, since the order in which rclone lists a folder is not part of
        // what is checked.
        QStringList got = listJson(r.outputs.value(u"file_list"_s));
        got.sort();
        QCOMPARE(got, names);
        // Folders count here too: "*.txt" gives 3, of which "d.txt" is the folder.
        QCOMPARE(r.outputs.value(u"file_count"_s).toLongLong(), names.size());
        QCOMPARE(r.outputs.value(u"total_size"_s).toLongLong(), size);
        QCOMPARE(r.outputs.value(u"pattern"_s).toString(), pattern);
    }

    // A listing that fails is a failed step, never "no files".
    void failedListings()
    {
        // The parents are missing as well, so the listing itself has to fail.
        const QString missing = local(u"no/such/folder"_s);
        BatchStepResult r = awaitTask(BatchStepExecutors::executeFilelist(
            runner(), u"l"_s, {{u"remote"_s, u"/"_s}, {u"path"_s, missing}}));
        QVERIFY(!r.success);
        // Only the beginning is compared, because the temporary folder's path and the reason after
        // it vary. The "/" belongs to the absolute local path.
        QVERIFY2(r.error->startsWith(u"filelist failed: could not list /"_s), qPrintable(*r.error));
        // A wildcard copy lists its source folder first, so it fails there before any file is
        // copied. Taking a new runner is fine, as the first step has ended.
        r = awaitTask(BatchStepExecutors::executeCopyFiles(
            runner(), u"w"_s,
            {{u"src_remote"_s, u"/"_s}, {u"src_path"_s, missing + u"/*.txt"_s}, {u"dst_remote"_s, u"/"_s},
             {u"dst_path"_s, local(u"out"_s)}}));
        QVERIFY(!r.success);
        QVERIFY2(r.error->startsWith(u"copyFiles failed: could not list /"_s), qPrintable(*r.error));
    }

    void wildcardCopies_data()
    {
        QTest::addColumn<QString>("srcPath");
        QTest::addColumn<QStringList>("arrived"); // below the destination
        QTest::addColumn<qint64>("matched");
        // "*" stays within one folder and ignores case: "Y.TXT" matches, "data/sub/z.txt" does
        // not.
        QTest::newRow("names in one folder")
            << u"data/*.txt"_s << QStringList{u"Y.TXT"_s, u"a+b(1).txt"_s, u"x.txt"_s} << qint64(3);
        // "**" stands for at least one folder here, so "data/top.log" is not matched. Paths are
        // kept from below the part in front of the wildcard: "data/sub/1.log" arrives as
        // "in/sub/1.log".
        QTest::newRow("a subtree keeps its folders")
            << u"data/**/*.log"_s << QStringList{u"sub/1.log"_s, u"sub/deep/2.log"_s} << qint64(2);
        // "+" and the brackets have no special meaning; "?" stands for the "1".
        QTest::newRow("a literal name with + and brackets") << u"data/a+b(?).txt"_s << QStringList{u"a+b(1).txt"_s}
                                                             << qint64(1);
        // "data/sub/1.log" exists, yet a wildcard in a folder's name finds nothing unless the
        // pattern has "**". The step still succeeds, with 0 matches.
        QTest::newRow("a folder in the pattern without **") << u"data/s*/1.log"_s << QStringList{} << qint64(0);
        QTest::newRow("no match") << u"data/*.csv"_s << QStringList{} << qint64(0);
    }
    void wildcardCopies()
    {
        QFETCH(QString, srcPath);
        QFETCH(QStringList, arrived);
        QFETCH(qint64, matched);
        // Each file holds 3 bytes, hence the expected total of 3 times the number of files.
        for (const char *f : {"data/x.txt", "data/Y.TXT", "data/n.md", "data/top.log", "data/sub/z.txt",
                              "data/sub/1.log", "data/sub/deep/2.log", "data/a+b(1).txt"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "abc"));
        emptyRight();
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeCopyFiles(
            runner(), u"w"_s,
            {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, srcPath}, {u"dst_remote"_s, u"right"_s},
             {u"dst_path"_s, u"in"_s}}));
        QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
        QCOMPARE(r.outputs.value(u"matched_count"_s).toLongLong(), matched);
        QCOMPARE(r.outputs.value(u"files_transferred"_s).toLongLong(), arrived.size());
        QCOMPARE(r.outputs.value(u"total_size"_s).toLongLong(), 3 * arrived.size());
        // For a wildcard the output is the destination folder, where a single file's copy gives
        // the path of the file.
        QCOMPARE(r.outputs.value(u"dst_path"_s).toString(), u"in"_s);
        QDir in(_rclone->dataDir(u"right"_s) + u"/in"_s);
        for (const QString &rel : arrived)
            QVERIFY2(QFile::exists(in.filePath(rel)), qPrintable(rel));
        // With no match the output is an empty JSON array and not an empty text, so a step that
        // reads it still gets valid JSON.
        if (arrived.isEmpty())
            QCOMPARE(r.outputs.value(u"file_list"_s).toString(), u"[]"_s);
        // Nothing but the matches arrives.
        int files = 0;
        // The count goes up before it.next(), so each file is counted once. When nothing matched,
        // the folder may not exist, and the loop then ends at 0.
        for (QDirIterator it(in.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++files;
        QCOMPARE(files, arrived.size());
    }

    // "**/*.log" from the remote's root puts every match side by side: two
    // files of one name cannot both arrive, and the step says so.
    void wildcardNameCollision()
    {
        for (const char *f : {"a/x.log", "b/x.log", "c/y.log", "top.log"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "abc"));
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeCopyFiles(
            runner(), u"w"_s,
            {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"**/*.log"_s}, {u"dst_remote"_s, u"right"_s},
             {u"dst_path"_s, u"logs"_s}}));
        QVERIFY(!r.success);
        QCOMPARE(*r.error, u"Failed to copy x.log: another matched file was already copied to logs/x.log"_s);
        QCOMPARE(r.outputs.value(u"matched_count"_s).toLongLong(), 3);
        // One "x.log" and "y.log" arrive. All files have the same content, so the test does not
        // say which "x.log" came first.
        QCOMPARE(r.outputs.value(u"files_transferred"_s).toLongLong(), 2);
        QCOMPARE(QFile(_rclone->dataDir(u"right"_s) + u"/logs/x.log"_s).size(), 3);
    }

    // Of three matches the second cannot be copied: the other two arrive,
    // and the step fails naming the second.
    void wildcardCopyWithAFailedFile()
    {
        for (const char *f : {"w/1.txt", "w/2.txt", "w/3.txt"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "abc"));
        // Refuses the copy of this one file; every other request goes on to rclone, so the files
        // around it are really copied.
        _front->answer = [](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == u"operations/copyfile"_s && body.value(u"srcRemote"_s).toString() == u"w/2.txt"_s)
                return FakeHttpServer::Response::json({{"error", "refused"}}, 500);
            return std::nullopt;
        };
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeCopyFiles(
            runner(), u"w"_s,
            {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"w/*.txt"_s}, {u"dst_remote"_s, u"right"_s},
             {u"dst_path"_s, u"got"_s}}));
        QVERIFY(!r.success);
        // Names the file without its folder and leaves out rclone's own reason.
        QCOMPARE(*r.error, u"Failed to copy 2.txt"_s);
        QCOMPARE(r.outputs.value(u"files_transferred"_s).toLongLong(), 2);
        // Holds just the files that arrived, in the order they were copied, while `matched_count`
        // still counts the refused one.
        QCOMPARE(listJson(r.outputs.value(u"file_list"_s)), (QStringList{u"1.txt"_s, u"3.txt"_s}));
        QCOMPARE(r.outputs.value(u"matched_count"_s).toLongLong(), 3);
    }

    // A refused sync/move gives no job id to wait for, so the step must fail at once. "left:a" is
    // never created, as the front replies before rclone sees the move.
    void aMoveThatDoesNotStart()
    {
        _front->answer = [](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == u"sync/move"_s)
                return FakeHttpServer::Response::json({{"error", "nope"}}, 500);
            return std::nullopt;
        };
        const BatchStepResult r = awaitTask(BatchStepExecutors::executeMove(
            runner(), u"m"_s,
            {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"a"_s}, {u"dst_remote"_s, u"right"_s}, {u"dst_path"_s, u"b"_s}}));
        QVERIFY(!r.success);
        // A fixed text: rclone's "nope" is not passed on.
        QCOMPARE(*r.error, u"Failed to start move job"_s);
    }

    // A run whose later steps read earlier outputs, and which stops at a
    // sync that rclone reports failed.
    void aRunPassesOutputsOnAndStopsAtAFailure()
    {
        QVERIFY(_rclone->writeFile(u"left"_s, u"report.txt"_s, "hello"));
        BatchJob job;
        // step1 gives `full_path` as "/backups/run_" plus the date. step2 puts that in place of
        // its placeholder, and as the last part has no dot it counts as a folder, so the file
        // lands inside it. step3 fails because its source "missing" does not exist. step4 would
        // delete "backups", which makes it visible on disk if it ran.
        job.setSteps({
            BatchStep(u"step1"_s, BatchStepType::mkdir,
                      {{u"remote"_s, u"right"_s}, {u"path"_s, u"/backups"_s}, {u"folder_name"_s, u"run_{{current_date}}"_s}}, 0),
            BatchStep(u"step2"_s, BatchStepType::copyFiles,
                      {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"report.txt"_s}, {u"dst_remote"_s, u"right"_s},
                       {u"dst_path"_s, u"{{step1.full_path}}"_s}}, 1),
            BatchStep(u"step3"_s, BatchStepType::sync,
                      {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"missing"_s}, {u"dst_remote"_s, u"right"_s},
                       {u"dst_path"_s, u"mirror"_s}}, 2),
            BatchStep(u"step4"_s, BatchStepType::del, {{u"remote"_s, u"right"_s}, {u"path"_s, u"backups"_s}}, 3),
        });
        BatchJobRunner r(job);
        r.setHandle(_screen.get());
        BatchStepExecutors::install(r);
        Events events(r);
        QVERIFY(!run(r));
        // Built from the same Clock that the code under test uses; `{{current_date}}` is written
        // as yyyy-MM-dd.
        const QString folder = u"backups/run_"_s + Clock::get().now().toString(u"yyyy-MM-dd"_s);
        QVERIFY(QFile::exists(_rclone->dataDir(u"right"_s) + u'/' + folder + u"/report.txt"_s));
        QCOMPARE(events.lines.mid(0, 5), (QStringList{u"started step1"_s, u"completed step1"_s, u"started step2"_s,
                                                      u"completed step2"_s, u"started step3"_s}));
        // The five lines above plus the failure of the step and that of the batch; a "started
        // step4" would make it more.
        QCOMPARE(events.lines.size(), 7);
        // The reason comes from rclone, so only a part of its text is compared.
        QVERIFY2(events.lines.at(5).startsWith(u"failed step3: "_s) && events.lines.at(5).contains(u"not found"_s),
                 qPrintable(events.lines.at(5)));
        QVERIFY(events.lines.at(6).startsWith(u"batch failed step3: "_s));
        // Still there, so step4 did not delete it.
        QVERIFY(QFileInfo(_rclone->dataDir(u"right"_s) + u"/backups"_s).isDir());
    }

    // A cancel while a copy runs: the runner says so at once and asks
    // rclone to stop the copy's job.
    void cancelStopsTheRunningJob()
    {
        QVERIFY(_rclone->writeFile(u"left"_s, u"big/one.bin"_s, QByteArray(1000, 'x')));
        // Set before the run starts. A copy of 1000 bytes could otherwise be over before the
        // cancel.
        auto hold = std::make_shared<bool>(true);
        holdJobs(hold);
        BatchJob job;
        job.setSteps({BatchStep(u"copy"_s, BatchStepType::copyFolder,
                                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"big"_s}, {u"dst_remote"_s, u"right"_s},
                                 {u"dst_path"_s, u"big"_s}}, 0),
                      BatchStep(u"after"_s, BatchStepType::mkdir, {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"x"_s}}, 1)});
        BatchJobRunner r(job);
        r.setHandle(_screen.get());
        BatchStepExecutors::install(r);
        Events events(r);
        // The run is under way but not awaited yet; the event loop turns inside the QTRY checks
        // below.
        auto running = r.execute();
        // Cancelling before the job id is known would leave no job to name in job/stop.
        QTRY_VERIFY_WITH_TIMEOUT(r.currentJobId().has_value(), 20000);
        const qint64 jobId = *r.currentJobId();
        r.cancel();
        // Compared without turning the event loop in between, which proves that cancel() itself
        // emits the failure.
        QCOMPARE(events.lines, (QStringList{u"started copy"_s, u"batch failed copy: Cancelled by user"_s}));
        // The stop request travels over HTTP and comes later, so it is waited for. It must be sent
        // exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(calls(u"job/stop"_s), 1, 20000);
        QCOMPARE(_front->lastBody(u"job/stop"_s).value(u"jobid"_s).toInteger(), jobId);
        *hold = false;
        // Awaited after the hold is released, so that the run ends before `r` and `events` go out
        // of scope.
        QVERIFY(!awaitTask(std::move(running)));
        // The second step never starts.
        QVERIFY(!events.lines.contains(u"started after"_s));
    }

    // A cancel while the second of three files is copied stops that copy's
    // job; the third file is never started.
    void cancelBetweenWildcardFiles()
    {
        for (const char *f : {"w/1.txt", "w/2.txt", "w/3.txt"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "abc"));
        // The second file's job is held running until the test lets go.
        auto heldJob = std::make_shared<qint64>(-1);
        // A plain pointer is enough: the server lives until cleanupTestCase(), and the front that
        // holds this lambda is destroyed before it.
        RcloneServer *rclone = _rclone.get();
        _front->answer = [heldJob, rclone](const QString &endpoint,
                                           const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == u"operations/copyfile"_s && body.value(u"srcRemote"_s).toString() == u"w/2.txt"_s) {
                // The request is sent to rclone from here, because the job id has to be read from
                // the reply. The reply then goes back unchanged, so the runner sees an ordinary
                // start.
                const RcloneServer::Reply reply = rclone->call(endpoint, body);
                *heldJob = reply.json.value(u"jobid"_s).toInteger(-1);
                return FakeHttpServer::Response::text(reply.body, reply.status);
            }
            // Holds back the second file's job alone. The status of the first file's job comes
            // from rclone, so that file finishes and the second gets its turn. -1 means that no
            // job is held.
            if (endpoint == u"job/status"_s && *heldJob > 0 && body.value(u"jobid"_s).toInteger() == *heldJob)
                return FakeHttpServer::Response::json({{"id", *heldJob}, {"finished", false}, {"success", false},
                                                       {"error", ""}, {"startTime", "2026-01-05T09:00:00Z"}});
            return std::nullopt;
        };
        BatchJob job;
        job.setSteps({BatchStep(u"w"_s, BatchStepType::copyFiles,
                                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"w/*.txt"_s}, {u"dst_remote"_s, u"right"_s},
                                 {u"dst_path"_s, u"got"_s}}, 0)});
        BatchJobRunner r(job);
        r.setHandle(_screen.get());
        BatchStepExecutors::install(r);
        Events events(r);
        auto running = r.execute();
        // Both conditions are needed: the front knows the new job id before the runner does, and
        // until then the runner may still have the first file's job as its current one.
        QTRY_VERIFY_WITH_TIMEOUT(*heldJob > 0 && r.currentJobId() == *heldJob, 20000);
        r.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(calls(u"job/stop"_s), 1, 20000);
        QCOMPARE(_front->lastBody(u"job/stop"_s).value(u"jobid"_s).toInteger(), *heldJob);
        *heldJob = -1;
        QVERIFY(!awaitTask(std::move(running)));
        // cancel() reports the batch as failed at once. When the executor then returns, the runner
        // reports the failed step and the batch once more, so the batch's line appears twice.
        QCOMPARE(events.lines, (QStringList{u"started w"_s, u"batch failed w: Cancelled by user"_s,
                                            u"failed w: Cancelled by user"_s, u"batch failed w: Cancelled by user"_s}));
        // The first and the second file; a third request would mean that the loop went on after
        // the cancel.
        QCOMPARE(calls(u"operations/copyfile"_s), 2);
        QVERIFY(!QFile::exists(_rclone->dataDir(u"right"_s) + u"/got/3.txt"_s));
    }

    // A job the monitor never reports finished fails its step at the time
    // limit; the report that comes later changes nothing.
    void aJobThatNeverEndsTimesOut()
    {
        QVERIFY(_rclone->writeFile(u"left"_s, u"slow/one.txt"_s, "abc"));
        auto hold = std::make_shared<bool>(true);
        // With the status held, the time limit is the one thing that can end this step.
        holdJobs(hold);
        BatchJob job;
        job.setSteps({BatchStep(u"copy"_s, BatchStepType::copyFolder,
                                {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"slow"_s}, {u"dst_remote"_s, u"right"_s},
                                 {u"dst_path"_s, u"slow"_s}}, 0)});
        BatchJobRunner r(job);
        r.setHandle(_screen.get());
        BatchTimeLimits limits;
        // Shortens the limit for transfers; the other limits keep their defaults. It has to be set
        // before the run starts.
        limits.transfer = Ms(5000);
        r.setTimeLimits(limits);
        BatchStepExecutors::install(r);
        Events events(r);
        QVERIFY(!run(r));
        QCOMPARE(events.lines, (QStringList{u"started copy"_s, u"failed copy: Timeout waiting for Copy to complete"_s,
                                            u"batch failed copy: Timeout waiting for Copy to complete"_s}));
        // The runner has let go of the job, although the monitor is still following it.
        QVERIFY(!r.currentJobId());
        *hold = false;
        // Once released, the next poll gets the real status and the monitor drops the job. Waiting
        // for that makes sure the late report has come before the lines are counted again.
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        QCOMPARE(events.lines.size(), 3);
    }
};

TARN_TEST_MAIN(TestBatchExecutors)
#include "test_batch_executors.moc"
