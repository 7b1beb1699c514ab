#include "controller/places/served_places.h"

#include "controller/api.h"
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
            const std::optional<QJsonObject> read =
                co_await API::tryFetchRemoteDetails(place.name, nullptr, walk->connection);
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

// The level whose folder holds mostly what `listed` shows: more than half
// of the entries listed are there by name, kind and a file's size (a kept
// listing may show a few that are gone or miss a few that are new, a filter
// leaves some out); the one that holds most of them. "" when none does, or
// nothing is listed. Reads the disk: for a worker thread.
QString matchingLevel(const Listing &listed, const QList<QPair<QString, MarkerAnswer>> &levels, const QString &root)
{
    QString best;
    qsizetype bestAgreed = 0;
    for (const auto &level : levels) {
        const Listing here = localListing(root, level.first);
        qsizetype agreed = 0;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
            const auto own = here.constFind(it.key());
            agreed += own != here.cend() && own->dir == it->dir && (own->dir || own->size == it->size);
        }
        if (2 * agreed > listed.size() && agreed > bestAgreed) {
            best = level.first;
            bestAgreed = agreed;
        }
    }
    return best;
}

// What rclone lists of `path` below `fs`: the listing, or nullopt with
// `notFound` set where rclone says there is no such folder, or `failure`
// where it could not list it.
QCoro::Task<std::optional<Listing>> remoteListing(ConnectionInfoPtr c, QString fs, QString path, bool *notFound,
                                                  QString *failure)
{
    JsonMap body;
    body.insert(QStringLiteral("fs"), fs + QLatin1Char(':'));
    body.insert(QStringLiteral("remote"), path);
    body.insert(QStringLiteral("opt"), QJsonObject{{QStringLiteral("noModTime"), true},
                                                   {QStringLiteral("noMimeType"), true}});
    const API::Reply reply = co_await API::postTo(c, QStringLiteral("operations/list"), body.toJson(), API::Timing::Long);
    QString error;
    const auto obj = reply.transportFailed() ? std::nullopt : API::decodeObject(reply.body, &error);
    if (!obj) {
        *failure = reply.transportFailed() ? reply.error : error;
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        const QString said = obj->value(QLatin1String("error")).toString();
        *notFound = reply.status == 404 || said.contains(QLatin1String("directory not found"));
        *failure = said.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status) : said;
        co_return std::nullopt;
    }
    Listing out;
    const QJsonArray items = obj->value(QLatin1String("list")).toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject item = v.toObject();
        const bool dir = item.value(QLatin1String("IsDir")).toBool();
        out.insert(item.value(QLatin1String("Name")).toString(),
                   Entry{dir, dir ? 0 : item.value(QLatin1String("Size")).toInteger(-1)});
    }
    co_return out;
}

// Which of this machine's folders `path` below `fs` stands for, by what it
// lists or, where the server knows no such folder, by what the nearest
// folder above it lists.
QCoro::Task<ServedAnswer> askServed(ConnectionInfoPtr c, QString fs, QString path)
{
    const QList<QPair<QString, MarkerAnswer>> levels = homeLevels();
    QString at = path;
    for (;;) {
        bool notFound = false;
        QString failure;
        const std::optional<Listing> listed = co_await remoteListing(c, fs, at, &notFound, &failure);
        if (!listed && !notFound)
            co_return ServedAnswer{int(MarkerAnswer::none), QString(),
                                   QStringLiteral("what the place lists could not be read: ") + failure};
        if (!listed) {
            // The server's own root not found: it serves nothing.
            if (at.isEmpty())
                co_return ServedAnswer{};
            at = at.contains(QLatin1Char('/')) ? at.section(QLatin1Char('/'), 0, -2) : QString();
            continue;
        }
        QFuture<QString> matching = QtConcurrent::run(
            [compared = *listed, levels, root = confinedRoot()]() { return matchingLevel(compared, levels, root); });
        const QString level = co_await matching;
        if (level.isEmpty())
            co_return ServedAnswer{};
        // The place is that folder, or a folder below it the server does
        // not show (yet): judged as the folder of this machine it names.
        const QString rest = path.mid(at.size());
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
    const QList<QPair<QString, QString>> places = walk->reach.places;
    for (const auto &[fs, path] : places) {
        const std::optional<bool> here = co_await servedFromHere(walk, fs);
        if (!here)
            co_return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, shown,
                                     walk->reach.unresolved.isEmpty()
                                         ? QStringLiteral("rclone did not describe the remote \"%1\"").arg(fs)
                                         : walk->reach.unresolved};
        if (!*here)
            continue;
        const QString key = fs + QLatin1Char('\n') + path;
        Memo &memo = *walk->memo;
        memo.currentConfigs();
        std::optional<ServedAnswer> answer;
        if (const auto it = memo.servedAnswers.constFind(key); it != memo.servedAnswers.cend()) {
            answer = *it;
        } else {
            auto guard = co_await memo.asking.scopedLock();
            memo.currentConfigs();
            if (const auto kept = memo.servedAnswers.constFind(key); kept != memo.servedAnswers.cend()) {
                answer = *kept;
            } else {
                const quint64 generation = memo.generation;
                answer = co_await askServed(walk->connection, fs, path);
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

} // namespace PlaceGuard::detail
