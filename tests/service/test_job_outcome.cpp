/*
 * Checks how a finished rclone run is judged, stored and reported, and how a job's options and log
 * texts are read and masked. The cases come in pairs: a `_data` slot fills a table, then the slot
 * of the same name fetches one row, builds its input from it, calls the job code and compares the
 * answer with the row's expected cells. Three of the tables and the body of one redaction test
 * come from free functions outside the class. The slots share no state, so rows can be added or
 * reordered freely. The helpers at the top turn lists of flags into single texts, so that one
 * table cell can hold a whole expected result.
 */
#include "test_env.h"

#include "l10n/localization_scope.h"
#include "service/jobs/job_options.h"
#include "service/jobs/local_notification.h"
#include "service/jobs/job_outcome.h"
#include "util/json_map.h"
#include "util/json_util.h"
#include "util/rclone_flags.h"

#include <QJsonDocument>

// Table cells are stored by meta type, so a type used in `addColumn` has to be known to it. This
// one is a column of `emailStatus_data`; `TransferredItem` is declared for the
// `QList<TransferredItem>` column of `historyOutcome_data`.
Q_DECLARE_METATYPE(JobCompletionEmailStatus)
Q_DECLARE_METATYPE(TransferredItem)

namespace {
// One transferred file for the history rows. An empty `error` stands for a file that went well:
// `b.txt` is built that way and is expected in no details text.
TransferredItem file(const QString &name, const QString &error)
{
    TransferredItem t;
    t.name = name;
    t.error = error;
    return t;
}

// Writes flags in the order they were translated, so a changed order fails the comparison too. A
// filter flag with key K that appends a value printed as V gives `filter.K+=V`; a flag of another
// block that sets its value gives `K=V`.
QString appliedText(const RunFlags &flags)
{
    QStringList out;
    for (const RunFlag &f : flags)
        out << (f.block == RunFlag::Block::filter ? QStringLiteral("filter.") : QString()) + f.key
                   + (f.appends ? QStringLiteral("+=") : QStringLiteral("="))
                   + QString::fromUtf8(jsonValueText(f.value));
    return out.join(QStringLiteral("; "));
}

// The same flags as `appliedText` takes, seen as the arguments of a command line, in list order;
// no flags give an empty text.
QString argumentsText(const RunFlags &flags)
{
    QStringList out;
    for (const RunFlag &f : flags)
        out << f.argument;
    return out.join(QLatin1Char(' '));
}
} // namespace

#ifndef Q_MOC_RUN
#include "job_outcome_rows.h"
#endif

