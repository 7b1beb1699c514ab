/*
 * Drives the Slack settings page through its own widgets and compares what is on screen, what the
 * settings controller has stored and what a local fake Slack server was asked. Tests that need the
 * page first put values into the controller and then call showPage(), so the page's first look
 * comes from stored settings. From there changes travel both ways: typing stores, and a store from
 * outside shows. The connection test runs asynchronously and is awaited through the page's
 * testEnded signal. The logo test needs no page and reads painted pixels.
 */
#include "fake_slack_api.h"
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "service/messaging/slack_web_api.h"
#include "view/components/snack_bar.h"
#include "view/settings/settings_common.h"
#include "view/settings/slack_notifications_page.h"
#include "view/theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>

// The Slack settings page as a user works it: the switch and what it shows,
// what each field stores and how it shows it, the test button's rules and
// notices, and the logo's colours.
class TestSlackPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    SettingsController &settings() { return SettingsController::instance(); }
    SettingsStatePtr state() { return settings().state(); }

    // The window owns the page, and _window owns the window, so the returned pointer is good until
    // cleanup() or the next call. Tests must not delete it.
    SlackNotifications *showPage()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(760, 700);
        auto *page = new SlackNotifications(_window.get());
        page->resize(740, 680);
        _window->show();
        // QVERIFY expands to a plain return, which does not compile in a function returning a
        // pointer, hence the void lambda. A window that is never exposed marks the test as failed,
        // but showPage() still goes on and returns the page.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(_window.get())); }();
        return page;
    }

    // Replaces the whole text by real key events, so the field's own signals fire as they do for a
    // user. The first key overwrites the selection.
    static void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        // keyClicks with an empty text sends no key at all and would leave the old text in place,
        // so the selection is deleted with one Backspace.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // The background of the notice shown on the page's window.
    QString noticeStyle(QWidget *page)
    {
        // Only direct children of the window are looked at, which leaves out the labels inside the
        // page. The text has to match the notice shown now; without a match the style is empty and
        // the colour check in the caller fails.
        for (auto *label : page->window()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->isVisible() && label->text() == shownSnackBarText(page))
                return label->styleSheet();
        }
        return QString();
    }

