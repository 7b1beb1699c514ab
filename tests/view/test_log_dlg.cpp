/*
 * Checks the log dialog against the process-wide log store: which entries its filters let through,
 * in which order, and that entries logged later reach it without a refresh. The tests use the
 * dialog through its own setters and read back its entries and list items. The other half is about
 * size, first as plain arithmetic on a given screen size, then with a real window on the small
 * test screen.
 */
#include "test_env.h"

#include "util/global.h"
#include "view/log/log_dlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QScreen>

class TestLogDlg : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The store outlives a test, so leftovers would upset the exact entry counts.
    void init() { Global::logStore().clear(); }

    void filtersOrdersAndFollowsTheStore()
    {
        appLogInfo(QStringLiteral("listing left:"));
        appLogError(QStringLiteral("coreStatsJob - Error: refused"));
        appLog(QStringLiteral("verbose"), QStringLiteral("detail\nsecond line"));
        LogViewDialog dlg(Global::logStore());
        QCOMPARE(dlg.visibleEntries().size(), 3);

        dlg.setFilterText(QStringLiteral("ERROR"));
        QCOMPARE(dlg.visibleEntries().size(), 1);
        dlg.setFilterText(QString());
        dlg.setLevelFilter(static_cast<int>(LogLevel::Verbose));
        QCOMPARE(dlg.visibleEntries().size(), 1);
        // Verbose entries are yellow.
        QCOMPARE(dlg.list()->item(0)->foreground().color(), logLevelColor(LogLevel::Verbose));
        // Collapsed, the item shows the message without its second line; the entry itself keeps
        // the whole text.
        QVERIFY(!dlg.list()->item(0)->text().contains(QStringLiteral("second line")));
        dlg.setExpanded(true);
        QVERIFY(dlg.list()->item(0)->text().contains(QStringLiteral("second line")));
        // -1 lifts the level filter; with Verbose still chosen, the warning logged below would not
        // become the first entry.
        dlg.setLevelFilter(-1);

        dlg.setReversed(true);
        // The verbose entry was logged last, so the reversed order puts it first.
        QCOMPARE(dlg.visibleEntries().first().message, QStringLiteral("detail\nsecond line"));
        appLogWarning(QStringLiteral("new"));
        QCOMPARE(dlg.visibleEntries().first().message, QStringLiteral("new"));

        QVERIFY(dlg.allText().contains(QStringLiteral("ERROR coreStatsJob - Error: refused")));
        // Empties the store itself, not just the dialog's view of it.
        dlg.clearHistory();
        QCOMPARE(Global::logStore().size(), 0);
        QCOMPARE(dlg.visibleEntries().size(), 0);
    }

    void logViewSizeForTheScreen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("expected");
        // The rest of the dialog: 20 wide, 80 high.
        QTest::newRow("large screen: the full view") << QSize(1920, 1160) << QSize(800, 800);
        // The height is 642. The width would be 1280 - 20 - 48 = 1212 and is capped at 800.
        QTest::newRow("1280 x 800") << QSize(1280, 770) << QSize(800, 770 - 80 - 48);
        QTest::newRow("800 x 600") << QSize(800, 600) << QSize(800 - 20 - 48, 600 - 80 - 48);
        // The sums give 132 x 22, and both sides are raised to 240.
        QTest::newRow("tiny: a usable least") << QSize(200, 150) << QSize(240, 240);
    }
    void logViewSizeForTheScreen()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, expected);
        QCOMPARE(LogViewDialog::logViewSize(available, QSize(20, 80)), expected);
    }

    // On the test screen (800 x 600) the whole dialog, Close included, fits.
    void dialogFitsTheScreenItOpensOn()
    {
        QWidget window;
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LogViewDialog dlg(Global::logStore(), &window);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QRect screen = dlg.screen()->availableGeometry();
        // On a larger screen the next check would hold without the dialog having shrunk at all.
        QVERIFY2(screen.width() <= 800 && screen.height() <= 800, "needs a small screen");
        QVERIFY2(screen.contains(dlg.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                      .arg(dlg.frameGeometry().x())
                                                                      .arg(dlg.frameGeometry().y())
                                                                      .arg(dlg.frameGeometry().width())
                                                                      .arg(dlg.frameGeometry().height())));
        QPushButton *close = nullptr;
        for (auto *b : dlg.findChildren<QPushButton *>())
            close = b->text() == QStringLiteral("Close") ? b : close;
        QVERIFY(close && close->isVisible());
        // The button's own geometry is relative to its parent, hence the mapping to the dialog.
        QVERIFY(dlg.rect().contains(QRect(close->mapTo(&dlg, QPoint(0, 0)), close->size())));
    }
};

TARN_TEST_MAIN(TestLogDlg)
#include "test_log_dlg.moc"
