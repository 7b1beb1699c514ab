#include "view/explorer/explorer_keys.h"

#include "controller/shared_state/explorer_key_state.h"
#include "controller/shell/key_commands.h"
#include "model/explorer/cut_copy_paste.h"
#include "view/components/dialog_host.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
// Only the main window, without a dialog over it, and not while a text field
// has the keys (it copies and pastes text).
bool explorerHasKeys()
{
    QWidget *page = MainPageContext::get();
    if (!page || DialogHost::topDialog(page))
        return false;
    if (QWidget *active = QApplication::activeWindow(); active && active != page->window())
        return false;
    QWidget *focus = QApplication::focusWidget();
    return !(qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
             qobject_cast<QPlainTextEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus));
}

void pressClipboardKey(KeyCommands::ClipboardKey key)
{
    CopyCutPasteStateNotifier &n = CopyCutPasteStateNotifier::instance();
    n.resetState();
    switch (key) {
    case KeyCommands::ClipboardKey::copy:
        n.setCopyPressed();
        break;
    case KeyCommands::ClipboardKey::cut:
        n.setCutPressed();
        break;
    case KeyCommands::ClipboardKey::paste:
        n.setPastePressed();
        break;
    }
}

void holdModifiers(Qt::KeyboardModifiers modifiers)
{
    KeyDownNotifier::instance().setCtrlDown(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
    KeyDownNotifier::instance().setShiftDown(modifiers & Qt::ShiftModifier);
}

void emptyClipboard()
{
    CutCopyPaste::clearItems();
    CopyCutPasteStateNotifier::instance().resetState();
}
} // namespace

void ExplorerKeyHandler::install()
{
    static ExplorerKeyHandler *handler = nullptr;
    if (handler)
        return;
    handler = new ExplorerKeyHandler;
    handler->setParent(qApp);
    qApp->installEventFilter(handler);
    // The window's key handler catches the clipboard keys and Esc; the
    // explorer acts on them.
    KeyCommands::Hooks &keys = KeyCommands::hooks();
    keys.clipboardKey = [](KeyCommands::ClipboardKey key) {
        if (explorerHasKeys())
            pressClipboardKey(key);
    };
    keys.escape = [] {
        if (explorerHasKeys())
            emptyClipboard();
    };
}

bool ExplorerKeyHandler::handleKey(const QKeyEvent *e)
{
    const bool press = e->type() == QEvent::KeyPress;
    if (e->key() == Qt::Key_Control || e->key() == Qt::Key_Meta) {
        KeyDownNotifier::instance().setCtrlDown(press);
        return false;
    }
    if (e->key() == Qt::Key_Shift) {
        KeyDownNotifier::instance().setShiftDown(press);
        return false;
    }
    if (!press || e->isAutoRepeat())
        return false;
    if (e->key() == Qt::Key_Escape) {
        emptyClipboard();
        return true;
    }
    const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!command)
        return false;
    switch (e->key()) {
    case Qt::Key_C:
        pressClipboardKey(KeyCommands::ClipboardKey::copy);
        return true;
    case Qt::Key_X:
        pressClipboardKey(KeyCommands::ClipboardKey::cut);
        return true;
    case Qt::Key_V:
        pressClipboardKey(KeyCommands::ClipboardKey::paste);
        return true;
    default:
        return false;
    }
}

bool ExplorerKeyHandler::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // Keys released while another program has the focus never arrive here.
        KeyDownNotifier::instance().setCtrlDown(false);
        KeyDownNotifier::instance().setShiftDown(false);
        return false;
    }
    if (type == QEvent::WindowActivate && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
        // Nor do releases sent to a window that a dialog blocked meanwhile.
        holdModifiers(QGuiApplication::queryKeyboardModifiers());
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // A key event goes through this filter once for each widget it
    // propagates to; it counts once.
    if (event == _last && key->timestamp() == _lastStamp)
        return false;
    _last = event;
    _lastStamp = key->timestamp();
    // Other keys reach the explorer through the window's key handler; they
    // tell which modifiers are held.
    if (key->key() == Qt::Key_Control || key->key() == Qt::Key_Meta || key->key() == Qt::Key_Shift)
        handleKey(key);
    else
        holdModifiers(key->modifiers());
    return false;
}
