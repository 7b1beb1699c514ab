/*
 * Turns job notices, batch notices and test texts into e-mails and sends them over SMTP or as a
 * JSON post to a relay. The build functions work synchronously and yield a Built with subject,
 * plain text and HTML; sendEmail then checks the settings and recipients, picks the transport and
 * awaits it. The outcome comes back as an EmailSendResult, which EmailJobSender logs on failure
 * and narrows to a NoticeSendResult. The HTML helpers join strings as they get them, so outside
 * text has to be escaped before it reaches them.
 */
#include "controller/messaging/email_service.h"

#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/app_network.h"
#include "util/dprint.h"
#include "util/file_size_formatter.h"
#include "service/messaging/mail_message.h"
#include "service/messaging/service_address.h"
#include "service/messaging/smtp_client.h"
#include "service/messaging/telegram_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <qcoro6/qcoro/qcoronetworkreply.h>

// The text becomes the message of the EmailSendResult when sendEmail refuses the settings. The
// switch has no default, so a compiler can warn about a new enumerator that lacks a text; the
// empty string after it covers values outside the enum.
QString emailConfigurationErrorMessage(EmailConfigurationError error)
{
    switch (error) {
    case EmailConfigurationError::missingHost:
        return QStringLiteral("SMTP host is required.");
    case EmailConfigurationError::missingPort:
        return QStringLiteral("SMTP port must be greater than 0.");
    case EmailConfigurationError::missingCredentials:
        return QStringLiteral("SMTP username and password are required.");
    case EmailConfigurationError::missingRecipients:
        return QStringLiteral("Please provide at least one recipient.");
    }
    return QString();
}

namespace {

// The manager is owned elsewhere; callers get a reference and must not delete it.
QNetworkAccessManager &relayNetwork()
{
    return appNetworkManager("email-relay");
}

// Lets a unique_ptr own a reply. Qt forbids deleting a reply directly in a slot of its finished
// signal, and the awaiting coroutine may resume from just there, so deletion is left to the event
// loop.
struct RelayReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};

// Base limit of 30 s for a relay post, before Clock::forLimits() scales it.
constexpr Ms kRelayTimeout{30000};

// %1 takes the background colour. The text colour is fixed to white, so a new status colour must
// be dark enough to read it on.
const QString kChipStyle = QStringLiteral(
    "display:inline-block;padding:6px 12px;border-radius:999px;background:%1;color:#ffffff;font-size:12px;"
    "font-weight:700;letter-spacing:0.5px;");

// Background of the status chip. buildBatchCompletion spells out the same values for success,
// failed and cancelled, so a change here has to be made there too.
QString colourOf(JobCompletionEmailStatus status)
{
    switch (status) {
    case JobCompletionEmailStatus::success:
        return QStringLiteral("#16a34a");
    case JobCompletionEmailStatus::failed:
        return QStringLiteral("#dc2626");
    case JobCompletionEmailStatus::partial:
        return QStringLiteral("#f97316");
    case JobCompletionEmailStatus::cancelled:
        return QStringLiteral("#64748b");
    case JobCompletionEmailStatus::unknown:
        return QStringLiteral("#ca8a04");
    }
    return QString();
}

// Gives the localised status unescaped: the plain text uses it as it is, while the HTML heading,
// chip and details row pass it through _escapeHtml.
QString statusTextOf(const AppLocalizations &t, JobCompletionEmailStatus status)
{
    switch (status) {
    case JobCompletionEmailStatus::success:
        return t.emailJobNotificationStatusSuccess();
    case JobCompletionEmailStatus::failed:
        return t.emailJobNotificationStatusFailed();
    case JobCompletionEmailStatus::partial:
        return t.emailJobNotificationStatusPartial();
    case JobCompletionEmailStatus::cancelled:
        return t.emailJobNotificationStatusCancelled();
    case JobCompletionEmailStatus::unknown:
        return t.emailJobNotificationStatusUnknown();
    }
    return QString();
}

