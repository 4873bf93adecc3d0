// The edit context over LUR: creation for the loaded snapshot, the checkpoint
// wrappers, the incremental-update switch, the modified-node queries and the
// implement-and-legalize step.
#include "plek_eco_lur.h"

#include "cfg/cfg.h"
#include "lur/lur_failure.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_fitter_callbacks.h"
#include "plek_gui_report.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

PLEK_ECO_LUR* g_context = nullptr;
uint64_t g_generation = 0;
// Why the latest legalisation failed ("" after a success).
std::string g_last_failure;

const char* state_name(LUR_STATE state)
{
  switch (state) {
  case LUR_STATE_SYNTHESIZED: return "SYNTHESIZED";
  case LUR_STATE_PLANNED: return "PLANNED";
  case LUR_STATE_PLACED: return "PLACED";
  default: return "ROUTED";
  }
}

LUR_STATE state_of_snapshot(int snapshot)
{
  if (snapshot <= 5) return LUR_STATE_SYNTHESIZED;
  if (snapshot <= 7) return LUR_STATE_PLANNED;
  if (snapshot == 8) return LUR_STATE_PLACED;
  return LUR_STATE_ROUTED;
}

std::string node_label(const NLX_ATOM_NODE* node)
{
  std::string name = node->get_string_hpath();
  return name.empty() ? safe_format("#{}", node->get_id()) : name;
}

// The settings legalisation adds to the implement flags, read once per process.
struct LEGALIZE_SWITCHES {
  bool aggressive_routability;
  bool do_placement;
  bool check_fully_placed;
};
const LEGALIZE_SWITCHES& legalize_switches()
{
  static const LEGALIZE_SWITCHES switches{cfg_is_on("eco_skerry_aggressive_routability_mode", false),
                                          cfg_is_on("eco_do_placement", false),
                                          cfg_is_on("eco_check_fully_placed", false)};
  return switches;
}

}  // namespace

// ------------------------------------------------------------ the context

PLEK_ECO_LUR::PLEK_ECO_LUR(TREN_ENV* env, std::unique_ptr<LUR> lur) : m_env(env), m_lur(std::move(lur)) {}

PLEK_ECO_LUR::~PLEK_ECO_LUR() = default;

PLEK_ECO_LUR* PLEK_ECO_LUR::get_instance(std::optional<LUR_STATE> state)
{
  if (g_context) return g_context;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("m_env");
  // An empty or unknown snapshot name is an internal error of the lookup.
  const int snapshot = snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name());
  LUR_STATE chosen = state_of_snapshot(snapshot);
  if (state) {
    chosen = *state;
    PLEK_DEBUG("Creating LUR using LUR_STATE={} via override", int(chosen));
  } else {
    PLEK_DEBUG("Creating LUR using LUR_STATE::{}... (ss={})", state_name(chosen), snapshot);
  }
  const bool support_undo = cfg_is_on("plek_eco_support_undo", true);
  auto engine = std::make_unique<LUR>(
      chosen, support_undo, env->get_nlx_design(), "eco",
      LUR::OPTIONS{{"skerry_enable_virtual_nodes", "on"}, {"skerry_enable_congestion_rebate_manager", "on"}});
  engine->get_implement_callbacks() = plek_fitter_callbacks();
  g_context = new PLEK_ECO_LUR(env, std::move(engine));
  ++g_generation;
  const PLEK_ECO_STATE& eco = get_eco_state();
  g_context->m_lur->set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(eco.sta_mode));
  g_context->m_lur->set_implement_skip_ix3n3(!eco.run_idat);
  return g_context;
}

bool PLEK_ECO_LUR::exists() { return g_context != nullptr; }

void PLEK_ECO_LUR::destroy()
{
  PLEK_ECO_LUR* context = g_context;
  g_context = nullptr;
  delete context;
}

void PLEK_ECO_LUR::leave_to_exit()
{
  PLEK_ECO_LUR* context = g_context;
  g_context = nullptr;
  if (!context) return;
  context->m_lur->leave_to_exit();
  // Held where no destructor reaches it.
  static auto* left = new std::vector<PLEK_ECO_LUR*>;
  left->push_back(context);
}

void PLEK_ECO_LUR::release_router_search_state()
{
  if (g_context) g_context->m_lur->release_router_search_state();
}

uint64_t PLEK_ECO_LUR::generation() { return g_generation; }

