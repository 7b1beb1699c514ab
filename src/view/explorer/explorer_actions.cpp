/*
 * Carries out what the user picks in the explorer's list and tree menus, and handles drops and
 * pastes. install() registers the menu openers; a menu is built from a context taken at that
 * moment, and the chosen entry goes to runListAction() or runTreeAction(), which acts at once or
 * starts a coroutine as a user task. The coroutines check their input, ask or judge where needed,
 * and hand the work to FileOperation or API. They hold the tab by QPointer and test it again after
 * waiting, since it can close meanwhile. Cut and copied items reach a later paste through
 * CutCopyPaste.
 */
#include "view/explorer/explorer_actions.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "model/explorer/cut_copy_paste.h"
#include "model/explorer/explorer_common.h"
#include "model/root_guard.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "util/file_size_formatter.h"
#include "util/rclone_path.h"
#include "util/started_task.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dlg_util.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/alias_dialog.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/explorer/explorer_widgets.h"
#include "view/main/main_menu_openers.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>

namespace ExplorerActions {

namespace {
// Plain text is forced because a QLabel otherwise guesses the format: a folder named "<b>x</b>"
// would be drawn as a bold x instead of its real name.
QLabel *actionLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Shows a short message for four seconds. A null anchor drops the message, so callers may pass a
// guarded pointer whose tab has been closed.
void actionNotice(QWidget *anchor, const QString &text)
{
    if (anchor)
        showSnackBar(anchor, text, currentTheme().isDark() ? QColor(0xFF424242) : QColor(0xFF323232),
                     std::chrono::milliseconds(4000));
}

// A dialog of a spinner and "Loading..." (and a Cancel button when given).
CustomDialog *actionProgressDialog(QWidget *host, const QString &title, CustomFilledButton *cancel)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new ProgressSpinner(28, content));
    row->addSpacing(16);
    row->addWidget(actionLabel(AppLocalizations::of().loading(), content));
    row->addStretch(1);
    // Adding the button to the layout makes content its parent, so the caller hands over
    // ownership. With a null cancel the dialog has no button of its own.
    if (cancel)
        row->addWidget(cancel);
    auto *d = new CustomDialog(CustomDialog::titleLabel(title), content, {}, std::nullopt, host->window());
    d->setObjectName(QStringLiteral("progressDialog"));
    return d;
}

// What a confirmed name is checked with before its dialog closes.
using NameCheck = std::function<QCoro::Task<>(QString name)>;

// Closes `dialog` as confirmed once `check` has answered for `name`; not
// when the dialog was closed otherwise meanwhile.
QCoro::Task<> confirmAfter(QPointer<CustomDialog> dialog, NameCheck check, QString name)
{
    // The dialog stays open for as long as this takes. It is closed only afterwards, so whatever
    // check stored is ready when the waiting askItemName() resumes.
    co_await check(name);
    if (dialog && dialog->isVisible())
        DialogHost::closeDialog(dialog, true);
}

// A one-line name dialog: title, a field with a hint, Cancel and a confirm
// button, the default (Enter in the field confirms). Gives the text exactly as typed when confirmed:
// blanks around a name are part of it.
// `check`, when given, is asked about the confirmed name while the dialog
// stays open (the field no longer editable, a second confirmation
// ignored): a question the action needs answered goes out before the
// window is drawn again without the dialog.
QCoro::Task<std::optional<QString>> askItemName(QPointer<QWidget> host, QString title, QString hint, QString initial,
                                            QString confirmLabel, QString objectName, NameCheck check = {})
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("nameField"));
    field->setPlaceholderText(hint);
    field->setText(initial);
    field->setMinimumWidth(360);
    // The buttons are created before the dialog they close, so their callbacks share this slot,
    // which is filled once the dialog exists. The QPointer inside turns null when the dialog is
    // destroyed.
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(t.cancel(), [dialog] { DialogHost::closeDialog(*dialog); });
    auto checking = std::make_shared<bool>(false);
    auto *confirm = new CustomFilledButton(confirmLabel, [dialog, field, check, checking] {
        // Without a check there is nothing to wait for, and the dialog closes as confirmed at
        // once.
        if (!check) {
            DialogHost::closeDialog(*dialog, true);
            return;
        }
        // Shared by all runs of this callback: a second Enter or click while the first check is
        // under way must not start another one.
        if (*checking)
            return;
        *checking = true;
        // Keeps the text that is being checked equal to the text returned later, since the field
        // is read again when the dialog finishes.
        field->setReadOnly(true);
        startTask(confirmAfter(*dialog, check, field->text()), QStringLiteral("Checking the confirmed name"));
    });
    auto *d = new CustomDialog(CustomDialog::titleLabel(title), field, {cancel, confirm}, std::nullopt,
                               host->window());
    d->setObjectName(objectName);
    *dialog = d;
    DialogHost::setDefaultButton(confirm);
    // Done from the event loop, after the dialog has been opened. Selecting everything lets the
    // first key typed replace the initial name.
    QTimer::singleShot(0, field, [field] {
        field->setFocus();
        field->selectAll();
    });
    auto value = std::make_shared<QString>();
    // The text is copied at the moment the dialog finishes, so the code after the wait does not
    // have to touch a field that may have been destroyed with its dialog.
    QObject::connect(d, &QDialog::finished, field, [field, value] { *value = field->text(); });
    const QVariant result = co_await DialogHost::show(d, true);
    // Cancel closes the dialog without a value, which arrives as an invalid QVariant. An empty
    // name that was confirmed is different: it comes back as an empty string, and the callers sort
    // it out.
    if (!result.isValid())
        co_return std::nullopt;
    co_return *value;
}

