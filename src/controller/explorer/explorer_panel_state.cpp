/*
 * Holds the tabs of an explorer panel, keeps them in the preferences, and lets up to three panels
 * exchange tabs. Operations change _tabs and _selectedTabIndex first and then emit tabsChanged and
 * selectedTabChanged, so listeners see the finished state. Tabs made by addLocalTab share the
 * single list _localRootItems, which the drive, cloud folder and volume code edits in place. The
 * coroutines may outlive the panel, so after a co_await they test a QPointer before touching
 * members again. On a macOS connection a folder watcher and a restartable timer lead to
 * updateMountedVolumes. What is read from the machine goes largely through the replaceable
 * functions of LocalDiskPlaces.
 */
#include "controller/explorer/explorer_panel_state.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "model/explorer/explorer_common.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/rclone_path.h"
#include "util/started_task.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <qcoro6/qcoro/qcorotimer.h>

#include <pwd.h>
#include <unistd.h>

// ---- ExplorerTab --------------------------------------------------------------------

RemoteItemPtr ExplorerTab::firstRoot() const
{
    // Null both when the list is unset and when it is empty, so callers must test the result. This
    // first root alone decides whether the tab is local and what its type and provider are.
    return rootItems && !rootItems->isEmpty() ? rootItems->first() : nullptr;
}

bool ExplorerTab::isLocal() const
{
    const RemoteItemPtr r = firstRoot();
    return r && r->isLocal;
}

QString ExplorerTab::remoteType() const
{
    const RemoteItemPtr r = firstRoot();
    return r ? r->remoteType : QString();
}

std::optional<QString> ExplorerTab::provider() const
{
    const RemoteItemPtr r = firstRoot();
    return r ? r->provider : std::nullopt;
}

QString ExplorerTab::savedEntry() const
{
    // The order label, type, provider must match the split in loadTabs: a tab "work" of type
    // "drive" without a provider is stored as "work/drive/null".
    return tabLabel + QLatin1Char('/') + remoteType() + QLatin1Char('/') + provider().value_or(QStringLiteral("null"));
}

// ---- LocalDiskPlaces --------------------------------------------------------------------

LocalDiskPlaces LocalDiskPlaces::defaults()
{
    LocalDiskPlaces p;
    // Asks the controller at each call, so a newly selected connection counts without rebuilding
    // the places.
    p.connection = []() -> std::optional<Connection> {
        const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
        if (!c)
            return std::nullopt;
        return Connection{c->os(), c->isInternal};
    };
    p.environment = [](QString name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        // Keeps an unset variable (no value) apart from one that is set but empty (an empty
        // string).
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
    p.drives = [](bool isInternal) { return WindowsDrive::getDrives(isInternal); };
    p.cloudFolders = []() { return getLocalCloudFolders(); };
    p.userName = []() {
        // getpwuid returns a pointer to storage that a later call may overwrite, or null when the
        // user has no entry, so the name is copied at once and null becomes an empty string.
        const passwd *pw = getpwuid(getuid());
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    };
#ifdef Q_OS_MACOS
    p.hostIsMacOS = true;
#endif
    // This default never finds a share, so a mounted volume keeps its folder name as display name.
    p.smbShare = [](QString) -> QCoro::Task<std::optional<SmbShare>> { co_return std::nullopt; };
    return p;
}

LocalDiskPlaces &LocalDiskPlaces::current()
{
    // Built on first use and handed out by reference, so a function replaced here is seen by later
    // callers.
    static LocalDiskPlaces places = defaults();
    return places;
}

// ---- ExplorerPanels --------------------------------------------------------------------

namespace {
// Non-owning: a QPointer turns null when its panel is destroyed, so panel() then returns null
// instead of a dangling pointer.
QPointer<ExplorerPanelState> g_panels[3];

QString localDiskText()
{
    return AppLocalizations::of().localDisk();
}
} // namespace

ExplorerPanelState *ExplorerPanels::panel(int index)
{
    return index >= 0 && index < 3 ? g_panels[index].data() : nullptr;
}

void ExplorerPanels::setPanel(int index, ExplorerPanelState *panel)
{
    if (index >= 0 && index < 3)
        g_panels[index] = panel;
}

bool ExplorerPanels::moveTabBetweenPanels(int fromPanel, int tabIndex, int toPanel, int atIndex)
{
    ExplorerPanelState *source = panel(fromPanel);
    ExplorerPanelState *target = panel(toPanel);
    if (!source || !target || source == target || tabIndex < 0 || tabIndex >= source->tabs().size())
        return false;
    // A copy, because removing the tab from the source destroys the original that the next lines
    // still need.
    const ExplorerTab tab = source->tabs()[tabIndex];
    // Saving waits until both panels have changed. The target builds a new tab around the same
    // root objects, with its own id and no selected folder.
    source->removeTabByIndex(tabIndex, false);
    target->addTabWithRootItems(tab.rootItems ? *tab.rootItems : QList<RemoteItemPtr>(), atIndex, tab.tabLabel);
    source->saveTabs();
    target->saveTabs();
    return true;
}

void ExplorerPanels::refreshLocalTabs()
{
    for (const auto &p : g_panels) {
        // Each refresh runs as a separate task, so a slow panel does not hold up the others.
        if (p)
            startTask(p->refreshLocalTab(), QStringLiteral("Refreshing a local tab"));
    }
}

// ---- ExplorerPanelState ---------------------------------------------------------------

ExplorerPanelState::ExplorerPanelState(bool isFirst, int panelIndex, QObject *parent)
    : QObject(parent), _isFirst(isFirst), _panelIndex(panelIndex), _localDiskLabel(localDiskText())
{
    // Having this object as context ends the connection with the panel. _localDiskLabel holds the
    // text the present labels were made with, which relabelLocalTabs needs to recognize them.
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this,
            &ExplorerPanelState::relabelLocalTabs);
}

