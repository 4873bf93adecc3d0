// place_design: packing, the annealing model, and writing the result.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "place/place_pack.h"
#include "place/placer.h"
#include "place_design_model.h"
#include "place_internal.h"
#include "place_model.h"

using namespace place_detail;

namespace place_detail {

// The order is that of the netlists and of the nodes within them. Packing, object numbers and net
// numbers follow from it, so changing the order can change the placement for the same seed. Nodes
// with a negative site class are left out.
std::vector<NLX_ATOM_NODE*> device_atoms(const NLX_DESIGN& design)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (!n->is_hierarchical() && nlx_node_site_class(n) >= 0) out.push_back(n);
  return out;
}

// Makes one group per pad, with the pad in slot 0, its input buffer in slot 1 and its output
// buffer in slot 2. The slot number doubles as the offset that io_location adds to the pad
// position, so the slots must not be reordered.
std::vector<IO_GROUP> io_groups(const std::vector<NLX_ATOM_NODE*>& atoms)
{
  std::vector<IO_GROUP> out;
  // Keeps an atom from landing in two groups, which would give it two objects and two locations.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> grouped;
  for (NLX_ATOM_NODE* a : atoms) {
    if (!a->is_io_pad()) continue;
    IO_GROUP g;
    g.atom[0] = a;
    // The input buffer is looked for among the pad's fanout, and the first one that no earlier pad
    // has claimed wins.
    for (NLX_ATOM_OTERM* o : a->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
        if (t->get_my_node()->is_io_ibuf() && !g.atom[1] && !grouped.contains(t->get_my_node())) g.atom[1] = t->get_my_node();
    // The output buffer is found the other way round, as the driver of the pad's own input port.
    for (NLX_ATOM_ITERM* t : a->iterms()) {
      if (t->get_port_type() != NLX_IPORT::PAD_FROM_OBUF) continue;
      const NLX_ATOM_OTERM* d = driver_of(t);
      if (d && d->get_my_node()->is_io_obuf() && !grouped.contains(d->get_my_node())) g.atom[2] = d->get_my_node();
    }
    for (NLX_ATOM_NODE* m : g.atom)
      if (m) grouped.insert(m);
    out.push_back(g);
  }
  // Buffers that no pad claimed get a group of their own. A lone input buffer gives {null, buffer,
  // null}, so it still takes a whole pad position but sits at offset 1 of it. This pass must
  // follow the first, when the claimed buffers are known.
  for (NLX_ATOM_NODE* a : atoms) {
    if (!(a->is_io_ibuf() || a->is_io_obuf()) || grouped.contains(a)) continue;
    IO_GROUP g;
    g.atom[a->is_io_ibuf() ? 1 : 2] = a;
    out.push_back(g);
  }
  return out;
}

// The three places of a pad position share x and y and differ in z: with the pad at z 6, offsets 1
// and 2 give z 7 and 8. Returns the illegal id when the pad position has no place block.
DEV_GID io_location(const RGV_PLACE_INFO* pi, DEV_GID pad_position, int offset)
{
  const RGV_PLACE_BLOCK* b = pi->get_place_block(pad_position);
  if (!b) return DEV_ILLEGAL_GLOBAL_ID;
  return pi->get_location_id(RGV_PLACE_ID_SUBLOC, b->get_x(), b->get_y(), b->get_z() + offset);
}

uint16_t element_of(const RGV_PLACE_INFO* pi, DEV_GID gid)
{
  const RGV_PLACE_BLOCK* b = pi->get_place_block(gid);
  return b ? b->get_element_enum() : 0;
}

}  // namespace place_detail

namespace {

// The tile of a placed atom (place or routing location); false when unplaced.
// The supply of the routing-demand term: the configured figure on every tile
// (both orientations together), or the usable share of each tile's channel
// wire per orientation.
void set_routing_supply(MODEL& m, const DEV_DIE_INFO* die, const PLACE_CONFIG& cfg)
{
  const size_t tiles = size_t(m.width) * size_t(m.height);
  // In the joint case the whole figure goes into supply_h and supply_v stays 0; supply_joint tells
  // the model to read the two as one. Filling both would double the supply.
  if (cfg.congestion_supply > 0) {
    m.supply_h.assign(tiles, float(cfg.congestion_supply));
    m.supply_v.assign(tiles, 0.0f);
    m.supply_joint = true;
    return;
  }
  PLACE_CHANNEL_SUPPLY s = place_channel_supply(die);
  if (s.width != m.width || s.height != m.height) return;  // no routing graph: the term stays off
  // Scales the wire counts in place: with a share of 0.5, a tile crossed by 40 horizontal wires
  // offers 20.
  const float share = float(cfg.congestion_usable);
  for (float& f : s.h) f *= share;
  for (float& f : s.v) f *= share;
  m.supply_h = std::move(s.h);
  m.supply_v = std::move(s.v);
}

// On false x and y are left as they were, so callers must test the result before using them.
bool atom_xy(const DEV_DIE_INFO* die, const NLX_ATOM_NODE* a, int& x, int& y)
{
  DEV_LOCATION loc;
  if (!a->is_placed() || !die->get_location(a->get_location_index(), &loc)) return false;
  x = loc.x;
  y = loc.y;
  return true;
}

}  // namespace

