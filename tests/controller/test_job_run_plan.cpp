#include "stored_jobs.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/job_run_plan.h"
#include "l10n/localization_scope.h"

#include <QJsonDocument>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace job_run_plan_test {
using storedjobs::configured;

// A plan reaches rclone only once its places have passed the check: nothing
// but the check makes a checked plan from a plan, and the calls that send a
// plan take nothing else.
static_assert(!std::is_constructible_v<CheckedRunPlan, JobRunPlan>);
static_assert(!std::is_constructible_v<CheckedRunPlan, const JobRunPlan &>);
static_assert(!std::is_default_constructible_v<CheckedRunPlan>);
static_assert(std::is_copy_constructible_v<CheckedRunPlan>);
static_assert(!std::is_invocable_v<decltype(&API::startPlannedJob), JobRunPlan, QPointer<QObject>>);
static_assert(std::is_invocable_v<decltype(&API::startPlannedJob), CheckedRunPlan, QPointer<QObject>>);
static_assert(!std::is_invocable_v<decltype(&JobRunner::dryRunOutput), JobRunPlan, QPointer<QObject>, bool, QString *>);
static_assert(std::is_invocable_v<decltype(&JobRunner::dryRunOutput), CheckedRunPlan, QPointer<QObject>, bool, QString *>);

JobRunPlan planOf(const Job &job, bool withResync = false)
{
    auto made = JobRunPlan::read(job, withResync);
    if (const JobRunRefusal *r = std::get_if<JobRunRefusal>(&made))
        qFatal("refused: %s", qPrintable(r->reason));
    return std::get<JobRunPlan>(made);
}

// JSON text written with ' for ".
QByteArray json(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// An object's text with its keys sorted (the order sent does not matter to
// rclone); "" for no object.
QByteArray sorted(const QJsonValue &v)
{
    return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact) : QByteArray();
}
QByteArray sorted(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray() : sorted(QJsonDocument::fromJson(text).object());
}

