// The developer dumps of the edit context: dump_lab writes what sits in one
// LAB (every port of every atom with its mapping, delay, slack and routing
// elements), dump_svg draws the placed design (through the floorplan SVG writer)
// coloured by partition with the most critical connections and the tap
// connections. Neither changes the
// design; both write their file under a temporary name and rename it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "legality/r7m.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_get_info.h"
#include "plek_eco_reports.h"
#include "plek_eco_lur.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_gui_report.h"
#include "plek_svg.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Callers dereference the result without a check of their own; a missing device and a device
// without die data both end in the internal error here.
const DEV_DIE_INFO* current_die_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die) PLEK_INTERNAL_ERROR("die");
  return die;
}

// Writes `text` to `path` through a temporary file renamed over it; empty
// when done, else why not.
std::string write_whole_file(const std::string& path, const std::string& text)
{
  namespace fs = std::filesystem;
  const fs::path target(path);
  // The temporary file sits beside the target, for example "lab.txt.tmp" for "lab.txt", so the
  // rename stays within one folder. A leftover file of that name is truncated when it is opened.
  const fs::path temporary = target.string() + ".tmp";
  {
    // The inner block closes the stream before the rename below; renaming a file that is still
    // open fails on some platforms.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create \"" + temporary.string() + "\"";
    out << text;
    // Output is buffered, so a full disk may show only once the data is pushed out. Without this
    // flush the test that follows could pass on text that was never written.
    out.flush();
    if (!out) {
      // The stream is closed before the half-written file is removed, and the removal's own error
      // is dropped so that the caller hears of the write failure.
      out.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return "cannot write \"" + temporary.string() + "\"";
    }
  }
  std::error_code error;
  // The target changes only at this point, after the whole text has been written; the failure
  // returns above leave an earlier file of that name as it was.
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return "cannot rename \"" + temporary.string() + "\" to \"" + path + "\": " + error.message();
  }
  return {};
}

// ------------------------------------------------------------ LAB dump

struct LAB_DUMP_NAMES {
  // Both members are handed to the name formatter on every call. One object serves the input and
  // the output lines of a dump, so the formatter works with the same tokens and parents
  // throughout.
  std::map<const ARX_INSTANCE_NAME*, std::string> tokens;
  std::vector<const ARX_INSTANCE_NAME*> parents;

  // Builds "node:TYPE[index]", where the node part is the formatted instance name, or the numeric
  // atom id when the node has no instance name.
  std::string port(const NLX_ATOM_TERM* t, const std::string& type_name)
  {
    const NLX_ATOM_NODE* node = t->get_my_node();
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    const std::string node_text =
        name ? format_lab_dump_instance_name(tokens, parents, name) : std::to_string(node->get_id());
    return safe_printf("%s:%s[%d]", node_text.c_str(), type_name.c_str(), int(t->get_literal_index()));
  }
};

// Joins the names of the mapped symbols with slashes, so symbols A and B give "A/B". Without a
// legality interface, or for a port with no mapping, the text is empty and the column stays blank.
std::string mapping_text(const R7M_INTERFACE* r7m, const NLX_ATOM_TERM* t)
{
  std::string out;
  if (!r7m) return out;
  for (const R7M_SYMBOL& symbol : r7m->get_atom_mapping(t)) {
    if (!out.empty()) out += '/';
    out += symbol.name;
  }
  return out;
}

// Asks the engine for the delays of the connection and takes the `max` of the last entry stored
// for this port. Each way of finding nothing gives 0, so a 0 in the dump can mean either no delay
// or no data.
int32_t connection_delay(LUR& engine, NLX_ATOM_ITERM* iterm)
{
  LUR_DELAY_MAP delays;
  if (!engine.get_current_delays_for_connection(iterm, delays)) return 0;
  auto it = delays.find(iterm);
  if (it == delays.end() || it->second.empty()) return 0;
  return it->second.back().max;
}

// The routing elements from a sink record towards its root (the root never).
std::string sink_path_text(const NLX_RE_ROUTING& routing, int32_t sink)
{
  std::string out;
  // The root is the record whose parent is -1, and the second test stops before it. With records 7
  // -> 4 -> 2 -> root, the elements of 7, 4 and 2 are written in that order, and records that are
  // no routing elements are passed over.
  for (int32_t r = sink; r != -1 && routing.get_parent(r) != -1; r = routing.get_parent(r)) {
    if (!routing.is_routing_element(r)) continue;
    if (!out.empty()) out += " -> ";
    out += std::to_string(routing.element_gid(r));
  }
  return out;
}

