// The remote list, provider list and remote configuration calls of API.

#include "controller/api.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "l10n/app_localizations_delegate.h"
#include "util/async_mutex.h"
#include "util/dprint.h"
#include "util/rclone_config_text.h"
#include "util/rclone_obscure.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString kNotJson = QStringLiteral("Failed to parse JSON response");

// {"Authorization": ...} without a content type: config/listremotes has no body.
API::Headers authorizationOnly()
{
    // Starts from the usual headers and drops the others, so the credential is still put together
    // in one place.
    API::Headers headers = API::httpHeader();
    headers.removeIf([](const auto &h) { return h.first != QByteArrayLiteral("Authorization"); });
    return headers;
}

// Keeps the log line readable when the reply carries no reason text.
QString reasonOrNull(const API::Reply &reply)
{
    return reply.reason.isEmpty() ? QStringLiteral("null") : reply.reason;
}

// Passwords leave us only in rclone's obscured form, the form its config
// file keeps: sent in clear, rclone writes them into its log at level DEBUG.
// `opt` then tells rclone they are obscured already. False when one could
// not be obscured (nothing may then be sent).
bool obscurePasswords(const ProviderItem &provider, JsonMap &parameters, JsonMap &opt)
{
    bool any = false;
    for (const Option &o : provider.options) {
        // An option missing from parameters was unchanged or filtered out by getParameters, so a
        // password already stored is not touched or obscured a second time.
        if (!o.isPassword || !parameters.contains(o.name))
            continue;
        const std::optional<QString> obscured = rcloneObscure(parameters.value(o.name).toString());
        // Passwords handled earlier in the loop are already replaced by now and opt lacks its
        // flag, so the caller must drop both maps, as createRemote and updateRemote do.
        if (!obscured)
            return false;
        parameters.insert(o.name, *obscured);
        any = true;
    }
    // Without a password opt gains nothing here, and an opt that stays empty is left out of the
    // request body.
    if (any)
        opt.insert(QStringLiteral("noObscure"), true);
    return true;
}

const QString kNotObscured = QStringLiteral("A password could not be prepared for rclone.");

// The calls running under postQuietly, and the log level to put back once
// the last has ended (set while rclone's own level is lowered).
struct QuietLog {
    // Guards the fields below. It is held across the awaited options calls, so a second caller
    // waits until the level has been lowered before it sends its own request.
    AsyncMutex lock;
    // Going from 0 to 1 lowers the level and going from 1 to 0 puts it back. With two overlapping
    // calls the count runs 1, 2, 1, 0, and the calls in between leave the level alone.
    int calls = 0;
    // The address used by the call that took the count from 0 to 1.
    QString server;
    // Kept as the JSON value rclone reported, so a level given as a number goes back as a number
    // and a name as a name.
    std::optional<QJsonValue> restore;
};

// One state for the whole program, built on first use, because overlapping calls have to see the
// same count.
QuietLog &quietLog()
{
    static QuietLog q;
    return q;
}

// rclone 1.60 reports its log level as a number (7 is DEBUG), later
// releases by its name.
bool isDebugLevel(const QJsonValue &level)
{
    // So 7 counts as DEBUG and 6 does not. A missing level is not a number and its text is empty,
    // which makes the answer false.
    if (level.isDouble())
        return level.toInt() >= 7;
    return level.toString().compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0;
}

// The level "INFO" gives {"main":{"LogLevel":"INFO"}}, the shape options/set takes: the block name
// first, then the option.
QByteArray logLevelBody(const QJsonValue &level)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("main"), QJsonObject{{QStringLiteral("LogLevel"), level}}}})
        .toJson(QJsonDocument::Compact);
}

