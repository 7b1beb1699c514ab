#pragma once

#include "controller/places/checked_place.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "model/connection_info.h"
#include "model/disk_usage.h"
#include "model/mount_options.h"
#include "model/provider_item.h"
#include "model/remote_item.h"
#include "model/file_item.h"
#include "model/job_group_type.h"
#include "model/job_status.h"
#include "model/place.h"
#include "model/stats_item.h"
#include "service/jobs/job_options.h"
#include <QTimer> // before clock.h, which uses it

#include "util/async_mutex.h"
#include "util/clock.h"
#include "util/json_map.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro6/qcoro/qcorotask.h>

// A query that got no reply within its time limit.
class TimeoutFailure : public std::runtime_error {
public:
    explicit TimeoutFailure(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct RcloneCommand;
class CheckedRunPlan;

// The client of rclone's remote-control API. A call that acts on places
// (the job-starting calls, the dedupe, a dry run) goes to the rclone those
// places belong to, and a call given a connection goes to that one; every
// other call goes to the selected connection (ConnectionController). Calls
// never throw: a failure ends in the call's sentinel result (-1, an empty
// list or record, false, ""), an error line in the application log and, for
// calls that act for the user, a row in the operation log.
//
// `handle` arguments are the calling screen: rows go to the operation log
// only with one, and rows after a transport failure only while it exists.
class API {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // ---- The request frame ----------------------------------------------

    // The selected connection's address; "" without one.
    static QString serverURL();
    // Base64 of "<user>:<password>" (UTF-8) when the selection uses its
    // account; "" otherwise.
    static QString getCredential();
    // The same for `connection`, from its edited account (what its version
    // test sends).
    static QString getCredential(const ConnectionInfo &connection);
    // {"Authorization": "Basic " + credential, "Content-Type": "application/json"}.
    static Headers httpHeader();
    static bool disableSSLVerification();
    // The listing options (`opt` of operations/list and operations/stat).
    static JsonMap buildOptions(bool dirsOnly, bool filesOnly, bool showHash = false,
                                std::optional<QString> hashType = std::nullopt);
    // The `fs` text of a remote name or a local root.
    static QString prepareFs(const QString &name);
    // The `fs` field of an operations call on `place` (its leading "/" kept).
    static QString preparedFs(const Place &place);
    // The fields that name `place` in an operations call ("fs": preparedFs,
    // "remote": its path below it), written so by every call and question
    // that names a place.
    static JsonMap placeFields(const Place &place);
    // Whether a remote (name without ":") is a Dropbox business remote; the
    // remote list fills it in.
    static std::function<bool(const QString &remoteName)> &dropboxBusinessHook();

    // One reply of rclone, or the transport failure that stood in its way.
    struct Reply {
        int status = 0; // 0 when no HTTP reply came
        QByteArray body;
        QString reason; // the HTTP reason phrase
        QString error; // the failure's text; empty when a reply came
        bool timedOut = false;
        bool socketError = false;
        bool sslError = false;
        bool transportFailed() const { return !error.isEmpty(); }
        // Nobody answered: no connection, a connection dropped before the
        // reply, a failed TLS handshake or no reply in time (a reply that
        // was cut or malformed came from someone, and a call ended because
        // the application closes met nobody).
        bool unanswered() const { return socketError || sslError || timedOut; }
    };
    // How long a call may take, and which connections carry it (long calls
    // have their own so that short polls never queue behind them).
    // Limits count from the moment the call is made: time spent waiting for
    // a connection behind other calls is part of it.
    //  - Short: the whole reply, body included, within kTimeLimit.
    //  - Poll: as Short, on connections of their own: the job monitor's
    //    polls (job/status, core/stats, core/transferred) never wait behind
    //    short calls that rclone is slow to answer.
    //  - Long: no limit on the length, but never kSilenceLimit without a
    //    byte from rclone (listings, sizes, core/command); a call waiting
    //    for a connection is not silent while rclone answers the calls
    //    ahead of it. Once the head has come, the body must keep up
    //    kProgressFloor on average (after a first kSilenceLimit): a reply
    //    that drips a byte now and then ends instead of lasting for days.
    //  - LongAwaitingUser: as Long once the reply has begun; before that no
    //    limit, since rclone may be waiting for the user to finish a browser
    //    authorisation (config/create, config/update).
    //  - LongOwnConnections: as Long, on connections of their own, for the
    //    many listings of a comparison's walk.
    enum class Timing { Short, Poll, Long, LongAwaitingUser, LongOwnConnections };
    static constexpr Ms kTimeLimit{30000};
    static constexpr Ms kSilenceLimit{60000};
    // The slowest average pace, in bytes a second, of a long call's body
    // once its head has come. rclone sends a reply once it has it whole, so
    // only a stalled peer or connection is slower; at this pace a 20 MB
    // listing would still take six hours.
    static constexpr qint64 kProgressFloor = 1024;
    // The largest reply body a call takes; a larger one is a failure
    // ("Reply too large"). Short calls answer with a few KB; a listing of a
    // folder of 100,000 entries is about 23 MB, the output of a dry run over
    // a big tree can be more.
    static constexpr qint64 kShortReplyLimit = qint64(16) << 20;
    static constexpr qint64 kLongReplyLimit = qint64(512) << 20;
    // Reply bodies quoted in logs, operation-log rows and error texts are
    // cut to this many characters.
    static constexpr int kBodyExcerptLimit = 4096;
    // The text of `body` as quoted in logs and dialogs: at most
    // kBodyExcerptLimit characters, a cut one ending in a note of its size.
    static QString bodyExcerpt(const QByteArray &body);

    // Logs "<method> - Error: ..." and, for "Too many open files", what to do
    // about it and opens its dialog when `dialog` is set. Returns whether it
    // was that case.
    static bool logTransportError(const QString &method, const QString &error, bool dialog);

    // POST `body` to the selected connection's `endpoint`.
    static QCoro::Task<Reply> post(QString endpoint, QByteArray body, Timing timing = Timing::Short);
    // The same to `connection` (its address and account in force); the
    // selected one when null.
    static QCoro::Task<Reply> postTo(ConnectionInfoPtr connection, QString endpoint, QByteArray body,
                                     Timing timing = Timing::Short);
    // The same for a call that carries or returns a remote's option values
    // (config/create, config/update, config/get): rclone writes the
    // parameters and the reply of every call into its log at level DEBUG, so
    // while such calls run an rclone logging at DEBUG is set to INFO (one
    // change for calls that overlap), and its own level is put back after
    // the last one.
    // `connection`: the rclone asked (the selected one when null).
    static QCoro::Task<Reply> postQuietly(QString endpoint, QByteArray body, Timing timing = Timing::Short,
                                          ConnectionInfoPtr connection = {});
    // `get`: a GET without a body instead of a POST. A call to the selected
    // connection's address tells the connection controller whether it was
    // answered (ConnectionController::noteAnswered / noteUnreachable).
    static QCoro::Task<Reply> send(QUrl url, QByteArray body, Headers headers, bool acceptAnyCertificate,
                                   Timing timing, bool get = false);
    // The body as a JSON object; nullopt and `error` set when it is not one.
    static std::optional<QJsonObject> decodeObject(const QByteArray &body, QString *error);

    // ---- Folder listing ----------------------------------------------------

    // The entries of `folder` (its Remote and Path). Never fails: an empty
    // list stands for failure too. Up to `maxRetries` attempts, pausing 1 s,
    // then twice as long each time (at most 5 s); an attempt that went silent
    // for kSilenceLimit ends the listing at once. After the last failure one
    // "File List" row goes to the operation log through GlobalWidgetRef.
    static QCoro::Task<QList<FileItemPtr>> fetchChildFileItems(FileItemPtr folder, bool dirsOnly,
                                                               bool filesOnly = false,
                                                               std::optional<QString> hashType = std::nullopt,
                                                               int maxRetries = 3, bool useCache = false);
    // The same, telling a failed listing (nullopt, after the retries and the
    // operation-log row) from an empty folder (an empty list).
    static QCoro::Task<std::optional<QList<FileItemPtr>>> tryFetchChildFileItems(
        FileItemPtr folder, bool dirsOnly, bool filesOnly = false, std::optional<QString> hashType = std::nullopt,
        int maxRetries = 3, bool useCache = false);
    static constexpr Ms kCacheLifetime{3000};
    // The listing cache's key of a folder and flags (with the address of the
    // connection it was listed on).
    static QString fileItemCacheKey(const FileItem &folder, bool dirsOnly, bool filesOnly);
    static int fileItemCacheSize();
    static void clearFileItemCache();

    // ---- Version test --------------------------------------------------------

    // core/version of `connection` (with its edited address and account).
    // Fills its os and rcloneVersion ("N/A" after a failure).
    static QCoro::Task<GetVersionResult> getVersion(ConnectionInfoPtr connection, QPointer<QObject> handle = {});

    // ---- rclone's configuration path and help texts ---------------------------

    // The configuration file the selected rclone uses (config/paths'
    // `config`); "" when the call fails or rclone lacks it (rclone 1.60.1
    // answers 404). Never throws.
    static QCoro::Task<QString> getConfigPath();
    // rclone's command list ("rclone help", at most kHelpTimeLimit); empty on
    // any failure.
    static QCoro::Task<QList<RcloneCommand>> getRcloneCommands();
    // rclone's help of one command ("rclone <command> --help", at most
    // kHelpTimeLimit); "" on any failure.
    static QCoro::Task<QString> getCommandHelp(QString command);
    static constexpr Ms kHelpTimeLimit{10000};
    // A help text of the selected connection's rclone ("help flags",
    // "<command> --help"), asked through core/command; nullopt when the call
    // fails or the command exits non-zero.
    static QCoro::Task<std::optional<QString>> commandHelpText(QStringList arguments);

    // ---- Job-starting calls ----------------------------------------------------

    // Each returns rclone's job id, 0 for a 200 reply without one, -1 on failure.
    // Each takes only places the guard judged for it (PlaceGuard::judge,
    // or checkedPlace/checkedPair below), sends them as they read, with
    // their leading "/", and goes to the rclone of their own connection.
    // rclone's default options.
    static QCoro::Task<qint64> syncCopyJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle);
    static QCoro::Task<qint64> syncSyncJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle);
    // The job-start result, or on a status other than 200 a failure record
    // {"jobId": -1, "jobGroupType", "operationStatus": "failed", "statusCode"}.
    static QCoro::Task<QVariant> syncMoveJob(CheckedPair places, JobGroupType type, QPointer<QObject> handle);
    static QCoro::Task<qint64> copyFileJob(CheckedPair files, bool async, JobGroupType type, QPointer<QObject> handle);
    static QCoro::Task<qint64> moveFileJob(CheckedPair files, JobGroupType type, QPointer<QObject> handle);
    static QCoro::Task<qint64> deleteFileJob(CheckedPlace file, QPointer<QObject> handle);
    // Deletes exactly the given files of the folder `folder`. An empty
    // list, or a file that does not lie in the folder, is refused with -1
    // before any call.
    static QCoro::Task<qint64> deleteMultipleFilesJob(CheckedPlace folder, QList<CheckedPlace> files,
                                                      QPointer<QObject> handle);
    // The path is sent exactly as the place holds it.
    static QCoro::Task<qint64> purgeJob(CheckedPlace place, QPointer<QObject> handle);
    static QCoro::Task<qint64> createDirectoryJob(CheckedPlace place, JobGroupType type, QPointer<QObject> handle,
                                                  bool async = false);
    static QCoro::Task<qint64> deleteEmptyDirectoryJob(CheckedPlace place, QPointer<QObject> handle);

