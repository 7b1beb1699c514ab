/*
 * Drives the main window's life outside its pages: restoring and saving its place, starting child
 * windows, closing to the tray or quitting, and unlocking. Process-wide hooks for exiting,
 * launching and quitting are replaced with recorders, so the test process survives what it
 * triggers. Calls that wait for a dialog are started without waiting, the dialog is found among
 * the top-level widgets and answered, and only then is the call waited for. Much of the tested
 * state sits in singletons and globals, so it is set again before each test and dialogs, window,
 * tray and server are removed afterwards.
 */
#include "../db/db_test_util.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/app_startup.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shell/app_lock.h"
#include "controller/shell/app_quit.h"
#include "controller/shell/tray_commands.h"
#include "controller/shell/window_preferences.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "util/clock.h"
#include "service/shell/comm.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "util/window_geometry.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/shell/app_lock_dialog.h"
#include "view/shell/tray.h"
#include "view/shell/shell_join.h"
#include "view/shell/window_control.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QScopeGuard>

namespace {
// Returns null when no dialog is visible, so tests can poll it until one appears and cleanup() can
// loop on it until none is left. It suits tests with a single dialog open.
QDialog *shownDialog()
{
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            found = d;
    }
    return found;
}

// A visible dialog other than `except`: the set of top-level widgets has no
// order, so "the last one" may be either of two open dialogs.
QDialog *openDialogBesides(const QDialog *except)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d != except && d->isVisible())
            return d;
    }
    return nullptr;
}

// Matches the whole label, so callers take the text from AppLocalizations in the language
// currently applied. The result is null if no button has that label.
CustomFilledButton *filledButton(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<CustomFilledButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Asked afresh on each call, so the key belongs to the displays present at that moment and agrees
// with the one WindowControl uses.
QString key()
{
    return WindowControl::displayConfigurationId();
}

// Closing the main window quits (no tray): whether the quit would end rclone
// goes to `quitWith`. The guard undoes the quit's hooks and the transfers.
[[nodiscard]] auto recordQuit(std::optional<bool> &quitWith)
{
    // Stands in for the real end of the application. An empty `quitWith` means that no quit was
    // reached; otherwise it holds the flag the quit passed on. The caller's optional is captured
    // by reference and has to outlive the returned guard.
    AppQuit::hooks().closeApp = [&quitWith](bool killRclone) -> QCoro::Task<> {
        quitWith = killRclone;
        co_return;
    };
    // The guard does not put this back; init() does so before the next test.
    WindowControl::trayAvailable() = [] { return false; };
    return qScopeGuard([] {
        AppQuit::hooks() = {};
        CoreStatsNotifier::resetInstance();
    });
}

// A group of a job counted as running (rclone job id `id`).
JobGroupInfoPtr runningGroup(qint64 id)
{
    // Only the id string is filled in, as "job/7" for id 7. The other members keep their defaults.
    auto group = std::make_shared<JobGroupInfo>();
    group->jobGroupIdString = QStringLiteral("job/%1").arg(id);
    return group;
}
} // namespace

// Window placement and saving, child windows, closing, the tray and the app
// lock prompt.
namespace {
// Switches the lock on with `password` as the settings page does.
bool lockWindowWith(const QString &password)
{
    // The lock is switched on only if storing the password succeeded, since && skips the second
    // call otherwise. waitFor() runs the event loop until the password task is done.
    return QCoro::waitFor(AppLock::setPassword(password)) && AppLock::setEnabled(true);
}
} // namespace

