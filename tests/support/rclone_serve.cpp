/*
 * Runs `rclone serve` as a second child process inside the root that a confined RcloneServer has
 * prepared, and describes it to another rclone as a remote. start() needs that server's copy of
 * rclone in place, so the server is started first. It wraps the command in unshare, a shell and
 * chroot, then polls log() until the output names a port. That port feeds remoteParameters(),
 * which createRemote() sends on, so both are of use only after start() returned true.
 */
#include "rclone_serve.h"

#include "rclone_server.h"

#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

RcloneServe::RcloneServe(const RcloneServer &confined, QString protocol, QString folder, QStringList extraArgs)
    : _confined(confined), _protocol(std::move(protocol)), _folder(std::move(folder)), _extraArgs(std::move(extraArgs))
{
}

RcloneServe::~RcloneServe()
{
    // unshare, the shell and chroot each replace themselves by the next program, so the process
    // killed here is rclone itself and no child is left over.
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

QString RcloneServe::log() const
{
    // Reading drains QProcess's buffers, so the text is collected in _output; each call then
    // returns everything printed so far, and start() can match a line that arrived in two pieces.
    if (_process)
        _output += _process->readAllStandardError() + _process->readAllStandardOutput();
    return QString::fromUtf8(_output);
}

bool RcloneServe::start(int timeoutMs)
{
    // confinedRoot() is empty for an unconfined server, and bin/rclone exists only once the
    // server's start() has filled the root.
    const QString root = _confined.confinedRoot();
    if (root.isEmpty() || !QFile::exists(root + QStringLiteral("/bin/rclone")))
        return false;
    const QString mount = systemProgram(QStringLiteral("mount"));
    const QString chroot = systemProgram(QStringLiteral("chroot"));
    const QString unshare = systemProgram(QStringLiteral("unshare"));
    if (mount.isEmpty() || chroot.isEmpty() || unshare.isEmpty())
        return false;
    // Its own files (the sftp host keys) beside the server's, as rclone sees them.
    static int served = 0;
    // `own` is the path inside the root, `root + own` the same folder seen from here. With a
    // server folder /tmp/x, the first serve gets /tmp/x/serve-1, which is /tmp/x/fs/tmp/x/serve-1
    // outside. The counter is shared by the whole test process, so two serves on one server get
    // different folders.
    const QString own = _confined.root() + QStringLiteral("/serve-%1").arg(++served);
    QDir().mkpath(root + own);
    QStringList args{QStringLiteral("serve"),    _protocol,
                     _folder,                    QStringLiteral("--addr"),
                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--config"),
                     own + QStringLiteral("/none.conf"), QStringLiteral("--cache-dir"),
                     own};
    if (_protocol == QLatin1String("sftp"))
        args << QStringLiteral("--user") << user() << QStringLiteral("--pass") << password();
    args += _extraArgs;
    // sh takes the argument after the script as $0 and the rest as "$@", so $0 is the root and
    // "$@" is `serve` with its options. The && keeps rclone from starting when the bind mount
    // fails.
    args = QStringList{QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       dropFuseMountCopies()
                           + QStringLiteral("'%1' --bind /dev/null \"$0/dev/null\" && exec '%2' \"$0\" /bin/rclone \"$@\"")
                                 .arg(mount, chroot),
                       root}
           + args;
    _process = std::make_unique<QProcess>();
#ifdef Q_OS_LINUX
    // Runs in the child before unshare is executed; the kernel then kills the child when the
    // thread that started it ends.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    _process->start(unshare, args);
    if (!_process->waitForStarted(timeoutMs))
        return false;
    // "WebDav Server started on http://127.0.0.1:PORT/", "SFTP server listening on 127.0.0.1:PORT".
    static const QRegularExpression listening(QStringLiteral("(?:started on http://|listening on )127\\.0\\.0\\.1:(\\d+)"));
    // The wait also ends when the process does, so `ended` does not mean success: only a port
    // other than 0 does.
    const bool ended = QTest::qWaitFor(
        [&] {
            const auto m = listening.match(log());
            if (m.hasMatch())
                _port = m.captured(1).toInt();
            return _port != 0 || _process->state() != QProcess::Running;
        },
        timeoutMs);
    if (_port == 0)
        qWarning("rclone serve %s did not name its port (%s); its output:\n%s", qPrintable(_protocol),
                 ended ? "it ended" : "still running", qPrintable(log()));
    return _port != 0;
}

QJsonObject RcloneServe::remoteParameters() const
{
    if (_protocol == QLatin1String("webdav"))
        return {{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:%1/").arg(_port)},
                {QStringLiteral("vendor"), QStringLiteral("other")}};
    return {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), QString::number(_port)},
            {QStringLiteral("user"), user()},
            {QStringLiteral("pass"), password()}};
}

RcloneServer::Reply RcloneServe::createRemote(const RcloneServer &rclone, const QString &name,
                                              const QJsonObject &overrides) const
{
    QJsonObject parameters = remoteParameters();
    // insert() replaces a value of the same key and leaves the others, so an override of just
    // "pass" keeps host, port and user.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        parameters.insert(it.key(), it.value());
    // The protocol's name doubles as the type of the remote. The password goes over as plain text,
    // hence "obscure".
    return rclone.call(QStringLiteral("config/create"),
                       {{QStringLiteral("name"), name},
                        {QStringLiteral("type"), _protocol},
                        {QStringLiteral("parameters"), parameters},
                        {QStringLiteral("opt"), QJsonObject{{QStringLiteral("obscure"), true},
                                                            {QStringLiteral("nonInteractive"), true}}}});
}
