/*
 * Connects a shell process to a terminal model and its view, and floats completion hints over
 * them. Shell output passes through the decoder into the model, and each piece of text then
 * triggers a check of the cursor's line, which may show, keep or remove the overlay. Typed input
 * goes the other way, from the model's signal to the process, and a chosen suggestion takes the
 * same road by being pasted into the model. Starting the shell and reading help are coroutines
 * that can outlive the tab, so they check a guarded pointer after each wait before they touch a
 * member.
 */
#include "view/info_view/info_view_shell_tab.h"

#include "controller/api.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/terminal/shell_launch.h"
#include "l10n/localization_scope.h"
#include "platform/pseudo_terminal.h"
#include "util/dprint.h"
#include "view/components/workflow_errors.h"
#include "view/info_view/terminal_view.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {
// One command of the suggestion list: its name in bold, its description in
// grey; highlighted under the mouse, a click chooses it.
class SuggestionRow : public QWidget {
public:
    // The row takes no focus, because the terminal view losing focus would remove the overlay
    // before the click is finished. Both labels use plain text, so characters that look like
    // markup are shown as they are.
    SuggestionRow(const RcloneCommand &command, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("suggestion_") + command.name);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 3, 8, 3);
        layout->setSpacing(10);
        auto *name = new QLabel(command.name, this);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
        layout->addWidget(name);
        auto *description = new QLabel(command.description, this);
        description->setTextFormat(Qt::PlainText);
        description->setStyleSheet(QStringLiteral("color: #b0b0b0; font-size: 12px;"));
        layout->addWidget(description, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The row paints before its child labels, so the highlight lies behind the text.
        if (underMouse()) {
            QPainter p(this);
            p.fillRect(rect(), QColor(255, 255, 255, 40));
        }
    }
    // The highlight depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    // Accepting the press makes this row the receiver of the matching release; QWidget's own
    // handler would ignore it and pass it to the parent.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Releasing outside the row cancels the choice. The callback is tested because calling an
        // empty std::function throws.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};
} // namespace

