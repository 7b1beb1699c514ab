/*
 * Checks that API calls leave rows in the operation log and that failures open a dialog only when
 * they should. Each test calls the logging function with a screen object as handle, then reads the
 * notifier's state and what the dialog hooks recorded, so no real window is needed. The notifier,
 * the hooks and the note that a dialog is open are shared by the whole process, so they are put
 * back before each test. A dialog counts as open until closed() is called.
 */
#include "test_env.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "util/clock.h"

#include <QSignalSpy>

// The operation log and its one-at-a-time network-error dialog.
class TestApiCallLog : public QObject {
    Q_OBJECT

private:
    // The dialogs opened in the current test, as "title|message", in order.
    QStringList _opened;

private Q_SLOTS:
    // closed() ends a dialog an earlier test may have left open, which would block the next one.
    // The enabled hook is set anew because dialogOneAtATime leaves it answering false.
    void init()
    {
        APICallLogNotifier::instance().clearLogs();
        NetworkErrorDialog::closed();
        NetworkErrorDialog::enabledHook() = []() { return true; };
        _opened.clear();
        NetworkErrorDialog::openHook() = [this](QObject *, const QString &title, const QString &message) {
            _opened << title + QLatin1Char('|') + message;
        };
    }

    void rowsNewestFirstAndNothingWithoutHandle()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        QObject screen;
        auto &log = APICallLogNotifier::instance();
        QSignalSpy changed(&log, &APICallLogNotifier::stateChanged);
        // The dialog is asked for here, yet without a handle there is neither a row nor a dialog.
        addAPICallLog(nullptr, QStringLiteral("ERROR"), QStringLiteral("Copy"), OperationStatus::failed,
                      QStringLiteral("Status Code: 500"), true);
        QCOMPARE(changed.size(), 0);
        QVERIFY(_opened.isEmpty());

        // Holds on to the state from before the rows, to compare after the log has moved on.
        const auto before = log.state();
        addAPICallLog(&screen, QStringLiteral("INFO"), QStringLiteral("Copy"), OperationStatus::success,
                      QStringLiteral("{}"), true);
        // Sets the two rows 5 ms apart. The older one, now at index 1, must still carry the fake
        // clock's starting time.
        clock.advance(Ms(5));
        addAPICallLog(&screen, QStringLiteral("INFO"), QStringLiteral("Sync"), OperationStatus::success, QString());
        QCOMPARE(changed.size(), 2);
        QVERIFY(before->logs.isEmpty()); // states are replaced, never changed
        QCOMPARE(log.state()->logs.size(), 2);
        QCOMPARE(log.state()->logs[0].jobGroupType, QStringLiteral("Sync"));
        QCOMPARE(log.state()->logs[1].time, QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
        QVERIFY(_opened.isEmpty()); // a success row never opens the dialog
        log.clearLogs();
        QVERIFY(log.state()->logs.isEmpty());
    }

    // Failures while a dialog is open still add rows but open nothing; after closed() the next one
    // may open again, if its call asks for a dialog. All five calls end up as rows, while only two
    // dialogs open.
    void dialogOneAtATime()
    {
        QObject screen;
        auto fail = [&](OperationStatus status, bool dialog) {
            addAPICallLog(&screen, QStringLiteral("ERROR"), QStringLiteral("Move"), status,
                          QStringLiteral("Status Code: 404"), dialog);
        };
        fail(OperationStatus::failed, true);
        fail(OperationStatus::exception, true);
        QCOMPARE(APICallLogNotifier::instance().state()->logs.size(), 2);
        // The text starts with the bar because the title is empty. Only the first failure is in
        // it.
        QCOMPARE(_opened, QStringList{QStringLiteral(
                              "|API Call: ERROR for Move with status OperationStatus.failed.\n\n"
                              "Details: Status Code: 404")});
        NetworkErrorDialog::closed();
        fail(OperationStatus::exception, false);
        QCOMPARE(_opened.size(), 1);
        fail(OperationStatus::exception, true);
        QCOMPARE(_opened.size(), 2);
        NetworkErrorDialog::closed();

        NetworkErrorDialog::enabledHook() = []() { return false; };
        fail(OperationStatus::failed, true);
        QCOMPARE(_opened.size(), 2);
        QCOMPARE(APICallLogNotifier::instance().state()->logs.size(), 5);
    }

    // show() returns true only when it really opened the dialog: not without a main page, and not
    // while one is open.
    void tooManyOpenFilesNeedsTheMainPage()
    {
        int opened = 0;
        TooManyOpenFilesDialog::openHook() = [&opened](QObject *) { ++opened; };
        GlobalWidgetRef::set(nullptr);
        QVERIFY(!TooManyOpenFilesDialog::show());
        QObject page;
        GlobalWidgetRef::set(&page);
        QVERIFY(TooManyOpenFilesDialog::show());
        QVERIFY(!TooManyOpenFilesDialog::show());
        QCOMPARE(opened, 1);
        TooManyOpenFilesDialog::closed();
        QVERIFY(TooManyOpenFilesDialog::show());
        QCOMPARE(opened, 2);
        TooManyOpenFilesDialog::closed();
        // The page is a local object, so the global reference is dropped before it goes.
        GlobalWidgetRef::set(nullptr);
    }
};

TARN_TEST_MAIN(TestApiCallLog)
#include "test_api_call_log.moc"
