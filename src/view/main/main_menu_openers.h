#pragma once

#include "service/jobs/job_config.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The dialogs and windows the ribbon opens that belong to other parts of the
// application. Each part sets its opener when it is built in; the ribbon
// shows a command whose opener is unset, but disabled. Every opener gets the
// main page as its view context.
struct MainMenuOpeners {
    // The job editor (mode, type, panel index).
    std::function<void(QWidget *, JobDialogMode, JobDialogType, int)> jobDialog;
    std::function<void(QWidget *)> jobManager;
    // The batch designer in create mode.
    std::function<void(QWidget *)> batchDesigner;
    std::function<void(QWidget *)> newRemote;
    std::function<void(QWidget *)> remoteManager;
    std::function<void(QWidget *)> mountManager;
    std::function<void(QWidget *)> connectionManager;
    std::function<void(QWidget *)> settingsDialog;
    // The folder comparison (left remote, left path, right remote, right path).
    std::function<void(QWidget *, QString, QString, QString, QString)> compare;
    // The remote name and folder path an explorer panel shows, or nothing
    // when that panel does not exist.
    std::function<std::optional<std::pair<QString, QString>>(int panelIndex)> currentRemoteAndPath;
    // Starts a further window process.
    std::function<void()> createClientWindow;
    // The auto-updater's interactive check.
    std::function<void()> checkForUpdates;

    static MainMenuOpeners &instance();
};
