#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

class QDialog;
class QWidget;

// Small dialogs of the folder comparison, opened over the dialog that asks
// (so they stay above the compare dialog), in the standard frame.

// A title in bold at `pointSize` and a close button that closes `dialog`
// without a value.
QWidget *compareTitleRow(const QString &title, QDialog *dialog, double pointSize = 16);
// A title, a plain-text message and OK; returns at once.
QDialog *showCompareMessage(QWidget *parent, const QString &title, const QString &text);
// A title, a question, Cancel and OK; true only for OK.
QCoro::Task<bool> confirmCompareAction(QWidget *parent, QString title, QString text);
