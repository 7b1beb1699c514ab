#include "controller/batch/batch_history_notifier.h"

#include "l10n/localization_scope.h"
#include "util/dprint.h"

#include <QPointer>

using namespace Qt::StringLiterals;

BatchHistoryNotifier::BatchHistoryNotifier(BatchJob job, QObject *parent) : QObject(parent)
{
    auto s = std::make_shared<BatchHistoryState>();
    s->job = std::move(job);
    _state = std::move(s);
}

template <typename F>
void BatchHistoryNotifier::update(F change)
{
    auto next = std::make_shared<BatchHistoryState>(*_state);
    change(*next);
    _state = std::move(next);
    Q_EMIT changed();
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
    const quint64 serial = ++_loadSerial;
    update([](BatchHistoryState &s) { s.loading = true; });
    const auto asked = _state;
    const qint64 id = asked->job.id().value_or(-1);
    QList<BatchJobHistory> rows;
    QString failure;
    try {
        if (!asked->fromDate && !asked->toDate)
            rows = co_await BatchJobHistory::getHistoryOfBatchJob(id);
        else
            rows = co_await BatchJobHistory::getHistoryOfBatchJobInDays(id, asked->fromDate, asked->toDate);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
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
    QPointer<BatchHistoryNotifier> self(this);
    try {
        co_await BatchJobHistory::remove(historyId);
    } catch (const std::exception &e) {
        appLogError(u"Batch job run could not be deleted: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    if (self)
        co_await self->load();
}

QCoro::Task<bool> BatchHistoryNotifier::deleteAll()
{
    QPointer<BatchHistoryNotifier> self(this);
    try {
        co_await BatchJobHistory::deleteAll(_state->job.id().value_or(-1));
    } catch (const std::exception &e) {
        appLogError(u"Batch job history could not be deleted: "_s + QString::fromUtf8(e.what()));
        co_return false;
    }
    if (self)
        co_await self->load();
    co_return true;
}
