// Packing LUTs and registers into LAB clusters (see place_pack.h).
#include "place/place_pack.h"

#include <algorithm>
#include <optional>
#include <queue>

#include <boost/unordered/unordered_flat_set.hpp>

#include <fmt/format.h>

#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "place_internal.h"

using namespace place_detail;

namespace {

// The unit that packing moves: a LUT with up to two registers it drives, or a lone register when
// lut is -1. A preset also has an entry here, left empty, because its atoms are already in their
// LAB and only its index is used.
struct MOLECULE {
  int lut = -1;                // atom index
  // Atom indices, filled from the front; only the first nregs entries count.
  std::array<int, 2> regs{-1, -1};
  int nregs = 0;
};

// A LAB assigned before packing (a carry chain's), which packing fills further.
struct PRESET {
  // The atoms with the positions they already hold, added to the LAB before anything else.
  std::vector<LAB_ATOM> atoms;
  // The number of the carry chain, or -1 when the cluster belongs to none.
  int chain = -1;
  // Which LAB of the chain this is, counted from 0 at the chain's head.
  int chain_lab = 0;
};

// Groups atoms into molecules, then molecules into LABs by shared nets. Call build once, and pack
// only after it succeeded; pack may run again with another threshold, and molecules split in one
// pass stay split in the next. The configuration and the rules are held by reference, so they must
// outlive the object.
class PACKER {
public:
  // `presets` hold some of `atoms` already; molecule k is preset k.
  PACKER(std::span<NLX_ATOM_NODE* const> atoms, const PLACE_CONFIG& cfg, const LAB_RULES& rules,
         std::vector<PRESET> presets)
      : m_atoms(atoms.begin(), atoms.end()), m_cfg(cfg), m_rules(rules), m_presets(std::move(presets))
  {
  }

  // Molecules and nets; false (with errors) for atoms that do not belong in a LAB.
  bool build(std::vector<std::string>& errors);
  // One packing pass; false (with errors) when an atom fits no LAB at all.
  bool pack(int unrelated_below, std::vector<PLACE_CLUSTER>& out, std::vector<std::string>& errors);
  // Includes the entries of the presets and the single registers that split adds.
  int molecule_count() const { return int(m_mols.size()); }

private:
  bool place(const MOLECULE& m, LAB_USAGE& u) const;
  void split(int mol);
  // What the LAB rules read of atom i, worked out at its first try (a
  // molecule is tried in many LABs and positions; packing changes no
  // connection).
  const LAB_USAGE::ATOM_FACTS& facts(int i) const
  {
    std::optional<LAB_USAGE::ATOM_FACTS>& f = m_facts[size_t(i)];
    if (!f) f = LAB_USAGE::facts_of(m_atoms[size_t(i)]);
    return *f;
  }

