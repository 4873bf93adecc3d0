/*
 * Turns region and sector boxes into report text, keeps a hash set of node pointers, and tests or
 * reads small inputs for the eco commands. The box functions hold no state: one corner formatter
 * feeds the box text, which in turn feeds the text of a region. In the set, insert, contains and
 * erase find their slot through the same probe, and insert alone grows or rebuilds the table,
 * before it probes. A missing netlist or a file that does not open comes back as false, so callers
 * must test the result.
 */
#include "plek_eco_pkg_helpers.h"

#include <sstream>

#include <boost/lexical_cast.hpp>

#include "dev/dev_device.h"
#include "nlx/nlx_iterators.h"
#include "plek_eco_tcl.h"
#include "plek_netlist_queries.h"
#include "plek_place_node.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_regions.h"
#include "plek_eco_translator.h"
#include "plek_iterators.h"
#include "plek_messages.h"
#include "plek_utils.h"

void debug_create_wirelut(const std::string& name, const std::string& from, const std::string& to,
                          const std::string& port, const std::string& location)
{
  PLEK_DEBUG("ECO: create_wirelut node({}), oterm({}), to({}), port({}), loc({})", name, from, to, port, location);
}

void debug_print_tappable_iterms(const std::string& count, const std::string& clock, const std::string& file)
{
  PLEK_DEBUG("print_tappable_iterms: count={} clk={} fname={}", count, clock, file);
}

void debug_print_tappable_registers(const std::string& count, const std::string& clock, const std::string& file)
{
  PLEK_DEBUG("print_tappable_registers: count={} clk={} fname={}", count, clock, file);
}

bool require_design_netlist()
{
  if (get_loaded_atom_netlist()) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}

namespace {

std::string xy32_to_string(int x, int y) { return safe_format("X{} Y{}", x, y); }

}  // namespace

std::string format_xy32_box(const PLEK_BOX32& box)
{
  return xy32_to_string(box.lx(), box.ly()) + " " + xy32_to_string(box.hx(), box.hy());
}

std::map<std::string, std::string> collect_pinfold_region_texts(const std::vector<PLEK_REGION_VIEW>& regions)
{
  std::map<std::string, std::string> texts;
  for (const PLEK_REGION_VIEW& region : regions) {
    // Skipped before the emplace, so a reserved region cannot take the name of a later user
    // region. A user region without boxes still gets an entry, with empty text.
    if (region.reserved) continue;
    std::string text;
    for (const PLEK_BOX32& box : region.boxes) {
      if (!text.empty()) text += ' ';
      text += format_xy32_box(box);
    }
    texts.emplace(region.name, std::move(text));  // the first region of a name stays
  }
  return texts;
}

std::vector<std::pair<std::string, std::string>> make_clock_sector_rows(const std::vector<PLEK_BOX16>& sectors,
                                                                        const JIV::SECTOR_SPACE_TRANSFORM& transform)
{
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(sectors.size());
  for (const PLEK_BOX16& s : sectors) {
    auto lo = sector_to_device_point(transform, float(s.lx()), float(s.ly()));
    // The upper corner is pulled in by 0.01 so that it maps to a point of this sector and not of
    // the next: a sector box (2, 3) to (3, 4) is looked up at 2, 3 and at 2.99, 3.99.
    auto hi = sector_to_device_point(transform, float(s.hx()) - 0.01f, float(s.hy()) - 0.01f);
    PLEK_XY_BOX box{PLEK_XY{lo.first, lo.second}, PLEK_XY{hi.first, hi.second}};
    rows.emplace_back(safe_format("({}, {})", s.lx(), s.ly()), format_xy_box(box));
  }
  return rows;
}

// ------------------------------------------------------------ node pointer set

