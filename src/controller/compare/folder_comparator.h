#pragma once

#include "controller/compare/compare_item.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Compares two folder trees (left = source, right = destination), each a
// remote name (or a local root such as "/") and a folder path below it. It
// lists both sides one level at a time through the rc link, pairs the
// entries of a level by name and hands the rows to its consumer in batches
// while it walks, depth-first in pre-order: a level's file rows in one batch,
// then each subfolder as a one-row batch followed by everything below it.
//
// Folders are listed ahead of the walk, the next few in the order it will
// need them, several at once: on a remote each listing costs a round trip.
// Listings are held until the walk reaches them; when levels met meanwhile
// have made too many of them wait, those needed last are dropped and listed
// again in their turn (ListingLimits).
//
// The walk keeps its pending folders on an explicit stack, so deep trees
// cost no recursion. Each walk freezes the remotes and roots it was started
// with; starting a new walk, stopping, or destroying the comparator ends the
// previous walk at its next check (before each listing and before matching),
// and a walk never touches the comparator after it was started. Listings
// still under way then end unused.
class FolderComparator {
public:
    // Gets each batch; returning false cancels the walk.
    using BatchSink = std::function<bool(CompareBatch)>;

    static constexpr int kListingsInFlight = 8;
    static constexpr int kFoldersAhead = 16;
    static constexpr int kFoldersHeld = 64;
    struct ListingLimits {
        // Listing requests of one walk under way at once (at least 2).
        int listingsInFlight = kListingsInFlight;
        // Folders listed ahead of the walk.
        int foldersAhead = kFoldersAhead;
        // Folders whose listings are held at most, besides those under way.
        int foldersHeld = kFoldersHeld;
    };

    struct Outcome {
        // The walk reached its end (not stopped, cancelled or failed).
        bool finished = false;
        // "<remote>:<path>" of a folder that could not be listed; the walk
        // ended there, since an unreadable folder is not an empty one.
        std::optional<QString> failedListing;
    };

    FolderComparator(QString srcRemote, QString srcPath, QString dstRemote, QString dstPath);
    ~FolderComparator();
    FolderComparator(const FolderComparator &) = delete;
    FolderComparator &operator=(const FolderComparator &) = delete;

    void setRemote(const QString &srcRemote, const QString &dstRemote);
    void setFolderPath(const QString &srcPath, const QString &dstPath);
    QString srcRemote() const { return _srcRemote; }
    QString srcPath() const { return _srcPath; }
    QString dstRemote() const { return _dstRemote; }
    QString dstPath() const { return _dstPath; }

    // Other limits for the walks started from now on (tests).
    void setListingLimits(ListingLimits limits) { _limits = limits; }

    bool isStopped() const { return _isStopped; }
    // true ends the walk under way at its next check; false lets the next
    // walk run (a stopped walk stays stopped).
    void setStopped(bool stopped);

    // The entries of one folder of one side; an empty list at once while
    // stopped; nullopt when rclone could not list it (after the link's retries).
    QCoro::Task<std::optional<QList<CompactFileItemPtr>>> fetchFileList(QString remote, QString path,
                                                                        std::optional<QString> hashType);

    // Walks from the two roots (either may be nullopt: that side has nothing)
    // with the remotes and roots set now. Ends when the walk is done,
    // stopped, superseded, cancelled by the sink, or a listing failed.
    QCoro::Task<Outcome> compareFolders(std::optional<QString> leftPath, std::optional<QString> rightPath,
                                        std::optional<QString> hashType, BatchSink sink);

    // One subfolder met on a level: its folder row's items and the paths to
    // walk below it (nullopt for a side that lacks it).
    struct Child {
        CompactFileItemPtr left;
        CompactFileItemPtr right;
        std::optional<QString> leftPath;
        std::optional<QString> rightPath;
    };
    struct Level {
        CompareBatch files;
        QList<Child> folders;
    };
    // Pairs one level's listings (left folder `leftPath`, right `rightPath`;
    // the roots give the folders' relative names).
    static Level matchLevel(const QList<CompactFileItemPtr> &left, const QList<CompactFileItemPtr> &right,
                            const std::optional<QString> &leftPath, const std::optional<QString> &rightPath,
                            const QString &srcRoot, const QString &dstRoot);
    // `path` below `root`, without a leading "/".
    static QString relativeName(const QString &path, const QString &root);
    // The folder `name` inside `path` ("" stands for the root).
    static QString childPath(const QString &path, const QString &name);

    // The frozen state of one walk (shared with the walk's coroutines), and
    // a folder it walks.
    struct Walk;
    struct PendingFolder;

private:
    QString _srcRemote;
    QString _srcPath;
    QString _dstRemote;
    QString _dstPath;
    bool _isStopped = false;
    ListingLimits _limits;
    std::shared_ptr<Walk> _walk;
};