ExplorerListState *listStateOf(ExplorerTabView *tab)
{
    // A tab can be gone or have no list view; both give null, so callers test one pointer.
    return tab && tab->list() ? tab->list()->state() : nullptr;
}
} // namespace

// ---- Size and link ---------------------------------------------------------------------

QCoro::Task<> onGetSize(QPointer<ExplorerTabView> tab, FileItemPtr folder)
{
    if (!tab || !folder)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("on_get_size"));
    const AppLocalizations &t = AppLocalizations::of();
    // Cancel does not stop the request. It closes the dialog and sets this flag, and the answer is
    // dropped when it arrives. The flag is shared because the button and this coroutine each
    // outlive the other in some orders of events.
    auto cancelled = std::make_shared<bool>(false);
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(t.cancel(), [cancelled, dialog] {
        *cancelled = true;
        DialogHost::closeDialog(*dialog);
    });
    CustomDialog *d = actionProgressDialog(tab, t.size(), cancel);
    *dialog = d;
    DialogHost::open(d, false);
    // Without a place no request is sent; answer stays empty and the user gets the "Failed to get
    // size" notice below.
    const std::optional<Place> place =
        placeOf(*folder, ConnectionController::instance().selectedConnection());
    std::optional<QJsonObject> answer;
    QString error;
    try {
        if (place)
            answer = co_await API::getSize(*place);
    } catch (const std::exception &e) {
        // Only the text is kept here, so that the progress dialog is closed in one place below for
        // success and failure alike.
        error = QString::fromStdString(e.what());
    }
    // Tested before anything else: the user has already closed the dialog and expects neither a
    // result nor an error notice.
    if (*cancelled)
        co_return;
    if (*dialog)
        DialogHost::closeDialog(*dialog);
    if (!tab)
        co_return;
    // An exception with an empty message passes this test, but answer is still unset then, so the
    // next one reports the failure.
    if (!error.isEmpty()) {
        actionNotice(tab, QStringLiteral("Error: ") + error);
        co_return;
    }
    if (!answer) {
        actionNotice(tab, QStringLiteral("Failed to get size"));
        co_return;
    }
    const qint64 count = answer->value(QStringLiteral("count")).toInteger(0);
    const QJsonValue bytesValue = answer->value(QStringLiteral("bytes"));
    // The byte count is accepted as a string or as a number: "2048" and 2048 both give 2048. A
    // missing value or a string that is no number gives 0.
    const qint64 bytes = bytesValue.isString() ? bytesValue.toString().toLongLong() : bytesValue.toInteger(0);
    // The root has an empty path, which would leave nothing after the colon.
    const QString path = folder->Path.isEmpty() ? QStringLiteral("/") : folder->Path;
    auto *content = new QWidget;
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(actionLabel(t.path() + QStringLiteral(": ") + path, content));
    cl->addSpacing(8);
    cl->addWidget(actionLabel(t.fileCount() + QStringLiteral(": ") + QString::number(count), content));
    cl->addWidget(actionLabel(t.totalSize() + QStringLiteral(": ") + readableFileSize(bytes), content));
    auto result = std::make_shared<QPointer<CustomDialog>>();
    auto *close = new CustomFilledButton(t.close(), [result] { DialogHost::closeDialog(*result); });
    auto *r = new CustomDialog(CustomDialog::titleLabel(t.size()), content, {close}, std::nullopt, tab->window());
    r->setObjectName(QStringLiteral("sizeDialog"));
    *result = r;
    // Nobody waits for this dialog. The coroutine ends here, and the close button keeps working
    // through the shared slot it holds.
    DialogHost::open(r, true);
}

