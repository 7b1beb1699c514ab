/*
 * Holds the filter and the rows of the transfer list in two singletons made on first use, and
 * carries out the filter and clear actions. The rows notifier listens to the group list and to the
 * statistics; on either signal it rebuilds every row and emits rowsChanged. applyFilter writes its
 * marks into the shared groups and depends on their being republished for the rows to follow.
 */
#include "controller/transfers/transfers_state.h"

#include "controller/shared_state/job_status_notifier.h"
#include "db/db_job_group_info.h"
#include "util/dprint.h"

namespace {
TransfersFilterNotifier *g_filterNotifier = nullptr;
JobTransferNotifier *g_rowsNotifier = nullptr;
} // namespace

TransfersFilterNotifier &TransfersFilterNotifier::instance()
{
    if (!g_filterNotifier)
        g_filterNotifier = new TransfersFilterNotifier;
    return *g_filterNotifier;
}

void TransfersFilterNotifier::resetInstance()
{
    // The pointer is cleared before the object is destroyed, and the next instance() call makes a
    // new one.
    delete std::exchange(g_filterNotifier, nullptr);
}

void TransfersFilterNotifier::setFilter(TransfersFilter filter)
{
    _filter = filter;
    Q_EMIT filterChanged(filter);
}

JobTransferNotifier &JobTransferNotifier::instance()
{
    if (!g_rowsNotifier)
        g_rowsNotifier = new JobTransferNotifier;
    return *g_rowsNotifier;
}

void JobTransferNotifier::resetInstance()
{
    delete std::exchange(g_rowsNotifier, nullptr);
}

JobTransferNotifier::JobTransferNotifier()
{
    CoreTransferredNotifier &groups = CoreTransferredNotifier::instance();
    connect(&groups, &CoreTransferredNotifier::stateChanged, this, &JobTransferNotifier::rebuild);
    // Each poll's statistics change the groups' figures in place.
    connect(&CoreStatsNotifier::instance(), &CoreStatsNotifier::stateChanged, this, &JobTransferNotifier::rebuild);
    // Filled without a signal, as nobody can be connected to this object yet.
    _rows = buildTransferRows(groups.state()->items);
}

void JobTransferNotifier::rebuild()
{
    _rows = buildTransferRows(CoreTransferredNotifier::instance().state()->items);
    Q_EMIT rowsChanged();
}

void TransfersActions::applyFilter(TransfersFilter filter)
{
    JobTransferNotifier &rowsHolder = JobTransferNotifier::instance();
    // A copy, because getStatusInfo may alter a row and the calls below can replace the notifier's
    // list. Its shared pointers also keep the groups alive behind the raw pointers collected here.
    QList<TransferJob> rows = rowsHolder.rows();
    QList<const JobGroupInfo *> groups;
    QStringList groupIds;
    for (TransferJob &row : rows) {
        if (row.isChild)
            continue;
        const bool match = transfersFilterKeeps(filter, row.getStatusInfo().status);
        if (row.group)
            row.group->isFilterVisible = match;
        if (match) {
            groups << row.group.get();
            groupIds << row.groupId;
        }
    }
    CoreStatsNotifier::instance().selectedTransferJobFilter(groups);
    // Republishes the groups, so the rows are made again without the
    // collapsed groups' files.
    CoreTransferredNotifier::instance().selectedTransferJobFilter(groupIds);
}

QCoro::Task<> TransfersActions::clearCompleted(std::function<void(QString)> onFailure)
{
    // The ids must be gathered before the list is cleared, since they are read from it.
    QStringList finished;
    for (const JobGroupInfoPtr &g : CoreTransferredNotifier::instance().state()->items) {
        if (g->isFinished)
            finished << g->jobGroupIdString;
    }
    CoreTransferredNotifier::instance().clearAllTransferredJobs();
    // A failed deletion does not bring the cleared list back; it is logged and handed to
    // onFailure.
    try {
        co_await DbJobGroupInfo::deleteByJobGroupIdStrings(finished);
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        appLogError(QStringLiteral("Failed to delete completed transfers: ") + error);
        if (onFailure)
            onFailure(error);
    }
}
