#pragma once

#include "controller/compare/compare_filter_tree.h"
#include "view/components/custom_dialog.h"

#include <qcoro6/qcoro/qcorotask.h>

class QCheckBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The exclude-filter settings of the folder comparison: a size limit, the
// catalogue of patterns with tri-state category ticks, the user's own
// patterns under "Others", Reset to Default, Cancel and OK. Only OK stores
// the rules (Reset removes the stored ones at once); a comparison applies
// them from its next start.
class FilterSettingsDialog : public CustomDialog {
    Q_OBJECT
public:
    explicit FilterSettingsDialog(QWidget *parent = nullptr);

    // Records "show_filter_setting_dlg" and opens the dialog over `context`;
    // a click outside closes it without saving.
    static FilterSettingsDialog *show(QWidget *context);

    CompareFilterTree &tree() { return _tree; }
    QTreeWidget *treeWidget() const { return _treeWidget; }
    QCheckBox *maxSizeCheck() const { return _maxSizeCheck; }
    QLineEdit *maxSizeField() const { return _maxSizeField; }
    QLineEdit *addRuleField() const { return _addRuleField; }

    // The tree item that shows `node`, or nullptr.
    QTreeWidgetItem *itemFor(const FilterTreeNode *node) const;
    // The actions of the dialog's controls.
    void tapTick(FilterTreeNode *node);
    void addTypedRule();
    void removeRule(const FilterTreeNode *node);
    QCoro::Task<> confirmReset();
    void buildExcludeRules();

private:
    void buildContent();
    // Builds the tree's rows from the nodes, keeping what was expanded.
    void refreshTree();
    void refreshTicks();
    void addItems(QTreeWidgetItem *parentItem, const QList<FilterTreeNodePtr> &nodes);

    CompareFilterTree _tree;
    QCheckBox *_maxSizeCheck = nullptr;
    QLineEdit *_maxSizeField = nullptr;
    QLineEdit *_addRuleField = nullptr;
    QTreeWidget *_treeWidget = nullptr;
    bool _updatingTicks = false;
};