QCoro::Task<> onGetPublicLink(QPointer<ExplorerTabView> tab, FileItemPtr item)
{
    if (!tab || !item)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("on_get_public_link"));
    const AppLocalizations &t = AppLocalizations::of();
    // No Cancel button is passed, so the spinner stays until the answer closes it or the user
    // closes the dialog otherwise, which the guarded pointer allows for.
    QPointer<CustomDialog> d = actionProgressDialog(tab, t.publicLink(), nullptr);
    DialogHost::open(d, false);
    const std::optional<Place> place = placeOf(*item, ConnectionController::instance().selectedConnection());
    std::optional<QString> link;
    if (place)
        link = co_await API::getPublicLink(*place);
    if (d)
        DialogHost::closeDialog(d);
    if (!tab)
        co_return;
    // No place, no answer and an empty link all end in the same notice.
    if (!link || link->isEmpty()) {
        actionNotice(tab, t.noPublicLinkAvailable());
        co_return;
    }
    auto *text = actionLabel(*link);
    text->setObjectName(QStringLiteral("publicLink"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    // The copy button is pressed after this coroutine has finished, so its callback takes its own
    // guarded tab and its own copy of the link.
    QPointer<ExplorerTabView> anchor = tab;
    const QString url = *link;
    auto *copy = new CustomFilledButton(t.copyToClipboard(), [dialog, anchor, url] {
        QGuiApplication::clipboard()->setText(url);
        // The notice is anchored to the tab and not to the dialog, which the next line closes.
        actionNotice(anchor, AppLocalizations::of().copiedToClipboard());
        DialogHost::closeDialog(*dialog);
    });
    auto *close = new CustomFilledButton(t.close(), [dialog] { DialogHost::closeDialog(*dialog); });
    DialogHost::setDefaultButton(copy);
    auto *r = new CustomDialog(CustomDialog::titleLabel(QStringLiteral("Public Link")), text, {copy, close},
                               std::nullopt, tab->window());
    r->setObjectName(QStringLiteral("publicLinkDialog"));
    *dialog = r;
    DialogHost::open(r, true);
}

// ---- New folder, rename, delete -----------------------------------------------------------

QCoro::Task<> onCreateDirectory(QPointer<ExplorerTabView> tab, FileItemPtr parent)
{
    // parent is the folder the new one is made in. It is held by a shared pointer for the whole
    // wait, so a listing that is reloaded meanwhile does not take it away.
    if (!tab || !parent)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("on_create_directory"));
    const AppLocalizations &t = AppLocalizations::of();
    // A root has no name of its own: its remote ("gdrive:") or local root ("/") names it.
    const QString place = parent->Name.isEmpty() ? API::prepareFs(parent->Remote.value_or(QString())) : parent->Name;
    const std::optional<QString> name =
        co_await askItemName(tab.data(), t.createDirectoryUnder(place), QStringLiteral("Directory Name"), QString(),
                         t.create(), QStringLiteral("newFolderDialog"));
    // trimmed() only decides whether anything but blanks was typed. The name itself is passed on
    // untouched: " docs" keeps its leading blank, while "   " creates nothing.
    if (!tab || !name || name->trimmed().isEmpty())
        co_return;
    co_await FileOperation::createDirectory(QPointer<QObject>(tab.data()), parent, *name);
}

namespace {
// The checks of a rename to `name`, kept in `checked`; none for a name the
// rename ignores.
QCoro::Task<> checkNewName(FileItemPtr item, QString name,
                           std::shared_ptr<std::optional<FileOperation::RenameCheck>> checked)
{
    // onRename() gives up on the same two cases, so no question is sent for them and checked stays
    // empty.
    if (name.trimmed().isEmpty() || name == item->Name)
        co_return;
    *checked = co_await FileOperation::checkRename(item, name);
}
} // namespace

QCoro::Task<> onRename(QPointer<ExplorerTabView> tab, FileItemPtr item)
{
    if (!tab || !item)
        co_return;
    const QList<FileItemPtr> items{item};
    // Asked before the dialog opens, so the user does not type a name for an item that cannot be
    // renamed. The tab is tested to the right of the wait because it may have closed during it.
    if (co_await FileOperation::refusePlaces(tab.data(), items, JobGroupType::rename) || !tab)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("on_rename"));
    const AppLocalizations &t = AppLocalizations::of();
    // Whether the new name is free is asked before the dialog closes.
    auto checked = std::make_shared<std::optional<FileOperation::RenameCheck>>();
    // A plain lambda that calls a coroutine function: the arguments are copied into that
    // coroutine's frame. If the lambda were a coroutine itself, its captures would live in the
    // lambda object and could be gone after a suspension.
    const NameCheck check = [item, checked](QString name) { return checkNewName(item, name, checked); };
    const std::optional<QString> name =
        co_await askItemName(tab.data(), QStringLiteral("Rename \"") + item->Name + QLatin1Char('"'), QStringLiteral("New Name"),
                         item->Name, t.rename(), QStringLiteral("renameDialog"), check);
    // An unchanged name would start a job that moves the item onto itself.
    if (!tab || !name || name->trimmed().isEmpty() || *name == item->Name)
        co_return;
    ExplorerListState *list = listStateOf(tab);
    // Shows the list as busy while the rename is prepared. Each way out below this line has to
    // pass the reload at the end, or the list could stay in that state.
    if (list)
        list->setLoading();
    // The stored answer counts only for the name it was asked for. Without a matching one the
    // rename goes through renameFileItem(), which gets just the item and the name.
    if (*checked && (*checked)->name == *name)
        co_await FileOperation::renameChecked(QPointer<QObject>(tab.data()), item, **checked);
    else
        co_await FileOperation::renameFileItem(QPointer<QObject>(tab.data()), item, *name);
    // The job's end lists the folder again; whether or not a job started,
    // the listing shows the folder as it is now rather than staying busy.
    if (tab && listStateOf(tab) && listStateOf(tab)->isLoading())
        startUserTask(tab, QStringLiteral("List the folder"), listStateOf(tab)->loadListChildren());
}

