#pragma once

#include "controller/provider/settings_controller.h"

#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class DenseCheckboxTile;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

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
class SlackNotifications : public QWidget {
    Q_OBJECT
public:
    explicit SlackNotifications(QWidget *parent = nullptr);

    DenseCheckboxTile *enableTile() const { return _enable; }
    QWidget *body() const { return _body; }
    QLabel *guideLink() const { return _guide; }
    QLineEdit *appTokenField() const { return _appToken; }
    QLineEdit *botTokenField() const { return _botToken; }
    QLineEdit *userIdField() const { return _userId; }
    QPushButton *testButton() const { return _test; }
    QLabel *noteLabel() const { return _note; }
    bool isTesting() const { return _isTesting; }

    QCoro::Task<> _handleTestConnection();

Q_SIGNALS:
    void testEnded();

protected:

private:
    void _syncControllers(const SettingsState &s);
    void _updateTestButton();

    DenseCheckboxTile *_enable;
    QWidget *_body;
    QLabel *_guide;
    QLineEdit *_appToken;
    QLineEdit *_botToken;
    QLineEdit *_userId;
    QLabel *_appTokenLabel;
    QLabel *_botTokenLabel;
    QLabel *_userIdLabel;
    QLabel *_appTokenHelper;
    QLabel *_botTokenHelper;
    QLabel *_userIdHelper;
    QPushButton *_test;
    QLabel *_note;
    bool _isTesting = false;
};
