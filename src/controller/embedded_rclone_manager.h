#pragma once

#include "controller/rclone_flag_check.h"
#include "model/connection_info.h"
#include "platform/early_rclone.h"
#include "util/clock.h"
#include "util/rclone_flag_rules.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class Preferences;
class QProcess;

// The embedded rclone's settings as the preference store holds them.
struct RcloneSettings {
    bool logEnabled = false;
    QString logFilePath; // the log folder joined with the file name; "" with logging off
    QString logLevel; // rclone's "--log-level" text; "" with logging off
    QString globalFlags;
    QString configPath; // "" for rclone's own default
    QString rclonePath; // "" for the rclone beside the application
};

// Reads the embedded rclone's settings from `prefs` (the same keys and
// defaults as SettingsState).
RcloneSettings loadRcloneSettings(const Preferences &prefs);
// The same, from the application's preference store.
RcloneSettings savedRcloneSettings();

struct RcloneStartResponse {
    bool success = false; // the embedded rclone answers, started or adopted
    QString message; // for the user or the log
};

// The rclone remote-control daemon of this window process, on a free
// loopback port from kFirstPort, reached through the internal connection.
// Started in a session of its own, away from our terminal, and tied to this
// process by its keeper (platform/rclone_keeper.h): it ends when this
// process ends, unless leaveRunning() lets it go on. An rclone of ours
// that already serves the saved internal connection (this user's, against
// this home's password file) and answers our account is adopted instead.
//
// The rc account is a fixed user name and a random password kept in the
// encrypted store. rclone checks it against the password file its command
// line names (--rc-htpasswd: the user name and a hash of the password,
// readable by the owner only); the password itself never reaches rclone,
// and the RCLONE_RC_* variables are dropped from the environment it starts
// in. So is every other variable of rclone's but the configuration file's
// path and password (EarlyRclone::passedToRclone): its remotes are those of
// its configuration file, none defined or overridden by the user's
// environment. The configuration password reaches rclone only through that
// environment (RCLONE_CONFIG_PASS), never through its command line or our
// own environment.
//
// Its parts are kept by concern: the account in embedded_rclone_account.cpp,
// the start in embedded_rclone_start.cpp, the self-update in
// embedded_rclone_self_update.cpp, ports, adoption and ending rclone in
// embedded_rclone_manager.cpp; what an executable makes of the global flags
// is learned by RcloneFlagCheck::Learning.
class EmbeddedRcloneManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstPort = EarlyRclone::kFirstPort;
    // Each start attempt gives rclone at most kStartLimit to open its port,
    // testing it every kProbeInterval; an rclone that ends ends its attempt
    // at once.
    static constexpr Ms kStartLimit{10000};
    static constexpr Ms kProbeInterval{10};
    // A port found free can be taken by another program before rclone binds
    // it; rclone then ends at once and the start moves on to the next free
    // port, on at most this many ports in all.
    static constexpr int kPortAttempts = 3;
    static inline const QString kExecutableName = QStringLiteral("rclone");
    static constexpr const char *kS3DirectoryMarkers = kDirectoryMarkersFlag;

    static EmbeddedRcloneManager &instance();
    // Drops the process's manager (tests); a process it started keeps running.
    static void resetInstance();
    ~EmbeddedRcloneManager() override;

    // The rc account of the embedded rclone. The password is made at random
    // the first time it is asked for and kept as "tarn.rcPassword".
    // The file rclone checks the account against ("<user>:{SHA}<hash>",
    // readable by the owner only, beside the preference file), and writing it.
    static QString rcPasswordFilePath();
    // `rewritten` tells whether the file had to be written (it held another
    // line, or nothing).
    static QString writeRcPasswordFile(bool *rewritten = nullptr);
    // The plan of the last start that worked, from which the launcher starts
    // rclone early at the next start (beside the preference file). Kept
    // only for a start whose command line and environment hold no secret
    // and no log file.
    static QString earlyPlanPath();
    static QString rcUserName();
    static QString rcPassword();
    // The internal connection to an embedded rclone on `port`.
    static ConnectionInfoPtr makeInternalConnection(int port);

    // Adopts a running embedded rclone or starts one. On success stores
    // `configPath` (as given) and the executable used in the settings, and
    // looks after the config file's mode (done once configFileGuarded()
    // returns): rclone's default config file, which the application adopts
    // for its rclone, is made readable by its owner only; a file the user
    // chose is left as it is, with a warning in the log when other users can
    // read it.
    QCoro::Task<RcloneStartResponse> start(QString configPath, QString globalFlags, QString logFilePath,
                                           QString rclonePath, bool logEnabled, QString logLevel);
    // Returns once the config file of the last successful start is looked
    // after.
    QCoro::Task<> configFileGuarded();
    // Ends the embedded rclone and starts it with new settings; the selected
    // connection is selected again (the internal one moved to the new port
    // when the port changed).
    QCoro::Task<RcloneStartResponse> restart(bool logEnabled, QString logFilePath, QString logLevel,
                                             QString globalFlags, QString configPath, QString rclonePath);
    // rclone's own "selfupdate" of the executable, then a start. Gives
    // rclone's exit code; -1 without an executable; -2 when it could not be
    // run, or when the executable is not the user's own (a package-managed
    // rclone is updated by its package manager); -3 when rclone does not
    // come up again afterwards.
    QCoro::Task<int> selfUpdate(QString rclonePath);
    // Why rclone's self-update may not replace `executable` (English, for the
    // log); "" when it may.
    static QString selfUpdateRefusal(const QString &executable);
    // Ends the rclone the launcher started for this process while nobody
    // has taken it over (a process that ends early needs none).
    static void endPendingEarly();
    // Every rclone of ours is ended the same way: asked first (SIGTERM), so
    // that it unmounts what it mounted, and killed only when it has not
    // ended after RcloneKeeper::stopGraceMs().
    //
    // Ends the process started here (or by the launcher for this process),
    // if any, and waits for it; port() becomes -1.
    void stop();
    // This process ends without ending its rclone: the one in use runs on
    // by itself (one started ahead and not taken over is ended).
    void leaveRunning();
    // Ends the rclones of this home (serving against its password file)
    // that no running application keeps, other than the one in use: ones
    // left by an application that could not end them.
    QCoro::Task<> endLeftoverRclones();
    // Ends the rclone serving port() (the one started here, or the adopted
    // one found by its port), after asking it to unmount what it mounted
    // (mount/unmountall), and waits for it; nothing when port() is -1. No
    // other process is touched.
    QCoro::Task<> kill();
    // True (and port() set) when the saved internal connection is served by
    // an rclone of ours that answers core/version with 200 to our account.
    // Nothing is sent to a port another program serves.
    QCoro::Task<bool> checkCurrentRcloneProcess();

    // The executable: the settings' path when a file is there, else rclone
    // beside our executable, else rclone on PATH; "" when none is found.
    static QString getRcloneExecutablePath(const QString &settingsSavedPath);
    // The same without a word in the log.
    static QString findRcloneExecutable(const QString &settingsSavedPath);
    // Begins learning what the executable `settings` name makes of their
    // global flags when nothing is stored for them, so that a start soon
    // after finds it known (start-up calls it before its other steps).
    void learnGlobalFlagsAhead(const RcloneSettings &settings);
    // On a first start (nothing stored of the executable's flags, no rclone
    // of an earlier start saved), starts the attempt the flags most likely
    // come to while the application loads; the start takes it over when it
    // is exactly the one to start and ends it otherwise.
    void startAheadOfFirstStart(const RcloneSettings &settings);
    // The first port from the first port on that nothing listens on; -1 when none.
    // The first free port from `from` (the configured first port when -1) on.
    int getAvailablePort(int from = -1) const;
    static bool _isPortInUse(int port);
    // Whether something accepts connections on 127.0.0.1:`port` (the test
    // of a started rclone's port).
    static bool _isListening(int port);

    int port() const { return _port; }
    // The config file the rclone was started with ("" for rclone's default).
    QString configPath() const { return _configPath; }
    QString rcloneExePath() const { return _rcloneExePath; }
    // The process id of the rclone started here; 0 when none.
    qint64 processId() const;
    // The arguments of the last start attempt (never holding a secret).
    QStringList lastArguments() const { return _lastArguments; }

    // Where the port search begins (tests).
    void setFirstPort(int port) { _firstPort = port; }
    // Runs just before rclone is started on `port` (tests: another program
    // takes the port between the probe and rclone's bind).
    void setBeforeStartHook(std::function<void(int port)> hook) { _beforeStart = std::move(hook); }

    struct ConfigGuard;

