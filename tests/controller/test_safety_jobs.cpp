#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_names.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "service/jobs/job_options.h"
#include "service/jobs/job_util.h"
#include "util/rclone_flags.h"
#include "view/components/dialog_host.h"
#include "view/jobs/job_dry_run_dialog.h"

#include <QLabel>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace safety_jobs {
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
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<QWidget> _host;
    QString _left, _right, _home, _homeRel, _slashHost;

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

    static void resetMonitor()
    {
        JobStatusNotifier::resetInstance();
        CoreStatsNotifier::resetInstance();
        CoreTransferredNotifier::resetInstance();
        JobGroupManager::resetInstance();
    }

    // (remote, path) of a target row: "<home>" stands for the home folder.
    std::pair<QString, QString> location(QString remote, QString path) const
    {
        path.replace(u"<home>"_s, _homeRel);
        return {remote, path};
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
        for (const QString &n : kNames)
            QTest::newRow(qPrintable(u'"' + n + u'"')) << u"left"_s << n << false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDir::homePath().startsWith(QDir::tempPath() + u'/'), qPrintable(QDir::homePath()));
        // Kept for the whole process: timers of process-wide services made
        // during the test (the usage collector's) still refer to it at exit.
        static ScaledClock *clock = new ScaledClock(0.2);
        _useClock = std::make_unique<ClockOverride>(clock);
        RcloneServer::Options o;
        o.confined = true;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start()) {
            qWarning("rclone cannot run confined here: the \"/\" rows are skipped");
            _rclone = std::make_unique<RcloneServer>();
            QVERIFY(_rclone->start());
        }
        _slashHost = _rclone->confinedRoot();
        _left = _rclone->dataDir(u"left"_s);
        _right = _rclone->dataDir(u"right"_s);
        _home = _slashHost + QDir::homePath();
        _homeRel = QDir::homePath().mid(1);
        QVERIFY(QDir().mkpath(_home));
        _host = std::make_unique<QWidget>();
        _host->resize(900, 700);
        _host->show();
    }
    void cleanupTestCase()
    {
        _host.reset();
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        AlertNotifier::instance().clearAlert();
        resetMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        QVERIFY(DiskTree::resetTempDir(_left) && DiskTree::resetTempDir(_right) && DiskTree::resetTempDir(_home));
        QVERIFY(DiskTree::write(_left, leftTree()));
        QVERIFY(DiskTree::write(_home, {{u"home.txt"_s, "home"}, {u"x"_s, kFolder}}));
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        resetMonitor();
        _db.reset();
    }

    // A saved delete job run from the job manager.
    void savedDeleteJob_data() { targetRows(); }
    void savedDeleteJob()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (remote == u"/"_s && _slashHost.isEmpty())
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
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }

    // A batch job's delete step and move step.
    void batchDelete_data() { targetRows(); }
    void batchDelete()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (remote == u"/"_s && _slashHost.isEmpty())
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
            QVERIFY2(result.error.value_or(QString()).startsWith(u"refusing to delete"_s),
                     qPrintable(result.error.value_or(QString())));
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now())), 20000);
    }
    void batchMove_data() { targetRows(); }
    void batchMove()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (remote == u"/"_s && _slashHost.isEmpty())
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
        API::CommandRunOptions o;
        for (const RcloneFlag &flag : readRcloneFlags(splitCustomFlagWords(flags)).flags) {
            RunFlag f;
            f.name = flag.name;
            f.key = u"DryRun"_s;
            f.value = flag.value.value_or(u"true"_s);
            f.argument = flag.argument();
            o.extraConfig << f;
        }
        const std::optional<QString> out = awaitTask(
            API::runDryRunCommand(u"sync"_s, u"left:"_s, u"right:dst"_s, o, u"Sync"_s, _screen.get()));
        QCOMPARE(now(), before);
        Q_UNUSED(out);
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
        QVERIFY(awaitTask(History::getHistoryOfJob(*stored.id())).isEmpty());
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
};

} // namespace safety_jobs
using safety_jobs::TestSafetyJobs;

TARN_TEST_MAIN(TestSafetyJobs)
#include "test_safety_jobs.moc"