LUR_IMPLEMENT_CALLBACKS& plek_fitter_callbacks()
{
  static LUR_IMPLEMENT_CALLBACKS callbacks;
  return callbacks;
}

LUR_CHECKPOINT_ID PLEK_ECO_LUR::get_checkpoint_id() { return m_lur->get_checkpoint_id(); }

void PLEK_ECO_LUR::restore_checkpoint(LUR_CHECKPOINT_ID id)
{
  LUR_RESTORE_RESULT result = m_lur->restore_checkpoint(id);
  if (!result) PLEK_DEBUG("Restore of LUR checkpoint {} refused: {}", id, result.message);
}

void PLEK_ECO_LUR::clear_checkpoint_data() { m_lur->clear_checkpoint_data(); }

bool PLEK_ECO_LUR::connect_to_driver(NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* driver, bool remove_routing, bool invert,
                                     bool global)
{
  if (iterm->get_source(NLX_TRAVERSE_FLATTEN) != driver) m_lur->disconnect(iterm, remove_routing);
  m_lur->connect_to_driver(driver->get_logical_port(), iterm->get_logical_port(), invert,
                           global ? NLX_GLOBAL_CONNECT : NLX_GLOBAL_NONE);
  return true;
}

bool PLEK_ECO_LUR::delete_atom(NLX_ATOM_NODE* node)
{
  unregister_node_names(node);
  return m_lur->delete_atom(node);
}

size_t PLEK_ECO_LUR::delete_atoms(const std::vector<NLX_ATOM_NODE*>& nodes,
                                  const std::function<void(NLX_ATOM_NODE*)>& before)
{
  return m_lur->delete_atoms(nodes, [&before](NLX_ATOM_NODE* node) {
    if (before) before(node);
    unregister_node_names(node);
  });
}

bool PLEK_ECO_LUR::disconnect(NLX_ATOM_ITERM* iterm, bool remove_routing)
{
  m_lur->disconnect(iterm, remove_routing);
  return true;
}

bool PLEK_ECO_LUR::set_location(NLX_ATOM_NODE* node, uint32_t gid) { return m_lur->set_location(node, gid); }

bool PLEK_ECO_LUR::reroute(NLX_ATOM_ITERM* iterm)
{
  m_lur->reroute(iterm, false, false);
  return true;
}

void reset_eco_lur()
{
  PLEK_ECO_LUR::destroy();
  g_last_failure.clear();
}

void leave_eco_lur_to_exit()
{
  PLEK_ECO_LUR::leave_to_exit();
  g_last_failure.clear();
}

namespace {

// The edit engine works over the loaded design and listens to its changes;
// when the host drops the design (delete_fitter_netlist, a project close),
// the engine goes first, the fitter's callbacks for that design with it, and the last implement result the state keeps
// (ports of that design) with it, so nothing is left pointing into the freed
// design.
void drop_design_edits()
{
  reset_eco_lur();
  plek_fitter_callbacks() = LUR_IMPLEMENT_CALLBACKS{};
  if (is_state_loaded()) {
    get_eco_state().last_result = initial_last_result();
    get_eco_state().has_last_result = false;
  }
}

struct DROP_DESIGN_REGISTRAR {
  DROP_DESIGN_REGISTRAR() { zhd_add_design_drop_listener(&drop_design_edits); }
  ~DROP_DESIGN_REGISTRAR() { zhd_remove_design_drop_listener(&drop_design_edits); }
};
const DROP_DESIGN_REGISTRAR k_drop_design_registrar;

}  // namespace

LUR_CHECKPOINT_ID set_idat_enabled(bool on)
{
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  context->engine().set_implement_skip_ix3n3(!on);
  PLEK_ECO_STATE& eco = get_eco_state();
  if (on != eco.run_idat) eco.idat_change = std::make_pair(uint64_t(context->get_checkpoint_id()), on);
  eco.run_idat = on;
  if (!on) eco.sta_mode = 0;
  PLEK_DEBUG("run_idat={}, run_sta={}", eco.run_idat, int(eco.sta_mode));
  return context->get_checkpoint_id();
}

// ------------------------------------------------------------ modified nodes

