// The output port that stands for a logic module's output in the ALE that
// holds it: a chain cell answers with its sum, any other cell with its LUT
// output.
#include <gtest/gtest.h>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "place_db/place_db_fixture.h"
#include "plek_eco_stamp_translate.h"

namespace {

// The output slot of a node's output term of `type`.
size_t slot_of(const NLX_ATOM_NODE* n, DB_OUTPUT_PORT_TYPE type)
{
  for (size_t i = 0;; ++i)
    if (n->get_output_term(i)->get_port_type() == type) return i;
}

TEST(plek_ale_ports, LogicModuleOutputMapsToTheSumOfAChainCellAndToTheLutOutputOfAnyOther)
{
  // Where the cell sits in the chain: head (carry-out used), last cell
  // (carry-in driven, carry-out unused), or no chain at all.
  enum { HEAD, LAST, PLAIN };
  for (int role : {HEAD, LAST, PLAIN}) {
    NLX_FIXTURE f("ZX1S");
    ASSERT_TRUE(f.ok()) << f.error();
    NLX_ATOM_NODE* cell = f.add_lut("cell", 2);
    NLX_ATOM_OTERM* sum = cell->create_output_term(NLX_OPORT::SUMOUT);
    NLX_ATOM_OTERM* lut = cell->create_output_term(DB_OUTPUT_PORT_TYPE(9));
    cell->create_output_term(NLX_OPORT::COUT);
    ASSERT_EQ(f.place(cell, "X6_Y4_N0"), "");
    if (role == HEAD) f.connect(cell, f.add_lut("next", 2), NLX_IPORT::ARITH, 0, slot_of(cell, NLX_OPORT::COUT));
    if (role == LAST) {
      NLX_ATOM_NODE* prev = f.add_lut("prev", 2);
      prev->create_output_term(NLX_OPORT::COUT);
      f.connect(prev, cell, NLX_IPORT::ARITH, 0, slot_of(prev, NLX_OPORT::COUT));
    }
    PLACE_DB_FIXTURE_SOURCE source(f);
    PLACE_DB db(&source, f.die());
    const std::optional<NLX_ATOM_OTERM*> got =
        map_ale_output_port(false, true, &db, cell->get_location_index(), NLX_OPORT::LM_4893);
    ASSERT_TRUE(got.has_value()) << role;
    EXPECT_EQ(*got, role == PLAIN ? lut : sum) << role;
  }
}

}  // namespace
