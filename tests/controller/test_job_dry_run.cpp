#include "../db/db_test_util.h"
#include "raw_http_server.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/jobs/job_dry_run.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The dry run of a job (JobDryRun) against a real rclone.
class TestJobDryRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The dry run's dialog closed (Cancel, then the dialog goes, and its
    // workflow with it) while rclone still works on the preview: the dry run
    // ends at once instead of waiting for good, and rclone's late answer
    // reaches nothing of it. The job's source is a remote whose server
    // holds every reply, so rclone's dry run stays busy until the test lets
    // it go.
    void endsWhenDeletedWhileRcloneWorks()
    {
        DbFolderFixture fx;
        RawHttpServer source;
        QVERIFY(source.listen());
        source.setResponder([](const QByteArray &) {
            RawHttpServer::Reply held;
            held.held = true;
            return held;
        });
        // Defined in rclone's environment: the rclone the dry run starts
        // knows the remote too.
        RcloneServer::Options o;
        o.environment = QStringList{u"RCLONE_CONFIG_HELD_TYPE=http"_s,
                                    u"RCLONE_CONFIG_HELD_URL=%1/"_s.arg(source.url().toString())};
        RcloneServer rclone(o);
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QTemporaryDir dir;
        const auto copyJob = [&](const QString &to) {
            Job j;
            j.setTitle(u"Preview "_s + to);
            j.setType(Job::copyType);
            j.setSrcRemote(u"held"_s);
            j.setSrcPath(QString());
            j.setDstRemote(u"/"_s);
            j.setDstPath(dir.filePath(to));
            j.setConfigJson(u"{}"_s);
            return awaitTask(Job::get(awaitTask(Job::insert(j))));
        };
        const Job main = copyJob(u"a"_s);
        const Job extra = copyJob(u"b"_s);
        auto screen = makeScreen();
        APICallLogNotifier::instance().clearLogs();

        auto dry = std::make_unique<JobDryRun>(main, QList<Job>{extra}, screen.get(), false);
        QCoro::Task<> run = dry->run();
        // rclone reads the source: the preview waits for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(source.heldCount() > 0, 20000);
        dry->cancel();
        dry.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), 5000);
        awaitTask(std::move(run));

        // The late answer: an empty folder. rclone's call ends, and only the
        // screen's operation log hears of it.
        const QByteArray emptyFolder = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
        source.setResponder([emptyFolder](const QByteArray &) {
            RawHttpServer::Reply reply;
            reply.bytes = emptyFolder;
            return reply;
        });
        source.writeHeld(emptyFolder, true);
        QTRY_VERIFY_WITH_TIMEOUT(!logRows().isEmpty(), 20000);
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

TARN_TEST_MAIN(TestJobDryRun)
#include "test_job_dry_run.moc"
