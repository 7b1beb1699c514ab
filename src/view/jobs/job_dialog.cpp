/*
 * Edits a sync, copy or move job in steps and saves, runs or dry-runs it. Input handlers write
 * straight into the shared JobEditorState, and refresh() rebuilds step list, page and buttons from
 * it, so a value that has not reached the state is lost at the next refresh. Handlers that sit on
 * a rebuilt widget often defer the refresh by a zero timer. Saving, running and picking folders
 * are coroutines: each checks after its wait that the dialog still exists. _busy keeps a save and
 * a run from overlapping, and closing is a signal that show() ties to the window.
 */
#include "view/jobs/job_dialog.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/rclone_flag_names.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/jobs/filter_tree_view.h"
#include "view/jobs/scheduling_widget.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/pickers/pickers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kContentWidth = 800;
// A quarter of the content width less 10, so 800 / 4 - 10 = 190 pixels.
constexpr int kStepListWidth = kContentWidth / 4 - 10;
// The widest a filter limit's label gets before it wraps.
constexpr int kLimitLabelWidth = 380;
constexpr int kContentHeight = 610;

// Holds the last text given to showErrorDialog() and stays set after that alert closes. The alerts
// about an empty schedule do not go through there and leave it unchanged.
QString g_lastError;

void logEvent(const char *name, std::optional<QJsonObject> params = std::nullopt)
{
    UsageDataCollector::instance().logEvent(QString::fromLatin1(name), params);
}

QLabel *plainLabel(const QString &text, bool bold = false)
{
    auto *l = new QLabel(text);
    // Names, paths and error messages can contain "<" or "&"; plain text format keeps QLabel from
    // reading them as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QLabel *subtitleLabel(const QString &text)
{
    auto *l = plainLabel(text);
    QFont f = l->font();
    f.setPointSize(9);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, currentTheme().muted());
    l->setPalette(p);
    return l;
}

bool isLocalRoot(const QString &remote)
{
    // Matches "/" and a drive root such as "C:/", which has three characters and ends in ":/". A
    // remote named "drive" does not match.
    return remote == u"/"_s || (remote.size() == 3 && remote.endsWith(u":/"_s));
}

// One entry of the step list.
class StepIndicator : public QWidget {
public:
    StepIndicator(int number, const QString &title, bool selected, bool visited, int width, std::function<void()> onTap)
        : _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(4, 2, 4, 2);
        v->setSpacing(2);
        const AppTheme &t = currentTheme();
        auto *step = plainLabel(AppLocalizations::of().step() + u" "_s + QString::number(number));
        auto *name = plainLabel(title);
        QFont f = name->font();
        if (selected) {
            f.setBold(true);
            f.setPointSize(15);
        } else {
            f.setPointSize(14);
        }
        // A single word longer than the column ("Filtereinstellungen") is set
        // smaller until it fits; longer titles wrap.
        const int room = width - 8;
        // The widest single word decides the size, because word wrap can break a title between
        // words but not inside one. With a list width of 190 the room is 182, as the margins take
        // 4 on each side. Shrinking stops at 9 points even if the word is still too wide.
        const QStringList words = title.split(u' ', Qt::SkipEmptyParts);
        const auto widest = [&words](const QFont &font) {
            const QFontMetrics fm(font);
            int w = 0;
            for (const QString &word : words)
                w = std::max(w, fm.horizontalAdvance(word));
            return w;
        };
        while (f.pointSize() > 9 && widest(f) > room)
            f.setPointSize(f.pointSize() - 1);
        name->setFont(f);
        const QColor colour = selected ? t.onSurface : visited ? t.link() : t.muted();
        for (QLabel *l : {step, name}) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, colour);
            l->setPalette(p);
        }
        v->addWidget(step);
        v->addWidget(name);
        setObjectName(u"step%1"_s.arg(number));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release must fall inside the entry, so dragging off it cancels the tap. The callback
        // waits for the event loop because it rebuilds the step list, and that disposes of this
        // widget.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            QTimer::singleShot(0, this, _onTap);
    }

private:
    std::function<void()> _onTap;
};

QString stepTitle(int step)
{
    const AppLocalizations &l = AppLocalizations::of();
    switch (step) {
    case JobEditorState::jobSetup:
        return u"Job Setup"_s;
    case JobEditorState::storage:
        return l.configureStorage();
    case JobEditorState::advanced:
        return l.advancedSettings();
    case JobEditorState::filtering:
        return l.filteringSettings();
    default:
        return l.scheduling();
    }
}

// Copies the preview fields out of the state. The widget does not follow the state by itself, so
// setPreview() has to be called with a new copy after each change.
SchedulePreview previewOf(const JobEditorState &s)
{
    return {s.runTimes, s.previewYears, s.previewMonths, s.selectedMonthIndex, s.focusedDay};
}

// Clears a layout and deletes its widgets.
void clearLayout(QLayout *layout)
{
    // takeAt() hands over the item, which is why it is deleted here. Widgets go by deleteLater()
    // because a rebuild may have been started from a signal of one of them. A nested layout is its
    // own item, so it is emptied first and then deleted as the item.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        if (QLayout *l = item->layout())
            clearLayout(l);
        delete item;
    }
}
} // namespace

JobDialog::Hooks &JobDialog::hooks()
{
    // One set of hooks serves all editors. They may be unset, so dryRun and jobManager are tested
    // before each call.
    static Hooks h;
    return h;
}

QString JobDialog::lastErrorMessage()
{
    return g_lastError;
}

// Builds the editor, puts it in a draggable window and returns it, or returns null for a job that
// cannot be edited. In edit mode the constructor already starts reading the job, so the fields can
// show defaults until loaded() is emitted.
JobDialog *JobDialog::show(QWidget *context, JobDialogMode mode, JobDialogType type, std::optional<Job> job,
                           int panelIndex, std::function<void()> refreshJobs)
{
    // Delete, rename and new-folder jobs have no editor: it would rewrite
    // them as an empty sync.
    if (mode == JobDialogMode::edit && job && !isEditableJobType(job->type().value_or(0))) {
        // A job without a type counts as type 0 in this test. Callers must expect the null that
        // follows.
        appLogDebug(u"Job type %1 has no editor"_s.arg(job->type().value_or(0)));
        return nullptr;
    }
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *editor = new JobDialog(mode, type, std::move(job), panelIndex, std::move(refreshJobs));
    auto *dialog = new DraggableDialog(editor, kContentWidth + 24, kContentHeight + 70, host);
    dialog->setObjectName(u"jobDialogWindow"_s);
    // The editor does not close its own window: cancel, the close icon, a finished save and a
    // finished run all emit closed(), and this connection does the rest.
    connect(editor, &JobDialog::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, true);
    // The large-dialog rule can place a dialog this tall above a small
    // window's top; keep the title row reachable for dragging.
    if (host) {
        // The dialog is 610 + 70 = 680 high. Over a window 600 high with its top at 100, the spare
        // height is negative, max() makes it 0 and the dialog's top goes to 100. A window 900 high
        // would give 100 + 110 = 210.
        const QRect area = host->geometry();
        if (dialog->y() < area.top())
            dialog->move(dialog->x(), area.top() + std::max(0, (area.height() - dialog->height()) / 2));
    }
    return editor;
}