// Builds the whole dump in memory: first the atoms of the tile are collected by sub-location, then
// one pass writes the input ports and a second pass the output ports, both in rising sub-location
// order. The caller has already checked that x and y lie on the device.
std::string lab_dump_text(PLEK_ECO_LUR& lur, int x, int y)
{
  const DEV_DIE_INFO* die = current_die_info();
  PLACE_DB* db = PLACE_DB::get();
  NLX_RE_ROUTING* routing = get_chip_routing();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  // The placement database is brought up to date before any lookup; the atoms read below would
  // otherwise reflect an earlier placement.
  db->update(false);
  const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  // Without timing every port shows the no-slack value.
  const bool timed = get_timing_netlist(false) != nullptr;
  LAB_DUMP_NAMES names;
  std::vector<NLX_ATOM_NODE*> atoms(60, nullptr);
  for (int sub = 0; sub < 60; ++sub) {
    // A sub-location that the tile does not have yields the illegal id and keeps its null entry,
    // which both passes skip just like an empty location.
    const DEV_GID gid = die->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, sub);
    if (gid != DEV_ILLEGAL_GLOBAL_ID) atoms[size_t(sub)] = db->get_atom(gid);
  }
  std::string out = "sub, input, delay, setup_slack, routing\n";
  for (int sub = 0; sub < 60; ++sub) {
    NLX_ATOM_NODE* atom = atoms[size_t(sub)];
    if (!atom) continue;
    for (NLX_ATOM_ITERM* t : atom->iterms()) {
      const int32_t delay = connection_delay(lur.engine(), t);
      // Slack is asked for only when a timing netlist exists; the fixed value is the same one that
      // the critical-connection drawing discards.
      const int32_t slack = timed ? iterm_worst_slack(t) : -2147483647;
      const std::string input = names.port(t, nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())));
      const std::string mapping = mapping_text(r7m, t);
      // There is one line per sink record, so an input with two records appears twice, with the
      // same delay and slack but its own path, and an input with no record does not appear.
      for (int32_t sink : routing->find_sink_records(t)) {
        const std::string path = sink_path_text(*routing, sink);
        out += safe_format("{}, {}, {}, {}, {}, {}\n", sub, input, mapping, delay, slack, path);
        PLEK_DEBUG("{}, {}, {}, {}, {}", sub, input, delay, slack, path);
      }
    }
  }
  for (int sub = 0; sub < 60; ++sub) {
    NLX_ATOM_NODE* atom = atoms[size_t(sub)];
    if (!atom) continue;
    for (NLX_ATOM_OTERM* o : atom->oterms()) {
      out += safe_format("{}, {}, {}", sub, names.port(o, nlx_output_port_name(DB_OUTPUT_PORT_TYPE(o->get_port_type()))),
                         mapping_text(r7m, o));
      // Only the direct children of the source record are listed, that is, the first routing
      // elements after the output. Unlike an unrouted input, an output without a source record
      // still gets its line.
      const int32_t root = routing->find_source_record(o);
      if (root != -1)
        for (int32_t child = routing->get_first_child(root); child != -1; child = routing->get_next_sibling(child))
          if (routing->is_routing_element(child)) out += ", " + std::to_string(routing->element_gid(child));
      out += "\n";
    }
  }
  return out;
}

bool parse_dump_lab(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string x_word = eco_word_arg(args, 1);
  const std::string y_word = eco_word_arg(args, 2);
  const int x = signed_word(x_word);
  const int y = signed_word(y_word);
  // -1 is what signed_word returns for text that is no number, so a literal -1 is refused here
  // too. Other negative numbers, such as -5, pass this test and are caught by the range check
  // below.
  if (x == -1 || y == -1) {
    PLEK_DEBUG("Invalid location {} {}", x_word, y_word);
    return query_word_fail(interp, "dump_lab",
                           "the location \"" + x_word + " " + y_word + "\" is not two tile coordinates x y");
  }
  const RGV_PLACE_INFO* place = current_die_info()->get_place_info();
  // Coordinates count from 0, so the width and height are themselves out of range: on a device 10
  // tiles wide X9 is accepted and X10 refused.
  if (x < 0 || y < 0 || x >= place->get_width() || y >= place->get_height())
    return query_word_fail(interp, "dump_lab",
                           safe_format("the device has no tile X{} Y{} (its tiles run from X0 Y0 to X{} Y{})", x, y,
                                       place->get_width() - 1, place->get_height() - 1));
  std::string file = eco_word_arg(args, 3);
  if (file.empty()) file = "lab.txt";
  const std::string problem = write_whole_file(file, lab_dump_text(lur, x, y));
  if (!problem.empty()) return query_word_fail(interp, "dump_lab", problem);
  // The result is the name of the file written, which tells a script the default name when it gave
  // none.
  set_query_text(interp, file);
  return true;
}

