// place_atoms: places given atoms one by one next to what they connect to,
// keeping every other atom where it is.
#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "place/placer.h"
#include "place/place_check.h"
#include "place/place_pack.h"
#include "place_internal.h"
#include "place_model.h"

using namespace place_detail;

namespace {

// One possible spot for an atom: the tile used for distance and constraint tests, and the id that
// is handed on. For a LAB the id names the whole block and the position inside it is chosen later.
// For a pad it is the first of three consecutive positions.
struct CANDIDATE {
  int x = 0;
  int y = 0;
  DEV_GID gid = DEV_ILLEGAL_GLOBAL_ID;  // LAB block, pad position or sub-location
};

// One placement run over a list of atoms. run() records what is already occupied and which sites
// the device has, sorts the atoms so that partners follow each other, and sends them through
// place_one() to the routine for their kind. Those routines look for a spot and finish in
// commit(), which is what lets later atoms see earlier ones. The first atom that finds no place
// ends the run and undoes it. An object is meant for one run() call, since the occupancy and site
// lists are filled there and not cleared. The design, settings and rules are held by reference and
// must outlive it.
class INCREMENTAL {
public:
  // `plan_only`: the positions the atoms would take, written to `planned`
  // and never to the atoms; with nothing else on the device, or with
  // `see_placed` around the atoms placed now (which stay where they are).
  INCREMENTAL(NLX_DESIGN& d, const PLACE_CONFIG& c, const LAB_RULES& r, PLACE_ALLOWED extra, bool plan = false,
              bool placed_stay = false)
      : design(d),
        cfg(c),
        rules(r),
        dev(d.device()),
        die(dev->get_die_info()),
        pi(die->get_place_info()),
        td(dev),
        extra_allowed(std::move(extra)),
        plan_only(plan),
        see_placed(!plan || placed_stay)
  {
  }
  // Returns either all eligible atoms placed or one error with this run's placements undone. In a
  // plan the result is read from `planned` afterwards, which is empty after an error.
  PLACE_RESULT run(std::span<NLX_ATOM_NODE* const> atoms);
  std::map<const NLX_ATOM_NODE*, DEV_GID> planned;

private:
  bool place_one(NLX_ATOM_NODE* a, std::string& why);
  void target_of(const NLX_ATOM_NODE* a, int& tx, int& ty) const;
  bool xy_of(const NLX_ATOM_NODE* a, int& x, int& y) const;
  std::vector<CANDIDATE> by_distance(const std::vector<CANDIDATE>& list, int tx, int ty) const;
  LAB_USAGE& usage_of(DEV_GID block);
  bool place_in_lab(NLX_ATOM_NODE* a, int tx, int ty, std::string& why);
  bool try_lab(NLX_ATOM_NODE* a, DEV_GID block, std::span<const int> preferred);
  bool place_io(NLX_ATOM_NODE* a, int tx, int ty, std::string& why);
  bool place_other(NLX_ATOM_NODE* a, int tx, int ty, std::string& why);
  void commit(NLX_ATOM_NODE* a, DEV_GID loc);
  // Whether the atom may sit on tile (x, y): its location constraint and the
  // caller's rule (clock regions, say).
  bool allowed(const NLX_ATOM_NODE* a, int x, int y) const
  {
    // Both tests must pass. An empty `extra_allowed` adds no restriction, which is how the callers
    // without a rule of their own use it.
    return design.location_constraints().allows(a->get_id(), x, y) && (!extra_allowed || extra_allowed(a, x, y));
  }
  bool allowed_gid(const NLX_ATOM_NODE* a, DEV_GID g) const
  {
    // An id without a place block counts as not allowed, so callers can pass a location they have
    // not looked up first.
    const RGV_PLACE_BLOCK* b = pi->get_place_block(g);
    return b && allowed(a, b->get_x(), b->get_y());
  }
  std::vector<CANDIDATE> allowed_only(const NLX_ATOM_NODE* a, const std::vector<CANDIDATE>& list) const
  {
    std::vector<CANDIDATE> out;
    for (const CANDIDATE& c : list)
      if (allowed(a, c.x, c.y)) out.push_back(c);
    return out;
  }
  bool place_exact(NLX_ATOM_NODE* a, DEV_GID loc, std::string& why);
  // Where this run sees the atom: its location word, or in a plan only what
  // the plan gave it.
  bool placed(const NLX_ATOM_NODE* a) const
  {
    // A plan on an empty device ignores the atoms' own location words, so an atom that is placed
    // in the design still counts as unplaced here until the plan gives it a position.
    return (see_placed && a->is_placed()) || (plan_only && planned.contains(a));
  }
  DEV_GID location_of(const NLX_ATOM_NODE* a) const
  {
    // The order matters in a plan that sees placed atoms: those keep their real location, and only
    // the others are looked up in `planned`. Code in this class should ask here and not the atom,
    // or a plan would miss its own decisions.
    if (see_placed && a->is_placed()) return a->get_location_index();
    if (!plan_only) return a->get_location_index();
    auto it = planned.find(a);
    return it == planned.end() ? DEV_ILLEGAL_GLOBAL_ID : it->second;
  }
  // A carry-chain cell: the whole chain on a free run of chain positions
  // nearest the target when none of it is placed, else the cell at its
  // position after the placed head.
  bool place_chain(NLX_ATOM_NODE* a, int tx, int ty, std::string& why);
  // Puts the cells at the locations when each is free, allowed and keeps
  // its LAB's rules; nothing changes otherwise.
  bool take_chain_positions(const std::vector<NLX_ATOM_NODE*>& cells, const std::vector<DEV_GID>& locs);
  // Position of a location within its LAB, counted from 0, or -1 when it is not a position in a
  // LAB. `block` may be null and is written only on success.
  int lab_z(DEV_GID loc, DEV_GID* block) const;

