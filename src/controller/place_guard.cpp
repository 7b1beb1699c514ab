#include "controller/place_guard.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "platform/file_system_kind.h"
#include "util/async_mutex.h"
#include "util/dprint.h"
#include "util/json_map.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"
#include "util/secure_random.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace PlaceGuard {

namespace {
QString &confinedRoot()
{
    static QString root;
    return root;
}

// ---- What is kept per connection ----------------------------------------------------------

using Backends = QHash<QString, QList<PlaceOption>>;
// An option of a backend that changes what paths name, with rclone's default.
using PathOption = QPair<QString, QString>;

struct Memo {
    std::optional<Machine> machine;
    std::optional<Backends> backends;
    // Per backend, its options that change what paths name.
    QHash<QString, QList<PathOption>> pathOptions;
    // Remote configurations of one remote list (FetchRemoteList::generation).
    quint64 generation = 0;
    QHash<QString, QJsonObject> configs;
    // What the marker below the home folder made of each place asked
    // through (markerAnswerOf), for the same remote list.
    QHash<QString, int> markerAnswers;
    // Whether rclone follows links or encodes names otherwise through each
    // local fs asked (probeAnswerOf): the option it reads so, or "".
    QHash<QString, QString> probeAnswers;
    // One question of a kind at a time, so that checks running side by
    // side ask it once.
    AsyncMutex asking;

    QHash<QString, QJsonObject> &currentConfigs()
    {
        if (generation != FetchRemoteList::generation()) {
            configs.clear();
            markerAnswers.clear();
            probeAnswers.clear();
            generation = FetchRemoteList::generation();
        }
        return configs;
    }
};

QString connectionKey(const ConnectionInfoPtr &c)
{
    return c ? c->remoteAddress + QLatin1Char('\n') + c->userName : QString();
}

QHash<QString, std::shared_ptr<Memo>> &memos()
{
    static QHash<QString, std::shared_ptr<Memo>> all;
    return all;
}

std::shared_ptr<Memo> memoOf(const ConnectionInfoPtr &c)
{
    std::shared_ptr<Memo> &m = memos()[connectionKey(c)];
    if (!m)
        m = std::make_shared<Memo>();
    return m;
}

bool onWindows(const ConnectionInfoPtr &c)
{
    return c && c->os() == QLatin1String("windows");
}

// ---- This machine ----------------------------------------------------------------------------

// The folders besides "/" that are roots here: the home folder as written
// and with its links followed, and every mount point.
QStringList thisMachineRoots()
{
    QStringList roots = mountPoints();
    const QString home = QDir::homePath();
    const std::optional<QString> followed = followedLocalPath(home);
    if (followed && *followed != home)
        roots.prepend(*followed);
    roots.prepend(home);
    return roots;
}

// The file an rclone is asked to find, in a folder only this user reads,
// under a name nobody guesses; made once (per confined root).
struct Marker {
    QString root;
    std::unique_ptr<QTemporaryDir> dir;
    QString path; // as the rclone sees it
};

std::optional<QString> markerPath()
{
    static Marker marker;
    if (marker.dir && marker.root == confinedRoot() && QFile::exists(confinedRoot() + marker.path))
        return marker.path;
    marker = Marker{};
    marker.root = confinedRoot();
    const QString base = confinedRoot() + QDir::tempPath();
    QDir().mkpath(base);
    marker.dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tarn-place-XXXXXX"));
    if (!marker.dir->isValid())
        return std::nullopt;
    const QString name = QStringLiteral("seen-") + QString::fromLatin1(secureRandomBytes(12).toHex());
    QFile file(marker.dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write("tarnvale") != 8)
        return std::nullopt;
    file.close();
    marker.path = marker.dir->filePath(name).mid(confinedRoot().size());
    return marker.path;
}

// The home folders a config and a cache path of rclone's point to, by the
// places rclone keeps them below a home folder by default.
QStringList homesOf(const QStringList &paths)
{
    static const QStringList tails{
        QStringLiteral("/.config/rclone/rclone.conf"), QStringLiteral("/.rclone.conf"),
        QStringLiteral("/.cache/rclone"), QStringLiteral("/AppData/Roaming/rclone/rclone.conf"),
        QStringLiteral("/AppData/Local/rclone"), QStringLiteral("/Library/Caches/rclone"),
    };
    QStringList homes;
    for (QString path : paths) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        for (const QString &tail : tails) {
            if (path.endsWith(tail, Qt::CaseInsensitive) && path.size() > tail.size()) {
                const QString home = QDir::cleanPath(QLatin1Char('/') + path.left(path.size() - tail.size()));
                if (!homes.contains(home))
                    homes << home;
            }
        }
    }
    return homes;
}

