/*
 * Runs the info panel in a real window over a fresh database folder and checks its tabs, header
 * controls, transfer list and dialogs. Jobs enter through listGroup: the group goes to the job
 * manager, the notifier is told its job id, and the table model behind the Transferring tab shows
 * the result. Settings, manager, notifier and filter are shared by the whole process, so init and
 * cleanup reset state around the tests. Tests then read rows, labels and counters back, and wait
 * or process events where the view settles later.
 */
#include "../db/db_test_util.h"
#include "test_env.h"
#include "transfers_window.h"

#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfers_state.h"
#include "db/db_job_group_info.h"
#include "service/analytics/usage_data_collector.h"
#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"
#include "view/components/custom_tabs.h"
#include "util/clock.h"
#include "view/info_view/info_view.h"
#include "view/info_view/info_view_log_tab.h"
#include "view/main/job_group_info_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>

namespace {
// Reads the "event" field of each queued JSON payload, in queue order. The tab test looks at the
// last name, so events queued earlier do not disturb it.
QStringList eventNames()
{
    QStringList names;
    for (const QByteArray &e : UsageDataCollector::instance().queuedEvents())
        names << QJsonDocument::fromJson(e).object().value(QStringLiteral("event")).toString();
    return names;
}

// The id sets the job id, the file name and a date that many seconds ahead, so a higher id is
// newer and sorts first. Total and file size are 100, so bytes reads as a percentage: 60 shows as
// 60%. Whether a group counts as queued, running, failed or successful follows from finished,
// bytes and errors.
JobGroupInfoPtr makeGroup(qint64 id, JobGroupType type, bool finished, qint64 bytes = 0, qint64 errors = 0)
{
    JobGroupInfoPtr g = JobGroupInfo::create(QStringLiteral("job/%1").arg(id), QStringLiteral("left:docs"), QString(),
                                             QStringLiteral("right:"), QString(), type,
                                             QDateTime::currentDateTime().addSecs(id), true, {});
    g->isFinished = finished;
    g->bytes = bytes;
    g->totalBytes = 100;
    g->errors = errors;
    TransferredItem f;
    f.name = QStringLiteral("f%1.txt").arg(id);
    f.bytes = bytes;
    f.size = 100;
    // Keyed by file name; figuresUpdateRowsInPlace inserts under the same key to give this file
    // new figures.
    g->transferredItemMap.insert(*f.name, f);
    return g;
}

// Puts a group into the manager and the monitor's list, as the monitor does.
void listGroup(const JobGroupInfoPtr &g)
{
    // The notifier receives just the job id, so the group itself has to be in the manager before
    // the second call. Both tasks are awaited, so callers can check the model straight away.
    awaitTask(JobGroupManager::instance().addJobGroupInfo(g));
    awaitTask(CoreTransferredNotifier::instance().coreTransferred(*g->rcloneJobId()));
}

// Flattens the model into strings: a group appears as its id and a file as its name behind two
// spaces. One comparison then covers both order and expansion, as in "job/3", "  f3.txt", "job/2",
// where job 3 is open and job 2 is collapsed.
QStringList shownGroups(TransferTableModel *model)
{
    QStringList out;
    for (const TransferJob &row : model->rows())
        out << (row.isChild ? QStringLiteral("  ") + row.name : row.groupId);
    return out;
}
} // namespace

using transfers::activeDialog;
using transfers::resetHolders;

// The info panel and its Transferring tab over the monitor's job groups.
class TestInfoView : public QObject {
    Q_OBJECT

private:
    // Replaced for every test run, data rows included, so groups stored by one run are not found
    // by the next.
    std::unique_ptr<DbFolderFixture> _db;
    QMainWindow *_window = nullptr;

