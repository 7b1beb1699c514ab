/*
 * Paints a terminal model's cells as styled text and turns keys, mouse and wheel into model input,
 * a selection or a scroll position. The shared state is _scrollOffset, the number of lines
 * scrolled back: painting and hit testing both turn a view row into a model line by subtracting
 * it, so scroll-back lines are negative. The scroll bar shows the same number counted from the
 * other end, and syncScrollBar() must follow each change of the offset or of the scroll-back
 * length. A resize sets the model's rows and columns from the cell size measured in the
 * constructor.
 */
#include "view/info_view/terminal_view.h"

#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {
constexpr int kPadding = 4;

QFont terminalFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // When the font that Qt really picked is not fixed pitch, the system's fixed font is used,
    // since the painting assumes one advance for each column.
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    return font;
}
} // namespace

TerminalView::TerminalView(TerminalModel *model, QWidget *parent)
    : QWidget(parent), _model(model), _scrollBar(new QScrollBar(Qt::Vertical, this)), _font(terminalFont())
{
    setObjectName(QStringLiteral("terminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    const QFontMetricsF metrics(_font);
    // The height is rounded up so that rows start on whole pixels; the width keeps its fraction,
    // and painting and cellAt() both use it as it is.
    _cell = QSizeF(metrics.horizontalAdvance(QLatin1Char('M')), std::ceil(metrics.height()));
    _scrollBar->setRange(0, 0);
    // The bar's maximum is the newest output, so the offset counts down from it: with 100
    // scroll-back lines, a bar value of 70 is an offset of 30.
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        _scrollOffset = _scrollBar->maximum() - value;
        update();
    });
    // The scroll-back may have become shorter, so the offset is limited before the bar is set from
    // it.
    connect(_model, &TerminalModel::changed, this, [this] {
        _scrollOffset = std::min(_scrollOffset, _model->scrollbackSize());
        syncScrollBar();
        update();
    });
}

void TerminalView::syncScrollBar()
{
    // Without the blocker, setRange() could limit the old bar value and emit valueChanged, and the
    // handler would overwrite _scrollOffset before setValue() below reads it.
    const QSignalBlocker block(_scrollBar);
    _scrollBar->setRange(0, _model->scrollbackSize());
    _scrollBar->setPageStep(_model->rows());
    _scrollBar->setValue(_model->scrollbackSize() - _scrollOffset);
}

void TerminalView::fitModel()
{
    // With a width of 814, a bar of 14 and cells 8 wide, 814 - 14 - 8 = 792 gives 99 columns. The
    // lower limits of 2 and 1 hold even for a tiny widget, and cellAt() needs at least one row and
    // column for its clamps.
    const double w = width() - _scrollBar->width() - 2 * kPadding;
    const double h = height() - 2 * kPadding;
    const int columns = std::max(2, int(w / _cell.width()));
    const int rows = std::max(1, int(h / _cell.height()));
    _model->resize(rows, columns);
    syncScrollBar();
}

void TerminalView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The bar gets its width before fitModel(), which subtracts that width from the text area.
    const int barWidth = _scrollBar->sizeHint().width();
    _scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    fitModel();
}

