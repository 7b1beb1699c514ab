/*
 * Draws a panel's tabs as a row of items with a "+" button after them, and handles choosing,
 * closing, adding and dragging tabs. The bar holds no tabs of its own: user actions go to the
 * panel state, whose signals make the bar rebuild all its items. A tab drag starts in the event
 * filter, which watches the items, and ends in dropEvent of this bar or another panel's. The
 * dragged tab itself waits in a slot shared by the bars of this process, while the drag carries
 * only a key to it.
 */
#include "view/explorer/explorer_tab_bar.h"

#include "controller/explorer/explorer_menus.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "util/started_task.h"
#include "view/components/custom_tabs.h"
#include "view/explorer/explorer_widgets.h"
#include "view/main/main_menu_openers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWidgetAction>

namespace {
const QString kTabMime = QStringLiteral("application/x-tarnvale-explorer-tab");
// The one tab being dragged, with a serial that tells this drag from earlier ones. Starting a new
// drag overwrites it, so the key of an older drag no longer matches.
struct TabPayload {
    quint64 serial = 0;
    TabDragData data;
};
TabPayload &tabPayload()
{
    static TabPayload p;
    return p;
}
// Joins serial and process id, for example "3:4120". The process id keeps a drag from a second
// running instance from matching, since that instance's tab data is not in this process's slot.
QByteArray payloadKey(quint64 serial)
{
    return QByteArray::number(serial) + ':' + QByteArray::number(QCoreApplication::applicationPid());
}

// The "+" button: reloads the remote list when the pointer enters it.
class TabBarAddButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void enterEvent(QEnterEvent *e) override
    {
        QToolButton::enterEvent(e);
        // The reload is only started here. showAddMenu does not wait for it and lists the remotes
        // known at the moment of the click.
        startTask(FetchRemoteList::instance().fetchAllRemoteDetails(), QStringLiteral("Reading the remotes"));
    }
};

// One entry of the "+" menu: an icon and a name, highlighted under the pointer.
class PlusMenuRow : public QWidget {
public:
    PlusMenuRow(const QPixmap &icon, const QString &text, std::function<void()> chosen, QWidget *parent = nullptr)
        : QWidget(parent), _chosen(std::move(chosen))
    {
        setFixedHeight(48);
        setMinimumWidth(200);
        setMouseTracking(true);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(14, 0, 18, 0);
        l->setSpacing(12);
        auto *i = new QLabel(this);
        i->setPixmap(icon);
        i->setFixedSize(25, 25);
        i->setScaledContents(true);
        l->addWidget(i);
        auto *t = new QLabel(text, this);
        // Remote names are shown literally; with automatic format detection a name that looks like
        // markup would be rendered as rich text.
        t->setTextFormat(Qt::PlainText);
        l->addWidget(t, 1);
        setObjectName(QStringLiteral("plusMenuEntry"));
        setAccessibleName(text);
    }

protected:
    void enterEvent(QEnterEvent *) override { _hover = true; update(); }
    void leaveEvent(QEvent *) override { _hover = false; update(); }
    void paintEvent(QPaintEvent *) override
    {
        if (!_hover)
            return;
        QPainter p(this);
        p.fillRect(rect(), AppTheme::withAlpha(currentTheme().primary, 40));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Only a release inside the row counts, so pressing and then sliding off the row cancels
        // the choice.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _chosen)
            _chosen();
    }

private:
    std::function<void()> _chosen;
    bool _hover = false;
};
} // namespace

ExplorerTabBar::ExplorerTabBar(ExplorerPanelState *state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("explorerTabBar"));
    setFixedHeight(kHeight);
    setAcceptDrops(true);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _add = new TabBarAddButton(this);
    _add->setObjectName(QStringLiteral("addTabButton"));
    _add->setFixedSize(kAddButtonWidth, kHeight);
    _add->setAutoRaise(true);
    _add->setCursor(Qt::PointingHandCursor);
    connect(_add, &QToolButton::clicked, this, &ExplorerTabBar::showAddMenu);
    connect(state, &ExplorerPanelState::tabsChanged, this, &ExplorerTabBar::rebuild);
    connect(state, &ExplorerPanelState::selectedTabChanged, this, &ExplorerTabBar::rebuild);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ExplorerTabBar::rebuild);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &ExplorerTabBar::rebuild);
    rebuild();
}

