#include "zip/parallel_extraction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "zip/errors.h"

namespace velk::zip {
namespace {

// A job that runs out of memory fails as that job, with its error in order like any other:
// an exception leaving a worker thread would end the whole process.
template<typename Job>
Result<void> catching_out_of_memory(Job&& job)
{
    try {
        return job();
    } catch (const std::bad_alloc&) {
        return not_enough_memory();
    }
}

// How far the workers may run ahead of the job the caller is waiting for. Work done ahead is
// lost when an earlier job fails, and every job done ahead leaves a temporary file waiting
// for its commit; a few thousand keeps both small while a long job does not stall the pool.
constexpr std::size_t kLookAhead = 4096;

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

// A job counts as large when it is at least this share of all the work per worker: started
// late, it would keep one worker busy long after the others ran out of jobs.
constexpr std::uint64_t kLargeShareDivisor = 4;

// The jobs to start ahead of their turn, in job order.
std::vector<std::size_t> large_jobs(const OrderedJobs& jobs, unsigned workers)
{
    std::vector<std::size_t> large;
    if (!jobs.weight || workers < 2)
        return large;
    std::vector<std::uint64_t> weights(jobs.count);
    std::uint64_t total = 0;
    for (std::size_t index = 0; index < jobs.count; ++index) {
        weights[index] = jobs.weight(index);
        total = weights[index] > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + weights[index];
    }
    std::uint64_t threshold = total / (kLargeShareDivisor * workers);
    for (std::size_t index = 0; index < jobs.count; ++index)
        if (weights[index] > 0 && weights[index] >= threshold)
            large.push_back(index);
    return large;
}

struct JobState {
    std::vector<std::uint64_t> pieces;  // reported, not yet handed to the caller
    bool finished = false;
    std::optional<Error> error;
};

// A finished job as the caller takes it: its last pieces and its result.
struct FinishedJob {
    std::vector<std::uint64_t> pieces;
    std::optional<Error> error;
};

// Everything the workers and the calling thread share, under one lock. The lock is taken as
// rarely as the order allows, because archives of many small files run thousands of jobs a
// second through it: a worker ends one job and takes the next under one locking, a job's
// progress goes through the lock only while the caller waits for that job, and the caller
// takes every finished job in a row at once.
class Pool {
public:
    Pool(const OrderedJobs& jobs, unsigned workers)
        : m_jobs(jobs)
        , m_states(jobs.count)
        , m_started(jobs.count, 0)
        , m_large(large_jobs(jobs, workers))
    {
    }

    // A worker's life: take the next job while there is one, run it, record its end.
    void work()
    {
        std::optional<std::size_t> done;
        Result<void> done_result;
        std::vector<std::uint64_t> done_pieces;
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                if (done) {
                    finish(*done, std::move(done_result), done_pieces);
                    done.reset();
                }
                for (;;) {
                    if (m_stopped)
                        return;
                    Next next = next_job();
                    if (next.step == Step::finish)
                        return;
                    if (next.step == Step::run) {
                        m_started[next.index] = 1;
                        index = next.index;
                        break;
                    }
                    m_worker_wakeup.wait(lock);
                }
            }
            Reporter reporter(*this, index);
            done_result = catching_out_of_memory([&] { return m_jobs.work(index, reporter); });
            done = index;
            done_pieces = reporter.take_held();
        }
    }

