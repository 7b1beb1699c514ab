/*
 * Puts recording senders in place of the three chat channels and the e-mail sender, then checks
 * what a finished batch run makes them do. A test sets the notification switches, hands a fixed
 * report to the notification task and waits for it. The recorders write into one shared journal,
 * so a comparison of its lines checks who was called, with which figures and in which order. The
 * senders are registered statically and point into the test object, so init() sets them up afresh
 * and cleanup() clears them. Duration formatting is checked separately, without any sender.
 */
#include "../../db/db_test_util.h"
#include "test_env.h"

#include "controller/batch/batch_notifications.h"
#include "controller/shared_state/settings_controller.h"
#include "service/messaging/job_notice_senders.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
// Every sender writes one line to a shared journal, in the order called.
struct Journal {
    // One line per call to a batch end method, from chat and mail alike. The order across channels
    // would be lost if each sender kept its own list.
    QStringList lines;
    // The whole notice is kept because the mail's journal line carries just the batch name;
    // aCancelledRun reads the other fields from here.
    QList<BatchEndNotice> mails;
};

// Holds a plain pointer to the journal, which must outlive the sender. With both flags left false
// it reports success.
struct RecordingChat : JobChatSender {
    Journal *journal;
    QString name;
    bool fails = false;
    bool throws = false;
    RecordingChat(Journal *j, QString n) : journal(j), name(std::move(n)) {}
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice n, SettingsSnapshot) override
    {
        // The first arg() call fills %1 to %3 at once, and each later one fills the lowest number
        // still open. A failed run gives "telegram Nightly failed 1/2 01:02:05".
        journal->lines << u"%1 %2 %3 %4/%5 %6"_s.arg(name, n.batchName, n.success ? u"success"_s : u"failed"_s)
                              .arg(n.stepsCompleted)
                              .arg(n.totalSteps)
                              .arg(n.elapsedText);
        // The line is written before the throw, so a journal entry means the channel was tried,
        // not that it delivered.
        if (throws)
            throw std::runtime_error("network down");
        // A refusal comes back as an ordinary result with an error text, the second way of failing
        // besides the exception above.
        co_return NoticeSendResult{!fails, fails ? u"refused"_s : QString()};
    }
};

struct RecordingMail : JobEmailSender {
    Journal *journal;
    explicit RecordingMail(Journal *j) : journal(j) {}
    QCoro::Task<NoticeSendResult> sendJobCompletionEmail(JobCompletionEmail, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> sendBatchJobCompletionEmail(BatchEndNotice e, SettingsSnapshot) override
    {
        // Mail goes into the same list as the chats, which lets the tests check that it comes
        // last.
        journal->lines << u"mail "_s + e.batchName;
        journal->mails << e;
        co_return NoticeSendResult{true, {}};
    }
};

// The two flags are independent: a failed run names step2 as its failed step whether or not it was
// also cancelled.
BatchRunReport report(bool success, bool cancelled = false)
{
    BatchRunReport r;
    r.batchJobName = u"Nightly"_s;
    r.cancelled = cancelled;
    r.startTime = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0));
    // From 10:00:00 to 11:02:05 are 3725 seconds, the 01:02:05 that the expected chat lines carry.
    r.endTime = QDateTime(QDate(2026, 3, 1), QTime(11, 2, 5));
    r.failedStepId = success ? QString() : u"step2"_s;
    r.executionLog = {u"[10:00:00] ▶ Starting step: step1"_s};
    // The count stays at 1 of 2 even for a successful report, so the figures in a message come
    // from the report and not from its outcome.
    r.stepsCompleted = 1;
    r.success = success;
    r.totalSteps = 2;
    return r;
}
} // namespace

// Which end-of-run messages of a batch run go out, in which order, with
// which figures.
class TestBatchNotifications : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    // The senders hold the address of this member. init() empties it by assignment, which keeps
    // that address the same for the whole test object.
    Journal _journal;
    // Kept here as well as in the registration so that a test can still set `throws` or `fails` on
    // a sender already in use.
    std::shared_ptr<RecordingChat> _telegram, _slack, _discord;

    // Sets all four switches and the recipients together, so that no test depends on a default or
    // on what another one left.
    void switches(bool telegram, bool slack, bool discord, bool mail, QStringList recipients)
    {
        SettingsController &s = SettingsController::instance();
        s.updateTelegramNotifyEnabled(telegram);
        s.updateSlackNotifyEnabled(slack);
        s.updateDiscordNotifyEnabled(discord);
        s.updateNotifyJobCompletion(mail);
        s.updateNotificationRecipients(recipients);
    }

