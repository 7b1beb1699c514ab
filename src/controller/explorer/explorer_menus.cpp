/*
 * Decides what the explorer's context menus and "+" menu show, which items a chosen entry acts on,
 * and where pastes and desktop drops go. No state is kept: each function builds its result from
 * its arguments and, for labels, the current localization, while desktopDropItems also reads the
 * disk. The action chosen from a listMenuEntries menu is meant for listMenuItems, which picks row
 * or selection under the same conditions that made the entry appear. The two must therefore change
 * together.
 */
#include "controller/explorer/explorer_menus.h"

#include "l10n/localization_scope.h"
#include "model/explorer/explorer_common.h"
#include "model/root_guard.h"
#include "controller/places/place_guard.h"
#include "util/rclone_path.h"

#include <QFileInfo>
#include <QHash>

namespace {
ExplorerMenuEntry menuEntry(MenuAction a, const QString &label, const char *icon, const QString &refusal = QString())
{
    return {a, label, QString::fromLatin1(icon), refusal};
}
} // namespace

QList<ExplorerMenuEntry> listMenuEntries(const ListMenuContext &c)
{
    const AppLocalizations &t = AppLocalizations::of();
    const bool row = bool(c.row);
    // A right-clicked row is enough even when nothing is selected, because listMenuItems falls
    // back to the row when the selection is empty.
    const bool hasItems = row || c.selected > 0;
    const QString n = QString::number(c.selected);
    QList<ExplorerMenuEntry> out;
    if (hasItems && !c.local)
        out << menuEntry(MenuAction::download, t.download(), "download");
    if (!c.local)
        out << menuEntry(MenuAction::upload, t.upload(), "upload");
    if (hasItems) {
        // A count of 0 occurs when only the row was clicked, so 0 and 1 both take the singular
        // label. A refusal does not drop the entry, it only travels with it.
        out << menuEntry(MenuAction::cut, c.selected <= 1 ? t.cut() : t.cutMultipleItems(n), "cut", c.cutDeleteRefusal);
        out << menuEntry(MenuAction::copy, c.selected <= 1 ? t.copy() : t.copyMultipleItems(n), "copy");
    }
    if (c.clipboardCount > 0)
        out << menuEntry(MenuAction::paste, t.pasteMultipleItems(QString::number(c.clipboardCount)), "paste");
    if (hasItems)
        out << menuEntry(MenuAction::delete_, c.selected <= 1 ? t.delete_() : t.deleteMultipleItems(n), "delete",
                         c.cutDeleteRefusal);
    // Renaming needs exactly one target. With three items selected and a click on empty space the
    // entry is missing, and listMenuItems returns an empty list for that same case.
    if (row || c.selected == 1)
        out << menuEntry(MenuAction::rename, t.rename(), "rename", c.renameRefusal);
    out << menuEntry(MenuAction::newFolder, t.newFolder(), "create_new_folder");
    if (c.local && row)
        out << menuEntry(MenuAction::openInExplorer, QStringLiteral("Open in Explorer"), "open_in_new");
    if (row && c.row->IsDir)
        out << menuEntry(MenuAction::getSize, t.getSize(), "size");
    if (row && c.publicLinkFeature)
        out << menuEntry(MenuAction::publicLink, t.getPublicLink(), "link");
    out << menuEntry(MenuAction::reload, t.reload(), "refresh");
    return out;
}

