/*
 * Shows what a job and its child jobs would do. The run itself belongs to a JobDryRun, which holds
 * the state and signals each change; showState() turns the phase into a result page, a closed
 * dialog or an error message. show() opens the window first and starts the run from the event
 * loop. When the run is done, buildListBody() writes one block for each entry, and the link in a
 * block opens the log lines through showDetails(). That table is an AutoFillTable, which refits
 * its last column on a timer, so that several width changes in a row end in one adjustment.
 */
#include "view/jobs/job_dry_run_dialog.h"

#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/main/main_page.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
constexpr int kDryRunWidth = 560;
constexpr int kDryRunHeight = 420;

// The label wraps long lines, since the result page has no sideways scroll bar, and lets the mouse
// select its text for copying.
QLabel *dryRunLabel(const QString &text, bool bold = false)
{
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}
} // namespace

// The order of the members matters: _job and _hasChildren are declared before _workflow, so both
// read the arguments before std::move hands them on. Without a ref the dialog itself takes that
// role. The workflow is a child of this widget and is destroyed with it. Nothing runs yet; show()
// starts it.
JobDryRunDialog::JobDryRunDialog(Job job, QList<Job> childJobs, QPointer<QObject> ref, QWidget *parent)
    : QWidget(parent), _job(job), _hasChildren(!childJobs.isEmpty()),
      _workflow(new JobDryRun(std::move(job), std::move(childJobs), ref ? ref : QPointer<QObject>(this),
                              currentTheme().isDark(), this))
{
    const AppLocalizations &l = AppLocalizations::of();
    setObjectName(u"jobDryRunDialog"_s);
    // A QWidget subclass paints its style sheet's background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    setStyleSheet(u"#jobDryRunDialog { background: %1; border-radius: 10px; }"_s.arg(t.surface.name()));
    auto *outer = new QVBoxLayout(this);
    _stack = new QStackedWidget;
    // Running: a busy bar and the two texts.
    auto *progress = new QWidget;
    auto *pl = new QVBoxLayout(progress);
    pl->addStretch();
    auto *bar = new QProgressBar;
    // A range of 0 to 0 makes the bar show activity instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    pl->addWidget(bar, 0, Qt::AlignHCenter);
    pl->addSpacing(20);
    auto *title = dryRunLabel(l.processJob(), true);
    title->setAlignment(Qt::AlignCenter);
    pl->addWidget(title);
    pl->addSpacing(10);
    auto *wait = dryRunLabel(l.runningJobPleaseWait());
    wait->setAlignment(Qt::AlignCenter);
    pl->addWidget(wait);
    pl->addStretch();
    _stack->addWidget(progress);
    // Done: the result blocks in a vertical scroller.
    auto *scroll = new QScrollArea;
    // The body follows the viewport's width, so its labels wrap instead of running past an edge
    // that no horizontal bar could reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listBody = new QWidget;
    _listBody->setObjectName(u"dryRunListBody"_s);
    _listLayout = new QVBoxLayout(_listBody);
    _listLayout->setAlignment(Qt::AlignTop);
    scroll->setWidget(_listBody);
    _stack->addWidget(scroll);

    // Cancel only tells the workflow. The dialog stays open until the workflow reports the
    // cancelled phase, and showState() closes it then.
    _cancel = new CustomFilledButton(l.cancel(), [this] { _workflow->cancel(); });
    _cancel->setObjectName(u"cancel"_s);
    _ok = new CustomFilledButton(l.ok(), [this] { close(); });
    _ok->setObjectName(u"ok"_s);
    _ok->hide();
    // Enter closes the result once it is there (not while it runs: Cancel
    // is no default).
    DialogHost::setDefaultButton(_ok);
    auto *titleLabel = CustomDialog::titleLabel(l.dryRun());
    outer->setContentsMargins(16, 12, 16, 12);
    outer->addWidget(titleLabel);
    outer->addWidget(_stack, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    outer->addLayout(buttons);
    connect(_workflow, &JobDryRun::changed, this, [this] { showState(); });
}

// Returns the view before the run has begun: the zero timer fires only when control is back in the
// event loop, so a caller can still connect to finished() and closed() first.
JobDryRunDialog *JobDryRunDialog::show(QWidget *context, Job job, QList<Job> childJobs, QPointer<QObject> ref)
{
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *view = new JobDryRunDialog(std::move(job), std::move(childJobs), ref);
    auto *dialog = new DraggableDialog(view, kDryRunWidth, kDryRunHeight, host);
    dialog->setObjectName(u"jobDryRunWindow"_s);
    // The view does not close its window itself: it emits closed(), and this connection ends the
    // dialog around it.
    connect(view, &JobDryRunDialog::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, false);
    QPointer<JobDryRunDialog> guard(view);
    // The view is the timer's context and is also guarded, so nothing runs if the dialog is
    // destroyed before the event loop gets here.
    QTimer::singleShot(0, view, [guard] {
        if (!guard)
            return;
        QJsonObject props;
        const auto &remotes = FetchRemoteList::instance();
        const auto src = remotes.getRemoteType(guard->_job.srcRemote().value_or(QString()));
        const auto dst = remotes.getRemoteType(guard->_job.dstRemote().value_or(QString()));
        // A remote whose type is not found is logged as null, so the key is present either way.
        props.insert(u"src"_s, src ? QJsonValue(*src) : QJsonValue());
        props.insert(u"dst"_s, dst ? QJsonValue(*dst) : QJsonValue());
        props.insert(u"jobType"_s, guard->_job.type().value_or(0));
        props.insert(u"1_to_n"_s, guard->_hasChildren);
        UsageDataCollector::instance().logEvent(u"on_dry_run"_s, props);
        startUserTask(guard, u"Running a dry run"_s, guard->_workflow->run());
    });
    return view;
}

// Hides QWidget::close() and only emits the signal; a view built without show() stays until its
// owner reacts to it.
void JobDryRunDialog::close()
{
    Q_EMIT closed();
}

// A failed run counts as cancelled too, as both phases end without a result page.
bool JobDryRunDialog::isCancelled() const
{
    const JobDryRun::State::Phase phase = _workflow->state()->phase;
    return phase == JobDryRun::State::Phase::cancelled || phase == JobDryRun::State::Phase::failed;
}

QList<jobmanager::DryRunResult> JobDryRunDialog::results() const
{
    QList<DryRunResult> out;
    for (const JobDryRun::Entry &e : _workflow->state()->entries)
        out.append(e.result);
    return out;
}

void JobDryRunDialog::showState()
{
    // The shared_ptr keeps this state alive for the whole call, even if close() or a listener of
    // finished() makes the workflow drop its own.
    const std::shared_ptr<const JobDryRun::State> held = _workflow->state();
    const JobDryRun::State &s = *held;
    switch (s.phase) {
    case JobDryRun::State::Phase::running:
        return;
    case JobDryRun::State::Phase::done:
        buildListBody();
        _cancel->hide();
        _ok->show();
        // Page 1 is the scroller and page 0 the busy bar, in the order the constructor added them.
        _stack->setCurrentIndex(1);
        Q_EMIT finished();
        return;
    case JobDryRun::State::Phase::cancelled:
        close();
        return;
    case JobDryRun::State::Phase::failed: {
        // Read before close(), because the window may be gone afterwards.
        QWidget *host = window() ? window()->parentWidget() : nullptr;
        close();
        // The message opens on a later turn of the event loop. This view may be destroyed by then,
        // so qApp is the context and the lambda holds copies; the QPointer turns null if the host
        // is gone too.
        QTimer::singleShot(0, qApp, [host = QPointer<QWidget>(host), spans = s.failure] {
            showRichTextDialog(host, spans);
        });
        return;
    }
    }
}

void JobDryRunDialog::buildListBody()
{
    const AppLocalizations &l = AppLocalizations::of();
    const std::shared_ptr<const JobDryRun::State> held = _workflow->state();
    for (const JobDryRun::Entry &entry : held->entries) {
        auto *block = new QWidget;
        block->setObjectName(u"dryRunBlock"_s);
        auto *bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(2);
        // An entry with a sentence shows that text alone, without a link to a log.
        if (!entry.sentence.isEmpty()) {
            bl->addWidget(dryRunLabel(entry.sentence));
        } else {
            for (const QString &line : dryRunSummaryLines(entry.result, entry.destination))
                bl->addWidget(dryRunLabel(line));
            bl->addSpacing(5);
            // The label needs an href for linkActivated to fire, though this one leads nowhere.
            // The translated text is escaped because the label reads it as HTML.
            auto *link = new QLabel(u"<a href=\"#\" style=\"color:%1\">&gt; %2</a>"_s.arg(
                currentTheme().link().name(), l.seeDetails().toHtmlEscaped()));
            link->setObjectName(u"seeDetails"_s);
            link->setCursor(Qt::PointingHandCursor);
            // Copied for the lambda, since the click can come long after this function has let go
            // of the state.
            const QStringList details = entry.result.logDetails;
            connect(link, &QLabel::linkActivated, this, [this, details] { showDetails(this, details); });
            bl->addWidget(link);
        }
        _listLayout->addWidget(block);
        _listLayout->addSpacing(20);
    }
}

QDialog *JobDryRunDialog::showDetails(QWidget *context, const QStringList &logDetails)
{
    const AppLocalizations &l = AppLocalizations::of();
    // One parser takes the lines in turn and its spans are read once at the end. Only their text
    // is kept, so no colours reach the table.
    AnsiParser parser(currentTheme().isDark());
    for (const QString &t : logDetails)
        parser.parse(t);
    QStringList plain;
    for (const AnsiSpan &s : parser.spans())
        plain.append(s.text);
    const QList<DryRunDetail> rows = dryRunDetails(plain);
    auto *table = new AutoFillTable(int(rows.size()), 2);
    table->setObjectName(u"dryRunDetails"_s);
    table->setHorizontalHeaderLabels({l.path(), l.message()});
    QFont hf = table->horizontalHeader()->font();
    hf.setBold(true);
    table->horizontalHeader()->setFont(hf);
    table->horizontalHeader()->setMinimumSectionSize(16);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(32);
    table->setShowGrid(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Starting widths only: the last column is fitted once the table has its size.
    table->setColumnWidth(0, 100);
    table->setColumnWidth(1, 700);
    table->setSortingEnabled(false);
    for (int r = 0; r < rows.size(); ++r) {
        table->setItem(r, 0, new QTableWidgetItem(rows[r].path));
        table->setItem(r, 1, new QTableWidgetItem(rows[r].message));
        table->item(r, 1)->setToolTip(rows[r].message);
    }
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    auto *close = new CustomFilledButton(l.close(), [] { closeTopDialog(); });
    QWidget *host = context ? context->window() : MainPageContext::get();
    // 600 high where the window has room, else what leaves the title and the
    // Close button in view.
    table->setFixedSize(1024, std::clamp(host ? host->height() - 260 : 600, 200, 600));
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(l.details()), table, {close}, std::nullopt, host);
    dialog->setObjectName(u"dryRunDetailsDialog"_s);
    DialogHost::open(dialog, true);
    return dialog;
}

// ---- AutoFillTable ------------------------------------------------------------------------------

void AutoFillTable::resizeEvent(QResizeEvent *e)
{
    QTableWidget::resizeEvent(e);
    // The constructors are inherited, so the header is connected on the first resize; the flag
    // keeps later ones from connecting it again.
    if (!_listening) {
        _listening = true;
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { columnResized(); });
    }
    updateAvailableWidth(viewport()->width());
}

