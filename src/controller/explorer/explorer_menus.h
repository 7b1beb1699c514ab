#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The choices of the explorer's context menus.
enum class MenuAction {
    download,
    upload,
    cut,
    copy,
    paste,
    delete_,
    rename,
    newFolder,
    openInExplorer,
    getSize,
    publicLink,
    reload,
    info,
    sync,
    mount,
};

struct ExplorerMenuEntry {
    MenuAction action;
    QString label;
    QString icon;
    // Why the entry is shown dimmed (its action would be refused); "" when
    // it can be chosen.
    QString refusal = QString();
    bool operator==(const ExplorerMenuEntry &o) const = default;
};

// What the listing's menu is opened on.
struct ListMenuContext {
    FileItemPtr row; // the right-clicked row; null on empty space
    int selected = 0; // rows in the selection
    bool local = false; // the shown folder lies on a local root
    int clipboardCount = 0;
    bool publicLinkFeature = false; // the tab's own remote offers public links
    // Why cut and delete, and why rename, would be refused: what they act on
    // is a root or holds one. The menu shows them dimmed with the reason.
    QString cutDeleteRefusal;
    QString renameRefusal;
};
QList<ExplorerMenuEntry> listMenuEntries(const ListMenuContext &c);

// What the tree's menu is opened on. A root node (a tab's root, the home
// folder, or any folder that is or holds a root) gets cut, delete and
// rename dimmed, with the reason.
struct TreeMenuContext {
    FileItemPtr item;
    bool remoteTree = false; // the first root is no local root
    bool aliasTab = false; // the first root is an alias remote
    int clipboardCount = 0;
    bool publicLinkFeature = false;
};
QList<ExplorerMenuEntry> treeMenuEntries(const TreeMenuContext &c);

// What a chosen entry of the listing's menu acts on: the selection wins over
// the right-clicked row for download, cut, copy and delete; rename, size,
// link and open act on the row (rename without a row: the one selected item).
QList<FileItemPtr> listMenuItems(MenuAction action, const FileItemPtr &row, const QList<FileItemPtr> &selection);
// Where a paste from the listing's menu goes: a folder row, else the shown folder.
FileItemPtr listPasteTarget(const FileItemPtr &row, const FileItemPtr &currentFolder);
// Where a keyboard paste in the listing goes: the first selected row when it
// is a folder, else the shown folder.
FileItemPtr keyPasteTarget(const QList<FileItemPtr> &selection, const FileItemPtr &currentFolder);

// ---- Files dropped from the desktop ----------------------------------------------------

struct DroppedFile {
    QString path; // a local path as the desktop gives it
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
};
// The items of files dropped from the desktop. Each takes the folder that
// holds it (dropped files may come from several folders); its type, and its
// size and time when the drop gives none, are read from the disk.
QList<FileItemPtr> desktopDropItems(const QList<DroppedFile> &files, const RemoteItemPtr &remoteItem);

// ---- The panel's tab bar ---------------------------------------------------------------

// Each tab's width in a bar `width` wide holding `count` tabs (the "+"
// button takes 32 pixels).
double calculateTabWidth(double width, int count);
// Remote-card columns of a panel without tabs whose cards have `room`
// pixels side by side, `spacing` between two: as many, from two to four,
// as leave each card kRemoteCardMinWidth wide. A wider panel then never
// gets narrower cards, whose text would be smaller.
inline constexpr double kRemoteCardMinWidth = 170; // the card text's size from this width on
int remoteCardColumns(double room, double spacing);

// One entry of the "+" menu: a remote, a divider or "New Remote".
struct PlusMenuEntry {
    enum class Kind { remote, divider, newRemote };
    Kind kind = Kind::remote;
    QString value; // the remote's name, or "New Remote"
    RemoteItemPtr remote;
};
inline const QString kNewRemoteValue = QStringLiteral("New Remote");
QList<PlusMenuEntry> plusMenuEntries(const QList<RemoteItemPtr> &remotes);
