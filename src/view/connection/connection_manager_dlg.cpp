/*
 * Lists the embedded rclone and the external connections in a dialog where the user can connect,
 * add, edit, delete and update. The connections live in ConnectionController; redraw() rebuilds
 * the whole body from them when the controller signals a change or an action ends. The cards'
 * buttons start coroutines through startUserTask. These may outlive the dialog, so those that use
 * it after a wait hold a QPointer, test it, and then go through it. _busy keeps connection
 * attempts apart, and _selfUpdating swaps the embedded card's buttons for a progress bar.
 */
#include "view/connection/connection_manager_dlg.h"

#include "controller/api.h"
#include "controller/app_joins.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/connection/connection_widgets.h"
#include "view/components/snack_bar.h"
#include "view/connection/new_connection_dlg.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <chrono>

namespace {
constexpr std::chrono::milliseconds kSnackBarTime{4000};
const QColor kSuccessColor(0xFF4CAF50);
const QColor kFailureColor(0xFFF44336);
const QColor kDangerColor(0xFFE53935);

QLabel *managerLabel(const QString &text, bool bold = false)
{
    auto *l = new QLabel(text);
    // Plain text, since names, addresses and paths end up here: a "<b>" in one is shown as typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

// The normal shade of a card, or the dimmer one of the connection in use.
QColor cardBackground(bool dim)
{
    if (currentTheme().isDark())
        return dim ? QColor(0xFF333333) : QColor(0xFF575757);
    return dim ? QColor(0xFFD5D5D5) : QColor(0xFFFFFFFF);
}

QFrame *card(const QString &objectName, bool dim)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setProperty("dim", dim);
    const QColor background = cardBackground(dim);
    // The rule names this one frame. QLabel is a QFrame too, so a bare "QFrame" rule would also
    // paint the labels inside the card.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                             .arg(objectName, background.name(QColor::HexArgb)));
    return frame;
}

// Under the card of the selection whose version test failed: why it is
// not connected (its button offers to connect again).
void addFailureLine(QVBoxLayout *card, const ConnectionInfo &connection)
{
    // The failure belongs to the selection, whichever card that is, so callers must pass the
    // selected connection and add the line only to its card. Without a failure nothing is added.
    const std::optional<QString> failure = ConnectionController::instance().selectionFailure();
    if (!failure)
        return;
    auto *line = managerLabel(AppLocalizations::of().notConnectedToRclone(connection.remoteAddress, *failure));
    line->setObjectName(QStringLiteral("connectionFailure"));
    // (The selection's card is the dim one.)
    line->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppTheme::readableOn(currentTheme().error, cardBackground(true), 4.8).name()));
    card->addWidget(line);
}

QWidget *managerHolder()
{
    // Just an empty widget with a layout: the constructor needs that layout when it adds the
    // fixed-height container to the content.
    auto *holder = new QWidget;
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    return holder;
}

// A dialog in the standard frame with a title at 25 points, a text body and
// a row of buttons; `dismissible` lets a click outside close it.
CustomDialog *noticeDialog(QWidget *host, const QString &title, QWidget *body, const QList<QWidget *> &actions)
{
    // Builds the dialog without opening it. The callers first store the pointer their buttons read
    // and then open it. Without a host the dialog has no parent.
    auto *d = new CustomDialog(CustomDialog::titleLabel(title), body, actions, 20, host ? host->window() : nullptr);
    return d;
}

QWidget *mainPageOr(QWidget *fallback)
{
    QWidget *page = MainPageContext::get();
    return page ? page : fallback;
}
} // namespace

ConnectionManagerDialog *ConnectionManagerDialog::show(QWidget *context)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("show_connection_manager_dlg"));
    // Without a context the main page stands in; if that is missing too, the dialog gets no
    // parent, and the constructor keeps its full height.
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new ConnectionManagerDialog(host ? host->window() : nullptr);
    DialogHost::open(dialog, true);
    return dialog;
}

