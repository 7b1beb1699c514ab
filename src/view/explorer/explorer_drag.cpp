/*
 * Runs drags of explorer items within this process and draws their feedback. start() keeps the
 * items in a process-wide payload, puts only a short key into the mime data and blocks in the drag
 * loop, while a drop place gets the items back through itemsOf(). Meanwhile the DragFeedback label
 * repaints on signals from DragTargetNotifier and KeyDownNotifier, and its timer moves it and
 * reports the Control state back to KeyDownNotifier. DropFrame does not touch the payload: it
 * draws a border from the drag state it is told.
 */
#include "view/explorer/explorer_drag.h"

#include "controller/shared_state/explorer_key_state.h"
#include "l10n/localization_scope.h"
#include "view/explorer/explorer_widgets.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

namespace ExplorerDrag {

namespace {
const QString kItemsMime = QStringLiteral("application/x-tarnvale-explorer-items");
// One instance serves the whole process. The serial goes up with each itemsMime() call, so mime
// data made by an earlier call stops matching.
struct Payload {
    quint64 serial = 0;
    QList<FileItemPtr> items;
    FileItemPtr row;
};
Payload &payload()
{
    static Payload p;
    return p;
}
// True only while the drag loop runs. It makes start() refuse a nested drag and lets follow()
// publish the Control state.
bool g_dragging = false;
Runner &runner()
{
    static Runner r;
    return r;
}
} // namespace

void setRunner(Runner r)
{
    runner() = std::move(r);
}

QMimeData *itemsMime(const QList<FileItemPtr> &items, const FileItemPtr &draggedRow)
{
    Payload &p = payload();
    ++p.serial;
    p.items = items;
    p.row = draggedRow;
    auto *mime = new QMimeData;
    // With serial 3 in process 4120 the data reads "3:4120". The process id keeps a second running
    // instance, whose own serial may also be 3, from matching.
    mime->setData(kItemsMime, QByteArray::number(p.serial) + ':' + QByteArray::number(QCoreApplication::applicationPid()));
    return mime;
}

// An empty payload gives nullopt as well, so a returned list has at least one item.
std::optional<QList<FileItemPtr>> itemsOf(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(kItemsMime))
        return std::nullopt;
    const Payload &p = payload();
    const QByteArray expected = QByteArray::number(p.serial) + ':' + QByteArray::number(QCoreApplication::applicationPid());
    if (mime->data(kItemsMime) != expected || p.items.isEmpty())
        return std::nullopt;
    return p.items;
}

QList<DroppedFile> desktopFiles(const QMimeData *mime)
{
    QList<DroppedFile> out;
    // Data with the explorer's own format is turned away first, so a drag from a listing is not
    // also taken for desktop files.
    if (!mime || mime->hasFormat(kItemsMime) || !mime->hasUrls())
        return out;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            out << DroppedFile{url.toLocalFile(), std::nullopt, std::nullopt};
    }
    return out;
}

bool isDragging()
{
    return g_dragging;
}

void start(QWidget *source, const QList<FileItemPtr> &items, const FileItemPtr &draggedRow,
           const FileItemPtr &firstTarget)
{
    if (items.isEmpty() || g_dragging)
        return;
    // Either source is enough: the state the notifier remembers or the modifiers the system
    // reports now.
    const bool ctrl = KeyDownNotifier::instance().isCtrlDown()
        || (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
    // The label is a child of the window and dies with it if the window is destroyed during the
    // drag. The QPointer is then null, and the delete at the end does nothing.
    QPointer<DragFeedback> label = new DragFeedback(draggedRow ? draggedRow : items.first(), firstTarget, ctrl,
                                                    source->window());
    label->show();
    label->raise();
    auto *drag = new QDrag(source);
    drag->setMimeData(itemsMime(items, draggedRow));
    // The label above is the picture; the drag's own one cannot change.
    QPixmap none(1, 1);
    none.fill(Qt::transparent);
    drag->setPixmap(none);
    g_dragging = true;
    // The resulting drop action is ignored here. Copy is the default action and move is allowed
    // too.
    if (runner())
        runner()(drag);
    else
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    g_dragging = false;
    // The notifier is shared and outlives the drag, so this drag's last target has to be cleared.
    DragTargetNotifier::instance().setTarget(nullptr);
    delete label;
}

} // namespace ExplorerDrag

// ---- DragFeedback --------------------------------------------------------------------------

DragFeedback::DragFeedback(FileItemPtr draggedItem, FileItemPtr dragTarget, bool ctrlHeld, QWidget *window)
    : QWidget(window), _dragged(std::move(draggedItem)), _target(std::move(dragTarget)), _ctrl(ctrlHeld),
      _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("dragFeedback"));
    // The label lies over the window's content near the pointer, so mouse events must pass through
    // to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Each of the two handlers replaces one half of the state and passes the other half on
    // unchanged.
    connect(&DragTargetNotifier::instance(), &DragTargetNotifier::targetChanged, this,
            [this](FileItemPtr t) { refresh(_ctrl, std::move(t)); });
    connect(&KeyDownNotifier::instance(), &KeyDownNotifier::ctrlChanged, this,
            [this](bool down) { refresh(down, _target); });
    // Polls the pointer about 60 times a second (1000 / 16), as the label gets no mouse events to
    // follow.
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, &DragFeedback::follow);
    _timer->start();
    resize(sizeHint());
    follow();
}

