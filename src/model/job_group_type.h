#pragma once

#include <QString>

// The kinds of asynchronous rclone job the transfer monitor follows. The
// text of each member but `none` is both its stored and its displayed form.
enum class JobGroupType { none, copy, move, download, del, sync, newFolder, rename, upload };

// "Copy", "Move", "Download", "Delete", "Sync", "New Folder", "Rename",
// "Upload"; an empty text for `none`.
QString jobGroupTypeText(JobGroupType type);
// The member whose text equals `text`; `none` when no member matches.
JobGroupType jobGroupTypeFromText(const QString &text);
