/*
 * Shows one batch job's run as it happens: the ordered steps with their states beside a coloured
 * log, with a header and a footer that switch from running to the result. Putting the widget on
 * screen starts the run, through a queued call that creates a BatchRunSession. Each change the
 * session signals leads to refresh(), which copies the session's state into members and then sets
 * the widgets from them. Until refresh() finds the session no longer running, closing is refused
 * and Cancel stays on offer. The static show() wraps the view in a modal dialog and hands the
 * run's success back to the awaiting caller.
 */
#include "view/batch/batch_run_monitor.h"

#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/explorer/explorer_widgets.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/main/main_page.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace batch_run_monitor_detail {
const QColor kGreen(0x43, 0xA0, 0x47);
// Text on the light badges and lines on the log's background (4.5:1 and more).
const QColor kDarkGreen(0x1B, 0x5E, 0x20);
// Background of the success badge, and also the text colour of success lines in the log when the
// theme is dark.
const QColor kLightGreen(0xC8, 0xE6, 0xC9);
const QColor kDarkRed(0xB7, 0x1C, 0x1C);
const QColor kLightRed(0xFF, 0xCD, 0xD2);

// Asks the theme on each call; a stored colour would go stale when the theme changes.
QColor outlineColor()
{
    return currentTheme().divider;
}

QColor mutedText()
{
    return currentTheme().muted();
}

// Scales for the screen of `w`, so that the icon stays sharp on a high-density display; without a
// widget the ratio is 1.
QPixmap iconPixmap(const QString &name, int size, const QColor &color, const QWidget *w)
{
    return tintedIcon(tarnIcon(name), QSize(size, size), color, w ? w->devicePixelRatioF() : 1.0);
}

// An empty circle: the icon of a step that has not started.
QPixmap pendingCircle(int size, const QColor &color, qreal dpr)
{
    // The pixmap holds size × dpr real pixels but is painted in logical units: at size 20 and a
    // ratio of 2 it is 40 pixels wide, and the drawing below still counts to 20.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined until it is filled, so this has to come before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2));
    // The 2-wide pen reaches 1 beyond the rectangle on each side. At size 20 the rectangle runs
    // from 2 to 18 and the ring from 1 to 19, so nothing is cut off.
    p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    return pm;
}

// One step of the step list: its state icon, id and type.
class StepItem : public QFrame {
public:
    StepItem(const BatchStep &step, QWidget *parent = nullptr)
        : QFrame(parent), _id(step.id()), _icon(new QLabel), _spinner(new ProgressSpinner(20)),
          _idLabel(new ElidedLabel(step.id())),
          _typeLabel(new QLabel(BatchExecutionMonitor::stepTypeLabel(step.type())))
    {
        setObjectName(u"batchStepItem"_s);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(10);
        _icon->setFixedSize(20, 20);
        row->addWidget(_icon, 0, Qt::AlignVCenter);
        row->addWidget(_spinner, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        QFont f = _idLabel->font();
        f.setWeight(QFont::DemiBold);
        _idLabel->setFont(f);
        QFont small = _typeLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        _typeLabel->setFont(small);
        // The label text is shown literally, never read as rich text.
        _typeLabel->setTextFormat(Qt::PlainText);
        texts->addWidget(_idLabel);
        texts->addWidget(_typeLabel);
        row->addLayout(texts, 1);
        // Has to follow the addWidget calls: they make the icon and spinner children of this item,
        // while showing a widget that has no parent would open it as a window.
        setStatus(BatchExecutionMonitor::StepStatus::pending);
    }
    QString id() const { return _id; }
    BatchExecutionMonitor::StepStatus status() const { return _status; }
    // Sets the icon, frame and text colours for a state. It does the full work even when the state
    // is unchanged, which applyTheme() relies on to recolour the item; refresh() compares first to
    // avoid that cost.
    void setStatus(BatchExecutionMonitor::StepStatus status)
    {
        using S = BatchExecutionMonitor::StepStatus;
        _status = status;
        const AppTheme &t = currentTheme();
        // Spinner and icon share one place in the row, so exactly one of them may be visible at a
        // time.
        _spinner->setVisible(status == S::running);
        _icon->setVisible(status != S::running);
        switch (status) {
        case S::pending:
            _icon->setPixmap(pendingCircle(20, outlineColor(), devicePixelRatioF()));
            break;
        case S::running:
            break;
        case S::completed:
            _icon->setPixmap(iconPixmap(u"check_circle"_s, 20, kGreen, this));
            break;
        case S::failed:
            _icon->setPixmap(iconPixmap(u"error"_s, 20, t.error, this));
            break;
        }
        const QColor idColour = status == S::pending ? mutedText() : t.text;
        QString style = u"#batchStepItem { background: transparent; border: none; }"_s;
        // A running step alone gets a tinted, outlined frame. The selector names the item, so the
        // frame does not spread to the labels inside it.
        if (status == S::running)
            style = u"#batchStepItem { background: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
                AppTheme::withAlpha(t.primary, 40).name(QColor::HexArgb),
                AppTheme::withAlpha(t.primary, 128).name(QColor::HexArgb));
        setStyleSheet(style + u" QLabel { background: transparent; border: none; }"_s);
        // The colours go on the labels themselves because a widget's own style sheet outranks the
        // general label colour set by the monitor's sheet.
        _idLabel->setStyleSheet(u"color: %1;"_s.arg(idColour.name(QColor::HexArgb)));
        _typeLabel->setStyleSheet(u"color: %1;"_s.arg(mutedText().name(QColor::HexArgb)));
    }

private:
    QString _id;
    QLabel *_icon;
    ProgressSpinner *_spinner;
    ElidedLabel *_idLabel;
    QLabel *_typeLabel;
    BatchExecutionMonitor::StepStatus _status = BatchExecutionMonitor::StepStatus::pending;
};

