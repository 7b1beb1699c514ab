/*
 * Looks over the visible windows for flaws in their texts, icons, buttons and stacking, and
 * returns them as findings. recordWindow paints a window twice: into real pixels, and through a
 * paint engine that notes texts and icons with the widget that drew them. Auditor compares these
 * records with the room, the colours and the TextCatalogue, which tells which words of a line it
 * cannot account for. The order from visibleWindows serves as the stacking order. Recording relies
 * on one global pointer, so windows must be recorded one after another.
 */
#include "screen_audit.h"

#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionSpinBox>
#include <QTableView>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// ---- Recording what a window paints ------------------------------------------------------------

// The widget whose paint event runs; set by an application-wide event filter
// while a window renders through the recording engine.
QPointer<QWidget> g_painting;

// Notes which widget is about to paint, since a paint engine is told what is drawn but not by
// whom. The filter returns false so that the event still reaches the widget.
class PaintTracker : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            g_painting = static_cast<QWidget *>(watched);
        return false;
    }
};

// A paint engine that draws nothing and collects texts and small pictures in window coordinates.
// It claims all features so that QPainter hands the calls over directly instead of emulating some
// of them by other means.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(AllFeatures) {}
    QList<PaintedText> texts;
    QList<PaintedPicture> pictures;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return User; }

    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        QPainter *painter = this->painter();
        if (!painter || item.text().isEmpty())
            return;
        // The device transform includes the offset of the widget being rendered, so the mapped
        // rects are in window coordinates and can be compared with the grabbed pixels.
        const QTransform t = painter->deviceTransform();
        // A text is placed by its baseline, so the box begins one ascent above it. With the
        // baseline at 20, an ascent of 12 and a descent of 4, it covers 8 to 24.
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        PaintedText run;
        run.widget = g_painting;
        run.text = item.text();
        run.rect = t.mapRect(box);
        run.shown = run.rect;
        if (painter->hasClipping()) {
            // Drawn where nothing shows (the unselected part of a text
            // that is selected whole): not painted at all.
            const QRegion shown = t.map(painter->clipRegion()).intersected(run.rect.toAlignedRect());
            if (shown.isEmpty())
                return;
            run.clipped = true;
            // rect keeps the full extent of the text, while clip and shown say how much of it may
            // appear. auditRun needs both, to see that a text was cut and to read colours only
            // where it shows.
            run.clip = t.mapRect(painter->clipBoundingRect());
            run.shown = QRectF(shown.boundingRect()) & run.rect;
        }
        run.pen = painter->pen().color();
        run.font = item.font();
        texts << run;
    }
    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr) override
    {
        recordPicture(r, pm.toImage(), sr);
    }
    void drawImage(const QRectF &r, const QImage &image, const QRectF &sr, Qt::ImageConversionFlags) override
    {
        recordPicture(r, image, sr);
    }
    // Shapes and tiled backgrounds are dropped. Where a check needs the colours they leave behind,
    // it reads them from the pixels of the real grab.
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawRects(const QRectF *, int) override {}
    void drawRects(const QRect *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}

private:
    // Keeps a picture only if both sides measure 6 to 64 pixels once mapped to the window, so one
    // of 24 x 24 is kept and one of 65 x 20 is not.
    void recordPicture(const QRectF &r, const QImage &image, const QRectF &sr)
    {
        QPainter *painter = this->painter();
        if (!painter)
            return;
        const QRectF target = painter->deviceTransform().mapRect(r);
        // Icons only: backgrounds and photographs say nothing about contrast.
        if (target.width() > 64 || target.height() > 64 || target.width() < 6 || target.height() < 6)
            return;
        PaintedPicture pic;
        pic.widget = g_painting;
        pic.rect = target;
        // Cuts out the part that was drawn and scales it to the size it has in the window. A pixel
        // of the stored image then matches a pixel of the window, which auditPicture relies on
        // when it looks up the alpha at a point.
        pic.image = image.copy(sr.toAlignedRect())
                        .scaled(target.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
        pictures << pic;
    }
};

// A paint device with the size and resolution of the window, so that texts are measured and laid
// out as they are on the real one. The engine is mutable because QPaintDevice asks for it through
// a const method.
class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(QSize size, int dpiX, int dpiY) : _size(size), _dpiX(dpiX), _dpiY(dpiY) {}
    QPaintEngine *paintEngine() const override { return &_engine; }
    RecordingEngine &engine() const { return _engine; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmWidthMM:
            // Millimetres follow from pixels and resolution: 96 pixels at 96 dpi are 25.4 mm,
            // rounded to 25.
            return qRound(_size.width() * 25.4 / _dpiX);
        case PdmHeightMM:
            return qRound(_size.height() * 25.4 / _dpiY);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return _dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return _dpiY;
        case PdmDevicePixelRatio:
            // A ratio of 1 keeps the recorded coordinates equal to the window's logical ones.
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize _size;
    int _dpiX, _dpiY;
    mutable RecordingEngine _engine;
};

// ---- Colours -----------------------------------------------------------------------------------

double luminance(const QColor &c)
{
    // Undoes the sRGB curve of a channel, with its straight part near black, so that the weighted
    // sum below is linear light. The weights add up to 1, hence white gives 1 and black gives 0.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Blends a colour that may be translucent over an opaque one. Black at alpha 0.5 over white gives
// a middle grey, which is what the eye compares with the background.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The most frequent opaque colour of `image` within `rect`, leaving out the
// points `skip` says to.
template <typename Skip>
std::optional<QColor> dominantColour(const QImage &image, const QRect &rect, Skip skip)
{
    QHash<QRgb, int> counts;
    // The rect is cut to the image first, since QImage::pixel must not be asked for a point
    // outside it.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (skip(x, y))
                continue;
            const QRgb px = image.pixel(x, y);
            // Pixels that are not practically opaque are left out, because their colour is not
            // what the user sees. The rest are counted with full alpha, so that 252 and 255 of the
            // same colour fall together.
            if (qAlpha(px) < 250)
                continue;
            ++counts[px | 0xFF000000u];
        }
    }
    // No pixel was counted: the rect lies outside the image, or its points were skipped or
    // see-through. Callers treat this as no background to compare with and report nothing.
    if (counts.isEmpty())
        return std::nullopt;
    auto best = counts.constBegin();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > best.value())
            best = it;
    }
    return QColor::fromRgb(best.key());
}

std::optional<QColor> dominantColour(const QImage &image, const QRect &rect)
{
    return dominantColour(image, rect, [](int, int) { return false; });
}

// ---- Widgets -----------------------------------------------------------------------------------

