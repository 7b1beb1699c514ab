#include "controller/place_guard.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "l10n/localization_scope.h"
#include "platform/file_system_kind.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>

#include <memory>

namespace PlaceGuard {

namespace {
QString &confinedRoot()
{
    static QString root;
    return root;
}

// An fs text taken apart: a local path, or a remote (a configured name or
// an on-the-fly ":backend") with the connection-string options written
// after its name ("name,key=value:") and the path after its ":".
struct FsText {
    bool local = true;
    QString name;
    QString options;
    QString base;
};

FsText parseFs(const QString &fs)
{
    const FsText local{true, QString(), QString(), fs};
    // The name ends at ":" or at "," before options; it holds no "/" (a ":"
    // after one belongs to a local path). A one letter name on a Windows
    // connection is a drive.
    qsizetype end = fs.startsWith(QLatin1Char(':')) ? 1 : 0;
    while (end < fs.size() && fs.at(end) != QLatin1Char(':') && fs.at(end) != QLatin1Char(',')
           && fs.at(end) != QLatin1Char('/'))
        ++end;
    if (end >= fs.size() || fs.at(end) == QLatin1Char('/') || end == 0
        || (end == 1 && fs.at(end) == QLatin1Char(':') && ConnectionController::instance().isWindows()))
        return local;
    FsText out;
    out.local = false;
    out.name = fs.left(end);
    qsizetype colon = end;
    if (fs.at(end) == QLatin1Char(',')) {
        // "name,key=value,key='a:b':path": the options run to the first ":"
        // outside quotes.
        QChar quote;
        for (colon = end + 1; colon < fs.size(); ++colon) {
            const QChar c = fs.at(colon);
            if (!quote.isNull())
                quote = c == quote ? QChar() : quote;
            else if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quote = c;
            else if (c == QLatin1Char(':'))
                break;
        }
        if (colon >= fs.size())
            return local;
        out.options = fs.mid(end + 1, colon - end - 1);
    }
    out.base = fs.mid(colon + 1);
    return out;
}

// A list of fields separated by `separator`, where a field may be quoted
// with `"` (a doubled quote is one) or, with `singleQuotes`, with `'`.
QStringList splitQuoted(const QString &text, QChar separator, bool singleQuotes)
{
    QStringList out;
    QString field;
    QChar quote;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote && i + 1 < text.size() && text.at(i + 1) == quote) {
                field += c;
                ++i;
            } else if (c == quote) {
                quote = QChar();
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') || (singleQuotes && c == QLatin1Char('\''))) {
            quote = c;
            any = true;
        } else if (c == separator) {
            if (any || !field.isEmpty())
                out.append(field);
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any || !field.isEmpty())
        out.append(field);
    return out;
}

QString joinPath(const QString &base, const QString &path)
{
    if (base.isEmpty())
        return path;
    if (path.isEmpty())
        return base;
    return base + QLatin1Char('/') + path;
}

// The configs of the remotes read so far: each is asked once per check.
using Configs = std::shared_ptr<QHash<QString, QJsonObject>>;

// One following of a place: what it reached and how many remotes it went
// through.
struct Walk {
    Reach reach;
    Configs configs = std::make_shared<QHash<QString, QJsonObject>>();
    int visits = 0;
};

void addFolder(Walk &walk, const QString &folder, bool held)
{
    QStringList &list = held ? walk.reach.held : walk.reach.folders;
    if (!list.contains(folder))
        list.append(folder);
}

void giveUp(Walk &walk, const QString &why)
{
    if (walk.reach.unresolved.isEmpty())
        walk.reach.unresolved = why;
}

void followLocal(Walk &walk, const QString &local, bool held)
{
    // rclone's local backend cleans the path as text (relative to its
    // working folder, "/" for the embedded one), then the system follows
    // the links in it.
    const QString cleaned = QDir::cleanPath(QLatin1Char('/') + local);
    if (!ConnectionController::instance().selectedRunsHere()) {
        addFolder(walk, cleaned, held);
        return;
    }
    const std::optional<QString> followed = followedLocalPath(cleaned, confinedRoot());
    if (!followed) {
        giveUp(walk, QStringLiteral("symbolic links lead to each other"));
        return;
    }
    addFolder(walk, *followed, held);
}