// The name, the option names and the values as they would reach rclone's
// config file; false, with the reason in `errorBuffer`, when one of them
// would not stay on its line (checked before anything is sent).
bool staysOnConfigLines(const QString &name, const JsonMap &parameters, const QString &failLine,
                        QString *errorBuffer)
{
    // Option names are checked as well as values, since both end up on the same "key = value" line
    // of the config file.
    bool fits = fitsOnRcloneConfigLine(name);
    for (const QString &key : parameters.keys())
        fits = fits && fitsOnRcloneConfigLine(key) && fitsOnRcloneConfigLine(parameters.value(key).toString());
    if (fits)
        return true;
    // The log names the kind of problem without quoting the text, because a value may be a secret.
    appLogError(failLine + QStringLiteral("a name or value holds a line break or NUL"));
    if (errorBuffer)
        errorBuffer->append(AppLocalizations::of().remoteConfigLineBreak());
    return false;
}
}

// Sends a request whose body or answer may hold secrets while rclone's DEBUG logging is turned
// down. The level is lowered before the first overlapping call and put back after the last one.
// The reply is handed on unchanged, so callers check it just as they do after post.
QCoro::Task<API::Reply> API::postQuietly(QString endpoint, QByteArray body, Timing timing,
                                         ConnectionInfoPtr connection)
{
    // Resolved once, before the first suspension, so that lowering, sending and restoring use the
    // same connection even if the user selects another one meanwhile.
    if (!connection)
        connection = ConnectionController::instance().selectedConnection();
    const QString server = connection ? connection->remoteAddress : QString();
    QuietLog &q = quietLog();
    {
        auto guard = co_await q.lock.scopedLock();
        // The post-increment compares the old count, so only the first of several overlapping
        // calls reads and changes the level. Each call adds one here and takes one off below; a
        // return added between the two would leave the count too high and the level would never be
        // restored.
        if (q.calls++ == 0) {
            q.server = server;
            const Reply options =
                co_await postTo(connection, QStringLiteral("options/get"), QByteArrayLiteral("{\"blocks\":\"main\"}"));
            QString ignored;
            // A failed or undecodable answer ends as a null level, which isDebugLevel does not
            // take for DEBUG, so no options/set is sent.
            const auto obj = options.status == 200 ? decodeObject(options.body, &ignored) : std::nullopt;
            const QJsonValue level =
                obj ? obj->value(QLatin1String("main")).toObject().value(QLatin1String("LogLevel")) : QJsonValue();
            if (isDebugLevel(level)) {
                const Reply lowered =
                    co_await postTo(connection, QStringLiteral("options/set"), logLevelBody(QStringLiteral("INFO")));
                // The old level is remembered only once rclone has confirmed the change; after a
                // refused options/set there is nothing to put back.
                if (lowered.status == 200)
                    q.restore = level;
                else
                    appLogError(QStringLiteral("rclone's log level could not be lowered for ") + endpoint);
            }
        }
    }
    // Sent with the lock released. Creating a remote can wait for the user's browser, and holding
    // the lock that long would stall the other quiet calls.
    const Reply reply = co_await postTo(connection, endpoint, body, timing);
    {
        auto guard = co_await q.lock.scopedLock();
        // The pre-decrement compares the new count, so only the last call still running goes on to
        // restore.
        if (--q.calls == 0 && q.restore) {
            // Put back only on the rclone where it was lowered.
            if (server == q.server) {
                const Reply restored = co_await postTo(connection, QStringLiteral("options/set"), logLevelBody(*q.restore));
                if (restored.status != 200)
                    appLogError(QStringLiteral("rclone's log level could not be put back"));
            }
            // Cleared so that the next round starts without an old level.
            q.restore.reset();
        }
    }
    co_return reply;
}

// ---- Remote list ------------------------------------------------------------

QCoro::Task<QStringList> API::fetchRemoteItems()
{
    // Failure and "no remotes" both become an empty list here. Callers that must tell them apart
    // use tryFetchRemoteItems.
    const std::optional<QStringList> names = co_await tryFetchRemoteItems();
    co_return names.value_or(QStringList());
}

QCoro::Task<std::optional<QStringList>> API::tryFetchRemoteItems(QString *failure)
{
    const QUrl url(serverURL() + QStringLiteral("/config/listremotes"));
    co_return co_await listRemotes(url, authorizationOnly(), disableSSLVerification(), Timing::Long, failure);
}

