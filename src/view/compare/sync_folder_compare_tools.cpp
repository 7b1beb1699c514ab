// The compare dialog's toolbar (display toggles, navigation, file
// operations, find-folder tools) and its status line.
#include "view/compare/sync_folder_compare_dlg.h"

#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_transfer.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/compare/compare_dialogs.h"
#include "view/compare/compare_icons.h"
#include "view/compare/compare_row_list.h"
#include "view/compare/filter_settings_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QIcon>
#include <cmath>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace {
using Toggle = SyncFolderCompareDlgState::DisplayToggle;

// Sets the order of the toggles on screen. The slot in _toggles comes from the enum value instead,
// so reordering this list moves buttons without changing which one displayToggle() returns. A new
// toggle needs an entry here, a name in buildDisplayGroup, an icon in toggleIcon and room in the
// five-slot _toggles array.
const Toggle kToggleOrder[] = {Toggle::copyToRight, Toggle::copyToLeft, Toggle::equal, Toggle::notEqual,
                               Toggle::error};

// The switch has no default on purpose of checking: a compiler that warns about unhandled
// enumerators can then point here when a toggle is added. The return after it covers a value
// outside the enumerators.
CompareIcon toggleIcon(Toggle t)
{
    switch (t) {
    case Toggle::copyToRight:
        return CompareIcon::arrowRightCopy;
    case Toggle::copyToLeft:
        return CompareIcon::arrowLeftCopy;
    case Toggle::equal:
        return CompareIcon::equal;
    case Toggle::notEqual:
        return CompareIcon::equalNot;
    case Toggle::error:
        return CompareIcon::anyError;
    }
    return CompareIcon::equal;
}

// `box` is the fixed outer size and `image` the icon size, so 25 and 20 leave 5 pixels across for
// the frame. The button is returned without a parent; the caller has to add it to a layout, whose
// widget then owns it.
QToolButton *compareToolButton(const QString &name, int box, int image)
{
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFixedSize(box, box);
    b->setIconSize(QSize(image, image));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A group's title: cut with an ellipsis (the whole title its tooltip)
// where the toolbar is narrow, so that the group's buttons keep their room.
QLabel *compareGroupLabel(const QString &text)
{
    return new ElidedLabel(text + QLatin1Char(':'));
}

// The key of a dynamic property that holds a FileOperationType as an int.
// buildFileOperationButtons writes it on the delete and copy buttons, and eventFilter recognises
// those buttons by its presence.
const char *const kOperationProperty = "compareOperation";
} // namespace

// The toggles are created here without icons. refreshTools supplies the icon and the enabled state
// from the dialog state, so the group looks finished only after the first refresh.
QWidget *SyncFolderCompareDlg::buildDisplayGroup()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *group = new QWidget;
    auto *h = new QHBoxLayout(group);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(3);
    h->addWidget(compareGroupLabel(l.display()));
    h->addSpacing(7);
    // Indexed by the enum value, not by the position in kToggleOrder, so the names have to follow
    // the numbering of the enum.
    static const char *const names[] = {"toggleCopyToRight", "toggleCopyToLeft", "toggleEqual", "toggleNotEqual",
                                        "toggleError"};
    for (Toggle t : kToggleOrder) {
        const int i = static_cast<int>(t);
        QToolButton *b = compareToolButton(QString::fromLatin1(names[i]), 25, 20);
        // The button is not checkable, so a click changes nothing on the button itself. The press
        // goes to the state, and the new look comes back through refreshTools. `t` is captured by
        // value because the loop variable is gone by the time of a click.
        connect(b, &QToolButton::clicked, this, [this, t] { _state->pressDisplayToggle(t); });
        _toggles[i] = b;
        h->addWidget(b);
    }
    return group;
}

QWidget *SyncFolderCompareDlg::buildNavigateGroup()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *group = new QWidget;
    auto *h = new QHBoxLayout(group);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(compareGroupLabel(l.navigate()));
    h->addSpacing(10);
    _lowerFolder = compareToolButton(QStringLiteral("lowerFolder"), 30, 26);
    _lowerFolder->setIcon(QIcon(compareIcon(CompareIcon::folderLower, 26)));
    _lowerFolder->setToolTip(l.lowerFolder());
    connect(_lowerFolder, &QToolButton::clicked, this, [this] { _state->lowerFolder(); });
    _upperFolder = compareToolButton(QStringLiteral("upperFolder"), 30, 26);
    _upperFolder->setIcon(QIcon(compareIcon(CompareIcon::folderUpper, 26)));
    _upperFolder->setToolTip(l.upperFolder());
    connect(_upperFolder, &QToolButton::clicked, this, [this] { _state->upperFolder(); });
    h->addWidget(_lowerFolder);
    h->addSpacing(7);
    h->addWidget(_upperFolder);
    return group;
}

