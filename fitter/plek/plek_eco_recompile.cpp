#include "plek_eco_recompile.h"
#include "plek_eco_recompile_paths.h"
#include "plek_eco_recompile_predicates.h"
#include "plek_eco_recompile_rotation.h"
#include "plek_eco_recompile_trace.h"

#include <cstdint>
#include <tuple>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <unordered_set>

#include "bsyn/bsyn.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "nlx/cut_atom_io.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "rapid_recompile/rapid_recompile.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

std::vector<ZHD_PARTITION*> set_partitions_read_only(ZHD_DESIGN& design, bool read_only,
                                                     const std::function<bool(const ZHD_PARTITION&)>& filter)
{
  std::vector<ZHD_PARTITION*> changed;
  for (const auto& p : design.partitions()) {
    if (!filter(*p)) continue;
    ZHD_STATE* state = p->get_state(ZHD_PARTITION::s_unspecified);
    if (!state || state->is_read_only() == read_only) continue;
    PLEK_DEBUG("RR partition {} read_only={}", p->get_name(), read_only);
    ZHD_UTILS::set_read_only_status(state, read_only);
    changed.push_back(p.get());
  }
  return changed;
}

bool rr_is_lab_location(const RGV_PLACE_INFO* place, int x, int y)
{
  if (!place) return false;
  const DEV_GID gid = place->get_location_id(1, x, y, 0);
  if (gid == DEV_GID(-1)) return false;
  const RGV_PLACE_BLOCK* b = place->get_place_block(gid);
  return b && b->get_element_enum() == DEV_ELEMENT_LAB;
}

namespace {

// Why the recompile cannot measure timing before and after ("" when it can):
// the check is switched off, the design has no timing netlist, or no clock
// of the design has a period (no path then has a slack).
std::string recompile_timing_unavailable()
{
  if (!cfg_is_on("eco_recompile_wns_check", true)) return "ini eco_recompile_wns_check is off";
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) return safe_format("the design has no timing netlist ({})", missing_timing_reason());
  if (sta_get_wns_map(kem).empty())
    return "the design has no clock (no clock domain is timed), so no path has a slack to compare or repair";
  return {};
}

// The design's critical path as its clocks measure it: over the timed clock
// domains, the largest period less the domain's worst setup slack (0
// without a timed clock domain).
int64_t rr_design_critical_delay()
{
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) return 0;
  const WIV_CLOCK_UTIL clocks(kem);
  int64_t longest = 0;
  for (const auto& [domain, values] : sta_get_wns_map(kem))
    if (domain.clock_id >= 0 && values.worst_slack != STA_NO_SLACK)
      longest = std::max(longest, int64_t(clocks.get_period(domain.clock_id)) - values.worst_slack);
  return longest;
}

// The failing connections whose atoms the path moves look at.
constexpr size_t k_path_move_connections = 8;

// While alive, the partitions of the design that hold no logic-analyzer logic
// are writable, so that the recompile carries the new netlist into a
// partition that was read-only since its load (an imported one); a debug
// partition keeps its status, and the engine refuses to change it while it is
// read-only. The partitions made writable are read-only again at the end.
class RR_WRITABLE_PARTITIONS {
public:
  RR_WRITABLE_PARTITIONS()
  {
    if (ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
      m_changed = set_partitions_read_only(*design, false, not_mbx_partition());
  }
  ~RR_WRITABLE_PARTITIONS()
  {
    for (ZHD_PARTITION* p : m_changed)
      if (ZHD_STATE* state = p->get_state(ZHD_PARTITION::s_unspecified)) ZHD_UTILS::set_read_only_status(state, true);
  }
  RR_WRITABLE_PARTITIONS(const RR_WRITABLE_PARTITIONS&) = delete;
  RR_WRITABLE_PARTITIONS& operator=(const RR_WRITABLE_PARTITIONS&) = delete;

private:
  std::vector<ZHD_PARTITION*> m_changed;
};

// ---------------------------------------------------------------- Tcl

struct RR_ANSWER {
  bool ok = false;     // TCL_OK
  std::string text;    // the result, or the error
  bool is_int = false;  // the result reads as an integer
  int value = 0;
  // True when the word succeeded and answered an integer other than 0.
  bool flag() const { return ok && is_int && value != 0; }
};

// The command as the interpreter reads it (each word a list element).
std::string rr_command_text(const std::vector<std::string>& words)
{
  std::string command;
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + obik_quote_word(w);
  return command;
}

RR_ANSWER rr_eval(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  RR_ANSWER a;
  a.ok = obik_tcl_eval_words(interp, words) == TCL_OK;
  a.text = Tcl_GetStringResult(interp);
  int value = 0;
  const int conversion = Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value);
  a.is_int = conversion == TCL_OK;
  a.value = a.is_int ? value : 0;
  // The flag, the code of the integer reading (of the evaluation when it
  // failed), the integer read and the command.
  PLEK_DEBUG("TCL: {} ({} {}) [{}]", a.flag(), a.ok ? conversion : TCL_ERROR, a.value, rr_command_text(words));
  return a;
}

// One run of the driver: the engine's answers are checked as they come, and
// the first refusal ends the run with its reason.
class RR_RUN {
public:
  RR_RUN(PLEK_ECO_LUR& lur, Tcl_Interp* interp) : m_lur(lur), m_interp(interp) {}

  bool run();

private:
  // The word evaluated; false (with the reason kept) when it fails.
  bool step(const std::vector<std::string>& words, RR_ANSWER* out = nullptr);
  // The word evaluated as a check: false with the engine's reason when it answers 0.
  bool check(const std::vector<std::string>& words, const char* what);
  bool refuse(std::string why)
  {
    if (m_why.empty()) m_why = std::move(why);
    return false;
  }
  bool protocol();
  bool apply();
  bool place_and_legalize();
  void mark_stale_routes(NLX_ATOM_NETLIST& netlist);
  void constrain_new_atoms();
  void repair_timing();
  void allocate_new_clocks();
  void try_watm();
  // Clock buffers and PLLs the periphery step placed, and the clocks the
  // clock allocation then routed.
  std::unordered_set<const NLX_ATOM_NODE*> m_new_clock_drivers;
  std::string m_clock_allocation;
  void move_changed_for_timing();
  bool move_path_atoms_for_timing();
  bool move_register_groups_for_timing(const std::vector<NLX_ATOM_ITERM*>& routed);
  size_t count_unchanged(const std::vector<const NLX_ATOM_NODE*>& atoms) const;
  std::function<void(bool)> repair_counts_judge();
  bool still_lengthened(const char* on_key, const char* share_key, int64_t& now) const;
  bool replace_window_for_timing(const std::vector<NLX_ATOM_ITERM*>& routed);
  void route_critical_again(const std::vector<NLX_ATOM_ITERM*>& routed);
  void route_critical_labs_again(const std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>>& worst);
  std::vector<RR_BLOCK_PORT> m_read_ports;  // partition ports read before the recompile
  size_t m_ports_removed = 0;
  size_t m_critical_rerouted = 0;
  size_t m_critical_labs = 0;                 // LABs of failing paths routed again whole
  RR_TIMING_MOVES m_timing_moves;             // changed logic moved for timing
  RR_TIMING_MOVES m_path_moves;               // atoms on lengthened paths moved for timing
  size_t m_path_moves_unchanged = 0;          // of those, atoms the change did not touch
  RR_GROUP_MOVES m_group_moves;               // register groups moved whole for timing
  size_t m_group_moves_unchanged = 0;         // of their atoms, those the change did not touch
  RR_WINDOW_RESULT m_window;                  // the window placed again around lengthened paths
  size_t m_window_unchanged = 0;              // of its moved atoms, those the change did not touch
  std::vector<std::string> m_new_partitions;  // partitions discovered after a commit
  // Marks an input for rerouting once; true when it was not marked before.
  bool mark(NLX_ATOM_ITERM* t)
  {
    if (!m_marked.insert(t).second || !m_lur.reroute(t)) return false;
    ++m_rerouted;
    return true;
  }
  void report();
  void report_fit_stages();
  void remove_unused_port_tieoffs();

  PLEK_ECO_LUR& m_lur;
  Tcl_Interp* m_interp;
  std::string m_why;
  bool m_debug = false;
  NLX_ATOM_ID m_first_new_atom_id = 0;
  std::vector<NLX_ATOM_NODE*> m_new_core_atoms;
  size_t m_deleted = 0;
  size_t m_rerouted = 0;
  std::unordered_set<const NLX_ATOM_ITERM*> m_marked;
  size_t m_placed_by_placer = 0;
  size_t m_relocated = 0;
  RR_WIRELUT_PLACEMENT m_wireluts;
  size_t m_chains_placed = 0;  // carry chains the chain step placed
  size_t m_chains_failed = 0;  // and those it left to the legaliser
  size_t m_chain_moved = 0;    // placed atoms of those chains it took along
  size_t m_dangling_removed = 0;  // pipeline registers left without a load, removed
  size_t m_taken_along = 0;       // acquisition registers placed again beside their trigger logic
  size_t m_converted = 0;         // registers made pipeline registers for the legaliser
  size_t m_tied = 0;
  size_t m_tieoffs_removed = 0;  // dangling tie-off LUTs at the logic analyzer's ports, removed
  int64_t m_pre_wns = 0;
  int32_t m_pre_slack = 0;  // the same, also when timing is met
  int64_t m_pre_critical = 0;  // the critical path before (rr_design_critical_delay)
  bool m_timing = false;
  std::string m_no_timing;  // why the recompile cannot compare or repair timing ("" when it can)
  RAPID_RECOMPILE_TCL_RESULT* m_result = nullptr;
  RR_PLACE_SETTINGS m_settings;
  RR_RESTORE_COUNTS m_restore;
  // Routes kept from before the netlist changes: the global inputs no core
  // clock serves (cut below the clock spine), and with their settings the
  // periphery inputs whose global routing is off and the ordinary inputs fed
  // by global sources.
  std::vector<RR_KEPT_ROUTE> m_kept_global, m_kept_other;
  void preserve_routes();
  RR_RESTORE_COUNTS restore_preserved_routes();

public:
  const std::string& why() const { return m_why; }
};

bool RR_RUN::step(const std::vector<std::string>& words, RR_ANSWER* out)
{
  RR_ANSWER a = rr_eval(m_interp, words);
  if (out) *out = a;
  if (a.ok) return true;
  std::string command;
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
  return refuse(safe_format("\"{}\" failed: {}", command, a.text));
}

bool RR_RUN::check(const std::vector<std::string>& words, const char* what)
{
  RR_ANSWER a;
  if (!step(words, &a)) return false;
  if (a.flag()) return true;
  if (words.back() == "netlist_diff") PLEK_DEBUG("RR says netlist diff is too big!");
  if (words.back() == "cloud_diff") PLEK_DEBUG("RR says cloud diff is too big!");
  if (words.back() == "placement_support") PLEK_DEBUG("RR found unsupported block types in merged logic!");
  RR_ANSWER reason = rr_eval(m_interp, {"rr", "get_info", "refusal"});
  return refuse(reason.ok && !reason.text.empty() ? safe_format("{}: {}", what, reason.text) : std::string(what));
}

// The engine's protocol, partition by partition (last first; partitions a
// commit makes appear are processed next).
bool RR_RUN::protocol()
{
  if (!step({"rr", "init"})) return false;
  const std::string only = cfg_get_value("rr_debug_partition");
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return refuse("no design is loaded");
  std::vector<std::string> worklist;
  for (const auto& p : design->partitions()) worklist.push_back(p->get_name());
  while (!worklist.empty()) {
    const std::string name = worklist.back();
    worklist.pop_back();
    if (!only.empty() && only != name) {
      PLEK_DEBUG("Skipping partition {} because INI rr_debug_partition={}", name, only);
      continue;
    }
    if (!step({"rr", "init_partition", name})) return false;
    if (m_debug && !step({"rr", "debug_dump", "fibs-0"})) return false;
    RR_ANSWER skipped;
    if (!step({"rr", "get_info", "zsyn_skipped"}, &skipped)) return false;
    if (skipped.flag()) {
      if (!step({"rr", "commit_partition"})) return false;
      continue;
    }
    if (!step({"rr", "diff_netlist"})) return false;
    if (m_debug && !step({"rr", "get_info", "diff_html", "diff.html"})) return false;
    if (!check({"rr", "check", "netlist_diff"}, "the netlist difference is too big")) return false;
    if (!step({"rr", "insert_fibs"})) return false;
    if (m_debug && !step({"rr", "debug_dump", "fibs-1"})) return false;
    if (!step({"rr", "diff_clouds"})) return false;
    if (!check({"rr", "check", "cloud_diff"}, "the cloud difference is too big")) return false;
    if (!step({"rr", "replace_clouds_and_sweep"}) || !step({"rr", "remove_fibs"})) return false;
    if (m_debug && !step({"rr", "debug_dump", "fibs-2"})) return false;
    if (!step({"rr", "extract_placement_hints"})) return false;
    if (!check({"rr", "check", "placement_support"}, "the new logic holds unsupported block types")) return false;
    if (!step({"rr", "commit_partition"})) return false;
    // Partitions the commit makes appear are processed next.
    const size_t before = design->partitions().size();
    std::string why;
    if (!rr_discover_partitions(name, &why)) return refuse(why);
    const size_t after = design->partitions().size();
    if (after < before) PLEK_INTERNAL_ERROR("after_np > before_np");
    for (size_t k = before; k < after; ++k) {
      worklist.push_back(design->partitions()[k]->get_name());
      m_new_partitions.push_back(design->partitions()[k]->get_name());
    }
  }
  if (!step({"rr", "commit"})) return false;
  if (!only.empty()) return refuse(safe_format("rr_debug_partition={} runs the engine's protocol only", only));
  return true;
}