private Q_SLOTS:
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        _journal = {};
        _telegram = std::make_shared<RecordingChat>(&_journal, u"telegram"_s);
        _slack = std::make_shared<RecordingChat>(&_journal, u"slack"_s);
        _discord = std::make_shared<RecordingChat>(&_journal, u"discord"_s);
        JobNoticeSenders::setChatSender(ChatChannel::telegram, _telegram);
        JobNoticeSenders::setChatSender(ChatChannel::slack, _slack);
        JobNoticeSenders::setChatSender(ChatChannel::discord, _discord);
        JobNoticeSenders::setEmailSender(std::make_shared<RecordingMail>(&_journal));
    }
    void cleanup()
    {
        // Done while the journal still exists, since the registration is static and would
        // otherwise carry these senders into the next test.
        JobNoticeSenders::clear();
        _db.reset();
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("an hour and some") << qint64((3600 + 125) * 1000) << u"01:02:05"_s;
        // Hours are not folded into days and may take more than two digits: 360005 seconds give
        // 100:00:05.
        QTest::newRow("more than 99 hours") << qint64((100 * 3600 + 5) * 1000) << u"100:00:05"_s;
        // Parts of a second are cut off, so 7 ms count as nothing.
        QTest::newRow("milliseconds") << qint64(7) << u"00:00:00"_s;
        // A negative span is shown as zero rather than with a minus sign.
        QTest::newRow("end before start") << qint64(-5000) << u"00:00:00"_s;
    }
    void duration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        const QDateTime start(QDate(2026, 3, 1), QTime(10, 0));
        QCOMPARE(BatchNotifications::formatDuration(start, start.addMSecs(ms)), text);
    }

    void channels_data()
    {
        QTest::addColumn<bool>("telegram");
        QTest::addColumn<bool>("slack");
        QTest::addColumn<bool>("discord");
        QTest::addColumn<bool>("mail");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QStringList>("sent");
        // The "all off" row has a recipient too, so there it is the switch and not an empty list
        // that holds the mail back.
        const QStringList to{u"ops@example.invalid"_s};
        QTest::newRow("all off") << false << false << false << false << to << QStringList{};
        QTest::newRow("all on, in channel order")
            << true << true << true << true << to
            << QStringList{u"telegram Nightly failed 1/2 01:02:05"_s, u"slack Nightly failed 1/2 01:02:05"_s,
                           u"discord Nightly failed 1/2 01:02:05"_s, u"mail Nightly"_s};
        // The mail switch alone is not enough: with an empty recipient list only the Slack line is
        // expected.
        QTest::newRow("e-mail on without recipients") << false << true << false << true << QStringList{}
                                                      << QStringList{u"slack Nightly failed 1/2 01:02:05"_s};
    }
    void channels()
    {
        QFETCH(bool, telegram);
        QFETCH(bool, slack);
        QFETCH(bool, discord);
        QFETCH(bool, mail);
        QFETCH(QStringList, recipients);
        QFETCH(QStringList, sent);
        switches(telegram, slack, discord, mail, recipients);
        awaitTask(BatchNotifications::sendBatchJobCompletionNotifications(report(false)));
        QCOMPARE(_journal.lines, sent);
    }

    // A chat channel that refuses or throws does not keep the others from
    // going out, and the caller hears nothing of it.
    void aFailingChannelIsPassedOver()
    {
        switches(true, true, true, true, {u"ops@example.invalid"_s});
        _telegram->throws = true;
        _slack->fails = true;
        awaitTask(BatchNotifications::sendBatchJobCompletionNotifications(report(true)));
        // Four lines show that every sender was called, including the two that fail, because a
        // recorder writes before it throws or refuses.
        QCOMPARE(_journal.lines.size(), 4);
        QCOMPARE(_journal.lines.last(), u"mail Nightly"_s);
    }

    // Only the e-mail knows of the cancel and the failed step; the chat
    // messages read a cancelled run as failed.
    void aCancelledRun()
    {
        switches(true, false, false, true, {u"ops@example.invalid"_s});
        // Not successful and cancelled at once, the combination in which chat and mail differ.
        awaitTask(BatchNotifications::sendBatchJobCompletionNotifications(report(false, true)));
        QCOMPARE(_journal.lines.first(), u"telegram Nightly failed 1/2 01:02:05"_s);
        QCOMPARE(_journal.mails.size(), 1);
        const BatchEndNotice &mail = _journal.mails.first();
        QVERIFY(mail.cancelled);
        QCOMPARE(mail.failedStep, u"step2"_s);
        // The mail carries its times as ready text with a date, unlike the chat line, which shows
        // just the elapsed time.
        QCOMPARE(mail.startText, u"2026-03-01 10:00:00"_s);
        QCOMPARE(mail.endText, u"2026-03-01 11:02:05"_s);
        QCOMPARE(mail.executionLog, QStringList{u"[10:00:00] ▶ Starting step: step1"_s});
    }
};

TARN_TEST_MAIN(TestBatchNotifications)
#include "test_batch_notifications.moc"