// Asks a given connection instead of the current server, with that connection's own test address,
// credential and certificate setting. The connection is dereferenced at once and must not be null.
QCoro::Task<std::optional<QStringList>> API::tryFetchRemoteItemsOf(ConnectionInfoPtr connection, QString *failure)
{
    const QUrl url(connection->testAddress() + QStringLiteral("/config/listremotes"));
    const Headers headers{{QByteArrayLiteral("Authorization"),
                           QByteArrayLiteral("Basic ") + getCredential(*connection).toLatin1()}};
    // A check the user waits for: bounded like the version test.
    co_return co_await listRemotes(url, headers, connection->disableSSLVerification, Timing::Long, failure);
}

// Common part of both remote list calls. nullopt means the list is unknown, with the cause in
// `failure` if the caller passed one; an empty list means rclone answered and has no remotes.
QCoro::Task<std::optional<QStringList>> API::listRemotes(QUrl url, Headers headers, bool acceptAnyCertificate,
                                                          Timing timing, QString *failure)
{
    const Reply reply = co_await send(url, QByteArray(), headers, acceptAnyCertificate, timing);
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("fetchRemoteItems - Error: ") + reply.error);
        if (failure)
            *failure = reply.error;
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        appLogDebug(QStringLiteral("fetchRemoteItems - Failed to fetch remote items. Status Code: ")
                    + QString::number(reply.status));
        if (failure)
            *failure = QStringLiteral("Status Code: ") + QString::number(reply.status);
        co_return std::nullopt;
    }
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    QStringList names;
    bool valid = obj.has_value();
    if (valid) {
        const QJsonValue remotes = obj->value(QStringLiteral("remotes"));
        // A missing or null "remotes" is a valid answer from an rclone with nothing configured, so
        // it returns an empty list and leaves `failure` alone.
        if (remotes.isUndefined() || remotes.isNull()) {
            appLogInfo(QStringLiteral("fetchRemoteItems - No remotes found"));
            co_return QStringList();
        }
        valid = remotes.isArray();
        // One entry that is not a string spoils the whole reply: ["a", 3] ends as nullopt and not
        // as a shortened list. For a value that is not an array the loop has nothing to walk, and
        // valid is already false.
        for (const QJsonValue &name : remotes.toArray()) {
            valid = valid && name.isString();
            names.append(name.toString());
        }
    }
    if (!valid) {
        appLogError(QStringLiteral("fetchRemoteItems - Failed to parse JSON. Response body: ")
                    + bodyExcerpt(reply.body));
        appLogError(QStringLiteral("fetchRemoteItems - Error: Exception: ") + kNotJson);
        if (failure)
            *failure = kNotJson;
        co_return std::nullopt;
    }
    co_return names;
}

QCoro::Task<QJsonObject> API::fetchRemoteDetails(QString name)
{
    const std::optional<QJsonObject> details = co_await tryFetchRemoteDetails(name);
    co_return details.value_or(QJsonObject());
}

// Goes through postQuietly because the answer holds the remote's stored settings. A null
// connection means the selected one. On success the object is rclone's answer with the remote's
// name added.
QCoro::Task<std::optional<QJsonObject>> API::tryFetchRemoteDetails(QString name, QString *failure,
                                                                   ConnectionInfoPtr connection)
{
    JsonMap body;
    body.insert(QStringLiteral("name"), name);
    const Reply reply = co_await postQuietly(QStringLiteral("config/get"), body.toJson(), Timing::Short, connection);
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("fetchRemoteDetails - Error: ") + reply.error);
        if (failure)
            *failure = reply.error;
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch details for %1. Status Code: %2, Response: %3")
                        .arg(name)
                        .arg(reply.status)
                        .arg(reasonOrNull(reply)));
        if (failure) {
            // A body that is not JSON yields an empty object and so an empty text: the caller then
            // reads just "Status Code: 500", while an "error" text would follow after a comma.
            const QString said = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toString();
            *failure = QStringLiteral("Status Code: %1").arg(reply.status)
                       + (said.isEmpty() ? QString() : QStringLiteral(", ") + bodyExcerpt(said.toUtf8()));
        }
        co_return std::nullopt;
    }
    QString error;
    auto details = decodeObject(reply.body, &error);
    if (!details) {
        appLogError(QStringLiteral("fetchRemoteDetails - Error: ") + error);
        if (failure)
            *failure = error;
        co_return std::nullopt;
    }
    // Added under its own key so that the settings still say which remote they belong to once they
    // are passed around.
    details->insert(QStringLiteral("remoteName"), name);
    co_return *details;
}