// An unchanged width ends here, so a resize in height alone schedules nothing.
void AutoFillTable::updateAvailableWidth(std::optional<int> offered)
{
    const std::optional<int> w = availableTableWidth(offered, 0, columnCount());
    if (w == _availableWidth)
        return;
    _availableWidth = w;
    scheduleFill();
}

// Requests made before the timer fires share one stretch. The lambda tests the flag again, because
// a direct call of stretchTrailingColumn() may have cleared it meanwhile.
void AutoFillTable::scheduleFill()
{
    if (_fillScheduled || !_availableWidth)
        return;
    _fillScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (_fillScheduled)
            stretchTrailingColumn();
    });
}

// The width set by stretchTrailingColumn() is reported here as well; without the flag, each
// stretch would schedule the next.
void AutoFillTable::columnResized()
{
    if (!_isAdjusting)
        scheduleFill();
}

void AutoFillTable::stretchTrailingColumn()
{
    _fillScheduled = false;
    if (!_availableWidth || columnCount() == 0)
        return;
    QList<int> widths;
    for (int c = 0; c < columnCount(); ++c)
        widths.append(columnWidth(c));
    const int last = stretchedLastColumn(widths, _availableWidth);
    // The list is not empty here, as a table without columns has returned above.
    if (last == widths.last())
        return;
    // setColumnWidth() emits sectionResized inside the call, so the flag must be up before it and
    // down right after.
    _isAdjusting = true;
    setColumnWidth(columnCount() - 1, last);
    _isAdjusting = false;
}
