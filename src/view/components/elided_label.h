#pragma once

#include <QLabel>

// A one-line label that cuts its text with an ellipsis when it is too narrow
// and shows the whole text as its tooltip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return _full; }
    // The text as it is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _full;
};
