/*
 * Connects the messaging services to the settings pages and to the application's chat start and
 * stop hooks. Page factories are stored as lambdas, so a page is built only when its factory is
 * called. The hooks form a chain: each new function holds the one it replaces and calls it first,
 * so whatever was hooked earlier keeps running.
 */
#include "view/settings/messaging_join.h"

#include "controller/messaging/messaging_services.h"
#include "view/root_view.h"
#include "view/settings/discord_notifications_page.h"
#include "view/settings/email_notifications_page.h"
#include "view/settings/settings_dialog.h"
#include "view/settings/slack_notifications_page.h"
#include "view/settings/telegram_notifications_page.h"

void installMessaging()
{
    static bool installed = false;
    // A second run would wrap the hooks again, and one start would then call startControlServices
    // twice.
    if (installed)
        return;
    installed = true;
    MessagingServices::install();
    auto &pages = SettingsPageFactories::instance();
    pages.emailNotifications = []() -> QWidget * { return new EmailNotifications; };
    pages.telegramNotifications = []() -> QWidget * { return new TelegramNotifications; };
    pages.slackNotifications = []() -> QWidget * { return new SlackNotifications; };
    // Other chat services may hang their own start and stop on the same hooks.
    auto &hooks = Tarnvale::hooks();
    // The capture copies the old hook before the assignment replaces it; captured by reference,
    // the hook would end up calling itself.
    hooks.startChatServices = [previous = hooks.startChatServices]() {
        if (previous)
            previous();
        MessagingServices::startControlServices();
    };
    hooks.stopChatServices = [previous = hooks.stopChatServices]() {
        if (previous)
            previous();
        MessagingServices::stopControlServices();
    };
    // Comes last so that Discord wraps the functions set above: a start runs the earlier hook,
    // startControlServices, then startDiscordControl, and a stop keeps the same order.
    installDiscordMessaging();
}

void installDiscordMessaging()
{
    SettingsPageFactories::instance().discordNotifications = []() -> QWidget * { return new DiscordNotifications; };
    auto &hooks = Tarnvale::hooks();
    hooks.startChatServices = [previous = hooks.startChatServices]() {
        if (previous)
            previous();
        MessagingServices::startDiscordControl();
    };
    hooks.stopChatServices = [previous = hooks.stopChatServices]() {
        if (previous)
            previous();
        MessagingServices::stopDiscordControl();
    };
}