// Both rebuild and resizeEvent cut this value to whole pixels, which lets resizeEvent compare it
// with the width of an existing item.
double ExplorerTabBar::tabWidth() const
{
    return calculateTabWidth(width(), int(_state->tabs().size()));
}

// Throws away every item and builds the row again from the state, so items never need updating in
// place. Any pointer to an item or index into _items taken before this call is stale after it.
void ExplorerTabBar::rebuild()
{
    while (QLayoutItem *item = _row->takeAt(0)) {
        // The "+" button is reused, so only its layout entry goes. Tab items are deleted later
        // because a click on one can change the selection and so lead here while that item is
        // still handling its mouse event.
        if (item->widget() && item->widget() != _add)
            item->widget()->deleteLater();
        delete item;
    }
    _items.clear();
    const QList<ExplorerTab> &tabs = _state->tabs();
    const int selected = _state->selectedTabIndex();
    const int w = int(tabWidth());
    for (int i = 0; i < tabs.size(); ++i) {
        const ExplorerTab &tab = tabs[i];
        // Only a local tab standing first in the first panel lacks a close button; the same tab at
        // position 1 can be closed.
        const bool fixed = _state->isFirst() && i == 0 && tab.isLocal();
        CustomTabItem::Params p;
        p.label = tab.tabLabel;
        p.tabIndex = i;
        p.selectedTabIndex = selected;
        p.isSelected = i == selected;
        p.isClosable = !fixed;
        p.width = w;
        if (const RemoteItemPtr root = tab.firstRoot())
            p.iconImage = QPixmap::fromImage(root->getIconImage(24));
        QPointer<ExplorerPanelState> state = _state;
        const quint64 id = tab.id;
        // The callbacks hold the tab's id and look up its position when clicked, so they do not
        // depend on the position it had when the item was built.
        p.onTap = [state, id] {
            if (state)
                state->selectTab(state->indexOfTab(id));
        };
        p.onClose = [state, id] {
            if (state)
                state->removeTab(id);
        };
        auto *item = new CustomTabItem(p, this);
        item->setObjectName(QStringLiteral("explorerTab"));
        item->setToolTip(tab.tabLabel);
        item->installEventFilter(this);
        _row->addWidget(item);
        item->show();
        _items << item;
    }
    const AppLocalizations &t = AppLocalizations::of();
    _add->setToolTip(t.newRemote());
    _add->setIcon(QIcon(explorerIcon(QStringLiteral("add"), 15, currentTheme().text, devicePixelRatioF())));
    _add->setIconSize(QSize(15, 15));
    _row->addWidget(_add);
    _row->addStretch(1);
    // Hit tests (a tab dropped right after a change) need the new places now.
    _row->activate();
    update();
}

void ExplorerTabBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    const int w = int(tabWidth());
    // All items share one width, so checking the first is enough. Resizes that leave the
    // whole-pixel width unchanged skip the rebuild.
    if (!_items.isEmpty() && _items.first()->width() != w)
        rebuild();
}

void ExplorerTabBar::showAddMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("plusMenu"));
    // The menu is opened with popup, which returns at once, so it lives on the heap and deletes
    // itself after closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ExplorerTabBar> self = this;
    const qreal dpr = devicePixelRatioF();
    for (const PlusMenuEntry &e : plusMenuEntries(FetchRemoteList::instance().remoteItemList())) {
        if (e.kind == PlusMenuEntry::Kind::divider) {
            menu->addSeparator();
            continue;
        }
        QPixmap icon;
        if (e.kind == PlusMenuEntry::Kind::remote)
            icon = QPixmap::fromImage(e.remote->getIconImage(25));
        else
            icon = explorerIcon(QStringLiteral("add"), 25, currentTheme().text, dpr);
        const QString value = e.value;
        const QString text = e.kind == PlusMenuEntry::Kind::newRemote ? AppLocalizations::of().newRemote() : e.value;
        auto *action = new QWidgetAction(menu);
        // A click on a custom widget does not trigger its menu action, so the row closes the menu
        // itself. The value is passed on rather than the shown text, because the text of the
        // new-remote entry depends on the language.
        action->setDefaultWidget(new PlusMenuRow(icon, text, [self, menu, value] {
            menu->close();
            if (self)
                self->handleMenuSelection(value);
        }));
        menu->addAction(action);
    }
    menu->popup(_add->mapToGlobal(QPoint(0, _add->height())));
}

