#pragma once

// Puts the explorer panels into the main page's panel places and answers
// the main page's and the ribbon's questions about them (which remote and
// folder a panel shows, resetting tabs, opening a remote's tab). Called once
// before the main page is built.
void installExplorerPanels();
