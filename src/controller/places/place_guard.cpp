#include "controller/places/place_guard.h"

#include "controller/places/home_marker.h"
#include "controller/places/local_reading_probe.h"
#include "controller/places/place_memo.h"
#include "controller/places/place_walk.h"
#include "controller/places/served_places.h"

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

using namespace detail;

namespace {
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
    if (std::optional<RootGuard::Hit> hit = markerHit(shown, *answer))
        co_return hit;
    // Not found proves nothing where a server of this machine's folders may
    // have answered from a kept listing or through a filter.
    co_return co_await servedHit(walk, shown);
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
