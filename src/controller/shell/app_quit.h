#pragma once

#include "util/clock.h"

#include <QString>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

// Quitting the whole application from the main window: the one orderly end.
// It asks the child windows whether jobs run, confirms with the user when
// transfers would be affected, tells every child window to end, stops the
// embedded rclone when the settings say so and ends the main process.
class AppQuit {
public:
    struct Hooks {
        // The confirmation (title, message); true goes ahead. Unset: go ahead.
        std::function<QCoro::Task<bool>(QString title, QString message)> confirm;
        // Ends the process (the embedded rclone first when `killRclone`).
        // Unset: the embedded rclone is stopped when asked and the event
        // loop ends with code 0.
        std::function<QCoro::Task<>(bool killRclone)> closeApp;
        // Shows a note while the quit waits for the transfers it stopped.
        // Unset: nothing is shown.
        std::function<void(QString note)> progress;
        // Brings up the main window (a refusal is told over it). Unset:
        // nothing is brought up.
        std::function<void()> showMainWindow;
    };
    static Hooks &hooks();

    static constexpr const char *kKillRcloneKey = "tarn.killRcloneWithApp";

    // The confirmation text for the kill-rclone setting.
    static QString prepareDialogContent(bool killRclone);
    // Whether jobs run: in this process (registered jobs, queued ones too),
    // else in a child window asked "has_jobs_running" one after the other,
    // until one answers "yes". A child that cannot be asked or does not
    // answer in time counts as one without jobs.
    static QCoro::Task<bool> anyJobsRunning();
    // How long a quit waits for the jobs it stopped, and how often it looks.
    static constexpr Ms kStopJobsLimit{10000};
    static constexpr Ms kStopJobsPoll{200};
    // Before rclone is stopped with the application: every job it runs (of
    // this process and of child windows) is stopped through rclone, which
    // then removes the file it was writing, and the quit waits (at most
    // kStopJobsLimit, with a progress note) until each has ended and this
    // process's monitor has recorded its own as cancelled.
    static QCoro::Task<> stopJobsBeforeQuit();
    // The quit sequence (with the embedded rclone stopped: refused while
    // programs hold files of its mounts, else its jobs stopped, then the
    // files written through its mounts waited for). Returns false when the
    // user cancelled or it was refused, true when a step failed (the
    // application goes on running in both cases); does not return when the
    // application ends.
    static QCoro::Task<bool> processMainAppQuit();
};
