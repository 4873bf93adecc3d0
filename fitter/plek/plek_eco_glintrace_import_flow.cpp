// The import of a compiled tap partition into the loaded design
// (`eco glt_import <file>.zdb [<file>.glt]`, the last step of the tap
// revision flow).
#include "plek_eco_glintrace_import_flow.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_export.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_glintrace_import.h"
#include "plek_eco_glintrace_import_clocks.h"
#include "plek_eco_glintrace_jtag.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_folder_check.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace fs = std::filesystem;

namespace {

// Fallback for glt_import_partition_name: the import fills a partition of this name when the
// design has no partition other than the top that is flagged as a debug partition.
constexpr const char* k_default_partition = "auto_fab_0";

// Stores the reason and answers false, so that a check can end its caller with one return
// statement. `why` is written through without a test, so callers must pass a real string.
bool fail(std::string* why, std::string text)
{
  *why = std::move(text);
  return false;
}

void dump(bool debug, const char* stem)
{
  // Without the debug switches nothing is written. A dump that fails is only logged, so a problem
  // with a debug file does not stop the import.
  if (!debug) return;
  if (std::string problem = debug_dump_netlist(stem, false); !problem.empty()) PLEK_DEBUG("dump {}: {}", stem, problem);
}

bool is_acquisition_port(const std::string& port)
{
  // Clock ports are ruled out first, even when their name holds "_acq_": their sources come from
  // the side file, by name. The same test picks the ports pre_clean_box cuts off and the ports
  // tied to ground after the import, so the two steps must keep sharing it.
  return !glt_is_acq_clock_port_name(port) &&
         (port.find("_acq_") != std::string::npos || port.find("_storage_enable") != std::string::npos);
}

// The old taps of the analyzer's box are cut off before the new partition
// comes in; pipeline registers that fed only them go with them, from the
// end nearest the box backwards.
void pre_clean_box(NLX_ATOM_NODE* box, bool debug)
{
  NLX_ATOM_BLACKBOX bb(box);
  GLT_DISCONNECT_RECORD record;
  for (NLX_ATOM_ITERM* in : box->iterms()) {
    const std::string port = bb.get_name(in);
    PLEK_DEBUG("GLT bbox={} iport={}", box->get_string_hpath(), port);
    // Only acquisition inputs that have a driver are cut. The record collects the drivers that
    // lost a sink here, and those are where the backward walk below starts.
    if (is_acquisition_port(port) && in->get_source(NLX_TRAVERSE_LOCAL)) disconnect_and_record_source(record, in);
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  // Works from the box outwards. With source -> A -> B -> port, the cut leaves B without readers:
  // its input is disconnected, A's output is queued and B is deleted. A then goes the same way.
  // The source is queued last, is no marked pipeline register and stays.
  std::vector<NLX_ATOM_OTERM*> work = record.sources;
  while (!work.empty()) {
    NLX_ATOM_OTERM* out = work.back();
    work.pop_back();
    // Leaving the set on the way out lets an output be queued a second time. A register with two
    // readers is skipped while one of them remains, and has to be looked at again when the other
    // is deleted.
    record.seen.erase(out);
    NLX_ATOM_NODE* node = out->get_my_node();
    // A register that still feeds something is kept, and so is every node that is not marked as a
    // pipeline register: the user's own logic ends the walk.
    if (out->has_fanout(NLX_TRAVERSE_LOCAL) || !node || !CUT_ATOM_UTIL::is_volu_marked_reg(node)) continue;
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) continue;
      lur->disconnect(in, true);
      // Drivers of global inputs are not followed, so the walk runs back along data paths and not
      // into clock networks. The insert into the set keeps an output from waiting twice on the
      // stack, where the second visit would meet a node already deleted.
      if (!in->is_global() && src != out && record.seen.insert(src).second) work.push_back(src);
    }
    PLEK_DEBUG("Remove dangling volu={} name={}", node->get_id(), node->get_string_hpath());
    // Deleted only after the loop has taken every driven input off its source and queued the
    // drivers; the node's terms are no longer usable after this.
    lur->engine().delete_atom(node);
  }
  dump(debug, "glt_import_pre_clean_bbox");
}