QRect rectInWindow(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// The viewport is the child of a scroll area in which its content is shown. Other child widgets of
// the area, such as its scroll bars, do not count.
bool isScrollViewport(const QWidget *w)
{
    const auto *area = w->parentWidget() ? qobject_cast<const QAbstractScrollArea *>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// The part of the window that `w` may paint into: its rect cut by its
// parents', up to the first scroll area (scrolling hides on purpose).
QRect paintableRect(const QWidget *w)
{
    QRect r = rectInWindow(w);
    for (const QWidget *p = w->parentWidget(); p && !w->isWindow(); p = p->parentWidget()) {
        // Stops without cutting by the viewport, so content that is merely scrolled out of sight
        // does not count as clipped. visibleRect has no such stop, and that is the difference
        // between the two.
        if (isScrollViewport(p))
            break;
        r &= rectInWindow(p);
        if (p->isWindow())
            break;
        w = p;
    }
    return r;
}

// The part of the window where `w` can be seen, scroll areas included.
QRect visibleRect(const QWidget *w)
{
    QRect r = rectInWindow(w);
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        r &= rectInWindow(p);
        if (p->isWindow())
            break;
    }
    return r;
}

// What is painted later over `windowPoint` of `w`: a sibling (of it or of a
// parent) stacked above it, such as a notice strip at the bottom of the
// window; nullptr when nothing is.
const QWidget *coveringWidget(const QWidget *w, const QPointF &windowPoint)
{
    const QPoint point = windowPoint.toPoint();
    for (const QWidget *a = w; a && !a->isWindow(); a = a->parentWidget()) {
        // Qt keeps the children of a widget in stacking order, later ones on top, so only the
        // siblings after this one can cover it. The same is asked for each parent in turn, since a
        // sibling of a parent lies over everything inside that parent.
        const QObjectList &siblings = a->parentWidget()->children();
        const qsizetype at = siblings.indexOf(const_cast<QWidget *>(a));
        for (qsizetype i = at + 1; i < siblings.size(); ++i) {
            auto *other = qobject_cast<const QWidget *>(siblings[i]);
            // A sibling counts by its rectangle alone, even if it paints nothing at that point.
            if (other && !other->isWindow() && other->isVisible() && rectInWindow(other).contains(point))
                return other;
        }
    }
    return nullptr;
}

bool isCovered(const QWidget *w, const QPointF &windowPoint)
{
    return coveringWidget(w, windowPoint) != nullptr;
}

bool insideScrolledContent(const QWidget *w)
{
    for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget()) {
        if (isScrollViewport(p))
            return true;
    }
    return false;
}

QString widgetPath(const QWidget *w)
{
    QStringList parts;
    // At most four levels are named, from the outermost of them down to the widget, and the path
    // ends early at the window. This keeps findings short, and since the path is also part of what
    // add() compares, it must stay the same from one call to the next.
    for (const QWidget *p = w; p && parts.size() < 4; p = p->parentWidget()) {
        QString part = QString::fromLatin1(p->metaObject()->className());
        if (!p->objectName().isEmpty())
            part += QLatin1Char('#') + p->objectName();
        parts.prepend(part);
        if (p->isWindow())
            break;
    }
    return parts.join(QLatin1String(" > "));
}

// The application's own button classes are named beside QAbstractButton so that a control of
// either kind gets the button checks.
bool isButton(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const CustomFilledButton *>(w) ||
           qobject_cast<const CustomIconButton *>(w) || qobject_cast<const CustomIconTextButton *>(w) ||
           qobject_cast<const CustomMainMenuButton *>(w);
}

// Whether the user can use `w` now (a disabled control may be dim on purpose).
bool usable(const QWidget *w)
{
    // A control is out of use when a widget around it is, so the parents are asked too. Two of the
    // button classes carry a state of their own besides isEnabled(), with opposite senses: one
    // tells whether it is enabled, the other whether it is disabled.
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (!p->isEnabled())
            return false;
        if (auto *b = qobject_cast<const CustomFilledButton *>(p); b && !b->isEnabledState())
            return false;
        if (auto *b = qobject_cast<const CustomIconButton *>(p); b && b->isDisabledState())
            return false;
        if (p->isWindow())
            break;
    }
    return true;
}

// Whether a point of a menu (in its window's coordinates) lies on an entry
// that cannot be chosen now: such an entry is dim on purpose, as a
// disabled control is.
bool disabledMenuEntryAt(const QWidget *w, QPointF windowPos)
{
    const auto *menu = qobject_cast<const QMenu *>(w);
    if (!menu)
        return false;
    // The point is in the coordinates of the menu's window and must be mapped to the menu itself.
    // Between the entries actionAt gives null, which counts as not disabled.
    const QAction *a = menu->actionAt(menu->mapFrom(menu->window(), windowPos.toPoint()));
    return a && !a->isEnabled();
}

// The button a painted picture belongs to, if it is drawn by one (the
// picture of a tool button may be drawn by the button itself).
const QWidget *buttonOf(const QWidget *w)
{
    for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget()) {
        // Tested before the stop at a viewport. The stop keeps a picture inside scrolled content
        // from being taken for the face of a button that encloses the whole area.
        if (isButton(p))
            return p;
        if (isScrollViewport(p))
            break;
    }
    return nullptr;
}

// ---- Texts -------------------------------------------------------------------------------------

QString normalised(QString s)
{
    // Painted texts and catalogue texts both pass through here, so they compare equal whatever
    // kind or number of blanks and line ends they contain.
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    s.replace(QChar(0x202F), QLatin1Char(' '));
    return s.simplified();
}

// A painted line: the runs of one widget on one baseline that touch.
struct Line {
    QPointer<QWidget> widget;
    QString text;
    QRectF rect;
    bool wrapped = false; // the widget paints further lines under or over it
};

QList<Line> joinLines(const QList<PaintedText> &runs)
{
    // Only pointers are sorted, so the list passed in must stay alive and unchanged while the
    // lines are built.
    QList<const PaintedText *> sorted;
    for (const PaintedText &r : runs)
        sorted << &r;
    // Brings runs that belong together next to each other: by widget, then by row, then from left
    // to right. Bottom edges within 0.75 pixels count as one row, as the parts of a line may
    // differ by rounding.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PaintedText *a, const PaintedText *b) {
        if (a->widget != b->widget)
            return a->widget.data() < b->widget.data();
        const qreal ya = a->rect.bottom(), yb = b->rect.bottom();
        if (std::abs(ya - yb) > 0.75)
            return ya < yb;
        return a->rect.left() < b->rect.left();
    });
    QList<Line> lines;
    QHash<const QWidget *, QSet<int>> baselines;
    for (const PaintedText *r : sorted) {
        const QFontMetricsF fm(r->font);
        Line *last = lines.isEmpty() ? nullptr : &lines.last();
        const bool sameRow = last && last->widget == r->widget && std::abs(last->rect.bottom() - r->rect.bottom()) <= 0.75;
        const qreal gap = sameRow ? r->rect.left() - last->rect.right() : 1e9;
        // Runs that touch are parts of one word or phrase and are joined without a blank. A small
        // overlap of less than a pixel is allowed for rounding.
        if (sameRow && gap > -1.0 && gap <= 1.5) {
            last->text += r->text;
            last->rect |= r->rect;
        } else if (sameRow && gap > 1.5 && gap <= fm.horizontalAdvance(QLatin1Char(' ')) * 1.6) {
            // A gap of up to 1.6 blanks is taken for a space between words: with a blank 4 pixels
            // wide, up to 6.4 pixels. A wider one starts a new line, so separate columns do not
            // become one text.
            last->text += QLatin1Char(' ') + r->text;
            last->rect |= r->rect;
        } else {
            lines << Line{r->widget, r->text, r->rect, false};
        }
        // Counts the rows of a widget by their rounded bottom edges, whether or not their runs
        // were joined. More than one row is the sign of a wrapped text below.
        baselines[r->widget.data()].insert(qRound(r->rect.bottom()));
    }
    for (Line &l : lines) {
        // Several rows of one widget: a wrapped text, unless the widget is a
        // list whose rows are texts of their own.
        const auto *view = l.widget ? qobject_cast<const QAbstractItemView *>(l.widget->parentWidget()) : nullptr;
        l.wrapped = baselines.value(l.widget.data()).size() > 1 && !view;
    }
    return lines;
}