void RR_RUN::preserve_routes()
{
  const NLX_RE_ROUTING* routing = m_lur.env()->get_routing();
  const DEV_DIE_INFO* die = m_lur.engine().die();
  const RGV_ROUTE_INFO* route_info = die ? die->get_route_info() : nullptr;
  if (!routing) return;
  NLX_ATOM_NETLIST& netlist = m_lur.env()->get_nlx_design().netlist();
  if (const GOTE_VOLU_MANAGER* volu = m_lur.engine().get_volu_legality().get_volu_manager())
    m_kept_global = rr_collect_preserved_routes(netlist, *routing, route_info, global_iterm_without_core_clock(*volu), true);
  if (cfg_is_on("eco_rr_save_global_off_routing", false))
    m_kept_other = rr_collect_preserved_routes(netlist, *routing, route_info, iterm_usage_kind_3(), false);
  if (cfg_is_on("rr_preserve_design_routing", true)) {
    std::unordered_set<const NLX_ATOM_OTERM*> sources;
    for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN))
      for (const NLX_ATOM_ITERM* t : n->iterms())
        if (t->is_global())
          if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) sources.insert(src);
    std::vector<RR_KEPT_ROUTE> fed =
        rr_collect_preserved_routes(netlist, *routing, route_info, local_iterm_fed_from_set(sources), false);
    m_kept_other.insert(m_kept_other.end(), std::make_move_iterator(fed.begin()), std::make_move_iterator(fed.end()));
  }
  PLEK_DEBUG("RR preserved routes: {} global, {} other", m_kept_global.size(), m_kept_other.size());
}

// The kept routes of connections that lost their route although they are as
// they were: the global ones hang from their source's clock tree, the others
// as they ran.
RR_RESTORE_COUNTS RR_RUN::restore_preserved_routes()
{
  RR_RESTORE_COUNTS counts;
  NLX_RE_ROUTING* routing = m_lur.env()->get_routing();
  if (!routing) return counts;
  const DEV_DIE_INFO* die = m_lur.engine().die();
  const RGV_ROUTE_INFO* route_info = die ? die->get_route_info() : nullptr;
  const NLX_DESIGN& design = m_lur.env()->get_nlx_design();
  std::vector<NLX_ATOM_ITERM*> restored;
  for (bool spine : {true, false}) {
    const RR_RESTORE_COUNTS c =
        rr_restore_routes(*routing, rr_live_routes(design, spine ? m_kept_global : m_kept_other), &restored, spine,
                          route_info);
    counts.restored += c.restored;
    counts.blocked += c.blocked;
  }
  for (NLX_ATOM_ITERM* t : restored) m_lur.engine().keep_routing(t);
  return counts;
}

// Brings the edit engine in line with what the engine changed.
bool RR_RUN::apply()
{
  LUR& engine = m_lur.engine();
  // The port map brought in line with the changed netlist before anything
  // is deleted (ini plek_eco_rr_pre_legalize_x3n3, default off). Its check
  // of the half-done change decides nothing: the legalisation that follows
  // updates the port map again.
  if (cfg_is_on("plek_eco_rr_pre_legalize_x3n3", false)) {
    GEN_PROFILER profile(PLEK_TAG, "Mid-RR Incremental X3N3 for deleted pfit logic");
    if (TREN_ENV* env = m_lur.env(); env && !env->run_x3n3(true))
      PLEK_DEBUG("RR: the port-map update before the deletions found: {}", env->last_error());
  }
  // Removed atoms go back into their netlists, so that the edit engine can
  // delete them together with their placement and routing.
  for (const auto& [atom, netlist] : m_result->get_deleted_atoms()) {
    if (!atom || !netlist) return refuse("the engine's result lists a removed atom without its netlist");
    if (!netlist->add_node(atom)) return refuse(safe_format("removed atom {} cannot return to its netlist", atom->get_id()));
    if (!m_lur.delete_atom(atom))
      return refuse(safe_format("removed atom {} cannot be deleted: {}", node_short_name(atom), engine.last_error()));
    ++m_deleted;
  }
  PLEK_DEBUG("rr_deleted_nodes.size={}", m_deleted);
  // Pipeline registers that fed only removed logic go too, chains of them
  // over several passes.
  // One the design refuses to delete (a read-only partition's) stays.
  std::unordered_set<const NLX_ATOM_NODE*> kept;
  for (bool again = m_deleted != 0; again;) {
    again = false;
    for (NLX_ATOM_NODE* r : rr_collect_dangling_volu_registers(m_lur.env()->get_nlx_design().netlist())) {
      if (kept.count(r)) continue;
      if (!m_lur.delete_atom(r)) {
        PLEK_DEBUG("XR: pipeline register {} without a load stays: {}", node_short_name(r), engine.last_error());
        kept.insert(r);
        continue;
      }
      ++m_dangling_removed;
      again = true;
    }
  }
  PLEK_DEBUG("XR: removed {} fanout free volu", m_dangling_removed);
  // New atoms join the design unplaced.
  NLX_ATOM_NETLIST& netlist = m_lur.env()->get_nlx_design().netlist();
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->get_id() < m_first_new_atom_id || n->is_hierarchical()) continue;
    if (!engine.insert_atom(n, false))
      return refuse(safe_format("new atom {} cannot join the design: {}", node_short_name(n), engine.last_error()));
    if (!n->is_placed()) m_new_core_atoms.push_back(n);
  }
  // Tie-off LUTs the change left without a load at the logic analyzer's
  // ports go (ini plek_recompile_glt_unused_port_cleanup, default on).
  if (cfg_is_on("plek_recompile_glt_unused_port_cleanup", true)) remove_unused_port_tieoffs();
  constrain_new_atoms();
  // Partition ports that nothing reads any more go.
  if (cfg_is_on("rr_remove_unread_ports", true)) m_ports_removed = rr_remove_unread_ports(m_lur, m_read_ports);
  // Partition inputs that lost their driver are tied to ground.
  if (cfg_is_on("rr_bbox_tie_offs", true)) m_tied = rr_tie_off_black_box_inputs(m_lur.env()->get_nlx_design());
  // Inputs whose source changed lose their old branch and are routed again.
  size_t reconnected = 0;
  const bool reroute_debug = cfg_is_on("eco_rr_reroute_debug", false);
  for (const NLX_ATOM_LOGICAL_PORT& port : m_result->get_reconnected_iterms()) {
    NLX_ATOM_NODE* n = rr_atom_by_id(m_lur.env()->get_nlx_design(), port.atom_id);
    if (!n || n->is_deleted()) continue;
    NLX_ATOM_ITERM* t = n->get_input_term_by_type(uint16_t(port.port_id), port.literal_index);
    if (!t) continue;
    PLEK_DEBUG("local_need_reroute: connect iterm {}", get_iterm_name(t));
    if (reroute_debug) PLEK_DEBUG("RR reroute db: {}", get_iterm_name(t));
    if (mark(t)) ++reconnected;
  }
  PLEK_DEBUG("RECOMPILE: reconnected {} iterms of {} total", reconnected, m_result->get_reconnected_iterms().size());
  mark_stale_routes(netlist);
  clear_name_lookup();
  build_name_lookup(&netlist);
  return true;
}

// A tie-off LUT that only a port of the logic analyzer's partition reads,
// beside other loads of that port, is deleted with its placement and
// routing; one the design refuses to delete (a read-only partition's) stays.
void RR_RUN::remove_unused_port_tieoffs()
{
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  for (const auto& partition : design->partitions()) {
    if (!partition->is_mbx() || !partition->get_netlist()) continue;
    for (NLX_ATOM_NODE* lut : rr_unused_port_tieoffs(*partition->get_netlist())) {
      PLEK_DEBUG("Removing unused port tieoff: {} {}", lut->get_id(), node_short_name(lut));
      if (!m_lur.delete_atom(lut)) {
        PLEK_DEBUG("RR: tie-off {} stays: {}", node_short_name(lut), m_lur.engine().last_error());
        continue;
      }
      std::erase(m_new_core_atoms, lut);
      ++m_tieoffs_removed;
    }
  }
}

// The revision's location assignments of the new atoms (a new pin's location,
// a new node's region) join the design's location constraints; those of the
// other atoms stay as they are (a word may have cleared one).
void RR_RUN::constrain_new_atoms()
{
  ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return;
  NLX_DESIGN& design = m_lur.env()->get_nlx_design();
  NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  const NLX_LOCATION_CONSTRAINTS kept = table;
  zhd_apply_location_constraints(project->assignments(), design);
  const NLX_LOCATION_CONSTRAINTS fresh = table;
  table = kept;
  std::map<int, int> regions;  // fresh region id -> id in the design's table
  for (const auto& [id, c] : fresh.all()) {
    if (id < m_first_new_atom_id) continue;
    NLX_LOCATION_CONSTRAINT k = c;
    if (const NLX_PLACE_REGION* r = fresh.region(c.region)) {
      auto [it, added] = regions.emplace(c.region, 0);
      if (added) it->second = table.add_region(*r);
      k.region = it->second;
    }
    PLEK_DEBUG("RR new atom {} constrained to {}", id, k.location_text);
    table.set(id, std::move(k));
  }
}

// Routing that no longer fits its connection (an unplaced atom's, an input
// that nothing drives, one hanging in another driver's tree): rerouting
// erases it and routes the input again once both ends are placed.
void RR_RUN::mark_stale_routes(NLX_ATOM_NETLIST&)
{
  const RR_CLEANUP_COUNTS c = rr_cross_partition_cleanup(m_lur, [&](NLX_ATOM_ITERM* t) { return mark(t); });
  PLEK_DEBUG("RR needs to re-route {} disconnected and {} mismatched routes, {} of unplaced atoms", c.disconnected,
             c.mismatched, c.unplaced);
}

