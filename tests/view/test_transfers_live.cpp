#include "../controller/rc_test_helpers.h"
#include "../db/db_test_util.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/provider/job_status_notifier.h"
#include "controller/transfers/transfers_state.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QApplication>
#include <QMainWindow>

namespace {
FileItemPtr fileItem(const QString &remote, const QString &path)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = false;
    f->Name = path.section(QLatin1Char('/'), -1);
    f->parent = FileItem::folder(remote, path.section(QLatin1Char('/'), 0, -2));
    f->parent->IsDir = true;
    return f;
}

FileItemPtr folderItem(const QString &remote, const QString &path)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = true;
    return f;
}

QDialog *activeDialog()
{
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            found = d;
    }
    return found;
}

CustomFilledButton *dialogButton(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<CustomFilledButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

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
} // namespace

// The Transferring tab over real rclone jobs: live progress, cancel, a
// failing copy and its retry.
class TestTransfersLive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    QMainWindow *_window = nullptr;
    InfoViewTransfersTab *_tab = nullptr;

    static void resetHolders()
    {
        JobTransferNotifier::resetInstance();
        TransfersFilterNotifier::resetInstance();
        JobStatusNotifier::resetInstance();
        CoreStatsNotifier::resetInstance();
        CoreTransferredNotifier::resetInstance();
        JobGroupManager::resetInstance();
    }

    TransferTableModel *model() const { return _tab->view()->model(); }

    qint64 copy(const QString &path)
    {
        return QCoro::waitFor(
            FileOperation::copyFileItems(_window, {fileItem(QStringLiteral("left"), path)}, folderItem(QStringLiteral("right"), QString())));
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
        _window = new QMainWindow;
        MainPageContext::set(_window);
        _tab = new InfoViewTransfersTab({}, _window);
        _window->setCentralWidget(_tab);
        _window->resize(1300, 500);
        _window->show();
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
        delete _window;
        QCoreApplication::processEvents();
        resetHolders();
        ConnectionController::resetInstance();
        _db.reset();
    }

    void slowCopyShowsProgressAndCancels()
    {
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("big.bin"), QByteArray(20 * 1024 * 1024, 'x')));
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status, 200);
        const qint64 id = copy(QStringLiteral("big.bin"));
        QVERIFY(id > 0);
        // Live progress: the row runs with bytes moving.
        QTRY_VERIFY_WITH_TIMEOUT(parentRowOf(model(), id) >= 0 && statusOf(model(), parentRowOf(model(), id)).startsWith(QStringLiteral("Running")), 20000);
        const int row = parentRowOf(model(), id);
        QVERIFY(model()->row(row).bytes > 0);
        QVERIFY(model()->index(row, TransferTableModel::Speed).data().toString().endsWith(QStringLiteral("/s")));

        // Cancel: the question, then Cancel Job sends job/stop.
        _tab->view()->showTransferCancellationDialog(id, model()->row(row).groupId);
        QDialog *warning = activeDialog();
        QVERIFY(warning);
        dialogButton(warning, QStringLiteral("Cancel Job"))->click();
        QVERIFY(JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(id))->isCancelJob);
        QTRY_VERIFY_WITH_TIMEOUT(model()->row(parentRowOf(model(), id)).isFinish, 20000);
        QTRY_VERIFY(statusOf(model(), parentRowOf(model(), id)).startsWith(QStringLiteral("Canceled\nStopped by user.")));
        QCOMPARE(model()->index(parentRowOf(model(), id), TransferTableModel::Cancel).data(Qt::ToolTipRole), QVariant());
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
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
        _tab->view()->onRetryJob(row.groupId);
        QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() > 0 && !model()->row(0).isChild && model()->row(0).jobId != id
                                     && model()->row(0).isFinish,
                                 20000);
        QCOMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
        QVERIFY(QFileInfo::exists(_rclone->dataDir(QStringLiteral("right")) + QStringLiteral("/missing.txt")));
        QCOMPARE(model()->row(parentRowOf(model(), id)).getStatusInfo().label, QStringLiteral("Failed"));

        // A group the manager no longer has: "Error" for a moment, nothing started.
        const int before = model()->rowCount();
        _tab->view()->onRetryJob(QStringLiteral("job/99999"));
        QCoreApplication::processEvents();
        QCOMPARE(model()->rowCount(), before);
    }
};

TARN_TEST_MAIN(TestTransfersLive)
#include "test_transfers_live.moc"
