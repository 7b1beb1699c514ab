#pragma once

#include "controller/mount/mount_editor_notifier.h"
#include "view/components/custom_dialog.h"

#include <QMap>
#include <QPointer>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The mount dialog: makes a saved mount of one remote of the selected
// connection (and mounts it on request), or edits a saved one. Closes with
// true after a successful save. Shows the state and the errors of its
// MountEditorNotifier, which does the reading, saving and mounting.
class MountDialog : public CustomDialog {
    Q_OBJECT
public:
    // Opens a dialog for a new mount unless one opened this way is still
    // open; records "show_mount_dialog"; a click outside closes it.
    static void show(QWidget *context, int panelIndex);
    // The mount manager's opening: not dismissible by a click outside, not
    // guarded; gives true after a save.
    static QCoro::Task<bool> showModal(QWidget *context, int panelIndex, std::optional<qint64> mountId);
    static bool isOpenFlagSet();

    MountDialog(int panelIndex, std::optional<qint64> mountId, QWidget *parent = nullptr);
    ~MountDialog() override;

    // The save and the save-and-mount actions.
    QCoro::Task<> handleSaveAction();
    QCoro::Task<> handleSaveAndMountAction();
    // The mount point of the target row, or nothing after telling the user why.
    QCoro::Task<std::optional<QString>> determineMountPoint();
    // The free drive letters (Windows), rebuilding the letter notes on the way.
    QCoro::Task<QStringList> availableDriveLetters();
    // The driver check of the first frame.
    QCoro::Task<> checkMountDriver();

    MountEditorNotifier *notifier() const { return _notifier; }

    // For tests and the screens' look.
    bool isEditMode() const { return _notifier->state()->editMode; }
    bool isLoading() const { return _notifier->state()->loading; }
    // The first-frame tasks have ended and, in edit mode, the row is read.
    bool isReady() const { return _ready && !isLoading(); }
    QComboBox *remoteCombo() const { return _remoteCombo; }
    QLineEdit *remotePathEdit() const { return _remotePath; }
    QToolButton *remoteBrowseButton() const { return _remoteBrowse; }
    QComboBox *driveCombo() const { return _driveCombo; }
    QCheckBox *useLocalPathCheck() const { return _useLocalPathCheck; }
    QLineEdit *targetFolderEdit() const { return _targetFolder; }
    QLineEdit *folderNameEdit() const { return _folderName; }
    QCheckBox *autoMountCheck() const { return _autoMountCheck; }
    QToolButton *advancedToggle() const { return _advancedToggle; }
    QWidget *optionsSection() const { return _optionsSection; }
    QComboBox *mountTypeCombo() const { return _mountTypeCombo; }
    QLabel *cacheMaxSizeDescription() const { return _cacheMaxSizeDescription; }
    QLabel *cacheMaxAgeDescription() const { return _cacheMaxAgeDescription; }
    QLabel *dirCacheTimeDescription() const { return _dirCacheTimeDescription; }
    CustomFilledButton *saveButton() const { return _saveButton; }
    CustomFilledButton *saveAndMountButton() const { return _saveAndMountButton; }
    MountForm::OptionValues options() const { return _notifier->state()->form.options; }
    QMap<QString, QString> driveStatus() const { return _notifier->state()->driveStatus; }
    QString selectedDrive() const { return _notifier->state()->form.selectedDrive; }
    std::optional<QString> selectedRemote() const { return _notifier->state()->form.selectedRemote; }
    // The last error's (or driver notice's) title and message, as shown.
    QString lastAlert() const { return _lastAlert; }

private:
    QCoro::Task<> loadExistingMountData();
    QCoro::Task<> firstFrame();
    QCoro::Task<> browseRemoteFolder();
    QCoro::Task<> browseTargetFolder();
    void onRemoteChosen(const QString &name);
    void setUseLocalPath(bool on);
    // A refusal or failure of the workflow, shown the one way
    // (view/components/workflow_errors.h).
    void showError(const WorkflowError &error);
    void closeWith(bool saved);

    void rebuildBody();
    QWidget *buildRemoteRow();
    QWidget *buildTargetRow();
    QWidget *buildTargetRowWindows();
    QWidget *buildTargetRowMacLinux();
    QWidget *buildAutoMountRow();
    QWidget *buildAdvancedOptions();
    void updateDescriptions();
    void fillDriveCombo();

    int _panelIndex;
    MountEditorNotifier *_notifier;
    bool _ready = false;
    bool _showAdvancedOptions = false;
    QString _lastAlert;

    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
    QComboBox *_remoteCombo = nullptr;
    QLineEdit *_remotePath = nullptr;
    QToolButton *_remoteBrowse = nullptr;
    QComboBox *_driveCombo = nullptr;
    QCheckBox *_useLocalPathCheck = nullptr;
    QLineEdit *_targetFolder = nullptr;
    QLineEdit *_folderName = nullptr;
    QCheckBox *_autoMountCheck = nullptr;
    QToolButton *_advancedToggle = nullptr;
    QWidget *_optionsSection = nullptr;
    QComboBox *_mountTypeCombo = nullptr;
    QLabel *_cacheMaxSizeDescription = nullptr;
    QLabel *_cacheMaxAgeDescription = nullptr;
    QLabel *_dirCacheTimeDescription = nullptr;
    QLineEdit *_cacheMaxSizeEdit = nullptr;
    QLineEdit *_cacheMaxAgeEdit = nullptr;
    QLineEdit *_dirCacheTimeEdit = nullptr;
    CustomFilledButton *_saveButton = nullptr;
    CustomFilledButton *_saveAndMountButton = nullptr;
};
