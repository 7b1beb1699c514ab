#include "controller/places/place_walk.h"

#include "controller/places/served_places.h"

#include "controller/places/rclone_questions.h"
#include "platform/file_system_kind.h"
#include "model/root_guard.h"
#include "util/rclone_path.h"

#include <QDir>
#include <QJsonObject>

namespace PlaceGuard::detail {

QString joinPath(const QString &base, const QString &path)
{
    if (base.isEmpty())
        return path;
    if (path.isEmpty())
        return base;
    return base + QLatin1Char('/') + path;
}

void giveUp(Walk &walk, const QString &why)
{
    if (walk.reach.unresolved.isEmpty())
        walk.reach.unresolved = why;
}

namespace {
void addFolder(Walk &walk, const QString &folder, bool held)
{
    QStringList &list = held ? walk.reach.held : walk.reach.folders;
    if (!list.contains(folder))
        list.append(folder);
}
} // namespace

QCoro::Task<std::optional<Machine>> machineOf(std::shared_ptr<Walk> walk)
{
    Memo &memo = *walk->memo;
    if (!memo.machine) {
        auto guard = co_await memo.askingMachine.scopedLock();
        if (!memo.machine) {
            const Machine m = co_await askMachine(walk->connection);
            if (!m.unresolved.isEmpty()) {
                giveUp(*walk, m.unresolved);
                co_return std::nullopt;
            }
            memo.machine = m;
        }
    }
    // A copy: g++ 12 moves from a member named in co_return.
    const std::optional<Machine> kept = memo.machine;
    co_return kept;
}

namespace {
// The folder the walk's rclone runs in, asked once per connection
// (operations/fsinfo names the absolute root of a local fs); nullopt (the
// walk given up) when it cannot be found out.
QCoro::Task<std::optional<QString>> workingFolderOf(std::shared_ptr<Walk> walk)
{
    Memo &memo = *walk->memo;
    if (!memo.workingFolder) {
        auto guard = co_await memo.askingWorkingFolder.scopedLock();
        if (!memo.workingFolder) {
            JsonMap body;
            body.insert(QStringLiteral("fs"), QStringLiteral(":local:"));
            const Answer reply = co_await ask(walk->connection, QStringLiteral("operations/fsinfo"), body);
            const QString error = reply.error.isEmpty() ? reply.rcloneError() : reply.error;
            const QString root = reply.ok() ? reply.object->value(QLatin1String("Root")).toString() : QString();
            if (!root.startsWith(QLatin1Char('/'))) {
                giveUp(*walk, QStringLiteral("the folder rclone runs in could not be found out")
                                  + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
                co_return std::nullopt;
            }
            memo.workingFolder = root;
        }
    }
    const std::optional<QString> kept = memo.workingFolder;
    co_return kept;
}

} // namespace

QCoro::Task<bool> knowWorkingFolder(std::shared_ptr<Walk> walk)
{
    if (onWindows(walk->connection))
        co_return true;
    const std::optional<QString> working = co_await workingFolderOf(walk);
    co_return working.has_value();
}

namespace {
QCoro::Task<> followLocal(std::shared_ptr<Walk> walk, QString local, bool held)
{
    // rclone's local backend cleans the path as text, a relative one below
    // its working folder, then the system follows the links in it.
    const bool windows = onWindows(walk->connection);
    QString posix = convertToPosixPath(local, windows);
    if (!windows && !posix.startsWith(QLatin1Char('/'))) {
        const std::optional<QString> working = co_await workingFolderOf(walk);
        if (!working)
            co_return;
        posix = *working + QLatin1Char('/') + posix;
    }
    const QString cleaned = QDir::cleanPath(QLatin1Char('/') + posix);
    const std::optional<Machine> m = co_await machineOf(walk);
    if (!m)
        co_return;
    if (!m->here) {
        addFolder(*walk, cleaned, held);
        co_return;
    }
    const std::optional<QString> followed = followedLocalPath(cleaned, confinedRoot());
    if (!followed) {
        giveUp(*walk, QStringLiteral("symbolic links lead to each other"));
        co_return;
    }
    addFolder(*walk, *followed, held);
}

QCoro::Task<std::optional<QJsonObject>> configOf(std::shared_ptr<Walk> walk, QString name)
{
    Memo &memo = *walk->memo;
    if (const auto it = memo.currentConfigs().constFind(name); it != memo.configs.cend())
        co_return *it;
    auto guard = co_await memo.askingConfigs.scopedLock();
    if (const auto it = memo.currentConfigs().constFind(name); it != memo.configs.cend())
        co_return *it;
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<QJsonObject> read = co_await askRemoteConfig(walk->connection, name, &failure);
    if (!read) {
        giveUp(*walk, failure.isEmpty() ? QStringLiteral("rclone did not describe the remote") : failure);
        co_return std::nullopt;
    }
    // Kept unless the remote list was loaded again meanwhile.
    memo.currentConfigs();
    if (memo.generation == generation)
        memo.configs.insert(name, *read);
    co_return read;
}

// The options of `backend` that change what paths name, as rclone's list
// describes them, each with its default.
QList<PathOption> pathOptions(const ProviderItem &backend)
{
    QList<PathOption> out;
    for (const Option &o : backend.options) {
        const QJsonObject described{{QStringLiteral("Name"), o.name},
                                    {QStringLiteral("Type"), o.type},
                                    {QStringLiteral("Help"), o.help}};
        if (changesWhatPathsName(described))
            out << PathOption{o.name, o.defaultStr};
    }
    return out;
}

} // namespace

QCoro::Task<bool> loadBackends(std::shared_ptr<Walk> walk)
{
    Memo &memo = *walk->memo;
    if (memo.backends)
        co_return true;
    auto guard = co_await memo.askingBackends.scopedLock();
    if (memo.backends)
        co_return true;
    QString failure;
    const std::optional<QList<ProviderItem>> providers = co_await askBackends(walk->connection, &failure);
    if (!providers || providers->isEmpty()) {
        giveUp(*walk, QStringLiteral("rclone's list of backends could not be read")
                          + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
        co_return false;
    }
    Backends backends;
    for (const ProviderItem &p : *providers) {
        backends.insert(p.name, placeOptions(p));
        memo.pathOptions.insert(p.name, pathOptions(p));
        memo.hostOptions.insert(p.name, hostOptions(p));
        memo.serverOptions.insert(p.name, serverOptions(p));
    }
    memo.backends = backends;
    co_return true;
}

namespace {
QCoro::Task<std::optional<QList<PlaceOption>>> placeOptionsOf(std::shared_ptr<Walk> walk, QString type)
{
    if (!co_await loadBackends(walk))
        co_return std::nullopt;
    Memo &memo = *walk->memo;
    const auto it = memo.backends->constFind(type);
    if (it == memo.backends->cend()) {
        giveUp(*walk, QStringLiteral("rclone knows no backend \"%1\"").arg(type));
        co_return std::nullopt;
    }
    co_return *it;
}

// An option's value as rclone compares it: without case, a list's parts in
// any order, a boolean in any of its spellings.
QString comparableValue(const QString &value)
{
    QStringList parts = value.trimmed().toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &part : parts) {
        part = part.trimmed();
        if (part == QLatin1String("t") || part == QLatin1String("1"))
            part = QStringLiteral("true");
        else if (part == QLatin1String("f") || part == QLatin1String("0"))
            part = QStringLiteral("false");
    }
    parts.sort();
    return parts.join(QLatin1Char(','));
}

// Whether the configuration of a local remote leaves rclone's reading of
// paths as it is by default; false (with what sets it otherwise kept in the
// walk, or the walk given up) when not.
QCoro::Task<bool> judgeLocalConfig(std::shared_ptr<Walk> walk, QString remote, QString type, QJsonObject config)
{
    if (!co_await loadBackends(walk))
        co_return false;
    const QList<PathOption> options = walk->memo->pathOptions.value(type);
    for (const PathOption &option : options) {
        const auto value = config.constFind(option.first);
        if (value == config.constEnd())
            continue;
        const QString text = value->isString() ? value->toString() : value->toVariant().toString();
        if (text.trimmed().isEmpty() || comparableValue(text) == comparableValue(option.second))
            continue;
        if (walk->reach.pathsChangedBy.isEmpty()) {
            walk->reach.pathsChangedBy = option.first + QStringLiteral(" = ") + text;
            walk->reach.pathsChangedRemote = remote;
        }
        co_return false;
    }
    co_return true;
}

void addLocalFs(Walk &walk, const QString &fs)
{
    if (!walk.reach.localFs.contains(fs))
        walk.reach.localFs.append(fs);
}

// An upstream of a list ("upstreams" of a union) read as rclone reads it:
// the remote and its path are split first, then a mode (":ro", ":nc",
// ":writeback") is taken off the end of the path. "upalias:nc" is the
// folder "nc" of the remote "upalias"; "upalias:nc:nc" is that folder with
// the mode "nc"; "/srv/a:ro" the local folder "/srv/a", read only. A mode
// one rclone knows is part of a folder's name to another (1.60 writes into
// "x:writeback" for "upalias:x:writeback"): both places are followed then.
QList<RclonePlace> listedUpstream(const QString &upstream, bool windows)
{
    const RclonePlace written = RclonePlace::parse(upstream, windows);
    for (const QLatin1String mode : {QLatin1String(":ro"), QLatin1String(":nc"), QLatin1String(":writeback")}) {
        if (written.path.endsWith(mode)) {
            RclonePlace place = written;
            place.path.chop(mode.size());
            return {place, written};
        }
    }
    return {written};
}
} // namespace

QCoro::Task<> follow(std::shared_ptr<Walk> walk, RclonePlace place, QString below, int depth, bool held,
                     bool nested)
{
    if (!walk->reach.unresolved.isEmpty())
        co_return;
    if (!place.readable()) {
        giveUp(*walk, place.error);
        co_return;
    }
    const QString inside = joinPath(place.path, below);
    if (!place.remote) {
        if (nested && place.path.isEmpty()) {
            giveUp(*walk, QStringLiteral("a remote names no place"));
        } else {
            addLocalFs(*walk, QString());
            co_await followLocal(walk, inside, held);
        }
        co_return;
    }
    if (depth > kMaxRemoteDepth || ++walk->visits > kMaxRemoteVisits) {
        giveUp(*walk, QStringLiteral("remotes lead to each other"));
        co_return;
    }
    QJsonObject config;
    if (place.onTheFly()) {
        config.insert(QStringLiteral("type"), place.backend());
    } else {
        const std::optional<QJsonObject> read = co_await configOf(walk, place.name);
        if (!read)
            co_return;
        config = *read;
        if (!config.contains(QLatin1String("type"))) {
            // Not in rclone's configuration file, yet rclone may know it
            // (from its environment) and act on a place nobody can see.
            giveUp(*walk, QStringLiteral("rclone's configuration of the remote \"%1\" cannot be read: it is not in "
                                         "rclone's configuration file (rclone may know it from its environment)")
                              .arg(place.name));
            co_return;
        }
    }
    for (const RclonePlace::Option &option : std::as_const(place.options))
        config.insert(option.first, option.second);
    const QString type = config.value(QLatin1String("type")).toString();
    if (type == QLatin1String("local")) {
        if (!co_await judgeLocalConfig(walk, place.name, type, config))
            co_return;
        addLocalFs(*walk, place.fs);
        co_await followLocal(walk, inside, held);
        co_return;
    }
    const std::optional<QList<PlaceOption>> options = co_await placeOptionsOf(walk, type);
    if (!options)
        co_return;
    const bool windows = onWindows(walk->connection);
    // Below a remote's root rclone cleans the path, a ".." stopping at the
    // root: a place other than the one written. A wrapper joins the path to
    // the place it wraps whether it starts with "/" or not; a bucket reads
    // both as one place too.
    const std::optional<QString> rooted = RootGuard::normalisedPath(inside, windows);
    if (!rooted) {
        giveUp(*walk, QStringLiteral("a \"..\" leads out of the root of the remote \"%1\"").arg(place.name));
        co_return;
    }
    bool names = false;
    for (const PlaceOption &option : *options) {
        const QString value = config.value(option.name).toString();
        if (value.isEmpty()) {
            if (option.required)
                giveUp(*walk, QStringLiteral("\"%1\" of the remote \"%2\" names no place").arg(option.name, place.name));
            continue;
        }
        names = true;
        switch (option.form) {
        case PlaceOption::Form::one: {
            const RclonePlace target = RclonePlace::parse(value, windows);
            co_await follow(walk, target, *rooted, depth + 1, held, true);
            break;
        }
        case PlaceOption::Form::list: {
            const QStringList upstreams = splitRcloneList(value);
            for (const QString &upstream : upstreams) {
                const QList<RclonePlace> targets = listedUpstream(upstream, windows);
                for (const RclonePlace &target : targets)
                    co_await follow(walk, target, *rooted, depth + 1, held, true);
            }
            break;
        }
        case PlaceOption::Form::folders: {
            // The root holds every place; a folder of it is its place.
            const QString first = rooted->section(QLatin1Char('/'), 0, 0);
            const QString rest = rooted->section(QLatin1Char('/'), 1);
            const QStringList entries = splitRcloneList(value);
            for (const QString &entry : entries) {
                const qsizetype eq = entry.indexOf(QLatin1Char('='));
                if (eq <= 0) {
                    giveUp(*walk, QStringLiteral("\"%1\" of the remote \"%2\" is not \"dir=remote:path\"")
                                      .arg(option.name, place.name));
                    co_return;
                }
                const RclonePlace target = RclonePlace::parse(entry.mid(eq + 1), windows);
                if (first.isEmpty())
                    co_await follow(walk, target, QString(), depth + 1, true, true);
                else if (entry.left(eq) == first)
                    co_await follow(walk, target, rest, depth + 1, held, true);
            }
            break;
        }
        }
    }
    if (!names) {
        // A place of its own, such as a bucket or a server's folder, kept
        // as rclone reads it: a leading "/" is the backend's to read (the
        // server's "/" for sftp, where a path without it lies below the
        // login's folder).
        const std::optional<QString> kept = RclonePlace::cleanPath(inside, windows);
        const std::optional<Place> own = kept ? Place::read(walk->connection, place.fs, *kept) : std::nullopt;
        if (!own) {
            giveUp(*walk, QStringLiteral("a \"..\" leads out of the root of the remote \"%1\"").arg(place.name));
            co_return;
        }
        RemotePlace reached{*own, QString(), QString()};
        locateOnServer(reached, walk->memo->serverOptions.value(type), config);
        if (!walk->reach.places.contains(reached))
            walk->reach.places.append(reached);
    }
}

std::shared_ptr<Walk> newWalk(const ConnectionInfoPtr &c)
{
    auto walk = std::make_shared<Walk>();
    walk->connection = c;
    walk->memo = memoOf(c);
    return walk;
}

RclonePlace callerPlace(const QString &fs, bool windows)
{
    if (!fs.isEmpty() && !fs.startsWith(QLatin1Char('/')) && !fs.contains(QLatin1Char(':')))
        return RclonePlace::parse(fs + QLatin1Char(':'), windows);
    return RclonePlace::parse(fs, windows);
}

QCoro::Task<Reach> reachOf(ConnectionInfoPtr c, RclonePlace place, QString path)
{
    auto walk = newWalk(c);
    co_await follow(walk, place, path, 0, false, false);
    co_return walk->reach;
}

} // namespace PlaceGuard::detail