namespace {

// Terms of a cell in arithmetic mode that are unconnected by construction,
// not by an edit: a carry-in that is free or tied to a constant (the head of
// a chain; a free one reads 0), an operand tied to a constant, a carry-out
// without sinks (the tail), and the sum of a cell that only passes its carry
// on (its carry-out has sinks).
bool is_unused_chain_input(const NLX_ATOM_ITERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  if (!CUT_LCELL_UTIL::is_arithmetic_cell(n)) return false;
  return t == CUT_LCELL_UTIL::get_carry_in(n) || t->is_vcc_or_gnd();
}

bool is_unused_chain_output(const NLX_ATOM_OTERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  if (!CUT_LCELL_UTIL::is_arithmetic_cell(n)) return false;
  const NLX_ATOM_OTERM* carry = CUT_LCELL_UTIL::get_carry_out(n);
  if (t == carry) return true;
  return t->get_port_type() == NLX_OPORT::SUMOUT && carry && carry->has_fanout(NLX_TRAVERSE_FLATTEN);
}

}  // namespace

std::vector<NLX_ATOM_NODE*>& collect_dangling_nodes(std::span<NLX_ATOM_NODE* const> nodes,
                                                    std::vector<NLX_ATOM_NODE*>& out)
{
  for (NLX_ATOM_NODE* node : nodes) {
    if (!node || node->is_hierarchical()) continue;
    bool dangling = false;
    for (NLX_ATOM_ITERM* iterm : node->iterms())
      if (!iterm->get_source(NLX_TRAVERSE_FLATTEN) && !is_unused_chain_input(iterm)) {
        dangling = true;
        break;
      }
    if (!dangling)
      for (NLX_ATOM_OTERM* oterm : node->oterms())
        if (!oterm->has_fanout(NLX_TRAVERSE_FLATTEN) && !is_unused_chain_output(oterm)) {
          dangling = true;
          break;
        }
    if (dangling) out.push_back(node);
  }
  return out;
}

namespace {

// The engine's modified nodes that are still part of the design.
std::vector<NLX_ATOM_NODE*> live_modified_nodes(PLEK_ECO_LUR& context)
{
  LUR_MODIFICATION_INFO info = context.engine().get_modified_atoms();
  std::vector<NLX_ATOM_NODE*> nodes;
  nodes.reserve(info.changed.size());
  for (NLX_ATOM_NODE* node : info.changed)
    if (node && context.engine().is_alive(node)) nodes.push_back(node);
  return nodes;
}

}  // namespace

std::vector<NLX_ATOM_NODE*> get_modified_nodes()
{
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  std::vector<NLX_ATOM_NODE*> modified = live_modified_nodes(*context);
  std::vector<NLX_ATOM_NODE*> out;
  collect_dangling_nodes(modified, out);
  return out;
}

std::vector<NLX_ATOM_NODE*> get_unplaced_modified_nodes(bool skip_volu)
{
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : live_modified_nodes(*context)) {
    if (nlx_is_hierarchical(node)) continue;
    if (node->get_location_index() != NLX_LOCATION_UNPLACED) continue;
    if (skip_volu && node->is_volu_register()) continue;
    out.push_back(node);
  }
  return out;
}

std::vector<NLX_ATOM_NODE*> get_modified_nodes_if_session()
{
  if (!PLEK_ECO_LUR::exists()) return {};
  return get_modified_nodes();
}

std::vector<NLX_ATOM_NODE*> get_unplaced_modified_nodes_if_session()
{
  if (!PLEK_ECO_LUR::exists()) return {};
  return get_unplaced_modified_nodes(false);
}

bool check_ale_nodes_legality(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  // The check itself lives with the terminal lookups.
  return check_ale_nodes_legality_status(nodes) != 0;
}

// ------------------------------------------------------------ implement and legalize

// The engine's own table: the 14 implement statuses, then the ten
// find-location statuses.
const char* implement_status_text(int index) { return lur_status_text(index); }

const LUR_RESULT* last_implement_result()
{
  return is_state_loaded() && get_eco_state().has_last_result ? &get_eco_state().last_result : nullptr;
}

const std::string& last_legalize_failure() { return g_last_failure; }

void post_legalize_failure()
{
  if (!g_last_failure.empty()) post_eco_error("%s", g_last_failure);
}

namespace {

// A legal design is drawn afresh: the groups drawn over the old one go, and
// a floorplan the front end shows is published again.
void refresh_drawing_after_legalize()
{
  if (is_draw_state_loaded()) get_draw_state().groups.clear();
  // Looked up without making the report or its folder: a design nobody
  // shows is not published.
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, false);
  if (folder && dynamic_cast<WEP_INTERACTIVE_REPORT_DATA_OBJECT*>(folder->find_object(PLEK_WYN_INTERACTIVE_REPORT_NAME)))
    display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
}

}  // namespace

