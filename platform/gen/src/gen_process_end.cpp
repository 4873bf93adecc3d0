#include "gen/gen_process_end.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GEN_TEARDOWN_ASIDE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GEN_TEARDOWN_ASIDE_OFF 1
#endif
#endif

namespace {

std::atomic<bool> g_requested{false};

}  // namespace

void gen_request_teardown_aside() { g_requested.store(true); }

bool gen_teardown_aside_requested() { return g_requested.load(); }

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && !defined(GEN_TEARDOWN_ASIDE_OFF)

namespace {

// The helper shares this process's memory and the thread-local storage of
// the thread that started it: it makes its system calls itself, so that
// nothing it does writes that thread's errno.
long raw_call(long number, long a = 0, long b = 0, long c = 0)
{
#if defined(__x86_64__)
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
#else
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
#endif
}

// Closes the descriptors [first, last] of the helper's own table.
void close_range_of_helper(long first, long last)
{
  if (first > last) return;
  if (raw_call(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: one by one, as far as descriptors usually go.
  for (long fd = first; fd <= last && fd < 65536; ++fd) raw_call(SYS_close, fd);
}

// The helper's two descriptors: the read end of a pipe whose write end only
// the process holds, and the write end of the pipe on which it says it is
// ready.
struct HELPER_ENDS {
  int kept;
  int ready;
};

// The helper: lets go of every other descriptor it was given a copy of (a
// reader of the process's output sees its end when the process ends), says
// so, and waits. The kept pipe's write end closes when the process's last
// thread has ended, after that thread let go of the memory; the helper then
// ends, and with it the memory.
int teardown_helper(void* arg)
{
  const HELPER_ENDS ends = *static_cast<const HELPER_ENDS*>(arg);
  const long low = std::min(ends.kept, ends.ready), high = std::max(ends.kept, ends.ready);
  close_range_of_helper(0, low - 1);
  close_range_of_helper(low + 1, high - 1);
  close_range_of_helper(high + 1, long(~0u));
  char byte = 0;
  raw_call(SYS_write, ends.ready, long(&byte), 1);
  raw_call(SYS_close, ends.ready);
  while (raw_call(SYS_read, ends.kept, long(&byte), 1) > 0) {}
  for (;;) raw_call(SYS_exit, 0);
}

}  // namespace

pid_t gen_leave_teardown_aside()
{
  if (!g_requested.load()) return 0;
  // Valgrind runs no process that shares memory without being a thread.
  if (const char* preload = std::getenv("LD_PRELOAD"); preload && std::strstr(preload, "vgpreload")) return 0;
  int life[2], ready[2];
  if (::pipe2(life, O_CLOEXEC) != 0) return 0;
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(life[0]);
    ::close(life[1]);
    return 0;
  }
  constexpr size_t k_stack_bytes = 64 * 1024;
  void* stack = ::mmap(nullptr, k_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  HELPER_ENDS ends{life[0], ready[1]};
  pid_t pid = 0;
  if (stack != MAP_FAILED) {
    // Every signal blocked in the helper (it inherits this thread's mask):
    // no handler of the process runs on its stack.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // No exit signal: the process's own waits for its children do not see
    // it; once the process has ended, whoever adopts it reaps it.
    pid = ::clone(teardown_helper, static_cast<char*>(stack) + k_stack_bytes, CLONE_VM, &ends);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ::close(life[0]);
  ::close(ready[1]);
  if (pid > 0) {
    // Until the helper has let go of the descriptors it was given, `ends`
    // on this stack is read and the process's pipes are held twice.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {}
  }
  ::close(ready[0]);
  if (pid <= 0) {
    ::close(life[1]);
    if (stack != MAP_FAILED) ::munmap(stack, k_stack_bytes);
    return 0;
  }
  // The write end of `life` stays open until the process ends; the stack
  // goes with the memory.
  return pid;
}

#else

pid_t gen_leave_teardown_aside() { return 0; }

#endif
