#include "controller/embedded_rclone_manager.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "db/preferences.h"
#include "db/settings_store.h"
#include "platform/early_rclone_plan.h"
#include "platform/process_launch.h"
#include "platform/rclone_keeper.h"
#include "util/dprint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

// The embedded rclone's life: the settings it starts with, its executable
// and port, adopting one of ours, and ending it. Its start is in
// embedded_rclone_start.cpp, its account in embedded_rclone_account.cpp,
// its self-update in embedded_rclone_self_update.cpp.

// Its own namespace: the sources of an area compile in batches.
namespace embedded_manager {
std::unique_ptr<EmbeddedRcloneManager> &managerSlot()
{
    static std::unique_ptr<EmbeddedRcloneManager> instance;
    return instance;
}

QString key(QString SettingsState::*member)
{
    return QString::fromLatin1(settingsField(member).key);
}

// Whether process `pid` is an rclone server of this user checking our rc
// account against this home's password file (the only kind we start):
// nothing else is ever adopted or ended as ours.
bool isEmbeddedRcloneOfOurs(qint64 pid)
{
    const QStringList line = EarlyRclone::commandLine(pid);
    const qsizetype at = line.indexOf(QLatin1String(EarlyRclone::kPasswordFileSwitch));
    return EarlyRclone::ownProcess(pid) && line.value(1) == QLatin1String(EarlyRclone::kServeCommand) && at > 1
           && line.value(at + 1) == EmbeddedRcloneManager::rcPasswordFilePath();
}

// How long rclone, asked to end, may take to unmount what it mounted and
// end before it is killed; and how long it may take to end then.
Ms stopGrace()
{
    return Clock::forLimits().scaled(Ms(RcloneKeeper::stopGraceMs()));
}

Ms killLimit()
{
    return Clock::forLimits().scaled(Ms(5000));
}

// Ends rclone `pid` of ours now (asked first, killed after the grace), waits
// for it and collects it when it is our child.
void endEarlyNow(qint64 pid)
{
    const bool ours = isEmbeddedRcloneOfOurs(pid);
    // Its keeper ends it too once the lifeline closes.
    EarlyRclone::closeLifeline(pid);
    if (!ours || ::kill(pid_t(pid), SIGTERM) != 0)
        return;
    const auto waitFor = [pid](Ms limit) {
        const QDeadlineTimer deadline(limit.count());
        while (EarlyRclone::running(pid) && !deadline.hasExpired())
            QThread::msleep(2);
    };
    waitFor(stopGrace());
    if (EarlyRclone::running(pid) && ::kill(pid_t(pid), SIGKILL) == 0)
        waitFor(killLimit());
    EarlyRclone::collect(pid);
}
// Asks our rclone on `port` to unmount what it mounted and waits for its
// answer (within a short call's limit). An rclone asked to end unmounts its
// mounts too, but only those whose end it has taken note of: rclone 1.60
// does that just after it answers the mount call.
QCoro::Task<> unmountAll(int port)
{
    const ConnectionInfoPtr rclone = EmbeddedRcloneManager::makeInternalConnection(port);
    const API::Headers headers{
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + API::getCredential(*rclone).toLatin1()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    const API::Reply reply = co_await API::send(QUrl(rclone->remoteAddress + QStringLiteral("/mount/unmountall")),
                                                QByteArrayLiteral("{}"), headers, false, API::Timing::Short);
    if (reply.status != 200)
        appLogWarning(QStringLiteral("The embedded rclone did not unmount its mounts before it ends: %1")
                          .arg(reply.transportFailed() ? reply.error : QString::number(reply.status)));
}
} // namespace embedded_manager

RcloneSettings savedRcloneSettings()
{
    return loadRcloneSettings(Preferences::instance());
}

RcloneSettings loadRcloneSettings(const Preferences &prefs)
{
    using embedded_manager::key;
    const SettingsState defaults;
    RcloneSettings s;
    s.logEnabled = prefs.getBool(QString::fromLatin1(settingsField(&SettingsState::rcloneLogEnabled).key))
                       .value_or(defaults.rcloneLogEnabled);
    if (s.logEnabled) {
        QString folder = prefs.getString(key(&SettingsState::rcloneLogFolder)).value_or(QString());
        if (folder.isEmpty())
            folder = SettingsState::defaultLogFolder();
        const QString file = prefs.getString(key(&SettingsState::rcloneLogFileName)).value_or(defaults.rcloneLogFileName);
        s.logFilePath = QDir(folder).filePath(file);
        s.logLevel = prefs.getString(QString::fromLatin1(settingsField(&SettingsState::rcloneLogLevel).key))
                         .value_or(QString());
    }
    s.globalFlags = prefs.getString(key(&SettingsState::rcloneGlobalFlags)).value_or(defaults.rcloneGlobalFlags);
    s.configPath = prefs.getString(key(&SettingsState::localRcloneConfigLocation)).value_or(QString());
    s.rclonePath = prefs.getString(key(&SettingsState::localRcloneLocation)).value_or(QString());
    return s;
}

EmbeddedRcloneManager &EmbeddedRcloneManager::instance()
{
    auto &s = embedded_manager::managerSlot();
    if (!s)
        s.reset(new EmbeddedRcloneManager());
    return *s;
}

void EmbeddedRcloneManager::resetInstance()
{
    embedded_manager::managerSlot().reset();
}

EmbeddedRcloneManager::~EmbeddedRcloneManager()
{
    // The process object is let go without ending its rclone: that is
    // kill()'s and stop()'s job, or its keeper's once this process ends
    // (unless leaveRunning() let it go on).
    if (_process && _process->state() != QProcess::NotRunning)
        (void)_process.release();
}

qint64 EmbeddedRcloneManager::processId() const
{
    return _process ? _process->processId() : _earlyPid;
}

QString EmbeddedRcloneManager::getRcloneExecutablePath(const QString &settingsSavedPath)
{
    appLogInfo(QStringLiteral("getRcloneExecutablePath : settingsSavedPath = ") + settingsSavedPath);
    const QString found = findRcloneExecutable(settingsSavedPath);
    if (found.isEmpty())
        appLogDebug(QStringLiteral("rclone path = ")
                    + QDir(QCoreApplication::applicationDirPath()).filePath(kExecutableName));
    return found;
}

QString EmbeddedRcloneManager::findRcloneExecutable(const QString &settingsSavedPath)
{
    if (!settingsSavedPath.isEmpty() && QFileInfo(settingsSavedPath).isFile())
        return settingsSavedPath;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(kExecutableName);
    if (QFileInfo(beside).isFile())
        return beside;
    return QStandardPaths::findExecutable(kExecutableName);
}

bool EmbeddedRcloneManager::_isPortInUse(int port)
{
    // As the launcher tests it.
    return !EarlyRclone::loopbackPortFree(port);
}

bool EmbeddedRcloneManager::_isListening(int port)
{
    // A connection, not a bind: a test bind while rclone binds the same port
    // could make rclone fail. On the loopback interface the answer is at once.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    const bool listening = socket.waitForConnected(1000);
    socket.abort();
    return listening;
}

int EmbeddedRcloneManager::firstPortFromEnvironment()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TARN_FIRST_RCLONE_PORT", &ok);
    return ok && port >= 1024 && port <= 65535 ? port : kFirstPort;
}

