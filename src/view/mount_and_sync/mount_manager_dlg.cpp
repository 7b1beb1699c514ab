/*
 * Lists the saved mounts in a dialog and lets the user mount, unmount, edit, open or delete them.
 * The state lives in a MountManagerNotifier: its changed signal makes redraw build the whole list
 * anew, and its failed signal ends in showError. Clicks that need the notifier start coroutines
 * through startUserTask; those that go on to use the dialog after a wait first test a QPointer to
 * it, as it may have been closed meanwhile. The mount dialog saves through a notifier of its own,
 * so a save there is followed by an explicit reload here.
 */
#include "view/mount_and_sync/mount_manager_dlg.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "platform/file_manager.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/connection/connection_widgets.h"
#include "view/mount_and_sync/mount_dlg.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

namespace {
QLabel *managerPlainLabel(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The colour passed in counts only for an enabled button; a disabled one gets a fixed grey without
// the contrast adjustment. The caller connects the click and puts the button into a layout.
QToolButton *rowButton(const QString &objectName, const QIcon &icon, const QString &tooltip, bool enabled,
                       const QColor &colour)
{
    auto *b = new QToolButton;
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    // An enabled icon stands out 3:1 from the dialog, as its meaning rests on it.
    const QColor drawn =
        enabled ? AppTheme::readableOn(colour, currentTheme().dialogBackground, 3.0) : QColor(0xFF9E9E9E);
    b->setIcon(QIcon(tintedIcon(icon, QSize(20, 20), drawn, 2.0)));
    b->setToolTip(tooltip);
    b->setEnabled(enabled);
    return b;
}

// The status word's colour, kept readable on the dialog.
QColor statusColour(const QString &status, const AppTheme &t)
{
    // Any status but these three, such as the "configured" that buildRow puts in for a missing
    // one, takes the theme's muted colour and returns early.
    QColor c;
    if (status == QLatin1String("mounted"))
        c = QColor(0xFF4CAF50);
    else if (status == QLatin1String("error"))
        c = QColor(0xFFF44336);
    else if (status == QLatin1String("unmounted"))
        c = QColor(0xFFFF9800);
    else
        return t.mutedOn(t.dialogBackground);
    return AppTheme::readableOn(c, t.dialogBackground);
}

// An empty body to hand to the base class constructor, which runs before this dialog's own widgets
// exist. The constructor body then adds its rows to this layout.
QWidget *mountManagerHolder()
{
    auto *holder = new QWidget;
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    return holder;
}
} // namespace

// Returned by reference so that it can be set from outside. It starts empty and is shared by all
// dialogs; while it holds a function, _openMountPath calls that in place of the file manager.
MountManagerDlg::FolderOpener &MountManagerDlg::folderOpener()
{
    static FolderOpener opener;
    return opener;
}

MountManagerDlg *MountManagerDlg::show(QWidget *context)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new MountManagerDlg(host ? host->window() : nullptr);
    DialogHost::open(dialog, true);
    return dialog;
}