// The short line between two steps of the list.
class StepConnector : public QWidget {
public:
    // `above` is the step whose completion turns this line green. It is not owned; both widgets
    // live in the same step list.
    explicit StepConnector(StepItem *above) : _above(above) { setFixedHeight(14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const bool done = _above && _above->status() == BatchExecutionMonitor::StepStatus::completed;
        // Lines up with the step icons: the item's left margin is 8 and its icon 20 wide, so the
        // icon's centre is at 18, and a 2-wide bar starting at 17 straddles it.
        p.fillRect(QRect(8 + 9, 0, 2, height()), done ? kGreen : AppTheme::withAlpha(outlineColor(), 77));
    }

private:
    // Read at paint time. The item does not tell the connector about a new state, so refresh()
    // must ask for the repaint.
    StepItem *_above;
};

// Returns a line without a parent; the layout it is added to takes it over. Its colour comes from
// applyTheme() by object name, which all dividers share.
QFrame *divider(Qt::Orientation o)
{
    auto *d = new QFrame;
    d->setObjectName(u"batchMonitorDivider"_s);
    if (o == Qt::Horizontal)
        d->setFixedHeight(1);
    else
        d->setFixedWidth(1);
    return d;
}
} // namespace batch_run_monitor_detail

namespace brm = batch_run_monitor_detail;

// There is no default case, so a compiler with switch warnings on points out a new type that lacks
// a label. The unknown type, or a value outside the enum, ends at the last return.
QString BatchExecutionMonitor::stepTypeLabel(BatchStepType type)
{
    switch (type) {
    case BatchStepType::mkdir:
        return u"Create Folder"_s;
    case BatchStepType::copy:
        return u"Copy (Legacy)"_s;
    case BatchStepType::copyFolder:
        return u"Copy Folder"_s;
    case BatchStepType::copyFiles:
        return u"Copy File(s)"_s;
    case BatchStepType::sync:
        return u"Sync"_s;
    case BatchStepType::move:
        return u"Move"_s;
    case BatchStepType::rename:
        return u"Rename"_s;
    case BatchStepType::del:
        return u"Delete"_s;
    case BatchStepType::filelist:
        return u"File List"_s;
    case BatchStepType::unknown:
        break;
    }
    return u"Unknown"_s;
}

