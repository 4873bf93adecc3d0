// The partition listing: one row per partition of the loaded design, in tree
// order, with the box of its placed atoms; and the eco::report_partitions
// command that shows it as the partitions table.
#include "plek_eco_partitions.h"

#include <algorithm>
#include <sstream>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

constexpr int k_scratch_state = 3;

struct BOX16 {
  int16_t lx = 1, ly = 1, hx = 0, hy = 0;
  bool empty() const { return lx > hx || ly > hy; }
  void merge(int16_t x, int16_t y)
  {
    if (empty()) {
      *this = {x, y, x, y};
      return;
    }
    lx = std::min(lx, x);
    ly = std::min(ly, y);
    hx = std::max(hx, x);
    hy = std::max(hy, y);
  }
};

// The partition's own instance name: its hierarchy path in the namespace of
// its netlist (the root name for the root partition).
const ARX_INSTANCE_NAME* partition_instance_name(const ZHD_PARTITION& partition)
{
  const NLX_ATOM_NETLIST* netlist = partition.get_netlist();
  ARX_NAMESPACE* ns = netlist ? netlist->get_namespace() : nullptr;
  if (!ns) return nullptr;
  if (partition.get_instance_path().empty()) return ns->get_root();
  return ns->find_instance_name(partition.get_instance_path());
}

// ------------------------------------------------------------ debug form

int cell_width(const PLEK_ECO_REPORT_CELL& cell)
{
  return 12 + int(cell.text.size()) + (cell.instance ? int(cell.instance->get_short_hpath(0).size()) + 2 : 1);
}

int row_width(const PLEK_ECO_REPORT_ROW& row)
{
  int width = 1;
  for (const PLEK_ECO_REPORT_CELL& cell : row) width += cell_width(cell);
  return width;
}

int rows_width(const std::vector<PLEK_ECO_REPORT_ROW>& rows)
{
  int width = 1;
  for (const PLEK_ECO_REPORT_ROW& row : rows) width += row_width(row);
  return width;
}

std::string blanks(int n) { return std::string(size_t(std::max(n, 0)), ' '); }

void write_cell(std::ostream& out, const PLEK_ECO_REPORT_CELL& cell, const PLEK_DEBUG_LAYOUT& layout, bool multi)
{
  const std::string iname = cell.instance ? cell.instance->get_short_hpath(0) : std::string("None");
  if (!multi) {
    out << "(name: " << cell.text << ", iname: " << iname << ")";
    return;
  }
  const std::string inner = blanks((layout.level + 1) * layout.indent);
  out << "(\n" << inner << "name: " << cell.text << ",\n" << inner << "iname: " << iname << "\n"
      << blanks(layout.level * layout.indent) << ")";
}

// A list of `count` elements; `element(i, layout, multi)` prints element i.
template <typename F>
void write_list(std::ostream& out, size_t count, bool multi, const PLEK_DEBUG_LAYOUT& layout, F&& element)
{
  out << "[" << count << (multi || count == 0 ? ";" : "; ");
  PLEK_DEBUG_LAYOUT inner = layout;
  inner.level = layout.level + 1;
  for (size_t i = 0; i < count; ++i) {
    if (multi) out << (i == 0 ? "\n" : ",\n") << blanks(inner.level * layout.indent);
    else if (i > 0) out << ", ";
    element(i, inner, multi);
  }
  if (multi) out << "\n" << blanks(layout.level * layout.indent);
  out << "]";
}

void write_row(std::ostream& out, const PLEK_ECO_REPORT_ROW& row, const PLEK_DEBUG_LAYOUT& layout, bool multi)
{
  write_list(out, row.size(), multi, layout, [&](size_t i, const PLEK_DEBUG_LAYOUT& inner, bool row_multi) {
    write_cell(out, row[i], inner, row_multi && inner.multi_line && cell_width(row[i]) >= inner.width_limit);
  });
}

}  // namespace

void list_partitions(std::vector<PLEK_ECO_REPORT_ROW>& rows, const ZHD_PARTITION* partition, int depth)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!partition || !design) return;
  BOX16 box;
  if (const NLX_ATOM_NETLIST* netlist = partition->get_netlist()) {
    const PLACE_DB* place_db = PLACE_DB::get();
    for (const NLX_ATOM_NODE* atom : netlist->cnodes(NLX_TRAVERSE_LOCAL)) {
      if (!place_db) break;
      const auto [x, y] = place_db->get_base_xy_from_atom(atom);
      if (x == 0xFFFFFFFFu && y == 0xFFFFFFFFu) continue;
      box.merge(int16_t(x), int16_t(y));
    }
  }
  rows.push_back({PLEK_ECO_REPORT_CELL(safe_format("{}{}", blanks(depth), partition->get_name())),
                  PLEK_ECO_REPORT_CELL(partition->get_instance_path(), partition_instance_name(*partition)),
                  PLEK_ECO_REPORT_CELL(safe_format("({},{})", box.lx, box.ly)),
                  PLEK_ECO_REPORT_CELL(safe_format("({},{})", box.hx, box.hy)),
                  PLEK_ECO_REPORT_CELL(partition->has_state(k_scratch_state) ? "Yes" : "No")});
  for (const ZHD_PARTITION* child : design->children(partition)) list_partitions(rows, child, depth + 1);
}

std::string partition_rows_debug_text(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_DEBUG_LAYOUT& layout)
{
  std::ostringstream out;
  const bool multi = layout.multi_line && !rows.empty() && rows_width(rows) >= layout.width_limit;
  write_list(out, rows.size(), multi, layout, [&](size_t i, const PLEK_DEBUG_LAYOUT& inner, bool list_multi) {
    write_row(out, rows[i], inner,
              list_multi && inner.multi_line && !rows[i].empty() && row_width(rows[i]) >= inner.width_limit);
  });
  return out.str();
}

int plek_eco_report_partitions(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  if (int code = process_eco_report_partitions_arguments(&args, &help, objc, objv); code != TCL_OK || help)
    return code;
  if (check_design_loaded() != 0 || !ZHD_ROOT::get().get_root_partition()) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    Tcl_SetObjResult(interp, Tcl_NewStringObj("ERROR: eco::report_partitions: no design is loaded", -1));
    return TCL_ERROR;
  }
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  list_partitions(rows, ZHD_ROOT::get().get_root_partition(), 0);
  PLEK_DEBUG("{}", partition_rows_debug_text(rows, PLEK_DEBUG_LAYOUT{50, 2, 0, true}));
  const PLEK_ECO_REPORT_TABLE table = make_partitions_table(std::move(rows));
  table.show_report_table();
  Tcl_SetObjResult(interp, report_table_to_tcl_list(interp, table, Tcl_NewListObj(0, nullptr)));
  return TCL_OK;
}
