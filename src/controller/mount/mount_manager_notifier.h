#pragma once

#include "db/mount.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// The saved mounts of the selected connection, as the mount manager shows
// them.
struct MountManagerState {
    bool loading = true;
    QList<Mount> mounts;
};

// The workflow of the mount manager: reads the saved mounts with their live
// status, mounts, unmounts and deletes one (writing the outcome into its
// row), unmounts everything. Each action tells its outcome as alert() and
// reads the list again. The dialog shows the state and forwards the clicks.
class MountManagerNotifier : public QObject {
    Q_OBJECT
public:
    // `owner` (the dialog) becomes the parent and the caller named in
    // rclone's calls.
    explicit MountManagerNotifier(QObject *owner);

    std::shared_ptr<const MountManagerState> state() const { return _state; }

    // Reads the saved mounts (bringing their status up to date) and rebuilds
    // the tray menu.
    QCoro::Task<> load();
    QCoro::Task<> mount(Mount mount);
    // Refused (an alert, nothing sent) for a row without id or mount point.
    QCoro::Task<> unmount(Mount mount);
    QCoro::Task<> unmountAll();
    // Deletes the saved row (the user has confirmed).
    QCoro::Task<> remove(Mount mount);
    // Whether the row may be edited; an alert tells why not.
    bool mayEdit(const Mount &mount);

Q_SIGNALS:
    void changed();
    void alert(const QString &title, const QString &message);

private:
    void setState(bool loading, QList<Mount> mounts);

    QPointer<QObject> _owner;
    std::shared_ptr<const MountManagerState> _state;
};
