#pragma once

// Joins the mount dialog, the mount manager and the mount operations to the
// ribbon, the explorer, the tray menu, the start-up auto-mount and the SMB
// lookups of the local-disk tab. Called once before the main page is built.
void installMountDialogs();