// The records of the live routing by the route word of their element.
GLT_USED_ROUTE_WORDS used_route_words(const NLX_RE_ROUTING& routing)
{
  // Visits every tree of the routing from its root. Records that are no routing element are passed
  // over, so the map holds wires only, and a saved route can be tested against it word by word.
  GLT_USED_ROUTE_WORDS used;
  for (int32_t root : routing.roots())
    for (int32_t r : routing.preorder_subtree(root))
      if (routing.is_routing_element(r)) used.emplace(int32_t(routing.element_gid(r)), r);
  return used;
}

}  // namespace

namespace {

// An assignment on the root instance of a partition's namespace, in a new
// section of `kind` (named `section`) of the instance's source component;
// true when its option on the instance was made.
bool create_root_instance_assignment(ARX_NAMESPACE& names, int kind, const std::string& section_name, int type,
                                     const std::string& value)
{
  ARX_INSTANCE_NAME* root = names.get_root();
  if (!root) return false;
  // The root's own source component is preferred. The component of the namespace stands in when
  // the root has none.
  ARX_SOURCE_COMPONENT* component = root->get_source_component() ? root->get_source_component() : names.get_component();
  ARX_CREATE_ASGN_INFO request;
  request.section_kind = kind;
  request.section_name = section_name;
  request.type = type;
  // The target is given both as a path and as the instance itself, so the request names the root
  // instance of this namespace in either form.
  request.target = root->get_short_hpath(0);
  request.value = value;
  request.target_instance = root;
  request.has_target_instance = true;
  request.component = component;
  ARX_SECTION* section = component->create_section(request);
  if (!section) PLEK_INTERNAL_ERROR("section");
  ARX_ASSIGNMENT* created_asgn = create_fitter_assignment(*section, request);
  PLEK_DEBUG("RR_ASGN1: create {} assignment value={} section={}", created_asgn->get_name(), value, section_name);
  // The assignment alone is not enough for success: the result is true only when the option that
  // ties it to the root instance was made as well.
  return created_asgn->create_option(root) != nullptr;
}

}  // namespace

size_t glt_create_partition_assignments(const std::vector<GLT_SIDE_ASSIGNMENT>& assignments)
{
  size_t created = 0;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return 0;
  for (const GLT_SIDE_ASSIGNMENT& line : assignments)
    for (const auto& p : design->partitions()) {
      // The namespace stays null for an empty partition entry, for another name and for a
      // partition without a namespace; all three are passed over. The count goes up only when the
      // option was made, so it can be lower than the number of matching lines.
      ARX_NAMESPACE* names = p && p->get_name() == line.partition ? p->get_arx() : nullptr;
      if (names && create_root_instance_assignment(*names, GLT_ACQ_CLOCK_SECTION_KIND, line.section,
                                                   GLT_PARTITION_ASSIGNMENT_TYPE, line.value))
        ++created;
    }
  return created;
}

bool glt_create_imported_partition_setting(ARX_NAMESPACE& partition_names)
{
  return create_root_instance_assignment(partition_names, GLT_IMPORTED_SETTING_SECTION_KIND, std::string(),
                                         ARX_ASGN_PARTITION_SETTING, "on");
}