  NLX_DESIGN& design;
  const PLACE_CONFIG& cfg;
  const LAB_RULES& rules;
  // dev, die, pi and td are each built from an earlier member, so their declaration order must
  // stay as it is. The device must exist before construction; why_not_placeable() checks that for
  // the entry points.
  const DEV_DEVICE* dev;
  const DEV_DIE_INFO* die;
  const RGV_PLACE_INFO* pi;
  TREN_DEVICE td;
  // Locations in use, both those found occupied at the start and those committed by this run. In a
  // plan on an empty device it holds only the plan's own.
  boost::unordered_flat_set<DEV_GID> taken;
  std::map<DEV_GID, std::vector<LAB_ATOM>> lab_atoms;  // placed atoms per LAB block
  // Rule state per LAB, built on first use by usage_of() from `lab_atoms` and then kept up to date
  // through try_add() and remove().
  std::map<DEV_GID, std::unique_ptr<LAB_USAGE>> usages;
  std::vector<CANDIDATE> labs, pads;
  std::map<int, std::vector<CANDIDATE>> class_sites;
  // Atoms committed by this run, so that a failure can unplace exactly these and leave the rest of
  // the device alone.
  std::vector<NLX_ATOM_NODE*> placed_now;
  PLACE_ALLOWED extra_allowed;
  bool plan_only = false;
  bool see_placed = true;  // atoms placed now count (always when not planning)
};

bool INCREMENTAL::xy_of(const NLX_ATOM_NODE* a, int& x, int& y) const
{
  DEV_LOCATION l;
  if (!placed(a) || !die->get_location(location_of(a), &l)) return false;
  x = l.x;
  y = l.y;
  return true;
}

// The median tile of the placed atoms `a` connects to (the die's middle when none).
void INCREMENTAL::target_of(const NLX_ATOM_NODE* a, int& tx, int& ty) const
{
  // Takes the medians of x and y separately, so the result need not be the tile of a real
  // neighbour. A neighbour is noted once per connection and so weighs more when it shares several:
  // x values 3, 3 and 10 give 3. A median keeps one distant neighbour from pulling the target far
  // away, as a mean would.
  std::vector<int> xs, ys;
  auto note = [&](const NLX_ATOM_NODE* n) {
    int x = 0, y = 0;
    // Self-connections are left out because they say nothing about where the atom should go;
    // neighbours without a location are skipped by xy_of().
    if (n != a && xy_of(n, x, y)) {
      xs.push_back(x);
      ys.push_back(y);
    }
  };
  for (NLX_ATOM_ITERM* t : a->iterms()) {
    const NLX_ATOM_OTERM* d = driver_of(t);
    if (is_placement_connection(t, d)) note(d->get_my_node());
  }
  for (NLX_ATOM_OTERM* o : a->oterms())
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
      if (is_placement_connection(t, o)) note(t->get_my_node());
  if (xs.empty()) {
    tx = pi->get_width() / 2;
    ty = pi->get_height() / 2;
    return;
  }
  // With an even count this is the upper of the two middle values: 2, 5, 9, 12 has size 4, so
  // index 2 gives 9.
  std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
  std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
  tx = xs[xs.size() / 2];
  ty = ys[ys.size() / 2];
}

std::vector<CANDIDATE> INCREMENTAL::by_distance(const std::vector<CANDIDATE>& list, int tx, int ty) const
{
  std::vector<CANDIDATE> out;
  // Distance is counted in tiles along x plus y, and a radius of 0 means no limit. With target
  // (10, 10) and radius 5, tile (12, 13) is at 2 + 3 = 5 and stays, while (13, 13) at 6 is
  // dropped.
  const int radius = cfg.incremental_radius;
  for (const CANDIDATE& c : list) {
    const int d = std::abs(c.x - tx) + std::abs(c.y - ty);
    if (radius == 0 || d <= radius) out.push_back(c);
  }
  // The stable sort keeps equally distant candidates in list order, so the choice among ties is
  // repeatable.
  std::stable_sort(out.begin(), out.end(), [&](const CANDIDATE& p, const CANDIDATE& q) {
    return std::abs(p.x - tx) + std::abs(p.y - ty) < std::abs(q.x - tx) + std::abs(q.y - ty);
  });
  return out;
}

int INCREMENTAL::lab_z(DEV_GID loc, DEV_GID* block) const
{
  if (loc == DEV_ILLEGAL_GLOBAL_ID || !dev_gid_is_place(loc)) return -1;
  const RGV_PLACE_BLOCK* b = pi->get_place_block(loc);
  if (!b || b->is_top_level() || b->get_container()->get_element_enum() != DEV_ELEMENT_LAB) return -1;
  if (block) *block = b->get_container_id();
  // Sublocation numbers count within the tile, so the LAB's first one is subtracted. If the LAB
  // began at 20, a block with z 23 would be position 3.
  return b->get_z() - b->get_container()->get_first_sublocation_n();
}

LAB_USAGE& INCREMENTAL::usage_of(DEV_GID block)
{
  std::unique_ptr<LAB_USAGE>& u = usages[block];
  if (!u) {
    // The LAB starts from the atoms that run() found in it. Atoms added later are not in
    // `lab_atoms`; they enter through try_add() on this same object, so it must not be dropped and
    // rebuilt during a run.
    u = std::make_unique<LAB_USAGE>(rules);
    auto it = lab_atoms.find(block);
    if (it != lab_atoms.end())
      for (const LAB_ATOM& a : it->second) u->add(a.atom, a.z);
  }
  return *u;
}

// The single point where a position becomes final. It does not touch LAB_USAGE: for a LAB position
// the caller must already have added the atom with a successful try_add(), or the rule state and
// the placement would disagree.
void INCREMENTAL::commit(NLX_ATOM_NODE* a, DEV_GID loc)
{
  if (plan_only)
    planned[a] = loc;
  else
    a->set_location(element_of(pi, loc), loc);
  taken.insert(loc);
  placed_now.push_back(a);
}

// Tries the preferred positions, then every position of the atom's kind.
bool INCREMENTAL::try_lab(NLX_ATOM_NODE* a, DEV_GID block, std::span<const int> preferred)
{
  LAB_USAGE& u = usage_of(block);
  // A LAB whose present content already fails the rules gets no further atoms.
  if (!u.legal()) return false;
  const RGV_PLACE_BLOCK* lab = pi->get_place_block(block);
  // try_add() both tests the rules and reserves the position, so the commit follows directly on
  // success.
  auto take = [&](int z) {
    if (!u.is_free(z) || !u.try_add(a, z)) return false;
    commit(a, pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), lab->get_y(), lab->get_first_sublocation_n() + z));
    return true;
  };
  for (int z : preferred)
    if (take(z)) return true;
  const bool lut = is_lut_kind(a);
  // Whole free halves first, so that later registers can pair up.
  for (int pass = 0; pass < 2; ++pass)
    for (int h = 0; h < DEV_LAB::HALVES; ++h) {
      const int lz = h * DEV_LAB::HALF_SIZE;
      const bool empty_half = u.is_free(lz) && u.is_free(lz + 1) && u.is_free(lz + 2);
      if (pass == 0 && !empty_half) continue;
      if (lut) {
        if (take(lz)) return true;
      } else {
        if (take(lz + 1) || take(lz + 2)) return true;
      }
    }
  return false;
}

