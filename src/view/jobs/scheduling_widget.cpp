/*
 * Draws a job schedule as five text fields, month tabs, a calendar with the run days marked and a
 * table of ten run times, once as an editor panel and once as a read-only dialog. Neither view
 * works out run times: a SchedulePreview comes in from outside, and ScheduleTimeTable::setPreview
 * spreads it over tabs, calendar and table. A click on a tab travels back through callbacks: the
 * panel passes it to its owner and relies on a new preview coming in, while the dialog changes its
 * own copy, redraws and then reports the month. The five fields keep one order throughout: minute,
 * hour, day of week, day of month, month.
 */
#include "view/jobs/scheduling_widget.h"

#include "l10n/localization_scope.h"
#include "service/jobs/job_config.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/input_helpers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextCharFormat>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
// Plain text format keeps a translation that happens to hold markup characters from being read as
// rich text. The label has no parent until the caller adds it to a layout.
QLabel *heading(const QString &text, bool boldUnderlined)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (boldUnderlined) {
        QFont f = l->font();
        f.setBold(true);
        f.setUnderline(true);
        l->setFont(f);
    }
    return l;
}
} // namespace

// The caller's line edit is not copied: adding it to the layout makes it a child of the returned
// row, so it is destroyed with that row. The caller may keep its pointer for reading and writing
// the text, but not beyond the life of the row.
QWidget *buildNumberInputField(const QString &label, QLineEdit *controller, int min, int max, bool readonly,
                               bool showRange)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(6);
    auto *name = new QLabel(label + u":"_s);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(100);
    name->setWordWrap(true);
    h->addWidget(name);
    controller->setFixedWidth(70);
    QFont f = controller->font();
    f.setPointSize(12);
    controller->setFont(f);
    controller->setReadOnly(readonly);
    // A read-only field gets no input filter, so its min and max matter only if the range hint is
    // shown.
    if (!readonly)
        CustomRangeFormatter(min, max).attach(controller);
    h->addWidget(controller);
    if (showRange) {
        auto *hint = new QLabel(AppLocalizations::of().schedulingRangeHint(min, max));
        hint->setMinimumWidth(70);
        hint->setStyleSheet(u"color: %1;"_s.arg(currentTheme().muted().name()));
        h->addWidget(hint);
    }
    h->addStretch(1);
    return row;
}

// ------------------------------------------------------------------ calendar

RunCalendar::RunCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    // The range is fixed when the calendar is made: from the first day of the current year to the
    // last day of the year a hundred years on.
    const QDate today = QDate::currentDate();
    setMinimumDate(QDate(today.year(), 1, 1));
    setMaximumDate(QDate(today.year() + 100, 12, 31));
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setGridVisible(false);
    setLocale(QLocale());
    // The calendar only shows: no selection, whose highlight (the theme's
    // selection colour, under the application style sheet) hid today's
    // number, drawn in the same colour.
    setSelectionMode(QCalendarWidget::NoSelection);
    if (auto *view = findChild<QAbstractItemView *>())
        view->setStyleSheet(u"QAbstractItemView { selection-background-color: transparent; }"_s);
    // Weekend names in a red that reads; the month's arrows in the colour of
    // the text on the navigation bar (the theme's accent).
    const AppTheme &t = currentTheme();
    // These formats colour the weekday names in the header. The day numbers get their colours in
    // paintCell, which does not look at the weekday.
    QTextCharFormat weekend;
    weekend.setForeground(t.error);
    setWeekdayTextFormat(Qt::Saturday, weekend);
    setWeekdayTextFormat(Qt::Sunday, weekend);
    // One pixmap serves both arrows: the previous-month button gets it mirrored left to right, so
    // the two match in size and colour. The buttons are found by the object names Qt gives them
    // inside QCalendarWidget; if a name is not found, that button keeps its standard icon.
    const QPixmap next = tintedIcon(tarnIcon(u"chevron_right"_s), QSize(20, 20), t.onFirstAccent(), devicePixelRatioF());
    if (auto *b = findChild<QToolButton *>(u"qt_calendar_nextmonth"_s))
        b->setIcon(QIcon(next));
    if (auto *b = findChild<QToolButton *>(u"qt_calendar_prevmonth"_s))
        b->setIcon(QIcon(QPixmap::fromImage(next.toImage().mirrored(true, false))));
}

