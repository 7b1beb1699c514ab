#include "view/jobs/job_manager_dialog.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_manager_logic.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/provider/job_status_notifier.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "model/global.h"
#include "util/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/jobs/job_config.h"
#include "util/jobs/job_util.h"
#include "util/jobs/schedule_util.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/jobs/job_dialog.h"
#include "view/jobs/job_dry_run_dialog.h"
#include "view/jobs/job_history_dialog.h"
#include "view/jobs/job_run_actions.h"
#include "view/jobs/scheduling_widget.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/pickers/pickers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
constexpr int kManagerWidth = 1140;
constexpr int kManagerHeight = 400;
enum ManagerColumn { cExpander, cName, cJobType, cDetails, cUpcoming, cLast, cCreated, cHistory, cManagerCount };
constexpr int kManagerWidths[cManagerCount] = {40, 220, 90, 300, 150, 120, 100, 70};
constexpr int kKindRole = Qt::UserRole + 1; // 0 job, 1 batch job
constexpr int kIdRole = Qt::UserRole + 2;

void managerEvent(const QString &name, std::optional<QJsonObject> params = std::nullopt)
{
    UsageDataCollector::instance().logEvent(name, params);
}

QString jobTypeLabel(qint64 type)
{
    const AppLocalizations &l = AppLocalizations::of();
    switch (type) {
    case 3: return l.delete_();
    case 4: return l.rename();
    case 5: return l.move();
    case 6: return l.newFolder();
    case 7: return l.sync();
    case 8: return u"Bi-sync"_s;
    case 9: return l.copy();
    default: return QString();
    }
}

QString stepTypeName(BatchStepType t)
{
    switch (t) {
    case BatchStepType::mkdir: return u"Create Folder"_s;
    case BatchStepType::copy: return u"Copy (Legacy)"_s;
    case BatchStepType::copyFolder: return u"Copy Folder"_s;
    case BatchStepType::copyFiles: return u"Copy File(s)"_s;
    case BatchStepType::sync: return u"Sync"_s;
    case BatchStepType::move: return u"Move"_s;
    case BatchStepType::rename: return u"Rename"_s;
    case BatchStepType::del: return u"Delete"_s;
    case BatchStepType::filelist: return u"File List"_s;
    default: return QString();
    }
}

QString nowStamp()
{
    return Clock::get().now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// The titles and schedules an export file would add, for the confirmation
// shown before anything is stored; nullopt for a file that is no list.
std::optional<QString> importSummary(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isArray())
        return std::nullopt;
    int count = 0;
    QStringList scheduled;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        if (o.value(u"isChildJob"_s).toString() == u"true"_s)
            continue;
        ++count;
        const ScheduleFields s = scheduleFields(o.value(u"configJson"_s).toString());
        if (s.enabled)
            scheduled.append(u"- %1: %2 %3 %4 %5 %6"_s.arg(o.value(u"title"_s).toString(),
                                                         s.minutes.isEmpty() ? u"*"_s : s.minutes,
                                                         s.hours.isEmpty() ? u"*"_s : s.hours,
                                                         s.daysOfMonth.isEmpty() ? u"*"_s : s.daysOfMonth,
                                                         s.months.isEmpty() ? u"*"_s : s.months,
                                                         s.daysOfWeek.isEmpty() ? u"*"_s : s.daysOfWeek));
    }
    QString text = u"%1 job(s) will be imported."_s.arg(count);
    if (!scheduled.isEmpty())
        text += u"\n\nThese jobs run on a schedule (minute hour day month weekday):\n"_s + scheduled.join(u'\n');
    return text;
}
} // namespace

JobManager::Hooks &JobManager::hooks()
{
    static Hooks h;
    return h;
}

JobManager *JobManager::show(QWidget *context, std::optional<qint64> jobId)
{
    managerEvent(u"open_job_manager"_s);
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *view = new JobManager(jobId);
    auto *dialog = new DraggableDialog(view, kManagerWidth + 40, kManagerHeight + 150, host);
    dialog->setObjectName(u"jobManagerWindow"_s);
    connect(view, &JobManager::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, true);
    return view;
}

void JobManager::installOpener()
{
    MainMenuOpeners::instance().jobManager = [](QWidget *context) { show(context); };
    JobDialog::hooks().jobManager = [](QWidget *context, qint64 jobId) { show(context, jobId); };
    JobDialog::hooks().dryRun = [](QWidget *context, Job main, QList<Job> extras) {
        JobDryRunDialog::show(context, std::move(main), std::move(extras), context);
    };
}

