/*
 * Keeps the explorer's cut or copied items in one static list with a cut flag. Copying and cutting
 * both go through setItems(), which replaces the two together, so the flag belongs to the items of
 * the last such call.
 */
#include "model/explorer/cut_copy_paste.h"

#include "util/dprint.h"

namespace {
struct Clipboard {
    QList<FileItemPtr> items;
    bool cut = false;
};
Clipboard &clipboard()
{
    static Clipboard c;
    return c;
}
} // namespace

const QList<FileItemPtr> &CutCopyPaste::items()
{
    // A reference to the live list: the next setItems() or clearItems() changes what the holder
    // sees.
    return clipboard().items;
}

bool CutCopyPaste::isCut()
{
    return clipboard().cut;
}

bool CutCopyPaste::hasItems()
{
    return !clipboard().items.isEmpty();
}

void CutCopyPaste::copyItem(const FileItemPtr &item)
{
    setItems({item}, false);
}

void CutCopyPaste::cutItem(const FileItemPtr &item)
{
    setItems({item}, true);
}

void CutCopyPaste::setItems(const QList<FileItemPtr> &items, bool cut)
{
    clipboard().items = QList<FileItemPtr>(items.cbegin(), items.cend());
    clipboard().cut = cut;
}

void CutCopyPaste::clearItems()
{
    clipboard().items = QList<FileItemPtr>();
}

void CutCopyPaste::toStringItems()
{
    for (const FileItemPtr &i : std::as_const(clipboard().items))
        appLogDebug(i->Path);
}
