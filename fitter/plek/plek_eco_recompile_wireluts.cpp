// The wire LUTs of a partial-reconfiguration partition that the recompile
// adds: at the positions a compile of the design gives them (placed first,
// on an empty device) wherever those are free, else placed with the rest of
// the new logic, and said so per wire LUT.
#include <string>

#include "dev/dev.h"
#include "dev/dev_device.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "place/placer.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "zhd/zpr.h"

namespace {

bool is_pr_wirelut(const NLX_ATOM_NODE* n)
{
  return ZPR::WIRELUTS::is_pr_input_wirelut(n) || ZPR::WIRELUTS::is_pr_output_wirelut(n);
}

std::string location_text(const DEV_DIE_INFO* die, uint32_t gid)
{
  return gid == DEV_ILLEGAL_GLOBAL_ID ? std::string("none") : die->location_name(gid);
}

}  // namespace

RR_WIRELUT_PLACEMENT rr_place_pr_wireluts(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  RR_WIRELUT_PLACEMENT out;
  std::vector<NLX_ATOM_NODE*> added;
  for (NLX_ATOM_NODE* n : nodes)
    if (!n->is_placed() && is_pr_wirelut(n)) added.push_back(n);
  if (added.empty()) return out;
  NLX_DESIGN& design = lur.env()->get_nlx_design();
  const DEV_DIE_INFO* die = lur.engine().die();
  if (!die) return out;
  // Every wire LUT of the design in netlist order, as the compile places them.
  std::vector<NLX_ATOM_NODE*> all;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (!n->is_deleted() && is_pr_wirelut(n)) all.push_back(n);
  const PLACE_PLAN plan = place_plan_on_empty_device(design, all);
  for (NLX_ATOM_NODE* n : added) {
    RR_WIRELUT_PLACE p;
    p.node = n;
    if (!plan.ok()) {
      p.why = "the compile's positions cannot be worked out: " + plan.errors.front();
      out.elsewhere.push_back(std::move(p));
      continue;
    }
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == n) p.planned = plan.positions[i];
    if (p.planned == DEV_ILLEGAL_GLOBAL_ID) {
      p.why = "the compile gives it no position";
      out.elsewhere.push_back(std::move(p));
      continue;
    }
    PLACE_DB* db = PLACE_DB::get();
    if (db) db->update(false);
    if (const NLX_ATOM_NODE* holder = db ? db->get_atom(p.planned) : nullptr) {
      p.why = safe_format("{} holds it", holder->get_string_hpath());
      out.elsewhere.push_back(std::move(p));
      continue;
    }
    if (lur.set_location(n, p.planned)) {
      if (lur.engine().check_placement_legality(p.planned, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false) ==
          LUR_IMPLEMENT_SUCCESS) {
        // Fixed there, as a load fixes every wire LUT: the placers and
        // moves that follow keep it.
        ZPR::WIRELUTS::fix_in_place(design, n);
        ++out.at_compile_position;
        continue;
      }
      p.why = "its LAB would break the rules there: " + lur.engine().last_error();
      lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID);
    } else {
      p.why = "the location cannot take it";
    }
    out.elsewhere.push_back(std::move(p));
  }
  return out;
}

void rr_report_pr_wireluts(PLEK_ECO_LUR& lur, const RR_WIRELUT_PLACEMENT& placement)
{
  const DEV_DIE_INFO* die = lur.engine().die();
  if (!die) return;
  if (placement.at_compile_position)
    post_tcl_message(
        "info", "ECO: recompile: %zu partial-reconfiguration wire LUTs placed at the positions a compile gives them",
        placement.at_compile_position);
  for (const RR_WIRELUT_PLACE& p : placement.elsewhere) {
    const NLX_ATOM_NODE* n = p.node;
    const std::string went =
        n->is_deleted() || !n->is_placed() ? std::string("nowhere") : location_text(die, n->get_location_index());
    post_tcl_message(
        "info",
        "ECO: recompile: partial-reconfiguration wire LUT %s placed at %s, not at the compile's position %s: %s",
        n->get_string_hpath(), went, location_text(die, p.planned), p.why);
  }
}