// Picks a tone from marks in the text, and the first match wins: a line with both ✓ and "Error"
// counts as success. The match is case-sensitive, so "error" in lower case alone leaves the line
// plain.
BatchExecutionMonitor::LineTone BatchExecutionMonitor::lineTone(const QString &line)
{
    if (line.contains(u"✓"_s))
        return LineTone::success;
    if (line.contains(u"✗"_s) || line.contains(u"Error"_s))
        return LineTone::error;
    if (line.contains(u"▶"_s))
        return LineTone::started;
    return LineTone::plain;
}

BatchExecutionMonitor::BatchExecutionMonitor(BatchJob job, QWidget *parent) : QWidget(parent), _job(std::move(job))
{
    setObjectName(u"batchExecutionMonitor"_s);
    setAttribute(Qt::WA_StyledBackground);
    _steps = _job.steps().steps;
    // A stable sort keeps steps of equal order as the job lists them: A(2), B(1), C(1) becomes B,
    // C, A. The sorted copy fixes the display order; _job itself is left as it was.
    std::stable_sort(_steps.begin(), _steps.end(),
                     [](const BatchStep &a, const BatchStep &b) { return a.order() < b.order(); });
    // States are keyed by step id, so each step can be asked for before the run starts and reads
    // as pending.
    for (const BatchStep &s : std::as_const(_steps))
        _shown.insert(s.id(), StepStatus::pending);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // Header.
    _header = new QFrame;
    _header->setObjectName(u"batchMonitorHeader"_s);
    auto *head = new QHBoxLayout(_header);
    head->setContentsMargins(20, 16, 16, 16);
    head->setSpacing(12);
    _headerSpinner = new ProgressSpinner(24);
    _headerIcon = new QLabel;
    _headerIcon->setFixedSize(24, 24);
    _headerIcon->hide();
    head->addWidget(_headerSpinner);
    head->addWidget(_headerIcon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    // A missing title and an empty one both fall back to the general name.
    const QString title = _job.title().value_or(QString());
    _title = new QLabel(title.isEmpty() ? u"Batch Job"_s : title);
    _title->setObjectName(u"batchMonitorTitle"_s);
    _title->setTextFormat(Qt::PlainText);
    QFont tf = _title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setWeight(QFont::DemiBold);
    _title->setFont(tf);
    _status = new QLabel;
    _status->setObjectName(u"batchMonitorStatus"_s);
    _status->setTextFormat(Qt::PlainText);
    titles->addWidget(_title);
    titles->addWidget(_status);
    head->addLayout(titles, 1);
    _cancel = new QPushButton(u"Cancel"_s);
    _cancel->setObjectName(u"batchMonitorCancel"_s);
    _cancel->setFlat(true);
    _cancel->setCursor(Qt::PointingHandCursor);
    connect(_cancel, &QPushButton::clicked, this, &BatchExecutionMonitor::cancelExecution);
    head->addWidget(_cancel);
    lay->addWidget(_header);
    lay->addWidget(brm::divider(Qt::Horizontal));

    // Body: the step list beside the log.
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *stepsBox = new QWidget;
    stepsBox->setObjectName(u"batchMonitorSteps"_s);
    _stepList = new QVBoxLayout(stepsBox);
    _stepList->setContentsMargins(16, 16, 16, 16);
    _stepList->setSpacing(0);
    auto *progressHeading = new QLabel(u"Execution Progress"_s);
    QFont hf = progressHeading->font();
    hf.setWeight(QFont::DemiBold);
    progressHeading->setFont(hf);
    _stepList->addWidget(progressHeading);
    _stepList->addSpacing(12);
    // Needs the sorted _steps and the _stepList layout. The stretch added after it keeps the items
    // at the top when the list is shorter than the view.
    buildSteps();
    _stepList->addStretch(1);
    auto *stepScroll = new QScrollArea;
    stepScroll->setWidget(stepsBox);
    stepScroll->setWidgetResizable(true);
    stepScroll->setFrameShape(QFrame::NoFrame);
    stepScroll->setFixedWidth(280);
    stepScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(stepScroll);
    body->addWidget(brm::divider(Qt::Vertical));

    auto *logBox = new QWidget;
    auto *logLay = new QVBoxLayout(logBox);
    logLay->setContentsMargins(0, 0, 0, 0);
    logLay->setSpacing(0);
    auto *logHead = new QHBoxLayout;
    logHead->setContentsMargins(16, 12, 16, 12);
    logHead->setSpacing(8);
    auto *terminal = new QLabel;
    terminal->setObjectName(u"batchMonitorTerminalIcon"_s);
    logHead->addWidget(terminal);
    auto *logTitle = new QLabel(u"Execution Log"_s);
    logTitle->setFont(hf);
    logHead->addWidget(logTitle, 1);
    _entries = new QLabel;
    _entries->setObjectName(u"batchMonitorEntries"_s);
    logHead->addWidget(_entries);
    logLay->addLayout(logHead);
    logLay->addWidget(brm::divider(Qt::Horizontal));
    _log = new QPlainTextEdit;
    _log->setObjectName(u"batchMonitorLog"_s);
    _log->setReadOnly(true);
    // setReadOnly() replaces the interaction flags, so selecting by keyboard has to be switched on
    // after it.
    _log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _log->setFrameShape(QFrame::NoFrame);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    _log->setFont(mono);
    logLay->addWidget(_log, 1);
    body->addWidget(logBox, 1);
    lay->addLayout(body, 1);
    lay->addWidget(brm::divider(Qt::Horizontal));

    // Footer.
    auto *foot = new QHBoxLayout;
    foot->setContentsMargins(16, 12, 16, 12);
    foot->setSpacing(16);
    _badge = new QFrame;
    _badge->setObjectName(u"batchMonitorBadge"_s);
    _badge->setFixedHeight(40);
    auto *badgeRow = new QHBoxLayout(_badge);
    badgeRow->setContentsMargins(14, 8, 14, 8);
    _badgeIcon = new QLabel;
    _badgeIcon->setFixedSize(18, 18);
    _badgeText = new ElidedLabel;
    _badgeText->setObjectName(u"batchMonitorFooterText"_s);
    badgeRow->addWidget(_badgeIcon);
    badgeRow->addWidget(_badgeText, 1);
    _badge->hide();
    foot->addWidget(_badge, 1);
    // While the badge is hidden, this spacer takes the free width and keeps Close at the right
    // edge; once shown, the badge takes that width through its own stretch factor of 1.
    foot->addStretch(0);
    _close = new CustomFilledButton(u"Close"_s, [this] { closeMonitor(); }, false);
    _close->setObjectName(u"batchMonitorClose"_s);
    // Enter closes the monitor once the run has ended (Close is off while
    // it runs; Cancel is never pressed by Enter).
    DialogHost::setDefaultButton(_close);
    foot->addWidget(_close);
    lay->addLayout(foot);

    // Has to wait until the widgets are in their layouts: it looks up the terminal icon among the
    // children by name and ends in refresh(), which touches the header, footer and log.
    applyTheme();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &BatchExecutionMonitor::applyTheme);
    refresh();
}