bool INCREMENTAL::place_in_lab(NLX_ATOM_NODE* a, int tx, int ty, std::string& why)
{
  // A LUT-register pair first: the half of a placed partner.
  if (is_lab_register(a)) {
    // Follows the register's D input back to its driver. If that is a placed LUT, the two register
    // positions of the same half are tried ahead of the distance search, and the radius does not
    // apply to them.
    const NLX_ATOM_ITERM* d = a->get_input_term_by_type(NLX_IPORT::D);
    const NLX_ATOM_OTERM* src = d ? driver_of(d) : nullptr;
    DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;
    const int lz = src && is_lut_kind(src->get_my_node()) ? lab_z(location_of(src->get_my_node()), &block) : -1;
    if (lz >= 0 && DEV_LAB::is_lut_z(lz) && allowed_gid(a, block)) {
      const int pref[] = {lz + 1, lz + 2};
      // Only the two paired positions are tried here. When neither works, the register goes on to
      // the general search below, where this LAB is an ordinary candidate again.
      LAB_USAGE& u = usage_of(block);
      for (int z : pref)
        if (u.is_free(z) && u.legal() && u.try_add(a, z)) {
          const RGV_PLACE_BLOCK* lab = pi->get_place_block(block);
          commit(a, pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), lab->get_y(), lab->get_first_sublocation_n() + z));
          return true;
        }
    }
  } else {
    for (NLX_ATOM_OTERM* o : a->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) {
        // The same pairing seen from the LUT: only a register fed through its D input counts as a
        // partner.
        if (t->get_port_type() != NLX_IPORT::D) continue;
        DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;
        const int rz = lab_z(location_of(t->get_my_node()), &block);
        if (rz < 0 || !DEV_LAB::is_register_z(rz) || !allowed_gid(a, block)) continue;
        // Rounds the register's position down to the first one of its half, which is the LUT's.
        // With halves of 3 positions, register position 5 gives 5 - 2 = 3. try_lab() also tries
        // the rest of that LAB if this position does not work.
        const int pref[] = {rz - rz % DEV_LAB::HALF_SIZE};
        if (try_lab(a, block, pref)) return true;
      }
  }
  for (const CANDIDATE& c : by_distance(allowed_only(a, labs), tx, ty))
    if (try_lab(a, c.gid, {})) return true;
  // A location constraint is the more useful reason to report, so it replaces the text about the
  // radius.
  if (const std::string where = design.location_constraints().allowed_text(a->get_id()); !where.empty()) {
    why = fmt::format("no LAB within its location constraint {} has a free position it may take under the LAB rules",
                      where);
    return false;
  }
  why = fmt::format("no LAB{} has a free position it may take under the LAB rules",
                    cfg.incremental_radius ? fmt::format(" within {} tiles of ({}, {})", cfg.incremental_radius, tx, ty) : "");
  return false;
}

