/*
 * Shows the form that adds or edits one rclone remote, with the values held in a RemoteFormState
 * and the widgets only mirroring them. User edits go to the state, and its changed signal comes
 * back either to rebuild(), when the set of rows differs, or to refresh(), when only values do.
 * Saving runs as a coroutine, during which an overlay covers the dialog and rejecting it is
 * ignored. Kinds of storage the form cannot set up get a short page that leads to rclone's own
 * configuration in a terminal. Coroutines and late callbacks check a QPointer before they touch
 * the dialog again.
 */
#include "view/remotes/remote_add_dlg.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "platform/terminal_launch.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/pickers/pickers.h"
#include "util/dprint.h"
#include "view/theme/app_theme.h"

#include <QAction>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

namespace {
// Where "See details" leads: rclone's own page on setting up a remote
// whose login needs a browser on another machine.
const QUrl kOAuthHelp(QStringLiteral("https://rclone.org/remote_setup/"));

// The heading, icon and name stay empty here; the dialog finds them by their object names and
// updateTitle() fills them in. Renaming one of them means changing the constructor's lookup too.
QWidget *titleRow(std::function<void()> onClose)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *heading = new QLabel;
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setPointSizeF(22);
    heading->setFont(f);
    l->addWidget(heading);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("providerIcon"));
    icon->setFixedSize(40, 40);
    l->addWidget(icon);
    auto *name = new QLabel;
    name->setObjectName(QStringLiteral("providerName"));
    name->setTextFormat(Qt::PlainText);
    QFont nf = name->font();
    nf.setPointSizeF(16);
    name->setFont(nf);
    l->addWidget(name, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeIcon"));
    close->setIcon(row->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    QObject::connect(close, &QToolButton::clicked, row, std::move(onClose));
    l->addWidget(close, 0, Qt::AlignVCenter);
    return row;
}

// Error texts of the form, readable on its boxes.
QColor formErrorColour()
{
    const AppTheme &t = currentTheme();
    return AppTheme::readableOn(t.error, t.isDark() ? t.surfaceBright : t.surface);
}

// The label keeps its room while hidden, so the fields below do not jump when a message comes or
// goes. Its text is plain, so markup characters in a message show as they are.
QLabel *errorLabel(const QString &objectName)
{
    auto *hint = new QLabel;
    hint->setObjectName(objectName);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; }").arg(formErrorColour().name()));
    QSizePolicy keep = hint->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    hint->setSizePolicy(keep);
    return hint;
}

// The help texts are shown as plain text, so angle brackets in them are not taken for markup. They
// can be selected with the mouse for copying.
QLabel *helpLabel(const QString &text)
{
    auto *help = new QLabel(text);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    help->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return help;
}

// A caption over a field and its error line.
QWidget *fieldBox(const QString &caption, QLineEdit *edit, QLabel *hint)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(edit);
    l->addWidget(label);
    l->addWidget(edit);
    l->addWidget(hint);
    return box;
}

QIcon folderIcon()
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0x98, 0x00));
    p.drawRoundedRect(QRectF(1, 3, 8, 4), 1, 1);
    p.drawRoundedRect(QRectF(1, 5, 16, 11), 2, 2);
    return QIcon(pm);
}

// The arrow is drawn in the theme's text colour at the moment of the call, so a row built under
// another theme gets a matching one.
QIcon arrowIcon()
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().text);
    p.drawPolygon(QPolygonF({QPointF(4, 7), QPointF(14, 7), QPointF(9, 13)}));
    return QIcon(pm);
}

QToolButton *removeButton(const QString &objectName)
{
    auto *b = new QToolButton;
    b->setObjectName(objectName);
    b->setIcon(b->style()->standardIcon(QStyle::SP_TrashIcon));
    b->setToolTip(QStringLiteral("Remove"));
    b->setAutoRaise(true);
    return b;
}
} // namespace

// Opens the dialog first and fills it afterwards, so the values of an existing remote or a NAS
// reach the fields through the state's changes. Without a context the main page's widget decides
// the parent window.
RemoteAddDialog *RemoteAddDialog::show(QWidget *context, std::function<void()> onSaved,
                                       std::optional<NewRemoteProviderItem> providerItem, const QString &title,
                                       std::optional<QString> editRemoteName, SynologyDevicePtr synologyDevice,
                                       std::optional<QString> synologyConnectionMethod)
{
    Q_UNUSED(title);
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new RemoteAddDialog(std::move(onSaved), std::move(providerItem), std::move(editRemoteName),
                                       host ? host->window() : nullptr);
    DialogHost::open(dialog, true);
    if (dialog->_state->isEditMode()) {
        // Started and not awaited: show() returns while the settings may still be loading.
        startUserTask(dialog, QStringLiteral("Reading a remote's settings"), dialog->_state->loadEditMode());
    }
    // The prefill needs both the device and the connection method; with only one of them the form
    // opens as for any other new remote.
    if (synologyDevice && synologyConnectionMethod)
        dialog->_state->applySynologyPrefill(*synologyDevice, *synologyConnectionMethod);
    return dialog;
}

