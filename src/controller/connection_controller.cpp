/*
 * Keeps the registered rclone connections, the embedded one and the selected one, and ties them to
 * the preference store, the encrypted store and the version test. load() reads stored texts
 * through readStored(), which puts passwords back into the records, and hands the stored selection
 * to setSelectedConnection(). That call resets the shared reachability flags, starts
 * testSelection() and reloadForSelection(), and emits the load signals. Afterwards noteAnswered()
 * and noteUnreachable() move the same flags as calls succeed or fail. Coroutines hold a QPointer
 * to the controller, because resetInstance() can destroy it while they wait. The embedded
 * connection must be set through setInternalConnection() before load() will test or select it.
 */
#include "controller/connection_controller.h"

#include "controller/api.h"
#include "util/global.h"
#include "model/root_guard.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/rclone_path.h"
#include "db/secure_storage.h"
#include "util/started_task.h"

#include <QJsonDocument>

namespace {
// Holds the one controller in a resettable pointer rather than as a plain static object, so that
// resetInstance() can destroy it and a later instance() can build a fresh one. It is null before
// the first instance() and after a reset.
std::unique_ptr<ConnectionController> &slot()
{
    static std::unique_ptr<ConnectionController> instance;
    return instance;
}

// The local folders that count as roots besides "/" for the selected
// connection (the place guard knows what its rclone sees).
QStringList localRoots()
{
    const auto &of = ConnectionController::localRootsOf();
    // An unset hook means no extra roots. The hook gets a null record when there is no controller
    // or no selection, so it has to cope with null.
    return of ? of(slot() ? slot()->selectedConnection() : nullptr) : QStringList();
}

QString describe(const QList<ConnectionInfoPtr> &list)
{
    QStringList parts;
    for (const auto &c : list)
        parts.append(c->toString());
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
}

ConnectionController &ConnectionController::instance()
{
    auto &s = slot();
    if (!s) {
        // The two sources below are plain global hooks that outlive this object, so they go
        // through slot() at each call instead of capturing a pointer, and answer sensibly when the
        // slot is empty.
        s.reset(new ConnectionController());
        // The path helpers ask the selected connection whether rclone runs
        // on Windows.
        setRcloneOnWindowsSource([]() { return slot() && slot()->isWindows(); });
        RootGuard::setLocalRootsSource(localRoots);
    }
    return *s;
}

void ConnectionController::resetInstance()
{
    // References handed out earlier by instance() dangle from here on. The hook in localRootsOf()
    // is a separate static and survives the reset.
    slot().reset();
}

// Returns the stored function by reference, so a caller sets the hook by assigning to the result.
std::function<QStringList(const ConnectionInfoPtr &)> &ConnectionController::localRootsOf()
{
    static std::function<QStringList(const ConnectionInfoPtr &)> of;
    return of;
}

// External keys are built from the display name: "nas" gives "tarn.connectionPassword.nas". Names
// therefore have to be unique, and a rename has to move the password to another key. The internal
// record ignores its name and uses one fixed key.
QString ConnectionController::passwordKey(const ConnectionInfo &connection)
{
    if (connection.isInternal)
        return QString::fromLatin1(kRcPasswordKey);
    return QString::fromLatin1(kPasswordKeyPrefix) + connection.displayName;
}

// Without a selection this is false for each system, so a false isWindows() does not mean that
// rclone runs on some other known system.
bool ConnectionController::selectedOsIs(const QString &os) const
{
    return _selected && _selected->os() == os;
}

QString ConnectionController::selectedConnectionInfo() const
{
    if (!_selected)
        return QStringLiteral("N/A");
    return _selected->remoteAddress + QStringLiteral("_(") + _selected->os() + QLatin1Char(')');
}

// Returns null for text that is not a JSON object. The flag behind `rewrite` is set to true when
// needed but not cleared here, so the caller starts it at false and can share it over a whole
// list.
ConnectionInfoPtr ConnectionController::readStored(const QString &text, bool *rewrite) const
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        appLogError(QStringLiteral("ConnectionController: a stored connection is not a JSON object and was skipped"));
        return nullptr;
    }
    ConnectionInfoPtr c = ConnectionInfo::fromJson(doc.object());
    auto &secure = SecureSharedPreferences::getInstance();
    const QString key = passwordKey(*c);
    if (!c->password.isEmpty()) {
        // An older text with the password in clear: hand it to the encrypted
        // store (never over the embedded rclone's own password) and write the
        // text again without it.
        const bool storedAlready = c->isInternal && secure.getString(key);
        if (!storedAlready && !secure.setString(key, c->password)) {
            // Kept as it is, in the text and in memory, rather than lost.
            appLogError(QStringLiteral("ConnectionController: a password could not be moved to the encrypted store"));
            return c;
        }
        *rewrite = true;
    }
    // The stored password is the one in force: a stale copy in clear never
    // stays in memory beside it.
    c->password = secure.getString(key).value_or(QString());
    return c;
}