JobManager::JobManager(std::optional<qint64> jobId, QWidget *parent) : QWidget(parent)
{
    const AppLocalizations &l = AppLocalizations::of();
    setObjectName(u"jobManager"_s);
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    setStyleSheet(u"#jobManager { background: %1; border-radius: 10px; }"_s.arg(t.surface.name()));
    if (auto c = ConnectionController::instance().selectedConnection())
        _connectionName = c->displayName;
    if (jobId)
        _selectedJobId = *jobId;
    _focusedDay = Clock::get().now().date();

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 12, 20, 12);
    // Title row: "Jobs", the settings menu and the close icon.
    auto *titleRow = new QHBoxLayout;
    auto *title = CustomDialog::titleLabel(l.jobs());
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    tf.setBold(true);
    title->setFont(tf);
    titleRow->addWidget(title, 1);
    auto *settings = new QToolButton;
    settings->setObjectName(u"jobManagerSettings"_s);
    settings->setIcon(tarnIcon(u"settings"_s));
    settings->setAutoRaise(true);
    settings->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(settings);
    menu->addAction(tarnIcon(u"upload"_s), l.export_(), this, [this] {
        managerEvent(u"click_export_jobs"_s);
        QCoro::connect(exportData(), this, [] {});
    });
    menu->addAction(tarnIcon(u"download"_s), l.import(), this, [this] {
        managerEvent(u"click_import_jobs"_s);
        QCoro::connect(importData(), this, [] {});
    });
    settings->setMenu(menu);
    titleRow->addWidget(settings);
    auto *closeIcon = new QToolButton;
    closeIcon->setIcon(tarnIcon(u"close"_s));
    closeIcon->setAutoRaise(true);
    connect(closeIcon, &QToolButton::clicked, this, &JobManager::closed);
    titleRow->addWidget(closeIcon);
    lay->addLayout(titleRow);

    // Content: a busy bar while loading, else the list.
    _stack = new QStackedWidget;
    _stack->setFixedSize(kManagerWidth, kManagerHeight);
    auto *busy = new QWidget;
    auto *bl = new QVBoxLayout(busy);
    auto *bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    bl->addWidget(bar, 0, Qt::AlignCenter);
    _stack->addWidget(busy);
    _table = new QTableWidget(0, cManagerCount);
    _table->setObjectName(u"jobTable"_s);
    _table->setHorizontalHeaderLabels({QString(), l.jobName(), l.jobType(), l.details(), l.upcomingSchedule(),
                                       l.lastExecution(), l.createdAt(), l.history()});
    QFont hf = _table->horizontalHeader()->font();
    hf.setWeight(QFont::DemiBold);
    _table->horizontalHeader()->setFont(hf);
    _table->horizontalHeader()->setFixedHeight(40);
    _table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _table->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < cManagerCount; ++c)
        _table->setColumnWidth(c, kManagerWidths[c]);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(70);
    _table->setShowGrid(false);
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setIconSize(QSize(18, 18));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setFocusPolicy(Qt::NoFocus);
    _table->setStyleSheet(u"QTableWidget::item { border-bottom: 1px solid %1; padding-left: 8px; }"_s.arg(
        AppTheme::withAlpha(t.divider, 90).name(QColor::HexArgb)));
    connect(_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        const QTableWidgetItem *it = _table->item(row, cName);
        if (!it)
            return;
        const bool batch = it->data(kKindRole).toInt() == 1;
        const qint64 id = it->data(kIdRole).toLongLong();
        if (!batch) {
            const Job *job = nullptr;
            for (const Job &j : std::as_const(_rows))
                if (j.id().value_or(-1) == id)
                    job = &j;
            if (!job)
                return;
            if (column == cExpander && !childIds(*job).isEmpty()) {
                toggleJobExpansion(id);
                return;
            }
            if (column == cHistory) {
                QCoro::connect(showJobHistory(*job), this, [] {});
                return;
            }
            if (column == cUpcoming && scheduleFields(job->configJson()).enabled) {
                showScheduleDialog(*job);
                return;
            }
        } else if (column == cHistory) {
            if (const auto b = std::find_if(_batchJobs.cbegin(), _batchJobs.cend(),
                                            [id](const BatchJob &j) { return j.id() == id; });
                b != _batchJobs.cend() && hooks().batchHistory)
                hooks().batchHistory(this, *b);
            return;
        }
        clickRow(row);
    });
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem *it = _table->item(row, cName);
        if (it && it->data(kKindRole).toInt() == 1 && hooks().batchDesigner) {
            clickRow(row);
            hooks().batchDesigner(this, selectedBatchJob(), [this] { refreshJobs(); });
        }
    });
    _stack->addWidget(_table);
    lay->addWidget(_stack, 0, Qt::AlignHCenter);

    // Action row.
    auto *actions = new QHBoxLayout;
    auto add = [&](const QString &name, const QString &text, Action a) {
        auto *b = new CustomFilledButton(text, std::move(a));
        b->setObjectName(name);
        _buttons.insert(name, b);
        actions->addWidget(b);
        return b;
    };
    auto *addMenu = new QMenu(this);
    addMenu->addAction(tarnIcon(u"document"_s), l.addJob(), this, [this] {
        QJsonObject p;
        p.insert(u"type"_s, u"single"_s);
        managerEvent(u"click_add_job"_s, p);
        JobDialog::show(this, JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, [this] { refreshJobs(); });
    });
    addMenu->addAction(tarnIcon(u"batch"_s), l.addBatchJob() + u"  (Beta)"_s, this, [this] {
        QJsonObject p;
        p.insert(u"type"_s, u"batch"_s);
        managerEvent(u"click_add_job"_s, p);
        if (hooks().batchDesigner)
            hooks().batchDesigner(this, std::nullopt, [this] { refreshJobs(); });
    });
    add(u"addJob"_s, l.addJob() + u" \u25be"_s, [this, addMenu] {
        addMenu->popup(_buttons.value(u"addJob"_s)->mapToGlobal(QPoint(0, -addMenu->sizeHint().height())));
    });
    add(u"editJob"_s, l.editJob(), [this] { editSelected(); });
    add(u"duplicate"_s, l.duplicate(), [this] { QCoro::connect(duplicateSelected(), this, [] {}); });
    add(u"delete"_s, l.delete_(), [this] { QCoro::connect(askDelete(), this, [] {}); });
    auto *sep = new QFrame;
    sep->setFixedSize(1, 20);
    sep->setStyleSheet(u"background: grey;"_s);
    actions->addWidget(sep);
    add(u"dryRun"_s, l.dryRun(), [this] { openDryRun(); });
    add(u"run"_s, l.run(), [this] {
        if (_selectedBatchJobId) {
            managerEvent(u"click_run_batch_job"_s);
            if (const auto b = selectedBatchJob(); b && hooks().batchRun) {
                QPointer<JobManager> self(this);
                QCoro::connect(hooks().batchRun(this, *b), this, [self](bool ran) {
                    if (self && ran)
                        self->refreshJobs();
                });
            }
            return;
        }
        managerEvent(u"click_run_job"_s);
        const QList<qint64> ids = runningRcloneJobIds();
        QCoro::connect(handleRun(selectedJob(), !ids.isEmpty(), ids), this, [] {});
    });
    lay->addLayout(actions);

    // The Run button follows the running jobs; the job rows are read again
    // when a run ends (last execution).
    connect(&CoreStatsNotifier::instance(), &CoreStatsNotifier::stateChanged, this, [this] { updateButtons(); });
    connect(&CoreTransferredNotifier::instance(), &CoreTransferredNotifier::stateChanged, this, [this] {
        QCoro::connect(rereadJobs(), this, [] {});
    });
    // The next-run column is worked out once per job and again each minute.
    _minuteTimer = new QTimer(this);
    _minuteTimer->setInterval(60000);
    connect(_minuteTimer, &QTimer::timeout, this, [this] {
        refreshNextRuns();
        buildTable();
    });
    _minuteTimer->start();

    updateButtons();
    QCoro::connect(readJobs(), this, [] {});
}

