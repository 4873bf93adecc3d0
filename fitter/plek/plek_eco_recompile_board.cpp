// The placement board: a self-contained HTML page that draws the device as a
// grid of block cells, the cells of re-implemented partitions in one colour
// and every other used cell in another, with a side panel of timing paths
// through selected logic (clicking a path marks its cells in order).
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_paths.h"
#include "plek_eco_recompile_rotation.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Opens the style inside a head element that write_placement_board has already started, and ends
// inside an open script with four empty arrays. The generated statements must therefore follow
// directly: they fill these arrays and define NX and NY, which the tail reads as soon as it runs.
constexpr const char* k_head = R"HTML(<style>
body { font-family: Verdana; background: rgb(197, 223, 238); }
.chip { text-align: center; font-weight: bold; font-size: xx-small; border: 3px solid #333; background: rgb(226, 215, 202); border-radius: 2px; }
.lab { height: 12px; width: 7px; min-height: 12px; min-width: 7px; }
.lab:hover { background: rgb(217, 255, 0); }
.empty { background: rgb(197, 231, 225); }
.user { background: rgb(49, 64, 235); }
.glt { background: rgb(201, 113, 209); }
.glt { background: rgb(201, 113, 209); }
.path { background: rgb(51, 255, 0); }
.nav { height: 100%; width: 160px; position: fixed; top: 0; left: 0; z-index: 1; background: #111; overflow-x: hidden; padding-top: 20px; }
.paths { color: white; cursor: pointer; font-size: small; text-align: right; }
.main { margin-left: 160px; }
</style>
</head>
<body>
<div class="nav"><table class="paths" id="paths"></table></div>
<div class="main"><span id="loading">Loading...</span><table class="chip" id="chip"></table></div>
<script type="text/javascript">
var slocs = [];
var ulocs = [];
var paths = [];
var delays = [];
)HTML";

// Row 0 of the table is drawn for y = NY - 1, so y = 0 lies at the bottom. Each path string is
// split at spaces into label, slack and x y pairs: "A -0.12 10 5 11 5" marks (10, 5) with 1 and
// (11, 5) with 2, and a cell met twice keeps the later number. "Clear" is pushed last, so its
// index is paths.length - 1 and show_path stops after redrawing the plain board. delays is matched
// to paths by index, so both must be filled in the same order.
constexpr const char* k_tail = R"HTML(
paths.push( "Clear" );
var chip = document.getElementById("chip");
var cells = [];
for (var i = 0; i < NY; i++) {
  var row = chip.insertRow(-1);
  var y = NY - 1 - i;
  cells[y] = [];
  for (var x = 0; x < NX; x++) {
    var c = row.insertCell(-1);
    c.className = "lab empty";
    c.title = "(" + x + ", " + y + ")";
    cells[y][x] = c;
  }
}
function cell(p) { return cells[p.y] ? cells[p.y][p.x] : undefined; }
function draw_board() {
  for (var y = 0; y < NY; y++)
    for (var x = 0; x < NX; x++) { cells[y][x].className = "lab empty"; cells[y][x].innerHTML = ""; }
  ulocs.forEach(function (p) { var c = cell(p); if (c) c.className = "lab user"; });
  slocs.forEach(function (p) { var c = cell(p); if (c) c.className = "lab glt"; });
}
function show_path(k) {
  draw_board();
  if (k < 0 || k >= paths.length - 1) return;
  var f = paths[k].split(" ");
  for (var i = 2, n = 1; i + 1 < f.length; i += 2, n++) {
    var c = cell({ x: parseInt(f[i]), y: parseInt(f[i + 1]) });
    if (c) { c.className += " path"; c.innerHTML = n; }
  }
}
var table = document.getElementById("paths");
paths.forEach(function (text, k) {
  var f = text.split(" ");
  var row = table.insertRow(-1);
  row.insertCell(-1).innerHTML = f[0];
  var second = row.insertCell(-1);
  if (f.length > 1) {
    second.innerHTML = f[1];
    var tip = f[1];
    for (var i = 2; i + 1 < f.length; i += 2) tip += " (" + f[i] + ", " + f[i + 1] + ")";
    second.title = tip;
  }
  var third = row.insertCell(-1);
  if (f.length > 1 && k < delays.length) {
    third.innerHTML = delays[k].split(" ")[0];
    third.title = delays[k];
  }
  row.onclick = function () { show_path(k); };
});
draw_board();
document.getElementById("loading").style.display = "none";
</script>
</body>
</html>
)HTML";

// Returns the text with its surrounding double quotes, ready to follow an equals sign. The single
// pass looks at each input character once, so the ampersands it writes itself are not escaped
// again.
std::string html_attribute(const std::string& s)
{
  std::string o = "\"";
  for (char c : s) {
    if (c == '"') o += "&quot;";
    else if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else o += c;
  }
  return o + "\"";
}

// Collects netlist pointers so that the board can classify an atom by looking up its parent
// netlist. Without a design the set is empty, and every used cell then goes to ulocs.
std::unordered_set<const NLX_ATOM_NETLIST*> rework_netlists()
{
  std::unordered_set<const NLX_ATOM_NETLIST*> set;
  if (const ZHD_DESIGN* d = ZHD_ROOT::get().get_design())
    for (const auto& p : d->partitions())
      if (p->is_rework() && p->get_netlist()) set.insert(p->get_netlist());
  return set;
}

}  // namespace

