/*
 * Builds and runs the modal editor for a batch job: its name, its ordered step cards and its
 * schedule. Edits go from the widgets to a BatchDesignerNotifier, and the refresh methods read its
 * state back, so the state decides what is shown. Rows and cards are stored by step id and reused
 * when the list is refreshed. Saving and closing are coroutines during which the dialog may be
 * destroyed, so they test a guarded pointer after waiting. A user's close asks about unsaved
 * changes first, while a successful save calls closeNow() directly.
 */
#include "view/batch/batch_designer_dialog.h"

#include "l10n/localization_scope.h"
#include "util/dprint.h"
#include "view/batch/batch_step_card.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/custom_tabs.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/jobs/scheduling_widget.h"
#include "view/main/main_menu_openers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace batch_designer {
constexpr int kMaxWidth = 700;
constexpr double kMaxHeightShare = 0.85;
// How long a notice stays up, for refusals shown in the dialog as well as for the success notice
// shown after it has closed.
constexpr std::chrono::milliseconds kNoticeTime{4000};

// QLabel guesses by default whether a text is rich text. Forcing plain text shows names and error
// messages literally, even when they contain something like "<b>".
QLabel *plain(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // HexArgb keeps the alpha of 120 in the style sheet; the plain form of name() would drop it
    // and give a solid line.
    line->setStyleSheet(u"background: %1; border: none;"_s.arg(
        AppTheme::withAlpha(currentTheme().divider, 120).name(QColor::HexArgb)));
    return line;
}

QPixmap icon(const QString &name, int size, const QColor &color, qreal dpr)
{
    return tintedIcon(tarnIcon(name), QSize(size, size), color, dpr);
}

// The short line with a downward arrow between two cards.
class StepConnector : public QWidget {
public:
    StepConnector() { setFixedHeight(20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = AppTheme::withAlpha(currentTheme().text, 110);
        const int x = width() / 2;
        p.setPen(QPen(c, 2));
        // At the fixed height of 20 the line runs from 0 to 13 and the head from 12 to its tip at
        // 19, so they overlap by one pixel and leave no gap.
        p.drawLine(QPointF(x, 0), QPointF(x, height() - 7));
        QPolygonF head;
        head << QPointF(x - 5, height() - 8) << QPointF(x + 5, height() - 8) << QPointF(x, height() - 1);
        // Without this, the two-pixel pen of the line would also outline the head and make it
        // larger.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(head);
    }
};

// The Save button: a save icon, or a turning spinner while saving, before
// its text.
class SaveButton : public CustomFilledButton {
public:
    SaveButton(const QString &text, Action onPressed) : CustomFilledButton(text, std::move(onPressed))
    {
        // Each tick turns the spinner by 30 degrees, so 12 ticks of 50 ms make a full turn in
        // about 600 ms. The timer runs only between setBusy(true) and setBusy(false).
        _timer.setInterval(50);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 30) % 360;
            update();
        });
    }
    void setBusy(bool busy)
    {
        _busy = busy;
        busy ? _timer.start() : _timer.stop();
        update();
    }
    // Adds 32 pixels of width to make room for the 16-pixel icon, which paintEvent() draws 10
    // pixels from the left edge.
    QSize sizeHint() const override { return CustomFilledButton::sizeHint() + QSize(32, 0); }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        // The base class paints first, so that the icon or spinner ends up on top of its
        // background.
        CustomFilledButton::paintEvent(e);
        const AppTheme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect box(10, (height() - 16) / 2, 16, 16);
        if (_busy) {
            p.setPen(QPen(AppTheme::withAlpha(t.text, 160), 2, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative
            // start therefore turns the arc clockwise: an angle of 30 starts at -480. The span of
            // 270 * 16 draws three quarters of a circle. Shrinking the box by one pixel keeps the
            // two-pixel pen inside it.
            p.drawArc(box.adjusted(1, 1, -1, -1), -_angle * 16, 270 * 16);
        } else {
            // While the button is disabled but not busy, the icon fades to an alpha of 77 out of
            // 255, about 30 percent.
            p.drawPixmap(box, icon(u"save"_s, 16, isEnabledState() ? t.text : AppTheme::withAlpha(t.text, 77),
                                   devicePixelRatioF()));
        }
    }

private:
    QTimer _timer;
    bool _busy = false;
    int _angle = 0;
};

// A small confirmation with two text buttons; any other way of closing it
// answers false.
QCoro::Task<bool> askQuestion(QWidget *over, QString title, QString message, QString noLabel, QString yesLabel,
                              QString objectName)
{
    auto *text = plain(message);
    text->setWordWrap(true);
    // A word-wrapped label can be squeezed very narrow by its layout; the minimum width keeps the
    // message to a few readable lines.
    text->setMinimumWidth(360);
    auto *no = new QPushButton(noLabel);
    no->setObjectName(u"no"_s);
    no->setFlat(true);
    auto *yes = new QPushButton(yesLabel);
    yes->setObjectName(u"yes"_s);
    yes->setFlat(true);
    for (QPushButton *b : {no, yes}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(u"QPushButton { color: %1; padding: 6px 12px; border: none; }"
                         " QPushButton:hover { background: %2; border-radius: 4px; }"_s.arg(
                             currentTheme().firstAccent().name(),
                             AppTheme::withAlpha(currentTheme().firstAccent(), 30).name(QColor::HexArgb)));
    }
    // Both questions give something up: Enter keeps it.
    DialogHost::setDefaultButton(no);
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(title), text, {no, yes}, 12, over ? over->window() : nullptr);
    dialog->setObjectName(objectName);
    // The value given to closeDialog is the answer that the co_await below receives. Using the
    // dialog as context ends the connection together with it.
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { DialogHost::closeDialog(dialog, false); });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { DialogHost::closeDialog(dialog, true); });
    const QVariant answer = co_await DialogHost::show(dialog, true);
    co_return answer.isValid() && answer.toBool();
}
} // namespace batch_designer