// The title row is built before the base class, so its callback captures `this` early and uses it
// only on a click. The close icon does nothing while isBusy() holds. The form state is a child of
// the dialog and is deleted with it.
RemoteAddDialog::RemoteAddDialog(std::function<void()> onSaved, std::optional<NewRemoteProviderItem> providerItem,
                                 std::optional<QString> editRemoteName, QWidget *parent)
    : CustomDialog(titleRow([this] {
                       if (!isBusy())
                           DialogHost::closeDialog(this);
                   }),
                   new QWidget, {}, 20, parent),
      _state(new RemoteFormState(std::move(providerItem), std::move(editRemoteName), getNewRemoteProviderItems(),
                                 this)),
      _onSaved(std::move(onSaved))
{
    setObjectName(QStringLiteral("remoteAddDialog"));
    _titleHeading = findChild<QLabel *>(QStringLiteral("dialogTitle"));
    _titleIcon = findChild<QLabel *>(QStringLiteral("providerIcon"));
    _titleName = findChild<QLabel *>(QStringLiteral("providerName"));
    auto *cl = new QVBoxLayout(content());
    cl->setContentsMargins(0, 0, 0, 0);
    _holder = new QWidget;
    // The fixed size keeps the dialog from changing its size when rebuild() swaps one body for
    // another.
    _holder->setFixedSize(700, 607);
    auto *hl = new QVBoxLayout(_holder);
    hl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(_holder);
    // The comparison spares the widgets: typing changes values but not the key, so the field being
    // edited survives. A rebuild happens only when rows, options or the kind of page differ from
    // what was last built.
    connect(_state, &RemoteFormState::changed, this, [this] {
        if (structureKey() != _builtKey)
            rebuild();
        else
            refresh();
    });
    connect(_state, &RemoteFormState::savingChanged, this, [this](bool saving) { setOverlay(saving); });
    rebuild();
}

// Names everything that decides which widgets exist, and no values. A form for "union" with
// advanced options hidden, two union rows, no combine rows and "upstreams" as its only visible
// option gives "form|union||2|0|upstreams". Whatever newly affects the layout has to be added
// here, or changing it will lead to refresh() and leave the old widgets in place.
QString RemoteAddDialog::structureKey()
{
    QStringList parts{_state->isCliOnly() ? QStringLiteral("cli") : QStringLiteral("form"),
                      _state->providerItem() ? _state->providerItem()->providerInfo->name : QString(),
                      _state->showAdvanced() ? QStringLiteral("adv") : QString(),
                      QString::number(_state->unionRows().size()), QString::number(_state->combineRows().size())};
    for (const Option *o : _state->visibleOptions())
        parts << o->name;
    return parts.join(QLatin1Char('|'));
}

// The heading says "edit" only when an existing remote is shown in the form; the terminal page has
// the "add" heading even in edit mode.
void RemoteAddDialog::updateTitle()
{
    const AppLocalizations &t = AppLocalizations::of();
    _titleHeading->setText(_state->isEditMode() && !_state->isCliOnly() ? t.edit() : t.add());
    const RemoteProviderInfoPtr row = _state->providerInfo();
    QImage icon;
    if (row) {
        RemoteItem::Fields fields;
        fields.provider = row->displayName;
        icon = RemoteItem(_state->providerItem()->name, _state->providerItem()->name, fields).getIconImage(40);
    }
    // The local icon stands in when the provider has none. Without a provider the image stays null
    // and the icon label is cleared.
    if (icon.isNull() && row)
        icon = RemoteItem::getLocalIconImage(40);
    _titleIcon->setPixmap(QPixmap::fromImage(icon));
    _titleName->setText(_state->titleProviderName());
}

// Replaces the whole body, then puts the scroll position and the focus back. The pointers and maps
// are emptied first because they refer to widgets of the old body, and the terminal page does not
// set them again; refresh() relies on null meaning "not on this page".
void RemoteAddDialog::rebuild()
{
    _builtKey = structureKey();
    _fields.clear();
    _hints.clear();
    _actions.clear();
    _upstreamFields.clear();
    _upstreamHints.clear();
    _nameField = nullptr;
    _advanced = nullptr;
    _save = nullptr;
    _saveMessage = nullptr;
    _oauthWarning = nullptr;
    // Position and focus are read before the old body is hidden, since hiding a focused widget
    // moves the focus elsewhere.
    int scroll = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    QWidget *focused = focusWidget();
    const QString focusName = focused ? focused->objectName() : QString();
    // A rebuild can start from a click on a button inside this very body, such as the advanced
    // toggle, so deletion waits until control is back in the event loop. Hiding it at once keeps
    // it from sharing the holder with the new body in the meantime.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _scroll = nullptr;
    _body = _state->isCliOnly() ? buildCliBody() : buildNormalBody();
    _holder->layout()->addWidget(_body);
    updateTitle();
    refresh();
    if (_scroll)
        _scroll->verticalScrollBar()->setValue(scroll);
    // The new counterpart of the focused field is found by its object name, so names must come out
    // the same on each build. The search starts at the new body because the old one may still be
    // waiting for deletion under the same holder.
    if (!focusName.isEmpty()) {
        if (auto *w = _body->findChild<QWidget *>(focusName))
            w->setFocus();
    }
}

