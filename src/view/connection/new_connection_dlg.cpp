/*
 * Shows a form for adding or editing a connection, tests the connection and saves it. The fields
 * write into a working record as the user types, and such a change clears the result of an earlier
 * test. Saving is refused until a test has passed and the display name is free; it then goes
 * through the controller for an existing connection or through the caller's callback for a new
 * one. Test and save share one busy flag, so neither starts while the other waits, and both check
 * that the dialog still exists once their wait is over.
 */
#include "view/connection/new_connection_dlg.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/connection/connection_widgets.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

namespace {
// The content box the form is put into once the dialog exists.
QWidget *formHolder()
{
    auto *holder = new QWidget;
    // The constructor adds the scroll area through content()->layout(), so the holder must already
    // carry a layout when it is handed to the base class.
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    holder->setFixedWidth(400);
    return holder;
}
} // namespace

// Suspends until the dialog is closed. The result is true when save() closed it with a true value;
// a close without a value, as from the title row's icon, counts as false.
QCoro::Task<bool> NewConnectionDialog::show(QWidget *context, SaveAction onSave, ConnectionInfoPtr connectionToEdit)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new NewConnectionDialog(std::move(onSave), connectionToEdit, host ? host->window() : nullptr);
    const QVariant result = co_await DialogHost::show(dialog, false);
    co_return result.isValid() && result.toBool();
}

// The base class gets an empty holder because buildForm() reads and fills members, which do not
// exist until the base is constructed. The close handler may capture this so early, since it runs
// on a click and not here.
NewConnectionDialog::NewConnectionDialog(SaveAction onSave, ConnectionInfoPtr connectionToEdit, QWidget *parent)
    : CustomDialog(connectionTitleRow(connectionToEdit ? AppLocalizations::of().editConnection()
                                                 : AppLocalizations::of().newConnection(),
                                [this] { DialogHost::closeDialog(this); }),
                   formHolder(), {}, 0, parent),
      _onSave(std::move(onSave)), _previous(connectionToEdit)
{
    setObjectName(QStringLiteral("newConnectionDialog"));
    if (_previous) {
        // Kept so that save() can tell a connection that holds on to its own name from one that
        // takes another's.
        _previousName = _previous->displayName;
        // The form works on a copy, so closing it without saving leaves the existing connection as
        // it was.
        _connectionInfo = ConnectionInfo::copy(*_previous);
    } else {
        _connectionInfo = std::make_shared<ConnectionInfo>();
    }

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("connectionFormScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(buildForm());
    // The viewport is the scroll area's child and the form is the viewport's child, which is why
    // the selector goes two levels down.
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    content()->layout()->addWidget(_scroll);
    // Has to come last: it reads the widgets made by buildForm() and sizes the scroll area by the
    // form placed in it.
    updateHints();
}

// Stacks caption, edit and hint in one box. The hint is handed back through the pointer, which
// must not be null, because updateHints() later decides whether it shows.
QWidget *NewConnectionDialog::field(const QString &label, QLineEdit *edit, QLabel **hint)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    auto *caption = new QLabel(label);
    caption->setTextFormat(Qt::PlainText);
    caption->setBuddy(edit);
    l->addWidget(caption);
    l->addWidget(edit);
    *hint = new QLabel(AppLocalizations::of().thisFieldIsRequired());
    (*hint)->setTextFormat(Qt::PlainText);
    (*hint)->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; }").arg(currentTheme().error.name()));
    // The hint keeps its room while hidden: the form does not jump as the
    // user types.
    QSizePolicy keep = (*hint)->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    (*hint)->setSizePolicy(keep);
    l->addWidget(*hint);
    return box;
}