CustomFilledButton *JobManager::button(const QString &name) const
{
    return _buttons.value(name);
}

std::optional<Job> JobManager::selectedJob() const
{
    if (_selectedJobId == -1)
        return std::nullopt;
    for (const Job &j : _jobs)
        if (j.id() == _selectedJobId)
            return j;
    return Job();
}

std::optional<BatchJob> JobManager::selectedBatchJob() const
{
    if (!_selectedBatchJobId)
        return std::nullopt;
    for (const BatchJob &j : _allBatchJobs)
        if (j.id() == *_selectedBatchJobId)
            return j;
    return BatchJob();
}

QCoro::Task<> JobManager::readJobs()
{
    QPointer<JobManager> self(this);
    const quint64 serial = ++_readSerial;
    QList<Job> jobs;
    QList<BatchJob> batch;
    try {
        jobs = co_await Job::getAll();
        batch = co_await BatchJob::getAll();
    } catch (const std::exception &e) {
        appLogError(u"Job manager: reading the jobs failed: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || serial != _readSerial)
        co_return;
    _jobs = std::move(jobs);
    _allBatchJobs = std::move(batch);
    _batchJobs.clear();
    for (const BatchJob &b : std::as_const(_allBatchJobs)) {
        const bool matches = _connectionName ? b.connectionName() == *_connectionName
                                             : b.connectionName().value_or(QString()).isEmpty();
        if (matches)
            _batchJobs.append(b);
    }
    _loading = false;
    refreshNextRuns();
    buildTable();
    _stack->setCurrentIndex(1);
    Q_EMIT loaded();
}

void JobManager::refreshJobs()
{
    _loading = true;
    _stack->setCurrentIndex(0);
    QCoro::connect(readJobs(), this, [] {});
}

void JobManager::refreshNextRuns()
{
    _nextRuns.clear();
    const QDateTime now = Clock::get().now();
    for (const Job &j : std::as_const(_jobs)) {
        const ScheduleFields f = scheduleFields(j.configJson());
        if (f.enabled && j.id())
            _nextRuns.insert(*j.id(), nextRun(f, now));
    }
    for (const BatchJob &b : std::as_const(_batchJobs)) {
        if (b.scheduleEnabled() != 1 || !b.id())
            continue;
        ScheduleFields f;
        f.minutes = b.scheduleMinutes().value_or(QString());
        f.hours = b.scheduleHours().value_or(QString());
        f.daysOfWeek = b.scheduleDaysOfWeek().value_or(QString());
        f.daysOfMonth = b.scheduleDaysOfMonth().value_or(QString());
        f.months = b.scheduleMonths().value_or(QString());
        // Batch ids are kept apart from job ids by their sign.
        _nextRuns.insert(-*b.id() - 1, nextRun(f, now));
    }
}

void JobManager::buildTable()
{
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    _rows = jobRows(_jobs, _connectionName, _expandedJobIds);
    const int scroll = _table->verticalScrollBar() ? _table->verticalScrollBar()->value() : 0;
    _table->setUpdatesEnabled(false);
    _table->clearContents();
    _table->setRowCount(int(_batchJobs.size() + _rows.size()));
    const QBrush highlight(AppTheme::withAlpha(t.firstAccent(), 60));
    auto put = [&](int row, int col, const QString &text, bool selected, Qt::Alignment align = Qt::AlignLeft) {
        auto *it = new QTableWidgetItem(text);
        it->setTextAlignment(align | Qt::AlignVCenter);
        if (selected)
            it->setBackground(highlight);
        _table->setItem(row, col, it);
        return it;
    };
    int row = 0;
    for (const BatchJob &b : std::as_const(_batchJobs)) {
        const bool sel = _selectedBatchJobId && b.id() == *_selectedBatchJobId;
        put(row, cExpander, QString(), sel);
        const BatchStepList steps = b.steps();
        const QString title = b.title().value_or(QString()).isEmpty() ? u"Untitled"_s : *b.title();
        auto *name = put(row, cName, title + u"\n"_s + u"%1 steps"_s.arg(steps.steps.size()), sel);
        name->setIcon(tarnIcon(u"batch"_s));
        name->setToolTip(title);
        name->setData(kKindRole, 1);
        name->setData(kIdRole, b.id().value_or(-1));
        put(row, cJobType, l.batchJob(), sel);
        QStringList names;
        for (const BatchStep &s : steps.steps)
            if (const QString n = stepTypeName(s.type()); !n.isEmpty() && !names.contains(n))
                names.append(n);
        put(row, cDetails, names.join(u", "_s), sel)->setToolTip(names.join(u", "_s));
        if (b.scheduleEnabled() == 1) {
            const auto next = _nextRuns.value(-b.id().value_or(0) - 1);
            auto *it = put(row, cUpcoming, next ? next->toString(u"MM-dd HH:mm"_s) : l.scheduled(), sel);
            it->setForeground(t.firstAccent());
            if (next)
                it->setToolTip(next->toString(u"yyyy-MM-dd HH:mm"_s));
        } else {
            put(row, cUpcoming, l.unscheduled(), sel);
        }
        put(row, cLast, shortStamp(b.lastExecution()), sel);
        put(row, cCreated, shortStamp(b.created()), sel, Qt::AlignHCenter);
        auto *h = put(row, cHistory, QString(), sel, Qt::AlignHCenter);
        h->setIcon(tarnIcon(u"restore"_s));
        h->setToolTip(l.history());
        ++row;
    }
    for (const Job &j : std::as_const(_rows)) {
        const bool child = j.isChildJob() == u"true"_s;
        const bool sel = !child && j.id() && *j.id() == _selectedJobId && !_selectedBatchJobId;
        auto *exp = put(row, cExpander, QString(), sel, Qt::AlignHCenter);
        if (!child && !childIds(j).isEmpty())
            exp->setIcon(tarnIcon(_expandedJobIds.contains(j.id().value_or(-1)) ? u"expand_more"_s
                                                                                : u"chevron_right"_s));
        const ScheduleFields sched = scheduleFields(j.configJson());
        const QString title = j.title().value_or(QString());
        auto *name = put(row, cName, (child ? u"    "_s : QString()) + title, sel);
        name->setToolTip(title);
        name->setData(kKindRole, 0);
        name->setData(kIdRole, j.id().value_or(-1));
        if (sched.enabled)
            name->setIcon(tarnIcon(u"update"_s));
        put(row, cJobType, jobTypeLabel(j.type().value_or(0)), sel);
        const DetailsCell d = detailsCell(j);
        const QString arrow = d.twoWay ? u" \u21c4 "_s : u" \u2192 "_s;
        put(row, cDetails, d.destination.isEmpty() && !d.twoWay && d.tooltip == d.source ? d.source
                                                                                          : d.source + arrow + d.destination,
            sel)
            ->setToolTip(d.tooltip);
        if (sched.enabled) {
            const auto next = _nextRuns.value(j.id().value_or(-1));
            auto *it = put(row, cUpcoming, next ? next->toString(u"yyyy-MM-dd HH:mm"_s) : l.unscheduled(), sel);
            QFont f = it->font();
            f.setUnderline(true);
            it->setFont(f);
        } else {
            put(row, cUpcoming, l.unscheduled(), sel);
        }
        put(row, cLast, shortStamp(j.lastExecution()), sel);
        put(row, cCreated, shortStamp(j.created()), sel, Qt::AlignHCenter);
        auto *h = put(row, cHistory, QString(), sel, Qt::AlignHCenter);
        h->setIcon(tarnIcon(u"restore"_s));
        h->setToolTip(l.history());
        ++row;
    }
    _table->setUpdatesEnabled(true);
    _table->verticalScrollBar()->setValue(scroll);
    updateButtons();
}

void JobManager::clickRow(int row)
{
    const QTableWidgetItem *it = _table->item(row, cName);
    if (!it)
        return;
    const qint64 id = it->data(kIdRole).toLongLong();
    if (it->data(kKindRole).toInt() == 1) {
        _selectedBatchJobId = id;
        _selectedJobId = -1;
    } else {
        for (const Job &j : std::as_const(_rows))
            if (j.id().value_or(-1) == id && j.isChildJob() == u"true"_s)
                return; // child rows cannot be selected
        _selectedJobId = id;
        _selectedBatchJobId.reset();
    }
    buildTable();
}

void JobManager::toggleJobExpansion(qint64 id)
{
    if (_expandedJobIds.contains(id))
        _expandedJobIds.removeAll(id);
    else
        _expandedJobIds.append(id);
    buildTable();
}

QList<qint64> JobManager::runningRcloneJobIds() const
{
    QList<qint64> out;
    const std::optional<Job> job = selectedJob();
    if (!job || !job->id())
        return out;
    QSet<qint64> check{*job->id()};
    for (qint64 id : childIds(*job))
        check.insert(id);
    const auto state = CoreStatsNotifier::instance().state();
    for (const JobStatsItemJobId &item : state->items) {
        const JobGroupInfoPtr g = JobGroupManager::instance().getJobGroupInfoNoWait(u"job/%1"_s.arg(item.jobId));
        if (g && g->jobManagerJobId && check.contains(*g->jobManagerJobId) && !out.contains(item.jobId))
            out.append(item.jobId);
    }
    return out;
}

void JobManager::updateButtons()
{
    const AppLocalizations &l = AppLocalizations::of();
    const bool any = _selectedJobId != -1 || _selectedBatchJobId.has_value();
    for (const QString &n : {u"editJob"_s, u"duplicate"_s, u"delete"_s})
        if (auto *b = _buttons.value(n))
            b->setEnabledState(any);
    const std::optional<Job> job = selectedJob();
    const qint64 type = job ? job->type().value_or(0) : 0;
    if (auto *b = _buttons.value(u"dryRun"_s))
        b->setEnabledState(!_selectedBatchJobId && job && type >= 3 && type <= 9);
    if (auto *b = _buttons.value(u"editJob"_s))
        b->setEnabledState(_selectedBatchJobId.has_value() || (job && isEditableJobType(type)));
    if (auto *b = _buttons.value(u"run"_s)) {
        const bool running = !_selectedBatchJobId && !runningRcloneJobIds().isEmpty();
        b->setText(running ? l.running() : l.run());
        b->setEnabledState(any);
    }
}

void JobManager::editSelected()
{
    managerEvent(u"click_edit_job"_s);
    if (_selectedBatchJobId) {
        if (hooks().batchDesigner)
            hooks().batchDesigner(this, selectedBatchJob(), [this] { refreshJobs(); });
        return;
    }
    const std::optional<Job> job = selectedJob();
    if (!job || !isEditableJobType(job->type().value_or(0)))
        return;
    JobDialog::show(this, JobDialogMode::edit, jobDialogTypeOf(job->type().value_or(0)), *job, 0,
                    [this] { refreshJobs(); });
}

QCoro::Task<> JobManager::duplicateSelected()
{
    QPointer<JobManager> self(this);
    if (_selectedBatchJobId) {
        managerEvent(u"click_duplicate_job"_s);
        const std::optional<BatchJob> b = selectedBatchJob();
        if (!b || !b->title())
            co_return;
        QStringList taken;
        for (const BatchJob &x : std::as_const(_allBatchJobs))
            taken.append(x.title().value_or(QString()));
        BatchJob copy;
        copy.setTitle(copyName(*b->title(), taken));
        copy.setStepsJson(b->stepsJson());
        copy.setCreated(nowStamp());
        copy.setConnectionName(b->connectionName());
        copy.setScheduleEnabled(b->scheduleEnabled());
        copy.setScheduleMinutes(b->scheduleMinutes());
        copy.setScheduleHours(b->scheduleHours());
        copy.setScheduleDaysOfWeek(b->scheduleDaysOfWeek());
        copy.setScheduleDaysOfMonth(b->scheduleDaysOfMonth());
        copy.setScheduleMonths(b->scheduleMonths());
        co_await BatchJob::insert(copy);
    } else {
        const std::optional<Job> job = selectedJob();
        if (!job || !job->id())
            co_return;
        managerEvent(u"click_duplicate_job"_s);
        QStringList taken;
        for (const Job &r : std::as_const(_rows))
            taken.append(r.title().value_or(QString()));
        QList<Job> children;
        for (qint64 id : childIds(*job))
            for (const Job &j : std::as_const(_jobs))
                if (j.id() == id)
                    children.append(j);
        co_await duplicateJob(*job, children, copyName(job->title().value_or(QString()), taken), _connectionName,
                              nowStamp());
    }
    TaskScheduler::instance().rescheduleTasks();
    if (self)
        co_await readJobs();
}

QCoro::Task<> JobManager::askDelete()
{
    QPointer<JobManager> self(this);
    if (_selectedJobId == -1 && !_selectedBatchJobId)
        co_return;
    managerEvent(u"click_delete_job"_s);
    const AppLocalizations &l = AppLocalizations::of();
    QString title;
    if (_selectedBatchJobId) {
        const auto b = selectedBatchJob();
        title = b && b->title() && !b->title()->isEmpty() ? *b->title() : u"Batch Job"_s;
    } else {
        title = selectedJob().value_or(Job()).title().value_or(QString());
    }
    QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }},
                                {l.delete_(), [] { closeTopDialog(true); }}};
    const QVariant answer = co_await showChoiceDialog(l.confirmDelete(), l.confirmDeleteThisJob(title), choices);
    if (self && answer.toBool())
        co_await deleteSelected();
}

