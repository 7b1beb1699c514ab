#pragma once

#include "controller/jobs/task_scheduler.h"
#include "service/messaging/job_notice_senders.h"

#include <QObject>

#include <memory>

class SlackControlService;
class TelegramControlService;
class DiscordControlService;

// Joins the messaging services to the rest of the process: the e-mail and
// chat senders of job and batch notices (the batch runs send theirs
// through BatchNotifications), and (main window only) the chat control services, whose
// connected states go to ChatStatusNotifier.
namespace MessagingServices {

// Registers the senders (once per process).
void install();
// Starts the control service of this process (the main window's only; a
// child window starts none). Nothing happens when it already runs.
void startControlServices();
void stopControlServices();
// The running control service, or null.
TelegramControlService *telegramControl();
SlackControlService *slackControl();

// The Discord control service, main window only, as the Telegram one.
void startDiscordControl();
void stopDiscordControl();
DiscordControlService *discordControl();

} // namespace MessagingServices
