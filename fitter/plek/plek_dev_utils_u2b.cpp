// Port-map and block-configuration reports: the routing ports the port map
// gives an atom term, the atoms the placement database holds in a block, and
// the cross-check of the placement database against the blocks.
#include "plek_dev_utils_u2b.h"

#include <map>
#include <mutex>
#include <set>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_dev_utils.h"
#include "plek_iterators.h"
#include "x3n3/x3n3.h"

namespace {

// TERM alone picks the direction: the constexpr branch walks output terms for NLX_ATOM_OTERM and
// input terms otherwise. A term matches when both the name of its port type and its literal index
// agree. An atom of the right name that lacks the term does not end the search; the next atom of
// that name is tried, and null comes back only after the last one.
template <class TERM>
const TERM* find_term(const NLX_ATOM_NETLIST& netlist, const std::string& atom, const std::string& term,
                      uint16_t index, bool output)
{
  for (const NLX_ATOM_NODE* node : dev_atoms_named(netlist, atom)) {
    if constexpr (std::is_same_v<TERM, NLX_ATOM_OTERM>) {
      for (const NLX_ATOM_OTERM* t : node->oterms())
        if (nlx_output_port_name(t->get_port_type()) == term && t->get_literal_index() == index) return t;
    } else {
      for (const NLX_ATOM_ITERM* t : node->iterms())
        if (nlx_input_port_name(t->get_port_type()) == term && t->get_literal_index() == index) return t;
    }
  }
  (void)output;
  return nullptr;
}

// Held while get_u2b_wrapper compares, drops or builds g_u2b. The wrapper stays owned by g_u2b, so
// a pointer handed out earlier lives only until a later call finds the design changed.
std::mutex g_u2b_mutex;
std::unique_ptr<PLEK_U2B_WRAPPER> g_u2b;

}  // namespace

// All three pointers must be non-null, since the initialisers dereference them; get_u2b_wrapper
// checks that first. The serial is kept so that a changed netlist is noticed even when its address
// is the same.
PLEK_U2B_WRAPPER::PLEK_U2B_WRAPPER(HEVX_BUNDLE* bundle, NLX_ATOM_NETLIST* netlist, const DEV_DIE_INFO* die)
    : m_bundle(bundle),
      m_netlist(netlist),
      m_serial(netlist->get_serial()),
      m_die(die),
      m_util(cut_dev_obtain_rgv_hevx_util(die, die->get_device())),
      m_port_map(bundle->get_port_map_db())
{
  dev_line("PLEK_U2B_WRAPPER Getting netlist...");
  dev_line("PLEK_U2B_WRAPPER Ready");
}

PLEK_U2B_WRAPPER* get_u2b_wrapper(std::string* error)
{
  std::lock_guard<std::mutex> lock(g_u2b_mutex);
  NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  const DEV_DIE_INFO* die = dev_current_die();
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  // Made again when what it was made from is no longer the loaded design's.
  if (g_u2b && (g_u2b->m_bundle != bundle || g_u2b->m_netlist != netlist || g_u2b->m_die != die ||
                !netlist || g_u2b->m_serial != netlist->get_serial()))
    g_u2b.reset();
  // Still set here means that bundle, netlist, die and serial all matched, so the wrapper is
  // reused. When it must be built, a missing bundle is reported ahead of a missing design.
  if (g_u2b) return g_u2b.get();
  dev_line("PLEK_U2B_WRAPPER CTor");
  if (!bundle) {
    dev_line("Failed to get hevx_bundle");
    *error = "ERROR: The design has no block-configuration bundle (port map). Load a placed design first.";
    return nullptr;
  }
  if (!netlist || !die) {
    *error = "ERROR: No design is loaded";
    return nullptr;
  }
  g_u2b.reset(new PLEK_U2B_WRAPPER(bundle, netlist, die));
  return g_u2b.get();
}

const NLX_ATOM_ITERM* PLEK_U2B_WRAPPER::find_atom_iterm(const std::string& atom, const std::string& term,
                                                       uint16_t index) const
{
  return find_term<NLX_ATOM_ITERM>(*m_netlist, atom, term, index, false);
}

const NLX_ATOM_OTERM* PLEK_U2B_WRAPPER::find_atom_oterm(const std::string& atom, const std::string& term,
                                                       uint16_t index) const
{
  return find_term<NLX_ATOM_OTERM>(*m_netlist, atom, term, index, true);
}

bool PLEK_U2B_WRAPPER::get_port_map_gids(const X3N3_LOGICAL_PORT& port, std::vector<uint32_t>& out) const
{
  // Inputs carry the input map type's flag, outputs the output one's.
  auto [it, end] = m_port_map->get(port, port.is_input ? X3N3_PORT_MAP_TYPE_0 : X3N3_PORT_MAP_TYPE_1);
  // Appends without clearing `out`. A port with no map entries adds nothing and still gives true,
  // so an unmapped port shows only in the vector.
  for (; !(it == end); it.advance()) out.push_back(m_util.get_top_level_rgv_port_gid(uint64_t(x3n3_entry_port_id(*it))));
  return true;
}

