#include "controller/places/place_guard.h"

#include "controller/places/home_marker.h"
#include "controller/places/local_reading_probe.h"
#include "controller/places/place_memo.h"
#include "controller/places/place_walk.h"
#include "controller/places/served_places.h"

#include "controller/connection_controller.h"
#include "controller/places/rclone_questions.h"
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
std::optional<RootGuard::Hit> judgeReach(const ConnectionInfoPtr &c, const QString &place, const Reach &r)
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

} // namespace

namespace detail {
// The one maker of checked places.
struct Issuer {
    static CheckedPlace place(Place p) { return CheckedPlace(std::move(p)); }
    static CheckedPair pair(Place source, Place destination)
    {
        return CheckedPair(std::move(source), std::move(destination));
    }
};
} // namespace detail

namespace {
// What the text of a place is judged for.
enum class TextCheck {
    none,
    leavesRoot, // only a path that leads out of its root
    roots, // a root by its text ("", "/", a drive, a remote's root)
    rootsButWholeRemote, // the same, a remote's own root excepted
};

// The questions an action asks of a place.
struct Rule {
    TextCheck text;
    bool roots; // what it reaches is judged against the roots
    bool throughPlace; // the place itself is asked what it reaches (the home marker)
    bool followed; // it is followed at all (its configuration, the local-reading probe)
};

Rule ruleOf(Action action)
{
    switch (action) {
    case Action::destroy:
        return {TextCheck::roots, true, true, true};
    case Action::destroyFile:
        return {TextCheck::roots, true, false, true};
    case Action::purgeWholeRemote:
        return {TextCheck::rootsButWholeRemote, true, true, true};
    case Action::writeInto:
        return {TextCheck::leavesRoot, true, true, true};
    case Action::writeOnly:
        return {TextCheck::none, false, false, true};
    case Action::read:
        return {TextCheck::none, false, false, false};
    }
    return {TextCheck::roots, true, true, true};
}

// What each side of a two-sided action is judged for, and which overlap
// of the two refuses it.
struct PairRule {
    Action source;
    Action destination;
    bool refuseNested; // one inside the other (not only one place)
    bool refuseUnknown; // a side that cannot be followed refuses it
    bool intoOwnFolder; // the destination is a folder: into the source's own folder refuses it too
    // Where a side lies on a server that may be this machine, what the two
    // list is compared too (servedRelation): for the actions that lose
    // data when the two are one folder.
    bool served;
};

PairRule ruleOf(PairAction action)
{
    switch (action) {
    case PairAction::copy:
        return {Action::read, Action::writeInto, false, false, false, false};
    case PairAction::sync:
        return {Action::read, Action::writeInto, true, true, false, true};
    case PairAction::bisync:
        return {Action::writeInto, Action::writeInto, true, true, false, true};
    case PairAction::move:
        return {Action::destroy, Action::writeInto, true, true, false, true};
    case PairAction::copyFile:
        return {Action::read, Action::writeOnly, false, false, false, false};
    case PairAction::moveFile:
        return {Action::destroyFile, Action::writeOnly, false, true, false, true};
    case PairAction::paste:
        return {Action::read, Action::read, true, true, true, true};
    case PairAction::compare:
        return {Action::read, Action::read, false, false, false, true};
    }
    return {Action::destroy, Action::writeInto, true, true, false, true};
}

// The place as the text checks and the following take it: the fs ("left:",
// "left:/", "/") and the path below it.
QPair<QString, QString> guardFsPath(const Place &place)
{
    if (place.isLocal())
        return {place.remote(), place.path()};
    return {place.rcFs(), place.rcPath()};
}

struct SideJudgement {
    std::optional<RootGuard::Hit> hit;
    std::shared_ptr<Walk> walk;
};

// One place judged by `rule`; what it reaches comes back too.
QCoro::Task<SideJudgement> judgeSide(Rule rule, Place place)
{
    const ConnectionInfoPtr c = place.connection();
    const auto [fs, path] = guardFsPath(place);
    const QString shown = RootGuard::placeText(fs, path);
    SideJudgement out;
    if (rule.text != TextCheck::none) {
        const QStringList roots = rule.text == TextCheck::rootsButWholeRemote ? rootsOf(c) : QStringList();
        std::optional<RootGuard::Hit> hit = RootGuard::check(fs, path, roots);
        if (hit && rule.text == TextCheck::leavesRoot && hit->kind != RootGuard::Hit::Kind::leavesRoot)
            hit.reset();
        if (hit && rule.text == TextCheck::rootsButWholeRemote && hit->kind == RootGuard::Hit::Kind::root
            && !place.isLocal())
            hit.reset();
        if (hit) {
            out.hit = hit;
            co_return out;
        }
    }
    auto walk = newWalk(c);
    out.walk = walk;
    // What is asked of the rclone once for all its places (whether it sees
    // this machine's files, its backends) is asked beside the following,
    // on a walk of its own: where it fails, the walk that needs it asks
    // again and says why.
    std::optional<QCoro::Task<std::optional<Machine>>> machineAhead;
    std::optional<QCoro::Task<bool>> backendsAhead;
    if (rule.followed) {
        const auto ahead = newWalk(c);
        machineAhead.emplace(machineOf(ahead));
        backendsAhead.emplace(loadBackends(ahead));
    }
    const RclonePlace followed = callerPlace(fs, onWindows(c));
    co_await follow(walk, followed, path, 0, false, false);
    if (machineAhead)
        co_await *machineAhead;
    if (backendsAhead)
        co_await *backendsAhead;
    if (!rule.followed)
        co_return out;
    if (rule.roots) {
        out.hit = judgeReach(c, shown, walk->reach);
        if (out.hit)
            co_return out;
    }
    // The place itself is asked what it reaches beside the question of
    // how rclone reads paths there, on a walk of its own.
    const auto markerWalk = newWalk(c);
    std::optional<QCoro::Task<std::optional<MarkerAnswer>>> markerAhead;
    if (rule.throughPlace)
        markerAhead.emplace(markerAnswerOf(markerWalk, place));
    // Not in a condition: g++ 12 loses the value of a co_await there.
    std::optional<RootGuard::Hit> paths = co_await pathsHit(walk, shown);
    std::optional<MarkerAnswer> answer;
    if (markerAhead)
        answer = co_await *markerAhead;
    if (paths) {
        out.hit = std::move(paths);
        co_return out;
    }
    if (!rule.throughPlace)
        co_return out;
    if (!answer) {
        giveUp(*walk, markerWalk->reach.unresolved);
        out.hit = judgeReach(c, shown, walk->reach);
        co_return out;
    }
    out.hit = markerHit(shown, *answer);
    if (out.hit)
        co_return out;
    // Not found proves nothing where a server of this machine's folders may
    // have answered from a kept listing or through a filter.
    std::optional<RootGuard::Hit> served = co_await servedHit(walk, shown);
    out.hit = std::move(served);
    co_return out;
}

enum class Overlap { none, same, nested, ownFolder };

// Whether `remote`'s backend reads a path with a leading "/" as another
// folder than the same path without it (the roots rclone names for "X:" and
// "X:/" differ), asked once per remote and remote list; nullopt when rclone
// could not say.
QCoro::Task<std::optional<bool>> readsSlashApart(std::shared_ptr<Walk> walk, QString remote)
{
    Memo &memo = *walk->memo;
    memo.currentConfigs();
    if (const auto it = memo.slashReadings.constFind(remote); it != memo.slashReadings.cend())
        co_return *it;
    const quint64 generation = memo.generation;
    std::optional<QString> roots[2];
    int at = 0;
    for (const QString &path : {QString(), QStringLiteral("/")}) {
        const std::optional<Place> place = Place::read(walk->connection, remote, path);
        if (!place)
            co_return std::nullopt;
        JsonMap body;
        body.insert(QStringLiteral("fs"), placeFields(*place).value(QStringLiteral("fs")));
        const Answer reply = co_await ask(walk->connection, QStringLiteral("operations/fsinfo"), body);
        if (!reply.ok())
            co_return std::nullopt;
        roots[at++] = reply.object->value(QLatin1String("Root")).toString();
    }
    const bool apart = *roots[0] != *roots[1];
    memo.currentConfigs();
    if (memo.generation == generation)
        memo.slashReadings.insert(remote, apart);
    co_return apart;
}

// The login a path on a server lies below ("~login/…"), or "" for a path
// from the server's "/".
QString loginOf(const QString &serverPath)
{
    return serverPath.startsWith(QLatin1Char('~')) ? serverPath.section(QLatin1Char('/'), 0, 0) : QString();
}

struct OverlapFound {
    Overlap kind = Overlap::none;
    // Why it could not be told; empty when it could.
    QString unknown;
};

// How the places two walks reached lie to each other: local folders by
// their absolute paths, places of one remote or of one server by their
// paths there; `intoOwnFolder`: `to` is a folder something of `from` goes
// into, so `from`'s own folder counts too.
QCoro::Task<OverlapFound> overlapOf(std::shared_ptr<Walk> fromWalk, std::shared_ptr<Walk> toWalk, bool intoOwnFolder)
{
    const Reach &from = fromWalk->reach;
    const Reach &to = toWalk->reach;
    OverlapFound out;
    const auto note = [&out](Overlap o) {
        if (int(o) > 0 && (out.kind == Overlap::none || o == Overlap::same))
            out.kind = o;
    };
    const QStringList ownFolders = from.folders + from.held;
    for (const QString &own : ownFolders) {
        for (const QString &at : to.folders + to.held) {
            const bool bothWhole = from.folders.contains(own) && to.folders.contains(at);
            if (at == own && bothWhole)
                note(Overlap::same);
            else if (within(at, own) || within(own, at))
                note(Overlap::nested);
            else if (intoOwnFolder && at == QDir::cleanPath(own + QStringLiteral("/..")))
                note(Overlap::ownFolder);
        }
    }
    // Two paths of one remote or server, in one form.
    const auto compare = [&note, intoOwnFolder](const QString &own, const QString &at) {
        const auto inside = [](const QString &inner, const QString &outer) {
            return outer.isEmpty() || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
        };
        if (at == own)
            note(Overlap::same);
        else if (inside(at, own) || inside(own, at))
            note(Overlap::nested);
        else if (intoOwnFolder && at == getParentPath(own))
            note(Overlap::ownFolder);
    };
    for (const RemotePlace &own : from.places) {
        for (const RemotePlace &at : to.places) {
            if (own.server.isEmpty() || own.server != at.server) {
                // One remote that names no server: a bucket's paths read
                // alike with or without a leading "/".
                if (at.place.remote() == own.place.remote())
                    compare(removeLeadingSlash(own.place.path()), removeLeadingSlash(at.place.path()));
                continue;
            }
            // Remotes of one server are one remote there.
            const QString ownLogin = loginOf(own.serverPath);
            const QString atLogin = loginOf(at.serverPath);
            if (ownLogin == atLogin) {
                compare(own.serverPath, at.serverPath);
                continue;
            }
            // Below two logins' folders: each its own.
            if (!ownLogin.isEmpty() && !atLogin.isEmpty())
                continue;
            // One from the server's "/", one below the login's folder: one
            // only where the backend reads both forms alike.
            const RemotePlace &below = ownLogin.isEmpty() ? at : own;
            const std::optional<bool> apart = co_await readsSlashApart(fromWalk, below.place.remote());
            if (!apart || *apart) {
                out.unknown = AppLocalizations::of().placeFormsOfOneServer(own.place.shown(), at.place.shown());
                continue;
            }
            const auto fromTop = [](const RemotePlace &p) {
                return loginOf(p.serverPath).isEmpty() ? p.serverPath
                                                       : QLatin1Char('/') + p.serverPath.section(QLatin1Char('/'), 1);
            };
            compare(QDir::cleanPath(fromTop(own)), QDir::cleanPath(fromTop(at)));
        }
    }
    co_return out;
}
} // namespace