QWidget *NewConnectionDialog::buildForm()
{
    const AppLocalizations &t = AppLocalizations::of();
    // The line edits start from this draft and write back to it; save() calls applyEdits() once
    // its checks have passed. The two check boxes write to the record directly.
    ConnectionInfo::Edits &edits = _connectionInfo->edits();

    auto *form = new QWidget;
    auto *l = new QVBoxLayout(form);
    l->setContentsMargins(20, 20, 20, 10);
    l->setSpacing(0);

    _displayName = new QLineEdit(edits.displayName);
    _displayName->setObjectName(QStringLiteral("displayName"));
    l->addWidget(field(t.displayName(), _displayName, &_displayNameHint));
    l->addSpacing(20);
    _remoteAddress = new QLineEdit(edits.remoteAddress);
    _remoteAddress->setObjectName(QStringLiteral("remoteAddress"));
    l->addWidget(field(t.remoteAddress(), _remoteAddress, &_remoteAddressHint));
    l->addSpacing(20);

    _useAccount = new QCheckBox(t.thisConnectionUsesAnAccount());
    _useAccount->setObjectName(QStringLiteral("useAccount"));
    _useAccount->setChecked(_connectionInfo->useAccount);
    l->addWidget(_useAccount);
    _disableSSL = new QCheckBox(t.disableSSLVerification());
    _disableSSL->setObjectName(QStringLiteral("disableSSLVerification"));
    _disableSSL->setChecked(_connectionInfo->disableSSLVerification);
    l->addWidget(_disableSSL);
    l->addSpacing(20);

    // One container for both account fields lets updateHints() show or hide them with a single
    // call. Hiding does not clear the text, so ticking the box again brings the entries back.
    _accountFields = new QWidget;
    auto *al = new QVBoxLayout(_accountFields);
    al->setContentsMargins(0, 0, 0, 20);
    al->setSpacing(0);
    _userName = new QLineEdit(edits.userName);
    _userName->setObjectName(QStringLiteral("userName"));
    al->addWidget(field(t.userName(), _userName, &_userNameHint));
    al->addSpacing(20);
    _password = new QLineEdit(edits.password);
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);
    al->addWidget(field(t.password(), _password, &_passwordHint));
    l->addWidget(_accountFields);

    _clearWarning = new QLabel(t.basicAuthOverHttpWarning());
    _clearWarning->setObjectName(QStringLiteral("clearAccountWarning"));
    _clearWarning->setTextFormat(Qt::PlainText);
    _clearWarning->setWordWrap(true);
    _clearWarning->setStyleSheet(QStringLiteral("QLabel { color: #E65100; padding-bottom: 10px; }"));
    l->addWidget(_clearWarning);

    auto *buttons = new QHBoxLayout;
    _testButton = connectionTextButton(QStringLiteral("testConnection"), t.testConnection());
    _saveButton = connectionTextButton(QStringLiteral("save"), t.save());
    DialogHost::setDefaultButton(_saveButton);
    buttons->addWidget(_testButton);
    buttons->addWidget(_saveButton);
    buttons->addStretch(1);
    l->addLayout(buttons);
    l->addStretch(1);

    // The member pointer lets one lambda serve four fields. The signals are connected after the
    // widgets have been filled, so the starting values do not run handlers that need the finished
    // form. The display name is bound the same way, so a rename also calls for a new test.
    const auto bind = [this](QLineEdit *edit, QString ConnectionInfo::Edits::*member) {
        connect(edit, &QLineEdit::textChanged, this, [this, member](const QString &text) {
            _connectionInfo->edits().*member = text;
            invalidateTest();
            updateHints();
        });
    };
    bind(_displayName, &ConnectionInfo::Edits::displayName);
    bind(_remoteAddress, &ConnectionInfo::Edits::remoteAddress);
    bind(_userName, &ConnectionInfo::Edits::userName);
    bind(_password, &ConnectionInfo::Edits::password);
    // Both boxes change how the server is reached: a test of the other
    // setting says nothing about this one.
    connect(_useAccount, &QCheckBox::toggled, this, [this](bool on) {
        _connectionInfo->useAccount = on;
        invalidateTest();
        updateHints();
    });
    // No call of updateHints() here, as no hint or warning depends on this box.
    connect(_disableSSL, &QCheckBox::toggled, this, [this](bool on) {
        _connectionInfo->disableSSLVerification = on;
        invalidateTest();
    });
    QPointer<NewConnectionDialog> self(this);
    connect(_testButton, &QPushButton::clicked, this, [self] {
        if (self)
            startUserTask(self, QStringLiteral("Test the connection"), self->testConnection());
    });
    connect(_saveButton, &QPushButton::clicked, this, [self] {
        if (self)
            startUserTask(self, QStringLiteral("Save the connection"), self->save());
    });
    return form;
}

// Works out each visibility afresh from the widgets, so it can be called after any change once the
// form exists. A field holding just spaces counts as filled.
void NewConnectionDialog::updateHints()
{
    _displayNameHint->setVisible(_displayName->text().isEmpty());
    _remoteAddressHint->setVisible(_remoteAddress->text().isEmpty());
    _userNameHint->setVisible(_userName->text().isEmpty());
    _passwordHint->setVisible(_password->text().isEmpty());
    _accountFields->setVisible(_useAccount->isChecked());
    _clearWarning->setVisible(sendsAccountInClear(_remoteAddress->text(), _useAccount->isChecked()));
    // As high as the form, while the window has room; it scrolls beyond.
    if (QWidget *form = _scroll->widget()) {
        // The visibilities are set first because the size hint leaves out hidden parts. In a
        // window 700 high the room is 550: a form of 480 gets 480, one of 640 gets 550 and
        // scrolls. In a window 200 high the room would be 50, and the inner max raises it to 120,
        // since std::clamp requires an upper bound not below the lower one.
        const int room = parentWidget() ? parentWidget()->window()->height() - 150 : 600;
        _scroll->setFixedHeight(std::clamp(form->sizeHint().height(), 120, std::max(120, room)));
        adjustSize();
    }
}