    // `place` judged for `action` (PlaceGuard::judge). A refusal (a root,
    // also as what an alias, union, combine or symbolic link stands for; a
    // place that cannot be followed) is the call's failure: an error line
    // "<method> - Error: ...", an operation-log row named `operation` and the
    // job alert for `handle`, naming the place; nullopt then.
    static QCoro::Task<std::optional<CheckedPlace>> checkedPlace(PlaceGuard::Action action, Place place,
                                                                 QString method, QString operation,
                                                                 QPointer<QObject> handle);
    // The same for the two places of a transfer, judged together.
    static QCoro::Task<std::optional<CheckedPair>> checkedPair(PlaceGuard::PairAction action, Place source,
                                                               Place destination, QString method, QString operation,
                                                               QPointer<QObject> handle);
    // `path` below `remote` as `connection`'s rclone reads it (Place::read),
    // judged as checkedPlace judges it; a ".." that climbs above the top is
    // refused and reported alike.
    static QCoro::Task<std::optional<CheckedPlace>> checkedPlaceAt(PlaceGuard::Action action,
                                                                   ConnectionInfoPtr connection, QString remote,
                                                                   QString path, QString method, QString operation,
                                                                   QPointer<QObject> handle);
    // The two places of a transfer read so, then judged together.
    static QCoro::Task<std::optional<CheckedPair>> checkedPairAt(PlaceGuard::PairAction action,
                                                                 ConnectionInfoPtr connection, QString srcRemote,
                                                                 QString srcPath, QString dstRemote, QString dstPath,
                                                                 QString method, QString operation,
                                                                 QPointer<QObject> handle);
    // The same for places in their one-text form (Place::parse: "left:/x",
    // "/abs").
    static QCoro::Task<std::optional<CheckedPair>> checkedPairOfTexts(PlaceGuard::PairAction action,
                                                                      ConnectionInfoPtr connection, QString source,
                                                                      QString destination, QString method,
                                                                      QString operation, QPointer<QObject> handle);
    // Reports a refusal as checkedPlace does.
    static void reportRefusal(const RootGuard::Hit &hit, const QString &action, const QString &method,
                              const QString &operation, QPointer<QObject> handle);

