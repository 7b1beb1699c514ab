#pragma once

#include "db/job.h"
#include "model/settings_state.h"
#include "service/messaging/job_notice_senders.h"
#include "util/clock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

struct SlackConnectionTestResult {
    bool success = false;
    QString message;
};

// Posts the job and batch messages to Slack with the bot token, answers the
// slash commands the control service hands on, and runs the settings page's
// connection test. All texts are English (the chat table of the
// localisations) and use Slack's markup; every name, path and log line put
// into a text is escaped first. A message that cannot be sent is dropped:
// no retry, no error to the caller, no log line, and never a token anywhere.
//
// Where a message goes: a job started by "/start" reports as an ephemeral
// message to the commanding user in the command's channel; every other
// message goes to the direct conversation with the configured member.
class SlackService {
public:
    // false when nothing was sent (switched off, no bot token, no target,
    // or Slack did not answer "ok").
    static QCoro::Task<bool> notifyJobStarted(SettingsState settings, JobStartNotice notice);
    static QCoro::Task<bool> notifyJobFinished(SettingsState settings, JobEndNotice notice);
    static QCoro::Task<bool> notifyBatchJobFinished(SettingsState settings, BatchEndNotice notice);
    static QCoro::Task<bool> _sendSlackMessage(SettingsState settings, QString text,
                                               std::optional<QString> channelId = std::nullopt,
                                               std::optional<QString> userId = std::nullopt);

    // One slash command of the configured user; every answer goes to
    // `responseUrl`. Not awaited by the control service.
    static QCoro::Task<> handleCommand(QString command, std::optional<QString> text, QString responseUrl,
                                       QString channelId, std::optional<QString> userId);
    static QCoro::Task<> sendSlackResponse(QString responseUrl, QJsonObject body);
    static QCoro::Task<> notifyHelp(QString responseUrl);
    static QCoro::Task<> _listJobs(QString responseUrl);
    static QCoro::Task<> _startJob(std::optional<QString> argument, QString responseUrl, QString channelId,
                                   std::optional<QString> userId);
    static QCoro::Task<> _stopJob(std::optional<QString> argument, QString responseUrl);
    static QCoro::Task<> _statusJob(std::optional<QString> argument, QString responseUrl);

    static QCoro::Task<SlackConnectionTestResult> testConnection(QString appToken, QString botToken, QString userId);

    // The texts.
    static QString jobStartedText(const JobStartNotice &notice);
    static QString jobFinishedText(const JobEndNotice &notice, const QDateTime &finishedAt);
    static QString batchFinishedText(const BatchEndNotice &notice);
    static QString jobListText(const QList<Job> &jobs);
    static QJsonObject helpReply();

    // The jobs of the last "/joblist" answer ("/start #N" counts in them).
    static const QList<Job> &lastListedJobs();
    // Forgets the listed jobs and the routes of "/start" runs (tests).
    static void resetForTests();

    // How long "/start" waits for rclone to accept a run before it answers.
    static constexpr Ms kStartAnswerWait{60000};
};

// The Slack service as the job runner's and the batch runs' chat sender.
class SlackChatSender : public JobChatSender {
public:
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice notice, SettingsSnapshot settings) override;
};
