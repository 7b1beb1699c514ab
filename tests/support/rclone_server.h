#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <QList>

#include <memory>

// The `rclone rcd` processes running on this machine against the rc account
// file `passwordFile` (an embedded rclone's: its --rc-htpasswd).
QList<qint64> rcloneServersOfAccount(const QString &passwordFile);
// The parent of process `pid`; 0 when it is gone.
qint64 parentProcessOf(qint64 pid);
// Whether this process's mount table names `point` (a mount whose rclone
// was killed stays there, dead).
bool inMountTable(const QString &point);
// A system program by its name, never one of the test's PATH; "" when missing.
QString systemProgram(const QString &name);
// For a shell started in a mount namespace of its own (unshare -m): a
// command that drops the namespace's copies of FUSE mounts. Such a copy
// keeps another test's mount alive after that test unmounted it: its
// rclone goes on serving the mount, and lists it, until the namespace
// ends. Empty where umount is missing.
QString dropFuseMountCopies();

// A real `rclone rcd` on 127.0.0.1 for one test: its own temporary config
// (local folders under a temp dir with `alias` remotes pointing at them), its
// own cache folder, rc user and password through the environment. start()
// waits until core/version answers 200; the destructor stops it (core/quit,
// then kill) and removes its files. Several can run at once.
class RcloneServer {
public:
    struct Options {
        // An alias remote and a folder "<root>/data/<name>" for each name.
        QStringList aliasRemotes{QStringLiteral("left"), QStringLiteral("right")};
        // Extra config sections appended verbatim.
        QString extraConfig;
        // Extra command-line arguments for `rclone rcd`.
        QStringList extraArgs;
        // Where rclone writes its log instead of stderr (then nothing of it
        // passes through this process while it runs); log() reads it. A path
        // as rclone sees it, so not for a confined server.
        QString logFile;
        // rclone runs in a mount namespace of its own, chrooted into a
        // folder of the server's ("<root>/fs"): its "/" is that folder, so
        // a test of "delete /" can only ever reach it. Needs root; start()
        // fails where it cannot be set up.
        bool confined = false;
        // A confined rclone with a /proc of its own (in a PID namespace of
        // its own, where only its processes are): core/command, which
        // starts rclone again, needs it.
        bool ownProc = false;
        // The folder rclone runs in (its working folder), where a remote of
        // type local reads a path without a leading "/"; "" for this
        // process's. Not for a confined server.
        QString workingFolder;
        // Variables set in rclone's environment besides this process's
        // ("HOME=/srv/far").
        QStringList environment;
        QString user = QStringLiteral("tarntest");
        QString password = QStringLiteral("tarn-test-password");
    };

    struct Reply {
        int status = 0; // 0 when no HTTP answer came
        QByteArray body;
        QJsonObject json;
    };

    RcloneServer();
    explicit RcloneServer(Options options);
    ~RcloneServer();
    RcloneServer(const RcloneServer &) = delete;
    RcloneServer &operator=(const RcloneServer &) = delete;

    // Starts rclone and waits until it answers core/version with 200. The
    // first start writes the config file; a start after stop() restarts
    // rclone on the file as it is.
    bool start(int timeoutMs = 20000);
    // Takes down the mounts a test left, then kills rclone.
    void stop();
    bool isRunning() const;

    int port() const { return _port; }
    // "http://127.0.0.1:<port>"
    QString address() const;
    QString user() const { return _options.user; }
    QString password() const { return _options.password; }
    QString root() const { return _dir->path(); }
    // The folder that is rclone's "/" when confined; "" otherwise.
    QString confinedRoot() const { return _options.confined ? root() + QStringLiteral("/fs") : QString(); }
    // Where rclone's own files and data live, as this process sees them.
    QString configPath() const { return confinedRoot() + root() + QStringLiteral("/rclone.conf"); }
    QString cacheDir() const { return confinedRoot() + root() + QStringLiteral("/cache"); }
    // The local folder behind an alias remote.
    QString dataDir(const QString &remote) const
    {
        return confinedRoot() + root() + QStringLiteral("/data/") + remote;
    }
    // Writes a file below an alias remote's folder (folders are made).
    bool writeFile(const QString &remote, const QString &relPath, const QByteArray &content) const;
    // What rclone printed on stderr (or its log file) so far.
    QString log() const;

    // A blocking rc call for test set-up and checks (not for the code under test).
    Reply call(const QString &endpoint, const QJsonObject &body = {}, bool withAuth = true) const;

    // A started rclone, confined (Options::confined) where this machine
    // allows it, else unconfined after the warning `fallback`; null when
    // neither starts.
    static std::unique_ptr<RcloneServer> startConfined(Options options, const char *fallback);

    // The rclone executable the tests use.
    static QString executable();
    // What that executable prints on stdout when run with `arguments` (its
    // help texts, for instance); "" when it does not finish.
    static QString output(const QStringList &arguments);

private:
    bool prepareConfinedRoot();

    Options _options;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _process;
    mutable QByteArray _stderr;
    int _port = 0;
};
