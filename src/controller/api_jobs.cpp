// The job-starting calls and the job status, statistics and transfer calls of API.

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/jobs/job_run_plan.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_alert.h"

#include "l10n/localization_scope.h"
#include "model/root_guard.h"
#include "util/dprint.h"
#include "service/jobs/job_outcome.h"
#include "util/async_mutex.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {
const QString kJobInfo = QStringLiteral("INFO");
const QString kJobError = QStringLiteral("ERROR");

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A start refused before anything was sent, for the screen that asked
// (`handle`): the job alert, whatever the network-error setting.
void alertRefusal(QPointer<QObject> handle, const QString &text)
{
    if (handle)
        JobAlert::show(handle, AppLocalizations::of().jobNotStartedTitle(), text);
}

// The last line against destroying a root: an error line and an
// operation-log row say in English what was refused, the job alert says it
// as the guard says it everywhere; no call is made.
void refuseRootAction(const RootGuard::Hit &hit, const QString &action, const QString &method,
                      const QString &operation, QPointer<QObject> handle)
{
    const QString why = RootGuard::describe(hit, action);
    appLogError(method + QStringLiteral(" - Error: ") + why);
    // A place rclone could not describe (no answer, a garbled one) failed
    // like a call that got no answer.
    const OperationStatus status =
        hit.kind == RootGuard::Hit::Kind::unresolved ? OperationStatus::exception : OperationStatus::failed;
    addAPICallLog(handle, kJobError, operation, status, why, false);
    alertRefusal(handle, PlaceGuard::refusalText(hit));
}

// Why a call naming `places` is not sent: a remote given with options of
// its own ("remote,url=...:") would connect wherever they say, with the
// remote's credentials. nullopt when none is.
std::optional<QString> remoteOptionsRefusal(const QStringList &places)
{
    for (const QString &place : places) {
        if (hasRemoteOptions(place))
            return AppLocalizations::of().remoteOptionsRefused(remoteNameWithoutOptions(place));
    }
    return std::nullopt;
}

}

// ---- Bodies ------------------------------------------------------------------------

