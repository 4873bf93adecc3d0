// Location constraints seen from the edit engine (their journalled removal
// and the question whether a tile is allowed), and undo actions for state
// outside the design.
#include "lur_impl.h"

#include "nlx/nlx_design.h"

bool LUR::clear_location_constraint(const NLX_ATOM_NODE* node)
{
  if (!node) return false;
  std::optional<NLX_LOCATION_CONSTRAINT> old = m->design.location_constraints().clear(node->get_id());
  if (!old) return false;
  m->constraint_store.push_back(std::move(*old));
  LUR_JOURNAL_ENTRY e{LUR_JK::CONSTRAINT_CLEARED};
  e.i = int32_t(node->get_id());
  m->push(e);
  return true;
}

bool LUR::location_allowed(const NLX_ATOM_NODE* node, int x, int y) const
{
  return !node || m->design.location_constraints().allows(node->get_id(), x, y);
}

void LUR::journal_undo_action(std::function<void()> undo, size_t bytes)
{
  m->undo_actions.push_back(std::move(undo));
  m->undo_action_bytes.push_back(bytes);
  LUR_JOURNAL_ENTRY e{LUR_JK::UNDO_ACTION};
  m->push(e);
}
