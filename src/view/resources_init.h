#pragma once

// Registers the application's built-in images (icons, banners). The widget
// library is static, so its resources must be registered by hand once, at
// start.
void initTarnResources();

#include <QIcon>
#include <QPixmap>
#include <QString>

// One of the built-in interface icons by name (":/assets/images/icons/<name>.svg").
inline QIcon tarnIcon(const QString &name)
{
    return QIcon(QStringLiteral(":/assets/images/icons/") + name + QStringLiteral(".svg"));
}

// `icon` drawn in one colour at `size` logical pixels for a device pixel ratio.
QPixmap tintedIcon(const QIcon &icon, QSize size, const QColor &color, qreal dpr);
