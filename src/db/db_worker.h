#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The one thread of the process that talks to SQLite. Work is queued to it
// in order and runs there one piece at a time; the coroutine that queued it
// resumes on the UI event loop once the work is done.
class DbWorker {
public:
    static DbWorker &instance();
    // The worker once something has used it, else null (a process ending
    // before its database opened has nothing to finish, and no thread to
    // start as it ends).
    static DbWorker *started();
    ~DbWorker();

    // Queues `fn` to run on the worker thread.
    void post(std::function<void()> fn);
    // Runs `fn` on the worker thread and blocks the caller until it is done
    // (shutdown paths only; never from the UI loop's normal work).
    void runBlocking(std::function<void()> fn);

    bool isWorkerThread() const { return QThread::currentThread() == _thread.get(); }

    // On the UI thread once its event loop has ended (the application's
    // last steps): the calls still queued run, and the coroutines waiting
    // for them resume here, while the application is whole, instead of
    // staying suspended for good when the queued resumes are dropped with
    // the application. A resumed coroutine may queue another call; a few
    // rounds reach the end of such chains.
    void finishPendingCalls();
    // The calls queued whose coroutine has not resumed yet.
    int pendingCalls() const { return _pendingCalls.load(); }

private:
    DbWorker();
    friend void dbResumeOnUiLoop(std::coroutine_handle<> h);
    template <typename T>
    friend class DbWorkerCall;

    std::unique_ptr<QThread> _thread;
    QObject *_executor = nullptr;
    std::atomic<int> _pendingCalls{0};
};

// Awaitable: runs a function on the database worker and hands its result (or
// its exception) to the awaiting coroutine on the UI event loop.
template <typename T>
class DbWorkerCall {
public:
    explicit DbWorkerCall(std::function<T()> fn) : _fn(std::move(fn)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        ++DbWorker::instance()._pendingCalls;
        DbWorker::instance().post([this, h] {
            try {
                if constexpr (std::is_void_v<T>)
                    _fn();
                else
                    _result.emplace(_fn());
            } catch (...) {
                _error = std::current_exception();
            }
            resumeOnUiLoop(h);
        });
    }
    T await_resume()
    {
        if (_error)
            std::rethrow_exception(_error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*_result);
    }

private:
    static void resumeOnUiLoop(std::coroutine_handle<> h);

    std::function<T()> _fn;
    std::conditional_t<std::is_void_v<T>, char, std::optional<T>> _result{};
    std::exception_ptr _error;
};

void dbResumeOnUiLoop(std::coroutine_handle<> h);

template <typename T>
void DbWorkerCall<T>::resumeOnUiLoop(std::coroutine_handle<> h)
{
    dbResumeOnUiLoop(h);
}
