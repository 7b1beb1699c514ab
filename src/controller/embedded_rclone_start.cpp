#include "controller/embedded_rclone_manager.h"

#include "controller/connection_controller.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "db/settings_store.h"
#include "l10n/localization_scope.h"
#include "platform/process_launch.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/signal_latch.h"
#include "util/started_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <qcoro6/qcoro/qcorosignal.h>

// The start of the embedded rclone: adopting one that runs already, else
// its command line and environment, the start attempts with and without
// the global flags, and taking over an rclone started ahead for this start.

// Its own namespace: the sources of an area compile in batches.
namespace embedded_start {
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

// `arguments` without the directory-markers flag.
QStringList withoutDirectoryMarkers(QStringList arguments)
{
    arguments.removeAll(QLatin1String(EmbeddedRcloneManager::kS3DirectoryMarkers));
    return arguments;
}

// A command of the embedded rclone serving `port` instead of the port it
// names.
QStringList onPort(QStringList arguments, int port)
{
    const QString address = QString::fromStdString(EarlyRclone::addressArgument(port));
    const QString any = address.left(address.lastIndexOf(QLatin1Char(':')) + 1);
    for (QString &argument : arguments) {
        if (argument.startsWith(any))
            argument = address;
    }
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
} // namespace embedded_start

struct EmbeddedRcloneManager::ConfigGuard {
    SignalLatch done;
};

namespace embedded_start {
QCoro::Task<> runConfigGuard(QString executable, QString configPath,
                             std::shared_ptr<EmbeddedRcloneManager::ConfigGuard> guard)
{
    co_await embedded_start::guardConfigFile(executable, configPath);
    guard->done.release();
}
} // namespace embedded_start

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
        startTask(embedded_start::runConfigGuard(self->_rcloneExePath, self->_configPath, guard), QStringLiteral("Guarding the rclone configuration file"));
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
    bool adopted = false;
    if (!savedIsEarly)
        adopted = co_await checkCurrentRcloneProcess();
    if (adopted) {
        if (!self)
            co_return RcloneStartResponse{};
        if (early)
            co_await self->endEarly(early->pid);
        if (!self)
            co_return RcloneStartResponse{};
        appLogInfo(QStringLiteral("Rclone is already running on port %1").arg(self->_port));
        co_return RcloneStartResponse{true, embedded_start::adoptedMessage(self->_port)};
    }
    if (!self)
        co_return RcloneStartResponse{};
    removeLogFile();
    RcloneStartResponse response = co_await executeEmbeddedRclone(_logEnabled, _logFilePath, _logLevel,
                                                                  _globalFlags, _configPath, _rclonePath);
    response.success = self && self->_port != -1;
    co_return response;
}

void EmbeddedRcloneManager::learnGlobalFlagsAhead(const RcloneSettings &settings)
{
    const QString executable = findRcloneExecutable(settings.rclonePath);
    if (!executable.isEmpty())
        _flagLearning.ahead(executable, settings.globalFlags);
}

void EmbeddedRcloneManager::removeLogFile()
{
    if (_logEnabled && !_logFilePath.isEmpty() && QFileInfo::exists(_logFilePath))
        QFile::remove(_logFilePath);
}