// The config and cache paths of an rclone: config/paths where it has it,
// else what `rclone config paths` prints when it runs there.
QCoro::Task<std::optional<QStringList>> rclonePaths(ConnectionInfoPtr c, QString *failure)
{
    const API::Reply paths = co_await API::postTo(c, QStringLiteral("config/paths"), QByteArrayLiteral("{}"));
    QString error;
    if (paths.status == 200) {
        if (const auto obj = API::decodeObject(paths.body, &error)) {
            const QStringList out{obj->value(QLatin1String("config")).toString(),
                                  obj->value(QLatin1String("cache")).toString()};
            if (!homesOf(out).isEmpty())
                co_return out;
        }
    }
    if (paths.transportFailed()) {
        *failure = paths.error;
        co_return std::nullopt;
    }
    // With a config file named, rclone makes no config folder of its own
    // there; the cache folder it prints still lies below the home folder.
    JsonMap body;
    body.insert(QStringLiteral("command"), QStringLiteral("config"));
    body.insert(QStringLiteral("arg"), QJsonArray{QStringLiteral("paths")});
    body.insert(QStringLiteral("opt"), QJsonObject{{QStringLiteral("config"), QStringLiteral("/dev/null")}});
    const API::Reply command = co_await API::postTo(c, QStringLiteral("core/command"), body.toJson(), API::Timing::Long);
    const auto obj = command.status == 200 ? API::decodeObject(command.body, &error) : std::nullopt;
    if (!obj || obj->value(QLatin1String("error")).toBool(true)) {
        *failure = command.transportFailed() ? command.error : QStringLiteral("rclone did not tell its paths");
        co_return std::nullopt;
    }
    // "Config file: <path>", "Cache dir:   <path>", "Temp dir:    <path>".
    QStringList out;
    static const QRegularExpression line(QStringLiteral("^(Config file|Cache dir):[ \\t]*(\\S.*)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(obj->value(QLatin1String("result")).toString()); it.hasNext();)
        out << it.next().captured(2).trimmed();
    co_return out;
}

QCoro::Task<Machine> askMachine(ConnectionInfoPtr c)
{
    Machine m;
    const std::optional<QString> marker = markerPath();
    if (!marker) {
        m.unresolved = QStringLiteral("the file to ask rclone about could not be made");
        co_return m;
    }
    JsonMap body;
    body.insert(QStringLiteral("fs"), QStringLiteral("/"));
    body.insert(QStringLiteral("remote"), marker->mid(1));
    const API::Reply stat = co_await API::postTo(c, QStringLiteral("operations/stat"), body.toJson());
    QString error;
    const auto obj = stat.transportFailed() ? std::nullopt : API::decodeObject(stat.body, &error);
    // An rclone that cannot look there (its own error) does not see it.
    const bool answered = obj && (stat.status == 200 ? obj->contains(QLatin1String("item"))
                                                      : obj->contains(QLatin1String("error")));
    if (!answered) {
        m.unresolved = QStringLiteral("rclone did not say whether it sees this machine's files")
                       + (stat.transportFailed() ? QStringLiteral(": ") + stat.error : QString());
        co_return m;
    }
    const QJsonObject item = obj->value(QLatin1String("item")).toObject();
    m.here = stat.status == 200 && item.value(QLatin1String("Size")).toInteger(-1) == 8
             && !item.value(QLatin1String("IsDir")).toBool();
    if (m.here)
        co_return m;
    QString failure;
    const std::optional<QStringList> paths = co_await rclonePaths(c, &failure);
    m.roots = paths ? homesOf(*paths) : QStringList();
    if (m.roots.isEmpty())
        m.unresolved = QStringLiteral("where this rclone's home folder is could not be found out")
                       + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure);
    co_return m;
}

// ---- Following a place ---------------------------------------------------------------------

QString joinPath(const QString &base, const QString &path)
{
    if (base.isEmpty())
        return path;
    if (path.isEmpty())
        return base;
    return base + QLatin1Char('/') + path;
}

// One following of places: what it reached, how many remotes it went
// through, and what the connection's rclone said (kept in its memo).
struct Walk {
    ConnectionInfoPtr connection;
    std::shared_ptr<Memo> memo;
    Reach reach;
    int visits = 0;
};

void giveUp(Walk &walk, const QString &why)
{
    if (walk.reach.unresolved.isEmpty())
        walk.reach.unresolved = why;
}

void addFolder(Walk &walk, const QString &folder, bool held)
{
    QStringList &list = held ? walk.reach.held : walk.reach.folders;
    if (!list.contains(folder))
        list.append(folder);
}

QCoro::Task<std::optional<Machine>> machineOf(std::shared_ptr<Walk> walk)
{
    Memo &memo = *walk->memo;
    if (!memo.machine) {
        auto guard = co_await memo.asking.scopedLock();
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

QCoro::Task<> followLocal(std::shared_ptr<Walk> walk, QString local, bool held)
{
    // rclone's local backend cleans the path as text (a relative one below
    // its working folder, "/" for the embedded one), then the system
    // follows the links in it.
    const QString cleaned = QDir::cleanPath(QLatin1Char('/') + convertToPosixPath(local, onWindows(walk->connection)));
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
    auto guard = co_await memo.asking.scopedLock();
    if (const auto it = memo.currentConfigs().constFind(name); it != memo.configs.cend())
        co_return *it;
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<QJsonObject> read = co_await API::tryFetchRemoteDetails(name, &failure, walk->connection);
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

// Loads the connection's list of backends once; false (the walk given up)
// when it cannot be read.
QCoro::Task<bool> loadBackends(std::shared_ptr<Walk> walk)
{
    Memo &memo = *walk->memo;
    if (memo.backends)
        co_return true;
    auto guard = co_await memo.asking.scopedLock();
    if (memo.backends)
        co_return true;
    QString failure;
    const std::optional<QList<ProviderItem>> providers = co_await API::tryFetchProviders(walk->connection, &failure);
    if (!providers || providers->isEmpty()) {
        giveUp(*walk, QStringLiteral("rclone's list of backends could not be read")
                          + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
        co_return false;
    }
    Backends backends;
    for (const ProviderItem &p : *providers) {
        backends.insert(p.name, placeOptions(p));
        memo.pathOptions.insert(p.name, pathOptions(p));
    }
    memo.backends = backends;
    co_return true;
}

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

// `nested`: the place is named by another remote's option (rather than
// by the user).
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
    // root: a place other than the one written.
    const std::optional<QString> rooted = RclonePlace::cleanPath(inside, windows);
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
        // A place of its own, such as a bucket.
        const QPair<QString, QString> own{place.fs, *rooted};
        if (!walk->reach.places.contains(own))
            walk->reach.places.append(own);
    }
}

std::shared_ptr<Walk> newWalk(const ConnectionInfoPtr &c)
{
    auto walk = std::make_shared<Walk>();
    walk->connection = c;
    walk->memo = memoOf(c);
    return walk;
}

// `fs` as the guard's callers give it: a remote's name alone ("left",
// "left,opt=x") stands for that remote.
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

QStringList rootsOf(const ConnectionInfoPtr &c)
{
    const std::shared_ptr<Memo> memo = memoOf(c);
    if (memo->machine && !memo->machine->here)
        return memo->machine->roots;
    return thisMachineRoots();
}

std::optional<RootGuard::Hit> judge(const ConnectionInfoPtr &c, const QString &place, const Reach &r)
{
    if (!r.unresolved.isEmpty())
        return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, place, r.unresolved};
    if (!r.pathsChangedBy.isEmpty())
        return RootGuard::Hit{RootGuard::Hit::Kind::changesPaths, place, r.pathsChangedBy, QString(),
                              r.pathsChangedRemote};
    QStringList roots = rootsOf(c);
    if (onWindows(c)) {
        // A drive's root ("/C:") is a root as "/" is.
        static const QRegularExpression drive(QStringLiteral("^/?[A-Za-z]:/?$"));
        for (const QStringList *list : {&r.folders, &r.held}) {
            for (const QString &folder : *list) {
                if (drive.match(folder).hasMatch())
                    roots << folder;
            }
        }
    }
    if (auto hit = RootGuard::checkLocalFolders(place, r.folders, roots))
        return hit;
    return RootGuard::checkLocalFolders(place, r.held, roots, true);
}

// Whether `inner` is `outer` or lies below it.
bool within(const QString &inner, const QString &outer)
{
    return inner == outer || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
}

// ---- The home folder's marker ----------------------------------------------------------------
//
// What a configuration says a place is can differ from what rclone makes
// of it (a remote defined or overridden in rclone's environment, a
// backend option there, links, encodings, a wrapper that keeps names as
// they are). So a place is also asked for a file made below the home
// folder, through the place itself, once for each level from "/" down to
// the home folder ("<place>/<the rest of the file's path below that
// level>"): found at "/", the place is "/"; at the home folder, it is the
// home folder; at a folder between, it holds the home folder. What such a
// file cannot pass (encrypted or compressed names, a combine's folders)
// is left to the following of configurations above.

enum class MarkerAnswer { none, system, home, holdsHome };

// The folder below the home folder (as the rclone judged for sees it)
// where the file is made: below the application's data folder, or below
// where that folder is by default when it lies elsewhere.
QString markerFolder()
{
    const QString home = QDir::cleanPath(QDir::homePath());
    QString data = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (!data.startsWith(home + QLatin1Char('/')))
        data = home + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Tarnvale/places");
}

// The file of one round of questions, under a name nobody guesses, new for
// every round so that no copy of an earlier one counts (a sync of the home
// folder elsewhere copies it), holding a token whose size is checked. It
// is removed when the round ends, and the folders made for it when the
// last round under way ends: the home folder is left as it was.
class HomeMarker {
public:
    static constexpr int kTokenSize = 32;

    // nullptr when it cannot be made; nothing is made where the home folder
    // does not exist.
    static std::shared_ptr<HomeMarker> make(bool *noHome)
    {
        auto marker = prepared(noHome);
        if (!marker)
            return nullptr;
        const QByteArray token = secureRandomBytes(kTokenSize / 2).toHex();
        marker->path = markerFolder() + QStringLiteral("/seen-") + QString::fromLatin1(secureRandomBytes(12).toHex());
        QFile file(confinedRoot() + marker->path);
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(token) != token.size())
            return nullptr;
        marker->_made = {confinedRoot() + marker->path};
        return marker;
    }
    // The folder asked whether rclone follows links or encodes names
    // otherwise, beside where the file is made: a folder "kept" holding one
    // file, a symbolic link "link" to it, and a file named in fullwidth full
    // stops (what rclone's default encoding of a local disk escapes). Where
    // there is no home folder, beside the file that tells whether rclone
    // sees this machine's files.
    static std::shared_ptr<HomeMarker> makeProbe()
    {
        bool noHome = false;
        auto probe = prepared(&noHome);
        QString base = markerFolder();
        if (noHome) {
            const std::optional<QString> machineMarker = markerPath();
            if (!machineMarker)
                return nullptr;
            probe = std::shared_ptr<HomeMarker>(new HomeMarker());
            base = QFileInfo(*machineMarker).path();
        }
        if (!probe)
            return nullptr;
        probe->path = base + QStringLiteral("/probe-") + QString::fromLatin1(secureRandomBytes(12).toHex());
        const QString at = confinedRoot() + probe->path;
        if (!QDir().mkdir(at))
            return nullptr;
        // Removed in the reverse order.
        probe->_made = {at, at + QStringLiteral("/kept")};
        if (!QDir().mkdir(probe->_made.last()))
            return nullptr;
        for (const QString &name : {QStringLiteral("/kept/file"), QStringLiteral("/\uff0e\uff0e")}) {
            QFile file(at + name);
            if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write("probe") != 5)
                return nullptr;
            probe->_made.append(at + name);
        }
        if (!QFile::link(QStringLiteral("kept"), at + QStringLiteral("/link")))
            return nullptr;
        probe->_made.append(at + QStringLiteral("/link"));
        return probe;
    }
    ~HomeMarker()
    {
        // Files and links are removed, folders only when empty: nothing a
        // link leads to.
        while (!_made.isEmpty()) {
            const QString item = _made.takeLast();
            if (QFileInfo(item).isSymLink() || !QFileInfo(item).isDir())
                QFile::remove(item);
            else
                QDir().rmdir(item);
        }
        if (--rounds() > 0)
            return;
        // Only an empty folder goes (one another process made its file in stays).
        while (!made().isEmpty())
            QDir().rmdir(made().takeLast());
    }
    HomeMarker(const HomeMarker &) = delete;
    HomeMarker &operator=(const HomeMarker &) = delete;

    // Absolute, as the rclone judged for sees it.
    QString path;

private:
    HomeMarker() { ++rounds(); }
    // A round with the folders below the home folder made; nullptr (and
    // `noHome` where it does not exist) when they cannot be.
    static std::shared_ptr<HomeMarker> prepared(bool *noHome)
    {
        *noHome = false;
        const QString root = confinedRoot();
        const QString home = QDir::cleanPath(QDir::homePath());
        if (!QFileInfo(root + home).isDir()) {
            *noHome = true;
            return nullptr;
        }
        auto marker = std::shared_ptr<HomeMarker>(new HomeMarker());
        // The folders below the home folder that are missing, made in order.
        const QString folder = markerFolder();
        const auto nextSlash = [&folder](qsizetype from) { return folder.indexOf(QLatin1Char('/'), from); };
        for (qsizetype at = nextSlash(home.size() + 1);; at = nextSlash(at + 1)) {
            const QString part = root + (at < 0 ? folder : folder.left(at));
            if (!QFileInfo::exists(part)) {
                if (!QDir().mkdir(part))
                    return nullptr;
                made().append(part);
            }
            if (at < 0)
                break;
        }
        return marker;
    }
    static int &rounds()
    {
        static int count = 0;
        return count;
    }
    static QStringList &made()
    {
        static QStringList folders;
        return folders;
    }
    // What this round made, in the order made.
    QStringList _made;
};

