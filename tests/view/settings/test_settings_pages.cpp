#include "rclone_server.h"
#include "settings_test_util.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shell/app_lock.h"
#include "controller/settings/rclone_settings_record.h"
#include "db/database.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "util/app_lock_password.h"
#include "util/clock.h"
#include "util/rclone_flags.h"
#include "db/secure_storage.h"
#include "view/components/dlg_util.h"
#include "view/components/form_rows.h"
#include "view/log/log_dlg.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/root_view.h"
#include "view/settings/embedded_rclone_page.h"
#include "view/settings/general_page.h"
#include "view/settings/interface_page.h"
#include "view/settings/network_misc_pages.h"
#include "view/settings/settings_common.h"
#include "view/settings/settings_dialog.h"
#include "view/theme/app_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>

#include <unistd.h>

using namespace SettingsTestUtil;

namespace {
template <typename Page>
Page *pageOf(SettingsDialog *d)
{
    return d && d->tabView() ? d->tabView()->findChild<Page *>() : nullptr;
}

QString storedSecure(const char *key)
{
    return SecureSharedPreferences::getInstance().getString(QString::fromLatin1(key)).value_or(QString());
}

bool showsLabel(QWidget *w, const QString &text)
{
    for (auto *label : w->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(w))
            return true;
    }
    return false;
}
} // namespace

// The settings pages as a user works them: the app lock and language on the
// General page, the look on the Interface page, the database folder on the
// Embedded Rclone page, the buttons of the Network & Misc tab.
class TestSettingsPages : public QObject {
    Q_OBJECT

    QWidget *_window = nullptr;
    // Lives as long as the test: timers started under it (the usage
    // collector's, the rows') may be stopped after a test's end.
    FakeClock _clock;

    SettingsController &settings() { return SettingsController::instance(); }

    // What the test's rclone says of its flags: the names its help lists,
    // the flags of its backends that change what paths name.
    static RcloneFlagKnowledge rcloneKnowledge()
    {
        RcloneFlagKnowledge k;
        k.names = rcloneFlagNamesInHelp(RcloneServer::output({QStringLiteral("help"), QStringLiteral("flags")}));
        k.pathFlags = rclonePathFlags(
            QJsonDocument::fromJson(RcloneServer::output({QStringLiteral("config"), QStringLiteral("providers")}).toUtf8())
                .array());
        return k;
    }

    SettingsDialog *openDialog(int tab = SettingsDialog::generalTab)
    {
        SettingsDialog *d = SettingsDialog::open(_window);
        [&] { QVERIFY(QTest::qWaitForWindowExposed(d)); }();
        d->selectTab(tab);
        return d;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        UsageDataCollector::resetInstance();
        RcloneSettingsRecord::reset();
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
        MainMenuOpeners::instance() = {};
        MainPage::hooks() = {};
        Tarnvale::hooks() = {};
        installDialogHooks();
        _window = new QMainWindow;
        _window->resize(1024, 768);
        _window->show();
        MainPageContext::set(_window);
    }