std::optional<EmbeddedRcloneManager::StartCommand>
EmbeddedRcloneManager::startCommand(int port, bool logEnabled, const QString &logFilePath, const QString &logLevel,
                                    const QString &globalFlags, const QString &configPath,
                                    const std::optional<RcloneFlagCheck::Verdict> &known, bool *passwordRewritten,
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
    const RcloneGlobalFlags flags = readGlobalFlags(globalFlags, known ? std::optional(known->backendFlags) : std::nullopt,
                                                    known ? std::optional(known->pathFlags) : std::nullopt);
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
    QStringList left;
    for (const QString &name : environment.keys()) {
        if (!EarlyRclone::passedToRclone(name.toStdString())) {
            environment.remove(name);
            if (name.compare(QLatin1String(EarlyRclone::kEnvironmentName), Qt::CaseInsensitive) != 0)
                left << name;
        }
    }
    // Names only: a value may be a secret.
    if (!left.isEmpty())
        appLogInfo(QStringLiteral("Variables of the environment not passed to the embedded rclone (its remotes are "
                                  "its configuration file's, its flags the settings'): ")
                   + left.join(QLatin1Char(' ')));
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
    // Nor one whose global flags may hold a secret (a flag with a value may
    // be a backend option until rclone has told): its environment is the
    // start's.
    if (exe.isEmpty() || RcloneFlagCheck::stored(prefs, exe, settings.globalFlags)
        || !readGlobalFlags(settings.globalFlags).environment.isEmpty())
        return;
    const int port = getAvailablePort();
    if (port < 0)
        return;
    const QString configPath = QFileInfo(settings.configPath).isFile() ? settings.configPath : QString();
    const std::optional<StartCommand> command =
        startCommand(port, settings.logEnabled, settings.logFilePath, settings.logLevel, settings.globalFlags,
                     configPath, std::nullopt, nullptr, nullptr);
    if (!command)
        return;
    if (const auto early = embedded_start::startWithoutMarkersAhead(exe, command->arguments, rcloneEnvironment(), port))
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
        co_return RcloneStartResponse{false, embedded_start::notFoundMessage()};
    }
    // Which of the global flags are backend options (their values reach
    // rclone through its environment only) is learned from the executable;
    // until it is known, every flag with a value is taken for one.
    const std::optional<RcloneFlagCheck::Verdict> storedVerdict =
        RcloneFlagCheck::stored(Preferences::instance(), _rcloneExePath, globalFlags);
    appLogInfo(QStringLiteral("Embedded Rclone Path = %1, logEnabled = %2, logFilePath = %3, logLevel = %4, "
                              "globalFlags = %5, configPath = %6")
                   .arg(_rcloneExePath, logEnabled ? QStringLiteral("true") : QStringLiteral("false"), logFilePath,
                        logLevel,
                        redactedGlobalFlags(globalFlags, storedVerdict ? std::optional(storedVerdict->backendFlags)
                                                                       : std::nullopt),
                        configPath));

    int port = early ? early->port : getAvailablePort();
    if (port < 0) {
        appLogError(QStringLiteral("No free port from %1 on for rclone").arg(_firstPort));
        co_return RcloneStartResponse{false, embedded_start::failedMessage(_firstPort)};
    }
    if (logEnabled && !logFilePath.trimmed().isEmpty())
        embedded_start::prepareLogFile(logFilePath);
    bool passwordRewritten = false;
    const auto commandFor = [&](const std::optional<RcloneFlagCheck::Verdict> &known, QStringList *refused) {
        bool rewritten = false;
        std::optional<StartCommand> made = startCommand(port, logEnabled, logFilePath, logLevel, globalFlags,
                                                        configPath, known, &rewritten, refused);
        passwordRewritten = passwordRewritten || rewritten;
        return made;
    };

    QProcessEnvironment environment = rcloneEnvironment();
    const QString configPassword = SettingsController::instance().rcloneConfigPassword();
    if (!configPassword.isEmpty())
        environment.insert(QStringLiteral("RCLONE_CONFIG_PASS"), configPassword);

    QPointer<EmbeddedRcloneManager> self(this);
    const QString exe = _rcloneExePath;
    // One started before this start (by the launcher, or while the
    // application loaded) ran in another environment, maybe against an
    // earlier password file.
    const bool startedBefore = early.has_value();
    if (!early && globalFlags.contains(QLatin1String(kS3DirectoryMarkers)) && !storedVerdict) {
        // Nothing is known yet of what this executable makes of the flags (a
        // first start): the attempt without the directory-markers flag, the
        // one the rclone of the distributions takes, starts beside the
        // learning and is taken over when it is the first that works (only
        // without flags that might go to its environment).
        const std::optional<StartCommand> ahead = commandFor(std::nullopt, nullptr);
        if (!ahead)
            co_return RcloneStartResponse{false, embedded_start::failedMessage(port)};
        if (ahead->environment.isEmpty())
            early = embedded_start::startWithoutMarkersAhead(exe, ahead->arguments, environment, port);
    }
    const std::optional<RcloneFlagCheck::Verdict> known = co_await _flagLearning.verdict(exe, globalFlags);
    if (!self)
        co_return RcloneStartResponse{};
    QStringList refused;
    const std::optional<StartCommand> command = commandFor(known, &refused);
    if (!command)
        co_return RcloneStartResponse{false, embedded_start::failedMessage(port)};
    if (!refused.isEmpty())
        appLogWarning(QStringLiteral("Global flags not passed to rclone: ") + refused.join(QLatin1Char(' ')));
    QStringList base = command->base;
    QStringList arguments = command->arguments;
    appLogDebug(QStringLiteral("rclone args: ") + arguments.join(QLatin1Char(' ')));
    self->_flagVariables.clear();
    for (const QString &entry : command->environment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        environment.insert(name, entry.section(QLatin1Char('='), 1));
        self->_flagVariables << name;
    }
    const bool secretFlags = !command->environment.isEmpty();

    const RcloneFlagCheck::Attempt first = known ? known->attempt : RcloneFlagCheck::Attempt::allFlags;
    if (early) {
        // Taken over only when it runs exactly the first attempt's command;
        // one started before, only in the same environment and against the
        // same password file.
        const QStringList firstArguments = embedded_start::attemptArguments(first, arguments, base, globalFlags);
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
                co_return RcloneStartResponse{false, embedded_start::failedMessage(port)};
            base = embedded_start::onPort(base, fresh);
            arguments = embedded_start::onPort(arguments, fresh);
            port = fresh;
        }
        early.reset();
    }
    OnPort<StartOutcome> outcome =
        co_await self->runAttempts(first, exe, arguments, base, globalFlags, port, environment);
    if (!self)
        co_return RcloneStartResponse{};
    if (outcome.outcome == StartOutcome::failed && first != RcloneFlagCheck::Attempt::allFlags) {
        // What was learned did not hold: no attempt is left out then.
        appLogWarning(QStringLiteral("rclone did not start without the flags it was known to refuse; trying again "
                                     "with all global flags"));
        outcome = co_await self->runAttempts(RcloneFlagCheck::Attempt::allFlags, exe, arguments, base, globalFlags,
                                             outcome.port, environment);
        if (!self)
            co_return RcloneStartResponse{};
    }
    port = outcome.port;
    self->_early.reset();
    // The launcher starts the next rclone from this one's command, unless
    // the environment holds a secret or the log file is emptied first.
    const bool failed = outcome.outcome == StartOutcome::failed || outcome.outcome == StartOutcome::portsTaken;
    if (failed || !configPassword.isEmpty() || secretFlags
        || self->_lastArguments.contains(QLatin1String("--log-file")))
        EarlyRclone::removePlan(earlyPlanPath());
    else
        EarlyRclone::savePlan(earlyPlanPath(), exe, self->_port, self->_lastArguments);
    if (outcome.outcome == StartOutcome::started)
        co_return RcloneStartResponse{true, embedded_start::startedMessage()};
    if (outcome.outcome == StartOutcome::startedWithoutFlags)
        co_return RcloneStartResponse{true, embedded_start::startedWithoutFlagsMessage()};
    appLogError(QStringLiteral("Failed to start rclone on port %1").arg(port));
    self->stop();
    co_return RcloneStartResponse{false, embedded_start::failedMessage(port)};
}

