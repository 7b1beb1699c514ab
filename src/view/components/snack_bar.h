#pragma once

#include <QColor>
#include <QString>

#include <chrono>

class QWidget;

// A short message at the bottom of `anchor`'s window, in plain text on a
// coloured strip, gone after `duration` (read through the process clock).
// A newer message on the same window replaces the one shown.
void showSnackBar(QWidget *anchor, const QString &text, const QColor &background,
                  std::chrono::milliseconds duration);
// The message shown on `anchor`'s window, or "" (tests).
QString shownSnackBarText(QWidget *anchor);
