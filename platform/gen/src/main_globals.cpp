/*
 * Keeps the process's failure flags and handlers as atomics, and the registered memory tags in a
 * plain list.
 */
#include "gen/main_globals.h"

#include <algorithm>

std::atomic<MAIN_SEH_CALLBACK> main_seh_callback{nullptr};
std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback{nullptr};

namespace {

std::atomic<bool> g_eh_enabled{false};
std::atomic<bool> g_terminate_called{false};

std::vector<std::string>& tags()
{
  static std::vector<std::string> t;
  return t;
}

}  // namespace

bool main_eh_enabled() { return g_eh_enabled.load(); }
void main_set_eh_enabled(bool on) { g_eh_enabled.store(on); }

bool main_terminate_called(bool record)
{
  if (!record) return g_terminate_called.load();
  // The exchange sets and reads in one step, so exactly one caller sees false.
  return g_terminate_called.exchange(true);
}

MEM_INITIALIZER::MEM_INITIALIZER(const char* tag) : m_tag(tag ? tag : "") { tags().push_back(m_tag); }

MEM_INITIALIZER::~MEM_INITIALIZER()
{
  auto& t = tags();
  // Searches from the back, so of several equal tags the latest registered goes first.
  auto it = std::find(t.rbegin(), t.rend(), m_tag);
  if (it != t.rend()) t.erase(std::next(it).base());
}

std::vector<std::string> mem_registered_tags() { return tags(); }
