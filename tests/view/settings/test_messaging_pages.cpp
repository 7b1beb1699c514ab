/*
 * Drives the two settings pages through their own widgets and compares the result with the state
 * held by SettingsController. Data runs both ways: keystrokes and clicks on a page end up in the
 * controller's state, and updates made on the controller show on a page that is already open. Each
 * test starts from renewed preferences and a reset controller, builds one page in a window of its
 * own and then works it. Requests go to servers run by the test itself, and the end of a send is
 * taken from the page's testEnded signal, whose count also includes runs that stopped at a notice.
 */
#include "../../db/db_test_util.h"
#include "fake_http_server.h"
#include "fake_telegram_api.h"
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "service/messaging/telegram_bot_api.h"
#include "view/components/snack_bar.h"
#include "view/settings/email_notifications_page.h"
#include "view/settings/settings_common.h"
#include "view/settings/telegram_notifications_page.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>

// The e-mail and Telegram settings pages as a user works them: what the
// switches show, what each field stores, the recipient chips, and the test
// buttons with their notices.
class TestMessagingPages : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    // Looked up on each call, because init() resets the instance and a reference kept across tests
    // could outlive it.
    SettingsController &settings() { return SettingsController::instance(); }
    SettingsStatePtr state() { return settings().state(); }

    // The page is a child of _window, so the returned pointer is good only until cleanup() or the
    // next showPage() replaces that window. The window is really shown because isVisible() is
    // false for a child of a hidden parent, and the tests rely on isVisible().
    template <typename Page>
    Page *showPage()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(760, 900);
        auto *page = new Page(_window.get());
        page->resize(740, 880);
        _window->show();
        // On failure QVERIFY runs a plain "return;", which does not compile in a function that
        // returns a pointer. The lambda gives it a void function to leave; the failure is recorded
        // and the page is returned all the same.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(_window.get())); }();
        return page;
    }

    // Replaces the text by single key events, so the page sees each intermediate value: "587"
    // arrives as "5", "58", "587". clear() alone emits textChanged but not textEdited.
    static void type(QLineEdit *field, const QString &text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }

