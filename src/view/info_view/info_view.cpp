/*
 * Builds the tabbed panel: a header with one button per visible tab and the controls of the tab
 * shown, above a stack of tab bodies. A change of settings, language or theme, or the choice of a
 * tab, runs one full rebuild, which syncs the stack and then remakes both halves of the header
 * from the selected index and the visible tabs. Smaller changes redo less: a new filter or
 * maximised state remakes the controls, a new width the tab buttons. The main page gets the panel
 * from a hook, whose callbacks look the page up when they run.
 */
#include "view/info_view/info_view.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfers_state.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_tabs.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/info_view/info_view_features_tab.h"
#include "view/info_view/info_view_log_tab.h"
#include "view/info_view/info_view_shell_tab.h"
#include "view/main/main_page.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>

namespace {
// One of the four transfer filter buttons; the one in force is marked.
class FilterButton : public HoverWidget {
public:
    // The mark is fixed for the button's life: when the filter changes, buildHeaderControls
    // replaces the button by a new one.
    FilterButton(const QString &text, bool marked, Action onTap, QWidget *parent = nullptr)
        : HoverWidget(parent), _text(text), _marked(marked), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("filterButton"));
        setAccessibleName(text);
        setProperty("marked", marked);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(QFontMetrics(font()).horizontalAdvance(text) + 20, 26);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &theme = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        QColor fill = _marked ? QColor(Qt::white) : theme.surface;
        // lighter() takes a percentage: 130 makes the fill 30% brighter on a dark theme, 105 makes
        // it 5% brighter on a light one. A marked button stays white under the mouse.
        if (!_marked && isHovered())
            fill = fill.lighter(theme.isDark() ? 130 : 105);
        p.fillPath(path, fill);
        p.setPen(AppTheme::withAlpha(theme.text, 60));
        p.drawPath(path);
        p.setPen(_marked ? QColor(Qt::black) : theme.text);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The tap counts on release and only with the pointer still over the button, so dragging
        // off before letting go cancels it.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    QString _text;
    bool _marked;
    Action _onTap;
};

CustomIconButton *headerIconButton(const QString &icon, const QString &tooltip, Action onTap, QWidget *parent)
{
    auto *button = new CustomIconButton(tarnIcon(icon), std::move(onTap), false, {}, parent);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(30, 26);
    return button;
}
} // namespace

InfoView::InfoView(OpenLocations onOpenLocations, std::function<bool()> isMaximized,
                   std::function<void()> onToggleMaximized, QWidget *parent)
    : QWidget(parent), _onOpenLocations(std::move(onOpenLocations)), _isMaximized(std::move(isMaximized)),
      _onToggleMaximized(std::move(onToggleMaximized))
{
    setObjectName(QStringLiteral("infoPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    header->setFixedHeight(34);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    _strip = new QScrollArea(header);
    _strip->setFrameShape(QFrame::NoFrame);
    _strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _strip->setWidgetResizable(true);
    _strip->viewport()->setAutoFillBackground(false);
    _tabsBox = new QWidget;
    _tabsBox->setAutoFillBackground(false);
    _tabsLayout = new QHBoxLayout(_tabsBox);
    _tabsLayout->setContentsMargins(0, 0, 0, 0);
    _tabsLayout->setSpacing(0);
    _strip->setWidget(_tabsBox);
    hl->addWidget(_strip, 1);
    _controls = new QWidget(header);
    _controls->setObjectName(QStringLiteral("infoViewControls"));
    _controlsLayout = new QHBoxLayout(_controls);
    _controlsLayout->setContentsMargins(0, 0, 4, 0);
    _controlsLayout->setSpacing(4);
    hl->addWidget(_controls);
    layout->addWidget(header);
    _body = new QStackedWidget(this);
    layout->addWidget(_body, 1);

    // Made once, each kept for the life of the panel.
    _transfers = new InfoViewTransfersTab(_onOpenLocations, this);
    _terminal = new InfoViewShellTab(this);
    _features = new InfoViewFeaturesTab(this);

    connect(&SettingsController::instance(), &SettingsController::stateChanged, this, [this] { rebuild(); });
    connect(&TransfersFilterNotifier::instance(), &TransfersFilterNotifier::filterChanged, this,
            [this] { buildHeaderControls(); });
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this] { rebuild(); });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { rebuild(); });
    connect(&JobStatusNotifier::instance(), &JobStatusNotifier::stateChanged, this, &InfoView::onJobStatusChanged);
    // Last, because rebuild puts the bodies made above into the stack and fills both header
    // layouts.
    rebuild();
}

// A tab is 200 wide from 1400 pixels up; below that it shrinks with the square of the panel's
// width, and all tabs together may take no more than the panel less 32 pixels. A panel of 700 with
// four tabs gives 200 * 0.5 * 0.5 = 50, under the cap of 668 / 4 = 167. Below 32 pixels the cap
// turns negative, hence the floor of 0.
double InfoView::tabWidth(double panelWidth, int tabCount)
{
    double width = panelWidth >= 1400 ? 200 : 200 * (panelWidth / 1400) * (panelWidth / 1400);
    if (tabCount > 0)
        width = std::min(width, (panelWidth - 32) / tabCount);
    return std::max(width, 0.0);
}