// What a finished run comes to, and how a job's options are read and checked
// before they reach rclone.
class TestJobOutcome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void elapsedSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        // 1 * 3600 + 2 * 60 + 3 = 3723.
        QTest::newRow("h:m:s") << "01:02:03" << qint64(3723);
        // Hours are not wrapped at 24: 26 * 3600 + 1 = 93601.
        QTest::newRow("more than a day") << "26:00:01" << qint64(93601);
        QTest::newRow("zero") << "00:00:00" << qint64(0);
        // Text that cannot be read gives 0, the same as a run of no length, and no error.
        QTest::newRow("not a duration") << "soon" << qint64(0);
    }
    void elapsedSeconds()
    {
        QFETCH(QString, text);
        // QTEST fetches the expected cell by the type of the value it is compared with, so the
        // column in the `_data` slot must be declared with exactly the type the function returns.
        QTEST(elapsedSecondsFromDisplay(text), "seconds");
    }

    // The history row of a finished run.
    void historyOutcome_data()
    {
        QTest::addColumn<bool>("hasGroup");
        QTest::addColumn<qint64>("errors");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("forgotten"); // rclone forgot the job before its end was seen
        QTest::addColumn<QList<TransferredItem>>("files");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("details"); // "-" for none
        // Two files with an error around one without, so the expected details also show that the
        // middle one is left out.
        const QList<TransferredItem> withErrors{file("a.txt", "denied"), file("b.txt", ""), file("c.txt", "gone")};
        // The group's error count decides the status. With a count of 0 the errors kept on single
        // files neither change "completed" nor appear as details.
        QTest::newRow("no errors, even with file errors") << true << qint64(0) << false << false << withErrors << "" << "completed"
                                                          << "-";
        // Errors of single files take precedence over the last error: "x" does not appear, and
        // each failed file gets a line of name and error.
        QTest::newRow("file errors") << true << qint64(2) << false << false << withErrors << "x" << "error"
                                     << "a.txt : denied\nc.txt : gone";
        QTest::newRow("errors without file errors") << true << qint64(1) << false << false << QList<TransferredItem>{}
                                                    << "directory not found" << "error"
                                                    << "Failure detail: directory not found";
        // The prefix stays even when there is nothing to put after it, so a failed run still has
        // details.
        QTest::newRow("empty last error") << true << qint64(1) << false << false << QList<TransferredItem>{} << "" << "error"
                                          << "Failure detail: ";
        QTest::newRow("monitoring gave up") << true << qint64(1) << false << false << QList<TransferredItem>{}
                                            << "Job monitoring failed after 3 retries" << "error"
                                            << "Failure detail: Job monitoring failed after 3 retries";
        // A cancelled run is stored as an error, but its details say only that it was cancelled;
        // the file errors and the last error are dropped.
        QTest::newRow("cancelled") << true << qint64(1) << true << false << withErrors << "context canceled" << "error"
                                   << "Cancelled";
        QTest::newRow("forgotten without errors: outcome unknown")
            << true << qint64(0) << false << true << QList<TransferredItem>{} << "" << "unknown" << "-";
        // An unknown outcome outranks a counted error, and the last error is then stored as it is,
        // without the "Failure detail: " prefix.
        QTest::newRow("rclone stopped answering after errors were counted: outcome unknown")
            << true << qint64(1) << false << true << QList<TransferredItem>{}
            << "its rclone stopped answering before the job's end was seen: Connection refused" << "unknown"
            << "its rclone stopped answering before the job's end was seen: Connection refused";
        // Here the test passes a null group, so the other input cells have no effect.
        QTest::newRow("no group: outcome unknown") << false << qint64(0) << false << false << QList<TransferredItem>{} << ""
                                                   << "unknown" << "-";
    }
    void historyOutcome()
    {
        QFETCH(bool, hasGroup);
        QFETCH(qint64, errors);
        QFETCH(bool, cancelled);
        QFETCH(bool, forgotten);
        QFETCH(QList<TransferredItem>, files);
        QFETCH(QString, lastError);
        JobGroupInfo group;
        group.errors = errors;
        group.isCancelJob = cancelled;
        group.isOutcomeUnknown = forgotten;
        group.lastError = lastError;
        group.totalBytes = 2048;
        group.totalTransfers = 3;
        // The fraction shows that seconds are cut off, not rounded: 3723.6 has to be stored as
        // 3723.
        group.transferTime = 3723.6;
        for (const TransferredItem &f : files)
            group.transferredItemMap.insert(*f.name, f);
        History row;
        // A finished row starts out as running, so a status that is left untouched would show up
        // as a failure.
        row.setStatus(QStringLiteral("running"));
        completeHistoryRow(row, hasGroup ? &group : nullptr);
        QTEST(row.status().value_or(QString()), "status");
        // Details that are not set read as "-", which keeps them apart from details that are set
        // but empty.
        QTEST(row.failureDetails().value_or(QStringLiteral("-")), "details");
        // The comparison is with an optional that holds a value: without a group the three figures
        // must be set to 0, not left unset.
        QCOMPARE(row.elapsedTime(), std::optional<qint64>(hasGroup ? 3723 : 0));
        QCOMPARE(row.numBytes(), std::optional<qint64>(hasGroup ? 2048 : 0));
        QCOMPARE(row.numFiles(), std::optional<qint64>(hasGroup ? 3 : 0));
    }

    // An unknown outcome and a cancelled run are each settled before errors are weighed. Otherwise
    // no errors mean success, and with errors the files that got through decide: 2 errors with 4
    // of 10 transferred is partial, with 0 of 10 it is failed.
    void emailStatus_data()
    {
        QTest::addColumn<qint64>("errors");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<JobCompletionEmailStatus>("status");
        using S = JobCompletionEmailStatus;
        QTest::newRow("success") << qint64(0) << qint64(10) << qint64(10) << false << false << S::success;
        QTest::newRow("partial") << qint64(2) << qint64(10) << qint64(4) << false << false << S::partial;
        QTest::newRow("nothing transferred") << qint64(2) << qint64(10) << qint64(0) << false << false << S::failed;
        // With a total of 0 nothing can have been transferred, so an error makes the run failed,
        // not partial.
        QTest::newRow("no files at all") << qint64(1) << qint64(0) << qint64(0) << false << false << S::failed;
        QTest::newRow("cancelled beats errors") << qint64(3) << qint64(10) << qint64(4) << true << false << S::cancelled;
        QTest::newRow("unknown outcome, no errors: no success")
            << qint64(0) << qint64(10) << qint64(4) << false << true << S::unknown;
        QTest::newRow("unknown outcome, errors counted: no failure")
            << qint64(1) << qint64(10) << qint64(4) << false << true << S::unknown;
    }
    void emailStatus()
    {
        JobGroupInfo group;
        QFETCH(qint64, errors);
        QFETCH(qint64, total);
        QFETCH(qint64, transferred);
        QFETCH(bool, cancelled);
        QFETCH(bool, unknown);
        group.errors = errors;
        group.totalTransfers = total;
        group.transfers = transferred;
        group.isCancelJob = cancelled;
        group.isOutcomeUnknown = unknown;
        QTEST(emailStatusOf(group), "status");
    }

    void jsonObjectsOfALog_data() { jsonObjectsOfALogRows(); }
    void jsonObjectsOfALog()
    {
        QFETCH(QString, text);
        QTEST(extractJsonStrings(text), "objects");
    }

    void errorLinesOfALog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QStringList>("details");
        // Only messages at level error are collected, in log order; the notice leaves no trace.
        QTest::newRow("notice then two errors")
            << "{\"level\":\"notice\",\"msg\":\"a\"}\n{\"level\":\"error\",\"msg\":\"b\"}\n{\"level\":\"error\",\"msg\":\"c\"}"
            << true << QStringList{"b", "c"};
        // The brace in the file name sits inside a JSON string and must not count as the start of
        // an object, or the objects after it would be cut wrongly.
        QTest::newRow("a good run with x{y.txt")
            << "{\"level\":\"notice\",\"msg\":\"x{y.txt: Copied (new)\"}\n{\"level\":\"notice\",\"msg\":\"done\"}"
            << false << QStringList{};
        // What was read before the broken object is kept, while the error object after it is no
        // longer reached.
        QTest::newRow("broken object ends the scan") << "{\"level\":\"error\",\"msg\":\"b\"}{oops}{\"level\":\"error\"}"
                                                     << true << QStringList{"b"};
        QTest::newRow("empty output") << "" << false << QStringList{};
        // The shapes of rclone 1.60.1's core/command answers: a command it
        // refused (usage text, exit status 1), a run that failed (exit
        // status 3), a run that ended well ({}).
        const QString trailer = QStringLiteral("{\n\t\"error\": \"exit status %1\",\n\t\"input\": {\"arg\": [\"--fast-lst\"]},"
                                               "\n\t\"path\": \"core/command\",\n\t\"status\": 500\n}\n");
        // One entry is expected: the first error line joined with the exit status from the closing
        // object. The usage text is left out, and so is the fatal line that repeats the same
        // error.
        QTest::newRow("refused with usage text")
            << "Error: unknown flag: --fast-lst\nUsage:\n  rclone sync source:path dest:path [flags]\n\nFlags:\n"
               "      --create-empty-src-dirs   Create empty source dirs on destination after sync\n\n"
               "Use \"rclone help flags\" for to see the global flags.\n\n"
               "2026/12/15 12:28:20 Fatal error: unknown flag: --fast-lst\n" + trailer.arg(1)
            << true << QStringList{"Error: unknown flag: --fast-lst\nexit status 1"};
        // The logged error and the plain line after it stay two entries although they say nearly
        // the same. The plain line loses its time stamp and takes the exit status on a second
        // line.
        QTest::newRow("a run that failed")
            << "{\"level\":\"error\",\"msg\":\"directory not found\"}\n"
               "2026/12/15 12:28:27 Failed to sync: directory not found\n" + trailer.arg(3)
            << true << QStringList{"directory not found", "Failed to sync: directory not found\nexit status 3"};
        // A warning is not an error, and an empty closing object carries no exit status to report.
        QTest::newRow("a run that ended well") << "{\"level\":\"warning\",\"msg\":\"Skipped copy\"}\n{}\n" << false
                                               << QStringList{};
        // At DEBUG the command's rclone echoes what it read from its
        // environment before its JSON log starts: never part of the text.
        QTest::newRow("debug lines left out")
            << "2026/12/15 15:24:00 DEBUG : Setting --rc-pass \"hunter2\" from environment variable RCLONE_RC_PASS=\"hunter2\"\n"
               "2026/12/15 15:24:00 Failed to create file system for \"left:dd\": didn't find section in config file\n"
               + trailer.arg(1)
            << true << QStringList{"Failed to create file system for \"left:dd\": didn't find section in config file\nexit status 1"};
    }
    void errorLinesOfALog()
    {
        QFETCH(QString, text);
        const RunResult r = collectRunResult(text);
        QTEST(r.error, "error");
        QTEST(r.details, "details");
    }

    void customFlags_data() { customFlagsRows(); }
    // One reading of a job's custom flags for both runs: what the real run
    // sets in `_config` and `_filter`, what the dry run passes, and what
    // neither may take, named.
    void customFlags()
    {
        QFETCH(QString, text);
        QFETCH(QString, refused);
        CustomFlagRefusals r;
        // The flags and the refusals come out of one call. Both texts below are made from the same
        // list, so a row pins what the real run sets together with what the dry run passes.
        const RunFlags flags = translateCustomFlags(text, &r);
        QTEST(appliedText(flags), "applied");
        QTEST(argumentsText(flags), "arguments");
        QCOMPARE(r.describe(), refused);
        // The check made on its own must agree with the translation: it reports something exactly
        // when a flag was refused.
        QCOMPARE(checkCustomFlags(text).isEmpty(), refused.isEmpty());
        // A value is never named.
        QVERIFY(!r.describe().contains(QLatin1String("abc123")));
    }

    // The options a start sends, or why it is refused before any call.
    void syncOptions_data() { syncOptionsRows(); }
    void syncOptions()
    {
        QFETCH(QString, config);
        QFETCH(bool, requireCreateEmptyDir);
        QFETCH(QString, error);
        QString reason;
        const auto options = SyncJobOptions::fromConfigJson(config, requireCreateEmptyDir, &reason);
        // The reason and the options exclude each other: a refusal gives a reason and no options,
        // a success leaves the reason empty.
        QCOMPARE(reason, error);
        QCOMPARE(options.has_value(), error.isEmpty());
        // A refused row ends here, since there are no options to dereference.
        if (!options)
            return;
        // Options that may be unset show as "-", the last two are plain numbers. A depth of 2, 8
        // checkers and 4 streams with no age or size limit read `-|2|-|8|4`.
        const QString sent = QStringList{options->maxAge.value_or(QStringLiteral("-")),
                                         options->maxDepth ? QString::number(*options->maxDepth) : QStringLiteral("-"),
                                         options->maxSize.value_or(QStringLiteral("-")),
                                         QString::number(options->checkers),
                                         QString::number(options->multiThreadStreams)}
                                 .join(QLatin1Char('|'));
        QTEST(sent, "sent");
    }

    // The desktop notice of a finished run, by job type.
    void completionNoticeTexts_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("body");
        // Several job types share this sentence; the line break at its end is part of the expected
        // body.
        const QString synced = QStringLiteral("Completed sync from left:a to right:b\n");
        QTest::newRow("delete") << qint64(3) << "Completed delete left:a\n";
        QTest::newRow("rename") << qint64(4) << synced;
        QTest::newRow("move") << qint64(5) << "Completed move from left:a to right:b\n";
        // This type leaves the source empty although the test passes one, hence the two spaces
        // after "from".
        QTest::newRow("new folder") << qint64(6) << "Completed sync from  to right:b\n";
        QTest::newRow("sync") << qint64(7) << synced;
        QTest::newRow("bisync as sync") << qint64(8) << synced;
        QTest::newRow("copy") << qint64(9) << synced;
    }
    void completionNoticeTexts()
    {
        QFETCH(qint64, type);
        Job job;
        job.setTitle(QStringLiteral("Nightly"));
        job.setType(type);
        JobGroupInfo group;
        group.jobGroupIdString = QStringLiteral("job/41");
        group.errors = 1;
        group.transfers = 3;
        group.totalTransfers = 10;
        group.totalBytes = 2048;
        const CompletionNotice n = buildCompletionNotice(job, group, QStringLiteral("left:a"), QStringLiteral("right:b"),
                                                         true, AppLocalizations::of());
        QCOMPARE(n.title, QStringLiteral("Nightly"));
        QTEST(n.body, "body");
        // The extra parentheses keep the commas of the list from splitting the macro's arguments.
        // The texts are English, so the localisation in use has to be English here.
        QCOMPARE(n.lines, (QStringList{"Status: Error", "Files: 3 / 10", "Bytes: 2048", "Execution Type Scheduled"}));
        QCOMPARE(n.payload, QStringLiteral("job/41"));
        // A job whose end was not seen: neither an error nor a success.
        group.isOutcomeUnknown = true;
        // The group still counts one error, so this shows that the unknown outcome wins, as it
        // does for the history row and the email status.
        QCOMPARE(buildCompletionNotice(job, group, QStringLiteral("left:a"), QStringLiteral("right:b"), true,
                                       AppLocalizations::of())
                     .lines.first(),
                 QStringLiteral("Status: Unknown"));
    }

    void secretFlagValuesAreRedacted()
    {
        const QByteArray body = secretBody();
        const QString logged = QString::fromUtf8(redactSecretFlagValues(body));
        for (const char *secret : {"s3cr3t", "Authorization: x", "hunter2", "abc"})
            QVERIFY2(!logged.contains(QLatin1String(secret)), secret);
        // Ordinary flags must survive and a masked one must keep its name, so dropping the whole
        // body would not pass.
        QVERIFY(logged.contains(QLatin1String("\"Transfers\":4")));
        QVERIFY(logged.contains(QLatin1String("--fast-list")));
        QVERIFY(logged.contains(QLatin1String("--sftp-pass=***")));
    }

    // Every option written into a place text is a backend option, whose value
    // may be a credential whatever its name: none is logged, wherever the
    // place stands in a body; places without options stay as they are.
    void placeOptionValuesAreRedacted_data()
    {
        QTest::addColumn<QByteArray>("body"); // JSON written with ' for "
        QTest::addColumn<QStringList>("logged"); // texts the logged body holds
        // The url value is masked as well as the token. Its quoted text contains colons, and only
        // the one after the last option ends the place, which leaves the path `x` readable.
        QTest::newRow("an on-the-fly backend as srcFs")
            << QByteArray("{'srcFs':':webdav,url=\\'http://h:1/\\',bearer_token=T0k3n:x','dstFs':'right:b'}")
            << QStringList{":webdav,url=***,bearer_token=***:x", "right:b"};
        // An option written without a value is given a mask too: `a,b:c` becomes `a,b=***:c`, even
        // under a key that is not a file system.
        QTest::newRow("a named remote with options as fs")
            << QByteArray("{'fs':'dav,pass=T0k3n:','remote':'a,b:c'}") << QStringList{"dav,pass=***:", "a,b=***:c"};
        // The local path has a comma but no colon, so it is not read as a place with options and
        // stays unchanged.
        QTest::newRow("a place among a command's arguments")
            << QByteArray("{'command':'sync','arg':['left,remote=T0k3n:a','/home/me/a,b','--dry-run']}")
            << QStringList{"left,remote=***:a", "/home/me/a,b", "--dry-run"};
        QTest::newRow("a flag naming a place, in either form")
            << QByteArray("{'arg':['--backup-dir=dav,user=T0k3n:old'],'_config':{'BackupDir':'dav,user=T0k3n:old'}}")
            << QStringList{"--backup-dir=dav,user=***:old", "\"BackupDir\":\"dav,user=***:old\""};
        // A colon inside quotes belongs to the value. Ending the place there would leave the rest
        // of the value in the log.
        QTest::newRow("a quoted value holding a colon")
            << QByteArray("{'path1':':sftp,host=h,key_pem=\\'T0k3n:more\\':p','path2':'right:'}")
            << QStringList{":sftp,host=***,key_pem=***:p", "right:"};
        // The quote is never closed, so the options cannot be told apart and everything after the
        // backend's name becomes one mask.
        QTest::newRow("options that do not read") << QByteArray("{'fs':':webdav,bearer_token=\\'T0k3n'}")
                                                  << QStringList{":webdav,***"};
    }
    void placeOptionValuesAreRedacted()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, logged);
        // Every single quote becomes a double one before the call, so a row cannot hold a literal
        // single quote; a backslash before it makes an escaped quote inside a JSON string.
        const QString text = QString::fromUtf8(redactSecretFlagValues(body.replace('\'', '"')));
        // The whole output is searched for one fixed marker, so a new row has to use that same
        // marker as its hidden value for this check to cover it.
        QVERIFY2(!text.contains(QLatin1String("T0k3n")), qPrintable(text));
        for (const QString &part : logged)
            QVERIFY2(text.contains(part), qPrintable(text));
    }
};

// The class with `Q_OBJECT` is defined in a .cpp file, so the moc output has to be included after
// it; without that its meta-object code would be missing at link time.
TARN_TEST_MAIN(TestJobOutcome)
#include "test_job_outcome.moc"
