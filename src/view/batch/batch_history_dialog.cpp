/*
 * Shows the recorded runs of one batch job in a sortable table, lets the user narrow them by date
 * range or delete them, and opens further dialogs for a run's log and error. The notifier owns the
 * job, the range and the rows: the range buttons, date pickers and delete actions call it, and its
 * signals lead back to fill(), which rebuilds the table from the current state. Sort column, sort
 * direction and selected run id live in the view, so they outlast such a rebuild. The constructor
 * connects the notifier's signals before it starts the first read. Colours are baked into pixmaps
 * and style sheets, so a theme change goes through applyTheme(), which refills the table too.
 */
#include "view/batch/batch_history_dialog.h"

#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/duration_text.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/input_helpers.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_widgets.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/main/main_page.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>

#include <QCoro/QCoroTask>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace batch_history_detail {
// The badges' texts read on their light faces (4.5:1 and more).
const QColor kLightGreen(0xC8, 0xE6, 0xC9);
const QColor kDarkGreen(0x1B, 0x5E, 0x20);
const QColor kLightOrange(0xFF, 0xE0, 0xB2);
const QColor kDarkOrange(0x8F, 0x33, 0x00);
// The grey pair marks a stored status that statusBadge() does not recognise.
const QColor kLightGrey(0xEE, 0xEE, 0xEE);
const QColor kDarkGrey(0x61, 0x61, 0x61);

// The widget serves to find the screen's pixel ratio, so that the icon stays sharp on a scaled
// display; without one the ratio is 1.
QPixmap tinted(const QString &icon, int size, const QColor &colour, const QWidget *w)
{
    return tintedIcon(tarnIcon(icon), QSize(size, size), colour, w ? w->devicePixelRatioF() : 1.0);
}

// The theme has no container tones of its error colour: the usual pale
// (light) and deep (dark) ones.
QColor errorContainer()
{
    return currentTheme().isDark() ? QColor(0x93, 0x00, 0x0A) : QColor(0xFF, 0xDA, 0xD6);
}

// Text colour for errorContainer(). The pale tone is the face in a light theme and the text in a
// dark one, so the two functions must be changed together.
QColor onErrorContainer()
{
    return currentTheme().isDark() ? QColor(0xFF, 0xDA, 0xD6) : QColor(0x41, 0x00, 0x02);
}

// The error colour for text on the dialog's surface.
QColor errorText()
{
    const AppTheme &t = currentTheme();
    // lighter(150) makes the colour half as bright again, which a dark surface needs; a light
    // theme uses the error colour as it is.
    return t.isDark() ? t.error.lighter(150) : t.error;
}

// Dim texts and icons readable on the table's rows, the darker shade of
// a light theme and the lighter one of a dark theme.
QColor rowsBackground()
{
    const AppTheme &t = currentTheme();
    return t.isDark() ? t.surfaceBright : QColor(0xFFE0E0E0);
}

QColor mutedText()
{
    // The contrast is worked out against rowsBackground(), so a change to the row colour carries
    // over to the dim texts.
    return currentTheme().mutedOn(rowsBackground());
}

// The rounded label of a run's status.
QWidget *statusBadge(const QString &stored)
{
    // Compares the raw stored value, not its translation, so the choice of colours does not depend
    // on the language. Any other value, an empty one included, gets the grey badge with the help
    // icon.
    QColor background, foreground;
    QString icon;
    if (stored == u"success"_s) {
        background = kLightGreen;
        foreground = kDarkGreen;
        icon = u"check_circle"_s;
    } else if (stored == u"failed"_s) {
        background = errorContainer();
        foreground = onErrorContainer();
        icon = u"error"_s;
    } else if (stored == u"cancelled"_s) {
        background = kLightOrange;
        foreground = kDarkOrange;
        icon = u"cancel_circle"_s;
    } else {
        background = kLightGrey;
        foreground = kDarkGrey;
        icon = u"help"_s;
    }
    // The cell has no parent here; the table takes ownership when fill() passes it to
    // setCellWidget().
    auto *cell = new QWidget;
    auto *outer = new QHBoxLayout(cell);
    outer->setContentsMargins(4, 2, 4, 2);
    auto *badge = new QFrame;
    badge->setObjectName(u"batchStatusBadge"_s);
    // The object name in the selector keeps the rounded face on the frame itself. The labels
    // inside get the text colour and a transparent background, so the face shows through them.
    badge->setStyleSheet(u"#batchStatusBadge { background: %1; border-radius: 12px; }"
                         " QLabel { color: %2; background: transparent; }"_s.arg(background.name(), foreground.name()));
    auto *row = new QHBoxLayout(badge);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(4);
    auto *pic = new QLabel;
    pic->setPixmap(tinted(icon, 14, foreground, cell));
    auto *text = new QLabel(BatchJobHistoryDlg::statusDisplayName(stored));
    text->setObjectName(u"statusText"_s);
    // An unknown status is shown as stored, so it must not be read as markup.
    text->setTextFormat(Qt::PlainText);
    QFont f = text->font();
    // The constructor measures the status column with this same size and weight, and with the
    // margins, icon and spacing used here; change both places together.
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    text->setFont(f);
    row->addWidget(pic);
    row->addWidget(text);
    outer->addStretch(1);
    outer->addWidget(badge);
    outer->addStretch(1);
    return cell;
}