bool glt_create_tap_file_assignments(Tcl_Interp* interp, const std::string& tap_file)
{
  // The name is recorded in two places: the project settings through Tcl, and the analyzer section
  // of the loaded design. An empty name leaves any file setting as it is, but the analyzer is
  // still switched on in the design's section.
  PLEK_DEBUG("l_create_mbx_glt_file_assignment glt={}", tap_file);
  // The project's settings say so (every name a word of its own).
  if (!tap_file.empty() && interp) {
    obik_tcl_eval_words(interp, {"set_global_assignment", "-name", "USE_GLINTRACE_FILE", tap_file});
    obik_tcl_eval_words(interp, {"set_global_assignment", "-name", "ENABLE_GLINTRACE", "ON"});
    obik_tcl_eval_words(interp, {"export_assignments"});
  }
  // The logic-analyzer section of the design's global assignments.
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  ARX_NAMESPACE* names = top ? top->get_arx() : nullptr;
  ARX_SOURCE_COMPONENT* component = names ? names->get_component("", "") : nullptr;
  // Without a design, a top partition or a component there is no section to update. This is no
  // failure, and the project settings above have been made by then.
  if (!component) return true;
  ARX_SECTION* global = component->get_root_section();
  bool file_present = false, enable_present = false;
  ARX_SECTION* analyzer = nullptr;
  // The loop runs over assignments, and several of them can share one section. The set makes each
  // analyzer section be worked through once.
  std::unordered_set<const ARX_SECTION*> seen;
  for (ARX_ASSIGNMENT* a : global->all_assignments()) {
    ARX_SECTION* section = a->get_section();
    if (!section || section->get_kind() != GLT_ANALYZER_SECTION_KIND || !seen.insert(section).second) continue;
    // The first analyzer section found receives whatever has to be created below. File and enable
    // assignments that already exist are updated in every analyzer section, not just in this one.
    if (!analyzer) analyzer = section;
    for (ARX_ASSIGNMENT* b : section->assignments()) {
      if (b->get_type() == ARX_ASGN_GLT_FILE) {
        // Noted even when the given name is empty: the old value then stays and no second file
        // assignment is made.
        file_present = true;
        if (!tap_file.empty()) b->set_value(tap_file);
      } else if (b->get_type() == GLT_ANALYZER_ENABLE_TYPE) {
        enable_present = true;
        b->set_value("on");
      }
    }
  }
  if (!analyzer) analyzer = global->create_section(GLT_ANALYZER_SECTION_KIND, "");
  if (!analyzer) PLEK_INTERNAL_ERROR("mbx_section");
  // Must not be called before `analyzer` is set, since it creates the assignment in that section.
  // The request carries no instance, unlike the assignments made on a partition's root.
  auto create = [&](int type, const std::string& value) {
    ARX_CREATE_ASGN_INFO request;
    request.section_kind = GLT_ANALYZER_SECTION_KIND;
    request.type = type;
    request.value = value;
    request.component = component;
    create_fitter_assignment(*analyzer, request);
  };
  // Only what the loop did not find is created. With an enable but no file in the section and the
  // name "a.glt", the enable was set to "on" above and one file assignment is added here; with an
  // empty name nothing is added.
  if (!file_present && !tap_file.empty()) create(ARX_ASGN_GLT_FILE, tap_file);
  if (!enable_present) create(GLT_ANALYZER_ENABLE_TYPE, "on");
  return true;
}

size_t glt_unplace_floating_pipeline_registers(NLX_RE_ROUTING& routing, NLX_ATOM_NETLIST& partition)
{
  // Every wire that some route of the whole design runs over, not only the routes of this
  // partition: a register may sit on a route whose root lies outside it.
  std::unordered_set<int32_t> used;
  for (int32_t root : routing.roots())
    for (int32_t r : routing.preorder_subtree(root))
      if (routing.is_routing_element(r)) used.insert(int32_t(routing.element_gid(r)));
  NLX_RE_ROUTING_MODIFIER edit(routing, "glt_cleanup_floating_volu");
  size_t unplaced = 0;
  for (NLX_ATOM_NODE* node : partition.nodes(NLX_TRAVERSE_LOCAL)) {
    const uint32_t location = node->get_location_index();
    // A node without a place cannot keep routes, so they are erased, but it is not counted: the
    // answer covers only nodes that lose their place here.
    if (location == NLX_LOCATION_UNPLACED) {
      edit.erase(node);
      continue;
    }
    // Only places that are wires are judged; a node on an ordinary site is left alone. A register
    // on wire 500 is unplaced when no route record has element 500, and stays when one has.
    if (!nlx_location_is_routing_element(location) || used.contains(int32_t(location))) continue;
    PLEK_DEBUG("glt_import: pipeline register {} floats on a wire no route uses: unplaced", node->get_string_hpath());
    edit.erase(node);
    node->set_location(0, NLX_LOCATION_UNPLACED);
    ++unplaced;
  }
  return unplaced;
}

std::string glt_import_partition_name()
{
  // The first match in the design's own order is taken, so with several debug partitions the
  // others are not touched by the import.
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && !p->is_top() && p->is_mbx()) return p->get_name();
  return k_default_partition;
}

