#pragma once

#include "model/settings_state.h"
#include "service/messaging/job_notice_senders.h"

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Why the settings could not send an e-mail at all.
enum class EmailConfigurationError { missingHost, missingPort, missingCredentials, missingRecipients };
// "SMTP host is required.", ...
QString emailConfigurationErrorMessage(EmailConfigurationError error);

struct EmailSendResult {
    bool success = false;
    QString message;
    std::optional<EmailConfigurationError> error; // set only when the configuration was refused
};

// Sends the completion e-mails of saved jobs and batch runs and the test
// e-mail, through the user's SMTP server or through the e-mail relay, as
// `emailServiceType` says. Subjects and texts are in the current interface
// language. The service keeps no state; every send is independent and is
// tried once.
//
// Mail goes out only encrypted: the SMTP connection must be upgraded with
// STARTTLS and the server's certificate must verify, else nothing is sent.
// Header values lose CR and LF, the subject is encoded for non-ASCII text,
// every recipient address is checked before anything is sent, and the HTML
// part escapes every outside text. The relay is used only when its address
// is set (https, or http on this machine).
class EmailService {
public:
    static QCoro::Task<EmailSendResult> sendEmail(QString body, SettingsState settings, QString subject,
                                                  QString htmlBody = QString());
    static QCoro::Task<EmailSendResult> sendJobCompletionEmail(JobCompletionEmail email, SettingsState settings);
    static QCoro::Task<EmailSendResult> sendBatchJobCompletionEmail(BatchEndNotice notice, SettingsState settings);
    static QCoro::Task<EmailSendResult> sendTestEmail(SettingsState settings);

    // The pieces of a notice, as sendJobCompletionEmail and
    // sendBatchJobCompletionEmail build them (for tests).
    struct Built {
        QString subject;
        QString text;
        QString html;
    };
    static Built buildJobCompletion(const JobCompletionEmail &email);
    static Built buildBatchCompletion(const BatchEndNotice &notice);

    static std::optional<EmailConfigurationError> _validateConfiguration(const SettingsState &settings);
    // smtpFromAddress, else smtpUsername, when it looks like an address;
    // otherwise the application's no-reply address.
    static QString _resolveFromAddress(const SettingsState &settings);
    static bool _looksLikeEmail(const QString &candidate);
    static QString _escapeHtml(const QString &text);
    static QString _formatAverageSpeed(double transferSeconds, qint64 totalBytes);

    static constexpr const char *kNoReplyAddress = "no-reply@tarnvale.app";
    static constexpr const char *kSenderName = "Tarnvale";

private:
    static QCoro::Task<EmailSendResult> _sendSmtpEmail(SettingsState settings, QString subject, QString body,
                                                       QString htmlBody);
    static QCoro::Task<EmailSendResult> _sendRelayEmail(SettingsState settings, QString subject, QString body,
                                                        QString htmlBody);
};

// The e-mail service as the job runner's and the batch runs' e-mail sender.
class EmailJobSender : public JobEmailSender {
public:
    QCoro::Task<NoticeSendResult> sendJobCompletionEmail(JobCompletionEmail email, SettingsSnapshot settings) override;
    QCoro::Task<NoticeSendResult> sendBatchJobCompletionEmail(BatchEndNotice notice,
                                                              SettingsSnapshot settings) override;
};