QString API::exactIncludePattern(const QString &path)
{
    static const QString special = QStringLiteral("\\*?[]{}");
    QString out = QStringLiteral("/");
    for (const QChar c : removeLeadingSlash(path)) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

int API::folderDepth(const QString &folderPath)
{
    if (folderPath.isEmpty())
        return 1;
    // A backslash separates only on a Windows connection; elsewhere it is part of a name.
    return static_cast<int>(convertToPosixPath(folderPath).split(QLatin1Char('/')).size()) + 1;
}

std::optional<qint64> API::extractJobId(const QVariant &result)
{
    if (result.typeId() == QMetaType::LongLong || result.typeId() == QMetaType::Int)
        return result.toLongLong();
    if (result.typeId() == QMetaType::QVariantMap) {
        const QVariant id = result.toMap().value(QStringLiteral("jobId"));
        if (id.typeId() == QMetaType::LongLong || id.typeId() == QMetaType::Int)
            return id.toLongLong();
    }
    return std::nullopt;
}

// ---- The frame of a job-starting call ----------------------------------------------------

QCoro::Task<API::JobStart> API::startJob(JobCall call, JsonMap body, QPointer<QObject> handle,
                                         ConnectionInfoPtr connection)
{
    QStringList places;
    for (const char *key : {"srcFs", "dstFs", "fs", "path1", "path2"})
        places << body.value(QLatin1String(key)).toString();
    if (const std::optional<QString> why = remoteOptionsRefusal(places)) {
        appLogError(call.method + QStringLiteral(" - Error: ") + *why);
        addAPICallLog(handle, kJobError, call.operation, OperationStatus::failed, *why, false);
        alertRefusal(handle, *why);
        co_return JobStart{};
    }
    const QByteArray bodyText = body.toJson();
    const Reply reply = co_await postTo(connection, call.endpoint, bodyText, Timing::Short);
    JobStart out;
    out.status = reply.status;
    QString error = reply.error;
    if (!reply.transportFailed() && reply.status != 200) {
        appLogError(call.failLine + QString::number(reply.status));
        // A start rclone refused reads in rclone's own words, in the job
        // alert: rclone answered, so no network failed.
        QString ignored;
        const auto said = decodeObject(reply.body, &ignored);
        const QString why = said ? said->value(QLatin1String("error")).toString() : QString();
        const QString reason = why.isEmpty() ? QString() : bodyExcerpt(why.toUtf8());
        addAPICallLog(handle, kJobError, call.operation, OperationStatus::failed,
                      QStringLiteral("Status Code: ") + QString::number(reply.status)
                          + (reason.isEmpty() ? QString() : QLatin1Char('\n') + reason),
                      false);
        const AppLocalizations &t = AppLocalizations::of();
        alertRefusal(handle, reason.isEmpty() ? t.jobStartRefusedNoReason(reply.status)
                                              : t.jobStartRefused(reply.status, reason));
        co_return out;
    }
    if (!reply.transportFailed()) {
        if (const auto obj = decodeObject(reply.body, &error)) {
            const QJsonValue id = obj->value(QLatin1String("jobid"));
            const bool integral = id.isDouble() && id.toDouble() == static_cast<double>(id.toInteger());
            if (id.isUndefined() || integral) {
                out.result = integral ? id.toInteger() : 0;
                addAPICallLog(handle, kJobInfo, call.operation, OperationStatus::success,
                              bodyExcerpt(compact(*obj).toUtf8()));
                co_return out;
            }
            error = QStringLiteral("FormatException: \"jobid\" is not an integer");
        }
    }
    out.result = -1;
    out.status = 0;
    const bool tooMany = logTransportError(call.method, error, call.tooManyFilesDialog);
    if (!(tooMany && call.tooManyFilesDialog) && handle)
        addAPICallLog(handle, kJobError, call.operation, OperationStatus::exception, error, true);
    co_return out;
}

QCoro::Task<std::optional<CheckedPlace>> API::checkedPlace(PlaceGuard::Action action, Place place, QString method,
                                                          QString operation, QPointer<QObject> handle)
{
    const PlaceGuard::Judged<CheckedPlace> judged = co_await PlaceGuard::judge(action, std::move(place));
    if (judged.hit)
        reportRefusal(*judged.hit, PlaceGuard::actionText(action), method, operation, handle);
    co_return judged.checked;
}

QCoro::Task<std::optional<CheckedPair>> API::checkedPair(PlaceGuard::PairAction action, Place source,
                                                        Place destination, QString method, QString operation,
                                                        QPointer<QObject> handle)
{
    const PlaceGuard::Judged<CheckedPair> judged =
        co_await PlaceGuard::judge(action, std::move(source), std::move(destination));
    if (judged.hit)
        reportRefusal(*judged.hit, PlaceGuard::actionText(action), method, operation, handle);
    co_return judged.checked;
}

QCoro::Task<std::optional<CheckedPlace>> API::checkedPlaceAt(PlaceGuard::Action action, ConnectionInfoPtr connection,
                                                            QString remote, QString path, QString method,
                                                            QString operation, QPointer<QObject> handle)
{
    RootGuard::Hit hit;
    std::optional<Place> place = Place::read(connection, remote, path, &hit);
    if (!place) {
        reportRefusal(hit, PlaceGuard::actionText(action), method, operation, handle);
        co_return std::nullopt;
    }
    co_return co_await checkedPlace(action, std::move(*place), method, operation, handle);
}

namespace {
// The two places of a transfer as read (the destination is read only once
// the source could be), judged together; a place that could not be read is
// refused as `hit` says.
QCoro::Task<std::optional<CheckedPair>> checkedReadPair(PlaceGuard::PairAction action, std::optional<Place> source,
                                                        std::optional<Place> destination, RootGuard::Hit hit,
                                                        QString method, QString operation, QPointer<QObject> handle)
{
    if (!source || !destination) {
        API::reportRefusal(hit, PlaceGuard::actionText(action), method, operation, handle);
        co_return std::nullopt;
    }
    co_return co_await API::checkedPair(action, std::move(*source), std::move(*destination), method, operation,
                                        handle);
}
} // namespace

QCoro::Task<std::optional<CheckedPair>> API::checkedPairAt(PlaceGuard::PairAction action, ConnectionInfoPtr connection,
                                                          QString srcRemote, QString srcPath, QString dstRemote,
                                                          QString dstPath, QString method, QString operation,
                                                          QPointer<QObject> handle)
{
    RootGuard::Hit hit;
    std::optional<Place> source = Place::read(connection, srcRemote, srcPath, &hit);
    std::optional<Place> destination = source ? Place::read(connection, dstRemote, dstPath, &hit) : std::nullopt;
    co_return co_await checkedReadPair(action, std::move(source), std::move(destination), hit, method, operation,
                                       handle);
}

QCoro::Task<std::optional<CheckedPair>> API::checkedPairOfTexts(PlaceGuard::PairAction action,
                                                               ConnectionInfoPtr connection, QString source,
                                                               QString destination, QString method, QString operation,
                                                               QPointer<QObject> handle)
{
    RootGuard::Hit hit;
    std::optional<Place> from = Place::parse(connection, source, &hit);
    std::optional<Place> to = from ? Place::parse(connection, destination, &hit) : std::nullopt;
    co_return co_await checkedReadPair(action, std::move(from), std::move(to), hit, method, operation, handle);
}

void API::reportRefusal(const RootGuard::Hit &hit, const QString &action, const QString &method,
                        const QString &operation, QPointer<QObject> handle)
{
    refuseRootAction(hit, action, method, operation, handle);
}

QCoro::Task<qint64> API::syncTransferJob(QString command, CheckedPair places, JobGroupType type,
                                         QPointer<QObject> handle)
{
    const QString endpoint = QStringLiteral("sync/") + command;
    // "syncCopyJob", "syncSyncJob".
    const QString method = QStringLiteral("sync") + command.left(1).toUpper() + command.mid(1) + QStringLiteral("Job");
    const QString srcFs = places.source().text();
    const QString dstFs = places.destination().text();
    appLogDebug(QStringLiteral(">>> API: %1: src=%2, dst=%3").arg(endpoint, redactedPlace(srcFs), redactedPlace(dstFs)));
    JsonMap config;
    config.insert(QStringLiteral("Transfers"), 4);
    config.insert(QStringLiteral("Checkers"), 8);
    config.insert(QStringLiteral("MultiThreadStreams"), 4);
    config.insert(QStringLiteral("Retries"), 3);
    config.insert(QStringLiteral("CheckSum"), false);
    JsonMap body;
    body.insert(QStringLiteral("srcFs"), srcFs);
    body.insert(QStringLiteral("dstFs"), dstFs);
    body.insert(QStringLiteral("createEmptySrcDirs"), true);
    body.insert(QStringLiteral("_async"), true);
    body.insert(QStringLiteral("_config"), config);
    body.insert(QStringLiteral("_filter"), JsonMap());
    const JobCall call{endpoint, jobGroupTypeText(type), method,
                       QStringLiteral("Failed to %1. Status Code: ").arg(endpoint)};
    const JobStart r = co_await startJob(call, body, handle, places.source().connection());
    co_return r.result;
}

QCoro::Task<qint64> API::syncCopyJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle)
{
    co_return co_await syncTransferJob(QStringLiteral("copy"), std::move(places), type, handle);
}

