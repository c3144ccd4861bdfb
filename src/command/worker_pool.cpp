#include "command/worker_pool.h"

#include "base/stop.h"

namespace velk::command {

WorkerPool::WorkerPool(std::size_t thread_count, std::size_t max_thread_count)
    : m_max_threads(max_thread_count)
{
    m_threads.reserve(max_thread_count);
    for (std::size_t i = 0; i < thread_count; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // Tasks already queued take the idle threads first.
        if (m_tasks.size() > m_idle && m_threads.size() < m_max_threads)
            m_threads.emplace_back([this] { run(); });
    }
    m_wake.notify_one();
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return m_closing || !m_tasks.empty(); });
            --m_idle;
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The fatal-error handler has already reported a stop; the worker must survive it
        // so that one broken call does not take the whole command runtime down.
        run_stoppable(task);
    }
}

}  // namespace velk::command
