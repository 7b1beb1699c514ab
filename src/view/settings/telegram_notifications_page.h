#pragma once

#include "controller/shared_state/settings_controller.h"
#include "view/settings/notifications_page.h"

#include <qcoro6/qcoro/qcorotask.h>

// The Telegram settings: one switch for the Telegram messages and the chat
// commands, the bot token (masked), the chat id, the setup guide link and a
// test message. Every edit is stored at once; the page follows the settings.
class TelegramNotifications : public NotificationsPage {
    Q_OBJECT
public:
    explicit TelegramNotifications(QWidget *parent = nullptr);

    QLabel *guideLink() const { return _guide; }
    QLineEdit *tokenField() const { return _token.edit; }
    QLineEdit *chatIdField() const { return _chatId.edit; }
    bool isTesting() const { return _testing; }

    QCoro::Task<> _testSend();

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();

    QLabel *_guide;
    Field _token;
    Field _chatId;
    bool _testing = false;
};