  std::vector<NLX_ATOM_NODE*> m_atoms;
  const PLACE_CONFIG& m_cfg;
  const LAB_RULES& m_rules;
  std::vector<PRESET> m_presets;
  // From atom to its index in m_atoms, which is how molecules refer to atoms.
  boost::unordered_flat_map<const NLX_ATOM_NODE*, int> m_index;
  // The molecule of each atom, -1 while unassigned; build uses it to keep an atom from joining two
  // molecules.
  std::vector<int> m_mol_of;
  std::vector<MOLECULE> m_mols;
  std::vector<int> m_mol_net_first, m_mol_nets;  // molecule → nets
  std::vector<int> m_net_first, m_net_mols;      // net → molecules
  // The order in which molecules may start a cluster; split appends to it.
  std::vector<int> m_seed_order;
  // Mutable because the const place fills it on first use; the vector is sized in build and not
  // resized later, so references into it stay valid while packing.
  mutable std::vector<std::optional<LAB_USAGE::ATOM_FACTS>> m_facts;
};

// Checks the atoms, forms molecules, then builds the net lists in both directions. All atoms are
// checked before it gives up, so one run reports every misplaced or repeated atom. The lists are
// appended to, not cleared, which is why it must run only once.
bool PACKER::build(std::vector<std::string>& errors)
{
  for (size_t i = 0; i < m_atoms.size(); ++i) {
    NLX_ATOM_NODE* a = m_atoms[i];
    if (!a || !(is_lut_kind(a) || is_lab_register(a))) {
      errors.push_back(fmt::format("{} is not a LUT or a register and cannot be packed into a LAB",
                                   a ? atom_label(a) : std::string("a null atom")));
      continue;
    }
    if (!m_index.emplace(a, int(i)).second) errors.push_back(fmt::format("{} is listed twice for packing", atom_label(a)));
  }
  if (!errors.empty()) return false;

  // Molecules: the presets (one each), LUTs with the registers they drive,
  // then lone registers.
  m_mol_of.assign(m_atoms.size(), -1);
  m_facts.assign(m_atoms.size(), std::nullopt);
  // Presets come first so that molecule k is preset k, a numbering that pack depends on.
  for (size_t k = 0; k < m_presets.size(); ++k) {
    for (const LAB_ATOM& a : m_presets[k].atoms) {
      auto it = m_index.find(a.atom);
      MSG_ASSERT(it != m_index.end(), "place_pack");
      m_mol_of[size_t(it->second)] = int(k);
    }
    m_mols.emplace_back();
  }
  for (size_t i = 0; i < m_atoms.size(); ++i) {
    NLX_ATOM_NODE* a = m_atoms[i];
    if (!is_lut_kind(a) || m_mol_of[i] >= 0) continue;
    MOLECULE m;
    m.lut = int(i);
    std::vector<int> cands;
    for (NLX_ATOM_OTERM* o : a->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) {
        // Only a register's data input makes a pair; a LUT that drives a clock enable or a reset
        // gains nothing from sitting beside that register.
        if (t->get_port_type() != NLX_IPORT::D) continue;
        auto it = m_index.find(t->get_my_node());
        if (it == m_index.end() || m_mol_of[size_t(it->second)] >= 0 || !is_lab_register(t->get_my_node())) continue;
        if (std::find(cands.begin(), cands.end(), it->second) == cands.end()) cands.push_back(it->second);
      }
    if (!cands.empty()) {
      // The first candidate is always taken and the second is the first one that shares control
      // signals with it. For candidates A, B and C where only A and C match, the molecule takes A
      // and C, and B stays unassigned here.
      m.regs[0] = cands[0];
      m.nregs = 1;
      for (size_t k = 1; k < cands.size(); ++k)
        if (lab_registers_share_control(m_atoms[size_t(cands[0])], m_atoms[size_t(cands[k])])) {
          m.regs[1] = cands[k];
          m.nregs = 2;
          break;
        }
    }
    const int id = int(m_mols.size());
    m_mol_of[i] = id;
    for (int k = 0; k < m.nregs; ++k) m_mol_of[size_t(m.regs[size_t(k)])] = id;
    m_mols.push_back(m);
  }
  // Every LUT has a molecule by now, so whatever is still unassigned is a register.
  for (size_t i = 0; i < m_atoms.size(); ++i) {
    if (m_mol_of[i] >= 0) continue;
    MOLECULE m;
    m.regs[0] = int(i);
    m.nregs = 1;
    m_mol_of[i] = int(m_mols.size());
    m_mols.push_back(m);
  }

  // Nets between molecules (connections over the clock network left out).
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int> net_of;
  // One list of molecules for each driver, in the order the drivers are first met; repeats are
  // removed further down.
  std::vector<std::vector<int>> pins;
  for (size_t i = 0; i < m_atoms.size(); ++i)
    for (NLX_ATOM_ITERM* t : m_atoms[i]->iterms()) {
      const NLX_ATOM_OTERM* d = driver_of(t);
      if (!d || t->is_global() || is_clock_network_driver(d->get_my_node())) continue;
      auto [it, fresh] = net_of.emplace(d, int(pins.size()));
      if (fresh) {
        pins.emplace_back();
        // The driver's own molecule joins once, when its net is first seen. A driver outside the
        // packed atoms adds none, but its sinks still attract each other through the net.
        auto di = m_index.find(d->get_my_node());
        if (di != m_index.end()) pins.back().push_back(m_mol_of[size_t(di->second)]);
      }
      pins[size_t(it->second)].push_back(m_mol_of[i]);
    }
  std::vector<std::vector<int>> mol_nets(m_mols.size());
  m_net_first.push_back(0);
  for (std::vector<int>& p : pins) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    // A net inside a single molecule shrinks to one entry and says nothing about clustering. Very
    // wide nets are dropped as well, since they tie nearly everything together and would make each
    // attraction step slow.
    if (p.size() < 2 || int(p.size()) > m_cfg.pack_max_net_pins) continue;
    // Nets are renumbered without gaps as they are kept, so this number fits m_net_first and not
    // the index into pins.
    const int net = int(m_net_first.size()) - 1;
    for (int m : p) {
      m_net_mols.push_back(m);
      mol_nets[size_t(m)].push_back(net);
    }
    m_net_first.push_back(int(m_net_mols.size()));
  }
  // Flattens the lists so that the nets of molecule m are the entries from m_mol_net_first[m] up
  // to m_mol_net_first[m + 1].
  m_mol_net_first.push_back(0);
  for (const std::vector<int>& n : mol_nets) {
    m_mol_nets.insert(m_mol_nets.end(), n.begin(), n.end());
    m_mol_net_first.push_back(int(m_mol_nets.size()));
  }