QCoro::Task<EmbeddedRcloneManager::OnPort<EmbeddedRcloneManager::StartOutcome>>
EmbeddedRcloneManager::runAttempts(RcloneFlagCheck::Attempt first, QString exe, QStringList arguments,
                                   QStringList base, QString globalFlags, int port, QProcessEnvironment environment)
{
    using RcloneFlagCheck::Attempt;
    QPointer<EmbeddedRcloneManager> self(this);
    const bool markers = globalFlags.contains(QLatin1String(kS3DirectoryMarkers));
    // Each attempt goes on from the port the one before ended on.
    OnPort<EmbeddedRcloneManager::Attempt> tried{EmbeddedRcloneManager::Attempt::Failed, port};
    const auto outcome = [&tried](StartOutcome started) {
        if (tried.outcome == EmbeddedRcloneManager::Attempt::Started)
            return OnPort<StartOutcome>{started, tried.port};
        return OnPort<StartOutcome>{tried.outcome == EmbeddedRcloneManager::Attempt::PortTaken
                                        ? StartOutcome::portsTaken
                                        : StartOutcome::failed,
                                    tried.port};
    };
    if (first == Attempt::allFlags) {
        tried = co_await _tryStartProcess(exe, arguments, tried.port, environment);
        if (!self)
            co_return OnPort<StartOutcome>{StartOutcome::failed, tried.port};
    } else {
        appLogInfo(QStringLiteral("%1 is known to refuse the global flags \"%2\": the attempts with them are left out")
                       .arg(exe, redactedGlobalFlags(globalFlags)));
    }
    // Ports that others took first are no fault of the flags: fewer flags
    // would not mend that.
    if (tried.outcome == EmbeddedRcloneManager::Attempt::Failed && markers && first != Attempt::noFlags) {
        appLogWarning(QStringLiteral("Retrying without --s3-directory-markers"));
        tried = co_await self->_tryStartProcess(exe, embedded_start::withoutDirectoryMarkers(arguments), tried.port,
                                                environment);
        if (!self)
            co_return OnPort<StartOutcome>{StartOutcome::failed, tried.port};
    }
    if (tried.outcome != EmbeddedRcloneManager::Attempt::Failed)
        co_return outcome(StartOutcome::started);

    appLogWarning(QStringLiteral("Retrying without global flags"));
    for (const QString &name : std::as_const(self->_flagVariables))
        environment.remove(name);
    tried = co_await self->_tryStartProcess(exe, base, tried.port, environment);
    co_return outcome(StartOutcome::startedWithoutFlags);
}