// There is no form and no save button on this page, so _scroll, _save and the field maps stay
// empty after it is built.
QWidget *RemoteAddDialog::buildCliBody()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *body = new QWidget;
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget;
    auto *fl = new QVBoxLayout(inner);
    fl->addStretch();
    auto *msg = new QLabel(t.addRemoteCLIMsg(_state->providerItem()->name));
    msg->setObjectName(QStringLiteral("cliMessage"));
    msg->setTextFormat(Qt::PlainText);
    msg->setWordWrap(true);
    msg->setAlignment(Qt::AlignCenter);
    fl->addWidget(msg);
    auto *use = new CustomFilledButton(t.useCLIInstead(), [this] { onClickedUseCLI(); });
    use->setObjectName(QStringLiteral("useCLIInstead"));
    fl->addWidget(use, 0, Qt::AlignHCenter);
    fl->addStretch();
    l->addWidget(new CustomContainerInDlg(inner, std::nullopt, std::nullopt, QMargins(20, 20, 20, 20)), 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new CustomFilledButton(t.cancel(), [this] { DialogHost::closeDialog(this); });
    cancel->setObjectName(QStringLiteral("cancel"));
    actions->addWidget(cancel);
    l->addLayout(actions);
    return body;
}

QWidget *RemoteAddDialog::buildNormalBody()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *body = new QWidget;
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    auto *second = new QHBoxLayout;
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    // With no connection selected, rclone counts as external and the sign-in warning is shown for
    // providers that use OAuth.
    const bool internal = selected && selected->isInternal;
    if (!internal && _state->hasOAuth()) {
        // The text is escaped before its line breaks become <br>; the other way round the tags
        // themselves would be escaped and shown. Rich text is needed for the link that follows.
        _oauthWarning = new QLabel(
            t.addRemoteExternalRcloneOAuthWarning().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
            + QStringLiteral("<a href=\"%1\">%2</a>").arg(kOAuthHelp.toString(), t.seeDetails().toHtmlEscaped()));
        _oauthWarning->setObjectName(QStringLiteral("oauthWarning"));
        _oauthWarning->setTextFormat(Qt::RichText);
        _oauthWarning->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        _oauthWarning->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(formErrorColour().name()));
        // The label reports the click instead of following the link itself, so the page is opened
        // here.
        connect(_oauthWarning, &QLabel::linkActivated, this, [](const QString &link) {
            QDesktopServices::openUrl(QUrl(link));
        });
        second->addWidget(_oauthWarning);
    }
    second->addStretch();
    auto *cli = new QPushButton(t.launchCLITerminal());
    cli->setObjectName(QStringLiteral("launchCLITerminal"));
    connect(cli, &QPushButton::clicked, this, [this] { onClickedUseCLI(); });
    second->addWidget(cli);
    l->addLayout(second);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("optionsScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Building the page also fills _nameField, _fields, _hints and the upstream lists, which
    // refresh() works through.
    _scroll->setWidget(buildOptionsPage());
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *frame = new CustomContainerInDlg(_scroll, std::nullopt, std::nullopt, QMargins(8, 8, 8, 8));
    l->addWidget(frame, 1);

    auto *actions = new QHBoxLayout;
    _saveMessage = new QLabel;
    _saveMessage->setObjectName(QStringLiteral("saveMessage"));
    _saveMessage->setTextFormat(Qt::PlainText);
    _saveMessage->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(formErrorColour().name()));
    _saveMessage->setWordWrap(true);
    // Ignoring the width hint lets a long message wrap in the room that is left, so it does not
    // push the buttons aside or widen the row.
    _saveMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    actions->addWidget(_saveMessage, 1);
    auto *cancel = new CustomFilledButton(t.cancel(), [this] { DialogHost::closeDialog(this); });
    cancel->setObjectName(QStringLiteral("cancel"));
    actions->addWidget(cancel);
    _save = new CustomFilledButton(_state->isEditMode() ? t.save() : t.addRemote(),
                                   [this] { startUserTask(this, QStringLiteral("Saving a remote"), onSavePressed()); });
    _save->setObjectName(QStringLiteral("saveRemote"));
    DialogHost::setDefaultButton(_save);
    actions->addWidget(_save);
    l->addLayout(actions);
    return body;
}