private Q_SLOTS:
    // The preferences are renewed before the controller is reset, so that a new instance cannot
    // pick up values of the previous test.
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        LocalizationScope::resetForTests();
    }
    void cleanup() { _window.reset(); }

    void emailSwitchAndServiceShowTheirBlocks()
    {
        auto *page = showPage<EmailNotifications>();
        QVERIFY(!page->body()->isVisible());
        // Stored while the block is still hidden; the field must show it once the switch is on.
        settings().updateSmtpHost(QStringLiteral("smtp.example.test"));
        page->enableTile()->toggle();
        QVERIFY(state()->notifyJobCompletion);
        QVERIFY(page->body()->isVisible());
        QCOMPARE(page->hostField()->text(), QStringLiteral("smtp.example.test"));
        // A first start's values.
        QCOMPARE(page->portField()->text(), QStringLiteral("587"));
        QCOMPARE(page->thresholdField()->text(), QStringLiteral("0"));
        QCOMPARE(page->unitField()->currentText(), QStringLiteral("GB"));
        QVERIFY(page->smtpBlock()->isVisible());
        // Only the host has been filled in so far, which is not enough for a test mail.
        QVERIFY(!page->testButton()->isEnabled());

        // Without its address the relay cannot be chosen, and says why.
        QVERIFY(!page->relayChoice()->isEnabled());
        QCOMPARE(page->relayChoice()->toolTip(),
                 QStringLiteral("No e-mail relay address is configured, so mail cannot be sent through the relay."));
        // click() on a disabled button does nothing, so the service type must stay as it was.
        page->relayChoice()->click();
        QCOMPARE(state()->emailServiceType, EmailServiceType::ownSmtp);
        // The open page has to follow this change without being rebuilt. Nothing needs to listen
        // at the address, since this test never sends.
        settings().updateEmailRelayAddress(QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(page->relayChoice()->isEnabled());
        QCOMPARE(page->relayChoice()->toolTip(), QString());
        page->relayChoice()->click();
        QCOMPARE(state()->emailServiceType, EmailServiceType::tarnvaleRelay);
        QVERIFY(!page->smtpBlock()->isVisible());
        // The relay needs no SMTP fields but still needs a recipient; Return in the recipient
        // field adds one below.
        QVERIFY(!page->testButton()->isEnabled());
        type(page->recipientField(), QStringLiteral("ops@example.test"));
        QTest::keyClick(page->recipientField(), Qt::Key_Return);
        QVERIFY(page->testButton()->isEnabled());

        page->enableTile()->toggle();
        QVERIFY(!page->body()->isVisible());
        QCOMPARE(state()->smtpHost, QStringLiteral("smtp.example.test"));
        QCOMPARE(state()->notificationRecipients, QStringList{QStringLiteral("ops@example.test")});
    }

    void emailFieldsStoreWhatIsTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Typing 70000 passes through 7000, which is a valid port; the last digit takes it over
        // 65535, the highest port, and the field is held there.
        QTest::newRow("port above the range") << "port" << "70000" << "65535";
        QTest::newRow("port emptied") << "port" << "" << "0";
        QTest::newRow("threshold emptied") << "threshold" << "" << "0";
        QTest::newRow("threshold") << "threshold" << "5" << "5";
        // Unlike a recipient, the host keeps the blanks at both ends, in the field and in the
        // state.
        QTest::newRow("host kept as typed") << "host" << " smtp.example.test " << " smtp.example.test ";
    }
    void emailFieldsStoreWhatIsTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        settings().updateNotifyJobCompletion(true);
        auto *page = showPage<EmailNotifications>();
        QLineEdit *edit = field == QLatin1String("port")        ? page->portField()
                          : field == QLatin1String("threshold") ? page->thresholdField()
                                                                : page->hostField();
        // type() with an empty text would only call clear() and send no key. Typing "9" and
        // deleting it makes a real edit, after which the number fields show 0.
        if (typed.isEmpty()) {
            // An edit that leaves the field empty.
            type(edit, QStringLiteral("9"));
            QTest::keyClick(edit, Qt::Key_Backspace);
        } else {
            type(edit, typed);
        }
        QCOMPARE(edit->text(), shown);
        if (field == QLatin1String("port"))
            QCOMPARE(QString::number(state()->smtpPort), shown);
        else if (field == QLatin1String("threshold"))
            QCOMPARE(QString::number(state()->notifyOnlyForJobsLargerThan), shown);
        else
            QCOMPARE(state()->smtpHost, shown);
    }

    // Adds by button, by Return and by button again. The third address equals the first once its
    // blanks are trimmed, so the list keeps two entries in the order they were entered.
    void recipientsAreTrimmedOnceAndRemovable()
    {
        settings().updateNotifyJobCompletion(true);
        auto *page = showPage<EmailNotifications>();
        type(page->recipientField(), QStringLiteral("  ops@example.test  "));
        page->addRecipientButton()->click();
        type(page->recipientField(), QStringLiteral("lead@example.test"));
        QTest::keyClick(page->recipientField(), Qt::Key_Return);
        type(page->recipientField(), QStringLiteral("ops@example.test"));
        page->addRecipientButton()->click();
        // The field is emptied even when the address was a duplicate and nothing was added.
        QCOMPARE(page->recipientField()->text(), QString());
        QCOMPARE(state()->notificationRecipients,
                 (QStringList{QStringLiteral("ops@example.test"), QStringLiteral("lead@example.test")}));
        QCOMPARE(page->recipientChips(), state()->notificationRecipients);
        page->removeRecipient(QStringLiteral("ops@example.test"));
        QCOMPARE(page->recipientChips(), QStringList{QStringLiteral("lead@example.test")});
    }

    void passwordIsMaskedUntilTheEyeIsPressed()
    {
        settings().updateNotifyJobCompletion(true);
        auto *page = showPage<EmailNotifications>();
        type(page->passwordField(), QStringLiteral("app-secret"));
        QCOMPARE(state()->smtpPassword, QStringLiteral("app-secret"));
        QCOMPARE(page->passwordField()->echoMode(), QLineEdit::Password);
        // The eye changes only how the field displays its text; the password was already stored
        // while masked.
        page->passwordToggle()->click();
        QCOMPARE(page->passwordField()->echoMode(), QLineEdit::Normal);
    }

    void emailTestReportsTheServicesAnswer()
    {
        settings().updateNotifyJobCompletion(true);
        auto *page = showPage<EmailNotifications>();
        // Counts the run that stops at the notice as well, so the relay's answer is the second
        // signal.
        QSignalSpy ended(page, &EmailNotifications::testEnded);
        // Incomplete settings: the notice, nothing sent.
        awaitTask(page->_handleSendTestEmail());
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Please complete SMTP settings and add at least one recipient."));
        // A relay chosen earlier whose address is gone: nothing to test,
        // and the choice says why in the language of the interface.
        settings().updateEmailServiceType(EmailServiceType::tarnvaleRelay);
        // The relay is now both selected and disabled: losing the address does not silently move
        // the choice to the other service.
        settings().updateNotificationRecipients({QStringLiteral("ops@example.test")});
        QVERIFY(page->relayChoice()->isChecked());
        QVERIFY(!page->relayChoice()->isEnabled());
        QVERIFY(!page->testButton()->isEnabled());
        LocalizationScope::instance().setUILanguage(UILanguage::german);
        QCOMPARE(page->relayChoice()->toolTip(),
                 QStringLiteral("Es ist keine E-Mail-Relay-Adresse eingerichtet, daher können keine E-Mails über das "
                                "Relay gesendet werden."));
        // Back to English, because the notice at the end is compared with its English text.
        LocalizationScope::instance().setUILanguage(UILanguage::english);
        // With its address: the relay's answer.
        FakeHttpServer relay;
        QVERIFY(relay.listen());
        // The body of the refused answer must reach the user, so the notice ends with "quota
        // exceeded".
        relay.enqueue(FakeHttpServer::Response::text("quota exceeded", 429));
        settings().updateEmailRelayAddress(relay.url().toString());
        QVERIFY(page->relayChoice()->isEnabled());
        QVERIFY(page->testButton()->isEnabled());
        page->testButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 10000);
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Failed to send test email: Relay failed: quota exceeded"));
    }

    void telegramSwitchFieldsAndTest()
    {
        FakeTelegramApi api("77:GOOD");
        QVERIFY(api.listen());
        // Set before the first send, so that requests reach the local server and not the public
        // Bot API.
        TelegramBotApi::setBaseAddressForTesting(api.baseAddress());
        auto *page = showPage<TelegramNotifications>();
        QVERIFY(!page->body()->isVisible());
        page->enableTile()->toggle();
        QVERIFY(page->body()->isVisible());
        QCOMPARE(page->tokenField()->echoMode(), QLineEdit::Password);
        QSignalSpy ended(page, &TelegramNotifications::testEnded);

        // Blanks only: the notice, nothing sent.
        type(page->tokenField(), QStringLiteral("   "));
        type(page->chatIdField(), QStringLiteral("123"));
        page->testButton()->click();
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Please enter Token / Chat ID first."));
        QCOMPARE(api.server().requestCount(), 0);

        // A wrong token: the Bot API's status and body.
        type(page->tokenField(), QStringLiteral("77:BAD"));
        QCOMPARE(state()->telegramToken, QStringLiteral("77:BAD"));
        page->testButton()->click();
        QVERIFY(!page->testButton()->isEnabled());
        page->testButton()->click(); // ignored while the first test runs
        // The blank run gave the first signal, this one gives the second; the ignored click adds
        // neither a signal nor a request.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 10000);
        QCOMPARE(api.server().requestCount(), 1);
        const QString notice = shownSnackBarText(page);
        QVERIFY2(notice.startsWith(QStringLiteral("Telegram send failed: [TelegramService] sendMessage failed : 401 ")),
                 qPrintable(notice));
        // The Bot API carries the token in the request's path, so an error text that quoted the
        // address would show it.
        QVERIFY(!notice.contains(QStringLiteral("77:BAD")));
        QVERIFY(page->testButton()->isEnabled());

        type(page->tokenField(), QStringLiteral("77:GOOD"));
        page->testButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 10000);
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Telegram test message sent successfully"));
        // Holds one text: the send with the wrong token left none behind.
        QCOMPARE(api.sentTexts(), QStringList{QStringLiteral("Tarnvale Telegram Test Message")});

        // Off: everything below the switch hides; the values stay.
        page->enableTile()->toggle();
        QVERIFY(!page->body()->isVisible());
        QCOMPARE(state()->telegramToken, QStringLiteral("77:GOOD"));
        QCOMPARE(state()->telegramChatId, QStringLiteral("123"));
        TelegramBotApi::setBaseAddressForTesting(QString());
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc output has to be included here, after
// the class.
TARN_TEST_MAIN(TestMessagingPages)
#include "test_messaging_pages.moc"
