#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/job_run_plan.h"
#include "controller/places/place_guard.h"
#include "db/job.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace own_rclone_calls {
using DiskTree::Tree;

const QString kFirst = u"first"_s;
const QString kSecond = u"second"_s;

// What a call left to look at once it returned: the job it started (0: it
// ran to its end within the call, -1: it failed or was refused), or the
// output of the command it ran.
struct Started {
    qint64 job = -1;
    std::optional<QString> output;
    // A bisync dry run's turn, held until its job has ended.
    std::shared_ptr<AsyncMutex::Guard> turn;
    // Why a saved job's plan was refused, or the command failed.
    QString refusal;
};

// One data-changing call given places of `connection`'s rclone.
using Call = std::function<QCoro::Task<Started>(ConnectionInfoPtr connection, QObject *screen)>;
// The tree of that rclone's folders after the call, from the tree before.
using Change = std::function<Tree(Tree)>;

// `tree` with everything below `from` (the entry itself too) also below `to`.
Tree copied(Tree tree, const QString &from, const QString &to)
{
    const Tree before = tree;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() == from || it.key().startsWith(from + u'/'))
            tree.insert(to + it.key().mid(from.size()), it.value());
    }
    return tree;
}

Tree moved(const Tree &tree, const QString &from, const QString &to)
{
    return DiskTree::without(copied(tree, from, to), from);
}

Tree with(Tree tree, const QString &entry, const QByteArray &content)
{
    tree.insert(entry, content);
    return tree;
}

const QString kMethod = u"test"_s;
const QString kOperation = u"Test"_s;

QCoro::Task<std::optional<CheckedPair>> pairOf(ConnectionInfoPtr c, PlaceGuard::PairAction action, QString srcRemote,
                                               QString srcPath, QString dstRemote, QString dstPath, QObject *screen)
{
    return API::checkedPairAt(action, c, srcRemote, srcPath, dstRemote, dstPath, kMethod, kOperation, screen);
}

QCoro::Task<std::optional<CheckedPlace>> placeOf(ConnectionInfoPtr c, PlaceGuard::Action action, QString remote,
                                                 QString path, QObject *screen)
{
    return API::checkedPlaceAt(action, c, remote, path, kMethod, kOperation, screen);
}

Started jobStarted(qint64 id)
{
    Started out;
    out.job = id;
    return out;
}