// Each status has two wordings, as a subject with a slot for the detail would read badly with
// nothing in it. The result is not escaped, because a subject is not HTML.
QString subjectOf(const AppLocalizations &t, JobCompletionEmailStatus status, const QString &detail)
{
    const bool d = !detail.isEmpty();
    switch (status) {
    case JobCompletionEmailStatus::success:
        return d ? t.emailJobNotificationSubjectSuccess(detail) : t.emailJobNotificationSubjectSuccessNoDetail();
    case JobCompletionEmailStatus::failed:
        return d ? t.emailJobNotificationSubjectFailed(detail) : t.emailJobNotificationSubjectFailedNoDetail();
    case JobCompletionEmailStatus::partial:
        return d ? t.emailJobNotificationSubjectPartial(detail) : t.emailJobNotificationSubjectPartialNoDetail();
    case JobCompletionEmailStatus::cancelled:
        return d ? t.emailJobNotificationSubjectCancelled(detail)
                 : t.emailJobNotificationSubjectCancelledNoDetail();
    case JobCompletionEmailStatus::unknown:
        return d ? t.emailJobNotificationSubjectUnknown(detail) : t.emailJobNotificationSubjectUnknownNoDetail();
    }
    return QString();
}

// One label/value pair of a section; both already escaped where needed.
using HtmlRow = std::pair<QString, QString>;

// Both cells are inserted verbatim. A value such as "a<b" has to arrive as "a&lt;b", otherwise the
// mail program reads it as markup.
QString htmlRow(const HtmlRow &row)
{
    return QStringLiteral("<tr><td class=\"tv-row-label\" style=\"padding:6px 0;color:#475569;font-size:13px;"
                          "width:40%;\">")
           + row.first
           + QStringLiteral("</td><td class=\"tv-row-value\" style=\"padding:6px 0;color:#0f172a;font-size:13px;"
                            "font-weight:600;\">")
           + row.second + QStringLiteral("</td></tr>");
}

// Shared by the sections and the page header; whoever appends it must also append the closing
// table tag.
const QString kTableOpen =
    QStringLiteral("<table role=\"presentation\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");

// Appends one titled card to `lines`, or nothing when there are no rows, so that no empty box
// appears. The title is not escaped; the builders pass fixed literals.
void section(QStringList &lines, const QString &title, const QList<HtmlRow> &rows, bool first)
{
    if (rows.isEmpty())
        return;
    // The caller decides `first`; it is not derived from what was written. If the summary is
    // dropped for lack of rows, the details card still gets the 16 px margin.
    lines << QStringLiteral("<div class=\"tv-section\" style=\"margin-top:%1px;border:1px solid #e2e8f0;"
                            "border-radius:12px;padding:16px;\">")
                 .arg(first ? 20 : 16);
    lines << QStringLiteral("<div style=\"font-size:12px;font-weight:700;color:#64748b;letter-spacing:1px;"
                            "margin-bottom:10px;\">")
                 + title + QStringLiteral("</div>");
    lines << kTableOpen;
    // The rows are gathered into one list entry, since htmlPage puts a line break between entries.
    QString joined;
    for (const HtmlRow &r : rows)
        joined += htmlRow(r);
    lines << joined;
    lines << QStringLiteral("</table>") << QStringLiteral("</div>");
}

