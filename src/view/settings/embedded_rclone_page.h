#pragma once

#include "controller/shared_state/settings_controller.h"
#include "util/rclone_flags.h"

#include <QHash>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class DebouncedRow;
class DenseCheckboxTile;
class DropdownField;
class LocationRow;
class QLabel;
class QLineEdit;
class QScrollArea;
class TextInputRow;
class TitledBorderContainer;

// The Embedded Rclone settings page: where the rclone executable and its
// configuration are, global flags and the configuration password, logging,
// stopping rclone on exit, the job database's folder and the default
// download and upload folders. Most of these are read only when rclone
// starts: the page compares them with the snapshot of what the running
// rclone uses, warns while they differ and offers a restart.
//
// Made afresh each time its tab is shown. Text fields are reported 500 ms
// after the last keystroke; the database folder only when picked or
// confirmed with Enter, after a question, through the database's move.
// Global flags that change rclone's remote control, configuration or files,
// or what every path names, are refused at the field and not stored.
class EmbeddedRclone : public QWidget {
    Q_OBJECT
public:
    explicit EmbeddedRclone(QWidget *parent = nullptr);
    ~EmbeddedRclone() override;

    bool restartRequired() const { return _restartRequired; }
    QWidget *restartWarning() const { return _warning; }
    CustomFilledButton *restartButton() const { return _restartButton; }
    DenseCheckboxTile *stopRcloneTile() const { return _stopRclone; }
    LocationRow *rcloneLocationRow() const { return _rcloneLocation; }
    LocationRow *rcloneConfigLocationRow() const { return _rcloneConfigLocation; }
    LocationRow *databaseFolderRow() const { return _databaseFolder; }
    LocationRow *defaultDownloadFolderRow() const { return _downloadFolder; }
    LocationRow *defaultUploadFolderRow() const { return _uploadFolder; }
    TextInputRow *globalFlagsRow() const { return _globalFlags; }
    QLabel *globalFlagsError() const { return _globalFlagsError; }
    TextInputRow *configPasswordRow() const { return _configPassword; }
    DenseCheckboxTile *loggingTile() const { return _logging; }
    LocationRow *logFolderRow() const { return _logFolder; }
    LocationRow *logFileRow() const { return _logFile; }
    DropdownField *logLevelField() const { return _logLevel; }
    QScrollArea *scrollArea() const { return _scroll; }
    // A database move is being asked about or running.
    bool isMovingDatabase() const { return _movingDatabase; }

    // The restart button's flow: the question, then the restart.
    QCoro::Task<> onRestartPressed();
    // A database folder picked or confirmed with Enter.
    QCoro::Task<> commitDatabaseFolder(QString folder);

Q_SIGNALS:
    // A database move or a restart started from this page has ended.
    void databaseMoveEnded();
    void restartEnded(bool success);

private:
    void refresh(const SettingsState &state);
    // A text row reported `text`; `apply` stores it.
    void onTextReported(DebouncedRow *row, const QString &text, const std::function<void(const QString &)> &apply);
    void onGlobalFlagsReported(const QString &text);
    // What the start leaves out of stored flags: the application's own
    // default that the rclone in use lacks, flags that change what every
    // path names.
    void showLeftOut(const RcloneGlobalFlags &flags);
    void syncField(DebouncedRow *row, const QString &stored);

    bool _restartRequired = false;
    bool _movingDatabase = false;
    QWidget *_warning;
    CustomFilledButton *_restartButton;
    QScrollArea *_scroll;
    DenseCheckboxTile *_stopRclone;
    LocationRow *_rcloneLocation;
    LocationRow *_rcloneConfigLocation;
    LocationRow *_databaseFolder;
    LocationRow *_downloadFolder;
    LocationRow *_uploadFolder;
    TextInputRow *_globalFlags;
    QLabel *_globalFlagsError;
    TextInputRow *_configPassword;
    DenseCheckboxTile *_logging;
    LocationRow *_logFolder;
    LocationRow *_logFile;
    DropdownField *_logLevel;
    // The stored value each text row was last known to show: a stored value
    // that differs was changed elsewhere (a restart storing the executable it
    // used) and is shown.
    QHash<DebouncedRow *, QString> _known;
};