void JobDialog::installOpener()
{
    // The opener passes no job, so it suits the add and one-time modes; edit mode needs a direct
    // call to show() with the job.
    MainMenuOpeners::instance().jobDialog = [](QWidget *context, JobDialogMode mode, JobDialogType type,
                                               int panelIndex) { show(context, mode, type, std::nullopt, panelIndex); };
}

JobDialog::JobDialog(JobDialogMode mode, JobDialogType type, std::optional<Job> job, int panelIndex,
                     std::function<void()> refreshJobs, QWidget *parent)
    : QWidget(parent), _state(std::make_shared<JobEditorState>(mode, type)), _job(std::move(job)),
      _panelIndex(panelIndex), _refreshJobs(std::move(refreshJobs))
{
    setObjectName(u"jobDialog"_s);
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    setStyleSheet(u"#jobDialog { background: %1; border: 1px solid %2; border-radius: 10px; }"_s.arg(
        t.surface.name(), t.primary.name()));
    // The name is taken once, when the editor is built, and handed to the save later. Choosing
    // another connection while the editor is open does not change where the job is filed.
    if (auto c = ConnectionController::instance().selectedConnection())
        _connectionName = c->displayName;

    // An edited job brings its own name and locations, so the defaults are for the other modes.
    // The source is the panel the editor was opened from.
    if (mode != JobDialogMode::edit) {
        _state->name = JobEditorState::defaultName(Clock::get().now());
        // Gives two empty strings when no lookup is installed or the panel has no location, so the
        // fields start blank instead of failing.
        const auto at = [](int panel) -> std::pair<QString, QString> {
            const auto &f = MainMenuOpeners::instance().currentRemoteAndPath;
            return f ? f(panel).value_or(std::pair<QString, QString>()) : std::pair<QString, QString>();
        };
        // With two panels, opening from panel 1 makes panel 0 the destination and the other way
        // round. With a single panel, source and destination both start at that panel's location.
        const int dstPanel = MainPage::panelCount() < 2 ? panelIndex : (panelIndex == 0 ? 1 : 0);
        const auto src = at(panelIndex);
        const auto dst = at(dstPanel);
        _state->setLocations(src.first, src.second, dst.first, dst.second);
    }

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 10, 16, 10);
    root->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    _title = plainLabel(title());
    QFont tf = _title->font();
    tf.setPointSize(18);
    _title->setFont(tf);
    _title->setObjectName(u"title"_s);
    titleRow->addWidget(_title, 1);
    auto *close = new QToolButton;
    close->setObjectName(u"closeIcon"_s);
    close->setIcon(tarnIcon(u"close"_s));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &JobDialog::closeEditor);
    titleRow->addWidget(close);
    root->addLayout(titleRow);

    _notice = plainLabel(QString());
    _notice->setObjectName(u"notice"_s);
    root->addWidget(_notice);

    auto *body = new QHBoxLayout;
    auto *stepBox = new QWidget;
    stepBox->setFixedWidth(kStepListWidth);
    _stepList = new QVBoxLayout(stepBox);
    _stepList->setContentsMargins(0, 0, 0, 0);
    body->addWidget(stepBox);
    _pageScroll = new QScrollArea;
    _pageScroll->setObjectName(u"pageScroll"_s);
    _pageScroll->setWidgetResizable(true);
    _pageScroll->setFixedHeight(kContentHeight - 100);
    body->addWidget(_pageScroll, 1);
    root->addLayout(body, 1);

    _actions = new QWidget;
    _actions->setObjectName(u"actionRow"_s);
    // The layout belongs to _actions and is found again through layout(). rebuildActions() casts
    // it to QHBoxLayout without a check, so its type must stay the same.
    new QHBoxLayout(_actions);
    _actions->layout()->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_actions);
    setMinimumSize(kContentWidth, kContentHeight + 40);
    // refresh() uses the title, notice, step list, scroll area and action row, so it comes after
    // all of them are made. Loading starts later still, since it ends in another refresh.
    refresh();
    if (mode == JobDialogMode::edit) {
        if (_job)
            startLoad(*_job);
        else
            appLogDebug(u"Job is null"_s);
    }
}

QString JobDialog::title() const
{
    const AppLocalizations &l = AppLocalizations::of();
    switch (_state->mode()) {
    case JobDialogMode::add:
        return l.addJob();
    case JobDialogMode::edit:
        return l.editJob();
    case JobDialogMode::oneTime:
        return _state->type() == JobDialogType::copy ? l.copy() : l.sync();
    }
    return {};
}

QStringList JobDialog::stepTitles() const
{
    QStringList titles;
    for (int s : _state->shownSteps())
        titles.append(stepTitle(s));
    return titles;
}

CustomFilledButton *JobDialog::button(const QString &name) const
{
    // Null for a name that is not in the current row. The pointer is good until the next refresh,
    // which replaces the buttons.
    return _buttons.value(name);
}

QString JobDialog::fieldErrorText(const QString &key) const
{
    // isHidden() tells whether the label itself was hidden, so the answer is also right before the
    // window is on screen. A label whose page was deleted reads as null and gives an empty text.
    const QPointer<QLabel> l = _errorLabels.value(key);
    return l && !l->isHidden() ? l->text() : QString();
}

// ---------------------------------------------------------------- loading

void JobDialog::startLoad(Job job)
{
    startUserTask(this, u"Reading a job into the editor"_s, loadAndRefresh(std::move(job)));
}

QCoro::Task<> JobDialog::loadAndRefresh(Job job)
{
    QPointer<JobDialog> self(this);
    // The coroutine holds its own share of the state, so the load can finish writing into it even
    // if the dialog is deleted meanwhile. The job is taken by value for the same reason: the
    // caller's copy may be gone after the first wait.
    const std::shared_ptr<JobEditorState> state = _state;
    co_await JobEditorState::loadJob(state, std::move(job));
    if (!self)
        co_return;
    // This runs after the check of self, because the members below belong to a dialog that may
    // have closed during the wait.
    _loaded = true;
    refresh();
    Q_EMIT loaded();
}

// ------------------------------------------------------------- navigation

void JobDialog::tapStep(int step)
{
    // Moving between steps checks no fields. Wrong entries are held back later, by checkFields()
    // or by the outcome of the save.
    _state->goToStep(step);
    refresh();
}

void JobDialog::goPrevious()
{
    if (!_state->canGoPrevious())
        return;
    _state->previous();
    refresh();
}

void JobDialog::goNext()
{
    // There is no guard here as in goPrevious(), because the Next button is only made when the
    // state has a next step.
    _state->next();
    refresh();
}

void JobDialog::changeType(JobDialogType type)
{
    _state->setType(type);
    refresh();
}

