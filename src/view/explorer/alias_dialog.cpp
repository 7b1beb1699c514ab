/*
 * Builds the form that asks for an alias name and does the work behind its button. show() lays out
 * the title row, the filtered name field and the create button, opens the dialog and returns
 * without waiting for the user. Pressing the button starts create() as a user task with the text
 * of that moment. create() reads the tab's folder again, turns down an existing name or a path
 * with a line break, and only then asks RemoteController for the alias.
 */
#include "view/explorer/alias_dialog.h"

#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/remote_controller.h"
#include "l10n/localization_scope.h"
#include "model/explorer/explorer_common.h"
#include "service/analytics/usage_data_collector.h"
#include "util/rclone_config_text.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_tab_view.h"

#include <QBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

CustomDialog *AliasDialog::show(ExplorerTabView *tab)
{
    const AppLocalizations &t = AppLocalizations::of();
    ExplorerViewState *state = tab->state();
    const FileItemPtr shown = state->selectedFolder();
    const QString proposed = shown ? proposeAliasName(state->isLocalTab(), *shown) : QString();

    auto *titleRow = new QWidget;
    auto *tl = new QHBoxLayout(titleRow);
    tl->setContentsMargins(0, 0, 0, 0);
    auto *title = CustomDialog::titleLabel(t.createAsAlias());
    QFont tf = title->font();
    tf.setPointSizeF(20);
    title->setFont(tf);
    tl->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("aliasClose"));
    close->setAutoRaise(true);
    close->setIcon(titleRow->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    tl->addWidget(close);

    auto *body = new QWidget;
    body->setFixedWidth(450);
    auto *bl = new QHBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    auto *label = CustomDialog::titleLabel(t.aliasName() + QLatin1Char('*'));
    QFont lf = label->font();
    // pointSizeF() is -1 for a font sized in pixels, and setPointSizeF() takes only positive
    // values, so 10 is used then.
    lf.setPointSizeF(lf.pointSizeF() > 0 ? lf.pointSizeF() : 10);
    label->setFont(lf);
    left->addWidget(label);
    auto *field = new QLineEdit(proposed);
    field->setObjectName(QStringLiteral("aliasName"));
    field->setMaxLength(kAliasNameMaxLength);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid grey; border-radius: 5px; padding: 6px; }"));
    // Only the characters rclone takes in a remote name: others are dropped
    // as they are typed or pasted.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        // textEdited comes from user edits only, so the setText() below does not run this handler
        // again.
        const QString kept = filterAliasName(text);
        if (kept != text) {
            // setText() puts the cursor at the end, so its place is worked out first: if the
            // filter drops the "?" of "ab?cd" with the cursor at 3, it returns to 2. The clamp
            // covers characters dropped elsewhere in the text.
            const int cursor = field->cursorPosition() - int(text.size() - kept.size());
            field->setText(kept);
            field->setCursorPosition(std::clamp(cursor, 0, int(kept.size())));
        }
    });
    left->addWidget(field);
    auto *hint = CustomDialog::titleLabel(t.allowedCharacters());
    hint->setAlignment(Qt::AlignRight);
    QFont hf = hint->font();
    hf.setPointSizeF(9);
    hint->setFont(hf);
    left->addWidget(hint);
    bl->addLayout(left, 1);
    bl->addSpacing(12);

    auto *dialog = new CustomDialog(titleRow, body, {}, std::nullopt, tab->window());
    dialog->setObjectName(QStringLiteral("aliasDialog"));
    // The button callbacks can run long after show() has returned, so they hold guarded pointers
    // that turn null when the widget is destroyed.
    QPointer<CustomDialog> d = dialog;
    QPointer<ExplorerTabView> self = tab;
    auto *create = new CustomFilledButton(t.create(), [self, d, field] {
        if (d)
            startUserTask(d, QStringLiteral("Create an alias"), AliasDialog::create(self, d, field->text()));
    });
    create->setObjectName(QStringLiteral("aliasCreate"));
    DialogHost::setDefaultButton(create);
    bl->addWidget(create, 0, Qt::AlignVCenter);
    QObject::connect(close, &QToolButton::clicked, dialog, [d] { DialogHost::closeDialog(d); });
    // Runs once control is back in the event loop, after the dialog has been opened; with the
    // field as context the call is dropped if the field is gone.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    DialogHost::open(dialog, true);
    return dialog;
}

QCoro::Task<bool> AliasDialog::create(QPointer<ExplorerTabView> tab, QPointer<CustomDialog> dialog, QString name)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_create_alias"));
    if (!tab)
        co_return false;
    const AppLocalizations &t = AppLocalizations::of();
    const FileItemPtr shown = tab->state()->selectedFolder();
    if (!shown)
        co_return false;
    if (RemoteController::instance().remoteNameExists(name)) {
        showMessageDialog(t.error(), t.createAsAliasFailedAlreadyExists());
        co_return false;
    }
    // A folder whose name holds a line break (from a shared drive, say)
    // cannot be an alias target: rclone's config file keeps one setting a line.
    if (!fitsOnRcloneConfigLine(shown->Path)) {
        showMessageDialog(t.error(), t.remoteConfigLineBreak());
        co_return false;
    }
    // Read before the wait: the tab may be closed while rclone works, and the new tab still has to
    // open in the same panel.
    const int panelIndex = tab->state()->panelIndex();
    // Filled in by createAlias() and read only after a failure, to choose between the "already
    // exists" message and the general one.
    bool taken = false;
    const bool created = co_await RemoteController::instance().createAlias(name, shown->Path,
                                                                           shown->Remote.value_or(QString()), &taken);
    if (!created) {
        const AppLocalizations &texts = AppLocalizations::of();
        showMessageDialog(texts.error(), taken ? texts.createAsAliasFailedAlreadyExists() : texts.createAsAliasFailedMsg());
        co_return false;
    }
    // The panel can be gone by now; the alias then exists without a tab being opened, and the
    // result is still true.
    if (ExplorerPanelState *panel = ExplorerPanels::panel(panelIndex))
        panel->addTab(name);
    if (dialog)
        DialogHost::closeDialog(dialog, true);
    co_return true;
}