BatchExecutionMonitor::~BatchExecutionMonitor()
{
    // Closing ends the watching only; the run goes on to its end.
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
}

// Puts a connector before each item but the first, so three steps give three items and two
// connectors. Both lists hold plain widgets, and the casts elsewhere rely on _stepItems containing
// nothing but StepItem.
void BatchExecutionMonitor::buildSteps()
{
    brm::StepItem *previous = nullptr;
    for (const BatchStep &s : std::as_const(_steps)) {
        if (previous) {
            auto *connector = new brm::StepConnector(previous);
            _connectors.append(connector);
            _stepList->addWidget(connector);
        }
        auto *item = new brm::StepItem(s);
        _stepItems.append(item);
        _stepList->addWidget(item);
        previous = item;
    }
}

// Rebuilds colours and tinted icons, since both are fixed when set. The header band's alpha of 18
// occurs twice, in the band itself and in the blended background that the status text colour is
// worked out against; the two must change together.
void BatchExecutionMonitor::applyTheme()
{
    const AppTheme &t = currentTheme();
    // name() alone drops the alpha channel, so translucent colours are written as HexArgb
    // (#AARRGGBB).
    setStyleSheet(u"#batchExecutionMonitor { background: %1; border-radius: 16px; }"
                  " #batchExecutionMonitor QLabel { color: %2; }"
                  " #batchMonitorDivider { background: %3; }"
                  " #batchMonitorSteps { background: transparent; }"_s.arg(
                      t.surface.name(), t.text.name(), AppTheme::withAlpha(t.divider, 120).name(QColor::HexArgb)));
    // A band a shade off the surface, in either theme (the texts on it stay readable).
    _header->setStyleSheet(u"#batchMonitorHeader { background: %1; border-top-left-radius: 16px;"
                           " border-top-right-radius: 16px; }"_s.arg(
                               AppTheme::withAlpha(t.text, 18).name(QColor::HexArgb)));
    _cancel->setIcon(QIcon(brm::iconPixmap(u"cancel_circle"_s, 18, t.error, this)));
    _cancel->setStyleSheet(u"QPushButton { color: %1; border: none; padding: 6px 10px; }"
                           " QPushButton:hover { background: %2; border-radius: 6px; }"_s.arg(
                               t.error.name(), AppTheme::withAlpha(t.error, 25).name(QColor::HexArgb)));
    if (auto *terminal = findChild<QLabel *>(u"batchMonitorTerminalIcon"_s))
        terminal->setPixmap(brm::iconPixmap(u"bt_tab_terminal"_s, 18, t.text, this));
    _entries->setStyleSheet(u"color: %1;"_s.arg(brm::mutedText().name(QColor::HexArgb)));
    // On the header band.
    _status->setStyleSheet(
        u"color: %1;"_s.arg(t.mutedOn(AppTheme::over(AppTheme::withAlpha(t.text, 18), t.surface)).name()));
    const QColor logBackground = t.isDark() ? t.background.darker(115) : t.background.lighter(102);
    _log->setStyleSheet(u"QPlainTextEdit { background: %1; border: none; padding: 8px; }"_s.arg(logBackground.name()));
    // Setting the same state again redraws the item in the new theme. refresh() would not do this,
    // as it skips items whose state has not changed.
    for (QWidget *w : std::as_const(_stepItems)) {
        auto *item = static_cast<brm::StepItem *>(w);
        item->setStatus(item->status());
    }
    // The log's colours follow the theme: draw it again.
    _shownLogLines = 0;
    _log->clear();
    refresh();
}

