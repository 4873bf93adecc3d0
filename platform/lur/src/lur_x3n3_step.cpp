// The incremental update of the port map (platform/x3n3) inside implement
// and after a restore: only what the engine heard change is derived again.
#include "lur_impl.h"
#include "x3n3/x3n3.h"

namespace {

void clear_notes(LUR::IMPL& m)
{
  m.port_map_nodes.clear();
  m.port_map_terms.clear();
}

}  // namespace

bool lur_port_map_update(LUR::IMPL& m, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  X3N3_PORT_MAP_DB* db = x3n3_port_map_of(&m.design);
  if (!db) {
    // No port map of this design: one made later is derived from the design
    // as it is then, and this engine brings it in step once before trusting
    // its notes.
    m.port_map_in_step = nullptr;
    clear_notes(m);
    return true;
  }
  bool ok = true;
  if (m.port_map_in_step != db) {
    ok = x3n3_update_for_chip(&m.design, nodes);
    m.port_map_in_step = db;
  } else {
    std::vector<const NLX_ATOM_NODE*> changed(m.port_map_nodes.begin(), m.port_map_nodes.end());
    changed.insert(changed.end(), nodes.begin(), nodes.end());
    std::vector<const NLX_ATOM_TERM*> left(m.port_map_terms.begin(), m.port_map_terms.end());
    ok = x3n3_update_changed(*HEVX_BUNDLE_SINGLETON::get_bundle(), changed, left);
  }
  clear_notes(m);
  return ok;
}

void lur_port_map_forget(LUR::IMPL& m, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed)
{
  if (doomed.empty()) return;
  X3N3_PORT_MAP_DB* db = x3n3_port_map_of(&m.design);
  for (const NLX_ATOM_NODE* n : doomed)
    lur_for_node_and_inside(n, [&](const NLX_ATOM_NODE* x) {
      m.port_map_nodes.erase(const_cast<NLX_ATOM_NODE*>(x));
      if (!db) return;
      for (NLX_ATOM_ITERM* t : x->iterms()) db->clear_container(t);
      for (NLX_ATOM_OTERM* t : x->oterms()) db->clear_container(t);
    });
  boost::unordered::erase_if(m.port_map_terms, [&](NLX_ATOM_TERM* t) {
    const NLX_ATOM_NODE* owner = t->get_my_node();
    bool gone = doomed.contains(owner);
    // Nodes inside a doomed box go with it.
    for (const NLX_ATOM_NODE* x = owner; !gone && x && x->get_parent_netlist();) {
      x = x->get_parent_netlist()->get_parent_blackbox();
      gone = x && doomed.contains(x);
    }
    if (gone && db) db->clear_container(t);
    return gone;
  });
}
