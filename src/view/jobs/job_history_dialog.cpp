/*
 * Shows the past runs of one or more jobs, one tab for each job, and lets the user narrow them by
 * date or delete them. Each JobHistoryTab has its own JobHistoryNotifier, which reads and deletes
 * the runs; its changed() signal makes the tab rebuild its table in fill(). JobHistoryDlg holds
 * the date range and sends it to all tabs, not just the one in view. Its jobs, tabs, tab bar and
 * page stack share one index, so they have to be filled in the same order. Reads and deletions are
 * coroutines, and the dialog can be closed while one is waiting.
 */
#include "view/jobs/job_history_dialog.h"

#include "controller/fetch_remote_list.h"
#include "controller/jobs/job_manager_logic.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/file_size_formatter.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/input_helpers.h"
#include "view/components/workflow_errors.h"
#include "view/main/main_page.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
// The values are the column numbers, so they follow the order of the header labels. hDelete stays
// last: the width loop runs up to it, and there is one share for each column before it.
enum HistoryColumn { hExecution, hStart, hTime, hStatus, hSize, hSpeed, hFiles, hType, hDelete, hCount };

// What the error details dialog adds around its table: frame, title, button row.
constexpr QSize kErrorDetailsChrome(80, 260);

// A table item that sorts by a number instead of its text.
class HistoryNumberItem : public QTableWidgetItem {
public:
    // The text is what shows and the key is what sorts: as texts, 10 would come before 9.
    HistoryNumberItem(const QString &text, double key) : QTableWidgetItem(text), _key(key) {}
    bool operator<(const QTableWidgetItem &o) const override
    {
        // An item of another kind has no key to compare, so the texts decide.
        if (auto *n = dynamic_cast<const HistoryNumberItem *>(&o))
            return _key < n->_key;
        return QTableWidgetItem::operator<(o);
    }

private:
    double _key;
};

// The printed form runs from year to second with fixed widths, so sorting the column by its text
// also sorts it by time.
QString startText(const std::optional<QString> &start)
{
    if (!start || start->isEmpty())
        return u"N/A"_s;
    const QDateTime t = QDateTime::fromString(*start, Qt::ISODateWithMs);
    // A text that does not read as a time is shown as stored.
    return t.isValid() ? t.toString(u"yyyy-MM-dd HH:mm:ss"_s) : *start;
}

// A run's time and speed as the table shows them. The time is stored in
// whole seconds: a run that moved bytes in under one second took "< 00:00:01"
// at more than that many bytes a second, not no time at no speed.
QString spentText(qint64 seconds, qint64 bytes)
{
    // 0 seconds with 500 bytes gets the "< " form, while 0 seconds with 0 bytes shows a plain zero
    // duration.
    return seconds == 0 && bytes > 0 ? u"< "_s + formatDuration(1) : formatDuration(seconds);
}

// 2,000 bytes in 4 seconds give 500 bytes a second. With no whole second to divide by, the byte
// count itself is the lower bound, marked with "> ". A run that moved nothing shows zero whatever
// its time.
QString speedText(qint64 seconds, qint64 bytes)
{
    if (bytes <= 0)
        return u"0 B/s"_s;
    if (seconds <= 0)
        return u"> "_s + readableFileSize(bytes) + u"/s"_s;
    return readableFileSize(double(bytes) / double(seconds)) + u"/s"_s;
}

void showFullErrorText(QWidget *context, const QString &fileName, const QString &message)
{
    auto *text = new QLabel(message);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without this, a message with angle brackets could be taken for HTML and lose part of its
    // text.
    text->setTextFormat(Qt::PlainText);
    auto *scroll = new QScrollArea;
    scroll->setWidget(text);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(600);
    auto *ok = new CustomFilledButton(AppLocalizations::of().ok(), [] { closeTopDialog(); });
    // A message that names no file gets the general heading instead of an empty title.
    auto *d = new CustomDialog(CustomDialog::titleLabel(fileName.isEmpty() ? AppLocalizations::of().message() : fileName),
                               scroll, {ok}, std::nullopt, context ? context->window() : MainPageContext::get());
    DialogHost::open(d, true);
}
} // namespace

// ---- One tab ------------------------------------------------------------------------------------

