/*
 * Draws an icon-and-label item that brightens under the pointer, and shows a delayed tooltip for a
 * wrapped child. The tooltip is a label parented to the window, so the wrapper's bounds do not
 * clip it. An event filter on the child drives it: entering starts a wait, showStep() builds the
 * label if the pointer is still there, moves and resizes place it again, and leaving removes it.
 */
#include "view/components/hover_tooltip.h"

#include "util/clock.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>

HoverableItemContent::HoverableItemContent(const QPixmap &iconImage, const QString &label, QWidget *parent)
    : HoverWidget(parent), _icon(iconImage), _label(label)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize HoverableItemContent::sizeHint() const
{
    const QFontMetrics fm(currentTheme().font);
    // The widths are padding, icon box, gap, text and padding, as paintEvent() lays them out: a 60
    // pixel text gives 117.
    return {12 + 25 + 8 + fm.horizontalAdvance(_label) + 12, std::max(25, fm.height()) + 24};
}

void HoverableItemContent::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    if (!_icon.isNull()) {
        // Fitted into the 25 pixel box with its proportions kept, then centred: a 50 by 10 icon is
        // drawn 25 by 5.
        const QSize s = _icon.size().scaled(25, 25, Qt::KeepAspectRatio);
        p.drawPixmap(QRect(12 + (25 - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), _icon);
    }
    QFont f = t.font;
    f.setWeight(isHovered() ? QFont::Medium : QFont::Normal);
    p.setFont(f);
    p.setPen(isHovered() ? t.text : AppTheme::withAlpha(t.text, 150));
    p.drawText(QRect(12 + 25 + 8, 0, width() - 12 - 25 - 8 - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
               _label);
}

RootOverlayHoverTooltip::RootOverlayHoverTooltip(QWidget *child, const QString &message,
                                                 std::chrono::milliseconds waitDuration, QWidget *parent)
    : QWidget(parent), _child(child), _message(message), _wait(waitDuration)
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    child->setAttribute(Qt::WA_Hover);
    child->installEventFilter(this);
}

RootOverlayHoverTooltip::~RootOverlayHoverTooltip()
{
    // The label belongs to the window, so it would outlive this wrapper if it were not removed
    // here.
    hideTooltip();
}

bool RootOverlayHoverTooltip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child) {
        switch (event->type()) {
        case QEvent::Enter:
            _hovered = true;
            // Every enter starts a wait of its own; the first that ends while
            // the pointer is over the child shows the tooltip.
            Clock::get().callLater(_wait, this, [this]() { showStep(); });
            break;
        case QEvent::Leave:
            // Waits already running are not cancelled; showStep() finds this flag down and does
            // nothing.
            _hovered = false;
            hideTooltip();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            placeTooltip();
            break;
        case QEvent::Hide:
            if (_tooltip)
                _tooltip->hide();
            break;
        case QEvent::Show:
            if (_tooltip)
                _tooltip->show();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootOverlayHoverTooltip::showStep()
{
    // With a 500 ms wait, entering at 0, leaving at 200 and entering again at 300 shows the
    // tooltip at 500; the wait that ends at 800 finds it present and returns.
    if (!_hovered || _tooltip)
        return;
    QWidget *overlay = window();
    const AppTheme &t = currentTheme();
    _tooltip = new QLabel(_message, overlay);
    _tooltip->setTextFormat(Qt::PlainText);
    _tooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
    _tooltip->setContentsMargins(8, 4, 8, 4);
    _tooltip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; }")
                                .arg(t.inverseSurface.name(QColor::HexArgb), t.inverseOnSurface.name(QColor::HexArgb)));
    QFont f = t.font;
    f.setPointSizeF(9);
    _tooltip->setFont(f);
    _tooltip->adjustSize();
    // Placing uses the label's width and height, so adjustSize() has to come first.
    placeTooltip();
    _tooltip->raise();
    // If the child was hidden during the wait, the label stays hidden until the child's Show
    // event.
    _tooltip->setVisible(_child->isVisible());
}

void RootOverlayHoverTooltip::placeTooltip()
{
    if (!_tooltip)
        return;
    QWidget *overlay = _tooltip->parentWidget();
    const QPoint topCentre = _child->mapTo(overlay, QPoint(_child->width() / 2, 0));
    // Centred, 8 pixels above the child: for a top centre of (250, 300), a 60 by 20 label goes to
    // (220, 272).
    _tooltip->move(topCentre.x() - _tooltip->width() / 2, topCentre.y() - 8 - _tooltip->height());
}

void RootOverlayHoverTooltip::hideTooltip()
{
    if (_tooltip) {
        _tooltip->deleteLater();
        // Cleared at once, as the deletion itself waits for the event loop and showStep() takes a
        // set pointer for a tooltip already up.
        _tooltip = nullptr;
    }
}
