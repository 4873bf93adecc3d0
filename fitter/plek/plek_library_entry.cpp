#include "plek_library_entry.h"

#include <unistd.h>

#include <cstdio>

#include "gen/main_globals.h"
#include "plek_utils.h"

namespace {

thread_local std::terminate_handler t_previous_handler = nullptr;

[[noreturn]] void write_and_exit(const char* text)
{
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
  ::_exit(2);
}

}  // namespace

void install_thread_fatal_handlers()
{
  if (main_eh_enabled()) {
    main_terminate_called(false);
    // The terminate handler is process-wide here, so every thread shares it.
    t_previous_handler = std::set_terminate(fatal_terminate);
  } else {
    t_previous_handler = std::get_terminate();
  }
}

std::terminate_handler previous_terminate_handler() { return t_previous_handler; }

void fatal_terminate()
{
  try {
    if (main_terminate_called(true)) write_and_exit(PLEK_RECURSIVE_TERMINATION_TEXT);
    if (MAIN_TERMINATOR_CALLBACK host = main_terminator_callback.load()) {
      host();
      // A terminate handler may not return.
      write_and_exit(PLEK_TERMINATION_TEXT);
    }
    write_and_exit(PLEK_TERMINATION_TEXT);
  } catch (...) {
    write_and_exit(PLEK_FAILED_TERMINATION_TEXT);
  }
}

// Load-time steps, in this order: the fatal-exit handlers, then the module's
// memory tag, then the areas' own objects (the message catalogue among them),
// and last the package registrars (which carry no priority and so run after
// every prioritised initialiser). Unloading runs them in reverse.
namespace {

struct FATAL_HANDLERS {
  FATAL_HANDLERS() { install_thread_fatal_handlers(); }
};

__attribute__((init_priority(101))) FATAL_HANDLERS g_fatal_handlers;
__attribute__((init_priority(102))) MEM_INITIALIZER g_memory_tag(PLEK_TAG);

}  // namespace
