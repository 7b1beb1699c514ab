/*
 * Works out how a folder listing is shown, ordered and dropped onto. buildListingSnapshot() takes
 * the raw entries, finds repeated names, counts, sorts, and puts one navigation row in front;
 * resortRows() later reorders such rows and keeps that row first. For drag and drop, the
 * acceptance test and the target folder both find parents with parentPathOf(), and dropCopies()
 * decides between copy and move. Alias names are filtered to a small set of characters.
 */
#include "model/explorer/explorer_common.h"

#include "model/place.h"
#include "model/root_guard.h"
#include "util/file_size_formatter.h"
#include "util/rclone_path.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QMimeDatabase>
#include <QMutex>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {
const QString kDot = QStringLiteral(".");
const QString kDotDot = QStringLiteral("..");

bool in(const QString &ext, std::initializer_list<const char *> list)
{
    for (const char *e : list) {
        if (ext == QLatin1String(e))
            return true;
    }
    return false;
}

// Code-unit order of two texts (QString's own operator< compares UTF-16 units).
inline int compareUnits(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseSensitive);
}

// Looks up the suffix Qt prefers for a MIME type, "text/plain" giving "txt"; an empty or unknown
// type gives an empty text. Results are cached, empty ones too, so a large listing searches the
// database once per type.
QString mimeExtension(const QString &mimeType)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    const QString key = mimeType.toLower();
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QString ext;
    if (!key.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(key);
        if (type.isValid())
            ext = type.preferredSuffix();
    }
    cache.insert(key, ext);
    return ext;
}
} // namespace

// The text after the last dot, in its own case: "a.tar.gz" gives "gz" and "name." an empty text. A
// name without a dot is returned whole, so a file called "pdf" is treated as a PDF.
QString fileExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

QString getDisplayFileType(const QString &extension, const QString &mimeType)
{
    const QString &e = extension;
    if (in(e, {"zip", "rar", "7z", "dmg"}))
        return QStringLiteral("Archive");
    if (e == QLatin1String("exe"))
        return QStringLiteral("Application");
    if (e == QLatin1String("txt"))
        return QStringLiteral("Text Document");
    if (e == QLatin1String("pdf"))
        return QStringLiteral("PDF Document");
    if (in(e, {"doc", "docx"}))
        return QStringLiteral("Word Document");
    if (in(e, {"xls", "xlsx"}))
        return QStringLiteral("Excel Document");
    if (e == QLatin1String("ppt"))
        return QStringLiteral("PowerPoint Document");
    if (in(e, {"jpg", "jpeg", "png", "gif"}))
        return QStringLiteral("Image");
    if (in(e, {"mp3", "wav", "flac"}))
        return QStringLiteral("Audio");
    if (in(e, {"mp4", "avi", "mkv"}))
        return QStringLiteral("Video");
    if (in(e, {"msi", "pkg"}))
        return QStringLiteral("Installer");
    return mimeExtension(mimeType);
}

bool isDotRow(const FileItem &item)
{
    return item.Name == kDot || item.Name == kDotDot;
}

DisplayIcon getDisplayIconData(const FileItem &item)
{
    // The names are tested before IsDir because navigation rows are folders too and would
    // otherwise get the folder icon.
    if (item.Name == kDotDot)
        return DisplayIcon::arrowUp;
    if (item.Name == kDot)
        return DisplayIcon::arrowDown;
    if (item.IsDir)
        return DisplayIcon::folder;
    const QString e = fileExtension(item.Name);
    if (in(e, {"zip", "rar", "7z", "dmg"}))
        return DisplayIcon::archive;
    if (e == QLatin1String("exe"))
        return DisplayIcon::application;
    if (in(e, {"txt", "doc", "docx", "xls", "xlsx", "ppt"}))
        return DisplayIcon::textPage;
    if (e == QLatin1String("pdf"))
        return DisplayIcon::pdf;
    if (in(e, {"jpg", "jpeg", "png", "gif"}))
        return DisplayIcon::image;
    if (in(e, {"mp3", "wav", "flac"}))
        return DisplayIcon::audio;
    if (in(e, {"mp4", "avi", "mkv"}))
        return DisplayIcon::video;
    if (in(e, {"msi", "pkg"}))
        return DisplayIcon::installer;
    return DisplayIcon::file;
}

QRgb getDisplayIconColor(const FileItem &item)
{
    return item.IsDir && !isDotRow(item) ? 0xFFFBC02D : 0xFF9E9E9E;
}