QToolButton *smallIconButton(const QString &icon, const QColor &colour, const QString &tip, QWidget *context)
{
    // The context is used for the icon's pixel ratio and does not become the parent. The button
    // belongs to nobody until a layout adopts it.
    auto *b = new QToolButton;
    b->setIcon(QIcon(tinted(icon, 18, colour, context)));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QWidget *centred(QWidget *w)
{
    // Adding the widget to the layout makes it a child of the new cell, so whoever takes the cell
    // owns both.
    auto *cell = new QWidget;
    auto *l = new QHBoxLayout(cell);
    l->setContentsMargins(0, 0, 0, 0);
    l->addStretch(1);
    l->addWidget(w);
    l->addStretch(1);
    return cell;
}

QWidget *iconTitle(const QString &icon, const QColor &colour, const QString &text, QWidget *trailing = nullptr)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *pic = new QLabel;
    pic->setPixmap(tinted(icon, 24, colour, row));
    l->addWidget(pic);
    auto *label = CustomDialog::titleLabel(text);
    // The label takes the spare width, which pushes a trailing widget to the right edge.
    l->addWidget(label, 1);
    if (trailing)
        l->addWidget(trailing);
    return row;
}
} // namespace batch_history_detail

namespace bhd = batch_history_detail;

QString BatchJobHistoryDlg::formatDuration(std::optional<qint64> seconds)
{
    // A run without a recorded duration reads "0", not an empty cell.
    return seconds ? hhmmssText(*seconds) : u"0"_s;
}

