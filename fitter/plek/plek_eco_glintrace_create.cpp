// Creation of a tap revision: the script and its side files.
#include "plek_eco_glintrace_create.h"
#include "plek_eco_glintrace_jtag.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "nlx/cut_atom.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_deadzones.h"
#include "plek_eco_glintrace_export.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace fs = std::filesystem;

namespace {

// Turns the loaded design into a Tcl script that creates a tap revision, writes the side files the
// script refers to, and runs the script in a child process. One GLT_REVISION_BUILD passes through
// the writers, which append script lines and leave results for one another. The order therefore
// matters: the keep file fills the ground substitutes and the acquisition clock that the clock
// constraints read, and the clock constraints record the locations that the pin writers must not
// assign again. The script file is written last, after the steps that can still fail.
constexpr const char* k_default_fabric = "auto_fab_0";

std::string q(const std::string& word) { return obik_quote_word(word); }

std::string name_of(const ARX_INSTANCE_NAME* name) { return name ? name->get_short_hpath(0) : std::string(); }
std::string name_of(const NLX_ATOM_NODE* node) { return node ? name_of(node->get_instance_name()) : std::string(); }
// An output term without a name of its own goes by its node's name; a null term gives an empty
// string.
std::string name_of(const NLX_ATOM_OTERM* term)
{
  if (!term) return {};
  return term->get_instance_name() ? name_of(term->get_instance_name()) : name_of(term->get_my_node());
}

const ZHD_DESIGN* design() { return ZHD_ROOT::get().get_design(); }

// Splits the design's partitions by their is_mbx flag, in partition order. Without a design the
// list is empty, so the callers' loops simply do nothing.
std::vector<const ZHD_PARTITION*> partitions(bool mbx)
{
  std::vector<const ZHD_PARTITION*> out;
  if (const ZHD_DESIGN* d = design())
    for (const auto& p : d->partitions())
      if (p && p->is_mbx() == mbx) out.push_back(p.get());
  return out;
}

// An unplaced node has no location to convert and gives nullopt, which the callers take as a
// reason to skip it.
std::optional<GLT_XY> xy_of(const GLT_REVISION_BUILD& build, const NLX_ATOM_NODE* node)
{
  if (!node->is_placed()) return std::nullopt;
  return location_xy(build.die_info, node->get_location_index());
}

// Writes `text` to folder/name through a temporary file and a rename, so a
// failed write never leaves half a file.
bool write_file(const std::string& folder, const std::string& name, const std::string& text, std::string* why)
{
  const fs::path path = fs::path(folder) / name;
  const fs::path temp = fs::path(folder) / (name + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, since buffered text may reach the disk only at the close; a full
    // disk would otherwise go unnoticed.
    out.close();
    if (!out) {
      *why = safe_format("{} cannot be written", path.string());
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    *why = safe_format("{} cannot be written: {}", path.string(), ec.message());
    return false;
  }
  return true;
}

// Returns false when the file cannot be opened; an empty file is a success with empty text. Binary
// mode leaves carriage returns in, and lines_of takes them off.
bool read_file(const fs::path& path, std::string* text)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Splits at newlines and drops one trailing carriage return, so "a\r\nb\n" gives "a" and "b" with
// no empty line at the end.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The box is in the order xmin, ymin, xmax, ymax, so {3, 4, 3, 4} becomes
// CUSTOM_REGION_X3_Y4_X3_Y4, a region of a single location.
std::string location_line(const GLT_ZONE_BOX& box, const std::string& name)
{
  return safe_format("set_location_assignment CUSTOM_REGION_X{}_Y{}_X{}_Y{} -to {}", box[0], box[1], box[2], box[3],
                     q(name));
}

}  // namespace

// Takes the first debug partition that is not the top one and has an instance path; without one
// the default name stands in, so callers get a name in either case.
std::string glt_fabric_instance()
{
  for (const ZHD_PARTITION* p : partitions(true))
    if (!p->is_top() && !p->get_instance_path().empty()) return p->get_instance_path();
  return k_default_fabric;
}

// ------------------------------------------------------------ fabric region

void write_glt_fabric_region(GLT_REVISION_BUILD& build)
{
  // Optional, off by default: reserves the location of each placed node as a one-cell empty region
  // on the root. `seen` lets the first node at a location decide the index in the line, and later
  // nodes there add nothing.
  if (cfg_is_on("glt_revision_use_reserved_regions", false) && build.netlist) {
    std::set<GLT_XY> seen;
    for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN)) {
      const std::optional<GLT_XY> xy = xy_of(build, node);
      if (!xy || !seen.insert(*xy).second) continue;
      build.line(safe_format("set_instance_assignment -name EMPTY_PLACE_REGION \"X{} Y{} X{} Y{}-R:C-r{}\" -to |",
                             xy->first, xy->second, xy->first, xy->second, node->get_location_index()));
    }
  }
  if (!cfg_is_on("glt_revision_use_fl_region", true)) return;
  const std::string fabric = glt_fabric_instance();
  std::set<GLT_XY> occupied;
  std::vector<GLT_ZONE_BOX> cuts;
  // The placed nodes of the partitions other than the debug ones each become a one-cell cut. The
  // debug partitions are left out, so the places their logic holds today stay open to the fabric.
  for (const ZHD_PARTITION* p : partitions(false)) {
    if (!p->get_netlist()) continue;
    for (const NLX_ATOM_NODE* node : p->get_netlist()->cnodes(NLX_TRAVERSE_LOCAL))
      if (const std::optional<GLT_XY> xy = xy_of(build, node); xy && occupied.insert(*xy).second)
        cuts.push_back({xy->first, xy->second, xy->first, xy->second});
  }
  // A failure here is logged and does not stop the region, which is then computed from the cuts as
  // they stand.
  if (std::string why; !glt_detect_routing_deadzones(cuts, occupied, &why)) PLEK_DEBUG("deadzones: {}", why);
  std::vector<GLT_BOX> cut_boxes, free_boxes;
  for (const GLT_ZONE_BOX& c : cuts) cut_boxes.push_back(GLT_BOX{c[0], c[1], c[2], c[3]});
  // Box bounds are inclusive, hence the minus one on width and height. On a grid 3 wide and 1 high
  // with a cut at {1, 0, 1, 0}, columns 0 and 2 stay free.
  subtract_boxes({GLT_BOX{0, 0, build.grid_width - 1, build.grid_height - 1}}, cut_boxes, free_boxes);
  std::string region;
  for (const GLT_BOX& b : free_boxes) region += safe_format("{} {} {} {};", b.xmin, b.ymin, b.xmax, b.ymax);
  // A text of up to 10 characters goes into the assignment itself, a longer one into a file. One
  // box "0 0 9 9;" has 8 characters and stays inline; "0 0 119 89;" has 11 and goes to the file.
  // With no free box, neither branch writes a PLACE_REGION.
  if (region.size() > 0 && region.size() <= 10) {
    build.line(safe_format("set_instance_assignment -name PLACE_REGION \"{}\" -to {}", region, q(fabric)));
  } else if (region.size() > 10) {
    const std::string file = build.revision + ".fit.bbox";
    build.line(safe_format("set_instance_assignment -name PLACE_REGION \"FILE:{}\" -to {}", file, q(fabric)));
    std::string why;
    if (write_file(build.folder, file, region + "\n", &why))
      build.side_files.push_back(file);
    else
      PLEK_DEBUG("glt_create_revision: {}", why);
  }
  build.line(safe_format("set_instance_assignment -name CORE_ONLY_PLACE_REGION \"ON\" -to {}", q(fabric)));
}