QCoro::Task<> JobManager::deleteSelected()
{
    QPointer<JobManager> self(this);
    if (_selectedBatchJobId) {
        co_await BatchJob::remove(*_selectedBatchJobId);
        if (!self)
            co_return;
        _selectedBatchJobId.reset();
    } else if (const std::optional<Job> job = selectedJob(); job && job->id()) {
        co_await deleteJobWithHistory(*job);
        if (!self)
            co_return;
        _selectedJobId = -1;
    } else {
        co_return;
    }
    TaskScheduler::instance().rescheduleTasks();
    co_await readJobs();
}

void JobManager::openDryRun()
{
    const std::optional<Job> job = selectedJob();
    if (_selectedBatchJobId || !job || job->type().value_or(0) < 3 || job->type().value_or(0) > 9)
        return;
    managerEvent(u"click_dry_run_job"_s);
    QCoro::connect(openDryRunFor(*job), this, [] {});
}

QCoro::Task<> JobManager::openDryRunFor(Job job)
{
    QPointer<JobManager> self(this);
    QList<Job> children;
    try {
        const QList<Job> found = co_await Job::getChildJobs(job);
        for (const Job &c : found)
            if (c.id())
                children.append(c);
    } catch (const std::exception &e) {
        appLogError(u"Dry run: the child jobs could not be read: "_s + QString::fromUtf8(e.what()));
    }
    if (self)
        JobDryRunDialog::show(self, job, children, self.data());
}