    // The duplicate names of `folder` renamed by rclone's dedupe, run by
    // the folder's own rclone. The dedupe renames files in the folder and
    // deletes the copies it finds identical: the folder is judged as one
    // written into and deleted from (PlaceGuard::Action::writeInto), as a
    // sync's destination is. rclone's output, or, when rclone refused the
    // command or it exited non-zero, rclone's own text in `failure` (""
    // when the call itself failed; the log says why).
    struct CommandOutcome {
        QString output;
        std::optional<QString> failure;
    };
    static QCoro::Task<CommandOutcome> dedupeWithCoreCommand(CheckedPlace folder);
    // A dry run through core/command of the rclone of `connection` (the
    // connection whose rclone reads the places; the selected one when
    // null): rclone's `command` ("copy", "move", "sync" or "bisync") with
    // `arguments` (the places and flags a saved job's run plan wrote),
    // "--dry-run" always added last so that nothing before it can turn it
    // off. rclone's output, or nullopt when the call failed or was refused
    // (an operation-log row named `operation` tells why, and so does
    // `failure` when given: the refusal, or rclone's own error text). With
    // `waitForFirstByte` the call waits for rclone's first byte without a
    // limit: a big tree may take long to scan.
    static QCoro::Task<std::optional<QString>> runDryRunCommand(ConnectionInfoPtr connection, QString command,
                                                                QStringList arguments, QString operation,
                                                                QPointer<QObject> handle, bool waitForFirstByte = true,
                                                                QString *failure = nullptr);