QString actionText(Action action)
{
    switch (action) {
    case Action::destroy:
    case Action::destroyFile:
        return QStringLiteral("delete");
    case Action::purgeWholeRemote:
        return QStringLiteral("purge");
    case Action::writeInto:
    case Action::writeOnly:
        return QStringLiteral("write into");
    case Action::read:
        return QStringLiteral("read");
    }
    return QString();
}

QString actionText(PairAction action)
{
    switch (action) {
    case PairAction::copy:
    case PairAction::copyFile:
        return QStringLiteral("copy into");
    case PairAction::sync:
    case PairAction::bisync:
        return QStringLiteral("sync into");
    case PairAction::move:
    case PairAction::moveFile:
        return QStringLiteral("move into");
    case PairAction::paste:
        return QStringLiteral("paste into");
    case PairAction::compare:
        return QStringLiteral("compare with");
    }
    return QString();
}

QCoro::Task<Judged<CheckedPlace>> judge(Action action, Place place)
{
    Judged<CheckedPlace> out;
    const SideJudgement side = co_await judgeSide(ruleOf(action), place);
    if (side.hit)
        out.hit = side.hit;
    else
        out.checked = Issuer::place(std::move(place));
    co_return out;
}

namespace {
// Why two judged sides of `rule` must not be acted on together, by what
// they reach; nullopt when nothing stands in the way.
QCoro::Task<std::optional<RootGuard::Hit>> pairHit(PairRule rule, SideJudgement from, SideJudgement to,
                                                   QString shownSource, QString shownDestination)
{
    const Reach &fromReach = from.walk->reach;
    const Reach &toReach = to.walk->reach;
    const QString unknown = !fromReach.unresolved.isEmpty() ? fromReach.unresolved : toReach.unresolved;
    if (!unknown.isEmpty()) {
        if (rule.refuseUnknown)
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved,
                                     fromReach.unresolved.isEmpty() ? shownDestination : shownSource, unknown};
        co_return std::nullopt;
    }
    const auto hitOf = [&](Overlap overlap) -> std::optional<RootGuard::Hit> {
        if (overlap == Overlap::same || (rule.refuseNested && overlap != Overlap::none))
            return RootGuard::Hit{overlap == Overlap::same ? RootGuard::Hit::Kind::sameAsOther
                                                           : RootGuard::Hit::Kind::overlapsOther,
                                  shownDestination, shownSource};
        return std::nullopt;
    };
    const OverlapFound overlap = co_await overlapOf(from.walk, to.walk, rule.intoOwnFolder);
    if (std::optional<RootGuard::Hit> hit = hitOf(overlap.kind))
        co_return hit;
    if (!overlap.unknown.isEmpty() && rule.refuseUnknown)
        co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shownDestination, overlap.unknown};
    if (!rule.served)
        co_return std::nullopt;
    // Two names of one folder of this machine, one of them a server's.
    const ServedRelation served = co_await servedRelation(from.walk, to.walk);
    if (served.kind != ServedRelation::Kind::apart) {
        RootGuard::Hit hit = *hitOf(served.kind == ServedRelation::Kind::same ? Overlap::same : Overlap::nested);
        co_return hit;
    }
    if (!served.unknown.isEmpty() && rule.refuseUnknown)
        co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shownDestination,
                                 QStringLiteral("its server may be this computer, and ") + served.unknown};
    co_return std::nullopt;
}