QString listingDateText(const FileItem &item)
{
    if (item.ModTime.isEmpty())
        return QString();
    QDateTime t = QDateTime::fromString(item.ModTime, Qt::ISODateWithMs);
    if (!t.isValid()) {
        // rclone writes up to nine fraction digits; keep three.
        static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
        QString trimmed = item.ModTime;
        // Only a fraction of four or more digits changes: ".123456789Z" becomes ".123Z", with the
        // zone kept.
        trimmed.replace(fraction, QStringLiteral("\\1"));
        t = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    }
    if (!t.isValid())
        return QString();
    return t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm"));
}

QString listingSizeText(const FileItem &item)
{
    if (item.IsDir || item.Size < 0)
        return QString();
    return readableFileSize(item.Size);
}

QString listingTypeText(const FileItem &item)
{
    if (item.Name == kDotDot)
        return QString();
    if (item.IsDir)
        return QStringLiteral("Folder");
    return getDisplayFileType(fileExtension(item.Name), item.MimeType);
}

// Returns the earliest entry of each repeated name, in list order: for b, a, c, a, b it gives the
// first b and the first a. A name found three times still gives one entry.
QList<FileItemPtr> findDuplicateNames(const QList<FileItemPtr> &items)
{
    // The names' hashes in order: equal names lie side by side, and a run
    // of one hash is nearly always one name (a folder of 100,000 entries
    // takes a few milliseconds, where a hash table of the names took tens).
    std::vector<std::pair<size_t, qsizetype>> keyed;
    keyed.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.emplace_back(qHash(items[i]->Name), i);
    std::sort(keyed.begin(), keyed.end());
    // The first entry of each name that more than one entry has. A run of
    // one hash is ordered by name (its indexes rising within a name).
    std::vector<qsizetype> firsts;
    for (size_t run = 0; run < keyed.size();) {
        size_t end = run + 1;
        while (end < keyed.size() && keyed[end].first == keyed[run].first)
            ++end;
        if (end - run > 1) {
            // Different names can share a hash; ordering by name brings equal ones together. The
            // pairs were sorted by hash and then index, and the stable sort keeps the lowest index
            // first within each name.
            std::stable_sort(keyed.begin() + qsizetype(run), keyed.begin() + qsizetype(end),
                             [&items](const auto &a, const auto &b) { return items[a.second]->Name < items[b.second]->Name; });
            for (size_t a = run; a < end;) {
                size_t b = a + 1;
                while (b < end && items[keyed[b].second]->Name == items[keyed[a].second]->Name)
                    ++b;
                if (b - a > 1)
                    firsts.push_back(keyed[a].second);
                a = b;
            }
        }
        run = end;
    }
    std::sort(firsts.begin(), firsts.end());
    QList<FileItemPtr> out;
    out.reserve(qsizetype(firsts.size()));
    for (const qsizetype i : firsts)
        out << items[i];
    return out;
}

namespace {
// std::stable_sort, passed over where the entries are in order already
// (rclone lists a folder ordered by name, as the default order wants it).
template <typename Less>
void stableSortUnlessSorted(QList<FileItemPtr>::iterator begin, QList<FileItemPtr>::iterator end, Less less)
{
    if (!std::is_sorted(begin, end, less))
        std::stable_sort(begin, end, less);
}
} // namespace

void sortDefault(QList<FileItemPtr> &items)
{
    // Folders first, each part by name: the same order as one stable sort
    // by both, each part sorted only where it is not in order.
    const auto byName = [](const FileItemPtr &a, const FileItemPtr &b) { return compareUnits(a->Name, b->Name) < 0; };
    // The result marks where the files begin: b.txt, z/, a.txt, c/ becomes z/, c/, b.txt, a.txt,
    // and the two sorts then give c/, z/, a.txt, b.txt.
    const auto folders = std::stable_partition(items.begin(), items.end(), [](const FileItemPtr &i) { return i->IsDir; });
    stableSortUnlessSorted(items.begin(), folders, byName);
    stableSortUnlessSorted(folders, items.end(), byName);
}

void sortByColumn(QList<FileItemPtr> &items, SortColumn sort)
{
    const bool asc = sort.ascending;
    // Descending swaps the test instead of reversing the list, so equal entries keep their order
    // both ways. Zero gives false in either direction, as the standard sorts require.
    auto byCompare = [asc](int c) { return asc ? c < 0 : c > 0; };
    switch (sort.column) {
    case ColumnId::name:
        stableSortUnlessSorted(items.begin(), items.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return byCompare(compareUnits(a->Name, b->Name));
        });
        break;
    case ColumnId::dateModified:
        stableSortUnlessSorted(items.begin(), items.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return byCompare(compareUnits(a->ModTime, b->ModTime));
        });
        break;
    case ColumnId::size:
        stableSortUnlessSorted(items.begin(), items.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            return asc ? a->Size < b->Size : a->Size > b->Size;
        });
        break;
    case ColumnId::type:
        stableSortUnlessSorted(items.begin(), items.end(), [&](const FileItemPtr &a, const FileItemPtr &b) {
            // Folders come first in both directions; only the MIME types follow asc.
            if (a->IsDir != b->IsDir)
                return a->IsDir;
            return byCompare(compareUnits(a->MimeType, b->MimeType));
        });
        break;
    case ColumnId::icon:
        break;
    }
}