QWidget *RemoteAddDialog::buildOptionsPage()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(4, 4, 12, 4);
    l->setSpacing(10);

    auto *nameRow = new QHBoxLayout;
    _nameField = new QLineEdit(_state->remoteName());
    _nameField->setObjectName(QStringLiteral("remoteName"));
    // An existing remote's name is shown but cannot be changed here, which the caption also says.
    _nameField->setReadOnly(_state->isEditMode());
    // One line whatever the error says (the whole text is its tooltip), so
    // the rows below stay where they are while the name is typed.
    auto *nameHint = new ElidedLabel;
    nameHint->setObjectName(QStringLiteral("remoteNameHint"));
    nameHint->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; }").arg(formErrorColour().name()));
    // The style sheet sets the font size, and it counts in the font metrics only after polishing.
    // Without this call the fixed height below could be taken from the default font.
    nameHint->ensurePolished();
    nameHint->setFixedHeight(nameHint->fontMetrics().height());
    QSizePolicy keep = nameHint->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    nameHint->setSizePolicy(keep);
    _nameHint = nameHint;
    const QString caption = _state->isEditMode()
                                ? t.remoteName() + QStringLiteral("* (") + t.readOnly() + QLatin1Char(')')
                                : t.remoteName() + QLatin1Char('*');
    // textEdited reports only what the user types. With textChanged the setText() calls in
    // refresh() would be sent back to the state as if they were edits.
    connect(_nameField, &QLineEdit::textEdited, this, [this](const QString &text) { _state->setRemoteName(text); });
    nameRow->addWidget(fieldBox(caption, _nameField, _nameHint), 1);
    auto *hint = new QHBoxLayout;
    auto *example = new QLabel(t.addNewRemoteName());
    example->setTextFormat(Qt::PlainText);
    hint->addWidget(example);
    auto *info = new QLabel;
    info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    info->setToolTip(t.newRemoteNameMsg());
    hint->addWidget(info);
    hint->addStretch();
    nameRow->addLayout(hint, 2);
    l->addLayout(nameRow);

    // For providers with virtual upstreams the option of that name gets a section with one row per
    // upstream; the others get a single field each.
    for (const Option *o : _state->visibleOptions()) {
        if (_state->hasVirtualUpstreams() && o->name == QLatin1String("upstreams"))
            l->addWidget(buildUpstreamsSection(*o));
        else
            l->addWidget(buildOptionRow(*o));
    }

    if (_state->providerItem()) {
        _advanced = new QPushButton(_state->showAdvanced() ? t.hideAdvancedOptions() : t.showAdvancedOptions());
        _advanced->setObjectName(QStringLiteral("advancedToggle"));
        _advanced->setFlat(true);
        _advanced->setCursor(Qt::PointingHandCursor);
        // The flag is part of structureKey(), so the change it makes leads to a rebuild that shows
        // or drops the advanced rows.
        connect(_advanced, &QPushButton::clicked, this, [this] { _state->setShowAdvanced(!_state->showAdvanced()); });
        l->addWidget(_advanced, 0, Qt::AlignLeft);
    }
    l->addStretch();
    return page;
}

// Builds one option's field, error line and help text, and registers the first two under the
// option's name for refresh(). The callbacks capture the name and not the option, so each one asks
// the state for the current option when it runs.
QWidget *RemoteAddDialog::buildOptionRow(const Option &option)
{
    const QString name = option.name;
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *edit = new QLineEdit(option.controller);
    edit->setObjectName(QStringLiteral("option_") + name);
    const bool locked = _state->isLocked(option);
    edit->setReadOnly(locked);
    // A masked option hides its characters on screen only; the field still holds and passes on the
    // plain text.
    if (RemoteFormState::isMasked(option))
        edit->setEchoMode(QLineEdit::Password);
    switch (_state->optionButton(option)) {
    case RemoteFormState::OptionButton::folder: {
        QAction *a = edit->addAction(folderIcon(), QLineEdit::TrailingPosition);
        a->setToolTip(QStringLiteral("Select remote & folder"));
        connect(a, &QAction::triggered, this, [this, name] {
            startUserTask(this, QStringLiteral("Choosing a folder for a remote option"), pickForOption(name));
        });
        _actions.insert(name, a);
        break;
    }
    case RemoteFormState::OptionButton::dropDown: {
        QAction *a = edit->addAction(arrowIcon(), QLineEdit::TrailingPosition);
        QPointer<QLineEdit> field(edit);
        // The menu is built anew on each click, so its entries match the provider type selected at
        // that moment. It opens along the field's lower edge and deletes itself when closed.
        connect(a, &QAction::triggered, this, [this, name, field] {
            QMenu *menu = valueMenu(name);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            if (field)
                menu->popup(field->mapToGlobal(QPoint(0, field->height())));
        });
        _actions.insert(name, a);
        break;
    }
    case RemoteFormState::OptionButton::none:
        break;
    }
    if (!locked) {
        connect(edit, &QLineEdit::textEdited, this, [this, name](const QString &text) {
            _state->setOptionText(name, text);
        });
    }
    QLabel *hint = errorLabel(QStringLiteral("hint_") + name);
    _fields.insert(name, edit);
    _hints.insert(name, hint);
    // An asterisk marks a required option, the same ones whose hint refresh() shows while they are
    // empty.
    l->addWidget(fieldBox(option.required ? name + QLatin1Char('*') : name, edit, hint), 1);
    l->addWidget(helpLabel(option.help), 2);
    return row;
}

