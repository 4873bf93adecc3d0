// The area of the die each partition compile builds its device for.
#include "plek_eco_dnc_area.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"
#include "ztl/ztl_serial.h"

namespace PLEK_DNC {

// Starts from the widened cell and adds one corridor per outside tile, dropping corridors that add
// nothing. `cell` must have its low corner at or below its high corner, since std::clamp is
// undefined otherwise. With cell X0 Y0 X60 Y23, margin 8 and tile (133, 26) on a 200 x 60 die, the
// boxes are X0 Y0 X68 Y31 and X52 Y15 X141 Y34.
std::vector<DNC_BOX> dnc_partition_area_boxes(const DNC_BOX& cell, const std::vector<std::pair<int, int>>& outside,
                                              int margin, int width, int height)
{
  auto widened = [&](int lx, int ly, int hx, int hy) {
    return DNC_BOX(std::max(lx - margin, 0), std::max(ly - margin, 0), std::min(hx + margin, width - 1),
                   std::min(hy + margin, height - 1));
  };
  // Entry 0 is the widened cell and stays there, so the result is not empty even when `outside`
  // is.
  std::vector<DNC_BOX> boxes{widened(cell.lx(), cell.ly(), cell.hx(), cell.hy())};
  auto holds = [](const DNC_BOX& a, const DNC_BOX& b) {
    return a.lx() <= b.lx() && a.ly() <= b.ly() && a.hx() >= b.hx() && a.hy() >= b.hy();
  };
  // Each tile once, in order, so that the same atoms give the same text.
  const std::set<std::pair<int, int>> tiles(outside.begin(), outside.end());
  for (const auto& [x, y] : tiles) {
    // Clamping gives the cell tile nearest to (x, y). A tile inside the cell clamps to itself, so
    // its box falls within entry 0 and is skipped below.
    const int cx = std::clamp(x, cell.lx(), cell.hx()), cy = std::clamp(y, cell.ly(), cell.hy());
    const DNC_BOX box = widened(std::min(x, cx), std::min(y, cy), std::max(x, cx), std::max(y, cy));
    if (std::any_of(boxes.begin(), boxes.end(), [&](const DNC_BOX& b) { return holds(b, box); })) continue;
    // The search starts after entry 0, so a corridor that covers the whole cell still leaves the
    // cell's box first.
    boxes.erase(std::remove_if(boxes.begin() + 1, boxes.end(), [&](const DNC_BOX& b) { return holds(box, b); }),
                boxes.end());
    boxes.push_back(box);
  }
  return boxes;
}

// Corners are inclusive, low then high. The ";" goes between boxes only, and an empty list gives
// an empty text.
std::string dnc_area_text(const std::vector<DNC_BOX>& boxes)
{
  std::string text;
  for (const DNC_BOX& b : boxes)
    text += safe_format("{}X{} Y{} X{} Y{}", text.empty() ? "" : ";", b.lx(), b.ly(), b.hx(), b.hy());
  return text;
}

namespace {

// Ini dnc_partition_area_margin: tiles, 0 to 64 (default 16: a long wire and a hop, the reach of the stubs of the pins at the cut); nullopt with
// `why` when the value does not read.
std::optional<int> area_margin(std::string* why)
{
  const std::string text = cfg_get_value("dnc_partition_area_margin");
  if (text.empty()) return 16;
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading blank or plus sign, and the end check refuses trailing characters:
  // "8" reads, while " 8", "8x" and "65" are refused.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 64) {
    *why = safe_format("ini dnc_partition_area_margin \"{}\" is not a whole number of tiles from 0 to 64", text);
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Gathers, for each partition, the tiles of the top's placed atoms wired to it, then turns cell
// and tiles into one line of boxes. A bad margin is a warning and not a failed step; a missing
// device or design, or a failed write, fails it.
DNC_STEP dnc_write_partition_areas(const PLEK_ECO_DNC::PARTITION_INFO& grid, size_t* written, std::string* warning)
{
  *written = 0;
  std::string why;
  const std::optional<int> margin = area_margin(&why);
  if (!margin) {
    *warning = why + ": no " + k_partition_areas_file + " is written, so the partition compiles build the whole die";
    // An areas file left by an earlier run would still be there for the partition compiles, so it
    // is removed. The error code keeps a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove(k_partition_areas_file, ec);
    return {};
  }
  const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&why);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!device || !design) return DNC_STEP::fail(safe_format("the partitions' areas: {}", device ? "no design" : why));
  // The partition of each netlist, and the top's netlists.
  std::map<const NLX_ATOM_NETLIST*, int> id_of;
  std::vector<const NLX_ATOM_NETLIST*> tops;
  for (const auto& p : design->partitions()) {
    if (!p || !p->get_netlist()) continue;
    if (p->is_top()) {
      tops.push_back(p->get_netlist());
    } else if (PLEK_ECO_DNC::is_dnc_partition(p.get())) {
      if (const NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox())
        if (const int id = grid.get_partition_id(box); id >= 1 && id <= grid.count()) id_of[p->get_netlist()] = id;
    }
  }
  // The placed atoms of the top each partition connects to.
  std::vector<std::vector<std::pair<int, int>>> outside(size_t(grid.count()) + 1);
  auto note = [&](const NLX_ATOM_NODE* other, std::pair<int, int> xy) {
    if (!other) return;
    // The lookup goes by the netlist that owns the other atom, so a connection between two atoms
    // of the top finds no id and is dropped.
    if (auto it = id_of.find(other->get_parent_netlist()); it != id_of.end()) outside[size_t(it->second)].push_back(xy);
  };
  for (const NLX_ATOM_NETLIST* top : tops)
    for (const NLX_ATOM_NODE* node : top->cnodes()) {
      // An atom without a location has no tile to draw a corridor to.
      if (node->is_hierarchical() || node->get_location_index() == uint32_t(-1)) continue;
      const auto xy = location_xy(device->die, node->get_location_index());
      if (!xy) continue;
      // Both directions count: a top atom may drive a partition's member or be driven by one.
      // Repeated tiles from many connections are merged later, in dnc_partition_area_boxes.
      for (const NLX_ATOM_OTERM* out : node->oterms())
        for (const NLX_ATOM_ITERM* load : out->cfanout(NLX_TRAVERSE_FLATTEN)) note(load->get_my_node(), *xy);
      for (const NLX_ATOM_ITERM* in : node->iterms())
        if (const NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN)) note(source->get_my_node(), *xy);
    }
  std::string text;
  // A partition with no placed neighbour in the top still gets its line, with the widened cell
  // alone.
  for (int id = 1; id <= grid.count(); ++id) {
    const std::vector<DNC_BOX> boxes = dnc_partition_area_boxes(grid.regions[size_t(id)], outside[size_t(id)], *margin,
                                                                device->device_width, device->device_height);
    text += grid.pnames[size_t(id)] + " " + dnc_area_text(boxes) + "\n";
    ++*written;
  }
  if (!ztl_write_file_atomically(k_partition_areas_file, text, false, &why))
    return DNC_STEP::fail(safe_format("the partitions' areas {} cannot be written: {}", k_partition_areas_file, why));
  return {};
}

// Writes the cells as the grid has them, with no margin or corridors, so each line holds a single
// box. It needs neither device nor loaded design, and the margin setting has no effect on it.
DNC_STEP dnc_write_partition_cells(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  std::string text, why;
  for (int id = 1; id <= grid.count(); ++id)
    text += grid.pnames[size_t(id)] + " " + dnc_area_text({grid.regions[size_t(id)]}) + "\n";
  if (!ztl_write_file_atomically(k_partition_cells_file, text, false, &why))
    return DNC_STEP::fail(safe_format("the partitions' cells {} cannot be written: {}", k_partition_cells_file, why));
  return {};
}

}  // namespace PLEK_DNC