// Builds the whole page as one string, in the order head, size constants, cell lists, paths,
// delays, tail, then writes it. paths and delays may be null, which leaves only the Clear row in
// the side panel. why must point to a string, as each failure assigns through it before returning
// false.
bool write_placement_board(const std::string& file, const std::string* title, const std::vector<std::string>* paths,
                           const std::vector<std::string>* delays, std::string* why)
{
  // A title marks a dump that depends on the configuration switch, which is off by default;
  // skipping it counts as success. A null title writes the page whatever the switch says.
  if (title && !cfg_is_on("eco_recompile_dump_html", false)) return true;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) return *why = "no device is loaded", false;
  const DEV_DIE_INFO* die = device->get_die_info();
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  PLACE_DB* db = PLACE_DB::get();
  if (!place || !db) return *why = "the device has no placement information", false;
  db->update(false);
  const int nx = place->get_width(), ny = place->get_height();
  const auto rework = rework_netlists();
  // Only the title goes through html_attribute, because it is the one text here placed in an HTML
  // attribute.
  std::string out = title ? "<html><head title=" + html_attribute(*title) + ">\n" : std::string("<html><head>\n");
  out += k_head;
  out += fmt::format("const NX = {};const NY = {};", nx, ny);
  std::vector<NLX_ATOM_NODE*> atoms;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      atoms.clear();
      db->get_atoms_at({x, y}, atoms);
      // The first placed atom found at a cell decides its list and ends the search, so a cell is
      // pushed at most once. A cell with no placed atom pushes nothing and keeps the empty colour.
      for (const NLX_ATOM_NODE* a : atoms) {
        if (!a->is_placed()) continue;
        out += fmt::format("{}.push( {{ x: {}, y: {} }});", rework.count(a->get_parent_netlist()) ? "slocs" : "ulocs", x,
                           y);
        break;
      }
    }
  if (paths)
    for (const std::string& p : *paths) out += "paths.push( \"" + p + "\" );";
  if (delays)
    for (const std::string& d : *delays) out += "delays.push( \"" + d + "\" );";
  // The tail has to come after all data, since its script builds the table and draws the board at
  // once from the arrays as they then stand.
  out += k_tail;
  // The file is opened only now, so the earlier failures leave an existing file of that name
  // untouched. From here on its old content is gone.
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) return *why = "cannot open " + file + " for writing", false;
  f << out;
  // Closing flushes the buffered text, so the test after it also catches a write that fails only
  // at that point, such as on a full disk.
  f.close();
  if (!f) return *why = "cannot write " + file, false;
  return true;
}

// The worst register paths into the nodes of `nodes` whose name holds
// `fragment` (at most nine): "<prefix><k> <slack of its end input> x y x y ..."
// (one cell per input, the end first) and the delay text "<total> <d1> ...".
void rr_collect_board_paths(const std::vector<NLX_ATOM_NODE*>& nodes, std::vector<std::string>& paths,
                            std::vector<std::string>& delays, const std::string& fragment, const std::string& prefix)
{
  // The same source and timed flag go to both the search and the writer, so the lines are written
  // from the same delay data that the paths were collected with. The engine is handed over only if
  // the singleton already exists; this code does not create it.
  RR_DELAY_SOURCE source;
  if (PLEK_ECO_LUR::exists()) source.engine = &PLEK_ECO_LUR::get_instance()->engine();
  const bool timed = get_timing_netlist(false) != nullptr;
  const std::vector<RR_REGISTER_PATH> found = rr_collect_budgeted_paths(nodes, fragment, source, timed);
  rr_write_path_dump_lines(paths, delays, found, source, timed, prefix);
}

// Gathers the nodes of the rework partitions, collects two groups of paths from them and passes
// everything to write_placement_board. The meaning of title and why is the same as there.
bool dump_placement_board(const std::string& file, const std::string* title, std::string* why)
{
  // Repeats the test of write_placement_board so that a switched-off dump does not pay for the
  // node walk and the path search.
  if (title && !cfg_is_on("eco_recompile_dump_html", false)) return true;
  std::vector<NLX_ATOM_NODE*> nodes;
  if (const ZHD_DESIGN* d = ZHD_ROOT::get().get_design())
    for (const auto& p : d->partitions())
      if (p->is_rework() && p->get_netlist())
        for (NLX_ATOM_NODE* n : p->get_netlist()->nodes()) nodes.push_back(n);
  // No design, or no rework partition with nodes, still gives a board, just without paths.
  if (nodes.empty()) return write_placement_board(file, title, nullptr, nullptr, why);
  std::vector<std::string> paths, delays;
  // Both calls share the two vectors, so the page takes its paths and delays from one pair of
  // lists. The prefix is what tells the groups apart in the side panel.
  rr_collect_board_paths(nodes, paths, delays, "mbx_buffer_manager_inst", "SPATH-");
  rr_collect_board_paths(nodes, paths, delays, "_trigger_gen", "TPATH-");
  return write_placement_board(file, title, &paths, &delays, why);
}

// Handles the Tcl command: a missing file name or a failed dump is posted as an error and returned
// as false.
bool handle_dump_placement(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string file = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  if (file.empty()) {
    post_eco_error("%s", "ECO: dump_placement needs the name of the HTML file to write.");
    return false;
  }
  std::string why;
  // The null title makes an explicit command write the page even when the configuration switch is
  // off.
  if (!dump_placement_board(file, nullptr, &why)) {
    post_eco_error("ECO: dump_placement: %s", why);
    return false;
  }
  return true;
}
