#include "controller/app_joins.h"
#include "controller/app_startup.h"
#include "controller/connection_controller.h"
#include "model/global.h"
#include "platform/termination_signals.h"
#include "util/app_network.h"
#include "view/resources_init.h"
#include "view/root_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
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
        Global::removeTempFolder();
        closeAppNetwork();
        // No event loop runs any more: delete what was left to deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return *early;
    }
    AppStartup::startApp(&createRootWindow);
    const int rc = AppStartup::exitRequested() ? 0 : app.exec();
    QCoro::waitFor(AppStartup::finish());
    Global::removeTempFolder();
    closeAppNetwork();
    return rc;
}
