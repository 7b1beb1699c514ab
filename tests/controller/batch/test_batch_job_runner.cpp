#include "test_env.h"

#include "controller/batch/batch_job_runner.h"
#include "util/signal_latch.h"
#include <QJsonObject>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
BatchJob jobOf(const QList<BatchStep> &steps)
{
    BatchJob job;
    job.setTitle(u"nightly"_s);
    job.setSteps(steps);
    return job;
}

// Records the runner's signals as one line each.
struct EventLog {
    QStringList lines;
    // The connections capture this and name no receiver, so they last as long as the runner. An
    // EventLog must not be copied or moved once built, and must still exist when the last signal
    // arrives.
    explicit EventLog(BatchJobRunner &runner)
    {
        QObject::connect(&runner, &BatchJobRunner::stepStarted, [this](const QString &id) { lines << u"started "_s + id; });
        QObject::connect(&runner, &BatchJobRunner::stepCompleted,
                         [this](const QString &id, const BatchStepResult &) { lines << u"completed "_s + id; });
        QObject::connect(&runner, &BatchJobRunner::stepFailed,
                         [this](const QString &id, const QString &e) { lines << u"failed %1: %2"_s.arg(id, e); });
        QObject::connect(&runner, &BatchJobRunner::batchFailed,
                         [this](const QString &id, const QString &e) { lines << u"batch failed %1: %2"_s.arg(id, e); });
        QObject::connect(&runner, &BatchJobRunner::batchCompleted, [this] { lines << u"batch completed"_s; });
    }
};

BatchStepResult ok(QVariantMap outputs = {})
{
    BatchStepResult r;
    r.success = true;
    r.outputs = std::move(outputs);
    return r;
}

// An executor for mkdir steps that records the parameters it got and answers
// from a table by step id (success with the given outputs when absent).
struct ScriptedExecutor {
    QMap<QString, BatchStepResult> answers;
    // One entry per call, in the order of the run; it is added before the throw, so a call that
    // throws is recorded too.
    QList<QMap<QString, QString>> calls;
    bool throwIt = false;

    BatchJobRunner::Executor executor()
    {
        // Step and parameters are taken by value, so the coroutine owns them for as long as it
        // runs.
        return [this](BatchJobRunner *, BatchStep step, QMap<QString, QString> params) -> QCoro::Task<BatchStepResult> {
            calls << params;
            // Thrown inside a coroutine, the exception is held by the task and comes out where the
            // task is awaited, not at the call.
            if (throwIt)
                throw std::runtime_error("disk on fire");
            // A step id that is not in the table succeeds with a path made from it: step1 yields
            // full_path "/made/step1".
            co_return answers.value(step.id(), ok({{u"full_path"_s, u"/made/"_s + step.id()}}));
        };
    }
};
}

