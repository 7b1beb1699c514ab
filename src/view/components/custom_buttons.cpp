/*
 * Draws and runs the application's own buttons. Setters and pointer events store state and ask for
 * a repaint; paintEvent then works out the colours from that state and currentTheme(). A
 * left-button release inside the widget runs the stored callback. In the labelled buttons sizeHint
 * measures with the font that paintEvent draws with, so a change of point size or gap has to be
 * made in both.
 */
#include "view/components/custom_buttons.h"

#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
QFont sized(double points, bool bold = false)
{
    QFont f = currentTheme().font;
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Draws `icon` tinted with `color` in `rect`.
void paintTintedIcon(QPainter &p, const QIcon &icon, const QRect &rect, const QColor &color, bool rotate = false)
{
    // The pixmap is requested at the paint device's pixel ratio, so the icon suits a scaled
    // screen; without a device the ratio counts as 1.0.
    const QPixmap pm = tintedIcon(icon, rect.size(), color, p.device() ? p.device()->devicePixelRatioF() : 1.0);
    if (pm.isNull())
        return;
    if (rotate) {
        // Turns the icon a quarter clockwise about the rect's centre. Without save and restore, a
        // label drawn afterwards with the same painter would be turned too.
        p.save();
        p.translate(rect.center());
        p.rotate(90);
        p.translate(-rect.center());
        p.drawPixmap(rect, pm);
        p.restore();
    } else {
        p.drawPixmap(rect, pm);
    }
}
} // namespace

// ---------------------------------------------------------------- main menu

CustomMainMenuButton::CustomMainMenuButton(const QIcon &icon, const QString &label, Action onPressed, bool rotateIcon,
                                           Colors colors, QWidget *parent)
    : HoverWidget(parent), _icon(icon), _label(label), _onPressed(std::move(onPressed)), _rotateIcon(rotateIcon),
      _colors(colors)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
}

void CustomMainMenuButton::setLabel(const QString &label)
{
    // Has to run before _label changes: a tooltip equal to the old label is taken for the one
    // setCompact() set and follows the new text, while a differing one stays.
    if (_compact && toolTip() == _label)
        setToolTip(label);
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void CustomMainMenuButton::setCompact(bool compact)
{
    if (compact == _compact)
        return;
    _compact = compact;
    // Fills in a tooltip only where there is none and removes only one equal to the label, so a
    // button's own tooltip outlives both switches.
    if (compact && toolTip().isEmpty())
        setToolTip(_label);
    else if (!compact && toolTip() == _label)
        setToolTip(QString());
    updateGeometry();
    update();
}

QSize CustomMainMenuButton::sizeHint() const
{
    if (_compact)
        return {20 + 24, 20 + 16 + 20};
    const QFontMetrics fm(sized(14));
    return {20 + 8 + fm.horizontalAdvance(_label) + 24, 20 + 16 + 20};
}

void CustomMainMenuButton::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = rect().adjusted(0, 10, 0, -10);
    QColor bg = _colors.backgroundColor.value_or(t.isDark() ? t.surfaceBright : AppTheme::withAlpha(t.text, 20));
    // A disabled button keeps its look under the pointer.
    const bool hot = isEnabled() && (isHovered() || _pressed);
    if (hot)
        bg = _colors.pressColor.value_or(AppTheme::withAlpha(t.text, t.isDark() ? 120 : 80));
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.fillPath(path, bg);

    const QColor fg = hot ? _colors.hoverForegroundColor.value_or(t.text) : _colors.foregroundColor.value_or(t.text);
    if (_compact) {
        // QRect::center() rounds down on even sizes, hence 9 across and not 10: in a 44 px box the
        // centre is 21 and the icon starts at 12, leaving 12 px on either side.
        paintTintedIcon(p, _icon, QRect(box.center().x() - 9, box.center().y() - 10, 20, 20), fg, _rotateIcon);
        return;
    }
    const QFont f = sized(14);
    const QFontMetrics fm(f);
    // What the icon, the gap and 16 px of side space leave for the text. At the hinted width that
    // is 8 px more than the label needs, so eliding starts only in a narrower button.
    const int avail = box.width() - 20 - 8 - 16;
    const QString text = fm.elidedText(_label, Qt::ElideRight, std::max(0, avail));
    const int contentW = 20 + 8 + fm.horizontalAdvance(text);
    // Icon and elided text are centred as one block: a box width of 112 and a text of 60 give
    // contentW 88 and x 12, so the text starts at 40.
    const int x = box.left() + (box.width() - contentW) / 2;
    paintTintedIcon(p, _icon, QRect(x, box.center().y() - 10, 20, 20), fg, _rotateIcon);
    p.setPen(fg);
    p.setFont(f);
    p.drawText(QRect(x + 28, box.top(), box.width(), box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void CustomMainMenuButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
}

void CustomMainMenuButton::mouseReleaseEvent(QMouseEvent *e)
{
    const bool wasPressed = _pressed;
    // Cleared on the release of any mouse button, so a right-button release during a left press
    // calls the press off. It happens before the action runs, so a dialog opened there finds the
    // button no longer pressed.
    _pressed = false;
    update();
    if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onPressed)
        _onPressed();
}

// ---------------------------------------------------------------- icon buttons

CustomIconButton::CustomIconButton(const QIcon &icon, std::optional<Action> onTap, bool isDisabled,
                                   std::function<void(bool)> onHover, QWidget *parent)
    : HoverWidget(parent), _icon(icon), _onTap(std::move(onTap)), _disabled(isDisabled), _onHover(std::move(onHover))
{
    if (_onTap)
        setCursor(Qt::PointingHandCursor);
}

void CustomIconButton::setDisabledState(bool disabled)
{
    _disabled = disabled;
    update();
}

QSize CustomIconButton::sizeHint() const
{
    return {20 + 24, 20 + 10};
}

void CustomIconButton::hoverChanged(bool hovered)
{
    // Only a button with an action reports and shows hovering.
    if (!_onTap)
        return;
    // The listener is told even while the button is disabled; the colours check _disabled first,
    // so a disabled button shows no hovering.
    if (_onHover)
        _onHover(hovered);
    setHovered(hovered);
}

QColor CustomIconButton::backgroundColor() const
{
    const AppTheme &t = currentTheme();
    if (_disabled)
        return AppTheme::withAlpha(t.surface, 100);
    if (isHovered())
        return t.primary;
    return t.surfaceBright.isValid() ? t.surfaceBright : t.surface;
}

QColor CustomIconButton::foregroundColor() const
{
    const AppTheme &t = currentTheme();
    if (_disabled)
        return AppTheme::withAlpha(t.text, 100);
    if (isHovered())
        return t.onPrimary;
    return t.text;
}

void CustomIconButton::paintFrame(QPainter &p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inward on each side puts the 1 px outline on whole pixels; on the bare rect,
    // half of the stroke would fall outside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    p.fillPath(path, backgroundColor());
    p.setPen(QPen(AppTheme::withAlpha(currentTheme().text, 100), 1));
    p.drawPath(path);
}

void CustomIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFrame(p);
    paintTintedIcon(p, _icon, QRect(rect().center().x() - 9, rect().center().y() - 9, 20, 20), foregroundColor());
}

