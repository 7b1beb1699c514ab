/*
 * Builds the frameless, themed dialogs and keeps them reachable on the screen. frameDialog() gives
 * a dialog its rounded box, which CustomDialog fills with title, content and actions; both it and
 * CustomContainerInDlg restyle themselves on ThemeNotifier::changed. DraggableDialog places itself
 * on its first show, with help from keepOnScreen(), and afterwards moves by the mouse events it
 * filters from its child.
 */
#include "view/components/custom_dialog.h"

#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

CustomDialog::CustomDialog(QWidget *title, QWidget *content, const QList<QWidget *> &actions,
                           std::optional<int> verticalPadding, QWidget *parent)
    : QDialog(parent), _frame(frameDialog(this)), _content(content), _verticalPadding(verticalPadding.value_or(25))
{
    setModal(true);
    auto *layout = new QVBoxLayout(_frame);
    layout->setContentsMargins(24, 20, 24, 16);
    if (title) {
        QFont f = title->font();
        f.setPointSizeF(25);
        title->setFont(f);
        layout->addWidget(title);
    }
    auto *contentBox = new QWidget(_frame);
    auto *contentLayout = new QVBoxLayout(contentBox);
    // Adds to the frame's own margin of 24, so the content starts 28 px from the edge, 4 px
    // further in than the title.
    contentLayout->setContentsMargins(28 - 24, _verticalPadding, 28 - 24, _verticalPadding);
    if (content)
        contentLayout->addWidget(content);
    layout->addWidget(contentBox, 1);
    // A dialog with one button (OK, Close) takes Enter for it.
    if (actions.size() == 1)
        DialogHost::setDefaultButton(actions.first());
    if (!actions.isEmpty()) {
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        for (QWidget *a : actions)
            row->addWidget(a);
        layout->addLayout(row);
    }
}

QLabel *CustomDialog::titleLabel(const QString &text)
{
    auto *l = new QLabel(text);
    // QLabel otherwise guesses the format, and a title holding something like <b> would be
    // rendered as markup instead of shown as typed.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QFrame *frameDialog(QDialog *dialog)
{
    // Belongs before the dialog is first shown: changing window flags hides a visible window. The
    // translucent background lets the corners outside the frame's radius show through.
    dialog->setWindowFlag(Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    // This takes the dialog's only layout slot, so callers set their layout on the returned frame
    // and not on the dialog.
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("customDialogFrame"));
    outer->addWidget(frame);
    const auto paint = [frame] {
        const AppTheme &t = currentTheme();
        frame->setStyleSheet(
            QStringLiteral("#customDialogFrame { background: %1; border: 1px solid %2; border-radius: 10px; }"
                           " #customDialogFrame QLabel { color: %3; }")
                .arg(t.surface.name(QColor::HexArgb), t.primary.name(QColor::HexArgb), t.text.name(QColor::HexArgb)));
    };
    paint();
    // The frame is the connection's context, so the restyling ends when the frame is destroyed.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, frame, paint);
    return frame;
}

CustomContainerInDlg::CustomContainerInDlg(QWidget *child, std::optional<int> width, std::optional<int> height,
                                           std::optional<QMargins> padding, const QString &decorationStyleSheet,
                                           QWidget *parent)
    : QFrame(parent), _decoration(decorationStyleSheet)
{
    setObjectName(QStringLiteral("customContainerInDlg"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(padding.value_or(QMargins()));
    if (child)
        l->addWidget(child);
    if (width)
        setFixedWidth(*width);
    if (height)
        setFixedHeight(*height);
    applyTheme();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &CustomContainerInDlg::applyTheme);
}

void CustomContainerInDlg::applyTheme()
{
    // A style sheet from the caller replaces the themed look entirely, and a theme change just
    // sets it again.
    if (!_decoration.isEmpty()) {
        setStyleSheet(_decoration);
        return;
    }
    const AppTheme &t = currentTheme();
    const QColor bg = t.surfaceBright.isValid() ? t.surfaceBright : t.surface;
    setStyleSheet(QStringLiteral("#customContainerInDlg { background: %1; border-radius: 10px; }")
                      .arg(bg.name(QColor::HexArgb)));
}

void keepOnScreen(QWidget *window)
{
    if (!window || !window->screen())
        return;
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint to = frame.topLeft();
    if (frame.right() > area.right())
        to.rx() -= frame.right() - area.right();
    if (frame.bottom() > area.bottom())
        to.ry() -= frame.bottom() - area.bottom();
    // The left and top limits come last and so win. On a screen 1,024 px wide starting at 0, a
    // window of 1,000 at x 200 moves to 24; one of 1,100 at x 0 would go to -76 and is held at 0.
    to.setX(std::max(to.x(), area.left()));
    to.setY(std::max(to.y(), area.top()));
    if (to != frame.topLeft())
        window->move(window->pos() + (to - frame.topLeft()));
}

DraggableDialog::DraggableDialog(QWidget *child, int width, int height, QWidget *parent)
    : QDialog(parent), _child(child), _width(width), _height(height)
{
    setModal(true);
    setWindowFlag(Qt::FramelessWindowHint);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    resize(width, height);
    // The child covers the whole dialog, so the presses that start a drag arrive there; `child`
    // must not be null.
    child->installEventFilter(this);
}

QPoint DraggableDialog::initialOffset(const QSize &area, int width, int height)
{
    // The extra 140 and 220 shift the dialog 70 px left of and 110 px above the true centre: 800
    // by 600 in an area of 1600 by 1000 gives 330, 90. The result is negative when the area is too
    // small.
    return {(area.width() - (width + 140)) / 2, (area.height() - (height + 220)) / 2};
}

void DraggableDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Later shows keep the place the user dragged the dialog to.
    if (_positioned)
        return;
    QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = host ? host->geometry() : QRect(QPoint(0, 0), screen() ? screen()->availableSize() : QSize(1024, 768));
    // A frame larger than its screen is made to fit on it (its content
    // shrinks or scrolls), so that its buttons can be reached.
    if (screen()) {
        const QSize room = screen()->availableSize();
        if (width() > room.width() || height() > room.height())
            resize(std::min(width(), room.width()), std::min(height(), room.height()));
    }
    // Uses the real size where the dialog had to shrink below the size asked for.
    _offset = initialOffset(area.size(), std::min(_width, width()), std::min(_height, height()));
    move(area.topLeft() + _offset);
    // A dialog wider or taller than its window would start partly off the
    // screen (the job manager in a 1,024-px window).
    keepOnScreen(this);
    // Read back from the window, since keepOnScreen() may have moved it; the offset counts from
    // the area's corner, not the screen's.
    _offset = pos() - area.topLeft();
    _positioned = true;
}

bool DraggableDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton)
                _dragStart = me->globalPosition().toPoint();
            break;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (_dragStart && (me->buttons() & Qt::LeftButton)) {
                const QPoint now = me->globalPosition().toPoint();
                const QPoint delta = now - *_dragStart;
                // Each step is measured from the previous one: a press at 500, 300 and a move to
                // 510, 305 shift the dialog by 10, 5, and the next move counts from there. Global
                // positions are needed because the child moves along with the dialog.
                _dragStart = now;
                _offset += delta;
                move(pos() + delta);
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            _dragStart.reset();
            break;
        default:
            break;
        }
    }
    // Drag events are not consumed here, so the child still gets them.
    return QDialog::eventFilter(watched, event);
}
