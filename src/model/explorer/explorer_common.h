#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>
#include <QPointF>
#include <QRgb>
#include <QSizeF>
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

// The path of the folder a root stands for: its tree node and the top of
// its listing. A local root that names a drive ("/", "C:/") stands for the
// whole drive, also when its tab opens on a folder below it (the home
// folder); a cloud-sync folder or a mounted volume stands for its own
// folder, a remote for the path it was given.
QString rootFolderPath(const RemoteItem &root);
// Option keys of local roots that stand for a folder of their own.
inline const QString kLocalCloudFolderOption = QStringLiteral("_isLocalCloudFolder");
inline const QString kLocalVolumeOption = QStringLiteral("_isLocalVolume");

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

// ---- Drag and drop ------------------------------------------------------------------

// `inner` is `outer` or lies below it, comparing whole path segments; every
// path lies inside the empty path (a remote's root).
bool pathIsWithin(const QString &inner, const QString &outer);

// Whether dragged items may be dropped on `folder`: never on a file or a
// "."/".." row; items of another remote go anywhere; items of the folder's
// own remote never onto themselves, into the folder that already holds them
// or into a folder inside one of them.
bool checkDropAcceptance(const QList<FileItemPtr> &items, const FileItem &folder);

// The folder a drop on `target` goes into: the target when it is a folder,
// else the folder that holds it.
FileItemPtr dropTargetFolder(const FileItemPtr &target);

// Whether a drop copies (else it moves). Between two remotes a drop copies
// and Ctrl makes it a move; within one remote it moves and Ctrl makes it a
// copy. A keyboard paste moves what was cut and copies what was copied.
bool dropCopies(const FileItem &firstItem, const FileItem &targetFolder, bool ctrlHeld, bool isKeyPaste = false,
                bool isCut = false);

// What the drag label says over a place.
enum class DragFeedbackKind { cannotDrop, copy, move };
DragFeedbackKind dragFeedbackKind(const FileItem &dragged, const FileItemPtr &target, bool ctrlHeld);
// The target's name on the drag label: its display name, else its name,
// else its remote name (else its name again).
QString dragTargetName(const FileItem &target);
// Where a drop on `target` puts the data, as the confirmation names it: the
// folder's whole location ("remote:path", "/abs/path") in quotation marks,
// names exactly as they are.
QString dropConfirmTargetName(const FileItem &target);

// Rows a drag box picks, in display order. The box runs between `start`
// and `current` (table-area coordinates); row i's band starts at
// headerHeight + i * rowHeight - scroll. "." and ".." rows are never
// picked. Nothing without a row height or an area.
QList<int> dragBoxRows(const QList<FileItemPtr> &rows, QPointF start, QPointF current, QSizeF area,
                       double rowHeight, double scroll, double headerHeight);

// ---- Alias names ----------------------------------------------------------------------

// The name proposed for an alias of the shown folder: the folder's name on
// a local tab, else "<remote>_<name>"; only ASCII letters, digits, "_", "-"
// and "." are kept.
QString proposeAliasName(bool localTab, const FileItem &shown);
// What the name field takes of a typed or pasted text: the allowed
// characters, at most 80 of them.
QString filterAliasName(const QString &text);
constexpr int kAliasNameMaxLength = 80;
