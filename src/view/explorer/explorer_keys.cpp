#include "view/explorer/explorer_keys.h"

#include "controller/provider/explorer_key_state.h"
#include "model/explorer/cut_copy_paste.h"
#include "view/components/dialog_host.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

void ExplorerKeyHandler::install()
{
    static ExplorerKeyHandler *handler = nullptr;
    if (handler)
        return;
    handler = new ExplorerKeyHandler;
    handler->setParent(qApp);
    qApp->installEventFilter(handler);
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
    CopyCutPasteStateNotifier &n = CopyCutPasteStateNotifier::instance();
    if (e->key() == Qt::Key_Escape) {
        CutCopyPaste::clearItems();
        n.resetState();
        return true;
    }
    const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!command)
        return false;
    switch (e->key()) {
    case Qt::Key_C:
        n.resetState();
        n.setCopyPressed();
        return true;
    case Qt::Key_X:
        n.resetState();
        n.setCutPressed();
        return true;
    case Qt::Key_V:
        n.resetState();
        n.setPastePressed();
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
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // A key event goes through this filter once for each widget it
    // propagates to; it counts once.
    if (event == _last && key->timestamp() == _lastStamp)
        return false;
    _last = event;
    _lastStamp = key->timestamp();
    const bool modifierKey = key->key() == Qt::Key_Control || key->key() == Qt::Key_Meta || key->key() == Qt::Key_Shift;
    if (!modifierKey) {
        // Only the main window, without a dialog over it, and not while a
        // text field has the keys (it copies and pastes text).
        QWidget *w = qobject_cast<QWidget *>(watched);
        QWidget *page = MainPageContext::get();
        if (!w || !page || w->window() != page->window() || DialogHost::topDialog(page))
            return false;
        QWidget *focus = QApplication::focusWidget();
        if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
            qobject_cast<QPlainTextEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus))
            return false;
    }
    handleKey(key);
    return false;
}