// The levels the marker is asked for: "/" and every folder down to the
// home folder, as written and with its links followed, each with the rest
// of the marker's path below it.
QList<QPair<QString, MarkerAnswer>> markerLevels(const QString &marker)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home == QLatin1String("/"))
        return {{marker.mid(1), MarkerAnswer::system}};
    const QString below = marker.mid(home.size());
    QStringList homes{home};
    const std::optional<QString> followed = followedLocalPath(home, confinedRoot());
    if (followed && QDir::cleanPath(*followed) != home)
        homes << QDir::cleanPath(*followed);
    QList<QPair<QString, MarkerAnswer>> levels;
    const auto add = [&levels](const QString &rest, MarkerAnswer answer) {
        for (const auto &level : std::as_const(levels)) {
            if (level.first == rest)
                return;
        }
        levels.append({rest, answer});
    };
    for (const QString &h : std::as_const(homes)) {
        const QString path = h + below;
        for (qsizetype at = 0; at >= 0 && at < h.size(); at = h.indexOf(QLatin1Char('/'), at + 1))
            add(path.mid(at + 1), at == 0 ? MarkerAnswer::system : MarkerAnswer::holdsHome);
        add(below.mid(1), MarkerAnswer::home);
    }
    return levels;
}

// The fs and path of operations/stat for `path` below `place`, as the
// actions address it (a local place from "/" with its absolute path).
QPair<QString, QString> statTarget(const RclonePlace &place, const QString &path)
{
    if (place.remote)
        return {place.fs + QLatin1Char(':'), joinPath(place.path, path)};
    QString local = joinPath(place.path, path);
    if (!local.startsWith(QLatin1Char('/')))
        return {QStringLiteral("."), local};
    while (local.startsWith(QLatin1Char('/')))
        local.remove(0, 1);
    return {QStringLiteral("/"), local};
}

