#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// A child process whose input, output and window size are a pseudo-terminal
// of ours. The child gets exactly the environment it is given and none of
// our open descriptors beyond the terminal; it starts in our current folder.
// Destroying the object (or close()) hangs up the terminal and ends the child.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // Starts `program` (a path; not looked up on PATH) with `arguments` and
    // `environment` on a new terminal of `columns` x `rows`. False with
    // error() set when the terminal or the child cannot be made.
    bool start(const QString &program, const QStringList &arguments, const QMap<QString, QString> &environment,
               int columns, int rows);
    QString error() const { return _error; }
    bool isRunning() const { return _pid > 0 && !_exited; }
    qint64 processId() const { return _pid; }

    // Sends bytes to the child; false when there is no child to take them.
    bool write(const QByteArray &bytes);
    void resize(int rows, int columns);
    // Hangs up the terminal and ends the child (no exit signal follows).
    void close();

Q_SIGNALS:
    // Bytes the child wrote, in arrival order; a character may be split
    // between two pieces.
    void output(const QByteArray &bytes);
    // Once, after the last output, when the child has ended: its exit code,
    // or 128 + the signal that ended it.
    void exited(int exitCode);

private:
    void readOutput();
    void checkExit();
    void finish(int status);

    int _master = -1;
    int _pidFd = -1;
    qint64 _pid = -1;
    bool _exited = false;
    QString _error;
    QSocketNotifier *_readNotifier = nullptr;
    QSocketNotifier *_exitNotifier = nullptr;
    QTimer *_exitPoll = nullptr;
};