// ------------------------------------------------------------ debug logic locations

void write_mbx_location_constraints(GLT_REVISION_BUILD& build)
{
  // Ties debug logic to its present locations in one of two ways. With one_enable, the default, a
  // location is handled once and the atoms there that share the chosen global-input signature are
  // constrained. Otherwise the nodes are judged one by one, by kind and name, and `expand` applies
  // to that mode alone.
  const bool expand = cfg_is_on("glt_revision_expand_constraints", false);
  const bool one_enable = cfg_is_on("glt_revision_one_enable", true);
  std::set<GLT_XY> visited;
  std::map<std::string, size_t> counts;
  PLACE_DB* place_db = PLACE_DB::get();
  for (const ZHD_PARTITION* p : partitions(true)) {
    if (!p->get_netlist()) continue;
    for (const NLX_ATOM_NODE* node : p->get_netlist()->cnodes(NLX_TRAVERSE_LOCAL)) {
      const std::optional<GLT_XY> xy = xy_of(build, node);
      if (!xy) continue;
      const auto [x, y] = *xy;
      if (one_enable) {
        // The first debug node found at a location handles it for the atoms placed there, so
        // further nodes at the same place are skipped.
        if (!visited.insert(*xy).second || !place_db) continue;
        const std::vector<NLX_ATOM_NODE*> atoms = place_db->get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS);
        for (const NLX_ATOM_NODE* a : atoms)
          if (std::string s = global_inputs_signature(*a); !s.empty()) ++counts[s];
        std::string best;
        size_t best_count = 0;
        // The comparison is strict, so a tie goes to the signature that sorts first: with a at 2
        // and b at 2, a is taken. This keeps the script the same from run to run.
        for (const auto& [signature, count] : counts)
          if (count > best_count) {
            best = signature;
            best_count = count;
          }
        // No signature among the counts means there is nothing to choose by, and the location gets
        // no line.
        if (best.empty()) continue;
        for (const NLX_ATOM_NODE* a : atoms)
          if (global_inputs_signature(*a) == best) build.line(location_line({x, y, x, y}, name_of(a)));
        continue;
      }
      if (node->is_lcell_comb()) continue;
      // Recognised by name: the source's instance name has the node's own instance name as its
      // parent.
      bool feeds_itself = false;
      for (const NLX_ATOM_ITERM* in : node->iterms())
        if (const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
            src && src->get_instance_name() && src->get_instance_name()->get_parent() == node->get_instance_name())
          feeds_itself = true;
      const std::string name = name_of(node);
      if (feeds_itself || name.find("glintrace") != std::string::npos ||
          name.find("hub_minor_ver_") != std::string::npos || name.find("node_ena_reg") != std::string::npos)
        continue;
      // Starts as the node's own location. With `expand` it grows by one on each side and is
      // clamped to the grid: location (0, 5) on a grid 100 wide and 50 high gives 0, 4, 1, 6.
      GLT_ZONE_BOX box{x, y, x, y};
      if (expand)
        box = {std::max(x - 1, 0), std::max(y - 1, 0), std::min(x + 1, build.grid_width - 1),
               std::min(y + 1, build.grid_height - 1)};
      build.line(location_line(box, name));
    }
  }
}

// ------------------------------------------------------------ keep file

namespace {

// Kinds of node whose output the keep file leaves in place as a clock source. A tap file clock
// driven by another kind gets a ground substitute instead.
bool keeps_own_driver(const NLX_ATOM_NODE* node)
{
  return node->is_box() || node->is_io_pad() || node->is_io_ibuf() || node->is_lcell_comb() || node->is_ff() ||
         node->is_pll() || node->is_clkbuf();
}

// Walks the flattened netlist on every call, so it costs a full pass per name asked. Hierarchical
// nodes do not count as atoms.
bool design_names_atom(const NLX_ATOM_NETLIST& netlist, const std::string& name)
{
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN))
    if (!node->is_hierarchical() && name_of(node) == name) return true;
  return false;
}

// Whether a signal is carried by the clock network the revision keeps: a
// pin, its input buffer, a clock buffer or a PLL (a clock port driven so
// must stay driven, never by a ground).
bool is_clock_network(const NLX_ATOM_NODE* node)
{
  return node->is_io_pad() || node->is_io_ibuf() || node->is_clkbuf() || node->is_pll();
}

// The acquisition clock ports of the analyzers' boxes, "<box>,<port>".
std::vector<std::pair<std::string, std::string>> acquisition_clock_ports()
{
  std::vector<std::pair<std::string, std::string>> out;
  for (const ZHD_PARTITION* p : partitions(true)) {
    const NLX_ATOM_NETLIST* netlist = p->get_netlist();
    NLX_ATOM_NODE* box = netlist && !p->is_top() ? netlist->get_parent_blackbox() : nullptr;
    if (!box) continue;
    NLX_ATOM_BLACKBOX bb(box);
    for (const NLX_ATOM_ITERM* in : box->iterms())
      if (glt_is_acq_clock_port_name(bb.get_name(in))) out.emplace_back(name_of(box), bb.get_name(in));
  }
  return out;
}

// The text of the first `clock name="..."` of a tap file line (at least one
// character up to the next quote); empty when the line has none. A plain
// search: a pattern matcher would recurse once per character of a long name.
std::string tap_file_clock_name(const std::string& line)
{
  static const std::string k_open = "clock name=\"";
  // An empty or unclosed name does not end the search: in a line with clock name="" followed by
  // clock name="clk", the first hit is passed over and clk is returned.
  for (size_t at = line.find(k_open); at != std::string::npos; at = line.find(k_open, at + 1)) {
    const size_t from = at + k_open.size();
    const size_t end = line.find('"', from);
    if (end != std::string::npos && end > from) return line.substr(from, end - from);
  }
  return {};
}

