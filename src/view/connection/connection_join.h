#pragma once

// Lets the ribbon's "Rclone Connections" command and the no-connection
// dialog open the connection manager. Called once before the main page is
// built.
void installConnectionDialogs();