// Asks rclone for a new marker through `target` at every level; nullopt
// (and `failure`) when the marker could not be made or rclone did not
// answer.
QCoro::Task<std::optional<MarkerAnswer>> askMarker(ConnectionInfoPtr c, QPair<QString, QString> target,
                                                   QString *failure)
{
    bool noHome = false;
    const std::shared_ptr<HomeMarker> marker = HomeMarker::make(&noHome);
    if (noHome)
        co_return MarkerAnswer::none;
    if (!marker) {
        *failure = QStringLiteral("the file to ask rclone about could not be made below the home folder");
        co_return std::nullopt;
    }
    const QList<QPair<QString, MarkerAnswer>> levels = markerLevels(marker->path);
    // Side by side: one round trip for all levels.
    std::vector<QCoro::Task<API::Reply>> asked;
    for (const auto &level : levels) {
        JsonMap body;
        body.insert(QStringLiteral("fs"), target.first);
        body.insert(QStringLiteral("remote"), joinPath(target.second, level.first));
        asked.push_back(API::postTo(c, QStringLiteral("operations/stat"), body.toJson()));
    }
    MarkerAnswer answer = MarkerAnswer::none;
    bool answered = true;
    for (size_t i = 0; i < asked.size(); ++i) {
        const API::Reply reply = co_await asked[i];
        if (reply.transportFailed()) {
            answered = false;
            *failure = QStringLiteral("rclone did not answer whether the place is the home folder: ") + reply.error;
            continue;
        }
        // An error of rclone's (a path it cannot look into) finds nothing.
        QString error;
        const auto obj = reply.status == 200 ? API::decodeObject(reply.body, &error) : std::nullopt;
        const QJsonObject item = obj ? obj->value(QLatin1String("item")).toObject() : QJsonObject();
        if (answer == MarkerAnswer::none && item.value(QLatin1String("Size")).toInteger(-1) == HomeMarker::kTokenSize
            && !item.value(QLatin1String("IsDir")).toBool(true))
            answer = levels[qsizetype(i)].second;
    }
    if (!answered)
        co_return std::nullopt;
    co_return answer;
}