// Built from the id of the term's name, or of its node's name when the term has none, so the same
// signal gets the same substitute wherever it is asked for. Id 57 gives GLT_GND_57; without a name
// the id is 0.
std::string ground_substitute(const NLX_ATOM_OTERM* term)
{
  const ARX_INSTANCE_NAME* name = term ? term->get_instance_name() : nullptr;
  if (!name && term && term->get_my_node()) name = term->get_my_node()->get_instance_name();
  return safe_format("GLT_GND_{}", name ? name->get_id() : 0u);
}

// The output terms of the timing netlist's clocks, clock by clock in the
// order of the clock utility, each clock's nodes in order: a timing node's
// own output term, else the (first) output term of its atom. Empty without a
// timing netlist.
std::vector<const NLX_ATOM_OTERM*> timing_clock_terms(const NLX_ATOM_NETLIST& netlist)
{
  std::vector<const NLX_ATOM_OTERM*> terms;
  const KEM_MANAGER* kem = KEM_MANAGER::get();
  // The clock utility is asked for only when a timing netlist exists.
  WIV_CLOCK_UTIL* clocks = kem && kem->get_kem_netlist() ? wiv_get_clock_util() : nullptr;
  if (!clocks) return terms;
  for (int32_t id : clocks->get_clock_ids())
    for (const KEM_NODE* node : clocks->get_clock_nodes(id)) {
      if (!node) continue;
      const NLX_ATOM_OTERM* term = node->get_oterm();
      if (!term)
        if (const NLX_ATOM_NODE* atom = netlist.get_atom_by_id(node->get_atom_id()))
          if (std::vector<NLX_ATOM_OTERM*> outs = atom->oterms(); !outs.empty()) term = outs.front();
      if (term) terms.push_back(term);
    }
  return terms;
}

// The IO pad that a JTAG output port of a box drives through a chain of
// single-output nodes (its output buffer), or null.
const NLX_ATOM_NODE* jtag_output_pad(const NLX_ATOM_OTERM* port)
{
  const NLX_ATOM_OTERM* out = port;
  // The step limit ends the walk even if the chain runs in a circle. At each step the signal must
  // have exactly one load, so a port that also feeds other logic has no pad by this rule.
  for (int step = 0; out && step < 8; ++step) {
    if (!out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) return nullptr;
    const NLX_ATOM_ITERM* fan = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
    const NLX_ATOM_NODE* node = fan ? fan->get_my_node() : nullptr;
    if (!node || node->is_hierarchical()) return nullptr;
    if (node->is_io_pad()) return node;
    // Cleared first, so a node whose outputs drive nothing ends the loop and the result is null.
    out = nullptr;
    for (const NLX_ATOM_OTERM* o : node->oterms())
      if (o->has_fanout(NLX_TRAVERSE_FLATTEN)) out = o;
  }
  return nullptr;
}

// Whether the analyzer's box has a JTAG link in the design: a JTAG input
// with a source, or a JTAG output that feeds a pin.
bool has_jtag_link(const NLX_ATOM_NODE* box)
{
  // The wrapper takes a non-const node; here it is used for reading port names.
  NLX_ATOM_BLACKBOX bb(const_cast<NLX_ATOM_NODE*>(box));
  for (const NLX_ATOM_ITERM* in : box->iterms())
    if (glt_is_jtag_port_name(bb.get_name(in)) && in->get_source(NLX_TRAVERSE_FLATTEN)) return true;
  for (const NLX_ATOM_OTERM* out : box->oterms())
    if (glt_is_jtag_port_name(bb.get_name(out)) && jtag_output_pad(out)) return true;
  return false;
}

}  // namespace

// One linked analyzer box is enough for false. A design without any debug partition, or whose
// debug partitions have no box, gives true.
bool glt_design_lacks_jtag_link()
{
  for (const ZHD_PARTITION* p : partitions(true)) {
    const NLX_ATOM_NETLIST* netlist = p->get_netlist();
    const NLX_ATOM_NODE* box = netlist && !p->is_top() ? netlist->get_parent_blackbox() : nullptr;
    if (box && has_jtag_link(box)) return false;
  }
  return true;
}

