/*
 * Remembers the process's root window, places and shows it, starts further windows as processes of
 * their own, and decides what closing a window means. A closing main window hides behind the tray
 * icon, or quits the application when there is no tray. A child window reports to the main process
 * and then ends its own. The launcher, the tray test and the exit handler are handed out by
 * reference, so they can be replaced.
 */
#include "view/shell/window_control.h"

#include "controller/shell/app_quit.h"
#include "controller/shell/window_preferences.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "platform/process_launch.h"
#include "service/analytics/usage_data_collector.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "util/window_geometry.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/shell/tray.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {
// A QPointer turns null when the window is destroyed, so window() then returns null and not a
// dangling pointer.
QPointer<QWidget> g_window;
int g_nextWindowId = WindowControl::kFirstChildWindowId;

bool startHidden()
{
    return WindowPreferences::startMinimized();
}

// A plain show() would leave a minimized window minimized; for the others it keeps the state they
// have, such as maximized.
void showAndFocus(QWidget *w)
{
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
}

void placeFirstShow(QWidget *w)
{
    if (startHidden())
        w->hide();
    else
        showAndFocus(w);
}
} // namespace

QWidget *WindowControl::window()
{
    return g_window;
}

void WindowControl::setWindow(QWidget *window)
{
    g_window = window;
}

namespace {
// The displays' work areas, in the order the system lists the displays.
QList<QRectF> workAreas()
{
    QList<QRectF> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas << QRectF(screen->availableGeometry());
    return areas;
}
} // namespace

// Saved geometry is filed under this id, so each arrangement of displays has its own saved place.
QString WindowControl::displayConfigurationId()
{
    return WindowGeometry::displayConfigurationId(workAreas());
}

void WindowControl::saveWindowPositionAndSizeToPrefs(QWidget *window)
{
    if (!window)
        return;
    const QRect frame = window->geometry();
    WindowPreferences::saveGeometry(displayConfigurationId(), WindowGeometry::geometryText(QRectF(frame)));
}

// Returns true when a saved place was used. Saved text that cannot be parsed is treated like none
// at all. The flag, size and position are set before the first show, so the window does not appear
// in one place and then jump to another.
bool WindowControl::restoreWindowPositionAndSizeFromPrefs(QWidget *window)
{
    const std::optional<QString> saved = WindowPreferences::savedGeometry(displayConfigurationId());
    const std::optional<QRectF> geometry = saved ? WindowGeometry::parseWindowInfo(*saved) : std::nullopt;
    window->setWindowState(Qt::WindowNoState);
    // A child window stays out of the taskbar (a tool window there).
    if (!Global::isMainWindow())
        window->setWindowFlag(Qt::Tool, true);
    if (geometry) {
        // A place saved while the window was off the displays (moved away
        // by mistake) would open it out of reach again.
        const QRectF placed = WindowGeometry::keepOnDisplays(*geometry, workAreas());
        // Set before the resize, which respects it: a saved size of 700 x 500 opens as 800 x 600.
        window->setMinimumSize(800, 600);
        window->resize(placed.size().toSize());
        window->move(placed.topLeft().toPoint());
    } else {
        window->setMinimumSize(int(WindowGeometry::kMinWidth), int(WindowGeometry::kMinHeight));
        window->resize(int(WindowGeometry::kMinWidth), int(WindowGeometry::kMinHeight));
        if (Global::isMainWindow()) {
            // Centres the main window by subtracting its own centre from that of the work area.
            // With a work area of 1920 x 1040 at 0,0 and a window of 1000 x 700, that is (959,
            // 519) minus (499, 349), so it moves to (460, 170). A child window gets no position
            // here.
            if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
                window->move(screen->availableGeometry().center() - window->rect().center());
        }
    }
    placeFirstShow(window);
    return geometry.has_value();
}

void WindowControl::showMainWindow()
{
    if (g_window)
        showAndFocus(g_window);
}

void WindowControl::showAllWindow()
{
    // The broadcast is for the windows in other processes; this process's own window is shown
    // directly.
    CommServer::instance().broadcastMessage(QStringLiteral("show_window"));
    showMainWindow();
}

