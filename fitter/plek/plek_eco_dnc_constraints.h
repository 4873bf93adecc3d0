// The constraints file of a divide-and-conquer compile, "dnc_constraints.txt":
// per-node facts about global signals that the shell netlist no longer shows
// once its partitions are emptied. Written when the shell is built, read by
// every partition compile and by the legalisation of the merged design.
//
// Plain text, no header, one record per line, fields separated by a single
// comma, no quoting:
//
//   CRC,<xmin>,<ymin>,<xmax>,<ymax>,<node>     clock-region box of a node fed
//                                              by a global signal (1,1,0,0:
//                                              no location constraint)
//   VRT,<element>,<node>,<port>,<literal>      routing element that feeds a
//                                              global input (the element word
//                                              read unsigned: gid + 2^31)
//
// Node names are hierarchical names the name lookup resolves: an atom of a
// block is written with the block's instance path before its own.
//
// Every record is checked when read: a record of another kind, with another
// number of fields, a number that is no plain decimal of its range, a box
// whose corners are out of order, or an empty name is refused with
// "<file>:<line>: <reason>" and the rest of the file is still read. A record
// of a node the loaded design does not hold (an emptied partition's) is
// passed over without complaint.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "nlx/nlx_constraints.h"
#include "ztl/ztl_hash_lite.h"

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;

namespace PLEK_DNC {

inline constexpr const char* k_constraints_file = "dnc_constraints.txt";

// The name a constraints record gives a node ("" for none).
std::string constraints_node_name(const NLX_ATOM_NODE* node);

class CONSTRAINTS_COLLECTION {
public:
  // Appends "CRC,xmin,ymin,xmax,ymax,<node>".
  void add_clock_region_constraint(const NLX_ATOM_NODE* node, const NLX_TILE_BOX& box);
  // Appends the records add_clock_region_constraint would append for each
  // node in turn; from `threads_least` nodes on, written side by side on the
  // worker threads (at most 4; the names are only read).
  void add_clock_region_constraints(const std::vector<std::pair<const NLX_ATOM_NODE*, NLX_TILE_BOX>>& nodes,
                                    size_t threads_least = 4096);
  // Appends "VRT,<word unsigned>,<node>,<port name>,<literal>".
  void add_vrt_record(const NLX_ATOM_ITERM* iterm, int32_t word);
  const std::vector<std::string>& records() const { return m_records; }

  // Writes the records, one per line, replacing the file (written to a
  // temporary name and renamed). "" or why it could not.
  std::string write_to_disk(const std::string& path = k_constraints_file) const;

  // Fills the clock-region map from the file (a node's first usable record
  // wins) through the name lookup of the loaded design. A missing file
  // leaves the map empty. Answers the refused records, "<file>:<line>:
  // <reason>" each, in file order.
  std::vector<std::string> read_from_disk(const std::string& path = k_constraints_file);
  // Nodes of the map in the order their records came.
  const std::vector<NLX_ATOM_NODE*>& clock_region_nodes() const { return m_order; }
  const NLX_TILE_BOX* clock_region(const NLX_ATOM_NODE* node) const;

private:
  std::vector<std::string> m_records;
  ZTL_HASH_LITE<const NLX_ATOM_NODE*, NLX_TILE_BOX> m_clock_regions;
  std::vector<NLX_ATOM_NODE*> m_order;
};

}  // namespace PLEK_DNC
