/*
 * Finds out whether a place leads to the home folder, to a folder above it or to "/", by making a
 * randomly named file on disk and asking rclone for it through that place. markerAnswerOf is the
 * way in: it looks in the walk's memo, takes a lock and lets askMarker make a HomeMarker, put the
 * paths from markerLevels to rclone and pick the matching level; markerHit turns that level into a
 * refusal. A HomeMarker owns what it put on disk, so it has to outlive the replies. The round
 * count and the list of shared folders are plain statics, so markers must be created and dropped
 * on one thread.
 */
#include "controller/places/home_marker.h"

#include "controller/places/rclone_questions.h"
#include "platform/file_system_kind.h"
#include "util/json_map.h"
#include "util/secure_random.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

namespace PlaceGuard::detail {

QString markerFolder()
{
    const QString home = QDir::cleanPath(QDir::homePath());
    QString data = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // The slash belongs to the test so that a sibling does not pass: with the home folder
    // /home/ann, a data folder /home/anna/share is replaced by /home/ann/.local/share.
    if (!data.startsWith(home + QLatin1Char('/')))
        data = home + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Tarnvale/places");
}

std::shared_ptr<HomeMarker> HomeMarker::make(bool *noHome)
{
    auto marker = prepared(noHome);
    if (!marker)
        return nullptr;
    // 16 random bytes written as hex give the 32 characters of kTokenSize, the size askMarker
    // compares with.
    const QByteArray token = secureRandomBytes(kTokenSize / 2).toHex();
    marker->path = markerFolder() + QStringLiteral("/seen-") + QString::fromLatin1(secureRandomBytes(12).toHex());
    QFile file(confinedRoot() + marker->path);
    // NewOnly makes the open fail on an existing file instead of overwriting it. The file is
    // closed, and so flushed, when make returns, before askMarker puts its first question.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(token) != token.size())
        return nullptr;
    // `path` is what rclone is asked for and has no confined root in front; `_made` holds the
    // paths this process itself uses, so it has.
    marker->_made = {confinedRoot() + marker->path};
    return marker;
}

std::shared_ptr<HomeMarker> HomeMarker::makeProbe()
{
    bool noHome = false;
    auto probe = prepared(&noHome);
    QString base = markerFolder();
    if (noHome) {
        const std::optional<QString> machineMarker = markerPath();
        if (!machineMarker)
            return nullptr;
        // prepared returned nothing here, so the object is built directly; its constructor still
        // counts it as a round.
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
    // Both folders are already listed in `_made`, so the outer one is taken away even when this
    // mkdir fails.
    if (!QDir().mkdir(probe->_made.last()))
        return nullptr;
    for (const QString &name : {QStringLiteral("/kept/file"), QStringLiteral("/\uff0e\uff0e")}) {
        QFile file(at + name);
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write("probe") != 5)
            return nullptr;
        probe->_made.append(at + name);
    }
    // The target is relative, so the link leads to the "kept" beside it whether or not the path is
    // seen with the confined root in front.
    if (!QFile::link(QStringLiteral("kept"), at + QStringLiteral("/link")))
        return nullptr;
    probe->_made.append(at + QStringLiteral("/link"));
    return probe;
}

HomeMarker::~HomeMarker()
{
    // Files and links are removed, folders only when empty: nothing a
    // link leads to.
    while (!_made.isEmpty()) {
        const QString item = _made.takeLast();
        // The link test comes first because isDir follows links: the probe's "link" would count as
        // a folder, and rmdir would not remove it.
        if (QFileInfo(item).isSymLink() || !QFileInfo(item).isDir())
            QFile::remove(item);
        else
            QDir().rmdir(item);
    }
    // Rounds share the folders prepared made. If A made them while B still runs, the end of A
    // takes the count from 2 to 1 and leaves them; the end of B takes it to 0 and clears the list.
    if (--rounds() > 0)
        return;
    // Only an empty folder goes (one another process made its file in stays).
    while (!made().isEmpty())
        QDir().rmdir(made().takeLast());
}

HomeMarker::HomeMarker()
{
    ++rounds();
}

std::shared_ptr<HomeMarker> HomeMarker::prepared(bool *noHome)
{
    *noHome = false;
    const QString root = confinedRoot();
    const QString home = QDir::cleanPath(QDir::homePath());
    if (!QFileInfo(root + home).isDir()) {
        *noHome = true;
        return nullptr;
    }
    // Created before the folders, so that a failed mkdir below drops it and its destructor removes
    // those already made, unless another round is under way.
    auto marker = std::shared_ptr<HomeMarker>(new HomeMarker());
    // The folders below the home folder that are missing, made in order.
    const QString folder = markerFolder();
    const auto nextSlash = [&folder](qsizetype from) { return folder.indexOf(QLatin1Char('/'), from); };
    // Walks the path one slash at a time. With the home folder /home/ann the search starts at
    // index 10, finds the slash at 16 and checks /home/ann/.local; when no slash is left, `at` is
    // -1, the whole folder is checked and the loop ends.
    for (qsizetype at = nextSlash(home.size() + 1);; at = nextSlash(at + 1)) {
        const QString part = root + (at < 0 ? folder : folder.left(at));
        if (!QFileInfo::exists(part)) {
            if (!QDir().mkdir(part))
                return nullptr;
            // A folder that was there before is not listed, so the cleanup does not try to remove
            // it.
            made().append(part);
        }
        if (at < 0)
            break;
    }
    return marker;
}

int &HomeMarker::rounds()
{
    static int count = 0;
    return count;
}

QStringList &HomeMarker::made()
{
    // prepared appends outer folders before inner ones, so taking from the end removes the deepest
    // first.
    static QStringList folders;
    return folders;
}

namespace {
// The levels the marker is asked for: "/" and every folder down to the
// home folder, as written and with its links followed, each with the rest
// of the marker's path below it.
QList<QPair<QString, MarkerAnswer>> markerLevels(const QString &marker)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    // With "/" as the home folder there are no levels between, and the one question left is
    // whether the place is "/".
    if (home == QLatin1String("/"))
        return {{marker.mid(1), MarkerAnswer::system}};
    const QString below = marker.mid(home.size());
    const QStringList homes = homeFolders();
    QList<QPair<QString, MarkerAnswer>> levels;
    // Two forms of the home folder can give the same rest, as they do for the home level itself;
    // the first answer stands and rclone is asked once.
    const auto add = [&levels](const QString &rest, MarkerAnswer answer) {
        for (const auto &level : std::as_const(levels)) {
            if (level.first == rest)
                return;
        }
        levels.append({rest, answer});
    };
    for (const QString &h : std::as_const(homes)) {
        const QString path = h + below;
        // For /home/ann, index 0 gives "home/ann/..." as system and index 5 gives "ann/..." as
        // holdsHome; the next search returns -1. The home level is added after the loop.
        for (qsizetype at = 0; at >= 0 && at < h.size(); at = h.indexOf(QLatin1Char('/'), at + 1))
            add(path.mid(at + 1), at == 0 ? MarkerAnswer::system : MarkerAnswer::holdsHome);
        add(below.mid(1), MarkerAnswer::home);
    }
    return levels;
}

// Asks rclone for a new marker through `place` at every level, each below
// the place as the call that acts on it writes it; nullopt (and `failure`)
// when the marker could not be made or rclone did not answer.
QCoro::Task<std::optional<MarkerAnswer>> askMarker(Place place, QString *failure)
{
    bool noHome = false;
    // Held to the end of the coroutine, so the file stays on disk until the replies are in.
    const std::shared_ptr<HomeMarker> marker = HomeMarker::make(&noHome);
    if (noHome)
        co_return MarkerAnswer::none;
    if (!marker) {
        *failure = QStringLiteral("the file to ask rclone about could not be made below the home folder");
        co_return std::nullopt;
    }
    const QList<QPair<QString, MarkerAnswer>> levels = markerLevels(marker->path);
    // Side by side: one round trip for all levels.
    std::vector<QCoro::Task<Answer>> asked;
    // QCoro runs a task as soon as it is called, so the requests are under way before the first
    // co_await below.
    for (const auto &level : levels)
        asked.push_back(askAbout(place.child(level.first), QStringLiteral("operations/stat")));
    MarkerAnswer answer = MarkerAnswer::none;
    bool answered = true;
    for (size_t i = 0; i < asked.size(); ++i) {
        const Answer reply = co_await asked[i];
        if (reply.transportFailed) {
            answered = false;
            *failure = QStringLiteral("rclone did not answer whether the place is the home folder: ") + reply.error;
            continue;
        }
        // An error of rclone's (a path it cannot look into) finds nothing.
        const QJsonObject item = reply.ok() ? reply.object->value(QLatin1String("item")).toObject() : QJsonObject();
        // The defaults -1 and true make an item without these fields count as not found. The first
        // match in the order of markerLevels wins.
        if (answer == MarkerAnswer::none && item.value(QLatin1String("Size")).toInteger(-1) == HomeMarker::kTokenSize
            && !item.value(QLatin1String("IsDir")).toBool(true))
            answer = levels[qsizetype(i)].second;
    }
    // One lost reply voids the round, even if another level matched.
    if (!answered)
        co_return std::nullopt;
    co_return answer;
}
} // namespace

