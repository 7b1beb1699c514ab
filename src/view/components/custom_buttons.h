#pragma once

#include "view/components/hover_widget.h"

#include <QIcon>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

using Action = std::function<void()>;

// A ribbon command: icon and label side by side on a rounded tint.
class CustomMainMenuButton : public HoverWidget {
    Q_OBJECT
public:
    struct Colors {
        std::optional<QColor> backgroundColor, pressColor, foregroundColor, hoverForegroundColor;
    };
    CustomMainMenuButton(const QIcon &icon, const QString &label, Action onPressed, bool rotateIcon = false,
                         Colors colors = {}, QWidget *parent = nullptr);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    // Short of room, a row shows some of its buttons as their icon alone;
    // the label is then the tooltip (unless the button has one of its own).
    void setCompact(bool compact);
    bool isCompact() const { return _compact; }
    QSize sizeHint() const override;
    // A row short of room never squeezes the label: it makes the button compact.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QIcon _icon;
    QString _label;
    Action _onPressed;
    bool _rotateIcon;
    Colors _colors;
    bool _pressed = false;
    bool _compact = false;
};

// A hover-aware icon button (icon alone), or with a label
// (CustomContainerIconButton). Without an onTap it never reports hovering.
class CustomIconButton : public HoverWidget {
    Q_OBJECT
public:
    CustomIconButton(const QIcon &icon, std::optional<Action> onTap, bool isDisabled = false,
                     std::function<void(bool)> onHover = {}, QWidget *parent = nullptr);
    void setDisabledState(bool disabled);
    bool isDisabledState() const { return _disabled; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void hoverChanged(bool hovered) override;
    // The look's background and foreground for the current state.
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    void paintFrame(QPainter &p) const;

    QIcon _icon;
    std::optional<Action> _onTap;
    bool _disabled;
    std::function<void(bool)> _onHover;
};

class CustomContainerIconButton : public CustomIconButton {
    Q_OBJECT
public:
    CustomContainerIconButton(const QIcon &icon, const QString &label, std::optional<Action> onTap,
                              bool isDisabled = false, std::function<void(bool)> onHover = {},
                              bool iconFirst = true, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _label;
    bool _iconFirst;
};

// An icon that turns into a small outlined text button while the pointer is
// over it.
class CustomIconTextButton : public HoverWidget {
    Q_OBJECT
public:
    CustomIconTextButton(const QIcon &icon, const QString &label, Action onPressed, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void hoverChanged(bool hovered) override;

private:
    QIcon _icon;
    QString _label;
    Action _onPressed;
    double _fade = 0; // 0 icon, 1 text button
    class QVariantAnimation *_anim;
};

// The standard dialog button.
class CustomFilledButton : public HoverWidget {
    Q_OBJECT
public:
    CustomFilledButton(const QString &text, Action onPressed, bool isEnabled = true, QWidget *parent = nullptr);
    void setEnabledState(bool enabled);
    bool isEnabledState() const { return _enabled; }
    QString text() const { return _text; }
    void setText(const QString &text);
    // The text's colour while enabled (a delete in red); invalid: the theme's.
    void setTextColor(const QColor &color);
    QSize sizeHint() const override;
    // A layout short of room never squeezes the button below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Runs the action as a click would (keyboard activation).
    void click();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QString _text;
    Action _onPressed;
    bool _enabled;
    bool _pressed = false;
    QColor _textColor;
};
