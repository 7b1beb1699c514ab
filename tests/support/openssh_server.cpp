#include "openssh_server.h"

#include "free_ports.h"
#include "rclone_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
const QString kSshd = QStringLiteral("/usr/sbin/sshd");

// The first child of process `pid` (unshare's: sshd); 0 when it has none.
pid_t childOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(children.readAll().simplified().split(' ').value(0).toLongLong());
}

// A key pair "<path>" and "<path>.pub" without a passphrase.
bool makeKey(const QString &path)
{
    QProcess keygen;
    keygen.start(systemProgram(QStringLiteral("ssh-keygen")),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-C"), QStringLiteral("tarn-test"), QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(20000) || keygen.exitStatus() != QProcess::NormalExit || keygen.exitCode() != 0) {
        qWarning("ssh-keygen failed: %s", keygen.readAllStandardError().constData());
        return false;
    }
    return QFileInfo::exists(path) && QFileInfo::exists(path + QStringLiteral(".pub"));
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A value of sshd's configuration, quoted (paths of the test's folders).
QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}
} // namespace

OpenSshServer::OpenSshServer(const RcloneServer &confined) : _confined(confined) {}

OpenSshServer::~OpenSshServer()
{
    stop();
    // Only an empty folder: the bound root was only ever bound inside
    // sshd's namespace, which ended with it.
    if (!_chroot.isEmpty())
        QDir().rmdir(_chroot);
    for (const QString &copy : std::as_const(_keyCopies))
        QFile::remove(copy);
    if (_madeStartFolder && !_confined.confinedRoot().isEmpty()) {
        QDir(startFolderHere()).removeRecursively();
        if (_madeSrv)
            QDir().rmdir(QFileInfo(startFolderHere()).path());
    }
}

QString OpenSshServer::user()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString OpenSshServer::unavailable() const
{
    if (::geteuid() != 0)
        return QStringLiteral("an sshd chrooted into the test's folder and the namespace it runs in need root");
    if (_confined.confinedRoot().isEmpty() || !_confined.isRunning())
        return QStringLiteral("no confined rclone: an sshd would reach this machine's own files");
    if (!QFileInfo(kSshd).isExecutable())
        return QStringLiteral("no ") + kSshd + QStringLiteral(" (Debian's openssh-server)");
    for (const char *program : {"ssh-keygen", "unshare", "mount"}) {
        if (systemProgram(QLatin1String(program)).isEmpty())
            return QStringLiteral("no ") + QLatin1String(program);
    }
    if (user().isEmpty())
        return QStringLiteral("this process's user has no name");
    return QString();
}

QString OpenSshServer::log() const
{
    if (_process)
        _output += _process->readAll();
    return QString::fromUtf8(_output);
}