// Replaces the marked days rather than adding to them. Several runs on one day become a single
// entry, since only the date is kept, and updateCells is needed to repaint the page that is
// already showing.
void RunCalendar::setRunTimes(const QList<QDateTime> &runTimes)
{
    _runDays.clear();
    for (const QDateTime &t : runTimes)
        _runDays.insert(t.date());
    updateCells();
}

// Draws the whole cell without calling the base class, so anything a cell should show, such as a
// mark for the selected date, has to be painted here.
void RunCalendar::paintCell(QPainter *painter, const QRect &rect, QDate date) const
{
    const AppTheme &t = currentTheme();
    // A cell of a neighbouring month returns before the run check, so a run on such a day is
    // marked only once its own month is the page shown.
    if (date.month() != monthShown() || date.year() != yearShown()) {
        // The neighbouring months' days, dimmer but readable.
        painter->save();
        painter->setPen(t.mutedOn(palette().color(QPalette::Base)));
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
        return;
    }
    // The painter is handed in from outside, so its state is saved and restored; otherwise the
    // bold font of today or the brush of a run day could carry over to what is painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect inner = rect.adjusted(2, 2, -2, -2);
    if (_runDays.contains(date)) {
        // The shorter side sets the diameter, so the mark stays round in a wide cell. A cell of 40
        // by 24 leaves an inner area of 36 by 20 and gets a circle 20 across.
        const int d = std::min(inner.width(), inner.height());
        const QRect circle(inner.center().x() - d / 2, inner.center().y() - d / 2, d, d);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x90, 0xCA, 0xF9));
        painter->drawEllipse(circle);
        // The circle has the same light blue in every theme, so its number is black rather than
        // the theme's text colour. If today has a run, it is told apart by the bold font alone, as
        // the link colour is used just for days without a run.
        painter->setPen(Qt::black);
    } else {
        painter->setPen(date == QDate::currentDate() ? t.link() : t.text);
    }
    QFont f = painter->font();
    f.setPointSize(9);
    if (date == QDate::currentDate())
        f.setBold(true);
    painter->setFont(f);
    painter->drawText(inner, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

// --------------------------------------------------------------- time table

ScheduleTimeTable::ScheduleTimeTable(bool boldHeadings, std::function<void(int)> onSelectMonth, QObject *parent)
    : QObject(parent), _onSelectMonth(std::move(onSelectMonth))
{
    const AppLocalizations &l = AppLocalizations::of();
    // Neither this column nor the list column gets a parent here. The user of this object must put
    // both into a layout, whose widget then owns them; this object keeps plain pointers to them.
    _timeColumn = new QWidget;
    auto *tv = new QVBoxLayout(_timeColumn);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->addWidget(heading(l.schedulingTimeTable(), boldHeadings));
    _tabStrip = new QWidget;
    _tabLayout = new QHBoxLayout(_tabStrip);
    _tabLayout->setContentsMargins(0, 0, 0, 0);
    _tabLayout->setSpacing(2);
    // The stretch stays the last item of the strip and pushes the tabs to the left; setPreview
    // inserts the tabs in front of it.
    _tabLayout->addStretch(1);
    // The scroll area keeps a long row of tabs from forcing the column wider. With both bars off,
    // the fixed 24 pixels are left to the tabs, which are 22 high.
    auto *tabScroll = new QScrollArea;
    tabScroll->setObjectName(u"monthTabs"_s);
    tabScroll->setWidget(_tabStrip);
    tabScroll->setWidgetResizable(true);
    tabScroll->setFixedHeight(24);
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tv->addWidget(tabScroll);
    _calendar = new RunCalendar;
    _calendar->setObjectName(u"runCalendar"_s);
    auto *calFrame = new QFrame;
    calFrame->setFrameShape(QFrame::Box);
    calFrame->setStyleSheet(u"QFrame { border: 1px solid grey; }"_s);
    auto *cf = new QVBoxLayout(calFrame);
    cf->setContentsMargins(1, 1, 1, 1);
    cf->addWidget(_calendar);
    _calendar->setStyleSheet(QString());
    tv->addWidget(calFrame, 1);

    _listColumn = new QWidget;
    auto *lv = new QVBoxLayout(_listColumn);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(heading(l.schedulingList(), boldHeadings));
    _table = new QTableWidget(10, 2);
    _table->setObjectName(u"runTable"_s);
    _table->horizontalHeader()->hide();
    _table->verticalHeader()->hide();
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setFocusPolicy(Qt::NoFocus);
    // The number column is as wide as "10" needs; the run times take the rest.
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->installEventFilter(this);
    // The ten rows share the height of the table evenly, however tall the layout makes it.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    QFont f = _table->font();
    f.setPointSize(9);
    _table->setFont(f);
    // Both cells of each row are filled now because setPreview writes to item(r, 1) without a null
    // check. A change to the number of rows must be made here, in the table's size and in
    // setPreview together.
    for (int r = 0; r < 10; ++r) {
        auto *n = new QTableWidgetItem(QString::number(r + 1));
        n->setTextAlignment(Qt::AlignCenter);
        _table->setItem(r, 0, n);
        auto *when = new QTableWidgetItem;
        when->setTextAlignment(Qt::AlignCenter);
        _table->setItem(r, 1, when);
    }
    lv->addWidget(_table, 1);
}

bool ScheduleTimeTable::eventFilter(QObject *watched, QEvent *event)
{
    // Measured at each resize instead of once in the constructor, so the width follows the font
    // the table has by then. The 16 pixels are room around the digits.
    if (watched == _table && event->type() == QEvent::Resize)
        _table->setColumnWidth(0, _table->fontMetrics().horizontalAdvance(u"10"_s) + 16);
    // The resize is not swallowed: the table still handles it after the column width is set.
    return QObject::eventFilter(watched, event);
}

// Rebuilds the tabs from nothing and overwrites calendar and table, so it may be called any number
// of times, also from within a tab's click. It does not call the month callback, so a receiver can
// answer a click with a new preview without starting a loop.
void ScheduleTimeTable::setPreview(const SchedulePreview &preview)
{
    // A tab may be the sender of the tap that brought this preview.
    for (QPushButton *b : std::as_const(_tabs)) {
        // Until the event loop deletes it, the old button is still a child of the strip. Hiding it
        // keeps it from showing among the new tabs, and taking it out of the layout makes the
        // insert positions below count from 0 again.
        b->hide();
        _tabLayout->removeWidget(b);
        b->deleteLater();
    }
    _tabs.clear();
    // With runs in two or more years a bare month number could stand for either year, so the tabs
    // carry the year and are twice as wide. Runs from December to January give labels of the form
    // yyyy-MM; runs within one year give just "12" or "01".
    const bool withYear = preview.years.size() >= 2;
    _selected = preview.selectedMonth;
    for (int i = 0; i < preview.months.size(); ++i) {
        auto *b = new QPushButton(preview.months.at(i).toString(withYear ? u"yyyy-MM"_s : u"MM"_s));
        b->setCheckable(true);
        b->setChecked(i == preview.selectedMonth);
        b->setFixedSize(withYear ? 80 : 40, 22);
        b->setFlat(true);
        const AppTheme &t = currentTheme();
        b->setStyleSheet(u"QPushButton { border: 1px solid %1; border-radius: 4px; padding: 0; }"
                         " QPushButton:checked { background: %2; color: %3; }"_s
                             .arg(t.divider.name(), t.firstAccent().name(), t.onFirstAccent().name()));
        // The captured index is a position in the months of this preview. It stays right because
        // the tabs are replaced whenever a new preview arrives.
        connect(b, &QPushButton::clicked, this, [this, i] { tapMonthTab(i); });
        _tabLayout->insertWidget(i, b);
        _tabs.append(b);
    }
    // A preview without a focused day has an invalid QDate, and the calendar then opens on the
    // current month.
    const QDate focus = preview.focusedDay.isValid() ? preview.focusedDay : QDate::currentDate();
    _calendar->setCurrentPage(focus.year(), focus.month());
    _calendar->setSelectedDate(focus);
    _calendar->setRunTimes(preview.runTimes);
    // The table takes the first ten runs in the order given, while the calendar marks all of them.
    // Rows past the end are cleared, so with 3 runs rows 4 to 10 lose any text left from an
    // earlier preview.
    for (int r = 0; r < 10; ++r)
        _table->item(r, 1)->setText(r < preview.runTimes.size()
                                        ? preview.runTimes.at(r).toString(u"yyyy-MM-dd HH:mm"_s)
                                        : QString());
}

QStringList ScheduleTimeTable::monthTabLabels() const
{
    QStringList labels;
    for (QPushButton *b : _tabs)
        labels.append(b->text());
    return labels;
}

// Sets the state of all tabs by hand because a click toggles a checkable button: a second click on
// the chosen tab would otherwise leave it unchecked. setChecked does not emit clicked, so this
// does not call itself again.
void ScheduleTimeTable::tapMonthTab(int index)
{
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs.at(i)->setChecked(i == index);
    _selected = index;
    // The callback comes last because it may lead straight back into setPreview, which replaces
    // the tabs and _selected.
    if (_onSelectMonth)
        _onSelectMonth(index);
}

// ------------------------------------------------------------- editor panel

SchedulingWidget::SchedulingWidget(bool enableScheduling, std::array<QLineEdit *, 5> fields,
                                   const SchedulePreview &preview, Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _callbacks(std::move(callbacks))
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(8);
    _enable = new QCheckBox(l.schedulingToggleText());
    _enable->setObjectName(u"enableScheduling"_s);
    _enable->setChecked(enableScheduling);
    // Connected after the box has its first state, so building the panel does not report a change
    // and the slot cannot run before _simulate exists.
    connect(_enable, &QCheckBox::toggled, this, [this](bool on) {
        _simulate->setEnabledState(on);
        if (_callbacks.onEnableChanged)
            _callbacks.onEnableChanged(on);
    });
    v->addWidget(_enable);

    auto *fieldsRow = new QHBoxLayout;
    auto *fieldsCol = new QVBoxLayout;
    // Labels, bounds, object names, fields and error labels are matched by index alone. The
    // caller's array must have the same order, in which day of week comes before day of month,
    // unlike in a crontab line.
    const std::array<QString, 5> labels{l.schedulingMinute(), l.schedulingHour(), l.schedulingDayOfWeek(),
                                        l.schedulingDayOfMonth(), l.schedulingMonth()};
    const std::array<std::pair<int, int>, 5> bounds{{{0, 59}, {0, 23}, {0, 6}, {1, 31}, {1, 12}}};
    const std::array<QString, 5> names{u"minutes"_s, u"hours"_s, u"daysOfWeek"_s, u"daysOfMonth"_s, u"months"_s};
    for (size_t i = 0; i < 5; ++i) {
        fields[i]->setObjectName(names[i]);
        fieldsCol->addWidget(buildNumberInputField(labels[i], fields[i], bounds[i].first, bounds[i].second));
        auto *error = new QLabel;
        error->setObjectName(names[i] + u"Error"_s);
        error->setTextFormat(Qt::PlainText);
        // The indent of 106 is the label's width of 100 plus the row's spacing of 6, so the error
        // starts right under the field. It has to change along with buildNumberInputField.
        error->setContentsMargins(106, 0, 0, 0);
        error->setStyleSheet(u"color: %1;"_s.arg(currentTheme().error.name()));
        error->hide();
        fieldsCol->addWidget(error);
        _fieldErrors[i] = error;
        _fields[i] = fields[i];
        // Edits are ignored until checkFields has run once, so a user is not shown errors while
        // first filling in the fields.
        connect(fields[i], &QLineEdit::textChanged, this, [this] {
            if (_checking)
                checkFields();
        });
    }
    fieldsRow->addLayout(fieldsCol, 1);
    auto *legend = new QLabel(l.schedulingLegends());
    legend->setTextFormat(Qt::PlainText);
    legend->setWordWrap(true);
    legend->setFixedWidth(250);
    QFont small = legend->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    legend->setFont(small);
    legend->setStyleSheet(u"color: %1;"_s.arg(currentTheme().muted().name()));
    fieldsRow->addWidget(legend);
    v->addLayout(fieldsRow);

    _simulate = new CustomFilledButton(l.schedulingSimulate(), [this] {
        // The box is asked again at the click, so onSimulate runs only while scheduling is on,
        // whatever state the button is in.
        if (_enable->isChecked() && _callbacks.onSimulate)
            _callbacks.onSimulate();
    }, enableScheduling);
    _simulate->setObjectName(u"simulate"_s);
    auto *simRow = new QHBoxLayout;
    simRow->addStretch(1);
    simRow->addWidget(_simulate);
    simRow->addStretch(1);
    v->addLayout(simRow);

    // A tab click here changes just the checked tab. The calendar page stays where it is until the
    // owner answers with setPreview.
    _timeTable = new ScheduleTimeTable(false, [this](int i) {
        if (_callbacks.onMonthSelected)
            _callbacks.onMonthSelected(i);
    }, this);
    auto *cols = new QHBoxLayout;
    cols->addWidget(_timeTable->timeTableColumn(), 1);
    cols->addWidget(_timeTable->runListColumn(), 1);
    v->addLayout(cols, 1);
    _timeTable->timeTableColumn()->setMinimumHeight(230);
    setPreview(preview);
}

void SchedulingWidget::setEnableScheduling(bool on)
{
    // If this changes the box, toggled fires and the owner's onEnableChanged is called as if the
    // user had clicked. If the box already has this state there is no signal, and the next line
    // alone brings the button into line.
    _enable->setChecked(on);
    _simulate->setEnabledState(on);
}

void SchedulingWidget::setFieldError(int field, const QString &text)
{
    // A field number outside 0 to 4 is ignored.
    if (field < 0 || field >= int(_fieldErrors.size()))
        return;
    _fieldErrors[size_t(field)]->setText(text);
    _fieldErrors[size_t(field)]->setVisible(!text.isEmpty());
}

bool SchedulingWidget::checkFields()
{
    // Never reset, so from the first check on, each edit of any field runs this method again for
    // all five.
    _checking = true;
    std::array<QString, 5> texts;
    for (size_t i = 0; i < 5; ++i)
        texts[i] = _fields[i]->text();
    // The list holds the positions of the bad fields. If just the hour is wrong it is [1]: the
    // hour gets the error text, the other four are passed an empty text that hides theirs, and the
    // result is false.
    const QList<int> invalid = invalidScheduleFields(texts);
    for (int i = 0; i < 5; ++i)
        setFieldError(i, invalid.contains(i) ? AppLocalizations::of().batchScheduleFieldInvalid() : QString());
    return invalid.isEmpty();
}

QString SchedulingWidget::fieldError(int field) const
{
    // Asks isHidden and not isVisible, because a label counts as invisible while its window is not
    // shown. The error can therefore be read before the panel appears on screen.
    if (field < 0 || field >= int(_fieldErrors.size()) || _fieldErrors[size_t(field)]->isHidden())
        return {};
    return _fieldErrors[size_t(field)]->text();
}

void SchedulingWidget::setPreview(const SchedulePreview &preview)
{
    _timeTable->setPreview(preview);
}

// ------------------------------------------------------------ caption, arrow

SimulatedScheduleWidget::SimulatedScheduleWidget(QWidget *parent) : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addStretch(1);
    const auto caption = [](const QString &text) {
        auto *l = new QLabel(text);
        QFont f = l->font();
        f.setPointSize(16);
        f.setBold(true);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    v->addWidget(caption(u"Simulated"_s));
    auto *arrow = new ArrowPainter(currentTheme().onSurface);
    // The arrow paints itself and has no size hint, so without a fixed size the layout could
    // shrink it to nothing.
    arrow->setFixedSize(120, 14);
    v->addWidget(arrow, 0, Qt::AlignHCenter);
    v->addWidget(caption(u"Schedule"_s));
    v->addStretch(1);
}

ArrowPainter::ArrowPainter(const QColor &color, QWidget *parent) : QWidget(parent), _color(color) {}

void ArrowPainter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A shaft of 2 pixels along the middle and a head as high as the widget.
    const double w = width();
    const double h = height();
    // At 120 by 14 the shaft runs from x 0 to 110 and y 6 to 8, and the head from x 104 to the tip
    // at 120. The overlap of 6 pixels hides the shaft's square end inside the head. In a widget
    // narrower than 10 pixels the shaft's length is held at 0 instead of going negative.
    p.fillRect(QRectF(0, h / 2 - 1, std::max(0.0, w - 10), 2), _color);
    QPainterPath head;
    head.moveTo(w, h / 2);
    head.lineTo(w - 16, 0);
    head.lineTo(w - 16, h);
    head.closeSubpath();
    p.fillPath(head, _color);
}

