#include "gen/gen_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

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