bool RR_RUN::place_and_legalize()
{
  // A changed atom whose new inputs leave its LAB illegal (too many signals
  // into its ALE or LAB) is placed again with the new atoms; every other atom
  // stays where it is.
  std::vector<NLX_ATOM_NODE*> to_place = m_new_core_atoms;
  std::unordered_map<const NLX_ATOM_NODE*, uint32_t> hints;
  for (NLX_ATOM_NODE* n : m_new_core_atoms)
    if (auto h = m_result->get_placer_hint(n->get_id())) hints[n] = h->gid();
  for (uint32_t id : m_result->get_changed_atoms()) {
    NLX_ATOM_NODE* n = rr_atom_by_id(m_lur.env()->get_nlx_design(), id);
    if (!n || n->is_deleted() || !n->is_placed() || !(n->is_lcell_comb() || n->is_ff())) continue;
    const uint8_t status = m_lur.engine().check_placement_legality(n->get_location_index(),
                                                                   LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false);
    if (status != LUR_IMPLEMENT_ALP_LEGALITY && status != LUR_IMPLEMENT_LAB_LEGALITY) continue;
    PLEK_DEBUG("RR relocate changed node {}: {}", node_short_name(n), m_lur.engine().last_error());
    const uint32_t was = n->get_location_index();
    if (m_lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID)) {
      to_place.push_back(n);
      hints[n] = was;
      ++m_relocated;
    }
  }
  std::vector<NLX_ATOM_NODE*> periphery;
  for (NLX_ATOM_NODE* n : to_place)
    if (!n->is_placed() && (n->is_io() || n->is_clkbuf() || n->is_pll())) periphery.push_back(n);
  if (!periphery.empty()) PLEK_DEBUG("RR found unplaced periphery atoms...");
  m_placed_by_placer = rr_place_periphery(m_lur, to_place);
  for (NLX_ATOM_NODE* n : periphery)
    if (n->is_placed() && (n->is_clkbuf() || n->is_pll())) m_new_clock_drivers.insert(n);
  // A new partial-reconfiguration partition's wire LUTs take the places a
  // compile gives them, where those are free, before its logic is placed.
  m_wireluts = rr_place_pr_wireluts(m_lur, to_place);
  m_placed_by_placer += m_wireluts.at_compile_position;
  // Each re-implemented partition's logic is placed among its own (carry
  // chains whole, RAM groups, then the core logic). What a partition's
  // placement leaves unplaced (a chain, a RAM or an atom that found no place
  // near its logic) goes to the legaliser's placer below.
  RR_PARTITION_PLACEMENT placement;
  placement.hints = &hints;
  placement.settings = &m_settings;
  for (int id : rr_partitions_of(to_place)) {
    std::string why;
    if (!eco_rr_place_partition(id, &why, &placement))
      PLEK_DEBUG("RR placement of partition {} incomplete, the legaliser places the rest: {}", id, why);
  }
  m_placed_by_placer += placement.placed;
  m_chains_placed = placement.chains_placed;
  m_chains_failed = placement.chains_failed;
  m_chain_moved = placement.chain_moved;
  m_taken_along = placement.taken_along.size();
  m_converted = placement.converted;
  const std::unordered_set<const NLX_ATOM_NODE*> listed(to_place.begin(), to_place.end());
  for (NLX_ATOM_NODE* n : placement.nodes)
    if (!listed.count(n)) to_place.push_back(n);
  rr_trace_placement(m_lur, to_place);
  // Kept routes of connections that are as they were go back first.
  m_restore = restore_preserved_routes();
  PLEK_DEBUG("RR preserved routes: {} restored, {} blocked", m_restore.restored, m_restore.blocked);
  // Connections back where they were take their old route.
  if (cfg_is_on("eco_rr_restore_routing", true)) {
    std::string why;
    const RR_RESTORE_COUNTS kept = m_restore;
    m_restore = rr_restore_snapshot_routing(m_lur, &why);
    m_restore.restored += kept.restored;
    m_restore.blocked += kept.blocked;
    if (!why.empty()) post_tcl_message("warning", "ECO: recompile: no routes restored, the final snapshot cannot be read: %s", why);
    PLEK_DEBUG("RR routing restore: {} routes restored, {} blocked", m_restore.restored, m_restore.blocked);
  }
  // What the legaliser's placer places stays inside its partition too.
  const RR_PARTITION_FENCE fence(m_lur.env()->get_nlx_design(), m_lur.engine().die(), to_place);
  LUR_IMPLEMENT_ARGS saved = m_lur.implement_args();
  LUR_IMPLEMENT_ARGS& a = m_lur.implement_args();
  a.do_placement = true;
  a.check_fully_placed = true;
  a.aggressive_routability = false;
  // The router set-up of the recompile (virtual nodes only with port rotation);
  // the usual one comes back afterwards.
  LUR& engine = m_lur.engine();
  const bool rotation = cfg_is_on("eco_rr_ir_use_port_rotation", true);
  bool reinstanced = false;
  auto recompile_router = [&](bool virtual_nodes) {
    engine.force_skerry_instance("eco_recompile", {{"skerry_enable_congestion_rebate_manager", "on"},
                                                   {"skerry_enable_virtual_nodes", virtual_nodes ? "on" : "off"}});
    reinstanced = true;
  };
  if (!rotation || cfg_is_on("eco_rr_reinit_skerry", true)) recompile_router(rotation);
  LUR_RESULT result;
  // The legalisation ("eco legalize" with these options), traced as the word would be.
  auto legalize = [&](const char* options) {
    const uint8_t s = m_lur.legalize(result, nullptr).status;
    PLEK_DEBUG("TCL: {} ({})", s == LUR_IMPLEMENT_SUCCESS, safe_format("eco legalize {}", options));
    return s;
  };
  // The connections the legaliser routes for the recompile.
  const std::vector<NLX_ATOM_ITERM*> routed_here = engine.get_pending_sinks();
  uint8_t status = legalize("do_placement,check_fully_placed,skip_undo_on_fail,router_strategy_default");
  if (status != LUR_IMPLEMENT_SUCCESS && rotation && cfg_is_on("eco_rr_retry_legalize", false)) {
    PLEK_DEBUG("LUR legalize failed - retry with port rotation disabled...");
    recompile_router(false);
    status = legalize("do_placement,check_fully_placed,skip_undo_on_fail,router_strategy_default");
  }
  if (reinstanced) engine.force_skerry_instance("eco", {{"skerry_enable_virtual_nodes", "on"}});
  if (status != LUR_IMPLEMENT_SUCCESS && cfg_is_on("eco_recompile_retry_legalize", false)) {
    PLEK_DEBUG("ECO-RR failed - retrying using LUR simple-placer ...");
    size_t unplaced = 0;
    for (NLX_ATOM_NODE* n : m_new_core_atoms)
      if (n->is_placed() && (n->is_ff() || n->is_lcell_comb()) && m_lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID)) ++unplaced;
    PLEK_DEBUG("RR_RETRY replace {} atoms", unplaced);
    a.aggressive_routability = false;
    status = legalize("do_placement,skip_undo_on_fail,router_strategy_default");
  }
  if (status == LUR_IMPLEMENT_SUCCESS) {
    allocate_new_clocks();
    move_changed_for_timing();
    route_critical_again(routed_here);
    if (move_path_atoms_for_timing()) route_critical_again(routed_here);
    move_register_groups_for_timing(routed_here);
    replace_window_for_timing(routed_here);
  }
  m_lur.implement_args() = saved;
  if (status != LUR_IMPLEMENT_SUCCESS) {
    PLEK_DEBUG("ECO-RR failed!");
    return refuse(last_legalize_failure().empty() ? std::string("legalisation failed") : last_legalize_failure());
  }
  return true;
}

// The legaliser routes the recompile's connections for wire first. The paths
// that now end below the design's worst slack before the recompile (a new
// connection on a long path) are routed again for delay, path by path: the
// register paths ending at the registers of such failing inputs whose every
// connection is at the end's slack (the end's critical paths), the worst end
// first; each path's connections go together (router criticality 0.95): the
// paths of every end at the worst slack, then whole paths while fewer than
// eco_rr_critical_reroute_limit connections are taken. Failing connections on no register
// path (into a pin) follow input by input. A pass stays when the design's
// worst slack got better, else it goes back and the repair ends; at most
// eco_rr_critical_reroute_passes passes (ini eco_rr_critical_reroute,
// default on; eco_rr_critical_reroute_paths off keeps to the ends the
// recompile routed).
std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> rr_critical_connections(PLEK_ECO_LUR& lur,
                                                                         const std::vector<NLX_ATOM_ITERM*>& routed,
                                                                         bool all_paths, int32_t below, size_t limit)
{
  const NLX_RE_ROUTING* routing = lur.env()->get_routing();
  // A connection that can be routed again for delay, with its slack when it fails.
  auto failing = [&](const NLX_ATOM_ITERM* t) -> std::optional<int32_t> {
    if (t->get_my_node()->is_deleted() || t->is_global() || !t->get_source(NLX_TRAVERSE_FLATTEN) ||
        routing->find_sink_records(t).empty())
      return std::nullopt;
    const int32_t slack = iterm_worst_slack(t);
    if (slack == PLEK_NO_SLACK || slack >= below) return std::nullopt;
    return slack;
  };
  std::vector<NLX_ATOM_ITERM*> ends;
  std::unordered_set<const NLX_ATOM_ITERM*> seen;
  auto consider = [&](NLX_ATOM_ITERM* t) {
    if (seen.insert(t).second && failing(t)) ends.push_back(t);
  };
  for (NLX_ATOM_ITERM* t : routed) consider(t);
  if (all_paths)
    for (NLX_ATOM_NODE* n : lur.env()->get_nlx_design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
      if (!n->is_hierarchical())
        for (NLX_ATOM_ITERM* t : n->iterms()) consider(t);
  // The paths through the failing connections end at these registers (a
  // failing register input, or a register fed through failing cells).
  std::vector<NLX_ATOM_NODE*> registers;
  std::unordered_set<const NLX_ATOM_NODE*> have;
  for (NLX_ATOM_ITERM* t : ends) {
    std::vector<const NLX_ATOM_NODE*> todo{t->get_my_node()};
    std::unordered_set<const NLX_ATOM_NODE*> visited;
    while (!todo.empty()) {
      const NLX_ATOM_NODE* n = todo.back();
      todo.pop_back();
      if (!visited.insert(n).second || visited.size() > 4096) continue;
      if (n->is_ff()) {
        if (have.insert(n).second) registers.push_back(const_cast<NLX_ATOM_NODE*>(n));
        continue;
      }
      if (!n->is_lcell_comb()) continue;
      for (const NLX_ATOM_OTERM* o : n->oterms())
        for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN))
          if (failing(sink)) todo.push_back(sink->get_my_node());
    }
  }
  std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> out;
  std::unordered_set<const NLX_ATOM_ITERM*> taken;
  auto take = [&](NLX_ATOM_ITERM* t) {
    if (const auto slack = failing(t); slack && taken.insert(t).second) out.emplace_back(*slack, t);
  };
  // A path is as critical as its least critical connection: the slack of the
  // path is the largest slack over its connections (the data input of the
  // start register lies before the path). Per end, the paths at the end's
  // slack are its critical paths: all of them go (the end's slack moves only
  // when each does), every end at the worst slack first, then the other
  // ends while fewer than `limit` connections are taken.
  struct CRITICAL_PATH {
    const RR_REGISTER_PATH* path;
    size_t length;
    int32_t end_slack, slack;
  };
  const std::vector<RR_REGISTER_PATH> paths = rr_collect_register_paths(registers, true);
  std::vector<CRITICAL_PATH> critical;
  for (const RR_REGISTER_PATH& path : paths) {
    const auto end_slack = failing(path.front());
    if (!end_slack) continue;
    const size_t n = path.size() > 1 && path.back()->get_my_node()->is_ff() ? path.size() - 1 : path.size();
    int32_t slack = INT32_MIN;
    for (size_t i = 0; i < n && slack <= *end_slack; ++i) {
      const int32_t s = iterm_worst_slack(path[i]);
      slack = std::max(slack, s == PLEK_NO_SLACK ? INT32_MAX : s);
    }
    if (slack <= *end_slack) critical.push_back({&path, n, *end_slack, slack});
  }
  std::stable_sort(critical.begin(), critical.end(),
                   [](const CRITICAL_PATH& a, const CRITICAL_PATH& b) { return a.end_slack < b.end_slack; });
  for (const CRITICAL_PATH& c : critical) {
    if (c.end_slack > critical.front().end_slack && out.size() >= limit) break;
    const size_t before = out.size();
    for (size_t i = 0; i < c.length; ++i) take((*c.path)[i]);
    if (out.size() > before)
      PLEK_DEBUG("RR_CRITICAL_PATH slack={} connections={} {}", c.end_slack, out.size() - before,
                 rr_register_path_text(*c.path));
  }
  // Failing connections that end at no register, the worst first.
  std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> rest;
  for (NLX_ATOM_ITERM* t : ends)
    if (!taken.count(t)) rest.emplace_back(*failing(t), t);
  std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [slack, t] : rest) {
    if (out.size() >= limit) break;
    take(t);
  }
  return out;
}

void RR_RUN::route_critical_again(const std::vector<NLX_ATOM_ITERM*>& routed)
{
  if (!m_timing || !cfg_is_on("eco_rr_critical_reroute", true)) return;
  const bool all_paths = cfg_is_on("eco_rr_critical_reroute_paths", true);
  const size_t limit = size_t(std::max(cfg_get_int_value("eco_rr_critical_reroute_limit", 8), 0));
  if (limit == 0) return;
  const int passes = cfg_get_int_value("eco_rr_critical_reroute_passes", 3);
  for (int pass = 0; pass < passes; ++pass) {
    const int32_t before = design_worst_setup_slack();
    if (before >= m_pre_slack) return;
    const std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> worst =
        rr_critical_connections(m_lur, routed, all_paths, m_pre_slack, limit);
    if (worst.empty()) return;
    const LUR_CHECKPOINT_ID checkpoint = m_lur.get_checkpoint_id();
    size_t taken = 0;
    for (const auto& [slack, t] : worst) {
      if (!m_lur.engine().reroute(t, false, false)) continue;
      m_lur.implement_args().criticalities[t] = 0.95f;
      PLEK_DEBUG("RR_CRITICAL_REROUTE slack={} ITERM={}", slack, get_iterm_name(t));
      ++taken;
    }
    LUR_RESULT result;
    const bool legal = taken && m_lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
    const int32_t after = legal ? design_worst_setup_slack() : before;
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING: CRITICAL_REROUTE {} inputs, worst slack {} -> {}", taken, before, after);
    if (!legal || after <= before) {
      m_lur.restore_checkpoint(checkpoint);
      route_critical_labs_again(worst);
      return;
    }
    m_critical_rerouted += taken;
  }
}

