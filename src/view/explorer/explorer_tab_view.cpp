/*
 * Builds one tab body around an ExplorerViewState, which holds the shown folder, the roots, the
 * layout and the two ratios. The tree and the listing never talk to each other: a folder opened in
 * either goes to the state, and the state's selectedFolderChanged then updates both and calls the
 * holder's handler. Divider drags take the same way round, through the state's ratios and back
 * into relayout. Menus, the alias and mount dialogs and remote editing go through ExplorerHooks,
 * where an entry may be unset and is tested before the call.
 */
#include "view/explorer/explorer_tab_view.h"

#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "model/explorer/explorer_common.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/explorer/explorer_widgets.h"
#include "view/explorer/path_bar.h"
#include "view/theme/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

// ---- ExplorerDivider ----------------------------------------------------------------------

ExplorerDivider::ExplorerDivider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerDivider"));
    setVertical(false);
}

// The flag also picks the axis mouseMoveEvent reads, so the cursor and the direction of the drag
// change together here.
void ExplorerDivider::setVertical(bool vertical)
{
    _vertical = vertical;
    setCursor(vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    update();
}

void ExplorerDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r(width() / 2 - 6, height() / 2 - 6, 12, 12);
    QPixmap mark = explorerIcon(QStringLiteral("drag_handle"), 12, AppTheme::withAlpha(currentTheme().text, 140),
                                devicePixelRatioF());
    // The handle is drawn as it stands for a tree above the listing; side by side it is turned a
    // quarter around its own centre. The painter moves to the centre, rotates and moves back,
    // because rotate() turns around the painter's origin.
    if (!_vertical) {
        p.translate(r.center());
        p.rotate(90);
        p.translate(-r.center());
    }
    p.drawPixmap(r, mark);
}

void ExplorerDivider::mousePressEvent(QMouseEvent *e)
{
    _last = e->globalPosition();
}

void ExplorerDivider::mouseMoveEvent(QMouseEvent *e)
{
    // Global coordinates are needed because the divider itself moves during the drag, which would
    // shift local ones. Each move reports only the step since the last one: from y 300 to 304 and
    // then to 309 gives 4 and then 5.
    const QPointF now = e->globalPosition();
    const double delta = _vertical ? now.y() - _last.y() : now.x() - _last.x();
    _last = now;
    // A move along the other axis alone gives 0 and is not reported.
    if (delta != 0)
        Q_EMIT dragged(delta);
}

// ---- ExplorerTabView -------------------------------------------------------------------------