// The lambdas below take `this` before the object is complete, which works because they run only
// on a click. The content starts as an empty holder; it gets a container of fixed height here, and
// redraw() puts the body into that container.
ConnectionManagerDialog::ConnectionManagerDialog(QWidget *parent)
    : CustomDialog(connectionTitleRow(AppLocalizations::of().rcloneConnections(),
                                      [this] { DialogHost::closeDialog(this); }),
                   managerHolder(),
                   {new CustomFilledButton(AppLocalizations::of().close(), [this] { DialogHost::closeDialog(this); })},
                   std::nullopt, parent)
{
    setObjectName(QStringLiteral("connectionManagerDialog"));
    _holder = new CustomContainerInDlg(nullptr, 500, std::nullopt, QMargins(12, 12, 12, 12));
    content()->layout()->addWidget(_holder);
    // 650 high where the window leaves room for it beside the title and
    // actions rows.
    int height = 650;
    // A window 1000 high gives 740, cut to 650; one 800 high gives 540; one 500 high gives 240,
    // raised to 300.
    if (parent)
        height = std::clamp(parent->height() - 260, 300, 650);
    _holder->setFixedHeight(height);

    auto &controller = ConnectionController::instance();
    // The connected flag follows a selection's version test, which ends later.
    connect(&controller, &ConnectionController::selectionTested, this, &ConnectionManagerDialog::redraw);
    // And the calls after it, which find the rclone gone or back.
    connect(&controller, &ConnectionController::reachabilityChanged, this, &ConnectionManagerDialog::redraw);
    connect(&controller, &ConnectionController::changed, this, &ConnectionManagerDialog::redraw);
    // Draws what the controller already knows, so that the body is there before resize() asks for
    // the size hint; _initialize() draws again after the reload.
    redraw();
    // Sized before it is shown, so that it opens centred over the window.
    // (The actions row has no minimum height of its own: the full hint.)
    resize(sizeHint());
    // Started last: a QCoro task runs at once up to its first real wait, and _initialize() needs
    // the container in place for its redraw().
    startUserTask(this, QStringLiteral("Read the connections"), _initialize());
}

QWidget *ConnectionManagerDialog::page() const
{
    // Messages go over the main page where there is one, so they can outlast this dialog. The
    // const_cast is needed because the fallback is handed out as a non-const widget.
    return mainPageOr(const_cast<ConnectionManagerDialog *>(this));
}

QCoro::Task<> ConnectionManagerDialog::_initialize()
{
    QPointer<ConnectionManagerDialog> self(this);
    co_await ConnectionController::instance().reload();
    if (!self)
        co_return;
    self->_initialized = true;
    self->redraw();
}

// Replaces the whole body with a new one built from the controller's present state. Signals of the
// controller call it as well as the handlers, so it can run while a handler waits, and no pointer
// to a widget of the body may be kept across a wait.
void ConnectionManagerDialog::redraw()
{
    // The old body may hold the button whose press led here: it leaves the
    // dialog now and is deleted once that press has been handled.
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
    }
    _body = buildBody();
    _holder->layout()->addWidget(_body);
    // Shown at once when the dialog is already on screen; before that, the container's own show()
    // takes the body along.
    if (_holder->isVisible())
        _body->show();
}

// Top to bottom: the selection's name, the embedded card, the scrolling list of external cards and
// the button for a new one. The first two are left out when the controller has none. A card counts
// as selected when its display name equals the selection's, so names serve as identity here.
QWidget *ConnectionManagerDialog::buildBody()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto &controller = ConnectionController::instance();
    const ConnectionInfoPtr selected = controller.selectedConnection();
    const ConnectionInfoPtr internal = controller.internalConnection();

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("connectionManagerBody"));
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    if (selected) {
        auto *line = managerLabel(t.selected() + QStringLiteral(": ") + selected->displayName, true);
        line->setObjectName(QStringLiteral("selectedLine"));
        l->addWidget(line);
        l->addWidget(divider());
    }
    if (internal)
        l->addWidget(buildEmbeddedCard(internal, selected && selected->displayName == internal->displayName));
    l->addWidget(divider());
    auto *heading = managerLabel(t.externalRcloneList(), true);
    heading->setObjectName(QStringLiteral("externalHeading"));
    l->addWidget(heading);

    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("externalList"));
    auto *ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 0, 6, 0);
    ll->setSpacing(8);
    for (const ConnectionInfoPtr &c : controller.connections())
        ll->addWidget(buildExternalCard(c, selected && selected->displayName == c->displayName));
    // Takes up the spare height, so that a few cards stay at the top instead of spreading out.
    ll->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("externalScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // The child selectors reach the viewport and the list inside it but go no deeper, so the cards
    // keep their own backgrounds.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    l->addWidget(scroll, 1);

    l->addSpacing(2);
    QPointer<ConnectionManagerDialog> self(this);
    auto *add = new CustomFilledButton(t.newConnection(), [self] {
        if (self)
            startUserTask(self, QStringLiteral("New connection"), self->_handleNewConnectionPress());
    });
    add->setObjectName(QStringLiteral("newConnection"));
    l->addWidget(add, 0, Qt::AlignLeft);
    return body;
}

