#pragma once

#include "db/job.h"
#include "db/batch_job.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class MainPage;
class RcloneServer;
class QWidget;

// The ways a screen is looked at: in English, German and the dark theme on
// a screen of 1,024 x 768, and in German (the longer texts) with the main
// window maximised on a screen of 1,920 x 1,080.
enum class ScreenMode { english, german, dark, maximised };
QString screenModeName(ScreenMode mode);
// The screen a mode is looked at on.
QRect screenRect(ScreenMode mode);

// The application as a user who has worked with it for a while sees it,
// over a real rclone on temporary folders: three remotes with files (one of
// them lists with an error), a saved job that ran and one that failed, a
// batch job that ran, saved mounts, a running and a failed transfer. One
// stage per process; the screens of the registry open over its main window.
class ScreenStage {
public:
    static ScreenStage &instance();

    // Starts rclone, fills the folders and the database and opens the main
    // window. False with a reason when something could not be made.
    bool setUp(QString *error);
    void tearDown();

    // Applies the language and theme of a mode, as the settings would, and
    // its window size.
    void applyMode(ScreenMode mode);
    ScreenMode mode() const { return _mode; }

    QWidget *window() const { return _window; }
    MainPage *page() const;
    RcloneServer &rclone() const { return *_rclone; }
    QString dataDir(const QString &remote) const;

    // What the fixture made.
    Job savedJob() const { return _savedJob; }
    Job failedJob() const { return _failedJob; }
    BatchJob batchJob() const { return _batchJob; }
    // The texts the screens show as they are: names, paths, rclone's own
    // texts (provider descriptions, option help, error messages).
    QStringList dataTexts() const;

    // Spins the event loop until `done` holds (false after `ms`).
    static bool waitUntil(const std::function<bool()> &done, int ms = 20000);
    // Lets posted events, layouts and repaints run.
    static void settle();
    // The dialog opened last, or nullptr.
    static QDialog *topDialog();
    // Waits for a dialog with this object name (or holding a widget of that
    // name; any dialog for an empty name) and gives the topmost such.
    QDialog *waitForDialog(const QString &objectName = QString(), int ms = 20000) const;
    // Closes menus and every dialog, the main window stays.
    void closeAll();
    // Makes sure a slow copy runs (the one started at set-up may have ended).
    void ensureRunningTransfer();
    // The application's job alert (the stage drops the alerts of its own
    // failed copy): shows one as the application does.
    void showJobAlert(const QString &title, const QString &message) const;

private:
    ScreenStage() = default;
    bool fillFolders(QString *error);
    bool fillDatabase(QString *error);
    bool startTransfers(QString *error);

    ScreenMode _mode = ScreenMode::english;
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<RcloneServer> _rclone;
    QPointer<QWidget> _window;
    Job _savedJob, _failedJob;
    BatchJob _batchJob;
    qint64 _runningCopy = 0;
    std::function<void(QObject *, const QString &, const QString &)> _jobAlert;
    int _copies = 0;
};