// Rebuilds the visible parts from _state. Focus, cursor and scroll position on the page are lost,
// so typing must not call it; text handlers call updateFieldErrors() instead. A handler of a
// widget on the page defers the call with a zero timer.
void JobDialog::refresh()
{
    _title->setText(title());
    // A move job leaves the notice empty; the label stays in the layout and is filled again when
    // the type changes.
    _notice->setText(_state->type() == JobDialogType::move ? QString()
                                                            : u"* "_s + AppLocalizations::of().changeConfirmedFields());
    rebuildStepList();
    rebuildPage();
    rebuildActions();
    Q_EMIT refreshed();
}

void JobDialog::rebuildStepList()
{
    clearLayout(_stepList);
    const QList<int> shown = _state->shownSteps();
    for (int i = 0; i < shown.size(); ++i) {
        const int step = shown.at(i);
        if (i > 0) {
            _stepList->addSpacing(10);
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(u"color: %1;"_s.arg(currentTheme().divider.name()));
            _stepList->addWidget(line);
            _stepList->addSpacing(10);
        }
        // The number shown is the position among the shown steps, not the step's constant, so the
        // numbering has no gaps when a step is left out. The callback carries the constant, which
        // is what goToStep() expects.
        _stepList->addWidget(new StepIndicator(i + 1, stepTitle(step), step == _state->currentStep(),
                                               _state->isVisited(step), kStepListWidth, [this, step] { tapStep(step); }));
    }
    _stepList->addStretch(1);
}

void JobDialog::rebuildPage()
{
    // These point into the old page. They are reset before the builders run, so a page without a
    // filter tree or schedule leaves null there, and the callers test for that.
    _errorLabels.clear();
    _filterTree = nullptr;
    _scheduling = nullptr;
    _scheduleFields = {};
    QWidget *page = nullptr;
    switch (_state->currentStep()) {
    case JobEditorState::jobSetup:
        page = buildJobSetup();
        break;
    case JobEditorState::storage:
        page = buildStorage();
        break;
    case JobEditorState::advanced:
        page = buildAdvanced();
        break;
    case JobEditorState::filtering:
        page = buildFiltering();
        break;
    default:
        page = buildScheduling();
        break;
    }
    page->setObjectName(u"page%1"_s.arg(_state->currentStep()));
    // QScrollArea deletes its previous widget at once when it gets a new one. Taking the old page
    // out first allows deleteLater(), so a handler still running on that page can return.
    if (QWidget *old = _pageScroll->takeWidget())
        old->deleteLater();
    _pageScroll->setWidget(page);
    _page = page;
    _pageScroll->verticalScrollBar()->setValue(0);
    // Error labels are created hidden and empty, so a fresh page shows earlier mistakes only after
    // this pass.
    updateFieldErrors();
}

void JobDialog::rebuildActions()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *row = static_cast<QHBoxLayout *>(_actions->layout());
    clearLayout(row);
    _buttons.clear();
    // The name serves both as the object name and as the key in _buttons, where button() looks it
    // up.
    const auto add = [&](const QString &name, const QString &text, Action action, bool enabled = true) {
        auto *b = new CustomFilledButton(text, std::move(action), enabled);
        b->setObjectName(name);
        _buttons.insert(name, b);
        row->addWidget(b);
        return b;
    };
    QPointer<JobDialog> self(this);
    add(u"cancel"_s, l.cancel(), [this] { closeEditor(); });
    if (_state->showsSaveToJobs())
        add(u"saveToJobs"_s, l.saveToJobs(), [this] { saveToJobs(); });
    // Without a dry-run hook the button is still shown, but disabled.
    add(u"dryRun"_s, l.dryRun(), [this] { dryRun(); }, _state->dryRunEnabled() && bool(hooks().dryRun));
    row->addStretch(1);
    auto *divider = new QFrame;
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(u"background: grey;"_s);
    row->addWidget(divider);
    row->addStretch(1);
    add(u"previous"_s, l.previous(), [this] { goPrevious(); }, _state->canGoPrevious());
    // Enter goes on: to the next step, and on the last one it saves (or
    // runs a one-time job).
    CustomFilledButton *forward = nullptr;
    if (_state->hasNext())
        forward = add(u"next"_s, l.next(), [this] { goNext(); });
    if (_state->showsSave()) {
        // The callback tests self and then starts the coroutine as a user task tied to the dialog.
        // The click itself returns without waiting for the save to finish.
        CustomFilledButton *save = add(u"save"_s, l.save(), [self] {
            if (self)
                startUserTask(self, u"Saving a job"_s, self->save());
        });
        // The first of Next, Save and Run that exists becomes the default. On a step that offers
        // both Next and Save, Enter therefore goes to the next step and does not save.
        forward = forward ? forward : save;
    }
    if (_state->showsRun()) {
        CustomFilledButton *run = add(u"run"_s, l.run(), [self] {
            if (self)
                startUserTask(self, u"Running a job from the editor"_s, self->run());
        });
        forward = forward ? forward : run;
    }
    if (forward)
        DialogHost::setDefaultButton(forward);
}

// ------------------------------------------------------------------- pages

namespace {
// The page builders cast this layout to QVBoxLayout without a check, so a change of layout type
// here has to be made in all of them.
QWidget *framedPage()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(8);
    return w;
}
} // namespace

QWidget *JobDialog::buildJobSetup()
{
    const AppLocalizations &l = AppLocalizations::of();
    QWidget *w = framedPage();
    auto *v = static_cast<QVBoxLayout *>(w->layout());
    v->addWidget(plainLabel(u"* "_s + l.jobName() + u" :"_s, true));
    auto *name = new QLineEdit(_state->name);
    name->setObjectName(u"jobName"_s);
    name->setMaxLength(80);
    // Allows letters, digits, "_", "-", white space and round brackets. The pattern also matches
    // an empty text, so it does not stop an empty name; saveJob() has the nameEmpty outcome for
    // that.
    name->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[a-zA-Z0-9_\\-\\s\\(\\)]*"_s), name));
    name->setPlaceholderText(l.allowedCharacters());
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) { _state->name = text; });
    v->addWidget(name);
    auto *hint = subtitleLabel(l.allowedCharacters());
    v->addWidget(hint);
    v->addSpacing(12);
    v->addWidget(plainLabel(l.jobType() + u":"_s, true));
    auto *group = new QButtonGroup(w);
    const std::array<std::pair<JobDialogType, QString>, 3> types{
        {{JobDialogType::sync, l.sync()}, {JobDialogType::copy, l.copy()}, {JobDialogType::move, l.move()}}};
    auto *typeRow = new QHBoxLayout;
    for (const auto &[type, label] : types) {
        auto *r = new QRadioButton(label);
        r->setObjectName(u"type_"_s + jobDialogTypeText(type).section(u'.', 1));
        r->setChecked(_state->type() == type);
        group->addButton(r);
        const JobDialogType ty = type;
        // toggled fires for the button switched off as well as for the one switched on, hence the
        // test of on. The type change rebuilds the page with this button on it, so it waits until
        // the signal has returned.
        connect(r, &QRadioButton::toggled, this, [this, ty](bool on) {
            if (on && _state->type() != ty)
                QTimer::singleShot(0, this, [this, ty] { changeType(ty); });
        });
        typeRow->addWidget(r);
    }
    typeRow->addStretch(1);
    v->addLayout(typeRow);
    v->addStretch(1);
    return w;
}