bool TerminalView::isSelected(int line, int column) const
{
    if (!_selection || _selection->first == _selection->second)
        return false;
    // The ends are swapped in a copy, so a selection dragged backwards keeps its order in
    // _selection. Both end cells count as selected.
    auto [from, to] = *_selection;
    if (to < from)
        std::swap(from, to);
    const TerminalPos p{line, column};
    return !(p < from) && !(to < p);
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), _model->defaultBackground());
    const double cw = _cell.width();
    const double ch = _cell.height();
    const QFontMetricsF metrics(_font);
    // Half of what the rounding added to the cell height goes above the text, which centres it in
    // the row.
    const double ascent = metrics.ascent() + (ch - metrics.height()) / 2;
    const QColor selectionColor(0x26, 0x4f, 0x78);
    for (int row = 0; row < _model->rows(); ++row) {
        const int line = row - _scrollOffset;
        const double y = kPadding + row * ch;
        int col = 0;
        while (col < _model->columns()) {
            // A run of cells drawn in one style.
            const TerminalCell first = _model->cell(line, col);
            const bool firstSelected = isSelected(line, col);
            const QColor background = firstSelected ? selectionColor : first.background;
            QString text;
            int end = col;
            while (end < _model->columns()) {
                // A run goes on while style and selection state stay the same and cells are one
                // column wide. A cell of another width gets a run of its own, so its glyph cannot
                // shift the text after it.
                const TerminalCell c = end == col ? first : _model->cell(line, end);
                if (end > col
                    && (c.foreground != first.foreground || c.background != first.background || c.bold != first.bold
                        || c.italic != first.italic || c.underline != first.underline || c.strike != first.strike
                        || isSelected(line, end) != firstSelected || c.width != 1 || first.width != 1))
                    break;
                if (c.width != 0)
                    text += c.text.isEmpty() ? QStringLiteral(" ") : c.text;
                // A width of 0 still advances one column, otherwise the loop would never end; a
                // width of 2 steps over the column it covers.
                end += std::max(c.width, 1);
                if (first.width != 1)
                    break;
            }
            const QRectF area(kPadding + col * cw, y, (end - col) * cw, ch);
            if (background != _model->defaultBackground())
                p.fillRect(area, background);
            if (!text.trimmed().isEmpty()) {
                QFont f = _font;
                f.setBold(first.bold);
                f.setItalic(first.italic);
                f.setUnderline(first.underline);
                f.setStrikeOut(first.strike);
                p.setFont(f);
                p.setPen(first.foreground);
                p.drawText(QPointF(area.left(), y + ascent), text);
            }
            col = end;
        }
    }
    // The block cursor.
    const int cursorRow = _model->cursorRow() + _scrollOffset;
    // The cursor moves down with the scrolled content: cursor row 20 at offset 5 falls on view row
    // 25, which a 24-row view does not draw.
    if (_model->cursorVisible() && cursorRow >= 0 && cursorRow < _model->rows()) {
        const int column = _model->cursorColumn();
        const QRectF box(kPadding + column * cw, kPadding + cursorRow * ch, cw, ch);
        const TerminalCell c = _model->cell(_model->cursorRow(), column);
        if (hasFocus()) {
            p.fillRect(box, c.foreground);
            p.setFont(_font);
            p.setPen(c.background);
            if (!c.text.isEmpty())
                p.drawText(QPointF(box.left(), box.top() + ascent), c.text);
        } else {
            p.setPen(c.foreground);
            p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
}

bool TerminalView::event(QEvent *e)
{
    // The terminal owns the keyboard while focused: no window shortcut takes
    // a key the shell should get.
    if (e->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // triggering a shortcut.
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TerminalView::keyPressEvent(QKeyEvent *e)
{
    if (_keyHook && _keyHook(e)) {
        e->accept();
        return;
    }
    if (_model->keyPress(e->key(), e->modifiers(), e->text())) {
        // A key the model took brings the view back to the newest output; an unhandled key leaves
        // the scroll position alone.
        if (_scrollOffset != 0) {
            _scrollOffset = 0;
            syncScrollBar();
            update();
        }
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *e)
{
    // Composed text arrives without a key code, so it goes to the model as text with key 0. Text
    // still being composed is not forwarded.
    if (!e->commitString().isEmpty())
        _model->keyPress(0, Qt::NoModifier, e->commitString());
    e->accept();
}

TerminalPos TerminalView::cellAt(QPointF point) const
{
    const int row = std::clamp(int((point.y() - kPadding) / _cell.height()), 0, _model->rows() - 1);
    const int column = std::clamp(int((point.x() - kPadding) / _cell.width()), 0, _model->columns() - 1);
    return {row - _scrollOffset, column};
}

void TerminalView::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    // A right press leaves the selection as it is, so the handler can still read it.
    if (e->button() == Qt::RightButton) {
        if (_secondaryTap)
            _secondaryTap(e->position().toPoint());
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton) {
        // The press only sets the anchor; a selection begins with the first move. The anchor is a
        // model line, so wheel scrolling during the drag does not move it to another line.
        _pressAt = cellAt(e->position());
        clearSelection();
    }
    e->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent *e)
{
    if (_pressAt && (e->buttons() & Qt::LeftButton)) {
        _selection = std::make_pair(*_pressAt, cellAt(e->position()));
        update();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        _pressAt.reset();
}

void TerminalView::wheelEvent(QWheelEvent *e)
{
    // A usual wheel notch of 120 scrolls three lines, and a delta smaller than 40 scrolls none.
    const int lines = e->angleDelta().y() / 40;
    if (lines == 0)
        return;
    _scrollOffset = std::clamp(_scrollOffset + lines, 0, _model->scrollbackSize());
    syncScrollBar();
    update();
    e->accept();
}

void TerminalView::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    // The repaint switches the cursor between a filled block with focus and an outline without it.
    update();
    Q_EMIT focusGained();
}

void TerminalView::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
    Q_EMIT focusLost();
}

QString TerminalView::selectedText() const
{
    if (!_selection || _selection->first == _selection->second)
        return QString();
    return _model->text(_selection->first, _selection->second);
}

void TerminalView::setSelection(TerminalPos from, TerminalPos to)
{
    _selection = std::make_pair(from, to);
    update();
}

void TerminalView::clearSelection()
{
    if (!_selection)
        return;
    _selection.reset();
    update();
}
