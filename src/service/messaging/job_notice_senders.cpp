/*
 * Keeps one sender per chat channel and one e-mail sender in process-wide storage. Setters move a
 * shared pointer into its slot; getters return a copy of it, which is null until a sender is
 * registered. The batch methods at the end are fallbacks for senders that don't override them.
 */
#include "service/messaging/job_notice_senders.h"

#include "util/dprint.h"

#include <array>

namespace {
// Indexed by the ChatChannel value (telegram 0, slack 1, discord 2), so a new channel needs a
// larger array here and a case in both switches below.
std::array<std::shared_ptr<JobChatSender>, 3> &chatSenders()
{
    static std::array<std::shared_ptr<JobChatSender>, 3> senders;
    return senders;
}

std::shared_ptr<JobEmailSender> &mailSender()
{
    static std::shared_ptr<JobEmailSender> sender;
    return sender;
}
} // namespace

void JobNoticeSenders::setChatSender(ChatChannel channel, std::shared_ptr<JobChatSender> sender)
{
    chatSenders()[static_cast<size_t>(channel)] = std::move(sender);
}

std::shared_ptr<JobChatSender> JobNoticeSenders::chatSender(ChatChannel channel)
{
    return chatSenders()[static_cast<size_t>(channel)];
}

void JobNoticeSenders::setEmailSender(std::shared_ptr<JobEmailSender> sender)
{
    mailSender() = std::move(sender);
}

std::shared_ptr<JobEmailSender> JobNoticeSenders::emailSender()
{
    return mailSender();
}

bool JobNoticeSenders::isChatEnabled(ChatChannel channel, const SettingsState &settings)
{
    switch (channel) {
    case ChatChannel::telegram:
        return settings.telegramNotifyEnabled;
    case ChatChannel::slack:
        return settings.slackNotifyEnabled;
    case ChatChannel::discord:
        return settings.discordNotifyEnabled;
    }
    return false;
}

QString JobNoticeSenders::channelName(ChatChannel channel)
{
    switch (channel) {
    case ChatChannel::telegram:
        return QStringLiteral("Telegram");
    case ChatChannel::slack:
        return QStringLiteral("Slack");
    case ChatChannel::discord:
        return QStringLiteral("Discord");
    }
    return QString();
}

// Copies that chatSender() or emailSender() already handed out keep their sender alive; only the
// registry's own references are dropped.
void JobNoticeSenders::clear()
{
    chatSenders() = {};
    mailSender().reset();
}

// Finishes without waiting and reports success = false, so the notice does not count as sent.
QCoro::Task<NoticeSendResult> JobChatSender::notifyBatchJobFinished(BatchEndNotice, SettingsSnapshot)
{
    co_return NoticeSendResult{false, QStringLiteral("This channel sends no batch messages.")};
}

QCoro::Task<NoticeSendResult> JobEmailSender::sendBatchJobCompletionEmail(BatchEndNotice, SettingsSnapshot)
{
    co_return NoticeSendResult{false, QStringLiteral("No batch e-mail.")};
}
