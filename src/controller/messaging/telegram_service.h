#pragma once

#include "db/job.h"
#include "model/settings_state.h"
#include "util/clock.h"
#include "util/messaging/job_notice_senders.h"

#include <QList>
#include <QString>

#include <limits>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

enum class TelegramConfigurationError { missingToken, missingChatId };

struct TelegramSendResult {
    bool success = false;
    QString message;
    std::optional<TelegramConfigurationError> error;
};

// Talks to the configured Telegram chat: the job start and end messages,
// the batch end message, the answers to the chat commands and the test
// message. All texts are English. The bot token never appears in a result,
// a log line or a notice. Messages are sent once; a failure is answered,
// not retried.
class TelegramService {
public:
    // One message; a text longer than Telegram takes (4,096 characters) is
    // cut to fit.
    static QCoro::Task<TelegramSendResult> sendTelegramMessage(SettingsState settings, QString text);
    // Sends a long text in pieces, at most `maxPieces` of them (the last one
    // kept then says the rest was left out).
    static QCoro::Task<> _sendChunkedTelegram(SettingsState settings, QString text,
                                              int maxPieces = std::numeric_limits<int>::max());

    static QCoro::Task<TelegramSendResult> notifyJobStarted(JobStartNotice notice, SettingsState settings);
    static QCoro::Task<TelegramSendResult> notifyJobFinished(JobEndNotice notice, SettingsState settings);
    static QCoro::Task<TelegramSendResult> notifyBatchJobFinished(BatchEndNotice notice, SettingsState settings);
    static QCoro::Task<TelegramSendResult> sendTestTelegram(SettingsState settings);

    // The chat commands.
    static QCoro::Task<> getListJobs(SettingsState settings);
    static QCoro::Task<> runJobByTelegram(SettingsState settings, QString argument);
    static QCoro::Task<> getJobStatus(SettingsState settings, qint64 jobId);
    static QCoro::Task<> notifyHelp(SettingsState settings);

    // The texts (for tests and the other chat services).
    static QString jobStartedText(const JobStartNotice &notice);
    static QString jobFinishedText(const JobEndNotice &notice, const QDateTime &finishedAt);
    static QString batchFinishedText(const BatchEndNotice &notice);
    static QString jobListText(const QList<Job> &jobs);
    static QString helpText();
    static QString jobTypeName(std::optional<qint64> type);

    // The jobs the last list command showed ("/start #<n>" counts in them).
    static const QList<Job> &lastListedJobs();
    static void resetForTests();

    // How long "/start" waits for rclone to accept a run before it answers.
    static constexpr Ms kStartAnswerWait{60000};
};

// The Telegram service as the job runner's and the batch runs' chat sender.
class TelegramChatSender : public JobChatSender {
public:
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice notice, SettingsSnapshot settings) override;
};