// The clocks of the clock buffers and PLLs the periphery step placed are
// allocated over the sector clock network by the back end's clock allocation
// (ini rr_run_jiv, default on), once the legaliser has placed and routed
// their registers (the allocation runs on a legalised design); the other
// clocks keep their routes. A failed allocation takes itself back whole and
// leaves the clocks as the legaliser routed them, with a warning.
void RR_RUN::allocate_new_clocks()
{
  if (m_new_clock_drivers.empty() || !cfg_is_on("rr_run_jiv", true)) return;
  GEN_PROFILER profile(PLEK_TAG, "rr_jiv");
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) {
    PLEK_DEBUG("RR clock allocation skipped: {}", missing_timing_reason());
    return;
  }
  const BSYN_RESULT r = bsyn_clock_allocation(
      m_lur.engine(), *kem, [&](const NLX_ATOM_OTERM* o) { return m_new_clock_drivers.count(o->get_my_node()) != 0; });
  if (!r.ok) {
    post_tcl_message("warning",
                     "ECO: recompile: the clock allocation of the new clocks did not run, they stay as the legaliser "
                     "routed them: %s",
                     r.error);
    return;
  }
  PLEK_DEBUG("RR clock allocation: {}", r.note);
  m_clock_allocation = r.note;
}

// With ini rr_try_watm (default off) the core is re-synthesised for timing
// by the back end's re-synthesis (`eco run resynthesis`: the critical logic
// duplicated and rewired, on the edit context's engine, so `eco undo` takes
// it back; a run that fails changes nothing). It runs on the legalised
// design: the back end's algorithms refuse a design with open edits.
void RR_RUN::try_watm()
{
  if (!cfg_is_on("rr_try_watm", false)) return;
  GEN_PROFILER profile(PLEK_TAG, "rr_try_watm");
  cfg_set_off("murl_resyn_enable_racad");
  if (!m_timing) {
    post_tcl_message("info", "ECO: recompile: re-synthesis of the core (rr_try_watm) cannot run: %s", m_no_timing);
    return;
  }
  const int32_t before = design_worst_setup_slack();
  const RR_ANSWER a = rr_eval(m_interp, {"eco", "run", "resynthesis"});
  PLEK_DEBUG("MURL_RESYN_WRAPPER: {}", a.ok);
  post_tcl_message("info", "ECO: recompile: re-synthesis of the core %s: worst setup slack %d ps -> %d ps",
                   a.ok ? std::string("ran") : "did not change the design (" + a.text + ")", before,
                   design_worst_setup_slack());
}

// The new and changed logic on a path that now sets the design's worst slack
// below the one before (also when the design meets its clocks) is tried in
// other LABs, timed, before the connections are routed again for delay.
void RR_RUN::move_changed_for_timing()
{
  if (!m_timing) return;
  std::vector<NLX_ATOM_NODE*> changed = m_new_core_atoms;
  for (uint32_t id : m_result->get_changed_atoms())
    if (NLX_ATOM_NODE* n = rr_atom_by_id(m_lur.env()->get_nlx_design(), id); n && !n->is_deleted())
      changed.push_back(n);
  m_timing_moves = rr_move_changed_logic_for_timing(m_lur, changed, m_pre_slack, m_settings, design_worst_setup_slack);
}

// True when the step switched on by `on_key` may run: the design is timed
// and the change still leaves its critical path longer than before by more
// than `share_key` percent (default 5); `now` receives the critical path.
bool RR_RUN::still_lengthened(const char* on_key, const char* share_key, int64_t& now) const
{
  if (!m_timing || !cfg_is_on(on_key, true) || m_pre_critical <= 0) return false;
  const int share = std::max(cfg_get_int_value(share_key, 5), 0);
  now = rr_design_critical_delay();
  return now * 100 > m_pre_critical * (100 + share);
}

// When the change still leaves the critical path longer than before by more
// than eco_rr_timing_move_path_share percent (default 5) after the moves of
// changed logic and the delay routing (a rewired LUT that reads a register
// across the device: no place of the LUT alone shortens that wire), the
// atoms on the lengthened paths, unchanged ones too, are tried in other
// LABs the same way (ini eco_rr_timing_move_paths, default off; at most
// eco_rr_timing_move_path_atoms atoms, default 4): the failing connections
// of the register paths that end below the worst slack before, each with
// its driver. Only atoms on those paths move, and each only when the worst
// slack gets better. True when one moved.
bool RR_RUN::move_path_atoms_for_timing()
{
  if (!m_timing || !cfg_is_on("eco_rr_timing_move_paths", false) || m_pre_critical <= 0) return false;
  const int share = std::max(cfg_get_int_value("eco_rr_timing_move_path_share", 5), 0);
  const int atoms = std::max(cfg_get_int_value("eco_rr_timing_move_path_atoms", 4), 0);
  const int64_t now = rr_design_critical_delay();
  if (atoms == 0 || now * 100 <= m_pre_critical * (100 + share)) return false;
  // The atoms of the failing connections and their drivers; those of the
  // connections at the worst slack (the worst paths) also as one group.
  std::vector<NLX_ATOM_NODE*> on_paths, worst_paths;
  std::unordered_set<const NLX_ATOM_NODE*> seen, seen_worst;
  const std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> failing =
      rr_critical_connections(m_lur, {}, true, m_pre_slack, k_path_move_connections);
  int32_t worst = INT32_MAX;
  for (const auto& [slack, t] : failing) worst = std::min(worst, slack);
  for (const auto& [slack, t] : failing) {
    NLX_ATOM_NODE* ends[2] = {t->get_my_node(), nullptr};
    if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) ends[1] = src->get_my_node();
    for (NLX_ATOM_NODE* n : ends) {
      if (n && seen.insert(n).second) on_paths.push_back(n);
      if (n && slack == worst && seen_worst.insert(n).second) worst_paths.push_back(n);
    }
  }
  PLEK_DEBUG("RR_PATH_MOVES critical path {} ps, {} ps before: {} atoms on the lengthened paths, {} on the worst", now,
             m_pre_critical, on_paths.size(), worst_paths.size());
  m_path_moves =
      rr_move_logic_for_timing(m_lur, on_paths, m_pre_slack, m_settings, design_worst_setup_slack, atoms, worst_paths);
  std::unordered_set<uint32_t> touched(m_result->get_changed_atoms().begin(), m_result->get_changed_atoms().end());
  for (const NLX_ATOM_NODE* n : m_path_moves.atoms)
    if (n->get_id() < m_first_new_atom_id && !touched.count(n->get_id())) ++m_path_moves_unchanged;
  return m_path_moves.moved > 0;
}

// The atoms of `atoms` that the change did not touch (neither new nor changed).
size_t RR_RUN::count_unchanged(const std::vector<const NLX_ATOM_NODE*>& atoms) const
{
  const std::unordered_set<uint32_t> touched(m_result->get_changed_atoms().begin(),
                                             m_result->get_changed_atoms().end());
  return size_t(std::count_if(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* n) {
    return n->get_id() < m_first_new_atom_id && !touched.count(n->get_id());
  }));
}

// The judge of a try whose routes the delay routing repaired: what that
// routing counted stays only with a try that stays.
std::function<void(bool)> RR_RUN::repair_counts_judge()
{
  auto kept = std::make_shared<std::pair<size_t, size_t>>(m_critical_rerouted, m_critical_labs);
  return [this, kept](bool stays) {
    if (stays) *kept = {m_critical_rerouted, m_critical_labs};
    m_critical_rerouted = kept->first;
    m_critical_labs = kept->second;
  };
}

// When the change still leaves the critical path longer than before by more
// than eco_rr_group_move_share percent (default 5) after the moves and the
// delay routing, the register groups at the ends of the worst paths (the
// registers of the failing connections at the worst slack, each with its own
// fan-in and the registers in a loop with it) are tried whole in other LABs
// (ini eco_rr_group_moves, default on; eco_rr_group_move_groups groups, 4;
// eco_rr_group_move_atoms atoms a group, 16; eco_rr_group_move_labs LABs a
// group, 6), each try's routes repaired for delay before it is judged. True
// when a group moved.
bool RR_RUN::move_register_groups_for_timing(const std::vector<NLX_ATOM_ITERM*>& routed)
{
  int64_t now = 0;
  if (!still_lengthened("eco_rr_group_moves", "eco_rr_group_move_share", now)) return false;
  GEN_PROFILER profile(PLEK_TAG, "rr_group_moves");
  const std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> failing =
      rr_critical_connections(m_lur, {}, true, m_pre_slack, k_path_move_connections);
  int32_t worst = INT32_MAX;
  for (const auto& [slack, t] : failing) worst = std::min(worst, slack);
  std::vector<NLX_ATOM_NODE*> registers;
  for (const auto& [slack, t] : failing) {
    if (slack != worst) continue;
    NLX_ATOM_NODE* ends[2] = {t->get_my_node(), nullptr};
    if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) ends[1] = src->get_my_node();
    for (NLX_ATOM_NODE* n : ends)
      if (n && n->is_ff() && std::find(registers.begin(), registers.end(), n) == registers.end())
        registers.push_back(n);
  }
  PLEK_DEBUG("RR_GROUP_MOVE critical path {} ps, {} ps before: {} registers at the ends of the worst paths", now,
             m_pre_critical, registers.size());
  // Each try's routes are repaired for delay before it is judged.
  m_group_moves = rr_move_register_groups_for_timing(
      m_lur, registers, m_pre_slack, m_settings, design_worst_setup_slack,
      size_t(std::clamp(cfg_get_int_value("eco_rr_group_move_groups", 4), 0, 64)),
      size_t(std::clamp(cfg_get_int_value("eco_rr_group_move_atoms", 16), 0, 40)),
      size_t(std::clamp(cfg_get_int_value("eco_rr_group_move_labs", 6), 0, 100)), [&] { route_critical_again(routed); },
      repair_counts_judge());
  m_group_moves_unchanged = count_unchanged(m_group_moves.atoms);
  return m_group_moves.kept > 0;
}

// When the change still leaves the critical path longer than before by more
// than eco_rr_window_share percent (default 5) after the moves and the delay
// routing, a window of LABs around the lengthened paths is placed again
// (ini eco_rr_window_replace, default on; rr_replace_window): the atoms of
// the failing connections of the register paths that end below the worst
// slack before, the worst first, give the window's box. True when a new
// placement of the window stayed.
bool RR_RUN::replace_window_for_timing(const std::vector<NLX_ATOM_ITERM*>& routed)
{
  int64_t now = 0;
  if (!still_lengthened("eco_rr_window_replace", "eco_rr_window_share", now)) return false;
  GEN_PROFILER profile(PLEK_TAG, "rr_window");
  std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> failing =
      rr_critical_connections(m_lur, {}, true, m_pre_slack, k_path_move_connections);
  std::stable_sort(failing.begin(), failing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NLX_ATOM_NODE*> seeds;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (const auto& [slack, t] : failing) {
    NLX_ATOM_NODE* ends[2] = {t->get_my_node(), nullptr};
    if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) ends[1] = src->get_my_node();
    for (NLX_ATOM_NODE* n : ends)
      if (n && seen.insert(n).second) seeds.push_back(n);
  }
  PLEK_DEBUG("RR_WINDOW critical path {} ps, {} ps before: {} atoms on the lengthened paths", now, m_pre_critical,
             seeds.size());
  // Each try's routes are repaired for delay before it is judged.
  m_window = rr_replace_window(
      m_lur, seeds, RR_WINDOW_SETTINGS::from_ini(), design_worst_setup_slack, [&] { route_critical_again(routed); },
      repair_counts_judge());
  m_window_unchanged = count_unchanged(m_window.moved_atoms);
  return m_window.kept;
}