bool INCREMENTAL::place_io(NLX_ATOM_NODE* a, int tx, int ty, std::string& why)
{
  // IO positions come in groups of three: the pad at offset 0, its input buffer at 1 and its
  // output buffer at 2.
  const int offset = a->is_io_pad() ? 0 : a->is_io_ibuf() ? 1 : 2;
  // A partner already on a pad position decides.
  std::vector<const NLX_ATOM_NODE*> partners;
  // Collects the atoms that must share the group. A pad looks both ways, to input buffers it
  // drives and to output buffers that drive it; a buffer looks only toward its pad.
  if (a->is_io_pad()) {
    for (NLX_ATOM_OTERM* o : a->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
        if (t->get_my_node()->is_io_ibuf()) partners.push_back(t->get_my_node());
    for (NLX_ATOM_ITERM* t : a->iterms())
      if (const NLX_ATOM_OTERM* d = driver_of(t); d && d->get_my_node()->is_io_obuf()) partners.push_back(d->get_my_node());
  } else if (a->is_io_ibuf()) {
    for (NLX_ATOM_ITERM* t : a->iterms())
      if (const NLX_ATOM_OTERM* d = driver_of(t); d && d->get_my_node()->is_io_pad()) partners.push_back(d->get_my_node());
  } else {
    for (NLX_ATOM_OTERM* o : a->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
        if (t->get_my_node()->is_io_pad()) partners.push_back(t->get_my_node());
  }
  for (const NLX_ATOM_NODE* p : partners) {
    if (!placed(p) || !dev_gid_is_place(location_of(p))) continue;
    const RGV_PLACE_BLOCK* b = pi->get_place_block(location_of(p));
    if (!b || b->is_top_level() || b->get_container()->get_element_enum() != DEV_ELEMENT_IO) continue;
    // Steps back to the pad position of the partner's group: z 7 gives 7 - 1 = 6, and the offset
    // then selects this atom's place in that group.
    const DEV_GID base = pi->get_location_id(RGV_PLACE_ID_SUBLOC, b->get_x(), b->get_y(), b->get_z() - b->get_z() % 3);
    const DEV_GID loc = io_location(pi, base, offset);
    if (loc != DEV_ILLEGAL_GLOBAL_ID && !taken.contains(loc) && allowed_gid(a, loc)) {
      commit(a, loc);
      return true;
    }
    // The first partner found on an IO position settles the matter. Failing here instead of
    // searching on keeps a pad and its buffer from ending up in different groups.
    why = fmt::format("the pad position of {} is taken", atom_label(p));
    return false;
  }
  for (const CANDIDATE& c : by_distance(allowed_only(a, pads), tx, ty)) {
    // The whole group must be free even though one position is used now, so that the partners
    // placed later still find theirs beside it.
    if (taken.contains(c.gid) || taken.contains(c.gid + 1) || taken.contains(c.gid + 2)) continue;
    commit(a, io_location(pi, c.gid, offset));
    return true;
  }
  why = "no free IO pad position";
  return false;
}

bool INCREMENTAL::place_other(NLX_ATOM_NODE* a, int tx, int ty, std::string& why)
{
  const int sc = nlx_node_site_class(a);
  std::vector<CANDIDATE>& sites = class_sites[sc];
  if (sites.empty())
    for (DEV_GID g = 0; g < pi->get_num_place_ids(); ++g)
      if (td.can_place_at(sc, a->get_mode(), g)) {
        const RGV_PLACE_BLOCK* b = pi->get_place_block(g);
        sites.push_back({b->get_x(), b->get_y(), g});
      }
  // Unlike a LAB position, a site here needs no rule state: it is enough that it is allowed,
  // within the radius and not taken.
  for (const CANDIDATE& c : by_distance(allowed_only(a, sites), tx, ty))
    if (!taken.contains(c.gid)) {
      commit(a, c.gid);
      return true;
    }
  why = fmt::format("no free site for a {}", nlx_atom_type_name(a->get_atom_type()));
  return false;
}

bool INCREMENTAL::take_chain_positions(const std::vector<NLX_ATOM_NODE*>& cells, const std::vector<DEV_GID>& locs)
{
  // Works in two phases. First all cells are added to the LAB rule state, so that each one is
  // checked together with the chain cells before it; then they are committed. No atom gets a
  // location until the last cell has passed.
  std::vector<std::pair<DEV_GID, int>> added;  // (block, z) to take back
  auto undo = [&] {
    // Only cells that try_add() accepted are listed, so this restores the rule state to what it
    // was before the call. Without it the next candidate start would find those positions occupied
    // by cells that never went there.
    for (auto [block, z] : added) usage_of(block).remove(z);
    return false;
  };
  for (size_t i = 0; i < cells.size(); ++i) {
    DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;
    const int z = lab_z(locs[i], &block);
    if (z < 0 || taken.contains(locs[i]) || !allowed_gid(cells[i], locs[i])) return undo();
    LAB_USAGE& u = usage_of(block);
    if (!u.is_free(z) || !u.try_add(cells[i], z)) return undo();
    added.emplace_back(block, z);
  }
  for (size_t i = 0; i < cells.size(); ++i) commit(cells[i], locs[i]);
  return true;
}

bool INCREMENTAL::place_chain(NLX_ATOM_NODE* a, int tx, int ty, std::string& why)
{
  const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(a);
  const std::string head = atom_label(chain.front());
  // The cell's index in the chain, from 0 at the head, decides its position relative to the head.
  const size_t index = size_t(std::find(chain.begin(), chain.end(), a) - chain.begin());
  // A chain placed in part fixes the position of each of its other cells
  // (the head's too, from the first placed cell).
  if (plan_only) {
    why = fmt::format("carry chain {} is not planned: a plan places single atoms", head);
    return false;
  }
  // Reading the atoms directly is enough here, because plans have already returned and location
  // words are the whole truth outside a plan.
  if (std::any_of(chain.begin(), chain.end(), [](const NLX_ATOM_NODE* c) { return c->is_placed(); })) {
    const DEV_GID start = place_chain_head_location(die, chain);
    if (start == DEV_ILLEGAL_GLOBAL_ID) {
      why = fmt::format("carry chain {} is placed in part, out of its chain positions", head);
      return false;
    }
    // Only this cell is placed. Other unplaced cells of the chain stay so unless they are in the
    // atom list and get their own turn.
    const DEV_GID loc = place_chain_location(die, start, index);
    if (loc != DEV_ILLEGAL_GLOBAL_ID && take_chain_positions({a}, {loc})) return true;
    why = fmt::format("its position in carry chain {} ({}) is not free or breaks the LAB rules", head,
                      loc == DEV_ILLEGAL_GLOBAL_ID ? std::string("past the bottom of the column") : die->location_name(loc));
    return false;
  }
  // A chain can use one row less than the device height, so a height of 31 leaves 30 rows. Testing
  // this first gives a precise reason and avoids a search that cannot succeed.
  const int chain_rows = pi->get_height() - 1;
  if (chain.size() > size_t(chain_rows) * DEV_LAB::CARRY_CELLS) {
    why = place_chain_too_long(head, chain.size(), chain_rows, design.part_name());
    return false;
  }
  std::vector<DEV_GID> locs(chain.size());
  // The distance is that of the LAB where the head would sit; the rest of the chain may reach
  // beyond the radius. The list is not filtered by constraint here, since take_chain_positions()
  // checks each cell at its own location.
  for (const CANDIDATE& c : by_distance(labs, tx, ty)) {
    const RGV_PLACE_BLOCK* lab = pi->get_place_block(c.gid);
    // A chain may start at either half of a LAB's positions, so each LAB offers two starts.
    for (int z0 : {0, DEV_LAB::SUBLOCS / 2}) {
      const DEV_GID start =
          pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), lab->get_y(), lab->get_first_sublocation_n() + z0);
      bool fits = true;
      // Stops at the first cell that has no position after this start; `locs` is then partly
      // stale, which is harmless because it is used only when `fits` holds.
      for (size_t i = 0; i < chain.size() && fits; ++i) {
        locs[i] = place_chain_location(die, start, i);
        fits = locs[i] != DEV_ILLEGAL_GLOBAL_ID;
      }
      if (fits && take_chain_positions(chain, locs)) return true;
    }
  }
  why = fmt::format("no free run of {} chain positions for carry chain {}{}", chain.size(), head,
                    cfg.incremental_radius ? fmt::format(" within {} tiles of ({}, {})", cfg.incremental_radius, tx, ty) : "");
  return false;
}