    // Both pointers may be null: the panel then counts as not maximized and toggles go uncounted.
    // The maximized flag is read through its pointer at each call, so a test can change its
    // variable and have the panel ask again.
    InfoView *makePanel(int width, bool *maximized = nullptr, int *toggles = nullptr, int height = 360)
    {
        auto *panel = new InfoView(
            {}, [maximized] { return maximized && *maximized; },
            [toggles] {
                if (toggles)
                    ++*toggles;
            },
            _window);
        // The window takes ownership of the panel, so deleting the window in cleanup deletes the
        // panel too.
        _window->setCentralWidget(panel);
        _window->resize(width, height + 40);
        _window->show();
        QCoreApplication::processEvents();
        // The window's layout picks a size of its own when shown. The exact size is set after that
        // has settled, since tab widths and title visibility depend on it.
        panel->resize(width, height);
        QCoreApplication::processEvents();
        return panel;
    }

private Q_SLOTS:
    void init()
    {
        // The new folder comes before the resets, so that anything loaded again afterwards is read
        // from it.
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetHolders();
        // The stored groups are read (none) before a test lists its own.
        QTRY_VERIFY(CoreTransferredNotifier::instance().isLoaded());
        _window = new QMainWindow;
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // The window goes first, while the shared state and the database folder its views work
        // with still exist. Pending events run next, and the folder is removed last.
        delete _window;
        QCoreApplication::processEvents();
        resetHolders();
        _db.reset();
    }