void ExplorerPanelState::relabelLocalTabs()
{
    // Only labels still equal to the former default text are replaced, so a cloud folder's own
    // display name stays. If the text goes from "Local Disk" to "Disque local", "Local Disk (C:/)"
    // becomes "Disque local (C:/)".
    const QString before = _localDiskLabel;
    const QString now = localDiskText();
    _localDiskLabel = now;
    if (before == now)
        return;
    const auto rootName = [](const QString &disk, const RemoteItemPtr &r) {
        return disk + QStringLiteral(" (") + r->remoteName + QLatin1Char(')');
    };
    bool changed = false;
    // Local tabs can share their root objects, so each root is handled once, however many tabs
    // show it.
    QSet<const RemoteItem *> seen;
    for (ExplorerTab &tab : _tabs) {
        if (tab.isLocal() && tab.tabLabel == before) {
            tab.tabLabel = now;
            changed = true;
        }
        if (!tab.rootItems)
            continue;
        for (const RemoteItemPtr &r : std::as_const(*tab.rootItems)) {
            if (!r->isLocal || seen.contains(r.get()))
                continue;
            seen.insert(r.get());
            // A root whose displayName is still unset never matches and is left for the code that
            // adds the tab.
            if (r->displayName == rootName(before, r)) {
                r->displayName = rootName(now, r);
                changed = true;
            }
        }
    }
    if (changed)
        Q_EMIT tabsChanged();
}

ExplorerPanelState::~ExplorerPanelState()
{
    stopVolumesWatcher();
}

int ExplorerPanelState::indexOfTab(quint64 id) const
{
    // Ids stay with a tab while insertions, removals and moves shift the indices, so anything that
    // refers to a tab later should keep the id. The result is -1 when the tab is gone.
    for (int i = 0; i < _tabs.size(); ++i) {
        if (_tabs[i].id == id)
            return i;
    }
    return -1;
}

QString ExplorerPanelState::tabsKey() const
{
    return Global::panelTabsKey(_panelIndex);
}

std::optional<LocalDiskPlaces::Connection> ExplorerPanelState::connection() const
{
    const LocalDiskPlaces &p = LocalDiskPlaces::current();
    // No value means either that no function is set or that nothing is connected. addLocalDiskTab
    // and refreshLocalTab then act as for Windows, while the cloud folder and volume code does
    // nothing.
    return p.connection ? p.connection() : std::nullopt;
}

void ExplorerPanelState::setSelected(int index)
{
    // Does not check the range; selectTab does so before calling.
    _selectedTabIndex = index;
    Q_EMIT selectedTabChanged(index);
}

QCoro::Task<> ExplorerPanelState::start()
{
    QPointer<ExplorerPanelState> self = this;
    // The first panel adds its local tab before the saved ones, because removeTabByIndex and
    // reorderTab treat index 0 as the fixed local tab. Since each added tab selects itself, tab 0
    // is selected again at the end. In the other panels the last loaded tab stays selected.
    if (_isFirst) {
        // As soon as the current step has finished.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        co_await addLocalDiskTab();
        if (!self)
            co_return;
        co_await loadTabs();
        if (!self)
            co_return;
        selectTab(0);
    } else {
        co_await loadTabs();
    }
}

