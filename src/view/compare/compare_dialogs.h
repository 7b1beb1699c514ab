#pragma once

#include <QString>
#include <QStringList>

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
// A title, a question, Cancel and OK (or `okText`); true only for OK.
QCoro::Task<bool> confirmCompareAction(QWidget *parent, QString title, QString text, QString okText = QString());
// The delete confirmation: the message, the places deleted (one a line, as
// given), "Don't show this message again" (stores the setting at once) and
// Cancel / Continue. True at once when the setting asks for no
// confirmation; false when closed without a button.
QCoro::Task<bool> confirmCompareDelete(QWidget *parent, QString title, QString text, QStringList places);