// Builds one row per upstream: a directory and a remote path for combine, a single location
// otherwise. The callbacks capture the row's index, which stays right because adding or removing a
// row changes structureKey() and so rebuilds all of them.
QWidget *RemoteAddDialog::buildUpstreamsSection(const Option &option)
{
    const AppLocalizations &t = AppLocalizations::of();
    // Only a new remote has its first rows set up here; in edit mode the rows are shown as the
    // state holds them.
    if (!_state->isEditMode())
        _state->ensureUpstreamsInit();
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("upstreamsSection"));
    auto *l = new QVBoxLayout(section);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    if (_state->isCombine()) {
        const QList<CombineRow> rows = _state->combineRows();
        for (int i = 0; i < rows.size(); ++i) {
            auto *row = new QHBoxLayout;
            auto *dir = new QLineEdit(rows[i].dir);
            dir->setObjectName(QStringLiteral("combineDir_%1").arg(i));
            auto *remote = new QLineEdit(rows[i].remote);
            remote->setObjectName(QStringLiteral("combineRemote_%1").arg(i));
            QAction *pick = remote->addAction(folderIcon(), QLineEdit::TrailingPosition);
            pick->setToolTip(QStringLiteral("Select remote & folder"));
            connect(pick, &QAction::triggered, this, [this, i] {
                startUserTask(this, QStringLiteral("Choosing an upstream of a remote"), pickForUpstream(i));
            });
            QPointer<QLineEdit> d(dir), r(remote);
            // Either field sends both values, because the state is given the row as a whole.
            // Sending one alone would need the other read back first.
            const auto write = [this, i, d, r] {
                if (d && r)
                    _state->setCombineRow(i, CombineRow{d->text(), r->text()});
            };
            connect(dir, &QLineEdit::textEdited, this, write);
            connect(remote, &QLineEdit::textEdited, this, write);
            QLabel *dirHint = errorLabel(QStringLiteral("combineDirHint_%1").arg(i));
            QLabel *remoteHint = errorLabel(QStringLiteral("combineRemoteHint_%1").arg(i));
            row->addWidget(fieldBox(QStringLiteral("Directory*"), dir, dirHint), 1);
            auto *eq = new QLabel(QStringLiteral("="));
            row->addWidget(eq);
            row->addWidget(fieldBox(QStringLiteral("Remote Path*"), remote, remoteHint), 2);
            QToolButton *rm = removeButton(QStringLiteral("removeUpstream_%1").arg(i));
            connect(rm, &QToolButton::clicked, this, [this, i] { _state->removeUpstreamField(i); });
            row->addWidget(rm);
            l->addLayout(row);
            // Each combine row adds two entries, the directory first. Row i therefore has its
            // fields at 2 * i and 2 * i + 1, and refresh() depends on this order.
            _upstreamFields << dir << remote;
            _upstreamHints << dirHint << remoteHint;
        }
    } else {
        const QStringList rows = _state->unionRows();
        for (int i = 0; i < rows.size(); ++i) {
            auto *row = new QHBoxLayout;
            auto *edit = new QLineEdit(rows[i]);
            edit->setObjectName(QStringLiteral("upstream_%1").arg(i));
            QAction *pick = edit->addAction(folderIcon(), QLineEdit::TrailingPosition);
            pick->setToolTip(QStringLiteral("Select remote & folder"));
            connect(pick, &QAction::triggered, this, [this, i] {
                startUserTask(this, QStringLiteral("Choosing an upstream of a remote"), pickForUpstream(i));
            });
            connect(edit, &QLineEdit::textEdited, this, [this, i](const QString &text) { _state->setUnionRow(i, text); });
            QLabel *hint = errorLabel(QStringLiteral("upstreamHint_%1").arg(i));
            const QString label = option.required
                                      ? option.name + QStringLiteral("* : remote:path ") + QString::number(i)
                                      : option.name;
            row->addWidget(fieldBox(label, edit, hint), 1);
            const QString example = QStringLiteral("e.g. ") + option.name + QStringLiteral("* : remote:path ")
                                    + QString::number(i + 1);
            // The first row has no remove button, so at least one upstream row stays. It also
            // carries the option's full help, while later rows show only the example.
            if (i == 0) {
                row->addWidget(helpLabel(option.help + QStringLiteral(" \n") + example), 2);
                // Room of the remove button the later rows have: every field lines up.
                auto *room = new QWidget;
                const std::unique_ptr<QToolButton> probe(removeButton(QString()));
                room->setFixedSize(probe->sizeHint());
                row->addWidget(room);
            } else {
                row->addWidget(helpLabel(example), 2);
                QToolButton *rm = removeButton(QStringLiteral("removeUpstream_%1").arg(i));
                connect(rm, &QToolButton::clicked, this, [this, i] { _state->removeUpstreamField(i); });
                row->addWidget(rm);
            }
            l->addLayout(row);
            _upstreamFields << edit;
            // A null entry for an optional field keeps this list in step with _upstreamFields, as
            // refresh() uses the same index for both.
            _upstreamHints << (option.required ? hint : nullptr);
        }
    }
    auto *add = new CustomFilledButton(QStringLiteral("+ ") + QStringLiteral("Add Remote"),
                                       [this] { _state->addUpstreamField(); });
    add->setObjectName(QStringLiteral("addUpstream"));
    l->addWidget(add, 0, Qt::AlignLeft);
    Q_UNUSED(t);
    return section;
}