QCoro::Task<std::optional<RemoteFsInfo>> API::getFsInfo(QString remoteName, bool *timedOut)
{
    JsonMap body;
    body.insert(QStringLiteral("fs"), prepareFs(remoteName));
    const Reply reply = co_await post(QStringLiteral("operations/fsinfo"), body.toJson(), Timing::Short);
    // Written before the first return, so the caller's flag is set on failure and success alike.
    if (timedOut)
        *timedOut = reply.timedOut;
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("getFsInfo - Error: ") + reply.error);
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch fsinfo for %1. Status Code: %2, Response: %3")
                        .arg(remoteName)
                        .arg(reply.status)
                        .arg(bodyExcerpt(reply.body)));
        co_return std::nullopt;
    }
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    // An "error" key makes the reply a failure even with status 200.
    if (obj && obj->contains(QStringLiteral("error"))) {
        appLogError(QStringLiteral("Error fetching fsinfo for %1: %2")
                        .arg(remoteName, bodyExcerpt(jsonValueText(obj->value(QStringLiteral("error"))))));
        co_return std::nullopt;
    }
    if (obj) {
        // A complete reply returns from inside the try. A format error leaves its message in
        // `error` and falls through to the same log line as an undecodable body.
        try {
            co_return RemoteFsInfo::fromJson(*obj);
        } catch (const FsInfoFormatError &e) {
            error = QStringLiteral("FormatException: ") + QString::fromStdString(e.what());
        }
    }
    appLogError(QStringLiteral("getFsInfo - Error: ") + error);
    co_return std::nullopt;
}

// Compares where the remote starts as configured with where its "/" path leads, using two fsinfo
// requests. Both must report a root, otherwise the answer is nullopt.
QCoro::Task<std::optional<API::RemoteTops>> API::remoteTops(QString remoteName)
{
    QString name = remoteName;
    // Accepts the name with or without its colon: "box:" and "box" both become "box", so adding
    // ":/" below cannot double the colon.
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    // Asked of rclone for the remote as it is configured, whatever its type.
    const std::optional<RemoteFsInfo> own = co_await getFsInfo(name);
    if (!own || !own->root)
        co_return std::nullopt;
    const std::optional<RemoteFsInfo> slash = co_await getFsInfo(name + QStringLiteral(":/"));
    if (!slash || !slash->root)
        co_return std::nullopt;
    // Roots "" and "/" give {"", true}: there is a separate top above the configured start. Two
    // equal roots give false.
    co_return RemoteTops{*own->root, *slash->root != *own->root};
}

// ---- Provider list ------------------------------------------------------------

QCoro::Task<QList<ProviderItem>> API::fetchProviders()
{
    const std::optional<QList<ProviderItem>> providers = co_await tryFetchProviders();
    co_return providers.value_or(QList<ProviderItem>());
}

// The branches below only collect a reason in `error`; logging it and passing it to `failure`
// happens once at the end. The success path returns before that.
QCoro::Task<std::optional<QList<ProviderItem>>> API::tryFetchProviders(ConnectionInfoPtr connection,
                                                                        QString *failure)
{
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await postTo(connection, QStringLiteral("config/providers"), body, Timing::Long);
    QString error;
    if (reply.transportFailed()) {
        error = reply.error;
    } else if (reply.status != 200) {
        error = QStringLiteral("Status Code: ") + QString::number(reply.status);
    } else if (const auto obj = decodeObject(reply.body, &error)) {
        try {
            co_return Providers::fromReply(*obj);
        } catch (const ProviderFormatError &e) {
            error = QString::fromStdString(e.what());
        }
    }
    appLogDebug(QStringLiteral("fetchProviders - Error: ") + error);
    if (failure)
        *failure = error;
    co_return std::nullopt;
}

