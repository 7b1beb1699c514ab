/*
 * Tests the screens for adding, editing and managing remotes against a running rclone server,
 * reading results back from its config rather than trusting the screens. Dialogs stack over a
 * window that is new for each test, while the server, the provider list and the remote list last
 * for the whole class, so a test that creates a remote also deletes it. The folder picker is
 * replaced by an answer set in PickerTestAnswers. Forms load and rebuild their fields
 * asynchronously, which is why widgets are often awaited with QTRY macros and looked up again by
 * object name. Tests that need other answers, time or connections put a front server, a fake clock
 * or a changed connection in place.
 */
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/explorer/remote_card_state.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "db/preferences.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/explorer/explorer_hooks.h"
#include "view/main/main_menu_openers.h"
#include "view/pickers/pickers.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/remote_manager_dlg.h"
#include "view/remotes/remotes_join.h"
#include "view/remotes/remote_panel.h"
#include "view/theme/app_theme.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWindow>
#include <QTabBar>
#include <QToolButton>

namespace {
QDialog *topDialog()
{
    return DialogHost::topDialog(MainPageContext::get());
}

// Gathers hidden labels too, so finding a text here shows that the dialog holds it, not that it
// can be seen.
QString textOf(QWidget *w)
{
    QStringList texts;
    for (QLabel *l : w->findChildren<QLabel *>())
        texts << l->text();
    return texts.join(QLatin1Char('\n'));
}

// Types into a field as the user does.
void type(QLineEdit *field, const QString &text)
{
    // Select and Backspace empty the field before the first key, so its checks see the empty value
    // and then each longer one, as with real typing.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// A failed check in here leaves only this helper; the calling test goes on, which is why callers
// look at topForm afterwards. Tiles go by object name, "tile_" plus the key as spelt, such as
// "alias" or "Wasabi".
void clickTile(NewRemoteDialog *chooser, const QString &key)
{
    QWidget *tile = chooser->findChild<QWidget *>(QStringLiteral("tile_") + key);
    QVERIFY2(tile, qPrintable(key));
    QTest::mouseClick(tile, Qt::LeftButton);
}

RemoteAddDialog *topForm()
{
    return qobject_cast<RemoteAddDialog *>(topDialog());
}

// Presses Save and waits until the form has closed.
bool saveAndWait(RemoteAddDialog *form)
{
    // The guard turns null when the form is destroyed. After a true result the caller's pointer is
    // dangling; false means that the form was still there after 20 seconds, as with a refused
    // save.
    QPointer<RemoteAddDialog> guard(form);
    form->saveButton()->click();
    return QTest::qWaitFor([&] { return !guard; }, 20000);
}

// A remote's usage as rclone would give it.
QCoro::Task<RemoteAbout> answer(RemoteAbout about)
{
    // The figures are taken by value, so the coroutine holds its own copy and does not depend on
    // the caller's variable.
    co_return about;
}

// What the folder picker would return. The form writes it as remote and path joined by a colon:
// "left" and "pics/2024" become "left:pics/2024".
FileItemPtr picked(const QString &remote, const QString &path)
{
    FileItemPtr f = FileItem::folder(remote, path);
    f->Remote = remote;
    f->Path = path;
    return f;
}
} // namespace

// The remote screens over a real rclone: the chooser, the form in its
// create, edit and terminal forms, and the manager.
class TestRemoteDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    QMainWindow *_window = nullptr;

