#pragma once

#include "../db/db_test_util.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"

#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "db/job.h"
#include "util/global.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// What the tests of the chat services (Telegram, Slack, Discord) stand on: a
// database of their own and a scripted rclone as the selected connection, on
// which a job started by a chat command creates or deletes a folder (job ids
// from `nextJobId` on) and runs until `finishRuns` is set. Create it first in
// init(), start it where the rclone is wanted, and end its runs in cleanup()
// before it goes.
class ChatTestBench {
public:
    explicit ChatTestBench(qint64 firstJobId) : nextJobId(firstJobId) {}
    // Job ids from this one on are jobs rclone does not know: a stop of one
    // is refused as rclone refuses it.
    static constexpr qint64 kUnknownJobIds = 900000;
    ChatTestBench(const ChatTestBench &) = delete;
    ChatTestBench &operator=(const ChatTestBench &) = delete;

    DbFolderFixture db;
    FakeHttpServer rc;
    // A stand-in for the screen a run is started from.
    std::unique_ptr<QObject> screen = makeScreen();
    qint64 nextJobId;
    bool finishRuns = false;

    // Starts the rclone and selects it; false when it cannot listen.
    [[nodiscard]] bool start()
    {
        if (!rc.listen())
            return false;
        rc.setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
        selectConnection(rc.url().toString());
        return true;
    }

    // Lets every run end and waits until the job monitor has let go of them.
    void endRuns()
    {
        finishRuns = true;
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
    }

    // Drops what the runs left in the notifiers and the job groups.
    static void resetRunState()
    {
        JobStatusNotifier::resetInstance();
        CoreStatsNotifier::resetInstance();
        CoreTransferredNotifier::resetInstance();
        JobGroupManager::resetInstance();
    }

    // How many calls of `path` ("/operations/mkdir") rclone received.
    int calls(const QByteArray &path) const
    {
        int n = 0;
        for (const FakeHttpServer::Request &r : rc.requests())
            n += r.pathOnly() == path;
        return n;
    }

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request &request)
    {
        using R = FakeHttpServer::Response;
        const QByteArray endpoint = request.pathOnly().mid(1);
        if (endpoint == "core/version")
            return R::json({{"version", "v1.60.1"}, {"os", "linux"}});
        if (endpoint == "operations/purge" || endpoint == "operations/mkdir")
            return R::json({{"jobid", nextJobId++}});
        if (endpoint == "job/status")
            return R::json({{"finished", finishRuns}, {"success", finishRuns}, {"error", ""},
                            {"id", request.json().value("jobid")}});
        if (endpoint == "job/stop" && request.json().value("jobid").toInteger() >= kUnknownJobIds)
            return R::json({{"error", "job not found"}, {"input", request.json()}, {"path", "job/stop"}, {"status", 500}},
                           500);
        if (endpoint == "core/stats")
            return R::json({{"bytes", 0}, {"totalBytes", 0}, {"transfers", 0}, {"totalTransfers", 0}});
        if (endpoint == "core/transferred")
            return R::json({{"transferred", QJsonArray()}});
        if (const auto guard = placeGuardAnswer(request.pathOnly()))
            return *guard;
        return R::json({});
    }
};

// Stores a job given by its fields as JSON and reads it back.
inline Job storedJobFromJson(const char *json)
{
    Job j;
    const QJsonObject fields = QJsonDocument::fromJson(QByteArray(json)).object();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        j.setValue(it.key(), it.value().toVariant());
    const qint64 id = awaitTask(Job::insert(j));
    return awaitTask(Job::get(id));
}

// True when a line of the application log contains `text` (a token's mark).
inline bool logContains(const QString &text)
{
    for (const LogEntry &e : Global::logStore().entries()) {
        if (e.message.contains(text))
            return true;
    }
    return false;
}