void ExplorerTabBar::handleMenuSelection(const QString &value)
{
    if (value == kNewRemoteValue) {
        // Without a registered opener the choice does nothing; it must still return here, or the
        // marker value would be passed to addTab as a remote.
        if (MainMenuOpeners::instance().newRemote)
            MainMenuOpeners::instance().newRemote(window());
        return;
    }
    _state->addTab(value);
}

// ---- Dragging tabs ---------------------------------------------------------------------------

std::optional<TabDragData> ExplorerTabBar::tabDragOf(const QMimeData *mime)
{
    // Both the format and the current key must match. A missing payload, a foreign drag or an
    // outdated serial gives no value, and the slot is not read.
    if (!mime || !mime->hasFormat(kTabMime) || mime->data(kTabMime) != payloadKey(tabPayload().serial))
        return std::nullopt;
    return tabPayload().data;
}

QMimeData *ExplorerTabBar::tabDragMime(const TabDragData &data)
{
    TabPayload &p = tabPayload();
    // The serial rises before the key is made, so the first drag has serial 1 and the slot's
    // initial 0 is never handed out.
    ++p.serial;
    p.data = data;
    auto *mime = new QMimeData;
    mime->setData(kTabMime, payloadKey(p.serial));
    return mime;
}

// Gives the position before which a dropped tab would land. With three tabs, a point on the second
// gives 1, the "+" button or the free space beside it gives 3 for the end, and a point left or
// right of the bar gives -1.
int ExplorerTabBar::dropIndexAt(QPoint pos) const
{
    for (int i = 0; i < _items.size(); ++i) {
        if (_items[i]->geometry().contains(pos))
            return i;
    }
    if (_add->geometry().contains(pos) || (pos.x() >= 0 && pos.x() < width()))
        return int(_items.size());
    return -1;
}

// For tab 2 dragged in its own bar, positions 2 and 3 are refused while 1 and 4 are accepted. A
// tab from another panel may land at any position that is not negative.
bool ExplorerTabBar::acceptsTabDrop(const TabDragData &data, int index) const
{
    if (index < 0)
        return false;
    // In its own bar a tab dropped on itself, or on the tab right after it
    // (it would land just before that one, where it is), stays: no drop.
    return !(data.panelIndex == _state->panelIndex() && (data.tabIndex == index || data.tabIndex + 1 == index));
}

// Checks the position again, so callers need not call acceptsTabDrop first. A move within the bar
// reports success once it is handed to the state, while a move between panels reports what that
// move returned.
bool ExplorerTabBar::dropTab(const TabDragData &data, int index)
{
    if (!acceptsTabDrop(data, index))
        return false;
    if (data.panelIndex == _state->panelIndex()) {
        _state->reorderTab(data.tabIndex, index);
        return true;
    }
    return ExplorerPanels::moveTabBetweenPanels(data.panelIndex, data.tabIndex, _state->panelIndex(), index);
}

// Shows a bar two pixels wide at the left edge of the tab at this index, meaning "insert before
// it". Any index without an item, such as -1 or the end position, hides it. Repeated moves over
// the same tab return early.
void ExplorerTabBar::setIndicator(int index)
{
    if (index == _indicator)
        return;
    _indicator = index;
    if (!_indicatorBar) {
        _indicatorBar = new QWidget(this);
        _indicatorBar->setObjectName(QStringLiteral("tabDropIndicator"));
        _indicatorBar->setAttribute(Qt::WA_TransparentForMouseEvents);
        _indicatorBar->setAutoFillBackground(true);
    }
    if (index >= 0 && index < _items.size()) {
        const QRect r = _items[index]->geometry();
        QPalette pal = _indicatorBar->palette();
        pal.setColor(QPalette::Window, currentTheme().isDark() ? currentTheme().secondary : currentTheme().primary);
        _indicatorBar->setPalette(pal);
        _indicatorBar->setGeometry(r.left(), r.top(), 2, r.height());
        _indicatorBar->show();
        _indicatorBar->raise();
    } else {
        _indicatorBar->hide();
    }
    update();
}

