/*
 * Shows the Slack settings, paints the logo for the test button and runs the connection test.
 * Edits go from the fields to SettingsController, and its stateChanged comes back through
 * _syncControllers, which refreshes the switch, the fields and the button. The stored state is
 * thus the one source for what the page shows, apart from _isTesting, which marks a running test.
 * That test is a coroutine and may outlive the page, so it checks a QPointer when the answer
 * arrives.
 */
#include "view/settings/slack_notifications_page.h"

#include "controller/messaging/slack_service.h"
#include "util/clock.h"
#include "view/about_dlg.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace {
const QColor kSlackSuccess(0x2e, 0x7d, 0x32);
constexpr Ms kSlackNoticeTime{4000};

// A stored edit comes back here through stateChanged. Equal text is left alone, because setText
// would move the cursor to the end while the user types in the middle of a token. Text that
// differs, for example after a restore, replaces the field's content.
void setSlackTextIfNeeded(QLineEdit *field, const QString &value)
{
    if (field->text() != value) {
        field->setText(value);
        field->setCursorPosition(int(value.size()));
    }
}

// A 16 px ring with a 2 px stroke, three quarters drawn.
QPixmap slackProgressRing(const QColor &color, qreal dpr)
{
    // The pixmap has size times dpr real pixels, but drawing uses logical ones: at a ratio of 2 it
    // is 32 by 32 and is still drawn as 16 by 16.
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
    // at 90 degrees, the top, and runs 270 degrees clockwise to nine o'clock. The 1 px inset is
    // half the pen's width, so the stroke fits exactly between 0 and 16.
    p.drawArc(QRectF(1, 1, 14, 14), 90 * 16, -270 * 16);
    return pm;
}
} // namespace

// --- the logo ------------------------------------------------------------------

SlackLogoIcon::SlackLogoIcon(QWidget *parent) : QWidget(parent)
{
    setFixedSize(16, 16);
}

// The sizes all follow from the width, so the box should be square. For 16 px a bar is 10.4 long
// and 5.12 thick with a radius of 2.56, and starts 2.8 px in from the side. Neighbouring bars
// overlap near the corners, where the one later in the list covers the earlier one.
void SlackLogoIcon::paintLogo(QPainter &p, const QRectF &box)
{
    const qreal w = box.width();
    const qreal length = w * 0.65;
    const qreal thick = w * 0.32;
    const qreal radius = thick / 2;
    const qreal across = box.left() + (w - length) / 2;
    const qreal down = box.top() + (box.height() - length) / 2;
    struct Bar {
        QRectF rect;
        QColor color;
    };
    const Bar bars[] = {
        {QRectF(across, box.top(), length, thick), QColor(0xE0, 0x1E, 0x5A)},
        {QRectF(across, box.bottom() - thick, length, thick), QColor(0x2E, 0xB6, 0x7D)},
        {QRectF(box.left(), down, thick, length), QColor(0x36, 0xC5, 0xF0)},
        {QRectF(box.right() - thick, down, thick, length), QColor(0xEC, 0xB2, 0x2E)},
    };
    // Gives the caller's painter back with its own pen, brush and render hints.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Bar &bar : bars) {
        p.setBrush(bar.color);
        p.drawRoundedRect(bar.rect, radius, radius);
    }
    p.restore();
}

QPixmap SlackLogoIcon::pixmap(int size, qreal dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintLogo(p, QRectF(0, 0, size, size));
    return pm;
}

void SlackLogoIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintLogo(p, QRectF(rect()));
}

// --- the page --------------------------------------------------------------------

