#pragma once

class ConnectionController;

// Joins the remote list, the provider list, the mount defaults and the
// drive list to the rc client and to `connections`: a selection reloads
// the remote list, loads the provider list while it is empty and reloads
// the mount defaults; rc paths of Dropbox business remotes get their "/";
// the main page's start-up loads go to the same three.
void joinRemoteServices(ConnectionController &connections);