MountManagerDlg::MountManagerDlg(QWidget *parent)
    : CustomDialog(nullptr, mountManagerHolder(), {}, 12, parent), _notifier(new MountManagerNotifier(this))
{
    setObjectName(QStringLiteral("mountManagerDialog"));
    // Connected ahead of the first load, so that its changes and failures already find their
    // handlers.
    connect(_notifier, &MountManagerNotifier::changed, this, &MountManagerDlg::redraw);
    connect(_notifier, &Workflow::failed, this, &MountManagerDlg::showError);
    const AppLocalizations &t = AppLocalizations::of();

    // Title row: title, refresh, close.
    auto *title = connectionTitleRow(t.mountManager(), [this] { DialogHost::closeDialog(this); });
    _refresh = new QToolButton;
    _refresh->setObjectName(QStringLiteral("refreshButton"));
    _refresh->setAutoRaise(true);
    _refresh->setIcon(QIcon(tintedIcon(tarnIcon(QStringLiteral("refresh")), QSize(20, 20), currentTheme().text, 2.0)));
    _refresh->setIconSize(QSize(20, 20));
    connect(_refresh, &QToolButton::clicked, this, [this] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_refresh_mounts"));
        startUserTask(this, QStringLiteral("Reading the saved mounts"), loadConfiguredMounts());
    });
    // The cast is unchecked and relies on connectionTitleRow giving its row a QHBoxLayout. Index 1
    // puts the button behind the row's first item.
    static_cast<QHBoxLayout *>(title->layout())->insertWidget(1, _refresh, 0, Qt::AlignVCenter);
    content()->layout()->addWidget(title);

    // The list area, 600 x 500.
    auto *listHolder = new QWidget;
    // Kept because redraw swaps the list widget inside this layout, while the holder and the
    // scroll area stay in place.
    _listLayout = new QVBoxLayout(listHolder);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(listHolder);
    scroll->setFixedSize(600, 500);
    content()->layout()->addWidget(scroll);

    _newMountButton = new CustomFilledButton(t.newMount(), [this] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_new_mount"));
        startUserTask(this, QStringLiteral("Adding a mount"), handleNewMount());
    });
    _newMountButton->setObjectName(QStringLiteral("newMountButton"));
    _unmountAllButton = new CustomFilledButton(t.unmountAll(), [this] {
        startUserTask(this, QStringLiteral("Unmounting all mounts"), handleUnmountAll());
    });
    _unmountAllButton->setObjectName(QStringLiteral("unmountAllButton"));
    auto *close = new CustomFilledButton(t.close(), [this] { DialogHost::closeDialog(this); });
    DialogHost::setDefaultButton(close);
    close->setObjectName(QStringLiteral("closeButton"));
    auto *buttons = new QWidget;
    auto *bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 8, 0, 0);
    bl->addStretch(1);
    bl->addWidget(_newMountButton);
    bl->addStretch(1);
    bl->addWidget(_unmountAllButton);
    bl->addStretch(1);
    bl->addWidget(close);
    bl->addStretch(1);
    content()->layout()->addWidget(buttons);

    // The state as it stands is drawn first, so the size hint is taken from a complete dialog. The
    // load starts last, and its result comes in through the changed signal and another redraw.
    redraw();
    resize(sizeHint());
    startUserTask(this, QStringLiteral("Reading the saved mounts"), loadConfiguredMounts());
}

// Remote "gdrive" with path "docs" at "X:" gives "gdrive:docs -> X:", before redaction; an empty
// path drops the colon too. A missing or empty remote name reads "Unknown". Only a missing mount
// point reads "N/A", as an empty one leaves the space after the arrow blank.
QString MountManagerDlg::rowTitle(const Mount &m)
{
    QString title = m.remoteName().value_or(QString());
    if (title.isEmpty())
        title = QStringLiteral("Unknown");
    const QString path = m.remotePath().value_or(QString());
    if (!path.isEmpty())
        title += QLatin1Char(':') + path;
    // A remote written with options of its own shows none of their values.
    title = redactedPlace(title);
    const QString point = m.mountPoint().value_or(QString());
    return title + QStringLiteral(" -> ") + (m.mountPoint() ? point : QStringLiteral("N/A"));
}