// The page around the notice's content: everything up to the heading's
// content row, then `content`, then the footer and the closing lines.
QString htmlPage(bool batch, const QStringList &content, const AppLocalizations &t)
{
    // Entries are joined with LF at the end, plus one final LF. The page adds and escapes only the
    // footer texts; `content` must come in escaped. `batch` changes the header caption and leaves
    // out two of the style rules.
    QStringList l;
    // The rules need !important because the elements carry inline styles, which would otherwise
    // win over the style sheet on narrow screens.
    l << QStringLiteral("<!doctype html>") << QStringLiteral("<html>") << QStringLiteral("<head>")
      << QStringLiteral("<meta charset=\"utf-8\">")
      << QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">")
      << QStringLiteral("<style>") << QStringLiteral("  @media only screen and (max-width: 600px) {")
      << QStringLiteral("    .tv-container { padding: 16px 8px !important; }")
      << QStringLiteral("    .tv-panel { width: 100% !important; }")
      << QStringLiteral("    .tv-header-title { font-size: 18px !important; }")
      << QStringLiteral("    .tv-header-subtitle { font-size: 13px !important; }")
      << QStringLiteral("    .tv-title { font-size: 22px !important; }");
    // The chip in the batch notice has no tv-chip class, so that rule would match nothing there.
    if (!batch) {
        l << QStringLiteral("    .tv-subtitle { font-size: 14px !important; }")
          << QStringLiteral("    .tv-chip { font-size: 12px !important; }");
    }
    l << QStringLiteral("    .tv-section { padding: 18px !important; }")
      << QStringLiteral("    .tv-row-label, .tv-row-value { font-size: 14px !important; }")
      << QStringLiteral("    .tv-footer { font-size: 13px !important; }") << QStringLiteral("  }")
      << QStringLiteral("</style>") << QStringLiteral("</head>");
    l << QStringLiteral("<body style=\"margin:0;padding:0;background:#eef2f7;font-family:Arial,Helvetica,sans-serif;"
                        "color:#0f172a;font-size:15px;line-height:1.5;\">");
    // Two nested tables: the outer one fills the width and centres the inner panel of 640 px. Both
    // stay open until the closing lines at the end.
    l << QStringLiteral("<table role=\"presentation\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                        "class=\"tv-container\" style=\"padding:24px 12px;\">")
      << QStringLiteral("<tr><td align=\"center\">");
    l << QStringLiteral("<table role=\"presentation\" width=\"640\" cellspacing=\"0\" cellpadding=\"0\" "
                        "class=\"tv-panel\" style=\"background:#ffffff;border-radius:14px;overflow:hidden;"
                        "box-shadow:0 8px 24px rgba(15,23,42,0.12);\">");
    l << QStringLiteral("<tr><td style=\"padding:18px 22px;background:#0b1220;color:#ffffff;\">") << kTableOpen
      << QStringLiteral("<tr>")
      << QStringLiteral("<td class=\"tv-header-title\" style=\"font-size:16px;font-weight:700;letter-spacing:0.4px;\">"
                        "Tarnvale</td>")
      << QStringLiteral("<td align=\"right\" class=\"tv-header-subtitle\" style=\"font-size:12px;opacity:0.7;\">")
             + (batch ? QStringLiteral("Batch Job Notification") : QStringLiteral("Job Notification"))
             + QStringLiteral("</td>")
      << QStringLiteral("</tr>") << QStringLiteral("</table>") << QStringLiteral("</td></tr>");
    // This cell holds the content and the footer, so `content` must close every tag it opens; a
    // stray closing tag would break the panel around it.
    l << QStringLiteral("<tr><td style=\"padding:22px 22px 26px 22px;\">");
    l << content;
    // Shows the second and third footer lines; the first appears in the plain text only, through
    // footerText.
    l << QStringLiteral("<div class=\"tv-footer\" style=\"margin-top:22px;font-size:12px;color:#64748b;"
                        "line-height:1.6;\">")
      << EmailService::_escapeHtml(t.emailJobNotificationFooterLine2()) + QStringLiteral("<br>")
      << EmailService::_escapeHtml(t.emailJobNotificationFooterLine3()) << QStringLiteral("</div>");
    // Closes from the inside out: content cell, panel, centring cell, outer table, body. A table
    // or cell added above needs its closing tag at the matching place here.
    l << QStringLiteral("</td></tr>") << QStringLiteral("</table>") << QStringLiteral("</td></tr>")
      << QStringLiteral("</table>") << QStringLiteral("</body>") << QStringLiteral("</html>");
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// `text` must already be escaped, as the builders mix literal words with escaped names in it.
QString heading(const QString &text)
{
    return QStringLiteral("<h1 class=\"tv-title\" style=\"margin:0 0 6px 0;font-size:20px;line-height:1.3;\">") + text
           + QStringLiteral("</h1>");
}

// Plain-text footer with all three lines, unescaped. Both builders put it last in the text part.
QString footerText(const AppLocalizations &t)
{
    return t.emailJobNotificationFooterLine1() + QLatin1Char('\n') + t.emailJobNotificationFooterLine2()
           + QLatin1Char('\n') + t.emailJobNotificationFooterLine3();
}

// Drops the EmailConfigurationError code, so a caller of EmailJobSender learns the reason from the
// message alone.
NoticeSendResult toNotice(const EmailSendResult &r)
{
    return NoticeSendResult{r.success, r.message};
}

} // namespace

// The ampersand has to be replaced first: were it last, the "&lt;" made from "<" would turn into
// "&amp;lt;" and show up as text. For example, R&D <new> becomes R&amp;D &lt;new&gt;. Both kinds
// of quotes are replaced as well, so the result also fits inside a quoted attribute. Escaping a
// text twice garbles it, so do it once, where the HTML is put together.
QString EmailService::_escapeHtml(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    s.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return s;
}

