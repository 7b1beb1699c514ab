#pragma once

#include <QPointer>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

class CustomDialog;
class ExplorerTabView;

// "Create as Alias": turns the folder a tab shows into an alias remote and,
// once rclone has made it, opens a tab on it in the same panel. A taken
// name or a refusal is told in a message over the dialog, which stays open
// with the user's text.
class AliasDialog {
public:
    // Opens the dialog for the tab's shown folder with the proposed name.
    static CustomDialog *show(ExplorerTabView *tab);
    // The create button's work (the dialog closes on success).
    static QCoro::Task<bool> create(QPointer<ExplorerTabView> tab, QPointer<CustomDialog> dialog, QString name);
};
