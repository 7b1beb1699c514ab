/*
 * Checks what a row of the transfer list shows for given job data, without running a transfer. The
 * data-driven tests describe a job group with a GroupSetup, which groupFrom turns into a real
 * group; parentOf or childOf makes a row from it, and its texts and figures are compared with the
 * table. The tests about building, retrying and filtering pass whole groups through
 * buildTransferRows instead. Rows hold a shared pointer to their group, so a change made to the
 * group after a row exists can alter what that row answers.
 */
#include "test_env.h"

#include "controller/transfers/transfer_job.h"

namespace {
// The id goes in through the "job/%1" text, and other tests rely on it: textForm expects the
// default as jobId 7, jobNames expects "#42" for id 42. The start time is fixed so that the retry
// tests can place another run 60 seconds before or after it.
JobGroupInfoPtr makeGroup(JobGroupType type, qint64 id = 7)
{
    return JobGroupInfo::create(QStringLiteral("job/%1").arg(id), QStringLiteral("left:docs"), QString(),
                                QStringLiteral("right:in"), QString(), type,
                                QDateTime(QDate(2024, 5, 1), QTime(12, 0)), true, {});
}

// Builds a file as if reported done after two seconds. Tests of a file in progress use the same
// helper and say so separately, through childOf's flag or by putting the file in activeItems.
TransferredItem file(const QString &name, qint64 bytes, qint64 size, const QString &error = QString(),
                     bool checked = true)
{
    TransferredItem f;
    f.name = name;
    f.bytes = bytes;
    f.size = size;
    f.checked = checked;
    // Tests for null, not for empty: with the default QString() the item's error field is left
    // untouched, while an empty but non-null text would be assigned.
    if (!error.isNull())
        f.error = error;
    // The two seconds between start and completion are what a file's own speed is worked out from:
    // 1000 bytes give the 500 B/s expected in rowsOfTheGroups. Changing either time changes those
    // averages.
    f.started_at = QStringLiteral("2024-05-01T12:00:00.000");
    f.completed_at = QStringLiteral("2024-05-01T12:00:02.000");
    return f;
}

TransferJob parentOf(const JobGroupInfoPtr &g)
{
    return TransferJob::parentRow(g);
}

// The flag tells whether the file is still being transferred; the item itself looks the same in
// both cases.
TransferJob childOf(const JobGroupInfoPtr &g, const TransferredItem &f, bool inProgress = false)
{
    return TransferJob::childRow(g, f, inProgress);
}

// The group as a row would need it: finished or running, its figures.
struct GroupSetup {
    // Every argument has a default, so a table row names values just up to the last one that
    // matters. This also gives the default constructor that a Qt metatype needs. It is not
    // explicit, which lets groupFrom take a braced list directly.
    GroupSetup(JobGroupType type = JobGroupType::copy, bool finished = false, qint64 bytes = 0, qint64 totalBytes = 0,
               qint64 errors = 0, QString lastError = QString(), bool cancelled = false, double speed = 0)
        : type(type), finished(finished), bytes(bytes), totalBytes(totalBytes), errors(errors),
          lastError(std::move(lastError)), cancelled(cancelled), speed(speed)
    {
    }
    JobGroupType type;
    bool finished;
    qint64 bytes;
    qint64 totalBytes;
    qint64 errors;
    QString lastError;
    bool cancelled;
    double speed;
    // Not a constructor argument, so a test sets it on a named setup, or sets isOutcomeUnknown on
    // the finished group.
    bool outcomeUnknown = false;
};

// Writes the fields directly instead of going through updateStats, so a test can set up figures
// that do not fit together, such as a total of -1.
JobGroupInfoPtr groupFrom(const GroupSetup &s)
{
    JobGroupInfoPtr g = makeGroup(s.type);
    g->isFinished = s.finished;
    g->bytes = s.bytes;
    g->totalBytes = s.totalBytes;
    g->errors = s.errors;
    g->lastError = s.lastError;
    g->isCancelJob = s.cancelled;
    g->speed = s.speed;
    g->isOutcomeUnknown = s.outcomeUnknown;
    return g;
}
} // namespace

// Lets GroupSetup be the type of a test data column. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace and before the first addColumn<GroupSetup>.
Q_DECLARE_METATYPE(GroupSetup)