void ConnectionController::storePassword(const ConnectionInfo &connection) const
{
    // The internal connection's password is the embedded rclone's own
    // setting; it is never written from here.
    if (connection.isInternal)
        return;
    auto &secure = SecureSharedPreferences::getInstance();
    // An empty password deletes the entry; otherwise readStored() would bring the former password
    // back at the next load.
    if (connection.password.isEmpty())
        secure.remove(passwordKey(connection));
    else
        secure.setString(passwordKey(connection), connection.password);
}

QCoro::Task<> ConnectionController::init()
{
    co_await load(false);
}

QCoro::Task<> ConnectionController::reload()
{
    co_await load(true);
}

bool ConnectionController::sameServer(const ConnectionInfo &a, const ConnectionInfo &b)
{
    return a.isInternal == b.isInternal && a.disableSSLVerification == b.disableSSLVerification
           && a.displayName == b.displayName && a.remoteAddress == b.remoteAddress && a.userName == b.userName
           && a.password == b.password && a.useAccount == b.useAccount;
}

// The order matters: the internal connection is settled first, because the selection step asks
// knownInternal() about it. With `onlyChangedSelection` false the stored selection is applied even
// if it equals the current one.
QCoro::Task<> ConnectionController::load(bool onlyChangedSelection)
{
    QPointer<ConnectionController> self(this);
    auto &prefs = Preferences::instance();

    // External connections.
    if (const auto list = prefs.getStringList(QString::fromLatin1(kConnectionsKey))) {
        QList<ConnectionInfoPtr> loaded;
        bool rewrite = false;
        for (const QString &text : *list) {
            if (ConnectionInfoPtr c = readStored(text, &rewrite))
                loaded.append(c);
        }
        // The whole list is replaced by new records, so pointers taken from the former list no
        // longer match entries here. When the key is absent the list stays as it was.
        _connections = loaded;
        appLogDebug(QStringLiteral("connectionsStrList = ") + describe(_connections));
        if (rewrite)
            co_await saveConnections();
    }

    // The internal connection, refreshed by a version test once it is
    // known to reach the embedded rclone.
    if (const auto text = prefs.getString(QString::fromLatin1(kInternalConnectionKey))) {
        bool rewrite = false;
        ConnectionInfoPtr c = readStored(*text, &rewrite);
        if (c) {
            appLogDebug(QStringLiteral("internalConnectionStr = ") + c->toString());
            // Must be asked before _internal is replaced: knownInternal() compares with the record
            // in force, and after the assignment it would compare the new record with itself. On a
            // first load _internal is null, so the answer is false.
            const bool known = knownInternal(*c);
            _internal = c;
            _internalKnown = known;
            if (rewrite)
                prefs.setString(QString::fromLatin1(kInternalConnectionKey), QString::fromUtf8(c->toJsonText()));
            if (known) {
                const QPointer<QObject> noHandle;
                co_await API::getVersion(c, noHandle);
                // The controller may have been destroyed during the version test; touching members
                // after that would be use of freed memory.
                if (!self)
                    co_return;
            } else {
                // Not known to answer (as after a failed version test).
                c->setOs(QStringLiteral("N/A"));
                c->rcloneVersion = QStringLiteral("N/A");
            }
        }
    }

    // The selection of this window.
    const QString selectedKey = Global::selectedConnectionKey();
    if (const auto text = prefs.getString(selectedKey)) {
        bool rewrite = false;
        // This is a record of its own, separate from the entry of the same name in _connections.
        // Code that looks for the selection in the list therefore compares names or values, not
        // pointers.
        ConnectionInfoPtr c = readStored(*text, &rewrite);
        if (c) {
            if (rewrite)
                prefs.setString(selectedKey, QString::fromUtf8(c->toJsonText()));
            // The stored text lags behind the version test's os and version:
            // only another server (or account) is a change. The internal
            // connection waits until it is known to reach the embedded rclone
            // (setInternalConnection() selects it then).
            if (c->isInternal && !self->knownInternal(*c))
                appLogInfo(QStringLiteral("The embedded rclone's connection is selected once the rclone is known"));
            else if (!onlyChangedSelection || !self->_selected || !sameServer(*self->_selected, *c))
                self->setSelectedConnection(c);
        }
    }
}

