/*
 * Runs the notification code end to end over a private session bus, with a fake server in the same
 * process taking the part of the desktop. Each test shows a notification, lets the server's
 * connection send an ActionInvoked signal for the returned id, and waits for the responded signal.
 * The bus, the server's name on it and the DesktopNotifications singleton are set up once and
 * shared by the tests. The tests therefore rely on ids to tell their notifications apart, and each
 * watches the singleton with its own spy.
 */
#include "session_bus.h"
#include "test_env.h"

#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>

// A notification server on a private session bus: numbers the
// notifications it is asked to show and remembers their actions.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList lastActions;
    QString lastBody;

public Q_SLOTS:
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body, const QStringList &actions,
                const QVariantMap &, int)
    {
        lastActions = actions;
        lastBody = body;
        // Counts up before returning, so the first id is 41 and a value above 40 in a test shows
        // that show() hands back the server's id.
        return ++_next;
    }

private:
    uint _next = 40;
};

class TestDesktopNotifications : public QObject {
    Q_OBJECT

    SessionBus _bus;
    FakeNotificationServer _server;

    // Looks up the connection that initTestCase opened under this name, so the signal goes out
    // from the client that owns the notification service. That sender is what makes it count as
    // the server's own report.
    void emitAction(quint32 id, const QString &key)
    {
        QDBusConnection server(QStringLiteral("fake-server"));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // The C++ types set the D-Bus signature: quint32 and QString give "us", an unsigned id
        // followed by the action key.
        signal << id << key;
        QVERIFY(server.send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QByteArray address = _bus.start();
        QVERIFY(!address.isEmpty());
        QDBusConnection server = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-server"));
        QVERIFY(server.isConnected());
        // The object is exported before the service name is claimed, so whoever finds the name
        // also finds Notify behind it. The connection doesn't own _server, which stays a member of
        // the test.
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &_server,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Comes last, so the server is already reachable when the singleton starts.
        QVERIFY(DesktopNotifications::instance().init());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
        _bus.stop();
    }

    // A click on the body reports the tap action id, a click on a button its
    // own id, both with the notification's payload; the body goes out as
    // plain text.
    void responsesCarryThePayload_data()
    {
        QTest::addColumn<QString>("actionKey");
        QTest::addColumn<QString>("reported");
        // "default" is the key for a click on the body, and it has to come back as the tap action
        // id job/7 rather than as "default".
        QTest::newRow("body") << QStringLiteral("default") << QStringLiteral("job/7");
        QTest::newRow("button") << QStringLiteral("syncDetails") << QStringLiteral("syncDetails");
    }
    void responsesCarryThePayload()
    {
        QFETCH(QString, actionKey);
        QFETCH(QString, reported);
        DesktopNotifications &n = DesktopNotifications::instance();
        // The spy exists before the notification is shown, so no response can slip past it.
        QSignalSpy spy(&n, &DesktopNotifications::responded);
        QList<QPair<QString, QString>> buttons{{QStringLiteral("syncDetails"), QStringLiteral("Details")}};
        // waitFor keeps the event loop running until the coroutine ends. Notify is a slot of this
        // same thread, so a plain blocking wait would keep the server from answering.
        const quint32 id = QCoro::waitFor(n.show(QStringLiteral("Sync done"), QStringLiteral("a<b>.txt"),
                                                 QStringLiteral("job/7"), QStringLiteral("job/7"), buttons));
        QVERIFY(id > 40);
        // Actions travel as one flat list of key and label pairs: first "default" with the title
        // as its label, then the button.
        QCOMPARE(_server.lastActions, (QStringList{QStringLiteral("default"), QStringLiteral("Sync done"),
                                                   QStringLiteral("syncDetails"), QStringLiteral("Details")}));
        QCOMPARE(_server.lastBody, QStringLiteral("a&lt;b&gt;.txt"));
        emitAction(id, actionKey);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), reported);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("job/7"));
    }

    // Only the notification server may report a click: the same signal from
    // another client of the bus is not a response.
    void actionsFromOtherSendersAreIgnored()
    {
        DesktopNotifications &n = DesktopNotifications::instance();
        QSignalSpy spy(&n, &DesktopNotifications::responded);
        const quint32 id = QCoro::waitFor(n.show(QStringLiteral("t"), QString(), QStringLiteral("job/2")));
        QDBusConnection intruder = QDBusConnection::connectToBus(
            QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("intruder"));
        QVERIFY(intruder.isConnected());
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // Carries the real id but another key than the server's report below, so the key that
        // arrives tells which of the two signals was accepted.
        forged << id << QStringLiteral("syncDetails");
        QVERIFY(intruder.send(forged));
        // A round trip through the bus: the forged signal is on its way to
        // us before the server's own report.
        intruder.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        emitAction(id, QStringLiteral("job/2")); // the server's own report comes after the forged one
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("job/2"));
        QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    }

    void otherProgramsNotificationsAreIgnored()
    {
        DesktopNotifications &n = DesktopNotifications::instance();
        QSignalSpy spy(&n, &DesktopNotifications::responded);
        const quint32 id = QCoro::waitFor(n.show(QStringLiteral("t"), QString(), QStringLiteral("job/1")));
        // The right sender but an id that this show() did not return. It goes out first, so if it
        // were accepted the spy would hold it ahead of the job/1 report.
        emitAction(id + 100, QStringLiteral("default"));
        emitAction(id, QStringLiteral("job/1"));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("job/1"));
    }
};

TARN_TEST_MAIN(TestDesktopNotifications)
#include "test_desktop_notifications.moc"