// What the marker makes of `path` below `place` for the walk's connection,
// asked once per place and remote list; nullopt (the walk given up) when
// it could not be found out.
QCoro::Task<std::optional<MarkerAnswer>> markerAnswerOf(std::shared_ptr<Walk> walk, RclonePlace place, QString path)
{
    const std::optional<Machine> m = co_await machineOf(walk);
    if (!m)
        co_return std::nullopt;
    // The marker lies on this machine.
    if (!m->here)
        co_return MarkerAnswer::none;
    const QPair<QString, QString> target = statTarget(place, path);
    const QString key = target.first + QLatin1Char('\n') + target.second;
    Memo &memo = *walk->memo;
    memo.currentConfigs();
    if (const auto it = memo.markerAnswers.constFind(key); it != memo.markerAnswers.cend())
        co_return MarkerAnswer(*it);
    auto guard = co_await memo.asking.scopedLock();
    memo.currentConfigs();
    if (const auto it = memo.markerAnswers.constFind(key); it != memo.markerAnswers.cend())
        co_return MarkerAnswer(*it);
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<MarkerAnswer> answer = co_await askMarker(walk->connection, target, &failure);
    if (!answer) {
        giveUp(*walk, failure);
        co_return std::nullopt;
    }
    memo.currentConfigs();
    if (memo.generation == generation)
        memo.markerAnswers.insert(key, int(*answer));
    co_return answer;
}

// ---- What rclone makes of a local disk --------------------------------------------------------
//
// A local remote's configuration is judged where it is followed; what an
// rclone was started with (its command line, its environment) no
// configuration shows. So each local fs a place reaches is asked: a folder
// made for the question (HomeMarker::makeProbe) is listed through the fs as
// it is and through the same fs with every option that changes what paths
// name set to rclone's default after its name (which rclone reads before
// its flags and environment). The two differ only where rclone follows the
// link or reads the name otherwise than by default.

// `probe` (absolute) read through `fs` ("" a local path, else a remote with
// or without options), with `options` written after the remote's name.
QString probeFs(const QString &fs, const QString &probe, const QList<PathOption> &options)
{
    QString name = fs.isEmpty() && !options.isEmpty() ? QStringLiteral(":local") : fs;
    for (const PathOption &option : options) {
        QString value = option.second;
        value.replace(QLatin1Char('\''), QStringLiteral("''"));
        name += QLatin1Char(',') + option.first + QStringLiteral("='") + value + QLatin1Char('\'');
    }
    return name.isEmpty() ? probe : name + QLatin1Char(':') + probe;
}

