/*
 * Paints two kinds of clickable tab header by hand: a ribbon item that can be reselected and
 * renamed in place, and a panel tab whose parameters are fixed when it is made. For the panel tab,
 * shapeFor turns the width and the two indexes into what is drawn, and both the constructor and
 * paintEvent ask it. Layout, painting and hit testing share closeButtonRect, so the cross is
 * clicked where it is drawn. resizeEvent places the trailing widget, and paintEvent reads that
 * place back to know where the label must stop.
 */
#include "view/components/custom_tabs.h"

#include "view/theme/app_theme.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// ---------------------------------------------------------------- ribbon header

CustomMenuItem::CustomMenuItem(const QString &title, bool isSelected, Action onTap, int width, QWidget *parent)
    : HoverWidget(parent), _title(title), _selected(isSelected), _onTap(std::move(onTap)), _width(width)
{
    setFixedWidth(width);
    setCursor(Qt::PointingHandCursor);
    // The title is painted, not held by a label, so assistive tools get it from here; setTitle has
    // to keep both in step.
    setAccessibleName(title);
}

void CustomMenuItem::setSelected(bool selected)
{
    _selected = selected;
    update();
}

void CustomMenuItem::setTitle(const QString &title)
{
    _title = title;
    setAccessibleName(title);
    update();
}

QSize CustomMenuItem::sizeHint() const
{
    return {_width, 34};
}

void CustomMenuItem::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    QColor bg = _selected ? t.surface : (isHovered() ? AppTheme::withAlpha(t.surface, 51) : t.primary);
    // The opaque base goes down first because the hover colour is translucent: alpha 51 of 255
    // lays one fifth of the surface colour over the primary one.
    p.fillRect(rect(), _selected ? t.surface : t.primary);
    if (!_selected && isHovered())
        p.fillRect(rect(), bg);
    QFont f = t.font;
    f.setPointSizeF(14);
    f.setBold(true);
    const QFontMetrics fm(f);
    p.setFont(f);
    p.setPen(_selected ? t.text : AppTheme::withAlpha(t.onPrimary, 200));
    p.drawText(rect(), Qt::AlignCenter, fm.elidedText(_title, Qt::ElideRight, width() - 8));
}

void CustomMenuItem::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
        _onTap();
}

// ---------------------------------------------------------------- tab header

namespace {
QFont labelFont()
{
    QFont f = currentTheme().font;
    f.setPointSizeF(12);
    return f;
}
} // namespace

// Has to match the arithmetic of paintEvent, or labels are elided in tabs sized by it. A 50-pixel
// label with an icon gives 8 + 19 + 50 + 2 + 8 = 87, and paintEvent then has 87 - 8 - 8 - 16 - 3 =
// 52 pixels for the text.
int CustomTabItem::naturalWidth(const QString &label, bool withIcon)
{
    // The margins, the icon and its gap, the text and the spare pixels
    // paintEvent gives it.
    return 8 + (withIcon ? 16 + 3 : 0) + QFontMetrics(labelFont()).horizontalAdvance(label) + 2 + 8;
}

// A negative width means the tab is not drawn; zero still counts as drawn. With tab 2 selected,
// tab 1 rounds its bottom right corner and tab 3 its bottom left, and tabs 1 and 4 get a separator
// while 0, 2 and 3 get none.
CustomTabItem::Shape CustomTabItem::shapeFor(int width, int tabIndex, int selectedTabIndex)
{
    Shape s;
    if (width < 0) {
        s.drawn = false;
        return s;
    }
    s.separator = tabIndex != 0 && tabIndex != selectedTabIndex && tabIndex != selectedTabIndex + 1;
    if (tabIndex == selectedTabIndex + 1)
        s.bottomLeftRadius = 11;
    if (selectedTabIndex == tabIndex + 1)
        s.bottomRightRadius = 11;
    return s;
}

CustomTabItem::CustomTabItem(Params params, QWidget *parent) : HoverWidget(parent), _p(std::move(params))
{
    const Shape s = shapeFor(_p.width, _p.tabIndex, _p.selectedTabIndex);
    if (!s.drawn) {
        setFixedSize(0, 0);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        return;
    }
    setFixedWidth(_p.width);
    setAccessibleName(_p.label);
    if (_p.trailing)
        _p.trailing->setParent(this);
}