QList<ExplorerMenuEntry> treeMenuEntries(const TreeMenuContext &c)
{
    const AppLocalizations &t = AppLocalizations::of();
    const std::optional<RootGuard::Hit> hit = c.item ? RootGuard::checkItem(*c.item) : std::nullopt;
    // No item and a guarded item both count as root level, but only the guarded one has a refusal
    // text. Without an item, cut, delete and rename are left out instead of dimmed.
    const bool rootLevel = !c.item || hit;
    const QString refusal = hit ? PlaceGuard::refusalText(*hit) : QString();
    QList<ExplorerMenuEntry> out;
    out << menuEntry(MenuAction::sync, t.sync(), "sync");
    if (!c.aliasTab)
        out << menuEntry(MenuAction::mount, t.mount(), "add_to_drive");
    if (c.remoteTree) {
        out << menuEntry(MenuAction::download, t.download(), "download");
        out << menuEntry(MenuAction::upload, t.upload(), "upload");
    }
    if (c.item)
        out << menuEntry(MenuAction::cut, t.cut(), "cut", refusal);
    out << menuEntry(MenuAction::copy, t.copy(), "copy");
    if (c.clipboardCount > 0)
        out << menuEntry(MenuAction::paste, t.pasteMultipleItems(QString::number(c.clipboardCount)), "paste");
    if (c.item) {
        out << menuEntry(MenuAction::delete_, t.delete_(), "delete", refusal);
        out << menuEntry(MenuAction::rename, t.rename(), "rename", refusal);
    }
    out << menuEntry(MenuAction::newFolder, t.newFolder(), "create_new_folder");
    if (!c.remoteTree)
        out << menuEntry(MenuAction::openInExplorer, QStringLiteral("Open in Explorer"), "open_in_new");
    out << menuEntry(MenuAction::getSize, t.getSize(), "size");
    // At root level the link entry is absent, not dimmed, so no refusal is passed.
    if (!rootLevel && c.publicLinkFeature)
        out << menuEntry(MenuAction::publicLink, t.getPublicLink(), "link");
    out << menuEntry(MenuAction::reload, QStringLiteral("Reload"), "refresh");
    return out;
}

QList<FileItemPtr> listMenuItems(MenuAction action, const FileItemPtr &row, const QList<FileItemPtr> &selection)
{
    switch (action) {
    case MenuAction::download:
    case MenuAction::cut:
    case MenuAction::copy:
    case MenuAction::delete_:
        // The selection wins even when the clicked row is outside it: a click on C with A and B
        // selected gives A and B.
        if (!selection.isEmpty())
            return QList<FileItemPtr>(selection.cbegin(), selection.cend());
        return row ? QList<FileItemPtr>{row} : QList<FileItemPtr>();
    case MenuAction::rename:
        if (row)
            return {row};
        return selection.size() == 1 ? QList<FileItemPtr>{selection.first()} : QList<FileItemPtr>();
    case MenuAction::openInExplorer:
    case MenuAction::getSize:
    case MenuAction::publicLink:
        return row ? QList<FileItemPtr>{row} : QList<FileItemPtr>();
    // Paste, upload, new folder, reload and the other remaining actions take no items from the
    // listing.
    default:
        return {};
    }
}

FileItemPtr listPasteTarget(const FileItemPtr &row, const FileItemPtr &currentFolder)
{
    return row && row->IsDir ? row : currentFolder;
}

FileItemPtr keyPasteTarget(const QList<FileItemPtr> &selection, const FileItemPtr &currentFolder)
{
    // Only the first selected item counts: a file followed by a folder still pastes into the shown
    // folder.
    return !selection.isEmpty() && selection.first()->IsDir ? selection.first() : currentFolder;
}

// ---- Files dropped from the desktop ----------------------------------------------------

namespace {
// (root, folder below it) of a local path: "/" and "home/a" for
// /home/a/f.txt.
std::pair<QString, QString> splitLocalPath(const QString &path)
{
    // Dropped files are paths of this computer's own file system; a
    // backslash is part of a name.
    const QString p = convertToPosixPath(path, false);
    // The file's own name stays in the result: "/home/a/f.txt" gives "home/a/f.txt", and the
    // caller splits the name off. "/" gives an empty string, which the caller skips.
    QString rest = p.startsWith(QLatin1Char('/')) ? p.mid(1) : p;
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return {QStringLiteral("/"), rest};
}
} // namespace