// On Windows "X:" becomes "X:\", because a bare drive letter means the current directory on that
// drive and not its root. Other Windows paths only have their slashes turned, so "C:/mnt/a"
// becomes "C:\mnt\a". Elsewhere the path is returned unchanged.
QString MountManagerDlg::openablePath(const QString &mountPoint, bool windows)
{
    if (!windows)
        return mountPoint;
    if (mountPoint.endsWith(QLatin1Char(':')))
        return mountPoint + QLatin1Char('\\');
    QString path = mountPoint;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// An id without a row gives a default MountRowButtons. Do not keep the pointers: the next redraw
// clears the map and has the old rows deleted.
MountRowButtons MountManagerDlg::rowButtons(qint64 id) const
{
    return _rowButtons.value(id);
}

void MountManagerDlg::redraw()
{
    // The old list leaves the screen and its parent at once but is deleted only when control is
    // back in the event loop. A redraw may be set off from a click on one of the list's own
    // buttons, and that button has to outlive its handler.
    if (_list) {
        _list->hide();
        _list->setParent(nullptr);
        _list->deleteLater();
    }
    _rowButtons.clear();
    _emptyLabel = nullptr;
    const AppLocalizations &t = AppLocalizations::of();
    const auto state = _notifier->state();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("mountList"));
    auto *l = new QVBoxLayout(list);
    l->setContentsMargins(0, 0, 0, 0);
    // Loading comes first: while it is set, even mounts already read give way to the spinner. The
    // empty text therefore appears only when no load is running.
    if (state->loading) {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("loadingIndicator"));
        // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(160);
        l->addWidget(spinner, 1, Qt::AlignCenter);
    } else if (state->mounts.isEmpty()) {
        _emptyLabel = managerPlainLabel(t.noSavedMounts());
        _emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
        l->addWidget(_emptyLabel, 1, Qt::AlignCenter);
    } else {
        for (const Mount &m : state->mounts)
            l->addWidget(buildRow(m));
        l->addStretch(1);
    }
    _list = list;
    _listLayout->addWidget(list);
    // Added to a dialog that may already be on screen.
    list->show();
}

// Builds a row from a snapshot. Each click handler holds its own copy of the mount, so it acts on
// the data as drawn, and a changed status reaches the buttons only through a redraw. The row has
// no parent until the caller adds it to the list's layout.
QWidget *MountManagerDlg::buildRow(const Mount &m)
{
    const AppLocalizations &t = AppLocalizations::of();
    const AppTheme &theme = currentTheme();
    const QString status = m.status().value_or(QStringLiteral("configured"));
    // An empty optional never equals "mounted", so a mount without a status gets the buttons of an
    // unmounted one.
    const bool mounted = m.status() == QLatin1String("mounted");

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("mountRow"));
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(4, 4, 4, 4);

    auto *icon = new QLabel;
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    QImage image;
    const QString remote = m.remoteName().value_or(QString());
    // Looks up the remote by name to borrow its icon. A remote that is no longer listed, or one
    // with a null image, falls back to the drive symbol below.
    for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList()) {
        if (r->remoteName == remote) {
            image = r->getIconImage(20);
            break;
        }
    }
    if (!image.isNull()) {
        icon->setPixmap(QPixmap::fromImage(image).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        QColor c = theme.text;
        c.setAlphaF(0.7);
        icon->setPixmap(tintedIcon(tarnIcon(QStringLiteral("local_drive")), QSize(20, 20), c, 2.0));
    }
    l->addWidget(icon);

    auto *texts = new QWidget;
    auto *tl = new QVBoxLayout(texts);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(2);
    auto *title = managerPlainLabel(rowTitle(m));
    title->setObjectName(QStringLiteral("rowTitle"));
    // The ignored width lets a long title be cut off instead of forcing the row wider than the
    // list area; the tooltip keeps the full text.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setToolTip(rowTitle(m));
    auto *subtitle = new QLabel;
    subtitle->setObjectName(QStringLiteral("rowStatus"));
    subtitle->setTextFormat(Qt::RichText);
    // The status goes into rich text, so it is escaped, or a "<" in it would be read as markup.
    // Both values are passed in one arg call, so a "%1" inside the status would not be replaced in
    // turn.
    subtitle->setText(QStringLiteral("Status: <b><span style=\"color:%1\">%2</span></b>")
                          .arg(statusColour(status, theme).name(QColor::HexArgb), status.toHtmlEscaped()));
    tl->addWidget(title);
    tl->addWidget(subtitle);
    l->addWidget(texts, 1);

    MountRowButtons buttons;
    // A row gets either the mount or the unmount button; the other field of buttons keeps its
    // default value.
    if (!mounted) {
        buttons.mount = rowButton(QStringLiteral("mountButton"), style()->standardIcon(QStyle::SP_MediaPlay), t.mount(),
                                  true, theme.primary);
        connect(buttons.mount, &QToolButton::clicked, this, [this, m] {
            startUserTask(this, QStringLiteral("Mounting a saved mount"), _handleMountSavedConfig(m));
        });
        l->addWidget(buttons.mount);
    } else {
        buttons.unmount = rowButton(QStringLiteral("unmountButton"), style()->standardIcon(QStyle::SP_MediaStop),
                                    t.unmount(), true, QColor(0xFFFF8C00));
        connect(buttons.unmount, &QToolButton::clicked, this, [this, m] {
            startUserTask(this, QStringLiteral("Unmounting a saved mount"), _handleUnmountSavedConfig(m));
        });
        l->addWidget(buttons.unmount);
    }
    // Edit and delete are barred while the mount is active, and the tooltip then gives the reason
    // instead of the action. Opening is the reverse and needs an active mount.
    buttons.edit = rowButton(QStringLiteral("editButton"), tarnIcon(QStringLiteral("edit")),
                             mounted ? t.cannotEditMounted() : t.edit(), !mounted, theme.text);
    connect(buttons.edit, &QToolButton::clicked, this, [this, m] {
        startUserTask(this, QStringLiteral("Editing a saved mount"), _handleEditSavedConfig(m));
    });
    buttons.open = rowButton(QStringLiteral("openButton"), tarnIcon(QStringLiteral("folder")), t.open(), mounted,
                             theme.text);
    connect(buttons.open, &QToolButton::clicked, this, [this, m] {
        const QString point = m.mountPoint().value_or(QString());
        if (!point.isEmpty())
            _openMountPath(point);
    });
    buttons.remove = rowButton(QStringLiteral("deleteButton"), tarnIcon(QStringLiteral("delete")),
                               mounted ? t.cannotDeleteMounted() : t.delete_(), !mounted, QColor(0xFFB71C1C));
    connect(buttons.remove, &QToolButton::clicked, this, [this, m] {
        startUserTask(this, QStringLiteral("Deleting a saved mount"), _handleDeleteSavedConfig(m));
    });
    // A disabled button still shows its tooltip.
    for (QToolButton *b : {buttons.edit, buttons.remove})
        b->setAttribute(Qt::WA_AlwaysShowToolTips);
    l->addWidget(buttons.edit);
    l->addWidget(buttons.open);
    l->addWidget(buttons.remove);
    // A mount without an id is filed under -1, so that is the key to ask rowButtons for.
    _rowButtons.insert(m.id().value_or(-1), buttons);
    return row;
}