// The entries of the folder `fs` as rclone lists them ("name", a folder's
// "name/"); nullopt (and `failure`) when it could not.
QCoro::Task<std::optional<QSet<QString>>> probeListing(ConnectionInfoPtr c, QString fs, QString *failure)
{
    JsonMap body;
    body.insert(QStringLiteral("fs"), fs);
    body.insert(QStringLiteral("remote"), QString());
    const API::Reply reply = co_await API::postTo(c, QStringLiteral("operations/list"), body.toJson());
    QString error;
    const auto obj = reply.transportFailed() ? std::nullopt : API::decodeObject(reply.body, &error);
    if (reply.status != 200 || !obj || !obj->value(QLatin1String("list")).isArray()) {
        const QString why = reply.transportFailed() ? reply.error
                            : obj                   ? obj->value(QLatin1String("error")).toString()
                                                    : error;
        *failure = QStringLiteral("rclone could not list the folder made to ask whether it follows links there")
                   + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        co_return std::nullopt;
    }
    QSet<QString> entries;
    const QJsonArray list = obj->value(QLatin1String("list")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject item = v.toObject();
        entries.insert(item.value(QLatin1String("Name")).toString()
                       + (item.value(QLatin1String("IsDir")).toBool() ? QStringLiteral("/") : QString()));
    }
    co_return entries;
}

// The options of `options` rclone reads otherwise than by default through
// `fs` ("copy_links"), "" when it reads none so; nullopt (and `failure`)
// when that could not be found out.
QCoro::Task<std::optional<QString>> askProbe(ConnectionInfoPtr c, QString fs, QList<PathOption> options,
                                             QString *failure)
{
    const std::shared_ptr<HomeMarker> probe = HomeMarker::makeProbe();
    if (!probe) {
        *failure = QStringLiteral("the folder to ask rclone about could not be made");
        co_return std::nullopt;
    }
    // Side by side.
    QCoro::Task<std::optional<QSet<QString>>> asIs = probeListing(c, probeFs(fs, probe->path, {}), failure);
    QCoro::Task<std::optional<QSet<QString>>> byDefault = probeListing(c, probeFs(fs, probe->path, options), failure);
    const std::optional<QSet<QString>> read = co_await asIs;
    const std::optional<QSet<QString>> expected = co_await byDefault;
    if (!read || !expected)
        co_return std::nullopt;
    if (*read == *expected)
        co_return QString();
    // The link listed as a folder: followed; else a name read otherwise.
    const bool followed = read->contains(QStringLiteral("link/")) && !expected->contains(QStringLiteral("link/"));
    QStringList named;
    for (const PathOption &option : std::as_const(options)) {
        if ((option.first == QLatin1String("encoding")) != followed)
            named << option.first;
    }
    co_return named.isEmpty() ? options.first().first : named.join(QStringLiteral(", "));
}

// What `fs` (a local fs the walk reached) makes of paths for the walk's
// connection, asked once per fs and remote list: the options it reads
// otherwise than by default, ""; nullopt (the walk given up) when that
// could not be found out.
QCoro::Task<std::optional<QString>> probeAnswerOf(std::shared_ptr<Walk> walk, QString fs)
{
    const std::optional<Machine> m = co_await machineOf(walk);
    if (!m)
        co_return std::nullopt;
    // The folder lies on this machine.
    if (!m->here)
        co_return QString();
    if (!co_await loadBackends(walk))
        co_return std::nullopt;
    Memo &memo = *walk->memo;
    memo.currentConfigs();
    if (const auto it = memo.probeAnswers.constFind(fs); it != memo.probeAnswers.cend())
        co_return *it;
    auto guard = co_await memo.asking.scopedLock();
    memo.currentConfigs();
    if (const auto it = memo.probeAnswers.constFind(fs); it != memo.probeAnswers.cend())
        co_return *it;
    const QList<PathOption> options = memo.pathOptions.value(QStringLiteral("local"));
    if (options.isEmpty())
        co_return QString();
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<QString> answer = co_await askProbe(walk->connection, fs, options, &failure);
    if (!answer) {
        giveUp(*walk, failure);
        co_return std::nullopt;
    }
    memo.currentConfigs();
    if (memo.generation == generation)
        memo.probeAnswers.insert(fs, *answer);
    co_return answer;
}

// The refusal of `shown` when the walk reached a local place whose
// configuration or rclone changes what paths name, or where that could not
// be found out.
QCoro::Task<std::optional<RootGuard::Hit>> pathsHit(std::shared_ptr<Walk> walk, QString shown)
{
    if (!walk->reach.unresolved.isEmpty())
        co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown, walk->reach.unresolved};
    if (!walk->reach.pathsChangedBy.isEmpty())
        co_return RootGuard::Hit{RootGuard::Hit::Kind::changesPaths, shown, walk->reach.pathsChangedBy, QString(),
                                 walk->reach.pathsChangedRemote};
    const QStringList localFs = walk->reach.localFs;
    for (const QString &fs : localFs) {
        const std::optional<QString> answer = co_await probeAnswerOf(walk, fs);
        if (!answer)
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown, walk->reach.unresolved};
        if (!answer->isEmpty())
            co_return RootGuard::Hit{RootGuard::Hit::Kind::changesPaths, shown, *answer};
    }
    co_return std::nullopt;
}