// The row number says which location the row edits: 0 the source, 1 the destination, and 2 + i the
// extra destination i. pickLocation() decodes it in the same way, so both must change together.
QWidget *JobDialog::locationRow(const QString &label, const std::optional<QString> &remote, const QString &path,
                                int row)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *w = new QWidget;
    w->setObjectName(u"location%1"_s.arg(row));
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    auto *name = plainLabel(label, true);
    name->setFixedWidth(100);
    h->addWidget(name);
    const QString remoteName = remote.value_or(QString());
    RemoteItemPtr item = FetchRemoteList::instance().getRemoteItem(remoteName);
    auto *icon = new QLabel;
    // A remote that is not in the list, an empty one and a local one all show the drive icon.
    if (item && !item->isLocal)
        icon->setPixmap(QPixmap::fromImage(item->getIconImage(20)));
    else
        icon->setPixmap(tarnIcon(u"local_drive"_s).pixmap(20, 20));
    h->addWidget(icon);
    QString shown;
    // For the remote "/" the path is shown with a leading slash: "home" becomes "/home". A drive
    // root loses its ":/" before the colon is added, so "C:/" with "/Users" reads "C:/Users", and
    // "drive" with "docs" reads "drive:docs".
    if (remoteName == u"/"_s)
        shown = path.startsWith(u'/') ? path : u"/"_s + path;
    else
        shown = (remoteName.endsWith(u":/"_s) ? remoteName.chopped(2) : remoteName) + u":"_s + path;
    auto *text = plainLabel(shown);
    text->setObjectName(u"locationText"_s);
    text->setToolTip(shown);
    // A long path is cut off after about three lines; the tooltip holds all of it.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 4);
    h->addWidget(text, 1);
    auto *select = new CustomContainerIconButton(tarnIcon(u"folder"_s), l.select(), Action([this, row] {
                                                     startUserTask(this, u"Choosing a place of a job"_s,
                                                                   pickLocation(row));
                                                 }));
    select->setObjectName(u"select"_s);
    h->addWidget(select);
    return w;
}

QWidget *JobDialog::buildStorage()
{
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    QWidget *w = framedPage();
    auto *v = static_cast<QVBoxLayout *>(w->layout());
    const bool move = _state->type() == JobDialogType::move;
    if (move)
        v->addWidget(plainLabel(l.moveSelectSourceAndDestination()));
    v->addWidget(locationRow(l.source() + u":"_s, _state->places.source, _state->places.sourcePath, 0));
    // A swap exchanges one source with one destination, so it is not offered beside extra
    // destinations. A move does not show or use those, and keeps the button even if the state
    // still holds some.
    if (_state->extraDestinations.isEmpty() || move) {
        auto *swap = new QToolButton;
        swap->setObjectName(u"swap"_s);
        swap->setIcon(tarnIcon(u"sync"_s));
        swap->setIconSize(QSize(22, 22));
        swap->setAutoRaise(true);
        connect(swap, &QToolButton::clicked, this, [this] {
            _state->swapSourceAndDestination();
            // The state is already swapped here; only the rebuild waits, because it disposes of
            // the button being clicked.
            QTimer::singleShot(0, this, [this] { refresh(); });
        });
        v->addWidget(swap, 0, Qt::AlignHCenter);
    }
    v->addWidget(locationRow(l.destination() + u":"_s, _state->places.target, _state->places.targetPath, 1));
    if (!move) {
        for (int i = 0; i < _state->extraDestinations.size(); ++i) {
            const ExtraDestination &d = _state->extraDestinations.at(i);
            auto *rowBox = new QWidget;
            auto *h = new QHBoxLayout(rowBox);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(locationRow(QString(), d.remote, d.path, 2 + i), 1);
            // The index was fixed when the row was built, so it is compared with the current size
            // before the removal. The rebuild then gives the remaining rows new indexes.
            auto *remove = new CustomContainerIconButton(tarnIcon(u"delete"_s), l.remove(), Action([this, i] {
                                                             if (i < _state->extraDestinations.size())
                                                                 _state->extraDestinations.removeAt(i);
                                                             QTimer::singleShot(0, this, [this] { refresh(); });
                                                         }));
            remove->setObjectName(u"removeDestination"_s);
            h->addWidget(remove);
            v->addWidget(rowBox);
        }
        auto *addRow = new QHBoxLayout;
        addRow->addSpacing(100);
        auto *addDest = new CustomContainerIconButton(tarnIcon(u"add"_s), l.add() + u" "_s + l.destination(),
                                                      Action([this] {
                                                          startUserTask(this, u"Adding a destination to a job"_s,
                                                                        addDestination());
                                                      }),
                                                      _state->config.syncDirection != 0);
        addDest->setObjectName(u"addDestination"_s);
        addRow->addWidget(addDest);
        addRow->addStretch(1);
        v->addLayout(addRow);
        if (_state->type() == JobDialogType::sync) {
            v->addWidget(plainLabel(l.syncDirection() + u":"_s, true));
            auto *group = new QButtonGroup(w);
            auto *dirRow = new QHBoxLayout;
            const std::array<QString, 2> labels{l.modifyingDestinationOnly(), l.bidirection()};
            for (int d = 0; d < 2; ++d) {
                // The position in labels is also the stored value: 0 changes the destination only,
                // 1 works both ways. Swapping the labels alone would reverse the meaning of saved
                // jobs.
                auto *r = new QRadioButton(labels[size_t(d)]);
                r->setObjectName(u"direction%1"_s.arg(d));
                r->setChecked(_state->config.syncDirection == d);
                group->addButton(r);
                connect(r, &QRadioButton::toggled, this, [this, d](bool on) {
                    if (on && _state->config.syncDirection != d) {
                        _state->config.syncDirection = d;
                        // The notice below and some rows of the advanced page depend on the
                        // direction, so the page is rebuilt after a change.
                        QTimer::singleShot(0, this, [this] { refresh(); });
                    }
                });
                dirRow->addWidget(r);
            }
            dirRow->addStretch(1);
            v->addLayout(dirRow);
        }
        auto *empty = new QCheckBox(l.createEmptyDir());
        empty->setObjectName(u"createEmptyDir"_s);
        empty->setChecked(_state->config.createEmptyDir);
        connect(empty, &QCheckBox::toggled, this, [this](bool on) { _state->config.createEmptyDir = on; });
        v->addWidget(empty);
    }
    QString notice;
    // The error colour holds for move and sync, both directions included; copy replaces it with
    // the link colour.
    QColor colour = t.error;
    switch (_state->type()) {
    case JobDialogType::move:
        notice = l.noticeMoveWarning();
        break;
    case JobDialogType::copy:
        notice = l.noticeCopy();
        colour = t.link();
        break;
    case JobDialogType::sync:
        notice = _state->config.syncDirection != 0 ? l.noticeBisync() : l.noticeSync();
        break;
    }
    auto *n = plainLabel(notice);
    n->setObjectName(u"storageNotice"_s);
    QPalette p = n->palette();
    p.setColor(QPalette::WindowText, colour);
    n->setPalette(p);
    v->addWidget(n);
    v->addStretch(1);
    return w;
}

