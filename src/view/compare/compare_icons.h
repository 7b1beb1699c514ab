#pragma once

#include <QColor>
#include <QPixmap>

// The small pictures of the compare dialog, drawn in code so they follow
// the theme: the centre icons of the rows (in their "on" look, and greyed
// for a display toggle that is off), and the icons of its buttons.
enum class CompareIcon {
    arrowRightCopy,
    arrowLeftCopy,
    equal,
    equalNot,
    anyError,
    folder,
    filter,
    refresh,
    stop,
    folderOpen,
    removeCircle,
    bin,
    folderLower,
    folderUpper,
    findSmallest,
    findSmaller,
    findLarger,
    findLargest,
    cancel,
};

// `icon` at `size` logical pixels. `color` replaces the icon's own colour
// when valid; `enabled` false draws the greyed "off" look.
QPixmap compareIcon(CompareIcon icon, int size = 20, QColor color = QColor(), bool enabled = true);
