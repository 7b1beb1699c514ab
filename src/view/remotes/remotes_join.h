#pragma once

// Gives the ribbon its New Remote and Remote Manager commands, the explorer
// its remote editing and the main page its NAS prompt; called once, when
// the root window is made.
void installRemoteDialogs();
