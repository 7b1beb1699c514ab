#include "view/settings/discord_notifications_page.h"

#include "controller/messaging/discord_control_service.h"
#include "controller/messaging/discord_service.h"
#include "util/clock.h"
#include "view/about_dlg.h"
#include "view/components/snack_bar.h"
#include "view/resources_init.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {
const QColor kDiscordSuccess(0x2e, 0x7d, 0x32);
constexpr Ms kDiscordNoticeTime{4000};
} // namespace

DiscordNotifications::DiscordNotifications(QWidget *parent) : QWidget(parent)
{
    using namespace SettingsCommon;
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();
    auto *texts = new SettingsTexts(this);

    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(0);
    _enable = buildDenseCheckboxListTile(QString(), QString(), s->discordNotifyEnabled,
                                         [](bool v) { SettingsController::instance().updateDiscordNotifyEnabled(v); });
    l->addWidget(_enable);

    _body = new QWidget;
    auto *bl = new QVBoxLayout(_body);
    bl->setContentsMargins(0, 4, 0, 5);
    bl->setSpacing(0);
    _problem = new QLabel;
    _problem->setObjectName(QStringLiteral("discordGatewayProblem"));
    _problem->setTextFormat(Qt::PlainText);
    _problem->setWordWrap(true);
    bl->addWidget(_problem);
    _guide = SettingsCommon::addGuideLink(bl, this, QStringLiteral("discordGuideLink"), QStringLiteral("discord-remote-control/"));
    bl->addSpacing(12);

    _botToken = new QLineEdit;
    _botToken->setObjectName(QStringLiteral("discordBotTokenField"));
    _botToken->setEchoMode(QLineEdit::Password);
    _botTokenLabel = fieldTitle(QString());
    _botTokenHelper = captionLabel(QString());
    _botTokenHelper->setWordWrap(true);
    bl->addWidget(SettingsCommon::fieldBlock(_botTokenLabel, _botToken, _botTokenHelper));
    bl->addSpacing(12);
    _userId = new QLineEdit;
    _userId->setObjectName(QStringLiteral("discordUserIdField"));
    _userIdLabel = fieldTitle(QString());
    _userIdHelper = captionLabel(QString());
    _userIdHelper->setWordWrap(true);
    bl->addWidget(SettingsCommon::fieldBlock(_userIdLabel, _userId, _userIdHelper));
    bl->addSpacing(12);
    _applicationId = new QLineEdit;
    _applicationId->setObjectName(QStringLiteral("discordApplicationIdField"));
    _applicationIdLabel = fieldTitle(QString());
    _applicationIdHelper = captionLabel(QString());
    _applicationIdHelper->setWordWrap(true);
    bl->addWidget(SettingsCommon::fieldBlock(_applicationIdLabel, _applicationId, _applicationIdHelper));
    bl->addSpacing(16);
    _test = new QPushButton;
    _test->setObjectName(QStringLiteral("discordTestButton"));
    _test->setCursor(Qt::PointingHandCursor);
    bl->addWidget(_test, 0, Qt::AlignLeft);
    bl->addSpacing(8);
    // The caption size: 12 pixels at the usual 96 dpi.
    _tip = captionLabel(QString());
    _tip->setWordWrap(true);
    bl->addWidget(_tip);
    l->addWidget(_body);

    connect(_botToken, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateDiscordBotToken(t); });
    connect(_userId, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateDiscordUserId(t); });
    connect(_applicationId, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateDiscordApplicationId(t); });
    connect(_test, &QPushButton::clicked, this, [this]() { _handleTestConnection(); });

    auto *frame = titledBorderContainer(QString(), content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    const auto paint = [this]() {
        _problem->setStyleSheet(QStringLiteral("color: %1; padding-bottom: 8px;").arg(currentTheme().error.name()));
        _updateTestButton();
    };
    paint();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, paint);
    texts->add([this, frame](const AppLocalizations &t) {
        frame->setTexts(t.discordRemoteControlTitle());
        _enable->setTexts(t.discordRemoteControlEnable(), t.discordRemoteControlDescription());
        _guide->setText(t.discordRemoteControlSetupGuide());
        _botTokenLabel->setText(t.discordRemoteControlBotTokenLabel());
        _botTokenHelper->setText(t.discordRemoteControlBotTokenHelper());
        _userIdLabel->setText(t.discordRemoteControlUserIdLabel());
        _userIdHelper->setText(t.discordRemoteControlUserIdHelper());
        _applicationIdLabel->setText(t.discordRemoteControlApplicationIdLabel());
        _applicationIdHelper->setText(t.discordRemoteControlApplicationIdHelper());
        _tip->setText(t.discordRemoteControlTip());
        _updateTestButton();
        _updateProblem();
    });
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
    connect(&DiscordGatewayProblem::instance(), &DiscordGatewayProblem::changed, this, [this]() { _updateProblem(); });
}

void DiscordNotifications::_syncControllers(const SettingsState &s)
{
    _enable->setValue(s.discordNotifyEnabled);
    _body->setVisible(s.discordNotifyEnabled);
    SettingsCommon::setTextIfNeeded(_botToken, s.discordBotToken);
    SettingsCommon::setTextIfNeeded(_userId, s.discordUserId);
    SettingsCommon::setTextIfNeeded(_applicationId, s.discordApplicationId);
    _updateTestButton();
}

void DiscordNotifications::_updateProblem()
{
    const std::optional<int> code = DiscordGatewayProblem::instance().closeCode();
    const AppLocalizations &t = AppLocalizations::of();
    QString text;
    if (code == 4014)
        text = t.discordRemoteControlIntentMissing();
    else if (code == 4004)
        text = t.discordRemoteControlTokenRefused();
    else if (code)
        text = t.discordRemoteControlGatewayClosed();
    _problem->setText(text);
    _problem->setVisible(!text.isEmpty());
}

void DiscordNotifications::_updateTestButton()
{
    const AppLocalizations &t = AppLocalizations::of();
    _test->setText(_isTesting ? t.slackRemoteControlTesting() : t.slackRemoteControlSendTestMessage());
    _test->setIcon(QIcon(tintedIcon(tarnIcon(_isTesting ? QStringLiteral("sync") : QStringLiteral("arrow_forward")),
                                    QSize(16, 16), currentTheme().text, devicePixelRatioF())));
    const SettingsStatePtr s = SettingsController::instance().state();
    SettingsCommon::setEnabledKeepingFocus(_test, !_isTesting && !s->discordBotToken.isEmpty() &&
                                                      !s->discordUserId.isEmpty() && !s->discordApplicationId.isEmpty());
}

QCoro::Task<> DiscordNotifications::_handleTestConnection()
{
    if (_isTesting)
        co_return;
    const SettingsStatePtr s = SettingsController::instance().state();
    QPointer<DiscordNotifications> self(this);
    _isTesting = true;
    _updateTestButton();
    co_await DiscordService::registerCommands(s->discordApplicationId, s->discordBotToken);
    if (!self)
        co_return;
    const DiscordTestResult r = co_await DiscordService::testConnection(s->discordBotToken, s->discordUserId);
    if (!self)
        co_return;
    showSnackBar(this, r.message, r.success ? kDiscordSuccess : currentTheme().error, kDiscordNoticeTime);
    _isTesting = false;
    _updateTestButton();
    Q_EMIT testEnded();
}
