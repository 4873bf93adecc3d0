// What the library does while it loads and unloads: the fatal-exit policy and
// the order of the load-time steps.
#pragma once

#include <exception>

// Installs the library's terminate handler when the host has enabled the
// suite's exception handling, keeping the handler in force before it.
void install_thread_fatal_handlers();
// The terminate handler: ends the process with exit code 2 after a one-line
// message, unless the host registered its own handler.
[[noreturn]] void fatal_terminate();
// The terminate handler that was in force before the library's own.
std::terminate_handler previous_terminate_handler();

// Exact texts of the fatal exits.
inline constexpr const char* PLEK_RECURSIVE_TERMINATION_TEXT = "\n*** Internal Error: Recursive termination requested.\n";
inline constexpr const char* PLEK_TERMINATION_TEXT =
    "Fatal error: Program termination requested. The Zorvant software will now exit.\n";
inline constexpr const char* PLEK_FAILED_TERMINATION_TEXT = "\n*** Fatal Error: Failed to complete termination procedures\n";