void write_glt_empty_keep_file(GLT_REVISION_BUILD& build)
{
  // Writes the file that tells the emptied compile what must survive. Clock names are gathered
  // first, from the tap file and then from the box inputs, because the CLK lines and the PLL
  // search below test against the finished set. On the way it fills ground_substitutes and
  // acquisition_clock, which the clock constraints read later.
  if (!build.netlist) return;
  // The vector keeps the order in which the terms were found, and the set beside it refuses
  // duplicates.
  std::vector<const NLX_ATOM_OTERM*> globals;
  std::unordered_set<const NLX_ATOM_OTERM*> global_seen;
  // The clocks of the timing netlist first: a clock the design does not
  // carry on the clock network is a clock all the same.
  for (const NLX_ATOM_OTERM* term : timing_clock_terms(*build.netlist))
    if (global_seen.insert(term).second) globals.push_back(term);
  PLEK_DEBUG("glt keep file: {} global output terms from the timing netlist", globals.size());
  for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (const NLX_ATOM_OTERM* src = in->is_global() ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
          src && global_seen.insert(src).second)
        globals.push_back(src);
  const std::string file = build.revision + ".syn.empty";
  PLEK_DEBUG("glt keep file: {} ({} global sources)", file, globals.size());

  // Holds the signals treated as clocks. It grows while the boxes are walked, so a signal accepted
  // for one box input counts as a clock for the inputs that follow.
  std::set<std::string> clock_names;
  std::vector<std::string> lines;
  // The acquisition clock ports the analyzers have (the ports of this
  // design's analyzer boxes, not a name of another suite's fabric).
  const std::vector<std::pair<std::string, std::string>> acq_ports = acquisition_clock_ports();
  std::string tap_text;
  if (cfg_is_on("glt_filter_clocks_by_glt_file", true) &&
      read_file(fs::path(build.folder) / build.glt_file, &tap_text)) {
    // find_oterm_by_name below depends on this lookup, so it is built here if no earlier step has
    // done so.
    if (!has_name_lookup()) build_name_lookup(build.netlist);
    for (const std::string& line : lines_of(tap_text)) {
      const std::string name = tap_file_clock_name(line);
      if (name.empty()) continue;
      PLEK_DEBUG("glt keep file: tap file clock {}", name);
      clock_names.insert(name);
      // Overwritten for each clock found, so with several clocks in the tap file the last one is
      // the acquisition clock.
      build.acquisition_clock = name;
      const NLX_ATOM_OTERM* term = find_oterm_by_name(name);
      // A clock is grounded when its term is found and its driver is not of a kind that keeps its
      // own driver. A name that finds no term is not grounded, yet the ports still get their ITERM
      // lines.
      const bool grounded = term && term->get_my_node() && !keeps_own_driver(term->get_my_node());
      const std::string gnd = grounded ? ground_substitute(term) : std::string();
      if (grounded) build.ground_substitutes.emplace(name, gnd);
      // Each tap file clock is written for every acquisition port. For box b, port p and a
      // grounded clock with id 57 the lines are IGND:b,p,GLT_GND_57 and then ITERM:b,p; a clock
      // that keeps its driver gets the ITERM line alone.
      for (const auto& [box, port] : acq_ports) {
        if (grounded) lines.push_back(safe_format("IGND:{},{},{}", box, port, gnd));
        lines.push_back(safe_format("ITERM:{},{}", box, port));
      }
    }
  }

  std::vector<std::string> jtag_pads;
  for (const ZHD_PARTITION* p : partitions(true)) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    if (!netlist || p->is_top()) continue;
    NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
    // Past the check above the partition has a netlist and is not the top one, so a missing box is
    // an internal error and not a case to skip.
    if (!box) PLEK_INTERNAL_ERROR("bbox");
    NLX_ATOM_BLACKBOX bb(box);
    PLEK_DEBUG("glt keep file: debug partition {}", p->get_name());
    // Box inputs that feed a global input inside the partition, even where the box input itself is
    // not marked global. They are found by comparing two sources: if the local one differs from
    // the flattened one, the signal comes from outside and the local term stands for a port of the
    // box.
    std::unordered_set<const NLX_ATOM_ITERM*> boundary;
    for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_LOCAL))
      for (const NLX_ATOM_ITERM* in : node->iterms()) {
        if (!in->is_global()) continue;
        const NLX_ATOM_OTERM* immediate = in->get_source(NLX_TRAVERSE_LOCAL);
        if (immediate && immediate != in->get_source(NLX_TRAVERSE_FLATTEN))
          if (const NLX_ATOM_ITERM* outer = nlx_hier_get_equivalent_iterm(immediate)) boundary.insert(outer);
      }
    // Ports of this box already written. The JTAG inputs go in first, so the loop over global
    // inputs passes them over and never gives them a ground.
    std::set<std::string> ports;
    const std::string inst = name_of(box);
    // An analyzer without a JTAG link here may get one in the revision (its
    // source gained it): whatever the revision's JTAG ports are, they stay
    // driven and their pins stay.
    if (build.new_jtag_pins) {
      lines.push_back(safe_format("ITERM_MATCH:{},*_jtagpins_*", inst));
      lines.push_back(safe_format("OTERM_MATCH:{},*_jtagpins_*", inst));
    }
    // The JTAG link stays: its inputs stay driven, and the pins its outputs
    // feed are kept by name (the compile of the revision keeps what drives
    // a kept atom, down to the pins).
    for (const NLX_ATOM_ITERM* in : box->iterms())
      if (glt_is_jtag_port_name(bb.get_name(in)) && in->get_source(NLX_TRAVERSE_FLATTEN) &&
          ports.insert(bb.get_name(in)).second)
        lines.push_back(safe_format("ITERM:{},{}", inst, bb.get_name(in)));
    for (const NLX_ATOM_OTERM* out : box->oterms())
      if (glt_is_jtag_port_name(bb.get_name(out)))
        if (const NLX_ATOM_NODE* pad = jtag_output_pad(out)) jtag_pads.push_back(name_of(pad));
    for (const NLX_ATOM_ITERM* in : box->iterms()) {
      // An ordinary data input is left out: it is neither global nor the outer side of a global
      // input within the partition.
      if (!in->is_global() && !boundary.count(in)) continue;
      const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) continue;
      const NLX_ATOM_NODE* src_node = src->get_my_node();
      if (!src_node) PLEK_INTERNAL_ERROR("src_node");
      const std::string port = bb.get_name(in);
      if (!ports.insert(port).second) continue;
      const std::string sig = name_of(src);
      // Sorts the source three ways. A name already known as a clock is left as it is, a source
      // from a logic cell or the clock network is accepted as a clock, and any other source gets a
      // ground. The ITERM line follows in all three cases.
      if (!clock_names.count(sig) && (src_node->is_lcell_comb() || is_clock_network(src_node))) {
        PLEK_DEBUG("glt keep file: black-box source {} taken as a clock", sig);
        clock_names.insert(sig);
      } else if (!clock_names.count(sig)) {
        // emplace returns the existing entry when the signal already has one, so two ports fed by
        // the same signal share one substitute.
        const std::string gnd = build.ground_substitutes.emplace(sig, ground_substitute(src)).first->second;
        lines.push_back(safe_format("IGND:{},{},{}", inst, port, gnd));
      }
      lines.push_back(safe_format("ITERM:{},{}", inst, port));
    }
  }

  std::set<std::string> clocks_written;
  // Runs after the boxes because their sources add to clock_names; earlier, those clocks would be
  // logged as left out and get no CLK line.
  for (const NLX_ATOM_OTERM* term : globals) {
    const std::string name = name_of(term);
    const std::string mapped = strip_fitter_inserted_suffix(build.ground_substitutes, name);
    const bool clock = !clock_names.empty() && (clock_names.count(mapped) || clock_names.count(name));
    PLEK_DEBUG("glt keep file: global {} {}", name, clock ? "taken as a clock" : "left out");
    // A name without its suffix that names no atom (this back end's input
    // buffers keep "~input") is written as it stands, so the line names the
    // signal the revision's synthesis keeps.
    const bool as_mapped =
        mapped == name || build.ground_substitutes.count(name) || design_names_atom(*build.netlist, mapped);
    const std::string kept = as_mapped ? mapped : name;
    // Two terms can end up with the same kept name, for instance a signal and its copy with a
    // fitter suffix; the set makes that one CLK line.
    if (clock && clocks_written.insert(kept).second) lines.push_back("CLK:" + kept);
  }

  std::string text;
  if (!build.keep_ip_list.empty()) text += "IP:" + build.keep_ip_list + "\n";
  for (const std::string& line : lines) text += line + "\n";
  text += "REGEX:^hollin_reserved_\n";
  // Shared by the JTAG pads and the PLL inputs below, so a name wanted by both is written once.
  std::set<std::string> names_written;
  for (const std::string& pad : jtag_pads)
    if (names_written.insert(pad).second) text += "NAME:" + pad + "\n";
  for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_pll()) continue;
    // Only PLLs with an output among the clock names matter here; for those, the inputs are
    // followed one step back so that the PLL stays fed.
    bool drives_clock = false;
    for (const NLX_ATOM_OTERM* out : node->oterms()) drives_clock = drives_clock || clock_names.count(name_of(out));
    if (!drives_clock) continue;
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      const NLX_ATOM_NODE* src_node = src ? src->get_my_node() : nullptr;
      if (!src_node) continue;
      PLEK_DEBUG("glt keep file: PLL {} input from {}", name_of(node), name_of(src));
      if (src_node->is_io_ibuf()) {
        std::vector<const ARX_INSTANCE_NAME*> keep;
        // Pad and buffer are both kept by name. Where no pad is found for the buffer, the name of
        // the source term takes the pad's place.
        if (const NLX_ATOM_NODE* pad = CUT_ATOM_IO::get_pad_from_buffer(src_node, true)) {
          keep = {pad->get_instance_name(), src_node->get_instance_name()};
        } else {
          keep = {src->get_instance_name(), src_node->get_instance_name()};
        }
        for (const ARX_INSTANCE_NAME* n : keep) {
          if (!n) PLEK_INTERNAL_ERROR("iname");
          // The enclosing instance is kept as well, and ahead of the atom, unless it is the root.
          if (const ARX_INSTANCE_NAME* parent = n->get_parent(); parent && !parent->is_root())
            if (names_written.insert(name_of(parent)).second) text += "NAME:" + name_of(parent) + "\n";
          if (names_written.insert(name_of(n)).second) text += "NAME:" + name_of(n) + "\n";
        }
      } else if (in->is_global()) {
        const std::string av = name_of(src);
        // A source already written as a CLK line, or one that has a ground substitute, needs no
        // OGND line. Recording the substitute just below also keeps a second PLL fed by the same
        // source from writing it again.
        if (clocks_written.count(av) || build.ground_substitutes.count(av)) continue;
        build.ground_substitutes.emplace(av, ground_substitute(src));
        text += "OGND:" + av + "\n";
      }
    }
  }
  std::string why;
  if (write_file(build.folder, file, text, &why))
    build.side_files.push_back(file);
  else
    PLEK_DEBUG("glt_create_revision: {}", why);
}

