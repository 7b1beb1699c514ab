#pragma once

#include "service/terminal/terminal_model.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollBar;

// Draws a TerminalModel (dark, monospace), fits the model to its size,
// sends typed keys to it while focused and selects text with the mouse.
// The scroll bar and the mouse wheel move through the scroll-back.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    explicit TerminalView(TerminalModel *model, QWidget *parent = nullptr);

    TerminalModel *model() const { return _model; }
    // Runs before the view's own key handling; true consumes the event.
    void setKeyHook(std::function<bool(QKeyEvent *)> hook) { _keyHook = std::move(hook); }
    // A press of the right mouse button, at a point of the view.
    void setSecondaryTapHandler(std::function<void(QPoint)> handler) { _secondaryTap = std::move(handler); }

    // The selection: a range of cells (possibly collapsed), or none.
    bool hasSelection() const { return _selection.has_value(); }
    bool selectionIsCollapsed() const { return _selection && _selection->first == _selection->second; }
    QString selectedText() const;
    void setSelection(TerminalPos from, TerminalPos to);
    void clearSelection();

    QSizeF cellSize() const { return _cell; }
    // Lines scrolled back from the newest output (0: the screen is shown).
    int scrollOffset() const { return _scrollOffset; }

Q_SIGNALS:
    void focusGained();
    void focusLost();

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    bool focusNextPrevChild(bool) override { return false; }
    void inputMethodEvent(QInputMethodEvent *e) override;

private:
    void fitModel();
    void syncScrollBar();
    TerminalPos cellAt(QPointF point) const;
    bool isSelected(int line, int column) const;

    TerminalModel *_model;
    QScrollBar *_scrollBar;
    QFont _font;
    QSizeF _cell;
    int _scrollOffset = 0;
    std::optional<std::pair<TerminalPos, TerminalPos>> _selection;
    std::optional<TerminalPos> _pressAt;
    std::function<bool(QKeyEvent *)> _keyHook;
    std::function<void(QPoint)> _secondaryTap;
};
