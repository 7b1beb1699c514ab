#pragma once

#include "rclone_server.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// An `rclone serve <protocol> <folder>` on 127.0.0.1 for one test, run in
// the same confined root as a confined RcloneServer (a mount namespace of
// its own, chrooted into that server's "/"), so what it serves is only ever
// that folder: serving "/" serves the fixture's files. It uses the copy of
// rclone that server placed there. rclone's own defaults apply unless
// `extraArgs` says otherwise (its listings kept for --dir-cache-time, 5
// minutes). The destructor kills it.
class RcloneServe {
public:
    // `protocol`: "webdav" or "sftp" (user "tarn", password "tarn-serve").
    RcloneServe(const RcloneServer &confined, QString protocol, QString folder, QStringList extraArgs = {});
    ~RcloneServe();
    RcloneServe(const RcloneServe &) = delete;
    RcloneServe &operator=(const RcloneServe &) = delete;

    // Starts it and waits until it names the port it listens on.
    bool start(int timeoutMs = 20000);
    int port() const { return _port; }
    // The options of a remote of the application that reaches it
    // (config/create's parameters; the password to be obscured).
    QJsonObject remoteParameters() const;
    // Makes the remote `name` of `rclone` (the application's) reach it,
    // with `overrides` over remoteParameters(); rclone's reply.
    RcloneServer::Reply createRemote(const RcloneServer &rclone, const QString &name,
                                     const QJsonObject &overrides = {}) const;
    static QString user() { return QStringLiteral("tarn"); }
    static QString password() { return QStringLiteral("tarn-serve"); }
    QString log() const;

private:
    const RcloneServer &_confined;
    QString _protocol, _folder;
    QStringList _extraArgs;
    std::unique_ptr<QProcess> _process;
    mutable QByteArray _output;
    int _port = 0;
};
