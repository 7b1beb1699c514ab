#include "controller/embedded_rclone_manager.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_check.h"
#include "l10n/localization_scope.h"
#include "platform/private_file.h"
#include "platform/process_launch.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/rclone_flags.h"
#include "util/secure_random.h"
#include "db/secure_storage.h"
#include "db/settings_store.h"
#include "util/signal_latch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <qcoro6/qcoro/qcoroprocess.h>
#include <qcoro6/qcoro/qcorosignal.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {
std::unique_ptr<EmbeddedRcloneManager> &managerSlot()
{
    static std::unique_ptr<EmbeddedRcloneManager> instance;
    return instance;
}

QString key(QString SettingsState::*member)
{
    return QString::fromLatin1(settingsField(member).key);
}

// rclone makes its log file readable by the group; made first, readable by
// its owner only, it keeps that mode while rclone appends to it.
void prepareLogFile(const QString &path)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly)) {
        appLogWarning(QStringLiteral("Cannot create the rclone log file %1: %2").arg(path, file.errorString()));
        return;
    }
    file.setPermissions(ownerOnly);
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

// Ends rclone `pid` of ours at once, waits a little for it and collects it
// when it is our child.
void endEarlyNow(qint64 pid)
{
    const bool ours = isEmbeddedRcloneOfOurs(pid);
    // Its keeper ends it too once the lifeline closes.
    EarlyRclone::closeLifeline(pid);
    if (!ours || ::kill(pid_t(pid), SIGKILL) != 0)
        return;
    QDeadlineTimer limit(5000);
    while (EarlyRclone::running(pid) && !limit.hasExpired())
        QThread::msleep(2);
    EarlyRclone::collect(pid);
}

// `arguments` without the directory-markers flag.
QStringList withoutDirectoryMarkers(QStringList arguments)
{
    arguments.removeAll(QLatin1String(EmbeddedRcloneManager::kS3DirectoryMarkers));
    return arguments;
}

// Starts the attempt without the directory-markers flag ahead, as the
// rclone the next start may take over; its process, if it started.
std::optional<EarlyRcloneProcess> startWithoutMarkersAhead(const QString &exe, const QStringList &arguments,
                                                           const QProcessEnvironment &environment, int port)
{
    const qint64 pid =
        EarlyRclone::startAhead(exe, withoutDirectoryMarkers(arguments), environment.toStringList());
    if (pid <= 0)
        return std::nullopt;
    const EarlyRcloneProcess early{pid, port};
    EarlyRclone::setPending(early);
    return early;
}

// The command line of start attempt `first`, as the attempts run it.
QStringList attemptArguments(RcloneFlagCheck::Attempt first, const QStringList &arguments, const QStringList &base,
                             const QString &globalFlags)
{
    if (first == RcloneFlagCheck::Attempt::allFlags)
        return arguments;
    if (first != RcloneFlagCheck::Attempt::noFlags
        && globalFlags.contains(QLatin1String(EmbeddedRcloneManager::kS3DirectoryMarkers)))
        return withoutDirectoryMarkers(arguments);
    return base;
}

// Texts are localised once the main page exists, fixed English before.
bool localised()
{
    return GlobalWidgetRef::get() != nullptr;
}

QString adoptedMessage(int port)
{
    return localised() ? AppLocalizations::of().rcloneIsAlreadyRunningOnPort(port)
                       : QStringLiteral("Rclone is already running on port %1").arg(port);
}

QString startedMessage()
{
    return localised() ? AppLocalizations::of().rcloneHasBeenStartedSuccessfully()
                       : QStringLiteral("rclone has been started successfully");
}

QString startedWithoutFlagsMessage()
{
    return localised() ? AppLocalizations::of().rcloneHasBeenRestartedWithoutGlobalFlags()
                       : QStringLiteral("Rclone has been restarted without global flags.\n\nPlease check if there "
                                        "are any invalid global flags specified.");
}

QString failedMessage(int port)
{
    return localised() ? AppLocalizations::of().failedToStartRcloneOnPort(port)
                       : QStringLiteral("Failed to start rclone on port %1").arg(port);
}

QString notFoundMessage()
{
    return localised() ? AppLocalizations::of().rcloneExecutableNotFound()
                       : QStringLiteral("Rclone executable not found");
}

// Whether rclone's self-update may replace `path`: a file of the user's own
// outside the folders a package manager keeps.
bool selfUpdatePossible(const QString &path, QString *why)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (info.ownerId() != ::geteuid()) {
        *why = QStringLiteral("the file belongs to another user");
        return false;
    }
    for (const char *folder : {"/usr/", "/bin/", "/sbin/", "/lib/", "/snap/", "/nix/"}) {
        if (canonical.startsWith(QLatin1String(folder)) && !canonical.startsWith(QLatin1String("/usr/local/"))) {
            *why = QStringLiteral("it is managed by the system's package manager");
            return false;
        }
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(why);
#endif
    return true;
}

