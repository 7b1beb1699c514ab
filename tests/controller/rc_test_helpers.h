#pragma once

#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "fake_http_server.h"
#include "util/global.h"
#include "util/dprint.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// Makes `address` the selected connection of a fresh controller and waits
// until the version test that selecting starts has ended, so it does not mix
// with the requests of the test.
// `internal`: as the application's own (embedded) rclone.
inline ConnectionInfoPtr selectConnection(const QString &address, const QString &user = QString(),
                                          const QString &password = QString(), bool useAccount = true,
                                          bool internal = false)
{
    ConnectionController::resetInstance();
    auto c = std::make_shared<ConnectionInfo>(internal, false, QStringLiteral("test"), address, user, password,
                                              useAccount);
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(c);
    if (tested.isEmpty())
        tested.wait(20000);
    return c;
}

// A stand-in for a calling screen: a live handle lets calls write rows.
// Forgets every watched job: the monitors and the groups they fill.
inline void resetJobMonitor()
{
    JobStatusNotifier::resetInstance();
    CoreStatsNotifier::resetInstance();
    CoreTransferredNotifier::resetInstance();
    JobGroupManager::resetInstance();
}

// Whether every job the application started has ended (its job monitor
// holds none): a refused action started none, and trees on disk are
// compared once any that did has ended.
inline bool jobsEnded()
{
    return JobStatusNotifier::instance().registeredJobCount() == 0 && !CoreStatsNotifier::instance().hasJobsRunning();
}

inline std::unique_ptr<QObject> makeScreen()
{
    return std::make_unique<QObject>();
}

inline const QList<APICallLog> &logRows()
{
    return APICallLogNotifier::instance().state()->logs;
}

// What a scripted rclone answers the place guard, which asks what a place
// stands for before anything that deletes or writes is sent: each of its
// remotes is an in-memory store (config/get gives that type, its list of
// backends holds it), and it runs on another machine (it does not see this
// machine's files; its home folder is /srv/far). nullopt for other calls.
inline std::optional<FakeHttpServer::Response> placeGuardAnswer(const QByteArray &pathOnly)
{
    using R = FakeHttpServer::Response;
    if (pathOnly == "/config/get")
        return R::json({{"type", "memory"}});
    if (pathOnly == "/config/providers")
        return R::json({{"providers", QJsonArray{QJsonObject{
                                          {"Name", "memory"}, {"Description", "In memory"}, {"Prefix", "memory"},
                                          {"Options", QJsonArray()}}}}});
    if (pathOnly == "/operations/stat")
        return R::json({{"item", QJsonValue::Null}});
    if (pathOnly == "/config/paths")
        return R::json({{"config", "/srv/far/.config/rclone/rclone.conf"}, {"cache", "/srv/far/.cache/rclone"}});
    return std::nullopt;
}
// The same for every such call to `server`, ahead of its script.
inline void answerPlaceGuard(FakeHttpServer &server)
{
    for (const char *path : {"/config/get", "/config/providers", "/operations/stat", "/config/paths"})
        server.answerAlways(path, *placeGuardAnswer(path));
}

// Starts `server` answering core/version itself (everything else from its
// script) and selects it. It answers the place guard (placeGuardAnswer),
// and its log level, asked before a job's call, is no debug level.
inline void selectScripted(FakeHttpServer &server)
{
    QVERIFY(server.listen());
    answerPlaceGuard(server);
    server.answerAlways("/options/get", FakeHttpServer::Response::json({}));
    server.setHandler([](const FakeHttpServer::Request &) {
        return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
    });
    selectConnection(server.url().toString());
}

// How many application-log lines of `level` contain `part`.
inline int logLines(LogLevel level, const QString &part)
{
    int n = 0;
    for (const LogEntry &e : Global::logStore().entries())
        n += e.level == level && e.message.contains(part);
    return n;
}