// Brings the existing widgets in line with the state without creating or removing any. It runs
// after each change that keeps the structure and at the end of rebuild(), and skips whatever the
// current page does not have.
void RemoteAddDialog::refresh()
{
    const AppLocalizations &t = AppLocalizations::of();
    updateTitle();
    if (_nameField) {
        // The text is set only when it differs. While the user types it already matches, and
        // setting it again would send the cursor to the end.
        if (_nameField->text() != _state->remoteName())
            _nameField->setText(_state->remoteName());
        const QString error = _state->remoteNameError();
        // The state gives a code, not a text: "invalid" and "taken" have their own messages, and
        // the remaining case is the missing name. With no error the label gets a text too but
        // stays hidden.
        _nameHint->setFullText(error == QLatin1String("invalid") ? t.newRemoteNameMsg().trimmed()
                               : error == QLatin1String("taken") ? t.remoteNameTaken(_state->remoteName())
                                                                 : t.thisFieldIsRequired());
        _nameHint->setVisible(!error.isEmpty());
    }
    for (auto it = _fields.cbegin(); it != _fields.cend(); ++it) {
        // A field whose option the state no longer knows is left as it is.
        const Option *o = _state->option(it.key());
        if (!o)
            continue;
        if (it.value()->text() != o->controller)
            it.value()->setText(o->controller);
        QLabel *hint = _hints.value(it.key());
        // A value that would break the line in the config file is reported even for an optional
        // option, and its message goes before the one for a missing value.
        const bool broken = RemoteFormState::breaksConfigLine(*o);
        hint->setText(broken ? t.remoteConfigLineBreak() : t.thisFieldIsRequired());
        hint->setVisible(broken || (o->required && o->controller.isEmpty()));
    }
    if (_state->isCombine()) {
        const QList<CombineRow> rows = _state->combineRows();
        // Rows and fields can differ in number for a moment, so the loop stops at the shorter.
        // With four fields it covers rows 0 and 1, as 2 * 1 + 1 = 3 is below 4, while row 2 would
        // need index 5.
        for (int i = 0; i < rows.size() && 2 * i + 1 < _upstreamFields.size(); ++i) {
            const QString values[2] = {rows[i].dir, rows[i].remote};
            for (int k = 0; k < 2; ++k) {
                QLineEdit *e = _upstreamFields[2 * i + k];
                if (e->text() != values[k])
                    e->setText(values[k]);
                _upstreamHints[2 * i + k]->setText(t.thisFieldIsRequired());
                _upstreamHints[2 * i + k]->setVisible(values[k].isEmpty());
            }
        }
    } else {
        const QStringList rows = _state->unionRows();
        for (int i = 0; i < rows.size() && i < _upstreamFields.size(); ++i) {
            if (_upstreamFields[i]->text() != rows[i])
                _upstreamFields[i]->setText(rows[i]);
            if (QLabel *hint = _upstreamHints[i]) {
                hint->setText(t.thisFieldIsRequired());
                // A row of nothing but spaces counts as missing here.
                hint->setVisible(rows[i].trimmed().isEmpty());
            }
        }
    }
    // The message from a refused save stays until the form can be saved, not just until the next
    // edit.
    if (_saveMessage && _state->checkToSave())
        _saveMessage->clear();
}

// Returns a menu in every case, empty when the option is unknown; the caller shows it and arranges
// its deletion. The entries are the option's examples for the selected provider type, or true and
// false for a bool that has none.
QMenu *RemoteAddDialog::valueMenu(const QString &name)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("valueMenu"));
    const Option *o = _state->option(name);
    if (!o)
        return menu;
    QList<Example> entries = RemoteFormState::examplesFor(*o, _state->selectedProviderType());
    if (entries.isEmpty() && o->type == QLatin1String("bool"))
        entries = {Example{QStringLiteral("true"), QString(), QString()},
                   Example{QStringLiteral("false"), QString(), QString()}};
    else if (o->type == QLatin1String("bool") && entries.isEmpty())
        return menu;
    // A bool without examples of its own gets a heading with its name and help. Both are escaped,
    // since the label reads its text as HTML.
    if (o->type == QLatin1String("bool") && o->examples.value_or(QList<Example>()).isEmpty()) {
        auto *heading = new QLabel(QStringLiteral("<b style=\"font-size:20pt\">%1</b><br>%2")
                                       .arg(o->name.toHtmlEscaped(), o->help.toHtmlEscaped()));
        heading->setWordWrap(true);
        heading->setMaximumWidth(500);
        heading->setContentsMargins(10, 6, 10, 10);
        auto *ha = new QWidgetAction(menu);
        ha->setDefaultWidget(heading);
        // Disabled, so the heading cannot be picked as if it were a value.
        ha->setEnabled(false);
        menu->addAction(ha);
        menu->addSeparator();
    }
    for (const Example &e : entries) {
        // The entry shows the value and the first line of its help: value "a" with the help
        // "First\nSecond" reads "a  —  First". Choosing it passes on the value alone, never this
        // text.
        QString text = e.value;
        if (!e.help.isEmpty())
            text += QStringLiteral("  —  ") + e.help.section(QLatin1Char('\n'), 0, 0);
        QAction *a = menu->addAction(text);
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
        a->setData(e.value);
        const QString value = e.value;
        connect(a, &QAction::triggered, this, [this, name, value] { _state->chooseValue(name, value); });
    }
    return menu;
}