std::string PLACE_RESULT::error_text() const
{
  std::string out;
  for (const std::string& e : errors) {
    if (!out.empty()) out += '\n';
    out += e;
  }
  return out;
}

namespace place_detail {

// Turns the design into the annealer's model: sort the atoms, list the sites, pack the logic,
// create the objects, then the nets. Each stage uses the indices made by the one before. False
// means r.errors says why and out is only partly filled. The design's atom locations are not
// changed here.
bool build_design_model(NLX_DESIGN& design, const PLACE_CONFIG& cfg, const PLACE_TIMING& timing, const LAB_RULES& rules,
                        PLACE_RESULT& r, DESIGN_MODEL& out, bool leave_unplaceable)
{
  // This assignment replaces whatever errors r held before.
  r.errors = cfg.check();
  if (!r.ok()) return false;
  const DEV_DEVICE* dev = design.device();
  if (!dev) {
    r.errors.push_back(fmt::format("the design has no device ({})",
                                   design.device_error().empty() ? std::string("no part chosen") : design.device_error()));
    return false;
  }
  const DEV_DIE_INFO* die = dev->get_die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  TREN_DEVICE td(dev);

  // ---- what is there
  const std::vector<NLX_ATOM_NODE*> all = device_atoms(design);
  std::vector<NLX_ATOM_NODE*> lab_atoms;
  std::vector<NLX_ATOM_NODE*>& singles = out.singles;
  // Also gains the locations given to partners of fixed pads further down, so that no two atoms
  // get the same one.
  boost::unordered_flat_set<DEV_GID> taken;          // locations of fixed atoms
  boost::unordered_flat_set<DEV_GID> blocked_blocks; // LAB / IO blocks holding fixed atoms
  // Sorts the atoms by how they will be placed. IO atoms that are not yet placed enter neither
  // list; io_groups picks them up later from the full list.
  for (NLX_ATOM_NODE* a : all) {
    if (a->is_placed()) {
      ++r.fixed_atoms;
      const DEV_GID loc = a->get_location_index();
      taken.insert(loc);
      // A fixed atom may sit at a location that is not a place location, and then it has no block
      // to mark.
      if (dev_gid_is_place(loc))
        if (const RGV_PLACE_BLOCK* b = pi->get_place_block(loc)) blocked_blocks.insert(b->get_container_id());
      continue;
    }
    // With leave_unplaceable these atoms are passed over without an error. They get no object, so
    // the net loop later skips their connections.
    if ((a->is_volu_register() || a->is_lutram()) && leave_unplaceable)
      continue;
    else if (a->is_volu_register())
      r.errors.push_back(fmt::format("{}: registers in the routing (mode 403) are not placed by this placer", atom_label(a)));
    else if (a->is_lutram())
      r.errors.push_back(fmt::format("{}: LUT-RAMs are not placed by this placer", atom_label(a)));
    else if (is_lut_kind(a) || is_lab_register(a))
      lab_atoms.push_back(a);
    else if (!a->is_io())
      singles.push_back(a);
  }
  // Checked after the loop rather than inside it, so one run reports each atom that cannot be
  // placed.
  if (!r.ok()) return false;

  MODEL& m = out.m;
  m.width = pi->get_width();
  m.height = pi->get_height();
  // Site type 0: LAB blocks; 1: pad positions; then one per site class of the other atoms.
  m.types.resize(2);
  m.types[0].name = "LABs";
  m.types[0].central = true;
  m.types[1].name = "IO pads";
  std::map<int, int> type_of_class;
  for (NLX_ATOM_NODE* a : singles) {
    const int sc = nlx_node_site_class(a);
    // The map stores the size of m.types before the new entry is appended, which is the index that
    // entry will get: the first class becomes type 2, the next type 3.
    if (type_of_class.emplace(sc, int(m.types.size())).second) {
      m.types.emplace_back();
      m.types.back().name = fmt::format("{} atoms", nlx_atom_type_name(a->get_atom_type()));
    }
  }
  // Sites are listed column by column and by rising y within a column.
  for (int x = 0; x < m.width; ++x)
    for (int y = 0; y < m.height; ++y) {
      for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y)) {
        // One fixed atom blocks its whole LAB, since the packer knows nothing of what is already
        // inside. Free LABs are therefore filled from empty.
        const bool blocked = blocked_blocks.contains(b->get_id());
        if (b->get_element_enum() == DEV_ELEMENT_LAB) {
          m.types[0].sites.push_back({int16_t(x), int16_t(y), b->get_id()});
          m.types[0].occupant.push_back(blocked ? SITE_BLOCKED : SITE_FREE);
        } else if (b->get_element_enum() == DEV_ELEMENT_IO) {
          // A pad position spans three consecutive sublocations, for pad, input buffer and output
          // buffer, hence the step of 3. The site's gid is that of the pad place, while a LAB site
          // carries the gid of the block.
          for (int n = 0; n < b->get_num_sublocations(); n += 3) {
            const DEV_GID pad = b->get_first_sublocation_id() + DEV_GID(n);
            if (element_of(pi, pad) != DEV_ELEMENT_IO_PAD) continue;
            // One fixed member is enough to block the position. Its unplaced partners do not need
            // the site, because they are put beside it directly.
            const bool used = taken.contains(pad) || taken.contains(pad + 1) || taken.contains(pad + 2);
            m.types[1].sites.push_back({int16_t(x), int16_t(y), pad});
            m.types[1].occupant.push_back(used ? SITE_BLOCKED : SITE_FREE);
          }
        }
        // Without other atoms the costly test of each sublocation is skipped.
        if (type_of_class.empty()) continue;
        for (int k = 0; k < b->get_num_sublocations(); ++k) {
          const DEV_GID g = b->get_first_sublocation_id() + DEV_GID(k);
          for (const auto& [sc, t] : type_of_class)
            if (td.can_place_at(sc, NLX_PHYS_NONE, g)) {
              m.types[size_t(t)].sites.push_back({int16_t(x), int16_t(y), g});
              m.types[size_t(t)].occupant.push_back(taken.contains(g) ? SITE_BLOCKED : SITE_FREE);
            }
        }
      }
    }

  // ---- packing: the LAB atoms of one location-constraint area together
  // (a cluster never mixes areas), each area into the LAB sites inside it.
  const NLX_LOCATION_CONSTRAINTS& constraints = design.location_constraints();
  std::vector<std::vector<NLX_TILE_BOX>> area_boxes;  // per area; [0]: no constraint
  std::vector<std::vector<NLX_ATOM_NODE*>> area_atoms;
  std::map<std::vector<std::tuple<int, int, int, int>>, size_t> area_of;
  {
    area_boxes.emplace_back();
    area_atoms.emplace_back();
    // The empty key is entered first, so atoms without a constraint always fall into area 0.
    area_of[{}] = 0;
    for (NLX_ATOM_NODE* a : lab_atoms) {
      const std::vector<NLX_TILE_BOX> boxes = constraints.allowed_boxes(a->get_id());
      std::vector<std::tuple<int, int, int, int>> key;
      for (const NLX_TILE_BOX& b : boxes) key.emplace_back(b.xmin, b.ymin, b.xmax, b.ymax);
      // Atoms share an area only when their box lists are equal, element by element and in the
      // same order.
      auto [it, fresh] = area_of.emplace(key, area_boxes.size());
      if (fresh) {
        area_boxes.push_back(boxes);
        area_atoms.emplace_back();
      }
      area_atoms[it->second].push_back(a);
    }
  }
  auto make_area = [](const std::vector<NLX_TILE_BOX>& boxes) {
    PLACE_AREA area;
    // Starts inside out, so the first valid box sets each bound. Boxes (2,3)-(5,6) and (8,1)-(9,4)
    // give a surrounding box of (2,1)-(9,6).
    area.around = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const NLX_TILE_BOX& b : boxes) {
      if (!b.is_valid()) continue;
      area.boxes.push_back({b.xmin, b.ymin, b.xmax, b.ymax});
      area.around = {std::min(area.around.xmin, b.xmin), std::min(area.around.ymin, b.ymin),
                     std::max(area.around.xmax, b.xmax), std::max(area.around.ymax, b.ymax)};
    }
    if (area.boxes.empty()) area.around = {0, 0, -1, -1};  // nowhere
    return area;
  };
  // Area 0 has no region, so area k is region k - 1. Later code depends on this shift when it
  // turns an area into an object's region.
  for (size_t k = 1; k < area_boxes.size(); ++k) m.regions.push_back(make_area(area_boxes[k]));
  // The region of a pad's atoms, as for the logic (-1: none, or a region
  // that holds no pad site, where pads go anywhere as before).
  auto io_region = [&](const NLX_ATOM_NODE* a) -> int32_t {
    const std::vector<NLX_TILE_BOX> boxes = constraints.allowed_boxes(a->get_id());
    if (boxes.empty()) return -1;
    std::vector<std::tuple<int, int, int, int>> key;
    for (const NLX_TILE_BOX& b : boxes) key.emplace_back(b.xmin, b.ymin, b.xmax, b.ymax);
    // Uses the same numbering as the logic areas, one above the region index, so a pad with the
    // same boxes as some logic reuses that region. A new region is appended at exactly the index
    // that the stored number minus 1 names.
    auto [it, fresh] = area_of.emplace(key, m.regions.size() + 1);
    if (fresh) m.regions.push_back(make_area(boxes));
    const PLACE_AREA& area = m.regions[it->second - 1];
    const auto& sites = m.types[1].sites;
    const bool holds_pads =
        std::any_of(sites.begin(), sites.end(), [&](const auto& site) { return area.contains(site.x, site.y); });
    return holds_pads ? int32_t(it->second) - 1 : -1;
  };
  PLACE_PACK_RESULT& pack = out.pack;
  std::vector<int32_t> cluster_region;
  // The areas pack independently (a cluster never mixes areas): each on a
  // worker thread, their clusters then taken in the areas' order, so the
  // clusters and their order are those of one area after the other.
  std::vector<size_t> packed_areas;
  for (size_t k = 0; k < area_atoms.size(); ++k)
    if (!area_atoms[k].empty()) packed_areas.push_back(k);
  // Sized before the jobs start: each job writes only its own slot and reads the shared model, so
  // no lock is needed. Nothing may change m.regions or the sites while the jobs run.
  std::vector<PLACE_PACK_RESULT> parts(area_atoms.size());
  gen_run_jobs(
      packed_areas.size(),
      [&](size_t i) {
        const size_t k = packed_areas[i];
        // The packer is told how many free LABs its area holds. Overlapping areas each count the
        // shared LABs, so the total is compared with the device again once the objects exist.
        size_t free_labs = 0;
        for (size_t s = 0; s < m.types[0].sites.size(); ++s)
          if (m.types[0].occupant[s] == SITE_FREE &&
              (k == 0 || m.regions[k - 1].contains(m.types[0].sites[s].x, m.types[0].sites[s].y)))
            ++free_labs;
        parts[k] = place_pack(area_atoms[k], cfg, rules, free_labs);
      },
      packed_areas.size() < 2 ? 1u : gen_worker_thread_count());
  for (const size_t k : packed_areas) {
    PLACE_PACK_RESULT& part = parts[k];
    // A failed area adds its errors and the loop goes on, so the problems of the other areas are
    // reported too.
    if (!part.ok()) {
      for (std::string& e : part.errors)
        r.errors.push_back(k == 0
                               ? std::move(e)
                               : fmt::format("{} (inside the location constraint {})", e, area_text(m.regions[k - 1])));
      continue;
    }
    for (PLACE_CLUSTER& c : part.clusters) {
      // Chains are numbered from 0 within each area and must be shifted to stay distinct. If the
      // first area has 2 chains, chain 0 of the next becomes chain 2. pack.chains may only grow
      // after the area's clusters are done.
      if (c.chain >= 0) c.chain += pack.chains;
      pack.clusters.push_back(std::move(c));
      cluster_region.push_back(int32_t(k) - 1);
    }
    pack.chains += part.chains;
    pack.molecules += part.molecules;
    pack.pairs += part.pairs;
    pack.unrelated = pack.unrelated || part.unrelated;
  }
  if (!r.ok()) return false;
  r.clusters = pack.clusters.size();
  r.pairs = pack.pairs;

  // ---- objects
  boost::unordered_flat_map<const NLX_ATOM_NODE*, int32_t> obj_of;
  std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>>& direct = out.direct;
  std::vector<int32_t>& cluster_obj = out.cluster_obj;
  std::vector<int32_t>& io_obj = out.io_obj;
  std::vector<int32_t>& single_obj = out.single_obj;
  for (size_t i = 0; i < pack.clusters.size(); ++i) {
    const PLACE_CLUSTER& c = pack.clusters[i];
    const int32_t o = int32_t(m.objects.size());
    // The values are x, y, site type, site and region. Site -1 means not yet placed, and region -1
    // means no constraint.
    m.objects.push_back(OBJECT{0, 0, 0, -1, cluster_region[i]});
    cluster_obj.push_back(o);
    for (const LAB_ATOM& a : c.atoms) obj_of[a.atom] = o;
    if (c.chain < 0) continue;
    if (size_t(c.chain) >= m.macros.size()) m.macros.resize(size_t(c.chain) + 1);
    // Clusters of a chain join their macro in the order in which the packer listed them.
    m.macros[size_t(c.chain)].push_back(o);
  }
  // A chain runs down one column of LABs within rows 0 .. height - 2.
  for (std::string& e : place_pack_long_chains(pack, m.height - 1, design.part_name())) r.errors.push_back(std::move(e));
  if (!r.ok()) return false;
  std::vector<IO_GROUP>& io_units = out.io_units;
  // Works on the full atom list, fixed ones included, because a fixed member decides where its
  // partners go.
  for (const IO_GROUP& g : io_groups(all)) {
    DEV_GID base = DEV_ILLEGAL_GLOBAL_ID;
    const NLX_ATOM_NODE* anchor = nullptr;
    // The first placed member in slot order serves as the anchor, and the others are placed
    // relative to it.
    for (int k = 0; k < 3; ++k)
      if (g.atom[size_t(k)] && g.atom[size_t(k)]->is_placed()) {
        anchor = g.atom[size_t(k)];
        const DEV_GID loc = anchor->get_location_index();
        // The position's base is the anchor's z rounded down to a multiple of 3, so an anchor at z
        // 7 gives base 6 and the partners go to 6 or 8. If the anchor is not inside an IO block,
        // base stays illegal and each unplaced partner is reported.
        const RGV_PLACE_BLOCK* b = dev_gid_is_place(loc) ? pi->get_place_block(loc) : nullptr;
        if (b && !b->is_top_level() && b->get_container()->get_element_enum() == DEV_ELEMENT_IO)
          base = pi->get_location_id(RGV_PLACE_ID_SUBLOC, b->get_x(), b->get_y(), b->get_z() - b->get_z() % 3);
        break;
      }
    // Groups with an anchor never become movable objects. Their unplaced members get a final
    // location at once, and a group that is wholly placed adds nothing.
    if (anchor) {
      for (int k = 0; k < 3; ++k) {
        NLX_ATOM_NODE* a = g.atom[size_t(k)];
        if (!a || a->is_placed()) continue;
        if (base == DEV_ILLEGAL_GLOBAL_ID) {
          r.errors.push_back(fmt::format("{}: its pad partner {} is not on an IO pad position", atom_label(a), atom_label(anchor)));
          continue;
        }
        const DEV_GID loc = io_location(pi, base, k);
        if (loc == DEV_ILLEGAL_GLOBAL_ID || taken.contains(loc)) {
          r.errors.push_back(fmt::format("{}: the pad position of {} has no free place for it", atom_label(a), atom_label(anchor)));
          continue;
        }
        direct.emplace_back(a, loc);
        taken.insert(loc);
      }
      continue;
    }
    const int32_t o = int32_t(m.objects.size());
    int32_t region = -1;
    // One member decides for the whole group: the first non-empty slot, thus the pad when there is
    // one.
    for (const NLX_ATOM_NODE* a : g.atom)
      if (a) {
        region = io_region(a);
        break;
      }
    m.objects.push_back(OBJECT{0, 0, 1, -1, region});
    io_obj.push_back(o);
    io_units.push_back(g);
    for (NLX_ATOM_NODE* a : g.atom)
      if (a) obj_of[a] = o;
  }
  if (!r.ok()) return false;
  for (NLX_ATOM_NODE* a : singles) {
    const int32_t o = int32_t(m.objects.size());
    m.objects.push_back(OBJECT{0, 0, int32_t(type_of_class[nlx_node_site_class(a)]), -1, -1});
    single_obj.push_back(o);
    obj_of[a] = o;
  }
  // Directly placed atoms become objects of type -1 at a fixed tile. They need no site but still
  // pull on the nets they belong to.
  for (const auto& [a, loc] : direct) {
    DEV_LOCATION l;
    die->get_location(loc, &l);
    obj_of[a] = int32_t(m.objects.size());
    m.objects.push_back(OBJECT{int16_t(l.x), int16_t(l.y), -1, -1, -1});
  }
  // Fixed atoms get objects the same way, one each, even when several share a LAB.
  for (NLX_ATOM_NODE* a : all) {
    int x = 0, y = 0;
    if (!atom_xy(die, a, x, y)) continue;
    obj_of[a] = int32_t(m.objects.size());
    m.objects.push_back(OBJECT{int16_t(x), int16_t(y), -1, -1, -1});
  }
  for (size_t t = 0; t < m.types.size(); ++t) {
    // The sites must be complete here, since the tile index is built from them.
    m.types[t].index(m.width, m.height);
    size_t need = 0;
    // Objects of type -1 match no type, so atoms that already have a location do not count as
    // demand.
    for (const OBJECT& o : m.objects) need += o.type == int32_t(t) ? 1 : 0;
    const int free = m.types[t].free_count();
    if (need > size_t(free))
      r.errors.push_back(fmt::format("{} {} to place but {} has {} free", need, m.types[t].name, design.part_name(), free));
  }
  if (!r.ok()) return false;

  // ---- nets and timing connections
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, size_t> net_index;
  std::vector<std::vector<int32_t>> nets;
  // Walks the inputs and groups them by driving output. Each net starts with the driver's object,
  // followed by one entry per connected input, so an object may appear more than once in the list
  // passed to add_net.
  for (NLX_ATOM_NODE* a : all) {
    auto si = obj_of.find(a);
    if (si == obj_of.end()) continue;
    for (NLX_ATOM_ITERM* t : a->iterms()) {
      const NLX_ATOM_OTERM* d = driver_of(t);
      if (!is_placement_connection(t, d)) continue;
      auto di = obj_of.find(d->get_my_node());
      if (di == obj_of.end()) continue;
      auto [it, fresh] = net_index.emplace(d, nets.size());
      if (fresh) nets.push_back({di->second});
      nets[it->second].push_back(si->second);
      // Connections within one object are left out, as their length is 0 wherever the object goes.
      if (timing.criticality && di->second != si->second) {
        const float c = std::clamp(timing.criticality(t), 0.0f, 1.0f);
        // The exponent sharpens the contrast between connections: with exponent 2, criticality 0.9
        // weighs 0.81 and 0.3 only 0.09. With exponent 0 each weight is 1, even at criticality 0,
        // because pow(0, 0) is 1.
        const float w = float(std::pow(double(c), cfg.criticality_exponent));
        if (w > 0) m.conns.push_back({di->second, si->second, w});
      }
    }
  }
  for (std::vector<int32_t>& n : nets) m.add_net(std::move(n));
  // Comes after the last object, macro, net and connection has been added.
  m.finish();
  if (cfg.congestion_weight > 0) set_routing_supply(m, die, cfg);

  return true;
}