QCoro::Task<> onDelete(QPointer<ExplorerTabView> tab, QList<FileItemPtr> items)
{
    if (!tab || items.isEmpty())
        co_return;
    // Judged once: the confirmed delete sends the places judged here.
    const std::optional<FileOperation::JudgedDelete> judged = co_await FileOperation::judgeDelete(tab.data(), items);
    // No judgement means the delete goes no further, and the confirmation is never shown.
    if (!judged || !tab)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("on_delete"));
    const AppLocalizations &t = AppLocalizations::of();
    auto *content = new QWidget;
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    auto *question = actionLabel(t.confirmDeleteItems(items.size()), content);
    question->setWordWrap(true);
    cl->addWidget(question);
    // Where each item is, quoted so that blanks at the ends of a name show:
    // the user sees exactly what is deleted.
    QStringList names;
    // as_const keeps the loop from detaching the shared list. The items must not be null, as each
    // is dereferenced here.
    for (const FileItemPtr &i : std::as_const(items))
        names << RootGuard::quotedPlace(i->Remote.value_or(QString()), i->Path, i->IsDir);
    cl->addWidget(placeListView(names), 1);
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    // Both buttons close with a text, and only "Delete" goes on. Any new way of closing the dialog
    // therefore counts as a cancel.
    auto *cancel = new CustomFilledButton(t.cancel(), [dialog] { DialogHost::closeDialog(*dialog, QStringLiteral("Cancel")); });
    auto *del = new CustomFilledButton(t.delete_(), [dialog] { DialogHost::closeDialog(*dialog, QStringLiteral("Delete")); });
    del->setObjectName(QStringLiteral("confirmDelete"));
    // Enter presses Cancel, so a delete needs a deliberate choice of the other button.
    DialogHost::setDefaultButton(cancel);
    auto *d = new CustomDialog(CustomDialog::titleLabel(t.deleteItems(items.size())), content, {cancel, del},
                               std::nullopt, tab->window());
    d->setObjectName(QStringLiteral("deleteDialog"));
    *dialog = d;
    const QVariant value = co_await DialogHost::show(d, true);
    appLogDebug(QStringLiteral("onDelete: value=") + (value.isValid() ? value.toString() : QStringLiteral("null")));
    // An invalid value, from a dialog closed without a button, turns into an empty string and
    // stops here as well.
    if (!tab || value.toString() != QLatin1String("Delete"))
        co_return;
    co_await FileOperation::deleteJudged(QPointer<QObject>(tab.data()), *judged);
}

// ---- Paste and drop ---------------------------------------------------------------------------

namespace {
// Why a paste into `folder` is refused: not a folder, a folder into itself
// or below it, an item into the folder it is in.
QString pasteRefusal(const QList<FileItemPtr> &items, const FileItemPtr &folder)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The "." and ".." entries are turned down even when they are marked as folders. This test
    // also covers a null folder, which the code below dereferences.
    if (!folder || !folder->IsDir || folder->Name == QLatin1String(".") || folder->Name == QLatin1String(".."))
        return t.pasteNeedsFolder();
    const QString remote = folder->Remote.value_or(QString());
    // All items are tested for this reason before the next one is looked at, so with several items
    // the "into itself" message wins over the "same folder" one.
    for (const FileItemPtr &i : items) {
        // Pasting "docs" into "docs" or into "docs/old" on the same remote ends here. Equal paths
        // on different remotes do not.
        if (i->Remote.value_or(QString()) == remote && pathIsWithin(folder->Path, i->Path))
            return t.pasteIntoItself();
    }
    for (const FileItemPtr &i : items) {
        const std::optional<Place> own = placeOf(*i, ConnectionController::instance().selectedConnection());
        // The item "docs/a.txt" has the parent "docs"; pasting it into "docs" on the same remote
        // would put it where it already is. An item without a place is passed over.
        if (i->Remote.value_or(QString()) == remote && own && own->parent().path() == folder->Path)
            return t.pasteIntoSameFolder(i->Name);
    }
    // Reached when the drop was not accepted for a reason the tests above do not name.
    return t.cannotDropHere();
}

// A paste is a drop by key or menu and passes the drop's acceptance: no
// folder into itself or below it, no item into the folder it is in. A
// refused paste says why; a refused drop says what its pointer showed.
bool refusedAsDrop(const QList<FileItemPtr> &items, const FileItemPtr &folder, bool paste)
{
    // Works on the items alone and sends no request, which is why callers run it before
    // refusedAsDropByReach(). The null test comes first because checkDropAcceptance() takes a
    // reference.
    if (folder && checkDropAcceptance(items, *folder))
        return false;
    AlertNotifier::instance().showAlert(paste ? pasteRefusal(items, folder) : AppLocalizations::of().cannotDropHere());
    return true;
}

// The same by what both sides stand for: folder "left:docs" pasted into
// "leftalias:docs" (an alias of "left:") is a folder into itself.
QCoro::Task<bool> refusedAsDropByReach(QList<FileItemPtr> items, FileItemPtr folder, bool paste)
{
    // Read once, so that both sides are resolved against the same connection even if another one
    // is selected during a wait.
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    // Starts as refused when there is no folder. The flag covers each ground for refusal in this
    // function, not only a folder pasted into itself.
    bool intoItself = !folder;
    const std::optional<Place> into = folder ? placeOf(*folder, connection) : std::nullopt;
    for (const FileItemPtr &item : std::as_const(items)) {
        // Also ends the loop after a refusal in the previous round: the flag set at its end is
        // seen here, and no further item is judged.
        if (intoItself || !into) {
            intoItself = true;
            break;
        }
        if (!item)
            continue;
        const std::optional<Place> own = placeOf(*item, connection);
        // An item whose place cannot be determined cannot be compared with the target, so the
        // whole paste is refused.
        if (!own) {
            intoItself = true;
            break;
        }
        // Items are judged one after another, each waiting for the one before it. The first
        // refusal decides for the whole batch.
        const PlaceGuard::Judged<CheckedPair> judged =
            co_await PlaceGuard::judge(PlaceGuard::PairAction::paste, *own, *into);
        intoItself = !judged;
    }
    if (intoItself)
        AlertNotifier::instance().showAlert(paste ? AppLocalizations::of().pasteIntoItself()
                                                  : AppLocalizations::of().cannotDropHere());
    co_return intoItself;
}
} // namespace