    // The start of a saved job's run as its checked run plan writes it
    // (JobRunPlan::rcRequest), sent as it is: only the place check makes
    // such a plan (JobRunPlan::make). rclone's job id (0 for a 200 reply
    // without one) and the reply's status; -1 and the status (0 when no reply
    // came) on failure, with an operation-log row named after the plan's type.
    // A bisync that runs as a dry run holds the bisync dry runs' turn in
    // `turn` until the caller lets it go, once the job has ended.
    struct JobStart {
        qint64 result = -1;
        int status = 0;
        std::shared_ptr<AsyncMutex::Guard> turn;
    };
    static QCoro::Task<JobStart> startPlannedJob(CheckedRunPlan plan, QPointer<QObject> handle);

    // The include rule that matches exactly `path` from the fs root.
    static QString exactIncludePattern(const QString &path);
    // The MaxDepth that stops at a folder.
    static int folderDepth(const QString &folderPath);

    // A job id from a job-start result or a move result.
    static std::optional<qint64> extractJobId(const QVariant &result);

    // ---- Job status, statistics and transfers ----------------------------------

    // A job rclone does not know (any more) reads as finished without
    // success with the error kJobNotFound. `connection`: the rclone asked
    // (the selected one when null), here and in listJobIds and cancelJob.
    static QCoro::Task<JobStatus> getJobStatus(qint64 jobId, ConnectionInfoPtr connection = {});
    // The ids of the jobs rclone knows (job/list: running ones and those
    // ended within its expiry time); nullopt without a usable answer.
    static QCoro::Task<std::optional<QList<qint64>>> listJobIds(ConnectionInfoPtr connection = {});
    static inline const QString kJobNotFound = QStringLiteral("job not found");
    // Which rclone answers on `connection` (the selected one when null):
    // "<address>#<process id>" ("<address>#?" for an rclone without
    // core/pid); nullopt when it did not answer.
    static QCoro::Task<std::optional<QString>> getRcloneInstance(ConnectionInfoPtr connection = {});
    // The statistics of a job's group, asked of `connection` (the selected
    // one when null): the rclone that runs the job.
    static QCoro::Task<StatsItem> coreStatsJob(qint64 jobId, ConnectionInfoPtr connection = {});
    // -1 asks for the transfers of every group. `connection` as above.
    static QCoro::Task<QList<TransferredItem>> fetchTransferredJob(qint64 jobId, ConnectionInfoPtr connection = {});
    // false, and nothing sent, without an id.
    static QCoro::Task<bool> cancelJob(std::optional<qint64> jobId, ConnectionInfoPtr connection = {});

