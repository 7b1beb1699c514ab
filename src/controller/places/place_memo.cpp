#include "controller/places/place_memo.h"

#include "controller/places/rclone_questions.h"
#include "platform/file_system_kind.h"
#include "util/json_map.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"
#include "util/secure_random.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace PlaceGuard::detail {

QString &confinedRoot()
{
    static QString root;
    return root;
}

QHash<QString, QJsonObject> &Memo::currentConfigs()
{
    if (generation != remoteListGeneration()) {
        configs.clear();
        markerAnswers.clear();
        probeAnswers.clear();
        hostsHere.clear();
        servedAnswers.clear();
        slashReadings.clear();
        generation = remoteListGeneration();
    }
    return configs;
}

namespace {
QString connectionKey(const ConnectionInfoPtr &c)
{
    return c ? c->remoteAddress + QLatin1Char('\n') + c->userName : QString();
}
} // namespace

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

QStringList homeFolders()
{
    const QString home = QDir::cleanPath(QDir::homePath());
    QStringList homes{home};
    const std::optional<QString> followed = followedLocalPath(home, confinedRoot());
    if (followed && QDir::cleanPath(*followed) != home)
        homes << QDir::cleanPath(*followed);
    return homes;
}

// The file an rclone is asked to find, in a folder only this user reads,
// under a name nobody guesses; made once (per confined root).
namespace {
struct Marker {
    QString root;
    std::unique_ptr<QTemporaryDir> dir;
    QString path; // as the rclone sees it
};
} // namespace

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

namespace {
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
    const Answer paths = co_await ask(c, QStringLiteral("config/paths"), JsonMap());
    if (paths.ok()) {
        const QStringList out{paths.object->value(QLatin1String("config")).toString(),
                              paths.object->value(QLatin1String("cache")).toString()};
        if (!homesOf(out).isEmpty())
            co_return out;
    }
    if (paths.transportFailed) {
        *failure = paths.error;
        co_return std::nullopt;
    }
    // With a config file named, rclone makes no config folder of its own
    // there; the cache folder it prints still lies below the home folder.
    JsonMap body;
    body.insert(QStringLiteral("command"), QStringLiteral("config"));
    body.insert(QStringLiteral("arg"), QJsonArray{QStringLiteral("paths")});
    body.insert(QStringLiteral("opt"), QJsonObject{{QStringLiteral("config"), QStringLiteral("/dev/null")}});
    const Answer command = co_await ask(c, QStringLiteral("core/command"), body, Wait::Long);
    const std::optional<QJsonObject> obj = command.status == 200 ? command.object : std::nullopt;
    if (!obj || obj->value(QLatin1String("error")).toBool(true)) {
        *failure = command.transportFailed ? command.error : QStringLiteral("rclone did not tell its paths");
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
} // namespace

QCoro::Task<Machine> askMachine(ConnectionInfoPtr c)
{
    Machine m;
    const std::optional<QString> marker = markerPath();
    if (!marker) {
        m.unresolved = QStringLiteral("the file to ask rclone about could not be made");
        co_return m;
    }
    const std::optional<Place> at = Place::read(c, QStringLiteral("/"), *marker);
    if (!at) {
        m.unresolved = QStringLiteral("the file to ask rclone about could not be named");
        co_return m;
    }
    const Answer stat = co_await askAbout(*at, QStringLiteral("operations/stat"));
    const std::optional<QJsonObject> &obj = stat.object;
    // An rclone that cannot look there (its own error) does not see it.
    const bool answered = obj && (stat.status == 200 ? obj->contains(QLatin1String("item"))
                                                      : obj->contains(QLatin1String("error")));
    if (!answered) {
        m.unresolved = QStringLiteral("rclone did not say whether it sees this machine's files")
                       + (stat.transportFailed ? QStringLiteral(": ") + stat.error : QString());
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

QStringList rootsOf(const ConnectionInfoPtr &c)
{
    const std::shared_ptr<Memo> memo = memoOf(c);
    if (memo->machine && !memo->machine->here)
        return memo->machine->roots;
    return thisMachineRoots();
}

} // namespace PlaceGuard::detail