QCoro::Task<> onPaste(QPointer<ExplorerTabView> tab, FileItemPtr target)
{
    if (!tab || !target || !CutCopyPaste::hasItems())
        co_return;
    // The items and the cut flag are copied before the first wait. Another cut or copy made while
    // the check runs must not change what this paste moves.
    const QList<FileItemPtr> items = CutCopyPaste::items();
    const bool cut = CutCopyPaste::isCut();
    const FileItemPtr folder = dropTargetFolder(target);
    if (refusedAsDrop(items, folder, true))
        co_return;
    // Needed in addition to the test above, which sees only remote names and paths and cannot tell
    // that two remotes lead to the same place.
    const bool intoItself = co_await refusedAsDropByReach(items, folder, true);
    if (intoItself || !tab)
        co_return;
    const QPointer<QObject> ref(tab.data());
    if (cut)
        co_await FileOperation::moveFileItems(ref, items, target);
    else
        co_await FileOperation::copyFileItems(ref, items, target);
}

namespace {
// The table of dropped items in the confirmation.
QTableWidget *dropItemsTable(const QList<FileItemPtr> &items)
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *table = new QTableWidget(int(items.size()), 4);
    table->setObjectName(QStringLiteral("dropItems"));
    table->setHorizontalHeaderLabels({QString(), t.name(), t.dateModified(), t.size()});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus); // a list to read: no current-cell frame
    table->setShowGrid(false);
    table->verticalHeader()->setDefaultSectionSize(28);
    // The icon, date and size columns keep the widths set below, and the name column takes the
    // space that is left.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    table->setColumnWidth(0, 32);
    table->setColumnWidth(2, 150);
    table->setColumnWidth(3, 100);
    const qreal dpr = qApp->devicePixelRatio();
    for (int r = 0; r < items.size(); ++r) {
        // Each entry is dereferenced, so the list must hold no null items.
        const FileItem &i = *items[r];
        auto *icon = new QTableWidgetItem;
        icon->setIcon(QIcon(explorerIcon(displayIconName(getDisplayIconData(i)), 20, QColor(0xFF9E9E9E), dpr)));
        table->setItem(r, 0, icon);
        table->setItem(r, 1, new QTableWidgetItem(i.Name));
        table->setItem(r, 2, new QTableWidgetItem(listingDateText(i)));
        // Folders and items with a negative size get an empty cell instead of a misleading number.
        auto *size = new QTableWidgetItem(!i.IsDir && i.Size >= 0 ? readableFileSize(i.Size) : QString());
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, 3, size);
    }
    // Three items give 3 * 28 = 84 pixels of rows plus the header and 4 more. From ten items on
    // the rows stay at 280 pixels and the table scrolls. The 28 has to match the section size set
    // above.
    table->setFixedHeight(28 * std::min<int>(10, int(items.size())) + table->horizontalHeader()->height() + 4);
    table->setMinimumWidth(520);
    return table;
}
} // namespace

// One path for mouse drops and for pastes by key. isKeyPaste chooses the wording of a refusal and,
// together with isCut and ctrlHeld, goes into the choice between copy and move.
QCoro::Task<> onDrop(QPointer<ExplorerTabView> tab, QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld,
                     bool isKeyPaste, bool isCut)
{
    const FileItemPtr folder = dropTargetFolder(target);
    if (!tab || items.isEmpty() || !folder)
        co_return;
    if (refusedAsDrop(items, folder, isKeyPaste))
        co_return;
    // The first item decides for the whole batch, so a drop is either all copy or all move. The
    // list is known to have an entry, as empty ones returned above.
    const bool copy = dropCopies(*items.first(), *folder, ctrlHeld, isKeyPaste, isCut);
    // A root can be copied from, never moved.
    if (!copy) {
        const bool refused = co_await FileOperation::refusePlaces(tab.data(), items, JobGroupType::move);
        if (refused || !tab)
            co_return;
    }
    const bool intoItself = co_await refusedAsDropByReach(items, folder, isKeyPaste);
    if (intoItself || !tab)
        co_return;
    // The question comes after all refusals, so the user is not asked to confirm something that
    // would then be turned down.
    if (SettingsController::instance().state()->confirmDragAndDrop) {
        const AppLocalizations &t = AppLocalizations::of();
        const QString name = dropConfirmTargetName(*folder);
        const QString title = copy ? t.confirmDragAndDropCopyText(items.size(), name)
                                   : t.confirmDragAndDropMoveText(items.size(), name);
        auto *content = new QWidget;
        auto *cl = new QVBoxLayout(content);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->addWidget(dropItemsTable(items));
        auto *tick = new QCheckBox(literalAmpersands(t.settingsConfirmDragAndDrop()), content);
        tick->setObjectName(QStringLiteral("confirmDragAndDrop"));
        // The dialog appears only while the setting is on, so the box starts ticked. This is done
        // before the signal is connected and therefore does not write the setting.
        tick->setChecked(true);
        // The setting changes as soon as the box is toggled and stays changed even if the drop is
        // then cancelled.
        QObject::connect(tick, &QCheckBox::toggled, tick,
                         [](bool on) { SettingsController::instance().updateConfirmDragAndDrop(on); });
        cl->addWidget(tick);
        auto dialog = std::make_shared<QPointer<CustomDialog>>();
        auto *cancel = new CustomFilledButton(t.cancel(), [dialog] { DialogHost::closeDialog(*dialog); });
        auto *ok = new CustomFilledButton(t.ok(), [dialog] { DialogHost::closeDialog(*dialog, true); });
        ok->setObjectName(QStringLiteral("confirmDrop"));
        DialogHost::setDefaultButton(ok);
        auto *titleLabel = CustomDialog::titleLabel(title);
        titleLabel->setWordWrap(true);
        auto *d = new CustomDialog(titleLabel, content, {cancel, ok}, std::nullopt, tab->window());
        d->setObjectName(QStringLiteral("dropDialog"));
        *dialog = d;
        // The title's own size is too big for a sentence.
        QFont f = titleLabel->font();
        f.setPointSizeF(15);
        titleLabel->setFont(f);
        const QVariant value = co_await DialogHost::show(d, true);
        // Only the OK button gives a value; Cancel and other ways of closing leave it invalid, and
        // nothing is copied or moved.
        if (!tab || !value.isValid())
            co_return;
    }
    const QPointer<QObject> ref(tab.data());
    if (copy)
        co_await FileOperation::copyFileItems(ref, items, folder);
    else
        co_await FileOperation::moveFileItems(ref, items, folder);
}