// Lays out, from left to right, the title, the Count/Size pair, the two buttons towards smaller
// folders, the slider with its percentages, and the two buttons towards larger ones. The handlers
// forward to the state; refreshTools brings the results back to the widgets.
QWidget *SyncFolderCompareDlg::buildFindFolderTools()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *group = new QWidget;
    auto *h = new QHBoxLayout(group);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto *title = new ElidedLabel(l.findFolderMajorChange());
    title->setObjectName(QStringLiteral("findFolderTitle"));
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = title->font();
    f.setPixelSize(12);
    title->setFont(f);
    // With no minimum width and an ignored size hint, the title takes whatever space is left over
    // and is the first to shrink, while the fixed-size controls beside it keep their width.
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(title, 1);
    h->addSpacing(10);
    // These are the internal values stored in findFolderMode, and refreshTools compares against
    // "Size". They must stay untranslated; the localized texts are in `labels`, in the same order.
    const QString values[] = {QStringLiteral("Count"), QStringLiteral("Size")};
    const QString labels[] = {l.count(), l.size()};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QToolButton;
        b->setObjectName(i == 0 ? QStringLiteral("modeCount") : QStringLiteral("modeSize"));
        b->setText(labels[i]);
        b->setCheckable(true);
        b->setFixedSize(50, 20);
        QFont mf = b->font();
        mf.setPixelSize(9);
        b->setFont(mf);
        const QString value = values[i];
        // Qt flips a checkable button before it emits clicked, so a click on the active mode would
        // leave neither button checked. refreshTools then sets both from findFolderMode: clicking
        // Count while the mode is "Count" unchecks it for a moment, and the refresh checks it
        // again.
        connect(b, &QToolButton::clicked, this, [this, value] {
            _state->findFolderMode = value;
            refreshTools();
        });
        _mode[i] = b;
        h->addWidget(b);
    }
    h->addSpacing(5);
    auto *colon = new QLabel(QStringLiteral(":"));
    QFont cf = colon->font();
    cf.setBold(true);
    cf.setPixelSize(16);
    colon->setFont(cf);
    h->addWidget(colon);
    const CompareIcon icons[] = {CompareIcon::findSmallest, CompareIcon::findSmaller, CompareIcon::findLarger,
                                 CompareIcon::findLargest};
    const QString tips[] = {l.findTheFolderSmallest(), l.findTheFolderSmaller(), l.findTheFolderLarger(),
                            l.findTheFolderLargest()};
    static const char *const names[] = {"findSmallest", "findSmaller", "findLarger", "findLargest"};
    for (int i = 0; i < 4; ++i) {
        QToolButton *b = compareToolButton(QString::fromLatin1(names[i]), 25, 20);
        b->setIcon(QIcon(compareIcon(icons[i], 20)));
        b->setToolTip(tips[i]);
        _find[i] = b;
    }
    connect(_find[0], &QToolButton::clicked, this, [this] { _state->findSmallest(); });
    connect(_find[1], &QToolButton::clicked, this, [this] { _state->findSmaller(); });
    connect(_find[2], &QToolButton::clicked, this, [this] { _state->findLarger(); });
    connect(_find[3], &QToolButton::clicked, this, [this] { _state->findLargest(); });
    h->addWidget(_find[0]);
    h->addWidget(_find[1]);
    auto *sliderBlock = new QWidget;
    sliderBlock->setFixedWidth(84);
    auto *sv = new QVBoxLayout(sliderBlock);
    sv->setContentsMargins(7, 2, 0, 0);
    sv->setSpacing(0);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("findSlider"));
    // QSlider works in whole numbers while the state keeps a fraction, so 1000 steps stand for 0
    // to 1. Position 250 is passed on as 0.25, and refreshTools turns 0.25 back into 250. The
    // range and both factors have to change together.
    _slider->setRange(0, 1000);
    _slider->setFixedHeight(15);
    // sliderMoved is emitted while the handle is held down, unlike valueChanged, which also
    // follows a programmatic change. A position written by refreshTools therefore does not come
    // back as a user's move.
    connect(_slider, &QSlider::sliderMoved, this, [this](int v) { _state->moveSlider(v / 1000.0); });
    sv->addWidget(_slider);
    auto *texts = new QHBoxLayout;
    for (int i = 0; i < 2; ++i) {
        _percent[i] = new QLabel(QStringLiteral("0%"));
        QFont pf = _percent[i]->font();
        pf.setPixelSize(10);
        _percent[i]->setFont(pf);
        texts->addWidget(_percent[i]);
        if (i == 0)
            texts->addStretch(1);
    }
    sv->addLayout(texts);
    h->addWidget(sliderBlock);
    h->addWidget(_find[2]);
    h->addWidget(_find[3]);
    return group;
}

