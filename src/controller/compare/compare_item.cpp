/*
 * Builds the compact entries a comparison works with and derives a row's comparison type from its
 * left and right entry.
 */
#include "controller/compare/compare_item.h"

#include "model/file_item.h"

CompactFileItemPtr CompactFileItem::fromFileItem(const FileItem &item, const QString &parentPath)
{
    auto c = std::make_shared<CompactFileItem>();
    // Without an ID the path takes its place.
    c->ID = item.ID.value_or(item.Path);
    c->Name = item.Name;
    c->IsDir = item.IsDir;
    c->Size = item.Size;
    c->ModTime = item.ModTime;
    c->Path = item.Path;
    c->ParentPath = parentPath;
    // Only the first hash is kept, without its algorithm.
    if (item.Hashes && !item.Hashes->isEmpty())
        c->Hash = item.Hashes->first();
    return c;
}

FileComparisonType CompareItem::typeOf(const CompactFileItem *l, const CompactFileItem *r, bool isDir)
{
    if (isDir)
        return FileComparisonType::none;
    if (l && !r)
        return l->IsDir ? FileComparisonType::none : FileComparisonType::copyToRight;
    if (!l && r)
        return r->IsDir ? FileComparisonType::none : FileComparisonType::copyToLeft;
    if (!l || !r)
        return FileComparisonType::none;
    // A file and a folder of one name are never the same entry.
    if (l->IsDir || r->IsDir)
        return FileComparisonType::notEqual;
    // ModTime plays no part. If neither side has a hash, the hashes compare equal and name and
    // size decide.
    return l->Name == r->Name && l->Size == r->Size && l->Hash == r->Hash ? FileComparisonType::equal
                                                                          : FileComparisonType::notEqual;
}

CompareItem::CompareItem(CompactFileItemPtr left, CompactFileItemPtr right, bool isDir)
    : leftItem(std::move(left)), rightItem(std::move(right)), isDir(isDir)
{
    // Reads the members, because the parameters `left` and `right` have been moved from by now.
    type = typeOf(leftItem.get(), rightItem.get(), isDir);
}
