#pragma once

// Gives the ribbon its New Remote and Remote Manager commands and the
// explorer its remote editing; called once, when the root window is made.
void installRemoteDialogs();
