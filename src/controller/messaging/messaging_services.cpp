/*
 * Registers the e-mail and chat notice senders and starts, stops and hands out the Telegram, Slack
 * and Discord control services. Each running service sits in a static slot, and a filled slot
 * means it has been started. Stopping empties the slot at once, while the object is deleted later.
 * No lock guards the slots, so calls belong on one thread.
 */
#include "controller/messaging/messaging_services.h"

#include "controller/messaging/discord_control_service.h"
#include "controller/messaging/discord_service.h"
#include "controller/messaging/email_service.h"
#include "controller/messaging/slack_control_service.h"
#include "controller/messaging/slack_service.h"
#include "controller/messaging/telegram_control_service.h"
#include "controller/messaging/telegram_service.h"
#include "controller/shared_state/chat_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "util/global.h"
#include "util/started_task.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
// The QPointer turns null by itself if the service is destroyed, for instance along with its
// parent, so the slot cannot dangle.
QPointer<TelegramControlService> &telegramSlot()
{
    static QPointer<TelegramControlService> service;
    return service;
}

QPointer<SlackControlService> &slackSlot()
{
    static QPointer<SlackControlService> service;
    return service;
}

void startSlackControl()
{
    if (slackSlot())
        return;
    // The service gets a function rather than a copy, so each call returns the settings of that
    // moment. The application object is the parent and must already exist.
    auto *service = new SlackControlService(
        [] { return *SettingsController::instance().state(); },
        [](bool connected) { ChatStatusNotifier::instance().setConnected(ChatStatusNotifier::slack, connected); },
        QCoreApplication::instance());
    // Filled before start() is called, so a lookup during the start already finds the service.
    slackSlot() = service;
    startTask(service->start(), QStringLiteral("Starting the chat service"));
}

void stopSlackControl()
{
    if (SlackControlService *service = slackSlot()) {
        // Emptied first, so a new service can be started while the old one is still winding down.
        slackSlot() = nullptr;
        service->stop();
        // Deleted once its loop has ended (after the wait under way).
        QObject::connect(service, &SlackControlService::stopped, service, &QObject::deleteLater);
    }
}
} // namespace

namespace MessagingServices {

void install()
{
    JobNoticeSenders::setEmailSender(std::make_shared<EmailJobSender>());
    JobNoticeSenders::setChatSender(ChatChannel::telegram, std::make_shared<TelegramChatSender>());
    JobNoticeSenders::setChatSender(ChatChannel::slack, std::make_shared<SlackChatSender>());
    JobNoticeSenders::setChatSender(ChatChannel::discord, std::make_shared<DiscordChatSender>());
}

void startControlServices()
{
    // Has to come before the check below, which returns early when Telegram is already running and
    // would skip Slack.
    if (Global::isMainWindow())
        startSlackControl();
    // Commands are taken by one process only: the main window's.
    if (!Global::isMainWindow() || telegramSlot())
        return;
    auto *service = new TelegramControlService(
        [] { return *SettingsController::instance().state(); },
        [](bool connected) { ChatStatusNotifier::instance().setConnected(ChatStatusNotifier::telegram, connected); },
        QCoreApplication::instance());
    telegramSlot() = service;
    startTask(service->start(), QStringLiteral("Starting the chat service"));
}

void stopControlServices()
{
    stopSlackControl();
    if (TelegramControlService *service = telegramSlot()) {
        telegramSlot() = nullptr;
        service->stop();
        // Deleted once its loop has ended (after the poll in progress).
        QObject::connect(service, &TelegramControlService::stopped, service, &QObject::deleteLater);
    }
}

// Null before the start and after a stop; the caller does not own the service.
TelegramControlService *telegramControl()
{
    return telegramSlot();
}

SlackControlService *slackControl()
{
    return slackSlot();
}

namespace {
QPointer<DiscordControlService> &discordSlot()
{
    static QPointer<DiscordControlService> service;
    return service;
}
} // namespace

// Separate from startControlServices, which does not start Discord. A repeated call does nothing.
void startDiscordControl()
{
    if (!Global::isMainWindow() || discordSlot())
        return;
    auto *service = new DiscordControlService(
        [] { return *SettingsController::instance().state(); },
        [](bool connected) { ChatStatusNotifier::instance().setConnected(ChatStatusNotifier::discord, connected); },
        QCoreApplication::instance());
    discordSlot() = service;
    service->start();
}

void stopDiscordControl()
{
    if (DiscordControlService *service = discordSlot()) {
        discordSlot() = nullptr;
        service->stop();
        // Deleted once its loop has ended (after the wait under way).
        QObject::connect(service, &DiscordControlService::loopEnded, service, &QObject::deleteLater);
    }
}

DiscordControlService *discordControl()
{
    return discordSlot();
}

} // namespace MessagingServices
