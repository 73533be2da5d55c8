#pragma once
// The settings program's one way of running slow work: each job runs on a
// thread the program keeps track of, and its result comes back to the GTK
// main thread through a one-shot idle callback. Nothing is detached: when the
// application has finished running, `shutdownWorkers` tells transfers to
// stop, joins every thread and drops results that were never delivered, so
// no worker is still inside the core while the process exits.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace velto {

// Runs on the main thread with the job's result; never run when the
// facility shuts down first.
using MainThreadContinuation = std::function<void()>;

// Starts `job` on a new tracked thread; what the job returns (if anything)
// is run once on the main thread. Call on the main thread. False when no
// thread could be started. A job that throws delivers nothing.
bool startWorker(std::function<MainThreadContinuation()> job);

// Convenience: `work()` on the worker, then `deliver(result)` on the main
// thread. Both own copies of whatever they use.
template <class Work, class Deliver>
bool runWorker(Work work, Deliver deliver) {
  return startWorker([work = std::move(work), deliver = std::move(deliver)]() mutable -> MainThreadContinuation {
    auto result = std::make_shared<decltype(work())>(work());
    return [deliver = std::move(deliver), result]() mutable { deliver(std::move(*result)); };
  });
}

// For tests that need a job kept running: every job started while a hold
// is set runs it on its own thread before its work, so the job goes on only
// once the hold returns (a gate the test opens). Set on the main thread; an
// empty function sets none. Jobs started before keep what they had.
void setWorkerHold(std::function<void()> hold);

// True once shutdown has begun; long transfers poll it and give up.
bool workersStopping();

// Threads started and not yet joined, plus results not yet delivered.
std::size_t workersPending();

// Asks running jobs to stop, joins them all and drops undelivered results;
// afterwards the facility is empty and accepts jobs again.
void shutdownWorkers();
// The same when every job has ended within `grace`; false (nothing joined,
// jobs told to stop) when one still runs, such as an import inside the
// core, which only the end of the process stops.
bool shutdownWorkers(std::chrono::milliseconds grace);

}  // namespace velto
