#include "controller/compare/folder_comparator.h"

#include "controller/api_listing.h"
#include "controller/connection_controller.h"
#include "model/file_item.h"
#include "model/place.h"
#include "util/signal_latch.h"
#include "util/started_task.h"

#include <QHash>

#include <vector>

// One folder of the walk whose two sides are to be listed.
struct FolderComparator::PendingFolder {
    // Its row's items (none for the roots) and the paths to list.
    CompactFileItemPtr leftItem;
    CompactFileItemPtr rightItem;
    std::optional<QString> leftPath;
    std::optional<QString> rightPath;
    bool started = false;
    bool done = false;
    // The entries of each side; nullopt for a side whose listing failed.
    std::optional<QList<CompactFileItemPtr>> left;
    std::optional<QList<CompactFileItemPtr>> right;
    // Released when both sides are listed (or the walk stops).
    std::unique_ptr<SignalLatch> listed = std::make_unique<SignalLatch>();
    // Requests to rclone this folder needs (one per side).
    int sides() const { return (leftPath ? 1 : 0) + (rightPath ? 1 : 0); }
};

struct FolderComparator::Walk {
    QString srcRemote;
    QString srcPath;
    QString dstRemote;
    QString dstPath;
    std::optional<QString> hashType;
    BatchSink sink;
    bool stopped = false;
    FolderComparator::ListingLimits limits;

    // The folders still to walk in the order their rows are shown: the one
    // whose listing the walk waits for, then the remaining subfolders of each
    // level under way, innermost level first. The first few of them are
    // listed ahead, a few requests at a time; listings are held until their
    // turn comes, a bounded number of them (the limits).
    struct Frame {
        QList<std::shared_ptr<PendingFolder>> children;
        qsizetype next = 0;
    };
    std::shared_ptr<PendingFolder> current;
    std::vector<Frame> stack;
    int inFlight = 0; // requests under way
    int held = 0;     // folders listed or being listed, not yet walked
    bool listingAhead = false;
    bool listAheadAgain = false;

    // Ends the walk at its next check; the walk waiting for a listing goes on at once.
    void stop()
    {
        stopped = true;
        if (current)
            current->listed->release();
    }
};