QCoro::Task<> follow(std::shared_ptr<Walk> walk, QString fs, QString path, int depth, bool held)
{
    if (!walk->reach.unresolved.isEmpty())
        co_return;
    const FsText f = parseFs(fs);
    if (f.local) {
        followLocal(*walk, joinPath(f.base, path), held);
        co_return;
    }
    if (depth > kMaxRemoteDepth || ++walk->visits > kMaxRemoteVisits) {
        giveUp(*walk, QStringLiteral("remotes lead to each other"));
        co_return;
    }
    QJsonObject config;
    if (f.name.startsWith(QLatin1Char(':'))) {
        config.insert(QStringLiteral("type"), f.name.mid(1));
    } else if (walk->configs->contains(f.name)) {
        config = walk->configs->value(f.name);
    } else {
        QString failure;
        const std::optional<QJsonObject> read = co_await API::tryFetchRemoteDetails(f.name, &failure);
        if (!read) {
            giveUp(*walk, failure.isEmpty() ? QStringLiteral("rclone did not describe the remote") : failure);
            co_return;
        }
        config = *read;
        walk->configs->insert(f.name, config);
    }
    for (const QString &option : splitQuoted(f.options, QLatin1Char(','), true)) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        config.insert(eq < 0 ? option : option.left(eq), eq < 0 ? QStringLiteral("true") : option.mid(eq + 1));
    }
    const QString type = config.value(QLatin1String("type")).toString();
    const QString below = joinPath(f.base, path);
    if (type == QLatin1String("alias")) {
        co_await follow(walk, config.value(QLatin1String("remote")).toString(), below, depth + 1, held);
    } else if (type == QLatin1String("local")) {
        followLocal(*walk, below, held);
    } else if (type == QLatin1String("union")) {
        const QStringList upstreams =
            splitQuoted(config.value(QLatin1String("upstreams")).toString(), QLatin1Char(' '), false);
        for (QString upstream : upstreams) {
            for (const QLatin1String mode : {QLatin1String(":ro"), QLatin1String(":nc"), QLatin1String(":writeback")}) {
                if (upstream.endsWith(mode)) {
                    upstream.chop(mode.size());
                    break;
                }
            }
            co_await follow(walk, upstream, below, depth + 1, held);
        }
    } else if (type == QLatin1String("combine")) {
        // "dir=remote:path" each; the combine's root holds every upstream.
        const std::optional<QString> inside = RootGuard::normalisedPath(below);
        const QString first = inside ? inside->section(QLatin1Char('/'), 0, 0) : QString();
        const QString rest = inside ? inside->section(QLatin1Char('/'), 1) : QString();
        const QStringList upstreams =
            splitQuoted(config.value(QLatin1String("upstreams")).toString(), QLatin1Char(' '), false);
        for (const QString &entry : upstreams) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString dir = entry.left(eq);
            if (first.isEmpty())
                co_await follow(walk, entry.mid(eq + 1), QString(), depth + 1, true);
            else if (dir == first)
                co_await follow(walk, entry.mid(eq + 1), rest, depth + 1, held);
        }
    }
}

QCoro::Task<Reach> reachWith(Configs configs, QString fs, QString path)
{
    // A bare name here is a remote's ("left" for "left:"), where rclone
    // would read a path relative to its working folder.
    if (!fs.isEmpty() && !fs.startsWith(QLatin1Char('/')) && !fs.contains(QLatin1Char(':')))
        fs += QLatin1Char(':');
    auto walk = std::make_shared<Walk>();
    walk->configs = std::move(configs);
    co_await follow(walk, fs, path, 0, false);
    co_return walk->reach;
}

std::optional<RootGuard::Hit> judge(const QString &place, const Reach &r)
{
    if (!r.unresolved.isEmpty())
        return RootGuard::Hit{RootGuard::Hit::Kind::unresolved, place, r.unresolved};
    if (auto hit = RootGuard::checkLocalFolders(place, r.folders))
        return hit;
    return RootGuard::checkLocalFolders(place, r.held, true);
}
} // namespace

QCoro::Task<Reach> reach(QString fs, QString path)
{
    co_return co_await reachWith(std::make_shared<QHash<QString, QJsonObject>>(), fs, path);
}

QCoro::Task<std::optional<RootGuard::Hit>> checkReach(QString fs, QString path)
{
    const Reach r = co_await reach(fs, path);
    co_return judge(RootGuard::placeText(fs, path), r);
}

QCoro::Task<std::optional<RootGuard::Hit>> check(QString fs, QString path)
{
    if (const std::optional<RootGuard::Hit> hit = RootGuard::check(fs, path))
        co_return hit;
    co_return co_await checkReach(fs, path);
}

QCoro::Task<std::optional<RootGuard::Hit>> checkItems(QList<FileItemPtr> items)
{
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        if (const std::optional<RootGuard::Hit> hit = RootGuard::checkItem(*item))
            co_return hit;
    }
    // Items of one remote ask rclone about it once.
    const Configs configs = std::make_shared<QHash<QString, QJsonObject>>();
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        const QString remote = item->Remote.value_or(QString());
        const Reach r = co_await reachWith(configs, remote, item->Path);
        if (const std::optional<RootGuard::Hit> hit = judge(RootGuard::placeText(remote, item->Path), r))
            co_return hit;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<RootGuard::Hit>> checkDestination(QString fs, QString path)
{
    const std::optional<RootGuard::Hit> text = RootGuard::check(fs, path);
    if (text && text->kind == RootGuard::Hit::Kind::leavesRoot)
        co_return text;
    co_return co_await checkReach(fs, path);
}

namespace {
// Whether `folder` (absolute) is the home folder of this machine, as written
// or with its links followed.
bool isHomeFolder(const QString &folder)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString cleaned = QDir::cleanPath(folder);
    return cleaned == home || cleaned == followedLocalPath(home).value_or(home);
}
} // namespace

QString refusalText(const RootGuard::Hit &hit)
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString &place = hit.place;
    const QString &folder = hit.rootFolder;
    const bool system = QDir::cleanPath(folder) == QLatin1String("/");
    QString what;
    switch (hit.kind) {
    case RootGuard::Hit::Kind::unresolved:
        return t.placeNotFollowed(place, hit.detail);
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

void setConfinedRoot(const QString &root)
{
    confinedRoot() = root;
}

} // namespace PlaceGuard
