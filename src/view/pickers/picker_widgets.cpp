/*
 * Builds and paints the widgets the pickers share: a title row, a labelled column, an error label,
 * a folder tree and a remote list. The tree view mirrors a FolderTree: the tree's signals rebuild
 * or patch the rows, and the row delegate reads loading, listed and expanded state back from it
 * while painting. Clicks go the other way, out through callbacks, and a row opens only once the
 * tree reports the change. Selection is not Qt's in either list; the delegates ask a callback, so
 * a new choice shows after the next repaint. Paths link the tree's rows to folders, row numbers
 * link the list's rows to remotes.
 */
#include "view/pickers/picker_widgets.h"

#include "view/explorer/explorer_widgets.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

namespace {
// Holds the folder's path on its row; delegate and mouse handling find the folder by it, since
// names can repeat in different folders.
constexpr int kPickerPathRole = Qt::UserRole + 1;
constexpr int kPickerSpinInterval = 80;
// Twelve steps of 30 degrees make a full turn, so at 80 ms a step the spinner takes 960 ms to come
// round.
constexpr int kPickerSpinStep = 30;

QColor pickerTextColor()
{
    return currentTheme().text;
}

QColor pickerShade()
{
    // The shade is translucent, so the colour seen depends on the box beneath; onPickerShade() has
    // to blend it before it picks a text colour.
    const AppTheme &t = currentTheme();
    return t.isDark() ? AppTheme::withAlpha(t.secondary, 140) : AppTheme::withAlpha(t.secondary, 110);
}

// Text on the selected row's shade (over the pickers' boxes): black or white, whichever reads.
QColor onPickerShade()
{
    const AppTheme &t = currentTheme();
    // Blending runs from the inside out: the bright surface over the plain one, then the shade
    // over that result.
    return AppTheme::textOn(AppTheme::over(pickerShade(), AppTheme::over(t.surfaceBright, t.surface)));
}
} // namespace

// ---- Painting -------------------------------------------------------------------------

namespace PickerPaint {

void spinner(QPainter &p, const QRectF &rect, int angle, const QColor &color, qreal stroke)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The pen straddles the arc's line, so the arc is drawn inside the given rectangle to keep the
    // stroke from spilling out.
    const QRectF r = rect.adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The minus sign makes a growing
    // angle turn clockwise, and 270 * 16 leaves a quarter of the circle open.
    p.drawArc(r, -angle * 16, 270 * 16);
    p.restore();
}

void chevron(QPainter &p, const QRectF &rect, bool down, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = rect.center();
    // Scaling by the shorter side keeps the shape's proportions in any rectangle. In a 24 by 24
    // box s is 4.32, so the arrow pointing down is about 13.8 wide and 6.9 high.
    const qreal s = std::min(rect.width(), rect.height()) * 0.18;
    QPainterPath path;
    if (down) {
        path.moveTo(c.x() - 1.6 * s, c.y() - 0.8 * s);
        path.lineTo(c.x(), c.y() + 0.8 * s);
        path.lineTo(c.x() + 1.6 * s, c.y() - 0.8 * s);
    } else {
        path.moveTo(c.x() - 0.8 * s, c.y() - 1.6 * s);
        path.lineTo(c.x() + 0.8 * s, c.y());
        path.lineTo(c.x() - 0.8 * s, c.y() + 1.6 * s);
    }
    p.drawPath(path);
    p.restore();
}

QPixmap questionMarkIcon(int size)
{
    QPixmap pm(size, size);
    // A new pixmap's pixels are undefined until filled; without this the mark would stand on
    // garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    f.setPixelSize(int(size * 0.8));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xFF9E9E9E));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("?"));
    return pm;
}

QPixmap remoteIcon(const RemoteItem &item)
{
    QImage image;
    const auto cloud = item.getOption(QStringLiteral("_isLocalCloudFolder"));
    // The option has to be present and true; an entry that carries it as false takes its own icon
    // like any other remote.
    if (cloud && cloud->toBool()) {
        const auto type = item.getOption(QStringLiteral("_localCloudRemoteType"));
        image = RemoteItem::getIcon(type ? type->toString() : QString());
    } else {
        image = item.getIconImage(30);
    }
    // Both branches can end without an image, for instance when the cloud type has no icon, so the
    // fallback is tested once after them.
    if (image.isNull())
        return questionMarkIcon(30);
    return QPixmap::fromImage(image);
}

} // namespace PickerPaint

