// WorkerPool: a fixed set of threads that run queued tasks in turn; the runtime on which
// every command call runs as one task.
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
    // REQUIRES: thread_count > 0
    explicit WorkerPool(std::size_t thread_count);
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
    std::vector<std::thread> m_threads;
};

}  // namespace velk::command
