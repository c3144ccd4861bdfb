// Guarded<T>: one value behind one mutex, the way each long-lived state object is held.
//
// lock() returns a handle that holds the mutex for its own lifetime. When a thread stops
// (see stop.h) while it holds the handle, the value is marked poisoned, and every later
// lock() stops its caller too: the value may be half-updated and must not be trusted.
// Any thread may lock; the handle must not outlive the Guarded object.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "base/stop.h"

namespace velk {

template<typename T>
class Guarded {
public:
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Locked {
    public:
        explicit Locked(Guarded& owner)
            : m_owner(owner)
            , m_lock(owner.m_mutex)
            , m_exceptions_at_entry(std::uncaught_exceptions())
        {
            if (m_owner.m_poisoned) {
                m_lock.unlock();
                stop("PoisonError: a thread stopped while it held this state");
            }
        }
        ~Locked()
        {
            if (std::uncaught_exceptions() > m_exceptions_at_entry)
                m_owner.m_poisoned = true;
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        Guarded& m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    Locked lock() { return Locked(*this); }

private:
    std::mutex m_mutex;
    T m_value;
    bool m_poisoned = false;
};

}  // namespace velk
