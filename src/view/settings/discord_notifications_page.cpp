/*
 * Builds the settings page for remote control through Discord: the credentials, a connection test
 * and a notice about gateway trouble. The settings are the source of truth: edits are written to
 * SettingsController, and its stateChanged signal fills the fields again. The test button depends
 * on the credentials, a running test, the theme and the language, so a change in any of them goes
 * through _updateTestButton. The test is a coroutine that must cope with the page being closed
 * while it waits.
 */
#include "view/settings/discord_notifications_page.h"

#include "controller/messaging/discord_control_service.h"
#include "controller/messaging/discord_service.h"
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
const QColor kDiscordSuccess(0x2e, 0x7d, 0x32);
constexpr Ms kDiscordNoticeTime{4000};
} // namespace

DiscordNotifications::DiscordNotifications(QWidget *parent)
    : NotificationsPage(SettingsController::instance().state()->discordNotifyEnabled,
                        [](bool v) { SettingsController::instance().updateDiscordNotifyEnabled(v); }, {}, parent)
{
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();

    // Added to the layout first, so the notice stands above the guide link and the fields.
    _problem = new QLabel;
    _problem->setObjectName(QStringLiteral("discordGatewayProblem"));
    _problem->setTextFormat(Qt::PlainText);
    _problem->setWordWrap(true);
    bodyLayout()->addWidget(_problem);
    _guide = addGuideLink(QStringLiteral("discordGuideLink"), QStringLiteral("discord-remote-control/"));
    _botToken = addField(QStringLiteral("discordBotTokenField"), true,
                         [](const QString &t) { SettingsController::instance().updateDiscordBotToken(t); });
    _userId = addField(QStringLiteral("discordUserIdField"), false,
                       [](const QString &t) { SettingsController::instance().updateDiscordUserId(t); });
    _applicationId = addField(QStringLiteral("discordApplicationIdField"), false,
                              [](const QString &t) { SettingsController::instance().updateDiscordApplicationId(t); });
    addTestButton(QStringLiteral("discordTestButton"), [this]() {
        startUserTask(this, QStringLiteral("Test the chat connection"), _handleTestConnection());
    });
    bodyLayout()->addSpacing(8);
    // The caption size: 12 pixels at the usual 96 dpi.
    _tip = SettingsCommon::captionLabel(QString());
    bodyLayout()->addWidget(_tip);

    // The style sheet and the button's icon hold fixed colours, so both must be made again
    // whenever the theme changes.
    const auto paint = [this]() {
        _problem->setStyleSheet(QStringLiteral("color: %1; padding-bottom: 8px;").arg(currentTheme().error.name()));
        _updateTestButton();
    };
    paint();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, paint);
    texts()->add([this](const AppLocalizations &t) {
        frame()->setTexts(t.discordRemoteControlTitle());
        _enable->setTexts(t.discordRemoteControlEnable(), t.discordRemoteControlDescription());
        _guide->setText(t.discordRemoteControlSetupGuide());
        _botToken.title->setText(t.discordRemoteControlBotTokenLabel());
        _botToken.helper->setText(t.discordRemoteControlBotTokenHelper());
        _userId.title->setText(t.discordRemoteControlUserIdLabel());
        _userId.helper->setText(t.discordRemoteControlUserIdHelper());
        _applicationId.title->setText(t.discordRemoteControlApplicationIdLabel());
        _applicationId.helper->setText(t.discordRemoteControlApplicationIdHelper());
        _tip->setText(t.discordRemoteControlTip());
        // These two texts depend on the current state as well as the language, so their own
        // functions choose them.
        _updateTestButton();
        _updateProblem();
    });
    // Fills the fields once by hand, since the signal connected next reports only later changes.
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
    connect(&DiscordGatewayProblem::instance(), &DiscordGatewayProblem::changed, this, [this]() { _updateProblem(); });
}

void DiscordNotifications::_syncControllers(const SettingsState &s)
{
    showEnabled(s.discordNotifyEnabled);
    SettingsCommon::setTextIfNeeded(_botToken.edit, s.discordBotToken);
    SettingsCommon::setTextIfNeeded(_userId.edit, s.discordUserId);
    SettingsCommon::setTextIfNeeded(_applicationId.edit, s.discordApplicationId);
    // The button's enabled state rests on the three credentials just copied, so it is worked out
    // again here.
    _updateTestButton();
}

// Shows why the gateway closed, or hides the label when there is no close code. An empty optional
// equals no number, so it falls through all the branches. Codes 4014 and 4004 have their own
// texts; any other, such as 4000, gets the general one.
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
    // tintedIcon gives a plain picture in today's text colour, unlike tarnIcon alone, which
    // follows the theme by itself.
    _test->setIcon(QIcon(tintedIcon(tarnIcon(_isTesting ? QStringLiteral("sync") : QStringLiteral("arrow_forward")),
                                    QSize(16, 16), currentTheme().text, devicePixelRatioF())));
    const SettingsStatePtr s = SettingsController::instance().state();
    // A test needs all three values: with a token and a user ID but no application ID, the button
    // stays disabled. It is also disabled while a test runs.
    SettingsCommon::setEnabledKeepingFocus(_test, !_isTesting && !s->discordBotToken.isEmpty() &&
                                                      !s->discordUserId.isEmpty() && !s->discordApplicationId.isEmpty());
}

QCoro::Task<> DiscordNotifications::_handleTestConnection()
{
    // A second start during a running test ends here, even if it did not come through the button.
    if (_isTesting)
        co_return;
    // This snapshot is kept through both waits, so the whole test uses the same credentials even
    // if a field is edited meanwhile.
    const SettingsStatePtr s = SettingsController::instance().state();
    // The page can be deleted during either wait. Each co_await is therefore followed by a check
    // before any member is used.
    QPointer<DiscordNotifications> self(this);
    _isTesting = true;
    _updateTestButton();
    // The commands are registered before the test message is tried. No result is looked at here;
    // what the user sees comes from testConnection alone.
    co_await DiscordService::registerCommands(s->discordApplicationId, s->discordBotToken);
    if (!self)
        co_return;
    const DiscordTestResult r = co_await DiscordService::testConnection(s->discordBotToken, s->discordUserId);
    if (!self)
        co_return;
    showSnackBar(this, r.message, r.success ? kDiscordSuccess : currentTheme().error, kDiscordNoticeTime);
    // Must come before _updateTestButton, which reads it to bring back the normal label, icon and
    // enabled state. The signal goes out last, when the page is ready for another test.
    _isTesting = false;
    _updateTestButton();
    Q_EMIT testEnded();
}
