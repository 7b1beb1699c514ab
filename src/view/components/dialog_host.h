#pragma once

#include <QDialog>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

// Opens dialogs over a window the way every screen of the application does:
// modal to that window, with a dimming barrier over it that, for dismissible
// dialogs, closes the dialog when clicked. A dialog closes with a value
// (closeDialog); a dialog dismissed any other way gives an invalid QVariant.
class DialogHost {
public:
    // Shows `dialog` (made with `host`'s window as its parent) and returns at
    // once. The dialog deletes itself when closed.
    static void open(QDialog *dialog, bool barrierDismissible);
    // Shows `dialog` and waits until it closes; gives its value.
    static QCoro::Task<QVariant> show(QDialog *dialog, bool barrierDismissible);
    // Closes `dialog` with `value`.
    static void closeDialog(QDialog *dialog, const QVariant &value = QVariant());
    // The topmost open dialog over `host`'s window, or nullptr.
    static QDialog *topDialog(QWidget *host);
    // Closes the topmost open dialog over `host`'s window with `value`.
    static bool popTop(QWidget *host, const QVariant &value = QVariant());
    // The value a closed dialog was closed with.
    static QVariant resultValue(const QDialog *dialog);
    // The dialogs open now, over any window, in the order they opened.
    static QList<QDialog *> openedDialogs();
    // Keeps `dialog`, opened over the dialog `under`, open when `under`
    // closes first: it moves to the window `under` stood over (and on down).
    static void outliveUnder(QDialog *dialog, QDialog *under);
};

// The main page as the widget behind the process-wide handle GlobalWidgetRef:
// the context of the shared dialogs and of code that works outside any
// screen. Unset before the main page exists.
class MainPageContext {
public:
    static QWidget *get();
    static void set(QWidget *page);
};
