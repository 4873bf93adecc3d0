// The incremental update of the port map (platform/x3n3) inside implement
// and after a restore.
#include "lur_impl.h"
#include "x3n3/x3n3.h"

bool lur_port_map_update(const NLX_DESIGN& design, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  return x3n3_update_for_chip(&design, nodes);
}

void lur_port_map_rebuild(const NLX_DESIGN& design) { x3n3_rebuild_for_chip(&design); }
