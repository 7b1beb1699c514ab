/*
 * Small input and layout helpers that share no state: a date field, a filter for number lists, a
 * widget that reports its child's size, and a selection rectangle. The date field reports through
 * one callback, whether the date came from the calendar or from text set by other code. The filter
 * judges the whole text an edit would leave, not the key that was typed. Size reports are queued
 * to the event loop rather than made while the child's event is handled.
 */
#include "view/components/input_helpers.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QValidator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "util/clock.h"
#include "view/components/custom_dialog.h"

// ---------------------------------------------------------------- date field

DatePickerField::DatePickerField(QLineEdit *controller, std::function<void(const QDate &)> onDateSelected,
                                 const QString &placeholder, const QString &datePattern, QWidget *parent)
    : QWidget(parent), _controller(controller), _onDateSelected(std::move(onDateSelected)), _pattern(datePattern),
      _button(new QToolButton(this))
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    // Takes the line edit over: as a child it is deleted with this field. The QPointer covers the
    // case that it goes first.
    controller->setParent(this);
    controller->setReadOnly(true);
    controller->setPlaceholderText(placeholder);
    l->addWidget(controller, 1);
    _button->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    _button->setAutoRaise(true);
    _button->setAccessibleName(QStringLiteral("calendar"));
    l->addWidget(_button);
    connect(_button, &QToolButton::clicked, this, &DatePickerField::openPicker);
    connect(controller, &QLineEdit::textChanged, this, [this](const QString &text) {
        // pickDate() reports its date itself, so the change its own setText() causes must not
        // report it a second time.
        if (_writing)
            return;
        // With MM/dd/yyyy, "02/30/2024" is no valid date, so it stays in the field but is not
        // reported.
        const QDate d = QDate::fromString(text, _pattern);
        if (d.isValid() && _onDateSelected)
            _onDateSelected(d);
    });
}

void DatePickerField::pickDate(const QDate &date)
{
    if (!date.isValid() || !_controller)
        return;
    // setText() emits textChanged at once, so the flag is needed only around this call. Picking
    // the date already shown changes no text, yet it is still reported below.
    _writing = true;
    _controller->setText(date.toString(_pattern));
    _writing = false;
    if (_onDateSelected)
        _onDateSelected(date);
}

void DatePickerField::openPicker()
{
    QDialog dlg(this);
    auto *l = new QVBoxLayout(frameDialog(&dlg));
    auto *cal = new QCalendarWidget(&dlg);
    cal->setMinimumDate(QDate(2000, 1, 1));
    cal->setMaximumDate(QDate(2100, 1, 1));
    cal->setSelectedDate(Clock::get().now().date());
    l->addWidget(cal);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    l->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // A double click or Enter on a day counts as OK.
    connect(cal, &QCalendarWidget::activated, &dlg, &QDialog::accept);
    if (dlg.exec() == QDialog::Accepted)
        pickDate(cal->selectedDate());
}

// ---------------------------------------------------------------- range filter

bool CustomRangeFormatter::accepts(const QString &text) const
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression allowed(QStringLiteral("^[0-9,\\-\\/]*$"));
    if (!allowed.match(text).hasMatch())
        return false;
    // A text that ends in a separator is still being typed, such as "5-" on the way to "5-10".
    // Without this the user could not type past the separator.
    if (text.endsWith(QLatin1Char('-')) || text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char('/')))
        return true;
    static const QRegularExpression shape(
        QStringLiteral("^(\\d+|\\d+(-\\d+(/\\d+)?)?)(,\\d+|\\d+(-\\d+(/\\d+)?)?)*$"));
    if (!shape.match(text).hasMatch())
        return false;
    // Both limits are included, and a number too long for 64 bits fails to convert, so it is
    // refused.
    const auto inBounds = [this](const QString &s) {
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        return ok && n >= _min && n <= _max;
    };
    for (const QString &item : text.split(QLatin1Char(','))) {
        if (!item.contains(QLatin1Char('-'))) {
            if (!inBounds(item))
                return false;
            continue;
        }
        // "0-59/15" splits into "0" and "59/15", and the latter into the end 59, held to the
        // limits, and the step 15, which must be at least 1.
        const QStringList range = item.split(QLatin1Char('-'));
        if (range.size() != 2)
            return false;
        bool ok = false;
        range[0].toLongLong(&ok);
        if (!ok)
            return false;
        const QStringList endStep = range[1].split(QLatin1Char('/'));
        if (!endStep[0].isEmpty() && !inBounds(endStep[0]))
            return false;
        if (endStep.size() > 1) {
            const qlonglong step = endStep[1].toLongLong(&ok);
            if (!ok || step < 1)
                return false;
        }
    }
    return true;
}

QString CustomRangeFormatter::formatEditUpdate(const QString &oldValue, const QString &newValue) const
{
    return accepts(newValue) ? newValue : oldValue;
}

namespace {
// Refuses an edit whose result the formatter does not accept; the field then
// keeps its previous text. A validator sees every user edit before it lands,
// whatever else listens to the field's change signals.
class RangeFormatterValidator : public QValidator {
public:
    RangeFormatterValidator(CustomRangeFormatter formatter, QObject *parent)
        : QValidator(parent), _formatter(formatter)
    {
    }
    State validate(QString &input, int &) const override
    {
        return _formatter.accepts(input) ? Acceptable : Invalid;
    }

private:
    CustomRangeFormatter _formatter;
};
} // namespace

void CustomRangeFormatter::attach(QLineEdit *edit) const
{
    // The validator keeps its own copy of the formatter, so this object may go out of scope. Qt
    // does not take ownership of a validator, hence the parent.
    edit->setValidator(new RangeFormatterValidator(*this, edit));
}

// ---------------------------------------------------------------- measuring

MeasurableWidget::MeasurableWidget(QWidget *child, std::function<void(const QSize &)> onSizeChanged,
                                   std::function<void()> onUnmount, QWidget *parent)
    : QWidget(parent), _child(child), _onSizeChanged(std::move(onSizeChanged)), _onUnmount(std::move(onUnmount))
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    child->installEventFilter(this);
}

MeasurableWidget::~MeasurableWidget()
{
    if (_onUnmount)
        _onUnmount();
}

bool MeasurableWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        measure();
    return QWidget::eventFilter(watched, event);
}

void MeasurableWidget::measure()
{
    const QSize size = _child->size();
    // A resize followed by a show can bring the same size twice; only the first gets through.
    if (_lastSize && *_lastSize == size)
        return;
    // Stored before the report is delivered, so lastSize() can be ahead of the callback.
    _lastSize = size;
    QPointer<MeasurableWidget> self(this);
    // The size is copied into the call: two changes before the event loop runs give two reports,
    // each with its own size.
    QTimer::singleShot(0, this, [self, size]() {
        if (self && self->_onSizeChanged)
            self->_onSizeChanged(size);
    });
}

// ---------------------------------------------------------------- rubber band

void DragSelectionPainter::paint(QPainter &p, const QColor &primary) const
{
    const QRect r = rect();
    QColor fill = primary;
    fill.setAlpha(50);
    p.fillRect(r, fill);
    p.setPen(QPen(primary, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}