    // The calling thread: hands over pieces and commits, job by job.
    Result<void> drive()
    {
        std::vector<FinishedJob> finished;
        std::vector<std::uint64_t> pieces;
        for (std::size_t index = 0; index < m_jobs.count;) {
            finished.clear();
            pieces.clear();
            {
                std::unique_lock lock(m_mutex);
                m_caller_wakeup.wait(lock, [&] { return m_states[index].finished || !m_states[index].pieces.empty(); });
                // Every job in a row from index that has ended, up to and with a failed one.
                for (std::size_t next = index; next < m_jobs.count && m_states[next].finished; ++next) {
                    JobState& state = m_states[next];
                    finished.push_back({std::move(state.pieces), std::move(state.error)});
                    state.pieces = {};
                    if (finished.back().error)
                        break;
                }
                if (finished.empty())
                    pieces.swap(m_states[index].pieces);
            }
            for (std::uint64_t piece : pieces)
                m_jobs.progress(index, piece);
            for (FinishedJob& job : finished) {
                for (std::uint64_t piece : job.pieces)
                    m_jobs.progress(index, piece);
                if (job.error)
                    return fail(index, std::move(*job.error));
                if (auto committed = catching_out_of_memory([&] { return m_jobs.commit(index); }); committed.is_error())
                    return fail(index, committed.release_error());
                ++index;
            }
            if (!finished.empty()) {
                std::lock_guard lock(m_mutex);
                m_frontier = index;
                m_frontier_seen.store(index, std::memory_order_relaxed);
                m_worker_wakeup.notify_all();
            }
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
    enum class Step { run, wait, finish };
    struct Next {
        Step step;
        std::size_t index = 0;
    };

    // Records the end of job index with the pieces its reporter still held.
    // REQUIRES: m_mutex is held.
    void finish(std::size_t index, Result<void> result, std::vector<std::uint64_t>& held)
    {
        JobState& state = m_states[index];
        // Out of memory here fails the job like out of memory in it: the caller waits for its end.
        try {
            state.pieces.insert(state.pieces.end(), held.begin(), held.end());
        } catch (const std::bad_alloc&) {
            if (result.has_value())
                result = not_enough_memory();
        }
        held.clear();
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

    // What a free worker does next: start the first large job not started yet, otherwise the
    // first job not started yet within the look-ahead; jobs after a failed one are never
    // started. Large jobs ignore the look-ahead: there are at most kLargeShareDivisor per
    // worker, and one far down an archive of many files is the one that must not wait.
    // REQUIRES: m_mutex is held.
    Next next_job()
    {
        while (m_next < m_jobs.count && m_started[m_next])
            ++m_next;
        while (m_next_large < m_large.size() && m_started[m_large[m_next_large]])
            ++m_next_large;
        if (m_next_large < m_large.size()) {
            std::size_t large = m_large[m_next_large];
            if (large <= m_first_failure)
                return {Step::run, large};
        }
        if (m_next >= m_jobs.count || m_next > m_first_failure)
            return {Step::finish};
        if (m_next >= m_frontier + kLookAhead)
            return {Step::wait};
        return {Step::run, m_next};
    }

    // Pieces of a job the caller is not waiting for stay with the job's worker until the job
    // ends or the caller reaches it, so most jobs report without taking the lock.
    class Reporter final : public JobProgress {
    public:
        Reporter(Pool& pool, std::size_t index)
            : m_pool(pool)
            , m_index(index)
        {
        }
        void add(std::uint64_t bytes) override
        {
            m_held.push_back(bytes);
            // A stale answer only delays the pieces to the next report or to the job's end.
            if (m_pool.m_frontier_seen.load(std::memory_order_relaxed) != m_index)
                return;
            std::lock_guard lock(m_pool.m_mutex);
            JobState& state = m_pool.m_states[m_index];
            state.pieces.insert(state.pieces.end(), m_held.begin(), m_held.end());
            m_held.clear();
            if (m_index == m_pool.m_frontier)
                m_pool.m_caller_wakeup.notify_one();
        }
        bool cancelled() const override
        {
            std::size_t after = m_pool.m_cancel_after.load(std::memory_order_relaxed);
            return after != kNoFailure && m_index > after;
        }
        std::vector<std::uint64_t> take_held() { return std::move(m_held); }

    private:
        Pool& m_pool;
        std::size_t m_index;
        std::vector<std::uint64_t> m_held;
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
    std::vector<char> m_started;  // per job: a worker took it
    std::size_t m_next = 0;  // no job before it is left to start
    std::vector<std::size_t> m_large;  // jobs started ahead of their turn, in job order
    std::size_t m_next_large = 0;  // no job of m_large before it is left to start
    std::size_t m_frontier = 0;  // the job the caller waits for
    // m_frontier for the running jobs' reports, read without the lock.
    std::atomic<std::size_t> m_frontier_seen{0};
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
    std::size_t wanted = std::min<std::size_t>(std::max(workers, 1u), jobs.count);
    Pool pool(jobs, static_cast<unsigned>(wanted));
    std::vector<std::thread> threads;
    threads.reserve(wanted);
    // Threads that cannot be started leave the work to those that could; the joinable ones
    // must be joined before an error may leave.
    for (std::size_t i = 0; i < wanted; ++i) {
        std::optional<Error> refused;
        try {
            threads.emplace_back([&pool] { pool.work(); });
        } catch (const std::system_error& error) {
            refused = Error::from_error_code(error.code());
        } catch (const std::bad_alloc&) {
            refused = not_enough_memory();
        }
        if (refused && threads.empty())
            return std::move(*refused);
        if (refused)
            break;
    }
    Result<void> result = catching_out_of_memory([&] { return pool.drive(); });
    pool.stop();
    for (std::thread& thread : threads)
        thread.join();
    return result;
}

}  // namespace velk::zip