// Both values must be above zero, which also rules out a division by zero. 4096 bytes in 2 seconds
// pass 2048.0 to the formatter, followed by "/s"; a job with a transfer time of 0 shows "0 B/s"
// whatever it moved.
QString EmailService::_formatAverageSpeed(double transferSeconds, qint64 totalBytes)
{
    if (transferSeconds > 0 && totalBytes > 0)
        return FileSizeFormatter::readableFileSize(double(totalBytes) / transferSeconds) + QStringLiteral("/s");
    return QStringLiteral("0 B/s");
}

// Reports the first problem found, so the order of the checks decides which message the user sees:
// with both host and recipients missing it is the host. The SMTP fields matter for ownSmtp alone,
// recipients for every type. The relay's address is checked later, in _sendRelayEmail. nullopt
// means that no problem was found.
std::optional<EmailConfigurationError> EmailService::_validateConfiguration(const SettingsState &s)
{
    if (s.emailServiceType == EmailServiceType::ownSmtp) {
        if (s.smtpHost.isEmpty())
            return EmailConfigurationError::missingHost;
        if (s.smtpPort < 1)
            return EmailConfigurationError::missingPort;
        if (s.smtpUsername.isEmpty() || s.smtpPassword.isEmpty())
            return EmailConfigurationError::missingCredentials;
    }
    if (s.notificationRecipients.isEmpty())
        return EmailConfigurationError::missingRecipients;
    return std::nullopt;
}

// A rough test that tells an address from a plain login name: "user" and "user@localhost" fail,
// the latter for want of a dot after the @. The pattern is static, so it is built once and reused.
bool EmailService::_looksLikeEmail(const QString &candidate)
{
    static const QRegularExpression re(QStringLiteral("^[^@]+@[^@]+\\.[^@]+"));
    return re.match(candidate).hasMatch();
}

// The result serves as both the From header and the envelope sender. With no from address set and
// the username "mailer", the no-reply address is used. A from address that is set but unusable
// leads there too; the username is not tried in that case.
QString EmailService::_resolveFromAddress(const SettingsState &s)
{
    const QString candidate = s.smtpFromAddress.isEmpty() ? s.smtpUsername : s.smtpFromAddress;
    // An address that would not survive the SMTP envelope is not used either.
    if (_looksLikeEmail(candidate) && MailText::isValidAddress(candidate))
        return candidate;
    return QString::fromLatin1(kNoReplyAddress);
}

// The parameters are taken by value on purpose: they are copied into the coroutine's frame, so
// they outlive the caller's own objects while the send is suspended. References could dangle after
// the first co_await.
QCoro::Task<EmailSendResult> EmailService::sendEmail(QString body, SettingsState settings, QString subject,
                                                     QString htmlBody)
{
    if (const auto error = _validateConfiguration(settings))
        co_return EmailSendResult{false, emailConfigurationErrorMessage(*error), error};
    // One invalid address refuses the whole message, so the valid recipients get nothing either.
    // This runs before a transport is chosen and therefore covers both. The refused address passes
    // through headerValue before it is quoted in the message, and as_const keeps the loop from
    // detaching the shared list.
    for (const QString &r : std::as_const(settings.notificationRecipients)) {
        if (!MailText::isValidAddress(r))
            co_return EmailSendResult{false, QStringLiteral("Invalid recipient address: ") + MailText::headerValue(r),
                                      std::nullopt};
    }
    // The transports are awaited inside the try block because an exception from a task is rethrown
    // at its co_await. Returning the task without awaiting it would carry the exception past this
    // handler. It catches std::exception and types derived from it; anything else still reaches
    // the caller.
    try {
        // Whatever is not the relay goes to SMTP, so a new service type needs a branch here as
        // well as its own checks in _validateConfiguration.
        if (settings.emailServiceType == EmailServiceType::tarnvaleRelay)
            co_return co_await _sendRelayEmail(settings, subject, body, htmlBody);
        co_return co_await _sendSmtpEmail(settings, subject, body, htmlBody);
    } catch (const std::exception &e) {
        co_return EmailSendResult{false, QString::fromUtf8(e.what()), std::nullopt};
    }
}