private:
    EmbeddedRcloneManager() = default;
    QCoro::Task<RcloneStartResponse> _start();
    QCoro::Task<RcloneStartResponse> executeEmbeddedRclone(bool logEnabled, QString logFilePath, QString logLevel,
                                                           QString globalFlags, QString configPath,
                                                           QString rclonePath);
    enum class Attempt { Started, Failed, PortTaken };
    // How a start went and the port it ended on: where rclone started or
    // failed, or the last port found taken. A start that goes on does so on
    // that port or further up, never back on one another program let go of.
    template<class Outcome>
    struct OnPort {
        Outcome outcome;
        int port;
    };
    // Starts rclone on `port`, moving upwards while another program takes
    // the port first (PortTaken once kPortAttempts ports were taken).
    QCoro::Task<OnPort<Attempt>> _tryStartProcess(QString executable, QStringList arguments, int port,
                                                  QProcessEnvironment environment);
    // portsTaken: every port tried was taken by another program, which no
    // attempt with fewer flags mends.
    enum class StartOutcome { started, startedWithoutFlags, failed, portsTaken };
    // The start attempts in their order from `first` on, with their warnings.
    QCoro::Task<OnPort<StartOutcome>> runAttempts(RcloneFlagCheck::Attempt first, QString exe,
                                                  QStringList arguments, QStringList base, QString globalFlags,
                                                  int port, QProcessEnvironment environment);
    QCoro::Task<Attempt> _startOnPort(QString executable, QStringList arguments, int port,
                                      QProcessEnvironment environment);
    // Waits for the rclone the launcher started to serve `port`.
    QCoro::Task<Attempt> _takeOverEarly(qint64 pid, int port);
    // Ends the rclone the launcher started, when it is one of ours, and
    // forgets it.
    QCoro::Task<> endEarly(qint64 pid);
    void removeLogFile();
    QCoro::Task<> _endStartedProcess();
    // The command line of a start on `port`: the fixed part (`base`) and
    // that with the allowed global flags, the backend options among them and
    // the flags that change what paths name as `known` tells
    // (readGlobalFlags); the rc password file is written first (nullopt when
    // it cannot be).
    struct StartCommand {
        QStringList base;
        QStringList arguments;
        // The backend options and the secret global flags,
        // "RCLONE_NAME=value": they reach rclone only through its
        // environment, and only with the global flags. (What rclone echoes
        // of its environment at start-up goes to its standard error, which
        // is not kept, before its log file opens.)
        QStringList environment;
    };
    static std::optional<StartCommand> startCommand(int port, bool logEnabled, const QString &logFilePath,
                                                    const QString &logLevel, const QString &globalFlags,
                                                    const QString &configPath,
                                                    const std::optional<RcloneFlagCheck::Verdict> &known,
                                                    bool *passwordRewritten, QStringList *refused);
    // The environment rclone starts in: ours without rclone's variables
    // (EarlyRclone::passedToRclone).
    static QProcessEnvironment rcloneEnvironment();

    int _port = -1;
    // kFirstPort, or TARN_FIRST_RCLONE_PORT where the test environment
    // gives each test process its own, so parallel tests that start the
    // application do not all race for the same ports.
    int _firstPort = firstPortFromEnvironment();
    static int firstPortFromEnvironment();
    std::unique_ptr<QProcess> _process;
    bool _logEnabled = false;
    QString _logFilePath;
    QString _logLevel;
    QString _globalFlags;
    QString _configPath;
    QString _rclonePath;
    QString _rcloneExePath;
    QStringList _lastArguments;
    // The names of the environment variables that carry secret global flags
    // (left out of the start attempt without global flags).
    QStringList _flagVariables;
    // The rclone the launcher started, running the first attempt's command.
    struct EarlyCandidate {
        qint64 pid = 0;
        int port = 0;
        QStringList arguments;
    };
    std::optional<EarlyCandidate> _early;
    // That rclone once taken over: this manager's, as one started here.
    qint64 _earlyPid = 0;
    std::function<void(int)> _beforeStart;
    RcloneFlagCheck::Learning _flagLearning;
    std::shared_ptr<ConfigGuard> _configGuard;
};
