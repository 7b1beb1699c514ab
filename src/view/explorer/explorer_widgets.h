#pragma once

#include "model/explorer/explorer_common.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QTimer;

// The icon name of a listing row's picture.
QString displayIconName(DisplayIcon icon);
// An explorer icon drawn in one colour at `size` logical pixels.
QPixmap explorerIcon(const QString &name, int size, const QColor &color, qreal dpr);

// A turning arc that shows work in progress; turns only while shown.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int _size;
    int _angle = 0;
    QTimer *_timer;
};