private Q_SLOTS:
    void init()
    {
        // The preferences are renewed before the controller is reset, so a controller created
        // afterwards does not start from the values of the test before.
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        LocalizationScope::resetForTests();
    }
    void cleanup()
    {
        // The page goes with its window first, while the server address it was using is still set.
        _window.reset();
        SlackWebApi::setBaseAddressForTesting(QString());
    }

    void switchShowsTheRowsAndKeepsTheValues()
    {
        // Both values are stored while the switch is still off, to show later that the hidden rows
        // neither lose nor clear them.
        settings().updateSlackAppToken(QStringLiteral("xapp-kept"));
        settings().updateSlackUserId(QStringLiteral("U0KEPT"));
        auto *page = showPage();
        QVERIFY(page->enableTile()->isVisible());
        QVERIFY(!page->body()->isVisible());
        page->enableTile()->toggle();
        // Checked without waiting: the switch has to store and show the rows within the toggle
        // itself.
        QVERIFY(state()->slackNotifyEnabled);
        QVERIFY(page->body()->isVisible());
        QCOMPARE(page->appTokenField()->text(), QStringLiteral("xapp-kept"));
        QCOMPARE(page->userIdField()->text(), QStringLiteral("U0KEPT"));
        QCOMPARE(page->guideLink()->text(), QStringLiteral("Slack Remote Control Setup Guide"));
        QCOMPARE(page->noteLabel()->text(), QStringLiteral("Note: Requires App Token (xapp-...) and Bot Token (xoxb-...)"));
        page->enableTile()->toggle();
        QVERIFY(!state()->slackNotifyEnabled);
        QVERIFY(!page->body()->isVisible());
        QCOMPARE(state()->slackAppToken, QStringLiteral("xapp-kept"));
        QCOMPARE(state()->slackUserId, QStringLiteral("U0KEPT"));
    }

    void fieldsStoreEachKeystrokeAndFollowTheSettings()
    {
        settings().updateSlackNotifyEnabled(true);
        auto *page = showPage();
        QCOMPARE(page->appTokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(page->botTokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(page->userIdField()->echoMode(), QLineEdit::Normal);

        // The spy starts after the switch was set and the page built, so it counts only the stores
        // caused by typing.
        QSignalSpy changes(&settings(), &SettingsController::stateChanged);
        QTest::keyClicks(page->appTokenField(), QStringLiteral("xapp-1"));
        QCOMPARE(changes.size(), 6); // one store per keystroke
        QCOMPARE(state()->slackAppToken, QStringLiteral("xapp-1"));
        // Stored as typed, blanks included.
        type(page->botTokenField(), QStringLiteral(" xoxb-2 "));
        QCOMPARE(state()->slackBotToken, QStringLiteral(" xoxb-2 "));
        type(page->userIdField(), QStringLiteral("U0ME"));
        QCOMPARE(state()->slackUserId, QStringLiteral("U0ME"));

        // A change from elsewhere shows; the cursor ends up after the text.
        settings().updateSlackUserId(QStringLiteral("U0ELSEWHERE"));
        QCOMPARE(page->userIdField()->text(), QStringLiteral("U0ELSEWHERE"));
        // "U0ELSEWHERE" has 11 characters, so 11 is the position behind the last one.
        QCOMPARE(page->userIdField()->cursorPosition(), 11);
        // Typing in the middle of a field is not disturbed by its own store.
        page->userIdField()->setCursorPosition(3);
        // The cursor stands between "U0E" and "LSEWHERE". The X is stored, the store signals a
        // change, and the page hears of its own change; if it then set the text again, the cursor
        // would jump to 12 instead of standing at 4.
        QTest::keyClicks(page->userIdField(), QStringLiteral("X"));
        QCOMPARE(state()->slackUserId, QStringLiteral("U0EXLSEWHERE"));
        QCOMPARE(page->userIdField()->cursorPosition(), 4);
    }

    void testButtonRulesAndNotices()
    {
        // The fake server is given the one app token and the one bot token it accepts. It has to
        // be listening before its address is handed to the web API.
        FakeSlackApi slack(QStringLiteral("xapp-good"), QStringLiteral("xoxb-good"));
        QVERIFY(slack.listen());
        SlackWebApi::setBaseAddressForTesting(slack.baseAddress());
        settings().updateSlackNotifyEnabled(true);
        auto *page = showPage();
        QSignalSpy ended(page, &SlackNotifications::testEnded);
        // The button needs all three fields. It is off with none and with two of them filled, goes
        // on with the third, and goes off again when one is emptied.
        QVERIFY(!page->testButton()->isEnabled());
        QCOMPARE(page->testButton()->text(), QStringLiteral("Send Test Message"));
        type(page->appTokenField(), QStringLiteral("xapp-bad"));
        type(page->botTokenField(), QStringLiteral("xoxb-good"));
        QVERIFY(!page->testButton()->isEnabled());
        type(page->userIdField(), QStringLiteral("U0ME"));
        QVERIFY(page->testButton()->isEnabled());
        type(page->botTokenField(), QString());
        QVERIFY(!page->testButton()->isEnabled());
        type(page->botTokenField(), QStringLiteral("xoxb-good"));

        struct Case {
            QString appToken, botToken, user;
            bool success;
            QString notice;
        };
        // The cases fail one step later each time: the app token is refused, then the bot token,
        // then the user, and the last one gets through. The wording of the notice tells which step
        // failed.
        const QList<Case> cases{
            {"xapp-bad", "xoxb-good", "U0ME", false, "App Token Error: invalid_auth"},
            {"xapp-good", "xoxb-bad", "U0ME", false, "Bot/User Error: invalid_auth"},
            {"xapp-good", "xoxb-good", "nobody", false, "Bot/User Error: channel_not_found"},
            {"xapp-good", "xoxb-good", "U0ME", true, "Connection Successful! Check your Slack DM."},
        };
        for (const Case &c : cases) {
            type(page->appTokenField(), c.appToken);
            type(page->botTokenField(), c.botToken);
            type(page->userIdField(), c.user);
            // The spy keeps counting over all cases, so each run waits for one more than before:
            // the third case starts at 2 and waits for 3.
            const int before = int(ended.size());
            page->testButton()->click();
            // These checks rely on no event loop having run since the click, so the test cannot
            // have ended yet.
            QVERIFY(page->isTesting());
            QVERIFY(!page->testButton()->isEnabled());
            QCOMPARE(page->testButton()->text(), QStringLiteral("Testing..."));
            page->testButton()->click(); // ignored while the test runs
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), before + 1, 10000);
            QCOMPARE(shownSnackBarText(page), c.notice);
            // The style sheet holds the colour with its alpha first, so the success green is
            // looked for as "#ff2e7d32".
            const QColor expected = c.success ? QColor(0x2e, 0x7d, 0x32) : currentTheme().error;
            QVERIFY2(noticeStyle(page).contains(expected.name(QColor::HexArgb)), qPrintable(noticeStyle(page)));
            QVERIFY(page->testButton()->isEnabled());
        }
        // One opening for each of the four cases: the ignored second clicks started nothing. Only
        // the last case left a post, so a refused token or an unknown user sends no message.
        QCOMPARE(slack.openCount(), 4);
        QCOMPARE(slack.posts.size(), 1);
        QCOMPARE(slack.posts.first().body.value("channel").toString(), QStringLiteral("U0ME"));
    }

    // The page in English, German (the longest texts) and the dark theme;
    // TARN_SLACK_SHOTS names a folder for pictures of it.
    void looks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << false << "Enable Slack Remote Control";
        QTest::newRow("de") << "de" << false << "Slack-Fernsteuerung aktivieren";
        QTest::newRow("dark") << "en" << true << "Enable Slack Remote Control";
    }
    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(QString, title);
        settings().updateSlackNotifyEnabled(true);
        settings().updateSlackAppToken(QStringLiteral("xapp-1-A0FAKE"));
        settings().updateSlackBotToken(QStringLiteral("xoxb-2-FAKE"));
        settings().updateSlackUserId(QStringLiteral("U12345678"));
        auto *page = showPage();
        // Language and theme change after the page is on screen, so the page has to translate and
        // recolour itself rather than just start out right.
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Both are shared by the whole process. The guard also runs when a failed check returns
        // early, so the next row starts in English and light.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        QCoreApplication::processEvents();
        QCOMPARE(page->enableTile()->findChildren<QLabel *>().first()->text(), title);
        QVERIFY(page->guideLink()->styleSheet().contains(currentTheme().link().name()));
        // The page takes the height it asks for, so the picture shows all of it and not just what
        // fits in the window.
        page->resize(740, page->sizeHint().height());
        const QPixmap pm = page->grab();
        QVERIFY(!pm.isNull());
        const QString dir = qEnvironmentVariable("TARN_SLACK_SHOTS");
        // Without the variable no file is written. The row's tag keeps the pictures apart, as in
        // slack_page_de.png; the folder has to exist, since saving does not create it.
        if (!dir.isEmpty())
            QVERIFY(pm.save(dir + QStringLiteral("/slack_page_") + QTest::currentDataTag() + QStringLiteral(".png")));
    }

    void logoBarsInTheirColours()
    {
        // The image starts fully transparent, so any alpha found later comes from the logo. The
        // painter is ended before pixels are read.
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        SlackLogoIcon::paintLogo(p, QRectF(0, 0, 64, 64));
        p.end();
        // The middle of each bar; the corners stay empty.
        QCOMPARE(image.pixelColor(32, 10), QColor(0xE0, 0x1E, 0x5A));
        // Points opposite each other mirror around the centre of the 64 pixel square: 10 from one
        // edge is 54 from the other.
        QCOMPARE(image.pixelColor(32, 54), QColor(0x2E, 0xB6, 0x7D));
        QCOMPARE(image.pixelColor(10, 32), QColor(0x36, 0xC5, 0xF0));
        QCOMPARE(image.pixelColor(54, 32), QColor(0xEC, 0xB2, 0x2E));
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    }
};

// The test class is declared in a .cpp, so its moc file has to be included here, after the class.
TARN_TEST_MAIN(TestSlackPage)
#include "test_slack_page.moc"