// ---- Title row, busy indicator, columns ----------------------------------------------------

PickerTitleRow::PickerTitleRow(const QString &title, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _label(new QLabel(title)), _close(new QToolButton)
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // Plain text keeps a title holding characters such as "<" from being read as markup.
    _label->setTextFormat(Qt::PlainText);
    QFont f = _label->font();
    f.setPointSizeF(18);
    _label->setFont(f);
    l->addWidget(_label, 1);
    // The theme's colour is baked into the icon's pixels, so a repaint alone would keep the old
    // colour; the icon is made again on each theme change.
    const auto tint = [this]() {
        _close->setIcon(QIcon(tintedIcon(tarnIcon(QStringLiteral("close")), QSize(20, 20), currentTheme().text,
                                         devicePixelRatioF())));
    };
    tint();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, tint);
    _close->setAutoRaise(true);
    _close->setAccessibleName(QStringLiteral("close"));
    _close->setCursor(Qt::PointingHandCursor);
    // The row closes nothing itself. It only passes the click on, and an empty onClose makes the
    // button do nothing.
    connect(_close, &QToolButton::clicked, this, [onClose]() {
        if (onClose)
            onClose();
    });
    l->addWidget(_close, 0, Qt::AlignTop);
}

void PickerTitleRow::setTitle(const QString &title)
{
    _label->setText(title);
}

// The layout makes the label and the box children of the new widget, which is returned without a
// parent: the caller has to place it in a layout or parent it, or it leaks.
QWidget *pickerColumn(QLabel *label, QWidget *box)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    l->addWidget(label);
    l->addWidget(box);
    return w;
}

QLabel *pickerErrorLabel()
{
    auto *l = new QLabel;
    // The style sheet below selects by this name, so the two must change together.
    l->setObjectName(QStringLiteral("pickerError"));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("QLabel#pickerError { color: #FFFFFF; background: #D32F2F; border-radius: 4px;"
                                    " padding: 4px 8px; }"));
    // An explicit hide() keeps the label hidden when its parent is shown later; whoever sets a
    // message must also show it. The label is returned without a parent.
    l->hide();
    return l;
}

// ---- Folder tree -------------------------------------------------------------------------

