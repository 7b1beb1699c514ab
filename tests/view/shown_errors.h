#pragma once

#include "view/components/dialog_host.h"

#include <QDialog>
#include <QLabel>
#include <QString>

// The error dialog (showWorkflowError) on top over `host`'s window, as
// "title|message", closed once read; "" when the top dialog is none.
inline QString takeShownError(QWidget *host)
{
    QDialog *d = DialogHost::topDialog(host);
    if (!d || d->objectName() != QLatin1String("workflowError"))
        return QString();
    // The title's label comes first, the message's last.
    const QList<QLabel *> labels = d->findChildren<QLabel *>();
    const QString shown = d->windowTitle() + QLatin1Char('|') + (labels.isEmpty() ? QString() : labels.last()->text());
    DialogHost::closeDialog(d);
    return shown;
}