// Labels are fixed keys that stay the same in every language. One that matches no case gets the
// transfer title here, whereas tabBody answers it with null.
QString InfoView::localizedTabLabel(const QString &label)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (label == logLabel())
        return t.log();
    if (label == featuresLabel())
        return t.upcomingFeatures();
    if (label == terminalLabel())
        return t.terminal();
    return t.transfer();
}

QString InfoView::tabIconName(const QString &label)
{
    if (label == terminalLabel())
        return QStringLiteral("bt_tab_terminal");
    if (label == logLabel())
        return QStringLiteral("bt_tab_log");
    if (label == featuresLabel())
        return QStringLiteral("bt_tab_upcoming_features");
    return QStringLiteral("bt_tab_transfer");
}

// The order here defines the tab indexes. Log stands before Features, so leaving it out moves
// Features from 3 to 2.
QStringList InfoView::visibleTabs() const
{
    QStringList tabs{transferringLabel(), terminalLabel(), logLabel(), featuresLabel()};
    if (!SettingsController::instance().state()->showJobStateLog)
        tabs.removeAll(logLabel());
    return tabs;
}

// Clamps on reading and leaves _selectedIndex alone. With 3 selected and Log hidden, three tabs
// remain and 2 is shown; once Log returns, 3 is shown again. At least three tabs are visible at
// any time, so the upper bound cannot fall below the lower one, which std::clamp requires.
int InfoView::shownIndex() const
{
    return std::clamp(_selectedIndex, 0, int(visibleTabs().size()) - 1);
}

QString InfoView::shownLabel() const
{
    return visibleTabs().value(shownIndex());
}

// Null for an unknown label, and for Log while its body is not built, so callers test the result.
QWidget *InfoView::tabBody(const QString &label) const
{
    if (label == transferringLabel())
        return _transfers;
    if (label == terminalLabel())
        return _terminal;
    if (label == logLabel())
        return _log;
    if (label == featuresLabel())
        return _features;
    return nullptr;
}

void InfoView::selectTab(int index)
{
    const QStringList tabs = visibleTabs();
    if (index < 0 || index >= tabs.size())
        return;
    // The event carries the tab's fixed label, not its localised title, so its name does not vary
    // with the language.
    UsageDataCollector::instance().logEvent(QStringLiteral("click_infoview_tab_") + tabs.at(index));
    _selectedIndex = index;
    rebuild();
}

void InfoView::rebuild()
{
    syncBody();
    buildHeader();
    buildHeaderControls();
}

void InfoView::syncBody()
{
    const bool logShown = SettingsController::instance().state()->showJobStateLog;
    if (logShown && !_log) {
        _log = new InfoViewLogTab(this);
    } else if (!logShown && _log) {
        _body->removeWidget(_log);
        // _log is a QPointer and turns null with this delete. That makes tabBody return null for
        // Log, and lets a later call with the setting on build a fresh tab.
        delete _log;
    }
    for (const QString &label : visibleTabs()) {
        QWidget *w = tabBody(label);
        // Each body is added once, so the stack's order can differ from the tabs' order: a Log
        // body built later goes to the end of the stack, at 3, though its tab is at 2. This is why
        // the page is chosen by widget below, not by index.
        if (w && _body->indexOf(w) < 0)
            _body->addWidget(w);
    }
    if (QWidget *shown = tabBody(shownLabel()))
        _body->setCurrentWidget(shown);
}

void InfoView::buildHeader()
{
    while (QLayoutItem *item = _tabsLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from the header at once, deleted once its events are done.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to us, and deleting it does not delete its widget, so the two
        // are disposed of separately.
        delete item;
    }
    const QStringList tabs = visibleTabs();
    const double w = width();
    _builtWidth = width();
    const int shown = shownIndex();
    const int tabW = int(tabWidth(w, int(tabs.size())));
    for (int i = 0; i < tabs.size(); ++i) {
        CustomTabItem::Params params;
        params.label = localizedTabLabel(tabs.at(i));
        params.tabIndex = i;
        params.selectedTabIndex = shown;
        params.isSelected = i == shown;
        params.isClosable = false;
        // The index is the position at build time. It stays right because a settings change, which
        // can alter the visible tabs, rebuilds the header too.
        params.onTap = [this, i] { selectTab(i); };
        // A title shown is shown whole: its tab grows as far as it needs.
        params.width = showsTitles(w) ? std::max(tabW, CustomTabItem::naturalWidth(params.label, true)) : tabW;
        params.iconImage = tintedIcon(tarnIcon(tabIconName(tabs.at(i))), QSize(16, 16),
                                      i == shown ? currentTheme().onFirstAccent() : currentTheme().text,
                                      devicePixelRatioF());
        params.showLabel = showsTitles(w);
        auto *item = new CustomTabItem(params, _tabsBox);
        item->setObjectName(QStringLiteral("infoTab_") + tabs.at(i));
        item->setToolTip(params.label);
        _tabsLayout->addWidget(item);
    }
    _tabsLayout->addStretch(1);
}