namespace {
using PendingFolder = FolderComparator::PendingFolder;
using PendingFolderPtr = std::shared_ptr<PendingFolder>;

QCoro::Task<std::optional<QList<CompactFileItemPtr>>> listSide(std::shared_ptr<FolderComparator::Walk> w,
                                                                 QString remote, QString path);
void listAhead(const std::shared_ptr<FolderComparator::Walk> &w);

// Lists both sides of a folder at once, then lists further ahead.
QCoro::Task<> listFolder(std::shared_ptr<FolderComparator::Walk> w, PendingFolderPtr folder)
{
    const int sides = folder->sides();
    std::optional<QCoro::Task<std::optional<QList<CompactFileItemPtr>>>> left;
    std::optional<QCoro::Task<std::optional<QList<CompactFileItemPtr>>>> right;
    if (folder->leftPath)
        left.emplace(listSide(w, w->srcRemote, *folder->leftPath));
    if (folder->rightPath)
        right.emplace(listSide(w, w->dstRemote, *folder->rightPath));
    if (left)
        folder->left = co_await *left;
    if (right)
        folder->right = co_await *right;
    w->inFlight -= sides;
    folder->done = true;
    folder->listed->release();
    listAhead(w);
}

// Starts the listings the walk will need next, in the order it needs
// them, within its bounds; drops the listings held furthest back when too
// many are held (levels met meanwhile came first), to be listed again when
// their turn is near.
void listAheadOnce(const std::shared_ptr<FolderComparator::Walk> &w);

void listAhead(const std::shared_ptr<FolderComparator::Walk> &w)
{
    // A listing that ends at once (the walk stopped, no rclone) comes back
    // here while a pass is under way: the pass then runs once more.
    if (w->listingAhead) {
        w->listAheadAgain = true;
        return;
    }
    w->listingAhead = true;
    do {
        w->listAheadAgain = false;
        listAheadOnce(w);
    } while (w->listAheadAgain);
    w->listingAhead = false;
}

void listAheadOnce(const std::shared_ptr<FolderComparator::Walk> &w)
{
    qsizetype position = 0;
    int heldSeen = 0;
    // Listings start in the order they are needed: none after one that has
    // to wait for a free request.
    bool waiting = w->stopped;
    // Held listings beyond the folders listed ahead, nearest first.
    std::vector<PendingFolder *> further;
    const auto visit = [&](const PendingFolderPtr &folder) {
        if (position++ < w->limits.foldersAhead) {
            if (folder->started) {
                ++heldSeen;
            } else if (!waiting && w->inFlight + folder->sides() <= w->limits.listingsInFlight) {
                folder->started = true;
                ++w->held;
                ++heldSeen;
                w->inFlight += folder->sides();
                startTask(listFolder(w, folder), QStringLiteral("Listing a folder to compare"));
            } else {
                waiting = true;
            }
        } else if (folder->started) {
            ++heldSeen;
            if (folder->done)
                further.push_back(folder.get());
        }
        // Past the folders listed ahead the order is only looked through
        // for the listings held.
        return position < w->limits.foldersAhead || heldSeen < w->held;
    };
    const auto visitAll = [&]() {
        if (w->current && !visit(w->current))
            return;
        for (auto frame = w->stack.rbegin(); frame != w->stack.rend(); ++frame) {
            for (qsizetype i = frame->next; i < frame->children.size(); ++i) {
                if (!visit(frame->children.at(i)))
                    return;
            }
        }
    };
    visitAll();
    // Too much held: what is needed last goes, to be listed again in its turn.
    while (w->held > w->limits.foldersHeld && !further.empty()) {
        PendingFolder *folder = further.back();
        further.pop_back();
        folder->started = folder->done = false;
        folder->left.reset();
        folder->right.reset();
        folder->listed = std::make_unique<SignalLatch>();
        --w->held;
    }
}

// Entries keyed by ID in the order first seen; a later entry with the same
// ID takes the earlier one's place.
QList<CompactFileItemPtr> uniqueById(const QList<CompactFileItemPtr> &items)
{
    QList<CompactFileItemPtr> out;
    out.reserve(items.size());
    QHash<QString, qsizetype> at;
    at.reserve(items.size());
    for (const CompactFileItemPtr &item : items) {
        const auto it = at.constFind(item->ID);
        if (it != at.constEnd()) {
            out[*it] = item;
        } else {
            at.insert(item->ID, out.size());
            out.append(item);
        }
    }
    return out;
}

// Folders by name in the order first seen; a later folder of the same name
// replaces an earlier one.
struct FolderTable {
    QStringList names;
    QHash<QString, CompactFileItemPtr> byName;
    void put(const CompactFileItemPtr &item)
    {
        if (!byName.contains(item->Name))
            names.append(item->Name);
        byName.insert(item->Name, item);
    }
};

QCoro::Task<std::optional<QList<CompactFileItemPtr>>> listSide(std::shared_ptr<FolderComparator::Walk> w,
                                                                 QString remote, QString path)
{
    if (w->stopped)
        co_return QList<CompactFileItemPtr>();
    const FileItemPtr folder = FileItem::folder(remote, path);
    folder->Name.clear();
    // The entries go straight into the compact form the walk keeps. The
    // comparison never reads a MIME type: rclone is spared finding them.
    QList<CompactFileItemPtr> out;
    // Each entry's Path as its place names it (rclone's is relative to the
    // fs: a side below "left:/" gets its leading "/" back).
    const std::optional<Place> listed = placeOf(*folder, ConnectionController::instance().selectedConnection());
    if (!listed)
        co_return std::nullopt;
    ListingDecoder decode = [&out, path, listed](const QByteArray &body, QString *error) {
        out.clear();
        out.reserve(FileItem::expectedEntries(body));
        return FileItem::forEachInJson(
            body, error,
            [&out, &path, &listed](FileItem &&item) {
                item.Path = listed->atRcPath(item.Path).path();
                out.append(CompactFileItem::fromFileItem(item, path));
            },
            FileItem::MimeTypes::Omitted);
    };
    QCoro::Task<bool> listing = fetchListing(folder, false, false, w->hashType, FileItem::MimeTypes::Omitted,
                                             API::Timing::LongOwnConnections, 3, std::move(decode), nullptr);
    if (!co_await listing)
        co_return std::nullopt;
    co_return out;
}

// The level of a listed folder: its file rows go to the consumer; its
// subfolders, to be walked next, come back (nullopt: the walk ends here).
struct LevelStep {
    std::optional<QList<FolderComparator::Child>> folders;
    std::optional<QString> failedListing;
};

LevelStep walkLevel(FolderComparator::Walk &w, const PendingFolder &folder)
{
    LevelStep step;
    if (w.stopped)
        return step;
    if (folder.leftPath && !folder.left) {
        step.failedListing = w.srcRemote + QLatin1Char(':') + *folder.leftPath;
        return step;
    }
    if (folder.rightPath && !folder.right) {
        step.failedListing = w.dstRemote + QLatin1Char(':') + *folder.rightPath;
        return step;
    }
    FolderComparator::Level level =
        FolderComparator::matchLevel(folder.left.value_or(QList<CompactFileItemPtr>()),
                                     folder.right.value_or(QList<CompactFileItemPtr>()), folder.leftPath,
                                     folder.rightPath, w.srcPath, w.dstPath);
    if (!level.files.isEmpty() && !w.sink(std::move(level.files)))
        return step;
    step.folders = std::move(level.folders);
    return step;
}

QCoro::Task<FolderComparator::Outcome> runWalk(std::shared_ptr<FolderComparator::Walk> w, PendingFolderPtr folder)
{
    FolderComparator::Outcome out;
    w->current = folder;
    for (;;) {
        listAhead(w);
        while (!folder->done && !w->stopped) {
            QCoro::Task<bool> waiting = folder->listed->wait();
            co_await waiting;
        }
        if (w->stopped)
            break;
        --w->held;
        const LevelStep step = walkLevel(*w, *folder);
        folder->left.reset();
        folder->right.reset();
        if (!step.folders) {
            out.failedListing = step.failedListing;
            break;
        }
        QList<PendingFolderPtr> children;
        children.reserve(step.folders->size());
        for (const FolderComparator::Child &child : *step.folders) {
            auto next = std::make_shared<PendingFolder>();
            next->leftItem = child.left;
            next->rightItem = child.right;
            next->leftPath = child.leftPath;
            next->rightPath = child.rightPath;
            children.append(std::move(next));
        }
        w->stack.push_back(FolderComparator::Walk::Frame{std::move(children), 0});
        while (!w->stack.empty() && w->stack.back().next >= w->stack.back().children.size())
            w->stack.pop_back();
        if (w->stack.empty()) {
            out.finished = true;
            break;
        }
        folder = w->stack.back().children.at(w->stack.back().next++);
        w->current = folder;
        if (w->stopped
            || !w->sink(CompareBatch{std::make_shared<CompareItem>(folder->leftItem, folder->rightItem, true)}))
            break;
    }
    // Nothing more is listed for this walk; listings under way end unused.
    w->stop();
    w->current.reset();
    w->stack.clear();
    co_return out;
}

} // namespace