QCoro::Task<qint64> API::syncSyncJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle)
{
    co_return co_await syncTransferJob(QStringLiteral("sync"), std::move(places), type, handle);
}

QCoro::Task<QVariant> API::syncMoveJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle)
{
    const QString srcFs = places.source().text();
    const QString dstFs = places.destination().text();
    appLogDebug(QStringLiteral(">>> API: sync/move: src=%1, dst=%2").arg(redactedPlace(srcFs), redactedPlace(dstFs)));
    JsonMap body;
    body.insert(QStringLiteral("srcFs"), srcFs);
    body.insert(QStringLiteral("dstFs"), dstFs);
    body.insert(QStringLiteral("createEmptySrcDirs"), true);
    body.insert(QStringLiteral("deleteEmptySrcDirs"), true);
    body.insert(QStringLiteral("_async"), true);
    appLogDebug(QString::fromUtf8(redactSecretFlagValues(body.toJson())));
    const JobCall call{QStringLiteral("sync/move"), jobGroupTypeText(type), QStringLiteral("syncMoveJob"),
                       QStringLiteral("Failed to sync/move. Status Code: ")};
    const JobStart r = co_await startJob(call, body, handle, places.source().connection());
    if (r.result < 0 && r.status != 0) {
        co_return QVariantMap{{QStringLiteral("jobId"), qint64(-1)},
                              {QStringLiteral("jobGroupType"), jobGroupTypeText(type)},
                              {QStringLiteral("operationStatus"), operationStatusName(OperationStatus::failed)},
                              {QStringLiteral("statusCode"), r.status}};
    }
    co_return QVariant(r.result);
}

namespace {
JsonMap fileTransferBody(const CheckedPair &files, bool async)
{
    JsonMap body;
    body.insert(QStringLiteral("srcFs"), files.source().rcFs());
    body.insert(QStringLiteral("srcRemote"), files.source().rcPath());
    body.insert(QStringLiteral("dstFs"), files.destination().rcFs());
    body.insert(QStringLiteral("dstRemote"), files.destination().rcPath());
    body.insert(QStringLiteral("_async"), async);
    return body;
}

QString fileTransferLine(const QString &endpoint, const CheckedPair &files)
{
    return QStringLiteral(">>> API: %1: srcRemote=%2, srcPath=%3, dstRemote=%4, dstPath=%5")
        .arg(endpoint, redactedPlace(files.source().rcFs()), files.source().rcPath(),
             redactedPlace(files.destination().rcFs()), files.destination().rcPath());
}
}

QCoro::Task<qint64> API::copyFileJob(CheckedPair files, bool async, JobGroupType type, QPointer<QObject> handle)
{
    appLogDebug(fileTransferLine(QStringLiteral("operations/copyfile"), files));
    const JsonMap body = fileTransferBody(files, async);
    appLogDebug(QString::fromUtf8(redactSecretFlagValues(body.toJson())));
    const JobCall call{QStringLiteral("operations/copyfile"), jobGroupTypeText(type), QStringLiteral("copyFileJob"),
                       QStringLiteral("Failed to copy file. Status Code: "), true};
    const JobStart r = co_await startJob(call, body, handle, files.source().connection());
    co_return r.result;
}

QCoro::Task<qint64> API::moveFileJob(CheckedPair files, JobGroupType type, QPointer<QObject> handle)
{
    appLogDebug(fileTransferLine(QStringLiteral("operations/movefile"), files));
    const JsonMap body = fileTransferBody(files, true);
    appLogDebug(QString::fromUtf8(redactSecretFlagValues(body.toJson())));
    const JobCall call{QStringLiteral("operations/movefile"), jobGroupTypeText(type), QStringLiteral("moveFileJob"),
                       QStringLiteral("Failed to move file. Status Code: ")};
    const JobStart r = co_await startJob(call, body, handle, files.source().connection());
    co_return r.result;
}

namespace {
JsonMap fsRemoteBody(const Place &place, bool async)
{
    JsonMap body = API::placeFields(place);
    body.insert(QStringLiteral("_async"), async);
    return body;
}

const QString kDelete = QStringLiteral("Delete");
}

