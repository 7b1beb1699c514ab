/*
 * Drives the e-mail service against in-process fake SMTP and HTTP servers and judges it by two
 * things: the result each call returns and what the fake server recorded. Small builders supply
 * settings and a sample job, each test changes only the fields it is about, and two small parsers
 * turn the raw message a server received back into headers and decoded text. The test authority's
 * certificate is put in place once, before the first test, while the SMTP server is replaced
 * before each row, so recorded commands and messages belong to that row alone. The notice builders
 * are also called directly, without a server, to compare subjects, text and HTML.
 */
#include "../db/db_test_util.h"
#include "fake_http_server.h"
#include "fake_smtp_server.h"
#include "test_env.h"

#include "controller/messaging/email_service.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "util/dprint.h"
#include "service/messaging/smtp_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {
// Leaves the from address unset and makes the user name a full address, so the sender seen by the
// server comes from the user name. Two recipients are given so that a test can see each one
// announced separately.
SettingsState smtpSettings(quint16 port)
{
    SettingsState s;
    s.emailServiceType = EmailServiceType::ownSmtp;
    s.smtpHost = QStringLiteral("127.0.0.1");
    s.smtpPort = port;
    s.smtpUsername = QStringLiteral("mailer@example.test");
    s.smtpPassword = QStringLiteral("app-secret");
    s.notificationRecipients = {QStringLiteral("ops@example.test"), QStringLiteral("lead@example.test")};
    return s;
}

// The decoded bodies of a rendered message: content type to text.
QMap<QByteArray, QString> partsOf(const QByteArray &data)
{
    // Keyed by content type, so a second part of the same type would replace the first.
    QMap<QByteArray, QString> out;
    // Splitting at the line feed leaves a carriage return at the end of each line; the trim in the
    // loop removes it, and without it the empty-line test would not match.
    const QList<QByteArray> chunks = data.split('\n');
    QByteArray type;
    QByteArray body;
    bool inBody = false;
    // Stores the part collected so far and resets the state for the next one. It assumes the body
    // is base64, and it drops a part without a text type or without content, such as the stretch
    // before the first boundary.
    const auto flush = [&]() {
        if (!type.isEmpty() && !body.isEmpty())
            out.insert(type, QString::fromUtf8(QByteArray::fromBase64(body)));
        type.clear();
        body.clear();
        inBody = false;
    };
    for (QByteArray line : chunks) {
        line = line.trimmed();
        // A boundary line ends the current part. Body lines cannot be mistaken for one, because
        // the standard base64 alphabet has no hyphen.
        if (line.startsWith("--")) {
            flush();
            continue;
        }
        if (line.startsWith("Content-Type: text/")) {
            // "Content-Type: " is 14 characters long. In "Content-Type: text/plain; charset=utf-8"
            // the semicolon is at 24, so 10 characters are taken: "text/plain".
            type = line.mid(14, line.indexOf(';') - 14);
            continue;
        }
        // The empty line after a part's headers starts its body. The one after the message's own
        // headers is passed over when those announce a multipart type, since no text type has been
        // seen yet.
        if (line.isEmpty() && !type.isEmpty()) {
            inBody = true;
            continue;
        }
        // Lines are joined without separators, so the wrapped base64 is decoded as one piece.
        if (inBody)
            body += line;
    }
    // Keeps the last part when no boundary line follows it, as in a message with a single text
    // body.
    flush();
    return out;
}

// Returns a header's value with its folded lines joined, or an empty array if the header is
// absent. The name must match in case, and if it occurs twice the later value wins.
QByteArray headerOf(const QByteArray &data, const QByteArray &name)
{
    // Cutting at the first empty line keeps the headers of the single parts out: a search for
    // Content-Type finds the message's own, not that of its text part.
    const QByteArray headers = data.left(data.indexOf("\r\n\r\n"));
    QByteArray value;
    bool in = false;
    for (const QByteArray &line : headers.split('\n')) {
        if (line.startsWith(name + ":")) {
            in = true;
            value = line.mid(name.size() + 1).trimmed();
        } else if (in && (line.startsWith(' ') || line.startsWith('\t'))) {
            // The white space at a fold is dropped, not turned into one space, so a folded value
            // is not restored exactly. That is enough for values compared by their beginning or
            // short enough to stay on one line.
            value += line.trimmed();
        } else {
            in = false;
        }
    }
    return value;
}