namespace {
// Paints a folder row from the FolderTree's current state. Nothing is cached in the row but its
// name and path, so a viewport update is enough after a state change.
class PickerFolderRowDelegate : public QStyledItemDelegate {
public:
    explicit PickerFolderRowDelegate(PickerFolderTreeView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The size is the same for every row, as setUniformRowHeights() requires. With a name
        // width of 200 it is 24 + 26 + 200 = 250, two more than the 248 where nameRect() ends.
        return {PickerFolderTreeView::kExpanderWidth + 26 + _view->nameWidth(), PickerFolderTreeView::kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString path = index.data(kPickerPathRole).toString();
        const FolderTree *tree = _view->folderTree();
        const QRect row = option.rect;
        const QColor fg = pickerTextColor();

        const QRectF expander(row.left(), row.top(), PickerFolderTreeView::kExpanderWidth, row.height());
        // The order matters: a folder being listed shows the spinner whatever else is known of it.
        // One not yet listed gets the closed arrow because it may have subfolders, and a listed
        // one without children gets nothing.
        if (tree->isLoading(path)) {
            PickerPaint::spinner(*p, expander.adjusted(5, 5, -5, -5), _view->spinnerAngle(),
                                 currentTheme().firstAccent(), 2);
        } else if (!tree->isListed(path)) {
            PickerPaint::chevron(*p, expander, false, fg);
        } else if (!tree->children(path).isEmpty()) {
            PickerPaint::chevron(*p, expander, tree->isExpanded(path), fg);
        }

        const QRect icon(row.left() + PickerFolderTreeView::kExpanderWidth + 2, row.top() + 2, 20, 20);
        p->drawPixmap(icon, explorerIcon(QStringLiteral("folder"), 20, QColor::fromRgba(PickerPaint::kAmber),
                                         _view->devicePixelRatioF()));

        // Taking the box from the view keeps the painted name and the area that reacts to clicks
        // the same.
        const QRect nameBox = _view->nameRect(index);
        const QRect textBox = nameBox.adjusted(4, 0, 0, 0);
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString shown = option.fontMetrics.elidedText(name, Qt::ElideRight, textBox.width() - 4);
        if (_view->isSelectedPath(path)) {
            // The shade hugs the name instead of filling the box. A name 60 wide gets 72; in a box
            // of 200 an elided name of 192 would need 204 and is held to 200.
            const int w = std::min(nameBox.width(), option.fontMetrics.horizontalAdvance(shown) + 12);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(pickerShade());
            p->drawRoundedRect(QRectF(nameBox.left(), nameBox.top() + 2, w, nameBox.height() - 4), 4, 4);
            p->restore();
        }
        p->save();
        p->setPen(_view->isSelectedPath(path) ? onPickerShade() : fg);
        p->drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        p->restore();
    }

private:
    PickerFolderTreeView *_view;
};
} // namespace

// The view keeps a plain pointer to `tree` and does not own it, so the tree has to outlive the
// view's painting and clicks. An empty callback is allowed and simply does nothing.
PickerFolderTreeView::PickerFolderTreeView(FolderTree *tree, int indent, int nameWidth, Callbacks callbacks,
                                           QWidget *parent)
    : QTreeView(parent), _tree(tree), _nameWidth(nameWidth), _callbacks(std::move(callbacks)),
      _model(new QStandardItemModel(this)), _spin(new QTimer(this))
{
    setModel(_model);
    setHeaderHidden(true);
    // These three settings stop Qt from opening rows on user input. Only setExpanded(), called to
    // follow the FolderTree, does so; otherwise the two could disagree.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(indent);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QTreeView { background: transparent; } QTreeView::corner { background: transparent; }"));
    setItemDelegate(new PickerFolderRowDelegate(this));
    // The column takes the width its rows need, indentation included, so deep folders make the
    // view scroll sideways instead of being cut to its width.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    _spin->setInterval(kPickerSpinInterval);
    connect(_spin, &QTimer::timeout, this, [this]() {
        _angle = (_angle + kPickerSpinStep) % 360;
        viewport()->update();
    });
    connect(_tree, &FolderTree::wasReset, this, &PickerFolderTreeView::rebuild);
    connect(_tree, &FolderTree::topsFound, this, &PickerFolderTreeView::rebuild);
    connect(_tree, &FolderTree::childrenListed, this, &PickerFolderTreeView::onChildrenListed);
    connect(_tree, &FolderTree::expansionChanged, this, &PickerFolderTreeView::onExpansionChanged);
    connect(_tree, &FolderTree::loadingChanged, this, &PickerFolderTreeView::onLoadingChanged);
    // The delegate reads the theme's colours at each paint, so a repaint is all a theme change
    // needs.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, viewport(), qOverload<>(&QWidget::update));
    // The tree may already hold folders, or be listing some, before the view connects to it.
    rebuild();
}

bool PickerFolderTreeView::isSelectedPath(const QString &path) const
{
    return _callbacks.isSelected && _callbacks.isSelected(path);
}

// Creates the row and registers it under its path in both maps. Nothing owns the item until the
// caller appends it to the model. If a path comes twice, the later row takes over the entry.
QStandardItem *PickerFolderTreeView::makeRow(const FileItemPtr &folder)
{
    auto *item = new QStandardItem(folder->Name);
    item->setData(folder->Path, kPickerPathRole);
    item->setToolTip(folder->Name);
    item->setEditable(false);
    _rows.insert(folder->Path, item);
    _folders.insert(folder->Path, folder);
    return item;
}

// Adds the known subfolders below `item`, going down as far as folders are listed. Collapsed
// folders are filled too, so opening one later needs no new rows.
void PickerFolderTreeView::populate(QStandardItem *item, const QString &path)
{
    if (!_tree->isListed(path))
        return;
    QList<QStandardItem *> rows;
    const QList<FileItemPtr> children = _tree->children(path);
    rows.reserve(children.size());
    for (const FileItemPtr &child : children)
        rows.append(makeRow(child));
    if (!rows.isEmpty())
        item->appendRows(rows);
    for (const FileItemPtr &child : children) {
        if (child->Path != path) // a listing never holds its own folder; guard against loops
            populate(_rows.value(child->Path), child->Path);
    }
}

// Drops the map entries of all rows below `item`, deepest first, but keeps that of `item` itself.
// It must run before those rows are removed, because removal deletes them and the map would keep
// dangling pointers.
void PickerFolderTreeView::forget(QStandardItem *item)
{
    for (int i = 0; i < item->rowCount(); ++i) {
        QStandardItem *child = item->child(i);
        const QString path = child->data(kPickerPathRole).toString();
        forget(child);
        // When two rows share a path, the entry may belong to another row that stays; only the row
        // it points to may remove it.
        if (_rows.value(path) == child) {
            _rows.remove(path);
            _folders.remove(path);
        }
    }
}

void PickerFolderTreeView::rebuild()
{
    // Clearing the model deletes the items that _rows points to, so both maps are emptied before
    // anything looks a row up again.
    _model->clear();
    _rows.clear();
    _folders.clear();
    for (const FileItemPtr &top : _tree->roots()) {
        QStandardItem *root = makeRow(top);
        _model->appendRow(root);
        populate(root, top->Path);
    }
    // Expansion needs valid indexes, so it waits until the rows are in the model. The hash has no
    // fixed order, which is harmless as each row's state is set on its own.
    for (auto it = _rows.cbegin(); it != _rows.cend(); ++it) {
        if (_tree->isExpanded(it.key()))
            setExpanded(it.value()->index(), true);
    }
    // A reset can end or begin a listing, so the spinner's timer is brought into line as well.
    onLoadingChanged();
}

void PickerFolderTreeView::onChildrenListed(const QString &path)
{
    QStandardItem *item = _rows.value(path);
    if (!item)
        return; // a folder no longer shown
    // First forget, then remove: the other way round, forget() would find no children left and
    // stale pointers would remain in _rows.
    forget(item);
    item->removeRows(0, item->rowCount());
    populate(item, path);
    // A folder that turns out empty changes no rows, yet its arrow has to go, hence the explicit
    // repaint.
    viewport()->update();
}

void PickerFolderTreeView::onExpansionChanged(const QString &path, bool expanded)
{
    // A path without a row is skipped; if a rebuild adds it later, that reads its expansion from
    // the tree.
    if (QStandardItem *item = _rows.value(path))
        setExpanded(item->index(), expanded);
    viewport()->update();
}

void PickerFolderTreeView::onLoadingChanged()
{
    if (_tree->hasLoading()) {
        // Starting a running timer restarts its interval, so frequent signals could hold the
        // spinner still.
        if (!_spin->isActive())
            _spin->start();
    } else {
        _spin->stop();
    }
    // Also needed after stopping, to replace the last spinner frame with an arrow or nothing.
    viewport()->update();
}

QModelIndex PickerFolderTreeView::indexOfPath(const QString &path) const
{
    QStandardItem *item = _rows.value(path);
    return item ? item->index() : QModelIndex();
}

FileItemPtr PickerFolderTreeView::folderAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return _folders.value(index.data(kPickerPathRole).toString());
}