QCoro::Task<> JobManager::rereadJobs()
{
    QPointer<JobManager> self(this);
    QList<Job> all = co_await Job::getAll();
    if (self) {
        _jobs = std::move(all);
        buildTable();
    }
}

QCoro::Task<> JobManager::handleRun(std::optional<Job> job, bool running, QList<qint64> rcloneJobIds)
{
    QPointer<JobManager> self(this);
    if (!job || !job->id())
        co_return;
    if (running) {
        const AppLocalizations &l = AppLocalizations::of();
        QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }},
                                    {l.proceed(), [] { closeTopDialog(true); }}};
        const QVariant answer = co_await showChoiceDialog(l.warning(), l.jobAlreadyProgress(), choices);
        if (self && answer.toBool())
            co_await proceedRun(*job, rcloneJobIds);
        co_return;
    }
    if (job->type() == Job::bisyncType) {
        co_await runBisync(QPointer<QWidget>(this), *job);
        co_return;
    }
    QList<Job> children;
    for (qint64 id : childIds(*job)) {
        Job c = co_await Job::get(id);
        if (c.id())
            children.append(c);
    }
    if (!self)
        co_return;
    co_await runSyncAndShowSnackBar(QPointer<QWidget>(this), QPointer<QObject>(this), *job, children);
    if (self)
        Q_EMIT runFinished();
}

