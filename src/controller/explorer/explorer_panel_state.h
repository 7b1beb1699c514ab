#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"
#include "platform/windows_drive.h"
#include "service/explorer/local_cloud_folders.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QFileSystemWatcher;

// One tab of an explorer panel. Local tabs of a panel share the panel's
// list of local roots, so a refill shows in each of them.
struct ExplorerTab {
    QString tabLabel;
    int panelIndex = 0;
    // The position the tab was given when made; never renumbered.
    int tabIndex = 0;
    std::shared_ptr<QList<RemoteItemPtr>> rootItems;
    // The tab's handles: a new id makes its tab body start afresh.
    quint64 id = 0;
    // The folder the tab body showed last (absent at first).
    FileItemPtr selectedFolder;

    RemoteItemPtr firstRoot() const;
    bool isLocal() const;
    QString remoteType() const;
    std::optional<QString> provider() const;
    // The saved form "<label>/<remoteType>/<provider>" ("null" without provider).
    QString savedEntry() const;
};

// What the local-disk tab looks at; tests replace it.
struct LocalDiskPlaces {
    // The selected connection's operating system and whether it is the
    // embedded rclone; nothing when no connection is selected.
    struct Connection {
        QString os;
        bool isInternal = false;
    };
    std::function<std::optional<Connection>()> connection;
    // An environment variable ("HOME", "UserProfile"); nothing when unset.
    std::function<std::optional<QString>(QString name)> environment;
    // The drive list (Windows kind) for the embedded rclone or another one.
    std::function<QCoro::Task<QList<WindowsDrive>>(bool isInternal)> drives;
    // The cloud-sync folders of this machine.
    std::function<QList<CloudFolder>()> cloudFolders;
    // The account name of this process's user.
    std::function<QString()> userName;
    // Whether this program itself runs on macOS.
    bool hostIsMacOS = false;
    // The folder whose entries are mounted volumes (a macOS connection).
    QString volumesRoot = QStringLiteral("/Volumes");
    // The SMB share mounted at a local path: source text, mount point, owner.
    struct SmbShare {
        QString remote, local, mountedBy;
    };
    std::function<QCoro::Task<std::optional<SmbShare>>(QString localPath)> smbShare;

    static LocalDiskPlaces defaults();
    // The process's places (defaults until a test sets others).
    static LocalDiskPlaces &current();
};

// The tabs of one explorer panel and its local-disk tab: opening, closing,
// selecting and reordering tabs, saving the remote tabs per panel in the
// preference store and restoring them at start, building the local-disk tab
// for the connection's operating system and, for a macOS connection,
// watching the volumes folder.
class ExplorerPanelState : public QObject {
    Q_OBJECT
public:
    ExplorerPanelState(bool isFirst, int panelIndex, QObject *parent = nullptr);
    ~ExplorerPanelState() override;

    bool isFirst() const { return _isFirst; }
    int panelIndex() const { return _panelIndex; }
    const QList<ExplorerTab> &tabs() const { return _tabs; }
    int selectedTabIndex() const { return _selectedTabIndex; }
    std::shared_ptr<QList<RemoteItemPtr>> localRootItems() const { return _localRootItems; }
    // The position of the tab with that id, or -1.
    int indexOfTab(quint64 id) const;

    // The panel's start: the first panel builds its local-disk tab, restores
    // its tabs and selects the local tab; another panel restores its tabs.
    QCoro::Task<> start();