// Translates sites back into one location per atom. Each movable object must already have a site,
// as the site number is used as an index unchecked. The list is returned even when a check fails,
// so the caller must look at r before writing it.
std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> design_model_locations(const NLX_DESIGN& design, const DESIGN_MODEL& dm,
                                                                       PLACE_RESULT& r)
{
  const DEV_DEVICE* dev = design.device();
  const DEV_DIE_INFO* die = dev->get_die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  const MODEL& m = dm.m;
  std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> result = dm.direct;
  for (size_t i = 0; i < dm.pack.clusters.size(); ++i) {
    const OBJECT& o = m.objects[size_t(dm.cluster_obj[i])];
    const RGV_PLACE_BLOCK* lab = pi->get_place_block(m.types[0].sites[size_t(o.site)].gid);
    // Atoms of a cluster keep the z that the packer chose, counted from the LAB's first
    // sublocation, so moving a cluster never changes its inside.
    for (const LAB_ATOM& a : dm.pack.clusters[i].atoms)
      result.emplace_back(const_cast<NLX_ATOM_NODE*>(a.atom),
                          pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), lab->get_y(), lab->get_first_sublocation_n() + a.z));
  }
  for (size_t i = 0; i < dm.io_units.size(); ++i) {
    const OBJECT& o = m.objects[size_t(dm.io_obj[i])];
    const DEV_GID pad = m.types[1].sites[size_t(o.site)].gid;
    for (int k = 0; k < 3; ++k)
      if (NLX_ATOM_NODE* a = dm.io_units[i].atom[size_t(k)]) result.emplace_back(a, io_location(pi, pad, k));
  }
  for (size_t i = 0; i < dm.singles.size(); ++i) {
    const OBJECT& o = m.objects[size_t(dm.single_obj[i])];
    result.emplace_back(dm.singles[i], m.types[size_t(o.type)].sites[size_t(o.site)].gid);
  }
  // Checks the direct locations as well as the annealed ones, and gathers each failure instead of
  // stopping at the first.
  for (const auto& [a, loc] : result) {
    const std::string e = nlx_check_location(dev, die, a, loc);
    if (!e.empty()) r.errors.push_back(fmt::format("internal placement fault: {}", e));
  }
  return result;
}

