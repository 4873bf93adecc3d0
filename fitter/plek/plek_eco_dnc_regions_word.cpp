// The developer word of the partition regions: the region steps one at a
// time on the loaded design, and what they left.
//
//   eco __internal_test_dnc_regions constraints
//       every constrained atom of the design (descending into blocks) as
//       {<name> <block> <region> {xmin ymin xmax ymax} <exact>}: the block it
//       lies in ("top" outside every block), region "" when none, the exact
//       location ("" when none)
//   eco __internal_test_dnc_regions regions
//       the names of the region list, in order
//   eco __internal_test_dnc_regions assign
//       dnc_assign_partitions_to_regions on the current grid:
//       {regions <n> constrained <n> clipped <n> replaced <n> unassigned <n>}
//   eco __internal_test_dnc_regions missing <id>
//       dnc_add_missing_partition_region_constraints for partition <id>
//       (0: every partition), counted the same way
//   eco __internal_test_dnc_regions trim
//       dnc_trim_regions on the current grid: the nodes narrowed
//   eco __internal_test_dnc_regions remove
//       the partition region constraints widened: the nodes widened
//   eco __internal_test_dnc_regions unconstrain <names>
//       the constraints of the named atoms (short hierarchical names) go
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_regions.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

Tcl_Obj* text(const std::string& s) { return Tcl_NewStringObj(s.c_str(), int(s.size())); }

Tcl_Obj* counts_result(const PLEK_DNC::DNC_REGION_COUNTS& n)
{
  Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
  for (const auto& [key, value] : {std::pair<const char*, size_t>{"regions", n.regions},
                                   {"constrained", n.constrained},
                                   {"clipped", n.clipped},
                                   {"replaced", n.replaced},
                                   {"unassigned", n.unassigned}}) {
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewWideIntObj(Tcl_WideInt(value)));
  }
  return out;
}

std::string node_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : safe_format("#{}", node->get_id());
}

PLEK_WORD_OUTCOME refuse(const std::string& what, const std::string& why)
{
  return PLEK_WORD_OUTCOME::refused(safe_format("ECO: __internal_test_dnc_regions {}: {}", what, why));
}

PLEK_WORD_OUTCOME handle_internal_test_dnc_regions(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) return refuse(what, "no design is loaded");
  NLX_LOCATION_CONSTRAINTS& table = env->get_nlx_design().location_constraints();
  if (what == "constraints") {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
      const NLX_LOCATION_CONSTRAINT* c = table.get(node->get_id());
      if (!c) continue;
      const NLX_PLACE_REGION* region = table.region(c->region);
      Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, row, text(node_name(node)));
      const NLX_ATOM_NODE* box =
          node->get_parent_netlist() ? node->get_parent_netlist()->get_parent_blackbox() : nullptr;
      Tcl_ListObjAppendElement(nullptr, row, text(box ? node_name(box) : std::string("top")));
      Tcl_ListObjAppendElement(nullptr, row, text(region ? region->name : std::string()));
      Tcl_ListObjAppendElement(
          nullptr, row,
          text(safe_format("{} {} {} {}", c->locked.xmin, c->locked.ymin, c->locked.xmax, c->locked.ymax)));
      Tcl_ListObjAppendElement(nullptr, row,
                               text(c->exact == UINT32_MAX     ? std::string()
                                    : c->location_text.empty() ? std::string("exact")
                                                               : c->location_text));
      Tcl_ListObjAppendElement(nullptr, out, row);
    }
    Tcl_SetObjResult(call.interp, out);
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "regions") {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    for (const NLX_PLACE_REGION& r : table.regions()) Tcl_ListObjAppendElement(nullptr, out, text(r.name));
    Tcl_SetObjResult(call.interp, out);
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "unconstrain") {
    std::vector<std::string> names;
    if (!obik_split_list(call.arg(2), &names)) return refuse(what, "the names are no Tcl list");
    size_t removed = 0;
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
      for (const std::string& n : names)
        if (n == node_name(node) && table.clear(node->get_id())) ++removed;
    Tcl_SetObjResult(call.interp, Tcl_NewWideIntObj(Tcl_WideInt(removed)));
    return PLEK_WORD_OUTCOME::done();
  }
  const PLEK_ECO_DNC::PARTITION_INFO grid;
  if (!grid.ok()) return refuse(what, "no partition grid: " + grid.error);
  PLEK_DNC::DNC_REGION_COUNTS n;
  if (what == "assign") {
    if (PLEK_DNC::DNC_STEP s = PLEK_DNC::dnc_assign_partitions_to_regions(grid, &n); !s.ok) return refuse(what, s.why);
    Tcl_SetObjResult(call.interp, counts_result(n));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "missing") {
    int id = 0;
    if (Tcl_GetInt(nullptr, call.arg(2).c_str(), &id) != TCL_OK || id < 0 || id > grid.count())
      return refuse(what, safe_format("\"{}\" is no partition id (0 to {})", call.arg(2), grid.count()));
    if (PLEK_DNC::DNC_STEP s = PLEK_DNC::dnc_add_missing_partition_region_constraints(id, &n); !s.ok)
      return refuse(what, s.why);
    Tcl_SetObjResult(call.interp, counts_result(n));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "trim" || what == "remove") {
    const size_t changed =
        what == "trim" ? PLEK_DNC::dnc_trim_regions(grid) : PLEK_DNC::remove_partition_region_constraints(grid);
    Tcl_SetObjResult(call.interp, Tcl_NewWideIntObj(Tcl_WideInt(changed)));
    return PLEK_WORD_OUTCOME::done();
  }
  return PLEK_WORD_OUTCOME::refused(safe_format(
      "ECO: __internal_test_dnc_regions: \"{}\" is not constraints, regions, assign, missing, trim, remove or "
      "unconstrain",
      what));
}

const PLEK_ECO_WORD k_dnc_region_test_words[] = {
    {"__internal_test_dnc_regions", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::NOT_UNDOABLE, PLEK_RESULT::CODE,
     handle_internal_test_dnc_regions},
};
PLEK_REGISTER_ECO_WORDS(k_dnc_region_test_words);

}  // namespace