// Builds one of two cards: while an update runs, the name, the address and a busy bar; otherwise
// also the version, the failure line if this is the selection and it has one, and the buttons.
QWidget *ConnectionManagerDialog::buildEmbeddedCard(const ConnectionInfoPtr &internal, bool selected)
{
    const AppLocalizations &t = AppLocalizations::of();
    QFrame *frame = card(QStringLiteral("embeddedCard"), selected);
    auto *l = new QVBoxLayout(frame);
    l->setContentsMargins(12, 10, 12, 8);
    l->setSpacing(2);
    l->addWidget(managerLabel(t.embeddedRclone(), true));
    l->addWidget(managerLabel(t.address() + QStringLiteral(": ") + internal->remoteAddress));
    if (!_selfUpdating)
        l->addWidget(managerLabel(QStringLiteral("Rclone ") + t.version() + QStringLiteral(": ") + internal->rcloneVersion));
    l->addSpacing(5);
    if (_selfUpdating) {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("selfUpdateProgress"));
        // A range of 0 to 0 makes Qt show a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(160);
        l->addWidget(spinner, 0, Qt::AlignHCenter);
        // Leaves the card without buttons, so neither a connection attempt nor a second update can
        // be started from it.
        return frame;
    }
    const ConnectionInfoPtr current = ConnectionController::instance().selectedConnection();
    const bool isCurrent = current && current->displayName == internal->displayName;
    const bool connected = isCurrent && current->connected;
    if (isCurrent)
        addFailureLine(l, *current);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    auto *connect = connectionTextButton(QStringLiteral("connect"), connected ? t.connected() : t.connect());
    auto *update = connectionTextButton(QStringLiteral("selfUpdate"), t.selfUpdate());
    row->addWidget(connect);
    row->addWidget(update);
    row->addStretch(1);
    l->addLayout(row);
    QPointer<ConnectionManagerDialog> self(this);
    // `connected` is the state at the time the card was built. A change that the controller
    // signals leads to redraw(), which builds a new card with a new value.
    QObject::connect(connect, &QPushButton::clicked, this, [self, connected] {
        // The embedded rclone in use: nothing to do.
        if (self && !connected)
            startUserTask(self, QStringLiteral("Connect to the embedded rclone"), self->_handleEmbeddedRcloneConnectButtonPress());
    });
    QObject::connect(update, &QPushButton::clicked, this, [self] {
        if (self)
            startUserTask(self, QStringLiteral("Update the embedded rclone"), self->_handleEmbeddedRcloneSelfUpdateButtonPress());
    });
    return frame;
}

// Works like the embedded card, but the handlers get the connection itself, passed by value:
// redraw() may delete the card and its lambdas while a handler still waits.
QWidget *ConnectionManagerDialog::buildExternalCard(const ConnectionInfoPtr &connection, bool selected)
{
    const AppLocalizations &t = AppLocalizations::of();
    QFrame *frame = card(QStringLiteral("externalCard"), selected);
    frame->setProperty("connectionName", connection->displayName);
    auto *l = new QVBoxLayout(frame);
    l->setContentsMargins(12, 10, 12, 8);
    l->setSpacing(2);
    auto *name = managerLabel(connection->displayName, true);
    name->setAlignment(Qt::AlignHCenter);
    l->addWidget(name);
    l->addWidget(managerLabel(t.address() + QStringLiteral(" : ") + connection->remoteAddress));
    l->addWidget(managerLabel(t.userNameLabel() + QStringLiteral(": ") + connection->userName));
    l->addWidget(managerLabel(QStringLiteral("Rclone ") + t.version() + QStringLiteral(": ") + connection->rcloneVersion));
    // The selection is "Connected" only once its rclone answered.
    const ConnectionInfoPtr current = ConnectionController::instance().selectedConnection();
    if (selected && current)
        addFailureLine(l, *current);
    l->addSpacing(5);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    auto *connect =
        connectionTextButton(QStringLiteral("connect"), selected && current && current->connected ? t.connected() : t.connect());
    auto *edit = connectionTextButton(QStringLiteral("edit"), t.edit());
    auto *remove = connectionTextButton(QStringLiteral("delete"), t.delete_());
    row->addWidget(connect);
    row->addWidget(edit);
    row->addWidget(remove);
    row->addStretch(1);
    l->addLayout(row);
    QPointer<ConnectionManagerDialog> self(this);
    // Unlike the embedded card, this button tests the connection again even when it is already
    // connected.
    QObject::connect(connect, &QPushButton::clicked, this, [self, connection] {
        if (self)
            startUserTask(self, QStringLiteral("Connect"), self->_handleExternalRcloneConnectPress(connection));
    });
    QObject::connect(edit, &QPushButton::clicked, this, [self, connection] {
        if (self)
            startUserTask(self, QStringLiteral("Edit the connection"), self->_handleExternalRcloneEditPress(connection));
    });
    QObject::connect(remove, &QPushButton::clicked, this, [self, connection] {
        if (self)
            startUserTask(self, QStringLiteral("Delete the connection"), self->_handleExternalRcloneDeletePress(connection));
    });
    return frame;
}