    void cleanup()
    {
        closeAllDialogs();
        delete _window;
        _window = nullptr;
        MainPageContext::set(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The lock goes on only with a password; the field never shows the
    // stored one, and an empty field keeps it.
    void appLock()
    {
        FakeClock &clock = _clock;
        ClockOverride use(&clock);
        SettingsDialog *d = openDialog();
        General *page = pageOf<General>(d);
        QVERIFY(page);
        QTRY_VERIFY(page->isInitialized());
        QVERIFY(!page->appLockTile()->value());
        QVERIFY(!page->passwordRow()->isVisibleTo(page));

        // Checked without a password: the row asks for one, the lock stays off.
        page->appLockTile()->toggle();
        QVERIFY(page->passwordRow()->isVisibleTo(page));
        QVERIFY(!Global::appLockOn());
        QVERIFY(storedSecure(AppLock::kEnabledKey).isEmpty());
        QCOMPARE(page->passwordHint()->text(), QStringLiteral("Enter a password to turn the app lock on."));

        QSignalSpy stored(page, &General::passwordStored);
        page->passwordField()->setText(QStringLiteral("s3cret pw"));
        // Another box clicked while the password waits keeps what was typed.
        page->startMinimizedTile()->toggle();
        clock.advance(Ms(500));
        QTRY_COMPARE(stored.count(), 1);
        QCOMPARE(page->passwordField()->text(), QStringLiteral("s3cret pw"));
        QVERIFY(Global::appLockOn());
        QCOMPARE(storedSecure(AppLock::kEnabledKey), QStringLiteral("true"));
        const QString verifier = storedSecure(AppLock::kPasswordKey);
        QVERIFY(AppLockPassword::isVerifier(verifier));
        QVERIFY(!verifier.contains(QStringLiteral("s3cret")));
        QVERIFY(AppLockPassword::matches(QStringLiteral("s3cret pw"), verifier));

        // An emptied field keeps the password.
        page->passwordField()->clear();
        clock.advance(Ms(600));
        QCoreApplication::processEvents();
        QCOMPARE(storedSecure(AppLock::kPasswordKey), verifier);

        // Off: the row goes, the password stays; on again at once with it.
        Global::setAppLocked(true);
        page->appLockTile()->toggle();
        QVERIFY(!page->passwordRow()->isVisibleTo(page));
        QVERIFY(!Global::appLockOn());
        QVERIFY(!Global::appLocked());
        QCOMPARE(storedSecure(AppLock::kEnabledKey), QStringLiteral("false"));
        page->appLockTile()->toggle();
        QVERIFY(Global::appLockOn());
        QCOMPARE(page->passwordHint()->text(),
                 QStringLiteral("A password is set. Leave the field empty to keep it, or type a new one."));

        // Reopened, the page shows the lock on and an empty field.
        closeAllDialogs();
        d = openDialog();
        page = pageOf<General>(d);
        QTRY_VERIFY(page->isInitialized());
        QVERIFY(page->appLockTile()->value());
        QVERIFY(page->passwordField()->text().isEmpty());
    }

    // A flag stored as on without a password reads as off.
    void lockFlagWithoutPassword()
    {
        SecureSharedPreferences::getInstance().setString(QString::fromLatin1(AppLock::kEnabledKey),
                                                         QStringLiteral("TRUE"));
        Global::setAppLockOn(true);
        SettingsDialog *d = openDialog();
        General *page = pageOf<General>(d);
        QTRY_VERIFY(page->isInitialized());
        QVERIFY(!page->appLockTile()->value());
        QVERIFY(!Global::appLockOn());
    }

    // A language chosen on the General page switches the open dialog at
    // once; the language titles stay in English.
    void languageSwitchesTheOpenDialog()
    {
        SettingsDialog *d = openDialog();
        General *page = pageOf<General>(d);
        QComboBox *languages = page->languageField()->comboBox();
        QCOMPARE(languages->currentText(), QStringLiteral("English"));
        page->languageField()->choose(languages->findText(QStringLiteral("German")));
        QCOMPARE(settings().state()->uiLanguage, UILanguage::german);
        QCOMPARE(d->tabBar()->tabText(SettingsDialog::generalTab), QStringLiteral("Allgemein"));
        QCOMPARE(d->closeButton()->text(), AppLocalizations::of().close());
        QVERIFY(showsLabel(page, AppLocalizations::of().launchAtLogin()));
        QCOMPARE(languages->itemText(1), QStringLiteral("Korean"));
        QCOMPARE(languages->currentText(), QStringLiteral("German"));
        // Pages made afterwards are German too.
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *rclone = pageOf<EmbeddedRclone>(d);
        QCOMPARE(rclone->restartButton()->text(), AppLocalizations::of().restartEmbeddedRclone());
        QVERIFY(rclone->restartButton()->text() != QStringLiteral("Restart Embedded Rclone"));

        // And back.
        d->selectTab(SettingsDialog::generalTab);
        page = pageOf<General>(d);
        page->languageField()->choose(0);
        QCOMPARE(d->tabBar()->tabText(SettingsDialog::generalTab), QStringLiteral("General"));
        QCOMPARE(AppLocalizations::of().close(), QStringLiteral("Close"));
    }

    // Dark mode and the accent colour reach the open windows at once; the
    // page never stores "system".
    void themeAppliesToTheOpenWindow()
    {
        // The root window, whose theme follows the settings.
        Tarnvale root;
        SettingsDialog *d = openDialog(SettingsDialog::interfacesAndNotificationsTab);
        Interface *page = pageOf<Interface>(d);
        QVERIFY(page);
        auto *frame = d->findChild<QFrame *>(QStringLiteral("settingsDialogFrame"));
        QVERIFY(!currentTheme().isDark());
        page->darkModeTile()->toggle();
        QCOMPARE(settings().state()->themeMode, ThemeMode::dark);
        QVERIFY(currentTheme().isDark());
        QVERIFY(frame->styleSheet().contains(currentTheme().dialogBackground.name(QColor::HexArgb)));

        const QString tabsBefore = d->tabBar()->styleSheet();
        QComboBox *colours = page->themeColorField()->comboBox();
        page->themeColorField()->choose(colours->findText(QStringLiteral("Red")));
        QCOMPARE(settings().state()->themeColor.rgba(), 0xFFF44336u);
        QVERIFY(d->tabBar()->styleSheet() != tabsBefore);

        page->darkModeTile()->toggle();
        QCOMPARE(settings().state()->themeMode, ThemeMode::light);
        QVERIFY(!currentTheme().isDark());
    }

    // Defaults, a colour the list does not know, and a choice of the colour
    // already shown.
    void interfaceValues()
    {
        SettingsDialog *d = openDialog(SettingsDialog::interfacesAndNotificationsTab);
        Interface *page = pageOf<Interface>(d);
        QVERIFY(!page->darkModeTile()->value());
        QCOMPARE(page->themeColorField()->comboBox()->currentText(), QStringLiteral("Blue"));
        QVERIFY(page->confirmDragAndDropTile()->value());
        for (QCheckBox *box : {page->downloadBox(), page->uploadBox(), page->syncBox()})
            QVERIFY(box->isChecked());
        for (DenseCheckboxTile *tile : page->notificationTiles())
            QVERIFY(tile->value());
        QVERIFY(page->showRcloneHelpTile()->value());

        QSignalSpy stored(&settings(), &SettingsController::stateChanged);
        page->themeColorField()->choose(page->themeColorField()->comboBox()->currentIndex());
        QCOMPARE(stored.count(), 0);

        settings().updateThemeColor(QColor::fromRgba(0xFF123456));
        QCOMPARE(page->themeColorField()->comboBox()->currentText(), QStringLiteral("Blue"));
        QCOMPARE(settings().state()->themeColor.rgba(), 0xFF123456u);

        page->downloadBox()->click();
        QVERIFY(!settings().state()->showDownloadJobs);
        page->notificationTiles().at(0)->toggle();
        QVERIFY(!settings().state()->showJobStateLog);
    }

    // A database folder that cannot take the database: the warning, the
    // field back at the folder in use, the database where it was. Typing
    // alone moves nothing.
    void databaseFolderRefused_data()
    {
        QTest::addColumn<bool>("permission");
        QTest::newRow("folder not writable") << true;
        QTest::newRow("folder cannot be made") << false;
    }
    void databaseFolderRefused()
    {
        QFETCH(bool, permission);
        QTemporaryDir home;
        settings().updateDatabaseFolder(home.path());
        JobDatabase::setFolderSetting([] { return SettingsController::instance().state()->databaseFolder; },
                                      [](const QString &f) { SettingsController::instance().updateDatabaseFolder(f); });
        QVERIFY(QCoro::waitFor(JobDatabase::database()));

        QString target;
        QTemporaryDir locked;
        if (permission) {
            // Root writes everywhere but in read-only file systems.
            target = geteuid() == 0 ? QStringLiteral("/sys") : locked.path();
            QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else {
            const QString file = home.filePath(QStringLiteral("plain-file"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            target = file + QStringLiteral("/db");
        }

        SettingsDialog *d = openDialog(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = pageOf<EmbeddedRclone>(d);
        QLineEdit *field = page->databaseFolderRow()->controller();
        {
            FakeClock &clock = _clock;
            ClockOverride use(&clock);
            const int shown = visibleDialogs();
            field->setText(target);
            clock.advance(Ms(2000));
            QCoreApplication::processEvents();
            QVERIFY(!page->isMovingDatabase());
            QCOMPARE(visibleDialogs(), shown);
            QCOMPARE(settings().state()->databaseFolder, home.path());
        }

        QSignalSpy ended(page, &EmbeddedRclone::databaseMoveEnded);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(answer(QStringLiteral("Move the job database to this folder?\n\n") + target, QStringLiteral("OK")));
        // The relocation's own error text is known once it has failed.
        const auto message = [permission]() {
            const AppLocalizations &t = AppLocalizations::of();
            return permission ? t.databaseSetPathPermissionErrorMsg()
                              : t.databaseSetPathUnableMoveMsg(JobDatabase::lastRelocateErrorMessage());
        };
        QTRY_VERIFY(dialogSaying(message()));
        QVERIFY(!JobDatabase::lastRelocateErrorMessage().isEmpty());
        QVERIFY(answer(message(), QStringLiteral("OK")));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(field->text(), home.path());
        QCOMPARE(settings().state()->databaseFolder, home.path());
        QVERIFY(QFile::exists(QDir(home.path()).filePath(QStringLiteral("tarn_vale.db"))));
        QVERIFY(!page->restartRequired());

        closeAllDialogs();
        QCoro::waitFor(JobDatabase::close());
        JobDatabase::setFolderSetting(nullptr, nullptr);
    }

    // Flags that would hand rclone's remote control, configuration or files
    // to the text are refused at the field and not stored; so are flags that
    // change what every path names (by rclone's list of its backends once it
    // is known, by their names before), names the rclone in use does not
    // know, once its names are known (here those of the test's rclone, from
    // its own help), and words that are no flag. The
    // message names only what is at fault; the application's own default,
    // which this rclone is too old for, is never blamed: the field notes
    // that it is left out.
    void globalFlagsField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("namesKnown");
        QTest::addColumn<QString>("shown"); // the line under the field; "" when hidden
        QTest::addColumn<bool>("accepted");
        const AppLocalizations &l = AppLocalizations::of();
        const QString leftOut = l.globalFlagLeftOut(QStringLiteral("--s3-directory-markers"));
        QTest::newRow("plain flags") << "--transfers=8; --fast-list" << false << "" << true;
        QTest::newRow("a value after its name") << "--bwlimit 40M; --transfers 8" << true << "" << true;
        QTest::newRow("rc without auth") << "--transfers=8 --rc-no-auth" << false
                                         << l.globalFlagRefused(QStringLiteral("--rc-no-auth")) << false;
        QTest::newRow("rc address") << "--rc-addr=0.0.0.0:5572" << false << l.globalFlagRefused(QStringLiteral("--rc-addr"))
                                    << false;
        QTest::newRow("rc user") << "--rc-user=admin" << false << l.globalFlagRefused(QStringLiteral("--rc-user")) << false;
        QTest::newRow("rc password, its value never shown")
            << "--rc-pass secret" << false << l.globalFlagRefused(QStringLiteral("--rc-pass")) << false;
        QTest::newRow("config file") << "--config=/tmp/other.conf" << false
                                     << l.globalFlagRefused(QStringLiteral("--config")) << false;
        QTest::newRow("password command") << "--password-command=sh" << false
                                          << l.globalFlagRefused(QStringLiteral("--password-command")) << false;
        QTest::newRow("no dashes") << "transfers=8" << false << l.flagWordsNotFlags(QStringLiteral("transfers=8"))
                                   << false;
        QTest::newRow("a short form") << "-v --fast-list" << false << l.flagWordsNotFlags(QStringLiteral("-v")) << false;
        QTest::newRow("a typo, names not known") << "--fast-lst" << false << "" << true;
        QTest::newRow("known names") << "--transfers=8; --fast-list" << true << "" << true;
        QTest::newRow("a typo") << "--transfers=8 --fast-lst" << true << l.globalFlagUnknown(QStringLiteral("--fast-lst"))
                                << false;
        QTest::newRow("a typo with a value") << "--chekers=4" << true << l.globalFlagUnknown(QStringLiteral("--chekers"))
                                             << false;
        QTest::newRow("the default, which this rclone lacks") << "--fast-list; --s3-directory-markers" << true << leftOut << true;
        QTest::newRow("a value beside the default") << "--s3-directory-markers --bwlimit 40M" << true << leftOut << true;
        QTest::newRow("a typo beside the default")
            << "--s3-directory-markers --bwlimt 40M" << true << l.globalFlagUnknown(QStringLiteral("--bwlimt")) << false;
        QTest::newRow("a typo beside an rc flag")
            << "--fast-lst --rc-no-auth" << true
            << l.globalFlagRefused(QStringLiteral("--rc-no-auth")) + u'\n' + l.globalFlagUnknown(QStringLiteral("--fast-lst"))
            << false;
        QTest::newRow("links followed") << "--copy-links --transfers=8" << true
                                        << l.globalFlagChangesPaths(QStringLiteral("--copy-links")) << false;
        QTest::newRow("an encoding, names not known") << "--local-encoding=None" << false
                                                      << l.globalFlagChangesPaths(QStringLiteral("--local-encoding")) << false;
        QTest::newRow("an encoding with its value after it, beside an rc flag")
            << "--rc-no-auth --webdav-encoding None" << true
            << l.globalFlagRefused(QStringLiteral("--rc-no-auth")) + u'\n'
                   + l.globalFlagChangesPaths(QStringLiteral("--webdav-encoding"))
            << false;
        QTest::newRow("links only skipped") << "--skip-links" << true << "" << true;
    }
    void globalFlagsField()
    {
        QFETCH(QString, typed);
        QFETCH(bool, namesKnown);
        QFETCH(QString, shown);
        QFETCH(bool, accepted);
        if (namesKnown)
            setKnownRcloneFlags(rcloneKnowledge());
        const auto forget = qScopeGuard([] { setKnownRcloneFlagNames(std::nullopt); });
        FakeClock &clock = _clock;
        ClockOverride use(&clock);
        SettingsDialog *d = openDialog(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = pageOf<EmbeddedRclone>(d);
        const QString before = settings().state()->rcloneGlobalFlags;
        page->globalFlagsRow()->controller()->setText(typed);
        clock.advance(Ms(500));
        QCoreApplication::processEvents();
        QCOMPARE(settings().state()->rcloneGlobalFlags, accepted ? typed : before);
        QCOMPARE(page->globalFlagsError()->isVisibleTo(page), !shown.isEmpty());
        QCOMPARE(page->restartRequired(), accepted);
        if (!shown.isEmpty())
            QCOMPARE(page->globalFlagsError()->text(), shown);
    }

    // Flags kept from before they were refused stay as the user wrote them;
    // the field says which of them the start leaves out, and why.
    void storedPathFlagsAreShownLeftOut()
    {
        setKnownRcloneFlags(rcloneKnowledge());
        const auto forget = qScopeGuard([] { setKnownRcloneFlagNames(std::nullopt); });
        const QString kept = QStringLiteral("--fast-list --copy-links --local-encoding=None");
        settings().updateRcloneGlobalFlags(kept);
        EmbeddedRclone *page = pageOf<EmbeddedRclone>(openDialog(SettingsDialog::embeddedRcloneTab));
        QVERIFY(page->globalFlagsError()->isVisibleTo(page));
        QCOMPARE(page->globalFlagsError()->text(),
                 AppLocalizations::of().globalFlagPathsLeftOut(QStringLiteral("--copy-links --local-encoding")));
        QCOMPARE(page->globalFlagsRow()->controller()->text(), kept);
        QCOMPARE(settings().state()->rcloneGlobalFlags, kept);
    }

    // Network & Misc: the proxy notice with its two events, the log dialog
    // over the settings and back.
    void networkAndDiagnostics()
    {
        SettingsDialog *d = openDialog(SettingsDialog::networkAndMiscTab);
        auto *network = pageOf<Network>(d);
        auto *etc = pageOf<Etc>(d);
        QVERIFY(network && etc);
        const SettingsStatePtr before = settings().state();
        network->proxyButton()->click();
        QVERIFY(answer(QStringLiteral("This feature is coming soon. Please stay tuned!"), QStringLiteral("OK")));
        const QStringList events = eventNames();
        QVERIFY(events.indexOf(QStringLiteral("click_proxy_settings")) >= 0);
        QVERIFY(events.indexOf(QStringLiteral("click_proxy_settings"))
                < events.indexOf(QStringLiteral("show_proxy_settings_dlg")));
        QCOMPARE(settings().state(), before);

        etc->applicationLogButton()->click();
        QTRY_VERIFY(QApplication::activeModalWidget() && qobject_cast<LogViewDialog *>(QApplication::activeModalWidget()));
        QVERIFY(eventNames().contains(QStringLiteral("click_application_log")));
        DialogHost::closeDialog(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
        QTRY_COMPARE(visibleDialogs(), 1);
        QVERIFY(d->isVisible());
        QCOMPARE(d->currentTab(), int(SettingsDialog::networkAndMiscTab));
    }

    // Port fields keep whatever is typed within 1..65535.
    void portField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("port");
        QTest::newRow("in range") << "587" << 587;
        QTest::newRow("too high") << "70000" << 65535;
        QTest::newRow("zero") << "0" << 1;
    }
    void portField()
    {
        QFETCH(QString, typed);
        QFETCH(int, port);
        int reported = -1;
        std::unique_ptr<PortField> field(SettingsCommon::buildPortField(25, [&](int p) { reported = p; }));
        field->show();
        QSpinBox *spin = field->spinBox();
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        QTest::keyClick(spin, Qt::Key_Return);
        spin->clearFocus();
        QCOMPARE(field->value(), port);
        QVERIFY(reported == -1 || reported == port);
        QCOMPARE(PortField::clampPort(qint64(1) << 40), 65535);
    }
};

TARN_TEST_MAIN(TestSettingsPages)
#include "test_settings_pages.moc"