// The run starts from the event loop, after this show event has been handled. Later show events
// find _started set; if two arrive before the timer fires, startExecution() lets just the first
// call through. With `this` as context, the call is dropped if the widget is destroyed first.
void BatchExecutionMonitor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_started)
        QTimer::singleShot(0, this, [this] { startExecution(); });
}

void BatchExecutionMonitor::startExecution()
{
    if (_started)
        return;
    _started = true;
    // The session gets no parent here, so destroying the monitor does not destroy it with the run
    // still going.
    auto *session = new BatchRunSession(_job);
    _session = session;
    // Connected before run(), which may already signal changes before it first suspends.
    connect(session, &BatchRunSession::changed, this, &BatchExecutionMonitor::refresh);
    // The session goes once its run is over and recorded.
    connect(session, &BatchRunSession::finished, session, &QObject::deleteLater);
    // A QCoro task starts at once and its coroutine goes on after the task object is destroyed, so
    // nothing has to wait for it here. The end of the run is learned through the session's
    // signals.
    auto running = session->run();
    Q_UNUSED(running);
}

// Passes the request to the session and changes nothing in the view, which goes on showing a run
// in progress until refresh() sees that the session has stopped. Without a running session it does
// nothing.
void BatchExecutionMonitor::cancelExecution()
{
    if (_session && _session->isRunning())
        _session->cancel();
}

// The one place that asks for closing, used by the Close button and by the dialog's reject(). The
// signal carries the run's success, which becomes the dialog's result.
void BatchExecutionMonitor::closeMonitor()
{
    if (isRunning())
        return;
    Q_EMIT closeRequested(_success);
}

// Also true before the run has started, so the monitor cannot be closed in the moment between
// appearing and starting.
bool BatchExecutionMonitor::isRunning() const
{
    return !_ended;
}

