#include "controller/compare/folder_comparator.h"

#include "controller/api.h"
#include "model/file_item.h"

#include <QHash>
#include <QSet>

#include <vector>

struct FolderComparator::Walk {
    QString srcRemote;
    QString srcPath;
    QString dstRemote;
    QString dstPath;
    std::optional<QString> hashType;
    BatchSink sink;
    bool stopped = false;
};

namespace {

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
    const std::optional<QList<FileItemPtr>> items =
        co_await API::tryFetchChildFileItems(folder, false, false, w->hashType, 3, false);
    if (!items)
        co_return std::nullopt;
    QList<CompactFileItemPtr> out;
    out.reserve(items->size());
    for (const FileItemPtr &item : *items)
        out.append(CompactFileItem::fromFileItem(*item, path));
    co_return out;
}

struct LevelStep {
    // nullopt: the walk ends here.
    std::optional<QList<FolderComparator::Child>> folders;
    std::optional<QString> failedListing;
};

QCoro::Task<LevelStep> walkLevel(std::shared_ptr<FolderComparator::Walk> w, std::optional<QString> leftPath,
                                 std::optional<QString> rightPath)
{
    LevelStep step;
    if (w->stopped)
        co_return step;
    QList<CompactFileItemPtr> left;
    if (leftPath) {
        auto listed = co_await listSide(w, w->srcRemote, *leftPath);
        if (!listed && !w->stopped) {
            step.failedListing = w->srcRemote + QLatin1Char(':') + *leftPath;
            co_return step;
        }
        left = listed.value_or(QList<CompactFileItemPtr>());
    }
    if (w->stopped)
        co_return step;
    QList<CompactFileItemPtr> right;
    if (rightPath) {
        auto listed = co_await listSide(w, w->dstRemote, *rightPath);
        if (!listed && !w->stopped) {
            step.failedListing = w->dstRemote + QLatin1Char(':') + *rightPath;
            co_return step;
        }
        right = listed.value_or(QList<CompactFileItemPtr>());
    }
    if (w->stopped)
        co_return step;
    FolderComparator::Level level =
        FolderComparator::matchLevel(left, right, leftPath, rightPath, w->srcPath, w->dstPath);
    if (!level.files.isEmpty() && !w->sink(std::move(level.files)))
        co_return step;
    step.folders = std::move(level.folders);
    co_return step;
}

struct Frame {
    QList<FolderComparator::Child> children;
    qsizetype next = 0;
};

QCoro::Task<FolderComparator::Outcome> runWalk(std::shared_ptr<FolderComparator::Walk> w,
                                               std::optional<QString> leftPath, std::optional<QString> rightPath)
{
    FolderComparator::Outcome out;
    LevelStep first = co_await walkLevel(w, leftPath, rightPath);
    if (!first.folders) {
        out.failedListing = first.failedListing;
        co_return out;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(*first.folders), 0});
    while (!stack.empty()) {
        if (stack.back().next >= stack.back().children.size()) {
            stack.pop_back();
            continue;
        }
        const FolderComparator::Child child = stack.back().children.at(stack.back().next++);
        if (w->stopped)
            co_return out;
        if (!w->sink(CompareBatch{std::make_shared<CompareItem>(child.left, child.right, true)}))
            co_return out;
        LevelStep step = co_await walkLevel(w, child.leftPath, child.rightPath);
        if (!step.folders) {
            out.failedListing = step.failedListing;
            co_return out;
        }
        stack.push_back(Frame{std::move(*step.folders), 0});
    }
    out.finished = true;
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
        _walk->stopped = true;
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
        _walk->stopped = true;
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
        _walk->stopped = true;
    auto w = std::make_shared<Walk>();
    w->srcRemote = _srcRemote;
    w->srcPath = _srcPath;
    w->dstRemote = _dstRemote;
    w->dstPath = _dstPath;
    w->hashType = std::move(hashType);
    w->sink = std::move(sink);
    w->stopped = _isStopped;
    _walk = w;
    return runWalk(std::move(w), std::move(leftPath), std::move(rightPath));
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

    // Right files by name (in listing order), left file names.
    QHash<QString, QList<CompactFileItemPtr>> rightFiles;
    rightFiles.reserve(right.size());
    for (const CompactFileItemPtr &r : right) {
        if (!r->IsDir)
            rightFiles[r->Name].append(r);
    }
    QSet<QString> leftFileNames;
    leftFileNames.reserve(left.size());

    Level level;
    FolderTable leftFolders;
    FolderTable rightFolders;
    for (const CompactFileItemPtr &l : left) {
        if (l->IsDir) {
            leftFolders.put(l);
            continue;
        }
        leftFileNames.insert(l->Name);
        const auto twins = rightFiles.constFind(l->Name);
        if (twins == rightFiles.constEnd()) {
            level.files.append(std::make_shared<CompareItem>(l, nullptr));
            continue;
        }
        CompactFileItemPtr differing;
        CompactFileItemPtr same;
        for (const CompactFileItemPtr &r : *twins) {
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
    for (const CompactFileItemPtr &r : right) {
        if (r->IsDir)
            rightFolders.put(r);
        else if (!leftFileNames.contains(r->Name))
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