    // The rows from 400 to 1400 follow 200 * (width / 1400)^2: 1000 gives 200 * 0.5102 = 102.04
    // and 700 gives 200 * 0.25 = 50. At 1600 the width stays at 200 instead of growing to 261. At
    // 30 the same formula would give 0.09, which the tolerance tells apart from the expected 0.
    void tabWidthsFollowThePanel_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<double>("tabWidth");
        QTest::addColumn<bool>("titles");
        QTest::newRow("wide") << 1600.0 << 4 << 200.0 << true;
        QTest::newRow("1400") << 1400.0 << 4 << 200.0 << true;
        QTest::newRow("1000") << 1000.0 << 4 << 102.04 << true;
        QTest::newRow("800, icons only") << 800.0 << 4 << 65.31 << false;
        QTest::newRow("700") << 700.0 << 4 << 50.0 << false;
        QTest::newRow("400, three tabs") << 400.0 << 3 << 16.33 << false;
        // Narrower than the header's margins: no width left, never below 0.
        QTest::newRow("narrower than the margins") << 30.0 << 4 << 0.0 << false;
    }
    void tabWidthsFollowThePanel()
    {
        QFETCH(double, width);
        QFETCH(int, tabs);
        QFETCH(double, tabWidth);
        // The expected widths are rounded to two decimals, so they are compared within 0.01 and
        // not for equality.
        QVERIFY2(qAbs(InfoView::tabWidth(width, tabs) - tabWidth) < 0.01,
                 qPrintable(QString::number(InfoView::tabWidth(width, tabs))));
        QTEST(InfoView::showsTitles(width), "titles");
    }

    // Where the tabs show their titles, they show them whole (the designed
    // width alone cut "Terminal" and "Upcoming" short at 1,024 and 1,280).
    void tabTitlesAreWhole_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("width");
        // Two locales by four panel widths give eight rows. Labels differ in length between the
        // languages, so a width that suits one may cut the other.
        for (const char *locale : {"en", "de"}) {
            for (int width : {820, 1004, 1260, 1500})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(locale)).arg(width)))
                    << QString::fromLatin1(locale) << width;
        }
    }
    void tabTitlesAreWhole()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        // Applied before the panel is built, so the labels measured below are the ones of this
        // locale.
        LocalizationScope::instance().applyLocale(QLocale(locale));
        // The locale is shared by the whole process, and a failed check returns from the middle of
        // the test. The guard restores English on that path too, which later tests need for their
        // literal labels.
        const auto english = qScopeGuard([] { LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en"))); });
        InfoView *panel = makePanel(width);
        const QList<QWidget *> tabs = panel->tabButtons();
        QVERIFY(!tabs.isEmpty());
        for (QWidget *w : tabs) {
            auto *tab = qobject_cast<CustomTabItem *>(w);
            QVERIFY(tab);
            const QString label = tab->params().label;
            // The check holds only while this is the font the tab paints with: the theme's, at 12
            // points. The space taken off below is 8 + 8 + 16 + 3 = 35 px, so a tab 135 px wide
            // has room for a label of up to 100 px.
            const QFontMetrics fm([] {
                QFont f = currentTheme().font;
                f.setPointSizeF(12);
                return f;
            }());
            // What paintEvent leaves for the text: the margins, the icon and its gap.
            QVERIFY2(fm.horizontalAdvance(label) <= tab->width() - 8 - 8 - 16 - 3,
                     qPrintable(QStringLiteral("%1 in %2 px").arg(label).arg(tab->width())));
        }
        // From the width of a 1,024-pixel window on, every tab is in sight
        // without scrolling the strip.
        if (width >= 1004) {
            // Climbs from the tab to the strip's content widget, then to the scroll area's
            // viewport, then to the scroll area. Another layer of nesting makes the cast fail,
            // which the next line catches. A scroll bar maximum of 0 means nothing lies outside
            // the view.
            auto *strip = qobject_cast<QScrollArea *>(tabs.first()->parentWidget()->parentWidget()->parentWidget());
            QVERIFY(strip);
            QCOMPARE(strip->horizontalScrollBar()->maximum(), 0);
        }
    }

    // Follows the difference between the selected index, which is remembered, and the shown index,
    // which is limited to the tabs that exist. Changes of the setting are checked without
    // processing events, so the panel has to react within the update call.
    void tabsFollowTheLogSetting()
    {
        InfoView *panel = makePanel(1500);
        QCOMPARE(panel->visibleTabs(), (QStringList{"Transferring", "Terminal", "Log", "Features"}));
        QCOMPARE(panel->tabButtons().size(), 4);
        QVERIFY(panel->tabBody(InfoView::logLabel()));

        // Log shown (position 2); the setting off shows Features there, the
        // Log tab is not built at all.
        panel->selectTab(2);
        QCOMPARE(panel->shownLabel(), InfoView::logLabel());
        // Kept to compare addresses after the switch: the same pointer shows that the Terminal
        // body was carried over and not built anew, which would lose what it held.
        QWidget *terminal = panel->tabBody(InfoView::terminalLabel());
        SettingsController::instance().updateShowJobStateLog(false);
        QCOMPARE(panel->visibleTabs(), (QStringList{"Transferring", "Terminal", "Features"}));
        QCOMPARE(panel->tabButtons().size(), 3);
        QCOMPARE(panel->shownLabel(), InfoView::featuresLabel());
        QVERIFY(!panel->tabBody(InfoView::logLabel()));
        QVERIFY(!panel->findChild<InfoViewLogTab *>());
        // The other tabs live on.
        QCOMPARE(panel->tabBody(InfoView::terminalLabel()), terminal);

        // Features at position 3 with the setting on; off: clamped to the last.
        SettingsController::instance().updateShowJobStateLog(true);
        // The selected index was 2 throughout, so position 2 is the Log tab again once the setting
        // is back on.
        QCOMPARE(panel->shownLabel(), InfoView::logLabel());
        QVERIFY(panel->findChild<InfoViewLogTab *>());
        panel->selectTab(3);
        SettingsController::instance().updateShowJobStateLog(false);
        // Three tabs remain, at positions 0 to 2. The selection stays 3 while the shown index
        // becomes 2, the last one, which is Features in both layouts.
        QCOMPARE(panel->selectedIndex(), 3);
        QCOMPARE(panel->shownIndex(), 2);
        QCOMPARE(panel->shownLabel(), InfoView::featuresLabel());
        // An index outside the visible tabs is ignored.
        panel->selectTab(3);
        QCOMPARE(panel->selectedIndex(), 3);
        panel->selectTab(-1);
        QCOMPARE(panel->selectedIndex(), 3);
    }

    void tabClicksAreRecorded()
    {
        InfoView *panel = makePanel(1500);
        // Selecting from code records the same kind of event as a mouse click, a fixed prefix
        // followed by the tab's label.
        panel->selectTab(2);
        QCOMPARE(eventNames().last(), QStringLiteral("click_infoview_tab_Log"));
        QTest::mouseClick(panel->tabButtons().at(0), Qt::LeftButton);
        QCOMPARE(eventNames().last(), QStringLiteral("click_infoview_tab_Transferring"));
        QCOMPARE(panel->shownLabel(), InfoView::transferringLabel());
    }

    void headerControlsPerTab()
    {
        bool maximized = false;
        int toggles = 0;
        InfoView *panel = makePanel(1200, &maximized, &toggles);
        // Lists the visible named controls in child order. Controls that a tab switch replaced can
        // still be children for a while, so hidden ones are skipped; without an accessible name a
        // control is passed over as well.
        const auto controls = [panel] {
            QCoreApplication::processEvents(); // the header's swap settles
            QStringList names;
            for (QWidget *w : panel->controlsBox()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!w->isHidden() && !w->accessibleName().isEmpty())
                    names << w->accessibleName();
            }
            return names;
        };
        QCOMPARE(controls(), (QStringList{"All", "Running", "Failed/Canceled", "Success", "Clear All Completed Jobs",
                                          "Maximize"}));
        panel->selectTab(2);
        QCOMPARE(controls(), (QStringList{"Clear All Logs", "Maximize"}));
        panel->selectTab(1);
        QCOMPARE(controls(), QStringList{"Maximize"});

        // The header's current maximise button (a replaced one is hidden
        // until it is deleted).
        const auto maximizeButton = [panel]() -> QWidget * {
            for (QWidget *w : panel->controlsBox()->findChildren<QWidget *>(QStringLiteral("maximizeButton"))) {
                if (!w->isHidden())
                    return w;
            }
            return nullptr;
        };
        QWidget *button = maximizeButton();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(toggles, 1);
        // The click only calls back to the owner, which is why the counter moved and the flag did
        // not. The test plays the owner here: it changes the flag, then tells the panel to read it
        // again.
        maximized = true;
        panel->maximizedChanged();
        QCoreApplication::processEvents();
        // Looked up again because the header may have replaced the button, and the earlier pointer
        // would then refer to the old one.
        button = maximizeButton();
        QCOMPARE(button->toolTip(), QStringLiteral("Restore"));
    }

    // Walks four groups, one in each state, through the header's filters. A click on a filter sets
    // the shared filter and rebuilds the list with its groups collapsed, so file rows are missing
    // from the lists after it.
    void filterKeepsAndCollapsesGroups()
    {
        InfoView *panel = makePanel(1500);
        TransferTableModel *model = panel->transfersTab()->view()->model();
        QVERIFY(panel->transfersTab()->view()->showsEmptyText());
        listGroup(makeGroup(1, JobGroupType::copy, true, 100));        // success
        listGroup(makeGroup(2, JobGroupType::copy, false, 0));         // queued
        listGroup(makeGroup(3, JobGroupType::copy, true, 10, 1));      // failed
        listGroup(makeGroup(4, JobGroupType::copy, false, 50));        // running
        QVERIFY(!panel->transfersTab()->view()->showsEmptyText());
        // Newest first, every group expanded with its file.
        QCOMPARE(shownGroups(model).size(), 8);
        // Four groups with one file each make the eight rows, and job 4 has the latest date.
        QCOMPARE(shownGroups(model).first(), QStringLiteral("job/4"));

        // Finds the button by its accessible name among the direct children of the controls box.
        // QFAIL returns from this lambda alone, so the checks after the call still run, with the
        // failure already recorded.
        const auto clickFilter = [panel](const QString &name) {
            for (QWidget *w : panel->controlsBox()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (w->accessibleName() == name) {
                    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
                    return;
                }
            }
            QFAIL("no such filter button");
        };
        clickFilter(QStringLiteral("Running"));
        QCOMPARE(TransfersFilterNotifier::instance().filter(), TransfersFilter::running);
        // The queued job 2 passes this filter along with job 4: unfinished groups count as running
        // whether or not bytes have moved.
        QCOMPARE(shownGroups(model), (QStringList{"job/4", "job/2"}));
        clickFilter(QStringLiteral("Failed/Canceled"));
        QCOMPARE(shownGroups(model), QStringList{"job/3"});
        clickFilter(QStringLiteral("Success"));
        QCOMPARE(shownGroups(model), QStringList{"job/1"});
        // "All": every parent row, all collapsed.
        clickFilter(QStringLiteral("All"));
        QCOMPARE(shownGroups(model), (QStringList{"job/4", "job/3", "job/2", "job/1"}));

        // Expanding a group brings its file back; a published folder applies
        // the filter again and collapses it.
        panel->transfersTab()->view()->toggleExpand(1);
        // Row 1 was job 3 in the collapsed list, so its file now takes row 2 and job 2 moves down
        // to row 3.
        QCOMPARE(shownGroups(model), (QStringList{"job/4", "job/3", "  f3.txt", "job/2", "job/1"}));
    }

    // Figures of a running job arrive often, so they must come through as dataChanged on its own
    // rows. A model reset or a remove and insert would drop the selection and shift rows under the
    // user.
    void figuresUpdateRowsInPlace()
    {
        InfoView *panel = makePanel(1500);
        TransferTableModel *model = panel->transfersTab()->view()->model();
        // The pointer is kept so the test can change the group in place later and announce it by
        // id, without adding it to the manager again.
        const JobGroupInfoPtr running = makeGroup(5, JobGroupType::copy, false, 10);
        listGroup(running);
        listGroup(makeGroup(6, JobGroupType::sync, true, 100));
        // Newest first: the finished sync and its file, then the copy.
        QCOMPARE(shownGroups(model), (QStringList{"job/6", "  f6.txt", "job/5", "  f5.txt"}));
        // Taken after both groups are listed, so the comparisons below count just what the update
        // causes.
        const TransferTableModel::Counts before = model->counts();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

        // The group and its file carry separate byte counts, and each feeds its own row, so both
        // are raised to 60.
        running->bytes = 60;
        running->transferredItemMap.insert(QStringLiteral("f5.txt"), [] {
            TransferredItem f;
            f.name = QStringLiteral("f5.txt");
            f.bytes = 60;
            f.size = 100;
            return f;
        }());
        awaitTask(CoreTransferredNotifier::instance().coreTransferred(5));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model->counts().inserts, before.inserts);
        QCOMPARE(model->counts().removes, before.removes);
        QVERIFY(changed.count() >= 1);
        // Only the running group's rows changed.
        const QModelIndex top = changed.last().at(0).value<QModelIndex>();
        const QModelIndex bottom = changed.last().at(1).value<QModelIndex>();
        // Arguments 0 and 1 of dataChanged are the top left and bottom right cells. Job 6 and its
        // file hold rows 0 and 1, so job 5 and its file are rows 2 and 3.
        QCOMPARE(top.row(), 2);
        QCOMPARE(bottom.row(), 3);
        QCOMPARE(model->index(2, TransferTableModel::Percentage).data().toString(), QStringLiteral("60%"));
        QCOMPARE(model->index(0, TransferTableModel::Percentage).data().toString(), QStringLiteral("100%"));

        // A new group is one insertion at the top.
        listGroup(makeGroup(9, JobGroupType::copy, false, 0));
        // The group row and its file row arrive in a single insert, so the counter rises by 1 and
        // not by 2.
        QCOMPARE(model->counts().inserts, before.inserts + 1);
        QCOMPARE(model->row(0).groupId, QStringLiteral("job/9"));
        // The status cell can hold more than one line of text; the state is the first of them.
        QCOMPARE(model->index(0, TransferTableModel::Status).data().toString().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Queued"));
        // Delete rows show no speed, time or percentage.
        listGroup(makeGroup(10, JobGroupType::del, true, 0));
        // The group has a total of 100 bytes like the others, so the dash comes from its type and
        // not from missing figures.
        for (const int c : {TransferTableModel::Percentage, TransferTableModel::TimeLeft, TransferTableModel::Speed})
            QCOMPARE(model->index(0, c).data().toString(), QStringLiteral("-"));
    }

    // Rows show as soon as their jobs change, also while the pointer is over
    // the list: a job that starts (a scheduled one, a retry) is inserted at
    // the top at once. The row under the pointer stays under it where the
    // list can scroll; where it cannot, a click in the moment after the
    // change is ignored instead of landing on the row that moved there.
    void rowsUnderThePointerStayPut_data()
    {
        QTest::addColumn<int>("groups"); // running copies listed before
        QTest::addColumn<int>("height"); // of the panel
        QTest::addColumn<bool>("anchored");
        // Six copies make twelve rows in a 360 px panel, enough to scroll. One copy makes two rows
        // in 700 px, which leaves the list nowhere to scroll to.
        QTest::newRow("long list: it scrolls with the row") << 6 << 360 << true;
        QTest::newRow("short list: the click is ignored a moment") << 1 << 700 << false;
    }
    void rowsUnderThePointerStayPut()
    {
        QFETCH(int, groups);
        QFETCH(int, height);
        QFETCH(bool, anchored);
        // The moment in which clicks are ignored is measured on this clock, so it lasts until the
        // test advances it. The clock has to be in place before the panel is made.
        FakeClock clock;
        ClockOverride useClock(&clock);
        InfoView *panel = makePanel(1500, nullptr, nullptr, height);
        InfoViewTransfersTabView *view = panel->transfersTab()->view();
        TransferTableModel *model = view->model();
        // Ids run from 41 to 40 + groups, so the newest copy, and the one aimed at, is job 46 in
        // the long list and job 41 in the short one.
        for (int i = 0; i < groups; ++i)
            listGroup(makeGroup(41 + i, JobGroupType::copy, false, 10));
        const QString aimed = QStringLiteral("job/%1").arg(40 + groups);
        QCOMPARE(model->row(0).groupId, aimed);

        // The pointer rests on the ✕ of the newest copy.
        QWidget *viewport = view->table()->viewport();
        // Computed once, before the new job arrives, and reused for the later lookup and clicks:
        // the pointer stays still while the rows may move.
        const QPoint cancel = view->table()->visualRect(model->index(0, TransferTableModel::Cancel)).center();
        // Sent by hand so the viewport learns that the pointer is over it before the move arrives;
        // the test does not rely on the platform to deliver it.
        QEnterEvent enter(cancel, viewport->mapToGlobal(cancel), viewport->mapToGlobal(cancel));
        QApplication::sendEvent(viewport, &enter);
        QTest::mouseMove(viewport, cancel);

        // A scheduled sync starts: its row and its file's come first, at once.
        listGroup(makeGroup(60, JobGroupType::sync, false, 0));
        QCOMPARE(model->row(0).groupId, QStringLiteral("job/60"));
        // Two rows for each copy plus two for the sync: 14 in the long list, 4 in the short one.
        QCOMPARE(model->rowCount(), 2 * groups + 2);
        // rowAt takes a position in the viewport, so it accounts for scrolling. The long list has
        // moved along with job 46; in the short one the sync now lies under the pointer.
        const QString under = model->row(view->table()->rowAt(cancel.y())).groupId;
        QCOMPARE(under, anchored ? aimed : QStringLiteral("job/60"));

        // Clicks where the pointer rests and returns the question's texts, or an empty string when
        // no dialog opened. An opened question is answered with its first button, which keeps the
        // job running, so the next click meets no open dialog.
        const auto questionAfterClick = [&]() -> QString {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, cancel);
            QDialog *question = activeDialog();
            if (!question)
                return QString();
            QStringList texts;
            for (QLabel *l : question->findChildren<QLabel *>())
                texts << l->text();
            question->findChildren<CustomFilledButton *>().first()->click(); // keep it running
            return texts.join(QLatin1Char('\n'));
        };
        if (anchored) {
            QVERIFY(questionAfterClick().contains(QStringLiteral("#%1").arg(40 + groups)));
        } else {
            // The click came in the moment after the row moved: nothing opens.
            QCOMPARE(questionAfterClick(), QString());
            // A second is enough to end the ignored moment. The same click at the same place now
            // asks about job 60, the row that is really there.
            clock.advance(Ms(1000));
            QVERIFY(questionAfterClick().contains(QStringLiteral("#60")));
        }
        // The dialog may take a moment to go after its button is pressed, so this waits instead of
        // checking once.
        QTRY_VERIFY(!activeDialog());
        QCOMPARE(JobGroupManager::instance().getJobGroupInfoNoWait(aimed)->isCancelJob, false);
    }

    // The cancel question names the job and where it copies, and its
    // buttons say what they do (in German "Abbrechen" alone would read as
    // cancelling the job); keeping the job running cancels nothing.
    void cancelQuestionNamesTheJob_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("German") << QStringLiteral("de");
    }
    void cancelQuestionNamesTheJob()
    {
        QFETCH(QString, locale);
        LocalizationScope::instance().applyLocale(QLocale(locale));
        const auto english = qScopeGuard([] { LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en"))); });
        makePanel(1500);
        JobGroupInfo::Extra extra;
        // The job name travels in the extra data; the question has to show it next to both ends of
        // the copy.
        extra.jobName = QStringLiteral("Nightly photos");
        const JobGroupInfoPtr g = JobGroupInfo::create(QStringLiteral("job/31"), QStringLiteral("left:photos"), QString(),
                                                       QStringLiteral("right:backup"), QString(), JobGroupType::sync,
                                                       QDateTime::currentDateTime(), true, extra);
        listGroup(g);
        // Taken from the window because the result of makePanel was not kept.
        InfoViewTransfersTabView *view = qobject_cast<InfoView *>(_window->centralWidget())->transfersTab()->view();
        view->showTransferCancellationDialog(31, g->jobGroupIdString);
        QDialog *question = activeDialog();
        QVERIFY(question);
        QStringList texts;
        for (QLabel *l : question->findChildren<QLabel *>())
            texts << l->text();
        const QString all = texts.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("Nightly photos")) && all.contains(QStringLiteral("left:photos"))
                     && all.contains(QStringLiteral("right:backup")),
                 qPrintable(all));
        QStringList buttons;
        const QList<CustomFilledButton *> pressable = question->findChildren<CustomFilledButton *>();
        for (CustomFilledButton *b : pressable)
            buttons << b->text();
        // Resolved in the locale applied above, so the vague words are looked for in German as
        // well, where the risk of confusion is greatest.
        const AppLocalizations &t = AppLocalizations::of();
        QCOMPARE(buttons.size(), 2);
        for (const QString &vague : {t.cancel(), t.proceed(), t.ok()})
            QVERIFY2(!buttons.contains(vague), qPrintable(buttons.join(QLatin1Char('|'))));
        QVERIFY(buttons.first() != buttons.last());
        // The first button is the one that keeps the job, which the flag confirms after the dialog
        // has gone.
        pressable.first()->click();
        QTRY_VERIFY(!activeDialog());
        QVERIFY(!g->isCancelJob);
    }

    // Three groups tell the cases apart: job 11 is finished, stored and listed here, job 12 is
    // running and listed but not stored, and job 13 is stored but not listed here. Clearing may
    // delete the stored row of job 11 alone.
    void clearCompletedKeepsOtherWindowsRows()
    {
        InfoView *panel = makePanel(1500);
        // A finished group of this window, stored; a row another window stored.
        const JobGroupInfoPtr mine = makeGroup(11, JobGroupType::copy, true, 100);
        QVERIFY(awaitTask(DbJobGroupInfo::saveJobGroup(*mine)) > 0);
        listGroup(mine);
        const JobGroupInfoPtr running = makeGroup(12, JobGroupType::copy, false, 5);
        listGroup(running);
        // A copy that is saved but not passed to listGroup, so this window's manager does not know
        // it, just like a row written elsewhere.
        JobGroupInfo other = *makeGroup(13, JobGroupType::sync, true, 1);
        QVERIFY(awaitTask(DbJobGroupInfo::saveJobGroup(other)) > 0);
        QCOMPARE(awaitTask(DbJobGroupInfo::getAll()).size(), 2);

        panel->clearCompleted();
        QVERIFY(panel->transfersTab()->view()->showsEmptyText());
        // The list empties at once, but the database row is deleted in the background, so the
        // count is polled until it falls from 2 to 1.
        QTRY_COMPARE(awaitTask(DbJobGroupInfo::getAll()).size(), 1);
        QCOMPARE(awaitTask(DbJobGroupInfo::getAll()).first().jobGroupIdString(), std::optional<QString>("job/13"));
        // The running job's group comes back at its next update.
        awaitTask(CoreTransferredNotifier::instance().coreTransferred(12));
        QCOMPARE(shownGroups(panel->transfersTab()->view()->model()).first(), QStringLiteral("job/12"));
    }

    void errorDetailsSheet()
    {
        _window->resize(900, 600);
        _window->show();
        // Each line ends in a newline, the last one included. The text puts the message first,
        // while the functions below take the details first, then the file, then the message.
        const QString expected = QStringLiteral("Message: Failed\nDetails: Permission denied\nFile: left:docs\n");
        QCOMPARE(InfoViewTransfersTabView::errorClipboardText(QStringLiteral("Permission denied"),
                                                              QStringLiteral("left:docs"), QStringLiteral("Failed")),
                 expected);
        QDialog *sheet = InfoViewTransfersTabView::showErrorSnackBar(_window, QStringLiteral("Permission denied"),
                                                                     QStringLiteral("left:docs"),
                                                                     QStringLiteral("Failed"));
        QVERIFY(sheet->isVisible());
        QStringList texts;
        for (QLabel *l : sheet->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Error Details")));
        QVERIFY(texts.contains(QStringLiteral("File: left:docs")));
        // The button puts the same text on the clipboard as errorClipboardText returns and also
        // closes the sheet, which is awaited below.
        sheet->findChild<QPushButton *>(QStringLiteral("copyError"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QTRY_VERIFY(!activeDialog());
    }

    void jobGroupDetailsDialog()
    {
        _window->resize(1000, 700);
        _window->show();
        // Without a group the dialog shows a message in place of the details and builds no table.
        QDialog *notFound = showJobGroupInfoDialog(_window, std::nullopt, std::nullopt);
        QStringList texts;
        for (QLabel *l : notFound->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Job group information not found")));
        QVERIFY(!notFound->findChild<QTableWidget *>());
        DialogHost::closeDialog(notFound);

        DbJobGroupInfo g;
        g.setJobGroupIdString(QStringLiteral("job/3"));
        // A known group with an empty file list leaves out both the table and its heading, so no
        // "(0)" appears.
        QDialog *empty = showJobGroupInfoDialog(_window, g, QList<DbTransferredItem>{});
        QVERIFY(!empty->findChild<QTableWidget *>());
        QVERIFY(!empty->findChild<QLabel *>(QStringLiteral("transferredItemsHeading")));
        DialogHost::closeDialog(empty);

        DbTransferredItem f;
        f.setName(QStringLiteral("a.txt"));
        f.setError(QStringLiteral("denied"));
        // The same item is passed twice on purpose: rows follow the list and are not merged by
        // name, and the heading counts both.
        QDialog *withFiles = showJobGroupInfoDialog(_window, g, QList<DbTransferredItem>{f, f});
        auto *table = withFiles->findChild<QTableWidget *>();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        // The table keeps this height even with two rows, so longer lists scroll inside it and do
        // not stretch the dialog.
        QCOMPARE(table->height(), 300);
        // The error is added on a second line below the name, so it can be read from the name
        // cell.
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("a.txt\nError: denied"));
        QCOMPARE(withFiles->findChild<QLabel *>(QStringLiteral("transferredItemsHeading"))->text(),
                 QStringLiteral("Transferred Items (2)"));
        DialogHost::closeDialog(withFiles);
    }
};

TARN_TEST_MAIN(TestInfoView)
#include "test_info_view.moc"
