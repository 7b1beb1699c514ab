#pragma once

// Registers the application's built-in images (icons, banners). The widget
// library is static, so its resources must be registered by hand once, at
// start.
void initTarnResources();

#include <QIcon>
#include <QPixmap>
#include <QString>

// One of the built-in interface icons by name (":/assets/images/icons/<name>.svg"),
// drawn in the current theme's text colour (dimmed when disabled), so that
// it shows in the dark theme as in the light one.
QIcon tarnIcon(const QString &name);

// `icon` drawn in one colour at `size` logical pixels for a device pixel ratio.
QPixmap tintedIcon(const QIcon &icon, QSize size, const QColor &color, qreal dpr);