// ------------------------------------------------------------ SVG dump

constexpr QRgb k_partition_colours[30] = {
    0xFF00BFFF, 0xFF00008B, 0xFF483D8B, 0xFF7B68EE, 0xFF8A2BE2, 0xFF800080,
    0xFFDA70D6, 0xFFFF00FF, 0xFFFF1493, 0xFFB03060, 0xFFDC143C, 0xFFF08080,
    0xFFFF4500, 0xFFFFA500, 0xFFF4A460, 0xFFF0E68C, 0xFF808000, 0xFF8B4513,
    0xFFFFFF00, 0xFF9ACD32, 0xFF7CFC00, 0xFF90EE90, 0xFF8FBC8F, 0xFF228B22,
    0xFF00FF7F, 0xFF00FFFF, 0xFF008B8B, 0xFF1E90FF, 0xFF0000FF, 0xFF808080,
};
constexpr QRgb k_critical_colour = 0xFFFF0000;
constexpr QRgb k_tap_local = 0xFFFFFFFF;
constexpr QRgb k_tap_foreign = 0xFFFFA500;

struct SVG_SWITCHES {
  bool crit_paths = true;
  bool tap_paths = true;
};

// Splits the text at commas and clears the flag of each known item. Both drawings are on by
// default, so an empty text keeps them, and unknown items are ignored. Items must match exactly:
// in "hide_crit_paths, hide_tap_paths" the blank stops the second from being recognised.
SVG_SWITCHES parse_svg_switches(const std::string& text)
{
  SVG_SWITCHES s;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // The last item has no comma after it, so the end of the text stands in for one; the next
    // start is then size + 1, which ends the loop.
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    if (item == "hide_crit_paths") s.crit_paths = false;
    if (item == "hide_tap_paths") s.tap_paths = false;
    start = comma + 1;
  }
  return s;
}

// The centre of a placed node's mark (its slot in its cell); none when it
// is not on a place location.
std::optional<std::pair<float, float>> svg_cell_centre(const DEV_DIE_INFO* die, const NLX_ATOM_NODE* node)
{
  const uint32_t gid = node->get_location_index();
  // The id is unsigned, so the cast also rejects values from 0x80000000 upwards, beside the
  // unplaced marker itself.
  if (gid == NLX_LOCATION_UNPLACED || int32_t(gid) < 0) return std::nullopt;
  const std::optional<std::tuple<int, int, int>> xyz = location_xyz(die, gid);
  if (!xyz) return std::nullopt;
  const SVG_ATOM_MARK mark = atom_mark_box(std::get<0>(*xyz), std::get<1>(*xyz), std::get<2>(*xyz));
  // The midpoint of the box on each axis: a mark from 2 to 4 has its centre at 3.
  return std::pair<float, float>((mark.x0 + mark.x1) / 2, (mark.y0 + mark.y1) / 2);
}

void add_svg_line(SVG_SCENE& scene, std::pair<float, float> from, std::pair<float, float> to, QRgb colour,
                  int16_t arrow)
{
  scene.lines.push_back({SVG_SEGMENT{from.first, from.second, to.first, to.second, colour, arrow}});
}

// Nodes coloured by partition: a node that several partitions' walks reach
// keeps the colour of the last.
void draw_partitions(SVG_SCENE& scene, const DEV_DIE_INFO* die, const ZHD_DESIGN& design)
{
  std::map<const NLX_ATOM_NODE*, QRgb> colour;
  size_t index = 0;
  for (const auto& partition : design.partitions()) {
    // The index moves on for partitions without a netlist too, so a colour depends only on the
    // partition's place in the list. The palette repeats after 30: partition 30, counted from 0,
    // gets the colour of partition 0.
    const QRgb c = k_partition_colours[index++ % 30];
    if (NLX_ATOM_NETLIST* netlist = partition->get_netlist())
      for (const NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) colour[node] = c;
  }
  const ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  if (!root || !root->get_netlist()) return;
  // Marks are made from the root partition's netlist, and the map only supplies colours. A placed
  // node that no walk reached takes palette entry 0, the same colour as the first partition.
  scene.atoms = placed_atom_marks(*root->get_netlist(), die, [&](const NLX_ATOM_NODE& node) {
    const auto found = colour.find(&node);
    return found == colour.end() ? k_partition_colours[0] : found->second;
  });
}