    // ---- Remote list ------------------------------------------------------------

    // The remote names (without ":") of config/listremotes; [] on any failure.
    static QCoro::Task<QStringList> fetchRemoteItems();
    // The same, telling a failure (nullopt, its reason in `failure` when
    // given; it must outlive the call) from an empty list.
    static QCoro::Task<std::optional<QStringList>> tryFetchRemoteItems(QString *failure = nullptr);
    // The same, asked of `connection` (with its edited address and account)
    // instead of the selected connection, within kTimeLimit.
    static QCoro::Task<std::optional<QStringList>> tryFetchRemoteItemsOf(ConnectionInfoPtr connection,
                                                                         QString *failure = nullptr);
    // config/get of one remote with "remoteName" set to `name`; {} on any failure.
    static QCoro::Task<QJsonObject> fetchRemoteDetails(QString name);
    // The same, telling a failure (nullopt, its reason in `failure` when
    // given; it must outlive the call) from a remote rclone does not know
    // (200 with {}, which gives just "remoteName").
    // `connection`: the rclone asked (the selected one when null).
    static QCoro::Task<std::optional<QJsonObject>> tryFetchRemoteDetails(QString name, QString *failure = nullptr,
                                                                         ConnectionInfoPtr connection = {});
    // operations/fsinfo of a remote; nullopt on any failure. `timedOut`,
    // when given (it must outlive the call), tells whether the failure was
    // the time limit running out.
    static QCoro::Task<std::optional<RemoteFsInfo>> getFsInfo(QString remoteName, bool *timedOut = nullptr);
    // The tops of a remote as the selected rclone reads them: the folder
    // "X:" names (`root`: rclone's fsinfo "Root" of it, the absolute working
    // folder for a remote of type local, "" for an sftp login's home) and
    // whether "X:/" names another folder, the backend's own "/" (the two
    // Roots differ). nullopt when rclone did not say.
    struct RemoteTops {
        QString root;
        bool slashApart = false;
    };
    static QCoro::Task<std::optional<RemoteTops>> remoteTops(QString remoteName);

