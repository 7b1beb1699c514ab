/*
 * Registers the compiled-in images once and draws the interface icons in the theme's text colour.
 * An icon holds only its picture's path; the colour is looked up at each drawing, so a theme
 * change needs no new icon. Drawn pictures are shared through QPixmapCache.
 */
#include "view/resources_init.h"

#include "view/theme/app_theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QtGlobal>

// Q_INIT_RESOURCE declares a function where it is expanded, so it has to stand outside any
// namespace to link.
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

namespace {
// The icon's picture, in the colour of the theme in force when it is drawn.
class ThemedIconEngine : public QIconEngine {
public:
    explicit ThemedIconEngine(QString path) : _path(std::move(path)) {}
    QIconEngine *clone() const override { return new ThemedIconEngine(_path); }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // The colour is part of the cache key, so a theme change or the disabled state (alpha 100
        // of 255) misses the old picture.
        QColor colour = currentTheme().text;
        if (mode == QIcon::Disabled)
            colour.setAlpha(100);
        // Drawn once for each size, scale and colour: reading the picture
        // again for every row drawn took a tenth of the time a window took
        // to draw itself.
        const QString key = QStringLiteral("tarn-icon\n%1\n%2x%3@%4\n%5")
                                .arg(_path)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(scale)
                                .arg(colour.rgba());
        QPixmap pm;
        if (QPixmapCache::find(key, &pm))
            return pm;
        // QIcon(_path) gets Qt's own engine, so this does not call back into this class.
        pm = tintedIcon(QIcon(_path), size, colour, scale);
        QPixmapCache::insert(key, pm);
        return pm;
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
    }

private:
    QString _path;
};
} // namespace

QIcon tarnIcon(const QString &name)
{
    return QIcon(new ThemedIconEngine(QStringLiteral(":/assets/images/icons/") + name + QStringLiteral(".svg")));
}

QPixmap tintedIcon(const QIcon &icon, QSize size, const QColor &color, qreal dpr)
{
    QPixmap pm = icon.pixmap(size, dpr);
    if (pm.isNull())
        return pm;
    QPainter tint(&pm);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the picture's alpha and replaces its colour, so the shape and its soft edges
    // stay.
    tint.fillRect(pm.rect(), color);
    return pm;
}
