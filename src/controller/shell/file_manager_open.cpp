/*
 * Joins an item's root and path unchanged and opens the result, ignoring a null item.
 */
#include "controller/shell/file_manager_open.h"

#include "platform/file_manager.h"

QString localPathOf(const FileItem &item)
{
    return item.Remote.value_or(QString()) + item.Path;
}

void openItemInFileManager(const FileItemPtr &item)
{
    if (item)
        openInFileManager(localPathOf(*item));
}