QList<FileItemPtr> desktopDropItems(const QList<DroppedFile> &files, const RemoteItemPtr &remoteItem)
{
    QList<FileItemPtr> out;
    // One parent object per folder, so files dropped from the same folder share it.
    QHash<QString, FileItemPtr> parents;
    for (const DroppedFile &f : files) {
        const auto [root, relative] = splitLocalPath(f.path);
        if (relative.isEmpty())
            continue; // "/" itself
        const QString folder = getParentPath(relative);
        const QString name = relative.section(QLatin1Char('/'), -1);
        // The lookup inserts a null pointer for a folder not met before, and the reference lets
        // the block below fill that slot. It must not be used after another insertion into the
        // hash.
        FileItemPtr &parent = parents[root + QLatin1Char('\n') + folder];
        if (!parent) {
            parent = std::make_shared<FileItem>();
            parent->IsDir = true;
            parent->Path = folder;
            parent->Size = -1;
            parent->Remote = root;
            parent->remoteItem = remoteItem;
        }
        const QFileInfo info(f.path);
        auto item = std::make_shared<FileItem>();
        item->IsDir = info.isDir(); // follows links
        item->Name = name;
        // A file directly below the root gets "/f.txt", while a deeper one gets "home/a/f.txt"
        // without a leading slash.
        item->Path = folder.isEmpty() ? QStringLiteral("/") + name : folder + QLatin1Char('/') + name;
        item->ID = item->Path;
        if (item->IsDir) {
            item->Size = 0;
        } else {
            item->Size = f.size.value_or(info.size());
            const QDateTime t = f.modified.value_or(info.lastModified());
            item->ModTime = t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        item->Remote = root;
        item->parent = parent;
        item->remoteItem = remoteItem;
        out << item;
    }
    return out;
}

// ---- The panel's tab bar ---------------------------------------------------------------

double calculateTabWidth(double width, int count)
{
    constexpr double tab = 150;
    constexpr double plus = 32;
    // In a bar 632 wide, four tabs just fit at 150 (4 * 150 + 32 = 632), while five shrink to (632
    // - 32) / 5 = 120. Testing the count first avoids a division by zero.
    if (count > 0 && count * tab + plus > width)
        return (width - plus) / count;
    return tab;
}

int remoteCardColumns(double room, double spacing)
{
    // With room 700 and spacing 10, four columns give (700 - 30) / 4 = 167.5, below 170, and three
    // give about 226, so the result is 3. Two columns are the floor and are returned without a
    // width test.
    for (int columns = 4; columns > 2; --columns) {
        if ((room - (columns - 1) * spacing) / columns >= kRemoteCardMinWidth)
            return columns;
    }
    return 2;
}

QList<PlusMenuEntry> plusMenuEntries(const QList<RemoteItemPtr> &remotes)
{
    QList<PlusMenuEntry> out;
    // Needs its own pass, since the loop below must know at its first entry whether an alias
    // exists anywhere.
    bool anyAlias = false;
    for (const RemoteItemPtr &r : remotes)
        anyAlias = anyAlias || r->remoteType == QLatin1String("alias");
    bool dividerPlaced = false;
    auto lastIsDivider = [&out] { return !out.isEmpty() && out.last().kind == PlusMenuEntry::Kind::divider; };
    for (const RemoteItemPtr &r : remotes) {
        // Placed once, before the first non-alias remote that has an entry ahead of it: alias A
        // with drives B and C gives A, divider, B, C. Without aliases no divider is put between
        // remotes.
        if (anyAlias && !dividerPlaced && r->remoteType != QLatin1String("alias") && !out.isEmpty() &&
            !lastIsDivider()) {
            out << PlusMenuEntry{PlusMenuEntry::Kind::divider, QString(), nullptr};
            dividerPlaced = true;
        }
        out << PlusMenuEntry{PlusMenuEntry::Kind::remote, r->remoteName, r};
    }
    // Separates the remotes from "New Remote", which stands alone when there are no remotes.
    if (!out.isEmpty() && !lastIsDivider())
        out << PlusMenuEntry{PlusMenuEntry::Kind::divider, QString(), nullptr};
    out << PlusMenuEntry{PlusMenuEntry::Kind::newRemote, kNewRemoteValue, nullptr};
    return out;
}
