#include "controller/connection_controller.h"
#include "controller/provider/settings_controller.h"
#include "model/global.h"
#include "view/resources_init.h"
#include "view/root_window.h"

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

    QCoro::waitFor(SettingsController::instance().loadSettings());
    QCoro::waitFor(ConnectionController::instance().init());
    createRootWindow();
    const int rc = app.exec();
    Global::removeTempFolder();
    return rc;
}
