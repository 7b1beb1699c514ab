#include "controller/pickers/file_rows.h"

#include "controller/pickers/picker_sources.h"
#include "util/file_size_formatter.h"

#include <QDateTime>

#include <algorithm>

namespace FileRows {

QList<FileItemPtr> filterByExtension(QList<FileItemPtr> rows, const QString &extension)
{
    if (extension.isEmpty())
        return rows;
    const QString ext = extension.toLower();
    rows.removeIf([&ext](const FileItemPtr &row) { return !row->IsDir && !row->Name.toLower().endsWith(ext); });
    return rows;
}

QList<FileItemPtr> withoutDotEntries(QList<FileItemPtr> rows)
{
    rows.removeIf([](const FileItemPtr &row) {
        return row->Name == QLatin1String(".") || row->Name == QLatin1String("..");
    });
    return rows;
}

QList<FileItemPtr> sorted(QList<FileItemPtr> rows, std::optional<Sort> sort)
{
    if (!sort) {
        std::stable_sort(rows.begin(), rows.end(), [](const FileItemPtr &a, const FileItemPtr &b) {
            if (a->IsDir != b->IsDir)
                return a->IsDir;
            return a->Name < b->Name;
        });
        return rows;
    }
    const bool asc = sort->ascending;
    // -1, 0, 1 of a and b before the direction is applied.
    const auto ordered = [asc](int cmp) { return asc ? cmp < 0 : cmp > 0; };
    const auto cmpText = [](const QString &a, const QString &b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (sort->column) {
    case Column::name:
        std::stable_sort(rows.begin(), rows.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return ordered(cmpText(a->Name, b->Name));
        });
        break;
    case Column::dateModified:
        std::stable_sort(rows.begin(), rows.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return ordered(cmpText(a->ModTime, b->ModTime));
        });
        break;
    case Column::type:
        std::stable_sort(rows.begin(), rows.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            if (a->IsDir != b->IsDir)
                return a->IsDir;
            return ordered(cmpText(a->MimeType, b->MimeType));
        });
        break;
    case Column::size:
        std::stable_sort(rows.begin(), rows.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return ordered(a->Size < b->Size ? -1 : (b->Size < a->Size ? 1 : 0));
        });
        break;
    }
    return rows;
}

QString modTimeText(const QString &modTime)
{
    if (modTime.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(modTime, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(modTime, Qt::ISODate);
    if (!t.isValid())
        return {};
    return t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm"));
}

QString typeText(const FileItem &row)
{
    if (row.Name == QLatin1String(".."))
        return {};
    if (row.IsDir)
        return QStringLiteral("Folder");
    const int dot = row.Name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? row.Name.mid(dot + 1) : QString();
    return PickerSources::fileType(ext, row.MimeType).value_or(QString());
}

QString sizeText(const FileItem &row)
{
    if (row.IsDir || row.Size < 0)
        return {};
    return FileSizeFormatter::readableFileSize(row.Size);
}

} // namespace FileRows
