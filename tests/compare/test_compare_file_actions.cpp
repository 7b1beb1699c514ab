#include "compare_test_util.h"
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/compare_transfer.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/shared_state/settings_controller.h"
#include "util/clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

CompareItemPtr rowNamed(const SyncFolderCompareDlgState &s, const QString &name)
{
    for (const CompareItemPtr &row : s.compareItems) {
        const CompactFileItem *item = row->leftItem ? row->leftItem.get() : row->rightItem.get();
        if (item && item->Name == name)
            return row;
    }
    return nullptr;
}

void select(SyncFolderCompareDlgState &s, const QStringList &names)
{
    s.clearSelection();
    for (const QString &name : names) {
        const int p = s.visiblePosition(rowNamed(s, name).get());
        QVERIFY2(p >= 0, qPrintable(name));
        s.handleItemTap(p, true, false);
    }
}
} // namespace

// Copying and deleting rows of a comparison with a real rclone: the right
// files end up on disk, rows follow, failures stay visible.
class TestCompareFileActions : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClockOverride> _override;
    std::unique_ptr<QObject> _page;
    std::unique_ptr<RcloneServer> _rclone;

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        FilterSettingsNotifier::instance().clearFilters();
        SettingsController::instance().updateShowComparisonCompleted(false);
        CompareRetrievingNotifier::instance().clearValue();
        TransferItemsNotifier::resetInstance();
        CompareDeleteItemNotifier::resetInstance();
        // Kept for the whole process: timers of process-wide services made
        // during a test still refer to it when the process ends.
        static ScaledClock *clock = new ScaledClock(0.1);
        _override = std::make_unique<ClockOverride>(clock);
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        // Left root "docs", right root the remote's root (an empty path).
        for (const auto &[path, content] : QList<QPair<QString, QByteArray>>{{"docs/same.txt", "same"},
                                                                              {"docs/diff.txt", "left version"},
                                                                              {"docs/left_only.txt", "L"},
                                                                              {"docs/sub/deep.txt", "deep"},
                                                                              {"docs/gone.txt", "g"}})
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), path, content));
        for (const auto &[path, content] : QList<QPair<QString, QByteArray>>{
                 {"same.txt", "same"}, {"diff.txt", "right"}, {"right_only.txt", "R"}, {"sub/other.txt", "o"}})
            QVERIFY(_rclone->writeFile(QStringLiteral("right"), path, content));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanup()
    {
        TransferItemsNotifier::resetInstance();
        CompareDeleteItemNotifier::resetInstance();
        ConnectionController::resetInstance();
        _rclone.reset();
        GlobalWidgetRef::set(nullptr);
        _page.reset();
        _override.reset();
    }

    // Copy to the right takes the one-sided and the different files of the
    // selection, passes over the rest, and writes them under the right root;
    // copy to the left the mirror image.
    void copyRowsBothWays()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("docs"), QStringLiteral("right"),
                                    QString());
        s.dialogRef = _page.get();
        QCoro::waitFor(s.startComparison());
        QCOMPARE(rowNamed(s, "deep.txt")->type, FileComparisonType::copyToRight);

        select(s, {"same.txt", "diff.txt", "left_only.txt", "deep.txt", "right_only.txt", "sub"});
        QVERIFY(s.copySelected(FileOperationType::copyToRight));
        QCOMPARE(s.transferState, TransferState::start);
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        QCOMPARE(q.state().totalCount, 3);
        QTRY_COMPARE_WITH_TIMEOUT(q.state().totalCompleteCount, 3, 20000);
        QCOMPARE(q.state().totalErrorCount, 0);
        const QString right = _rclone->dataDir(QStringLiteral("right"));
        QCOMPARE(readFile(right + "/diff.txt"), QByteArray("left version"));
        QCOMPARE(readFile(right + "/left_only.txt"), QByteArray("L"));
        QCOMPARE(readFile(right + "/sub/deep.txt"), QByteArray("deep"));
        QVERIFY(!QFile::exists(right + "/docs"));

        s.checkTransfer(q.state());
        QCOMPARE(s.transferState, TransferState::finish);
        QCOMPARE(s.transferStatusText, QStringLiteral("3/3 copied."));
        QCOMPARE(rowNamed(s, "deep.txt")->type, FileComparisonType::equal);
        QCOMPARE(rowNamed(s, "deep.txt")->rightItem->Path, QStringLiteral("sub/deep.txt"));
        QCOMPARE(rowNamed(s, "right_only.txt")->type, FileComparisonType::copyToLeft);
        QVERIFY(s.selectedRows().isEmpty());

        // The next click ends the run's display; then a copy to the left.
        s.handleItemTap(s.visiblePosition(rowNamed(s, "right_only.txt").get()), false, false);
        QCOMPARE(s.transferState, TransferState::none);
        QVERIFY(s.copySelected(FileOperationType::copyToLeft));
        QTRY_COMPARE_WITH_TIMEOUT(q.state().totalCompleteCount, 1, 20000);
        QCOMPARE(readFile(_rclone->dataDir(QStringLiteral("left")) + "/docs/right_only.txt"), QByteArray("R"));
    }

    // A copy with nothing that qualifies empties the queue and starts no run.
    void copyWithNothingToCopy()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("docs"), QStringLiteral("right"),
                                    QString());
        QCoro::waitFor(s.startComparison());
        select(s, {"same.txt", "right_only.txt"});
        QVERIFY(!s.copySelected(FileOperationType::copyToRight));
        QCOMPARE(s.transferState, TransferState::none);
        QCOMPARE(TransferItemsNotifier::instance().state().totalCount, 0);
    }

    // Deletes per row kind: the file goes on that side only, the row
    // follows (equal -> copyToLeft, one-sided -> gone); a delete that fails
    // in rclone keeps its row, marked.
    void deleteRowsPerKind()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("docs"), QStringLiteral("right"),
                                    QString());
        QCoro::waitFor(s.startComparison());
        const QString left = _rclone->dataDir(QStringLiteral("left"));
        const QString right = _rclone->dataDir(QStringLiteral("right"));
        const CompareItemPtr same = rowNamed(s, "same.txt");
        const CompareItemPtr leftOnly = rowNamed(s, "left_only.txt");
        const CompareItemPtr gone = rowNamed(s, "gone.txt");
        const CompareItemPtr rightOnly = rowNamed(s, "right_only.txt");
        // Removed behind the comparison's back: its delete fails in rclone.
        QVERIFY(QFile::remove(left + "/docs/gone.txt"));

        select(s, {"same.txt", "left_only.txt", "gone.txt", "right_only.txt"});
        const QList<CompareItemPtr> rows = s.rowsToDelete(true);
        QCOMPARE(rows, (QList<CompareItemPtr>{same, leftOnly, gone})); // copyToLeft passed over
        QVERIFY(QCoro::waitFor(s.deleteRows(true, rows)));
        QVERIFY(s.selectedRows().isEmpty());
        CompareDeleteItemNotifier &tracker = CompareDeleteItemNotifier::instance();
        QTRY_VERIFY_WITH_TIMEOUT(!tracker.isLoading(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tracker.completed().size(), qsizetype(3), 20000);
        s.applyFinishedDeletes();
        QVERIFY(tracker.completed().isEmpty());

        QVERIFY(!QFile::exists(left + "/docs/same.txt"));
        QVERIFY(QFile::exists(right + "/same.txt"));
        QVERIFY(!QFile::exists(left + "/docs/left_only.txt"));
        QVERIFY(QFile::exists(right + "/right_only.txt"));
        QCOMPARE(same->type, FileComparisonType::copyToLeft);
        QVERIFY(!same->leftItem);
        QVERIFY(!s.compareItems.contains(leftOnly));
        QVERIFY(!s.visibleItems.contains(leftOnly));
        QVERIFY(s.compareItems.contains(gone));
        QVERIFY(gone->leftItem);
        QVERIFY(!gone->deleteError.isEmpty());

        // Right side: a different file becomes one to copy to the right.
        const CompareItemPtr diff = rowNamed(s, "diff.txt");
        select(s, {"diff.txt"});
        QVERIFY(QCoro::waitFor(s.deleteRows(false, s.rowsToDelete(false))));
        QTRY_COMPARE_WITH_TIMEOUT(tracker.completed().size(), 1, 20000);
        s.applyFinishedDeletes();
        QCOMPARE(diff->type, FileComparisonType::copyToRight);
        QVERIFY(!QFile::exists(right + "/diff.txt"));
        QVERIFY(QFile::exists(left + "/docs/diff.txt"));
    }

    // A side picked anew after the run: its rows belong to the old folders,
    // so copies and deletes are refused until Reload.
    void repickedSideBlocksActions()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("docs"), QStringLiteral("right"),
                                    QString());
        QCoro::waitFor(s.startComparison());
        select(s, {"left_only.txt", "same.txt"});
        s.setLocation(false, QStringLiteral("right"), QStringLiteral("sub"));
        QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
        QVERIFY(!s.copySelected(FileOperationType::copyToRight));
        QVERIFY(!QCoro::waitFor(s.deleteRows(true, s.rowsToDelete(true))));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(TransferItemsNotifier::instance().state().totalCount, 0);
        QCOMPARE(CompareDeleteItemNotifier::instance().pendingCount(), 0);
        QVERIFY(QFile::exists(_rclone->dataDir(QStringLiteral("left")) + "/docs/same.txt"));

        // Picking the compared folder again lifts the block.
        s.setLocation(false, QStringLiteral("right"), QString());
        QVERIFY(!s.locationsChangedSinceRun());
    }
};

TARN_TEST_MAIN(TestCompareFileActions)
#include "test_compare_file_actions.moc"