// ------------------------------------------------------- information dialog

namespace {
// Moves both columns of the table into the new widget, which owns them from then on. The fields
// arrive as text and are shown in line edits of their own, so the dialog has no tie to the
// editor's fields.
QWidget *schedulingDialogContent(std::array<QString, 5> fields, ScheduleTimeTable *table)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *content = new QWidget;
    content->setObjectName(u"scheduleInfoContent"_s);
    content->setFixedSize(950, 340);
    content->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the background is not passed on to the labels, fields
    // and calendar inside it.
    content->setStyleSheet(u"#scheduleInfoContent { background: %1; }"_s.arg(currentTheme().surfaceBright.name()));
    auto *h = new QHBoxLayout(content);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(16);
    auto *settings = new QVBoxLayout;
    settings->addWidget(heading(l.schedulingSettings(), true));
    const std::array<QString, 5> labels{l.schedulingMinute(), l.schedulingHour(), l.schedulingDayOfWeek(),
                                        l.schedulingDayOfMonth(), l.schedulingMonth()};
    for (size_t i = 0; i < 5; ++i) {
        auto *edit = new QLineEdit(fields[i]);
        // The two zeros have no effect: a read-only field has no filter and the range hint is
        // switched off.
        settings->addWidget(buildNumberInputField(labels[i], edit, 0, 0, true, false));
    }
    settings->addStretch(1);
    h->addLayout(settings);
    h->addWidget(new SimulatedScheduleWidget);
    h->addWidget(table->timeTableColumn(), 3);
    h->addWidget(table->runListColumn(), 2);
    return content;
}
} // namespace

