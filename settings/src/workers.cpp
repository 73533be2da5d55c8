// The worker facility: tracked threads, idle-callback delivery, shutdown.
#include "velto/settings/workers.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "velto/base/diagnostics.hpp"

namespace velto {

namespace {

struct Worker {
  std::thread thread;
  std::atomic<bool> finished{false};
};

struct Delivery {
  MainThreadContinuation continuation;
  GSource* source = nullptr;
};

struct Facility {
  std::list<Worker> workers;  // touched on the main thread only
  std::mutex mutex;           // guards `undelivered`
  std::unordered_set<GSource*> undelivered;  // each holds one reference
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> running{0};
  std::function<void()> hold;  // main thread only
};

// Never destroyed: a late exit path must not find it gone.
Facility& facility() {
  static Facility* instance = new Facility;
  return *instance;
}

gboolean deliver(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  Facility& f = facility();
  {
    std::lock_guard lock(f.mutex);
    if (f.undelivered.erase(delivery->source) != 0) g_source_unref(delivery->source);
  }
  if (delivery->continuation) delivery->continuation();
  return G_SOURCE_REMOVE;
}

void freeDelivery(gpointer data) { delete static_cast<Delivery*>(data); }

// Worker side: hands the continuation to the default main context.
void post(MainThreadContinuation continuation) {
  Facility& f = facility();
  auto* delivery = new Delivery{std::move(continuation), g_idle_source_new()};
  GSource* source = delivery->source;
  g_source_set_callback(source, deliver, delivery, freeDelivery);
  std::lock_guard lock(f.mutex);
  f.undelivered.insert(source);  // keeps the creation reference
  g_source_attach(source, g_main_context_default());
}

void reapFinished(Facility& f) {
  for (auto it = f.workers.begin(); it != f.workers.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = f.workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool startWorker(std::function<MainThreadContinuation()> job) {
  Facility& f = facility();
  reapFinished(f);
  Worker& worker = f.workers.emplace_back();
  f.running.fetch_add(1);
  try {
    worker.thread = std::thread([&worker, &f, hold = f.hold, job = std::move(job)]() mutable {
      try {
        if (hold) hold();
        if (MainThreadContinuation continuation = job()) post(std::move(continuation));
      } catch (const std::exception& e) {
        vl_base::diagnosticf("后台任务失败：{}", e.what());
      } catch (...) {
        vl_base::diagnostic("后台任务失败");
      }
      f.running.fetch_sub(1);
      worker.finished.store(true);
    });
  } catch (const std::system_error&) {
    f.running.fetch_sub(1);
    f.workers.pop_back();
    return false;
  }
  return true;
}

void setWorkerHold(std::function<void()> hold) { facility().hold = std::move(hold); }

bool workersStopping() { return facility().stopping.load(); }

std::size_t workersPending() {
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  return f.running.load() + f.undelivered.size();
}

bool shutdownWorkers(std::chrono::milliseconds grace) {
  Facility& f = facility();
  f.stopping.store(true);
  // Transfers see `stopping` and end at once; a job inside a single long
  // core call (an import) cannot, and is left to the process's end.
  const auto until = std::chrono::steady_clock::now() + grace;
  while (f.running.load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (f.running.load() != 0) return false;
  shutdownWorkers();
  return true;
}

void shutdownWorkers() {
  Facility& f = facility();
  f.stopping.store(true);
  for (Worker& worker : f.workers) worker.thread.join();
  f.workers.clear();
  std::unordered_set<GSource*> dropped;
  {
    std::lock_guard lock(f.mutex);
    dropped.swap(f.undelivered);
  }
  // Destroying runs each delivery's free function, not its callback.
  for (GSource* source : dropped) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  f.stopping.store(false);
}

}  // namespace velto