JobHistoryTab::JobHistoryTab(Job job, QWidget *parent)
    : QWidget(parent), _job(std::move(job)), _notifier(new JobHistoryNotifier(_job.id().value_or(-1), this))
{
    // The table is filled before reloaded() goes out, so a listener finds the new rows in place.
    connect(_notifier, &JobHistoryNotifier::changed, this, [this] {
        fill();
        Q_EMIT reloaded();
    });
    showWorkflowErrors(_notifier, this);
    const AppLocalizations &l = AppLocalizations::of();
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _table = new QTableWidget(0, hCount);
    _table->setObjectName(u"historyTable"_s);
    _table->setHorizontalHeaderLabels({l.executionType(), l.startTime(), l.timeSpent(), l.status(), l.totalSize(),
                                       l.speed(), l.files(), l.jobType(), l.delete_()});
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setDefaultSectionSize(32);
    _table->setShowGrid(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setCursor(Qt::PointingHandCursor);
    QFont hf = _table->horizontalHeader()->font();
    hf.setBold(true);
    _table->horizontalHeader()->setFont(hf);
    _table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The rows keep the store's order until the user sorts a column.
    _table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Shares 1, 3, 1, ... of the width left beside the fixed delete column.
    const int unit = (1100 - 80 - 20) / 10;
    // The shares add up to 10 and a unit is 100, so the start time gets 300 and the other seven
    // columns 100 each. With 80 for the delete column and 20 to spare, that makes 1100.
    const int shares[] = {1, 3, 1, 1, 1, 1, 1, 1};
    // A column is never narrower than its heading ("Execution Type",
    // "Geschwindigkeit"): the table scrolls sideways instead.
    const QFontMetrics headings(hf);
    const int room = 2 * _table->style()->pixelMetric(QStyle::PM_HeaderMargin) + 24; // margins, sort mark
    for (int c = 0; c < hDelete; ++c) {
        const QString heading = _table->horizontalHeaderItem(c)->text();
        // With a room of 32, a heading 90 wide needs 122, which wins over a share of 100.
        _table->setColumnWidth(c, std::max(unit * shares[c], headings.horizontalAdvance(heading) + room));
    }
    _table->setColumnWidth(hDelete, 80);
    // Once the user has sorted the table, a row's number is no longer its index in rows(), so the
    // click finds its run by the id kept in the first column.
    connect(_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        const QTableWidgetItem *it = _table->item(row, hExecution);
        if (!it)
            return;
        // A run without an id carries -1 here. No run matches that in the loop, as an empty
        // optional differs from any number, so a click on it does nothing.
        const qint64 id = it->data(Qt::UserRole).toLongLong();
        for (const History &h : rows()) {
            if (h.id() != id)
                continue;
            // Only a failed run opens the details; the notes of other runs are shown as a tooltip
            // by fill().
            if (column == hStatus && h.status() == u"error"_s)
                showErrorDetails(this, h);
            if (column == hDelete) {
                UsageDataCollector::instance().logEvent(u"click_delete_job_history"_s);
                startUserTask(this, u"Deleting a job run"_s, deleteRow(id));
            }
            return;
        }
    });
    lay->addWidget(_table);
}

// An empty bound leaves that side of the range open. The rows are not returned: the table takes
// them from the notifier when it signals a change.
QCoro::Task<> JobHistoryTab::reload(std::optional<QDateTime> from, std::optional<QDateTime> to)
{
    co_await _notifier->reload(from, to);
}

QCoro::Task<> JobHistoryTab::deleteRow(qint64 historyId)
{
    co_await _notifier->deleteRow(historyId);
}

// The result tells the caller whether the runs were deleted, and so whether the tabs have to be
// read again.
QCoro::Task<bool> JobHistoryTab::deleteAll()
{
    co_return co_await _notifier->deleteAll();
}

