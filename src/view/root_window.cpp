/*
 * Creates the main window, which deletes itself once closed.
 */
#include "view/root_window.h"

#include "view/main/main_window.h"

void createRootWindow()
{
    auto *window = new MainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1024, 768);
    window->show();
}