// The tooltip a user would see over a painted point of `w`.
QString tooltipAt(const QWidget *w, const QPointF &windowPoint)
{
    const QPoint local = w->mapFrom(w->window(), windowPoint.toPoint());
    // Headers and item views paint on their viewport, so it is the parent of the painting widget
    // that knows the cells.
    if (auto *header = qobject_cast<const QHeaderView *>(w->parentWidget())) {
        const int section = header->logicalIndexAt(local);
        if (section >= 0 && header->model())
            return header->model()->headerData(section, header->orientation(), Qt::ToolTipRole).toString();
    } else if (auto *view = qobject_cast<const QAbstractItemView *>(w->parentWidget())) {
        const QModelIndex index = view->indexAt(local);
        // For a valid cell its own tooltip is the answer even when it is empty, so the tooltip of
        // the list around it does not stand in for it.
        if (index.isValid())
            return index.data(Qt::ToolTipRole).toString();
    }
    if (auto *bar = qobject_cast<const QTabBar *>(w)) {
        const int i = bar->tabAt(local);
        if (i >= 0 && !bar->tabToolTip(i).isEmpty())
            return bar->tabToolTip(i);
    }
    // A tooltip set on a parent also shows over a child without one, so the first one found on the
    // way up is what the user would see.
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (!p->toolTip().isEmpty())
            return p->toolTip();
        if (p->isWindow())
            break;
    }
    return QString();
}

// The rect a text painted by `w` at `point` must stay in: a list's cell or
// header section, else the widget cut by its parents.
std::optional<QRectF> allowedRect(const QWidget *w, const QPointF &windowPoint)
{
    const QPoint origin = w->mapTo(w->window(), QPoint(0, 0));
    const QPoint local = windowPoint.toPoint() - origin;
    if (auto *header = qobject_cast<const QHeaderView *>(w->parentWidget())) {
        const int section = header->logicalIndexAt(local);
        // No section or cell lies at this point, so there is no rect to hold the text to. Callers
        // skip the check of its room when they get no value.
        if (section < 0)
            return std::nullopt;
        // The viewport position takes scrolling into account, and moving the result by the origin
        // brings it into window coordinates like the recorded texts.
        const int pos = header->sectionViewportPosition(section);
        const QRect r = header->orientation() == Qt::Horizontal
                            ? QRect(pos, 0, header->sectionSize(section), header->height())
                            : QRect(0, pos, header->width(), header->sectionSize(section));
        return QRectF(r.translated(origin));
    }
    if (auto *view = qobject_cast<const QAbstractItemView *>(w->parentWidget()); view && view->viewport() == w) {
        const QModelIndex index = view->indexAt(local);
        if (!index.isValid())
            return std::nullopt;
        return QRectF(view->visualRect(index).translated(origin));
    }
    // Fields that scroll their text, and text areas.
    if (qobject_cast<const QLineEdit *>(w) || (w->parentWidget() && (qobject_cast<const QPlainTextEdit *>(w->parentWidget()) ||
                                                                     qobject_cast<const QTextEdit *>(w->parentWidget()))))
        return std::nullopt;
    return QRectF(paintableRect(w));
}

// Fills values with the entries of a language file and returns the keys marked with @en or @zh in
// place of a text. A file that cannot be opened gives no entries and no error.
QStringList readLanguageFile(const QString &path, QHash<QString, QString> &values)
{
    QFile f(path);
    QStringList keptEnglish;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keptEnglish;
    // An entry is a name, perhaps with a suffix of small letters after a dot, then an equals sign
    // and either a quoted text or a mark. Lines of another form, such as blank ones, are passed
    // over.
    static const QRegularExpression entry(QStringLiteral(R"re(^([A-Za-z_][A-Za-z0-9_]*(?:\.[a-z]+)?)\s*=\s*(?:"(.*)"|@(en|zh)))re"));
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QRegularExpressionMatch m = entry.match(line);
        if (!m.hasMatch())
            continue;
        if (!m.captured(3).isEmpty()) {
            keptEnglish << m.captured(1);
            // The mark is stored with its @ so that load() can tell it from a text of its own.
            values.insert(m.captured(1), QStringLiteral("@") + m.captured(3));
            continue;
        }
        QString text = m.captured(2);
        text.replace(QLatin1String("\\n"), QLatin1String("\n"));
        text.replace(QLatin1String("\\\""), QLatin1String("\""));
        text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        values.insert(m.captured(1), text);
    }
    return keptEnglish;
}

const QRegularExpression &placeholder()
{
    static const QRegularExpression re(QStringLiteral(R"(\{\d+\})"));
    return re;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Removes every occurrence of `piece` from `s` that stands as whole words.
void removeWhole(QString &s, const QString &piece)
{
    if (piece.isEmpty())
        return;
    int from = 0;
    while (true) {
        const int at = s.indexOf(piece, from);
        if (at < 0)
            return;
        const int end = at + int(piece.size());
        // A boundary is asked for only where the piece itself begins or ends with a word
        // character. Removing "in" from "in min" takes the first one and leaves "min" whole, while
        // a piece that ends in a colon may be followed directly by a letter.
        const bool startOk = at == 0 || !isWordChar(s[at - 1]) || !isWordChar(piece.front());
        const bool endOk = end >= s.size() || !isWordChar(s[end]) || !isWordChar(piece.back());
        if (startOk && endOk) {
            // A blank takes the place of the piece so that its neighbours do not run together into
            // a word that was never painted. The search goes on behind that blank.
            s.replace(at, piece.size(), QStringLiteral(" "));
            from = at + 1;
        } else {
            from = at + 1;
        }
    }
}

bool containsWhole(const QString &hay, const QString &needle)
{
    // An empty text would be found everywhere and make anything count as contained.
    if (needle.isEmpty())
        return false;
    for (int at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
        const int end = at + int(needle.size());
        const bool startOk = at == 0 || !isWordChar(hay[at - 1]) || !isWordChar(needle.front());
        const bool endOk = end >= hay.size() || !isWordChar(hay[end]) || !isWordChar(needle.back());
        if (startOk && endOk)
            return true;
    }
    return false;
}
} // namespace

