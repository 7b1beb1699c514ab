#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>
#include <QRgb>
#include <QString>

#include <optional>

// The columns of explorer tables. The folder listing shows name,
// dateModified, size and type; icon is for other tables.
enum class ColumnId { name, dateModified, size, type, icon };

// One sorted column of a table and its direction.
struct SortColumn {
    ColumnId column = ColumnId::name;
    bool ascending = true;
    bool operator==(const SortColumn &o) const = default;
};

// The pictures a listing row can show.
enum class DisplayIcon {
    arrowUp,     // the ".." row
    arrowDown,   // the "." row
    folder,
    archive,
    application,
    textPage,
    pdf,
    image,
    audio,
    video,
    installer,
    file,
};

// The text after the last "." of a name; a name without "." is its own extension.
QString fileExtension(const QString &name);
// The Type column's text of a file: a fixed word for well-known extensions
// (compared exactly), else the preferred extension of the lower-cased MIME
// type; "" when neither gives one.
QString getDisplayFileType(const QString &extension, const QString &mimeType);
DisplayIcon getDisplayIconData(const FileItem &item);
// Yellow for folders other than "." and "..", grey for everything else.
QRgb getDisplayIconColor(const FileItem &item);

bool isDotRow(const FileItem &item);

// The cell texts of the listing's columns.
QString listingDateText(const FileItem &item);  // local "MM/dd/yyyy HH:mm", "" without a time
QString listingSizeText(const FileItem &item);  // "" for folders and unknown sizes
QString listingTypeText(const FileItem &item);  // "" for "..", "Folder" for folders

// The first entry of every name that occurs more than once, in order of
// first occurrence (names compared exactly).
QList<FileItemPtr> findDuplicateNames(const QList<FileItemPtr> &items);

// Folders first, then by name (UTF-16 code units); stable.
void sortDefault(QList<FileItemPtr> &items);
// By one column in its direction; stable. Sorting by type keeps folders
// first in both directions.
void sortByColumn(QList<FileItemPtr> &items, SortColumn column);
void sortEntries(QList<FileItemPtr> &items, std::optional<SortColumn> column);

// What one load of a folder shows: the rows in display order (the "." or
// ".." row first) and the figures worked out once per load.
struct ListingSnapshot {
    QList<FileItemPtr> children;
    QList<FileItemPtr> duplicateNames;
    int numFiles = 0;
    int numFolders = 0;
    qint64 totalSize = 0;
};

// The "." or ".." row of `folder` shown inside a root whose own folder is
// `rootPath`: ".." pointing at the parent when the folder lies below the
// root's folder, else "." (also pointing at the parent path).
FileItemPtr makeNavigationRow(const FileItemPtr &folder, const QString &rootPath);

// Counts, duplicates, order and the navigation row of one listing. Pure: it
// may run on a worker thread.
ListingSnapshot buildListingSnapshot(QList<FileItemPtr> entries, const FileItemPtr &folder,
                                     const QString &rootPath, std::optional<SortColumn> sort);

// The rows of a snapshot in another order; the navigation row stays first.
QList<FileItemPtr> resortRows(QList<FileItemPtr> rows, std::optional<SortColumn> sort);
