#include "controller/app_joins.h"
#include "controller/app_startup.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "db/db_worker.h"
#include "util/global.h"
#include "platform/early_rclone.h"
#include "platform/process_launch.h"
#include "platform/termination_signals.h"
#include "util/app_network.h"
#include "util/http_client.h"
#include "util/listing_worker.h"
#include "view/resources_init.h"
#include "view/root_window.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char *argv[])
{
    returnBigBuffersWhenFreed();
    // Before anything can start a program that would inherit it.
    EarlyRclone::readEnvironment();
    // Every rc call goes through libcurl: it loads while the application does.
    HttpClient::preload();
    QApplication app(argc, argv);
    // Before any child process starts: a terminated app ends the rclone it started.
    onTerminationSignals(&AppStartup::terminate);
    initTarnResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")));
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("Tarnvale"));
    QApplication::setApplicationVersion(Global::appVersion());

    joinApplicationServices(ConnectionController::instance());
    const std::optional<int> early = QCoro::waitFor(AppStartup::run(app.arguments().mid(1)));
    if (early) {
        EmbeddedRcloneManager::endPendingEarly();
        Global::removeTempFolder();
        if (DbWorker *db = DbWorker::started())
            db->finishPendingCalls();
        closeAppNetwork();
        // No event loop runs any more: delete what was left to deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return *early;
    }
    AppStartup::startApp(&createRootWindow);
    // A signal that came before the main loop: the loop runs only to end at
    // once (running it also lets the later waits run their own loops again).
    if (AppStartup::exitRequested())
        QTimer::singleShot(0, &app, []() { QCoreApplication::exit(0); });
    const int rc = app.exec();
    QCoro::waitFor(AppStartup::finish());
    Global::removeTempFolder();
    // Work still waiting resumes while the application is whole: database
    // and network calls in flight end first (their callers may then start a
    // program or ask the database again), then the programs still running.
    DbWorker::instance().finishPendingCalls();
    closeAppNetwork();
    DbWorker::instance().finishPendingCalls();
    endRunningPrograms();
    return rc;
}
