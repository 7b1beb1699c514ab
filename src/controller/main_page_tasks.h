#pragma once

#include "db/db_job_group_info.h"
#include "db/mount.h"
#include "util/clock.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What the main page starts: the test of the selected connection and the
// loading of rclone's data when the page is created, the main window's
// delayed start tasks after the first frame (tray, auto-mount, NAS dialog,
// update check), the daily start-up telemetry and the handling of taps on
// desktop notifications. The subsystems behind several of these are reached
// through hooks; an unset hook means the step has nothing to do.
class MainPageTasks : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // rclone's provider catalogue, the remote list with details, the
        // mount and VFS defaults; awaited together.
        std::function<QCoro::Task<>()> loadProviders;
        std::function<QCoro::Task<>()> loadRemoteList;
        std::function<QCoro::Task<>()> loadMountDefaults;
        // The backend types of the remote list (start-up telemetry).
        std::function<QStringList()> remoteTypes;
        // Tray icon and menu, and registering the page as the tray's listener.
        std::function<void()> setupTray;
        std::function<void()> registerTrayListener;
        // Mounts one saved mount.
        std::function<QCoro::Task<>(Mount)> mountRemote;
        // The saved mounts (default: every row of the mounts table).
        std::function<QCoro::Task<QList<Mount>>()> savedMounts;
        // The NAS discovery dialog and what follows it; runs only while no
        // dialog is open over the page.
        std::function<QCoro::Task<>()> nasDialog;
        // The auto-updater's check; completes when the check has run, throws
        // when it failed.
        std::function<QCoro::Task<>()> checkForUpdates;
        // The job-group details dialog (group possibly absent, its files).
        std::function<void(std::optional<DbJobGroupInfo>, QList<DbTransferredItem>)> showJobGroupInfo;
    };
    // The process's hooks; later subsystems fill them at start.
    static Hooks &hooks();

    static constexpr Ms kTrayDelay{1'000};
    static constexpr Ms kAutoMountDelay{2'000};
    static constexpr Ms kAutoMountStep{1'000};
    static constexpr Ms kNasDelay{10'000};
    static constexpr Ms kUpdateCheckDelay{300'000};
    static constexpr Ms kTelemetryInterval{86'400'000};
    static constexpr int kUpdateCheckDays = 30;
    static constexpr const char *kPanelCountKey = "panelCount";
    static constexpr const char *kLastUpdateCheckKey = "lastUpdateCheck";

    explicit MainPageTasks(QObject *parent = nullptr);

    // True when the selected connection answers core/version with 200; a
    // passing internal connection is saved again (not awaited).
    QCoro::Task<bool> testSelectedConnection();
    // The test, then the three loads side by side; in the main window the
    // start-up telemetry now and every day. Emits noConnection() when there
    // is no selection or the test failed.
    QCoro::Task<> initializeControllers();

    // The main window's delayed start tasks, measured from now (nothing in a
    // child window). `pageIsFree` tells whether no dialog is open over the page.
    void scheduleStartTasks(std::function<bool()> pageIsFree);

    // Mounts the selected connection's saved mounts marked for auto-mount,
    // 1 s apart, without waiting for each.
    QCoro::Task<> autoMount();
    // Runs the update check when the last one is 30 days old or more.
    QCoro::Task<> checkForMonthlyUpdate();
    // The stored panel count: absent 2, below 2 gives 1, anything else 2.
    static int loadPanelCount();
    static void savePanelCount(int count);

    // A notification response: opens the details of the job group named by
    // the payload when the action id is "syncDetails" or starts with "job/".
    // True when it was one of ours.
    static bool isJobResponse(const QString &actionId, const QString &payload);
    QCoro::Task<> handleNotificationResponse(QString actionId, QString payload);

Q_SIGNALS:
    void noConnection();

private:
    ClockTimer *_telemetryTimer = nullptr;
};