QCoro::Task<> JobManager::proceedRun(Job job, QList<qint64> rcloneJobIds)
{
    QPointer<JobManager> self(this);
    for (qint64 id : rcloneJobIds)
        QCoro::connect(API::cancelJob(id), this, [](bool) {});
    // The runner refuses a job whose run is still "running": wait until the
    // stopped runs have left that state, within a limit.
    QList<qint64> ids{job.id().value_or(-1)};
    ids.append(childIds(job));
    const QDateTime deadline = Clock::get().now().addMSecs(kStopWaitMs);
    for (;;) {
        bool anyRunning = false;
        for (qint64 id : ids)
            anyRunning = anyRunning || co_await History::isJobRunning(id);
        if (!anyRunning || !self || Clock::get().now() >= deadline)
            break;
        co_await Clock::get().sleep(Ms(250));
    }
    if (!self)
        co_return;
    if (job.type() == Job::bisyncType) {
        co_await runBisync(QPointer<QWidget>(this), job);
        co_return;
    }
    QList<Job> children;
    for (qint64 id : childIds(job)) {
        Job c = co_await Job::get(id);
        if (c.id())
            children.append(c);
    }
    if (!self)
        co_return;
    co_await runSyncAndShowSnackBar(QPointer<QWidget>(this), QPointer<QObject>(this), job, children);
    if (self)
        Q_EMIT runFinished();
}