// Makes a hidden label and registers it under the key. The key must be one that fieldErrors()
// uses, otherwise updateFieldErrors() never finds an error for the label and it stays hidden.
QLabel *JobDialog::errorLabel(const QString &key)
{
    auto *e = plainLabel(QString());
    e->setObjectName(u"error_"_s + key);
    QPalette p = e->palette();
    p.setColor(QPalette::WindowText, currentTheme().error);
    e->setPalette(p);
    e->hide();
    _errorLabels.insert(key, e);
    return e;
}

// Words the error for display by key: transfers must be a whole number of at least 1, while
// retries may be 0. A key without a wording of its own shows the text that came from the state.
QString JobDialog::localisedFieldError(const QString &key) const
{
    const AppLocalizations &l = AppLocalizations::of();
    if (key == u"transfers"_s || key == u"numEqualityCheckers"_s)
        return l.jobFieldWholeNumberAtLeast(u"1"_s);
    if (key == u"multiThreadStreams"_s || key == u"retries"_s || key == u"maxDepth"_s)
        return l.jobFieldWholeNumberAtLeast(u"0"_s);
    if (key == u"maxSize"_s)
        return l.jobFieldMaxSizeInvalid();
    if (key == u"maxAge"_s)
        return l.jobFieldMaxAgeInvalid();
    if (key == u"customFlags"_s)
        return customFlagRefusalText(_state->customFlagRefusals());
    return _state->fieldErrors().value(key);
}

void JobDialog::updateFieldErrors()
{
    // Errors are worked out for the whole job, but only labels of the current page are registered.
    // A mistake on another step stays out of sight until checkFields() or a save moves there.
    const QMap<QString, QString> errors = _state->fieldErrors();
    for (auto it = _errorLabels.constBegin(); it != _errorLabels.constEnd(); ++it) {
        QLabel *label = it.value();
        if (!label)
            continue;
        const bool bad = errors.contains(it.key());
        label->setText(bad ? localisedFieldError(it.key()) : QString());
        label->setVisible(bad);
    }
}

// The text pointer leads into the state object and is written on each edit, so the state must
// outlive the row; the dialog's _state sees to that. The text is stored as typed, even when it is
// not a number, which lets the error label explain it.
QWidget *JobDialog::numberRow(const QString &key, const QString &title, const QString &subtitle, QString *text)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *h = new QHBoxLayout;
    h->addWidget(plainLabel(title), 3);
    auto *edit = new QLineEdit(*text);
    edit->setObjectName(key);
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(edit, 1);
    for (const auto &[name, delta] : std::array<std::pair<const char *, int>, 2>{{{"up", 1}, {"down", -1}}}) {
        auto *b = new QToolButton;
        b->setObjectName(key + u"_"_s + QString::fromLatin1(name));
        b->setIcon(tarnIcon(delta > 0 ? u"arrow_upward"_s : u"arrow_downward"_s));
        b->setIconSize(QSize(10, 10));
        b->setFixedSize(18, 14);
        b->setAutoRaise(true);
        // A lambda cannot capture a structured binding before C++20, so the step is copied into a
        // plain variable.
        const int d = delta;
        connect(b, &QToolButton::clicked, edit, [edit, d] {
            bool ok = false;
            // "4" becomes "5" with the up arrow, while an empty or non-numeric text stays as it
            // is. There is no lower limit here: the new text passes through textChanged like typed
            // text, and the field check judges it.
            const qlonglong n = edit->text().trimmed().toLongLong(&ok);
            if (ok)
                edit->setText(QString::number(n + d));
        });
        arrows->addWidget(b);
    }
    fieldRow->addLayout(arrows);
    h->addLayout(fieldRow, 1);
    v->addLayout(h);
    v->addWidget(subtitleLabel(subtitle));
    v->addWidget(errorLabel(key));
    connect(edit, &QLineEdit::textChanged, this, [this, text](const QString &t) {
        *text = t;
        updateFieldErrors();
    });
    return box;
}

QWidget *JobDialog::checkRow(const QString &title, const QString &subtitle, bool *value, const QString &name)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *h = new QHBoxLayout;
    h->addWidget(plainLabel(title), 3);
    auto *check = new QCheckBox;
    check->setObjectName(name);
    check->setChecked(*value);
    // The pointer leads into the job config held by the state. Unlike the text rows, this one does
    // not run the field checks again.
    connect(check, &QCheckBox::toggled, this, [value](bool on) { *value = on; });
    h->addWidget(check, 1, Qt::AlignRight);
    v->addLayout(h);
    v->addWidget(subtitleLabel(subtitle));
    return box;
}

QWidget *JobDialog::buildAdvanced()
{
    const AppLocalizations &l = AppLocalizations::of();
    QWidget *w = framedPage();
    auto *v = static_cast<QVBoxLayout *>(w->layout());
    // Adds a bold heading 15 percent larger than the label's own font, directly to the page
    // layout. The order of the calls below is therefore the order on the page.
    const auto section = [&](const QString &text) {
        auto *s = plainLabel(text + u":"_s, true);
        QFont f = s->font();
        f.setPointSizeF(f.pointSizeF() * 1.15);
        s->setFont(f);
        v->addWidget(s);
    };
    JobEditorState &s = *_state;
    section(l.performance());
    v->addWidget(numberRow(u"transfers"_s, l.advancedSettings1Title(), l.advancedSettings1Subtitle(),
                           &s.transfersText));
    v->addWidget(numberRow(u"multiThreadStreams"_s, l.advancedSettings2Title(), l.advancedSettings2Subtitle(),
                           &s.multiThreadStreamsText));
    v->addWidget(numberRow(u"numEqualityCheckers"_s, l.advancedSettings3Title(), l.advancedSettings3Subtitle(),
                           &s.checkersText));
    section(l.safetyAndIntegrity());
    // Resync and force apply to two-way sync only. Their stored values are not touched when the
    // rows are left out.
    if (s.config.syncDirection == 1)
        v->addWidget(checkRow(l.resyncToVerifyPathsAreValid(), l.resyncSubTitle(), &s.config.resyncEnabled,
                              u"resyncEnabled"_s));
    v->addWidget(checkRow(l.enableChecksumToCompareFiles(), l.checkForFileChangesWithSizeAndChecksumIfAvailable(),
                          &s.config.checkSumEnabled, u"checkSumEnabled"_s));
    if (s.config.syncDirection == 1)
        v->addWidget(checkRow(l.forceSync(), l.forceSyncSubTitle(), &s.config.forceSync, u"forceSync"_s));
    section(l.errorControl());
    v->addWidget(numberRow(u"retries"_s, l.advancedSettings4Title(), l.advancedSettings4Subtitle(), &s.retriesText));
    section(u"Custom Flags"_s);
    auto *flags = new QLineEdit(s.config.customFlags);
    flags->setObjectName(u"customFlags"_s);
    flags->setPlaceholderText(u"--suffix .bak --fast-list"_s);
    flags->setToolTip(u"Custom flags"_s);
    connect(flags, &QLineEdit::textChanged, this, [this](const QString &t) {
        _state->config.customFlags = t;
        updateFieldErrors();
    });
    v->addWidget(subtitleLabel(u"Custom flags"_s));
    v->addWidget(flags);
    v->addWidget(errorLabel(u"customFlags"_s));
    auto *restore = new CustomFilledButton(l.restoreDefault(), [this] {
        // Input fields copy their text from the state when they are built, so restored values show
        // only after a rebuild. That is deferred because it removes the button being clicked.
        _state->restoreDefaultSettings();
        QTimer::singleShot(0, this, [this] { refresh(); });
    });
    restore->setObjectName(u"restoreDefault"_s);
    auto *rr = new QHBoxLayout;
    rr->addWidget(restore);
    rr->addStretch(1);
    v->addLayout(rr);
    v->addStretch(1);
    return w;
}