WindowPaint recordWindow(QWidget *window)
{
    WindowPaint out;
    out.window = window;
    // The real pixels, with the shapes and backgrounds that the recording leaves out. The checks
    // read them at window coordinates, which fits as long as the window has a device pixel ratio
    // of 1.
    out.pixels = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    RecordingDevice device(window->size(), window->logicalDpiX(), window->logicalDpiY());
    PaintTracker tracker;
    // The filter is set on the application so that it sees the paint events of the children too.
    // It must be there before render() and gone before the tracker leaves its scope.
    qApp->installEventFilter(&tracker);
    window->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    qApp->removeEventFilter(&tracker);
    // Cleared so that nothing recorded later is credited to the last widget of this window.
    g_painting = nullptr;
    out.texts = device.engine().texts;
    out.pictures = device.engine().pictures;
    return out;
}

// The order of the two colours does not matter. Black and white give 1.05 / 0.05 = 21, the highest
// ratio there is, and equal colours give 1.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---- Catalogue ---------------------------------------------------------------------------------

std::shared_ptr<const TextCatalogue> TextCatalogue::load(const QString &folder, const QString &language)
{
    QHash<QString, QString> english, own;
    readLanguageFile(folder + QStringLiteral("/en.txt"), english);
    readLanguageFile(folder + QLatin1Char('/') + language + QStringLiteral(".txt"), own);
    auto c = std::make_shared<TextCatalogue>();
    for (auto it = english.constBegin(); it != english.constEnd(); ++it) {
        // Keys of the English table alone are read in English everywhere.
        const auto found = own.constFind(it.key());
        // A key that the language lacks, or marks with @en, is shown in English. Its text is
        // accepted, but its words are not added to the language's own, so they do not excuse
        // English words in a wrapped line.
        const bool keptEnglish = found == own.constEnd() || found.value() == QLatin1String("@en");
        c->add(keptEnglish ? it.value() : found.value(), !keptEnglish);
    }
    // Adding fills only a set, so the sorted list must be built again after the last text. with()
    // does the same for its copy.
    c->sortPieces();
    return c;
}

// Returns an extended copy and leaves this catalogue as it is, so one that is loaded once can
// serve several audits. A bare {} is given a number because the placeholder pattern asks for one.
std::shared_ptr<const TextCatalogue> TextCatalogue::with(const QStringList &texts) const
{
    auto c = std::make_shared<TextCatalogue>(*this);
    for (const QString &t : texts) {
        QString text = t;
        text.replace(QLatin1String("{}"), QLatin1String("{1}"));
        c->add(text, false);
    }
    c->sortPieces();
    return c;
}

void TextCatalogue::add(const QString &raw, bool ownWords)
{
    const QString text = normalised(raw);
    if (text.isEmpty())
        return;
    _values << text;
    _pieceSet.insert(text);
    if (text.contains(placeholder())) {
        QString pattern = QRegularExpression::escape(text);
        // The text was escaped first, so a placeholder now has backslashes before its braces.
        // "Moved {0} files" ends up as a pattern that accepts whatever stands between "Moved" and
        // "files", line breaks included.
        pattern.replace(QRegularExpression(QStringLiteral(R"(\\\{\d+\\\})")), QStringLiteral(".*"));
        _messages << QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                        QRegularExpression::DotMatchesEverythingOption);
        for (const QString &part : text.split(placeholder())) {
            const QString p = part.trimmed();
            // The fixed parts of a message become pieces of their own, so "Moved" and "files" can
            // be explained apart. Parts of one character or without a letter are left out, as they
            // would explain next to nothing.
            if (p.size() >= 2 && std::any_of(p.begin(), p.end(), [](QChar ch) { return ch.isLetter(); }))
                _pieceSet.insert(p);
        }
    }
    if (ownWords) {
        static const QRegularExpression nonWord(QStringLiteral(R"(\W+)"), QRegularExpression::UseUnicodePropertiesOption);
        for (const QString &w : text.split(nonWord, Qt::SkipEmptyParts))
            _words.insert(w.toLower());
    }
}

void TextCatalogue::sortPieces()
{
    _pieces = QStringList(_pieceSet.begin(), _pieceSet.end());
    // Longest first, so that a longer text is taken out before a shorter one that is part of it.
    // Texts of equal length go by the alphabet, which keeps the order the same from run to run.
    std::sort(_pieces.begin(), _pieces.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
}

bool TextCatalogue::contains(const QString &text) const
{
    const QString t = normalised(text);
    if (_values.contains(t))
        return true;
    return std::any_of(_messages.begin(), _messages.end(), [&](const QRegularExpression &re) { return re.match(t).hasMatch(); });
}

// Returns the words of a painted line that neither the catalogue nor the data accounts for, or an
// empty text when nothing is left. It tries the whole line first, then the line as a part of a
// longer text, then as a cut text, and at last takes out known pieces and looks at what remains.
QString TextCatalogue::unexplained(const QString &line, const QStringList &data, bool wrapped) const
{
    const QString t = normalised(line);
    // A line without a letter, such as a number or an arrow, has nothing to translate.
    if (t.isEmpty() || std::none_of(t.begin(), t.end(), [](QChar c) { return c.isLetter(); }))
        return QString();
    if (contains(t))
        return QString();
    // A part of a text (a line of a wrapped one): of the catalogue's or of
    // the values shown as they are.
    for (const QStringList *texts : {&_values, &data}) {
        for (const QString &v : *texts) {
            if (v.size() > t.size() && containsWhole(normalised(v), t))
                return QString();
        }
    }
    // A text cut with an ellipsis: what is left of it is the start of a text.
    QString rest = t;
    if (const int cut = int(rest.indexOf(QChar(0x2026))); cut >= 0) {
        const QString head = rest.left(cut).trimmed();
        // What stands before the ellipsis must begin at the start of a word but may end within
        // one. "Copying fi" is thus found in "Copying files", while "opying fi" is not.
        const auto startsAWord = [&head](const QString &v) {
            for (int at = int(v.indexOf(head)); at >= 0; at = int(v.indexOf(head, at + 1))) {
                if (at == 0 || !isWordChar(v[at - 1]))
                    return true;
            }
            return false;
        };
        if (std::any_of(_values.begin(), _values.end(), startsAWord) || std::any_of(data.begin(), data.end(), startsAWord))
            return QString();
        rest = head;
        // Its last word may be cut short.
        const int lastSpace = int(rest.lastIndexOf(QLatin1Char(' ')));
        // Drops the last word, which may be only half there and would match no piece. If a single
        // word is all there is, nothing remains to be explained.
        rest = lastSpace >= 0 ? rest.left(lastSpace) : QString();
    }
    QStringList all = data;
    all += _pieces;
    // Data and pieces are sorted together by length. If "Open" were removed before "Open folder",
    // the word "folder" would be left over and reported.
    std::sort(all.begin(), all.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &piece : std::as_const(all))
        removeWhole(rest, normalised(piece));
    // Numbers with their units, times, dates, sizes and speeds.
    static const QRegularExpression numbers(
        QStringLiteral(R"((?<!\w)[-+]?\d[\d.,:/]*\s*(%|[kKMGTP]?i?B(/s)?|ms|[smhdwy]|px)?(?!\w))"));
    rest.replace(numbers, QStringLiteral(" "));
    QStringList words = rest.split(QRegularExpression(QStringLiteral(R"([^\p{L}]+)")), Qt::SkipEmptyParts);
    // Single letters are too often units or marks to be worth a finding.
    words.erase(std::remove_if(words.begin(), words.end(), [](const QString &w) { return w.size() < 2; }), words.end());
    if (wrapped) {
        // A line of a wrapped message: its words must be the language's own.
        words.erase(std::remove_if(words.begin(), words.end(), [this](const QString &w) { return _words.contains(w.toLower()); }),
                    words.end());
    }
    return words.join(QLatin1Char(' '));
}

// Gives a finding as one line, such as clipped: QDialog > QLabel "Name" (detail). The text and the
// detail are left out when they are empty.
QString ScreenFinding::toString() const
{
    QString s = check + QStringLiteral(": ") + where;
    if (!text.isEmpty())
        s += QStringLiteral(" \"") + text + QLatin1Char('"');
    if (!detail.isEmpty())
        s += QStringLiteral(" (") + detail + QLatin1Char(')');
    return s;
}

// ---- Windows -----------------------------------------------------------------------------------

QList<QWidget *> visibleWindows()
{
    QList<QWidget *> out;
    QList<QWidget *> popups;
    // Dialogs are taken from the host because topLevelWidgets() has no useful order, while the
    // host's list tells which one was opened last. They are kept out of the first loop so that
    // none is listed twice.
    const QList<QDialog *> dialogs = DialogHost::openedDialogs();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::ToolTip)
            continue;
        if (qobject_cast<QMenu *>(w) || w->windowType() == Qt::Popup)
            popups << w;
        else if (!dialogs.contains(qobject_cast<QDialog *>(w)))
            out << w;
    }
    // Plain windows first (the main window), then the dialogs in the order
    // they opened, then menus.
    for (QDialog *d : dialogs) {
        if (d && d->isVisible())
            out << d;
    }
    return out + popups;
}