void ExplorerPanelState::addTabWithRootItems(QList<RemoteItemPtr> items, std::optional<int> atIndex,
                                             const QString &tabLabel)
{
    // This tab gets a list of its own, unlike the tabs of addLocalTab, so later drive or volume
    // updates do not reach it.
    auto list = std::make_shared<QList<RemoteItemPtr>>(std::move(items));
    ExplorerTab tab;
    tab.tabLabel = tabLabel;
    tab.rootItems = list;
    if (tab.tabLabel.isEmpty() && !list->isEmpty())
        tab.tabLabel = list->first()->remoteName;
    QStringList names;
    for (const RemoteItemPtr &r : std::as_const(*list)) {
        // Fills only a missing name. The roots are shared objects, so the name shows wherever else
        // the same root is held.
        if (!r->displayName)
            r->displayName = r->isLocal ? localDiskText() + QStringLiteral(" (") + r->remoteName + QLatin1Char(')')
                                        : r->remoteName;
        names << r->remoteName;
    }
    appLogDebug(QStringLiteral("addTabWithRootItems: label %1, atIndex %2, roots %3")
                    .arg(tab.tabLabel, atIndex ? QString::number(*atIndex) : QStringLiteral("null"),
                         names.join(QStringLiteral(", "))));
    // An index from 0 up to the number of tabs is accepted, the latter meaning the end. No index,
    // or one outside that range, also appends.
    const int index = atIndex && *atIndex >= 0 && *atIndex <= _tabs.size() ? *atIndex : int(_tabs.size());
    tab.panelIndex = _panelIndex;
    tab.tabIndex = index;
    tab.id = _nextTabId++;
    _tabs.insert(index, tab);
    _selectedTabIndex = index;
    Q_EMIT tabsChanged();
    Q_EMIT selectedTabChanged(index);
}

void ExplorerPanelState::addLocalTab(const QString &tabLabel)
{
    for (const RemoteItemPtr &r : std::as_const(*_localRootItems)) {
        if (!r->displayName)
            r->displayName = localDiskText() + QStringLiteral(" (") + r->remoteName + QLatin1Char(')');
    }
    ExplorerTab tab;
    tab.tabLabel = tabLabel;
    // Shares the list instead of copying it, so drives and volumes found later appear in this tab.
    // refreshLocalTab also recognizes such tabs by this pointer.
    tab.rootItems = _localRootItems;
    tab.panelIndex = _panelIndex;
    tab.tabIndex = int(_tabs.size());
    tab.id = _nextTabId++;
    _tabs << tab;
    _selectedTabIndex = int(_tabs.size()) - 1;
    Q_EMIT tabsChanged();
    Q_EMIT selectedTabChanged(_selectedTabIndex);
}

void ExplorerPanelState::addTab(const QString &name, const QString &remoteType, const QString &provider, bool save)
{
    appLogDebug(QStringLiteral("addTab: ") + name);
    // A remote that is already known keeps its full item. Otherwise one is built from the
    // arguments, and an empty provider stays unset.
    RemoteItemPtr item = FetchRemoteList::instance().getRemoteItem(name);
    if (!item) {
        RemoteItem::Fields f;
        if (!provider.isEmpty())
            f.provider = provider;
        item = std::make_shared<RemoteItem>(name, remoteType, f);
    }
    UsageDataCollector::instance().logEvent(
        QStringLiteral("open_remote_add_tab"),
        QJsonObject{{QStringLiteral("type"), remoteType}, {QStringLiteral("provider"), provider}});
    addTabWithRootItems({item});
    // loadTabs passes false, since saving after each restored tab would overwrite the stored list
    // with a partly restored one.
    if (save)
        saveTabs();
}

void ExplorerPanelState::removeTabByIndex(int index, bool save)
{
    // In the first panel a local tab at index 0 cannot be closed; the request is ignored, though a
    // requested save still happens.
    const bool fixedLocal = _isFirst && index == 0 && !_tabs.isEmpty() && _tabs.first().isLocal();
    if (!fixedLocal && index >= 0 && index < _tabs.size()) {
        _tabs.removeAt(index);
        // Keeps the same tab selected when one before it goes: with tab 2 selected, removing tab 1
        // gives 1. Removing the selected tab 2 itself also gives 1, its left neighbour, and the
        // index never drops below 0.
        if (_selectedTabIndex >= index)
            _selectedTabIndex = std::max(0, _selectedTabIndex - 1);
        Q_EMIT tabsChanged();
        Q_EMIT selectedTabChanged(_selectedTabIndex);
    }
    if (save)
        saveTabs();
}

void ExplorerPanelState::removeTab(quint64 id)
{
    const int index = indexOfTab(id);
    if (index < 0)
        return;
    removeTabByIndex(index, true);
}

void ExplorerPanelState::removeTabByRemoteName(const QString &name)
{
    for (int i = 0; i < _tabs.size(); ++i) {
        const RemoteItemPtr r = _tabs[i].firstRoot();
        if (r && r->remoteName == name) {
            // Stops at the first match, because the removal shifts the indices this loop runs on.
            // Further tabs of the same remote stay open.
            removeTabByIndex(i, true);
            return;
        }
    }
}