// Pass 0 of the loop makes the left side's pair (delete left, copy to the right) and pass 1 the
// right side's (delete right, copy to the left). So index 0 of _copy is the copy to the right,
// which is the mapping copyButton() and deleteButton() rely on.
void SyncFolderCompareDlg::buildFileOperationButtons(QWidget *bar)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    for (int i = 0; i < 2; ++i) {
        const bool left = i == 0;
        QToolButton *b = compareToolButton(left ? QStringLiteral("deleteLeft") : QStringLiteral("deleteRight"), 30, 20);
        b->setIcon(QIcon(compareIcon(CompareIcon::bin, 20)));
        b->setProperty(kOperationProperty, static_cast<int>(left ? FileOperationType::deleteLeftSide
                                                                  : FileOperationType::deleteRightSide));
        // Hovering has no signal on a button, so the dialog watches Enter and Leave itself and
        // shows the preview from eventFilter.
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, [this, left] {
            startUserTask(this, QStringLiteral("Delete on one side"), deleteSide(left));
        });
        _delete[i] = b;
        auto *c = new QPushButton(left ? l.copy() + QStringLiteral("  →") : QStringLiteral("←  ") + l.copy());
        c->setObjectName(left ? QStringLiteral("copyToRight") : QStringLiteral("copyToLeft"));
        c->setCursor(Qt::PointingHandCursor);
        c->setProperty(kOperationProperty,
                       static_cast<int>(left ? FileOperationType::copyToRight : FileOperationType::copyToLeft));
        c->installEventFilter(this);
        connect(c, &QPushButton::clicked, this, [this, left] {
            _state->copySelected(left ? FileOperationType::copyToRight : FileOperationType::copyToLeft);
        });
        _copy[i] = c;
    }
    _filter = compareToolButton(QStringLiteral("filterButton"), 25, 24);
    _filter->setToolTip(l.filter());
    connect(_filter, &QToolButton::clicked, this, [this] {
        // The button's enabled state is only as recent as the last refreshTools, so the handler
        // asks the state again before it opens the filter settings.
        if (!_state->isTransferBusy())
            FilterSettingsDialog::show(this);
    });
    // Added after the loop because the screen order is mirrored around the filter button, not the
    // order of creation: delete left, copy right, filter, copy left, delete right.
    h->addWidget(_delete[0]);
    h->addWidget(_copy[0]);
    h->addWidget(_filter);
    h->addWidget(_copy[1]);
    h->addWidget(_delete[1]);
}