  // Seeds: most connected first, then netlist order.
  m_seed_order.resize(m_mols.size());
  for (size_t i = 0; i < m_mols.size(); ++i) m_seed_order[i] = int(i);
  std::stable_sort(m_seed_order.begin(), m_seed_order.end(), [&](int a, int b) {
    return m_mol_net_first[size_t(a) + 1] - m_mol_net_first[size_t(a)] >
           m_mol_net_first[size_t(b) + 1] - m_mol_net_first[size_t(b)];
  });
  return true;
}

// Tries the positions of a LAB in ascending order and stops at the first one the rules accept; the
// atoms are then in `u`. A false result means that no position works with what the LAB holds now,
// so the same molecule may still fit another LAB.
bool PACKER::place(const MOLECULE& m, LAB_USAGE& u) const
{
  if (m.lut < 0) {
    const LAB_USAGE::ATOM_FACTS* r = nullptr;
    for (int z = 0; z < DEV_LAB::SUBLOCS; ++z) {
      if (!DEV_LAB::is_register_z(z) || !u.is_free(z)) continue;
      // Fetched only once a free position turns up, so a LAB with no free register position costs
      // no lookup.
      if (!r) r = &facts(m.regs[0]);
      if (u.try_add(*r, z)) return true;
    }
    return false;
  }
  // The configured LUT limit applies to molecules with a LUT only; lone registers can still join a
  // LAB that has reached it.
  if (u.luts() >= m_cfg.pack_max_luts) return false;
  const NLX_ATOM_NODE* lut = m_atoms[size_t(m.lut)];
  for (int h = 0; h < DEV_LAB::HALVES; ++h) {
    // The LUT sits on the first position of its half and its registers on the next two.
    const int lz = h * DEV_LAB::HALF_SIZE;
    if (!u.is_free(lz)) continue;
    if (m.nregs == 0) {
      if (u.try_add(facts(m.lut), lz)) return true;
      continue;
    }
    if (m.nregs == 1) {
      for (int rz : {lz + 1, lz + 2}) {
        if (!u.is_free(rz)) continue;
        // LUT and register are offered to the rules as one set, so they are judged together and
        // the LUT does not go in without its register.
        const LAB_ATOM set[] = {{lz, lut}, {rz, m_atoms[size_t(m.regs[0])]}};
        const LAB_USAGE::ATOM_FACTS* known[] = {&facts(m.lut), &facts(m.regs[0])};
        if (u.try_add(set, known)) return true;
      }
      continue;
    }
    if (!u.is_free(lz + 1) || !u.is_free(lz + 2)) continue;
    const LAB_ATOM set[] = {{lz, lut}, {lz + 1, m_atoms[size_t(m.regs[0])]}, {lz + 2, m_atoms[size_t(m.regs[1])]}};
    const LAB_USAGE::ATOM_FACTS* known[] = {&facts(m.lut), &facts(m.regs[0]), &facts(m.regs[1])};
    if (u.try_add(set, known)) return true;
  }
  return false;
}

