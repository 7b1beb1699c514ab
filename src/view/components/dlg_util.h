#pragma once

#include "util/ansi_parser.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class QDialog;
class QWidget;

// One button of a choice dialog. The action closes the dialog itself when it
// wants to (closeTopDialog), for example with true to go ahead. The default
// one is what Enter presses (DialogHost::setDefaultButton).
struct ButtonAction {
    QString label;
    std::function<void()> onPressed;
    bool isDefault = false;
};

// Lets the rc client's operation log open the network-error and
// too-many-open-files dialogs; called once, when the root window is made.
void installDialogHooks();

// Closes the topmost dialog over the main page with `value` (what a choice
// dialog's action does to give its answer).
void closeTopDialog(const QVariant &value = QVariant());

// Title row with the application icon, the content text and one filled
// button per action; optionally a close icon that closes with false. Waits
// for the dialog; gives the value it was closed with, false without one.
// Opens on the main page.
QCoro::Task<QVariant> showChoiceDialog(QString title, QString content, QList<ButtonAction> actions,
                                       bool showCloseButton = false);
// Title, message and an OK button; returns at once. Opens on the main page.
void showMessageDialog(const QString &title, const QString &message);
// Title, a message and one button, over the main page; returns at once.
// The message (a label named "message") may change while it is shown; the
// button runs `onPressed` and closes the dialog. For a wait the user may
// stop; whoever waits closes it (DialogHost::closeDialog) when it is over.
QDialog *showWaitNotice(const QString &title, const QString &message, const QString &buttonLabel,
                        std::function<void()> onPressed);
// Title, message and one text button that runs `onPressedCallback` (when
// given) and closes; a click outside closes without the callback.
QDialog *showAlertDialog(const QString &buttonLabel, const QString &message, QWidget *context, const QString &title,
                         std::function<void()> onPressedCallback = {});
// The network-error notice with its "don't show again" box; one at a time,
// and only while the setting showNetworkErrorDialog is on.
void showNetworkErrorDialog(QWidget *context, const QString &message, const QString &title = QString());
// The fixed English notice for an exhausted file-handle limit; one at a
// time; nothing before the main page exists. Completes when it closes.
QCoro::Task<> showTooManyOpenFilesDialog();
// A busy indicator the user cannot close, until hideLoadingDialog.
void showLoadingDialog();
// Closes the loading dialog opened last (by its own handle, never whatever
// else is on top).
void hideLoadingDialog();
void showFeatureComingSoonDialog(QWidget *context);
// "Notice" with styled text (from the colour-code parser) and OK.
QDialog *showRichTextDialog(QWidget *context, const QList<AnsiSpan> &spans);

// `text` for a button, check box or tab, which take "&" as the mark of a
// shortcut: every "&" shows as itself ("Drag & Drop").
QString literalAmpersands(QString text);

// The places a confirmation acts on, one a line (texts as given, plain),
// in a scrolling box; its label is named "deleteNames".
QWidget *placeListView(const QStringList &places);

bool isNetworkErrorDialogShowing();
bool isTooManyOpenFilesDialogShowing();

// The HTML of styled spans (texts escaped: they come from outside), each
// colour made dark or light enough to read on `background` (or on the
// span's own background).
QString spansToHtml(const QList<AnsiSpan> &spans, const QColor &background);
