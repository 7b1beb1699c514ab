#pragma once

#include <coroutine>
#include <deque>
#include <utility>

// A first-in, first-out mutual-exclusion lock for coroutines on the UI event
// loop. Waiters are resumed in the order they asked, each from the event loop
// (never inside unlock()), so a long chain of waiters cannot grow the stack.
//
//     auto guard = co_await mutex.scopedLock();
//     ... touch the shared map ...
//     // unlocked when guard goes out of scope
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *m) : _m(m) {}
        Guard(Guard &&o) noexcept : _m(std::exchange(o._m, nullptr)) {}
        Guard &operator=(Guard &&o) noexcept
        {
            if (this != &o) {
                unlock();
                _m = std::exchange(o._m, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }
        void unlock()
        {
            if (_m)
                std::exchange(_m, nullptr)->unlock();
        }
        bool ownsLock() const { return _m != nullptr; }

    private:
        AsyncMutex *_m = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex *m) : _m(m) {}
        bool await_ready() noexcept { return _m->tryLock(); }
        void await_suspend(std::coroutine_handle<> h) { _m->_waiters.push_back(h); }
        void await_resume() noexcept {}

    protected:
        AsyncMutex *_m;
    };

    class ScopedLockAwaiter : public LockAwaiter {
    public:
        using LockAwaiter::LockAwaiter;
        Guard await_resume() noexcept { return Guard(_m); }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // co_await lock(); ... unlock();
    LockAwaiter lock() { return LockAwaiter(this); }
    // co_await scopedLock() gives a Guard that unlocks when destroyed.
    ScopedLockAwaiter scopedLock() { return ScopedLockAwaiter(this); }

    bool tryLock() noexcept
    {
        if (_locked)
            return false;
        _locked = true;
        return true;
    }
    // Hands the lock to the oldest waiter (resumed from the event loop), or
    // frees it when nobody waits.
    void unlock();

    bool isLocked() const noexcept { return _locked; }
    int waiting() const noexcept { return static_cast<int>(_waiters.size()); }

private:
    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
};
