/*
 * Drives the folder comparison dialog and its filter dialog through their own widgets, inside a
 * shown main window, while a fake HTTP server answers their requests. A test usually scripts the
 * server, shows the dialog, which starts a run by itself, and then waits with the QTRY macros,
 * since replies come in through the event loop. DialogHost::topDialog tells which dialog lies in
 * front, and that is how messages and questions are noticed. Settings, filters and hooks are
 * process-wide, so init resets the first two and cleanup clears the hooks.
 */
#include "compare_test_util.h"
#include "controller/rc_test_helpers.h"
#include "test_env.h"

#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "view/compare/compare_row_list.h"
#include "view/compare/filter_settings_dialog.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/theme/app_theme.h"
#include "view/main/main_menu_openers.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// Builds a server handler from a table of listings keyed "fs|remote". A folder missing from the
// table lists as empty and is not an error, so scripted({}, 0) makes all folders empty. The delay
// applies to listings only.
FakeHttpServer::Handler scripted(QHash<QString, QJsonArray> lists, qint64 count, int delayMs = 0)
{
    // Captured by value, because the server calls the handler long after this function has
    // returned.
    return [lists, count, delayMs](const FakeHttpServer::Request &r) {
        const QJsonObject body = r.json();
        // With fs "left:" and remote "docs" the key is "left:|docs"; the top of a remote has an
        // empty second part, "left:|". A key that differs by one character silently gives an empty
        // listing.
        if (r.pathOnly() == "/operations/list")
            return listReply(lists.value(body.value("fs").toString() + "|" + body.value("remote").toString()),
                             delayMs);
        // The same count goes out whichever side asks, so a test gives the number of files per
        // side, not the sum.
        if (r.pathOnly() == "/operations/size")
            return FakeHttpServer::Response::json({{"count", count}, {"bytes", 0}});
        // Any other path gets a version reply, so a request that a test did not foresee does not
        // fail here; tests that care look at the recorded requests.
        return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
    };
}

// A null widget or a missing label yields a readable text, so that a comparison fails with the
// label's name in its message where a null pointer would crash the run.
QString labelText(QWidget *w, const QString &name)
{
    auto *l = w ? w->findChild<QLabel *>(name) : nullptr;
    return l ? l->text() : QStringLiteral("(no label %1)").arg(name);
}
} // namespace