// Each test function, and each data row of one, runs between its own init() and cleanup(). Tests
// may therefore leave the window hidden or moved, but a hook that init() does not set has to be
// undone by the test itself.
class TestShellWindows : public QObject {
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(). MainPageContext and WindowControl are given the
    // same pointer.
    QMainWindow *_window = nullptr;
    // Empty until something asks the process to exit. The optional keeps "no exit" apart from an
    // exit with code 0.
    std::optional<int> _exitCode;

private Q_SLOTS:
    void init()
    {
        // Preferences are renewed before the singletons are dropped, so an instance created later
        // in the test cannot have read values from the previous one.
        TestEnv::freshPreferences();
        SecureSharedPreferences::resetInstance();
        SettingsController::resetInstance();
        Global::setWindowId(0);
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
        _exitCode.reset();
        // Records the code instead of ending the process, so code after an exit request goes on
        // running and tests can inspect the state it leaves.
        WindowControl::exitHandler() = [this](int code) { _exitCode = code; };
        // The test screen has no system tray; a desktop with one is assumed
        // unless a test says otherwise.
        WindowControl::trayAvailable() = [] { return true; };
        _window = new QMainWindow;
        MainPageContext::set(_window);
        WindowControl::setWindow(_window);
    }
    void cleanup()
    {
        // Open dialogs are answered with false while the window still exists, which lets
        // coroutines waiting on them finish. The loop relies on closeDialog() leaving the dialog
        // hidden; one that stayed visible would be found again without end.
        while (QDialog *d = shownDialog())
            DialogHost::closeDialog(d, QVariant(false));
        delete _window;
        // Events already queued are delivered while the tray and the comm server still exist; both
        // are dropped afterwards.
        QCoreApplication::processEvents();
        Tray::resetInstance();
        CommServer::resetInstance();
    }