bool sameConnection(const Place &a, const Place &b)
{
    return a.connection() == b.connection()
           || (a.connection() && b.connection() && *a.connection() == *b.connection());
}
} // namespace

QCoro::Task<Judged<CheckedPair>> judge(PairAction action, Place source, Place destination)
{
    Judged<CheckedPair> out;
    const PairRule rule = ruleOf(action);
    const QString shownSource = source.shown();
    const QString shownDestination = destination.shown();
    if (!sameConnection(source, destination)) {
        out.hit = RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shownDestination,
                                 QStringLiteral("the two places belong to different rclones")};
        co_return out;
    }
    const SideJudgement from = co_await judgeSide(ruleOf(rule.source), source);
    if (from.hit) {
        out.hit = from.hit;
        co_return out;
    }
    const SideJudgement to = co_await judgeSide(ruleOf(rule.destination), destination);
    if (to.hit) {
        out.hit = to.hit;
        co_return out;
    }
    out.hit = co_await pairHit(rule, from, to, shownSource, shownDestination);
    if (!out.hit)
        out.checked = Issuer::pair(std::move(source), std::move(destination));
    co_return out;
}

QCoro::Task<std::optional<FlagHit>> judgeFlagPlaces(QList<FlagPlace> flags, Place source, Place destination)
{
    // rclone's own rule for a backup folder: it overlaps neither side. So
    // it is judged as the destination is against the source, with each.
    const PairRule apart{Action::read, Action::writeInto, true, true, false, true};
    std::optional<SideJudgement> sides[2];
    for (const FlagPlace &flag : flags) {
        const SideJudgement own = co_await judgeSide(ruleOf(Action::writeInto), flag.place);
        if (own.hit)
            co_return FlagHit{flag.flag, *own.hit};
        if (!flag.apartFromBoth)
            continue;
        const Place *runPlaces[2] = {&source, &destination};
        for (int i = 0; i < 2; ++i) {
            if (!sameConnection(*runPlaces[i], flag.place))
                co_return FlagHit{flag.flag, RootGuard::Hit{RootGuard::Hit::Kind::unresolved, flag.place.shown(),
                                                            QStringLiteral("the two places belong to different rclones")}};
            if (!sides[i])
                sides[i] = co_await judgeSide(ruleOf(Action::read), *runPlaces[i]);
            const std::optional<RootGuard::Hit> hit =
                co_await pairHit(apart, *sides[i], own, runPlaces[i]->shown(), flag.place.shown());
            if (hit)
                co_return FlagHit{flag.flag, *hit};
        }
    }
    co_return std::nullopt;
}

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

