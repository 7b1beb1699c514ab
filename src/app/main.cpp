#include "controller/connection_controller.h"
#include "controller/remote_services.h"
#include "model/global.h"
#include "view/main/main_window.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initTarnResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")));
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("Tarnvale"));
    QApplication::setApplicationVersion(Global::appVersion());

    joinRemoteServices(ConnectionController::instance());

    MainWindow window;
    window.resize(1024, 768);
    window.show();
    const int rc = app.exec();
    Global::removeTempFolder();
    return rc;
}
