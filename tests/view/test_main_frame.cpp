/*
 * Tests the frame of the application window: the ribbon with its command rows, the main page that
 * holds it, and the root view around both. Widgets are built directly and driven with synthetic
 * mouse, wheel and enter events, while dialogs and window actions are replaced through
 * MainMenuOpeners and the hooks of MainPage and Tarnvale. Results are read from widgets, stored
 * preferences and queued usage events. Much of this state is process-wide, so init() renews it
 * before a test and what init() leaves alone is put back by the test itself. Two tests talk to a
 * started RcloneServer, and two run on a FakeClock.
 */
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/main_page_tasks.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "service/shell/comm.h"
#include "db/preferences.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_tabs.h"
#include "view/components/dialog_host.h"
#include "view/connection/connection_manager_dlg.h"
#include "view/main/main_menu_bar.h"
#include "view/main/main_page.h"
#include "view/root_view.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QPushButton>

namespace {
// The usage events queued so far: name and parameters.
QList<QPair<QString, QJsonObject>> events()
{
    QList<QPair<QString, QJsonObject>> out;
    for (const QByteArray &e : UsageDataCollector::instance().queuedEvents()) {
        // Bytes that do not parse give an empty object, so such an event still appears in the
        // result, with an empty name and no parameters.
        const QJsonObject o = QJsonDocument::fromJson(e).object();
        out.append(qMakePair(o.value(QStringLiteral("event")).toString(), o.value(QStringLiteral("parameters")).toObject()));
    }
    return out;
}

// Keeps the order and the duplicates of the queue, so callers can look at the last name or compare
// sizes to see whether something was recorded.
QStringList frameEventNames()
{
    QStringList names;
    for (const auto &e : events())
        names << e.first;
    return names;
}

// A null widget marks the test as failed and skips the click, but QVERIFY returns from this helper
// only: the calling test runs on.
void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The visible dialogs that say `text`.
int dialogsSaying(const QString &text)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        // A dialog that was closed but not yet deleted is still among the top-level widgets, so
        // being visible is part of the test.
        if (!d || !d->isVisible())
            continue;
        // (A message opened over a dialog is its child: counted once, as itself.)
        for (auto *label : d->findChildren<QLabel *>())
            n += label->window() == d && label->text() == text;
    }
    return n;
}

// Counts dialogs whatever they say, so a second alert is noticed even if its text differs.
int visibleDialogs()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QDialog *>(w) && w->isVisible();
    return n;
}

// Closes with reject(), which hides the dialog and reports it as finished, so code that waits for
// its result can go on. The loop runs over a list returned by value, which closing a dialog does
// not change.
void closeFrameDialogs()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->reject();
    }
}

// Registers `rclone` as the connection "registered", which becomes the
// selection, and waits for its version test.
void registerRclone(const RcloneServer &rclone)
{
    auto &cc = ConnectionController::instance();
    QSignalSpy tested(&cc, &ConnectionController::selectionTested);
    QVERIFY(QCoro::waitFor(cc.addConnection(std::make_shared<ConnectionInfo>(
        false, false, QStringLiteral("registered"), rclone.address(), rclone.user(), rclone.password(), true))));
    // wait() counts just the signals that arrive while it runs, so this relies on the version test
    // ending after addConnection() has returned.
    QVERIFY(tested.wait(20000));
}

// For tests that need a selected connection but no answers from it: no server is started at this
// address, and the system and version that a real rclone would report are filled in by hand.
ConnectionInfoPtr connection(const QString &name)
{
    return std::make_shared<ConnectionInfo>(false, false, name, QStringLiteral("http://127.0.0.1:9"), QString(),
                                            QString(), false, QStringLiteral("linux"), QStringLiteral("v1.60.1"));
}
} // namespace

class TestMainFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The preferences are renewed before the singletons are dropped, so that instances made
        // afterwards start from the fresh ones.
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        UsageDataCollector::resetInstance();
        UsageDataCollector::instance(); // made under the real clock
        // The functions set by an earlier test capture its local variables by reference, so they
        // must not outlive that test.
        MainMenuOpeners::instance() = {};
        MainPage::hooks() = {};
        Tarnvale::hooks() = {};
        Global::setWindowId(0);
    }

    // Runs after a failed test too. A failed check returns from the test at once, so a window id
    // or an open dialog left behind there is dealt with here.
    void cleanup()
    {
        closeFrameDialogs();
        Global::setWindowId(0);
    }

    // ---- ribbon

    // Collapsed at start, a header opens its row for a while; the same
    // header closes it, another header switches it.
    void collapsedRibbonOpensTemporarily()
    {
        // Stored before the bar is built, because the bar takes its pinned state from the
        // preference at that point.
        Preferences::instance().setBool(QStringLiteral("isMenuVisible"), false);
        MainMenuBar bar(1, {}, {});
        QVERIFY(!bar.isMenuPinned());
        // -1 stands for no selected header, which goes with a hidden command row.
        QCOMPARE(bar.selectedMenuIndex(), -1);
        QVERIFY(!bar.isCommandAreaShown());

        click(bar.header(MainMenuBar::Remote));
        QVERIFY(bar.isTemporarilyShown());
        QCOMPARE(bar.selectedMenuIndex(), int(MainMenuBar::Remote));
        click(bar.header(MainMenuBar::Remote));
        QVERIFY(!bar.isCommandAreaShown());
        QCOMPARE(bar.selectedMenuIndex(), -1);

        click(bar.header(MainMenuBar::Remote));
        click(bar.header(MainMenuBar::Help));
        // Switching to another header keeps the display temporary; it does not pin the row.
        QVERIFY(bar.isTemporarilyShown());
        QCOMPARE(bar.selectedMenuIndex(), int(MainMenuBar::Help));

        // The empty part of the row closes it.
        click(bar.emptyArea(MainMenuBar::Help));
        QVERIFY(!bar.isCommandAreaShown());
    }

    void pinnedRibbonIgnoresSecondClick()
    {
        // With nothing stored for isMenuVisible the bar starts pinned, on Home.
        MainMenuBar bar(1, {}, {});
        QVERIFY(bar.isMenuPinned());
        QCOMPARE(bar.selectedMenuIndex(), int(MainMenuBar::Home));
        click(bar.header(MainMenuBar::Settings));
        // The second click on the selected header, which would close a temporary row, changes
        // nothing here. The same goes for the click on the empty area below.
        click(bar.header(MainMenuBar::Settings));
        QCOMPARE(bar.selectedMenuIndex(), int(MainMenuBar::Settings));
        QVERIFY(bar.isCommandAreaShown());
        click(bar.emptyArea(MainMenuBar::Settings));
        QVERIFY(bar.isCommandAreaShown());
    }

    void pinningIsStored()
    {
        Preferences::instance().setBool(QStringLiteral("isMenuVisible"), false);
        MainMenuBar bar(1, {}, {});
        click(bar.header(MainMenuBar::Settings));
        // Pinning turns the temporary display into a lasting one: the row stays open on the same
        // header and the choice is stored.
        click(bar.pinButton());
        QVERIFY(bar.isMenuPinned());
        QVERIFY(!bar.isTemporarilyShown());
        QCOMPARE(bar.selectedMenuIndex(), int(MainMenuBar::Settings));
        QCOMPARE(Preferences::instance().getBool(QStringLiteral("isMenuVisible")), std::optional<bool>(true));

        // Unpinning does not fall back to a temporary display. The row goes at once, the selection
        // returns to -1 and false is stored.
        click(bar.pinButton());
        QVERIFY(!bar.isMenuPinned());
        QCOMPARE(bar.selectedMenuIndex(), -1);
        QVERIFY(!bar.isCommandAreaShown());
        QCOMPARE(Preferences::instance().getBool(QStringLiteral("isMenuVisible")), std::optional<bool>(false));
    }

    // A command started from a temporary display closes it before its dialog opens.
    void commandClosesTemporaryDisplayFirst()
    {
        Preferences::instance().setBool(QStringLiteral("isMenuVisible"), false);
        MainMenuBar *seen = nullptr;
        // Starts as true, so the test also fails if the opener is not called at all.
        bool shownWhenOpened = true;
        // Set before the bar exists, because a command without an opener is built disabled and
        // would ignore the click. The lambda therefore reaches the bar through a pointer that is
        // filled in afterwards.
        MainMenuOpeners::instance().mountManager = [&](QWidget *) { shownWhenOpened = seen->isCommandAreaShown(); };
        MainMenuBar bar(1, {}, {});
        seen = &bar;
        click(bar.header(MainMenuBar::Remote));
        click(bar.commandButton(MainMenuBar::Remote, AppLocalizations::of().mountManagerMenuBar()));
        QVERIFY(!shownWhenOpened);
        QCOMPARE(frameEventNames().last(), QStringLiteral("show_mount_manager"));
    }

    // Commands whose dialogs are not part of the application yet are shown
    // disabled; setting the opener enables them.
    void commandsWithoutOpenerAreDisabled()
    {
        {
            MainMenuBar bar(1, {}, {});
            QWidget *sync = bar.commandButton(MainMenuBar::Home, AppLocalizations::of().sync());
            QVERIFY(sync);
            QVERIFY(!sync->isEnabled());
            // About needs no opener to be set, so it shows that the bar does not simply disable
            // everything.
            QVERIFY(bar.commandButton(MainMenuBar::Help, AppLocalizations::of().about())->isEnabled());
        }
        // Set between the two bars: the test asks for the enabled state of a bar built after the
        // opener is there, not for a change in an existing one.
        MainMenuOpeners::instance().jobDialog = [](QWidget *, JobDialogMode, JobDialogType, int) {};
        MainMenuBar bar(1, {}, {});
        QVERIFY(bar.commandButton(MainMenuBar::Home, AppLocalizations::of().sync())->isEnabled());
    }

    // Feedback and Guides & Help lead to the web site: without its address
    // they are disabled, say why, and do not light up under the pointer.
    void webSiteCommandsNeedItsAddress()
    {
        auto &settings = SettingsController::instance();
        settings.updateWebsiteAddress(QString());
        MainMenuBar bar(1, {}, {});
        const AppLocalizations &l = AppLocalizations::of();
        for (const QString &label : {l.feedback(), l.guidesAndHelp()}) {
            QWidget *b = bar.commandButton(MainMenuBar::Help, label);
            QVERIFY(b && !b->isEnabled());
            QCOMPARE(b->toolTip(), l.websiteAddressNotSet());
            // The bar is not shown, so no layout has sized the button. It gets its size by hand to
            // give the two pictures something to compare.
            b->resize(b->sizeHint().width(), MainMenuBar::kRowHeight);
            const QImage before = b->grab().toImage();
            QEnterEvent enter(QPointF(5, 20), QPointF(5, 20), QPointF(5, 20));
            // Delivered directly and handled before sendEvent() returns, so the second picture
            // already shows whatever the pointer's arrival would change.
            QApplication::sendEvent(b, &enter);
            QCOMPARE(b->grab().toImage(), before);
        }
        // The bar is not built anew: it has to follow the setting. The buttons are looked up again
        // below, so the check holds whether the bar updates them or replaces them.
        settings.updateWebsiteAddress(QStringLiteral("https://tarnvale.example/"));
        for (const QString &label : {l.feedback(), l.guidesAndHelp()}) {
            QWidget *b = bar.commandButton(MainMenuBar::Help, label);
            QVERIFY(b && b->isEnabled());
            QVERIFY(b->toolTip().isEmpty());
        }
        settings.updateWebsiteAddress(QString());
    }

    // Check for Updates is off (no update service is part of this build) and
    // says why, in the user's language like every other text.
    void updatesCommandSaysWhyItIsOff()
    {
        QStringList tips;
        for (const char *locale : {"en", "de"}) {
            LocalizationScope::instance().applyLocale(QLocale(QString::fromLatin1(locale)));
            // Built after the locale is applied, so its tooltip is in that language. The German
            // text must differ from the English one, which a text left untranslated would not.
            MainMenuBar bar(1, {}, {});
            QWidget *b = bar.commandButton(MainMenuBar::Help, AppLocalizations::of().checkForUpdates());
            QVERIFY(b && !b->isEnabled());
            QVERIFY2(b->toolTip().size() > 10, qPrintable(b->toolTip()));
            tips << b->toolTip();
        }
        // init() does not reset the language, and later tests compare English texts. It is put
        // back before the last check, so that a failure there cannot skip it.
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
        QVERIFY2(tips.first() != tips.last(), qPrintable(tips.first()));
    }

    // A press on a control of the title bar or the ribbon belongs to the
    // control: it never starts a window move (under a window manager the
    // move would take the release, and the click would be lost), not even
    // when the pointer slips while the button is down. A drag that starts
    // on a bare part of a bar moves the window; a click there does not.
    void pressesOnControlsNeverMoveTheWindow()
    {
        // Without a selected connection the page shows its no-connection view instead of the main
        // view that this test is about.
        ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        QWidget window;
        window.resize(1100, 400);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new MainPage;
        layout->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *bar = page->findChild<MainMenuBar *>();
        QVERIFY(bar);
        QSignalSpy ribbonMoves(bar, &MainMenuBar::dragStarted);
        QSignalSpy moves(page, &MainPage::dragRequested);

        // A press, then a drag well past the drag distance and off the
        // control (so that its release does nothing), then the release.
        const auto pressAndSlip = [](QWidget *w, QPoint at) {
            QTest::mousePress(w, Qt::LeftButton, {}, at);
            // The move covers 5 + 40 = 45 pixels in Qt's Manhattan measure, against a usual start
            // distance of 10, so a bar that took the press would begin its drag here.
            QTest::mouseMove(w, at + QPoint(5, 40));
            QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(5, 40));
        };
        QList<QWidget *> controls;
        for (int i = MainMenuBar::Home; i <= MainMenuBar::Help; ++i)
            controls << bar->header(i);
        // More than one tab can have a button of this name; just the one in the open row can be
        // pressed.
        for (QWidget *addJob : bar->findChildren<QWidget *>(QStringLiteral("addJob")))
            if (addJob->isVisible())
                controls << addJob;
        controls << bar->pinButton();
        for (const char *name : {"minimizeButton", "maximizeButton", "closeButton"})
            controls << page->findChild<QWidget *>(QString::fromLatin1(name));
        // Counted from before the loop. The total of 1 after the real click therefore also shows
        // that the press slipping off the close button did not close anything.
        int closes = 0;
        connect(page, &MainPage::closeRequested, page, [&closes] { ++closes; });
        // Four headers, one visible add-job button, the pin and three window buttons. A window
        // button that was not found is in the list as null, so it does not change this number; the
        // check inside the loop catches it.
        QCOMPARE(controls.size(), 9);
        for (QWidget *control : std::as_const(controls)) {
            QVERIFY2(control && control->isVisible(), qPrintable(control ? control->objectName() : QString()));
            pressAndSlip(control, control->rect().center());
            QCOMPARE(ribbonMoves.count(), 0);
            QCOMPARE(moves.count(), 0);
        }
        // The close button's own click still works.
        click(page->findChild<QWidget *>(QStringLiteral("closeButton")));
        QCOMPARE(closes, 1);

        // The bare end of the ribbon's header strip and of the title bar.
        for (QWidget *host : {static_cast<QWidget *>(bar), page->findChild<QWidget *>(QStringLiteral("titleBar"))}) {
            QVERIFY(host);
            const QPoint bare(host->width() / 2, 10);
            // The bare spot may be covered by a label or a container. The events go to the widget
            // on top there, as those of a real pointer would, and to the host itself where
            // childAt() finds no child.
            QWidget *under = host->childAt(bare) ? host->childAt(bare) : host;
            const QPoint at = under->mapFrom(host, bare);
            QTest::mouseClick(under, Qt::LeftButton, {}, at);
            QCOMPARE(moves.count(), 0);
            pressAndSlip(under, at);
            QCOMPARE(moves.count(), 1);
            // Cleared so that the title bar is counted from zero as well. ribbonMoves is not
            // cleared: its total of 1 after the loop shows that the ribbon's drag reaches the page
            // through dragStarted, while the title bar's drag does not pass through the ribbon.
            moves.clear();
        }
        QCOMPARE(ribbonMoves.count(), 1);
    }

    // In every language each command row fits a 1024-pixel window: labels
    // are whole, or a button short of room shows its icon alone with the
    // label as its tooltip. A narrower window scrolls the row sideways until
    // its last button is in full view.
    void commandRowsReachTheirLastButton_data()
    {
        // The nine locales run at the width where nothing may need scrolling; the extra German row
        // is far too narrow and goes through the wheel loop.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("width");
        for (const char *name : {"en", "de", "es", "fr", "id", "ja", "ko", "zh_CN", "zh_TW"})
            QTest::newRow(name) << QString::fromLatin1(name) << 1024;
        QTest::newRow("de, narrow") << QStringLiteral("de") << 300;
    }
    void commandRowsReachTheirLastButton()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        LocalizationScope::instance().applyLocale(QLocale(locale));
        QWidget window;
        window.resize(width, 200);
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new MainMenuBar(2, {}, {});
        layout->addWidget(bar);
        layout->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int tab = MainMenuBar::Home; tab <= MainMenuBar::Help; ++tab) {
            bar->selectMenu(tab);
            // Lets the switch of rows and the new layout settle; widths read before that could be
            // those of the old state.
            QCoreApplication::processEvents();
            auto *scroll = bar->findChildren<QScrollArea *>().value(0);
            // Picks the scroll area in sight out of those the bar holds. If none is visible the
            // first one stays, and the next check fails on it.
            for (auto *s : bar->findChildren<QScrollArea *>())
                scroll = s->isVisible() ? s : scroll;
            QVERIFY(scroll && scroll->isVisible());
            QList<QWidget *> buttons;
            for (auto *b : scroll->widget()->findChildren<CustomMainMenuButton *>()) {
                buttons << b;
                if (b->isCompact())
                    QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->accessibleName()));
            }
            // The add-job control is not a CustomMainMenuButton, so it has to be collected by its
            // object name.
            for (auto *b : scroll->widget()->findChildren<QWidget *>(QStringLiteral("addJob")))
                buttons << b;
            QVERIFY(!buttons.isEmpty());
            QWidget *last = buttons.first();
            for (QWidget *b : buttons) {
                // A button narrower than its size hint would have its content cut off.
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->accessibleName()));
                // The last button is the one furthest right, as findChildren() does not promise
                // the order on screen.
                last = b->x() > last->x() ? b : last;
            }
            QScrollBar *h = scroll->horizontalScrollBar();
            // A maximum of 0 means that the whole row fits and there is nothing to scroll.
            if (width >= 1024)
                QCOMPARE(h->maximum(), 0);
            // The user's way: the wheel, with the bar in sight.
            if (h->maximum() > 0)
                QVERIFY(h->isVisible());
            // One turn is one notch of an ordinary wheel, a vertical step of 120, which the row
            // has to turn into sideways movement. The limit of 50 makes a row that does not move
            // end in the failing check below instead of an endless loop.
            for (int turn = 0; turn < 50 && h->value() < h->maximum(); ++turn) {
                const QPointF at(5, 20);
                QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(scroll->viewport(), &wheel);
            }
            // Measured in the viewport, so the scroll position is already taken off. A button
            // ending at 580 in the row, with the bar at 280, ends at 300 and just fits a viewport
            // 300 wide.
            const int right = last->mapTo(scroll->viewport(), QPoint(last->width(), 0)).x();
            QVERIFY2(right <= scroll->viewport()->width(),
                     qPrintable(QStringLiteral("tab %1: %2 ends at %3 of %4")
                                    .arg(tab)
                                    .arg(last->accessibleName())
                                    .arg(right)
                                    .arg(scroll->viewport()->width())));
            // The wheel's vertical step must not have moved the row up or down.
            QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        }
        // Room again: every label whole.
        window.resize(2000, 200);
        bar->selectMenu(MainMenuBar::Home);
        // Polled, because the layout after the resize is done in the event loop and the label
        // comes back some time later.
        QTRY_VERIFY(!static_cast<CustomMainMenuButton *>(
                         bar->commandButton(MainMenuBar::Home, AppLocalizations::of().newWindow()))
                         ->isCompact());
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
    }

    void compareUsesPanelZeroTwiceWithOnePanel_data()
    {
        QTest::addColumn<int>("viewCount");
        QTest::addColumn<QString>("right");
        // With one panel both sides come from panel 0, so the dialog is given left:docs twice.
        // With two, the right side is asked of panel 1 and becomes right:pics.
        QTest::newRow("one panel") << 1 << QStringLiteral("left:docs");
        QTest::newRow("two panels") << 2 << QStringLiteral("right:pics");
    }
    void compareUsesPanelZeroTwiceWithOnePanel()
    {
        QFETCH(int, viewCount);
        QFETCH(QString, right);
        MainMenuOpeners &o = MainMenuOpeners::instance();
        // Stands in for the explorer panels: 0 is the left one, and any other number answers as
        // the right one.
        o.currentRemoteAndPath = [](int panel) -> std::optional<std::pair<QString, QString>> {
            if (panel == 0)
                return std::make_pair(QStringLiteral("left"), QStringLiteral("docs"));
            return std::make_pair(QStringLiteral("right"), QStringLiteral("pics"));
        };
        QStringList got;
        o.compare = [&](QWidget *, QString lr, QString lp, QString rr, QString rp) {
            got << lr + QLatin1Char(':') + lp << rr + QLatin1Char(':') + rp;
        };
        MainMenuBar bar(viewCount, {}, {});
        click(bar.commandButton(MainMenuBar::Home, AppLocalizations::of().compare()));
        QCOMPARE(got, (QStringList{QStringLiteral("left:docs"), right}));
    }

    // Header widths follow the titles, also after the language changes.
    void headerWidthsFollowTitles()
    {
        LocalizationScope::instance().setUILanguage(UILanguage::english);
        MainMenuBar bar(1, {}, {});
        // Run twice on the same bar, so the second run proves that an existing bar takes on the
        // new titles and widths. A title 60 pixels wide, for example, needs a header of 110.
        auto check = [&bar](const QString &home) {
            const QStringList titles = bar.menuTitles();
            QCOMPARE(titles.size(), 4);
            QCOMPARE(titles.first(), home);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(bar.header(i)->width(), MainMenuBar::calculateTextWidth(titles[i]) + 50);
        };
        check(QStringLiteral("Home"));
        LocalizationScope::instance().setUILanguage(UILanguage::german);
        check(QStringLiteral("Startseite"));
        LocalizationScope::instance().setUILanguage(UILanguage::english);
    }

    void layoutIconFollowsSetting()
    {
        MainMenuBar bar(1, {}, {});
        const QString label = AppLocalizations::of().layout();
        QCOMPARE(bar.commandButton(MainMenuBar::Settings, label)->objectName(), QStringLiteral("layoutHorizontal"));
        SettingsController::instance().updateExplorerViewLayout(ExplorerViewLayout::vertical);
        // The button's object name tells which icon it shows. It is looked up anew at each poll,
        // since the change may arrive later and may come with a new button.
        QTRY_COMPARE(bar.commandButton(MainMenuBar::Settings, label)->objectName(), QStringLiteral("layoutVertical"));
    }

    // ---- main page

    void resizeHandleLimits_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("expected"); // -1: ignored
        // A negative dy is an upward drag and makes the panel taller: 240 + 50 = 290.
        QTest::newRow("grows") << 240.0 << -50.0 << 290.0;
        // Growth is refused from here although 378 would be below the cap of the next row: being
        // allowed to grow depends on the height before the drag, not on the result.
        QTest::newRow("at the top limit") << 368.0 << -10.0 << -1.0;
        // 300 + 1000 = 1300 is cut to 768 - 200 = 568. One large drag can therefore end above the
        // height at which further growth is refused.
        QTest::newRow("large drag capped at H-200") << 300.0 << -1000.0 << 568.0;
        // Shrinking is refused close to the bottom, although 105 would still be above the least
        // height of 100.
        QTest::newRow("bottom limit") << 110.0 << 5.0 << -1.0;
        // 150 - 200 = -50 is raised to 100.
        QTest::newRow("never below 100") << 150.0 << 200.0 << 100.0;
        // The upper limit holds back growth only, so the panel can still be made smaller from
        // there.
        QTest::newRow("shrinks back from the top") << 368.0 << 20.0 << 348.0;
    }
    void resizeHandleLimits()
    {
        QFETCH(double, height);
        QFETCH(double, dy);
        QFETCH(double, expected);
        const auto next = MainPage::resizedInfoHeight(height, dy, 768);
        // An ignored drag has no value. -1 can stand for it in the table because no result is
        // negative.
        QCOMPARE(next.value_or(-1.0), expected);
    }

    void panelToggleStoresAndRecords()
    {
        ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        Preferences::instance().setInt(QStringLiteral("panelCount"), 2);
        MainPage page;
        // Polled, as the page may take up the stored count some time after it is built.
        QTRY_COMPARE(page.viewCount(), 2);
        QVERIFY(page.explorerPanel(1));
        page.togglePanelCount();
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("panelCount")), std::optional<qint64>(1));
        // Read without a page object, and it has to agree with the preference just stored.
        QCOMPARE(MainPage::panelCount(), 1);
        QVERIFY(!page.explorerPanel(1));
        page.togglePanelCount();
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("panelCount")), std::optional<qint64>(2));
        QStringList counts;
        for (const auto &e : events()) {
            // The count is recorded as text. toString() on a JSON number would give an empty
            // string, and the comparison below would fail.
            if (e.first == QLatin1String("on_toggle_view_count"))
                counts << e.second.value(QStringLiteral("viewCount")).toString();
        }
        QCOMPARE(counts, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    }

    // The info panel keeps its identity across maximising; the handle goes
    // while it fills the page, and the explorer panels wait hidden (their
    // tabs and folders stay: test_explorer_views).
    void infoPanelMaximise()
    {
        ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        MainPage page;
        page.show();
        // These pointers are kept to compare identities later: the info panel must be the same
        // object after both switches, not an equal one built anew.
        QWidget *info = page.infoPanel();
        QWidget *explorer = page.explorerPanel(0);
        QVERIFY(info && explorer && page.resizeHandle());
        page.toggleShellMaximized();
        QVERIFY(!explorer->isVisible());
        // The handle is gone rather than hidden, so callers of resizeHandle() must expect null
        // while the info panel is maximised.
        QVERIFY(!page.resizeHandle());
        QCOMPARE(page.infoPanel(), info);
        page.toggleShellMaximized();
        // The panel is asked for again and polled, because the explorer part may come back later
        // than the call.
        QTRY_VERIFY(page.explorerPanel(0) && page.explorerPanel(0)->isVisible());
        QCOMPARE(page.infoPanel(), info);
        QCOMPARE(info->height(), int(MainPage::kInitialInfoViewHeight));
    }

    void connectionChangeResetsPanels()
    {
        ConnectionController &cc = ConnectionController::instance();
        cc.setSelectedConnection(connection(QStringLiteral("a")));
        Preferences::instance().setInt(QStringLiteral("panelCount"), 2);
        QList<int> reset;
        MainPage::hooks().resetTabs = [&](int panel) { reset << panel; };
        MainPage page;
        QTRY_COMPARE(page.viewCount(), 2);
        // The signal arrives although the selection is the same. The page has to compare
        // connections, or a mere refresh would throw away the user's tabs.
        Q_EMIT cc.changed();
        QVERIFY(reset.isEmpty());
        cc.setSelectedConnection(connection(QStringLiteral("b")));
        Q_EMIT cc.changed();
        QCOMPARE(reset, (QList<int>{0, 1}));
        QCOMPARE(page.currentConnection()->displayName, QStringLiteral("b"));
        // The panels waiting behind the maximised info panel follow too.
        page.toggleShellMaximized();
        // Maximising comes first and the list is emptied after it, so that just the resets caused
        // by the new selection are counted.
        reset.clear();
        cc.setSelectedConnection(connection(QStringLiteral("a")));
        Q_EMIT cc.changed();
        QCOMPARE(reset, (QList<int>{0, 1}));
    }

    void globalAlertShownOnce()
    {
        ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        MainPage page;
        page.show();
        AlertNotifier::instance().showAlert(QStringLiteral("\x1b[31mdisk full\x1b[0m <b>not bold</b>"));
        QTRY_COMPARE(visibleDialogs(), 1);
        // Showing the alert takes it out of the notifier. If the state still said "show", the next
        // refresh of the page would open it a second time.
        QVERIFY(!AlertNotifier::instance().state().show);
        // update() only asks for a repaint; processEvents() then carries it out.
        page.update();
        QCoreApplication::processEvents();
        QCOMPARE(visibleDialogs(), 1);
    }

    void chatChips_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("main view") << true << QStringList{QStringLiteral("Discord")};
        QTest::newRow("no-connection view") << false << QStringList();
    }
    void chatChips()
    {
        QFETCH(bool, connected);
        QFETCH(QStringList, chips);
        // The selection must be in place before the page is built. In the other row init() has
        // left none, which leads to the no-connection view.
        if (connected)
            ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        // Switched on for both rows, so the missing chip of the second row comes from the view and
        // not from the setting.
        SettingsController::instance().updateDiscordNotifyEnabled(true);
        MainPage page;
        QCOMPARE(page.showsNoConnectionView(), !connected);
        QCOMPARE(page.chatChips(), chips);
    }

    void homeIconOnlyInMainWindow_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::newRow("main") << 0;
        QTest::newRow("child") << 4;
    }
    void homeIconOnlyInMainWindow()
    {
        QFETCH(int, windowId);
        // 0 is the main window and another number a child. It is set before the page is built,
        // because the icon is left out of a child's page altogether.
        Global::setWindowId(windowId);
        ConnectionController::instance().setSelectedConnection(connection(QStringLiteral("a")));
        MainPage page;
        QLabel *home = page.findChild<QLabel *>(QStringLiteral("homeIcon"));
        QCOMPARE(home != nullptr, windowId == 0);
        if (home)
            QCOMPARE(home->toolTip(), QStringLiteral("Main Window"));
    }

    // The status bar says "Connected" only once the selected rclone has
    // answered: before that it is being asked, and a registered rclone
    // that stopped before the start is shown as not connected, with why.
    void statusBarSaysWhatTheRcloneAnswered_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("running") << false;
        QTest::newRow("stopped before the start") << true;
    }
    void statusBarSaysWhatTheRcloneAnswered()
    {
        QFETCH(bool, stopped);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        // Taken while the server runs, since the expected texts need the address after it has
        // stopped too.
        const QString address = rclone.address();
        registerRclone(rclone);
        if (stopped)
            rclone.stop();
        // A new start reads the registered connection and its selection.
        ConnectionController::resetInstance();
        // Fetched after the reset: a reference to the earlier instance would no longer be valid.
        auto &cc = ConnectionController::instance();
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        QCoro::waitFor(cc.init());
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("registered"));
        MainPage page;
        auto *info = page.findChild<QLabel *>(QStringLiteral("connectionInfo"));
        QVERIFY(info);
        // The line can hold an address or a failure text from outside, which must appear as it is
        // and not be read as markup.
        QCOMPARE(info->textFormat(), Qt::PlainText);
        // The answer may already have come while init() was awaited, and then the "Connecting"
        // text is gone.
        if (tested.isEmpty())
            QCOMPARE(info->text(), QStringLiteral("Connecting to rclone at %1 …").arg(address));
        // A signal that came before this line would not end the wait, so the spy's list is looked
        // at first.
        QVERIFY(!tested.isEmpty() || tested.wait(20000));
        if (stopped) {
            QVERIFY2(info->text().startsWith(QStringLiteral("Not connected to rclone at %1: ").arg(address)),
                     qPrintable(info->text()));
            QVERIFY2(info->text().contains(QStringLiteral("refused")), qPrintable(info->text()));
        } else {
            QVERIFY2(info->text().startsWith(QStringLiteral("Connected to rclone v1.60.1")), qPrintable(info->text()));
            QVERIFY2(info->text().endsWith(QStringLiteral("(%1, linux)").arg(address)), qPrintable(info->text()));
        }
    }

    // An rclone that stops after the selection answered: the status bar and
    // the selection's card in the connection manager say "Connected" until
    // a call finds nobody there (the remote list's reload, a folder
    // listing), then that it is not connected and why; the next answer,
    // an error reply too, shows it connected again.
    void connectionFollowsTheCalls()
    {
        RcloneServer::Options options;
        // The same address after a restart.
        options.extraArgs = {QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:%1").arg(freePorts(1))};
        RcloneServer rclone(options);
        QVERIFY(rclone.start());
        const QString address = rclone.address();
        registerRclone(rclone);
        MainPage page;
        page.resize(1100, 800);
        page.show();
        auto *info = page.findChild<QLabel *>(QStringLiteral("connectionInfo"));
        QVERIFY(info);
        ConnectionManagerDialog *manager = ConnectionManagerDialog::show(&page);
        // The manager fills itself after show() returns, so its cards can be read only once it
        // says that it is initialized.
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInitialized(), 20000);
        // The selection's card: its button and the line saying why it is not connected.
        const auto card = [manager]() {
            QPushButton *connect = nullptr;
            QString failure;
            // Looked up afresh at each call, since the manager may rebuild its cards when the
            // state changes. With no visible card the result is two empty texts, which neither of
            // the checks below accepts.
            for (QFrame *f : manager->findChildren<QFrame *>(QStringLiteral("externalCard"))) {
                if (!f->isVisible())
                    continue;
                connect = f->findChild<QPushButton *>(QStringLiteral("connect"));
                if (auto *line = f->findChild<QLabel *>(QStringLiteral("connectionFailure")))
                    failure = line->text();
            }
            return qMakePair(connect ? connect->text() : QString(), failure);
        };
        // This check and the next read the labels without waiting: once an awaited call has
        // returned, the status bar and the card must already show its outcome.
        const auto connected = [&]() {
            QVERIFY2(info->text().startsWith(QStringLiteral("Connected to rclone v1.60.1")), qPrintable(info->text()));
            QCOMPARE(card(), qMakePair(QStringLiteral("Connected"), QString()));
        };
        const auto notConnected = [&]() {
            const QString said = info->text();
            QVERIFY2(said.startsWith(QStringLiteral("Not connected to rclone at %1: ").arg(address)), qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("refused")), qPrintable(said));
            // The card repeats the status bar's sentence word for word, so the user sees the same
            // reason in both places.
            QCOMPARE(card(), qMakePair(QStringLiteral("Connect"), said));
        };
        connected();

        rclone.stop();
        // The remote list finds nobody there. The call reports this in its result, and the state
        // of the connection changes on the way.
        QVERIFY(!QCoro::waitFor(API::tryFetchRemoteItems()));
        notConnected();
        QVERIFY(rclone.start());
        // Starting the server changes nothing on the page by itself; a call has to reach it. The
        // 404 is enough, as even an error reply proves that the rclone is there.
        QCOMPARE(QCoro::waitFor(API::post(QStringLiteral("no/such/call"), "{}")).status, 404);
        connected();

        rclone.stop();
        // The second round takes the other path, a folder listing, to show that it updates the
        // state in both directions as well.
        auto folder = std::make_shared<FileItem>();
        folder->Remote = QStringLiteral("left");
        QVERIFY(!QCoro::waitFor(API::tryFetchChildFileItems(folder, false, false, std::nullopt, 1)));
        notConnected();
        QVERIFY(rclone.start());
        QVERIFY(QCoro::waitFor(API::tryFetchChildFileItems(folder, false, false, std::nullopt, 1)));
        connected();
        // The page is a local variable, so the dialog shown over it is closed before the page goes
        // out of scope.
        DialogHost::closeDialog(manager);
    }

    // ---- root view

    void firstBuildRecordsTheme_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<QString>("event");
        QTest::addColumn<Brightness>("brightness");
        // The system theme counts as light in the test environment.
        QTest::newRow("system") << ThemeMode::system << QStringLiteral("light_mode") << Brightness::Light;
        QTest::newRow("light") << ThemeMode::light << QStringLiteral("light_mode") << Brightness::Light;
        QTest::newRow("dark") << ThemeMode::dark << QStringLiteral("dark_mode") << Brightness::Dark;
    }
    void firstBuildRecordsTheme()
    {
        QFETCH(ThemeMode, mode);
        QFETCH(QString, event);
        QFETCH(Brightness, brightness);
        // The mark for the first build belongs to the process. Without setting it back, only the
        // first root view built in this program would record its theme.
        Tarnvale::resetFirstBuildForTests();
        SettingsController::instance().updateThemeMode(mode);
        Tarnvale root;
        QVERIFY(frameEventNames().contains(event));
        QCOMPARE(Global::brightness(), brightness);
        QCOMPARE(root.windowTitle(), QStringLiteral("Tarnvale ") + Global::appVersion());
        // A later change redraws but is not recorded again.
        const int before = frameEventNames().size();
        // The theme in use follows the switch, while Global::brightness() keeps the value of the
        // first build: in the dark row the theme turns light and the brightness stays Dark.
        SettingsController::instance().updateThemeMode(mode == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
        QCOMPARE(currentTheme().isDark(), mode != ThemeMode::dark);
        QCOMPARE(Global::brightness(), brightness);
        QCOMPARE(frameEventNames().size(), before);
    }

    void geometrySaveIsDebounced_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<int>("saves");
        QTest::newRow("main window") << 0 << 1;
        QTest::newRow("child window") << 2 << 0;
    }
    void geometrySaveIsDebounced()
    {
        QFETCH(int, windowId);
        QFETCH(int, saves);
        Global::setWindowId(windowId);
        // Declared before the override and the root view, so it is destroyed after both of them.
        FakeClock clock;
        ClockOverride over(&clock);
        QList<qint64> savedAt;
        const qint64 start = clock.nowMs();
        Tarnvale::hooks().saveWindowPositionAndSize = [&](QWidget *) { savedAt << clock.nowMs() - start; };
        Tarnvale root;
        root.onWindowMoved();
        clock.advance(Ms(500));
        root.onWindowMoved();
        clock.advance(Ms(1000));
        root.onWindowResize();
        // The events come at 0, 500 and 1500 ms, and each one starts the quiet time of 2000 ms
        // again. The save is therefore due at 3500, and this step stops at 3499.
        clock.advance(Ms(1999));
        QVERIFY(savedAt.isEmpty());
        clock.advance(Ms(10'000));
        // The long step shows that one save covers all three events. A child window goes through
        // the same steps and saves nothing.
        QCOMPARE(savedAt.size(), saves);
        if (saves)
            QCOMPARE(savedAt.first(), qint64(3500));
    }

    void minimiseWithLockAsksOnRestore_data()
    {
        QTest::addColumn<bool>("lockOn");
        QTest::newRow("lock on") << true;
        QTest::newRow("lock off") << false;
    }
    void minimiseWithLockAsksOnRestore()
    {
        QFETCH(bool, lockOn);
        Global::setAppLockOn(lockOn);
        int prompts = 0;
        Tarnvale::hooks().promptForPassword = [&] { ++prompts; };
        Tarnvale root;
        root.onWindowMinimize();
        root.onWindowRestore();
        // The focus that follows a restore must not ask a second time, so the count stays at 1
        // with the lock on.
        root.onWindowFocus();
        QCOMPARE(prompts, lockOn ? 1 : 0);
        // The lock is process-wide and init() does not touch it.
        Global::setAppLockOn(false);
    }

    void closeGoesThroughTrayNotice()
    {
        QStringList steps;
        Tarnvale::hooks().trayNotice = [&](QWidget *) -> QCoro::Task<bool> {
            steps << QStringLiteral("notice");
            co_return true;
        };
        Tarnvale::hooks().closeWindow = [&](QWidget *) -> QCoro::Task<> {
            steps << QStringLiteral("close");
            co_return;
        };
        Tarnvale root;
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        root.close();
        QCOMPARE(steps, (QStringList{QStringLiteral("notice"), QStringLiteral("close")}));
        QVERIFY(root.isVisible());
    }

    // A child window whose main window is gone and stays gone: after the
    // last retry one alert over the page, and no further attempt.
    void childToldOnceWhenTheMainWindowIsGone()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        Global::setWindowId(2);
        // A port just found free has no main window listening on it, so the attempts fail.
        CommClient::setInstance(std::make_unique<CommClient>(QStringLiteral("localhost"), freePorts(1)));
        CommClient &client = CommClient::instance();
        Tarnvale root;
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        // Not awaited here: the retries depend on the fake clock, which stands still until the
        // loop below moves it.
        auto firstAttempt = client.connect(QStringLiteral("key"));
        const QString message = QString::fromLatin1(CommClient::kGiveUpMessage);
        for (int attempt = 1; attempt <= CommClient::kMaxRetries; ++attempt) {
            // The failure itself comes from the real network through the event loop, hence the
            // polling; only the pause before the next attempt is on the fake clock. With a limit
            // of 3, the count is seen at 1, 2 and 3, each time without an alert, and the last step
            // lets the final attempt run.
            QTRY_COMPARE(client.retryCount(), attempt);
            QCOMPARE(dialogsSaying(message), 0);
            clock.advance(CommClient::kRetryDelay);
        }
        QTRY_COMPARE(dialogsSaying(message), 1);
        QDialog *alert = DialogHost::topDialog(root.mainPage());
        QVERIFY(alert);
        QCOMPARE(alert->windowTitle(), QString::fromLatin1(CommClient::kGiveUpTitle));
        QCOMPARE(alert->findChildren<QPushButton *>().value(0)->text(), QStringLiteral("OK"));
        // Three more delays would set off any retry still planned. The count is back at 0 after
        // giving up and stays there, and the alert is not repeated.
        clock.advance(CommClient::kRetryDelay * 3);
        QCOMPARE(client.retryCount(), 0);
        QCOMPARE(dialogsSaying(message), 1);
        // init() does not replace the client, so it is removed here, while the fake clock still
        // exists.
        CommClient::setInstance(nullptr);
    }
};

TARN_TEST_MAIN(TestMainFrame)
#include "test_main_frame.moc"
