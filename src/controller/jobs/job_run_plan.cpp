#include "controller/jobs/job_run_plan.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/rclone_flag_names.h"
#include "l10n/localization_scope.h"
#include "model/root_guard.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
// "/:" marks a local folder among the folders to reload.
QString reloadEntry(const QPair<QString, bool> &location)
{
    return location.second ? u"/:"_s + location.first : location.first;
}

// Whether the selected rclone's bisync command knows --create-empty-src-dirs
// (1.64 and later; 1.60 refuses the whole command with "unknown flag"). An
// unknown version counts as knowing it.
bool bisyncCommandTakesEmptyDirFlag()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected)
        return true;
    static const QRegularExpression version(u"^v?(\\d+)\\.(\\d+)"_s);
    const QRegularExpressionMatch m = version.match(selected->rcloneVersion);
    if (!m.hasMatch())
        return true;
    const int major = m.captured(1).toInt();
    const int minor = m.captured(2).toInt();
    return major > 1 || (major == 1 && minor >= 64);
}

// The same check as on any command line, so that no custom flag that runs a
// program, names a file or touches the rc or the config is passed on.
bool checkedRunFlag(const RunFlag &flag, const QString &where)
{
    if (isAllowedRcloneFlag(flag.argument))
        return true;
    appLogError(where + u" - refused flag: --"_s + flag.name);
    return false;
}

// A custom flag's entry: a later one replaces an earlier one of its key, a
// list flag adds to the key's list.
void addRunFlag(JsonMap &block, const RunFlag &flag)
{
    if (!flag.appends) {
        block.insert(flag.key, flag.value);
        return;
    }
    QJsonArray list = block.value(flag.key).toArray();
    list.append(flag.value);
    block.insert(flag.key, list);
}

// The path of a side as rclone cleans it (RootGuard::cleanedPath): the one
// text its checks judge and its call sends. nullopt, with the refusal naming
// the place, when a ".." leads out of the root.
std::optional<QString> cleanSide(const Job &job, const QString &remote, const QString &path, JobRunRefusal *refusal)
{
    RootGuard::Hit hit;
    const std::optional<QString> cleaned = RootGuard::cleanedPath(remote, path, &hit);
    if (!cleaned) {
        appLogError(u"Job %1 not started: "_s.arg(job.id().value_or(0)) + RootGuard::describe(hit, u"act on"_s));
        *refusal = JobRunRefusal{PlaceGuard::refusalText(hit)};
    }
    return cleaned;
}

// A field the start needs.
std::optional<QString> required(const std::optional<QString> &value, const char *name, JobRunRefusal *refusal)
{
    if (!value)
        *refusal = JobRunRefusal{u"%1 is missing"_s.arg(QLatin1String(name))};
    return value;
}
} // namespace

bool JobRunPlan::isDryRunByFlags() const
{
    return _options && makesDryRun(_options->customFlags);
}

