#pragma once

#include "db/job.h"
#include "model/settings_state.h"
#include "service/messaging/job_notice_senders.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// One interaction the gateway delivered, with what has been answered so far
// (an interaction has one initial response; later texts are follow-ups).
struct DiscordInteraction {
    QString id;
    QString token; // the interaction's own token: it authorises the replies
    QString applicationId;
    int type = 0; // 2: an application command
    QString commandName;
    QList<QPair<QString, QJsonValue>> options;
    // The invoking user when the command came outside a server (the direct
    // conversation with the bot); empty for a command used in a server.
    QString userId;
    QString guildId;

    bool answered = false;
    bool deferred = false;
    bool originalFilled = false;

    static std::shared_ptr<DiscordInteraction> fromJson(const QJsonObject &interaction);
    bool isApplicationCommand() const { return type == 2; }
};
using DiscordInteractionPtr = std::shared_ptr<DiscordInteraction>;

struct DiscordTestResult {
    bool success = false;
    QString message;
};

// Talks to the configured Discord user: the job and batch messages as
// direct messages (sent only while the control service holds a gateway
// connection), the registration of the bot's slash commands, the answers to
// those commands and the connection test of the settings page. Every text is
// English. Texts longer than Discord takes go out in pieces of at most 1,800
// characters, cut at line breaks. Commands are obeyed only in the direct
// conversation with the bot and only from `discordUserId`; a command used in
// a server is refused whoever sends it. The bot token never appears in a
// text, a result or the log.
class DiscordService {
public:
    static QCoro::Task<> notifyJobStarted(SettingsState settings, JobStartNotice notice);
    static QCoro::Task<> notifyJobFinished(SettingsState settings, JobEndNotice notice);
    static QCoro::Task<> notifyBatchJobFinished(SettingsState settings, BatchEndNotice notice);
    // Sends `text` to `discordUserId` through the active gateway's bot, in
    // pieces when long; false when nothing (or not everything) went out.
    static QCoro::Task<bool> _sendDirectMessage(SettingsState settings, QString text);

    static QCoro::Task<bool> registerCommands(QString applicationId, QString botToken);
    static QCoro::Task<> handleInteraction(DiscordInteractionPtr interaction, SettingsState settings);
    static QCoro::Task<DiscordTestResult> testConnection(QString botToken, QString userId);

    // The texts (for tests).
    static QJsonArray commandList();
    static QString jobStartedText(const JobStartNotice &notice);
    static QString jobFinishedText(const JobEndNotice &notice, const QDateTime &finishedAt);
    static QString batchFinishedText(const BatchEndNotice &notice);
    static QString jobListText(const QList<Job> &jobs);
    static QString _helpText();
    static QStringList _chunkContent(const QString &text);
    static QString _stringOption(const DiscordInteraction &interaction, const QString &name);
    // A command argument as an integer: decimal with an optional sign, or
    // hexadecimal with "0x".
    static std::optional<qint64> readInteger(const QString &text);

    static const QList<Job> &lastListedJobs();
    static void resetForTests();

    static constexpr int kEphemeral = 64;

private:
    static QCoro::Task<bool> _respondWithChunks(DiscordInteractionPtr interaction, QString text);
    static QCoro::Task<> _respondEphemeral(DiscordInteractionPtr interaction, QString text);
    static QCoro::Task<bool> _listJobs(DiscordInteractionPtr interaction);
    static QCoro::Task<bool> _startJob(DiscordInteractionPtr interaction);
    static QCoro::Task<bool> _stopJob(DiscordInteractionPtr interaction);
    static QCoro::Task<bool> _statusJob(DiscordInteractionPtr interaction);
};

// The Discord service as the job runner's and the batch runs' chat sender.
class DiscordChatSender : public JobChatSender {
public:
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice notice, SettingsSnapshot settings) override;
};
