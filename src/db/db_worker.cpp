/*
 * Runs queued functions on one database thread and brings waiting coroutines back to the
 * application object's thread. Work goes through post to the executor's event queue;
 * dbResumeOnUiLoop then queues the resume, which also lowers the pending count.
 */
#include "db/db_worker.h"

#include <QCoreApplication>
#include <QSemaphore>

namespace {
std::atomic<DbWorker *> g_started{nullptr};
}

DbWorker &DbWorker::instance()
{
    static DbWorker worker;
    return worker;
}

DbWorker *DbWorker::started()
{
    return g_started.load();
}

DbWorker::DbWorker() : _thread(std::make_unique<QThread>())
{
    g_started = this;
    _thread->setObjectName(QStringLiteral("tarn-db"));
    _executor = new QObject;
    _executor->moveToThread(_thread.get());
    // The executor lives on the worker thread, so it is deleted there as the thread ends.
    QObject::connect(_thread.get(), &QThread::finished, _executor, &QObject::deleteLater);
    _thread->start();
}

DbWorker::~DbWorker()
{
    g_started = nullptr;
    _thread->quit();
    _thread->wait();
}

void DbWorker::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(_executor, std::move(fn), Qt::QueuedConnection);
}

void DbWorker::runBlocking(std::function<void()> fn)
{
    // Queued from the worker itself, the call would wait behind the function now running, and
    // acquire would never return.
    if (isWorkerThread()) {
        fn();
        return;
    }
    QSemaphore done;
    post([&] {
        fn();
        done.release();
    });
    done.acquire();
}

void DbWorker::finishPendingCalls()
{
    for (int round = 0; round < 16 && _pendingCalls.load() > 0; ++round) {
        // Queued behind every call before it: once it has run, they have
        // run and queued their resumes.
        runBlocking([] {});
        QCoreApplication::sendPostedEvents();
    }
}

void dbResumeOnUiLoop(std::coroutine_handle<> h)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [h] {
            // Lowered first, so the resumed coroutine no longer counts its own call.
            --DbWorker::instance()._pendingCalls;
            h.resume();
        },
        Qt::QueuedConnection);
}
