/*
 * Shows the Telegram settings and sends a test message on request. Field edits are stored through
 * SettingsController, whose stateChanged runs _syncControllers to bring the switch, both fields
 * and the test button in line with the stored state. _testing is set around the awaited send; it
 * changes the button's text and icon and blocks a second test. _testSend reports missing values
 * itself, so the button does not depend on them.
 */
#include "view/settings/telegram_notifications_page.h"

#include "controller/messaging/telegram_service.h"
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
#include <QPointer>
#include <QPushButton>

namespace {
const QColor kTelegramSuccess(0x2e, 0x7d, 0x32);
constexpr Ms kTelegramNoticeTime{4000};
} // namespace

TelegramNotifications::TelegramNotifications(QWidget *parent)
    : NotificationsPage(SettingsController::instance().state()->telegramNotifyEnabled,
                        [](bool v) { SettingsController::instance().updateTelegramNotifyEnabled(v); }, {}, parent)
{
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();

    _guide = addGuideLink(QStringLiteral("telegramGuideLink"), QStringLiteral("telegram-remote-control/"));
    _token = addField(QStringLiteral("telegramTokenField"), true,
                      [](const QString &t) { SettingsController::instance().updateTelegramToken(t); });
    // Set once here and not with the other texts, because this title is the same in every
    // language.
    _token.title->setText(QStringLiteral("Telegram Bot Token"));
    _chatId = addField(QStringLiteral("telegramChatIdField"), false,
                       [](const QString &t) { SettingsController::instance().updateTelegramChatId(t); });
    _chatId.title->setText(QStringLiteral("Telegram Chat ID"));
    addTestButton(QStringLiteral("sendTestTelegram"), [this]() {
        // _testSend does not check _testing itself, so this test is what keeps two sends from
        // running together.
        if (!_testing)
            startUserTask(this, QStringLiteral("Test the chat connection"), _testSend());
    });

    _updateTestButton();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this]() { _updateTestButton(); });
    texts()->add([this](const AppLocalizations &t) {
        frame()->setTexts(t.telegramRemoteControlTitle());
        _enable->setTexts(t.telegramRemoteControlEnable(), t.telegramRemoteControlDescription());
        _guide->setText(t.telegramRemoteControlSetupGuide());
        _token.helper->setText(t.telegramRemoteControlBotFatherHelper());
        _chatId.helper->setText(t.telegramRemoteControlChatIdHelper());
        _updateTestButton();
    });
    // Runs after the fields and button are made, as it writes to them; the connection below then
    // covers later changes.
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
}

void TelegramNotifications::_syncControllers(const SettingsState &s)
{
    showEnabled(s.telegramNotifyEnabled);
    SettingsCommon::setTextIfNeeded(_token.edit, s.telegramToken);
    SettingsCommon::setTextIfNeeded(_chatId.edit, s.telegramChatId);
    _updateTestButton();
}

// The button follows the switch and the running test, not the fields: with the switch on and an
// empty chat id it can still be pressed, and _testSend answers with a notice.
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
    // Trimmed, so a value of spaces counts as missing. This comes before _testing is set, which
    // leaves nothing to undo on the early return, and testEnded still goes out so that a listener
    // is not left waiting.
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
    // The page may be deleted while the message is being sent; nothing of it may be touched then,
    // and the result goes unreported.
    if (!self)
        co_return;
    // Fetched after the wait, so the notice uses the texts that are current when it appears.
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
