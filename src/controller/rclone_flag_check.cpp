#include "controller/rclone_flag_check.h"

#include "db/executable_memo.h"
#include "db/preferences.h"
#include "platform/process_launch.h"
#include "util/dprint.h"
#include "util/rclone_flag_rules.h"
#include "util/rclone_flags.h"
#include "util/signal_latch.h"
#include "util/started_task.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


namespace RcloneFlagCheck {
namespace {
const QString kFlags = QStringLiteral("flags");
const QString kAttempt = QStringLiteral("attempt");
const QString kBackendFlags = QStringLiteral("backendFlags");
const QString kPathFlags = QStringLiteral("pathFlags");

QString preferenceKey()
{
    return QString::fromLatin1(kPreferenceKey);
}

// Whether rclone parses `flags` for its rc server: "--help" last makes it
// print its help instead of serving, whatever the flags before say.
QCoro::Task<std::optional<bool>> accepts(QString executable, QStringList flags, QStringList environment)
{
    if (flags.isEmpty() && environment.isEmpty())
        co_return true;
    const QStringList arguments = QStringList{QStringLiteral("rcd")} + flags + QStringList{QStringLiteral("--help")};
    const ProcessResult run = co_await runProgram(executable, arguments, kAskLimit, environment);
    if (!run.started || run.timedOut) {
        appLogWarning(QStringLiteral("Could not ask %1 about the global flags: %2").arg(executable, run.error));
        co_return std::nullopt;
    }
    co_return run.exitCode == 0;
}

// The flags of a text that are options of an executable's backends.
struct BackendOptions {
    QSet<QString> backendFlags;
    QSet<QString> pathFlags; // among them, those that change what paths name
};

// The flags of `globalFlags` that are backend options of `executable`, as
// its own list of its backends says; nullopt when it could not be asked.
QCoro::Task<std::optional<BackendOptions>> backendOptionsOf(QString executable, QString globalFlags)
{
    const QList<RcloneFlag> flags = readRcloneFlags(splitRcloneFlags(globalFlags)).flags;
    BackendOptions found;
    if (flags.isEmpty())
        co_return found;
    const QStringList arguments{QStringLiteral("config"), QStringLiteral("providers")};
    const ProcessResult run = co_await runProgram(executable, arguments, kAskLimit);
    QJsonParseError error;
    const QJsonDocument list = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (!run.started || run.exitCode != 0 || error.error != QJsonParseError::NoError || !list.isArray()) {
        appLogWarning(QStringLiteral("Could not ask %1 about its backends' options: %2")
                          .arg(executable, run.started ? QStringLiteral("exit code %1").arg(run.exitCode) : run.error));
        co_return std::nullopt;
    }
    const QSet<QString> backend = rcloneBackendFlags(list.array());
    const QSet<QString> paths = rclonePathFlags(list.array());
    for (const RcloneFlag &f : flags) {
        // A flag without a value goes to the command line whatever it is.
        if (f.value && backend.contains(f.name))
            found.backendFlags.insert(f.name);
        if (paths.contains(f.name))
            found.pathFlags.insert(f.name);
    }
    co_return found;
}

// The first start attempt whose flags `executable` accepts, the flags in
// `backend` given through its environment; nullopt when it could not be asked.
QCoro::Task<std::optional<Attempt>> acceptedAttempt(QString executable, QString globalFlags, BackendOptions backend)
{
    const QString markers = QString::fromLatin1(kDirectoryMarkersFlag);
    const RcloneGlobalFlags flags = readGlobalFlags(globalFlags, backend.backendFlags, backend.pathFlags);
    QStringList withoutMarkers = flags.arguments;
    withoutMarkers.removeAll(markers);
    // Both questions at once: each costs an rclone start-up.
    const bool askWithout = globalFlags.contains(markers);
    QCoro::Task<std::optional<bool>> all = accepts(executable, flags.arguments, flags.environment);
    std::optional<QCoro::Task<std::optional<bool>>> without;
    if (askWithout)
        without.emplace(accepts(executable, withoutMarkers, flags.environment));
    const std::optional<bool> allAccepted = co_await all;
    std::optional<bool> withoutAccepted;
    if (without)
        withoutAccepted = co_await *without;
    if (!allAccepted)
        co_return std::nullopt;
    if (*allAccepted)
        co_return Attempt::allFlags;
    if (!askWithout)
        co_return Attempt::noFlags;
    if (!withoutAccepted)
        co_return std::nullopt;
    co_return *withoutAccepted ? Attempt::withoutDirectoryMarkers : Attempt::noFlags;
}

// The flag text as the entry keeps it: a digest, since it may hold secrets.
QString flagsDigest(const QString &globalFlags)
{
    return QString::fromLatin1(QCryptographicHash::hash(globalFlags.toUtf8(), QCryptographicHash::Sha256).toHex());
}
} // namespace

std::optional<Verdict> stored(const Preferences &prefs, const QString &executable, const QString &globalFlags)
{
    const std::optional<QJsonObject> entry = ExecutableMemo::load(prefs, preferenceKey(), executable);
    // An entry without the backend options is of a time they were not told
    // apart: learned again.
    if (!entry || entry->value(kFlags) != QJsonValue(flagsDigest(globalFlags))
        || !entry->value(kBackendFlags).isArray() || !entry->value(kPathFlags).isArray())
        return std::nullopt;
    const int attempt = entry->value(kAttempt).toInt();
    if (attempt < int(Attempt::allFlags) || attempt > int(Attempt::noFlags))
        return std::nullopt;
    Verdict verdict{Attempt(attempt), {}, {}};
    for (const QJsonValue &name : entry->value(kBackendFlags).toArray())
        verdict.backendFlags.insert(name.toString());
    for (const QJsonValue &name : entry->value(kPathFlags).toArray())
        verdict.pathFlags.insert(name.toString());
    return verdict;
}

void store(Preferences &prefs, const QString &executable, const QString &globalFlags, const Verdict &verdict)
{
    const auto sorted = [](const QSet<QString> &names) {
        QStringList list(names.begin(), names.end());
        list.sort();
        return QJsonArray::fromStringList(list);
    };
    ExecutableMemo::save(prefs, preferenceKey(), executable,
                         QJsonObject{{kFlags, flagsDigest(globalFlags)},
                                     {kAttempt, int(verdict.attempt)},
                                     {kBackendFlags, sorted(verdict.backendFlags)},
                                     {kPathFlags, sorted(verdict.pathFlags)}});
}

QCoro::Task<std::optional<Verdict>> learn(QString executable, QString globalFlags)
{
    const std::optional<BackendOptions> backend = co_await backendOptionsOf(executable, globalFlags);
    if (!backend)
        co_return std::nullopt;
    const std::optional<Attempt> attempt = co_await acceptedAttempt(executable, globalFlags, *backend);
    if (!attempt)
        co_return std::nullopt;
    co_return Verdict{*attempt, backend->backendFlags, backend->pathFlags};
}

struct Learning::Run {
    QString executable;
    QString globalFlags;
    std::optional<Verdict> verdict;
    SignalLatch done;
};

namespace {
QCoro::Task<> runLearning(std::shared_ptr<Learning::Run> run)
{
    run->verdict = co_await learn(run->executable, run->globalFlags);
    if (run->verdict)
        store(Preferences::instance(), run->executable, run->globalFlags, *run->verdict);
    run->done.release();
}
} // namespace

Learning::Learning() = default;
Learning::~Learning() = default;

std::shared_ptr<Learning::Run> Learning::run(const QString &executable, const QString &globalFlags)
{
    // Only a learning under way is shared: an ended one may be of the
    // executable as it was.
    if (_run && !_run->done.isReleased() && _run->executable == executable && _run->globalFlags == globalFlags)
        return _run;
    _run = std::make_shared<Run>();
    _run->executable = executable;
    _run->globalFlags = globalFlags;
    startTask(runLearning(_run), QStringLiteral("Learning rclone's flags"));
    return _run;
}

void Learning::ahead(const QString &executable, const QString &globalFlags)
{
    if (!stored(Preferences::instance(), executable, globalFlags))
        run(executable, globalFlags);
}

QCoro::Task<std::optional<Verdict>> Learning::verdict(QString executable, QString globalFlags)
{
    if (const auto known = stored(Preferences::instance(), executable, globalFlags))
        co_return known;
    const std::shared_ptr<Run> learning = run(executable, globalFlags);
    QCoro::Task<bool> waiting = learning->done.wait();
    co_await waiting;
    co_return learning->verdict;
}
} // namespace RcloneFlagCheck