// When routing the failing paths again gains nothing (more), the wires into
// their LABs are taken by the routes of the LABs' other logic, which stay
// where they are: a connection into a LAB that a recompile filled then runs
// around the block (s38584.1: four columns in 1.47 ns). Each LAB holding an
// input of those paths, worst first, is routed again whole (its atoms stay
// where they are, the paths' inputs are routed for delay first; a LAB with
// read-only logic is left), and stays so only when the design's worst slack
// gets better.
void RR_RUN::route_critical_labs_again(const std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>>& worst)
{
  if (!cfg_is_on("eco_rr_critical_reroute_labs", true)) return;
  PLACE_DB* db = PLACE_DB::get();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  RR_ITERM_COUNTS slacks;
  std::vector<std::pair<uint32_t, uint32_t>> labs;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const auto& [slack, t] : worst) {
    // A failing input counts with its slack, never 0 (the LAB reroute skips 0).
    slacks[t] = std::min(slack, -1);
    const NLX_ATOM_NODE* n = t->get_my_node();
    if (!n->is_placed() || !dev_gid_is_place(n->get_location_index())) continue;
    const auto xy = db->get_xy_from_gid(n->get_location_index());
    if (seen.insert(xy).second) labs.push_back(xy);
  }
  for (const auto& [x, y] : labs) {
    // A LAB holding logic that may not change (a read-only partition's) stays as it is.
    const std::vector<NLX_ATOM_NODE*> atoms = db->get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS);
    if (std::any_of(atoms.begin(), atoms.end(), [](const NLX_ATOM_NODE* a) { return !a->is_modifiable(); })) continue;
    const int32_t before = design_worst_setup_slack();
    const LUR_CHECKPOINT_ID checkpoint = m_lur.get_checkpoint_id();
    LUR_RESULT result;
    const bool legal = reroute_lab(m_lur, int(x), int(y), slacks.size(), slacks) &&
                       m_lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
    const int32_t after = legal ? design_worst_setup_slack() : before;
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING: CRITICAL_LAB_REROUTE X{}_Y{}, worst slack {} -> {}", x, y, before, after);
    if (!legal || after <= before) {
      m_lur.restore_checkpoint(checkpoint);
      continue;
    }
    ++m_critical_labs;
  }
}

// The repairs that run while timing is worse than before the recompile by
// more than their threshold (each compares with the result of the one before).
void RR_RUN::repair_timing()
{
  if (!m_timing) {
    // Nothing to compare with and no slack to repair: said, not skipped silently.
    std::vector<std::string> asked;
    if (cfg_is_on("eco_rr_critical_reroute", true)) asked.push_back("critical-connection reroute");
    if (cfg_is_on("eco_recompile_try_reroute", false)) asked.push_back("failing-LAB reroute");
    if (cfg_is_on("eco_recompile_try_ale_rotation", false)) asked.push_back("ALE rotation");
    if (cfg_is_on("eco_recompile_try_bsyn", false)) asked.push_back("physical synthesis");
    if (!asked.empty()) {
      std::string list;
      for (const std::string& a : asked) list += (list.empty() ? "" : ", ") + a;
      post_tcl_message("info", "ECO: recompile: timing repair (%s) cannot run: %s", list, m_no_timing);
    }
    return;
  }
  // The worst setup slack before and now, also when the design meets its
  // clocks: a change that costs a passing design more than a threshold of its
  // slack is repaired too. Below the worst slack before counts as failing for
  // the repairs (0 for a design that failed already).
  const int64_t pre = m_pre_slack;
  int64_t post = design_worst_setup_slack();
  const int32_t level = std::max(m_pre_slack, 0);
  PLEK_DEBUG("RAPID_RECOMPILE_TIMING: LEGALIZE post_wns={}, pre_wns={}", post, pre);
  PLEK_DEBUG("RAPID_RECOMPILE_TIMING: RR-DONE post_wns={}, pre_wns={}", post, pre);
  // Each repair compares with what the one before left.
  auto worse = [&](const char* key) { return post < pre - cfg_get_int_value(key, 100); };
  auto slack_text = [](int64_t ps) { return ps == INT32_MAX ? std::string("none") : safe_format("{} ps", ps); };
  if (worse("eco_recompile_reroute_timing_threshold") && cfg_is_on("eco_recompile_try_reroute", false)) {
    const int passes = std::max(cfg_get_int_value("eco_recompile_reroute_iters", 2), 0);
    for (int i = 0; i < passes; ++i) reroute_failing_labs(m_lur, m_pre_slack, m_new_core_atoms, level);
    const int64_t before = post;
    post = design_worst_setup_slack();
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING: REROUTE post_wns={}, pre_wns={}", post, pre);
    post_tcl_message("info", "ECO: recompile: failing-LAB reroute, %d passes: worst setup slack %s -> %s", passes,
                     slack_text(before), slack_text(post));
  }
  if (worse("eco_recompile_arot_timing_threshold") && cfg_is_on("eco_recompile_try_ale_rotation", false)) {
    const ALE_ROTATION_RESULT r = try_ale_rotation(m_lur, m_pre_slack, m_new_core_atoms, level);
    post = design_worst_setup_slack();
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING: AROT post_wns={}, pre_wns={}", post, pre);
    // The rotation's own measure: the worst slacks below 0, or below the
    // worst slack before on a design that met its clocks.
    post_tcl_message(
        "info", "ECO: recompile: ALE rotation, %d LAB groups tried: negative worst-slack sum%s %lld ps -> %lld ps (%s)",
        r.rotations, level ? safe_format(" (from {} ps)", level) : std::string(), static_cast<long long>(r.before),
        static_cast<long long>(r.after),
        r.kept ? safe_format("{} groups rearranged, {} LUTs with inputs reordered, kept", r.improved, r.luts_reordered)
               : std::string("no better arrangement, the placement stays as it was"));
  }
  if (worse("eco_recompile_bsyn_timing_threshold") && cfg_is_on("eco_recompile_try_bsyn", false)) {
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING FIXUP");
    // Physical synthesis runs on the edit context's own engine (the word
    // `run`), so the context stays: its journal keeps what the algorithms did.
    cfg_set_on("bsyn_pr_alp_rot");
    const int64_t before = post;
    const RR_ANSWER a = rr_eval(m_interp, {"physical_synthesis"});
    post = design_worst_setup_slack();
    PLEK_DEBUG("RAPID_RECOMPILE_TIMING: BSYN post_wns={}, pre_wns={}", post, pre);
    post_tcl_message("info", "ECO: recompile: physical synthesis %s: worst setup slack %s -> %s",
                     a.ok ? std::string("ran") : "did not change the design (" + a.text + ")", slack_text(before),
                     slack_text(post));
  }
}

void RR_RUN::report()
{
  rr_report_pr_wireluts(m_lur, m_wireluts);
  const RR_ATOM_DIFF& d = m_result->get_diff();
  std::string timing;
  if (m_timing) {
    const int64_t post = design_negative_wns_sum();
    timing = safe_format("; negative worst-slack sum {} ps before, {} ps after; worst slack {} ps before, {} ps after",
                         m_pre_wns, post, m_pre_slack, design_worst_setup_slack());
  }
  const std::string moved =
      m_relocated ? safe_format(" ({} changed atoms moved: their LAB was no longer legal)", m_relocated) : std::string();
  std::string chains;
  if (m_chains_placed || m_chains_failed)
    chains = safe_format("; {} carry chains placed whole ({} of their atoms moved along), {} left to the legaliser",
                         m_chains_placed, m_chain_moved, m_chains_failed);
  std::string also;
  if (m_taken_along)
    chains += safe_format("; {} acquisition registers placed again beside their trigger logic", m_taken_along);
  if (m_converted) chains += safe_format("; {} registers made pipeline registers on their routes", m_converted);
  if (!m_clock_allocation.empty()) chains += "; new clocks: " + m_clock_allocation;
  if (!d.renamed.empty()) also += safe_format(", {} renamed (kept in place)", d.renamed.size());
  if (!d.kept.empty()) also += safe_format(", {} added by edits kept", d.kept.size());
  if (m_ports_removed) also += safe_format(", {} partition ports that nothing reads any more removed", m_ports_removed);
  if (m_dangling_removed)
    also += safe_format(", {} pipeline registers left without a load removed", m_dangling_removed);
  if (m_tied) also += safe_format(", {} partition inputs left without a driver tied to ground", m_tied);
  if (m_tieoffs_removed)
    also +=
        safe_format(", {} tie-off LUTs left without a load at the logic analyzer's ports removed", m_tieoffs_removed);
  for (const std::string& p : m_new_partitions) also += safe_format(", new partition {} made", p);
  std::string restored =
      m_restore.restored ? safe_format(" ({} given their old route back)", m_restore.restored) : std::string();
  if (m_critical_rerouted)
    restored += safe_format(" ({} on a path worse than before routed again for delay)", m_critical_rerouted);
  if (m_critical_labs) restored += safe_format(" ({} LABs on such a path routed again whole)", m_critical_labs);
  if (m_timing_moves.moved)
    restored += safe_format(" ({} changed atoms moved nearer their critical connections, {} LABs tried)",
                            m_timing_moves.moved, m_timing_moves.tried);
  if (m_path_moves.moved)
    restored += safe_format(" ({} atoms on paths the change lengthened moved, {} of them unchanged, {} LABs tried)",
                            m_path_moves.moved, m_path_moves_unchanged, m_path_moves.tried);
  if (m_group_moves.kept)
    restored += safe_format(
        " ({} register groups moved whole, {} atoms, {} of them unchanged, {} LABs tried, worst slack {} -> {} ps)",
        m_group_moves.kept, m_group_moves.atoms.size(), m_group_moves_unchanged, m_group_moves.tried,
        m_group_moves.before, m_group_moves.after);
  if (m_window.tries)
    restored += safe_format(
        " (window X{}_Y{}:X{}_Y{} of {} LABs around the lengthened paths placed again, {} tries: {} of its {} atoms "
        "moved, {} of them unchanged{})",
        m_window.x1, m_window.y1, m_window.x2, m_window.y2, m_window.labs, m_window.tries, m_window.moved,
        m_window.atoms, m_window_unchanged,
        m_window.kept ? safe_format(", worst slack {} -> {} ps", m_window.before, m_window.after)
                      : std::string(", no better placement"));
  post_tcl_message("info",
                   "ECO: recompile: %zu atoms unchanged, %zu changed, %zu added, %zu removed%s; %zu inputs rerouted%s, "
                   "%zu of %zu atoms to place placed near their logic, the rest by the legaliser%s%s%s",
                   d.unchanged.size(), d.changed.size(), d.added.size(), d.removed.size(), also, m_rerouted, restored,
                   m_placed_by_placer, m_new_core_atoms.size() + m_relocated + m_taken_along, moved, chains, timing);
}

bool RR_RUN::run()
{
  GEN_PROFILER profile(PLEK_TAG, "PLEK_ECO_RECOMPILE::run_rapid_recompile");
  m_debug = cfg_is_on("eco_recompile_debug", false);
  if (!step({"load_package", "rapid_recompile"})) return false;
  RR_ANSWER pre;
  if (!step({"rr", "pre_check"}, &pre)) return false;
  if (!pre.flag()) {
    PLEK_DEBUG("Skip RR since all partitions skipped zsyn!");
    post_tcl_message("info", "%s", "ECO: recompile: the new netlist equals the loaded design; nothing to do");
    report_fit_stages();
    return true;
  }
  m_first_new_atom_id = NLX_ATOM_NODE::get_next_id();
  const RR_WRITABLE_PARTITIONS writable;
  preserve_routes();
  m_read_ports = rr_read_block_ports(m_lur.env()->get_nlx_design());
  m_settings = RR_PLACE_SETTINGS::from_ini();
  m_settings.counts_at_start = rr_lab_input_counts(m_lur, m_settings);
  m_no_timing = recompile_timing_unavailable();
  m_timing = m_no_timing.empty();
  if (m_timing) {
    m_pre_wns = design_negative_wns_sum();
    m_pre_slack = design_worst_setup_slack();
    m_pre_critical = rr_design_critical_delay();
  }
  if (!protocol()) return false;
  m_result = RAPID_RECOMPILE_TCL_RESULT::get();
  if (!m_result) {
    PLEK_DEBUG("Skip RR placer since all partitions skipped zsyn!");
    post_tcl_message("info", "%s", "ECO: recompile: no partition changed; nothing to do");
    report_fit_stages();
    return true;
  }
  if (!apply() || !place_and_legalize()) return false;
  try_watm();
  repair_timing();
  // The board of the recompiled placement (ini eco_recompile_dump_html).
  const std::string title = "rr_final";
  if (std::string why; !dump_placement_board("rr_final.html", &title, &why))
    post_tcl_message("warning", "ECO: recompile: the placement board rr_final.html was not written: %s", why);
  rr_eval(m_interp, {"rr", "finalize"});
  report();
  report_fit_stages();
  RAPID_RECOMPILE_TCL_RESULT::destroy();
  return true;
}

void RR_RUN::report_fit_stages()
{
  for (const RR_FIT_STAGE& s : update_fit_stage_reports())
    if (!s.why.empty())
      post_tcl_message("warning", "ECO: recompile: the %s stage report was not written: %s", s.stage, s.why);
}

// ---------------------------------------------------------------- placer

const DEV_DIE_INFO* die_of(PLEK_ECO_LUR& lur) { return lur.engine().die(); }