bool INCREMENTAL::place_one(NLX_ATOM_NODE* a, std::string& why)
{
  // The order of these tests matters. Carry cells leave first because they can only be placed with
  // regard to their chain, and the unsupported kinds are refused before any location is
  // considered.
  if (placed(a)) return true;  // placed with its chain
  if (a->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(a)) {
    int tx = 0, ty = 0;
    target_of(a, tx, ty);
    return place_chain(a, tx, ty, why);
  }
  if (a->is_volu_register()) {
    why = "registers in the routing (mode 403) are placed by the edit engine";
    return false;
  }
  if (a->is_lutram()) {
    why = "LUT-RAMs are not placed by this placer";
    return false;
  }
  // An exact constraint needs no target, so it is settled before one is computed. A constraint
  // without an exact location has its effect through allowed() in the searches.
  if (const NLX_LOCATION_CONSTRAINT* c = design.location_constraints().get(a->get_id());
      c && c->exact != DEV_ILLEGAL_GLOBAL_ID)
    return place_exact(a, c->exact, why);
  int tx = 0, ty = 0;
  target_of(a, tx, ty);
  if (is_lut_kind(a) || is_lab_register(a)) return place_in_lab(a, tx, ty, why);
  if (a->is_io()) return place_io(a, tx, ty, why);
  return place_other(a, tx, ty, why);
}

