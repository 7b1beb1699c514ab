#include "placed_calls.h"
#include "../controller/rc_test_helpers.h"
#include "../controller/rclone_front.h"
#include "../db/db_test_util.h"
#include "rclone_server.h"
#include "test_env.h"
#include "transfers_window.h"

#include "controller/api.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_alert.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfers_state.h"
#include "db/db_job_group_info.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/global.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>

using namespace transfers;

namespace {
QString statusOf(TransferTableModel *model, int row)
{
    return model->index(row, TransferTableModel::Status).data().toString();
}

int parentRowOf(TransferTableModel *model, qint64 jobId)
{
    for (int r = 0; r < model->rowCount(); ++r) {
        if (!model->row(r).isChild && model->row(r).jobId == jobId)
            return r;
    }
    return -1;
}

// The file row `name` under the parent row of `jobId`; -1 when there is none.
int fileRowOf(TransferTableModel *model, qint64 jobId, const QString &name)
{
    for (int r = parentRowOf(model, jobId) + 1; r > 0 && r < model->rowCount() && model->row(r).isChild; ++r) {
        if (model->row(r).name == name)
            return r;
    }
    return -1;
}

QString cell(TransferTableModel *model, int row, int column)
{
    return model->index(row, column).data().toString();
}

using FileOperationStart = std::function<QCoro::Task<>(QObject *)>;
} // namespace

Q_DECLARE_METATYPE(FileOperationStart)