SchedulingDialog::SchedulingDialog(std::array<QString, 5> fields, const SchedulePreview &preview,
                                   std::function<void(int)> onMonthSelected, QWidget *parent)
    : QDialog(parent), _preview(preview), _onMonthSelected(std::move(onMonthSelected))
{
    setModal(true);
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Must exist before the content is built, since the content takes over its two columns.
    _timeTable = new ScheduleTimeTable(true, [this](int i) { onSelectMonth(i); }, this);
    auto *close = new CustomFilledButton(AppLocalizations::of().close(), [this] { DialogHost::closeDialog(this); });
    close->setObjectName(u"close"_s);
    auto *frame = new CustomDialog(CustomDialog::titleLabel(AppLocalizations::of().jobScheduleInformation()),
                                   schedulingDialogContent(fields, _timeTable), {close});
    // The frame is used as a plain widget inside this dialog.
    frame->setWindowFlags(Qt::Widget);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(frame);
    _timeTable->setPreview(_preview);
}

SchedulingDialog *SchedulingDialog::show(QWidget *context, std::array<QString, 5> fields,
                                         const SchedulePreview &preview, std::function<void(int)> onMonthSelected)
{
    // The parent is the whole window around the context rather than the widget itself; without a
    // context it is the main page.
    auto *d = new SchedulingDialog(fields, preview, std::move(onMonthSelected),
                                   context ? context->window() : MainPageContext::get());
    DialogHost::open(d, true);
    return d;
}

void SchedulingDialog::onSelectMonth(int index)
{
    // A position outside the months leaves the preview as it is and reports nothing.
    if (index < 0 || index >= _preview.months.size())
        return;
    _preview.selectedMonth = index;
    // The months are stored as first days, so this turns the calendar to the chosen month. With
    // January, February and March in the list, index 2 focuses the first of March.
    _preview.focusedDay = _preview.months.at(index);
    // Runs inside the clicked tab's own signal and replaces that tab, which works because
    // setPreview defers the deletion. The opener is told afterwards, when selectedTab and
    // focusedDay already give the new month.
    _timeTable->setPreview(_preview);
    if (_onMonthSelected)
        _onMonthSelected(index);
}