// ---- Menus ----------------------------------------------------------------------------------------

QMenu *buildMenu(const QList<ExplorerMenuEntry> &entries, QWidget *parent, std::function<void(MenuAction)> chosen)
{
    // The caller gets the menu without it being shown and opens it with popup(). The callback
    // receives the chosen action only; what it applies to has to be captured by the caller.
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("explorerContextMenu"));
    // The menu deletes itself after closing, so a caller must not keep the pointer or reuse the
    // menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const AppTheme &theme = currentTheme();
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QStringList refusals;
    for (const ExplorerMenuEntry &e : entries) {
        QAction *a = menu->addAction(QIcon(explorerIcon(e.icon, 20, theme.text, dpr)), e.label);
        // showTreeMenu() reads this number back to find the entries it dims.
        a->setData(int(e.action));
        const MenuAction action = e.action;
        QObject::connect(a, &QAction::triggered, menu, [chosen, action] { chosen(action); });
        if (!e.refusal.isEmpty()) {
            // Dimmed, and the reason said: on the entry and at the menu's foot.
            a->setEnabled(false);
            a->setToolTip(e.refusal);
            // Several entries often share a reason: if cut, delete and rename are refused with the
            // same text, the foot of the menu shows it once.
            if (!refusals.contains(e.refusal))
                refusals << e.refusal;
        }
    }
    if (!refusals.isEmpty()) {
        // A QMenu does not show the tooltips of its actions unless told to, and the full reasons
        // would stay hidden.
        menu->setToolTipsVisible(true);
        menu->addSeparator();
        for (const QString &r : std::as_const(refusals)) {
            // A line to read, not to choose: the first line of the reason
            // names the place and why it is kept; the whole text (with what
            // can be done instead) is its tooltip.
            const QString first = r.section(QLatin1Char('\n'), 0, 0);
            auto *note = new QWidget;
            auto *row = new QHBoxLayout(note);
            row->setContentsMargins(8, 6, 16, 6);
            row->setSpacing(8);
            auto *icon = new QLabel(note);
            icon->setPixmap(explorerIcon(QStringLiteral("info"), 18, theme.text, dpr));
            row->addWidget(icon);
            QLabel *text = actionLabel(first, note);
            text->setObjectName(QStringLiteral("refusalNoteText"));
            row->addWidget(text, 1);
            note->setToolTip(r);
            auto *why = new QWidgetAction(menu);
            why->setObjectName(QStringLiteral("refusalNote"));
            // In action text a single "&" marks a shortcut letter, so ampersands are escaped here.
            // The label inside the note is plain text and takes the line as it is.
            why->setText(literalAmpersands(first));
            // The action takes ownership of the widget, and the action belongs to the menu, so the
            // note goes away with it.
            why->setDefaultWidget(note);
            menu->addAction(why);
        }
    }
    menu->setStyleSheet(QStringLiteral("QMenu { padding: 6px 0; }"));
    return menu;
}