// The dialog gets the saving as a callback and answers whether the connection was saved; only then
// is the list drawn again.
QCoro::Task<> ConnectionManagerDialog::_handleNewConnectionPress()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_new_connection"));
    QPointer<ConnectionManagerDialog> self(this);
    const NewConnectionDialog::SaveAction add = [](ConnectionInfoPtr c) {
        return ConnectionController::instance().addConnection(c);
    };
    const ConnectionInfoPtr none;
    const bool saved = co_await NewConnectionDialog::show(this, add, none);
    if (self && saved)
        self->redraw();
}

QCoro::Task<> ConnectionManagerDialog::_handleExternalRcloneEditPress(ConnectionInfoPtr connection)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_edit_connection"));
    QPointer<ConnectionManagerDialog> self(this);
    // An edit is saved through addConnection() too, just like a new connection; what differs is
    // the connection handed to the dialog.
    const NewConnectionDialog::SaveAction add = [](ConnectionInfoPtr c) {
        return ConnectionController::instance().addConnection(c);
    };
    const bool saved = co_await NewConnectionDialog::show(this, add, connection);
    if (self && saved)
        self->redraw();
}

// Refuses if the connection is the selected one, then counts its jobs, then asks. Nothing is
// removed before the user confirms.
QCoro::Task<> ConnectionManagerDialog::_handleExternalRcloneDeletePress(ConnectionInfoPtr connection)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_delete_connection"));
    const AppLocalizations &t = AppLocalizations::of();
    auto &controller = ConnectionController::instance();
    const ConnectionInfoPtr selected = controller.selectedConnection();
    if (selected && selected->displayName == connection->displayName) {
        showAlertDialog(QStringLiteral("OK"), t.cannotDeleteSelectedConnection(), page(), t.error());
        co_return;
    }

    // The connection's saved jobs and batch jobs go with it: say how many
    // and ask first.
    QPointer<ConnectionManagerDialog> self(this);
    const QString name = connection->displayName;
    const std::optional<ConnectionJobCounts> counts = co_await countConnectionJobs(name);
    if (!self)
        co_return;
    QString question = t.sureToDelete(name);
    // The counts can be missing; the question is then asked without numbers rather than dropped.
    if (counts)
        question += QStringLiteral("\n\n") + t.deleteConnectionJobCounts(counts->jobs, counts->batchJobs);
    auto *text = managerLabel(question);
    text->setObjectName(QStringLiteral("deleteQuestion"));
    text->setMaximumWidth(520);
    // The buttons must exist before the dialog that takes them, so their handlers share a pointer
    // that is filled in once the dialog is built. The QPointer in it turns null if the dialog is
    // deleted, and a late click then does nothing.
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(t.cancel(), [dialog] {
        if (*dialog)
            DialogHost::closeDialog(*dialog, QVariant(false));
    });
    cancel->setObjectName(QStringLiteral("cancel"));
    auto *confirm = new QPushButton(t.delete_());
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                                          " padding: 6px 14px; }")
                               .arg(kDangerColor.name()));
    QObject::connect(confirm, &QPushButton::clicked, confirm, [dialog] {
        if (*dialog)
            DialogHost::closeDialog(*dialog, QVariant(true));
    });
    // Cancel is the default, so the delete has to be chosen on purpose.
    DialogHost::setDefaultButton(cancel);
    CustomDialog *d = noticeDialog(this, t.confirmDelete(), text, {cancel, confirm});
    d->setObjectName(QStringLiteral("deleteConnectionDialog"));
    *dialog = d;
    const QVariant answer = co_await DialogHost::show(d, false);
    // An answer that holds no value reads as false, so a dialog that ends without a choice deletes
    // nothing.
    if (!self || !answer.toBool())
        co_return;
    // The card goes at once; the jobs are deleted behind it.
    startUserTask(self, QStringLiteral("Delete the connection"), ConnectionController::instance().removeConnection(connection));
    self->redraw();
}