QMap<QString, QString> ExplorerPanelState::selectTab(int index)
{
    // An index out of range returns an empty map and leaves the selection and its signal alone.
    if (index < 0 || index >= _tabs.size())
        return {};
    setSelected(index);
    const ExplorerTab &tab = _tabs[index];
    const RemoteItemPtr r = tab.firstRoot();
    QMap<QString, QString> out;
    out.insert(QStringLiteral("currentRemoteName"), r ? r->remoteName : QString());
    // The folder last chosen in the tab comes first, then the root's starting path, then an empty
    // string.
    out.insert(QStringLiteral("path"), tab.selectedFolder ? tab.selectedFolder->Path : (r ? r->path : QString()));
    return out;
}

void ExplorerPanelState::selectOrAddTabUsingRemoteName(const QString &name)
{
    // The name may carry a path; only the part naming the file system is compared with the tabs.
    const QString fs = getFsAndPath(name).first;
    // Any local tab will do for a local path, whichever root it starts with. When there is none,
    // nothing is opened.
    if (isLocalFs(fs)) {
        for (int i = 0; i < _tabs.size(); ++i) {
            if (_tabs[i].isLocal()) {
                selectTab(i);
                return;
            }
        }
        return;
    }
    for (int i = 0; i < _tabs.size(); ++i) {
        const RemoteItemPtr r = _tabs[i].firstRoot();
        if (r && !r->isLocal && r->remoteName == fs) {
            selectTab(i);
            return;
        }
    }
    // The name alone gives no type, so the literal "remote" is passed.
    addTabWithRootItems({std::make_shared<RemoteItem>(fs, QStringLiteral("remote"))});
    saveTabs();
}

bool ExplorerPanelState::isRemoteTabOpen(const QString &name) const
{
    for (const ExplorerTab &t : _tabs) {
        const RemoteItemPtr r = t.firstRoot();
        if (r && !r->isLocal && r->remoteName == name)
            return true;
    }
    return false;
}

std::pair<QString, QString> ExplorerPanelState::getCurrentRemoteAndPath(int tabIndex) const
{
    if (_tabs.isEmpty())
        return {};
    // An index out of range, such as -1, stands for the selected tab. The second check covers a
    // selection that does not fit either.
    const int index = tabIndex >= 0 && tabIndex < _tabs.size() ? tabIndex : _selectedTabIndex;
    if (index < 0 || index >= _tabs.size())
        return {};
    const ExplorerTab &tab = _tabs[index];
    const RemoteItemPtr first = tab.firstRoot();
    QString remote = first ? first->remoteName : QString();
    QString path = first ? first->path : QString();
    if (tab.selectedFolder) {
        // A tab can hold several roots, so the chosen folder may belong to another one than the
        // first. Its own remote must then go with its path, or the pair would not match.
        if (tab.selectedFolder->remoteItem)
            remote = tab.selectedFolder->remoteItem->remoteName;
        path = tab.selectedFolder->Path;
    }
    return {remote, path};
}

void ExplorerPanelState::reorderTab(int from, int to)
{
    if (from == to || from < 0 || from >= _tabs.size() || to < 0 || to > _tabs.size())
        return;
    // Nothing goes before the fixed local tab, and it stays first.
    if (_isFirst && !_tabs.isEmpty()) {
        if (from == 0 && _tabs.first().isLocal())
            return;
        if (to == 0 && !_tabs[from].isLocal())
            return;
    }
    // The tab lands just before the one it was dropped on (at the end for
    // the position after the last tab).
    const int dest = from < to ? to - 1 : to;
    // The selection follows the tab, not the position, so its id is taken before the move and
    // looked up afterwards. With tabs A, B, C and A selected, moving from 0 to 3 gives destination
    // 2, the order B, C, A and the selected index 2.
    const quint64 selectedId = _tabs.value(_selectedTabIndex).id;
    if (dest != from)
        _tabs.move(from, dest);
    const int selected = indexOfTab(selectedId);
    if (selected >= 0)
        _selectedTabIndex = selected;
    Q_EMIT tabsChanged();
    Q_EMIT selectedTabChanged(_selectedTabIndex);
    saveTabs();
}

void ExplorerPanelState::saveTabs()
{
    QStringList entries;
    for (const ExplorerTab &t : std::as_const(_tabs)) {
        // Local tabs are left out because start() builds the first panel's local tab anew. A tab
        // without roots has no remote to restore. An empty result is still written, so closing the
        // last remote tab is remembered.
        if (!t.isLocal() && t.firstRoot())
            entries << t.savedEntry();
    }
    Preferences::instance().setStringList(tabsKey(), entries);
}