QCoro::Task<qint64> API::deleteFileJob(CheckedPlace file, QPointer<QObject> handle)
{
    appLogDebug(QStringLiteral(">>> API: deleteFileJob: fs=%1, remote=%2").arg(redactedPlace(file->rcFs()), file->rcPath()));
    const JobCall call{QStringLiteral("operations/deletefile"), kDelete, QStringLiteral("deleteFileJob"),
                       QStringLiteral("Failed to delete file. Status Code: ")};
    const JobStart r = co_await startJob(call, fsRemoteBody(file.place(), true), handle, file->connection());
    co_return r.result;
}

QCoro::Task<qint64> API::deleteMultipleFilesJob(CheckedPlace folder, QList<CheckedPlace> files, QPointer<QObject> handle)
{
    const QString folderPath = folder->rcPath();
    appLogDebug(QStringLiteral(">>> API: deleteMultipleFilesJob: fs=%1, path=%2, files=%3")
                    .arg(redactedPlace(folder->rcFs()), folderPath)
                    .arg(files.size()));
    if (files.isEmpty()) {
        // An empty include list would select every file of the root.
        appLogError(QStringLiteral("deleteMultipleFilesJob - Error: no files given"));
        co_return -1;
    }
    QJsonArray rules;
    for (const CheckedPlace &file : std::as_const(files)) {
        // The filter selects from the top of the folder's fs: only files of
        // that folder, on that fs, are selected as judged.
        if (!(file->parent() == folder.place()) || file->rcFs() != folder->rcFs() || file->atTop()) {
            appLogError(QStringLiteral("deleteMultipleFilesJob - Error: a file outside the folder: ")
                        + redactedPlace(file->shown()));
            co_return -1;
        }
        rules.append(exactIncludePattern(file->rcPath()));
    }
    JsonMap config;
    config.insert(QStringLiteral("MaxDepth"), folderDepth(folderPath));
    // One deleter: rclone 1.60's deleters each create the job's statistics
    // group when it is missing, and all but one of those groups are lost
    // with their counts, so a finished job could report fewer deletes (and
    // fewer transferred items) than it made.
    config.insert(QStringLiteral("Transfers"), 1);
    JsonMap filter;
    filter.insert(QStringLiteral("IncludeRule"), rules);
    JsonMap body;
    body.insert(QStringLiteral("fs"), prepareFs(folder->rcFs()));
    body.insert(QStringLiteral("remote"), QString());
    body.insert(QStringLiteral("_config"), config);
    body.insert(QStringLiteral("_async"), true);
    body.insert(QStringLiteral("_filter"), filter);
    const JobCall call{QStringLiteral("operations/delete"), kDelete, QStringLiteral("deleteMultipleFilesJob"),
                       QStringLiteral("Failed to delete files. Status Code: ")};
    const JobStart r = co_await startJob(call, body, handle, folder->connection());
    co_return r.result;
}

QCoro::Task<qint64> API::purgeJob(CheckedPlace place, QPointer<QObject> handle)
{
    appLogDebug(QStringLiteral(">>> API: purgeJob: fs=%1, remote=%2").arg(redactedPlace(place->rcFs()), place->rcPath()));
    const JobCall call{QStringLiteral("operations/purge"), kDelete, QStringLiteral("deleteDirectoryJob"),
                       QStringLiteral("Failed to delete directory. Status Code: ")};
    const JobStart r = co_await startJob(call, fsRemoteBody(place.place(), true), handle, place->connection());
    co_return r.result;
}

QCoro::Task<qint64> API::createDirectoryJob(CheckedPlace place, JobGroupType type, QPointer<QObject> handle,
                                            bool async)
{
    appLogDebug(QStringLiteral(">>> API: createDirectoryJob: fs=%1, remote=%2, async=%3")
                    .arg(redactedPlace(place->rcFs()), place->rcPath(),
                         async ? QStringLiteral("true") : QStringLiteral("false")));
    const JobCall call{QStringLiteral("operations/mkdir"), jobGroupTypeText(type), QStringLiteral("createDirectoryJob"),
                       QStringLiteral("Failed to create directory. Status Code: ")};
    const JobStart r = co_await startJob(call, fsRemoteBody(place.place(), async), handle, place->connection());
    co_return r.result;
}

QCoro::Task<qint64> API::deleteEmptyDirectoryJob(CheckedPlace place, QPointer<QObject> handle)
{
    appLogDebug(QStringLiteral(">>> API: deleteEmptyDirectoryJob: fs=%1, remote=%2")
                    .arg(redactedPlace(place->rcFs()), place->rcPath()));
    const JobCall call{QStringLiteral("operations/rmdir"), kDelete, QStringLiteral("deleteEmptyDirectoryJob"),
                       QStringLiteral("Failed to delete directory. Status Code: ")};
    const JobStart r = co_await startJob(call, fsRemoteBody(place.place(), false), handle, place->connection());
    co_return r.result;
}

// ---- core/command runs -----------------------------------------------------------------------

