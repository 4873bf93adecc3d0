// Geometry and naming routines shared by the tap revision and the tap
// import: box subtraction for reserved regions, the sector-region parser, the
// MD5 text digest, a node's clock-and-enable signature, the clean-up of
// fitter-inserted name suffixes, the boundary ports the import creates, the
// disconnect-and-record steps of the import, trait lookups and the order of
// input terms by logical port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nlx/owlt.h"

class DEV_DIE_INFO;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;

// A box of the tap flows: inclusive bounds; empty when xmax < xmin or
// ymax < ymin. {1, 1, 0, 0} is the canonical empty box.
struct GLT_BOX {
  int32_t xmin = 1;
  int32_t ymin = 1;
  int32_t xmax = 0;
  int32_t ymax = 0;
  bool empty() const { return xmax < xmin || ymax < ymin; }
  // Grows the box to cover (x, y); an empty box becomes that point.
  void add_point(int32_t x, int32_t y);
  bool operator==(const GLT_BOX&) const = default;
};

// Appends `box` minus `cutter` to `out`: the box itself when they do not
// meet, else the non-empty pieces left, right, below and above the overlap.
void subtract_box(const GLT_BOX& box, const GLT_BOX& cutter, std::vector<GLT_BOX>& out);

// Every box minus the union of the cutters, appended to `out` in box order;
// the pieces of one box never overlap.
void subtract_boxes(const std::vector<GLT_BOX>& boxes, const std::vector<GLT_BOX>& cutters, std::vector<GLT_BOX>& out);

// The box named by "SX<x0> SY<y0> SX<x1> SY<y1>" anywhere in the text; the
// empty box when the text holds no such words. A number beyond 32 bits throws
// std::out_of_range.
GLT_BOX parse_sector_region(const std::string& text);

// The MD5 digest of the text's bytes as 32 lower-case hex digits.
std::string md5_hex(std::string_view text);

// The ids of the instance names of the sources of the node's global inputs,
// each followed by "/", in term order; an input whose port name holds "ENA"
// adds its source once more. Nodes with equal signatures share clocks and
// enables.
std::string global_inputs_signature(const NLX_ATOM_NODE& node);

// `name` renamed by the table, or cut before its first "~FITTER_INSERTED",
// "FITTER_INSERTED" and "~input" (each only when not at the start).
std::string strip_fitter_inserted_suffix(const std::unordered_map<std::string, std::string>& renames,
                                         const std::string& name);

// The (x, y) of a location index; (-1, -1) when the index has no point.
std::pair<int32_t, int32_t> node_xy_or_unplaced(const DEV_DIE_INFO* die, uint32_t location);

// A new boundary port named `name` below the root of the netlist's namespace,
// added to the netlist: an input port (its output drives the tap partition's
// box) or an output port (its input reads the box).
NLX_ATOM_NODE* create_tap_boundary_port(const std::string& name, bool input, NLX_ATOM_NETLIST& netlist);

// The source of the first global input with a source of a pipeline register
// in the routing; null for any other node.
NLX_ATOM_OTERM* volu_reg_global_clock_source(const NLX_ATOM_NODE& node);

// The sources the import cut off, each once, in the order first met.
struct GLT_DISCONNECT_RECORD {
  std::unordered_set<NLX_ATOM_OTERM*> seen;
  std::vector<NLX_ATOM_OTERM*> sources;
};
// Records the term's source (when it has one) and disconnects the term
// through the edit engine (needs a loaded design).
void disconnect_and_record_source(GLT_DISCONNECT_RECORD& record, NLX_ATOM_ITERM* iterm);
// The same for every local sink of an output term.
void disconnect_all_fanouts(GLT_DISCONNECT_RECORD& record, NLX_ATOM_OTERM* oterm);

// The text value of a trait on an object (the object's address as a number),
// else the trait's default; empty when neither exists or the trait is no text.
std::optional<std::string_view> trait_value_or_default(uint64_t object, const OWLT::DETAIL::DEFINITION& trait);
// The category of traits that annotate the fitter's own results: they may be
// reset on terms of read-only netlists.
inline constexpr std::string_view GLT_FITTER_TRAIT_CATEGORY = "fitter";
// Drops the term's own value of the trait; the term must be modifiable unless
// the trait is of the fitter's category.
void reset_oterm_trait(NLX_ATOM_OTERM* oterm, const OWLT::DETAIL::DEFINITION& trait);

// Orders input terms by (atom id, port id, literal index).
bool iterm_logical_port_less(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b);
