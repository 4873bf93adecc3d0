// The partition listing: one row per partition of the loaded design, in tree
// order, with the box of its placed atoms, and the rows' debug form.
#include "plek_eco_partitions.h"

#include <algorithm>
#include <sstream>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_reports.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// The default corners are inverted, which is how a box without points is recognised. A partition
// with no placed atoms therefore lists (1,1) as its start and (0,0) as its end.
struct BOX16 {
  int16_t lx = 1, ly = 1, hx = 0, hy = 0;
  bool empty() const { return lx > hx || ly > hy; }
  void merge(int16_t x, int16_t y)
  {
    // The first point has to replace the corners instead of widening them: taking minimums against
    // the default would turn (5,7) into a box starting at (1,1).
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

// The partition's own instance name: the root name of the root partition,
// else its hierarchy path in the names of its own netlist or, failing that,
// of the partitions above it.
const ARX_INSTANCE_NAME* partition_instance_name(const ZHD_PARTITION& partition)
{
  const std::string& path = partition.get_instance_path();
  for (const ZHD_PARTITION* p = &partition; p; p = p->get_parent()) {
    const NLX_ATOM_NETLIST* netlist = p->get_netlist();
    const ARX_NAMESPACE* ns = netlist ? netlist->get_namespace() : nullptr;
    // A partition without a netlist or a namespace is passed over and the walk goes on with its
    // parent.
    if (!ns) continue;
    if (path.empty()) return ns->get_root();
    if (const ARX_INSTANCE_NAME* name = ns->find_instance_name(path)) return name;
  }
  return nullptr;
}

// ------------------------------------------------------------ debug form

int cell_width(const PLEK_ECO_REPORT_CELL& cell)
{
  // This is an estimate for choosing line breaks, not the printed length: "Yes" without an
  // instance counts 12 + 3 + 1 = 16 but prints as 24 characters.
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

// A negative count is clamped first, because converted to size_t it would ask for an enormous
// string.
std::string blanks(int n) { return std::string(size_t(std::max(n, 0)), ' '); }

void write_cell(std::ostream& out, const PLEK_ECO_REPORT_CELL& cell, const PLEK_DEBUG_LAYOUT& layout, bool multi)
{
  const std::string iname = cell.instance ? cell.instance->get_short_hpath(0) : std::string("None");
  if (!multi) {
    out << "(name: " << cell.text << ", iname: " << iname << ")";
    return;
  }
  // The two fields sit one level deeper than the cell, while the closing parenthesis returns to
  // the cell's own level.
  const std::string inner = blanks((layout.level + 1) * layout.indent);
  out << "(\n" << inner << "name: " << cell.text << ",\n" << inner << "iname: " << iname << "\n"
      << blanks(layout.level * layout.indent) << ")";
}

// A list of `count` elements; `element(i, layout, multi)` prints element i.
template <typename F>
void write_list(std::ostream& out, size_t count, bool multi, const PLEK_DEBUG_LAYOUT& layout, F&& element)
{
  // Both callers turn multi off for an empty list, which then prints as [0;] with no trailing
  // blank.
  out << "[" << count << (multi || count == 0 ? ";" : "; ");
  PLEK_DEBUG_LAYOUT inner = layout;
  inner.level = layout.level + 1;
  for (size_t i = 0; i < count; ++i) {
    if (multi) out << (i == 0 ? "\n" : ",\n") << blanks(inner.level * layout.indent);
    else if (i > 0) out << ", ";
    // Handing multi on lets a nested row or cell break its lines only if the list around it is
    // broken too.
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
      // Without a placement database the box stays empty, but the partition still gets its row.
      if (!place_db) break;
      const auto [x, y] = place_db->get_base_xy_from_atom(atom);
      // Both coordinates at 0xFFFFFFFF mean the atom has no location. Cast to int16_t they would
      // become (-1,-1) and drag the low corner there.
      if (x == 0xFFFFFFFFu && y == 0xFFFFFFFFu) continue;
      box.merge(int16_t(x), int16_t(y));
    }
  }
  rows.push_back({PLEK_ECO_REPORT_CELL(safe_format("{}{}", blanks(depth), partition->get_name())),
                  PLEK_ECO_REPORT_CELL(partition->get_instance_path(), partition_instance_name(*partition)),
                  PLEK_ECO_REPORT_CELL(safe_format("({},{})", box.lx, box.ly)),
                  PLEK_ECO_REPORT_CELL(safe_format("({},{})", box.hx, box.hy)),
                  PLEK_ECO_REPORT_CELL(partition->has_state(ZHD_PARTITION::SCRATCH) ? "Yes" : "No")});
  // Recursing after the push puts a parent's row directly above those of its descendants, each
  // level indented one blank more.
  for (const ZHD_PARTITION* child : design->children(partition)) list_partitions(rows, child, depth + 1);
}

std::string partition_rows_debug_text(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_DEBUG_LAYOUT& layout)
{
  std::ostringstream out;
  // With the default limit of 50, one row holding a single "Yes" cell measures 1 + (1 + 16) = 18
  // and stays on one line. Three such rows measure 1 + 3 * 17 = 52, so the list breaks while its
  // rows, at 17 each, do not.
  const bool multi = layout.multi_line && !rows.empty() && rows_width(rows) >= layout.width_limit;
  write_list(out, rows.size(), multi, layout, [&](size_t i, const PLEK_DEBUG_LAYOUT& inner, bool list_multi) {
    write_row(out, rows[i], inner,
              list_multi && inner.multi_line && !rows[i].empty() && row_width(rows[i]) >= inner.width_limit);
  });
  return out.str();
}
