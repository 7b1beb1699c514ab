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

    // Marks `button` (a push button or a filled button) as the default of
    // its dialog: Enter pressed anywhere in the dialog but in a list, a box
    // of several lines or a field that keeps Enter (keepEnterInField)
    // presses it, a one-line field included, and a dialog without a text
    // field opens with the focus on it. A confirmation's default is its
    // safe answer where the action destroys something (deletes, cancels a
    // running job). A dialog with a text field opens with the focus in its
    // first one. Every dialog that has an answer to give marks one; a
    // dialog whose one button stands for it (OK, Close) marks that one.
    static void setDefaultButton(QWidget *button);
    // Enter in `field` (a one-line field, or a widget holding one) is the
    // field's own (it adds what was typed, takes a suggestion): it presses
    // no button of the dialog.
    static void keepEnterInField(QWidget *field);
    // The default button of `dialog`, or nullptr.
    static QWidget *defaultButton(const QDialog *dialog);
    // What Enter does in `dialog` with the focus on `focus`: the button it
    // presses (a focused push button, else the default button), or that it
    // is the focused widget's own (a list, a box of several lines, a field
    // that keeps Enter); neither when it does nothing.
    struct EnterTarget {
        QWidget *button = nullptr;
        bool focusedWidgetsOwn = false;
    };
    static EnterTarget enterTarget(const QDialog *dialog, QWidget *focus);
    // `window` (a dialog, or the content of one) gives no answer: a manager
    // of many actions, a chooser answered by a click on one of its tiles.
    // It has no default button; Enter there is the focused control's.
    static void markWithoutDefault(QWidget *window);
    // Whether `dialog` marks a default button (usable now or later: one
    // shown once a result is there, enabled once a choice is made) or was
    // marked as giving no answer.
    static bool choseDefault(const QDialog *dialog);
};

// The main page as the widget behind the process-wide handle GlobalWidgetRef:
// the context of the shared dialogs and of code that works outside any
// screen. Unset before the main page exists.
class MainPageContext {
public:
    static QWidget *get();
    static void set(QWidget *page);
};
