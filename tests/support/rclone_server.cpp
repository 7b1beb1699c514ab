/*
 * Runs a real `rclone rcd` as a child process and talks to it over HTTP. start() writes the config
 * file if there is none, builds the command line, reads the port from the output and polls
 * core/version through call(), which needs that port. stop() kills the process but leaves the
 * folder and the collected log, so start() can follow it. When confined, each path has two forms:
 * rclone sees root(), this process sees confinedRoot() + root(). The free functions at the end
 * look up system programs, processes and mounts.
 */
#include "rclone_server.h"

#include "platform/mount_table.h"


#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

RcloneServer::RcloneServer() : RcloneServer(Options{}) {}

RcloneServer::RcloneServer(Options options)
    : _options(std::move(options)), _dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tarn_rclone_XXXXXX"))
{
}

// The body runs before the members are destroyed, so rclone is killed before QTemporaryDir removes
// the folder it works in.
RcloneServer::~RcloneServer()
{
    stop();
}

QString RcloneServer::executable()
{
    // The variable wins over PATH and is taken as it stands. The result is empty when neither
    // names an rclone, and start() then fails.
    const QString env = qEnvironmentVariable("TARN_TEST_RCLONE");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::findExecutable(QStringLiteral("rclone"));
}

QString RcloneServer::output(const QStringList &arguments)
{
    QProcess process;
    process.start(executable(), arguments);
    // Also false when the program could not be started. The exit code is not looked at, so a
    // failing command still returns what it printed on stdout.
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString RcloneServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

bool RcloneServer::writeFile(const QString &remote, const QString &relPath, const QByteArray &content) const
{
    const QString path = dataDir(remote) + QLatin1Char('/') + relPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QString RcloneServer::log() const
{
    if (!_options.logFile.isEmpty()) {
        QFile f(_options.logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Reading drains the process's buffer, so the text is added to _stderr, which outlives the
    // process: after a restart the log holds the earlier runs too.
    if (_process)
        _stderr += _process->readAllStandardError();
    return QString::fromUtf8(_stderr);
}

bool RcloneServer::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

bool RcloneServer::prepareConfinedRoot()
{
    // rclone, the libraries it loads and an empty /dev/null to bind over.
    const QString fs = confinedRoot();
    const QString exe = executable();
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {exe});
    if (!ldd.waitForFinished(10000))
        return false;
    QStringList files;
    static const QRegularExpression path(QStringLiteral("(/\\S+)"));
    // A line such as "libc.so.6 => /lib/libc.so.6 (0x7f00)" gives /lib/libc.so.6. A statically
    // linked rclone gives no paths, and the loop below then has nothing to copy.
    for (const QString &line : QString::fromUtf8(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        for (auto it = path.globalMatch(line); it.hasNext();)
            files << it.next().captured(1);
    }
    for (const QString &file : files) {
        // Each library keeps its absolute path below the root, because the loader looks for it
        // there after the chroot. QFile::copy() refuses to overwrite, so without the exists()
        // check a restart, or a path listed twice, would fail.
        const QString target = fs + file;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::exists(target) && !QFile::copy(file, target))
            return false;
    }
    QDir().mkpath(fs + QStringLiteral("/bin"));
    // An empty folder for start() to mount a proc file system on when ownProc is set.
    QDir().mkpath(fs + QStringLiteral("/proc"));
    QDir().mkpath(fs + QStringLiteral("/dev"));
    // A bind mount needs an existing target, so this plain file stands where the real /dev/null is
    // bound over it.
    QFile null(fs + QStringLiteral("/dev/null"));
    if (!null.open(QIODevice::WriteOnly))
        return false;
    null.close();
    // "localhost" is this machine inside as well (rclone resolves it from
    // the hosts file, there is no resolver to ask).
    QDir().mkpath(fs + QStringLiteral("/etc"));
    QFile hosts(fs + QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::WriteOnly) || hosts.write("127.0.0.1 localhost\n::1 localhost\n") < 0)
        return false;
    hosts.close();
    // A restart finds the copy of the run before.
    const QString inner = fs + QStringLiteral("/bin/rclone");
    // The copy comes last, so its presence, which RcloneServe::start() checks, means that the
    // steps before it succeeded.
    return (QFile::exists(inner) || QFile::copy(exe, inner)) && QFile::setPermissions(inner, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser
                                                                     | QFile::ExeUser);
}

std::unique_ptr<RcloneServer> RcloneServer::startConfined(Options options, const char *fallback)
{
    options.confined = true;
    // Passed by copy, as the options are needed again for the second attempt.
    auto server = std::make_unique<RcloneServer>(options);
    if (server->start())
        return server;
    qWarning("%s", fallback);
    options.confined = false;
    // The assignment destroys the first server, and with it its process and folder, before the
    // unconfined one starts.
    server = std::make_unique<RcloneServer>(options);
    return server->start() ? std::move(server) : nullptr;
}

bool RcloneServer::start(int timeoutMs)
{
    if (!_dir->isValid() || executable().isEmpty())
        return false;
    // Also makes the folder that holds the config file; opening a file for writing does not create
    // its folders, and inside a new confined root this one is missing.
    QDir().mkpath(cacheDir());
    if (_options.confined && !prepareConfinedRoot())
        return false;
    // Paths as rclone sees them: the same texts inside a confined root.
    const QString inner = _options.confined ? root() : QString();
    // A start after stop() is a restart: rclone reads the config file as the
    // run before left it.
    if (!QFileInfo::exists(configPath())) {
        QString config;
        for (const QString &name : _options.aliasRemotes) {
            QDir().mkpath(dataDir(name));
            // The folder is made at its outer path, but the config names the one rclone sees. For
            // "left" and a root() of /tmp/x, the config says /tmp/x/data/left while the folder is
            // /tmp/x/fs/tmp/x/data/left.
            const QString folder = _options.confined ? inner + QStringLiteral("/data/") + name : dataDir(name);
            config += QStringLiteral("[%1]\ntype = alias\nremote = %2\n\n").arg(name, folder);
        }
        config += _options.extraConfig;
        QFile cf(configPath());
        if (!cf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        cf.write(config.toUtf8());
        cf.close();
    }

    _process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_RC_USER"), _options.user);
    env.insert(QStringLiteral("RCLONE_RC_PASS"), _options.password);
    env.remove(QStringLiteral("RCLONE_CONFIG_PASS"));
    // Cut at the first "=" only: "A=b=c" sets A to "b=c". These come last, so they override the
    // variables set or removed above.
    for (const QString &entry : _options.environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    _process->setProcessEnvironment(env);
    if (!_options.workingFolder.isEmpty() && !_options.confined) {
        QDir().mkpath(_options.workingFolder);
        _process->setWorkingDirectory(_options.workingFolder);
    }
    QStringList args{QStringLiteral("rcd"),
                     QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--config"), _options.confined ? inner + QStringLiteral("/rclone.conf") : configPath(),
                     QStringLiteral("--cache-dir"), _options.confined ? inner + QStringLiteral("/cache") : cacheDir()};
    args += _options.extraArgs;
    if (!_options.logFile.isEmpty())
        args << QStringLiteral("--log-file") << _options.logFile;
    QString program = executable();
    if (_options.confined) {
        // A mount namespace of its own, where /dev/null is bound into the
        // root, then chroot: rclone's "/" is confinedRoot().
        const QString mount = systemProgram(QStringLiteral("mount"));
        const QString chroot = systemProgram(QStringLiteral("chroot"));
        program = systemProgram(QStringLiteral("unshare"));
        if (mount.isEmpty() || chroot.isEmpty() || program.isEmpty())
            return false;
        // Each prepend goes in front of the one before, so the list reads from the bottom up: -m
        // -- /bin/sh -c <script> <root> rcd and its options. sh takes the root as $0 and passes
        // the rest to rclone as "$@".
        args.prepend(confinedRoot());
        // Mounted before the chroot, since the mount program is not copied into the root. It shows
        // only rclone's processes because the shell already runs in the new PID namespace.
        const QString proc = _options.ownProc ? QStringLiteral("'%1' -t proc proc \"$0/proc\" && ").arg(mount) : QString();
        args.prepend(dropFuseMountCopies()
                     + QStringLiteral("'%1' --bind /dev/null \"$0/dev/null\" && %3exec '%2' \"$0\" /bin/rclone \"$@\"")
                           .arg(mount, chroot, proc));
        args.prepend(QStringLiteral("-c"));
        args.prepend(QStringLiteral("/bin/sh"));
        args.prepend(QStringLiteral("--"));
        args.prepend(QStringLiteral("-m"));
        // Its processes end with unshare's.
        if (_options.ownProc)
            args = QStringList{QStringLiteral("-p"), QStringLiteral("-f"), QStringLiteral("--kill-child")} + args;
    }
#ifdef Q_OS_LINUX
    // A test process that is killed (a time-out of the test runner) takes
    // its rclone with it instead of leaving it running.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    _process->start(program, args);
    // Tells only that `program` was started; when confined that is unshare, and rclone may still
    // fail to come up.
    if (!_process->waitForStarted(timeoutMs)) {
        qWarning("rclone did not start: %s", qPrintable(_process->errorString()));
        return false;
    }
    // Only this run's output names its port.
    _port = 0;
    const qsizetype outputStart = log().size();

    // rclone names the port it bound: "Serving remote control on http://127.0.0.1:PORT/".
    static const QRegularExpression served(QStringLiteral("Serving remote control on http://127\\.0\\.0\\.1:(\\d+)/"));
    // The predicate also holds once the process has ended, to save waiting out the time, so the
    // port is checked as well below.
    const bool found = QTest::qWaitFor(
        [&]() {
            const auto m = served.match(log().mid(outputStart));
            if (m.hasMatch())
                _port = m.captured(1).toInt();
            return _port != 0 || _process->state() != QProcess::Running;
        },
        timeoutMs);
    if (!found || _port == 0) {
        qWarning("rclone did not name its port within %d ms (%s); its output:\n%s", timeoutMs,
                 _process->state() == QProcess::Running ? "running" : "ended",
                 qPrintable(log().mid(outputStart).right(4000)));
        return false;
    }
    // The limit is looked at only between calls, and one call can block for its own 30 seconds, so
    // this may take longer than timeoutMs. After a failure here rclone runs on until stop() or the
    // destructor.
    return QTest::qWaitFor([&]() { return call(QStringLiteral("core/version")).status == 200; }, timeoutMs);
}

void RcloneServer::stop()
{
    if (!_process)
        return;
    // Killed rather than asked to quit (rclone takes over a second for
    // that): it keeps nothing a test needs in memory, as it writes its
    // config file as it changes it. Only the mounts a test left are taken
    // down first.
    if (_process->state() == QProcess::Running)
        call(QStringLiteral("mount/unmountall"));
    // Asked again because the unmount call ran an event loop, during which rclone may have ended.
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
    // Saves what is left in the buffer before the process object goes, so that log() still has it
    // after stop().
    _stderr += _process->readAllStandardError();
    _process.reset();
}

RcloneServer::Reply RcloneServer::call(const QString &endpoint, const QJsonObject &body, bool withAuth) const
{
    Reply out;
    if (_port == 0)
        return out;
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(address() + QLatin1Char('/') + endpoint));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (withAuth) {
        const QByteArray cred = (_options.user + QLatin1Char(':') + _options.password).toUtf8().toBase64();
        req.setRawHeader("Authorization", "Basic " + cred);
    }
    // Aborts a request on which no data moves for 30 seconds. That also emits finished(), without
    // which the loop below would never return.
    req.setTransferTimeout(30000);
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer the attribute is invalid and converts to 0. Likewise, a body that is
    // not a JSON object leaves `json` empty, while `body` keeps the raw bytes.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.json = QJsonDocument::fromJson(out.body).object();
    reply->deleteLater();
    return out;
}

qint64 parentProcessOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
    // The program's name stands in parentheses and may itself contain spaces and ")", so the
    // fields are counted from the last one: "42 (a (b) c) S 7 42" leaves "S 7 42", and value(1) is
    // the parent, 7. Empty text ends up as 0.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

bool inMountTable(const QString &point)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const MountTableEntry &e : parseMountTable(QString::fromUtf8(table.readAll()))) {
        // Compared as whole text, so a trailing slash in `point` or a path below the mount does
        // not match.
        if (e.mountPoint == point)
            return true;
    }
    return false;
}

QString systemProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Put in front of the scripts that start() of RcloneServer and RcloneServe run under unshare -m;
// run outside such a namespace it would detach the machine's own FUSE mounts. It ends in ";" and
// not "&&", so a failing umount, for instance with nothing to detach, does not stop the script.
QString dropFuseMountCopies()
{
    const QString umount = systemProgram(QStringLiteral("umount"));
    if (umount.isEmpty())
        return QString();
    // Detached, not unmounted: the copy goes, the mount here stays.
    return QStringLiteral("'%1' -a -i -l -t fuse,fuse.rclone 2>/dev/null; ").arg(umount);
}

QList<qint64> rcloneServersOfAccount(const QString &passwordFile)
{
    QList<qint64> found;
    // A command line ends with a NUL, so the split below yields an empty last item, and an empty
    // account would match every rcd process.
    if (passwordFile.isEmpty())
        return found;
    const QByteArray account = QFile::encodeName(passwordFile);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this read; it is passed over.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> command = cmdline.readAll().split('\0');
        // "rcd" has to come right after the program, and the file has to be an argument of its
        // own: "--rc-htpasswd", "/a/pw" matches for /a/pw, "--rc-htpasswd=/a/pw" does not.
        if (command.value(1) == "rcd" && command.contains(account))
            found << pid;
    }
    return found;
}
