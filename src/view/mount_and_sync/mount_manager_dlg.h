#pragma once

#include "controller/mount/mount_manager_notifier.h"
#include "view/components/custom_dialog.h"

#include <QPointer>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The buttons of one row of the mount manager.
struct MountRowButtons {
    QToolButton *mount = nullptr;   // on rows that are not mounted
    QToolButton *unmount = nullptr; // on mounted rows
    QToolButton *edit = nullptr;
    QToolButton *open = nullptr;
    QToolButton *remove = nullptr;
};

// The saved mounts of the selected connection with their live status: mount,
// unmount, edit, open, delete, add and refresh them, and unmount everything.
// Shows the state and the errors of its MountManagerNotifier, which does the
// work, and confirms what was done.
class MountManagerDlg : public CustomDialog {
    Q_OBJECT
public:
    // Opens the manager over `context`; a click outside closes it.
    static MountManagerDlg *show(QWidget *context);

    // Opens a mount point in the file manager; replaceable in tests (false
    // with the reason when it could not be started).
    using FolderOpener = std::function<bool(const QString &path, QString *error)>;
    static FolderOpener &folderOpener();

    explicit MountManagerDlg(QWidget *parent = nullptr);

    QCoro::Task<> loadConfiguredMounts();
    QCoro::Task<> handleNewMount();
    QCoro::Task<> handleUnmountAll();
    QCoro::Task<> _handleMountSavedConfig(Mount mount);
    QCoro::Task<> _handleUnmountSavedConfig(Mount mount);
    QCoro::Task<> _handleEditSavedConfig(Mount mount);
    QCoro::Task<> _handleDeleteSavedConfig(Mount mount);
    void _openMountPath(const QString &mountPoint);
    // The path the file manager is given for a mount point: X: becomes X:\ on
    // a Windows connection, any other path has its "/" turned into "\"
    // there; elsewhere the path as it is.
    static QString openablePath(const QString &mountPoint, bool windows);
    // "<remote>:<path> -> <mount point>" of a row.
    static QString rowTitle(const Mount &mount);

    MountManagerNotifier *notifier() const { return _notifier; }
    bool isLoading() const { return _notifier->state()->loading; }
    QList<Mount> mounts() const { return _notifier->state()->mounts; }
    // The buttons of the row of a saved mount id (all null when not shown).
    MountRowButtons rowButtons(qint64 id) const;
    QLabel *emptyLabel() const { return _emptyLabel; }
    CustomFilledButton *newMountButton() const { return _newMountButton; }
    CustomFilledButton *unmountAllButton() const { return _unmountAllButton; }
    QToolButton *refreshButton() const { return _refresh; }
    // The last confirmation's or error's title and message.
    QString lastAlert() const { return _lastAlert; }

private:
    void redraw();
    QWidget *buildRow(const Mount &mount);
    // A confirmation of what was done.
    void showAlert(const QString &title, const QString &message);
    // A refusal or failure, shown the one way (view/components/workflow_errors.h).
    void showError(const WorkflowError &error);

    MountManagerNotifier *_notifier;
    QString _lastAlert;
    QVBoxLayout *_listLayout = nullptr;
    QPointer<QWidget> _list;
    QLabel *_emptyLabel = nullptr;
    QToolButton *_refresh = nullptr;
    CustomFilledButton *_newMountButton = nullptr;
    CustomFilledButton *_unmountAllButton = nullptr;
    QMap<qint64, MountRowButtons> _rowButtons;
};