// The view is built from the model, which works because _terminal is declared before _view in the
// class; members are initialised in the order of declaration.
InfoViewShellTab::InfoViewShellTab(QWidget *parent)
    : QWidget(parent), _terminal(new TerminalModel(24, 80, kScrollbackLines, this)),
      _view(new TerminalView(_terminal, this))
{
    setObjectName(QStringLiteral("infoViewShellTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, _terminal->defaultBackground());
    setPalette(pal);

    connect(_view, &TerminalView::focusGained, this, &InfoViewShellTab::checkAutocompletion);
    connect(_view, &TerminalView::focusLost, this, &InfoViewShellTab::hideOverlay);
    _view->setKeyHook([this](QKeyEvent *e) {
        // On macOS Qt reports Command as Control and the Control key as Meta, so either one
        // counts. Other modifiers are not looked at: Ctrl+Shift+C lands here too.
        const bool ctrlOrMeta = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (e->type() == QEvent::KeyPress && e->key() == Qt::Key_C && ctrlOrMeta) {
            handleCopyShortcut();
            return true;
        }
        return false;
    });
    _view->setSecondaryTapHandler([this](QPoint at) { showContextMenu(at); });

    // After the first layout, so the shell starts at the view's size.
    QTimer::singleShot(0, this, [this] {
        if (!_started) {
            _started = true;
            startUserTask(this, QStringLiteral("Start the shell"), startPty());
        }
    });
}

InfoViewShellTab::~InfoViewShellTab()
{
    // The overlay is a child of the window, not of this tab, and would stay on screen after the
    // tab is gone.
    hideOverlay();
    if (_pty)
        _pty->close();
}

QCoro::Task<> InfoViewShellTab::startPty()
{
    // The tab may be destroyed while the coroutine waits; this pointer then turns null, whereas
    // `this` would dangle.
    QPointer<InfoViewShellTab> self(this);
    const QMap<QString, QString> base = processEnvironment();
    const QString home = detectHomeDir();
    // A QCoro task starts when it is called, so the search for the configuration is already under
    // way while the binary is looked up; it is awaited afterwards.
    QCoro::Task<QString> configTask = detectRcloneConfig(home);
    const QString executable = detectRcloneBinaryPath();
    const QString configPath = co_await std::move(configTask);
    if (!self)
        co_return;
    const QMap<QString, QString> environment = buildShellEnvironment(base, home, configPath, executable);
    const QString shell = chooseShell(environment);
    auto *pty = new PseudoTerminal(this);
    // Connected before start(), so that the shell's first output has a receiver.
    connect(pty, &PseudoTerminal::output, this, &InfoViewShellTab::receiveOutput);
    connect(pty, &PseudoTerminal::exited, this, [this](int code) {
        receiveOutput(QByteArray());
        _terminal->write(QStringLiteral("the process exited with exit code %1").arg(code));
        Q_EMIT shellExited(code);
    });
    // With no shell found, start() is not tried. On either failure _pty stays null, which the copy
    // shortcut and the destructor test for, and _started stays true, so the tab makes no second
    // attempt.
    if (shell.isEmpty() || !pty->start(shell, {}, environment, _terminal->columns(), _terminal->rows())) {
        appLogError(QStringLiteral("The terminal's shell could not be started: ")
                    + (shell.isEmpty() ? QStringLiteral("no shell found") : pty->error()));
        delete pty;
        co_return;
    }
    _pty = pty;
    // The process object is the context of both connections, so they end with it. The model
    // reports columns first while resize() takes rows first, hence the swap in the second one.
    connect(_terminal, &TerminalModel::userInput, pty, [pty](const QByteArray &bytes) { pty->write(bytes); });
    connect(_terminal, &TerminalModel::resized, pty, [pty](int columns, int rows) { pty->resize(rows, columns); });
    Q_EMIT shellStarted();

    // Asked for only once the shell runs, so a slow answer does not delay the terminal. An empty
    // list leaves the present commands in use.
    const QList<RcloneCommand> commands = co_await API::getRcloneCommands();
    if (!self || commands.isEmpty())
        co_return;
    _completion.setCommands(commands);
    Q_EMIT commandsLoaded();
}

void InfoViewShellTab::receiveOutput(const QByteArray &bytes)
{
    // The decoder keeps its state between calls. If the bytes C3 A9 for "é" arrive in two pieces,
    // the first yields no text and returns below, and the second yields the whole letter.
    const QString text = _decoder.decode(bytes);
    if (text.isEmpty())
        return;
    _terminal->write(text);
    // Must follow the write, since the check reads the line and the cursor from the model.
    checkAutocompletion();
}

void InfoViewShellTab::checkAutocompletion()
{
    const int row = _terminal->cursorRow();
    // Scrolling back moves the cursor's line down in the view: with 24 rows, cursor row 20 and an
    // offset of 10 it would be at row 30, out of sight, and the check is told so.
    const int shownRow = row + _view->scrollOffset();
    const QString line = _terminal->lineText(row, _terminal->cursorColumn());
    const bool showHelp = SettingsController::instance().state()->showRcloneHelp;
    const ShellCompletion::Outcome outcome =
        _completion.check(line, int(line.size()), showHelp, shownRow >= 0 && shownRow < _terminal->rows());
    // Asking for help is separate from what is shown now; when the text arrives, fetchHelp() may
    // run this check again.
    if (!outcome.fetchHelpFor.isEmpty())
        startUserTask(this, QStringLiteral("Read rclone's help"), fetchHelp(outcome.fetchHelpFor));
    switch (outcome.kind) {
    case ShellCompletion::Outcome::Kind::Hide:
        hideOverlay();
        break;
    case ShellCompletion::Outcome::Kind::Keep:
        break;
    case ShellCompletion::Outcome::Kind::Suggestions:
    case ShellCompletion::Outcome::Kind::Help:
        showOverlay(outcome);
        break;
    }
}

// The command is taken by value because the coroutine outlives the caller's outcome, to which a
// reference would dangle.
QCoro::Task<> InfoViewShellTab::fetchHelp(QString command)
{
    QPointer<InfoViewShellTab> self(this);
    const QString help = co_await API::getCommandHelp(command);
    if (!self)
        co_return;
    // The line is checked anew instead of showing the help directly, as the user may have typed on
    // during the wait.
    if (_completion.helpArrived(command, help))
        checkAutocompletion();
}

void InfoViewShellTab::showOverlay(const ShellCompletion::Outcome &outcome)
{
    // The overlay is never updated in place: the old one goes and a new one is built, measured and
    // then placed by the cursor.
    hideOverlay();
    // As a child of the window the box can reach beyond the tab's own area.
    QWidget *layer = window();
    if (!layer)
        return;
    const bool help = outcome.kind == ShellCompletion::Outcome::Kind::Help;
    auto *box = new QFrame(layer);
    box->setObjectName(help ? QStringLiteral("terminalHelpOverlay") : QStringLiteral("terminalSuggestions"));
    box->setFocusPolicy(Qt::NoFocus);
    box->setStyleSheet(QStringLiteral("#%1 { background: rgba(20, 20, 20, 240); border: 1px solid #555; "
                                      "border-radius: 6px; }")
                           .arg(box->objectName()));
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(box);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content keeps the size computed below, so text that is too wide or too high scrolls
    // instead of being squeezed.
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(content);
    int maxHeight;
    int width;
    if (help) {
        width = 600;
        maxHeight = 400;
        rows->setContentsMargins(8, 8, 8, 8);
        auto *text = new QLabel(helpOverlayLines(outcome.helpText).join(QLatin1Char('\n')), content);
        text->setObjectName(QStringLiteral("helpText"));
        text->setTextFormat(Qt::PlainText);
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(12);
        text->setFont(mono);
        text->setStyleSheet(QStringLiteral("color: white;"));
        rows->addWidget(text);
    } else {
        width = 400;
        maxHeight = 300;
        rows->setContentsMargins(0, 4, 0, 4);
        rows->setSpacing(0);
        for (const RcloneCommand &command : outcome.suggestions) {
            // The name is copied into the callback, because the outcome it comes from may be gone
            // by the time of the click.
            const QString name = command.name;
            rows->addWidget(new SuggestionRow(command, [this, name] { applySuggestion(name); }, content));
        }
    }
    content->adjustSize();
    // The 2 pixels are the box's margins left and right. Suggestions are thus at least 398 wide,
    // and wider content keeps its width and scrolls.
    content->resize(std::max(content->sizeHint().width(), width - 2), content->sizeHint().height());
    scroll->setWidget(content);
    // Room for the horizontal bar, so that it does not cover the last line. Help 700 wide and 200
    // high with a bar of 14 gives a box of 200 + 2 + 14 = 216.
    const int bar = content->width() > width - 2 ? scroll->horizontalScrollBar()->sizeHint().height() : 0;
    const int height = std::min(maxHeight, content->height() + 2 + bar);
    box->resize(width, height);

    const QSizeF cell = _view->cellSize();
    const int shownRow = _terminal->cursorRow() + _view->scrollOffset();
    // With cells of 8 by 16, column 12 and shown row 5, the point in the view is (110, 84), which
    // is then mapped to the window.
    const QPoint anchor = _view->mapTo(layer, QPoint(int(4 + cell.width() * _terminal->cursorColumn()) + 10,
                                                      int(4 + cell.height() * shownRow)));
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow: a
    // 600 wide box in a 500 wide window goes to x = 0. Likewise a box 300 high over an anchor at y
    // = 200 moves from -100 to 0.
    const int x = std::clamp(anchor.x(), 0, std::max(0, layer->width() - width));
    const int y = std::clamp(anchor.y() - height, 0, std::max(0, layer->height() - height));
    box->move(x, y);
    box->show();
    box->raise();
    _overlay = box;
}

void InfoViewShellTab::hideOverlay()
{
    if (_overlay) {
        _overlay->hide();
        // Deletion is deferred because a click on a suggestion gets here from within that row's
        // own mouse handler, whose callback also owns the name in use.
        _overlay->deleteLater();
        _overlay = nullptr;
    }
}

void InfoViewShellTab::applySuggestion(const QString &name)
{
    const QString prefix = _completion.currentPrefix();
    // With "co" typed, choosing "copy" pastes "py" and a blank. If the name no longer fits the
    // prefix, nothing is typed, but the overlay still closes.
    if (name.startsWith(prefix))
        _terminal->paste(name.mid(prefix.size()) + QLatin1Char(' '));
    hideOverlay();
    _view->clearSelection();
}

void InfoViewShellTab::handleCopyShortcut()
{
    if (_view->hasSelection()) {
        QApplication::clipboard()->setText(_view->selectedText());
        // Clearing the selection lets the next Ctrl+C reach the shell as an interrupt.
        _view->clearSelection();
        return;
    }
    // Byte 3 is what a terminal sends for Ctrl+C. Without a running shell the key does nothing.
    if (_pty)
        _pty->write(QByteArrayLiteral("\x03"));
}

void InfoViewShellTab::showContextMenu(QPoint at)
{
    const AppLocalizations &t = AppLocalizations::of();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalMenu"));
    QAction *copy = nullptr;
    if (_view->hasSelection() && !_view->selectionIsCollapsed())
        copy = menu.addAction(tarnIcon(QStringLiteral("copy")), t.copy());
    QAction *paste = menu.addAction(tarnIcon(QStringLiteral("paste")), t.paste());
    QAction *copyAll = menu.addAction(tarnIcon(QStringLiteral("text_page")), t.copyAll());
    QAction *chosen = menu.exec(_view->mapToGlobal(at));
    // This return must come before the comparisons: copy is null when the menu has no such entry,
    // and a dismissed menu also yields null, so the two would match.
    if (!chosen)
        return;
    if (chosen == copy) {
        QApplication::clipboard()->setText(_view->selectedText());
        _view->clearSelection();
    } else if (chosen == paste) {
        const QString text = QApplication::clipboard()->text();
        // The clipboard gives an empty text when it holds none, for example only an image.
        if (!text.isEmpty())
            _terminal->paste(text);
    } else if (chosen == copyAll) {
        QApplication::clipboard()->setText(_terminal->allText());
    }
}