// Worked out anew on each call. The dragged item must not be null; the target is passed on as a
// pointer.
DragFeedbackKind DragFeedback::kind() const
{
    return dragFeedbackKind(*_dragged, _target, _ctrl);
}

QString DragFeedback::text() const
{
    const AppLocalizations &t = AppLocalizations::of();
    switch (kind()) {
    case DragFeedbackKind::cannotDrop:
        return t.cannotDropHere();
    case DragFeedbackKind::copy:
        return t.copyTo() + QLatin1Char(' ') + dragTargetName(*_target);
    case DragFeedbackKind::move:
        return t.moveTo() + QLatin1Char(' ') + dragTargetName(*_target);
    }
    return QString();
}

void DragFeedback::refresh(bool ctrlHeld, FileItemPtr target)
{
    if (ctrlHeld == _ctrl && target == _target)
        return;
    _ctrl = ctrlHeld;
    _target = std::move(target);
    // The width depends on the text, which has just changed with the target or the Control state.
    resize(sizeHint());
    update();
}

void DragFeedback::follow()
{
    // The drag holds the keyboard; the Control state is read from the system.
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    // Goes through the notifier instead of setting _ctrl: its ctrlChanged signal leads back into
    // refresh(), and other listeners hear of the change too.
    if (ExplorerDrag::isDragging() && ctrl != _ctrl)
        KeyDownNotifier::instance().setCtrlDown(ctrl);
    QWidget *w = parentWidget();
    if (!w)
        return;
    const QPoint p = w->mapFromGlobal(QCursor::pos()) + QPoint(14, 16);
    move(p);
    raise();
}

// Must add up to what paintEvent() draws. The fixed parts are 56 wide, so a text 100 wide gives
// 156 when refused, and 186 for a copy or move, which also draws a folder icon and its gap.
QSize DragFeedback::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(16);
    const QFontMetrics fm(f);
    int w = 8 + 10 + 20 + 10 + fm.horizontalAdvance(text()) + 8;
    if (kind() != DragFeedbackKind::cannotDrop)
        w += 20 + 10;
    return QSize(w, std::max(20, fm.height()) + 16);
}

void DragFeedback::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme &theme = currentTheme();
    QColor grey = theme.isDark() ? QColor(0xFF9E9E9E) : QColor(0xFFE0E0E0);
    grey.setAlpha(200);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(box, grey);
    const qreal dpr = devicePixelRatioF();
    int x = 8 + 10;
    const int iconTop = (height() - 20) / 2;
    const AppLocalizations &t = AppLocalizations::of();
    QFont f = font();
    f.setPixelSize(16);
    p.setFont(f);
    p.setPen(Qt::black);
    // Draws at x and then moves x past the text, so the pieces line up from left to right. The 2
    // extra pixels are slack for the last glyph and are not added to x.
    auto drawText = [&](const QString &s) {
        const int w = QFontMetrics(f).horizontalAdvance(s);
        p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, s);
        x += w;
    };
    switch (kind()) {
    case DragFeedbackKind::cannotDrop:
        p.drawPixmap(x, iconTop, explorerIcon(QStringLiteral("error"), 20, QColor(0xFFE53935), dpr));
        x += 20 + 10;
        drawText(t.cannotDropHere());
        return;
    case DragFeedbackKind::copy:
        p.drawPixmap(x, iconTop, explorerIcon(QStringLiteral("add"), 20, Qt::black, dpr));
        x += 20;
        drawText(QLatin1Char(' ') + t.copyTo());
        break;
    case DragFeedbackKind::move:
        p.drawPixmap(x, iconTop, explorerIcon(QStringLiteral("arrow_forward"), 20, Qt::black, dpr));
        x += 20;
        drawText(QLatin1Char(' ') + t.moveTo());
        break;
    }
    x += 10;
    p.drawPixmap(x, iconTop, explorerIcon(QStringLiteral("folder"), 20, QColor(0xFFFBC02D), dpr));
    x += 20 + 10;
    // As in text(), the target is dereferenced only for copy and move, so dragFeedbackKind() must
    // not give these without a target.
    drawText(dragTargetName(*_target));
}

// ---- DropFrame ------------------------------------------------------------------------------------

DropFrame::DropFrame(QWidget *parent) : QWidget(parent)
{
    // Keeps a layout's content off the 2 pixel border that paintEvent() draws.
    setContentsMargins(2, 2, 2, 2);
}

void DropFrame::setLook(Look look)
{
    if (look == _look)
        return;
    _look = look;
    update();
}

QColor DropFrame::colorOf(Look look)
{
    switch (look) {
    case Look::accepted:
        return QColor(0xFF4CAF50);
    case Look::refused:
        return QColor(0xFFE53935);
    case Look::none:
        break;
    }
    return Qt::transparent;
}

void DropFrame::paintEvent(QPaintEvent *)
{
    if (_look == Look::none)
        return;
    QPainter p(this);
    p.setPen(QPen(colorOf(_look), 2));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the line, so the inset of 1 keeps the full stroke inside: at width 100
    // the lines run at 1 and 99 and cover 0 to 2 and 98 to 100.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// The verdict counts only while dragOver is set. The waiting copy is read at the time of the call,
// so the caller must call again when that state changes.
void DropFrame::showDropState(bool dragOver, bool dropAccepted, bool mouseInside)
{
    Look look = Look::none;
    if (dragOver)
        look = dropAccepted ? Look::accepted : Look::refused;
    else if (CopyCutPasteStateNotifier::instance().state().isCopyWaiting && mouseInside)
        look = Look::accepted;
    setLook(look);
}
