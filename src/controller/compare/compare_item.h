#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class FileItem;

// The slim listing record of one entry on one side of a comparison.
struct CompactFileItem {
    // rclone's ID, or the Path when rclone gives none: entries of one name
    // with different IDs (remotes that allow duplicate names) stay apart.
    QString ID;
    // The base name; for a folder row, the folder's path relative to its
    // side's compare root.
    QString Name;
    bool IsDir = false;
    qint64 Size = -1;
    QString ModTime;
    // The full path below the remote's root.
    QString Path;
    // The folder that was listed to find the entry.
    QString ParentPath;
    // The first hash value rclone listed, if any.
    std::optional<QString> Hash;

    static std::shared_ptr<CompactFileItem> fromFileItem(const FileItem &item, const QString &parentPath);
};
using CompactFileItemPtr = std::shared_ptr<CompactFileItem>;

enum class FileComparisonType { copyToRight, copyToLeft, equal, notEqual, none };

// One compare row. Rows are shared by pointer; the pointer is the row's
// identity for selections and actions.
struct CompareItem {
    CompactFileItemPtr leftItem;
    CompactFileItemPtr rightItem;
    FileComparisonType type = FileComparisonType::none;
    bool isDir = false;
    bool isVisible = true;
    // A copy of the row failed.
    bool hasError = false;
    // rclone's error when a delete of one of the row's entries failed.
    QString deleteError;

    // The type follows from the two sides: a file on one side only is to be
    // copied to the other; two files are equal when name, size and hash
    // (absent on both counts as equal) agree; a folder row has no type.
    CompareItem(CompactFileItemPtr left, CompactFileItemPtr right, bool isDir = false);

    static FileComparisonType typeOf(const CompactFileItem *left, const CompactFileItem *right, bool isDir);
};
using CompareItemPtr = std::shared_ptr<CompareItem>;
using CompareBatch = QList<CompareItemPtr>;
