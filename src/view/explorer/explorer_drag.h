#pragma once

#include "controller/explorer/explorer_menus.h"
#include "model/explorer/explorer_common.h"
#include "model/file_item.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QMimeData;
class QTimer;

// Items dragged inside the window: the payload of a drag started on a
// listing row or a tree folder, and files dragged in from the desktop.
namespace ExplorerDrag {

// The drag's data for `items`; the items themselves stay in this process.
QMimeData *itemsMime(const QList<FileItemPtr> &items, const FileItemPtr &draggedRow);
// The items a drag of this process carries; nothing for other data.
std::optional<QList<FileItemPtr>> itemsOf(const QMimeData *mime);
// Local files dragged in from the desktop; empty for anything else.
QList<DroppedFile> desktopFiles(const QMimeData *mime);

// Runs a drag of `items` from `source` (blocks until it ends). The label
// under the pointer names what a drop would do; `firstTarget` is what it
// names before the first target answers.
void start(QWidget *source, const QList<FileItemPtr> &items, const FileItemPtr &draggedRow,
           const FileItemPtr &firstTarget);

// Whether a drag of this process runs (the label shows).
bool isDragging();

// What runs a started drag until it ends: by default the window system's
// own drag loop. Set for a platform without one (tests without a window
// system deliver the drop themselves); an empty one restores the default.
using Runner = std::function<Qt::DropAction(QDrag *drag)>;
void setRunner(Runner runner);

} // namespace ExplorerDrag

// The label that follows the pointer while items are dragged: what a drop
// at the place under the pointer would do (copy or move, into which
// folder) or that nothing can be dropped there. It is drawn in the window
// itself, so it can change while the drag goes on.
class DragFeedback : public QWidget {
    Q_OBJECT
public:
    DragFeedback(FileItemPtr draggedItem, FileItemPtr dragTarget, bool ctrlHeld, QWidget *window);

    DragFeedbackKind kind() const;
    QString text() const;
    FileItemPtr dragTarget() const { return _target; }
    bool isControlKeyPressed() const { return _ctrl; }
    // Takes the latest Control state and drop target (also done by itself
    // when either changes).
    void refresh(bool ctrlHeld, FileItemPtr target);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void follow();
    FileItemPtr _dragged;
    FileItemPtr _target;
    bool _ctrl;
    QTimer *_timer;
};

// The frame around a listing or a tree: green while dragged items over it
// are accepted, red while they are refused, green while copied items wait
// for a paste and the pointer is over it, else none.
class DropFrame : public QWidget {
    Q_OBJECT
public:
    enum class Look { none, accepted, refused };
    explicit DropFrame(QWidget *parent = nullptr);
    Look look() const { return _look; }
    void setLook(Look look);
    // The look of a drop place: the drag's verdict while one is over it,
    // else "accepted" while a copy waits and the pointer is inside.
    void showDropState(bool dragOver, bool dropAccepted, bool mouseInside);
    static QColor colorOf(Look look);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Look _look = Look::none;
};
