// The timing members of the fitter environment: the timing netlist of the
// loaded design with the revision's clocks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_clock_ports.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"

namespace {

// A time in whole picoseconds within the timing engine's int32 range.
bool to_ps(double value, const char* what, const std::string& port, int32_t* out, std::string* error)
{
  const double ps = std::round(value);
  if (!(ps >= 0) || ps > double(std::numeric_limits<int32_t>::max())) {
    if (error) *error = fmt::format("{} of clock \"{}\": {} ps is out of range", what, port, value);
    return false;
  }
  *out = int32_t(ps);
  return true;
}

}  // namespace

bool zhd_timing_constraints(const ZHD_ASSIGNMENT_STORE& store, const NLX_DESIGN& design,
                            TIMING_CONSTRAINTS* constraints, std::string* error)
{
  std::vector<ZHD_CLOCK> clocks;
  if (!zhd_clocks(store, &clocks, error)) return false;
  // The node names that matter, in one pass over the nodes: those that are
  // a clock's port, and those a divide-and-conquer split moved under a
  // partition instance whose port is a clock's (the first clock of the port).
  std::unordered_map<std::string, const ZHD_CLOCK*> by_port;
  for (const ZHD_CLOCK& c : clocks) by_port.emplace(c.port, &c);
  // A name that matters ends with a port's name, or with one and a port
  // node's suffix, and every name ends with its node's own unit name as the
  // path writes it (escaped: never shorter, the same last character): a node
  // whose unit is longer than each of these, or ends otherwise, is passed
  // over without its path being made (this runs at every look at the timing).
  std::vector<std::string> endings;
  for (const ZHD_CLOCK& c : clocks) {
    endings.push_back(c.port);
    for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES) endings.push_back(c.port + std::string(suffix));
  }
  size_t longest = 0;
  for (const std::string& e : endings) longest = std::max(longest, e.size());
  const auto may_matter = [&endings, longest](const NLX_ATOM_NODE* n) {
    const ARX_INSTANCE_NAME* name = n->get_instance_name();
    if (!name) return true;
    const std::string& unit = name->get_unit_name();
    if (unit.empty()) return true;
    if (unit.size() > longest) return false;
    for (const std::string& e : endings)
      if (e.size() >= unit.size() && e.back() == unit.back()) return true;
    return false;
  };
  std::unordered_set<std::string> ports_named;
  std::vector<std::pair<std::string, const ZHD_CLOCK*>> moved;
  if (!clocks.empty())
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (!may_matter(n)) continue;
        std::string name = n->get_string_hpath();
        if (zhd_name_before_split(name).size() != name.size())
          if (auto it = by_port.find(zhd_port_of_node_name(name)); it != by_port.end())
            moved.emplace_back(name, it->second);
        if (by_port.contains(name)) ports_named.insert(std::move(name));
      }
  TIMING_CONSTRAINTS out;
  for (const ZHD_CLOCK& c : clocks) {
    TIMING_CLOCK_CONSTRAINT k;
    if (!to_ps(c.period_ps, ZHD_CLOCK_PERIOD, c.port, &k.period_ps, error)) return false;
    if (k.period_ps <= 0) {
      if (error) *error = fmt::format("{} of clock \"{}\": {} ps rounds to 0 ps", ZHD_CLOCK_PERIOD, c.port, c.period_ps);
      return false;
    }
    if (c.uncertainty_ps != 0) {
      int32_t u = 0;
      if (!to_ps(c.uncertainty_ps, ZHD_CLOCK_UNCERTAINTY, c.port, &u, error)) return false;
      k.uncertainty_ps = u;
    }
    out.clocks[c.port] = k;
    if (!ports_named.contains(c.port))
      for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES) out.clocks[c.port + std::string(suffix)] = k;
  }
  // The clock ports a divide-and-conquer split moved under a partition
  // instance: the constraint of the port's own name reaches them, unless
  // one names them as they are now.
  for (const auto& [name, c] : moved)
    if (auto k = out.clocks.find(c->port); k != out.clocks.end()) out.clocks.emplace(name, k->second);
  // Edge delays and input and output delays: the set_edge_delay,
  // set_input_delay and set_output_delay statements among the SDC_STATEMENT
  // assignments of the design's namespaces.
  std::set<const ARX_NAMESPACE*> seen;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists()) {
    const ARX_NAMESPACE* ns = nl->get_namespace();
    if (!ns || !seen.insert(ns).second) continue;
    for (const auto& component : ns->get_source_components())
      for (const ARX_ASSIGNMENT* a : component->get_root_section()->find_assignments(ARX_ASGN_SDC_STATEMENT)) {
        std::string why;
        if (!timing_parse_edge_delay(a->get_value_str(), &out.edge_delays, &why) && why.empty())
          (void)timing_parse_node_delay(a->get_value_str(), &out, &why);
        if (!why.empty()) {
          if (error) *error = fmt::format("SDC_STATEMENT \"{}\": {}", a->get_value_str(), why);
          return false;
        }
      }
  }
  if (std::string why = timing_check_constraints(out); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  *constraints = std::move(out);
  return true;
}

