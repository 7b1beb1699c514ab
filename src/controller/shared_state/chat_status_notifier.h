#pragma once

#include <QObject>

// Whether each chat control service is connected (Slack, Discord, Telegram).
// The services write their flag; the main page's status bar shows it.
class ChatStatusNotifier : public QObject {
    Q_OBJECT
public:
    enum Service { slack, discord, telegram };
    static ChatStatusNotifier &instance();
    bool isConnected(Service s) const { return _connected[s]; }
    void setConnected(Service s, bool connected);

Q_SIGNALS:
    void changed();

private:
    bool _connected[3] = {false, false, false};
};
