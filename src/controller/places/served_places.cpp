#include "controller/places/served_places.h"

#include "controller/places/rclone_questions.h"
#include "l10n/localization_scope.h"
#include "platform/file_system_kind.h"
#include "platform/network_utils.h"
#include "util/json_map.h"
#include "util/rclone_place.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QHostInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

namespace PlaceGuard::detail {

QStringList hostOptions(const ProviderItem &backend)
{
    static const QRegularExpression name(QStringLiteral("^(host|url|endpoint)$|_(host|url|endpoint)$"));
    static const QRegularExpression help(QStringLiteral("\\b(host|hostname|url|endpoint)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const Option &o : backend.options) {
        if (o.type == QLatin1String("string") && name.match(o.name).hasMatch()
            && help.match(o.help.section(QLatin1Char('\n'), 0, 0)).hasMatch() && !out.contains(o.name))
            out << o.name;
    }
    return out;
}

QString hostOfValue(const QString &value)
{
    QString text = value.trimmed();
    if (text.contains(QLatin1String("://")))
        return QUrl(text).host();
    // "user@host:port/path"
    text = text.section(QLatin1Char('/'), 0, 0);
    text = text.section(QLatin1Char('@'), -1);
    if (text.startsWith(QLatin1Char('[')))
        return text.mid(1, text.indexOf(QLatin1Char(']')) - 1);
    // A bare IPv6 address holds more than one ":"; "host:port" one.
    if (text.count(QLatin1Char(':')) == 1)
        text = text.section(QLatin1Char(':'), 0, 0);
    return text;
}

ServerOptions serverOptions(const ProviderItem &backend)
{
    static const QRegularExpression host(QStringLiteral("^(host|hostname|url|endpoint)$"));
    const QStringList named = hostOptions(backend);
    ServerOptions out;
    for (const Option &o : backend.options) {
        if (named.contains(o.name) && host.match(o.name).hasMatch() && !out.hosts.contains(o.name)) {
            out.hosts << o.name;
        } else if (o.name == QLatin1String("port") && out.port.isEmpty()) {
            out.port = o.name;
            out.portDefault = o.defaultStr;
        } else if ((o.name == QLatin1String("user") || o.name == QLatin1String("username")) && out.user.isEmpty()) {
            out.user = o.name;
            out.userDefault = o.defaultStr;
        }
    }
    return out;
}

namespace {
QString optionText(const QJsonObject &config, const QString &option)
{
    if (option.isEmpty())
        return QString();
    const QJsonValue v = config.value(option);
    return (v.isString() ? v.toString() : v.toVariant().toString()).trimmed();
}

// A host as the places on it are compared: without case, a name of this
// machine or one of its addresses as this machine.
QString comparedHost(const QString &host)
{
    QString name = host.trimmed().toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (namesThisMachine(name, NetworkUtils::localAddresses(), QHostInfo::localHostName()).value_or(false))
        return QStringLiteral("(this computer)");
    return name;
}
} // namespace

void locateOnServer(RemotePlace &reached, const ServerOptions &options, const QJsonObject &config)
{
    const QString type = config.value(QLatin1String("type")).toString();
    const QString path = reached.place.path();
    for (const QString &option : options.hosts) {
        const QString value = optionText(config, option);
        if (value.isEmpty())
            continue;
        QString host;
        QString port;
        if (value.contains(QLatin1String("://"))) {
            // The URL's own path is where the remote's top lies on the
            // server, whatever its places write first.
            const QUrl url(value);
            const QString scheme = url.scheme().toLower();
            host = url.host();
            port = QString::number(url.port(scheme == QLatin1String("https") ? 443
                                            : scheme == QLatin1String("http") ? 80
                                                                               : 0));
            const QString base = url.path();
            reached.serverPath = QDir::cleanPath(QLatin1Char('/') + base + QLatin1Char('/') + path);
        } else {
            host = hostOfValue(value);
            const QString inValue = value.section(QLatin1Char('@'), -1).section(QLatin1Char('/'), 0, 0);
            port = inValue.count(QLatin1Char(':')) == 1 ? inValue.section(QLatin1Char(':'), 1) : QString();
            if (port.isEmpty())
                port = optionText(config, options.port);
            if (port.isEmpty())
                port = options.portDefault;
            if (path.startsWith(QLatin1Char('/'))) {
                reached.serverPath = QDir::cleanPath(path);
            } else {
                QString login = optionText(config, options.user);
                if (login.isEmpty())
                    login = options.userDefault;
                reached.serverPath = QLatin1Char('~') + login + (path.isEmpty() ? QString() : QLatin1Char('/') + path);
            }
        }
        if (host.isEmpty())
            continue;
        reached.server = type + QLatin1Char('|') + comparedHost(host) + QLatin1Char('|') + port;
        return;
    }
    reached.server.clear();
    reached.serverPath.clear();
}

namespace {
bool isThisMachine(const QHostAddress &address, const QList<QHostAddress> &addresses)
{
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    const std::optional<QHostAddress> v4 = NetworkUtils::toIPv4(address);
    for (const QHostAddress &own : addresses) {
        const std::optional<QHostAddress> ownV4 = NetworkUtils::toIPv4(own);
        if (own.isEqual(address, QHostAddress::TolerantConversion) || (v4 && ownV4 && *v4 == *ownV4))
            return true;
    }
    return false;
}
} // namespace

std::optional<bool> namesThisMachine(const QString &host, const QList<QHostAddress> &addresses,
                                     const QString &hostName)
{
    QString name = host.trimmed().toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return false;
    const QHostAddress address(name);
    if (!address.isNull())
        return isThisMachine(address, addresses);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QString own = hostName.toLower();
    if (!own.isEmpty() && (name == own || name == own.section(QLatin1Char('.'), 0, 0)
                           || own == name.section(QLatin1Char('.'), 0, 0)))
        return true;
    return std::nullopt;
}

namespace {
// Whether `host` is this machine: by its text, else by what the resolver
// makes of it (a name it cannot place is not this machine: rclone would
// not reach it either).
QCoro::Task<bool> hostIsHere(std::shared_ptr<Memo> memo, QString host)
{
    if (const auto it = memo->hostsHere.constFind(host); it != memo->hostsHere.cend())
        co_return *it;
    const QList<QHostAddress> addresses = NetworkUtils::localAddresses();
    std::optional<bool> here = namesThisMachine(host, addresses, QHostInfo::localHostName());
    if (!here) {
        QFuture<QHostInfo> resolving = QtConcurrent::run([host]() { return QHostInfo::fromName(host); });
        const QHostInfo info = co_await resolving;
        here = false;
        for (const QHostAddress &a : info.addresses())
            here = *here || isThisMachine(a, addresses);
    }
    memo->hostsHere.insert(host, *here);
    co_return *here;
}

// The configuration of the remote of `fs` ("dav", "dav,url=…", ":webdav,…")
// with the options written after its name over it; nullopt when rclone
// could not say.
QCoro::Task<std::optional<QJsonObject>> placeConfig(std::shared_ptr<Walk> walk, QString fs)
{
    const RclonePlace place = RclonePlace::parse(fs + QLatin1Char(':'), onWindows(walk->connection));
    QJsonObject config;
    if (place.onTheFly()) {
        config.insert(QStringLiteral("type"), place.backend());
    } else {
        Memo &memo = *walk->memo;
        if (const auto it = memo.currentConfigs().constFind(place.name); it != memo.configs.cend()) {
            config = *it;
        } else {
            const std::optional<QJsonObject> read = co_await askRemoteConfig(walk->connection, place.name, nullptr);
            if (!read)
                co_return std::nullopt;
            config = *read;
        }
    }
    for (const RclonePlace::Option &option : std::as_const(place.options))
        config.insert(option.first, option.second);
    co_return config;
}

// Whether the server of `fs` may be this machine.
QCoro::Task<std::optional<bool>> servedFromHere(std::shared_ptr<Walk> walk, QString fs)
{
    if (!co_await loadBackends(walk))
        co_return std::nullopt;
    const std::optional<QJsonObject> config = co_await placeConfig(walk, fs);
    if (!config)
        co_return std::nullopt;
    const QStringList options = walk->memo->hostOptions.value(config->value(QLatin1String("type")).toString());
    for (const QString &option : options) {
        const QString host = hostOfValue(config->value(option).toString());
        if (host.isEmpty())
            continue;
        if (co_await hostIsHere(walk->memo, host))
            co_return true;
    }
    co_return false;
}

// An entry as a listing shows it: a folder, or a file and its size.
struct Entry {
    bool dir = false;
    qint64 size = 0;
};
using Listing = QHash<QString, Entry>;

// How many entries of a folder of this machine are read at most: enough
// for the folders from "/" to a home folder, bounded for a strange one.
constexpr int kMaxLocalEntries = 100000;

// What rclone's local backend lists of `folder` (absolute, as the rclone
// judged for sees it, whose "/" is `root` here): links are skipped, as it
// skips them by default.
Listing localListing(const QString &root, const QString &folder)
{
    Listing out;
    QDirIterator it(root + folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext() && out.size() < kMaxLocalEntries) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        out.insert(info.fileName(), Entry{info.isDir(), info.isDir() ? 0 : info.size()});
    }
    return out;
}

// The folders of this machine from "/" down to the home folder, as written
// and with its links followed, each with what a place listing like it is.
QList<QPair<QString, MarkerAnswer>> homeLevels()
{
    const QStringList homes = homeFolders();
    QList<QPair<QString, MarkerAnswer>> levels{{QStringLiteral("/"), MarkerAnswer::system}};
    for (const QString &h : std::as_const(homes)) {
        for (qsizetype at = h.indexOf(QLatin1Char('/'), 1); at > 0; at = h.indexOf(QLatin1Char('/'), at + 1)) {
            const QPair<QString, MarkerAnswer> level{h.left(at), MarkerAnswer::holdsHome};
            if (!levels.contains(level))
                levels << level;
        }
        if (h != QLatin1String("/"))
            levels.append({h, MarkerAnswer::home});
    }
    return levels;
}

// What `folder` (absolute) of this machine is among the levels.
MarkerAnswer levelOf(const QString &folder, const QList<QPair<QString, MarkerAnswer>> &levels)
{
    const QString cleaned = QDir::cleanPath(folder);
    for (const auto &level : levels) {
        if (level.first == cleaned)
            return level.second;
    }
    return MarkerAnswer::none;
}

// How many entries of `listed` `other` holds by name and kind: what a
// listing the server keeps cannot have changed since it was read (sizes and
// times of files edited since can).
qsizetype agreeing(const Listing &listed, const Listing &other)
{
    qsizetype agreed = 0;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        const auto own = other.constFind(it.key());
        agreed += own != other.cend() && own->dir == it->dir;
    }
    return agreed;
}

// Whether `listed` shows what `other` holds: more than half of its entries
// are there by name and kind (a kept listing may show a few that are gone
// or miss a few that are new, a filter leaves some out).
bool showsWhatHolds(const Listing &listed, const Listing &other)
{
    return !listed.isEmpty() && 2 * agreeing(listed, other) > listed.size();
}

// The level whose folder holds mostly what `listed` shows (showsWhatHolds);
// the one that holds most of it. "" when none does, or nothing is listed.
// Reads the disk: for a worker thread.
QString matchingLevel(const Listing &listed, const QList<QPair<QString, MarkerAnswer>> &levels, const QString &root)
{
    QString best;
    qsizetype bestAgreed = 0;
    for (const auto &level : levels) {
        const Listing here = localListing(root, level.first);
        const qsizetype agreed = agreeing(listed, here);
        if (showsWhatHolds(listed, here) && agreed > bestAgreed) {
            best = level.first;
            bestAgreed = agreed;
        }
    }
    return best;
}

// What rclone lists of `place`: the listing, or nullopt with `notFound` set
// where rclone says there is no such folder, or `failure` where it could
// not list it.
QCoro::Task<std::optional<Listing>> remoteListing(Place place, bool *notFound, QString *failure)
{
    JsonMap opt;
    opt.insert(QStringLiteral("noModTime"), true);
    opt.insert(QStringLiteral("noMimeType"), true);
    JsonMap extra;
    extra.insert(QStringLiteral("opt"), opt);
    const Answer reply = co_await askAbout(place, QStringLiteral("operations/list"), extra, Wait::Long);
    if (!reply.object) {
        *failure = reply.error;
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        const QString said = reply.rcloneError();
        *notFound = reply.status == 404 || said.contains(QLatin1String("directory not found"));
        *failure = said.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status) : said;
        co_return std::nullopt;
    }
    Listing out;
    const QJsonArray items = reply.object->value(QLatin1String("list")).toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject item = v.toObject();
        const bool dir = item.value(QLatin1String("IsDir")).toBool();
        out.insert(item.value(QLatin1String("Name")).toString(),
                   Entry{dir, dir ? 0 : item.value(QLatin1String("Size")).toInteger(-1)});
    }
    co_return out;
}