std::optional<std::pair<int, int>> xy_of(const DEV_DIE_INFO* die, uint32_t gid)
{
  DEV_LOCATION loc;
  if (gid == DEV_ILLEGAL_GLOBAL_ID || int32_t(gid) < 0 || !die || !die->get_location(gid, &loc)) return std::nullopt;
  return std::pair<int, int>{loc.x, loc.y};
}

int sublocation_of(const DEV_DIE_INFO* die, uint32_t gid)
{
  DEV_LOCATION loc;
  if (!die || !die->get_location(gid, &loc)) return -1;
  return loc.n;
}

// How much a connection's length matters: 1 for a connection with slack to
// spare, up to 9 for one as critical as the design's worst path, from the
// slacks of the placed end of the connection before the change (a connection
// within `RR_CRITICAL_RANGE_PS` of the worst slack counts as critical in part).
constexpr double RR_CRITICAL_RANGE_PS = 1000.0;

class RR_CRITICALITY {
public:
  RR_CRITICALITY()
  {
    if (!get_timing_netlist(false)) return;
    m_on = true;
    m_worst = design_wns();
  }
  double of_input(const NLX_ATOM_ITERM* t) { return weight(t, [&] { return iterm_worst_slack(t); }); }
  double of_output(const NLX_ATOM_OTERM* o) { return weight(o, [&] { return oterm_worst_slack(o); }); }

private:
  template <class F>
  double weight(const void* key, F slack)
  {
    if (!m_on) return 1.0;
    auto [it, fresh] = m_cache.emplace(key, 1.0);
    if (!fresh) return it->second;
    const int32_t s = slack();
    if (s == PLEK_NO_SLACK || s == INT32_MAX) return it->second;
    const double crit = std::clamp(1.0 - (double(s) - double(m_worst)) / RR_CRITICAL_RANGE_PS, 0.0, 1.0);
    return it->second = 1.0 + 8.0 * crit * crit;
  }
  bool m_on = false;
  int32_t m_worst = 0;
  std::unordered_map<const void*, double> m_cache;
};

struct RR_TARGET {
  std::pair<int, int> xy;
  double weight = 1.0;
};

// The placed logic a node connects to, as positions, each weighted by the
// criticality of the connection. Only ordinary connections count: the driver
// of a global input (a clock buffer) reaches the node wherever it goes, and
// the periphery (pins, clock buffers) sits at the edge whatever the logic
// does, so neither draws new logic towards it. A node whose placed
// connections all lie in the periphery goes towards those.
struct RR_TARGETS {
  std::vector<RR_TARGET> core, edge;
  void add(const RR_TARGETS& more)
  {
    core.insert(core.end(), more.core.begin(), more.core.end());
    edge.insert(edge.end(), more.edge.begin(), more.edge.end());
  }
  const std::vector<RR_TARGET>& chosen() const { return core.empty() ? edge : core; }
};

RR_TARGETS neighbour_targets(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die, RR_CRITICALITY& crit)
{
  RR_TARGETS t;
  auto add = [&](const NLX_ATOM_NODE* n, auto weight) {
    if (n->is_hierarchical()) return;
    auto xy = xy_of(die, n->get_location_index());
    if (!xy) return;
    if (rr_is_placement_target(n))
      t.core.push_back({*xy, weight()});
    else if (rr_is_periphery_atom(n))
      t.edge.push_back({*xy, weight()});
  };
  for (const NLX_ATOM_ITERM* it : node->iterms())
    if (!it->is_global())
      if (const NLX_ATOM_OTERM* src = it->get_source(NLX_TRAVERSE_FLATTEN))
        add(src->get_my_node(), [&] { return crit.of_output(src); });
  for (const NLX_ATOM_OTERM* ot : node->oterms())
    for (const NLX_ATOM_ITERM* sink : ot->cfanout(NLX_TRAVERSE_FLATTEN))
      if (!sink->is_global()) add(sink->get_my_node(), [&] { return crit.of_input(sink); });
  return t;
}

std::vector<RR_TARGET> targets_of(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die, RR_CRITICALITY& crit)
{
  return neighbour_targets(node, die, crit).chosen();
}

// The placed register whose data input is the only load of this LUT, or null.
const NLX_ATOM_NODE* placed_register_partner(const NLX_ATOM_NODE* node)
{
  if (!node->is_lcell_comb()) return nullptr;
  const NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::COMBOUT);
  if (!out || !out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) return nullptr;
  const NLX_ATOM_ITERM* sink = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
  const NLX_ATOM_NODE* r = sink ? sink->get_my_node() : nullptr;
  if (!r || !r->is_placed() || !r->is_ff() || r->is_volu_register() || !sink->is_used_as(NLX_IPORT::D)) return nullptr;
  return r;
}

// The atoms a node connects to.
std::vector<NLX_ATOM_NODE*> neighbours_of(const NLX_ATOM_NODE* node)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (const NLX_ATOM_ITERM* it : node->iterms())
    if (const NLX_ATOM_OTERM* src = it->get_source(NLX_TRAVERSE_FLATTEN)) out.push_back(src->get_my_node());
  for (const NLX_ATOM_OTERM* ot : node->oterms())
    for (const NLX_ATOM_ITERM* sink : ot->cfanout(NLX_TRAVERSE_FLATTEN)) out.push_back(sink->get_my_node());
  return out;
}

class RR_PLACER {
public:
  RR_PLACER(PLEK_ECO_LUR& lur, const RR_PLACE_SETTINGS& s,
            const std::unordered_map<const NLX_ATOM_NODE*, uint32_t>& hints)
      : m_lur(lur), m_engine(lur.engine()), m_s(s), m_die(die_of(lur)), m_db(PLACE_DB::get()), m_hints(hints)
  {
    if (m_die) m_place = m_die->get_place_info();
    m_signals = m_engine.get_volu_legality().get_volu_manager();
    m_ctx.emplace(lur, m_signals, m_verbose);
    // The LABs in the order the caller gives (nearest its targets first), else the device's.
    if (m_place && !s.candidate_order.empty()) {
      for (const RR_XY& p : s.candidate_order)
        if (rr_is_lab_location(m_place, p.first, p.second)) m_labs.push_back(p);
    } else if (m_place) {
      for (int x = 0; x < m_place->get_width(); ++x)
        for (int y = 0; y < m_place->get_height(); ++y)
          if (rr_is_lab_location(m_place, x, y)) m_labs.emplace_back(x, y);
    }
  }

  std::vector<NLX_ATOM_NODE*> atoms_at(std::pair<int, int> xy)
  {
    std::vector<NLX_ATOM_NODE*> out;
    if (m_db) {
      m_db->update(false);
      m_db->get_atoms_at(xy, out);
    }
    return out;
  }

  // The LAB input limit at the node's location.
  bool lab_inputs_fit(uint32_t gid)
  {
    if (!m_s.lab_input_check || !m_db) return true;
    const auto [x, y] = m_db->get_xy_from_gid(gid);
    if (!rr_is_lab_location(m_place, int(x), int(y))) return true;
    const uint64_t counted = m_s.counted(rr_count_lab_inputs(atoms_at({int(x), int(y)}), m_die));
    return counted < m_s.limit_at(int(x), int(y));
  }

  // The engine's legality of the node's location.
  bool is_legal_location(uint32_t gid)
  {
    const int mode = m_s.force_clock_check ? 2 : 3;
    return m_engine.check_placement_legality(gid, mode, false) == LUR_IMPLEMENT_SUCCESS;
  }

  // The node in the LAB at `xy`, in ALE `ale` (-1: any): the free sites are
  // tried cheapest first until one leaves the LAB legal (another ALE of the
  // LAB may take inputs that one ALE cannot); nothing when the LAB's inputs
  // are over the limit.
  bool place_at(NLX_ATOM_NODE* node, std::pair<int, int> xy, int ale)
  {
    if (m_verbose) PLEK_DEBUG("place_node_at_loc_ale( {}, {{ {}, {}, {} }}", node->get_id(), xy.first, xy.second, ale);
    // A partition's logic stays among its own: no LAB that another partition uses.
    if (!rr_location_serves_partition(node, atoms_at(xy))) return false;
    // The node's global signals must reach the LAB.
    if (!m_ctx->can_use_signals(node, xy.first, xy.second)) {
      if (m_verbose) PLEK_DEBUG("can_use_signal failed: loc {},{} for node {}", xy.first, xy.second, node->get_id());
      return false;
    }
    const std::pair<uint32_t, uint32_t> at{uint32_t(xy.first), uint32_t(xy.second)};
    std::vector<LUR_FOUND_GID> sites;
    for (const LUR_FOUND_GID& site : m_engine.find_all_locations_at_xy(node, at).sites)
      if (site.usable() && site.gid != DEV_ILLEGAL_GLOBAL_ID && (ale < 0 || sublocation_of(m_die, site.gid) / 6 == ale))
        sites.push_back(site);
    if (m_verbose) PLEK_DEBUG("find_all_locations_at_xy({},{}) => {}", xy.first, xy.second, sites.size());
    if (sites.empty() && m_verbose)
      PLEK_DEBUG("no legal sublocations: loc {},{} ale_index={} for node {}", xy.first, xy.second, ale, node->get_id());
    std::stable_sort(sites.begin(), sites.end(),
                     [](const LUR_FOUND_GID& a, const LUR_FOUND_GID& b) { return a.cost < b.cost; });
    for (const LUR_FOUND_GID& site : sites) {
      if (!m_ctx->place_node_at_gid(node, site.gid)) continue;
      if (!lab_inputs_fit(site.gid)) {
        m_ctx->place_node_at_gid(node, DEV_ILLEGAL_GLOBAL_ID);
        PLEK_DEBUG("RRPP LAB {},{}: over its input limit for node {}", xy.first, xy.second, node->get_id());
        return false;
      }
      if (is_legal_location(site.gid)) return true;
      m_ctx->place_node_at_gid(node, DEV_ILLEGAL_GLOBAL_ID);
    }
    PLEK_DEBUG("RRPP LAB {},{}: no legal free site of {} for node {}", xy.first, xy.second, sites.size(), node->get_id());
    return false;
  }

  // Whether the LAB at `xy` may take more logic at the present fullness: it
  // holds at most `m_fullness` atoms and its counted inputs are below the
  // limit. A LAB refused stays refused until the fullness is raised.
  bool is_location_usable(std::pair<int, int> xy)
  {
    const uint64_t key = uint64_t(uint32_t(xy.first)) << 32 | uint32_t(xy.second);
    if (m_rejected.count(key)) return false;
    const std::vector<NLX_ATOM_NODE*> atoms = atoms_at(xy);
    const bool inputs_ok = m_s.counted(rr_count_lab_inputs(atoms, m_die)) < m_s.limit_at(xy.first, xy.second);
    if (inputs_ok && atoms.size() <= m_fullness) return true;
    m_rejected.insert(key);
    if (inputs_ok)
      PLEK_DEBUG("Remove location {},{} because it is full num_atoms={}", xy.first, xy.second, atoms.size());
    else
      PLEK_DEBUG("Remove location {},{} because it exceeds input counts num_atoms={}", xy.first, xy.second,
                 atoms.size());
    return false;
  }

  // The working list: the saved LABs that are usable now.
  void update_core_locs()
  {
    const size_t before = m_work.size();
    m_work.clear();
    for (const auto& p : m_saved)
      if (is_location_usable(p)) m_work.push_back(p);
    PLEK_DEBUG("UPDATE_CORE_LOCS: {} -> {} first={},{}", before, m_work.size(), m_work.empty() ? -1 : m_work[0].first,
               m_work.empty() ? -1 : m_work[0].second);
  }