// Wakes a start attempt for its next port test, or as soon as rclone ends.
class ProbeWaker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void due();
};

QCoro::Task<> probeWait(QPointer<QProcess> process)
{
    auto waker = std::make_unique<ProbeWaker>();
    ProbeWaker *w = waker.get();
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    QObject::connect(process.data(), &QProcess::finished, w, &ProbeWaker::due);
    const Clock::TimerId timer =
        Clock::get().callLater(EmbeddedRcloneManager::kProbeInterval, w, [w]() { Q_EMIT w->due(); });
    co_await qCoro(w, &ProbeWaker::due);
    Clock::get().cancel(timer);
}

// What group and other users may do with a file.
constexpr QFileDevice::Permissions kOthersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Keeps the rclone config file `configPath` (rclone's default one when
// empty, as `executable` finds it) from other users.
QCoro::Task<> guardConfigFile(QString executable, QString configPath)
{
    // The config file holds tokens and obscured passwords.
    if (!configPath.isEmpty()) {
        if (QFile::permissions(configPath) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            appLogWarning(QStringLiteral("The rclone config file %1 can be read by other users of this computer; "
                                         "it holds tokens and obscured passwords.")
                              .arg(configPath));
        co_return;
    }
    // rclone's default file, wherever this rclone looks for it ("config
    // file" names it without reading it, so no password is asked for); one
    // that does not exist yet rclone itself creates readable by its owner
    // only.
    const QStringList arguments{QStringLiteral("config"), QStringLiteral("file")};
    const ProcessResult named = co_await runProgram(executable, arguments, Ms(10000));
    if (named.exitCode != 0)
        co_return;
    const QString path = named.out.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (path.isEmpty() || !QFileInfo(path).isFile() || !(QFile::permissions(path) & kOthersAccess))
        co_return;
    if (QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        appLogInfo(QStringLiteral("rclone's config file %1 is now readable by its owner only").arg(path));
    else
        appLogWarning(QStringLiteral("rclone's config file %1 can be read by other users of this computer").arg(path));
}
} // namespace

RcloneSettings savedRcloneSettings()
{
    return loadRcloneSettings(Preferences::instance());
}

RcloneSettings loadRcloneSettings(const Preferences &prefs)
{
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
    auto &s = managerSlot();
    if (!s)
        s.reset(new EmbeddedRcloneManager());
    return *s;
}

void EmbeddedRcloneManager::resetInstance()
{
    managerSlot().reset();
}

EmbeddedRcloneManager::~EmbeddedRcloneManager()
{
    // The process object is let go without ending its rclone: that is
    // kill()'s and stop()'s job, or its keeper's once this process ends
    // (unless leaveRunning() let it go on).
    if (_process && _process->state() != QProcess::NotRunning)
        (void)_process.release();
}

QString EmbeddedRcloneManager::rcPasswordFilePath()
{
    return QFileInfo(Preferences::filePath()).absolutePath() + QLatin1Char('/')
           + QLatin1String(EarlyRclone::kPasswordFileName);
}

QString EmbeddedRcloneManager::earlyPlanPath()
{
    return QFileInfo(Preferences::filePath()).absoluteDir().filePath(QString::fromLatin1(EarlyRclone::kPlanFileName));
}

QString EmbeddedRcloneManager::writeRcPasswordFile(bool *rewritten)
{
    if (rewritten)
        *rewritten = false;
    const QString path = rcPasswordFilePath();
    const QByteArray digest = QCryptographicHash::hash(rcPassword().toUtf8(), QCryptographicHash::Sha1).toBase64();
    const QByteArray line = rcUserName().toUtf8() + ":{SHA}" + digest + '\n';
    // Mostly the file holds that line already: writing it again would only
    // wait for the disk.
    if (holdsPrivately(path, line))
        return path;
    if (rewritten)
        *rewritten = true;
    if (!replacePrivately(path, line)) {
        appLogError(QStringLiteral("EmbeddedRcloneManager: cannot write ") + path);
        return {};
    }
    return path;
}

QString EmbeddedRcloneManager::rcUserName()
{
    return QStringLiteral("tarnvale");
}

QString EmbeddedRcloneManager::rcPassword()
{
    auto &secure = SecureSharedPreferences::getInstance();
    const QString storeKey = QString::fromLatin1(ConnectionController::kRcPasswordKey);
    const std::optional<QString> stored = secure.getString(storeKey);
    if (stored && !stored->isEmpty())
        return *stored;
    const QString made = QString::fromLatin1(
        secureRandomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    secure.setString(storeKey, made);
    return made;
}

ConnectionInfoPtr EmbeddedRcloneManager::makeInternalConnection(int port)
{
    return std::make_shared<ConnectionInfo>(true, false, QString::fromLatin1(ConnectionInfo::kInternalName),
                                            QStringLiteral("http://127.0.0.1:%1").arg(port), rcUserName(),
                                            rcPassword(), true, UsageDataCollector::hostOsName());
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
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, quint16(port)))
        return true;
    server.close();
    return false;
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
    if (!listener || !listeningSocketsAreOwn(port) || !isEmbeddedRcloneOfOurs(*listener)) {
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

struct EmbeddedRcloneManager::ConfigGuard {
    SignalLatch done;
};

namespace {
QCoro::Task<> runConfigGuard(QString executable, QString configPath,
                             std::shared_ptr<EmbeddedRcloneManager::ConfigGuard> guard)
{
    co_await guardConfigFile(executable, configPath);
    guard->done.release();
}
} // namespace

QCoro::Task<> EmbeddedRcloneManager::configFileGuarded()
{
    if (const std::shared_ptr<ConfigGuard> guard = _configGuard) {
        QCoro::Task<bool> waiting = guard->done.wait();
        co_await waiting;
    }
}

QCoro::Task<RcloneStartResponse> EmbeddedRcloneManager::start(QString configPath, QString globalFlags,
                                                              QString logFilePath, QString rclonePath,
                                                              bool logEnabled, QString logLevel)
{
    _configPath = configPath;
    _globalFlags = globalFlags;
    _logFilePath = logFilePath;
    _rclonePath = rclonePath;
    _logEnabled = logEnabled;
    _logLevel = logLevel;
    if (configPath.isEmpty() || !QFileInfo(configPath).isFile()) {
        appLogError(QStringLiteral("Config file not found: ") + configPath);
        _configPath.clear();
        appLogInfo(QStringLiteral("Using default config file location"));
    }
    QPointer<EmbeddedRcloneManager> self(this);
    const RcloneStartResponse response = co_await _start();
    if (!self)
        co_return response;
    if (response.success) {
        auto &settings = SettingsController::instance();
        settings.updateLocalRcloneConfigLocation(configPath);
        self->_rcloneExePath = getRcloneExecutablePath(rclonePath);
        settings.updateLocalRcloneLocation(self->_rcloneExePath);
        // Looking after rclone's default config file costs an rclone run of
        // its own: nothing waits for it (the application's window is built
        // meanwhile) but configFileGuarded().
        auto guard = std::make_shared<ConfigGuard>();
        self->_configGuard = guard;
        runConfigGuard(self->_rcloneExePath, self->_configPath, guard);
    }
    co_return response;
}

QCoro::Task<RcloneStartResponse> EmbeddedRcloneManager::_start()
{
    QPointer<EmbeddedRcloneManager> self(this);
    // The rclone the launcher started for this process, if any. The
    // launcher found its port free, so no earlier rclone answers there.
    const std::optional<EarlyRcloneProcess> early = EarlyRclone::pending();
    const ConnectionInfoPtr saved = ConnectionController::instance().internalConnection();
    const bool savedIsEarly = early && saved && QUrl(saved->remoteAddress).port() == early->port;
    if (!savedIsEarly && co_await checkCurrentRcloneProcess()) {
        if (!self)
            co_return RcloneStartResponse{};
        if (early)
            co_await self->endEarly(early->pid);
        if (!self)
            co_return RcloneStartResponse{};
        appLogInfo(QStringLiteral("Rclone is already running on port %1").arg(self->_port));
        co_return RcloneStartResponse{true, adoptedMessage(self->_port)};
    }
    if (!self)
        co_return RcloneStartResponse{};
    removeLogFile();
    RcloneStartResponse response = co_await executeEmbeddedRclone(_logEnabled, _logFilePath, _logLevel,
                                                                  _globalFlags, _configPath, _rclonePath);
    response.success = self && self->_port != -1;
    co_return response;
}

// One learning of what an executable makes of a flag text, shared by the
// start-up, which begins it early, and the start that waits for it.
struct EmbeddedRcloneManager::FlagLearning {
    QString executable;
    QString globalFlags;
    std::optional<RcloneFlagCheck::Attempt> verdict;
    SignalLatch done;
};

namespace {
QCoro::Task<> runFlagLearning(std::shared_ptr<EmbeddedRcloneManager::FlagLearning> learning)
{
    learning->verdict = co_await RcloneFlagCheck::learn(learning->executable, learning->globalFlags);
    if (learning->verdict)
        RcloneFlagCheck::store(Preferences::instance(), learning->executable, learning->globalFlags,
                               *learning->verdict);
    learning->done.release();
}
} // namespace

std::shared_ptr<EmbeddedRcloneManager::FlagLearning> EmbeddedRcloneManager::flagLearning(const QString &executable,
                                                                                       const QString &globalFlags)
{
    // Only a learning under way is shared: an ended one may be of the
    // executable as it was.
    if (_flagLearning && !_flagLearning->done.isReleased() && _flagLearning->executable == executable
        && _flagLearning->globalFlags == globalFlags)
        return _flagLearning;
    _flagLearning = std::make_shared<FlagLearning>();
    _flagLearning->executable = executable;
    _flagLearning->globalFlags = globalFlags;
    runFlagLearning(_flagLearning);
    return _flagLearning;
}

void EmbeddedRcloneManager::learnGlobalFlagsAhead(const RcloneSettings &settings)
{
    const QString executable = findRcloneExecutable(settings.rclonePath);
    if (!executable.isEmpty() && !RcloneFlagCheck::stored(Preferences::instance(), executable, settings.globalFlags))
        flagLearning(executable, settings.globalFlags);
}

QCoro::Task<std::optional<RcloneFlagCheck::Attempt>> EmbeddedRcloneManager::flagVerdict(QString executable,
                                                                                        QString globalFlags)
{
    if (const auto known = RcloneFlagCheck::stored(Preferences::instance(), executable, globalFlags))
        co_return known;
    const std::shared_ptr<FlagLearning> learning = flagLearning(executable, globalFlags);
    QCoro::Task<bool> waiting = learning->done.wait();
    co_await waiting;
    co_return learning->verdict;
}

void EmbeddedRcloneManager::removeLogFile()
{
    if (_logEnabled && !_logFilePath.isEmpty() && QFileInfo::exists(_logFilePath))
        QFile::remove(_logFilePath);
}

std::optional<EmbeddedRcloneManager::StartCommand>
EmbeddedRcloneManager::startCommand(int port, bool logEnabled, const QString &logFilePath, const QString &logLevel,
                                    const QString &globalFlags, const QString &configPath, bool *passwordRewritten,
                                    QStringList *refused)
{
    // rclone checks our account against a password file holding only a
    // hash: at log level DEBUG rclone 1.60.1 writes a password it read from
    // its environment into its log, a file it never shows.
    const QString htpasswd = writeRcPasswordFile(passwordRewritten);
    if (htpasswd.isEmpty())
        return std::nullopt;
    StartCommand command;
    command.base = QStringList{QLatin1String(EarlyRclone::kServeCommand),
                               QString::fromStdString(EarlyRclone::addressArgument(port)),
                               QLatin1String(EarlyRclone::kPasswordFileSwitch), htpasswd,
                               QLatin1String(EarlyRclone::kJobExpiryArgument)};
    if (!configPath.trimmed().isEmpty())
        command.base << QStringLiteral("--config") << configPath;
    const RcloneGlobalFlags flags = readGlobalFlags(globalFlags);
    command.environment = flags.environment;
    if (logEnabled) {
        if (!logLevel.trimmed().isEmpty())
            command.base << QStringLiteral("--log-level") << logLevel;
        if (!logFilePath.trimmed().isEmpty())
            command.base << QStringLiteral("--log-file") << logFilePath;
    }
    command.arguments = command.base + flags.arguments;
    if (refused) {
        // Names only: a value may be a secret.
        *refused = flags.refused;
        if (!flags.notFlags.isEmpty())
            *refused << QStringLiteral("(%1 words that are not flags)").arg(flags.notFlags.size());
    }
    return command;
}

QProcessEnvironment EmbeddedRcloneManager::rcloneEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : EarlyRclone::kDroppedVariables)
        environment.remove(QString::fromLatin1(name));
    return environment;
}

void EmbeddedRcloneManager::startAheadOfFirstStart(const RcloneSettings &settings)
{
    // Only a first start: a later one has its rclone started by the
    // launcher (or finds an earlier one still running), and a start with a
    // config password or a log file is left to the start itself.
    auto &prefs = Preferences::instance();
    const QString markers = QLatin1String(kS3DirectoryMarkers);
    const QString configPasswordKey = QString::fromLatin1(kRcloneConfigPasswordKey);
    if (EarlyRclone::pending() || prefs.getString(QString::fromLatin1(ConnectionController::kInternalConnectionKey))
        || !settings.globalFlags.contains(markers) || !prefs.getString(configPasswordKey).value_or(QString()).isEmpty()
        || !SecureSharedPreferences::getInstance().getString(configPasswordKey).value_or(QString()).isEmpty()
        || (settings.logEnabled && !settings.logFilePath.trimmed().isEmpty()))
        return;
    const QString exe = findRcloneExecutable(settings.rclonePath);
    // Nor one whose global flags hold a secret: its environment is the start's.
    if (exe.isEmpty() || RcloneFlagCheck::stored(prefs, exe, settings.globalFlags)
        || !readGlobalFlags(settings.globalFlags).environment.isEmpty())
        return;
    const int port = getAvailablePort();
    if (port < 0)
        return;
    const QString configPath = QFileInfo(settings.configPath).isFile() ? settings.configPath : QString();
    const std::optional<StartCommand> command =
        startCommand(port, settings.logEnabled, settings.logFilePath, settings.logLevel, settings.globalFlags,
                     configPath, nullptr, nullptr);
    if (!command)
        return;
    if (const auto early = startWithoutMarkersAhead(exe, command->arguments, rcloneEnvironment(), port))
        appLogInfo(QStringLiteral("First start: rclone started while the application loads (process %1)")
                       .arg(early->pid));
}

QCoro::Task<RcloneStartResponse> EmbeddedRcloneManager::executeEmbeddedRclone(bool logEnabled, QString logFilePath,
                                                                              QString logLevel, QString globalFlags,
                                                                              QString configPath, QString rclonePath)
{
    // The rclone the launcher started for this process, if any: ended on
    // every way out unless it was taken over.
    std::optional<EarlyRcloneProcess> early = EarlyRclone::pending();
    const auto abandonEarly = qScopeGuard(&EmbeddedRcloneManager::endPendingEarly);
    _rcloneExePath = getRcloneExecutablePath(rclonePath);
    if (_rcloneExePath.isEmpty()) {
        appLogError(QStringLiteral("Rclone executable not found - ") + _rcloneExePath);
        co_return RcloneStartResponse{false, notFoundMessage()};
    }
    appLogInfo(QStringLiteral("Embedded Rclone Path = %1, logEnabled = %2, logFilePath = %3, logLevel = %4, "
                              "globalFlags = %5, configPath = %6")
                   .arg(_rcloneExePath, logEnabled ? QStringLiteral("true") : QStringLiteral("false"), logFilePath,
                        logLevel, redactedGlobalFlags(globalFlags), configPath));

    int port = early ? early->port : getAvailablePort();
    if (port < 0) {
        appLogError(QStringLiteral("No free port from %1 on for rclone").arg(_firstPort));
        co_return RcloneStartResponse{false, failedMessage(_firstPort)};
    }
    if (logEnabled && !logFilePath.trimmed().isEmpty())
        prepareLogFile(logFilePath);
    bool passwordRewritten = false;
    QStringList refused;
    const std::optional<StartCommand> command =
        startCommand(port, logEnabled, logFilePath, logLevel, globalFlags, configPath, &passwordRewritten, &refused);
    if (!command)
        co_return RcloneStartResponse{false, failedMessage(port)};
    if (!refused.isEmpty())
        appLogWarning(QStringLiteral("Global flags not passed to rclone: ") + refused.join(QLatin1Char(' ')));
    QStringList base = command->base;
    QStringList arguments = command->arguments;
    appLogDebug(QStringLiteral("rclone args: ") + arguments.join(QLatin1Char(' ')));

    QProcessEnvironment environment = rcloneEnvironment();
    const QString configPassword = SettingsController::instance().rcloneConfigPassword();
    if (!configPassword.isEmpty())
        environment.insert(QStringLiteral("RCLONE_CONFIG_PASS"), configPassword);
    _flagVariables.clear();
    for (const QString &entry : command->environment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        environment.insert(name, entry.section(QLatin1Char('='), 1));
        _flagVariables << name;
    }
    const bool secretFlags = !command->environment.isEmpty();

    QPointer<EmbeddedRcloneManager> self(this);
    const QString exe = _rcloneExePath;
    // One started before this start (by the launcher, or while the
    // application loaded) ran in another environment, maybe against an
    // earlier password file.
    const bool startedBefore = early.has_value();
    if (!early && globalFlags.contains(QLatin1String(kS3DirectoryMarkers))
        && !RcloneFlagCheck::stored(Preferences::instance(), exe, globalFlags)) {
        // Nothing is known yet of what this executable makes of the flags (a
        // first start): the attempt without the directory-markers flag, the
        // one the rclone of the distributions takes, starts beside the
        // learning and is taken over when it is the first that works.
        early = startWithoutMarkersAhead(exe, arguments, environment, port);
    }
    const std::optional<RcloneFlagCheck::Attempt> known = co_await flagVerdict(exe, globalFlags);
    if (!self)
        co_return RcloneStartResponse{};
    const RcloneFlagCheck::Attempt first = known.value_or(RcloneFlagCheck::Attempt::allFlags);
    if (early) {
        // Taken over only when it runs exactly the first attempt's command;
        // one started before, only in the same environment and against the
        // same password file.
        const QStringList firstArguments = attemptArguments(first, arguments, base, globalFlags);
        if ((!startedBefore || (configPassword.isEmpty() && !passwordRewritten && !secretFlags))
            && EarlyRclone::commandLine(early->pid) == QStringList{exe} + firstArguments) {
            self->_early = EarlyCandidate{early->pid, port, firstArguments};
        } else {
            appLogInfo(QStringLiteral("The rclone started ahead (process %1) is not the one to start now: ended")
                           .arg(early->pid));
            co_await self->endEarly(early->pid);
            if (!self)
                co_return RcloneStartResponse{};
            const int fresh = self->getAvailablePort();
            if (fresh < 0)
                co_return RcloneStartResponse{false, failedMessage(port)};
            const QString address = QStringLiteral("--rc-addr=127.0.0.1:%1");
            base.replaceInStrings(address.arg(port), address.arg(fresh));
            arguments.replaceInStrings(address.arg(port), address.arg(fresh));
            port = fresh;
        }
        early.reset();
    }
    StartOutcome outcome = co_await self->runAttempts(first, exe, arguments, base, globalFlags, port, environment);
    if (!self)
        co_return RcloneStartResponse{};
    if (outcome == StartOutcome::failed && first != RcloneFlagCheck::Attempt::allFlags) {
        // What was learned did not hold: no attempt is left out then.
        appLogWarning(QStringLiteral("rclone did not start without the flags it was known to refuse; trying again "
                                     "with all global flags"));
        outcome = co_await self->runAttempts(RcloneFlagCheck::Attempt::allFlags, exe, arguments, base, globalFlags,
                                             port, environment);
        if (!self)
            co_return RcloneStartResponse{};
    }
    self->_early.reset();
    // The launcher starts the next rclone from this one's command, unless
    // the environment holds a secret or the log file is emptied first.
    if (outcome == StartOutcome::failed || !configPassword.isEmpty() || secretFlags
        || self->_lastArguments.contains(QLatin1String("--log-file")))
        EarlyRclone::removePlan(earlyPlanPath());
    else
        EarlyRclone::savePlan(earlyPlanPath(), exe, self->_port, self->_lastArguments);
    if (outcome == StartOutcome::started)
        co_return RcloneStartResponse{true, startedMessage()};
    if (outcome == StartOutcome::startedWithoutFlags)
        co_return RcloneStartResponse{true, startedWithoutFlagsMessage()};
    appLogError(QStringLiteral("Failed to start rclone on port %1").arg(port));
    self->stop();
    co_return RcloneStartResponse{false, failedMessage(port)};
}

QCoro::Task<EmbeddedRcloneManager::StartOutcome>
EmbeddedRcloneManager::runAttempts(RcloneFlagCheck::Attempt first, QString exe, QStringList arguments,
                                   QStringList base, QString globalFlags, int port, QProcessEnvironment environment)
{
    using RcloneFlagCheck::Attempt;
    QPointer<EmbeddedRcloneManager> self(this);
    const bool markers = globalFlags.contains(QLatin1String(kS3DirectoryMarkers));
    bool started = false;
    if (first == Attempt::allFlags) {
        started = co_await _tryStartProcess(exe, arguments, port, environment);
        if (!self)
            co_return StartOutcome::failed;
    } else {
        appLogInfo(QStringLiteral("%1 is known to refuse the global flags \"%2\": the attempts with them are left out")
                       .arg(exe, redactedGlobalFlags(globalFlags)));
    }
    if (!started && markers && first != Attempt::noFlags) {
        appLogWarning(QStringLiteral("Retrying without --s3-directory-markers"));
        started = co_await self->_tryStartProcess(exe, withoutDirectoryMarkers(arguments), port, environment);
        if (!self)
            co_return StartOutcome::failed;
    }
    if (started)
        co_return StartOutcome::started;

    appLogWarning(QStringLiteral("Retrying without global flags"));
    for (const QString &name : std::as_const(self->_flagVariables))
        environment.remove(name);
    started = co_await self->_tryStartProcess(exe, base, port, environment);
    co_return started ? StartOutcome::startedWithoutFlags : StartOutcome::failed;
}

QCoro::Task<bool> EmbeddedRcloneManager::_tryStartProcess(QString executable, QStringList arguments, int port,
                                                          QProcessEnvironment environment)
{
    QPointer<EmbeddedRcloneManager> self(this);
    for (int attempt = 1;; ++attempt) {
        const Attempt result = co_await _startOnPort(executable, arguments, port, environment);
        if (result != Attempt::PortTaken || !self)
            co_return result == Attempt::Started;
        // Not rclone's fault nor its flags': another program holds the port.
        // Upwards from the taken port: several programs starting at once
        // would otherwise meet again on the same first free ports.
        const int next = attempt < kPortAttempts ? self->getAvailablePort(port + 1) : -1;
        if (next < 0)
            co_return false;
        appLogWarning(QStringLiteral("Port %1 was taken before rclone could bind it; trying port %2").arg(port).arg(next));
        const QString address = QStringLiteral("--rc-addr=127.0.0.1:%1");
        arguments.replaceInStrings(address.arg(port), address.arg(next));
        port = next;
    }
}

QCoro::Task<EmbeddedRcloneManager::Attempt> EmbeddedRcloneManager::_startOnPort(QString executable,
                                                                              QStringList arguments, int port,
                                                                              QProcessEnvironment environment)
{
    QPointer<EmbeddedRcloneManager> self(this);
    if (_early && _early->port == port && _early->arguments == arguments) {
        const qint64 pid = std::exchange(_early, std::nullopt)->pid;
        _lastArguments = arguments;
        const Attempt taken = co_await _takeOverEarly(pid, port);
        if (!self)
            co_return Attempt::Failed;
        if (taken == Attempt::Started) {
            EarlyRclone::take();
            self->_earlyPid = pid;
        } else {
            co_await self->endEarly(pid);
        }
        // One that ended before serving leaves this attempt to a start here.
        if (taken != Attempt::Failed)
            co_return taken;
    }
    _early.reset();
    if (_beforeStart)
        _beforeStart(port);
    _lastArguments = arguments;
    // Through its keeper, which ends it once this process has ended (the
    // keeper then runs rclone in the same process).
    EarlyRclone::KeptStart kept = EarlyRclone::keptStart(executable, arguments);
    auto process = std::make_unique<QProcess>();
    process->setProgram(kept.program);
    process->setArguments(kept.arguments);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QDir::rootPath());
    // No pipes to us: rclone may go on writing after this process has ended.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    prepareChildProcess(*process, ChildSession::Detached, kept.readEnd);
    QProcess *const raw = process.get();
    _process = std::move(process);
    raw->start();

    QPointer<QProcess> guard(raw);
    const bool started = co_await waitUntilStarted(raw);
    if (started && guard)
        kept.started(raw->processId());
    else
        kept.failed();
    if (!started) {
        if (self && guard) {
            appLogError(QStringLiteral("Failed to start rclone process: ") + raw->errorString());
            self->_process.reset();
        }
        co_return Attempt::Failed;
    }
    const qint64 pid = raw->processId();
    // The limit runs on the process clock; the port is tested every probe
    // interval until then, and an rclone that ends is noticed at once.
    const qint64 deadline = Clock::get().nowMs() + kStartLimit.count();
    // A listener of this user whose process could not be told (it may have
    // closed the port in between, while our rclone failed to bind it) is
    // taken for ours only when nothing better is known at the limit.
    bool unknownListener = false;
    for (;;) {
        if (!self || !guard || self->_process.get() != raw)
            co_return Attempt::Failed;
        if (raw->state() == QProcess::NotRunning) {
            appLogWarning(QStringLiteral("rclone ended with exit code %1 before serving port %2")
                              .arg(raw->exitCode())
                              .arg(port));
            EarlyRclone::closeLifeline(pid);
            self->_process.reset();
            co_return _isPortInUse(port) ? Attempt::PortTaken : Attempt::Failed;
        }
        if (_isListening(port)) {
            // A program that took the port after the probe answers there
            // too, before rclone has failed to bind it.
            const std::optional<qint64> owner = processListeningOn(port, raw->processId());
            if (owner && *owner != raw->processId()) {
                appLogWarning(QStringLiteral("Port %1 is served by process %2, not by the rclone started for it")
                                  .arg(port)
                                  .arg(*owner));
                co_await self->_endStartedProcess();
                co_return Attempt::PortTaken;
            }
            if (owner) {
                self->_port = port;
                co_return Attempt::Started;
            }
            unknownListener = listeningSocketsAreOwn(port);
        } else {
            unknownListener = false;
        }
        if (Clock::get().nowMs() >= deadline) {
            if (unknownListener && raw->state() != QProcess::NotRunning) {
                self->_port = port;
                co_return Attempt::Started;
            }
            break;
        }
        co_await probeWait(raw);
    }
    appLogWarning(QStringLiteral("rclone did not open port %1").arg(port));
    co_await self->_endStartedProcess();
    co_return Attempt::Failed;
}

