// The port-map members of the fitter environment: the full incremental
// updates of the port map of the loaded design (platform/x3n3).
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_listener.h"
#include "zhd/zhd_env.h"

#include "x3n3/x3n3.h"

namespace {

// The process's bundle when it was made for `chip`.
HEVX_BUNDLE* bundle_of(const NLX_DESIGN* chip)
{
  HEVX_BUNDLE* b = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (!b || !chip || b->get_port_map_db()->chip() != chip) return nullptr;
  return b;
}

}  // namespace

bool TREN_ENV::update_port_map(const char* name)
{
  NLX_DESIGN* chip = m_design.get();
  HEVX_BUNDLE* bundle = bundle_of(chip);
  m_port_map_built_anew = false;
  m_port_map_checked = false;
  // A bundle of another design (or none) is replaced by one of this design,
  // whose port map is derived from the placement as it is now: it has
  // nothing to bring up to date, and the check would derive every entry
  // once more only to find the same (the first load of a design makes one).
  if (!bundle) {
    HEVX_BUNDLE* made = HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(chip));
    m_port_map_built_anew = chip && made && made->built_from_placement();
    if (chip) return true;
    m_last_error = fmt::format("{}: the port map has no design", name);
    return false;
  }
  // A known change: only its nodes and terms are derived again and checked.
  std::optional<PORT_MAP_CHANGE> change = std::exchange(m_port_map_change, std::nullopt);
  if (change && change->placement_generation == nlx_placement_generation()) {
    X3N3_CHECK_OP check(*bundle);
    if (x3n3_update_changed(*bundle, change->nodes, change->terms) && check.work_on(chip, change->nodes, change->terms))
      return true;
    m_last_error = fmt::format("{}: the port map does not agree with the design: {}", name,
                               check.messages().empty() ? std::string("the port map has no design")
                                                        : fmt::format("{}", fmt::join(check.messages(), "; ")));
    return false;
  }
  // The whole map: every live term derived again. When each one took what
  // placement gives it, what the whole check would derive once more is
  // known; only the entries' routing-graph ports are looked at then, and the
  // whole check runs only to say what is wrong.
  X3N3_PORT_MAP_DB* db = bundle->get_port_map_db();
  if (!db->chip()) {
    m_last_error = fmt::format("{}: the port map has no design", name);
    return false;
  }
  const bool in_step = db->sync_whole();
  if (in_step && X3N3_CHECK_OP(*bundle).work_on_built(chip)) {
    m_port_map_checked = true;
    return true;
  }
  X3N3_CHECK_OP check(*bundle);
  if (check.work(chip)) {
    m_port_map_checked = true;
    return true;
  }
  m_last_error = fmt::format("{}: the port map does not agree with the design: {}", name,
                             fmt::join(check.messages(), "; "));
  return false;
}

bool TREN_ENV::run_x3n3_postfit(std::unique_ptr<HEVX_BUNDLE> made, bool checked)
{
  NLX_DESIGN* chip = m_design.get();
  if (!made || !chip || made->get_port_map_db()->chip() != chip || bundle_of(chip)) return run_x3n3_postfit();
  record("run_x3n3_postfit");
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::create_instance(std::move(made));
  m_port_map_built_anew = bundle->built_from_placement();
  m_port_map_checked = m_port_map_built_anew && checked;
  return true;
}

void TREN_ENV::limit_next_port_map_update(std::vector<const NLX_ATOM_NODE*> nodes,
                                          std::vector<const NLX_ATOM_TERM*> terms)
{
  m_port_map_change = PORT_MAP_CHANGE{std::move(nodes), std::move(terms), nlx_placement_generation()};
}

void TREN_ENV::drop_port_map()
{
  if (m_design && bundle_of(m_design.get())) HEVX_BUNDLE_SINGLETON::destroy_instance();
}
