/*
 * Keeps a netlist's nets in a table indexed by net id, with a name index beside it, and renders
 * enum names and diagnostics as text. add_net grows the table and the index together, so an id
 * stays valid while nets are appended, and find_net reads the same index. resolve_drivers is a
 * separate pass over the finished lists of inputs, LUTs, latches and blocks, so it has to run
 * again after those change.
 */
#include <fmt/format.h>

#include "blif/blif.h"
#include "msg/msg.h"

std::string_view blif_latch_type_name(BLIF_LATCH_TYPE type)
{
  switch (type) {
    case BLIF_LATCH_TYPE::UNSPECIFIED: return "";
    case BLIF_LATCH_TYPE::RISING_EDGE: return "re";
    case BLIF_LATCH_TYPE::FALLING_EDGE: return "fe";
    case BLIF_LATCH_TYPE::ACTIVE_HIGH: return "ah";
    case BLIF_LATCH_TYPE::ACTIVE_LOW: return "al";
    case BLIF_LATCH_TYPE::ASYNCHRONOUS: return "as";
  }
  return "";
}

const BLIF_NET& BLIF_NETLIST::net(BLIF_NET_ID id) const
{
  MSG_ASSERT(id < m_nets.size(), "BLIF");
  return m_nets[id];
}

BLIF_NET_ID BLIF_NETLIST::find_net(std::string_view name) const
{
  auto it = m_index.find(name);
  return it == m_index.end() ? BLIF_NO_NET : it->second;
}

// A known name returns its existing id and keeps the line of its first mention. A new one takes
// the table size as its id, so the first net is 0 and the next 1.
BLIF_NET_ID BLIF_NETLIST::add_net(std::string_view name, int line)
{
  auto it = m_index.find(name);
  if (it != m_index.end()) return it->second;
  const auto id = static_cast<BLIF_NET_ID>(m_nets.size());
  m_nets.push_back(BLIF_NET{std::string(name), line, {}});
  m_index.emplace(std::string(name), id);
  return id;
}

void BLIF_NETLIST::reserve_nets(size_t count)
{
  m_nets.reserve(count);
  m_index.reserve(count);
}

void BLIF_NETLIST::resolve_drivers()
{
  for (BLIF_NET& net : m_nets) net.driver = {};
  // The first driver found wins, in the order inputs, LUTs, latches, blocks; later drivers of the
  // same net leave it unchanged. Ids outside the table are skipped.
  auto drive = [this](BLIF_NET_ID id, BLIF_DRIVER_KIND kind, size_t index) {
    if (id < m_nets.size() && m_nets[id].driver.kind == BLIF_DRIVER_KIND::NONE)
      m_nets[id].driver = BLIF_DRIVER{kind, static_cast<uint32_t>(index)};
  };
  for (size_t i = 0; i < inputs.size(); ++i) drive(inputs[i].net, BLIF_DRIVER_KIND::PRIMARY_INPUT, i);
  for (size_t i = 0; i < luts.size(); ++i) drive(luts[i].output, BLIF_DRIVER_KIND::LUT, i);
  for (size_t i = 0; i < latches.size(); ++i) drive(latches[i].q, BLIF_DRIVER_KIND::LATCH, i);
  for (size_t i = 0; i < blocks.size(); ++i)
    for (const BLIF_BLOCK_PIN& pin : blocks[i].pins)
      if (pin.output) drive(pin.net, BLIF_DRIVER_KIND::BLOCK, i);
}

const BLIF_BLOCK_PIN* BLIF_BLOCK::find_pin(std::string_view formal) const
{
  for (const BLIF_BLOCK_PIN& pin : pins)
    if (pin.formal == formal) return &pin;
  return nullptr;
}

const BLIF_BLOCK_PARAM* BLIF_BLOCK::find_param(std::string_view param_name) const
{
  for (const BLIF_BLOCK_PARAM& param : params)
    if (param.name == param_name) return &param;
  return nullptr;
}

std::string_view blif_block_model_name(BLIF_BLOCK_MODEL model)
{
  switch (model) {
    case BLIF_BLOCK_MODEL::PLL: return "pll";
    case BLIF_BLOCK_MODEL::RAM: return "ram";
    case BLIF_BLOCK_MODEL::ADDER: return "adder";
  }
  return "?";
}

std::string BLIF_DIAGNOSTIC::text() const
{
  if (line > 0) return fmt::format("{}:{}: {}", file, line, problem);
  return fmt::format("{}: {}", file, problem);
}

std::string blif_format_diagnostics(const std::vector<BLIF_DIAGNOSTIC>& diagnostics, size_t max_lines)
{
  std::string text;
  const size_t shown = std::min(diagnostics.size(), max_lines);
  for (size_t i = 0; i < shown; ++i) {
    text += diagnostics[i].text();
    text += '\n';
  }
  // With 5 diagnostics and a limit of 3, three lines are followed by "... and 2 more problems".
  if (shown < diagnostics.size()) text += fmt::format("... and {} more problems\n", diagnostics.size() - shown);
  return text;
}
