// The process's fatal-failure policy, set by the host before the library loads.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// Whether the host has enabled the suite's exception handling for this process.
bool main_eh_enabled();
void main_set_eh_enabled(bool on);

// With false: whether a fatal exit has begun. With true: records that one has
// begun and answers whether one had begun before.
bool main_terminate_called(bool record);

// The host's own handlers; null when the host has none.
using MAIN_SEH_CALLBACK = long (*)(void* exception_pointers);
using MAIN_TERMINATOR_CALLBACK = void (*)();
extern std::atomic<MAIN_SEH_CALLBACK> main_seh_callback;
extern std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback;

// Accounts a module's allocations under its tag from construction to destruction.
class MEM_INITIALIZER {
public:
  explicit MEM_INITIALIZER(const char* tag);
  ~MEM_INITIALIZER();
  MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
  MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

private:
  std::string m_tag;
};

// The memory tags registered right now, in registration order.
std::vector<std::string> mem_registered_tags();
