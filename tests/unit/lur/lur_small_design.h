// A small placed and routed design shared by the engine tests:
// a -> ra -> b -> rb -> c, and ra -> c (LUTs a, b, c; registers ra, rb).
#pragma once

#include "lur_test_util.h"
#include "msg/msg.h"

// Builds the design through the fixture, then starts a fresh engine on it for each test. SetUp
// places, connects and routes the cells before the engine exists, so none of that is an engine
// edit. Tests then edit through new_atom and drive.
class LUR_SMALL_DESIGN : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("a", 4);
    ra = fx.add_ff("ra");
    b = fx.add_lut("b", 4);
    rb = fx.add_ff("rb");
    c = fx.add_lut("c", 4);
    // Only the first entry names std::pair: it fixes the element type the braced entries convert
    // to.
    for (auto [n, where] : {std::pair{a, "X2_Y1_N0"}, {ra, "X2_Y1_N1"}, {b, "X2_Y2_N0"}, {rb, "X2_Y2_N1"}, {c, "X3_Y1_N0"}})
      ASSERT_EQ(fx.place(n, where), "");
    // The list is evaluated first, so all five connections exist before the first is routed.
    for (NLX_ATOM_ITERM* t : {fx.connect(a, ra, NLX_IPORT::D), fx.connect(ra, b, NLX_IPORT::DATAA),
                              fx.connect(b, rb, NLX_IPORT::D), fx.connect(rb, c, NLX_IPORT::DATAA),
                              fx.connect(ra, c, NLX_IPORT::DATAB)})
      ASSERT_EQ(fx.route_connection(t), "");
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design(), "eco");
  }
  void TearDown() override { eng.reset(); }

  uint32_t gid(const std::string& name) { return fx.die()->find_location(name); }
  static NLX_ATOM_ITERM* input(NLX_ATOM_NODE* n, uint16_t type) { return n->get_input_term_by_type(type); }
  NLX_ATOM_NODE* new_atom(bool lut, const std::string& where = "")
  {
    NLX_ATOM_NODE* n = eng->create_atom(lut ? NLX_BASIC_COMB : NLX_BASIC_REGISTER, lut ? NLX_OPORT::COMBOUT : NLX_OPORT::Q,
                                        nullptr, nullptr, 0);
    // A refused location fails the test but still returns the node, unplaced by this call.
    if (!where.empty()) {
      EXPECT_TRUE(eng->set_location(n, gid(where))) << eng->last_error();
    }
    return n;
  }
  bool drive(NLX_ATOM_NODE* from, NLX_ATOM_NODE* to, uint16_t type, int global = 0)
  {
    return eng->connect({from->get_preferred_oterm()->get_logical_port(), {to->get_id(), type, 0}, false, global});
  }

  // Declared before eng, so the design outlives the engine that refers to it.
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a = nullptr, *ra = nullptr, *b = nullptr, *rb = nullptr, *c = nullptr;
  std::unique_ptr<LUR> eng;
};
