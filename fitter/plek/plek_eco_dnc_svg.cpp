// The floorplan picture of a divide-and-conquer compile.
#include "plek_eco_dnc_svg.h"
#include "plek_eco_dnc_helpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_stages.h"
#include "plek_gui_report.h"
#include "plek_svg.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Paints the device as an SVG picture, with fills showing who owns the atoms at each location.
// Atoms get a colour from a table kept for the whole process or else from their netlist, and equal
// neighbours in a column merge into runs. Shapes go onto the canvas in drawing order: partition
// outlines, then runs, then the optional timing paths parsed from a report. Netlist colours are
// handed out anew in each call, while an atom keeps the colour it was first given.
constexpr float k_io_gap = 13.0f;

// The colour an atom id was first drawn in, for the life of the process.
std::unordered_map<uint32_t, std::string>& node_colour_table()
{
  static std::unordered_map<uint32_t, std::string> table;
  return table;
}

// Settles which atom shows where several share a location: white beats gold, and gold beats every
// palette colour. Only the order of the numbers matters. Palette colours tie, and since the caller
// replaces only on a strictly higher rank, the first atom found then wins.
int rank_of(const std::string& colour)
{
  if (colour == "white") return 99;
  if (colour == "gold") return 97;
  return 87;
}

std::string short_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : std::string("none");
}

// The node's value of an integer trait, else the trait's default.
std::optional<int64_t> trait_value_or_default(const NLX_ATOM_NODE* node, const OWLT::DETAIL::DEFINITION& def)
{
  const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::VALUE* v = table.find_value(def, node);
  if (!v && def.default_value()) v = &*def.default_value();
  if (!v) return std::nullopt;
  // Either integer width is accepted. A value of another type counts as none, as does a trait with
  // neither a value nor a default.
  if (const int32_t* i = std::get_if<int32_t>(v)) return *i;
  if (const int64_t* l = std::get_if<int64_t>(v)) return *l;
  return std::nullopt;
}

// The integer after the token's first character (leading blanks, a sign and
// trailing text allowed); -1 when there is none or it does not fit an int.
int parse_int_field(const std::string& token)
{
  if (token.size() < 2) return -1;
  const char* begin = token.c_str() + 1;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
  // good number.
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  // An end that has not moved means no digits were found. The INT bounds matter where long is
  // wider than int.
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  return int(v);
}

// The box shape of a grid box (inclusive corners) widened for the IO columns.
SVG::BOX grid_box(int x1, int y1, int x2, int y2, const std::vector<int32_t>& io_columns, const std::string& style)
{
  // Corners are inclusive, so the far edges get one more unit: column 5 alone spans 5 to 6. The 1
  // is added after widening, so an IO column is drawn one unit wide and its gap stays empty beside
  // it.
  return SVG::BOX{PLEK_DNC::dnc_svg_widen_x(int16_t(x1), io_columns), float(int16_t(y1)),
                  PLEK_DNC::dnc_svg_widen_x(int16_t(x2), io_columns) + 1.0f, float(int16_t(y2)) + 1.0f, style};
}

// A stretch of one column, with y1 and y2 both inclusive, as grid_box expects.
struct COLOUR_RUN {
  int x = 0, y1 = 0, y2 = 0;
  std::string colour;
};

}  // namespace

const std::vector<std::string>& PLEK_DNC::dnc_svg_palette()
{
  // The order is significant, since dump_svg indexes this list by partition id. Plain "white" and
  // "gold" must stay out of it, or rank_of would take a partition for virtual pins or the top.
  static const std::vector<std::string> palette{
      "deepskyblue",    "greenyellow", "violet",         "purple",        "coral",          "red",
      "cornflowerblue", "bisque",      "darkolivegreen", "darkorchid",    "aqua",           "crimson",
      "aquamarine",     "azure",       "beige",          "black",         "blanchedalmond", "blue",
      "blueviolet",     "brown",       "burlywood",      "cadetblue",     "chartreuse",     "chocolate",
      "aliceblue",      "cornsilk",    "cyan",           "darkblue",      "darkcyan",       "darkgoldenrod",
      "darkgray",       "darkgreen",   "darkgrey",       "darkkhaki",     "darkmagenta",    "darkorange",
      "darkred",        "darksalmon",  "darkseagreen",   "darkslateblue", "darkslategray",  "darkslategrey",
      "darkturquoise",  "darkviolet",  "deeppink",       "dimgray",       "dimgrey",        "dodgerblue",
      "firebrick",      "floralwhite", "forestgreen",    "fuchsia",       "gainsboro",      "ghostwhite",
      "goldenrod",      "gray",        "green",          "antiquewhite"};
  return palette;
}

float PLEK_DNC::dnc_svg_widen_x(int x, const std::vector<int32_t>& io_columns)
{
  float out = float(x);
  for (int32_t c : io_columns) {
    // The early stop relies on an ascending list. With IO columns 0 and 40, x 0 stays 0, x 10
    // becomes 23 and x 41 becomes 67; a column is not shifted by its own gap.
    if (!(c < x)) break;
    out += k_io_gap;
  }
  return out;
}