  // LAB positions of the working list ordered by the weighted distance to
  // the targets, plus the longest weighted distance (the connection that
  // would set the delay); equals keep the working list's order. A node
  // without targets takes the working list's order when the caller gave one
  // (the partition placer's: nearest the partition's analyzer logic first),
  // else the LABs nearest the device's centre.
  std::vector<std::pair<int, int>> ordered_labs(const std::vector<RR_TARGET>& targets)
  {
    if (targets.empty() && !m_s.candidate_order.empty()) return m_work;
    std::vector<std::pair<double, std::pair<int, int>>> scored;
    scored.reserve(m_work.size());
    std::vector<RR_TARGET> t = targets;
    if (t.empty() && m_place) t.push_back({{m_place->get_width() / 2, m_place->get_height() / 2}, 1.0});
    for (const auto& p : m_work) {
      double sum = 0, worst = 0;
      for (const RR_TARGET& q : t) {
        const double d = q.weight * (std::abs(p.first - q.xy.first) + std::abs(p.second - q.xy.second));
        sum += d;
        worst = std::max(worst, d);
      }
      scored.emplace_back(sum + worst, p);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, int>> out;
    out.reserve(scored.size());
    for (const auto& s : scored) out.push_back(s.second);
    return out;
  }

  // The node's targets: its placed neighbours, its hinted place (as much as
  // all its connections together) and those of its dependents.
  std::vector<RR_TARGET> targets_with_hints(NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& deps)
  {
    RR_TARGETS all = neighbour_targets(node, m_die, m_crit);
    for (const NLX_ATOM_NODE* d : deps) all.add(neighbour_targets(d, m_die, m_crit));
    std::vector<RR_TARGET> targets = all.chosen();
    if (auto h = m_hints.find(node); h != m_hints.end())
      if (auto xy = xy_of(m_die, h->second)) {
        double total = 0;
        for (const RR_TARGET& t : targets) total += t.weight;
        targets.push_back({*xy, std::max(total, 1.0)});
      }
    return targets;
  }

  // Where the node's dependents can go as well: the intersection of the
  // routed clock regions of their global signals (none: anywhere), so that
  // the node does not take a LAB its register cannot follow it into.
  std::vector<RR_REGION_BOX> dependents_regions(const std::vector<NLX_ATOM_NODE*>& deps) const
  {
    std::vector<RR_REGION_BOX> regions;
    if (!m_signals) return regions;
    RR_GLOBAL_SOURCES sources;
    for (const NLX_ATOM_NODE* d : deps) rr_collect_global_sources(sources, d);
    rr_intersect_clock_regions(*m_signals, sources.list, regions);
    return regions;
  }

  // Places the nodes from the placed logic outwards: the hinted nodes first,
  // then always the node with the most (criticality-weighted) placed
  // connections, so that a node meets its neighbours in place and no chain of
  // new logic is placed without knowing where it connects; among equals, the
  // node with the most ordinary inputs (fewest legal places) first.
  size_t place(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    if (!m_die || !m_place) return 0;
    std::vector<NLX_ATOM_NODE*> order;
    for (NLX_ATOM_NODE* n : nodes)
      if (!n->is_placed() && !n->is_hierarchical() && !n->is_ram() && !n->is_volu_register() &&
          (n->is_lcell_comb() || n->is_ff()) && !CUT_LCELL_UTIL::is_atom_part_of_chain(n))
        order.push_back(n);
    // The least free first (most inputs, then the fewest LABs its clocks
    // reach): among nodes as connected to placed logic, those go first.
    const auto freedom = rr_clock_freedom(m_signals, m_place, m_labs, order);
    std::stable_sort(order.begin(), order.end(), [&](const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b) {
      return freedom.at(a) < freedom.at(b);
    });
    // The LABs the group's clocks reach (any of them), refreshed into the
    // working list every `m_refresh` placements.
    RR_GLOBAL_SOURCES all_sources;
    for (const NLX_ATOM_NODE* n : order) rr_collect_global_sources(all_sources, n);
    std::vector<RR_REGION_BOX> reach;
    if (m_signals)
      for (const NLX_ATOM_OTERM* src : all_sources.list) rr_add_clock_regions(*m_signals, src, reach, false);
    m_saved.clear();
    for (const auto& p : m_labs)
      if (rr_lab_in_regions(m_place, reach, p)) m_saved.push_back(p);
    m_fullness = std::min(m_s.fullness_start, 60u);
    m_rejected.clear();
    m_work.clear();
    std::unordered_map<const NLX_ATOM_NODE*, size_t> index;
    for (size_t i = 0; i < order.size(); ++i) index.emplace(order[i], i);
    std::vector<double> key(order.size(), 0.0);
    // A hinted node goes first: its place was kept free for it.
    auto placed_weight = [&](const NLX_ATOM_NODE* n) {
      double w = m_hints.count(n) ? 1e9 : 0;
      for (const RR_TARGET& t : targets_of(n, m_die, m_crit)) w += t.weight;
      return w;
    };
    // Highest key first; among equals the earlier node of `order`.
    std::priority_queue<std::pair<double, int64_t>> queue;
    for (size_t i = 0; i < order.size(); ++i) {
      key[i] = placed_weight(order[i]);
      queue.emplace(key[i], -int64_t(i));
    }
    size_t placed = 0;
    while (!queue.empty()) {
      const auto [k, negative_i] = queue.top();
      queue.pop();
      const size_t i = size_t(-negative_i);
      NLX_ATOM_NODE* node = order[i];
      if (node->is_placed() || k != key[i]) continue;
      key[i] = -1;  // taken
      if (placed % m_refresh == 0 || m_work.empty()) update_core_locs();
      const std::vector<NLX_ATOM_NODE*> deps = rr_collect_dependent_nodes(node);
      const std::vector<RR_TARGET> targets = targets_with_hints(node, deps);
      bool done = false;
      // A LUT that feeds only a placed register goes into the register's ALE
      // when it can (the connection then stays inside the ALE).
      if (const NLX_ATOM_NODE* reg = placed_register_partner(node))
        if (auto xy = xy_of(m_die, reg->get_location_index());
            xy && place_at(node, *xy, sublocation_of(m_die, reg->get_location_index()) / 6)) {
          done = true;
          ++placed;
          PLEK_DEBUG("PLACED: {}/{} node={} gid={} loc={},{} REGISTER ALE", placed, order.size(), node->get_id(),
                     node->get_location_index(), xy->first, xy->second);
        }
      const std::vector<RR_REGION_BOX> dep_regions = dependents_regions(deps);
      // The node in the LAB at p, its dependents beside it.
      auto try_lab = [&](std::pair<int, int> p, unsigned fullness) {
        if (!rr_lab_in_regions(m_place, dep_regions, p)) {
          if (m_verbose) PLEK_DEBUG("outside clock region: loc {},{} for node {}", p.first, p.second, node->get_id());
          return false;
        }
        if (atoms_at(p).size() > fullness) {
          if (m_verbose) PLEK_DEBUG("location full: loc {},{} for node {}", p.first, p.second, node->get_id());
          return false;
        }
        if (!place_at(node, p, -1)) return false;
        ++placed;
        PLEK_DEBUG("PLACED: {}/{} node={} gid={} loc={},{}", placed, order.size(), node->get_id(),
                   node->get_location_index(), p.first, p.second);
        placed += place_dependents(node, deps, p);
        return true;
      };
      // A hinted node goes back to its hinted LAB when that takes it: the
      // place was kept for it, and whatever else draws the node (its
      // connections, weighted) only decides among the other LABs.
      if (!done)
        if (auto h = m_hints.find(node); h != m_hints.end())
          if (auto xy = xy_of(m_die, h->second); xy && rr_is_lab_location(m_place, xy->first, xy->second)) {
            done = try_lab(*xy, 60);
            if (!done) PLEK_DEBUG("RRPP hinted LAB {},{} does not take node {}", xy->first, xy->second, node->get_id());
          }
      // No LAB takes the node: fuller LABs are accepted, 10 atoms at a time,
      // up to 60; a node that fits nowhere then ends the placement (what is
      // left goes to the legaliser).
      while (!done) {
        for (const auto& p : ordered_labs(targets))
          if ((done = try_lab(p, m_fullness))) break;
        if (done) break;
        PLEK_DEBUG("RRPP failed - core node {} fullness={}", node->get_id(), m_fullness);
        m_fullness += 10;
        if (m_fullness > 60) {
          m_failed = node;
          return placed;
        }
        m_rejected.clear();
        update_core_locs();
      }
      // The unplaced neighbours of what was placed now know one more place.
      std::vector<NLX_ATOM_NODE*> touched = neighbours_of(node);
      for (const NLX_ATOM_NODE* d : deps) {
        auto more = neighbours_of(d);
        touched.insert(touched.end(), more.begin(), more.end());
      }
      for (const NLX_ATOM_NODE* m : touched) {
        auto it = index.find(m);
        if (it == index.end() || m->is_placed() || key[it->second] < 0) continue;
        const double w = placed_weight(m);
        if (w == key[it->second]) continue;
        key[it->second] = w;
        queue.emplace(w, -int64_t(it->second));
      }
    }
    return placed;
  }

  // The unplaced dependents of a node placed in the LAB at `p`: in its ALE
  // first, else anywhere in the LAB. Returns how many it placed.
  size_t place_dependents(const NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& deps, std::pair<int, int> p)
  {
    size_t placed = 0;
    const int ale = sublocation_of(m_die, node->get_location_index()) / 6;
    for (int pass_ale : {ale, -1})
      for (NLX_ATOM_NODE* d : deps)
        if (!d->is_placed() && place_at(d, p, pass_ale)) {
          ++placed;
          PLEK_DEBUG("PLACED: node={} gid={} loc={},{} DEPENDENT", d->get_id(), d->get_location_index(), p.first,
                     p.second);
        }
    for (const NLX_ATOM_NODE* d : deps)
      if (!d->is_placed()) PLEK_DEBUG("Failed to place dependent node in same ALE/LAB {}", d->get_id());
    return placed;
  }

  // The unplaced node in the LAB at `p` (where its dependents' clocks reach
  // too), its unplaced dependents beside it; false when the LAB does not
  // take the node.
  bool place_in_lab(NLX_ATOM_NODE* node, std::pair<int, int> p)
  {
    if (!m_die || !m_place || node->is_placed()) return false;
    const std::vector<NLX_ATOM_NODE*> deps = rr_collect_dependent_nodes(node);
    if (!rr_lab_in_regions(m_place, dependents_regions(deps), p) || !place_at(node, p, -1)) return false;
    place_dependents(node, deps, p);
    return true;
  }

  // The groups one after the other (logic-analyzer buffer manager, trigger
  // logic with the acquisition registers on its paths taken along, then the
  // rest), each placed as `place` does: a group's nodes meet their own placed
  // members. `taken_along` receives the registers a group unplaced to place
  // them again beside it.
  size_t place_groups(const std::vector<NLX_ATOM_NODE*>& nodes, std::vector<NLX_ATOM_NODE*>& taken_along)
  {
    if (!m_die || !m_place) return 0;
    const std::vector<NLX_ATOM_NODE*> analyzer = rr_logic_analyzer_nodes(nodes);
    std::vector<NLX_ATOM_NODE*> rest = nodes;
    const bool paths = cfg_is_on("rr_use_path_info", true);
    size_t placed = 0;
    for (const RR_PLACE_GROUP& g : rr_place_groups()) {
      std::vector<NLX_ATOM_NODE*> group = rr_select_group(g.pattern, analyzer, rest);
      if (group.empty()) continue;
      const size_t given = group.size();
      if (*g.pattern && paths)
        for (NLX_ATOM_NODE* n : rr_unplace_path(*m_ctx, group, g.remove_path_registers)) {
          taken_along.push_back(n);
          rest.push_back(n);
        }
      PLEK_DEBUG("place_nodes_by_name({}): {} of {} nodes", g.pattern, group.size(), given);
      placed += place(group);
      if (m_failed)
        PLEK_DEBUG(
            "RRPP stopped at core node {} ({}): no LAB takes it at fullness 60; the rest goes to the legaliser "
            "(group \"{}\")",
            m_failed->get_id(), node_short_name(m_failed), g.pattern);
      m_failed = nullptr;
    }
    return placed;
  }

private:
  PLEK_ECO_LUR& m_lur;
  LUR& m_engine;
  const RR_PLACE_SETTINGS& m_s;
  const DEV_DIE_INFO* m_die = nullptr;
  const RGV_PLACE_INFO* m_place = nullptr;
  PLACE_DB* m_db = nullptr;
  std::vector<std::pair<int, int>> m_labs;
  GOTE_VOLU_MANAGER* m_signals = nullptr;
  bool m_verbose = cfg_is_on("eco_rr_place_partition_verbose", false);
  std::optional<RR_PLACE_CONTEXT> m_ctx;
  // The LABs of the group's clocks, the usable ones among them, and those
  // refused at the present fullness.
  std::vector<std::pair<int, int>> m_saved, m_work;
  std::unordered_set<uint64_t> m_rejected;
  unsigned m_fullness = 60;
  size_t m_refresh = size_t(std::max(1, cfg_get_int_value("rr_place_partiton_update", 16)));
  const NLX_ATOM_NODE* m_failed = nullptr;
  const std::unordered_map<const NLX_ATOM_NODE*, uint32_t>& m_hints;
  RR_CRITICALITY m_crit;
};

}  // namespace

RR_PLACE_SETTINGS RR_PLACE_SETTINGS::from_ini()
{
  RR_PLACE_SETTINGS s;
  s.force_clock_check = cfg_is_on("eco_rr_force_clock_check", false);
  s.lab_input_check = cfg_is_on("eco_rr_use_local_lab_input_check", true);
  s.input_sharing = cfg_is_on("eco_rr_local_lab_input_try_sharing", false);
  s.input_limit = uint64_t(int64_t(cfg_get_int_value("eco_rr_local_lab_input_limit", 42)));
  s.fullness_start = unsigned(std::clamp(cfg_get_int_value("rr_place_partiton_full", 60), 0, 60));
  return s;
}