QCoro::Task<> MountManagerDlg::loadConfiguredMounts()
{
    co_await _notifier->load();
}

QCoro::Task<> MountManagerDlg::handleNewMount()
{
    // Taken before the wait, since this dialog may be destroyed while the mount dialog is open.
    // After the co_await only self may be used to reach it.
    QPointer<MountManagerDlg> self(this);
    const bool saved = co_await MountDialog::showModal(this, -1, std::nullopt);
    if (saved && self)
        co_await self->loadConfiguredMounts();
}

QCoro::Task<> MountManagerDlg::handleUnmountAll()
{
    QPointer<MountManagerDlg> self(this);
    // self stands to the right of the co_await so that it is tested after the wait, not before. A
    // false result shows nothing here, as error texts come through the notifier's failed signal.
    if (co_await _notifier->unmountAll() && self)
        showAlert(AppLocalizations::of().unmountAll(), AppLocalizations::of().unmountAllSuccess());
}

// Owns its copy of the mount and moves it on to the notifier. The row that started this may be
// deleted by a redraw during the wait, along with the copy in its click handler.
QCoro::Task<> MountManagerDlg::_handleMountSavedConfig(Mount mount)
{
    QPointer<MountManagerDlg> self(this);
    if (co_await _notifier->mount(std::move(mount)) && self)
        showAlert(AppLocalizations::of().mount(), AppLocalizations::of().mountSuccess());
}

