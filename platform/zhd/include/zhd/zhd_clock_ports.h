// The nodes the import makes of a port, as clock constraints see them: a
// port on a pad becomes "<port>~pad", a port the device has no pad for a
// virtual pin "<port>~vpin". A clock constraint names the port; it reaches
// the clock whichever of the two the import made.
//
// A divide-and-conquer split moves every node of a grid cell, ports
// included, under the cell's partition instance "dcp_<n>", and the merged
// design keeps those names ("dcp_2|clk~vpin", or "dcp_2|clk" once the pin
// is taken out); the constraint of the unsplit name still reaches them.
#pragma once

#include <array>
#include <string>
#include <string_view>

inline constexpr std::array<std::string_view, 2> ZHD_PORT_NODE_SUFFIXES = {"~pad", "~vpin"};

// The name a node had before a divide-and-conquer split put it under its
// partition instance ("x" for "dcp_2|x"); the name itself otherwise.
inline std::string_view zhd_name_before_split(std::string_view node)
{
  constexpr std::string_view prefix = "dcp_";
  if (!node.starts_with(prefix)) return node;
  size_t i = prefix.size();
  while (i < node.size() && node[i] >= '0' && node[i] <= '9') ++i;
  if (i == prefix.size() || i + 1 >= node.size() || node[i] != '|') return node;
  return node.substr(i + 1);
}

// The port a node made of a port is named after ("clk" for "clk~pad" or
// "clk~vpin", and for "dcp_2|clk~vpin" or "dcp_2|clk" of a split); empty
// for any other name.
inline std::string zhd_port_of_node_name(std::string_view node)
{
  const std::string_view name = zhd_name_before_split(node);
  for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES)
    if (name.size() > suffix.size() && name.ends_with(suffix))
      return std::string(name.substr(0, name.size() - suffix.size()));
  if (name.size() != node.size() && name.find('|') == std::string_view::npos) return std::string(name);
  return {};
}
