#pragma once

// Creates and shows the window of this window process (the root view) once
// the start-up steps have run. The window lives until the process ends.
void createRootWindow();