// Expects settings that have passed the checks in sendEmail; it does not test host, port or
// credentials again.
QCoro::Task<EmailSendResult> EmailService::_sendSmtpEmail(SettingsState settings, QString subject, QString body,
                                                          QString htmlBody)
{
    // Logged before the attempt, so this event counts tries, including those the server then turns
    // down.
    UsageDataCollector::instance().logEvent(QStringLiteral("email_sent_smtp"));
    MailMessage message;
    message.fromAddress = _resolveFromAddress(settings);
    message.fromName = QString::fromLatin1(kSenderName);
    message.to = settings.notificationRecipients;
    message.subject = subject;
    message.text = body;
    message.html = htmlBody;
    SmtpSendRequest request;
    request.host = settings.smtpHost;
    request.port = settings.smtpPort;
    request.username = settings.smtpUsername;
    request.password = settings.smtpPassword;
    // The envelope sender equals the From header, and the envelope recipients are the same list as
    // the To header, so nobody receives a hidden copy.
    request.envelopeFrom = message.fromAddress;
    request.recipients = settings.notificationRecipients;
    // Rendering comes after all message fields are set; a field changed later would not reach the
    // request.
    request.message = message.render();
    const SmtpSendResult sent = co_await SmtpClient::send(request);
    if (!sent.success)
        co_return EmailSendResult{false, sent.message, std::nullopt};
    co_return EmailSendResult{true, QStringLiteral("Email sent"), std::nullopt};
}

// Checks the relay address, posts the message as JSON and judges the outcome by the HTTP status.
// The address checks come before any network use and before the usage event, so a refused address
// is not counted.
QCoro::Task<EmailSendResult> EmailService::_sendRelayEmail(SettingsState settings, QString subject, QString body,
                                                           QString htmlBody)
{
    // An address made up of spaces counts as not set.
    if (settings.emailRelayAddress.trimmed().isEmpty())
        co_return EmailSendResult{false, QStringLiteral("The e-mail relay address is not set."), std::nullopt};
    // The check is made on the joined URL, which is the very one the post goes to, rather than on
    // the raw setting.
    const QUrl url = ServiceAddress::join(settings.emailRelayAddress, QStringLiteral("email-relay"));
    if (!ServiceAddress::isAllowed(url))
        co_return EmailSendResult{false, QStringLiteral("The e-mail relay address is not allowed."), std::nullopt};
    QJsonObject json{{QStringLiteral("recipients"), QJsonArray::fromStringList(settings.notificationRecipients)},
                     {QStringLiteral("title"), subject},
                     {QStringLiteral("body"), body}};
    // The key is left out when there is no HTML, as with the test e-mail, so the relay can tell a
    // plain message from one with an empty HTML part.
    if (!htmlBody.isEmpty())
        json.insert(QStringLiteral("html_body"), htmlBody);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Qt aborts the transfer when no bytes move for this long; it limits a stall, not the total
    // time. The cast is there because the call takes an int of milliseconds.
    request.setTransferTimeout(int(Clock::forLimits().scaled(kRelayTimeout).count()));
    std::unique_ptr<QNetworkReply, RelayReplyDeleter> reply(
        relayNetwork().post(request, QJsonDocument(json).toJson(QJsonDocument::Compact)));
    // Suspends until the reply has finished; status and body are read after this point. The
    // unique_ptr keeps ownership, so the reply is released on each of the returns below.
    co_await reply.get();
    UsageDataCollector::instance().logEvent(QStringLiteral("email_sent_relay"));
    // Without a valid status no HTTP response arrived, for instance because the host was not found
    // or the connection was refused, and Qt's error string is all there is to report. With a
    // status, the response body says more.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return EmailSendResult{false, reply->errorString(), std::nullopt};
    // Exactly 200 counts as sent. Another success code such as 202 would be reported as a failure,
    // with the body as its text.
    if (status.toInt() == 200)
        co_return EmailSendResult{true, QStringLiteral("Email sent"), std::nullopt};
    co_return EmailSendResult{false, QStringLiteral("Relay failed: ") + QString::fromUtf8(reply->readAll()),
                              std::nullopt};
}

