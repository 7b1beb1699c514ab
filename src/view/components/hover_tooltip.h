#pragma once

#include "view/components/hover_widget.h"

#include <QPixmap>
#include <QPointer>

#include <chrono>

class QLabel;

// An entry of the explorer's add-tab menu: icon and label, the label stronger
// while the pointer is over the row.
class HoverableItemContent : public HoverWidget {
    Q_OBJECT
public:
    HoverableItemContent(const QPixmap &iconImage, const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPixmap _icon;
    QString _label;
};

// Shows `message` in a small tooltip above `child` after the pointer has
// rested on it for `waitDuration`. The tooltip lives in the window's overlay
// (above everything else), follows the child and never takes pointer events.
class RootOverlayHoverTooltip : public QWidget {
    Q_OBJECT
public:
    RootOverlayHoverTooltip(QWidget *child, const QString &message, std::chrono::milliseconds waitDuration,
                            QWidget *parent = nullptr);
    ~RootOverlayHoverTooltip() override;
    bool isHovered() const { return _hovered; }
    // The tooltip while shown, else nullptr.
    QLabel *tooltip() const { return _tooltip; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showStep();
    void hideTooltip();
    void placeTooltip();

    QWidget *_child;
    QString _message;
    std::chrono::milliseconds _wait;
    bool _hovered = false;
    QPointer<QLabel> _tooltip;
};