// Resets the selection's state first, then starts the tasks. A QCoro task begins running as soon
// as it is called, so testSelection() and reloadForSelection() must already find the new _selected
// and flags.
void ConnectionController::setSelectedConnection(ConnectionInfoPtr connection)
{
    _selected = connection;
    _selectionFailure.reset();
    // While this is set, noteAnswered() and noteUnreachable() leave the connection state to the
    // running test. A null selection has no test, so it is false then.
    _testing = connection != nullptr;
    _unreachable = false;
    _testPassed = false;
    // Clears the mark on records that differ from the selection by value. The internal record is
    // cleared below even when it is the selected one, and the test sets it again if it passes.
    for (const auto &c : std::as_const(_connections)) {
        if (!connection || *c != *connection)
            c->connected = false;
    }
    if (_internal)
        _internal->connected = false;
    // A null selection stops here without signals or saving. The stored selection key is left in
    // place, which is why removeConnection() deletes it itself.
    if (!connection)
        return;

    Q_EMIT connectionSelected(connection->isInternal);
    startTask(testSelection(connection), QStringLiteral("Testing the selected connection"));
    saveSelected(connection);
    startTask(reloadForSelection(), QStringLiteral("Reloading for the selected connection"));
    Q_EMIT providersLoadRequested();
    Q_EMIT mountDefaultsLoadRequested();
}

// The record is taken by value as a shared pointer, so it stays alive during the test even if
// another connection is selected meanwhile.
QCoro::Task<> ConnectionController::testSelection(ConnectionInfoPtr connection)
{
    QPointer<ConnectionController> self(this);
    const QPointer<QObject> noHandle;
    const GetVersionResult result = co_await API::getVersion(connection, noHandle);
    if (!self)
        co_return;
    // Only the record that was tested, and only while it is still selected.
    if (self->_selected == connection) {
        connection->connected = result.passed();
        self->_testing = false;
        self->_testPassed = result.passed();
        // Nobody answered (an answer that refused us, or that was not
        // rclone's, is one).
        self->_unreachable = result.unanswered;
        // A failed test without an error text falls back to the status, so a code of 401 is shown
        // as "HTTP 401".
        if (result.passed())
            self->_selectionFailure.reset();
        else
            self->_selectionFailure = result.error.value_or(QStringLiteral("HTTP %1").arg(result.statusCode));
    }
    Q_EMIT self->selectionTested(connection, result.passed());
}

void ConnectionController::noteAnswered(const ConnectionInfoPtr &connection)
{
    if (!connection || connection != _selected)
        return;
    // Counted before the early return, so answers that arrive during a test or while all is well
    // also outweigh failures of calls sent earlier.
    ++_answers;
    if (_testing || !_unreachable)
        return;
    // Setting _testing before the task starts keeps further answers from starting a second test.
    // If the test had passed before, os and version are already known and the flags are simply
    // turned back below.
    if (!_testPassed) {
        // Never answered before: the version test learns what it runs.
        _testing = true;
        startTask(testSelection(connection), QStringLiteral("Testing the selected connection again"));
        return;
    }
    appLogInfo(QStringLiteral("The selected rclone at %1 answers again").arg(connection->remoteAddress));
    _unreachable = false;
    _selectionFailure.reset();
    connection->connected = true;
    Q_EMIT reachabilityChanged(connection);
}

void ConnectionController::noteUnreachable(const ConnectionInfoPtr &connection, const QString &reason,
                                           quint64 markAtSend)
{
    // Example: a call is sent at mark 4, another call is answered and _answers becomes 5, then the
    // first times out. 4 differs from 5, so the failure is ignored. With no answer in between the
    // marks match and the selection is shown as unreachable. A second failure changes nothing, so
    // the first reason is kept.
    if (!connection || connection != _selected || _testing || _unreachable || markAtSend != _answers)
        return;
    appLogWarning(QStringLiteral("The selected rclone at %1 does not answer: %2").arg(connection->remoteAddress, reason));
    _unreachable = true;
    _selectionFailure = reason;
    connection->connected = false;
    Q_EMIT reachabilityChanged(connection);
}

