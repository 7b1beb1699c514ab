#include "disk_tree.h"
#include "guarded_entries.h"
#include "openssh_server.h"
#include "rc_test_helpers.h"
#include "rclone_serve.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/compare/sync_folder_compare_state.h"
#include "controller/file_operation.h"
#include "controller/shared_state/job_alert.h"
#include "l10n/localization_scope.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace one_folder_names {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

const Tree kLeft{{u"S"_s, kFolder},     {u"S/a.txt"_s, "a"},      {u"S/notes.txt"_s, "the newer notes"},
                 {u"S/b"_s, kFolder},   {u"S/b/c.txt"_s, "c"},    {u"N"_s, kFolder},
                 {u"N/old.txt"_s, "old"}};
const Tree kRight{{u"dst"_s, kFolder}, {u"dst/notes.txt"_s, "an old copy"}, {u"bak"_s, kFolder}};

// What an entry does to the two places it names.
enum class Expect {
    runs,
    same, // refused: the two are one folder through two names
    overlaps, // refused: one lies inside the other
};

// One folder of this machine through several names at once: an alias of it
// (left), a remote of type local (mylocal), a webdav and an sftp server of
// this machine serving it (dav1 and dav2 are two remotes of one webdav
// server, davbase a third whose URL starts at its folder S; sf is the sftp
// server). An action that would move, sync or delete files of a folder onto
// or into itself through two of those names is refused before anything is
// sent, from every entry a user reaches, saying which two places are one;
// the folders are compared byte for byte after each entry ended.
class TestOneFolderNames : public QObject {
    Q_OBJECT

    GuardedRowStart _row;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneServe> _dav;
    std::unique_ptr<RcloneServe> _sftp;
    // A real OpenSSH server of this machine (os and os2 are two remotes of
    // it); its absence skips the rows that name them.
    std::unique_ptr<OpenSshServer> _sshd;
    QString _noSshd;
    // The texts of the alerts shown since the row began.
    QStringList _alerts;

    // The folder behind "left" as rclone sees it.
    QString leftAbs() const { return _rclone->root() + u"/data/left"_s; }

    // A place of the table: "<remote>:<path>", where "<left>" stands for
    // the folder behind "left" as rclone sees it.
    QPair<QString, QString> spot(const QString &text) const
    {
        QString t = text;
        t.replace(u"<left>"_s, leftAbs()).replace(u"<right>"_s, _rclone->root() + u"/data/right"_s);
        return {t.section(u':', 0, 0), t.section(u':', 1)};
    }

    // Runs `entry` from `from` into `to`; the refusal the user was told,
    // "" for one that ran (waited for to its end), or what went wrong.
    QString run(const QString &entry, const QString &from, const QString &to, const QString &flags = QString())
    {
        const auto [srcRemote, srcPath] = spot(from);
        const auto [dstRemote, dstPath] = spot(to);
        const QString kind = entry.section(u' ', 1);
        if (entry.startsWith(u"explorer"_s)) {
            const auto item = [](const QString &remote, const QString &path) {
                FileItemPtr i = FileItem::folder(remote, path);
                i->Name = path.mid(path.lastIndexOf(u'/') + 1);
                i->IsDir = true;
                return i;
            };
            const qsizetype alerts = _alerts.size();
            if (kind == u"cut"_s)
                awaitTask(FileOperation::moveFileItems(_row.screen.get(), {item(srcRemote, srcPath)}, item(dstRemote, dstPath)));
            else
                awaitTask(FileOperation::copyFileItems(_row.screen.get(), {item(srcRemote, srcPath)}, item(dstRemote, dstPath)));
            [] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            return _alerts.size() > alerts ? _alerts.last() : QString();
        }
        if (entry == u"compare"_s) {
            SyncFolderCompareDlgState s(srcRemote, srcPath, dstRemote, dstPath);
            QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
            awaitTask(s.startComparison());
            return messages.isEmpty() ? QString() : messages.first().at(1).toString();
        }
        if (entry.startsWith(u"batch"_s)) {
            BatchJobRunner runner{BatchJob()};
            runner.setHandle(_row.screen.get());
            const QMap<QString, QString> transfer{
                {u"src_remote"_s, srcRemote}, {u"src_path"_s, srcPath}, {u"dst_remote"_s, dstRemote}, {u"dst_path"_s, dstPath}};
            const BatchStepResult result =
                kind == u"move"_s ? awaitTask(BatchStepExecutors::executeMove(&runner, u"s"_s, transfer))
                                  : awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(
                                        &runner, u"s"_s, transfer, kind == u"sync"_s ? JobGroupType::sync : JobGroupType::copy));
            [] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            return result.success ? QString() : result.error.value_or(u"failed without a word"_s);
        }
        Job job;
        job.setTitle(entry);
        job.setType(kind == u"sync"_s   ? Job::syncType
                    : kind == u"copy"_s ? Job::copyType
                    : kind == u"bisync"_s ? Job::bisyncType
                                          : Job::moveType);
        QJsonObject config{{u"createEmptyDir"_s, true}};
        if (kind == u"bisync"_s)
            config.insert(u"resyncEnabled"_s, true);
        if (!flags.isEmpty()) {
            QString text = flags;
            config.insert(u"customFlags"_s,
                          text.replace(u"<left>"_s, leftAbs()).replace(u"<right>"_s, _rclone->root() + u"/data/right"_s));
        }
        job.setConfigJson(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        job.setSrcRemote(srcRemote);
        job.setSrcPath(srcPath);
        job.setDstRemote(dstRemote);
        job.setDstPath(dstPath);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        const bool started = awaitTask(JobRunner::runJob(job, _row.screen.get()));
        if (started && completed.isEmpty() && !completed.wait(60000))
            return u"the run did not end"_s;
        [] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        if (runs.size() != 1)
            return u"no run recorded"_s;
        if (runs.first().status() == std::optional<QString>(u"error"_s))
            return runs.first().failureDetails().value_or(u"a failed run without a reason"_s);
        return QString();
    }

