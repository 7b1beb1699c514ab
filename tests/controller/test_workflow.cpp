#include "controller/seen_errors.h"
#include "test_env.h"

#include "controller/workflow.h"
#include "util/signal_latch.h"

#include <QPointer>

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace {
// Lets a task go on when the test says so.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void open();
    void said(const QString &what, int times);
};

// A workflow that asks its user and waits for the answer, the way the
// screens' workflows do; what it does after the wait touches its members.
class Asking : public StateWorkflow<QString> {
    Q_OBJECT
public:
    QCoro::Task<int> ask()
    {
        QPointer<Asking> self(this);
        const std::optional<int> answer = co_await awaitSignal(this, &Asking::answered);
        if (!self || !answer)
            co_return -1;
        update([&](QString &s) { s = QString::number(*answer); });
        co_return *answer;
    }
Q_SIGNALS:
    void answered(int answer);
};

QCoro::Task<int> answerAfter(Gate *gate, bool throws)
{
    co_await qCoro(gate, &Gate::open);
    if (throws)
        throw std::runtime_error("disk says no");
    co_return 42;
}
} // namespace

// Tasks started with nobody awaiting them: what they throw is always
// logged, and handed on (to be shown) only while the place that started
// them is there. Waits of a workflow on its own signals.
class TestWorkflow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Global::logStore().clear(); }

    void startedTasks_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("contextGone");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("result");
        QTest::newRow("ends") << false << false << QString() << 42;
        QTest::newRow("throws") << true << false << QStringLiteral("disk says no") << -1;
        QTest::newRow("throws, place closed") << true << true << QString() << -1;
        QTest::newRow("ends, place closed") << false << true << QString() << -1;
    }
    void startedTasks()
    {
        QFETCH(bool, throws);
        QFETCH(bool, contextGone);
        QFETCH(QString, reported);
        QFETCH(int, result);
        Gate gate;
        auto place = std::make_unique<QObject>();
        QString failure;
        int value = -1;
        startTask(
            answerAfter(&gate, throws), place.get(), QStringLiteral("Reading the answer"),
            [&failure](const QString &why) { failure = why; }, [&value](int v) { value = v; });
        if (contextGone)
            place.reset();
        Q_EMIT gate.open();
        // The task goes on from the event loop and ends there.
        QCoreApplication::processEvents();
        QCOMPARE(failure, reported);
        QCOMPARE(value, result);
        QCOMPARE(errorLogged(QStringLiteral("Reading the answer failed: disk says no")), throws);
    }

    // A wait on a workflow's own signal ends when the workflow is deleted
    // (a dialog closed while it asked), also when the answer came just
    // before: the wait is resumed from the event loop, after the deletion.
    void waitsOnItsOwnSignalEndWithIt_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("result");
        QTest::newRow("answered") << true << false << 7;
        QTest::newRow("deleted") << false << true << -1;
        QTest::newRow("answered, then deleted") << true << true << -1;
    }
    void waitsOnItsOwnSignalEndWithIt()
    {
        QFETCH(bool, answer);
        QFETCH(bool, deleted);
        QFETCH(int, result);
        auto workflow = std::make_unique<Asking>();
        QCoro::Task<int> asked = workflow->ask();
        if (answer)
            Q_EMIT workflow->answered(7);
        if (deleted)
            workflow.reset();
        QTRY_VERIFY_WITH_TIMEOUT(asked.isReady(), 20000);
        QCOMPARE(QCoro::waitFor(std::move(asked)), result);
        if (!deleted)
            QCOMPARE(*workflow->state(), QStringLiteral("7"));
    }

    // The arguments of the signal waited for, by their number; a sender
    // that is not there ends the wait at once.
    void signalArguments()
    {
        Gate gate;
        QCoro::Task<std::optional<std::tuple<>>> none = awaitSignal(&gate, &Gate::open);
        Q_EMIT gate.open();
        QVERIFY(QCoro::waitFor(std::move(none)).has_value());

        QCoro::Task<std::optional<std::tuple<QString, int>>> two = awaitSignal(&gate, &Gate::said);
        Q_EMIT gate.said(QStringLiteral("again"), 2);
        Q_EMIT gate.said(QStringLiteral("later"), 3);
        const std::optional<std::tuple<QString, int>> first = QCoro::waitFor(std::move(two));
        QVERIFY(first);
        QCOMPARE(std::get<0>(*first), QStringLiteral("again"));
        QCOMPARE(std::get<1>(*first), 2);

        QCoro::Task<std::optional<int>> gone = awaitSignal(static_cast<Asking *>(nullptr), &Asking::answered);
        QVERIFY(!QCoro::waitFor(std::move(gone)));
    }
};

TARN_TEST_MAIN(TestWorkflow)

#include "test_workflow.moc"
