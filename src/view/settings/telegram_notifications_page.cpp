#include "view/settings/telegram_notifications_page.h"

#include "controller/messaging/telegram_service.h"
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
const QColor kTelegramSuccess(0x2e, 0x7d, 0x32);
constexpr Ms kTelegramNoticeTime{4000};
} // namespace

TelegramNotifications::TelegramNotifications(QWidget *parent) : QWidget(parent)
{
    using namespace SettingsCommon;
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();
    auto *texts = new SettingsTexts(this);

    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(0);
    _enable = buildDenseCheckboxListTile(QString(), QString(), s->telegramNotifyEnabled,
                                         [](bool v) { SettingsController::instance().updateTelegramNotifyEnabled(v); });
    l->addWidget(_enable);

    _body = new QWidget;
    auto *bl = new QVBoxLayout(_body);
    bl->setContentsMargins(0, 4, 0, 5);
    bl->setSpacing(0);
    _guide = SettingsCommon::addGuideLink(bl, this, QStringLiteral("telegramGuideLink"), QStringLiteral("telegram-remote-control/"));
    bl->addSpacing(12);

    _token = new QLineEdit;
    _token->setObjectName(QStringLiteral("telegramTokenField"));
    _token->setEchoMode(QLineEdit::Password);
    _tokenHelper = captionLabel(QString());
    bl->addWidget(SettingsCommon::fieldBlock(SettingsCommon::fieldTitle(QStringLiteral("Telegram Bot Token")), _token, _tokenHelper));
    bl->addSpacing(12);
    _chatId = new QLineEdit;
    _chatId->setObjectName(QStringLiteral("telegramChatIdField"));
    _chatIdHelper = captionLabel(QString());
    bl->addWidget(SettingsCommon::fieldBlock(SettingsCommon::fieldTitle(QStringLiteral("Telegram Chat ID")), _chatId, _chatIdHelper));
    bl->addSpacing(16);
    _test = new QPushButton;
    _test->setObjectName(QStringLiteral("sendTestTelegram"));
    _test->setCursor(Qt::PointingHandCursor);
    bl->addWidget(_test, 0, Qt::AlignLeft);
    l->addWidget(_body);

    connect(_token, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateTelegramToken(t); });
    connect(_chatId, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateTelegramChatId(t); });
    connect(_test, &QPushButton::clicked, this, [this]() {
        if (!_testing)
            _testSend();
    });

    auto *frame = titledBorderContainer(QString(), content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    _updateTestButton();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this]() { _updateTestButton(); });
    texts->add([this, frame](const AppLocalizations &t) {
        frame->setTexts(t.telegramRemoteControlTitle());
        _enable->setTexts(t.telegramRemoteControlEnable(), t.telegramRemoteControlDescription());
        _guide->setText(t.telegramRemoteControlSetupGuide());
        _tokenHelper->setText(t.telegramRemoteControlBotFatherHelper());
        _chatIdHelper->setText(t.telegramRemoteControlChatIdHelper());
        _updateTestButton();
    });
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
}

void TelegramNotifications::_syncControllers(const SettingsState &s)
{
    _enable->setValue(s.telegramNotifyEnabled);
    _body->setVisible(s.telegramNotifyEnabled);
    SettingsCommon::setTextIfNeeded(_token, s.telegramToken);
    SettingsCommon::setTextIfNeeded(_chatId, s.telegramChatId);
    _updateTestButton();
}

void TelegramNotifications::_updateTestButton()
{
    const AppLocalizations &t = AppLocalizations::of();
    _test->setText(_testing ? t.telegramRemoteControlTesting() : t.telegramRemoteControlSendTestMessage());
    _test->setIcon(QIcon(tintedIcon(tarnIcon(_testing ? QStringLiteral("sync") : QStringLiteral("arrow_forward")),
                                    QSize(16, 16), currentTheme().text, devicePixelRatioF())));
    SettingsCommon::setEnabledKeepingFocus(_test, SettingsController::instance().state()->telegramNotifyEnabled && !_testing);
}

QCoro::Task<> TelegramNotifications::_testSend()
{
    const SettingsStatePtr s = SettingsController::instance().state();
    if (s->telegramToken.trimmed().isEmpty() || s->telegramChatId.trimmed().isEmpty()) {
        showSnackBar(this, AppLocalizations::of().telegramRemoteControlTokenChatIdRequired(), currentTheme().error,
                     kTelegramNoticeTime);
        Q_EMIT testEnded();
        co_return;
    }
    QPointer<TelegramNotifications> self(this);
    _testing = true;
    _updateTestButton();
    const TelegramSendResult r = co_await TelegramService::sendTestTelegram(*s);
    if (!self)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    if (r.success)
        showSnackBar(this, t.telegramRemoteControlTestSuccess(), kTelegramSuccess, kTelegramNoticeTime);
    else
        showSnackBar(this, t.telegramRemoteControlSendFailurePrefix() + QLatin1Char(' ') + r.message,
                     currentTheme().error, kTelegramNoticeTime);
    _testing = false;
    _updateTestButton();
    Q_EMIT testEnded();
}