namespace {
// `config`: the configuration file the command's rclone is to read ("": its
// own default one).
JsonMap commandBody(const QString &command, const QStringList &args, const QString &config)
{
    JsonMap body;
    body.insert(QStringLiteral("command"), command);
    body.insert(QStringLiteral("arg"), QJsonArray::fromStringList(args));
    body.insert(QStringLiteral("_async"), false);
    body.insert(QStringLiteral("returnType"), QStringLiteral("STREAM"));
    if (!config.isEmpty())
        body.insert(QStringLiteral("opt"), QJsonObject{{QStringLiteral("config"), config}});
    return body;
}

// Whether rclone reads `place` through remotes of a configuration file (an
// on-the-fly remote with options may name some too).
bool readsConfiguredRemotes(const QString &place)
{
    const RclonePlace p = RclonePlace::parse(place);
    return p.remote && (!p.onTheFly() || p.withOptions);
}

// The JSON object a streamed core/command printed: rclone follows the
// command's output with its own answer ("{}" when the command succeeded).
std::optional<QJsonObject> streamedObject(const QByteArray &body)
{
    QJsonParseError error;
    if (!QJsonDocument::fromJson(body, &error).isNull() || error.error != QJsonParseError::GarbageAtEnd)
        return std::nullopt;
    const QJsonDocument answer = QJsonDocument::fromJson(body.mid(error.offset));
    if (!answer.isObject() || !answer.object().isEmpty())
        return std::nullopt;
    const QJsonDocument output = QJsonDocument::fromJson(body.left(error.offset));
    return output.isObject() ? std::optional(output.object()) : std::nullopt;
}

// The configuration file the rclone of a core/command is to read, or why
// no command may run.
struct CommandConfig {
    QString path; // "": the command's rclone's own default file serves
    std::optional<QString> refusal;
};

// The command runs in an rclone of its own, started by the server (the
// rclone of `c`, which the command is sent to) with the server's
// environment but not with its --config; it must read the remotes the
// server reads, or its output tells of other places than the server's calls
// would touch. The embedded rclone's file is the one the application
// started it with; another rclone tells its own through config/paths where
// it has it. An rclone that does not (rclone 1.60.1 has no config/paths) is
// taken at its word only where the command's rclone, left to its default
// file, holds the very remotes the server holds.
QCoro::Task<CommandConfig> commandConfig(ConnectionInfoPtr c, QStringList places)
{
    if (!c)
        c = ConnectionController::instance().selectedConnection();
    if (c && c->isInternal)
        co_return CommandConfig{EmbeddedRcloneManager::instance().configPath(), std::nullopt};
    // Local paths alone: no remote is read.
    if (std::none_of(places.cbegin(), places.cend(), readsConfiguredRemotes))
        co_return CommandConfig{};
    QString error;
    const API::Reply paths = co_await API::postTo(c, QStringLiteral("config/paths"), QByteArrayLiteral("{}"));
    if (paths.status == 200) {
        const auto obj = API::decodeObject(paths.body, &error);
        const QString told = obj ? obj->value(QLatin1String("config")).toString() : QString();
        if (!told.isEmpty())
            co_return CommandConfig{told, std::nullopt};
    }
    const QString unknown = QStringLiteral(
        "This rclone does not tell which configuration file it reads, and the separate rclone the command needs ");
    // Both carry the remotes' secrets: read quietly, never logged.
    const API::Reply served =
        co_await API::postQuietly(QStringLiteral("config/dump"), QByteArrayLiteral("{}"), API::Timing::Short, c);
    const auto server = served.status == 200 ? API::decodeObject(served.body, &error) : std::nullopt;
    JsonMap dump;
    dump.insert(QStringLiteral("command"), QStringLiteral("config"));
    dump.insert(QStringLiteral("arg"), QJsonArray{QStringLiteral("dump")});
    dump.insert(QStringLiteral("_async"), false);
    dump.insert(QStringLiteral("returnType"), QStringLiteral("STREAM_ONLY_STDOUT"));
    const API::Reply own =
        co_await API::postQuietly(QStringLiteral("core/command"), dump.toJson(), API::Timing::Long, c);
    const auto command = own.status == 200 ? streamedObject(own.body) : std::nullopt;
    if (!server || !command)
        co_return CommandConfig{QString(), unknown + QStringLiteral("could not be compared with it: not run")};
    QStringList differing;
    for (const QString &name : server->keys() + command->keys()) {
        if (server->value(name) != command->value(name) && !differing.contains(name))
            differing << name;
    }
    if (!differing.isEmpty())
        co_return CommandConfig{QString(), unknown
                                               + QStringLiteral("reads other settings for the remotes %1: not run, "
                                                                "it would not show what this rclone does")
                                                     .arg(differing.join(QStringLiteral(", ")))};
    co_return CommandConfig{};
}
}

namespace {
// Why a core/command call that got no output failed, in rclone's words where
// its reply has them.
QString commandCallFailure(const API::Reply &reply)
{
    if (reply.transportFailed())
        return reply.error;
    QString text = QStringLiteral("Status Code: ") + QString::number(reply.status);
    const QString error = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toString();
    if (!error.isEmpty())
        text += QStringLiteral(": ") + API::bodyExcerpt(error.toUtf8());
    return text;
}
} // namespace