// Tries a connection and selects it only if both steps pass: its rclone tells its version and then
// lists its remotes. On a failure this handler leaves the earlier selection alone.
QCoro::Task<> ConnectionManagerDialog::_handleExternalRcloneConnectPress(ConnectionInfoPtr connection)
{
    // The loading notice covers the main window, not this dialog.
    if (_busy)
        co_return;
    // Set before the first wait: a click during the attempt starts another handler, which sees the
    // flag and ends. Both connect handlers share it, so an external and an embedded attempt do not
    // overlap.
    _busy = true;
    UsageDataCollector::instance().logEvent(QStringLiteral("click_connect_connection"));
    QPointer<ConnectionManagerDialog> self(this);
    showLoadingDialog();
    const QPointer<QObject> noHandle;
    const GetVersionResult version = co_await API::getVersion(connection, noHandle);
    // The remote list of the connection being tried (not of the one in use).
    std::optional<QStringList> remotes;
    if (version.passed())
        remotes = co_await API::tryFetchRemoteItemsOf(connection);
    // Comes before the test of `self`, since the notice lies over the main window and would stay
    // there if the dialog had been closed meanwhile.
    hideLoadingDialog();
    if (!self)
        co_return;
    self->_busy = false;
    const AppLocalizations &t = AppLocalizations::of();
    // An rclone that answers but whose remotes cannot be read counts as failed here; the embedded
    // handler tells the two cases apart.
    if (version.passed() && remotes) {
        showSnackBar(self->page(), t.connectionTest() + QLatin1Char('\n') + t.successfullyConnected(), kSuccessColor,
                     kSnackBarTime);
        ConnectionController::instance().setSelectedConnection(connection);
        self->redraw();
        co_return;
    }
    showSnackBar(self->page(), t.connectionTest() + QLatin1Char('\n') + t.failedToConnect(), kFailureColor,
                 kSnackBarTime);
    showConnectionFailedDialog(self->page());
    self->redraw();
}