void TREN_WIV_UTILITY::perform_quick_timing_analysis(bool)
{
  m_kem->get_taint_manager()->indicate_atom_netlist_modified();
  m_kem->update_timing();
}

int32_t TREN_WIV_UTILITY::get_setup_slack(const NLX_ATOM_ITERM* iterm) const
{
  const int32_t s = sta_get_term_setup_slack(*m_kem, iterm);
  return sta_is_valid_slack(s) ? s : 0;
}

TREN_WIV_UTILITY* TREN_ENV::get_wiv_utility_or_create_if_necessary(int request_type, int invoke_mode,
                                                                   int timing_models)
{
  record("get_wiv_utility_or_create_if_necessary", fmt::format("{} {} {}", request_type, invoke_mode, timing_models));
  KEM_MANAGER* manager = KEM_MANAGER::get();
  if (m_wiv && manager->get_kem_netlist() != m_wiv->get_kem_netlist()) m_wiv.reset();
  ZHD_PROJECT* project = zhd_get_open_project();
  if (!project || project->current_revision() != m_revision) {
    m_last_error = fmt::format("get_wiv_utility_or_create_if_necessary: revision '{}' of the design is not open",
                               m_revision);
    return nullptr;
  }
  TIMING_CONSTRAINTS constraints;
  std::string error;
  if (!zhd_timing_constraints(project->assignments(), *m_design, &constraints, &error)) {
    m_wiv.reset();
    m_last_error = fmt::format("timing of revision '{}': {}", m_revision, error);
    return nullptr;
  }
  // An existing utility follows the clock assignments as they are now.
  if (m_wiv) {
    KEM_NETLIST* kem = m_wiv->get_kem_netlist();
    if (kem->get_constraints() == constraints) return m_wiv.get();
    if (std::string why = kem->set_constraints(constraints); why.empty()) return m_wiv.get();
    m_wiv.reset();
  }
  KEM_NETLIST* kem = manager->get_kem_netlist();
  if (kem && &kem->get_design() == m_design.get()) {
    if (kem->get_constraints() != constraints) {
      if (std::string why = kem->set_constraints(constraints); !why.empty()) kem = nullptr;
    }
  } else {
    kem = nullptr;
  }
  if (!kem) kem = manager->create_kem_netlist(*m_design, constraints, &error);
  if (!kem) {
    m_last_error = fmt::format("timing of revision '{}': {}", m_revision, error);
    return nullptr;
  }
  m_wiv = std::make_unique<TREN_WIV_UTILITY>(kem);
  return m_wiv.get();
}

TREN_WIV_UTILITY* zhd_timing_to_analyse(TREN_ENV& env, int request_type, int invoke_mode,
                                        std::function<void()>* analyse, int timing_models)
{
  const KEM_NETLIST* before = KEM_MANAGER::get()->get_kem_netlist();
  TREN_WIV_UTILITY* wiv = env.get_wiv_utility_or_create_if_necessary(request_type, invoke_mode, timing_models);
  if (!wiv) return nullptr;
  // A timing netlist built just now was derived from the design as it is.
  if (wiv->get_kem_netlist() == before)
    *analyse = [wiv] { wiv->perform_quick_timing_analysis(false); };
  else
    *analyse = [kem = wiv->get_kem_netlist()] { kem->update_timing(); };
  return wiv;
}

TREN_WIV_UTILITY* zhd_analyse_timing(TREN_ENV& env, int request_type, int invoke_mode, int timing_models)
{
  std::function<void()> analyse;
  TREN_WIV_UTILITY* wiv = zhd_timing_to_analyse(env, request_type, invoke_mode, &analyse, timing_models);
  if (wiv) analyse();
  return wiv;
}

void TREN_ENV::delete_wiv_utility_completely()
{
  record("delete_wiv_utility_completely");
  drop_timing();
}

void TREN_ENV::drop_timing()
{
  KEM_MANAGER* manager = KEM_MANAGER::get();
  if (KEM_NETLIST* kem = manager->get_kem_netlist(); kem && &kem->get_design() == m_design.get())
    manager->delete_kem_netlist_in_memory();
  m_wiv.reset();
}

bool TREN_ENV::wiv_is_on() const
{
  record("wiv_is_on");
  return m_wiv != nullptr;
}

bool TREN_ENV::is_timing_driven() const
{
  if (m_wiv) return true;
  // Every clock is timed, a clock without a CLOCK_PERIOD assignment at the
  // default period; a clock assignment that does not read still asks for
  // timing: the timing utility then refuses it and says why.
  ZHD_PROJECT* project = zhd_get_open_project();
  return project && project->current_revision() == m_revision;
}
