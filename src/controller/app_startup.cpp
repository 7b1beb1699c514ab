#include "controller/app_startup.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shell/app_lock.h"
#include "db/database.h"
#include "platform/early_rclone_plan.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "util/started_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {
const QString kChildSwitch = QStringLiteral("--client-window-standalone");

// Where the process is: in the start-up steps, with its window up, or
// ending.
enum class Phase { Starting, Running, Finishing };
Phase g_phase = Phase::Starting;
// A signal that came once the start-up had ended but before the main event
// loop ran: exiting then reaches no loop (the main loop, when it starts,
// would run on), so the request is kept for main() to see.
bool g_exitRequested = false;
bool g_leaveRcloneRunning = false;

std::unique_ptr<QLockFile> &instanceLock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

QList<QWindow *> appWindows()
{
    QList<QWindow *> windows;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return windows;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->type() == Qt::Window || w->type() == Qt::Dialog)
            windows.append(w);
    }
    return windows;
}

void showWindows()
{
    for (QWindow *w : appWindows()) {
        if (w->type() != Qt::Window)
            continue;
        if (w->windowState() & Qt::WindowMinimized)
            w->showNormal();
        else
            w->show();
        w->raise();
        w->requestActivate();
    }
}

void hideWindows()
{
    for (QWindow *w : appWindows())
        w->hide();
}

bool anyWindowVisible()
{
    for (QWindow *w : appWindows()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

template<class F, class... A>
void callHook(const F &hook, A &&...args)
{
    if (hook)
        hook(std::forward<A>(args)...);
}

void joinCommClient()
{
    CommClient &client = CommClient::instance();
    client.setJobsRunningQuery([]() -> std::optional<bool> {
        const auto &query = AppStartup::hooks().jobsRunning;
        return query ? query() : std::nullopt;
    });
    // "terminate" and "auth_failed" may come while the start-up steps still
    // wait in their own event loop: end at once then, as for a signal.
    client.setExitHandler([](int code) {
        if (g_phase != Phase::Starting) {
            QCoreApplication::exit(code);
            return;
        }
        Global::removeTempFolder();
        std::fflush(stdout);
        std::_Exit(code);
    });
    QObject::connect(&client, &CommClient::showWindowRequested, &client, &showWindows);
    QObject::connect(&client, &CommClient::hideWindowRequested, &client, &hideWindows);
}

void joinCommServer()
{
    CommServer &server = CommServer::instance();
    server.setVisibilityQuery([]() {
        const auto &query = AppStartup::hooks().mainWindowVisible;
        return query ? query() : anyWindowVisible();
    });
    server.setActivateHandler([]() -> QCoro::Task<bool> {
        const auto activate = AppStartup::hooks().activateMainWindow;
        if (activate)
            co_return co_await activate();
        showWindows();
        co_return !appWindows().isEmpty();
    });
}

// Empties the plain preference store; the encrypted values kept in the same
// file stay.
void clearPlainPreferences()
{
    auto &prefs = Preferences::instance();
    const QString securePrefix = QString::fromLatin1(SecureSharedPreferences::kPrefix);
    for (const QString &key : prefs.keys()) {
        if (!key.startsWith(securePrefix))
            prefs.remove(key);
    }
}

void initDatabase()
{
    JobDatabase::setFolderSetting([]() { return SettingsController::instance().state()->databaseFolder; },
                                  [](const QString &folder) { SettingsController::instance().updateDatabaseFolder(folder); });
    JobDatabase::setOtherWindowsRunning([]() {
        // A child window always has the main window beside it.
        return !Global::isMainWindow() || CommServer::instance().windowCount() > 0;
    });
    JobDatabase::startUp();
}
} // namespace

StartupCommandLine StartupCommandLine::parse(const QStringList &arguments)
{
    StartupCommandLine line;
    const QString first = arguments.value(0);
    if (first == kChildSwitch) {
        line.kind = Kind::Invalid;
        if (arguments.size() < 4)
            return line;
        bool idOk = false;
        bool portOk = false;
        const int id = arguments[1].toInt(&idOk);
        const int port = arguments[2].toInt(&portOk);
        if (!idOk || !portOk || id <= 0 || port <= 0 || port > 65535 || arguments[3].isEmpty())
            return line;
        line.kind = Kind::ChildWindow;
        line.windowId = id;
        line.commPort = port;
        line.authKey = arguments[3];
        return line;
    }
    line.skipInstanceCheck = first == QLatin1String("--password-command");
    line.clearPreferences = first == QLatin1String("--clear-preferences");
    return line;
}

AppStartup::Hooks &AppStartup::hooks()
{
    static Hooks h;
    return h;
}

QString AppStartup::instanceLockPath()
{
    return QFileInfo(Preferences::filePath()).absoluteDir().filePath(QStringLiteral("tarnvale.lock"));
}

AppStartup::InstanceLock AppStartup::acquireInstanceLock()
{
    using Outcome = InstanceLock::Outcome;
    auto &lock = instanceLock();
    if (lock && lock->isLocked())
        return {Outcome::taken, {}};
    const QString path = instanceLockPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return {Outcome::failed, QStringLiteral("its folder cannot be made")};
    // Once more after a lock that names no process was taken away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto candidate = std::make_unique<QLockFile>(path);
        // Never stale by age: a lock is stale only when its process is gone.
        candidate->setStaleLockTime(0);
        if (candidate->tryLock(0)) {
            lock = std::move(candidate);
            return {Outcome::taken, {}};
        }
        if (candidate->error() == QLockFile::PermissionError)
            return {Outcome::failed, QStringLiteral("permission denied")};
        if (candidate->error() != QLockFile::LockFailedError)
            return {Outcome::failed, QStringLiteral("it cannot be written; is the disk full?")};
        // It names a process of this application that runs (an ended one
        // makes it stale, and it was taken over above).
        qint64 pid = 0;
        QString host;
        QString application;
        if (candidate->getLockInfo(&pid, &host, &application))
            return {Outcome::heldByAnother, {}};
        // It names nobody: written only in part (an end in the middle of
        // its writing, a power cut). It holds while a process holds it
        // locked; else no start would ever get past it.
        const std::optional<bool> held = EarlyRclone::lockFileHeld(QFile::encodeName(path).toStdString());
        if (!held)
            return {Outcome::failed, QStringLiteral("it cannot be read")};
        if (*held)
            return {Outcome::heldByAnother, {}};
        appLogWarning(QStringLiteral("The instance lock %1 names no process and nobody holds it: removed").arg(path));
        if (!QFile::remove(path))
            break;
    }
    return {Outcome::failed, QStringLiteral("it names no process and cannot be removed")};
}