// The modal frame around the designer. Every way of closing it (Escape, the
// window's close, the shared close of the topmost dialog) goes through the
// designer's close check.
class BatchDesignerWindow : public QDialog {
public:
    // The frame has no border or background of its own, so the designer's rounded corners show
    // against what lies behind. Adding the designer to the layout makes it a child of this window,
    // which then owns it.
    BatchDesignerWindow(BatchDesignerDialog *designer, QWidget *parent) : QDialog(parent), _designer(designer)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(designer);
    }
    // QDialog routes accepting and rejecting, Escape included, through done(). The call gets
    // through only when the designer is gone or has set _closing. Otherwise the window stays open
    // while the designer asks; if the user agrees, closeNow() sets _closing and the following
    // close passes.
    void done(int r) override
    {
        if (!_designer || _designer->_closing) {
            QDialog::done(r);
            return;
        }
        // done() cannot wait for an answer, so the check runs as a task and this call returns with
        // the window still open.
        startUserTask(_designer, u"Closing the batch designer"_s, _designer->closeRequested());
    }

private:
    // Guarded, because the designer can be destroyed before its frame; done() then closes without
    // asking.
    QPointer<BatchDesignerDialog> _designer;
};

// ------------------------------------------------------------------ opening

namespace batch_designer {
// Builds the frame and the designer without showing them; open() and show() differ in how they
// present the result. The designer belongs to the returned window, and designerOut must not be
// null because it is written unconditionally.
QDialog *makeWindow(QWidget *context, std::optional<BatchJob> existingJob, std::function<void()> onSaved,
                    BatchDesignerDialog **designerOut)
{
    // Without a context the main page serves as the parent.
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *designer = new BatchDesignerDialog(std::move(existingJob), std::move(onSaved));
    auto *window = new BatchDesignerWindow(designer, host);
    window->setObjectName(u"batchDesignerWindow"_s);
    // Sized by the application window, also when opened over another dialog.
    QWidget *top = host;
    // Climbs from window to parent window until one has no parent. From a dialog over another
    // dialog over the main window, this takes two steps and ends at the main window.
    while (top && top->parentWidget())
        top = top->parentWidget()->window();
    // The fixed size stands in when there is no host window to measure.
    const QSize area = top ? top->size() : QSize(1280, 800);
    // A 1280 x 800 application window gives min(700, max(480, 1240)) = 700 wide and 800 * 0.85 =
    // 680 high. One 500 wide gives 480, since 460 falls below the lower limit.
    window->setFixedSize(std::min(kMaxWidth, std::max(480, area.width() - 40)), int(area.height() * kMaxHeightShare));
    QObject::connect(designer, &BatchDesignerDialog::closed, window, [window] { DialogHost::closeDialog(window); });
    *designerOut = designer;
    return window;
}
} // namespace batch_designer

// Opens the designer and returns without waiting for it to close. The returned pointer is owned by
// the window, so a caller that keeps it must allow for its destruction.
BatchDesignerDialog *BatchDesignerDialog::open(QWidget *context, std::optional<BatchJob> existingJob,
                                               std::function<void()> onSaved)
{
    BatchDesignerDialog *designer = nullptr;
    QDialog *window = batch_designer::makeWindow(context, std::move(existingJob), std::move(onSaved), &designer);
    DialogHost::open(window, false);
    return designer;
}

// Builds the same window as open(), but completes only once the dialog has been dealt with, so a
// caller can await it.
QCoro::Task<> BatchDesignerDialog::show(QWidget *context, std::optional<BatchJob> existingJob,
                                        std::function<void()> onSaved)
{
    BatchDesignerDialog *designer = nullptr;
    QDialog *window = batch_designer::makeWindow(context, std::move(existingJob), std::move(onSaved), &designer);
    co_await DialogHost::show(window, false);
}

// Registers the designer with the job manager and the main menu as callbacks, which must happen
// before either tries to open it. The job manager passes a job and a callback to run after saving;
// the menu passes only a context and leaves the rest to the defaults of open().
void BatchDesignerDialog::installOpener()
{
    JobManager::hooks().batchDesigner = [](QWidget *context, std::optional<BatchJob> job,
                                           std::function<void()> onSaved) {
        open(context, std::move(job), std::move(onSaved));
    };
    MainMenuOpeners::instance().batchDesigner = [](QWidget *context) { open(context); };
}

// ------------------------------------------------------------------ building