bool PLEK_U2B_WRAPPER::resolve_port_gids(const std::string& atom, const std::string& term, bool output,
                                         uint16_t index, std::vector<uint32_t>& out) const
{
  // The && keeps a null term away from the port factory. False therefore means the term was not
  // found, while a term without mappings gives true and leaves `out` as it was.
  if (output) {
    const NLX_ATOM_OTERM* t = find_atom_oterm(atom, term, index);
    return t && get_port_map_gids(X3N3_LOGICAL_PORT_FACTORY::create(t), out);
  }
  const NLX_ATOM_ITERM* t = find_atom_iterm(atom, term, index);
  return t && get_port_map_gids(X3N3_LOGICAL_PORT_FACTORY::create(t), out);
}

int PLEK_U2B_WRAPPER::block_instance_of(uint32_t gid) const
{
  // A place location belongs to its top-level block; a pin element to the
  // block it serves.
  if (is_place_gid(gid)) {
    const DEV_GID block = m_die->get_place_info()->get_top_level_block_gid(gid);
    return block == PLEK_NO_GID ? -1 : int(block);
  }
  return m_util.get_top_level_hevx_instance_id(gid);
}

namespace {

template <class SET>
std::string path_list(const SET& atoms)
{
  std::string text;
  for (const NLX_ATOM_NODE* a : atoms) text += (text.empty() ? "" : ", ") + a->get_string_hpath();
  return text;
}

// Sets ordered by atom id: a fixed order for the printed lists.
struct BY_ID {
  // A set in this order holds one atom per id, and two sets with equal contents list them in the
  // same sequence, which lets verify_placedb compare them element by element.
  bool operator()(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b) const { return a->get_id() < b->get_id(); }
};

}  // namespace

// Makes two passes over the placed atoms. The first compares each atom's own location with the
// database's and groups the agreeing atoms by block instance; the second asks the database for the
// atoms at each agreeing gid and compares them with the group. The groups must be complete before
// the first comparison, hence the separate loops.
bool verify_placedb(const PLEK_U2B_WRAPPER& w)
{
  PLACE_DB* pl = PLACE_DB::get();
  if (!pl) {
    dev_line("verify_placedb: no placement database");
    return false;
  }
  std::map<int, std::set<const NLX_ATOM_NODE*, BY_ID>> blocks;
  unsigned bad_gids = 0, bad_sets = 0;
  const NLX_ATOM_NETLIST& netlist = *w.netlist();
  for (const NLX_ATOM_NODE* atom : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t loc = atom->get_location_index();
    if (loc == PLEK_NO_GID) continue;
    const uint32_t g = pl->get_atom_gid(atom);
    if (loc == g) {
      blocks[w.block_instance_of(g)].insert(atom);
    } else {
      // A disagreeing atom joins no group. If the database lists it in a block beside agreeing
      // atoms, that block fails the second pass too, so one atom can raise both counters.
      dev_linef("PlaceDB placement mismatch {} {} : {}", atom->get_string_hpath(), loc, g);
      ++bad_gids;
    }
  }
  for (const NLX_ATOM_NODE* atom : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t loc = atom->get_location_index();
    if (loc == PLEK_NO_GID) continue;
    const uint32_t g = pl->get_atom_gid(atom);
    if (loc != g) continue;
    std::vector<NLX_ATOM_NODE*> in_evx;
    pl->get_atoms_in_evx(g, in_evx);
    const std::set<const NLX_ATOM_NODE*, BY_ID> p(in_evx.begin(), in_evx.end());
    auto it = blocks.find(w.block_instance_of(g));
    if (it == blocks.end()) {
      dev_linef("Failed to find gid {}", g);
      ++bad_sets;
      continue;
    }
    // Sizes go first because this form of std::equal reads as many elements from the second range
    // as the first one holds: with 3 atoms in p and 2 in the group it would run past the end.
    if (it->second.size() == p.size() && std::equal(p.begin(), p.end(), it->second.begin())) continue;
    dev_linef("Mismatch at gid {}", g);
    std::string line = "HEVX atoms: " + path_list(it->second);
    if (!p.empty()) line += "\nPlaceDB atoms: " + path_list(p);
    dev_line(line);
    // Counted per agreeing atom, not per block: if the lists differ for each of three atoms in one
    // block, the block is printed three times and adds 3.
    ++bad_sets;
  }
  dev_linef("verify_placedb #bad_gids: {} #bad_sets: {}", bad_gids, bad_sets);
  return bad_gids == 0 && bad_sets == 0;
}

bool report_evx_atoms(uint32_t gid)
{
  dev_linef("plek_rpt_evx_atoms for gid {}", gid);
  PLACE_DB* pl = PLACE_DB::get();
  std::vector<NLX_ATOM_NODE*> atoms;
  if (pl) pl->get_atoms_in_evx(gid, atoms);
  // Without a database the list stays empty and "Atoms 0 : " is printed just as for an empty
  // block; only the return value tells the two apart.
  std::string line = fmt::format("Atoms {} : ", atoms.size());
  bool first = true;
  for (const NLX_ATOM_NODE* a : atoms) {
    line += (first ? "" : ", ") + a->get_string_hpath();
    first = false;
  }
  dev_line(line);
  return pl != nullptr;
}