// Which of this machine's folders `place` stands for, by what it lists or,
// where the server knows no such folder, by what the nearest folder above
// it lists.
QCoro::Task<ServedAnswer> askServed(Place place)
{
    const QList<QPair<QString, MarkerAnswer>> levels = homeLevels();
    Place at = place;
    for (;;) {
        bool notFound = false;
        QString failure;
        const std::optional<Listing> listed = co_await remoteListing(at, &notFound, &failure);
        if (!listed && !notFound)
            co_return ServedAnswer{int(MarkerAnswer::none), QString(),
                                   QStringLiteral("what the place lists could not be read: ") + failure};
        if (!listed) {
            // The server's own root not found: it serves nothing.
            if (at.atTop())
                co_return ServedAnswer{};
            at = at.parent();
            continue;
        }
        QFuture<QString> matching = QtConcurrent::run(
            [compared = *listed, levels, root = confinedRoot()]() { return matchingLevel(compared, levels, root); });
        const QString level = co_await matching;
        if (level.isEmpty())
            co_return ServedAnswer{};
        // The place is that folder, or a folder below it the server does
        // not show (yet): judged as the folder of this machine it names.
        const QString rest = place.path().mid(at.path().size());
        const QString folder = QDir::cleanPath(level + QLatin1Char('/') + rest);
        MarkerAnswer answer = levelOf(folder, levels);
        if (answer == MarkerAnswer::none) {
            const std::optional<QString> followed = followedLocalPath(folder, confinedRoot());
            if (followed)
                answer = levelOf(*followed, levels);
        }
        co_return ServedAnswer{int(answer), folder, QString()};
    }
}
} // namespace