void CustomIconButton::mouseReleaseEvent(QMouseEvent *e)
{
    // No press flag is kept: Qt sends the release to the widget the press was made on, so the
    // position test alone lets the user cancel by moving off first.
    if (_disabled || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // Both levels are tested: the optional may be empty, and so may the function inside it, which
    // would throw when called.
    if (_onTap && *_onTap)
        (*_onTap)();
    setHovered(false);
}

CustomContainerIconButton::CustomContainerIconButton(const QIcon &icon, const QString &label,
                                                     std::optional<Action> onTap, bool isDisabled,
                                                     std::function<void(bool)> onHover, bool iconFirst,
                                                     QWidget *parent)
    : CustomIconButton(icon, std::move(onTap), isDisabled, std::move(onHover), parent), _label(label),
      _iconFirst(iconFirst)
{
    setAccessibleName(label);
}

QSize CustomContainerIconButton::sizeHint() const
{
    const QFontMetrics fm(sized(13, true));
    return {20 + 5 + fm.horizontalAdvance(_label) + 24, std::max(20, fm.height()) + 10};
}

void CustomContainerIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFrame(p);
    const QFont f = sized(13, true);
    const QFontMetrics fm(f);
    const int textW = fm.horizontalAdvance(_label);
    const int contentW = 20 + 5 + textW;
    // The block of icon and label is centred in either order. At width 109 with a 60 px label,
    // contentW is 85 and x is 12: icon first, the text starts at 37; label first, the icon starts
    // at 77.
    int x = (width() - contentW) / 2;
    const int cy = height() / 2;
    QRect iconRect, textRect;
    if (_iconFirst) {
        iconRect = QRect(x, cy - 10, 20, 20);
        textRect = QRect(x + 25, 0, textW + 2, height());
    } else {
        textRect = QRect(x, 0, textW + 2, height());
        iconRect = QRect(x + textW + 5, cy - 10, 20, 20);
    }
    paintTintedIcon(p, _icon, iconRect, foregroundColor());
    p.setPen(foregroundColor());
    p.setFont(f);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, _label);
}

// ---------------------------------------------------------------- icon-text

