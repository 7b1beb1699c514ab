/*
 * Builds a window with the application name and version in its title, a minimum size, a centred
 * label and a status message.
 */
#include "view/main/main_window.h"

#include "model/global.h"

#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tarnvale ") + Global::appVersion());
    setMinimumSize(1024, 768);
    auto *label = new QLabel(QStringLiteral("Tarnvale"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    statusBar()->showMessage(QStringLiteral("Ready"));
}