// How a run goes through its steps, ends, and reacts to a cancel.
class TestBatchJobRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runs_data()
    {
        QTest::addColumn<QList<BatchStep>>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("success");

        const auto mk = [](const char *id, int order) { return BatchStep(QString::fromLatin1(id), BatchStepType::mkdir, {{u"path"_s, u"/x"_s}}, order); };
        QTest::newRow("no steps") << QList<BatchStep>{} << QStringList{u"batch completed"_s} << true;
        // The list holds c, a, b with orders 2, 0, 1, so running it in list order would start c
        // first and fail the row.
        QTest::newRow("steps run by order")
            << QList<BatchStep>{mk("c", 2), mk("a", 0), mk("b", 1)}
            << QStringList{u"started a"_s, u"completed a"_s, u"started b"_s, u"completed b"_s,
                           u"started c"_s, u"completed c"_s, u"batch completed"_s}
            << true;
        QTest::newRow("failure stops the run")
            << QList<BatchStep>{mk("a", 0), mk("bad", 1), mk("c", 2)}
            << QStringList{u"started a"_s, u"completed a"_s, u"started bad"_s, u"failed bad: Failed to start"_s,
                           u"batch failed bad: Failed to start"_s}
            << false;
        // The answer for "silent" is a default BatchStepResult, which counts as a failure and has
        // no error text; the runner puts "Unknown error" in its place.
        QTest::newRow("failure without a text")
            << QList<BatchStep>{mk("silent", 0)}
            << QStringList{u"started silent"_s, u"failed silent: Unknown error"_s,
                           u"batch failed silent: Unknown error"_s}
            << false;
        // fromJson accepts a type it does not know, so the step can be loaded and fails only when
        // its turn comes, with the type's original name in the message.
        QTest::newRow("unknown type fails its step")
            << QList<BatchStep>{*BatchStep::fromJson(QJsonObject{{u"id"_s, u"odd"_s}, {u"type"_s, u"teleport"_s},
                                                                  {u"parameters"_s, QJsonObject{}}, {u"order"_s, 0}})}
            << QStringList{u"started odd"_s, u"failed odd: Unknown step type \"teleport\""_s,
                           u"batch failed odd: Unknown step type \"teleport\""_s}
            << false;
        // runs() registers an executor for mkdir only, which leaves sync without one.
        QTest::newRow("type without an executor")
            << QList<BatchStep>{BatchStep(u"s"_s, BatchStepType::sync, {}, 0)}
            << QStringList{u"started s"_s, u"failed s: Steps of type \"sync\" cannot run here"_s,
                           u"batch failed s: Steps of type \"sync\" cannot run here"_s}
            << false;
        QTest::newRow("unresolved reference fails before the executor runs")
            << QList<BatchStep>{BatchStep(u"a"_s, BatchStepType::mkdir, {{u"path"_s, u"{{later.full_path}}"_s}}, 0)}
            << QStringList{u"started a"_s, u"failed a: Unresolved variable {{later.full_path}} in parameter \"path\""_s,
                           u"batch failed a: Unresolved variable {{later.full_path}} in parameter \"path\""_s}
            << false;
    }
    void runs()
    {
        QFETCH(QList<BatchStep>, steps);
        QFETCH(QStringList, events);
        QFETCH(bool, success);
        ScriptedExecutor exec;
        BatchStepResult startFailed;
        startFailed.error = u"Failed to start"_s;
        exec.answers.insert(u"bad"_s, startFailed);
        exec.answers.insert(u"silent"_s, BatchStepResult{});
        BatchJobRunner runner(jobOf(steps));
        runner.setExecutor(BatchStepType::mkdir, exec.executor());
        EventLog log(runner);
        // waitFor keeps an event loop turning until the task is done, so all events of the run are
        // in the log when the comparison below is made.
        QCOMPARE(QCoro::waitFor(runner.execute()), success);
        QCOMPARE(log.lines, events);
        QVERIFY(runner.isClosed());
        // An executor that had been handed unresolved text would have recorded the braces here.
        // For the row with the unresolved reference the loop has nothing to visit, as the step
        // fails before its executor is called.
        for (const auto &params : exec.calls)
            QVERIFY(!params.value(u"path"_s).contains(u"{{"_s));
    }

    void unreadableStepsFailTheRun()
    {
        BatchJob job = jobOf({});
        // The text is not valid JSON, so no step is reached: nothing is reported as started, and
        // both failure signals carry an empty step id, hence "failed : ".
        job.setStepsJson(u"{not a list"_s);
        BatchJobRunner runner(job);
        EventLog log(runner);
        QVERIFY(!QCoro::waitFor(runner.execute()));
        QCOMPARE(log.lines, (QStringList{u"failed : Steps could not be read"_s,
                                         u"batch failed : Steps could not be read"_s}));
    }

    void laterStepsReadEarlierOutputs()
    {
        ScriptedExecutor exec;
        BatchJobRunner runner(jobOf({BatchStep(u"step1"_s, BatchStepType::mkdir, {{u"path"_s, u"/a"_s}}, 0),
                                     BatchStep(u"step2"_s, BatchStepType::mkdir,
                                               {{u"path"_s, u"{{step1.full_path}}/sub"_s}}, 1)}));
        runner.setExecutor(BatchStepType::mkdir, exec.executor());
        QVERIFY(QCoro::waitFor(runner.execute()));
        QCOMPARE(exec.calls.size(), 2);
        // step1 has no scripted answer and so yields full_path "/made/step1"; put into
        // "{{step1.full_path}}/sub" this gives "/made/step1/sub". The path that step1 was asked
        // for, "/a", plays no part.
        QCOMPARE(exec.calls[1].value(u"path"_s), u"/made/step1/sub"_s);
        QCOMPARE(runner.context().stepResults.value(u"step1"_s).outputs.value(u"full_path"_s).toString(),
                 u"/made/step1"_s);
    }

    void thrownErrorFailsTheStep()
    {
        ScriptedExecutor exec;
        exec.throwIt = true;
        BatchJobRunner runner(jobOf({BatchStep(u"a"_s, BatchStepType::mkdir, {}, 0)}));
        runner.setExecutor(BatchStepType::mkdir, exec.executor());
        EventLog log(runner);
        QVERIFY(!QCoro::waitFor(runner.execute()));
        // The runner turns the exception into an ordinary step failure, with "Exception: " before
        // its text, and execute() returns false instead of throwing.
        QCOMPARE(log.lines.last(), u"batch failed a: Exception: disk on fire"_s);
    }

    // A cancel while a step waits reports at once, asks the step to stop, and
    // the run ends with the step's own outcome; no later step starts.
    void cancelDuringAStep_data()
    {
        QTest::addColumn<bool>("stepSucceeds");
        QTest::addColumn<QStringList>("events");
        // The batch failure appears twice here: first from cancel() with its own text, then from
        // the end of the step with the step's error.
        QTest::newRow("stopped step fails")
            << false
            << QStringList{u"started a"_s, u"batch failed a: Cancelled by user"_s, u"failed a: job stopped"_s,
                           u"batch failed a: job stopped"_s};
        // The step keeps its success, but the run still returns false and no "batch completed"
        // follows.
        QTest::newRow("step succeeds all the same")
            << true << QStringList{u"started a"_s, u"batch failed a: Cancelled by user"_s, u"completed a"_s};
    }
    void cancelDuringAStep()
    {
        QFETCH(bool, stepSucceeds);
        QFETCH(QStringList, events);
        int stopsAsked = 0;
        QStringList ran;
        BatchJobRunner runner(jobOf({BatchStep(u"a"_s, BatchStepType::mkdir, {}, 0),
                                     BatchStep(u"b"_s, BatchStepType::mkdir, {}, 1)}));
        runner.setExecutor(BatchStepType::mkdir,
                           [&](BatchJobRunner *r, BatchStep step, QMap<QString, QString>) -> QCoro::Task<BatchStepResult> {
                               ran << step.id();
                               // The step's "rclone job" ends only when it is asked to stop.
                               QTimer stopped;
                               stopped.setSingleShot(true);
                               QTimer *stoppedPtr = &stopped;
                               // The timer lives in the coroutine's frame, so the pointer is good
                               // only until the step returns; the handler must not be called after
                               // that.
                               r->setCancelHandler([&stopsAsked, stoppedPtr] {
                                   ++stopsAsked;
                                   // A zero timeout fires on a later turn of the event loop and
                                   // not inside cancel(). The step therefore ends after the cancel
                                   // has been reported, which gives the order of events in the
                                   // rows.
                                   stoppedPtr->start(0);
                               });
                               SignalLatch latch; // QTimer::timeout is a private signal
                               // The latch is set up before the step suspends, and so before a
                               // cancel can start the timer; a timeout that came earlier would be
                               // missed and the wait would not end.
                               latch.watch(&stopped, &QTimer::timeout);
                               QCoro::Task<bool> waiting = latch.wait();
                               co_await waiting;
                               BatchStepResult result = ok();
                               if (!stepSucceeds) {
                                   result.success = false;
                                   result.error = u"job stopped"_s;
                               }
                               co_return result;
                           });
        EventLog log(runner);
        // The started signal comes before the executor is called, so a direct cancel() here would
        // find no cancel handler. The zero delay lets the step run up to its wait first.
        connect(&runner, &BatchJobRunner::stepStarted, &runner,
                [&] { QTimer::singleShot(0, &runner, [&] { runner.cancel(); }); });
        QVERIFY(!QCoro::waitFor(runner.execute()));
        QCOMPARE(log.lines, events);
        QCOMPARE(stopsAsked, 1);
        // Step b is next in order but must not start, even in the row where a succeeds.
        QCOMPARE(ran, QStringList{u"a"_s});
        runner.cancel(); // after the end: nothing more
        QCOMPARE(log.lines, events);
    }
};

TARN_TEST_MAIN(TestBatchJobRunner)
#include "test_batch_job_runner.moc"