QCoro::Task<> ExplorerPanelState::loadTabs()
{
    QPointer<ExplorerPanelState> self = this;
    // Read before the wait, so what is restored is the list stored when loading began.
    const std::optional<QStringList> saved = Preferences::instance().getStringList(tabsKey());
    const QStringList remotes = co_await API::fetchRemoteItems();
    if (!self || !saved)
        co_return;
    for (const QString &entry : *saved) {
        // value() gives an empty string for a missing part, so an entry with fewer than three
        // parts still loads.
        const QStringList parts = entry.split(QLatin1Char('/'));
        const QString label = parts.value(0);
        const QString remoteType = parts.value(1);
        const QString provider = parts.value(2);
        // The local disk has its own way of being opened and is not restored from an entry with
        // its label.
        if (label == localDiskText())
            continue;
        // A remote that no longer exists is skipped here, and its entry disappears from the
        // preferences at the next saveTabs.
        if (remotes.contains(label)) {
            addTab(label, remoteType, provider, false);
        } else {
            appLogWarning(QStringLiteral("loadTabs: remote '%1' not found, skipping.").arg(label));
        }
    }
}

void ExplorerPanelState::resetTabs()
{
    _tabs.clear();
    _selectedTabIndex = 0;
    Q_EMIT tabsChanged();
    Q_EMIT selectedTabChanged(0);
    // Runs as its own task. The save below need not wait for it, because local tabs are never
    // written; the stored list ends up empty.
    if (_isFirst)
        startTask(addLocalDiskTab(), QStringLiteral("Opening the local disk tab"));
    saveTabs();
}

void ExplorerPanelState::handleSelectedItemChanged(quint64 tabId, FileItemPtr folder)
{
    // The tab may have been closed before its tree reports a folder, and an unknown id is then
    // ignored.
    const int index = indexOfTab(tabId);
    if (index >= 0)
        _tabs[index].selectedFolder = std::move(folder);
}

// ---- The local-disk tab -------------------------------------------------------------------

RemoteItemPtr ExplorerPanelState::makeLocalRoot(const QString &name, const QString &path) const
{
    // The name is the root itself and the path a folder below it without a leading slash, such as
    // "C:/" with "Users/me", or "/" with "home/me".
    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = path;
    return std::make_shared<RemoteItem>(name, QStringLiteral("local"), f);
}

QCoro::Task<> ExplorerPanelState::addLocalDiskTab()
{
    const QString label = localDiskText();
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    // Without a connection the Windows way is taken, as in refreshLocalTab.
    const QString os = c ? c->os : QStringLiteral("windows");
    QPointer<ExplorerPanelState> self = this;
    if (os == QLatin1String("windows")) {
        co_await prepareLocalTabWindows();
        if (self)
            addLocalTab(label);
    } else if (os == QLatin1String("macos")) {
        co_await prepareLocalTabMacOS();
        if (!self)
            co_return;
        // The tab is shown before the volumes are read, which may wait for share lookups. The
        // volumes then join the shared list. Preparing must come first, because it clears that
        // list.
        addLocalTab(label);
        startVolumesWatcher();
        co_await updateMountedVolumes();
    } else if (os == QLatin1String("linux")) {
        QString home;
        // HOME describes this computer, so it is used only for an internal connection. Otherwise
        // the root's path stays empty.
        if (c && c->isInternal) {
            const LocalDiskPlaces &places = LocalDiskPlaces::current();
            home = places.environment ? places.environment(QStringLiteral("HOME")).value_or(QString()) : QString();
        }
        // Paths below a root carry no leading "/".
        while (home.startsWith(QLatin1Char('/')))
            home.remove(0, 1);
        // With both loops "/home/me/" becomes "home/me", and a bare "/" becomes empty.
        while (home.endsWith(QLatin1Char('/')))
            home.chop(1);
        appLogDebug(QStringLiteral("Adding local disk for Linux: /, path: ") + home);
        _localRootItems->clear();
        *_localRootItems << makeLocalRoot(QStringLiteral("/"), home);
        addLocalTab(label);
    } else if (os == QLatin1String("android") || os == QLatin1String("ios")) {
        appLogDebug(QStringLiteral("No local disk tab for Android or iOS."));
    } else {
        appLogError(QStringLiteral("Unsupported OS for local disk tab: ") + os);
    }
}

QCoro::Task<> ExplorerPanelState::prepareLocalTabWindows()
{
    const LocalDiskPlaces &places = LocalDiskPlaces::current();
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    const bool internal = c && c->isInternal;
    std::optional<QString> homeDrive;
    QString homePath;
    const std::optional<QString> profile =
        places.environment ? places.environment(QStringLiteral("UserProfile")) : std::nullopt;
    // Three characters are needed for drive letter, colon and separator: "C:\Users\me" gives the
    // drive "C:" and the path "Users/me".
    if (internal && profile && profile->size() >= 3) {
        homeDrive = profile->left(1) + QLatin1Char(':');
        homePath = profile->mid(3);
        homePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
        appLogDebug(QStringLiteral("userHomeDrive: ") + *homeDrive);
        appLogDebug(QStringLiteral("userHomePath: ") + homePath);
    }
    // Open local tabs share this list, so they have no roots until the drives have arrived.
    _localRootItems->clear();
    appLogDebug(QStringLiteral("Getting local drives for Windows: embeddedRclone = ") +
                (internal ? QStringLiteral("true") : QStringLiteral("false")));
    QPointer<ExplorerPanelState> self = this;
    QList<WindowsDrive> drives;
    if (places.drives)
        drives = co_await places.drives(internal);
    // The panel may be destroyed while the drives are read, and _localRootItems with it.
    if (!self)
        co_return;
    appLogDebug(QStringLiteral("Found %1 local drives.").arg(drives.size()));
    for (const WindowsDrive &d : drives) {
        const QString name = d.driveLetter + QLatin1Char('/');
        appLogDebug(QStringLiteral("Adding local disk: ") + name);
        // Compared without regard to case, as the profile may say "c:" and the drive list "C:".
        // Only the home drive gets a starting path.
        const bool home = homeDrive && d.driveLetter.toUpper() == homeDrive->toUpper();
        *_localRootItems << makeLocalRoot(name, home ? homePath : QString());
    }
    // Must follow the drives: a cloud folder replaces an equal root that is already in the list.
    addLocalCloudRootItems();
}

