// Services the eco package command handlers take from the eco command's
// source: debug traces, the design precondition of the tappable-signal
// commands, the rows of the pinfold-region and clock-sector reports, the node
// set of remove_node, the number test of eco_reroute and the input stream of
// eco_gen_svg_report.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plek_box_grid.h"

class DEV_DIE_INFO;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class ZHD_DESIGN;
class ZHD_PARTITION;

// One debug line each (callers ask the debug gate first); absent options are
// passed as empty texts.
void debug_create_wirelut(const std::string& name, const std::string& from, const std::string& to,
                          const std::string& port, const std::string& location);
void debug_print_tappable_iterms(const std::string& count, const std::string& clock, const std::string& file);
void debug_print_tappable_registers(const std::string& count, const std::string& clock, const std::string& file);

// True when a design with an atom netlist is loaded; otherwise posts
// PLEK_ECO_REPORT_NO_DESIGN_LOADED and returns false.
bool require_design_netlist();

// A placement region as the region manager lists it.
struct PLEK_REGION_VIEW {
  std::string name;
  bool reserved = false;  // set: not a user region (left out of the reports)
  std::vector<PLEK_BOX32> boxes;
};
// "X{} Y{} X{} Y{}" of a device box with 32-bit corners.
std::string format_xy32_box(const PLEK_BOX32& box);
// Region name -> the region's boxes, each "X{} Y{} X{} Y{}", joined by
// blanks; reserved regions are left out; of two regions with one name the
// first counts.
std::map<std::string, std::string> collect_pinfold_region_texts(const std::vector<PLEK_REGION_VIEW>& regions);
// For each sector box: ("(x0, y0)", the device box from (x0, y0) to a point
// 0.01 inside the sector's upper corner, "X{} Y{} X{} Y{}").
std::vector<std::pair<std::string, std::string>> make_clock_sector_rows(const std::vector<PLEK_BOX16>& sectors,
                                                                        const JIV::SECTOR_SPACE_TRANSFORM& transform);

// The set remove_node collects its nodes in: each pointer once. Open
// addressing over a power-of-two slot array with occupied and deleted bits.
class PLEK_NODE_POINTER_SET {
public:
  // True when the pointer was not in the set yet.
  bool insert(const NLX_ATOM_NODE* node);
  bool contains(const NLX_ATOM_NODE* node) const;
  // True when the pointer was in the set.
  bool erase(const NLX_ATOM_NODE* node);
  size_t size() const { return m_count; }
  size_t capacity() const { return m_slots.size(); }
  // The members in slot order.
  std::vector<const NLX_ATOM_NODE*> members() const;

private:
  static constexpr uint8_t OCCUPIED = 1, DELETED = 2;
  // The slot holding the pointer, or the first slot neither occupied nor deleted.
  size_t probe(const NLX_ATOM_NODE* node) const;
  void reserve_for(size_t entries);
  std::vector<const NLX_ATOM_NODE*> m_slots;
  std::vector<uint8_t> m_state;
  size_t m_count = 0;
  size_t m_deleted = 0;
};

// True when the whole text reads as one floating-point number.
bool is_float_text(const std::string& text);

// The suite's input file stream: opens the named file for reading. The
// sharing mode (64: deny none) only matters where files can be locked.
class hollin_ifstream : public std::ifstream {
public:
  hollin_ifstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::in, int sharing = 64);
};
// The whole file through hollin_ifstream; false (with the debug line "Unable
// to open SVG file") when it cannot be opened.
bool read_svg_file(const std::string& path, std::string* text);