// The job behind most notice tests and the job golden file: changing a value here also changes the
// expected HTML there. The name holds each character that needs escaping in HTML, and the partial
// status is what puts PARTIAL into the expected subjects.
JobCompletionEmail sampleJob()
{
    JobCompletionEmail e;
    e.destination = QStringLiteral("backup:photos");
    e.duration = QStringLiteral("00:02:05");
    e.jobName = QStringLiteral("<Nightly> & \"Tom's\" photos");
    e.jobType = QStringLiteral("Sync");
    e.scheduled = true;
    // The same span as the duration text above: 2 * 60 + 5 = 125 seconds.
    e.transferTimeSeconds = 125;
    e.source = QStringLiteral("/home/tom/photos");
    // A fixed date keeps the rendered HTML the same on whatever day the test runs.
    e.startTime = QDateTime(QDate(2026, 1, 5), QTime(9, 30, 0));
    e.status = JobCompletionEmailStatus::partial;
    e.totalBytes = 3 * 1048576;
    e.totalFiles = 42;
    return e;
}
} // namespace

// The e-mail service: its checks of the settings, sending over SMTP with
// STARTTLS against a fake server holding a certificate of a test authority,
// what it refuses to send, the notice texts and HTML, and the relay.
class TestEmailService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Replaced in init(), which destroys the server of the row before along with its recorded
    // sessions.
    std::unique_ptr<FakeSmtpServer> _smtp;

    // Passes the task on by move, since a QCoro task cannot be copied.
    template <typename T>
    static T await(QCoro::Task<T> task)
    {
        return awaitTask(std::move(task));
    }

