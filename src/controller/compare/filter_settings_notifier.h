#pragma once

#include "model/filter_tree_node.h"
#include "util/rclone_filter.h"

#include <QList>
#include <QObject>

// The stored exclude rules of the folder comparison (the preference
// "excludedFilters": one JSON object per rule). One per process; a
// comparison reads the rules afresh at each start.
class FilterSettingsNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kPreferenceKey = "excludedFilters";

    // The process's holder, loaded when first made.
    static FilterSettingsNotifier &instance();

    const QList<ExcludeRule> &state() const { return _state; }

    // Reads the stored rules. A stored text that is no valid rule is
    // skipped (and logged); the others load.
    const QList<ExcludeRule> &loadFilters();
    // Stores the state, in order.
    void saveFilters();
    // Appends `rule` unless a rule of its type with its text is held already.
    void addFilter(const ExcludeRule &rule);
    // Empties the state and removes the stored list.
    void clearFilters();

    // A pattern rule (existRule) for every ticked node, depth-first,
    // parents before children.
    static QList<ExcludeRule> extractCheckedFilters(const QList<FilterTreeNodePtr> &nodes);

Q_SIGNALS:
    void changed();

private:
    FilterSettingsNotifier();
    void setState(QList<ExcludeRule> state);
    QList<ExcludeRule> _state;
};
