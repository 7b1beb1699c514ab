#pragma once

#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "fake_http_server.h"
#include "util/global.h"
#include "util/dprint.h"

#include <QSignalSpy>
#include <QTest>

// Makes `address` the selected connection of a fresh controller and waits
// until the version test that selecting starts has ended, so it does not mix
// with the requests of the test.
inline ConnectionInfoPtr selectConnection(const QString &address, const QString &user = QString(),
                                          const QString &password = QString(), bool useAccount = true)
{
    ConnectionController::resetInstance();
    auto c = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("test"), address, user, password,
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

inline std::unique_ptr<QObject> makeScreen()
{
    return std::make_unique<QObject>();
}

inline const QList<APICallLog> &logRows()
{
    return APICallLogNotifier::instance().state()->logs;
}

// Starts `server` answering core/version itself (everything else from its
// script) and selects it. Like rclone it describes no remote by config/get
// (the root checks ask it what a remote stands for before a job starts),
// and its log level, asked before such a call, is no debug level.
inline void selectScripted(FakeHttpServer &server)
{
    QVERIFY(server.listen());
    server.answerAlways("/config/get", FakeHttpServer::Response::json({}));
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
