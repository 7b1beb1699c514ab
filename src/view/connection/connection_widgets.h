#pragma once

#include <functional>

class QString;
class QWidget;

// The title row of the connection screens: the title at the size of the
// standard dialog frame, and a close icon at the end of the row.
QWidget *connectionTitleRow(const QString &title, std::function<void()> onClose);

class QPushButton;

// A text button of the connection screens: flat, in a shade of the theme's
// primary colour.
QPushButton *connectionTextButton(const QString &objectName, const QString &label);