QSize CustomTabItem::sizeHint() const
{
    return {std::max(0, _p.width), 32};
}

QRect CustomTabItem::closeButtonRect() const
{
    if (!_p.isClosable)
        return {};
    // In a closable tab of 120 by 32 this is a square of 12 at x 100, y 10.
    return QRect(width() - 8 - 12, height() / 2 - 6, 12, 12);
}

void CustomTabItem::resizeEvent(QResizeEvent *)
{
    if (_p.trailing) {
        const QSize hint = _p.trailing->sizeHint();
        const int right = _p.isClosable ? closeButtonRect().left() - 6 : width() - 8;
        _p.trailing->setGeometry(right - hint.width(), (height() - hint.height()) / 2, hint.width(), hint.height());
    }
}

namespace {
// A rectangle with its own radius at each corner.
QPainterPath cornerPath(const QRectF &r, qreal tl, qreal tr, qreal br, qreal bl)
{
    // Runs clockwise from the top left. Each arc is a quarter circle in a square of twice the
    // radius, swept by -90 because arcTo counts angles counter-clockwise; with radius 0 the lines
    // already meet in the corner.
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}
} // namespace

void CustomTabItem::paintEvent(QPaintEvent *)
{
    const Shape s = shapeFor(_p.width, _p.tabIndex, _p.selectedTabIndex);
    if (!s.drawn)
        return;
    const AppTheme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The accent block behind every tab, square at the bottom.
    p.fillPath(cornerPath(rect(), 8, 8, 0, 0), t.firstAccent());
    const QColor fill = _p.isSelected ? t.firstAccent() : t.secondAccent();
    const QColor on = _p.isSelected ? t.onFirstAccent() : t.onSecondAccent();
    p.fillPath(cornerPath(rect(), 8, 8, s.bottomRightRadius, s.bottomLeftRadius), fill);
    if (s.separator) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(0, 4, 1, height() - 8), t.surface);
        p.setRenderHint(QPainter::Antialiasing);
    }

    int right = width() - 8;
    if (_p.isClosable) {
        const QRect cb = closeButtonRect();
        p.setPen(QPen(Qt::black, 1.5));
        p.drawLine(cb.topLeft() + QPoint(2, 2), cb.bottomRight() - QPoint(2, 2));
        p.drawLine(QPoint(cb.left() + 2, cb.bottom() - 2), QPoint(cb.right() - 2, cb.top() + 2));
        right = cb.left() - 6;
    }
    // The widget was itself placed left of the close button, so its limit replaces the one set
    // above.
    if (_p.trailing)
        right = _p.trailing->geometry().left() - 6;

    const QFontMetrics fm(labelFont());
    const int iconW = _p.iconImage.isNull() ? 0 : 16;
    const int gap = (!_p.iconImage.isNull() && _p.showLabel) ? 3 : 0;
    const int avail = std::max(0, right - 8 - iconW - gap);
    const QString text = _p.showLabel ? fm.elidedText(_p.label, Qt::ElideRight, avail) : QString();
    const int contentW = iconW + gap + (text.isEmpty() ? 0 : fm.horizontalAdvance(text));
    // A tab without a label centres its icon over the whole width: 120 wide puts it at (120 - 16)
    // / 2 = 52.
    int x = _p.showLabel ? 8 : (width() - contentW) / 2;
    if (iconW) {
        p.drawPixmap(QRect(x, height() / 2 - 8, 16, 16), _p.iconImage);
        x += iconW + gap;
    }
    if (!text.isEmpty()) {
        p.setFont(labelFont());
        p.setPen(on);
        p.drawText(QRect(x, 0, avail + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

void CustomTabItem::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // Tested before the tap and returning even without an onClose, so a click on the cross does
    // not also select the tab.
    if (_p.isClosable && closeButtonRect().contains(e->position().toPoint())) {
        if (_p.onClose)
            _p.onClose();
        return;
    }
    if (_p.onTap)
        _p.onTap();
}