// Breaks a molecule into single atoms (when it does not fit an empty LAB whole).
void PACKER::split(int mol)
{
  // A copy, because the push_back calls below may move m_mols and leave a reference dangling.
  const MOLECULE m = m_mols[size_t(mol)];
  for (int k = 0; k < m.nregs; ++k) {
    // A molecule without a LUT keeps its first register; only the others move out. For molecule 5
    // of 20 with a LUT and two registers, the registers become molecules 20 and 21 and 5 keeps the
    // LUT.
    if (m.lut < 0 && k == 0) continue;
    MOLECULE r;
    r.regs[0] = m.regs[size_t(k)];
    r.nregs = 1;
    m_mol_of[size_t(r.regs[0])] = int(m_mols.size());
    // The new molecule has no nets to attract it, so it must be in the seed order to be sure of
    // being placed at all.
    m_seed_order.push_back(int(m_mols.size()));
    m_mols.push_back(r);
    // Repeating the last offset gives an empty range and keeps the list one entry longer than
    // m_mols.
    m_mol_net_first.push_back(m_mol_net_first.back());  // no nets of its own: nets name the old molecule
  }
  MOLECULE& again = m_mols[size_t(mol)];
  if (again.lut >= 0) {
    again.nregs = 0;
    again.regs = {-1, -1};
  } else {
    again.nregs = 1;
    again.regs[1] = -1;
  }
}

