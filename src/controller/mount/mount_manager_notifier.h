#pragma once

#include "controller/workflow.h"
#include "db/mount.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

// The saved mounts of the selected connection, as the mount manager shows
// them.
struct MountManagerState {
    bool loading = true;
    QList<Mount> mounts;
};

// The workflow of the mount manager (shaped as controller/workflow.h says):
// reads the saved mounts with their live status, mounts, unmounts and
// deletes one (writing the outcome into its row), unmounts everything. Each
// action reads the list again and gives whether it was done; a refusal or
// failure comes as failed(). The dialog shows the state, forwards the clicks
// and confirms what was done.
class MountManagerNotifier : public StateWorkflow<MountManagerState> {
    Q_OBJECT
public:
    // `owner` (the dialog) becomes the parent and the caller named in
    // rclone's calls.
    explicit MountManagerNotifier(QObject *owner);

    // Reads the saved mounts (bringing their status up to date) and rebuilds
    // the tray menu.
    QCoro::Task<> load();
    QCoro::Task<bool> mount(Mount mount);
    // Refused (nothing sent) for a row without id or mount point. True only
    // when unmounted with nothing left unwritten; unmounted with files
    // left in rclone's cache (or not known) is a failed() saying so.
    QCoro::Task<bool> unmount(Mount mount);
    QCoro::Task<bool> unmountAll();
    // Deletes the saved row (the user has confirmed).
    QCoro::Task<bool> remove(Mount mount);
    // Whether the row may be edited; refused (failed()) when not.
    bool mayEdit(const Mount &mount);

private:
    void setList(bool loading, QList<Mount> mounts);

    QPointer<QObject> _owner;
};
