#pragma once

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QPoint>

#include <optional>

class QLabel;
class QVBoxLayout;

// The standard modal dialog frame: title, content and a row of actions.
class CustomDialog : public QDialog {
    Q_OBJECT
public:
    CustomDialog(QWidget *title, QWidget *content, const QList<QWidget *> &actions = {},
                 std::optional<int> verticalPadding = std::nullopt, QWidget *parent = nullptr);
    // A dialog whose title is the given text (shown as plain text).
    static QLabel *titleLabel(const QString &text);
    int verticalPadding() const { return _verticalPadding; }
    QWidget *content() const { return _content; }

private:
    QFrame *_frame;
    QWidget *_content;
    int _verticalPadding;
};

// Makes `dialog` look as every dialog of the application does: drawn without
// the window manager's frame, as a rounded box on the theme's surface with
// its edge in the theme's colour. Gives the box: the dialog's content (its
// layout) goes into it.
QFrame *frameDialog(QDialog *dialog);

// The content box of dialogs: a rounded box of an optional fixed size.
class CustomContainerInDlg : public QFrame {
    Q_OBJECT
public:
    CustomContainerInDlg(QWidget *child, std::optional<int> width = std::nullopt,
                         std::optional<int> height = std::nullopt, std::optional<QMargins> padding = std::nullopt,
                         const QString &decorationStyleSheet = QString(), QWidget *parent = nullptr);

private:
    void applyTheme();
    QString _decoration;
};

// Moves a top-level window that has grown past its screen's right or bottom
// edge back onto the screen, keeping its top-left corner on the screen when
// it is larger than the screen.
void keepOnScreen(QWidget *window);

// A dialog the user can drag anywhere by its body. Its first position is
// centred by the rule of the application's large dialogs.
class DraggableDialog : public QDialog {
    Q_OBJECT
public:
    DraggableDialog(QWidget *child, int width, int height, QWidget *parent = nullptr);
    // The first top-left corner inside a drawing area of size `area`.
    static QPoint initialOffset(const QSize &area, int width, int height);
    QPoint offset() const { return _offset; }
    bool isPositioned() const { return _positioned; }

protected:
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_child;
    int _width;
    int _height;
    QPoint _offset;
    bool _positioned = false;
    std::optional<QPoint> _dragStart;
};
