#pragma once

#include <QString>

class QWidget;

// A short message at the bottom of a window that goes away by itself (the
// main page's snack bar). A newer message replaces the one shown.
void showSnackBar(QWidget *host, const QString &text, int durationMs = 4000);