// One filter limit: a box that turns it on and a field for its value, both writing through
// pointers into the state. Each of them runs the field checks again, since either one can change
// the result. A fieldWidth of 0 or less leaves the field at its natural width.
QWidget *JobDialog::limitRow(const QString &name, bool *flag, const QString &label, QString *text,
                             const QString &suffix, const QString &key, int fieldWidth)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *h = new QHBoxLayout;
    auto *check = new QCheckBox;
    check->setObjectName(name);
    check->setChecked(*flag);
    connect(check, &QCheckBox::toggled, this, [this, flag](bool on) {
        *flag = on;
        updateFieldErrors();
    });
    h->addWidget(check);
    // On one line where the page has room for it (a word-wrapped label
    // would otherwise take a narrow column and wrap with room to spare).
    auto *caption = plainLabel(label);
    // A caption 200 pixels wide gets 204 and stays on one line; one of 500 gets the limit of 380
    // and wraps.
    caption->setMinimumWidth(std::min(caption->fontMetrics().horizontalAdvance(label) + 4, kLimitLabelWidth));
    h->addWidget(caption);
    auto *edit = new QLineEdit(*text);
    edit->setObjectName(key);
    if (fieldWidth > 0)
        edit->setFixedWidth(fieldWidth);
    connect(edit, &QLineEdit::textChanged, this, [this, text](const QString &t) {
        *text = t;
        updateFieldErrors();
    });
    h->addWidget(edit);
    if (!suffix.isEmpty())
        h->addWidget(plainLabel(suffix));
    h->addStretch(1);
    v->addLayout(h);
    v->addWidget(errorLabel(key));
    return box;
}

QWidget *JobDialog::buildFiltering()
{
    const AppLocalizations &l = AppLocalizations::of();
    QWidget *w = framedPage();
    auto *v = static_cast<QVBoxLayout *>(w->layout());
    JobEditorState &s = *_state;
    v->addWidget(limitRow(u"maxSizeEnabled"_s, &s.config.maxSizeEnabled, l.dontSyncFilesOver(), &s.config.maxSize,
                          u"MB"_s, u"maxSize"_s, 50));
    v->addWidget(limitRow(u"maxAgeEnabled"_s, &s.config.maxAgeEnabled, l.dontSyncFilesOlderThanThis(),
                          &s.config.maxAge, QString(), u"maxAge"_s, 120));
    auto *sample = subtitleLabel(l.dontSyncFilesOlderThanThisSample());
    sample->setContentsMargins(28, 0, 0, 0);
    v->addWidget(sample);
    v->addWidget(limitRow(u"maxDepthEnabled"_s, &s.config.maxDepthEnabled, l.dontSyncFolderOverThisDepth(),
                          &s.config.maxDepth, QString(), u"maxDepth"_s, 50));
    v->addWidget(plainLabel(l.specifyWhichFilesOrFileTypesToExclude()));
    // The tree edits filterRoots in place through this pointer, so a tick or a removal is in the
    // state without any step here.
    _filterTree = new FilterTreeView(&s.filterRoots);
    _filterTree->setFixedSize(400, 260);
    _filterTree->setStyleSheet(u"QTreeWidget { border: 1px solid grey; }"_s);
    v->addWidget(_filterTree);
    auto *addRow = new QHBoxLayout;
    auto *pattern = new QLineEdit;
    pattern->setObjectName(u"newPattern"_s);
    pattern->setFixedWidth(320);
    pattern->setPlaceholderText(l.fileNameOrFileExtension());
    pattern->setToolTip(l.fileNameOrFileExtensionTooltip());
    addRow->addWidget(pattern);
    auto *add = new CustomFilledButton(l.add(), [this, pattern] {
        // The state gets the pattern first, then the rows are rebuilt, and then the group is
        // opened so that the new entry can be seen. Only the tree is rebuilt, which leaves the
        // page's scroll position and the pattern field in place.
        _state->addOwnPattern(pattern->text());
        if (_filterTree) {
            _filterTree->rebuild();
            _filterTree->expandNode(_state->othersNode);
        }
        pattern->clear();
    });
    add->setObjectName(u"addPattern"_s);
    // Enter in this field adds the pattern. The dialog's default button answers Enter too, so the
    // field is also registered with keepEnterInField().
    connect(pattern, &QLineEdit::returnPressed, add, &CustomFilledButton::click);
    DialogHost::keepEnterInField(pattern);
    addRow->addWidget(add);
    addRow->addStretch(1);
    v->addLayout(addRow);
    v->addStretch(1);
    return w;
}

