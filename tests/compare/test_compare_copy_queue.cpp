#include "compare_test_util.h"
#include "controller/rc_test_helpers.h"
#include "test_env.h"

#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_job_poll.h"
#include "controller/compare/compare_transfer.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/shared_state/job_status_notifier.h"
#include "util/clock.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// A scripted rclone for copies: each operations/copyfile gets the next job
// id (or fails when `failStart` says so); job/status tells a job finished
// once the test ends it, with its error; job/stop is recorded.
struct CopyScript {
    qint64 nextId = 1;
    QSet<QString> failStart;
    QHash<qint64, QString> ended; // id -> error ("" for success)
    QSet<qint64> statusFails;     // job/status answers 500
    QSet<qint64> behindProxy;     // job/status answers a proxy's 502
    QList<qint64> stopped;
    QHash<QString, qint64> idOfName;
};

FakeHttpServer::Handler copyHandler(CopyScript *script)
{
    return [script](const FakeHttpServer::Request &r) {
        const QJsonObject body = r.json();
        const QByteArray path = r.pathOnly();
        if (path == "/operations/deletefile") {
            const qint64 id = script->nextId++;
            return FakeHttpServer::Response::json({{"jobid", id}});
        }
        if (path == "/operations/copyfile") {
            const QString name = body.value("srcRemote").toString();
            if (script->failStart.contains(name))
                return FakeHttpServer::Response::json({{"error", "source not found"}, {"status", 500}}, 500);
            const qint64 id = script->nextId++;
            script->idOfName.insert(name, id);
            return FakeHttpServer::Response::json({{"jobid", id}});
        }
        if (path == "/job/status") {
            const qint64 id = body.value("jobid").toInteger();
            if (script->statusFails.contains(id))
                return FakeHttpServer::Response::json({{"error", "boom"}}, 500);
            if (script->behindProxy.contains(id))
                return FakeHttpServer::Response::text("<html><body>502 Bad Gateway</body></html>", 502);
            const bool done = script->ended.contains(id);
            const QString error = script->ended.value(id);
            return FakeHttpServer::Response::json(
                {{"id", id}, {"finished", done}, {"success", done && error.isEmpty()}, {"error", error}});
        }
        if (path == "/job/stop") {
            script->stopped.append(body.value("jobid").toInteger());
            return FakeHttpServer::Response::json({});
        }
        if (path == "/core/transferred")
            return FakeHttpServer::Response::json({{"transferred", QJsonArray()}});
        return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
    };
}

CompactFileItemPtr queuedFile(const QString &path, qint64 size)
{
    auto c = std::make_shared<CompactFileItem>();
    c->Path = path;
    c->Name = path.section(QLatin1Char('/'), -1);
    c->ID = path;
    c->Size = size;
    c->ParentPath = path.section(QLatin1Char('/'), 0, -2);
    return c;
}

// A copy to the right of "src/<name>" into "dst".
TransferItem copyOf(const CompareItemPtr &row)
{
    return *makeTransferItem(row, FileOperationType::copyToRight, QStringLiteral("left"), QStringLiteral("src"),
                             QStringLiteral("right"), QStringLiteral("dst"));
}

CompareItemPtr leftOnly(const QString &name, qint64 size = 100)
{
    return std::make_shared<CompareItem>(queuedFile(QStringLiteral("src/") + name, size), nullptr);
}

int statusPolls(const FakeHttpServer &server, qint64 jobId)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.pathOnly() == "/job/status" && r.json().value("jobid").toInteger() == jobId ? 1 : 0;
    return n;
}

int copyRequests(const FakeHttpServer &server)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.pathOnly() == "/operations/copyfile" ? 1 : 0;
    return n;
}
} // namespace

