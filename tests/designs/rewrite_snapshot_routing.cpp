// rewrite_snapshot_routing <state folder> graph-id <hex> | no-graph-id | shift <n>:
// rewrites a stored state's routing for the tests of snapshot loads
// (fixture_rewrite_state_routing).
#include <fmt/format.h>

#include <string>

#include "fixture_designs.h"

int main(int argc, char** argv)
{
  // A missing mode becomes an empty word, which matches none of the modes and so ends in the usage
  // message.
  const std::string how = argc >= 3 ? argv[2] : "";
  const bool takes_value = how == "graph-id" || how == "shift";
  if (argc != (takes_value ? 4 : 3) || !(takes_value || how == "no-graph-id")) {
    fmt::print(stderr, "usage: rewrite_snapshot_routing <state folder> graph-id <hex> | no-graph-id | shift <n>\n");
    return 2;
  }
  uint64_t value = 0;
  try {
    // The base follows the mode: the text 10 means 16 for graph-id and 10 for shift. Text without
    // a leading number and values beyond 64 bits both throw and end in the message below.
    if (takes_value) value = std::stoull(argv[3], nullptr, how == "graph-id" ? 16 : 10);
  } catch (const std::exception&) {
    fmt::print(stderr, "rewrite_snapshot_routing: '{}' is not a number\n", argv[3]);
    return 2;
  }
  // The last case needs no test of its own, since unknown words were turned away above; its value
  // stays 0 and is not used.
  const FIXTURE_ROUTING_REWRITE mode = how == "graph-id" ? FIXTURE_ROUTING_REWRITE::GRAPH_ID
                                       : how == "shift"  ? FIXTURE_ROUTING_REWRITE::SHIFT
                                                         : FIXTURE_ROUTING_REWRITE::NO_GRAPH_ID;
  if (std::string e = fixture_rewrite_state_routing(argv[1], mode, value); !e.empty()) {
    fmt::print(stderr, "rewrite_snapshot_routing: {}\n", e);
    return 1;
  }
  return 0;
}
