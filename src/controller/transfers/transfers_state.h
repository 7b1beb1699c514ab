#pragma once

#include "controller/transfers/transfer_job.h"

#include <QObject>
#include <QStringList>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

// The transfer list's filter (transfersFilterProvider): `all` at every
// process start; only the info panel's filter buttons change it.
class TransfersFilterNotifier : public QObject {
    Q_OBJECT
public:
    static TransfersFilterNotifier &instance();
    static void resetInstance();
    TransfersFilter filter() const { return _filter; }
    void setFilter(TransfersFilter filter);

Q_SIGNALS:
    void filterChanged(TransfersFilter filter);

private:
    TransfersFilter _filter = TransfersFilter::all;
};

// The rows of the transfer list (jobTransferProvider), made anew from the
// job groups of the monitor's list whenever that list is published.
class JobTransferNotifier : public QObject {
    Q_OBJECT
public:
    static JobTransferNotifier &instance();
    static void resetInstance();

    const QList<TransferJob> &rows() const { return _rows; }
    // Makes the rows again from the current group list.
    void rebuild();

Q_SIGNALS:
    void rowsChanged();

private:
    JobTransferNotifier();
    QList<TransferJob> _rows;
};

// What the info panel does to the transfer list.
class TransfersActions {
public:
    // Marks each listed group with whether `filter` keeps it and collapses
    // every group it keeps (its file rows go); groups are looked at now, so
    // a group whose status changes later keeps its mark until the next time.
    static void applyFilter(TransfersFilter filter);

    // Empties the transfer list and deletes the stored rows of the finished
    // groups it listed (the rows of groups that other windows saved stay).
    // Jobs still running come back at their next update. `onFailure`
    // receives the error text when the stored rows could not be deleted.
    static QCoro::Task<> clearCompleted(std::function<void(QString)> onFailure);
};
