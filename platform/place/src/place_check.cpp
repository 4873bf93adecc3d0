// The placement checker.
#include "place/place_check.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place_internal.h"

using namespace place_detail;

namespace {

// The LAB and z of a place location; null when it is not a LAB position.
const RGV_PLACE_BLOCK* lab_of(const RGV_PLACE_INFO* pi, DEV_GID loc, int* z)
{
  // Callers must test the returned pointer before using z, because every early return leaves z as
  // it was. On success z counts from the first sublocation of the LAB, not of the tile.
  if (loc == DEV_ILLEGAL_GLOBAL_ID || !dev_gid_is_place(loc)) return nullptr;
  const RGV_PLACE_BLOCK* b = pi->get_place_block(loc);
  if (!b || b->is_top_level()) return nullptr;
  const RGV_PLACE_BLOCK* c = b->get_container();
  if (!c || c->get_element_enum() != DEV_ELEMENT_LAB) return nullptr;
  *z = b->get_z() - c->get_first_sublocation_n();
  return c;
}

// The sinks of a chain cell's carry-out beyond the one carry-in it may feed
// (that of the next cell); empty when the wiring is sound.
std::vector<std::string> stray_carry_sinks(const NLX_ATOM_NODE* cell)
{
  std::vector<std::string> out;
  // A cell without a carry-out has nothing to stray, so the result stays empty.
  NLX_ATOM_OTERM* cout = CUT_LCELL_UTIL::get_carry_out(cell);
  if (!cout) return out;
  // At the last cell there is no next cell, so whatever its carry-out feeds is listed.
  const NLX_ATOM_NODE* next = CUT_LCELL_UTIL::get_chain_next(cell);
  bool next_seen = false;
  for (NLX_ATOM_ITERM* sink : cout->fanout(NLX_TRAVERSE_FLATTEN)) {
    // Only one sink is excused: it must belong to the next cell and enter through an arithmetic
    // port. A second connection to that same cell, or one through another kind of port, counts as
    // stray.
    if (sink->get_my_node() == next && !next_seen && sink->get_port_type() == NLX_IPORT::ARITH) {
      next_seen = true;
      continue;
    }
    out.push_back(atom_label(sink->get_my_node()));
  }
  return out;
}

}  // namespace

// Works out by arithmetic where cell p of a chain belongs when its head sits at the given
// location. The checker and the head search both use this mapping, so a change to the chain layout
// here applies to both.
DEV_GID place_chain_location(const DEV_DIE_INFO* die, DEV_GID head, size_t p)
{
  const RGV_PLACE_INFO* pi = die->get_place_info();
  int z0 = 0;
  const RGV_PLACE_BLOCK* lab = lab_of(pi, head, &z0);
  // A chain may begin only at the top of either half of a LAB.
  if (!lab || (z0 != 0 && z0 != DEV_LAB::SUBLOCS / 2)) return DEV_ILLEGAL_GLOBAL_ID;
  // This returns before the row test below, so a head is accepted in the top row as long as no
  // second cell is asked for.
  if (p == 0) return head;
  // q counts carry positions from the top of the head's LAB. With 20 carry cells per LAB, a head
  // at z 0 and p = 25 give q = 25: one LAB further down (y - 1), at position 5 there.
  const size_t q = size_t(z0 / DEV_LAB::HALF_SIZE) + p;
  const int y = lab->get_y() - int(q / DEV_LAB::CARRY_CELLS);
  // The cells after the head stay in the chain rows 0 .. height - 2.
  if (y < 0 || y >= pi->get_height() - 1) return DEV_ILLEGAL_GLOBAL_ID;
  for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(lab->get_x(), y))
    if (b->get_element_enum() == DEV_ELEMENT_LAB)
      return pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), y,
                                 b->get_first_sublocation_n() + int(q % DEV_LAB::CARRY_CELLS) * DEV_LAB::HALF_SIZE);
  return DEV_ILLEGAL_GLOBAL_ID;
}

