#include "view/components/snack_bar.h"

#include "util/clock.h"

#include <QLabel>

#include <algorithm>
#include <QPointer>
#include <QWidget>

namespace {
QPointer<QLabel> g_shown;
}

void showSnackBar(QWidget *host, const QString &text, int durationMs)
{
    if (!host)
        return;
    QWidget *window = host->window();
    if (g_shown)
        g_shown->deleteLater();
    auto *label = new QLabel(text, window);
    label->setObjectName(QStringLiteral("snackBar"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel#snackBar { background: #323232; color: #ffffff; border-radius: 4px; "
                                        "padding: 12px 16px; }"));
    label->setMaximumWidth(std::max(200, window->width() - 48));
    label->adjustSize();
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - 24);
    label->show();
    label->raise();
    g_shown = label;
    QPointer<QLabel> guard(label);
    Clock::get().callLater(Ms(durationMs), label, [guard] {
        if (guard)
            guard->deleteLater();
    });
}