QRect PickerFolderTreeView::expanderRect(const QModelIndex &index) const
{
    // visualRect() begins after the indentation, so the expander moves in with depth: with an
    // indent of 20 and no scrolling, a row two levels down has it at 40.
    const QRect r = visualRect(index);
    return {r.left(), r.top(), kExpanderWidth, r.height()};
}

QRect PickerFolderTreeView::nameRect(const QModelIndex &index) const
{
    const QRect r = visualRect(index);
    // The name starts 48 from the row's left: 24 for the expander and 24 for the icon.
    return {r.left() + kExpanderWidth + 24, r.top(), _nameWidth, r.height()};
}

// Replaces Qt's press handling altogether. A left press on the expander asks to open or list the
// folder, one on the icon or name asks to select it, and one elsewhere, such as right of the name
// box or below the last row, does nothing.
void PickerFolderTreeView::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    if (e->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(e->position().toPoint());
    const FileItemPtr folder = folderAt(index);
    if (!folder)
        return;
    const QPoint pos = e->position().toPoint();
    if (expanderRect(index).contains(pos)) {
        if (_callbacks.onExpander)
            _callbacks.onExpander(folder);
        return;
    }
    // QRect::right() is the last pixel inside, so +1 starts right after the expander: for a row at
    // 0 the expander covers 0 to 23, the icon 24 to 47 and the name from 48, without a gap.
    const QRect icon(expanderRect(index).right() + 1, visualRect(index).top(), 24, kRowHeight);
    if (icon.contains(pos) || nameRect(index).contains(pos)) {
        if (_callbacks.onSelect)
            _callbacks.onSelect(folder);
        // The whole viewport is repainted because the row that lost the selection has to drop its
        // shade too.
        viewport()->update();
    }
}

void PickerFolderTreeView::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
}

void PickerFolderTreeView::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Qt delivers the second press of a double click here, not as a press. Swallowing it keeps a
    // folder opened by the first press from being closed again at once.
    e->accept();
}