// Finds the head location implied by the first placed cell of the chain. Further placed cells are
// not compared with it, so a result does not prove that the whole chain is consistent.
DEV_GID place_chain_head_location(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> chain)
{
  if (chain.empty()) return DEV_ILLEGAL_GLOBAL_ID;
  if (chain.front()->is_placed()) return chain.front()->get_location_index();
  const auto placed = std::find_if(chain.begin(), chain.end(), [](const NLX_ATOM_NODE* c) { return c->is_placed(); });
  if (placed == chain.end()) return DEV_ILLEGAL_GLOBAL_ID;
  const size_t k = size_t(placed - chain.begin());
  const DEV_GID at = (*placed)->get_location_index();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  int z = 0;
  const RGV_PLACE_BLOCK* lab = lab_of(pi, at, &z);
  if (!lab) return DEV_ILLEGAL_GLOBAL_ID;
  // The head sits k positions before: in the same column, at most k / 20 + 1
  // LABs above.
  for (int y = lab->get_y(); y <= lab->get_y() + int(k / DEV_LAB::CARRY_CELLS) + 1 && y < pi->get_height(); ++y)
    for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(lab->get_x(), y)) {
      if (b->get_element_enum() != DEV_ELEMENT_LAB) continue;
      // Each candidate is tested by running the forward mapping and comparing with the cell's real
      // location. For k = 25 and a cell at position 5 of row 9, the head at z 0 of row 10 matches,
      // since 25 / 20 drops one row and leaves 5. The extra row in the search is for heads in the
      // second half, whose chains cross a LAB boundary sooner.
      for (int z0 : {0, DEV_LAB::SUBLOCS / 2}) {
        const DEV_GID head =
            pi->get_location_id(RGV_PLACE_ID_SUBLOC, lab->get_x(), y, b->get_first_sublocation_n() + z0);
        if (head != DEV_ILLEGAL_GLOBAL_ID && place_chain_location(die, head, k) == at) return head;
      }
    }
  return DEV_ILLEGAL_GLOBAL_ID;
}

// Reports at most one problem per chain. The tests run from wiring to completeness to head
// position to the single cells, and each relies on the earlier ones having passed.
std::vector<std::string> place_chain_check(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> atoms)
{
  std::vector<std::string> out;
  const RGV_PLACE_INFO* pi = die->get_place_info();
  auto where = [&](DEV_GID g) {
    std::string n = die->location_name(g);
    return n.empty() ? fmt::format("location {}", g) : n;
  };
  boost::unordered_flat_set<const NLX_ATOM_NODE*> seen;
  for (NLX_ATOM_NODE* a : atoms) {
    if (!a || !a->is_lcell_comb() || seen.contains(a) || !CUT_LCELL_UTIL::is_atom_part_of_chain(a)) continue;
    const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(a);
    // A cell hanging off a forked carry-out is not in the chain it reaches.
    const bool done = seen.contains(chain.front());
    // The cell is recorded separately because the chain returned for it may not contain it.
    seen.insert(a);
    if (done) continue;
    seen.insert(chain.begin(), chain.end());
    const size_t placed = size_t(std::count_if(chain.begin(), chain.end(), [](const NLX_ATOM_NODE* c) { return c->is_placed(); }));
    const std::string head = atom_label(chain.front());
    // A chain with no placed cell is no placement error here, and its wiring is not examined
    // either.
    if (placed == 0) continue;
    std::string fork;
    for (const NLX_ATOM_NODE* c : chain)
      if (std::vector<std::string> stray = stray_carry_sinks(c); !stray.empty()) {
        fork = fmt::format("carry chain {}: the carry-out of {} {} {}; a carry-out feeds the carry-in of the next "
                           "cell only",
                           head, atom_label(c), CUT_LCELL_UTIL::get_chain_next(c) ? "also feeds" : "feeds",
                           fmt::join(stray, ", "));
        break;
      }
    if (!fork.empty()) {
      out.push_back(std::move(fork));
      continue;
    }
    if (placed < chain.size()) {
      out.push_back(fmt::format("carry chain {}: {} of its {} cells are not placed (a chain is placed whole)", head,
                                chain.size() - placed, chain.size()));
      continue;
    }
    // From here on every cell is placed, so the locations read below are real ones.
    const DEV_GID h = chain.front()->get_location_index();
    int z0 = 0;
    const RGV_PLACE_BLOCK* lab = lab_of(pi, h, &z0);
    if (!lab || (z0 != 0 && z0 != DEV_LAB::SUBLOCS / 2)) {
      out.push_back(fmt::format("carry chain {} starts at {}, not at z 0 or 30 of a LAB", head, where(h)));
      continue;
    }
    if (chain.size() > 1 && lab->get_y() >= pi->get_height() - 1) {
      out.push_back(fmt::format("carry chain {} starts at {}, in the top row, which holds no chains", head, where(h)));
      continue;
    }
    // Each expected location is derived from the head. Stopping at the first mismatch avoids a
    // message for every later cell of a shifted chain, and means the preceding cell named in the
    // text is known to be in its right place.
    for (size_t i = 1; i < chain.size(); ++i) {
      const DEV_GID want = place_chain_location(die, h, i);
      const DEV_GID at = chain[i]->get_location_index();
      if (at == want) continue;
      if (want == DEV_ILLEGAL_GLOBAL_ID)
        out.push_back(fmt::format("carry chain {}: cell {} at {} runs past the bottom of the column of its head ({})",
                                  head, atom_label(chain[i]), where(at), where(h)));
      else
        out.push_back(fmt::format("carry chain {}: cell {} is at {}, not at the chain position after {} ({})", head,
                                  atom_label(chain[i]), where(at), atom_label(chain[i - 1]), where(want)));
      break;
    }
  }
  return out;
}