FolderComparator::FolderComparator(QString srcRemote, QString srcPath, QString dstRemote, QString dstPath)
    : _srcRemote(std::move(srcRemote)), _srcPath(std::move(srcPath)), _dstRemote(std::move(dstRemote)),
      _dstPath(std::move(dstPath))
{
}

FolderComparator::~FolderComparator()
{
    if (_walk)
        _walk->stop();
}

void FolderComparator::setRemote(const QString &srcRemote, const QString &dstRemote)
{
    _srcRemote = srcRemote;
    _dstRemote = dstRemote;
}

void FolderComparator::setFolderPath(const QString &srcPath, const QString &dstPath)
{
    _srcPath = srcPath;
    _dstPath = dstPath;
}

void FolderComparator::setStopped(bool stopped)
{
    _isStopped = stopped;
    if (stopped && _walk)
        _walk->stop();
}

QCoro::Task<std::optional<QList<CompactFileItemPtr>>> FolderComparator::fetchFileList(QString remote, QString path,
                                                                                      std::optional<QString> hashType)
{
    auto w = std::make_shared<Walk>();
    w->hashType = std::move(hashType);
    w->stopped = _isStopped;
    return listSide(std::move(w), std::move(remote), std::move(path));
}

QCoro::Task<FolderComparator::Outcome> FolderComparator::compareFolders(std::optional<QString> leftPath,
                                                                        std::optional<QString> rightPath,
                                                                        std::optional<QString> hashType,
                                                                        BatchSink sink)
{
    if (_walk)
        _walk->stop();
    auto w = std::make_shared<Walk>();
    w->srcRemote = _srcRemote;
    w->srcPath = _srcPath;
    w->dstRemote = _dstRemote;
    w->dstPath = _dstPath;
    w->hashType = std::move(hashType);
    w->sink = std::move(sink);
    w->stopped = _isStopped;
    w->limits = _limits;
    _walk = w;
    auto root = std::make_shared<PendingFolder>();
    root->leftPath = std::move(leftPath);
    root->rightPath = std::move(rightPath);
    return runWalk(std::move(w), std::move(root));
}

