#pragma once

#include "controller/provider/settings_controller.h"

#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class DenseCheckboxTile;
class QLabel;
class QLineEdit;
class QPushButton;

// The Discord settings: one switch for the Discord direct messages and the
// slash commands, the bot token (masked), the user id, the application id,
// the setup guide link, a test that registers the commands and sends a
// direct message, and a line saying why Discord last refused the gateway
// (a wrong token, a missing intent). Every edit is stored at once; the page
// follows the settings.
class DiscordNotifications : public QWidget {
    Q_OBJECT
public:
    explicit DiscordNotifications(QWidget *parent = nullptr);

    DenseCheckboxTile *enableTile() const { return _enable; }
    QWidget *body() const { return _body; }
    QLabel *guideLink() const { return _guide; }
    QLineEdit *botTokenField() const { return _botToken; }
    QLineEdit *userIdField() const { return _userId; }
    QLineEdit *applicationIdField() const { return _applicationId; }
    QPushButton *testButton() const { return _test; }
    QLabel *problemLine() const { return _problem; }
    bool isTesting() const { return _isTesting; }

    QCoro::Task<> _handleTestConnection();

Q_SIGNALS:
    void testEnded();

protected:

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();
    void _updateProblem();

    DenseCheckboxTile *_enable;
    QWidget *_body;
    QLabel *_guide;
    QLineEdit *_botToken;
    QLineEdit *_userId;
    QLineEdit *_applicationId;
    QLabel *_botTokenLabel;
    QLabel *_userIdLabel;
    QLabel *_applicationIdLabel;
    QLabel *_botTokenHelper;
    QLabel *_userIdHelper;
    QLabel *_applicationIdHelper;
    QLabel *_problem;
    QPushButton *_test;
    QLabel *_tip;
    bool _isTesting = false;
};