BatchDesignerDialog::BatchDesignerDialog(std::optional<BatchJob> existingJob, std::function<void()> onSaved,
                                         QWidget *parent)
    : QWidget(parent), _notifier(new BatchDesignerNotifier(std::move(existingJob), this)), _onSaved(std::move(onSaved))
{
    setObjectName(u"batchDesigner"_s);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute turns
    // that on. The id selector below keeps the border and the radius from spreading to the child
    // widgets.
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    setStyleSheet(u"#batchDesigner { background: %1; border: 1px solid %2; border-radius: 16px; }"_s.arg(
        t.surface.name(), AppTheme::withAlpha(t.divider, 160).name(QColor::HexArgb)));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildHeader());
    v->addWidget(batch_designer::divider());
    v->addWidget(buildTitleField());
    v->addWidget(buildTabStrip());
    v->addWidget(batch_designer::divider());
    // The pages are added in the order of the tab indexes: 0 for steps, 1 for scheduling.
    // refreshTabStrip() passes the selected index straight to this stack, so the two orders must
    // agree.
    _tabs = new QStackedWidget;
    _tabs->addWidget(buildStepsTab());
    _tabs->addWidget(buildSchedulingTab());
    v->addWidget(_tabs, 1);
    v->addWidget(batch_designer::divider());
    v->addWidget(buildActions());
    // The first refreshes have to wait until the widgets exist: refreshSteps() fills the list made
    // by buildStepsTab(), and refreshTabStrip() switches _tabs.
    refreshSteps();
    refreshTabStrip();
    // Only the Save and Cancel buttons follow this signal. Steps, tabs and the title error are
    // refreshed by the handlers that change them, so a new handler has to call the matching
    // refresh itself.
    connect(_notifier, &BatchDesignerNotifier::changed, this, &BatchDesignerDialog::refreshSaving);
    // The designer's refusals and failures are short notices at the foot of
    // the dialog, which stays open with its entries.
    connect(_notifier, &Workflow::failed, this, [this](const WorkflowError &error) {
        showSnackBar(this, error.message, currentTheme().error, batch_designer::kNoticeTime);
    });
}

BatchDesignerDialog::~BatchDesignerDialog() = default;

QWidget *BatchDesignerDialog::buildHeader()
{
    using namespace batch_designer;
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    auto *box = new QWidget;
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(20, 14, 12, 12);
    h->setSpacing(10);
    auto *batchIcon = new QLabel;
    batchIcon->setPixmap(icon(u"batch"_s, 24, t.primary, devicePixelRatioF()));
    h->addWidget(batchIcon);
    // The heading is chosen once, when the dialog is built, from whether a job is being created or
    // edited.
    _header = plain(mode() == BatchDesignerMode::create ? l.createBatchJob() : l.editBatchJob());
    _header->setObjectName(u"title"_s);
    QFont f = _header->font();
    f.setPointSizeF(f.pointSizeF() * 1.35);
    f.setWeight(QFont::DemiBold);
    _header->setFont(f);
    h->addWidget(_header);
    auto *beta = plain(u"Beta"_s);
    beta->setObjectName(u"beta"_s);
    QFont bf = beta->font();
    bf.setPointSizeF(bf.pointSizeF() * 0.75);
    bf.setWeight(QFont::DemiBold);
    beta->setFont(bf);
    const QColor badge = AppTheme::withAlpha(t.firstAccent(), 45);
    // The badge colour is translucent, so the text colour is chosen against the badge laid over
    // the dialog background, which is what the reader sees.
    beta->setStyleSheet(u"background: %1; color: %2; border-radius: 6px; padding: 1px 6px;"_s.arg(
        badge.name(QColor::HexArgb), AppTheme::readableOn(t.link(), AppTheme::over(badge, t.dialogBackground)).name()));
    h->addWidget(beta);
    h->addStretch(1);
    auto *close = new QToolButton;
    close->setObjectName(u"closeIcon"_s);
    close->setIcon(QIcon(icon(u"close"_s, 18, t.text, devicePixelRatioF())));
    close->setAutoRaise(true);
    // Takes the same route as Cancel, so unsaved changes are asked about here too.
    connect(close, &QToolButton::clicked, this, &BatchDesignerDialog::requestClose);
    h->addWidget(close);
    return box;
}

QWidget *BatchDesignerDialog::buildTitleField()
{
    using namespace batch_designer;
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(20, 12, 20, 8);
    v->setSpacing(3);
    auto *label = plain(l.batchJobName());
    QFont lf = label->font();
    lf.setPointSizeF(lf.pointSizeF() * 0.9);
    label->setFont(lf);
    v->addWidget(label);
    _titleField = new QLineEdit(state().title);
    _titleField->setObjectName(u"batchJobName"_s);
    _titleField->setPlaceholderText(l.batchJobNameHint());
    _titleField->addAction(QIcon(icon(u"label"_s, 16, t.text, devicePixelRatioF())), QLineEdit::LeadingPosition);
    _titleField->setMinimumHeight(32);
    // textEdited fires for typing but not for setText(). The error line is refreshed after each
    // edit because editTitle() may change the title error in the state.
    connect(_titleField, &QLineEdit::textEdited, this, [this](const QString &text) {
        _notifier->editTitle(text);
        refreshTitleError();
    });
    v->addWidget(_titleField);
    _titleError = plain(QString());
    _titleError->setObjectName(u"titleError"_s);
    _titleError->setStyleSheet(u"color: %1;"_s.arg(t.error.name()));
    // Hidden widgets take no room in a layout, so the form has no gap until refreshTitleError()
    // shows a message.
    _titleError->hide();
    v->addWidget(_titleError);
    return box;
}

// Makes only the empty row and stores its layout; refreshTabStrip() puts the tabs in.
QWidget *BatchDesignerDialog::buildTabStrip()
{
    auto *box = new QWidget;
    _tabStrip = new QHBoxLayout(box);
    _tabStrip->setContentsMargins(20, 6, 20, 0);
    _tabStrip->setSpacing(0);
    return box;
}