// The copy queue against a scripted rclone: the limit of four running
// copies, the watch of each job, failures and cancelling.
class TestCompareCopyQueue : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClockOverride> _override;
    std::unique_ptr<FakeHttpServer> _server;
    CopyScript _script;
    std::unique_ptr<QObject> _dialog;

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        // Kept for the whole process: timers of process-wide services made
        // during a test still refer to it when the process ends.
        static ScaledClock *clock = new ScaledClock(0.02);
        _override = std::make_unique<ClockOverride>(clock);
        _server = std::make_unique<FakeHttpServer>();
        _script = CopyScript();
        selectScripted(*_server);
        _server->setHandler(copyHandler(&_script));
        TransferItemsNotifier::resetInstance();
        _dialog = makeScreen();
        GlobalWidgetRef::set(_dialog.get());
    }
    void cleanup()
    {
        TransferItemsNotifier::resetInstance();
        GlobalWidgetRef::set(nullptr);
        _dialog.reset();
        ConnectionController::resetInstance();
        _server.reset();
        _override.reset();
    }

    // Five copies: four jobs start one after another, the fifth only when
    // one of them has ended; the run ends with every copy's bytes counted.
    void neverMoreThanFourRun()
    {
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        QList<CompareItemPtr> rows;
        for (int i = 0; i < 5; ++i) {
            rows << leftOnly(QStringLiteral("f%1.bin").arg(i));
            q.addTransferItem(_dialog.get(), copyOf(rows.last()));
        }
        QTRY_COMPARE(q.activeCount(), 4);
        QCOMPARE(q.waitingCount(), 1);
        // Several watch rounds pass; the fifth stays queued.
        QVERIFY(_server->waitForRequests(_server->requestCount() + 12));
        QCOMPARE(copyRequests(*_server), 4);
        QCOMPARE(q.state().totalCount, 5);
        QCOMPARE(q.state().totalSize, 500);

        _script.ended.insert(2, QString());
        QTRY_COMPARE(copyRequests(*_server), 5);
        QVERIFY(q.activeCount() <= 4);
        QCOMPARE(q.state().totalCompleteCount, 1);
        for (qint64 id : {1, 3, 4, 5})
            _script.ended.insert(id, QString());
        QTRY_COMPARE(q.state().totalCompleteCount, 5);
        QCOMPARE(q.state().totalErrorCount, 0);
        QCOMPARE(q.state().totalReceivedSize, 500);
        QCOMPARE(q.activeCount(), 0);

        // The dialog's state writes the copies into their rows.
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("src"), QStringLiteral("right"),
                                    QStringLiteral("dst"));
        s.compareItems = rows;
        s.rebuildVisibleItems();
        s.transferState = TransferState::start;
        s.checkTransfer(q.state());
        QCOMPARE(s.transferState, TransferState::finish);
        QCOMPARE(s.transferStatusText, QStringLiteral("5/5 copied."));
        QVERIFY(s.needsReload);
        for (const CompareItemPtr &row : rows) {
            QCOMPARE(row->type, FileComparisonType::equal);
            QCOMPARE(row->rightItem->Path, QStringLiteral("dst/") + row->leftItem->Name);
        }
    }

    // A copy whose request fails ends at once; a job ending with an error
    // and a status read answered with 500 end failed; the rows of failed
    // copies are marked and the final text counts the errors.
    void failuresEndCopies()
    {
        _script.failStart.insert(QStringLiteral("src/bad.bin"));
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        const QList<CompareItemPtr> rows{leftOnly("bad.bin"), leftOnly("err.bin"), leftOnly("gone.bin"),
                                         leftOnly("ok.bin", 0)};
        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("src"), QStringLiteral("right"),
                                    QStringLiteral("dst"));
        s.compareItems = rows;
        s.rebuildVisibleItems();
        s.transferState = TransferState::start;
        for (const CompareItemPtr &row : rows)
            q.addTransferItem(_dialog.get(), copyOf(row));
        QTRY_COMPARE(q.state().totalErrorCount, 1); // the request that failed
        QTRY_COMPARE(q.activeCount(), 3);
        s.checkTransfer(q.state());
        QCOMPARE(s.transferStatusText, QStringLiteral("Copying 2/4 items."));
        QCOMPARE(s.transferDetailText, QStringLiteral("Preparing copy"));
        QCOMPARE(s.transferState, TransferState::start);

        const qint64 err = _script.idOfName.value("src/err.bin");
        const qint64 gone = _script.idOfName.value("src/gone.bin");
        const qint64 ok = _script.idOfName.value("src/ok.bin");
        _script.ended.insert(err, QStringLiteral("permission denied"));
        _script.statusFails.insert(gone);
        _script.ended.insert(ok, QString());
        QTRY_COMPARE(q.state().totalCompleteCount, 4);
        QCOMPARE(q.state().totalErrorCount, 3);
        // A file of size 0 adds nothing and divides nothing.
        QCOMPARE(q.state().totalSize, 300);
        QCOMPARE(q.state().totalReceivedSize, 0);

        s.checkTransfer(q.state());
        QCOMPARE(s.transferStatusText, QStringLiteral("1/4, 3 errors."));
        QCOMPARE(s.transferProgress, 0.0);
        QCOMPARE(s.transferState, TransferState::finish);
        QStringList marked;
        for (const CompareItemPtr &row : rows)
            marked << (row->hasError ? row->leftItem->Name : QString());
        QCOMPARE(marked, (QStringList{"bad.bin", "err.bin", "gone.bin", ""}));
        QCOMPARE(rows.last()->type, FileComparisonType::equal);
    }

    // The copies' jobs run on the rclone selected when they started: their
    // end is read and their stop sent there after another connection is
    // selected, and no stop goes to that one.
    void copiesAreWatchedAndStoppedWhereTheyRun()
    {
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        QList<CompareItemPtr> rows;
        for (int i = 0; i < 2; ++i) {
            rows << leftOnly(QStringLiteral("r%1.bin").arg(i));
            q.addTransferItem(_dialog.get(), copyOf(rows.last()));
        }
        QTRY_COMPARE(q.activeCount(), 2);
        FakeHttpServer other;
        CopyScript otherScript;
        selectScripted(other);
        other.setHandler(copyHandler(&otherScript));
        // One copy ends where it runs; the other is stopped there.
        _script.ended.insert(1, QString());
        QTRY_COMPARE(q.state().totalCompleteCount, 1);
        QCoro::waitFor(q.cancelTransferring());
        QCOMPARE(_script.stopped, QList<qint64>{2});
        QVERIFY(otherScript.stopped.isEmpty());
        for (const auto &r : other.requests())
            QVERIFY(r.pathOnly() != "/job/stop");
    }

    // Cancelling while copies wait: job/stop only for the started ones,
    // every copy ends cancelled at once, nothing more starts.
    void cancelStopsOnlyStartedJobs()
    {
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        QList<CompareItemPtr> rows;
        for (int i = 0; i < 6; ++i) {
            rows << leftOnly(QStringLiteral("c%1.bin").arg(i));
            q.addTransferItem(_dialog.get(), copyOf(rows.last()));
        }
        QTRY_COMPARE(q.activeCount(), 4);
        QCoro::waitFor(q.cancelTransferring());
        std::sort(_script.stopped.begin(), _script.stopped.end());
        QCOMPARE(_script.stopped, (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(q.state().totalCompleteCount, 6);
        QCOMPARE(q.state().totalErrorCount, 6);
        for (const TransferItem &t : q.state().items)
            QVERIFY(t.isCancelled);
        QCOMPARE(q.activeCount(), 0);
        QCOMPARE(q.waitingCount(), 0);

        SyncFolderCompareDlgState s(QStringLiteral("left"), QStringLiteral("src"), QStringLiteral("right"),
                                    QStringLiteral("dst"));
        s.compareItems = rows;
        s.rebuildVisibleItems();
        s.transferState = TransferState::transferring;
        s.isCloseRequested = true;
        s.checkTransfer(q.state());
        QCOMPARE(s.transferStatusText, QStringLiteral("0/6, 6 Cancel."));
        // Cancelled by the user: no row is marked as failed.
        for (const CompareItemPtr &row : rows)
            QVERIFY(!row->hasError);

        // Ended jobs reported later change nothing; no copy starts afterwards
        // (a few watch rounds of the scaled clock pass).
        for (qint64 id = 1; id <= 4; ++id)
            _script.ended.insert(id, QString());
        QCoro::waitFor(Clock::get().sleep(Ms(5 * TransferItemsNotifier::kPollMs)));
        QCOMPARE(copyRequests(*_server), 4);
        QCOMPARE(q.state().totalErrorCount, 6);
    }

    // Polls of one job: a failed one (none, or an unfinished status with an
    // error) is tried again, three in a row end the job failed; a good one
    // in between starts the count again.
    void pollsEndAJob_data()
    {
        QTest::addColumn<QStringList>("polls"); // "fail", "running", "ok", "error"
        QTest::addColumn<QString>("ends");      // "-" while it runs, else "success" or "failure"
        QTest::newRow("finished") << QStringList{"running", "ok"} << "success";
        QTest::newRow("finished with an error") << QStringList{"error"} << "failure";
        QTest::newRow("two failed polls") << QStringList{"fail", "fail"} << "-";
        QTest::newRow("three failed polls") << QStringList{"fail", "fail", "fail"} << "failure";
        QTest::newRow("failed polls apart") << QStringList{"fail", "fail", "running", "fail", "fail"} << "-";
        QTest::newRow("failed polls, then the end") << QStringList{"fail", "fail", "ok"} << "success";
    }
    void pollsEndAJob()
    {
        QFETCH(QStringList, polls);
        QFETCH(QString, ends);
        CompareJobPoll poll;
        std::optional<bool> ended;
        for (const QString &p : polls) {
            QVERIFY(!ended);
            JobStatus status;
            status.finished = p == "ok" || p == "error";
            status.success = p == "ok";
            status.error = p == "fail" ? QStringLiteral("Failed to get job status. Status Code: 502")
                           : p == "error" ? QStringLiteral("directory not found") : QString();
            ended = poll.read(status);
        }
        QCOMPARE(ended ? (*ended ? QStringLiteral("success") : QStringLiteral("failure")) : QStringLiteral("-"), ends);
    }

    // A delete whose status a proxy keeps answering with 502 ends failed
    // after three polls, as a copy does, instead of being polled for ever.
    void deleteBehindAFailingProxyEnds()
    {
        CompareDeleteItemNotifier::resetInstance();
        CompareDeleteItemNotifier &tracker = CompareDeleteItemNotifier::instance();
        const CompareItemPtr row = leftOnly(QStringLiteral("gone.bin"));
        _script.behindProxy.insert(1);
        QVERIFY(QCoro::waitFor(tracker.addTransferItem(_dialog.get(), 7, row,
                                                       {makeFileItemFromCompactItem(*row->leftItem, "left")}, true)));
        QVERIFY(tracker.isLoading());
        QTRY_VERIFY(!tracker.isLoading());
        const QList<CompareDeleteDone> done = tracker.takeCompleted(_dialog.get(), 7);
        QCOMPARE(done.size(), 1);
        QVERIFY(!done.first().success);
        QVERIFY2(done.first().error.contains(QLatin1String("502")), qPrintable(done.first().error));
        QCOMPARE(tracker.pendingCount(), 0);
        QVERIFY(statusPolls(*_server, 1) >= CompareJobPoll::kFailedPollLimit);
        CompareDeleteItemNotifier::resetInstance();
        JobStatusNotifier::resetInstance(); // it watched the delete too
    }

    // A closed dialog starts nothing more; clearing forgets a run.
    void closedDialogStartsNothing()
    {
        TransferItemsNotifier &q = TransferItemsNotifier::instance();
        for (int i = 0; i < 5; ++i)
            q.addTransferItem(_dialog.get(), copyOf(leftOnly(QStringLiteral("d%1.bin").arg(i))));
        QTRY_COMPARE(q.activeCount(), 4);
        GlobalWidgetRef::set(nullptr);
        _dialog.reset();
        _script.ended.insert(1, QString());
        QCoro::waitFor(Clock::get().sleep(Ms(5 * TransferItemsNotifier::kPollMs)));
        QCOMPARE(copyRequests(*_server), 4);
        q.clearTransferItems();
        QCOMPARE(q.state().totalCount, 0);
        QCOMPARE(q.waitingCount(), 0);
    }
};

TARN_TEST_MAIN(TestCompareCopyQueue)
#include "test_compare_copy_queue.moc"
