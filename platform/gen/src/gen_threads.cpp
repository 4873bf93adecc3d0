/*
 * Decides how many threads a parallel step may use and spreads its jobs over them. The workers
 * draw indexes from one shared counter, so a slow job does not hold up the rest.
 */
#include "gen/gen_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> g_limit{0};

}  // namespace

unsigned gen_hardware_thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned gen_worker_thread_count()
{
  if (const unsigned limit = g_limit.load(std::memory_order_relaxed); limit > 0) return limit;
  return std::min(8u, gen_hardware_thread_count());
}

void gen_set_worker_thread_limit(unsigned threads) { g_limit.store(threads, std::memory_order_relaxed); }

void gen_run_jobs(size_t count, const std::function<void(size_t)>& job, unsigned threads)
{
  // No more threads than jobs; a count of zero runs nothing.
  threads = unsigned(std::min<size_t>(threads, count));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (size_t i = next++; i < count; i = next++) job(i);
    } catch (...) {
      // Moving the counter to the end keeps the other threads from taking further jobs; only the
      // first exception is kept.
      next = count;
      const std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads to be had: the ones started and this one share the jobs.
  }
  run();
  // The workers use this function's locals by reference, so all must finish before it returns or
  // throws.
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
}