// Collects the problems as text, and an empty result means none was found. It goes from single
// atoms to pad groups, carry chains and whole LABs, and a problem in one stage does not stop the
// next.
std::vector<std::string> place_check(const NLX_DESIGN& design, const PLACE_CHECK_OPTIONS& options)
{
  std::vector<std::string> out;
  const DEV_DEVICE* dev = design.device();
  if (!dev) {
    out.push_back(fmt::format("the design has no device ({})",
                              design.device_error().empty() ? std::string("no part chosen") : design.device_error()));
    return out;
  }
  const DEV_DIE_INFO* die = dev->get_die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  auto where = [&](DEV_GID g) {
    std::string n = die->location_name(g);
    return n.empty() ? fmt::format("location {}", g) : n;
  };

  const std::vector<NLX_ATOM_NODE*> all = device_atoms(design);
  boost::unordered_flat_map<DEV_GID, const NLX_ATOM_NODE*> at;
  for (const NLX_ATOM_NODE* a : all) {
    if (!a->is_placed()) {
      // Unplaced atoms count as problems only on request, so a partial placement can be checked
      // too.
      if (options.require_all_placed) out.push_back(fmt::format("{} is not placed", atom_label(a)));
      continue;
    }
    const DEV_GID loc = a->get_location_index();
    const std::string e = nlx_check_location(dev, die, a, loc);
    if (!e.empty()) out.push_back(e);
    // The map keeps the first atom seen at a location. Three atoms on one spot therefore give two
    // messages, both naming the first.
    auto [it, fresh] = at.emplace(loc, a);
    if (!fresh) out.push_back(fmt::format("{} holds both {} and {}", where(loc), atom_label(it->second), atom_label(a)));
  }

  // Buffers sit on the pad position of the pad they are wired to.
  for (const IO_GROUP& g : io_groups(all)) {
    const NLX_ATOM_NODE* pad = g.atom[0];
    // Without a placed pad there is no reference position, so the buffers of this group are
    // skipped.
    if (!pad || !pad->is_placed() || !dev_gid_is_place(pad->get_location_index())) continue;
    // Entry 0 of the group is the pad, and entries 1 and 2 are the buffers, either of which may be
    // absent.
    for (int k = 1; k < 3; ++k) {
      const NLX_ATOM_NODE* b = g.atom[size_t(k)];
      if (!b || !b->is_placed()) continue;
      const DEV_GID want = io_location(pi, pad->get_location_index(), k);
      if (b->get_location_index() != want)
        out.push_back(fmt::format("{} sits on {}, not on the pad position of its pad {} ({})", atom_label(b),
                                  where(b->get_location_index()), atom_label(pad), where(want)));
    }
  }

  for (std::string& problem : place_chain_check(die, all)) out.push_back(std::move(problem));

  // LAB rules (sites and doubles are reported above already).
  for (const LAB_PLACED& lab : lab_group_placed_atoms(die, all)) {
    const LAB_CHECK_RESULT res = lab_check(lab.atoms, options.rules);
    for (const LAB_VIOLATION& v : res.violations) {
      if (v.rule == LAB_RULE::SITE || v.rule == LAB_RULE::OCCUPIED) continue;
      out.push_back(fmt::format("{}: {}", where(lab.block), v.text));
    }
  }
  return out;
}