QCoro::Task<std::optional<RootGuard::Hit>> servedHit(std::shared_ptr<Walk> walk, QString shown)
{
    const std::optional<Machine> m = co_await machineOf(walk);
    // The folders compared with are this machine's.
    if (!m || !m->here)
        co_return std::nullopt;
    const QList<RemotePlace> places = walk->reach.places;
    for (const RemotePlace &reached : places) {
        const QString fs = reached.place.remote();
        const std::optional<bool> here = co_await servedFromHere(walk, fs);
        if (!here)
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown,
                                     walk->reach.unresolved.isEmpty()
                                         ? QStringLiteral("rclone did not describe the remote \"%1\"").arg(fs)
                                         : walk->reach.unresolved};
        if (!*here)
            continue;
        const QString key = reached.place.text();
        Memo &memo = *walk->memo;
        memo.currentConfigs();
        std::optional<ServedAnswer> answer;
        if (const auto it = memo.servedAnswers.constFind(key); it != memo.servedAnswers.cend()) {
            answer = *it;
        } else {
            auto guard = co_await memo.askingServed.scopedLock();
            memo.currentConfigs();
            if (const auto kept = memo.servedAnswers.constFind(key); kept != memo.servedAnswers.cend()) {
                answer = *kept;
            } else {
                const quint64 generation = memo.generation;
                answer = co_await askServed(reached.place);
                // Kept unless the remote list was loaded again meanwhile; a
                // failure is asked again next time.
                memo.currentConfigs();
                if (memo.generation == generation && answer->unknown.isEmpty())
                    memo.servedAnswers.insert(key, *answer);
            }
        }
        if (!answer->unknown.isEmpty())
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown,
                                     QStringLiteral("its server may be this computer, and ") + answer->unknown};
        if (MarkerAnswer(answer->answer) != MarkerAnswer::none)
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown,
                                     AppLocalizations::of().placeServedFromHere(answer->folder)};
    }
    co_return std::nullopt;
}