// Rebuilds all the rows from the notifier's runs. setItem() deletes the item that was in the cell
// before, so a second fill leaves no old items behind.
void JobHistoryTab::fill()
{
    const AppLocalizations &l = AppLocalizations::of();
    // Sorting has to be off while the rows are written: otherwise an item set in the sorted column
    // could move its row, and the next setItem() for r would land in another run.
    _table->setSortingEnabled(false);
    const QList<History> rows = this->rows();
    _table->setRowCount(int(rows.size()));
    // One text serves all rows, as a tab shows the runs of a single job.
    const QString typeText = historyJobTypeText(_job.type().value_or(0));
    const QIcon deleteIcon(tintedIcon(tarnIcon(u"delete"_s), QSize(18, 18), currentTheme().text, devicePixelRatioF()));
    for (int r = 0; r < rows.size(); ++r) {
        const History &h = rows[r];
        const qint64 bytes = h.numBytes().value_or(0);
        const qint64 secs = h.elapsedTime().value_or(0);
        // Only a stored 0 reads as manual; a run with no execution type counts as -1 and so shows
        // as scheduled.
        auto *exec = new QTableWidgetItem(h.executionType().value_or(-1) == 0 ? l.manual() : l.scheduled());
        // The run's id travels with the row through every sort; the click handler and its delete
        // command depend on it.
        exec->setData(Qt::UserRole, h.id().value_or(-1));
        _table->setItem(r, hExecution, exec);
        _table->setItem(r, hStart, new QTableWidgetItem(startText(h.startTime())));
        auto centred = [&](int c, QTableWidgetItem *it) {
            it->setTextAlignment(Qt::AlignCenter);
            _table->setItem(r, c, it);
        };
        // A run of under a second sorts by 0 and so comes before one of exactly a second, as its
        // "< " text suggests.
        centred(hTime, new HistoryNumberItem(spentText(secs, bytes), double(secs)));
        auto *status = new QTableWidgetItem(h.status().value_or(QString()));
        if (h.status() == u"error"_s) {
            // The underline marks the cell as a link, since a click on it opens the error details.
            QFont f = status->font();
            f.setUnderline(true);
            status->setFont(f);
        } else if (const QString notes = h.failureDetails().value_or(QString()); !notes.isEmpty()) {
            // A dry run, custom flags left out of the run.
            status->setToolTip(notes);
            status->setIcon(QIcon(tintedIcon(tarnIcon(u"info"_s), QSize(14, 14), currentTheme().text, devicePixelRatioF())));
        }
        centred(hStatus, status);
        centred(hSize, new HistoryNumberItem(readableFileSize(bytes), double(bytes)));
        // (Sorted under a second as one second: at least that fast.)
        const double speed = bytes > 0 ? double(bytes) / double(std::max<qint64>(secs, 1)) : 0.0;
        // 900 bytes in 3 seconds sort by 300; 900 bytes in 0 seconds sort by 900 and show with the
        // "> " mark.
        centred(hSpeed, new HistoryNumberItem(speedText(secs, bytes), speed));
        centred(hFiles, new HistoryNumberItem(QString::number(h.numFiles().value_or(0)), double(h.numFiles().value_or(0))));
        centred(hType, new QTableWidgetItem(typeText));
        auto *del = new QTableWidgetItem;
        del->setIcon(deleteIcon);
        del->setToolTip(l.delete_());
        centred(hDelete, del);
    }
    // Turning sorting back on sorts at once by the column marked in the header, so the user's
    // choice outlasts a reload or a deletion.
    _table->setSortingEnabled(true);
    _table->horizontalHeader()->setSortIndicatorShown(true);
}

