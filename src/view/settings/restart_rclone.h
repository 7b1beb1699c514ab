#pragma once

#include "controller/embedded_rclone_manager.h"
#include "model/settings_state.h"

#include <qcoro6/qcoro/qcorotask.h>

// Restarts the embedded rclone with the settings of `state`: records the
// usage event, shows the loading dialog over the main page while the restart
// runs, then the outcome ("Success" or "Error" with the manager's message),
// and gives the response. The settings stay stored whatever the outcome.
QCoro::Task<RcloneStartResponse> handleProceedRestart(SettingsState state);

// handleProceedRestart, then, when the restart succeeded, clears the
// changed flag and empties the snapshot of the rclone settings (after a
// failure both stay, so the restart warning keeps showing).
QCoro::Task<RcloneStartResponse> restartAndForgetSnapshot(SettingsState state);