QCoro::Task<> ConnectionController::reloadForSelection()
{
    QPointer<ConnectionController> self(this);
    bool ok = true;
    if (_remoteListReloader) {
        // The local copy keeps the callable alive during the wait. A coroutine lambda reads its
        // captures from the function object, which could otherwise be replaced or destroyed while
        // it runs.
        const RemoteListReloader reload = _remoteListReloader;
        ok = co_await reload();
    }
    // A failed reload emits neither signal, so the scheduler is not rebuilt on a remote list that
    // did not load.
    if (!self || !ok)
        co_return;
    Q_EMIT self->schedulerRebuildRequested();
    Q_EMIT self->changed();
}

void ConnectionController::saveSelected(ConnectionInfoPtr connection)
{
    storePassword(*connection);
    Preferences::instance().setString(Global::selectedConnectionKey(), QString::fromUtf8(connection->toJsonText()));
}

QCoro::Task<> ConnectionController::setInternalConnection(ConnectionInfoPtr connection)
{
    co_await saveInternalConnection(connection);
    // A named external selection stays in force. An internal selection is replaced by the new
    // record, with all the effects of selecting, since address or account may differ from before.
    if (!_selected || _selected->displayName.isEmpty() || _selected->isInternal)
        setSelectedConnection(connection);
}

// Needs both the flag and a match with the current record: a stored text with another address or
// password does not count as the embedded rclone.
bool ConnectionController::knownInternal(const ConnectionInfo &connection) const
{
    return _internal && _internalKnown && sameServer(*_internal, connection);
}

// Nothing is awaited inside, so the record, the flag and the stored text are all updated before
// the caller goes on. The flag set here is what lets load() test and select this connection.
QCoro::Task<> ConnectionController::saveInternalConnection(ConnectionInfoPtr connection)
{
    _internal = connection;
    _internalKnown = true;
    Preferences::instance().setString(QString::fromLatin1(kInternalConnectionKey),
                                      QString::fromUtf8(connection->toJsonText()));
    co_return;
}

QCoro::Task<> ConnectionController::updateInternalConnectionInfo()
{
    if (!_internal)
        co_return;
    QPointer<ConnectionController> self(this);
    // The test fills in a copy, so _internal keeps its former os and version until the test has
    // ended.
    ConnectionInfoPtr copy = ConnectionInfo::copy(*_internal);
    // Compared by value, because load() may have made the selection a separate object from
    // _internal.
    const bool wasSelected = _selected && *_selected == *_internal;
    const QPointer<QObject> noHandle;
    co_await API::getVersion(copy, noHandle);
    if (!self)
        co_return;
    co_await self->saveInternalConnection(copy);
    if (wasSelected)
        self->setSelectedConnection(copy);
}

// The comparison is exact and case-sensitive, so "nas" and "NAS" are two names. `except` leaves
// out the entry being edited, which would otherwise clash with itself.
bool ConnectionController::nameTaken(const QString &name, const ConnectionInfo *except) const
{
    if (name == QLatin1String(ConnectionInfo::kInternalName))
        return true;
    for (const auto &c : _connections) {
        if (c.get() != except && c->displayName == name)
            return true;
    }
    return false;
}

QCoro::Task<bool> ConnectionController::addConnection(ConnectionInfoPtr connection)
{
    // Runs before the check, so the name tested is the one the record will be listed under.
    connection->applyEdits();
    if (connection->isInternal || nameTaken(connection->displayName, nullptr)) {
        appLogError(QStringLiteral("ConnectionController: a connection named \"%1\" cannot be added")
                        .arg(connection->displayName));
        co_return false;
    }
    QPointer<ConnectionController> self(this);
    _connections.append(connection);
    co_await saveConnections();
    // The first connection becomes the selection by itself; an existing selection is left alone.
    if (self && !self->_selected)
        self->setSelectedConnection(connection);
    co_return true;
}

