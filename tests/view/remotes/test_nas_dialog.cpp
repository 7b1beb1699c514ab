/*
 * Exercises the dialog that offers detected NAS devices, along with the ways into it and out to a
 * prefilled remote form, using live widgets and an rclone server started once for the run. Devices
 * appear when replies are handed straight to the discovery singleton, so no NAS is needed. A click
 * only sets a coroutine going, so the tests keep its task and turn the event loop until it is
 * ready. The main window, preferences, settings and discovery are renewed before each test, which
 * means a test that wants devices has to feed them itself. The forms at the end of each route rest
 * on the provider list fetched from that server during class setup.
 */
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/main_page_tasks.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/remotes/synology_nas_state.h"
#include "service/remotes/synology_discovery_service.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/remote_manager_dlg.h"
#include "view/remotes/remotes_join.h"
#include "view/remotes/synology_nas_dlg.h"
#include "view/theme/app_theme.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>

namespace {
const QByteArray kReply = QByteArray::fromHex("1234556653594e4f");

// Goes through MainPageContext, so it works between init, which sets the window there, and
// cleanup, which takes it out again.
QDialog *nasTopDialog()
{
    return DialogHost::topDialog(MainPageContext::get());
}

// Null when no dialog is open and also when a different kind lies on top, so a non-null result
// shows that the NAS dialog is the front one.
SynologyNASDetectionDialog *topNas()
{
    return qobject_cast<SynologyNASDetectionDialog *>(nasTopDialog());
}

// Waiting for this to become non-null is how the route tests learn that the NAS dialog has gone
// and the form has taken its place.
RemoteAddDialog *nasTopForm()
{
    return qobject_cast<RemoteAddDialog *>(nasTopDialog());
}

// The discovery service hears a reply from each of `ips`.
void found(const QStringList &ips)
{
    SynologyDiscoveryService &s = SynologyDiscoveryService::instance();
    SynologyDiscoveryService::Options o;
    o.isOwnAddress = [](const QHostAddress &) { return false; };
    o.macLookup = [](const QString &) { return std::optional<QString>(QStringLiteral("00:11:32:aa:bb:cc")); };
    // Set before the first reply so that it is handled under these options. This and
    // quietLoopbackPasses both start from a default Options object, so when a test calls both, the
    // later call decides.
    s.setOptions(o);
    for (const QString &ip : ips)
        s.handleDatagram(QHostAddress(ip), kReply);
}

// Passes that send to a closed loopback port and listen on loopback.
void quietLoopbackPasses()
{
    SynologyDiscoveryService::Options o;
    o.queryAddress = QHostAddress(QHostAddress::LocalHost);
    o.queryPort = 9;
    o.listenAddress = QHostAddress(QHostAddress::LocalHost);
    // Port 0 lets the system choose a free port, so a pass cannot fail to listen because another
    // program holds a fixed one.
    o.listenPort = 0;
    o.isOwnAddress = [](const QHostAddress &) { return false; };
    o.macLookup = [](const QString &) { return std::nullopt; };
    SynologyDiscoveryService::instance().setOptions(o);
}

// Reads the device list in the state, not the widgets: column 1 is the name, 2 the address, and
// another number gives the hardware address. What is really on screen is the business of
// shownAsText.
QStringList rowTexts(SynologyNASDetectionDialog *d, int column)
{
    QStringList out;
    for (const SynologyDevicePtr &device : d->state()->devices())
        out << (column == 1 ? device->name : column == 2 ? device->ipAddress : device->macAddress);
    return out;
}

// isVisible is true only if the parents are shown too, so a label that exists in a hidden part of
// the dialog does not count. The text must match exactly.
bool shownAsText(QWidget *w, const QString &text)
{
    for (QLabel *l : w->findChildren<QLabel *>()) {
        if (l->text() == text && l->isVisible())
            return true;
    }
    return false;
}

// Replaces the field's text as a paste over a selection does.
void paste(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    // Inserting over the selection removes the old text and validates the result in one step. With
    // an empty text only the removal is left, which is what the "emptied" row of portField uses.
    field->insert(text);
}

// QDesktopServices calls its handler by slot name, so `open` has to be a slot. While it is
// registered, https links end up in the list and no browser is started.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};
} // namespace