// Leaves out the initial wirelength and timing cost, which place_design copies itself.
void take_anneal_stats(const ANNEAL_STATS& st, PLACE_RESULT& r)
{
  r.final_wirelength = st.final_wirelength;
  r.final_timing_cost = st.final_timing_cost;
  r.temperatures = st.temperatures;
  r.moves = st.moves;
  r.accepted = st.accepted;
  r.congestion_start = st.congestion_start;
  r.initial_overflow = st.initial_overflow;
  r.final_overflow = st.final_overflow;
}

void write_design_model_locations(NLX_DESIGN& design, const DESIGN_MODEL& dm,
                                  const std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>>& locations, PLACE_RESULT& r)
{
  const RGV_PLACE_INFO* pi = design.device()->get_die_info()->get_place_info();
  // The element type is looked up from the location, so the two stored values agree.
  for (const auto& [a, loc] : locations) a->set_location(element_of(pi, loc), loc);
  r.placed_atoms = locations.size();
  r.io_units = dm.io_units.size();
  r.other_objects = dm.singles.size();
}

// The LAB clusters outside carry-chain macros whose atoms have
// early-placement locations (tile coordinates, from a placement of the whole
// design before it was split) start at the free LAB site nearest the mean
// of those locations, inside their region; the others keep their start.
// Clusters take their sites in the packing's order, each the nearest one
// left (by Manhattan distance from the mean, then the lower site). Returns
// the clusters moved.
size_t early_placement_start(MODEL& m, const DESIGN_MODEL& dm)
{
  // Needs the sites given by initial_placement and the tile index. Only objects and occupants of
  // LAB sites change here.
  SITE_TYPE& st = m.types[0];
  struct WANT {
    int32_t obj;
    double x, y;
  };
  std::vector<WANT> want;
  for (size_t i = 0; i < dm.pack.clusters.size(); ++i) {
    const int32_t o = dm.cluster_obj[i];
    // Members of a macro must keep their places relative to each other, so they cannot be moved
    // one by one.
    if (m.macro_of[size_t(o)] >= 0 || m.objects[size_t(o)].site < 0) continue;
    double sx = 0, sy = 0;
    int k = 0;
    for (const LAB_ATOM& a : dm.pack.clusters[i].atoms) {
      float x = -1, y = -1;
      // Atoms without a usable location do not enter the mean. A cluster with locations (4, 10)
      // and (7, 12) and a third atom without one aims at (5.5, 11).
      if (!a.atom->get_eplace_location(x, y) || x < 0 || y < 0) continue;
      sx += x;
      sy += y;
      ++k;
    }
    if (k > 0) want.push_back({o, sx / k, sy / k});
  }
  // The sites of the clusters to be moved are freed together before the first one chooses, so a
  // cluster may take the start site of a later one.
  for (const WANT& w : want) st.occupant[size_t(m.objects[size_t(w.obj)].site)] = SITE_FREE;
  for (const WANT& w : want) {
    OBJECT& o = m.objects[size_t(w.obj)];
    // The search centre is a tile on the die, but distances below are measured from the unrounded
    // mean.
    const int cx = std::clamp(int(std::lround(w.x)), 0, m.width - 1);
    const int cy = std::clamp(int(std::lround(w.y)), 0, m.height - 1);
    // Rings of growing Chebyshev radius; once a ring holds a free site, the
    // rings out to its Manhattan distance may still hold a nearer one.
    int32_t best = -1;
    double best_d = 0;
    int limit = std::max(m.width, m.height);
    for (int r = 0; r <= limit; ++r) {
      for (int x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || x >= m.width) continue;
        // Walks only the rim of the square. For r = 2 the two outer columns visit all five rows,
        // while the inner ones jump by 4, from cy - 2 straight to cy + 2.
        const int step = (x == cx - r || x == cx + r) ? 1 : 2 * r;
        for (int y = cy - r; y <= cy + r; y += std::max(1, step)) {
          if (y < 0 || y >= m.height) continue;
          const size_t t = size_t(x) * size_t(m.height) + size_t(y);
          // The sites of tile t are the entries of tile_sites from tile_first[t] up to, but not
          // including, tile_first[t + 1].
          for (int32_t k = st.tile_first[t]; k < st.tile_first[t + 1]; ++k) {
            const int32_t s = st.tile_sites[size_t(k)];
            if (st.occupant[size_t(s)] != SITE_FREE || !m.allowed(w.obj, x, y)) continue;
            const double d = std::abs(x - w.x) + std::abs(y - w.y);
            // The tie goes to the lower site number, so the result does not depend on the order in
            // which the ring is walked.
            if (best < 0 || d < best_d || (d == best_d && s < best)) {
              best = s;
              best_d = d;
            }
          }
        }
      }
      // A best distance of 2.3 allows rings up to 1 + 3 = 4. The extra ring makes up for rounding
      // the centre to a tile.
      if (best >= 0) limit = std::min(limit, 1 + int(std::ceil(best_d)));
    }
    if (best < 0) best = o.site;  // cannot happen: its own site was freed
    // Site, coordinates and occupant must change together, as the annealer starts from them.
    o.site = best;
    o.x = st.sites[size_t(best)].x;
    o.y = st.sites[size_t(best)].y;
    st.occupant[size_t(best)] = w.obj;
  }
  return want.size();
}

}  // namespace place_detail