// ------------------------------------------------------------ clocks

namespace {

// The names of the clock-network atoms (pins, input buffers, clock buffers,
// PLLs) that drive a clock of the analyzers, the box inputs of their
// partitions included: what the tap revision keeps of the clock network.
std::set<std::string> analyzer_clock_atoms()
{
  // Serves as result and as visited mark: a node enters the work list only when its name is new,
  // so a loop in the clock network ends.
  std::set<std::string> names;
  std::vector<const NLX_ATOM_NODE*> work;
  // Takes one step back from an input and accepts the driver only if it belongs to the clock
  // network. From a PLL fed by an input buffer and a pad, repeated steps collect all three; a
  // logic cell on the way ends the trail.
  auto from = [&](const NLX_ATOM_ITERM* in) {
    const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
    const NLX_ATOM_NODE* node = src ? src->get_my_node() : nullptr;
    if (node && is_clock_network(node) && names.insert(name_of(node)).second) work.push_back(node);
  };
  for (const ZHD_PARTITION* p : partitions(true)) {
    const NLX_ATOM_NETLIST* netlist = p->get_netlist();
    if (!netlist) continue;
    for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_LOCAL))
      for (const NLX_ATOM_ITERM* in : node->iterms())
        if (in->is_global()) from(in);
    // Here every box input is followed, global or not, whereas inside the partition only the
    // global inputs are.
    if (const NLX_ATOM_NODE* box = p->is_top() ? nullptr : netlist->get_parent_blackbox())
      for (const NLX_ATOM_ITERM* in : box->iterms()) from(in);
  }
  while (!work.empty()) {
    const NLX_ATOM_NODE* node = work.back();
    work.pop_back();
    for (const NLX_ATOM_ITERM* in : node->iterms()) from(in);
  }
  return names;
}

}  // namespace

void import_back_annotation(GLT_REVISION_BUILD& build, const std::string& text, bool locations_only,
                            std::set<std::string>& global_signals)
{
  // Collected once for the whole text, since it takes a walk over the debug partitions. Without a
  // netlist the set is empty and the filter further down is switched off.
  const std::set<std::string> analyzer_clocks = build.netlist ? analyzer_clock_atoms() : std::set<std::string>();
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("set_location_assignment", 0) == 0) {
      // Cells the fitter inserted are named by the fit that made them, so their location lines are
      // not carried over.
      if (line.find("FITTER_INSERTED") != std::string::npos) continue;
      int count = 0;
      const char** words = nullptr;
      // Split by Tcl's own rules, so a braced or quoted name with spaces stays one word. At least
      // two words are needed, because the last one is taken as the target.
      if (Tcl_SplitList(nullptr, line.c_str(), &count, &words) != TCL_OK || count < 2) {
        PLEK_DEBUG("glt back annotation: dropped a line that is no command: {}", line);
        if (words) Tcl_Free(reinterpret_cast<char*>(words));
        continue;
      }
      // Copied before the free: the word pointers lie in the single block that Tcl_SplitList
      // allocates.
      std::vector<std::string> parts(words, words + count);
      Tcl_Free(reinterpret_cast<char*>(words));
      // A reference into `parts`, so a changed target also ends up in the line rebuilt below.
      std::string& target = parts.back();
      // "~pad" is taken out of a pin's name where the design names the pin
      // without it; a name that names an atom as it stands is kept (this
      // back end's pads are "<pin>~pad"), so no line names nothing.
      std::string stripped = target;
      for (size_t at = stripped.find("~pad"); at != std::string::npos; at = stripped.find("~pad"))
        stripped.erase(at, 4);
      if (stripped != target && !(build.netlist && design_names_atom(*build.netlist, target))) target = stripped;
      // The revision keeps only the clock network of the analyzers: a line
      // for another clock's pin or buffer would name nothing there.
      if (build.netlist && !analyzer_clocks.count(target)) {
        PLEK_DEBUG("glt back annotation: {} drives no clock of the analyzer, its location line is left out", target);
        continue;
      }
      // Recorded under the final name. The periphery and JTAG pin writers check this set and do
      // not place the atom a second time.
      build.location_assigned.insert(target);
      std::string rebuilt;
      for (const std::string& part : parts) rebuilt += (rebuilt.empty() ? "" : " ") + q(part);
      build.line(rebuilt);
    } else if (locations_only) {
      // With locations_only, as the default setting has it, a line that is not a location
      // assignment goes no further.
      continue;
    } else if (const size_t space = line.rfind(' ');
               line.find("CLOCK_SPINE") != std::string::npos && space != std::string::npos) {
      // The target is the last word: from a line ending in "CLOCK_SPINE 3 -to clk" it is clk. A
      // target with a ground substitute is skipped, since the revision does not carry it as a
      // clock.
      const std::string target = line.substr(space + 1);
      if (build.ground_substitutes.count(target)) continue;
      build.line("set_instance_assignment -name GLOBAL_SIGNAL ON -to " + q(target));
      // Noted so that the report pass does not constrain the same signal again and the
      // GLOBAL_SIGNAL OFF pass knows it is global.
      global_signals.insert(target);
      build.line(line);
    } else {
      build.line(line);
    }
  }
}

