// The incremental update of the port map (platform/x3n3) inside implement
// and after a restore: only what the engine heard change is derived again.
#include "lur_impl.h"
#include "x3n3/x3n3.h"

namespace {

void clear_notes(LUR::IMPL& m)
{
  m.port_map_nodes.clear();
  m.port_map_terms.clear();
  m.port_map_boxes.clear();
}

// Whether the node, or a box around it, is among the doomed.
bool goes_with_history(const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed, const NLX_ATOM_NODE* n)
{
  for (const NLX_ATOM_NODE* x = n; x;
       x = x->get_parent_netlist() ? x->get_parent_netlist()->get_parent_blackbox() : nullptr)
    if (doomed.contains(x)) return true;
  return false;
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
    m.port_map_changed_nodes.clear();
    m.port_map_changed_terms.clear();
  } else {
    std::vector<const NLX_ATOM_NODE*> changed(m.port_map_nodes.begin(), m.port_map_nodes.end());
    changed.insert(changed.end(), nodes.begin(), nodes.end());
    std::vector<const NLX_ATOM_TERM*> left(m.port_map_terms.begin(), m.port_map_terms.end());
    ok = x3n3_update_changed(*HEVX_BUNDLE_SINGLETON::get_bundle(), changed, left);
    m.port_map_changed_nodes.insert(changed.begin(), changed.end());
    m.port_map_changed_terms.insert(left.begin(), left.end());
  }
  clear_notes(m);
  return ok;
}

void lur_port_map_forget(LUR::IMPL& m, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed)
{
  if (doomed.empty()) return;
  // The notes lose nodes: no box is known to be noted whole any more.
  m.port_map_boxes.clear();
  X3N3_PORT_MAP_DB* db = x3n3_port_map_of(&m.design);
  for (const NLX_ATOM_NODE* n : doomed)
    lur_for_node_and_inside(n, [&](const NLX_ATOM_NODE* x) {
      m.port_map_nodes.erase(const_cast<NLX_ATOM_NODE*>(x));
      m.port_map_changed_nodes.erase(x);
      for (NLX_ATOM_ITERM* t : x->iterms()) m.port_map_changed_terms.erase(t);
      for (NLX_ATOM_OTERM* t : x->oterms()) m.port_map_changed_terms.erase(t);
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
  boost::unordered::erase_if(m.port_map_changed_terms,
                             [&](const NLX_ATOM_TERM* t) { return goes_with_history(doomed, t->get_my_node()); });
}

bool LUR::port_map_changes(std::vector<const NLX_ATOM_NODE*>* nodes, std::vector<const NLX_ATOM_TERM*>* terms)
{
  X3N3_PORT_MAP_DB* db = x3n3_port_map_of(&m->design);
  if (!db || m->port_map_in_step != db) return false;
  if (!lur_port_map_update(*m, {})) return false;
  // Nodes only the history holds, and terms that left their node, go with
  // the history (the end of the engine frees them): the update just made
  // left them without entries, and the list keeps only what outlives it.
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> doomed = m->doomed_nodes();
  nodes->clear();
  terms->clear();
  for (const NLX_ATOM_NODE* n : m->port_map_changed_nodes)
    if (!goes_with_history(doomed, n)) nodes->push_back(n);
  for (const NLX_ATOM_TERM* t : m->port_map_changed_terms) {
    const NLX_ATOM_NODE* owner = t->get_my_node();
    if (owner && !goes_with_history(doomed, owner) && owner->get_slot(t) != NLX_ATOM_NODE::npos) terms->push_back(t);
  }
  return true;
}