QImage composeScreen(const QRect &screen)
{
    QImage image(screen.size(), QImage::Format_ARGB32);
    // The grey stands for the desktop where no window lies. Windows are then painted from back to
    // front, moved so that the corner of the screen is at 0,0 in the image.
    image.fill(QColor(0x30, 0x30, 0x30));
    QPainter p(&image);
    for (QWidget *w : visibleWindows())
        p.drawPixmap(w->geometry().topLeft() - screen.topLeft(), w->grab());
    return image;
}

namespace {
// Whether `window` lies dimmed behind a dialog: the barrier a dialog puts
// over the window it opens over covers it.
bool isDimmed(const QWidget *window)
{
    // Only direct children are looked at, and the barrier must cover the whole window. A barrier
    // that is hidden or too small does not count, so such a window is audited as if it were in
    // front.
    for (const QObject *o : window->children()) {
        auto *w = qobject_cast<const QWidget *>(o);
        if (w && !w->isWindow() && w->isVisible() && w->objectName() == QLatin1String("dialogBarrier") &&
            w->geometry().contains(window->rect()))
            return true;
    }
    return false;
}

class Auditor {
public:
    Auditor(const AuditOptions &o) : _o(o)
    {
        // Without a catalogue _texts stays null, and the check for untranslated texts is left out
        // while the others still run.
        if (o.catalogue)
            _texts = o.catalogue->with(o.fixedEnglish);
        // Read from disk once and then shared by later audits, as the English texts are needed
        // whatever the language is.
        static const auto english = TextCatalogue::load(QStringLiteral(TARN_L10N_CATALOGUE_DIR), QStringLiteral("en"));
        _englishTexts = english->with(o.fixedEnglish);
    }

    QList<ScreenFinding> run()
    {
        const QList<QWidget *> windows = visibleWindows();
        for (QWidget *w : windows) {
            // A dimmed window is not checked for contrast and the like, as the barrier changes its
            // colours. The place of its buttons does not depend on that and is still checked.
            if (!isDimmed(w))
                auditWindow(w);
            if (!qobject_cast<QMenu *>(w))
                auditButtonsOnScreen(w);
        }
        auditStacking(windows);
        auditFrames(windows);
        return _findings;
    }

private:
    void add(const QString &check, const QWidget *w, const QString &text, const QString &detail)
    {
        const ScreenFinding f{check, w ? widgetPath(w) : QString(), text, detail};
        // The same check on the same widget and text is reported once. The detail is not compared,
        // so the one that was found first is kept.
        for (const ScreenFinding &g : std::as_const(_findings)) {
            if (g.check == f.check && g.where == f.where && g.text == f.text)
                return;
        }
        _findings << f;
    }


    void auditWindow(QWidget *window)
    {
        const WindowPaint paint = recordWindow(window);
        // Room and colour are judged per run, since each has its own font and pen. The wording is
        // judged per joined line, because one text may be painted in several runs.
        for (const PaintedText &run : paint.texts)
            auditRun(paint, run);
        for (const Line &line : joinLines(paint.texts))
            auditLine(paint, line);
        for (const PaintedPicture &pic : paint.pictures)
            auditPicture(paint, pic);
        for (QWidget *w : window->findChildren<QWidget *>()) {
            // findChildren also returns the widgets of dialogs that have this window as their
            // parent. Those belong to another window and would be measured in the wrong
            // coordinates here.
            if (w->isVisible() && w->window() == window && usable(w))
                auditIndicators(paint, w);
            if (auto *area = qobject_cast<QScrollArea *>(w); area && area->isVisible())
                auditScrollArea(area);
            if (auto *area = qobject_cast<QAbstractScrollArea *>(w); area && area->isVisible() && area->window() == window)
                auditSideways(window, area);
            if (auto *header = qobject_cast<QHeaderView *>(w); header && header->isVisible() && header->window() == window)
                auditHeader(header);
        }
    }