void write_report_clock_constraints(GLT_REVISION_BUILD& build, const WEP_TABLE_OBJECT& table,
                                    std::set<std::string>& global_signals)
{
  // The table lists a signal as a run of rows, so values are held here until the row that
  // completes it. Rows Name = clk, a Clock Region Constraint and Terminating Spine Index = 5
  // together give the GLOBAL_SIGNAL, CLOCK_REGION and CLOCK_SPINE lines for clk.
  std::string signal, region;
  GLT_BOX acquisition;
  for (const WEP_ROW& row : table) {
    if (row.size() < 2) continue;
    const std::string& key = row[0].get_text();
    const std::string& value = row[1].get_text();
    if (key == "Name") signal = value;
    if (key.find("Clock Region Constraint") != std::string::npos) region = value;
    if (key.find("Terminating Spine Index") == std::string::npos || signal.empty()) continue;
    const std::string cname = strip_fitter_inserted_suffix(build.ground_substitutes, signal);
    // A signal that back annotation has already constrained keeps those lines, and a second record
    // for the same name adds nothing.
    if (!global_signals.insert(cname).second) continue;
    GLT_BOX current;
    try {
      current = parse_sector_region(region);
      // Compared with the name as the report gives it, before the suffix is stripped. Until this
      // record is reached the acquisition box is empty, and an empty box meets no region.
      if (signal == build.acquisition_clock) {
        acquisition = current;
        PLEK_DEBUG("glt clocks: acquisition box {} {} {} {}", acquisition.xmin, acquisition.ymin, acquisition.xmax,
                   acquisition.ymax);
      }
    } catch (const std::out_of_range&) {
      // A region that cannot be parsed counts as empty. Only the overlap test uses the box, so a
      // clock outside the fabric still gets its region and spine lines with the report's own text.
      current = GLT_BOX{};
    }
    build.line("set_instance_assignment -name GLOBAL_SIGNAL ON -to " + q(cname));
    bool regions = true;
    // Clocks inside the fabric are tied to their region only if it meets the acquisition clock's
    // region. Bounds are inclusive: columns 0 to 5 and 5 to 9 meet, 0 to 4 and 5 to 9 do not.
    if (cname.rfind(k_default_fabric, 0) == 0 || cname.rfind(glt_fabric_instance(), 0) == 0) {
      const bool meets = !current.empty() && !acquisition.empty() && current.xmin <= acquisition.xmax &&
                         acquisition.xmin <= current.xmax && current.ymin <= acquisition.ymax &&
                         acquisition.ymin <= current.ymax;
      if (!meets) PLEK_DEBUG("glt clocks: fabric clock {} left unconstrained", cname);
      regions = meets;
    }
    if (regions) {
      PLEK_DEBUG("glt clocks: {} region {} spine {}", cname, region, value);
      build.line("set_instance_assignment -name CLOCK_REGION " + q(region) + " -to " + q(cname));
      build.line("set_instance_assignment -name CLOCK_SPINE " + q(value) + " -to " + q(cname));
    }
    // Cleared so that the next record needs its own Name row before a spine row can write
    // anything.
    signal.clear();
  }
}

void write_glt_clock_constraints(GLT_REVISION_BUILD& build)
{
  // Shared by the three steps below: the import and the report pass add the signals they
  // constrain, and the last step reads the set to decide which sources get an OFF line.
  std::set<std::string> global_signals;
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (cfg_is_on("glt_revision_use_back_annotate_clocks", true) && project) {
    build.back_annotation_file = build.revision + ".zsf.tcl";
    // Reads the clocks of the project's current revision, not of the tap revision, though the file
    // is named after the latter. The name is passed without a folder and read back from
    // build.folder, so the file has to end up in the project folder.
    const GLT_COMMAND command = {
        "zorvant_nlx", project->get_name(), "-c",     project->current_revision(), "--back_annotate",
        "--clocks",    "--spines",          "--file", build.back_annotation_file};
    PLEK_DEBUG("CMD: {}", plek_command_text(command));
    std::vector<PLEK_CHILD_RUN> runs;
    glt_run_child(command, &runs);
    std::string text;
    if (read_file(fs::path(build.folder) / build.back_annotation_file, &text))
      import_back_annotation(build, text, cfg_is_on("glt_revision_import_locs_only", true), global_signals);
  }
  if (cfg_is_on("glt_manual_back_annotate_clocks", true) && project) {
    WEP_REPORT* report = WEP_REPORT::get_report(project->current_revision(), WEP_REPORT_TYPE(WEP_REPORT_FIT, 0));
    WEP_FOLDER_OBJECT* folder = report ? report->get_main_folder_r() : nullptr;
    const WEP_TABLE_OBJECT* table =
        folder ? wep_get_table_by_name(folder, std::string("Place Stage||") + WEP_GLOBAL_SIGNAL_DETAIL_TABLE_NAME)
               : nullptr;
    // Comes after the import, so for a signal found by both the imported lines stand.
    if (table) write_report_clock_constraints(build, *table, global_signals);
  }
  if (!cfg_is_on("glt_global_off_assignments", true) || !build.netlist) return;
  // Outputs that drive at least one global input somewhere in the design. Their loads on other
  // inputs are what the next loop turns global routing off for.
  std::unordered_set<const NLX_ATOM_OTERM*> sources;
  for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (const NLX_ATOM_OTERM* src = in->is_global() ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr)
        sources.insert(src);
  if (sources.empty()) return;
  for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN)) {
    // Sources this node takes through a global input. They decide the form of the line: if there
    // are none, the node can be switched off as a whole, otherwise only source by source, or its
    // real clock would be switched off too.
    std::unordered_set<const NLX_ATOM_OTERM*> own;
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (const NLX_ATOM_OTERM* src = in->is_global() ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr) own.insert(src);
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const NLX_ATOM_OTERM* src = in->is_global() ? nullptr : in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src || !sources.count(src) || own.count(src)) continue;
      // One line covers the node, so its other inputs need no look. With clk on a register's clock
      // input and also on a logic cell's data input, the cell gets OFF and the register gets no
      // line.
      if (own.empty()) {
        build.line("set_instance_assignment -name GLOBAL_SIGNAL OFF -to " + q(name_of(node)));
        break;
      }
      const std::string n = strip_fitter_inserted_suffix(build.ground_substitutes, name_of(src));
      // A source that got no GLOBAL_SIGNAL ON line above needs no OFF line from it to this node.
      if (!global_signals.count(n)) continue;
      const std::string text =
          "set_instance_assignment -name GLOBAL_SIGNAL OFF -from " + q(n) + " -to " + q(name_of(node));
      // Live only if the source is local to the node's own partition; a line that crosses a
      // boundary goes out behind a #, which Tcl reads as a comment.
      build.line(src == in->get_source(NLX_TRAVERSE_LOCAL) ? text : "#" + text);
    }
  }
}