// Builds two pages in one stack: the summary at index 0 and the running transfer at index 1.
// refreshStatusLine selects them by these numbers, so the order of the two addWidget calls on the
// stack matters.
QWidget *SyncFolderCompareDlg::buildStatusLine()
{
    const AppLocalizations &l = AppLocalizations::of();
    _statusStack = new QStackedWidget;
    _statusStack->setObjectName(QStringLiteral("statusLine"));
    _statusStack->setFixedHeight(26);

    auto *summary = new QWidget;
    auto *sh = new QHBoxLayout(summary);
    sh->setContentsMargins(8, 0, 8, 0);
    for (int i = 0; i < 3; ++i) {
        _summary[i] = new QLabel;
        // QLabel otherwise guesses whether a text is rich text, and a text containing something
        // like "<b>" would be rendered as markup instead of shown as it is.
        _summary[i]->setTextFormat(Qt::PlainText);
        _summary[i]->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                         : i == 1 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
        // Ignoring the size hints and giving equal stretch makes three columns of the same width,
        // so the middle text stays centred however long its neighbours are, and a long text cannot
        // widen the dialog.
        _summary[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        sh->addWidget(_summary[i], 1);
    }
    _summary[1]->setObjectName(QStringLiteral("operationPreview"));
    QFont bold = _summary[1]->font();
    bold.setBold(true);
    _summary[1]->setFont(bold);
    _statusStack->addWidget(summary);

    auto *run = new QWidget;
    auto *rh = new QHBoxLayout(run);
    rh->setContentsMargins(8, 0, 8, 0);
    for (int i = 0; i < 3; ++i) {
        _transfer[i] = new QLabel;
        _transfer[i]->setTextFormat(Qt::PlainText);
    }
    _transfer[1]->setObjectName(QStringLiteral("transferStatus"));
    _transfer[1]->setFont(bold);
    _transfer[2]->setObjectName(QStringLiteral("transferDetail"));
    rh->addWidget(_transfer[0]);
    rh->addSpacing(20);
    rh->addWidget(_transfer[1]);
    rh->addStretch(1);
    rh->addWidget(_transfer[2]);
    rh->addSpacing(8);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("transferProgress"));
    _progress->setFixedWidth(100);
    // The same scale as the slider: refreshStatusLine multiplies the fraction by 1000, so a
    // progress of 0.5 fills the bar to 500.
    _progress->setRange(0, 1000);
    _progress->setTextVisible(false);
    rh->addWidget(_progress);
    rh->addSpacing(8);
    _cancelTransfer = new QPushButton(l.cancel());
    _cancelTransfer->setObjectName(QStringLiteral("cancelTransfer"));
    _cancelTransfer->setIcon(QIcon(compareIcon(CompareIcon::cancel, 16)));
    // Reversing the button's layout direction puts the icon to the right of the text.
    _cancelTransfer->setLayoutDirection(Qt::RightToLeft);
    connect(_cancelTransfer, &QPushButton::clicked, this, [this] {
        startUserTask(this, QStringLiteral("Cancel the transfer"), showCancellationDialog());
    });
    rh->addWidget(_cancelTransfer);
    _statusStack->addWidget(run);
    return _statusStack;
}

bool SyncFolderCompareDlg::eventFilter(QObject *watched, QEvent *event)
{
    // Pointing at an active operation button previews it in the status line.
    const QVariant op = watched->property(kOperationProperty);
    // An object without the property yields an invalid QVariant and goes straight to the base
    // class. Events handled here go there too, so the preview never swallows one.
    if (op.isValid() && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        auto *w = static_cast<QWidget *>(watched);
        // The filter runs before the button handles the event, so it has to check for itself that
        // the button is enabled and that there is a selection to act on.
        const bool active = w->isEnabled() && !_state->selectedRows().isEmpty() && !_state->isTransferBusy();
        // Leave clears the preview even on an inactive button. If a click starts a copy, the
        // button is inactive while the pointer is still over it; without this exception the
        // preview would outlast the hover.
        if (active || event->type() == QEvent::Leave) {
            _state->fileOperationType =
                event->type() == QEvent::Enter ? static_cast<FileOperationType>(op.toInt()) : FileOperationType::none;
            refreshStatusLine();
        }
    }
    return CustomDialog::eventFilter(watched, event);
}