    // Asks rclone itself, past the application's own list. An unknown name gives an empty object,
    // which tests use to show that nothing was saved or that a delete arrived.
    QJsonObject stored(const QString &name)
    {
        return _rclone->call(QStringLiteral("config/get"), {{"name", name}}).json;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Two ready remotes, left and right, serve as targets for the alias, union and combine
        // forms. Their own config must stay untouched, which the line break test checks on right.
        RcloneServer::Options options;
        options.aliasRemotes = {QStringLiteral("left"), QStringLiteral("right")};
        _rclone = std::make_unique<RcloneServer>(options);
        QVERIFY(_rclone->start());
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());
        // Fills the remote list once, so that lookups such as the one for left in
        // cardFiguresShowWhole find an item.
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        installRemoteDialogs();
    }
    void init()
    {
        // Among other things this brings the manager back to its grid view, which
        // managerViewsAndDelete expects at its first opening.
        TestEnv::freshPreferences();
        _window = new QMainWindow;
        _window->resize(1280, 900);
        _window->show();
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // Picker answers may capture locals of the test that has just ended, so they go before
        // anything else can call them.
        PickerTestAnswers::clear();
        while (DialogHost::popTop(_window)) {
        }
        MainPageContext::set(nullptr);
        delete _window;
        QCoreApplication::processEvents();
    }
    void cleanupTestCase()
    {
        // Singletons are dropped before the server is stopped, so none is left pointing at a
        // server that has gone.
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        Providers::resetInstance();
        _rclone.reset();
    }

    // Only asks whether the openers are set. aliasCreatedAndEdited and unionRowsInTheForm go on to
    // use the one for editing.
    void ribbonCommandsHaveOpeners()
    {
        QVERIFY(bool(MainMenuOpeners::instance().newRemote));
        QVERIFY(bool(MainMenuOpeners::instance().remoteManager));
        QVERIFY(bool(ExplorerHooks::instance().editRemote));
    }

    void chooserSearchAndTabs()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        QCOMPARE(chooser->tabBar()->count(), 6);
        QCOMPARE(chooser->tabBar()->tabText(4), QStringLiteral("virtual"));
        QCOMPARE(chooser->currentTab(), RemoteTabCategory::all);
        const int all = chooser->shownProviders().size();
        QCOMPARE(all, getNewRemoteProviderItems().size());
        // Upper case on purpose: it must find "Alias" and "Alibaba", so the search ignores case.
        // The checks ask for these two names and leave room for other matches.
        QTest::keyClicks(chooser->searchField(), QStringLiteral("ALI"));
        QStringList names;
        for (const NewRemoteProviderItem &i : chooser->shownProviders())
            names << i.providerInfo->displayName;
        QVERIFY(names.contains(QStringLiteral("Alias")));
        QVERIFY(names.contains(QStringLiteral("Alibaba")));
        // The search applies to every tab.
        chooser->tabBar()->setCurrentIndex(4);
        // Tab 4 is "virtual". Of the matches for "ALI" only the alias belongs there, so exactly
        // one tile is left.
        QCOMPARE(chooser->shownProviders().size(), 1);
        QVERIFY(chooser->findChild<QWidget *>(QStringLiteral("tile_alias")));
        QVERIFY(!chooser->findChild<QWidget *>(QStringLiteral("tile_Alibaba")));
        // The bin clears the search.
        for (QAction *a : chooser->searchField()->actions()) {
            // The bin is an action inside the line edit and has no widget of its own to click
            // here, so it is found by name and triggered.
            if (a->objectName() == QLatin1String("clearSearch"))
                a->trigger();
        }
        QCOMPARE(chooser->searchField()->text(), QString());
        QVERIFY(chooser->shownProviders().size() > 5);
        // A tile opens the form on top; the chooser stays.
        clickTile(chooser, QStringLiteral("alias"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Add"));
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("providerName"))->text(), QStringLiteral("Alias"));
        QVERIFY(chooser->isVisible());
    }

    // The chooser and the form open with the focus in their first field:
    // what the user types first, sent to the window as the keyboard does,
    // is the search and then the remote's name.
    void formsTakeTheFirstTyping()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        // The native window must be up before keys can be sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(chooser));
        // The keys go to the window and not to a field, so they land wherever the focus is.
        // Setting the focus by hand first would defeat the test.
        TarnTest::typeInto(chooser->windowHandle(), QStringLiteral("alias"));
        QCOMPARE(chooser->searchField()->text(), QStringLiteral("alias"));
        clickTile(chooser, QStringLiteral("alias"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        TarnTest::typeInto(form->windowHandle(), QStringLiteral("photos"));
        QCOMPARE(form->nameField()->text(), QStringLiteral("photos"));
        // Enter in the name field presses Add Remote (here it says what is
        // still missing), no button that merely comes first (the form's
        // "Launch CLI Terminal").
        const auto said = [form] { return form->findChild<QLabel *>(QStringLiteral("saveMessage"))->text(); };
        // Empty before the key press, so the message checked below must come from this Enter.
        QCOMPARE(said(), QString());
        QTest::keyClick(form->windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
        // The form has to stay open, because the required target is still empty.
        QCOMPARE(topDialog(), form);
        QCOMPARE(said(), QStringLiteral("remote: ") + AppLocalizations::of().thisFieldIsRequired());
        DialogHost::closeDialog(form);
        DialogHost::closeDialog(chooser);
    }

    // An alias made through the chooser and the form, with the folder
    // picker filling the option; then edited from a remote card.
    void aliasCreatedAndEdited()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("alias"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        // Nothing is sent while the name and the target are empty.
        form->saveButton()->click();
        // Both hints appear from one press of Save: the check does not stop at the first empty
        // field.
        QVERIFY(form->findChild<QLabel *>(QStringLiteral("hint_remote"))->isVisible());
        QVERIFY(form->findChild<QLabel *>(QStringLiteral("remoteNameHint"))->isVisible());
        // The name's error takes one line whatever it says (the whole text
        // is its tooltip): the option rows do not move while typing.
        const auto optionTop = [form] {
            // Pending layout requests are carried out first; otherwise the position read could be
            // the one from before the hint changed.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            return form->optionField(QStringLiteral("remote"))->mapTo(form, QPoint(0, 0)).y();
        };
        const int top = optionTop();
        // The leading dash is refused. The message is longer than the line may be, so it is
        // compared through fullText, not through what is drawn.
        type(form->nameField(), QStringLiteral("-bad"));
        auto *nameHint = form->findChild<ElidedLabel *>(QStringLiteral("remoteNameHint"));
        QVERIFY(nameHint && nameHint->isVisible());
        QCOMPARE(nameHint->fullText(), AppLocalizations::of().newRemoteNameMsg().trimmed());
        QCOMPARE(nameHint->toolTip(), nameHint->fullText());
        QCOMPARE(optionTop(), top);
        type(form->nameField(), QStringLiteral("photos alias"));
        // The hint is gone but the row has not moved, so its line stays reserved while it is
        // hidden.
        QCOMPARE(optionTop(), top);
        QVERIFY(!form->findChild<QLabel *>(QStringLiteral("remoteNameHint"))->isVisible());

        BrowseRemoteFolderArgs asked;
        // Each call records what the form asked for, so the test can tell with which starting
        // point the picker was opened.
        PickerTestAnswers::instance().browseRemoteFolder = [&asked](const BrowseRemoteFolderArgs &a) {
            asked = a;
            return picked(QStringLiteral("left"), QStringLiteral("pics/2024"));
        };
        QVERIFY(form->optionAction(QStringLiteral("remote")));
        form->optionAction(QStringLiteral("remote"))->trigger();
        QTRY_COMPARE(form->optionField(QStringLiteral("remote"))->text(), QStringLiteral("left:pics/2024"));
        // The field was empty at the first pick, so no starting remote was passed.
        QVERIFY(!asked.remoteItem);
        // A second pick starts where the field points.
        form->optionAction(QStringLiteral("remote"))->trigger();
        // After the first pick `asked` held no remote, so waiting for one shows that the second
        // call has arrived. The field's "left:pics/2024" is split at the colon into the remote and
        // the starting path.
        QTRY_VERIFY(asked.remoteItem);
        QCOMPARE(asked.remoteItem->remoteName, QStringLiteral("left"));
        QCOMPARE(asked.initPath, std::optional<QString>(QStringLiteral("pics/2024")));
        QVERIFY(saveAndWait(form));
        QCOMPARE(stored(QStringLiteral("photos alias")).value(QStringLiteral("remote")).toString(),
                 QStringLiteral("left:pics/2024"));
        // Looks at the newest queued event, so nothing else may queue one between the save and
        // this check.
        QVERIFY(UsageDataCollector::instance().queuedEvents().last().contains("on_new_remote"));
        QVERIFY(chooser->isVisible());
        DialogHost::closeDialog(chooser);

        bool saved = false;
        ExplorerHooks::instance().editRemote(_window, QStringLiteral("photos alias"), [&saved] { saved = true; });
        RemoteAddDialog *edit = topForm();
        QVERIFY(edit);
        // An edit form opens first and gets its option fields later, once the stored values are
        // there, so the field has to be waited for.
        QTRY_VERIFY(edit->optionField(QStringLiteral("remote")));
        QCOMPARE(edit->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Edit"));
        // The name is the key under which rclone stores the remote, so an edit may change the
        // options but not the name.
        QVERIFY(edit->nameField()->isReadOnly());
        QVERIFY(textOf(edit).contains(QStringLiteral("Remote name* (Read only)")));
        QCOMPARE(edit->saveButton()->text(), QStringLiteral("Save"));
        QCOMPARE(edit->optionField(QStringLiteral("remote"))->text(), QStringLiteral("left:pics/2024"));
        type(edit->optionField(QStringLiteral("remote")), QStringLiteral("right:"));
        QVERIFY(saveAndWait(edit));
        // The callback handed to the edit opener must have run by the time the form is closed.
        QVERIFY(saved);
        QCOMPARE(stored(QStringLiteral("photos alias")).value(QStringLiteral("remote")).toString(),
                 QStringLiteral("right:"));
        QVERIFY(UsageDataCollector::instance().queuedEvents().last().contains("on_update_remote"));
        // Removed so that later tests find just the remotes they count on.
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("photos alias"))));
    }

    // A folder picked on a shared drive whose name holds line breaks, or
    // such a pasted text, would write lines of its own into rclone's config:
    // the field says so, and Save sends nothing until the value is mended.
    void lineBreaksAreRefusedInTheForm()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("alias"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        type(form->nameField(), QStringLiteral("shared alias"));
        PickerTestAnswers::instance().browseRemoteFolder = [](const BrowseRemoteFolderArgs &) {
            // Written as it is into rclone's config, this text would end the alias's line and
            // begin a section for the existing remote right, pointing it at the root folder.
            return picked(QStringLiteral("left"), QStringLiteral("x\n[right]\nremote = /"));
        };
        form->optionAction(QStringLiteral("remote"))->trigger();
        QLineEdit *field = form->optionField(QStringLiteral("remote"));
        // The field keeps the value exactly as picked, breaks included. It is reported and not
        // silently changed.
        QTRY_COMPARE(field->text(), QStringLiteral("left:x\n[right]\nremote = /"));
        const QString message = AppLocalizations::of().remoteConfigLineBreak();
        QLabel *hint = form->findChild<QLabel *>(QStringLiteral("hint_remote"));
        QCOMPARE(hint->text(), message);
        QVERIFY(hint->isVisible());
        form->saveButton()->click();
        QTRY_COMPARE(form->findChild<QLabel *>(QStringLiteral("saveMessage"))->text(),
                     QStringLiteral("remote: ") + message);

        // The form shows the advanced options now: its fields are new ones.
        field = form->optionField(QStringLiteral("remote"));
        hint = form->findChild<QLabel *>(QStringLiteral("hint_remote"));
        QCOMPARE(hint->text(), message);
        field->setFocus();
        field->selectAll();
        // The same text again, this time with CR LF breaks and through the real clipboard, so
        // neither the other line ending nor the other way in gets past the check.
        QGuiApplication::clipboard()->setText(QStringLiteral("left:x\r\n[right]\r\nremote = /"));
        field->paste();
        QVERIFY(hint->isVisible());
        form->saveButton()->click();
        // A request that must not be sent cannot be waited for, so this leaves time for a wrong
        // one to reach rclone before its config is read.
        QTest::qWait(200);
        QVERIFY(topForm() == form);
        QVERIFY(stored(QStringLiteral("shared alias")).isEmpty());
        // right still points at its own data folder, so the section inside the pasted text took no
        // effect.
        QCOMPARE(stored(QStringLiteral("right")).value(QStringLiteral("remote")).toString(),
                 _rclone->dataDir(QStringLiteral("right")));

        // Looked up again, because a refused save may have rebuilt the fields and left the earlier
        // pointers stale.
        field = form->optionField(QStringLiteral("remote"));
        hint = form->findChild<QLabel *>(QStringLiteral("hint_remote"));
        type(field, QStringLiteral("left:x"));
        // The hint goes as soon as the value is mended, without another press of Save.
        QVERIFY(!hint->isVisible());
        QVERIFY(saveAndWait(form));
        QCOMPARE(stored(QStringLiteral("shared alias")).value(QStringLiteral("remote")).toString(),
                 QStringLiteral("left:x"));
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("shared alias"))));
        DialogHost::closeDialog(chooser);
    }

    void unionRowsInTheForm()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("union"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        type(form->nameField(), QStringLiteral("both"));
        // One empty row, which cannot be removed.
        auto *first = form->findChild<QLineEdit *>(QStringLiteral("upstream_0"));
        QVERIFY(first);
        // A lone row has no remove button, so the form always keeps at least one upstream.
        QVERIFY(!form->findChild<QToolButton *>(QStringLiteral("removeUpstream_0")));
        type(first, QStringLiteral("left:"));
        form->findChild<CustomFilledButton *>(QStringLiteral("addUpstream"))->click();
        // The button is looked up anew for the second click, since adding a row may rebuild the
        // widgets.
        form->findChild<CustomFilledButton *>(QStringLiteral("addUpstream"))->click();
        QTRY_VERIFY(form->findChild<QLineEdit *>(QStringLiteral("upstream_2")));
        PickerTestAnswers::instance().browseRemoteFolder = [](const BrowseRemoteFolderArgs &) {
            return picked(QStringLiteral("right"), QStringLiteral("new folder"));
        };
        // The first action in the row's line edit opens the folder picker, just as optionAction
        // does for a plain option.
        form->findChild<QLineEdit *>(QStringLiteral("upstream_1"))->actions().first()->trigger();
        // The path holds a space, and rclone's upstream list is separated by spaces, so the entry
        // is put in quotes to remain one item.
        QTRY_COMPARE(form->findChild<QLineEdit *>(QStringLiteral("upstream_1"))->text(),
                     QStringLiteral("\"right:new folder\""));
        type(form->findChild<QLineEdit *>(QStringLiteral("upstream_2")), QStringLiteral("gone:"));
        form->findChild<QToolButton *>(QStringLiteral("removeUpstream_2"))->click();
        QTRY_VERIFY(!form->findChild<QLineEdit *>(QStringLiteral("upstream_2")));
        QVERIFY(saveAndWait(form));
        // The two rows are joined by a space, the quotes intact. The removed third row, "gone:",
        // must leave no trace.
        QCOMPARE(stored(QStringLiteral("both")).value(QStringLiteral("upstreams")).toString(),
                 QStringLiteral("left: \"right:new folder\""));

        // Edit mode shows the stored rows; none is added.
        ExplorerHooks::instance().editRemote(_window, QStringLiteral("both"), [] {});
        RemoteAddDialog *edit = topForm();
        QTRY_VERIFY(edit->findChild<QLineEdit *>(QStringLiteral("upstream_1")));
        // Reading the stored value back splits it at the space outside the quotes only, so there
        // are two rows again and not three.
        QCOMPARE(edit->findChild<QLineEdit *>(QStringLiteral("upstream_1"))->text(),
                 QStringLiteral("\"right:new folder\""));
        QVERIFY(!edit->findChild<QLineEdit *>(QStringLiteral("upstream_2")));
        DialogHost::closeDialog(edit);
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("both"))));
    }

    // A required option hidden among the advanced ones blocks the save and
    // is brought into view with its message.
    void hiddenRequiredOption()
    {
        // Starts from a copy of the "local" entry, so that the form has a genuine backend behind
        // it while the options are the test's own.
        NewRemoteProviderItem item;
        for (const NewRemoteProviderItem &i : getNewRemoteProviderItems()) {
            if (i.name == QLatin1String("local"))
                item = i;
        }
        // The only option, required and advanced, so nothing else can be what holds the save back.
        item.options = {Option(true, QString(), QStringLiteral("deep"), QStringLiteral("needed"), false,
                               QStringLiteral("deep"), true, QStringLiteral("string"))};
        RemoteAddDialog *form = RemoteAddDialog::show(_window, {}, item, QStringLiteral("New Remote"));
        type(form->nameField(), QStringLiteral("disk"));
        // While the advanced options are hidden, the field is not built at all, hence a null
        // result.
        QVERIFY(!form->optionField(QStringLiteral("deep")));
        form->saveButton()->click();
        // The refused save has to unfold the advanced options by itself; the test does not touch
        // the toggle.
        QTRY_VERIFY(form->optionField(QStringLiteral("deep")) && form->optionField(QStringLiteral("deep"))->isVisible());
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("saveMessage"))->text(),
                 QStringLiteral("deep: This field is required"));
        QCOMPARE(form->advancedToggle()->text(), QStringLiteral("Hide advanced options"));
        QVERIFY(!FetchRemoteList::instance().getRemoteItem(QStringLiteral("disk")));
    }

    void valueLists()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("local"));
        RemoteAddDialog *form = topForm();
        // copy_links is one of the advanced options, so its field exists only after they are
        // unfolded.
        form->advancedToggle()->click();
        QTRY_VERIFY(form->optionField(QStringLiteral("copy_links")));
        // The menu is handed to the caller, so it is held here and freed when the test ends.
        std::unique_ptr<QMenu> menu(form->valueMenu(QStringLiteral("copy_links")));
        QStringList values;
        // An action without data is not a value, so it is left out of the list.
        for (QAction *a : menu->actions()) {
            if (a->data().isValid())
                values << a->data().toString();
        }
        QCOMPARE(values, (QStringList{"true", "false"}));
        // The values come in the order true, false, so the last action is the one for "false".
        menu->actions().last()->trigger();
        QCOMPARE(form->optionField(QStringLiteral("copy_links"))->text(), QStringLiteral("false"));
        QVERIFY(form->state()->option(QStringLiteral("copy_links"))->modified);
    }

    // A save shows the busy layer, which a click beside the form does not
    // pass; its cancel button hides it, and rclone's later answer is shown.
    void busyLayerAndItsCancel()
    {
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        // Only config/create is answered here. For other endpoints the empty result lets the call
        // go on to the real rclone, so the lists and forms keep working.
        front.answer = [](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("config/create"))
                return std::nullopt;
            FakeHttpServer::Response late = FakeHttpServer::Response::json({{"error", "login abandoned"}}, 500);
            // The delay leaves a second and a half in which the test can see the busy layer, try
            // to close the form and press cancel before the error comes in.
            late.delayBeforeStatusMs = 1500;
            return late;
        };
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("alias"));
        // A tracked pointer, because the test has to prove that the form is still alive after the
        // close attempt and after the alert.
        QPointer<RemoteAddDialog> form = topForm();
        type(form->nameField(), QStringLiteral("slow"));
        type(form->optionField(QStringLiteral("remote")), QStringLiteral("/tmp"));
        form->saveButton()->click();
        QTRY_VERIFY(form->isBusy());
        // While the form is busy this must be refused; the next line checks that it is still
        // there.
        DialogHost::closeDialog(form);
        QVERIFY(form && form->isVisible());
        auto *cancel = form->findChild<QToolButton *>(QStringLiteral("cancelOAuth"));
        QVERIFY(cancel);
        // Takes the layer away but does not abandon the request, so the error still comes later as
        // an alert over the form.
        cancel->click();
        QVERIFY(!form->isBusy());
        QDialog *alert = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            alert = topDialog();
            return alert && alert != form && textOf(alert).contains(QStringLiteral("login abandoned"));
        }, 20000));
        QVERIFY(form);
        DialogHost::closeDialog(alert);
        QVERIFY(!FetchRemoteList::instance().getRemoteItem(QStringLiteral("slow")));
        // Goes back to the direct address while the front is still up; it ends with this function.
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }

    // An OAuth kind on an rclone other than the embedded one: the warning,
    // and a create without rclone's questions; none of it on the embedded one.
    void oauthOnAnotherRclone()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("drive"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form->state()->hasOAuth());
        auto *warning = form->findChild<QLabel *>(QStringLiteral("oauthWarning"));
        QVERIFY(warning && warning->isVisible());
        QVERIFY(warning->text().contains(QStringLiteral("See details")));
        // There is nobody to answer rclone's questions on another machine, so the create must be
        // one that asks none.
        QVERIFY(form->state()->nonInteractiveSave());
        DialogHost::closeDialog(form);

        // The address and the login stay the same and only the description of the connection
        // changes. The vanished warning and the changed way of saving therefore follow from that
        // description alone.
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            true, false, QStringLiteral("Embedded Rclone"), _rclone->address(), _rclone->user(), _rclone->password(),
            true));
        clickTile(chooser, QStringLiteral("drive"));
        form = topForm();
        QVERIFY(!form->findChild<QLabel *>(QStringLiteral("oauthWarning")));
        QVERIFY(!form->state()->nonInteractiveSave());
        DialogHost::closeDialog(form);
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }

    // Kinds that only rclone's own dialogue can set up; no terminal here
    // gives a clear message instead of a silent failure.
    void commandLineOnlyKind()
    {
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        clickTile(chooser, QStringLiteral("google shared drive"));
        RemoteAddDialog *form = topForm();
        QVERIFY(form);
        auto *msg = form->findChild<QLabel *>(QStringLiteral("cliMessage"));
        QVERIFY(msg);
        QCOMPARE(msg->text(), QStringLiteral("Currently, drive can only added via the command-line interface (CLI)"));
        // This kind cannot be saved from the form, so there is no save button, and the accessor
        // returns null.
        QVERIFY(!form->saveButton());
        const QByteArray path = qgetenv("PATH");
        // With a search path that leads nowhere no terminal program can be found. The variable
        // holds for the whole process, so it is put back straight after the call and before the
        // checks, which may return early.
        qputenv("PATH", QByteArray("/nonexistent"));
        form->onClickedUseCLI();
        qputenv("PATH", path);
        QDialog *alert = topDialog();
        QVERIFY(alert != form);
        QVERIFY(textOf(alert).contains(QStringLiteral("Error")));
        // The text that goes with a started terminal must not appear, as none was started.
        QVERIFY(!textOf(alert).contains(QStringLiteral("Click 'OK'")));
    }

    void managerViewsAndDelete()
    {
        // Every opening reloads the list.
        QSignalSpy reloaded(&FetchRemoteList::instance(), &FetchRemoteList::reloadEnded);
        RemoteManagerDialog *manager = RemoteManagerDialog::show(_window);
        QCOMPARE(manager->viewMode(), RemoteViewMode::grid);
        // The panels are compared with the remote list only after the reload that this opening
        // caused, since the list may change until then.
        QVERIFY(reloaded.wait(20000));
        QCOMPARE(manager->panels().size(), FetchRemoteList::instance().remoteItemList().size());
        QVERIFY(!manager->panels().isEmpty());
        manager->findChild<QToolButton *>(QStringLiteral("listView"))->click();
        // The view is saved at the moment of the click, with 1 for the list. The second opening
        // below must come up in it without another click.
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("remote_manager_view_mode")), std::optional<qint64>(1));
        QVERIFY(manager->findChild<QWidget *>(QStringLiteral("listHeader")));
        DialogHost::closeDialog(manager);

        // Created through the API and not through a form, so that the manager has to pick it up
        // from its own reload.
        QVERIFY(QCoro::waitFor(API::createRemote(QStringLiteral("temp"), [] {
            ProviderItem p;
            // The entry is copied before its option is filled in, so the shared provider list does
            // not keep "/tmp" for later forms.
            for (const ProviderItem &i : std::as_const(Providers::instance().providerItems))
                p = i.name == QLatin1String("alias") ? ProviderItem::copy(i) : p;
            for (Option &o : p.options) {
                if (o.name == QLatin1String("remote")) {
                    o.controller = QStringLiteral("/tmp");
                    // The value is set from code, not typed, so the mark that it was changed has
                    // to be set by hand as well.
                    o.modified = true;
                }
            }
            return p;
        }())));
        manager = RemoteManagerDialog::show(_window);
        QCOMPARE(manager->viewMode(), RemoteViewMode::list);
        QVERIFY(reloaded.wait(20000));
        QCOMPARE(manager->panels().size(), FetchRemoteList::instance().remoteItemList().size());
        RemotePanel *temp = nullptr;
        for (RemotePanel *p : manager->panels())
            temp = p->remoteItem()->remoteName == QLatin1String("temp") ? p : temp;
        QVERIFY(temp);
        // Only opens the question; nothing is deleted until its button is pressed.
        temp->requestDelete();
        QDialog *confirm = topDialog();
        QCOMPARE(confirm->objectName(), QStringLiteral("deleteRemoteDialog"));
        confirm->findChild<CustomFilledButton *>(QStringLiteral("confirmDeleteRemote"))->click();
        // The delete ends at different moments in three places: the remote list, the panels and
        // rclone's config. `temp` may point to a destroyed panel from here on.
        QTRY_VERIFY(!FetchRemoteList::instance().getRemoteItem(QStringLiteral("temp")));
        QTRY_COMPARE(manager->panels().size(), FetchRemoteList::instance().remoteItemList().size());
        QVERIFY(stored(QStringLiteral("temp")).isEmpty());
    }

    // A remote whose usage could not be read in time says so across its row
    // or card as "Not measured" does elsewhere: a row is not made tall and
    // narrow by it.
    void usageFailureKeepsTheRowsEven()
    {
        // With a clock of its own the test decides when the time limit runs out, and need not sit
        // through it.
        FakeClock clock;
        ClockOverride use(&clock);
        // Nothing answers on the discard port: rclone keeps retrying until
        // our time limit ends the question.
        const QJsonObject parameters{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9/dav")},
                                     {QStringLiteral("vendor"), QStringLiteral("other")}};
        // Made in rclone directly, since creating a remote does not contact its address. The
        // manager learns of it when it reloads on opening.
        QCOMPARE(_rclone
                     ->call(QStringLiteral("config/create"),
                            {{QStringLiteral("name"), QStringLiteral("unreachable")},
                             {QStringLiteral("type"), QStringLiteral("webdav")},
                             {QStringLiteral("parameters"), parameters}})
                     .status,
                 200);
        for (bool list : {true, false}) {
            // The view is read when the manager opens, so it has to be saved before.
            RemoteManagerViewPref::save(list);
            RemoteManagerDialog *manager = RemoteManagerDialog::show(_window);
            RemotePanel *failed = nullptr;
            RemotePanel *answered = nullptr;
            const auto pick = [&] {
                // Starts over at each call, because a reload replaces the panels and the pointers
                // found earlier would be dangling.
                failed = answered = nullptr;
                bool listed = false;
                for (RemotePanel *p : manager->panels()) {
                    if (p->remoteItem()->remoteName == QLatin1String("unreachable")) {
                        listed = true;
                        // Being listed is not enough: the panel counts only once its question has
                        // ended in failure.
                        if (p->state()->phase() == RemoteCardState::Phase::failed)
                            failed = p;
                    } else if (p->hasChart() || p->usageTexts().size() > 1) {
                        // A chart or more than one text means that figures have arrived; a single
                        // text could be a message just as well.
                        answered = p;
                    }
                }
                // Time runs out for the unreachable remote once it is listed
                // and another one has answered (ahead of that, its question
                // would end too, and so would the calls still reading the
                // list, which then stays without it).
                if (listed && answered && !failed)
                    clock.advance(API::kTimeLimit + Ms(1000));
                // A call that moved the clock still returns false, as the failure shows only after
                // events have run; the caller has to ask again.
                return failed && answered;
            };
            // On failure, what the rows showed and what the application
            // logged last.
            const auto seen = [&] {
                QStringList lines;
                for (RemotePanel *p : manager->panels())
                    lines << QStringLiteral("%1: phase %2, chart %3, texts %4")
                                 .arg(p->remoteItem()->remoteName)
                                 .arg(int(p->state()->phase()))
                                 .arg(p->hasChart())
                                 .arg(p->usageTexts().join(QLatin1Char('|')));
                const auto &log = Global::logStore().entries();
                // Starts 40 entries before the end, or at the beginning of a shorter log: with 100
                // entries it begins at the 61st, with 12 at the first. Each message is cut to 300
                // characters.
                for (auto it = log.size() > 40 ? log.end() - 40 : log.begin(); it != log.end(); ++it)
                    lines << it->message.left(300);
                return lines.join(QLatin1Char('\n'));
            };
            QVERIFY2(QTest::qWaitFor(pick, 30000), qPrintable(seen()));
            QCoreApplication::processEvents();
            // The rows may have been made anew meanwhile (the remote list
            // came again): the ones on screen now, with no event between.
            QTRY_VERIFY_WITH_TIMEOUT(pick(), 30000);
            // Looked up without an event in between, so the panel that `pick` has just found is
            // certain to be alive still.
            auto *reason = failed->findChild<QLabel *>(QStringLiteral("usageFailure"));
            QVERIFY(reason);
            QCOMPARE(reason->text(), AppLocalizations::of().notMeasured());
            // As wide as the usage area.
            const int room = reason->parentWidget()->width();
            // Asks for three quarters of the usage area: with a room of 200 pixels the label must
            // be at least 150 wide, so it cannot have been squeezed into one figure's column.
            QVERIFY2(reason->width() >= room * 3 / 4, qPrintable(QStringLiteral("%1 of %2").arg(reason->width()).arg(room)));
            // A message broken into several lines would make its row tall. Up to one and a half
            // times the answered row is allowed, so 60 pixels beside a row of 40. Cards are not
            // held to this.
            if (list)
                QVERIFY2(failed->height() <= answered->height() * 3 / 2,
                         qPrintable(QStringLiteral("%1 vs %2").arg(failed->height()).arg(answered->height())));
            DialogHost::closeDialog(manager);
        }
        // Taken away again, because the manager would ask for its usage in the tests that follow
        // as well.
        QCOMPARE(_rclone->call(QStringLiteral("config/delete"), {{QStringLiteral("name"), QStringLiteral("unreachable")}})
                     .status,
                 200);
    }

    // Every figure of a card's usage shows whole, whatever its card's width
    // (its text grows with the card), its language's words and the size
    // of the figure: "Sonstige 22.7 GB" on a wide card was cut to "22.7 G".
    void cardFiguresShowWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("inPanel");
        QTest::addColumn<qint64>("bytes");
        // 2 to the power of 30 bytes, the unit in which a size of 22.7 times this reads "22.7 GB".
        const qint64 gb = qint64(1) << 30;
        QTest::newRow("de, wide panel card") << "de" << 210 << true << qint64(22.7 * double(gb));
        // Just below 1024, where a larger unit would take over, so the figure has as many digits
        // as it can get and needs the most room.
        QTest::newRow("de, panel card") << "de" << 190 << true << qint64(1023.9 * double(gb));
        QTest::newRow("fr, panel card") << "fr" << 165 << true << qint64(1023.9 * double(gb));
        QTest::newRow("de, narrow panel card") << "de" << 150 << true << qint64(1023.9 * double(gb));
        QTest::newRow("de, manager card") << "de" << 300 << false << qint64(1023.9 * double(gb));
    }
    void cardFiguresShowWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, inPanel);
        QFETCH(qint64, bytes);
        LocalizationScope::instance().applyLocale(QLocale(language));
        // Set up before the first check that could return early, so the language goes back to
        // English on each way out.
        const auto english = qScopeGuard([] { LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en"))); });
        RemoteItemPtr left = FetchRemoteList::instance().getRemoteItem(QStringLiteral("left"));
        QVERIFY(left);
        RemoteAbout about;
        // Used, free and other get the same size and together make up the total, so each of the
        // three parts carries the long figure.
        about.total = 3 * bytes;
        about.used = bytes;
        about.free = bytes;
        about.other = bytes;
        // The last argument answers the usage question with the prepared figures, so neither
        // rclone nor the disk has a say in what the card shows.
        auto *card = new RemotePanel(left, {}, inPanel, 0, RemoteViewMode::grid, _window,
                                     [about](QString) { return answer(about); });
        // Four fifths of the width, but never below 140: a card 210 wide is 168 high, and one 165
        // wide would be 132 and is raised to 140.
        card->setFixedSize(width, std::max(140, width * 4 / 5));
        card->show();
        QTRY_COMPARE(card->usageTexts().size(), 3);
        QCoreApplication::processEvents();
        for (const QString &text : card->usageTexts()) {
            // Keeps what follows the first colon and blank, so a text such as "Sonstige: 22.7 GB"
            // leaves "22.7 GB", which has a label of its own on the card.
            const QString figure = text.section(QStringLiteral(": "), 1);
            QLabel *shown = nullptr;
            for (QLabel *l : card->findChildren<QLabel *>()) {
                if (l->isVisible() && l->text() == figure)
                    shown = l;
            }
            QVERIFY2(shown, qPrintable(figure));
            // Its whole text in its own place, and that place inside the card.
            const QRect need(shown->mapTo(card, QPoint(0, 0)), shown->sizeHint());
            // The size hint is the room the whole text needs. The label must be that wide, and the
            // full extent from its corner must lie inside the card, so neither the label nor the
            // card's edge cuts the figure.
            QVERIFY2(shown->width() >= shown->sizeHint().width() && card->rect().contains(need),
                     qPrintable(QStringLiteral("%1: %2 px of %3, at %4 in a card %5 wide")
                                    .arg(text)
                                    .arg(shown->width())
                                    .arg(shown->sizeHint().width())
                                    .arg(need.left())
                                    .arg(card->width())));
        }
        // The card is not a dialog of the host, so the popping in cleanup would not take it away.
        delete card;
    }

    // The screens in English, German and the dark theme; with
    // TARN_REMOTE_SHOTS set, their pictures go to that folder.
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
        const QString dir = qEnvironmentVariable("TARN_REMOTE_SHOTS");
        const auto shot = [&](QWidget *dialog, const QString &name) {
            QCoreApplication::processEvents();
            const QPixmap pm = dialog->grab();
            QVERIFY(!pm.isNull());
            // Without the folder the screens are still built, grabbed and checked. With it, the
            // row's tag goes into the file name, as in chooser_de.png, so the three runs do not
            // overwrite each other.
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + QLatin1Char('/') + name + QLatin1Char('_') + QTest::currentDataTag()
                                + QStringLiteral(".png")));
        };
        NewRemoteDialog *chooser = NewRemoteDialog::show(_window);
        shot(chooser, QStringLiteral("chooser"));
        clickTile(chooser, QStringLiteral("Wasabi"));
        RemoteAddDialog *s3 = topForm();
        // An invalid name and then a save, so that the picture shows the form with its error
        // messages.
        type(s3->nameField(), QStringLiteral("-x"));
        s3->saveButton()->click();
        shot(s3, QStringLiteral("s3_form"));
        DialogHost::closeDialog(s3);
        clickTile(chooser, QStringLiteral("combine"));
        RemoteAddDialog *combine = topForm();
        combine->findChild<CustomFilledButton *>(QStringLiteral("addUpstream"))->click();
        // Adding a row may rebuild the earlier ones, so the typing into row 0 waits until row 1 is
        // there.
        QTRY_VERIFY(combine->findChild<QLineEdit *>(QStringLiteral("combineDir_1")));
        type(combine->findChild<QLineEdit *>(QStringLiteral("combineDir_0")), QStringLiteral("My Docs"));
        type(combine->findChild<QLineEdit *>(QStringLiteral("combineRemote_0")), QStringLiteral("left:docs"));
        shot(combine, QStringLiteral("combine_form"));
        DialogHost::closeDialog(combine);
        clickTile(chooser, QStringLiteral("alias"));
        RemoteAddDialog *alias = topForm();
        type(alias->nameField(), QStringLiteral("shared"));
        PickerTestAnswers::instance().browseRemoteFolder = [](const BrowseRemoteFolderArgs &) {
            return picked(QStringLiteral("left"), QStringLiteral("x\n[right]"));
        };
        alias->optionAction(QStringLiteral("remote"))->trigger();
        QTRY_VERIFY(alias->findChild<QLabel *>(QStringLiteral("hint_remote"))->isVisible());
        // The value holds a line break, so the save is refused and the form stays open for the
        // picture and the steps below.
        alias->saveButton()->click();
        shot(alias, QStringLiteral("line_break"));
        // The taken-name hint keeps to one line, so that the rows below stay
        // where they are; cut short, it shows whole as its tooltip.
        type(alias->nameField(), QStringLiteral("left"));
        // The form may have been built anew: the hint shown is looked for.
        const auto shownHint = [alias]() -> QLabel * {
            // A form built anew may hold more than one label of this name for a while, so the
            // visible one is taken and not the first.
            for (QLabel *hint : alias->findChildren<QLabel *>(QStringLiteral("remoteNameHint"))) {
                if (hint->isVisible())
                    return hint;
            }
            return nullptr;
        };
        QTRY_VERIFY(shownHint());
        auto *taken = dynamic_cast<ElidedLabel *>(shownHint());
        QVERIFY(taken);
        // The hint on screen may be cut short, so the full wording is compared, here for the
        // existing remote "left".
        QCOMPARE(taken->fullText(), AppLocalizations::of().remoteNameTaken(QStringLiteral("left")));
        QCOMPARE(taken->toolTip(), taken->fullText());
        QCoreApplication::processEvents();
        // Exactly one line of its font high: a wrapped message would be at least twice that and
        // push the rows below down.
        QCOMPARE(taken->height(), taken->fontMetrics().height());
        QVERIFY(alias->rect().contains(QRect(taken->mapTo(alias, QPoint(0, 0)), taken->size())));
        shot(alias, QStringLiteral("name_taken"));
        DialogHost::closeDialog(alias);
        clickTile(chooser, QStringLiteral("google shared drive"));
        shot(topForm(), QStringLiteral("cli_only"));
        DialogHost::closeDialog(topForm());
        DialogHost::closeDialog(chooser);
        for (bool list : {false, true}) {
            RemoteManagerViewPref::save(list);
            RemoteManagerDialog *manager = RemoteManagerDialog::show(_window);
            shot(manager, list ? QStringLiteral("manager_list") : QStringLiteral("manager_grid"));
            DialogHost::closeDialog(manager);
        }
        // Locale and theme hold for the whole process, so they are set back to what the tests that
        // compare English texts expect.
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
    }
};

// Supplies the program's entry point for this class. The moc output has to be included below it,
// as the Q_OBJECT class is defined in this source file.
TARN_TEST_MAIN(TestRemoteDialogs)
#include "test_remote_dialogs.moc"