std::vector<PLEK_DNC::DNC_CRIT_POINT> PLEK_DNC::parse_crit_path_points(const std::string& report)
{
  std::vector<DNC_CRIT_POINT> points;
  std::istringstream in(report);
  std::string line;
  int path = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    // Headers are looked for only outside a block, and the header line itself yields no point.
    // Paths are numbered by counting headers, so the first one in the report becomes path 1.
    if (!inside) {
      if (line.find("; data path") != std::string::npos) {
        inside = true;
        ++path;
      }
      continue;
    }
    if (line.empty()) {
      inside = false;
      continue;
    }
    const std::vector<std::string> fields = dnc_split_fields(line, ";");
    if (fields.size() < 8) continue;
    int x = -1, y = -1;
    // A location such as LAB_X12_Y7_N30 gives x 12 and y 7. A later token starting with X or Y
    // overwrites the earlier value, even with -1 when no number follows.
    for (const std::string& token : dnc_split_fields(fields[6], "_ ")) {
      if (token.starts_with("X")) x = parse_int_field(token);
      if (token.starts_with("Y")) y = parse_int_field(token);
    }
    // Lines lacking either coordinate are dropped. The struct holds y before x, so the order in
    // the braces matters.
    if (x != -1 && y != -1) points.push_back({path, y, x});
  }
  return points;
}

void PLEK_DNC::append_crit_path_lines(SVG_CANVAS& canvas, const std::vector<DNC_CRIT_POINT>& points)
{
  DNC_CRIT_POINT previous;
  for (const bool worst_pass : {false, true})
    for (const DNC_CRIT_POINT& p : points) {
      if ((p.path == 1) != worst_pass) continue;
      // A repeated location still hands its path number on. If path 2 ends at 5,7 and path 3
      // starts there, the next point of path 3 is joined from 5,7.
      if (p.x == previous.x && p.y == previous.y) {
        previous.path = p.path;
        continue;
      }
      PLEK_DEBUG("DNC_CRIT_PATH path_id={} x={} y={}", p.path, p.x, p.y);
      // The first point has nothing before it, and a change of path starts a new line instead of
      // linking the two paths.
      if (previous.x != -1 && previous.path == p.path)
        canvas.shapes.push_back(SVG::LINE{float(previous.x), float(previous.y), float(p.x), float(p.y), 0, 4,
                                          safe_format("stroke:rgb({},0,0);stroke-width:1;", p.path == 1 ? 255 : 0)});
      previous = p;
    }
}