ListMenuContext listMenuContext(ExplorerTabView *tab, const FileItemPtr &row)
{
    // Gathers what the entries depend on at the moment the menu opens. Later changes to the
    // selection or the clipboard do not alter a menu that is already open.
    ListMenuContext c;
    ExplorerListState *list = listStateOf(tab);
    c.row = row;
    const QList<FileItemPtr> selection = list ? list->selectedItems() : QList<FileItemPtr>();
    c.selected = int(selection.size());
    // An empty text means "allowed". buildMenu() relies on that: it dims an entry as soon as its
    // refusal is not empty.
    const auto refusal = [](const QList<FileItemPtr> &items) {
        const std::optional<RootGuard::Hit> hit = RootGuard::checkItems(items);
        return hit ? PlaceGuard::refusalText(*hit) : QString();
    };
    // listMenuItems() is also what runListAction() uses to find its items, so the menu judges the
    // items the action would work on.
    c.cutDeleteRefusal = refusal(listMenuItems(MenuAction::delete_, row, selection));
    c.renameRefusal = refusal(listMenuItems(MenuAction::rename, row, selection));
    const FileItemPtr folder = list ? list->currentFolder() : nullptr;
    // With no list or no current folder this is false.
    c.local = folder && isLocalFs(folder->Remote.value_or(QString()));
    c.clipboardCount = int(CutCopyPaste::items().size());
    const QList<RemoteItemPtr> &roots = tab->state()->rootItems();
    // The first root answers for the whole tab. No roots, or a feature that is not known, counts
    // as not supported.
    c.publicLinkFeature = !roots.isEmpty() && roots.first()->getFeature().value_or(false);
    return c;
}

TreeMenuContext treeMenuContext(ExplorerTabView *tab, const FileItemPtr &folder)
{
    TreeMenuContext c;
    c.item = folder;
    const QList<FileItemPtr> &rootFolders = tab->state()->rootFolders();
    // A tree without roots does not count as remote; otherwise the first root decides.
    c.remoteTree = !rootFolders.isEmpty() && !isLocalFs(rootFolders.first()->Remote.value_or(QString()));
    c.aliasTab = tab->state()->isAliasTab();
    c.clipboardCount = int(CutCopyPaste::items().size());
    const QList<RemoteItemPtr> &roots = tab->state()->rootItems();
    c.publicLinkFeature = !roots.isEmpty() && roots.first()->getFeature().value_or(false);
    return c;
}

void showListMenu(ExplorerTabView *tab, QPoint globalPos, FileItemPtr row)
{
    // popup() returns at once and the choice comes later, when the tab may be closed. The guarded
    // pointer turns such a choice into nothing, and row is kept alive by the copy in the callback.
    QPointer<ExplorerTabView> self = tab;
    QMenu *menu = buildMenu(listMenuEntries(listMenuContext(tab, row)), tab, [self, row](MenuAction a) {
        if (self)
            runListAction(self, a, row);
    });
    menu->popup(globalPos);
}

void showTreeMenu(ExplorerTabView *tab, QPoint globalPos, FileItemPtr folder)
{
    QPointer<ExplorerTabView> self = tab;
    const TreeMenuContext context = treeMenuContext(tab, folder);
    QMenu *menu = buildMenu(treeMenuEntries(context), tab, [self, folder](MenuAction a) {
        if (self)
            runTreeAction(self, a, folder);
    });
    // Entries whose screens another part of the application opens are
    // shown dimmed until it is there.
    for (QAction *a : menu->actions()) {
        // Undoes the conversion made in buildMenu(), where the action was stored as an int.
        const auto action = MenuAction(a->data().toInt());
        if (action == MenuAction::sync)
            a->setEnabled(bool(MainMenuOpeners::instance().jobDialog));
        if (action == MenuAction::mount)
            a->setEnabled(bool(ExplorerHooks::instance().mountDialog));
    }
    menu->popup(globalPos);
}

void runListAction(ExplorerTabView *tab, MenuAction action, FileItemPtr row)
{
    ExplorerListState *list = listStateOf(tab);
    // Most cases below use the list without testing it again, so a tab without one does nothing at
    // all.
    if (!list)
        return;
    const QList<FileItemPtr> selection = list->selectedItems();
    // Which items an action means depends on the action, the row under the pointer and the
    // selection; the result may be empty, and the cases that use it test for that.
    const QList<FileItemPtr> items = listMenuItems(action, row, selection);
    const QPointer<QObject> ref(tab);
    switch (action) {
    case MenuAction::cut:
    case MenuAction::copy:
        // Only a cut is tested for roots, as copying one is allowed. A refusal returns before the
        // clipboard is cleared, so what was cut or copied earlier can still be pasted.
        if (items.isEmpty() || (action == MenuAction::cut && FileOperation::refuseRoots(ref, items, JobGroupType::move)))
            return;
        CutCopyPaste::clearItems();
        CutCopyPaste::setItems(items, action == MenuAction::cut);
        return;
    case MenuAction::paste:
        CutCopyPaste::toStringItems();
        startUserTask(tab, QStringLiteral("Paste"), onPaste(tab, listPasteTarget(row, list->currentFolder())));
        // The paste takes its items from the clipboard, so emptying the selection here does not
        // affect it.
        list->emptySelection();
        return;
    case MenuAction::download:
        if (!items.isEmpty())
            startUserTask(tab, QStringLiteral("Download"), FileOperation::downloadFilesLocalRclone(ref, items));
        return;
    case MenuAction::upload:
        // The upload goes into the folder the list shows, whichever row was clicked.
        startUserTask(tab, QStringLiteral("Upload"), FileOperation::uploadFilesLocalRclone(ref, list->currentFolder()));
        return;
    case MenuAction::rename:
        // The dialog edits a single name, so only the first item is renamed.
        if (!items.isEmpty())
            startUserTask(tab, QStringLiteral("Rename"), onRename(tab, items.first()));
        return;
    case MenuAction::delete_:
        if (!items.isEmpty())
            startUserTask(tab, QStringLiteral("Delete"), onDelete(tab, items));
        return;
    case MenuAction::newFolder:
        startUserTask(tab, QStringLiteral("New folder"), onCreateDirectory(tab, list->currentFolder()));
        return;
    case MenuAction::reload:
        tab->state()->onReload(list->currentFolder());
        return;
    case MenuAction::openInExplorer:
        if (!items.isEmpty())
            openInFileManager(*items.first());
        return;
    case MenuAction::publicLink:
        if (!items.isEmpty())
            startUserTask(tab, QStringLiteral("Public link"), onGetPublicLink(tab, items.first()));
        return;
    case MenuAction::getSize:
        if (!items.isEmpty())
            startUserTask(tab, QStringLiteral("Get size"), onGetSize(tab, items.first()));
        return;
    // These do nothing from the list. They are named instead of covered by a default, so that
    // compilers which check enum switches can report a new action nobody handled.
    case MenuAction::info:
    case MenuAction::sync:
    case MenuAction::mount:
        return;
    }
}

