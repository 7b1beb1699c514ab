#pragma once

#include <functional>

// Runs `handler` on the event loop for every SIGTERM, SIGINT and SIGHUP (the
// signal handler itself only wakes the loop). Installed once per process,
// before any child process is started; a later call only replaces the
// handler.
void onTerminationSignals(std::function<void()> handler);