// An atom with an exact location constraint goes there or nowhere.
bool INCREMENTAL::place_exact(NLX_ATOM_NODE* a, DEV_GID loc, std::string& why)
{
  const std::string name = die->location_name(loc);
  // The checks run from the location's fit for the atom, through occupancy and region, to the LAB
  // rules. The last one comes at the end because try_add() changes state: a refusal after it would
  // leave an atom in the LAB's rule state that was never placed.
  if (const std::string bad = nlx_check_location(dev, die, a, loc); !bad.empty()) {
    why = fmt::format("its location constraint {}: {}", name, bad);
    return false;
  }
  if (taken.contains(loc)) {
    why = fmt::format("its location constraint {} is taken", name);
    return false;
  }
  if (!allowed_gid(a, loc)) {
    why = fmt::format("its location constraint {} lies outside the region it may use", name);
    return false;
  }
  DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;
  const int z = lab_z(loc, &block);
  if (z >= 0) {
    LAB_USAGE& u = usage_of(block);
    if (!u.is_free(z) || !u.try_add(a, z)) {
      why = fmt::format("its location constraint {} breaks the LAB rules", name);
      return false;
    }
  }
  commit(a, loc);
  return true;
}

PLACE_RESULT INCREMENTAL::run(std::span<NLX_ATOM_NODE* const> atoms)
{
  PLACE_RESULT r;
  const std::vector<NLX_ATOM_NODE*> all = device_atoms(design);
  // Records the present occupancy before anything is placed. A plan on an empty device skips this
  // entirely, so all positions look free to it.
  for (NLX_ATOM_NODE* a : all) {
    if (!see_placed || !a->is_placed()) continue;
    ++r.fixed_atoms;
    taken.insert(a->get_location_index());
    DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;
    const int z = lab_z(a->get_location_index(), &block);
    if (z >= 0) lab_atoms[block].push_back({z, a});
  }
  for (int x = 0; x < pi->get_width(); ++x)
    for (int y = 0; y < pi->get_height(); ++y)
      for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y)) {
        if (b->get_element_enum() == DEV_ELEMENT_LAB) labs.push_back({x, y, b->get_id()});
        if (b->get_element_enum() != DEV_ELEMENT_IO) continue;
        // Steps over the groups of three and keeps those whose first position is a pad, so a
        // candidate id plus 1 and plus 2 are its buffer positions.
        for (int n = 0; n < b->get_num_sublocations(); n += 3) {
          const DEV_GID pad = b->get_first_sublocation_id() + DEV_GID(n);
          if (element_of(pi, pad) == DEV_ELEMENT_IO_PAD) pads.push_back({x, y, pad});
        }
      }
  // Pads before their buffers, LUTs before registers, so partners find each other.
  std::vector<NLX_ATOM_NODE*> order;
  auto rank = [](const NLX_ATOM_NODE* a) {
    if (a->is_io_pad()) return 0;
    if (a->is_io()) return 1;
    if (is_lut_kind(a)) return 2;
    if (a->is_ff()) return 3;
    return 4;
  };
  // Drops null entries, atoms already placed, hierarchical ones and those without a site class
  // without reporting an error. Duplicates are dropped too, so an atom listed twice is placed
  // once.
  for (NLX_ATOM_NODE* a : atoms)
    if (a && !placed(a) && !a->is_hierarchical() && nlx_node_site_class(a) >= 0 &&
        std::find(order.begin(), order.end(), a) == order.end())
      order.push_back(a);
  // The stable sort keeps the caller's order among atoms of equal rank, so a caller can still set
  // priorities within a kind.
  std::stable_sort(order.begin(), order.end(), [&](const NLX_ATOM_NODE* p, const NLX_ATOM_NODE* q) { return rank(p) < rank(q); });
  for (NLX_ATOM_NODE* a : order) {
    std::string why;
    if (place_one(a, why)) continue;
    r.errors.push_back(fmt::format("{}: no legal location: {}", atom_label(a), why));
    // All or nothing: the atoms placed so far lose their location again. A plan never wrote to
    // them, so there only `planned` is emptied.
    if (!plan_only)
      for (NLX_ATOM_NODE* p : placed_now) p->set_location(0, DEV_ILLEGAL_GLOBAL_ID);
    planned.clear();
    return r;
  }
  r.placed_atoms = placed_now.size();
  return r;
}

