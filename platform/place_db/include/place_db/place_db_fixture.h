// The placement database over a test fixture's atoms (nlx/nlx_fixture.h):
// every atom at its location index, read afresh each time, locations not set.
#pragma once

#include <cstdint>
#include <functional>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"

class PLACE_DB_FIXTURE_SOURCE : public PLACE_DB_SOURCE {
public:
  explicit PLACE_DB_FIXTURE_SOURCE(NLX_FIXTURE& f) : m_f(f) {}
  uint64_t place_db_generation() const override { return ++m_generation; }  // read afresh each time
  void place_db_for_each_atom(const std::function<void(NLX_ATOM_NODE*, uint32_t, DEV_GID)>& f) const override
  {
    for (NLX_ATOM_NODE* n : m_f.netlist().nodes(NLX_TRAVERSE_FLATTEN)) f(n, n->get_id(), n->get_location_index());
  }
  DEV_GID place_db_location_of(const NLX_ATOM_NODE* n) const override { return n->get_location_index(); }
  uint32_t place_db_id_of(const NLX_ATOM_NODE* n) const override { return n->get_id(); }
  bool place_db_set_location(NLX_ATOM_NODE*, uint16_t, DEV_GID) override { return false; }

private:
  NLX_FIXTURE& m_f;
  mutable uint64_t m_generation = 0;
};