void ExplorerPanelState::addLocalCloudRootItems()
{
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    // The cloud folders are looked up on this computer, so they mean nothing to an rclone that is
    // not internal.
    if (!c || !c->isInternal) {
        appLogDebug(QStringLiteral("Skipping local cloud folders for non-embedded rclone."));
        return;
    }
    appLogDebug(QStringLiteral("Adding local cloud folders..."));
    const LocalDiskPlaces &places = LocalDiskPlaces::current();
    const QList<CloudFolder> folders = places.cloudFolders ? places.cloudFolders() : QList<CloudFolder>();
    for (const CloudFolder &kind : folders) {
        const QString title = cloudFolderTypeTitle(kind.type);
        QStringList names;
        for (const auto &n : kind.displayName)
            names << n.value_or(QStringLiteral("null"));
        appLogDebug(QStringLiteral("Found local cloud folder: %1, paths: [%2], displayNames: [%3]")
                        .arg(title, kind.path.join(QStringLiteral(", ")), names.join(QStringLiteral(", "))));
        bool any = false;
        for (const QString &p : kind.path)
            any = any || !p.isEmpty();
        if (!any) {
            appLogDebug(QStringLiteral("No valid paths found for %1. Skipping.").arg(title));
            continue;
        }
        for (int i = 0; i < kind.path.size(); ++i) {
            const QString raw = kind.path[i];
            if (raw.isEmpty())
                continue;
            // The list of names may be shorter than the list of paths, or hold gaps; the title of
            // the folder type then stands in.
            const QString name = kind.displayName.value(i).value_or(title);
            appLogDebug(QStringLiteral("Adding local cloud folder: %1, path: %2").arg(name, raw));
            // "\" separates only on Windows; on macOS it is part of a name.
            const QString posix = convertToPosixPath(raw, c->os == QLatin1String("windows"));
            QString rootName;
            QString rootPath;
            if (posix.startsWith(QLatin1Char('/'))) {
                // A folder of a "/"-rooted machine: the root is "/" itself.
                rootName = QStringLiteral("/");
                rootPath = posix.mid(1);
            } else {
                // "C:/Users/me/Drive" splits into the root "C:/" and the path "Users/me/Drive",
                // the same form the drive roots have.
                rootName = posix.left(3);
                rootPath = posix.mid(3);
            }
            // A root with the same name and path is dropped first, so a folder reported twice
            // appears once, with the name and options of the later report.
            _localRootItems->removeIf(
                [&](const RemoteItemPtr &r) { return r->isLocal && r->remoteName == rootName && r->path == rootPath; });
            RemoteItem::Fields f;
            f.isLocal = true;
            f.path = rootPath;
            f.displayName = name;
            f.options = QJsonObject{{kLocalCloudFolderOption, true},
                                    {QStringLiteral("_localCloudRemoteType"), cloudFolderTypeRemoteType(kind.type)}};
            *_localRootItems << std::make_shared<RemoteItem>(rootName, QStringLiteral("local"), f);
        }
    }
}

