/*
 * Shows a list of shared filter nodes as checkable tree rows and passes ticks and removals on to
 * those nodes. The nodes hold the truth: a tick changes them first and syncChecks() then copies
 * their state back to the rows, while a removal rebuilds the rows altogether. Rows refer to nodes
 * by address, in the item data, in _items and in _expanded, which lets expansion survive a
 * rebuild. _syncing marks the view's own row changes so that they are not taken for a user's tick.
 */
#include "view/jobs/filter_tree_view.h"

#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QHeaderView>
#include <QToolButton>

using namespace Qt::StringLiterals;

FilterTreeView::FilterTreeView(QList<FilterTreeNodePtr> *roots, QWidget *parent) : QTreeWidget(parent), _roots(roots)
{
    setObjectName(u"filterTree"_s);
    setColumnCount(2);
    header()->hide();
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->resizeSection(1, 28);
    setIndentation(22);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(20, 20));
    // The item tick boxes draw their outline from the window colour, which a
    // dark theme makes invisible on the tree's background.
    const AppTheme &t = currentTheme();
    if (t.isDark()) {
        QPalette p = palette();
        p.setColor(QPalette::Window, t.text);
        setPalette(p);
    }
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        // Setting text, data or check states also emits itemChanged. Without the _syncing test,
        // the view's own updates would tick nodes again.
        if (_syncing || column != 0)
            return;
        // The stored address is only compared here, not followed; tick() gets the owning pointer
        // found in the current roots, or is not called when the node is gone.
        const auto *raw = reinterpret_cast<const FilterTreeNode *>(item->data(0, Qt::UserRole).value<quintptr>());
        // Find the owning pointer of the tapped node.
        std::function<FilterTreeNodePtr(const QList<FilterTreeNodePtr> &)> find =
            [&](const QList<FilterTreeNodePtr> &list) -> FilterTreeNodePtr {
            for (const auto &n : list) {
                if (n.get() == raw)
                    return n;
                if (auto c = find(n->children))
                    return c;
            }
            return nullptr;
        };
        if (auto n = find(*_roots))
            tick(n);
    });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        _expanded.insert(reinterpret_cast<const FilterTreeNode *>(item->data(0, Qt::UserRole).value<quintptr>()));
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        _expanded.remove(reinterpret_cast<const FilterTreeNode *>(item->data(0, Qt::UserRole).value<quintptr>()));
    });
    rebuild();
}

void FilterTreeView::addRows(QTreeWidgetItem *parent, const FilterTreeNodePtr &node)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, node->name);
    item->setToolTip(0, node->name);
    item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(node.get())));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    _items.insert(node.get(), item);
    for (const auto &child : node->children)
        addRows(item, child);
    if (node->isRemovable) {
        auto *remove = new QToolButton;
        remove->setObjectName(u"removePattern"_s);
        remove->setIcon(QIcon(tintedIcon(tarnIcon(u"remove_circle"_s), QSize(20, 20), currentTheme().error,
                                         devicePixelRatioF())));
        remove->setIconSize(QSize(20, 20));
        remove->setAutoRaise(true);
        remove->setToolTip(node->name);
        // The button holds the node weakly, so it does not keep a removed node alive. The call is
        // queued because remove() rebuilds the tree and destroys this very button, which must not
        // happen inside its clicked signal.
        const std::weak_ptr<FilterTreeNode> weak = node;
        connect(remove, &QToolButton::clicked, this, [this, weak] {
            if (auto n = weak.lock())
                QMetaObject::invokeMethod(this, [this, n] { this->remove(n); }, Qt::QueuedConnection);
        });
        setItemWidget(item, 1, remove);
    }
    if (_expanded.contains(node.get()))
        item->setExpanded(true);
}

void FilterTreeView::rebuild()
{
    // clear() deletes the items, so _items is emptied before the new rows fill it. Check states
    // are set last, in one pass over the finished map.
    _syncing = true;
    clear();
    _items.clear();
    for (const auto &root : *_roots)
        addRows(nullptr, root);
    _syncing = false;
    syncChecks();
}

void FilterTreeView::syncChecks()
{
    _syncing = true;
    for (auto it = _items.constBegin(); it != _items.constEnd(); ++it) {
        const FilterTreeNode *n = it.key();
        // Partly ticked is tested first and wins over isChecked when a node has both set.
        it.value()->setCheckState(0, n->isIndeterminate ? Qt::PartiallyChecked
                                     : n->isChecked     ? Qt::Checked
                                                        : Qt::Unchecked);
    }
    _syncing = false;
}

void FilterTreeView::tick(const FilterTreeNodePtr &node)
{
    // One tick can change parents and children too, so the states of all rows are read again, not
    // just this one's.
    tickNode(*node, *_roots);
    syncChecks();
}

void FilterTreeView::remove(const FilterTreeNodePtr &node)
{
    if (!node->isRemovable)
        return;
    removeNode(*_roots, node.get());
    // The address is forgotten because a node created later could get the same one and would then
    // open by itself.
    _expanded.remove(node.get());
    rebuild();
}

void FilterTreeView::expandNode(const FilterTreeNodePtr &node)
{
    // The node is recorded even when it has no row yet, so the next rebuild() opens it.
    _expanded.insert(node.get());
    if (QTreeWidgetItem *item = _items.value(node.get()))
        item->setExpanded(true);
}

QTreeWidgetItem *FilterTreeView::itemFor(const FilterTreeNode *node) const
{
    return _items.value(node);
}
