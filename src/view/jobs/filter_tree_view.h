#pragma once

#include "model/filter_tree_node.h"

#include <QHash>
#include <QSet>
#include <QTreeWidget>

#include <functional>

// The exclude-filter tree of the job editor: one row per node with its
// expander, tick box (ticked, empty or partly ticked), filter icon and name,
// and a remove button on the user's own patterns. The rows draw the nodes
// of `roots`; ticking and removing change those nodes in place.
class FilterTreeView : public QTreeWidget {
    Q_OBJECT
public:
    // `roots` is the owner's list; it must outlive the view.
    FilterTreeView(QList<FilterTreeNodePtr> *roots, QWidget *parent = nullptr);

    // Rebuilds the rows from the nodes (expansion kept by node).
    void rebuild();
    // A tap on the tick box of `node`.
    void tick(const FilterTreeNodePtr &node);
    // The remove button of an own pattern.
    void remove(const FilterTreeNodePtr &node);
    void expandNode(const FilterTreeNodePtr &node);
    QTreeWidgetItem *itemFor(const FilterTreeNode *node) const;

private:
    void syncChecks();
    void addRows(QTreeWidgetItem *parent, const FilterTreeNodePtr &node);

    QList<FilterTreeNodePtr> *_roots;
    QHash<const FilterTreeNode *, QTreeWidgetItem *> _items;
    QSet<const FilterTreeNode *> _expanded;
    bool _syncing = false;
};
