// The constraints file of a divide-and-conquer compile ("dnc_constraints.txt").
#include "plek_eco_dnc_constraints.h"
#include "plek_eco_dnc_helpers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>

#include "gen/gen_threads.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_serial.h"

// Turns facts about nodes fed by global signals into text records, writes them out in one atomic
// step and reads them back for the loaded design. Each record names its node by a path that climbs
// through the parent boxes, outermost first and joined by '|', and find_node_by_name gets that
// path on reading. The add methods and write_to_disk work on m_records, while read_from_disk fills
// m_clock_regions and m_order and leaves m_records alone. Only CRC records end up in the map; VRT
// records are checked and then dropped.
std::string PLEK_DNC::constraints_node_name(const NLX_ATOM_NODE* node)
{
  if (!node) return {};
  const NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
  const NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
  if (!box) return node->get_string_hpath();
  return constraints_node_name(box) + "|" + node->get_string_hpath();
}

namespace {

std::string clock_region_record(const NLX_ATOM_NODE* node, const NLX_TILE_BOX& box)
{
  // The name goes last and is not escaped, so a comma inside it shows up as extra fields, which
  // check_record refuses by count.
  return safe_format("CRC,{},{},{},{},{}", box.xmin, box.ymin, box.xmax, box.ymax,
                     PLEK_DNC::constraints_node_name(node));
}

}  // namespace

void PLEK_DNC::CONSTRAINTS_COLLECTION::add_clock_region_constraint(const NLX_ATOM_NODE* node, const NLX_TILE_BOX& box)
{
  m_records.push_back(clock_region_record(node, box));
}

void PLEK_DNC::CONSTRAINTS_COLLECTION::add_clock_region_constraints(
    const std::vector<std::pair<const NLX_ATOM_NODE*, NLX_TILE_BOX>>& nodes, size_t threads_least)
{
  const size_t first = m_records.size();
  // All slots exist before the jobs start: each job then writes only its own indices, no
  // reallocation can happen under it, and the records end up in the order of `nodes` behind those
  // already there.
  m_records.resize(first + nodes.size());
  constexpr size_t k_run = 1024;
  const unsigned threads = nodes.size() >= threads_least ? std::min(gen_worker_thread_count(), 4u) : 1u;
  // Rounds up to whole runs of 1024: 2500 nodes give 3 runs, the last covering 2048 to 2499, and
  // an empty list gives none.
  gen_run_jobs((nodes.size() + k_run - 1) / k_run,
               [&](size_t run) {
                 for (size_t k = run * k_run; k < std::min(nodes.size(), (run + 1) * k_run); ++k)
                   m_records[first + k] = clock_region_record(nodes[k].first, nodes[k].second);
               },
               threads);
}

void PLEK_DNC::CONSTRAINTS_COLLECTION::add_vrt_record(const NLX_ATOM_ITERM* iterm, int32_t word)
{
  // The cast keeps the bits of a negative word: -2147483643 is written as 2147483653, whose set
  // top bit check_record asks for. A word of 0 or more would be refused on reading.
  m_records.push_back(safe_format("VRT,{},{},{},{}", uint32_t(word), constraints_node_name(iterm->get_my_node()),
                                  nlx_input_port_name(iterm->get_port_type()), iterm->get_literal_index()));
}

std::string PLEK_DNC::CONSTRAINTS_COLLECTION::write_to_disk(const std::string& path) const
{
  std::string text;
  for (const std::string& record : m_records) text += record + "\n";
  std::string error;
  if (!ztl_write_file_atomically(path, text, false, &error))
    return safe_format("the constraints file {} cannot be written: {}", path, error);
  return {};
}

const NLX_TILE_BOX* PLEK_DNC::CONSTRAINTS_COLLECTION::clock_region(const NLX_ATOM_NODE* node) const
{
  // Null means no usable record for the node; a node recorded as unconstrained answers a pointer
  // to the empty box instead.
  auto it = m_clock_regions.find(node);
  return it == m_clock_regions.end() ? nullptr : &it->second;
}

