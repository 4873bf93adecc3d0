// The periphery planner's positions for the recompile's new pins, PLLs and
// clock buffers (kept apart from the recompile's placer, whose header has a
// result type of the same name as the back end placer's).
#include "dev/dev_location.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "place/periph_flow.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> rr_periphery_plan(PLEK_ECO_LUR& lur)
{
  NLX_DESIGN& design = lur.env()->get_nlx_design();
  if (TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(design)) return {};
  LUR& engine = lur.engine();
  // Inside the partition fences and constraints the engine keeps.
  const PERIPH_PLAN plan = TUF_PERIPH_FLOW::plan(
      design, [&](const NLX_ATOM_NODE* n, int x, int y) { return engine.location_allowed(n, x, y); });
  if (!plan.ok()) PLEK_DEBUG("RR periphery plan: {}", plan.errors.front());
  return plan.positions;
}