// Rebuilds the tabs from the state instead of changing them in place, then brings the page stack
// in line. It has to run after each change to the selected tab or to the schedule switch.
void BatchDesignerDialog::refreshTabStrip()
{
    while (QLayoutItem *item = _tabStrip->takeAt(0)) {
        // deleteLater is needed because a tap on a tab leads here through selectTab(): the item
        // being removed may still be running its own handler. The stretch at the end has no
        // widget, hence the test.
        if (QWidget *w = item->widget())
            w->deleteLater();
        // takeAt() hands the layout item to the caller, and deleting it does not delete its
        // widget.
        delete item;
    }
    const AppLocalizations &l = AppLocalizations::of();
    const auto tab = [this](const QString &label, int index, int width, QWidget *trailing, const QString &name) {
        CustomTabItem::Params p;
        p.label = label;
        p.tabIndex = index;
        p.selectedTabIndex = state().selectedTab;
        p.isSelected = state().selectedTab == index;
        p.onTap = [this, index] { selectTab(index); };
        p.width = width;
        p.trailing = trailing;
        auto *item = new CustomTabItem(p);
        item->setObjectName(name);
        item->setFixedHeight(30);
        _tabStrip->addWidget(item);
    };
    tab(l.stepsTab(), 0, 120, nullptr, u"stepsTabItem"_s);
    QLabel *check = nullptr;
    // The check mark shows on the second tab, even while the first is selected, that the job has a
    // schedule.
    if (state().scheduleEnabled) {
        check = new QLabel;
        check->setObjectName(u"scheduleOn"_s);
        check->setPixmap(batch_designer::icon(u"check_circle"_s, 14, QColor(0xFF4CAF50), devicePixelRatioF()));
    }
    tab(l.scheduling(), 1, 140, check, u"schedulingTabItem"_s);
    _tabStrip->addStretch(1);
    // The state, not the tab that was tapped, picks the page. A workflow step that changes
    // selectedTab thus takes effect as soon as this method runs.
    _tabs->setCurrentIndex(state().selectedTab);
}

bool BatchDesignerDialog::scheduleTabChecked() const
{
    // After the schedule is switched off, the old check mark remains a child until its deferred
    // deletion, and findChild() can still return it. The state is therefore asked as well.
    return findChild<QLabel *>(u"scheduleOn"_s) != nullptr && state().scheduleEnabled;
}

void BatchDesignerDialog::selectTab(int tab)
{
    _notifier->selectTab(tab);
    refreshTabStrip();
}