// The ten placed connections with the worst setup slack, red arrows.
void draw_critical_connections(SVG_SCENE& scene, const DEV_DIE_INFO* die, NLX_ATOM_NETLIST& netlist)
{
  std::vector<std::pair<int32_t, const NLX_ATOM_ITERM*>> slacks;
  for (const NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    // Both ends must have a centre before a connection is kept; the drawing loop at the end
    // dereferences the two centres without testing them again.
    if (!svg_cell_centre(die, node)) continue;
    for (const NLX_ATOM_ITERM* t : node->iterms()) {
      const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!source || !svg_cell_centre(die, source->get_my_node())) continue;
      const int32_t slack = iterm_worst_slack(t);
      // The two extreme values stand for no usable slack. The negative one would otherwise sort to
      // the front and push real connections out of the ten.
      if (slack == 2147483647 || slack == -2147483647) continue;
      slacks.emplace_back(slack, t);
    }
  }
  // Ascending order puts the most negative slack first, and the stable sort keeps connections of
  // equal slack in netlist order, so the choice of the ten is repeatable for the same walk.
  std::stable_sort(slacks.begin(), slacks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (slacks.size() > 10) slacks.resize(10);
  for (const auto& [slack, t] : slacks)
    add_svg_line(scene, *svg_cell_centre(die, t->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node()),
                 *svg_cell_centre(die, t->get_my_node()), k_critical_colour, 4);
}

// The data inputs of the acquisition registers of the partitions under
// rework, from their drivers: white when the driver is in the same
// partition, orange when it comes from another.
void draw_tap_connections(SVG_SCENE& scene, const DEV_DIE_INFO* die, const ZHD_DESIGN& design)
{
  // Remembers the registers already handled, so one that turns up under more than one partition
  // gets a single line.
  std::set<const NLX_ATOM_NODE*> drawn;
  for (const auto& partition : design.partitions()) {
    NLX_ATOM_NETLIST* netlist = partition->get_netlist();
    if (!netlist || !partition->is_rework()) continue;
    for (const NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
      if (!node->is_ff() || node->is_port()) continue;
      const ARX_INSTANCE_NAME* name = node->get_instance_name();
      // Registers are chosen by name alone: the short path must contain "acq_data_in", and a
      // register without an instance name is left out.
      if (!name || name->get_short_hpath().find("acq_data_in") == std::string::npos) continue;
      const NLX_ATOM_ITERM* data = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0);
      const NLX_ATOM_OTERM* source = data ? data->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
      // An input tied to the ground output of its driver's netlist is treated like an undriven
      // one, since there is no real source to draw from.
      if (!source || source == source->get_my_node()->get_parent_netlist()->get_gnd_oterm()) continue;
      if (!drawn.insert(node).second) continue;
      const auto from = svg_cell_centre(die, source->get_my_node());
      const auto to = svg_cell_centre(die, node);
      if (!from || !to) continue;
      // The flattened and the local lookup agree when the driver is found inside the partition's
      // own netlist. When they differ, or the local one finds nothing, the connection comes from
      // outside and is drawn orange.
      add_svg_line(scene, *from, *to, source == data->get_source(NLX_TRAVERSE_LOCAL) ? k_tap_local : k_tap_foreign, 0);
    }
  }
}

// Runs every check before it draws, then fills one scene in steps and writes it in a single go, so
// a refusal leaves no file behind. The partition marks are assigned to the scene, while the two
// connection drawings append lines to it.
bool parse_dump_svg(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string file = svg_file_name_of(eco_word_arg(args, 1));
  const SVG_SWITCHES switches = parse_svg_switches(eco_word_arg(args, 2));
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return query_word_fail(interp, "dump_svg", "the loaded design has no partitions to draw");
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  // Timing is needed only for the red arrows; with hide_crit_paths the design can be drawn without
  // a timing netlist.
  if (switches.crit_paths && !get_timing_netlist(false))
    return query_word_fail(interp, "dump_svg",
                           no_timing_refusal("no critical path can be drawn (hide_crit_paths leaves them out)"));
  const DEV_DIE_INFO* die = current_die_info();
  DRAW_STATE* state = ensure_draw_state();
  if (!state) PLEK_INTERNAL_ERROR("state");
  SVG_SCENE scene;
  draw_partitions(scene, die, *design);
  if (switches.crit_paths) draw_critical_connections(scene, die, *netlist);
  if (switches.tap_paths) draw_tap_connections(scene, die, *design);
  const std::string problem = write_whole_file(file, write_svg(layout_svg_canvas(*state, scene, nullptr)));
  if (!problem.empty()) return query_word_fail(interp, "dump_svg", problem);
  return true;
}

const PLEK_ECO_WORD k_dump_words[] = {
    {"dump_lab", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_dump_lab},
    {"dump_svg", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_dump_svg},
};
PLEK_REGISTER_ECO_WORDS(k_dump_words);

}  // namespace
