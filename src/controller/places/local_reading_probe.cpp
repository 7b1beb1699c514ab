/*
 * Finds out whether rclone reads local paths through a given fs otherwise than by default, by
 * comparing two listings of a small folder made for the purpose. probeAnswerOf is the way in: it
 * makes sure the files are on this machine and the backends are loaded, looks in the memo, and
 * under a lock lets askProbe list the folder through the fs as it is and with the options from the
 * memo. Equal listings give an empty answer; a difference is traced back to option names. Failures
 * travel as a text beside nullopt and end in giveUp.
 */
#include "controller/places/local_reading_probe.h"

#include "controller/places/rclone_questions.h"
#include "controller/places/home_marker.h"
#include "util/json_map.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace PlaceGuard::detail {

namespace {
// or without options), with `options` written after the remote's name.
QString probeFs(const QString &fs, const QString &probe, const QList<PathOption> &options)
{
    // Options can only follow a remote's name, so a plain local path gets ":local" when there are
    // some. With copy_links set to false, "" and /p become ":local,copy_links='false':/p"; without
    // options the result is just /p.
    QString name = fs.isEmpty() && !options.isEmpty() ? QStringLiteral(":local") : fs;
    for (const PathOption &option : options) {
        QString value = option.second;
        // A quote inside a quoted value is written twice, so that it does not end the value early.
        value.replace(QLatin1Char('\''), QStringLiteral("''"));
        name += QLatin1Char(',') + option.first + QStringLiteral("='") + value + QLatin1Char('\'');
    }
    return name.isEmpty() ? probe : name + QLatin1Char(':') + probe;
}

// The entries of the folder `text` (a one-text place) as rclone lists them
// ("name", a folder's "name/"); nullopt (and `failure`) when it could not.
QCoro::Task<std::optional<QSet<QString>>> probeListing(ConnectionInfoPtr c, QString text, QString *failure)
{
    const std::optional<Place> place = Place::parse(c, text);
    Answer reply;
    if (place)
        reply = co_await askAbout(*place, QStringLiteral("operations/list"));
    const std::optional<QJsonObject> &obj = reply.object;
    // An empty array passes and gives an empty set; a reply without a "list" array is a failure,
    // even with status 200.
    if (reply.status != 200 || !obj || !obj->value(QLatin1String("list")).isArray()) {
        // The missing place is tested first because no question was sent then and the reply holds
        // nothing to report.
        const QString why = !place                ? QStringLiteral("the folder cannot be named")
                            : reply.transportFailed ? reply.error
                            : obj                   ? obj->value(QLatin1String("error")).toString()
                                                    : reply.error;
        *failure = QStringLiteral("rclone could not list the folder made to ask whether it follows links there")
                   + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        co_return std::nullopt;
    }
    QSet<QString> entries;
    const QJsonArray list = obj->value(QLatin1String("list")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject item = v.toObject();
        // The slash lets the comparison tell a link listed as a folder ("link/") from an entry of
        // the same name that is not one.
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
    // Keeps the folder on disk until both listings are in.
    const std::shared_ptr<HomeMarker> probe = HomeMarker::makeProbe();
    if (!probe) {
        *failure = QStringLiteral("the folder to ask rclone about could not be made");
        co_return std::nullopt;
    }
    // Side by side.
    QCoro::Task<std::optional<QSet<QString>>> asIs = probeListing(c, probeFs(fs, probe->path, {}), failure);
    QCoro::Task<std::optional<QSet<QString>>> byDefault = probeListing(c, probeFs(fs, probe->path, options), failure);
    const std::optional<QSet<QString>> read = co_await asIs;
    // Both are awaited before either is checked: returning after the first would remove the folder
    // while the second may still be listing it.
    const std::optional<QSet<QString>> expected = co_await byDefault;
    if (!read || !expected)
        co_return std::nullopt;
    if (*read == *expected)
        co_return QString();
    // The link listed as a folder: followed; else a name read otherwise.
    const bool followed = read->contains(QStringLiteral("link/")) && !expected->contains(QStringLiteral("link/"));
    QStringList named;
    for (const PathOption &option : std::as_const(options)) {
        // Picks the options that fit the difference. With copy_links and encoding, a followed link
        // names copy_links (false != true), and any other difference names encoding (true !=
        // false).
        if ((option.first == QLatin1String("encoding")) != followed)
            named << option.first;
    }
    // An empty text would mean "as by default", so when no option fits, the first one is named.
    // This needs a list that is not empty, which probeAnswerOf checks beforehand.
    co_return named.isEmpty() ? options.first().first : named.join(QStringLiteral(", "));
}
} // namespace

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
    // Waiting for the lock may take as long as another probe, which may have answered for this fs,
    // hence the second lookup.
    auto guard = co_await memo.askingProbes.scopedLock();
    memo.currentConfigs();
    if (const auto it = memo.probeAnswers.constFind(fs); it != memo.probeAnswers.cend())
        co_return *it;
    // Read after loadBackends has succeeded; without options there is nothing to compare, and no
    // folder is made.
    const QList<PathOption> options = memo.pathOptions.value(QStringLiteral("local"));
    if (options.isEmpty())
        co_return QString();
    const quint64 generation = memo.generation;
    QString failure;
    const std::optional<QString> answer = co_await askProbe(walk->connection, fs, options, &failure);
    // A failure is not stored, so a later walk asks again; pathsHit reads the reason from this
    // walk's reach.
    if (!answer) {
        giveUp(*walk, failure);
        co_return std::nullopt;
    }
    memo.currentConfigs();
    // An answer found under an older generation is returned but not stored, since it may not hold
    // for the current remote list.
    if (memo.generation == generation)
        memo.probeAnswers.insert(fs, *answer);
    co_return answer;
}

} // namespace PlaceGuard::detail