QWidget *BatchDesignerDialog::buildStepsTab()
{
    using namespace batch_designer;
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    auto *page = new QWidget;
    page->setObjectName(u"stepsPage"_s);
    page->setAttribute(Qt::WA_StyledBackground);
    // Themes without a valid surfaceBright fall back to the ordinary surface colour.
    page->setStyleSheet(u"#stepsPage { background: %1; }"_s.arg(
        (t.surfaceBright.isValid() ? t.surfaceBright : t.surface).name()));
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(20, 10, 20, 10);
    v->setSpacing(8);

    _unreadable = plain(QString());
    _unreadable->setObjectName(u"unreadableSteps"_s);
    _unreadable->setWordWrap(true);
    _unreadable->setStyleSheet(u"background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 8px;"_s
                                   .arg(AppTheme::withAlpha(t.error, 30).name(QColor::HexArgb), t.text.name(),
                                        AppTheme::withAlpha(t.error, 140).name(QColor::HexArgb)));
    // Read once while the tab is built. Later refreshes leave the notice alone, so it stays up for
    // as long as the dialog is open.
    if (const QString error = state().unreadableStepsError(); !error.isEmpty()) {
        _unreadable->setText(l.batchJobStepsUnreadable(error));
        // A job without an id is logged as -1.
        appLogDebug(u"Batch job %1: %2"_s.arg(state().existingJob()->id().value_or(-1)).arg(error));
    } else {
        _unreadable->hide();
    }
    v->addWidget(_unreadable);

    // Page 0 is the list and page 1 the invitation shown when there are no steps. refreshSteps()
    // and showsEmptyState() rely on these numbers, so the pages must be added in this order.
    _stepPages = new QStackedWidget;
    // The list of steps.
    auto *list = new QWidget;
    auto *lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    _stepsTitle = plain(QString());
    _stepsTitle->setObjectName(u"stepsTitle"_s);
    QFont sf = _stepsTitle->font();
    sf.setWeight(QFont::DemiBold);
    _stepsTitle->setFont(sf);
    titleRow->addWidget(_stepsTitle, 1);
    // The accent, readable on the list's panel.
    const QColor accent = AppTheme::readableOn(t.link(), t.isDark() ? t.surfaceBright : t.surface);
    auto *add = new QPushButton(QIcon(icon(u"add"_s, 16, accent, devicePixelRatioF())), l.addStep());
    add->setObjectName(u"addStep"_s);
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(u"QPushButton { color: %1; border: 1px solid %1; border-radius: 14px; padding: 4px 12px;"
                       " background: transparent; } QPushButton:hover { background: %2; }"_s.arg(
                           accent.name(), AppTheme::withAlpha(accent, 30).name(QColor::HexArgb)));
    connect(add, &QPushButton::clicked, this, &BatchDesignerDialog::addStep);
    titleRow->addWidget(add);
    lv->addLayout(titleRow);
    _stepScroll = new QScrollArea;
    _stepScroll->setObjectName(u"stepScroll"_s);
    // The list takes the width of the viewport, so the cards fit without a horizontal scroll bar.
    _stepScroll->setWidgetResizable(true);
    _stepScroll->setFrameShape(QFrame::NoFrame);
    _stepScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _stepList = new QWidget;
    _stepList->setObjectName(u"stepList"_s);
    _stepLayout = new QVBoxLayout(_stepList);
    _stepLayout->setContentsMargins(0, 0, 6, 0);
    _stepLayout->setSpacing(0);
    // The stretch takes up the spare height below the rows and so keeps a short list at the top.
    // refreshSteps() inserts its rows in front of it.
    _stepLayout->addStretch(1);
    _stepScroll->setWidget(_stepList);
    // The list lies on the page's own colour.
    _stepScroll->setStyleSheet(u"QScrollArea, #stepList { background: transparent; }"_s);
    _stepScroll->viewport()->setAutoFillBackground(false);
    // setWidget() switches this flag on for the list, so it has to be cleared after that call;
    // before it, the change would be lost and the page colour covered.
    _stepList->setAutoFillBackground(false);
    lv->addWidget(_stepScroll, 1);
    _stepPages->addWidget(list);

    // No steps yet.
    auto *empty = new QWidget;
    empty->setObjectName(u"emptySteps"_s);
    auto *ev = new QVBoxLayout(empty);
    ev->addStretch(1);
    auto *emptyIcon = new QLabel;
    emptyIcon->setPixmap(icon(u"add_circle"_s, 56, AppTheme::withAlpha(t.text, 110), devicePixelRatioF()));
    ev->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto *none = plain(l.noStepsAddedYet());
    QFont nf = none->font();
    nf.setPointSizeF(nf.pointSizeF() * 1.15);
    nf.setWeight(QFont::DemiBold);
    none->setFont(nf);
    ev->addWidget(none, 0, Qt::AlignHCenter);
    auto *hint = plain(l.addStepsToCreateWorkflow());
    hint->setStyleSheet(u"color: %1;"_s.arg(t.muted().name()));
    ev->addWidget(hint, 0, Qt::AlignHCenter);
    ev->addSpacing(10);
    auto *first = new QPushButton(QIcon(icon(u"add"_s, 16, t.onPrimary, devicePixelRatioF())), l.addFirstStep());
    first->setObjectName(u"addFirstStep"_s);
    first->setCursor(Qt::PointingHandCursor);
    first->setStyleSheet(u"QPushButton { color: %1; background: %2; border: none; border-radius: 16px;"
                         " padding: 7px 18px; } QPushButton:hover { background: %3; }"_s.arg(
                             t.onPrimary.name(), t.primary.name(), t.primary.lighter(115).name()));
    connect(first, &QPushButton::clicked, this, &BatchDesignerDialog::addStep);
    ev->addWidget(first, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    _stepPages->addWidget(empty);
    v->addWidget(_stepPages, 1);
    return page;
}

QWidget *BatchDesignerDialog::buildSchedulingTab()
{
    const std::array<QString, 5> names{u"minutes"_s, u"hours"_s, u"daysOfWeek"_s, u"daysOfMonth"_s, u"months"_s};
    // The same index is used for the state's schedule array, setScheduleField() and
    // _scheduleFields. save() also uses it to find the field to focus.
    for (size_t i = 0; i < 5; ++i) {
        auto *edit = new QLineEdit(state().schedule[i]);
        // textChanged, unlike textEdited, also reports text set by code, so changes to a field
        // that were not typed reach the notifier as well.
        connect(edit, &QLineEdit::textChanged, this,
                [this, i](const QString &text) { _notifier->setScheduleField(int(i), text); });
        _scheduleFields[i] = edit;
    }
    SchedulingWidget::Callbacks callbacks;
    // Switching the schedule on or off rebuilds the tab strip, whose check mark depends on it.
    callbacks.onEnableChanged = [this](bool on) {
        _notifier->setScheduleEnabled(on);
        refreshTabStrip();
    };
    callbacks.onMonthSelected = [this](int index) {
        _notifier->selectMonth(index);
        // The callbacks are made before _scheduling is assigned, hence the test.
        if (_scheduling)
            _scheduling->setPreview(preview());
    };
    callbacks.onSimulate = [this] { simulate(); };
    _scheduling = new SchedulingWidget(state().scheduleEnabled, _scheduleFields, preview(), callbacks);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"schedulingScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(_scheduling);
    return scroll;
}

QWidget *BatchDesignerDialog::buildActions()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *box = new QWidget;
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(20, 10, 20, 14);
    h->setSpacing(10);
    h->addStretch(1);
    // The handler tests for a running save itself and does not rely only on the disabled state set
    // by refreshSaving().
    _cancel = new CustomFilledButton(l.cancel(), [this] {
        if (!_notifier->isSaving())
            requestClose();
    });
    _cancel->setObjectName(u"cancel"_s);
    h->addWidget(_cancel);
    _save = new batch_designer::SaveButton(l.saveBatchJob(),
                                           [this] { startUserTask(this, u"Saving a batch job"_s, save()); });
    _save->setObjectName(u"save"_s);
    // Enter in the dialog goes to Save, unlike in the questions, where it goes to the refusing
    // button.
    DialogHost::setDefaultButton(_save);
    h->addWidget(_save);
    return box;
}

// Gives a snapshot of the schedule preview in the state. It does not follow later changes, so
// callers fetch a new one after selecting a month or simulating. The values are matched to
// SchedulePreview by position.
SchedulePreview BatchDesignerDialog::preview() const
{
    const BatchDesignerState &s = state();
    return {s.nextRunTimes, s.years, s.monthTabs, s.selectedMonthIndex, s.focusedDay};
}

// -------------------------------------------------------------------- steps