QString BatchJobHistoryDlg::startTimeText(const std::optional<QString> &startTime)
{
    if (!startTime)
        return u"N/A"_s;
    // Tries the form with milliseconds first, then plain ISO. Text that fits neither is shown as
    // stored, so a damaged value stays visible. The time is printed in the offset it was stored
    // with; nothing here converts it to local time.
    QDateTime t = QDateTime::fromString(*startTime, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(*startTime, Qt::ISODate);
    return t.isValid() ? t.toString(u"yyyy-MM-dd HH:mm:ss"_s) : *startTime;
}

// Turns a stored status into the user's language. An unknown one comes back unchanged, so the
// badge still says something.
QString BatchJobHistoryDlg::statusDisplayName(const QString &status)
{
    const AppLocalizations &l = AppLocalizations::of();
    if (status == u"success"_s)
        return l.success();
    if (status == u"failed"_s)
        return l.failed();
    if (status == u"cancelled"_s)
        return l.cancelled();
    return status;
}

BatchJobHistoryDlg::BatchJobHistoryDlg(BatchJob job, QWidget *parent)
    : QWidget(parent), _notifier(new BatchHistoryNotifier(std::move(job), this))
{
    const AppLocalizations &l = AppLocalizations::of();
    setObjectName(u"batchJobHistoryDialog"_s);
    const AppTheme &t = currentTheme();

    auto *closeIcon = new QToolButton;
    closeIcon->setObjectName(u"closeIcon"_s);
    closeIcon->setIcon(tarnIcon(u"close"_s));
    closeIcon->setAutoRaise(true);
    // The icon just emits closed(); show() connects that signal to the closing of the window
    // around this widget.
    connect(closeIcon, &QToolButton::clicked, this, &BatchJobHistoryDlg::closed);
    // Built without a parent because it goes into the dialog's title, outside this widget's
    // layout. show() hands it over, and the destructor frees it if nobody took it.
    _titleRow = bhd::iconTitle(u"history"_s, t.isDark() ? t.secondary : t.primary,
                          l.historyOfBatchJob(_notifier->state()->job.title().value_or(QString())), closeIcon);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(12);

    // The rows: spinner, empty state or table.
    auto *content = new QWidget;
    auto *contentLay = new QVBoxLayout(content);
    contentLay->setContentsMargins(0, 0, 0, 0);
    // Sits above the stack instead of being one of its pages, so the message of a failed read can
    // stand together with the rows from the read before.
    _error = new QLabel;
    _error->setObjectName(u"loadError"_s);
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->hide();
    contentLay->addWidget(_error);
    // The order in which pages are added is a contract: 0 is the spinner, 1 the empty state, 2 the
    // table. fill() and the handler of the notifier's changed signal select them by these numbers.
    _stack = new QStackedWidget;
    auto *spinner = new ProgressSpinner(36);
    _stack->addWidget(bhd::centred(spinner));

    auto *empty = new QWidget;
    auto *emptyLay = new QVBoxLayout(empty);
    emptyLay->addStretch(1);
    auto *emptyIcon = new QLabel;
    emptyIcon->setObjectName(u"emptyIcon"_s);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLay->addWidget(emptyIcon);
    auto *noHistory = new QLabel(l.noExecutionHistoryYet());
    noHistory->setObjectName(u"noExecutionHistoryYet"_s);
    noHistory->setAlignment(Qt::AlignCenter);
    QFont big = noHistory->font();
    big.setPointSizeF(big.pointSizeF() * 1.2);
    noHistory->setFont(big);
    emptyLay->addWidget(noHistory);
    auto *hint = new QLabel(l.runBatchJobToSeeHistory());
    hint->setObjectName(u"runBatchJobHint"_s);
    hint->setAlignment(Qt::AlignCenter);
    emptyLay->addWidget(hint);
    emptyLay->addStretch(1);
    _stack->addWidget(empty);

    _table = new QTableWidget(0, cCount);
    _table->setObjectName(u"batchHistoryTable"_s);
    // The labels must stand in the order of the column constants, as must the widths further down,
    // since both are matched to columns by position.
    _table->setHorizontalHeaderLabels(
        {l.startTime(), l.timeSpent(), l.status(), l.stepsTab(), l.failedStep(), l.log(), l.delete_()});
    // Header texts are centred by default; this one follows the start times, whose cells are
    // left-aligned while the other cells are centred.
    _table->horizontalHeaderItem(cStart)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setDefaultSectionSize(36);
    _table->setShowGrid(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView *header = _table->horizontalHeader();
    QFont hf = header->font();
    hf.setBold(true);
    header->setFont(hf);
    header->setSectionsClickable(true);
    // Each column at least as wide as its header (and the start time and
    // the widest status badge); the fixed ones as given where that is more;
    // what is left goes to start, status and failed step, 2 : 1 : 1. The
    // table scrolls sideways when even that does not fit.
    const QFontMetrics headerMetrics(hf);
    // Gives the larger of the wanted width and the header text plus 16 pixels. It measures with
    // the bold header font, which is wider than the normal one.
    const auto fit = [&](int c, int width) {
        return std::max(width, headerMetrics.horizontalAdvance(_table->horizontalHeaderItem(c)->text()) + 16);
    };
    // Repeats the font of statusBadge(), since no badge exists yet that could be measured.
    QFont badgeFont = font();
    badgeFont.setPixelSize(12);
    badgeFont.setWeight(QFont::Medium);
    const QFontMetrics badgeMetrics(badgeFont);
    int badge = 0;
    // Adds up the parts of a badge around its text: 14 for the icon, 4 for the spacing, 18 for the
    // side margins of 8 and 10, and 12 for the cell's own margins of 4 and 4 with a little to
    // spare.
    for (const QString &status : {u"success"_s, u"failed"_s, u"cancelled"_s})
        badge = std::max(badge, badgeMetrics.horizontalAdvance(statusDisplayName(status)) + 14 + 4 + 18 + 12);
    int widths[cCount] = {fit(cStart, QFontMetrics(font()).horizontalAdvance(u"0000-00-00 00:00:00"_s) + 16),
                          fit(cElapsed, 100),
                          fit(cStatus, badge),
                          fit(cSteps, 60),
                          fit(cFailedStep, 0),
                          fit(cLog, 60),
                          fit(cDelete, 70)};
    int used = 0;
    for (int w : widths)
        used += w;
    // 900 is the width given to the container below. If the columns already need more, the slack
    // is zero and they keep their minimum widths.
    const int slack = std::max(0, 900 - 24 - used);
    // Integer division may leave a remainder, which goes to the failed-step column. With 673
    // pixels used the slack is 203: start gets 101, status 50 and failed step 203 - 101 - 50 = 52,
    // so no pixel is lost.
    widths[cStart] += slack / 2;
    widths[cStatus] += slack / 4;
    widths[cFailedStep] += slack - slack / 2 - slack / 4;
    for (int c = 0; c < cCount; ++c)
        _table->setColumnWidth(c, widths[c]);
    connect(header, &QHeaderView::sectionClicked, this, [this](int c) { sortByColumn(c); });
    // Goes through selectRow() so that the run's id is remembered, not just the highlighted line.
    connect(_table, &QTableWidget::cellClicked, this, [this](int row, int) { selectRow(row); });
    _stack->addWidget(_table);
    contentLay->addWidget(_stack, 1);
    lay->addWidget(new CustomContainerInDlg(content, 900, 400), 0, Qt::AlignHCenter);

    // Range fields and actions, spread across the row.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Builds a caption with its date field below, adds both to the action row and returns the line
    // edit, which setRange() later writes to. The callback receives the date the user picks.
    auto dateField = [&](const QString &label, const QString &name, std::function<void(const QDate &)> picked) {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        auto *field = new DatePickerField(edit, std::move(picked), l.selectDate());
        field->setFixedWidth(150);
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(new QLabel(label));
        box->addWidget(field);
        actions->addLayout(box);
        return edit;
    };
    _fromField = dateField(l.from(), u"fromField"_s, [this](const QDate &d) { pickFromDate(d); });
    actions->addStretch(1);
    _toField = dateField(l.to(), u"toField"_s, [this](const QDate &d) { pickToDate(d); });
    // The stretch before each button spreads the row evenly. Bottom alignment puts the buttons
    // level with the date fields instead of with the captions above them.
    auto button = [&](const QString &text, const QString &name, Action a) {
        actions->addStretch(1);
        auto *b = new CustomFilledButton(text, std::move(a));
        b->setObjectName(name);
        actions->addWidget(b, 0, Qt::AlignBottom);
    };
    button(l.today(), u"today"_s, [this] { today(); });
    button(l.lastWeek(), u"lastWeek"_s, [this] { lastWeek(); });
    button(l.lastMonth(), u"lastMonth"_s, [this] { lastMonth(); });
    actions->addSpacing(20);
    // Opens the question first; the deletion starts from the confirming button there.
    button(l.deleteAll(), u"deleteAll"_s, [this] {
        startUserTask(this, u"Deleting a batch job's history"_s, confirmDeleteAll());
    });
    button(l.close(), u"close"_s, [this] { Q_EMIT closed(); });
    lay->addLayout(actions);

    // Must follow the creation of the error label and the table, which it styles without checking
    // for null.
    applyTheme();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &BatchJobHistoryDlg::applyTheme);
    // Reacts just to the start of a read by showing the spinner. The switch back to the rows or
    // the empty state happens in showLoaded(), once the result is there.
    connect(_notifier, &BatchHistoryNotifier::changed, this, [this] {
        if (isLoading())
            _stack->setCurrentIndex(0);
    });
    connect(_notifier, &BatchHistoryNotifier::loaded, this, &BatchJobHistoryDlg::showLoaded);
    showWorkflowErrors(_notifier, this);
    // Started last, with the connections in place, so that neither the result nor an error of the
    // first read can be missed.
    startUserTask(this, u"Reading a batch job's history"_s, loadHistory());
}

BatchJobHistoryDlg::~BatchJobHistoryDlg()
{
    // Made without a parent for a frame to adopt; one that none took is
    // ours to free.
    if (_titleRow && !_titleRow->parent())
        delete _titleRow.data();
}

// Runs once from the constructor and again on each theme change. Tinted pixmaps and style sheets
// hold fixed colours, so they have to be made anew.
void BatchJobHistoryDlg::applyTheme()
{
    const AppTheme &t = currentTheme();
    if (auto *icon = findChild<QLabel *>(u"emptyIcon"_s))
        icon->setPixmap(bhd::tinted(u"history"_s, 64, t.divider, this));
    if (auto *hint = findChild<QLabel *>(u"runBatchJobHint"_s))
        hint->setStyleSheet(u"color: %1;"_s.arg(bhd::mutedText().name(QColor::HexArgb)));
    _error->setStyleSheet(u"color: %1;"_s.arg(t.error.name()));
    const QColor highlight = AppTheme::withAlpha(t.isDark() ? t.secondary : t.primary, 60);
    // The selected row keeps the normal text colour, since the highlight is a translucent tint and
    // not a solid face.
    _table->setStyleSheet(u"QTableWidget { background: transparent; color: %1; }"
                          " QTableWidget::item:selected { background: %2; color: %1; }"_s.arg(
                              t.text.name(), highlight.name(QColor::HexArgb)));
    // Badges, links and icon buttons in the rows carry their colours too, so the rows are rebuilt.
    // During a read this is left to showLoaded().
    if (!isLoading())
        fill();
}

BatchJobHistoryDlg *BatchJobHistoryDlg::show(QWidget *context, BatchJob job)
{
    // Without a context the main page serves as the host window.
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *view = new BatchJobHistoryDlg(std::move(job));
    // The title row and the view are passed separately: one goes into the dialog's title, the
    // other becomes its content.
    auto *dialog = new CustomDialog(view->titleRow(), view, {}, 10, host);
    dialog->setObjectName(u"batchJobHistoryWindow"_s);
    DialogHost::markWithoutDefault(dialog); // a list of runs and what can be done with them
    // With the dialog as the receiver, the connection ends when either the view or the dialog is
    // destroyed.
    connect(view, &BatchJobHistoryDlg::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, true);
    return view;
}

void BatchJobHistoryDlg::installOpener()
{
    // The hook lets the job manager open this view without knowing the class. The view that show()
    // returns is not needed there.
    JobManager::hooks().batchHistory = [](QWidget *context, BatchJob job) { show(context, std::move(job)); };
}

int BatchJobHistoryDlg::shownPage() const
{
    return _stack->currentIndex();
}

QString BatchJobHistoryDlg::loadError() const
{
    // isHidden() tells whether the label itself was hidden, so the answer is right even while the
    // window around it is not on screen.
    return _error->isHidden() ? QString() : _error->text();
}

// The common path of the pickers and the shortcut buttons. The shortcuts also write both fields,
// an absent date leaving its field empty; the pickers pass false, and the fields' texts are left
// alone.
void BatchJobHistoryDlg::setRange(std::optional<QDate> from, std::optional<QDate> to, bool writeFields)
{
    if (writeFields) {
        // The short numeric date of the current language; only the dates
        // themselves decide the range.
        const QLocale locale;
        const QString format = locale.dateFormat(QLocale::ShortFormat);
        // Keeps the line edits from emitting signals while they are filled, so writing the texts
        // is not taken for input. The blockers end with this block, before the new read starts.
        const QSignalBlocker blockFrom(_fromField);
        const QSignalBlocker blockTo(_toField);
        _fromField->setText(from ? locale.toString(*from, format) : QString());
        _toField->setText(to ? locale.toString(*to, format) : QString());
    }
    startUserTask(this, u"Reading a batch job's history"_s, _notifier->setRange(from, to));
}

void BatchJobHistoryDlg::pickFromDate(const QDate &date)
{
    // Replaces one end of the range and keeps the other as it was; pickToDate() mirrors this.
    setRange(date, toDate(), false);
}

void BatchJobHistoryDlg::pickToDate(const QDate &date)
{
    setRange(fromDate(), date, false);
}

void BatchJobHistoryDlg::today()
{
    // The same day at both ends gives a range of one day.
    const QDate d = Clock::get().now().date();
    setRange(d, d, true);
}

void BatchJobHistoryDlg::lastWeek()
{
    const QDateTime now = Clock::get().now();
    // 604800 seconds are 7 × 86400, so on the 15th the range starts on the 8th. The clock is read
    // once, so both ends come from the same moment even around midnight.
    setRange(now.addSecs(-604800).date(), now.date(), true);
}

void BatchJobHistoryDlg::lastMonth()
{
    const QDateTime now = Clock::get().now();
    // 2592000 seconds are 30 × 86400: thirty days, not a calendar month. On the 31st the range
    // starts on the 1st of the same month.
    setRange(now.addSecs(-2592000).date(), now.date(), true);
}

QCoro::Task<> BatchJobHistoryDlg::loadHistory()
{
    // Returns nothing because the outcome, rows or error, arrives through the notifier's loaded
    // signal in showLoaded().
    co_await _notifier->load();
}

void BatchJobHistoryDlg::showLoaded()
{
    const QString error = _notifier->state()->loadError;
    // A failed read keeps the rows shown so far.
    _error->setText(error);
    // A successful read has an empty error text, which hides the message of an earlier failure.
    _error->setVisible(!error.isEmpty());
    fill();
    // Emitted after fill(), so a listener finds the table already up to date.
    Q_EMIT loaded();
}

void BatchJobHistoryDlg::sortByColumn(int column)
{
    // The status and failed-step cells carry nothing to compare; log and
    // delete are actions.
    if (column != cStart && column != cElapsed && column != cSteps)
        return;
    // A second click on the same column reverses the order; another column starts ascending. The
    // comparison needs the old column, so the new one is stored afterwards.
    if (_sortColumn == column)
        _sortAscending = !_sortAscending;
    else
        _sortAscending = true;
    _sortColumn = column;
    fill();
}

void BatchJobHistoryDlg::selectRow(int row)
{
    if (row < 0 || row >= _table->rowCount())
        return;
    const QTableWidgetItem *it = _table->item(row, cStart);
    // Remembers the run's id and not its row number, because sorting, deleting or a new range
    // moves runs to other rows. fill() uses the id to find the run again.
    _selectedId = it ? std::optional<qint64>(it->data(Qt::UserRole).toLongLong()) : std::nullopt;
    _table->selectRow(row);
}

// Rebuilds the view from the notifier's state: picks the page, sorts a copy of the rows, creates
// the cells and restores the selection. It can be called at any time, since it reads the state
// afresh and keeps nothing from the previous build.
void BatchJobHistoryDlg::fill()
{
    const auto state = _notifier->state();
    if (state->loading) {
        _stack->setCurrentIndex(0);
        return;
    }
    if (state->histories.isEmpty()) {
        _stack->setCurrentIndex(1);
        // Drops the old rows as well, so that none linger behind the empty page or count as valid
        // in selectRow().
        _table->setRowCount(0);
        return;
    }
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    const auto stepsText = [](const BatchJobHistory &h) {
        return u"%1 / %2"_s.arg(h.stepsCompleted().value_or(0)).arg(h.totalSteps().value_or(0));
    };
    // Sorting works on a copy; the notifier's list keeps its own order, which is also the order
    // shown until a column is clicked.
    QList<BatchJobHistory> rows = state->histories;
    if (_sortColumn >= 0) {
        // Rows are compared by the text their cells show. Start times run from year to second with
        // leading zeros, so their text order is their time order. The default branch is the steps
        // column, as sortByColumn() lets no other column through.
        const auto key = [this, &stepsText](const BatchJobHistory &h) {
            switch (_sortColumn) {
            case cStart:
                return startTimeText(h.startTime());
            case cElapsed:
                return formatDuration(h.elapsedTime());
            default:
                return stepsText(h);
            }
        };
        // Descending swaps the operands instead of negating the result: equal keys must compare
        // false both ways, or the sort's requirements would be broken. Being stable, it leaves
        // runs with equal keys in the notifier's order.
        std::stable_sort(rows.begin(), rows.end(), [&](const BatchJobHistory &a, const BatchJobHistory &b) {
            return _sortAscending ? key(a) < key(b) : key(b) < key(a);
        });
        _table->horizontalHeader()->setSortIndicatorShown(true);
        _table->horizontalHeader()->setSortIndicator(_sortColumn,
                                                      _sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    _stack->setCurrentIndex(2);
    // The old selection belongs to row numbers that may now hold other runs. It is set again by id
    // after the loop.
    _table->clearSelection();
    // Rows that remain are reused: setItem() and setCellWidget() delete the item or widget they
    // replace, so no cleanup is needed here.
    _table->setRowCount(int(rows.size()));
    int selectedRow = -1;
    for (int r = 0; r < rows.size(); ++r) {
        // The click handlers below capture this copy, so they keep working with their own run
        // after the notifier has replaced its state.
        const BatchJobHistory h = rows[r];
        const qint64 id = h.id().value_or(-1);
        auto *start = new QTableWidgetItem(startTimeText(h.startTime()));
        // Hidden data of the start cell, from which selectRow() reads the id of the clicked run.
        start->setData(Qt::UserRole, id);
        _table->setItem(r, cStart, start);
        auto text = [&](int c, const QString &s) {
            auto *it = new QTableWidgetItem(s);
            it->setTextAlignment(Qt::AlignCenter);
            _table->setItem(r, c, it);
        };
        text(cElapsed, formatDuration(h.elapsedTime()));
        // The item under a cell widget gets no text, because it would show through the widget's
        // transparent parts. The same holds for the failed-step, log and delete columns.
        text(cStatus, QString());
        _table->setCellWidget(r, cStatus, bhd::statusBadge(h.status().value_or(QString())));
        text(cSteps, stepsText(h));
        text(cFailedStep, QString());
        const QString failed = h.failedStepId().value_or(QString());
        // A missing step id and an empty one are treated alike: a dash instead of a link to the
        // error details.
        if (!failed.isEmpty()) {
            auto *link = new QPushButton(failed);
            link->setObjectName(u"failedStepLink"_s);
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            link->setStyleSheet(u"QPushButton { color: %1; text-decoration: underline; border: none; }"_s.arg(
                bhd::errorText().name()));
            connect(link, &QPushButton::clicked, this, [this, h] { showErrorDetails(this, h); });
            _table->setCellWidget(r, cFailedStep, bhd::centred(link));
        } else {
            auto *dash = new QLabel(u"-"_s);
            dash->setObjectName(u"noFailedStep"_s);
            dash->setStyleSheet(u"color: %1;"_s.arg(bhd::mutedText().name(QColor::HexArgb)));
            _table->setCellWidget(r, cFailedStep, bhd::centred(dash));
        }
        text(cLog, QString());
        auto *logButton =
            bhd::smallIconButton(u"text_page"_s, AppTheme::readableOn(t.link(), bhd::rowsBackground(), 3.0), l.viewLog(), this);
        logButton->setObjectName(u"viewLog"_s);
        connect(logButton, &QToolButton::clicked, this, [this, h] { showExecutionLog(this, h); });
        _table->setCellWidget(r, cLog, bhd::centred(logButton));
        text(cDelete, QString());
        auto *del = bhd::smallIconButton(u"delete"_s, t.error, l.delete_(), this);
        del->setObjectName(u"deleteRun"_s);
        // This view asks no question before a single run is deleted, unlike for the whole history.
        // The id is enough here, so the handler does not capture the run.
        connect(del, &QToolButton::clicked, this, [this, id] {
            startUserTask(this, u"Deleting a batch job run"_s, deleteRun(id));
        });
        _table->setCellWidget(r, cDelete, bhd::centred(del));
        // If the selected run is not among the rows, nothing is highlighted, but its id is kept.
        // The run is selected again when a later range brings it back.
        if (_selectedId && *_selectedId == id)
            selectedRow = r;
    }
    if (selectedRow >= 0)
        _table->selectRow(selectedRow);
}

QCoro::Task<> BatchJobHistoryDlg::deleteRun(qint64 historyId)
{
    co_await _notifier->deleteRun(historyId);
}

QCoro::Task<bool> BatchJobHistoryDlg::deleteAllRuns()
{
    // Passes the notifier's answer on, so that the confirmation knows whether it may close.
    co_return co_await _notifier->deleteAll();
}

namespace batch_history_detail {
// Both pointers are taken by value, so they are copied into the coroutine's frame and last through
// the wait. Each turns null if its widget is destroyed, which is why the confirmation is tested
// again after the co_await.
QCoro::Task<> deleteAllFromConfirmation(QPointer<BatchJobHistoryDlg> view, QPointer<QDialog> confirmation)
{
    if (!view)
        co_return;
    const bool deleted = co_await view->deleteAllRuns();
    // A failure leaves the confirmation open.
    if (deleted && confirmation)
        DialogHost::closeDialog(confirmation, true);
}
} // namespace batch_history_detail

QCoro::Task<> BatchJobHistoryDlg::confirmDeleteAll()
{
    const AppLocalizations &l = AppLocalizations::of();
    QPointer<BatchJobHistoryDlg> self(this);
    // The buttons are created before the dialog that contains them, so their handlers share this
    // holder, which is filled once the dialog exists. The inner pointer turns null when the dialog
    // is gone. The log and error dialogs use the same arrangement.
    auto confirmation = std::make_shared<QPointer<QDialog>>();
    auto *text = new QLabel(l.deleteAllBatchJobHistory());
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setMaximumWidth(520);
    auto *cancel = new CustomFilledButton(l.cancel(), [confirmation] {
        if (*confirmation)
            DialogHost::closeDialog(*confirmation, false);
    });
    cancel->setObjectName(u"confirmCancel"_s);
    // Cancel is the default button, so accepting the default deletes nothing.
    DialogHost::setDefaultButton(cancel);
    // The deletion runs as a task of its own on the history view, while the confirmation stays
    // open until deleteAllFromConfirmation() closes it.
    auto *del = new CustomFilledButton(l.delete_(), [self, confirmation] {
        if (self)
            startUserTask(self, u"Deleting a batch job's history"_s,
                          bhd::deleteAllFromConfirmation(self, *confirmation));
    });
    del->setObjectName(u"confirmDelete"_s);
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(l.confirmDelete()), text, {cancel, del}, std::nullopt,
                                    window());
    dialog->setObjectName(u"confirmDeleteAllDialog"_s);
    *confirmation = dialog;
    co_await DialogHost::show(dialog, true);
}

QDialog *BatchJobHistoryDlg::showExecutionLog(QWidget *context, const BatchJobHistory &row)
{
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    QWidget *host = context ? context->window() : MainPageContext::get();
    // A copy of the log for the copy button, which therefore does not depend on the caller's row.
    const std::optional<QString> log = row.executionLog();
    auto dialogRef = std::make_shared<QPointer<QDialog>>();
    auto *copy = bhd::smallIconButton(u"copy"_s, t.text, l.copy(), host);
    copy->setObjectName(u"copyLog"_s);
    QObject::connect(copy, &QToolButton::clicked, copy, [dialogRef, log, host] {
        // Without a log the clipboard receives an empty text, not the notice that the text box
        // shows in its place.
        QGuiApplication::clipboard()->setText(log.value_or(QString()));
        if (*dialogRef)
            showSnackBar(host, AppLocalizations::of().copiedToClipboard(), currentTheme().inverseSurface,
                         std::chrono::seconds(2));
    });
    auto *title = bhd::iconTitle(u"bt_tab_terminal"_s, t.isDark() ? t.secondary : t.primary, l.executionLog(), copy);

    // The notice stands in for a missing log; a log that exists but is empty gives an empty box.
    auto *text = new QPlainTextEdit(log.value_or(l.noLogAvailable()));
    text->setObjectName(u"executionLogText"_s);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines scroll sideways, so each line of the log stays one line on screen.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    text->setFont(mono);
    // Sets the box off slightly from the dialog: a darker shade in a dark theme, a barely lighter
    // one in a light theme.
    const QColor box = t.isDark() ? t.background.darker(115) : t.background.lighter(102);
    text->setStyleSheet(u"QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                        " padding: 8px; }"_s.arg(box.name(), t.text.name(),
                                                 AppTheme::withAlpha(t.divider, 51).name(QColor::HexArgb)));
    text->setFixedSize(700, 400);
    auto *close = new CustomFilledButton(l.close(), [dialogRef] {
        if (*dialogRef)
            DialogHost::closeDialog(*dialogRef);
    });
    auto *dialog = new CustomDialog(title, text, {close}, 10, host);
    dialog->setObjectName(u"executionLogDialog"_s);
    *dialogRef = dialog;
    DialogHost::open(dialog, true);
    return dialog;
}

