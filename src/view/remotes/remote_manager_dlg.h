#pragma once

#include "view/components/custom_dialog.h"
#include "view/remotes/remote_panel.h"

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QScrollArea;
class QToolButton;

// The remote manager: every configured remote of the selected rclone as a
// grid of cards or a table of rows (the choice is remembered), with Open,
// Edit and Delete on each, a New Remote button and a reload.
class RemoteManagerDialog : public CustomDialog {
    Q_OBJECT
public:
    // Opens the manager over `context`'s window (a click outside closes it)
    // and starts a reload of the remote list, which it does not wait for.
    static RemoteManagerDialog *show(QWidget *context);

    explicit RemoteManagerDialog(QWidget *parent = nullptr);

    RemoteViewMode viewMode() const { return _viewMode; }
    void setViewMode(RemoteViewMode mode);
    // The panels shown now, in the list's order.
    QList<RemotePanel *> panels() const;
    // "Detected Synology NAS": shown while the discovery has found a NAS.
    CustomFilledButton *nasButton() const { return _nasButton; }
    // The NAS dialog, then the remote form of the chosen method's entry
    // for the chosen device.
    QCoro::Task<> openNasRoute();

private:
    void redraw();

    RemoteViewMode _viewMode = RemoteViewMode::grid;
    QScrollArea *_scroll = nullptr;
    QToolButton *_gridButton = nullptr;
    QToolButton *_listButton = nullptr;
    CustomFilledButton *_nasButton = nullptr;
};