SlackNotifications::SlackNotifications(QWidget *parent)
    : NotificationsPage(SettingsController::instance().state()->slackNotifyEnabled,
                        [](bool v) { SettingsController::instance().updateSlackNotifyEnabled(v); }, {}, parent)
{
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();

    _guide = addGuideLink(QStringLiteral("slackGuideLink"), QStringLiteral("slack-remote-control/"));
    // Each typed character of a token shows as a bullet.
    const QString bullets = QStringLiteral("lineedit-password-character: 8226;");
    _appToken = addField(
        QStringLiteral("slackAppTokenField"), true,
        [](const QString &t) { SettingsController::instance().updateSlackAppToken(t); }, bullets);
    _botToken = addField(
        QStringLiteral("slackBotTokenField"), true,
        [](const QString &t) { SettingsController::instance().updateSlackBotToken(t); }, bullets);
    _userId = addField(QStringLiteral("slackUserIdField"), false,
                       [](const QString &t) { SettingsController::instance().updateSlackUserId(t); });
    addTestButton(QStringLiteral("sendTestSlack"), [this]() {
        startUserTask(this, QStringLiteral("Test the chat connection"), _handleTestConnection());
    });
    bodyLayout()->addSpacing(8);
    _note = SettingsCommon::captionLabel(QString());
    _note->setObjectName(QStringLiteral("slackNote"));
    bodyLayout()->addWidget(_note);

    _updateTestButton();
    // The ring is drawn in the theme's primary colour, so a theme change during a test needs a new
    // icon.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this]() { _updateTestButton(); });
    texts()->add([this](const AppLocalizations &t) {
        frame()->setTexts(t.slackRemoteControlTitle());
        _enable->setTexts(t.slackRemoteControlEnable(), t.slackRemoteControlDescription());
        _guide->setText(t.slackRemoteControlSetupGuide());
        _appToken.title->setText(t.slackRemoteControlAppTokenLabel());
        _botToken.title->setText(t.slackRemoteControlBotTokenLabel());
        _userId.title->setText(t.slackRemoteControlUserIdLabel());
        _appToken.helper->setText(t.slackRemoteControlAppTokenHelper());
        _botToken.helper->setText(t.slackRemoteControlBotTokenHelper());
        _userId.helper->setText(t.slackRemoteControlUserIdHelper());
        _note->setText(t.slackRemoteControlNote());
        _updateTestButton();
    });
    // Fills the fields once by hand, since stateChanged reports later changes and not the present
    // state.
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
}

void SlackNotifications::_syncControllers(const SettingsState &s)
{
    showEnabled(s.slackNotifyEnabled);
    setSlackTextIfNeeded(_appToken.edit, s.slackAppToken);
    setSlackTextIfNeeded(_botToken.edit, s.slackBotToken);
    setSlackTextIfNeeded(_userId.edit, s.slackUserId);
    _updateTestButton();
}

// Reads the stored settings itself, because theme, text and test changes call it without a state
// at hand. The button needs all three values and no running test: with both tokens set and an
// empty member id it stays disabled. The enable switch plays no part here.
void SlackNotifications::_updateTestButton()
{
    const AppLocalizations &t = AppLocalizations::of();
    const SettingsStatePtr s = SettingsController::instance().state();
    _test->setText(_isTesting ? t.slackRemoteControlTesting() : t.slackRemoteControlSendTestMessage());
    _test->setIcon(QIcon(_isTesting ? slackProgressRing(currentTheme().primary, devicePixelRatioF())
                                    : SlackLogoIcon::pixmap(16, devicePixelRatioF())));
    SettingsCommon::setEnabledKeepingFocus(_test, !_isTesting && !s->slackAppToken.isEmpty() &&
                                                      !s->slackBotToken.isEmpty() && !s->slackUserId.isEmpty());
}

QCoro::Task<> SlackNotifications::_handleTestConnection()
{
    // Checked before the first wait, so a second call during a test ends without a request or a
    // testEnded of its own.
    if (_isTesting)
        co_return;
    const SettingsStatePtr s = SettingsController::instance().state();
    QPointer<SlackNotifications> self(this);
    _isTesting = true;
    _updateTestButton();
    const SlackConnectionTestResult r =
        co_await SlackService::testConnection(s->slackAppToken, s->slackBotToken, s->slackUserId);
    // Selecting another tab deletes the page during the wait; the result is then dropped without a
    // notice.
    if (!self)
        co_return;
    showSnackBar(this, r.message, r.success ? kSlackSuccess : currentTheme().error, kSlackNoticeTime);
    // Cleared before the button is refreshed and testEnded is sent, so listeners find the page
    // ready for another test.
    _isTesting = false;
    _updateTestButton();
    Q_EMIT testEnded();
}
