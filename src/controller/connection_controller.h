#pragma once

#include "model/connection_info.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The registered rclone connections of this window process, the internal
// one and the selected one (which receives every rc call). Stores them in
// the preference store ("connections", "internalConnection" and the
// window's selected-connection key) without passwords; passwords live in
// the encrypted store: the internal one is the embedded rclone's rc password
// ("tarn.rcPassword"), an external one is kept under
// "tarn.connectionPassword.<displayName>".
//
// Selecting a connection has effects on parts that are joined to it
// through the signals and hooks below: the usage event
// (connectionSelected), the remote list (remoteListReloader), the
// scheduler (schedulerRebuildRequested), the provider catalogue
// (providersLoadRequested) and the mount defaults (mountDefaultsLoadRequested).
class ConnectionController : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kConnectionsKey = "connections";
    static constexpr const char *kInternalConnectionKey = "internalConnection";
    static constexpr const char *kRcPasswordKey = "tarn.rcPassword";
    static constexpr const char *kPasswordKeyPrefix = "tarn.connectionPassword.";

    static ConnectionController &instance();
    // Drops the process's instance (tests); the next instance() makes a new one.
    static void resetInstance();
    // The folders that count as roots besides "/" on the machine of a
    // connection's rclone (the root checks by text take them for the
    // selected one); the place guard sets it, as it learns what each rclone
    // sees.
    static std::function<QStringList(const ConnectionInfoPtr &)> &localRootsOf();

    // Loads the external, the internal and the selected connection, in that
    // order; the internal one's version test is awaited.
    //
    // A stored internal connection is the embedded rclone's only once the
    // start-up has found it there (or started it) and set it through
    // setInternalConnection(): until then nothing is sent to its address
    // (whatever listens there would get the rc account), it is not tested
    // and not selected.
    QCoro::Task<> init();
    // The same, for a screen that shows the connections: the stored
    // selection is applied again only when it names another server or
    // account than the selection in force (no reloads, no rebuilt scheduler).
    QCoro::Task<> reload();
    // Whether two records reach the same server the same way (everything but
    // the version test's os and version).
    static bool sameServer(const ConnectionInfo &a, const ConnectionInfo &b);

    const QList<ConnectionInfoPtr> &connections() const { return _connections; }
    ConnectionInfoPtr selectedConnection() const { return _selected; }
    // The connection of that display name (what a saved job, a batch job or
    // a transfer row records as its own): the selected one, the embedded
    // rclone's or a registered one; the selected one for no name, null for
    // a name no known connection has.
    ConnectionInfoPtr connectionNamed(const std::optional<QString> &name) const;
    ConnectionInfoPtr internalConnection() const { return _internal; }

    // Applies a selection with all its effects (none for a null record).
    void setSelectedConnection(ConnectionInfoPtr connection);

    // The connection to the embedded rclone as this process started or
    // adopted it.
    QCoro::Task<> setInternalConnection(ConnectionInfoPtr connection);
    QCoro::Task<> updateInternalConnectionInfo();
    // Refuses (false) a name already registered, the internal connection's
    // name, or an internal record.
    QCoro::Task<bool> addConnection(ConnectionInfoPtr connection);
    // Replaces the listed connection of `oldConnection`'s name by
    // `newConnection` (connections are known by name). Refuses (false) a rename
    // onto a taken name or onto the internal connection's name; false too
    // when `oldConnection` is not registered.
    QCoro::Task<bool> editConnection(ConnectionInfoPtr oldConnection, ConnectionInfoPtr newConnection);
    // Removes the listed connection of the record's name, then its saved
    // jobs; a name that is not listed changes nothing.
    QCoro::Task<> removeConnection(ConnectionInfoPtr connection);
    QCoro::Task<> saveConnections();

    // The version test; `handle` is the calling screen's, for the operation log.
    static QCoro::Task<GetVersionResult> getVersion(ConnectionInfoPtr connection, QPointer<QObject> handle = {});

    bool isWindows() const { return selectedOsIs(QStringLiteral("windows")); }
    bool isMacOS() const { return selectedOsIs(QStringLiteral("macos")); }
    bool isLinux() const { return selectedOsIs(QStringLiteral("linux")); }
    bool isIOS() const { return selectedOsIs(QStringLiteral("ios")); }
    bool isAndroid() const { return selectedOsIs(QStringLiteral("android")); }
    // "<remoteAddress>_(<os>)" of the selection; "N/A" without one.
    QString selectedConnectionInfo() const;
    // Why the selection is not connected: its version test failed (rclone's
    // or the transport's text), or a later call found no rclone answering;
    // nullopt while the test runs, while it is connected and without a
    // selection.
    std::optional<QString> selectionFailure() const { return _selectionFailure; }

    // What the rc calls to the selected rclone meet (API::send reports each
    // call to its address). A call that found nobody answering (a refused or
    // dropped connection, no reply in time) shows a selection that had
    // answered as not connected, with why; the next answer shows it connected
    // again (a selection whose version test found nobody is tested again).
    // An rclone that answered with an error is still connected. A failure
    // counts only when no answer came after its call was sent (the mark
    // taken then): a late time-out of a slow listing does not outweigh the
    // answers that came meanwhile.
    quint64 answerMark() const { return _answers; }
    void noteAnswered(const ConnectionInfoPtr &connection);
    void noteUnreachable(const ConnectionInfoPtr &connection, const QString &reason, quint64 markAtSend);

    // Reloads the remote list with every remote's details for the new
    // selection; true on success. Without one the reload counts as done.
    using RemoteListReloader = std::function<QCoro::Task<bool>()>;
    void setRemoteListReloader(RemoteListReloader reloader) { _remoteListReloader = std::move(reloader); }
    // The saved jobs follow their connection's renames and removals.
    using JobConnectionRenamer = std::function<QCoro::Task<>(QString oldName, QString newName)>;
    using JobConnectionRemover = std::function<QCoro::Task<>(QString name)>;
    void setJobConnectionRenamer(JobConnectionRenamer f) { _jobRenamer = std::move(f); }
    void setJobConnectionRemover(JobConnectionRemover f) { _jobRemover = std::move(f); }

    // The encrypted-store key of a connection's password.
    static QString passwordKey(const ConnectionInfo &connection);