QDialog *BatchJobHistoryDlg::showErrorDetails(QWidget *context, const BatchJobHistory &row)
{
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto dialogRef = std::make_shared<QPointer<QDialog>>();
    auto *title = bhd::iconTitle(u"error"_s, t.error, l.errorDetails());

    auto *content = new QWidget;
    content->setFixedWidth(500);
    auto *lay = new QVBoxLayout(content);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    // The link in fill() exists for runs with a step id; the "N/A" covers a caller that passes a
    // run without one.
    auto *step = new QLabel(l.failedStep() + u": "_s + row.failedStepId().value_or(u"N/A"_s));
    step->setObjectName(u"errorStep"_s);
    step->setTextFormat(Qt::PlainText);
    QFont bold = step->font();
    bold.setBold(true);
    step->setFont(bold);
    lay->addWidget(step);
    auto *messageCaption = new QLabel(l.message() + u":"_s);
    lay->addWidget(messageCaption);
    const std::optional<QString> message = row.errorMessage();
    auto *messageText = new QLabel(message.value_or(l.noDetailsAvailable()));
    messageText->setObjectName(u"errorMessage"_s);
    // An error message may contain characters such as angle brackets, which have to appear
    // literally.
    messageText->setTextFormat(Qt::PlainText);
    messageText->setWordWrap(true);
    messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    messageText->setFont(mono);
    QColor box = bhd::errorContainer();
    // 77 of 255 is about 30 % opacity, so the dialog's surface shows through the box. The style
    // sheet needs the HexArgb form of the name, as the plain form would drop the alpha.
    box.setAlpha(77);
    messageText->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; padding: 12px; }"_s.arg(
        box.name(QColor::HexArgb), bhd::onErrorContainer().name()));
    lay->addWidget(messageText);

    auto *ok = new CustomFilledButton(l.ok(), [dialogRef] {
        if (*dialogRef)
            DialogHost::closeDialog(*dialogRef);
    });
    auto *dialog = new CustomDialog(title, content, {ok}, 10, host);
    dialog->setObjectName(u"errorDetailsDialog"_s);
    *dialogRef = dialog;
    DialogHost::open(dialog, true);
    return dialog;
}