// The name is taken by value so that the coroutine owns it: the caller's string may be gone when
// the folder dialog answers.
QCoro::Task<> RemoteAddDialog::pickForOption(QString name)
{
    QPointer<RemoteAddDialog> self(this);
    const Option *o = _state->option(name);
    if (!o)
        co_return;
    BrowseRemoteFolderArgs args;
    const auto [remote, path] = RemoteFormState::pickerStart(o->controller);
    // Browsing starts at the field's present location only if a remote can be read from it;
    // otherwise the arguments keep their defaults.
    if (remote) {
        args.remoteItem = remote;
        args.initPath = path;
    }
    const FileItemPtr picked = co_await BrowseRemoteFolderDialog::show(this, args);
    // The form may have been closed while the folder dialog was open, so the guard is checked
    // before any member is used. A null result means that nothing was picked, and the field keeps
    // its text.
    if (!self || !picked)
        co_return;
    // The option is addressed by name again instead of through `o`, which was looked up before the
    // wait and may be out of date.
    _state->setOptionText(name, RemoteFormState::pickedLocationText(picked->Remote.value_or(QString()),
                                                                      picked->Path));
}

QCoro::Task<> RemoteAddDialog::pickForUpstream(int index)
{
    QPointer<RemoteAddDialog> self(this);
    BrowseRemoteFolderArgs args;
    // Only a union row sets a starting place, and only while the index is in range; a combine row
    // starts browsing from the defaults.
    if (!_state->isCombine() && index < _state->unionRows().size()) {
        const auto [remote, path] = RemoteFormState::pickerStart(_state->unionRows().at(index));
        if (remote) {
            args.remoteItem = remote;
            args.initPath = path;
        }
    }
    const FileItemPtr picked = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !picked)
        co_return;
    const QString remoteName = picked->Remote.value_or(QString());
    const QString path = picked->Path;
    // The kind of remote decides which list the index refers to, so the picked location goes to
    // the matching setter.
    if (_state->isCombine())
        _state->pickCombineRow(index, remoteName, path);
    else
        _state->pickUnionRow(index, remoteName, path);
}

// Checks the form, saves it and closes the dialog on success. A form that is not ready is not
// sent; the blocking option is shown and focused instead. A failed save leaves the dialog open
// with its values, so the user can try again.
QCoro::Task<> RemoteAddDialog::onSavePressed()
{
    // A second press during a save is dropped, so two saves of the same form do not overlap.
    if (_state->isSaving() || !_state->providerItem())
        co_return;
    QPointer<RemoteAddDialog> self(this);
    if (!_state->checkToSave()) {
        appLogDebug(QStringLiteral("save not okay"));
        const QString blocking = _state->blockingOption();
        if (!blocking.isEmpty()) {
            // A required option may sit among the hidden advanced ones:
            // show them, so its field and message can be seen.
            _state->setShowAdvanced(true);
            const Option *o = _state->option(blocking);
            const AppLocalizations &t = AppLocalizations::of();
            // This has to follow setShowAdvanced(), which may rebuild the body: _saveMessage,
            // _fields and _scroll then point to new widgets, and a message set earlier would
            // vanish with the old ones.
            if (_saveMessage)
                _saveMessage->setText(blocking + QStringLiteral(": ")
                                      + (o && RemoteFormState::breaksConfigLine(*o) ? t.remoteConfigLineBreak()
                                                                                    : t.thisFieldIsRequired()));
            if (QLineEdit *field = _fields.value(blocking)) {
                _scroll->ensureWidgetVisible(field);
                field->setFocus();
            }
        }
        co_return;
    }
    // The text lives in the coroutine's own frame, so its address stays valid while the save is
    // awaited.
    QString error;
    const bool ok = co_await _state->saveRemote(_state->nonInteractiveSave(), &error);
    if (!self)
        co_return;
    if (ok) {
        // The caller's callback runs before the dialog closes, so it can update its view while the
        // form is still there.
        if (_onSaved)
            _onSaved();
        DialogHost::closeDialog(this, QVariant(true));
        co_return;
    }
    const AppLocalizations &t = AppLocalizations::of();
    // The error given by the save is shown as it is; the general message appears only when that
    // text is empty.
    showAlertDialog(t.ok(), error.isEmpty() ? t.failedToSaveRemoteConfig() : error, this, t.error());
}