QCoro::Task<Started> syncCopy(ConnectionInfoPtr c, QObject *screen)
{
    const auto pair = co_await pairOf(c, PlaceGuard::PairAction::copy, u"left"_s, u"docs"_s, u"right"_s, u"copied"_s,
                                      screen);
    if (!pair)
        co_return Started{};
    const qint64 id = co_await API::syncCopyJob(*pair, JobGroupType::copy, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> syncSync(ConnectionInfoPtr c, QObject *screen)
{
    const auto pair = co_await pairOf(c, PlaceGuard::PairAction::sync, u"left"_s, u"docs"_s, u"right"_s, u"synced"_s,
                                      screen);
    if (!pair)
        co_return Started{};
    const qint64 id = co_await API::syncSyncJob(*pair, JobGroupType::sync, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> syncMove(ConnectionInfoPtr c, QObject *screen)
{
    const auto pair = co_await pairOf(c, PlaceGuard::PairAction::move, u"left"_s, u"docs"_s, u"right"_s, u"moved"_s,
                                      screen);
    if (!pair)
        co_return Started{};
    const QVariant result = co_await API::syncMoveJob(*pair, JobGroupType::move, screen);
    co_return jobStarted(API::extractJobId(result).value_or(-1));
}

QCoro::Task<Started> copyFile(ConnectionInfoPtr c, QObject *screen)
{
    const auto pair = co_await pairOf(c, PlaceGuard::PairAction::copyFile, u"left"_s, u"docs/a.txt"_s, u"right"_s,
                                      u"a.txt"_s, screen);
    if (!pair)
        co_return Started{};
    const qint64 id = co_await API::copyFileJob(*pair, true, JobGroupType::copy, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> moveFile(ConnectionInfoPtr c, QObject *screen)
{
    const auto pair = co_await pairOf(c, PlaceGuard::PairAction::moveFile, u"left"_s, u"docs/a.txt"_s, u"right"_s,
                                      u"a.txt"_s, screen);
    if (!pair)
        co_return Started{};
    const qint64 id = co_await API::moveFileJob(*pair, JobGroupType::move, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> deleteFile(ConnectionInfoPtr c, QObject *screen)
{
    const auto file = co_await placeOf(c, PlaceGuard::Action::destroyFile, u"left"_s, u"docs/a.txt"_s, screen);
    if (!file)
        co_return Started{};
    const qint64 id = co_await API::deleteFileJob(*file, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> deleteFiles(ConnectionInfoPtr c, QObject *screen)
{
    const auto folder = co_await placeOf(c, PlaceGuard::Action::writeOnly, u"left"_s, u"docs"_s, screen);
    const auto a = co_await placeOf(c, PlaceGuard::Action::destroyFile, u"left"_s, u"docs/a.txt"_s, screen);
    const auto own = co_await placeOf(c, PlaceGuard::Action::destroyFile, u"left"_s, u"docs/second.txt"_s, screen);
    if (!folder || !a || !own)
        co_return Started{};
    const QList<CheckedPlace> files{*a, *own};
    const qint64 id = co_await API::deleteMultipleFilesJob(*folder, files, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> purge(ConnectionInfoPtr c, QObject *screen)
{
    const auto folder = co_await placeOf(c, PlaceGuard::Action::destroy, u"left"_s, u"docs"_s, screen);
    if (!folder)
        co_return Started{};
    const qint64 id = co_await API::purgeJob(*folder, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> makeFolder(ConnectionInfoPtr c, QObject *screen)
{
    const auto folder = co_await placeOf(c, PlaceGuard::Action::writeOnly, u"left"_s, u"made"_s, screen);
    if (!folder)
        co_return Started{};
    const qint64 id = co_await API::createDirectoryJob(*folder, JobGroupType::newFolder, screen, true);
    co_return jobStarted(id);
}

QCoro::Task<Started> removeEmptyFolder(ConnectionInfoPtr c, QObject *screen)
{
    const auto folder = co_await placeOf(c, PlaceGuard::Action::destroy, u"left"_s, u"empty"_s, screen);
    if (!folder)
        co_return Started{};
    const qint64 id = co_await API::deleteEmptyDirectoryJob(*folder, screen);
    co_return jobStarted(id);
}

QCoro::Task<Started> dedupe(ConnectionInfoPtr c, QObject *screen)
{
    const auto folder = co_await placeOf(c, PlaceGuard::Action::writeInto, u"left"_s, u"docs"_s, screen);
    if (!folder)
        co_return Started{};
    const API::CommandOutcome outcome = co_await API::dedupeWithCoreCommand(*folder);
    Started out;
    if (outcome.failure)
        out.refusal = *outcome.failure;
    else
        out.output = outcome.output;
    co_return out;
}

// A saved job of the connection, as the job list keeps it.
Job savedJob(qint64 type, const QString &srcPath, const QString &dstRemote, const QString &dstPath,
             const QString &config = u"{\"createEmptyDir\":true}"_s)
{
    Job job;
    job.setTitle(u"Saved"_s);
    job.setType(type);
    job.setSrcRemote(u"left"_s);
    job.setSrcPath(srcPath);
    job.setDstRemote(dstRemote);
    job.setDstPath(dstPath);
    job.setConfigJson(config);
    return job;
}

// The checked plan of `job` as a job of `c`, or nullopt and why not.
QCoro::Task<std::optional<CheckedRunPlan>> planOf(Job job, ConnectionInfoPtr c, bool withResync, QString *refusal)
{
    job.setConnectionName(c->displayName);
    std::variant<CheckedRunPlan, JobRunRefusal> made = co_await JobRunPlan::make(job, withResync);
    if (const JobRunRefusal *refused = std::get_if<JobRunRefusal>(&made)) {
        *refusal = refused->reason;
        co_return std::nullopt;
    }
    co_return std::get<CheckedRunPlan>(std::move(made));
}

// The start of a saved job's run.
QCoro::Task<Started> planned(Job job, bool withResync, ConnectionInfoPtr c, QObject *screen)
{
    Started out;
    const std::optional<CheckedRunPlan> plan = co_await planOf(job, c, withResync, &out.refusal);
    if (!plan)
        co_return out;
    API::JobStart start = co_await API::startPlannedJob(*plan, screen);
    out.job = start.result;
    out.turn = std::move(start.turn);
    co_return out;
}

// The dry run of a saved job, as its dialog and the runner ask for it.
QCoro::Task<Started> dryRun(Job job, ConnectionInfoPtr c, QObject *screen)
{
    Started out;
    const std::optional<CheckedRunPlan> plan = co_await planOf(job, c, false, &out.refusal);
    if (!plan)
        co_return out;
    out.output = co_await JobRunner::dryRunOutput(*plan, screen, false, nullptr);
    co_return out;
}

Call plannedCall(const Job &job, bool withResync = false)
{
    return [job, withResync](ConnectionInfoPtr c, QObject *screen) { return planned(job, withResync, c, screen); };
}
} // namespace own_rclone_calls

Q_DECLARE_METATYPE(own_rclone_calls::Call)
Q_DECLARE_METATYPE(own_rclone_calls::Change)

namespace own_rclone_calls {

// Every call of the rc client that changes data (or runs rclone on places,
// as a dry run and the dedupe do), given places of a registered rclone
// that is not the selected one: the change lands in that rclone's folders,
// byte for byte, once its job has ended there, and the selected rclone,
// whose remotes have the same names and whose folders the same layout, is
// left as it was.
class TestCallsOnOwnRclone : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _first;
    std::unique_ptr<RcloneServer> _second;
    // The configuration file the second rclone's environment names.
    QTemporaryDir _secondConfig;
    std::unique_ptr<QObject> _screen;

    RcloneServer &rclone(const QString &name) const { return name == kFirst ? *_first : *_second; }

    QString dataRoot(const QString &name) const { return rclone(name).root() + u"/data"_s; }

    // The same layout on both rclones; each has one file of its own name.
    void writeTrees()
    {
        for (const QString &name : {kFirst, kSecond}) {
            QVERIFY(DiskTree::resetTempDir(dataRoot(name)));
            QVERIFY(DiskTree::write(dataRoot(name), {{u"left/docs/a.txt"_s, "alpha"},
                                                     {u"left/docs/sub/b.txt"_s, "beta"},
                                                     {u"left/docs/"_s + name + u".txt"_s, name.toUtf8() + "'s own"},
                                                     {u"left/empty"_s, DiskTree::kFolder},
                                                     {u"right/synced/old.txt"_s, "old"}}));
        }
    }

    static ConnectionInfoPtr connectionTo(const QString &name, const RcloneServer &server)
    {
        return std::make_shared<ConnectionInfo>(false, false, name, server.address(), server.user(),
                                                server.password(), true);
    }

    ConnectionInfoPtr registered(const QString &name) const
    {
        for (const ConnectionInfoPtr &c : ConnectionController::instance().connections()) {
            if (c->displayName == name)
                return c;
        }
        return nullptr;
    }

    // job/status of `id`, asked of `server` itself, once the job has ended
    // there; {} when it did not end.
    static QJsonObject endedJob(const RcloneServer &server, qint64 id)
    {
        QJsonObject status;
        const bool ended = QTest::qWaitFor(
            [&] {
                status = server.call(u"job/status"_s, {{"jobid", id}}).json;
                return status.value(u"finished"_s).toBool();
            },
            60000);
        return ended ? status : QJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_secondConfig.isValid());
        _first = std::make_unique<RcloneServer>();
        QVERIFY(_first->start());
        // The second has an account of its own. A registered rclone 1.60
        // does not tell which configuration file it reads, and the separate
        // rclone a command starts reads its default one: the second's
        // environment names its own file, so that commands may run there.
        RcloneServer::Options second;
        second.user = u"second-user"_s;
        second.password = u"second-password"_s;
        second.environment = {u"RCLONE_CONFIG="_s + _secondConfig.filePath(u"rclone.conf"_s)};
        _second = std::make_unique<RcloneServer>(second);
        QVERIFY(_second->start());
        QVERIFY(QFile::copy(_second->configPath(), _secondConfig.filePath(u"rclone.conf"_s)));
        _screen = makeScreen();
    }
    void cleanupTestCase()
    {
        _screen.reset();
        ConnectionController::resetInstance();
        _first.reset();
        _second.reset();
    }
    void init()
    {
        APICallLogNotifier::instance().clearLogs();
        PlaceGuard::forget();
        writeTrees();
        ConnectionController::resetInstance();
        ConnectionController &cc = ConnectionController::instance();
        for (const QString &name : {kFirst, kSecond})
            QVERIFY(QCoro::waitFor(cc.addConnection(connectionTo(name, rclone(name)))));
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        cc.setSelectedConnection(registered(kFirst));
        if (tested.isEmpty())
            QVERIFY(tested.wait(20000));
    }

    void changesLandOnThePlacesOwnRclone_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<Change>("change");
        // A text the call's output (or its job's) must hold, naming what
        // only the second rclone has; the same of the first must not show.
        QTest::addColumn<QString>("mustShow");
        QTest::addColumn<QString>("mustNotShow");

        const Change none = [](Tree t) { return t; };
        const Change copiedDocs = [](Tree t) { return copied(t, u"left/docs"_s, u"right/copied"_s); };
        const Change syncedDocs = [](Tree t) {
            return copied(DiskTree::without(t, u"right/synced"_s), u"left/docs"_s, u"right/synced"_s);
        };
        const Change movedDocs = [](Tree t) { return moved(t, u"left/docs"_s, u"right/moved"_s); };
        const Change purged = [](Tree t) { return DiskTree::without(t, u"left/docs"_s); };
        const Change made = [](Tree t) { return with(t, u"left/made"_s, DiskTree::kFolder); };
        const QString ownFile = u"second.txt"_s;
        const QString othersFile = u"first.txt"_s;
        const auto docsOf = [](const RcloneServer &server) {
            return u"Local file system at "_s + server.dataDir(u"left"_s) + u"/docs"_s;
        };

        QTest::newRow("sync/copy") << Call(syncCopy) << copiedDocs << QString() << QString();
        QTest::newRow("sync/sync") << Call(syncSync) << syncedDocs << QString() << QString();
        QTest::newRow("sync/move") << Call(syncMove) << movedDocs << QString() << QString();
        QTest::newRow("operations/copyfile")
            << Call(copyFile) << Change([](Tree t) { return with(t, u"right/a.txt"_s, "alpha"); }) << QString()
            << QString();
        QTest::newRow("operations/movefile")
            << Call(moveFile) << Change([](Tree t) { return moved(t, u"left/docs/a.txt"_s, u"right/a.txt"_s); })
            << QString() << QString();
        QTest::newRow("operations/deletefile")
            << Call(deleteFile) << Change([](Tree t) { return DiskTree::without(t, u"left/docs/a.txt"_s); })
            << QString() << QString();
        QTest::newRow("operations/delete of chosen files")
            << Call(deleteFiles) << Change([](Tree t) {
                   return DiskTree::without(DiskTree::without(t, u"left/docs/a.txt"_s), u"left/docs/second.txt"_s);
               })
            << QString() << QString();
        QTest::newRow("operations/purge") << Call(purge) << purged << QString() << QString();
        QTest::newRow("operations/mkdir") << Call(makeFolder) << made << QString() << QString();
        QTest::newRow("operations/rmdir")
            << Call(removeEmptyFolder) << Change([](Tree t) { return DiskTree::without(t, u"left/empty"_s); })
            << QString() << QString();
        QTest::newRow("dedupe (core/command)") << Call(dedupe) << none << docsOf(*_second) << docsOf(*_first);

        // A saved job's run, each endpoint its plan may start.
        QTest::newRow("saved sync") << plannedCall(savedJob(Job::syncType, u"docs"_s, u"right"_s, u"synced"_s))
                                    << syncedDocs << QString() << QString();
        QTest::newRow("saved copy") << plannedCall(savedJob(Job::copyType, u"docs"_s, u"right"_s, u"copied"_s))
                                    << copiedDocs << QString() << QString();
        QTest::newRow("saved move") << plannedCall(savedJob(Job::moveType, u"docs"_s, u"right"_s, u"moved"_s))
                                    << movedDocs << QString() << QString();
        QTest::newRow("saved bisync")
            << plannedCall(savedJob(Job::bisyncType, u"docs"_s, u"right"_s, u"synced"_s), true)
            << Change([](Tree t) {
                   return with(copied(t, u"left/docs"_s, u"right/synced"_s), u"left/docs/old.txt"_s, "old");
               })
            << QString() << QString();
        // rclone 1.60's bisync command knows no --create-empty-src-dirs,
        // and an rclone's version is known once its version test ran (when
        // it was selected): the second's never did.
        QTest::newRow("saved bisync that runs as a dry run (core/command)")
            << plannedCall(savedJob(Job::bisyncType, u"docs"_s, u"right"_s, u"synced"_s,
                                    u"{\"createEmptyDir\":false,\"customFlags\":\"--dry-run\"}"_s),
                           true)
            << none << ownFile << othersFile;
        Job remove = savedJob(Job::deleteType, u"docs"_s, QString(), QString());
        QTest::newRow("saved delete") << plannedCall(remove) << purged << QString() << QString();
        Job folder = savedJob(Job::newFolderType, QString(), u"left"_s, QString());
        folder.setCreateFolderName(u"made"_s);
        QTest::newRow("saved new folder") << plannedCall(folder) << made << QString() << QString();

        const Job sync = savedJob(Job::syncType, u"docs"_s, u"right"_s, u"synced"_s);
        QTest::newRow("a saved sync's dry run (core/command)")
            << Call([sync](ConnectionInfoPtr c, QObject *screen) { return dryRun(sync, c, screen); }) << none
            << ownFile << othersFile;
    }
    void changesLandOnThePlacesOwnRclone()
    {
        QFETCH(Call, call);
        QFETCH(Change, change);
        QFETCH(QString, mustShow);
        QFETCH(QString, mustNotShow);
        const Tree first = DiskTree::snapshot(dataRoot(kFirst));
        const Tree second = DiskTree::snapshot(dataRoot(kSecond));
        QVERIFY(ConnectionController::instance().selectedConnection()->displayName == kFirst);

        Started started = QCoro::waitFor(call(registered(kSecond), _screen.get()));
        QVERIFY2(started.job >= 0 || started.output,
                 qPrintable(started.refusal.isEmpty() && !logRows().isEmpty() ? logRows().last().message
                                                                               : started.refusal));
        if (started.job > 0) {
            const QJsonObject status = endedJob(*_second, started.job);
            started.turn.reset();
            // A command's job succeeds when rclone ran it; its output says
            // whether the command did.
            QVERIFY2(status.value(u"success"_s).toBool()
                         && !status.value(u"output"_s).toObject().value(u"error"_s).toBool(),
                     QJsonDocument(status).toJson().constData());
            if (!mustShow.isEmpty())
                started.output = QString::fromUtf8(QJsonDocument(status.value(u"output"_s).toObject()).toJson());
        }
        if (!mustShow.isEmpty()) {
            QVERIFY(started.output);
            QVERIFY2(started.output->contains(mustShow), qPrintable(*started.output));
            QVERIFY2(!started.output->contains(mustNotShow), qPrintable(*started.output));
        }

        const Tree expected = change(second);
        const Tree after = DiskTree::snapshot(dataRoot(kSecond));
        QVERIFY2(after == expected, qPrintable(DiskTree::describe({after, expected})));
        const Tree firstAfter = DiskTree::snapshot(dataRoot(kFirst));
        QVERIFY2(firstAfter == first, qPrintable(DiskTree::describe({firstAfter, first})));
    }
};
} // namespace own_rclone_calls
using own_rclone_calls::TestCallsOnOwnRclone;

TARN_TEST_MAIN(TestCallsOnOwnRclone)
#include "test_calls_on_own_rclone.moc"