// The refusal of `shown` for what the marker made of it.
std::optional<RootGuard::Hit> markerHit(const QString &shown, MarkerAnswer answer)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    switch (answer) {
    case MarkerAnswer::none:
        return std::nullopt;
    case MarkerAnswer::system:
        return RootGuard::Hit{RootGuard::Hit::Kind::root, shown, QString(), QStringLiteral("/")};
    case MarkerAnswer::home:
        return RootGuard::Hit{RootGuard::Hit::Kind::root, shown, QString(), home};
    case MarkerAnswer::holdsHome:
        return RootGuard::Hit{RootGuard::Hit::Kind::holdsRoot, shown, QString(), home};
    }
    return std::nullopt;
}

// A place judged by what it stands for: the configurations followed, then
// (with `askThrough`) what rclone reaches through it.
QCoro::Task<std::optional<RootGuard::Hit>> judgePlace(ConnectionInfoPtr c, RclonePlace place, QString path,
                                                      QString shown, bool askThrough)
{
    auto walk = newWalk(c);
    co_await follow(walk, place, path, 0, false, false);
    if (std::optional<RootGuard::Hit> hit = judge(c, shown, walk->reach))
        co_return hit;
    if (std::optional<RootGuard::Hit> hit = co_await pathsHit(walk, shown))
        co_return hit;
    if (!askThrough)
        co_return std::nullopt;
    const std::optional<MarkerAnswer> answer = co_await markerAnswerOf(walk, place, path);
    if (!answer)
        co_return judge(c, shown, walk->reach);
    co_return markerHit(shown, *answer);
}
} // namespace

QList<PlaceOption> placeOptions(const ProviderItem &backend)
{
    QList<PlaceOption> out;
    for (const Option &o : backend.options) {
        PlaceOption p;
        p.name = o.name;
        p.required = o.required;
        if (o.name == QLatin1String("remote"))
            p.form = PlaceOption::Form::one;
        else if (o.name == QLatin1String("upstreams"))
            p.form = o.help.contains(QLatin1String("=remote:")) ? PlaceOption::Form::folders : PlaceOption::Form::list;
        else
            continue;
        out << p;
    }
    return out;
}

QCoro::Task<Machine> machine(ConnectionInfoPtr connection)
{
    auto walk = newWalk(connection);
    const std::optional<Machine> m = co_await machineOf(walk);
    co_return m ? *m : Machine{false, {}, walk->reach.unresolved};
}

QStringList knownLocalRoots(const ConnectionInfoPtr &connection)
{
    return rootsOf(connection);
}

QCoro::Task<Reach> reach(ConnectionInfoPtr connection, QString fs, QString path)
{
    const RclonePlace place = callerPlace(fs, onWindows(connection));
    const Reach r = co_await reachOf(connection, place, path);
    co_return r;
}

QCoro::Task<std::optional<RootGuard::Hit>> checkReach(ConnectionInfoPtr connection, QString fs, QString path)
{
    const RclonePlace place = callerPlace(fs, onWindows(connection));
    co_return co_await judgePlace(connection, place, path, RootGuard::placeText(fs, path), true);
}

QCoro::Task<std::optional<RootGuard::Hit>> check(ConnectionInfoPtr connection, QString fs, QString path)
{
    // The text's roots besides "/" are judged with what the place stands for.
    if (const std::optional<RootGuard::Hit> hit = RootGuard::check(fs, path, {}))
        co_return hit;
    co_return co_await checkReach(connection, fs, path);
}

QCoro::Task<std::optional<RootGuard::Hit>> checkFile(ConnectionInfoPtr connection, QString fs, QString path)
{
    if (const std::optional<RootGuard::Hit> hit = RootGuard::check(fs, path, {}))
        co_return hit;
    const RclonePlace place = callerPlace(fs, onWindows(connection));
    co_return co_await judgePlace(connection, place, path, RootGuard::placeText(fs, path), false);
}

QCoro::Task<std::optional<RootGuard::Hit>> checkItems(ConnectionInfoPtr connection, QList<FileItemPtr> items)
{
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        if (const std::optional<RootGuard::Hit> hit = RootGuard::checkItem(*item, {}))
            co_return hit;
    }
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        // A file rclone listed is no root: only a folder is asked through
        // (a delete of many files asks nothing more of each).
        const QString remote = item->Remote.value_or(QString());
        const RclonePlace place = callerPlace(remote, onWindows(connection));
        const std::optional<RootGuard::Hit> hit =
            co_await judgePlace(connection, place, item->Path, RootGuard::placeText(remote, item->Path), item->IsDir);
        if (hit)
            co_return hit;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<RootGuard::Hit>> checkDestination(ConnectionInfoPtr connection, QString fs, QString path)
{
    const std::optional<RootGuard::Hit> text = RootGuard::check(fs, path, {});
    if (text && text->kind == RootGuard::Hit::Kind::leavesRoot)
        co_return text;
    co_return co_await checkReach(connection, fs, path);
}

