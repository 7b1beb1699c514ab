#pragma once

// Makes SIGTERM, SIGINT and SIGHUP end the application's event loop the
// normal way (QCoreApplication::quit), so the shut-down steps still run:
// the embedded rclone is ended and the temporary folder removed.
void quitOnTerminationSignals();
