// run_in_order: jobs that finish in any order on the pool, seen by the caller in job order,
// and the first failure in job order whatever finished first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zip/parallel_extraction.h"

namespace velk::zip {
namespace {

using namespace std::chrono_literals;

// What the calling thread saw, as one log: "p<job>:<bytes>" and "c<job>".
struct Recorder {
    std::vector<std::string> seen;
    std::thread::id caller = std::this_thread::get_id();
    bool always_on_caller = true;

    OrderedJobs jobs(std::size_t count, std::function<Result<void>(std::size_t, JobProgress&)> work)
    {
        OrderedJobs jobs;
        jobs.count = count;
        jobs.work = std::move(work);
        jobs.progress = [this](std::size_t index, std::uint64_t bytes) {
            always_on_caller = always_on_caller && std::this_thread::get_id() == caller;
            seen.push_back("p" + std::to_string(index) + ":" + std::to_string(bytes));
        };
        jobs.commit = [this](std::size_t index) -> Result<void> {
            always_on_caller = always_on_caller && std::this_thread::get_id() == caller;
            seen.push_back("c" + std::to_string(index));
            return {};
        };
        return jobs;
    }
};

TEST(RunInOrder, LaterJobsFinishingFirstAreStillSeenInOrder)
{
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        Recorder recorder;
        std::atomic<int> running{0};
        std::atomic<int> most_running{0};
        auto jobs = recorder.jobs(6, [&](std::size_t index, JobProgress& progress) -> Result<void> {
            int now = ++running;
            for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) { }
            // The first job is the slowest: with more than one worker it ends only after another
            // job has run beside it (or after a long wait on a machine too busy to start one).
            if (index == 0 && workers > 1) {
                auto deadline = std::chrono::steady_clock::now() + 10s;
                while (most_running.load() < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(index == 0 ? 20ms : 2ms);
            progress.add(index * 10 + 1);
            progress.add(index * 10 + 2);
            --running;
            return {};
        });
        ASSERT_TRUE(run_in_order(jobs, workers));
        std::vector<std::string> expected;
        for (int i = 0; i < 6; ++i) {
            expected.push_back("p" + std::to_string(i) + ":" + std::to_string(i * 10 + 1));
            expected.push_back("p" + std::to_string(i) + ":" + std::to_string(i * 10 + 2));
            expected.push_back("c" + std::to_string(i));
        }
        EXPECT_EQ(recorder.seen, expected);
        EXPECT_TRUE(recorder.always_on_caller);
        EXPECT_LE(most_running.load(), static_cast<int>(workers));
        if (workers > 1) {
            EXPECT_GT(most_running.load(), 1) << "jobs ran side by side";
        }
    }
}

TEST(RunInOrder, FirstFailureInJobOrderWinsAndNothingAfterItIsCommitted)
{
    struct Case {
        const char* label;
        std::size_t failing_work;  // job whose work fails; 99: none
        std::size_t failing_commit;  // job whose commit fails; 99: none
        std::string error;
        std::size_t committed;  // jobs committed: exactly those before the failure
        bool out_of_memory = false;  // the failing work or commit throws std::bad_alloc
    } cases[] = {
        // Job 5 fails at once, long before the slow job 2 fails: job 2's error is the answer.
        {"earlier work fails later", 2, 99, "work 2", 2},
        {"commit fails", 99, 3, "commit 3", 3},
        {"commit fails before a later work failure", 7, 1, "commit 1", 1},
        // Out of memory is that job's error, in order, not the end of the process.
        {"work out of memory", 2, 99, "not enough memory", 2, true},
        {"commit out of memory", 99, 3, "not enough memory", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::size_t> committed;
        OrderedJobs jobs;
        jobs.count = 12;
        jobs.work = [&](std::size_t index, JobProgress& progress) -> Result<void> {
            if (index == 5)
                return Error("work 5");
            if (index == c.failing_work) {
                std::this_thread::sleep_for(50ms);
                if (c.out_of_memory)
                    throw std::bad_alloc();
                return Error("work " + std::to_string(index));
            }
            if (index > 5) {
                // Cancelled once job 5 has failed: runs after it never matter.
                for (int wait = 0; wait < 200 && !progress.cancelled(); ++wait)
                    std::this_thread::sleep_for(1ms);
            }
            progress.add(1);
            return {};
        };
        jobs.progress = [](std::size_t, std::uint64_t) {};
        jobs.commit = [&](std::size_t index) -> Result<void> {
            if (index == c.failing_commit) {
                if (c.out_of_memory)
                    throw std::bad_alloc();
                return Error("commit " + std::to_string(index));
            }
            committed.push_back(index);
            return {};
        };
        auto result = run_in_order(jobs, 2);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(result.error().kind(), c.out_of_memory ? ErrorKind::out_of_memory : ErrorKind::other);
        ASSERT_EQ(committed.size(), c.committed);
        for (std::size_t i = 0; i < committed.size(); ++i)
            EXPECT_EQ(committed[i], i);
    }
}

// A job that is a large share of the work starts before the jobs ahead of it (it would
// otherwise run alone at the end); the caller still sees everything in job order, and a
// failure before it still wins. With two workers the small jobs wait until every large job
// has started: they would wait out their deadline if the large ones were left for last.
TEST(RunInOrder, LargeJobsStartFirstWhileTheCallerSeesJobOrder)
{
    struct Case {
        const char* label;
        unsigned workers;
        std::vector<std::uint64_t> weights;  // one per job
        std::vector<std::size_t> large;  // the jobs that must start before the others
        std::size_t failing;  // job whose work fails; 99: none
    } cases[] = {
        {"one large job last", 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 50}, {9}, 99},
        {"two large jobs", 2, {1, 1, 40, 1, 1, 1, 1, 1, 1, 50}, {2, 9}, 99},
        {"a failure before the large job", 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 50}, {9}, 3},
        {"one worker keeps job order", 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 50}, {}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Recorder recorder;
        std::size_t count = c.weights.size();
        std::mutex started_mutex;
        std::vector<std::size_t> started;
        std::atomic<std::size_t> large_started{0};
        std::atomic<int> small_jobs_waited_out{0};
        auto jobs = recorder.jobs(count, [&](std::size_t index, JobProgress& progress) -> Result<void> {
            {
                std::lock_guard lock(started_mutex);
                started.push_back(index);
            }
            bool large = std::find(c.large.begin(), c.large.end(), index) != c.large.end();
            if (large) {
                ++large_started;
            } else {
                auto deadline = std::chrono::steady_clock::now() + 5s;
                while (large_started.load() < c.large.size() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                if (large_started.load() < c.large.size())
                    ++small_jobs_waited_out;
            }
            if (index == c.failing)
                return Error("work " + std::to_string(index));
            progress.add(index + 1);
            return {};
        });
        jobs.weight = [&](std::size_t index) { return c.weights[index]; };
        auto result = run_in_order(jobs, c.workers);

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < std::min(count, c.failing); ++i) {
            expected.push_back("p" + std::to_string(i) + ":" + std::to_string(i + 1));
            expected.push_back("c" + std::to_string(i));
        }
        if (c.failing < count) {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message(), "work " + std::to_string(c.failing));
        } else {
            EXPECT_TRUE(result) << result.error().message();
        }
        EXPECT_EQ(recorder.seen, expected);
        EXPECT_TRUE(recorder.always_on_caller);
        EXPECT_EQ(small_jobs_waited_out.load(), 0);
        // Each job ran at most once, and every job up to the failure ran.
        std::vector<std::size_t> sorted = started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        for (std::size_t i = 0; i < std::min(count, c.failing + 1); ++i)
            EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), i)) << i;
        if (c.workers == 1) {
            std::vector<std::size_t> in_order(count);
            for (std::size_t i = 0; i < count; ++i)
                in_order[i] = i;
            EXPECT_EQ(started, in_order);
        }
    }
}