QCoro::Task<EmbeddedRcloneManager::OnPort<EmbeddedRcloneManager::Attempt>>
EmbeddedRcloneManager::_tryStartProcess(QString executable, QStringList arguments, int port,
                                        QProcessEnvironment environment)
{
    QPointer<EmbeddedRcloneManager> self(this);
    for (int attempt = 1;; ++attempt) {
        const Attempt result =
            co_await _startOnPort(executable, embedded_start::onPort(arguments, port), port, environment);
        if (result != Attempt::PortTaken || !self)
            co_return OnPort<Attempt>{self ? result : Attempt::Failed, port};
        // Not rclone's fault nor its flags': another program holds the port.
        // Upwards from the taken port: several programs starting at once
        // would otherwise meet again on the same first free ports.
        const int next = attempt < kPortAttempts ? self->getAvailablePort(port + 1) : -1;
        if (next < 0) {
            appLogError(QStringLiteral("Port %1 was taken before rclone could bind it; no further port is tried")
                            .arg(port));
            co_return OnPort<Attempt>{Attempt::PortTaken, port};
        }
        appLogWarning(QStringLiteral("Port %1 was taken before rclone could bind it; trying port %2").arg(port).arg(next));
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
    // The limit runs on the clock of limits; the port is tested every probe
    // interval until then, and an rclone that ends is noticed at once.
    const qint64 deadline = Clock::forLimits().nowMs() + kStartLimit.count();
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
        if (Clock::forLimits().nowMs() >= deadline) {
            if (unknownListener && raw->state() != QProcess::NotRunning) {
                self->_port = port;
                co_return Attempt::Started;
            }
            break;
        }
        co_await embedded_start::probeWait(raw);
    }
    appLogWarning(QStringLiteral("rclone did not open port %1").arg(port));
    co_await self->_endStartedProcess();
    co_return Attempt::Failed;
}

QCoro::Task<EmbeddedRcloneManager::Attempt> EmbeddedRcloneManager::_takeOverEarly(qint64 pid, int port)
{
    QPointer<EmbeddedRcloneManager> self(this);
    const qint64 deadline = Clock::forLimits().nowMs() + kStartLimit.count();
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
        if (Clock::forLimits().nowMs() >= deadline) {
            appLogWarning(QStringLiteral("rclone did not open port %1").arg(port));
            co_return Attempt::Failed;
        }
        co_await Clock::get().sleep(kProbeInterval);
        if (!self)
            co_return Attempt::Failed;
    }
}

#include "embedded_rclone_start.moc"
