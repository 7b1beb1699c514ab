#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class CustomFilledButton;

// One labelled schedule field: "<label>:" (100 wide), a compact field 70
// wide bound to `controller` that takes only 0-9 , - / and lists within
// [min, max], and optionally the grey hint "( min to max )".
QWidget *buildNumberInputField(const QString &label, QLineEdit *controller, int min, int max, bool readonly = false,
                               bool showRange = true);

// What a schedule preview shows: the run times of the coming months, the
// distinct years and months (first days) among them, the chosen month and
// the day whose month the calendar shows.
struct SchedulePreview {
    QList<QDateTime> runTimes;
    QList<QDate> years;
    QList<QDate> months;
    int selectedMonth = 0;
    QDate focusedDay;
};

// A month calendar that marks the days holding at least one run.
class RunCalendar : public QCalendarWidget {
    Q_OBJECT
public:
    explicit RunCalendar(QWidget *parent = nullptr);
    void setRunTimes(const QList<QDateTime> &runTimes);
    bool hasRunOn(const QDate &date) const { return _runDays.contains(date); }

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override;

private:
    QSet<QDate> _runDays;
};

// The month tabs, calendar and ten-run table both schedule views share.
class ScheduleTimeTable : public QObject {
    Q_OBJECT
public:
    ScheduleTimeTable(bool boldHeadings, std::function<void(int)> onSelectMonth, QObject *parent = nullptr);
    QWidget *timeTableColumn() const { return _timeColumn; }
    QWidget *runListColumn() const { return _listColumn; }
    void setPreview(const SchedulePreview &preview);
    RunCalendar *calendar() const { return _calendar; }
    QTableWidget *runTable() const { return _table; }
    // The month tab labels, in order.
    QStringList monthTabLabels() const;
    int selectedTab() const { return _selected; }
    void tapMonthTab(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(int)> _onSelectMonth;
    QWidget *_timeColumn;
    QWidget *_listColumn;
    QWidget *_tabStrip;
    QHBoxLayout *_tabLayout;
    RunCalendar *_calendar;
    QTableWidget *_table;
    QList<QPushButton *> _tabs;
    int _selected = 0;
};

// The schedule editor panel: the on/off box, the five fields with the
// legend, Simulate (enabled while scheduling is on), the month tabs with the
// calendar and the table of the next ten runs. The owner keeps the values:
// the fields are its controllers, and it passes each new preview in.
class SchedulingWidget : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(bool)> onEnableChanged;
        std::function<void(int)> onMonthSelected;
        std::function<void()> onSimulate;
    };
    SchedulingWidget(bool enableScheduling, std::array<QLineEdit *, 5> fields, const SchedulePreview &preview,
                     Callbacks callbacks, QWidget *parent = nullptr);

    void setEnableScheduling(bool on);
    void setPreview(const SchedulePreview &preview);
    // An error line under field `field` (0 minute ... 4 month); empty hides it.
    void setFieldError(int field, const QString &text);
    QString fieldError(int field) const;
    // Shows an error under every field that is not a valid schedule field,
    // and from then on keeps the errors current while the fields are
    // edited; true when every field is valid.
    bool checkFields();
    QCheckBox *enableBox() const { return _enable; }
    CustomFilledButton *simulateButton() const { return _simulate; }
    ScheduleTimeTable *timeTable() const { return _timeTable; }

private:
    Callbacks _callbacks;
    QCheckBox *_enable;
    CustomFilledButton *_simulate;
    ScheduleTimeTable *_timeTable;
    std::array<QLineEdit *, 5> _fields{};
    std::array<QLabel *, 5> _fieldErrors{};
    bool _checking = false;
};

// The caption "Simulated" over an arrow over "Schedule".
class SimulatedScheduleWidget : public QWidget {
    Q_OBJECT
public:
    explicit SimulatedScheduleWidget(QWidget *parent = nullptr);
};

// A horizontal line and an arrowhead pointing right, in one colour.
class ArrowPainter : public QWidget {
    Q_OBJECT
public:
    explicit ArrowPainter(const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor _color;
};

// The read-only "Job schedule information" dialog: the saved fields, the
// month tabs with the calendar and the next ten runs of a preview made by
// its opener. Choosing a month reports it so the opener can remember it.
class SchedulingDialog : public QDialog {
    Q_OBJECT
public:
    SchedulingDialog(std::array<QString, 5> fields, const SchedulePreview &preview,
                     std::function<void(int)> onMonthSelected, QWidget *parent = nullptr);
    static SchedulingDialog *show(QWidget *context, std::array<QString, 5> fields, const SchedulePreview &preview,
                                  std::function<void(int)> onMonthSelected = {});
    ScheduleTimeTable *timeTable() const { return _timeTable; }
    int selectedTab() const { return _preview.selectedMonth; }
    QDate focusedDay() const { return _preview.focusedDay; }

private:
    void onSelectMonth(int index);
    SchedulePreview _preview;
    std::function<void(int)> _onMonthSelected;
    ScheduleTimeTable *_timeTable;
};