size_t rr_place_periphery(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  GEN_PROFILER profile(PLEK_TAG, "rr_place_periphery");
  const DEV_DIE_INFO* die = die_of(lur);
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  if (!place) return 0;
  LUR& engine = lur.engine();
  size_t placed = 0;
  // Sets the atoms where asked, all or none: each site must pass the engine's
  // legality (the global signals of its clock region).
  auto place_group = [&](const std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>>& group) {
    std::vector<NLX_ATOM_NODE*> set;
    bool ok = true;
    for (const auto& [n, gid] : group) {
      ok = lur.set_location(n, gid);
      if (!ok) break;
      set.push_back(n);
    }
    for (NLX_ATOM_NODE* n : set)
      ok = ok && engine.check_placement_legality(n->get_location_index(), LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false) ==
                     LUR_IMPLEMENT_SUCCESS;
    if (!ok)
      for (NLX_ATOM_NODE* n : set) lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID);
    return ok;
  };
  // The periphery planner's positions first (the flow's placement around the
  // placed design), a pad together with its buffers; what the engine refuses
  // there is placed by the search below.
  {
    const std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> plan = rr_periphery_plan(lur);
    const std::unordered_set<const NLX_ATOM_NODE*> listed(nodes.begin(), nodes.end());
    std::unordered_map<const NLX_ATOM_NODE*, uint32_t> at;
    for (const auto& [n, gid] : plan)
      if (listed.count(n)) at.emplace(n, gid);
    for (const auto& [n, gid] : plan) {
      if (!listed.count(n) || n->is_placed()) continue;
      // A buffer goes with its pad when the pad is new too.
      if ((n->is_io_ibuf() || n->is_io_obuf()) && at.count(CUT_ATOM_IO::get_pad_from_buffer(n, false))) continue;
      std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> group{{n, gid}};
      if (n->is_io_pad())
        for (NLX_ATOM_NODE* b : nodes)
          if ((b->is_io_ibuf() || b->is_io_obuf()) && !b->is_placed() &&
              CUT_ATOM_IO::get_pad_from_buffer(b, false) == n) {
            auto it = at.find(b);
            if (it == at.end()) {
              group.clear();
              break;
            }
            group.emplace_back(b, it->second);
          }
      if (group.empty() || !place_group(group)) continue;
      placed += group.size();
      PLEK_DEBUG("RR periphery plan placed {} ({} atoms) at {}", node_short_name(n), group.size(),
                 die->location_name(n->get_location_index()));
    }
  }
  std::vector<std::pair<int, int>> io_blocks, tiles;
  for (int x = 0; x < place->get_width(); ++x)
    for (int y = 0; y < place->get_height(); ++y) {
      tiles.emplace_back(x, y);
      const DEV_GID gid = place->get_location_id(1, x, y, 0);
      const RGV_PLACE_BLOCK* b = gid == DEV_GID(-1) ? nullptr : place->get_place_block(gid);
      if (b && b->get_element_enum() == DEV_ELEMENT_IO) io_blocks.emplace_back(x, y);
    }
  RR_CRITICALITY crit;
  // New clock buffers and PLLs the plan left: the first free site that is legal.
  for (NLX_ATOM_NODE* cb : nodes) {
    if (!(cb->is_clkbuf() || cb->is_pll()) || cb->is_placed()) continue;
    bool done = false;
    for (const auto& xy : cb->is_pll() ? tiles : io_blocks) {
      if (done || !engine.location_allowed(cb, xy.first, xy.second)) continue;
      for (const LUR_FOUND_GID& site :
           engine.find_all_locations_at_xy(cb, {uint32_t(xy.first), uint32_t(xy.second)}).sites) {
        if (!site.usable() || !lur.set_location(cb, site.gid)) continue;
        if (engine.check_placement_legality(site.gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false) ==
            LUR_IMPLEMENT_SUCCESS) {
          done = true;
          ++placed;
          break;
        }
        lur.set_location(cb, DEV_ILLEGAL_GLOBAL_ID);
      }
    }
  }
  for (NLX_ATOM_NODE* pad : nodes) {
    if (!pad->is_io_pad() || pad->is_placed()) continue;
    std::vector<NLX_ATOM_NODE*> buffers;
    for (NLX_ATOM_NODE* b : nodes)
      if ((b->is_io_ibuf() || b->is_io_obuf()) && !b->is_placed() && CUT_ATOM_IO::get_pad_from_buffer(b, false) == pad)
        buffers.push_back(b);
    std::vector<RR_TARGET> targets;
    for (const NLX_ATOM_NODE* b : buffers) {
      auto more = targets_of(b, die, crit);
      targets.insert(targets.end(), more.begin(), more.end());
    }
    std::vector<std::pair<double, std::pair<int, int>>> order;
    for (const auto& xy : io_blocks) {
      double d = 0;
      for (const RR_TARGET& t : targets) d += t.weight * (std::abs(xy.first - t.xy.first) + std::abs(xy.second - t.xy.second));
      order.emplace_back(d, xy);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool done = false;
    for (const auto& [d, xy] : order) {
      if (!engine.location_allowed(pad, xy.first, xy.second)) continue;
      // Pad p of an IO block: sub-location 3p the pad, 3p + 1 the input
      // buffer, 3p + 2 the output buffer; a position with any of them taken is in use.
      const NLX_LOCATION_CONSTRAINT* c = lur.env()->get_nlx_design().location_constraints().get(pad->get_id());
      const int exact_p = c && c->exact != UINT32_MAX ? sublocation_of(die, c->exact) / 3 : -1;
      for (int p = 0; !done && p < 4; ++p) {
        if (exact_p >= 0 && p != exact_p) continue;
        bool free = true;
        for (int k = 0; k < 3; ++k) {
          const DEV_GID g = place->get_location_id(0, xy.first, xy.second, 3 * p + k);
          free = free && g != DEV_GID(-1) && engine.get_atoms_at(uint32_t(g)).empty();
        }
        if (!free) continue;
        std::vector<NLX_ATOM_NODE*> set;
        bool ok = lur.set_location(pad, uint32_t(place->get_location_id(0, xy.first, xy.second, 3 * p)));
        if (ok) set.push_back(pad);
        for (NLX_ATOM_NODE* b : buffers) {
          if (!ok) break;
          const int sub = 3 * p + (b->is_io_ibuf() ? 1 : 2);
          ok = lur.set_location(b, uint32_t(place->get_location_id(0, xy.first, xy.second, sub)));
          if (ok) set.push_back(b);
        }
        for (NLX_ATOM_NODE* n : set)
          ok = ok && engine.check_placement_legality(n->get_location_index(), LUR_PLACEMENT_LEGALITY_MODE_DEFAULT,
                                                     false) == LUR_IMPLEMENT_SUCCESS;
        if (ok) {
          done = true;
          placed += set.size();
          PLEK_DEBUG("RR placed pad {} with {} buffers at X{}_Y{} pad {}", node_short_name(pad), buffers.size(),
                     xy.first, xy.second, p);
        } else {
          for (NLX_ATOM_NODE* n : set) lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID);
        }
      }
      if (done) break;
    }
  }
  return placed;
}

std::unordered_map<uint64_t, uint64_t> rr_lab_input_counts(PLEK_ECO_LUR& lur, const RR_PLACE_SETTINGS& settings)
{
  std::unordered_map<uint64_t, uint64_t> counts;
  const DEV_DIE_INFO* die = die_of(lur);
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  if (!place) return counts;
  std::unordered_map<uint64_t, std::vector<NLX_ATOM_NODE*>> by_lab;
  for (NLX_ATOM_NODE* n : lur.env()->get_nlx_design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_hierarchical() || !n->is_placed()) continue;
    if (auto xy = xy_of(die, n->get_location_index()))
      by_lab[uint64_t(uint32_t(xy->first)) << 32 | uint32_t(xy->second)].push_back(n);
  }
  for (auto& [key, atoms] : by_lab)
    if (rr_is_lab_location(place, int(key >> 32), int(uint32_t(key))))
      counts.emplace(key, settings.counted(rr_count_lab_inputs(std::move(atoms), die)));
  return counts;
}

std::pair<uint64_t, uint64_t> rr_count_lab_inputs(std::vector<NLX_ATOM_NODE*> atoms, const DEV_DIE_INFO* die)
{
  atoms.erase(std::remove_if(atoms.begin(), atoms.end(), [](const NLX_ATOM_NODE* n) { return n->is_volu_register(); }),
              atoms.end());
  std::vector<std::pair<int, NLX_ATOM_NODE*>> by_z;
  for (NLX_ATOM_NODE* n : atoms) by_z.emplace_back(sublocation_of(die, n->get_location_index()), n);
  std::sort(by_z.begin(), by_z.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t total = 0, distinct = 0;
  std::unordered_set<const NLX_ATOM_OTERM*> seen;
  int ale = std::numeric_limits<int>::min();
  for (const auto& [z, n] : by_z) {
    if (z / 6 != ale) {
      seen.clear();
      ale = z / 6;
    }
    for (const NLX_ATOM_ITERM* t : n->iterms()) {
      const uint16_t type = t->get_port_type();
      if (t->is_global() || type == 2 || type == 3 || type == 9 || type == 273 || type == 3688) continue;
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) continue;
      ++total;
      if (seen.insert(src).second) ++distinct;
    }
  }
  return {total, distinct};
}

std::vector<NLX_ATOM_NODE*> rr_collect_dependent_nodes(const NLX_ATOM_NODE* node)
{
  std::vector<NLX_ATOM_NODE*> deps;
  if (node->is_ff()) {
    const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D);
    const NLX_ATOM_OTERM* src = d ? d->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    if (src && src->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN) && !src->get_my_node()->is_placed() &&
        src->get_my_node()->is_lcell_comb())
      deps.push_back(src->get_my_node());
  } else if (node->is_lcell_comb()) {
    const NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::COMBOUT);
    if (out && out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) {
      NLX_ATOM_ITERM* sink = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
      if (!sink) PLEK_INTERNAL_ERROR("dst_iterm");
      NLX_ATOM_NODE* r = sink->get_my_node();
      if (!r->is_placed() && r->is_ff() && !r->is_volu_register() && sink->is_used_as(NLX_IPORT::D)) deps.push_back(r);
    }
  }
  return deps;
}

size_t rr_place_core_nodes(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes,
                           const RR_PLACE_SETTINGS& settings,
                           const std::unordered_map<const NLX_ATOM_NODE*, uint32_t>& hints,
                           std::vector<NLX_ATOM_NODE*>* taken_along)
{
  GEN_PROFILER profile(PLEK_TAG, "rr_place_core_nodes");
  RR_PLACER placer(lur, settings, hints);
  std::vector<NLX_ATOM_NODE*> along;
  const size_t placed = placer.place_groups(nodes, along);
  if (taken_along) *taken_along = std::move(along);
  return placed;
}

bool rr_place_node_in_lab(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, RR_XY xy, const RR_PLACE_SETTINGS& settings)
{
  static const std::unordered_map<const NLX_ATOM_NODE*, uint32_t> k_no_hints;
  RR_PLACER placer(lur, settings, k_no_hints);
  return placer.place_in_lab(node, xy);
}

std::vector<NLX_ATOM_NODE*> rr_collect_dangling_volu_registers(NLX_ATOM_NETLIST& netlist)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_hierarchical() || !n->is_volu_register()) continue;
    const auto& outs = n->oterms();
    if (std::none_of(outs.begin(), outs.end(),
                     [](const NLX_ATOM_OTERM* o) { return o->has_fanout(NLX_TRAVERSE_FLATTEN); }))
      out.push_back(n);
  }
  return out;
}

bool run_rapid_recompile(PLEK_ECO_LUR& lur, Tcl_Interp* interp)
{
  RR_RUN run(lur, interp);
  bool ok = false;
  try {
    ok = run.run();
  } catch (const std::exception& e) {
    ok = false;
    post_eco_error("ECO: recompile failed: %s", std::string(e.what()));
    RAPID_RECOMPILE_TCL_RESULT::destroy();
    return false;
  }
  if (!ok) {
    post_eco_error("ECO: recompile refused: %s; the design is left as it was", run.why());
    RAPID_RECOMPILE_TCL_RESULT::destroy();
    RR_ENGINE::get().reset();
    if (ZHD_DESIGN* d = ZHD_ROOT::get().get_design())
      for (const auto& p : d->partitions()) p->set_rework(false);
  }
  return ok;
}
