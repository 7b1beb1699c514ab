/*
 * Reads and deletes the recorded runs of one batch job and publishes each outcome by updating the
 * shared state. A new range is stored first and then read, and a delete that worked ends in the
 * same load. Since the notifier can be destroyed during an await, load and removeThenLoad hold a
 * QPointer to it and test that before using members again.
 */
#include "controller/batch/batch_history_notifier.h"

#include "l10n/localization_scope.h"
#include "util/dprint.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
std::shared_ptr<const BatchHistoryState> initialState(BatchJob job)
{
    auto s = std::make_shared<BatchHistoryState>();
    s->job = std::move(job);
    return s;
}
} // namespace

BatchHistoryNotifier::BatchHistoryNotifier(BatchJob job, QObject *parent)
    : StateWorkflow(initialState(std::move(job)), parent)
{
}

QCoro::Task<> BatchHistoryNotifier::setRange(std::optional<QDate> from, std::optional<QDate> to)
{
    update([&](BatchHistoryState &s) {
        s.fromDate = from;
        s.toDate = to;
    });
    co_await load();
}

QCoro::Task<> BatchHistoryNotifier::load()
{
    QPointer<BatchHistoryNotifier> self(this);
    // With two reads under way, numbered 1 and 2, the first finds 2 here when it ends and leaves
    // without a signal; loading stays on until the second ends.
    const quint64 serial = ++_loadSerial;
    update([](BatchHistoryState &s) { s.loading = true; });
    // Held across the await, so the job and both days come from one moment even if the range
    // changes meanwhile.
    const auto asked = state();
    const qint64 id = asked->job.id().value_or(-1);
    QList<BatchJobHistory> rows;
    QString failure;
    try {
        if (!asked->fromDate && !asked->toDate)
            rows = co_await BatchJobHistory::getHistoryOfBatchJob(id);
        else
            rows = co_await BatchJobHistory::getHistoryOfBatchJobInDays(id, asked->fromDate, asked->toDate);
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    // The pointer is tested first because the serial is a member of the object that may be gone.
    if (!self || serial != _loadSerial)
        co_return;
    if (!failure.isEmpty())
        appLogError(u"Batch job history could not be read: "_s + failure);
    update([&](BatchHistoryState &s) {
        s.loading = false;
        if (!failure.isEmpty()) {
            s.loadError = AppLocalizations::of().error() + u": "_s + failure;
        } else {
            s.loadError.clear();
            s.histories = std::move(rows);
        }
    });
    Q_EMIT loaded();
}

QCoro::Task<> BatchHistoryNotifier::deleteRun(qint64 historyId)
{
    co_await removeThenLoad(BatchJobHistory::remove(historyId), AppLocalizations::of().delete_(),
                            u"Batch job run could not be deleted"_s);
}

QCoro::Task<bool> BatchHistoryNotifier::deleteAll()
{
    co_return co_await removeThenLoad(BatchJobHistory::deleteAll(state()->job.id().value_or(-1)),
                                      AppLocalizations::of().deleteAll(), u"Batch job history could not be deleted"_s);
}

// The texts are taken by value so that they live in the coroutine's frame until the removal ends.
QCoro::Task<bool> BatchHistoryNotifier::removeThenLoad(QCoro::Task<> removal, QString title, QString logText)
{
    QPointer<BatchHistoryNotifier> self(this);
    QString failure;
    try {
        co_await removal;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty()) {
        appLogError(logText + u": "_s + failure);
        // The failure is logged in any case, but can be shown only while the notifier exists.
        if (self)
            fail(title, AppLocalizations::of().actionFailed(failure));
        co_return false;
    }
    if (self)
        co_await self->load();
    // True says only that the delete worked: load puts a failed read into loadError and does not
    // throw it.
    co_return true;
}
