// WorkerPool: threads that run queued tasks in turn; the runtime on which every command
// call runs as one task. It starts with a few threads and adds one, up to a limit, when a
// task arrives while every thread is busy: a call that waits long (a registry read while
// Wine is slow) must not keep a quick one (the language setting) waiting behind it.
//
// A task that stops (a broken invariant, base/stop.h) ends only itself: the thread goes on
// with the next task. Any thread may post. The destructor runs the tasks already queued,
// then joins the threads. Not copyable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::command {

class WorkerPool {
public:
    // REQUIRES: 0 < thread_count <= max_thread_count
    explicit WorkerPool(std::size_t thread_count, std::size_t max_thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues task; it starts as soon as a thread is free.
    void post(std::function<void()> task);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_closing = false;
    std::size_t m_idle = 0;  // threads waiting for a task
    std::size_t m_max_threads;
    std::vector<std::thread> m_threads;
};

}  // namespace velk::command