// One greedy pass: presets are filled first, then each remaining molecule in seed order starts a
// LAB that grows until nothing more fits. Clusters and gains start afresh on every call.
// `unrelated_below` is the LUT count under which a LAB also accepts molecules that share no net
// with it.
bool PACKER::pack(int unrelated_below, std::vector<PLACE_CLUSTER>& out, std::vector<std::string>& errors)
{
  out.clear();
  std::vector<int> cluster_of(m_mols.size(), -1);
  // Holds the last cluster that refused the molecule. Cluster numbers are not reused within a
  // pass, so moving on to the next cluster needs no clearing.
  std::vector<int> tried(m_mols.size(), -1);
  std::vector<double> gain(m_mols.size(), 0.0);
  std::vector<int> touched;
  using ENTRY = std::pair<double, int>;  // (gain, -molecule): larger gain first, then lower index
  size_t seed_pos = 0;
  size_t unrelated_pos = 0;
  // Counts refusals in a row, as a success sets the counter back to 0; it bounds the time spent on
  // a LAB that is nearly full.
  constexpr int MAX_FAILS = 32;

  // Fills cluster `cid` (its usage already holding `seed`) with the molecules
  // most attracted to it, then unconnected ones while it is small.
  auto grow = [&](int cid, int seed, LAB_USAGE& usage) {
    std::priority_queue<ENTRY> heap;
    // Only the gains the previous cluster changed are cleared, which avoids sweeping all molecules
    // for each LAB.
    for (int t : touched) gain[size_t(t)] = 0.0;
    touched.clear();
    auto attract = [&](int mol) {
      for (int k = m_mol_net_first[size_t(mol)]; k < m_mol_net_first[size_t(mol) + 1]; ++k) {
        const int net = m_mol_nets[size_t(k)];
        const int a = m_net_first[size_t(net)], b = m_net_first[size_t(net) + 1];
        // A net shares one unit of pull among the other molecules on it: 1 for a net of two, 0.25
        // for a net of five. Nets kept by build have at least two molecules, so the divisor is
        // never 0.
        const double w = 1.0 / double(b - a - 1);
        for (int p = a; p < b; ++p) {
          const int other = m_net_mols[size_t(p)];
          if (cluster_of[size_t(other)] >= 0 || tried[size_t(other)] == cid) continue;
          if (gain[size_t(other)] == 0.0) touched.push_back(other);
          gain[size_t(other)] += w;
          // The heap cannot update an entry in place, so each change pushes a new one and the
          // older ones are discarded when they surface. The index is negated so that equal gains
          // favour the lower molecule.
          heap.push({gain[size_t(other)], -other});
        }
      }
    };
    // Molecules two nets away: connected to a molecule that is connected to
    // this cluster. They rank below every direct neighbour.
    std::vector<int> members{seed};
    auto attract_second = [&] {
      for (int mem : members)
        for (int k = m_mol_net_first[size_t(mem)]; k < m_mol_net_first[size_t(mem) + 1]; ++k) {
          const int net = m_mol_nets[size_t(k)];
          const double w1 = 1.0 / double(m_net_first[size_t(net) + 1] - m_net_first[size_t(net)] - 1);
          for (int p = m_net_first[size_t(net)]; p < m_net_first[size_t(net) + 1]; ++p) {
            const int mid = m_net_mols[size_t(p)];
            // Molecules of this cluster are not used as a bridge, since attract has already
            // covered their nets directly. Ones in other clusters still are.
            if (cluster_of[size_t(mid)] == cid) continue;
            for (int k2 = m_mol_net_first[size_t(mid)]; k2 < m_mol_net_first[size_t(mid) + 1]; ++k2) {
              const int net2 = m_mol_nets[size_t(k2)];
              const double w2 = 1.0 / double(m_net_first[size_t(net2) + 1] - m_net_first[size_t(net2)] - 1);
              for (int p2 = m_net_first[size_t(net2)]; p2 < m_net_first[size_t(net2) + 1]; ++p2) {
                const int other = m_net_mols[size_t(p2)];
                if (cluster_of[size_t(other)] >= 0 || tried[size_t(other)] == cid) continue;
                if (gain[size_t(other)] == 0.0) touched.push_back(other);
                // The pulls of both nets are multiplied and scaled down. Through two nets of two
                // molecules each this adds 0.001, where a direct net of two adds 1.
                gain[size_t(other)] += 1e-3 * w1 * w2;
                heap.push({gain[size_t(other)], -other});
              }
            }
          }
        }
    };
    bool second_done = false;
    attract(seed);
    int fails = 0;
    while (fails < MAX_FAILS) {
      int cand = -1;
      // The first round uses the candidates at hand. If none is left and the LAB is still below
      // the threshold, the search widens to second neighbours and the heap is read once more.
      for (int round = 0; round < 2 && cand < 0; ++round) {
        while (!heap.empty()) {
          auto [g, neg] = heap.top();
          heap.pop();
          const int m = -neg;
          // An entry whose gain differs from the current one is outdated. The exact comparison
          // works because the heap holds a copy of the very value stored in gain.
          if (cluster_of[size_t(m)] >= 0 || tried[size_t(m)] == cid || g != gain[size_t(m)]) continue;
          cand = m;
          break;
        }
        if (cand >= 0 || second_done || usage.luts() >= unrelated_below) break;
        attract_second();
        second_done = true;
      }
      // The last resort is the first unplaced molecule in seed order that this LAB has not
      // refused. unrelated_pos carries over between clusters and only passes molecules already
      // placed, so one refused here is met again by the next LAB.
      if (cand < 0 && usage.luts() < unrelated_below) {
        while (unrelated_pos < m_seed_order.size() && cluster_of[size_t(m_seed_order[unrelated_pos])] >= 0) ++unrelated_pos;
        for (size_t p = unrelated_pos; p < m_seed_order.size(); ++p) {
          const int m = m_seed_order[p];
          if (cluster_of[size_t(m)] < 0 && tried[size_t(m)] != cid) {
            cand = m;
            break;
          }
        }
      }
      if (cand < 0) break;
      if (place(m_mols[size_t(cand)], usage)) {
        cluster_of[size_t(cand)] = cid;
        members.push_back(cand);
        attract(cand);
        // The new member brings neighbours of its own, so the wider search may run again.
        second_done = false;
        fails = 0;
      } else {
        // Keeps this LAB from trying the molecule again, even if its gain rises later.
        tried[size_t(cand)] = cid;
        ++fails;
      }
    }
    PLACE_CLUSTER c;
    c.atoms = usage.atoms();
    c.luts = usage.luts();
    c.registers = usage.registers();
    return c;
  };

  // The preset LABs first (preset k is molecule k and cluster k), each
  // filled further like any cluster.
  for (size_t k = 0; k < m_presets.size(); ++k) cluster_of[k] = int(k);
  for (size_t k = 0; k < m_presets.size(); ++k) {
    // Nothing has been output before this loop, so cid equals k and matches the marks just set.
    // All presets are marked before any is filled, which keeps one from drawing in the empty
    // molecule of another.
    const int cid = int(out.size());
    LAB_USAGE usage(m_rules);
    // These positions were already accepted by the rules when pack_chains built the preset.
    for (const LAB_ATOM& a : m_presets[k].atoms) usage.add(a.atom, a.z);
    PLACE_CLUSTER c = grow(cid, int(k), usage);
    c.chain = m_presets[k].chain;
    c.chain_lab = m_presets[k].chain_lab;
    out.push_back(std::move(c));
  }
  for (;;) {
    while (seed_pos < m_seed_order.size() && cluster_of[size_t(m_seed_order[seed_pos])] >= 0) ++seed_pos;
    // All molecules are in the seed order, so the pass is complete once none is left unclustered.
    if (seed_pos >= m_seed_order.size()) break;
    const int cid = int(out.size());
    const int seed = m_seed_order[seed_pos];
    LAB_USAGE usage(m_rules);
    if (!place(m_mols[size_t(seed)], usage)) {
      const MOLECULE& m = m_mols[size_t(seed)];
      // Only a molecule of more than one atom can be broken up. A single atom refused by an empty
      // LAB fits nowhere, and the pass ends with an error.
      if (m.nregs > 0 && (m.lut >= 0 || m.nregs > 1)) {
        split(seed);
        // split added molecules, so the tables indexed by molecule must grow before they are used
        // again. The loop then retries the same seed, now reduced to one atom.
        cluster_of.resize(m_mols.size(), -1);
        tried.resize(m_mols.size(), -1);
        gain.resize(m_mols.size(), 0.0);
        continue;
      }
      const NLX_ATOM_NODE* a = m_atoms[size_t(m.lut >= 0 ? m.lut : m.regs[0])];
      LAB_USAGE empty(m_rules);
      std::string why = "no position";
      // Takes the first position meant for this kind of atom, so the message gives the rule that
      // was broken and not a mere mismatch of position.
      for (int z = 0; z < DEV_LAB::SUBLOCS; ++z)
        if (lab_site_fits(a, z)) {
          if (auto v = empty.why_not(a, z)) why = v->text;
          break;
        }
      errors.push_back(fmt::format("{} fits in no LAB: {}", atom_label(a), why));
      return false;
    }
    cluster_of[size_t(seed)] = cid;
    out.push_back(grow(cid, seed, usage));
  }
  return true;
}