    // Every section of a list's header holds its title whole, those
    // scrolled out of sight too (a title the header cuts short loses both
    // ends when centred, and the header has no tooltip for it).
    void auditHeader(QHeaderView *header)
    {
        const QAbstractItemModel *model = header->model();
        // A header that elides its titles is left to the check for ellipses. This one is for
        // titles that are cut without a mark.
        if (!model || header->textElideMode() != Qt::ElideNone)
            return;
        const Qt::Orientation o = header->orientation();
        for (int section = 0; section < header->count(); ++section) {
            const QString text = model->headerData(section, o, Qt::DisplayRole).toString();
            if (header->isSectionHidden(section) || normalised(text).isEmpty())
                continue;
            // The option carries the text, font and icon of the section, so the style returns the
            // size it would want for it, margins included. The model's own font counts where it
            // gives one, as a bold title needs more room.
            QStyleOptionHeader opt;
            opt.initFrom(header);
            opt.orientation = o;
            opt.section = section;
            opt.text = text;
            const QVariant font = model->headerData(section, o, Qt::FontRole);
            opt.fontMetrics = QFontMetrics(font.canConvert<QFont>() ? font.value<QFont>() : header->font());
            opt.icon = model->headerData(section, o, Qt::DecorationRole).value<QIcon>();
            const QSize need = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), header);
            const int size = header->sectionSize(section);
            const int needed = o == Qt::Horizontal ? need.width() : need.height();
            if (needed > size + 1)
                add(QStringLiteral("clipped"), header, text,
                    QStringLiteral("header section %1 px, its title needs %2 px").arg(size).arg(needed));
        }
    }

    void auditRun(const WindowPaint &paint, const PaintedText &run)
    {
        const QWidget *w = run.widget;
        if (!w || normalised(run.text).isEmpty())
            return;
        // Clipped: the text runs past the place it may paint in.
        if (const std::optional<QRectF> allowed = allowedRect(w, run.rect.center())) {
            // The room is the cell or widget, made smaller by a clip that the widget set itself.
            // Both limits cut the text in the same way for the user.
            QRectF room = *allowed;
            if (run.clipped)
                room &= run.clip;
            const QRectF r = run.rect;
            // One pixel of rounding is allowed sideways. Up and down it is three, because the box
            // spans the font's whole ascent and descent, which the letters seldom fill.
            const bool cutSideways = r.left() < room.left() - 1.0 || r.right() > room.right() + 1.0;
            const bool cutAcross = r.top() < room.top() - 3.0 || r.bottom() > room.bottom() + 3.0;
            // A text wholly outside its room is not reported, since nothing of it shows that could
            // look cut.
            if ((cutSideways || cutAcross) && room.intersects(r))
                add(QStringLiteral("clipped"), w, run.text,
                    QStringLiteral("text %1 x %2 at %3,%4; room %5 x %6 at %7,%8")
                        .arg(qRound(r.width())).arg(qRound(r.height())).arg(qRound(r.left())).arg(qRound(r.top()))
                        .arg(qRound(room.width())).arg(qRound(room.height())).arg(qRound(room.left())).arg(qRound(room.top())));
        }
        // Contrast against what lies behind the text (unless something
        // else lies over it).
        if (!usable(w) || disabledMenuEntryAt(w, run.rect.center()) || isCovered(w, run.rect.center()))
            return;
        const QRectF shown = run.shown;
        const QRect visible = shown.toAlignedRect() & visibleRect(w);
        // With less than half of the text in sight the pixels say too little about its background.
        // A text of 100 x 16 needs at least 800 of its 1600 pixels visible.
        if (visible.width() * visible.height() < shown.width() * shown.height() / 2)
            return;
        // Letters cover less of their box than the space around them does, so the most frequent
        // colour is taken as the background.
        const std::optional<QColor> bg = dominantColour(paint.pixels, visible);
        if (!bg)
            return;
        const QColor fg = over(run.pen, *bg);
        const double ratio = contrastRatio(fg, *bg);
        const QFontInfo info(run.font);
        // pixelSize() is -1 for a font that was set in points, and the size is then worked out: 12
        // points at 96 dpi are 16 pixels.
        const double px = run.font.pixelSize() > 0 ? run.font.pixelSize() : run.font.pointSizeF() * w->logicalDpiY() / 72.0;
        // Large text may have less contrast under the WCAG rules: from 18 points, or from 14
        // points when bold, which are 24 and about 18.66 pixels at 96 dpi. It needs 3:1, other
        // text 4.5:1.
        const bool large = px >= 24 || (run.font.weight() >= QFont::DemiBold && px >= 18.66);
        const double need = large ? 3.0 : 4.5;
        if (ratio < need - 0.05)
            add(QStringLiteral("contrast"), w, run.text,
                QStringLiteral("%1:1 (text %2 on %3), needs %4:1")
                    .arg(ratio, 0, 'f', 2).arg(fg.name(), bg->name()).arg(need, 0, 'f', 1));
    }

    void auditLine(const WindowPaint &paint, const Line &line)
    {
        const QWidget *w = line.widget;
        if (!w)
            return;
        const QString text = normalised(line.text);
        // An ellipsis the widget put there: the whole text must be a tooltip away.
        if (text.contains(QChar(0x2026)) && !_englishTexts->contains(text) && !(_texts && _texts->contains(text))) {
            const QString prefix = text.section(QChar(0x2026), 0, 0).trimmed();
            const QString tip = normalised(tooltipAt(w, line.rect.center()));
            // The tooltip must hold the part that is shown and be longer than it, as one that
            // repeats the cut text would not help the user.
            if (tip.isEmpty() || !tip.contains(prefix) || tip.size() <= prefix.size())
                add(QStringLiteral("elided"), w, text, QStringLiteral("cut with an ellipsis and no tooltip with the whole text"));
            auditRoomLeft(paint, line, text);
        }
        if (_texts && !keptAsIs(w)) {
            const QString rest = _texts->unexplained(text, _o.data, line.wrapped);
            if (!rest.isEmpty())
                add(QStringLiteral("untranslated"), w, text, QStringLiteral("not from the catalogue: ") + rest);
        }
    }

    // A list's cell that cuts its text short with room left beside it: the
    // room up to what the cell paints next (or its edge) would show at
    // least three more characters.
    void auditRoomLeft(const WindowPaint &paint, const Line &line, const QString &text)
    {
        const QWidget *w = line.widget;
        const auto *view = qobject_cast<const QAbstractItemView *>(w->parentWidget());
        if (!view || view->viewport() != w)
            return;
        const std::optional<QRectF> cell = allowedRect(w, line.rect.center());
        if (!cell)
            return;
        // A cell that shows the first line of several ends it so.
        const QString shown = text.section(QChar(0x2026), 0, 0).trimmed();
        // If a whole line of the tooltip equals what is shown, the ellipsis stands for further
        // lines and not for missing width, so more room would not change the cell.
        for (const QString &whole : tooltipAt(w, line.rect.center()).split(QLatin1Char('\n'))) {
            if (normalised(whole) == shown)
                return;
        }
        const QRectF r = line.rect;
        qreal right = cell->right();
        // Counts what starts behind the text, shares its height and has its centre in the same
        // cell, such as an icon at the cell's right edge. The nearest of these limits the room.
        const auto onTheRight = [&](const QRectF &other) {
            return other.left() >= r.right() - 0.5 && other.top() < r.bottom() && other.bottom() > r.top() &&
                   cell->contains(other.center());
        };
        for (const PaintedText &t : paint.texts) {
            if (t.widget == w && onTheRight(t.rect))
                right = std::min(right, t.rect.left());
        }
        for (const PaintedPicture &p : paint.pictures) {
            if (p.widget == w && onTheRight(p.rect))
                right = std::min(right, p.rect.left());
        }
        const qreal room = right - r.right();
        // With characters 7 pixels wide on average, 21 free pixels are enough for a finding.
        if (room >= QFontMetricsF(w->font()).averageCharWidth() * 3)
            add(QStringLiteral("elided"), w, text,
                QStringLiteral("cut with an ellipsis with %1 px left beside it").arg(qRound(room)));
    }

    bool keptAsIs(const QWidget *w) const
    {
        // The parents are asked too, so marking a container covers the widgets inside it. Without
        // a callback the loop never runs and nothing counts as kept.
        for (const QWidget *p = w; p && _o.keptAsIs; p = p->parentWidget()) {
            if (_o.keptAsIs(p))
                return true;
            if (p->isWindow())
                break;
        }
        return false;
    }


    // An icon that acts as a button must stand out from what is behind it (3:1).
    void auditPicture(const WindowPaint &paint, const PaintedPicture &pic)
    {
        const QWidget *button = pic.widget ? buttonOf(pic.widget) : nullptr;
        if (!button || !usable(button))
            return;
        const QRect r = pic.rect.toAlignedRect();
        // An icon that is partly out of sight is skipped, because the pixels in its rect would
        // partly belong to something else.
        if ((r & visibleRect(pic.widget)) != r)
            return;
        const auto opaqueAt = [&](int x, int y, int limit) {
            // Turns a window point into a point of the recorded image. The bounds are tested
            // because the aligned rect may be a pixel larger than the scaled image.
            const int ix = x - r.left(), iy = y - r.top();
            return ix >= 0 && iy >= 0 && ix < pic.image.width() && iy < pic.image.height() &&
                   qAlpha(pic.image.pixel(ix, iy)) >= limit;
        };
        // The background is read where the icon is nearly transparent. A picture that fills its
        // whole rect leaves no such point, and then a ring of three pixels around it is used.
        std::optional<QColor> bg = dominantColour(paint.pixels, r, [&](int x, int y) { return opaqueAt(x, y, 30); });
        if (!bg)
            bg = dominantColour(paint.pixels, r.adjusted(-3, -3, 3, 3), [&](int x, int y) { return r.contains(x, y); });
        if (!bg)
            return;
        double best = 0;
        int opaque = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (!opaqueAt(x, y, 200) || !paint.pixels.rect().contains(x, y))
                    continue;
                ++opaque;
                // The best pixel decides, so an icon passes if some part of it stands out. Only
                // pixels with an alpha of 200 or more count, which leaves out the soft edges.
                best = std::max(best, contrastRatio(QColor::fromRgb(paint.pixels.pixel(x, y)), *bg));
            }
        }
        if (opaque > 0 && best < 3.0 - 0.05)
            add(QStringLiteral("contrast"), button, QStringLiteral("(icon)"),
                QStringLiteral("%1:1 on %2, needs 3:1").arg(best, 0, 'f', 2).arg(bg->name()));
    }

    // The marks of check boxes, radio buttons and number fields (3:1 to what
    // surrounds them).
    void auditIndicators(const WindowPaint &paint, QWidget *w)
    {
        QList<QRect> marks;
        QRect around;
        if (auto *box = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            // The style is asked where it draws the mark, since the widget itself does not tell.
            // The rest of the control then serves as its surroundings.
            marks << box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
            around = box->rect();
        } else if (auto *radio = qobject_cast<QRadioButton *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(radio);
            marks << radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, radio);
            around = radio->rect();
        } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(w); spin && spin->buttonSymbols() != QAbstractSpinBox::NoButtons) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
            opt.buttonSymbols = spin->buttonSymbols();
            opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
            for (auto sc : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
                const QRect r = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, sc, spin);
                if (!r.isEmpty())
                    marks << r;
            }
            // An empty rect is the sign for an arrow: its background is the most frequent colour
            // within the button itself, not of the area around it.
            around = QRect();
        } else {
            return;
        }
        const QPoint origin = rectInWindow(w).topLeft();
        for (const QRect &local : std::as_const(marks)) {
            const QRect r = local.translated(origin);
            if (r.isEmpty() || (r & visibleRect(w)) != r)
                continue;
            // Behind a box: the control's own background beside it; behind
            // an arrow: the button's face.
            const std::optional<QColor> bg = around.isEmpty()
                                                 ? dominantColour(paint.pixels, r)
                                                 : dominantColour(paint.pixels, around.translated(origin).adjusted(0, 0, 0, 0),
                                                                  [&](int x, int y) { return r.adjusted(-1, -1, 1, 1).contains(x, y); });
            if (!bg)
                continue;
            double best = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    best = std::max(best, contrastRatio(QColor::fromRgb(paint.pixels.pixel(x, y)), *bg));
            if (best < 3.0 - 0.05)
                add(QStringLiteral("contrast"), w, QStringLiteral("(indicator)"),
                    QStringLiteral("%1:1 on %2, needs 3:1").arg(best, 0, 'f', 2).arg(bg->name()));
        }
    }

    // A list that cannot scroll sideways shows its content whole: content
    // wider than the list would be cut off where no one can reach it.
    void auditScrollArea(QScrollArea *area)
    {
        const QWidget *content = area->widget();
        // With another policy a scroll bar can bring the hidden part into view, so wide content is
        // not lost.
        if (!content || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            return;
        if (content->width() > area->viewport()->width() + 1)
            add(QStringLiteral("clipped"), area, QString(),
                QStringLiteral("content %1 wide in a list %2 wide that does not scroll sideways")
                    .arg(content->width()).arg(area->viewport()->width()));
    }

    // A list that scrolls sideways while its window leaves room unused
    // beside it: it could show what the user has to scroll to. The room is
    // what lies between the nearest widgets to its left and right (or the
    // window's edges) that share its height, beyond a pair of margins.
    void auditSideways(QWidget *window, QAbstractScrollArea *area)
    {
        const QScrollBar *bar = area->horizontalScrollBar();
        if (!bar || bar->maximum() <= bar->minimum())
            return;
        // What lies out of sight, in pixels (a table may scroll a column a step).
        int hidden = bar->maximum() - bar->minimum();
        // For a table the width out of sight is the length of its columns less that of the
        // viewport. Columns of 900 pixels in a viewport of 700 hide 200.
        if (auto *table = qobject_cast<QTableView *>(area))
            hidden = table->horizontalHeader()->length() - table->viewport()->width();
        if (hidden <= 1)
            return;
        const QRect a = rectInWindow(area);
        // The free space starts as the full width of the window and is narrowed by the nearest
        // widget on either side.
        int left = 0;
        int right = window->width();
        for (const QWidget *w : window->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->window() != window || w == area || w->isAncestorOf(area) || area->isAncestorOf(w))
                continue;
            const QRect r = visibleRect(w);
            // Widgets that share hardly any height with the list do not stand beside it and do not
            // limit its width. Neither do its own children and the containers around it, which are
            // skipped above.
            if (r.isEmpty() || std::min(r.bottom(), a.bottom()) - std::max(r.top(), a.top()) < 4)
                continue;
            if (r.right() < a.left())
                left = std::max(left, r.right() + 1);
            else if (r.left() > a.right())
                right = std::min(right, r.left());
        }
        // In a window 1000 pixels wide, a list of 600 with nothing beside it leaves 400 unused,
        // well over the limit of 64.
        const int unused = (right - left) - a.width();
        // More than a pair of a dialog's margins.
        if (unused > 64)
            add(QStringLiteral("sideways"), area, QString(),
                QStringLiteral("scrolls %1 px sideways with %2 px unused beside it").arg(hidden).arg(unused));
    }

    // Every button of a window lies on the screen and is not cut off by its
    // own window or container, nor hidden under something drawn over it
    // (a notice at the bottom of the window).
    void auditButtonsOnScreen(QWidget *window)
    {
        const QRect screen = _o.screen.isValid() ? _o.screen : window->screen()->geometry();
        const QList<QWidget *> children = window->findChildren<QWidget *>();
        for (QWidget *w : children) {
            // Buttons in scrolled content may be out of sight on purpose and can be reached by
            // scrolling, so their place says nothing.
            if (!isButton(w) || !w->isVisible() || w->window() != window || insideScrolledContent(w))
                continue;
            const QRect own = rectInWindow(w);
            const QRect shown = visibleRect(w);
            const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
            QString text;
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            else if (auto *b = qobject_cast<CustomFilledButton *>(w))
                text = b->text();
            // The tests form one chain, so a button gets the first finding that fits and not
            // several for the same cause. Being covered is tested last, at its centre only, and
            // not in a dimmed window, where the barrier lies over everything.
            if (w->width() < 8 || w->height() < 8)
                add(QStringLiteral("offscreen"), w, text,
                    QStringLiteral("button squeezed to %1 x %2 by its layout").arg(w->width()).arg(w->height()));
            else if (!screen.contains(global))
                add(QStringLiteral("offscreen"), w, text,
                    QStringLiteral("button at %1,%2 %3 x %4 outside the screen %5 x %6")
                        .arg(global.x()).arg(global.y()).arg(global.width()).arg(global.height()).arg(screen.width()).arg(screen.height()));
            else if (shown != own)
                add(QStringLiteral("offscreen"), w, text, QStringLiteral("button cut off by its window or container"));
            else if (const QWidget *over = isDimmed(window) ? nullptr : coveringWidget(w, QRectF(own).center()))
                add(QStringLiteral("covered"), w, text, QStringLiteral("under %1").arg(widgetPath(over)));
        }
    }

    // Every dialog is drawn whole by the application, as the others are:
    // one with the window manager's frame looks like another program's.
    void auditFrames(const QList<QWidget *> &windows)
    {
        for (QWidget *w : windows) {
            if (qobject_cast<QDialog *>(w) && !w->windowFlags().testFlag(Qt::FramelessWindowHint))
                add(QStringLiteral("framed"), w, w->windowTitle(), QStringLiteral("opens in a frame of the window manager"));
        }
    }

    // A dialog over another window dims it and stands out from it.
    void auditStacking(const QList<QWidget *> &windows)
    {
        const QImage screen = composeScreen(_o.screen);
        QWidget *topmost = nullptr;
        for (int i = 1; i < windows.size(); ++i) {
            QWidget *top = windows[i];
            // Menus and popups open over a window without dimming it, so they are not checked here
            // and do not count as the dialog in front.
            if (qobject_cast<QMenu *>(top) || top->windowType() == Qt::Popup)
                continue;
            // Windows come from back to front, so the last one kept here is the frontmost. The
            // first window in the list has nothing below it and is never taken.
            topmost = top;
            const QRect g = top->geometry();
            for (int j = 0; j < i; ++j) {
                if (windows[j]->geometry().intersects(g) && !isDimmed(windows[j]) && !qobject_cast<QMenu *>(windows[j]))
                    add(QStringLiteral("stacking"), top, QString(),
                        QStringLiteral("open over %1, which is not dimmed").arg(widgetPath(windows[j])));
            }
        }
        // The dialog in front: its edge against what lies just outside it
        // (the ones behind it are dimmed with what surrounds them).
        if (topmost) {
            QWidget *top = topmost;
            const QRect g = top->geometry();
            QList<double> ratios;
            // Moves the dialog's place from desktop coordinates to those of the composed image,
            // whose corner is the corner of the audited screen.
            const QRect r = g.translated(-_o.screen.topLeft());
            // Compares a pixel on the edge with one two pixels further out. Pairs that leave the
            // image are dropped, as happens when a dialog touches the edge of the screen.
            const auto sample = [&](QPoint in, QPoint out) {
                if (screen.rect().contains(in) && screen.rect().contains(out))
                    ratios << contrastRatio(QColor::fromRgb(screen.pixel(in)), QColor::fromRgb(screen.pixel(out)));
            };
            // Samples every fourth pixel and keeps 14 pixels away from the corners, where the edge
            // of the rect need not be the edge that is drawn.
            for (int x = r.left() + 14; x <= r.right() - 14; x += 4) {
                sample({x, r.top()}, {x, r.top() - 2});
                sample({x, r.bottom()}, {x, r.bottom() + 2});
            }
            for (int y = r.top() + 14; y <= r.bottom() - 14; y += 4) {
                sample({r.left(), y}, {r.left() - 2, y});
                sample({r.right(), y}, {r.right() + 2, y});
            }
            std::sort(ratios.begin(), ratios.end());
            // The median keeps a few odd places behind the dialog from deciding. With fewer than 8
            // samples there is too little to judge, and 21, the highest ratio, lets it pass.
            const double median = ratios.size() >= 8 ? ratios[ratios.size() / 2] : 21.0;
            if (median < 1.2)
                add(QStringLiteral("stacking"), top, QString(),
                    QStringLiteral("its edge does not stand out from what is behind it (%1:1)").arg(median, 0, 'f', 2));
        }
    }

    AuditOptions _o;
    std::shared_ptr<const TextCatalogue> _texts;        // the language's, with the fixed English ones
    std::shared_ptr<const TextCatalogue> _englishTexts; // the English ones, with the fixed ones
    QList<ScreenFinding> _findings;
};
} // namespace

// Makes a new Auditor for each call, so findings do not carry over. The windows must be shown and
// laid out by then, because the audit takes them as they are at that moment.
QList<ScreenFinding> auditScreen(const AuditOptions &options)
{
    return Auditor(options).run();
}