void sortEntries(QList<FileItemPtr> &items, std::optional<SortColumn> column)
{
    if (column)
        sortByColumn(items, *column);
    else
        sortDefault(items);
}

QString rootFolderPath(const RemoteItem &root)
{
    if (!root.isLocal)
        return root.path;
    // A local root keeps its path only when one of these options is true; toBool() gives false for
    // a value that is not a boolean. Otherwise the empty result lets makeNavigationRow() offer
    // ".." further up.
    for (const QString &key : {kLocalCloudFolderOption, kLocalVolumeOption}) {
        const std::optional<QJsonValue> own = root.getOption(key);
        if (own && own->toBool())
            return root.path;
    }
    return QString();
}

// The folder holding an entry, as its place reads it ("/" above "/x" on a
// remote that reads a leading "/" as its own top).
QString parentPathOf(const FileItem &item)
{
    const std::optional<Place> place = placeOf(item, item.connection);
    return place ? place->parent().path() : getParentPath(item.Path);
}

FileItemPtr makeNavigationRow(const FileItemPtr &folder, const QString &rootPath)
{
    auto row = std::make_shared<FileItem>();
    // An ID that is set but empty, with no ModTime, is the mark by which resortRows() knows this
    // row.
    row->ID = QString();
    row->IsDir = true;
    row->Size = -1;
    row->Remote = folder->Remote;
    row->remoteItem = folder->remoteItem;
    row->connection = folder->connection;
    row->Path = parentPathOf(*folder);
    // Going up ends at the root, told by length since the folder is expected at or below it. With
    // the root "a/b", "a/b/c" (5 > 3) gives "..", and "a/b" itself (3 > 3 fails) gives ".". Path
    // holds the parent in both cases.
    const bool canGoUp = row->Path != folder->Path && folder->Path.size() > rootPath.size();
    row->Name = canGoUp ? kDotDot : kDot;
    return row;
}

ListingSnapshot buildListingSnapshot(QList<FileItemPtr> entries, const FileItemPtr &folder, const QString &rootPath,
                                     std::optional<SortColumn> sort)
{
    ListingSnapshot s;
    // Done before sorting, so the duplicates follow the order the entries came in.
    s.duplicateNames = findDuplicateNames(entries);
    for (const FileItemPtr &i : std::as_const(entries)) {
        if (i->IsDir) {
            ++s.numFolders;
        } else {
            ++s.numFiles;
            // A file of unknown size (-1) is counted but not summed: sizes 10, -1 and 5 give three
            // files and a total of 15.
            if (i->Size >= 0)
                s.totalSize += i->Size;
        }
    }
    sortEntries(entries, sort);
    s.children.reserve(entries.size() + 1);
    s.children << makeNavigationRow(folder, rootPath);
    s.children << entries;
    return s;
}

QList<FileItemPtr> resortRows(QList<FileItemPtr> rows, std::optional<SortColumn> sort)
{
    if (rows.isEmpty())
        return rows;
    FileItemPtr first = rows.takeFirst();
    // The dot name alone is not enough; the empty ID and ModTime that makeNavigationRow() leaves
    // must be there too. Any other first row goes back and is sorted with the rest.
    const bool navigation = isDotRow(*first) && first->ID && first->ID->isEmpty() && first->ModTime.isEmpty();
    if (!navigation)
        rows.prepend(first);
    sortEntries(rows, sort);
    if (navigation)
        rows.prepend(first);
    return rows;
}

// ---- Drag and drop ------------------------------------------------------------------

bool pathIsWithin(const QString &inner, const QString &outer)
{
    if (outer.isEmpty() || inner == outer)
        return true;
    // The slash keeps "docs2" from counting as inside "docs".
    return inner.startsWith(outer + QLatin1Char('/'));
}

