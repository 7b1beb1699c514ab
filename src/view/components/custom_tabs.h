#pragma once

#include "view/components/custom_buttons.h"

#include <QPixmap>

// A ribbon tab header: exactly `width` pixels wide; selected headers join the
// command area below them.
class CustomMenuItem : public HoverWidget {
    Q_OBJECT
public:
    CustomMenuItem(const QString &title, bool isSelected, Action onTap, int width, QWidget *parent = nullptr);
    void setSelected(bool selected);
    void setTitle(const QString &title);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString _title;
    bool _selected;
    Action _onTap;
    int _width;
};

// The tab header of panels and dialogs. The tabs beside the selected one round
// their bottom corner next to it, so the accent block behind shows through.
class CustomTabItem : public HoverWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        int tabIndex = 0;
        int selectedTabIndex = 0;
        bool isSelected = false;
        bool isClosable = false;
        Action onTap;
        Action onClose;
        int width = 120;
        QPixmap iconImage;
        QWidget *trailing = nullptr;
        bool showLabel = true;
    };

    // What a tab at `tabIndex` draws, given the selected tab.
    struct Shape {
        bool drawn = true;
        bool separator = false; // 1-pixel line at the left edge
        int bottomLeftRadius = 0;
        int bottomRightRadius = 0;
    };
    static Shape shapeFor(int width, int tabIndex, int selectedTabIndex);
    // The width a tab needs to show `label` whole (with an icon before it,
    // no close button).
    static int naturalWidth(const QString &label, bool withIcon);

    explicit CustomTabItem(Params params, QWidget *parent = nullptr);
    const Params &params() const { return _p; }
    QSize sizeHint() const override;
    // Where the close button sits (empty when not closable).
    QRect closeButtonRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    Params _p;
};
