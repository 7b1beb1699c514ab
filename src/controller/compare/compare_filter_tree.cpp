/*
 * Holds what the comparison's filter dialog edits and converts it from and to the flat list of
 * stored rules. initialize rebuilds the nodes from the rules, addPattern, remove and tick change
 * them, and save replaces the stored rules with the result. Catalogue patterns and own patterns
 * are kept apart by rule type, and are matched to their stored rules by name.
 */
#include "controller/compare/compare_filter_tree.h"

#include "controller/compare/filter_settings_notifier.h"

#include <QSet>

#include <limits>

CompareFilterTree::CompareFilterTree() : othersNode(FilterTreeNode::make(othersNodeName())) {}

void CompareFilterTree::initialize(const QList<ExcludeRule> &rules)
{
    maxSizeEnabled = false;
    maxSizeText.clear();
    othersNode->children.clear();
    for (const ExcludeRule &r : rules) {
        if (r.type != ExcludeRuleType::maxSize)
            continue;
        // A stored size of -1 leaves the field empty and unticked. Only the first size rule is
        // looked at, even then.
        if (r.size != -1) {
            maxSizeEnabled = r.isChecked;
            maxSizeText = QString::number(r.size);
        }
        break;
    }

    QSet<QString> ticked;
    for (const ExcludeRule &r : rules) {
        if (r.type == ExcludeRuleType::existRule)
            ticked.insert(r.rule);
    }
    roots.clear();
    for (const FilterTreeNodePtr &category : defaultFilters()) {
        QList<FilterTreeNodePtr> children;
        for (const FilterTreeNodePtr &pattern : category->children) {
            // Copied so that the tick is set on this tree's node and not on the one from
            // defaultFilters().
            FilterTreeNodePtr copy = deepCopy(*pattern);
            copy->isChecked = ticked.contains(pattern->name);
            copy->isRemovable = false;
            children.append(copy);
        }
        roots.append(FilterTreeNode::make(category->name, false, false, false, std::move(children)));
    }
    bool hasOthers = false;
    for (const FilterTreeNodePtr &r : std::as_const(roots))
        hasOthers = hasOthers || r->name == othersNodeName();
    // The node itself is shared, not copied, so patterns added to othersNode later show up in
    // roots.
    if (!hasOthers)
        roots.append(othersNode);

    // Ticks are collected by text first: if "*.tmp" is stored once ticked and once unticked, both
    // of its nodes come out ticked.
    QSet<QString> tickedOwn;
    for (const ExcludeRule &r : rules) {
        if (r.type == ExcludeRuleType::customRule && r.isChecked)
            tickedOwn.insert(r.rule);
    }
    for (const ExcludeRule &r : rules) {
        if (r.type == ExcludeRuleType::customRule)
            othersNode->children.append(FilterTreeNode::make(r.rule, tickedOwn.contains(r.rule), true));
    }
    updateIndeterminateState(roots);
}

bool CompareFilterTree::addPattern(const QString &text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return false;
    for (const FilterTreeNodePtr &c : std::as_const(othersNode->children)) {
        // The comparison is case-sensitive, so "*.tmp" and "*.TMP" can stand side by side.
        if (c->name == name)
            return false;
    }
    othersNode->children.append(FilterTreeNode::make(name, false, true));
    return true;
}

void CompareFilterTree::remove(const FilterTreeNode *node)
{
    if (node && node->isRemovable)
        removeNode(roots, node);
}

void CompareFilterTree::tick(FilterTreeNode &node)
{
    tickNode(node, roots);
}

void CompareFilterTree::reset(FilterSettingsNotifier &notifier)
{
    notifier.clearFilters();
    maxSizeEnabled = false;
    maxSizeText.clear();
    othersNode = FilterTreeNode::make(othersNodeName());
    initialize(FilterSettingsNotifier::extractCheckedFilters(defaultFilters()));
}

void CompareFilterTree::save(FilterSettingsNotifier &notifier) const
{
    notifier.clearFilters();
    for (const FilterTreeNodePtr &c : std::as_const(othersNode->children))
        notifier.addFilter(ExcludeRule{ExcludeRuleType::customRule, c->name, c->isChecked, 0});
    // The false does no harm: initialize and CompareExcludeFilter::fromRules go by the presence of
    // an existRule, not by its isChecked.
    for (const QString &pattern : getEnabledFilterRules(roots))
        notifier.addFilter(ExcludeRule{ExcludeRuleType::existRule, pattern, false, 0});
    // A limit that is not ticked is stored as well, so its number is back in the field next time.
    if (const auto mb = parseMegabytes(maxSizeText))
        notifier.addFilter(ExcludeRule{ExcludeRuleType::maxSize, QStringLiteral("maxSize"), maxSizeEnabled, *mb});
    notifier.saveFilters();
}

std::optional<qint64> CompareFilterTree::parseMegabytes(const QString &digits)
{
    const QString t = digits.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (ok)
        return v;
    // toLongLong fails both for text that is no number and for one too large. "12a" gives nullopt
    // here, while twenty nines pass as digits and give the largest value.
    for (const QChar c : t) {
        if (!c.isDigit())
            return std::nullopt;
    }
    return std::numeric_limits<qint64>::max();
}