// Makes subject, plain text and HTML from the same prepared values, so the parts agree with each
// other. The language is that of the moment of the call. The plain text takes values raw, the HTML
// takes them escaped.
EmailService::Built EmailService::buildJobCompletion(const JobCompletionEmail &e)
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString status = statusTextOf(t, e.status);
    const QString execution = e.scheduled ? t.scheduled() : t.manual();
    // An invalid start time becomes an empty string: the text then keeps its label with nothing
    // after it, while the HTML drops the row.
    const QString start =
        e.startTime.isValid() ? e.startTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
    const QString speed = _formatAverageSpeed(double(e.transferTimeSeconds), e.totalBytes);
    const QString bytesText = TelegramText::formatBytes(e.totalBytes);

    // Chooses what the subject names: type "Sync" and name "Photos" give "Sync: Photos", a name
    // alone gives "Photos", a type alone "Sync". With neither it stays empty, and subjectOf takes
    // its wording without a detail.
    QString detail;
    if (!e.jobType.isEmpty() && !e.jobName.isEmpty())
        detail = e.jobType + QStringLiteral(": ") + e.jobName;
    else if (!e.jobName.isEmpty())
        detail = e.jobName;
    else
        detail = e.jobType;

    Built b;
    b.subject = subjectOf(t, e.status, detail);

    // One entry per line; an empty QString stands for a blank line once the list is joined with
    // LF.
    QStringList text;
    text << t.emailJobNotificationTitle() << t.emailJobNotificationStatusLine(status);
    if (!e.refusal.isEmpty())
        text << t.refusalReason(e.refusal);
    if (e.dryRun)
        text << t.jobRanDry();
    text << QString()
         << t.executionType() + QStringLiteral(": ") + execution << t.startTime() + QStringLiteral(": ") + start
         << t.speed() + QStringLiteral(": ") + speed << QString();
    // The type is listed here only along with a name. A job that has just a type still shows it in
    // the subject and in the HTML summary.
    if (!e.jobName.isEmpty()) {
        text << t.emailJobNotificationJobLine(e.jobName);
        if (!e.jobType.isEmpty())
            text << t.emailJobNotificationJobTypeLine(e.jobType);
        text << QString();
    }
    if (!e.source.isEmpty())
        text << t.emailJobNotificationSourceLine(e.source);
    if (!e.destination.isEmpty())
        text << t.emailJobNotificationDestinationLine(e.destination);
    // One blank line closes the block if either path was printed; with neither there is no extra
    // gap.
    if (!e.source.isEmpty() || !e.destination.isEmpty())
        text << QString();
    if (!e.duration.isEmpty())
        text << t.emailJobNotificationDurationLine(e.duration);
    text << t.emailJobNotificationFilesProcessedLine(e.totalFiles)
         << t.emailJobNotificationDataTransferredLine(bytesText, e.totalBytes) << QString() << footerText(t);
    b.text = text.join(QLatin1Char('\n'));

    // Name and status are escaped one by one, and the literal quotes stay as they are, which is
    // fine in element text. The name R&D gives Job "R&amp;D" followed by the status.
    const QString headingText = e.jobName.isEmpty()
                                    ? QStringLiteral("Job ") + _escapeHtml(status)
                                    : QStringLiteral("Job \"") + _escapeHtml(e.jobName) + QStringLiteral("\" ")
                                          + _escapeHtml(status);
    // Each row depends on its field. If all four are empty, section() leaves out the whole card.
    QList<HtmlRow> summary;
    if (!e.source.isEmpty())
        summary << HtmlRow{QStringLiteral("Source"), _escapeHtml(e.source)};
    if (!e.destination.isEmpty())
        summary << HtmlRow{QStringLiteral("Destination"), _escapeHtml(e.destination)};
    if (!e.jobType.isEmpty())
        summary << HtmlRow{QStringLiteral("Job Type"), _escapeHtml(e.jobType)};
    if (!e.jobName.isEmpty())
        summary << HtmlRow{QStringLiteral("Job Name"), _escapeHtml(e.jobName)};
    // Never empty: the status, file count and speed rows are added without a condition.
    QList<HtmlRow> details;
    if (!execution.isEmpty())
        details << HtmlRow{_escapeHtml(t.executionType()), _escapeHtml(execution)};
    if (!start.isEmpty())
        details << HtmlRow{_escapeHtml(t.startTime()), _escapeHtml(start)};
    details << HtmlRow{QStringLiteral("Status"), _escapeHtml(status)};
    if (!e.refusal.isEmpty())
        details << HtmlRow{QStringLiteral("Reason"), _escapeHtml(e.refusal)};
    if (e.dryRun)
        details << HtmlRow{QStringLiteral("Note"), _escapeHtml(t.jobRanDry())};
    details << HtmlRow{QStringLiteral("Files processed"), QString::number(e.totalFiles)};
    // The row is left out for 0 bytes, whereas the plain text states the amount in any case. Above
    // 0 it shows the formatted size and the exact count in brackets.
    if (e.totalBytes > 0)
        details << HtmlRow{QStringLiteral("Data transferred"),
                           bytesText + QStringLiteral(" (") + QString::number(e.totalBytes) + QLatin1Char(')')};
    if (!e.duration.isEmpty())
        details << HtmlRow{QStringLiteral("Duration"), _escapeHtml(e.duration)};
    details << HtmlRow{_escapeHtml(t.speed()), _escapeHtml(speed)};

    QStringList content;
    // arg() is applied to the style string before the status is joined on, so a percent sign in
    // outside text cannot be taken for a placeholder.
    content << heading(headingText)
            << QStringLiteral("<span class=\"tv-chip\" style=\"") + kChipStyle.arg(colourOf(e.status))
                   + QStringLiteral("\">") + _escapeHtml(status) + QStringLiteral("</span>");
    section(content, QStringLiteral("SUMMARY"), summary, true);
    section(content, QStringLiteral("DETAILS"), details, false);
    b.html = htmlPage(false, content, t);
    return b;
}