QCoro::Task<std::optional<RootGuard::Hit>> checkWrite(ConnectionInfoPtr connection, QString fs, QString path)
{
    auto walk = newWalk(connection);
    const RclonePlace place = callerPlace(fs, onWindows(connection));
    co_await follow(walk, place, path, 0, false, false);
    co_return co_await pathsHit(walk, RootGuard::placeText(fs, path));
}

QCoro::Task<std::optional<FlagHit>> checkRunFlags(ConnectionInfoPtr connection, RunFlags flags)
{
    for (const RunFlag &flag : std::as_const(flags)) {
        if (!runFlagNamesAPlace(flag.name))
            continue;
        // The value is an fs text as rclone reads it: a bare name is a
        // folder below rclone's working folder, not a remote.
        const QString value = flag.value.toString();
        const RclonePlace place = RclonePlace::parse(value, onWindows(connection));
        const QString shown = place.remote ? RootGuard::placeText(place.fs, place.path) : value;
        std::optional<RootGuard::Hit> hit;
        if (place.remote)
            hit = RootGuard::check(place.fs + QLatin1Char(':'), place.path, {});
        if (!hit || hit->kind != RootGuard::Hit::Kind::leavesRoot)
            hit = co_await judgePlace(connection, place, QString(), shown, true);
        if (hit)
            co_return FlagHit{QStringLiteral("--") + flag.name, *hit};
    }
    co_return std::nullopt;
}

QCoro::Task<bool> landsInItself(ConnectionInfoPtr connection, QList<FileItemPtr> items, FileItemPtr folder)
{
    if (!folder)
        co_return true;
    const Reach target = co_await reach(connection, folder->Remote.value_or(QString()), folder->Path);
    if (!target.unresolved.isEmpty())
        co_return true;
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        const Reach r = co_await reach(connection, item->Remote.value_or(QString()), item->Path);
        if (!r.unresolved.isEmpty())
            co_return true;
        for (const QString &at : target.folders) {
            for (const QString &own : r.folders) {
                if (within(at, own) || at == QDir::cleanPath(own + QStringLiteral("/..")))
                    co_return true;
            }
        }
        for (const auto &at : target.places) {
            for (const auto &own : r.places) {
                if (at.first != own.first)
                    continue;
                if (own.second.isEmpty() || at.second == own.second || at.second.startsWith(own.second + QLatin1Char('/'))
                    || at.second == getParentPath(own.second))
                    co_return true;
            }
        }
    }
    co_return false;
}

namespace {
// Whether `folder` (absolute) is the home folder of this machine, as written
// or with its links followed, or the home folder an rclone elsewhere told.
bool isHomeFolder(const QString &folder)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned == home || cleaned == followedLocalPath(home).value_or(home))
        return true;
    for (const std::shared_ptr<Memo> &memo : std::as_const(memos())) {
        if (memo->machine && !memo->machine->here && memo->machine->roots.contains(cleaned))
            return true;
    }
    return false;
}
} // namespace

QString refusalText(const RootGuard::Hit &hit)
{
    const AppLocalizations &t = AppLocalizations::of();
    // Shown and logged: a place's options (credentials, perhaps) show no value.
    const QString place = redactedPlace(hit.place);
    const QString &folder = hit.rootFolder;
    const bool system = QDir::cleanPath(folder) == QLatin1String("/");
    QString what;
    switch (hit.kind) {
    case RootGuard::Hit::Kind::unresolved:
        return t.placeNotFollowed(place, hit.detail);
    case RootGuard::Hit::Kind::changesPaths:
        return hit.remote.isEmpty() ? t.placeRcloneChangesPaths(place, hit.detail)
                                    : t.placeConfigChangesPaths(place, hit.remote, hit.detail);
    case RootGuard::Hit::Kind::leavesRoot:
        return t.rootLeavesRoot(place);
    case RootGuard::Hit::Kind::root:
        what = folder.isEmpty() ? t.rootIsRemote(place)
               : system         ? t.rootIsSystem(place)
               : isHomeFolder(folder) ? t.rootIsHome(place)
                                      : t.rootIsMount(place);
        break;
    case RootGuard::Hit::Kind::holdsRoot:
        what = system || folder.isEmpty() ? t.rootHoldsSystem(place)
               : isHomeFolder(folder)     ? t.rootHoldsHome(place, folder)
                                          : t.rootHoldsMount(place, folder);
        break;
    }
    return what + QLatin1Char('\n') + t.rootRefusalHint();
}

QString refusalText(const FlagHit &hit)
{
    return AppLocalizations::of().flagPlaceRefused(hit.flag, refusalText(hit.hit));
}

QString describe(const FlagHit &hit)
{
    return RootGuard::describe(hit.hit, QStringLiteral("let %1 write into").arg(hit.flag));
}

void setConfinedRoot(const QString &root)
{
    confinedRoot() = root;
}

void forget()
{
    memos().clear();
}

} // namespace PlaceGuard
