#pragma once

#include "controller/mount/disk_util.h"
#include "db/mount.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

// One entry of the tray icon's menu; a click reports its key.
struct TrayMenuItem {
    enum class Kind { normal, checkbox, separator, submenu };
    QString key;
    Kind kind = Kind::normal;
    QString label;
    QString icon;
    bool checked = false;
    bool disabled = false;
    QList<TrayMenuItem> submenu;

    bool operator==(const TrayMenuItem &o) const = default;
};

// The tray menu of the main window and what its entries do.
class TrayCommands {
public:
    // What the menu's commands reach in other parts of the application.
    struct Hooks {
        // "show_window" to every child, then the main window shown.
        std::function<void()> showAllWindows;
        std::function<void()> showMainWindow;
        // The saved mounts of the selected connection with their state
        // (default: the stored rows of every mount).
        std::function<QCoro::Task<QList<Mount>>()> configuredMounts;
        // Mounts one saved mount (true on success) / unmounts mount points
        // (once their cached writes are done or the user stopped waiting).
        std::function<QCoro::Task<bool>(Mount)> mountRemote;
        std::function<QCoro::Task<UnmountResult>(QStringList mountPoints)> unmountRemotes;
        // Unmounts a stranded mount to mount it again at once
        // (DiskUtil::unmountStranded()).
        std::function<QCoro::Task<UnmountResult>(QString mountPoint)> unmountStranded;
        // The mount dialog for a new mount on an explorer panel.
        std::function<void(int panelIndex)> showMountDialog;
        // Opens a local folder in the file manager; false when nothing can open it.
        std::function<bool(QString uri)> openFolder;
        // The panel count of the page (the last panel gets a new tab).
        std::function<int()> panelCount;
    };
    static Hooks &hooks();

    // The fixed entries' labels in the current language.
    struct Labels {
        QString showWindow, exit, unmountAll, newMount;
        // The submenus' titles.
        QString open = QStringLiteral("Open");
        QString mount = QStringLiteral("Mount");
    };
    static Labels currentLabels();

    // The whole menu: Show Window, the "Open" submenu with one entry per
    // remote, the "Mount" submenu with one check entry per saved mount that
    // has a remote name and a mount point (then "Unmount all" when there
    // are such entries) and "New mount", then Exit; separators between.
    static QList<TrayMenuItem> buildMenu(const Labels &labels, const QStringList &remoteNames,
                                         const QList<Mount> &mounts);
    // The menu from the current remote list and saved mounts.
    static QCoro::Task<QList<TrayMenuItem>> currentMenu();

    // A click on a menu entry. "exit-app" starts the quit sequence.
    static QCoro::Task<> onTrayMenuItemClick(QString key);
    // The remote's tab of the first panel that has one is selected, else a
    // tab is added to the last shown panel; then the main window shows.
    static void handleOpenRemote(const QString &key);
    static QCoro::Task<> handleMountRemote(QString key);
    // Shows the main window with what became of an unmount that did not
    // succeed (nothing when it did).
    static void reportUnmount(const UnmountResult &result);
    // "X:" becomes "X:\"; then the folder opens as a file URI.
    static void openMountedFolder(const QString &mountPoint);
    // The file URI of a mount point.
    static QString mountedFolderUri(const QString &mountPoint);
};