// The batch counterpart of buildJobCompletion. It takes the times as ready texts from the notice
// and adds the execution log to both the text and the HTML.
EmailService::Built EmailService::buildBatchCompletion(const BatchEndNotice &n)
{
    const AppLocalizations &t = AppLocalizations::of();
    QString status, colour, subject;
    // Cancelled is tested first, so a run marked both cancelled and successful is reported as
    // cancelled. Each branch must set all three strings, as nothing fills them in later.
    if (n.cancelled) {
        status = t.batchJobNotificationStatusCancelled();
        subject = t.emailBatchJobNotificationSubjectCancelled(n.batchName);
        colour = QStringLiteral("#64748b");
    } else if (n.success) {
        status = t.batchJobNotificationStatusSuccess();
        subject = t.emailBatchJobNotificationSubjectSuccess(n.batchName);
        colour = QStringLiteral("#16a34a");
    } else {
        status = t.batchJobNotificationStatusFailed();
        subject = t.emailBatchJobNotificationSubjectFailed(n.batchName);
        colour = QStringLiteral("#dc2626");
    }
    // For example "3/5". It consists of numbers and a slash, so the HTML row below takes it
    // without escaping.
    const QString steps = QString::number(n.stepsCompleted) + QLatin1Char('/') + QString::number(n.totalSteps);
    Built b;
    b.subject = subject;
    // Apart from the failed step, the lines are written even when their value is empty, so the
    // labels stay in place.
    QString text = t.emailBatchJobNotificationTitle() + QStringLiteral("\n\n");
    text += t.batchJob() + QStringLiteral(": ") + n.batchName + QLatin1Char('\n');
    text += QStringLiteral("Status: ") + status + QLatin1Char('\n');
    text += t.startTime() + QStringLiteral(": ") + n.startText + QLatin1Char('\n');
    text += t.completedAt() + QStringLiteral(": ") + n.endText + QLatin1Char('\n');
    text += t.elapsedTime() + QStringLiteral(": ") + n.elapsedText + QLatin1Char('\n');
    text += t.step() + QStringLiteral(": ") + steps + QLatin1Char('\n');
    if (!n.failedStep.isEmpty())
        text += t.failedStep() + QStringLiteral(": ") + n.failedStep + QLatin1Char('\n');
    text += QLatin1Char('\n') + t.batchJobNotificationExecutionLog() + QLatin1Char('\n');
    for (const QString &line : n.executionLog)
        text += line + QLatin1Char('\n');
    text += QLatin1Char('\n') + footerText(t);
    b.text = text;

    QList<HtmlRow> summary{{_escapeHtml(t.batchJob()), _escapeHtml(n.batchName)},
                           {QStringLiteral("Status"), _escapeHtml(status)}};
    QList<HtmlRow> details{{_escapeHtml(t.startTime()), _escapeHtml(n.startText)},
                           {_escapeHtml(t.completedAt()), _escapeHtml(n.endText)},
                           {_escapeHtml(t.elapsedTime()), _escapeHtml(n.elapsedText)},
                           {_escapeHtml(t.step()), steps}};
    if (!n.failedStep.isEmpty())
        details << HtmlRow{_escapeHtml(t.failedStep()), _escapeHtml(n.failedStep)};
    QStringList content;
    content << heading(QStringLiteral("Batch Job \"") + _escapeHtml(n.batchName) + QStringLiteral("\" ")
                       + _escapeHtml(status))
            << QStringLiteral("<span style=\"") + kChipStyle.arg(colour) + QStringLiteral("\">") + _escapeHtml(status)
                   + QStringLiteral("</span>");
    section(content, QStringLiteral("SUMMARY"), summary, true);
    section(content, QStringLiteral("DETAILS"), details, false);
    // Written by hand because section() can only hold a table of label/value rows. Its frame
    // copies the style of a section that is not the first, so a change of look has to be made in
    // both places. The card appears even when the log is empty.
    content << QStringLiteral("<div class=\"tv-section\" style=\"margin-top:16px;border:1px solid #e2e8f0;"
                              "border-radius:12px;padding:16px;\">")
            << QStringLiteral("<div style=\"font-size:12px;font-weight:700;color:#64748b;letter-spacing:1px;"
                              "margin-bottom:10px;\">EXECUTION LOG</div>")
            << QStringLiteral("<div style=\"background:#f8fafc;border-radius:8px;padding:12px;font-family:monospace;"
                              "font-size:12px;line-height:1.6;max-height:400px;overflow-y:auto;"
                              "white-space:pre-wrap;\">");
    // The break is added after escaping; the other way round it would be shown as text.
    for (const QString &line : n.executionLog)
        content << _escapeHtml(line) + QStringLiteral("<br>");
    content << QStringLiteral("</div>") << QStringLiteral("</div>");
    b.html = htmlPage(true, content, t);
    return b;
}