QCoro::Task<> ExplorerPanelState::prepareLocalTabMacOS()
{
    const LocalDiskPlaces &places = LocalDiskPlaces::current();
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    QString home;
    // The home folder is put together from the user name, without a leading slash. Without an
    // internal connection or a name it stays empty.
    if (c && c->isInternal && places.userName) {
        const QString user = places.userName();
        if (!user.isEmpty())
            home = QStringLiteral("Users/") + user;
    }
    appLogDebug(QStringLiteral("Adding local disk for macOS: /, path: ") + home);
    _localRootItems->clear();
    *_localRootItems << makeLocalRoot(QStringLiteral("/"), home);
    addLocalCloudRootItems();
    // The flag changes only the log here. Reading the volumes is up to updateMountedVolumes, which
    // goes by the connection's system.
    if (!places.hostIsMacOS) {
        appLogDebug(QStringLiteral("Skipping SMB mounts: not macOS."));
        appLogDebug(QStringLiteral("Skipping mounted volumes: not macOS."));
    }
    // Nothing is awaited here, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<> ExplorerPanelState::refreshLocalTab()
{
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    QPointer<ExplorerPanelState> self = this;
    if (c && c->os == QLatin1String("macos")) {
        // On macOS only the mounted volumes are compared and the shared list is patched, so the
        // tabs need no rebuilding.
        co_await updateMountedVolumes();
        co_return;
    }
    // Linux and the mobile systems have nothing to refresh. No connection counts as Windows.
    if (c && c->os != QLatin1String("windows"))
        co_return;
    co_await prepareLocalTabWindows();
    if (!self)
        co_return;
    QList<quint64> rebuilt;
    for (int i = 0; i < _tabs.size(); ++i) {
        // The pointer test catches a tab whose shared list has just become empty: it has no first
        // root, so isLocal() is false for it.
        if (!_tabs[i].isLocal() && _tabs[i].rootItems != _localRootItems)
            continue;
        ExplorerTab tab;
        tab.tabLabel = _tabs[i].tabLabel;
        tab.panelIndex = _panelIndex;
        tab.tabIndex = i;
        tab.rootItems = _localRootItems;
        // The rebuilt tab counts as a new one, so reports that still carry the old id no longer
        // find it. Label, position and chosen folder are carried over.
        tab.id = _nextTabId++;
        tab.selectedFolder = _tabs[i].selectedFolder;
        _tabs[i] = tab;
        rebuilt << tab.id;
    }
    if (rebuilt.isEmpty())
        co_return;
    Q_EMIT tabsChanged();
    // After the new tab bodies have been drawn, their trees forget the old listings.
    Clock::get().callLater(Ms(500), this, [this, rebuilt]() {
        // Ids are kept instead of indices, because tabs may be moved or closed during the half
        // second.
        for (quint64 id : rebuilt)
            Q_EMIT treeRefreshRequested(id);
    });
}

// ---- Volume watcher (macOS connection) ----------------------------------------------------

QString ExplorerPanelState::volumesRootRelative() const
{
    // Gives "Volumes" for "/Volumes", the slashless form in which root paths are stored and
    // compared.
    QString root = QDir::cleanPath(LocalDiskPlaces::current().volumesRoot);
    while (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    return root;
}

bool ExplorerPanelState::isVolumesEntry(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const QString root = QDir::cleanPath(LocalDiskPlaces::current().volumesRoot);
    // The added slash keeps a neighbour such as "/VolumesOld" from matching "/Volumes".
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

void ExplorerPanelState::startVolumesWatcher()
{
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    // With a watcher already running, a further call does nothing, so changes are not reported
    // twice.
    if (!c || c->os != QLatin1String("macos") || _watcher)
        return;
    const QString root = QDir::cleanPath(LocalDiskPlaces::current().volumesRoot);
    if (!QFileInfo(root).isDir()) {
        appLogDebug(QStringLiteral("Cannot start /Volumes watcher: directory missing"));
        return;
    }
    _watcher = new QFileSystemWatcher(this);
    if (!_watcher->addPath(root)) {
        appLogError(QStringLiteral("Failed to watch /Volumes: the folder cannot be watched"));
        // Deleted and reset, so that a later call can try again instead of stopping at the check
        // for an existing watcher.
        delete _watcher;
        _watcher = nullptr;
        return;
    }
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        if (isVolumesEntry(path))
            scheduleVolumesRefresh();
    });
}

void ExplorerPanelState::stopVolumesWatcher()
{
    // 0 means that no timer is pending. A pending one is cancelled too, so that no refresh follows
    // once watching has stopped.
    if (_volumesTimer) {
        Clock::get().cancel(_volumesTimer);
        _volumesTimer = 0;
    }
    delete _watcher;
    _watcher = nullptr;
}

void ExplorerPanelState::scheduleVolumesRefresh()
{
    // Each change restarts the wait, so a burst of changes while a disk is mounted leads to one
    // reading, a second after the last of them.
    if (_volumesTimer)
        Clock::get().cancel(_volumesTimer);
    _volumesTimer = Clock::get().callLater(Ms(1000), this, [this]() {
        // Cleared first, so that a change arriving during the reading does not cancel a timer that
        // has already fired.
        _volumesTimer = 0;
        startTask(updateMountedVolumes(), QStringLiteral("Reading the mounted volumes"));
    });
}

QList<ExplorerPanelState::MountedVolume> ExplorerPanelState::listMountedVolumes() const
{
    const QString root = QDir::cleanPath(LocalDiskPlaces::current().volumesRoot);
    QList<MountedVolume> out;
    QDir dir(root);
    if (!dir.exists())
        return out;
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    const QString rel = volumesRootRelative();
    for (const QFileInfo &e : entries) {
        const QString relativePath = rel + QLatin1Char('/') + e.fileName();
        // The directory filter also lets links to directories through. On macOS the startup disk
        // usually appears here as a link to "/", which already has its own root.
        if (e.isSymLink()) {
            appLogDebug(QStringLiteral("Skipping mounted volume (is a symbolic link): ") + relativePath);
            continue;
        }
        // Empty when the folder no longer exists, for example when the volume was unmounted after
        // the listing was read.
        const QString resolved = e.canonicalFilePath();
        if (resolved.isEmpty()) {
            appLogDebug(QStringLiteral("Failed to resolve mounted volume %1: no such folder").arg(relativePath));
            continue;
        }
        if (resolved == QLatin1String("/")) {
            appLogDebug(QStringLiteral("Skipping mounted volume (resolves to root /): ") + relativePath);
            continue;
        }
        out << MountedVolume{relativePath, e.fileName()};
    }
    return out;
}

QCoro::Task<RemoteItemPtr> ExplorerPanelState::createRemoteItemForVolume(MountedVolume volume)
{
    const LocalDiskPlaces &places = LocalDiskPlaces::current();
    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = volume.relativePath;
    f.displayName = volume.name;
    // The volume's node stands for the volume's own folder.
    f.options = QJsonObject{{kLocalVolumeOption, true}};
    if (places.smbShare) {
        // The lookup takes an absolute path, so the leading slash that the stored path lacks is
        // put back.
        const std::optional<LocalDiskPlaces::SmbShare> share =
            co_await places.smbShare(QLatin1Char('/') + volume.relativePath);
        if (share) {
            f.options->insert(QStringLiteral("smbRemotePath"), share->remote);
            f.options->insert(QStringLiteral("smbLocalPath"), share->local);
            f.options->insert(QStringLiteral("smbMountedBy"), share->mountedBy);
            // A share's remote address, when not blank, is shown in place of the folder name.
            if (!share->remote.trimmed().isEmpty())
                f.displayName = share->remote.trimmed();
        }
    }
    // The root name "/" together with a path below the volumes folder is what updateMountedVolumes
    // later recognizes this item by.
    co_return std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
}

QCoro::Task<> ExplorerPanelState::updateMountedVolumes()
{
    const std::optional<LocalDiskPlaces::Connection> c = connection();
    // Only one run at a time: it waits in the middle, and a second run would see the same volumes
    // as new and add them twice. A call made meanwhile returns at once and is not queued.
    if (!c || c->os != QLatin1String("macos") || _isUpdatingVolumes)
        co_return;
    _isUpdatingVolumes = true;
    QPointer<ExplorerPanelState> self = this;
    const QList<MountedVolume> current = listMountedVolumes();
    const QString prefix = volumesRootRelative() + QLatin1Char('/');
    QMap<QString, RemoteItemPtr> existing;
    // Picks the volume roots out of the shared list by path, so the "/" root with the home folder
    // and the cloud folders elsewhere are never taken for unmounted volumes.
    for (const RemoteItemPtr &r : std::as_const(*_localRootItems)) {
        if (r->isLocal && r->remoteName == QLatin1String("/") && r->path.startsWith(prefix))
            existing.insert(r->path, r);
    }
    QSet<QString> currentPaths;
    QList<RemoteItemPtr> added;
    for (const MountedVolume &v : current) {
        currentPaths.insert(v.relativePath);
        // A volume already listed keeps its item, so its share is not looked up again.
        if (existing.contains(v.relativePath))
            continue;
        const RemoteItemPtr item = co_await createRemoteItemForVolume(v);
        if (!self)
            co_return;
        added << item;
    }
    // With A and B listed and B and C now mounted, C is added, A is removed and B is untouched.
    QList<RemoteItemPtr> removed;
    for (const RemoteItemPtr &r : std::as_const(existing)) {
        if (!currentPaths.contains(r->path))
            removed << r;
    }
    if (!added.isEmpty() || !removed.isEmpty()) {
        for (const RemoteItemPtr &r : std::as_const(removed)) {
            // Matched by name and path instead of by pointer, so an equal entry goes along with
            // it.
            _localRootItems->removeIf(
                [&](const RemoteItemPtr &x) { return x->remoteName == r->remoteName && x->path == r->path; });
        }
        *_localRootItems << added;
        // The signals come after the list is complete, so a listener that reads the roots finds
        // both additions and removals done. An unchanged set of volumes emits nothing.
        for (const RemoteItemPtr &r : std::as_const(added))
            Q_EMIT localVolumeAdded(r);
        for (const RemoteItemPtr &r : std::as_const(removed))
            Q_EMIT localVolumeRemoved(r);
    }
    // Has to be reached on every path on which the panel survives, or no later refresh would run.
    // The one earlier exit after the flag is set is taken when the panel is gone.
    _isUpdatingVolumes = false;
}
