/*
 * Drives the real settings page in a shown window and checks each action on three sides: the
 * widgets, the state held by SettingsController, and what a local fake Discord received. Each test
 * sets up stored values, has showPage() build the page over them, then types, toggles or clicks.
 * The controller, the locale, the theme and the gateway problem are process-wide, so init() and a
 * guard in looks() put them back between tests. Network runs end in the testEnded signal, which
 * the sending test counts.
 */
#include "fake_discord.h"
#include "test_env.h"

#include "controller/messaging/discord_control_service.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "service/messaging/discord_rest.h"
#include "view/components/snack_bar.h"
#include "view/settings/discord_notifications_page.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

// The Discord settings page as a user works it: the switch and what it
// shows, what each field stores, when the test button may be pressed, what
// the test sends and says, and the line naming Discord's last refusal. With
// TARN_DISCORD_SHOTS set to a folder, the look test saves its pictures there.
class TestDiscordPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    // Asked anew on each call, so a check made after a change reads what the controller holds
    // then.
    SettingsStatePtr state() { return SettingsController::instance().state(); }

    // The page is a child of _window and dies with it, so the returned pointer holds only until
    // cleanup() or the next showPage(). Settings that the page should open with must be stored
    // before this call.
    DiscordNotifications *showPage()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(760, 700);
        auto *page = new DiscordNotifications(_window.get());
        page->resize(740, 680);
        _window->show();
        // QVERIFY leaves its function with a plain return, which does not fit one returning a
        // pointer; the lambda gives it a void function. A failure is recorded, yet the page is
        // still returned.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(_window.get())); }();
        return page;
    }

    // Clears first, because keyClicks() would otherwise add to the old text. Each character
    // arrives as its own key event, so the page reacts to every one.
    static void type(QLineEdit *field, const QString &text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        LocalizationScope::resetForTests();
        DiscordGatewayProblem::instance().set(std::nullopt);
    }
    // Also runs after a failed check has ended a test early. The fakes, being locals of their
    // test, are already gone by then, while the page lives until the reset here.
    void cleanup()
    {
        _window.reset();
        DiscordRest::setBaseAddressForTesting(QString());
    }

    void switchAndFields()
    {
        auto *page = showPage();
        // Off at first: only the switch row.
        QVERIFY(!page->body()->isVisible());
        page->enableTile()->toggle();
        QVERIFY(state()->discordNotifyEnabled);
        QVERIFY(page->body()->isVisible());
        QCOMPARE(page->botTokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(page->userIdField()->echoMode(), QLineEdit::Normal);

        // Each keystroke is stored unchanged; the button waits for all three.
        QVERIFY(!page->testButton()->isEnabled());
        // The blanks around the token must survive storing; they are not trimmed on the way in.
        type(page->botTokenField(), QStringLiteral(" tok "));
        QCOMPARE(state()->discordBotToken, QStringLiteral(" tok "));
        type(page->userIdField(), QStringLiteral("123"));
        QCOMPARE(state()->discordUserId, QStringLiteral("123"));
        QVERIFY(!page->testButton()->isEnabled());
        type(page->applicationIdField(), QStringLiteral("555"));
        QCOMPARE(state()->discordApplicationId, QStringLiteral("555"));
        QVERIFY(page->testButton()->isEnabled());
        // With all of "123" selected, one Backspace empties the field, so a single key press must
        // both clear the stored id and disable the button.
        page->userIdField()->selectAll();
        QTest::keyClick(page->userIdField(), Qt::Key_Backspace);
        QCOMPARE(state()->discordUserId, QString());
        QVERIFY(!page->testButton()->isEnabled());

        // A value stored elsewhere reaches the field; typing is not disturbed.
        SettingsController::instance().updateDiscordUserId(QStringLiteral("777"));
        QCOMPARE(page->userIdField()->text(), QStringLiteral("777"));
        // Position 3 is the end of "777", so a user can go on typing after the new text.
        QCOMPARE(page->userIdField()->cursorPosition(), 3);

        // Off keeps the values; on shows them again.
        page->enableTile()->toggle();
        QVERIFY(!page->body()->isVisible());
        QCOMPARE(state()->discordBotToken, QStringLiteral(" tok "));
        page->enableTile()->toggle();
        QCOMPARE(page->botTokenField()->text(), QStringLiteral(" tok "));
        QCOMPARE(page->applicationIdField()->text(), QStringLiteral("555"));
    }

    void testRegistersAndSends()
    {
        // The gateway is declared before the API that keeps a pointer to it, so it is destroyed
        // after it.
        FakeDiscordGateway gateway("MTAx.GOOD");
        FakeDiscordApi api("MTAx.GOOD", &gateway);
        QVERIFY(api.listen());
        api.reachableUsers = {QStringLiteral("123")};
        DiscordRest::setBaseAddressForTesting(api.baseAddress());
        auto &settings = SettingsController::instance();
        // User and application id are stored up front, which leaves the token as the one value
        // that changes between the three runs.
        settings.updateDiscordNotifyEnabled(true);
        settings.updateDiscordUserId(QStringLiteral("123"));
        settings.updateDiscordApplicationId(QStringLiteral("555"));
        auto *page = showPage();
        QSignalSpy ended(page, &DiscordNotifications::testEnded);

        // Blanks only: said so, no message.
        type(page->botTokenField(), QStringLiteral("   "));
        // A disabled button ignores click(), so an end signal here also shows that three blanks
        // count as filled for the button and are turned down only once the test runs.
        page->testButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Bot token and user id are required."));
        QVERIFY(api.messages.isEmpty());

        // A wrong token: Discord's answer, never the token.
        type(page->botTokenField(), QStringLiteral("MTAx.BAD"));
        page->testButton()->click();
        // Checked before the event loop turns again, while the reply cannot have been handled yet.
        QVERIFY(page->isTesting());
        QVERIFY(!page->testButton()->isEnabled());
        QCOMPARE(page->testButton()->text(), QStringLiteral("Testing..."));
        page->testButton()->click(); // ignored while the first test runs
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 10000);
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Error: 401: Unauthorized"));
        // The refused token stops the run before any command is registered, which is why the count
        // after the good run is exactly 1.
        QVERIFY(api.commandPuts.isEmpty());
        QVERIFY(page->testButton()->isEnabled());
        QCOMPARE(page->testButton()->text(), QStringLiteral("Send Test Message"));

        // The right token: the five commands registered, the direct message
        // sent, the green notice.
        type(page->botTokenField(), QStringLiteral("MTAx.GOOD"));
        page->testButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 10000);
        QCOMPARE(shownSnackBarText(page), QStringLiteral("Connection successful! Check your Discord DM."));
        QCOMPARE(api.commandPuts.size(), 1);
        QCOMPARE(api.commandPuts.first().size(), 5);
        QCOMPARE(api.messages.size(), 1);
        QCOMPARE(api.messages.first().content(), QStringLiteral("🔔 Tarnvale Discord connection test"));
    }

    // Only the start of each text is compared, so wording after it may change freely.
    void refusalLine_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("start");
        QTest::newRow("4014: the missing intent") << 4014 << "Discord refused the connection: the bot lacks the Message "
                                                           "Content intent.";
        QTest::newRow("4004: the token") << 4004 << "Discord refused the bot token.";
        QTest::newRow("4012: another reason") << 4012 << "Discord closed the gateway connection for good.";
    }
    void refusalLine()
    {
        QFETCH(int, code);
        QFETCH(QString, start);
        // Switched on first, so that a hidden page body cannot be the reason the line is not seen.
        SettingsController::instance().updateDiscordNotifyEnabled(true);
        auto *page = showPage();
        QVERIFY(!page->problemLine()->isVisible());
        // The open page must follow at once: no event loop turn lies between setting the code and
        // the check.
        DiscordGatewayProblem::instance().set(code);
        QVERIFY(page->problemLine()->isVisible());
        QVERIFY2(page->problemLine()->text().startsWith(start), qPrintable(page->problemLine()->text()));
        DiscordGatewayProblem::instance().set(std::nullopt);
        QVERIFY(!page->problemLine()->isVisible());
    }

    // The page filled in, with the refusal line, in English, German and the
    // dark theme: every text fits and nothing is cut.
    void looks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en") << "en" << false;
        QTest::newRow("de") << "de" << false;
        QTest::newRow("dark") << "en" << true;
    }
    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(
            createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Runs on every way out, including a failed check. init() does not reset the theme, so
        // without this the dark row would colour later tests.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        auto &settings = SettingsController::instance();
        settings.updateDiscordNotifyEnabled(true);
        settings.updateDiscordBotToken(QStringLiteral("MTAx.token"));
        settings.updateDiscordUserId(QStringLiteral("123456789012345678"));
        settings.updateDiscordApplicationId(QStringLiteral("555000111222333444"));
        DiscordGatewayProblem::instance().set(4014);
        auto *page = showPage();
        // Wrapped text makes the height depend on the width. heightForWidth() gives -1 for a
        // widget without such a dependency, and then the size hint is used.
        page->resize(740, page->heightForWidth(740) > 0 ? page->heightForWidth(740) : page->sizeHint().height());
        _window->resize(760, page->height() + 20);
        // Lets pending layout work finish before anything is measured.
        QCoreApplication::processEvents();
        // The wrapped refusal line and the helper lines are shown whole.
        QVERIFY(page->problemLine()->isVisible());
        QVERIFY(page->problemLine()->height() >= page->problemLine()->heightForWidth(page->problemLine()->width()));
        // Unwrapped labels need their full hint width, less one pixel: a hint of 120 passes at 119
        // and fails at 118. Wrapped labels may be narrower than their hint, so they are skipped.
        for (QLabel *label : page->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty())
                QVERIFY2(label->width() >= label->sizeHint().width() - 1, qPrintable(label->text()));
        }
        const QPixmap shot = _window->grab();
        QVERIFY(!shot.isNull());
        // The row tag keeps the pictures apart, as in discord_page_de.png. The folder must already
        // exist, since save() does not create it and its failure fails the test.
        const QString dir = qEnvironmentVariable("TARN_DISCORD_SHOTS");
        if (!dir.isEmpty())
            QVERIFY(shot.save(dir + QStringLiteral("/discord_page_") + QTest::currentDataTag() + QStringLiteral(".png")));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included here, after
// the class.
TARN_TEST_MAIN(TestDiscordPage)
#include "test_discord_page.moc"
