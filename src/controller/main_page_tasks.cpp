/*
 * Carries out the main page's start work as coroutines and clock callbacks.
 * initializeControllers() loads nothing until the connection test has passed, while
 * scheduleStartTasks() runs on its own delays and does not wait for that test. Steps owned by
 * other subsystems are looked up in the shared hooks() when they are about to run, so a hook
 * filled after the scheduling call still takes effect. Code that needs the page after an await
 * checks a QPointer to it first.
 */
#include "controller/main_page_tasks.h"

#include "controller/connection_controller.h"
#include "controller/shell/window_preferences.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/started_task.h"

#include <QPointer>

MainPageTasks::Hooks &MainPageTasks::hooks()
{
    static Hooks h;
    return h;
}

MainPageTasks::MainPageTasks(QObject *parent) : QObject(parent) {}

QCoro::Task<bool> MainPageTasks::testSelectedConnection()
{
    ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected)
        co_return false;
    QPointer<QObject> handle = this;
    QCoro::Task<GetVersionResult> testing = ConnectionController::getVersion(selected, handle);
    GetVersionResult result = co_await testing;
    const bool passed = result.completed && result.statusCode == 200;
    if (passed && selected->isInternal)
        startTask(ConnectionController::instance().setInternalConnection(selected),
                  QStringLiteral("Taking over the embedded connection"));
    co_return passed;
}

namespace {
// Takes the hook by value: a lambda's captures live in the function object, so the copy in this
// coroutine's frame keeps them alive until the awaited task ends. An unset hook finishes at once.
QCoro::Task<> runHook(std::function<QCoro::Task<>()> hook)
{
    if (hook)
        co_await hook();
}
} // namespace

QCoro::Task<> MainPageTasks::initializeControllers()
{
    QPointer<MainPageTasks> self = this;
    bool passed = false;
    if (ConnectionController::instance().selectedConnection())
        passed = co_await testSelectedConnection();
    if (!self)
        co_return;
    if (!passed) {
        Q_EMIT noConnection();
        co_return;
    }
    const Hooks &h = hooks();
    // QCoro tasks begin running when they are created, so the three loads overlap; awaiting each
    // one as it is made would run them one after another.
    QCoro::Task<> providers = runHook(h.loadProviders);
    QCoro::Task<> remotes = runHook(h.loadRemoteList);
    QCoro::Task<> mountDefaults = runHook(h.loadMountDefaults);
    co_await providers;
    co_await remotes;
    co_await mountDefaults;
    if (!self || !Global::isMainWindow())
        co_return;
    auto sendTelemetry = [] {
        // Read at each send, so the daily event carries the backend types known at that time, not
        // those at start.
        const QStringList types = hooks().remoteTypes ? hooks().remoteTypes() : QStringList();
        startTask(UsageDataCollector::instance().sendStartupEvent(types), QStringLiteral("Sending the usage data"));
    };
    Clock::get().callLater(Ms(0), this, sendTelemetry);
    _telemetryTimer = new ClockTimer(this);
    connect(_telemetryTimer, &ClockTimer::timeout, this, sendTelemetry);
    _telemetryTimer->start(kTelemetryInterval);
}

void MainPageTasks::scheduleStartTasks(std::function<bool()> pageIsFree)
{
    if (!Global::isMainWindow())
        return;
    Clock &clock = Clock::get();
    clock.callLater(kTrayDelay, this, [] {
        // Called before the hook is tested, so it runs even when setupTray is unset. The listener
        // below is registered whatever it returns.
        const bool warned = WindowPreferences::trayNoticeShown();
        if (warned && hooks().setupTray)
            hooks().setupTray();
        if (hooks().registerTrayListener)
            hooks().registerTrayListener();
    });
    clock.callLater(kAutoMountDelay, this, [this] { startTask(autoMount(), QStringLiteral("Automatic mounting")); });
    clock.callLater(kNasDelay, this, [pageIsFree] {
        // The page is asked when the delay ends, not when the task is scheduled; an empty
        // pageIsFree counts as free. A busy page skips the dialog, with no second try here.
        if (hooks().nasDialog && (!pageIsFree || pageIsFree()))
            startTask(hooks().nasDialog(), QStringLiteral("Looking for NAS devices"));
    });
    clock.callLater(kUpdateCheckDelay, this, [this] {
        startTask(checkForMonthlyUpdate(), QStringLiteral("Monthly update check"));
    });
}