// Runs the whole flow: build the model, start, anneal, check, write. Each failure returns before
// the write step, so the design keeps its old locations and r.errors holds the reason.
PLACE_RESULT place_design(NLX_DESIGN& design, const PLACE_CONFIG& cfg, const PLACE_TIMING& timing,
                          const LAB_RULES& rules)
{
  PLACE_RESULT r;
  DESIGN_MODEL dm;
  if (!build_design_model(design, cfg, timing, rules, r, dm)) return r;
  MODEL& m = dm.m;

  // ---- annealing
  RNG rng(uint64_t(cfg.seed));
  std::string why;
  // The random start comes first in either case, and the analytic placement runs only if it
  // succeeded.
  if (!initial_placement(m, rng, &why) || (cfg.analytic_start && !analytic_placement(m, cfg, &why))) {
    r.errors.push_back(why);
    return r;
  }
  // A start rate and window are for a placed start: when no cluster had
  // early-placement locations to start at, the random start anneals from
  // the usual temperature over the whole die.
  PLACE_CONFIG run = cfg;
  // An analytic start takes precedence, and the early-placement locations are then not used.
  if (cfg.early_start && !cfg.analytic_start) {
    r.early_started = early_placement_start(m, dm);
    if (r.early_started == 0) run.start_rate = run.start_window = 0;
  }
  // Uses the adjusted copy of the configuration, and the same generator that made the random
  // start, so the seed fixes both.
  const ANNEAL_STATS st = anneal(m, run, rng);
  r.initial_wirelength = st.initial_wirelength;
  r.initial_timing_cost = st.initial_timing_cost;
  take_anneal_stats(st, r);

  // ---- the detailed result, checked before anything is written
  const std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> result = design_model_locations(design, dm, r);
  if (!r.ok()) return r;
  write_design_model_locations(design, dm, result, r);
  return r;
}

