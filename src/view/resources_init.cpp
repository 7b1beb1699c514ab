#include "view/resources_init.h"

#include <QtGlobal>

static void initResourcesOutsideAnyNamespace()
{
    Q_INIT_RESOURCE(resources);
}

void initTarnResources()
{
    static bool done = false;
    if (!done) {
        initResourcesOutsideAnyNamespace();
        done = true;
    }
}