// The command line of a dry run after its places: the counts and the log
// arguments every copy, sync and bisync gets.
QStringList counts(int transfers, int streams, int checkers, int retries)
{
    return {u"--transfers=%1"_s.arg(transfers), u"--multi-thread-streams=%1"_s.arg(streams),
            u"--checkers=%1"_s.arg(checkers), u"--retries=%1"_s.arg(retries), u"--use-json-log=true"_s,
            u"--log-level=NOTICE"_s, u"--dry-run"_s};
}
// The rows of bothWritings: a job's type and configuration text, what its
// real run sends and what its dry run's command line holds.
void addWritingRows()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("emptyDirs"); // the body's createEmptySrcDirs; "" when it has none
    QTest::addColumn<QByteArray>("rcConfig");
    QTest::addColumn<QByteArray>("rcFilter");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("args"); // after the two places

    // The run's defaults, which the dry run now takes too (its own were
    // 4 streams and 1 retry).
    QTest::newRow("copy, defaults")
        << qint64(Job::copyType) << u"{}"_s << u"sync/copy"_s << u"true"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false}")
        << json("{'ExcludeRule':[]}") << u"copy"_s
        << counts(4, 0, 8, 3) + QStringList{u"--create-empty-src-dirs"_s};
    // A copy compares by checksum in both, and always carries empty
    // folders along.
    QTest::newRow("copy with checksum, empty folders off")
        << qint64(Job::copyType) << u"{\"createEmptyDir\":false,\"checkSumEnabled\":true}"_s << u"sync/copy"_s
        << u"true"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':true}")
        << json("{'ExcludeRule':[]}") << u"copy"_s
        << counts(4, 0, 8, 3) + QStringList{u"--checksum"_s, u"--create-empty-src-dirs"_s};
    // A move's sync/move takes none of the options its text may hold.
    QTest::newRow("move takes no options")
        << qint64(Job::moveType)
        << u"{\"forceSync\":true,\"checkSumEnabled\":true,\"excludeRulesEnabled\":[\"*.tmp\"],"
           "\"customFlags\":\"--fast-list\"}"_s
        << u"sync/move"_s << u"true"_s << QByteArray() << QByteArray() << u"move"_s
        << QStringList{u"--use-json-log=true"_s, u"--log-level=NOTICE"_s, u"--dry-run"_s,
                       u"--create-empty-src-dirs"_s, u"--delete-empty-src-dirs"_s};
    QTest::newRow("sync with force and size, empty folders off")
        << qint64(Job::syncType)
        << u"{\"forceSync\":true,\"maxSizeEnabled\":true,\"maxSize\":\"100\",\"createEmptyDir\":false}"_s
        << u"sync/sync"_s << u"false"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false}")
        << json("{'MaxSize':'100M','ExcludeRule':[]}") << u"sync"_s
        << counts(4, 0, 8, 3) + QStringList{u"--max-size=100M"_s};
    QTest::newRow("a limit switched off")
        << qint64(Job::syncType) << u"{\"createEmptyDir\":true,\"maxSizeEnabled\":false,\"maxSize\":\"100\"}"_s
        << u"sync/sync"_s << u"true"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false}")
        << json("{'ExcludeRule':[]}") << u"sync"_s
        << counts(4, 0, 8, 3) + QStringList{u"--create-empty-src-dirs"_s};
    QTest::newRow("bisync with resync and force")
        << qint64(Job::bisyncType) << u"{\"resyncEnabled\":true,\"forceSync\":true,\"createEmptyDir\":true}"_s
        << u"sync/bisync"_s << u"true"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false}")
        << json("{'ExcludeRule':[]}") << u"bisync"_s
        << counts(4, 0, 8, 3) + QStringList{u"--resync"_s, u"--force"_s, u"--create-empty-src-dirs"_s};
    QTest::newRow("counts, excludes and a custom flag")
        << qint64(Job::syncType)
        << u"{\"createEmptyDir\":false,\"transfers\":2,\"multiThreadStreams\":4,\"numEqualityCheckers\":3,"
           "\"retries\":5,\"excludeRulesEnabled\":[\"*.tmp\",\"x{y.txt\"],\"customFlags\":\"--max-transfer 1M\"}"_s
        << u"sync/sync"_s << u"false"_s
        << json("{'Transfers':2,'Checkers':3,'MultiThreadStreams':4,'Retries':5,'CheckSum':false,'MaxTransfer':'1M'}")
        << json("{'ExcludeRule':['*.tmp','x{y.txt']}") << u"sync"_s
        << counts(2, 4, 3, 5)
               + QStringList{u"--exclude=*.tmp"_s, u"--exclude=x{y.txt"_s, u"--max-transfer=1M"_s};
    const QString limits = u"\"createEmptyDir\":true,\"maxDepthEnabled\":true,\"maxDepth\":\"5\","
                           "\"maxAgeEnabled\":true,\"maxAge\":\"7d\",\"maxSizeEnabled\":true,\"maxSize\":\"100\","
                           "\"excludeRulesEnabled\":[\"*.tmp\"],\"customFlags\":\"--max-depth 2 --transfers 8 "
                           "--fast-list --exclude *.bak\""_s;
    // A custom flag comes after the job's own option of its name, and
    // wins, in both.
    QTest::newRow("custom flags win")
        << qint64(Job::syncType) << u"{%1}"_s.arg(limits) << u"sync/sync"_s << u"true"_s
        << json("{'Transfers':8,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false,"
                    "'MaxDepth':2,'UseListR':true}")
        << json("{'MaxAge':'604800s','MaxSize':'100M','ExcludeRule':['*.tmp','*.bak']}") << u"sync"_s
        << counts(4, 0, 8, 3)
               + QStringList{u"--create-empty-src-dirs"_s, u"--max-age=604800s"_s, u"--max-depth=5"_s,
                             u"--max-size=100M"_s, u"--exclude=*.tmp"_s, u"--max-depth=2"_s, u"--transfers=8"_s,
                             u"--fast-list"_s, u"--exclude=*.bak"_s};
    // A bisync's own depth wins over a custom one, in both.
    QTest::newRow("bisync depth wins")
        << qint64(Job::bisyncType) << u"{%1}"_s.arg(limits) << u"sync/bisync"_s << u"true"_s
        << json("{'Transfers':8,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false,"
                    "'MaxDepth':5,'UseListR':true}")
        << json("{'MaxAge':'604800s','MaxSize':'100M','ExcludeRule':['*.tmp','*.bak']}") << u"bisync"_s
        << counts(4, 0, 8, 3)
               + QStringList{u"--create-empty-src-dirs"_s, u"--max-age=604800s"_s, u"--max-depth=5"_s,
                             u"--max-size=100M"_s, u"--exclude=*.tmp"_s, u"--transfers=8"_s, u"--fast-list"_s,
                             u"--exclude=*.bak"_s};
    // The user's dry-run flag makes the real run a dry run; the dry run
    // has its own.
    QTest::newRow("a dry-run flag")
        << qint64(Job::syncType) << u"{\"createEmptyDir\":false,\"customFlags\":\"--dry-run=true --max-depth=3\"}"_s
        << u"sync/sync"_s << u"false"_s
        << json("{'Transfers':4,'Checkers':8,'MultiThreadStreams':0,'Retries':3,'CheckSum':false,"
                    "'DryRun':true,'MaxDepth':3}")
        << json("{'ExcludeRule':[]}") << u"sync"_s << counts(4, 0, 8, 3) + QStringList{u"--max-depth=3"_s};
}
} // namespace job_run_plan_test

