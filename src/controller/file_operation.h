#pragma once

#include "controller/places/checked_place.h"
#include "db/job.h"
#include "model/file_item.h"
#include "model/job_group_info.h"
#include "model/place.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The explorer's file actions as rclone jobs: each long operation starts an
// async rc job and hands it to the job monitor. Every operation takes the
// calling screen's handle (`ref`) for the operation log. Results are job ids
// as the rc calls give them: rclone's id, 0 for a reply without one, -1 on
// failure.
class FileOperation {
public:
    // Refuses (true) an action on `items` when the text of one of them
    // names a root or a folder holding one (RootGuard): an error row in the
    // operation log and the global alert name it. For what must be decided
    // at once (a cut into the clipboard); the action itself checks with
    // refusePlaces.
    static bool refuseRoots(QPointer<QObject> ref, const QList<FileItemPtr> &items, JobGroupType type);
    // The same by what each item stands for as well (PlaceGuard: aliases,
    // unions, combines, symbolic links). Moves, deletes and renames check
    // this before anything is sent.
    static QCoro::Task<bool> refusePlaces(QPointer<QObject> ref, QList<FileItemPtr> items, JobGroupType type);
    // Why the item at `oldPath` on `remote` cannot be renamed to `newPath`
    // in its folder: the name is used there already (asked of rclone now,
    // as a listing on screen may be stale; on a remote that ignores case a
    // change of case alone is no clash), or that could not be found out.
    // nullopt when the name is free. `to` is the place the rename then
    // sends.
    static QCoro::Task<std::optional<QString>> renameTargetRefusal(Place from, Place to);
    static QCoro::Task<> moveFileItems(QPointer<QObject> ref, QList<FileItemPtr> items, FileItemPtr destination);
    static QCoro::Task<qint64> copyFileItems(QPointer<QObject> ref, QList<FileItemPtr> items, FileItemPtr destination);
    static QCoro::Task<> createDirectory(QPointer<QObject> ref, FileItemPtr parent, QString name);
    // The places of a delete of explorer items, each judged for it once:
    // the folders to purge, and the plain files by their folder (the
    // folder judged as written into where several of its files go at
    // once). What deleteJudged sends, and nothing else.
    struct JudgedDelete {
        struct Item {
            FileItemPtr item;
            CheckedPlace place;
        };
        struct Files {
            std::optional<CheckedPlace> folder;
            QList<Item> files;
        };
        QList<Item> folders;
        QList<Files> fileGroups;
    };
    // Judges a delete of `items` (a tab's root node and every root by its
    // text first, then what each stands for); nullopt, with the refusal
    // reported as refusePlaces reports it, when one is refused or the list
    // is empty.
    static QCoro::Task<std::optional<JudgedDelete>> judgeDelete(QPointer<QObject> ref, QList<FileItemPtr> items);
    // Starts the delete judged so: -1 when any of the requests did not
    // start; otherwise the last job id.
    static QCoro::Task<qint64> deleteJudged(QPointer<QObject> ref, JudgedDelete judged);
    // Deletes exactly the given items (judgeDelete, then deleteJudged):
    // folders are purged, plain files are deleted folder by folder (one
    // call per folder). -1 for an empty list and when any of the requests
    // did not start; otherwise the last job id.
    static QCoro::Task<qint64> deleteFileItems(QPointer<QObject> ref, QList<FileItemPtr> items);
    static QCoro::Task<qint64> deleteFileItem(QPointer<QObject> ref, FileItemPtr item);
    // A new name that is a path ("/", or "\\" on a Windows connection),
    // ".", ".." or empty is refused before any call: an error row in the
    // operation log and the global alert with the reason.
    static QCoro::Task<> renameFileItem(QPointer<QObject> ref, FileItemPtr item, QString newName);
    // A rename split where the user confirms it: what is asked before the
    // confirmation's dialog closes (the new name read and found free in the
    // item's folder), then the rename itself with what was found. The
    // checks report nothing; the rename reports a refusal they found.
    struct RenameCheck {
        // The new name checked.
        QString name;
        std::optional<Place> from;
        std::optional<Place> to;
        // Why the rename cannot be done ("" when it can).
        QString refusal;
    };
    static QCoro::Task<RenameCheck> checkRename(FileItemPtr item, QString newName);
    static QCoro::Task<> renameChecked(QPointer<QObject> ref, FileItemPtr item, RenameCheck check);
    // Why `newName` cannot be a new name; nullopt when it can. `windows`
    // defaults to the selected connection's system.
    static std::optional<QString> renameRefusal(const QString &newName, std::optional<bool> windows = std::nullopt);
    // Copies the files the user picks into `folder`.
    static QCoro::Task<> uploadFilesLocalRclone(QPointer<QObject> ref, FileItemPtr folder);
    // Copies the items into the download folder (or one the user picks).
    static QCoro::Task<> downloadFilesLocalRclone(QPointer<QObject> ref, QList<FileItemPtr> items);
    // Starts a failed group again. Refused (false) when the saved job is
    // gone, the type is unknown, the group does not record the exact items
    // it worked on, or the request fails.
    static QCoro::Task<bool> retryJob(QPointer<QObject> ref, JobGroupInfoPtr group);
    static QCoro::Task<qint64> copyRemoteFileToLocal(QPointer<QObject> ref, FileItemPtr remoteFile, QString localPath);
    static QCoro::Task<bool> copyLocalFileToRemote(QPointer<QObject> ref, QString localPath, FileItemPtr remoteFolder);

    // "gdrive:a/b" -> ("gdrive:", "a/b"); "/home/x" -> ("/", "home/x").
    static QPair<QString, QString> splitFsPath(const QString &text);
    // As splitFsPath, the fs without its ":"; a name without ":" is matched
    // against the remote list (whole path elements only).
    static QPair<QString, QString> splitFsPathForApi(const QString &text);
    // The folder key published when a job ends: "<remote>:<path>".
    static QString reloadKey(const QString &remote, const QString &path);
    static QString reloadKey(const Place &folder);

    // Hooks filled by other layers.
    // The names of the configured remotes, in list order (remote list).
    static std::function<QStringList()> &remoteNamesHook();
    // A remote's backend type ("s3", "drive", ...); "" when unknown.
    static std::function<QString(const QString &remoteName)> &remoteTypeHook();
    // The file picker (several files, starting in a folder or "").
    static std::function<QCoro::Task<QStringList>(QString startFolder)> &pickFilesHook();
    // The folder picker; "" when cancelled.
    static std::function<QCoro::Task<QString>()> &pickFolderHook();
    // Runs a saved job again (the job runner); false when refused.
    static std::function<QCoro::Task<bool>(Job job, QPointer<QObject> ref)> &runJobHook();

private:
    // The rename of an item whose new name was checked, once its places
    // are judged.
    static QCoro::Task<> startRename(QPointer<QObject> ref, FileItemPtr item, Place from, Place to);
};
