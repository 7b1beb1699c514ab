/*
 * Edits the exclude rules on a private working tree, `_tree`, which the constructor fills from
 * FilterSettingsNotifier before any widget exists. Tree items carry raw pointers to the nodes they
 * show, so a click on an item leads straight to its node. A change goes to `_tree` first and the
 * widgets are then brought in line: a tick rewrites the check boxes in place, while adding,
 * removing and resetting rebuild the items. Code that sets check boxes itself raises
 * `_updatingTicks`, or it would be taken for a click. OK saves the working tree through
 * buildExcludeRules(); Cancel drops it with the dialog.
 */
#include "view/compare/filter_settings_dialog.h"

#include "controller/compare/filter_settings_notifier.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/compare/compare_dialogs.h"
#include "view/compare/compare_icons.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {
// The slot in column 0 that holds an item's node as a `void *`. The item does not own the node, so
// the pointer is good only as long as `_tree` keeps that node.
constexpr int kNodeRole = Qt::UserRole + 1;

// Returns nullptr for a null item and for an item without node data. The cast back from `void *`
// is right only because addItems() stores exactly a `FilterTreeNode *`.
FilterTreeNode *nodeOf(const QTreeWidgetItem *item)
{
    return item ? static_cast<FilterTreeNode *>(item->data(0, kNodeRole).value<void *>()) : nullptr;
}

// The indeterminate flag wins: a node with both flags set shows as partly checked.
Qt::CheckState tickState(const FilterTreeNode &n)
{
    if (n.isIndeterminate)
        return Qt::PartiallyChecked;
    return n.isChecked ? Qt::Checked : Qt::Unchecked;
}
} // namespace

// The order matters: buildContent() copies the size limit out of `_tree`, and refreshTree() needs
// the tree widget that buildContent() makes.
FilterSettingsDialog::FilterSettingsDialog(QWidget *parent) : CustomDialog(nullptr, new QWidget, {}, 10, parent)
{
    _tree.initialize(FilterSettingsNotifier::instance().loadFilters());
    buildContent();
    refreshTree();
}

FilterSettingsDialog *FilterSettingsDialog::show(QWidget *context)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("show_filter_setting_dlg"));
    auto *d = new FilterSettingsDialog(context ? context->window() : nullptr);
    DialogHost::open(d, true);
    return d;
}