Q_SIGNALS:
    // A connection was selected: record the usage event "connection_selected"
    // with {is_internal}.
    void connectionSelected(bool isInternal);
    void providersLoadRequested();
    void mountDefaultsLoadRequested();
    // The remote list of a new selection loaded: rebuild the scheduler.
    void schedulerRebuildRequested();
    // A selection was applied and its remote list loaded (observers).
    void changed();
    // The version test that a selection started has ended.
    void selectionTested(ConnectionInfoPtr connection, bool passed);
    // The calls found the selection unreachable, or answering again.
    void reachabilityChanged(ConnectionInfoPtr connection);

private:
    ConnectionController() = default;
    bool selectedOsIs(const QString &os) const;
    QCoro::Task<> load(bool onlyChangedSelection);
    // A record from a stored text, with its password from the encrypted
    // store; a text still holding a password hands it over and reports that
    // it must be written again.
    ConnectionInfoPtr readStored(const QString &text, bool *rewrite) const;
    void storePassword(const ConnectionInfo &connection) const;
    QCoro::Task<> saveInternalConnection(ConnectionInfoPtr connection);
    QCoro::Task<> testSelection(ConnectionInfoPtr connection);
    QCoro::Task<> reloadForSelection();
    void saveSelected(ConnectionInfoPtr connection);
    bool nameTaken(const QString &name, const ConnectionInfo *except) const;

    QList<ConnectionInfoPtr> _connections;
    ConnectionInfoPtr _selected;
    std::optional<QString> _selectionFailure;
    // The selection's version test runs (calls do not change its state).
    bool _testing = false;
    // Nobody answered the selection: its version test or a later call.
    bool _unreachable = false;
    // Whether its version test passed (it then has a version to show).
    bool _testPassed = false;
    quint64 _answers = 0;
    ConnectionInfoPtr _internal;
    // Whether _internal is known to reach the embedded rclone.
    bool _internalKnown = false;
    // Whether `connection` is the internal connection known to reach it.
    bool knownInternal(const ConnectionInfo &connection) const;
    RemoteListReloader _remoteListReloader;
    JobConnectionRenamer _jobRenamer;
    JobConnectionRemover _jobRemover;
};
