#pragma once

#include "model/connection_info.h"
#include "view/components/custom_dialog.h"

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The form that registers an external rclone (or edits one): display name,
// rc address, optional account and the certificate switch. It saves only
// after a connection test against that server passed and nothing that
// decides how the server is reached changed since.
class NewConnectionDialog : public CustomDialog {
    Q_OBJECT
public:
    // What saving a new connection does (the manager passes
    // ConnectionController::addConnection); false when it was refused.
    using SaveAction = std::function<QCoro::Task<bool>(ConnectionInfoPtr)>;

    // Opens the form modally over `context` (a click outside does not close
    // it) and waits: true after a save, false when closed otherwise. With
    // `connectionToEdit` the form edits that connection (which stays
    // untouched until the save) through ConnectionController::editConnection.
    static QCoro::Task<bool> show(QWidget *context, SaveAction onSave, ConnectionInfoPtr connectionToEdit = nullptr);

    NewConnectionDialog(SaveAction onSave, ConnectionInfoPtr connectionToEdit, QWidget *parent = nullptr);

    // Whether an external connection has exactly this name (case-sensitive).
    bool isDuplicateDisplayName(const QString &name) const;
    // Whether the account would cross the network unencrypted: http to a
    // host that is not this computer, with the account switched on.
    static bool sendsAccountInClear(const QString &address, bool useAccount);

    // The Test connection and Save buttons' work.
    QCoro::Task<> testConnection();
    QCoro::Task<> save();

    bool isTested() const { return _tested; }
    bool isEditing() const { return bool(_previous); }
    ConnectionInfoPtr connectionInfo() const { return _connectionInfo; }
    QLineEdit *displayNameField() const { return _displayName; }
    QLineEdit *remoteAddressField() const { return _remoteAddress; }
    QLineEdit *userNameField() const { return _userName; }
    QLineEdit *passwordField() const { return _password; }
    QCheckBox *useAccountBox() const { return _useAccount; }
    QCheckBox *disableSSLVerificationBox() const { return _disableSSL; }
    QLabel *clearAccountWarning() const { return _clearWarning; }
    QPushButton *testButton() const { return _testButton; }
    QPushButton *saveButton() const { return _saveButton; }

private:
    QWidget *buildForm();
    // One labelled text field with its "required" hint.
    QWidget *field(const QString &label, QLineEdit *edit, QLabel **hint);
    void updateHints();
    void invalidateTest();

    SaveAction _onSave;
    // The connection given to edit, as it was; null when creating.
    ConnectionInfoPtr _previous;
    QString _previousName;
    ConnectionInfoPtr _connectionInfo;
    bool _tested = false;
    bool _busy = false;

    QLineEdit *_displayName = nullptr;
    QLineEdit *_remoteAddress = nullptr;
    QLineEdit *_userName = nullptr;
    QLineEdit *_password = nullptr;
    QLabel *_displayNameHint = nullptr;
    QLabel *_remoteAddressHint = nullptr;
    QLabel *_userNameHint = nullptr;
    QLabel *_passwordHint = nullptr;
    QCheckBox *_useAccount = nullptr;
    QCheckBox *_disableSSL = nullptr;
    QWidget *_accountFields = nullptr;
    class QScrollArea *_scroll = nullptr;
    QLabel *_clearWarning = nullptr;
    QPushButton *_testButton = nullptr;
    QPushButton *_saveButton = nullptr;
};
