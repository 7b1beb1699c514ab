#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct FilterTreeNode;
using FilterTreeNodePtr = std::shared_ptr<FilterTreeNode>;

// One node of an exclude-filter tree: a category (its name is a title and
// its children are glob patterns) or a pattern. Plain mutable records; a
// tree owns its nodes, and trees never share nodes with the catalogue.
struct FilterTreeNode {
    QString name;
    bool isChecked = false;
    // Only patterns the user typed in (under "Others") can be removed.
    bool isRemovable = false;
    // A category whose children are partly ticked (set by updateIndeterminateState).
    bool isIndeterminate = false;
    QList<FilterTreeNodePtr> children;

    static FilterTreeNodePtr make(const QString &name, bool isChecked = false, bool isRemovable = false,
                                 bool isIndeterminate = false, QList<FilterTreeNodePtr> children = {});
};

// A new node with the same name, tick and removable flag, not indeterminate,
// with deep copies of the children.
FilterTreeNodePtr deepCopy(const FilterTreeNode &node);

// The built-in catalogue of patterns: six categories (Music, Video, Image,
// Document, Google Docs, Box Docs), made once per process. Google Docs and
// Box Docs are ticked, with their patterns. Never change these nodes: work
// on deepCopy() of them.
const QList<FilterTreeNodePtr> &defaultFilters();

// The name of the category that holds the user's own patterns.
inline QString othersNodeName()
{
    return QStringLiteral("Others");
}

// Visits every node, expanded or not: the roots in order, then their
// children level by level.
void forEachBreadthFirst(const QList<FilterTreeNodePtr> &roots, const std::function<void(FilterTreeNode &)> &visit);

// A node with children becomes ticked when all its children are, otherwise
// unticked, and indeterminate exactly when some but not all are ticked.
// Nodes without children keep their flags.
void updateIndeterminateState(const QList<FilterTreeNodePtr> &roots);

// A tap on a node's tick box: inverts the tick and gives it to the direct
// children, then recomputes the categories of `roots`.
void tickNode(FilterTreeNode &node, const QList<FilterTreeNodePtr> &roots);

// Takes `node` out of the children of its parent in `roots` (or out of the
// roots); false when it is in neither.
bool removeNode(QList<FilterTreeNodePtr> &roots, const FilterTreeNode *node);

// The names of the ticked nodes without children, breadth-first; writes
// them to the application log at debug level.
QStringList getEnabledFilterRules(const QList<FilterTreeNodePtr> &roots);
