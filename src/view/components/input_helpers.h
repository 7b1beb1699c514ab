#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QToolButton;

// A read-only date field with a calendar button. Picking a date writes it
// with `datePattern` and reports it; a text set from outside that parses with
// the pattern is reported too.
class DatePickerField : public QWidget {
    Q_OBJECT
public:
    DatePickerField(QLineEdit *controller, std::function<void(const QDate &)> onDateSelected,
                    const QString &placeholder = QString(), const QString &datePattern = QStringLiteral("MM/dd/yyyy"),
                    QWidget *parent = nullptr);
    QLineEdit *controller() const { return _controller; }
    // Takes the date the user picked (what the calendar's OK does).
    void pickDate(const QDate &date);
    // Opens the modal calendar (today first, 1 January 2000 to 1 January 2100).
    void openPicker();

private:
    QPointer<QLineEdit> _controller;
    std::function<void(const QDate &)> _onDateSelected;
    QString _pattern;
    QToolButton *_button;
    bool _writing = false;
};

// Optional start and end; both absent means no limit.
struct DateRange {
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    bool contains(const QDateTime &t) const
    {
        return (!start || t >= *start) && (!end || t <= *end);
    }
};

// The input filter of the schedule editor's number fields (cron lists such
// as "5", "1-5,7", "0-59/15").
class CustomRangeFormatter {
public:
    CustomRangeFormatter(int min, int max) : _min(min), _max(max) {}
    // The value to keep after an edit from `oldValue` to `newValue`.
    QString formatEditUpdate(const QString &oldValue, const QString &newValue) const;
    bool accepts(const QString &newValue) const;
    // Filters every edit the user makes in `edit`.
    void attach(QLineEdit *edit) const;

private:
    int _min;
    int _max;
};

// Reports the size its child takes after layout: once at first, then only
// when it changes; the report comes at the end of the current frame.
class MeasurableWidget : public QWidget {
    Q_OBJECT
public:
    MeasurableWidget(QWidget *child, std::function<void(const QSize &)> onSizeChanged,
                     std::function<void()> onUnmount = {}, QWidget *parent = nullptr);
    ~MeasurableWidget() override;
    std::optional<QSize> lastSize() const { return _lastSize; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure();
    QWidget *_child;
    std::function<void(const QSize &)> _onSizeChanged;
    std::function<void()> _onUnmount;
    std::optional<QSize> _lastSize;
};

// The rubber-band rectangle of drag selection, whatever the drag direction.
struct DragSelectionPainter {
    QPoint startPoint;
    QPoint endPoint;
    QRect rect() const { return QRect::span(startPoint, endPoint); }
    void paint(QPainter &p, const QColor &primary) const;
};