    // The refusal of `expect` as the user reads it: the destination named
    // first, as written in the entry.
    QString refusal(Expect expect, const QString &from, const QString &to) const
    {
        const AppLocalizations &t = AppLocalizations::of();
        const auto shown = [this](const QString &text) {
            const auto [remote, path] = spot(text);
            return Place::read(ConnectionController::instance().selectedConnection(), remote, path)->shown();
        };
        return expect == Expect::same ? t.placesAreOne(shown(to), shown(from)) : t.placesOverlap(shown(to), shown(from));
    }

    QList<Tree> trees() const
    {
        return {snapshot(_rclone->dataDir(u"left"_s)), snapshot(_rclone->dataDir(u"right"_s))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.confined = true;
        o.extraConfig = u"[mylocal]\ntype = local\n\n"_s;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: no server of this machine's folders is tried");
        PlaceGuard::setConfinedRoot(_rclone->confinedRoot());
        _sshd = std::make_unique<OpenSshServer>(*_rclone);
        _noSshd = _sshd->unavailable();
        if (_noSshd.isEmpty()) {
            QVERIFY2(_sshd->start(), qPrintable(_sshd->log()));
            for (const QString &name : {u"os"_s, u"os2"_s}) {
                const RcloneServer::Reply made = _sshd->createRemote(*_rclone, name);
                QVERIFY2(made.status == 200, made.body.constData());
            }
        }
    }
    void cleanupTestCase()
    {
        _sshd.reset();
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        JobAlert::openHook() = nullptr;
    }
    void init()
    {
        _row.begin();
        _alerts.clear();
        JobAlert::openHook() = [this](QObject *, const QString &, const QString &text) {
            _alerts << text;
            JobAlert::closed();
        };
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        QVERIFY(DiskTree::resetTempDir(_rclone->dataDir(u"left"_s)) && DiskTree::write(_rclone->dataDir(u"left"_s), kLeft));
        QVERIFY(DiskTree::resetTempDir(_rclone->dataDir(u"right"_s)) && DiskTree::write(_rclone->dataDir(u"right"_s), kRight));
        // Servers of their own for each row, with rclone's defaults: they
        // keep what they listed for minutes.
        _dav = std::make_unique<RcloneServe>(*_rclone, u"webdav"_s, leftAbs());
        _sftp = std::make_unique<RcloneServe>(*_rclone, u"sftp"_s, leftAbs());
        QVERIFY(_dav->start() && _sftp->start());
        for (const auto &[name, serve, overrides] :
             {std::tuple{u"dav1"_s, _dav.get(), QJsonObject()}, std::tuple{u"dav2"_s, _dav.get(), QJsonObject()},
              std::tuple{u"davbase"_s, _dav.get(), QJsonObject{{u"url"_s, u"http://localhost:%1/S"_s.arg(_dav->port())}}},
              std::tuple{u"sf"_s, _sftp.get(), QJsonObject()}}) {
            const RcloneServer::Reply made = serve->createRemote(*_rclone, name, overrides);
            QVERIFY2(made.status == 200, made.body.constData());
        }
    }
    void cleanup()
    {
        _row.end();
        _dav.reset();
        _sftp.reset();
    }

    void oneFolderThroughTwoNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("expect");
        // A refused flag's folder: the run's place it lies in or holds.
        QTest::addColumn<QString>("against");
        // What a row that runs leaves: a file below "left" or "right" and
        // what it holds ("-" for a file that must be gone).
        QTest::addColumn<QStringList>("made");
        struct Row {
            const char *label, *entry;
            QString from, to;
            Expect expect;
            QString flags = QString();
            QString against = QString();
            QStringList made = {};
        };
        const Row rows[] = {
            // A local name and a server's.
            {"saved move from an alias onto a webdav server of its folder", "saved move", u"left:S"_s, u"dav1:S"_s, Expect::same},
            {"saved move from a local remote onto the webdav server", "saved move", u"mylocal:<left>/S"_s, u"dav1:S"_s, Expect::same},
            {"saved sync from the sftp server into the alias", "saved sync", u"sf:S"_s, u"left:S/b"_s, Expect::overlaps},
            {"saved bisync of the webdav server and the alias", "saved bisync", u"dav1:S"_s, u"left:S"_s, Expect::same},
            // A cut folder goes below the folder it is pasted into: onto
            // itself here.
            {"explorer cut of a folder into the folder it is in, through the server", "explorer cut", u"left:S/b"_s,
             u"dav1:S"_s, Expect::same},
            // A real OpenSSH server of this machine, its places with their
            // leading "/" (the server's "/" is the fixture's).
            {"saved move from an alias onto an OpenSSH server's name of its folder", "saved move", u"left:S"_s,
             u"os:<left>/S"_s, Expect::same},
            {"batch sync into the folder holding its source, through OpenSSH", "batch sync", u"os:<left>/S/b"_s,
             u"left:S"_s, Expect::overlaps},
            {"saved sync between two remotes of the OpenSSH server", "saved sync", u"os:<left>/S"_s,
             u"os2:<left>/S/b"_s, Expect::overlaps},
            // Two servers of one folder.
            {"batch move from webdav to sftp of one folder", "batch move", u"dav1:S"_s, u"sf:S"_s, Expect::same},
            // Two remotes of one server.
            {"batch sync between two remotes of one server", "batch sync", u"dav1:S"_s, u"dav2:S/b"_s, Expect::overlaps},
            {"batch sync into the folder holding its source, two remotes of one server", "batch sync", u"dav1:S/b"_s,
             u"dav2:S"_s, Expect::overlaps},
            {"saved move onto itself, a remote whose URL starts below the other's", "saved move", u"dav1:S/b"_s,
             u"davbase:b"_s, Expect::same},
            // Folders a custom flag names, through a second name.
            // rclone takes a backup folder only on the destination's remote,
            // and refuses one overlapping a side there by its path: the
            // source through a second name it does not see.
            {"--backup-dir of the source through a local remote", "saved sync", u"left:S"_s, u"mylocal:<right>/dst"_s,
             Expect::same, u"--backup-dir=mylocal:<left>/S"_s, u"left:S"_s},
            {"--backup-dir inside the source through the server", "saved sync", u"left:S"_s, u"dav1:N"_s,
             Expect::overlaps, u"--backup-dir=dav1:S/old"_s, u"left:S"_s},
            // The comparison window.
            {"comparison of a folder with itself through a local remote", "compare", u"left:S"_s, u"mylocal:<left>/S"_s,
             Expect::same},
            {"comparison of a folder with itself through the server", "compare", u"left:S"_s, u"dav1:S"_s, Expect::same},
            // What stays ordinary.
            {"control: a copy into a folder of its own", "saved copy", u"dav1:S"_s, u"left:S/b"_s, Expect::runs, {}, {},
             {u"left:S/b/a.txt"_s, u"a"_s}},
            {"control: a move into a sibling", "saved move", u"dav1:S/b"_s, u"left:N/b"_s, Expect::runs, {}, {},
             {u"left:N/b/c.txt"_s, u"c"_s, u"left:S/b/c.txt"_s, u"-"_s}},
            {"control: a batch sync beside, one server", "batch sync", u"dav1:S/b"_s, u"dav2:N"_s, Expect::runs, {}, {},
             {u"left:N/c.txt"_s, u"c"_s, u"left:N/old.txt"_s, u"-"_s}},
            {"control: a backup folder beside both", "saved sync", u"left:S"_s, u"mylocal:<right>/dst"_s, Expect::runs,
             u"--backup-dir=mylocal:<right>/bak"_s, {},
             {u"right:dst/notes.txt"_s, u"the newer notes"_s, u"right:bak/notes.txt"_s, u"an old copy"_s}},
            {"control: a comparison of two folders", "compare", u"left:S"_s, u"dav1:N"_s, Expect::runs},
            {"control: a sync from OpenSSH beside", "saved sync", u"os:<left>/S/b"_s, u"left:N"_s, Expect::runs, {}, {},
             {u"left:N/c.txt"_s, u"c"_s, u"left:N/old.txt"_s, u"-"_s}},
        };
        for (const Row &r : rows)
            QTest::newRow(r.label) << QString::fromLatin1(r.entry) << r.from << r.to << r.flags << int(r.expect)
                                   << r.against << r.made;
    }
    void oneFolderThroughTwoNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, flags);
        QFETCH(int, expect);
        QFETCH(QString, against);
        QFETCH(QStringList, made);
        if ((from.startsWith(u"os"_s) || to.startsWith(u"os"_s)) && !_noSshd.isEmpty())
            QSKIP(qPrintable(u"no OpenSSH server here: "_s + _noSshd));
        // A read first: the servers keep what they listed.
        const RcloneServer::Reply listed = _rclone->call(u"operations/list"_s, {{u"fs"_s, u"dav1:"_s}, {u"remote"_s, u"S"_s}});
        QCOMPARE(listed.status, 200);
        const QList<Tree> before = trees();
        const QString told = run(entry, from, to, flags);
        if (Expect(expect) == Expect::runs) {
            QVERIFY2(told.isEmpty(), qPrintable(told));
            for (qsizetype i = 0; i + 1 < made.size(); i += 2) {
                const QString file = _rclone->dataDir(made[i].section(u':', 0, 0)) + u'/' + made[i].section(u':', 1);
                QFile f(file);
                if (made[i + 1] == u"-"_s)
                    QVERIFY2(!f.exists(), qPrintable(made[i]));
                else
                    QVERIFY2(f.open(QIODevice::ReadOnly) && f.readAll() == made[i + 1].toUtf8(), qPrintable(made[i]));
            }
            return;
        }
        QVERIFY2(trees() == before, qPrintable(DiskTree::describe(trees())));
        if (flags.isEmpty()) {
            // A cut or pasted folder is judged where it would land.
            const QString lands = entry.startsWith(u"explorer"_s) ? to + u'/' + from.section(u'/', -1) : to;
            QCOMPARE(told, refusal(Expect(expect), from, lands));
            return;
        }
        // The flag's folder named first, the run's place it meets second.
        QCOMPARE(told, AppLocalizations::of().flagPlaceRefused(flags.section(u'=', 0, 0),
                                                               refusal(Expect(expect), against, flags.section(u'=', 1))));
    }

    // One folder of an OpenSSH server through its two forms: from the
    // server's "/", and below the login's start folder (sftp reads a path
    // without its leading "/" there). Whether they are one folder cannot
    // be told from their texts: a sync between them is refused, saying so.
    void formsOfOneServer()
    {
        if (!_noSshd.isEmpty())
            QSKIP(qPrintable(u"no OpenSSH server here: "_s + _noSshd));
        const QString start = _sshd->startFolderHere();
        QVERIFY(DiskTree::resetTempDir(start) && DiskTree::write(start, kLeft));
        const Tree before = snapshot(start);
        const QString from = u"os:"_s + OpenSshServer::startFolder() + u"/S"_s;
        const QString told = run(u"batch sync"_s, from, u"os2:S/b"_s);
        QCOMPARE(snapshot(start), before);
        const AppLocalizations &t = AppLocalizations::of();
        QCOMPARE(told, t.placeNotFollowed(u"os2:S/b"_s, t.placeFormsOfOneServer(from, u"os2:S/b"_s)));
    }
};
} // namespace one_folder_names

using one_folder_names::TestOneFolderNames;
TARN_TEST_MAIN(TestOneFolderNames)
#include "test_one_folder_names.moc"
