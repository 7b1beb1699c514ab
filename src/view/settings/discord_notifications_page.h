#pragma once

#include "controller/shared_state/settings_controller.h"
#include "view/settings/notifications_page.h"

#include <qcoro6/qcoro/qcorotask.h>

// The Discord settings: one switch for the Discord direct messages and the
// slash commands, the bot token (masked), the user id, the application id,
// the setup guide link, a test that registers the commands and sends a
// direct message, and a line saying why Discord last refused the gateway
// (a wrong token, a missing intent). Every edit is stored at once; the page
// follows the settings.
class DiscordNotifications : public NotificationsPage {
    Q_OBJECT
public:
    explicit DiscordNotifications(QWidget *parent = nullptr);

    QLabel *guideLink() const { return _guide; }
    QLineEdit *botTokenField() const { return _botToken.edit; }
    QLineEdit *userIdField() const { return _userId.edit; }
    QLineEdit *applicationIdField() const { return _applicationId.edit; }
    QLabel *problemLine() const { return _problem; }
    bool isTesting() const { return _isTesting; }

    QCoro::Task<> _handleTestConnection();

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();
    void _updateProblem();

    QLabel *_guide;
    Field _botToken;
    Field _userId;
    Field _applicationId;
    QLabel *_problem;
    QLabel *_tip;
    bool _isTesting = false;
};
