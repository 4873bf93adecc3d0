// Retiming bits of registers and the retimer's view of timing.
#include "zhd/zhd_retime.h"

#include <utility>

#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"

namespace {

// Every live register of the environment's design, in netlist order.
template <typename F>
void for_each_register(TREN_ENV* env, F&& f)
{
  for (NLX_ATOM_NETLIST* nl : env->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (n && !n->is_deleted() && n->is_ff()) f(n);
}

}  // namespace

bool murl_has_tbff(const NLX_ATOM_NODE* node)
{
  return node && node->is_ff() && node->get_bool_parameter_value(NLX_BOOL_PARAM_TBFF);
}

int murl_revert_tbff(TREN_ENV* env, const MURL_REGISTER_FILTER& may_change)
{
  if (!env) return 0;
  int cleared = 0;
  for_each_register(env, [&](NLX_ATOM_NODE* n) {
    if (!n->get_bool_parameter_value(NLX_BOOL_PARAM_TBFF)) return;
    if (may_change && !may_change(n)) return;
    // A cleared bit is no bit: the register is as if it never had one.
    n->remove_parameter(NLX_PARAM_KIND::BOOL, NLX_BOOL_PARAM_TBFF);
    ++cleared;
  });
  return cleared;
}

int murl_revert_tbff_of(const std::vector<NLX_ATOM_NODE*>& registers)
{
  int cleared = 0;
  for (NLX_ATOM_NODE* n : registers) {
    if (!n || n->is_deleted() || !n->is_ff() || !n->get_bool_parameter_value(NLX_BOOL_PARAM_TBFF)) continue;
    n->remove_parameter(NLX_PARAM_KIND::BOOL, NLX_BOOL_PARAM_TBFF);
    ++cleared;
  }
  return cleared;
}

BRV_ENV* TREN_ENV::get_brv_env()
{
  if (!m_brv_env) m_brv_env = std::make_unique<BRV_ENV>(this);
  return m_brv_env.get();
}

std::unique_ptr<BRV_UTILITY> brv_utility_factory(BRV_ENV* env)
{
  if (!env || !env->get_env()) return nullptr;
  return std::make_unique<BRV_UTILITY>(env);
}

TREN_WIV_RETIMER_MODE::TREN_WIV_RETIMER_MODE(TREN_ENV* env) : m_env(env), m_was(env && env->m_retimer_mode)
{
  if (m_env) m_env->m_retimer_mode = true;
}

TREN_WIV_RETIMER_MODE::~TREN_WIV_RETIMER_MODE()
{
  if (m_env) m_env->m_retimer_mode = m_was;
}

std::vector<KEM_TIMING_MODEL> BRV_UTILITY::get_timing_models() const
{
  return {KEM_TIMING_MODEL::create_default_timing_model(nullptr, KEM_SLOW_CORNER),
          KEM_TIMING_MODEL::create_default_timing_model(nullptr, KEM_FAST_CORNER)};
}

int murl_optimize_tbff(TREN_ENV* env, const MURL_REGISTER_FILTER& may_change, std::vector<NLX_ATOM_NODE*>* chosen_out)
{
  if (chosen_out) chosen_out->clear();
  if (!env) return 0;
  TREN_WIV_UTILITY* wiv = env->get_wiv_utility();
  if (!wiv) return 0;
  KEM_NETLIST& kem = *wiv->get_kem_netlist();
  kem.update_timing();
  const int32_t borrow = kem.get_delay_model().reg_tbff_borrow_ps;
  if (borrow <= 0) return 0;
  // A node's worst setup slack is that of a path through it, which ends at
  // an endpoint: with no endpoint failing, no data input fails either.
  if (sta_get_design_wns(&kem) >= 0) return 0;
  // Decided on the slacks before any change (see the header), then applied.
  std::vector<NLX_ATOM_NODE*> chosen;
  for_each_register(env, [&](NLX_ATOM_NODE* n) {
    if (n->get_bool_parameter_value(NLX_BOOL_PARAM_TBFF)) return;
    if (may_change && !may_change(n)) return;
    const NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D, 0);
    const NLX_ATOM_ITERM* clk = n->get_input_term_by_type(NLX_IPORT::CLK, 0);
    const NLX_ATOM_OTERM* q = n->get_output_term_by_type(NLX_OPORT::Q, 0);
    if (!d || !clk || !q || !d->get_source(NLX_TRAVERSE_FLATTEN) || !clk->get_source(NLX_TRAVERSE_FLATTEN)) return;
    const int32_t in = sta_get_term_setup_slack(kem, d);
    if (!sta_is_valid_slack(in) || in >= 0) return;
    // Every path the register launches passes its output.
    const int32_t out = sta_get_term_setup_slack(kem, q);
    if (sta_is_valid_slack(out) && out < borrow) return;
    chosen.push_back(n);
  });
  for (NLX_ATOM_NODE* n : chosen) n->set_bool_parameter_value(NLX_BOOL_PARAM_TBFF, true);
  // The bits change how the registers capture: every slack is derived again,
  // so that the shell times the committed design as the flow does.
  if (!chosen.empty()) kem.full_update_timing();
  const int count = int(chosen.size());
  if (chosen_out) *chosen_out = std::move(chosen);
  return count;
}

TREN_WIV_UTILITY* TREN_ENV::get_wiv_utility_or_create_if_necessary(int request_type, int invoke_mode,
                                                                   const std::vector<KEM_TIMING_MODEL>& models)
{
  std::string names;
  for (const KEM_TIMING_MODEL& m : models) names += (names.empty() ? "" : ",") + m.get_debug_string();
  record("get_wiv_utility_or_create_if_necessary",
         fmt::format("{} {} {}{}", request_type, invoke_mode, names.empty() ? "5" : names,
                     m_retimer_mode ? " retimer" : ""));
  // The retimer's utility is its own: one made outside the mode is made anew.
  if (m_wiv && m_wiv->is_retimer_mode() != m_retimer_mode) drop_timing();
  TREN_WIV_UTILITY* wiv = get_wiv_utility_or_create_if_necessary(request_type, invoke_mode, 5);
  if (!wiv) return nullptr;
  wiv->m_retimer_mode = m_retimer_mode;
  wiv->m_models.clear();
  for (const KEM_TIMING_MODEL& m : models) wiv->m_models.push_back(m.get_debug_string());
  if (!models.empty()) wiv->get_kem_netlist()->get_corner_manager()->change_corner(models.front());
  return wiv;
}

int MURL_POSTROUTE_OPS::pre_route_pr_tmem20_rowclocks() { return 0; }
int MURL_POSTROUTE_OPS::post_route_pr_tmem20_rowclocks() { return 0; }