QCoro::Task<EmbeddedRcloneManager::Attempt> EmbeddedRcloneManager::_takeOverEarly(qint64 pid, int port)
{
    QPointer<EmbeddedRcloneManager> self(this);
    const qint64 deadline = Clock::get().nowMs() + kStartLimit.count();
    for (;;) {
        if (!EarlyRclone::running(pid)) {
            appLogWarning(QStringLiteral("The rclone started ahead (process %1) ended before serving port %2")
                              .arg(pid)
                              .arg(port));
            co_return Attempt::Failed;
        }
        if (_isListening(port)) {
            const std::optional<qint64> owner = processListeningOn(port, pid);
            if (owner && *owner == pid) {
                appLogInfo(QStringLiteral("Took over the rclone started ahead (process %1)").arg(pid));
                self->_port = port;
                co_return Attempt::Started;
            }
            if (owner) {
                appLogWarning(QStringLiteral("Port %1 is served by process %2, not by the rclone started for it")
                                  .arg(port)
                                  .arg(*owner));
                co_return Attempt::PortTaken;
            }
        }
        if (Clock::get().nowMs() >= deadline) {
            appLogWarning(QStringLiteral("rclone did not open port %1").arg(port));
            co_return Attempt::Failed;
        }
        co_await Clock::get().sleep(kProbeInterval);
        if (!self)
            co_return Attempt::Failed;
    }
}

