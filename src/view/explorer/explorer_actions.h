#pragma once

#include "controller/explorer/explorer_menus.h"
#include "model/file_item.h"

#include <QList>
#include <QPoint>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

class ExplorerTabView;
class QMenu;

// The file actions of a tab body: what its listing's and tree's menus, the
// keyboard clipboard and drops ask for. Each asks the user what it needs
// (a name, a confirmation), then hands the work to the file operations,
// which run it as rclone jobs; none of them waits for a job.
namespace ExplorerActions {

// Sets the explorer's hooks for the context menus and the alias dialog.
void install();

QCoro::Task<> onGetSize(QPointer<ExplorerTabView> tab, FileItemPtr folder);
QCoro::Task<> onGetPublicLink(QPointer<ExplorerTabView> tab, FileItemPtr item);
QCoro::Task<> onCreateDirectory(QPointer<ExplorerTabView> tab, FileItemPtr parent);
// Asks, naming the items, and deletes exactly them.
QCoro::Task<> onDelete(QPointer<ExplorerTabView> tab, QList<FileItemPtr> items);
// Asks for the new name; an unchanged or blank name starts nothing.
QCoro::Task<> onRename(QPointer<ExplorerTabView> tab, FileItemPtr item);
// Copies (or, after a cut, moves) the clipboard's items into `target`, without confirmation.
QCoro::Task<> onPaste(QPointer<ExplorerTabView> tab, FileItemPtr target);
// A drop or a keyboard paste onto `target` (its folder when it is a file).
QCoro::Task<> onDrop(QPointer<ExplorerTabView> tab, QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld,
                     bool isKeyPaste = false, bool isCut = false);

// The menus: built from the menu tables, acted on by the run functions.
QMenu *buildMenu(const QList<ExplorerMenuEntry> &entries, QWidget *parent, std::function<void(MenuAction)> chosen);
ListMenuContext listMenuContext(ExplorerTabView *tab, const FileItemPtr &row);
TreeMenuContext treeMenuContext(ExplorerTabView *tab, const FileItemPtr &folder);
void showListMenu(ExplorerTabView *tab, QPoint globalPos, FileItemPtr row);
void showTreeMenu(ExplorerTabView *tab, QPoint globalPos, FileItemPtr folder);
void runListAction(ExplorerTabView *tab, MenuAction action, FileItemPtr row);
void runTreeAction(ExplorerTabView *tab, MenuAction action, FileItemPtr folder);

// Opens a local item in the desktop's file manager (a file URL, no shell).
void openInFileManager(const FileItem &item);
// The local path of an item on a local root ("/" + path, or "C:/" + path).
QString localPathOf(const FileItem &item);

} // namespace ExplorerActions