QCoro::Task<std::optional<MarkerAnswer>> markerAnswerOf(std::shared_ptr<Walk> walk, Place place)
{
    const std::optional<Machine> m = co_await machineOf(walk);
    if (!m)
        co_return std::nullopt;
    // The marker lies on this machine.
    if (!m->here)
        co_return MarkerAnswer::none;
    const JsonMap fields = placeFields(place);
    const QString key = QString::fromUtf8(fields.toJson());
    Memo &memo = *walk->memo;
    memo.currentConfigs();
    if (const auto it = memo.markerAnswers.constFind(key); it != memo.markerAnswers.cend())
        co_return MarkerAnswer(*it);
    // Another judgement may have stored the answer while this one waited for the lock, so the memo
    // is looked up again before a file is made.
    auto guard = co_await memo.askingMarkers.scopedLock();
    memo.currentConfigs();
    if (const auto it = memo.markerAnswers.constFind(key); it != memo.markerAnswers.cend())
        co_return MarkerAnswer(*it);
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<MarkerAnswer> answer = co_await askMarker(place, &failure);
    if (!answer) {
        giveUp(*walk, failure);
        co_return std::nullopt;
    }
    memo.currentConfigs();
    // If the generation moved on during the question, the answer still goes to this caller but is
    // not kept for later ones.
    if (memo.generation == generation)
        memo.markerAnswers.insert(key, int(*answer));
    co_return answer;
}

// The last field tells refusalText which root is meant: "/" or the home folder. A place above the
// home folder gets holdsRoot instead of root.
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

} // namespace PlaceGuard::detail
