#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

// A private session bus for a test class: a dbus-daemon of its own whose
// socket lies in the test process's runtime folder (removed with it, however
// the daemon ends), its address put in DBUS_SESSION_BUS_ADDRESS.
class SessionBus {
public:
    ~SessionBus() { stop(); }

    // The bus's address, or empty when it did not come up.
    QByteArray start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return {};
        _bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:dir=") + qEnvironmentVariable("XDG_RUNTIME_DIR")});
        if (!_bus.waitForStarted() || !QTest::qWaitFor([this] { return _bus.canReadLine(); }, 10000))
            return {};
        const QByteArray address = _bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return address;
    }

    void stop()
    {
        if (_bus.state() == QProcess::NotRunning)
            return;
        _bus.terminate();
        if (!_bus.waitForFinished(5000)) {
            _bus.kill();
            _bus.waitForFinished();
        }
    }

private:
    QProcess _bus;
};