std::variant<JobRunPlan, JobRunRefusal> JobRunPlan::read(const Job &job, bool withResync)
{
    JobRunPlan p;
    p._job = job;
    p._type = job.type().value_or(0);
    JobRunRefusal refusal;
    switch (p._type) {
    case Job::deleteType: {
        const QString remote = job.srcRemote().value_or(QString());
        const std::optional<QString> path = cleanSide(job, remote, job.srcPath().value_or(QString()), &refusal);
        if (!path)
            return refusal;
        p._target = getFsPath(remote, *path);
        const auto text = makeFsString(remote, *path);
        // A delete job never purges a root: a whole remote or drive, "/",
        // the home folder or a mount point, nor what stands for one.
        p._placeChecks = {{p._target.first, p._target.second, false, u"delete"_s}};
        p._groupType = JobGroupType::del;
        p._source = text.first;
        p._reloadFolders = {reloadEntry(text)};
        return p;
    }
    case Job::renameType:
    case Job::moveType: {
        const bool rename = p._type == Job::renameType;
        const auto srcRemote = required(job.srcRemote(), "srcRemote", &refusal);
        auto srcPath = required(job.srcPath(), "srcPath", &refusal);
        const auto dstRemote = required(job.dstRemote(), "dstRemote", &refusal);
        auto dstPath = required(job.dstPath(), "dstPath", &refusal);
        const auto emptyRename = [&] {
            return rename && (srcRemote.value_or(QString()).isEmpty() || srcPath.value_or(QString()).isEmpty()
                              || dstRemote.value_or(QString()).isEmpty() || dstPath.value_or(QString()).isEmpty());
        };
        if (emptyRename())
            return JobRunRefusal{u"Origin remote or origin path or new name is empty."_s};
        if (!refusal.reason.isEmpty())
            return refusal;
        // "./keep", "keep/" or "x/../keep" is "keep" to rclone: the free-name
        // check and the move take that one text ("." is the root).
        srcPath = cleanSide(job, *srcRemote, *srcPath, &refusal);
        if (srcPath)
            dstPath = cleanSide(job, *dstRemote, *dstPath, &refusal);
        if (!srcPath || !dstPath)
            return refusal;
        if (emptyRename())
            return JobRunRefusal{u"Origin remote or origin path or new name is empty."_s};
        const auto from = makeFsString(*srcRemote, *srcPath);
        const auto to = makeFsString(*dstRemote, *dstPath);
        if (rename) {
            const RemoteItemPtr origin = FetchRemoteList::instance().getRemoteItem(*srcRemote);
            if (origin && (origin->remoteType == u"s3"_s || origin->remoteType == u"swift"_s))
                p._originToRemove = getFsPath(*srcRemote, *srcPath);
            p._renameTarget = std::make_tuple(*dstRemote, *srcPath, *dstPath);
        }
        // The source is emptied, the destination written into.
        p._placeChecks = {{from.first, QString(), false, u"move"_s}, {to.first, QString(), true, u"move into"_s}};
        p._groupType = rename ? JobGroupType::rename : JobGroupType::move;
        p._source = from.first;
        p._destination = to.first;
        p._reloadFolders = {reloadEntry(to)};
        return p;
    }
    case Job::newFolderType: {
        const auto dstRemote = required(job.dstRemote(), "dstRemote", &refusal);
        const auto dstPath = required(job.dstPath(), "dstPath", &refusal);
        const auto srcPath = required(job.srcPath(), "srcPath", &refusal);
        if (!refusal.reason.isEmpty())
            return refusal;
        p._newFolderNameGenerated = job.createFolderAutoGenerate() == u"true"_s;
        p._newFolderName = p._newFolderNameGenerated ? Clock::get().now().toString(u"yyyyMMdd_HHmmss"_s)
                                                     : job.createFolderName().value_or(QString());
        if (p._newFolderName.isEmpty())
            return JobRunRefusal{u"Folder name cannot be empty for createFolder job."_s};
        const auto [fs, parent] = getFsPath(*dstRemote, *dstPath);
        const std::optional<QString> target =
            cleanSide(job, *dstRemote, parent.isEmpty() ? p._newFolderName : parent + u'/' + p._newFolderName, &refusal);
        if (!target)
            return refusal;
        p._target = {fs, *target};
        p._placeChecks = {{p._target.first, p._target.second, true, u"make a folder in"_s, true}};
        const auto to = makeFsString(*dstRemote, *dstPath);
        p._groupType = JobGroupType::newFolder;
        p._source = makeFsString(*dstRemote, *srcPath).first;
        p._destination = to.first;
        p._reloadFolders = {reloadEntry(to)};
        return p;
    }
    case Job::syncType:
    case Job::bisyncType:
    case Job::copyType: {
        const auto srcRemote = required(job.srcRemote(), "srcRemote", &refusal);
        auto srcPath = required(job.srcPath(), "srcPath", &refusal);
        const auto dstRemote = required(job.dstRemote(), "dstRemote", &refusal);
        auto dstPath = required(job.dstPath(), "dstPath", &refusal);
        if (!refusal.reason.isEmpty())
            return refusal;
        // An empty side is no place: it never stands for a root.
        if (srcRemote->isEmpty() || dstRemote->isEmpty())
            return JobRunRefusal{AppLocalizations::of().jobRunNeedsBothSides(job.title().value_or(QString()))};
        srcPath = cleanSide(job, *srcRemote, *srcPath, &refusal);
        if (srcPath)
            dstPath = cleanSide(job, *dstRemote, *dstPath, &refusal);
        if (!srcPath || !dstPath)
            return refusal;
        QString error;
        CustomFlagRefusals refusals;
        p._options = SyncJobOptions::fromConfigJson(job.configJson(), p._type != Job::copyType, &error, &refusals);
        if (!p._options)
            return JobRunRefusal{refusals.isEmpty() ? error : customFlagRefusalText(refusals)};
        const auto from = makeFsString(*srcRemote, *srcPath);
        const auto to = makeFsString(*dstRemote, *dstPath);
        // A sync deletes in its destination, a bisync in both sides.
        p._placeChecks = {{to.first, QString(), true, u"write into"_s}};
        if (p._type == Job::bisyncType)
            p._placeChecks.append({from.first, QString(), true, u"write into"_s});
        p._groupType = p._type == Job::copyType ? JobGroupType::copy : JobGroupType::sync;
        p._source = from.first;
        p._destination = to.first;
        p._reloadFolders = {reloadEntry(to)};
        p._resync = p._type == Job::bisyncType && (p._options->resyncEnabled || withResync);
        return p;
    }
    default:
        return JobRunRefusal{u"unsupported job type %1"_s.arg(p._type)};
    }
}

