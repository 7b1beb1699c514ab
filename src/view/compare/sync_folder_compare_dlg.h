#pragma once

#include "controller/compare/sync_folder_compare_state.h"
#include "model/file_item.h"
#include "model/remote_item.h"
#include "view/components/custom_dialog.h"

#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class CompareRowList;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;

// The folder comparison: two locations side by side, every entry classified
// as left only, right only, equal or different. From top to bottom: the top
// bar (hash check box, progress, Stop or Reload), the path bar (each side's
// location and a folder button), the toolbar, the column header, the rows,
// and the status line. Modal; a click outside does not close it. A run
// starts after the first frame; Reload starts the next one.
class SyncFolderCompareDlg : public CustomDialog {
    Q_OBJECT
public:
    // What other parts of the application give the dialog.
    struct Hooks {
        // The remote folder browser in folder mode on `remote`, starting at
        // `initPath`; gives the chosen folder (its Remote and Path) or
        // nullptr. Unset: the folder button asks for a location as text.
        std::function<QCoro::Task<FileItemPtr>(QWidget *parent, RemoteItemPtr remote, QString initPath)> browseFolder;
        // A local-disk root of the first explorer panel with this name, for a
        // side the remote list does not know; nullptr when there is none.
        std::function<RemoteItemPtr(const QString &remoteName)> localDiskRoot;
    };
    static Hooks &hooks();

    SyncFolderCompareDlg(const QString &leftRemoteName, const QString &leftPath, const QString &rightRemoteName,
                         const QString &rightPath, QWidget *parent = nullptr);
    ~SyncFolderCompareDlg() override;

    // Opens the dialog over `context` and returns at once; the first run
    // starts after its first frame.
    static SyncFolderCompareDlg *show(QWidget *context, const QString &leftRemoteName, const QString &leftPath,
                                      const QString &rightRemoteName, const QString &rightPath);
    // Makes the ribbon's Compare command open this dialog.
    static void installOpener();

    SyncFolderCompareDlgState *state() const { return _state; }
    CompareRowList *rowList() const { return _rows; }
    QLabel *statusLabel() const { return _status; }
    QPushButton *stopButton() const { return _stop; }
    QPushButton *reloadButton() const { return _reload; }
    QCheckBox *useHashesBox() const { return _useHashes; }
    // The text of one side of the path bar ("<remote>:<path>").
    QString locationText(bool left) const;

    // Where the next parts of the dialog go: the left and right areas of the
    // toolbar (display toggles and navigation; find-folder tools), the
    // file-operation bar in its middle (holding the filter button now), and
    // the status line under the rows.
    QWidget *toolbarLeftArea() const { return _toolbarLeft; }
    QWidget *fileOperationBar() const { return _fileOperationBar; }
    QWidget *toolbarRightArea() const { return _toolbarRight; }
    QWidget *statusLine() const { return _statusLine; }

    // The folder button of one side.
    QCoro::Task<> pickFolder(bool left);

    // The toolbar's and the status line's controls.
    QToolButton *displayToggle(SyncFolderCompareDlgState::DisplayToggle t) const
    {
        return _toggles[static_cast<int>(t)];
    }
    QToolButton *lowerFolderButton() const { return _lowerFolder; }
    QToolButton *upperFolderButton() const { return _upperFolder; }
    QToolButton *findButton(int i) const { return _find[i]; } // smallest, smaller, larger, largest
    QSlider *findSlider() const { return _slider; }
    QLabel *percentLabel(bool left) const { return _percent[left ? 0 : 1]; }
    QToolButton *modeButton(bool size) const { return _mode[size ? 1 : 0]; }
    QPushButton *copyButton(bool toRight) const { return _copy[toRight ? 0 : 1]; }
    QToolButton *deleteButton(bool left) const { return _delete[left ? 0 : 1]; }
    QToolButton *filterButton() const { return _filter; }
    QLabel *summaryLabel(int i) const { return _summary[i]; } // left, middle, right
    QLabel *transferLabel(int i) const { return _transfer[i]; } // speed, status, detail
    QProgressBar *transferProgressBar() const { return _progress; }
    QPushButton *cancelTransferButton() const { return _cancelTransfer; }
    // The delete action of one side: asks first (unless the setting says
    // not to), then starts one delete job per row.
    QCoro::Task<> deleteSide(bool left);
    // Asks, then stops the copies (the status line's cancel button).
    QCoro::Task<> showCancellationDialog();
    // Asks, then stops the copies and closes (the close button while copying).
    QCoro::Task<> showCloseDialog();

    void done(int result) override;
    // A typed location: "<remote>:<path>", a drive root "C:/<path>", or an
    // absolute local path "/<path>" (local root "/"); nullopt otherwise.
    static std::optional<std::pair<QString, QString>> parseLocationText(const QString &text);
    // The completion message's text.
    static QString completionText(const SyncFolderCompareDlgState::CompletionCounts &c);

protected:
    void showEvent(QShowEvent *e) override;

private:
    QWidget *buildDisplayGroup();
    QWidget *buildNavigateGroup();
    QWidget *buildFindFolderTools();
    void buildFileOperationButtons(QWidget *bar);
    QWidget *buildStatusLine();
    void refreshTools();
    void refreshStatusLine();
    void onTransferChanged();
    void onDeleteTrackerChanged();
    void showDeleteLoading(bool on);
    bool eventFilter(QObject *watched, QEvent *event) override;
    QWidget *buildTopBar();
    QWidget *buildPathBar();
    QWidget *buildPathSide(bool left);
    QWidget *buildToolbar();
    void refresh();
    // Coalesces the redraws of the bars while batches pour in.
    void scheduleRefresh();
    void applyTheme();
    void showCompletionMessage(const SyncFolderCompareDlgState::CompletionCounts &counts);
    void askLocation(bool left);

    SyncFolderCompareDlgState *_state;
    bool _started = false;
    QTimer *_refreshTimer = nullptr;
    QCheckBox *_useHashes = nullptr;
    QLabel *_status = nullptr;
    QWidget *_spinner = nullptr;
    QPushButton *_stop = nullptr;
    QPushButton *_reload = nullptr;
    QLabel *_pathText[2] = {nullptr, nullptr};
    QLabel *_pathIcon[2] = {nullptr, nullptr};
    QWidget *_topBar = nullptr;
    QWidget *_pathBar = nullptr;
    QWidget *_toolbar = nullptr;
    QWidget *_toolbarLeft = nullptr;
    QWidget *_fileOperationBar = nullptr;
    QWidget *_toolbarRight = nullptr;
    QWidget *_statusLine = nullptr;
    CompareRowList *_rows = nullptr;
    QToolButton *_toggles[5] = {};
    QToolButton *_lowerFolder = nullptr;
    QToolButton *_upperFolder = nullptr;
    QToolButton *_find[4] = {};
    QToolButton *_mode[2] = {};
    QSlider *_slider = nullptr;
    QLabel *_percent[2] = {};
    QPushButton *_copy[2] = {};
    QToolButton *_delete[2] = {};
    QToolButton *_filter = nullptr;
    QStackedWidget *_statusStack = nullptr;
    QLabel *_summary[3] = {};
    QLabel *_transfer[3] = {};
    QProgressBar *_progress = nullptr;
    QPushButton *_cancelTransfer = nullptr;
    QTimer *_dotsTimer = nullptr;
    QPointer<QDialog> _deleteLoading;
    bool _closeConfirmed = false;
    bool _applyQueued = false;
};