// ---- Remote configuration ---------------------------------------------------------

QString API::getSelectedProvider(const ProviderItem &provider)
{
    // Reads the provider currently entered in the form, which getParameters needs to decide which
    // options apply. It is empty for a type without such an option.
    for (const Option &o : provider.options) {
        if (o.name == QLatin1String("provider"))
            return o.controller;
    }
    return QString();
}

// Collects what is sent to rclone: options that fit the selected provider and that the user
// changed.
JsonMap API::getParameters(const ProviderItem &provider, const QString &selectedProvider)
{
    JsonMap parameters;
    for (const Option &o : provider.options) {
        const QString filter = o.provider.value_or(QString());
        // "!A,B" skips the option when A or B is selected, while "A,B" keeps it only for those
        // two. With no provider selected, the first kind stays and the second is dropped. Names
        // are compared whole, so a partial match does not count.
        if (filter.startsWith(QLatin1Char('!'))) {
            if (filter.mid(1).split(QLatin1Char(',')).contains(selectedProvider))
                continue;
        } else if (!filter.isEmpty() && !filter.split(QLatin1Char(',')).contains(selectedProvider)) {
            continue;
        }
        // Leaving out unchanged options lets rclone use its defaults on create and keep the stored
        // values on update.
        if (!o.modified)
            continue;
        // An option the user changed to blank is still sent, as an empty string, which is how a
        // stored value can be cleared.
        parameters.insert(o.name, o.controller.trimmed());
    }
    return parameters;
}

// Sends a create, update or delete and turns the reply into true or false. `errorBuffer` is
// appended to, not replaced, and may be null.
QCoro::Task<bool> API::changeRemote(QString endpoint, QByteArray body, QString successLine, QString failLine,
                                    QString errorLine, QString *errorBuffer)
{
    // Creating or editing a remote may wait for the user's browser
    // authorisation before rclone answers.
    const Timing timing = endpoint == QLatin1String("config/delete") ? Timing::Long : Timing::LongAwaitingUser;
    Reply reply;
    // A delete carries only the remote's name, so it needs no lowered log level; the other two
    // carry option values, passwords among them.
    if (endpoint == QLatin1String("config/delete"))
        reply = co_await post(endpoint, body, timing);
    else
        reply = co_await postQuietly(endpoint, body, timing);
    if (reply.transportFailed()) {
        appLogDebug(errorLine + reply.error);
        if (errorBuffer)
            errorBuffer->append(reply.error);
        co_return false;
    }
    if (reply.status != 200) {
        appLogDebug(failLine + QString::number(reply.status));
        if (errorBuffer) {
            // Text is added only when the body is a JSON object with an "error" key. For other
            // bodies the caller gets false and no text, and the status is in the log.
            const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
            if (doc.isObject() && doc.object().contains(QStringLiteral("error")))
                errorBuffer->append(
                    bodyExcerpt(doc.object().value(QStringLiteral("error")).toVariant().toString().toUtf8()));
        }
        co_return false;
    }
    if (!successLine.isEmpty())
        appLogDebug(successLine);
    // Awaited before returning, so the refresh of the shared remote list has run by the time the
    // caller sees true. A failed change skips it.
    co_await FetchRemoteList::instance().fetchAllRemoteDetails();
    co_return true;
}