namespace {

// A plain decimal (an optional '-' then digits, nothing else) within [lo, hi].
std::optional<int64_t> read_decimal(const std::string& text, int64_t lo, int64_t hi)
{
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so '12x' fails on ptr, while a value
  // too large for 64 bits or a lone '-' fails on ec.
  if (ec != std::errc() || ptr != end || value < lo || value > hi) return std::nullopt;
  return value;
}

// Why the record cannot be used ("" when it can); the node and box of a
// usable CRC record.
std::string check_record(const std::vector<std::string>& fields, NLX_ATOM_NODE** node, NLX_TILE_BOX* box)
{
  const std::string& kind = fields[0];
  const size_t want = kind == "CRC" ? 6 : kind == "VRT" ? 5 : 0;
  if (want == 0) return safe_format("unknown record kind '{}' (CRC or VRT)", kind);
  if (fields.size() != want)
    return safe_format("a {} record has {} fields, this one {}{}", kind, want, fields.size(),
                       fields.size() > want ? " (a comma in the node's name?)" : "");
  const std::string& name = kind == "CRC" ? fields[5] : fields[2];
  if (kind == "CRC") {
    int v[4];
    static const char* k_corner[] = {"xmin", "ymin", "xmax", "ymax"};
    for (int i = 0; i < 4; ++i) {
      const auto n =
          read_decimal(fields[size_t(i) + 1], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      if (!n) return safe_format("{} '{}' is no 32-bit decimal integer", k_corner[i], fields[size_t(i) + 1]);
      v[i] = int(*n);
    }
    *box = {v[0], v[1], v[2], v[3]};
    // 1,1,0,0 is a legal record although its corners are out of order, so it is recognised before
    // the test for a valid box.
    const bool empty = *box == NLX_TILE_BOX{};
    if (!empty && (box->xmin < 0 || box->ymin < 0 || !box->is_valid()))
      return safe_format("the box {},{}-{},{} is neither a box of tiles nor the empty box 1,1,0,0", v[0], v[1], v[2],
                         v[3]);
  } else {
    const auto word = read_decimal(fields[1], 0, std::numeric_limits<uint32_t>::max());
    if (!word) return safe_format("element '{}' is no unsigned 32-bit decimal", fields[1]);
    if ((uint64_t(*word) & 0x80000000u) == 0)
      return safe_format("element {} is no routing element (its top bit is clear)", fields[1]);
    if (fields[3].empty()) return "the port name is empty";
    if (!read_decimal(fields[4], 0, std::numeric_limits<uint16_t>::max()))
      return safe_format("literal index '{}' is no 16-bit decimal", fields[4]);
  }
  if (name.empty()) return "the node name is empty";
  *node = find_node_by_name(name);
  return {};
}

}  // namespace

std::vector<std::string> PLEK_DNC::CONSTRAINTS_COLLECTION::read_from_disk(const std::string& path)
{
  std::vector<std::string> refused;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return {safe_format("{}: no design is loaded to apply it to", path)};
  // The lookup of the loaded design; one built here is dropped again, an
  // existing one (the edit words' own) stays.
  const bool had_lookup = has_name_lookup();
  if (!had_lookup) build_name_lookup(env->get_atom_netlist());
  size_t missing = 0;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Blank lines are skipped after `number` has advanced, so the reported line numbers match
      // the file.
      if (line.empty()) continue;
      NLX_ATOM_NODE* node = nullptr;
      NLX_TILE_BOX box;
      const std::vector<std::string> fields = PLEK_DNC::dnc_split_fields(line, ",");
      if (const std::string why = check_record(fields, &node, &box); !why.empty()) {
        refused.push_back(safe_format("{}:{}: {}", path, number, why));
        continue;
      }
      // A node this compile does not hold (an emptied partition's) is no fault.
      if (!node) {
        ++missing;
        continue;
      }
      // insert answers false in `second` for a node already in the map, so the first box stays and
      // m_order holds each node once, even over repeated reads.
      if (fields[0] == "CRC" && m_clock_regions.insert(node, box).second) m_order.push_back(node);
    }
  }
  PLEK_DEBUG("Using clock region constraints from constraint file... loaded={}", m_order.size());
  PLEK_DEBUG("dnc constraints: {} record(s) name nodes this design does not hold", missing);
  if (!had_lookup) clear_name_lookup();
  return refused;
}