void write_periphery_location_assignments(GLT_REVISION_BUILD& build)
{
  if (!cfg_is_on("glt_extra_location_assignments", false) || !build.netlist) return;
  for (const NLX_ATOM_NODE* node : build.netlist->cnodes(NLX_TRAVERSE_FLATTEN)) {
    // Off by default. Covers periphery atoms other than the IO buffers, at the exact site they
    // hold now.
    if (!CUT_ATOM_UTIL::must_be_in_periphery(node) || node->is_io_ibuf() || node->is_io_obuf()) continue;
    const std::string name = name_of(node);
    if (build.location_assigned.count(name) || !node->is_placed()) continue;
    const auto xyz = location_xyz(build.die_info, node->get_location_index());
    if (!xyz) continue;
    const auto [x, y, n] = *xyz;
    build.line(safe_format("set_location_assignment X{}_Y{}_N{} -to {}", x, y, n, q(name)));
  }
}

// The JTAG link of the analyzer keeps its pins where the design has them:
// its pads and IO buffers, kept by the keep file, are placed on their live
// sites, so the import finds them there and keeps the design's own.
void write_jtag_pin_location_assignments(GLT_REVISION_BUILD& build)
{
  if (!build.netlist) return;
  for (const ZHD_PARTITION* p : partitions(true)) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    NLX_ATOM_NODE* box = netlist && !p->is_top() ? netlist->get_parent_blackbox() : nullptr;
    if (!box) continue;
    NLX_ATOM_BLACKBOX bb(box);
    // For an input the buffer comes before its pad, and for an output likewise the output buffer
    // before the pad it drives; the lines are written in that order.
    std::vector<const NLX_ATOM_NODE*> pins;
    for (const NLX_ATOM_ITERM* in : box->iterms()) {
      const NLX_ATOM_OTERM* src =
          glt_is_jtag_port_name(bb.get_name(in)) ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
      const NLX_ATOM_NODE* buffer = src ? src->get_my_node() : nullptr;
      // A JTAG input fed by logic instead of an input buffer has no pin to place.
      if (!buffer || !buffer->is_io_ibuf()) continue;
      pins.push_back(buffer);
      for (const NLX_ATOM_ITERM* pad_in : buffer->iterms())
        if (const NLX_ATOM_OTERM* pad = pad_in->get_source(NLX_TRAVERSE_FLATTEN))
          if (pad->get_my_node() && pad->get_my_node()->is_io_pad()) pins.push_back(pad->get_my_node());
    }
    for (const NLX_ATOM_OTERM* out : box->oterms())
      if (glt_is_jtag_port_name(bb.get_name(out)))
        if (const NLX_ATOM_NODE* pad = jtag_output_pad(out)) {
          for (const NLX_ATOM_ITERM* pad_in : pad->iterms())
            if (const NLX_ATOM_OTERM* buffer = pad_in->get_source(NLX_TRAVERSE_FLATTEN))
              if (buffer->get_my_node() && buffer->get_my_node()->is_io_obuf()) pins.push_back(buffer->get_my_node());
          pins.push_back(pad);
        }
    for (const NLX_ATOM_NODE* pin : pins) {
      const std::string name = name_of(pin);
      // The insert is test and record in one: an atom placed by the back annotation is skipped,
      // and so is a pin reached through a second box.
      if (!pin->is_placed() || !build.location_assigned.insert(name).second) continue;
      const auto xyz = location_xyz(build.die_info, pin->get_location_index());
      if (!xyz) continue;
      const auto [x, y, n] = *xyz;
      build.line(safe_format("set_location_assignment X{}_Y{}_N{} -to {}", x, y, n, q(name)));
    }
  }
}

// ------------------------------------------------------------ driver