QCoro::Task<> EmbeddedRcloneManager::endEarly(qint64 pid)
{
    if (const auto early = EarlyRclone::pending(); early && early->pid == pid)
        EarlyRclone::take();
    const bool ours = isEmbeddedRcloneOfOurs(pid);
    // Its keeper ends it too once the lifeline closes.
    EarlyRclone::closeLifeline(pid);
    if (ours)
        co_await killProcessAndWait(pid, Clock::get().scaled(Ms(5000)));
    EarlyRclone::collect(pid);
}

void EmbeddedRcloneManager::endPendingEarly()
{
    if (const std::optional<EarlyRcloneProcess> early = EarlyRclone::take())
        endEarlyNow(early->pid);
}

QCoro::Task<> EmbeddedRcloneManager::_endStartedProcess()
{
    if (!_process)
        co_return;
    QPointer<EmbeddedRcloneManager> self(this);
    const qint64 pid = _process->processId();
    if (pid > 0) {
        const Ms limit = Clock::get().scaled(Ms(5000));
        co_await killProcessAndWait(pid, limit);
        EarlyRclone::closeLifeline(pid);
    }
    if (self)
        self->stop();
}

void EmbeddedRcloneManager::stop()
{
    endPendingEarly();
    if (_earlyPid) {
        endEarlyNow(_earlyPid);
        _earlyPid = 0;
    }
    if (_process) {
        const qint64 pid = _process->processId();
        if (_process->state() != QProcess::NotRunning) {
            _process->kill();
            _process->waitForFinished(5000);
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
        co_await killProcessAndWait(pid, Clock::get().scaled(Ms(5000)));
        EarlyRclone::collect(pid);
    }
}

QCoro::Task<> EmbeddedRcloneManager::kill()
{
    if (_port == -1)
        co_return;
    QPointer<EmbeddedRcloneManager> self(this);
    if (_process && _process->state() != QProcess::NotRunning) {
        co_await _endStartedProcess();
    } else if (const std::optional<qint64> pid = processListeningOn(_port)) {
        // Adopted: the process serving the port, when it is still an rclone
        // of ours.
        if (isEmbeddedRcloneOfOurs(*pid)) {
            const Ms limit = Clock::get().scaled(Ms(5000));
            if (!co_await killProcessAndWait(*pid, limit))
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

QString EmbeddedRcloneManager::selfUpdateRefusal(const QString &executable)
{
    QString why;
    return selfUpdatePossible(executable, &why) ? QString() : why;
}

QCoro::Task<int> EmbeddedRcloneManager::selfUpdate(QString rclonePath)
{
    const QString exe = getRcloneExecutablePath(rclonePath);
    if (exe.isEmpty()) {
        appLogError(QStringLiteral("Rclone executable path is empty"));
        co_return -1;
    }
    QString why;
    if (!selfUpdatePossible(exe, &why)) {
        appLogError(QStringLiteral("Rclone self-update is not possible for %1: %2").arg(exe, why));
        co_return -2;
    }
    QPointer<EmbeddedRcloneManager> self(this);
    if (_port != -1) {
        co_await kill();
        co_await Clock::get().sleep(Ms(1000));
        if (!self)
            co_return -3;
    }
    // The user's own file: no elevation.
    const QStringList arguments{QStringLiteral("selfupdate")};
    const std::optional<Ms> noLimit;
    const ProcessResult run = co_await runProgram(exe, arguments, noLimit);
    const int code = run.started ? run.exitCode : -2;
    if (!self)
        co_return -3;
    const RcloneStartResponse response = co_await self->_start();
    if (!self || !response.success) {
        appLogError(QStringLiteral("Failed to start rclone after self update"));
        co_return -3;
    }
    co_await ConnectionController::instance().updateInternalConnectionInfo();
    co_return code;
}

#include "embedded_rclone_manager.moc"