int EmbeddedRcloneManager::getAvailablePort(int from) const
{
    for (int port = from < 0 ? _firstPort : from; port <= 65535; ++port) {
        if (!_isPortInUse(port))
            return port;
    }
    return -1;
}

QCoro::Task<bool> EmbeddedRcloneManager::checkCurrentRcloneProcess()
{
    const ConnectionInfoPtr internal = ConnectionController::instance().internalConnection();
    if (!internal)
        co_return false;
    // Only an rclone on this machine's loopback can be the embedded one;
    // mostly it has ended with the application, and a port that nobody
    // listens on needs no call to tell.
    const QUrl address(internal->remoteAddress);
    const int port = address.port();
    if (port <= 0 || !(address.host() == QLatin1String("localhost") || QHostAddress(address.host()).isLoopback())
        || !_isListening(port))
        co_return false;
    // Our account goes only to our own rclone: the process listening there
    // must be an rclone of this user serving against this home's password
    // file. Another program, or another user's, gets nothing at all.
    const std::optional<qint64> listener = processListeningOn(port);
    if (!listener || !listeningSocketsAreOwn(port) || !embedded_manager::isEmbeddedRcloneOfOurs(*listener)) {
        appLogWarning(QStringLiteral("Port %1 is not served by an rclone of ours: it gets no call").arg(port));
        co_return false;
    }
    QPointer<EmbeddedRcloneManager> self(this);
    const QPointer<QObject> noHandle;
    const GetVersionResult result = co_await API::getVersion(internal, noHandle);
    if (!self || !result.passed())
        co_return false;
    self->_port = port;
    co_return true;
}

QCoro::Task<> EmbeddedRcloneManager::endEarly(qint64 pid)
{
    if (const auto early = EarlyRclone::pending(); early && early->pid == pid)
        EarlyRclone::take();
    const bool ours = embedded_manager::isEmbeddedRcloneOfOurs(pid);
    // Its keeper ends it too once the lifeline closes.
    EarlyRclone::closeLifeline(pid);
    if (ours)
        co_await endProcessAndWait(pid, embedded_manager::stopGrace(), embedded_manager::killLimit());
    EarlyRclone::collect(pid);
}

void EmbeddedRcloneManager::endPendingEarly()
{
    if (const std::optional<EarlyRcloneProcess> early = EarlyRclone::take())
        embedded_manager::endEarlyNow(early->pid);
}