// Why the run must not start as it stands: a place it destroys or writes
// into stands for a root (a folder one of its flags names included), or the
// new name of a rename is taken. The places
// are checked here once for the real run, its dry run and the bisync check
// alike: they are sent to rclone as the plan holds them, past the API's own
// checks of the explorer's calls.
QCoro::Task<std::optional<QString>> JobRunPlan::placeRefusal() const
{
    const qint64 id = _job.id().value_or(0);
    // A place given with options of its own would connect wherever they say,
    // with whatever credentials they carry: refused before anything else is
    // asked or logged, naming the remote alone.
    for (const QString &place : {_source, _destination, _target.first}) {
        if (hasRemoteOptions(place)) {
            const QString why = AppLocalizations::of().remoteOptionsRefused(remoteNameWithoutOptions(place));
            appLogError(u"Job %1 not started: "_s.arg(id) + why);
            co_return why;
        }
    }
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    for (const PlaceCheck &c : _placeChecks) {
        std::optional<RootGuard::Hit> hit;
        if (c.onlyWritten)
            hit = co_await PlaceGuard::checkWrite(connection, c.fs, c.path);
        else if (c.destination)
            hit = co_await PlaceGuard::checkDestination(connection, c.fs, c.path);
        else
            hit = co_await PlaceGuard::check(connection, c.fs, c.path);
        if (hit) {
            appLogError(u"Job %1 not started: "_s.arg(id) + RootGuard::describe(*hit, c.action));
            co_return PlaceGuard::refusalText(*hit);
        }
    }
    // The folders its flags make rclone write into meet the same check.
    if (_options) {
        if (const auto hit = co_await PlaceGuard::checkRunFlags(connection, _options->customFlags)) {
            appLogError(u"Job %1 not started: "_s.arg(id) + PlaceGuard::describe(*hit));
            co_return PlaceGuard::refusalText(*hit);
        }
    }
    if (_renameTarget) {
        const auto &[remote, oldPath, newPath] = *_renameTarget;
        const std::optional<QString> taken = co_await FileOperation::renameTargetRefusal(remote, oldPath, newPath);
        if (taken) {
            appLogError(u"Job %1 not started: "_s.arg(id) + *taken);
            co_return taken;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::variant<CheckedRunPlan, JobRunRefusal>> JobRunPlan::make(Job job, bool withResync)
{
    std::variant<JobRunPlan, JobRunRefusal> out = read(job, withResync);
    if (const JobRunRefusal *refusal = std::get_if<JobRunRefusal>(&out))
        co_return *refusal;
    JobRunPlan plan = std::get<JobRunPlan>(std::move(out));
    if (const std::optional<QString> refused = co_await plan.placeRefusal())
        co_return JobRunRefusal{*refused};
    co_return CheckedRunPlan(std::move(plan));
}

// ---- The real run: rclone's rc request -------------------------------------------------

JobRunPlan::Request JobRunPlan::rcRequest() const
{
    Request r;
    JsonMap &body = r.body;
    switch (_type) {
    case Job::deleteType:
    case Job::newFolderType:
        r.endpoint = _type == Job::deleteType ? u"operations/purge"_s : u"operations/mkdir"_s;
        // The path exactly as the user chose it.
        body.insert(u"fs"_s, API::prepareFs(_target.first));
        body.insert(u"remote"_s, _target.second);
        body.insert(u"_async"_s, true);
        return r;
    case Job::renameType:
    case Job::moveType:
        r.endpoint = u"sync/move"_s;
        body.insert(u"srcFs"_s, _source);
        body.insert(u"dstFs"_s, _destination);
        body.insert(u"createEmptySrcDirs"_s, true);
        body.insert(u"deleteEmptySrcDirs"_s, true);
        body.insert(u"_async"_s, true);
        return r;
    default:
        break;
    }
    const SyncJobOptions &o = *_options;
    const bool bisync = _type == Job::bisyncType;
    if (bisync) {
        r.endpoint = u"sync/bisync"_s;
        body.insert(u"path1"_s, _source);
        body.insert(u"path2"_s, _destination);
        body.insert(u"resync"_s, _resync);
        body.insert(u"createEmptySrcDirs"_s, o.createEmptyDir);
        body.insert(u"force"_s, o.forceSync);
        // rclone's rc answers "unknown check-sync mode" without it; "true"
        // is the command line's default.
        body.insert(u"checkSync"_s, u"true"_s);
    } else {
        r.endpoint = _type == Job::copyType ? u"sync/copy"_s : u"sync/sync"_s;
        body.insert(u"srcFs"_s, _source);
        body.insert(u"dstFs"_s, _destination);
        // A copy always creates the source's empty folders.
        body.insert(u"createEmptySrcDirs"_s, _type == Job::copyType || o.createEmptyDir);
    }
    body.insert(u"_async"_s, true);
    JsonMap config;
    config.insert(u"Transfers"_s, o.transfers);
    config.insert(u"Checkers"_s, o.checkers);
    config.insert(u"MultiThreadStreams"_s, o.multiThreadStreams);
    config.insert(u"Retries"_s, o.retries);
    config.insert(u"CheckSum"_s, o.checkSum);
    // A custom max depth overrides the job's own, except in a bisync.
    if (o.maxDepth && !bisync)
        config.insert(u"MaxDepth"_s, *o.maxDepth);
    JsonMap filter;
    if (o.maxAge)
        filter.insert(u"MaxAge"_s, *o.maxAge);
    if (o.maxSize)
        filter.insert(u"MaxSize"_s, *o.maxSize + u'M');
    filter.insert(u"ExcludeRule"_s, QJsonArray::fromStringList(o.excludeRules));
    for (const RunFlag &flag : o.customFlags) {
        const bool toConfig = flag.block == RunFlag::Block::config;
        if (checkedRunFlag(flag, toConfig ? u"_config"_s : u"_filter"_s))
            addRunFlag(toConfig ? config : filter, flag);
    }
    if (o.maxDepth && bisync)
        config.insert(u"MaxDepth"_s, *o.maxDepth);
    body.insert(u"_config"_s, config);
    body.insert(u"_filter"_s, filter);
    return r;
}

// ---- The dry run: rclone's command line ------------------------------------------------

std::optional<JobRunPlan::Command> JobRunPlan::dryRunCommand(const QString &configPath) const
{
    Command c;
    QStringList &args = c.arguments;
    args << _source << _destination;
    const auto logArgs = [&] {
        args << u"--use-json-log=true"_s << u"--log-level=NOTICE"_s;
        if (!configPath.isEmpty())
            args << u"--config="_s + configPath;
        args << u"--dry-run"_s;
    };
    switch (_type) {
    case Job::moveType:
        // The run's sync/move takes none of the job's options: nor does
        // its dry run.
        c.name = u"move"_s;
        logArgs();
        args << u"--create-empty-src-dirs"_s << u"--delete-empty-src-dirs"_s;
        return c;
    case Job::syncType:
    case Job::bisyncType:
    case Job::copyType:
        break;
    default:
        return std::nullopt;
    }
    const SyncJobOptions &o = *_options;
    const bool bisync = _type == Job::bisyncType;
    c.name = bisync ? u"bisync"_s : _type == Job::copyType ? u"copy"_s : u"sync"_s;
    args << u"--transfers=%1"_s.arg(o.transfers) << u"--multi-thread-streams=%1"_s.arg(o.multiThreadStreams)
         << u"--checkers=%1"_s.arg(o.checkers) << u"--retries=%1"_s.arg(o.retries);
    logArgs();
    if (_resync)
        args << u"--resync"_s;
    if (o.checkSum)
        args << u"--checksum"_s;
    if (bisync && o.forceSync)
        args << u"--force"_s;
    // rclone before 1.64 refuses the whole bisync command with this flag,
    // though its rc bisync takes the setting.
    const bool emptyDirs = _type == Job::copyType || (o.createEmptyDir && (!bisync || bisyncCommandTakesEmptyDirFlag()));
    if (emptyDirs)
        args << u"--create-empty-src-dirs"_s;
    if (o.maxAge)
        args << u"--max-age="_s + *o.maxAge;
    if (o.maxDepth)
        args << u"--max-depth=%1"_s.arg(*o.maxDepth);
    if (o.maxSize)
        args << u"--max-size="_s + *o.maxSize + u'M';
    for (const QString &pattern : o.excludeRules)
        args << u"--exclude="_s + pattern;
    for (const RunFlag &flag : o.customFlags) {
        // A dry run stays one, whatever the user's own dry-run flag says.
        if (isDryRunFlagName(flag.name))
            continue;
        // A bisync's own maximum depth wins over a custom one, as in its
        // real run.
        if (bisync && o.maxDepth && flag.key == QLatin1String("MaxDepth"))
            continue;
        if (checkedRunFlag(flag, u"core/command"_s))
            args << flag.argument;
    }
    return c;
}

QString JobRunPlan::previewSentence() const
{
    const AppLocalizations &l = AppLocalizations::of();
    switch (_type) {
    case Job::newFolderType:
        return _newFolderNameGenerated ? l.dryRunNewFolderAutoGenerate(_destination)
                                       : l.dryRunNewFolderWillBeCreated(_newFolderName, _destination);
    case Job::renameType:
        return l.dryRunRenamePreview(_source, _destination);
    case Job::deleteType:
        return l.dryRunDeletePreview(_source);
    default:
        return QString();
    }
}