    void placement_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QString>("saved"); // null: nothing saved
        QTest::addColumn<bool>("startMinimized");
        QTest::addColumn<QRect>("geometry");
        // Two minimums occur: 800 by 600 once a saved geometry is restored, and 1024 by 768 when
        // the default is used.
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("moved"); // moved onto the screen: only the size is as saved
        // The saved text is left, top, width and height joined by dashes: "30.0-40.0-900.0-700.0"
        // is a 900 by 700 window at (30, 40).
        QTest::newRow("saved geometry") << 0 << "30.0-40.0-900.0-700.0" << false << QRect(30, 40, 900, 700)
                                        << QSize(800, 600) << true << false;
        // The test screen is the only display: a place off it, or a title
        // bar above it, is moved onto it.
        QTest::newRow("left of every display") << 0 << "-1500.0-0.0-1100.0-800.0" << false
                                               << QRect(-1500, 0, 1100, 800) << QSize(800, 600) << true << true;
        QTest::newRow("below and right of every display") << 0 << "5000.0-4000.0-1024.0-768.0" << false
                                                          << QRect(5000, 4000, 1024, 768) << QSize(800, 600) << true
                                                          << true;
        // A dash can be a separator or a minus sign. In "100.0--300.0-1024.0-768.0" the second of
        // the two dashes belongs to the number, giving a top of -300; a plain split at dashes
        // would misread it.
        QTest::newRow("title bar above the display") << 0 << "100.0--300.0-1024.0-768.0" << false
                                                     << QRect(100, -300, 1024, 768) << QSize(800, 600) << true << true;
        // Three numbers instead of four are treated like nothing saved. The empty rectangle in the
        // default rows is not compared with anything.
        QTest::newRow("unreadable, default") << 0 << "1.0-2.0-3.0" << false << QRect() << QSize(1024, 768) << false
                                             << false;
        QTest::newRow("nothing saved, default") << 0 << QString() << false << QRect() << QSize(1024, 768) << false
                                                << false;
        QTest::newRow("started hidden") << 0 << "30.0-40.0-900.0-700.0" << true << QRect(30, 40, 900, 700)
                                        << QSize(800, 600) << true << false;
        QTest::newRow("child at the main window's geometry") << 3 << "30.0-40.0-900.0-700.0" << false
                                                             << QRect(30, 40, 900, 700) << QSize(800, 600) << true
                                                             << false;
    }
    void placement()
    {
        QFETCH(int, windowId);
        QFETCH(QString, saved);
        QFETCH(bool, startMinimized);
        QFETCH(QRect, geometry);
        QFETCH(bool, moved);
        Global::setWindowId(windowId);
        // A null string stands for no entry at all, which differs from an entry holding an empty
        // text.
        if (!saved.isNull())
            Preferences::instance().setString(key(), saved);
        Preferences::instance().setBool(QStringLiteral("tarn.startMinimized"), startMinimized);
        const bool restored = WindowControl::restoreWindowPositionAndSizeFromPrefs(_window);
        // QTEST compares with the named column of the current row, which is why "restored" and
        // "minimum" are not fetched above.
        QTEST(restored, "restored");
        QTEST(_window->minimumSize(), "minimum");
        // Restoring also shows the window, unless the preference asks for a hidden start. The
        // geometry is applied in both cases.
        QCOMPARE(_window->isVisible(), !startMinimized);
        if (restored) {
            QCOMPARE(_window->size(), geometry.size());
            if (moved) {
                const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
                // The strip stands for the title bar, 32 pixels high. Its width is capped at the
                // screen's, because a wider one could not be contained: on a screen 800 wide, a
                // window of 1100 is checked with an 800 strip and so has to start at the left
                // edge.
                const QRect titleBar(_window->pos(), QSize(std::min(_window->width(), screen.width()), 32));
                QVERIFY2(screen.contains(titleBar), qPrintable(QStringLiteral("title bar at %1,%2 on %3x%4")
                                                                   .arg(titleBar.x())
                                                                   .arg(titleBar.y())
                                                                   .arg(screen.width())
                                                                   .arg(screen.height())));
            } else {
                QCOMPARE(_window->pos(), geometry.topLeft());
            }
        } else {
            // The default size equals the default minimum, so a window without a usable entry
            // starts as small as it is allowed to be.
            QCOMPARE(_window->size(), QSize(1024, 768));
        }
        // placement() is the test that sets another window id; a check that fails earlier returns
        // at once, and init() then resets the id.
        Global::setWindowId(0);
    }

    void savingUsesTheDisplaySetKey()
    {
        // The window is asked for 900 by 650 but ends up at 1024 by 768. The stored text has to
        // carry the size the window really has, not the requested one.
        _window->setGeometry(100, 120, 900, 650);
        WindowControl::saveWindowPositionAndSizeToPrefs(_window);
        QVERIFY(key().startsWith(QStringLiteral("display-config-")));
        QCOMPARE(Preferences::instance().getString(key()),
                 std::optional<QString>(WindowGeometry::geometryText(QRectF(_window->geometry()))));
        QVERIFY(Preferences::instance().getString(key())->endsWith(QStringLiteral("-1024.0-768.0")));
    }

    void childWindowsGetTheirArguments()
    {
        QList<QStringList> started;
        WindowControl::launcher() = [&](QString program, QStringList arguments) {
            started << (QStringList{program} + arguments);
            // The launch is recorded first, so the size is 1 for the first call, which reports
            // success, and 2 for the second, which reports a failed start.
            return started.size() == 1;
        };
        Global::setCommPort(45999);
        // Asking for the next id does not use it up: the first child started below still gets this
        // number, and the second gets the one after it.
        const int first = WindowControl::nextWindowId();
        QCOMPARE(first, WindowControl::kFirstChildWindowId);
        WindowControl::createClientWindow();
        WindowControl::createClientWindow(); // fails to start: logged
        QCOMPARE(started.size(), 2);
        // mid(1) drops the program path in front. What remains is the flag, the window id, the
        // main window's port and the key a child needs to connect back.
        QCOMPARE(started[0].mid(1), (QStringList{"--client-window-standalone", QString::number(first), "45999",
                                                 Global::commClientAuthKey()}));
        // Index 2 is the window id, after the program and the flag.
        QCOMPARE(started[1].at(2), QString::number(first + 1));
        QCOMPARE(started[0].at(0), QCoreApplication::applicationFilePath());
        QCOMPARE(Global::commClientAuthKey().size(), 32);
    }

    void closingTheMainWindow_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("lockOn");
        // Both rows have a tray; they differ in the lock alone. Closing without a tray is covered
        // by closingWithoutATrayQuits().
        QTest::newRow("with a tray: hidden") << true << false;
        QTest::newRow("with a tray: hidden, locked") << true << true;
    }
    void closingTheMainWindow()
    {
        QFETCH(bool, tray);
        QFETCH(bool, lockOn);
        _window->show();
        // Waiting until the window is really on screen makes the later check meaningful: being
        // invisible is then the result of the close.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        WindowControl::trayAvailable() = [tray] { return tray; };
        Global::setAppLockOn(lockOn);
        // This finishes although nobody answers a dialog, so the tray notice is not part of
        // closeWindow(); it is asked for separately through trayNotice().
        QCoro::waitFor(WindowControl::closeWindow(_window));
        QVERIFY(!_window->isVisible());
        // With the lock on, hiding the window also locks the application; without it, the state
        // stays unlocked.
        QCOMPARE(Global::appLocked(), lockOn);
        QVERIFY(Tray::instance().isSetUp());
        QVERIFY(!_exitCode);
        // The menu is built from the remotes and saved mounts.
        QTRY_VERIFY(!Tray::instance().menuItems().isEmpty());
        QCOMPARE(Tray::instance().menuItems().first().key, QStringLiteral("show-window"));
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
    }

    // The tray menu follows a live switch of the language as every other
    // text does: German after the switch on the settings page, English
    // again after switching back, the window staying hidden in between.
    void trayMenuFollowsALiveLanguageSwitch()
    {
        // Runs on an early return from a failed check as well, so the tests that follow find
        // English texts.
        const auto english = qScopeGuard([] { SettingsController::instance().updateUILanguage(UILanguage::english); });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QCoro::waitFor(WindowControl::closeWindow(_window));
        QVERIFY(!_window->isVisible());
        QVERIFY(Tray::instance().isSetUp());
        // Every entry of the menu as the user reads it, submenus' included.
        const std::function<QStringList(QMenu *)> shown = [&shown](QMenu *menu) {
            // Collects depth first: an entry's own text comes before the texts of its submenu. The
            // std::function is what lets the lambda call itself by name.
            QStringList texts;
            for (QAction *a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                texts << a->text();
                if (a->menu())
                    texts << shown(a->menu());
            }
            return texts;
        };
        const QStringList inEnglish{"Show Window", "Open", "Mount", "New mount", "Exit"};
        QTRY_COMPARE(shown(Tray::instance().menu()), inEnglish);
        SettingsController::instance().updateUILanguage(UILanguage::german);
        const AppLocalizations &t = AppLocalizations::of();
        // Compared with a fixed German word, because the next check takes its expected texts from
        // the same localizations and would also pass if both had stayed English. "Beenden" further
        // down serves the same purpose for the menu itself.
        QCOMPARE(t.showWindow(), QStringLiteral("Fenster anzeigen"));
        // Polled because the menu may be rebuilt some time after the language switch.
        QTRY_COMPARE(shown(Tray::instance().menu()), (QStringList{t.showWindow(), t.open(), t.mount(), t.newMount(), t.exit()}));
        QVERIFY(shown(Tray::instance().menu()).contains(QStringLiteral("Beenden")));
        SettingsController::instance().updateUILanguage(UILanguage::english);
        QTRY_COMPARE(shown(Tray::instance().menu()), inEnglish);
        QVERIFY(!_window->isVisible());
    }

    // Without a system tray there is nowhere to come back from: closing the
    // main window quits the application (asking first while transfers
    // run), and no notice points to a tray.
    void closingWithoutATrayQuits_data()
    {
        QTest::addColumn<bool>("transfers");
        // Matters only while transfers run; without them the question is not asked.
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("quits");
        QTest::newRow("nothing running") << false << false << true;
        QTest::newRow("transfers running, confirmed") << true << true << true;
        QTest::newRow("transfers running, kept") << true << false << false;
    }
    void closingWithoutATrayQuits()
    {
        QFETCH(bool, transfers);
        QFETCH(bool, answer);
        QFETCH(bool, quits);
        // Drops jobs counted by earlier tests, so the row alone decides whether transfers are
        // running.
        CoreStatsNotifier::resetInstance();
        if (transfers)
            CoreStatsNotifier::instance().addJob(runningGroup(7), nullptr);
        QStringList asked;
        std::optional<bool> quitWith;
        // Declared after `asked` and `quitWith`, so it is destroyed first and the hooks that refer
        // to both are gone before they are.
        const auto reset = recordQuit(quitWith);
        // Answers the quit question from the row without opening a dialog, and keeps the title so
        // the number of questions can be checked.
        AppQuit::hooks().confirm = [&](QString title, QString) -> QCoro::Task<bool> {
            asked << title;
            co_return answer;
        };
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // The notice returns true, which lets the close go on, yet shows nothing. The preference
        // stays unset, so the notice is not used up by a desktop that has no tray.
        QVERIFY(QCoro::waitFor(WindowControl::trayNotice(_window)));
        QVERIFY(!shownDialog());
        QVERIFY(!Preferences::instance().getBool(QString::fromLatin1(WindowPreferences::kTrayNoticeKey)));
        QCoro::waitFor(WindowControl::closeWindow(_window));
        QCOMPARE(asked.size(), transfers ? 1 : 0);
        QCOMPARE(quitWith.has_value(), quits);
        if (quits)
            QCOMPARE(*quitWith, true); // "tarn.killRcloneWithApp" absent
        // The window stays visible even in the rows that quit, because the replaced closeApp hook
        // only records the call.
        QVERIFY(_window->isVisible());
        QVERIFY(!_window->isMinimized());
        QVERIFY(!Tray::instance().isSetUp());
    }

    // The question when the main window closes while transfers run, as the
    // quit asks it: titled as a quit question (not as the tray notice), its
    // buttons saying what they do in each language ("Abbrechen" beside
    // "cancel the transfers" read as doing that), Enter keeping the app.
    void quitQuestionSaysWhatItDoes_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("German") << QStringLiteral("de");
    }
    void quitQuestionSaysWhatItDoes()
    {
        QFETCH(QString, locale);
        // Applied before the window is closed, so the question is built in the row's language and
        // can be compared with the texts fetched below.
        LocalizationScope::instance().applyLocale(QLocale(locale));
        CoreStatsNotifier::resetInstance();
        CoreStatsNotifier::instance().addJob(runningGroup(7), nullptr);
        std::optional<bool> quitWith;
        const auto reset = recordQuit(quitWith);
        const auto english = qScopeGuard([] { LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en"))); });
        // The real question is used here, unlike in closingWithoutATrayQuits(), where a stub
        // answers.
        AppQuit::hooks().confirm = &confirmQuit;
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // Not waited for yet: the task is suspended on the question, and waiting now would block
        // before the test could answer it.
        auto closing = WindowControl::closeWindow(_window);
        QTRY_VERIFY(shownDialog());
        QDialog *question = shownDialog();
        const AppLocalizations &t = AppLocalizations::of();
        QStringList texts;
        for (QLabel *l : question->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(t.quitAppTitle()), qPrintable(texts.join(u'|')));
        QVERIFY(!texts.contains(t.appRunningInBackgroundTitle()));
        QVERIFY(texts.contains(t.confirmQuitAppAndCancelAllActiveTransfers()));
        QStringList buttons;
        for (CustomFilledButton *b : question->findChildren<CustomFilledButton *>())
            buttons << b->text();
        // The list also fixes the order in which the buttons are found: quitting first, keeping
        // the application open second.
        QCOMPARE(buttons, (QStringList{t.quitApp(), t.keepAppOpen()}));
        QVERIFY(!buttons.contains(t.cancel()) && !buttons.contains(t.ok()));
        // Sent to the window rather than to a chosen button, so the dialog itself decides what
        // Enter triggers, as it does for a user.
        QTest::keyClick(question->windowHandle(), Qt::Key_Return);
        QCoro::waitFor(closing);
        // Still empty: Enter chose to keep the application open, so closeApp was not called.
        QVERIFY(!quitWith.has_value());
        QVERIFY(!shownDialog());
    }

    void trayNoticeOnce()
    {
        DbFolderFixture db; // the tray menu reads the saved mounts
        _window->resize(900, 600);
        _window->show();
        // Started without waiting, since it completes only after the dialog has been answered.
        auto notice = WindowControl::trayNotice(_window);
        QTRY_VERIFY(shownDialog());
        QDialog *dialog = shownDialog();
        QStringList texts;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(AppLocalizations::of().appRunningInBackgroundTitle()));
        // The notice counts as seen only once it has been confirmed. While the dialog is open
        // nothing is stored yet.
        QVERIFY(!Preferences::instance().getBool(QString::fromLatin1(WindowPreferences::kTrayNoticeKey)));
        filledButton(dialog, AppLocalizations::of().ok())->click();
        QVERIFY(QCoro::waitFor(notice));
        QCOMPARE(Preferences::instance().getBool(QString::fromLatin1(WindowPreferences::kTrayNoticeKey)),
                 std::optional<bool>(true));
        // The next close goes on at once.
        QVERIFY(QCoro::waitFor(WindowControl::trayNotice(_window)));
        QVERIFY(!shownDialog());
    }

    void noNoticeWhileAChildIsConnected()
    {
        Global::setCommPort(freePorts(11));
        QVERIFY(CommServer::instance().start());
        // Connects to the port the server reports, using the same key that child windows receive
        // on their command line.
        CommClient child(QStringLiteral("localhost"), CommServer::instance().port());
        QCoro::waitFor(child.connect(Global::commClientAuthKey()));
        // The server registers the client from its own events, which may come after connect() has
        // finished on the client's side, so the count is polled.
        QTRY_COMPARE(CommServer::instance().clientCount(), 1);
        _window->show();
        // The close may go on without a notice while a child is connected. Since the preference
        // stays unset, the notice is still due at a later close.
        QVERIFY(QCoro::waitFor(WindowControl::trayNotice(_window)));
        QVERIFY(!shownDialog());
        QVERIFY(!Preferences::instance().getBool(QString::fromLatin1(WindowPreferences::kTrayNoticeKey)));
    }

    void lockPrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("unlocks");
        // The password ends in a space, and the second row leaves that space out. Together they
        // require that the typed text is compared as it is, without trimming.
        QTest::newRow("right password") << "pass word " << true;
        QTest::newRow("without the trailing space") << "pass word" << false;
    }
    void lockPrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, unlocks);
        QVERIFY(lockWindowWith(QStringLiteral("pass word ")));
        // The lock being on and the application being locked are separate states, so the test sets
        // the locked one itself.
        Global::setAppLocked(true);
        // Started hidden: the window is shown for the prompt.
        QVERIFY(!_window->isVisible());
        auto prompt = AppLockPrompt::promptForPassword();
        QTRY_VERIFY(shownDialog());
        QVERIFY(_window->isVisible());
        auto *dialog = qobject_cast<AppLockPasswordDialog *>(shownDialog());
        QVERIFY(dialog);
        // A second prompt while one is open opens nothing.
        QVERIFY(!QCoro::waitFor(AppLockPrompt::promptForPassword()));
        dialog->passwordField()->setText(typed);
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        if (unlocks) {
            QVERIFY(QCoro::waitFor(prompt));
            QVERIFY(!Global::appLocked());
            QVERIFY(!_exitCode);
            return;
        }
        // The check derives the key from the typed password (seconds in a
        // sanitized build on a loaded machine): the wait is on its answer,
        // the limit only against a hang.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->errorText(), QStringLiteral("Incorrect password"), 120000);
        // After a wrong password the buttons work again, so another attempt or the exit remains
        // possible.
        QVERIFY(dialog->buttonsEnabled());
        // Escape does not leave the prompt; Exit ends the process.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        dialog->findChild<QPushButton *>(QStringLiteral("exitApp"))->click();
        // Exit ends the prompt with false, the same answer as a prompt that did not unlock, and
        // the application stays locked.
        QVERIFY(!QCoro::waitFor(prompt));
        QCOMPARE(_exitCode, std::optional<int>(0));
        QVERIFY(Global::appLocked());
    }

    // Exit at the lock prompt ends this window's process only: the embedded
    // rclone and its transfers go on (the quit from the tray is what ends
    // them).
    void exitAtThePromptLeavesRcloneRunning()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("rclone.conf"));
        // Creates an empty configuration file; the temporary QFile closes it again at the end of
        // the statement.
        QFile(config).open(QIODevice::WriteOnly);
        EmbeddedRcloneManager &rclone = EmbeddedRcloneManager::instance();
        QVERIFY(QCoro::waitFor(rclone.start(config, QString(), QString(), RcloneServer::executable(), false, QString()))
                    .success);
        // Kept in a local so the port can still be checked at the end, independently of what the
        // manager then reports.
        const int port = rclone.port();
        // The test expects rclone to be running at its end, so the guard has to stop it, also
        // after a failed check.
        const auto stop = qScopeGuard([&rclone] { QCoro::waitFor(rclone.kill()); });
        QVERIFY(lockWindowWith(QStringLiteral("secret")));
        _window->show();
        auto prompt = AppLockPrompt::promptForPassword();
        QTRY_VERIFY(qobject_cast<AppLockPasswordDialog *>(shownDialog()));
        shownDialog()->findChild<QPushButton *>(QStringLiteral("exitApp"))->click();
        QVERIFY(!QCoro::waitFor(prompt));
        QCOMPARE(_exitCode, std::optional<int>(0));
        // What the process does once its event loop has ended.
        QCoro::waitFor(AppStartup::finish());
        QVERIFY(EmbeddedRcloneManager::_isPortInUse(port));
        QCOMPARE(rclone.port(), port);
    }

    void resetFromThePrompt()
    {
        DbFolderFixture db;
        // Opens the database so that its file exists; without this, finding the file gone after
        // the reset would prove nothing.
        db.db();
        ScaledClock fast(0.02);
        ClockOverride useClock(&fast);
        QVERIFY(lockWindowWith(QStringLiteral("forgotten")));
        // A sample preference that has to disappear with the reset.
        Preferences::instance().setString(QStringLiteral("connections"), QStringLiteral("[]"));
        _window->show();
        auto prompt = AppLockPrompt::promptForPassword();
        QTRY_VERIFY(shownDialog());
        auto *dialog = qobject_cast<AppLockPasswordDialog *>(shownDialog());
        // Opens a second dialog while the prompt stays open, so from here on the confirmation is
        // looked up as the one besides `dialog`.
        dialog->findChild<QPushButton *>(QStringLiteral("resetApp"))->click();
        // The confirmation; Reset goes ahead.
        QTRY_VERIFY(openDialogBesides(dialog));
        QDialog *confirm = openDialogBesides(dialog);
        filledButton(confirm, AppLocalizations::of().reset())->click();
        // The reset can finish between two polls, so an exit code already recorded counts as well
        // as a reset still in progress.
        QTRY_VERIFY(dialog->isResetting() || _exitCode);
        QTRY_COMPARE(_exitCode, std::optional<int>(0));
        // A finished reset has removed the database file, the preferences and the stored lock, so
        // the next start does not ask for the forgotten password.
        QVERIFY(!QFileInfo::exists(db.dbPath()));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("connections")));
        QVERIFY(!AppLock::storedLockOn());
        // In the application the exit would end the prompt with the process. Here the process
        // lives on, so the dialog is closed by hand to let the waiting coroutine finish before its
        // locals go.
        DialogHost::closeDialog(dialog, QVariant(true));
        QCoro::waitFor(prompt);
    }

    void trayShowWindowAsksForThePasswordFirst()
    {
        QVERIFY(lockWindowWith(QStringLiteral("pw")));
        Global::setAppLocked(true);
        int prompts = 0;
        bool answer = false;
        // Replaces the dialog with a counter and an answer the test can change. Both are locals
        // captured by reference, which is why the hook is cleared at the end.
        AppLock::unlockPrompt() = [&]() -> QCoro::Task<bool> {
            ++prompts;
            co_return answer;
        };
        int shown = 0;
        TrayCommands::hooks().showAllWindows = [&] { ++shown; };
        QCoro::waitFor(TrayCommands::onTrayMenuItemClick(QStringLiteral("show-window")));
        QCOMPARE(prompts, 1);
        // A refused prompt stops the command: it asked once and showed no window.
        QCOMPARE(shown, 0);
        answer = true;
        QCoro::waitFor(TrayCommands::onTrayMenuItemClick(QStringLiteral("show-window")));
        // The same click now passes the prompt, so this second question brings the first showing.
        QCOMPARE(shown, 1);
        // Unlocked (the lock turned off): shown at once.
        AppLock::setEnabled(false);
        QCoro::waitFor(TrayCommands::onTrayMenuItemClick(QStringLiteral("show-window")));
        // The count is still 2 after the third click: with the lock turned off, no password is
        // asked for.
        QCOMPARE(prompts, 2);
        QCOMPARE(shown, 2);
        AppLock::unlockPrompt() = nullptr;
        TrayCommands::hooks() = {};
    }
};

TARN_TEST_MAIN(TestShellWindows)
#include "test_shell_windows.moc"