QList<BatchStepCard *> BatchDesignerDialog::cards() const
{
    // The order comes from the steps in the state, not from the map of cards; a step without a
    // live card is skipped.
    QList<BatchStepCard *> out;
    for (const BatchStep &s : state().steps)
        if (BatchStepCard *c = _cards.value(s.id()))
            out.append(c);
    return out;
}

// Returns null for an id that has no card.
BatchStepCard *BatchDesignerDialog::card(const QString &stepId) const
{
    return _cards.value(stepId);
}

bool BatchDesignerDialog::showsEmptyState() const
{
    return _stepPages->currentIndex() == 1;
}

// Brings the rows in line with the state: drops rows of vanished steps, makes rows for new ones,
// updates the rest and restores the order. Kept rows are the same widgets as before, so a reorder
// does not rebuild the cards.
void BatchDesignerDialog::refreshSteps()
{
    // This local holds the state that `steps` and the references in the loop point into, so it
    // must stay in scope until the end of the method.
    const auto held = _notifier->state();
    const QList<BatchStep> &steps = held->steps;
    _stepsTitle->setText(AppLocalizations::of().stepsCount(int(steps.size())));
    _stepPages->setCurrentIndex(steps.isEmpty() ? 1 : 0);

    // Rows of steps that are gone.
    QSet<QString> ids;
    for (const BatchStep &s : steps)
        ids.insert(s.id());
    for (auto it = _rows.begin(); it != _rows.end();) {
        // A row may be dropped from within its own card's remove callback, so its widget is
        // deleted later rather than at once. The card entry goes before the row entry because its
        // key is read from the iterator, and erase() supplies the next valid position.
        if (!ids.contains(it.key())) {
            if (it.value())
                it.value()->deleteLater();
            _cards.remove(it.key());
            it = _rows.erase(it);
        } else {
            ++it;
        }
    }
    // Take every row out, then put them back in list order (the stretch
    // stays last).
    for (const auto &row : std::as_const(_rows))
        if (row)
            _stepLayout->removeWidget(row);
    // After A, B, C becomes C, A, B, the rows have been taken out and go back at 0, 1 and 2, which
    // leaves the stretch behind them.
    for (int i = 0; i < steps.size(); ++i) {
        const BatchStep &step = steps.at(i);
        QWidget *row = _rows.value(step.id());
        BatchStepCard *card = _cards.value(step.id());
        if (!row) {
            row = new QWidget;
            row->setObjectName(u"row:"_s + step.id());
            // Rows keep their full height; the list scrolls instead.
            row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            auto *rv = new QVBoxLayout(row);
            rv->setContentsMargins(0, 0, 0, 0);
            rv->setSpacing(0);
            auto *connector = new batch_designer::StepConnector;
            connector->setObjectName(u"connector"_s);
            rv->addWidget(connector);
            // The callbacks capture the id rather than the index, since the index goes stale when
            // steps are moved or removed.
            const QString id = step.id();
            card = new BatchStepCard(
                step, i, held->getPreviousSteps(i),
                [this, id] {
                    // Looks up where the step is now: a card made at index 2 and since dragged to
                    // the top removes index 0. The loop ends right after removeStep(), which has
                    // changed the list it was walking.
                    for (int k = 0; k < state().steps.size(); ++k)
                        if (state().steps.at(k).id() == id) {
                            removeStep(k);
                            return;
                        }
                },
                [this, id](const BatchStep &changed) { updateStep(id, changed); });
            rv->addWidget(card);
            // Mouse events on the handle go through eventFilter() of this dialog, which runs the
            // drag.
            card->dragHandle()->installEventFilter(this);
            _rows.insert(step.id(), row);
            _cards.insert(step.id(), card);
        } else {
            // An existing card gets its new position and the steps now above it, both of which a
            // move or a removal can change.
            card->setStep(step, i, held->getPreviousSteps(i));
        }
        // Each row carries the arrow above its card, and the first row hides it: three steps show
        // two arrows. This is set on each refresh because a drag can change which row is first.
        row->findChild<QWidget *>(u"connector"_s)->setVisible(i > 0);
        _stepLayout->insertWidget(i, row);
    }
}

void BatchDesignerDialog::addStep()
{
    _notifier->addStep();
    refreshSteps();
    // Show the new card.
    if (BatchStepCard *c = _cards.value(state().steps.last().id()))
        QTimer::singleShot(0, this, [this, c = QPointer<BatchStepCard>(c)] {
            // This runs on a later turn of the event loop, when the layout has had a chance to
            // place the new card. The card may have been removed by then, hence the guarded
            // pointer.
            if (c)
                _stepScroll->ensureWidgetVisible(c);
        });
}

void BatchDesignerDialog::removeStep(int index)
{
    _notifier->removeStep(index);
    refreshSteps();
}

// newIndex is counted as in endDrag(): it names the gap before that position while the moved step
// is still in the list.
void BatchDesignerDialog::onReorder(int oldIndex, int newIndex)
{
    _notifier->reorder(oldIndex, newIndex);
    refreshSteps();
}

void BatchDesignerDialog::updateStep(const QString &stepId, const BatchStep &step)
{
    // The set and order of the rows stay the same here, so the cards are updated directly without
    // a full refreshSteps().
    _notifier->updateStep(stepId, step);
    // A new type changes what the steps below may refer to.
    const auto held = _notifier->state();
    for (int i = 0; i < held->steps.size(); ++i)
        if (BatchStepCard *c = _cards.value(held->steps.at(i).id()))
            c->setStep(held->steps.at(i), i, held->getPreviousSteps(i));
}

