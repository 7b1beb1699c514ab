/*
 * Holds the one ExplorerHooks object that callers share.
 */
#include "view/explorer/explorer_hooks.h"

ExplorerHooks &ExplorerHooks::instance()
{
    // Constructed on the first call, even with concurrent callers.
    static ExplorerHooks hooks;
    return hooks;
}