// Why nothing can be placed: bad settings, no device.
std::vector<std::string> why_not_placeable(const NLX_DESIGN& design, const PLACE_CONFIG& config)
{
  std::vector<std::string> errors = config.check();
  // The device is looked at only when the settings are valid, so bad settings are reported alone.
  if (errors.empty() && !design.device())
    errors.push_back(fmt::format("the design has no device ({})", design.device_error().empty()
                                                                      ? std::string("no part chosen")
                                                                      : design.device_error()));
  return errors;
}

}  // namespace

PLACE_RESULT place_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_CONFIG& config,
                         const LAB_RULES& rules)
{
  return place_atoms(design, atoms, PLACE_ALLOWED{}, config, rules);
}

PLACE_RESULT place_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_ALLOWED& allowed,
                         const PLACE_CONFIG& config, const LAB_RULES& rules)
{
  PLACE_RESULT r;
  r.errors = why_not_placeable(design, config);
  if (!r.ok()) return r;
  return INCREMENTAL(design, config, rules, allowed).run(atoms);
}

namespace {

PLACE_PLAN plan_positions(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_ALLOWED& allowed,
                          bool placed_stay, const PLACE_CONFIG& config, const LAB_RULES& rules)
{
  PLACE_PLAN plan;
  plan.errors = why_not_placeable(design, config);
  if (!plan.ok()) return plan;
  INCREMENTAL planner(design, config, rules, allowed, true, placed_stay);
  plan.errors = planner.run(atoms).errors;
  if (!plan.ok()) return plan;
  plan.positions.reserve(atoms.size());
  // The positions run parallel to `atoms`, one entry each, duplicates included. An atom that run()
  // passed over, such as one already placed when placed atoms stay, gets the illegal id, so
  // callers must test for it.
  for (const NLX_ATOM_NODE* a : atoms) {
    auto it = planner.planned.find(a);
    plan.positions.push_back(it == planner.planned.end() ? DEV_ILLEGAL_GLOBAL_ID : it->second);
  }
  return plan;
}

}  // namespace