// The LABs of the carry chains among `atoms`, as presets.
bool pack_chains(std::span<NLX_ATOM_NODE* const> atoms, const LAB_RULES& rules, PLACE_PACK_RESULT& r,
                 std::vector<PRESET>& presets)
{
  // `taken` holds the cells of chains already handled and the registers placed beside them, so
  // each is used once.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> listed, taken;
  for (NLX_ATOM_NODE* a : atoms)
    if (a) listed.insert(a);
  for (NLX_ATOM_NODE* a : atoms) {
    // Whichever cell of a chain comes first in the list brings in the whole chain, and its other
    // cells are then skipped.
    if (!a || !a->is_lcell_comb() || taken.contains(a) || !CUT_LCELL_UTIL::is_atom_part_of_chain(a)) continue;
    const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(a);
    const std::string head = atom_label(chain.front());
    bool whole = true;
    for (NLX_ATOM_NODE* c : chain)
      if (!listed.contains(c)) {
        r.errors.push_back(fmt::format("carry chain {}: cell {} is not among the atoms to pack (a chain is placed whole)",
                                       head, atom_label(c)));
        whole = false;
      }
    // Incomplete chains are marked as well, so that each is reported once and not again from every
    // cell.
    for (NLX_ATOM_NODE* c : chain) taken.insert(c);
    if (!whole) continue;
    // Numbers go to complete chains only, so they run without gaps from 0.
    const int id = r.chains++;
    // Cuts the chain into LABs from the head, with only the last one possibly part full. If a LAB
    // held 10 chain cells, a chain of 25 would give LABs 0, 1 and 2 with 10, 10 and 5 cells.
    for (size_t first = 0; first < chain.size(); first += DEV_LAB::CARRY_CELLS) {
      LAB_USAGE usage(rules);
      for (size_t i = first; i < std::min(chain.size(), first + DEV_LAB::CARRY_CELLS); ++i) {
        // One cell goes on the LUT position of each half, in chain order, because the carry runs
        // through the halves in sequence.
        const int z = int(i - first) * DEV_LAB::HALF_SIZE;
        if (!usage.try_add(chain[i], z)) {
          const std::optional<LAB_VIOLATION> v = usage.why_not(chain[i], z);
          r.errors.push_back(fmt::format("carry chain {}: cell {} does not fit its position (z {}): {}", head,
                                         atom_label(chain[i]), z, v ? v->text : std::string("refused")));
          return false;
        }
      }
      // The register each cell's sum feeds goes beside it when it fits.
      for (size_t i = first; i < std::min(chain.size(), first + DEV_LAB::CARRY_CELLS); ++i) {
        const NLX_ATOM_OTERM* sum = chain[i]->get_output_term_by_type(NLX_OPORT::SUMOUT);
        if (!sum) continue;
        for (NLX_ATOM_ITERM* t : sum->fanout(NLX_TRAVERSE_FLATTEN)) {
          NLX_ATOM_NODE* reg = t->get_my_node();
          if (t->get_port_type() != NLX_IPORT::D || !listed.contains(reg) || taken.contains(reg) || !is_lab_register(reg))
            continue;
          // A register that is refused is not marked as taken, so PACKER treats it as an ordinary
          // atom later.
          if (usage.try_add(reg, int(i - first) * DEV_LAB::HALF_SIZE + 1)) taken.insert(reg);
          // Only the first suitable register of each sum is tried, whether it fitted or not.
          break;
        }
      }
      presets.push_back(PRESET{usage.atoms(), id, int(first / DEV_LAB::CARRY_CELLS)});
    }
  }
  // Incomplete chains do not stop the loop, so they are all reported before the result turns
  // false.
  return r.errors.empty();
}

}  // namespace