// Copies the state into the toolbar's widgets and may be called repeatedly. An empty first toggle
// slot means the toolbar is not built yet. The other widgets are not checked for null, so once the
// display group exists, the navigation, find and file operation groups have to be built before a
// refresh runs.
void SyncFolderCompareDlg::refreshTools()
{
    if (!_toggles[0])
        return;
    const bool busy = _state->isTransferBusy();
    for (Toggle t : kToggleOrder) {
        QToolButton *b = _toggles[static_cast<int>(t)];
        const bool on = _state->isShown(t);
        // Off: the shape in a faint shade of the text colour, so it reads as
        // off on light and dark backgrounds alike.
        b->setIcon(QIcon(on ? compareIcon(toggleIcon(t), 20)
                            : compareIcon(toggleIcon(t), 20, AppTheme::withAlpha(currentTheme().text, 70))));
        b->setProperty("on", on);
        b->setEnabled(!busy);
    }
    _lowerFolder->setEnabled(!busy);
    _upperFolder->setEnabled(!busy);
    for (QToolButton *b : _find)
        b->setEnabled(!busy);
    const bool sliderUsable = !_state->sortedListInUse().isEmpty() && !busy;
    _slider->setEnabled(sliderUsable);
    // While the user drags the handle, its position belongs to the user; writing the state's value
    // then would pull it away from the pointer.
    if (!_slider->isSliderDown()) {
        const QSignalBlocker block(_slider);
        // Rounds to the nearest step instead of cutting off: 0.4996 gives 499.6 and so 500, where
        // a plain cast would give 499.
        _slider->setValue(static_cast<int>(std::lround(_state->sliderValue * 1000)));
    }
    const auto percents = _state->percentTexts();
    _percent[0]->setText(percents.first);
    _percent[1]->setText(percents.second);
    const bool size = _state->findFolderMode == QLatin1String("Size");
    _mode[0]->setChecked(!size);
    _mode[1]->setChecked(size);
    const bool hasSelection = !_state->selectedRows().isEmpty();
    for (int i = 0; i < 2; ++i) {
        // Deleting and copying need a finished comparison, no running transfer and a selection.
        // The other tools here do not wait for the comparison; they are locked only by a transfer,
        // and the slider also by an empty list.
        _delete[i]->setEnabled(!_state->isComparing && !busy && hasSelection);
        _copy[i]->setEnabled(!_state->isComparing && !busy && hasSelection);
    }
    _filter->setEnabled(!busy);
    _filter->setIcon(QIcon(compareIcon(CompareIcon::filter, 24, QColor(), !busy)));
}

// The page depends on transferState, not on whether a transfer is busy. Any state other than none
// keeps the transfer page with its status text on screen, and the cancel button is hidden there
// once the state is no longer busy.
void SyncFolderCompareDlg::refreshStatusLine()
{
    if (!_statusStack)
        return;
    const AppLocalizations &l = AppLocalizations::of();
    if (_state->transferState == TransferState::none) {
        _statusStack->setCurrentIndex(0);
        _summary[0]->setText(_state->sideSummaryText(true));
        _summary[2]->setText(_state->sideSummaryText(false));
        _summary[1]->setText(_state->operationPreviewText());
        return;
    }
    _statusStack->setCurrentIndex(1);
    _transfer[0]->setText(l.speed() + QStringLiteral(": ") + compareDisplaySpeed(_state->transferSpeed)
                          + QStringLiteral(", ") + l.timeLeft() + QStringLiteral(": ")
                          + compareRemainingTime(_state->transferTotalSize, _state->transferReceivedSize,
                                                 _state->transferSpeed));
    _transfer[1]->setText(_state->transferStatusText);
    _transfer[2]->setText(_state->transferDetailText);
    _progress->setValue(static_cast<int>(std::lround(_state->transferProgress * 1000)));
    _cancelTransfer->setVisible(_state->isTransferBusy());
    _cancelTransfer->setEnabled(!_state->isComparing);
}

// The notifier is shared, so its state is taken over only while this dialog's own state is busy.
// checkTransfer runs before refresh so that the redraw already shows the new values.
void SyncFolderCompareDlg::onTransferChanged()
{
    if (_state->isTransferBusy())
        _state->checkTransfer(TransferItemsNotifier::instance().state());
    refresh();
}

void SyncFolderCompareDlg::onDeleteTrackerChanged()
{
    CompareDeleteItemNotifier &tracker = CompareDeleteItemNotifier::instance();
    showDeleteLoading(tracker.isLoading());
    // Several tracker changes within one event lead to a single pass: the first queues it, and the
    // others find the flag set and return. The loading popup above is still updated for every
    // change.
    if (_applyQueued)
        return;
    // Applied after the current event, never inside the tracker's own update.
    _applyQueued = true;
    // With the dialog as the timer's context, the call is dropped if the dialog is destroyed
    // first. The flag is cleared before the deletes are applied, so a change raised during that
    // work can queue another pass.
    QTimer::singleShot(0, this, [this] {
        _applyQueued = false;
        _state->applyFinishedDeletes();
    });
}

