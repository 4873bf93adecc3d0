// Shared pieces of the timing-repair algorithms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bsyn/bsyn.h"
#include "lur/lur.h"
#include "msg/msg.h"

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

namespace bsyn {

// The tile of a placed node.
std::optional<std::pair<int, int>> node_tile(const LUR& lur, const NLX_ATOM_NODE* node);

// Free compatible locations for `node` on tiles around (x, y), nearest
// first, at most `limit`; the tile `skip` is left out. With `beside`, every
// usable site of the centre tile is offered, the ALE of `beside` first.
std::vector<uint32_t> locations_near(LUR& lur, NLX_ATOM_NODE* node, std::pair<int, int> xy, int radius, int limit,
                                     std::optional<std::pair<int, int>> skip = std::nullopt,
                                     const NLX_ATOM_NODE* beside = nullptr);

// Implements the pending changes; true on success.
bool implement(LUR& lur, int32_t& trials, const LUR_IMPLEMENT_ARGS& args = {});

// A name "<leaf of base>~<tag><k>" beside `base` that no other node has.
ARX_INSTANCE_NAME* unique_name_beside(NLX_ATOM_NODE* base, const char* tag);

// Whether the design may be changed at the node (modifiable, in a modifiable netlist).
bool changeable(const NLX_ATOM_NODE* node);

// Moves `sink` onto `driver`, keeping what the sink reads (its inversion).
void redrive(LUR& lur, NLX_ATOM_ITERM* sink, NLX_ATOM_OTERM* driver);

std::string ns_text(int32_t ps);

// A debug line of the "BSYN" tag at level 2, formatted only when wanted.
template <typename... ARGS>
void debug(fmt::format_string<ARGS...> format, ARGS&&... args)
{
  if (!MSG_D().is_enabled("BSYN", 2)) return;
  const std::string line = fmt::format(format, std::forward<ARGS>(args)...);
  msg_local_vdebug_no_checking_impl("BSYN", "%s", line.c_str());
}

// Why the run cannot start on the engine's design now ("" when it can).
std::string refusal_before_run(LUR& lur);

// Measures the timing before a run that works on setup paths; false, with
// `r` answered, when the run ends there: ok with a note when nothing is
// timed, else with the reason it may not start.
bool setup_run_starts(LUR& lur, KEM_NETLIST& kem, BSYN_RESULT& r);

}  // namespace bsyn
