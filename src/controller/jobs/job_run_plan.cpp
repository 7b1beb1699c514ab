#include "controller/jobs/job_run_plan.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/rclone_flag_names.h"
#include "l10n/localization_scope.h"
#include "model/place.h"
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
QString reloadEntry(const Place &place)
{
    return place.isLocal() ? u"/:"_s + place.text() : place.text();
}

// Whether the bisync command of the rclone that runs the job knows
// --create-empty-src-dirs (1.64 and later; 1.60 refuses the whole command
// with "unknown flag"). An unknown version counts as knowing it.
bool bisyncCommandTakesEmptyDirFlag(const ConnectionInfoPtr &rclone)
{
    if (!rclone)
        return true;
    static const QRegularExpression version(u"^v?(\\d+)\\.(\\d+)"_s);
    const QRegularExpressionMatch m = version.match(rclone->rcloneVersion);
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

// One side of the job as the rclone it belongs to reads it (Place): the
// one value its checks judge and its call sends. nullopt, with the refusal
// naming the place, when a ".." leads out of the root.
std::optional<Place> readSide(const Job &job, const ConnectionInfoPtr &connection, const QString &remote,
                              const QString &path, JobRunRefusal *refusal)
{
    RootGuard::Hit hit;
    std::optional<Place> place = Place::read(connection, remote, path, &hit);
    if (!place) {
        appLogError(u"Job %1 not started: "_s.arg(job.id().value_or(0)) + RootGuard::describe(hit, u"act on"_s));
        *refusal = JobRunRefusal{PlaceGuard::refusalText(hit)};
    }
    return place;
}

// The connection whose rclone reads the job's places: the one it belongs
// to, the selected one for a job that names none, null for a job whose
// connection is not registered.
ConnectionInfoPtr connectionOf(const Job &job)
{
    return ConnectionController::instance().connectionNamed(job.connectionName());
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
    const ConnectionInfoPtr connection = connectionOf(job);
    if (!connection && !job.connectionName().value_or(QString()).isEmpty())
        return JobRunRefusal{AppLocalizations::of().jobConnectionNotRegistered(*job.connectionName())};
    p._connection = connection;
    switch (p._type) {
    case Job::deleteType: {
        const std::optional<Place> target =
            readSide(job, connection, job.srcRemote().value_or(QString()), job.srcPath().value_or(QString()), &refusal);
        if (!target)
            return refusal;
        p._target = *target;
        // A delete job never purges a root: a whole remote or drive, "/",
        // the home folder or a mount point, nor what stands for one.
        p._placeChecks = {{*target, PlaceGuard::Action::destroy}};
        p._groupType = JobGroupType::del;
        p._source = target->text();
        p._reloadFolders = {reloadEntry(*target)};
        return p;
    }
    case Job::renameType:
    case Job::moveType: {
        const bool rename = p._type == Job::renameType;
        const auto srcRemote = required(job.srcRemote(), "srcRemote", &refusal);
        const auto srcPath = required(job.srcPath(), "srcPath", &refusal);
        const auto dstRemote = required(job.dstRemote(), "dstRemote", &refusal);
        const auto dstPath = required(job.dstPath(), "dstPath", &refusal);
        const auto emptyRename = [&](const QString &from, const QString &to) {
            return rename && (srcRemote.value_or(QString()).isEmpty() || from.isEmpty()
                              || dstRemote.value_or(QString()).isEmpty() || to.isEmpty());
        };
        if (emptyRename(srcPath.value_or(QString()), dstPath.value_or(QString())))
            return JobRunRefusal{u"Origin remote or origin path or new name is empty."_s};
        if (!refusal.reason.isEmpty())
            return refusal;
        // "./keep", "keep/" or "x/../keep" is "keep" to rclone: the free-name
        // check and the move take that one place ("." is the root).
        std::optional<Place> from = readSide(job, connection, *srcRemote, *srcPath, &refusal);
        std::optional<Place> to = from ? readSide(job, connection, *dstRemote, *dstPath, &refusal) : std::nullopt;
        if (!from || !to)
            return refusal;
        if (emptyRename(from->path(), to->path()))
            return JobRunRefusal{u"Origin remote or origin path or new name is empty."_s};
        if (rename) {
            const RemoteItemPtr origin = FetchRemoteList::instance().getRemoteItem(*srcRemote);
            if (origin && (origin->remoteType == u"s3"_s || origin->remoteType == u"swift"_s))
                p._originToRemove = *from;
            p._renameTarget = std::make_pair(*from, *to);
        }
        p._from = *from;
        p._to = *to;
        // The source is emptied, the destination written into: judged
        // together, as one folder may have two names.
        p._pair = PlaceGuard::PairAction::move;
        p._groupType = rename ? JobGroupType::rename : JobGroupType::move;
        p._source = from->text();
        p._destination = to->text();
        p._reloadFolders = {reloadEntry(*to)};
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
        const std::optional<Place> parent = readSide(job, connection, *dstRemote, *dstPath, &refusal);
        const std::optional<Place> target =
            parent ? readSide(job, connection, *dstRemote,
                              dstPath->isEmpty() ? p._newFolderName : *dstPath + u'/' + p._newFolderName, &refusal)
                   : std::nullopt;
        if (!target)
            return refusal;
        p._target = *target;
        p._placeChecks = {{*target, PlaceGuard::Action::writeOnly}};
        p._groupType = JobGroupType::newFolder;
        p._source = makeFsString(*dstRemote, *srcPath).first;
        p._destination = parent->text();
        p._reloadFolders = {reloadEntry(*parent)};
        return p;
    }
    case Job::syncType:
    case Job::bisyncType:
    case Job::copyType: {
        const auto srcRemote = required(job.srcRemote(), "srcRemote", &refusal);
        const auto srcPath = required(job.srcPath(), "srcPath", &refusal);
        const auto dstRemote = required(job.dstRemote(), "dstRemote", &refusal);
        const auto dstPath = required(job.dstPath(), "dstPath", &refusal);
        if (!refusal.reason.isEmpty())
            return refusal;
        // An empty side is no place: it never stands for a root.
        if (srcRemote->isEmpty() || dstRemote->isEmpty())
            return JobRunRefusal{AppLocalizations::of().jobRunNeedsBothSides(job.title().value_or(QString()))};
        const std::optional<Place> from = readSide(job, connection, *srcRemote, *srcPath, &refusal);
        const std::optional<Place> to = from ? readSide(job, connection, *dstRemote, *dstPath, &refusal) : std::nullopt;
        if (!from || !to)
            return refusal;
        QString error;
        CustomFlagRefusals refusals;
        p._options = SyncJobOptions::fromConfigJson(job.configJson(), p._type != Job::copyType, &error, &refusals);
        if (!p._options)
            return JobRunRefusal{refusals.isEmpty() ? error : customFlagRefusalText(refusals)};
        p._from = *from;
        p._to = *to;
        // A sync deletes in its destination, a bisync in both sides; the two
        // are judged together, as one folder may have two names.
        p._pair = p._type == Job::bisyncType ? PlaceGuard::PairAction::bisync
                  : p._type == Job::copyType ? PlaceGuard::PairAction::copy
                                             : PlaceGuard::PairAction::sync;
        p._groupType = p._type == Job::copyType ? JobGroupType::copy : JobGroupType::sync;
        p._source = from->text();
        p._destination = to->text();
        p._reloadFolders = {reloadEntry(*to)};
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
    for (const QString &place : {_source, _destination, _target.text()}) {
        if (hasRemoteOptions(place)) {
            const QString why = AppLocalizations::of().remoteOptionsRefused(remoteNameWithoutOptions(place));
            appLogError(u"Job %1 not started: "_s.arg(id) + why);
            co_return why;
        }
    }
    for (const PlaceCheck &c : _placeChecks) {
        const PlaceGuard::Judged<CheckedPlace> judged = co_await PlaceGuard::judge(c.action, c.place);
        if (judged.hit) {
            appLogError(u"Job %1 not started: "_s.arg(id) + RootGuard::describe(*judged.hit, PlaceGuard::actionText(c.action)));
            co_return PlaceGuard::refusalText(*judged.hit);
        }
    }
    if (_pair) {
        const PlaceGuard::Judged<CheckedPair> judged = co_await PlaceGuard::judge(*_pair, _from, _to);
        if (judged.hit) {
            appLogError(u"Job %1 not started: "_s.arg(id) + RootGuard::describe(*judged.hit, PlaceGuard::actionText(*_pair)));
            co_return PlaceGuard::refusalText(*judged.hit);
        }
    }
    // The folders its flags make rclone write into meet the same check,
    // and a backup folder rclone's own rule besides: it overlaps neither
    // the source nor the destination, by what they reach. Their values are
    // fs texts as rclone reads them: a bare name is a folder, not a remote.
    const RunFlags flags = _options ? _options->customFlags : RunFlags();
    QList<PlaceGuard::FlagPlace> flagPlaces;
    for (const RunFlag &flag : flags) {
        if (!runFlagNamesAPlace(flag.name))
            continue;
        RootGuard::Hit hit;
        const std::optional<Place> place = Place::parse(_connection, flag.value.toString(), &hit);
        if (!place) {
            const PlaceGuard::FlagHit flagHit{u"--"_s + flag.name, hit};
            appLogError(u"Job %1 not started: "_s.arg(id) + PlaceGuard::describe(flagHit));
            co_return PlaceGuard::refusalText(flagHit);
        }
        flagPlaces.append(PlaceGuard::FlagPlace{u"--"_s + flag.name, *place, flag.name == u"backup-dir"_s});
    }
    if (!flagPlaces.isEmpty()) {
        const std::optional<PlaceGuard::FlagHit> flagHit = co_await PlaceGuard::judgeFlagPlaces(flagPlaces, _from, _to);
        if (flagHit) {
            appLogError(u"Job %1 not started: "_s.arg(id) + PlaceGuard::describe(*flagHit));
            co_return PlaceGuard::refusalText(*flagHit);
        }
    }
    if (_renameTarget) {
        const auto &[from, to] = *_renameTarget;
        const std::optional<QString> taken = co_await FileOperation::renameTargetRefusal(from, to);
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
        body = API::placeFields(_target);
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
    const bool emptyDirs =
        _type == Job::copyType || (o.createEmptyDir && (!bisync || bisyncCommandTakesEmptyDirFlag(_connection)));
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