QCoro::Task<QString> API::runCommand(ConnectionInfoPtr connection, QString method, QString failLine,
                                     std::optional<QString> operation, JsonMap body, QPointer<QObject> handle,
                                     QString *failure)
{
    const QString endpoint = QStringLiteral("core/command");
    QStringList places;
    for (const QJsonValue &arg : body.value(QStringLiteral("arg")).toArray()) {
        if (!arg.toString().startsWith(QLatin1Char('-')))
            places << arg.toString();
    }
    if (const std::optional<QString> why = remoteOptionsRefusal(places)) {
        appLogError(method + QStringLiteral(" - Error: ") + *why);
        if (operation)
            addAPICallLog(handle, kJobError, *operation, OperationStatus::failed, *why, true);
        *failure = *why;
        co_return QString();
    }
    const QByteArray bodyText = body.toJson();
    const Reply reply = co_await postTo(connection, endpoint, bodyText, Timing::Long);
    if (reply.transportFailed() || reply.status != 200)
        *failure = commandCallFailure(reply);
    if (reply.transportFailed()) {
        appLogError(method + QStringLiteral(" - Error: ") + reply.error);
        if (operation && handle)
            addAPICallLog(handle, kJobError, *operation, OperationStatus::exception, reply.error, true);
        co_return QString();
    }
    if (reply.status != 200) {
        appLogError(failLine + QString::number(reply.status));
        if (operation)
            addAPICallLog(handle, kJobError, *operation, OperationStatus::failed,
                          QStringLiteral("Status Code: ") + QString::number(reply.status), true);
        co_return QString();
    }
    if (operation)
        addAPICallLog(handle, kJobInfo, *operation, OperationStatus::success, QString());
    co_return QString::fromUtf8(reply.body);
}

namespace {
// rclone keeps what a bisync saw on its last run in listing files of its
// own; a bisync dry run copies them to "dry" files beside them, reads those
// back and rewrites them. Two bisync dry runs at once (the check after a
// quick bisync run, one the user asked for, a saved job that runs as a dry
// run) would read each other's listings and list other changes than the run
// makes: they take turns, each until its rclone has ended. The lock lives
// as long as the process: a watch that holds it may end at exit.
AsyncMutex &bisyncDryRuns()
{
    static AsyncMutex *turn = new AsyncMutex;
    return *turn;
}

// A dry run through core/command as it is sent: the body, or why it may not
// run (an operation-log row named `operation` says so too, and the log).
struct DryRunCall {
    JsonMap body;
    std::optional<QString> refusal;
    // Held by a bisync dry run until it has ended.
    std::shared_ptr<AsyncMutex::Guard> turn;
};

// `connection`: the rclone the command is sent to.
QCoro::Task<DryRunCall> dryRunCall(ConnectionInfoPtr connection, QString command, QStringList arguments,
                                   QString operation, QPointer<QObject> handle)
{
    DryRunCall call;
    const auto refuse = [&call, &operation, &handle](const QString &why) {
        appLogError(QStringLiteral("runDryRunCommand - Error: ") + why);
        addAPICallLog(handle, kJobError, operation, OperationStatus::failed, why, true);
        call.refusal = why;
    };
    appLogDebug(QStringLiteral(">>> API: core/command: ") + command);
    static const QStringList commands{QStringLiteral("copy"), QStringLiteral("move"), QStringLiteral("sync"),
                                      QStringLiteral("bisync")};
    if (!commands.contains(command)) {
        refuse(QStringLiteral("Not a transfer command: ") + command);
        co_return call;
    }
    QStringList places;
    for (const QString &arg : std::as_const(arguments)) {
        if (!arg.startsWith(QLatin1Char('-')))
            places << arg;
    }
    if (const std::optional<QString> why = remoteOptionsRefusal(places)) {
        refuse(*why);
        co_return call;
    }
    // A caller that names the file itself has chosen it.
    const bool configNamed = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &arg) {
        return arg == QLatin1String("--config") || arg.startsWith(QLatin1String("--config="));
    });
    CommandConfig config;
    if (!configNamed)
        config = co_await commandConfig(connection, places);
    if (config.refusal) {
        refuse(*config.refusal);
        co_return call;
    }
    if (command == QLatin1String("bisync")) {
        if (bisyncDryRuns().isLocked())
            appLogDebug(QStringLiteral("A bisync dry run waits for the one before it to end"));
        call.turn = std::make_shared<AsyncMutex::Guard>(co_await bisyncDryRuns().scopedLock());
    }
    // The dry-run flag goes last so that nothing before it can turn it off.
    arguments.append(QStringLiteral("--dry-run"));
    call.body = commandBody(command, arguments, config.path);
    co_return call;
}
} // namespace

QCoro::Task<std::optional<QString>> API::runDryRunCommand(ConnectionInfoPtr connection, QString command,
                                                         QStringList arguments, QString operation,
                                                         QPointer<QObject> handle, bool waitForFirstByte,
                                                         QString *failure)
{
    // Every failure below also goes to the caller, which shows it where the
    // dry run was asked for (the operation log's dialog may be switched off).
    const auto failed = [failure](const QString &why) {
        if (failure)
            *failure = why;
    };
    const DryRunCall call = co_await dryRunCall(connection, command, arguments, operation, handle);
    if (call.refusal) {
        failed(*call.refusal);
        co_return std::nullopt;
    }
    const QByteArray bodyText = call.body.toJson();
    const Reply reply = co_await postTo(connection, QStringLiteral("core/command"), bodyText,
                                        waitForFirstByte ? Timing::LongAwaitingUser : Timing::Long);
    if (reply.transportFailed() || reply.status != 200)
        failed(commandCallFailure(reply));
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("runDryRunCommand - Error: ") + reply.error);
        if (handle)
            addAPICallLog(handle, kJobError, operation, OperationStatus::exception, reply.error, true);
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to dry run. Status Code: ") + QString::number(reply.status));
        addAPICallLog(handle, kJobError, operation, OperationStatus::failed,
                      QStringLiteral("Status Code: ") + QString::number(reply.status) + QStringLiteral("\n")
                          + bodyExcerpt(reply.body),
                      true);
        co_return std::nullopt;
    }
    addAPICallLog(handle, kJobInfo, operation, OperationStatus::success, QString());
    co_return QString::fromUtf8(reply.body);
}

