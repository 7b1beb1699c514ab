#pragma once

#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"

#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

// Helpers of the settings tests: the dialogs the settings open and their
// buttons, found the way a user sees them.
namespace SettingsTestUtil {

// The visible dialog that shows `text` in one of its own labels (not in
// an alert standing over it).
inline QDialog *dialogSaying(const QString &text)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        if (!d || !d->isVisible())
            continue;
        for (auto *label : d->findChildren<QLabel *>()) {
            if (label->window() == d && label->text() == text)
                return d;
        }
    }
    return nullptr;
}

inline int visibleDialogs()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QDialog *>(w) && w->isVisible();
    return n;
}

// The labels of a dialog's own filled buttons, in order.
inline QStringList buttonLabels(QDialog *d)
{
    QStringList labels;
    if (d) {
        for (auto *b : d->findChildren<CustomFilledButton *>()) {
            if (b->window() == d)
                labels << b->text();
        }
    }
    return labels;
}

inline CustomFilledButton *buttonIn(QDialog *d, const QString &label)
{
    if (!d)
        return nullptr;
    for (auto *b : d->findChildren<CustomFilledButton *>()) {
        if (b->window() == d && b->text() == label)
            return b;
    }
    return nullptr;
}

// Waits for the dialog saying `text` and presses its button `label`; false
// when either never shows.
inline bool answer(const QString &text, const QString &label, int timeoutMs = 20000)
{
    if (!QTest::qWaitFor([&] { return buttonIn(dialogSaying(text), label) != nullptr; }, timeoutMs))
        return false;
    buttonIn(dialogSaying(text), label)->click();
    return QTest::qWaitFor([&] { return dialogSaying(text) == nullptr; }, timeoutMs);
}

// Closes every open dialog (between tests).
inline void closeAllDialogs()
{
    for (int i = 0; i < 20; ++i) {
        QDialog *open = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                open = d;
        }
        if (!open)
            break;
        DialogHost::closeDialog(open);
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QStringList eventNames()
{
    QStringList names;
    for (const QByteArray &e : UsageDataCollector::instance().queuedEvents())
        names << QJsonDocument::fromJson(e).object().value(QStringLiteral("event")).toString();
    return names;
}

} // namespace SettingsTestUtil