Q_DECLARE_METATYPE(Job)

using namespace job_run_plan_test;

// One plan per start of a saved job, written out as the rc request of its
// real run and as the command line of its dry run: the two carry the same
// options with the same values.
class TestJobRunPlan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ConnectionController::resetInstance(); }

    void bothWritings_data() { addWritingRows(); }
    void bothWritings()
    {
        QFETCH(qint64, type);
        QFETCH(QString, config);
        QFETCH(QString, endpoint);
        QFETCH(QString, emptyDirs);
        QFETCH(QByteArray, rcConfig);
        QFETCH(QByteArray, rcFilter);
        QFETCH(QString, command);
        QFETCH(QStringList, args);
        const JobRunPlan plan = planOf(configured(type, config));
        const JobRunPlan::Request request = plan.rcRequest();
        QCOMPARE(request.endpoint, endpoint);
        const QJsonObject body = request.body.toObject();
        const bool bisync = type == Job::bisyncType;
        QCOMPARE(body.value(bisync ? u"path1"_s : u"srcFs"_s).toString(), u"src:a"_s);
        QCOMPARE(body.value(bisync ? u"path2"_s : u"dstFs"_s).toString(), u"dst:b"_s);
        QCOMPARE(body.value(u"_async"_s).toBool(), true);
        QCOMPARE(body.contains(u"createEmptySrcDirs"_s), !emptyDirs.isEmpty());
        if (!emptyDirs.isEmpty())
            QCOMPARE(body.value(u"createEmptySrcDirs"_s).toBool(), emptyDirs == u"true"_s);
        QCOMPARE(sorted(body.value(u"_config"_s)), sorted(rcConfig));
        QCOMPARE(sorted(body.value(u"_filter"_s)), sorted(rcFilter));
        if (bisync) {
            QCOMPARE(body.value(u"checkSync"_s).toString(), u"true"_s);
            QCOMPARE(body.value(u"resync"_s).toBool(), args.contains(u"--resync"_s));
            QCOMPARE(body.value(u"force"_s).toBool(), args.contains(u"--force"_s));
        }
        const std::optional<JobRunPlan::Command> dry = plan.dryRunCommand(QString());
        QVERIFY(dry);
        QCOMPARE(dry->name, command);
        QCOMPARE(dry->arguments, QStringList({u"src:a"_s, u"dst:b"_s}) + args);
        QCOMPARE(plan.isDryRunByFlags(), config.contains(u"--dry-run"_s));
    }

    // The configuration path, when rclone names one, follows the log
    // arguments; a bisync asks its command for empty folders only where
    // rclone's bisync knows the flag (1.64 on): 1.60 refuses the whole
    // command with it, though its rc bisync takes the setting.
    void configPathAndOldBisync()
    {
        const JobRunPlan copy = planOf(configured(Job::copyType, u"{}"_s));
        QCOMPARE(copy.dryRunCommand(u"/c/rclone.conf"_s)->arguments.mid(8, 2),
                 QStringList({u"--config=/c/rclone.conf"_s, u"--dry-run"_s}));
        auto old = std::make_shared<ConnectionInfo>();
        old->rcloneVersion = u"v1.60.1-DEV"_s;
        ConnectionController::instance().setSelectedConnection(old);
        const JobRunPlan bisync = planOf(configured(Job::bisyncType, u"{\"createEmptyDir\":true}"_s));
        QVERIFY(!bisync.dryRunCommand(QString())->arguments.contains(u"--create-empty-src-dirs"_s));
        QCOMPARE(bisync.rcRequest().body.toObject().value(u"createEmptySrcDirs"_s).toBool(), true);
        old->rcloneVersion = u"v1.64.0"_s;
        QVERIFY(bisync.dryRunCommand(QString())->arguments.contains(u"--create-empty-src-dirs"_s));
    }

    // A resync asked for this start counts as the job's own.
    void resyncForThisStart()
    {
        const JobRunPlan plan = planOf(configured(Job::bisyncType, u"{\"createEmptyDir\":false}"_s), true);
        QVERIFY(plan.resync());
        QVERIFY(plan.rcRequest().body.toObject().value(u"resync"_s).toBool());
        QVERIFY(plan.dryRunCommand(QString())->arguments.contains(u"--resync"_s));
        QVERIFY(!planOf(configured(Job::syncType, u"{\"createEmptyDir\":false}"_s), true).resync());
    }

    // Delete, rename and new-folder jobs: their requests, and the sentence
    // that is their dry run.
    void simpleJobs()
    {
        const JobRunPlan del = planOf(configured(Job::deleteType, u"not json"_s));
        QCOMPARE(del.rcRequest().endpoint, u"operations/purge"_s);
        QCOMPARE(del.rcRequest().body.toJson(), json("{'fs':'src:','remote':'a','_async':true}"));
        QVERIFY(!del.dryRunCommand(QString()));
        QCOMPARE(del.previewSentence(), AppLocalizations::of().dryRunDeletePreview(u"src:a"_s));

        const JobRunPlan rename = planOf(configured(Job::renameType, u"{}"_s));
        QCOMPARE(rename.rcRequest().endpoint, u"sync/move"_s);
        QCOMPARE(rename.previewSentence(), AppLocalizations::of().dryRunRenamePreview(u"src:a"_s, u"dst:b"_s));

        Job folder = configured(Job::newFolderType, u"{}"_s);
        folder.setCreateFolderName(u"new"_s);
        const JobRunPlan named = planOf(folder);
        QCOMPARE(named.rcRequest().body.toJson(), json("{'fs':'dst:','remote':'b/new','_async':true}"));
        QCOMPARE(named.previewSentence(), AppLocalizations::of().dryRunNewFolderWillBeCreated(u"new"_s, u"dst:b"_s));
        folder.setCreateFolderAutoGenerate(u"true"_s);
        QCOMPARE(planOf(folder).previewSentence(), AppLocalizations::of().dryRunNewFolderAutoGenerate(u"dst:b"_s));
    }

    // What cannot be run is refused for the run and its dry run alike,
    // before anything is sent.
    void refusals_data()
    {
        QTest::addColumn<Job>("job");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a JSON object") << configured(Job::syncType, u"[1]"_s)
                                           << u"The job's configuration is not a JSON object"_s;
        QTest::newRow("a sync without its empty-folder switch")
            << configured(Job::syncType, u"{}"_s) << u"\"createEmptyDir\" is missing"_s;
        QTest::newRow("a flag that names a file")
            << configured(Job::copyType, u"{\"customFlags\":\"--config /x\"}"_s) << u"--config"_s;
        Job noDestination = configured(Job::copyType, u"{}"_s);
        noDestination.setDstRemote(QString());
        QTest::newRow("no destination") << noDestination
                                        << AppLocalizations::of().jobRunNeedsBothSides(u"Plan"_s);
        Job noOrigin = configured(Job::renameType, u"{}"_s);
        noOrigin.setSrcPath(QString());
        QTest::newRow("a rename without its origin")
            << noOrigin << u"Origin remote or origin path or new name is empty."_s;
        QTest::newRow("a new folder without a name")
            << configured(Job::newFolderType, u"{}"_s) << u"Folder name cannot be empty for createFolder job."_s;
        Job moveWithoutSource = configured(Job::moveType, u"{}"_s);
        moveWithoutSource.unset(u"srcPath"_s);
        QTest::newRow("a move without its source path") << moveWithoutSource << u"srcPath is missing"_s;
    }
    void refusals()
    {
        QFETCH(Job, job);
        QFETCH(QString, reason);
        const auto made = JobRunPlan::read(job);
        const JobRunRefusal *refused = std::get_if<JobRunRefusal>(&made);
        QVERIFY(refused);
        QVERIFY2(refused->reason.contains(reason), qPrintable(refused->reason));
    }
};

TARN_TEST_MAIN(TestJobRunPlan)
#include "test_job_run_plan.moc"