void FilterSettingsDialog::buildContent()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // Size limit.
    auto *sizeRow = new QHBoxLayout;
    _maxSizeCheck = new QCheckBox;
    _maxSizeCheck->setObjectName(QStringLiteral("maxSizeCheck"));
    // Set before the connection below, so showing the loaded value does not write it back.
    _maxSizeCheck->setChecked(_tree.maxSizeEnabled);
    connect(_maxSizeCheck, &QCheckBox::toggled, this, [this](bool on) { _tree.maxSizeEnabled = on; });
    auto *sizeLabel = new QLabel(l.dontCompareFilesOver() + QStringLiteral(" :"));
    sizeLabel->setTextFormat(Qt::PlainText);
    _maxSizeField = new QLineEdit(_tree.maxSizeText);
    _maxSizeField->setObjectName(QStringLiteral("maxSizeField"));
    _maxSizeField->setFixedWidth(80);
    _maxSizeField->setMaxLength(80);
    // The pattern must match the whole text, so digits and the empty field are accepted, while
    // "1.5" and "-3" cannot be typed.
    _maxSizeField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _maxSizeField));
    connect(_maxSizeField, &QLineEdit::textChanged, this, [this](const QString &t) { _tree.maxSizeText = t; });
    sizeRow->addWidget(_maxSizeCheck);
    sizeRow->addWidget(sizeLabel);
    sizeRow->addSpacing(6);
    sizeRow->addWidget(_maxSizeField);
    sizeRow->addSpacing(6);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB")));
    sizeRow->addStretch(1);
    v->addLayout(sizeRow);

    v->addSpacing(20);
    auto *explain = new QLabel(l.specifyWhichFilesOrFileTypesToExclude());
    explain->setTextFormat(Qt::PlainText);
    explain->setWordWrap(true);
    v->addWidget(explain);
    v->addSpacing(10);

    _treeWidget = new QTreeWidget;
    _treeWidget->setObjectName(QStringLiteral("filterTree"));
    _treeWidget->setColumnCount(2);
    _treeWidget->setHeaderHidden(true);
    _treeWidget->setIndentation(22);
    _treeWidget->setIconSize(QSize(20, 20));
    _treeWidget->setFixedSize(400, 260);
    _treeWidget->setSelectionMode(QAbstractItemView::NoSelection);
    _treeWidget->setFocusPolicy(Qt::NoFocus);
    _treeWidget->header()->setStretchLastSection(false);
    _treeWidget->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    _treeWidget->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    _treeWidget->header()->resizeSection(1, 28);
    _treeWidget->setStyleSheet(QStringLiteral("QTreeWidget#filterTree { border: 1px solid #9E9E9E; }"));
    // Qt has already flipped the box when this arrives. The handler ignores the box's new value:
    // tapTick() lets the tree decide and then overwrites the boxes from the nodes. Texts, icons
    // and ticks set by code raise the same signal, hence the guard.
    connect(_treeWidget, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (_updatingTicks || column != 0)
            return;
        if (FilterTreeNode *n = nodeOf(item))
            tapTick(n);
    });
    auto *treeRow = new QHBoxLayout;
    treeRow->addWidget(_treeWidget);
    treeRow->addStretch(1);
    v->addLayout(treeRow);

    v->addSpacing(10);
    auto *addRow = new QHBoxLayout;
    _addRuleField = new QLineEdit;
    _addRuleField->setObjectName(QStringLiteral("addRuleField"));
    _addRuleField->setFixedWidth(320);
    _addRuleField->setPlaceholderText(l.fileNameOrFileExtension());
    _addRuleField->setToolTip(l.fileNameOrFileExtensionTooltip());
    // Enter in this field adds the rule. OK is the dialog's default button, so the same key press
    // must not reach it and close the dialog.
    connect(_addRuleField, &QLineEdit::returnPressed, this, &FilterSettingsDialog::addTypedRule);
    DialogHost::keepEnterInField(_addRuleField);
    auto *add = new CustomFilledButton(l.add(), [this] { addTypedRule(); });
    add->setObjectName(QStringLiteral("addButton"));
    add->setFixedHeight(25);
    add->setMinimumWidth(60);
    addRow->addWidget(_addRuleField);
    addRow->addSpacing(10);
    addRow->addWidget(add);
    addRow->addStretch(1);
    v->addLayout(addRow);

    v->addSpacing(10);
    auto *resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    auto *reset = new QPushButton(QIcon(compareIcon(CompareIcon::refresh, 18, currentTheme().text)), l.resetToDefault());
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setFlat(true);
    connect(reset, &QPushButton::clicked, this, [this] { startUserTask(this, QStringLiteral("Reset the filters"), confirmReset()); });
    resetRow->addWidget(reset);
    v->addLayout(resetRow);

    auto *container = new CustomContainerInDlg(body, 500, 465, QMargins(16, 16, 16, 16));

    auto *cv = new QVBoxLayout(content());
    cv->setContentsMargins(0, 0, 0, 0);
    auto *cancel = new CustomFilledButton(l.cancel(), [this] { DialogHost::closeDialog(this); });
    // The rules are saved before the dialog closes; Cancel closes without this step.
    auto *ok = new CustomFilledButton(l.ok(), [this] {
        buildExcludeRules();
        DialogHost::closeDialog(this, true);
    });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setObjectName(QStringLiteral("okButton"));
    DialogHost::setDefaultButton(ok);
    for (CustomFilledButton *b : {cancel, ok}) {
        b->setFixedHeight(32);
        b->setMinimumWidth(80);
    }
    cv->addWidget(compareTitleRow(l.filter(), this, 16));
    cv->addSpacing(8);
    cv->addWidget(container);
    cv->addSpacing(10);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(ok);
    cv->addLayout(actions);
}