size_t PLEK_NODE_POINTER_SET::probe(const NLX_ATOM_NODE* node) const
{
  // The mask works only for a power-of-two slot count above zero: contains and erase test for an
  // empty table first, and insert reserves first.
  const size_t mask = m_slots.size() - 1;
  const uint32_t hash = uint32_t(uint32_t(reinterpret_cast<uintptr_t>(node) >> 3) * 37u);
  size_t slot = hash & mask;
  for (size_t step = 1; step <= m_slots.size(); ++step) {
    if ((m_state[slot] & OCCUPIED) && m_slots[slot] == node) return slot;
    if (!(m_state[slot] & (OCCUPIED | DELETED))) return slot;
    // The growing step reaches each slot once when the size is a power of two; with 8 slots and
    // start 0 the order is 0, 1, 3, 6, 2, 7, 5, 4.
    slot = (slot + step) & mask;
  }
  // Unreachable: the table always keeps a free slot (load <= 3/4, deleted < 1/8).
  PLEK_INTERNAL_ERROR("free slot");
}

void PLEK_NODE_POINTER_SET::reserve_for(size_t entries)
{
  // Keeps the load at 3/4 or less: 3 entries want 4 slots, 4 entries want 6 and get 8.
  const size_t wanted = (4 * entries + 2) / 3;
  if (m_slots.size() >= wanted && 8 * m_deleted < m_slots.size()) return;
  size_t capacity = 1;
  while (capacity < wanted) capacity *= 2;
  std::vector<const NLX_ATOM_NODE*> old_slots(capacity, nullptr);
  std::vector<uint8_t> old_state(capacity, 0);
  // The new empty arrays must be in place before the loop, because probe reads the member arrays.
  // Deleted marks are not carried over, hence the zeroed counter.
  old_slots.swap(m_slots);
  old_state.swap(m_state);
  m_deleted = 0;
  for (size_t i = 0; i < old_slots.size(); ++i) {
    if (!(old_state[i] & OCCUPIED)) continue;
    size_t slot = probe(old_slots[i]);
    m_slots[slot] = old_slots[i];
    m_state[slot] = OCCUPIED;
  }
}

bool PLEK_NODE_POINTER_SET::insert(const NLX_ATOM_NODE* node)
{
  reserve_for(m_count + 1);
  size_t slot = probe(node);
  if (m_state[slot] & OCCUPIED) return false;
  m_slots[slot] = node;
  m_state[slot] = OCCUPIED;
  ++m_count;
  return true;
}

bool PLEK_NODE_POINTER_SET::contains(const NLX_ATOM_NODE* node) const
{
  return !m_slots.empty() && (m_state[probe(node)] & OCCUPIED);
}

bool PLEK_NODE_POINTER_SET::erase(const NLX_ATOM_NODE* node)
{
  if (m_slots.empty()) return false;
  size_t slot = probe(node);
  if (!(m_state[slot] & OCCUPIED)) return false;
  // Marked deleted, not free: a free slot would end the probe early and hide pointers stored
  // further along the same path.
  m_state[slot] = DELETED;
  m_slots[slot] = nullptr;
  --m_count;
  ++m_deleted;
  return true;
}

std::vector<const NLX_ATOM_NODE*> PLEK_NODE_POINTER_SET::members() const
{
  std::vector<const NLX_ATOM_NODE*> out;
  for (size_t i = 0; i < m_slots.size(); ++i)
    if (m_state[i] & OCCUPIED) out.push_back(m_slots[i]);
  return out;
}

// ------------------------------------------------------------ texts and files

bool is_float_text(const std::string& text)
{
  try {
    (void)boost::lexical_cast<float>(text);
    return true;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

hollin_ifstream::hollin_ifstream(const std::string& path, std::ios_base::openmode mode, int)
    : std::ifstream(path, mode | std::ios_base::in)
{
}

bool read_svg_file(const std::string& path, std::string* text)
{
  hollin_ifstream in(path, std::ios_base::in | std::ios_base::binary, 64);
  if (!in.is_open()) {
    PLEK_DEBUG("Unable to open SVG file");
    return false;
  }
  std::ostringstream all;
  // Binary mode keeps the bytes as they are. An empty file gives an empty text and still returns
  // true.
  all << in.rdbuf();
  *text = all.str();
  return true;
}