QString FolderComparator::relativeName(const QString &path, const QString &root)
{
    QString rel = path;
    if (!root.isEmpty() && rel.startsWith(root))
        rel.remove(0, root.size());
    if (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    return rel;
}

QString FolderComparator::childPath(const QString &path, const QString &name)
{
    return path.isEmpty() ? name : path + QLatin1Char('/') + name;
}

FolderComparator::Level FolderComparator::matchLevel(const QList<CompactFileItemPtr> &leftIn,
                                                     const QList<CompactFileItemPtr> &rightIn,
                                                     const std::optional<QString> &leftPath,
                                                     const std::optional<QString> &rightPath, const QString &srcRoot,
                                                     const QString &dstRoot)
{
    const QList<CompactFileItemPtr> left = uniqueById(leftIn);
    const QList<CompactFileItemPtr> right = uniqueById(rightIn);

    // Right files by name: the first of each name, then the next of the same
    // name in listing order (-1 ends). A right file whose name no left file
    // has is on the right only.
    QHash<QString, qsizetype> firstRightFile;
    firstRightFile.reserve(right.size());
    std::vector<qsizetype> nextOfName(size_t(right.size()), -1);
    std::vector<bool> nameOnLeft(size_t(right.size()), false);
    for (qsizetype i = right.size() - 1; i >= 0; --i) {
        const CompactFileItem &r = *right.at(i);
        if (r.IsDir)
            continue;
        auto it = firstRightFile.find(r.Name);
        if (it == firstRightFile.end()) {
            firstRightFile.insert(r.Name, i);
        } else {
            nextOfName[size_t(i)] = *it;
            *it = i;
        }
    }

    Level level;
    level.files.reserve(left.size() + right.size());
    FolderTable leftFolders;
    FolderTable rightFolders;
    for (const CompactFileItemPtr &l : left) {
        if (l->IsDir) {
            leftFolders.put(l);
            continue;
        }
        const auto twins = firstRightFile.constFind(l->Name);
        if (twins == firstRightFile.constEnd()) {
            level.files.append(std::make_shared<CompareItem>(l, nullptr));
            continue;
        }
        CompactFileItemPtr differing;
        CompactFileItemPtr same;
        for (qsizetype i = *twins; i >= 0; i = nextOfName[size_t(i)]) {
            nameOnLeft[size_t(i)] = true;
            const CompactFileItemPtr &r = right.at(i);
            if (r->Size != l->Size && !differing)
                differing = r;
            else if (r->Size == l->Size && !same)
                same = r;
        }
        if (differing)
            level.files.append(std::make_shared<CompareItem>(l, differing));
        if (same)
            level.files.append(std::make_shared<CompareItem>(l, same));
    }
    for (qsizetype i = 0; i < right.size(); ++i) {
        const CompactFileItemPtr &r = right.at(i);
        if (r->IsDir)
            rightFolders.put(r);
        else if (!nameOnLeft[size_t(i)])
            level.files.append(std::make_shared<CompareItem>(nullptr, r));
    }

    QStringList names = leftFolders.names;
    for (const QString &n : std::as_const(rightFolders.names)) {
        if (!leftFolders.byName.contains(n))
            names.append(n);
    }
    level.folders.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        Child child;
        child.left = leftFolders.byName.value(name);
        child.right = rightFolders.byName.value(name);
        if (child.left) {
            child.left->Name = relativeName(child.left->Path, srcRoot);
            child.leftPath = childPath(leftPath.value_or(QString()), name);
        }
        if (child.right) {
            child.right->Name = relativeName(child.right->Path, dstRoot);
            child.rightPath = childPath(rightPath.value_or(QString()), name);
        }
        level.folders.append(std::move(child));
    }
    return level;
}
