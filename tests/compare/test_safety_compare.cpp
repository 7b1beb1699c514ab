#include "controller/rc_test_helpers.h"
#include "disk_tree.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/compare_transfer.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"

#include <QLabel>
#include <QScopeGuard>
#include <QMainWindow>
#include <QSignalSpy>
#include <QToolButton>

// A namespace of its own: the test sources of an area compile in batches.
namespace safety_compare {
using DiskTree::snapshot;
using DiskTree::Tree;

CompareItemPtr rowAt(const SyncFolderCompareDlgState &s, const QString &path)
{
    for (const CompareItemPtr &row : s.compareItems) {
        const CompactFileItem *item = row->leftItem ? row->leftItem.get() : row->rightItem.get();
        if (item && item->Path == path)
            return row;
    }
    return nullptr;
}

// The comparison's delete of chosen rows, fed names that differ from a
// sibling only by a blank, by case, or by holding "\" or ":", against a real
// rclone: exactly the chosen file goes. A side without a place never stands
// for a root.
class TestSafetyCompare : public QObject {
    Q_OBJECT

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
        static ScaledClock *clock = new ScaledClock(0.1);
        _override = std::make_unique<ClockOverride>(clock);
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        // One rclone for the run, with fresh folders for each test.
        if (!_rclone) {
            // A remote rclone knows only from its environment, over the
            // right remote.
            RcloneServer::Options o;
            o.environment = {QStringLiteral("RCLONE_CONFIG_ENVRIGHT_TYPE=alias"),
                             QStringLiteral("RCLONE_CONFIG_ENVRIGHT_REMOTE=right:")};
            _rclone = std::make_unique<RcloneServer>(o);
            QVERIFY(_rclone->start());
        }
        for (const QString &remote : {QStringLiteral("left"), QStringLiteral("right")}) {
            QVERIFY(QDir(_rclone->dataDir(remote)).removeRecursively());
            QVERIFY(QDir().mkpath(_rclone->dataDir(remote)));
        }
        for (const QString &n : {QStringLiteral("trail "), QStringLiteral("trail"), QStringLiteral(" lead"),
                                 QStringLiteral("lead"), QStringLiteral("back\\slash"), QStringLiteral("slash"),
                                 QStringLiteral("co:lon"), QStringLiteral("lon"), QStringLiteral("Case"),
                                 QStringLiteral("case")}) {
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), n + QStringLiteral("/f.txt"), "L " + n.toUtf8()));
            QVERIFY(_rclone->writeFile(QStringLiteral("right"), n + QStringLiteral("/f.txt"), "R " + n.toUtf8()));
        }
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanup()
    {
        TransferItemsNotifier::resetInstance();
        CompareDeleteItemNotifier::resetInstance();
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
        _page.reset();
        _override.reset();
    }

    void cleanupTestCase() { _rclone.reset(); }

    void deleteChosenRow_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("left");
        for (const char *n : {"trail ", " lead", "back\\slash", "co:lon", "Case", "case", "trail"}) {
            QTest::newRow(qPrintable(QStringLiteral("left \"%1\"").arg(QLatin1String(n)))) << QString::fromLatin1(n) << true;
            QTest::newRow(qPrintable(QStringLiteral("right \"%1\"").arg(QLatin1String(n)))) << QString::fromLatin1(n) << false;
        }
    }
    void deleteChosenRow()
    {
        QFETCH(QString, folder);
        QFETCH(bool, left);
        // Both sides at their remote's root.
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QCoro::waitFor(s.startComparison());
        const QString file = folder + QStringLiteral("/f.txt");
        const CompareItemPtr row = rowAt(s, file);
        QVERIFY2(row, qPrintable(file));
        const QString side = _rclone->dataDir(left ? QStringLiteral("left") : QStringLiteral("right"));
        const QString other = _rclone->dataDir(left ? QStringLiteral("right") : QStringLiteral("left"));
        Tree expected = snapshot(side);
        expected.remove(file);
        const Tree untouched = snapshot(other);
        s.clearSelection();
        s.handleItemTap(s.visiblePosition(row.get()), true, false);
        const QList<CompareItemPtr> rows = s.rowsToDelete(left);
        QCOMPARE(rows, QList<CompareItemPtr>{row});
        QVERIFY(QCoro::waitFor(s.deleteRows(left, rows)));
        QTRY_VERIFY_WITH_TIMEOUT(!CompareDeleteItemNotifier::instance().isLoading(), 20000);
        QCOMPARE(snapshot(side), expected);
        QCOMPARE(snapshot(other), untouched);
    }

    // A side on a remote rclone knows only from its environment is compared
    // (reading it is no fault), but what the remote stands for cannot be
    // read of rclone: the delete of its row is refused, saying why, and the
    // file stays.
    void rowOfARemoteOfRclonesEnvironment()
    {
        AlertNotifier::instance().clearAlert();
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("envright"), QString());
        QCoro::waitFor(s.startComparison());
        const CompareItemPtr row = rowAt(s, QStringLiteral("case/f.txt"));
        QVERIFY(row && row->rightItem);
        const QString right = _rclone->dataDir(QStringLiteral("right"));
        const Tree before = snapshot(right);
        s.clearSelection();
        s.handleItemTap(s.visiblePosition(row.get()), true, false);
        QCOMPARE(s.rowsToDelete(false), QList<CompareItemPtr>{row});
        QCoro::waitFor(s.deleteRows(false, s.rowsToDelete(false)));
        QTRY_VERIFY_WITH_TIMEOUT(!CompareDeleteItemNotifier::instance().isLoading(), 20000);
        const QString alert = AlertNotifier::instance().state().message;
        QVERIFY2(alert.contains(QStringLiteral("\"envright\" cannot be read")), qPrintable(alert));
        QCOMPARE(snapshot(right), before);
        QVERIFY(s.compareItems.contains(row));
    }

    // The dialog's delete button: the confirmation names the remote, the
    // folder and the file exactly (blanks at the ends of a name show inside
    // the quotation marks), and Continue deletes just that file.
    void dialogDeleteNamesThePlace_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("left");
        for (const char *n : {"trail ", " lead", "back\\slash", "co:lon", "case"}) {
            QTest::newRow(qPrintable(QStringLiteral("left \"%1\"").arg(QLatin1String(n)))) << QString::fromLatin1(n) << true;
            QTest::newRow(qPrintable(QStringLiteral("right \"%1\"").arg(QLatin1String(n)))) << QString::fromLatin1(n) << false;
        }
    }
    void dialogDeleteNamesThePlace()
    {
        QFETCH(QString, folder);
        QFETCH(bool, left);
        QMainWindow window;
        window.resize(1000, 700);
        window.show();
        MainPageContext::set(&window);
        auto *dlg = SyncFolderCompareDlg::show(&window, QStringLiteral("left"), QString(), QStringLiteral("right"),
                                               QString());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->state()->isComparing && !dlg->state()->compareItems.isEmpty(), 20000);
        const QString file = folder + QStringLiteral("/f.txt");
        const CompareItemPtr row = rowAt(*dlg->state(), file);
        QVERIFY2(row, qPrintable(file));
        const QString sideName = left ? QStringLiteral("left") : QStringLiteral("right");
        const QString side = _rclone->dataDir(sideName);
        const QString other = _rclone->dataDir(left ? QStringLiteral("right") : QStringLiteral("left"));
        Tree expected = snapshot(side);
        expected.remove(file);
        const Tree untouched = snapshot(other);
        dlg->state()->clearSelection();
        dlg->state()->handleItemTap(dlg->state()->visiblePosition(row.get()), true, false);
        QTRY_VERIFY(dlg->deleteButton(left)->isEnabled());
        dlg->deleteButton(left)->click();
        QTRY_VERIFY(DialogHost::topDialog(&window) != dlg);
        QDialog *ask = DialogHost::topDialog(&window);
        auto *places = ask->findChild<QLabel *>(QStringLiteral("deleteNames"));
        QVERIFY(places);
        QCOMPARE(places->text(), QStringLiteral("\"%1:%2\"").arg(sideName, file));
        ask->findChild<CustomFilledButton *>(QStringLiteral("okButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(side) == expected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!CompareDeleteItemNotifier::instance().isLoading(), 20000);
        QCOMPARE(snapshot(other), untouched);
        DialogHost::closeDialog(dlg);
        MainPageContext::set(nullptr);
    }

    // Another folder picked with a side's folder button is compared at
    // once: the old folder's rows go, and the trash button's confirmation
    // names the new folder's file, which Continue deletes. While a copy
    // runs the rows stay; the trash button then asks for Reload first
    // instead of confirming a place it would refuse.
    void repickedFolderIsComparedAnew()
    {
        QMainWindow window;
        window.resize(1000, 700);
        window.show();
        MainPageContext::set(&window);
        SyncFolderCompareDlg::hooks().browseFolder = [](QWidget *, RemoteItemPtr, QString) -> QCoro::Task<FileItemPtr> {
            co_return FileItem::folder(QStringLiteral("right"), QStringLiteral("case"));
        };
        const auto unhook = qScopeGuard([] { SyncFolderCompareDlg::hooks() = {}; });
        auto *dlg = SyncFolderCompareDlg::show(&window, QStringLiteral("left"), QString(), QStringLiteral("right"),
                                               QString());
        SyncFolderCompareDlgState *s = dlg->state();
        QTRY_VERIFY_WITH_TIMEOUT(!s->isComparing && rowAt(*s, QStringLiteral("trail/f.txt")), 20000);
        const CompareItemPtr old = rowAt(*s, QStringLiteral("trail/f.txt"));
        QVERIFY(old->rightItem);
        s->handleItemTap(s->visiblePosition(old.get()), false, false);
        const QString right = _rclone->dataDir(QStringLiteral("right"));
        const Tree before = snapshot(right);

        dlg->findChild<QToolButton *>(QStringLiteral("pickRightFolder"))->click();
        QTRY_COMPARE(dlg->locationText(false), QStringLiteral("right:case"));
        QTRY_VERIFY_WITH_TIMEOUT(!s->isComparing && rowAt(*s, QStringLiteral("case/f.txt")), 20000);
        // The left side's file is now compared with nothing on the right.
        QVERIFY(!s->compareItems.contains(old));
        QVERIFY(!rowAt(*s, QStringLiteral("trail/f.txt"))->rightItem);
        QVERIFY(s->selectedRows().isEmpty());
        QCOMPARE(s->statusText(), QStringLiteral("All data retrieved (11 / 11 compared)"));

        s->handleItemTap(s->visiblePosition(rowAt(*s, QStringLiteral("case/f.txt")).get()), false, false);
        QTRY_VERIFY(dlg->deleteButton(false)->isEnabled());
        dlg->deleteButton(false)->click();
        QTRY_VERIFY(DialogHost::topDialog(&window) != dlg);
        QDialog *ask = DialogHost::topDialog(&window);
        QCOMPARE(ask->findChild<QLabel *>(QStringLiteral("deleteNames"))->text(), QStringLiteral("\"right:case/f.txt\""));
        ask->findChild<CustomFilledButton *>(QStringLiteral("okButton"))->click();
        Tree expected = before;
        expected.remove(QStringLiteral("case/f.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(right) == expected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!CompareDeleteItemNotifier::instance().isLoading(), 20000);
        QCOMPARE(snapshot(right), expected);

        // A pick while a copy runs keeps the copy's rows and lights Reload;
        // a delete of one of them then asks for Reload, naming nothing.
        s->transferState = TransferState::transferring;
        SyncFolderCompareDlg::hooks().browseFolder = [](QWidget *, RemoteItemPtr, QString) -> QCoro::Task<FileItemPtr> {
            co_return FileItem::folder(QStringLiteral("right"), QStringLiteral("lead"));
        };
        const quint64 run = s->runGeneration();
        dlg->findChild<QToolButton *>(QStringLiteral("pickRightFolder"))->click();
        QTRY_COMPARE(dlg->locationText(false), QStringLiteral("right:lead"));
        QCOMPARE(s->runGeneration(), run);
        QVERIFY(s->needsReload);
        s->transferState = TransferState::finish;
        s->handleItemTap(s->visiblePosition(rowAt(*s, QStringLiteral("trail/f.txt")).get()), false, false);
        const QString left = _rclone->dataDir(QStringLiteral("left"));
        const Tree kept = snapshot(left);
        QTRY_VERIFY(dlg->deleteButton(true)->isEnabled());
        dlg->deleteButton(true)->click();
        QTRY_VERIFY(DialogHost::topDialog(&window) != dlg);
        QDialog *warning = DialogHost::topDialog(&window);
        QVERIFY(!warning->findChild<QLabel *>(QStringLiteral("deleteNames")));
        QStringList texts;
        for (QLabel *l : warning->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(AppLocalizations::of().compareReloadFirst()), qPrintable(texts.join(u'|')));
        DialogHost::closeDialog(warning);
        QCOMPARE(snapshot(left), kept);
        DialogHost::closeDialog(dlg);
        MainPageContext::set(nullptr);
    }

    // A side without a chosen place (a panel showing remote cards) stays
    // empty: the run asks for a place instead of comparing with a root, and
    // there are no rows a delete could act on.
    void emptySideStaysEmpty_data()
    {
        QTest::addColumn<QString>("leftRemote");
        QTest::addColumn<QString>("leftPath");
        QTest::newRow("a remote's folder") << QStringLiteral("left") << QStringLiteral("trail ");
        QTest::newRow("the home folder") << QStringLiteral("/") << QDir::homePath().mid(1);
    }
    void emptySideStaysEmpty()
    {
        QFETCH(QString, leftRemote);
        QFETCH(QString, leftPath);
        SyncFolderCompareDlgState s(leftRemote, leftPath, QString(), QString());
        QVERIFY(!s.rightRemoteName);
        QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
        const Tree before = snapshot(_rclone->dataDir(QStringLiteral("left")));
        QCoro::waitFor(s.startComparison());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().at(0).toString(), AppLocalizations::of().compareSelectRemote());
        QVERIFY(s.compareItems.isEmpty());
        QVERIFY(s.rowsToDelete(true).isEmpty() && s.rowsToDelete(false).isEmpty());
        QVERIFY(!s.rightRemoteName);
        QCOMPARE(snapshot(_rclone->dataDir(QStringLiteral("left"))), before);
    }
};

} // namespace safety_compare
using safety_compare::TestSafetyCompare;

TARN_TEST_MAIN(TestSafetyCompare)
#include "test_safety_compare.moc"