// ---- Remote list -----------------------------------------------------------------------------

namespace {
// Paints a remote's row; the row number is its only link to the entry, looked up in the list at
// each paint.
class PickerRemoteRowDelegate : public QStyledItemDelegate {
public:
    explicit PickerRemoteRowDelegate(PickerRemoteList *list) : QStyledItemDelegate(list), _list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), PickerRemoteList::kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const RemoteItemPtr item = _list->itemAtRow(index.row());
        if (!item)
            return;
        // The inset turns the 48 px row into a 44 px plate, which leaves 4 px between the shades
        // of neighbouring rows.
        const QRect row = option.rect.adjusted(4, 2, -4, -2);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Selection is tested before hovering, so the selected row keeps its shade under the
        // mouse.
        if (_list->isSelectedRow(index.row())) {
            p->setPen(Qt::NoPen);
            p->setBrush(pickerShade());
            p->drawRoundedRect(row, 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            p->setPen(Qt::NoPen);
            p->setBrush(AppTheme::withAlpha(currentTheme().divider, 70));
            p->drawRoundedRect(row, 6, 6);
        }
        const QPixmap icon = PickerPaint::remoteIcon(*item);
        // Icons keep their shape and are centred in a 30 px square: one of 60 by 30 is drawn 30 by
        // 15, placed 14 px below the plate's top.
        const QSize iconSize = icon.size().scaled(30, 30, Qt::KeepAspectRatio);
        const QRect iconBox(row.left() + 8 + (30 - iconSize.width()) / 2,
                            row.top() + (row.height() - iconSize.height()) / 2, iconSize.width(), iconSize.height());
        p->drawPixmap(iconBox, icon);
        // The 56 taken off is 8 + 30 + 10 before the text and 8 left free after it.
        const QRect text(row.left() + 8 + 30 + 10, row.top(), row.width() - 56, row.height());
        p->setPen(_list->isSelectedRow(index.row()) ? onPickerShade() : pickerTextColor());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(PickerRemoteList::labelOf(*item), Qt::ElideRight, text.width()));
        p->restore();
    }

private:
    PickerRemoteList *_list;
};
} // namespace

PickerRemoteList::PickerRemoteList(QList<RemoteItemPtr> items, std::function<bool(const RemoteItem &)> isSelected,
                                   std::function<void(const RemoteItemPtr &)> onSelect, QWidget *parent)
    : QListWidget(parent), _items(std::move(items)), _isSelected(std::move(isSelected))
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    setItemDelegate(new PickerRemoteRowDelegate(this));
    viewport()->setCursor(Qt::PointingHandCursor);
    // Rows are added in the order of _items, and itemAtRow(), isSelectedRow() and the click
    // handler rely on the two matching. Sorting or inserting rows in the widget alone would select
    // the wrong remote.
    for (const RemoteItemPtr &item : std::as_const(_items)) {
        auto *row = new QListWidgetItem(labelOf(*item), this);
        row->setToolTip(labelOf(*item));
        row->setSizeHint(QSize(0, kRowHeight));
    }
    connect(this, &QListWidget::itemClicked, this, [this, onSelect](QListWidgetItem *row) {
        // The parameter hides QListWidget::row(), hence the `this->`. value() gives a null pointer
        // for a row outside the list, which the next line skips.
        const RemoteItemPtr item = _items.value(this->row(row));
        if (item && onSelect)
            onSelect(item);
        // With Qt's selection switched off, nothing else repaints the old and new rows after a
        // choice.
        viewport()->update();
    });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, viewport(), qOverload<>(&QWidget::update));
}

bool PickerRemoteList::isSelectedRow(int row) const
{
    // An invalid row gives a null entry and counts as not selected, as does a list without a
    // callback.
    const RemoteItemPtr item = _items.value(row);
    return item && _isSelected && _isSelected(*item);
}

QString PickerRemoteList::labelOf(const RemoteItem &item)
{
    // A display name that is set but empty is passed over too, so the row does not end up blank.
    if (item.displayName && !item.displayName->isEmpty())
        return *item.displayName;
    return item.remoteName;
}

void PickerRemoteList::scrollToOffset(int offset)
{
    // Scrolling is per pixel, so 96 means two rows down. The bar clamps the value to its current
    // range, so an offset given before the rows are laid out can be cut short.
    verticalScrollBar()->setValue(offset);
}