void AppStartup::releaseInstanceLock()
{
    instanceLock().reset();
}

void AppStartup::joinUsageCollector()
{
    // Once per controller (tests make new ones).
    static QPointer<QObject> joinedSettings;
    static QPointer<QObject> joinedConnections;
    auto &settings = SettingsController::instance();
    if (joinedSettings != &settings) {
        joinedSettings = &settings;
        const auto apply = [](const SettingsStatePtr &state) {
            auto &usage = UsageDataCollector::instance();
            usage.setServerAddress(QUrl(state->usageServerAddress));
            usage.setSecurityKey(state->usageSecurityKey);
        };
        apply(settings.state());
        QObject::connect(&settings, &SettingsController::stateChanged, &settings, apply);
    }
    auto &connections = ConnectionController::instance();
    if (joinedConnections != &connections) {
        joinedConnections = &connections;
        QObject::connect(&connections, &ConnectionController::connectionSelected, &connections, [](bool isInternal) {
            UsageDataCollector::instance().logEvent(QStringLiteral("connection_selected"),
                                                    QJsonObject{{QStringLiteral("is_internal"), isInternal}});
        });
    }
}

QCoro::Task<> AppStartup::initEmbeddedRclone()
{
    auto &connections = ConnectionController::instance();
    co_await connections.init();
    const RcloneSettings rclone = loadRcloneSettings(Preferences::instance());
    auto &manager = EmbeddedRcloneManager::instance();
    const RcloneStartResponse response = co_await manager.start(rclone.configPath, rclone.globalFlags,
                                                                rclone.logFilePath, rclone.rclonePath,
                                                                rclone.logEnabled, rclone.logLevel);
    // The main window owns the embedded rclone: an rclone of this home left
    // by an application that could not end it is ended now.
    if (Global::isMainWindow())
        co_await manager.endLeftoverRclones();
    if (!response.success) {
        appLogError(response.message);
        co_return;
    }
    const int port = EmbeddedRcloneManager::instance().port();
    appLogInfo(QStringLiteral("Local Rclone started at port = %1").arg(port));
    const ConnectionInfoPtr internal = EmbeddedRcloneManager::makeInternalConnection(port);
    co_await ConnectionController::instance().setInternalConnection(internal);

    auto &settings = SettingsController::instance();
    // config/paths goes to the selected connection: ask only when that is
    // the embedded rclone, and never let an empty answer (rclone without the
    // call) wipe the stored location.
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (selected && selected->isInternal) {
        const QString configPath = co_await API::getConfigPath();
        if (!configPath.isEmpty())
            settings.updateLocalRcloneConfigLocation(configPath);
    }
    settings.updateLocalRcloneLocation(EmbeddedRcloneManager::instance().rcloneExePath());
}