QCoro::Task<> MountManagerDlg::_handleUnmountSavedConfig(Mount mount)
{
    QPointer<MountManagerDlg> self(this);
    if (co_await _notifier->unmount(std::move(mount)) && self)
        showAlert(AppLocalizations::of().unmount(), AppLocalizations::of().unmountSuccess());
}

// mayEdit decides before the event is logged or a dialog opens, so a refused mount leaves no trace
// in the usage data. The mount dialog gets only the id, not this copy of the mount, and the list
// is reloaded only after a save.
QCoro::Task<> MountManagerDlg::_handleEditSavedConfig(Mount mount)
{
    if (!_notifier->mayEdit(mount))
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("click_edit_mount_config"));
    QPointer<MountManagerDlg> self(this);
    const bool saved = co_await MountDialog::showModal(this, -2, mount.id());
    if (saved && self)
        co_await self->loadConfiguredMounts();
}

QCoro::Task<> MountManagerDlg::_handleDeleteSavedConfig(Mount mount)
{
    if (!mount.id())
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    QPointer<MountManagerDlg> self(this);
    // The handlers need the dialog, yet the dialog is built from the buttons. The shared holder
    // breaks that circle: it is empty until ask is stored in it below, and its QPointer turns null
    // once the dialog is deleted.
    auto holder = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(t.cancel(), [holder] {
        if (*holder)
            DialogHost::closeDialog(*holder, QVariant(false));
    });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *confirm = new QToolButton;
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    confirm->setText(t.delete_());
    confirm->setAutoRaise(true);
    confirm->setStyleSheet(QStringLiteral("QToolButton { color: #e53935; font-weight: bold; }"));
    connect(confirm, &QToolButton::clicked, confirm, [holder] {
        if (*holder)
            DialogHost::closeDialog(*holder, QVariant(true));
    });
    auto *text = managerPlainLabel(t.confirmDeleteMountConfig());
    text->setWordWrap(true);
    DialogHost::setDefaultButton(cancel);
    auto *ask = new CustomDialog(CustomDialog::titleLabel(t.deleteMountConfig()), text, {cancel, confirm}, 20, window());
    ask->setObjectName(QStringLiteral("deleteMountConfigDialog"));
    *holder = ask;
    const QVariant answer = co_await DialogHost::show(ask, true);
    // An invalid QVariant converts to false, so only a dialog closed with a true value leads to
    // the removal. self is tested before _notifier is used, as the notifier was created with this
    // dialog as its parent.
    if (!self || answer.toBool() != true)
        co_return;
    if (co_await _notifier->remove(std::move(mount)) && self)
        showAlert(t.delete_(), t.mountConfigDeleted());
}

// A function set in folderOpener reports its own error text through the pointer. openInFileManager
// gives only a bool, so the text is then made from the name of the program that did not start.
void MountManagerDlg::_openMountPath(const QString &mountPoint)
{
    const QString path = openablePath(mountPoint, ConnectionController::instance().isWindows());
    QString error;
    bool started = false;
    if (folderOpener()) {
        started = folderOpener()(path, &error);
    } else {
        started = openInFileManager(path);
        if (!started)
            error = AppLocalizations::of().programNotStarted(fileManagerCommand(path).program);
    }
    if (!started)
        showError(WorkflowError{AppLocalizations::of().error(),
                                AppLocalizations::of().failedToOpenMountPath() + QStringLiteral(": ") + error});
}

void MountManagerDlg::showAlert(const QString &title, const QString &message)
{
    // Stored as title and message with a bar between them, for example "Mount|Done". showError
    // writes the same field in the same form, so it holds whichever of the two came last.
    _lastAlert = title + QLatin1Char('|') + message;
    showAlertDialog(AppLocalizations::of().ok(), message, this, title);
}

// The common end for failures signalled by the notifier and for a mount folder that could not be
// opened.
void MountManagerDlg::showError(const WorkflowError &error)
{
    _lastAlert = error.title + QLatin1Char('|') + error.message;
    showWorkflowError(this, error);
}
