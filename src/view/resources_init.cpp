#include "view/resources_init.h"

#include <QPainter>
#include <QtGlobal>

static void initResourcesOutsideAnyNamespace()
{
    Q_INIT_RESOURCE(resources);
}

void initTarnResources()
{
    static bool done = false;
    if (!done) {
        initResourcesOutsideAnyNamespace();
        done = true;
    }
}

QPixmap tintedIcon(const QIcon &icon, QSize size, const QColor &color, qreal dpr)
{
    QPixmap pm = icon.pixmap(size, dpr);
    if (pm.isNull())
        return pm;
    QPainter tint(&pm);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pm.rect(), color);
    return pm;
}