bool glt_read_import_side_file(const std::string& database, GLT_SIDE_FILE* side, std::string* why)
{
  const std::string file = database + ".extra";
  const fs::path path = fs::path(glt_flow_folder()) / file;
  std::ifstream in(path, std::ios::binary);
  // With no file the side data keeps what the caller passed in. The import passes a fresh object,
  // which then gives no clocks and no assignments, and the tap file comes from the command's
  // argument.
  if (!in) {
    PLEK_DEBUG("EXTRA: no file={}", file);
    return true;
  }
  PLEK_DEBUG("EXTRA: using file={}", file);
  std::ostringstream text;
  text << in.rdbuf();
  // The parser gets the file name without its folder, which is the name that shows up in its
  // messages.
  return glt_parse_side_file(text.str(), file, side, why);
}

// The order of the steps matters. The reads are checked first, then the old taps are cut, the
// database comes in, clocks and grounds are connected, and saved routes are restored before
// floating registers are judged. The tap file's own changes follow, and the legalisation settles
// whatever is still unplaced or unrouted.
bool glt_import_tap_partition(const std::string& database, const std::string& tap_file_given, GLT_IMPORT_REPORT* report,
                              std::string* why)
{
  GEN_PROFILER profile(PLEK_TAG, "glt_import");
  PLEK_DEBUG("GLT_IMPORT: {}", database);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !is_state_loaded()) return fail(why, "no design is loaded");
  // Everything the import reads is checked before the design changes.
  if (!plek_name_stays_in_folder(database, glt_flow_folder()))
    return fail(why, safe_format("the partition database \"{}\" lies outside the project folder", database));
  const std::string folder = glt_flow_folder();
  // The overload with an error code does not throw, so a path that cannot be examined is reported
  // like a missing file.
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(folder) / database, ec))
    return fail(why, safe_format("the partition database \"{}\" does not exist", database));
  GLT_SIDE_FILE side;
  if (!glt_read_import_side_file(database, &side, why)) return false;
  // The name in the side file wins. With "a.glt" there and "b.glt" on the command line, a.glt is
  // used; the argument counts only when the side file names none.
  const std::string tap_file = side.tap_file.empty() ? tap_file_given : side.tap_file;
  if (!tap_file.empty() && !glt_tap_file_inside_folder(tap_file, why)) return false;
  if (!tap_file.empty() && !fs::is_regular_file(fs::path(folder) / tap_file, ec))
    return fail(why, safe_format("the tap file \"{}\" does not exist", tap_file));

  const bool debug = cfg_is_on("eco_recompile_debug", false) || cfg_is_on("glt_debug", false);
  NLX_ATOM_NETLIST* top = env->get_atom_netlist();
  if (!top) PLEK_INTERNAL_ERROR("netlist");
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  const DEV_DIE_INFO* die = device->get_die_info();
  if (!die) PLEK_INTERNAL_ERROR("die_info");
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  dump(debug, "glt_import_begin");

  const std::string partition = glt_import_partition_name();
  // The old box has to be cleaned while the old content is still there, so this comes before the
  // import. A partition that is missing, has no netlist or has no box is passed over.
  if (cfg_is_on("glt_import_pre_clean_mbx_box", true))
    if (const ZHD_PARTITION* p = ZHD_ROOT::get().get_design()->find_partition(partition))
      if (NLX_ATOM_NODE* old_box = p->get_netlist() ? p->get_netlist()->get_parent_blackbox() : nullptr)
        pre_clean_box(old_box, debug);

  // These two are handed to the callback by address and read again in the restore step far below,
  // so they must live for the whole function and not just for the import call.
  GLT_SAVED_ROUTES saved_routes;
  GLT_SAVED_MAPPINGS saved_mappings;
  GLT_IMPORT_STATE_INPUTS inputs;
  inputs.debug = debug;
  inputs.database_file = (fs::path(folder) / database).string();
  inputs.partition_name = partition;
  inputs.die = die;
  inputs.saved_routes = &saved_routes;
  inputs.r7m = r7m;
  inputs.saved_mappings = &saved_mappings;
  // Runs during the import, while the live state and the imported one are both at hand, and gets
  // its settings and its result stores through `inputs`.
  auto callback = [&](ZHD_PARTITION* p, ZHD_STATE* live, ZHD_STATE* imported) {
    prepare_imported_glt_state(p, *live, *imported, inputs);
  };
  if (!import_partition_netlist_from_zdb((fs::path(folder) / database).string(), partition, callback))
    return fail(why, safe_format("the partition database \"{}\" could not be imported into partition {} (the "
                                 "design may be partly changed: unload it and load it again)",
                                 database, partition));
  // From here on the design holds the partition. Later failures must say so in their reason,
  // because returning false undoes nothing.
  report->imported = true;
  // Looked up again, since the import has replaced the content; the box found before the pre-clean
  // is not used any more.
  const ZHD_PARTITION* imported = ZHD_ROOT::get().get_design()->find_partition(partition);
  NLX_ATOM_NODE* box = imported && imported->get_netlist() ? imported->get_netlist()->get_parent_blackbox() : nullptr;
  if (!box) PLEK_INTERNAL_ERROR("bbox");
  // JTAG pins the partition brings that the design lacks become pins of the
  // design, where the compile of the partition put them (or unplaced, for
  // the legalisation, when the design uses that site).
  if (cfg_is_on("glt_jtagpin_fixup", true))
    for (const GLT_JTAG_PIN& pin : glt_make_jtag_pins_design_pins(box)) {
      PLEK_DEBUG("GLT_JTAGPIN: new pin {} for port {}", pin.pin, pin.port);
      report->new_jtag_pins.push_back(safe_format("{} ({})", pin.pin, pin.port));
    }
  // The import and the new JTAG pins have changed the set of nodes, so the lookup is built anew
  // before the side file's sources are searched by name.
  top = env->get_atom_netlist();
  build_name_lookup(top);
  report->assignments = glt_create_partition_assignments(side.assignments);
  if (ARX_NAMESPACE* names = box->get_child_netlist() ? box->get_child_netlist()->get_namespace() : nullptr)
    glt_create_imported_partition_setting(*names);
  Tcl_Interp* interp = obik_get_interpreter();
  glt_create_tap_file_assignments(interp, tap_file);

  // The routes inside the partition from the ports the side file connects
  // led to the drivers of the tap revision: the connections replace them.
  NLX_ATOM_BLACKBOX bb(box);
  if (cfg_is_on("glt_cleanup_crossing_routes", true)) {
    // The modifier lives in this block only, so that it is gone before the clocks are connected. A
    // port the box lacks, or one without a term on its inner side, is skipped.
    NLX_RE_ROUTING_MODIFIER edit(env->get_nlx_design().routing(), "glt_pre_legalize");
    for (const GLT_SIDE_CLOCK& c : side.clocks)
      if (NLX_ATOM_ITERM* in = bb.get_iterm(c.port))
        if (NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(in)) edit.erase(inner);
  }

  // The acquisition clocks of the side file.
  for (const GLT_SIDE_CLOCK& c : side.clocks) {
    NLX_ATOM_ITERM* in = bb.get_iterm(c.port);
    PLEK_DEBUG("EXTRA: {},{}", c.port, c.source);
    // A port that already has a driver keeps it, so a side file line never replaces a connection.
    // A source name that is not found leaves the port open without an error; the count in the
    // report shows how many were made.
    if (!in || in->get_source(NLX_TRAVERSE_LOCAL)) continue;
    NLX_ATOM_OTERM* src = get_tappable_target_oterm(find_oterm_by_name(c.source));
    if (src && connect_tap(in, src, c.source)) ++report->side_connections;
  }

  // Acquisition inputs the pre-clean cut off read ground until a tap of the
  // tap file takes them.
  glt_create_gnd_oterms();
  NLX_ATOM_OTERM* gnd = get_netlist_gnd_oterm(box->get_parent_netlist());
  // Runs after the clock connections and touches only inputs still without a driver. A clock port
  // left open above is not grounded, because the port test leaves clock ports out.
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (!in->get_source(NLX_TRAVERSE_LOCAL) && is_acquisition_port(bb.get_name(in)) && tie_to_ground(in, gnd, "gnd"))
      ++report->grounded;

  // The global routes of the imported partition, where they do not collide.
  GLT_BAD_CLOCK_SOURCES bad;
  if (cfg_is_on("glt_import_restore_routing", true)) {
    NLX_RE_ROUTING& routing = env->get_nlx_design().routing();
    // Taken from the live routing before any saved route is put back, so that the first restore
    // already sees which wires are occupied.
    GLT_USED_ROUTE_WORDS used = used_route_words(routing);
    GLT_ROUTE_RESTORE_INPUTS restore{die->get_route_info(), &bad};
    NLX_RE_ROUTING_MODIFIER edit(routing, "glt_import_restore_routing");
    for (const auto& [iterm, words] : saved_routes) {
      // The driver is searched through the hierarchy: a saved route is of no use to an input that
      // nothing drives any more.
      if (!iterm->get_source(NLX_TRAVERSE_FLATTEN)) continue;
      if (restore_iterm_routing_from_gids(iterm, saved_routes, used, edit, restore)) {
        // The saved mappings belong to the saved route, so they are applied only when that route
        // came back.
        apply_iterm_r7m_mappings(r7m, iterm, saved_mappings);
        ++report->restored_routes;
      }
    }
    // A route that is its source alone (a restore that stopped at once, a
    // source whose sinks went) leads nowhere.
    std::vector<int32_t> bare;
    // The roots are collected first and erased afterwards, because erasing inside the loop would
    // change the list it walks. A subtree of size 1 is the root itself.
    for (int32_t root : routing.roots())
      if (routing.preorder_subtree(root).size() == 1) bare.push_back(root);
    for (int32_t root : bare) edit.erase_record(root);
    report->bad_clocks = bad.sources.size();
  }
  // Must follow the restore: a register on a wire that only a restored route uses would otherwise
  // count as floating and lose its place.
  if (cfg_is_on("glt_cleanup_floating_volu", true) && box->get_child_netlist())
    report->floating_pipeline_registers =
        glt_unplace_floating_pipeline_registers(env->get_nlx_design().routing(), *box->get_child_netlist());
  // Clocks whose routes collided are allocated again.
  const GLT_CLOCK_REPAIR repair = glt_repair_bad_clocks(interp, bad.sources);
  report->rerouted_clocks = repair.rerouted;
  // A failed allocation is a warning and not the end of the import, since the legalisation below
  // still has its turn at these clocks.
  if (!repair.problem.empty())
    post_tcl_message("warning",
                     "ECO: glt_import: the clock allocation after the import failed: %s (the clocks "
                     "are left to the legalisation)",
                     repair.problem);
  if (cfg_is_on("glt_import_update_world", true)) {
    NLX_RE_ROUTING_MODIFIER edit(env->get_nlx_design().routing(), "glt_import_update_world");
    edit.split_at_all_routing_registers();
  }
  // Placements have changed through the import and the unplacing above, so the placement database
  // is brought up to date before taps are made and legalised.
  if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
  dump(debug, "glt_import_update_world");
  if (cfg_is_on("glt_import_full_update", true)) {
    env->enable_x3n3_routing(false);
    env->indicate_that_atom_netlist_is_modified();
    env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
  }

  // The taps of the tap file, the pipeline registers and the legalisation
  // of everything the import left unplaced or unrouted.
  if (!tap_file.empty()) {
    glt_set_brise_state(nullptr);
    // On failure `why` holds the inner reason. It is read into the new text before the assignment
    // replaces it, so the message keeps both.
    if (!process_glt_changes(interp, tap_file, why)) {
      *why = safe_format(
          "the taps of {} could not be made after the import: {} (the design holds the imported "
          "partition: unload it and load it again to drop it)",
          tap_file, *why);
      return false;
    }
  }
  // The tap file is the project's now: its settings file says so, also for
  // an import that runs in a child process.
  if (!tap_file.empty() && interp && obik_tcl_eval_words(interp, {"export_assignments"}) != TCL_OK)
    PLEK_DEBUG("glt_import: export_assignments: {}", Tcl_GetStringResult(interp));
  // A reason of its own is collected here, because the legalisation may fail without giving any; a
  // general text then takes its place.
  if (std::string failure; !glt_import_legalize(interp, &failure))
    return fail(why, safe_format("the imported tap partition could not be placed and routed into the design ({}; "
                                 "the design holds the imported partition: unload it and load it again to drop it)",
                                 failure.empty() ? std::string("the legalisation failed") : failure));
  dump(debug, "glt_import");
  // Reached only after a successful legalisation. These steps give no result back, so they cannot
  // turn a finished import into a failed one.
  glt_import_final_steps(interp);
  return true;
}