QWidget *JobDialog::buildScheduling()
{
    JobEditorState &s = *_state;
    JobConfig &c = s.config;
    // The order is minutes, hours, days of the week, days of the month, months, with the week
    // before the month, unlike a crontab line. The widget receives the fields by position, so a
    // reordering here would mix them up.
    std::array<QString *, 5> texts{&c.minutes, &c.hours, &c.daysOfWeek, &c.daysOfMonth, &c.months};
    for (size_t i = 0; i < 5; ++i) {
        auto *edit = new QLineEdit(*texts[i]);
        // The lambda captures the pointer into the config and not the texts array, which is gone
        // once this method returns.
        QString *target = texts[i];
        connect(edit, &QLineEdit::textChanged, this, [target](const QString &t) { *target = t; });
        _scheduleFields[i] = edit;
    }
    SchedulingWidget::Callbacks callbacks;
    callbacks.onEnableChanged = [this](bool on) { _state->config.enableScheduling = on; };
    // Choosing a month only renews the preview. A full refresh would replace the widget that is
    // making this call.
    callbacks.onMonthSelected = [this](int i) {
        _state->selectMonth(i);
        if (_scheduling)
            _scheduling->setPreview(previewOf(*_state));
    };
    callbacks.onSimulate = [this] { simulate(); };
    _scheduling = new SchedulingWidget(s.config.enableScheduling, _scheduleFields, previewOf(s), callbacks);
    // A saved schedule that does not parse shows its errors at once.
    if (_scheduleChecked || (s.config.enableScheduling && !s.invalidScheduleFields().isEmpty())) {
        // Once set, the flag stays set for the life of the editor, so the errors come back each
        // time the step is built again.
        _scheduleChecked = true;
        _scheduling->checkFields();
    }
    return _scheduling;
}

void JobDialog::simulate()
{
    // A field that does not parse keeps its text and shows why.
    _scheduleChecked = true;
    // This is the schedule widget's own check, not JobDialog::checkFields(). Fields can pass it
    // and still leave the schedule empty, which the next test answers with an alert.
    if (_scheduling && !_scheduling->checkFields())
        return;
    if (_state->scheduleIsEmpty()) {
        showAlertDialog(u"OK"_s, AppLocalizations::of().schedulingPleaseEnterValidValuesForScheduling(), this,
                        AppLocalizations::of().scheduling());
        return;
    }
    _state->previewSchedule();
    if (_scheduling)
        _scheduling->setPreview(previewOf(*_state));
}

// --------------------------------------------------------------- pickers

QCoro::Task<> JobDialog::pickLocation(int row)
{
    // Opens the folder picker for one row and stores the choice. Remote and path are copied before
    // the wait, because an extra destination is found again by its old value afterwards: the list
    // may have changed and the index may belong to another entry. If none matches any more,
    // nothing is stored.
    QPointer<JobDialog> self(this);
    JobEditorState &s = *_state;
    std::optional<QString> remote;
    QString path;
    if (row == 0) {
        remote = s.places.source;
        path = s.places.sourcePath;
    } else if (row == 1) {
        remote = s.places.target;
        path = s.places.targetPath;
    } else if (row - 2 < s.extraDestinations.size()) {
        remote = s.extraDestinations.at(row - 2).remote;
        path = s.extraDestinations.at(row - 2).path;
    } else {
        // A row number past the end of the list ends the task without opening the picker.
        co_return;
    }
    BrowseRemoteFolderArgs args;
    args.remoteItem = FetchRemoteList::instance().getRemoteItem(remote.value_or(QString()));
    // The stored path as it is: its leading "/" names the backend's own "/"
    // where that is another folder than the remote's top.
    args.initPath = path;
    const FileItemPtr picked = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !picked)
        co_return;
    const QString newRemote = picked->Remote.value_or(QString());
    QString newPath = picked->Path;
    // Paths under a local root are stored with a leading slash, so "Users" on "C:/" becomes
    // "/Users". Paths on other remotes are stored just as picked.
    if (isLocalRoot(newRemote) && !newPath.startsWith(u'/'))
        newPath.prepend(u'/');
    const std::shared_ptr<JobEditorState> state = _state;
    if (row == 0) {
        state->places.source = newRemote;
        state->places.sourcePath = newPath;
    } else if (row == 1) {
        state->places.target = newRemote;
        state->places.targetPath = newPath;
    } else {
        // The first entry equal to the row's stored location takes the folder.
        for (ExtraDestination &d : state->extraDestinations)
            if (d.remote == remote.value_or(QString()) && d.path == path) {
                d.remote = newRemote;
                d.path = newPath;
                break;
            }
    }
    refresh();
}

QCoro::Task<> JobDialog::addDestination()
{
    QPointer<JobDialog> self(this);
    const FileItemPtr picked = co_await BrowseRemoteFolderDialog::show(this, BrowseRemoteFolderArgs{});
    if (!self || !picked)
        co_return;
    const QString remote = picked->Remote.value_or(QString());
    QString path = picked->Path;
    if (isLocalRoot(remote) && !path.startsWith(u'/'))
        path.prepend(u'/');
    // A pick without a remote is dropped, as it would add a destination that names no place.
    if (remote.isEmpty())
        co_return;
    _state->extraDestinations.append({remote, path, std::nullopt});
    refresh();
}

// ------------------------------------------------------ save, run, dry run

void JobDialog::showErrorDialog(const QString &message)
{
    g_lastError = message;
    showAlertDialog(AppLocalizations::of().ok(), message, this, AppLocalizations::of().error());
}

// Returns true when no step has a field error. Otherwise it goes to the step the state names,
// rebuilding the page only if that is not the current one, and shows the messages. Callers must
// stop on false; the user has already been told why.
bool JobDialog::checkFields()
{
    const std::optional<int> step = _state->fieldErrorStep();
    if (!step)
        return true;
    if (_state->currentStep() != *step) {
        _state->goToStep(*step);
        refresh();
    }
    updateFieldErrors();
    return false;
}

bool JobDialog::askForMissingSide()
{
    // The storage step is brought up before the alert, so the row to fill in is on screen when the
    // alert closes.
    const std::optional<JobEditorState::Side> missing = _state->missingSide();
    if (!missing)
        return true;
    if (_state->currentStep() != JobEditorState::storage) {
        _state->goToStep(JobEditorState::storage);
        refresh();
    }
    const AppLocalizations &l = AppLocalizations::of();
    showErrorDialog(*missing == JobEditorState::Side::source ? l.jobSaveNeedsSource() : l.jobSaveNeedsDestination());
    return false;
}

void JobDialog::closeEditor()
{
    // Asks nothing and saves nothing: unsaved entries go with the window.
    Q_EMIT closed();
}

QCoro::Task<> JobDialog::save()
{
    co_await saveJob(std::nullopt);
}