// Watches the tab items for a left press followed by enough movement to count as a drag. Presses,
// releases and small movements pass through to the item, so ordinary clicks still work; only the
// move that started a drag is swallowed.
bool ExplorerTabBar::eventFilter(QObject *watched, QEvent *event)
{
    auto *item = qobject_cast<CustomTabItem *>(watched);
    const int index = item ? int(_items.indexOf(item)) : -1;
    if (index >= 0) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *m = static_cast<QMouseEvent *>(event);
            if (m->button() == Qt::LeftButton) {
                _pressIndex = index;
                _pressPos = m->position().toPoint();
            }
        } else if (event->type() == QEvent::MouseMove) {
            auto *m = static_cast<QMouseEvent *>(event);
            if ((m->buttons() & Qt::LeftButton) && _pressIndex == index &&
                (m->position().toPoint() - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                // Cleared before the drag because startTabDrag blocks until the drop, and the
                // release that ends the drag may not reach this filter.
                _pressIndex = -1;
                startTabDrag(index);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            _pressIndex = -1;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ExplorerTabBar::startTabDrag(int index)
{
    if (index < 0 || index >= _state->tabs().size())
        return;
    // The tab is copied together with its panel and position, so the target bar can tell where it
    // came from.
    TabDragData data{_state->tabs()[index], _state->panelIndex(), index};
    QPointer<CustomTabItem> item = _items.value(index);
    auto *drag = new QDrag(this);
    drag->setMimeData(tabDragMime(data));
    if (item) {
        // The pointer carries the tab at its width; its place shows an empty box.
        drag->setPixmap(item->grab());
        drag->setHotSpot(_pressPos);
        // The tab is made transparent only after it was grabbed, or the picture under the pointer
        // would be empty too. Its widget keeps its place in the row, where paintEvent draws the
        // box.
        auto *hidden = new QGraphicsOpacityEffect(item);
        hidden->setOpacity(0);
        item->setGraphicsEffect(hidden);
    }
    QPointer<ExplorerTabBar> self = this;
    _draggedIndex = index;
    update();
    // Runs its own event loop until the drop or a cancel. A rebuild during that time can delete
    // the item, and the bar itself may go, so both are checked through guarded pointers before
    // they are touched again.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (item)
        item->setGraphicsEffect(nullptr);
    if (self) {
        _draggedIndex = -1;
        setIndicator(-1);
        update();
    }
}

void ExplorerTabBar::dragEnterEvent(QDragEnterEvent *e)
{
    if (!tabDragOf(e->mimeData())) {
        e->ignore();
        return;
    }
    dragMoveEvent(static_cast<QDragMoveEvent *>(e));
    // The toolkit sends the moves and the drop that follow only to a widget
    // that took the drag in, and a drag inside the bar enters over the
    // dragged tab itself, where it may not land: the drag is taken in
    // anyway, and each move says whether it may land where it is.
    if (!e->isAccepted()) {
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
    }
}

void ExplorerTabBar::dragMoveEvent(QDragMoveEvent *e)
{
    const std::optional<TabDragData> data = tabDragOf(e->mimeData());
    const int index = dropIndexAt(e->position().toPoint());
    if (!data || !acceptsTabDrop(*data, index)) {
        setIndicator(-1);
        e->ignore();
        return;
    }
    // The "+" button looks unchanged while a tab hovers over it.
    setIndicator(index < _items.size() ? index : -1);
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void ExplorerTabBar::dragLeaveEvent(QDragLeaveEvent *)
{
    setIndicator(-1);
}

void ExplorerTabBar::dropEvent(QDropEvent *e)
{
    setIndicator(-1);
    const std::optional<TabDragData> data = tabDragOf(e->mimeData());
    // The position is worked out before dropTab, since moving the tab changes the list the
    // position refers to.
    const int index = dropIndexAt(e->position().toPoint());
    if (!data || !dropTab(*data, index)) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

// Fills the place of the dragged tab. The box becomes visible because the item lying over it is
// fully transparent; it is inset by 2 pixels at each side and 3 at the top, so a tab 120 wide
// leaves a box of 116.
void ExplorerTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppTheme &t = currentTheme();
    if (_draggedIndex >= 0 && _draggedIndex < _items.size()) {
        const QRect r = _items[_draggedIndex]->geometry().adjusted(2, 3, -2, 0);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withAlpha(t.primary, 77));
        p.drawRoundedRect(r, 6, 6);
    }
}