// The NAS dialog over found devices and the placeholder, its port fields,
// DSM links, checkbox and rescan; the way from its answer to a prefilled
// remote form through the chooser, the remote manager and the main page.
class TestNasDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    // Owned by hand: init makes a new one for each test and cleanup deletes it after the dialogs
    // over it have been popped.
    QMainWindow *_window = nullptr;

    // Opens the dialog through its opener and keeps the pending answer.
    SynologyNASDetectionDialog *open(std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> &answer)
    {
        // The task runs up to its first suspension as it is created, so the dialog is already on
        // top for the next line. Emplacing over an earlier answer lets one test open the dialog
        // twice.
        answer.emplace(showSynologyNASDialog(_window));
        return topNas();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        // The connection has to be chosen before the providers are fetched, as that call goes to
        // the selected rclone.
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());
        QVERIFY(!Providers::instance().providerItems.isEmpty());
        installRemoteDialogs();
    }
    void init()
    {
        // Preferences are renewed before the settings singleton is dropped, so the detection
        // switched off by one test does not reach the next through either of them.
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        SynologyDiscoveryService::resetInstance();
        _window = new QMainWindow;
        _window->resize(1280, 900);
        _window->show();
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // Pops until nothing is left, since a test may end with a form over a NAS dialog over a
        // chooser. The window must still exist here.
        while (DialogHost::popTop(_window)) {
        }
        // Taken out of the context before the delete, so that no lookup can return a dangling
        // window.
        MainPageContext::set(nullptr);
        delete _window;
        QCoreApplication::processEvents();
        SynologyDiscoveryService::resetInstance();
    }
    void cleanupTestCase()
    {
        // The singletons are dropped while the server they talked to still runs; the server goes
        // last.
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        Providers::resetInstance();
        _rclone.reset();
    }

    void openedOnFoundDevices()
    {
        found({"192.168.1.20", "192.168.1.21", "10.0.0.5"});
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        QVERIFY(d);
        QCOMPARE(rowTexts(d, 1), (QStringList{"Synology-20", "Synology-21", "Synology-5"}));
        QVERIFY(shownAsText(d, QStringLiteral("10.0.0.5")));
        QVERIFY(shownAsText(d, QStringLiteral("Synology NAS Detected")));
        QVERIFY(d->radio(0)->isChecked());
        QVERIFY(d->connectButton()->isEnabledState());
        QCOMPARE(d->methodBox()->currentText(), QStringLiteral("WebDAV"));
        QCOMPARE(d->methodBox()->count(), 4);
        QVERIFY(!d->disableCheckBox()->isChecked());
        QVERIFY(d->refreshButton()->isEnabled());

        // Radio buttons count from zero, so this picks the third device, 10.0.0.5. Row and method
        // both differ from the preset ones, so the answer cannot pass by repeating the defaults.
        d->radio(2)->click();
        d->methodBox()->setCurrentText(QStringLiteral("SFTP"));
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return answer->isReady(); }, 5000));
        // The task is moved out to fetch its result, so `answer` is not to be read again after
        // this.
        const std::optional<SynologyNasChoice> choice = QCoro::waitFor(std::move(*answer));
        QVERIFY(choice);
        QCOMPARE(choice->device->ipAddress, QStringLiteral("10.0.0.5"));
        QCOMPARE(choice->connectionMethod, QStringLiteral("SFTP"));
        QCOMPARE(choice->disableAutoDetection, false);
    }

    void checkboxFollowsTheSettingAndOnlyAChoiceStoresIt()
    {
        found({"192.168.1.20"});
        SettingsController &settings = SettingsController::instance();
        // Closed with the close button: the ticked box is not stored.
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        d->disableCheckBox()->click();
        // The tick reaches the dialog's state at once, while the stored setting must stay as it
        // was until a choice is made.
        QVERIFY(d->state()->disableAutoDetection());
        d->closeButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return answer->isReady(); }, 5000));
        QVERIFY(!QCoro::waitFor(std::move(*answer)));
        QVERIFY(settings.state()->autoDetectSynologyNAS);

        // Connected with the box ticked: the opener switches the pass off,
        // even when no form follows (no entry in the list given).
        QCoro::Task<> route = runSynologyNasRoute(_window, {}, [] {});
        d = topNas();
        QVERIFY(d);
        d->disableCheckBox()->click();
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return route.isReady(); }, 5000));
        QVERIFY(!settings.state()->autoDetectSynologyNAS);
        QVERIFY(!nasTopDialog());

        // The next opening starts ticked.
        d = open(answer);
        // The box shows the opposite of the setting: autoDetectSynologyNAS is now false, so the
        // box is ticked.
        QVERIFY(d->disableCheckBox()->isChecked());
    }

    // Nothing found: one placeholder row, which can neither be connected
    // nor opened.
    void placeholderRow()
    {
        UrlCatcher catcher;
        // Registered so that an empty list afterwards proves that the placeholder's link opened
        // nothing.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        QCOMPARE(rowTexts(d, 1), QStringList{"No NAS found"});
        QCOMPARE(rowTexts(d, 2), QStringList{"N/A"});
        QCOMPARE(rowTexts(d, 3), QStringList{"N/A"});
        QCOMPARE(d->portField(0)->text(), QStringLiteral("5001"));
        QVERIFY(d->radio(0)->isChecked());
        QVERIFY(!d->connectButton()->isEnabledState());
        // Clicks although the button is disabled: the dialog must stay on top and its state must
        // offer no choice.
        d->connectButton()->click();
        QCoreApplication::processEvents();
        QCOMPARE(topNas(), d);
        QVERIFY(!d->state()->choice());
        d->dsmLink(0)->click();
        QVERIFY(catcher.urls.isEmpty());
        // The expected text ends with the space, as no address is named for the placeholder row.
        QCOMPARE(shownSnackBarText(d), QStringLiteral("Could not launch "));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void portField_data()
    {
        // `text` is pasted, `port` is what the device must then hold, and `shown` is what the
        // field displays straight after the paste. The device starts at 5001, so a refused paste
        // leaves 5001 in both.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a port") << QStringLiteral("5006") << 5006 << QStringLiteral("5006");
        QTest::newRow("the highest") << QStringLiteral("65535") << 65535 << QStringLiteral("65535");
        QTest::newRow("the lowest") << QStringLiteral("1") << 1 << QStringLiteral("1");
        // Dropping just the letter would give 501. The expected 5001 shows that the paste is
        // refused as a whole and the old port stays.
        QTest::newRow("letters inside") << QStringLiteral("50a1") << 5001 << QStringLiteral("5001");
        QTest::newRow("zero") << QStringLiteral("0") << 5001 << QStringLiteral("5001");
        QTest::newRow("above the range") << QStringLiteral("65536") << 5001 << QStringLiteral("5001");
        QTest::newRow("negative") << QStringLiteral("-5") << 5001 << QStringLiteral("5001");
        // The blank is not trimmed away, or the port would become 80.
        QTest::newRow("blank before") << QStringLiteral(" 80") << 5001 << QStringLiteral("5001");
        // An empty field is allowed while editing, but the device keeps 5001.
        QTest::newRow("emptied") << QString() << 5001 << QString();
    }
    void portField()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QFETCH(QString, shown);
        found({"192.168.1.20"});
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        QLineEdit *field = d->portField(0);
        paste(field, text);
        QCOMPARE(d->state()->devices()[0]->port, port);
        QCOMPARE(field->text(), shown);
        // Leaving the field shows the port kept.
        Q_EMIT field->editingFinished();
        // For the "emptied" row this is where the field goes from empty back to 5001. The signal
        // is emitted by hand, so the check does not hang on focus really moving.
        QCOMPARE(field->text(), QString::number(port));
    }

    // A port typed key by key; the DSM link and a later opening use it.
    void editedPortIsKeptAndOpened()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        found({"192.168.1.20"});
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        QLineEdit *field = d->portField(0);
        field->setFocus();
        field->selectAll();
        // The first key replaces the selection, so the field runs through 5, 50, 500 and 5006.
        // Each is within 1 to 65535, so no key is refused on the way.
        QTest::keyClicks(field, QStringLiteral("5006"));
        QCOMPARE(d->state()->devices()[0]->port, 5006);
        d->dsmLink(0)->click();
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://192.168.1.20:5006"))});
        d->closeButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return answer->isReady(); }, 5000));

        d = open(answer);
        // The edited port belongs to the device and not to the dialog, so it outlives the closing.
        QCOMPARE(d->portField(0)->text(), QStringLiteral("5006"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void rescanThatFindsNothing()
    {
        // The pass is timed by this clock, so it stays open until the test moves time on. The
        // clock is declared before its override and is therefore destroyed after it.
        FakeClock clock;
        ClockOverride use(&clock);
        found({"192.168.1.20", "192.168.1.21"});
        // Has to follow `found`, whose own options would otherwise replace the loopback ones and
        // send the rescan elsewhere.
        quietLoopbackPasses();
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        d->radio(1)->click();
        d->refreshButton()->click();
        QVERIFY(d->state()->isScanning());
        QVERIFY(!d->refreshButton()->isEnabled());
        // Rows stay usable while the pass runs.
        QCOMPARE(d->state()->devices().size(), 2);
        // Ten seconds on the fake clock bring the pass to its end. The wait below spends real time
        // only on the events this sets off.
        clock.advance(Ms(10'000));
        QVERIFY(QTest::qWaitFor([&] { return !d->state()->isScanning(); }, 5000));
        QCOMPARE(rowTexts(d, 1), QStringList{"No NAS found"});
        // The second row was selected before the rescan and no longer exists, so the selection
        // falls back to the first.
        QVERIFY(d->radio(0)->isChecked());
        QVERIFY(d->refreshButton()->isEnabled());
        QVERIFY(!d->connectButton()->isEnabledState());
    }

    // A rescan while the start-up pass runs joins it: the list is emptied
    // and the rows show what the running pass has found by then.
    void rescanDuringARunningPass()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        quietLoopbackPasses();
        SynologyDiscoveryService &s = SynologyDiscoveryService::instance();
        // Kept until the end of the test, so that the pass can be seen to run on after the
        // dialog's own scan is over.
        QCoro::Task<> startUp = s.startDiscovery();
        s.handleDatagram(QHostAddress(QStringLiteral("192.168.1.20")), kReply);
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        SynologyNASDetectionDialog *d = open(answer);
        QCOMPARE(rowTexts(d, 2), QStringList{"192.168.1.20"});
        d->refreshButton()->click();
        // The clock has not moved, so the dialog stops scanning while the service is still
        // discovering: the two conditions are separate.
        QVERIFY(QTest::qWaitFor([&] { return !d->state()->isScanning(); }, 5000));
        QCOMPARE(rowTexts(d, 1), QStringList{"No NAS found"});
        QVERIFY(s.isDiscovering());
        // Lets the joined pass finish while the fake clock is still in place.
        clock.advance(Ms(10'000));
        QVERIFY(QTest::qWaitFor([&] { return startUp.isReady(); }, 5000));
    }

    void nasButtonsFollowTheFoundDevices()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        QVERIFY(chooser->nasButton()->isHidden());
        found({"192.168.1.20"});
        // No events are processed between the reply and this check, so the button has to follow
        // the device list directly. isHidden asks for the button's own flag, whatever lies above
        // it.
        QVERIFY(!chooser->nasButton()->isHidden());
        RemoteManagerDialog *manager = RemoteManagerDialog::show(_window);
        QVERIFY(!manager->nasButton()->isHidden());
        SynologyDiscoveryService::instance().clearDiscoveredDevices();
        QVERIFY(chooser->nasButton()->isHidden());
        QVERIFY(manager->nasButton()->isHidden());
    }

    // The chooser's NAS button, for each method, ends in the form of the
    // method's backend with the name and address filled in; a search that
    // hides the entry does not matter.
    void chooserRouteFillsTheForm_data()
    {
        // `option` names the form field that must be prefilled and `value` its content. WebDAV
        // wants a whole URL with port 5006, which is not the 5001 the device itself holds; the
        // other three take the bare address.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::newRow("WebDAV") << "WebDAV" << "webdav" << "url" << "https://192.168.1.20:5006";
        QTest::newRow("SMB") << "SMB" << "smb" << "host" << "192.168.1.20";
        QTest::newRow("FTP") << "FTP" << "ftp" << "host" << "192.168.1.20";
        QTest::newRow("SFTP") << "SFTP" << "sftp" << "host" << "192.168.1.20";
    }
    void chooserRouteFillsTheForm()
    {
        QFETCH(QString, method);
        QFETCH(QString, backend);
        QFETCH(QString, option);
        QFETCH(QString, value);
        found({"192.168.1.20"});
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        // No provider matches this, so the route cannot be taking its entries from the tiles on
        // show.
        QTest::keyClicks(chooser->searchField(), QStringLiteral("zzz"));
        QVERIFY(chooser->shownProviders().isEmpty());
        chooser->nasButton()->click();
        SynologyNASDetectionDialog *d = topNas();
        QVERIFY(d);
        d->methodBox()->setCurrentText(method);
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([] { return nasTopForm() != nullptr; }, 5000));
        RemoteAddDialog *form = nasTopForm();
        QCOMPARE(form->state()->providerInfo()->baseProvider, backend);
        QVERIFY(!form->state()->isEditMode());
        QCOMPARE(form->nameField()->text(), QStringLiteral("Synology-20"));
        QVERIFY(form->optionField(option));
        QCOMPARE(form->optionField(option)->text(), value);
        // The prefilled value has to count as changed, just like one the user typed.
        QVERIFY(form->state()->option(option)->modified);
        QVERIFY(chooser->isVisible());
    }

    // From the remote manager to a saved remote: the prefilled address is
    // what rclone stores.
    void managerRouteSavesTheRemote()
    {
        found({"192.168.1.20"});
        RemoteManagerDialog *manager = RemoteManagerDialog::show(_window);
        manager->nasButton()->click();
        SynologyNASDetectionDialog *d = topNas();
        QVERIFY(d);
        d->methodBox()->setCurrentText(QStringLiteral("SFTP"));
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([] { return nasTopForm() != nullptr; }, 5000));
        // Turns null once the form is destroyed, which is the sign that the save went through. A
        // refused save would leave the form open and the wait would run out.
        QPointer<RemoteAddDialog> form = nasTopForm();
        form->saveButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return !form; }, 20000));
        const QJsonObject stored =
            _rclone->call(QStringLiteral("config/get"), {{"name", QStringLiteral("Synology-20")}}).json;
        QCOMPARE(stored.value(QStringLiteral("type")).toString(), QStringLiteral("sftp"));
        QCOMPARE(stored.value(QStringLiteral("host")).toString(), QStringLiteral("192.168.1.20"));
        // The server is shared by the whole class, and later tests prefill the same name, so it
        // has to be free again.
        _rclone->call(QStringLiteral("config/delete"), {{"name", QStringLiteral("Synology-20")}});
    }

    void methodWithoutEntry()
    {
        QList<NewRemoteProviderItem> entries = getNewRemoteProviderItems();
        QVERIFY(SynologyNasDialogState::entryFor(entries, QStringLiteral("SFTP")));
        // Takes the SFTP entry out of a private copy of the list; remove_if only moves the kept
        // entries forward and erase cuts off the rest.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const NewRemoteProviderItem &e) {
                                         return e.providerInfo && e.providerInfo->baseProvider == QLatin1String("sftp");
                                     }),
                      entries.end());
        QVERIFY(!SynologyNasDialogState::entryFor(entries, QStringLiteral("SFTP")));
        found({"192.168.1.20"});
        // The dialog still offers SFTP although the list has no entry for it. The route must then
        // end by itself and leave no dialog open.
        QCoro::Task<> route = runSynologyNasRoute(_window, entries, [] {});
        SynologyNASDetectionDialog *d = topNas();
        d->methodBox()->setCurrentText(QStringLiteral("SFTP"));
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return route.isReady(); }, 5000));
        QVERIFY(!nasTopDialog());
    }

    void mainPagePromptOnlyWithDevices()
    {
        QVERIFY(bool(MainPageTasks::hooks().nasDialog));
        // With no devices the task is complete on return, without a turn of the event loop, so the
        // main page is not held up.
        QCoro::Task<> none = MainPageTasks::hooks().nasDialog();
        QVERIFY(none.isReady());
        QVERIFY(!nasTopDialog());

        found({"192.168.1.20"});
        QCoro::Task<> prompt = MainPageTasks::hooks().nasDialog();
        SynologyNASDetectionDialog *d = topNas();
        QVERIFY(d);
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return prompt.isReady(); }, 5000));
        // No separate wait is needed: the form is already on top when the prompt's task is ready.
        // The method was left at WebDAV, hence the url field.
        RemoteAddDialog *form = nasTopForm();
        QVERIFY(form);
        QCOMPARE(form->optionField(QStringLiteral("url"))->text(), QStringLiteral("https://192.168.1.20:5006"));
    }

    // The screens in English, German and the dark theme; with
    // TARN_NAS_SHOTS set they are saved there for looking at.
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
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Runs on each way out, including the early return of a failed check, so the other tests
        // do not inherit the language or theme.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        const QString dir = qEnvironmentVariable("TARN_NAS_SHOTS");
        const auto shot = [&](QWidget *w, const QString &name) {
            // Gives layout and painting a moment before the picture is taken. Grabbing and the
            // null check happen even when no folder is set; only the saving is skipped.
            QTest::qWait(50);
            const QPixmap pm = w->grab();
            QVERIFY(!pm.isNull());
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + QLatin1Char('/') + name + QLatin1Char('_') + QTest::currentDataTag()
                                + QStringLiteral(".png")));
        };
        std::optional<QCoro::Task<std::optional<SynologyNasChoice>>> answer;
        // Taken before devices are fed in, as the placeholder row shows only while none are known.
        SynologyNASDetectionDialog *empty = open(answer);
        shot(empty, QStringLiteral("nas_placeholder"));
        DialogHost::popTop(_window);

        found({"192.168.1.20", "192.168.1.21"});
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        QVERIFY(chooser->nasButton()->isVisible());
        shot(chooser, QStringLiteral("nas_chooser"));
        chooser->nasButton()->click();
        SynologyNASDetectionDialog *d = topNas();
        QVERIFY(d);
        // Allows 980 pixels at most, in a main window 1280 wide.
        QVERIFY(d->width() <= 900 + 2 * 40);
        d->methodBox()->setCurrentText(QStringLiteral("SFTP"));
        shot(d, QStringLiteral("nas_dialog"));
        d->connectButton()->click();
        QVERIFY(QTest::qWaitFor([] { return nasTopForm() != nullptr; }, 5000));
        shot(nasTopForm(), QStringLiteral("nas_form"));
    }
};

// The moc output is included below because classes with Q_OBJECT are defined in this source file
// itself; without it their signals and slots would not link.
TARN_TEST_MAIN(TestNasDialog)
#include "test_nas_dialog.moc"