int WindowControl::nextWindowId()
{
    return g_nextWindowId;
}

std::function<bool(QString, QStringList)> &WindowControl::launcher()
{
    static std::function<bool(QString, QStringList)> launch = [](QString program, QStringList arguments) {
        // The window lives on its own (the main window tells it when to
        // end) and inherits none of our descriptors.
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        prepareChildProcess(process, ChildSession::Inherit);
        return process.startDetached();
    };
    return launch;
}

void WindowControl::createClientWindow()
{
    // The number is used up even when the start fails, so a later window does not get the same
    // one.
    const int id = g_nextWindowId++;
    const QStringList arguments{QStringLiteral("--client-window-standalone"), QString::number(id),
                                QString::number(Global::commPort()), Global::commClientAuthKey()};
    if (!launcher()(QCoreApplication::applicationFilePath(), arguments))
        appLogError(QStringLiteral("Error launching window (--client-window-standalone): the process did not start"));
}

// The main process looks at its list of connected clients; a child has to ask the main process,
// where "1" means yes. A failed request counts as no.
QCoro::Task<bool> WindowControl::isLastWindow()
{
    if (Global::isMainWindow())
        co_return CommServer::instance().getClients().isEmpty();
    try {
        const QString answer = co_await CommClient::instance().sendMessageAndReceiveResponse();
        co_return answer == QLatin1String("1");
    } catch (const CommError &e) {
        appLogWarning(QStringLiteral("Visible window count not known: ") + e.message());
    }
    co_return false;
}

// The result is true on every path, so the notice cannot stop a close.
QCoro::Task<bool> WindowControl::trayNotice(QWidget *context)
{
    Q_UNUSED(context);
    // Without a tray the application does not run on in the background
    // (closing quits), so there is nothing to tell.
    if (!trayAvailable()() || WindowPreferences::trayNoticeShown())
        co_return true;
    if (co_await isLastWindow()) {
        const AppLocalizations &t = AppLocalizations::of();
        QList<ButtonAction> actions;
        actions << ButtonAction{t.ok(), [] { closeTopDialog(QVariant(true)); }};
        QCoro::Task<QVariant> notice = showChoiceDialog(t.appRunningInBackgroundTitle(), t.runInBackgroundNotice(), actions);
        co_await notice;
        // Stored only after the notice has been closed. When other windows are open nothing is
        // stored, and the notice can still come at a later close.
        WindowPreferences::setTrayNoticeShown();
    }
    co_return true;
}

std::function<bool()> &WindowControl::trayAvailable()
{
    static std::function<bool()> available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return available;
}

QCoro::Task<> WindowControl::closeWindow(QWidget *window)
{
    const bool isMain = Global::isMainWindow();
    UsageDataCollector::instance().logEvent(
        QStringLiteral("on_close_window"),
        QJsonObject{{QStringLiteral("isMainWindow"), isMain}, {QStringLiteral("forceDestroy"), false}});
    if (!isMain) {
        CommClient &client = CommClient::instance();
        client.sendMessage(QStringLiteral("child_closing:%1").arg(Global::windowId()));
        // Waited for before the process ends, so that the message is not lost with it.
        co_await client.flush();
        if (window)
            window->hide();
        exitApp(0);
        co_return;
    }
    // Without a tray there is no way back to a hidden window: closing it
    // quits the application, asking first while transfers run.
    if (!trayAvailable()()) {
        co_await AppQuit::processMainAppQuit();
        co_return;
    }
    // Comes before the hiding, so that the way back to the window is prepared by the time it
    // disappears.
    Tray::instance().setupTray();
    if (window)
        window->hide();
    // Locking belongs to hiding: the window has to be unlocked again before further use. The paths
    // that end the process return earlier and do not get here.
    if (Global::appLockOn())
        Global::setAppLocked(true);
}

// The default only asks the event loop to stop and then returns, so code after exitApp still runs;
// callers should return right after it.
std::function<void(int)> &WindowControl::exitHandler()
{
    static std::function<void(int)> handler = [](int code) { QCoreApplication::exit(code); };
    return handler;
}

void WindowControl::exitApp(int exitCode)
{
    exitHandler()(exitCode);
}
