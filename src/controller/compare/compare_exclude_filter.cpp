/*
 * Turns the stored exclude rules into one filter for a comparison run and drops the rows it
 * excludes. fromRules collects the patterns and the size limit once; apply then tests each row
 * through excludes and counts the dropped entries.
 */
#include "controller/compare/compare_exclude_filter.h"

#include <limits>

qint64 CompareExcludeFilter::megabytesToBytes(qint64 megabytes)
{
    constexpr qint64 kMegabyte = 1048576;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // Compares by division, since the product itself could overflow: 8796093022207 is the largest
    // count still multiplied, one more gives kMax.
    if (megabytes > kMax / kMegabyte)
        return kMax;
    if (megabytes < kMin / kMegabyte)
        return kMin;
    return megabytes * kMegabyte;
}

CompareExcludeFilter CompareExcludeFilter::fromRules(const QList<ExcludeRule> &rules)
{
    CompareExcludeFilter f;
    for (const ExcludeRule &r : rules) {
        // An existRule applies by being stored, whatever its isChecked says; a customRule needs
        // its tick.
        const bool applied = r.type == ExcludeRuleType::existRule
                             || (r.type == ExcludeRuleType::customRule && r.isChecked);
        if (!applied)
            continue;
        const QString text = QLatin1Char('-') + r.rule;
        if (!f._ruleTexts.contains(text))
            f._ruleTexts.append(text);
    }
    for (const ExcludeRule &r : rules) {
        // The first ticked size rule wins.
        if (r.type == ExcludeRuleType::maxSize && r.isChecked) {
            f._sizeLimit = megabytesToBytes(r.size);
            break;
        }
    }
    if (!f._ruleTexts.isEmpty()) {
        f._filter.clearRules();
        f._filter.addRules(f._ruleTexts);
    }
    return f;
}

bool CompareExcludeFilter::excludes(const CompareItem &row, const QString &leftRoot, const QString &rightRoot) const
{
    const CompactFileItem *item = row.leftItem ? row.leftItem.get() : row.rightItem.get();
    if (!item || item->IsDir || row.isDir)
        return false;
    const QString &base = row.leftItem ? leftRoot : rightRoot;
    if (!_ruleTexts.isEmpty() && _filter.shouldExclude(item->Path, base, false))
        return true;
    // The comparison is strict, so a file of exactly the limit passes, and a limit of 0 or less
    // excludes nothing.
    return _sizeLimit && *_sizeLimit > 0 && *_sizeLimit < item->Size;
}

CompareBatch CompareExcludeFilter::apply(const CompareBatch &batch, const QString &leftRoot,
                                         const QString &rightRoot, qint64 &filteredOut) const
{
    CompareBatch kept;
    kept.reserve(batch.size());
    for (const CompareItemPtr &row : batch) {
        if (!excludes(*row, leftRoot, rightRoot)) {
            kept.append(row);
            continue;
        }
        const bool pair = row->leftItem && row->rightItem && row->leftItem->Name == row->rightItem->Name;
        filteredOut += pair ? 2 : 1;
    }
    return kept;
}
