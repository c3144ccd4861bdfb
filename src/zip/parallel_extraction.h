// Ordered parallel jobs: the engine that extracts an archive's files on a small pool of
// threads while everything a caller can observe still happens in archive order.
//
// Each file is one job. A job's work (decoding, writing its temporary file) runs on a worker
// thread, any number of jobs at once; the work reports its progress as pieces of bytes done.
// On the calling thread, in job order, the engine then hands over each job's pieces and, once
// the job's work succeeded, commits it (the rename to the final name). A job's pieces reach
// the caller only after every earlier job was committed, so the caller sees exactly the
// sequence a one-by-one extraction would show: all of job 0's pieces, its commit, all of
// job 1's pieces, ...
//
// On the first failure in job order the engine stops: later jobs are cancelled or never
// started, none of them is committed, and every worker has ended before run_in_order
// returns, so the caller may clean up without racing a worker.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"

namespace velk::zip {

// What a job's work reports while it runs. Belongs to the worker that runs the job.
class JobProgress {
public:
    virtual ~JobProgress() = default;
    // Records that bytes more bytes of the job are done; the caller receives them as one
    // piece, in order.
    virtual void add(std::uint64_t bytes) = 0;
    // True once an earlier job has failed: this job's result no longer matters, and its work
    // may stop early with any error.
    virtual bool cancelled() const = 0;
};

struct OrderedJobs {
    std::size_t count = 0;
    // On a worker thread: the work of job index. Called at most once per job, from any
    // worker, for several jobs at once.
    std::function<Result<void>(std::size_t index, JobProgress& progress)> work;
    // On the calling thread, in job order: one piece that work(index) reported.
    std::function<void(std::size_t index, std::uint64_t bytes)> progress;
    // On the calling thread, in job order, after work(index) succeeded, its pieces were
    // handed over and every earlier job was committed.
    std::function<Result<void>(std::size_t index)> commit;
    // Optional: how much work job index is (its bytes, say), asked once per job before any
    // starts. A job that is a large share of all of them is started before the jobs ahead of
    // it, so that it does not run alone at the end while the other workers have nothing
    // left; what the caller sees stays in job order.
    std::function<std::uint64_t(std::size_t index)> weight;
};

// The pool size for this machine: one worker per core, at least 1, at most kMaxWorkers.
inline constexpr unsigned kMaxWorkers = 4;
unsigned default_worker_count();

// Runs every job with `workers` threads (at least 1). Success when every job's work and
// commit succeeded. Otherwise the error of the first job, in job order, whose work or commit
// failed; the jobs committed before it are exactly the jobs before it.
Result<void> run_in_order(const OrderedJobs& jobs, unsigned workers);

}  // namespace velk::zip
