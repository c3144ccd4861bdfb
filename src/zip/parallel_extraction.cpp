#include "zip/parallel_extraction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velk::zip {
namespace {

// How far the workers may run ahead of the job the caller is waiting for. Work done ahead is
// lost when an earlier job fails, and every job done ahead leaves a temporary file waiting
// for its commit; a few thousand keeps both small while a long job does not stall the pool.
constexpr std::size_t kLookAhead = 4096;

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

struct JobState {
    std::vector<std::uint64_t> pieces;  // reported, not yet handed to the caller
    bool finished = false;
    std::optional<Error> error;
};

// Everything the workers and the calling thread share, under one lock.
class Pool {
public:
    explicit Pool(const OrderedJobs& jobs)
        : m_jobs(jobs)
        , m_states(jobs.count)
    {
    }

    // A worker's life: take the next job while there is one, run it, record its end.
    void work()
    {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                m_worker_wakeup.wait(
                    lock, [&] { return m_stopped || m_next >= m_jobs.count || m_next < m_frontier + kLookAhead; });
                if (m_stopped || m_next >= m_jobs.count || m_next > m_first_failure)
                    return;
                index = m_next++;
            }
            Reporter reporter(*this, index);
            Result<void> result = m_jobs.work(index, reporter);
            std::lock_guard lock(m_mutex);
            JobState& state = m_states[index];
            state.finished = true;
            if (result.is_error()) {
                state.error = result.release_error();
                // Jobs after a failed one can never be committed.
                m_first_failure = std::min(m_first_failure, index);
                m_cancel_after.store(m_first_failure, std::memory_order_relaxed);
            }
            if (index == m_frontier)
                m_caller_wakeup.notify_one();
        }
    }

    // The calling thread: hands over pieces and commits, job by job.
    Result<void> drive()
    {
        for (std::size_t index = 0; index < m_jobs.count; ++index) {
            for (;;) {
                std::vector<std::uint64_t> pieces;
                bool finished;
                {
                    std::unique_lock lock(m_mutex);
                    JobState& state = m_states[index];
                    m_caller_wakeup.wait(lock, [&] { return state.finished || !state.pieces.empty(); });
                    pieces.swap(state.pieces);
                    finished = state.finished;
                }
                for (std::uint64_t piece : pieces)
                    m_jobs.progress(index, piece);
                if (!finished)
                    continue;
                // Pieces reported just before the end arrive with it: collect them as well.
                std::optional<Error> error;
                {
                    std::lock_guard lock(m_mutex);
                    pieces.clear();
                    pieces.swap(m_states[index].pieces);
                    error = std::move(m_states[index].error);
                }
                for (std::uint64_t piece : pieces)
                    m_jobs.progress(index, piece);
                if (error)
                    return fail(index, std::move(*error));
                break;
            }
            if (auto committed = m_jobs.commit(index); committed.is_error())
                return fail(index, committed.release_error());
            std::lock_guard lock(m_mutex);
            m_frontier = index + 1;
            m_states[index].pieces.shrink_to_fit();
            m_worker_wakeup.notify_all();
        }
        return {};
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_cancel_after.store(0, std::memory_order_relaxed);
        m_worker_wakeup.notify_all();
    }

private:
    class Reporter final : public JobProgress {
    public:
        Reporter(Pool& pool, std::size_t index)
            : m_pool(pool)
            , m_index(index)
        {
        }
        void add(std::uint64_t bytes) override
        {
            std::lock_guard lock(m_pool.m_mutex);
            m_pool.m_states[m_index].pieces.push_back(bytes);
            if (m_index == m_pool.m_frontier)
                m_pool.m_caller_wakeup.notify_one();
        }
        bool cancelled() const override
        {
            std::size_t after = m_pool.m_cancel_after.load(std::memory_order_relaxed);
            return after != kNoFailure && m_index > after;
        }

    private:
        Pool& m_pool;
        std::size_t m_index;
    };

    Error fail(std::size_t index, Error error)
    {
        {
            std::lock_guard lock(m_mutex);
            m_first_failure = std::min(m_first_failure, index);
            m_cancel_after.store(m_first_failure, std::memory_order_relaxed);
        }
        return error;
    }

    const OrderedJobs& m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_worker_wakeup;
    std::condition_variable m_caller_wakeup;
    std::vector<JobState> m_states;
    std::size_t m_next = 0;  // the next job a worker takes
    std::size_t m_frontier = 0;  // the job the caller waits for
    std::size_t m_first_failure = kNoFailure;
    bool m_stopped = false;
    // m_first_failure for the running jobs, read without the lock; 0 once stopped.
    std::atomic<std::size_t> m_cancel_after{kNoFailure};
};

}  // namespace

unsigned default_worker_count()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

Result<void> run_in_order(const OrderedJobs& jobs, unsigned workers)
{
    if (jobs.count == 0)
        return {};
    Pool pool(jobs);
    std::vector<std::thread> threads;
    std::size_t wanted = std::min<std::size_t>(std::max(workers, 1u), jobs.count);
    threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i)
        threads.emplace_back([&pool] { pool.work(); });
    Result<void> result = pool.drive();
    pool.stop();
    for (std::thread& thread : threads)
        thread.join();
    return result;
}

}  // namespace velk::zip
