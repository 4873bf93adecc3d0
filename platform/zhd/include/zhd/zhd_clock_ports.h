// The nodes the import makes of a port, as clock constraints see them: a
// port on a pad becomes "<port>~pad", a port the device has no pad for a
// virtual pin "<port>~vpin". A clock constraint names the port; it reaches
// the clock whichever of the two the import made.
#pragma once

#include <array>
#include <string>
#include <string_view>

inline constexpr std::array<std::string_view, 2> ZHD_PORT_NODE_SUFFIXES = {"~pad", "~vpin"};

// The port a node made of a port is named after ("clk" for "clk~pad" or
// "clk~vpin"); empty for any other name.
inline std::string zhd_port_of_node_name(std::string_view node)
{
  for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES)
    if (node.size() > suffix.size() && node.ends_with(suffix))
      return std::string(node.substr(0, node.size() - suffix.size()));
  return {};
}
