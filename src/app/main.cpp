#include "model/global.h"
#include "view/main/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("Tarnvale"));
    QApplication::setApplicationVersion(Global::appVersion());

    MainWindow window;
    window.resize(1024, 768);
    window.show();
    const int rc = app.exec();
    Global::removeTempFolder();
    return rc;
}