CustomIconTextButton::CustomIconTextButton(const QIcon &icon, const QString &label, Action onPressed, QWidget *parent)
    : HoverWidget(parent), _icon(icon), _label(label), _onPressed(std::move(onPressed)),
      _anim(new QVariantAnimation(this))
{
    _anim->setDuration(200);
    connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _fade = v.toDouble();
        update();
    });
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
}

QSize CustomIconTextButton::sizeHint() const
{
    const QFontMetrics fm(sized(12));
    // The outlined box in paintEvent is the label plus 12, so 14 leaves a pixel on either side of
    // it; short labels still get 30 px for the icon.
    return {std::max(22 + 8, fm.horizontalAdvance(_label) + 14), 35};
}

void CustomIconTextButton::hoverChanged(bool hovered)
{
    setHovered(hovered);
    _anim->stop();
    // Starts from the fade reached so far, so a pointer leaving midway causes no jump: leaving at
    // 0.4 runs from 0.4 to 0, again over the full 200 ms.
    _anim->setStartValue(_fade);
    _anim->setEndValue(hovered ? 1.0 : 0.0);
    _anim->start();
}

void CustomIconTextButton::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In between, both faces are drawn over each other: at _fade 0.25 the icon has opacity 0.75
    // and the text button 0.25. At 0 or 1 the invisible one is skipped.
    if (_fade < 1.0) {
        p.setOpacity(1.0 - _fade);
        paintTintedIcon(p, _icon, QRect(width() / 2 - 11, height() / 2 - 11, 22, 22), t.text);
    }
    if (_fade > 0.0) {
        p.setOpacity(_fade);
        const QFont f = sized(12);
        const QFontMetrics fm(f);
        const QRect box(width() / 2 - (fm.horizontalAdvance(_label) + 12) / 2, height() / 2 - fm.height() / 2 - 1,
                        fm.horizontalAdvance(_label) + 12, fm.height() + 2);
        p.setPen(QPen(t.text, 1));
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, _label);
    }
}

void CustomIconTextButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onPressed)
        _onPressed();
}

// ---------------------------------------------------------------- filled

CustomFilledButton::CustomFilledButton(const QString &text, Action onPressed, bool isEnabled, QWidget *parent)
    : HoverWidget(parent), _text(text), _onPressed(std::move(onPressed)), _enabled(isEnabled)
{
    // Takes the focus by Tab and by click; keyPressEvent depends on it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

// Sets a flag of its own, not QWidget::setEnabled(): a button switched off here can still take the
// focus and receive events, so mousePressEvent and click() check _enabled themselves.
void CustomFilledButton::setEnabledState(bool enabled)
{
    _enabled = enabled;
    update();
}

void CustomFilledButton::setText(const QString &text)
{
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void CustomFilledButton::setTextColor(const QColor &color)
{
    _textColor = color;
    update();
}

QSize CustomFilledButton::sizeHint() const
{
    const QFontMetrics fm(currentTheme().font);
    // The floor of 80 gives short texts a common width: a 30 px text gives 80 rather than 62, a 60
    // px text gives 92.
    return {std::max(80, fm.horizontalAdvance(_text) + 32), fm.height() + 16};
}

void CustomFilledButton::click()
{
    // Mouse and keys both end here, so a button switched off between press and release does
    // nothing.
    if (_enabled && _onPressed)
        _onPressed();
}

void CustomFilledButton::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    QColor bg = t.surfaceBright.isValid() ? t.surfaceBright : t.surface;
    if (_enabled && _pressed)
        bg = t.primary;
    else if (_enabled && isHovered())
        bg = AppTheme::withAlpha(t.primary, 60);
    p.fillPath(path, bg);
    p.setPen(QPen(AppTheme::withAlpha(t.text, 128), hasFocus() ? 2 : 1));
    p.drawPath(path);
    // An own colour stays readable on the button's face in either theme.
    const QColor text = _textColor.isValid() ? AppTheme::readableOn(_textColor, bg, 4.8) : t.text;
    p.setPen(_enabled ? text : AppTheme::withAlpha(t.text, 77));
    p.setFont(t.font);
    p.drawText(rect(), Qt::AlignCenter, _text);
}

void CustomFilledButton::mousePressEvent(QMouseEvent *e)
{
    if (_enabled && e->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
}

void CustomFilledButton::mouseReleaseEvent(QMouseEvent *e)
{
    const bool wasPressed = _pressed;
    _pressed = false;
    update();
    if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        click();
}

void CustomFilledButton::keyPressEvent(QKeyEvent *e)
{
    // Hidden (it went while it had the focus), it presses nothing.
    if (isVisible() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        // The key is used up even when the button is disabled, so an enclosing QDialog doesn't
        // take the same Enter for its default button. Other keys go on to the base class.
        click();
        return;
    }
    HoverWidget::keyPressEvent(e);
}