bool checkDropAcceptance(const QList<FileItemPtr> &items, const FileItem &folder)
{
    if (!folder.IsDir)
        return false;
    if (folder.Name == kDotDot || folder.Name == kDot)
        return false;
    if (items.isEmpty())
        return false;
    // Only the first item's remote is looked at, so the items must come from one remote. Paths on
    // different remotes cannot be compared, so such a drop is accepted at once; a missing Remote
    // counts as an empty one.
    const QString remote = folder.Remote.value_or(QString());
    if (items.first()->Remote.value_or(QString()) != remote)
        return true;
    const QString &target = folder.Path;
    for (const FileItemPtr &i : items) {
        // For an item "a/b" the targets "a/b" (itself), "a" (where it already is) and "a/b/c"
        // (inside it) are refused, and "x" is accepted. One refused item refuses the whole drop.
        if (i->Path == target)
            return false;
        if (parentPathOf(*i) == target)
            return false;
        // The target lies inside the item (a folder into itself).
        if (pathIsWithin(target, i->Path))
            return false;
    }
    return true;
}

// A folder, or null, is returned as it is. A file stands for the folder that holds it: its parent
// record when it has one, else a new one built from the path, "a/b/c.txt" giving the Path "a/b"
// and the Name "b".
FileItemPtr dropTargetFolder(const FileItemPtr &target)
{
    if (!target || target->IsDir)
        return target;
    if (target->parent)
        return target->parent;
    auto f = std::make_shared<FileItem>();
    f->ID = QString();
    f->IsDir = true;
    f->Size = -1;
    f->Path = parentPathOf(*target);
    f->Name = f->Path.section(QLatin1Char('/'), -1);
    f->Remote = target->Remote;
    f->remoteItem = target->remoteItem;
    f->connection = target->connection;
    return f;
}

bool dropCopies(const FileItem &firstItem, const FileItem &targetFolder, bool ctrlHeld, bool isKeyPaste, bool isCut)
{
    if (isKeyPaste)
        return !isCut;
    const bool sameRemote = firstItem.Remote.value_or(QString()) == targetFolder.Remote.value_or(QString());
    // Ctrl turns the default round. Same remote: move, with Ctrl copy (true == true). Different
    // remotes: copy (false == false), with Ctrl move.
    return sameRemote == ctrlHeld;
}

DragFeedbackKind dragFeedbackKind(const FileItem &dragged, const FileItemPtr &target, bool ctrlHeld)
{
    if (!target)
        return DragFeedbackKind::cannotDrop;
    return dropCopies(dragged, *target, ctrlHeld) ? DragFeedbackKind::copy : DragFeedbackKind::move;
}

QString dragTargetName(const FileItem &target)
{
    if (target.DisplayName && !target.DisplayName->isEmpty())
        return *target.DisplayName;
    if (!target.Name.isEmpty())
        return target.Name;
    return target.Remote ? *target.Remote : target.Name;
}

QString dropConfirmTargetName(const FileItem &target)
{
    return RootGuard::quotedPlace(target.Remote.value_or(QString()), target.Path, false);
}

// Returns the indexes of the rows a selection box touches, dot rows left out. Rows start below the
// header and move up by the scroll: with row height 20, header 30 and scroll 10, row 1 spans 40 to
// 60 and row 2 spans 60 to 80, so a box from 55 to 65 takes both.
QList<int> dragBoxRows(const QList<FileItemPtr> &rows, QPointF start, QPointF current, QSizeF area, double rowHeight,
                       double scroll, double headerHeight)
{
    QList<int> out;
    if (rowHeight <= 0 || area.isEmpty())
        return out;
    const QRectF box = QRectF(start, current).normalized();
    // Only the width limits the box; rows scrolled out of sight are taken too where the box
    // reaches past the area.
    if (!(box.left() < area.width() && 0 < box.right()))
        return out;
    for (int i = 0; i < rows.size(); ++i) {
        // A skipped row still counts in i, so the rows below it keep their true positions.
        if (isDotRow(*rows[i]))
            continue;
        const double top = headerHeight + i * rowHeight - scroll;
        const double bottom = top + rowHeight;
        // Strict on both sides: a box that only meets a row's edge does not take that row.
        if (box.bottom() > top && box.top() < bottom)
            out << i;
    }
    return out;
}

// ---- Alias names ----------------------------------------------------------------------

namespace {
bool aliasCharAllowed(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
        u == '.';
}
QString keepAliasChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (aliasCharAllowed(c))
            out += c;
    }
    return out;
}
} // namespace

QString proposeAliasName(bool localTab, const FileItem &shown)
{
    // "remote:" and "My Docs" give "remote_MyDocs": refused characters are removed, not replaced.
    // A name with no allowed character gives an empty text on the local tab and at least "_"
    // elsewhere.
    const QString raw = localTab ? shown.Name : shown.Remote.value_or(QString()) + QLatin1Char('_') + shown.Name;
    return keepAliasChars(raw);
}

QString filterAliasName(const QString &text)
{
    // Filtered before it is cut, so removed characters do not use up the length.
    return keepAliasChars(text).left(kAliasNameMaxLength);
}