QCoro::Task<> MainPageTasks::autoMount()
{
    ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected) {
        appLogWarning(QStringLiteral("Auto mount: No connection selected"));
        co_return;
    }
    // A mount belongs to the connection it was saved for; the others are
    // left alone.
    const QString connectionInfo = ConnectionController::instance().selectedConnectionInfo();
    QPointer<MainPageTasks> self = this;
    QList<Mount> rows;
    std::function<QCoro::Task<QList<Mount>>()> read = hooks().savedMounts;
    if (!read)
        read = [] { return Mount::getAll(); };
    QCoro::Task<QList<Mount>> reading = read();
    rows = co_await reading;
    for (const Mount &row : rows) {
        // Rows are filtered before the pause, so a skipped row costs no time: with a match, a
        // foreign row and another match, the mounts start about 1 s and 2 s after the rows were
        // read.
        if (row.autoMount() != 1 || row.rcloneInfo() != connectionInfo)
            continue;
        co_await Clock::get().sleep(kAutoMountStep);
        if (!self)
            co_return;
        if (hooks().mountRemote)
            startTask(hooks().mountRemote(row), QStringLiteral("Automatic mounting"));
    }
}

QCoro::Task<> MainPageTasks::checkForMonthlyUpdate()
{
    Preferences &prefs = Preferences::instance();
    const QString key = QString::fromLatin1(kLastUpdateCheckKey);
    std::optional<QDateTime> last;
    if (const auto text = prefs.getString(key)) {
        const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
        // An unreadable date leaves `last` empty, which counts as never checked, so the check goes
        // ahead.
        if (parsed.isValid())
            last = parsed;
        else
            appLogError(QStringLiteral("Failed to parse last update check date: ") + *text);
    }
    const QDateTime now = Clock::get().now();
    // Integer division counts whole days: 29 days and 23 hours give 29 and skip, exactly 30 days
    // give 30 and go on.
    if (last && last->msecsTo(now) / 86'400'000 < kUpdateCheckDays)
        co_return;
    std::function<QCoro::Task<>()> check = hooks().checkForUpdates;
    if (!check)
        co_return;
    try {
        QCoro::Task<> running = check();
        co_await running;
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Update check failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Reached only after a check that did not throw; a failed one keeps the old date, so the next
    // call tries again.
    prefs.setString(key, Clock::get().now().toString(Qt::ISODateWithMs));
}

int MainPageTasks::loadPanelCount()
{
    const auto stored = Preferences::instance().getInt(QString::fromLatin1(kPanelCountKey));
    if (!stored)
        return 2;
    return *stored < 2 ? 1 : 2;
}

void MainPageTasks::savePanelCount(int count)
{
    Preferences::instance().setInt(QString::fromLatin1(kPanelCountKey), count);
}

bool MainPageTasks::isJobResponse(const QString &actionId, const QString &payload)
{
    // With a payload, "job/7" passes but "job" without the slash does not; an empty payload names
    // no group and fails for any action.
    return !payload.isEmpty() && (actionId == QLatin1String("syncDetails") || actionId.startsWith(QLatin1String("job/")));
}

QCoro::Task<> MainPageTasks::handleNotificationResponse(QString actionId, QString payload)
{
    if (!isJobResponse(actionId, payload))
        co_return;
    QPointer<MainPageTasks> self = this;
    QCoro::Task<std::optional<DbJobGroupInfo>> reading = DbJobGroupInfo::getByJobGroupIdString(payload);
    std::optional<DbJobGroupInfo> group = co_await reading;
    QList<DbTransferredItem> items;
    // When no group is found the list stays empty, and the dialog hook is still called with the
    // absent group.
    if (group) {
        QCoro::Task<QList<DbTransferredItem>> readingItems = group->getTransferredItems();
        items = co_await readingItems;
    }
    if (self && hooks().showJobGroupInfo)
        hooks().showJobGroupInfo(group, items);
}