// Sums the half perimeter of each net's bounding box over tiles. It reads the locations stored in
// the design, not a model, so it works on any placement. Connections with an unplaced end are
// skipped, and a design without a device gives 0.
double place_wirelength(const NLX_DESIGN& design)
{
  const DEV_DEVICE* dev = design.device();
  if (!dev) return 0;
  const DEV_DIE_INFO* die = dev->get_die_info();
  struct BOX {
    // The inverted limits let the first add set all four bounds.
    int xl = INT32_MAX, xh = INT32_MIN, yl = INT32_MAX, yh = INT32_MIN;
    void add(int x, int y)
    {
      xl = std::min(xl, x);
      xh = std::max(xh, x);
      yl = std::min(yl, y);
      yh = std::max(yh, y);
    }
  };
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, BOX> boxes;
  std::vector<const NLX_ATOM_OTERM*> order;
  for (NLX_ATOM_NODE* a : device_atoms(design)) {
    int x = 0, y = 0;
    if (!atom_xy(die, a, x, y)) continue;
    for (NLX_ATOM_ITERM* t : a->iterms()) {
      const NLX_ATOM_OTERM* d = driver_of(t);
      if (!is_placement_connection(t, d)) continue;
      int dx = 0, dy = 0;
      if (!atom_xy(die, d->get_my_node(), dx, dy)) continue;
      auto [it, fresh] = boxes.try_emplace(d);
      // The driver is added once, when its net is first met. Each box thus holds the driver and at
      // least one input, and its spans cannot be negative.
      if (fresh) {
        it->second.add(dx, dy);
        order.push_back(d);
      }
      it->second.add(x, y);
    }
  }
  double total = 0;
  // Goes through the nets in the order they were met rather than in hash order. A net over x 2 to
  // 5 and y 1 to 3 adds 3 + 2 = 5.
  for (const NLX_ATOM_OTERM* d : order) {
    const BOX& b = boxes[d];
    total += double(b.xh - b.xl + b.yh - b.yl);
  }
  return total;
}