// --------------------------------------------------------------- dragging

bool BatchDesignerDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Runs a drag in three stages: a left press on a handle records the card, the first move to
    // another point starts the drag, and releasing the left button drops it. Handled events return
    // true and do not reach the handle.
    const auto type = event->type();
    // The cast below is valid only for mouse events, so other types leave here.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto *e = static_cast<QMouseEvent *>(event);
    const QPoint global = e->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
        for (const auto &card : std::as_const(_cards)) {
            if (card && card->dragHandle() == watched) {
                _drag = Drag();
                _drag.card = card;
                _drag.pressGlobal = global;
                return true;
            }
        }
        return false;
    }
    if (!_drag.card)
        return false;
    if (type == QEvent::MouseMove) {
        // A press and release at the same point never becomes active, so a plain click on the
        // handle moves nothing.
        if (!_drag.active && global != _drag.pressGlobal)
            beginDrag(_drag.card, global);
        if (_drag.active)
            moveDrag(global);
        return true;
    }
    // Presses and releases of other buttons during a drag get this far too; they are passed on and
    // the drag continues.
    if (e->button() == Qt::LeftButton) {
        if (_drag.active)
            endDrag(global);
        // endDrag() has already cleared this after a drag; here it also clears a click that never
        // became one.
        _drag = Drag();
        return true;
    }
    return false;
}

void BatchDesignerDialog::beginDrag(BatchStepCard *card, const QPoint &globalPos)
{
    QWidget *row = _rows.value(card->step().id());
    if (!row)
        return;
    _drag.active = true;
    // The picture is a child of the list but not in its layout, so it can be moved freely and
    // scrolls with the list.
    auto *floating = new QLabel(_stepList);
    floating->setObjectName(u"draggedStep"_s);
    // The card is captured before the dimming effect is set below; afterwards the picture would be
    // faded as well.
    floating->setPixmap(card->grab());
    auto *shadow = new QGraphicsDropShadowEffect(floating);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 110));
    floating->setGraphicsEffect(shadow);
    const QRect cardRect(card->mapTo(_stepList, QPoint(0, 0)), card->size());
    floating->setGeometry(cardRect);
    floating->show();
    floating->raise();
    _drag.floating = floating;
    // Remembers how far below the card's top the press was. A press at 130 on a card starting at
    // 100 gives 30, so a pointer at 200 later puts the picture's top at 170 and the card does not
    // jump.
    _drag.grabOffset = _stepList->mapFromGlobal(_drag.pressGlobal).y() - cardRect.top();
    auto *dim = new QGraphicsOpacityEffect(card);
    dim->setOpacity(0.3);
    // The card stays in its place, dimmed, to mark where it came from. It owns the effect, which
    // endDrag() removes.
    card->setGraphicsEffect(dim);
    moveDrag(globalPos);
}

void BatchDesignerDialog::moveDrag(const QPoint &globalPos)
{
    if (!_drag.floating)
        return;
    // The position is converted afresh on each move, because the list may have scrolled under the
    // pointer.
    const int y = _stepList->mapFromGlobal(globalPos).y();
    // Up to half of the picture may leave the list at either end: with a height of 80 in a list of
    // 400, its top stays between -40 and 360. The inner max keeps the upper bound at 0 or more,
    // since std::clamp needs a lower bound no greater than the upper one.
    const int top = std::clamp(y - _drag.grabOffset, -_drag.floating->height() / 2,
                               std::max(0, _stepList->height() - _drag.floating->height() / 2));
    _drag.floating->move(_drag.floating->x(), top);
    // Keeps 40 pixels visible above and below the pointer, which scrolls the list when the drag
    // nears an edge.
    _stepScroll->ensureVisible(0, y, 0, 40);
}

void BatchDesignerDialog::endDrag(const QPoint &globalPos)
{
    // The drop is judged by the middle of the floating picture, not by the pointer, so it does not
    // matter where on the card the user took hold.
    Q_UNUSED(globalPos);
    // The id is read before _drag is cleared, as it is needed to find the step's index below.
    const QString id = _drag.card ? _drag.card->step().id() : QString();
    int dropY = 0;
    if (_drag.floating) {
        dropY = _drag.floating->geometry().center().y();
        _drag.floating->deleteLater();
    }
    if (_drag.card)
        _drag.card->setGraphicsEffect(nullptr);
    _drag = Drag();
    int oldIndex = -1;
    // Ends up one past the last step whose middle lies above the drop. With middles at 50, 150,
    // 250 and 350, dropping the first card at 260 gives 3, the gap before the fourth. The dragged
    // card counts too, as it has kept its place.
    int newIndex = 0;
    const auto held = _notifier->state();
    for (int i = 0; i < held->steps.size(); ++i) {
        const QString rowId = held->steps.at(i).id();
        if (rowId == id)
            oldIndex = i;
        const BatchStepCard *c = _cards.value(rowId);
        if (c && QRect(c->mapTo(_stepList, QPoint(0, 0)), c->size()).center().y() < dropY)
            newIndex = i + 1;
    }
    // The gaps just before and just after the card both mean its present place: a card at index 1
    // does not move for 1 or 2. An oldIndex of -1 means the step is no longer in the list.
    if (oldIndex >= 0 && newIndex != oldIndex && newIndex != oldIndex + 1)
        onReorder(oldIndex, newIndex);
}

// ---------------------------------------------------------------- schedule