QStringList knownLocalRoots(const ConnectionInfoPtr &connection)
{
    return rootsOf(connection);
}

namespace {
// The root checks by text take the roots of the selected connection's
// machine from what the guard knows of its rclone.
const bool kRootsKnown = [] {
    ConnectionController::localRootsOf() = knownLocalRoots;
    return true;
}();
} // namespace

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
    case RootGuard::Hit::Kind::sameAsOther:
        return t.placesAreOne(place, redactedPlace(hit.detail));
    case RootGuard::Hit::Kind::overlapsOther:
        return t.placesOverlap(place, redactedPlace(hit.detail));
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

QCoro::Task<> prepare(ConnectionInfoPtr connection)
{
    if (!connection)
        co_return;
    // Walks of their own: a question that could not be answered gives up
    // only that walk, and a judgement asks it again.
    QCoro::Task<std::optional<Machine>> machine = machineOf(newWalk(connection));
    QCoro::Task<bool> backends = loadBackends(newWalk(connection));
    QCoro::Task<bool> working = knowWorkingFolder(newWalk(connection));
    co_await machine;
    co_await backends;
    co_await working;
    // How this rclone reads a local path named without a remote (kept for
    // the remote list in force, as a judgement keeps it).
    if (!onWindows(connection))
        co_await probeAnswerOf(newWalk(connection), QString());
}

void knowRemoteConfig(const ConnectionInfoPtr &connection, quint64 generation, const QString &name,
                      const QJsonObject &config)
{
    if (!connection)
        return;
    const std::shared_ptr<Memo> memo = memoOf(connection);
    QHash<QString, QJsonObject> &configs = memo->currentConfigs();
    if (memo->generation == generation && !configs.contains(name))
        configs.insert(name, config);
}

void forget()
{
    memos().clear();
}

} // namespace PlaceGuard
