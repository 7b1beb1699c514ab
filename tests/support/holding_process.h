#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>

// A child process that holds a file or folder until it is ended: "open"
// keeps `path` open (created when missing, "held\n" appended), "cwd" works in the folder
// `path`. start() returns once the hold is in place (the child says so);
// the child ends when its standard input closes, at the latest when this
// object goes.
class HoldingProcess {
public:
    enum class Kind { open, cwd };

    HoldingProcess(Kind kind, QString path) : _kind(kind), _path(std::move(path)) {}
    ~HoldingProcess() { end(); }

    bool start()
    {
        _process = std::make_unique<QProcess>();
        const QString script = _kind == Kind::open ? QStringLiteral("exec 3>>\"$0\" && echo held >&3 && echo held && read x")
                                                   : QStringLiteral("cd \"$0\" && echo held && read x");
        _process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, _path});
        if (!_process->waitForStarted(20000))
            return false;
        while (!_process->canReadLine()) {
            if (_process->state() != QProcess::Running || !_process->waitForReadyRead(20000))
                return false;
        }
        return _process->readLine().trimmed() == "held";
    }
    qint64 pid() const { return _process ? _process->processId() : 0; }
    // Lets go: the child ends, and this returns once it has.
    void end()
    {
        if (!_process || _process->state() == QProcess::NotRunning)
            return;
        _process->closeWriteChannel();
        if (!_process->waitForFinished(20000)) {
            _process->kill();
            _process->waitForFinished(20000);
        }
    }

private:
    Kind _kind;
    QString _path;
    std::unique_ptr<QProcess> _process;
};
