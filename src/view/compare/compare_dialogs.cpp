/*
 * Builds the message and confirmation dialogs of the folder comparison on one shared frame,
 * messageFrame. The buttons are made before the dialog they close, so their handlers reach it
 * through a shared holder that is filled once the frame exists and before the dialog opens. The
 * plain message opens and returns at once, while the confirmations are coroutines that wait for
 * the dialog's value and read it as yes or no.
 */
#include "view/compare/compare_dialogs.h"

#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/resources_init.h"

#include "controller/shared_state/settings_controller.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

QWidget *compareTitleRow(const QString &title, QDialog *dialog, double pointSize)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto *t = new QLabel(title);
    t->setTextFormat(Qt::PlainText);
    t->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = t->font();
    f.setPointSizeF(pointSize);
    f.setBold(true);
    t->setFont(f);
    l->addWidget(t, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(tarnIcon(QStringLiteral("close")));
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("close"));
    // Passes no value, which the confirmations below take as a refusal.
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    l->addWidget(close);
    return row;
}

namespace {
// Creates the dialog around a still empty body, because the close button in the title row needs
// the dialog to exist. The title therefore goes into the body, and the dialog's own title stays
// null. The result is also written to out, which must not be null, for callers that need the
// CustomDialog type.
QDialog *messageFrame(QWidget *parent, const QString &title, const QString &text, QList<QWidget *> actions,
                      CustomDialog **out)
{
    auto *body = new QWidget;
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    auto *message = new QLabel(text);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setMinimumWidth(360);
    auto *d = new CustomDialog(nullptr, body, actions, 10, parent ? parent->window() : nullptr);
    l->addWidget(compareTitleRow(title, d));
    l->addSpacing(8);
    l->addWidget(message);
    *out = d;
    return d;
}
} // namespace

QDialog *showCompareMessage(QWidget *parent, const QString &title, const QString &text)
{
    // The handler keeps its own reference to the holder, so it still works after this function has
    // returned. The QPointer turns null if the dialog is destroyed first.
    auto holder = std::make_shared<QPointer<QDialog>>();
    auto *ok = new CustomFilledButton(AppLocalizations::of().ok(), [holder] { DialogHost::closeDialog(*holder); });
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setFixedHeight(32);
    ok->setMinimumWidth(80);
    CustomDialog *d = nullptr;
    messageFrame(parent, title, text, {ok}, &d);
    *holder = d;
    DialogHost::open(d, false);
    return d;
}

// The strings are taken by value because a coroutine goes on after its caller's temporaries may be
// gone; references could dangle across the wait.
QCoro::Task<bool> confirmCompareAction(QWidget *parent, QString title, QString text, QString okText)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto holder = std::make_shared<QPointer<QDialog>>();
    auto *cancel = new CustomFilledButton(l.cancel(), [holder] { DialogHost::closeDialog(*holder, false); });
    auto *ok = new CustomFilledButton(okText.isEmpty() ? l.ok() : okText,
                                      [holder] { DialogHost::closeDialog(*holder, true); });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setObjectName(QStringLiteral("okButton"));
    for (CustomFilledButton *b : {cancel, ok}) {
        b->setFixedHeight(32);
        b->setMinimumWidth(80);
    }
    // Each question stops or resets something: Enter keeps it.
    DialogHost::setDefaultButton(cancel);
    CustomDialog *d = nullptr;
    messageFrame(parent, title, text, {cancel, ok}, &d);
    *holder = d;
    // Cancel gives a valid false and closing without a button gives no valid value; both end as
    // false.
    const QVariant v = co_await DialogHost::show(d, false);
    co_return v.isValid() && v.toBool();
}

QCoro::Task<bool> confirmCompareDelete(QWidget *parent, QString title, QString text, QStringList places)
{
    // Asked before any button is made, as the buttons have no parent until the frame takes them.
    if (!SettingsController::instance().state()->confirmDeleteFilesCompare)
        co_return true;
    const AppLocalizations &l = AppLocalizations::of();
    auto holder = std::make_shared<QPointer<QDialog>>();
    auto *cancel = new CustomFilledButton(l.cancel(), [holder] { DialogHost::closeDialog(*holder, false); });
    auto *ok = new CustomFilledButton(l.continueMsg(), [holder] { DialogHost::closeDialog(*holder, true); });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setObjectName(QStringLiteral("okButton"));
    for (CustomFilledButton *b : {cancel, ok}) {
        b->setFixedHeight(32);
        b->setMinimumWidth(80);
    }
    // Enter lands on Cancel, so a stray key press does not confirm the deletion.
    DialogHost::setDefaultButton(cancel);
    CustomDialog *d = nullptr;
    messageFrame(parent, title, text, {cancel, ok}, &d);
    // The list and the check box are appended after messageFrame has filled the frame and before
    // the dialog is shown.
    d->content()->layout()->addWidget(placeListView(places));
    auto *dontShow = new QCheckBox(l.dontShowMsgAgain());
    dontShow->setObjectName(QStringLiteral("dontShowAgain"));
    // The box means the opposite of the setting. The setting is on whenever this point is reached,
    // so the box starts unchecked, and it is set before the connection so that this does not write
    // the setting back.
    dontShow->setChecked(!SettingsController::instance().state()->confirmDeleteFilesCompare);
    // Stored on the toggle itself, so the choice stays even if Cancel follows.
    QObject::connect(dontShow, &QCheckBox::toggled, d,
                     [](bool on) { SettingsController::instance().updateConfirmDeleteFilesCompare(!on); });
    d->content()->layout()->addWidget(dontShow);
    *holder = d;
    const QVariant v = co_await DialogHost::show(d, false);
    co_return v.isValid() && v.toBool();
}