QCoro::Task<API::JobStart> API::startPlannedJob(CheckedRunPlan plan, QPointer<QObject> handle)
{
    const JobRunPlan::Request request = plan.rcRequest();
    const auto callTo = [&plan](const QString &endpoint) {
        return JobCall{endpoint, jobGroupTypeText(plan.groupType()), QStringLiteral("startPlannedJob"),
                       QStringLiteral("Failed to %1. Status Code: ").arg(endpoint)};
    };
    if (plan.runsAsBisyncDryRun()) {
        // rclone's rc bisync (1.60) runs for real whatever dry-run setting
        // it is given; its command line keeps to --dry-run. The run is the
        // job's own dry-run command, started as an rc job and watched as
        // one, in the bisync dry runs' turn until it has ended.
        const std::optional<JobRunPlan::Command> command = plan.dryRunCommand(QString());
        const JobCall call = callTo(QStringLiteral("core/command"));
        if (!command) {
            alertRefusal(handle, QStringLiteral("This bisync has no dry-run command"));
            co_return JobStart{};
        }
        DryRunCall dry =
            co_await dryRunCall(plan.connection(), command->name, command->arguments, call.operation, handle);
        if (dry.refusal) {
            alertRefusal(handle, *dry.refusal);
            co_return JobStart{};
        }
        dry.body.insert(QStringLiteral("_async"), true);
        dry.body.insert(QStringLiteral("returnType"), QStringLiteral("COMBINED_OUTPUT"));
        JobStart start = co_await startJob(call, dry.body, handle, plan.connection());
        if (start.result >= 0)
            start.turn = std::move(dry.turn);
        co_return start;
    }
    appLogDebug(QStringLiteral(">>> API: ") + request.endpoint + QStringLiteral(": ")
                + QString::fromUtf8(redactSecretFlagValues(request.body.toJson())));
    co_return co_await startJob(callTo(request.endpoint), request.body, handle, plan.connection());
}

QCoro::Task<API::CommandOutcome> API::dedupeWithCoreCommand(CheckedPlace folder)
{
    // The place's one-text form: a local folder stays an absolute path
    // ("/home/a", not "/:home/a"), a remote's path keeps its leading "/".
    const QString path = folder->text();
    const ConnectionInfoPtr connection = folder->connection();
    appLogDebug(QStringLiteral(">>> API: core/command: path=%1").arg(redactedPlace(path)));
    // INFO, not DEBUG: at DEBUG the command's rclone writes the values it
    // takes from its environment, the rc password among them.
    const QString method = QStringLiteral("dedupeWithCoreCommand");
    CommandOutcome outcome;
    const QStringList places{path};
    const CommandConfig config = co_await commandConfig(connection, places);
    if (config.refusal) {
        appLogError(method + QStringLiteral(" - Error: ") + *config.refusal);
        outcome.failure = config.refusal;
        co_return outcome;
    }
    const JsonMap body = commandBody(QStringLiteral("dedupe"),
                                     {path, QStringLiteral("--dedupe-mode=rename"), QStringLiteral("--use-json-log=true"),
                                      QStringLiteral("--log-level=INFO")},
                                     config.path);
    const QString failLine = QStringLiteral("Failed to dedupe. Status Code: ");
    const std::optional<QString> operation = std::nullopt;
    const QPointer<QObject> noHandle;
    QString callFailure;
    outcome.output = co_await runCommand(connection, method, failLine, operation, body, noHandle, &callFailure);
    // rclone answers a command it refused, or one that exited non-zero, with
    // 200 and its usage or error text.
    outcome.failure = outcome.output.isEmpty() ? std::optional<QString>(callFailure) : commandRefusal(outcome.output);
    if (outcome.failure && !outcome.failure->isEmpty())
        appLogError(method + QStringLiteral(" - rclone refused: ") + *outcome.failure);
    co_return outcome;
}

// ---- Job status, statistics and transfers ------------------------------------------------------

namespace {
QByteArray groupBody(qint64 jobId)
{
    JsonMap body;
    body.insert(QStringLiteral("group"), QStringLiteral("job/%1").arg(jobId));
    return body.toJson();
}

QByteArray jobIdBody(qint64 jobId)
{
    JsonMap body;
    body.insert(QStringLiteral("jobid"), jobId);
    return body.toJson();
}
}

