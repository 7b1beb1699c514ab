/*
 * Builds the variable picker: a filter field above two groups of chips placed by a wrapping
 * layout, and the coroutine that opens it in a dialog and gives back the pressed name. An edit of
 * the filter narrows _suggestions into _filtered, and the chips are then thrown away and built
 * anew from that list. The two button lists hold the chips now on show and answer the name
 * queries. A press runs from pressChip to the callback handed to the constructor, which in show()
 * stores the name before it closes the dialog.
 */
#include "view/batch/variable_picker.h"

#include "controller/batch/batch_variables.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace variable_picker {
constexpr int kContentWidth = 400;
constexpr int kContentHeight = 350;

QLabel *heading(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

// The theme's third accent: its first accent turned a sixth of the way
// round the colour wheel.
QColor tertiaryOf(const AppTheme &t)
{
    // Hue is in degrees, so the modulo brings it back into range: 330 becomes 390 and then 30. A
    // grey accent has hue -1, which turns into 59, but its saturation of 0 keeps the result grey.
    QColor c = t.firstAccent().toHsl();
    return QColor::fromHsl((c.hslHue() + 60) % 360, c.hslSaturation(), c.lightness());
}

// Empties a box that already has a layout. A taken item belongs to the caller and is deleted here,
// after its widget has been read from it. The widget itself goes through deleteLater, so a chip
// still delivering a signal is not destroyed under its own handler.
void clearWrap(QWidget *box)
{
    while (QLayoutItem *item = box->layout()->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}
} // namespace variable_picker

// QLayout leaves the items to the subclass that stores them, so they must be deleted here. takeAt
// gives nullptr once the list is empty, which ends the loop.
BatchChipWrapLayout::~BatchChipWrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// The largest width and the largest height, not a sum, because rows can wrap down to one chip
// each: chips of 80x24 and 60x30 give 80x30.
QSize BatchChipWrapLayout::minimumSize() const
{
    QSize s;
    for (QLayoutItem *item : _items)
        s = s.expandedTo(item->minimumSize());
    return s;
}

void BatchChipWrapLayout::setGeometry(const QRect &rect)
{
    // The base call stores the rectangle, so geometry() keeps answering correctly.
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Walks the chips once, for measuring (apply false) as well as for placing, so heightForWidth and
// setGeometry agree on the rows. Three chips 40, 40 and 30 wide and 24 high, in a width of 100
// with a gap of 6, start at x 0, 46 and 92. The third would end at 122, so it moves to y 30 and
// the height returned is 54.
int BatchChipWrapLayout::place(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.x(), y = area.y(), line = 0;
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is the last pixel inside, hence the + 1. The test on line lets the first
        // chip of a row stay even if it is wider than the area; otherwise it would leave an empty
        // row above it.
        if (x + hint.width() > area.right() + 1 && line > 0) {
            x = area.x();
            y += line + _gap;
            line = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _gap;
        line = std::max(line, hint.height());
    }
    // y already includes the top margin, so only the bottom one is added. With no chips the result
    // is just the two margins.
    return y + line - rect.y() + m.bottom();
}

// _filtered copies the member _suggestions, not the moved-from argument. This needs _suggestions
// to be declared first in the class, and it makes the picker start with the full list.
VariablePickerDialog::VariablePickerDialog(QStringList suggestions, std::function<void(const QString &)> onSelect,
                                           QWidget *parent)
    : QWidget(parent), _suggestions(std::move(suggestions)), _filtered(_suggestions), _onSelect(std::move(onSelect))
{
    using namespace variable_picker;
    setObjectName(u"variablePicker"_s);
    setFixedSize(kContentWidth, kContentHeight);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    _filter = new QLineEdit;
    _filter->setObjectName(u"variableFilter"_s);
    _filter->setPlaceholderText(u"Filter variables..."_s);
    _filter->addAction(tarnIcon(u"search"_s), QLineEdit::LeadingPosition);
    _filter->setClearButtonEnabled(true);
    connect(_filter, &QLineEdit::textChanged, this, &VariablePickerDialog::onFilterChanged);
    v->addWidget(_filter);

    v->addWidget(heading(u"System Variables"_s));
    _systemChips = new QWidget;
    // Passing the widget to the layout's constructor installs the layout on it and gives the
    // widget ownership.
    new BatchChipWrapLayout(_systemChips);
    v->addWidget(_systemChips);

    v->addWidget(heading(u"Step Variables"_s));
    _noStepVariables = new QLabel(u"No previous step variables available"_s);
    _noStepVariables->setObjectName(u"noStepVariables"_s);
    _noStepVariables->setAlignment(Qt::AlignCenter);
    _noStepVariables->setStyleSheet(u"color: %1;"_s.arg(currentTheme().muted().name()));
    // The label and the scroll area below both have stretch 1, and rebuildChips shows one of them
    // at a time, so the one shown fills the remaining height.
    v->addWidget(_noStepVariables, 1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"stepVariableScroll"_s);
    // The chip box takes the width of the viewport, so its chips wrap there and only vertical
    // scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _stepChips = new QWidget;
    new BatchChipWrapLayout(_stepChips);
    scroll->setWidget(_stepChips);
    v->addWidget(scroll, 1);
    // Must come last, as it uses both chip boxes, the label and the scroll area around the step
    // chips.
    rebuildChips();
}

QCoro::Task<std::optional<QString>> VariablePickerDialog::show(QWidget *context, QStringList suggestions)
{
    QWidget *host = context ? context->window() : MainPageContext::get();
    // Shared with the callback, because the picker has to exist before the dialog that holds it:
    // dialogRef is filled in further down, and chosen still holds the name after the dialog is
    // gone.
    auto chosen = std::make_shared<std::optional<QString>>();
    auto dialogRef = std::make_shared<QPointer<QDialog>>();
    auto *picker = new VariablePickerDialog(std::move(suggestions), [chosen, dialogRef](const QString &name) {
        *chosen = name;
        if (*dialogRef)
            DialogHost::closeDialog(*dialogRef, true);
    });
    auto *cancel = new QPushButton(u"Cancel"_s);
    cancel->setObjectName(u"cancel"_s);
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(u"Insert Variable"_s), picker, {cancel}, 8, host);
    dialog->setObjectName(u"variablePickerWindow"_s);
    *dialogRef = dialog;
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    // The dialog's own result is not used. Cancel leaves chosen unset, so the caller gets nullopt.
    co_await DialogHost::show(dialog, true);
    co_return *chosen;
}

VariablePickerDialog *VariablePickerDialog::of(QWidget *dialog)
{
    return dialog ? dialog->findChild<VariablePickerDialog *>() : nullptr;
}

// Keeps the suggestions that contain the text, ignoring case and preserving their order: "DIR"
// finds "srcDir". An empty text keeps them all.
void VariablePickerDialog::onFilterChanged(const QString &text)
{
    const QString needle = text.toLower();
    _filtered.clear();
    for (const QString &s : std::as_const(_suggestions))
        if (needle.isEmpty() || s.toLower().contains(needle))
            _filtered.append(s);
    rebuildChips();
}

// System chips follow the order of systemVariables() and appear only for names among the filtered
// suggestions; the other names become step chips in the order of _filtered.
void VariablePickerDialog::rebuildChips()
{
    using namespace variable_picker;
    clearWrap(_systemChips);
    clearWrap(_stepChips);
    _systemButtons.clear();
    _stepButtons.clear();
    const QStringList system = BatchContext::systemVariables();
    for (const QString &name : system)
        if (_filtered.contains(name))
            _systemButtons.append(buildVariableChip(name, true));
    for (QToolButton *b : std::as_const(_systemButtons))
        _systemChips->layout()->addWidget(b);
    for (const QString &name : std::as_const(_filtered))
        if (!system.contains(name))
            _stepButtons.append(buildVariableChip(name));
    for (QToolButton *b : std::as_const(_stepButtons))
        _stepChips->layout()->addWidget(b);
    _systemChips->setVisible(!_systemButtons.isEmpty());
    const bool noSteps = _stepButtons.isEmpty();
    _noStepVariables->setVisible(noSteps);
    // setWidget moved the chip box into the scroll area's viewport, so the area is two parents up.
    // Hiding just the box would leave the area taking up room beside the label.
    _stepChips->parentWidget()->parentWidget()->setVisible(!noSteps); // the scroll area
}

QToolButton *VariablePickerDialog::buildVariableChip(const QString &name, bool isSystem)
{
    const AppTheme &t = currentTheme();
    const QColor accent = isSystem ? variable_picker::tertiaryOf(t) : t.secondAccent();
    // The accent, as dark (or light) as text on the chip's tint needs.
    const QColor foreground =
        AppTheme::readableOn(accent, AppTheme::over(AppTheme::withAlpha(accent, 60), t.dialogBackground));
    auto *chip = new QToolButton;
    chip->setObjectName(u"chip:"_s + name);
    chip->setText(name);
    chip->setIcon(QIcon(tintedIcon(tarnIcon(isSystem ? u"settings"_s : u"data_object"_s), QSize(14, 14), foreground,
                                   devicePixelRatioF())));
    chip->setIconSize(QSize(14, 14));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setCursor(Qt::PointingHandCursor);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Nine tenths of the picker's font but at least 8 points: 10 gives 9, and 8 would give 7.2 and
    // so stays 8. A font sized in pixels reports -1 and also ends at 8.
    mono.setPointSizeF(std::max(8.0, font().pointSizeF() * 0.9));
    chip->setFont(mono);
    // The background must keep the alpha of 60 that foreground was matched against above. HexArgb
    // is needed because a plain name() drops the alpha.
    chip->setStyleSheet(u"QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                        " padding: 3px 8px; } QToolButton:hover { background: %4; }"_s
                            .arg(AppTheme::withAlpha(accent, 60).name(QColor::HexArgb),
                                 foreground.name(),
                                 AppTheme::withAlpha(accent, 140).name(QColor::HexArgb),
                                 AppTheme::withAlpha(accent, 110).name(QColor::HexArgb)));
    connect(chip, &QToolButton::clicked, this, [this, name] { pressChip(name); });
    return chip;
}

QStringList VariablePickerDialog::systemChipNames() const
{
    QStringList out;
    for (const QToolButton *b : _systemButtons)
        out.append(b->text());
    return out;
}

QStringList VariablePickerDialog::stepChipNames() const
{
    QStringList out;
    for (const QToolButton *b : _stepButtons)
        out.append(b->text());
    return out;
}

bool VariablePickerDialog::showsNoStepVariables() const
{
    // isHidden tells what rebuildChips set, even before the dialog is on screen; isVisible would
    // be false until then.
    return !_noStepVariables->isHidden();
}

void VariablePickerDialog::pressChip(const QString &name)
{
    // Calling an empty std::function throws, so a picker without a callback ignores the press.
    if (_onSelect)
        _onSelect(name);
}