QCoro::Task<bool> ConnectionController::editConnection(ConnectionInfoPtr oldConnection,
                                                       ConnectionInfoPtr newConnection)
{
    // Kept as a copy, because the old name is still needed after the awaits for the password key
    // and the comparison with the selection.
    const QString oldName = oldConnection->displayName;
    // Connections are known by their unique name: the version test changes
    // a listed record's os and version after a screen took its copy.
    qsizetype index = -1;
    for (qsizetype i = 0; i < _connections.size(); ++i) {
        if (_connections[i]->displayName == oldName) {
            index = i;
            break;
        }
    }
    if (index < 0)
        co_return false;
    newConnection->applyEdits();
    const QString newName = newConnection->displayName;
    if (newName != oldName && nameTaken(newName, _connections[index].get())) {
        appLogError(QStringLiteral("ConnectionController: cannot rename \"%1\" to the taken name \"%2\"")
                        .arg(oldName, newName));
        co_return false;
    }

    QPointer<ConnectionController> self(this);
    // Remembers the entry by pointer, since its index can shift during the wait below. If the
    // entry was removed or replaced meanwhile, the search finds nothing and the edit ends with
    // false.
    const ConnectionInfoPtr entry = _connections[index];
    if (_jobRenamer) {
        const JobConnectionRenamer rename = _jobRenamer;
        co_await rename(oldName, newName);
        if (!self)
            co_return false;
    }
    // Find the entry again: the list may have changed while the jobs were renamed.
    index = self->_connections.indexOf(entry);
    if (index < 0)
        co_return false;
    self->_connections[index] = newConnection;
    // Renaming "nas" to "office" drops the key ending in "nas" here; saveConnections() then stores
    // the password under the one ending in "office". With an unchanged name the key is simply
    // overwritten.
    if (newName != oldName)
        SecureSharedPreferences::getInstance().remove(QString::fromLatin1(kPasswordKeyPrefix) + oldName);
    co_await self->saveConnections();
    // Found by the old name, because the selection may be a separate record. Selecting the new one
    // tests it again and reloads the remotes.
    if (self && self->_selected && self->_selected->displayName == oldName)
        self->setSelectedConnection(newConnection);
    co_return true;
}

QCoro::Task<> ConnectionController::removeConnection(ConnectionInfoPtr connection)
{
    const QString name = connection->displayName;
    // Known by name; nothing of a connection that is not listed is deleted.
    qsizetype index = -1;
    for (qsizetype i = 0; i < _connections.size(); ++i) {
        if (_connections[i]->displayName == name) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        appLogError(QStringLiteral("ConnectionController: no connection named \"%1\" to remove").arg(name));
        co_return;
    }
    // Taken out before the jobs are removed, so the name can no longer be found in the list during
    // that wait.
    _connections.removeAt(index);
    QPointer<ConnectionController> self(this);
    if (_jobRemover) {
        const JobConnectionRemover remove = _jobRemover;
        co_await remove(name);
        if (!self)
            co_return;
    }
    if (!connection->isInternal)
        SecureSharedPreferences::getInstance().remove(QString::fromLatin1(kPasswordKeyPrefix) + name);
    co_await self->saveConnections();
    // The stored key has to go as well, or the next load() would read the removed connection and
    // select it again.
    if (self && self->_selected && self->_selected->displayName == name) {
        self->setSelectedConnection(nullptr);
        Preferences::instance().remove(Global::selectedConnectionKey());
    }
}

// Writes the complete list, with passwords going to the encrypted store one by one on the way. The
// stored order is the list's order, and an empty list is stored as empty.
QCoro::Task<> ConnectionController::saveConnections()
{
    QStringList texts;
    for (const auto &c : std::as_const(_connections)) {
        storePassword(*c);
        texts.append(QString::fromUtf8(c->toJsonText()));
    }
    Preferences::instance().setStringList(QString::fromLatin1(kConnectionsKey), texts);
    appLogDebug(QStringLiteral("saveConnections : connectionsStrList = ") + describe(_connections));
    co_return;
}

QCoro::Task<GetVersionResult> ConnectionController::getVersion(ConnectionInfoPtr connection,
                                                               QPointer<QObject> handle)
{
    co_return co_await API::getVersion(connection, handle);
}

ConnectionInfoPtr ConnectionController::connectionNamed(const std::optional<QString> &name) const
{
    // The selection is tried first, so a matching name yields the record whose connected state is
    // being tracked, not its double in the list. No name or an empty one gives the selection too,
    // which can be null.
    if (!name || name->isEmpty() || (_selected && _selected->displayName == *name))
        return _selected;
    if (_internal && _internal->displayName == *name)
        return _internal;
    for (const ConnectionInfoPtr &c : _connections) {
        if (c && c->displayName == *name)
            return c;
    }
    // A name no registered connection has is no one's: another rclone would
    // read the places meant for it.
    return nullptr;
}