void InfoView::buildHeaderControls()
{
    while (QLayoutItem *item = _controlsLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from the header at once, deleted once its events are done.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const AppLocalizations &t = AppLocalizations::of();
    const QString label = shownLabel();
    if (label == transferringLabel()) {
        const TransfersFilter current = TransfersFilterNotifier::instance().filter();
        const QList<std::pair<QString, TransfersFilter>> filters{
            {QStringLiteral("All"), TransfersFilter::all},
            {QStringLiteral("Running"), TransfersFilter::running},
            {QStringLiteral("Failed/Canceled"), TransfersFilter::failedOrCanceled},
            {QStringLiteral("Success"), TransfersFilter::success},
        };
        for (const auto &[text, filter] : filters) {
            // Before C++20 a lambda may not capture a structured binding, so the value is copied
            // into a plain variable.
            const TransfersFilter f = filter;
            _controlsLayout->addWidget(new FilterButton(text, f == current, [this, f] {
                // The notifier holds the choice, and its filterChanged signal has the buttons
                // remade with the new mark. The same value then goes on to TransfersActions
                // through applyFilter.
                TransfersFilterNotifier::instance().setFilter(f);
                applyFilter(f);
            }, _controls));
        }
        _controlsLayout->addWidget(
            headerIconButton(QStringLiteral("trash_can"), t.clearCompletedJobs(), [this] { clearCompleted(); }, _controls));
    } else if (label == logLabel()) {
        _controlsLayout->addWidget(
            headerIconButton(QStringLiteral("trash_can"), t.clearAllLogs(), [this] { clearJobStateLogs(); }, _controls));
    }
    const bool maximized = _isMaximized && _isMaximized();
    // Pressing the button does not switch its icon. That happens when the main page's
    // shellMaximizedChanged reaches maximizedChanged, which remakes the controls and asks
    // _isMaximized again.
    auto *maximize = headerIconButton(maximized ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"),
                                      maximized ? QStringLiteral("Restore") : QStringLiteral("Maximize"),
                                      [this] {
                                          if (_onToggleMaximized)
                                              _onToggleMaximized();
                                      },
                                      _controls);
    maximize->setObjectName(QStringLiteral("maximizeButton"));
    _controlsLayout->addWidget(maximize);
}

QList<QWidget *> InfoView::tabButtons() const
{
    QList<QWidget *> out;
    for (int i = 0; i < _tabsLayout->count(); ++i) {
        // The stretch at the end of the layout has no widget and is skipped.
        if (QWidget *w = _tabsLayout->itemAt(i)->widget())
            out << w;
    }
    return out;
}

void InfoView::maximizedChanged()
{
    buildHeaderControls();
}

void InfoView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Tab widths and titles depend on the panel's width alone, so a change of height keeps the
    // buttons.
    if (width() != _builtWidth)
        buildHeader();
}

void InfoView::onJobStatusChanged()
{
    // The filter is applied again whichever tab is shown, since a job's new status can decide
    // which filter it falls under. The view itself is refreshed only while its tab is the one
    // shown.
    applyFilter(TransfersFilterNotifier::instance().filter());
    if (shownLabel() == transferringLabel())
        _transfers->view()->refresh();
}

void InfoView::applyFilter(TransfersFilter filter)
{
    TransfersActions::applyFilter(filter);
}

void InfoView::clearJobStateLogs()
{
    APICallLogNotifier::instance().clearLogs();
}

void InfoView::clearCompleted()
{
    // The callback captures nothing, so showing the error does not depend on this panel still
    // being there.
    startUserTask(this, QStringLiteral("Clear the completed transfers"), TransfersActions::clearCompleted([](QString error) {
                      showMessageDialog(AppLocalizations::of().error(), error);
                  }));
}

void installInfoPanel()
{
    // Stores a factory: no panel is built until the hook is called with a parent.
    MainPage::hooks().infoPanel = [](QWidget *parent) -> QWidget * {
        // Looked up at each use instead of being kept, so the callbacks hold no pointer to the
        // page that could outlive it. The result is null when there is no page or the object is of
        // another type, and the callers below test for that.
        auto page = [] { return qobject_cast<MainPage *>(MainPageContext::get()); };
        auto *view = new InfoView(
            [page](QString source, QString destination) {
                if (MainPage *p = page())
                    p->openSourceAndDestinationRemote(source, destination);
            },
            [page] {
                MainPage *p = page();
                return p && p->isShellMaximized();
            },
            [page] {
                if (MainPage *p = page())
                    p->toggleShellMaximized();
            },
            parent);
        // The page must already be in MainPageContext when the factory runs; this connection is
        // what keeps the maximise button's icon in step with it.
        if (MainPage *p = page())
            QObject::connect(p, &MainPage::shellMaximizedChanged, view, &InfoView::maximizedChanged);
        return view;
    };
}