QCoro::Task<std::optional<qint64>> JobDialog::saveJob(std::optional<QString> name)
{
    // A second click during a save or run returns at once without a result, so one job is not
    // saved twice.
    if (_busy)
        co_return std::nullopt;
    QPointer<JobDialog> self(this);
    // Only edit mode with a loaded job that has an id gives one here; in the other cases the save
    // receives no id to update.
    const std::optional<qint64> editedId =
        _state->mode() == JobDialogMode::edit && _job ? _job->id() : std::nullopt;
    // These values are copied before the wait and used after it. Extra destinations do not count
    // for a move, which ignores them.
    const JobDialogMode mode = _state->mode();
    const bool withChildren = !_state->extraDestinations.isEmpty() && _state->type() != JobDialogType::move;
    const std::function<void()> refreshJobs = _refreshJobs;
    // The save may move the state to the step that holds the problem. Comparing the step
    // afterwards shows whether the page must be rebuilt before a message appears.
    const int stepBefore = _state->currentStep();
    _busy = true;
    const JobEditorState::SaveOutcome outcome = co_await JobEditorState::save(_state, _connectionName, editedId, name);
    // The dialog closed during the wait, so no member may be touched from here on. The caller
    // still learns the id if the job was saved.
    if (!self)
        co_return outcome.kind == JobEditorState::SaveOutcome::Kind::saved ? std::optional<qint64>(outcome.jobId)
                                                                            : std::nullopt;
    // Cleared before the outcome is looked at, so each early return below leaves the editor ready
    // for another try.
    _busy = false;
    if (_state->currentStep() != stepBefore)
        refresh();
    const AppLocalizations &l = AppLocalizations::of();
    using Kind = JobEditorState::SaveOutcome::Kind;
    switch (outcome.kind) {
    case Kind::saved:
        break;
    case Kind::missingSource:
        showErrorDialog(l.jobSaveNeedsSource());
        co_return std::nullopt;
    case Kind::missingDestination:
        showErrorDialog(l.jobSaveNeedsDestination());
        co_return std::nullopt;
    case Kind::scheduleInvalid:
        // Each bad field shows its error on the schedule step, with its
        // text as typed, from now on.
        _scheduleChecked = true;
        refresh();
        co_return std::nullopt;
    case Kind::scheduleEmpty:
        showAlertDialog(u"OK"_s, l.schedulingPleaseEnterValidValuesForScheduling(), this, l.scheduling());
        co_return std::nullopt;
    case Kind::fieldErrors:
        // If the save moved to another step, the refresh above has shown the messages already;
        // this covers mistakes on the current page.
        updateFieldErrors();
        co_return std::nullopt;
    case Kind::nameEmpty:
        showErrorDialog(l.jobNameCannotBeEmpty());
        co_return std::nullopt;
    case Kind::nameTaken:
        showErrorDialog(l.jobNameAlreadyExists());
        co_return std::nullopt;
    case Kind::failed:
        showErrorDialog(outcome.error);
        co_return std::nullopt;
    }
    if (refreshJobs)
        refreshJobs();
    // What the custom flags do to the job's runs stays in view after the
    // editor has closed.
    if (!outcome.notices.isEmpty())
        showMessageDialog(l.notice(), outcome.notices.join(u'\n'));
    logEvent("on_sync_job_dlg_save_job", QJsonObject{{u"job_type"_s, jobDialogModeText(mode)},
                                                       {u"1_to_n"_s, withChildren}});
    // The Save to Jobs prompt (a name in use kept it open) goes first.
    if (QDialog *prompt = window()->findChild<QDialog *>(u"saveToJobsDialog"_s))
        DialogHost::closeDialog(prompt);
    // Closing comes last, after the job list, the notices and the prompt are dealt with, because
    // it lets go of the window they were reached through. The returned id is in a local value.
    closeEditor();
    co_return outcome.jobId;
}

QCoro::Task<> JobDialog::run()
{
    // Fields are checked before _busy is set, so a refused run leaves nothing to reset. An empty
    // config also ends the run before any job is made.
    if (_busy || !checkFields())
        co_return;
    const std::optional<JobConfig> config = _state->buildConfig();
    if (!config)
        co_return;
    QPointer<JobDialog> self(this);
    _busy = true;
    // The outcomes are recorded against the main page: the editor closes
    // before rclone answers.
    co_await JobEditorState::runOnce(_state->transientJobs(*config, Clock::get().now(), true),
                                     QPointer<QObject>(MainPageContext::get()));
    // The editor closes whatever came of the run; a failure is not shown here. If the user closed
    // it during the wait, nothing is left to do.
    if (self) {
        self->_busy = false;
        self->closeEditor();
    }
}

void JobDialog::dryRun()
{
    // The hook is tested again although the button is disabled without one, because this method
    // can also be called directly.
    if (!checkFields() || !hooks().dryRun)
        return;
    const std::optional<JobConfig> config = _state->buildConfig();
    if (!config)
        return;
    QList<Job> jobs = _state->transientJobs(*config, Clock::get().now(), false);
    // The last job in the list is the main one and the rest go to the hook as its companions.
    // takeLast() needs a list that is not empty, so transientJobs() must return at least one job.
    const Job main = jobs.takeLast();
    hooks().dryRun(this, main, jobs);
}

void JobDialog::saveToJobs()
{
    logEvent("click_save_to_job");
    // A missing side is reported before wrong fields. Each check can switch the step, and the
    // short circuit keeps the second from moving away from the step the first has just shown.
    if (!askForMissingSide() || !checkFields())
        return;
    const AppLocalizations &l = AppLocalizations::of();
    auto *content = new QWidget;
    auto *v = new QVBoxLayout(content);
    auto *name = new QLineEdit(_state->name);
    name->setObjectName(u"saveToJobsName"_s);
    name->setMaxLength(80);
    name->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[a-zA-Z0-9_\\-\\s\\(\\)]*"_s), name));
    name->setPlaceholderText(l.allowedCharacters());
    name->setMinimumWidth(360);
    v->addWidget(name);
    v->addWidget(subtitleLabel(l.allowedCharacters()));
    QPointer<JobDialog> self(this);
    // The cancel button is made before the dialog it closes, so it gets a shared holder that is
    // filled in further down. The QPointer inside turns null when the prompt is deleted, which
    // makes a late click harmless.
    auto holder = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(l.cancel(), [holder] {
        if (*holder)
            DialogHost::closeDialog(*holder);
    });
    cancel->setObjectName(u"saveToJobsCancel"_s);
    // Save: the name check; a name in use keeps the prompt open.
    auto *saveButton = new CustomFilledButton(l.save(), [self, name] {
        if (self)
            startUserTask(self, u"Saving a job under a name"_s, self->saveToJobsWithName(name->text()));
    });
    saveButton->setObjectName(u"saveToJobsSave"_s);
    DialogHost::setDefaultButton(saveButton);
    // The prompt is a child of the editor's window and gets a fixed object name next; saveJob()
    // finds it there by that name to close it after a save. A different parent or name would leave
    // it open.
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(l.jobName()), content, {cancel, saveButton}, std::nullopt,
                                    window());
    dialog->setObjectName(u"saveToJobsDialog"_s);
    *holder = dialog;
    DialogHost::open(dialog, true);
}

// Saves under the given name and then opens the job manager at the new job. Returns false when
// nothing was saved, and the prompt then stays open for another name.
QCoro::Task<bool> JobDialog::saveToJobsWithName(QString name)
{
    // The manager opens over the window the editor was opened from: the
    // editor's own window closes with the save.
    const QPointer<QWidget> context = window()->parentWidget() ? window()->parentWidget()->window() : window();
    const std::optional<qint64> id = co_await saveJob(name);
    // Runs after saveJob() has closed the editor, so only local values and the static hooks are
    // used from here on.
    if (id && hooks().jobManager)
        hooks().jobManager(context, *id);
    co_return bool(id);
}
