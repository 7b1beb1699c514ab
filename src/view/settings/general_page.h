#pragma once

#include "controller/shared_state/settings_controller.h"

#include <QPointer>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class DenseCheckboxTile;
class DropdownField;
class QLabel;
class QLineEdit;
class QScrollArea;
class TextInputRow;

// The General settings page: the interface language, the start-up
// behaviour (launch at login, start minimized, NAS detection) and the app
// lock with its password.
//
// The password field never shows the stored password: it starts empty, an
// empty field keeps the stored password, and a typed one replaces it (as a
// salted verifier). Checking "Enable App Lock" while no password is stored
// shows the field and turns the lock on only once a password is entered.
class General : public QWidget {
    Q_OBJECT
public:
    // The language titles, in the stored order; the same in every language.
    static const QStringList &languageTitles();

    explicit General(QWidget *parent = nullptr);
    ~General() override;

    DropdownField *languageField() const { return _language; }
    DenseCheckboxTile *launchAtLoginTile() const { return _launchAtLogin; }
    DenseCheckboxTile *startMinimizedTile() const { return _startMinimized; }
    DenseCheckboxTile *autoDetectNasTile() const { return _autoDetectNas; }
    DenseCheckboxTile *appLockTile() const { return _appLock; }
    // The password row and its field (shown only while the box is checked).
    QWidget *passwordRow() const { return _passwordBox; }
    QLineEdit *passwordField() const { return _passwordField; }
    QLabel *passwordHint() const { return _passwordHint; }
    QScrollArea *scrollArea() const { return _scroll; }
    // The state read after the first frame has been taken over.
    bool isInitialized() const { return _initialized; }
    // A password is being made into its verifier and stored.
    bool isStoringPassword() const { return _storing > 0; }

Q_SIGNALS:
    // A typed password has been stored (or refused); the page shows the result.
    void passwordStored();

private:
    void _initializeControllers();
    void onAppLockChanged(bool value);
    void onPasswordReported(const QString &text);
    QCoro::Task<> storePassword(QString password, bool enableAfter);
    void updatePasswordRow();
    void scrollToEnd();
    void refresh(const SettingsState &state);

    QScrollArea *_scroll;
    DropdownField *_language;
    DenseCheckboxTile *_launchAtLogin;
    DenseCheckboxTile *_startMinimized;
    DenseCheckboxTile *_autoDetectNas;
    DenseCheckboxTile *_appLock;
    QWidget *_passwordBox;
    QLineEdit *_passwordField;
    TextInputRow *_passwordRow;
    QLabel *_passwordHint;
    bool _hasPassword = false;
    // Checked while no password is stored: the lock goes on with the first one.
    bool _enableWhenPasswordSet = false;
    bool _initialized = false;
    int _storing = 0;
};