void JobHistoryTab::showErrorDetails(QWidget *context, const History &row)
{
    const AppLocalizations &l = AppLocalizations::of();
    const QList<ErrorDetail> entries = errorDetails(row.failureDetails().value_or(QString()));
    QWidget *content;
    // A failed run may have stored no details, or none that can be split into entries; a short
    // text then takes the table's place.
    if (entries.isEmpty()) {
        content = new QLabel(l.noDetailsAvailable());
    } else {
        auto *table = new QTableWidget(int(entries.size()), 2);
        table->setObjectName(u"errorDetailsTable"_s);
        table->setHorizontalHeaderLabels({l.fileName(), l.message()});
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setColumnWidth(0, 300);
        table->setColumnWidth(1, 700);
        for (int r = 0; r < entries.size(); ++r) {
            table->setItem(r, 0, new QTableWidgetItem(entries[r].fileName));
            auto *cell = new QWidget;
            auto *cl = new QHBoxLayout(cell);
            cl->setContentsMargins(4, 0, 4, 0);
            // The message is escaped so that its own characters cannot end the link or be read as
            // markup. The link is there for its click, which shows the full text in a dialog.
            auto *msg = new QLabel(u"<a href=\"#\">%1</a>"_s.arg(entries[r].message.toHtmlEscaped()));
            // A copy for the lambdas: entries is local to this function, while the cell lives as
            // long as the dialog. The cell is also the context of both connections, so they end
            // with it.
            const ErrorDetail e = entries[r];
            QObject::connect(msg, &QLabel::linkActivated, cell,
                             [cell, e] { showFullErrorText(cell, e.fileName, e.message); });
            auto *copy = new QToolButton;
            copy->setIcon(tarnIcon(u"copy"_s));
            copy->setToolTip(l.copy());
            // The clipboard gets the message as it is, without the escapes made for the link.
            QObject::connect(copy, &QToolButton::clicked, cell,
                             [m = e.message] { QGuiApplication::clipboard()->setText(m); });
            cl->addWidget(msg, 1);
            cl->addWidget(copy);
            table->setCellWidget(r, 1, cell);
        }
        // 1,000 by 400 where the screen has room; smaller screens keep the
        // dialog's frame and its OK button on them (the table scrolls).
        const QWidget *host = context ? context->window() : MainPageContext::get();
        const QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
        const QSize room = screen ? screen->availableSize() : QSize(1024, 768);
        // A screen with 1920 by 1040 available gives the full 1000 by 400, one with 800 by 600
        // gives 720 by 340.
        table->setFixedSize(std::min(1000, room.width() - kErrorDetailsChrome.width()),
                            std::min(400, room.height() - kErrorDetailsChrome.height()));
        content = table;
    }
    auto *ok = new CustomFilledButton(l.ok(), [] { closeTopDialog(); });
    auto *d = new CustomDialog(CustomDialog::titleLabel(l.errorDetails()), content, {ok}, std::nullopt,
                               context ? context->window() : MainPageContext::get());
    d->setObjectName(u"errorDetailsDialog"_s);
    DialogHost::open(d, true);
}

// ---- The dialog -----------------------------------------------------------------------------------

QString JobHistoryDlg::tabLabel(const Job &job)
{
    // A delete job is named by its source, any other by its destination. A remote that is not in
    // the list is left out of the label: "nas" with the path "docs" gives "nas:docs", or ":docs"
    // when "nas" is not found.
    const bool del = job.type() == Job::deleteType;
    const QString remote = (del ? job.srcRemote() : job.dstRemote()).value_or(QString());
    const QString path = (del ? job.srcPath() : job.dstPath()).value_or(QString());
    const RemoteItemPtr item = FetchRemoteList::instance().getRemoteItem(remote);
    return (item ? remote : QString()) + u":"_s + path;
}

