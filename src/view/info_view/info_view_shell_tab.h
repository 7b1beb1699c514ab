#pragma once

#include "controller/terminal/shell_completion.h"
#include "platform/pseudo_terminal.h"
#include "service/terminal/terminal_model.h"

#include <QPointer>
#include <QStringDecoder>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

#include <QFrame>
class TerminalView;

// The info panel's Terminal tab: the user's shell in a pseudo-terminal,
// prepared so that "rclone" uses the application's rclone and configuration
// file, with completion of rclone's commands and their help above the
// cursor. The shell starts once, after the tab's first layout, and runs
// until it ends or the tab goes away.
class InfoViewShellTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollbackLines = 10000;

    explicit InfoViewShellTab(QWidget *parent = nullptr);
    ~InfoViewShellTab() override;

    static QString label() { return QStringLiteral("Terminal"); }

    TerminalModel *terminal() const { return _terminal; }
    TerminalView *terminalView() const { return _view; }
    PseudoTerminal *pty() const { return _pty; }
    const ShellCompletion &completion() const { return _completion; }
    // The overlay shown above the cursor, or nullptr.
    QFrame *overlay() const { return _overlay; }

    // A piece of the shell's output: decoded as UTF-8 (a character split
    // between pieces is kept, bad bytes become U+FFFD) and shown.
    void receiveOutput(const QByteArray &bytes);
    // Types the rest of `name` after the typed prefix, and a blank.
    void applySuggestion(const QString &name);
    // Ctrl+C: copies the selection when there is one, else interrupts the shell.
    void handleCopyShortcut();
    // The right-click menu at a point of the terminal view.
    void showContextMenu(QPoint at);

Q_SIGNALS:
    // The shell runs (for tests and the log).
    void shellStarted();
    void shellExited(int exitCode);
    // rclone's own command list replaced the built-in one.
    void commandsLoaded();

private:
    QCoro::Task<> startPty();
    void checkAutocompletion();
    QCoro::Task<> fetchHelp(QString command);
    void showOverlay(const ShellCompletion::Outcome &outcome);
    void hideOverlay();

    TerminalModel *_terminal;
    TerminalView *_view;
    QPointer<PseudoTerminal> _pty;
    QStringDecoder _decoder{QStringDecoder::Utf8};
    ShellCompletion _completion;
    QPointer<QFrame> _overlay;
    bool _started = false;
};