QCoro::Task<> JobManager::runBisync(QPointer<QWidget> context, Job job)
{
    QPointer<JobManager> self(this);
    const History latest = co_await History::getLatestHistoryOfJob(job.id().value_or(-1));
    if (!self)
        co_return;
    bool resync = false;
    if (!latest.id() || latest.status() == u"error"_s) {
        const AppLocalizations &l = AppLocalizations::of();
        const QString message = latest.id() ? l.confirmRunBisyncJobWasFailedBefore()
                                            : l.confirmRunBisyncJobWithResyncItIsFirstRun();
        QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(0); }},
                                    {l.runWithoutResync(), [] { closeTopDialog(1); }},
                                    {l.runWithResync(), [] { closeTopDialog(2); }}};
        const QVariant answer = co_await showChoiceDialog(
            l.confirmRun(),
            message + u"\n\nWhat is --resync option? https://rclone.org/bisync/#resync"_s, choices);
        const int choice = answer.toInt();
        if (!self || choice == 0)
            co_return;
        resync = choice == 2;
    }
    co_await runSyncAndShowSnackBar(context, QPointer<QObject>(this), job, {}, resync);
    if (self)
        Q_EMIT runFinished();
}

QCoro::Task<> JobManager::showJobHistory(Job job)
{
    QPointer<JobManager> self(this);
    managerEvent(u"click_job_history"_s);
    Job first = job;
    if (job.isChildJob() == u"true"_s && job.parentId() && !job.parentId()->isEmpty()) {
        first = co_await Job::get(job.parentId()->toLongLong());
        if (!self)
            co_return;
    }
    if (!first.id())
        co_return;
    QList<Job> group{first};
    for (qint64 id : childIds(first))
        for (const Job &j : std::as_const(_jobs))
            if (j.id() == id)
                group.append(j);
    JobHistoryDlg::show(this, group, initialHistoryTab(group, job));
}