    // ---- Provider list ------------------------------------------------------------

    // config/providers, in reply order; [] on any failure.
    static QCoro::Task<QList<ProviderItem>> fetchProviders();
    // The same of `connection` (the selected one when null), telling a
    // failure (nullopt, its reason in `failure` when given; it must outlive
    // the call) from an empty list.
    static QCoro::Task<std::optional<QList<ProviderItem>>> tryFetchProviders(ConnectionInfoPtr connection = {},
                                                                             QString *failure = nullptr);

    // ---- Remote configuration -------------------------------------------------------

    // Creates a remote of `provider` with its modified options; reloads the
    // remote list before it reports success. rclone's reason for a refusal,
    // or the transport failure, is appended to `errorBuffer` when given (it
    // must outlive the call). A name starting with "-" is refused before any call.
    static QCoro::Task<bool> createRemote(QString name, ProviderItem provider, QString *errorBuffer = nullptr,
                                          bool nonInteractive = false);
    static QCoro::Task<bool> updateRemote(QString name, ProviderItem provider, QString *errorBuffer);
    static QCoro::Task<bool> deleteRemote(QString name);
    // Ends a browser authorisation that rclone waits for, by a GET to its
    // local authorisation server.
    static QCoro::Task<> getRequestOnAuthWebServer();
    static QUrl authWebServerUrl();
    static QCoro::Task<bool> clearFsCache();
    // The text of the description's "provider" option; "" without one.
    static QString getSelectedProvider(const ProviderItem &provider);
    // The modified options that apply to `selectedProvider`, trimmed, in order.
    static JsonMap getParameters(const ProviderItem &provider, const QString &selectedProvider);

    // ---- Usage, size and link queries -------------------------------------------------

    // {"bytes", "count"} of a folder; nullopt on failure.
    static QCoro::Task<std::optional<QJsonObject>> getSize(Place folder);
    // The file count of `fs` (operations/size) handed to `addFileCount`; nothing on failure.
    static QCoro::Task<> getTotalSize(QString fs, std::function<void(qint64)> addFileCount);
    // core/du of `dir`; nullopt on failure.
    static QCoro::Task<std::optional<DiskUsage>> getDiskUsage(QString dir);
    struct DiskUsageQuery {
        std::optional<DiskUsage> usage;
        // This rclone has no core/du (404).
        bool unsupported = false;
    };
    static QCoro::Task<DiskUsageQuery> queryDiskUsage(QString dir);
    // The quota of a remote that offers it ("About" feature); the
    // not-available record otherwise. Throws TimeoutFailure when
    // operations/about does not answer in time.
    static QCoro::Task<RemoteAbout> fetchRemoteAbout(QString remote);
    // The link; "" on failure; nullopt when the reply has no (or a null) "url".
    static QCoro::Task<std::optional<QString>> getPublicLink(Place item);
    // The folder at `place` (its Path the place's), or nullptr.
    static QCoro::Task<FileItemPtr> checkFolderExists(Place place);
    // The file or folder at `place` (operations/stat), its Path and Remote
    // the place's; nullptr when there is none; nullopt when rclone gave no
    // usable answer.
    static QCoro::Task<std::optional<FileItemPtr>> statItem(Place place, bool dirsOnly = false);

    // ---- Mounts --------------------------------------------------------------------------