void BatchDesignerDialog::simulate()
{
    // A field that does not parse keeps its text and shows why.
    if (!_scheduling->checkFields())
        return;
    // On false the preview on screen is left as it was.
    if (!_notifier->previewSchedule())
        return;
    _scheduling->setPreview(preview());
}

// ------------------------------------------------------------------- saving

QString BatchDesignerDialog::titleErrorText() const
{
    // isHidden() tells whether the label itself was hidden, while isVisible() would also be false
    // whenever the dialog is not on screen. An error is therefore reported even before the dialog
    // is shown.
    return _titleError->isHidden() ? QString() : _titleError->text();
}

QString BatchDesignerDialog::headerTitle() const
{
    return _header->text();
}

void BatchDesignerDialog::refreshTitleError()
{
    // Without an error in the state, the text is cleared and the line hidden.
    _titleError->setText(state().titleError.value_or(QString()));
    _titleError->setVisible(state().titleError.has_value());
}

void BatchDesignerDialog::refreshSaving()
{
    const AppLocalizations &l = AppLocalizations::of();
    // The cast relies on buildActions(), which creates _save as a SaveButton; a different kind of
    // button there would break it.
    auto *save = static_cast<batch_designer::SaveButton *>(_save);
    const bool saving = state().isSaving;
    save->setText(saving ? l.savingBatchJob() : l.saveBatchJob());
    save->setEnabledState(!saving);
    save->setBusy(saving);
    _cancel->setEnabledState(!saving);
}

QCoro::Task<> BatchDesignerDialog::save()
{
    using Outcome = BatchDesignerSave::Outcome;
    const AppLocalizations &l = AppLocalizations::of();
    // The dialog can be destroyed during any of the waits below. This pointer then turns null and
    // is tested before a member is touched again.
    const QPointer<BatchDesignerDialog> self(this);
    BatchDesignerSave result = co_await _notifier->save(_titleField->text());
    // The job's stored steps could not be read and saving would replace them, so the user is
    // asked. Refusing ends the save and leaves the dialog open with its entries.
    if (result.outcome == Outcome::replaceUnconfirmed) {
        if (!self)
            co_return;
        const bool replace = co_await batch_designer::askQuestion(this, l.saveBatchJob(),
                                                                  l.batchJobReplaceUnreadableSteps(), l.cancel(),
                                                                  l.save(), u"replaceStepsQuestion"_s);
        if (!self || !replace)
            co_return;
        // The consent is recorded before the second attempt. The title is read again, so that
        // attempt uses the text now in the field.
        _notifier->confirmReplaceSteps();
        result = co_await _notifier->save(_titleField->text());
    }
    // A dialog that is gone or already closing is left alone, whatever the result was.
    if (!self || _closing)
        co_return;
    switch (result.outcome) {
    case Outcome::saved: {
        // The host window and the callback are copied to locals before closeNow(), since closing
        // can destroy this object and nothing after it may use members. The notice goes to the
        // parent window because this one is closing, and the host is guarded in case the callback
        // destroys it.
        const QPointer<QWidget> host = window()->parentWidget() ? window()->parentWidget()->window() : window();
        const std::function<void()> onSaved = _onSaved;
        closeNow();
        if (onSaved)
            onSaved();
        if (host)
            showSnackBar(host, result.created ? l.batchJobCreated() : l.batchJobUpdated(),
                         currentTheme().inverseSurface, batch_designer::kNoticeTime);
        break;
    }
    case Outcome::titleRefused:
        refreshTitleError();
        break;
    case Outcome::invalidSchedule:
        // Shows the tab selected in the state before checkFields() marks the fields and the first
        // invalid one takes the focus.
        refreshTabStrip();
        _scheduling->checkFields();
        _scheduleFields[size_t(result.invalidFields.first())]->setFocus();
        break;
    case Outcome::emptySchedule:
        refreshTabStrip();
        break;
    // (The workflow has shown these two as failed().)
    case Outcome::noSteps:
    case Outcome::failed:
    case Outcome::busy:
    case Outcome::replaceUnconfirmed:
        break;
    }
}

// ------------------------------------------------------------------ closing

QCoro::Task<bool> BatchDesignerDialog::onWillPop()
{
    // Without changes there is nothing to lose, so closing is allowed with no question.
    if (!state().hasChanges)
        co_return true;
    const AppLocalizations &l = AppLocalizations::of();
    co_return co_await batch_designer::askQuestion(this, l.discardChangesTitle(), l.discardChangesMessage(),
                                                   l.cancel(), l.discard(), u"discardQuestion"_s);
}

QCoro::Task<> BatchDesignerDialog::closeRequested()
{
    // A second request while the question is open, such as another Escape, is dropped; otherwise
    // the questions would pile up.
    if (_askingToClose)
        co_return;
    _askingToClose = true;
    const QPointer<BatchDesignerDialog> self(this);
    const bool go = co_await onWillPop();
    // Tested before the flag is cleared, because the flag is a member of the dialog that may be
    // gone.
    if (!self)
        co_return;
    // Cleared after a refusal too, so that the next attempt to close asks again.
    _askingToClose = false;
    if (go)
        closeNow();
}

// A plain function that buttons can call; it starts the check as a task and returns before the
// answer is known.
void BatchDesignerDialog::requestClose()
{
    startUserTask(this, u"Closing the batch designer"_s, closeRequested());
}

void BatchDesignerDialog::closeNow()
{
    // Must be set before the signal: the handler of closed() closes the frame, whose done() would
    // otherwise start the close check again instead of letting go.
    _closing = true;
    Q_EMIT closed();
}