namespace {
// One level of a place, from the place itself up to its top: a folder of
// this machine or a place on a remote, with what it lists.
struct Level {
    QString path; // absolute for a folder of this machine; the place's path on a remote
    std::optional<Place> place; // on a remote
    std::optional<Listing> listing; // nullopt: not there (or not read)
    QString failure; // why it could not be read
};

// The deepest a place's levels are read.
constexpr int kMaxLevels = 64;

QList<Level> localLevels(const QString &folder)
{
    QList<Level> levels;
    QString at = QDir::cleanPath(folder);
    for (int i = 0; i < kMaxLevels; ++i) {
        levels.append(Level{at, std::nullopt, std::nullopt, QString()});
        if (at == QLatin1String("/"))
            break;
        at = QFileInfo(at).path();
    }
    return levels;
}

QList<Level> remoteLevels(const Place &place)
{
    QList<Level> levels;
    Place at = place;
    for (int i = 0; i < kMaxLevels; ++i) {
        levels.append(Level{at.path(), at, std::nullopt, QString()});
        if (at.atTop())
            break;
        at = at.parent();
    }
    return levels;
}

// Reads what each level lists: a remote's levels side by side, this
// machine's on a worker thread.
QCoro::Task<QList<Level>> listed(QList<Level> levels)
{
    std::vector<QCoro::Task<std::optional<Listing>>> asked;
    std::vector<std::unique_ptr<std::pair<bool, QString>>> outcomes;
    QStringList local;
    for (const Level &level : std::as_const(levels)) {
        if (level.place) {
            outcomes.push_back(std::make_unique<std::pair<bool, QString>>(false, QString()));
            asked.push_back(remoteListing(*level.place, &outcomes.back()->first, &outcomes.back()->second));
        } else {
            local << level.path;
        }
    }
    if (!local.isEmpty()) {
        QFuture<QList<Listing>> reading = QtConcurrent::run([local, root = confinedRoot()]() {
            QList<Listing> out;
            for (const QString &folder : local)
                out << (QFileInfo(root + folder).isDir() ? localListing(root, folder) : Listing());
            return out;
        });
        const QList<Listing> read = co_await reading;
        qsizetype next = 0;
        for (Level &level : levels) {
            if (!level.place && QFileInfo(confinedRoot() + level.path).isDir())
                level.listing = read.value(next);
            if (!level.place)
                ++next;
        }
    }
    size_t next = 0;
    for (Level &level : levels) {
        if (!level.place)
            continue;
        level.listing = co_await asked[next];
        // A folder the server says is not there is no failure: a level
        // above it tells.
        if (!level.listing && !outcomes[next]->first)
            level.failure = outcomes[next]->second;
        ++next;
    }
    co_return levels;
}

// `path` joined below `base` in the form of `base` ("" a remote's top, "/"
// a server's or this machine's "/").
QString joinedPath(const QString &base, const QString &rest)
{
    if (rest.isEmpty())
        return base;
    if (base.isEmpty() || base.endsWith(QLatin1Char('/')))
        return base + rest;
    return base + QLatin1Char('/') + rest;
}

bool pathWithin(const QString &inner, const QString &outer)
{
    if (inner == outer || outer.isEmpty() || outer == QLatin1String("/"))
        return true;
    return inner.startsWith(outer + QLatin1Char('/'));
}

// How the place of `own` (its levels, the place first, on a server) lies to
// that of `other` (a folder of this machine, or a place on another server):
// the lowest level of `own` whose listing shows what a level of `other`
// holds is that level of `other`; the place is then the folder below it
// that the rest of its path names.
QCoro::Task<ServedRelation> relationOf(QList<Level> own, QList<Level> other)
{
    own = co_await listed(own);
    other = co_await listed(other);
    ServedRelation out;
    for (const QList<Level> *levels : {&own, &other}) {
        for (const Level &level : *levels) {
            if (!level.failure.isEmpty()) {
                out.unknown = QStringLiteral("what the place lists could not be read: ") + level.failure;
                co_return out;
            }
        }
    }
    const QString placePath = own.first().path;
    for (const Level &mine : std::as_const(own)) {
        if (!mine.listing || mine.listing->isEmpty())
            continue;
        for (const Level &theirs : std::as_const(other)) {
            if (!theirs.listing || theirs.listing->isEmpty())
                continue;
            // What a server lists may miss what it filters out or what is new
            // since it kept its listing: its entries are looked for in a
            // folder of this machine. Two servers' listings must show each
            // other's.
            if (!showsWhatHolds(*mine.listing, *theirs.listing)
                || (theirs.place && !showsWhatHolds(*theirs.listing, *mine.listing)))
                continue;
            QString rest = placePath.mid(mine.path.size());
            while (rest.startsWith(QLatin1Char('/')))
                rest.remove(0, 1);
            const QString mapped = joinedPath(theirs.path, rest);
            const QString target = other.first().path;
            const auto shown = [](const Level &l) { return l.place ? l.place->shown() : l.path; };
            out.folder = theirs.place ? Place(*theirs.place).child(rest).shown() : QDir::cleanPath(mapped);
            if (mapped == target || QDir::cleanPath(mapped) == QDir::cleanPath(target))
                out.kind = ServedRelation::Kind::same;
            else if (pathWithin(mapped, target) || pathWithin(target, mapped))
                out.kind = ServedRelation::Kind::nested;
            else
                out.folder.clear();
            out.through = shown(theirs);
            co_return out;
        }
    }
    co_return out;
}
} // namespace