// Works depth first: an item is created under its parent, filled in, and then its children are
// added below it. A null `parentItem` makes top-level rows. Callers must have raised
// `_updatingTicks`, since the calls below change items that are already in the tree.
void FilterSettingsDialog::addItems(QTreeWidgetItem *parentItem, const QList<FilterTreeNodePtr> &nodes)
{
    const QPixmap filterIcon = compareIcon(CompareIcon::filter, 20);
    for (const FilterTreeNodePtr &n : nodes) {
        auto *item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(_treeWidget);
        item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void *>(n.get())));
        item->setText(0, n->name);
        item->setToolTip(0, n->name);
        item->setIcon(0, QIcon(filterIcon));
        // Without the auto-tristate flag Qt does not pass ticks on to parents or children; the
        // tree's own tick() is the one place that decides this.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(0, tickState(*n));
        item->setChildIndicatorPolicy(n->children.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                            : QTreeWidgetItem::ShowIndicator);
        if (n->isRemovable) {
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("removeButton"));
            remove->setAutoRaise(true);
            remove->setIcon(QIcon(compareIcon(CompareIcon::removeCircle, 20)));
            remove->setIconSize(QSize(20, 20));
            // A plain pointer is enough to name the node to remove, and the button does not
            // prolong the node's life.
            const FilterTreeNode *raw = n.get();
            connect(remove, &QToolButton::clicked, this, [this, raw] { removeRule(raw); });
            // The item must already be in the tree widget for this to work, which its constructor
            // saw to. The tree widget then owns the button and deletes it with the item.
            _treeWidget->setItemWidget(item, 1, remove);
        }
        addItems(item, n->children);
    }
}

void FilterSettingsDialog::refreshTree()
{
    // Expansion lives in the items, which clear() deletes, so it is noted first by node address.
    // These addresses are compared and not followed, so an item whose node has just been removed
    // does no harm here. If "Others" is open when a pattern is added, it is found again by its
    // address and reopened.
    QSet<const FilterTreeNode *> expanded;
    for (QTreeWidgetItemIterator it(_treeWidget); *it; ++it) {
        if ((*it)->isExpanded())
            expanded.insert(nodeOf(*it));
    }
    // The flag is a plain bool and does not nest: calling refreshTicks() before the end of this
    // method would lower it too early.
    _updatingTicks = true;
    _treeWidget->clear();
    addItems(nullptr, _tree.roots);
    for (QTreeWidgetItemIterator it(_treeWidget); *it; ++it) {
        if (expanded.contains(nodeOf(*it)))
            (*it)->setExpanded(true);
    }
    _updatingTicks = false;
}

// Goes over all items because one tick can also change the state of a category or its patterns. It
// keeps the items, which matters as it runs inside the itemChanged signal: a rebuild there would
// delete the item that is still sending it.
void FilterSettingsDialog::refreshTicks()
{
    _updatingTicks = true;
    for (QTreeWidgetItemIterator it(_treeWidget); *it; ++it) {
        if (const FilterTreeNode *n = nodeOf(*it))
            (*it)->setCheckState(0, tickState(*n));
    }
    _updatingTicks = false;
}

QTreeWidgetItem *FilterSettingsDialog::itemFor(const FilterTreeNode *node) const
{
    for (QTreeWidgetItemIterator it(_treeWidget); *it; ++it) {
        if (nodeOf(*it) == node)
            return *it;
    }
    return nullptr;
}

void FilterSettingsDialog::tapTick(FilterTreeNode *node)
{
    _tree.tick(*node);
    refreshTicks();
}

void FilterSettingsDialog::addTypedRule()
{
    _tree.addPattern(_addRuleField->text());
    refreshTree();
    // Looked up after the rebuild, since refreshTree() has replaced the earlier items. Opening the
    // category brings the new pattern into view.
    if (QTreeWidgetItem *others = itemFor(_tree.othersNode.get()))
        others->setExpanded(true);
    _addRuleField->clear();
}

void FilterSettingsDialog::removeRule(const FilterTreeNode *node)
{
    // The node leaves the tree now, its row only when the queued rebuild runs. Do not use `node`
    // after this call, as the tree may have held its last reference.
    _tree.remove(node);
    // The button that asked is inside the tree: rebuild after it returns.
    QMetaObject::invokeMethod(this, [this] { refreshTree(); }, Qt::QueuedConnection);
}

QCoro::Task<> FilterSettingsDialog::confirmReset()
{
    const AppLocalizations &l = AppLocalizations::of();
    // The dialog can be destroyed while the question is open, so `self` is tested before any
    // member is touched again.
    QPointer<FilterSettingsDialog> self(this);
    const bool ok = co_await confirmCompareAction(this, l.resetFilters(), l.resetFiltersMsg());
    if (!ok || !self)
        co_return;
    _tree.reset(FilterSettingsNotifier::instance());
    // Both widgets report their change through the connections made in buildContent(), so the size
    // fields of `_tree` follow them.
    _maxSizeCheck->setChecked(false);
    _maxSizeField->clear();
    refreshTree();
}

void FilterSettingsDialog::buildExcludeRules()
{
    _tree.save(FilterSettingsNotifier::instance());
}
