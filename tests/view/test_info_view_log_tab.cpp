/*
 * Checks the log table through its view: rows go into the shared APICallLogNotifier and are read
 * back from the view's model as text, by row and column. That log is one instance for the whole
 * process, so init() empties it before each test and row counts start from zero. The row() helper
 * builds the time and the jobid from one number, which lets a check tell which row ended up where.
 */
#include "test_env.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "view/info_view/info_view_log_tab.h"

#include <QHeaderView>
#include <QTableView>

namespace {
APICallLog row(int second, OperationStatus status, const QString &operation = QStringLiteral("Copy"))
{
    // The same number gives the seconds and the jobid: row(1, ...) is stamped 13:45:01.345 and
    // carries {"jobid":1}.
    return {QDateTime(QDate(2024, 5, 1), QTime(13, 45, second, 345)), QStringLiteral("INFO"), operation, status,
            QStringLiteral("{\"jobid\":%1}").arg(second)};
}

QString cell(const InfoViewLogTabView &view, int r, int c)
{
    return view.jobStateLogModel()->index(r, c).data().toString();
}
}

// The Log tab over the operation log.
class TestInfoViewLogTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { APICallLogNotifier::instance().clearLogs(); }

    void showsRowsNewestFirstAndNoLogsWhenEmpty()
    {
        InfoViewLogTab tab;
        QCOMPARE(InfoViewLogTab::label(), QStringLiteral("Log"));
        InfoViewLogTabView &view = *tab.view();
        QVERIFY(view.showsEmptyText());
        APICallLogNotifier::instance().addLog(row(1, OperationStatus::success));
        APICallLogNotifier::instance().addLog(row(2, OperationStatus::failed, QStringLiteral("Delete")));
        QVERIFY(!view.showsEmptyText());
        QCOMPARE(view.jobStateLogModel()->rowCount(), 2);
        QCOMPARE(cell(view, 0, 0), QStringLiteral("2024-05-01 13:45:02.345"));
        QCOMPARE(cell(view, 0, 2), QStringLiteral("Delete"));
        QCOMPARE(cell(view, 1, 4), QStringLiteral("{\"jobid\":1}"));
        // Rows alternate two shades by position.
        const auto shade = [&](int r) { return view.jobStateLogModel()->index(r, 1).data(Qt::BackgroundRole); };
        QVERIFY(shade(0) != shade(1));

        // Sorting by time (only that column sorts); new rows keep that order.
        view.table()->horizontalHeader()->sectionClicked(2);
        QCOMPARE(cell(view, 0, 0), QStringLiteral("2024-05-01 13:45:02.345"));
        view.table()->horizontalHeader()->sectionClicked(0);
        view.table()->horizontalHeader()->sectionClicked(0);
        // After the two clicks the oldest row is on top, so second 1 now comes before second 2.
        QCOMPARE(cell(view, 0, 0), QStringLiteral("2024-05-01 13:45:01.345"));
        // Second 0 is older than both rows. It reaches the top only if the insert follows the
        // ascending order; newest first would put it last.
        APICallLogNotifier::instance().addLog(row(0, OperationStatus::success));
        QCOMPARE(cell(view, 0, 0), QStringLiteral("2024-05-01 13:45:00.345"));

        APICallLogNotifier::instance().clearLogs();
        QVERIFY(view.showsEmptyText());
    }

    void messageFollowsTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << int(OperationStatus::success) << "Copy request completed successfully.";
        QTest::newRow("failed") << int(OperationStatus::failed) << "Failed to complete Copy request.";
        QTest::newRow("exception") << int(OperationStatus::exception) << "Error during Copy request.";
    }
    void messageFollowsTheStatus()
    {
        QFETCH(int, status);
        InfoViewLogTabView view;
        // The view exists before the row is added, so it has to pick the row up from the notifier
        // while it is open.
        APICallLogNotifier::instance().addLog(row(1, OperationStatus(status)));
        QTEST(cell(view, 0, 3), "text");
        QTEST(view.jobStateLogModel()->index(0, 3).data(Qt::ToolTipRole).toString(), "text");
    }
};

TARN_TEST_MAIN(TestInfoViewLogTab)
#include "test_info_view_log_tab.moc"