// The job the caller waits for reaches it piece by piece while the job still runs, also when
// it started (and reported) while an earlier job was still the one waited for: progress of a
// long entry must not arrive only at its end.
TEST(RunInOrder, TheAwaitedJobsPiecesArriveWhileItRuns)
{
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        constexpr std::size_t kJobs = 3;
        Recorder recorder;
        std::atomic<std::size_t> committed{0};
        std::atomic<std::size_t> second_pieces_seen{0};
        std::vector<char> seen_while_running(kJobs, 0);
        auto jobs = recorder.jobs(kJobs, [&](std::size_t index, JobProgress& progress) -> Result<void> {
            auto wait_for = [](const std::atomic<std::size_t>& value, std::size_t wanted) {
                auto deadline = std::chrono::steady_clock::now() + 10s;
                while (value.load() < wanted && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                return value.load() >= wanted;
            };
            progress.add(1);
            wait_for(committed, index);
            progress.add(2);
            seen_while_running[index] = wait_for(second_pieces_seen, index + 1) ? 1 : 0;
            return {};
        });
        auto record_progress = jobs.progress;
        jobs.progress = [&](std::size_t index, std::uint64_t bytes) {
            record_progress(index, bytes);
            if (bytes == 2)
                ++second_pieces_seen;
        };
        auto record_commit = jobs.commit;
        jobs.commit = [&](std::size_t index) -> Result<void> {
            TRY(record_commit(index));
            ++committed;
            return {};
        };
        ASSERT_TRUE(run_in_order(jobs, workers));
        EXPECT_EQ(seen_while_running, std::vector<char>(kJobs, 1));
        EXPECT_EQ(recorder.seen,
                  (std::vector<std::string>{"p0:1", "p0:2", "c0", "p1:1", "p1:2", "c1", "p2:1", "p2:2", "c2"}));
    }
}

TEST(RunInOrder, NoJobsAndOneWorkerForMany)
{
    Recorder none;
    EXPECT_TRUE(
        run_in_order(none.jobs(0, [](std::size_t, JobProgress&) -> Result<void> { return Error("never"); }), 2));
    EXPECT_TRUE(none.seen.empty());

    Recorder many;
    std::atomic<std::size_t> done{0};
    auto jobs = many.jobs(10000, [&](std::size_t, JobProgress& progress) -> Result<void> {
        progress.add(1);
        ++done;
        return {};
    });
    ASSERT_TRUE(run_in_order(jobs, 0));  // 0 means 1: there is always a worker
    EXPECT_EQ(done.load(), 10000u);
    EXPECT_EQ(many.seen.size(), 20000u);
    EXPECT_EQ(many.seen.back(), "c9999");
    EXPECT_GE(default_worker_count(), 1u);
    EXPECT_LE(default_worker_count(), kMaxWorkers);
}

}  // namespace
}  // namespace velk::zip