    void addTab(const QString &name, const QString &remoteType = QString(), const QString &provider = QString(),
                bool save = true);
    void addTabWithRootItems(QList<RemoteItemPtr> items, std::optional<int> atIndex = std::nullopt,
                             const QString &tabLabel = QString());
    // Same, for a local tab that shares the panel's local roots.
    void addLocalTab(const QString &tabLabel);
    void removeTabByIndex(int index, bool save = true);
    void removeTab(quint64 id);
    void removeTabByRemoteName(const QString &name);
    // {"currentRemoteName", "path"} of the tab, or {} when out of range.
    QMap<QString, QString> selectTab(int index);
    void selectOrAddTabUsingRemoteName(const QString &name);
    bool isRemoteTabOpen(const QString &name) const;
    // (remote name, folder path) the user looks at in a tab (-1: the selected one).
    std::pair<QString, QString> getCurrentRemoteAndPath(int tabIndex = -1) const;
    // Moves a tab onto the place of the tab at `to` (the number of tabs: the
    // end); it lands just before that tab. The fixed local tab stays first.
    void reorderTab(int from, int to);
    void saveTabs();
    QCoro::Task<> loadTabs();
    void resetTabs();
    // The tab body of a tab shows another folder.
    void handleSelectedItemChanged(quint64 tabId, FileItemPtr folder);

    // ---- The local-disk tab -----------------------------------------------------------

    QCoro::Task<> addLocalDiskTab();
    QCoro::Task<> prepareLocalTabWindows();
    void addLocalCloudRootItems();
    QCoro::Task<> prepareLocalTabMacOS();
    // Rebuilds the local-disk tab after a mount or an unmount.
    QCoro::Task<> refreshLocalTab();
    // The volume watcher (macOS connection).
    void startVolumesWatcher();
    void stopVolumesWatcher();
    bool isVolumesWatcherRunning() const { return _watcher != nullptr; }
    QCoro::Task<> updateMountedVolumes();
    bool isVolumesEntry(const QString &path) const;

    // The preference key of the saved tabs ("tabs_<panel>", "_0" in a child window).
    QString tabsKey() const;

Q_SIGNALS:
    // Tabs were added, removed, moved or rebuilt.
    void tabsChanged();
    void selectedTabChanged(int index);
    // A tab's folder tree should forget its local listings (500 ms after a
    // rebuild of the local tab).
    void treeRefreshRequested(quint64 tabId);
    void localVolumeAdded(RemoteItemPtr root);
    void localVolumeRemoved(RemoteItemPtr root);

private:
    RemoteItemPtr makeLocalRoot(const QString &name, const QString &path) const;
    std::optional<LocalDiskPlaces::Connection> connection() const;
    void scheduleVolumesRefresh();
    struct MountedVolume {
        QString relativePath, name;
    };
    QList<MountedVolume> listMountedVolumes() const;
    QCoro::Task<RemoteItemPtr> createRemoteItemForVolume(MountedVolume volume);
    QString volumesRootRelative() const;
    void setSelected(int index);
    // The language changed: local tabs and roots named after the local disk
    // take its name in the new language.
    void relabelLocalTabs();

    bool _isFirst;
    int _panelIndex;
    QList<ExplorerTab> _tabs;
    int _selectedTabIndex = 0;
    std::shared_ptr<QList<RemoteItemPtr>> _localRootItems = std::make_shared<QList<RemoteItemPtr>>();
    quint64 _nextTabId = 1;
    QFileSystemWatcher *_watcher = nullptr;
    quint64 _volumesTimer = 0;
    bool _isUpdatingVolumes = false;
    QString _localDiskLabel; // the local disk's name in the language of the tabs
};

// The explorer panels of this window process by index, for components that
// act on them from elsewhere (the main page, the mount code, the ribbon).
class ExplorerPanels {
public:
    static ExplorerPanelState *panel(int index);
    static void setPanel(int index, ExplorerPanelState *panel);
    // A tab dragged from one panel onto another's tab bar at `atIndex`: the
    // source panel closes it (the fixed local tab stays), the target opens
    // a tab with the same roots and label there, and both panels save.
    // false when either panel is missing.
    static bool moveTabBetweenPanels(int fromPanel, int tabIndex, int toPanel, int atIndex);
    // Every panel's refreshLocalTab (after mounts changed).
    static void refreshLocalTabs();
};
