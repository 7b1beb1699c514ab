/*
 * Compares the connection recorded for a transfer row or saved job with the selected one, and
 * yields either no objection or a translated reason. Both refusal functions pass their own message
 * builders to refusalFor(), which classifies the owner through ownerOf() and calls the matching
 * builder. An owner that was not recorded is judged by knownNames(), the same list that decides
 * whether the transfer list names connections. Connections are looked up on each call, so an
 * answer holds only for the selection at that moment.
 */
#include "controller/transfers/row_connection.h"

#include "controller/connection_controller.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"

namespace RowConnection {

QStringList knownNames()
{
    const ConnectionController &connections = ConnectionController::instance();
    QStringList names;
    // Skips null records and names already listed. With "A" selected, "B" internal and both
    // registered, the result is "A", "B". ownerOf() and listShowsConnections() rely on this, as a
    // repeated name would look like a second connection.
    const auto add = [&names](const ConnectionInfoPtr &c) {
        if (c && !names.contains(c->displayName))
            names.append(c->displayName);
    };
    add(connections.selectedConnection());
    add(connections.internalConnection());
    for (const ConnectionInfoPtr &c : connections.connections())
        add(c);
    return names;
}

ConnectionInfoPtr named(const QString &name)
{
    return name.isEmpty() ? nullptr : ConnectionController::instance().connectionNamed(name);
}

namespace {
// How a recorded connection stands to the selected one.
enum class Owner { selected, other, unknownAmongMany };

// Suppose "A" is selected. Owner "A" gives selected and "B" gives other. An empty owner gives
// selected if "A" is the only known name, but unknownAmongMany if "B" is known too.
Owner ownerOf(const QString &connectionName, const QString &selected)
{
    if (connectionName == selected)
        return Owner::selected;
    if (!connectionName.isEmpty())
        return Owner::other;
    // Not recorded: it can only be the selected connection when no other
    // one is known.
    return knownNames() == QStringList{selected} ? Owner::selected : Owner::unknownAmongMany;
}

// The refusal of an action on something of `owner` ("" when not known):
// `other` names both connections, `unknown` the selected one.
template <typename Other, typename Unknown>
std::optional<QString> refusalFor(const QString &owner, Other other, Unknown unknown)
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    const QString current = selected ? selected->displayName : QString();
    switch (ownerOf(owner, current)) {
    case Owner::selected:
        return std::nullopt;
    case Owner::other:
        return other(owner, current);
    case Owner::unknownAmongMany:
        return unknown(current);
    }
    // Each Owner value returns inside the switch; this line only gives the function a value on its
    // formal last path.
    return std::nullopt;
}
} // namespace

std::optional<QString> refusalForRow(const QString &connectionName)
{
    const AppLocalizations &t = AppLocalizations::of();
    return refusalFor(
        connectionName, [&t](const QString &owner, const QString &current) { return t.rowOfOtherConnection(owner, current); },
        [&t](const QString &current) { return t.rowOfUnknownConnection(current); });
}

std::optional<QString> refusalForJob(const std::optional<QString> &connectionName)
{
    const AppLocalizations &t = AppLocalizations::of();
    // Tested before the comparison with the selected connection, because a name that is no longer
    // known would otherwise be reported as merely another connection. The emptiness test comes
    // first, so an absent name is not dereferenced.
    if (!connectionName.value_or(QString()).isEmpty() && !named(*connectionName))
        return t.jobConnectionNotRegistered(*connectionName);
    // An absent name and an empty one both become "", which ownerOf() treats as not recorded.
    return refusalFor(
        connectionName.value_or(QString()),
        [&t](const QString &owner, const QString &current) { return t.jobOfOtherConnection(owner, current); },
        [&t](const QString &current) { return t.jobOfUnknownConnection(current); });
}

void recordRefusal(QObject *ref, const QString &operation, const QString &reason)
{
    // One reason text goes to all three places, so the alert the user sees can be matched with the
    // log entries.
    appLogError(operation + QStringLiteral(" refused: ") + reason);
    addAPICallLog(ref, QStringLiteral("ERROR"), operation, OperationStatus::failed, reason);
    AlertNotifier::instance().showAlert(reason);
}

bool listShowsConnections()
{
    return knownNames().size() > 1;
}

} // namespace RowConnection