QCoro::Task<ServedRelation> servedRelation(std::shared_ptr<Walk> from, std::shared_ptr<Walk> to)
{
    ServedRelation out;
    const std::optional<Machine> m = co_await machineOf(from);
    // The folders compared with are this machine's.
    if (!m || !m->here)
        co_return out;
    const auto note = [&out](const ServedRelation &r) {
        if (int(r.kind) > int(out.kind))
            out = r;
        else if (out.kind == ServedRelation::Kind::apart && out.unknown.isEmpty() && !r.unknown.isEmpty())
            out.unknown = r.unknown;
    };
    for (const auto &[mine, theirs] : {std::pair{from, to}, std::pair{to, from}}) {
        const QList<RemotePlace> places = mine->reach.places;
        for (const RemotePlace &served : places) {
            const std::optional<bool> here = co_await servedFromHere(mine, served.place.remote());
            if (!here) {
                out.unknown = mine->reach.unresolved.isEmpty()
                                  ? QStringLiteral("rclone did not describe the remote \"%1\"").arg(served.place.remote())
                                  : mine->reach.unresolved;
                continue;
            }
            if (!*here)
                continue;
            const QList<Level> levels = remoteLevels(served.place);
            const QStringList folders = theirs->reach.folders + theirs->reach.held;
            for (const QString &folder : folders) {
                const ServedRelation r = co_await relationOf(levels, localLevels(folder));
                note(r);
            }
            // Two served places are compared once, from the first side.
            const QList<RemotePlace> others = mine == from ? theirs->reach.places : QList<RemotePlace>();
            for (const RemotePlace &other : others) {
                // Places of one server compare by their paths there; a place
                // on a server elsewhere lists nothing of this machine.
                if (!other.server.isEmpty() && other.server == served.server)
                    continue;
                const std::optional<bool> otherHere = co_await servedFromHere(theirs, other.place.remote());
                if (!otherHere || !*otherHere)
                    continue;
                const ServedRelation r = co_await relationOf(levels, remoteLevels(other.place));
                note(r);
            }
        }
    }
    co_return out;
}

} // namespace PlaceGuard::detail