// Chains are fixed into LABs first, then PACKER fills those and opens new ones. Each step that
// fails returns early with the reason in r.errors. Too many clusters is also reported as an error,
// but then the clusters and counts are filled in.
PLACE_PACK_RESULT place_pack(std::span<NLX_ATOM_NODE* const> atoms, const PLACE_CONFIG& config, const LAB_RULES& rules,
                             size_t max_clusters)
{
  PLACE_PACK_RESULT r;
  std::vector<PRESET> presets;
  if (!pack_chains(atoms, rules, r, presets)) return r;
  const int preset_count = int(presets.size());
  PACKER p(atoms, config, rules, std::move(presets));
  if (!p.build(r.errors)) return r;
  if (!p.pack(config.pack_unrelated_luts, r.clusters, r.errors)) return r;
  // The first pass leaves LABs loose where logic is unconnected. When that takes more LABs than
  // there are, a second pass allows unconnected molecules right up to the LUT limit; its clusters
  // replace those of the first.
  if (r.clusters.size() > max_clusters && config.pack_unrelated_luts < config.pack_max_luts) {
    r.unrelated = true;
    if (!p.pack(config.pack_max_luts, r.clusters, r.errors)) return r;
  }
  // The entries of presets are taken off, as they stand for whole chain LABs and not for
  // molecules.
  r.molecules = p.molecule_count() - preset_count;
  for (const PLACE_CLUSTER& c : r.clusters) {
    // Atoms of this cluster by position, null where nothing sits, so the LUT of a register's half
    // can be looked up directly.
    std::array<const NLX_ATOM_NODE*, DEV_LAB::ALL_SUBLOCS> at{};
    for (const LAB_ATOM& a : c.atoms) at[size_t(a.z)] = a.atom;
    for (const LAB_ATOM& a : c.atoms) {
      if (!DEV_LAB::is_register_z(a.z)) continue;
      // Rounds the position down to the start of its half, which is where the LUT sits.
      const NLX_ATOM_NODE* lut = at[size_t(a.z - a.z % DEV_LAB::HALF_SIZE)];
      const NLX_ATOM_ITERM* d = a.atom->get_input_term_by_type(NLX_IPORT::D);
      const NLX_ATOM_OTERM* src = d ? driver_of(d) : nullptr;
      // Counts a register only when its data comes from the LUT in its own half, however the two
      // came to sit together, so pairs in chain LABs count too.
      if (lut && src && src->get_my_node() == lut) ++r.pairs;
    }
  }
  if (r.clusters.size() > max_clusters)
    r.errors.push_back(fmt::format("the logic needs {} LABs ({} LUTs, {} registers); {} are free", r.clusters.size(),
                                   std::count_if(atoms.begin(), atoms.end(), [](const NLX_ATOM_NODE* a) { return a && is_lut_kind(a); }),
                                   std::count_if(atoms.begin(), atoms.end(), [](const NLX_ATOM_NODE* a) { return a && a->is_ff(); }),
                                   max_clusters));
  return r;
}