QCoro::Task<> EmbeddedRcloneManager::_endStartedProcess()
{
    if (!_process)
        co_return;
    QPointer<EmbeddedRcloneManager> self(this);
    const qint64 pid = _process->processId();
    if (pid > 0) {
        co_await endProcessAndWait(pid, embedded_manager::stopGrace(), embedded_manager::killLimit());
        EarlyRclone::closeLifeline(pid);
    }
    if (self)
        self->stop();
}

void EmbeddedRcloneManager::stop()
{
    endPendingEarly();
    if (_earlyPid) {
        embedded_manager::endEarlyNow(_earlyPid);
        _earlyPid = 0;
    }
    if (_process) {
        const qint64 pid = _process->processId();
        // Asked first: rclone unmounts what it mounted before it ends.
        if (_process->state() != QProcess::NotRunning) {
            _process->terminate();
            if (!_process->waitForFinished(int(embedded_manager::stopGrace().count()))) {
                _process->kill();
                _process->waitForFinished(int(embedded_manager::killLimit().count()));
            }
        }
        EarlyRclone::closeLifeline(pid);
        _process.reset();
    }
    _port = -1;
}

void EmbeddedRcloneManager::leaveRunning()
{
    endPendingEarly();
    if (const qint64 pid = processId(); pid > 0)
        EarlyRclone::releaseLifeline(pid);
}

QCoro::Task<> EmbeddedRcloneManager::endLeftoverRclones()
{
    const qint64 own = processId();
    const std::optional<qint64> serving =
        _port > 0 ? processListeningOn(_port, own > 0 ? std::optional<qint64>(own) : std::nullopt) : std::nullopt;
    const std::optional<EarlyRcloneProcess> pending = EarlyRclone::pending();
    for (const qint64 pid : EarlyRclone::rcloneServersOf(rcPasswordFilePath())) {
        if (pid == own || pid == serving || (pending && pending->pid == pid) || EarlyRclone::keptByLiveOwner(pid))
            continue;
        appLogInfo(QStringLiteral("Ending an rclone of this home that no application keeps (process %1)").arg(pid));
        co_await endProcessAndWait(pid, embedded_manager::stopGrace(), embedded_manager::killLimit());
        EarlyRclone::collect(pid);
    }
}

QCoro::Task<> EmbeddedRcloneManager::kill()
{
    if (_port == -1)
        co_return;
    QPointer<EmbeddedRcloneManager> self(this);
    const bool started = _process && _process->state() != QProcess::NotRunning;
    // Adopted: the process serving the port, when it is still an rclone of
    // ours.
    const std::optional<qint64> adopted = started ? std::nullopt : processListeningOn(_port);
    if (started || (adopted && embedded_manager::isEmbeddedRcloneOfOurs(*adopted))) {
        co_await embedded_manager::unmountAll(_port);
        if (!self)
            co_return;
    }
    if (started) {
        co_await self->_endStartedProcess();
    } else if (const std::optional<qint64> pid = adopted) {
        if (embedded_manager::isEmbeddedRcloneOfOurs(*pid)) {
            if (!co_await endProcessAndWait(*pid, embedded_manager::stopGrace(), embedded_manager::killLimit()))
                appLogError(QStringLiteral("The embedded rclone (process %1) did not end").arg(*pid));
        } else {
            appLogWarning(QStringLiteral("Port %1 is served by \"%2\", not our rclone: left running")
                              .arg(_port)
                              .arg(processExecutableName(*pid)));
        }
    }
    if (self) {
        self->_process.reset();
        if (self->_earlyPid) {
            EarlyRclone::closeLifeline(self->_earlyPid);
            EarlyRclone::collect(self->_earlyPid);
        }
        self->_earlyPid = 0;
        self->_port = -1;
    }
}

QCoro::Task<RcloneStartResponse> EmbeddedRcloneManager::restart(bool logEnabled, QString logFilePath,
                                                                QString logLevel, QString globalFlags,
                                                                QString configPath, QString rclonePath)
{
    QPointer<EmbeddedRcloneManager> self(this);
    co_await kill();
    if (!self)
        co_return RcloneStartResponse{};
    const RcloneStartResponse response =
        co_await self->start(configPath, globalFlags, logFilePath, rclonePath, logEnabled, logLevel);
    if (!self)
        co_return response;
    if (!response.success) {
        appLogError(QStringLiteral("Failed to restart rclone"));
        co_return response;
    }
    auto &connections = ConnectionController::instance();
    const ConnectionInfoPtr internal = connections.internalConnection();
    const ConnectionInfoPtr selected = connections.selectedConnection();
    if ((internal && QUrl(internal->remoteAddress).port() != self->_port) || (selected && selected->isInternal)) {
        // Made afresh: the saved internal connection would point at the old
        // port, and calls need the account the restarted rclone checks. On
        // the same port it stays the same connection (its tabs stay).
        co_await connections.setInternalConnection(makeInternalConnection(self->_port));
    } else if (selected) {
        connections.setSelectedConnection(ConnectionInfo::copy(*selected));
    }
    co_return response;
}

