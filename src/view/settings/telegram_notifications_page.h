#pragma once

#include "controller/provider/settings_controller.h"

#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class DenseCheckboxTile;
class QLabel;
class QLineEdit;
class QPushButton;

// The Telegram settings: one switch for the Telegram messages and the chat
// commands, the bot token (masked), the chat id, the setup guide link and a
// test message. Every edit is stored at once; the page follows the settings.
class TelegramNotifications : public QWidget {
    Q_OBJECT
public:
    explicit TelegramNotifications(QWidget *parent = nullptr);

    DenseCheckboxTile *enableTile() const { return _enable; }
    QWidget *body() const { return _body; }
    QLabel *guideLink() const { return _guide; }
    QLineEdit *tokenField() const { return _token; }
    QLineEdit *chatIdField() const { return _chatId; }
    QPushButton *testButton() const { return _test; }
    bool isTesting() const { return _testing; }

    QCoro::Task<> _testSend();

Q_SIGNALS:
    void testEnded();

protected:

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();

    DenseCheckboxTile *_enable;
    QWidget *_body;
    QLabel *_guide;
    QLineEdit *_token;
    QLineEdit *_chatId;
    QLabel *_tokenHelper;
    QLabel *_chatIdHelper;
    QPushButton *_test;
    bool _testing = false;
};