std::string PLEK_DNC::dump_svg(const std::string& path)
{
  // Being switched off counts as success, so callers get the same empty string as for a written
  // picture.
  if (!cfg_is_on("dnc_dump_svg", true)) return {};
  const bool debug = cfg_is_on("dnc_debug", false);
  PLACE_DB* place_db = PLACE_DB::get();
  if (!place_db) return "no placement database is loaded";
  const DRAW_STATE* state = ensure_draw_state();
  if (!state) return "no device is loaded to draw on";
  const std::vector<int32_t>& io_columns = state->device.io_columns;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design || !design->get_top_partition()) return "no design is loaded";

  // Netlist colours: the top gold, the partitions from the palette.
  const std::vector<std::string>& palette = dnc_svg_palette();
  std::unordered_map<const NLX_ATOM_NETLIST*, std::string> colour_of;
  uint32_t next = 0;
  auto partition_colour = [&](const NLX_ATOM_NETLIST* netlist) -> std::string {
    if (auto it = colour_of.find(netlist); it != colour_of.end()) return it->second;
    std::string colour;
    // A netlist without a parent black box is the top. Once the palette is used up, all further
    // netlists share its first colour.
    if (!netlist->get_parent_blackbox())
      colour = "gold";
    else if (next < palette.size())
      colour = palette[next++];
    else
      colour = palette[0];
    colour_of.emplace(netlist, colour);
    return colour;
  };
  // The colour of a node as the table holds it (its entries stay where
  // they are while others are added).
  auto node_colour = [&](const NLX_ATOM_NODE* node) -> const std::string& {
    auto& table = node_colour_table();
    // The table is asked first, so a colour recorded earlier wins even over the virtual pin and
    // top rules below.
    if (auto it = table.find(node->get_id()); it != table.end()) return it->second;
    std::string colour;
    if (dnc_is_flow_vpin(node))
      colour = "white";
    else {
      const NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
      if (!netlist) PLEK_INTERNAL_ERROR("pnetlist");
      colour = partition_colour(netlist);
      if (colour == "gold" && debug)
        PLEK_DEBUG("DNC_SVG: top_node id={} xy={},{} name={}", node->get_id(),
                   int32_t(place_db->get_base_xy_from_atom(node).first),
                   int32_t(place_db->get_base_xy_from_atom(node).second), short_name(node));
    }
    return table.emplace(node->get_id(), std::move(colour)).first->second;
  };

  // Colours recorded for the nodes of the top (the partition id less one).
  NLX_ATOM_NETLIST* top = design->get_top_partition()->get_netlist();
  const OWLT::DETAIL::DEFINITION* trait =
      OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_definition(OWLT::OBJECT_KIND::NODE, "dnc_partition_id");
  if (top && trait)
    for (const NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_LOCAL)) {
      const std::optional<int64_t> r = trait_value_or_default(node, *trait);
      if (!r || *r < 0) continue;
      // Must run before any location is drawn, so that top atoms with a partition id show that
      // partition's colour instead of gold. Ids wrap around the 58 colours: 58 gives the first
      // again. An atom already in the table keeps its colour.
      node_colour_table().emplace(node->get_id(), palette[size_t(*r) % palette.size()]);
      // Moves the cursor past the ids seen, so netlists coloured later start after them: ids 0 to
      // 3 leave the next netlist with entry 4, coral.
      if (next < uint64_t(*r) + 1) next = uint32_t(std::min<int64_t>(*r + 1, UINT32_MAX));
    }
  // Colouring the partitions here, in design order, keeps their colours independent of which atom
  // the scan meets first.
  for (const auto& p : design->partitions())
    if (p && !p->is_top() && PLEK_ECO_DNC::is_dnc_partition(p.get()) && p->get_netlist())
      (void)partition_colour(p->get_netlist());

  // Vertical runs of one colour, column by column.
  std::vector<COLOUR_RUN> runs;
  std::vector<NLX_ATOM_NODE*> atoms;
  for (int x = 0; x < state->device.width; ++x) {
    // An empty string means no run is open, which is also the colour of a location with nothing to
    // show.
    std::string run;
    int first = 0;
    for (int y = 0; y < state->device.height; ++y) {
      atoms.clear();
      place_db->get_atoms_at({x, y}, atoms, PLACE_DB_BOTH);
      std::string colour;
      const NLX_ATOM_NODE* shown = nullptr;
      for (const NLX_ATOM_NODE* a : atoms) {
        // Skipped registers give no colour, so a location holding nothing else stays blank.
        if (CUT_ATOM_UTIL::is_volu_marked_reg(a)) continue;
        const std::string& c = node_colour(a);
        if (colour.empty() || rank_of(c) > rank_of(colour)) {
          colour = c;
          shown = a;
        }
      }
      if (debug)
        PLEK_DEBUG("SVG_DUMP xy={},{} col={} last={} rep_atom={} {}", x, y, colour, run,
                   shown ? int64_t(shown->get_id()) : -1, shown ? short_name(shown) : std::string("none"));
      if (colour == run) continue;
      // The run ended on the row before: coral on rows 3 to 5 and nothing on row 6 stores 3 and 5.
      if (!run.empty()) runs.push_back({x, first, y - 1, run});
      run = colour;
      first = y;
    }
    // A run reaching the top row meets no colour change, so it is closed here.
    if (!run.empty()) runs.push_back({x, first, state->device.height - 1, run});
  }

  SVG_CANVAS canvas = layout_svg_canvas(*state, SVG_SCENE{}, nullptr);
  const PLEK_ECO_DNC::PARTITION_INFO grid;
  for (const auto& p : design->partitions()) {
    if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get()) || !p->get_netlist()) continue;
    const NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox();
    if (!box) PLEK_INTERNAL_ERROR("bbox");
    const int id = grid.get_partition_id(box);
    // A partition the grid has no region for gets no outline, but its atoms are still filled.
    if (id < 0 || size_t(id) >= grid.regions.size()) continue;
    const std::string colour = partition_colour(p->get_netlist());
    const DEV_BOX& b = grid.regions[size_t(id)];
    canvas.shapes.push_back(
        grid_box(b.lx(), b.ly(), b.hx(), b.hy(), io_columns,
                 safe_format("fill:{};fill-opacity:0.1;stroke:{};stroke-width:0.1", colour, colour)));
  }
  for (const COLOUR_RUN& r : runs)
    canvas.shapes.push_back(grid_box(r.x, r.y1, r.x, r.y2, io_columns, safe_format("fill:{}", r.colour)));

  if (cfg_is_on("dnc_svg_show_critpath", false)) {
    const std::string report = path + ".tim";
    Tcl_Interp* interp = obik_get_interpreter();
    // With the run switched off or no interpreter, a report already at this name is used.
    if (interp && cfg_is_on("dnc_svg_run_report_timing", true)) {
      PLEK_DEBUG("report_timing to file: {}", report);
      const int code = obik_tcl_eval_words(interp, {"report_timing", "-npaths", "10", "-nworst", "1", "-file", report});
      PLEK_DEBUG("report_timing to file: {} tcl_ok={}", report, code);
    }
    std::ifstream in(report, std::ios::binary);
    // Without a readable report the picture is still written, just without path lines.
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      append_crit_path_lines(canvas, parse_crit_path_points(text.str()));
    }
  }

  // Written beside and renamed over the picture: a reader never sees half
  // of one, and a link standing at its name is replaced, not followed.
  if (const std::string why = PLEK_DNC::dnc_write_file_whole(path, write_svg(canvas)); !why.empty())
    return safe_format("the picture {}", why);
  PLEK_DEBUG("DNC_SVG wrote {}", path);
  return {};
}
