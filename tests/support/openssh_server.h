#pragma once

#include "rclone_server.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real OpenSSH server for one test: the system's sshd binary (never a
// running daemon of the system's, nor its configuration) started on a
// private loopback port with a configuration, host key, authorized key and
// pid file of its own, serving sftp only, and reaching nothing but the
// confined root of a confined RcloneServer (that rclone's "/").
//
// sshd runs in a mount and PID namespace of its own, where that root is
// bound at a root-owned folder below /run: sshd refuses a ChrootDirectory
// whose path passes a folder others may write (as /tmp is), and every
// login is chrooted there and forced into internal-sftp. The login starts
// in startFolder(), not in "/": an sftp path with its leading "/" names a
// folder from that root ("os:/" and "x" is /x), one without it a folder
// below the start folder ("os:x", and "os:" with "/x", is
// <startFolder>/x). That is the difference between the two readings of a
// place that an rclone serving sftp itself does not show.
//
// The login is this process's user by its key (made with ssh-keygen);
// start() needs root. The destructor ends sshd (SIGTERM, then kill; every
// process of its namespace ends with it) and removes what it made.
class OpenSshServer {
public:
    explicit OpenSshServer(const RcloneServer &confined);
    ~OpenSshServer();
    OpenSshServer(const OpenSshServer &) = delete;
    OpenSshServer &operator=(const OpenSshServer &) = delete;

    // Why it cannot run on this machine; "" where it can.
    QString unavailable() const;
    // Makes its keys and configuration, starts sshd and waits until it
    // listens (another port where the one chosen was taken meanwhile).
    bool start(int timeoutMs = 20000);
    void stop();
    int port() const { return _port; }
    // The login's name (this process's user).
    static QString user();
    // The folder every login starts in, as sftp paths name it, and as this
    // process sees it.
    static QString startFolder() { return QStringLiteral("/srv/sftp-login"); }
    QString startFolderHere() const { return _confined.confinedRoot() + startFolder(); }
    // Makes the sftp remote `name` of `rclone` reach it (host 127.0.0.1, the
    // port, the user, a copy of the client key where that rclone sees it,
    // no shell commands), with `overrides` over those options; rclone's
    // reply.
    RcloneServer::Reply createRemote(const RcloneServer &rclone, const QString &name,
                                     const QJsonObject &overrides = {}) const;
    // What sshd printed so far.
    QString log() const;

private:
    bool prepare();
    bool startOn(int port, int timeoutMs, bool *portTaken);

    const RcloneServer &_confined;
    std::unique_ptr<QTemporaryDir> _own; // config, host key, authorized key, pid file
    QString _chroot; // the folder below /run the confined root is bound at, inside sshd's namespace
    bool _madeStartFolder = false, _madeSrv = false;
    mutable QStringList _keyCopies;
    std::unique_ptr<QProcess> _process;
    mutable QByteArray _output;
    int _port = 0;
};