// Counts, for each tile, the horizontal and the vertical wires that pass over it. Without routing
// data it returns the supply as constructed.
PLACE_CHANNEL_SUPPLY place_channel_supply(const DEV_DIE_INFO* die)
{
  PLACE_CHANNEL_SUPPLY s;
  const RGV_ROUTE_INFO* ri = die ? die->get_route_info() : nullptr;
  if (!ri) return s;
  const RGV_ROUTE_GRAPH& g = ri->get_route_graph();
  s.width = die->get_width();
  s.height = die->get_height();
  const size_t W = size_t(s.width), H = size_t(s.height);
  // Differences along each wire's axis, then running sums: a horizontal wire
  // adds one from its low end to the tile after its high end in its row.
  std::vector<int32_t> dh((W + 1) * H, 0), dv(W * (H + 1), 0);
  for (uint32_t n = 0; n < g.size(); ++n) {
    const RGV_ROUTE_ELEMENT& e = g.element(n);
    const int cls = e.get_element_class();
    if (cls != DEV_ELEMENT_CLASS_H_WIRE && cls != DEV_ELEMENT_CLASS_V_WIRE) continue;
    // A wire of length 0 or less is counted as covering one tile.
    const size_t x = size_t(e.get_x()), y = size_t(e.get_y()), len = size_t(std::max(1, e.get_length()));
    if (x >= W || y >= H) continue;
    if (cls == DEV_ELEMENT_CLASS_H_WIRE) {
      ++dh[y * (W + 1) + x];
      // A wire at x 3 with length 4 adds 1 at 3 and takes it away at 7, so tiles 3 to 6 count it.
      // One that would run past the die is cut at W.
      --dh[y * (W + 1) + std::min(W, x + len)];
    } else {
      ++dv[x * (H + 1) + y];
      --dv[x * (H + 1) + std::min(H, y + len)];
    }
  }
  s.h.assign(W * H, 0.0f);
  s.v.assign(W * H, 0.0f);
  for (size_t y = 0; y < H; ++y) {
    int32_t run = 0;
    // The differences lie row by row, but the result is stored as x * H + y, the tile order that
    // early_placement_start also uses.
    for (size_t x = 0; x < W; ++x) s.h[x * H + y] = float(run += dh[y * (W + 1) + x]);
  }
  for (size_t x = 0; x < W; ++x) {
    int32_t run = 0;
    for (size_t y = 0; y < H; ++y) s.v[x * H + y] = float(run += dv[x * (H + 1) + y]);
  }
  return s;
}