// Looks for a running embedded rclone, starts one if none is found, brings the saved address in
// line with the port of a fresh start, and then tests it. The user sees one of three outcomes: no
// answer, connected, or an answer without a list of remotes.
QCoro::Task<> ConnectionManagerDialog::_handleEmbeddedRcloneConnectButtonPress()
{
    // The loading notice covers the main window, not this dialog.
    if (_busy)
        co_return;
    _busy = true;
    UsageDataCollector::instance().logEvent(QStringLiteral("click_connect_connection"));
    QPointer<ConnectionManagerDialog> self(this);
    showLoadingDialog();
    // The manager and the controller are looked at again after every wait:
    // the flow goes on when the dialog closes meanwhile, and neither may be
    // taken for granted then.
    QPointer<EmbeddedRcloneManager> manager(&EmbeddedRcloneManager::instance());
    QPointer<ConnectionController> controller(&ConnectionController::instance());
    // Keeps its default when no internal connection matches below. That case is meant to end as a
    // failure, so the flow relies on a default GetVersionResult not counting as passed.
    GetVersionResult version;
    std::optional<QStringList> remotes;
    const bool found = co_await manager->checkCurrentRcloneProcess();
    if (manager && controller && !found) {
        // The same settings as the start at launch.
        const RcloneSettings s = savedRcloneSettings();
        const RcloneStartResponse started = co_await manager->start(s.configPath, s.globalFlags, s.logFilePath,
                                                                   s.rclonePath, s.logEnabled, s.logLevel);
        if (!started.success)
            appLogError(started.message);
        // A fresh start may have taken another port than the saved one.
        if (manager && controller && started.success) {
            const ConnectionInfoPtr saved = controller->internalConnection();
            // If the saved address has port 5572 but rclone came up on 5573, the two differ and a
            // connection for 5573 is stored.
            if (!saved || QUrl(saved->remoteAddress).port() != manager->port())
                co_await controller->setInternalConnection(
                    EmbeddedRcloneManager::makeInternalConnection(manager->port()));
        }
    }
    // Read afresh, since the steps above may have replaced the connection, and the manager or the
    // controller may have gone during a wait.
    const ConnectionInfoPtr internal = manager && controller ? controller->internalConnection() : nullptr;
    // Only the rclone found ours, or started, gets the account.
    if (internal && manager->port() > 0 && QUrl(internal->remoteAddress).port() == manager->port()) {
        // QUrl::port() gives -1 for an address without a port; asking for a port above 0 keeps
        // that from matching. The handle comes from `self`, not `this`, as the dialog may already
        // be gone.
        const QPointer<QObject> handle(self.data());
        version = co_await API::getVersion(internal, handle);
        if (version.passed())
            remotes = co_await API::tryFetchRemoteItemsOf(internal);
    }
    hideLoadingDialog();
    if (!self)
        co_return;
    self->_busy = false;
    const AppLocalizations &t = AppLocalizations::of();
    if (!version.passed()) {
        showSnackBar(self->page(), t.connectionTest() + QLatin1Char('\n') + t.failedToConnect(), kFailureColor,
                     kSnackBarTime);
        showConnectionFailedDialog(self->page());
    } else if (remotes) {
        showSnackBar(self->page(), t.connectionTest() + QLatin1Char('\n') + t.successfullyConnected(), kSuccessColor,
                     kSnackBarTime);
        if (controller)
            controller->setSelectedConnection(internal);
    } else {
        // rclone answers but cannot read its configuration: most likely an
        // encrypted one without its password.
        showConnectionFailedDialog(self->page(), t.unableToConnectPleaseCheck() + QStringLiteral("\n\n")
                                                     + t.tryUsingPassword());
    }
    self->redraw();
}

// Opens the notice without waiting for an answer. An empty message stands for the general advice
// to check the connection; without a context the dialog goes over the main page.
void ConnectionManagerDialog::showConnectionFailedDialog(QWidget *context, const QString &errorMessage)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("show_connection_failed_dlg"));
    const AppLocalizations &t = AppLocalizations::of();
    auto *text = managerLabel(errorMessage.isEmpty() ? t.unableToConnectPleaseCheck() : errorMessage);
    text->setObjectName(QStringLiteral("connectionFailedMessage"));
    text->setMaximumWidth(520);
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *close = new CustomFilledButton(t.close(), [dialog] {
        if (*dialog)
            DialogHost::closeDialog(*dialog, QVariant(true));
    });
    CustomDialog *d = noticeDialog(context ? context : MainPageContext::get(), t.connectionFailed(), text, {close});
    d->setObjectName(QStringLiteral("connectionFailedDialog"));
    *dialog = d;
    DialogHost::open(d, true);
}

QCoro::Task<> ConnectionManagerDialog::_handleEmbeddedRcloneSelfUpdateButtonPress()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_self_update"));
    co_await confirmSelfUpdateDialog();
}