QCoro::Task<JobStatus> API::getJobStatus(qint64 jobId, ConnectionInfoPtr connection)
{
    const QString endpoint = QStringLiteral("job/status");
    const QByteArray body = jobIdBody(jobId);
    const Reply reply = co_await postTo(connection, endpoint, body, Timing::Poll);
    QString error = reply.error;
    if (!reply.transportFailed() && reply.status != 200) {
        appLogError(QStringLiteral("Failed to get job %1 status. Status Code: %2").arg(jobId).arg(reply.status));
        JobStatus s;
        s.id = jobId;
        s.success = false;
        // Only rclone's own "job not found" says the job is over; any other
        // status (a proxy's 502, a busy server) is a poll that failed, which
        // the monitor tries again within its limits.
        QString ignored;
        const auto obj = decodeObject(reply.body, &ignored);
        const bool notFound = obj && obj->value(QLatin1String("error")) == kJobNotFound;
        s.finished = notFound;
        s.error = notFound ? kJobNotFound : QStringLiteral("Failed to get job status. Status Code: %1").arg(reply.status);
        co_return s;
    }
    if (!reply.transportFailed()) {
        if (const auto obj = decodeObject(reply.body, &error)) {
            if (auto status = JobStatus::fromJson(*obj))
                co_return *status;
            error = QStringLiteral("FormatException: the job status has no numeric \"id\"");
        }
    }
    logTransportError(QStringLiteral("getJobStatus"), error, true);
    JobStatus s;
    s.id = jobId;
    s.finished = false;
    s.success = false;
    s.error = error;
    co_return s;
}

QCoro::Task<std::optional<QList<qint64>>> API::listJobIds(ConnectionInfoPtr connection)
{
    const Reply reply = co_await postTo(connection, QStringLiteral("job/list"), QByteArrayLiteral("{}"));
    if (reply.transportFailed() || reply.status != 200) {
        appLogError(QStringLiteral("listJobIds - Error: ")
                    + (reply.transportFailed() ? reply.error : QString::number(reply.status)));
        co_return std::nullopt;
    }
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    const QJsonValue ids = obj ? obj->value(QLatin1String("jobids")) : QJsonValue();
    if (!ids.isArray()) {
        appLogError(QStringLiteral("listJobIds - Error: ")
                    + (obj ? QStringLiteral("the reply has no \"jobids\" list") : error));
        co_return std::nullopt;
    }
    QList<qint64> out;
    for (const QJsonValue &id : ids.toArray()) {
        if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger())) {
            appLogError(QStringLiteral("listJobIds - Error: a job id is not an integer"));
            co_return std::nullopt;
        }
        out.append(id.toInteger());
    }
    co_return out;
}

QCoro::Task<StatsItem> API::coreStatsJob(qint64 jobId, ConnectionInfoPtr connection)
{
    const QString endpoint = QStringLiteral("core/stats");
    const QByteArray body = groupBody(jobId);
    const Reply reply = co_await postTo(connection, endpoint, body, Timing::Poll);
    QString error = reply.error;
    if (!reply.transportFailed() && reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch stats. Status Code: %1").arg(reply.status));
        co_return StatsItem::empty();
    }
    if (!reply.transportFailed()) {
        if (const auto obj = decodeObject(reply.body, &error)) {
            if (auto stats = StatsItem::fromJson(*obj))
                co_return *stats;
            error = QStringLiteral("FormatException: a \"transferring\" entry lacks its name or size");
        }
    }
    logTransportError(QStringLiteral("coreStatsJob"), error, true);
    co_return StatsItem::empty();
}

QCoro::Task<QList<TransferredItem>> API::fetchTransferredJob(qint64 jobId, ConnectionInfoPtr connection)
{
    const QByteArray body = jobId == -1 ? QByteArrayLiteral("{}") : groupBody(jobId);
    const QString endpoint = QStringLiteral("core/transferred");
    const Reply reply = co_await postTo(connection, endpoint, body, Timing::Poll);
    QString error = reply.error;
    if (!reply.transportFailed() && reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch transferred. Status Code: %1").arg(reply.status));
        co_return {};
    }
    if (!reply.transportFailed()) {
        if (const auto obj = decodeObject(reply.body, &error)) {
            const QJsonValue list = obj->value(QLatin1String("transferred"));
            if (list.isArray()) {
                QList<TransferredItem> items;
                for (const QJsonValue &v : list.toArray())
                    items.append(TransferredItem::fromJson(v.toObject()));
                co_return items;
            }
            error = QStringLiteral("FormatException: the reply has no \"transferred\" list");
        }
    }
    logTransportError(QStringLiteral("fetchTransferredJob"), error, true);
    co_return {};
}

QCoro::Task<bool> API::cancelJob(std::optional<qint64> jobId, ConnectionInfoPtr connection)
{
    if (!jobId) {
        appLogError(QStringLiteral("cancelJob - Error: no job id"));
        co_return false;
    }
    appLogDebug(QStringLiteral(">>> API: cancelJob: jobId=%1").arg(*jobId));
    const QString endpoint = QStringLiteral("job/stop");
    const QByteArray body = jobIdBody(*jobId);
    const Reply reply = co_await postTo(connection, endpoint, body);
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("cancelJob - Error: ") + reply.error);
        co_return false;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to cancel job. Status Code: %1").arg(reply.status));
        co_return false;
    }
    appLogDebug(QStringLiteral("Job %1 cancelled").arg(*jobId));
    co_return true;
}
