#include "test_env.h"

#include "model/global.h"
#include "view/log/log_dlg.h"

#include <QListWidget>

class TestLogDlg : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QVERIFY(!dlg.list()->item(0)->text().contains(QStringLiteral("second line")));
        dlg.setExpanded(true);
        QVERIFY(dlg.list()->item(0)->text().contains(QStringLiteral("second line")));
        dlg.setLevelFilter(-1);

        dlg.setReversed(true);
        QCOMPARE(dlg.visibleEntries().first().message, QStringLiteral("detail\nsecond line"));
        appLogWarning(QStringLiteral("new"));
        QCOMPARE(dlg.visibleEntries().first().message, QStringLiteral("new"));

        QVERIFY(dlg.allText().contains(QStringLiteral("ERROR coreStatsJob - Error: refused")));
        dlg.clearHistory();
        QCOMPARE(Global::logStore().size(), 0);
        QCOMPARE(dlg.visibleEntries().size(), 0);
    }
};

TARN_TEST_MAIN(TestLogDlg)
#include "test_log_dlg.moc"
