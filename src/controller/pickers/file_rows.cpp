/*
 * Narrows and orders the rows of a file table and gives its cell texts, leaving order and texts to
 * the explorer's listing helpers. The row functions take their list by value and return the
 * changed one, so the caller's list stays as it was.
 */
#include "controller/pickers/file_rows.h"

#include "model/explorer/explorer_common.h"

namespace FileRows {

QList<FileItemPtr> filterByExtension(QList<FileItemPtr> rows, const QString &extension)
{
    if (extension.isEmpty())
        return rows;
    const QString ext = extension.toLower();
    // Folders pass whatever their name; with ".TXT" given, "a.txt" stays and "a.txt.bak" goes.
    rows.removeIf([&ext](const FileItemPtr &row) { return !row->IsDir && !row->Name.toLower().endsWith(ext); });
    return rows;
}

QList<FileItemPtr> withoutDotEntries(QList<FileItemPtr> rows)
{
    rows.removeIf([](const FileItemPtr &row) { return isDotRow(*row); });
    return rows;
}

QList<FileItemPtr> sorted(QList<FileItemPtr> rows, std::optional<Sort> sort)
{
    // Left empty without a sort, which asks sortEntries for its default order.
    std::optional<SortColumn> column;
    if (sort) {
        ColumnId id = ColumnId::name;
        switch (sort->column) {
        case Column::name:
            id = ColumnId::name;
            break;
        case Column::dateModified:
            id = ColumnId::dateModified;
            break;
        case Column::type:
            id = ColumnId::type;
            break;
        case Column::size:
            id = ColumnId::size;
            break;
        }
        column = SortColumn{id, sort->ascending};
    }
    sortEntries(rows, column);
    return rows;
}

QString modTimeText(const FileItem &row)
{
    return listingDateText(row);
}

QString typeText(const FileItem &row)
{
    return listingTypeText(row);
}

QString sizeText(const FileItem &row)
{
    return listingSizeText(row);
}

} // namespace FileRows