LUR_RESULT& PLEK_ECO_LUR::legalize(LUR_RESULT& out, Tcl_Interp* interp)
{
  const LEGALIZE_SWITCHES& switches = legalize_switches();
  if (switches.aggressive_routability) m_implement_args.aggressive_routability = true;
  if (switches.check_fully_placed) m_implement_args.check_fully_placed = true;
  if (switches.do_placement) m_implement_args.do_placement = true;

  if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
    std::vector<NLX_ATOM_NODE*> modified = live_modified_nodes(*this);
    std::vector<NLX_ATOM_NODE*> dangling;
    for (NLX_ATOM_NODE* node : collect_dangling_nodes(modified, dangling))
      PLEK_DEBUG("ECO modified but did not connect node {}", node_label(node));
  }

  out = LUR_RESULT{};
  out.second_status = 0;
  if (!m_implement_args.do_placement && !m_implement_args.check_fully_placed) {
    std::vector<NLX_ATOM_NODE*> unplaced = get_unplaced_modified_nodes(true);
    if (!unplaced.empty()) {
      PLEK_DEBUG("Deferring legalization until the following nodes have been placed:");
      for (NLX_ATOM_NODE* node : unplaced) PLEK_DEBUG("\t{}", node_label(node));
      std::string names;
      for (NLX_ATOM_NODE* node : unplaced) names += (names.empty() ? "" : ", ") + node_label(node);
      g_last_failure = safe_printf("eco legalize: failed (%s): edited nodes wait for a location: %s",
                                   implement_status_text(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT), names);
      out.status = LUR_IMPLEMENT_INCOMPLETE_PLACEMENT;
      return out;
    }
  }

  auto result = std::make_unique<LUR_RESULT>(m_lur->implement(m_implement_args));
  const uint8_t status = result->status;
  PLEK_DEBUG("LUR implement result: {}", implement_status_text(status));
  g_last_failure.clear();
  if (status != LUR_IMPLEMENT_SUCCESS) {
    // The status named by the rule the engine found broken, where it said.
    const std::string failed = safe_printf("eco legalize: failed (%s)", lur_implement_failure_text(status, lur_failed_rule(*m_lur)));
    g_last_failure = failed;
    if (!result->message.empty()) g_last_failure += ": " + result->message;
    if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj(failed.c_str(), -1));
  } else {
    for (uint32_t id : result->created_atoms) {
      NLX_ATOM_NODE* atom = m_env->get_design()->get_nlx_atom_node(id);
      if (!atom) PLEK_INTERNAL_ERROR("atom");
      register_node_names(atom);
    }
    refresh_drawing_after_legalize();
  }
  // The state keeps the whole result (the router's result and the lists
  // with it) until the next implement step; without a state it goes.
  if (is_state_loaded()) {
    get_eco_state().last_result = std::move(*result);
    get_eco_state().has_last_result = true;
  }
  out.status = status;
  return out;
}

uint8_t PLEK_ECO_LUR::legalize(Tcl_Interp* interp)
{
  LUR_RESULT out;
  return legalize(out, interp).status;
}

// Timing-driven work and timing reports are only trusted while the engine
// updates timing with the edits; otherwise the error names the way back.
// `others` is false when an edited node other than the target still waits
// for a location.
bool check_timing_updates_enabled(bool others, const char* command, const char* option)
{
  const PLEK_ECO_STATE& state = get_eco_state();
  if (!state.run_idat) {
    post_eco_error("Timing data will be incorrect as timing updates are disabled. Either run \"eco_commit_design\" "
                   "to commit current changes and timing updates will be enabled again, or restore back to a "
                   "checkpoint before any I/O parameters are changed. Alternatively, run %s without %s.",
                   command, option);
    return false;
  }
  if (state.sta_mode == 0) {
    post_eco_error("Timing data will be incorrect as timing updates are disabled. Either run \"eco enable_ista\" "
                   "before calling %s with %s or run %s without %s.",
                   command, option, command, option);
    return false;
  }
  if (others) return true;
  post_eco_error("%s with %s is not supported when there exists an unplaced node other than the target node. Either "
                 "place all other nodes before calling %s with %s or run %s without %s.",
                 command, option, command, option, command, option);
  return false;
}