bool glt_write_revision_files(GLT_REVISION_BUILD& build, std::string* why)
{
  // Fills `build` and writes the files but does not run the script. Returns false with `why` set
  // when no design is loaded, the tap file is absent, the routing cannot be saved or the script
  // cannot be written.
  GEN_PROFILER profile(PLEK_TAG, "glt_create_revision");
  const ZHD_PROJECT* project = zhd_get_open_project();
  TREN_ENV* env = TREN_ENV::get_env();
  const ZHD_DESIGN* zdesign = design();
  if (!project || !env || !zdesign) {
    *why = "no design is loaded";
    return false;
  }
  build.folder = project->get_directory();
  std::error_code ec;
  // Checked before any script line or file is made, so a wrong name leaves nothing behind.
  if (!fs::is_regular_file(fs::path(build.folder) / build.glt_file, ec)) {
    *why = safe_format("the tap file \"{}\" does not exist in the project folder", build.glt_file);
    return false;
  }
  const bool debug = cfg_is_on("eco_recompile_debug", false) || cfg_is_on("glt_debug", false);
  build.compress = cfg_is_on("glt_compress_revision", false);
  if (debug) debug_dump_netlist("glt_create_revision", false);
  Tcl_Interp* interp = obik_get_interpreter();
  // Needs an interpreter to run the command in; without one the drawing is skipped and the
  // revision is still made.
  if (cfg_is_on("glt_create_revision_dump_svg", true) && interp)
    obik_tcl_eval_words(interp, {"eco", "dump_svg", "glt_create_revision.svg"});

  // The project file's current revision stays the user's throughout: the
  // script names every revision it opens, and the tap revision is opened
  // by name instead of being made the project's current one, so a flow
  // killed at any point leaves the project opening as it did.
  build.line("project_open " + q(project->get_name()) + " -revision " + q(project->current_revision()));
  // The catch lets the script go on when there is no earlier revision of that name to delete.
  build.line("catch {delete_revision -remove_results " + q(build.revision) + "}");
  build.line("create_revision " + q(build.revision) + " -based_on " + q(project->current_revision()));
  build.line("project_close");
  // Reopened on the new revision, so the assignments that follow land there and not in the
  // revision it was based on.
  build.line("project_open " + q(project->get_name()) + " -revision " + q(build.revision));
  // Pins of a JTAG link the design lacks travel with the revision's export.
  build.new_jtag_pins = glt_design_lacks_jtag_link();
  // Off by default. The two hashes are joined by a comma and become the IP line of the keep file.
  if (cfg_is_on("glt_keep_emif_ip", false))
    build.keep_ip_list = md5_hex("External Memory Interfaces (EMIF) IP") + "," +
                         md5_hex("External Memory Interfaces Hollin Calibration IP");
  build.line("set_global_assignment -name USE_GLINTRACE_FILE " + q(build.glt_file));
  build.line("set_global_assignment -name ENABLE_GLINTRACE ON");
  build.line("set_global_assignment -name DNC_CUT_COMMAND GLT");
  // The revision name is a project name (letters, digits, _ and -), so it
  // stands inside the quotes as it is.
  build.line(safe_format(
      "set_global_assignment -name INI_VARS \"[get_global_assignment -name INI_VARS];sta_do_not_show_sdc_errors;{}"
      "zhd_skip_check_design=on;zhd_disable_dangling_port_checks=on;zhd_allow_empty_pr=on;"
      "zis_allow_any_empty_partition=on;zis_force_empty_partition=on;{}zis_empty_user_keep=FILE:{}.syn.empty;\"",
      cfg_is_on("glt_disallow_wiv", false) ? "tren_disallow_wiv=on;" : "",
      build.new_jtag_pins ? safe_format("{}=on;", GLT_EXPORT_JTAG_PINS) : std::string(), build.revision));
  // Empties the partitions other than the debug ones. The top partition is addressed as "|" and
  // the others by instance path.
  if (cfg_is_on("glt_revision_use_empty", true))
    for (const ZHD_PARTITION* p : partitions(false))
      build.line("set_instance_assignment -name EMPTY ON -to " +
                 (p->is_top() ? std::string("|") : q(p->get_instance_path())));

  // Set before the writers run: most of them take a null netlist as a sign to write nothing.
  build.netlist = env->get_atom_netlist();
  if (!build.netlist) PLEK_INTERNAL_ERROR("netlist");
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  build.die_info = device->get_die_info();
  if (!build.die_info) PLEK_INTERNAL_ERROR("die_info");
  build.grid_width = build.die_info->get_width();
  build.grid_height = build.die_info->get_height();

  write_glt_fabric_region(build);
  if (cfg_is_on("glt_revision_other_mbx_constraints", true)) write_mbx_location_constraints(build);
  // Must come before the clock constraints, which skip grounded signals and look for the
  // acquisition clock by what this step records.
  if (cfg_is_on("glt_use_custom_empty_file", true)) write_glt_empty_keep_file(build);
  // Must come before the two location writers, which leave out the atoms whose locations were
  // imported here.
  write_glt_clock_constraints(build);
  write_periphery_location_assignments(build);
  write_jtag_pin_location_assignments(build);
  if (cfg_is_on("glt_save_top_routing", true)) {
    // The same name, revision plus .fit.rt, is what the begin hook of glt_init_compile looks for
    // when the revision is compiled.
    const std::string file = build.revision + ".fit.rt";
    const PLEK_DNC::TOP_ROUTING_OUTCOME saved =
        PLEK_DNC::save_top_routing_file((fs::path(build.folder) / file).string());
    // Unlike the other side files, a routing file that cannot be saved ends the creation, and the
    // script is then not written.
    if (!saved.ok) {
      *why = safe_format("the top-level routing cannot be saved to {}: {}", file, saved.why);
      return false;
    }
    build.side_files.push_back(file);
  }
  if (cfg_is_on("glt_clean_sdc", false)) build.line("remove_all_global_assignments -name SDC_FILE");
  if (cfg_is_on("glt_clean_revision", true))
    build.line("remove_all_global_assignments -name PRESERVE_UNUSED_XCVR_CHANNEL");
  if (cfg_is_on("glt_disable_auto_global", true)) build.line("set_global_assignment -name AUTO_GLOBAL_CLOCK OFF");
  // The shell that runs the script keeps assignments in memory until the
  // project is closed: closing it writes the revision's settings file.
  build.line("project_close");
  // Written last, so a failure in the steps above leaves no new script to run.
  return write_file(build.folder, build.revision + ".tcl", build.script, why);
}

bool glt_create_revision_files_and_run(const std::string& revision, const std::string& tap_file, std::string* why)
{
  GLT_REVISION_BUILD build;
  build.revision = revision;
  build.glt_file = tap_file;
  // On failure `why` is already set and no child is started.
  if (!glt_write_revision_files(build, why)) return false;
  const GLT_COMMAND command = {"zorvant_fit", "-t", revision + ".tcl"};
  PLEK_DEBUG("CMD: {}", plek_command_text(command));
  std::vector<PLEK_CHILD_RUN> runs;
  // When not even one run was recorded there is no outcome to quote, hence the fixed message;
  // otherwise the last run tells what went wrong.
  if (!glt_run_child(command, &runs)) {
    *why = runs.empty() ? std::string("the revision script could not be run") : runs.back().outcome_text();
    return false;
  }
  // Removes the script and the back annotation file after a successful run. The side files stay,
  // since the compile of the revision still reads them. Errors in removing are ignored.
  if (cfg_is_on("glt_create_revision_cleanup", false)) {
    std::error_code ec;
    fs::remove(fs::path(build.folder) / (revision + ".tcl"), ec);
    if (!build.back_annotation_file.empty()) fs::remove(fs::path(build.folder) / build.back_annotation_file, ec);
  }
  return true;
}
