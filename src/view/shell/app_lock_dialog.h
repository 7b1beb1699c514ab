#pragma once

#include <QDialog>

#include <qcoro6/qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QWidget;
class CustomFilledButton;
class QPushButton;

// The app-lock password prompt: a modal dialog that only the right password
// (closes with true), Exit (false) or a reset of all application data (the
// process ends) leave.
class AppLockPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppLockPasswordDialog(QWidget *parent = nullptr);

    QLineEdit *passwordField() const { return _field; }
    QString errorText() const;
    bool isVerifying() const { return _verifying; }
    bool isResetting() const { return _resetting; }
    bool buttonsEnabled() const;

    QCoro::Task<> verifyPassword();
    QCoro::Task<> handleResetPressed();
    QCoro::Task<> performReset();
    // Exit: closes with false.
    void exitPressed();

    static constexpr const char *kIncorrect = "Incorrect password";

    // Escape and the window's close do not leave the prompt.
    void reject() override {}

private:
    void refresh();

    QLineEdit *_field;
    QLabel *_error;
    QWidget *_progressRow;
    QPushButton *_reset;
    QPushButton *_exit;
    CustomFilledButton *_unlock;
    bool _verifying = false;
    bool _resetting = false;
};

// Asks for the app-lock password in this window: true when the window may
// be used. With the lock off, true at once; while a prompt is open, false.
// Before the window is shown the prompt waits for its first frame. A prompt
// left with Exit ends the process.
class AppLockPrompt {
public:
    static QCoro::Task<bool> promptForPassword();
    static bool isShowing();
};