ExplorerTabView::ExplorerTabView(ExplorerViewLayout layout, QList<RemoteItemPtr> rootItems,
                                 RemoteItemPtr selectedRemoteItem, int panelIndex, int tabIndex, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerTabView"));
    _state = new ExplorerViewState(layout, std::move(rootItems), std::move(selectedRemoteItem), panelIndex, tabIndex,
                                   this);
    _pathBar = new PathBar(_state, this);
    _area = new QWidget(this);
    _tree = new ExplorerTreeView(_state->rootFolders(), _state->rootVersion(), _area);
    // The signals connected below tell only of later changes, so the start folder is put into the
    // tree by hand. The listing gets it through its constructor.
    _tree->state()->setSelectedFolder(_state->selectedFolder());
    _divider = new ExplorerDivider(_area);
    _list = new ExplorerListView(_state->rootItems(), _state->shownRoot(), _state->selectedFolder(), panelIndex,
                                 tabIndex, _area);

    ExplorerViewState *state = _state;
    // This is the one place where a change of folder reaches the views. The handler comes last,
    // when tree and listing already have the folder, and may still be unset, since it is set after
    // construction.
    connect(_state, &ExplorerViewState::selectedFolderChanged, this, [this](FileItemPtr folder) {
        _tree->state()->setSelectedFolder(folder);
        _list->updateFolder(_state->shownRoot(), folder);
        if (_onSelected)
            _onSelected(folder);
    });
    connect(_state, &ExplorerViewState::treeFolderSelected, this,
            [this](FileItemPtr folder) {
                startUserTask(this, QStringLiteral("Open the folder"), _tree->state()->folderSelected(folder));
            });
    connect(_state, &ExplorerViewState::treeReloadRequested, this,
            [this](const QString &remote, const QString &path) { _tree->state()->reloadRequired(remote, path); });
    connect(_state, &ExplorerViewState::listReloadRequested, _list, &ExplorerListView::reloadRequired);
    connect(_state, &ExplorerViewState::rootsChanged, this,
            [this] { _tree->state()->updateRoots(_state->rootFolders(), _state->rootVersion()); });
    connect(_state, &ExplorerViewState::treeScrollToTopRequested, _tree, &ExplorerTreeView::scrollToTop);
    connect(_state, &ExplorerViewState::layoutChanged, this, &ExplorerTabView::relayout);
    connect(_state, &ExplorerViewState::ratiosChanged, this, &ExplorerTabView::relayout);
    connect(_tree, &ExplorerTreeView::folderTapped, _state, &ExplorerViewState::onFolderSelectedByTreeView);
    connect(_list, &ExplorerListView::folderOpened, _state, &ExplorerViewState::onFolderSelectedByListView);
    // The pixel step is passed with the tab's current size, which the state needs to turn it into
    // a share.
    connect(_divider, &ExplorerDivider::dragged, this, [this](double delta) { _state->dragDivider(delta, size()); });
    connect(_pathBar, &PathBar::reloadRequested, this, [state] { state->onReload(state->selectedFolder()); });
    connect(_pathBar, &PathBar::aliasRequested, this, [this] {
        if (ExplorerHooks::instance().createAlias)
            ExplorerHooks::instance().createAlias(this);
    });
    connect(_pathBar, &PathBar::mountRequested, this, [this] {
        if (ExplorerHooks::instance().mountDialog)
            ExplorerHooks::instance().mountDialog(this, _state->panelIndex());
    });
    connect(_pathBar, &PathBar::editRemoteRequested, this, [this] {
        const FileItemPtr shown = _state->selectedFolder();
        if (!ExplorerHooks::instance().editRemote || !shown)
            return;
        // The callback may run after the tab is closed, so it holds a guarded pointer and does
        // nothing once the tab is gone.
        QPointer<ExplorerTabView> self = this;
        ExplorerHooks::instance().editRemote(this, shown->Remote.value_or(QString()), [self] {
            if (self)
                self->update();
        });
    });
    connect(_list, &ExplorerListView::contextMenuRequested, this, [this](QPoint pos, FileItemPtr row) {
        if (ExplorerHooks::instance().listContextMenu)
            ExplorerHooks::instance().listContextMenu(this, pos, row);
    });
    connect(_tree, &ExplorerTreeView::contextMenuRequested, this, [this](QPoint pos, FileItemPtr folder) {
        if (ExplorerHooks::instance().treeContextMenu)
            ExplorerHooks::instance().treeContextMenu(this, pos, folder);
    });
    // Tree and listing share this handler. For a folder dropped with the mouse in the tree,
    // isKeyPaste and isCut are both false; a paste by keyboard there sets isKeyPaste and passes on
    // whether the items were cut.
    auto drop = [this](QList<FileItemPtr> items, FileItemPtr target, bool ctrl, bool isKeyPaste, bool isCut) {
        startUserTask(this, QStringLiteral("Drop"), ExplorerActions::onDrop(this, items, target, ctrl, isKeyPaste, isCut));
    };
    connect(_list, &ExplorerListView::dropRequested, this, drop);
    connect(_tree, &ExplorerTreeView::dropRequested, this, drop);
    // Runs on each change of the settings, whichever one it was; the widgets move only through the
    // state's layoutChanged.
    connect(&SettingsController::instance(), &SettingsController::stateChanged, this,
            [state](SettingsStatePtr s) { state->setLayout(s->explorerViewLayout); });
    connect(&JobStatusNotifier::instance(), &JobStatusNotifier::stateChanged, this,
            &ExplorerTabView::takePublishedFolders);
    auto applyTheme = [this] {
        setStyleSheet(QStringLiteral("#explorerTabView { border: 1px solid %1; }")
                          .arg(currentTheme().divider.name()));
        // The divider paints its handle in the theme's text colour, so it has to be repainted when
        // the theme changes.
        _divider->update();
    };
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, applyTheme);
    applyTheme();

    // A tab body of a panel other than the first reports its start folder.
    if (panelIndex != 0) {
        QPointer<ExplorerTabView> self = this;
        // The zero delay puts the report off until the event loop runs again. During construction
        // the holder has had no chance to set its handler, and a direct call would reach nobody.
        QTimer::singleShot(0, this, [self] {
            if (self && self->_onSelected)
                self->_onSelected(self->_state->selectedFolder());
        });
    }
    // A tab that opens below its root's own folder (the Local Disk tab on
    // the home folder) shows that folder in the tree where it really is.
    const FileItemPtr start = _state->selectedFolder();
    // For a local root whose own folder is "/", a start at "/home/me" differs from the root's path
    // and is opened in the tree; a start at "/" is already the root node and needs nothing.
    if (start && start->remoteItem && start->Path != rootFolderPath(*start->remoteItem))
        startUserTask(this, QStringLiteral("Open the start folder"), _tree->state()->openStartFolder(start));
    // The connection above brings only later notices, so folders published before this tab existed
    // are taken once here.
    takePublishedFolders();
    relayout();
}

void ExplorerTabView::takePublishedFolders()
{
    // Also when none is left: a publication handled once is forgotten when
    // its notice goes.
    _state->handlePublishedFolders(JobStatusNotifier::instance().state()->items);
}

void ExplorerTabView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    relayout();
}

void ExplorerTabView::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    // The popup belongs to what this tab shows, so it goes when the tab is hidden, for example
    // behind another one.
    _state->removePopup();
}

void ExplorerTabView::relayout()
{
    // All rectangles come from the state's geometry function; this method only applies them. It
    // has to run after each change of size, layout or ratio, and once at the end of the
    // constructor for the starting values.
    const auto g = ExplorerViewState::geometry(size(), _state->layout(), _state->treeRatio(), _state->listRatio());
    _pathBar->setGeometry(g.pathBar);
    // The area covers the whole tab from 0,0, so the rectangles computed for the tab also fit the
    // area's children without an offset. It is lowered because it would otherwise cover the path
    // bar.
    _area->setGeometry(0, 0, width(), height());
    _area->lower();
    _area->setVisible(!g.empty);
    // With no room left for the views, tree, divider and listing are hidden together with their
    // parent and keep their old rectangles until a later call finds room again.
    if (g.empty)
        return;
    _tree->setGeometry(g.tree);
    _divider->setGeometry(g.divider);
    _divider->setVertical(_state->layout() == ExplorerViewLayout::vertical);
    _list->setGeometry(g.list);
}