// The compare dialog as the user meets it: opened from the ribbon's opener,
// its bars during and after a run, the messages, the filter dialog and the
// folder buttons.
class TestCompareDialog : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QMainWindow> _window;
    // Not reset in cleanup: the old server lives on until the next init has built its successor.
    std::unique_ptr<FakeHttpServer> _server;

    // Closes dialogs from the top down until none is left. Events run after each close so that its
    // queued work is done before the next look, and a dialog that opens meanwhile is closed as
    // well.
    void closeAll()
    {
        while (QDialog *d = DialogHost::topDialog(_window.get())) {
            DialogHost::closeDialog(d);
            QCoreApplication::processEvents();
        }
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        FilterSettingsNotifier::instance().clearFilters();
        // Switched on for each test, since several tests turn it off and the controller is one
        // instance for the whole process.
        SettingsController::instance().updateShowComparisonCompleted(true);
        _window = std::make_unique<QMainWindow>();
        _window->resize(1000, 700);
        _window->show();
        MainPageContext::set(_window.get());
        _server = std::make_unique<FakeHttpServer>();
        selectScripted(*_server);
    }
    void cleanup()
    {
        // Dialogs go first, while the window they sit on and the server they talk to still exist.
        closeAll();
        // A hook may hold a reference to a local variable of the test that set it, so it must not
        // outlive that test.
        SyncFolderCompareDlg::hooks() = {};
        _window.reset();
        MainPageContext::set(nullptr);
        ConnectionController::resetInstance();
    }

    // The ribbon's opener opens the dialog; the run's end shows the
    // summary, and its box turns the setting off.
    void runAndSummary()
    {
        // The second argument of listEntry is the size. a.txt is on the left only, c.txt on the
        // right only, and b.txt is on both sides with size 2: one file left, one right, none
        // different, one identical.
        _server->setHandler(scripted({{"left:|docs", {listEntry("docs/a.txt", 1), listEntry("docs/b.txt", 2)}},
                                      {"right:|docs", {listEntry("docs/b.txt", 2), listEntry("docs/c.txt", 3)}}},
                                     2));
        SyncFolderCompareDlg::installOpener();
        // A failed QVERIFY returns from the test, so the opener is not called when it is unset.
        QVERIFY(MainMenuOpeners::instance().compare);
        // The remotes are given with their colon here, while other tests pass the bare name to
        // show(); the location text comes out with a single colon either way.
        MainMenuOpeners::instance().compare(_window.get(), QStringLiteral("left:"), QStringLiteral("docs"),
                                            QStringLiteral("right:"), QStringLiteral("docs"));
        auto *dlg = qobject_cast<SyncFolderCompareDlg *>(DialogHost::topDialog(_window.get()));
        QVERIFY(dlg);
        QCOMPARE(dlg->locationText(true), QStringLiteral("left:docs"));
        QTRY_VERIFY(DialogHost::topDialog(_window.get()) != dlg);
        QDialog *summary = DialogHost::topDialog(_window.get());
        QCOMPARE(summary->objectName(), QStringLiteral("comparisonCompleted"));
        QCOMPARE(labelText(summary, "message"),
                 QStringLiteral("Left Only: 1 files\nRight Only: 1 files\nDifferent Files: 0 files\nIdentical Files: 1 files"));
        QCOMPARE(labelText(summary, "dialogTitle"), QStringLiteral("Comparison Completed"));

        // The 4 counts files over both sides, 2 + 2. The list has only three rows, because the two
        // b.txt share one.
        QTRY_COMPARE(dlg->statusLabel()->text(), QStringLiteral("All data retrieved (4 / 4 compared)"));
        QVERIFY(dlg->reloadButton()->isVisible());
        QVERIFY(!dlg->stopButton()->isVisible());
        QCOMPARE(dlg->rowList()->model()->rowCount(), 3);

        // The box writes the setting as soon as it is toggled, not when the summary closes, so
        // both directions can be checked while it is open.
        auto *box = summary->findChild<QCheckBox *>(QStringLiteral("dontShowAgain"));
        box->setChecked(true);
        QVERIFY(!SettingsController::instance().state()->showComparisonCompleted);
        box->setChecked(false);
        QVERIFY(SettingsController::instance().state()->showComparisonCompleted);
        box->setChecked(true);
        // Enter closes it (its OK is the default), with the box just ticked.
        QTest::keyClick(summary->windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(DialogHost::topDialog(_window.get()), dlg);
        QVERIFY(!SettingsController::instance().state()->showComparisonCompleted);

        // Reload runs again; with the message switched off nothing pops up.
        dlg->reloadButton()->click();
        QTRY_VERIFY(dlg->reloadButton()->isVisible());
        QCOMPARE(DialogHost::topDialog(_window.get()), dlg);
        // Opening the dialog made run 1 and the click run 2. This proves that a second run took
        // place, which the visible button alone would not.
        QCOMPARE(dlg->state()->runGeneration(), 2);
    }

    // Same location on both sides: the refusal is shown over the dialog.
    void refusalIsShown()
    {
        _server->setHandler(scripted({}, 0));
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QStringLiteral("left"), QStringLiteral("x"),
                                               QString(), QStringLiteral("x"));
        QTRY_VERIFY(DialogHost::topDialog(_window.get()) != dlg);
        QDialog *message = DialogHost::topDialog(_window.get());
        QCOMPARE(labelText(message, "dialogTitle"), QStringLiteral("Input required"));
        QCOMPARE(labelText(message, "message"),
                 QStringLiteral("To perform a comparison, you must select two different remotes and paths."));
        // The refusal comes before any listing is requested.
        QCOMPARE(listRequests(*_server), 0);
    }

    // Stop during a slow listing: the bar offers Reload at once.
    void stopShowsReload()
    {
        // The 300 ms per listing keep the run going long enough for the Stop button and the
        // progress text to be seen.
        _server->setHandler(scripted({{"left:|", {listEntry("a.txt", 1)}}}, 0, 300));
        SettingsController::instance().updateShowComparisonCompleted(false);
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QStringLiteral("left"), QString(),
                                               QStringLiteral("right"), QString());
        QTRY_VERIFY(dlg->stopButton()->isVisible());
        // Only the start is compared, as the numbers after the parenthesis depend on how far the
        // run has come.
        QTRY_VERIFY(dlg->statusLabel()->text().startsWith(QStringLiteral("Retrieving data... (")));
        dlg->stopButton()->click();
        QTRY_VERIFY(!dlg->stopButton()->isVisible());
        QVERIFY(dlg->reloadButton()->isVisible());
        // A stopped run ends with the same wording as a completed one. Both numbers are 0: the
        // scripted size is 0 and the stop comes before a.txt is counted.
        QCOMPARE(dlg->statusLabel()->text(), QStringLiteral("All data retrieved (0 / 0 compared)"));
    }

    // The filter dialog: ticks, own patterns, OK stores, Cancel does not.
    void filterDialog()
    {
        auto *d = FilterSettingsDialog::show(_window.get());
        QCOMPARE(DialogHost::topDialog(_window.get()), d);
        QTreeWidget *tree = d->treeWidget();
        // The indexes below depend on the order of the tree: group 0 is "Music", whose child 21 is
        // "*.mp3", and group 6, the last, takes the user's own patterns.
        QCOMPARE(tree->topLevelItemCount(), 7);
        QTreeWidgetItem *music = tree->topLevelItem(0);
        QCOMPARE(music->text(0), QStringLiteral("Music"));
        // The user ticks "*.mp3" in the tree.
        music->child(21)->setCheckState(0, Qt::Checked);
        // One ticked child among unticked ones leaves the group half ticked.
        QCOMPARE(music->checkState(0), Qt::PartiallyChecked);
        d->addRuleField()->setText(QStringLiteral("*.iso"));
        // setText does not emit returnPressed, so the signal is raised by hand to make the dialog
        // take over the pattern.
        QMetaObject::invokeMethod(d->addRuleField(), "returnPressed");
        QTreeWidgetItem *others = tree->topLevelItem(6);
        QVERIFY(others->isExpanded());
        QCOMPARE(others->childCount(), 1);
        // Column 1 of an own pattern holds a widget, the button that removes it; it is clicked
        // further down.
        QVERIFY(tree->itemWidget(others->child(0), 1));
        QVERIFY(d->addRuleField()->text().isEmpty());
        d->maxSizeField()->setText(QStringLiteral("12"));
        d->maxSizeCheck()->setChecked(true);
        // These two calls stand for OK: the rules are gathered from the widgets, then the dialog
        // closes with true. Closing without true is Cancel and stores nothing.
        d->buildExcludeRules();
        DialogHost::closeDialog(d, true);
        // The comparison depends on order: own patterns come first, then ticked ones, then the
        // size limit, which carries the 12 from its field.
        QCOMPARE(FilterSettingsNotifier::instance().loadFilters(),
                 (QList<ExcludeRule>{{ExcludeRuleType::customRule, "*.iso", false, 0},
                                     {ExcludeRuleType::existRule, "*.mp3", false, 0},
                                     {ExcludeRuleType::maxSize, "maxSize", true, 12}}));

        // Opened again it shows what was stored; Cancel keeps it.
        auto *again = FilterSettingsDialog::show(_window.get());
        QCOMPARE(again->maxSizeField()->text(), QStringLiteral("12"));
        QVERIFY(again->maxSizeCheck()->isChecked());
        QCOMPARE(again->treeWidget()->topLevelItem(0)->child(21)->checkState(0), Qt::Checked);
        QTreeWidgetItem *own = again->treeWidget()->topLevelItem(6)->child(0);
        // This takes the pattern out of the open dialog's tree only. The stored list still has its
        // three rules after the Cancel.
        qobject_cast<QToolButton *>(again->treeWidget()->itemWidget(own, 1))->click();
        QTRY_COMPARE(again->treeWidget()->topLevelItem(6)->childCount(), 0);
        DialogHost::closeDialog(again);
        QCOMPARE(FilterSettingsNotifier::instance().loadFilters().size(), 3);
    }

    // "(invalid)" in the remote column marks a text that must be refused; the path column is then
    // not looked at.
    void typedLocations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        // The first colon ends the remote's name, and a slash at the end of the path is dropped.
        QTest::newRow("remote") << "gdrive:photos/2024/" << "gdrive" << "photos/2024";
        QTest::newRow("remote root") << "gdrive:" << "gdrive" << "";
        // The remote's own "/" stays (another folder than its top on a
        // remote of type local or an sftp login).
        QTest::newRow("remote, rooted") << "mylocal:/srv/data/" << "mylocal" << "/srv/data";
        QTest::newRow("remote's own /") << "mylocal:/" << "mylocal" << "/";
        // Spaces around the text are cut. A local path is split into the remote "/" and the rest
        // without its leading slash, and locationText joins them again.
        QTest::newRow("local absolute") << " /home/me/docs " << "/" << "home/me/docs";
        QTest::newRow("local root") << "/" << "/" << "";
        // The drive becomes the remote, with a capital letter and a slash, and backslashes in the
        // path turn into slashes.
        QTest::newRow("drive") << "c:\\Users\\me" << "C:/" << "Users/me";
        QTest::newRow("no remote") << "photos" << "(invalid)" << "";
        QTest::newRow("dash") << "-x:y" << "(invalid)" << "";
        // Read as rclone reads a place: a ":" after a "/" is part of a
        // path; options stay with the remote's name.
        QTest::newRow("colon after a slash") << "docs/a:b" << "(invalid)" << "";
        // The colon inside the quotes does not end the remote's name; the one after the closing
        // quote does.
        QTest::newRow("options") << "left,x='a:b':c/d" << "left,x='a:b'" << "c/d";
        QTest::newRow("empty") << "" << "(invalid)" << "";
    }
    void typedLocations()
    {
        QFETCH(QString, text);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        const auto parsed = SyncFolderCompareDlg::parseLocationText(text);
        // A refused text is turned into the marker, so one comparison covers both a wrong remote
        // and a wrong verdict.
        QCOMPARE(parsed ? parsed->first : QStringLiteral("(invalid)"), remote);
        if (parsed)
            QCOMPARE(parsed->second, path);
    }

    // Without the folder browser the folder button asks for the location as text.
    void folderButtonAsksForText()
    {
        _server->setHandler(scripted({}, 0));
        // With nothing set on either side the run started by show() is refused at once, and that
        // message has to be closed before the button can be tried.
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QString(), QString(), QString(), QString());
        QTRY_VERIFY(DialogHost::topDialog(_window.get()) != dlg); // the refusal
        DialogHost::closeDialog(DialogHost::topDialog(_window.get()));
        QTRY_COMPARE(DialogHost::topDialog(_window.get()), dlg);
        QCOMPARE(dlg->locationText(true), QString());
        dlg->findChild<QToolButton *>(QStringLiteral("pickLeftFolder"))->click();
        QDialog *ask = DialogHost::topDialog(_window.get());
        QCOMPARE(ask->objectName(), QStringLiteral("locationDialog"));
        auto *field = ask->findChild<QLineEdit *>(QStringLiteral("locationField"));
        QTest::keyClicks(field, QStringLiteral("/tmp/c29"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(dlg->locationText(true), QStringLiteral("/tmp/c29"));
        // The typed text is stored split, with "/" as the remote, not as one string.
        QCOMPARE(dlg->state()->leftRemoteName, std::optional<QString>(QStringLiteral("/")));
    }

    // With the folder browser joined, the folder button uses it; a side
    // whose remote cannot be found opens it without a remote, whatever the
    // other side holds.
    void folderButtonUsesBrowser()
    {
        _server->setHandler(scripted({}, 0));
        SettingsController::instance().updateShowComparisonCompleted(false);
        QStringList asked;
        // Records "remote|start path" for each call and answers with /tmp/picked whatever was
        // asked. Since it writes to the local list by reference, it may only run while this test
        // does.
        SyncFolderCompareDlg::hooks().browseFolder = [&asked](QWidget *, RemoteItemPtr remote,
                                                              QString initPath) -> QCoro::Task<FileItemPtr> {
            asked << (remote ? remote->remoteName : QStringLiteral("(none)")) + QLatin1Char('|') + initPath;
            co_return FileItem::folder(QStringLiteral("/"), QStringLiteral("tmp/picked"));
        };
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QStringLiteral("/"), QStringLiteral("home"),
                                               QStringLiteral("/"), QStringLiteral("srv"));
        QTRY_VERIFY(dlg->reloadButton()->isVisible());
        // Waiting on the task itself, not clicking the button, ensures that the picked folder is
        // in place on the next line.
        QCoro::waitFor(dlg->pickFolder(false));
        QCOMPARE(asked, QStringList{"/|srv"});
        QCOMPARE(dlg->locationText(false), QStringLiteral("/tmp/picked"));
        QCOMPARE(dlg->locationText(true), QStringLiteral("/home"));

        // Only the left side gets an unknown remote. The right side must still open at its own
        // place, the folder picked just before.
        dlg->state()->setLocation(true, QStringLiteral("nosuch"), QStringLiteral("deep"));
        QCoro::waitFor(dlg->pickFolder(false));
        QCOMPARE(asked.last(), QStringLiteral("/|tmp/picked"));
        QCoro::waitFor(dlg->pickFolder(true));
        // With an unknown remote the start path is dropped too: "deep" does not reach the browser,
        // as it would mean nothing without its remote.
        QCOMPARE(asked.last(), QStringLiteral("(none)|"));
        QCOMPARE(dlg->locationText(true), QStringLiteral("/tmp/picked"));
    }

    // Rows answer clicks with their modifiers and a drag box; the status
    // line previews the pointed operation; the toggles hide rows and keep
    // the selection; a delete asks first unless told not to.
    // A tool title too long for its place is cut with an ellipsis, its whole
    // text in the tooltip, which shows after the pointer rests a second.
    void narrowTitleAndTooltipWait()
    {
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QStringLiteral("left"), QString(),
                                               QStringLiteral("right"), QString());
        auto *title = dlg->findChild<ElidedLabel *>(QStringLiteral("findFolderTitle"));
        QVERIFY(title);
        QCOMPARE(title->toolTip(), QStringLiteral("Find Folder with Major change"));
        // Resized by hand so that the outcome does not hang on the width the dialog's layout
        // happens to give.
        title->resize(80, title->height());
        QVERIFY(title->shownText().endsWith(QChar(0x2026)));
        // The ellipsis counts as one character, so a shorter text means that at least two were
        // cut.
        QVERIFY(title->shownText().size() < title->fullText().size());
        title->resize(1000, title->height());
        QCOMPARE(title->shownText(), title->fullText());
        // The delay is in milliseconds and is asked of each widget's own style, once for a label
        // and once for a button, so it is not tied to one kind of widget.
        for (QWidget *w : {static_cast<QWidget *>(title), static_cast<QWidget *>(dlg->reloadButton())})
            QCOMPARE(w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w), 1000);
    }

    void rowsToolbarAndStatusLine()
    {
        // a.txt is on the left only and c.txt on the right only, while b.txt differs, with 2 bytes
        // against 5. That gives three rows in this order and sums of 1 + 2 = 3 B and 5 + 3 = 8 B.
        _server->setHandler(scripted({{"left:|", {listEntry("a.txt", 1), listEntry("b.txt", 2)}},
                                      {"right:|", {listEntry("b.txt", 5), listEntry("c.txt", 3)}}},
                                     4));
        SettingsController::instance().updateShowComparisonCompleted(false);
        auto *dlg = SyncFolderCompareDlg::show(_window.get(), QStringLiteral("left"), QString(),
                                               QStringLiteral("right"), QString());
        QTRY_VERIFY(dlg->reloadButton()->isVisible());
        CompareRowList *list = dlg->rowList();
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QVERIFY(!dlg->copyButton(true)->isEnabled());
        QCOMPARE(dlg->summaryLabel(0)->text(), QStringLiteral("0 Folder, 2 Files, 3 B"));
        QCOMPARE(dlg->summaryLabel(2)->text(), QStringLiteral("0 Folder, 2 Files, 8 B"));

        // visualRect gives viewport coordinates, which is why the mouse events below go to the
        // viewport and not to the list. The position is worked out at each call and so follows the
        // current rows.
        const auto rowCentre = [list](int row) { return list->visualRect(list->model()->index(row, 0)).center(); };
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(2));
        QCOMPARE(dlg->state()->selectedPositions(), (QList<int>{0, 1, 2}));
        // The selection itself changes at once, but the status line may follow later, hence the
        // wait.
        QTRY_COMPARE(dlg->summaryLabel(1)->text(), QStringLiteral("3 item(s) selected."));
        QVERIFY(dlg->copyButton(true)->isEnabled());
        // Ctrl takes row 1 out of the selection and leaves the others alone.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1));
        QCOMPARE(dlg->state()->selectedPositions(), (QList<int>{0, 2}));

        // Pointing at "copy to the right" previews what it would copy.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(dlg->copyButton(true), &enter);
        // Rows 0 and 2 are selected, but c.txt exists only on the right and is passed over, so one
        // item of 1 byte remains.
        QCOMPARE(dlg->summaryLabel(1)->text(), QStringLiteral("Copy 1 items to right. (1 B)"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(dlg->copyButton(true), &leave);

        // A drag from the first row into the second selects both.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowCentre(0));
        // A move has no button of its own, hence NoButton; the held left button in the buttons
        // state is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(rowCentre(1)), list->viewport()->mapToGlobal(QPointF(rowCentre(1))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rowCentre(1));
        // The drag replaces the earlier selection of rows 0 and 2 and does not add to it.
        QCOMPARE(dlg->state()->selectedPositions(), (QList<int>{0, 1}));

        // Showing "copy to the left" only: one row, the selection kept.
        dlg->displayToggle(SyncFolderCompareDlgState::DisplayToggle::copyToLeft)->click();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        // Only c.txt is shown now, while the selected a.txt and b.txt are hidden. Selected rows
        // are kept apart from positions, which refer to visible rows only, so two rows stay
        // selected with no position.
        QCOMPARE(dlg->state()->selectedRows().size(), 2);
        QVERIFY(dlg->state()->selectedPositions().isEmpty());
        dlg->displayToggle(SyncFolderCompareDlgState::DisplayToggle::copyToLeft)->click();
        QTRY_COMPARE(list->model()->rowCount(), 3);

        // The delete asks; Cancel deletes nothing and keeps the selection.
        dlg->deleteButton(true)->click();
        QTRY_VERIFY(DialogHost::topDialog(_window.get()) != dlg);
        QDialog *ask = DialogHost::topDialog(_window.get());
        QCOMPARE(labelText(ask, "message"), QStringLiteral("Deletes the files on the left side from the selected "
                                                           "items.\nDo you want to continue?"));
        // As with the summary, the tick is stored at once and holds even though the question is
        // then cancelled.
        ask->findChild<QCheckBox *>(QStringLiteral("dontShowAgain"))->setChecked(true);
        QVERIFY(!SettingsController::instance().state()->confirmDeleteFilesCompare);
        ask->findChild<QWidget *>(QStringLiteral("cancelButton"))->setFocus();
        DialogHost::closeDialog(ask, false);
        QTRY_COMPARE(DialogHost::topDialog(_window.get()), dlg);
        QCOMPARE(dlg->state()->selectedRows().size(), 2);
        // Makes sure that requests were recorded at all; over an empty list the loop below would
        // pass without checking anything.
        QCOMPARE(_server->requestCount() > 0, true);
        for (const auto &r : _server->requests())
            QVERIFY(r.pathOnly() != "/operations/deletefile");
    }
};

// The class with Q_OBJECT is defined in a source file, so the output of moc has to be included
// after it.
TARN_TEST_MAIN(TestCompareDialog)
#include "test_compare_dialog.moc"
