#include "controller/seen_errors.h"
#include "test_env.h"

#include "controller/workflow.h"

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace {
// Lets a task go on when the test says so.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void open();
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
// them is there.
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
};

TARN_TEST_MAIN(TestWorkflow)

#include "test_workflow.moc"