// Builds the tabs and starts a first read in each. It needs at least one job, because the starting
// tab is clamped to the last index; show() turns an empty list away before it gets here.
JobHistoryDlg::JobHistoryDlg(QList<Job> jobs, int initialTab, QWidget *parent) : QWidget(parent), _jobs(std::move(jobs))
{
    const AppLocalizations &l = AppLocalizations::of();
    setObjectName(u"jobHistoryDialog"_s);
    DialogHost::markWithoutDefault(this); // a list of runs and what can be done with them
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#jobHistoryDialog { background: %1; border-radius: 10px; }"_s.arg(currentTheme().surface.name()));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    auto *titleRow = new QHBoxLayout;
    // The title comes from the first job alone, so it fits a list whose jobs belong together under
    // one name.
    titleRow->addWidget(CustomDialog::titleLabel(l.historyOfJobName(_jobs.value(0).title().value_or(QString()))), 1);
    auto *closeIcon = new QToolButton;
    closeIcon->setIcon(tarnIcon(u"close"_s));
    closeIcon->setAutoRaise(true);
    connect(closeIcon, &QToolButton::clicked, this, &JobHistoryDlg::closed);
    titleRow->addWidget(closeIcon);
    lay->addLayout(titleRow);

    _tabBar = new QTabBar;
    _tabBar->setObjectName(u"historyTabs"_s);
    _tabBar->setExpanding(false);
    _tabBar->setUsesScrollButtons(true);
    _tabBar->setElideMode(Qt::ElideRight);
    _tabBar->setIconSize(QSize(23, 23));
    _stack = new QStackedWidget;
    for (const Job &job : std::as_const(_jobs)) {
        // The label is also set as the tooltip, since a tab has a fixed width and cuts off long
        // paths.
        const QString label = tabLabel(job);
        const bool del = job.type() == Job::deleteType;
        const RemoteItemPtr item =
            FetchRemoteList::instance().getRemoteItem((del ? job.srcRemote() : job.dstRemote()).value_or(QString()));
        const QImage image = item ? item->getIconImage(23) : QImage();
        // A known remote without an image of its own gets the drive icon; an unknown one gets a
        // tab without an icon.
        const int i = item ? _tabBar->addTab(image.isNull() ? tarnIcon(u"local_drive"_s) : QIcon(QPixmap::fromImage(image)),
                                             label)
                           : _tabBar->addTab(label);
        _tabBar->setTabToolTip(i, label);
        auto *tab = new JobHistoryTab(job);
        _tabs.append(tab);
        _stack->addWidget(tab);
        // With both bounds empty this reads the whole history. The tab is the task's context, and
        // the reads of several tabs can be under way at the same time.
        startUserTask(tab, u"Reading a job's history"_s, tab->reload(std::nullopt, std::nullopt));
    }
    _tabBar->setStyleSheet(u"QTabBar::tab { width: 150px; height: 32px; }"_s);
    connect(_tabBar, &QTabBar::currentChanged, _stack, &QStackedWidget::setCurrentIndex);
    // With three jobs, a start of 5 becomes 2 and a start of -1 becomes 0.
    _tabBar->setCurrentIndex(std::clamp(initialTab, 0, int(_jobs.size()) - 1));
    // Sets the page directly, because currentChanged does not fire when the wanted tab is already
    // the current one, as with index 0.
    _stack->setCurrentIndex(_tabBar->currentIndex());
    lay->addWidget(_tabBar);
    lay->addWidget(_stack, 1);

    auto *actions = new QHBoxLayout;
    // Builds one captioned date field and returns its line edit, which setRange() writes to. The
    // flag is copied into the callback, so a pick changes its own end of the range only.
    auto field = [&](const QString &label, const QString &name, bool from) {
        auto *f = new QLineEdit;
        f->setObjectName(name);
        f->setToolTip(label);
        auto *picker = new DatePickerField(f, [this, from](const QDate &d) { pickDate(from, d); }, l.selectDate());
        picker->setObjectName(name + u"Picker"_s);
        picker->setFixedWidth(150);
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        auto *cap = new QLabel(label);
        QFont cf = cap->font();
        cf.setPointSizeF(cf.pointSizeF() * 0.85);
        cap->setFont(cf);
        box->addWidget(cap);
        box->addWidget(picker);
        actions->addLayout(box);
        return f;
    };
    _fromField = field(l.from(), u"fromField"_s, true);
    _toField = field(l.to(), u"toField"_s, false);
    // Adds each button to the row as it is made, so the order of the calls below is the order on
    // screen.
    auto button = [&](const QString &text, const QString &name, Action a) {
        auto *b = new CustomFilledButton(text, std::move(a));
        b->setObjectName(name);
        actions->addWidget(b);
        return b;
    };
    button(l.today(), u"today"_s, [this] { today(); });
    button(l.yesterday(), u"yesterday"_s, [this] { yesterday(); });
    button(l.lastWeek(), u"lastWeek"_s, [this] { lastWeek(); });
    button(l.lastMonth(), u"lastMonth"_s, [this] { lastMonth(); });
    actions->addSpacing(20);
    button(l.deleteAll(), u"deleteAll"_s, [this] {
        UsageDataCollector::instance().logEvent(u"click_delete_all_history"_s);
        // The question comes first: confirmDeleteAll() deletes nothing until the user has agreed.
        startUserTask(this, u"Deleting a job's history"_s, confirmDeleteAll());
    });
    button(l.close(), u"close"_s, [this] { Q_EMIT closed(); });
    lay->addLayout(actions);
}

// Returns at once, with the tabs still reading. The result is null for an empty list, so a caller
// has to test it before use.
JobHistoryDlg *JobHistoryDlg::show(QWidget *context, QList<Job> jobs, int initialTab)
{
    if (jobs.isEmpty())
        return nullptr;
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *view = new JobHistoryDlg(std::move(jobs), initialTab);
    // The width less the layout's margin of 16 on each side leaves 1100, the figure from which the
    // tab derives its column widths.
    auto *dialog = new DraggableDialog(view, 1132, 540, host);
    dialog->setObjectName(u"jobHistoryWindow"_s);
    // The close icon and the Close button both end in closed(), and this connection is what takes
    // the window away.
    connect(view, &JobHistoryDlg::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, true);
    return view;
}

