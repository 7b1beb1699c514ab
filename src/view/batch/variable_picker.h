#pragma once

#include <QLayout>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// Lays its widgets out in rows, wrapping at the right edge (the chips of
// the variable picker and of a step card's outputs).
class BatchChipWrapLayout : public QLayout {
public:
    explicit BatchChipWrapLayout(QWidget *parent, int gap = 6) : QLayout(parent), _gap(gap)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~BatchChipWrapLayout() override;
    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int i) const override { return _items.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _gap;
};

// The small dialog a step field's "Insert variable" opens: the system
// variables and the outputs of the steps above, narrowed by a filter; a
// pressed chip hands its name back and closes the dialog.
class VariablePickerDialog : public QWidget {
    Q_OBJECT
public:
    VariablePickerDialog(QStringList suggestions, std::function<void(const QString &)> onSelect,
                         QWidget *parent = nullptr);

    // Opens the picker modally over `context`'s window; a click outside or
    // Cancel closes it without a choice. Gives the chosen name (no braces).
    static QCoro::Task<std::optional<QString>> show(QWidget *context, QStringList suggestions);
    // The picker inside an open dialog, or nullptr.
    static VariablePickerDialog *of(QWidget *dialog);

    void onFilterChanged(const QString &text);
    QLineEdit *filterField() const { return _filter; }
    QStringList filteredSuggestions() const { return _filtered; }
    // The names of the chips shown, in order.
    QStringList systemChipNames() const;
    QStringList stepChipNames() const;
    // Whether the step area shows its "no variables" text.
    bool showsNoStepVariables() const;
    // What pressing a chip does.
    void pressChip(const QString &name);

private:
    void rebuildChips();
    QToolButton *buildVariableChip(const QString &name, bool isSystem = false);

    QStringList _suggestions;
    QStringList _filtered;
    std::function<void(const QString &)> _onSelect;
    QLineEdit *_filter;
    QWidget *_systemChips;
    QWidget *_stepChips;
    QLabel *_noStepVariables;
    QList<QToolButton *> _systemButtons;
    QList<QToolButton *> _stepButtons;
};
