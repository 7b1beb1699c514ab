#pragma once

#include "controller/compare/compare_item.h"
#include "util/rclone_filter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The exclude test of one comparison run, made from the stored rules when
// the run starts: name patterns (every stored pattern rule, and every own
// pattern that is ticked) and an optional size limit. Folder rows always
// pass; a file row is tested by its left item, or its right item when it has
// no left one, against the root of the side that item comes from.
class CompareExcludeFilter {
public:
    // Throws FilterFormatError (with the converter's text) for a pattern
    // that is no valid glob.
    static CompareExcludeFilter fromRules(const QList<ExcludeRule> &rules);

    // "-<pattern>" for each applied pattern, first occurrences only.
    const QStringList &ruleTexts() const { return _ruleTexts; }
    // The size limit in bytes, when one applies.
    std::optional<qint64> sizeLimit() const { return _sizeLimit; }
    // Whether rows need testing at all.
    bool isActive() const { return !_ruleTexts.isEmpty() || _sizeLimit.has_value(); }

    bool excludes(const CompareItem &row, const QString &leftRoot, const QString &rightRoot) const;
    // The rows of `batch` that pass; each dropped row adds its entries to
    // `filteredOut` (2 for a pair of equal names, else 1).
    CompareBatch apply(const CompareBatch &batch, const QString &leftRoot, const QString &rightRoot,
                       qint64 &filteredOut) const;

    // Megabytes of 1,048,576 bytes as bytes, held at the largest 64-bit
    // value instead of overflowing.
    static qint64 megabytesToBytes(qint64 megabytes);

private:
    QStringList _ruleTexts;
    std::optional<qint64> _sizeLimit;
    RcloneFilter _filter;
};