    static QCoro::Task<QList<MountPoint>> fetchMountList();
    // The same, but nothing (rather than an empty list) when rclone gave no
    // usable answer; then `failure` (when given; it must outlive the call)
    // says why. `connection`: the rclone asked (the selected one when null).
    static QCoro::Task<std::optional<QList<MountPoint>>> fetchMountListIfAnswered(ConnectionInfoPtr connection = {},
                                                                                  QString *failure = nullptr);
    // What rclone still has to write of a mount (vfs/stats of the mount's
    // fs as mount/listmounts names it): files in the VFS's cache that are
    // being uploaded or wait for it. Known only from an answer that says
    // so; an rclone without vfs/stats, an error reply, several VFSes of one
    // fs (rclone cannot tell them apart) or no answer leave it unknown.
    struct VfsUploads {
        std::optional<int> pending; // nullopt: not known
        int errored = 0; // files whose upload failed (rclone tries them again)
        int cached = 0; // files in the cache, written or not
        QString cachePath; // the VFS's cache folder
        QString metaPath; // the folder of its cache's records
        QString unknownReason; // why not known
        // rclone answered that it has no VFS by that name (which alone
        // proves nothing: the name may not be the one it was made with).
        bool noVfs = false;
    };
    static QCoro::Task<VfsUploads> fetchVfsUploads(QString fs, ConnectionInfoPtr connection = {});
    // The fs names of rclone's active VFSes (vfs/list); nothing when rclone
    // gave no usable answer.
    static QCoro::Task<std::optional<QStringList>> fetchVfsNames(ConnectionInfoPtr connection = {});
    // rclone's "mount" and "vfs" option blocks with "mountTypes" added; {}
    // on failure. The other blocks are not kept (the rc block holds the rc
    // password in clear).
    static QCoro::Task<QJsonObject> fetchMountOptions();
    // mount/types with "mountTypes" always present.
    static QCoro::Task<QJsonObject> fetchMountTypes();
    static QCoro::Task<bool> mount(QString fs, QString mountPoint, QString mountType, QJsonObject mountOpt,
                                   QJsonObject vfsOpt, QPointer<QObject> handle);
    static QCoro::Task<bool> unmount(QString mountPoint, QPointer<QObject> handle);
    static QCoro::Task<bool> unmountAllActiveMounts(QPointer<QObject> handle);

private:
    static QCoro::Task<Reply> exchange(QUrl url, QByteArray body, Headers headers, bool acceptAnyCertificate,
                                       Timing timing, bool get);
    static QCoro::Task<std::optional<QStringList>> listRemotes(QUrl url, Headers headers, bool acceptAnyCertificate,
                                                               Timing timing, QString *failure);
    struct MountCall {
        QString endpoint;
        QString method;
        bool statusCodePrefix = true; // the failed row's message: "Status Code: <n>" or "<n>"
    };
    static QCoro::Task<bool> mountCall(MountCall call, QByteArray body, QPointer<QObject> handle);
    static QCoro::Task<bool> changeRemote(QString endpoint, QByteArray body, QString successLine,
                                          QString failLine, QString errorLine, QString *errorBuffer);

    struct JobCall {
        QString endpoint;
        QString operation; // the operation-log name
        QString method; // the application-log name of the call
        QString failLine; // "... Status Code: " is appended
        bool tooManyFilesDialog = false;
    };
    // `connection`: the rclone the job goes to (the selected one when null).
    static QCoro::Task<JobStart> startJob(JobCall call, JsonMap body, QPointer<QObject> handle,
                                          ConnectionInfoPtr connection = {});
    // sync/copy or sync/sync (`command` "copy" or "sync").
    static QCoro::Task<qint64> syncTransferJob(QString command, CheckedPair places, JobGroupType type,
                                               QPointer<QObject> handle);
    // core/command on the rclone of `connection`: rclone's output; "" and
    // `failure` set (the refusal, the transport's fault or rclone's error
    // text) when the call failed.
    static QCoro::Task<QString> runCommand(ConnectionInfoPtr connection, QString method, QString failLine,
                                           std::optional<QString> operation, JsonMap body, QPointer<QObject> handle,
                                           QString *failure);
};