// The rows of the transfer list: statuses, figures and texts, row building.
class TestTransferRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parentStatus_data()
    {
        QTest::addColumn<GroupSetup>("setup");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("explain");
        using T = JobGroupType;
        // For an unfinished group the bytes decide: 0 of 100 is still queued, while 5 of 100 in
        // the next row is running.
        QTest::newRow("running, nothing moved yet") << GroupSetup{T::copy, false, 0, 100} << "Queued"
                                                    << "Waiting for available workers.";
        QTest::newRow("running") << GroupSetup{T::copy, false, 5, 100} << "Running"
                                 << "Transferring... Time left is estimated from current speed.";
        // A finished sync that moved no bytes found nothing to do. The same zero bytes mean
        // success for the types in the loop below.
        QTest::newRow("sync without changes") << GroupSetup{T::sync, true, 0, 0} << "No Changes"
                                              << "Completed - no changes detected.";
        QTest::newRow("copy with bytes") << GroupSetup{T::copy, true, 10, 10} << "Success"
                                         << "Completed - changes applied.";
        // These jobs can do their work without transferring any data, so 0 bytes must not be read
        // as "no changes". The type's text in the row name keeps the four names apart.
        for (const T t : {T::del, T::newFolder, T::rename, T::move}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 without bytes").arg(jobGroupTypeText(t))))
                << GroupSetup{t, true, 0, 0} << "Success" << "Completed - changes applied.";
        }
        // The group's last error becomes the explanation, with its first letter in upper case.
        QTest::newRow("failed, rclone's text capitalised")
            << GroupSetup{T::copy, true, 1, 10, 2, QStringLiteral("permission denied")} << "Failed"
            << "Permission denied";
        // Two errors are counted but no text came with them, so a general sentence takes its
        // place.
        QTest::newRow("failed without text") << GroupSetup{T::copy, true, 1, 10, 2} << "Failed"
                                             << "Transfer failed due to errors.";
        // The cancel flag outranks the error count: one error and an error text are present, yet
        // the row is neither "Failed" nor does it show "context canceled".
        QTest::newRow("cancelled by the user")
            << GroupSetup{T::copy, true, 1, 10, 1, QStringLiteral("context canceled"), true} << "Canceled"
            << "Stopped by user.";
        // With 10 of 10 bytes and no errors this is the same setup as "copy with bytes"; the flag
        // alone turns Success into Unknown.
        GroupSetup forgotten{T::copy, true, 10, 10};
        forgotten.outcomeUnknown = true;
        QTest::newRow("forgotten by rclone without errors: never a success")
            << forgotten << "Unknown" << "rclone forgot this job before its end was seen; whether it succeeded is unknown";
        // One counted error would normally make this "Failed". The unknown outcome goes first, and
        // the last error still serves as the explanation, capitalised from "its" to "Its".
        GroupSetup left{T::copy, true, 4, 10, 1,
                        QStringLiteral("its rclone stopped answering before the job's end was seen: Connection refused")};
        left.outcomeUnknown = true;
        QTest::newRow("its end not seen after errors were counted: never a failure")
            << left << "Unknown" << "Its rclone stopped answering before the job's end was seen: Connection refused";
    }
    void parentStatus()
    {
        QFETCH(GroupSetup, setup);
        // The row is made from a fresh group for each table line, so no state carries over from
        // one line to the next.
        TransferJob row = parentOf(groupFrom(setup));
        const TransferJobStatusInfo info = row.getStatusInfo();
        QTEST(info.label, "label");
        QTEST(info.getStatusExplain(), "explain");
        // isError has no column of its own because it follows from the label. An unknown outcome
        // counts as an error here, while Queued, Running, No Changes and Success must not.
        QCOMPARE(info.isError, info.label == QLatin1String("Failed") || info.label == QLatin1String("Canceled")
                                   || info.label == QLatin1String("Unknown"));
    }

    void aFileErrorFailsAGroupWithoutCountedErrors()
    {
        // The group's own error count stays 0 and all 10 bytes arrived, so the failure can come
        // from nothing but the file added below.
        JobGroupInfoPtr g = groupFrom({JobGroupType::copy, true, 10, 10});
        g->transferredItemMap.insert(QStringLiteral("a.txt"), file(QStringLiteral("a.txt"), 10, 10, QStringLiteral("boom")));
        QCOMPARE(parentOf(g).getStatusInfo().status, TransferJobStatus::failed);
        // Without the file error the same group succeeded.
        g->transferredItemMap.clear();
        // A new row is made from the changed group. With bytes moved, the status is
        // successOperated rather than successNoOperation.
        QCOMPARE(parentOf(g).getStatusInfo().status, TransferJobStatus::successOperated);
    }

    // What rclone reported for each file: core/transferred (done, checked,
    // its error, "what" of newer rclones or worked out for older ones) and
    // core/stats "transferring" (in progress).
    void childStatus_data()
    {
        QTest::addColumn<GroupSetup>("setup");
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("inProgress");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("explain");
        using T = JobGroupType;
        const QString noChanges = QStringLiteral("Completed - no changes detected.");
        const QString changes = QStringLiteral("Completed - changes applied.");
        const QString running = QStringLiteral("Transferring... Time left is estimated from current speed.");
        // Checked with 0 of 10 bytes moved: the file was compared and already matched, so the
        // finished copy changed nothing.
        QTest::newRow("checked and left alone") << GroupSetup{T::copy, true} << true << qint64(0) << qint64(10)
                                                << QString() << true << QString() << false << "No Changes"
                                                << noChanges;
        // The row has no group when its status is asked, and must still give an answer: with no
        // bytes and no error it falls back to "Queued".
        QTest::newRow("no bytes, group missing") << GroupSetup{} << false << qint64(0) << qint64(10) << QString()
                                                 << false << QString() << false << "Queued"
                                                 << "Waiting for available workers.";
        // An error outranks the missing bytes, which would otherwise leave the file queued. The
        // explanation is the general sentence, not the file's text "gone".
        QTest::newRow("no bytes with an error") << GroupSetup{T::copy, false} << true << qint64(0) << qint64(10)
                                                << QStringLiteral("gone") << false << QString() << false << "Failed"
                                                << "Transfer failed due to errors.";
        // Compare with the next two rows that move 0 of 10 bytes: the figures are the same, and
        // just "what" or the type of the group tells an untouched file from a deleted one.
        QTest::newRow("unchanged file of a sync") << GroupSetup{T::sync, true} << true << qint64(0) << qint64(10)
                                                  << QString() << true << QString() << false << "No Changes"
                                                  << noChanges;
        QTest::newRow("copied file of a finished sync") << GroupSetup{T::sync, true} << true << qint64(10)
                                                        << qint64(10) << QString() << false << QString() << false
                                                        << "Success" << changes;
        // "deleting" makes this a change although the file is checked and no bytes moved.
        QTest::newRow("file a sync deleted") << GroupSetup{T::sync, true} << true << qint64(0) << qint64(10)
                                             << QString() << true << QStringLiteral("deleting") << false << "Success"
                                             << changes;
        // In a delete job the group's type is enough; "what" is left empty here.
        QTest::newRow("file a delete deleted") << GroupSetup{T::del, true} << true << qint64(0) << qint64(10)
                                               << QString() << true << QString() << false << "Success" << changes;
        QTest::newRow("file of a copy") << GroupSetup{T::copy, true} << true << qint64(10) << qint64(10) << QString()
                                        << false << QString() << false << "Success" << changes;
        // An empty file has 0 of 0 bytes when it is complete. Reading zero bytes as "nothing
        // happened" would show it as queued or unchanged.
        QTest::newRow("empty file copied") << GroupSetup{T::copy, true} << true << qint64(0) << qint64(0) << QString()
                                           << false << QString() << false << "Success" << changes;
        QTest::newRow("part of a file") << GroupSetup{T::copy, false} << true << qint64(4) << qint64(10) << QString()
                                        << false << QString() << true << "Running" << running;
        // The in-progress flag decides, not the bytes: at 0 of 10 the file is already running,
        // unlike a group with no bytes, which is queued.
        QTest::newRow("in progress, nothing written yet") << GroupSetup{T::copy, false} << true << qint64(0)
                                                          << qint64(10) << QString() << false << QString() << true
                                                          << "Running" << running;
        // The file was still listed as in progress when its job ended. The cancelled group wins,
        // otherwise the row would stay "Running" for good.
        QTest::newRow("in progress when the job was cancelled")
            << GroupSetup{T::copy, true, 4, 10, 1, QStringLiteral("context canceled"), true} << true << qint64(4)
            << qint64(10) << QString() << false << QString() << true << "Canceled" << "Stopped by user.";
        // Label and explanation have different sources here: the label is the file's own error,
        // capitalised, and the explanation comes from the group's cancel flag. The next row has
        // the same file in a group that was not cancelled.
        QTest::newRow("corrupted, cancelled group")
            << GroupSetup{T::copy, true, 0, 0, 0, QString(), true} << true << qint64(4) << qint64(10)
            << QStringLiteral("corrupted on transfer") << false << QString() << false << "Corrupted on transfer"
            << "Stopped by user.";
        QTest::newRow("corrupted") << GroupSetup{T::copy, true} << true << qint64(4) << qint64(10)
                                   << QStringLiteral("corrupted on transfer") << false << QString() << false
                                   << "Corrupted on transfer" << "Transfer failed due to errors.";
    }
    void childStatus()
    {
        QFETCH(GroupSetup, setup);
        QFETCH(bool, withGroup);
        QFETCH(qint64, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QFETCH(bool, checked);
        QFETCH(QString, what);
        QFETCH(bool, inProgress);
        TransferredItem f = file(QStringLiteral("a.txt"), bytes, size, error, checked);
        // Set just when the table gives a value, so the other rows test an item whose "what" was
        // never filled in.
        if (!what.isEmpty())
            f.what = what;
        // The row is always built with a group, which is taken away afterwards if the table asks
        // for none. This tests a row that outlives its group, not the building of one without it.
        TransferJob row = childOf(groupFrom(setup), f, inProgress);
        if (!withGroup)
            row.group.reset();
        // A file's own speed says nothing about what happened to it.
        row.speed = 0;
        const TransferJobStatusInfo info = row.getStatusInfo();
        QTEST(info.label, "label");
        QTEST(info.getStatusExplain(), "explain");
        // Holds for the failed and corrupted files too: their texts reach the user through the
        // label and the explanation, not through errorMessage.
        QVERIFY(info.errorMessage.isEmpty());
        // Compares two conditions, so it also checks that the other rows do not show "(Delete)".
        QCOMPARE(row.getDstRemotePath() == QLatin1String("(Delete)"),
                 what == QLatin1String("deleting") || setup.type == JobGroupType::del);
    }

    // A stopped, failed or unknown outcome shows how far the transfer got,
    // never a full bar at 100 %.
    void unfinishedOutcomesShowHowFarTheyGot()
    {
        // 11825152 / 20971520 is about 0.5639, which gives the "56%" expected below.
        const qint64 total = 20971520;
        const qint64 moved = 11825152;
        // Finished, cancelled and with one error. A finished group without such an outcome shows
        // "100%" even with bytes missing, as the last row of figures_data expects.
        JobGroupInfoPtr cancelled = groupFrom({JobGroupType::copy, true, moved, total, 1,
                                               QStringLiteral("context canceled"), true});
        QCOMPARE(parentOf(cancelled).displayPercentage(), QStringLiteral("56%"));
        QCOMPARE(parentOf(cancelled).getProgress(), double(moved) / double(total));
        // The file's row must agree with its group's: same bytes, same size, same 56%.
        const TransferJob stopped =
            childOf(cancelled, file(QStringLiteral("big.bin"), moved, total, QStringLiteral("context canceled"), false));
        QCOMPARE(stopped.displayPercentage(), QStringLiteral("56%"));
        QCOMPARE(stopped.getProgress(), double(moved) / double(total));

        JobGroupInfoPtr unknown = groupFrom({JobGroupType::copy, true, 4, 10});
        // There are no errors and no cancel here, so this flag alone keeps the finished group at 4
        // of 10, or 40%, instead of 100%.
        unknown->isOutcomeUnknown = true;
        QCOMPARE(parentOf(unknown).displayPercentage(), QStringLiteral("40%"));
        QCOMPARE(parentOf(unknown).getProgress(), 0.4);

        // rclone's totals after a stop count only what was moved: the
        // group keeps the total it had.
        JobGroupInfoPtr g = makeGroup(JobGroupType::copy);
        // The order of the two updates matters: the first announces the full total, which the
        // second must not lower.
        StatsItem running;
        running.bytes = 1000;
        running.totalBytes = total;
        running.totalTransfers = 1;
        g->updateStats(running);
        // Reports 11825152 as both moved and total, and 0 transfers. Taken over as it is, this
        // would make moved / total equal to 1, a full bar for a job stopped at 56%.
        StatsItem afterStop;
        afterStop.bytes = moved;
        afterStop.totalBytes = moved;
        afterStop.totalTransfers = 0;
        g->updateStats(afterStop);
        QCOMPARE(g->totalBytes, total);
        QCOMPARE(g->totalTransfers, qint64(1));
        // The moved bytes do follow the second update; it is the totals that are held.
        QCOMPARE(g->bytes, moved);
    }

    void figures_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("totalBytes");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<QString>("timeLeft");
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<double>("progress");
        // 1024 to the fourth power does not fit in 32 bits; the LL on the first factor makes the
        // whole product 64-bit.
        const qint64 tb = 1024LL * 1024 * 1024 * 1024;
        // 1572864 / 1048576 = 1.5, so the units step by 1024. With a total of 0 the percentage and
        // the progress are 0, and there is no time left to tell.
        QTest::newRow("1.5 MB/s") << qint64(0) << qint64(0) << 1572864.0 << false << "1.50 MB/s" << "-" << "0%"
                                  << 0.0;
        // One below the step of 1024, so it stays in B/s; 2048 in the next row is shown as 2.00
        // kB/s.
        QTest::newRow("bytes per second") << qint64(0) << qint64(0) << 1023.0 << false << "1023.00 B/s" << "-" << "0%"
                                          << 0.0;
        QTest::newRow("kB per second") << qint64(0) << qint64(0) << 2048.0 << false << "2.00 kB/s" << "-" << "0%"
                                       << 0.0;
        // A negative speed is shown as zero instead of with its sign.
        QTest::newRow("negative speed") << qint64(0) << qint64(0) << -5.0 << false << "0.00 B/s" << "-" << "0%"
                                        << 0.0;
        // 10000 bytes left at 100 B/s take 100 seconds, which is 1 minute and 40 seconds.
        QTest::newRow("100 s left") << qint64(0) << qint64(10000) << 100.0 << false << "100.00 B/s" << "00:01:40"
                                    << "0%" << 0.0;
        // 450000 seconds / 3600 = 125 hours. The hours run on past 24 rather than turning into
        // days.
        QTest::newRow("hours beyond a day") << qint64(0) << qint64(450000) << 1.0 << false << "1.00 B/s"
                                            << "125:00:00" << "0%" << 0.0;
        // At 1 B/s this would take more than 34,000 years, so the infinity sign replaces the
        // figure.
        QTest::newRow("a year or more") << qint64(0) << tb << 1.0 << false << "1.00 B/s" << "∞" << "0%" << 0.0;
        // The text and the bar part ways: 150 of 100 bytes is shown as "150%", but the progress
        // stops at 1.0. At speed 0 no time left can be worked out.
        QTest::newRow("more than announced") << qint64(150) << qint64(100) << 0.0 << false << "0.00 B/s" << "-"
                                             << "150%" << 1.0;
        // 99.995 is rounded to "100%" in the text, while the progress stays at 0.99, so the bar is
        // not full until the last byte has arrived.
        QTest::newRow("almost all") << qint64(99995) << qint64(100000) << 0.0 << false << "0.00 B/s" << "-" << "100%"
                                    << 0.99;
        QTest::newRow("all") << qint64(100000) << qint64(100000) << 0.0 << false << "0.00 B/s" << "-" << "100%"
                             << 1.0;
        // The job is over, so the text says 100% and no time is left although the speed is 5,
        // while the progress keeps the true share of 10 / 100.
        QTest::newRow("finished with bytes missing") << qint64(10) << qint64(100) << 5.0 << true << "5.00 B/s" << "-"
                                                     << "100%" << 0.1;
    }
    void figures()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, totalBytes);
        QFETCH(double, speed);
        QFETCH(bool, finished);
        // Speed is the constructor's last argument, so the neutral values for errors, error text
        // and cancel have to be written out before it.
        JobGroupInfoPtr g = groupFrom({JobGroupType::copy, finished, bytes, totalBytes, 0, QString(), false, speed});
        const TransferJob row = parentOf(g);
        QTEST(row.displaySpeed(), "speedText");
        QTEST(row.getRemainingTime(), "timeLeft");
        QTEST(row.displayPercentage(), "percentage");
        QFETCH(double, progress);
        QCOMPARE(row.getProgress(), progress);
    }

    void filesAndLocations()
    {
        JobGroupInfoPtr del = groupFrom({JobGroupType::del, true});
        // The rows below read the group's counters when asked, so one group is changed step by
        // step and a new row made for each state.
        del->transfers = 12;
        QCOMPARE(parentOf(del).getFiles(), QStringLiteral("12"));
        // Several files deleted, nothing left in progress or reported: the folder went.
        QCOMPARE(parentOf(del).getDstRemotePath(), QStringLiteral("(Folder deleted)"));
        // A count of 0 is also taken as a deleted folder; a count of exactly 1 below means a
        // single file.
        del->transfers = 0;
        QCOMPARE(parentOf(del).getDstRemotePath(), QStringLiteral("(Folder deleted)"));
        del->transfers = 1;
        QCOMPARE(parentOf(del).getDstRemotePath(), QStringLiteral("(Delete)"));
        // Three deletions would mean a folder, but with an error counted it cannot be claimed that
        // the whole folder went.
        del->transfers = 3;
        del->errors = 1;
        QCOMPARE(parentOf(del).getDstRemotePath(), QStringLiteral("(Delete)"));

        JobGroupInfoPtr copy = groupFrom({JobGroupType::copy});
        copy->transfers = 3;
        copy->totalTransfers = 10;
        QCOMPARE(parentOf(copy).getFiles(), QStringLiteral("3/10"));
        // A file's row has no count of files, shows the last part of "docs/a.txt" as its source,
        // and "(New)" as its destination because the file was transferred, not just checked.
        const TransferJob unchecked = childOf(copy, file(QStringLiteral("docs/a.txt"), 1, 2, QString(), false));
        QCOMPARE(unchecked.getFiles(), QString());
        QCOMPARE(unchecked.getSrcRemotePath(), QStringLiteral("a.txt"));
        QCOMPARE(unchecked.getDstRemotePath(), QStringLiteral("(New)"));
        // With nothing done and nothing announced the text is empty, not "0/0".
        copy->transfers = 0;
        copy->totalTransfers = 0;
        QCOMPARE(parentOf(copy).getFiles(), QString());

        JobGroupInfoPtr download = groupFrom({JobGroupType::download});
        // A download's destination names the file itself. The group's row shows the folder it lies
        // in, and the file's row the name.
        download->dstRemote = QStringLiteral("/home/me/Downloads/report.pdf");
        QCOMPARE(parentOf(download).getDstRemotePath(), QStringLiteral("/home/me/Downloads"));
        QCOMPARE(childOf(download, file(QStringLiteral("report.pdf"), 1, 1)).getDstRemotePath(),
                 QStringLiteral("report.pdf"));
        // The leading colon is dropped for display; the one between remote and path stays.
        download->srcRemote = QStringLiteral(":left:docs");
        QCOMPARE(parentOf(download).getSrcRemotePath(), QStringLiteral("left:docs"));
        // Sizes use the shared byte-size text, an unknown size as its number.
        JobGroupInfoPtr unknown = groupFrom({JobGroupType::copy, true, 1536, -1});
        QCOMPARE(parentOf(unknown).receivedSize(), QStringLiteral("2 KB"));
        QCOMPARE(parentOf(unknown).displaySize(), QStringLiteral("-1"));
    }

    void jobNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("20 characters") << QStringLiteral("abcdefghijklmnopqrst") << "abcdefghijklmnopqrst";
        // A name over 20 characters keeps its first 17 and gets three dots, which makes 20 again.
        QTest::newRow("21 characters") << QStringLiteral("abcdefghijklmnopqrstu") << "abcdefghijklmnopq...";
        QTest::newRow("no name") << QString() << "#42";
    }
    void jobNames()
    {
        QFETCH(QString, name);
        JobGroupInfoPtr g = makeGroup(JobGroupType::sync, 42);
        g->jobName = name;
        const TransferJob row = parentOf(g);
        QTEST(row.jobNameText(), "shown");
        // The full form is never cut, but falls back to the job's number in the same way.
        QCOMPARE(row.jobNameFull(), name.isEmpty() ? QStringLiteral("#42") : name);
    }

    void rowsOfTheGroups()
    {
        JobGroupInfoPtr hidden = makeGroup(JobGroupType::sync, 1);
        hidden->visible = false;
        // An invisible group yields no rows at all, not even its own.
        QVERIFY(buildTransferRows({hidden}).isEmpty());

        // One file: its row takes the group's speed.
        JobGroupInfoPtr single = makeGroup(JobGroupType::copy, 2);
        single->speed = 300;
        single->transferredItemMap.insert(QStringLiteral("a"), file(QStringLiteral("a"), 10, 10));
        QList<TransferJob> rows = buildTransferRows({single});
        QCOMPARE(rows.size(), 2);
        // By its own times the file made 10 bytes / 2 s = 5 B/s; the group's 300 replaces that.
        QCOMPARE(rows[1].speed, 300.0);

        // Three files and no group speed: the parent shows their average,
        // files in progress first; a file reported done leaves activeItems.
        JobGroupInfoPtr three = makeGroup(JobGroupType::copy, 3);
        three->transferredItemMap.insert(QStringLiteral("a"), file(QStringLiteral("a"), 1000, 1000)); // 500 B/s
        three->transferredItemMap.insert(QStringLiteral("b"), file(QStringLiteral("b"), 2000, 2000)); // 1000 B/s
        // "a" stands in both lists, as can happen when it finishes between two reports. It must
        // appear once, giving a parent and three files.
        three->activeItems = {file(QStringLiteral("c"), 0, 5), file(QStringLiteral("a"), 3, 1000)};
        rows = buildTransferRows({three});
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[1].name, QStringLiteral("c"));
        // The file in progress has no speed yet but still counts in the divisor.
        QCOMPARE(rows[0].speed, 500.0); // (0 + 500 + 1000) / 3
        // Building rows changes the group: the finished "a" has been removed from its activeItems,
        // leaving "c".
        QCOMPARE(three->activeItems.size(), 1);
        // Collapsed: the parent alone, with the group's own speed.
        three->isExpanded = false;
        rows = buildTransferRows({three});
        QCOMPARE(rows.size(), 1);
        // The average of 500 from the build before was put in the row alone; the group's speed is
        // still 0.
        QCOMPARE(rows[0].speed, 0.0);
    }

    // A failed row offers Retry until a retry of it (or of a retry of it)
    // is running or has succeeded, or, for a saved job, a later run of the
    // same job; a retry that failed, was cancelled or ended unknown leaves
    // the offer, as do an earlier run of the saved job, its dry run and a
    // run of another job.
    void retryOfferedUntilRetried_data()
    {
        QTest::addColumn<QString>("other"); // how the other group relates to the failed one
        QTest::addColumn<QString>("outcome"); // running, success, failed, cancelled, unknown
        QTest::addColumn<bool>("offered");
        QTest::newRow("no other") << QString() << QString() << true;
        QTest::newRow("its retry, running") << "retry" << "running" << false;
        QTest::newRow("its retry, succeeded") << "retry" << "success" << false;
        QTest::newRow("its retry, failed") << "retry" << "failed" << true;
        QTest::newRow("its retry, cancelled") << "retry" << "cancelled" << true;
        QTest::newRow("its retry, outcome unknown") << "retry" << "unknown" << true;
        QTest::newRow("the retry of its failed retry, succeeded") << "retry of retry" << "success" << false;
        // A retry that has no row of its own still withdraws the offer, so hidden groups have to
        // be looked at too.
        QTest::newRow("its retry, not shown") << "hidden retry" << "success" << false;
        // Both groups come from makeGroup with the same source and destination. Without a retryOf
        // link or a shared saved job that does not make one a retry of the other.
        QTest::newRow("the same copy, not its retry") << "same places" << "success" << true;
        QTest::newRow("a later run of its saved job") << "saved" << "success" << false;
        QTest::newRow("a later run of its saved job, running") << "saved" << "running" << false;
        QTest::newRow("an earlier run of its saved job") << "saved earlier" << "success" << true;
        QTest::newRow("a dry run of its saved job") << "saved dry" << "success" << true;
        QTest::newRow("another saved job") << "other saved" << "success" << true;
    }
    void retryOfferedUntilRetried()
    {
        QFETCH(QString, other);
        QFETCH(QString, outcome);
        QFETCH(bool, offered);
        JobGroupInfoPtr failed = groupFrom({JobGroupType::copy, true, 0, 10, 1, QStringLiteral("boom")});
        // The prefix covers "saved", "saved earlier" and "saved dry"; "other saved" starts
        // differently and needs its own test.
        const bool saved = other.startsWith(QLatin1String("saved")) || other == QLatin1String("other saved");
        if (saved)
            failed->jobManagerJobId = 4;
        QList<JobGroupInfoPtr> groups{failed};
        // Puts a group in the named outcome. The 10 of 10 bytes make "success" a copy that really
        // moved something, and a cancelled group also counts an error, so it differs from a failed
        // one by its flag alone.
        const auto finishAs = [](const JobGroupInfoPtr &g, const QString &how) {
            g->isFinished = how != QLatin1String("running");
            g->bytes = g->totalBytes = 10;
            g->errors = how == QLatin1String("failed") || how == QLatin1String("cancelled") ? 1 : 0;
            g->isCancelJob = how == QLatin1String("cancelled");
            g->isOutcomeUnknown = how == QLatin1String("unknown");
        };
        if (!other.isEmpty()) {
            JobGroupInfoPtr later = makeGroup(JobGroupType::copy, 8);
            // The start time is all that separates "saved earlier" from "saved". The group goes to
            // the front of the list in both cases, so the position cannot decide.
            later->startTime = failed->startTime.addSecs(other == QLatin1String("saved earlier") ? -60 : 60);
            finishAs(later, outcome);
            if (other == QLatin1String("retry") || other == QLatin1String("hidden retry"))
                later->retryOf = failed;
            later->visible = other != QLatin1String("hidden retry");
            // Builds a chain: later is a retry of between, which is a retry of failed. As between
            // failed itself, the offer can be withdrawn only by following the links through it.
            if (other == QLatin1String("retry of retry")) {
                JobGroupInfoPtr between = makeGroup(JobGroupType::copy, 9);
                finishAs(between, QStringLiteral("failed"));
                between->retryOf = failed;
                later->retryOf = between;
                groups.prepend(between);
            }
            // 4 is the id given to the failed group, so 5 makes it a run of a different saved job.
            if (saved)
                later->jobManagerJobId = other == QLatin1String("other saved") ? 5 : 4;
            later->isDryRun = other == QLatin1String("saved dry");
            groups.prepend(later);
        }
        const QList<TransferJob> rows = buildTransferRows(groups);
        // The failed group's row moves down by one for each group put before it, so it is looked
        // up by its group pointer.
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [&](const TransferJob &r) { return r.group == failed; });
        QVERIFY(row != rows.cend());
        TransferJob shown = *row;
        // Has to hold first: were the row not failed, a missing offer would say nothing about the
        // other group.
        QCOMPARE(shown.getStatusInfo().status, TransferJobStatus::failed);
        QCOMPARE(shown.offersRetry(), offered);
    }

    void filterMatching()
    {
        JobGroupInfoPtr g = makeGroup(JobGroupType::copy);
        g->transferredItemMap.insert(QStringLiteral("a"), file(QStringLiteral("a"), 1, 1));
        const QList<TransferJob> rows = buildTransferRows({g});
        // Set after the rows were built, and it still takes effect through the shared group. With
        // it off, the group's row matches "all" but no longer "running", and the file's row does
        // not even match "all".
        g->isFilterVisible = false;
        QVERIFY(matchesTransferJob(rows[0], TransfersFilter::all));
        QVERIFY(!matchesTransferJob(rows[0], TransfersFilter::running));
        QVERIFY(!matchesTransferJob(rows[1], TransfersFilter::all));
        g->isFilterVisible = true;
        // The file's row is judged by its own status: 1 of 1 bytes moved without an error.
        QVERIFY(matchesTransferJob(rows[1], TransfersFilter::success));
        // A row whose group is gone shows only under "all".
        TransferJob orphan = rows[0];
        orphan.group.reset();
        QVERIFY(matchesTransferJob(orphan, TransfersFilter::all));
        QVERIFY(!matchesTransferJob(orphan, TransfersFilter::running));

        // The filters are wider than their names: "running" also keeps queued jobs, and "success"
        // also those that had nothing to do.
        QVERIFY(transfersFilterKeeps(TransfersFilter::running, TransferJobStatus::queued));
        QVERIFY(transfersFilterKeeps(TransfersFilter::failedOrCanceled, TransferJobStatus::canceled));
        QVERIFY(transfersFilterKeeps(TransfersFilter::success, TransferJobStatus::successNoOperation));
        QVERIFY(!transfersFilterKeeps(TransfersFilter::success, TransferJobStatus::failed));
    }

    void textForm()
    {
        // The expected text depends on makeGroup's default id, on 1536 bytes being shown as "2 KB"
        // and on a missing error being shown as "-". The spaces and line breaks are compared
        // exactly.
        JobGroupInfoPtr g = groupFrom({JobGroupType::copy, true, 1536, 1536});
        const QString text = parentOf(g).toString();
        QVERIFY(text.startsWith(QStringLiteral("      TransferJob {\n        jobId         : 7\n")));
        QVERIFY(text.contains(QStringLiteral("        bytes         : 2 KB\n")));
        QVERIFY(text.contains(QStringLiteral("        error         : -\n")));
        QVERIFY(text.endsWith(QStringLiteral("        isFinish      : true\n      }\n      ")));
    }
};

// The test class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to
// be included here, after the class.
TARN_TEST_MAIN(TestTransferRows)
#include "test_transfer_rows.moc"