void NewConnectionDialog::invalidateTest()
{
    _tested = false;
}

// Drives the warning under the account fields and does not block saving. It is true for an account
// used over plain http to a host other than this machine; https, an address without a scheme and
// an unticked account box all give false.
bool NewConnectionDialog::sendsAccountInClear(const QString &address, bool useAccount)
{
    if (!useAccount)
        return false;
    const QUrl url(address.trimmed());
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    // The constructor parses numeric addresses and does no name lookup. A host name therefore
    // gives a null address and is treated as remote.
    const QHostAddress ip(host);
    return ip.isNull() || !ip.isLoopback();
}

// The comparison is exact, so "Home" and "home" are different names. While editing, the connection
// can match its own entry in the list, which save() allows for.
bool NewConnectionDialog::isDuplicateDisplayName(const QString &name) const
{
    for (const ConnectionInfoPtr &c : ConnectionController::instance().connections()) {
        appLogDebug(QStringLiteral("isDuplicateDisplayName displayName = ") + name);
        appLogDebug(QStringLiteral("isDuplicateDisplayName connectionInfo.displayName = ") + c->displayName);
        if (c->displayName == name)
            return true;
    }
    return false;
}

QCoro::Task<> NewConnectionDialog::testConnection()
{
    if (_busy)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("click_test_connection"));
    QPointer<NewConnectionDialog> self(this);
    _busy = true;
    showLoadingDialog();
    // The local pointer keeps the record alive during the request even if the dialog is destroyed
    // meanwhile.
    const ConnectionInfoPtr record = _connectionInfo;
    const QPointer<QObject> handle(this);
    const GetVersionResult result = co_await API::getVersion(record, handle);
    // Comes before the check of self, so the loading dialog goes away even when this dialog no
    // longer exists.
    hideLoadingDialog();
    if (!self)
        co_return;
    self->_busy = false;
    const AppLocalizations &t = AppLocalizations::of();
    if (result.passed()) {
        self->_tested = true;
        showMessageDialog(t.connectionTest(), t.successfullyConnected());
    } else {
        self->_tested = false;
        // A missing error and an empty one both end up as the standard failure text.
        const QString error = result.error.value_or(QString());
        showMessageDialog(t.connectionTest(), error.isEmpty() ? t.failedToConnect() : error);
    }
}

// The checks run in order: busy, tested, name given, name free. All come before applyEdits(), so a
// refused save leaves the draft unapplied and the form open.
QCoro::Task<> NewConnectionDialog::save()
{
    if (_busy)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    if (!_tested) {
        showMessageDialog(t.saveError(), t.testConnectionMustBeSuccessful());
        co_return;
    }
    const QString name = _displayName->text();
    if (name.isEmpty()) {
        showMessageDialog(t.saveError(), t.displayNameRequired());
        co_return;
    }
    // The embedded rclone's name is taken by the internal connection.
    const bool taken = isDuplicateDisplayName(name) || name == QLatin1String(ConnectionInfo::kInternalName);
    // A taken name passes just when an existing connection keeps it: "Home" edited and still
    // called "Home" is accepted, while a new connection called "Home" is refused.
    if (taken && (!_previous || name != _previousName)) {
        showMessageDialog(t.saveError(), t.displayNameExists());
        co_return;
    }

    _connectionInfo->applyEdits();
    QPointer<NewConnectionDialog> self(this);
    _busy = true;
    const ConnectionInfoPtr record = _connectionInfo;
    // Stays false when there is neither a connection to edit nor a callback, which then leads to
    // the error message below.
    bool saved = false;
    if (_previous) {
        const ConnectionInfoPtr previous = _previous;
        saved = co_await ConnectionController::instance().editConnection(previous, record);
    } else if (_onSave) {
        // The copy lives in this coroutine's frame, so the callback and what it captured outlast
        // the dialog if it is destroyed during the wait.
        const SaveAction onSave = _onSave;
        saved = co_await onSave(record);
    }
    if (!self)
        co_return;
    // Cleared before the outcome is examined, so the user can correct the form and save again
    // after a failure.
    self->_busy = false;
    if (!saved) {
        // Another window or screen took the name or removed the connection
        // meanwhile: nothing was stored.
        appLogError(QStringLiteral("NewConnectionDialog: the connection \"%1\" was not saved").arg(name));
        showMessageDialog(t.saveError(), t.displayNameExists());
        co_return;
    }
    // The true value is what show() turns into its own result.
    DialogHost::closeDialog(self, QVariant(true));
}