// Hands the setup over to rclone in a terminal and then waits for the user to say that it is
// finished, as the form does not follow what happens there.
void RemoteAddDialog::onClickedUseCLI()
{
    const AppLocalizations &t = AppLocalizations::of();
    const SettingsStatePtr settings = SettingsController::instance().state();
    const QString rclone = EmbeddedRcloneManager::getRcloneExecutablePath(settings->localRcloneLocation);
    appLogDebug(QStringLiteral("Launching rclone config in a terminal: ") + rclone);
    QStringList args{QStringLiteral("config")};
    // A configured file location is passed on, giving "config --config <path>", so that the
    // terminal session writes to the file named in the settings. Without one rclone uses its
    // default.
    if (!settings->localRcloneConfigLocation.isEmpty())
        args << QStringLiteral("--config") << settings->localRcloneConfigLocation;
    const TerminalLaunch launch = launchInTerminal(rclone, args);
    if (!launch.started()) {
        // Each kind of failure gets its own message; the last one names the terminal that was
        // tried.
        const QString failure = launch.failure == TerminalLaunch::Failure::noProgram    ? t.terminalNoRclone()
                                : launch.failure == TerminalLaunch::Failure::noTerminal ? t.terminalNotFound()
                                                                                         : t.terminalNotStarted(launch.terminal);
        showAlertDialog(t.ok(), failure, this, t.error());
        return;
    }
    QPointer<RemoteAddDialog> self(this);
    // On OK the remote list is read again, because remotes made in the terminal did not pass
    // through this form. The dialog closes without waiting for that read, and the reading starts
    // even if the dialog is already gone.
    showAlertDialog(t.ok(), t.clickOkWhenYouHaveCompletedTheConfiguration(), this, t.configNewRemote(), [self] {
        startUserTask(self, QStringLiteral("Reading the remote list"),
                      FetchRemoteList::instance().fetchAllRemoteDetails());
        if (!self)
            return;
        if (self->_onSaved)
            self->_onSaved();
        DialogHost::closeDialog(self);
    });
}

// Covers the dialog with a dimmed layer during a save. Calling it twice with the same value is
// harmless: switching off deletes a null pointer at worst, and switching on keeps the layer that
// is there. done() also reads _overlay to tell whether a save is being shown.
void RemoteAddDialog::setOverlay(bool on)
{
    if (!on) {
        delete _overlay;
        _overlay = nullptr;
        return;
    }
    if (_overlay)
        return;
    _overlay = new QWidget(this);
    _overlay->setObjectName(QStringLiteral("busyOverlay"));
    _overlay->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the dark background does not spread to the progress
    // bar and the button on it.
    _overlay->setStyleSheet(QStringLiteral("#busyOverlay { background: rgba(0, 0, 0, 128); }"));
    _overlay->setGeometry(rect());
    auto *spinner = new QProgressBar(_overlay);
    // Equal limits make the bar show steady activity instead of a share of work done, as the
    // length of a sign-in is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 8);
    // Half of the bar's 120 by 8 pixels is taken off to centre it: in a dialog 740 wide its left
    // edge is at 370 - 60 = 310.
    spinner->move(width() / 2 - 60, height() / 2 - 4);
    auto *cancel = new QToolButton(_overlay);
    cancel->setObjectName(QStringLiteral("cancelOAuth"));
    cancel->setText(QStringLiteral("✕"));
    cancel->setFixedSize(18, 18);
    cancel->setStyleSheet(QStringLiteral(
        "QToolButton { background: grey; color: white; border-radius: 9px; font-size: 10px; border: none; }"));
    cancel->move(width() / 2 + 30, height() / 2 - 30);
    connect(cancel, &QToolButton::clicked, this, [this] {
        startUserTask(this, QStringLiteral("Cancelling the sign-in"), API::getRequestOnAuthWebServer());
        setOverlay(false);
    });
    _overlay->show();
    // On top of the other children, the layer also receives the mouse clicks meant for the form
    // below.
    _overlay->raise();
}

// The overlay is in no layout, so it has to be fitted to the new size by hand or part of the form
// would be uncovered.
void RemoteAddDialog::resizeEvent(QResizeEvent *e)
{
    CustomDialog::resizeEvent(e);
    if (_overlay)
        _overlay->setGeometry(rect());
}

// QDialog's reject(), which Escape also calls, ends up here. While the overlay is up such a close
// is ignored, so the dialog stays open during a save; other results go through.
void RemoteAddDialog::done(int result)
{
    if (_overlay && result == QDialog::Rejected)
        return;
    CustomDialog::done(result);
}