QCoro::Task<std::optional<int>> AppStartup::_run(QStringList arguments)
{
    // 1. The window id and, in a child window, its channel port and key.
    const StartupCommandLine line = StartupCommandLine::parse(arguments);
    if (line.kind == StartupCommandLine::Kind::Invalid) {
        appLogError(QStringLiteral("%1 needs a window id, a port and a key").arg(kChildSwitch));
        co_return 1;
    }
    Global::setWindowId(line.windowId);
    if (line.kind == StartupCommandLine::Kind::ChildWindow) {
        Global::setCommPort(line.commPort);
        Global::setCommClientAuthKey(line.authKey);
    }
    appLogInfo(QStringLiteral("windowId = %1").arg(line.windowId));

    // 2. One main window per user: a second copy hands over and ends.
    if (!line.skipInstanceCheck && Global::isMainWindow()) {
        const InstanceLock lock = acquireInstanceLock();
        if (lock.outcome == InstanceLock::Outcome::failed) {
            // No window comes: said where whoever started it can see it.
            const QString text = QStringLiteral("Tarnvale cannot start: its instance lock %1 cannot be taken (%2)")
                                     .arg(instanceLockPath(), lock.reason);
            appLogError(text);
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            co_return 1;
        }
        if (lock.outcome == InstanceLock::Outcome::heldByAnother) {
            appLogInfo(QStringLiteral("Another instance is running: activating it"));
            co_await activateCurrentApp();
            co_return 0;
        }
    }
    callHook(hooks().initWindowControl);

    // 3-5. Version, stores, app lock.
    appLogInfo(QStringLiteral("version = ") + Global::appVersion());
    Preferences::instance();
    // When it is not known yet what the rclone executable makes of the
    // global flags, it is learned while the next steps run; on a first start
    // the rclone they most likely come to starts meanwhile too.
    if (Global::isMainWindow() && !line.clearPreferences) {
        const RcloneSettings rclone = loadRcloneSettings(Preferences::instance());
        auto &manager = EmbeddedRcloneManager::instance();
        manager.startAheadOfFirstStart(rclone);
        manager.learnGlobalFlagsAhead(rclone);
    }
    const bool lockOn = AppLock::storedLockOn();
    Global::setAppLockOn(lockOn);
    if (!lockOn)
        Global::setAppLocked(false);

    // 6-7. Settings; the usage collector follows them.
    co_await SettingsController::instance().loadSettings();
    joinUsageCollector();
    if (line.clearPreferences)
        clearPlainPreferences();

    // 9. The instance channel.
    if (!Global::isMainWindow()) {
        joinCommClient();
        const std::optional<QString> key = Global::commClientAuthKey();
        startTask(CommClient::instance().connect(key), QStringLiteral("Connecting to the main instance"));
    } else {
        callHook(hooks().initLaunchAtStartup);
        joinCommServer();
        if (!CommServer::instance().start())
            appLogError(QStringLiteral("The instance server could not listen on any port"));
        callHook(hooks().setAutoUpdater);
    }

    // 10-11. Job database, connections and the embedded rclone.
    initDatabase();
    co_await initEmbeddedRclone();

    // 13. One NAS discovery pass.
    if (Preferences::instance().getBool(QStringLiteral("tarn.autoDetectSynologyNAS")).value_or(true))
        callHook(hooks().startNasDiscovery);

    // 14. The root view's settings holder loads the stores again (after
    // "--clear-preferences" the window runs with the defaults); built here,
    // right before the root view, so its first frame shows what it loaded.
    co_await buildSettingsControllerProvider();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> AppStartup::run(QStringList arguments)
{
    // A step that throws must not leave the process waiting for nothing:
    // the failure is logged and the window still comes up.
    g_phase = Phase::Starting;
    g_exitRequested = false;
    g_leaveRcloneRunning = false;
    std::optional<int> code;
    try {
        code = co_await _run(arguments);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Start-up step failed: ") + QString::fromUtf8(e.what()));
    }
    g_phase = Phase::Running;
    co_return code;
}

bool AppStartup::killsRcloneAtEnd()
{
    return Global::isMainWindow()
           && Preferences::instance().getBool(QStringLiteral("tarn.killRcloneWithApp")).value_or(true);
}

void AppStartup::terminate()
{
    switch (g_phase) {
    case Phase::Running:
        // exit(), not quit(): quit() first asks the windows to close, and a
        // window closes to the tray instead, which would keep us running.
        g_exitRequested = true;
        QCoreApplication::exit(0);
        return;
    case Phase::Finishing:
        return;
    case Phase::Starting:
        break;
    }
    // The start-up steps wait inside their own event loop, which an early
    // quit would leave with its coroutine still pending: end here instead.
    appLogInfo(QStringLiteral("Terminated during start-up"));
    if (killsRcloneAtEnd())
        EmbeddedRcloneManager::instance().stop();
    else
        EmbeddedRcloneManager::instance().leaveRunning();
    releaseInstanceLock();
    Global::removeTempFolder();
    std::fflush(stdout);
    std::_Exit(0);
}

bool AppStartup::exitRequested()
{
    return g_exitRequested;
}

void AppStartup::startApp(const std::function<void()> &showRootWindow)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("run_main_app"));
    showRootWindow();
    Clock::get().callLater(Ms(kSchedulerDelayMs), QCoreApplication::instance(),
                           []() { callHook(AppStartup::hooks().startScheduler); });
    callHook(hooks().positionMainWindow);
}

void AppStartup::leaveRcloneRunning()
{
    g_leaveRcloneRunning = true;
}

QCoro::Task<> AppStartup::finish()
{
    g_phase = Phase::Finishing;
    if (g_leaveRcloneRunning || !killsRcloneAtEnd()) {
        EmbeddedRcloneManager::instance().leaveRunning();
        co_return;
    }
    co_await EmbeddedRcloneManager::instance().kill();
}