bool OpenSshServer::prepare()
{
    _own = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarn_sshd_XXXXXX"));
    if (!_own->isValid())
        return false;
    const QString own = _own->path();
    if (!makeKey(own + QStringLiteral("/host_key")) || !makeKey(own + QStringLiteral("/client_key")))
        return false;
    // The client key does nothing but sftp, whatever the configuration says.
    QFile pub(own + QStringLiteral("/client_key.pub"));
    if (!pub.open(QIODevice::ReadOnly)
        || !writeText(own + QStringLiteral("/authorized_keys"), "restrict " + pub.readAll()))
        return false;
    // sshd's folder for its unprivileged half, as its package would make it.
    const QString privsep = QStringLiteral("/run/sshd");
    if (!QFileInfo(privsep).isDir()) {
        // Tests beside this one may make it at the same time.
        if (!QDir().mkpath(privsep) && !QFileInfo(privsep).isDir())
            return false;
        QFile::setPermissions(privsep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    // Where the confined root is bound inside sshd's namespace: root's, and
    // writable by nobody else, as sshd wants every folder of a chroot path.
    QTemporaryDir at(QStringLiteral("/run/tarn-sshd-XXXXXX"));
    if (!at.isValid())
        return false;
    at.setAutoRemove(false);
    _chroot = at.path();
    // The bound folder itself is checked by sshd too.
    const QString root = _confined.confinedRoot();
    if (!QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return false;
    _madeSrv = !QFileInfo::exists(QFileInfo(startFolderHere()).path());
    _madeStartFolder = !QFileInfo::exists(startFolderHere());
    return QDir().mkpath(startFolderHere());
}

bool OpenSshServer::start(int timeoutMs)
{
    if (!unavailable().isEmpty()) {
        qWarning("no OpenSSH server: %s", qPrintable(unavailable()));
        return false;
    }
    if (!_own && !prepare()) {
        qWarning("the OpenSSH server's files could not be made");
        return false;
    }
    // A port chosen free may be taken before sshd binds it (tests beside
    // this one pick theirs at the same time): another one then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool taken = false;
        if (startOn(freePortNumber(), timeoutMs, &taken))
            return true;
        if (!taken)
            break;
    }
    qWarning("sshd did not start; its output:\n%s", qPrintable(log().right(4000)));
    return false;
}

bool OpenSshServer::startOn(int port, int timeoutMs, bool *portTaken)
{
    stop();
    _port = 0;
    if (port == 0)
        return false;
    const QString own = _own->path();
    const QString config = QStringList{
        QStringLiteral("ListenAddress 127.0.0.1:%1").arg(port),
        QStringLiteral("HostKey ") + quoted(own + QStringLiteral("/host_key")),
        QStringLiteral("PidFile ") + quoted(own + QStringLiteral("/sshd.pid")),
        QStringLiteral("AuthorizedKeysFile ") + quoted(own + QStringLiteral("/authorized_keys")),
        // The test's folders lie below /tmp, which everybody may write.
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PasswordAuthentication no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("PermitRootLogin prohibit-password"),
        QStringLiteral("AllowUsers ") + user(),
        QStringLiteral("ChrootDirectory ") + quoted(_chroot),
        QStringLiteral("ForceCommand internal-sftp -d ") + startFolder(),
        QStringLiteral("Subsystem sftp internal-sftp"),
        QStringLiteral("AllowTcpForwarding no"),
        QStringLiteral("AllowAgentForwarding no"),
        QStringLiteral("X11Forwarding no"),
        QStringLiteral("PermitTTY no"),
        QStringLiteral("PermitTunnel no"),
        // rclone opens a connection for each transfer and check at once.
        QStringLiteral("MaxStartups 100"),
        QStringLiteral("MaxSessions 100"),
        QStringLiteral("LogLevel INFO"),
        QString()}
                               .join(QLatin1Char('\n'));
    const QString configPath = own + QStringLiteral("/sshd_config");
    if (!writeText(configPath, config.toUtf8()))
        return false;
    // Its own mount namespace, where the confined root is bound at the
    // chroot folder; its own PID namespace, whose processes (the sessions
    // too) all end when sshd, its first, does. unshare sends sshd SIGTERM
    // when it ends itself.
    const QStringList args{QStringLiteral("--mount"),
                           QStringLiteral("--propagation"),
                           QStringLiteral("private"),
                           QStringLiteral("--pid"),
                           QStringLiteral("--fork"),
                           QStringLiteral("--kill-child=SIGTERM"),
                           QStringLiteral("--"),
                           QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           dropFuseMountCopies()
                               + QStringLiteral("'%1' --bind \"$0\" \"$1\" && exec '%2' -D -e -f \"$2\"")
                                     .arg(systemProgram(QStringLiteral("mount")), kSshd),
                           _confined.confinedRoot(),
                           _chroot,
                           configPath};
    _output.clear();
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setWorkingDirectory(QStringLiteral("/"));
    // A test process that is killed takes sshd with it.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process->start(systemProgram(QStringLiteral("unshare")), args);
    if (!_process->waitForStarted(timeoutMs))
        return false;
    const QString listening = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(port);
    const bool settled = QTest::qWaitFor(
        [&] { return log().contains(listening) || _process->state() != QProcess::Running; }, timeoutMs);
    if (settled && log().contains(listening) && _process->state() == QProcess::Running) {
        _port = port;
        return true;
    }
    *portTaken = log().contains(QStringLiteral("Address already in use"));
    return false;
}

void OpenSshServer::stop()
{
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        // unshare keeps SIGTERM to itself: sshd gets it.
        const pid_t sshd = childOf(_process->processId());
        if (sshd > 0)
            ::kill(sshd, SIGTERM);
        if (!_process->waitForFinished(5000)) {
            if (sshd > 0)
                ::kill(sshd, SIGKILL);
            _process->kill();
            _process->waitForFinished(5000);
        }
    }
    log();
    _process.reset();
}

RcloneServer::Reply OpenSshServer::createRemote(const RcloneServer &rclone, const QString &name,
                                                const QJsonObject &overrides) const
{
    if (!_own || _port == 0)
        return {};
    // The key where that rclone reads it: below its own folder.
    const QString seen = rclone.root() + QStringLiteral("/openssh-%1.key").arg(_port);
    const QString here = rclone.confinedRoot() + seen;
    if (!QFileInfo::exists(here)) {
        if (!QFile::copy(_own->path() + QStringLiteral("/client_key"), here))
            return {};
        _keyCopies << here;
    }
    QJsonObject parameters{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), QString::number(_port)},
                           {QStringLiteral("user"), user()},
                           {QStringLiteral("key_file"), seen},
                           // internal-sftp runs no commands (hash sums, df).
                           {QStringLiteral("shell_type"), QStringLiteral("none")}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        parameters.insert(it.key(), it.value());
    return rclone.call(QStringLiteral("config/create"),
                       {{QStringLiteral("name"), name},
                        {QStringLiteral("type"), QStringLiteral("sftp")},
                        {QStringLiteral("parameters"), parameters},
                        {QStringLiteral("opt"), QJsonObject{{QStringLiteral("nonInteractive"), true}}}});
}