// The Transferring tab over real rclone jobs: live progress, cancel, a
// failing copy and its retry.
class TestTransfersLive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    QTemporaryDir _downloads;
    transfers::Window _w;

    TransferTableModel *model() const { return _w.model(); }

    QString dir(const char *remote) const { return _rclone->dataDir(QString::fromLatin1(remote)); }

    // The files of both remotes and of the download folder.
    QMap<QString, QByteArray> allFiles() const
    {
        QMap<QString, QByteArray> out;
        for (const char *remote : {"left", "right"}) {
            const auto files = filesBelow(dir(remote));
            for (auto it = files.begin(); it != files.end(); ++it)
                out.insert(QLatin1String(remote) + it.key(), it.value());
        }
        const auto local = filesBelow(_downloads.path());
        for (auto it = local.begin(); it != local.end(); ++it)
            out.insert(QStringLiteral("local") + it.key(), it.value());
        return out;
    }

    // Puts the files back as `files` holds them (folders only as far as
    // they hold files).
    void restoreFiles(const QMap<QString, QByteArray> &files)
    {
        for (const char *remote : {"left", "right"})
            QVERIFY(QDir(dir(remote)).removeRecursively() && QDir().mkpath(dir(remote)));
        QVERIFY(QDir(_downloads.path()).removeRecursively() && QDir().mkpath(_downloads.path()));
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString remote = it.key().section(QLatin1Char('/'), 0, 0);
            const QString base = remote == QLatin1String("local") ? _downloads.path() : dir(qPrintable(remote));
            const QString path = base + it.key().mid(remote.size());
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(it.value()) == it.value().size());
        }
    }

    // Takes the dialog hooks away again and forgets the alerts.
    static void unhookAlerts()
    {
        NetworkErrorDialog::openHook() = {};
        NetworkErrorDialog::closed();
        JobAlert::openHook() = {};
        JobAlert::reset();
        for (QDialog *d : DialogHost::openedDialogs())
            DialogHost::closeDialog(d);
    }

    qint64 copy(const QString &path)
    {
        return QCoro::waitFor(
            FileOperation::copyFileItems(_w.window, {fileItem(QStringLiteral("left"), path)}, folderItem(QStringLiteral("right"), QString())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _clock = std::make_unique<ScaledClock>(0.05);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _rclone = std::make_unique<RcloneServer>();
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
        resetHolders();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        _w.open();
    }
    void cleanup()
    {
        _w.close();
        ConnectionController::resetInstance();
        _db.reset();
    }

    void slowCopyShowsProgressAndCancels()
    {
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("big.bin"), QByteArray(20 * 1024 * 1024, 'x')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        const qint64 id = copy(QStringLiteral("big.bin"));
        QVERIFY(id > 0);
        // Live progress: the row runs with bytes moving, and so does the
        // file's row, with rclone's own figures.
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && statusOf(model(), parentRowOf(model(), id)).startsWith(QStringLiteral("Running")), 20000);
        int row = parentRowOf(model(), id);
        QVERIFY(model()->row(row).bytes > 0);
        QVERIFY(model()->index(row, TransferTableModel::Speed).data().toString().endsWith(QStringLiteral("/s")));
        QTRY_VERIFY_WITH_TIMEOUT(fileRowOf(model(), id, QStringLiteral("big.bin")) > 0
                                     && model()->row(fileRowOf(model(), id, QStringLiteral("big.bin"))).bytes > 1024 * 1024,
                                 20000);
        const int fileRow = fileRowOf(model(), id, QStringLiteral("big.bin"));
        QVERIFY2(statusOf(model(), fileRow).startsWith(QStringLiteral("Running\n")), qPrintable(statusOf(model(), fileRow)));
        const QString running = cell(model(), fileRow, TransferTableModel::Percentage);
        QVERIFY2(running != QStringLiteral("0%") && running != QStringLiteral("100%"), qPrintable(running));
        row = parentRowOf(model(), id);

        // Cancel: the question, then Cancel Job sends job/stop.
        _w.tab->view()->showTransferCancellationDialog(id, model()->row(row).groupId);
        QDialog *warning = activeDialog();
        QVERIFY(warning);
        dialogButton(warning, QStringLiteral("Cancel Job"))->click();
        QTRY_VERIFY(JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(id))->isCancelJob);
        QTRY_VERIFY_WITH_TIMEOUT(model()->row(parentRowOf(model(), id)).isFinish, 20000);
        QTRY_VERIFY(statusOf(model(), parentRowOf(model(), id)).startsWith(QStringLiteral("Canceled\nStopped by user.")));
        QCOMPARE(model()->index(parentRowOf(model(), id), TransferTableModel::Cancel).data(Qt::ToolTipRole), QVariant());
        // A stopped copy shows how far it got, never a full bar at 100 %
        // (rclone's totals after the stop count only the bytes moved).
        const TransferJob stopped = model()->row(parentRowOf(model(), id));
        QCOMPARE(stopped.totalBytes, qint64(20 * 1024 * 1024));
        QVERIFY(stopped.bytes > 0 && stopped.bytes < stopped.totalBytes);
        const QString expected = QStringLiteral("%1%").arg(qRound(100.0 * double(stopped.bytes) / double(stopped.totalBytes)));
        QCOMPARE(cell(model(), parentRowOf(model(), id), TransferTableModel::Percentage), expected);
        QVERIFY(stopped.getProgress() < 1);
        QTRY_VERIFY(fileRowOf(model(), id, QStringLiteral("big.bin")) > 0);
        const int stoppedFile = fileRowOf(model(), id, QStringLiteral("big.bin"));
        // rclone's own word for the file when its last poll saw the stop,
        // else the job's outcome (the job ended before the file's end was
        // reported): stopped either way.
        const QString fileStatus = statusOf(model(), stoppedFile);
        QVERIFY2(fileStatus.startsWith(QStringLiteral("Context canceled\n"))
                     || fileStatus.startsWith(QStringLiteral("Canceled\nStopped by user.")),
                 qPrintable(fileStatus));
        QVERIFY(cell(model(), stoppedFile, TransferTableModel::Percentage) != QStringLiteral("100%"));
        QVERIFY(model()->row(stoppedFile).getProgress() < 1);
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
    }

    // Cancel Job sends rclone's stop first, as rclone stops a job at once:
    // how the job ended is asked after the stop, nothing before it.
    void cancelSendsTheStopFirst()
    {
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("stopped.bin"), QByteArray(20 * 1024 * 1024, 's')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "1M"}}).status, 200);
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        // The monitor asks nothing meanwhile, once its first look at the
        // job (as it is registered) is done.
        FakeClock still(QDateTime::currentDateTime());
        Clock::install(&still);
        qint64 id = -1;
        const auto back = qScopeGuard([this, &id] {
            if (id > 0)
                _rclone->call(QStringLiteral("job/stop"), {{"jobid", id}});
            _rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
            for (QDialog *d : DialogHost::openedDialogs())
                DialogHost::closeDialog(d);
            resetHolders();
            Clock::install(_clock.get());
        });
        id = copy(QStringLiteral("stopped.bin"));
        QVERIFY(id > 0);
        QTRY_VERIFY(front.count(QStringLiteral("core/stats")) >= 1 && front.count(QStringLiteral("core/transferred")) >= 1);
        const QString groupId = QStringLiteral("job/%1").arg(id);
        _w.tab->view()->showTransferCancellationDialog(id, groupId);
        QTRY_VERIFY(activeDialog());
        const qsizetype from = front.server().requests().size();
        dialogButton(activeDialog(), QStringLiteral("Cancel Job"))->click();
        QTRY_VERIFY(JobGroupManager::instance().getJobGroupInfoNoWait(groupId)->isCancelJob);
        QStringList asked;
        const auto requests = front.server().requests();
        for (qsizetype i = from; i < requests.size(); ++i)
            asked << QString::fromUtf8(requests.at(i).pathOnly()).mid(1);
        QCOMPARE(asked, (QStringList{QStringLiteral("job/stop"), QStringLiteral("job/status")}));
        QTRY_VERIFY(_rclone->call(QStringLiteral("job/status"), {{"jobid", id}}).json.value(QStringLiteral("finished")).toBool());
        QCOMPARE(_rclone->call(QStringLiteral("job/status"), {{"jobid", id}}).json.value(QStringLiteral("error")).toString(),
                 QStringLiteral("context canceled"));
    }

    // "Cancel Job" answered after the job has ended (the question stays
    // open while it runs) stops nothing: the user reads that it had already
    // ended, and the row, its group and the copy stay as the job left them,
    // whether the list had shown the end by then or not (its poll still to
    // come).
    void cancelAnsweredAfterTheEndSaysSo_data()
    {
        QTest::addColumn<bool>("endShown");
        QTest::newRow("the row shows the end") << true;
        QTest::newRow("the end not polled yet") << false;
    }
    void cancelAnsweredAfterTheEndSaysSo()
    {
        QFETCH(bool, endShown);
        const QByteArray bytes(3 * 1024 * 1024, 'c');
        restoreFiles({});
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("ends.bin"), bytes));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "1M"}}).status, 200);
        FakeClock still(QDateTime::currentDateTime());
        if (!endShown)
            Clock::install(&still);
        const auto back = qScopeGuard([this, endShown] {
            _rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
            for (QDialog *d : DialogHost::openedDialogs())
                DialogHost::closeDialog(d);
            // The monitor, whose timers run on the frozen clock, goes with it.
            if (!endShown)
                resetHolders();
            Clock::install(_clock.get());
        });
        const qint64 id = copy(QStringLiteral("ends.bin"));
        QVERIFY(id > 0);
        const QString groupId = QStringLiteral("job/%1").arg(id);
        if (!endShown) {
            // One poll while it runs, then none until the clock moves.
            const auto written = [this] {
                const auto files = filesBelow(dir("right"));
                return std::any_of(files.begin(), files.end(), [](const QByteArray &b) { return !b.isEmpty(); });
            };
            QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
            still.advance(JobStatusNotifier::kPollInterval);
        }
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && model()->row(parentRowOf(model(), id)).bytes > 0, 20000);
        _w.tab->view()->showTransferCancellationDialog(id, groupId);
        QTRY_VERIFY(activeDialog());
        QPointer<QDialog> question = activeDialog();
        // The copy ends while the question is open.
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        const auto rcloneSaysDone = [this, id] {
            return _rclone->call(QStringLiteral("job/status"), {{"jobid", id}}).json.value(QStringLiteral("finished")).toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(rcloneSaysDone(), 20000);
        if (endShown)
            QTRY_VERIFY_WITH_TIMEOUT(model()->row(parentRowOf(model(), id)).isFinish, 20000);
        else
            QVERIFY(!model()->row(parentRowOf(model(), id)).isFinish);
        dialogButton(question, QStringLiteral("Cancel Job"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(activeDialog() && activeDialog() != question.data(), 20000);
        const QStringList texts = dialogTexts(activeDialog());
        QCOMPARE(texts.value(1), AppLocalizations::of().jobAlreadyEnded(QStringLiteral("#%1").arg(id)));
        if (!endShown) {
            still.advance(JobStatusNotifier::kPollInterval);
            QTRY_VERIFY_WITH_TIMEOUT(model()->row(parentRowOf(model(), id)).isFinish, 20000);
        }
        QTRY_COMPARE(model()->row(parentRowOf(model(), id)).getStatusInfo().label, QStringLiteral("Success"));
        QVERIFY(!JobGroupManager::instance().getJobGroupInfoNoWait(groupId)->isCancelJob);
        QCOMPARE(filesBelow(dir("right")).value(QStringLiteral("/ends.bin")), bytes);
    }

    // The first poll after rclone has started writing shows the copy's row
    // Running with its bytes, and its speed and time left as rclone's own
    // statistics give them. Time stands still between polls here: only the
    // one poll runs, however long its replies take.
    void progressShowsAtTheFirstPollAfterTheStart()
    {
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("big.bin"), QByteArray(20 * 1024 * 1024, 'x')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        FakeClock still(QDateTime::currentDateTime());
        Clock::install(&still);
        qint64 id = -1;
        // The job stops; the monitor, whose timers run on this clock, goes with it.
        const auto back = qScopeGuard([this, &id] {
            if (id > 0)
                QCoro::waitFor(API::cancelJob(id));
            resetHolders();
            Clock::install(_clock.get());
        });
        id = copy(QStringLiteral("big.bin"));
        QVERIFY(id > 0);
        const auto written = [this] {
            const auto files = filesBelow(dir("right"));
            return std::any_of(files.begin(), files.end(), [](const QByteArray &b) { return !b.isEmpty(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
        still.advance(JobStatusNotifier::kPollInterval);
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && model()->row(parentRowOf(model(), id)).bytes > 0,
                                 20000);
        const int row = parentRowOf(model(), id);
        QVERIFY2(statusOf(model(), row).startsWith(QStringLiteral("Running\n")), qPrintable(statusOf(model(), row)));
        const TransferJob shown = model()->row(row);
        QCOMPARE(shown.totalBytes, qint64(20 * 1024 * 1024));
        // rclone's speed of the group, or in its first second (no figure of
        // its own yet) that of the file it writes.
        const StatsItem &stats = CoreStatsNotifier::instance().state()->items.first().stats;
        QVERIFY(stats.speed && stats.transferring && stats.transferring->size() == 1);
        const double rclones = *stats.speed > 0 ? *stats.speed : stats.transferring->first().speed.value_or(0);
        QVERIFY2(rclones > 0, qPrintable(stats.toString()));
        QCOMPARE(shown.speed, rclones);
        QCOMPARE(shown.eta, stats.eta);
        QVERIFY(!cell(model(), row, TransferTableModel::Speed).startsWith(QStringLiteral("0 ")));
        QVERIFY(cell(model(), row, TransferTableModel::TimeLeft) != QStringLiteral("-"));
    }

    // After a sync each file row says what rclone did with that file:
    // copied, left alone, deleted (rclone 1.60 reports a deleted file as a
    // checked one; the destination tells which it was).
    void aSyncShowsWhatHappenedToEachFile()
    {
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("src/new.txt"), "new"));
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("src/changed.txt"), "changed, longer"));
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("src/same.txt"), "same"));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("dst/same.txt"), "same"));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("dst/changed.txt"), "old"));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("dst/sub/old.txt"), "gone soon"));
        const QDateTime stamp = QDateTime::currentDateTime().addDays(-1);
        for (const QString &path : {dir("left") + QStringLiteral("/src/same.txt"), dir("right") + QStringLiteral("/dst/same.txt")}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QString src = QStringLiteral("left:src");
        const QString dst = QStringLiteral("right:dst");
        const qint64 id = QCoro::waitFor(Placed::syncSyncJob(src, dst, JobGroupType::sync, _w.window));
        QVERIFY(id > 0);
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {dst}, dst, JobGroupType::sync, src, {}));
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && model()->row(parentRowOf(model(), id)).isFinish, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        // The finished row shows at once; what happened to each file once
        // the destination has told (the deleted file is looked up last).
        const auto deletedShown = [this, id] {
            const int row = fileRowOf(model(), id, QStringLiteral("sub/old.txt"));
            return row > 0 && cell(model(), row, TransferTableModel::Destination) == QLatin1String("(Delete)");
        };
        QTRY_VERIFY(deletedShown());
        QVERIFY(!QFileInfo::exists(dir("right") + QStringLiteral("/dst/sub/old.txt")));
        const QList<std::tuple<QString, QString, QString>> expected{
            {QStringLiteral("new.txt"), QStringLiteral("Success\nCompleted - changes applied."), QStringLiteral("new.txt")},
            {QStringLiteral("changed.txt"), QStringLiteral("Success\nCompleted - changes applied."), QStringLiteral("changed.txt")},
            {QStringLiteral("same.txt"), QStringLiteral("No Changes\nCompleted - no changes detected."), QStringLiteral("same.txt")},
            {QStringLiteral("sub/old.txt"), QStringLiteral("Success\nCompleted - changes applied."), QStringLiteral("(Delete)")},
        };
        for (const auto &[name, status, destination] : expected) {
            const int row = fileRowOf(model(), id, name);
            QVERIFY2(row > 0, qPrintable(name));
            QCOMPARE(statusOf(model(), row), status);
            QCOMPARE(cell(model(), row, TransferTableModel::Destination), destination);
            QCOMPARE(cell(model(), row, TransferTableModel::Percentage), QStringLiteral("100%"));
        }
        // The stored rows say the same after a restart.
        _w.restart();
        QTRY_VERIFY(parentRowOf(model(), id) >= 0);
        CoreTransferredNotifier::instance().toggleExpand(id);
        QTRY_VERIFY(fileRowOf(model(), id, QStringLiteral("sub/old.txt")) > 0);
        QCOMPARE(cell(model(), fileRowOf(model(), id, QStringLiteral("sub/old.txt")), TransferTableModel::Destination),
                 QStringLiteral("(Delete)"));
        QCOMPARE(statusOf(model(), fileRowOf(model(), id, QStringLiteral("same.txt"))),
                 QStringLiteral("No Changes\nCompleted - no changes detected."));
    }

    // A stored group read back after a restart is retried from the list as
    // what it was: a folder as a folder, a file as a file, leaving the trees
    // as the first run left them. A row stored before the folder flag was
    // kept asks rclone what its item is; where that cannot be told safely
    // (a delete of a folder may have been a delete of chosen files in it; a
    // copy of several items names none) the retry is refused, says why and
    // changes nothing. A stored delete of a root is refused either way.
    void storedGroupsRetryAfterARestart_data()
    {
        QTest::addColumn<FileOperationStart>("operation"); // null: a stored delete of the root of "left"
        QTest::addColumn<bool>("flagLost");
        QTest::addColumn<bool>("retried");
        // Each as the explorer starts it (no captures: g++ 12 and coroutine lambdas).
        const FileOperationStart copyFolder = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{folderItem(QStringLiteral("left"), QStringLiteral("docs/ lead"))};
            co_await FileOperation::copyFileItems(s, items, folderItem(QStringLiteral("right"), QStringLiteral("in")));
        };
        const FileOperationStart copyFile = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{fileItem(QStringLiteral("left"), QStringLiteral("docs/trail "))};
            co_await FileOperation::copyFileItems(s, items, folderItem(QStringLiteral("right"), QStringLiteral("in")));
        };
        const FileOperationStart copyNameOfItsFolder = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{fileItem(QStringLiteral("left"), QStringLiteral("docs/ocs"))};
            co_await FileOperation::copyFileItems(s, items, folderItem(QStringLiteral("right"), QStringLiteral("in")));
        };
        const FileOperationStart copyTwo = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{fileItem(QStringLiteral("left"), QStringLiteral("docs/a.txt")),
                                           fileItem(QStringLiteral("left"), QStringLiteral("docs/b.txt"))};
            co_await FileOperation::copyFileItems(s, items, folderItem(QStringLiteral("right"), QStringLiteral("in")));
        };
        const FileOperationStart moveFolder = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{folderItem(QStringLiteral("left"), QStringLiteral("docs/back\\slash"))};
            co_await FileOperation::moveFileItems(s, items, folderItem(QStringLiteral("right"), QStringLiteral("in")));
        };
        const FileOperationStart download = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{folderItem(QStringLiteral("left"), QStringLiteral("docs/co:lon"))};
            co_await FileOperation::downloadFilesLocalRclone(s, items);
        };
        const FileOperationStart deleteFolder = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{folderItem(QStringLiteral("left"), QStringLiteral("docs/dup "))};
            co_await FileOperation::deleteFileItems(s, items);
        };
        const FileOperationStart deleteFile = [](QObject *s) -> QCoro::Task<> {
            const QList<FileItemPtr> items{fileItem(QStringLiteral("left"), QStringLiteral("docs/f.txt "))};
            co_await FileOperation::deleteFileItems(s, items);
        };
        for (const bool lost : {false, true}) {
            const QString as = lost ? QStringLiteral(", stored without the flag") : QString();
            QTest::newRow(qPrintable(QStringLiteral("copy a folder with a leading blank") + as))
                << copyFolder << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("copy a file with a trailing blank") + as))
                << copyFile << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("copy a file whose name ends its folder's") + as))
                << copyNameOfItsFolder << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("move a folder with a backslash") + as)) << moveFolder << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("download a folder with a colon") + as)) << download << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("delete a folder beside one without the blank") + as))
                << deleteFolder << lost << !lost;
            QTest::newRow(qPrintable(QStringLiteral("delete a file beside one without the blank") + as))
                << deleteFile << lost << true;
            QTest::newRow(qPrintable(QStringLiteral("the root of a remote") + as)) << FileOperationStart() << lost << false;
        }
        QTest::newRow("copy of several files, stored without the flag") << copyTwo << true << false;
    }
    void storedGroupsRetryAfterARestart()
    {
        QFETCH(FileOperationStart, operation);
        QFETCH(bool, flagLost);
        QFETCH(bool, retried);
        restoreFiles({});
        for (const char *f : {"docs/ lead/inner.txt", "docs/trail ", "docs/back\\slash/inner.txt", "docs/co:lon/inner.txt",
                              "docs/dup /inner.txt", "docs/dup/inner.txt", "docs/f.txt ", "docs/f.txt", "docs/a.txt",
                              "docs/b.txt", "docs/ocs"})
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), QString::fromUtf8(f), QByteArray("content of ") + f));
        QVERIFY(QDir().mkpath(dir("right") + QStringLiteral("/in")));
        const QString downloads = _downloads.path();
        FileOperation::pickFolderHook() = [downloads]() -> QCoro::Task<QString> { co_return downloads; };
        const QMap<QString, QByteArray> before = allFiles();
        if (operation) {
            QCoro::waitFor(operation(_w.window));
            QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() > 0 && model()->row(0).isFinish, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            QTRY_COMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
        } else {
            DbJobGroupInfo root;
            root.setSessionId(QStringLiteral("earlier"));
            root.setJobGroupIdString(QStringLiteral("job/9999"));
            root.setSrcRemote(QStringLiteral("left:"));
            root.setDstRemote(QStringLiteral("left:"));
            root.setJobGroupTypeEnum(JobGroupType::del);
            root.setStartTimeAsDateTime(QDateTime::currentDateTime());
            root.setErrors(1);
            root.setIsDirectory(true);
            QVERIFY(awaitTask(DbJobGroupInfo::insert(root)) > 0);
        }
        const QMap<QString, QByteArray> after = allFiles();
        // Every group stored before the row is made an older version's.
        QTRY_COMPARE(awaitTask(DbJobGroupInfo::getAll()).size(), qsizetype(std::max(parentRows(model()), 1)));
        if (flagLost)
            _db->sql(QStringLiteral("UPDATE JobGroupInfo SET isDirectory = NULL"));
        restoreFiles(before);
        _w.restart();
        QTRY_VERIFY(model()->rowCount() > 0);
        const TransferJob stored = model()->row(0);
        QVERIFY(!stored.isChild);
        QCOMPARE(stored.group->isDirectoryRecorded, !flagLost);
        const int rowsBefore = parentRows(model());
        AlertNotifier::instance().clearAlert();
        APICallLogNotifier::instance().clearLogs();
        _w.tab->view()->onRetryJob(stored.groupId);
        if (retried) {
            QTRY_VERIFY_WITH_TIMEOUT(parentRows(model()) == rowsBefore + 1 && model()->row(0).isFinish, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            QTRY_COMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
            QCOMPARE(allFiles(), after);
            QVERIFY(!AlertNotifier::instance().state().show);
            // The retry knows the group it retried (its row takes the Retry
            // away from a failed one).
            QCOMPARE(model()->row(0).group->retryOf.lock(), stored.group);
            // The retried group is retried in turn to the same places
            // (once it is stored: the restart reads the stored groups).
            QTRY_COMPARE_WITH_TIMEOUT(awaitTask(DbJobGroupInfo::getAll()).size(), qsizetype(rowsBefore + 1), 20000);
            restoreFiles(before);
            _w.restart();
            QTRY_VERIFY_WITH_TIMEOUT(parentRows(model()) == rowsBefore + 1, 20000);
            // Read back, the retry still knows it.
            QCOMPARE(model()->row(0).group->retryOf.lock(), model()->row(1).group);
            _w.tab->view()->onRetryJob(model()->row(0).groupId);
            QTRY_VERIFY_WITH_TIMEOUT(parentRows(model()) == rowsBefore + 2 && model()->row(0).isFinish, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            QTRY_COMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
            QCOMPARE(allFiles(), after);
        } else {
            // Refused: nothing started, nothing changed, and the user is told.
            QTRY_VERIFY_WITH_TIMEOUT(!logRows().isEmpty(), 20000);
            QCOMPARE(logRows().first().level, QStringLiteral("ERROR"));
            QCOMPARE(parentRows(model()), rowsBefore);
            QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
            QCOMPARE(allFiles(), before);
            if (operation)
                QVERIFY2(AlertNotifier::instance().state().message.contains(QStringLiteral("earlier version")),
                         qPrintable(AlertNotifier::instance().state().message));
        }
        FileOperation::pickFolderHook() = nullptr;
    }

    // Retry pressed on a failed row: the row stays under the pointer while
    // it is there (the new job's row comes in above the part shown), and
    // the new row is scrolled into view once the pointer leaves the list.
    void retriedRowComesIntoViewWhenThePointerLeaves()
    {
        _w.window->resize(1300, 330);
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("done%1.txt").arg(i);
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), name, "done"));
            const qint64 id = copy(name);
            QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && model()->row(parentRowOf(model(), id)).isFinish,
                                     20000);
        }
        const qint64 failed = copy(QStringLiteral("later.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), failed) == 0 && model()->row(0).isFinish, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("later.txt"), "now here"));

        QTableView *table = _w.tab->view()->table();
        QWidget *viewport = table->viewport();
        QVERIFY(table->verticalScrollBar()->maximum() > 0);
        const QPoint retry = _w.retryPoint(0);
        QTest::mouseMove(viewport, retry);
        QTRY_COMPARE(model()->hoveredRow(), 0);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, retry);
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), failed) > 0, 20000);
        const int fresh = 0;
        QVERIFY(model()->row(fresh).jobId != failed);
        // The failed row is still under the pointer; the new one is above.
        QCOMPARE(table->rowAt(retry.y()), parentRowOf(model(), failed));
        QVERIFY(table->rowViewportPosition(fresh) < 0);

        // The pointer leaves the list for the header above it.
        QHeaderView *header = table->horizontalHeader();
        QTest::mouseMove(header, header->rect().center());
        QTRY_COMPARE(model()->hoveredRow(), -1);
        QTRY_VERIFY(table->rowViewportPosition(parentRowOf(model(), model()->row(fresh).jobId)) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
    }

    // A local copy that fails opens the job alert, whatever the
    // network-error setting: titled as a failed job (not as a network error,
    // and with no box that would turn network errors off), with rclone's
    // reason and where to look (the job's row in the transfer tab, the
    // application log's place). A second failure while it shows waits its
    // turn.
    void failedCopyNoticeSaysWhereToLook_data()
    {
        QTest::addColumn<bool>("networkErrors");
        QTest::newRow("network-error dialogs on") << true;
        QTest::newRow("network-error dialogs off") << false;
    }
    void failedCopyNoticeSaysWhereToLook()
    {
        QFETCH(bool, networkErrors);
        SettingsController::instance().updateShowNetworkErrorDialog(networkErrors);
        installDialogHooks();
        const auto unhook = qScopeGuard([] { unhookAlerts(); });
        const qint64 first = copy(QStringLiteral("absent.txt"));
        const qint64 second = copy(QStringLiteral("absent2.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(activeDialog() && JobAlert::waitingCount() == 1, 20000);
        QSet<qint64> noticed;
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY(activeDialog());
            QPointer<QDialog> notice = activeDialog();
            const QStringList texts = dialogTexts(notice);
            QCOMPARE(texts.value(0), QStringLiteral("Job failed"));
            const QString text = texts.value(1);
            const qint64 id = text.startsWith(QStringLiteral("Job %1 failed: ").arg(first)) ? first : second;
            QVERIFY2(text.startsWith(QStringLiteral("Job %1 failed: ").arg(id)), qPrintable(text));
            noticed.insert(id);
            QVERIFY2(text.contains(QStringLiteral("not found"), Qt::CaseInsensitive), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"Transfer\" tab")), qPrintable(text));
            QVERIFY2(text.endsWith(QStringLiteral("Settings \u203A General settings \u203A Network & Misc \u203A Application Log.")),
                     qPrintable(text));
            QVERIFY(!texts.join(u'|').contains(QStringLiteral("Network Error")));
            QVERIFY(notice->findChildren<QCheckBox *>().isEmpty());
            QVERIFY(!NetworkErrorDialog::isShowing());
            // Enter closes it.
            QTest::keyClick(notice->windowHandle(), Qt::Key_Return);
            QTRY_VERIFY(!notice);
        }
        QCOMPARE(noticed, (QSet<qint64>{first, second}));
        QVERIFY(!JobAlert::isShowing());
        QCOMPARE(SettingsController::instance().state()->showNetworkErrorDialog, networkErrors);
    }

    // Retry of a stored sync into the home folder (made in the explorer: no
    // saved job behind it) is refused before anything is sent. The job
    // alert says why as the guard says it everywhere, in the user's
    // language, whatever the network-error setting; no network error shows,
    // no job starts, the home folder keeps its files.
    void retriedSyncIntoHomeIsRefusedInTheJobAlert_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("networkErrors");
        QTest::newRow("German, network-error dialogs off") << QStringLiteral("de_DE") << false;
        QTest::newRow("English, network-error dialogs on") << QStringLiteral("en_US") << true;
    }
    void retriedSyncIntoHomeIsRefusedInTheJobAlert()
    {
        QFETCH(QString, locale);
        QFETCH(bool, networkErrors);
        const QString home = QDir::homePath();
        QVERIFY2(home.startsWith(QDir::tempPath() + u'/'), qPrintable(home));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/kept")));
        QFile kept(home + QStringLiteral("/kept/note.txt"));
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("mine") == 4);
        kept.close();
        restoreFiles({{QStringLiteral("left/docs/a.txt"), "a"}});
        DbJobGroupInfo sync;
        sync.setSessionId(QStringLiteral("earlier"));
        sync.setJobGroupIdString(QStringLiteral("job/9998"));
        sync.setSrcRemote(QStringLiteral("left:docs"));
        sync.setDstRemote(home);
        sync.setJobGroupTypeEnum(JobGroupType::sync);
        sync.setStartTimeAsDateTime(QDateTime::currentDateTime());
        sync.setErrors(1);
        sync.setLastError(QStringLiteral("directory not found"));
        sync.setIsDirectory(true);
        QVERIFY(awaitTask(DbJobGroupInfo::insert(sync)) > 0);
        SettingsController::instance().updateShowNetworkErrorDialog(networkErrors);
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(locale)) || locale == QLatin1String("en_US"));
        installDialogHooks();
        const auto back = qScopeGuard([] {
            unhookAlerts();
            LocalizationScope::resetForTests();
        });
        _w.restart();
        QTRY_COMPARE(parentRows(model()), 1);
        APICallLogNotifier::instance().clearLogs();

        // Retry, as the user clicks it.
        _w.clickRetry(0);
        QTRY_VERIFY_WITH_TIMEOUT(JobAlert::isShowing() && activeDialog(), 20000);
        const QStringList texts = dialogTexts(activeDialog());
        const AppLocalizations &t = AppLocalizations::of();
        QCOMPARE(texts.value(0), t.jobNotStartedTitle());
        QCOMPARE(texts.value(1), t.rootIsHome(home) + u'\n' + t.rootRefusalHint());
        QVERIFY(!NetworkErrorDialog::isShowing());
        // Written down in the operation log, nothing started.
        QTRY_VERIFY(!logRows().isEmpty());
        QCOMPARE(logRows().first().level, QStringLiteral("ERROR"));
        QCOMPARE(parentRows(model()), 1);
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
        QCOMPARE(filesBelow(dir("left")).value(QStringLiteral("/docs/a.txt")), QByteArray("a"));
        DialogHost::closeDialog(activeDialog());
    }

    void failingCopyShowsRclonesErrorAndRetries()
    {
        const qint64 id = copy(QStringLiteral("missing.txt"));
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && model()->row(parentRowOf(model(), id)).isFinish, 20000);
        TransferJob row = model()->row(parentRowOf(model(), id));
        const TransferJobStatusInfo info = row.getStatusInfo();
        QCOMPARE(info.label, QStringLiteral("Failed"));
        // rclone's own text, capitalised, not the generic one.
        QVERIFY2(info.getStatusExplain() != QStringLiteral("Transfer failed due to errors."),
                 qPrintable(info.getStatusExplain()));
        QVERIFY(info.getStatusExplain().contains(QStringLiteral("not found"), Qt::CaseInsensitive));

        // Retry starts a new job: a new parent row; the failed one stays.
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("missing.txt"), "now here"));
        _w.tab->view()->onRetryJob(row.groupId);
        QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() > 0 && !model()->row(0).isChild && model()->row(0).jobId != id
                                     && model()->row(0).isFinish,
                                 20000);
        QCOMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
        QVERIFY(QFileInfo::exists(_rclone->dataDir(QStringLiteral("right")) + QStringLiteral("/missing.txt")));
        QCOMPARE(model()->row(parentRowOf(model(), id)).getStatusInfo().label, QStringLiteral("Failed"));
        // The failed row no longer offers Retry: a click where it was starts
        // nothing, and so after a restart, from the stored rows.
        for (bool restarted : {false, true}) {
            if (restarted) {
                // The retry's row is stored after it left the running jobs:
                // restarting before that save landed would find it missing.
                QTRY_COMPARE_WITH_TIMEOUT(awaitTask(DbJobGroupInfo::getAll()).size(), qsizetype(2), 20000);
                _w.restart();
                QTRY_COMPARE(parentRows(model()), 2);
            }
            const int failedRow = parentRowOf(model(), id);
            TransferJob old = model()->row(failedRow);
            QCOMPARE(old.getStatusInfo().label, QStringLiteral("Failed"));
            QVERIFY2(!old.offersRetry(), restarted ? "after the restart" : "before the restart");
            QTableView *table = _w.tab->view()->table();
            table->scrollTo(model()->index(failedRow, 0));
            const QPoint where = _w.retryPoint(failedRow);
            // (A retry's first step writes its line at once.)
            QStringList logged;
            const QMetaObject::Connection watch = QObject::connect(
                &Global::logStore(), &LogStore::entryAdded, [&logged](const LogEntry &e) { logged << e.message; });
            QTest::mouseMove(table->viewport(), where);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, where);
            QObject::disconnect(watch);
            QVERIFY2(logged.filter(QStringLiteral("retryJob")).isEmpty(), qPrintable(logged.join(u'\n')));
            QCOMPARE(parentRows(model()), 2);
            QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        }

        // A group the manager no longer has: "Error" for a moment, nothing started.
        const int before = model()->rowCount();
        _w.tab->view()->onRetryJob(QStringLiteral("job/99999"));
        QCoreApplication::processEvents();
        QCOMPARE(model()->rowCount(), before);
    }
};

TARN_TEST_MAIN(TestTransfersLive)
#include "test_transfers_live.moc"
