#pragma once

#include "model/file_item.h"

#include <QList>
#include <QString>

#include <optional>

// The file table of the remote folder picker: its columns, how its rows are
// narrowed and ordered (the explorer listing's rules), and its cell texts.
namespace FileRows {

enum class Column { name = 0, dateModified = 1, type = 2, size = 3 };
constexpr int kColumnCount = 4;

struct Sort {
    Column column = Column::name;
    bool ascending = true;
};

// Keeps folders and the files whose lower-cased Name ends with the
// lower-cased extension; everything when the extension is empty.
QList<FileItemPtr> filterByExtension(QList<FileItemPtr> rows, const QString &extension);
// Without a sort: folders first, then by Name. With one: Name and Date
// Modified (ModTime) as texts, Type with folders first in either direction
// and then by MimeType, Size as numbers. Texts compare by code units; equal
// rows keep their order.
QList<FileItemPtr> sorted(QList<FileItemPtr> rows, std::optional<Sort> sort);
// Drops the "." and ".." entries.
QList<FileItemPtr> withoutDotEntries(QList<FileItemPtr> rows);

// Local "MM/dd/yyyy HH:mm"; empty for an empty or unreadable ModTime.
QString modTimeText(const FileItem &row);
// Empty for "..", "Folder" for a folder, else the display type of the
// extension and MIME type (empty when none).
QString typeText(const FileItem &row);
// The readable size of a file of size 0 or more; empty otherwise.
QString sizeText(const FileItem &row);

} // namespace FileRows