private Q_SLOTS:
    void initTestCase()
    {
        LocalizationScope::resetForTests();
        // Held in a member because the folder is deleted with this object, and the certificate
        // file in it has to last as long as the tests that connect.
        _dir = std::make_unique<QTemporaryDir>();
        QFile ca(_dir->filePath(QStringLiteral("ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(TestCertificates::get().caPem);
        // Closing writes out the buffered bytes before the client is told the file's name.
        ca.close();
        SmtpClient::setCaFileForTesting(ca.fileName());
    }
    void cleanupTestCase() { SmtpClient::setCaFileForTesting(QString()); }

    void init()
    {
        _smtp = std::make_unique<FakeSmtpServer>();
        // The system under test needs the port, and serverPort() only has one to give once the
        // server listens.
        QVERIFY(_smtp->listen());
    }

    // An empty message stands for settings that pass. The service column is the number of the enum
    // value, cast back in the test: 0 for the rows that need SMTP fields, 1 for the relay.
    void configurationChecksRunInOrder_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("message");
        const QStringList one{QStringLiteral("a@example.test")};
        QTest::newRow("no host") << 0 << "" << 587 << "u" << one << "SMTP host is required.";
        // Two things are wrong here, the port and the missing recipients; expecting the port's
        // message is what pins the order of the checks.
        QTest::newRow("port 0 before recipients") << 0 << "h" << 0 << "u" << QStringList() << "SMTP port must be greater than 0.";
        QTest::newRow("no user") << 0 << "h" << 587 << "" << one << "SMTP username and password are required.";
        QTest::newRow("no recipients") << 0 << "h" << 587 << "u" << QStringList() << "Please provide at least one recipient.";
        QTest::newRow("relay needs no SMTP fields") << 1 << "" << 0 << "" << one << "";
        QTest::newRow("relay needs recipients") << 1 << "" << 0 << "" << QStringList() << "Please provide at least one recipient.";
    }
    void configurationChecksRunInOrder()
    {
        QFETCH(int, service);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QStringList, recipients);
        QFETCH(QString, message);
        SettingsState s;
        s.emailServiceType = static_cast<EmailServiceType>(service);
        s.smtpHost = host;
        s.smtpPort = port;
        s.smtpUsername = user;
        s.smtpPassword = QStringLiteral("p");
        s.notificationRecipients = recipients;
        const auto error = EmailService::_validateConfiguration(s);
        QCOMPARE(error ? emailConfigurationErrorMessage(*error) : QString(), message);
        // Only refused settings go on to a send, which must give the same error as the check
        // alone. Rows that pass stop here, as their host and relay are not real.
        if (error) {
            const EmailSendResult r = await(EmailService::sendTestEmail(s));
            QVERIFY(!r.success);
            QCOMPARE(r.message, message);
            QVERIFY(r.error == error);
        }
    }

    void senderAddress_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("sender");
        const QString noReply = QString::fromLatin1(EmailService::kNoReplyAddress);
        // Both fields hold a usable address, so this row shows that the from address comes before
        // the user name.
        QTest::newRow("from address wins") << "me@example.test" << "other@example.test" << "me@example.test";
        QTest::newRow("user name as address") << "" << "me@example.test" << "me@example.test";
        QTest::newRow("bare account name") << "" << "me" << noReply;
        QTest::newRow("domain without dot") << "me@localhost" << "" << noReply;
        // The line break would begin a second header line in the message. The whole value is given
        // up for the fallback address; the part before the break is not kept.
        QTest::newRow("line break in address") << "me@example.test\r\nBcc: x@evil.test" << "" << noReply;
    }
    void senderAddress()
    {
        QFETCH(QString, from);
        QFETCH(QString, user);
        QFETCH(QString, sender);
        SettingsState s;
        s.smtpFromAddress = from;
        s.smtpUsername = user;
        QCOMPARE(EmailService::_resolveFromAddress(s), sender);
    }

    void sendsOverStartTlsWithVerifiedCertificate()
    {
        const EmailSendResult r = await(EmailService::sendJobCompletionEmail(sampleJob(), smtpSettings(_smtp->serverPort())));
        QVERIFY2(r.success, qPrintable(r.message + QStringLiteral(" after ") + QString::fromUtf8(_smtp->commands.join(" | "))));
        QCOMPARE(r.message, QStringLiteral("Email sent"));
        QCOMPARE(_smtp->messages.size(), 1);
        const FakeSmtpServer::Message &m = _smtp->messages.first();
        QVERIFY(m.encrypted);
        QCOMPARE(m.user, QByteArray("mailer@example.test"));
        QCOMPARE(m.from, QByteArray("<mailer@example.test>"));
        QCOMPARE(m.recipients, (QList<QByteArray>{"<ops@example.test>", "<lead@example.test>"}));
        // The login happened only after the upgrade.
        const auto starttls = _smtp->commands.indexOf("STARTTLS");
        // Needed before the loop: if the command were missing, the index would be -1, the loop
        // would not run at all and its check would pass without looking at anything.
        QVERIFY(starttls >= 0);
        for (qsizetype i = 0; i < starttls; ++i)
            QVERIFY(!_smtp->commands[i].toUpper().startsWith("AUTH"));

        QCOMPARE(headerOf(m.data, "From"), QByteArray("Tarnvale <mailer@example.test>"));
        const QByteArray subject = headerOf(m.data, "Subject");
        // The subject contains a dash outside ASCII, so it has to travel as a base64 encoded word;
        // only its beginning is checked here, and the plain wording is covered by jobNoticeTexts.
        QVERIFY(subject.startsWith("=?UTF-8?B?"));
        const QMap<QByteArray, QString> parts = partsOf(m.data);
        QVERIFY(headerOf(m.data, "Content-Type").startsWith("multipart/alternative"));
        // The plain text carries the job name as it is, while the HTML part must carry it escaped.
        QVERIFY(parts.value("text/plain").contains(QStringLiteral("Job: <Nightly> & \"Tom's\" photos")));
        QVERIFY(parts.value("text/html").contains(QStringLiteral("&lt;Nightly&gt; &amp; &quot;Tom&#39;s&quot; photos")));
        QVERIFY(!parts.value("text/html").contains(QStringLiteral("<Nightly>")));
    }

    void refusesWhatIsNotSafe_data()
    {
        QTest::addColumn<bool>("offerStartTls");
        QTest::addColumn<bool>("rogue");
        QTest::newRow("no STARTTLS") << false << false;
        QTest::newRow("certificate of no known authority") << true << true;
    }
    void refusesWhatIsNotSafe()
    {
        QFETCH(bool, offerStartTls);
        QFETCH(bool, rogue);
        _smtp->offerStartTls = offerStartTls;
        _smtp->useRogueCertificate = rogue;
        const EmailSendResult r = await(EmailService::sendTestEmail(smtpSettings(_smtp->serverPort())));
        QVERIFY(!r.success);
        QVERIFY(!r.message.isEmpty());
        // The error field is for refused settings. These settings are valid and the failure comes
        // from the connection, so only the message is filled.
        QVERIFY(!r.error);
        QVERIFY(_smtp->messages.isEmpty());
        // The password never went over the plain connection.
        for (const QByteArray &c : std::as_const(_smtp->commands))
            QVERIFY(!c.toUpper().startsWith("AUTH"));
    }

    void wrongPasswordIsReportedWithTheServersCode()
    {
        SettingsState s = smtpSettings(_smtp->serverPort());
        s.smtpPassword = QStringLiteral("wrong");
        const EmailSendResult r = await(EmailService::sendTestEmail(s));
        QVERIFY(!r.success);
        // 535 is the SMTP reply for failed authentication; keeping it at the front lets a user
        // look the failure up.
        QVERIFY2(r.message.startsWith(QStringLiteral("535")), qPrintable(r.message));
        // The password must not be echoed. The check looks for the word itself, so the fake
        // server's reply must not contain "wrong" either.
        QVERIFY(!r.message.contains(QStringLiteral("wrong")));
        QVERIFY(_smtp->messages.isEmpty());
    }

    void injectedRecipientIsRefusedBeforeSending()
    {
        SettingsState s = smtpSettings(_smtp->serverPort());
        // One list entry with a line break inside: written out unchanged, it would become two SMTP
        // command lines.
        s.notificationRecipients = {QStringLiteral("ops@example.test\r\nRCPT TO:<spy@evil.test>")};
        const EmailSendResult r = await(EmailService::sendTestEmail(s));
        QVERIFY(!r.success);
        QVERIFY(r.message.startsWith(QStringLiteral("Invalid recipient address: ")));
        // The message quotes the address, so it must do so without its line break.
        QVERIFY(!r.message.contains(QLatin1Char('\n')));
        // No session at all: the address is refused before a connection is made, not after the
        // greeting.
        QCOMPARE(_smtp->sessions, 0);
    }

    void testEmailIsPlainText()
    {
        const EmailSendResult r = await(EmailService::sendTestEmail(smtpSettings(_smtp->serverPort())));
        QVERIFY2(r.success, qPrintable(r.message));
        const QByteArray data = _smtp->messages.first().data;
        QVERIFY(headerOf(data, "Content-Type").startsWith("text/plain"));
        // This subject is pure ASCII and is therefore compared as readable text, unlike the
        // encoded one of a job notice.
        QCOMPARE(headerOf(data, "Subject"), QByteArray("Tarnvale - Email Notification Test"));
    }

    // The rows cover which separators appear when the name, the type or both are empty: "Sync:
    // Backup" with both, "Copy" with the type alone, nothing after PARTIAL with neither.
    void jobNoticeTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("heading");
        QTest::newRow("both") << "Backup" << "Sync" << QStringLiteral("[Tarnvale] PARTIAL — Sync: Backup")
                              << "Job \"Backup\" partially completed";
        QTest::newRow("type only") << "" << "Copy" << QStringLiteral("[Tarnvale] PARTIAL — Copy")
                                   << "Job partially completed";
        QTest::newRow("neither") << "" << "" << QStringLiteral("[Tarnvale] PARTIAL") << "Job partially completed";
        // The subject is plain text and keeps the markup, while the heading is HTML and has it
        // escaped.
        QTest::newRow("markup in the name")
            << "a<b>&'c'" << "" << QStringLiteral("[Tarnvale] PARTIAL — a<b>&'c'") << "Job \"a&lt;b&gt;&amp;&#39;c&#39;\" partially completed";
    }
    void jobNoticeTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, subject);
        QFETCH(QString, heading);
        JobCompletionEmail e = sampleJob();
        e.jobName = name;
        e.jobType = type;
        const EmailService::Built b = EmailService::buildJobCompletion(e);
        QCOMPARE(b.subject, subject);
        // The leading ">" and the closing tag pin the whole text of the heading; a longer text
        // that merely contains the expected one would not match.
        QVERIFY2(b.html.contains(QStringLiteral(">") + heading + QStringLiteral("</h1>")), qPrintable(b.html));
        // The text has a job line exactly when there is a name, so an empty name leaves no bare
        // label behind.
        QCOMPARE(b.text.contains(QStringLiteral("Job: ")), !name.isEmpty());
    }

    // A run its flags made dry says so beside its status.
    void dryRunSaysNothingChanged()
    {
        JobCompletionEmail e = sampleJob();
        e.dryRun = true;
        const EmailService::Built b = EmailService::buildJobCompletion(e);
        const QString note = AppLocalizations::of().jobRanDry();
        QVERIFY2(b.text.contains(note), qPrintable(b.text));
        QVERIFY(b.html.contains(note.toHtmlEscaped()));
        // The counterpart: the same job without the flag must not carry the note, or the checks
        // above would prove nothing.
        QVERIFY(!EmailService::buildJobCompletion(sampleJob()).text.contains(note));
    }

    // The two forms differ at zero: the HTML leaves the data row out, the text keeps it as "0 (0
    // B)". With zero seconds the speed has to come out as 0 B/s, not as the result of a division
    // by zero.
    void zeroBytesAndSeconds()
    {
        JobCompletionEmail e = sampleJob();
        e.totalBytes = 0;
        e.transferTimeSeconds = 0;
        const EmailService::Built b = EmailService::buildJobCompletion(e);
        QVERIFY(!b.html.contains(QStringLiteral("Data transferred")));
        QVERIFY(b.text.contains(QStringLiteral("Data transferred: 0 (0 B)")));
        QVERIFY(b.text.contains(QStringLiteral("Speed: 0 B/s")));
        QVERIFY(b.html.contains(QStringLiteral("0 B/s")));
    }

    // The whole HTML of a job notice and of a batch notice, line for line.
    void htmlGolden_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("job") << false;
        QTest::newRow("batch") << true;
    }
    void htmlGolden()
    {
        QFETCH(bool, batch);
        QString html;
        if (batch) {
            BatchEndNotice n;
            n.batchName = QStringLiteral("Nightly <all>");
            // Cancelled and successful are set together, so the golden file fixes what the notice
            // shows for that combination. The batch name, the failed step and the log lines
            // contain markup characters to cover their escaping as well.
            n.cancelled = true;
            n.success = true;
            n.startText = QStringLiteral("2026-01-05 09:00:00");
            n.endText = QStringLiteral("2026-01-05 09:10:00");
            n.elapsedText = QStringLiteral("00:10:00");
            n.failedStep = QStringLiteral("copy & sort");
            n.executionLog = {QStringLiteral("[09:00:00] ▶ Starting step: a"), QStringLiteral("<b>x</b>")};
            n.stepsCompleted = 1;
            n.totalSteps = 3;
            html = EmailService::buildBatchCompletion(n).html;
        } else {
            html = EmailService::buildJobCompletion(sampleJob()).html;
        }
        // The path comes from the source file's name as compiled, so the golden files are read
        // from the source tree. Were that name relative, it would be resolved against the working
        // directory.
        const QString name = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath()
                             + (batch ? QStringLiteral("/golden/batch_notice.html") : QStringLiteral("/golden/job_notice.html"));
        QFile golden(name);
        // Setting this variable, to whatever value, overwrites the golden file with the current
        // HTML. The row is then skipped, since a comparison with what was just written could not
        // fail; run again without the variable to compare.
        if (qEnvironmentVariableIsSet("TARN_WRITE_GOLDEN")) {
            QVERIFY(golden.open(QIODevice::WriteOnly));
            golden.write(html.toUtf8());
            QSKIP("golden written");
        }
        QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(name));
        const QStringList expected = QString::fromUtf8(golden.readAll()).split(QLatin1Char('\n'));
        const QStringList actual = html.split(QLatin1Char('\n'));
        // Compares up to the shorter length first, so that a failure shows the first differing
        // line instead of only a different count.
        for (int i = 0; i < std::min(expected.size(), actual.size()); ++i)
            QCOMPARE(actual[i], expected[i]);
        // Catches lines missing or added at the end, which the loop above does not reach.
        QCOMPARE(actual.size(), expected.size());
    }

    void relayGetsJsonAndReportsItsAnswer()
    {
        FakeHttpServer relay;
        QVERIFY(relay.listen());
        // Answers are used in the order queued: the job notice gets the success, the test e-mail
        // after it gets the 429.
        relay.enqueue(FakeHttpServer::Response::text("ok"));
        relay.enqueue(FakeHttpServer::Response::text("quota exceeded", 429));
        SettingsState s;
        s.emailServiceType = EmailServiceType::tarnvaleRelay;
        s.emailRelayAddress = relay.url().toString();
        s.notificationRecipients = {QStringLiteral("ops@example.test")};

        EmailSendResult r = await(EmailService::sendJobCompletionEmail(sampleJob(), s));
        QVERIFY2(r.success, qPrintable(r.message));
        QCOMPARE(relay.requests().first().pathOnly(), QByteArray("/email-relay"));
        QJsonObject body = relay.requests().first().json();
        QCOMPARE(body.value("recipients").toArray(), QJsonArray{"ops@example.test"});
        QVERIFY(body.value("title").toString().contains(QStringLiteral("PARTIAL")));
        QVERIFY(body.value("html_body").toString().startsWith(QStringLiteral("<!doctype html>")));

        r = await(EmailService::sendTestEmail(s));
        QVERIFY(!r.success);
        // The reason is the body of the relay's answer, so the user sees the relay's own words.
        QCOMPARE(r.message, QStringLiteral("Relay failed: quota exceeded"));
        // A test e-mail is text only, so the key must be absent, not just empty.
        QVERIFY(!relay.requests().at(1).json().contains(QStringLiteral("html_body")));
    }

    void relayWithoutAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("plain http off this machine") << "http://relay.example.test";
    }
    void relayWithoutAddressSendsNothing()
    {
        QFETCH(QString, address);
        SettingsState s;
        s.emailServiceType = EmailServiceType::tarnvaleRelay;
        s.emailRelayAddress = address;
        s.notificationRecipients = {QStringLiteral("ops@example.test")};
        const EmailSendResult r = await(EmailService::sendTestEmail(s));
        QVERIFY(!r.success);
        // The configuration check asks a relay only for recipients, so these settings pass it and
        // the refusal comes later, without a configuration error.
        QVERIFY(!r.error);
    }

    // A job or batch notice the relay cannot take is written to the
    // application log with the reason, never dropped without a word.
    void unsentNoticesAreLogged()
    {
        FakeHttpServer relay;
        QVERIFY(relay.listen());
        // One answer is enough for two notices: the first fails for want of an address before it
        // reaches the relay.
        relay.enqueue(FakeHttpServer::Response::text("quota exceeded", 429));
        auto s = std::make_shared<SettingsState>();
        s->emailServiceType = EmailServiceType::tarnvaleRelay;
        s->notificationRecipients = {QStringLiteral("ops@example.test")};
        // The log is shared by the whole process, and errors from earlier tests would otherwise
        // end up in the exact list compared below.
        Global::logStore().clear();
        EmailJobSender sender;
        QVERIFY(!await(sender.sendJobCompletionEmail(JobCompletionEmail{}, s)).success);
        // The sender gets the same settings object again; changing it is fine here because the
        // first send has already ended.
        s->emailRelayAddress = relay.url().toString();
        QVERIFY(!await(sender.sendBatchJobCompletionEmail(BatchEndNotice{}, s)).success);
        QStringList errors;
        for (const LogEntry &e : Global::logStore().entries())
            if (e.level == LogLevel::Error)
                errors << e.message;
        // Comparing the full list also proves that each notice is logged once, in order, and that
        // nothing else was logged as an error.
        QCOMPARE(errors, (QStringList{QStringLiteral("EmailService: job e-mail not sent: The e-mail relay address is not set."),
                                      QStringLiteral("EmailService: batch e-mail not sent: Relay failed: quota exceeded")}));
    }
};

TARN_TEST_MAIN(TestEmailService)
#include "test_email_service.moc"
