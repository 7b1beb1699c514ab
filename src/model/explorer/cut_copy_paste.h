#pragma once

#include "model/file_item.h"

#include <QList>

// The explorer's own clipboard, one per window process and shared by every
// panel, tab, listing and tree of the window (not the system clipboard): the
// items copied or cut last and whether they were cut (a later paste moves
// them) or copied. Used on the UI thread only.
class CutCopyPaste {
public:
    static const QList<FileItemPtr> &items();
    static bool isCut();
    static bool hasItems();
    // The list becomes a new list of that one item, in copy or cut mode.
    static void copyItem(const FileItemPtr &item);
    static void cutItem(const FileItemPtr &item);
    // The list becomes a copy of `items` (later changes of the caller's list
    // leave it alone), in copy or cut mode.
    static void setItems(const QList<FileItemPtr> &items, bool cut);
    // Empties the list; the cut flag keeps its value.
    static void clearItems();
    // Writes each item's path to the application log at level "debug".
    static void toStringItems();
};
