#pragma once

#include "model/file_item.h"

#include <QString>

// The local path of a local-disk item: its root (such as "C:/" or "/")
// directly followed by its path.
QString localPathOf(const FileItem &item);

// Shows a local file or folder in the system's file manager; not awaited,
// and nothing is reported when the file manager cannot be started.
void openItemInFileManager(const FileItemPtr &item);
