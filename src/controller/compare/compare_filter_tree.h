#pragma once

#include "model/filter_tree_node.h"
#include "util/rclone_filter.h"

#include <QList>
#include <QString>

class FilterSettingsNotifier;

// What the comparison's filter dialog edits: copies of the pattern
// catalogue with the stored ticks, the category "Others" holding the user's
// own patterns, and the size limit (the tick box and the field's digits).
// Nothing is stored until save(), except by reset().
class CompareFilterTree {
public:
    CompareFilterTree();

    QList<FilterTreeNodePtr> roots;
    FilterTreeNodePtr othersNode;
    bool maxSizeEnabled = false;
    // Digits only, as the field accepts them.
    QString maxSizeText;

    // Builds the tree and the size limit from stored rules.
    void initialize(const QList<ExcludeRule> &rules);
    // Adds an own pattern (trimmed), unticked and removable, under
    // "Others"; false for an empty text or one "Others" already holds.
    bool addPattern(const QString &text);
    // Removes a node the user typed in.
    void remove(const FilterTreeNode *node);
    // A tap on a tick box.
    void tick(FilterTreeNode &node);
    // Removes the stored rules at once and shows the catalogue's defaults
    // with no own patterns and no size limit.
    void reset(FilterSettingsNotifier &notifier);
    // Replaces the stored rules: the own patterns (with their ticks), every
    // ticked pattern, then the size limit when the field holds a number.
    void save(FilterSettingsNotifier &notifier) const;

    // The field's digits as megabytes; the largest 64-bit value when they
    // are more than it holds; nullopt for an empty field.
    static std::optional<qint64> parseMegabytes(const QString &digits);
};