void JobManager::showScheduleDialog(const Job &job)
{
    const ScheduleFields f = scheduleFields(job.configJson());
    if (f.allEmpty())
        return;
    SchedulePreview preview;
    preview.runTimes = getNextRunTimes(f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months, 3);
    for (const QDateTime &t : std::as_const(preview.runTimes)) {
        const QDate y(t.date().year(), 1, 1);
        const QDate m(t.date().year(), t.date().month(), 1);
        if (!preview.years.contains(y))
            preview.years.append(y);
        if (!preview.months.contains(m))
            preview.months.append(m);
    }
    preview.selectedMonth = _monthTab;
    preview.focusedDay = _focusedDay;
    QPointer<JobManager> self(this);
    const QList<QDate> months = preview.months;
    SchedulingDialog::show(this, {f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months}, preview,
                           [self, months](int index) {
                               if (!self)
                                   return;
                               self->_monthTab = index;
                               if (index >= 0 && index < months.size())
                                   self->_focusedDay = months[index];
                           });
}

QCoro::Task<> JobManager::exportData()
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    BrowseRemoteFolderArgs args;
    args.title = l.selectExportLocation();
    const FileItemPtr folder = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !folder)
        co_return;
    // The file name.
    auto *field = new QLineEdit;
    field->setObjectName(u"exportFileNameField"_s);
    field->setPlaceholderText(u".json will be appended automatically"_s);
    auto *box = new QWidget;
    auto *bl = new QVBoxLayout(box);
    bl->addWidget(new QLabel(l.fileName()));
    bl->addWidget(field);
    auto *cancel = new CustomFilledButton(l.cancel(), [] { closeTopDialog(); });
    auto *ok = new CustomFilledButton(l.ok(), [field] { closeTopDialog(field->text().trimmed()); });
    connect(field, &QLineEdit::returnPressed, field, [field] { closeTopDialog(field->text()); });
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(l.exportFileName()), box, {cancel, ok}, std::nullopt,
                                    window());
    dialog->setObjectName(u"exportFileNameDialog"_s);
    field->setFocus();
    const QVariant typed = co_await DialogHost::show(dialog, false);
    if (!self)
        co_return;
    const QString name = exportFileName(typed.toString());
    if (name.isEmpty())
        co_return;
    const QString path = co_await exportJobsToTempFile(_jobs, name);
    if (!self)
        co_return;
    if (path.isEmpty()) {
        showAlertDialog(l.close(), u"Error exporting jobs"_s, this, l.error());
        co_return;
    }
    const bool copied = co_await FileOperation::copyLocalFileToRemote(QPointer<QObject>(this), path, folder);
    QFile::remove(path);
    if (!self)
        co_return;
    if (copied)
        showAlertDialog(l.close(), l.jobExportSuccessMsg(name, folder->Path, folder->Remote.value_or(QString())), this,
                        l.success());
    else
        showAlertDialog(l.close(), u"Error exporting jobs: the file could not be copied to %1:%2"_s.arg(
                                       folder->Remote.value_or(QString()), folder->Path),
                        this, l.error());
}

QCoro::Task<> JobManager::importData()
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    BrowseRemoteFolderArgs args;
    args.title = l.selectFileToImport();
    args.selectFile = true;
    args.fileExtension = u".json"_s;
    const FileItemPtr file = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !file)
        co_return;
    const QString path = QDir(Global::tempFolder()).filePath(generatedExportFileName());
    const qint64 copied = co_await FileOperation::copyRemoteFileToLocal(QPointer<QObject>(this), file, path);
    if (!self) {
        QFile::remove(path);
        co_return;
    }
    if (copied == -1) {
        showAlertDialog(l.close(), l.jobImportErrorMsg(), this, l.error());
        QFile::remove(path);
        co_return;
    }
    const std::optional<QString> summary = importSummary(path);
    if (!summary) {
        showAlertDialog(l.close(), u"Error importing jobs: the file is not a list of jobs."_s, this, l.error());
        QFile::remove(path);
        co_return;
    }
    QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }},
                                {l.import(), [] { closeTopDialog(true); }}};
    const QVariant go = co_await showChoiceDialog(l.import(), *summary, choices);
    if (!self || !go.toBool()) {
        QFile::remove(path);
        co_return;
    }
    try {
        co_await importJobsFromFile(path);
    } catch (const std::exception &e) {
        QFile::remove(path);
        if (self)
            showAlertDialog(l.close(), u"Error importing jobs: "_s + QString::fromUtf8(e.what()), this, l.error());
        co_return;
    }
    QFile::remove(path);
    TaskScheduler::instance().rescheduleTasks();
    if (!self)
        co_return;
    const QString filePath = file->Path;
    const qsizetype slash = filePath.lastIndexOf(u'/');
    const QString fileName = slash < 0 ? filePath : filePath.mid(slash + 1);
    const QString folderPath = slash < 0 ? QString() : filePath.left(slash);
    showAlertDialog(l.close(), l.jobImportSuccessMsg(fileName, folderPath, file->Remote.value_or(QString())), this,
                    l.success());
    refreshJobs();
}