int JobHistoryDlg::selectedTab() const
{
    return _tabBar->currentIndex();
}

// The one place where the range changes: the preset buttons and the pickers all come through here,
// so the stored dates and the two fields stay in step. An empty date clears its field.
void JobHistoryDlg::setRange(std::optional<QDate> from, std::optional<QDate> to)
{
    _fromDate = from;
    _toDate = to;
    // The fields show the locale's numeric form; their own reading of a
    // typed text must not see it as a new pick.
    const QSignalBlocker blockFrom(_fromField);
    const QSignalBlocker blockTo(_toField);
    _fromField->setText(from ? numericDate(*from, QLocale()) : QString());
    _toField->setText(to ? numericDate(*to, QLocale()) : QString());
    applyRange();
}

// Replaces one end and passes the other on unchanged, even if it is still empty.
void JobHistoryDlg::pickDate(bool from, const QDate &date)
{
    if (from)
        setRange(date, _toDate);
    else
        setRange(_fromDate, date);
}

// Does nothing until both ends are set, so after a first pick in one field the tables keep their
// rows.
void JobHistoryDlg::applyRange()
{
    if (!_fromDate || !_toDate)
        return;
    const auto [from, to] = dayRange(*_fromDate, *_toDate);
    // Hidden tabs are read again too, so switching tabs shows the same range without another read.
    for (JobHistoryTab *t : std::as_const(_tabs))
        startUserTask(t, u"Reading a job's history"_s, t->reload(from, to));
}

// The same day at both ends asks for that one day. The time comes from Clock, as in the other
// presets, and not straight from the system.
void JobHistoryDlg::today()
{
    const QDate d = Clock::get().now().date();
    setRange(d, d);
}

// 86,400 seconds are one day.
void JobHistoryDlg::yesterday()
{
    const QDate d = Clock::get().now().addSecs(-86400).date();
    setRange(d, d);
}

// 604,800 seconds are 7 days: on 15 March the range starts on 8 March and ends on 15 March. The
// clock is read once, so both ends belong to the same moment, even around midnight.
void JobHistoryDlg::lastWeek()
{
    const QDateTime now = Clock::get().now();
    setRange(now.addSecs(-604800).date(), now.date());
}

// 2,592,000 seconds are 30 days, not a calendar month: on 31 March the range starts on 1 March.
void JobHistoryDlg::lastMonth()
{
    const QDateTime now = Clock::get().now();
    setRange(now.addSecs(-2592000).date(), now.date());
}

// Asks before deleting, and names the tab in the question by the label the user sees on it. The
// buttons answer by closing the top dialog with true or false, which comes back as the result of
// the wait.
QCoro::Task<> JobHistoryDlg::confirmDeleteAll()
{
    QPointer<JobHistoryDlg> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    const QString label = tabLabel(_jobs.value(selectedTab()));
    QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }, true},
                                {l.delete_(), [] { closeTopDialog(true); }}};
    const QVariant answer = co_await showChoiceDialog(l.confirmDelete(), l.deleteAllHistory(label), choices);
    // The dialog can be destroyed while the question is open, so self is tested before any member
    // is used. An answer that does not read as true, such as an invalid QVariant, deletes nothing.
    if (self && answer.toBool())
        co_await deleteAllOfSelectedTab();
}

QCoro::Task<> JobHistoryDlg::deleteAllOfSelectedTab()
{
    QPointer<JobHistoryDlg> self(this);
    // The index is taken once, before the wait, so the deletion stays with this tab. It is -1 when
    // the tab bar is empty, which the range test catches.
    const int i = selectedTab();
    if (i < 0 || i >= _jobs.size())
        co_return;
    const bool deleted = co_await _tabs[i]->deleteAll();
    // After the wait the dialog may be gone, and then _tabs must not be touched. If nothing was
    // deleted, the tables are left as they are.
    if (!self || !deleted)
        co_return;
    // The whole remaining history of every tab; the fields keep their dates.
    for (JobHistoryTab *t : std::as_const(_tabs))
        co_await t->reload(std::nullopt, std::nullopt);
}