// Asks before the update, unless the executable may not be replaced. The answer comes through the
// buttons, not from this coroutine: Proceed starts the update as a second task.
QCoro::Task<> ConnectionManagerDialog::confirmSelfUpdateDialog()
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString path =
        EmbeddedRcloneManager::getRcloneExecutablePath(SettingsController::instance().state()->localRcloneLocation);
    // A package-managed rclone (or another user's) is updated the way it was
    // installed, never replaced from here.
    const QString refusal = path.isEmpty() ? QString() : EmbeddedRcloneManager::selfUpdateRefusal(path);
    if (!refusal.isEmpty()) {
        appLogError(QStringLiteral("Rclone self-update refused for %1: %2").arg(path, refusal));
        showMessageDialog(t.selfUpdate(), t.selfUpdateNotPossible(path));
        co_return;
    }

    auto *body = new QWidget;
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    bl->addWidget(managerLabel(t.areYouSureYouWantToUpdateRclone()));
    bl->addSpacing(20);
    auto *pathLabel = managerLabel(path);
    pathLabel->setObjectName(QStringLiteral("executablePath"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bl->addWidget(pathLabel);
    bl->addSpacing(40);
    bl->addWidget(managerLabel(t.thisWillStopAllActiveTransfers()));
    bl->addStretch(1);
    body->setMinimumHeight(150);
    body->setMaximumSize(600, 250);

    QPointer<ConnectionManagerDialog> self(this);
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new QPushButton(t.cancel());
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setFlat(true);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [dialog] {
        if (*dialog)
            DialogHost::closeDialog(*dialog, QVariant(false));
    });
    auto *proceed = new QPushButton(t.proceed());
    proceed->setObjectName(QStringLiteral("proceed"));
    proceed->setFlat(true);
    proceed->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kDangerColor.name()));
    // The update runs as a task of the manager dialog, not of the question, so it can close the
    // question and go on.
    QObject::connect(proceed, &QPushButton::clicked, proceed, [self] {
        if (self)
            startUserTask(self, QStringLiteral("Update the embedded rclone"), self->_handleSelfUpdate());
    });
    DialogHost::setDefaultButton(cancel);
    CustomDialog *d = noticeDialog(this, t.confirmSelfUpdate(), body, {cancel, proceed});
    d->setObjectName(QStringLiteral("confirmSelfUpdateDialog"));
    *dialog = d;
    DialogHost::open(d, true);
}

// Stops early with a message when DiskUtil gives a reason not to end rclone. Otherwise it runs the
// update and shows its exit code, provided the dialog is still there and visible.
QCoro::Task<> ConnectionManagerDialog::_handleSelfUpdate()
{
    // Close the question first.
    if (QDialog *question = findChild<QDialog *>(QStringLiteral("confirmSelfUpdateDialog")))
        DialogHost::closeDialog(question, QVariant(true));
    QPointer<ConnectionManagerDialog> self(this);
    // The update stops rclone, which ends its mounts: not while programs
    // hold files of them, and once what was written through them is written.
    const QString held = co_await DiskUtil::readyToEndEmbeddedRclone();
    if (!self)
        co_return;
    if (!held.isEmpty()) {
        showMessageDialog(AppLocalizations::of().selfUpdate(), held);
        co_return;
    }
    // Set only after the wait above, so a refusal leaves the card as it was. The redraw() takes
    // the buttons away while the update runs.
    _selfUpdating = true;
    redraw();
    int code = -4;
    try {
        const QString location = SettingsController::instance().state()->localRcloneLocation;
        code = co_await EmbeddedRcloneManager::instance().selfUpdate(location);
    } catch (const std::exception &e) {
        // A standard exception is logged and shown as a failure with code -4, so the steps below
        // still run and take the progress bar away.
        appLogError(QStringLiteral("Rclone self-update failed: ") + QString::fromUtf8(e.what()));
        code = -4;
    }
    // Closed meanwhile: the update went on, nobody is told.
    if (!self || !self->isVisible())
        co_return;
    self->_selfUpdating = false;
    self->redraw();
    _showSelfUpdateResultDialog(code);
}

// The result dialog belongs to the main page's window rather than to this dialog, so it can stay
// when the manager is closed. Exit code 0 means success; another number is put into the failure
// text.
void ConnectionManagerDialog::_showSelfUpdateResultDialog(int exitCode)
{
    const AppLocalizations &t = AppLocalizations::of();
    QWidget *host = MainPageContext::get();
    auto *d = new QDialog(host ? host->window() : nullptr);
    d->setObjectName(QStringLiteral("selfUpdateResultDialog"));
    d->setMaximumWidth(400);
    auto *l = new QVBoxLayout(frameDialog(d));
    auto *text = managerLabel(exitCode == 0 ? t.rcloneSelfUpdateSucceeded() : t.rcloneSelfUpdateFailed(exitCode));
    text->setObjectName(QStringLiteral("selfUpdateResult"));
    l->addWidget(text);
    l->addSpacing(20);
    auto *ok = new QPushButton(t.ok());
    ok->setFlat(true);
    // `d` as the context drops the connection with the dialog, so the raw pointer in the lambda is
    // valid whenever it runs.
    QObject::connect(ok, &QPushButton::clicked, d, [d] { DialogHost::closeDialog(d, QVariant(true)); });
    DialogHost::setDefaultButton(ok);
    l->addWidget(ok, 0, Qt::AlignRight);
    DialogHost::open(d, true);
}