std::string place_chain_too_long(const std::string& head, size_t cells, int chain_rows, const std::string& part)
{
  // The LAB count is rounded up: with 10 cells a LAB, 25 cells give (25 + 9) / 10 = 3.
  return fmt::format("carry chain {} of {} cells needs {} LABs one below the other; a column of {} holds at most {} "
                     "chain LABs ({} cells)",
                     head, cells, (cells + DEV_LAB::CARRY_CELLS - 1) / DEV_LAB::CARRY_CELLS, part, chain_rows,
                     chain_rows * DEV_LAB::CARRY_CELLS);
}

// Counts the clusters of each chain and reports the chains that need more rows than a column
// offers. An empty result means that every chain is short enough, not that a free column exists
// for it.
std::vector<std::string> place_pack_long_chains(const PLACE_PACK_RESULT& pack, int chain_rows, const std::string& part)
{
  std::vector<std::string> out;
  std::vector<int> labs(size_t(pack.chains), 0);
  std::vector<NLX_ATOM_NODE*> head(size_t(pack.chains), nullptr);
  for (const PLACE_CLUSTER& c : pack.clusters) {
    if (c.chain < 0) continue;
    ++labs[size_t(c.chain)];
    // The chain is known here only by its number, so its first cell is kept to name it and to
    // count its cells.
    if (c.chain_lab == 0) head[size_t(c.chain)] = const_cast<NLX_ATOM_NODE*>(c.atoms.front().atom);  // z 0: the head
  }
  for (size_t k = 0; k < labs.size(); ++k)
    if (labs[k] > chain_rows)
      out.push_back(place_chain_too_long(atom_label(head[k]), CUT_LCELL_UTIL::get_atoms_in_chain(head[k]).size(),
                                         chain_rows, part));
  return out;
}