void SyncFolderCompareDlg::showDeleteLoading(bool on)
{
    // Returns when the popup is already as wanted: on with one open, or off with none. The
    // QPointer turns null when the popup is destroyed, so a later call with `on` opens a new one
    // instead of using a dead pointer.
    if (on == !_deleteLoading.isNull())
        return;
    if (!on) {
        DialogHost::closeDialog(_deleteLoading);
        // Reset by hand, because the closed dialog object may live on for a while and the next
        // call would take it for an open popup.
        _deleteLoading = nullptr;
        return;
    }
    const AppLocalizations &l = AppLocalizations::of();
    auto *body = new QWidget;
    auto *h = new QHBoxLayout(body);
    h->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(l.deletingItem() + QStringLiteral("..."));
    text->setTextFormat(Qt::PlainText);
    h->addWidget(text, 1);
    auto *close = compareToolButton(QStringLiteral("closeLoading"), 25, 20);
    close->setIcon(tarnIcon(QStringLiteral("close")));
    // Does not close the popup directly. It stops the tracker's polling, and the popup goes when
    // showDeleteLoading is next called with false.
    connect(close, &QToolButton::clicked, this, [] { CompareDeleteItemNotifier::instance().stopPolling(); });
    h->addWidget(close);
    auto *d = new CustomDialog(nullptr, body, {}, 10, this);
    d->setObjectName(QStringLiteral("deleteLoading"));
    d->setMinimumWidth(320);
    _deleteLoading = d;
    DialogHost::open(d, false);
}

QCoro::Task<> SyncFolderCompareDlg::deleteSide(bool left)
{
    // The dialog can be destroyed while the coroutine waits for the answer. The QPointer lives in
    // the coroutine's frame, so it can still be checked after the wait, before any member is
    // touched.
    QPointer<SyncFolderCompareDlg> self(this);
    if (_state->isTransferBusy() || _state->isComparing)
        co_return;
    UsageDataCollector::instance().logEvent(left ? QStringLiteral("click_delete_left_side")
                                                 : QStringLiteral("click_delete_right_side"));
    // The rows are collected once, before the question. The places named in the confirmation and
    // the rows deleted come from this same list, so a selection changed in the meantime does not
    // alter what was agreed to.
    const QList<CompareItemPtr> rows = _state->rowsToDelete(left);
    // No confirmation names a place the delete would then refuse.
    if (rows.isEmpty() || _state->refusesStaleRows())
        co_return;
    const AppLocalizations &l = AppLocalizations::of();
    const bool go = co_await confirmCompareDelete(this, l.warning(),
                                                  left ? l.deleteTheFilesOnLeftSide() : l.deleteTheFilesOnRightSide(),
                                                  _state->deletePlaces(left, rows));
    if (!self || !go)
        co_return;
    co_await _state->deleteRows(left, rows);
}

// Stops the copies but leaves the dialog open; showCloseDialog is the variant that also closes it.
// A refusal changes nothing.
QCoro::Task<> SyncFolderCompareDlg::showCancellationDialog()
{
    QPointer<SyncFolderCompareDlg> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    const bool go = co_await confirmCompareAction(this, l.warning(), l.compareTransferCancel(), l.proceed());
    if (!self || !go)
        co_return;
    // Set before the cancellation starts, so that the request is already recorded when the
    // notifier reports its first change.
    _state->isCloseRequested = true;
    startUserTask(this, QStringLiteral("Cancel the transfer"), TransferItemsNotifier::instance().cancelTransferring());
}

QCoro::Task<> SyncFolderCompareDlg::showCloseDialog()
{
    QPointer<SyncFolderCompareDlg> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    const bool go = co_await confirmCompareAction(
        this, l.warning(),
        QStringLiteral("You will lose the information in the current window, and the Job will be stopped. "
                       "Do you want to continue?"),
        l.proceed());
    if (!self || !go)
        co_return;
    _state->isCloseRequested = true;
    // The cancellation is started but not awaited, so the dialog closes at once instead of staying
    // until the copies have stopped.
    startUserTask(this, QStringLiteral("Cancel the transfer"), TransferItemsNotifier::instance().cancelTransferring());
    // Has to come before closeDialog. The transfer may still count as busy at this point, and
    // without the flag done() would refuse the rejection and ask again.
    _closeConfirmed = true;
    DialogHost::closeDialog(this);
}

// QDialog sends Escape and reject() through done(), so one check here covers these ways out.
// Returning without calling the base class keeps the dialog open while showCloseDialog asks; after
// a yes, _closeConfirmed lets the next call pass. Results other than Rejected are not held back.
void SyncFolderCompareDlg::done(int result)
{
    if (result == QDialog::Rejected && _state->isTransferBusy() && !_closeConfirmed) {
        startUserTask(this, QStringLiteral("Close the comparison"), showCloseDialog());
        return;
    }
    CustomDialog::done(result);
}
