#pragma once

#include "db/job.h"
#include "model/settings_state.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// The senders that announce saved-job runs outside the application: the
// chat services (a start and an end message) and the completion e-mail. The
// job runner decides from the settings which are sent and calls them here;
// each messaging service registers its sender once at start
// (JobNoticeSenders::setChatSender / setEmailSender). A channel without a
// registered sender is skipped.

// What a sender answers: whether the message went out, and why not.
struct NoticeSendResult {
    bool success = false;
    QString message;
};

// A saved job's run accepted by rclone.
struct JobStartNotice {
    QString destination; // the runner's destination text ("" for a delete)
    std::optional<qint64> savedJobId;
    qint64 rcloneJobId = 0;
    QString jobName;
    QString source;
    QString startTime; // the history row's ISO-8601 start time
};

// A saved job's run that rclone reported finished.
struct JobEndNotice {
    QString destination; // the group's "remote:path" texts
    QString duration; // "HH:MM:SS"
    bool hasErrors = false;
    // Whether the job was not watched to its end (its outcome is unknown).
    bool outcomeUnknown = false;
    qint64 rcloneJobId = 0;
    QString jobName;
    QString source;
    qint64 totalBytes = 0;
    qint64 totalFiles = 0;
    // A run refused before anything was sent: why (hasErrors is set).
    QString refusal;
    // The run's own flags made it a dry run: nothing was changed.
    bool dryRun = false;
};

// The completion e-mail of a run.
struct JobCompletionEmail {
    QString destination;
    QString duration; // "HH:MM:SS"
    QString jobName;
    QString jobType; // the group type's text: "Sync", "Copy", "Move", ...
    bool scheduled = false;
    qint64 transferTimeSeconds = 0;
    QString source;
    QDateTime startTime;
    JobCompletionEmailStatus status = JobCompletionEmailStatus::success;
    qint64 totalBytes = 0;
    qint64 totalFiles = 0;
    // A run refused before anything was sent: why (status failed).
    QString refusal;
    // The run's own flags made it a dry run: nothing was changed.
    bool dryRun = false;
};

// The end of a batch run (the scheduler's and the run monitor's).
struct BatchEndNotice {
    QString batchName; // the title, "Batch Job" without one
    bool cancelled = false;
    bool success = false;
    QString startText; // "yyyy-MM-dd HH:mm:ss" local
    QString endText;
    QString elapsedText; // "HH:MM:SS"
    QString failedStep; // "" when no step failed
    QStringList executionLog;
    int stepsCompleted = 0;
    int totalSteps = 0;
};

using SettingsSnapshot = std::shared_ptr<const SettingsState>;

// A chat service's job messages. Each reads its own chat, channel and
// token from the settings it is given; a failure is answered, not thrown.
class JobChatSender {
public:
    virtual ~JobChatSender() = default;
    virtual QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings) = 0;
    virtual QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings) = 0;
    // A channel without batch messages answers "not sent".
    virtual QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice notice, SettingsSnapshot settings);
};

// The e-mail service's completion e-mail (subject and bodies in the current
// interface language, sent to the settings' recipients).
class JobEmailSender {
public:
    virtual ~JobEmailSender() = default;
    virtual QCoro::Task<NoticeSendResult> sendJobCompletionEmail(JobCompletionEmail email,
                                                                 SettingsSnapshot settings) = 0;
    // The completion e-mail of a batch run (cancelled, success or failed kind).
    virtual QCoro::Task<NoticeSendResult> sendBatchJobCompletionEmail(BatchEndNotice notice,
                                                                      SettingsSnapshot settings);
};

// The chat channels, in the order their messages are sent.
enum class ChatChannel { telegram, slack, discord };

// The process's registered senders.
class JobNoticeSenders {
public:
    static void setChatSender(ChatChannel channel, std::shared_ptr<JobChatSender> sender);
    static std::shared_ptr<JobChatSender> chatSender(ChatChannel channel);
    static void setEmailSender(std::shared_ptr<JobEmailSender> sender);
    static std::shared_ptr<JobEmailSender> emailSender();
    // Whether a channel is switched on in the settings (telegramNotifyEnabled, ...).
    static bool isChatEnabled(ChatChannel channel, const SettingsState &settings);
    // "Telegram", "Slack", "Discord".
    static QString channelName(ChatChannel channel);
    // Drops every registered sender (tests).
    static void clear();
};