QCoro::Task<EmailSendResult> EmailService::sendJobCompletionEmail(JobCompletionEmail email, SettingsState settings)
{
    const Built b = buildJobCompletion(email);
    // The order is body, settings, subject, HTML. Three of the four are QStrings, so swapping them
    // would still compile.
    co_return co_await sendEmail(b.text, settings, b.subject, b.html);
}

QCoro::Task<EmailSendResult> EmailService::sendBatchJobCompletionEmail(BatchEndNotice notice, SettingsState settings)
{
    const Built b = buildBatchCompletion(notice);
    co_return co_await sendEmail(b.text, settings, b.subject, b.html);
}

// Takes the same path as a real notice, including the checks, but passes no HTML. The full result
// goes back to the caller, with the error code if the settings were refused.
QCoro::Task<EmailSendResult> EmailService::sendTestEmail(SettingsState settings)
{
    const AppLocalizations &t = AppLocalizations::of();
    co_return co_await sendEmail(t.emailServiceTestEmailBody(), settings, t.emailServiceTestEmailTitle());
}

// `settings` is dereferenced without a test, so it must point to something. The settings are
// handed on by value, and later changes do not affect a send under way.
QCoro::Task<NoticeSendResult> EmailJobSender::sendJobCompletionEmail(JobCompletionEmail email,
                                                                     SettingsSnapshot settings)
{
    const EmailSendResult r = co_await EmailService::sendJobCompletionEmail(email, *settings);
    // A failure is logged here and also returned, so the caller need not log it again.
    if (!r.success)
        appLogError(QStringLiteral("EmailService: job e-mail not sent: ") + r.message);
    co_return toNotice(r);
}

// Works as for a single job; the different log text shows which kind of notice failed.
QCoro::Task<NoticeSendResult> EmailJobSender::sendBatchJobCompletionEmail(BatchEndNotice notice,
                                                                          SettingsSnapshot settings)
{
    const EmailSendResult r = co_await EmailService::sendBatchJobCompletionEmail(notice, *settings);
    if (!r.success)
        appLogError(QStringLiteral("EmailService: batch e-mail not sent: ") + r.message);
    co_return toNotice(r);
}
