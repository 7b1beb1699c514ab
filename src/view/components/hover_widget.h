#pragma once

#include <QWidget>

// A widget that tracks whether the pointer is over it and redraws when that
// changes or the theme changes.
class HoverWidget : public QWidget {
    Q_OBJECT
public:
    explicit HoverWidget(QWidget *parent = nullptr);
    bool isHovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    // Called when the pointer enters (true) or leaves (false); the default
    // sets the flag and redraws.
    virtual void hoverChanged(bool hovered);
    void setHovered(bool hovered);

private:
    bool _hovered = false;
};