void runTreeAction(ExplorerTabView *tab, MenuAction action, FileItemPtr folder)
{
    // The cases below put folder on the clipboard, into lists or dereference it, so null ends here
    // once for all of them.
    if (!folder)
        return;
    const QPointer<QObject> ref(tab);
    switch (action) {
    case MenuAction::sync:
        // The opener is a function set elsewhere and may be empty; calling an empty std::function
        // would throw. It is told the panel, not the clicked folder.
        if (MainMenuOpeners::instance().jobDialog)
            MainMenuOpeners::instance().jobDialog(tab->window(), JobDialogMode::oneTime, JobDialogType::sync,
                                                  tab->state()->panelIndex());
        return;
    case MenuAction::mount:
        if (ExplorerHooks::instance().mountDialog)
            ExplorerHooks::instance().mountDialog(tab, tab->state()->panelIndex());
        return;
    case MenuAction::download:
        startUserTask(tab, QStringLiteral("Download"), FileOperation::downloadFilesLocalRclone(ref, {folder}));
        return;
    case MenuAction::upload:
        startUserTask(tab, QStringLiteral("Upload"), FileOperation::uploadFilesLocalRclone(ref, folder));
        return;
    case MenuAction::cut:
        // Refused before the clipboard is cleared, as in the list, so earlier items survive an
        // attempt to cut a root.
        if (FileOperation::refuseRoots(ref, {folder}, JobGroupType::move))
            return;
        CutCopyPaste::clearItems();
        CutCopyPaste::cutItem(folder);
        return;
    case MenuAction::copy:
        CutCopyPaste::clearItems();
        CutCopyPaste::copyItem(folder);
        return;
    case MenuAction::paste:
        CutCopyPaste::toStringItems();
        startUserTask(tab, QStringLiteral("Paste"), onPaste(tab, folder));
        return;
    case MenuAction::delete_:
        // The folder goes in as a list of one, so a delete from the tree gets the same judgement
        // and confirmation as one from the list.
        startUserTask(tab, QStringLiteral("Delete"), onDelete(tab, {folder}));
        return;
    case MenuAction::rename:
        startUserTask(tab, QStringLiteral("Rename"), onRename(tab, folder));
        return;
    case MenuAction::newFolder:
        startUserTask(tab, QStringLiteral("New folder"), onCreateDirectory(tab, folder));
        return;
    case MenuAction::openInExplorer:
        openInFileManager(*folder);
        return;
    case MenuAction::getSize:
        startUserTask(tab, QStringLiteral("Get size"), onGetSize(tab, folder));
        return;
    case MenuAction::publicLink:
        startUserTask(tab, QStringLiteral("Public link"), onGetPublicLink(tab, folder));
        return;
    case MenuAction::reload:
        tab->state()->onReload(folder);
        return;
    case MenuAction::info:
        return;
    }
}

QString localPathOf(const FileItem &item)
{
    // An item without a remote is taken to lie under "/".
    const QString root = item.Remote.value_or(QStringLiteral("/"));
    QString path = item.Path;
    // All leading slashes are removed, so that exactly one can be put between root and path: "/"
    // with "home/a" gives "/home/a", and "C:" with "/docs" gives "C:/docs".
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return root.endsWith(QLatin1Char('/')) ? root + path : root + QLatin1Char('/') + path;
}

void openInFileManager(const FileItem &item)
{
    // fromLocalFile() treats the whole string as a path. Parsed as a URL, a "#" or "?" in a folder
    // name would cut the path short.
    QDesktopServices::openUrl(QUrl::fromLocalFile(localPathOf(item)));
}

// Has to run before the explorer asks for a menu or the alias dialog through ExplorerHooks.
// Calling it again only sets the same functions once more.
void install()
{
    ExplorerHooks &hooks = ExplorerHooks::instance();
    hooks.listContextMenu = [](ExplorerTabView *tab, QPoint pos, FileItemPtr row) { showListMenu(tab, pos, row); };
    hooks.treeContextMenu = [](ExplorerTabView *tab, QPoint pos, FileItemPtr folder) {
        showTreeMenu(tab, pos, folder);
    };
    hooks.createAlias = [](ExplorerTabView *tab) { AliasDialog::show(tab); };
}

} // namespace ExplorerActions