// Appends just the entries not yet drawn: with 5 shown and 8 present it adds indexes 5 to 7 and
// then records 8. This counts on the log growing at its end; a change to an entry already drawn
// would not appear.
void BatchExecutionMonitor::appendLogLines()
{
    const QStringList &logs = _logLines;
    if (_shownLogLines >= logs.size())
        return;
    const AppTheme &t = currentTheme();
    // Writes through a cursor of its own, apart from the one that holds the user's selection.
    // Editing the document this way works although the widget is read-only.
    QTextCursor cursor(_log->document());
    cursor.movePosition(QTextCursor::End);
    for (int i = _shownLogLines; i < logs.size(); ++i) {
        const QString &line = logs.at(i);
        QColor colour;
        switch (lineTone(line)) {
        case LineTone::success:
            colour = t.isDark() ? brm::kLightGreen : brm::kDarkGreen;
            break;
        case LineTone::error:
            colour = t.error;
            break;
        case LineTone::started:
            colour = t.link();
            break;
        case LineTone::plain:
            colour = brm::mutedText();
            break;
        }
        QTextCharFormat format;
        format.setForeground(colour);
        // An empty document already has one block, which the first line uses; a new block here
        // would leave a blank line on top.
        if (!_log->document()->isEmpty())
            cursor.insertBlock();
        // A line that holds a line break shows its time alone on a first
        // line.
        const QStringList parts = line.split(u'\n');
        // Each part gets its own block, in the one colour chosen from the whole entry: "a\nb"
        // becomes two lines but still counts as one entry.
        for (int p = 0; p < parts.size(); ++p) {
            if (p > 0)
                cursor.insertBlock();
            cursor.insertText(parts.at(p), format);
        }
    }
    _shownLogLines = int(logs.size());
    // Follow the end of the log once the new lines are laid out.
    QTimer::singleShot(0, _log, [log = _log] {
        QScrollBar *bar = log->verticalScrollBar();
        // The animation belongs to the scroll bar, so closing the window in mid-scroll removes it
        // too; otherwise it deletes itself on stopping.
        auto *anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(bar->value());
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Works in two halves: first it copies the session's state, if there is a session, then it sets
// header, footer and buttons from the members. Before the start there is no session, so the view
// already looks like a run in progress with Close off.
void BatchExecutionMonitor::refresh()
{
    const AppTheme &t = currentTheme();
    if (_session) {
        for (QWidget *w : std::as_const(_stepItems)) {
            auto *item = static_cast<brm::StepItem *>(w);
            const StepStatus s = _session->status(item->id());
            _shown.insert(item->id(), s);
            // Setting a state rebuilds a style sheet and often a pixmap, so items that kept their
            // state are skipped.
            if (item->status() != s)
                item->setStatus(s);
        }
        // Set once and not cleared again: from here on the view shows the result and can be
        // closed.
        if (!_session->isRunning())
            _ended = true;
        _success = _session->success();
        _logLines = _session->logs();
        _errorMessage = _session->errorMessage();
        appendLogLines();
    }
    _entries->setText(QString::number(_logLines.size()) + u" entries"_s);
    // A connector's colour depends on the step above it, so the connectors are repainted after the
    // items have their new states.
    for (QWidget *c : std::as_const(_connectors))
        c->update();

    if (!_ended) {
        const std::optional<QString> current = _session ? _session->currentStepId() : std::nullopt;
        _status->setText(u"Running step "_s + current.value_or(u"..."_s) + u"..."_s);
        _headerSpinner->show();
        _headerIcon->hide();
        _cancel->show();
        _close->setEnabledState(false);
        _badge->hide();
    } else {
        _status->setText(_success ? u"Completed successfully"_s : u"Failed"_s);
        _headerSpinner->hide();
        _headerIcon->setPixmap(_success ? brm::iconPixmap(u"check_circle"_s, 24, brm::kGreen, this)
                                        : brm::iconPixmap(u"error"_s, 24, t.error, this));
        _headerIcon->show();
        _cancel->hide();
        _close->setEnabledState(true);
        // The badge brings its own light background, so its dark text is the same in both themes.
        const QColor fg = _success ? brm::kDarkGreen : brm::kDarkRed;
        _badge->setStyleSheet(u"#batchMonitorBadge { background: %1; border-radius: 20px; }"
                              " #batchMonitorBadge QLabel { color: %2; font-weight: 500; }"_s.arg(
                                  (_success ? brm::kLightGreen : brm::kLightRed).name(), fg.name()));
        _badgeIcon->setPixmap(brm::iconPixmap(_success ? u"check_circle"_s : u"warning"_s, 18, fg, this));
        // The number is the job's count of steps, not a tally of finished ones.
        _badgeText->setFullText(_success ? u"All %1 steps completed"_s.arg(_steps.size())
                                         : u"Failed: "_s + _errorMessage.value_or(QString()));
        _badge->show();
    }
    // Comes last, so a listener reads widgets and states that already agree with each other.
    Q_EMIT refreshed();
}

// An id that is not in the job also gives pending, so the result does not tell the two cases
// apart.
BatchExecutionMonitor::StepStatus BatchExecutionMonitor::shownStatus(const QString &stepId) const
{
    return _shown.value(stepId, StepStatus::pending);
}

QStringList BatchExecutionMonitor::shownStepIds() const
{
    QStringList out;
    for (QWidget *w : _stepItems)
        out << static_cast<brm::StepItem *>(w)->id();
    return out;
}

QString BatchExecutionMonitor::titleText() const
{
    return _title->text();
}

QString BatchExecutionMonitor::statusText() const
{
    return _status->text();
}

// Empty while the badge is hidden, that is until the run ends. Otherwise it is the full text, even
// where the label shows it shortened.
QString BatchExecutionMonitor::footerText() const
{
    return _badge->isHidden() ? QString() : _badgeText->fullText();
}

QString BatchExecutionMonitor::entriesText() const
{
    return _entries->text();
}

// Blocks are joined by line breaks, so an entry that spans lines yields more lines here than
// entriesText() counts.
QString BatchExecutionMonitor::logText() const
{
    return _log->toPlainText();
}

// isHidden() reports an explicit hide(), so the answer is right even while the window itself is
// not on screen; isVisible() would be false then.
bool BatchExecutionMonitor::isCancelShown() const
{
    return !_cancel->isHidden();
}

bool BatchExecutionMonitor::isCloseEnabled() const
{
    return _close->isEnabledState();
}

namespace {
// The monitor's frame. Escape closes it like Close, so only once the run has
// ended: while it runs, the monitor is the only way to its Cancel.
class MonitorDialog : public QDialog {
public:
    using QDialog::QDialog;
    BatchExecutionMonitor *monitor = nullptr;
    // QDialog's close event arrives here as well. The base reject() is not called, so the dialog
    // stays open unless closeMonitor() emits its signal and show()'s handler closes it.
    void reject() override
    {
        if (monitor)
            monitor->closeMonitor();
    }
};
} // namespace

// Completes when the dialog closes, with true just for a successful run. `context` is used before
// the first suspension and not after it, so it may go away while the dialog is open.
QCoro::Task<bool> BatchExecutionMonitor::show(QWidget *context, BatchJob job)
{
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *dialog = new MonitorDialog(host);
    dialog->setObjectName(u"batchExecutionMonitorDialog"_s);
    dialog->setModal(true);
    dialog->setWindowFlag(Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    auto *lay = new QVBoxLayout(dialog);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *monitor = new BatchExecutionMonitor(std::move(job));
    dialog->monitor = monitor;
    lay->addWidget(monitor);
    // With a host 700 wide and 900 high, height is 765: the dialog opens at 660 × 620 and can grow
    // to 800 × 765. Without a host it opens at 800 × 600.
    const int height = host ? int(host->height() * 0.85) : 600;
    dialog->resize(host ? std::min(800, host->width() - 40) : 800, std::min(height, 620));
    dialog->setMaximumSize(800, std::max(300, height));
    connect(monitor, &BatchExecutionMonitor::closeRequested, dialog,
            [dialog](bool success) { DialogHost::closeDialog(dialog, success); });
    // A dialog closed without a result gives an invalid value, which counts as false.
    const QVariant result = co_await DialogHost::show(dialog, false);
    co_return result.isValid() && result.toBool();
}

// Must run before the job manager's run hook is used; it replaces any opener set there earlier.
void BatchExecutionMonitor::installOpener()
{
    JobManager::hooks().batchRun = [](QWidget *context, BatchJob job) { return show(context, std::move(job)); };
}