// Checks everything locally first, so a refused name or value never reaches rclone. Each refusal
// returns false and puts its reason in `errorBuffer` when there is one.
QCoro::Task<bool> API::createRemote(QString name, ProviderItem provider, QString *errorBuffer, bool nonInteractive)
{
    // rclone would read such a name as a flag.
    if (name.startsWith(QLatin1Char('-'))) {
        appLogDebug(QStringLiteral("Failed to create new remote: the name starts with \"-\""));
        if (errorBuffer)
            errorBuffer->append(QStringLiteral("A remote name cannot start with \"-\"."));
        co_return false;
    }
    JsonMap parameters = getParameters(provider, getSelectedProvider(provider));
    JsonMap opt;
    if (nonInteractive)
        opt.insert(QStringLiteral("nonInteractive"), true);
    // Must run before staysOnConfigLines, which then judges the values in the form that is sent. A
    // password is checked in its obscured form and not as the user typed it.
    if (!obscurePasswords(provider, parameters, opt)) {
        appLogError(QStringLiteral("Failed to create new remote: ") + kNotObscured);
        if (errorBuffer)
            errorBuffer->append(kNotObscured);
        co_return false;
    }
    if (!staysOnConfigLines(name, parameters, QStringLiteral("Failed to create new remote: "), errorBuffer))
        co_return false;
    JsonMap body;
    body.insert(QStringLiteral("name"), name);
    body.insert(QStringLiteral("type"), provider.name);
    body.insert(QStringLiteral("parameters"), parameters);
    if (!opt.isEmpty())
        body.insert(QStringLiteral("opt"), opt);
    co_return co_await changeRemote(QStringLiteral("config/create"), body.toJson(), QString(),
                                    QStringLiteral("Failed to create new remote. Status Code: "),
                                    QStringLiteral("Error during remote creation: "), errorBuffer);
}

// Takes the same steps as createRemote, but sends no type, since the remote already exists. With
// nothing changed, an empty parameters object is still sent.
QCoro::Task<bool> API::updateRemote(QString name, ProviderItem provider, QString *errorBuffer)
{
    JsonMap parameters = getParameters(provider, getSelectedProvider(provider));
    JsonMap opt;
    if (!obscurePasswords(provider, parameters, opt)) {
        appLogError(QStringLiteral("Failed to edit remote: ") + kNotObscured);
        if (errorBuffer)
            errorBuffer->append(kNotObscured);
        co_return false;
    }
    if (!staysOnConfigLines(name, parameters, QStringLiteral("Failed to edit remote: "), errorBuffer))
        co_return false;
    JsonMap body;
    body.insert(QStringLiteral("name"), name);
    body.insert(QStringLiteral("parameters"), parameters);
    if (!opt.isEmpty())
        body.insert(QStringLiteral("opt"), opt);
    co_return co_await changeRemote(QStringLiteral("config/update"), body.toJson(),
                                    QStringLiteral("Remote edited successfully"),
                                    QStringLiteral("Failed to edit remote. Status Code: "),
                                    QStringLiteral("Error during remote edit: "), errorBuffer);
}

QCoro::Task<bool> API::deleteRemote(QString name)
{
    JsonMap body;
    body.insert(QStringLiteral("name"), name);
    // The null buffer means the reason for a failed delete goes to the log only.
    co_return co_await changeRemote(QStringLiteral("config/delete"), body.toJson(),
                                    QStringLiteral("Remote delete successfully"),
                                    QStringLiteral("Failed to delete remote. Status Code: "),
                                    QStringLiteral("Error during remote delete: "), nullptr);
}

// A loopback address, so only a server on this same machine can answer.
QUrl API::authWebServerUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:53682"));
}

// Makes one GET without credentials and drops the answer. Only a transport failure is logged; the
// status is not looked at.
QCoro::Task<> API::getRequestOnAuthWebServer()
{
    const QUrl url = authWebServerUrl();
    const Headers none;
    const Reply reply = co_await send(url, QByteArray(), none, false, Timing::Short, true);
    if (reply.transportFailed())
        appLogError(QStringLiteral("getRequestOnAuthWebServer - Error: ") + reply.error);
}

// True means rclone answered 200. A transport failure and any other status are logged separately,
// but both return false.
QCoro::Task<bool> API::clearFsCache()
{
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(QStringLiteral("fscache/clear"), body, Timing::Short);
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("Failed to clearFsCache - Error: ") + reply.error);
        co_return false;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to clearFsCache. Status Code: ") + QString::number(reply.status));
        co_return false;
    }
    co_return true;
}
