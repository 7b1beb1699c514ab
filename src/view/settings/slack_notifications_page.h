#pragma once

#include "controller/shared_state/settings_controller.h"
#include "view/settings/notifications_page.h"

#include <qcoro6/qcoro/qcorotask.h>

class QPainter;

// The Slack logo: four rounded bars in Slack's colours, drawn into any
// square (16 × 16 px on the test button).
class SlackLogoIcon : public QWidget {
    Q_OBJECT
public:
    explicit SlackLogoIcon(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    static void paintLogo(QPainter &painter, const QRectF &box);
    static QPixmap pixmap(int size, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The Slack settings: one switch for the Slack messages and the slash
// commands, the app token and bot token (masked), the member id, the setup
// guide link and a connection test that posts a test message. Every edit is
// stored at once; the page follows the stored settings.
class SlackNotifications : public NotificationsPage {
    Q_OBJECT
public:
    explicit SlackNotifications(QWidget *parent = nullptr);

    QLabel *guideLink() const { return _guide; }
    QLineEdit *appTokenField() const { return _appToken.edit; }
    QLineEdit *botTokenField() const { return _botToken.edit; }
    QLineEdit *userIdField() const { return _userId.edit; }
    QLabel *noteLabel() const { return _note; }
    bool isTesting() const { return _isTesting; }

    QCoro::Task<> _handleTestConnection();

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();

    QLabel *_guide;
    Field _appToken;
    Field _botToken;
    Field _userId;
    QLabel *_note;
    bool _isTesting = false;
};