PLACE_PLAN place_plan_on_empty_device(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms,
                                      const PLACE_CONFIG& config, const LAB_RULES& rules)
{
  return plan_positions(design, atoms, PLACE_ALLOWED{}, false, config, rules);
}

PLACE_PLAN place_plan_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_ALLOWED& allowed,
                            const PLACE_CONFIG& config, const LAB_RULES& rules)
{
  return plan_positions(design, atoms, allowed, true, config, rules);
}

PLACE_RESULT place_constrained_atoms(NLX_DESIGN& design, const PLACE_CONFIG& config, const LAB_RULES& rules,
                                     bool leave_lab_areas)
{
  std::vector<NLX_ATOM_NODE*> atoms;
  const NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  if (table.all().empty()) return {};
  for (NLX_ATOM_NODE* a : device_atoms(design)) {
    // Atoms that already have a location are left where they are, whatever their constraint says.
    const NLX_LOCATION_CONSTRAINT* c = a->is_placed() ? nullptr : table.get(a->get_id());
    if (!c) continue;
    // With `leave_lab_areas`, LUTs and LAB registers that are only confined to an area are left
    // unplaced; those with an exact location are still placed.
    if (leave_lab_areas && c->exact == DEV_ILLEGAL_GLOBAL_ID && (is_lut_kind(a) || is_lab_register(a))) continue;
    atoms.push_back(a);
  }
  if (atoms.empty()) return {};
  // Exact locations first, then the boxes, so that a box never takes the
  // place that another atom must have.
  std::stable_sort(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* p, const NLX_ATOM_NODE* q) {
    // Comparing the two flags with > puts true before false, so exact ones lead. The lookups
    // cannot be null because only atoms with a table entry were collected.
    return (table.get(p->get_id())->exact != DEV_ILLEGAL_GLOBAL_ID) > (table.get(q->get_id())->exact != DEV_ILLEGAL_GLOBAL_ID);
  });
  return place_atoms(design, atoms, config, rules);
}
