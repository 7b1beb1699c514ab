#pragma once

class QNetworkAccessManager;
class HttpClient;

// The application's network managers, one per kind of call ("rc",
// "telegram", ...): a manager keeps its connections open for reuse, so calls
// whose connections must not mix ask for kinds of their own. Each is made on
// first use, as a child of the application object. Main thread only.
QNetworkAccessManager &appNetworkManager(const char *kind);
// The application's HTTP clients of rc calls, one per kind of call ("rc",
// "rc-long", ...) and way of treating certificates: as with the managers,
// calls whose connections must not mix ask for kinds of their own, and a
// client that accepts any certificate keeps its connections apart. Each is
// made on first use, as a child of the application object. Main thread only.
HttpClient &appHttpClient(const char *kind, bool acceptAnyCertificate);

// Deletes the managers and clients while the application object is still whole; a main
// calls it before its application object goes away. Deleted later, among the
// application object's children, a manager with a request still in flight
// leaves that request's connection and its HTTP thread's objects behind.
// The callers of requests ended here, and other work waiting to resume from
// posted events, run before it returns; calls made from then on fail at once
// (appNetworkClosed()).
void closeAppNetwork();
bool appNetworkClosed();
