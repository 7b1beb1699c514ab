#pragma once

#include "view/components/custom_buttons.h"

#include <QString>
#include <QWidget>

// The filled button of `dialog` that reads `text`, or nullptr.
inline CustomFilledButton *buttonByText(QWidget *dialog, const QString &text)
{
    if (!dialog)
        return nullptr;
    for (CustomFilledButton *b : dialog->findChildren<CustomFilledButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
